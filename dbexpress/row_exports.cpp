// The reader and row functions of the exported interface: column count, column metadata and stepping on a
// reader; the typed getters on a reader (the current row) or a command (its output parameters).

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/data_types.h"
#include "dbexpress/dbx_exports.h"
#include "dbexpress/export_guard.h"
#include "dbexpress/parameter_access.h"
#include "dbexpress/sql_cursor.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"

using namespace dbx;

namespace {

TMemSQLCursor* AsCursor(void* handle) noexcept {
    return HandleKind(handle) == otCursor ? static_cast<TMemSQLCursor*>(static_cast<TVxSQLObject*>(handle)) : nullptr;
}

TParameterAccess* AsCommand(void* handle) noexcept {
    if (HandleKind(handle) != otCommand) return nullptr;
    return dynamic_cast<TParameterAccess*>(static_cast<TVxSQLObject*>(handle));
}

// Runs a call on a command's parameters, holding its connection's call lock; a failure keeps its message on the
// command and gives 65535.
template <class Body>
DBXResult OnCommand(void* handle, Body&& body) noexcept {
    TVxSQLObject& command = *static_cast<TVxSQLObject*>(handle);
    return GuardedCall(command, TCallReach::Server, [&]() -> DBXResult {
        try {
            return body();
        } catch (const rtl::Exception& e) {
            command.keepMessage(e.message());
            return DBXERR_FAILURE;
        }
    });
}

// Runs a cursor operation, holding its connection's call lock; a failure keeps its message on the cursor and
// gives 65535. (The getters that read the current row of an open cursor as it is stored take no lock: they reach
// neither the connection nor the client, and the end of the process leaves the row alone. A closed cursor has no
// plans, so its getters come here.)
template <class Body>
DBXResult OnCursor(TMemSQLCursor& cursor, Body&& body) noexcept {
    return GuardedCall(cursor, TCallReach::Server, [&]() -> DBXResult {
        try {
            return body();
        } catch (const std::exception& e) {
            return GetErrorCode(cursor.GetError(e));
        }
    });
}

void SetBool(DBXBool* out, bool value) noexcept {
    if (out) *out = value ? -1 : 0;
}

[[noreturn]] void WrongGetter(int column, std::int16_t type, const char* getter) {
    throw rtl::Exception(u"Column " + rtl::IntToStr(column - 1) + u" of type " + rtl::IntToStr(type) +
                         u" cannot be read with " + rtl::Utf8ToUtf16(getter));
}

// The dbExpress column types a getter reads, one bit each.
using TTypeSet = std::uint32_t;
constexpr TTypeSet Types(std::initializer_list<std::int16_t> types) {
    TTypeSet set = 0;
    for (std::int16_t t : types) set |= TTypeSet{1} << t;
    return set;
}
constexpr bool Reads(TTypeSet set, std::int16_t type) noexcept {
    return type >= 0 && type < 32 && ((set >> type) & 1) != 0;
}

// The column's dbExpress type must be one the getter reads, so that its value fits the getter's buffer.
inline void CheckGetterType(TMemSQLCursor& cursor, int column, TTypeSet types, const char* getter) {
    std::int16_t type = 0, sub = 0;
    cursor.getColumnType(column, type, sub);
    if (!Reads(types, type)) WrongGetter(column, type, getter);
}

// A planned read that failed: the message kept on the cursor.
[[gnu::noinline]] DBXResult PlannedReadFailed(TMemSQLCursor& cursor, const std::exception& e) noexcept {
    return GuardedExport([&] { return GetErrorCode(cursor.GetError(e)); });
}

// A planned column read with a getter of its type: the value straight from the current record; for the
// time-stamp getter the time-stamp record of a date or time column.
template <bool TimeStamp>
DBXResult ReadPlanned(TMemSQLCursor& cursor, const TColumnPlan& plan, int column, void* value,
                      DBXBool* isNull) noexcept {
    try {
        bool blank = true;  // also past the end
        if constexpr (!TimeStamp)
            cursor.ReadColumn(plan, column, value, blank);
        else if (cursor.OnRow() && !ReadPlannedTimeStamp(plan, cursor.RowRecord(), value, blank))
            cursor.getTimeStamp(column, value, blank);
        SetBool(isNull, blank);
        return 0;
    } catch (const std::exception& e) {
        return PlannedReadFailed(cursor, e);
    } catch (...) {
        return DBXERR_FAILURE;
    }
}

// A planned text column on a row: a plain text copied straight from the record, any other through ReadPlanned.
DBXResult ReadPlannedText(TMemSQLCursor& cursor, const TColumnPlan& plan, int column, void* value,
                          DBXBool* isNull) noexcept {
    const auto* record = static_cast<const std::uint8_t*>(cursor.RowRecord());
    const bool blank = core::TData::IsNullAt(record, plan.Place);
    if (!blank && !cursor.GetRecordSet().GetPlainStringField(plan.Field, record + plan.Place.ValueOffset, value))
        return ReadPlanned<false>(cursor, plan, column, value, isNull);
    SetBool(isNull, blank);
    return 0;
}

// A getter on a command handle: the output parameter at the ordinal.
[[gnu::noinline]] DBXResult CommandGetter(void* handle, TParameterAccess& command, std::int32_t ordinal, void* value,
                                          DBXBool* isNull, core::TDataType commandType) noexcept {
    return OnCommand(handle, [&]() -> DBXResult {
        bool blank = false;
        const TDBXResult16 rc = command.GetCommandParameter(ordinal, value, commandType, blank, kRoomOfItsType);
        if (rc == 0) SetBool(isNull, blank);
        return GetErrorCode(rc);
    });
}

// A value about to be delivered to a getter that gave no buffer for it: refused, unless it is null (or there is
// no row) and needs none.
void CheckValueBuffer(TMemSQLCursor& cursor, int column, const void* value) {
    if (value || !cursor.OnRow() || cursor.IsNull(column)) return;
    throw rtl::Exception(u"No buffer for the value of column " + rtl::IntToStr(column - 1));
}

// A typed getter without a buffer: a null value is reported as such, any other is refused.
[[gnu::cold, gnu::noinline]] DBXResult NoValueBuffer(TMemSQLCursor& cursor, std::int32_t ordinal, DBXBool* isNull,
                                                     TTypeSet columnTypes, const char* name) noexcept {
    return OnCursor(cursor, [&]() -> DBXResult {
        cursor.CheckOpen();
        const int column = cursor.ColumnOfOrdinal(ordinal);
        CheckGetterType(cursor, column, columnTypes, name);
        CheckValueBuffer(cursor, column, nullptr);
        SetBool(isNull, true);
        return 0;
    });
}

// A getter on a cursor column without a plan, or of another type than the getter reads (which fails).
[[gnu::noinline]] DBXResult CursorGetter(TMemSQLCursor& cursor, std::int32_t ordinal, void* value, DBXBool* isNull,
                                         core::TDataType commandType, TTypeSet columnTypes,
                                         const char* name) noexcept {
    return OnCursor(cursor, [&]() -> DBXResult {
        cursor.CheckOpen();
        bool blank = false;
        const int column = cursor.ColumnOfOrdinal(ordinal);
        CheckGetterType(cursor, column, columnTypes, name);
        if (commandType == core::dtSQLTimeStamp) cursor.getTimeStamp(column, value, blank);
        else cursor.ReadColumn(column, value, blank);
        SetBool(isNull, blank);
        return 0;
    });
}

// A typed getter: parameters of a command, GetField of a cursor column of one of the given types. A column of
// an open cursor reads through its plan, which knows its type: the path of every row's values.
inline DBXResult Getter(void* handle, std::int32_t ordinal, void* value, DBXBool* isNull, core::TDataType commandType,
                        TTypeSet columnTypes, const char* name) noexcept {
    if (TMemSQLCursor* cursor = AsCursor(handle)) {
        if (!value) return NoValueBuffer(*cursor, ordinal, isNull, columnTypes, name);
        // No plan for an ordinal outside the columns (whose number would not fit an int).
        if (const TColumnPlan* plan = ordinal >= 0 && ordinal < INT32_MAX ? cursor->PlanOf(ordinal + 1) : nullptr;
            plan && plan->TypeKnown && Reads(columnTypes, plan->DbxType)) {
            // A stored value as it is cannot fail: no guard needed. (A boolean is widened by its getter.)
            if (commandType != core::dtBoolean && plan->Read == TColumnRead::Copy && cursor->OnRow()) {
                const auto* record = static_cast<const std::uint8_t*>(cursor->RowRecord());
                const bool blank = core::TData::IsNullAt(record, plan->Place);
                if (!blank) CopyPlannedValue(*plan, record + plan->Place.ValueOffset, value);
                SetBool(isNull, blank);
                return 0;
            }
            if (plan->Read == TColumnRead::Text && cursor->OnRow())
                return ReadPlannedText(*cursor, *plan, ordinal + 1, value, isNull);
            return commandType == core::dtSQLTimeStamp ? ReadPlanned<true>(*cursor, *plan, ordinal + 1, value, isNull)
                                                       : ReadPlanned<false>(*cursor, *plan, ordinal + 1, value, isNull);
        }
        return CursorGetter(*cursor, ordinal, value, isNull, commandType, columnTypes, name);
    }
    if (TParameterAccess* command = AsCommand(handle))
        return CommandGetter(handle, *command, ordinal, value, isNull, commandType);
    return DBXERR_INVALIDHANDLE;
}

// Offsets and lengths of a byte read: none negative, and the length not before the offset, so that their
// differences cannot overflow.
void CheckByteRange(std::int64_t offset, std::int64_t valueOffset, std::int64_t length) {
    if (offset < 0 || valueOffset < 0 || length < offset)
        throw rtl::Exception(u"Offset " + rtl::IntToStr(offset) + u", value offset " + rtl::IntToStr(valueOffset) +
                             u" or length " + rtl::IntToStr(length) + u" out of range");
}

// Count bytes at valueOffset (not negative) within a buffer of capacity bytes, compared without overflow.
void CheckRoom(std::int64_t capacity, std::int64_t valueOffset, std::int64_t count) {
    if (valueOffset > capacity || count > capacity - valueOffset)
        throw rtl::Exception(u"Buffer of " + rtl::IntToStr(std::max<std::int64_t>(capacity, 0)) +
                             u" bytes too short for " + rtl::IntToStr(count) + u" bytes at offset " +
                             rtl::IntToStr(valueOffset));
}

}  // namespace

extern "C" {

DBXResult DBXReader_GetColumnCount(DBXReaderHandle Reader, int32_t* ColumnCount) {
    TMemSQLCursor* cursor = AsCursor(Reader);
    if (!cursor) return DBXERR_INVALIDHANDLE;
    return OnCursor(*cursor, [&]() -> DBXResult {
        if (ColumnCount) *ColumnCount = static_cast<std::int16_t>(cursor->getColumnCount());
        return 0;
    });
}

DBXResult DBXReader_Next(DBXReaderHandle Reader) {
    TMemSQLCursor* cursor = AsCursor(Reader);
    if (!cursor) return DBXERR_INVALIDHANDLE;
    return OnCursor(*cursor, [&]() -> DBXResult { return GetErrorCode(cursor->next()); });
}

DBXResult DBXReader_GetColumnMetadata(DBXReaderHandle Reader, int32_t Ordinal, DBXWideChar* Name, int32_t* ColumnType,
                                      int32_t* ColumnSubType, int32_t* Length, int32_t* Precision, int32_t* Scale,
                                      int32_t* Flags) {
    TMemSQLCursor* cursor = AsCursor(Reader);
    if (!cursor) return DBXERR_INVALIDHANDLE;
    return OnCursor(*cursor, [&]() -> DBXResult {
        const int column = cursor->ColumnOfOrdinal(Ordinal);
        const std::u16string name = cursor->getColumnName(column);
        std::int16_t type = 0, sub = 0;
        cursor->getColumnType(column, type, sub);
        std::int32_t length = static_cast<std::int32_t>(cursor->getColumnLength(column));
        std::int32_t precision = cursor->getColumnPrecision(column);
        std::int32_t scale = cursor->getColumnScale(column);
        std::int32_t columnType = type;
        if (cursor->ideVer() == 110 && columnType == fldFMTBCD) columnType = fldBCD;
        if (columnType == fldBCD || columnType == fldFMTBCD) length = 34;
        if (columnType == fldBCD && (precision == 38 || precision == 39) && (scale == 38 || scale == 39)) {
            precision = 32;
            scale = 8;
        }
        std::int32_t flags = 0;
        if (cursor->isNullable(column)) flags |= 1;
        if (cursor->isSearchable(column)) flags |= 4;
        if (cursor->isReadOnly(column)) flags |= 2;
        if (cursor->isAutoIncrement(column)) flags |= 8;
        if (Name) {
            std::memcpy(Name, name.data(), name.size() * 2);
            Name[name.size()] = u'\0';
        }
        if (ColumnType) *ColumnType = columnType;
        if (ColumnSubType) *ColumnSubType = sub;
        if (Length) *Length = length;
        if (Precision) *Precision = precision;
        if (Scale) *Scale = scale;
        if (Flags) *Flags = flags;
        return 0;
    });
}

DBXResult DBXRow_GetString(DBXRowHandle Row, int32_t Ordinal, char* Value, DBXBool* IsNull) {
    return Getter(Row, Ordinal, Value, IsNull, core::dtString, Types({fldZSTRING}), "DBXRow_GetString");
}

DBXResult DBXRow_GetWideString(DBXRowHandle Row, int32_t Ordinal, DBXWideChar* Value, DBXBool* IsNull) {
    return Getter(Row, Ordinal, Value, IsNull, core::dtWideString, Types({fldWIDESTRING}), "DBXRow_GetWideString");
}

DBXResult DBXRow_GetBoolean(DBXRowHandle Row, int32_t Ordinal, DBXBool* Value, DBXBool* IsNull) {
    // The record keeps a 2-byte slot; the caller receives a whole 32-bit value, and nothing for a null.
    if (!Value) return Getter(Row, Ordinal, nullptr, IsNull, core::dtBoolean, Types({fldBOOL}), "DBXRow_GetBoolean");
    std::uint32_t v = 0;
    DBXBool isNull = IsNull ? *IsNull : 0;
    const DBXResult rc = Getter(Row, Ordinal, &v, &isNull, core::dtBoolean, Types({fldBOOL}), "DBXRow_GetBoolean");
    if (IsNull) *IsNull = isNull;
    if (rc == 0 && !isNull) *Value = (v & 0xFFFF) != 0 ? 1 : 0;
    return rc;
}

DBXResult DBXRow_GetUInt8(DBXRowHandle Row, int32_t Ordinal, uint8_t* Value, DBXBool* IsNull) {
    return Getter(Row, Ordinal, Value, IsNull, core::dtUInt8, Types({fldUINT8}), "DBXRow_GetUInt8");
}

DBXResult DBXRow_GetInt8(DBXRowHandle Row, int32_t Ordinal, int8_t* Value, DBXBool* IsNull) {
    return Getter(Row, Ordinal, Value, IsNull, core::dtInt8, Types({fldINT8}), "DBXRow_GetInt8");
}

DBXResult DBXRow_GetInt16(DBXRowHandle Row, int32_t Ordinal, int16_t* Value, DBXBool* IsNull) {
    return Getter(Row, Ordinal, Value, IsNull, core::dtInt16, Types({fldINT16, fldUINT16}), "DBXRow_GetInt16");
}

DBXResult DBXRow_GetInt32(DBXRowHandle Row, int32_t Ordinal, int32_t* Value, DBXBool* IsNull) {
    return Getter(Row, Ordinal, Value, IsNull, core::dtInt32, Types({fldINT32, fldUINT32}), "DBXRow_GetInt32");
}

DBXResult DBXRow_GetInt64(DBXRowHandle Row, int32_t Ordinal, int64_t* Value, DBXBool* IsNull) {
    return Getter(Row, Ordinal, Value, IsNull, core::dtInt64, Types({fldINT64}), "DBXRow_GetInt64");
}

DBXResult DBXRow_GetSingle(DBXRowHandle Row, int32_t Ordinal, float* Value, DBXBool* IsNull) {
    return Getter(Row, Ordinal, Value, IsNull, core::dtSingle, Types({fldSINGLE}), "DBXRow_GetSingle");
}

DBXResult DBXRow_GetDouble(DBXRowHandle Row, int32_t Ordinal, double* Value, DBXBool* IsNull) {
    return Getter(Row, Ordinal, Value, IsNull, core::dtFloat, Types({fldFLOAT}), "DBXRow_GetDouble");
}

DBXResult DBXRow_GetBcd(DBXRowHandle Row, int32_t Ordinal, DBXBcd* Value, DBXBool* IsNull) {
    return Getter(Row, Ordinal, Value, IsNull, core::dtBCD, Types({fldBCD, fldFMTBCD}), "DBXRow_GetBcd");
}

DBXResult DBXRow_GetTimeStamp(DBXRowHandle Row, int32_t Ordinal, DBXTimeStamp* Value, DBXBool* IsNull) {
    return Getter(Row, Ordinal, Value, IsNull, core::dtSQLTimeStamp, Types({fldDATETIME, fldDATE, fldTIME}),
                  "DBXRow_GetTimeStamp");
}

DBXResult DBXRow_GetTimeStampOffset(DBXRowHandle, int32_t, DBXTimeStampOffset*, DBXBool*) {
    return DBXERR_INVALIDHANDLE;
}

DBXResult DBXRow_GetTime(DBXRowHandle Row, int32_t Ordinal, int32_t* Value, DBXBool* IsNull) {
    return Getter(Row, Ordinal, Value, IsNull, core::dtTime, Types({fldTIME}), "DBXRow_GetTime");
}

DBXResult DBXRow_GetDate(DBXRowHandle Row, int32_t Ordinal, int32_t* Value, DBXBool* IsNull) {
    return Getter(Row, Ordinal, Value, IsNull, core::dtDate, Types({fldDATE}), "DBXRow_GetDate");
}

DBXResult DBXRow_GetFixedBytes(DBXRowHandle Row, int32_t Ordinal, uint8_t* Value, int32_t LastIndex,
                               int32_t /*ValueOffset*/, DBXBool* IsNull) {
    if (TParameterAccess* command = AsCommand(Row)) {
        // The value as stored, whole, within the buffer; a last index below 0 leaves no room at all.
        return OnCommand(Row, [&]() -> DBXResult {
            bool blank = false;
            const std::int64_t room = std::max<std::int64_t>(std::int64_t{LastIndex} + 1, 0);
            const TDBXResult16 rc = command->GetCommandParameter(Ordinal, Value, core::dtUnknown, blank, room);
            if (rc == 0) SetBool(IsNull, blank);
            return GetErrorCode(rc);
        });
    }
    TMemSQLCursor* cursor = AsCursor(Row);
    if (!cursor) return DBXERR_INVALIDHANDLE;
    return OnCursor(*cursor, [&]() -> DBXResult {
        cursor->CheckOpen();
        const int column = cursor->ColumnOfOrdinal(Ordinal);
        if (!Value) {
            CheckValueBuffer(*cursor, column, Value);
            SetBool(IsNull, true);
            return 0;
        }
        std::int16_t type = 0, sub = 0;
        cursor->getColumnType(column, type, sub);
        const int needed = type == fldDATETIME ? 16 : cursor->DeliveredSize(column);
        const std::int64_t capacity = std::int64_t{LastIndex} + 1;
        if (capacity < needed)
            throw rtl::Exception(u"Buffer of " + rtl::IntToStr(std::max<std::int64_t>(capacity, 0)) +
                                 u" bytes too short for column " + rtl::IntToStr(Ordinal) + u" (" +
                                 rtl::IntToStr(needed) + u" bytes)");
        bool blank = false;
        if (type == fldDATETIME) cursor->getTimeStamp(column, Value, blank);
        else cursor->ReadColumn(column, Value, blank);
        SetBool(IsNull, blank);
        return 0;
    });
}

DBXResult DBXRow_GetBytes(DBXRowHandle Row, int32_t Ordinal, int64_t Offset, uint8_t* Value, int32_t LastIndex,
                          int64_t ValueOffset, int64_t Length, int64_t* ReturnLength, DBXBool* IsNull) {
    if (TParameterAccess* command = AsCommand(Row)) {
        // As from a blob column: the part from Offset to Length, at ValueOffset of the buffer.
        return OnCommand(Row, [&]() -> DBXResult {
            CheckByteRange(Offset, ValueOffset, Length);
            const std::int64_t capacity = std::int64_t{LastIndex} + 1;
            TBytePart part;
            part.Offset = Offset;
            part.End = Length;
            part.Room = std::max<std::int64_t>(capacity - std::min(ValueOffset, capacity), 0);
            part.Value = Value && ValueOffset < capacity ? Value + ValueOffset : nullptr;
            bool blank = false;
            const TDBXResult16 rc = command->GetCommandParameterBytes(Ordinal, part, blank);
            if (rc != 0) return GetErrorCode(rc);
            if (ReturnLength) *ReturnLength = blank ? 0 : part.Count;
            SetBool(IsNull, blank);
            return 0;
        });
    }
    TMemSQLCursor* cursor = AsCursor(Row);
    if (!cursor) return DBXERR_INVALIDHANDLE;
    return OnCursor(*cursor, [&]() -> DBXResult {
        cursor->CheckOpen();
        const int column = cursor->ColumnOfOrdinal(Ordinal);
        const std::int64_t capacity = std::int64_t{LastIndex} + 1;
        std::int16_t type = 0, sub = 0;
        cursor->getColumnType(column, type, sub);
        if (type != fldBLOB && type != fldBYTES && type != fldVARBYTES) return DBXERR_NOTSUPPORTED;
        if (!Value) {
            CheckValueBuffer(*cursor, column, Value);
            if (ReturnLength) *ReturnLength = 0;
            SetBool(IsNull, true);
            return 0;
        }
        bool blank = false;
        switch (type) {
            case fldBLOB: {
                CheckByteRange(Offset, ValueOffset, Length);
                std::int64_t size = 0;
                cursor->getBlobSize(column, size, blank);
                // Never past the value, never past the caller's buffer.
                const std::int64_t count = std::min(Length - Offset, std::max<std::int64_t>(size - Offset, 0));
                CheckRoom(capacity, ValueOffset, count);
                if (!blank && count > 0) cursor->getBlob(column, Value + ValueOffset, blank, Offset, count);
                if (ReturnLength) *ReturnLength = blank ? 0 : count;
                SetBool(IsNull, blank);
                return 0;
            }
            case fldBYTES: {
                CheckByteRange(Offset, ValueOffset, Length);
                const std::int64_t size = cursor->DeliveredSize(column);
                CheckRoom(capacity, ValueOffset, size);
                cursor->GetField(column, Value + ValueOffset, blank);
                if (ReturnLength) *ReturnLength = blank ? 0 : std::min(Length - Offset, size);
                SetBool(IsNull, blank);
                return 0;
            }
            case fldVARBYTES: {
                if (cursor->DeliveredSize(column) > capacity)
                    throw rtl::Exception(u"Buffer too short for column " + rtl::IntToStr(Ordinal));
                cursor->GetField(column, Value, blank);
                std::uint16_t len = 0;
                if (!blank) std::memcpy(&len, Value, 2);
                if (ReturnLength) *ReturnLength = len;
                SetBool(IsNull, blank);
                return 0;
            }
            default:
                return DBXERR_NOTSUPPORTED;
        }
    });
}

DBXResult DBXRow_GetByteLength(DBXRowHandle Row, int32_t Ordinal, int64_t* Length, DBXBool* IsNull) {
    if (HandleKind(Row) == otCommand) {
        if (Length) *Length = 0;
        SetBool(IsNull, false);
        return 0;
    }
    TMemSQLCursor* cursor = AsCursor(Row);
    if (!cursor) return DBXERR_NOTSUPPORTED;
    return OnCursor(*cursor, [&]() -> DBXResult {
        cursor->CheckOpen();
        const int column = cursor->ColumnOfOrdinal(Ordinal);
        std::int16_t type = 0, sub = 0;
        cursor->getColumnType(column, type, sub);
        if (type == fldBLOB) {
            std::int64_t size = 0;
            bool blank = false;
            const TDBXResult16 rc = cursor->getBlobSize(column, size, blank);
            if (Length) *Length = size;
            SetBool(IsNull, blank);
            return GetErrorCode(rc);
        }
        if (type == fldBYTES || type == fldVARBYTES) {
            SetBool(IsNull, false);
            if (Length) *Length = cursor->getColumnLength(column);
            return 0;
        }
        return DBXERR_NOTSUPPORTED;
    });
}

DBXResult DBXRow_GetObjectTypeName(DBXRowHandle Row, int32_t Ordinal, DBXWideChar* Name) {
    TMemSQLCursor* cursor = AsCursor(Row);
    if (!cursor) return DBXERR_INVALIDHANDLE;
    return OnCursor(*cursor, [&]() -> DBXResult {
        const auto column = static_cast<std::uint16_t>(cursor->ColumnOfOrdinal(Ordinal));
        char16_t buffer[258] = {};
        std::memcpy(buffer, &column, 2);
        std::int32_t length = 0;
        const TDBXResult16 rc = cursor->GetOption(1, buffer, 255, &length);
        if (Name) {
            const std::u16string name = length > 0 ? std::u16string(buffer + 1) : std::u16string();
            std::memcpy(Name, name.c_str(), (name.size() + 1) * 2);
        }
        return GetErrorCode(rc);
    });
}

}  // extern "C"

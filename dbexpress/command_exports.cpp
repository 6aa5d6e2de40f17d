// The command, parameter-row and writable-row functions of the exported interface.

#include <algorithm>
#include <cstring>

#include "dbexpress/dbx_exports.h"
#include "dbexpress/export_guard.h"
#include "dbexpress/sql_command.h"
#include "dbexpress/sql_metadata.h"
#include "rtl/text.h"

using namespace dbx;

namespace {

TVxSQLCommandWrapper* AsCommand(void* handle) noexcept {
    return HandleKind(handle) == otCommand
               ? static_cast<TVxSQLCommandWrapper*>(static_cast<TVxSQLObject*>(handle))
               : nullptr;
}

TVxSQLMetaData* AsMetaData(void* handle) noexcept {
    return HandleKind(handle) == otMetaData ? static_cast<TVxSQLMetaData*>(static_cast<TVxSQLObject*>(handle))
                                            : nullptr;
}

std::u16string Text(const DBXWideChar* s) { return s ? std::u16string(s) : std::u16string(); }

// Bytes of a text of Length units of unitSize bytes with its terminator; a length beyond any value gives
// a size that the binding refuses, never an overflow (a negative one, which the binding refuses as well, 0).
int64_t TextSize(int64_t length, int64_t unitSize) noexcept {
    if (length < 0) return 0;
    return length < kMaxParameterValueSize / unitSize ? (length + 1) * unitSize : kMaxParameterValueSize + 1;
}

// A setter: the value bound to the declared parameter at once, with Size as the parameter's size. It holds the call
// lock as every call does, since a close of the connection on another thread drops the statement whose parameters
// it fills; it needs no connection.
DBXResult Bind(DBXWritableRowHandle row, int32_t ordinal, const TSetterValue& value, int64_t size,
               bool sizeGiven = false) noexcept {
    TVxSQLCommandWrapper* w = AsCommand(row);
    if (!w) return DBXERR_INVALIDHANDLE;
    return GuardedLocalCall(*w, [&] { return GetErrorCode(w->SetCommandParameter(ordinal, value, size, sizeGiven)); });
}

// The reader of an execute goes to the caller, as a handle that owner frees; without a place for it, it is closed
// at once, so that it holds neither the command (which prepares nothing while its reader is open) nor the
// transaction.
TDBXResult16 HandOutReader(TMemSQLCursor* cursor, TVxSQLObject& owner, DBXReaderHandle* reader) {
    if (cursor) cursor->setFreedBy(&owner);
    if (reader) {
        *reader = cursor;
        if (cursor) cursor->SetHeldByHost(true);
        return 0;
    }
    return cursor ? cursor->Close() : 0;
}

// A reader whose rows went while the trace callbacks of its execute ran (closed, or its statement dropped with the
// attachment by a Disconnect) is taken back: the host would get a reader that is not open.
std::u16string TakeBackClosedReader(TVxSQLObject&, void* handedOut) {
    auto* cursor = static_cast<TMemSQLCursor*>(handedOut);
    if (cursor->IsOpen()) return {};
    cursor->SetHeldByHost(false);
    return std::u16string(kCursorNotOpen);
}

DBXResult BindInt(DBXWritableRowHandle row, int32_t ordinal, TSetterType type, int64_t value) noexcept {
    return Bind(row, ordinal, TSetterValue::Int(type, value), 0);
}

}  // namespace

extern "C" {

DBXResult DBXCommand_CreateParameterRow(DBXCommandHandle Command, DBXWritableRowHandle* Row) {
    if (Row) *Row = Command;
    return 0;
}

DBXResult DBXCommand_Prepare(DBXCommandHandle Command, const DBXWideChar* SQL, int32_t /*Count*/) {
    if (TVxSQLCommandWrapper* w = AsCommand(Command))
        return GuardedCall(*w, TCallReach::Server, [&] { return GetErrorCode(w->Command().prepare(Text(SQL))); });
    if (TVxSQLMetaData* md = AsMetaData(Command)) {
        return GuardedCall(*md, TCallReach::Local, [&] {
            md->SetCommandText(Text(SQL));
            return 0;
        });
    }
    return DBXERR_INVALIDHANDLE;
}

DBXResult DBXCommand_Execute(DBXCommandHandle Command, DBXReaderHandle* Reader) {
    if (Reader) *Reader = nullptr;
    if (TVxSQLCommandWrapper* w = AsCommand(Command)) {
        return GuardedCall(*w, TCallReach::Server, [&]() -> DBXResult {
            // Outputs stay as they are while the open reader refuses the execute.
            TDBXResult16 rc = w->Command().CheckReaderClosed();
            if (rc == 0) rc = w->SetCommandOutputParameters();
            if (rc != 0) return GetErrorCode(rc);
            TMemSQLCursor* cursor = nullptr;
            rc = w->Command().execute(cursor);
            return GetErrorCode(rc != 0 ? rc : HandOutReader(cursor, *w, Reader));
        }, Reader, TakeBackClosedReader);
    }
    if (TVxSQLMetaData* md = AsMetaData(Command)) {
        return GuardedCall(*md, TCallReach::Server, [&]() -> DBXResult {
            TMemSQLCursor* cursor = nullptr;
            const TDBXResult16 rc = md->GetMetaData(md->GetCommandText(), cursor);
            if (cursor) cursor->setFreedBy(md);
            if (Reader) *Reader = cursor;
            return GetErrorCode(rc);
        }, Reader, TakeBackClosedReader);
    }
    return DBXERR_INVALIDHANDLE;
}

DBXResult DBXCommand_ExecuteImmediate(DBXCommandHandle Command, const DBXWideChar* SQL, DBXReaderHandle* Reader) {
    if (Reader) *Reader = nullptr;
    if (TVxSQLCommandWrapper* w = AsCommand(Command)) {
        return GuardedCall(*w, TCallReach::Server, [&]() -> DBXResult {
            // Outputs are bound on the parameters that setting the statement makes (refused while the reader is open).
            TDBXResult16 rc = w->Command().setImmediateStatement(Text(SQL));
            if (rc == 0) rc = w->SetCommandOutputParameters();
            if (rc != 0) return GetErrorCode(rc);
            TMemSQLCursor* cursor = nullptr;
            rc = w->Command().execute(cursor);
            return GetErrorCode(rc != 0 ? rc : HandOutReader(cursor, *w, Reader));
        }, Reader, TakeBackClosedReader);
    }
    if (TVxSQLMetaData* md = AsMetaData(Command)) {
        return GuardedCall(*md, TCallReach::Server, [&]() -> DBXResult {
            TMemSQLCursor* cursor = nullptr;
            const TDBXResult16 rc = md->GetMetaData(Text(SQL), cursor);
            if (cursor) cursor->setFreedBy(md);
            if (Reader) *Reader = cursor;
            return GetErrorCode(rc);
        }, Reader, TakeBackClosedReader);
    }
    return DBXERR_INVALIDHANDLE;
}

DBXResult DBXCommand_GetNextReader(DBXCommandHandle Command, DBXReaderHandle* Reader) {
    if (Reader) *Reader = nullptr;
    const int kind = HandleKind(Command);
    if (kind != otCommand && kind != otMetaData) return DBXERR_INVALIDHANDLE;
    return DBXERR_NODATA;
}

DBXResult DBXCommand_GetRowsAffected(DBXCommandHandle Command, int64_t* Rows) {
    if (TVxSQLCommandWrapper* w = AsCommand(Command)) {
        return GuardedCall(*w, TCallReach::Server, [&]() -> DBXResult {
            std::int32_t rows = 0;
            const TDBXResult16 rc = w->Command().getRowsAffected(rows);
            // Sign-extended: a failed execute reads as -1.
            if (Rows) *Rows = rows;
            return GetErrorCode(rc);
        });
    }
    if (AsMetaData(Command)) {
        if (Rows) *Rows = 0;
        return 0;
    }
    return DBXERR_INVALIDHANDLE;
}

DBXResult DBXCommand_SetMaxBlobSize(DBXCommandHandle, int64_t) { return 0; }

DBXResult DBXCommand_SetRowSetSize(DBXCommandHandle Command, int64_t RowSetSize) {
    TVxSQLCommandWrapper* w = AsCommand(Command);
    if (!w) return HandleKind(Command) == otMetaData ? 0 : DBXERR_INVALIDHANDLE;
    return GuardedCall(*w, TCallReach::Local, [&] {
        w->Command().SetOption(0, std::clamp(RowSetSize, kMinRowSetSize, kMaxRowSetSize));
        return 0;
    });
}

DBXResult DBXParameterRow_SetParameterType(DBXWritableRowHandle Row, int32_t Ordinal, const DBXWideChar* Name,
                                           int32_t ChildPosition, int32_t ParamDirection, int32_t DBXType,
                                           int32_t DBXSubType, int64_t Size, int64_t Precision, int32_t Scale) {
    TVxSQLCommandWrapper* w = AsCommand(Row);
    if (!w) return DBXERR_INVALIDHANDLE;
    return GuardedCall(*w, TCallReach::Local, [&] {
        return GetErrorCode(w->SetParameterType(
            Ordinal, {Name, ChildPosition, ParamDirection, DBXType, DBXSubType, Size, Precision, Scale}));
    });
}

DBXResult DBXWritableRow_SetNull(DBXWritableRowHandle Row, int32_t Ordinal) {
    return Bind(Row, Ordinal, TSetterValue::Null(), 0);
}

// Length counts the text's units without a terminator; every one of them is the value, NULs included. A null
// pointer without a length is a null; with one, a value whose buffer is missing, which the binding refuses. A negative
// length is refused by the binding too.
DBXResult DBXWritableRow_SetString(DBXWritableRowHandle Row, int32_t Ordinal, const char* Value, int64_t Length) {
    if (!Value && Length == 0) return DBXWritableRow_SetNull(Row, Ordinal);
    return Bind(Row, Ordinal, TSetterValue::Text(TSetterType::AnsiText, Value, Length), TextSize(Length, 1));
}

DBXResult DBXWritableRow_SetWideString(DBXWritableRowHandle Row, int32_t Ordinal, const DBXWideChar* Value,
                                       int64_t Length) {
    if (!Value && Length == 0) return DBXWritableRow_SetNull(Row, Ordinal);
    return Bind(Row, Ordinal, TSetterValue::Text(TSetterType::WideText, Value, Length), TextSize(Length, 2));
}

DBXResult DBXWritableRow_SetBoolean(DBXWritableRowHandle Row, int32_t Ordinal, DBXBool Value) {
    return BindInt(Row, Ordinal, TSetterType::Boolean, Value != 0);
}
DBXResult DBXWritableRow_SetUInt8(DBXWritableRowHandle Row, int32_t Ordinal, uint8_t Value) {
    return BindInt(Row, Ordinal, TSetterType::UInt8, Value);
}
DBXResult DBXWritableRow_SetInt8(DBXWritableRowHandle Row, int32_t Ordinal, int8_t Value) {
    return BindInt(Row, Ordinal, TSetterType::Int8, Value);
}
DBXResult DBXWritableRow_SetInt16(DBXWritableRowHandle Row, int32_t Ordinal, int16_t Value) {
    return BindInt(Row, Ordinal, TSetterType::Int16, Value);
}
DBXResult DBXWritableRow_SetInt32(DBXWritableRowHandle Row, int32_t Ordinal, int32_t Value) {
    return BindInt(Row, Ordinal, TSetterType::Int32, Value);
}
DBXResult DBXWritableRow_SetInt64(DBXWritableRowHandle Row, int32_t Ordinal, int64_t Value) {
    return BindInt(Row, Ordinal, TSetterType::Int64, Value);
}
DBXResult DBXWritableRow_SetSingle(DBXWritableRowHandle Row, int32_t Ordinal, float Value) {
    return Bind(Row, Ordinal, TSetterValue::Real(TSetterType::Single, Value), 0);
}
DBXResult DBXWritableRow_SetDouble(DBXWritableRowHandle Row, int32_t Ordinal, double Value) {
    return Bind(Row, Ordinal, TSetterValue::Real(TSetterType::Double, Value), 0);
}
DBXResult DBXWritableRow_SetBcd(DBXWritableRowHandle Row, int32_t Ordinal, DBXBcd Value) {
    return Bind(Row, Ordinal, TSetterValue::Record(TSetterType::Bcd, &Value), 0);
}
DBXResult DBXWritableRow_SetTime(DBXWritableRowHandle Row, int32_t Ordinal, int32_t Value) {
    return BindInt(Row, Ordinal, TSetterType::Time, Value);
}
DBXResult DBXWritableRow_SetDate(DBXWritableRowHandle Row, int32_t Ordinal, int32_t Value) {
    return BindInt(Row, Ordinal, TSetterType::Date, Value);
}

DBXResult DBXWritableRow_SetTimeStamp(DBXWritableRowHandle Row, int32_t Ordinal, const DBXTimeStamp* Value) {
    if (!Value) return DBXWritableRow_SetNull(Row, Ordinal);
    return Bind(Row, Ordinal, TSetterValue::Record(TSetterType::TimeStamp, Value), 0);
}

// The record starts with the time stamp; its offset is not used.
DBXResult DBXWritableRow_SetTimeStampOffset(DBXWritableRowHandle Row, int32_t Ordinal, const DBXTimeStampOffset* Value) {
    if (!Value) return DBXWritableRow_SetNull(Row, Ordinal);
    return Bind(Row, Ordinal, TSetterValue::Record(TSetterType::TimeStamp, Value), 0);
}

DBXResult DBXWritableRow_SetBytes(DBXWritableRowHandle Row, int32_t Ordinal, int64_t BlobOffset, const uint8_t* Value,
                                  int64_t ValueLength, int64_t ValueOffset, int64_t /*Length*/) {
    TVxSQLCommandWrapper* w = AsCommand(Row);
    if (!w) return DBXERR_INVALIDHANDLE;
    if (BlobOffset > 0) {
        return GuardedLocalCall(*w, [&] {
            return GetErrorCode(w->RefuseValue(Ordinal, DBXERR_NOTSUPPORTED,
                                               u"A value at blob offset " + rtl::IntToStr(BlobOffset) +
                                                   u" is not supported: a blob is set whole"));
        });
    }
    if (ValueOffset < 0 || ValueOffset > ValueLength) {
        return GuardedLocalCall(*w, [&] {
            return GetErrorCode(w->RefuseValue(Ordinal, DBXERR_INVALIDLEN,
                                               u"Value offset " + rtl::IntToStr(ValueOffset) + u" outside the " +
                                                   rtl::IntToStr(ValueLength) + u" bytes given"));
        });
    }
    // An empty array may come as a null pointer: an empty value all the same. Bytes without one are refused
    // by the binding.
    const int64_t length = ValueLength - ValueOffset;
    const uint8_t* bytes = Value ? Value + ValueOffset : nullptr;
    // The size of an empty array is 0, never the declared size.
    return Bind(Row, Ordinal, TSetterValue::Text(TSetterType::Bytes, bytes, length), length, true);
}

}  // extern "C"

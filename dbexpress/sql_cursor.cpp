/*
 * An in-memory cursor over a TMemData store, which it owns or borrows. It keeps one record buffer,
 * builds a read plan per column and walks the rows, delivering each column in the framework's
 * formats. SetData or Open allocate the buffer from the store and make the plans. next() then
 * moves FRow either onto the store's own item or onto the buffer, and FOnRow says whether a row is
 * current. The type-mapping methods translate store types into framework codes and back; their
 * results depend on OldFramework and FEnableLargeint. A failed fetch is kept, so every later
 * next() repeats it.
 */
#include "dbexpress/sql_cursor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/vx_functions.h"
#include "rtl/bcd.h"
#include "rtl/date_time.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace dbx {

using namespace core;

namespace {

// Cap for reported column lengths and precisions: the largest value of a signed 16-bit number.
constexpr int kMaxColLength = 32767;
constexpr int kMaxArrayItem = TData::kMaxArrayItem;

// Clamps only from above, so the value fits the 16-bit result: Clip16(40000) gives 32767 and
// Clip16(50, 32) gives 32.
std::int16_t Clip16(long v, long limit = kMaxColLength) noexcept {
    return static_cast<std::int16_t>(std::min(v, limit));
}

// Takes a zero-based index. With no fields the range reads "0..-1".
[[noreturn]] void ColumnOutOfRange(std::int64_t index, int count) {
    throw rtl::Exception(u"Column index " + rtl::IntToStr(index) + u" out of range (0.." +
                         rtl::IntToStr(count - 1) + u")");
}

// A blob read on demand whose text its getter refuses (not UTF-8, not of the connection's character set): named by its
// column and row, as the fetch names a value it refuses.
[[noreturn, gnu::cold, gnu::noinline]] void RefuseBlobValue(const TFieldDesc& field, int row,
                                                           const rtl::EConvertError& e) {
    // Keeps the converter's message but prefixes it with the column name and the row number.
    throw rtl::EConvertError(u"Column " + field.Name() + u" of row " + rtl::IntToStr(row) + u": " + e.message());
}

// Shared default of ToDataType and FromDataType; being noreturn, those switches need no return
// after it.
[[noreturn]] void UnknownDataType(int code) {
    throw rtl::EAssertionFailed(u"Unknown data type (" + rtl::IntToStr(code) + u") (dbexp)");
}

}  // namespace

// Whole days truncated toward zero, then shifted by rtl::kDateDelta; a value of -1.5 counts as day
// -1 before the shift.
std::int32_t DateTimeToDayNumber(double dateTime) noexcept {
    return static_cast<std::int32_t>(std::trunc(dateTime)) + rtl::kDateDelta;
}

// The fraction is taken as an absolute value so that dates before the base day give a positive
// time. The modulo turns a fraction that rounds up to a whole day into 0 instead of kMSecsPerDay.
std::int32_t DateTimeToMilliseconds(double dateTime) noexcept {
    const double frac = std::fabs(dateTime - std::trunc(dateTime));
    return static_cast<std::int32_t>(std::lround(frac * rtl::kMSecsPerDay)) % rtl::kMSecsPerDay;
}

// A fresh owned store whose fields come only from AddField, since it is not allowed to create them
// itself. The raw pointer is taken before ownership moves.
TMemSQLCursor::TMemSQLCursor(std::int32_t ideVer) : TVxSQLObject(otCursor, ideVer) {
    auto store = std::make_unique<TMemData>();
    store->FAutoInitFields = false;
    FRecordSet = store.get();
    FOwnedRecordSet = std::move(store);
}

// Takes ownership of the given store and reads through it.
TMemSQLCursor::TMemSQLCursor(std::int32_t ideVer, std::unique_ptr<TMemData> recordSet)
    : TVxSQLObject(otCursor, ideVer), FRecordSet(recordSet.get()), FOwnedRecordSet(std::move(recordSet)) {}

// Gives the record buffer back to the store; the owned store itself goes with FOwnedRecordSet.
TMemSQLCursor::~TMemSQLCursor() { FreeRecBuf(); }

// FRow is cleared because it may point into the buffer being freed. The buffer goes back to the
// store that allocated it, so this must run before FRecordSet changes.
void TMemSQLCursor::FreeRecBuf() noexcept {
    ResetRowState();
    DropPlans();
    FRow = nullptr;
    if (FRecBuf) {
        FRecordSet->FreeRecBuf(FRecBuf);
        FRecBuf = nullptr;
    }
}

// When the store changes, the buffer is freed with the old store before the swap. A null owned
// pointer means the new store is only borrowed. In both cases the buffer is allocated again and
// the plans rebuilt, so a changed field layout of the same store is also picked up.
void TMemSQLCursor::SetData(TMemData* recordSet, std::unique_ptr<TMemData> owned) {
    if (recordSet != FRecordSet) {
        FreeRecBuf();
        FOwnedRecordSet = std::move(owned);
        FRecordSet = recordSet;
    }
    FreeRecBuf();
    FRecordSet->AllocRecBuf(FRecBuf);
    FRow = FRecBuf;
    MakePlans();
}

// The plans describe the old column list and are dropped. The field number is the 1-based count
// after the add, for example 3 for the third field.
void TMemSQLCursor::AddField(std::unique_ptr<TFieldDesc> field) {
    DropPlans();
    TFieldDesc* f = field.get();
    FRecordSet->Fields().Add(std::move(field));
    f->SetFieldNo(static_cast<std::uint16_t>(FRecordSet->Fields().Count()));
    // Every field takes its slot of the record layout (booleans its 2-byte one).
    f->SetSize(FRecordSet->GetBufferSize(f->DataType(), f->Length()));
}

// A length of 0 or less keeps the descriptor's default length.
void TMemSQLCursor::AddField(std::u16string_view name, TDataType dataType, int length) {
    auto field = FRecordSet->CreateFieldDesc();
    field->SetName(std::u16string(name));
    field->SetActualName(std::u16string(name));
    field->SetDataType(dataType);
    if (length > 0) field->SetLength(static_cast<std::uint16_t>(length));
    AddField(std::move(field));
}

// Exceptions from the store's Open are not caught here; they reach the caller instead of becoming
// a result code.
TDBXResult16 TMemSQLCursor::Open() {
    FRecordSet->Open();
    FreeRecBuf();
    FRecordSet->AllocRecBuf(FRecBuf);
    FRow = FRecBuf;
    MakePlans();
    return 0;
}

// Chooses how a column can be read straight from its place in the row. A text of length 32765 or
// more gets General, so that GetField's bounce buffer guards the caller's buffer.
TColumnRead TMemSQLCursor::PlanRead(const TFieldDesc& field) const {
    switch (field.DataType()) {
        case dtInt16:
        case dtUInt16:
        case dtInt32:
        case dtUInt32:
        case dtFloat: return TColumnRead::Copy;
        case dtInt64: return FEnableLargeint ? TColumnRead::Copy : TColumnRead::Int64AsBcd;
        case dtSingle: return OldFramework() ? TColumnRead::SingleAsDouble : TColumnRead::Copy;
        case dtBCD: return TColumnRead::Bcd;
        case dtDate: return TColumnRead::Date;
        case dtTime: return TColumnRead::Time;
        case dtDateTime: return TColumnRead::DateTime;
        case dtString:
        case dtWideString:
            // Longer texts go through GetField's bounce buffer.
            return field.Length() < kMaxColLength - 2 ? TColumnRead::Text : TColumnRead::General;
        default: return TColumnRead::General;
    }
}

// Builds one plan per field. If a type mapping fails, the plan stays with TypeKnown unset. A
// column that has no fixed place in the store falls back to General. Precision and scale are
// cached only for BCD reads.
void TMemSQLCursor::MakePlans() {
    DropPlans();
    const TFieldDescs& fields = FRecordSet->Fields();
    std::vector<TColumnPlan> plans(static_cast<std::size_t>(fields.Count()));
    for (int i = 0; i < fields.Count(); ++i) {
        TColumnPlan& plan = plans[static_cast<std::size_t>(i)];
        plan.Field = fields[i];
        try {
            plan.DbxType = FromDataType(*plan.Field, plan.DbxSubType);
            plan.TypeKnown = true;
        } catch (const std::exception&) {
            continue;  // the mapping's failure is raised again wherever the type is asked for
        }
        plan.Read = PlanRead(*plan.Field);
        // A fixed place is needed for every non-General read, so a column without one falls back
        // to General.
        if (plan.Read == TColumnRead::General || !FRecordSet->GetFieldPlace(plan.Field, plan.Place)) {
            plan.Read = TColumnRead::General;
            continue;
        }
        plan.Size = plan.Field->Size();
        if (plan.Read == TColumnRead::Bcd) {
            plan.Precision = GetColPrecision(*plan.Field);
            plan.Scale = GetColScale(*plan.Field);
        }
    }
    FPlans = std::move(plans);
}


// Plans are dropped and the buffer is freed on both paths. A failure of the store's Close becomes
// 65535, with its message kept.
TDBXResult16 TMemSQLCursor::Close() {
    DropPlans();
    try {
        FRecordSet->Close();
        FreeRecBuf();
        return 0;
    } catch (const std::exception& e) {
        FreeRecBuf();
        return GetError(e);
    }
}

// FRow is moved to the buffer so that reads see the record being built.
void TMemSQLCursor::InitRecord() {
    FRow = FRecBuf;
    FRecordSet->InitRecord(FRecBuf);
    // Blob and other object columns need their objects before a value can be put.
    FRecordSet->CreateComplexFields(FRecBuf, true);
}

// Writes into the record buffer, not into FRow, which may point at a store item.
void TMemSQLCursor::SetFieldValue(int columnNumber, const rtl::Variant& value) {
    FRecordSet->PutFieldAsVariant(ColumnField(columnNumber), FRecBuf, value);
}

rtl::Variant TMemSQLCursor::GetFieldValue(int columnNumber) {
    rtl::Variant v;
    FRecordSet->GetFieldAsVariant(ColumnField(columnNumber), FRow, v);
    return v;
}

// Tests the current row, wherever FRow points.
bool TMemSQLCursor::IsNull(int columnNumber) { return FRecordSet->GetNull(ColumnField(columnNumber), FRow); }

// Gives a 1-based column number, or 0 when the store has no field of that name.
int TMemSQLCursor::ColumnOf(std::u16string_view name) const {
    const TFieldDesc* f = FRecordSet->FindField(name);
    return f ? FRecordSet->Fields().IndexOf(f) + 1 : 0;
}

void TMemSQLCursor::AppendRecord() { FRecordSet->AppendRecord(FRecBuf); }
void TMemSQLCursor::UpdateRecord() { FRecordSet->PutRecord(FRecBuf); }
// No row is current after this until NextRecord.
void TMemSQLCursor::FirstRecord() {
    ResetRowState();
    FRecordSet->SetToBegin();
}

// Unlike next(), this always copies the row into the buffer; it returns false past the last row.
bool TMemSQLCursor::NextRecord() {
    FOnRow = false;
    FRow = FRecBuf;
    FRecordSet->GetNextRecord(FRecBuf);
    FOnRow = !FRecordSet->GetEOF();
    return FOnRow;
}

// Order of checks: a kept fetch failure first, then an unopened cursor. At the end of the rows it
// gives DBXERR_EOF, with FOnRow left false so that column reads report blanks.
TDBXResult16 TMemSQLCursor::next() {
    if (FFetchFailed) {
        FErrorMsg.set(FFetchFailure);
        return kResultFailure;
    }
    FOnRow = false;
    if (!FRecBuf) {
        FErrorMsg.set(kCursorNotOpen);
        return kResultFailure;
    }
    // The row is read where the store keeps it, until the next step; a store with a calculated area (which
    // its items do not hold) copies it into the record buffer.
    const bool inPlace = FRecordSet->CalcRecordSize() == 0;
    // FRow is reset before the fetch, so after a failure it points at the buffer rather than a
    // stale store item.
    FRow = FRecBuf;
    try {
        // Passing null only moves the store's position; nothing is copied.
        FRecordSet->GetNextRecord(inPlace ? nullptr : FRecBuf);
    } catch (const std::exception& e) {
        const TDBXResult16 rc = GetError(e);
        // The message is kept so that every later next() fails the same way without touching the
        // store.
        FFetchFailed = true;
        FFetchFailure = FErrorMsg.text();
        return rc;
    }
    if (FRecordSet->GetEOF()) return static_cast<TDBXResult16>(DBXERR_EOF);
    // FRow now points into the store's item and is valid only until the next step.
    if (inPlace) FRow = FRecordSet->ItemRecord(FRecordSet->GetCurrentItem());
    FOnRow = true;
    return 0;
}

void TMemSQLCursor::CheckOpen() const {
    if (!IsOpen()) throw rtl::Exception(std::u16string(kCursorNotOpen));
}

// Columns are 1-based, but the error reports a zero-based index. The 64-bit value keeps INT_MIN -
// 1 from overflowing. For example, column 0 with 3 fields reports "Column index -1 out of range
// (0..2)".
TFieldDesc* TMemSQLCursor::ColumnField(int columnNumber) const {
    const int count = FRecordSet->Fields().Count();
    if (columnNumber < 1 || columnNumber > count) ColumnOutOfRange(std::int64_t{columnNumber} - 1, count);
    return FRecordSet->Fields()[columnNumber - 1];
}

// Converts a zero-based ordinal into a 1-based column number.
int TMemSQLCursor::ColumnOfOrdinal(std::int32_t ordinal) const {
    const int count = FRecordSet->Fields().Count();
    if (ordinal < 0 || ordinal >= count) ColumnOutOfRange(ordinal, count);
    return ordinal + 1;
}

// Bytes a caller's buffer needs per framework type. Narrow texts use the column length and wide
// texts twice that. Blobs and other object types take a pointer's size.
int TMemSQLCursor::DeliveredSize(int columnNumber) {
    const TFieldDesc& f = *ColumnField(columnNumber);
    std::int16_t sub = 0;
    switch (FromDataType(f, sub)) {
        case fldZSTRING: return static_cast<int>(getColumnLength(columnNumber));
        case fldWIDESTRING: return static_cast<int>(getColumnLength(columnNumber)) * 2;
        case fldINT8: case fldUINT8: return 1;
        case fldINT16: case fldUINT16: case fldBOOL: return 2;
        case fldINT32: case fldUINT32: case fldDATE: case fldTIME: return 4;
        case fldSINGLE: return 4;
        case fldINT64: case fldFLOAT: return 8;
        case fldBCD: case fldFMTBCD: return 34;
        case fldDATETIME: return 16;
        case fldBYTES: return static_cast<int>(GetColLength(f));
        case fldVARBYTES: return static_cast<int>(GetColLength(f)) + 2;
        default: return static_cast<int>(sizeof(void*));
    }
}

// With no current row, every column is blank. Otherwise the stored value is converted to what the
// framework expects for its type.
void TMemSQLCursor::GetField(int columnNumber, void* buffer, bool& isBlank) {
    TFieldDesc* field = ColumnField(columnNumber);
    if (!FOnRow) {
        isBlank = true;
        return;
    }
    const TDataType dt = field->DataType();
    switch (dt) {
        case dtString:
        case dtExtString:
        case dtWideString:
        case dtExtWideString: {
            // The store cuts a text to the field length; only lengths beyond the reported column length
            // need a bounce so that the caller's buffer is never overrun.
            if (field->Length() < kMaxColLength - 2) {
                FRecordSet->GetField(field, FRow, buffer, false, isBlank);
                return;
            }
            const bool wide = dt == dtWideString || dt == dtExtWideString;
            // Room for the field length plus two units, two bytes each for wide text, so the
            // store's copy cannot overflow the scratch.
            FTextScratch.assign((static_cast<std::size_t>(field->Length()) + 2) * (wide ? 2 : 1), '\0');
            FRecordSet->GetField(field, FRow, FTextScratch.data(), false, isBlank);
            if (isBlank) return;
            // GetColLength caps the room at 32767 units, terminator included, so at most 32766
            // characters are copied.
            const std::size_t room = GetColLength(*field);  // units, terminator included
            if (wide) {
                const auto* src = reinterpret_cast<const char16_t*>(FTextScratch.data());
                std::size_t n = std::min(rtl::StrLenW(src), room - 1);
                // Only when the text was actually cut: a trailing high surrogate is dropped so
                // that a pair is never split.
                if (n > 0 && n < rtl::StrLenW(src) && src[n - 1] >= 0xD800 && src[n - 1] < 0xDC00) --n;
                std::memcpy(buffer, src, n * 2);
                static_cast<char16_t*>(buffer)[n] = u'\0';
            } else {
                std::size_t n = std::min(std::strlen(FTextScratch.c_str()), room - 1);
                while (n > 0 && (static_cast<unsigned char>(FTextScratch[n]) & 0xC0) == 0x80) --n;
                std::memcpy(buffer, FTextScratch.data(), n);
                static_cast<char*>(buffer)[n] = '\0';
            }
            return;
        }
        case dtInt8:
        case dtUInt8: {
            std::uint16_t v = 0;
            FRecordSet->GetField(field, FRow, &v, false, isBlank);
            if (isBlank) return;
            // The old framework takes two bytes, and a 1-byte field has its high byte cleared.
            // Newer frameworks take a single byte.
            if (OldFramework()) {
                if (field->Size() == 1) v &= 0xFF;
                std::memcpy(buffer, &v, 2);
            } else {
                *static_cast<std::uint8_t*>(buffer) = static_cast<std::uint8_t>(v & 0xFF);
            }
            return;
        }
        case dtInt64: {
            std::int64_t v = 0;
            FRecordSet->GetField(field, FRow, &v, false, isBlank);
            if (isBlank) return;
            // Raw 8 bytes when large integers are enabled, otherwise converted to BCD, matching
            // fldINT64 or fldFMTBCD from FromDataType.
            if (FEnableLargeint) {
                std::memcpy(buffer, &v, 8);
            } else {
                const rtl::TBcd bcd = rtl::Int64ToBcd(v);
                std::memcpy(buffer, &bcd, sizeof bcd);
            }
            return;
        }
        case dtSingle: {
            float v = 0;
            FRecordSet->GetField(field, FRow, &v, false, isBlank);
            if (isBlank) return;
            // The old framework is told this column is fldFLOAT, so the value is widened to an
            // 8-byte double.
            if (OldFramework()) {
                const double d = v;
                std::memcpy(buffer, &d, 8);
            } else {
                std::memcpy(buffer, &v, 4);
            }
            return;
        }
        case dtBCD: {
            rtl::TBcd v{};
            FRecordSet->GetField(field, FRow, &v, false, isBlank);
            if (isBlank) return;
            rtl::TBcd normalized{};
            // The value is rescaled to the column's precision and scale when NormalizeBcd
            // succeeds; otherwise it is delivered as stored.
            if (NormalizeBcd(v, normalized, getColumnPrecision(columnNumber), getColumnScale(columnNumber)))
                v = normalized;
            std::memcpy(buffer, &v, sizeof v);
            return;
        }
        case dtBoolean: {
            std::uint16_t v = 0;
            FRecordSet->GetField(field, FRow, &v, false, isBlank);
            if (isBlank) return;
            // Any nonzero low bit becomes 1 and the rest is cleared, giving 0 or 1 in two bytes.
            v &= 1;
            std::memcpy(buffer, &v, 2);
            return;
        }
        case dtDateTime: {
            // Milliseconds since the start of day 1, as the store delivers them.
            double ms = 0;
            FRecordSet->GetField(field, FRow, &ms, false, isBlank);
            if (isBlank) return;
            std::memcpy(buffer, &ms, 8);
            return;
        }
        default:
            FRecordSet->GetField(field, FRow, buffer, false, isBlank);
            return;
    }
}

// A planned read is tried first. If there is no plan, or the planned reader declines, the general
// path below converts by type. Every path gives 0.
TDBXResult16 TMemSQLCursor::getTimeStamp(int columnNumber, void* value, bool& isBlank) {
    if (const TColumnPlan* plan = PlanOf(columnNumber)) {
        if (!FOnRow) {
            isBlank = true;
            return 0;
        }
        if (ReadPlannedTimeStamp(*plan, FRow, value, isBlank)) return 0;
    }
    TFieldDesc* field = ColumnField(columnNumber);
    if (!FOnRow) {
        isBlank = true;
        return 0;
    }
    rtl::TSQLTimeStamp ts{};
    switch (field->DataType()) {
        case dtDateTime: {
            double ms = 0;
            FRecordSet->GetField(field, FRow, &ms, false, isBlank);
            if (isBlank) return 0;
            ts = SQLTimeStampOfMSecs(ms);
            break;
        }
        case dtDate: {
            std::int32_t day = 0;
            FRecordSet->GetField(field, FRow, &day, false, isBlank);
            if (isBlank) return 0;
            // A date becomes a timestamp at midnight; a time below becomes one on day 0.
            ts = rtl::SQLTimeStampOf(day, 0);
            break;
        }
        case dtTime: {
            std::int32_t ms = 0;
            FRecordSet->GetField(field, FRow, &ms, false, isBlank);
            if (isBlank) return 0;
            ts = rtl::SQLTimeStampOf(0, ms);
            break;
        }
        case dtSQLTimeStamp:
            FRecordSet->GetField(field, FRow, &ts, false, isBlank);
            if (isBlank) return 0;
            break;
        // Any other type goes through a variant: empty or null reads as blank, anything else is
        // converted from a date-time.
        default: {
            rtl::Variant v;
            FRecordSet->GetFieldAsVariant(field, FRow, v);
            isBlank = v.isEmptyOrNull();
            if (isBlank) return 0;
            ts = rtl::DateTimeToSQLTimeStamp(v.toDateTime());
            break;
        }
    }
    std::memcpy(value, &ts, sizeof ts);
    return 0;
}

// With no row or a null value the size is 0. A text the getter refuses is raised again, named by
// its column and row.
TDBXResult16 TMemSQLCursor::getBlobSize(int columnNumber, std::int64_t& length, bool& isBlank) {
    TFieldDesc* field = ColumnField(columnNumber);
    if (!FOnRow) {
        isBlank = true;
        length = 0;
        return 0;
    }
    isBlank = FRecordSet->GetNull(field, FRow);
    try {
        length = isBlank ? 0 : FRecordSet->GetBlobSize(field, FRow, false, IsUnicodeBlobType(field->DataType()));
    } catch (const rtl::EConvertError& e) {
        RefuseBlobValue(*field, FRecordSet->GetRecordNo(), e);
    }
    return 0;
}

// A null value or a length of 0 or less reads nothing. The offset and length must fit in 32 bits,
// since the store reads with 32-bit values.
TDBXResult16 TMemSQLCursor::getBlob(int columnNumber, void* value, bool& isBlank, std::int64_t offset,
                                    std::int64_t length) {
    TFieldDesc* field = ColumnField(columnNumber);
    if (!FOnRow) {
        isBlank = true;
        return 0;
    }
    isBlank = FRecordSet->GetNull(field, FRow);
    if (isBlank || length <= 0) return 0;
    if (offset < 0 || offset > INT32_MAX || length > INT32_MAX)
        throw rtl::Exception(std::string_view("Blob offset or length out of range"));
    try {
        FRecordSet->ReadBlob(field, FRow, static_cast<std::int32_t>(offset), static_cast<std::int32_t>(length), value,
                             false, IsUnicodeBlobType(field->DataType()));
    } catch (const rtl::EConvertError& e) {
        RefuseBlobValue(*field, FRecordSet->GetRecordNo(), e);
    }
    return 0;
}

// An element of an array column is named by its actual name. A name longer than 257 units is cut
// to 128, or to 127 when the 128th is a high surrogate.
std::u16string TMemSQLCursor::getColumnName(int columnNumber) const {
    const TFieldDesc* f = ColumnField(columnNumber);
    const bool arrayChild = f->ParentField() && f->ParentField()->DataType() == dtArray;
    std::u16string name = arrayChild ? f->ActualName() : f->Name();
    if (name.size() > 257) {
        std::size_t n = 128;
        if (name[n - 1] >= 0xD800 && name[n - 1] < 0xDC00) --n;
        name.resize(n);
    }
    return name;
}

std::uint32_t TMemSQLCursor::getColumnLength(int columnNumber) { return GetColLength(*ColumnField(columnNumber)); }

// Maps a framework type code and subtype to a store type; an unknown code throws.
TDataType TMemSQLCursor::ToDataType(std::int32_t dbxType, std::int32_t dbxSubType) const {
    switch (dbxType) {
        case 1: return dbxSubType == fldstUNICODE ? dtWideString : dtString;
        case 2: return dtDate;
        case 3: return dbxSubType == fldstMEMO ? dtMemo : dbxSubType == fldstUNICODE ? dtWideMemo : dtBlob;
        case 4: return dtBoolean;
        case 5: case 12: return dtInt16;
        case 6: case 13: return dtInt32;
        case 7: return dbxSubType == fldstMONEY ? dtMoney : dtFloat;
        case 8: case 25: return dtBCD;
        case 9: return dtBytes;
        case 10: return dtTime;
        case 11: case 24: return dtDateTime;
        case 15: return dtVarBytes;
        case 17: return dtCursor;
        case 18: return dtInt64;
        case 20: return dtObject;
        case 21: return dtArray;
        case 22: return dtReference;
        case 23: return dtTable;
        case 26: return dtWideString;
        case 27: return dtFloat;
        case 28: return dtInt8;
        case 29: return dtInt16;
        case 35: return dtVariant;
        default: UnknownDataType(dbxType);
    }
}

// A fixed-length narrow text is reported with the fixed subtype.
std::int16_t TMemSQLCursor::FromDataType(const TFieldDesc& field, std::int16_t& subType) const {
    const std::int16_t t = FromDataType(field.DataType(), subType, field.Length(), field.Scale());
    if ((field.DataType() == dtString || field.DataType() == dtExtString) && field.Fixed()) subType = fldstFIXED;
    return t;
}

std::int16_t TMemSQLCursor::FromDataType(TDataType dataType) const {
    std::int16_t sub = 0;
    return FromDataType(dataType, sub, 0, 0);
}

// The subtype is reset to 0, then set only for wide texts, money and blobs. Length and scale are
// ignored. Unsigned 16- and 32-bit types are reported as signed ones of the same width.
std::int16_t TMemSQLCursor::FromDataType(TDataType dataType, std::int16_t& subType, int, int) const {
    subType = 0;
    const bool v = OldFramework();
    switch (dataType) {
        case dtString: case dtExtString: return fldZSTRING;
        case dtWideString: case dtExtWideString: subType = fldstUNICODE; return fldWIDESTRING;
        case dtInt8: return v ? fldINT16 : fldINT8;
        case dtInt16: return fldINT16;
        case dtInt32: return fldINT32;
        case dtInt64: return FEnableLargeint ? fldINT64 : fldFMTBCD;
        case dtUInt8: return v ? fldINT16 : fldUINT8;
        case dtUInt16: return fldINT16;
        case dtUInt32: return fldINT32;
        case dtSingle: return v ? fldFLOAT : fldSINGLE;
        case dtFloat: return fldFLOAT;
        case dtMoney: subType = fldstMONEY; return fldFLOAT;
        case dtCurrency: return fldFMTBCD;
        case dtBCD: return fldBCD;
        case dtDate: return fldDATE;
        case dtTime: return fldTIME;
        case dtDateTime: return fldDATETIME;
        case dtBoolean: return fldBOOL;
        case dtBytes: return fldBYTES;
        case dtVarBytes: case dtExtVarBytes: return fldVARBYTES;
        case dtBlob: subType = fldstBINARY; return fldBLOB;
        case dtMemo: subType = fldstMEMO; return fldBLOB;
        case dtWideMemo: subType = fldstUNICODE; return fldBLOB;
        case dtVariant: return fldVARIANT;
        case dtObject: return fldADT;
        case dtReference: return fldREF;
        case dtArray: return fldARRAY;
        case dtTable: return fldTABLE;
        case dtCursor: return fldCURSOR;
        default: UnknownDataType(dataType);
    }
}

// Texts get one more unit for the terminator, capped at 32767: a VARCHAR(100) gives 101. The
// default is the field's size, never below 0, or its length for a child field.
std::uint32_t TMemSQLCursor::GetColLength(const TFieldDesc& field) const {
    const long l = field.Length();
    const bool v = OldFramework();
    const std::uint32_t defaultLength =
        static_cast<std::uint32_t>(field.ParentField() ? l : std::max<std::int32_t>(field.Size(), 0));
    switch (field.DataType()) {
        case dtString: case dtExtString: return static_cast<std::uint32_t>(std::min(l + 1, 32767L));
        // Room for every character of the longest text of a single-byte set, VARCHAR(32765), and its terminator.
        case dtWideString: case dtExtWideString: return static_cast<std::uint32_t>(std::min(l + 1, 32767L));
        case dtInt8: case dtUInt8: return v ? 2u : 1u;
        case dtSingle: return v ? 8u : 4u;
        case dtDate: case dtTime: return 4;
        case dtDateTime: return 16;
        case dtBoolean: return 2;
        case dtBytes: case dtVarBytes: case dtExtVarBytes: return static_cast<std::uint32_t>(l);
        case dtObject: return 0;
        default: return defaultLength;
    }
}

// Int64 without a length gives 19 and a Float with length 0 gives 38. BCD is capped at 32. Objects
// give their attribute count and arrays their element count, capped at kMaxArrayItem.
std::int16_t TMemSQLCursor::GetColPrecision(const TFieldDesc& field) const {
    const long l = field.Length();
    switch (field.DataType()) {
        case dtInt64: return l > 0 ? Clip16(l) : 19;
        case dtFloat: return l == 0 ? 38 : Clip16(l);
        case dtBCD: return Clip16(l, 32);
        case dtObject:
            return static_cast<std::int16_t>(field.ObjectType() ? field.ObjectType()->GetAttributeCount() : 0);
        case dtArray:
            return static_cast<std::int16_t>(
                field.ObjectType() ? std::min<long>(field.ObjectType()->Size(), kMaxArrayItem) : 0);
        default: return Clip16(l);
    }
}

// A string or float scale above 64 is reported as 0; money always has scale 4.
std::int16_t TMemSQLCursor::GetColScale(const TFieldDesc& field) const {
    const int s = field.Scale();
    switch (field.DataType()) {
        case dtString: case dtFloat: return static_cast<std::int16_t>(s > 64 ? 0 : s);
        case dtMoney: return 4;
        case dtObject:
            return static_cast<std::int16_t>(field.ObjectType() ? field.ObjectType()->GetAttributeCount() : 0);
        case dtArray:
            return static_cast<std::int16_t>(
                field.ObjectType() ? std::min<long>(field.ObjectType()->Size(), kMaxArrayItem) : 0);
        default: return static_cast<std::int16_t>(s);
    }
}

// Only option 1 is answered. The first two bytes of value hold a 1-based column number, and the
// column's object or array type name is written as UTF-16 right after them, NUL-terminated. A
// positive maxLength caps the characters. Any other request returns 0 and leaves the buffer alone.
TDBXResult16 TMemSQLCursor::GetOption(std::int32_t option, void* value, std::int32_t maxLength, std::int32_t* length) {
    if (option != 1 || !value) return 0;
    std::uint16_t column = 0;
    std::memcpy(&column, value, 2);
    const int count = FRecordSet->Fields().Count();
    if (column < 1 || column > count) return 0;
    const TFieldDesc* f = FRecordSet->Fields()[column - 1];
    if ((f->DataType() != dtObject && f->DataType() != dtArray) || !f->ObjectType()) return 0;
    std::u16string name = f->ObjectType()->Name();
    if (maxLength > 0 && name.size() > static_cast<std::size_t>(maxLength)) name.resize(static_cast<std::size_t>(maxLength));
    auto* out = reinterpret_cast<char16_t*>(static_cast<unsigned char*>(value) + 2);
    std::memcpy(out, name.data(), name.size() * 2);
    out[name.size()] = u'\0';
    if (length) *length = static_cast<std::int32_t>(name.size());
    return 0;
}

// Keeps the exception's message for the host to read and gives the failure code.
TDBXResult16 TMemSQLCursor::GetError(const std::exception& e) {
    FErrorMsg.set(rtl::MessageOf(e));
    return kResultFailure;
}

// No interfaces are offered; the out pointer is cleared so that the caller never reads a stale
// one.
std::int32_t TMemSQLCursor::QueryInterface(const TGUID&, void** obj) noexcept {
    if (obj) *obj = nullptr;
    return kNoInterface;
}

// A count already at zero stays at zero. Reaching zero closes the cursor's rows but does not free
// the object.
std::int32_t TMemSQLCursor::_Release() {
    std::int32_t current = FRefCount.load();
    if (current == 0) return 0;
    const std::int32_t now = --FRefCount;
    if (now == 0) Close();
    return now;
}

}  // namespace dbx

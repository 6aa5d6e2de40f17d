/*
 * Holds a parameter's values for a command as raw C buffers with one slot per item: FValueSize
 * value bytes, an optional internal area, a two-byte null indicator (-1 null, 0 set), a text
 * length, a conversion buffer, and an owned shared object for blobs and arrays. AllocBuffer lays
 * out ItemCount items from the data type and size through Layout. Changing type, size or array
 * size frees and reallocates them unless the command forbids it. Typed getters read the raw bytes
 * back, returning a zero value on a type mismatch or a null. Setters force their type where
 * needed, write the bytes and clear the indicator. SetItemValue maps variants onto these,
 * inferring a type when none is set, and SetValue and SetValues feed it item 0 or each row.
 */
#include "interbase/qel_param_desc.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/blob.h"
#include "core/data_types.h"
#include "core/mem_data.h"
#include "interbase/client_error.h"
#include "interbase/client_messages.h"
#include "interbase/gds_command.h"
#include "interbase/qel_array.h"
#include "interbase/qel_blob.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"
#include "rtl/var_array.h"

namespace ib {

using namespace core;

namespace {

// Used in the assertion message when a type has no layout.
constexpr std::string_view kUnit = "QelClasses";

// The blob types only; arrays, also kept as objects, are tested separately.
bool IsBlobKind(TDataType t) noexcept { return t == dtBlob || t == dtMemo || t == dtWideMemo; }

// Bytes per item of the value buffer and of the internal area; false for a type without layout.
bool Layout(TDataType t, std::int64_t size, std::int64_t& value, std::int32_t& internal) noexcept {
    // Examples for size 10: dtString takes 13 bytes, dtFixedString 11, dtWideString 24 and
    // dtFixedWideString 22, while dtBCD takes sizeof(TBcd) plus an 8-byte internal item. Blob,
    // memo and array items hold a pointer. dtUnknown and dtGuid need no value bytes, which leaves
    // the buffer unallocated.
    internal = 0;
    switch (t) {
        case dtUnknown: value = 0; return true;
        case dtString: value = size + 3; return true;
        case dtFixedString: value = size + 1; return true;
        case dtWideString: value = 2 * size + 4; return true;
        case dtFixedWideString: value = 2 * size + 2; return true;
        case dtBytes: value = size + 1; return true;
        case dtVarBytes: value = size + 3; return true;
        case dtInt8: case dtInt16: case dtUInt8: case dtUInt16: case dtBoolean: value = 2; return true;
        case dtInt32: value = 4; return true;
        case dtInt64: case dtUInt32: case dtSingle: case dtFloat: case dtMoney: case dtCurrency:
            value = 8;
            return true;
        case dtExtended: value = 10; return true;
        case dtBCD: value = sizeof(rtl::TBcd); internal = 8; return true;
        case dtDate: case dtTime: case dtDateTime: case dtSQLTimeStamp: value = 8; internal = 8; return true;
        case dtBlob: case dtMemo: case dtWideMemo: case dtArray: value = sizeof(void*); return true;
        case dtGuid: value = 0; return true;
        default: return false;
    }
}

// Booleans, strings, dates and BCD are not counted; callers test those kinds separately.
bool IsNumberVariant(const rtl::Variant& v) noexcept {
    switch (v.kind()) {
        case rtl::varSmallint: case rtl::varInteger: case rtl::varSingle: case rtl::varDouble:
        case rtl::varCurrency: case rtl::varShortInt: case rtl::varByte: case rtl::varWord:
        case rtl::varLongWord: case rtl::varInt64: case rtl::varUInt64:
            return true;
        default: return false;
    }
}

// Line ends as the caller sees them: every bare line feed gets its carriage return. Each line feed can
// double, so the whole text always fits.
std::string WithCR(std::string_view text) {
    const std::string source(text);  // NUL-terminated for the copy
    // For example, "a\nb" (3 chars) gets a 7-char buffer and becomes "a\r\nb", whose length 4 is
    // what AddCRString returns.
    std::string result(2 * source.size() + 1, '\0');
    result.resize(static_cast<std::size_t>(
        core::AddCRString(source.c_str(), result.data(), static_cast<int>(2 * source.size()))));
    return result;
}

std::u16string WithCR(std::u16string_view text) {
    const std::u16string source(text);
    std::u16string result(2 * source.size() + 1, u'\0');
    result.resize(static_cast<std::size_t>(
        core::AddCRUnicode(source.c_str(), result.data(), static_cast<int>(2 * source.size()))));
    return result;
}

// Line ends as the server keeps them: carriage return and line feed become a line feed.
std::string WithoutCR(std::string_view text) {
    // Removing carriage returns only shrinks the text, so its own length plus a terminator is
    // enough; for example, "a\r\nb" becomes "a\nb".
    std::string result(text.size() + 1, '\0');
    const int n = static_cast<int>(text.size());
    result.resize(static_cast<std::size_t>(core::RemoveCRString(text.data(), result.data(), n, n)));
    return result;
}

std::u16string WithoutCR(std::u16string_view text) {
    std::u16string result(text.size() + 1, u'\0');
    const int n = static_cast<int>(text.size());
    result.resize(static_cast<std::size_t>(core::RemoveCRUnicode(text.data(), result.data(), n, n)));
    return result;
}

// Shared by the variant setters when a value's kind does not fit the data type.
[[noreturn]] void CannotConvert() { throw rtl::EConvertError(std::string_view("Cannot convert type")); }

}  // namespace

// The buffers come from calloc or malloc, so they are released with free.
void TQelParamDesc::Freer::operator()(void* p) const noexcept { std::free(p); }

TQelParamDesc::TQelParamDesc() = default;

// Objects go first. FreeBuffer keeps a single object, and clearing here makes sure that one is
// released too.
TQelParamDesc::~TQelParamDesc() {
    FObjects.clear();
    rtl::IgnoreExceptions([this] { FreeBuffer(); });
}

// Null when there is no command or it is not a TGDSCommand.
TGDSCommand* TQelParamDesc::GetGDSCommand() const noexcept { return dynamic_cast<TGDSCommand*>(FCommand); }

// Without a GDS command, resets are always allowed.
bool TQelParamDesc::AllowReset() const noexcept {
    const TGDSCommand* command = GetGDSCommand();
    return !command || command->AllowResetParams();
}

// Values above 65535 bytes raise; wide text and byte values are checked against this.
void TQelParamDesc::CheckParamSize(std::int64_t size) {
    if (size > 65535) RaiseError(SParamsTooLarge);
}

// Returns early when a buffer exists for the current item count. A type that needs no value bytes
// is never marked allocated, so it is laid out again on each call. New buffers are built in locals
// and moved in only after every allocation succeeded, so a failure leaves the old state. For
// example, dtInt32 with 3 items gets 12 value bytes, no internal area and 6 indicator bytes.
void TQelParamDesc::AllocBuffer() {
    if (FBufferAllocated && FItems == ItemCount()) return;
    std::int64_t valueSize = 0;
    std::int32_t internalSize = 0;
    if (!Layout(FDataType, std::max(FSize, 0), valueSize, internalSize))
        throw rtl::EAssertionFailed(std::u16string(u"Unknown data type (") + rtl::Utf8ToUtf16(kUnit) + u")");
    const int n = ItemCount();
    Buffer value, internal;
    if (valueSize > 0) {
        const std::int64_t total = valueSize * n;
        // A product that is not positive, as with no items, or one above INT32_MAX raises before
        // calloc.
        if (total <= 0 || total > INT32_MAX) RaiseError(u"The number of values is too large");
        value.reset(static_cast<std::uint8_t*>(std::calloc(1, static_cast<std::size_t>(total))));
        // A null from calloc is reported as std::bad_alloc.
        if (!value) throw std::bad_alloc();
    }
    if (internalSize > 0) {
        internal.reset(static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(n), internalSize)));
        if (!internal) throw std::bad_alloc();
    }
    Buffer indicator(static_cast<std::uint8_t*>(std::malloc(2 * static_cast<std::size_t>(n))));
    if (!indicator) throw std::bad_alloc();
    // Every byte set to 0xFF makes each two-byte indicator -1, so all items start null.
    std::memset(indicator.get(), 0xFF, 2 * static_cast<std::size_t>(n));
    FValue = std::move(value);
    FInternalValue = std::move(internal);
    FIndicator = std::move(indicator);
    FValueSize = static_cast<std::int32_t>(valueSize);
    FInternalValueSize = internalSize;
    FConversion.clear();
    FConversion.resize(static_cast<std::size_t>(n));
    // -1 marks a text length as unknown, so readers scan for the terminator.
    FTextLengths.assign(static_cast<std::size_t>(n), -1);
    // Resizing keeps existing objects in their slots, such as the single object FreeObjects
    // leaves.
    FObjects.resize(static_cast<std::size_t>(n));
    FItems = n;
    FBufferAllocated = valueSize > 0;
}

void TQelParamDesc::FreeObjects() noexcept {
    // A single object is kept across FreeBuffer, so one item's blob or array survives changes of
    // type, size or array size.
    if (FObjects.size() > 1) FObjects.clear();
}

void TQelParamDesc::FreeBuffer() {
    FreeObjects();
    FValue.reset();
    FInternalValue.reset();
    FIndicator.reset();
    FConversion.clear();
    FTextLengths.clear();
    FValueSize = 0;
    FInternalValueSize = 0;
    FItems = 0;
    FBufferAllocated = false;
}

void TQelParamDesc::RenewBuffer() {
    FreeBuffer();
    AllocBuffer();
}

// When the command forbids a reset, only the type changes and the existing buffers keep their old
// layout.
void TQelParamDesc::SetDataType(TDataType value) {
    if (value == FDataType) return;
    if (AllowReset()) {
        FreeBuffer();
        FDataType = value;
        AllocBuffer();
    } else {
        FDataType = value;
    }
}

// Applies only to text and byte types with one item in an allocated buffer, and the new size must
// need no more value bytes than are allocated, with the same internal area. For example, a
// dtString of size 100 has 103 bytes: size 50 (53 bytes) reuses them, while size 200 (203) makes
// SetSize reallocate. FValueSize keeps the larger figure.
bool TQelParamDesc::ReuseSingleBuffer(int size) noexcept {
    switch (FDataType) {
        case dtString: case dtFixedString: case dtWideString: case dtFixedWideString: case dtBytes: case dtVarBytes:
            break;
        default:
            return false;
    }
    if (!FBufferAllocated || FItems != 1 || ItemCount() != 1 || !FValue || !FIndicator) return false;
    std::int64_t valueSize = 0;
    std::int32_t internalSize = 0;
    if (!Layout(FDataType, std::max(size, 0), valueSize, internalSize)) return false;
    if (valueSize <= 0 || valueSize > FValueSize || internalSize != FInternalValueSize) return false;
    // Left as a fresh buffer would be: zeroed and null.
    std::memset(FValue.get(), 0, static_cast<std::size_t>(FValueSize));
    if (FInternalValue) std::memset(FInternalValue.get(), 0, static_cast<std::size_t>(FInternalValueSize));
    std::memset(FIndicator.get(), 0xFF, 2);
    // The length is unknown again, matching the zeroed text.
    FTextLengths.assign(1, -1);
    return true;
}

void TQelParamDesc::SetSize(int value) {
    if (value == FSize) return;
    if (AllowReset()) {
        // A text parameter set row by row changes its size with every value: a single value keeps a
        // buffer that already holds the new size instead of freeing and allocating one per row.
        if (ReuseSingleBuffer(value)) {
            FSize = value;
            return;
        }
        FreeBuffer();
        FSize = value;
        AllocBuffer();
    } else {
        FSize = value;
    }
}

// Each item count has its own layout, so any change reallocates when resets are allowed.
void TQelParamDesc::SetArraySize(int value) {
    if (value == FArraySize) return;
    if (AllowReset()) {
        FreeBuffer();
        FArraySize = value;
        AllocBuffer();
    } else {
        FArraySize = value;
    }
}

// Shrinks to one item, then empties the first item's blob if it has one.
void TQelParamDesc::Clear() {
    if (FArraySize > 1) SetArraySize(1);
    if (!FObjects.empty() && FObjects[0])
        if (auto* blob = dynamic_cast<TBlob*>(FObjects[0].get())) blob->Clear();
}

// Each item's buffer only grows. A request no larger than the current size reuses it, old contents
// included; a bigger one replaces it with a zeroed buffer of at least 2 bytes. A negative index
// means item 0, and an index past the last item makes at() throw std::out_of_range.
std::uint8_t* TQelParamDesc::ConversionBuffer(int index, std::int32_t size) {
    auto& slot = FConversion.at(static_cast<std::size_t>(index < 0 ? 0 : index));
    if (!slot.first || slot.second < size) {
        Buffer b(static_cast<std::uint8_t*>(std::calloc(1, static_cast<std::size_t>(std::max(size, 2)))));
        if (!b) throw std::bad_alloc();
        slot.first = std::move(b);
        slot.second = std::max(size, 2);
    }
    return slot.first.get();
}

std::int32_t TQelParamDesc::ConversionBufferSize(int index) const noexcept {
    const auto i = static_cast<std::size_t>(index < 0 ? 0 : index);
    return i < FConversion.size() ? FConversion[i].second : 0;
}

// A missing indicator, as with no buffer, counts as null.
bool TQelParamDesc::IsItemNull(int index) const noexcept {
    const std::int16_t* ind = IndicatorPtr(index);
    return !ind || *ind == -1;
}

void TQelParamDesc::SetNotNull(int index) noexcept {
    if (std::int16_t* ind = IndicatorPtr(index)) *ind = 0;
}

// Blob and array items are null when they have no object or their object says so; an object of
// another class counts as not null. Other types read the indicator, and a buffer laid out for
// another item count counts as null.
bool TQelParamDesc::GetItemNull(int index) {
    if (FArraySize > 1) CheckIndex(index);
    if (IsBlobKind(FDataType) || FDataType == dtArray) {
        TSharedObject* obj = FindObject(index);
        if (!obj) return true;
        if (auto* blob = dynamic_cast<TBlob*>(obj)) return blob->IsNull();
        if (auto* array = dynamic_cast<TCustomQelArray*>(obj)) return array->GetIsNull();
        return false;
    }
    if (!FIndicator || FItems != ItemCount()) return true;
    return IsItemNull(index);
}

// Zeroed bytes and an unknown length leave the item as a fresh allocation would.
void TQelParamDesc::ResetItem(int index) {
    std::uint8_t* p = ValuePtr(index);
    if (p) std::memset(p, 0, static_cast<std::size_t>(FValueSize));
    SetStoredTextLength(index, -1);
    if (FInternalValue) std::memset(InternalValuePtr(index), 0, static_cast<std::size_t>(FInternalValueSize));
}

// Setting null clears the blob or marks the array null instead of dropping the object; other types
// have their bytes zeroed. Clearing null only sets the indicator and keeps whatever bytes the item
// holds.
void TQelParamDesc::SetItemNull(int index, bool value) {
    CheckIndex(index);
    EnsureBuffer();
    if (value) {
        *IndicatorPtr(index) = -1;
        if (IsBlobKind(FDataType)) {
            if (auto* blob = dynamic_cast<TBlob*>(FindObject(index))) blob->Clear();
        } else if (FDataType == dtArray) {
            if (auto* array = dynamic_cast<TCustomQelArray*>(FindObject(index))) array->SetIsNull();
        } else {
            ResetItem(index);
        }
    } else {
        *IndicatorPtr(index) = 0;
    }
}

// The item's own object comes first; otherwise a by-reference variant stored for the item gives
// the object. A negative index means item 0.
TSharedObject* TQelParamDesc::FindObject(int index) {
    const auto i = static_cast<std::size_t>(index < 0 ? 0 : index);
    if (i < FObjects.size() && FObjects[i]) return FObjects[i].get();
    // An object the caller put into the value (or the batch row) itself.
    const rtl::Variant* item = GetItemPtr(index);
    if (item->kind() == rtl::varByRef) return static_cast<TSharedObject*>(item->pointer());
    return nullptr;
}

TSharedObject* TQelParamDesc::GetItemObject(int index) {
    CheckIndex(index);
    return FindObject(index);
}

void TQelParamDesc::SetItemObject(int index, TSharedObject* value) { SetAsObject(index, value); }

// Created with zero handles; a blob for dtWideMemo holds UTF-16. Used for items that have no
// object yet.
TSharedObject* TQelParamDesc::CreateObject() {
    if (FDataType == dtArray) return new TCustomQelArray(static_cast<isc_db_handle>(0), static_cast<isc_tr_handle>(0));
    auto* blob = new TQelBlob(static_cast<isc_db_handle>(0), static_cast<isc_tr_handle>(0));
    if (FDataType == dtWideMemo) blob->SetIsUnicode(true);
    return blob;
}

// Creates and keeps an object on first use, so repeated calls return the same one.
TSharedObject* TQelParamDesc::GetAsObject(int index) {
    CheckIndex(index);
    EnsureBuffer();
    if (TSharedObject* obj = FindObject(index)) return obj;
    FObjects[static_cast<std::size_t>(index < 0 ? 0 : index)].reset(CreateObject());
    return FObjects[static_cast<std::size_t>(index < 0 ? 0 : index)].get();
}

// A reference is added to the new object before the slot is reset to it, and assigning the object
// the slot already holds changes nothing. A null value empties the slot and marks the item null.
void TQelParamDesc::SetAsObject(int index, TSharedObject* value) {
    CheckIndex(index);
    EnsureBuffer();
    auto& slot = FObjects[static_cast<std::size_t>(index < 0 ? 0 : index)];
    if (slot.get() != value) {
        if (value) value->AddRef();
        slot.reset(value);
    }
    if (value)
        SetNotNull(index);
    else
        *IndicatorPtr(index) = -1;
}

// ---- typed accessors

std::string TQelParamDesc::GetAsAnsiString(int index) {
    // A null item, a missing buffer or a non-text type gives an empty string.
    if (IsItemNull(index) || !FValue) return {};
    const std::uint8_t* p = ValuePtr(index);
    if (FDataType == dtString) {
        // A client-filled dtString has two bytes before its text, which are skipped here.
        if (IsClientFilled()) p += 2;
    } else if (FDataType != dtFixedString) {
        return {};
    }
    const auto* text = reinterpret_cast<const char*>(p);
    // Client-filled text has no stored length, so it runs to its terminator, at most FValueSize
    // bytes; otherwise the length stored by the setter is used.
    const std::int32_t length = IsClientFilled() ? -1 : StoredTextLength(index);
    const std::string_view stored(text, length >= 0 ? static_cast<std::size_t>(length)
                                                    : ::strnlen(text, static_cast<std::size_t>(FValueSize)));
    return FConvertEOL ? WithCR(stored) : std::string(stored);
}

// Any type other than fixed text becomes dtString, which may reallocate. Line ends are removed
// first, then rtl::CutUtf8 cuts the text to at most FSize bytes and it is terminated; the stored
// length spares the getter a scan.
void TQelParamDesc::SetAsAnsiString(int index, std::string_view value) {
    if (FDataType != dtFixedString) SetDataType(dtString);
    EnsureBuffer();
    std::string converted;
    if (FConvertEOL) value = converted = WithoutCR(value);
    const std::size_t n = rtl::CutUtf8(value.data(), value.size(), static_cast<std::size_t>(std::max(FSize, 0)));
    std::uint8_t* p = ValuePtr(index);
    if (n > 0) std::memcpy(p, value.data(), n);
    // The terminator lands inside the item, since dtString reserves size + 3 bytes and
    // dtFixedString size + 1.
    p[n] = 0;
    SetStoredTextLength(index, static_cast<std::int32_t>(n));
    SetNotNull(index);
}

std::int32_t TQelParamDesc::StoredTextLength(int index) const noexcept {
    const auto i = static_cast<std::size_t>(index < 0 ? 0 : index);
    return i < FTextLengths.size() ? FTextLengths[i] : -1;
}

void TQelParamDesc::SetStoredTextLength(int index, std::int32_t length) noexcept {
    const auto i = static_cast<std::size_t>(index < 0 ? 0 : index);
    if (i < FTextLengths.size()) FTextLengths[i] = length;
}

// Narrow text types are read as UTF-8 and converted; the rest follows GetAsAnsiString in two-byte
// units.
std::u16string TQelParamDesc::GetAsWideString(int index) {
    if (FDataType == dtString || FDataType == dtFixedString) return rtl::Utf8ToUtf16(GetAsAnsiString(index));
    if (IsItemNull(index) || !FValue) return {};
    const std::uint8_t* p = ValuePtr(index);
    if (FDataType == dtWideString) {
        if (IsClientFilled()) p += 2;
    } else if (FDataType != dtFixedWideString) {
        return {};
    }
    const auto* text = reinterpret_cast<const char16_t*>(p);
    const std::int32_t length = IsClientFilled() ? -1 : StoredTextLength(index);
    std::size_t n = 0;
    if (length >= 0) {
        n = static_cast<std::size_t>(length);
    } else {
        // Scans at most FValueSize / 2 units, for example 12 for a dtWideString of size 10 (24
        // bytes).
        const std::size_t max = static_cast<std::size_t>(FValueSize) / 2;
        while (n < max && text[n] != 0) ++n;
    }
    const std::u16string_view stored(text, n);
    return FConvertEOL ? WithCR(stored) : std::u16string(stored);
}

// The cut counts UTF-16 units: FSize 10 keeps at most 10 units, 20 bytes, followed by a two-byte
// terminator. The byte count must then stay within 65535.
void TQelParamDesc::SetAsWideString(int index, std::u16string_view value) {
    if (FDataType != dtFixedWideString) SetDataType(dtWideString);
    EnsureBuffer();
    std::u16string converted;
    if (FConvertEOL) value = converted = WithoutCR(value);
    const std::size_t n = rtl::CutUtf16(value.data(), value.size(), static_cast<std::size_t>(std::max(FSize, 0)));
    CheckParamSize(static_cast<std::int64_t>(n) * 2);
    auto* p = reinterpret_cast<char16_t*>(ValuePtr(index));
    std::memcpy(p, value.data(), n * 2);
    p[n] = 0;
    SetStoredTextLength(index, static_cast<std::int32_t>(n));
    SetNotNull(index);
}

// Getters return a zero value unless the data type is exactly Code. Setters force Code first,
// which on a type change may reallocate and lose the other items' values.
#define SCALAR_ACCESSORS(Name, T, Code)                                   \
    T TQelParamDesc::GetAs##Name(int index) {                             \
        if (FDataType != (Code) || IsItemNull(index) || !FValue) return T{}; \
        T v;                                                              \
        std::memcpy(&v, ValuePtr(index), sizeof v);                       \
        return v;                                                         \
    }                                                                     \
    void TQelParamDesc::SetAs##Name(int index, T value) {                 \
        SetDataType(Code);                                                \
        EnsureBuffer();                                                   \
        std::memcpy(ValuePtr(index), &value, sizeof value);               \
        SetNotNull(index);                                                \
    }

SCALAR_ACCESSORS(Integer, std::int32_t, dtInt32)
SCALAR_ACCESSORS(SmallInt, std::int16_t, dtInt16)
SCALAR_ACCESSORS(Int64, std::int64_t, dtInt64)
SCALAR_ACCESSORS(Float, double, dtFloat)
#undef SCALAR_ACCESSORS

rtl::Currency TQelParamDesc::GetAsCurr(int index) {
    // dtMoney and dtCurrency both hold the scaled 64-bit value.
    if ((FDataType != dtMoney && FDataType != dtCurrency) || IsItemNull(index) || !FValue) return {};
    rtl::Currency c;
    std::memcpy(&c.scaled, ValuePtr(index), 8);
    return c;
}

void TQelParamDesc::SetAsCurr(int index, rtl::Currency value) {
    // Always stores as dtMoney.
    SetDataType(dtMoney);
    EnsureBuffer();
    std::memcpy(ValuePtr(index), &value.scaled, 8);
    SetNotNull(index);
}

rtl::TBcd TQelParamDesc::GetAsFmtBCD(int index) {
    if (FDataType != dtBCD || IsItemNull(index) || !FValue) return rtl::NullBcd();
    rtl::TBcd b;
    std::memcpy(&b, ValuePtr(index), sizeof b);
    return b;
}

void TQelParamDesc::SetAsFmtBCD(int index, const rtl::TBcd& value) {
    SetDataType(dtBCD);
    EnsureBuffer();
    std::memcpy(ValuePtr(index), &value, sizeof value);
    SetNotNull(index);
}

rtl::TDateTime TQelParamDesc::GetAsDateTime(int index) {
    // Accepts the types from dtDate through dtSQLTimeStamp in TDataType's order.
    if (FDataType < dtDate || FDataType > dtSQLTimeStamp || IsItemNull(index) || !FValue) return 0;
    double v;
    std::memcpy(&v, ValuePtr(index), 8);
    return v;
}

// Keeps the current type. With no value buffer, as for dtUnknown, nothing is written and the item
// stays null.
void TQelParamDesc::SetAsDateTime(int index, rtl::TDateTime value) {
    EnsureBuffer();
    if (!FValue) return;
    std::memcpy(ValuePtr(index), &value, 8);
    SetNotNull(index);
}

// Only a stored 1 reads as true.
bool TQelParamDesc::GetAsBoolean(int index) {
    if (FDataType != dtBoolean || IsItemNull(index) || !FValue) return false;
    std::int16_t v;
    std::memcpy(&v, ValuePtr(index), 2);
    return v == 1;
}

// Keeps the current type; without a value buffer nothing is written.
void TQelParamDesc::SetAsBoolean(int index, bool value) {
    EnsureBuffer();
    if (!FValue) return;
    const std::int16_t v = value ? 1 : 0;
    std::memcpy(ValuePtr(index), &v, 2);
    SetNotNull(index);
}

// ---- variants

rtl::Variant TQelParamDesc::GetItemValue(int index) {
    // Blob items give bytes for dtBlob and UTF-16 text for memos, and dtUnknown gives the variant
    // stored for the item; the other types decode their value bytes.
    if (FArraySize > 1) CheckIndex(index);
    if (GetItemNull(index)) return rtl::Variant::Null();
    switch (FDataType) {
        case dtBoolean: return rtl::Variant(GetAsBoolean(index));
        case dtString: case dtFixedString: return rtl::Variant::FromAnsi(GetAsAnsiString(index));
        case dtWideString: case dtFixedWideString: return rtl::Variant::FromUString(GetAsWideString(index));
        case dtInt32: return rtl::Variant(GetAsInteger(index));
        case dtInt8: case dtInt16: case dtUInt8: case dtUInt16: {
            std::int16_t v;
            std::memcpy(&v, ValuePtr(index), 2);
            return rtl::Variant(v);
        }
        case dtInt64: case dtUInt32: {
            std::int64_t v;
            std::memcpy(&v, ValuePtr(index), 8);
            return rtl::Variant(v);
        }
        case dtSingle: case dtFloat: {
            double v;
            std::memcpy(&v, ValuePtr(index), 8);
            return rtl::Variant(v);
        }
        case dtDate: case dtTime: case dtDateTime: case dtSQLTimeStamp:
            return rtl::Variant::FromDate(GetAsDateTime(index));
        case dtMoney: case dtCurrency: return rtl::Variant::FromCurrency(GetAsCurr(index));
        case dtBCD: return rtl::Variant::FromBcd(GetAsFmtBCD(index));
        case dtBytes: {
            const std::uint8_t* p = ValuePtr(index);
            // A fixed byte item always returns FSize bytes, padding included.
            return rtl::Variant::FromBytes(rtl::Variant::Bytes(p, p + std::max(FSize, 0)));
        }
        case dtVarBytes: {
            const std::uint8_t* p = ValuePtr(index);
            std::uint16_t n;
            std::memcpy(&n, p, 2);
            // The stored length is clamped to FSize: for example, 300 with FSize 100 returns 100
            // bytes.
            n = static_cast<std::uint16_t>(std::min<int>(n, std::max(FSize, 0)));
            return rtl::Variant::FromBytes(rtl::Variant::Bytes(p + 2, p + 2 + n));
        }
        case dtBlob: case dtMemo: case dtWideMemo: {
            auto* blob = dynamic_cast<TBlob*>(FindObject(index));
            if (!blob) return rtl::Variant::Null();
            if (FDataType == dtBlob) return rtl::Variant::FromBytes(blob->GetAsBytes());
            return rtl::Variant::FromUString(blob->GetAsWideString());
        }
        case dtUnknown: return *GetItemPtr(index);
        default: return rtl::Variant::Null();
    }
}

// Empty or null variants make the item null. With no type set, the variant's kind chooses one, and
// byte and text values set FSize from their length before the type is applied, so the buffer is
// laid out for them.
void TQelParamDesc::SetItemValue(int index, const rtl::Variant& value) {
    CheckIndex(index);
    if (value.isEmptyOrNull()) {
        SetItemNull(index, true);
        return;
    }
    if (FDataType == dtUnknown) {
        switch (value.kind()) {
            case rtl::varDate: case rtl::varSQLTimeStamp: SetDataType(dtDateTime); break;
            case rtl::varSmallint: case rtl::varInteger: case rtl::varShortInt: case rtl::varByte:
            case rtl::varWord:
                SetDataType(dtInt32);
                break;
            case rtl::varLongWord: case rtl::varInt64: case rtl::varUInt64: SetDataType(dtInt64); break;
            case rtl::varSingle: case rtl::varDouble: case rtl::varCurrency: SetDataType(dtFloat); break;
            case rtl::varBoolean: SetDataType(dtBoolean); break;
            case rtl::varFMTBcd: SetDataType(dtBCD); break;
            case rtl::varByteArray:
                // Set on the field rather than through SetSize, so the allocation in SetDataType
                // uses this size.
                FSize = static_cast<int>(value.bytes().size());
                SetDataType(dtBytes);
                break;
            case rtl::varOleStr: case rtl::varString: case rtl::varUString:
                // The size is the byte length of the ANSI form, the unit SetAsAnsiString later
                // cuts by.
                FSize = static_cast<int>(value.toAnsiString().size());
                SetDataType(dtString);
                break;
            default: throw rtl::EConvertError(std::string_view("Unknown data type"));
        }
    }
    EnsureBuffer();
    switch (FDataType) {
        case dtBlob: case dtMemo: case dtWideMemo: {
            // A by-reference variant hands over an object, which the item then references.
            if (value.kind() == rtl::varByRef) {
                SetAsObject(index, static_cast<TSharedObject*>(value.pointer()));
                return;
            }
            // A text or byte value fills the item's own blob.
            auto* blob = dynamic_cast<TBlob*>(GetAsObject(index));
            if (!blob) CannotConvert();
            if (value.kind() == rtl::varByteArray)
                blob->SetAsBytes(value.bytes());
            else if (value.isString())
                blob->SetAsWideString(value.toString());
            else
                CannotConvert();
            SetNotNull(index);
            return;
        }
        case dtArray:
            if (value.kind() != rtl::varByRef) CannotConvert();
            SetAsObject(index, static_cast<TSharedObject*>(value.pointer()));
            return;
        case dtBytes: case dtVarBytes: {
            rtl::Variant::Bytes bytes;
            if (value.kind() == rtl::varByteArray)
                bytes = value.bytes();
            else if (value.isString()) {
                const std::string s = value.toAnsiString();
                bytes.assign(s.begin(), s.end());
            } else
                CannotConvert();
            // Longer values are cut to FSize: for example, 20 bytes into FSize 16 store 16,
            // preceded for dtVarBytes by the length 16.
            const std::size_t n = std::min(bytes.size(), static_cast<std::size_t>(std::max(FSize, 0)));
            CheckParamSize(static_cast<std::int64_t>(n));
            std::uint8_t* p = ValuePtr(index);
            if (FDataType == dtVarBytes) {
                const auto len = static_cast<std::uint16_t>(n);
                std::memcpy(p, &len, 2);
                p += 2;
            }
            if (n) std::memcpy(p, bytes.data(), n);
            SetNotNull(index);
            return;
        }
        case dtString: case dtFixedString: SetAsAnsiString(index, value.toAnsiString()); return;
        case dtWideString: case dtFixedWideString: SetAsWideString(index, value.toString()); return;
        case dtInt32:
            if (!IsNumberVariant(value) && !value.isString()) CannotConvert();
            SetAsInteger(index, value.toInt32());
            return;
        case dtInt8: case dtInt16: case dtUInt8: case dtUInt16: {
            if (!IsNumberVariant(value) && !value.isString()) CannotConvert();
            const std::int32_t v = value.toInt32();
            // For example, 40000 fits in 32 bits but not in the two-byte item, so it raises
            // instead of wrapping.
            if (v < INT16_MIN || v > INT16_MAX) throw rtl::EConvertError(std::string_view("Value out of range"));
            const auto s = static_cast<std::int16_t>(v);
            std::memcpy(ValuePtr(index), &s, 2);
            SetNotNull(index);
            return;
        }
        case dtInt64: case dtUInt32: {
            if (!IsNumberVariant(value) && !value.isString()) CannotConvert();
            const std::int64_t v = value.toInt64();
            std::memcpy(ValuePtr(index), &v, 8);
            SetNotNull(index);
            return;
        }
        case dtSingle: case dtFloat: {
            if (!IsNumberVariant(value) && !value.isString() && value.kind() != rtl::varFMTBcd) CannotConvert();
            const double v = value.toDouble();
            std::memcpy(ValuePtr(index), &v, 8);
            SetNotNull(index);
            return;
        }
        case dtMoney: case dtCurrency: {
            if (!IsNumberVariant(value) && !value.isString() && value.kind() != rtl::varFMTBcd) CannotConvert();
            const rtl::Currency c = value.toCurrency();
            std::memcpy(ValuePtr(index), &c.scaled, 8);
            SetNotNull(index);
            return;
        }
        case dtBCD:
            if (!IsNumberVariant(value) && !value.isString() && value.kind() != rtl::varFMTBcd) CannotConvert();
            SetAsFmtBCD(index, value.toBcd());
            return;
        case dtDate: case dtTime: case dtDateTime: case dtSQLTimeStamp:
            // An SQL timestamp is converted to a date-time first; dates, floating numbers,
            // currency and strings convert directly.
            if (value.kind() == rtl::varSQLTimeStamp)
                SetAsDateTime(index, rtl::SQLTimeStampToDateTime(value.toSQLTimeStamp()));
            else if (value.kind() == rtl::varDate || value.kind() == rtl::varDouble ||
                     value.kind() == rtl::varSingle || value.kind() == rtl::varCurrency || value.isString())
                SetAsDateTime(index, value.toDateTime());
            else
                CannotConvert();
            return;
        case dtBoolean:
            if (value.kind() == rtl::varBoolean)
                SetAsBoolean(index, value.toBool());
            else if (IsNumberVariant(value))
                SetAsBoolean(index, value.toDouble() != 0);  // any non-zero number is true
            return;
        default: return;
    }
}

// With more than one item, the values come as a variant array indexed 0 to FArraySize - 1.
rtl::Variant TQelParamDesc::GetValue() {
    if (FArraySize <= 1) return GetItemValue(0);
    rtl::VarArray items({{0, FArraySize - 1}}, rtl::varVariant);
    for (std::int32_t i = 0; i < FArraySize; ++i) items.At({i}) = GetItemValue(i);
    return rtl::Variant::FromVarArray(std::move(items));
}

void TQelParamDesc::SetValue(const rtl::Variant& value) {
    TParamDesc::SetValue(value);
    // Rows went to their items through SetValues.
    if (!HoldsRows(value)) SetItemValue(0, value);
}

// Each as SetValue of the same value as a variant: the variant's branch of SetItemValue for item 0.

void TQelParamDesc::SetInputInteger(std::int32_t value) {
    // Only an exact dtInt32 takes the direct path; other types go through the base class.
    if (FDataType != dtInt32) {
        TParamDesc::SetInputInteger(value);
        return;
    }
    DropValueCopy();
    EnsureBuffer();
    SetAsInteger(0, value);
}

void TQelParamDesc::SetInputDouble(double value) {
    // Only dtSingle and dtFloat write the double directly; other types go through the base class.
    if (FDataType != dtSingle && FDataType != dtFloat) {
        TParamDesc::SetInputDouble(value);
        return;
    }
    DropValueCopy();
    EnsureBuffer();
    std::memcpy(ValuePtr(0), &value, 8);
    SetNotNull(0);
}

void TQelParamDesc::SetInputDateTime(rtl::TDateTime value) {
    if (FDataType < dtDate || FDataType > dtSQLTimeStamp) {
        TParamDesc::SetInputDateTime(value);
        return;
    }
    DropValueCopy();
    EnsureBuffer();
    SetAsDateTime(0, value);
}

void TQelParamDesc::SetInputText(std::string_view text) {
    // Only the narrow text types take the direct path, where the text is cut and terminated like
    // any ANSI value.
    if (FDataType != dtString && FDataType != dtFixedString) {
        TParamDesc::SetInputText(text);
        return;
    }
    DropValueCopy();
    EnsureBuffer();
    SetAsAnsiString(0, text);
}

void TQelParamDesc::SetInputBcd(const rtl::TBcd& value) {
    // The text would be read back as the compact record of the same value.
    if (FDataType != dtBCD || value.Precision > rtl::kMaxBcdDigits) {
        TParamDesc::SetInputBcd(value);
        return;
    }
    DropValueCopy();
    EnsureBuffer();
    SetAsFmtBCD(0, rtl::CompactBcd(value));
}

// The base takes the rows first. Then, for input or unknown-direction parameters and for any blob
// type, each row fills its item, as far as both rows and items go: 5 rows with 3 items fill items
// 0 to 2.
void TQelParamDesc::SetValues(std::vector<rtl::Variant>& rows) {
    TParamDesc::SetValues(rows);
    EnsureBuffer();
    if (FParamType == pdUnknown || FParamType == pdInput || FParamType == pdInputOutput || IsBlobKind(FDataType))
        for (int i = 0; i < static_cast<int>(rows.size()) && i < ItemCount(); ++i)
            SetItemValue(i, rows[static_cast<std::size_t>(i)]);
}

}  // namespace ib

/*
 * Compares values three ways, with the sign giving the order, for sorting, key search and
 * filtering: ANSI and UTF-16 texts, byte blocks, BCD numbers, variants, and a value held in a
 * record-style buffer against a field of a record. TCompareOptions flags choose ordinal or locale
 * order, case-insensitivity, partial compare (the value must occur somewhere in the field, giving
 * 0 or 1) and partial key (the value must be a prefix of the field). Record comparison runs
 * CompareFields, then InternalCompareFields, then CompareFieldValue, then
 * InternalCompareFieldValue. CompareFields fetches record 1's field buffer and
 * InternalCompareFields orders nulls. CompareFieldValue finds the field in record 2 and
 * InternalCompareFieldValue switches on the value's type code. Buffers the record source hands out
 * as not native are freed by BufferHolder once the comparison returns.
 */
#include "core/field_compare.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/ax_consts.h"
#include "core/mem_data.h"
#include "core/sql_timestamp_utils.h"

#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace core {

namespace {

// memcmp and locale comparisons only promise a sign; this folds any int into -1, 0 or 1.
int Sign(int v) noexcept { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Byte-wise comparison of two ANSI strings, shorter first on a common prefix.
int CompareBytes(std::string_view a, std::string_view b) noexcept {
    const std::size_t n = std::min(a.size(), b.size());
    // With n zero memcmp is skipped, so an empty view with a null data pointer never reaches it.
    const int r = n ? std::memcmp(a.data(), b.data(), n) : 0;
    if (r != 0) return Sign(r);
    // On an equal common prefix the shorter text sorts first, e.g. "ab" against "abc" gives -1.
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// The coCaseInsensitive flag alone picks the case-insensitive or case-sensitive locale comparison.
int LocaleCompare(std::u16string_view a, std::u16string_view b, TCompareOptions options) {
    return options.Has(coCaseInsensitive) ? rtl::AnsiCompareText(a, b) : rtl::AnsiCompareStr(a, b);
}

}  // namespace

// Ordinal order by UTF-16 code unit values, independent of locale, e.g. u"ab" against u"b" gives
// -1 at index 0; a common prefix puts the shorter text first.
int CompareStrW(std::u16string_view s1, std::u16string_view s2) noexcept {
    const std::size_t n = std::min(s1.size(), s2.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (s1[i] != s2[i]) return s1[i] < s2[i] ? -1 : 1;
    }
    return s1.size() < s2.size() ? -1 : (s1.size() > s2.size() ? 1 : 0);
}

int InternalAnsiStrComp(const char* s1, const char* s2, TCompareOptions options) {
    // A null pointer reads as empty text, so a null heap string compares equal to "".
    return InternalAnsiCompareText(s1 ? std::string_view(s1) : std::string_view(),
                                   s2 ? std::string_view(s2) : std::string_view(), options);
}

int InternalAnsiCompareText(std::string_view s1, std::string_view s2, TCompareOptions options) {
    if (options.Has(coOrdinalCompare)) return CompareBytes(s1, s2);
    // Without coOrdinalCompare both ANSI texts are converted from UTF-8 to UTF-16 before the
    // locale comparison.
    return LocaleCompare(rtl::Utf8ToUtf16(s1), rtl::Utf8ToUtf16(s2), options);
}

int InternalWStrComp(std::u16string_view s1, std::u16string_view s2, TCompareOptions options) {
    if (options.Has(coOrdinalCompare)) return CompareStrW(s1, s2);
    return LocaleCompare(s1, s2, options);
}

int InternalWStrLComp(std::u16string_view s1, std::u16string_view s2, TCompareOptions options) {
    // Cuts s2 to at most s1's length so s1 is compared with s2's prefix, e.g. "ab" against "abcd"
    // compares "ab" with "ab" and gives 0.
    return InternalWStrComp(s1, s2.substr(0, std::min(s1.size(), s2.size())), options);
}

int CompareStrValues(std::string_view s1, std::string_view s2, TCompareOptions options) {
    // Partial compare takes precedence over partial key: s1 is searched anywhere in s2 and the
    // result is 0 when found, else 1, never -1; an empty s1 is always found.
    if (options.Has(coPartialCompare)) {
        if (options.Has(coCaseInsensitive)) {
            // Case-insensitive containment upper-cases both sides in UTF-16 form, so multi-byte
            // UTF-8 characters fold correctly.
            const std::u16string u1 = rtl::AnsiUpperCase(rtl::Utf8ToUtf16(s1));
            const std::u16string u2 = rtl::AnsiUpperCase(rtl::Utf8ToUtf16(s2));
            return u2.find(u1) != std::u16string::npos ? 0 : 1;
        }
        return s2.find(s1) != std::string_view::npos ? 0 : 1;
    }
    if (options.Has(coPartialKey)) {
        // An empty key matches every value, as for UTF-16 text.
        if (s1.empty()) return 0;
        // A field shorter than the key cannot start with it, e.g. key "abc" against "ab" gives 1;
        // key "ab" against "abz" compares "ab" with "ab" and gives 0.
        if (s2.size() < s1.size()) return 1;
        return InternalAnsiCompareText(s1, s2.substr(0, s1.size()), options);
    }
    return InternalAnsiCompareText(s1, s2, options);
}

int CompareWideStrValues(std::u16string_view s1, std::u16string_view s2, TCompareOptions options) {
    // Same rules as CompareStrValues, for UTF-16 text.
    if (options.Has(coPartialCompare)) {
        if (options.Has(coCaseInsensitive))
            return rtl::AnsiUpperCase(s2).find(rtl::AnsiUpperCase(s1)) != std::u16string::npos ? 0 : 1;
        return s2.find(s1) != std::u16string_view::npos ? 0 : 1;
    }
    if (options.Has(coPartialKey)) {
        // A key longer than the field never matches as a prefix and gives 1.
        if (s2.size() < s1.size()) return 1;
        return InternalWStrLComp(s1, s2, options);
    }
    return InternalWStrComp(s1, s2, options);
}

// Sizes below zero count as zero. Partial compare searches value1 inside value2 at every offset,
// e.g. sizes 2 and 5 try offsets 0 to 3; an empty value1 matches. Partial key compares only
// value1's length of bytes.
int CompareBinValues(const void* value1, int size1, const void* value2, int size2, TCompareOptions options) noexcept {
    const auto* b1 = static_cast<const std::uint8_t*>(value1);
    const auto* b2 = static_cast<const std::uint8_t*>(value2);
    if (size1 < 0) size1 = 0;
    if (size2 < 0) size2 = 0;
    if (options.Has(coPartialCompare)) {
        if (size1 > size2) return 1;
        if (size1 == 0) return 0;
        for (int offset = 0; offset <= size2 - size1; ++offset) {
            if (std::memcmp(b1, b2 + offset, static_cast<std::size_t>(size1)) == 0) return 0;
        }
        return 1;
    }
    if (options.Has(coPartialKey)) {
        if (size1 > size2) return 1;
        return size1 ? Sign(std::memcmp(b1, b2, static_cast<std::size_t>(size1))) : 0;
    }
    const int n = std::min(size1, size2);
    const int r = n ? std::memcmp(b1, b2, static_cast<std::size_t>(n)) : 0;
    if (r != 0) return Sign(r);
    // Full comparison: bytes over the common length, then the shorter block sorts first.
    return size1 < size2 ? -1 : (size1 > size2 ? 1 : 0);
}

// Wraps the library comparison so callers get -1, 0 or 1 like the other comparers here.
int BcdCompare(const rtl::TBcd& b1, const rtl::TBcd& b2) {
    // The framework's BCD comparison is exact, so moving both values by the same amount changes
    // nothing; the comparison stays on the values themselves.
    return Sign(rtl::BcdCompare(b1, b2));
}

namespace {

// Kinds in the two ranges varSmallint to varCurrency and varShortInt to varUInt64 count as
// numeric.
bool IsNumericKind(std::uint16_t k) noexcept {
    return (k >= rtl::varSmallint && k <= rtl::varCurrency) || (k >= rtl::varShortInt && k <= rtl::varUInt64);
}
// varUInt64 is kept out of the integer kinds so CompareNumbers can give it its own exact path.
bool IsIntegerKind(std::uint16_t k) noexcept {
    return k == rtl::varSmallint || k == rtl::varInteger || (k >= rtl::varShortInt && k <= rtl::varInt64);
}
bool IsDateKind(std::uint16_t k) noexcept {
    return k == rtl::varDate || k == rtl::varSQLTimeStamp || k == rtl::varSQLTimeStampOffset;
}

// Picks the first fitting path: UInt64 with an integer, two integers, any FMTBcd side, else
// doubles. A UInt64 against a non-integer, FMTBcd included, falls through to the double
// comparison.
int CompareNumbers(const rtl::Variant& a, const rtl::Variant& b) {
    const auto ka = a.kind(), kb = b.kind();
    if (ka == rtl::varUInt64 || kb == rtl::varUInt64) {
        if ((ka == rtl::varUInt64 || IsIntegerKind(ka)) && (kb == rtl::varUInt64 || IsIntegerKind(kb))) {
            // Exact for every pair of integers, also beyond the signed range.
            const bool negA = ka != rtl::varUInt64 && a.toInt64() < 0;
            const bool negB = kb != rtl::varUInt64 && b.toInt64() < 0;
            // With exactly one negative side, that side is smaller, e.g. Int64 -1 against UInt64
            // 18446744073709551615 gives -1 instead of wrapping -1 to the largest unsigned value.
            if (negA || negB) {
                if (negA && negB) {
                    const auto x = a.toInt64(), y = b.toInt64();
                    return x < y ? -1 : (x > y ? 1 : 0);
                }
                return negA ? -1 : 1;
            }
            // Both sides are non-negative here, so unsigned 64-bit reads keep every value exact.
            const auto x = a.toUInt64(), y = b.toUInt64();
            return x < y ? -1 : (x > y ? 1 : 0);
        }
    } else if (IsIntegerKind(ka) && IsIntegerKind(kb)) {
        const auto x = a.toInt64(), y = b.toInt64();
        return x < y ? -1 : (x > y ? 1 : 0);
    } else if (ka == rtl::varFMTBcd || kb == rtl::varFMTBcd) {
        return Sign(rtl::BcdCompare(a.toBcd(), b.toBcd()));
    }
    const double x = a.toDouble(), y = b.toDouble();
    return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace

// Checks run in a fixed order: Null or Empty, two strings, two booleans, any date kind, byte
// arrays, numbers, text with number; anything else throws EVariantError.
int VarCompareValues(const rtl::Variant& v1, const rtl::Variant& v2) {
    const auto k1 = v1.kind(), k2 = v2.kind();
    if (v1.isEmptyOrNull() || v2.isEmptyOrNull()) {
        // Empty and Null sort before every value.
        const int r1 = v1.isEmptyOrNull() ? 0 : 1, r2 = v2.isEmptyOrNull() ? 0 : 1;
        // Null and Empty rank equal to each other and below every value.
        return r1 - r2;
    }
    // Two texts use the case-sensitive locale comparison with no options.
    if (v1.isString() && v2.isString()) return rtl::AnsiCompareStr(v1.toString(), v2.toString());
    if (k1 == rtl::varBoolean && k2 == rtl::varBoolean) {
        const int a = v1.toBool() ? 1 : 0, b = v2.toBool() ? 1 : 0;
        return a - b;
    }
    // Any date side makes both sides date-time doubles, so a date against a plain number compares
    // as date-times.
    if (IsDateKind(k1) || IsDateKind(k2)) {
        const double a = v1.toDateTime(), b = v2.toDateTime();
        return a < b ? -1 : (a > b ? 1 : 0);
    }
    if (k1 == rtl::varByteArray || k2 == rtl::varByteArray) {
        if (k1 != k2) throw rtl::EVariantError(std::string_view("Invalid variant operation"));
        const auto& a = v1.bytes();
        const auto& b = v2.bytes();
        // Empty options give a full byte comparison with the shorter array first.
        return CompareBinValues(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), {});
    }
    if ((IsNumericKind(k1) || k1 == rtl::varFMTBcd || k1 == rtl::varBoolean) &&
        (IsNumericKind(k2) || k2 == rtl::varFMTBcd || k2 == rtl::varBoolean))
        return CompareNumbers(v1, v2);
    // A text against a number: the text is read as a number.
    if (v1.isString() || v2.isString()) return CompareNumbers(v1, v2);
    throw rtl::EVariantError(std::string_view("Invalid variant operation"));
}

// Unlike VarCompareValues, Null equals only Null and Empty equals only Empty.
bool VarEqualValues(const rtl::Variant& v1, const rtl::Variant& v2) {
    if (v1.isNull() || v2.isNull()) return v1.isNull() && v2.isNull();
    if (v1.isEmpty() || v2.isEmpty()) return v1.isEmpty() && v2.isEmpty();
    // Two texts must be equal code unit for code unit; the locale order is not consulted.
    if (v1.isString() && v2.isString()) return v1.toString() == v2.toString();
    try {
        return VarCompareValues(v1, v2) == 0;
    } catch (const rtl::EVariantError&) {
        // A text that is no number is not equal to a number.
        if (v1.isString() || v2.isString()) return false;
        // Errors with no text side, such as a byte array against a number, reach the caller.
        throw;
    }
}

// vv is the searched value and vf the field's value; the result is vv relative to vf.
int CompareVariantValues(const rtl::Variant& vv, const rtl::Variant& vf, TCompareOptions options) {
    const auto kv = vv.kind(), kf = vf.kind();
    if (kv == rtl::varByteArray || kf == rtl::varByteArray) {
        // Null sorts first; otherwise differing kinds order by kind code.
        if (kf == rtl::varNull && kv != rtl::varNull) return 1;
        if (kv == rtl::varNull && kf != rtl::varNull) return -1;
        if (kv != kf) return kv > kf ? 1 : -1;
        const auto& bv = vv.bytes();
        const auto& bf = vf.bytes();
        // Sizes are compared before the contents, so the partial options only act on byte arrays
        // of equal size.
        if (bv.size() != bf.size()) return bv.size() > bf.size() ? 1 : -1;
        return CompareBinValues(bv.data(), static_cast<int>(bv.size()), bf.data(), static_cast<int>(bf.size()),
                                options);
    }
    const bool numeric = (IsNumericKind(kv) || IsIntegerKind(kv)) && (IsNumericKind(kf) || IsIntegerKind(kf));
    if (kv == kf || numeric) {
        const int r = VarCompareValues(vf, vv);
        // VarCompareValues runs with the field first and its result is negated, e.g. vv 5 and vf 3
        // give -1 there and 1 here.
        return r < 0 ? 1 : (r > 0 ? -1 : 0);
    }
    // Mixed kinds with a text side compare as ANSI texts, so partial and case options apply.
    if (vv.isString() || vf.isString()) return CompareStrValues(vv.toAnsiString(), vf.toAnsiString(), options);
    return kv > kf ? 1 : -1;
}

}  // namespace core

// ---------------------------------------------------------------------------------------------
// Values held in records


namespace core {

namespace {

// memcpy reads a value from a record slot of any alignment without breaking aliasing rules.
template <class T>
T Load(const void* p) noexcept {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
int Cmp(T a, T b) noexcept {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Frees a buffer that the record source handed out as not native.
class BufferHolder {
public:
    // A native buffer belongs to the record source and is kept as null here; a non-native one is
    // released with std::free when the holder leaves scope, after the comparison result has been
    // computed.
    BufferHolder(void* buf, bool native) noexcept : buf_(native ? nullptr : buf) {}
    ~BufferHolder() { std::free(buf_); }
    BufferHolder(const BufferHolder&) = delete;
    BufferHolder& operator=(const BufferHolder&) = delete;

private:
    void* buf_;
};

// Ext string slots hold a pointer into the string heap, which may be null.
const char* HeapText(const void* slot) noexcept { return Load<const char*>(slot); }
const char16_t* HeapWideText(const void* slot) noexcept { return Load<const char16_t*>(slot); }

// Fixed-length fields follow the source's TrimFixedChar setting, all others TrimVarChar.
bool TrimApplies(TData& data, bool isFixed) { return isFixed ? data.TrimFixedChar() : data.TrimVarChar(); }

// Whole content of a blob in ANSI or UTF-16 form.
std::string BlobAnsiText(TData& data, const void* slot) {
    auto* blob = dynamic_cast<TBlob*>(TData::InternalGetObject(slot));
    // An object that is not a blob reads as empty text.
    if (!blob) return {};
    const std::int32_t size = data.GetBlobSize(blob, false, false);
    std::string s(static_cast<std::size_t>(std::max(size, 0)), '\0');
    // The string is shrunk to the byte count ReadBlob reports.
    if (size > 0) s.resize(static_cast<std::size_t>(data.ReadBlob(blob, 0, size, s.data(), false, false)));
    return s;
}

std::u16string BlobWideText(TData& data, const void* slot) {
    auto* blob = dynamic_cast<TBlob*>(TData::InternalGetObject(slot));
    if (!blob) return {};
    const std::int32_t size = data.GetBlobSize(blob, false, true);
    // The blob size is in bytes; half of it in code units plus one keeps a NUL after the text,
    // e.g. 6 bytes give 4 units.
    std::u16string s(static_cast<std::size_t>(std::max(size, 0) / 2 + 1), u'\0');
    if (size > 0) data.ReadBlob(blob, 0, size, s.data(), false, true);
    // Up to the first NUL character.
    s.resize(rtl::StrLenW(s.c_str()));
    return s;
}

rtl::TDateTime FieldDateTime(TData& data, const void* fieldBuf, bool hasParent) {
    rtl::TDateTime dt = 0;
    // Date fields go through GetDateFromBuf, with hasParent selecting the buffer layout, instead
    // of a direct load.
    data.GetDateFromBuf(fieldBuf, &dt, hasParent, dfDateTime);
    return dt;
}

int CompareDateTimes(rtl::TDateTime a, rtl::TDateTime b) noexcept {
    // Values closer than kDateTimeTolerance count as equal.
    if (std::fabs(a - b) <= kDateTimeTolerance) return 0;
    return a < b ? -1 : 1;
}

const rtl::Variant& VariantOf(const void* slot) {
    auto* obj = dynamic_cast<TVariantObject*>(TData::InternalGetObject(slot));
    // The slot must hold a TVariantObject handle; anything else fails the assertion.
    MemDataAssert(obj != nullptr);
    return obj->Value;
}

// The text form of a field value, as UTF-16 (the ANSI form converts it to UTF-8).
std::u16string FieldText(TData& data, const void* fieldBuf, TDataType dataType, int dataLen, bool hasParent,
                         bool wide) {
    switch (dataType) {
        case dtString: return rtl::Utf8ToUtf16(static_cast<const char*>(fieldBuf));
        case dtExtString: return HeapText(fieldBuf) ? rtl::Utf8ToUtf16(HeapText(fieldBuf)) : std::u16string();
        case dtWideString: return std::u16string(static_cast<const char16_t*>(fieldBuf));
        case dtExtWideString: return HeapWideText(fieldBuf) ? std::u16string(HeapWideText(fieldBuf)) : std::u16string();
        case dtVariant: return VariantOf(fieldBuf).toString();
        // Int8 lives in the low byte of a 2-byte slot; the signed cast turns slot value 255 into
        // -1.
        case dtInt8: return rtl::IntToStr(static_cast<std::int8_t>(Load<std::int16_t>(fieldBuf)));
        case dtInt16: return rtl::IntToStr(Load<std::int16_t>(fieldBuf));
        case dtInt32: return rtl::IntToStr(Load<std::int32_t>(fieldBuf));
        case dtInt64: return rtl::IntToStr(Load<std::int64_t>(fieldBuf));
        case dtUInt8: return rtl::IntToStr(static_cast<std::uint8_t>(Load<std::uint16_t>(fieldBuf)));
        case dtUInt16: return rtl::IntToStr(Load<std::uint16_t>(fieldBuf));
        case dtUInt32: return rtl::IntToStr(Load<std::uint32_t>(fieldBuf));
        case dtUInt64: return rtl::UIntToStr(Load<std::uint64_t>(fieldBuf));
        case dtSingle: return rtl::FloatToStr(Load<float>(fieldBuf));
        case dtFloat:
        case dtMoney: return rtl::FloatToStr(Load<double>(fieldBuf));
        case dtDate: return rtl::FormatDate(FieldDateTime(data, fieldBuf, hasParent));
        case dtTime: return rtl::FormatTime(FieldDateTime(data, fieldBuf, hasParent));
        case dtDateTime: {
            const rtl::TDateTime dt = FieldDateTime(data, fieldBuf, hasParent);
            return rtl::FormatDate(dt) + u" " + rtl::FormatTime(dt);
        }
        case dtSQLTimeStamp: return rtl::SQLTimeStampToStr(Load<rtl::TSQLTimeStamp>(fieldBuf));
        // Currency is stored times 10,000, so the scale 4 turns 125000 into 12.5.
        case dtCurrency: return rtl::BcdToStr(rtl::ScaledInt64ToBcd(Load<std::int64_t>(fieldBuf), 4));
        case dtBCD: return rtl::BcdToStr(Load<rtl::TBcd>(fieldBuf));
        case dtGuid:
            // The GUID has no UTF-16 form here; it breaks out to the conversion error.
            if (wide) break;
            return rtl::Utf8ToUtf16(static_cast<const char*>(fieldBuf));
        case dtBlob:
        case dtMemo:
        case dtWideMemo:
            // The ANSI form reads the blob as UTF-8 bytes; the wide form reads UTF-16.
            return wide ? BlobWideText(data, fieldBuf) : rtl::Utf8ToUtf16(BlobAnsiText(data, fieldBuf));
        default: break;
    }
    (void)dataLen;
    // Types without a text form raise EConvertError.
    throw rtl::EConvertError(std::u16string(CoreMessageText(SCannotConvertType)));
}

bool IsTextCode(TDataType t) noexcept { return t >= dtString && t <= dtExtWideString; }

// vt is the value's UTF-8 text; the field becomes text as well: inline and heap strings directly,
// blobs read whole, other types formatted by FieldText and encoded as UTF-8.
int CompareStrFieldValues(TData& data, const std::string& vt, const void* fieldBuf, TDataType dataType, int dataLen,
                          bool hasParent, bool isFixed, TCompareOptions options) {
    std::string ft;
    if (dataType == dtString)
        ft = static_cast<const char*>(fieldBuf);
    else if (dataType == dtExtString)
        ft = HeapText(fieldBuf) ? HeapText(fieldBuf) : "";
    else if (dataType == dtBlob || dataType == dtMemo || dataType == dtWideMemo)
        ft = BlobAnsiText(data, fieldBuf);
    else
        ft = rtl::Utf16ToUtf8(FieldText(data, fieldBuf, dataType, dataLen, hasParent, false));
    // Currency, BCD and GUID texts compare case-insensitively, so a GUID in either letter case
    // matches.
    if (dataType == dtCurrency || dataType == dtBCD || dataType == dtGuid)
        return CompareStrValues(vt, ft, options + coCaseInsensitive);
    // Trailing spaces are dropped from both sides only for text field types and only when the trim
    // setting applies.
    if (IsTextCode(dataType) && TrimApplies(data, isFixed))
        return CompareStrValues(rtl::TrimRight(vt), rtl::TrimRight(ft), options);
    return CompareStrValues(vt, ft, options);
}

int CompareWideStrFieldValues(TData& data, const std::u16string& vt, const void* fieldBuf, TDataType dataType,
                              int dataLen, bool hasParent, bool isFixed, TCompareOptions options) {
    // A GUID field throws here, since FieldText has no wide form for it.
    const std::u16string ft = FieldText(data, fieldBuf, dataType, dataLen, hasParent, true);
    if (dataType == dtCurrency || dataType == dtBCD) return CompareWideStrValues(vt, ft, options + coCaseInsensitive);
    if (IsTextCode(dataType) && TrimApplies(data, isFixed))
        return CompareWideStrValues(rtl::TrimRight(vt), rtl::TrimRight(ft), options);
    return CompareWideStrValues(vt, ft, options);
}

int CompareHeapBytes(const void* v, const void* f, TCompareOptions options) noexcept {
    const auto* a = static_cast<const std::uint8_t*>(v);
    const auto* b = static_cast<const std::uint8_t*>(f);
    // A null heap pointer counts as an empty block; kNone gives CompareBinValues a valid address
    // for zero bytes.
    const int la = a ? Load<std::uint16_t>(a) : 0;
    const int lb = b ? Load<std::uint16_t>(b) : 0;
    static const std::uint8_t kNone = 0;
    return CompareBinValues(a ? a + 2 : &kNone, la, b ? b + 2 : &kNone, lb, options);
}

}  // namespace

// The value's type drives the switch; for numbers both buffers are read as that type, while the
// field's type only matters for text, date and byte conversions. The result is the value relative
// to the field.
int InternalCompareFieldValue(TData& data, const void* valuePtr, TDataType valueType, const void* fieldBuf,
                              TDataType dataType, int dataLen, bool hasParent, bool isFixed, TCompareOptions options) {
    switch (valueType) {
        case dtString:
        case dtExtString:
        case dtGuid: {
            const char* v = valueType == dtExtString ? HeapText(valuePtr) : static_cast<const char*>(valuePtr);
            if (!v) v = "";
            const bool partial = options.Has(coPartialKey) || options.Has(coPartialCompare);
            // Full comparison of an inline ANSI field without trimming reads the field buffer in
            // place; other cases go through CompareStrFieldValues.
            if (dataType == dtString && !partial && !TrimApplies(data, isFixed))
                return InternalAnsiStrComp(v, static_cast<const char*>(fieldBuf), options);
            if (dataType == dtExtString && !partial) return InternalAnsiStrComp(v, HeapText(fieldBuf), options);
            return CompareStrFieldValues(data, v, fieldBuf, dataType, dataLen, hasParent, isFixed, options);
        }
        case dtWideString:
        case dtExtWideString: {
            const char16_t* v =
                valueType == dtExtWideString ? HeapWideText(valuePtr) : static_cast<const char16_t*>(valuePtr);
            return CompareWideStrFieldValues(data, v ? std::u16string(v) : std::u16string(), fieldBuf, dataType,
                                             dataLen, hasParent, isFixed, options);
        }
        case dtInt8:
            return Cmp<int>(static_cast<std::int8_t>(Load<std::int16_t>(valuePtr)),
                            static_cast<std::int8_t>(Load<std::int16_t>(fieldBuf)));
        case dtInt16: return Cmp(Load<std::int16_t>(valuePtr), Load<std::int16_t>(fieldBuf));
        case dtInt32: return Cmp(Load<std::int32_t>(valuePtr), Load<std::int32_t>(fieldBuf));
        case dtInt64: return Cmp(Load<std::int64_t>(valuePtr), Load<std::int64_t>(fieldBuf));
        case dtUInt8:
            return Cmp<int>(static_cast<std::uint8_t>(Load<std::uint16_t>(valuePtr)),
                            static_cast<std::uint8_t>(Load<std::uint16_t>(fieldBuf)));
        case dtUInt16: return Cmp(Load<std::uint16_t>(valuePtr), Load<std::uint16_t>(fieldBuf));
        case dtUInt32: return Cmp(Load<std::uint32_t>(valuePtr), Load<std::uint32_t>(fieldBuf));
        case dtUInt64: return Cmp(Load<std::uint64_t>(valuePtr), Load<std::uint64_t>(fieldBuf));
        case dtBoolean:
            // Any non-zero word is true, and false sorts before true.
            return Cmp<int>(Load<std::uint16_t>(valuePtr) != 0 ? 1 : 0, Load<std::uint16_t>(fieldBuf) != 0 ? 1 : 0);
        case dtSingle: return Cmp(Load<float>(valuePtr), Load<float>(fieldBuf));
        case dtFloat:
        case dtMoney:
            // A double value against a date field is compared with tolerance against the field's
            // date-time.
            if (dataType == dtDate || dataType == dtTime || dataType == dtDateTime)
                return CompareDateTimes(Load<double>(valuePtr), FieldDateTime(data, fieldBuf, hasParent));
            return Cmp(Load<double>(valuePtr), Load<double>(fieldBuf));
        case dtDate:
        case dtTime:
        case dtDateTime:
            return CompareDateTimes(FieldDateTime(data, valuePtr, hasParent), FieldDateTime(data, fieldBuf, hasParent));
        case dtCurrency: return Cmp(Load<std::int64_t>(valuePtr), Load<std::int64_t>(fieldBuf));
        case dtBCD: return core::BcdCompare(Load<rtl::TBcd>(valuePtr), Load<rtl::TBcd>(fieldBuf));
        case dtSQLTimeStamp:
            return SQLTimeStampCompare(Load<rtl::TSQLTimeStamp>(valuePtr), Load<rtl::TSQLTimeStamp>(fieldBuf));
        case dtSQLTimeStampOffset:
            return SQLTimeStampOffsetCompare(Load<rtl::TSQLTimeStampOffset>(valuePtr),
                                             Load<rtl::TSQLTimeStampOffset>(fieldBuf));
        // Both sides use the field's declared length.
        case dtBytes: return CompareBinValues(valuePtr, dataLen, fieldBuf, dataLen, options);
        case dtVarBytes: {
            const auto* v = static_cast<const std::uint8_t*>(valuePtr);
            // A var-bytes buffer starts with a 16-bit length word, then the bytes.
            const int vl = Load<std::uint16_t>(v);
            switch (dataType) {
                case dtBytes: return CompareBinValues(v + 2, vl, fieldBuf, dataLen, options);
                case dtVarBytes: {
                    const auto* f = static_cast<const std::uint8_t*>(fieldBuf);
                    return CompareBinValues(v + 2, vl, f + 2, Load<std::uint16_t>(f), options);
                }
                case dtExtVarBytes: {
                    const auto* f = Load<const std::uint8_t*>(fieldBuf);
                    static const std::uint8_t kNone = 0;
                    return CompareBinValues(v + 2, vl, f ? f + 2 : &kNone, f ? Load<std::uint16_t>(f) : 0, options);
                }
                // Var bytes against any other field type compare as equal.
                default: return 0;
            }
        }
        case dtExtVarBytes:
            return CompareHeapBytes(Load<const void*>(valuePtr), Load<const void*>(fieldBuf), options);
        case dtVariant: return CompareVariantValues(VariantOf(valuePtr), VariantOf(fieldBuf), options);
        default: break;
    }
    // Blob-typed values are read as ANSI text and compared as strings against the field.
    if (data.IsBlobDataType(valueType)) {
        const std::string v = BlobAnsiText(data, valuePtr);
        return CompareStrFieldValues(data, v, fieldBuf, dataType, dataLen, hasParent, isFixed, options);
    }
    MemDataAssertionFailure();
}

// Record 2's field is reached in one of three ways: a child field through GetChildField, a mapped
// field through GetMappedFieldBuf (which also supplies the type, length and flags), or else the
// field's offset with its own descriptor settings. A parent field is tested first, so mapped does
// not apply to child fields.
int CompareFieldValue(TData& data, const void* valuePtr, TDataType valueType, TFieldDesc* field, void* recBuf2,
                      TCompareOptions options, bool mapped) {
    if (field->ParentField()) {
        void* buf = nullptr;
        bool isBlank = false, native = true;
        data.GetChildField(field, recBuf2, buf, isBlank, native);
        BufferHolder holder(buf, native);
        return InternalCompareFieldValue(data, valuePtr, valueType, buf, field->DataType(), field->Length(),
                                         field->HasParent(), field->Fixed(), options);
    }
    if (mapped) {
        TDataType dataType = 0;
        int dataLen = 0;
        bool hasParent = false, isFixed = false, isBlank = false, native = true;
        void* buf = data.GetMappedFieldBuf(recBuf2, field, dataType, dataLen, hasParent, isFixed, isBlank, native);
        BufferHolder holder(buf, native);
        return InternalCompareFieldValue(data, valuePtr, valueType, buf, dataType, dataLen, hasParent, isFixed, options);
    }
    return InternalCompareFieldValue(data, valuePtr, valueType, static_cast<std::uint8_t*>(recBuf2) + field->Offset(),
                                     field->DataType(), field->Length(), field->HasParent(), field->Fixed(), options);
}

int InternalCompareFields(TData& data, void* fieldBuf1, bool isNull1, TDataType dataType1, void* recBuf2,
                          TFieldDesc* field, TCompareOptions options, bool mapped) {
    const bool isNull2 = data.GetNull(field, recBuf2);
    const bool invert = options.Has(coInvertNullOrder);
    // Two nulls are equal. A single null sorts first, e.g. only isNull1 gives -1, or 1 with
    // coInvertNullOrder.
    if (isNull1 && isNull2) return 0;
    if (isNull1) return invert ? 1 : -1;
    if (isNull2) return invert ? -1 : 1;
    return CompareFieldValue(data, fieldBuf1, dataType1, field, recBuf2, options, mapped);
}

// Reads record 1's field buffer and its type, plainly or mapped; isBlank then serves as record 1's
// null flag.
int CompareFields(TData& data, void* recBuf1, void* recBuf2, TFieldDesc* field, TCompareOptions options, bool mapped) {
    TDataType dataType = 0;
    bool isBlank = false, native = true;
    void* buf = nullptr;
    if (mapped) {
        int dataLen = 0;
        bool hasParent = false, isFixed = false;
        buf = data.GetMappedFieldBuf(recBuf1, field, dataType, dataLen, hasParent, isFixed, isBlank, native);
    } else {
        buf = data.GetFieldBuf(recBuf1, field, dataType, isBlank, native);
    }
    // Keeps a non-native buffer alive until InternalCompareFields has returned.
    BufferHolder holder(buf, native);
    return InternalCompareFields(data, buf, isBlank, dataType, recBuf2, field, options, mapped);
}

}  // namespace core

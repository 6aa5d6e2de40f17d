/*
 * Converts field values between the typed layouts of a record buffer and variants, and parses
 * date-time text. DataToVariant reads the value at a buffer position by data-type code into a
 * variant; VariantToData coerces a variant to the code's layout and writes it there, with helpers
 * that turn numeric and string variant kinds into integers, floats and date-times. Heap slots
 * (dtExtString, dtExtWideString, dtExtVarBytes) are released and refilled through the record
 * source's string heap, while blob and variant slots hold object handles resolved through
 * TSharedObject::FromGCHandle. Unconvertible values raise EConvertError; malformed byte input goes
 * to the assertion-failure path.
 */
#include "core/mem_data_convert.h"

#include <cmath>
#include <cstring>
#include <limits>

#include <charconv>

#include "core/ax_consts.h"
#include "core/mem_utils.h"
#include "core/blob.h"
#include "core/data_types.h"
#include "core/shared_object.h"
#include "core/string_heap.h"
#include "rtl/exceptions.h"
#include "rtl/single_range.h"
#include "rtl/text.h"

namespace core {

// Accepts trimmed text of the form digits-digits-digits, optionally followed by a space or 'T' and
// a time, or a time alone as h:m[:s[.fraction]]. It returns false on any mismatch, and out is
// written only on success.
bool TryStrToDateTime(std::u16string_view text, rtl::TDateTime& out) noexcept {
    std::u16string s = rtl::Trim(text);
    std::size_t i = 0;
    // Reads at most maxDigits digits into v and reports whether there was at least one, so a
    // five-digit year fails at the following expect('-').
    auto number = [&](int maxDigits, int& v) {
        int n = 0;
        v = 0;
        while (i < s.size() && n < maxDigits && s[i] >= u'0' && s[i] <= u'9') {
            v = v * 10 + (s[i] - u'0');
            ++i;
            ++n;
        }
        return n > 0;
    };
    auto expect = [&](char16_t c) {
        if (i < s.size() && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    };
    rtl::TDateTime datePart = 0, timePart = 0;
    bool haveDate = false;
    // A date when the text starts with digits followed by "-".
    std::size_t dash = s.find(u'-');
    // The date branch runs only when a '-' appears after the first character and before any ':',
    // so a leading minus sign or a time text never takes it.
    if (dash != std::u16string::npos && dash > 0 && (s.find(u':') == std::u16string::npos || dash < s.find(u':'))) {
        int y = 0, m = 0, d = 0;
        if (!number(4, y) || !expect(u'-') || !number(2, m) || !expect(u'-') || !number(2, d)) return false;
        if (!rtl::TryEncodeDate(y, m, d, datePart)) return false;
        haveDate = true;
        // After the date, only a space or 'T' may follow, and extra spaces are skipped; a date
        // with nothing after it is a date-only value.
        if (i < s.size() && !expect(u' ') && !expect(u'T')) return false;
        while (i < s.size() && s[i] == u' ') ++i;
    }
    if (i < s.size()) {
        int h = 0, n = 0, sec = 0, ms = 0;
        if (!number(2, h) || !expect(u':') || !number(2, n)) return false;
        // Seconds are optional, but a second ':' must be followed by digits.
        if (expect(u':') && !number(2, sec)) return false;
        // Only the first three fraction digits count, and later ones are dropped, not rounded;
        // shorter fractions are padded, so ".5" gives 500 ms, ".05" gives 50 and ".1239" gives
        // 123.
        if (expect(u'.')) {
            int digits = 0;
            int v = 0;
            while (i < s.size() && s[i] >= u'0' && s[i] <= u'9') {
                if (digits < 3) v = v * 10 + (s[i] - u'0');
                ++digits;
                ++i;
            }
            if (digits == 0) return false;
            for (int k = digits; k < 3; ++k) v *= 10;
            ms = v;
        }
        // Any character left after the time makes the whole text invalid.
        if (i != s.size()) return false;
        if (!rtl::TryEncodeTime(h, n, sec, ms, timePart)) return false;
    } else if (!haveDate) {
        return false;
    }
    // For a negative date part the time is subtracted, so the fraction's magnitude is still the
    // time of day: date -1 with time 0.25 gives -1.25.
    out = datePart + (datePart < 0 ? -timePart : timePart);
    return true;
}

void RaiseCannotConvert() { throw rtl::EConvertError(std::u16string(CoreMessageText(SCannotConvertType))); }

// Same as the plain overload, with the offending data-type code appended after a space.
void RaiseCannotConvert(int dataType) {
    throw rtl::EConvertError(std::u16string(CoreMessageText(SCannotConvertType)) + u" " + rtl::IntToStr(dataType));
}

}  // namespace core

// ---------------------------------------------------------------------------------------------
// Variants

namespace core {

namespace {

// Load and Store go through memcpy, so they work at any offset of a record buffer whatever the
// alignment of T.
template <class T>
T Load(const void* p) noexcept {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class T>
void Store(void* p, T v) noexcept {
    std::memcpy(p, &v, sizeof v);
}

// The slot holds a handle value, which is turned into the object it stands for.
TSharedObject* ObjectAt(const void* slot) noexcept { return TSharedObject::FromGCHandle(Load<void*>(slot)); }

// An empty slot yields null, while a non-blob object in the slot fails the assertion.
TBlob* BlobAt(const void* slot) {
    auto* obj = ObjectAt(slot);
    auto* blob = dynamic_cast<TBlob*>(obj);
    MemDataAssert(blob != nullptr || obj == nullptr);
    return blob;
}

// Unlike BlobAt, an empty slot here also fails the assertion.
TVariantObject* VariantObjectAt(const void* slot) {
    auto* obj = dynamic_cast<TVariantObject*>(ObjectAt(slot));
    MemDataAssert(obj != nullptr);
    return obj;
}

// Shows a blob's rollback copy for the length of a read.
class RollbackView {
public:
    // Switches the blob to its rollback copy only when asked, when it is not already on, and when
    // the blob can roll back. The destructor undoes only a switch made here, so a blob already in
    // rollback mode stays that way.
    RollbackView(TBlob* blob, bool useRollback) {
        if (blob && useRollback && !blob->GetUseRollback() && blob->CanRollback()) {
            blob->SetUseRollback(true);
            blob_ = blob;
        }
    }
    ~RollbackView() {
        if (blob_) blob_->SetUseRollback(false);
    }
    RollbackView(const RollbackView&) = delete;
    RollbackView& operator=(const RollbackView&) = delete;

private:
    TBlob* blob_ = nullptr;
};

// A null text gives an empty string, and trimming is right-side only.
std::string AnsiText(const char* text, bool trim) {
    std::string s = text ? std::string(text) : std::string();
    if (trim) s = rtl::TrimRight(s);
    return s;
}

std::u16string WideText(const char16_t* text) { return text ? std::u16string(text) : std::u16string(); }

// Covers the variant kinds from varSmallint to varDouble and from varShortInt to varUInt64.
bool IsNumericKind(std::uint16_t k) noexcept {
    return (k >= rtl::varSmallint && k <= rtl::varDouble) || (k >= rtl::varShortInt && k <= rtl::varUInt64);
}

[[noreturn]] void MemDataFail(const char* text) { MemDataAssertionFailure(text); }

// The numeric value of a variant as a 64-bit integer, by the rules shared by the integer codes.
std::int64_t IntegerOf(const rtl::Variant& value) {
    // A varUInt64 is reinterpreted bit for bit, so 2^63 becomes INT64_MIN. Strings are trimmed and
    // parsed as 64-bit, and any other kind raises.
    if (IsNumericKind(value.kind())) {
        if (value.kind() == rtl::varUInt64) return static_cast<std::int64_t>(value.toUInt64());
        return value.toInt64();
    }
    if (value.isString()) return rtl::StrToInt64(rtl::Trim(value.toString()));
    RaiseCannotConvert();
}

std::int32_t Int32Of(const rtl::Variant& value) {
    if (IsNumericKind(value.kind())) return value.toInt32();
    if (value.isString()) return rtl::StrToInt(rtl::Trim(value.toString()));
    RaiseCannotConvert();
}

// Allows one leading '+', but rejects '-', empty text, trailing characters and values above the
// 64-bit range; " +42 " gives 42.
std::uint64_t ParseUInt64(const std::u16string& text) {
    const std::string s = rtl::Utf16ToUtf8(rtl::Trim(text));
    std::uint64_t v = 0;
    const char* b = s.data();
    const char* e = s.data() + s.size();
    if (b != e && *b == '+') ++b;
    auto [p, ec] = std::from_chars(b, e, v);
    if (b == e || ec != std::errc() || p != e)
        throw rtl::EConvertError(rtl::FormatS(u"'%s' is not a valid integer value", {text}));
    return v;
}

// Integer kinds return before SetScale, so only single, double and string values are rounded to
// scale, and then only when fromServer is false. Rounding is half away from zero, so -2.5 at scale
// 0 becomes -3.
double FloatOf(const rtl::Variant& value, int scale, bool fromServer) {
    const auto k = value.kind();
    if (k == rtl::varSmallint || k == rtl::varInteger || (k >= rtl::varShortInt && k <= rtl::varUInt64))
        return k == rtl::varUInt64 ? static_cast<double>(value.toUInt64()) : static_cast<double>(value.toInt64());
    double d = 0;
    if (k == rtl::varSingle || k == rtl::varDouble) {
        d = value.toDouble();
    } else if (value.isString()) {
        d = rtl::StrToFloat(rtl::Trim(value.toString()));
    } else {
        RaiseCannotConvert();
    }
    return fromServer ? d : SetScale(d, scale);
}

// Strings are parsed by TryStrToDateTime and its fixed format, not a locale format; other kinds go
// through toDateTime.
rtl::TDateTime DateTimeOf(const rtl::Variant& value) {
    if (value.isString()) {
        rtl::TDateTime dt = 0;
        if (TryStrToDateTime(value.toString(), dt)) return dt;
        throw rtl::EConvertError(
            rtl::FormatS(u"Could not convert variant of type (%s) into type (Date)", {rtl::IntToStr(value.kind())}));
    }
    return value.toDateTime();
}

// At most dataSize - 1 bytes of whole characters and a NUL.
void StoreAnsi(char* dest, const std::string& s, int dataSize) {
    const std::size_t n = rtl::CutUtf8(s.data(), s.size(), dataSize > 0 ? static_cast<std::size_t>(dataSize - 1) : 0);
    std::memcpy(dest, s.data(), n);
    dest[n] = 0;
}

}  // namespace

// The trim setting is chosen by isFixed and applies to dtString, dtExtString and the two wide
// string codes. Inline codes read from dataBuf itself, while dtExt codes read a pointer stored in
// the slot.
void DataToVariant(TData& data, const void* dataBuf, std::uint16_t dataType, int dataLen,
                   bool hasParent, bool isFixed, rtl::Variant& value, bool useRollback) {
    const bool trim = isFixed ? data.TrimFixedChar() : data.TrimVarChar();
    switch (dataType) {
        case dtString: value = rtl::Variant::FromAnsi(AnsiText(static_cast<const char*>(dataBuf), trim)); break;
        case dtExtString: value = rtl::Variant::FromAnsi(AnsiText(Load<const char*>(dataBuf), trim)); break;
        case dtWideString:
        case dtExtWideString: {
            std::u16string s = WideText(dataType == dtWideString ? static_cast<const char16_t*>(dataBuf)
                                                                 : Load<const char16_t*>(dataBuf));
            // A trimmed wide text becomes a UString variant and an untrimmed one an OleStr
            // variant, so the variant kind depends on the trim setting.
            value = trim ? rtl::Variant::FromUString(rtl::TrimRight(s)) : rtl::Variant::FromOleStr(std::move(s));
            break;
        }
        // 8-bit codes are read as 16 bits and narrowed to the low byte.
        case dtInt8: value = rtl::Variant(static_cast<std::int8_t>(Load<std::int16_t>(dataBuf))); break;
        case dtInt16: value = rtl::Variant(Load<std::int16_t>(dataBuf)); break;
        case dtInt32: value = rtl::Variant(Load<std::int32_t>(dataBuf)); break;
        case dtInt64: value = rtl::Variant(Load<std::int64_t>(dataBuf)); break;
        case dtUInt8: value = rtl::Variant(static_cast<std::uint8_t>(Load<std::uint16_t>(dataBuf))); break;
        case dtUInt16: value = rtl::Variant(Load<std::uint16_t>(dataBuf)); break;
        case dtUInt32: value = rtl::Variant(Load<std::uint32_t>(dataBuf)); break;
        case dtUInt64: value = rtl::Variant(Load<std::uint64_t>(dataBuf)); break;
        case dtSingle: value = rtl::Variant(static_cast<double>(Load<float>(dataBuf))); break;
        case dtFloat:
        case dtMoney: value = rtl::Variant(Load<double>(dataBuf)); break;
        case dtCurrency: value = rtl::Variant::FromCurrency(rtl::Currency{Load<std::int64_t>(dataBuf)}); break;
        case dtBCD: value = rtl::Variant::FromBcd(Load<rtl::TBcd>(dataBuf)); break;
        case dtDate: {
            std::int32_t day = 0;
            data.GetDateFromBuf(dataBuf, &day, hasParent, dfDate);
            // GetDateFromBuf yields a day number, which is shifted by kDateDelta to the variant's
            // date base.
            value = rtl::Variant::FromDate(static_cast<double>(day - rtl::kDateDelta));
            break;
        }
        case dtTime: {
            std::int32_t ms = 0;
            data.GetDateFromBuf(dataBuf, &ms, hasParent, dfTime);
            // Milliseconds of the day become a day fraction; 43200000 gives 0.5.
            value = rtl::Variant::FromDate(ms / static_cast<double>(rtl::kMSecsPerDay));
            break;
        }
        case dtDateTime: {
            double ms = 0;
            data.GetDateFromBuf(dataBuf, &ms, hasParent, dfMSecs);
            // The value is rounded to whole milliseconds and split with floor, so the time of day
            // stays in [0, one day); -1 ms gives Date -1 and Time 86399999.
            const double whole = std::round(ms);
            rtl::TTimeStamp ts;
            ts.Date = static_cast<std::int32_t>(std::floor(whole / rtl::kMSecsPerDay));
            ts.Time = static_cast<std::int32_t>(whole - static_cast<double>(ts.Date) * rtl::kMSecsPerDay);
            value = rtl::Variant::FromDate(TimeStampToDateTime(ts));
            break;
        }
        case dtSQLTimeStamp: value = rtl::Variant::FromSQLTimeStamp(Load<rtl::TSQLTimeStamp>(dataBuf)); break;
        case dtSQLTimeStampOffset:
            value = rtl::Variant::FromSQLTimeStampOffset(Load<rtl::TSQLTimeStampOffset>(dataBuf));
            break;
        // Booleans take 16 bits, and any nonzero value is true.
        case dtBoolean: value = rtl::Variant(Load<std::uint16_t>(dataBuf) != 0); break;
        case dtBytes: {
            const auto* b = static_cast<const std::uint8_t*>(dataBuf);
            // Fixed bytes take dataLen bytes, and a negative dataLen gives an empty array.
            value = rtl::Variant::FromBytes(rtl::Variant::Bytes(b, b + std::max(dataLen, 0)));
            break;
        }
        case dtVarBytes: {
            const auto* b = static_cast<const std::uint8_t*>(dataBuf);
            // Inline variable bytes are a 16-bit length followed by that many bytes.
            const std::uint16_t n = Load<std::uint16_t>(b);
            value = rtl::Variant::FromBytes(rtl::Variant::Bytes(b + 2, b + 2 + n));
            break;
        }
        case dtExtVarBytes: {
            const auto* b = Load<const std::uint8_t*>(dataBuf);
            // A null heap pointer gives an empty byte array, not a Null variant.
            if (!b) {
                value = rtl::Variant::FromBytes({});
                break;
            }
            const std::uint16_t n = Load<std::uint16_t>(b);
            value = rtl::Variant::FromBytes(rtl::Variant::Bytes(b + 2, b + 2 + n));
            break;
        }
        case dtBlob:
        case dtMemo:
        case dtWideMemo: {
            TBlob* blob = BlobAt(dataBuf);
            // A missing blob object reads as Null. For dtBlob a null blob does too, while memo
            // codes always read their text.
            if (!blob) {
                value = rtl::Variant::Null();
                break;
            }
            // The rollback copy is shown only until this case's break, when the view is destroyed.
            RollbackView view(blob, useRollback);
            if (dataType == dtBlob) {
                if (blob->IsNull()) {
                    value = rtl::Variant::Null();
                } else {
                    rtl::Variant::Bytes bytes(static_cast<std::size_t>(blob->GetSize()));
                    if (!bytes.empty()) blob->Read(0, static_cast<int>(bytes.size()), bytes.data());
                    value = rtl::Variant::FromBytes(std::move(bytes));
                }
            } else if (dataType == dtMemo) {
                value = rtl::Variant::FromAnsi(blob->GetAsAnsiString());
            } else {
                value = rtl::Variant::FromOleStr(blob->GetAsWideString());
            }
            break;
        }
        case dtVariant: value = VariantObjectAt(dataBuf)->Value; break;
        // GUIDs are inline text and are never trimmed.
        case dtGuid: value = rtl::Variant::FromAnsi(AnsiText(static_cast<const char*>(dataBuf), false)); break;
        default: RaiseCannotConvert(dataType);
    }
}

void VariantToData(TData& data, void* dataBuf, std::uint16_t dataType, int dataSize, int len,
                   int scale, bool hasParent, const rtl::Variant& value, bool fromServer) {
    switch (dataType) {
        case dtString:
        // dataSize is the slot size including the terminator; see StoreAnsi.
        case dtGuid: StoreAnsi(static_cast<char*>(dataBuf), value.toAnsiString(), dataSize); break;
        case dtExtString: {
                        // The value is converted before the old buffer is disposed, so a failed
                        // conversion leaves the old text in place. The slot is cleared before the
                        // new allocation so it never points at the freed buffer.
                        const std::string s = value.toAnsiString();
            data.StringHeap().DisposeBuf(Load<void*>(dataBuf));
            Store<void*>(dataBuf, nullptr);
            Store<void*>(dataBuf, data.StringHeap().AllocStr(s.c_str(), false, static_cast<int>(s.size())));
            break;
        }
        case dtWideString: {
            const std::u16string s = value.toString();
            // The capacity leaves room for the terminator: dataSize 10 holds 4 units and a NUL,
            // cut back to a whole UTF-16 character.
            const std::size_t cap = dataSize >= 2 ? static_cast<std::size_t>(dataSize / 2 - 1) : 0;
            const std::size_t n = rtl::CutUtf16(s.data(), s.size(), cap);
            auto* d = static_cast<char16_t*>(dataBuf);
            std::memcpy(d, s.data(), n * 2);
            d[n] = 0;
            break;
        }
        case dtExtWideString: {
                        const std::u16string s = value.toString();
            data.StringHeap().DisposeBuf(Load<void*>(dataBuf));
            Store<void*>(dataBuf, nullptr);
            Store<void*>(dataBuf, data.StringHeap().AllocWideStr(s.c_str(), false, static_cast<int>(s.size())));
            break;
        }
        case dtInt8:
        case dtUInt8: {
            // Strings are parsed as 32-bit integers. The value is then truncated to the 1- or
            // 2-byte slot, and any other size fails the assertion.
            const std::int64_t v = value.isString() ? rtl::StrToInt(rtl::Trim(value.toString())) : value.toInt64();
            if (dataSize == 1)
                Store<std::uint8_t>(dataBuf, static_cast<std::uint8_t>(v));
            else if (dataSize == 2)
                Store<std::uint16_t>(dataBuf, static_cast<std::uint16_t>(v));
            else
                MemDataAssertionFailure();
            break;
        }
        case dtInt16:
        // Truncated to 16 bits with no range check: 70000 stores 4464.
        case dtUInt16: Store<std::uint16_t>(dataBuf, static_cast<std::uint16_t>(IntegerOf(value))); break;
        case dtInt32: Store<std::int32_t>(dataBuf, Int32Of(value)); break;
        case dtUInt32: {
            const auto k = value.kind();
            std::uint32_t v = 0;
            // Small signed kinds go through toInt32, so -1 stores 4294967295; wider kinds are
            // truncated from 64 bits.
            if (k == rtl::varSmallint || k == rtl::varInteger || k == rtl::varShortInt || k == rtl::varByte ||
                k == rtl::varWord)
                v = static_cast<std::uint32_t>(value.toInt32());
            else if (IsNumericKind(k))
                v = static_cast<std::uint32_t>(k == rtl::varUInt64 ? value.toUInt64()
                                                                    : static_cast<std::uint64_t>(value.toInt64()));
            else if (value.isString())
                v = static_cast<std::uint32_t>(rtl::StrToInt(rtl::Trim(value.toString())));
            else
                RaiseCannotConvert();
            Store(dataBuf, v);
            break;
        }
        case dtInt64:
            // Texts are read as 64-bit numbers: a value beyond the range is an error, never narrowed.
            if (IsNumericKind(value.kind()))
                Store<std::int64_t>(dataBuf, value.toInt64());
            else if (value.isString())
                Store<std::int64_t>(dataBuf, rtl::StrToInt64(rtl::Trim(value.toString())));
            else
                RaiseCannotConvert();
            break;
        case dtUInt64:
            // Only varUInt64 and strings are accepted; every other numeric kind, varInt64
            // included, raises.
            if (value.kind() == rtl::varUInt64)
                Store<std::uint64_t>(dataBuf, value.toUInt64());
            else if (value.isString())
                Store<std::uint64_t>(dataBuf, ParseUInt64(value.toString()));
            else
                RaiseCannotConvert();
            break;
        case dtBoolean: {
            std::uint16_t v = 0;
            // Numeric kinds store their low 16 bits, and strings go through the variant's own
            // boolean conversion.
            if (value.kind() == rtl::varBoolean)
                v = value.toBool() ? 1 : 0;
            else if (IsNumericKind(value.kind()))
                v = static_cast<std::uint16_t>(value.toInt64());
            else if (value.isString())
                v = value.toBool() ? 1 : 0;
            else
                RaiseCannotConvert();
            Store(dataBuf, v);
            break;
        }
        case dtSingle: {
            const double v = FloatOf(value, scale, fromServer);
            float single = 0;
            // A value outside the single range raises instead of storing an infinity; scaling
            // happens before the narrowing.
            if (!rtl::DoubleToSingle(v, single))
                throw rtl::EOverflow(u"Value " + rtl::FloatToStr(v) + u" is out of the range of a single");
            Store<float>(dataBuf, single);
            break;
        }
        case dtFloat:
        case dtMoney: Store<double>(dataBuf, FloatOf(value, scale, fromServer)); break;
        case dtExtended: {
            // Only the first 10 bytes of the long double are copied into the slot.
            const long double v = FloatOf(value, scale, fromServer);
            std::memcpy(dataBuf, &v, 10);
            break;
        }
        // Currency is stored as its scaled 64-bit integer.
        case dtCurrency: Store<std::int64_t>(dataBuf, value.toCurrency().scaled); break;
        case dtBCD: Store<rtl::TBcd>(dataBuf, rtl::StrToBcd(value.toString())); break;
        case dtDate:
        case dtTime:
        case dtDateTime: {
            // All three date codes pass a TDateTime in dfDateTime form, and the record source's
            // PutDateToBuf picks the stored layout for the code and hasParent.
            const rtl::TDateTime dt = DateTimeOf(value);
            data.PutDateToBuf(dataBuf, &dt, hasParent, dfDateTime);
            break;
        }
        case dtSQLTimeStamp: Store(dataBuf, value.toSQLTimeStamp()); break;
        case dtSQLTimeStampOffset: Store(dataBuf, value.toSQLTimeStampOffset()); break;
        case dtBytes: {
            // Fixed bytes need a byte-array variant of exactly len bytes.
            if (value.kind() != rtl::varByteArray) MemDataFail("Invalid VType");
            const auto& b = value.bytes();
            if (static_cast<int>(b.size()) != len) MemDataFail("Invalid data size");
            if (len > 0) std::memcpy(dataBuf, b.data(), static_cast<std::size_t>(len));
            break;
        }
        case dtVarBytes: {
            if (value.kind() != rtl::varByteArray) MemDataFail("Invalid VType");
            const auto& b = value.bytes();
            // Variable bytes may be shorter than len; the 16-bit length prefix comes first.
            if (static_cast<int>(b.size()) > len) MemDataFail("Invalid data size");
            auto* d = static_cast<std::uint8_t*>(dataBuf);
            Store<std::uint16_t>(d, static_cast<std::uint16_t>(b.size()));
            if (!b.empty()) std::memcpy(d + 2, b.data(), b.size());
            break;
        }
        case dtExtVarBytes: {
            if (value.kind() != rtl::varByteArray) MemDataFail("Invalid VType");
                        const auto& b = value.bytes();
            // The length is capped at 0xFFFF, so bytes beyond that are dropped. The new buffer
            // holds the 2-byte prefix plus the data, and it is stored in the slot only once
            // filled.
            const std::uint16_t n = static_cast<std::uint16_t>(std::min<std::size_t>(b.size(), 0xFFFF));
            data.StringHeap().DisposeBuf(Load<void*>(dataBuf));
            Store<void*>(dataBuf, nullptr);
            auto* buf = static_cast<std::uint8_t*>(data.StringHeap().NewBuf(n + 2));
            Store<std::uint16_t>(buf, n);
            if (n) std::memcpy(buf + 2, b.data(), n);
            Store<void*>(dataBuf, buf);
            break;
        }
        case dtBlob:
        case dtMemo:
        case dtWideMemo: {
            TBlob* blob = BlobAt(dataBuf);
            // The blob object must already exist in the slot. Wide memos take the string form and
            // other blob codes the ANSI form.
            MemDataAssert(blob != nullptr);
            if (dataType == dtWideMemo)
                blob->SetAsWideString(value.toString());
            else
                blob->SetAsAnsiString(value.toAnsiString());
            break;
        }
        case dtVariant: VariantObjectAt(dataBuf)->Value = value; break;
        // Unlike DataToVariant, this raise carries no data-type code.
        default: RaiseCannotConvert();
    }
}

}  // namespace core

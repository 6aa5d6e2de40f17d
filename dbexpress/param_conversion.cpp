#include "dbexpress/param_conversion.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "core/blob.h"
#include "core/mem_data_convert.h"
#include "rtl/bcd.h"
#include "rtl/date_time.h"
#include "rtl/exceptions.h"
#include "rtl/single_range.h"
#include "rtl/text.h"
#include "rtl/variant.h"

namespace dbx {

using namespace core;

namespace {

template <class T>
T ReadValue(const void* buffer) {
    T v{};
    std::memcpy(&v, buffer, sizeof v);
    return v;
}

template <class T>
void WriteValue(void* dest, T v) {
    std::memcpy(dest, &v, sizeof v);
}

void SetNullValue(TParamDesc& p) {
    p.SetNull(true);
    p.SetValue(rtl::Variant::Null());
}

bool IsBlobType(TDataType dt) { return dt == dtBlob || dt == dtMemo || dt == dtWideMemo; }

struct TIntegerRange {
    std::int64_t Lowest, Highest;
    const char16_t* Name;
};

constexpr TIntegerRange kInt8Range{INT8_MIN, INT8_MAX, u"an 8-bit integer"};
constexpr TIntegerRange kUInt8Range{0, UINT8_MAX, u"an unsigned 8-bit integer"};
constexpr TIntegerRange kInt16Range{INT16_MIN, INT16_MAX, u"a 16-bit integer"};
constexpr TIntegerRange kUInt16Range{0, UINT16_MAX, u"an unsigned 16-bit integer"};
constexpr TIntegerRange kInt32Range{INT32_MIN, INT32_MAX, u"a 32-bit integer"};
constexpr TIntegerRange kInt64Range{INT64_MIN, INT64_MAX, u"a 64-bit integer"};
// A currency's 64-bit integer of ten-thousandths.
constexpr TIntegerRange kCurrencyRange{INT64_MIN, INT64_MAX, u"a currency"};

// The shortest text that reads back as the float ("nan", "inf", "9.223372036854776e+18").
std::u16string FloatText(double d) { return rtl::u16(rtl::ShortestText(d)); }

// A float of a setter as the whole number of Range that it is with Places places, rounded half away from zero; NaN,
// an infinity or a value beyond the range is refused, never wrapped or taken as the range's least value.
std::int64_t FloatWhole(double d, const TIntegerRange& range, int places = 0) {
    std::int64_t whole = 0;
    if (rtl::ScaledFloatToInt64(d, places, range.Lowest, range.Highest, whole)) return whole;
    throw rtl::EOverflow(u"numeric value " + FloatText(d) + u" is out of the range of " + range.Name + u": " +
                         rtl::BcdToStr(rtl::ScaledInt64ToBcd(range.Lowest, places)) + u" to " +
                         rtl::BcdToStr(rtl::ScaledInt64ToBcd(range.Highest, places)));
}

// The range of an integer declaration: the unsigned 8-bit type is held as a 16-bit integer.
const TIntegerRange& IntegerRange(TDataType dt, std::int32_t dbxType) {
    switch (dt) {
        case dtInt8: return kInt8Range;
        case dtInt16: return dbxType == kDbxUInt8 ? kUInt8Range : kInt16Range;
        case dtUInt16: return kUInt16Range;
        default: return kInt32Range;
    }
}

// The BCD record as the descriptor's value, with the type chosen by precision and scale.
void SetBcdValue(TParamDesc& p, const rtl::TBcd& bcd, std::int32_t precision, std::int32_t scale) {
    if (precision == 0 && scale == 0) {
        precision = bcd.Precision;
        scale = rtl::BcdScale(bcd);
    }
    if (bcd.Precision == 0) {
        SetNullValue(p);
        return;
    }
    // Only a whole number that 64 bits hold goes as an integer; any other value keeps its digits for the binding,
    // which rounds it once, to its column.
    std::int64_t whole = 0;
    if (precision <= 19 && scale == 0 && rtl::BcdToScaledInt64(bcd, 0, whole, false)) {
        p.SetDataType(dtInt64);
        p.SetValue(rtl::Variant(whole));
        return;
    }
    // A currency keeps its type where its four places hold the value.
    if (p.GetDataType() != dtCurrency || !(precision <= 14 && scale <= 4)) p.SetDataType(dtBCD);
    p.SetInputBcd(bcd);
}

// ---- the setter's value

bool IsInteger(TSetterType t) {
    switch (t) {
        case TSetterType::Boolean:
        case TSetterType::UInt8:
        case TSetterType::Int8:
        case TSetterType::Int16:
        case TSetterType::Int32:
        case TSetterType::Int64: return true;
        default: return false;
    }
}
bool IsText(TSetterType t) { return t == TSetterType::AnsiText || t == TSetterType::WideText; }
bool IsFloat(TSetterType t) { return t == TSetterType::Single || t == TSetterType::Double; }

// All Length units of a text or byte value, NULs included.
std::string_view BytesOf(const TSetterValue& v) {
    if (!v.Data || v.Length <= 0) return {};
    const std::size_t units = static_cast<std::size_t>(v.Length) * (v.Type == TSetterType::WideText ? 2 : 1);
    return {static_cast<const char*>(v.Data), units};
}

std::u16string_view WideOf(const TSetterValue& v) {
    if (!v.Data || v.Length <= 0) return {};
    return {static_cast<const char16_t*>(v.Data), static_cast<std::size_t>(v.Length)};
}

// The value as a variant of its own kind.
rtl::Variant VariantOf(const TSetterValue& v) {
    switch (v.Type) {
        case TSetterType::Null: return rtl::Variant::Null();
        case TSetterType::AnsiText: return rtl::Variant::FromAnsi(std::string(BytesOf(v)));
        case TSetterType::WideText: return rtl::Variant::FromUString(std::u16string(WideOf(v)));
        case TSetterType::Bytes: {
            const std::string_view b = BytesOf(v);
            return rtl::Variant::FromBytes(rtl::Variant::Bytes(b.begin(), b.end()));
        }
        case TSetterType::Boolean: return rtl::Variant(v.Integer != 0);
        case TSetterType::UInt8: return rtl::Variant(static_cast<std::uint8_t>(v.Integer));
        case TSetterType::Int8: return rtl::Variant(static_cast<std::int8_t>(v.Integer));
        case TSetterType::Int16: return rtl::Variant(static_cast<std::int16_t>(v.Integer));
        case TSetterType::Int32: return rtl::Variant(static_cast<std::int32_t>(v.Integer));
        case TSetterType::Int64: return rtl::Variant(v.Integer);
        case TSetterType::Single:
        case TSetterType::Double: return rtl::Variant(v.Float);
        case TSetterType::Bcd: return rtl::Variant::FromBcd(ReadValue<rtl::TBcd>(v.Data));
        case TSetterType::Time: return rtl::Variant::FromDate(static_cast<double>(v.Integer) / rtl::kMSecsPerDay);
        case TSetterType::Date: return rtl::Variant::FromDate(static_cast<double>(v.Integer - rtl::kDateDelta));
        case TSetterType::TimeStamp:
            return rtl::Variant::FromDate(rtl::SQLTimeStampToDateTime(ReadValue<rtl::TSQLTimeStamp>(v.Data)));
    }
    return {};
}

// 8-bit text: a text as given (a UTF-16 one in UTF-8), bytes as they are, any other value in its text form.
std::string AnsiTextOf(const TSetterValue& v) {
    switch (v.Type) {
        case TSetterType::AnsiText:
        case TSetterType::Bytes: return std::string(BytesOf(v));
        // A lone surrogate is refused by name, not sent on as U+FFFD.
        case TSetterType::WideText: return rtl::CharactersToUtf8(WideOf(v));
        default: return VariantOf(v).toAnsiString();
    }
}

// UTF-16 text: a text as given (an 8-bit one from UTF-8), bytes as UTF-16 units, any other value in its
// text form.
std::u16string WideTextOf(const TSetterValue& v) {
    switch (v.Type) {
        case TSetterType::WideText: return std::u16string(WideOf(v));
        case TSetterType::AnsiText:
            // A byte that starts no character is refused by name, not sent on as U+FFFD.
            rtl::CheckUtf8(BytesOf(v));
            return rtl::Utf8ToUtf16(BytesOf(v));
        case TSetterType::Bytes: {
            const std::string_view b = BytesOf(v);
            std::u16string text(b.size() / 2, u'\0');
            std::memcpy(text.data(), b.data(), text.size() * 2);
            return text;
        }
        default: return VariantOf(v).toString();
    }
}

// A number for the numeric types: integers, floats and BCD as they are, a boolean as 0 or 1, a text to be
// parsed; Empty for a value that is no number.
rtl::Variant NumberOf(const TSetterValue& v) {
    if (v.Type == TSetterType::Boolean) return rtl::Variant(static_cast<std::int32_t>(v.Integer != 0));
    if (IsInteger(v.Type) || IsText(v.Type) || v.Type == TSetterType::Single || v.Type == TSetterType::Double ||
        v.Type == TSetterType::Bcd)
        return VariantOf(v);
    return {};
}

template <class T>
T CheckedRange(std::int64_t value) {
    if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max())
        throw rtl::EConvertError(u"Value " + rtl::IntToStr(value) + u" out of range");
    return static_cast<T>(value);
}

template <class T>
rtl::Variant InRange(const rtl::Variant& number) {
    return rtl::Variant(CheckedRange<T>(number.toInt64()));
}

rtl::Variant IntegerValue(TDataType dt, std::int32_t dbxType, const rtl::Variant& number) {
    switch (dt) {
        case dtInt8: return InRange<std::int8_t>(number);
        case dtInt16: return dbxType == kDbxUInt8 ? InRange<std::uint8_t>(number) : InRange<std::int16_t>(number);
        case dtUInt16: return InRange<std::uint16_t>(number);
        default: return InRange<std::int32_t>(number);
    }
}

// The date-time value of a date, time or time stamp; of an integer or a float as the declared type gives
// them in the framework's form; of a text in the fixed date format. False for any other value.
bool DateTimeOf(const TSetterValue& v, std::int32_t dbxType, rtl::TDateTime& value) {
    switch (v.Type) {
        case TSetterType::Date:
        case TSetterType::Time:
        case TSetterType::TimeStamp: value = VariantOf(v).toDateTime(); return true;
        case TSetterType::AnsiText:
        case TSetterType::WideText: {
            const std::u16string text = WideTextOf(v);
            if (!TryStrToDateTime(text, value))
                throw rtl::EConvertError(u"'" + text + u"' is not a valid date and time");
            return true;
        }
        case TSetterType::Double: {
            if (dbxType != kDbxDateTime) return false;
            // The day number of the framework's time stamp is a 32-bit one.
            constexpr double kLimit = 2147483648.0 * rtl::kMSecsPerDay;
            if (!(std::fabs(v.Float) < kLimit))
                throw rtl::EConvertError(u"Value " + rtl::FloatToStr(v.Float) + u" out of range");
            const auto ms = static_cast<std::int64_t>(v.Float);
            rtl::TTimeStamp ts;
            ts.Date = static_cast<std::int32_t>(ms / rtl::kMSecsPerDay);
            ts.Time = static_cast<std::int32_t>(ms % rtl::kMSecsPerDay);
            value = rtl::TimeStampToDateTimeRaw(ts);
            return true;
        }
        default: {
            if (!IsInteger(v.Type) || (dbxType != kDbxDate && dbxType != kDbxTime)) return false;
            // A day number or a time of day in the framework's 32-bit form.
            const TSetterType asDate = dbxType == kDbxDate ? TSetterType::Date : TSetterType::Time;
            value = VariantOf(TSetterValue::Int(asDate, CheckedRange<std::int32_t>(v.Integer))).toDateTime();
            return true;
        }
    }
}

// The value into the descriptor's blob: binary as the setter's bytes, a memo as 8-bit text, a wide memo as
// UTF-16 text.
TDBXResult16 WriteBlob(TBlob& blob, TDataType dt, const TSetterValue& v) {
    const bool raw = v.Type == TSetterType::Bytes || (dt == dtBlob && IsText(v.Type)) ||
                     (dt == dtMemo && v.Type == TSetterType::AnsiText) ||
                     (dt == dtWideMemo && v.Type == TSetterType::WideText);
    if (dt == dtBlob && !raw) return static_cast<TDBXResult16>(DBXERR_NOTSUPPORTED);
    // A wide memo keeps the UTF-16 as it is: a lone surrogate in it is no character of any text.
    if (dt == dtWideMemo && v.Type == TSetterType::WideText) rtl::CheckNoLoneSurrogate(WideOf(v));
    blob.Truncate(0);
    // Also for no bytes at all: an empty value, not null.
    if (raw) {
        const std::string_view b = BytesOf(v);
        blob.Write(0, static_cast<std::int32_t>(b.size()), b.data());
    } else if (dt == dtMemo) {
        const std::string text = AnsiTextOf(v);
        blob.Write(0, static_cast<std::int32_t>(text.size()), text.data());
    } else {
        const std::u16string text = WideTextOf(v);
        blob.Write(0, static_cast<std::int32_t>(text.size() * 2), text.data());
    }
    return 0;
}

// The units of a text that a buffer of Length units and a terminator takes: all of them, or, as the engine stores
// a text in a column too short for it, all but trailing spaces beyond Length; npos where more than spaces lie
// beyond, a text that would be cut.
template <class Char>
std::size_t DeliveredUnits(std::basic_string_view<Char> text, std::int32_t length) {
    const auto room = static_cast<std::size_t>(std::max(length, 0));
    if (text.size() <= room) return text.size();
    return text.find_first_not_of(Char(' '), room) == text.npos ? room : text.npos;
}

std::int32_t TextSize(std::size_t units) {
    if (units > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() - 2))
        throw rtl::EConvertError(std::string_view("The text is too long for a parameter"));
    return static_cast<std::int32_t>(units);
}

}  // namespace

TDBXResult16 SetParamDescValue(TParamDesc& p, std::int32_t dbxType, std::int32_t dbxSubType, std::int32_t precision,
                               std::int32_t scale, const TSetterValue& v, const TParamConversionContext& context) {
    if (v.IsNull()) {
        SetNullValue(p);
        return 0;
    }
    const TDataType dt = p.GetDataType();
    const bool fixedInCall = dbxSubType == kDbxSubFixed && context.IsStoredProc;
    if (IsBlobType(dt)) {
        if (auto* blob = dynamic_cast<TBlob*>(p.GetObject())) {
            const TDBXResult16 rc = WriteBlob(*blob, dt, v);
            if (rc == 0) p.SetNull(false);
            return rc;
        }
    }
    constexpr auto kNotSupported = static_cast<TDBXResult16>(DBXERR_NOTSUPPORTED);
    switch (dt) {
        case dtString: {
            // An 8-bit text or bytes go in as given, without a copy.
            std::string converted;
            const std::string_view text = v.Type == TSetterType::AnsiText || v.Type == TSetterType::Bytes
                                              ? BytesOf(v)
                                              : std::string_view(converted = AnsiTextOf(v));
            if (p.GetParamType() == pdInput) p.SetSize(TextSize(text.size()));
            if (fixedInCall && text.empty()) SetNullValue(p);
            else p.SetInputText(text);
            return 0;
        }
        case dtWideString: {
            std::u16string text = WideTextOf(v);
            if (p.GetParamType() == pdInput) p.SetSize(TextSize(text.size()));
            if (fixedInCall && text.empty()) {
                SetNullValue(p);
                return 0;
            }
            if (dbxSubType != kDbxSubFixed) p.SetSize(TextSize(text.size()));
            p.SetValue(rtl::Variant::FromUString(std::move(text)));
            return 0;
        }
        case dtInt8:
        case dtInt16:
        case dtInt32:
        case dtUInt16: {
            if (dt == dtInt32 && v.Type == TSetterType::Int32) {
                p.SetInputInteger(static_cast<std::int32_t>(v.Integer));
                return 0;
            }
            // Not cut to the declared integer first: the column alone decides, as under a 64-bit declaration.
            if (v.Type == TSetterType::Bcd) {
                SetBcdValue(p, ReadValue<rtl::TBcd>(v.Data), precision, scale);
                return 0;
            }
            if (IsFloat(v.Type)) {
                p.SetValue(IntegerValue(dt, dbxType, rtl::Variant(FloatWhole(v.Float, IntegerRange(dt, dbxType)))));
                return 0;
            }
            const rtl::Variant number = NumberOf(v);
            if (number.isEmpty()) return kNotSupported;
            p.SetValue(IntegerValue(dt, dbxType, number));
            return 0;
        }
        case dtFloat: {
            if (v.Type == TSetterType::Single || v.Type == TSetterType::Double) {
                p.SetInputDouble(v.Float);
                return 0;
            }
            if (v.Type == TSetterType::Bcd && p.GetParamType() == pdInput) {
                // Kept exact: the binding rounds it once, to a float input's own precision where it goes into one.
                p.SetDataType(dtBCD);
                SetBcdValue(p, ReadValue<rtl::TBcd>(v.Data), precision, scale);
                return 0;
            }
            const rtl::Variant number = NumberOf(v);
            if (number.isEmpty()) return kNotSupported;
            p.SetInputDouble(number.toDouble());
            return 0;
        }
        case dtMoney: {
            rtl::Currency c;
            if (v.Type == TSetterType::Int64) {
                c.scaled = v.Integer;
            } else if (IsFloat(v.Type)) {
                c.scaled = FloatWhole(v.Float, kCurrencyRange, 4);
            } else {
                const rtl::Variant number = NumberOf(v);
                if (number.isEmpty()) return kNotSupported;
                c = number.toCurrency();
            }
            p.SetValue(rtl::Variant::FromCurrency(c));
            return 0;
        }
        case dtInt64:
        case dtCurrency:
        case dtBCD: {
            if (v.Type == TSetterType::Bcd) {
                SetBcdValue(p, ReadValue<rtl::TBcd>(v.Data), precision, scale);
                return 0;
            }
            if (IsInteger(v.Type)) {
                p.SetValue(rtl::Variant(v.Type == TSetterType::Boolean ? std::int64_t{v.Integer != 0} : v.Integer));
                return 0;
            }
            if (IsFloat(v.Type)) {
                if (dt == dtInt64) {
                    p.SetValue(rtl::Variant(FloatWhole(v.Float, kInt64Range)));
                    return 0;
                }
                if (dt == dtCurrency) {
                    p.SetValue(rtl::Variant::FromCurrency(rtl::Currency{FloatWhole(v.Float, kCurrencyRange, 4)}));
                    return 0;
                }
                // A BCD's range is its column's, which the binding knows; no float beyond every number reaches it.
                if (!std::isfinite(v.Float))
                    throw rtl::EOverflow(u"numeric value " + FloatText(v.Float) + u" is out of the range of a BCD");
            }
            const rtl::Variant number = NumberOf(v);
            if (number.isEmpty()) return kNotSupported;
            p.SetValue(number);
            return 0;
        }
        case dtDate:
        case dtTime:
        case dtDateTime: {
            rtl::TDateTime value = 0;
            if (!DateTimeOf(v, dbxType, value)) return kNotSupported;
            if (value == 0.0 && context.IsStoredProc && context.NullForZeroDelphiDate) SetNullValue(p);
            else p.SetInputDateTime(value);
            return 0;
        }
        case dtBoolean: {
            if (IsFloat(v.Type) && std::isnan(v.Float))
                throw rtl::EOverflow(std::u16string(u"numeric value nan is neither true nor false"));
            const rtl::Variant number = NumberOf(v);
            if (number.isEmpty()) return kNotSupported;
            p.SetValue(rtl::Variant(number.toBool()));
            return 0;
        }
        case dtBytes:
        case dtVarBytes:
        case dtBlob: {
            if (v.Type != TSetterType::Bytes && !IsText(v.Type)) return kNotSupported;
            const std::string_view b = BytesOf(v);
            p.SetValue(rtl::Variant::FromBytes(rtl::Variant::Bytes(b.begin(), b.end())));
            return 0;
        }
        case dtMemo: p.SetValue(rtl::Variant::FromAnsi(AnsiTextOf(v))); return 0;
        case dtWideMemo: p.SetValue(rtl::Variant::FromUString(WideTextOf(v))); return 0;
        default:
            return kNotSupported;
    }
}

// An input setter of the descriptor's own type marks the value not null itself; a BCD may turn out null.
bool SetInputOfItsOwnType(TParamDesc& p, TDataType declared, std::int32_t dbxSubType, std::int32_t precision,
                          std::int32_t scale, std::int32_t size, const TSetterValue& v, bool isStoredProc) {
    if (p.GetParamType() != pdInput || p.GetDataType() != declared) return false;
    switch (v.Type) {
        case TSetterType::Int32:
            if (declared != dtInt32) return false;
            p.SetSize(size);
            p.SetInputInteger(static_cast<std::int32_t>(v.Integer));
            return true;
        case TSetterType::AnsiText: {
            // An empty fixed text stands for null in a procedure call: the general path decides that.
            if (declared != dtString || (dbxSubType == kDbxSubFixed && isStoredProc)) return false;
            const std::string_view text = BytesOf(v);
            p.SetSize(TextSize(text.size()));
            p.SetInputText(text);
            return true;
        }
        case TSetterType::Bcd:
            if (declared != dtBCD) return false;
            p.SetSize(size);
            p.SetNull(false);
            SetBcdValue(p, ReadValue<rtl::TBcd>(v.Data), precision, scale);
            return true;
        case TSetterType::Double:
            // Size 34 makes a float a BCD on the general path.
            if (declared != dtFloat || size == 34) return false;
            p.SetSize(size);
            p.SetInputDouble(v.Float);
            return true;
        case TSetterType::TimeStamp: {
            if (declared != dtDateTime) return false;
            const rtl::TDateTime value = rtl::SQLTimeStampToDateTime(ReadValue<rtl::TSQLTimeStamp>(v.Data));
            // A zero date may stand for null in a procedure call.
            if (value == 0.0) return false;
            p.SetSize(size);
            p.SetInputDateTime(value);
            return true;
        }
        default: return false;
    }
}

namespace {

// The value as a whole number of the range, a fraction rounded half away from zero as the engine rounds one; a
// value beyond it is refused, never wrapped.
[[gnu::noinline]] std::int64_t WholeInRange(const rtl::Variant& v, const TIntegerRange& range) {
    std::int64_t whole = 0;
    bool held = true;
    if (v.kind() == rtl::varSingle || v.kind() == rtl::varDouble) {
        const double d = std::round(v.toDouble());
        // 2^63 exactly: the first double beyond the 64-bit integers.
        held = d >= -9223372036854775808.0 && d < 9223372036854775808.0;
        if (held) whole = static_cast<std::int64_t>(d);
    } else if (v.kind() == rtl::varFMTBcd) {
        held = rtl::BcdToScaledInt64(v.toBcd(), 0, whole);
    } else {
        whole = v.toInt64();
    }
    if (held && whole >= range.Lowest && whole <= range.Highest) return whole;
    throw rtl::EOverflow(u"numeric value " + v.toString() + u" is out of the range of " + range.Name + u": " +
                         rtl::IntToStr(range.Lowest) + u" to " + rtl::IntToStr(range.Highest));
}

bool IsTextValue(TDataType t) noexcept {
    return t == dtString || t == dtExtString || t == dtWideString || t == dtExtWideString || t == dtFixedString ||
           t == dtFixedWideString;
}

bool IsNumber(TDataType t) noexcept {
    switch (t) {
        case dtInt8: case dtInt16: case dtInt32: case dtInt64: case dtUInt8: case dtUInt16: case dtUInt32:
        case dtUInt64: case dtSingle: case dtFloat: case dtMoney: case dtCurrency: case dtBCD: return true;
        default: return false;
    }
}

// A float held in a single's form: declared as one, 4 bytes.
bool HeldAsSingle(const TParamDesc& p) noexcept {
    return p.GetDataType() == dtSingle || (p.GetDataType() == dtFloat && p.GetSize() == 4);
}

// The most characters the text of a number takes: a BCD's sign, digits and point.
constexpr std::size_t kNumberChars = rtl::kMaxBcdChars;

// The engine's text of a float of Digits significant digits, as it writes one into a text: printf's "%#.*g" in the C
// locale, its zeros and its point kept ("2.500000000000000", "1000000000000000.", "1.000000000000000e+20").
std::size_t EngineFloatChars(double d, int digits, char* out) noexcept {
    // The engine writes a negative zero without its sign.
    if (d == 0) d = 0;
    char* const end = out + kNumberChars;
    char* const scientific = std::to_chars(out, end, d, std::chars_format::scientific, digits - 1).ptr;
    const char* e = std::find(out, scientific, 'e');
    if (e == scientific) return static_cast<std::size_t>(scientific - out);  // not finite
    int exponent = 0;
    std::from_chars(e + (e[1] == '+' ? 2 : 1), scientific, exponent);
    if (exponent < -4 || exponent >= digits) return static_cast<std::size_t>(scientific - out);
    const int places = digits - 1 - exponent;
    char* fixed = std::to_chars(out, end, d, std::chars_format::fixed, places).ptr;
    if (places == 0) *fixed++ = '.';
    return static_cast<std::size_t>(fixed - out);
}

// The engine's text of an exact number: every place of its scale kept ("12.50", "-0.05", "5.0000").
std::size_t BcdCharsWithPlaces(const rtl::TBcd& b, char* out) noexcept {
    const int precision = b.Precision;
    const int scale = std::min(rtl::BcdScale(b), precision);
    const int whole = precision - scale;
    bool zero = true;
    for (int i = 0; i < precision && zero; ++i) zero = rtl::BcdDigit(b, i) == 0;
    std::size_t n = 0;
    if (rtl::BcdIsNegative(b) && !zero) out[n++] = '-';
    int first = 0;
    while (first < whole - 1 && rtl::BcdDigit(b, first) == 0) ++first;
    if (whole == 0) out[n++] = '0';
    for (int i = first; i < whole; ++i) out[n++] = static_cast<char>('0' + rtl::BcdDigit(b, i));
    if (scale > 0) out[n++] = '.';
    for (int i = whole; i < precision; ++i) out[n++] = static_cast<char>('0' + rtl::BcdDigit(b, i));
    return n;
}

// The engine's text of a number, as it writes one into a text: an exact number with all its places, a float with
// the digits of its type (8 of a single, 16 of a double), an integer as it is. Out holds kNumberChars.
std::size_t NumberChars(const TParamDesc& p, const rtl::Variant& v, char* out) {
    switch (v.kind()) {
        case rtl::varFMTBcd: return BcdCharsWithPlaces(v.toBcd(), out);
        case rtl::varCurrency: return BcdCharsWithPlaces(rtl::ScaledInt64ToBcd(v.toCurrency().scaled, 4), out);
        case rtl::varSingle:
        case rtl::varDouble: return EngineFloatChars(v.toDouble(), HeldAsSingle(p) ? 8 : 16, out);
        case rtl::varUInt64:
            return static_cast<std::size_t>(std::to_chars(out, out + kNumberChars, v.toUInt64()).ptr - out);
        default: return static_cast<std::size_t>(std::to_chars(out, out + kNumberChars, v.toInt64()).ptr - out);
    }
}

// The number a text holds, as the engine reads one (" -12.5 ", "2.5E1"): its decimal digits, or its double where a BCD
// cannot hold them; a text that holds none is refused as the engine refuses it.
rtl::Variant NumberOfText(const rtl::Variant& v) {
    const std::string text = v.toAnsiString();
    rtl::TBcd bcd{};
    switch (rtl::DecimalTextToBcd(text, -1, bcd)) {
        case rtl::TDecimalText::Read: return rtl::Variant::FromBcd(bcd);
        case rtl::TDecimalText::BeyondRecord: {
            std::string_view digits(text);
            digits.remove_prefix(digits.find_first_not_of(' '));
            digits.remove_suffix(digits.size() - digits.find_last_not_of(' ') - 1);
            const bool negative = digits.front() == '-';
            if (negative || digits.front() == '+') digits.remove_prefix(1);
            double d = 0;
            if (std::from_chars(digits.data(), digits.data() + digits.size(), d).ec != std::errc())
                throw rtl::EOverflow(u"numeric value " + rtl::Utf8ToUtf16(text) + u" is out of the range of a double");
            return rtl::Variant(negative ? -d : d);
        }
        case rtl::TDecimalText::NoNumber: break;
    }
    throw rtl::EConvertError(u"conversion error from string \"" + rtl::Utf8ToUtf16(text) + u"\"");
}

// The BCD of a float: the digits of its shortest text (a single's, for a single), as a BCD output of a float holds it.
rtl::TBcd BcdOfFloat(double d, bool single) {
    const std::string digits = single ? rtl::ShortestText(static_cast<float>(d)) : rtl::ShortestText(d);
    rtl::TBcd bcd{};
    if (rtl::DecimalTextToBcd(digits, -1, bcd) != rtl::TDecimalText::Read)
        throw rtl::EOverflow(u"numeric value " + rtl::Utf8ToUtf16(digits) + u" is out of the range of a BCD");
    return bcd;
}

}  // namespace

bool GetterReads(TDataType dataType, TDataType held) noexcept {
    switch (dataType) {
        case dtString:
        case dtWideString:
        case dtInt8: case dtUInt8: case dtInt16: case dtInt32: case dtInt64: case dtSingle: case dtFloat:
        case dtBCD: return IsTextValue(held) || IsNumber(held);
        case dtBoolean: return held == dtBoolean;
        case dtDate: return held == dtDate || held == dtDateTime || held == dtSQLTimeStamp;
        case dtTime: return held == dtTime || held == dtDateTime || held == dtSQLTimeStamp;
        case dtSQLTimeStamp: return held == dtDate || held == dtTime || held == dtDateTime || held == dtSQLTimeStamp;
        default: return false;
    }
}

std::u16string_view HeldKind(TDataType held) noexcept {
    if (IsTextValue(held)) return u"a text";
    if (IsNumber(held)) return u"a number";
    switch (held) {
        case dtBoolean: return u"a boolean";
        case dtDate: return u"a date";
        case dtTime: return u"a time";
        case dtDateTime:
        case dtSQLTimeStamp: return u"a time stamp";
        case dtBytes:
        case dtVarBytes: return u"a byte value";
        case dtBlob: return u"a blob";
        case dtMemo:
        case dtWideMemo: return u"a text blob";
        case dtArray: return u"an array";
        case dtUnknown: return u"a value of no known type";
        default: return u"an object";
    }
}

std::u16string_view GetterName(TDataType dataType) noexcept {
    switch (dataType) {
        case dtString: return u"DBXRow_GetString";
        case dtWideString: return u"DBXRow_GetWideString";
        case dtBoolean: return u"DBXRow_GetBoolean";
        case dtUInt8: return u"DBXRow_GetUInt8";
        case dtInt8: return u"DBXRow_GetInt8";
        case dtInt16: return u"DBXRow_GetInt16";
        case dtInt32: return u"DBXRow_GetInt32";
        case dtInt64: return u"DBXRow_GetInt64";
        case dtSingle: return u"DBXRow_GetSingle";
        case dtFloat: return u"DBXRow_GetDouble";
        case dtBCD: return u"DBXRow_GetBcd";
        case dtSQLTimeStamp: return u"DBXRow_GetTimeStamp";
        case dtTime: return u"DBXRow_GetTime";
        case dtDate: return u"DBXRow_GetDate";
        default: return u"DBXRow_GetFixedBytes";
    }
}

TDBXResult16 GetParamDescValue(TParamDesc& p, std::int32_t length, TDataType dataType, void* value,
                               TOutputTooLong* tooLong, std::int64_t room) {
    const bool ownForm = dataType == dtUnknown;
    if (ownForm) dataType = p.GetDataType();
    constexpr auto kTooLong = static_cast<TDBXResult16>(DBXERR_INVALIDLEN);
    // A form of Bytes bytes that the caller's buffer cannot take: nothing is written.
    auto beyondRoom = [&](std::size_t bytes) {
        if (room < 0 || bytes <= static_cast<std::uint64_t>(room)) return false;
        if (tooLong) *tooLong = {static_cast<std::int64_t>(bytes), false, true};
        return true;
    };
    auto put = [&](auto v) -> TDBXResult16 {
        if (beyondRoom(sizeof v)) return kTooLong;
        WriteValue(value, v);
        return 0;
    };
    if (IsBlobType(dataType)) {
        if (auto* blob = dynamic_cast<TBlob*>(p.GetObject())) {
            // Whole, as a text: one longer than the declared length is refused, never cut.
            const std::int32_t n = blob->GetSize();
            if (length > 0 && n > length) {
                if (tooLong) *tooLong = {n, false};
                return kTooLong;
            }
            if (beyondRoom(static_cast<std::size_t>(n))) return kTooLong;
            if (n > 0) blob->Read(0, n, value);
            return 0;
        }
    }
    // A number read from a text, or a text of a number: no buffer of the value's own type is involved.
    const bool fromText = IsTextValue(p.GetDataType()) && IsNumber(dataType);
    const bool ofNumber = IsNumber(p.GetDataType()) && (dataType == dtString || dataType == dtWideString);
    if (length > 0 && p.GetSize() > length && dataType != dtString && dataType != dtWideString && !fromText) {
        if (tooLong) *tooLong = {p.GetSize(), false};
        return kTooLong;
    }
    const rtl::Variant held = p.GetValue();
    rtl::Variant number;
    if (fromText && !held.isEmptyOrNull()) number = NumberOfText(held);
    const rtl::Variant& v = fromText && !held.isEmptyOrNull() ? number : held;
    if (ofNumber && !v.isEmptyOrNull()) {
        // Whole, whatever length the number was declared with: that is no length of its text.
        char text[kNumberChars];
        const std::size_t n = NumberChars(p, v, text);
        if (dataType == dtString) {
            if (beyondRoom(n + 1)) return kTooLong;
            std::memcpy(value, text, n);
            static_cast<char*>(value)[n] = '\0';
        } else {
            if (beyondRoom(2 * (n + 1))) return kTooLong;
            auto* wide = static_cast<char16_t*>(value);
            for (std::size_t i = 0; i < n; ++i) wide[i] = static_cast<unsigned char>(text[i]);
            wide[n] = u'\0';
        }
        return 0;
    }
    switch (dataType) {
        case dtString: {
            const std::string text = v.isEmptyOrNull() ? std::string() : v.toAnsiString();
            const std::size_t n = DeliveredUnits(std::string_view(text), length);
            if (n == std::string_view::npos) {
                if (tooLong) *tooLong = {static_cast<std::int64_t>(text.size()), true};
                return kTooLong;
            }
            if (beyondRoom(n + 1)) return kTooLong;
            std::memcpy(value, text.data(), n);
            static_cast<char*>(value)[n] = '\0';
            return 0;
        }
        case dtWideString: {
            const std::u16string text = v.isEmptyOrNull() ? std::u16string() : v.toString();
            const std::size_t n = DeliveredUnits(std::u16string_view(text), length);
            if (n == std::u16string_view::npos) {
                if (tooLong) *tooLong = {static_cast<std::int64_t>(text.size()), true};
                return kTooLong;
            }
            if (beyondRoom(2 * (n + 1))) return kTooLong;
            std::memcpy(value, text.data(), n * 2);
            static_cast<char16_t*>(value)[n] = u'\0';
            return 0;
        }
        case dtInt8: return put(static_cast<std::int8_t>(WholeInRange(v, kInt8Range)));
        case dtUInt8: return put(static_cast<std::uint8_t>(WholeInRange(v, kUInt8Range)));
        case dtInt16: return put(static_cast<std::int16_t>(WholeInRange(v, kInt16Range)));
        case dtUInt16: return put(static_cast<std::uint16_t>(WholeInRange(v, kUInt16Range)));
        case dtInt32: return put(static_cast<std::int32_t>(WholeInRange(v, kInt32Range)));
        case dtInt64: return put(WholeInRange(v, kInt64Range));
        case dtSingle:
        case dtFloat:
            // The single getter's buffer holds 4 bytes whatever size the parameter was declared with, the double
            // getter's 8; the form it is held in, those of its size.
            if (dataType == dtSingle || (ownForm && p.GetSize() == 4)) {
                const double d = v.toDouble();
                float single = 0;
                if (!rtl::DoubleToSingle(d, single))
                    throw rtl::EOverflow(u"numeric value " + rtl::FloatToStr(d) + u" is out of the range of a single");
                return put(single);
            }
            return put(v.toDouble());
        case dtMoney: return put(v.toCurrency().scaled);
        case dtCurrency:
        case dtBCD: {
            // A BCD as it is held, with its places.
            if (v.kind() == rtl::varFMTBcd) return put(v.toBcd());
            // A text read as a double holds more digits than a BCD: those of the double are none of them.
            if (fromText && v.kind() == rtl::varDouble)
                throw rtl::EOverflow(u"numeric value " + rtl::Trim(held.toString()) + u" is out of the range of a BCD");
            if (v.kind() == rtl::varSingle || v.kind() == rtl::varDouble)
                return put(BcdOfFloat(v.toDouble(), HeldAsSingle(p) && !fromText));
            std::u16string text = v.toString();
            for (char16_t& c : text)
                if (c == u',') c = u'.';
            return put(rtl::StrToBcd(text));
        }
        case dtDate: return put(static_cast<std::int32_t>(rtl::DateTimeToTimeStamp(v.toDateTime()).Date));
        case dtTime: return put(static_cast<std::int32_t>(rtl::DateTimeToTimeStamp(v.toDateTime()).Time));
        case dtDateTime:
        case dtSQLTimeStamp:
            // A time has no date, as a time column read as a time stamp.
            if (p.GetDataType() == dtTime) {
                const auto ms = static_cast<std::int32_t>(rtl::DateTimeToTimeStamp(v.toDateTime()).Time);
                return put(rtl::SQLTimeStampOf(0, ms));
            }
            return put(rtl::DateTimeToSQLTimeStamp(v.toDateTime()));
        case dtBoolean: {
            const bool b = v.toBool();
            switch (length) {
                case 1: return put(static_cast<std::uint8_t>(b));
                case 0:  // its own size, as a record holds it
                case 2: return put(static_cast<std::uint16_t>(b));
                case 4: return put(static_cast<std::uint32_t>(b));
                default: throw rtl::Exception(u"Length = " + rtl::IntToStr(length));
            }
        }
        case dtBytes:
        case dtVarBytes:
        case dtBlob:
        case dtMemo: {
            if (v.kind() == 8209) {
                const auto& bytes = v.bytes();
                const std::size_t n = std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(std::max(length, 0)));
                if (beyondRoom(n)) return kTooLong;
                std::memcpy(value, bytes.data(), n);
            } else if (!v.isEmptyOrNull()) {
                const std::string text = v.toAnsiString();
                if (!text.empty() && length != 0) {
                    if (beyondRoom(1)) return kTooLong;
                    *static_cast<char*>(value) = text[0];
                }
            }
            return 0;
        }
        default:
            return static_cast<TDBXResult16>(DBXERR_NOTSUPPORTED);
    }
}

bool IsByteValueType(TDataType type) noexcept {
    return type == dtBytes || type == dtVarBytes || IsBlobType(type);
}

std::int64_t ParamDescByteSize(TParamDesc& p) {
    if (auto* blob = IsBlobType(p.GetDataType()) ? dynamic_cast<TBlob*>(p.GetObject()) : nullptr)
        return blob->GetSize();
    const rtl::Variant v = p.GetValue();
    if (v.kind() == 8209) return static_cast<std::int64_t>(v.bytes().size());
    return v.isEmptyOrNull() ? 0 : static_cast<std::int64_t>(v.toAnsiString().size());
}

void ReadParamDescBytes(TParamDesc& p, std::int64_t offset, std::int64_t count, void* value) {
    if (count <= 0) return;
    if (auto* blob = IsBlobType(p.GetDataType()) ? dynamic_cast<TBlob*>(p.GetObject()) : nullptr) {
        blob->Read(static_cast<std::int32_t>(offset), static_cast<std::int32_t>(count), value);
        return;
    }
    const rtl::Variant v = p.GetValue();
    const auto at = static_cast<std::size_t>(offset);
    const auto n = static_cast<std::size_t>(count);
    if (v.kind() == 8209) std::memcpy(value, v.bytes().data() + at, n);
    else std::memcpy(value, v.toAnsiString().data() + at, n);
}

}  // namespace dbx

#include "rtl/variant.h"

#include <cmath>
#include <cstring>

#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace rtl {

Currency Currency::FromDouble(double v) {
    Currency c;
    // The value is rounded half away from zero to four decimal places: 1.23456 gives 12345.6,
    // which is stored as 12346.
    c.scaled = static_cast<std::int64_t>(std::llround(v * 10000.0));
    return c;
}

Variant Variant::Null() { return Variant(varNull, std::monostate{}); }
Variant Variant::FromAnsi(std::string s) { return Variant(varString, std::move(s)); }
Variant Variant::FromOleStr(std::u16string s) { return Variant(varOleStr, std::move(s)); }
Variant Variant::FromUString(std::u16string s) { return Variant(varUString, std::move(s)); }
Variant Variant::FromDate(TDateTime d) { return Variant(varDate, d); }
Variant Variant::FromCurrency(Currency c) { return Variant(varCurrency, c.scaled); }
Variant Variant::FromBcd(const TBcd& b) { return Variant(varFMTBcd, b); }
Variant Variant::FromSQLTimeStamp(const TSQLTimeStamp& ts) { return Variant(varSQLTimeStamp, ts); }
Variant Variant::FromSQLTimeStampOffset(const TSQLTimeStampOffset& ts) { return Variant(varSQLTimeStampOffset, ts); }
Variant Variant::FromBytes(Bytes b) { return Variant(varByteArray, std::move(b)); }
Variant Variant::FromPointer(void* p) { return Variant(varByRef, p); }
Variant Variant::FromUnknown(void* obj) { return Variant(varUnknown, obj); }

Variant::Variant(bool v) : kind_(varBoolean), value_(v) {}
// The narrow types widen into the int64 alternative while kind_ keeps the original width, which
// the integer case lists of the conversions depend on.
Variant::Variant(std::int8_t v) : kind_(varShortInt), value_(std::int64_t{v}) {}
Variant::Variant(std::uint8_t v) : kind_(varByte), value_(std::int64_t{v}) {}
Variant::Variant(std::int16_t v) : kind_(varSmallint), value_(std::int64_t{v}) {}
Variant::Variant(std::uint16_t v) : kind_(varWord), value_(std::int64_t{v}) {}
Variant::Variant(std::int32_t v) : kind_(varInteger), value_(std::int64_t{v}) {}
Variant::Variant(std::uint32_t v) : kind_(varLongWord), value_(std::int64_t{v}) {}
Variant::Variant(std::int64_t v) : kind_(varInt64), value_(v) {}
Variant::Variant(std::uint64_t v) : kind_(varUInt64), value_(v) {}
Variant::Variant(float v) : kind_(varSingle), value_(double{v}) {}
Variant::Variant(double v) : kind_(varDouble), value_(v) {}

bool Variant::isNumeric() const noexcept {
    // This covers kinds 2 to 5 and 16 to 21, so currency (6) and date (7), which lie between them,
    // are not counted as numeric.
    return (kind_ >= varSmallint && kind_ <= varDouble) || (kind_ >= varShortInt && kind_ <= varUInt64);
}

void Variant::conversionError(const char* target) const {
    // The source kind appears as its number, for example 258 for a Unicode string.
    throw EVariantError(FormatS(u"Could not convert variant of type (%s) into type (%s)",
                                {IntToStr(kind_), Utf8ToUtf16(target)}));
}

std::int64_t Variant::toInt64() const {
    switch (kind_) {
        case varBoolean: return std::get<bool>(value_) ? -1 : 0;
        case varSmallint: case varInteger: case varShortInt: case varByte: case varWord: case varLongWord:
        case varInt64:
            return std::get<std::int64_t>(value_);
        case varUInt64: {
            const auto u = std::get<std::uint64_t>(value_);
            if (u > static_cast<std::uint64_t>(INT64_MAX)) throw EOverflow(std::string_view("Arithmetic overflow"));
            return static_cast<std::int64_t>(u);
        }
        // The quotient is rounded half away from zero: scaled 25000 (2.5) gives 3.
        case varCurrency: return std::llround(static_cast<double>(std::get<std::int64_t>(value_)) / 10000.0);
        case varSingle: case varDouble: case varDate: {
            const double d = std::get<double>(value_);
            // 2^63 and beyond (or below -2^63) has no 64-bit integer: refused, never wrapped.
            if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
                throw EOverflow(std::string_view("Arithmetic overflow"));
            return std::llround(d);
        }
        case varOleStr: case varUString: case varString: {
            const std::u16string s = toString();
            std::int64_t v = 0;
            if (TryStrToInt64(s, v)) return v;
            double d = 0;
            // Text that is not an integer may still be a float such as "1e3", which gives 1000.
            // The 9.2e18 limit keeps the value inside the int64 range before llround.
            if (TryStrToFloat(s, d) && std::fabs(d) < 9.2e18) return std::llround(d);
            conversionError("Int64");
        }
        case varFMTBcd: {
            std::int64_t v = 0;
            // Scale 0 asks for the whole-number value, and a failure is reported as overflow.
            if (!BcdToScaledInt64(std::get<TBcd>(value_), 0, v)) throw EOverflow(std::string_view("Arithmetic overflow"));
            return v;
        }
        default: conversionError("Int64");
    }
}

std::int32_t Variant::toInt32() const {
    const std::int64_t v = toInt64();
    if (v < INT32_MIN || v > INT32_MAX) throw EOverflow(std::string_view("Arithmetic overflow"));
    return static_cast<std::int32_t>(v);
}

std::uint64_t Variant::toUInt64() const {
    if (kind_ == varUInt64) return std::get<std::uint64_t>(value_);
    if (isString()) {
        // Trimmed text goes through strtoull first, so values above INT64_MAX, which toInt64
        // refuses, are accepted. A leading minus is excluded because strtoull would accept and
        // negate it. Text that strtoull does not take whole falls back to toInt64, so "12.7" gives
        // 13.
        const std::string s = Utf16ToUtf8(Trim(toString()));
        char* end = nullptr;
        if (!s.empty() && s[0] != '-') {
            errno = 0;
            const unsigned long long v = std::strtoull(s.c_str(), &end, 10);
            if (errno == 0 && end && *end == 0) return v;
        }
    }
    const std::int64_t v = toInt64();
    // Negative results, including true (-1), raise overflow rather than wrapping.
    if (v < 0) throw EOverflow(std::string_view("Arithmetic overflow"));
    return static_cast<std::uint64_t>(v);
}

double Variant::toDouble() const {
    switch (kind_) {
        case varSingle: case varDouble: case varDate: return std::get<double>(value_);
        case varCurrency: return static_cast<double>(std::get<std::int64_t>(value_)) / 10000.0;
        case varUInt64: return static_cast<double>(std::get<std::uint64_t>(value_));
        case varOleStr: case varUString: case varString: {
            double d = 0;
            if (!TryStrToFloat(toString(), d)) conversionError("Double");
            return d;
        }
        case varFMTBcd: return BcdToDouble(std::get<TBcd>(value_));
        case varSQLTimeStamp: return SQLTimeStampToDateTime(std::get<TSQLTimeStamp>(value_));
        // Integer kinds and boolean go through toInt64, and empty, null and the remaining kinds
        // raise there.
        default: return static_cast<double>(toInt64());
    }
}

bool Variant::toBool() const {
    switch (kind_) {
        case varBoolean: return std::get<bool>(value_);
        case varOleStr: case varUString: case varString: {
            // The text "true" or "false" is accepted in any ASCII case after trimming, then
            // integer text, where nonzero is true; text such as "1.5" raises.
            const std::u16string s = Trim(toString());
            if (SameTextAscii(s, u"true")) return true;
            if (SameTextAscii(s, u"false")) return false;
            std::int64_t v = 0;
            if (TryStrToInt64(s, v)) return v != 0;
            conversionError("Boolean");
        }
        default: return toDouble() != 0;
    }
}

Currency Variant::toCurrency() const {
    if (kind_ == varCurrency) return Currency{std::get<std::int64_t>(value_)};
    if (kind_ == varFMTBcd) {
        std::int64_t v = 0;
        // Scale 4 reads the BCD straight into currency units without rounding through a double.
        if (!BcdToScaledInt64(std::get<TBcd>(value_), 4, v)) throw EOverflow(std::string_view("Arithmetic overflow"));
        return Currency{v};
    }
    return Currency::FromDouble(toDouble());
}

TDateTime Variant::toDateTime() const {
    if (kind_ == varSQLTimeStamp) return SQLTimeStampToDateTime(std::get<TSQLTimeStamp>(value_));
    // Text is refused instead of parsed, and numeric kinds return their double value as the date.
    if (isString()) conversionError("Date");
    return toDouble();
}

std::u16string Variant::toString() const {
    switch (kind_) {
        // Empty gives empty text, but null raises.
        case varEmpty: return {};
        case varNull: conversionError("String");
        case varOleStr: case varUString: return std::get<std::u16string>(value_);
        case varString: return Utf8ToUtf16(std::get<std::string>(value_));
        case varBoolean: return std::get<bool>(value_) ? u"True" : u"False";
        case varSingle: case varDouble: return FloatToStr(std::get<double>(value_));
        case varDate: return FormatDateTime(std::get<double>(value_));
        // Currency goes through a BCD with four decimal places, so its text is decimal rather than
        // a binary float rendering.
        case varCurrency: return BcdToStr(ScaledInt64ToBcd(std::get<std::int64_t>(value_), 4));
        case varUInt64: return UIntToStr(std::get<std::uint64_t>(value_));
        case varFMTBcd: return BcdToStr(std::get<TBcd>(value_));
        case varSQLTimeStamp: return SQLTimeStampToStr(std::get<TSQLTimeStamp>(value_));
        case varSmallint: case varInteger: case varShortInt: case varByte: case varWord: case varLongWord:
        case varInt64:
            return IntToStr(std::get<std::int64_t>(value_));
        default: conversionError("String");
    }
}

std::string Variant::toAnsiString() const {
    // ANSI text is returned with its bytes unchanged; routing it through UTF-16 would turn invalid
    // sequences into U+FFFD.
    if (kind_ == varString) return std::get<std::string>(value_);
    return Utf16ToUtf8(toString());
}

TBcd Variant::toBcd() const {
    switch (kind_) {
        case varFMTBcd: return std::get<TBcd>(value_);
        case varCurrency: return ScaledInt64ToBcd(std::get<std::int64_t>(value_), 4);
        case varSingle: case varDouble: case varDate: return DoubleToBcd(std::get<double>(value_));
        case varOleStr: case varUString: case varString: return StrToBcd(toString());
        // This goes through decimal text because toInt64 raises for values above INT64_MAX.
        case varUInt64: return StrToBcd(UIntToStr(std::get<std::uint64_t>(value_)));
        default: return Int64ToBcd(toInt64());
    }
}

TSQLTimeStamp Variant::toSQLTimeStamp() const {
    if (kind_ == varSQLTimeStamp) return std::get<TSQLTimeStamp>(value_);
    if (kind_ == varSQLTimeStampOffset) {
        const auto& o = std::get<TSQLTimeStampOffset>(value_);
        TSQLTimeStamp ts;
        // Takes the first sizeof(TSQLTimeStamp) bytes of the offset value, which relies on
        // TSQLTimeStampOffset starting with the same fields as TSQLTimeStamp.
        std::memcpy(&ts, &o, sizeof ts);
        return ts;
    }
    return DateTimeToSQLTimeStamp(toDateTime());
}

TSQLTimeStampOffset Variant::toSQLTimeStampOffset() const {
    if (kind_ == varSQLTimeStampOffset) return std::get<TSQLTimeStampOffset>(value_);
    const TSQLTimeStamp ts = toSQLTimeStamp();
    // The value is zero-initialized, so every byte past the copied timestamp part stays zero.
    TSQLTimeStampOffset o{};
    std::memcpy(&o, &ts, sizeof ts);
    return o;
}

const Variant::Bytes& Variant::bytes() const {
    if (kind_ != varByteArray) conversionError("Array of Byte");
    return std::get<Bytes>(value_);
}

void* Variant::pointer() const {
    if (kind_ != varByRef && kind_ != varUnknown) conversionError("Pointer");
    return std::get<void*>(value_);
}

bool operator==(const Variant& a, const Variant& b) {
    // Kinds must match, so Variant(int32_t 5) and Variant(int64_t 5) are not equal.
    if (a.kind_ != b.kind_) return false;
    // BCD values compare by numeric value, while both timestamp kinds compare byte for byte.
    if (a.kind_ == varFMTBcd) return BcdCompare(std::get<TBcd>(a.value_), std::get<TBcd>(b.value_)) == 0;
    if (a.kind_ == varSQLTimeStamp)
        return std::memcmp(&std::get<TSQLTimeStamp>(a.value_), &std::get<TSQLTimeStamp>(b.value_), sizeof(TSQLTimeStamp)) == 0;
    if (a.kind_ == varSQLTimeStampOffset)
        return std::memcmp(&std::get<TSQLTimeStampOffset>(a.value_), &std::get<TSQLTimeStampOffset>(b.value_),
                           sizeof(TSQLTimeStampOffset)) == 0;
    // The remaining kinds compare their stored alternative: strings unit by unit, doubles so that
    // NaN is unequal to itself, and variant arrays by shared pointer identity rather than by
    // contents.
    return a.value_ == b.value_;
}

}  // namespace rtl

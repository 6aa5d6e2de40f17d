#include "rtl/bcd.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace rtl {

int BcdDigit(const TBcd& b, int i) noexcept {
    if (i < 0 || i >= kMaxBcdDigits) return 0;
    const std::uint8_t byte = b.Fraction[i / 2];
    return (i % 2 == 0) ? (byte >> 4) : (byte & 0x0F);
}

void SetBcdDigit(TBcd& b, int i, int digit) noexcept {
    if (i < 0 || i >= kMaxBcdDigits) return;
    std::uint8_t& byte = b.Fraction[i / 2];
    if (i % 2 == 0)
        byte = static_cast<std::uint8_t>((byte & 0x0F) | (digit << 4));
    else
        byte = static_cast<std::uint8_t>((byte & 0xF0) | (digit & 0x0F));
}

TBcd NullBcd() noexcept {
    TBcd b{};
    return b;
}

bool BcdIsZero(const TBcd& b) noexcept {
    for (int i = 0; i < b.Precision; ++i)
        if (BcdDigit(b, i) != 0) return false;
    return true;
}

namespace {

// Builds a BCD from a digit string (no sign, no point) and a scale.
TBcd FromDigits(std::string_view digits, int scale, bool negative) {
    // Strip leading zeros of the integer part, keep at least one digit before the scale.
    while (digits.size() > static_cast<std::size_t>(scale) + 1 && digits.front() == '0') digits.remove_prefix(1);
    if (digits.size() > kMaxBcdDigits) throw EBcdException(std::string_view("BCD overflow"));
    TBcd b{};
    b.Precision = static_cast<std::uint8_t>(digits.size());
    for (std::size_t i = 0; i < digits.size(); ++i) SetBcdDigit(b, static_cast<int>(i), digits[i] - '0');
    bool zero = digits.find_first_not_of('0') == std::string_view::npos;
    b.SignSpecialPlaces = static_cast<std::uint8_t>(((negative && !zero) ? 0x80 : 0) | (scale & 0x3F));
    return b;
}

}  // namespace

bool TryStrToBcd(std::u16string_view s, TBcd& out) noexcept {
    try {
        std::u16string t = Trim(s);
        std::size_t i = 0;
        bool negative = false;
        if (i < t.size() && (t[i] == u'-' || t[i] == u'+')) negative = t[i++] == u'-';
        std::string digits;
        int scale = -1;
        for (; i < t.size(); ++i) {
            const char16_t c = t[i];
            if (c >= u'0' && c <= u'9') {
                digits.push_back(static_cast<char>(c));
                if (scale >= 0) ++scale;
            } else if (c == u'.' && scale < 0) {
                scale = 0;
            } else {
                return false;
            }
        }
        if (digits.empty()) return false;
        if (scale < 0) scale = 0;
        if (scale > 63) return false;
        out = FromDigits(digits, scale, negative);
        return true;
    } catch (...) {
        return false;
    }
}

TBcd StrToBcd(std::u16string_view s) {
    TBcd b{};
    if (!TryStrToBcd(s, b)) throw EBcdException(FormatS(u"'%s' is not a valid BCD value", {s}));
    return b;
}

std::u16string BcdToStr(const TBcd& b) {
    const int prec = b.Precision;
    const int scale = std::min(BcdScale(b), prec);
    std::string intPart, fracPart;
    for (int i = 0; i < prec - scale; ++i) intPart.push_back(static_cast<char>('0' + BcdDigit(b, i)));
    for (int i = prec - scale; i < prec; ++i) fracPart.push_back(static_cast<char>('0' + BcdDigit(b, i)));
    while (intPart.size() > 1 && intPart.front() == '0') intPart.erase(0, 1);
    if (intPart.empty()) intPart = "0";
    while (!fracPart.empty() && fracPart.back() == '0') fracPart.pop_back();
    std::string r = intPart;
    if (!fracPart.empty()) r += "." + fracPart;
    if (BcdIsNegative(b) && r != "0") r = "-" + r;
    return Utf8ToUtf16(r);
}

TBcd Int64ToBcd(std::int64_t v) { return ScaledInt64ToBcd(v, 0); }

TBcd ScaledInt64ToBcd(std::int64_t v, int scale) {
    const bool negative = v < 0;
    std::uint64_t mag = negative ? (~static_cast<std::uint64_t>(v) + 1) : static_cast<std::uint64_t>(v);
    std::string digits = std::to_string(mag);
    if (static_cast<int>(digits.size()) <= scale) digits.insert(0, scale - digits.size() + 1, '0');
    return FromDigits(digits, scale, negative);
}

bool BcdToScaledInt64(const TBcd& b, int scale, std::int64_t& out, bool allowRounding) noexcept {
    const int prec = b.Precision;
    const int bscale = std::min(BcdScale(b), prec);
    const int intDigits = prec - bscale;
    unsigned __int128 acc = 0;
    const unsigned __int128 limit = static_cast<unsigned __int128>(INT64_MAX) + 1;
    for (int i = 0; i < intDigits + scale; ++i) {
        const int d = i < prec ? BcdDigit(b, i) : 0;
        acc = acc * 10 + static_cast<unsigned>(d);
        if (acc > limit) return false;
    }
    // First dropped digit decides rounding; any further non-zero digit means precision was lost.
    const int firstDropped = intDigits + scale;
    bool lost = false;
    for (int i = firstDropped; i < prec; ++i)
        if (BcdDigit(b, i) != 0) lost = true;
    if (lost) {
        if (!allowRounding) return false;
        if (firstDropped >= 0 && BcdDigit(b, firstDropped) >= 5) ++acc;
    }
    const bool negative = BcdIsNegative(b);
    if (!negative && acc > static_cast<unsigned __int128>(INT64_MAX)) return false;
    if (acc > limit) return false;
    out = negative ? static_cast<std::int64_t>(-static_cast<__int128>(acc)) : static_cast<std::int64_t>(acc);
    return true;
}

double BcdToDouble(const TBcd& b) noexcept {
    std::string s = Utf16ToUtf8(BcdToStr(b));
    return std::strtod(s.c_str(), nullptr);
}

TBcd DoubleToBcd(double v) {
    if (!std::isfinite(v)) throw EBcdException(std::string_view("Invalid BCD value"));
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", v);
    std::string s(buf);
    if (s.find_first_of("eE") != std::string::npos) {
        std::snprintf(buf, sizeof buf, "%.*f", 20, v);
        s = buf;
        // Keep at most 15 significant digits after formatting without exponent.
    }
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    return StrToBcd(Utf8ToUtf16(s));
}

int BcdCompare(const TBcd& a, const TBcd& b) noexcept {
    const bool za = BcdIsZero(a), zb = BcdIsZero(b);
    const bool na = BcdIsNegative(a) && !za, nb = BcdIsNegative(b) && !zb;
    if (na != nb) return na ? -1 : 1;
    const int ia = a.Precision - std::min(BcdScale(a), int(a.Precision));
    const int ib = b.Precision - std::min(BcdScale(b), int(b.Precision));
    const int sa = std::min(BcdScale(a), int(a.Precision));
    const int sb = std::min(BcdScale(b), int(b.Precision));
    const int ints = std::max(ia, ib), fracs = std::max(sa, sb);
    int cmp = 0;
    for (int k = 0; k < ints + fracs && cmp == 0; ++k) {
        const int pa = k - (ints - ia), pb = k - (ints - ib);
        const int da = (pa >= 0 && pa < a.Precision) ? BcdDigit(a, pa) : 0;
        const int db = (pb >= 0 && pb < b.Precision) ? BcdDigit(b, pb) : 0;
        if (da != db) cmp = da < db ? -1 : 1;
    }
    return na ? -cmp : cmp;
}

}  // namespace rtl

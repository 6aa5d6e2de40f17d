/*
 * Converts the packed BCD record to and from text, 64-bit integers, doubles and floats, and
 * validates and compares records. Strings, engine decimal text and integers all end in FromDigits.
 * FromDigits trims the integer part's leading zeros, packs one digit per nibble and gives zero no
 * sign. Output runs the other way through BcdToChars, on which BcdToStr, InvalidBcdMessage,
 * BcdToDouble and BcdToSingle build. Records of up to 32 digits are handled as one 128-bit value
 * in validation and compaction, and those of up to 16 digits as a 64-bit word in BcdToScaledInt64;
 * longer records go digit by digit.
 */
#include "rtl/bcd.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace rtl {

bool BcdIsValidLong(const TBcd& b) noexcept {
    const int prec = b.Precision;
    if (prec > kMaxBcdDigits) return false;
    // ~0 / 15 sets the low bit of each nibble, and times 8 moves it to the top bit. A nibble such
    // as 0xA (1010) is flagged because the shift by two brings its bit 1 up to bit 3, while 0x9
    // (1001) has neither middle bit set and passes. The shifts carry bit 3 only into the low bits
    // of the next nibble, never into its top bit.
    constexpr BcdNibbles kTopBits = ~BcdNibbles{0} / 15 * 8;
    const auto above9 = [](BcdNibbles v) { return (v & (v << 1 | v << 2) & kTopBits) != 0; };
    // The first min(prec, 32) digits are checked; digits past the precision are masked off.
    if (above9(LoadBcdNibbles(b) & BcdDigitMask(0, std::min(prec, kBcdNibbles)))) return false;
    // Digits 33 onward start at byte 16 and are masked to the prec - 32 that remain.
    return prec <= kBcdNibbles ||
           !above9(LoadBcdNibbles(b.Fraction + kBcdNibbles / 2) & BcdDigitMask(0, prec - kBcdNibbles));
}

TBcd NullBcd() noexcept {
    TBcd b{};
    return b;
}

// Only the digits within the precision count, and the sign is ignored, so a negative zero is zero.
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
    // Reached after trimming, so a text padded with leading zeros is still accepted. For example,
    // "00123" with scale 2 trims to "123" (1.23), while "005" with scale 2 keeps all three digits
    // as 0.05.
    if (digits.size() > kMaxBcdDigits) throw EBcdException(std::string_view("BCD overflow"));
    TBcd b{};
    b.Precision = static_cast<std::uint8_t>(digits.size());
    for (std::size_t i = 0; i < digits.size(); ++i) SetBcdDigit(b, static_cast<int>(i), digits[i] - '0');
    bool zero = digits.find_first_not_of('0') == std::string_view::npos;
    // The scale is stored in six bits.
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
        // A scale of -1 marks that no point has been seen yet. For example, "-12.50" gives the
        // digits "1250", a scale of 2 and a negative sign.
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
        // Rejects a lone sign or point such as "-" or ".".
        if (digits.empty()) return false;
        if (scale < 0) scale = 0;
        // The scale must fit the record's six scale bits.
        if (scale > 63) return false;
        out = FromDigits(digits, scale, negative);
        return true;
    } catch (...) {
        // The only throw inside is FromDigits' overflow on more than 64 significant digits, which
        // becomes false here.
        return false;
    }
}

TBcd StrToBcd(std::u16string_view s) {
    TBcd b{};
    if (!TryStrToBcd(s, b)) throw EBcdException(FormatS(u"'%s' is not a valid BCD value", {s}));
    return b;
}

TDecimalText DecimalTextToBcd(std::string_view text, int places, TBcd& out) {
    std::size_t at = text.find_first_not_of(' ');
    if (at == std::string_view::npos) return TDecimalText::NoNumber;
    const std::size_t end = text.find_last_not_of(' ') + 1;
    bool negative = false;
    if (text[at] == '+' || text[at] == '-') negative = text[at++] == '-';
    // The digits of the mantissa, and how many of them follow its point.
    std::string digits;
    // own counts the places of the digits kept. Leading zeros before the point are skipped, but
    // zeros after it stay, so "0.05" gives "05" with own 2.
    std::int64_t own = 0;
    bool point = false, anyDigit = false;
    for (; at < end; ++at) {
        const char c = text[at];
        if (c >= '0' && c <= '9') {
            anyDigit = true;
            if (!digits.empty() || c != '0' || point) digits += c;
            own += point;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (!anyDigit) return TDecimalText::NoNumber;
    if (at < end && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        bool negativeExponent = false;
        if (at < end && (text[at] == '+' || text[at] == '-')) negativeExponent = text[at++] == '-';
        std::int64_t exponent = 0;
        const std::size_t first = at;
        for (; at < end && text[at] >= '0' && text[at] <= '9'; ++at)
            exponent = std::min<std::int64_t>(exponent * 10 + (text[at] - '0'), 1'000'000);
        if (at == first) return TDecimalText::NoNumber;
        // A positive exponent lowers the place count and a negative one raises it. " -1.5E-3 "
        // gives the digits "15" with own 1 + 3 = 4, that is -0.0015, and "1.5E3" gives own -2,
        // padded below to "1500".
        own -= negativeExponent ? -exponent : exponent;
    }
    if (at != end) return TDecimalText::NoNumber;
    const std::int64_t kept = places < 0 ? std::max<std::int64_t>(own, 0) : places;
    if (kept > 63) return TDecimalText::BeyondRecord;
    if (own > kept) {
        // Rounded once at the first digit beyond the places kept.
        const std::int64_t drop = own - kept;
        // The first dropped digit decides rounding. If more digits drop than exist, it is an
        // implied zero and nothing rounds up. For example, "1.25" at one place drops the "5",
        // leaving "12", which rounds to "13", that is 1.3. The sign is kept apart, so this rounds
        // half away from zero.
        const bool up = drop <= static_cast<std::int64_t>(digits.size()) &&
                        digits[digits.size() - static_cast<std::size_t>(drop)] >= '5';
        digits.resize(digits.size() - static_cast<std::size_t>(std::min<std::int64_t>(drop, digits.size())));
        if (up) {
            std::size_t i = digits.size();
            while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
            if (i == 0) digits.insert(digits.begin(), '1');
            else ++digits[i - 1];
        }
    } else if (kept - own + static_cast<std::int64_t>(digits.size()) > kMaxBcdDigits) {
        return TDecimalText::BeyondRecord;
    } else {
        digits.append(static_cast<std::size_t>(kept - own), '0');
    }
    // At least one digit before the point, and no other zero before the first digit there.
    const auto fraction = static_cast<std::size_t>(kept);
    // Pads "15" with four places to "00015", so one digit stands before the point.
    if (digits.size() <= fraction) digits.insert(0, fraction + 1 - digits.size(), '0');
    std::string_view significant = digits;
    while (significant.size() > fraction + 1 && significant.front() == '0') significant.remove_prefix(1);
    // Checked here so the result is a status rather than FromDigits' exception.
    if (significant.size() > kMaxBcdDigits) return TDecimalText::BeyondRecord;
    out = FromDigits(significant, static_cast<int>(kept), negative);
    return TDecimalText::Read;
}

std::size_t BcdToChars(const TBcd& b, char* out) noexcept {
    static constexpr char kDigitChars[] = "0123456789ABCDEF";
    const int prec = b.Precision;
    // A scale beyond the precision is clamped, so every digit then lies after the point.
    const int scale = std::min(BcdScale(b), prec);
    // Integer digits without leading zeros (at least one), the point and the fraction without trailing zeros.
    char text[kMaxBcdChars];
    int n = 0;
    // The minus sign is always written and later skipped through from when the value is positive
    // or zero.
    text[n++] = '-';
    int first = 0;
    const int intDigits = prec - scale;
    while (first < intDigits - 1 && BcdDigit(b, first) == 0) ++first;
    if (intDigits == 0) text[n++] = '0';
    for (int i = first; i < intDigits; ++i) text[n++] = kDigitChars[BcdDigit(b, i)];
    int last = prec;
    while (last > intDigits && BcdDigit(b, last - 1) == 0) --last;
    if (last > intDigits) {
        text[n++] = '.';
        for (int i = intDigits; i < last; ++i) text[n++] = kDigitChars[BcdDigit(b, i)];
    }
    // Only "-0" is two characters with a zero digit, so a zero prints without a sign. For example,
    // digits 0120 at scale 2 print as "1.2" or "-1.2".
    const bool zero = n == 2 && text[1] == '0';
    const int from = BcdIsNegative(b) && !zero ? 0 : 1;
    const auto length = static_cast<std::size_t>(n - from);
    __builtin_memcpy(out, text + from, length);
    return length;
}

std::u16string BcdToStr(const TBcd& b) {
    char text[kMaxBcdChars];
    const std::size_t n = BcdToChars(b, text);
    // The text is ASCII, so each char widens to one char16_t.
    return std::u16string(text, text + n);
}

// Built from BcdToStr, so digits above 9 show as hexadecimal letters.
std::u16string InvalidBcdMessage(const TBcd& b) { return u"'" + BcdToStr(b) + u"' is not a valid BCD value"; }

namespace {

// Zero digits at the top and at the bottom of a non-zero number of 32 digits.
int LeadingZeroDigits(BcdNibbles v) noexcept {
    const auto hi = static_cast<std::uint64_t>(v >> 64);
    // Four zero bits are one zero digit: the count of leading zero bits across both halves,
    // divided by 4.
    return (hi ? __builtin_clzll(hi) : 64 + __builtin_clzll(static_cast<std::uint64_t>(v))) / 4;
}
int TrailingZeroDigits(BcdNibbles v) noexcept {
    const auto lo = static_cast<std::uint64_t>(v);
    return (lo ? __builtin_ctzll(lo) : 64 + __builtin_ctzll(static_cast<std::uint64_t>(v >> 64))) / 4;
}

// CompactBcd of a record of fewer than 32 digits, whose result fits the first 32.
TBcd CompactShortBcd(const TBcd& b) noexcept {
    const int prec = b.Precision;
    const int scale = std::min(BcdScale(b), prec);
    const int intDigits = prec - scale;
    const BcdNibbles digits = LoadBcdNibbles(b) & BcdDigitMask(0, prec);
    // Leading zeros are dropped only down to one integer digit. With no integer digits, or all
    // digits zero, first is intDigits - 1, or 0 when that is below zero.
    const int first = intDigits > 0 && digits != 0 ? std::min(LeadingZeroDigits(digits), intDigits - 1)
                                                  : std::max(intDigits - 1, 0);
    // Moves the last digit of the precision to the bottom four bits, so trailing zeros are counted
    // from the precision's end and not from the 32nd digit.
    const BcdNibbles window = prec == 0 ? 0 : digits >> (4 * (kBcdNibbles - prec));  // as the lowest digits
    // Trailing zeros are dropped, but never into the integer part. For example, 01.200 (precision
    // 5, scale 3) gives first 1 and last 3, that is 1.2 with precision 2 and scale 1.
    const int last = std::max(prec - (window == 0 ? prec : TrailingZeroDigits(window)), intDigits);
    BcdNibbles kept = (digits << (4 * first)) & BcdDigitMask(0, last - first);
    int n = last - first;
    // Fewer than 32 digits in means room for this extra leading digit.
    if (intDigits == 0) {
        kept >>= 4;  // "0" before the point
        ++n;
    }
    TBcd r{};
    StoreBcdNibbles(r, kept);
    r.Precision = static_cast<std::uint8_t>(n);
    // The sign is kept only for a non-zero result.
    r.SignSpecialPlaces = static_cast<std::uint8_t>((BcdIsNegative(b) && kept != 0 ? 0x80 : 0) | (last - intDigits));
    return r;
}

}  // namespace

TBcd CompactBcd(const TBcd& b) noexcept {
    // A record of 32 or more digits goes digit by digit below.
    if (b.Precision < kBcdNibbles) return CompactShortBcd(b);
    const int prec = b.Precision;
    const int scale = std::min(BcdScale(b), prec);
    const int intDigits = prec - scale;
    int first = 0;
    while (first < intDigits - 1 && BcdDigit(b, first) == 0) ++first;
    int last = prec;
    while (last > intDigits && BcdDigit(b, last - 1) == 0) --last;
    TBcd r{};
    int n = 0;
    if (intDigits == 0) ++n;  // "0" before the point
    for (int i = first; i < last; ++i) SetBcdDigit(r, n++, BcdDigit(b, i));
    r.Precision = static_cast<std::uint8_t>(n);
    const bool zero = n == 1 && BcdDigit(r, 0) == 0;
    r.SignSpecialPlaces = static_cast<std::uint8_t>((BcdIsNegative(b) && !zero ? 0x80 : 0) | (last - intDigits));
    return r;
}

TBcd Int64ToBcd(std::int64_t v) { return ScaledInt64ToBcd(v, 0); }

TBcd ScaledInt64ToBcd(std::int64_t v, int scale) {
    const bool negative = v < 0;
    // Negating in unsigned arithmetic gives INT64_MIN its magnitude, 9223372036854775808, without
    // overflow.
    std::uint64_t mag = negative ? (~static_cast<std::uint64_t>(v) + 1) : static_cast<std::uint64_t>(v);
    if (scale >= kMaxBcdDigits) {
        std::string digits = std::to_string(mag);
        if (static_cast<int>(digits.size()) <= scale) digits.insert(0, scale - digits.size() + 1, '0');
        return FromDigits(digits, scale, negative);
    }
    // The digits right-aligned, with zeros before the point up to the scale: no text is made.
    char buffer[kMaxBcdDigits + 1];
    char* const end = buffer + sizeof buffer;
    char* begin = end;
    do {
        *--begin = static_cast<char>('0' + mag % 10);
        mag /= 10;
    } while (mag != 0);
    while (end - begin <= scale) *--begin = '0';
    return FromDigits(std::string_view(begin, static_cast<std::size_t>(end - begin)), scale, negative);
}

bool ScaledFloatToInt64(double d, int places, std::int64_t lowest, std::int64_t highest, std::int64_t& out) noexcept {
    static constexpr long double kPowers[] = {1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,  1e7L,  1e8L, 1e9L,
                                              1e10L, 1e11L, 1e12L, 1e13L, 1e14L, 1e15L, 1e16L, 1e17L, 1e18L};
    // Only places 0 to 18 have a power in the table.
    if (places < 0 || places >= static_cast<int>(std::size(kPowers))) return false;
    // Wider than a double: the product stays exact enough to tell the range's ends apart.
    const long double scaled = std::round(static_cast<long double>(d) * kPowers[places]);
    // NaN fails both comparisons, so the negated test rejects it along with values out of range.
    if (!(scaled >= static_cast<long double>(lowest) && scaled <= static_cast<long double>(highest))) return false;
    out = static_cast<std::int64_t>(scaled);
    return true;
}

bool BcdToScaledInt64(const TBcd& b, int scale, std::int64_t& out, bool allowRounding) noexcept {
    const int prec = b.Precision;
    const int bscale = std::min(BcdScale(b), prec);
    const int intDigits = prec - bscale;
    // Eighteen digits stay below 10^18, so they fit an int64 whatever the sign.
    if (prec <= 18 && scale == bscale) {
        // Every digit kept and no overflow possible: the digits as they stand.
        std::int64_t v = 0;
        if (prec <= 16) {
            // Sixteen digits at once: pairs, then pairs of pairs, of the digits right-aligned.
            std::uint64_t x = 0;
            __builtin_memcpy(&x, b.Fraction, 8);
            // The byte swap puts digit 0 in the top nibble, and the shift right-aligns the last
            // digit of the precision.
            x = prec == 0 ? 0 : __builtin_bswap64(x) >> (4 * (16 - prec));
            // Nibble pairs become bytes, then byte pairs become 16-bit values, and so on. Digits
            // 1234 become the bytes 12 and 34, then 12 * 100 + 34 = 1234.
            x = ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) * 10 + (x & 0x0F0F0F0F0F0F0F0Full);
            x = ((x >> 8) & 0x00FF00FF00FF00FFull) * 100 + (x & 0x00FF00FF00FF00FFull);
            x = ((x >> 16) & 0x0000FFFF0000FFFFull) * 10000 + (x & 0x0000FFFF0000FFFFull);
            v = static_cast<std::int64_t>((x >> 32) * 100000000ull + (x & 0xFFFFFFFFull));
        } else {
            for (int i = 0; i < prec; ++i) v = v * 10 + ((b.Fraction[i / 2] >> (i % 2 == 0 ? 4 : 0)) & 0x0F);
        }
        out = BcdIsNegative(b) ? -v : v;
        return true;
    }
    unsigned __int128 acc = 0;
    const unsigned __int128 limit = static_cast<unsigned __int128>(INT64_MAX) + 1;
    // Digits past the precision read as zeros, so a larger scale appends zeros. The limit 2^63
    // admits INT64_MIN's magnitude and also keeps acc far from overflowing 128 bits.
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
        // The magnitude rounds up, so the result rounds half away from zero. For example, 1.25 to
        // scale 1 reads 12, and the dropped 5 makes it 13.
        if (firstDropped >= 0 && BcdDigit(b, firstDropped) >= 5) ++acc;
    }
    const bool negative = BcdIsNegative(b);
    // A positive value may reach only INT64_MAX; a negative one may reach 2^63.
    if (!negative && acc > static_cast<unsigned __int128>(INT64_MAX)) return false;
    if (acc > limit) return false;
    out = negative ? static_cast<std::int64_t>(-static_cast<__int128>(acc)) : static_cast<std::int64_t>(acc);
    return true;
}

// The exact decimal text read by from_chars, which rounds once and knows no locale.
double BcdToDouble(const TBcd& b) noexcept {
    char text[kMaxBcdChars];
    const std::size_t n = BcdToChars(b, text);
    double v = 0;
    std::from_chars(text, text + n, v);  // at most 64 digits: within a double's range
    return v;
}

bool BcdToSingle(const TBcd& b, float& out) noexcept {
    char text[kMaxBcdChars];
    const std::size_t n = BcdToChars(b, text);
    float v = 0;
    if (std::from_chars(text, text + n, v).ec == std::errc()) {
        out = v;
        return true;
    }
    // Out of range: beyond the largest float, or nearer to zero than to the least (no digit before the point).
    const std::size_t point = std::string_view(text, n).find_first_of("123456789.");
    if (point == std::string_view::npos || text[point] != '.') return false;
    out = BcdIsNegative(b) ? -0.0f : 0.0f;
    return true;
}

TBcd DoubleToBcd(double v) {
    if (!std::isfinite(v)) throw EBcdException(std::string_view("Invalid BCD value"));
    char buf[64];
    // Fifteen significant digits, which may come out in exponent form.
    std::snprintf(buf, sizeof buf, "%.15g", v);
    std::string s(buf);
    // TryStrToBcd takes no exponent, so such a value is written again in fixed notation.
    if (s.find_first_of("eE") != std::string::npos) {
        std::snprintf(buf, sizeof buf, "%.*f", 20, v);
        s = buf;
        // Keep at most 15 significant digits after formatting without exponent.
    }
    // Trailing zeros are stripped only after a point, so "100" keeps its zeros while "1.500"
    // becomes "1.5" and "2.000" becomes "2".
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    return StrToBcd(Utf8ToUtf16(s));
}

int BcdCompare(const TBcd& a, const TBcd& b) noexcept {
    // Zeros count as unsigned, so -0 compares equal to 0.
    const bool za = BcdIsZero(a), zb = BcdIsZero(b);
    const bool na = BcdIsNegative(a) && !za, nb = BcdIsNegative(b) && !zb;
    if (na != nb) return na ? -1 : 1;
    const int ia = a.Precision - std::min(BcdScale(a), int(a.Precision));
    const int ib = b.Precision - std::min(BcdScale(b), int(b.Precision));
    const int sa = std::min(BcdScale(a), int(a.Precision));
    const int sb = std::min(BcdScale(b), int(b.Precision));
    // Both values are aligned on the point, with leading and trailing zeros read where a record
    // has no digit. For example, 1.5 against 10 gives ints 2: at k = 0, a reads 0 and b reads 1,
    // so a is smaller.
    const int ints = std::max(ia, ib), fracs = std::max(sa, sb);
    int cmp = 0;
    for (int k = 0; k < ints + fracs && cmp == 0; ++k) {
        const int pa = k - (ints - ia), pb = k - (ints - ib);
        const int da = (pa >= 0 && pa < a.Precision) ? BcdDigit(a, pa) : 0;
        const int db = (pb >= 0 && pb < b.Precision) ? BcdDigit(b, pb) : 0;
        if (da != db) cmp = da < db ? -1 : 1;
    }
    // When both values are negative, the greater magnitude is the smaller value, so the result is
    // reversed.
    return na ? -cmp : cmp;
}

}  // namespace rtl

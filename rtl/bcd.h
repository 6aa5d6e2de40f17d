#pragma once
// The framework's BCD record (34 bytes) and its conversions.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace rtl {

#pragma pack(push, 1)
struct TBcd {
    std::uint8_t Precision;          // number of digits, at most 64
    std::uint8_t SignSpecialPlaces;  // bit 7 sign, bit 6 special, bits 0-5 scale
    std::uint8_t Fraction[32];       // two digits per byte, high nibble first
};
#pragma pack(pop)
static_assert(sizeof(TBcd) == 34);

// Byte-wise identity (same precision, scale and digits); BcdCompare compares values.
inline bool operator==(const TBcd& a, const TBcd& b) noexcept { return __builtin_memcmp(&a, &b, sizeof(TBcd)) == 0; }

constexpr int kMaxBcdDigits = 64;

inline int BcdScale(const TBcd& b) noexcept { return b.SignSpecialPlaces & 0x3F; }
inline bool BcdIsNegative(const TBcd& b) noexcept { return (b.SignSpecialPlaces & 0x80) != 0; }
// Digit i (0 = most significant) of the BCD; 0 outside the record.
inline int BcdDigit(const TBcd& b, int i) noexcept {
    if (i < 0 || i >= kMaxBcdDigits) return 0;
    const std::uint8_t byte = b.Fraction[i / 2];
    return (i % 2 == 0) ? (byte >> 4) : (byte & 0x0F);
}
// Nothing outside the record.
inline void SetBcdDigit(TBcd& b, int i, int digit) noexcept {
    if (i < 0 || i >= kMaxBcdDigits) return;
    std::uint8_t& byte = b.Fraction[i / 2];
    if (i % 2 == 0)
        byte = static_cast<std::uint8_t>((byte & 0x0F) | (digit << 4));
    else
        byte = static_cast<std::uint8_t>((byte & 0xF0) | (digit & 0x0F));
}

// The first 32 digits of a record as one number, digit 0 in its top four bits: records of up to 32 digits
// move, cut and count their digits in a few operations this way.
using BcdNibbles = unsigned __int128;
constexpr int kBcdNibbles = 32;
// The 32 digits of the 16 bytes at Digits.
inline BcdNibbles LoadBcdNibbles(const std::uint8_t* digits) noexcept {
    std::uint64_t hi, lo;
    __builtin_memcpy(&hi, digits, 8);
    __builtin_memcpy(&lo, digits + 8, 8);
    return BcdNibbles{__builtin_bswap64(hi)} << 64 | __builtin_bswap64(lo);
}
inline BcdNibbles LoadBcdNibbles(const TBcd& b) noexcept { return LoadBcdNibbles(b.Fraction); }
inline void StoreBcdNibbles(TBcd& b, BcdNibbles v) noexcept {
    const std::uint64_t hi = __builtin_bswap64(static_cast<std::uint64_t>(v >> 64));
    const std::uint64_t lo = __builtin_bswap64(static_cast<std::uint64_t>(v));
    __builtin_memcpy(b.Fraction, &hi, 8);
    __builtin_memcpy(b.Fraction + 8, &lo, 8);
}
// Digits first to last - 1 set, 0 <= first <= last <= 32.
inline BcdNibbles BcdDigitMask(int first, int last) noexcept {
    const auto upTo = [](int n) { return n <= 0 ? BcdNibbles{0} : ~BcdNibbles{0} << (4 * (kBcdNibbles - n)); };
    return upTo(last) & ~upTo(first);
}

// At most 64 digits, each of them 0 to 9 (what lies beyond the precision is not read). Runs for every BCD a
// setter takes: a nibble above 9 has its top bit and one of the two below it set, looked for in 16 at once
// (32 in a record of more than 16 digits, out of line).
bool BcdIsValidLong(const TBcd& b) noexcept;
inline bool BcdIsValid(const TBcd& b) noexcept {
    const int prec = b.Precision;
    if (prec > 16) return BcdIsValidLong(b);
    std::uint64_t x;
    __builtin_memcpy(&x, b.Fraction, 8);
    x = prec == 0 ? 0 : __builtin_bswap64(x) >> (4 * (16 - prec));
    return (x & (x << 1 | x << 2) & 0x8888888888888888ull) == 0;
}

TBcd NullBcd() noexcept;  // precision 0, value zero
bool BcdIsZero(const TBcd& b) noexcept;

// Text with "." as the decimal separator; optional sign; no exponent.
bool TryStrToBcd(std::u16string_view s, TBcd& out) noexcept;
TBcd StrToBcd(std::u16string_view s);  // EBcdException on bad input
// A number's text as the engine reads one ("12.5", " -1.5E-3 ", "+.5", "5."): blanks around it, a sign, digits with
// a point, an exponent. With Places below 0 the record has the text's own places (after its exponent); else it is
// rounded once to Places, half away from zero, as the engine rounds a text into a numeric. Refused for a text that is
// no such number (NoNumber), or a value that takes more digits or places than a record holds (BeyondRecord).
enum class TDecimalText { Read, NoNumber, BeyondRecord };
TDecimalText DecimalTextToBcd(std::string_view text, int places, TBcd& out);
// A digit above 9 shows as the hexadecimal digit it is.
std::u16string BcdToStr(const TBcd& b);
// "'<the record as text>' is not a valid BCD value", for a record that BcdIsValid refuses.
std::u16string InvalidBcdMessage(const TBcd& b);
// The same text, in ASCII, into Out (at most kMaxBcdChars); its length.
constexpr std::size_t kMaxBcdChars = 1 + 255 + 2;  // sign, the digits a precision byte counts, "0."
std::size_t BcdToChars(const TBcd& b, char* out) noexcept;

// The record StrToBcd(BcdToStr(b)) gives, made without the text: no leading zeros before the point but
// one, no trailing zeros after it, no sign for zero. Only for records of at most kMaxBcdDigits digits.
TBcd CompactBcd(const TBcd& b) noexcept;

TBcd Int64ToBcd(std::int64_t v);
// Integer value with the given scale (v = 12345, scale 2 means 123.45).
TBcd ScaledInt64ToBcd(std::int64_t v, int scale);
// The BCD rescaled to the given scale and read as an integer; false on overflow or lost digits
// unless rounding is allowed (then half away from zero).
bool BcdToScaledInt64(const TBcd& b, int scale, std::int64_t& out, bool allowRounding = true) noexcept;
// A double times 10^Places (0 to 18), rounded half away from zero as the engine rounds, as an integer from Lowest to
// Highest; false for NaN, an infinity or a value beyond them, which is never wrapped.
bool ScaledFloatToInt64(double d, int places, std::int64_t lowest, std::int64_t highest, std::int64_t& out) noexcept;
// The double and the float nearest to the exact value, each rounded once, half to even. A float beyond its
// range gives false (a value too small for a float is its zero).
double BcdToDouble(const TBcd& b) noexcept;
bool BcdToSingle(const TBcd& b, float& out) noexcept;
TBcd DoubleToBcd(double v);  // 15 significant digits

int BcdCompare(const TBcd& a, const TBcd& b) noexcept;

}  // namespace rtl

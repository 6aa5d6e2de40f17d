#pragma once
// Digests of the values each side of the benchmark reads or writes, one per column, so that the driver
// and the plain client loop can be checked to have handled the same data. Only cheap integer work per
// value: the digests add little to either side's time.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dbexpress/dbx_exports.h"

namespace bench {

struct ColumnSum {
    std::uint64_t Nulls = 0;
    std::int64_t Value = 0;   // integers, scaled numerics, text lengths, day numbers
    std::int64_t Detail = 0;  // first and last character of texts, milliseconds of time stamps
    double Real = 0;          // floating-point values, added in row order on both sides
    bool operator==(const ColumnSum&) const = default;
};

struct Digest {
    long Rows = 0;
    std::vector<ColumnSum> Columns;
    bool operator==(const Digest&) const = default;
};

// A text without its trailing blanks (a CHAR value comes padded from the client).
template <class Char>
void AddText(ColumnSum& sum, const Char* text, std::size_t length) {
    while (length > 0 && text[length - 1] == Char(' ')) --length;
    sum.Value += static_cast<std::int64_t>(length);
    if (length > 0)
        sum.Detail += static_cast<std::int64_t>(static_cast<std::make_unsigned_t<Char>>(text[0])) +
                      static_cast<std::make_unsigned_t<Char>>(text[length - 1]);
}

// Days from 1 January 1970 of a date of the proleptic Gregorian calendar, and back.
constexpr std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) noexcept {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct CivilDate {
    int Year;
    unsigned Month, Day;
};
constexpr CivilDate CivilFromDays(std::int64_t z) noexcept {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2)), m, d};
}

// The client's day numbers count from 17 November 1858.
constexpr std::int64_t kClientDayOf1970 = 40587;

// Sixteen BCD digits, most significant nibble first, as their value: pairs, then pairs of pairs.
inline std::uint64_t SixteenDigits(std::uint64_t x) noexcept {
    x = ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) * 10 + (x & 0x0F0F0F0F0F0F0F0Full);
    x = ((x >> 8) & 0x00FF00FF00FF00FFull) * 100 + (x & 0x00FF00FF00FF00FFull);
    x = ((x >> 16) & 0x0000FFFF0000FFFFull) * 10000 + (x & 0x0000FFFF0000FFFFull);
    return (x >> 32) * 100000000ull + (x & 0xFFFFFFFFull);
}

// A BCD record read as an integer with the given number of decimals: up to 32 digits as two halves of
// sixteen (a NUMERIC of a BIGINT comes with 18), longer ones digit by digit.
inline std::int64_t BcdToScaled(const DBXBcd& b, int scale) noexcept {
    const int places = b.SignSpecialPlaces & 0x3F;
    std::uint64_t v = 0;
    if (b.Precision > 0 && b.Precision <= 32) {
        std::uint64_t high = 0, low = 0;
        __builtin_memcpy(&high, b.Fraction, 8);
        __builtin_memcpy(&low, b.Fraction + 8, 8);
        unsigned __int128 x = static_cast<unsigned __int128>(__builtin_bswap64(high)) << 64 | __builtin_bswap64(low);
        x >>= 4 * (32 - b.Precision);
        v = SixteenDigits(static_cast<std::uint64_t>(x >> 64)) * 10000000000000000ull +
            SixteenDigits(static_cast<std::uint64_t>(x));
    } else {
        for (int i = 0; i < b.Precision; ++i) v = v * 10 + ((b.Fraction[i / 2] >> (i % 2 == 0 ? 4 : 0)) & 0x0F);
    }
    for (int i = places; i < scale; ++i) v *= 10;
    for (int i = scale; i < places; ++i) v /= 10;
    const auto scaled = static_cast<std::int64_t>(v);
    return (b.SignSpecialPlaces & 0x80) != 0 ? -scaled : scaled;
}

// An integer with the given number of decimals as a BCD record of that precision and scale.
inline DBXBcd ScaledToBcd(std::int64_t v, int precision, int scale) noexcept {
    DBXBcd b{};
    b.Precision = static_cast<std::uint8_t>(precision);
    b.SignSpecialPlaces = static_cast<std::uint8_t>((v < 0 ? 0x80 : 0) | scale);
    std::uint64_t m = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    // Up to the leading zeros, which are there already.
    for (int i = precision - 1; i >= 0 && m != 0; --i, m /= 10)
        b.Fraction[i / 2] |= static_cast<std::uint8_t>((m % 10) << (i % 2 == 0 ? 4 : 0));
    return b;
}

// "equal" or the first column whose digests differ, for the report.
std::string CompareDigests(const Digest& client, const Digest& driver);

}  // namespace bench

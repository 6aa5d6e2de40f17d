#include "interbase/gds_converters.h"

#include <cmath>
#include <string>

#include "rtl/exceptions.h"

namespace ib {

namespace {

// Days and the rounded time of day; ties go to the even step.
void SplitDateTime(rtl::TDateTime dt, std::int64_t& days, std::int64_t& time) noexcept {
    const double whole = std::trunc(dt);
    days = static_cast<std::int64_t>(whole);
    time = static_cast<std::int64_t>(std::nearbyint(std::fabs(dt - whole) * kClientTimePerDay));
}

}  // namespace

void DateTimeToSQLTimeStamp(ISC_TIMESTAMP& ts, rtl::TDateTime dt) noexcept {
    std::int64_t days, time;
    SplitDateTime(dt, days, time);
    if (time >= kClientTimePerDay) {
        // The time of day always runs forward within its day, before 1899 too.
        ++days;
        time = 0;
    }
    ts.timestamp_date = static_cast<ISC_DATE>(days + kClientDateDelta);
    ts.timestamp_time = static_cast<ISC_TIME>(time);
}

void DateTimeToSQLDate(ISC_DATE& d, rtl::TDateTime dt) noexcept {
    d = static_cast<ISC_DATE>(static_cast<std::int64_t>(std::trunc(dt)) + kClientDateDelta);
}

void DateTimeToSQLTime(ISC_TIME& t, rtl::TDateTime dt) noexcept {
    std::int64_t days, time;
    SplitDateTime(dt, days, time);
    if (time >= kClientTimePerDay) time = kClientTimePerDay - 1;
    t = static_cast<ISC_TIME>(time);
}

rtl::TDateTime SQLTimeStampToDateTime(const ISC_TIMESTAMP& ts) noexcept {
    const double d = static_cast<double>(static_cast<std::int64_t>(ts.timestamp_date) - kClientDateDelta);
    const double f = static_cast<double>(ts.timestamp_time) / kClientTimePerDay;
    return d >= 0 ? d + f : d - f;
}

rtl::TDateTime SQLDateToDateTime(ISC_DATE d) noexcept {
    return static_cast<double>(static_cast<std::int64_t>(d) - kClientDateDelta);
}

rtl::TDateTime SQLTimeToDateTime(ISC_TIME t) noexcept {
    // The last half millisecond of the day would round to the next midnight, which a time of day is not.
    constexpr ISC_TIME kLastMillisecond = kClientTimePerDay - 10;
    if (t > kLastMillisecond + 4) t = kLastMillisecond;
    return static_cast<double>(t) / kClientTimePerDay;
}

namespace {

// The eight decimal digits of a number below 10^8, one per four bits, the first in the top four of 32:
// halves, quarters and digits split in parallel in the lanes of one 64-bit number.
std::uint32_t EightDigits(std::uint32_t x) noexcept {
    std::uint64_t v = std::uint64_t{x / 10000} << 32 | (x % 10000);
    std::uint64_t q = ((v * 5243) >> 19) & 0x0000007F0000007Full;  // each lane / 100
    v = q << 16 | (v - q * 100);
    q = ((v * 103) >> 10) & 0x000F000F000F000Full;  // each lane / 10
    v = q << 8 | (v - q * 10);                      // one digit per byte
    v = (v | v >> 4) & 0x00FF00FF00FF00FFull;        // two per byte
    v = (v | v >> 8) & 0x0000FFFF0000FFFFull;
    return static_cast<std::uint32_t>(v | v >> 16);
}

}  // namespace

void DBDecimalToBcd(int scale, rtl::TBcd& bcd, std::int64_t value) {
    // This runs for every fetched NUMERIC value.
    const bool negative = value < 0;
    std::uint64_t magnitude = negative ? ~static_cast<std::uint64_t>(value) + 1 : static_cast<std::uint64_t>(value);
    constexpr std::uint64_t kTenTo8 = 100000000, kTenTo16 = kTenTo8 * kTenTo8;
    std::uint8_t digits[20];
    const bool parallel = magnitude < kTenTo16;
    std::uint64_t sixteen = 0;  // up to sixteen digits at once
    int length = 0;
    if (parallel) {
        sixteen = std::uint64_t{EightDigits(static_cast<std::uint32_t>(magnitude / kTenTo8))} << 32 |
                  EightDigits(static_cast<std::uint32_t>(magnitude % kTenTo8));
        length = sixteen == 0 ? 1 : 16 - __builtin_clzll(sixteen) / 4;
    } else {
        do {
            digits[length++] = static_cast<std::uint8_t>(magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);  // least significant first
    }
    int places = 0;
    int leadingZeros = 0;
    if (scale >= length && value != 0) {
        leadingZeros = scale - length + 1;  // "0." and the zeros after the point
        places = scale;
    } else if (scale > 0 && scale < length) {
        places = scale;
    }
    const int precision = leadingZeros + length;
    if (precision > rtl::kMaxBcdDigits || places > 63) throw rtl::EBcdException(std::string_view("BCD overflow"));
    bcd = rtl::TBcd{};
    bcd.Precision = static_cast<std::uint8_t>(precision);
    if (parallel && precision <= rtl::kBcdNibbles) {
        const rtl::BcdNibbles top = rtl::BcdNibbles{sixteen << (4 * (16 - length))} << 64;
        rtl::StoreBcdNibbles(bcd, top >> (4 * leadingZeros));
    } else {
        if (parallel)
            for (int i = 0; i < length; ++i) digits[i] = static_cast<std::uint8_t>(sixteen >> (4 * i) & 0x0F);
        for (int i = 0; i < length; ++i) {
            const int at = leadingZeros + i;
            bcd.Fraction[at / 2] |= static_cast<std::uint8_t>(digits[length - 1 - i] << (at % 2 == 0 ? 4 : 0));
        }
    }
    bcd.SignSpecialPlaces = static_cast<std::uint8_t>((negative ? 0x80 : 0) | places);
}

}  // namespace ib

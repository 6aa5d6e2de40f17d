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

void DBDecimalToBcd(int scale, rtl::TBcd& bcd, std::int64_t value) {
    // Built digit by digit: this runs for every fetched NUMERIC value.
    const bool negative = value < 0;
    std::uint64_t magnitude = negative ? ~static_cast<std::uint64_t>(value) + 1 : static_cast<std::uint64_t>(value);
    std::uint8_t digits[20];
    int length = 0;
    do {
        digits[length++] = static_cast<std::uint8_t>(magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);  // least significant first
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
    for (int i = 0; i < length; ++i) {
        const int at = leadingZeros + i;
        bcd.Fraction[at / 2] |= static_cast<std::uint8_t>(digits[length - 1 - i] << (at % 2 == 0 ? 4 : 0));
    }
    bcd.SignSpecialPlaces = static_cast<std::uint8_t>((negative ? 0x80 : 0) | places);
}

}  // namespace ib

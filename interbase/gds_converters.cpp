#include "interbase/gds_converters.h"

#include <cmath>
#include <string>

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
    if (time >= kClientTimePerDay) time = 0;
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

rtl::TDateTime SQLTimeToDateTime(ISC_TIME t) noexcept { return static_cast<double>(t) / kClientTimePerDay; }

void DBDecimalToBcd(int scale, rtl::TBcd& bcd, std::int64_t value) {
    const bool negative = value < 0;
    const std::uint64_t magnitude =
        negative ? ~static_cast<std::uint64_t>(value) + 1 : static_cast<std::uint64_t>(value);
    const std::string digits = std::to_string(magnitude);
    const int length = static_cast<int>(digits.size());
    std::u16string text;
    if (negative) text.push_back(u'-');
    if (scale >= length && value != 0) {
        text += u"0.";
        text.append(static_cast<std::size_t>(scale - length), u'0');
    }
    text.append(digits.begin(), digits.end());
    bcd = rtl::StrToBcd(text);
    if (scale > 0 && scale < length)
        bcd.SignSpecialPlaces = static_cast<std::uint8_t>((bcd.SignSpecialPlaces & 0xC0) | ((bcd.SignSpecialPlaces & 0x3F) + scale));
}

}  // namespace ib

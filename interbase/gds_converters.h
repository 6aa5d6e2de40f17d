#pragma once
// The client's date, time and scaled-integer encodings against the runtime's date-time and BCD values.
// Pure arithmetic: no time-zone or locale services, so they can run per fetched value.

#include <ibase.h>

#include <algorithm>
#include <cstdint>

#include "rtl/bcd.h"
#include "rtl/date_time.h"

namespace ib {

// Day 0 of the client (17 November 1858) lies this many days before the runtime's day 0.
constexpr std::int32_t kClientDateDelta = 15018;
// Client time units (1/10,000 s) in a day.
constexpr std::int32_t kClientTimePerDay = 864000000;

// A fraction of a day that rounds up to a whole day moves the date on; the time is never a full day.
void DateTimeToSQLTimeStamp(ISC_TIMESTAMP& ts, rtl::TDateTime dt) noexcept;
void DateTimeToSQLDate(ISC_DATE& d, rtl::TDateTime dt) noexcept;
// A time never wraps to midnight: one that rounds up to a whole day is the day's last client time unit.
void DateTimeToSQLTime(ISC_TIME& t, rtl::TDateTime dt) noexcept;

rtl::TDateTime SQLTimeStampToDateTime(const ISC_TIMESTAMP& ts) noexcept;
rtl::TDateTime SQLDateToDateTime(ISC_DATE d) noexcept;
// A time in the day's last half millisecond reads as 23:59:59.999, so that rounding to the millisecond
// keeps it in its day.
rtl::TDateTime SQLTimeToDateTime(ISC_TIME t) noexcept;

// The client's NUMERIC/DECIMAL form (an integer carrying Scale decimal places) as a BCD.
void DBDecimalToBcd(int scale, rtl::TBcd& bcd, std::int64_t value);

// The greatest value of that form in an integer of Bytes (2, 4 or 8) bytes; the least is one less than its
// negative.
constexpr std::int64_t DBDecimalMost(int bytes) noexcept {
    return bytes == 2 ? INT16_MAX : bytes == 4 ? INT32_MAX : INT64_MAX;
}

// A BCD in that form with Places decimal places in an integer of Bytes bytes, rounded once, half away from zero,
// as the engine rounds; false where the rounded value is beyond that integer. Runs for every BCD parameter bound.
inline bool BcdToDBDecimal(const rtl::TBcd& bcd, int places, int bytes, std::int64_t& value) noexcept {
    // A value of no more places than the form's is exact: its digits as they stand, scaled up (the common case,
    // without the digit-by-digit rounding).
    const int own = std::min<int>(rtl::BcdScale(bcd), bcd.Precision);
    std::int64_t v = 0;
    bool exact = own <= places && rtl::BcdToScaledInt64(bcd, own, v, false);
    for (int i = own; exact && i < places; ++i) exact = !__builtin_mul_overflow(v, 10, &v);
    if (!exact && !rtl::BcdToScaledInt64(bcd, places, v, true)) return false;
    const std::int64_t most = DBDecimalMost(bytes);
    if (v > most || v < -most - 1) return false;
    value = v;
    return true;
}

}  // namespace ib

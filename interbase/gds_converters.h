#pragma once
// The client's date, time and scaled-integer encodings against the runtime's date-time and BCD values.
// Pure arithmetic: no time-zone or locale services, so they can run per fetched value.

#include <ibase.h>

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

// A BCD in that form with Places decimal places in an integer of Bytes (2, 4 or 8) bytes, rounded once, half away
// from zero, as the engine rounds; false where the rounded value is beyond that integer.
bool BcdToDBDecimal(const rtl::TBcd& bcd, int places, int bytes, std::int64_t& value) noexcept;
// The least and the greatest value of that form.
std::int64_t DBDecimalMost(int bytes) noexcept;

}  // namespace ib

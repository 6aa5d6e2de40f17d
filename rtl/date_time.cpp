/*
 * Converts between calendar dates, day numbers counting from 1 January of year 1, and TDateTime
 * days counted from 30 December 1899, and formats them as fixed text. Encoding goes through
 * TryEncodeDayNumber and subtracts kDateDelta. Decoding goes through DateTimeToTimeStamp, which
 * splits a value into a day number and milliseconds, and then DecodeDayNumber. Before the 1899
 * epoch the fraction is still the time of day, so negative values subtract the time, both in
 * TimeStampToDateTimeRaw and in SQLTimeStampToDateTime. The Try functions report bad fields by
 * returning false, the others by EConvertError.
 */
#include "rtl/date_time.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace rtl {

// 1900 is not a leap year; 2000 is.
bool IsLeapYear(int year) noexcept { return (year % 4 == 0) && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) noexcept {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // A month outside 1..12 has 0 days.
    if (month < 1 || month > 12) return 0;
    return kDays[month - 1] + ((month == 2 && IsLeapYear(year)) ? 1 : 0);
}

bool TryEncodeDayNumber(int year, int month, int day, std::int32_t& dayNumber) noexcept {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
    std::int32_t d = day;
    for (int m = 1; m < month; ++m) d += DaysInMonth(year, m);
    const int y = year - 1;
    // Days of whole years before this one, leap days included, plus days into the year. 1 January
    // of year 1 gives 1. 30 December 1899 gives 692770 + 474 - 18 + 4 + 364 = 693594, which is
    // kDateDelta.
    dayNumber = y * 365 + y / 4 - y / 100 + y / 400 + d;
    return true;
}

bool TryEncodeDate(int year, int month, int day, TDateTime& out) noexcept {
    std::int32_t n = 0;
    if (!TryEncodeDayNumber(year, month, day, n)) return false;
    // Day number 693594 becomes 0, so the next day is 1.
    out = n - kDateDelta;
    return true;
}

TDateTime EncodeDate(int year, int month, int day) {
    TDateTime r = 0;
    if (!TryEncodeDate(year, month, day, r)) throw EConvertError(std::string_view("Invalid argument to date encode"));
    return r;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& out) noexcept {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 || msec > 999)
        return false;
    // The 1000.0 makes the sum floating point: 12:00:00.000 gives 43200000 / 86400000 = 0.5.
    out = (((hour * 60 + minute) * 60 + second) * 1000.0 + msec) / kMSecsPerDay;
    return true;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
    TDateTime r = 0;
    if (!TryEncodeTime(hour, minute, second, msec, r)) throw EConvertError(std::string_view("Invalid argument to time encode"));
    return r;
}

TDateTime TimeStampToDateTimeRaw(const TTimeStamp& ts) noexcept {
    const double d = ts.Date - kDateDelta;
    // Before the epoch the time is taken away: day 693593 at 06:00 gives -1 - 0.25 = -1.25.
    return d < 0 ? d - ts.Time / double(kMSecsPerDay) : d + ts.Time / double(kMSecsPerDay);
}

void DecodeDate(TDateTime dt, int& year, int& month, int& day) noexcept {
    const TTimeStamp ts = DateTimeToTimeStamp(dt);
    // Day numbers of 0 or less fall before year 1 and decode as 0, 0, 0.
    if (ts.Date <= 0) {
        year = month = day = 0;
        return;
    }
    DecodeDayNumber(ts.Date, year, month, day);
}

void DecodeTime(TDateTime dt, int& hour, int& minute, int& second, int& msec) noexcept {
    const TTimeStamp ts = DateTimeToTimeStamp(dt);
    // DateTimeToTimeStamp keeps Time within 0..86399999, so hour stays below 24.
    int t = ts.Time;
    msec = t % 1000;
    t /= 1000;
    second = t % 60;
    t /= 60;
    minute = t % 60;
    hour = t / 60;
}

int DayOfWeek(TDateTime dt) noexcept {
    const TTimeStamp ts = DateTimeToTimeStamp(dt);
    // Day 1, a Monday, gives 2, so 1 stands for Sunday.
    return ts.Date % 7 + 1;  // day 1 (1 January of year 1) was a Monday
}

TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime dt) noexcept {
    TSQLTimeStamp r{};
    int y, m, d, h, n, s, ms;
    DecodeDate(dt, y, m, d);
    DecodeTime(dt, h, n, s, ms);
    r.Year = static_cast<std::int16_t>(y);
    r.Month = static_cast<std::uint16_t>(m);
    r.Day = static_cast<std::uint16_t>(d);
    r.Hour = static_cast<std::uint16_t>(h);
    r.Minute = static_cast<std::uint16_t>(n);
    r.Second = static_cast<std::uint16_t>(s);
    r.Fractions = static_cast<std::uint32_t>(ms);
    return r;
}

bool TryValidateSQLTimeStamp(const TSQLTimeStamp& ts) noexcept {
    std::int32_t n = 0;
    // An all-zero date stands for a time alone and is allowed; any other date must be real.
    // Fractions are milliseconds, so 1000 or more is refused.
    const bool zeroDate = ts.Year == 0 && ts.Month == 0 && ts.Day == 0;
    if (!zeroDate && !TryEncodeDayNumber(ts.Year, ts.Month, ts.Day, n)) return false;
    return ts.Hour < 24 && ts.Minute < 60 && ts.Second < 60 && ts.Fractions < 1000;
}

TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& ts) {
    if (!TryValidateSQLTimeStamp(ts)) throw EConvertError(std::string_view("Invalid argument to time stamp conversion"));
    TDateTime date = 0;
    if (!(ts.Year == 0 && ts.Month == 0 && ts.Day == 0)) date = EncodeDate(ts.Year, ts.Month, ts.Day);
    const TDateTime time = EncodeTime(ts.Hour, ts.Minute, ts.Second, static_cast<int>(ts.Fractions));
    // Same sign rule as TimeStampToDateTimeRaw: a date before the epoch has the time subtracted.
    return date >= 0 ? date + time : date - time;
}

std::u16string FormatDate(TDateTime dt) {
    int y, m, d;
    DecodeDate(dt, y, m, d);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
    return Utf8ToUtf16(buf);
}

std::u16string FormatTime(TDateTime dt, bool withMillis) {
    int h, n, s, ms;
    DecodeTime(dt, h, n, s, ms);
    char buf[32];
    if (withMillis)
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", h, n, s, ms);
    else
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", h, n, s);
    return Utf8ToUtf16(buf);
}

std::u16string FormatDateTime(TDateTime dt) {
    int h, n, s, ms;
    DecodeTime(dt, h, n, s, ms);
    std::u16string r = FormatDate(dt);
    // The time is appended only when it is not midnight, with milliseconds only when they are
    // non-zero.
    if (h || n || s || ms) r += u" " + FormatTime(dt, ms != 0);
    return r;
}

std::u16string SQLTimeStampToStr(const TSQLTimeStamp& ts) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u", ts.Year, ts.Month, ts.Day, ts.Hour, ts.Minute,
                  ts.Second);
    std::string s(buf);
    // Fractions appear only when non-zero, as three digits.
    if (ts.Fractions) {
        std::snprintf(buf, sizeof buf, ".%03u", ts.Fractions);
        s += buf;
    }
    return Utf8ToUtf16(s);
}

std::uint32_t GetTickCount() noexcept {
    const auto ns = std::chrono::steady_clock::now().time_since_epoch();
    // Cut to 32 bits, the count wraps about every 49.7 days; steady_clock's epoch is unspecified,
    // so only differences between readings mean anything.
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(ns).count());
}

}  // namespace rtl

#pragma once
// Date and time records of the runtime and their arithmetic (proleptic Gregorian, no time zones).

#include <cstdint>
#include <string>

namespace rtl {

// Days since 30 December 1899, time of day as the fraction.
using TDateTime = double;

// Days since 1 January of year 1 (that day being 1) and milliseconds of the day.
struct TTimeStamp {
    std::int32_t Time;
    std::int32_t Date;
};

#pragma pack(push, 2)
struct TSQLTimeStamp {
    std::int16_t Year;
    std::uint16_t Month;
    std::uint16_t Day;
    std::uint16_t Hour;
    std::uint16_t Minute;
    std::uint16_t Second;
    std::uint32_t Fractions;  // milliseconds
};
struct TSQLTimeStampOffset {
    std::int16_t Year;
    std::uint16_t Month;
    std::uint16_t Day;
    std::uint16_t Hour;
    std::uint16_t Minute;
    std::uint16_t Second;
    std::uint32_t Fractions;
    std::int16_t TimeZoneHour;
    std::int16_t TimeZoneMinute;
};
#pragma pack(pop)
static_assert(sizeof(TSQLTimeStamp) == 16);
static_assert(sizeof(TSQLTimeStampOffset) == 20);

inline bool operator==(const TSQLTimeStamp& a, const TSQLTimeStamp& b) noexcept {
    return __builtin_memcmp(&a, &b, sizeof a) == 0;
}
inline bool operator==(const TSQLTimeStampOffset& a, const TSQLTimeStampOffset& b) noexcept {
    return __builtin_memcmp(&a, &b, sizeof a) == 0;
}

constexpr std::int32_t kDateDelta = 693594;  // day number of 30 December 1899
constexpr std::int32_t kMSecsPerDay = 86400000;

// std::llround's result (halves away from zero) without the library call: the rows convert many values.
inline std::int64_t RoundToInt64(double x) noexcept {
    constexpr double kExact = 4503599627370496.0;  // 2^52: from here on every double is whole
    if (!(x > -kExact && x < kExact)) return static_cast<std::int64_t>(__builtin_llround(x));
    const auto whole = static_cast<std::int64_t>(x);
    const double rest = x - static_cast<double>(whole);  // exact
    return rest >= 0.5 ? whole + 1 : rest <= -0.5 ? whole - 1 : whole;
}

bool IsLeapYear(int year) noexcept;
int DaysInMonth(int year, int month) noexcept;

// Day number (1 January of year 1 is day 1) of a date; false for an invalid date.
bool TryEncodeDayNumber(int year, int month, int day, std::int32_t& dayNumber) noexcept;
// Civil-from-days on the 0000-03-01 epoch; day 719163 is 1970-01-01. Every date from year 1 on is counted in
// unsigned 32-bit numbers, which the time stamps of every fetched row take.
inline void DecodeDayNumber(std::int32_t dayNumber, int& year, int& month, int& day) noexcept {
    const std::int64_t z = static_cast<std::int64_t>(dayNumber) - 719163 + 719468;
    std::int64_t era, doe;
    if (z >= 0) {
        const auto u = static_cast<std::uint32_t>(z);
        era = u / 146097;
        doe = u % 146097;
    } else {
        era = (z - 146096) / 146097;
        doe = z - era * 146097;
    }
    const auto e = static_cast<std::uint32_t>(doe);
    const std::uint32_t yoe = (e - e / 1460 + e / 36524 - e / 146096) / 365;
    const std::uint32_t doy = e - (365 * yoe + yoe / 4 - yoe / 100);
    const std::uint32_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0));
}

// A day number (none for 0 or less) and milliseconds of a day as the framework's time-stamp record.
inline TSQLTimeStamp SQLTimeStampOf(std::int32_t day, std::int32_t ms) noexcept {
    TSQLTimeStamp ts{};
    if (day > 0) {
        int y = 0, m = 0, d = 0;
        DecodeDayNumber(day, y, m, d);
        ts.Year = static_cast<std::int16_t>(y);
        ts.Month = static_cast<std::uint16_t>(m);
        ts.Day = static_cast<std::uint16_t>(d);
    }
    ts.Hour = static_cast<std::uint16_t>(ms / 3600000);
    ts.Minute = static_cast<std::uint16_t>(ms / 60000 % 60);
    ts.Second = static_cast<std::uint16_t>(ms / 1000 % 60);
    ts.Fractions = static_cast<std::uint32_t>(ms % 1000);
    return ts;
}

bool TryEncodeDate(int year, int month, int day, TDateTime& out) noexcept;
TDateTime EncodeDate(int year, int month, int day);  // EConvertError on an invalid date
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& out) noexcept;
TDateTime EncodeTime(int hour, int minute, int second, int msec);
void DecodeDate(TDateTime dt, int& year, int& month, int& day) noexcept;
void DecodeTime(TDateTime dt, int& hour, int& minute, int& second, int& msec) noexcept;
int DayOfWeek(TDateTime dt) noexcept;  // 1 = Sunday

constexpr std::int32_t kLastDayNumber = 3652059;  // 31 December 9999

// Inline: every date and time value of every fetched row passes here.
inline TTimeStamp DateTimeToTimeStamp(TDateTime dt) noexcept {
    // The fraction is the time of day on both sides of 30 December 1899. Rounded to the millisecond, a time may
    // reach midnight: that is the start of the next day, which before 30 December 1899 lies nearer to zero.
    const double scaled = (dt < 0 ? -dt : dt) * kMSecsPerDay;
    const std::int64_t total = RoundToInt64(scaled);
    std::int64_t days = total / kMSecsPerDay;
    std::int64_t time = total % kMSecsPerDay;
    const bool roundedToMidnight = time == 0 && static_cast<double>(total) > scaled;
    if (dt < 0) {
        days = roundedToMidnight ? 2 - days : -days;
    } else if (roundedToMidnight && days + kDateDelta > kLastDayNumber) {
        // The last day of the calendar has no next one: it keeps its last millisecond.
        --days;
        time = kMSecsPerDay - 1;
    }
    TTimeStamp ts;
    ts.Date = static_cast<std::int32_t>(days + kDateDelta);
    ts.Time = static_cast<std::int32_t>(time);
    return ts;
}
TDateTime TimeStampToDateTimeRaw(const TTimeStamp& ts) noexcept;  // no validation

TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime dt) noexcept;
TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& ts);  // EConvertError on invalid fields
bool TryValidateSQLTimeStamp(const TSQLTimeStamp& ts) noexcept;

// Fixed texts: "yyyy-mm-dd", "hh:nn:ss", "yyyy-mm-dd hh:nn:ss[.zzz]".
std::u16string FormatDate(TDateTime dt);
std::u16string FormatTime(TDateTime dt, bool withMillis = false);
std::u16string FormatDateTime(TDateTime dt);
std::u16string SQLTimeStampToStr(const TSQLTimeStamp& ts);

// Milliseconds of a monotonic clock, cut to 32 bits.
std::uint32_t GetTickCount() noexcept;

}  // namespace rtl

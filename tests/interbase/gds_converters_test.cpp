/*
 * Checks the conversions between the client's scaled integers, dates and times and the runtime's
 * BCD and date-time values, with no database involved. DBDecimalToBcd is compared with expected
 * text and places and with a reference record built digit by digit. BcdToDBDecimal is checked for
 * rounding and range at each column width. The date and time functions are checked against fixed
 * encodings, half-step rounding, carries into the next day, and the clamp that keeps a time of day
 * below midnight.
 */
#include "interbase/gds_converters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <cmath>
#include <limits>

#include "rtl/bcd.h"
#include "rtl/date_time.h"
#include "rtl/text.h"

namespace {

using namespace ib;

// Renders a BCD as UTF-8 text so the cases can compare it with plain string literals.
std::string BcdText(const rtl::TBcd& b) { return rtl::Utf16ToUtf8(rtl::BcdToStr(b)); }

TEST(GdsConverters, DecimalToBcdValuesAndPlaces) {
    struct Case {
        int scale;
        std::int64_t value;
        const char* text;
        int places;
    };
    // A nonzero value keeps the full scale as its places even when trailing digits are zero, so
    // 100 at scale 2 reads "1" with 2 places. Zero has no places. The extremes check that
    // INT64_MIN's magnitude and INT64_MAX at scale 2 convert without overflow.
    const Case cases[] = {
        {2, 12345, "123.45", 2}, {3, 5, "0.005", 3},   {2, -7, "-0.07", 2},
        {2, 100, "1", 2},        {2, 0, "0", 0},       {0, 42, "42", 0},
        {4, -15000, "-1.5", 4},  {18, 1, "0.000000000000000001", 18},
        {0, std::numeric_limits<std::int64_t>::min(), "-9223372036854775808", 0},
        {2, std::numeric_limits<std::int64_t>::max(), "92233720368547758.07", 2},
    };
    for (const Case& c : cases) {
        rtl::TBcd b{};
        DBDecimalToBcd(c.scale, b, c.value);
        EXPECT_EQ(BcdText(b), c.text) << c.scale << " " << c.value;
        EXPECT_EQ(rtl::BcdScale(b), c.places) << c.scale << " " << c.value;
        // The digits and places read back as the same scaled integer.
        std::int64_t back = 0;
        ASSERT_TRUE(rtl::BcdToScaledInt64(b, c.scale, back, false));
        EXPECT_EQ(back, c.value);
    }
}

// A BCD into the client's scaled integer of a column: rounded once, straight to the column's places, half away
// from zero (the first digit beyond them decides), and refused beyond the integer the column keeps.
TEST(GdsConverters, BcdToDecimalRoundsOnceHalfAwayFromZero) {
    struct Case {
        const char* text;
        int places, bytes;
        bool fits;
        std::int64_t value;
    };
    const Case cases[] = {
        {"2.4999999999999999999999", 0, 8, true, 2},
        {"-2.4999999999999999999999", 0, 8, true, -2},
        {"2.5", 0, 8, true, 3},
        {"-2.5", 0, 8, true, -3},
        {"1.23454999999999999999", 4, 8, true, 12345},
        {"1.004999999999999999999", 2, 4, true, 100},
        {"1.005", 2, 4, true, 101},
        {"123456789012345.49999", 0, 8, true, 123456789012345},
        {"9223372036854775807.4", 0, 8, true, INT64_MAX},
        {"9223372036854775806.5", 0, 8, true, INT64_MAX},
        {"9223372036854775807.5", 0, 8, false, 0},
        {"9223372036854775808", 0, 8, false, 0},
        {"-9223372036854775808.4999999", 0, 8, true, INT64_MIN},
        {"-9223372036854775808.5", 0, 8, false, 0},
        {"0.00004999999999999999999999999", 4, 8, true, 0},
        {"-0.00005", 4, 8, true, -1},
        {"1.5", 4, 8, true, 15000},
        {"1.2300", 6, 8, true, 1230000},
        {"327.674999999999", 2, 2, true, 32767},
        {"327.675", 2, 2, false, 0},
        {"-327.68", 2, 2, true, -32768},
        {"21474836.475", 2, 4, false, 0},
        {"123456789012345678901234567890", 0, 8, false, 0},
        {"0.000000000000000000000000000000000000000000000000000000000000005", 0, 8, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.places) + " places in " + std::to_string(c.bytes) +
                     " bytes");
        // 77 is a sentinel, because a refused conversion must leave the output untouched. For
        // example, "327.675" at 2 places rounds to 32768, one beyond the 32767 a 2-byte column
        // holds, so it is refused. "9223372036854775806.5" rounds away from zero to INT64_MAX and
        // still fits.
        std::int64_t value = 77;
        EXPECT_EQ(c.fits, BcdToDBDecimal(rtl::StrToBcd(rtl::Utf8ToUtf16(c.text)), c.places, c.bytes, value));
        EXPECT_EQ(c.fits ? c.value : 77, value);
    }
}

TEST(GdsConverters, ScaledIntegersAsBcdRecordsDigitByDigit) {
    // The record as written one decimal digit after the other, the most significant first.
    const auto byDigits = [](int scale, std::int64_t value) {
        const bool negative = value < 0;
        // The magnitude is taken in unsigned arithmetic so that INT64_MIN, whose negation
        // overflows a signed integer, still gives its 19 digits.
        std::uint64_t m = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
        std::string digits = std::to_string(m);
        const int length = static_cast<int>(digits.size());
        // Zeros are put before the digits when the scale reaches the digit count. Value 5 at scale
        // 3 has length 1, so 3 zeros give 0005, precision 4 and "0.005".
        const int leadingZeros = scale >= length && value != 0 ? scale - length + 1 : 0;
        // Zero, and any value at scale 0, has no places; every other value keeps the whole scale.
        const int places = (scale >= length && value != 0) || (scale > 0 && scale < length) ? scale : 0;
        rtl::TBcd b{};
        b.Precision = static_cast<std::uint8_t>(leadingZeros + length);
        for (int i = 0; i < length; ++i) rtl::SetBcdDigit(b, leadingZeros + i, digits[static_cast<std::size_t>(i)] - '0');
        // The top bit marks a negative value and the low bits hold the places.
        b.SignSpecialPlaces = static_cast<std::uint8_t>((negative ? 0x80 : 0) | places);
        return b;
    };
    std::vector<std::int64_t> values = {0, 1, 9, 10, 99, 100, 12345678, 99999999, 100000000, 9999999999999999,
                                        10000000000000000, std::numeric_limits<std::int64_t>::max(),
                                        std::numeric_limits<std::int64_t>::min()};
    std::uint64_t seed = 99;
    for (int i = 0; i < 200; ++i) {
        // This linear congruential step makes the 200 extra values the same on every run. The
        // shift by seed % 60 spreads them from a few bits to nearly 64.
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        values.push_back(static_cast<std::int64_t>(seed >> (seed % 60)));
    }
    for (std::int64_t v : values)
        for (std::int64_t signed_ : {v, static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(v))})
            for (int scale : {0, 1, 2, 4, 8, 15, 16, 18, 19, 25}) {
                rtl::TBcd b{};
                DBDecimalToBcd(scale, b, signed_);
                ASSERT_EQ(byDigits(scale, signed_), b) << scale << " " << signed_;
            }
}

TEST(GdsConverters, DateAndTimeEncodings) {
    ISC_DATE d = 0;
    ISC_TIME t = 0;
    ISC_TIMESTAMP ts{};
    // Day 1 maps to client date 15019, and 0.25 of a day maps to 216000000 time units, so a whole
    // day is 864000000 units.
    DateTimeToSQLTimeStamp(ts, 1.25);  // 31 December 1899, 06:00
    EXPECT_EQ(ts.timestamp_date, 15019);
    EXPECT_EQ(ts.timestamp_time, 216000000u);
    DateTimeToSQLDate(d, 1.25);
    EXPECT_EQ(d, 15019);
    DateTimeToSQLTime(t, 1.25);
    EXPECT_EQ(t, 216000000u);
    // The client's day 0 at noon lies before 1899: the fraction counts away from zero.
    EXPECT_DOUBLE_EQ(SQLTimeStampToDateTime(ISC_TIMESTAMP{0, 432000000}), -15018.5);
    EXPECT_DOUBLE_EQ(SQLDateToDateTime(15019), 1.0);
    EXPECT_DOUBLE_EQ(SQLTimeToDateTime(216000000), 0.25);
    // Dates before 1899 with a time go there and back.
    const double before = -400.75;
    // -400.75 is day -400 at 18:00. The integer part shifts like any date, and the fraction's
    // magnitude, 0.75, becomes 648000000 units.
    DateTimeToSQLTimeStamp(ts, before);
    EXPECT_EQ(ts.timestamp_date, 15018 - 400);
    EXPECT_EQ(ts.timestamp_time, 648000000u);
    EXPECT_DOUBLE_EQ(SQLTimeStampToDateTime(ts), before);
}

TEST(GdsConverters, TimeRoundsHalfStepsToEven) {
    ISC_TIME t = 0;
    // Exactly half a client step above 1 and above 2 steps.
    DateTimeToSQLTime(t, 1.5 / kClientTimePerDay);
    EXPECT_EQ(t, 2u);
    DateTimeToSQLTime(t, 2.5 / kClientTimePerDay);
    EXPECT_EQ(t, 2u);
}

TEST(GdsConverters, FractionRoundingToAWholeDayStaysValid) {
    // The fraction is a quarter step short of a day, so it rounds to a whole day. The time stamp
    // carries that day into the date, giving 45001 at time 0.
    const double almost = 45000.0 + (kClientTimePerDay - 0.25) / kClientTimePerDay;
    ISC_TIMESTAMP ts{};
    DateTimeToSQLTimeStamp(ts, almost);
    EXPECT_EQ(ts.timestamp_date, 45001 + kClientDateDelta);
    EXPECT_EQ(ts.timestamp_time, 0u);
    ISC_TIME t = 1;
    DateTimeToSQLTime(t, almost);
    EXPECT_EQ(t, static_cast<ISC_TIME>(kClientTimePerDay - 1));  // a time of day never wraps
    // Before 1899 the time of day still runs forward: the next day is one nearer to zero.
    DateTimeToSQLTimeStamp(ts, -(10.0 + (kClientTimePerDay - 0.25) / kClientTimePerDay));
    EXPECT_EQ(ts.timestamp_date, -9 + kClientDateDelta);
    EXPECT_EQ(ts.timestamp_time, 0u);
}

TEST(GdsConverters, TimeOfDayNeverReadsAsTheNextMidnight) {
    struct Case {
        ISC_TIME time;
        std::int32_t milliseconds;
    };
    // Times count tenths of a millisecond, so 863999984 rounds to 86399998 ms. Values from
    // 863999986 up would round to 86400000, but they stay at 86399999 and keep day 0's date. The
    // value 6 rounds up to 1 ms.
    const Case cases[] = {
        {863999999, 86399999}, {863999995, 86399999}, {863999994, 86399999},
        {863999990, 86399999}, {863999986, 86399999}, {863999984, 86399998},
        {0, 0},                {6, 1},
    };
    for (const Case& c : cases) {
        const rtl::TTimeStamp ts = rtl::DateTimeToTimeStamp(SQLTimeToDateTime(c.time));
        EXPECT_EQ(ts.Time, c.milliseconds) << c.time;
        EXPECT_EQ(ts.Date, rtl::DateTimeToTimeStamp(0).Date) << c.time;
    }
    // A time stamp still rounds to the next day.
    const rtl::TTimeStamp next = rtl::DateTimeToTimeStamp(SQLTimeStampToDateTime(ISC_TIMESTAMP{60000, 863999995}));
    EXPECT_EQ(next.Time, 0);
    EXPECT_EQ(next.Date, rtl::DateTimeToTimeStamp(SQLDateToDateTime(60001)).Date);
}

}  // namespace

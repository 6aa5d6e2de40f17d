/*
 * Tests the runtime's packed decimal (BCD) records, day numbers, time stamps, rounding and
 * variants. Most BCD checks run over SampleBcds, a fixed pseudo-random set of records covering
 * every precision. Each record is compared against an independent route: its text read back, its
 * digits accumulated into an integer, or strtod and strtof applied to its text. The date tests
 * encode and decode every day of the calendar and compare the results. Variant tests check
 * conversions between kinds and which failures raise EVariantError and which raise EOverflow.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "rtl/bcd.h"
#include "rtl/date_time.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"
#include "rtl/variant.h"

namespace {

TEST(Bcd, TextRoundTripAndLayout) {
    const rtl::TBcd b = rtl::StrToBcd(u"-123.45");
    // Precision counts digits: "-123.45" has 5 digits at scale 2.
    EXPECT_EQ(5, b.Precision);
    EXPECT_EQ(2, rtl::BcdScale(b));
    EXPECT_TRUE(rtl::BcdIsNegative(b));
    // Digits are packed two per byte, high nibble first. 1,2 | 3,4 | 5 followed by a zero nibble
    // give 0x12 0x34 0x50.
    EXPECT_EQ(0x12, b.Fraction[0]);
    EXPECT_EQ(0x34, b.Fraction[1]);
    EXPECT_EQ(0x50, b.Fraction[2]);
    EXPECT_EQ(u"-123.45", rtl::BcdToStr(b));
    // A negative zero with places prints as a plain "0".
    EXPECT_EQ(u"0", rtl::BcdToStr(rtl::StrToBcd(u"-0.00")));
    EXPECT_THROW(rtl::StrToBcd(u"1.2.3"), rtl::EBcdException);
}

TEST(Bcd, ScaledIntegersAndComparison) {
    std::int64_t v = 0;
    // 12.345 at scale 2 is 1234.5, which rounds to 1235. With the fourth argument false, the lost
    // 5 makes the call return false instead.
    EXPECT_TRUE(rtl::BcdToScaledInt64(rtl::StrToBcd(u"12.345"), 2, v));
    EXPECT_EQ(1235, v);
    EXPECT_FALSE(rtl::BcdToScaledInt64(rtl::StrToBcd(u"12.345"), 2, v, false));
    // -2^63 fits in an int64, while +2^63 is one past INT64_MAX and is refused.
    EXPECT_TRUE(rtl::BcdToScaledInt64(rtl::StrToBcd(u"-9223372036854775808"), 0, v));
    EXPECT_EQ(INT64_MIN, v);
    EXPECT_FALSE(rtl::BcdToScaledInt64(rtl::StrToBcd(u"9223372036854775808"), 0, v));
    EXPECT_EQ(u"-0.0001", rtl::BcdToStr(rtl::ScaledInt64ToBcd(-1, 4)));
    // Comparison is by value, so "1.50" equals "01.5".
    EXPECT_EQ(0, rtl::BcdCompare(rtl::StrToBcd(u"1.50"), rtl::StrToBcd(u"01.5")));
    EXPECT_LT(rtl::BcdCompare(rtl::StrToBcd(u"-2"), rtl::StrToBcd(u"1")), 0);
    EXPECT_GT(rtl::BcdCompare(rtl::StrToBcd(u"10"), rtl::StrToBcd(u"9.99")), 0);
}

// Records of every precision and scale, with and without leading and trailing zeros and sign, from a
// fixed sequence.
std::vector<rtl::TBcd> SampleBcds() {
    std::vector<rtl::TBcd> out;
    // A fixed seed and fixed linear-congruential constants give the same samples on every run. The
    // shift by 16 keeps the state's upper bits.
    std::uint32_t seed = 777;
    const auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    // Eight rounds per precision. Bit 0 zeroes the first third of the digits, bit 1 zeroes the
    // last third, bit 2 sets the sign, and round 7 is all zeros with the sign set. For p = 9,
    // digits 0–2 are leading and 6–8 trailing.
    for (int p = 0; p <= rtl::kMaxBcdDigits; ++p)
        for (int round = 0; round < 8; ++round) {
            rtl::TBcd b{};
            b.Precision = static_cast<std::uint8_t>(p);
            for (int i = 0; i < p; ++i) {
                int d = static_cast<int>(next() >> 16) % 10;
                if ((round & 1) && i < p / 3) d = 0;        // leading zeros
                if ((round & 2) && i >= p - p / 3) d = 0;   // trailing zeros
                if (round == 7) d = 0;                      // zero
                rtl::SetBcdDigit(b, i, d);
            }
            // The scale is drawn from 0 to min(p, 63), so it never exceeds the digit count. A
            // precision of 0 takes scale 0 without drawing a number.
            const int scale = p == 0 ? 0 : static_cast<int>(next() >> 16) % (std::min(p, 63) + 1);
            // The sign flag 0x80 and the scale share one byte.
            b.SignSpecialPlaces = static_cast<std::uint8_t>((round & 4 ? 0x80 : 0) | scale);
            out.push_back(b);
        }
    return out;
}

TEST(Bcd, CompactIsTheTextRoundTrip) {
    // CompactBcd must equal the record obtained by printing and re-reading, i.e. with its
    // redundant zeros dropped.
    for (const rtl::TBcd& b : SampleBcds())
        ASSERT_EQ(rtl::StrToBcd(rtl::BcdToStr(b)), rtl::CompactBcd(b)) << rtl::Utf16ToUtf8(rtl::BcdToStr(b));
}

TEST(Bcd, ScaledIntegerAtTheRecordsOwnScale) {
    for (const rtl::TBcd& b : SampleBcds()) {
        // Nineteen digits can exceed INT64_MAX; eighteen never do.
        if (b.Precision > 18) continue;
        std::int64_t expected = 0;
        // At the record's own scale, the integer is just its digits in order. For example,
        // 1,2,3,4,5 at scale 2 gives 12345.
        for (int i = 0; i < b.Precision; ++i) expected = expected * 10 + rtl::BcdDigit(b, i);
        if (rtl::BcdIsNegative(b)) expected = -expected;
        // Starting at 1 catches a call that reports success without writing, except where the
        // expected value is itself 1.
        std::int64_t v = 1;
        ASSERT_TRUE(rtl::BcdToScaledInt64(b, rtl::BcdScale(b), v));
        ASSERT_EQ(expected, v) << rtl::Utf16ToUtf8(rtl::BcdToStr(b));
    }
}

TEST(Bcd, ScaledIntegersAsTheirDecimalText) {
    // The digits of the integer, with zeros before the point up to the scale.
    const auto byText = [](std::int64_t v, int scale) {
        const bool negative = v < 0;
        // The magnitude is taken through unsigned arithmetic, so INT64_MIN does not overflow when
        // negated.
        const std::uint64_t m = negative ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
        std::string digits = std::to_string(m);
        // Example with v = -7 and scale 2: "7" is padded to "007", the point goes in as "0.07",
        // and the text read is "-0.07".
        if (static_cast<int>(digits.size()) <= scale) digits.insert(0, scale - digits.size() + 1, '0');
        if (scale > 0) digits.insert(digits.size() - static_cast<std::size_t>(scale), ".");
        return rtl::StrToBcd(rtl::Utf8ToUtf16((negative ? "-" : "") + digits));
    };
    // Scales from 19 up to 63 put every digit of the integer after the point.
    for (std::int64_t v : {std::int64_t{0}, std::int64_t{7}, std::int64_t{-7}, std::int64_t{1234567}, std::int64_t{-100},
                           INT64_MAX, INT64_MIN})
        for (int scale : {0, 1, 2, 4, 18, 19, 25, 63})
            ASSERT_EQ(byText(v, scale), rtl::ScaledInt64ToBcd(v, scale)) << v << " scale " << scale;
}

// Every record of the samples is valid; a digit above 9 makes it invalid at each place within its precision, and at
// no place beyond it. More than 64 digits are never valid.
TEST(Bcd, ValidWithNoDigitAbove9WithinItsPrecision) {
    for (const rtl::TBcd& sample : SampleBcds()) {
        ASSERT_TRUE(rtl::BcdIsValid(sample)) << rtl::Utf16ToUtf8(rtl::BcdToStr(sample));
        for (int i = 0; i < rtl::kMaxBcdDigits; ++i)
            for (int nibble = 10; nibble <= 15; ++nibble) {
                rtl::TBcd b = sample;
                rtl::SetBcdDigit(b, i, nibble);
                // A nibble from 10 to 15 invalidates the record exactly when its place lies inside
                // the precision.
                ASSERT_EQ(i >= sample.Precision, rtl::BcdIsValid(b))
                    << "precision " << int(sample.Precision) << ", digit " << i << " set to " << nibble;
            }
    }
    // A precision above 64 is invalid even when every digit is zero.
    for (int precision : {65, 100, 255}) {
        rtl::TBcd b{};
        b.Precision = static_cast<std::uint8_t>(precision);
        EXPECT_FALSE(rtl::BcdIsValid(b)) << precision;
    }
    rtl::TBcd b = rtl::StrToBcd(u"-12.34");
    rtl::SetBcdDigit(b, 1, 0xC);
    // The message shows the bad nibble as the hex letter C in place of the second digit.
    EXPECT_EQ(u"'-1C.34' is not a valid BCD value", rtl::InvalidBcdMessage(b));
}

// The double and the float nearest to each record's exact value, as strtod and strtof read its decimal text; a float
// too large is refused, one too small is a zero of the value's sign.
TEST(Bcd, NearestDoubleAndFloat) {
    std::vector<rtl::TBcd> records = SampleBcds();
    for (const char16_t* text : {u"0.000000000000000000000000000000000000000000000700649232162408536",
                                 u"-0.000000000000000000000000000000000000000000000000000000000000001",
                                 u"340282356779733661637539395458142568447.9", u"340282356779733661637539395458142568448",
                                 u"16777217.000000000000001", u"1.004999999999999999999"})
        records.push_back(rtl::StrToBcd(text));
    for (const rtl::TBcd& b : records) {
        const std::string text = rtl::Utf16ToUtf8(rtl::BcdToStr(b));
        // The results must be exactly equal; there is no tolerance.
        ASSERT_EQ(std::strtod(text.c_str(), nullptr), rtl::BcdToDouble(b)) << text;
        const float expected = std::strtof(text.c_str(), nullptr);
        float single = 7;
        // BcdToSingle reports failure exactly where strtof overflows to infinity.
        ASSERT_EQ(!std::isinf(expected), rtl::BcdToSingle(b, single)) << text;
        if (std::isinf(expected)) continue;
        ASSERT_EQ(expected, single) << text;
        // The sign bits are compared separately, since -0.0 equals 0.0 under ==.
        ASSERT_EQ(std::signbit(expected), std::signbit(single)) << text;
    }
}

// A number's text as the engine reads one, with its own places or rounded once to given ones, half away from zero;
// texts that are no number, and values beyond a record, give false.
TEST(Bcd, DecimalTextsWithTheirOwnOrGivenPlaces) {
    struct Case {
        const char* text;
        int places;
        const char16_t* shown;  // nullptr: refused
        // For refusals, the scale field selects the expected kind of refusal instead.
        int scale;              // of the record read; of one refused, 0 for no number, 1 for beyond a record
    };
    const std::string sixtyFour(64, '9'), sixtyFive(65, '1');
    // From these cases: places -1 keeps the text's own places, while given places round half away
    // from zero. For example, 1.005 gives 1.01, -9.995 gives -10 and 2.5 at 0 places gives 3.
    // "1e-70" with its own places is beyond a record, but at 2 places it is 0.
    const Case cases[] = {
        {"12.5", -1, u"12.5", 1},          {" -0.50 ", -1, u"-0.5", 2},       {"+.5", -1, u"0.5", 1},
        {"5.", -1, u"5", 0},               {"1.5E-3", -1, u"0.0015", 4},      {"-1e1", -1, u"-10", 0},
        {"007.250", -1, u"7.25", 3},       {"0", -1, u"0", 0},                {"-0.000", -1, u"0", 3},
        {"1.005", 2, u"1.01", 2},          {"-1.004999", 2, u"-1", 2},        {"9.995", 2, u"10", 2},
        {"-9.995", 2, u"-10", 2},          {"0.0004", 2, u"0", 2},            {"0.005", 2, u"0.01", 2},
        {"0.4", 0, u"0", 0},               {"2.5", 0, u"3", 0},               {"12", 3, u"12", 3},
        {"1e-70", 2, u"0", 2},             {"1.5e2", 2, u"150", 2},           {sixtyFive.c_str(), -1, nullptr, 1},
        {"", -1, nullptr, 0},              {"  ", 2, nullptr, 0},             {"abc", -1, nullptr, 0},
        {"1,5", -1, nullptr, 0},           {"1e", -1, nullptr, 0},            {"--1", -1, nullptr, 0},
        {".", -1, nullptr, 0},             {"1.5e300", -1, nullptr, 1},       {"1e-70", -1, nullptr, 1},
        {"1 2", -1, nullptr, 0},           {"0.5", 64, nullptr, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " to " + std::to_string(c.places) + " places");
        rtl::TBcd b{};
        const rtl::TDecimalText read = rtl::DecimalTextToBcd(c.text, c.places, b);
        if (!c.shown) {
            // A refused case is checked only for its kind of refusal.
            EXPECT_EQ(c.scale == 0 ? rtl::TDecimalText::NoNumber : rtl::TDecimalText::BeyondRecord, read);
            continue;
        }
        ASSERT_EQ(rtl::TDecimalText::Read, read);
        EXPECT_EQ(std::u16string(c.shown), rtl::BcdToStr(b));
        EXPECT_EQ(c.scale, rtl::BcdScale(b));
    }
    // Sixty-four digits are the most a record holds.
    rtl::TBcd b{};
    constexpr auto kRead = rtl::TDecimalText::Read, kBeyond = rtl::TDecimalText::BeyondRecord;
    // Sixty-three nines plus one place make 64 digits, which fit; sixty-four nines plus one place
    // need 65.
    EXPECT_EQ(kRead, rtl::DecimalTextToBcd(sixtyFour.substr(1) + ".5", 1, b));
    EXPECT_EQ(64, b.Precision);
    EXPECT_EQ(kBeyond, rtl::DecimalTextToBcd(sixtyFour + ".5", 1, b));
    // Rounding 63 nines .5 to 0 places carries into a 1 followed by 63 zeros, which is still 64
    // digits.
    EXPECT_EQ(kRead, rtl::DecimalTextToBcd(sixtyFour.substr(1) + ".5", 0, b));
    EXPECT_EQ(u"1" + std::u16string(63, u'0'), rtl::BcdToStr(b));
    EXPECT_EQ(kBeyond, rtl::DecimalTextToBcd(sixtyFour + ".5", 0, b)) << "rounds up to 65 digits";
    // Sixty-four digits read with their own places fit exactly.
    EXPECT_EQ(kRead, rtl::DecimalTextToBcd(sixtyFour, -1, b));
    EXPECT_EQ(64, b.Precision);
}

TEST(DateTime, DayNumbersAndTimeStamps) {
    std::int32_t day = 0;
    ASSERT_TRUE(rtl::TryEncodeDayNumber(1899, 12, 30, day));
    // 1899-12-30 is kDateDelta, and 0001-01-01 is day 1.
    EXPECT_EQ(rtl::kDateDelta, day);
    ASSERT_TRUE(rtl::TryEncodeDayNumber(1, 1, 1, day));
    EXPECT_EQ(1, day);
    int y, m, d;
    rtl::DecodeDayNumber(738000, y, m, d);
    std::int32_t back = 0;
    ASSERT_TRUE(rtl::TryEncodeDayNumber(y, m, d, back));
    EXPECT_EQ(738000, back);
    // 2023 is not a leap year, so February 29 is refused.
    EXPECT_FALSE(rtl::TryEncodeDayNumber(2023, 2, 29, day));

    const rtl::TDateTime dt = rtl::EncodeDate(2024, 2, 29) + rtl::EncodeTime(13, 5, 7, 250);
    const rtl::TSQLTimeStamp ts = rtl::DateTimeToSQLTimeStamp(dt);
    EXPECT_EQ(2024, ts.Year);
    EXPECT_EQ(2, ts.Month);
    EXPECT_EQ(29, ts.Day);
    EXPECT_EQ(13, ts.Hour);
    // Fractions holds the 250 milliseconds as given.
    EXPECT_EQ(250u, ts.Fractions);
    EXPECT_EQ(u"2024-02-29 13:05:07.250", rtl::SQLTimeStampToStr(ts));
    // EXPECT_DOUBLE_EQ allows the few units of last-place error that the trip through fields may
    // add.
    EXPECT_DOUBLE_EQ(dt, rtl::SQLTimeStampToDateTime(ts));
}

TEST(DateTime, EveryDayOfTheCalendarDecodesToTheDateThatEncodesIt) {
    // Every day number from 1 up to the last day of year 9999 must survive a decode followed by an
    // encode.
    for (std::int32_t day = 1; day <= 3652059; ++day) {  // 0001-01-01 to 9999-12-31
        int y, m, d;
        rtl::DecodeDayNumber(day, y, m, d);
        std::int32_t back = 0;
        ASSERT_TRUE(rtl::TryEncodeDayNumber(y, m, d, back)) << day;
        ASSERT_EQ(day, back);
    }
}

TEST(DateTime, MillisecondsRoundHalfAwayFromZero) {
    // The rounding of a time stamp's milliseconds, against the library's: around halves, whole numbers
    // and the limit above which every double is whole.
    for (double base : {0.0, 1.0, 86399999.0, 2.5e14, 4503599627370495.0})
        for (double offset : {0.0, 0.25, 0.4999999999999999, 0.5, 0.5000000000000001, 0.75, 1.5})
            for (double sign : {1.0, -1.0}) {
                const double x = sign * (base + offset);
                // std::llround rounds halves away from zero, which is the behaviour RoundToInt64
                // must match.
                ASSERT_EQ(std::llround(x), rtl::RoundToInt64(x)) << x;
            }
}

TEST(Variant, KindsAndConversions) {
    EXPECT_EQ(rtl::varInteger, rtl::Variant(std::int32_t{5}).kind());
    EXPECT_EQ(rtl::varString, rtl::Variant::FromAnsi("x").kind());
    EXPECT_EQ(8209, rtl::Variant::FromBytes({1, 2}).kind());
    EXPECT_EQ(42, rtl::Variant::FromOleStr(u"42").toInt32());
    EXPECT_EQ(u"1.5", rtl::Variant(1.5).toString());
    // UINT64_MAX passes through text in both directions without loss.
    EXPECT_EQ(UINT64_MAX, rtl::Variant::FromOleStr(u"18446744073709551615").toUInt64());
    EXPECT_EQ(u"18446744073709551615", rtl::Variant(UINT64_MAX).toString());
    EXPECT_THROW(rtl::Variant::FromOleStr(u"abc").toInt64(), rtl::EVariantError);
    // 2^40 does not fit in 32 bits and raises EOverflow rather than being truncated.
    EXPECT_THROW(rtl::Variant(std::int64_t{1} << 40).toInt32(), rtl::EOverflow);
    EXPECT_EQ(u"12.34", rtl::Variant::FromBcd(rtl::StrToBcd(u"12.34")).toString());
}

TEST(Variant, FloatsBeyondA64BitIntegerAreRefusedNeverWrapped) {
    // The doubles next to 2^63 on either side, the least 64-bit integer itself, and values up to the old bound.
    const double below = std::nextafter(9223372036854775808.0, 0.0);
    // The largest double below 2^63 converts exactly.
    EXPECT_EQ(static_cast<std::int64_t>(below), rtl::Variant(below).toInt64());
    EXPECT_EQ(INT64_MIN, rtl::Variant(-9223372036854775808.0).toInt64());
    for (double d : {9223372036854775808.0, 9.25e18, -9.25e18, std::nextafter(-9223372036854775808.0, -1e19),
                     static_cast<double>(9.2233720e18f)})
        EXPECT_THROW(rtl::Variant(d).toInt64(), rtl::EOverflow) << d;
    // Out-of-range text raises EVariantError, not EOverflow.
    EXPECT_THROW(rtl::Variant::FromOleStr(u"9.25e18").toInt64(), rtl::EVariantError);
}

}  // namespace

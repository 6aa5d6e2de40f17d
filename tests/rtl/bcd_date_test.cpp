#include <gtest/gtest.h>

#include "rtl/bcd.h"
#include "rtl/date_time.h"
#include "rtl/exceptions.h"
#include "rtl/variant.h"

namespace {

TEST(Bcd, TextRoundTripAndLayout) {
    const rtl::TBcd b = rtl::StrToBcd(u"-123.45");
    EXPECT_EQ(5, b.Precision);
    EXPECT_EQ(2, rtl::BcdScale(b));
    EXPECT_TRUE(rtl::BcdIsNegative(b));
    EXPECT_EQ(0x12, b.Fraction[0]);
    EXPECT_EQ(0x34, b.Fraction[1]);
    EXPECT_EQ(0x50, b.Fraction[2]);
    EXPECT_EQ(u"-123.45", rtl::BcdToStr(b));
    EXPECT_EQ(u"0", rtl::BcdToStr(rtl::StrToBcd(u"-0.00")));
    EXPECT_THROW(rtl::StrToBcd(u"1.2.3"), rtl::EBcdException);
}

TEST(Bcd, ScaledIntegersAndComparison) {
    std::int64_t v = 0;
    EXPECT_TRUE(rtl::BcdToScaledInt64(rtl::StrToBcd(u"12.345"), 2, v));
    EXPECT_EQ(1235, v);
    EXPECT_FALSE(rtl::BcdToScaledInt64(rtl::StrToBcd(u"12.345"), 2, v, false));
    EXPECT_TRUE(rtl::BcdToScaledInt64(rtl::StrToBcd(u"-9223372036854775808"), 0, v));
    EXPECT_EQ(INT64_MIN, v);
    EXPECT_FALSE(rtl::BcdToScaledInt64(rtl::StrToBcd(u"9223372036854775808"), 0, v));
    EXPECT_EQ(u"-0.0001", rtl::BcdToStr(rtl::ScaledInt64ToBcd(-1, 4)));
    EXPECT_EQ(0, rtl::BcdCompare(rtl::StrToBcd(u"1.50"), rtl::StrToBcd(u"01.5")));
    EXPECT_LT(rtl::BcdCompare(rtl::StrToBcd(u"-2"), rtl::StrToBcd(u"1")), 0);
    EXPECT_GT(rtl::BcdCompare(rtl::StrToBcd(u"10"), rtl::StrToBcd(u"9.99")), 0);
}

TEST(DateTime, DayNumbersAndTimeStamps) {
    std::int32_t day = 0;
    ASSERT_TRUE(rtl::TryEncodeDayNumber(1899, 12, 30, day));
    EXPECT_EQ(rtl::kDateDelta, day);
    ASSERT_TRUE(rtl::TryEncodeDayNumber(1, 1, 1, day));
    EXPECT_EQ(1, day);
    int y, m, d;
    rtl::DecodeDayNumber(738000, y, m, d);
    std::int32_t back = 0;
    ASSERT_TRUE(rtl::TryEncodeDayNumber(y, m, d, back));
    EXPECT_EQ(738000, back);
    EXPECT_FALSE(rtl::TryEncodeDayNumber(2023, 2, 29, day));

    const rtl::TDateTime dt = rtl::EncodeDate(2024, 2, 29) + rtl::EncodeTime(13, 5, 7, 250);
    const rtl::TSQLTimeStamp ts = rtl::DateTimeToSQLTimeStamp(dt);
    EXPECT_EQ(2024, ts.Year);
    EXPECT_EQ(2, ts.Month);
    EXPECT_EQ(29, ts.Day);
    EXPECT_EQ(13, ts.Hour);
    EXPECT_EQ(250u, ts.Fractions);
    EXPECT_EQ(u"2024-02-29 13:05:07.250", rtl::SQLTimeStampToStr(ts));
    EXPECT_DOUBLE_EQ(dt, rtl::SQLTimeStampToDateTime(ts));
}

TEST(Variant, KindsAndConversions) {
    EXPECT_EQ(rtl::varInteger, rtl::Variant(std::int32_t{5}).kind());
    EXPECT_EQ(rtl::varString, rtl::Variant::FromAnsi("x").kind());
    EXPECT_EQ(8209, rtl::Variant::FromBytes({1, 2}).kind());
    EXPECT_EQ(42, rtl::Variant::FromOleStr(u"42").toInt32());
    EXPECT_EQ(u"1.5", rtl::Variant(1.5).toString());
    EXPECT_EQ(UINT64_MAX, rtl::Variant::FromOleStr(u"18446744073709551615").toUInt64());
    EXPECT_EQ(u"18446744073709551615", rtl::Variant(UINT64_MAX).toString());
    EXPECT_THROW(rtl::Variant::FromOleStr(u"abc").toInt64(), rtl::EVariantError);
    EXPECT_THROW(rtl::Variant(std::int64_t{1} << 40).toInt32(), rtl::EOverflow);
    EXPECT_EQ(u"12.34", rtl::Variant::FromBcd(rtl::StrToBcd(u"12.34")).toString());
}

}  // namespace

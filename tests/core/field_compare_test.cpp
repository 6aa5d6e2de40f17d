/*
 * Tests the comparison helpers for field values. It covers the text, byte, BCD and variant
 * comparers with their TCompareOptions, then CompareFields and CompareFieldValue over records of a
 * TMemData. Sign reduces each result to -1, 0 or 1, since only the sign is checked. The fixture
 * writes values into two fresh record buffers, compares the field across them and frees complex
 * field storage before the buffers go away.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/field_compare.h"
#include "core/mem_data_set.h"
#include "mem_data_fixture.h"
#include "rtl/exceptions.h"

namespace {

using namespace core;
using kes::test::AddField;
using kes::test::OpenWithFields;
using kes::test::RecBuf;

// Comparers may return any magnitude, so only the sign is compared.
int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

TEST(CompareText, PartialOptionsAndPrimitives) {
    struct Case {
        const char* first;
        const char* second;
        TCompareOptions options;
        int sign;
    };
    // coPartialKey gives 0 when the first text is a prefix of the second and 1 when it is longer.
    // coPartialCompare gives 0 when the first occurs inside the second, so B matches ABC and X
    // does not. With coOrdinalCompare, a sorts after B even with coCaseInsensitive, while with no
    // options a sorts before B.
    const Case cases[] = {
        {"AB", "ABC", {coPartialKey}, 0},
        {"ABCD", "ABC", {coPartialKey}, 1},
        {"", "ABC", {coPartialKey}, 0},
        {"B", "ABC", {coPartialCompare}, 0},
        {"X", "ABC", {coPartialCompare}, 1},
        {"b", "ABC", {coPartialCompare, coCaseInsensitive}, 0},
        {"abc", "ABC", {coCaseInsensitive}, 0},
        {"abc", "ABD", {coCaseInsensitive}, -1},
        {"a", "B", {coOrdinalCompare}, 1},
        {"a", "B", {coOrdinalCompare, coCaseInsensitive}, 1},
        {"a", "B", {}, -1},
        {"abc", "abc", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " / " + c.second);
        EXPECT_EQ(c.sign, Sign(CompareStrValues(c.first, c.second, c.options)));
        EXPECT_EQ(c.sign, Sign(CompareWideStrValues(rtl::u16(c.first), rtl::u16(c.second), c.options)))
            << "ANSI and UTF-16 text give the same answer";
    }
    EXPECT_EQ(-1, CompareStrW(u"a", u"b"));
    EXPECT_EQ(1, CompareStrW(u"ab", u"a"));
    // InternalWStrLComp returns 0 for ab against abc with no options set.
    EXPECT_EQ(0, InternalWStrLComp(u"ab", u"abc", {}));
}

TEST(CompareBytes, WholePrefixAndSubstring) {
    const std::uint8_t a[] = {1, 2};
    const std::uint8_t b[] = {1, 2, 3};
    const std::uint8_t c[] = {2, 3};
    const std::uint8_t big[] = {0xFF};
    // Without options a shorter prefix sorts first. coPartialCompare finds 2 3 inside 1 2 3, and
    // coPartialKey matches 1 2 as a prefix.
    EXPECT_EQ(-1, CompareBinValues(a, 2, b, 3, {}));
    EXPECT_EQ(1, CompareBinValues(b, 3, a, 2, {}));
    EXPECT_EQ(0, CompareBinValues(c, 2, b, 3, {coPartialCompare}));
    EXPECT_EQ(1, CompareBinValues(b, 3, c, 2, {coPartialCompare}));
    EXPECT_EQ(0, CompareBinValues(a, 2, b, 3, {coPartialKey}));
    EXPECT_EQ(1, CompareBinValues(big, 1, a, 2, {})) << "bytes compare unsigned";
}

TEST(CompareBcd, AroundZero) {
    // 0.5 and 0.50 compare equal and -2 sorts below -1.5, so both sign and scale are taken into
    // account.
    EXPECT_GT(core::BcdCompare(rtl::StrToBcd(u"0.5"), rtl::StrToBcd(u"0.25")), 0);
    EXPECT_LT(core::BcdCompare(rtl::StrToBcd(u"-0.5"), rtl::StrToBcd(u"0.25")), 0);
    EXPECT_EQ(0, core::BcdCompare(rtl::StrToBcd(u"0.5"), rtl::StrToBcd(u"0.50")));
    EXPECT_LT(core::BcdCompare(rtl::StrToBcd(u"-2"), rtl::StrToBcd(u"-1.5")), 0);
}

TEST(CompareVariants, OrderingAndEquality) {
    EXPECT_LT(VarCompareValues(rtl::Variant(std::int32_t{2}), rtl::Variant(2.5)), 0);
    // Integers and doubles compare by value, and the largest unsigned 64-bit value sorts above -1
    // rather than wrapping.
    EXPECT_EQ(0, VarCompareValues(rtl::Variant(std::int64_t{3}), rtl::Variant(3.0)));
    EXPECT_GT(VarCompareValues(rtl::Variant(std::uint64_t{18446744073709551615ull}), rtl::Variant(std::int64_t{-1})), 0);
    EXPECT_LT(VarCompareValues(rtl::Variant::FromUString(u"abc"), rtl::Variant::FromAnsi("abd")), 0);
    // Null equals null but not an empty string; "7" equals 7, while "x" does not equal 1.
    EXPECT_TRUE(VarEqualValues(rtl::Variant::Null(), rtl::Variant::Null()));
    EXPECT_FALSE(VarEqualValues(rtl::Variant::Null(), rtl::Variant::FromUString(u"")));
    EXPECT_FALSE(VarEqualValues(rtl::Variant::FromUString(u"x"), rtl::Variant(std::int32_t{1})));
    EXPECT_TRUE(VarEqualValues(rtl::Variant::FromUString(u"7"), rtl::Variant(std::int32_t{7})));
}

// Two-record fixture for comparisons of field values.
class FieldCompareTest : public ::testing::Test {
protected:
    void Open() { OpenWithFields(data); }
    // A null argument is not written, so the field keeps the null state of the fresh buffer, which
    // the null-ordering test expects.
    int Compare(TFieldDesc* f, const rtl::Variant& v1, const rtl::Variant& v2, TCompareOptions options = {}) {
        RecBuf b1(data), b2(data);
        if (!v1.isNull()) data.PutFieldAsVariant(f, b1, v1);
        if (!v2.isNull()) data.PutFieldAsVariant(f, b2, v2);
        const int r = CompareFields(data, b1, b2, f, options, false);
        // Both buffers have their complex fields freed before they go out of scope, as
        // PerTypeStoredForms also does.
        data.FreeComplexFields(b1, true);
        data.FreeComplexFields(b2, true);
        return Sign(r);
    }
    TMemData data;
};

TEST_F(FieldCompareTest, NullsSortFirstUnlessInverted) {
    TFieldDesc* f = AddField(data, u"I", dtInt32);
    Open();
    const rtl::Variant null = rtl::Variant::Null();
    const rtl::Variant one(std::int32_t{1});
    // Null sorts before a value and equals null; coInvertNullOrder puts it after the value.
    EXPECT_EQ(-1, Compare(f, null, one));
    EXPECT_EQ(1, Compare(f, one, null));
    EXPECT_EQ(0, Compare(f, null, null));
    EXPECT_EQ(1, Compare(f, null, one, {coInvertNullOrder}));
    EXPECT_EQ(-1, Compare(f, one, null, {coInvertNullOrder}));
}

TEST_F(FieldCompareTest, PerTypeStoredForms) {
    struct Case {
        TDataType type;
        rtl::Variant a, b;
        int sign;
    };
    // Each case holds two values of one type and the expected sign. Unsigned types compare
    // unsigned (65000 above 1), currency keeps four decimals, and the timestamps differ only in
    // their last part.
    const Case cases[] = {
        {dtInt8, rtl::Variant(std::int32_t{-3}), rtl::Variant(std::int32_t{2}), -1},
        {dtInt16, rtl::Variant(std::int32_t{300}), rtl::Variant(std::int32_t{-300}), 1},
        {dtInt64, rtl::Variant(std::int64_t{-5000000000}), rtl::Variant(std::int64_t{1}), -1},
        {dtUInt16, rtl::Variant(std::int32_t{65000}), rtl::Variant(std::int32_t{1}), 1},
        {dtUInt64, rtl::Variant(std::uint64_t{18446744073709551615ull}), rtl::Variant(std::uint64_t{1}), 1},
        {dtFloat, rtl::Variant(1.5), rtl::Variant(1.5), 0},
        {dtSingle, rtl::Variant(-1.0), rtl::Variant(1.0), -1},
        {dtCurrency, rtl::Variant(1.0001), rtl::Variant(1.0002), -1},
        {dtBCD, rtl::Variant::FromUString(u"10.5"), rtl::Variant::FromUString(u"9.75"), 1},
        {dtBoolean, rtl::Variant(false), rtl::Variant(true), -1},
        {dtBoolean, rtl::Variant(true), rtl::Variant(true), 0},
        {dtString, rtl::Variant::FromUString(u"apple"), rtl::Variant::FromUString(u"banana"), -1},
        {dtExtString, rtl::Variant::FromUString(u"pear"), rtl::Variant::FromUString(u"apple"), 1},
        {dtWideString, rtl::Variant::FromUString(u"b"), rtl::Variant::FromUString(u"a"), 1},
        {dtExtWideString, rtl::Variant::FromUString(u"same"), rtl::Variant::FromUString(u"same"), 0},
        {dtVarBytes, rtl::Variant::FromBytes({1, 2}), rtl::Variant::FromBytes({1, 2, 3}), -1},
        {dtExtVarBytes, rtl::Variant::FromBytes({5}), rtl::Variant::FromBytes({4, 9}), 1},
        {dtSQLTimeStamp, rtl::Variant::FromSQLTimeStamp({2020, 1, 1, 0, 0, 0, 0}),
         rtl::Variant::FromSQLTimeStamp({2020, 1, 1, 0, 0, 0, 1}), -1},
    };
    // A fresh data set per case gives each type its own single field of size 10.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        TMemData d;
        TFieldDesc* f = AddField(d, u"F", c.type, 10);
        OpenWithFields(d);
        RecBuf b1(d), b2(d);
        d.PutFieldAsVariant(f, b1, c.a);
        d.PutFieldAsVariant(f, b2, c.b);
        EXPECT_EQ(c.sign, Sign(CompareFields(d, b1, b2, f, {}, false)));
        // Swapping the records must flip the sign, so each case checks both orders.
        EXPECT_EQ(-c.sign, Sign(CompareFields(d, b2, b1, f, {}, false)));
        d.FreeComplexFields(b1, true);
        d.FreeComplexFields(b2, true);
    }
}

TEST_F(FieldCompareTest, DateTimesWithinAMillisecondAreEqual) {
    TFieldDesc* f = AddField(data, u"D", dtDateTime);
    Open();
    const double base = rtl::EncodeDate(2020, 5, 5) + rtl::EncodeTime(10, 0, 0, 0);
    // Half a millisecond expressed in days, the unit of the stored date-time double.
    const double halfMs = 0.5 / 86400000.0;
    RecBuf b1(data), b2(data);
    data.PutFieldAsVariant(f, b1, rtl::Variant::FromDate(base));
    // Stored directly: the variant path would round to the millisecond.
    const double near = base + halfMs, far = base + 4 * halfMs;
    std::memcpy(static_cast<char*>(b2.get()) + f->Offset(), &near, 8);
    // SetNull with false marks the field as holding a value so the raw bytes are compared; the
    // mark stays for the second write.
    data.SetNull(f, b2, false);
    // near is half a millisecond later and compares equal; far is two milliseconds later and sorts
    // after.
    EXPECT_EQ(0, CompareFields(data, b1, b2, f, {}, false));
    std::memcpy(static_cast<char*>(b2.get()) + f->Offset(), &far, 8);
    EXPECT_EQ(-1, Sign(CompareFields(data, b1, b2, f, {}, false)));
}

TEST_F(FieldCompareTest, TextAgainstOtherTypesGoesThroughItsTextForm) {
    TFieldDesc* i = AddField(data, u"I", dtInt32);
    TFieldDesc* g = AddField(data, u"G", dtGuid);
    TFieldDesc* u = AddField(data, u"U", dtUInt64);
    TFieldDesc* o = AddField(data, u"O", dtExtended);
    Open();
    RecBuf rec(data);
    data.PutFieldAsVariant(i, rec, rtl::Variant(std::int32_t{42}));
    data.PutFieldAsVariant(g, rec, rtl::Variant::FromUString(u"{ABCDEF}"));
    data.PutFieldAsVariant(u, rec, rtl::Variant::FromUString(u"18446744073709551615"));
    data.SetNull(o, rec, false);
    // The text 42, given as ANSI or as wide text, equals the integer 42, while 41 differs.
    EXPECT_EQ(0, CompareFieldValue(data, "42", dtString, i, rec, {}, false));
    EXPECT_EQ(0, CompareFieldValue(data, u"42", dtWideString, i, rec, {}, false));
    EXPECT_NE(0, CompareFieldValue(data, "41", dtString, i, rec, {}, false));
    EXPECT_EQ(0, CompareFieldValue(data, "{abcdef}", dtGuid, g, rec, {}, false)) << "GUIDs ignore case";
    EXPECT_EQ(0, CompareFieldValue(data, "18446744073709551615", dtString, u, rec, {}, false))
        << "unsigned 64-bit values are formatted unsigned";
    // Text against the dtExtended field raises EConvertError, and a value typed as dtObject raises
    // EAssertionFailed.
    EXPECT_THROW(CompareFieldValue(data, "1", dtString, o, rec, {}, false), rtl::EConvertError);
    EXPECT_THROW(CompareFieldValue(data, "1", dtObject, i, rec, {}, false), rtl::EAssertionFailed);
}

TEST_F(FieldCompareTest, TrailingBlanksCountOnlyWithoutTrimming) {
    TFieldDesc* f = AddField(data, u"S", dtString, 10);
    TFieldDesc* w = AddField(data, u"W", dtWideString, 10);
    Open();
    // Without trimming, trailing blanks make AB sort before AB followed by two blanks, for ANSI
    // and wide fields alike; SetTrimVarChar(true) makes the two equal.
    EXPECT_EQ(-1, Compare(f, rtl::Variant::FromUString(u"AB"), rtl::Variant::FromUString(u"AB  ")));
    EXPECT_EQ(-1, Compare(w, rtl::Variant::FromUString(u"AB"), rtl::Variant::FromUString(u"AB  ")));
    data.SetTrimVarChar(true);
    EXPECT_EQ(0, Compare(f, rtl::Variant::FromUString(u"AB"), rtl::Variant::FromUString(u"AB  ")));
    EXPECT_EQ(0, Compare(w, rtl::Variant::FromUString(u"AB"), rtl::Variant::FromUString(u"AB  ")));
}

TEST_F(FieldCompareTest, EmptyPartialKeyMatchesAnsiAndWideFields) {
    TFieldDesc* f = AddField(data, u"S", dtString, 10);
    TFieldDesc* w = AddField(data, u"W", dtWideString, 10);
    Open();
    RecBuf rec(data);
    data.PutFieldAsVariant(f, rec, rtl::Variant::FromUString(u"ABC"));
    data.PutFieldAsVariant(w, rec, rtl::Variant::FromUString(u"ABC"));
    // With coPartialKey an empty value matches any text and a prefix matches, while a value longer
    // than the stored ABC sorts after it.
    EXPECT_EQ(0, CompareFieldValue(data, "", dtString, f, rec, {coPartialKey}, false));
    EXPECT_EQ(0, CompareFieldValue(data, u"", dtWideString, w, rec, {coPartialKey}, false));
    EXPECT_EQ(0, CompareFieldValue(data, "AB", dtString, f, rec, {coPartialKey}, false));
    EXPECT_EQ(1, CompareFieldValue(data, u"ABCD", dtWideString, w, rec, {coPartialKey}, false));
}

}  // namespace

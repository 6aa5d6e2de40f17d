/*
 * Checks the text helpers against fixed expectations: UTF-16 to UTF-8 conversion and back,
 * replacement of input that cannot be decoded, ASCII-only and full upper-casing, number formatting
 * and parsing, FormatS placeholders, and the message and class name of a failed assertion.
 */
#include <gtest/gtest.h>

#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace {

TEST(Text, Utf8RoundTripKeepsCharactersOutsideTheBmp) {
    // The character before z lies outside the BMP, so here it is a surrogate pair that must come
    // back from UTF-8 as the same pair; Utf8Length must equal the byte count of the encoded
    // string.
    const std::u16string wide = u"a\u00e9\u20ac\U0001F600z";
    const std::string utf8 = rtl::Utf16ToUtf8(wide);
    EXPECT_EQ("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", utf8);
    EXPECT_EQ(wide, rtl::Utf8ToUtf16(utf8));
    EXPECT_EQ(utf8.size(), rtl::Utf8Length(wide));
}

TEST(Text, InvalidInputBecomesReplacementCharacter) {
    EXPECT_EQ(u"a\uFFFDb", rtl::Utf8ToUtf16("a\xFF" "b"));
    EXPECT_EQ(u"\uFFFD\uFFFD", rtl::Utf8ToUtf16("\xE2\x82"));  // cut sequence at the end: byte by byte
    // A lone high surrogate has no partner, so it becomes a single replacement character.
    EXPECT_EQ("\xEF\xBF\xBD", rtl::Utf16ToUtf8(std::u16string(1, char16_t(0xD800))));
}

TEST(Text, AsciiCaseFoldingTouchesOnlyAsciiLetters) {
    EXPECT_EQ(0, rtl::CompareTextAscii(u"GetDriverFunc", u"GETDRIVERFUNC"));
    // Non-ASCII letters are not folded, so two that differ only in case still compare unequal.
    EXPECT_NE(0, rtl::CompareTextAscii(u"\u00e9", u"\u00c9"));
    EXPECT_LT(rtl::CompareTextAscii(u"abc", u"abd"), 0);
    // A proper prefix sorts before the longer string.
    EXPECT_LT(rtl::CompareTextAscii(u"ab", u"abc"), 0);
    EXPECT_EQ(u"\u00e9ABC", rtl::UpperCaseAscii(u"\u00e9abc"));
    // AnsiUpperCase, unlike UpperCaseAscii, also raises the non-ASCII letter.
    EXPECT_EQ(u"\u00c9ABC", rtl::AnsiUpperCase(u"\u00e9abc"));
}

TEST(Text, NumbersUseTheFixedFormat) {
    EXPECT_EQ(u"1.5", rtl::FloatToStr(1.5));
    EXPECT_EQ(u"-9223372036854775808", rtl::IntToStr(INT64_MIN));
    std::int64_t v = 0;
    EXPECT_TRUE(rtl::TryStrToInt64(u" 9223372036854775807 ", v));
    EXPECT_EQ(INT64_MAX, v);
    // One past INT64_MAX fails instead of wrapping around.
    EXPECT_FALSE(rtl::TryStrToInt64(u"9223372036854775808", v));
    EXPECT_THROW(rtl::StrToInt(u"12x"), rtl::EConvertError);
}

TEST(Text, FormatReplacesEachPlaceholderInOrder) {
    EXPECT_EQ(u"Field ID not found", rtl::FormatS(u"Field %s not found", {u"ID"}));
    EXPECT_EQ(u"100% a-b", rtl::FormatS(u"100%% %s-%s", {u"a", u"b"}));
}

TEST(Exceptions, AssertionNamesTheUnit) {
    try {
        rtl::Assert(false, "MemData");
        FAIL();
    } catch (const rtl::EAssertionFailed& e) {
        EXPECT_EQ(u"Assertion failure (MemData)", e.message());
        EXPECT_STREQ("EAssertionFailed", e.className());
    }
}

}  // namespace

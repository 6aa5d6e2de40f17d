/*
 * Tests the Encoding, WideStringBuilder and Marshal helpers of core. It covers Encoding instances
 * looked up by code page and their UTF-16, UTF-8 and ANSI conversions, builder growth, replace and
 * insert, and typed reads and writes at byte offsets in an owned global block. Each test works on
 * shared Encoding instances or on local objects only.
 */
#include <gtest/gtest.h>

#include "core/clr_classes.h"
#include "rtl/exceptions.h"

namespace {

using core::Encoding;
using core::TBytes;
using core::WideStringBuilder;

TEST(Encoding, SharedInstancesByCodePage) {
    // GetEncoding returns the same shared object as the named accessors, so the tests compare
    // addresses; code page 1252 and ASCII both resolve to Default.
    EXPECT_EQ(&Encoding::Default(), &Encoding::GetEncoding(1252));
    EXPECT_EQ(&Encoding::Default(), &Encoding::ASCII());
    EXPECT_EQ(&Encoding::Unicode(), &Encoding::GetEncoding(1200));
    EXPECT_EQ(&Encoding::BigEndianUnicode(), &Encoding::GetEncoding(1201));
    EXPECT_EQ(&Encoding::UTF8(), &Encoding::GetEncoding(65001));
}

TEST(Encoding, Utf16Forms) {
    // Five bytes give two full little-endian units, and the odd fifth byte is dropped.
    EXPECT_EQ(2u, Encoding::Unicode().GetWideString(TBytes{65, 0, 66, 0, 67}).size()) << "a trailing odd byte is ignored";
    EXPECT_EQ(u"AB", Encoding::BigEndianUnicode().GetWideString(TBytes{0, 65, 0, 66}));
    EXPECT_EQ((TBytes{0, 65, 0, 66}), Encoding::BigEndianUnicode().GetBytes(std::u16string(u"AB")));
    EXPECT_EQ((TBytes{65, 0, 66, 0}), Encoding::Unicode().GetBytes(std::u16string(u"AB")));
    const std::u16string afterZero = Encoding::BigEndianUnicode().GetWideString(TBytes{0, 65, 0, 0, 0, 66}, 0, 6);
    EXPECT_EQ(3u, afterZero.size());
    EXPECT_EQ(u'A', afterZero[0]);
    EXPECT_EQ(0, afterZero[2]) << "units after a zero unit stay zero";
}

TEST(Encoding, Utf8IntoExistingArrayChecksRoom) {
    TBytes bytes(4, 0xEE);
    // Taking é and y writes C3 A9 79 from byte 1 on and returns 3, the bytes written; byte 0 keeps
    // its 0xEE.
    EXPECT_EQ(3, Encoding::UTF8().GetBytes(std::u16string(u"x\u00e9y"), 2, 2, bytes, 1));
    EXPECT_EQ((TBytes{0xEE, 0xC3, 0xA9, 'y'}), bytes);
    // Two euro signs need six UTF-8 bytes, more than the four-byte array holds, so the call
    // throws.
    EXPECT_THROW(Encoding::UTF8().GetBytes(std::u16string(u"\u20ac\u20ac"), 1, 2, bytes, 0), rtl::Exception);
    EXPECT_EQ(1, Encoding::UTF8().GetBytes(std::string("\xC3\xA9"), 1, 1, bytes, 0)) << "counts characters taken";
    EXPECT_EQ(u"\u00e9", Encoding::UTF8().GetWideString(TBytes{0xC3, 0xA9}));
}

TEST(Encoding, ConvertBetweenInstances) {
    const TBytes src{'a', 'b', 'c', 'd'};
    // The same encoding on both sides copies the byte range: index 1 with count 2 gives b and c.
    EXPECT_EQ((TBytes{'b', 'c'}), Encoding::Convert(Encoding::ANSI(), Encoding::ANSI(), src, 1, 2));
    // UTF-8 to little-endian UTF-16 turns a and b into a 0 b 0.
    EXPECT_EQ((TBytes{'a', 0, 'b', 0}), Encoding::Convert(Encoding::UTF8(), Encoding::Unicode(), src, 0, 2));
}

TEST(WideStringBuilder, GrowthRuleAndCapacityBoundedGetChar) {
    WideStringBuilder b(4);
    b.Append(u"0123456789");
    // Appending ten units to a capacity of 4 grows it to 12. Adding x (11 units) still fits, and
    // yz (13 units) grows it to 19.
    EXPECT_EQ(12, b.Capacity());
    b.Append(u'x');
    EXPECT_EQ(12, b.Capacity());
    EXPECT_EQ(u'x', b.GetChar(10));
    EXPECT_EQ(0, b.GetChar(11)) << "never-written room reads as zero";
    // Index 12 equals the capacity and still reads zero rather than failing.
    EXPECT_EQ(0, b.GetChar(12));
    b.Append(u"yz");
    EXPECT_EQ(13 + 6, b.Capacity());
    EXPECT_EQ(u"0123456789xyz", b.ToString());
}

TEST(WideStringBuilder, ReplaceNeverSearchesInsertedText) {
    WideStringBuilder b(u"aba", 3);
    // Replacing a with aa gives aabaa rather than an endless expansion, because the scan goes on
    // after each inserted text.
    b.Replace(u"a", u"aa");
    EXPECT_EQ(u"aabaa", b.ToString());
    b.Replace(u"aa", u"c");
    EXPECT_EQ(u"cbc", b.ToString());
    // An empty search text leaves the content unchanged.
    b.Replace(u"", u"q");
    EXPECT_EQ(u"cbc", b.ToString());
    b.Insert(1, u"--");
    EXPECT_EQ(u"c--bc", b.ToString());
    // Appending the builder to itself copies its whole content at that moment, colons included,
    // which doubles it.
    b.Append(u':', 3).Append(&b);
    EXPECT_EQ(u"c--bc:::c--bc:::", b.ToString());
}

TEST(Marshal, TypedAccessAndStrings) {
    core::HGlobalPtr block = core::AllocHGlobalOwned(32);
    // Offsets 1, 3 and 11 are unaligned but do not overlap: two bytes from 1, eight from 3 to 10,
    // then the pointer from 11, all inside the 32-byte block.
    core::Marshal::WriteInt16(block.get(), 1, -2);
    core::Marshal::WriteInt64(block.get(), 3, INT64_MIN);
    core::Marshal::WriteIntPtr(block.get(), 11, block.get());
    EXPECT_EQ(-2, core::Marshal::ReadInt16(block.get(), 1));
    EXPECT_EQ(INT64_MIN, core::Marshal::ReadInt64(block.get(), 3));
    EXPECT_EQ(block.get(), core::Marshal::ReadIntPtr(block.get(), 11));
    // The length argument cuts the copy to two characters; without it, the copy stops at the
    // terminating zero.
    EXPECT_EQ("ab", core::Marshal::PtrToStringAnsi("abc", 2));
    EXPECT_EQ("abc", core::Marshal::PtrToStringAnsi("abc"));
    // The copy stops at the embedded zero, giving ab.
    EXPECT_EQ(u"ab", core::Marshal::PtrToStringUni(u"ab\0cd"));
}

}  // namespace

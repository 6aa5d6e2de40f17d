/*
 * Exercises three groups of helpers from core/mem_utils: conversion of a two-field timestamp into
 * a floating date-time value, in-place trimming and bounded copying of narrow and UTF-16 C
 * strings, and the compress/uncompress wrappers. Each test calls the helpers directly and checks
 * both the results and the exception types and messages raised on bad input.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/mem_utils.h"

namespace {

TEST(TimeStampToDateTime, ConvertsAndRejects) {
    EXPECT_DOUBLE_EQ(0.5, core::TimeStampToDateTime({43200000, 693594}));
    EXPECT_DOUBLE_EQ(-1.25, core::TimeStampToDateTime({21600000, 693593}));
    // The try/FAIL/catch form is used instead of EXPECT_THROW so that the message text can be
    // compared as well as the type.
    try {
        core::TimeStampToDateTime({5, 0});
        FAIL();
    } catch (const rtl::EConvertError& e) {
        EXPECT_EQ(u"'0.5' is not a valid timestamp", e.message());
    }
    // A negative first field is refused too, with the same exception type as a zero second field.
    EXPECT_THROW(core::TimeStampToDateTime({-1, 5}), rtl::EConvertError);
}

TEST(StrTrim, BlanksAndNulsBecomeNul) {
    char text[] = "ab  ";
    core::StrTrim(text);
    // Comparing five bytes checks that both trailing blanks were overwritten with NUL, not just
    // that the string now ends after "ab"; the fifth byte is the literal's own terminator.
    EXPECT_EQ(0, std::memcmp(text, "ab\0\0", 5));
    char blanks[] = "   ";
    core::StrTrim(blanks);
    EXPECT_STREQ("", blanks);
    char16_t wide[] = u"x y \0 ";
    // The length 6 covers the embedded NUL and the blank after it, so trimming from the end must
    // treat NUL like a blank to reach "x y".
    core::StrTrimW(wide, 6);
    EXPECT_EQ(u"x y", std::u16string(wide));
    char16_t dest[4];
    // dest holds three characters plus a terminator; at most 3 are taken from the longer source,
    // and the result is terminated.
    core::StrLCopyW(dest, u"abcdef", 3);
    EXPECT_EQ(u"abc", std::u16string(dest));
}

TEST(Zlib, RoundTripAndTooSmallTarget) {
    std::vector<std::uint8_t> source(10000);
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i % 7);
    std::vector<std::uint8_t> packed(20000);
    std::uint32_t packedLen = static_cast<std::uint32_t>(packed.size());
    // The input repeats 0..6, so it packs well. The length is in-out: capacity on entry, bytes
    // written on return; 1 means success.
    EXPECT_EQ(1, core::compress(packed.data(), packedLen, source.data(), static_cast<std::uint32_t>(source.size())));
    EXPECT_LT(packedLen, source.size());
    std::vector<std::uint8_t> unpacked(source.size());
    std::uint32_t unpackedLen = static_cast<std::uint32_t>(unpacked.size());
    EXPECT_EQ(1, core::uncompress(unpacked.data(), unpackedLen, packed.data(), packedLen));
    EXPECT_EQ(source.size(), unpackedLen);
    EXPECT_EQ(source, unpacked);

    std::uint32_t tinyLen = 4;
    try {
        core::compress(packed.data(), tinyLen, source.data(), static_cast<std::uint32_t>(source.size()));
        FAIL();
    } catch (const core::EZLibError& e) {
        EXPECT_EQ(u"ZLib error: target buffer may be too small", e.message());
    }
    EXPECT_EQ(4u, tinyLen) << "the length stays as it was after a failure";

    std::uint8_t garbage[16] = {1, 2, 3, 4, 5};
    unpackedLen = static_cast<std::uint32_t>(unpacked.size());
    // Sixteen bytes that are not a valid stream raise a decompression error, a different type from
    // the compress failure above.
    EXPECT_THROW(core::uncompress(unpacked.data(), unpackedLen, garbage, sizeof garbage), core::EZDecompressionError);
    // CompressProc is a function pointer that is expected to start out pointing at compress.
    EXPECT_EQ(core::CompressProc, &core::compress);
}

}  // namespace

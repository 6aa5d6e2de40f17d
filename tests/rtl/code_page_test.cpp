// Table-driven code pages: the packed form of a table, reading and writing sequences of one, two and four bytes,
// characters that several sequences read as, and the refusals.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "rtl/code_page.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace {

using rtl::TCodePage;
using rtl::TCodePageRun;
using rtl::TCodePageTable;

// ASCII; 86 and 87 read as U+0000 (no character of the set); 82 83 as U+00E9 and U+00EA; A1 starts pairs: A1 40..42
// read as U+4E00.., A1 43 and A1 44 both as U+FFFD and A1 45 as U+00E9 too, written as 82 (named); four-byte
// sequences from 81 30 81 30 read as U+0100.., and from 90 30 81 30 as U+10000...
TCodePageTable Sample() {
    TCodePageTable t;
    t.maxCharBytes = 4;
    t.runs = {{0x00, 0x80, 0, false},          {0x86, 2, 0, true},           {0x82, 2, 0xE9, false},
              {0xA140, 3, 0x4E00, false},      {0xA143, 2, 0xFFFD, true},    {0xA145, 1, 0xE9, false},
              {0x81308130, 20, 0x100, false},  {0x90308130, 0x100000, 0x10000, false}};
    t.writes = {{0xE9, 0x82}};
    return t;
}

std::string Convert(const TCodePage& page, std::string_view utf8) {
    std::string out(utf8.size() * 4, '\0');
    out.resize(page.FromUtf8(utf8, out.data(), out.size()));
    return out;
}

std::string Read(const TCodePage& page, std::string_view bytes) {
    std::string out(bytes.size() * 3, '\0');
    out.resize(page.ToUtf8(bytes, out.data(), out.size()));
    return out;
}

std::string MessageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const rtl::EConvertError& e) {
        return rtl::Utf16ToUtf8(e.message());
    }
    return "<no error>";
}

TEST(CodePage, PackedTableUnpacksAsItWas) {
    const TCodePageTable t = Sample();
    const std::string packed = rtl::PackCodePageTable(t);
    EXPECT_EQ(std::string::npos, packed.find_first_not_of(
                                     "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"));
    EXPECT_TRUE(rtl::UnpackCodePageTable(packed) == t);
    for (const std::string& damaged : {packed.substr(0, packed.size() / 2), std::string("!!")})
        EXPECT_THROW(rtl::UnpackCodePageTable(damaged), rtl::EConvertError) << damaged;
}

TEST(CodePage, FourByteSequencesFollowEachOther) {
    EXPECT_EQ(0x81308131u, TCodePage::NextSequence(0x81308130));
    EXPECT_EQ(0x81308230u, TCodePage::NextSequence(0x81308139));
    EXPECT_EQ(0x81318130u, TCodePage::NextSequence(0x8130FE39));
    EXPECT_EQ(0x82308130u, TCodePage::NextSequence(0x8139FE39));
    EXPECT_EQ(0xA141u, TCodePage::NextSequence(0xA140));
    EXPECT_EQ(2, TCodePage::SequenceLength(0xA140));
}

TEST(CodePage, ReadsAndWritesByTheTable) {
    const TCodePage page(Sample(), "SAMPLE");
    EXPECT_EQ("a\xC3\xA9\xE4\xB8\x81" "\xC4\x81\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
              Read(page, "a\x82\xA1\x41\x81\x30\x81\x31\x90\x30\x81\x30\xE3\x32\x9A\x35"));
    EXPECT_EQ(std::string("\0\xEF\xBF\xBD\xC3\xA9", 6), Read(page, "\x86\xA1\x44\xA1\x45"));
    // U+00E9 as named, U+00EA as its one sequence; U+10FFFF beyond the basic plane.
    EXPECT_EQ("\x82\x83\xA1\x42\xE3\x32\x9A\x35", Convert(page, "\xC3\xA9\xC3\xAA\xE4\xB8\x82\xF4\x8F\xBF\xBF"));
    std::string out(8, '\0');
    const std::u16string pair = u"\U0001F600";
    EXPECT_EQ(4u, page.FromUtf16(pair, out.data(), out.size()));
    EXPECT_EQ("\x94\x39\xFC\x36", out.substr(0, 4));
}

// The UTF-8 of so many bytes takes at most what the sequence of the most UTF-8 for its bytes gives for each byte.
TEST(CodePage, MaxUtf8OfBytesIsTheWidestSequencePerByte) {
    TCodePageTable ascii;
    ascii.runs = {{0x00, 0x80, 0, false}};
    TCodePageTable pairs;  // ASCII and pairs of three bytes of UTF-8: one and a half a byte
    pairs.maxCharBytes = 2;
    pairs.runs = {{0x00, 0x80, 0, false}, {0xA140, 3, 0x4E00, false}};
    TCodePageTable katakana = pairs;  // a byte that reads as three bytes of UTF-8
    katakana.runs.push_back({0xB1, 1, 0xFF71, false});
    const struct {
        TCodePageTable table;
        std::size_t bytes, utf8;
    } cases[] = {{ascii, 5, 5},    {pairs, 0, 0},     {pairs, 4, 6},  {pairs, 5, 8},
                 {katakana, 5, 15}, {Sample(), 5, 10}, {Sample(), 1, 2}};
    for (const auto& k : cases) EXPECT_EQ(k.utf8, TCodePage(k.table, "T").MaxUtf8Of(k.bytes)) << k.bytes;
}

TEST(CodePage, RefusesWhatTheSetDoesNotHold) {
    const TCodePage page(Sample(), "SAMPLE");
    // Several sequences read as U+FFFD and as U+0000, and the table names none of them.
    EXPECT_EQ("Character U+FFFD cannot be held in character set SAMPLE",
              MessageOf([&] { Convert(page, "a\xEF\xBF\xBD"); }));
    EXPECT_EQ("Character U+0000 cannot be held in character set SAMPLE",
              MessageOf([&] { Convert(page, std::string_view("\0", 1)); }));
    EXPECT_EQ("Character U+03A9 cannot be held in character set SAMPLE", MessageOf([&] { Convert(page, "\xCE\xA9"); }));
    EXPECT_EQ("The 8-bit text is not valid UTF-8: byte FF at offset 1 starts no character",
              MessageOf([&] { Convert(page, "a\xFFz"); }));
    std::string out(8, '\0');
    const std::u16string lone = u"a\xDC00";
    EXPECT_EQ("The text holds U+DC00, a lone surrogate, which is no character",
              MessageOf([&] { page.FromUtf16(lone, out.data(), out.size()); }));
    EXPECT_EQ("The text holds bytes that are no character of character set SAMPLE: byte A1 at offset 1",
              MessageOf([&] { Read(page, "a\xA1\x50"); }));
    EXPECT_EQ("The text holds bytes that are no character of character set SAMPLE: byte A1 at offset 0",
              MessageOf([&] { Read(page, "\xA1"); }));
    EXPECT_EQ("The text holds bytes that are no character of character set SAMPLE: byte 85 at offset 0",
              MessageOf([&] { Read(page, "\x85\x30\x81\x30"); }));
}

TEST(CodePage, ATableThatWritesACharacterAsAnotherIsRefused) {
    TCodePageTable t = Sample();
    t.writes = {{0xEA, 0x82}};
    EXPECT_THROW(TCodePage(t, "BAD"), rtl::EConvertError);
    t = Sample();
    t.runs.push_back({0x82, 1, 0x41, false});  // a sequence twice
    EXPECT_THROW(TCodePage(t, "BAD"), rtl::EConvertError);
}

}  // namespace

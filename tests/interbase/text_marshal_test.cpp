// Text between UTF-16 strings and the client's 8-bit buffers.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "interbase/text_marshal.h"
#include "rtl/exceptions.h"

namespace {

using ib::Utf8ToWs;

// Returns the UTF-16 units written, result / 2 of them; result is a byte count.
std::vector<char16_t> Units(const std::vector<unsigned char>& src, int destBytes, bool addNull, int& result) {
    // A guard byte pattern past destBytes shows any write beyond the buffer.
    std::vector<unsigned char> dest(static_cast<std::size_t>(destBytes) + 8, 0xEE);
    // The buffer holds destBytes plus 8 guard bytes, and the loop below checks those guards.
    result = Utf8ToWs(src.data(), static_cast<int>(src.size()), dest.data(), destBytes, addNull);
    for (std::size_t k = static_cast<std::size_t>(destBytes); k < dest.size(); ++k)
        EXPECT_EQ(0xEE, dest[k]) << "write past the buffer at byte " << k;
    std::vector<char16_t> units(static_cast<std::size_t>(result) / 2);
    if (!units.empty()) std::memcpy(units.data(), dest.data(), units.size() * 2);
    return units;
}

TEST(Utf8ToWs, DecodesAndTerminatesWithinTheBuffer) {
    // Three characters of one, two and three bytes: 'A', é (C3 A9) and € (E2 82 AC), which decode
    // to 0x41, 0xE9 and 0x20AC.
    const std::vector<unsigned char> text = {0x41, 0xC3, 0xA9, 0xE2, 0x82, 0xAC};
    struct Case {
        int destBytes;
        bool addNull;
        int result;
        std::vector<char16_t> units;
    };
    // destBytes 5 with a terminator: only 4 bytes are usable, room for two units; the terminator
    // takes the second, leaving {0x41, 0} and a result of 4.
    const Case cases[] = {
        {8, true, 8, {0x41, 0xE9, 0x20AC, 0}},
        {6, true, 6, {0x41, 0xE9, 0}},       // the terminator replaces the last character
        {7, true, 6, {0x41, 0xE9, 0}},       // odd size: the last byte is never written
        {5, true, 4, {0x41, 0}},
        {6, false, 6, {0x41, 0xE9, 0x20AC}},
        {5, false, 4, {0x41, 0xE9}},         // a character that does not fit is dropped
        {1, true, 0, {}},
        {0, true, 0, {}},
    };
    for (const Case& c : cases) {
        int result = -1;
        const auto units = Units(text, c.destBytes, c.addNull, result);
        EXPECT_EQ(c.result, result) << "destBytes " << c.destBytes;
        EXPECT_EQ(c.units, units) << "destBytes " << c.destBytes;
    }
}

TEST(Utf8ToWs, FourByteFormsBecomeSurrogatePairsAndAreNeverSplit) {
    // "a", U+1F600, "b"
    const std::vector<unsigned char> text = {0x61, 0xF0, 0x9F, 0x98, 0x80, 0x62};
    int result = 0;
    // F0 9F 98 80 decodes to the pair D83D DE00, so 10 bytes hold all four units and the
    // terminator.
    EXPECT_EQ((std::vector<char16_t>{0x61, 0xD83D, 0xDE00, 0x62, 0}), Units(text, 10, true, result));
    // Room for "a" and one unit: the pair is dropped whole.
    EXPECT_EQ((std::vector<char16_t>{0x61}), Units(text, 4, false, result));
    // The terminator replaces the whole pair, not its low half.
    EXPECT_EQ((std::vector<char16_t>{0x61, 0}), Units(text, 6, true, result));
    // Four bytes: "a" and the terminator.
    EXPECT_EQ(4, result);
}

// Texts long enough for the runs that widen many bytes at once: plain ASCII with a two-byte character or a zero
// byte at every place, in buffers from too short to roomy, against a one-character-at-a-time decoding.
TEST(Utf8ToWs, LongTextsMatchCharacterByCharacterDecoding) {
    const auto expected = [](const std::vector<unsigned char>& src, int destBytes, bool addNull, int& result) {
        // Reference decoding of a single character at a time, using only the even part of
        // destBytes; the texts hold only ASCII and two-byte forms, so only those are decoded.
        const int usable = destBytes > 0 ? (destBytes & ~1) : 0;
        std::vector<char16_t> units;
        for (std::size_t j = 0; j < src.size() && src[j] != 0; ++j) {
            char16_t c = src[j];
            if (c >= 0x80) c = static_cast<char16_t>((c & 0x1F) << 6 | (src[++j] & 0x3F));
            // Stops at the first unit that does not fit, like the decoder under test.
            if (2 * static_cast<int>(units.size()) + 2 > usable) break;
            units.push_back(c);
        }
        if (addNull && usable >= 2) {
            // A full buffer gives up its last unit to the terminator: "abcd" with destBytes 7 uses
            // 6 bytes, so {a, b, c} becomes {a, b, 0} with a result of 6.
            if (2 * static_cast<int>(units.size()) + 2 > usable) units.pop_back();
            units.push_back(0);
        }
        result = 2 * static_cast<int>(units.size());
        return units;
    };
    // Each length is tried as plain letters, then with é in each position in turn, then cut by a
    // zero byte in each position in turn.
    for (std::size_t length = 1; length <= 40; ++length) {
        std::vector<unsigned char> ascii(length);
        for (std::size_t k = 0; k < length; ++k) ascii[k] = static_cast<unsigned char>('a' + k % 26);
        std::vector<std::vector<unsigned char>> texts = {ascii};
        for (std::size_t at = 0; at < length; ++at) {
            std::vector<unsigned char> accented = ascii;
            // The letter at that position becomes C3, and A9 is inserted after it, making the text
            // one byte longer.
            accented[at] = 0xC3;
            accented.insert(accented.begin() + static_cast<std::ptrdiff_t>(at) + 1, 0xA9);
            texts.push_back(accented);
            std::vector<unsigned char> cut = ascii;
            cut[at] = 0;
            texts.push_back(cut);
        }
        for (const auto& text : texts)
            for (int destBytes : {0, 7, 16, 17, 2 * static_cast<int>(length), 2 * static_cast<int>(length) + 2, 96})
                for (bool addNull : {false, true}) {
                    int result = -1, want = -2;
                    const auto units = Units(text, destBytes, addNull, result);
                    EXPECT_EQ(expected(text, destBytes, addNull, want), units)
                        << "length " << length << ", destBytes " << destBytes << ", addNull " << addNull;
                    EXPECT_EQ(want, result) << "length " << length << ", destBytes " << destBytes;
                }
    }
}

TEST(Utf8ToWs, ZeroByteEndsTheText) {
    const std::vector<unsigned char> text = {0x41, 0x00, 0x42};
    int result = 0;
    // Decoding stops at the zero byte even though the source length counts the 'B' after it.
    EXPECT_EQ((std::vector<char16_t>{0x41, 0}), Units(text, 10, true, result));
}

TEST(Utf8ToWs, BadInputIsRefusedNamingTheByteThatStartsNoCharacter) {
    struct Case {
        std::vector<unsigned char> bytes;
        const char* message;
    };
    // Cases include a sequence cut off at the end, a continuation byte in first place, F4 90
    // (above U+10FFFF), and E9 followed by FF; each message names the byte that begins the bad
    // sequence and its offset.
    const Case cases[] = {
        {{0x41, 0xC3}, "not UTF-8: byte C3 at offset 1 starts no character"},
        {{0xE2, 0x82}, "not UTF-8: byte E2 at offset 0 starts no character"},
        {{0x41, 0x42, 0xC3, 0x41}, "not UTF-8: byte C3 at offset 2 starts no character"},
        {{0x80, 0x41}, "not UTF-8: byte 80 at offset 0 starts no character"},
        {{0x41, 0xF4, 0x90, 0x80, 0x80}, "not UTF-8: byte F4 at offset 1 starts no character"},
        {{0x41, 0xE9, 0xFF, 0x42}, "not UTF-8: byte E9 at offset 1 starts no character"},
    };
    for (const Case& c : cases) {
        char16_t dest[8];
        try {
            // sizeof dest is 16 bytes, room for every case.
            Utf8ToWs(c.bytes.data(), static_cast<int>(c.bytes.size()), dest, sizeof dest, true);
            ADD_FAILURE() << "no failure for " << c.message;
        } catch (const ib::EMalformedUtf8& e) {
            EXPECT_STREQ(c.message, e.what());
        }
    }
    char16_t dest[4];
    // A null source or destination fails an assertion rather than raising the UTF-8 error.
    EXPECT_THROW(Utf8ToWs(nullptr, 1, dest, 8, true), rtl::EAssertionFailed);
    EXPECT_THROW(Utf8ToWs("a", 1, nullptr, 8, true), rtl::EAssertionFailed);
}

TEST(Utf8ToAnsi, KeepsWholeCharactersAndTheTerminator) {
    // Six bytes: one for A, two for é, three for the euro sign.
    const char* text = "A\xC3\xA9\xE2\x82\xAC";  // A, e-acute, euro sign
    struct Case {
        int destSize;
        int result;
        std::string bytes;
    };
    // destSize counts the terminator and so does the result: with 6 bytes, A and é take 3, the
    // euro sign's 3 more would leave no room for the terminator, so the result is 4.
    const Case cases[] = {
        {1, 1, ""},
        {2, 2, "A"},
        {3, 2, "A"},  // e-acute takes two bytes: not cut in half
        {4, 4, "A\xC3\xA9"},
        {6, 4, "A\xC3\xA9"},
        {7, 7, "A\xC3\xA9\xE2\x82\xAC"},
        {20, 7, "A\xC3\xA9\xE2\x82\xAC"},
    };
    for (const Case& c : cases) {
        std::vector<char> dest(static_cast<std::size_t>(c.destSize) + 4, '#');
        EXPECT_EQ(c.result, ib::Utf8ToAnsi(text, 6, dest.data(), c.destSize)) << c.destSize;
        EXPECT_EQ(c.bytes, std::string(dest.data())) << c.destSize;
        // The byte at destSize is never touched.
        EXPECT_EQ('#', dest[static_cast<std::size_t>(c.destSize)]) << c.destSize;
    }
}

TEST(WsToUtf8, EncodesWholeCharactersWithoutTerminator) {
    const char16_t text[] = {u'A', 0xE9, 0xD83D, 0xDE00, 0};
    struct Case {
        int destSize;
        std::string bytes;
    };
    // destSize is the byte limit and nothing is terminated: at 6, A and é take 3 and the pair's 4
    // bytes would reach 7, so it is dropped whole.
    const Case cases[] = {
        {1, "A"}, {2, "A"}, {3, "A\xC3\xA9"}, {6, "A\xC3\xA9"}, {7, "A\xC3\xA9\xF0\x9F\x98\x80"},
        {10, "A\xC3\xA9\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) {
        std::vector<char> dest(static_cast<std::size_t>(c.destSize) + 2, '#');
        const int n = ib::WsToUtf8(text, dest.data(), c.destSize);
        EXPECT_EQ(c.bytes, std::string(dest.data(), static_cast<std::size_t>(n))) << c.destSize;
        // The byte just past the returned count must still be '#', proving no terminator was
        // written.
        EXPECT_EQ('#', dest[static_cast<std::size_t>(n)]) << "terminator written at " << c.destSize;
    }
    char dest[4] = {'#', '#', '#', '#'};
    // A null source writes nothing and returns 0.
    EXPECT_EQ(0, ib::WsToUtf8(nullptr, dest, 4));
    EXPECT_EQ('#', dest[0]);
}

TEST(AnsiToUtf8, CopiesWholeCharacters) {
    char dest[8] = {};
    EXPECT_EQ(0, ib::AnsiToUtf8(nullptr, dest, 8));
    // With a limit of 3, x and é fit exactly; with a limit of 2, é would be split, so only x is
    // copied.
    EXPECT_EQ(3, ib::AnsiToUtf8("x\xC3\xA9y", dest, 3));
    EXPECT_EQ(4, ib::AnsiToUtf8("x\xC3\xA9y", dest, 8));
    EXPECT_EQ(std::string("x\xC3\xA9"), std::string(dest, 3));
    EXPECT_EQ(1, ib::AnsiToUtf8("x\xC3\xA9y", dest, 2));
}

TEST(Utf8PrefixBytes, CountsWholeCharacters) {
    const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80  ";  // a, e acute, U+1F600, two blanks: 9 bytes
    const struct {
        int chars, bytes;
    } cases[] = {{0, 0}, {1, 1}, {2, 3}, {3, 7}, {4, 8}, {5, 9}, {6, 9}};
    for (const auto& k : cases) EXPECT_EQ(k.bytes, ib::Utf8PrefixBytes(text.data(), 9, k.chars)) << k.chars;
    EXPECT_EQ(0, ib::Utf8PrefixBytes(text.data(), 0, 3));
    // A UTF-8 form of one to three bytes needs one UTF-16 unit, and a four-byte form needs a
    // surrogate pair.
    EXPECT_EQ(1, ib::Utf16UnitsPerChar(1));
    EXPECT_EQ(1, ib::Utf16UnitsPerChar(3));
    EXPECT_EQ(2, ib::Utf16UnitsPerChar(4));
}

// A fixed text loses only its padding, and that only down to its characters.
TEST(Utf8FixedTextBytes, DropsOnlyPaddingDownToTheCharacters) {
    const std::string blanks(20, ' ');
    const struct {
        std::string text;
        int chars, bytes;
    } cases[] = {
        {"a" + blanks, 3, 3},                          // padding down to three characters
        {"aaaa" + blanks, 3, 4},                       // a fourth stored character stays
        {"a b" + blanks, 3, 3},
        {"a \xC3\xA9" + blanks, 2, 4},                 // a blank within the value stays
        {"\xE6\x97\xA5 " + blanks, 3, 5},              // the character and its first blanks
        {"abc", 3, 3},
        {"abcdef", 3, 6},                              // no padding: nothing goes
        {std::string(9, 'x') + blanks, 3, 9},          // past the eight-byte steps
        {"a" + blanks + "b", 3, 22},
        {blanks, 0, 0},
        {"", 3, 0},
    };
    for (const auto& k : cases)
        EXPECT_EQ(k.bytes, ib::Utf8FixedTextBytes(k.text.data(), static_cast<int>(k.text.size()), k.chars))
            << k.text << " " << k.chars;
}

TEST(StringMarshal, RoundTripsThroughClientBuffers) {
    const std::u16string text = u"Gr\u00FC\u00DFe \U0001F600";
    // With the flag true the text goes out as UTF-8, the emoji as four bytes.
    const std::string bytes = ib::StringToGDS(text, true);
    EXPECT_EQ(std::string("Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80"), bytes);
    EXPECT_EQ(text, ib::PtrToStringGDS(bytes.c_str(), true));
    // Given 4 bytes, reading stops after the two-byte ü.
    EXPECT_EQ(u"Gr\u00FC", ib::PtrToStringGDS(bytes.data(), 4, false));
    EXPECT_EQ(std::string(), ib::StringToGDS(u"", false));
    // Both an empty string and a null pointer give empty results.
    EXPECT_EQ(u"", ib::PtrToStringGDS(nullptr, false));
}

}  // namespace

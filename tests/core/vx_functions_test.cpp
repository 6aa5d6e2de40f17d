/*
 * Checks the conversion helpers in core against fixed cases: BCD rescaling, bounded UTF-8 and
 * UTF-16 buffer conversion, whole-string encode and decode, code-page conversion, and small
 * pointer, counter and event helpers. NormalizeBcd is also run against NormalizeBcdByDigits, a
 * digit-by-digit restatement of its rule. Both take seeded pseudo-random records and a grid of
 * target precisions and scales, and they must agree on the whole output record and on the returned
 * flag.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/vx_functions.h"
#include "rtl/bcd.h"
#include "rtl/text.h"

namespace {

using rtl::BcdToStr;
using rtl::StrToBcd;

TEST(NormalizeBcd, RescalesAndReportsLostDigits) {
    const rtl::TBcd in = StrToBcd(u"123.45");
    rtl::TBcd out{};
    // 123.45 has three integer digits and two fraction digits. The target keeps three and one, so
    // the 5 is dropped, the call reports false, and out holds the truncated 123.4.
    EXPECT_FALSE(core::NormalizeBcd(in, out, 4, 1));
    EXPECT_EQ(u"123.4", BcdToStr(out));
    EXPECT_EQ(4, out.Precision);
    // Widening to 7,3 puts one zero in front and one behind, giving the digits 0123450, packed two
    // per byte as the next checks read them. Nothing is lost, so the result is true.
    EXPECT_TRUE(core::NormalizeBcd(in, out, 7, 3));
    EXPECT_EQ(7, out.Precision);
    EXPECT_EQ(3, rtl::BcdScale(out));
    EXPECT_EQ(0x01, out.Fraction[0]);
    EXPECT_EQ(0x23, out.Fraction[1]);
    EXPECT_EQ(0x45, out.Fraction[2]);
    EXPECT_EQ(0x00, out.Fraction[3]) << "the nibble after the last digit is cleared";

    rtl::TBcd untouched = StrToBcd(u"9");
    const rtl::TBcd before = untouched;
    // A precision above rtl::kMaxBcdDigits fails before anything is written, so out keeps its
    // earlier value.
    EXPECT_FALSE(core::NormalizeBcd(in, untouched, 65, 2));
    EXPECT_EQ(before, untouched);

    EXPECT_FALSE(core::NormalizeBcd(StrToBcd(u"1234.5"), out, 4, 1)) << "integer part overflows";
    // Leading zeros and a trailing fraction zero are dropped without losing any non-zero digit,
    // and the sign is kept.
    EXPECT_TRUE(core::NormalizeBcd(StrToBcd(u"-0012.50"), out, 4, 1));
    EXPECT_EQ(u"-12.5", BcdToStr(out));
}

// The rule digit by digit: digits move by the difference of the integer parts, digits beyond the
// record's precision count as zeros, a lost digit makes the result false.
bool NormalizeBcdByDigits(const rtl::TBcd& in, rtl::TBcd& out, int precision, int scale) {
    if (precision > rtl::kMaxBcdDigits) return false;
    const int p = in.Precision;
    const int s = rtl::BcdScale(in);
    // Positions outside 0..p-1 read as zero. Shifting right therefore pulls zeros in at the front,
    // and nibbles past the input's precision never count as lost.
    const auto digit = [&](int i) { return (i >= 0 && i < p) ? rtl::BcdDigit(in, i) : 0; };
    rtl::TBcd result = in;
    bool ok = true;
    // With the same precision and scale, no digit moves and none is lost; only the nibbles past
    // the precision are cleared below.
    if (!(p == precision && s == scale)) {
        // When the scale shrinks, the last s - scale fraction digits are dropped and each must be
        // zero. When the scale grows, the start index is already below the bound and the loop does
        // nothing.
        for (int i = p - 1; i >= p - (s - scale) && i >= 0; --i)
            if (digit(i) != 0) ok = false;
        // k is how many integer digits the target lacks. 123.45 (5,2) to (4,1) gives 3 - 3 = 0, so
        // nothing moves. To (7,3) gives 3 - 4 = -1, so each digit i takes input digit i - 1 and a
        // zero leads.
        const int k = (p - s) - (precision - scale);
        // A positive k drops the k leading digits, so each of them must be zero for the result to
        // be exact.
        for (int i = 0; i < k; ++i)
            if (digit(i) != 0) ok = false;
        if (k != 0)
            for (int i = 0; i < precision; ++i) rtl::SetBcdDigit(result, i, digit(i + k));
    }
    // Digits past the new precision are zeroed, which the whole-record comparison in the next test
    // depends on.
    for (int i = precision; i < rtl::kMaxBcdDigits; ++i) rtl::SetBcdDigit(result, i, 0);
    result.Precision = static_cast<std::uint8_t>(precision);
    // The sign bit 0x80 comes from the input, and the scale is stored in the low six bits.
    result.SignSpecialPlaces = static_cast<std::uint8_t>((in.SignSpecialPlaces & 0x80) | (scale & 63));
    out = result;
    return ok;
}

TEST(NormalizeBcd, EveryPrecisionAndScaleAsDigitByDigit) {
    // Records of every precision with digits (and leftovers past the precision) from a fixed sequence,
    // normalised to every precision and scale the columns use and a few beyond.
    std::uint32_t seed = 12345;
    // A fixed linear congruential step, so every run builds the same records and a failure can be
    // repeated.
    const auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (int p = 0; p <= rtl::kMaxBcdDigits; ++p)
        for (int round = 0; round < 6; ++round) {
            rtl::TBcd in{};
            // Every fraction byte is filled, including those past the precision, so leftover
            // digits are in play.
            for (auto& byte : in.Fraction) byte = static_cast<std::uint8_t>(next() >> 8);
            for (int i = 0; i < p; ++i)
                if (round % 2 == 0 && i < p / 2) rtl::SetBcdDigit(in, i, 0);  // leading zeros half the time
            // Each nibble is folded into 0..9, so every position holds a decimal digit before
            // precision and scale are set.
            for (int i = 0; i < rtl::kMaxBcdDigits; ++i)
                rtl::SetBcdDigit(in, i, rtl::BcdDigit(in, i) % 10);
            in.Precision = static_cast<std::uint8_t>(p);
            // The scale is drawn from 0..p, so it never exceeds the record's own precision.
            const int s = static_cast<int>(next() >> 16) % (p + 1);
            // Rounds 0 and 3 set the sign bit, so negative records are covered at several
            // precisions.
            in.SignSpecialPlaces = static_cast<std::uint8_t>((round % 3 == 0 ? 0x80 : 0) | s);
            for (int precision : {0, 1, 4, 9, 15, 18, 19, 31, 32, 33, 40, 64})
                for (int scale : {0, 1, 2, 4, 8, 17, 31}) {
                    rtl::TBcd fast{}, slow{};
                    // Both outputs start from the same 0xAB filler. Any byte NormalizeBcd leaves
                    // unwritten, while the reference writes it, then shows up in the whole-record
                    // comparison.
                    std::memset(&fast, 0xAB, sizeof fast);
                    slow = fast;
                    const bool fastOk = core::NormalizeBcd(in, fast, precision, scale);
                    const bool slowOk = NormalizeBcdByDigits(in, slow, precision, scale);
                    ASSERT_EQ(slowOk, fastOk) << "p " << p << " s " << s << " to " << precision << "," << scale;
                    ASSERT_EQ(slow, fast) << "p " << p << " s " << s << " to " << precision << "," << scale;
                }
        }
}

TEST(Utf8Buffers, ExactFillDropsTheLastCharacterWhole) {
    const std::u16string text = u"a\u00e9\u20ac";  // 1 + 2 + 3 bytes
    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    // With no buffer the result is the encoded length, 1 + 2 + 3 = 6, not counting a terminator.
    EXPECT_EQ(6u, core::UnicodeToUtf8(nullptr, 0, text.data(), 3));
    // Exactly 6 bytes of room: the euro sign goes, the NUL stands at its first byte.
    EXPECT_EQ(4u, core::UnicodeToUtf8(buf, 6, text.data(), 3));
    // The 4 returned above counts the three bytes written plus the terminator.
    EXPECT_STREQ("a\xC3\xA9", buf);
    EXPECT_EQ('x', buf[6]) << "nothing past the room is written";
    // Room for the text and its terminator.
    EXPECT_EQ(7u, core::UnicodeToUtf8(buf, 7, text.data(), 3));
    EXPECT_STREQ("a\xC3\xA9\xE2\x82\xAC", buf);
    // Too little room for the last character: it is left out whole.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(4u, core::UnicodeToUtf8(buf, 5, text.data(), 3));
    EXPECT_STREQ("a\xC3\xA9", buf);
    // A null source converts nothing and returns zero.
    EXPECT_EQ(0u, core::UnicodeToUtf8(buf, 5, nullptr, 3));
}

TEST(Utf8Buffers, SurrogatePairIsDroppedWhole) {
    const std::string text = "ab\xF0\x9F\x98\x80";  // a, b, U+1F600 (two units)
    char16_t buf[6];
    std::fill(std::begin(buf), std::end(buf), u'x');
    // Two units for a and b plus two for the surrogate pair; no terminator is counted.
    EXPECT_EQ(4u, core::Utf8ToUnicode(nullptr, 0, text.data(), 6));
    // Four units of room: the pair would need two units plus the terminator after a and b, so only
    // a, b and the NUL are written, and the return of 3 counts them.
    EXPECT_EQ(3u, core::Utf8ToUnicode(buf, 4, text.data(), 6));
    EXPECT_EQ(u"ab", std::u16string(buf));
    EXPECT_EQ(u'x', buf[4]);
    // Five units hold a, b, both halves of the pair and the NUL.
    EXPECT_EQ(5u, core::Utf8ToUnicode(buf, 5, text.data(), 6));
    EXPECT_EQ(u"ab\U0001F600", std::u16string(buf));
    EXPECT_EQ(3u, core::Utf8ToUnicode(buf, 3, text.data(), 6)) << "a pair that does not fit is left out";
}

TEST(Utf8Strings, EncodeAndDecodeRoundTrip) {
    const std::u16string text = u"Stra\u00dfe \U0001F600 \u4e2d";
    EXPECT_EQ(rtl::Utf16ToUtf8(text), core::Utf8Encode(text));
    EXPECT_EQ(text, core::Utf8Decode(core::Utf8Encode(text)));
    EXPECT_EQ("", core::Utf8Encode(u""));
    EXPECT_EQ(u"", core::Utf8Decode(""));
    std::u16string pairs;
    for (int i = 0; i < 1000; ++i) pairs += u"\U0001F600";
    EXPECT_EQ(4000u, core::Utf8Encode(pairs).size()) << "four bytes for each pair";
}

TEST(CodePages, ConvertThroughNamedCodePages) {
    const std::u16string text = u"\u00e9\u20ac";
    char out[8] = {};
    // Code page 1252 encodes each of the two characters in a single byte, so two bytes come out.
    EXPECT_EQ(2, core::WideCharToMultiByte(1252, 0, text.data(), 2, out, sizeof out, nullptr, nullptr));
    EXPECT_EQ('\xE9', out[0]);
    EXPECT_EQ('\x80', out[1]);
    char16_t back[4] = {};
    EXPECT_EQ(2, core::MultiByteToWideChar(1252, 0, out, 2, back, 4));
    EXPECT_EQ(text, std::u16string(back, 2));
    // UTF-8 needs 2 + 3 = 5 bytes, and with no buffer the call returns that size.
    EXPECT_EQ(5, core::WideCharToMultiByte(core::CP_UTF8, 0, text.data(), 2, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(0, core::WideCharToMultiByte(core::CP_UTF8, 0, text.data(), 2, out, 3, nullptr, nullptr))
        << "a short destination fails instead of overrunning";
}

TEST(Helpers, PointerComparisonAndCounters) {
    int a[2] = {0, 0};
    // Addresses within one array are ordered, so the result is -1, 1 or 0 by position.
    EXPECT_EQ(-1, core::PtrCompare(&a[0], &a[1]));
    EXPECT_EQ(1, core::PtrCompare(&a[1], &a[0]));
    EXPECT_EQ(0, core::PtrCompare(&a[0], &a[0]));
    std::atomic<std::int32_t> counter{41};
    // The return is the value after the increment, not before.
    EXPECT_EQ(42, core::InterlockedIncrement(counter));
    // Created with true, the event is signaled from the start.
    auto ev = core::CreateEvent(true);
    EXPECT_TRUE(ev->IsSignaled());
}

}  // namespace

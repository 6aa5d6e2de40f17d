/*
 * Exercises TQelParamDesc, which holds one typed value per item (the array size) with a null
 * indicator per item, in buffers laid out by the data type. Sizes and array size are set before
 * the type, because setting the type allocates those buffers; resizing a text parameter afterwards
 * clears its items. Values go in per item or through SetValue, which either picks the type from
 * the first Variant or converts to the set type, spreading a variant array over the items. Text is
 * cut to the size on character boundaries, and line ends can be converted both ways.
 */
#include "interbase/qel_param_desc.h"

#include <gtest/gtest.h>

#include <cstring>

#include "rtl/exceptions.h"
#include "rtl/text.h"
#include "rtl/var_array.h"

namespace {

using namespace ib;
using rtl::Variant;

TEST(QelParamDesc, BuffersStartNullAndFollowTheType) {
    TQelParamDesc q;
    q.SetArraySize(3);
    q.SetDataType(core::dtInt64);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(q.GetItemNull(i));
        EXPECT_EQ(*q.IndicatorPtr(i), -1);
    }
    q.SetItemValue(1, Variant(std::int64_t{42}));
    EXPECT_FALSE(q.GetItemNull(1));
    EXPECT_TRUE(q.GetItemNull(2));
    EXPECT_EQ(q.GetAsInt64(1), 42);
    // Int64 items sit contiguously, eight bytes apart.
    EXPECT_EQ(q.ValuePtr(1) - q.ValuePtr(0), 8);
    // Index 3 is one past the last of three items, so it throws.
    EXPECT_THROW(q.GetItemValue(3), rtl::Exception);
    q.SetItemNull(1, true);
    EXPECT_TRUE(q.GetItemNull(1));
    // A null item reads as zero through the typed getter.
    EXPECT_EQ(q.GetAsInt64(1), 0);
}

// No type is set beforehand, so each SetValue takes the type from the kind of its Variant.
TEST(QelParamDesc, TypeFromTheFirstValue) {
    TQelParamDesc i;
    i.SetValue(Variant(std::int32_t{5}));
    EXPECT_EQ(i.GetDataType(), core::dtInt32);
    EXPECT_EQ(i.GetValue().toInt32(), 5);
    TQelParamDesc big;
    big.SetValue(Variant(std::int64_t{1} << 40));
    EXPECT_EQ(big.GetDataType(), core::dtInt64);  // never cut to 32 bits
    EXPECT_EQ(big.GetValue().toInt64(), std::int64_t{1} << 40);
    TQelParamDesc s;
    s.SetValue(Variant::FromUString(u"h\u00e9"));
    EXPECT_EQ(s.GetDataType(), core::dtString);
    // "é" takes two bytes in UTF-8, so two characters give a size of 3.
    EXPECT_EQ(s.GetSize(), 3);  // UTF-8 bytes
    EXPECT_EQ(s.GetValue().toString(), u"h\u00e9");
    TQelParamDesc bad;
    // A pointer Variant has no parameter type to map to, so conversion fails.
    EXPECT_THROW(bad.SetValue(Variant::FromPointer(nullptr)), rtl::EConvertError);
}

TEST(QelParamDesc, VariantArrayOfVariantsFillsTheRows) {
    // Bounds 0 to 2 give three rows; element 1 is never assigned and becomes a null item.
    rtl::VarArray rows({{0, 2}}, rtl::varVariant);
    rows.At({0}) = Variant(std::int32_t{1});
    rows.At({2}) = Variant(std::int32_t{3});
    TQelParamDesc q;
    q.SetParamType(core::pdInput);
    q.SetDataType(core::dtInt32);
    // The array size comes from the variant array's element count.
    q.SetValue(Variant::FromVarArray(rows));
    ASSERT_EQ(q.GetArraySize(), 3);
    EXPECT_EQ(q.GetAsInteger(0), 1);
    EXPECT_TRUE(q.GetItemNull(1));
    EXPECT_EQ(q.GetItemValue(2).toInt32(), 3);
}

TEST(QelParamDesc, TextIsCutAtTheSizeOnCharacterBoundaries) {
    TQelParamDesc a;
    a.SetSize(10);
    a.SetDataType(core::dtString);
    a.SetAsAnsiString(0, "abcdefghijkl");
    EXPECT_EQ(a.GetAsAnsiString(0), "abcdefghij");
    // Nine ASCII bytes plus a two-byte character make 11 bytes against a size of 10; the cut falls
    // before the whole character, leaving nine.
    a.SetAsAnsiString(0, "abcdefghi\xC3\xA9");  // the two-byte character does not fit whole
    EXPECT_EQ(a.GetAsAnsiString(0), "abcdefghi");
    TQelParamDesc w;
    w.SetSize(3);
    w.SetDataType(core::dtWideString);
    // For wide text the size counts UTF-16 units: "ab" plus a surrogate pair is four units, so the
    // pair is dropped whole.
    w.SetAsWideString(0, u"ab\U0001F600");
    EXPECT_EQ(w.GetAsWideString(0), u"ab");  // never half a surrogate pair
}

TEST(QelParamDesc, ResizedTextStartsNullAndKeepsToTheNewSize) {
    // A text parameter is resized with every row it is set for: shrinking and growing again must leave
    // no old value behind and cut at the current size.
    TQelParamDesc t;
    t.SetDataType(core::dtString);
    t.SetSize(10);
    t.SetAsAnsiString(0, "abcdefghij");
    // Shrinking clears the old value, so the item is null and reads as empty.
    t.SetSize(3);
    EXPECT_TRUE(t.GetItemNull(0));
    EXPECT_EQ(t.GetAsAnsiString(0), "");
    t.SetAsAnsiString(0, "xyz12");
    EXPECT_EQ(t.GetAsAnsiString(0), "xyz");
    t.SetSize(5);
    EXPECT_TRUE(t.GetItemNull(0));
    t.SetAsAnsiString(0, "uv");
    EXPECT_EQ(t.GetAsAnsiString(0), "uv");
    t.SetSize(40);  // larger than ever: a new buffer
    t.SetAsAnsiString(0, std::string(40, 'q'));
    EXPECT_EQ(t.GetAsAnsiString(0), std::string(40, 'q'));
    // The buffer holds the 40 bytes and at least one more.
    EXPECT_GE(t.ValueSize(), 41);
}

TEST(QelParamDesc, SizeLimitsAndConversions) {
    // 65535 is the largest size accepted; one more throws.
    EXPECT_NO_THROW(TQelParamDesc::CheckParamSize(65535));
    EXPECT_THROW(TQelParamDesc::CheckParamSize(65536), rtl::Exception);
    TQelParamDesc big;
    big.SetArraySize(1 << 20);
    big.SetSize(1 << 20);
    // Each of 2^20 items needs 2^20 bytes, and the check happens only when the type allocates
    // buffers.
    EXPECT_THROW(big.SetDataType(core::dtString), rtl::Exception);  // the number of values is too large
    TQelParamDesc n;
    n.SetDataType(core::dtInt32);
    EXPECT_THROW(n.SetValue(Variant::FromBytes({1, 2})), rtl::EConvertError);
    // A failed conversion leaves the parameter null.
    EXPECT_TRUE(n.GetNull());
    TQelParamDesc b;
    b.SetDataType(core::dtBoolean);
    b.SetValue(Variant(2.0));
    // Any nonzero number, here 2.0, converts to true.
    EXPECT_TRUE(b.GetValue().toBool());
    TQelParamDesc bcd;
    bcd.SetDataType(core::dtBCD);
    bcd.SetValue(Variant::FromUString(u"123.45"));
    EXPECT_EQ(rtl::BcdToStr(bcd.GetAsFmtBCD(0)), u"123.45");
    TQelParamDesc bytes;
    bytes.SetSize(4);
    bytes.SetDataType(core::dtVarBytes);
    // Six bytes into a size of 4 keep the first four.
    bytes.SetValue(Variant::FromBytes({1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(bytes.GetValue().bytes(), (Variant::Bytes{1, 2, 3, 4}));
}

TEST(QelParamDesc, BatchValueIsAnArrayOfItsItems) {
    TQelParamDesc q;
    q.SetArraySize(3);
    q.SetDataType(core::dtInt32);
    q.SetItemValue(0, Variant(std::int32_t{7}));
    q.SetItemValue(2, Variant(std::int32_t{9}));
    const Variant v = q.GetValue();
    // With several items the value is a one-dimensional variant array bounded 0 to array size
    // minus 1, unset items null.
    ASSERT_EQ(v.kind(), rtl::varVariantArray);
    const rtl::VarArray& items = *v.varArray();
    ASSERT_EQ(items.DimCount(), 1);
    EXPECT_EQ(items.LowBound(0), 0);
    EXPECT_EQ(items.HighBound(0), 2);
    EXPECT_EQ(items.At({0}).toInt32(), 7);
    EXPECT_TRUE(items.At({1}).isNull());
    EXPECT_EQ(items.At({2}).toInt32(), 9);
    TQelParamDesc one;
    one.SetArraySize(1);
    one.SetDataType(core::dtInt32);
    one.SetValue(Variant(std::int32_t{4}));
    EXPECT_EQ(one.GetValue().kind(), rtl::varInteger) << "a single value stays a scalar";
}

// With line-end conversion, stored text has bare line feeds (as the server keeps it) and text read
// back has carriage return and line feed.
TEST(QelParamDesc, LineEndsConvertedWhenAsked) {
    // Each text type is tried with conversion off and on.
    const core::TDataType types[] = {core::dtString, core::dtFixedString, core::dtWideString,
                                     core::dtFixedWideString};
    for (const core::TDataType type : types) {
        for (const bool convert : {false, true}) {
            SCOPED_TRACE(testing::Message() << "type " << type << (convert ? " converted" : " as is"));
            TQelParamDesc q;
            q.SetSize(5);
            q.SetDataType(type);
            q.SetConvertEOL(convert);
            const bool wide = type == core::dtWideString || type == core::dtFixedWideString;
            if (wide)
                q.SetAsWideString(0, u"a\r\nb\r\nc");
            else
                q.SetAsAnsiString(0, "a\r\nb\r\nc");
            const std::u16string stored =
                wide ? std::u16string(reinterpret_cast<const char16_t*>(q.ValuePtr(0)))
                     : rtl::Utf8ToUtf16(reinterpret_cast<const char*>(q.ValuePtr(0)));
            // Without conversion only five units of "a\r\nb\r\nc" fit, giving "a\r\nb\r"; with it,
            // each CR LF becomes LF, and "a\nb\nc" is exactly five.
            EXPECT_EQ(stored, convert ? u"a\nb\nc" : u"a\r\nb\r");
            // Read back whole, though longer than the size with its carriage returns.
            EXPECT_EQ(q.GetAsWideString(0), convert ? u"a\r\nb\r\nc" : u"a\r\nb\r");
            EXPECT_EQ(q.GetValue().toString(), convert ? u"a\r\nb\r\nc" : u"a\r\nb\r");
            if (!wide) {
                EXPECT_EQ(q.GetAsAnsiString(0), convert ? "a\r\nb\r\nc" : "a\r\nb\r");
            }
        }
    }
    // An output value as the server gives it: a 16-bit length, then the text.
    TQelParamDesc out;
    out.SetParamType(core::pdOutput);
    out.SetSize(10);
    out.SetDataType(core::dtString);
    out.SetConvertEOL(true);
    // Little-endian length 4 followed by "x\ny\n"; the indicator 0 below marks the value as
    // present.
    std::memcpy(out.ValuePtr(0), "\x04\x00x\ny\n", 6);
    *out.IndicatorPtr(0) = 0;
    EXPECT_EQ(out.GetAsAnsiString(0), "x\r\ny\r\n");
    TQelParamDesc wideOut;
    wideOut.SetParamType(core::pdOutput);
    wideOut.SetSize(10);
    wideOut.SetDataType(core::dtWideString);
    wideOut.SetConvertEOL(true);
    // The first unit is the length 3, then the text and a terminating zero.
    const char16_t text[] = {3, u'p', u'\n', u'q', 0};
    std::memcpy(wideOut.ValuePtr(0), text, sizeof text);
    *wideOut.IndicatorPtr(0) = 0;
    EXPECT_EQ(wideOut.GetAsWideString(0), u"p\r\nq");
}

}  // namespace

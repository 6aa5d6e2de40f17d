/*
 * Checks the conversions between variants and the values stored in TMemData record buffers.
 * RoundTrip defines one field, lays out and opens the set, writes a variant into a fresh record
 * buffer with PutFieldAsVariant and reads it back with GetFieldAsVariant. The tests cover the
 * variant kind that each type code yields, float rounding, integer and single ranges, refused
 * kinds, byte and text length limits, blobs, and the date-time text parser. Fields must be added
 * before OpenWithFields, and the tests that use blob, memo or variant fields call
 * CreateComplexFields before writing them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/mem_data_convert.h"
#include "core/mem_data_set.h"
#include "mem_data_fixture.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace {

using namespace core;
using kes::test::AddField;
using kes::test::OpenWithFields;
using kes::test::RecBuf;

// A record set with one field of each code under test, for round trips through the record buffer.
class ConvertTest : public ::testing::Test {
protected:
    // Length sets the declared size of a text or byte field, and scale sets the number of float
    // decimals; both default to 0.
    rtl::Variant RoundTrip(TDataType type, const rtl::Variant& in, int length = 0, int scale = 0) {
        TMemData data;
        TFieldDesc* f = AddField(data, u"F", type, length);
        f->SetScale(static_cast<std::uint16_t>(scale));
        OpenWithFields(data);
        RecBuf buf(data);
        data.PutFieldAsVariant(f, buf, in);
        rtl::Variant out;
        data.GetFieldAsVariant(f, buf, out);
        // Releases what the complex fields hold in this buffer before RecBuf frees the buffer.
        data.FreeComplexFields(buf, true);
        return out;
    }
};

// The kind that is read back depends on the field's type code, not on the kind of the input. Text
// goes into integer fields (dtInt32 from "123456"), an int32 stored in a single reads back as a
// double, dtWideString gives varOleStr while dtString gives varString, and booleans render as
// "True". Every case uses length 20.
TEST_F(ConvertTest, StoredValuesComeBackWithTheKindOfTheirCode) {
    struct Case {
        TDataType type;
        rtl::Variant in;
        std::uint16_t kind;
        const char16_t* text;
    };
    const Case cases[] = {
        {dtString, rtl::Variant::FromUString(u"abc"), rtl::varString, u"abc"},
        {dtExtString, rtl::Variant::FromUString(u"heap text"), rtl::varString, u"heap text"},
        {dtWideString, rtl::Variant::FromAnsi("wide"), rtl::varOleStr, u"wide"},
        {dtExtWideString, rtl::Variant::FromAnsi("x\xc3\xa9y"), rtl::varOleStr, u"x\u00e9y"},
        {dtInt8, rtl::Variant(std::int32_t{-5}), rtl::varShortInt, u"-5"},
        {dtInt16, rtl::Variant(std::int32_t{-300}), rtl::varSmallint, u"-300"},
        {dtInt32, rtl::Variant::FromUString(u"123456"), rtl::varInteger, u"123456"},
        {dtInt64, rtl::Variant::FromUString(u"9000000000"), rtl::varInt64, u"9000000000"},
        {dtUInt8, rtl::Variant(std::int32_t{200}), rtl::varByte, u"200"},
        {dtUInt16, rtl::Variant(std::int32_t{65000}), rtl::varWord, u"65000"},
        {dtUInt32, rtl::Variant(std::int64_t{4000000000}), rtl::varLongWord, u"4000000000"},
        {dtUInt64, rtl::Variant::FromUString(u"18446744073709551615"), rtl::varUInt64, u"18446744073709551615"},
        {dtFloat, rtl::Variant(2.5), rtl::varDouble, u"2.5"},
        {dtSingle, rtl::Variant(std::int32_t{3}), rtl::varDouble, u"3"},
        {dtCurrency, rtl::Variant(12.3456), rtl::varCurrency, u"12.3456"},
        {dtBCD, rtl::Variant::FromUString(u"-123.45"), rtl::varFMTBcd, u"-123.45"},
        {dtBoolean, rtl::Variant::FromUString(u"true"), rtl::varBoolean, u"True"},
        {dtGuid, rtl::Variant::FromUString(u"{0123}"), rtl::varString, u"{0123}"},
    };
    for (const Case& c : cases) {
        // Labels each failure with its type code.
        SCOPED_TRACE(c.type);
        const rtl::Variant out = RoundTrip(c.type, c.in, 20);
        EXPECT_EQ(c.kind, out.kind());
        EXPECT_EQ(std::u16string(c.text), out.toString());
    }
}

TEST_F(ConvertTest, DatesTimesAndTimeStamps) {
    // A leap day with 16 ms. Time and date-time results are compared within 1e-9, while the date
    // alone must match exactly. The text "2024-02-29 13:14:15.016" parses to the same moment,
    // since .016 is 16 ms.
    const rtl::TDateTime when = rtl::EncodeDate(2024, 2, 29) + rtl::EncodeTime(13, 14, 15, 16);
    const rtl::Variant date = RoundTrip(dtDate, rtl::Variant::FromDate(rtl::EncodeDate(2024, 2, 29)));
    EXPECT_EQ(rtl::varDate, date.kind());
    EXPECT_DOUBLE_EQ(rtl::EncodeDate(2024, 2, 29), date.toDouble());
    const rtl::Variant time = RoundTrip(dtTime, rtl::Variant::FromDate(rtl::EncodeTime(13, 14, 15, 16)));
    EXPECT_NEAR(rtl::EncodeTime(13, 14, 15, 16), time.toDouble(), 1e-9);
    const rtl::Variant dt = RoundTrip(dtDateTime, rtl::Variant::FromDate(when));
    EXPECT_NEAR(when, dt.toDouble(), 1e-9);
    const rtl::Variant fromText = RoundTrip(dtDateTime, rtl::Variant::FromUString(u"2024-02-29 13:14:15.016"));
    EXPECT_NEAR(when, fromText.toDouble(), 1e-9);
    // An SQL timestamp keeps its own kind, and every part of it survives the round trip.
    const rtl::TSQLTimeStamp ts{2001, 2, 3, 4, 5, 6, 7};
    const rtl::Variant sts = RoundTrip(dtSQLTimeStamp, rtl::Variant::FromSQLTimeStamp(ts));
    EXPECT_EQ(rtl::varSQLTimeStamp, sts.kind());
    EXPECT_TRUE(sts.toSQLTimeStamp() == ts);
}

// With scale 2, a stored float is rounded: 2.125 becomes 2.13 and -2.125 becomes -2.13, so for
// both signs a half rounds away from zero, and an integer 7 is unchanged. Passing true as the
// fourth argument to PutFieldAsVariant skips the rounding, so 2.125 stays as it is.
TEST_F(ConvertTest, FloatsAreRoundedToTheScaleUnlessFromTheServer) {
    EXPECT_DOUBLE_EQ(2.13, RoundTrip(dtFloat, rtl::Variant(2.125), 0, 2).toDouble());
    EXPECT_DOUBLE_EQ(-2.13, RoundTrip(dtFloat, rtl::Variant::FromUString(u"-2.125"), 0, 2).toDouble());
    EXPECT_DOUBLE_EQ(7.0, RoundTrip(dtFloat, rtl::Variant(std::int32_t{7}), 0, 2).toDouble());

    TMemData data;
    TFieldDesc* f = AddField(data, u"F", dtFloat);
    f->SetScale(2);
    OpenWithFields(data);
    RecBuf buf(data);
    data.PutFieldAsVariant(f, buf, rtl::Variant(2.125), true);
    rtl::Variant out;
    data.GetFieldAsVariant(f, buf, out);
    EXPECT_DOUBLE_EQ(2.125, out.toDouble());
}

// A 64-bit text is parsed as a whole number, never through a narrower type. -9000000000
// round-trips. One past the largest int64, one past the largest uint64, and "-1" for an unsigned
// field all raise EConvertError. An unsigned 64-bit field takes only text or an unsigned 64-bit
// variant, so a plain int32 5 is refused.
TEST_F(ConvertTest, SixtyFourBitTextsAreParsedWhole) {
    EXPECT_EQ(std::int64_t{-9000000000}, RoundTrip(dtInt64, rtl::Variant::FromUString(u"-9000000000")).toInt64());
    EXPECT_THROW(RoundTrip(dtInt64, rtl::Variant::FromUString(u"9223372036854775808")), rtl::EConvertError)
        << "beyond the range is an error, never a narrowed value";
    EXPECT_THROW(RoundTrip(dtUInt64, rtl::Variant::FromUString(u"18446744073709551616")), rtl::EConvertError);
    EXPECT_THROW(RoundTrip(dtUInt64, rtl::Variant::FromUString(u"-1")), rtl::EConvertError);
    EXPECT_EQ(std::uint64_t{5}, RoundTrip(dtUInt64, rtl::Variant::FromUString(u"5")).toUInt64());
    EXPECT_THROW(RoundTrip(dtUInt64, rtl::Variant(std::int32_t{5})), rtl::EConvertError)
        << "only an unsigned 64-bit variant or a text goes into an unsigned 64-bit field";
}

// Refused inputs are: a boolean into an integer or float field, a currency into int16, text with
// trailing non-digits, and any value into an object field. The object case's message carries no
// type code.
TEST_F(ConvertTest, KindsThatACodeRefuses) {
    EXPECT_THROW(RoundTrip(dtInt32, rtl::Variant(true)), rtl::EConvertError);
    EXPECT_THROW(RoundTrip(dtInt16, rtl::Variant::FromCurrency(rtl::Currency{10000})), rtl::EConvertError);
    EXPECT_THROW(RoundTrip(dtFloat, rtl::Variant(true)), rtl::EConvertError);
    EXPECT_THROW(RoundTrip(dtInt32, rtl::Variant::FromUString(u"12x")), rtl::EConvertError);
    try {
        RoundTrip(dtObject, rtl::Variant(std::int32_t{1}));
        FAIL() << "an object code has no variant form";
    } catch (const rtl::EConvertError& e) {
        EXPECT_EQ(u"Cannot convert type", e.message());
    }
}

// A single field takes the single of a double where the single's range holds it, and refuses one beyond it.
TEST_F(ConvertTest, SinglesBeyondTheLargestSingleAreRefused) {
    // The largest finite float passes through exactly and a half is kept as it is. -3.41e38, just
    // beyond that range in magnitude, raises EOverflow, as does 1e300.
    EXPECT_EQ(3.4028234663852886e38, RoundTrip(dtSingle, rtl::Variant(3.4028234663852886e38)).toDouble());
    EXPECT_EQ(-0.5, RoundTrip(dtSingle, rtl::Variant(-0.5)).toDouble());
    EXPECT_THROW(RoundTrip(dtSingle, rtl::Variant(1e300)), rtl::EOverflow);
    EXPECT_THROW(RoundTrip(dtSingle, rtl::Variant(-3.41e38)), rtl::EOverflow);
}

TEST_F(ConvertTest, ReadingAnExtendedFieldNamesTheCode) {
    TMemData data;
    TFieldDesc* f = AddField(data, u"F", dtExtended);
    OpenWithFields(data);
    RecBuf buf(data);
    // Clears the null mark so the read has a value to convert. The message then ends with a type
    // code, unlike the object case.
    data.SetNull(f, buf, false);
    rtl::Variant out;
    try {
        data.GetFieldAsVariant(f, buf, out);
        FAIL();
    } catch (const rtl::EConvertError& e) {
        EXPECT_EQ(u"Cannot convert type 17", e.message());
    }
}

// A fixed dtBytes field needs exactly its length, so 3 bytes into a field of 4 fail. dtVarBytes
// accepts up to its length (3 pass, 5 fail) and refuses text. dtExtVarBytes holds 2 bytes even
// with length 0. These failures are assertion failures, not conversion errors.
TEST_F(ConvertTest, ByteValues) {
    const rtl::Variant three = rtl::Variant::FromBytes({1, 2, 3});
    EXPECT_THROW(RoundTrip(dtBytes, three, 4), rtl::EAssertionFailed) << "a fixed byte field takes exactly its length";
    EXPECT_EQ((rtl::Variant::Bytes{1, 2, 3, 4}), RoundTrip(dtBytes, rtl::Variant::FromBytes({1, 2, 3, 4}), 4).bytes());
    EXPECT_EQ((rtl::Variant::Bytes{1, 2, 3}), RoundTrip(dtVarBytes, three, 4).bytes());
    EXPECT_THROW(RoundTrip(dtVarBytes, rtl::Variant::FromBytes({1, 2, 3, 4, 5}), 4), rtl::EAssertionFailed);
    EXPECT_EQ((rtl::Variant::Bytes{9, 8}), RoundTrip(dtExtVarBytes, rtl::Variant::FromBytes({9, 8})).bytes());
    EXPECT_THROW(RoundTrip(dtVarBytes, rtl::Variant::FromUString(u"ab"), 4), rtl::EAssertionFailed);
}

// Text that is too long is cut to the field's length, so "abcdef" into 3 gives "abc". Trailing
// blanks are trimmed on read only under the setting for that kind of field: SetTrimFixedChar
// covers the fixed field and SetTrimVarChar the variable one. Once variable trimming is on, the
// wide field reads as varUString instead of varOleStr.
TEST_F(ConvertTest, TextIsCutToTheFieldAndTrimmedWhenAsked) {
    EXPECT_EQ(u"abc", RoundTrip(dtString, rtl::Variant::FromUString(u"abcdef"), 3).toString());
    EXPECT_EQ(u"ab", RoundTrip(dtWideString, rtl::Variant::FromUString(u"abcdef"), 2).toString());

    TMemData data;
    TFieldDesc* fixed = AddField(data, u"C", dtString, 6);
    fixed->SetFixed(true);
    TFieldDesc* var = AddField(data, u"V", dtWideString, 6);
    OpenWithFields(data);
    data.SetTrimFixedChar(true);
    RecBuf buf(data);
    data.PutFieldAsVariant(fixed, buf, rtl::Variant::FromUString(u"ab  "));
    data.PutFieldAsVariant(var, buf, rtl::Variant::FromUString(u"cd  "));
    rtl::Variant out;
    data.GetFieldAsVariant(fixed, buf, out);
    EXPECT_EQ(u"ab", out.toString());
    data.GetFieldAsVariant(var, buf, out);
    EXPECT_EQ(u"cd  ", out.toString()) << "variable text is trimmed only with its own setting";
    EXPECT_EQ(rtl::varOleStr, out.kind());
    data.SetTrimVarChar(true);
    data.GetFieldAsVariant(var, buf, out);
    EXPECT_EQ(u"cd", out.toString());
    EXPECT_EQ(rtl::varUString, out.kind());
}

// The cut never splits a character. For dtString the length counts encoded units, and the cases
// show é taking two and € three. So length 2 keeps only "a" of "aéb", and € does not fit in 2 at
// all. For dtWideString the length counts UTF-16 units, so a surrogate pair needs two and is
// dropped whole.
TEST_F(ConvertTest, TextTooLongForItsFieldIsCutAtWholeCharacters) {
    struct Case {
        TDataType type;
        int length;
        const char16_t* in;
        const char16_t* stored;
    } cases[] = {
        {dtString, 2, u"a\u00e9b", u"a"},
        {dtString, 3, u"a\u00e9b", u"a\u00e9"},
        {dtString, 3, u"\u20ac!", u"\u20ac"},
        {dtString, 2, u"\u20ac!", u""},
        {dtWideString, 2, u"a\U0001F600", u"a"},
        {dtWideString, 3, u"a\U0001F600b", u"a\U0001F600"},
        {dtWideString, 1, u"\U0001F600", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " of " << c.length << ": " << rtl::Utf16ToUtf8(c.in));
        EXPECT_EQ(std::u16string(c.stored), RoundTrip(c.type, rtl::Variant::FromUString(c.in), c.length).toString());
    }
}

// A null blob reads as null, and an empty blob that is not null reads as an empty byte array. A
// wide memo reads back as varOleStr with its non-ASCII text intact. A variant field returns the
// kind that was stored, here varInt64.
TEST_F(ConvertTest, BlobsAndVariantObjects) {
    TMemData data;
    TFieldDesc* blob = AddField(data, u"B", dtBlob);
    TFieldDesc* memo = AddField(data, u"M", dtWideMemo);
    TFieldDesc* var = AddField(data, u"V", dtVariant);
    OpenWithFields(data);
    RecBuf buf(data);
    // This call comes before any put on these fields; FreeComplexFields at the end releases what
    // it created.
    data.CreateComplexFields(buf, true);
    rtl::Variant out;
    data.GetFieldAsVariant(blob, buf, out);
    EXPECT_TRUE(out.isNull()) << "a null blob reads as null";

    data.PutFieldAsVariant(blob, buf, rtl::Variant::FromAnsi(""));
    data.GetFieldAsVariant(blob, buf, out);
    ASSERT_EQ(rtl::varByteArray, out.kind()) << "an empty blob that is not null reads as an empty byte array";
    EXPECT_TRUE(out.bytes().empty());

    data.PutFieldAsVariant(memo, buf, rtl::Variant::FromUString(u"memo \u00e9"));
    data.GetFieldAsVariant(memo, buf, out);
    EXPECT_EQ(rtl::varOleStr, out.kind());
    EXPECT_EQ(u"memo \u00e9", out.toString());

    data.PutFieldAsVariant(var, buf, rtl::Variant(std::int64_t{77}));
    data.GetFieldAsVariant(var, buf, out);
    EXPECT_EQ(rtl::varInt64, out.kind());
    EXPECT_EQ(77, out.toInt64());
    data.FreeComplexFields(buf, true);
}

// Commit makes "old" the rollback copy, and the later SetAsAnsiString leaves the blob able to roll
// back. Passing true as the fourth argument reads that rollback copy and then switches the blob
// back, so the next plain read sees "new".
TEST_F(ConvertTest, BlobReadFromItsRollbackCopyOnRequest) {
    TMemData data;
    TFieldDesc* memo = AddField(data, u"M", dtMemo);
    OpenWithFields(data);
    RecBuf buf(data);
    data.CreateComplexFields(buf, true);
    data.PutFieldAsVariant(memo, buf, rtl::Variant::FromAnsi("old"));
    TBlob* blob = data.GetBlob(memo, buf);
    blob->Commit();
    blob->SetAsAnsiString("new");
    ASSERT_TRUE(blob->CanRollback());
    rtl::Variant out;
    data.GetFieldAsVariant(memo, buf, out, true);
    EXPECT_EQ(u"old", out.toString());
    EXPECT_FALSE(blob->GetUseRollback()) << "the blob shows its current value again after the read";
    data.GetFieldAsVariant(memo, buf, out);
    EXPECT_EQ(u"new", out.toString());
    data.FreeComplexFields(buf, true);
}

// TryStrToDateTime accepts a year-month-day date, a date-time with surrounding spaces, and times
// with optional seconds and a fraction, where ".5" is 500 ms. It rejects an impossible date or
// hour, words and empty text by returning false instead of throwing.
TEST(DateTimeText, FixedFormats) {
    struct Case {
        const char16_t* text;
        bool ok;
        double value;
    };
    const Case cases[] = {
        {u"2020-01-02", true, rtl::EncodeDate(2020, 1, 2)},
        {u" 2020-01-02 03:04:05 ", true, rtl::EncodeDate(2020, 1, 2) + rtl::EncodeTime(3, 4, 5, 0)},
        {u"03:04", true, rtl::EncodeTime(3, 4, 0, 0)},
        {u"03:04:05.5", true, rtl::EncodeTime(3, 4, 5, 500)},
        {u"2020-02-30", false, 0},
        {u"25:00", false, 0},
        {u"yesterday", false, 0},
        {u"", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(rtl::Utf16ToUtf8(c.text));
        rtl::TDateTime dt = 0;
        EXPECT_EQ(c.ok, TryStrToDateTime(c.text, dt));
        if (c.ok) {
            EXPECT_NEAR(c.value, dt, 1e-9);
        }
    }
}

}  // namespace

// Parameter values between the framework's buffers and parameter descriptors, both ways.

#include "dbexpress/param_conversion.h"

#include <gtest/gtest.h>

#include <cstring>

#include "rtl/bcd.h"
#include "rtl/date_time.h"
#include "rtl/text.h"

namespace {

using namespace core;
using dbx::GetParamDescValue;
using dbx::SetParamDescValue;
using dbx::TParamConversionContext;
using dbx::TSetterType;
using dbx::TSetterValue;

// Builds a descriptor of the given type, direction and size, already marked not null, so a setter
// must either fill it or null it. The tests take a fresh one whenever the previous call's type,
// size or null state would carry over.
std::unique_ptr<TParamDesc> Param(TDataType dt, TParamDirection dir = pdInput, int size = 0) {
    auto p = std::make_unique<TParamDesc>();
    p->SetParamType(dir);
    p->SetDataType(dt);
    p->SetSize(size);
    p->SetNull(false);
    return p;
}

// The length comes from the view, counted in units, not from a terminator. That is what lets the
// texts at 163 and 167 carry embedded NULs into the setter.
TSetterValue Ansi(std::string_view s) { return TSetterValue::Text(TSetterType::AnsiText, s.data(), std::ssize(s)); }
TSetterValue Wide(std::u16string_view s) { return TSetterValue::Text(TSetterType::WideText, s.data(), std::ssize(s)); }
TSetterValue Bcd(const rtl::TBcd& b) { return TSetterValue::Record(TSetterType::Bcd, &b); }
TSetterValue Int(TSetterType type, std::int64_t v) { return TSetterValue::Int(type, v); }

// kPlain is value-initialised and kProcCall sets both flags. The empty fixed-length text at 48 and
// the day number at 107 become null only under kProcCall, and 110 shows the date case needs the
// second flag too.
const TParamConversionContext kPlain{};
const TParamConversionContext kProcCall{true, true};

TEST(ParamConversion, InputTextSizesValuesAndFixedNulls) {
    auto p = Param(dtString);
    // The size follows the text set, 3 for "abc", even though Param left it at 0.
    ASSERT_EQ(SetParamDescValue(*p, 1, 0, 0, 0, Ansi("abc"), kPlain), 0);
    EXPECT_EQ(p->GetSize(), 3);
    EXPECT_EQ(p->GetValue().toAnsiString(), "abc");

    // A fixed-length empty text is null only in a procedure call.
    p = Param(dtString);
    ASSERT_EQ(SetParamDescValue(*p, 1, 31, 0, 0, Ansi(""), kProcCall), 0);
    EXPECT_TRUE(p->GetNull());
    p = Param(dtString);
    ASSERT_EQ(SetParamDescValue(*p, 1, 31, 0, 0, Ansi(""), kPlain), 0);
    EXPECT_FALSE(p->GetNull());
    EXPECT_EQ(p->GetValue().toAnsiString(), "");

    const std::u16string w = u"wide text";
    p = Param(dtWideString);
    // The size is counted in UTF-16 units: "wide text" is 9 of them.
    ASSERT_EQ(SetParamDescValue(*p, 26, 0, 0, 0, Wide(w), kPlain), 0);
    EXPECT_EQ(p->GetSize(), 9);
    EXPECT_EQ(p->GetValue().toString(), w);
}

TEST(ParamConversion, BcdPicksTheTypeByPrecisionAndScale) {
    auto p = Param(dtBCD);
    const rtl::TBcd twelve = rtl::StrToBcd(u"12.50");
    // With the third and fourth numeric arguments both 0, the value keeps dtBCD, and "12.50"
    // prints back as "12.5".
    ASSERT_EQ(SetParamDescValue(*p, 8, 0, 0, 0, Bcd(twelve), kPlain), 0);
    EXPECT_EQ(p->GetDataType(), dtBCD);
    EXPECT_EQ(rtl::BcdToStr(p->GetValue().toBcd()), u"12.5");

    p = Param(dtBCD);
    const rtl::TBcd whole = rtl::StrToBcd(u"123");
    // With 3 in the third numeric argument and the whole value 123, the descriptor switches to
    // dtInt64 and holds 123.
    ASSERT_EQ(SetParamDescValue(*p, 8, 0, 3, 0, Bcd(whole), kPlain), 0);
    EXPECT_EQ(p->GetDataType(), dtInt64);
    EXPECT_EQ(p->GetValue().toInt64(), 123);

    // Only a whole number that 64 bits hold goes as an integer, whatever precision and scale are declared: any
    // other value keeps its digits, for the one rounding to its column.
    for (const char16_t* text : {u"2.4999999999999999999999", u"9223372036854775808", u"-0.5"}) {
        // Each text is tried under both declared types, and each must come back as dtBCD with
        // every digit. The three values are a fraction with more digits than a double holds, 2^63
        // (one past the Int64 maximum) and a negative fraction.
        for (const TDataType declared : {dtBCD, dtInt64}) {
            p = Param(declared);
            ASSERT_EQ(SetParamDescValue(*p, 8, 0, 18, 0, Bcd(rtl::StrToBcd(text)), kPlain), 0);
            EXPECT_EQ(p->GetDataType(), dtBCD) << rtl::Utf16ToUtf8(text);
            EXPECT_EQ(rtl::BcdToStr(p->GetValue().toBcd()), text);
        }
    }

    p = Param(dtBCD);
    rtl::TBcd none = rtl::NullBcd();
    // A null BCD record nulls the parameter rather than storing a value.
    ASSERT_EQ(SetParamDescValue(*p, 8, 0, 0, 0, Bcd(none), kPlain), 0);
    EXPECT_TRUE(p->GetNull());

    p = Param(dtInt64);
    const std::int64_t big = -1234567890123LL;
    ASSERT_EQ(SetParamDescValue(*p, 18, 0, 0, 0, Int(TSetterType::Int64, big), kPlain), 0);
    EXPECT_EQ(p->GetValue().toInt64(), big);
}

TEST(ParamConversion, DatesTimesAndTheZeroDateOfProcedureCalls) {
    auto p = Param(dtDate);
    const std::int32_t day = 738945;  // 2024-02-29
    ASSERT_EQ(SetParamDescValue(*p, 2, 0, 0, 0, Int(TSetterType::Date, day), kPlain), 0);
    int y, m, d;
    rtl::DecodeDate(p->GetValue().toDateTime(), y, m, d);
    EXPECT_EQ(y * 10000 + m * 100 + d, 20240229);

    const std::int32_t zero = 693594;
    p = Param(dtDate);
    // The same day number gives three results. With kProcCall's two flags it is null. With only
    // the first flag (110) it stays a value equal to date-time 0.0. With kPlain (114) it is not
    // null either.
    ASSERT_EQ(SetParamDescValue(*p, 2, 0, 0, 0, Int(TSetterType::Date, zero), kProcCall), 0);
    EXPECT_TRUE(p->GetNull());
    p = Param(dtDate);
    ASSERT_EQ(SetParamDescValue(*p, 2, 0, 0, 0, Int(TSetterType::Date, zero), TParamConversionContext{true, false}), 0);
    EXPECT_FALSE(p->GetNull());
    EXPECT_EQ(p->GetValue().toDateTime(), 0.0);
    p = Param(dtDate);
    ASSERT_EQ(SetParamDescValue(*p, 2, 0, 0, 0, Int(TSetterType::Date, zero), kPlain), 0);
    EXPECT_FALSE(p->GetNull());

    p = Param(dtTime);
    // 10:20:30 as milliseconds since midnight: (620 * 60 + 30) * 1000 = 37,230,000.
    const std::int32_t ms = ((10 * 60 + 20) * 60 + 30) * 1000;
    ASSERT_EQ(SetParamDescValue(*p, 10, 0, 0, 0, Int(TSetterType::Time, ms), kPlain), 0);
    std::int32_t back = 0;
    // Reading back with dtTime into a four-byte integer returns the same millisecond count, so
    // whole seconds survive the round trip.
    ASSERT_EQ(GetParamDescValue(*p, 4, dtTime, &back), 0);
    EXPECT_EQ(back, ms);

    p = Param(dtDateTime);
    rtl::TSQLTimeStamp ts{};
    ts.Year = 2024;
    ts.Month = 1;
    ts.Day = 31;
    ts.Hour = 9;
    ts.Minute = 15;
    ts.Second = 7;
    // The record's fraction stays zero from the value initialisation, and the dtSQLTimeStamp
    // getter must return a record equal in every field.
    ASSERT_EQ(SetParamDescValue(*p, 24, 0, 0, 0, TSetterValue::Record(TSetterType::TimeStamp, &ts), kPlain), 0);
    rtl::TSQLTimeStamp out{};
    ASSERT_EQ(GetParamDescValue(*p, 16, dtSQLTimeStamp, &out), 0);
    EXPECT_EQ(out, ts);
}

TEST(ParamConversion, SetterValuesConvertToTheDeclaredType) {
    auto p = Param(dtInt16);
    // UInt8 200 fits dtInt16 and is widened. At 142, Int32 70000 exceeds the Int16 maximum of
    // 32767 and throws EConvertError instead of returning a status.
    ASSERT_EQ(SetParamDescValue(*p, 29, 0, 0, 0, Int(TSetterType::UInt8, 200), kPlain), 0);
    EXPECT_EQ(p->GetValue().toInt32(), 200);
    EXPECT_THROW(SetParamDescValue(*p, 5, 0, 0, 0, Int(TSetterType::Int32, 70000), kPlain), rtl::EConvertError)
        << "never cut to the declared width";
    p = Param(dtInt32);
    // A text with a leading blank converts to 42, and a Boolean 1 is stored as the integer 1.
    ASSERT_EQ(SetParamDescValue(*p, 6, 0, 0, 0, Ansi(" 42"), kPlain), 0);
    EXPECT_EQ(p->GetValue().toInt32(), 42);
    ASSERT_EQ(SetParamDescValue(*p, 6, 0, 0, 0, Int(TSetterType::Boolean, 1), kPlain), 0);
    EXPECT_EQ(p->GetValue().toInt32(), 1);
    const std::uint8_t bytes[] = {1, 2};
    // Bytes and a Date-typed setter value are not converted to an integer: each returns status 5
    // without throwing.
    EXPECT_EQ(SetParamDescValue(*p, 6, 0, 0, 0, TSetterValue::Text(TSetterType::Bytes, bytes, 2), kPlain), 5);
    EXPECT_EQ(SetParamDescValue(*p, 6, 0, 0, 0, Int(TSetterType::Date, 738945), kPlain), 5);

    p = Param(dtDate);
    // The ISO date text parses to the same value as EncodeDate. At 156, a plain Int32 is refused
    // with 5 where the Date-typed same number at 158 is accepted.
    ASSERT_EQ(SetParamDescValue(*p, 2, 0, 0, 0, Ansi("2024-02-29"), kPlain), 0);
    EXPECT_EQ(p->GetValue().toDateTime(), rtl::EncodeDate(2024, 2, 29));
    EXPECT_EQ(SetParamDescValue(*p, 24, 0, 0, 0, Int(TSetterType::Int32, 738945), kPlain), 5)
        << "an integer is no time stamp";
    ASSERT_EQ(SetParamDescValue(*p, 24, 0, 0, 0, Int(TSetterType::Date, 738945), kPlain), 0);
    EXPECT_EQ(p->GetValue().toDateTime(), rtl::EncodeDate(2024, 2, 29));

    // Texts keep every unit, NULs included, whichever width they come in.
    p = Param(dtString);
    // é is one UTF-16 unit but two UTF-8 bytes, so three units give a size of 4: C3 A9, NUL, 'x'.
    ASSERT_EQ(SetParamDescValue(*p, 1, 0, 0, 0, Wide(std::u16string_view(u"\u00e9\0x", 3)), kPlain), 0);
    EXPECT_EQ(p->GetSize(), 4);
    EXPECT_EQ(p->GetValue().toAnsiString(), std::string("\xC3\xA9\0x", 4));
    p = Param(dtWideString);
    // The narrow text widens unit for unit, giving size 3 with the NUL kept in place.
    ASSERT_EQ(SetParamDescValue(*p, 26, 0, 0, 0, Ansi(std::string_view("a\0b", 3)), kPlain), 0);
    EXPECT_EQ(p->GetSize(), 3);
    EXPECT_EQ(p->GetValue().toString(), std::u16string(u"a\0b", 3));
    p = Param(dtString);
    // A BCD value set into a string parameter arrives as its decimal text.
    ASSERT_EQ(SetParamDescValue(*p, 1, 0, 0, 0, Bcd(rtl::StrToBcd(u"-1.5")), kPlain), 0);
    EXPECT_EQ(p->GetValue().toAnsiString(), "-1.5");

    p = Param(dtBoolean);
    // Double 0.0 becomes false. At 178, an integer set into dtVarBytes is refused with status 5.
    ASSERT_EQ(SetParamDescValue(*p, 4, 0, 0, 0, TSetterValue::Real(TSetterType::Double, 0.0), kPlain), 0);
    EXPECT_FALSE(p->GetValue().toBool());
    p = Param(dtVarBytes);
    EXPECT_EQ(SetParamDescValue(*p, 15, 0, 0, 0, Int(TSetterType::Int32, 1), kPlain), 5);
}

// For declared sizes 0, 4 and 8, the buffer is pre-filled with 0xAB. The dtSingle getter must
// write exactly the four float bytes and leave bytes 4 to 7 as they were.
TEST(ParamConversion, SingleGetterWritesFourBytesWhateverTheDeclaredSize) {
    for (int size : {0, 4, 8}) {
        auto p = Param(dtFloat, pdOutput, size);
        p->SetValue(rtl::Variant(2.5));
        unsigned char buffer[8];
        std::memset(buffer, 0xAB, sizeof buffer);
        ASSERT_EQ(GetParamDescValue(*p, 0, dtSingle, buffer), 0) << size;
        float f = 0;
        std::memcpy(&f, buffer, 4);
        EXPECT_EQ(f, 2.5f) << size;
        for (int i = 4; i < 8; ++i) EXPECT_EQ(buffer[i], 0xAB) << size << " byte " << i;
    }
}

TEST(ParamConversion, UnknownTypesAreNotSupported) {
    auto p = Param(dtVariant);
    const std::int32_t v = 1;
    // dtVariant takes no setter value: status 5, and the declared type is left unchanged.
    EXPECT_EQ(SetParamDescValue(*p, 35, 0, 0, 0, Int(TSetterType::Int32, v), kPlain), 5);
    EXPECT_EQ(p->GetDataType(), dtVariant);
}

TEST(ParamConversion, OutputsRespectTheCallersLength) {
    auto p = Param(dtInt64, pdOutput, 8);
    p->SetValue(rtl::Variant(std::int64_t{77}));
    std::int64_t v = 0;
    // Length 8 fits the Int64. Length 4 at 210 returns 14 and writes nothing, reporting Actual 8
    // and Text false.
    EXPECT_EQ(GetParamDescValue(*p, 8, dtUnknown, &v), 0);
    EXPECT_EQ(v, 77);
    std::int32_t small = -1;
    dbx::TOutputTooLong eight;
    EXPECT_EQ(GetParamDescValue(*p, 4, dtUnknown, &small, &eight), 14);
    EXPECT_EQ(small, -1);
    EXPECT_EQ(eight.Actual, 8);
    EXPECT_FALSE(eight.Text);

    // A text longer than the length is refused whole; one that fits arrives whole; trailing spaces beyond the
    // length are dropped.
    p = Param(dtString, pdOutput, 10);
    p->SetValue(rtl::Variant::FromAnsi("0123456789"));
    char text[16];
    std::memset(text, 'x', sizeof text);
    dbx::TOutputTooLong tooLong;
    // Ten characters do not fit length 4. The call returns 14 with Actual 10 and Text true, and
    // all 16 bytes keep their 'x'.
    EXPECT_EQ(GetParamDescValue(*p, 4, dtString, text, &tooLong), 14);
    EXPECT_EQ(tooLong.Actual, 10);
    EXPECT_TRUE(tooLong.Text);
    EXPECT_EQ(std::string(text, sizeof text), std::string(sizeof text, 'x'));
    // Exactly 10 characters fit length 10, and a terminator follows at index 10. The buffer
    // therefore needs length plus one bytes.
    EXPECT_EQ(GetParamDescValue(*p, 10, dtString, text), 0);
    EXPECT_STREQ(text, "0123456789");
    p->SetValue(rtl::Variant::FromAnsi("ab   "));
    std::memset(text, 'x', sizeof text);
    // "ab   " is 5 characters. Only the blanks beyond length 3 are dropped, giving "ab " with its
    // terminator at index 3, and index 4 is untouched.
    EXPECT_EQ(GetParamDescValue(*p, 3, dtString, text), 0);
    EXPECT_STREQ(text, "ab ");
    EXPECT_EQ(text[4], 'x');

    // Counted in bytes of UTF-8: a two-byte character does not fit one byte.
    p->SetValue(rtl::Variant::FromAnsi("aé"));
    std::memset(text, 'x', sizeof text);
    // "aé" is three UTF-8 bytes, so length 2 is refused with Actual 3 and nothing written, while
    // length 3 at 240 takes it whole.
    EXPECT_EQ(GetParamDescValue(*p, 2, dtString, text, &tooLong), 14);
    EXPECT_EQ(tooLong.Actual, 3);
    EXPECT_EQ(text[0], 'x');
    EXPECT_EQ(GetParamDescValue(*p, 3, dtString, text), 0);
    EXPECT_STREQ(text, "aé");

    p = Param(dtWideString, pdOutput, 10);
    p->SetValue(rtl::Variant::FromUString(u"abcdefghij"));
    char16_t wide[16];
    std::fill(std::begin(wide), std::end(wide), u'x');
    // Wide lengths count units. Ten units do not fit 3, so the call returns Actual 10 and writes
    // nothing.
    EXPECT_EQ(GetParamDescValue(*p, 3, dtWideString, wide, &tooLong), 14);
    EXPECT_EQ(tooLong.Actual, 10);
    EXPECT_EQ(wide[0], u'x');
    p->SetValue(rtl::Variant::FromUString(u"abc  "));
    // Only trailing blanks are cut, leaving "abc" with a terminator at index 3 and index 4
    // untouched.
    EXPECT_EQ(GetParamDescValue(*p, 3, dtWideString, wide), 0);
    EXPECT_EQ(std::u16string(wide), u"abc");
    EXPECT_EQ(wide[4], u'x');
    // No declared length takes no text.
    EXPECT_EQ(GetParamDescValue(*p, 0, dtWideString, wide), 14);

    p = Param(dtBoolean, pdOutput, 0);
    p->SetValue(rtl::Variant(true));
    std::uint32_t b4 = 0;
    // The Boolean is written as 1 into four or two bytes. An eight-byte length at 266 throws and
    // leaves b8 at 9.
    EXPECT_EQ(GetParamDescValue(*p, 4, dtBoolean, &b4), 0);
    EXPECT_EQ(b4, 1u);
    std::uint16_t b2 = 7;
    EXPECT_EQ(GetParamDescValue(*p, 2, dtBoolean, &b2), 0);
    EXPECT_EQ(b2, 1u);
    std::uint64_t b8 = 9;
    EXPECT_THROW(GetParamDescValue(*p, 8, dtBoolean, &b8), rtl::Exception);
    EXPECT_EQ(b8, 9u);

    p = Param(dtBCD, pdOutput, 34);
    p->SetValue(rtl::Variant::FromUString(u"-12.75"));
    rtl::TBcd bcd{};
    // A decimal text held as a string variant converts to a BCD record carrying the same digits
    // and sign.
    EXPECT_EQ(GetParamDescValue(*p, 34, dtBCD, &bcd), 0);
    EXPECT_EQ(rtl::BcdToStr(bcd), u"-12.75");

    p = Param(dtVarBytes, pdOutput, 0);
    p->SetValue(rtl::Variant::FromBytes({1, 2, 3, 4, 5}));
    std::uint8_t bytes[8] = {};
    // Length 3 copies the first three bytes. bytes[3] stays at the 0 from its initialiser, so the
    // remaining two bytes are not written.
    EXPECT_EQ(GetParamDescValue(*p, 3, dtVarBytes, bytes), 0);
    EXPECT_EQ(bytes[2], 3);
    EXPECT_EQ(bytes[3], 0);
}

}  // namespace

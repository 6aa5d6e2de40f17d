// The result cursor over an in-memory store: column metadata, delivered value forms, nulls, the end of
// the rows and bad column numbers.

#include "dbexpress/sql_cursor.h"

#include <gtest/gtest.h>

#include <cstring>

#include "rtl/bcd.h"
#include "rtl/date_time.h"
#include "rtl/text.h"

namespace {

using namespace core;
using dbx::TMemSQLCursor;

// A cursor with one column of each common type and two rows: values, then nulls.
class MemCursor : public ::testing::Test {
protected:
    // Builds the fixture's cursor for a framework version number and a largeint setting, which
    // both change the reported column types. The eleven AddField calls give column numbers 1 to 11
    // in the same order, and InitFields runs before Open. Two records follow: one with a value in
    // every column, and one appended straight after InitRecord that the tests read back as null in
    // every column.
    void build(std::int32_t ideVer, bool largeint) {
        cursor = std::make_unique<TMemSQLCursor>(ideVer);
        cursor->FEnableLargeint = largeint;
        cursor->AddField(u"S", dtString, 10);
        cursor->AddField(u"W", dtWideString, 5);
        cursor->AddField(u"I16", dtInt16, 0);
        cursor->AddField(u"I32", dtInt32, 0);
        cursor->AddField(u"I64", dtInt64, 0);
        cursor->AddField(u"F", dtFloat, 0);
        cursor->AddField(u"B", dtBoolean, 0);
        cursor->AddField(u"D", dtDate, 0);
        cursor->AddField(u"T", dtTime, 0);
        cursor->AddField(u"TS", dtDateTime, 0);
        cursor->AddField(u"SG", dtSingle, 0);
        // Field descriptions are finished before the cursor opens. Records are added only after
        // Open has returned 0.
        cursor->GetRecordSet().InitFields();
        ASSERT_EQ(cursor->Open(), 0);
        // InitRecord starts the record that SetFieldValue fills and AppendRecord stores.
        // SetFieldValue counts columns from 1, as getColumnType does.
        cursor->InitRecord();
        // The non-ASCII letter makes the narrow column convert the UTF-16 value, and the result is
        // compared later with the same text as a narrow literal.
        cursor->SetFieldValue(1, rtl::Variant::FromUString(u"héllo"));
        cursor->SetFieldValue(2, rtl::Variant::FromUString(u"wide"));
        cursor->SetFieldValue(3, rtl::Variant(std::int16_t{-7}));
        cursor->SetFieldValue(4, rtl::Variant(std::int32_t{123456}));
        cursor->SetFieldValue(5, rtl::Variant(std::int64_t{-9000000000LL}));
        cursor->SetFieldValue(6, rtl::Variant(2.5));
        cursor->SetFieldValue(7, rtl::Variant(true));
        cursor->SetFieldValue(8, rtl::Variant::FromDate(rtl::EncodeDate(2024, 2, 29)));
        // EncodeTime gives a fraction of a day, here 13:05:09.250, stored in a date variant with
        // no day part.
        cursor->SetFieldValue(9, rtl::Variant::FromDate(rtl::EncodeTime(13, 5, 9, 250)));
        // A day number plus a day fraction is 2024-01-31 at 09:15.
        cursor->SetFieldValue(10, rtl::Variant::FromDate(rtl::EncodeDate(2024, 1, 31) + rtl::EncodeTime(9, 15, 0, 0)));
        cursor->SetFieldValue(11, rtl::Variant(1.5f));
        cursor->AppendRecord();
        // No SetFieldValue between InitRecord and AppendRecord, so every column of the second
        // record stays unset.
        cursor->InitRecord();
        cursor->AppendRecord();
        // After FirstRecord, the first next() delivers the record with values.
        cursor->FirstRecord();
    }
    std::unique_ptr<TMemSQLCursor> cursor;
};

TEST_F(MemCursor, ColumnTypesLengthsAndPrecisions) {
    build(250, true);
    // Expected type code, subtype, length and precision for each column. String columns report one
    // more than their declared length (10 gives 11, 5 gives 6), with the declared length as
    // precision. Fixed-size columns report their width: 2 for the 16-bit integer and the boolean,
    // 4 for 32-bit values, dates, times and singles, 8 for 64-bit values and floats, and 16 for
    // the timestamp.
    const struct {
        int Col;
        std::int16_t Type, Sub;
        std::uint32_t Length;
        std::int16_t Precision;
    } cases[] = {
        {1, 1, 0, 11, 10},   {2, 26, 32, 6, 5}, {3, 5, 0, 2, 0},   {4, 6, 0, 4, 0},  {5, 18, 0, 8, 19}, {6, 7, 0, 8, 38},
        {7, 4, 0, 2, 0},     {8, 2, 0, 4, 0},   {9, 10, 0, 4, 0},  {10, 24, 0, 16, 0}, {11, 27, 0, 4, 0},
    };
    EXPECT_EQ(cursor->getColumnCount(), 11);
    for (const auto& c : cases) {
        // A failure names the column it happened in.
        SCOPED_TRACE(c.Col);
        // Starts at -1, so an output the cursor leaves untouched fails the comparison.
        std::int16_t type = -1, sub = -1;
        cursor->getColumnType(c.Col, type, sub);
        EXPECT_EQ(type, c.Type);
        EXPECT_EQ(sub, c.Sub);
        EXPECT_EQ(cursor->getColumnLength(c.Col), c.Length);
        EXPECT_EQ(cursor->getColumnPrecision(c.Col), c.Precision);
    }
    // Column names come back as UTF-16 and are compared after conversion.
    EXPECT_EQ(rtl::Utf16ToUtf8(cursor->getColumnName(3)), "I16");
}

TEST_F(MemCursor, OldFrameworksAndNoLargeInts) {
    // An older framework number with large integers off changes both the type codes and the
    // delivered forms.
    build(110, false);
    std::int16_t type = 0, sub = 0;
    cursor->getColumnType(5, type, sub);
    EXPECT_EQ(type, 25);  // 64-bit integers as BCD
    cursor->getColumnType(11, type, sub);
    EXPECT_EQ(type, 7);  // singles as doubles
    // The single column, reported as a double, also reports the double's eight bytes.
    EXPECT_EQ(cursor->getColumnLength(11), 8u);
    ASSERT_EQ(cursor->next(), 0);
    bool blank = true;
    rtl::TBcd bcd{};
    // Delivered values follow the reported types: column 5 fills a TBcd instead of an int64.
    cursor->GetField(5, &bcd, blank);
    ASSERT_FALSE(blank);
    // The full -9000000000 survives, though it would not fit in 32 bits.
    EXPECT_EQ(rtl::Utf16ToUtf8(rtl::BcdToStr(bcd)), "-9000000000");
    double d = 0;
    cursor->GetField(11, &d, blank);
    EXPECT_EQ(d, 1.5);
}

TEST_F(MemCursor, DeliveredValuesNullsAndEnd) {
    build(250, true);
    ASSERT_EQ(cursor->next(), 0);
    bool blank = true;
    // Filling the buffer with 'x' means the string comparison passes only if the cursor wrote a
    // terminator after the text.
    char s[16];
    std::memset(s, 'x', sizeof s);
    cursor->GetField(1, s, blank);
    EXPECT_FALSE(blank);
    EXPECT_STREQ(s, "héllo");
    char16_t w[8] = {};
    cursor->GetField(2, w, blank);
    EXPECT_EQ(std::u16string(w), u"wide");
    std::int16_t i16 = 0;
    cursor->GetField(3, &i16, blank);
    EXPECT_EQ(i16, -7);
    std::int32_t i32 = 0;
    cursor->GetField(4, &i32, blank);
    EXPECT_EQ(i32, 123456);
    std::int64_t i64 = 0;
    cursor->GetField(5, &i64, blank);
    EXPECT_EQ(i64, -9000000000LL);
    // Starting at 0xFFFF shows that the whole 16-bit word is written, with true delivered as 1.
    std::uint16_t b = 0xFFFF;
    cursor->GetField(7, &b, blank);
    EXPECT_EQ(b, 1);
    // Dates arrive as a 32-bit day count and times as 32-bit milliseconds since midnight.
    std::int32_t day = 0, ms = 0;
    cursor->GetField(8, &day, blank);
    EXPECT_EQ(day, 738945);  // 2024-02-29, 1 January of year 1 being day 1
    cursor->GetField(9, &ms, blank);
    // 13:05:09.250 gives (785 * 60 + 9) * 1000 + 250 = 47109250 ms.
    EXPECT_EQ(ms, ((13 * 60 + 5) * 60 + 9) * 1000 + 250);
    rtl::TSQLTimeStamp ts{};
    // Timestamps go through getTimeStamp, which returns 0 on success and splits the value into
    // calendar fields.
    ASSERT_EQ(cursor->getTimeStamp(10, &ts, blank), 0);
    EXPECT_FALSE(blank);
    EXPECT_EQ(ts.Year, 2024);
    EXPECT_EQ(ts.Month, 1);
    EXPECT_EQ(ts.Day, 31);
    EXPECT_EQ(ts.Hour, 9);
    EXPECT_EQ(ts.Minute, 15);
    float sg = 0;
    cursor->GetField(11, &sg, blank);
    EXPECT_EQ(sg, 1.5f);

    // The second next() moves onto the all-null record.
    ASSERT_EQ(cursor->next(), 0);
    for (int col = 1; col <= 11; ++col) {
        blank = false;
        // 64 bytes filled with 0xAB is room for any column here, including the 16-byte timestamp.
        // Resetting blank to false before each call makes every column set it itself.
        unsigned char buf[64];
        std::memset(buf, 0xAB, sizeof buf);
        cursor->GetField(col, buf, blank);
        EXPECT_TRUE(blank) << col;
    }

    // Past the last record next() reports DBXERR_EOF, and it keeps doing so on later calls.
    EXPECT_EQ(cursor->next(), dbx::DBXERR_EOF);
    EXPECT_EQ(cursor->next(), dbx::DBXERR_EOF);
    // Past the end: null, and the caller's buffer is untouched.
    std::int32_t untouched = 42;
    blank = false;
    cursor->GetField(4, &untouched, blank);
    EXPECT_TRUE(blank);
    EXPECT_EQ(untouched, 42);
}

TEST_F(MemCursor, ColumnNumbersOutsideTheFieldListFailWithAMessage) {
    build(250, true);
    ASSERT_EQ(cursor->next(), 0);
    bool blank = false;
    std::int32_t v = 0;
    // Column numbers start at 1, so 0 is below the range and 12 is one past the eleven columns.
    // Both raise rtl::Exception.
    EXPECT_THROW(cursor->GetField(0, &v, blank), rtl::Exception);
    EXPECT_THROW(cursor->GetField(12, &v, blank), rtl::Exception);
    // Negative numbers are rejected by the metadata calls too.
    EXPECT_THROW(cursor->getColumnLength(-5), rtl::Exception);
    try {
        cursor->getColumnLength(12);
    } catch (const std::exception& e) {
        // GetError turns the caught exception into the result code 65535 and keeps its message,
        // which keptMessage() returns.
        EXPECT_EQ(cursor->GetError(e), 65535);
        EXPECT_NE(rtl::Utf16ToUtf8(cursor->keptMessage()->text()).find("out of range"), std::string::npos);
    }
}

// Counting of the framework's older cursor interface: the last release closes the cursor but keeps it.
TEST_F(MemCursor, ReferenceCountCloseAtZeroAndNoInterface) {
    build(250, true);
    // The out pointer starts non-null, so expecting nullptr shows that QueryInterface cleared it.
    void* obj = this;
    // An empty GUID gets the failure code 0x80004002.
    EXPECT_EQ(cursor->QueryInterface(dbx::TGUID{}, &obj), static_cast<std::int32_t>(0x80004002u));
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(cursor->_Release(), 0) << "a count of 0 is left alone";
    EXPECT_TRUE(cursor->GetRecordSet().Active());
    EXPECT_EQ(cursor->_AddRef(), 1);
    EXPECT_EQ(cursor->_AddRef(), 2);
    EXPECT_EQ(cursor->_Release(), 1);
    EXPECT_TRUE(cursor->GetRecordSet().Active());
    // The release that brings the count to zero closes the record set, while the cursor object
    // itself stays alive under its unique_ptr.
    EXPECT_EQ(cursor->_Release(), 0);
    EXPECT_FALSE(cursor->GetRecordSet().Active());
}

TEST(MemCursorTypes, MappingBothWaysAndUnknownCodes) {
    TMemSQLCursor cursor(250);
    // The string code 1 maps to wide or narrow by subtype: 32 gives wide, 0 gives narrow.
    EXPECT_EQ(cursor.ToDataType(1, 32), dtWideString);
    EXPECT_EQ(cursor.ToDataType(1, 0), dtString);
    // Code 3 splits by subtype into memo (22), wide memo (32) and blob (0).
    EXPECT_EQ(cursor.ToDataType(3, 22), dtMemo);
    EXPECT_EQ(cursor.ToDataType(3, 32), dtWideMemo);
    EXPECT_EQ(cursor.ToDataType(3, 0), dtBlob);
    EXPECT_EQ(cursor.ToDataType(7, 21), dtMoney);
    EXPECT_EQ(cursor.ToDataType(25, 0), dtBCD);
    EXPECT_EQ(cursor.ToDataType(24, 0), dtDateTime);
    EXPECT_EQ(cursor.ToDataType(29, 0), dtInt16);
    // Codes with no mapping raise EAssertionFailed in both directions.
    EXPECT_THROW(cursor.ToDataType(14, 0), rtl::EAssertionFailed);
    EXPECT_THROW(cursor.FromDataType(dtGuid), rtl::EAssertionFailed);
    std::int16_t sub = 0;
    // FromDataType returns the type code and writes the subtype through its reference. Blob goes
    // out with subtype 23, although subtype 0 also reads back as dtBlob.
    EXPECT_EQ(cursor.FromDataType(dtMemo, sub, 0, 0), 3);
    EXPECT_EQ(sub, 22);
    EXPECT_EQ(cursor.FromDataType(dtBlob, sub, 0, 0), 3);
    EXPECT_EQ(sub, 23);
}

TEST(MemCursorTypes, LongTextColumnsAreCappedAndNeverOverrunTheReportedLength) {
    TMemSQLCursor cursor(250);
    // The field is built through CreateFieldDesc so a length of 40000 can be set directly.
    auto field = cursor.GetRecordSet().CreateFieldDesc();
    field->SetName(u"BIG");
    field->SetDataType(dtString);
    field->SetLength(40000);
    cursor.AddField(std::move(field));
    cursor.GetRecordSet().InitFields();
    // The declared 40000 is capped at 32767 for both length and precision.
    EXPECT_EQ(cursor.getColumnLength(1), 32767u);
    EXPECT_EQ(cursor.getColumnPrecision(1), 32767);
    ASSERT_EQ(cursor.Open(), 0);
    cursor.InitRecord();
    // The stored 39000 characters are more than the cap.
    cursor.SetFieldValue(1, rtl::Variant::FromUString(std::u16string(39000, u'a')));
    cursor.AppendRecord();
    cursor.FirstRecord();
    ASSERT_EQ(cursor.next(), 0);
    // The buffer runs 16 bytes past the reported length and is filled with 'z' to catch any write
    // beyond it.
    std::vector<char> buf(32767 + 16, 'z');
    bool blank = true;
    cursor.GetField(1, buf.data(), blank);
    EXPECT_FALSE(blank);
    // 32766 characters plus the terminator make 32767 bytes, the reported length. buf[32767] still
    // holding 'z' shows nothing was written past it.
    EXPECT_EQ(std::strlen(buf.data()), 32766u);
    EXPECT_EQ(buf[32767], 'z');
}

}  // namespace

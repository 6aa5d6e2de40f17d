// The reader and row exports on a reader handle over an in-memory result: metadata, values, nulls, the
// end of the rows and the failures of bad handles, ordinals, getters and buffers.

#include <gtest/gtest.h>

#include <cstring>

#include "dbexpress/dbx_exports.h"
#include "dbexpress/sql_cursor.h"
#include "rtl/bcd.h"
#include "rtl/text.h"

namespace {

using namespace core;
using dbx::TMemSQLCursor;

// Reads the handle's kept error text in two calls: first its length in UTF-16 units, then the text
// into a buffer one unit longer for the terminator. The terminator is cut off again before the
// text is converted to UTF-8, and both calls are expected to return 0.
std::string Message(void* handle) {
    int32_t len = 0;
    EXPECT_EQ(DBXBase_GetErrorMessageLength(handle, 0, &len), 0);
    std::u16string text(static_cast<std::size_t>(len) + 1, u'\0');
    EXPECT_EQ(DBXBase_GetErrorMessage(handle, 0, text.data()), 0);
    text.resize(static_cast<std::size_t>(len));
    return rtl::Utf16ToUtf8(text);
}

// One cursor with seven columns and two rows: the first row has a value in every column, and the
// second row is only initialised, so every getter reports it as null. handle is that same cursor,
// passed as the untyped pointer the exports take.
class RowExports : public ::testing::Test {
protected:
    void SetUp() override {
        // The argument is the framework version the cursor describes its columns for. The BCD
        // metadata test below shows that 110 changes the reported BCD type, precision and scale.
        cursor = std::make_unique<TMemSQLCursor>(250);
        cursor->FEnableLargeint = true;
        cursor->AddField(u"NAME", dtString, 20);
        cursor->AddField(u"QTY", dtInt32, 0);
        cursor->AddField(u"PRICE", dtBCD, 0);
        cursor->AddField(u"OK", dtBoolean, 0);
        cursor->AddField(u"NOTE", dtMemo, 0);
        cursor->AddField(u"RAW", dtVarBytes, 8);
        cursor->AddField(u"BIG", dtInt64, 0);
        // PRICE's precision and scale are set on its field description after AddField and before
        // InitFields, and the metadata then reports precision 15 and scale 2.
        cursor->GetRecordSet().Fields()[2]->SetLength(15);
        cursor->GetRecordSet().Fields()[2]->SetScale(2);
        cursor->GetRecordSet().InitFields();
        ASSERT_EQ(cursor->Open(), 0);
        cursor->InitRecord();
        // SetFieldValue counts columns from 1, while the DBXRow and DBXReader exports count from
        // 0: NAME is 1 here and 0 in DBXRow_GetString.
        cursor->SetFieldValue(1, rtl::Variant::FromUString(u"widget"));
        cursor->SetFieldValue(2, rtl::Variant(std::int32_t{42}));
        cursor->SetFieldValue(3, rtl::Variant::FromBcd(rtl::StrToBcd(u"12.5")));
        cursor->SetFieldValue(4, rtl::Variant(true));
        cursor->SetFieldValue(5, rtl::Variant::FromAnsi("a memo of some length"));
        cursor->SetFieldValue(6, rtl::Variant::FromBytes({9, 8, 7}));
        cursor->SetFieldValue(7, rtl::Variant(std::int64_t{1} << 40));
        cursor->AppendRecord();
        // A second record appended with no value set, which gives the all-null row read in
        // ValuesNullsAndTheEnd.
        cursor->InitRecord();
        cursor->AppendRecord();
        // The tests still call DBXReader_Next once before reading the first row's values.
        cursor->FirstRecord();
        handle = cursor.get();
    }
    std::unique_ptr<TMemSQLCursor> cursor;
    void* handle = nullptr;
};

TEST_F(RowExports, MetadataOfEveryColumn) {
    int32_t count = 0;
    ASSERT_EQ(DBXReader_GetColumnCount(handle, &count), 0);
    EXPECT_EQ(count, 7);
    const struct {
        const char* Name;
        int32_t Type, Sub, Length, Precision, Scale;
    } expected[] = {{"NAME", 1, 0, 21, 20, 0}, {"QTY", 6, 0, 4, 0, 0},    {"PRICE", 8, 0, 34, 15, 2},
                    {"OK", 4, 0, 2, 0, 0},     {"NOTE", 3, 22, 8, 0, 0}, {"RAW", 15, 0, 8, 8, 0},
                    {"BIG", 18, 0, 8, 19, 0}};
    // NAME reports a length of 21, one more than its declared 20, with precision 20. PRICE reports
    // 34, the length of a BCD record. NOTE's length is not compared because of the type check
    // below.
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        DBXWideChar name[300];
        int32_t type, sub, length, precision, scale, flags;
        ASSERT_EQ(DBXReader_GetColumnMetadata(handle, i, name, &type, &sub, &length, &precision, &scale, &flags), 0);
        EXPECT_EQ(rtl::Utf16ToUtf8(name), expected[i].Name);
        EXPECT_EQ(type, expected[i].Type);
        EXPECT_EQ(sub, expected[i].Sub);
        if (expected[i].Type != 3) {
            EXPECT_EQ(length, expected[i].Length);
        }
        EXPECT_EQ(precision, expected[i].Precision);
        EXPECT_EQ(scale, expected[i].Scale);
        EXPECT_EQ(flags, 5);  // nullable and searchable
    }
    DBXWideChar name[300];
    int32_t v;
    // Ordinal 7 is one past the last column; the export returns 65535 and keeps a message that
    // says the ordinal is out of range.
    EXPECT_EQ(DBXReader_GetColumnMetadata(handle, 7, name, &v, &v, &v, &v, &v, &v), 65535);
    EXPECT_NE(Message(handle).find("out of range"), std::string::npos);
}

// The second BCD type is the first one for the oldest frameworks (version 110), and a BCD column of precision
// and scale 38 or 39 is described as precision 32, scale 8; BCD columns have the length of a BCD record.
TEST(ReaderMetadata, BcdTypesByFrameworkVersion) {
    struct Expected {
        int32_t Type, Precision, Scale;
    };
    const struct {
        TDataType DataType;
        int Length, Scale;
        Expected Current, Oldest;
    } cases[] = {
        {dtBCD, 18, 4, {8, 18, 4}, {8, 18, 4}},
        {dtCurrency, 38, 38, {25, 38, 38}, {8, 32, 8}},
        {dtInt64, 39, 39, {25, 39, 39}, {8, 32, 8}},
        {dtInt64, 38, 39, {25, 38, 39}, {8, 32, 8}},
        {dtCurrency, 38, 37, {25, 38, 37}, {8, 38, 37}},
    };
    // Each version gets a fresh cursor with all five columns, and every case is checked against
    // the expectation for that version. In the last case, precision 38 with scale 37 stays 38/37
    // even for 110, while scale 39 on a length of 38 becomes 32/8.
    for (int ideVer : {250, 110}) {
        TMemSQLCursor cursor(ideVer);
        for (const auto& c : cases) {
            cursor.AddField(u"C", c.DataType, c.Length);
            TFieldDescs& fields = cursor.GetRecordSet().Fields();
            // The scale goes on the column just added, which is the last one in the field list.
            fields[fields.Count() - 1]->SetScale(static_cast<std::uint16_t>(c.Scale));
        }
        cursor.GetRecordSet().InitFields();
        for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
            SCOPED_TRACE(testing::Message() << "version " << ideVer << ", column " << i);
            const Expected& want = ideVer == 110 ? cases[i].Oldest : cases[i].Current;
            DBXWideChar name[300];
            int32_t type, sub, length, precision, scale, flags;
            ASSERT_EQ(DBXReader_GetColumnMetadata(&cursor, i, name, &type, &sub, &length, &precision, &scale, &flags),
                      0);
            EXPECT_EQ(type, want.Type);
            // The length is 34 for every case, whatever the data type or version.
            EXPECT_EQ(length, 34);
            EXPECT_EQ(precision, want.Precision);
            EXPECT_EQ(scale, want.Scale);
        }
    }
}

TEST_F(RowExports, ValuesNullsAndTheEnd) {
    ASSERT_EQ(DBXReader_Next(handle), 0);
    char text[32];
    // isNull starts at -1 so the 0 read back proves the getter wrote it.
    DBXBool isNull = -1;
    ASSERT_EQ(DBXRow_GetString(handle, 0, text, &isNull), 0);
    EXPECT_EQ(isNull, 0);
    EXPECT_STREQ(text, "widget");
    int32_t qty = 0;
    ASSERT_EQ(DBXRow_GetInt32(handle, 1, &qty, &isNull), 0);
    EXPECT_EQ(qty, 42);
    DBXBcd price{};
    ASSERT_EQ(DBXRow_GetBcd(handle, 2, &price, &isNull), 0);
    EXPECT_EQ(rtl::Utf16ToUtf8(rtl::BcdToStr(price)), "12.5");
    // Preset to a value other than 0 or 1, so the 1 read back must have been written by the
    // getter.
    DBXBool ok = 0x7777;
    ASSERT_EQ(DBXRow_GetBoolean(handle, 3, &ok, &isNull), 0);
    EXPECT_EQ(ok, 1);
    int64_t length = 0;
    ASSERT_EQ(DBXRow_GetByteLength(handle, 4, &length, &isNull), 0);
    EXPECT_EQ(length, 21);
    uint8_t buf[64] = {};
    int64_t got = 0;
    // The whole 21-byte memo, as measured by DBXRow_GetByteLength, is read into the buffer at
    // offset 0, and got reports the 21 bytes copied.
    ASSERT_EQ(DBXRow_GetBytes(handle, 4, 0, buf, 63, 0, length, &got, &isNull), 0);
    EXPECT_EQ(got, 21);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 21), "a memo of some length");
    // A part from an offset, into the buffer at an offset.
    std::memset(buf, 0, sizeof buf);
    // Traced: value offset 2, buffer offset 5 and length 6 give back 4 bytes, "memo", which start
    // at buf[5].
    ASSERT_EQ(DBXRow_GetBytes(handle, 4, 2, buf, 63, 5, 6, &got, &isNull), 0);
    EXPECT_EQ(got, 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf) + 5, 4), "memo");
    // Variable bytes: the 16-bit length first, whatever the value offset.
    std::memset(buf, 0xEE, sizeof buf);
    // The buffer is filled with 0xEE beforehand, so only written bytes change. buf[0] holds the
    // length 3 and buf[2] the first value byte 9, so the length takes bytes 0 and 1 and the buffer
    // offset of 10 has no effect.
    ASSERT_EQ(DBXRow_GetBytes(handle, 5, 0, buf, 63, 10, 8, &got, &isNull), 0);
    EXPECT_EQ(got, 3);
    EXPECT_EQ(buf[0], 3);
    EXPECT_EQ(buf[2], 9);
    int64_t big = 0;
    ASSERT_EQ(DBXRow_GetInt64(handle, 6, &big, &isNull), 0);
    EXPECT_EQ(big, int64_t{1} << 40);

    ASSERT_EQ(DBXReader_Next(handle), 0);
    for (int i : {0, 1}) {
        // isNull is reset to 0 each time, so the -1 after the call shows that the getter reported
        // null. The getter still returns 0 for a null value.
        isNull = 0;
        int32_t n = 0;
        if (i == 0) EXPECT_EQ(DBXRow_GetString(handle, i, text, &isNull), 0);
        else EXPECT_EQ(DBXRow_GetInt32(handle, i, &n, &isNull), 0);
        EXPECT_EQ(isNull, -1);
    }
    ASSERT_EQ(DBXRow_GetBoolean(handle, 3, &ok, &isNull), 0);
    EXPECT_EQ(isNull, -1);
    // Past the last row Next returns 10, and it returns 10 again when called once more.
    EXPECT_EQ(DBXReader_Next(handle), 10);
    EXPECT_EQ(DBXReader_Next(handle), 10);
}

TEST_F(RowExports, WrongKindsGettersOrdinalsAndShortBuffers) {
    int32_t n = 0;
    DBXBool isNull = 0;
    // A null handle gives 4 for these exports, but DBXRow_GetByteLength gives 5 for a null handle.
    EXPECT_EQ(DBXRow_GetInt32(nullptr, 0, &n, &isNull), 4);
    EXPECT_EQ(DBXReader_Next(nullptr), 4);
    EXPECT_EQ(DBXReader_GetColumnCount(nullptr, &n), 4);
    int64_t len = 0;
    EXPECT_EQ(DBXRow_GetByteLength(nullptr, 0, &len, &isNull), 5);
    DBXTimeStampOffset tso{};
    // With a valid handle, before any Next, reading the string column as a time stamp with offset
    // also returns 4.
    EXPECT_EQ(DBXRow_GetTimeStampOffset(handle, 0, &tso, &isNull), 4);

    ASSERT_EQ(DBXReader_Next(handle), 0);
    EXPECT_EQ(DBXRow_GetByteLength(handle, 1, &len, &isNull), 5);  // not a byte column
    int8_t small = 0;
    EXPECT_EQ(DBXRow_GetInt8(handle, 1, &small, &isNull), 65535);  // a 32-bit column into one byte
    EXPECT_NE(Message(handle).find("cannot be read with DBXRow_GetInt8"), std::string::npos);
    // Ordinal 7, one past the end, and -1 both return 65535.
    EXPECT_EQ(DBXRow_GetInt32(handle, 7, &n, &isNull), 65535);
    EXPECT_EQ(DBXRow_GetInt32(handle, -1, &n, &isNull), 65535);
    uint8_t buf[8] = {};
    int64_t got = 0;
    EXPECT_EQ(DBXRow_GetBytes(handle, 4, 0, buf, 7, 0, 21, &got, &isNull), 65535);  // 21 bytes into 8
    // DBXRow_GetBytes on the integer column returns 5, the same result as DBXRow_GetByteLength on
    // a column that holds no bytes.
    EXPECT_EQ(DBXRow_GetBytes(handle, 1, 0, buf, 7, 0, 4, &got, &isNull), 5);
    EXPECT_EQ(DBXRow_GetFixedBytes(handle, 2, buf, 7, 0, &isNull), 65535);  // a BCD needs 34 bytes
}

}  // namespace

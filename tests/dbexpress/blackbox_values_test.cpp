// Column values and column descriptions of every server type through the loaded library, read with the
// getter that matches the reported type, on an ANSI and on a Unicode connection.

#include <gtest/gtest.h>

#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "rtl/bcd.h"
#include "tests/dbexpress/blackbox_fixture.h"

namespace {

using namespace kes::test::blackbox;

enum class Get { Int16, Int32, Int64, Bcd, Double, Date, Time, TimeStamp, Text, FixedBytes, VarBytes, Blob, Boolean };

// Builds the text from two lowercase hex digits per byte, in order, so {0x00, 0xFF} gives "00ff".
// A count of zero gives an empty string. The three-char buffer holds the two digits plus the
// terminator snprintf writes.
std::string Hex(const uint8_t* p, std::size_t n) {
    std::string s;
    char b[3];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

std::string Shortest(double v) {
    char b[64];
    const auto r = std::to_chars(b, b + sizeof b, v);
    return std::string(b, r.ptr);
}

// The value of a column of the current row as text, read with the getter; isNull as the getter reports it.
std::string Read(DBXReaderHandle r, int32_t ordinal, Get g, const Column& meta, DBXBool& isNull) {
    const Exports& d = Dbx();
    // 7 is neither 0 nor -1, the two flags the callers expect, so a getter that never writes the
    // flag fails their checks.
    isNull = 7;
    switch (g) {
        case Get::Int16: {
            int16_t v = 0;
            EXPECT_EQ(0, d.DBXRow_GetInt16(r, ordinal, &v, &isNull));
            return std::to_string(v);
        }
        case Get::Int32: {
            int32_t v = 0;
            EXPECT_EQ(0, d.DBXRow_GetInt32(r, ordinal, &v, &isNull));
            return std::to_string(v);
        }
        case Get::Int64: {
            int64_t v = 0;
            EXPECT_EQ(0, d.DBXRow_GetInt64(r, ordinal, &v, &isNull));
            return std::to_string(v);
        }
        case Get::Bcd: {
            DBXBcd v{};
            EXPECT_EQ(0, d.DBXRow_GetBcd(r, ordinal, &v, &isNull));
            // BCD is converted only for a non-null value; a null column reads as an empty string.
            return isNull ? "" : U8(rtl::BcdToStr(v));
        }
        case Get::Double: {
            double v = 0;
            EXPECT_EQ(0, d.DBXRow_GetDouble(r, ordinal, &v, &isNull));
            return Shortest(v);
        }
        case Get::Date: {
            int32_t v = 0;
            EXPECT_EQ(0, d.DBXRow_GetDate(r, ordinal, &v, &isNull));
            return std::to_string(v);
        }
        case Get::Time: {
            int32_t v = 0;
            EXPECT_EQ(0, d.DBXRow_GetTime(r, ordinal, &v, &isNull));
            return std::to_string(v);
        }
        case Get::TimeStamp: {
            DBXTimeStamp v{};
            EXPECT_EQ(0, d.DBXRow_GetTimeStamp(r, ordinal, &v, &isNull));
            char b[64];
            // The fraction is printed with three digits because the expected strings, such as
            // "13:14:15.678", carry milliseconds in Fractions.
            std::snprintf(b, sizeof b, "%04d-%02u-%02u %02u:%02u:%02u.%03u", v.Year, v.Month, v.Day, v.Hour, v.Minute,
                          v.Second, v.Fractions);
            return b;
        }
        case Get::Text: {
            // The reported length counts the terminator: varchar(20) in UTF8 reads 81 on an ANSI
            // connection (4 bytes × 20 + 1) and 41 on a Unicode one (2 units × 20 + 1). Four guard
            // slots past it are filled with '#'.
            const std::size_t room = static_cast<std::size_t>(meta.length);
            // A column described with type 26 is read as UTF-16 and converted to UTF-8 for
            // comparison; any other text type goes through the narrow getter.
            if (meta.type == 26) {
                std::vector<DBXWideChar> b(room + 4, u'#');
                EXPECT_EQ(0, d.DBXRow_GetWideString(r, ordinal, b.data(), &isNull));
                // The slots from the reported length onward must still hold '#', proving the
                // getter wrote no more than the length it announced, terminator included.
                for (std::size_t i = room; i < b.size(); ++i) EXPECT_EQ(u'#', b[i]) << "past the column length";
                return isNull ? "" : U8(b.data());
            }
            std::vector<char> b(room + 4, '#');
            EXPECT_EQ(0, d.DBXRow_GetString(r, ordinal, b.data(), &isNull));
            for (std::size_t i = room; i < b.size(); ++i) EXPECT_EQ('#', b[i]) << "past the column length";
            return isNull ? "" : std::string(b.data());
        }
        case Get::FixedBytes: {
            // The buffer has four guard bytes of 0xEE past the column length. Only the first
            // meta.length bytes are turned into hex, so C_OCT with length 4 reads "00ff1020".
            std::vector<uint8_t> b(static_cast<std::size_t>(meta.length) + 4, 0xEE);
            EXPECT_EQ(0, d.DBXRow_GetFixedBytes(r, ordinal, b.data(), meta.length - 1, 0, &isNull));
            for (std::size_t i = static_cast<std::size_t>(meta.length); i < b.size(); ++i) EXPECT_EQ(0xEE, b[i]);
            return isNull ? "" : Hex(b.data(), static_cast<std::size_t>(meta.length));
        }
        case Get::VarBytes: {
            // The getter writes a little-endian 16-bit length before the bytes, so the buffer
            // needs two bytes over the column length. For x'0102' it holds 02 00 01 02, got is 2
            // and the text is "0102".
            std::vector<uint8_t> b(static_cast<std::size_t>(meta.length) + 2, 0xEE);
            int64_t got = -1;
            EXPECT_EQ(0, d.DBXRow_GetBytes(r, ordinal, 0, b.data(), static_cast<int32_t>(b.size()) - 1, 0,
                                           meta.length, &got, &isNull));
            // A null value returns before the length prefix is checked.
            if (isNull) return "";
            EXPECT_EQ(got, b[0] | (b[1] << 8)) << "the 16-bit length comes first";
            return Hex(b.data() + 2, static_cast<std::size_t>(got));
        }
        case Get::Blob: {
            int64_t length = -1;
            // The byte length is asked for first and sizes the buffer, plus four 0xEE guard bytes
            // that must survive the read. The read itself must deliver exactly that many bytes.
            EXPECT_EQ(0, d.DBXRow_GetByteLength(r, ordinal, &length, &isNull));
            if (isNull) return "";
            std::vector<uint8_t> b(static_cast<std::size_t>(length) + 4, 0xEE);
            int64_t got = -1;
            // GetBytes reports its null flag into n2, which is not checked, so isNull keeps the
            // flag given by GetByteLength.
            DBXBool n2 = 7;
            EXPECT_EQ(0, d.DBXRow_GetBytes(r, ordinal, 0, b.data(), static_cast<int32_t>(length) - 1, 0, length, &got,
                                           &n2));
            EXPECT_EQ(length, got);
            for (std::size_t i = static_cast<std::size_t>(length); i < b.size(); ++i) EXPECT_EQ(0xEE, b[i]);
            // Subtype 32 holds UTF-16 units, so got/2 units are converted; "Grüße, Welt" is 11
            // units in 22 bytes. Subtype 22 is taken as narrow text as it stands, and any other
            // subtype, such as 23 for C_BIN, is shown as hex.
            if (meta.subType == 32)
                return U8(std::u16string(reinterpret_cast<const char16_t*>(b.data()), static_cast<std::size_t>(got) / 2));
            if (meta.subType == 22) return std::string(reinterpret_cast<const char*>(b.data()), static_cast<std::size_t>(got));
            return Hex(b.data(), static_cast<std::size_t>(got));
        }
        case Get::Boolean: {
            // 77 is a sentinel that shows whether the getter wrote the value at all; row 1 expects
            // "1" for true.
            DBXBool v = 77;
            EXPECT_EQ(0, d.DBXRow_GetBoolean(r, ordinal, &v, &isNull));
            return std::to_string(v);
        }
    }
    // Reached only if g holds a value outside the enumerators.
    return "?";
}

// One selected column. It holds the getter to read it with, its expected text in row 1, and the
// description it must have on an ANSI and on a Unicode connection.
struct ColumnCase {
    const char* name;
    Get get;
    const char* value;
    Column ansi;     // type, subtype, length, precision, scale (name and flags checked apart)
    Column unicode;
};

// Fills only the five compared fields, leaving name and flags as Column's defaults, since the test
// checks those apart.
Column M(int32_t type, int32_t sub, int32_t length, int32_t precision, int32_t scale) {
    Column c;
    c.type = type;
    c.subType = sub;
    c.length = length;
    c.precision = precision;
    c.scale = scale;
    return c;
}

// Entry i is selected at ordinal i + 1, after ID, so the order here is the select-list order.
// Numerics too wide for a double come as BCD (type 25, length 34), while numeric(4,2) and
// numeric(9,2) come as doubles. C_TIME expects milliseconds since midnight: 13:14:15.678 gives
// 13×3600000 + 14×60000 + 15678 = 47655678.
const ColumnCase kColumns[] = {
    {"C_SMALL", Get::Int16, "-12345", M(5, 0, 2, 5, 0), M(5, 0, 2, 5, 0)},
    {"C_INT", Get::Int32, "2000000001", M(6, 0, 4, 10, 0), M(6, 0, 4, 10, 0)},
    {"C_BIG", Get::Bcd, "9223372036854775807", M(25, 0, 34, 20, 0), M(25, 0, 34, 20, 0)},
    {"C_N42", Get::Double, "12.34", M(7, 0, 8, 5, 2), M(7, 0, 8, 5, 2)},
    {"C_N40", Get::Int32, "-1234", M(6, 0, 4, 5, 0), M(6, 0, 4, 5, 0)},
    {"C_N92", Get::Double, "1234567.89", M(7, 0, 8, 10, 2), M(7, 0, 8, 10, 2)},
    {"C_N184", Get::Bcd, "12345678901234.5678", M(25, 0, 34, 20, 4), M(25, 0, 34, 20, 4)},
    {"C_D152", Get::Bcd, "-1234567890123.45", M(25, 0, 34, 20, 2), M(25, 0, 34, 20, 2)},
    {"C_FLOAT", Get::Double, "1.5", M(7, 0, 8, 38, 0), M(7, 0, 8, 38, 0)},
    {"C_DOUBLE", Get::Double, "-2.25e+100", M(7, 0, 8, 38, 0), M(7, 0, 8, 38, 0)},
    {"C_DATE", Get::Date, "738945", M(2, 0, 4, 0, 0), M(2, 0, 4, 0, 0)},
    {"C_TIME", Get::Time, "47655678", M(10, 0, 4, 0, 0), M(10, 0, 4, 0, 0)},
    {"C_TS", Get::TimeStamp, "2024-02-29 13:14:15.678", M(24, 0, 16, 0, 0), M(24, 0, 16, 0, 0)},
    // The server pads a fixed UTF8 text to its byte length; both forms are cut to the characters.
    // UTF-16 room is two units per character of a UTF8 connection (characters beyond the basic plane).
    {"C_CHAR", Get::Text, "ab    ", M(1, 31, 25, 24, 0), M(26, 31, 13, 12, 0)},
    {"C_VC", Get::Text, "Grüße €", M(1, 0, 81, 80, 0), M(26, 31, 41, 40, 0)},
    {"C_VC1252", Get::Text, "été", M(1, 0, 41, 40, 0), M(26, 31, 21, 20, 0)},
    {"C_OCT", Get::FixedBytes, "00ff1020", M(9, 0, 4, 4, 0), M(9, 0, 4, 4, 0)},
    {"C_VOCT", Get::VarBytes, "0102", M(15, 0, 6, 6, 0), M(15, 0, 6, 6, 0)},
    {"C_TEXT", Get::Blob, "Grüße, Welt", M(3, 22, 8, -1, 0), M(3, 32, 8, -1, 0)},
    {"C_BIN", Get::Blob, "deadbeef", M(3, 23, 8, -1, 0), M(3, 23, 8, -1, 0)},
    {"C_BOOL", Get::Boolean, "1", M(4, 0, 2, 0, 0), M(4, 0, 2, 0, 0)},
};

// Runs once with false, an ANSI connection, and once with true, a Unicode one; both ask the server
// for UTF8.
class Values : public BlackBoxTest, public ::testing::WithParamInterface<bool> {
protected:
    Properties connectExtra() const override {
        return {{u"ServerCharSet", u"UTF8"}, {u"UseUnicode", GetParam() ? u"True" : u"False"}};
    }
    void SetUp() override {
        BlackBoxTest::SetUp();
        // Row 1 holds a value in every column. Row 2 sets only ID, so every other column is null
        // and exercises each getter's null path.
        exec({"create table V (ID integer not null primary key, C_SMALL smallint, C_INT integer, C_BIG bigint, "
              "C_N42 numeric(4,2), C_N40 numeric(4,0), C_N92 numeric(9,2), C_N184 numeric(18,4), "
              "C_D152 decimal(15,2), C_FLOAT float, C_DOUBLE double precision, C_DATE date, C_TIME time, "
              "C_TS timestamp, C_CHAR char(6), C_VC varchar(20) character set utf8, "
              "C_VC1252 varchar(10) character set win1252, C_OCT char(4) character set octets, "
              "C_VOCT varchar(6) character set octets, C_TEXT blob sub_type text character set utf8, "
              "C_BIN blob sub_type binary, C_BOOL boolean)",
              "insert into V values (1, -12345, 2000000001, 9223372036854775807, 12.34, -1234, 1234567.89, "
              "12345678901234.5678, -1234567890123.45, 1.5, -2.25e100, date '2024-02-29', time '13:14:15.678', "
              "timestamp '2024-02-29 13:14:15.678', 'ab', 'Grüße €', _UTF8 'été', x'00FF1020', x'0102', "
              "'Grüße, Welt', x'DEADBEEF', true)",
              "insert into V (ID) values (2)"});
    }
};

TEST_P(Values, EveryTypeWithItsGetterAndDescription) {
    const bool unicode = GetParam();
    Command c(connection());
    // The select list is built from kColumns so that ordinals and cases line up.
    std::u16string sql = u"SELECT ID";
    for (const ColumnCase& k : kColumns) sql += u", " + U16(k.name);
    ASSERT_EQ(0, c.run(sql + u" FROM V ORDER BY ID")) << c.message();
    ASSERT_EQ(1 + static_cast<int32_t>(std::size(kColumns)), ColumnCount(c.reader()));
    const Column id = ColumnOf(c.reader(), 0);
    EXPECT_EQ("ID", id.name);
    EXPECT_EQ(4, id.flags) << "a required column: searchable, not nullable";

    // The descriptions the server reported are kept so Read sizes its buffers from them rather
    // than from the expectations.
    std::vector<Column> metas;
    for (std::size_t i = 0; i < std::size(kColumns); ++i) {
        const ColumnCase& k = kColumns[i];
        SCOPED_TRACE(k.name);
        const Column got = ColumnOf(c.reader(), static_cast<int32_t>(i) + 1);
        const Column& want = unicode ? k.unicode : k.ansi;
        EXPECT_EQ(k.name, got.name);
        EXPECT_EQ(want.type, got.type);
        EXPECT_EQ(want.subType, got.subType);
        EXPECT_EQ(want.length, got.length);
        EXPECT_EQ(want.precision, got.precision);
        EXPECT_EQ(want.scale, got.scale);
        EXPECT_EQ(5, got.flags) << "nullable and searchable";
        metas.push_back(got);
    }

    // ORDER BY ID makes the first row the one with values.
    ASSERT_EQ(0, Dbx().DBXReader_Next(c.reader())) << Message(c.reader());
    for (std::size_t i = 0; i < std::size(kColumns); ++i) {
        const ColumnCase& k = kColumns[i];
        SCOPED_TRACE(k.name);
        DBXBool isNull = 7;
        EXPECT_EQ(k.value, Read(c.reader(), static_cast<int32_t>(i) + 1, k.get, metas[i], isNull));
        EXPECT_EQ(0, isNull);
    }
    // On the all-null row the text is ignored; each getter must report -1 as its null flag.
    ASSERT_EQ(0, Dbx().DBXReader_Next(c.reader()));
    for (std::size_t i = 0; i < std::size(kColumns); ++i) {
        const ColumnCase& k = kColumns[i];
        SCOPED_TRACE(k.name);
        DBXBool isNull = 7;
        Read(c.reader(), static_cast<int32_t>(i) + 1, k.get, metas[i], isNull);
        EXPECT_EQ(-1, isNull);
    }
    // After the last row, Next returns 10.
    EXPECT_EQ(10, Dbx().DBXReader_Next(c.reader()));
}

INSTANTIATE_TEST_SUITE_P(Connections, Values, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Unicode" : "Ansi"; });

class EndOfDay : public BlackBoxTest {};

// Rounding to the millisecond never takes a time of day past midnight; a time stamp may move on to the next day.
TEST_F(EndOfDay, TimesStayInTheirDayAndTimeStampsRound) {
    // Each value carries a fourth fractional digit, so reading at millisecond precision must round
    // it.
    exec({"create table E (ID integer not null primary key, T time, TS timestamp)",
          "insert into E values (1, time '23:59:59.9995', timestamp '2024-02-29 23:59:59.9995')",
          "insert into E values (2, time '23:59:59.9999', timestamp '2024-12-31 23:59:59.9999')",
          "insert into E values (3, time '23:59:59.9994', timestamp '2024-02-29 23:59:59.9994')"});
    Command c(connection());
    ASSERT_EQ(0, c.run(u"SELECT T, TS FROM E ORDER BY ID")) << c.message();
    // The descriptions are passed only to fill Read's parameter; the time and time stamp getters
    // do not use them.
    const Column t = ColumnOf(c.reader(), 0), ts = ColumnOf(c.reader(), 1);
    // A time of day stays at 86399999, one millisecond before midnight, even when .9995 rounds up.
    // The time stamp rounds .9995 and .9999 into the next day and .9994 down to .999.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"86399999", "2024-03-01 00:00:00.000"},
        {"86399999", "2025-01-01 00:00:00.000"},
        {"86399999", "2024-02-29 23:59:59.999"},
    };
    for (const auto& [time, stamp] : expected) {
        ASSERT_EQ(0, Dbx().DBXReader_Next(c.reader()));
        DBXBool isNull = 7;
        EXPECT_EQ(time, Read(c.reader(), 0, Get::Time, t, isNull));
        EXPECT_EQ(stamp, Read(c.reader(), 1, Get::TimeStamp, ts, isNull));
    }
}

// The rounding to the millisecond carries into the next day the same way before 30 December 1899 as after it, and
// at the first day of the calendar; the last day has no next one and keeps the last millisecond.
TEST_F(EndOfDay, TimeStampsRoundAlikeAtEveryDateOfTheCalendar) {
    // Rounding is half up on the fourth digit: .9994 stays at .999, while .0006 at noon becomes
    // .001. 9999-12-31 cannot carry, so it keeps .999.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"1899-12-30 23:59:59.9995", "1899-12-31 00:00:00.000"},
        {"1899-12-29 23:59:59.9995", "1899-12-30 00:00:00.000"},
        {"1899-12-29 23:59:59.9994", "1899-12-29 23:59:59.999"},
        {"1899-12-29 12:00:00.0006", "1899-12-29 12:00:00.001"},
        {"1858-11-16 23:59:59.9999", "1858-11-17 00:00:00.000"},
        {"0001-01-01 00:00:00.0000", "0001-01-01 00:00:00.000"},
        {"0001-01-01 23:59:59.9999", "0001-01-02 00:00:00.000"},
        {"9999-12-30 23:59:59.9999", "9999-12-31 00:00:00.000"},
        {"9999-12-31 23:59:59.9999", "9999-12-31 23:59:59.999"},
    };
    std::vector<std::string> sql = {"create table E (ID integer not null primary key, TS timestamp)"};
    // ID is the case's index, so ORDER BY ID returns the rows in the order of cases.
    for (std::size_t i = 0; i < cases.size(); ++i)
        sql.push_back("insert into E values (" + std::to_string(i) + ", timestamp '" + cases[i].first + "')");
    exec(sql);
    Command c(connection());
    ASSERT_EQ(0, c.run(u"SELECT TS FROM E ORDER BY ID")) << c.message();
    const Column ts = ColumnOf(c.reader(), 0);
    for (const auto& [stored, read] : cases) {
        ASSERT_EQ(0, Dbx().DBXReader_Next(c.reader()));
        DBXBool isNull = 7;
        EXPECT_EQ(read, Read(c.reader(), 0, Get::TimeStamp, ts, isNull)) << stored;
        EXPECT_EQ(0, isNull);
    }
}

// A database file of its own in Dir, made by the statements.
std::string DatabaseWith(const kes::test::TempDir& dir, const std::vector<std::string>& statements) {
    // Creates the database file, runs the statements on it and returns its path. The file sits in
    // dir and lasts only as long as dir does.
    const std::string path = (dir.path() / "values.fdb").string();
    kes::test::CreateDatabase(path);
    kes::test::ExecuteStatements(path, statements);
    return path;
}

// With EnableLargeint on, a plain bigint is described as type 18 with length 8 and read with the
// 64-bit getter.
TEST(ValuesLargeint, BigintAsIntegerWhenLargeIntegersAreOn) {
    kes::test::TempDir dir;
    const std::string path = DatabaseWith(dir, {"create table B (X bigint, Y numeric(18,2))",
                                                "insert into B values (-9223372036854775807, 12.5)"});
    Host host;
    ASSERT_EQ(0, host.connect(DatabaseProperties(path, {{u"EnableLargeint", u"True"}})));
    Command c(host.connection());
    ASSERT_EQ(0, c.run(u"SELECT X, Y FROM B")) << c.message();
    const Column x = ColumnOf(c.reader(), 0), y = ColumnOf(c.reader(), 1);
    EXPECT_EQ(18, x.type);
    EXPECT_EQ(8, x.length);
    EXPECT_EQ(25, y.type) << "a scaled BIGINT stays a decimal";
    EXPECT_EQ(34, y.length);
    ASSERT_EQ(0, Dbx().DBXReader_Next(c.reader()));
    DBXBool isNull = 7;
    EXPECT_EQ("-9223372036854775807", Read(c.reader(), 0, Get::Int64, x, isNull));
    // BcdToStr drops the trailing zero of the stored 12.50.
    EXPECT_EQ("12.5", Read(c.reader(), 1, Get::Bcd, y, isNull));
}

// The longest text of a single-byte character set on a Unicode connection: every character of it, and room for
// them all in the column's length.
TEST(UnicodeColumnLength, LongestVarcharReadsWhole) {
    kes::test::TempDir dir;
    // The last character differs from the rest so that a value cut short by even one character
    // fails the comparison.
    std::string text(32765, 'z');
    text.back() = 'Q';
    const std::string path =
        DatabaseWith(dir, {"create table L (V varchar(32765) character set none)", "insert into L values ('" + text + "')"});
    Host host;
    ASSERT_EQ(0, host.connect(DatabaseProperties(path, {{u"ServerCharSet", u"UTF8"}, {u"UseUnicode", u"True"}})));
    Command c(host.connection());
    ASSERT_EQ(0, c.run(u"SELECT V FROM L")) << c.message();
    const Column col = ColumnOf(c.reader(), 0);
    EXPECT_EQ(26, col.type);
    // Precision counts the 32765 characters; length adds one unit for the terminator.
    EXPECT_EQ(32765, col.precision);
    EXPECT_EQ(32766, col.length);
    ASSERT_EQ(0, Dbx().DBXReader_Next(c.reader()));
    // One guard unit past the reported length must still hold '#' after the read.
    std::vector<DBXWideChar> b(static_cast<std::size_t>(col.length) + 1, u'#');
    DBXBool isNull = 7;
    ASSERT_EQ(0, Dbx().DBXRow_GetWideString(c.reader(), 0, b.data(), &isNull));
    EXPECT_TRUE(U16(text) == std::u16string(b.data())) << rtl::StrLenW(b.data()) << " units read";
    EXPECT_EQ(u'#', b[static_cast<std::size_t>(col.length)]) << "past the column length";
}

// The BCD columns as a current framework sees them (type 25) and as the oldest frameworks that load by
// name/value pairs do (version 110, type 8), each with the length of a BCD record.
TEST(FrameworkVersions, BcdColumnTypes) {
    kes::test::TempDir dir;
    const std::string path =
        DatabaseWith(dir, {"create table B (X bigint, Y numeric(18,4), Z decimal(15,2))",
                           "insert into B values (-9223372036854775807, 12345678901234.5678, -0.25)"});
    // Each framework is a loader setting for Host and the BCD type code its columns must report.
    struct Framework {
        const char* name;
        std::optional<std::u16string> packageLoader;
        int32_t bcdType;
    } frameworks[] = {
        {"current", u"TDBXDynalinkDriverLoader,DbxQuorixInterBaseDriver260.bpl", 25},
        {"without a package loader", std::nullopt, 8},
        {"package loader naming no package", u"TDBXDynalinkDriverLoader", 8},
    };
    for (const Framework& f : frameworks) {
        SCOPED_TRACE(f.name);
        Host host(f.packageLoader);
        ASSERT_EQ(0, host.connect(DatabaseProperties(path))) << Message(host.connection());
        Command c(host.connection());
        ASSERT_EQ(0, c.run(u"SELECT X, Y, Z FROM B")) << c.message();
        ASSERT_EQ(0, Dbx().DBXReader_Next(c.reader()));
        // Expected BCD text of X, Y and Z in select order.
        const char* values[] = {"-9223372036854775807", "12345678901234.5678", "-0.25"};
        for (int32_t i = 0; i < 3; ++i) {
            const Column column = ColumnOf(c.reader(), i);
            EXPECT_EQ(f.bcdType, column.type) << column.name;
            EXPECT_EQ(34, column.length) << column.name;
            DBXBool isNull = 7;
            EXPECT_EQ(values[i], Read(c.reader(), i, Get::Bcd, column, isNull));
        }
        // Catalogue rows describe the decimal columns alike for every framework.
        Command meta(host.connection(), u"Dbx.MetaData");
        ASSERT_EQ(0, meta.run(u"GetColumns B.%")) << meta.message();
        const auto rows = Rows(meta.reader());
        ASSERT_EQ(3u, rows.size());
        // Row 0, column X, is left out. Rows 1 and 2 must read "8" in field 7 and "34" in field 10
        // with every framework, and field 4 is printed with any failure.
        for (std::size_t i = 1; i < rows.size(); ++i) {
            EXPECT_EQ("8", rows[i][7]) << rows[i][4];
            EXPECT_EQ("34", rows[i][10]) << rows[i][4];
        }
    }
}

}  // namespace

namespace {

using namespace kes::test::blackbox;

// Characters outside the basic plane take two UTF-16 units each: a Unicode connection must keep all of
// them, in columns and in parameters, both ways.
class SupplementaryCharacters : public BlackBoxTest {
protected:
    Properties connectExtra() const override { return {{u"ServerCharSet", u"UTF8"}, {u"UseUnicode", u"True"}}; }
    void SetUp() override {
        BlackBoxTest::SetUp();
        // Row 1 fills both columns to five supplementary characters. Row 2 holds 'a' and one such
        // character, so CH is padded with three spaces. ECHO returns its argument in a varying and
        // in a fixed output.
        exec({"create table U (ID integer, VC varchar(5) character set utf8, CH char(5) character set utf8)",
              "insert into U values (1, '" + kFive + "', '" + kFive + "')",
              "insert into U values (2, 'a" + kGrin + "', 'a" + kGrin + "')",
              "create procedure ECHO (S varchar(5) character set utf8) returns (R varchar(5) character set utf8, "
              "F char(5) character set utf8) as begin R = S; F = S; end"});
    }
    // The text of a wide string column of the current row, read into a buffer of the reported length.
    static std::u16string WideAt(DBXReaderHandle reader, int32_t ordinal) {
        const Column col = ColumnOf(reader, ordinal);
        std::vector<DBXWideChar> buffer(static_cast<std::size_t>(col.length) + 4, u'#');
        DBXBool isNull = 7;
        EXPECT_EQ(0, Dbx().DBXRow_GetWideString(reader, ordinal, buffer.data(), &isNull)) << Message(reader);
        EXPECT_EQ(0, isNull);
        for (std::size_t i = static_cast<std::size_t>(col.length); i < buffer.size(); ++i)
            EXPECT_EQ(u'#', buffer[i]) << "past the column length";
        return buffer.data();
    }
    static std::string Repeat(const std::string& s, int n) {
        std::string r;
        for (int i = 0; i < n; ++i) r += s;
        return r;
    }

    // Four UTF-8 bytes make one character and two UTF-16 units, so kFive is 20 bytes and 10 units.
    inline static const std::string kGrin = "\xF0\x9F\x98\x80";  // U+1F600
    inline static const std::string kFive = Repeat(kGrin, 5);
};

TEST_F(SupplementaryCharacters, ColumnsHoldEveryCharacter) {
    Command c(connection());
    ASSERT_EQ(0, c.run(u"SELECT VC, CH FROM U ORDER BY ID")) << c.message();
    for (int32_t ordinal : {0, 1}) {
        const Column col = ColumnOf(c.reader(), ordinal);
        SCOPED_TRACE(col.name);
        EXPECT_EQ(26, col.type);
        // The precision of 10 counts UTF-16 units, not the five declared characters.
        EXPECT_EQ(11, col.length) << "two units for each of the five characters and the terminator";
        EXPECT_EQ(10, col.precision);
    }
    ASSERT_EQ(0, Dbx().DBXReader_Next(c.reader()));
    EXPECT_EQ(U16(kFive), WideAt(c.reader(), 0));
    EXPECT_EQ(U16(kFive), WideAt(c.reader(), 1));
    ASSERT_EQ(0, Dbx().DBXReader_Next(c.reader()));
    EXPECT_EQ(U16("a" + kGrin), WideAt(c.reader(), 0));
    // CH holds five characters: 'a', the grin and three spaces of padding.
    EXPECT_EQ(U16("a" + kGrin + "   "), WideAt(c.reader(), 1)) << "the padding cut at five characters";
}

TEST_F(SupplementaryCharacters, ParametersHoldEveryCharacter) {
    const std::u16string five = U16(kFive), two = U16("a" + kGrin);
    Command insert(connection());
    ASSERT_EQ(0, insert.prepare(u"INSERT INTO U VALUES (?, ?, ?)"));
    // The two text parameters are declared with 5, the output parameters below with 10.
    insert.declare(0, 1, 6);
    insert.declare(1, 1, 1, 32, 5);
    insert.declare(2, 1, 1, 32, 5);
    for (const auto& [id, text] : {std::pair{3, five}, std::pair{4, two}}) {
        ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(insert.handle(), 0, id));
        ASSERT_EQ(0, Dbx().DBXWritableRow_SetWideString(insert.handle(), 1, text.c_str(), text.size()));
        ASSERT_EQ(0, Dbx().DBXWritableRow_SetWideString(insert.handle(), 2, text.c_str(), text.size()));
        ASSERT_EQ(0, insert.execute()) << insert.message();
    }
    // scalar reads the stored text on its own path, checking what the server holds apart from the
    // wide getters.
    EXPECT_EQ(kFive, scalar("select VC from U where ID = 3"));
    EXPECT_EQ(kFive, scalar("select CH from U where ID = 3"));
    EXPECT_EQ("a" + kGrin, scalar("select VC from U where ID = 4"));
    EXPECT_EQ("a" + kGrin + "   ", scalar("select CH from U where ID = 4"));

    // Output parameters declared with room for two units per character.
    Command echo(connection());
    ASSERT_EQ(0, echo.prepare(u"EXECUTE PROCEDURE ECHO(?)")) << echo.message();
    echo.declare(0, 1, 1, 32, 5);
    echo.declare(1, 2, 1, 32, 10);
    echo.declare(2, 2, 1, 32, 10);
    // Each input is paired with what the fixed output F must return, padded to five characters.
    for (const auto& [text, fixed] : {std::pair{five, five}, std::pair{two, two + u"   "}}) {
        SCOPED_TRACE(U8(text));
        ASSERT_EQ(0, Dbx().DBXWritableRow_SetWideString(echo.handle(), 0, text.c_str(), text.size()));
        ASSERT_EQ(0, echo.execute()) << echo.message();
        for (const auto& [ordinal, want] : {std::pair{1, text}, std::pair{2, fixed}}) {
            // Sixteen units hold the ten units of kFive plus the terminator; the tail is not
            // checked here.
            std::vector<DBXWideChar> buffer(16, u'#');
            DBXBool isNull = 7;
            EXPECT_EQ(0, Dbx().DBXRow_GetWideString(echo.handle(), ordinal, buffer.data(), &isNull)) << echo.message();
            EXPECT_EQ(want, std::u16string(buffer.data()));
            EXPECT_EQ(0, isNull);
        }
    }
}

}  // namespace

namespace {

using namespace kes::test::blackbox;

// Texts of every length up to the column's, plain ASCII and with a two-byte character at the start, the middle
// or the end, read back whole on a Unicode connection, from a varying and from a fixed column.
class UnicodeTextLengths : public BlackBoxTest {
protected:
    Properties connectExtra() const override { return {{u"ServerCharSet", u"UTF8"}, {u"UseUnicode", u"True"}}; }
};

TEST_F(UnicodeTextLengths, EveryLengthReadsBackWhole) {
    // Two UTF-8 bytes but one UTF-16 unit, so a text's unit count equals its character count.
    const std::string accent = "\xC3\xA9";  // U+00E9
    std::vector<std::string> texts;
    // Makes one empty text and, for each n from 1 to 24, one ASCII text of n characters plus three
    // copies with the accent at 0, n/2 and n-1: 97 texts. When n is 1 the three copies are the
    // same.
    for (std::size_t n = 0; n <= 24; ++n) {
        std::string ascii;
        // k stays below 24, so the letters run from 'a' onward without wrapping.
        for (std::size_t k = 0; k < n; ++k) ascii += static_cast<char>('a' + k % 26);
        texts.push_back(ascii);
        if (n == 0) continue;
        for (std::size_t at : {std::size_t{0}, n / 2, n - 1})
            texts.push_back(ascii.substr(0, at) + accent + ascii.substr(at + 1));
    }
    std::vector<std::string> sql = {"create table T (ID integer, VC varchar(24) character set utf8, "
                                    "CH char(24) character set utf8)"};
    // ID is the index, so ORDER BY ID returns the texts in order.
    for (std::size_t i = 0; i < texts.size(); ++i)
        sql.push_back("insert into T values (" + std::to_string(i) + ", '" + texts[i] + "', '" + texts[i] + "')");
    exec(sql);
    Command c(connection());
    ASSERT_EQ(0, c.run(u"SELECT VC, CH FROM T ORDER BY ID")) << c.message();
    for (const std::string& text : texts) {
        ASSERT_EQ(0, Dbx().DBXReader_Next(c.reader())) << Message(c.reader());
        const std::u16string wide = U16(text);
        for (int32_t ordinal : {0, 1}) {
            std::vector<DBXWideChar> buffer(ColumnOf(c.reader(), ordinal).length + 4u, u'#');
            DBXBool isNull = 7;
            EXPECT_EQ(0, Dbx().DBXRow_GetWideString(c.reader(), ordinal, buffer.data(), &isNull));
            EXPECT_EQ(0, isNull);
            // CH is padded to its 24 characters, so "ab" expects 22 spaces after it.
            const std::u16string padded = ordinal == 0 ? wide : wide + std::u16string(24 - wide.size(), u' ');
            EXPECT_EQ(padded, std::u16string(buffer.data())) << "text \"" << text << "\", ordinal " << ordinal;
            // Nothing written past the terminator.
            for (std::size_t i = padded.size() + 1; i < buffer.size(); ++i)
                EXPECT_EQ(u'#', buffer[i]) << "text \"" << text << "\", ordinal " << ordinal << ", unit " << i;
        }
    }
    // The 97 rows are exhausted.
    EXPECT_EQ(DBX_EOF, Dbx().DBXReader_Next(c.reader()));
}

}  // namespace

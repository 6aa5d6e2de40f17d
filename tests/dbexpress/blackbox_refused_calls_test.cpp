// Calls the driver must refuse, through the loaded library: getters and setters without a buffer for a value,
// values out of range for their parameter, a refused value followed by an execute, and a statement with rows
// executed without a place for its reader. Each is answered with a result code and a message, writes nothing
// the caller did not ask for, and leaves the command usable.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/dbexpress/blackbox_fixture.h"

namespace {

using namespace kes::test::blackbox;

class RefusedCalls : public BlackBoxTest {
protected:
    Properties connectExtra() const override { return {{u"ServerCharSet", u"UTF8"}}; }
    void SetUp() override {
        BlackBoxTest::SetUp();
        exec({"create table N (ID integer not null primary key, C_SMALL smallint, C_INT integer, C_BIG bigint, "
              "C_DOUBLE double precision, C_DATE date, C_TIME time, C_TS timestamp, C_VC varchar(20), "
              "C_OCT char(4) character set octets, C_VOCT varchar(6) character set octets, "
              "C_BIN blob sub_type binary, C_BOOL boolean)",
              "insert into N values (1, -12345, 2000000001, 9223372036854775807, -2.25, date '2024-02-29', "
              "time '13:14:15.678', timestamp '2024-02-29 13:14:15.678', 'abc', x'00FF1020', x'0102', x'DEADBEEF', "
              "true)",
              "insert into N (ID) values (2)",
              "create table P (ID integer not null primary key, VC varchar(20), TS timestamp, DT date, BL blob)",
              "create procedure OUTS returns (R integer, NOTHING integer) as begin R = 42; NOTHING = null; end"});
        // Per column: its value of row 1 and a null of its type, as outputs.
        for (const char* column : {"C_SMALL", "C_INT", "C_BIG", "C_DOUBLE", "C_DATE", "C_TIME", "C_TS", "C_VC", "C_OCT",
                                   "C_VOCT", "C_BIN", "C_BOOL"}) {
            const std::string c = column;
            exec({"create procedure OUT_" + c + " returns (R type of column N." + c + ", NOTHING type of column N." +
                  c + ") as begin select " + c + " from N where ID = 1 into :R; NOTHING = null; end"});
        }
    }
};

// A getter called without a value buffer: the handle, the ordinal and the IsNull out.
using NoBufferGetter = DBXResult (*)(void* handle, int32_t ordinal, DBXBool* isNull);

struct GetterCase {
    const char* getter;
    NoBufferGetter call;
    const char* column;  // a column it reads, or null when no column of the server has its type
    bool unicode;        // the column reads with this getter on a Unicode connection with large integers
    struct {
        const char* column;  // whose value an output of its kind holds (through the procedure OUT_<column>)
        int32_t type, subType;
        int64_t size;
    } output;
};

const GetterCase kGetters[] = {
    {"GetString", [](void* h, int32_t o, DBXBool* n) { return Dbx().DBXRow_GetString(h, o, nullptr, n); }, "C_VC",
     false, {"C_VC", 1, 0, 20}},
    {"GetWideString", [](void* h, int32_t o, DBXBool* n) { return Dbx().DBXRow_GetWideString(h, o, nullptr, n); },
     "C_VC", true, {"C_VC", 26, 0, 20}},
    {"GetBoolean", [](void* h, int32_t o, DBXBool* n) { return Dbx().DBXRow_GetBoolean(h, o, nullptr, n); }, "C_BOOL",
     false, {"C_BOOL", 4, 0, 0}},
    {"GetUInt8", [](void* h, int32_t o, DBXBool* n) { return Dbx().DBXRow_GetUInt8(h, o, nullptr, n); }, nullptr,
     false, {"C_SMALL", 29, 0, 0}},
    {"GetInt8", [](void* h, int32_t o, DBXBool* n) { return Dbx().DBXRow_GetInt8(h, o, nullptr, n); }, nullptr, false,
     {"C_SMALL", 28, 0, 0}},
    {"GetInt16", [](void* h, int32_t o, DBXBool* n) { return Dbx().DBXRow_GetInt16(h, o, nullptr, n); }, "C_SMALL",
     false, {"C_SMALL", 5, 0, 0}},
    {"GetInt32", [](void* h, int32_t o, DBXBool* n) { return Dbx().DBXRow_GetInt32(h, o, nullptr, n); }, "C_INT",
     false, {"C_INT", 6, 0, 4}},
    {"GetInt64", [](void* h, int32_t o, DBXBool* n) { return Dbx().DBXRow_GetInt64(h, o, nullptr, n); }, "C_BIG", true,
     {"C_BIG", 18, 0, 8}},
    {"GetSingle", [](void* h, int32_t o, DBXBool* n) { return Dbx().DBXRow_GetSingle(h, o, nullptr, n); }, nullptr,
     false, {"C_DOUBLE", 27, 0, 4}},
    {"GetDouble", [](void* h, int32_t o, DBXBool* n) { return Dbx().DBXRow_GetDouble(h, o, nullptr, n); },
     "C_DOUBLE", false, {"C_DOUBLE", 7, 0, 8}},
    {"GetBcd", [](void* h, int32_t o, DBXBool* n) { return Dbx().DBXRow_GetBcd(h, o, nullptr, n); }, "C_BIG", false,
     {"C_BIG", 8, 0, 34}},
    {"GetTimeStamp", [](void* h, int32_t o, DBXBool* n) { return Dbx().DBXRow_GetTimeStamp(h, o, nullptr, n); },
     "C_TS", false, {"C_TS", 24, 0, 16}},
    {"GetTimeStamp of a date",
     [](void* h, int32_t o, DBXBool* n) { return Dbx().DBXRow_GetTimeStamp(h, o, nullptr, n); }, "C_DATE", false,
     {"C_DATE", 2, 0, 4}},
    {"GetTime", [](void* h, int32_t o, DBXBool* n) { return Dbx().DBXRow_GetTime(h, o, nullptr, n); }, "C_TIME",
     false, {"C_TIME", 10, 0, 4}},
    {"GetDate", [](void* h, int32_t o, DBXBool* n) { return Dbx().DBXRow_GetDate(h, o, nullptr, n); }, "C_DATE",
     false, {"C_DATE", 2, 0, 4}},
    {"GetFixedBytes",
     [](void* h, int32_t o, DBXBool* n) { return Dbx().DBXRow_GetFixedBytes(h, o, nullptr, 99, 0, n); }, "C_OCT",
     false, {"C_OCT", 9, 0, 4}},
    {"GetBytes of variable bytes",
     [](void* h, int32_t o, DBXBool* n) {
         int64_t got = -5;
         const DBXResult rc = Dbx().DBXRow_GetBytes(h, o, 0, nullptr, 99, 0, 6, &got, n);
         EXPECT_TRUE(got == -5 || rc == 0) << "a refused read reports no length";
         return rc;
     },
     "C_VOCT", false, {"C_VOCT", 15, 0, 6}},
    {"GetBytes of a blob",
     [](void* h, int32_t o, DBXBool* n) {
         int64_t got = -5;
         const DBXResult rc = Dbx().DBXRow_GetBytes(h, o, 0, nullptr, 99, 0, 4, &got, n);
         EXPECT_TRUE(got == -5 || rc == 0) << "a refused read reports no length";
         return rc;
     },
     "C_BIN", false, {"C_BIN", 3, 23, 0}},
};

// Every getter given no buffer for a value it has to deliver answers 65535 with a message and writes nothing,
// IsNull included; a null value needs no buffer. On reader columns and on a command's output parameters.
TEST_F(RefusedCalls, GettersWithoutAValueBuffer) {
    Host unicode;
    ASSERT_EQ(0, unicode.connect(DatabaseProperties(databasePath(), {{u"ServerCharSet", u"UTF8"},
                                                                     {u"UseUnicode", u"True"},
                                                                     {u"EnableLargeint", u"True"}})))
        << Message(unicode.connection());
    for (const GetterCase& k : kGetters) {
        if (!k.column) continue;
        SCOPED_TRACE(std::string(k.getter) + " on " + k.column);
        Command c(k.unicode ? unicode.connection() : connection());
        ASSERT_EQ(0, c.run(u"SELECT " + U16(k.column) + u" FROM N ORDER BY ID")) << c.message();
        ASSERT_EQ(0, Dbx().DBXReader_Next(c.reader()));
        DBXBool isNull = 7;
        EXPECT_EQ(65535, k.call(c.reader(), 0, &isNull));
        EXPECT_EQ(7, isNull);
        EXPECT_NE(std::string::npos, Message(c.reader()).find("No buffer for the value of column 0"))
            << Message(c.reader());
        ASSERT_EQ(0, Dbx().DBXReader_Next(c.reader()));
        EXPECT_EQ(0, k.call(c.reader(), 0, &isNull)) << Message(c.reader());
        EXPECT_EQ(-1, isNull);
    }

    for (const GetterCase& k : kGetters) {
        SCOPED_TRACE(std::string(k.getter) + " on an output parameter of " + k.output.column);
        Command c(connection());
        ASSERT_EQ(0, c.prepare(u"EXECUTE PROCEDURE OUT_" + U16(k.output.column))) << c.message();
        c.declare(0, 2, k.output.type, k.output.subType, k.output.size);
        c.declare(1, 2, k.output.type, k.output.subType, k.output.size);
        ASSERT_EQ(0, c.execute()) << c.message();
        DBXBool isNull = 7;
        EXPECT_EQ(65535, k.call(c.handle(), 0, &isNull));
        EXPECT_EQ(7, isNull);
        EXPECT_NE(std::string::npos, c.message().find("No buffer for the value of parameter 0")) << c.message();
        EXPECT_EQ(0, k.call(c.handle(), 1, &isNull)) << c.message();
        EXPECT_EQ(-1, isNull);
    }
    Command c(connection());
    ASSERT_EQ(0, c.prepare(u"EXECUTE PROCEDURE OUTS")) << c.message();
    c.declare(0, 2, 6, 0, 4);
    c.declare(1, 2, 6, 0, 4);
    ASSERT_EQ(0, c.execute()) << c.message();
    int32_t r = 0;
    DBXBool isNull = 7;
    EXPECT_EQ(65535, Dbx().DBXRow_GetInt32(c.handle(), 0, nullptr, &isNull));
    EXPECT_EQ(0, Dbx().DBXRow_GetInt32(c.handle(), 0, &r, &isNull)) << "the parameter is read as before";
    EXPECT_EQ(42, r);
}

// A setter given no buffer for a value it has to read is refused with a message, and leaves its parameter
// without a value, as a byte value refused for its offsets does; a text or byte array given as a null pointer
// without a length is a null or an empty value.
TEST_F(RefusedCalls, SettersWithoutAValueBuffer) {
    Command c(connection());
    ASSERT_EQ(0, c.prepare(u"INSERT INTO P (ID, VC, TS, BL) VALUES (?, ?, ?, ?)")) << c.message();
    c.declare(0, 1, 6);
    c.declare(1, 1, 1, 0, 20);
    c.declare(2, 1, 24, 0, 16);
    c.declare(3, 1, 3, 23);
    ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(c.handle(), 0, 1));
    struct Case {
        const char* name;
        DBXResult (*set)(void* row);
        DBXResult code;
        const char* message;
    };
    static const uint8_t bytes[2] = {1, 2};
    const Case refused[] = {
        {"SetString", [](void* r) { return Dbx().DBXWritableRow_SetString(r, 1, nullptr, 3); }, 65535,
         "No buffer for the value of parameter 1"},
        {"SetWideString", [](void* r) { return Dbx().DBXWritableRow_SetWideString(r, 1, nullptr, 3); }, 65535,
         "No buffer for the value of parameter 1"},
        {"SetBytes", [](void* r) { return Dbx().DBXWritableRow_SetBytes(r, 3, 0, nullptr, 4, 0, 4); }, 65535,
         "No buffer for the value of parameter 3"},
        {"SetBytes at a blob offset", [](void* r) { return Dbx().DBXWritableRow_SetBytes(r, 3, 1, bytes, 2, 0, 2); },
         5, "blob offset 1"},
        {"SetBytes past its bytes", [](void* r) { return Dbx().DBXWritableRow_SetBytes(r, 3, 0, bytes, 2, 3, 2); },
         14, "Value offset 3"},
    };
    for (const Case& k : refused) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(0, Dbx().DBXWritableRow_SetString(c.handle(), 1, "given", 5));
        ASSERT_EQ(0, Dbx().DBXWritableRow_SetTimeStamp(c.handle(), 2, nullptr));
        ASSERT_EQ(0, Dbx().DBXWritableRow_SetBytes(c.handle(), 3, 0, bytes, 2, 0, 2));
        EXPECT_EQ(k.code, k.set(c.handle()));
        EXPECT_NE(std::string::npos, c.message().find(k.message)) << c.message();
        EXPECT_EQ(65535, c.execute()) << "a parameter whose value was refused";
        EXPECT_EQ("0", scalar("select count(*) from P"));
    }
    ASSERT_EQ(0, Dbx().DBXWritableRow_SetString(c.handle(), 1, nullptr, 0));
    ASSERT_EQ(0, Dbx().DBXWritableRow_SetBytes(c.handle(), 3, 0, nullptr, 0, 0, 0));
    ASSERT_EQ(0, c.execute()) << c.message();
    EXPECT_EQ("<null>|<null>|0", scalar("select coalesce(VC, '<null>') || '|' || iif(TS is null, '<null>', 'set') || "
                                        "'|' || octet_length(BL) from P where ID = 1"));
}

// A value out of the range of its parameter's type is refused with 65535 and a message, as every range error
// is, and leaves the parameter without a value; a value in range is stored.
TEST_F(RefusedCalls, DateAndTimeValuesOutOfRange) {
    Command c(connection());
    ASSERT_EQ(0, c.prepare(u"INSERT INTO P (ID, DT, TS) VALUES (?, ?, ?)")) << c.message();
    c.declare(0, 1, 6);
    c.declare(1, 1, 2);   // DATE: an integer is a day number
    c.declare(2, 1, 11);  // DATETIME: a double is milliseconds since day 1
    ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(c.handle(), 0, 1));
    struct Case {
        const char* name;
        DBXResult (*set)(void* row);
    };
    const Case cases[] = {
        {"INT64_MIN days", [](void* r) { return Dbx().DBXWritableRow_SetInt64(r, 1, INT64_MIN); }},
        {"INT64_MAX days", [](void* r) { return Dbx().DBXWritableRow_SetInt64(r, 1, INT64_MAX); }},
        {"2^31 days", [](void* r) { return Dbx().DBXWritableRow_SetInt64(r, 1, int64_t{1} << 31); }},
        {"1e300 milliseconds", [](void* r) { return Dbx().DBXWritableRow_SetDouble(r, 2, 1e300); }},
        {"-1e300 milliseconds", [](void* r) { return Dbx().DBXWritableRow_SetDouble(r, 2, -1e300); }},
        {"NaN milliseconds",
         [](void* r) { return Dbx().DBXWritableRow_SetDouble(r, 2, std::numeric_limits<double>::quiet_NaN()); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt64(c.handle(), 1, 738945));
        ASSERT_EQ(0, Dbx().DBXWritableRow_SetDouble(c.handle(), 2, 738945.0 * 86400000.0));
        EXPECT_EQ(65535, k.set(c.handle()));
        EXPECT_NE(std::string::npos, c.message().find("out of range")) << c.message();
        EXPECT_EQ(65535, c.execute());
        EXPECT_EQ("0", scalar("select count(*) from P"));
    }
    ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt64(c.handle(), 1, 738945));
    ASSERT_EQ(0, Dbx().DBXWritableRow_SetDouble(c.handle(), 2, 738945.0 * 86400000.0 + 1000.0));
    ASSERT_EQ(0, c.execute()) << c.message();
    EXPECT_EQ("2024-02-29|2024-02-29 00:00:01.0000", scalar("select DT || '|' || TS from P where ID = 1"));
}

// A setter that fails leaves its parameter without a value, whatever it held before: the execute that follows
// is refused with a message naming the parameter and stores nothing, until a value is given again. Through
// the first value of a parameter and through a value set again on a prepared statement alike.
TEST_F(RefusedCalls, AFailedSetterLeavesItsParameterWithoutAValue) {
    static const DBXTimeStamp good{2024, 2, 29, 13, 14, 15, 0};
    static const DBXTimeStamp bad{2024, 13, 40, 25, 61, 61, 0};
    static const std::u16string huge(40000, u'x');  // more bytes than any parameter holds
    struct Case {
        const char* name;
        int32_t ordinal;
        DBXResult (*fail)(void* row);
        DBXResult (*again)(void* row);
    };
    const Case cases[] = {
        {"a time stamp that is no time stamp", 2,
         [](void* r) { return Dbx().DBXWritableRow_SetTimeStamp(r, 2, &bad); },
         [](void* r) { return Dbx().DBXWritableRow_SetTimeStamp(r, 2, &good); }},
        {"a text too long for any parameter", 1,
         [](void* r) {
             return Dbx().DBXWritableRow_SetWideString(r, 1, huge.c_str(), static_cast<int64_t>(huge.size()));
         },
         [](void* r) { return Dbx().DBXWritableRow_SetWideString(r, 1, u"again", 5); }},
    };
    int32_t id = 0;
    for (const char16_t* prepared : {u"False", u"True"}) {
        Host host;
        ASSERT_EQ(0, host.connect(DatabaseProperties(databasePath(), {{u"ServerCharSet", u"UTF8"},
                                                                      {u"Prepared", prepared}})));
        Command c(host.connection());
        ASSERT_EQ(0, c.prepare(u"INSERT INTO P (ID, VC, TS) VALUES (?, ?, ?)")) << c.message();
        c.declare(0, 1, 6);
        c.declare(1, 1, 26, 0, 20);
        c.declare(2, 1, 24, 0, 16);
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.name) + ", Prepared " + U8(prepared));
            ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(c.handle(), 0, ++id));
            ASSERT_EQ(0, Dbx().DBXWritableRow_SetWideString(c.handle(), 1, u"kept", 4));
            ASSERT_EQ(0, Dbx().DBXWritableRow_SetTimeStamp(c.handle(), 2, &good));
            ASSERT_EQ(0, c.execute()) << c.message();

            ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(c.handle(), 0, ++id));
            EXPECT_EQ(65535, k.fail(c.handle()));
            EXPECT_NE("", c.message());
            EXPECT_EQ(65535, c.execute());
            EXPECT_NE(std::string::npos, c.message().find("parameter " + std::to_string(k.ordinal))) << c.message();
            EXPECT_EQ("0", scalar("select count(*) from P where ID = " + std::to_string(id)));

            ASSERT_EQ(0, k.again(c.handle()));
            EXPECT_EQ(0, c.execute()) << c.message();
            EXPECT_EQ("1", scalar("select count(*) from P where ID = " + std::to_string(id)));
        }
    }
}

// A statement that returns rows, executed without a place for its reader: the reader is closed at once, and
// the command prepares and executes again.
TEST_F(RefusedCalls, ExecuteWithoutAPlaceForTheReader) {
    Command c(connection());
    ASSERT_EQ(0, c.prepare(u"SELECT ID FROM N ORDER BY ID")) << c.message();
    EXPECT_EQ(0, Dbx().DBXCommand_Execute(c.handle(), nullptr)) << c.message();
    ASSERT_EQ(0, c.prepare(u"SELECT C_INT FROM N ORDER BY ID")) << c.message();
    EXPECT_EQ(0, Dbx().DBXCommand_ExecuteImmediate(c.handle(), u"SELECT ID FROM N", nullptr)) << c.message();
    ASSERT_EQ(0, c.run(u"SELECT C_INT FROM N ORDER BY ID")) << c.message();
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"2000000001"}, {"<null>"}}), Rows(c.reader()));
}

}  // namespace

// Parameters through the loaded library: every writable-row setter into the matching column (checked from a
// separate attachment), nulls, undeclared ordinals, output parameters read back through the command handle,
// and procedure calls (executable and selectable, and through the stored-procedure command type).

#include <gtest/gtest.h>

#include <ibase.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <iomanip>
#include <memory>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "rtl/bcd.h"
#include "rtl/text.h"
#include "tests/dbexpress/blackbox_fixture.h"
#include "tests/dbexpress/engine_decimal.h"
#include "tests/support/firebird_server.h"

namespace {

using namespace kes::test::blackbox;
using kes::test::ClientSession;

class Parameters : public BlackBoxTest {
protected:
    Properties connectExtra() const override { return {{u"ServerCharSet", u"UTF8"}}; }
    void SetUp() override {
        BlackBoxTest::SetUp();
        exec({"create table P (ID integer not null primary key, S smallint, I integer, B bigint, "
              "D18 numeric(18,4), DBL double precision, F float, DT date, TM time, TS timestamp, C char(5), "
              "VC varchar(20), OCT varchar(8) character set octets, BL blob sub_type binary, "
              "TX blob sub_type text, BO boolean, NB varchar(8) character set none, "
              "FO char(4) character set octets)",
              "create procedure ADD_ONE (A integer, S varchar(10)) returns (R integer, T varchar(20), BIG bigint, "
              "NUM numeric(18,4), D date, DBL double precision, TS timestamp, BO boolean) as begin "
              "R = A + 1; T = S || '!'; BIG = 1234567890123; NUM = 12.5; D = date '2024-02-29'; DBL = 2.5; "
              "TS = timestamp '2024-02-29 13:14:15.678'; BO = true; end",
              "create procedure RANGE_OF (N integer) returns (K integer) as begin K = 1; "
              "while (K <= N) do begin suspend; K = K + 1; end end",
              "create procedure NULL_OUT returns (R integer) as begin R = null; end",
              "create procedure NO_OUT (A integer) as begin insert into P (ID) values (:A); end"});
    }
};

std::vector<uint8_t> Pattern(std::size_t n) {
    std::vector<uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 7 + i / 256) & 0xFF);
    return v;
}

struct SetterCase {
    const char* name;
    const char* column;
    int32_t type, subType;
    int64_t size;
    std::function<DBXResult(void* row)> set;
    const char* holds;  // a condition that holds for the stored value
    const char* traced = nullptr;  // the value as the execute's trace shows it, where the test names it
};

// A UTF8 connection to Database (embedded, or through the server with Password) as SYSDBA, its statements prepared
// or not.
Properties CallerProperties(const std::string& database, const std::string& password, bool prepared) {
    return {{u"Database", U16(database)},
            {u"User_Name", u"SYSDBA"},
            {u"Password", U16(password.empty() ? "x" : password)},
            {u"ServerCharSet", u"UTF8"},
            {u"Prepared", prepared ? u"True" : u"False"}};
}

// A UTF8 connection whose statements are prepared or not.
Properties Utf8Properties(const std::string& path, bool prepared) {
    return DatabaseProperties(path, {{u"ServerCharSet", u"UTF8"}, {u"Prepared", prepared ? u"True" : u"False"}});
}

const DBXTimeStamp kStamp{2024, 2, 29, 13, 14, 15, 678};
const DBXTimeStampOffset kStampOffset{2024, 2, 29, 13, 14, 15, 678, 2, 0};
const DBXTimeStamp kWholeSecond{2024, 2, 29, 13, 14, 15, 0};
const DBXTimeStampOffset kWholeSecondOffset{2024, 2, 29, 13, 14, 15, 0, 2, 0};
const std::vector<uint8_t> kBlob = Pattern(200000);

DBXBcd Bcd(const char16_t* text) { return rtl::StrToBcd(text); }

const SetterCase kSetters[] = {
    {"Int16", "S", 5, 0, 0, [](void* r) { return Dbx().DBXWritableRow_SetInt16(r, 1, -321); }, "S = -321"},
    {"UInt8", "S", 29, 0, 0, [](void* r) { return Dbx().DBXWritableRow_SetUInt8(r, 1, 200); }, "S = 200"},
    {"Int8", "S", 28, 0, 0, [](void* r) { return Dbx().DBXWritableRow_SetInt8(r, 1, -100); }, "S = -100"},
    {"Int32", "I", 6, 0, 0, [](void* r) { return Dbx().DBXWritableRow_SetInt32(r, 1, 123456789); }, "I = 123456789"},
    {"Int64", "B", 18, 0, 0, [](void* r) { return Dbx().DBXWritableRow_SetInt64(r, 1, 9007199254740993); },
     "B = 9007199254740993"},
    {"Bcd", "D18", 8, 0, 0, [](void* r) { return Dbx().DBXWritableRow_SetBcd(r, 1, Bcd(u"12345.6789")); },
     "D18 = 12345.6789"},
    {"FmtBcd", "D18", 25, 0, 0, [](void* r) { return Dbx().DBXWritableRow_SetBcd(r, 1, Bcd(u"-0.0001")); },
     "D18 = -0.0001"},
    {"BcdInteger", "B", 8, 0, 0, [](void* r) { return Dbx().DBXWritableRow_SetBcd(r, 1, Bcd(u"-1234567890123")); },
     "B = -1234567890123"},
    {"Double", "DBL", 7, 0, 0, [](void* r) { return Dbx().DBXWritableRow_SetDouble(r, 1, -0.1); }, "DBL = -0.1e0"},
    {"Single", "F", 27, 0, 4, [](void* r) { return Dbx().DBXWritableRow_SetSingle(r, 1, 1.25f); }, "F = 1.25"},
    {"SingleWithoutDeclaredSize", "F", 27, 0, 0, [](void* r) { return Dbx().DBXWritableRow_SetSingle(r, 1, -2.5f); },
     "F = -2.5"},
    {"DoubleDeclaredAsFour", "DBL", 7, 0, 4, [](void* r) { return Dbx().DBXWritableRow_SetDouble(r, 1, 1e300); },
     "DBL = 1e300"},
    {"Date", "DT", 2, 0, 0, [](void* r) { return Dbx().DBXWritableRow_SetDate(r, 1, 738945); },
     "DT = date '2024-02-29'"},
    {"Time", "TM", 10, 0, 0, [](void* r) { return Dbx().DBXWritableRow_SetTime(r, 1, 47655678); },
     "TM = time '13:14:15.678'"},
    {"TimeStamp", "TS", 24, 0, 0, [](void* r) { return Dbx().DBXWritableRow_SetTimeStamp(r, 1, &kStamp); },
     "TS = timestamp '2024-02-29 13:14:15.678'"},
    {"TimeStampOffset", "TS", 24, 0, 0,
     [](void* r) { return Dbx().DBXWritableRow_SetTimeStampOffset(r, 1, &kStampOffset); },
     "TS = timestamp '2024-02-29 13:14:15.678'"},
    {"String", "VC", 1, 0, 20, [](void* r) { return Dbx().DBXWritableRow_SetString(r, 1, "hello", 5); },
     "VC = 'hello'"},
    {"EmptyString", "VC", 1, 0, 20, [](void* r) { return Dbx().DBXWritableRow_SetString(r, 1, "", 0); },
     "VC = ''"},
    {"WideString", "VC", 26, 0, 20, [](void* r) { return Dbx().DBXWritableRow_SetWideString(r, 1, u"Grüße€", 6); },
     "char_length(VC) = 6 and octet_length(VC) = 10 and VC starting with 'Gr'"},
    {"FixedString", "C", 1, 31, 5, [](void* r) { return Dbx().DBXWritableRow_SetString(r, 1, "ab", 2); }, "C = 'ab'"},
    {"Boolean", "BO", 4, 0, 0, [](void* r) { return Dbx().DBXWritableRow_SetBoolean(r, 1, -1); }, "BO"},
    {"BooleanFalse", "BO", 4, 0, 0, [](void* r) { return Dbx().DBXWritableRow_SetBoolean(r, 1, 0); }, "not BO"},
    {"VarBytes", "OCT", 15, 0, 8,
     [](void* r) {
         const uint8_t v[] = {9, 9, 1, 2, 3, 0, 255};
         return Dbx().DBXWritableRow_SetBytes(r, 1, 0, v, 7, 2, 7);
     },
     "OCT = x'01020300FF'", "<BYTES:5 01020300FF>"},
    {"VarBytesIntoNone", "NB", 15, 0, 8,
     [](void* r) {
         const uint8_t v[] = {0, 0xC3, 0x28, 0x7F, 0x80, 0xFE};
         return Dbx().DBXWritableRow_SetBytes(r, 1, 0, v, 6, 0, 6);
     },
     "NB = x'00C3287F80FE'", "<BYTES:6 00C3287F80FE>"},
    {"Bytes", "OCT", 9, 0, 8,
     [](void* r) {
         const uint8_t v[] = {0xAB, 0, 1, 0xFF, 0x10, 0x20, 0x30, 0x40};
         return Dbx().DBXWritableRow_SetBytes(r, 1, 0, v, 8, 0, 8);
     },
     "OCT = x'AB0001FF10203040'", "<BYTES:8 AB0001FF10203040>"},
    {"BytesIntoNone", "NB", 9, 0, 3,
     [](void* r) {
         const uint8_t v[] = {0xFF, 0xFE, 0};
         return Dbx().DBXWritableRow_SetBytes(r, 1, 0, v, 3, 0, 3);
     },
     "NB = x'FFFE00'", "<BYTES:3 FFFE00>"},
    {"BytesIntoFixed", "FO", 9, 0, 4,
     [](void* r) {
         const uint8_t v[] = {1, 0, 0xEE, 2};
         return Dbx().DBXWritableRow_SetBytes(r, 1, 0, v, 4, 0, 4);
     },
     "FO = x'0100EE02'", "<BYTES:4 0100EE02>"},
    {"Blob", "BL", 3, 23, 0,
     [](void* r) { return Dbx().DBXWritableRow_SetBytes(r, 1, 0, kBlob.data(), int64_t(kBlob.size()), 0, 0); },
     "octet_length(BL) = 200000 and substring(BL from 65536 for 3) = x'F80007'", "<BLOB:200000>"},
    {"EmptyBlob", "BL", 3, 23, 0,
     [](void* r) { return Dbx().DBXWritableRow_SetBytes(r, 1, 0, kBlob.data(), 0, 0, 0); },
     "octet_length(BL) = 0"},
    {"Memo", "TX", 3, 22, 0,
     [](void* r) {
         const std::string text = "Grüße aus dem Text";
         return Dbx().DBXWritableRow_SetBytes(r, 1, 0, reinterpret_cast<const uint8_t*>(text.data()),
                                              int64_t(text.size()), 0, 0);
     },
     "char_length(TX) = 18 and TX starting with 'Gr' and TX containing 'aus dem Text'"},
    // Length counts the value's units without a terminator: all of them are stored, NULs included.
    {"MemoString", "TX", 3, 22, 0, [](void* r) { return Dbx().DBXWritableRow_SetString(r, 1, "abc", 3); },
     "octet_length(TX) = 3 and TX = 'abc'"},
    {"WideMemoString", "TX", 3, 32, 0, [](void* r) { return Dbx().DBXWritableRow_SetWideString(r, 1, u"xyz", 3); },
     "char_length(TX) = 3 and TX = 'xyz'", "<MEMO:6>"},
    {"MemoWithNul", "TX", 3, 22, 0, [](void* r) { return Dbx().DBXWritableRow_SetString(r, 1, "a\0b", 3); },
     "octet_length(TX) = 3 and TX = 'a' || ascii_char(0) || 'b'"},
    {"WideMemoWithNul", "TX", 3, 32, 0, [](void* r) { return Dbx().DBXWritableRow_SetWideString(r, 1, u"a\0b", 3); },
     "char_length(TX) = 3 and TX = 'a' || ascii_char(0) || 'b'"},
    {"StringWithNuls", "OCT", 1, 0, 8, [](void* r) { return Dbx().DBXWritableRow_SetString(r, 1, "a\0b\0\0c", 6); },
     "OCT = x'610062000063'"},
    {"WideStringWithNuls", "VC", 26, 0, 20,
     [](void* r) { return Dbx().DBXWritableRow_SetWideString(r, 1, u"a\0b\0\0c", 6); },
     "VC = 'a' || ascii_char(0) || 'b' || ascii_char(0) || ascii_char(0) || 'c'"},
    // An empty array arrives as a null pointer with length 0.
    {"EmptyVarBytesFromNull", "OCT", 15, 0, 8,
     [](void* r) { return Dbx().DBXWritableRow_SetBytes(r, 1, 0, nullptr, 0, 0, 0); }, "octet_length(OCT) = 0",
     "<BYTES:0>"},
    {"EmptyBlobFromNull", "BL", 3, 23, 0,
     [](void* r) { return Dbx().DBXWritableRow_SetBytes(r, 1, 0, nullptr, 0, 0, 0); }, "octet_length(BL) = 0"},
    {"Null", "I", 6, 0, 0, [](void* r) { return Dbx().DBXWritableRow_SetNull(r, 1); }, "I is null"},
    {"NullText", "VC", 1, 0, 20, [](void* r) { return Dbx().DBXWritableRow_SetNull(r, 1); }, "VC is null"},
};

// What a connection's trace callback received.
struct TraceRecorder {
    std::vector<std::string> events;
};

int32_t RecordTrace(DBXCallbackHandle handle, int32_t, const DBXWideChar* message) {
    static_cast<TraceRecorder*>(handle)->events.push_back(message ? U8(message) : "<null>");
    return 0;
}

// The value that the last execute event shows for parameter Number (1-based), or why there is none.
std::string TracedValue(const TraceRecorder& trace, int number) {
    const auto event = std::find_if(trace.events.rbegin(), trace.events.rend(),
                                    [](const std::string& e) { return e.rfind("Execute: ", 0) == 0; });
    if (event == trace.events.rend()) return "<no execute event>";
    const std::string head = "\r\n:" + std::to_string(number) + " ";
    const std::size_t at = event->find(head);
    if (at == std::string::npos) return "<no line in: " + *event + ">";
    const std::size_t end = event->find(" \r\n", at + head.size());
    const std::string line = event->substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
    const std::size_t value = line.find(" = ");
    return value == std::string::npos ? "<no value in: " + line + ">" : line.substr(value + 3);
}

// Every setter into its column, and a null of the same declaration, each without and with a trace callback on the
// connection: a trace never changes what an execute stores, and its execute event names every value (bytes by their
// length and first bytes in hex). Into "?" markers and into ":name" markers, which have no value until a setter
// gives them one.
TEST_F(Parameters, EverySetterIntoItsColumn) {
    int32_t id = 0;
    TraceRecorder trace;
    for (const auto& [traced, named] :
         std::initializer_list<std::pair<bool, bool>>{{false, false}, {false, true}, {true, false}}) {
        ASSERT_EQ(0, Dbx().DBXConnection_SetCallbackEvent(connection(), traced ? &trace : nullptr,
                                                          traced ? RecordTrace : nullptr));
        for (const SetterCase& k : kSetters) {
            for (const bool null : {false, true}) {
                SCOPED_TRACE(std::string(k.name) + (null ? ", null" : "") + (traced ? ", traced" : "") +
                             (named ? ", :name markers" : ""));
                trace.events.clear();
                Command c(connection());
                ASSERT_EQ(0, c.prepare(u"INSERT INTO P (ID, " + U16(k.column) + u") VALUES " +
                                       (named ? u"(:ID, :V)" : u"(?, ?)")))
                    << c.message();
                c.declare(0, 1, 6);
                c.declare(1, 1, k.type, k.subType, k.size);
                ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(c.handle(), 0, ++id));
                ASSERT_EQ(0, null ? Dbx().DBXWritableRow_SetNull(c.handle(), 1) : k.set(c.handle())) << c.message();
                if (c.execute() != 0) {
                    ADD_FAILURE() << "execute: " << c.message();
                    continue;
                }
                EXPECT_EQ(1, c.rowsAffected());
                const std::string holds = null ? std::string(k.column) + " is null" : std::string(k.holds);
                EXPECT_EQ("1", scalar("select count(*) from P where ID = " + std::to_string(id) + " and " + holds))
                    << scalar("select cast(" + std::string(k.column) + " as varchar(100)) from P where ID = " +
                              std::to_string(id));
                if (!traced) {
                    EXPECT_TRUE(trace.events.empty());
                    continue;
                }
                EXPECT_EQ(std::to_string(id), TracedValue(trace, 1));
                const std::string value = TracedValue(trace, 2);
                if (null || std::string_view(k.name).rfind("Null", 0) == 0)
                    EXPECT_EQ("<NULL>", value);
                else if (k.traced)
                    EXPECT_EQ(k.traced, value);
                else
                    EXPECT_TRUE(value != "<NULL>" && value.rfind("<no ", 0) != 0) << value;
            }
        }
    }
    EXPECT_EQ(0, Dbx().DBXConnection_SetCallbackEvent(connection(), nullptr, nullptr));
}

// Each setter reads its own value only, whatever larger type the parameter was declared with, and converts it
// to that type; a value no conversion turns into the declared type is refused with 5.
struct ConversionCase {
    const char* name;
    const char* column;
    int32_t type;
    int64_t size;
    std::function<DBXResult(void* row)> set;
    DBXResult result;
    const char* holds;  // for a stored value
};

const ConversionCase kConversions[] = {
    {"Boolean", "I", 6, 0, [](void* r) { return Dbx().DBXWritableRow_SetBoolean(r, 1, -1); }, 0, "I = 1"},
    {"UInt8", "B", 18, 0, [](void* r) { return Dbx().DBXWritableRow_SetUInt8(r, 1, 200); }, 0, "B = 200"},
    {"Int8", "D18", 8, 0, [](void* r) { return Dbx().DBXWritableRow_SetInt8(r, 1, -100); }, 0, "D18 = -100"},
    {"Int16", "D18", 8, 0, [](void* r) { return Dbx().DBXWritableRow_SetInt16(r, 1, -321); }, 0, "D18 = -321"},
    {"Int32", "D18", 8, 0, [](void* r) { return Dbx().DBXWritableRow_SetInt32(r, 1, 123456789); }, 0,
     "D18 = 123456789"},
    {"Int64", "D18", 25, 0, [](void* r) { return Dbx().DBXWritableRow_SetInt64(r, 1, 12345678901234); }, 0,
     "D18 = 12345678901234"},
    {"Single", "D18", 8, 0, [](void* r) { return Dbx().DBXWritableRow_SetSingle(r, 1, 1.5f); }, 0, "D18 = 1.5"},
    {"Double", "D18", 8, 0, [](void* r) { return Dbx().DBXWritableRow_SetDouble(r, 1, -2.25); }, 0, "D18 = -2.25"},
    {"DoubleSizedAsBcd", "DBL", 7, 34, [](void* r) { return Dbx().DBXWritableRow_SetDouble(r, 1, -0.5); }, 0,
     "DBL = -0.5"},
    {"Time", "TM", 24, 0, [](void* r) { return Dbx().DBXWritableRow_SetTime(r, 1, 47655678); }, 0,
     "TM = time '13:14:15.678'"},
    {"Date", "DT", 24, 0, [](void* r) { return Dbx().DBXWritableRow_SetDate(r, 1, 738945); }, 0,
     "DT = date '2024-02-29'"},
    {"Bcd", "VC", 1, 40, [](void* r) { return Dbx().DBXWritableRow_SetBcd(r, 1, Bcd(u"12.5")); }, 0, "VC = '12.5'"},
    {"TimeStamp", "VC", 1, 40, [](void* r) { return Dbx().DBXWritableRow_SetTimeStamp(r, 1, &kWholeSecond); }, 0,
     "VC = '2024-02-29 13:14:15'"},
    {"TimeStampOffset", "VC", 1, 40,
     [](void* r) { return Dbx().DBXWritableRow_SetTimeStampOffset(r, 1, &kWholeSecondOffset); }, 0,
     "VC = '2024-02-29 13:14:15'"},
    {"String", "D18", 8, 0, [](void* r) { return Dbx().DBXWritableRow_SetString(r, 1, "12.5", 4); }, 0,
     "D18 = 12.5"},
    {"WideString", "D18", 8, 0, [](void* r) { return Dbx().DBXWritableRow_SetWideString(r, 1, u"-7", 2); }, 0,
     "D18 = -7"},
    {"Bytes", "D18", 8, 0,
     [](void* r) {
         const uint8_t v[] = {1, 2, 3};
         return Dbx().DBXWritableRow_SetBytes(r, 1, 0, v, 3, 0, 3);
     },
     5, nullptr},
    {"Int32AsTimeStamp", "TS", 24, 0, [](void* r) { return Dbx().DBXWritableRow_SetInt32(r, 1, 5); }, 5, nullptr},
};

void PrintTo(const ConversionCase& k, std::ostream* os) { *os << k.name; }

class Conversions : public Parameters, public ::testing::WithParamInterface<ConversionCase> {};

TEST_P(Conversions, SetterReadsOnlyItsOwnValue) {
    const ConversionCase& k = GetParam();
    Command c(connection());
    ASSERT_EQ(0, c.prepare(u"INSERT INTO P (ID, " + U16(k.column) + u") VALUES (?, ?)")) << c.message();
    c.declare(0, 1, 6);
    c.declare(1, 1, k.type, 0, k.size);
    ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(c.handle(), 0, 1));
    ASSERT_EQ(k.result, k.set(c.handle())) << c.message();
    if (k.result != 0) return;
    ASSERT_EQ(0, c.execute()) << c.message();
    EXPECT_EQ("1", scalar("select count(*) from P where ID = 1 and " + std::string(k.holds)))
        << scalar("select cast(" + std::string(k.column) + " as varchar(100)) from P where ID = 1");
}

INSTANTIATE_TEST_SUITE_P(LargerDeclaredTypes, Conversions, ::testing::ValuesIn(kConversions),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Parameters, MemoValuesReadBackEqual) {
    const std::string memo("Gr\xC3\xBC\xC3\x9F\0e", 8);
    const std::u16string wide(u"w\0\U0001F600!", 5);
    Command insert(connection());
    ASSERT_EQ(0, insert.prepare(u"INSERT INTO P (ID, TX) VALUES (?, ?)"));
    insert.declare(0, 1, 6);
    insert.declare(1, 1, 3, 22);
    ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(insert.handle(), 0, 1));
    ASSERT_EQ(0, Dbx().DBXWritableRow_SetString(insert.handle(), 1, memo.data(), int64_t(memo.size())));
    ASSERT_EQ(0, insert.execute()) << insert.message();
    insert.declare(1, 1, 3, 32);
    ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(insert.handle(), 0, 2));
    ASSERT_EQ(0, Dbx().DBXWritableRow_SetWideString(insert.handle(), 1, wide.data(), int64_t(wide.size())));
    ASSERT_EQ(0, insert.execute()) << insert.message();

    Command select(connection());
    ASSERT_EQ(0, select.run(u"SELECT TX FROM P ORDER BY ID")) << select.message();
    for (const std::string& expected : {memo, U8(wide)}) {
        ASSERT_EQ(0, Dbx().DBXReader_Next(select.reader()));
        int64_t length = -1;
        DBXBool isNull = 7;
        ASSERT_EQ(0, Dbx().DBXRow_GetByteLength(select.reader(), 0, &length, &isNull));
        EXPECT_EQ(0, isNull);
        ASSERT_EQ(int64_t(expected.size()), length);
        std::vector<uint8_t> bytes(static_cast<std::size_t>(length) + 4, 0xEE);
        int64_t got = -1;
        ASSERT_EQ(0, Dbx().DBXRow_GetBytes(select.reader(), 0, 0, bytes.data(), int64_t(bytes.size()) - 1, 0, length,
                                           &got, &isNull));
        EXPECT_EQ(expected, std::string(bytes.begin(), bytes.begin() + length));
    }
}

// A statement has at most 32,767 parameters, and once prepared no more than its own: an ordinal beyond them
// is refused before anything is allocated for it.
TEST_F(Parameters, OrdinalsBeyondWhatAStatementCanHave) {
    Command c(connection());
    ASSERT_EQ(0, c.prepare(u"INSERT INTO P (ID, I) VALUES (?, ?)"));
    for (int32_t ordinal : {INT32_MAX, 1 << 24, 32767, -1}) {
        SCOPED_TRACE(ordinal);
        ASSERT_EQ(8, Dbx().DBXParameterRow_SetParameterType(c.handle(), ordinal, u"P", 0, 1, 6, 0, 4, 0, 0));
        EXPECT_NE(std::string::npos, c.message().find("ordinal " + std::to_string(ordinal))) << c.message();
        EXPECT_EQ(8, Dbx().DBXWritableRow_SetInt32(c.handle(), ordinal, 1));
    }
    c.declare(32766, 1, 6);
    EXPECT_EQ(0, Dbx().DBXWritableRow_SetInt32(c.handle(), 32766, 1)) << "the last ordinal a statement can have";

    // Once the statement is prepared, its own parameters are all it has.
    Host host;
    ASSERT_EQ(0, host.connect(DatabaseProperties(databasePath(), {{u"Prepared", u"True"}})));
    Command insert(host.connection());
    insert.declare(2, 1, 6);
    ASSERT_EQ(0, insert.prepare(u"INSERT INTO P (ID, I) VALUES (?, ?)")) << insert.message();
    EXPECT_EQ(8, Dbx().DBXWritableRow_SetInt32(insert.handle(), 2, 3)) << "declared before the statement was prepared";
    EXPECT_NE(std::string::npos, insert.message().find("the statement has 2 parameters")) << insert.message();
    EXPECT_EQ(8, Dbx().DBXParameterRow_SetParameterType(insert.handle(), 2, u"P", 0, 1, 6, 0, 4, 0, 0));
    insert.declare(0, 1, 6);
    insert.declare(1, 1, 6);
    ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(insert.handle(), 0, 1));
    ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(insert.handle(), 1, 2));
    ASSERT_EQ(0, insert.execute()) << insert.message();
    EXPECT_EQ("1", scalar("select count(*) from P where I = 2"));
    // A procedure call has its inputs and its outputs.
    Command call(host.connection());
    ASSERT_EQ(0, call.prepare(u"EXECUTE PROCEDURE ADD_ONE(?, ?)")) << call.message();
    call.declare(9, 2, 4, 0, 2);
    EXPECT_EQ(8, Dbx().DBXParameterRow_SetParameterType(call.handle(), 10, u"P", 0, 2, 4, 0, 2, 0, 0));
    EXPECT_NE(std::string::npos, call.message().find("the statement has 10 parameters")) << call.message();
}

// Values set again row by row follow what changed since the last row: a declaration of another type, another
// statement prepared on the command, a statement executed at once.
TEST_F(Parameters, ValuesSetAgainFollowNewDeclarationsAndStatements) {
    Host host;
    ASSERT_EQ(0, host.connect(DatabaseProperties(databasePath(), {{u"Prepared", u"True"}})));
    auto row = [&](int id) {
        return scalar("select coalesce(I, '-') || '|' || coalesce(VC, '-') from P where ID = " + std::to_string(id));
    };
    Command c(host.connection());
    ASSERT_EQ(0, c.prepare(u"INSERT INTO P (ID, I, VC) VALUES (?, ?, ?)")) << c.message();
    c.declare(0, 1, 6);
    c.declare(1, 1, 6);
    c.declare(2, 1, 1, 0, 20);
    for (int32_t id = 901; id <= 902; ++id) {
        ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(c.handle(), 0, id));
        ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(c.handle(), 1, id * 10));
        ASSERT_EQ(0, Dbx().DBXWritableRow_SetString(c.handle(), 2, "row", 3));
        ASSERT_EQ(0, c.execute()) << c.message();
    }
    // The same ordinal declared as text, then as a number again.
    c.declare(1, 1, 1, 0, 20);
    ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(c.handle(), 0, 903));
    ASSERT_EQ(0, Dbx().DBXWritableRow_SetString(c.handle(), 1, "9031", 4));
    ASSERT_EQ(0, c.execute()) << c.message();
    c.declare(1, 1, 6);
    ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(c.handle(), 0, 904));
    ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(c.handle(), 1, 9041));
    ASSERT_EQ(0, c.execute()) << c.message();
    EXPECT_EQ("9020|row", row(902));
    EXPECT_EQ("9031|row", row(903));
    EXPECT_EQ("9041|row", row(904));

    // Another statement on the command: its own parameters only.
    ASSERT_EQ(0, c.prepare(u"INSERT INTO P (ID, VC) VALUES (?, ?)")) << c.message();
    EXPECT_EQ(8, Dbx().DBXWritableRow_SetString(c.handle(), 2, "gone", 4)) << "beyond the new statement";
    EXPECT_NE(std::string::npos, c.message().find("the statement has 2 parameters")) << c.message();
    c.declare(1, 1, 1, 0, 20);
    ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(c.handle(), 0, 905));
    ASSERT_EQ(0, Dbx().DBXWritableRow_SetString(c.handle(), 1, "new", 3));
    ASSERT_EQ(0, c.execute()) << c.message();
    EXPECT_EQ("-|new", row(905));

    // A statement executed at once without parameters: the command has none from then on.
    ASSERT_EQ(0, c.runImmediate(u"INSERT INTO P (ID) VALUES (906)")) << c.message();
    EXPECT_EQ("-|-", row(906));
    EXPECT_EQ(8, Dbx().DBXWritableRow_SetString(c.handle(), 1, "gone", 4)) << "beyond the statement run at once";
    EXPECT_NE(std::string::npos, c.message().find("the statement has 0 parameters")) << c.message();
}

TEST_F(Parameters, ValuesPersistAcrossExecutionsAndWhereClausesUseThem) {
    Command insert(connection());
    ASSERT_EQ(0, insert.prepare(u"INSERT INTO P (ID, VC) VALUES (?, ?)"));
    insert.declare(0, 1, 6);
    insert.declare(1, 1, 1, 0, 20);
    ASSERT_EQ(0, Dbx().DBXWritableRow_SetString(insert.handle(), 1, "same", 4));
    for (int32_t id = 1; id <= 3; ++id) {
        ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(insert.handle(), 0, id));
        ASSERT_EQ(0, insert.execute()) << insert.message();
    }
    EXPECT_EQ("3", scalar("select count(*) from P where VC = 'same'"));

    Command select(connection());
    ASSERT_EQ(0, select.prepare(u"SELECT ID FROM P WHERE ID >= ? AND VC = ? ORDER BY ID"));
    select.declare(0, 1, 6);
    select.declare(1, 1, 1, 0, 20);
    ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(select.handle(), 0, 2));
    ASSERT_EQ(0, Dbx().DBXWritableRow_SetString(select.handle(), 1, "same", 4));
    ASSERT_EQ(0, select.execute()) << select.message();
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"2"}, {"3"}}), Rows(select.reader()));
}

// Row by row through one prepared INSERT, each parameter in turn null, a value of its declared type, a value
// declared as another type and its own type again: every row holds what its setters gave.
TEST_F(Parameters, KindsOfValuesChangingRowByRow) {
    // A prepared connection binds the statement's values again at each execution without binding it anew.
    Host prepared;
    ASSERT_EQ(0, prepared.connect(DatabaseProperties(
                     databasePath(), {{u"Prepared", u"True"}, {u"ServerCharSet", u"UTF8"}})));
    for (const auto& [conn, firstId] : {std::pair{connection(), 0}, std::pair{prepared.connection(), 100}}) {
        SCOPED_TRACE(firstId == 0 ? "statement bound anew" : "prepared connection");
        Command insert(conn);
        ASSERT_EQ(0, insert.prepare(u"INSERT INTO P (ID, I, VC, D18, DBL, B, TS, C) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
        const auto h = insert.handle();
        const auto own = [&] {
            insert.declare(1, 1, 6);
            insert.declare(2, 1, 1, 0, 20);
            insert.declare(3, 1, 8, 0, 34, 18, 4);
            insert.declare(4, 1, 7);
            insert.declare(5, 1, 8, 0, 34, 18, 0);
            insert.declare(6, 1, 24);
            insert.declare(7, 1, 1, 31, 5);
        };
        // Values of the declarations own() makes, each with the setter of its type.
        const auto ownValues = [&](int32_t i, std::string_view text, const char16_t* d18, double dbl, const char16_t* b,
                                   const DBXTimeStamp& ts, std::string_view c) {
            EXPECT_EQ(0, Dbx().DBXWritableRow_SetInt32(h, 1, i));
            EXPECT_EQ(0, Dbx().DBXWritableRow_SetString(h, 2, text.data(), int64_t(text.size())));
            EXPECT_EQ(0, Dbx().DBXWritableRow_SetBcd(h, 3, Bcd(d18)));
            EXPECT_EQ(0, Dbx().DBXWritableRow_SetDouble(h, 4, dbl));
            EXPECT_EQ(0, Dbx().DBXWritableRow_SetBcd(h, 5, Bcd(b)));
            EXPECT_EQ(0, Dbx().DBXWritableRow_SetTimeStamp(h, 6, &ts));
            EXPECT_EQ(0, Dbx().DBXWritableRow_SetString(h, 7, c.data(), int64_t(c.size())));
        };
        struct Row {
            std::function<void()> set;
            const char* stored;  // I, VC, D18, DBL in thousandths, B, TS, C
        };
        const Row rows[] = {
            {[&] {
                 own();
                 ownValues(7, "seven", u"7.25", 7.5, u"-7", kStamp, "ab");
             },
             "7|seven|7.2500|7500|-7|2024-02-29 13:14:15.6780|ab   "},
            {[&] {
                 for (int32_t i = 1; i <= 7; ++i) Dbx().DBXWritableRow_SetNull(h, i);
             },
             "||||||-    "},
            {[&] { ownValues(-8, "", u"-0.0008", -8.25, u"8000000000", kWholeSecond, ""); },
             "-8||-0.0008|-8250|8000000000|2024-02-29 13:14:15.0000|     "},
            {[&] {
                 insert.declare(1, 1, 1, 0, 20);
                 insert.declare(2, 1, 6);
                 insert.declare(3, 1, 7);
                 insert.declare(4, 1, 8, 0, 34, 18, 2);
                 insert.declare(5, 1, 1, 0, 20);
                 Dbx().DBXWritableRow_SetString(h, 1, "9", 1);
                 Dbx().DBXWritableRow_SetInt32(h, 2, 99);
                 Dbx().DBXWritableRow_SetDouble(h, 3, 9.5);
                 Dbx().DBXWritableRow_SetBcd(h, 4, Bcd(u"9.75"));
                 Dbx().DBXWritableRow_SetString(h, 5, "999", 3);
                 insert.declare(6, 1, 2);
                 insert.declare(7, 1, 6);
                 Dbx().DBXWritableRow_SetDate(h, 6, 738945);
                 Dbx().DBXWritableRow_SetInt32(h, 7, 42);
             },
             "9|99|9.5000|9750|999|2024-02-29 00:00:00.0000|42   "},
            {[&] {
                 own();
                 ownValues(10, "ten", u"10.1", 10.125, u"10", kStamp, "xyz");
             },
             "10|ten|10.1000|10125|10|2024-02-29 13:14:15.6780|xyz  "},
        };
        insert.declare(0, 1, 6);
        int32_t id = firstId;
        for (const Row& row : rows) {
            SCOPED_TRACE(row.stored);
            ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(h, 0, ++id));
            row.set();
            ASSERT_EQ(0, insert.execute()) << insert.message();
            EXPECT_EQ(row.stored,
                      scalar("select coalesce(I, '') || '|' || coalesce(VC, '') || '|' || coalesce(D18, '') || '|' || "
                             "coalesce(cast(DBL * 1000 as bigint), '') || '|' || coalesce(B, '') || '|' || "
                             "coalesce(TS, '') || '|' || coalesce(C, '-') from P where ID = " +
                             std::to_string(id)));
        }
    }
}

// A parameter that turns into a blob between executions of one prepared statement is written as a blob,
// and a plain value after it is bound as one again.
TEST_F(Parameters, ParameterTurningIntoABlobBetweenExecutions) {
    Host host;
    ASSERT_EQ(0, host.connect(
                     DatabaseProperties(databasePath(), {{u"Prepared", u"True"}, {u"ServerCharSet", u"UTF8"}})));
    Command insert(host.connection());
    ASSERT_EQ(0, insert.prepare(u"INSERT INTO P (ID, TX) VALUES (?, ?)"));
    const auto h = insert.handle();
    insert.declare(0, 1, 6);
    const auto asText = [&](std::string_view text) {
        insert.declare(1, 1, 1, 0, 20);
        EXPECT_EQ(0, Dbx().DBXWritableRow_SetString(h, 1, text.data(), int64_t(text.size())));
    };
    const auto asMemo = [&](std::string_view text) {
        insert.declare(1, 1, 3, 22);
        EXPECT_EQ(0, Dbx().DBXWritableRow_SetBytes(h, 1, 0, reinterpret_cast<const uint8_t*>(text.data()),
                                                   int64_t(text.size()), 0, 0));
    };
    const std::vector<std::pair<std::function<void()>, std::string>> rows{
        {[&] { asText("first"); }, "first"},
        {[&] { asText("second"); }, "second"},
        {[&] { asMemo("a memo of the third row"); }, "a memo of the third row"},
        {[&] { asText("fourth"); }, "fourth"},
        {[&] { asMemo("fifth"); }, "fifth"},
    };
    int32_t id = 100;
    for (const auto& [set, stored] : rows) {
        ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(h, 0, ++id));
        set();
        ASSERT_EQ(0, insert.execute()) << insert.message();
        EXPECT_EQ(stored, scalar("select cast(TX as varchar(100)) from P where ID = " + std::to_string(id)));
    }
}

// Texts of every length one prepared statement meets read back as given, whatever length came before them, into
// a UTF-8 column and into a column of another character set (transliterated by the server).
TEST_F(Parameters, TextsOfChangingLengthsReadBackEqual) {
    exec({"create table T (ID integer not null primary key, U varchar(300), L varchar(10) character set iso8859_1)"});
    const std::vector<std::string> texts{"a", std::string(40, 'b') + "\xC3\xA9", "", std::string(300, 'c'),
                                         std::string("n\0ul", 4), "\xC3\xA9t\xC3\xA9"};
    // A prepared connection binds the texts again at each execution without binding the statement anew.
    Host prepared;
    ASSERT_EQ(0, prepared.connect(DatabaseProperties(
                     databasePath(), {{u"Prepared", u"True"}, {u"ServerCharSet", u"UTF8"}})));
    for (const auto& [conn, firstId] : {std::pair{connection(), 0}, std::pair{prepared.connection(), 100}}) {
        Command insert(conn);
        ASSERT_EQ(0, insert.prepare(u"INSERT INTO T (ID, U, L) VALUES (?, ?, ?)"));
        insert.declare(0, 1, 6);
        insert.declare(1, 1, 1, 0, 300);
        insert.declare(2, 1, 1, 0, 10);
        for (std::size_t i = 0; i < texts.size(); ++i) {
            const std::string& text = texts[i];
            const std::string latin = text.size() <= 10 ? text : "\xC3\xA9";
            ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(insert.handle(), 0, firstId + int32_t(i)));
            ASSERT_EQ(0, Dbx().DBXWritableRow_SetString(insert.handle(), 1, text.data(), int64_t(text.size())));
            ASSERT_EQ(0, Dbx().DBXWritableRow_SetString(insert.handle(), 2, latin.data(), int64_t(latin.size())));
            ASSERT_EQ(0, insert.execute()) << insert.message();
        }
        const std::string id = std::to_string(firstId);
        EXPECT_EQ("1", scalar("select count(*) from T where ID = " + id + " + 5 and L = _iso8859_1 x'E974E9'"));
        EXPECT_EQ("1", scalar("select count(*) from T where ID = " + id + " + 1 and char_length(U) = 41"));
    }

    Command select(connection());
    ASSERT_EQ(0, select.run(u"SELECT U, OCTET_LENGTH(U) FROM T ORDER BY ID")) << select.message();
    std::vector<std::string> twice = texts;
    twice.insert(twice.end(), texts.begin(), texts.end());
    for (const std::string& expected : twice) {
        ASSERT_EQ(0, Dbx().DBXReader_Next(select.reader()));
        std::vector<char> value(1300, '\x7F');
        DBXBool isNull = 7;
        ASSERT_EQ(0, Dbx().DBXRow_GetString(select.reader(), 0, value.data(), &isNull));
        int32_t octets = -1;
        ASSERT_EQ(0, Dbx().DBXRow_GetInt32(select.reader(), 1, &octets, &isNull));
        EXPECT_EQ(int32_t(expected.size()), octets);
        // The getter's text ends at the first NUL.
        EXPECT_EQ(expected.substr(0, expected.find('\0')), std::string(value.data()));
    }
}

// Values at the edges of their columns through one prepared INSERT, in turn with values that fit: too long
// texts (in characters and in bytes) are refused by the server, numbers of fewer places than the column are
// stored exactly and of more places rounded, numbers beyond the column are refused; with UseUnicode False and
// True.
TEST_F(Parameters, ValuesAtTheEdgesOfTheirColumnsThroughOnePreparedInsert) {
    exec({"create table E (ID integer not null primary key, U varchar(5), N numeric(18,4))"});
    struct Case {
        const char* text;
        const char* number;
        bool stored;
        const char* storedText;
        const char* storedNumber;
    };
    const Case cases[] = {
        {"abcde", "1.5", true, "abcde", "1.5000"},
        {"abcdef", "1", false, nullptr, nullptr},
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "-0.0001", true,
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "-0.0001"},
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "2", false, nullptr, nullptr},
        {"abcdefghijklmnopqrstu", "3", false, nullptr, nullptr},
        {"x", "1.23456", true, "x", "1.2346"},
        {"y", "922337203685478", false, nullptr, nullptr},
        {"z", "-92233720368547.7", true, "z", "-92233720368547.7000"},
        {"", "0", true, "", "0.0000"},
        {"abc", "12345678901234.5678", true, "abc", "12345678901234.5678"},
    };
    // A prepared connection binds the values again at each execution without binding the statement anew.
    for (const bool prepared : {false, true}) {
        for (const bool unicode : {false, true}) {
            SCOPED_TRACE(std::string(unicode ? "UseUnicode True" : "UseUnicode False") +
                         (prepared ? ", Prepared" : ""));
            Host host;
            ASSERT_EQ(0, host.connect(DatabaseProperties(databasePath(),
                                                         {{u"ServerCharSet", u"UTF8"},
                                                          {u"UseUnicode", unicode ? u"True" : u"False"},
                                                          {u"Prepared", prepared ? u"True" : u"False"}})))
                << Message(host.connection());
            Command insert(host.connection());
            ASSERT_EQ(0, insert.prepare(u"INSERT INTO E (ID, U, N) VALUES (?, ?, ?)")) << insert.message();
            insert.declare(0, 1, 6);
            insert.declare(1, 1, 1, 0, 40);
            insert.declare(2, 1, 8, 0, 34, 18, 4);
            int32_t id = (unicode ? 100 : 0) + (prepared ? 200 : 0);
            for (const Case& k : cases) {
                SCOPED_TRACE(std::string(k.text) + " / " + k.number);
                ++id;
                ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(insert.handle(), 0, id));
                ASSERT_EQ(0, Dbx().DBXWritableRow_SetString(insert.handle(), 1, k.text, int64_t(std::strlen(k.text))));
                ASSERT_EQ(0, Dbx().DBXWritableRow_SetBcd(insert.handle(), 2, Bcd(rtl::Utf8ToUtf16(k.number).c_str())));
                const DBXResult rc = insert.execute();
                EXPECT_EQ(k.stored, rc == 0) << insert.message();
                const std::string where = " from E where ID = " + std::to_string(id);
                EXPECT_EQ(k.stored ? "1" : "0", scalar("select count(*)" + where));
                if (!k.stored) continue;
                EXPECT_EQ(k.storedText, scalar("select U" + where));
                EXPECT_EQ(k.storedNumber, scalar("select N" + where));
            }
            // Bytes that are no UTF-8 reach the server as they are, which refuses them for a UTF8 column: nothing
            // stands in for them, with UseUnicode or without.
            ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(insert.handle(), 0, ++id));
            ASSERT_EQ(0, Dbx().DBXWritableRow_SetString(insert.handle(), 1, "a\xFF", 2));
            EXPECT_NE(0, insert.execute());
            EXPECT_NE(std::string::npos, insert.message().find("Malformed string")) << insert.message();
            EXPECT_EQ("0", scalar("select count(*) from E where ID = " + std::to_string(id)));
        }
    }
}

// A BCD value goes into an exact numeric or a text column as the engine converts the same decimal text (a float
// column takes the nearest value, below): rounded once, straight to the column's places, half away from zero, and
// stored wherever the rounded value fits the column, however many digits it has; refused as out of the column's
// range where it does not. Every case under declarations of several precisions and scales, through one prepared
// INSERT per column, on connections with "Prepared" False and True.
TEST_F(Parameters, BcdValuesRoundOnceToTheirColumn) {
    exec({"create table R (ID integer not null primary key, D0 decimal(18,0), N4 numeric(18,4), N92 numeric(9,2), "
          "N42 numeric(4,2), I integer, BI bigint, VC varchar(40))"});
    struct Case {
        const char* column;
        DecimalTarget target;
        const char* text;
    };
    constexpr DecimalTarget d0{"decimal(18,0)", 0}, n4{"numeric(18,4)", 4}, n92{"numeric(9,2)", 2},
        n42{"numeric(4,2)", 2}, integer{"integer", 0}, bigint{"bigint", 0}, vc{"varchar(40)", -1};
    const Case cases[] = {
        {"D0", d0, "2.4999999999999999999999"},
        {"D0", d0, "-2.4999999999999999999999"},
        {"D0", d0, "0.4999999999999999999"},
        {"D0", d0, "2.5"},
        {"D0", d0, "-2.5"},
        {"D0", d0, "123456789012345.49999"},
        {"D0", d0, "9223372036854775807.4"},
        {"D0", d0, "9223372036854775806.5"},
        {"D0", d0, "9223372036854775807.5"},
        {"D0", d0, "9223372036854775808"},
        {"D0", d0, "-9223372036854775808"},
        {"D0", d0, "-9223372036854775808.4999999"},
        {"D0", d0, "-9223372036854775808.5"},
        {"D0", d0, "0.000000000000000000000000000001"},
        {"D0", d0, "123456789012345678901234567890"},
        {"N4", n4, "1.23454999999999999999"},
        {"N4", n4, "1.23455"},
        {"N4", n4, "-1.23455"},
        {"N4", n4, "99999.99994999999999"},
        {"N4", n4, "12345678901234.5678"},
        {"N4", n4, "922337203685477.58074"},
        {"N4", n4, "922337203685477.58075"},
        {"N4", n4, "-0.00004999999999999999999999999"},
        {"N92", n92, "1.004999999999999999999"},
        {"N92", n92, "1.005"},
        {"N92", n92, "21474836.474999999999"},
        {"N92", n92, "21474836.475"},
        {"N92", n92, "-21474836.48"},
        {"N42", n42, "327.674999999999"},
        {"N42", n42, "327.675"},
        {"N42", n42, "-327.685"},
        {"I", integer, "2.4999999999999999999999"},
        {"I", integer, "2147483647.49999999999999"},
        {"I", integer, "2147483647.5"},
        {"BI", bigint, "-9223372036854775808.49"},
        {"BI", bigint, "9223372036854775807.5"},
        {"VC", vc, "12.5"},
        {"VC", vc, "2.4999999999999999999999"},
        {"VC", vc, "-0.0001"},
    };
    // Declared precision and scale: none (taken from the value), an integer's, and two of decimals.
    const std::pair<int64_t, int32_t> declarations[] = {{0, 0}, {18, 0}, {9, 2}, {32, 10}};
    ClientSession client(databasePath());
    int32_t id = 0;
    for (const bool prepared : {false, true}) {
        Host host;
        ASSERT_EQ(0, host.connect(Utf8Properties(databasePath(), prepared))) << Message(host.connection());
        for (const auto& [precision, scale] : declarations) {
            std::string lastColumn;
            std::unique_ptr<Command> insert;
            for (const Case& k : cases) {
                SCOPED_TRACE(std::string(k.text) + " into " + k.column + " declared (" + std::to_string(precision) +
                             "," + std::to_string(scale) + ")" + (prepared ? ", Prepared" : ""));
                if (k.column != lastColumn) {
                    lastColumn = k.column;
                    insert = std::make_unique<Command>(host.connection());
                    ASSERT_EQ(0, insert->prepare(u"INSERT INTO R (ID, " + U16(k.column) + u") VALUES (?, ?)"))
                        << insert->message();
                    insert->declare(0, 1, 6);
                    insert->declare(1, 1, 8, 0, 34, precision, scale);
                }
                ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(insert->handle(), 0, ++id));
                // Any value fits the setter: only the column decides.
                EXPECT_EQ(0, Dbx().DBXWritableRow_SetBcd(insert->handle(), 1, Bcd(U16(k.text).c_str())))
                    << insert->message();
                const DBXResult rc = insert->execute();
                const std::string message = rc == 0 ? "" : insert->message();
                const std::optional<std::string> expected = EngineDecimal(client, k.target, k.text);
                const auto stored = client.query("select " + std::string(k.column) + " from R where ID = ?",
                                                 {std::to_string(id)});
                if (!expected) {
                    EXPECT_NE(0, rc) << "stored " << (stored.empty() ? "nothing" : stored[0][0].value_or("null"));
                    EXPECT_TRUE(stored.empty());
                    EXPECT_NE(std::string::npos, message.find("out of")) << message;
                    EXPECT_NE(std::string::npos, message.find("range")) << message;
                    EXPECT_EQ(std::string::npos, message.find("variant")) << message;
                    continue;
                }
                EXPECT_EQ(0, rc) << message << " (the engine stores " << *expected << ")";
                if (stored.size() != 1) continue;
                EXPECT_EQ(expected, stored[0][0]);
                // A text compared as the engine compares it, not as it renders it.
                if (k.target.places < 0) {
                    EXPECT_EQ("1", client.query("select count(*) from R where ID = " + std::to_string(id) + " and " +
                                                    k.column + " = cast(? as " + k.target.sql + ")",
                                                {k.text})[0][0]);
                }
            }
        }
    }
}

// Whatever type a BCD's parameter is declared with (a BCD, any integer, a double or a single), the value is rounded
// once, to the column it goes into: every declaration into every kind of column stores what the engine makes of the
// same decimal text, or is refused as out of range where the engine refuses the text. Through one prepared INSERT
// per declaration and column, on connections with "Prepared" False and True.
TEST_F(Parameters, BcdValuesRoundToTheirColumnWhateverTheirDeclaredType) {
    struct Target {
        const char* column;
        DecimalTarget target;
    };
    const Target targets[] = {
        {"S", {"smallint", 0}},          {"I", {"integer", 0}},           {"BI", {"bigint", 0}},
        {"N42", {"numeric(4,2)", 2}},    {"N92", {"numeric(9,2)", 2}},    {"N4", {"numeric(18,4)", 4}},
        {"D0", {"decimal(18,0)", 0}},    {"DB", {"double precision", -1}}, {"FL", {"float", -1}},
        {"VC", {"varchar(40)", -1}},
    };
    std::string create = "create table R (ID integer not null primary key";
    for (const Target& t : targets) create += ", " + std::string(t.column) + " " + t.target.sql;
    exec({create + ")"});
    // The declarations a BCD setter takes: BCD, FMTBCD, INT64, INT32, INT16, INT8, UINT8, UINT16, UINT32, DOUBLE,
    // SINGLE.
    const int32_t declared[] = {8, 25, 18, 6, 5, 28, 29, 12, 13, 7, 27};
    const char* const texts[] = {"1.5",          "0.1",   "-2.5",       "32767.5",  "-32768.5", "2147483647.5",
                                 "1.23455",      "327.675", "-0.00499999", "70000", "255.5"};
    ClientSession client(databasePath());
    int32_t id = 0;
    for (const bool prepared : {false, true}) {
        Host host;
        ASSERT_EQ(0, host.connect(Utf8Properties(databasePath(), prepared))) << Message(host.connection());
        for (const int32_t type : declared) {
            for (const Target& t : targets) {
                Command insert(host.connection());
                ASSERT_EQ(0, insert.prepare(u"INSERT INTO R (ID, " + U16(t.column) + u") VALUES (?, ?)"))
                    << insert.message();
                insert.declare(0, 1, 6);
                insert.declare(1, 1, type);
                for (const char* text : texts) {
                    SCOPED_TRACE(std::string(text) + " into " + t.column + " declared as type " + std::to_string(type) +
                                 (prepared ? ", Prepared" : ""));
                    ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(insert.handle(), 0, ++id));
                    EXPECT_EQ(0, Dbx().DBXWritableRow_SetBcd(insert.handle(), 1, Bcd(U16(text).c_str())))
                        << insert.message();
                    const DBXResult rc = insert.execute();
                    const std::string message = rc == 0 ? "" : insert.message();
                    const std::optional<std::string> expected = EngineDecimal(client, t.target, text);
                    const std::string where = " from R where ID = " + std::to_string(id);
                    const auto stored = client.query("select " + std::string(t.column) + where);
                    if (!expected) {
                        EXPECT_NE(0, rc) << "stored " << (stored.empty() ? "nothing" : stored[0][0].value_or("null"));
                        EXPECT_TRUE(stored.empty());
                        EXPECT_NE(std::string::npos, message.find("out of")) << message;
                        continue;
                    }
                    EXPECT_EQ(0, rc) << message << " (the engine stores " << *expected << ")";
                    if (stored.size() != 1) continue;
                    EXPECT_EQ(expected, stored[0][0]);
                    // A float or a text compared as the engine compares it, not as it renders it.
                    if (t.target.places < 0) {
                        EXPECT_EQ("1", client.query("select count(*)" + where + " and " + t.column + " = cast(? as " +
                                                        t.target.sql + ")",
                                                    {text})[0][0]);
                    }
                }
            }
        }
    }
}

// A BCD record given digit by digit: Digits holds two a byte, high nibble first.
DBXBcd RawBcd(int precision, bool negative, int scale, const std::vector<uint8_t>& digits) {
    DBXBcd b{};
    b.Precision = static_cast<uint8_t>(precision);
    b.SignSpecialPlaces = static_cast<uint8_t>((negative ? 0x80 : 0) | scale);
    std::copy(digits.begin(), digits.end(), b.Fraction);
    return b;
}

// A BCD record with a digit above 9, or with more digits than a record holds, is no number: its setter refuses it
// with a message that shows it, whatever type the parameter is declared with and also where a valid BCD went into
// the same prepared parameter just before, and the execute that follows stores nothing. A record without digits is
// a null.
TEST_F(Parameters, BcdRecordsThatAreNoNumberAreRefusedAndOnesWithoutDigitsAreNull) {
    exec({"create table R (ID integer not null primary key, N92 numeric(9,2), S smallint, I integer, BI bigint, "
          "VC varchar(80), DB double precision, FL float, BO boolean, TX blob sub_type text)"});
    struct Record {
        DBXBcd bcd;
        std::string shown;
    };
    // Forty digits, the last one B (beyond the first 32); 65 digits, of which a record holds 64.
    std::vector<uint8_t> forty(20, 0x12);
    forty.back() = 0x1B;
    std::string fortyShown;
    for (int i = 0; i < 19; ++i) fortyShown += "12";
    const Record records[] = {
        {RawBcd(2, false, 0, {0x1A}), "'1A'"},
        {RawBcd(3, false, 1, {0x1F, 0x50}), "'1F.5'"},
        {RawBcd(4, false, 2, {0xFF, 0xFF}), "'FF.FF'"},
        {RawBcd(3, true, 1, {0x12, 0xC0}), "'-12.C'"},
        {RawBcd(40, false, 0, forty), "'" + fortyShown + "1B'"},
        {RawBcd(65, false, 0, {0x12}), "'12" + std::string(63, '0') + "'"},
    };
    // Each type a BCD can be set into, with a column that takes the valid value 1 in it.
    struct Target {
        const char* column;
        int32_t type, subType;
        int64_t size;
    };
    const Target targets[] = {
        {"N92", 8, 0, 0},  {"N92", 25, 0, 0}, {"BI", 18, 0, 0}, {"I", 6, 0, 0},  {"S", 5, 0, 0},
        {"S", 28, 0, 0},   {"S", 29, 0, 0},   {"S", 12, 0, 0},  {"DB", 7, 0, 0}, {"FL", 27, 0, 0},
        {"DB", 7, 21, 0},  {"VC", 1, 0, 80},  {"VC", 26, 0, 80}, {"BO", 4, 0, 0}, {"TX", 3, 22, 0},
    };
    // The valid value 1 with a nibble above 9 beyond its precision, which is not read.
    const DBXBcd one = RawBcd(1, false, 0, {0x1F}), noDigits = RawBcd(0, false, 0, {0x12});
    int32_t id = 0;
    for (const Target& t : targets) {
        Command insert(connection());
        ASSERT_EQ(0, insert.prepare(u"INSERT INTO R (ID, " + U16(t.column) + u") VALUES (?, ?)")) << insert.message();
        insert.declare(0, 1, 6);
        insert.declare(1, 1, t.type, t.subType, t.size);
        const auto stored = [&](int32_t row) {
            return scalar("select coalesce(cast(" + std::string(t.column) + " as varchar(100)), 'null') from R " +
                          "where ID = " + std::to_string(row));
        };
        for (const Record& r : records) {
            SCOPED_TRACE(r.shown + " into " + t.column + " declared as type " + std::to_string(t.type) + "/" +
                         std::to_string(t.subType));
            // The first record is the parameter's first value; the others follow a valid one.
            ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(insert.handle(), 0, ++id));
            EXPECT_NE(0, Dbx().DBXWritableRow_SetBcd(insert.handle(), 1, r.bcd));
            EXPECT_EQ(r.shown + " is not a valid BCD value", insert.message());
            EXPECT_NE(0, insert.execute()) << "stores " << stored(id);
            EXPECT_EQ("No value for parameter 1: the last value given to it was refused", insert.message());
            EXPECT_EQ("", stored(id));
            ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(insert.handle(), 0, ++id));
            EXPECT_EQ(0, Dbx().DBXWritableRow_SetBcd(insert.handle(), 1, one)) << insert.message();
            EXPECT_EQ(0, insert.execute()) << insert.message();
            EXPECT_EQ("1", scalar("select count(*) from R where ID = " + std::to_string(id) + " and " + t.column +
                                  (std::string(t.column) == "BO" ? "" : " = 1")))
                << stored(id);
        }
        ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(insert.handle(), 0, ++id));
        EXPECT_EQ(0, Dbx().DBXWritableRow_SetBcd(insert.handle(), 1, noDigits)) << insert.message();
        EXPECT_EQ(0, insert.execute()) << insert.message();
        EXPECT_EQ("null", stored(id)) << t.column << " declared as type " << t.type;
    }
}

// A BCD goes into a DOUBLE PRECISION input as the double nearest to its exact value, and into a FLOAT input as the
// float nearest to it, each rounded once, however many digits it has (a float beyond the largest is refused, as the
// engine refuses a double that large); under declarations as a BCD of several precisions and scales and as a
// double, on connections with "Prepared" False and True. The stored value is read back in binary: the engine's
// text of a double has too few digits to tell it from its neighbours.
TEST_F(Parameters, BcdValuesIntoFloatColumnsAreTheNearestOfTheirExactValue) {
    exec({"create table R (ID integer not null primary key, DB double precision, FL float)"});
    struct Case {
        const char* column;
        const char* text;
    };
    const Case cases[] = {
        {"DB", "1.004999999999999999999"},
        {"DB", "12345678901234567890.125"},
        {"DB", "0.1"},
        {"DB", "1.0000000000000000000000000001"},
        {"DB", "-123456789012345678901234567890.5"},
        {"DB", "9007199254740993"},
        {"DB", "9007199254740993.0000000000001"},
        {"DB", "1234567890123456789012345678901234567890123456789012345678901234"},
        {"DB", "-9.999999999999999999999999999999999999999999999999999999999999999"},
        {"DB", "0.000000000000000000000000000000000000000000000000000000000000001"},
        {"FL", "16777217.5"},
        {"FL", "16777217.000000000000001"},
        {"FL", "9007199791611905"},
        {"FL", "0.1"},
        {"FL", "-1.004999999999999999999"},
        {"FL", "340282356779733661637539395458142568447.9"},
        {"FL", "0.000000000000000000000000000000000000000000000700649232162408536"},
        {"FL", "-0.000000000000000000000000000000000000000000000000000000000000001"},
        {"FL", "1000000000000000000000000000000000000000"},
    };
    struct Declaration {
        int32_t type;
        int64_t precision;
        int32_t scale;
    };
    const Declaration declarations[] = {{8, 0, 0}, {8, 18, 0}, {25, 32, 10}, {7, 0, 0}};
    int32_t id = 0;
    for (const bool prepared : {false, true}) {
        Host host;
        ASSERT_EQ(0, host.connect(Utf8Properties(databasePath(), prepared))) << Message(host.connection());
        for (const Declaration& d : declarations) {
            for (const Case& k : cases) {
                SCOPED_TRACE(std::string(k.text) + " into " + k.column + " declared as type " + std::to_string(d.type) +
                             " (" + std::to_string(d.precision) + "," + std::to_string(d.scale) + ")" +
                             (prepared ? ", Prepared" : ""));
                const bool single = std::string_view(k.column) == "FL";
                const double expected = single ? double(std::strtof(k.text, nullptr)) : std::strtod(k.text, nullptr);
                Command insert(host.connection());
                ASSERT_EQ(0, insert.prepare(u"INSERT INTO R (ID, " + U16(k.column) + u") VALUES (?, ?)"))
                    << insert.message();
                insert.declare(0, 1, 6);
                insert.declare(1, 1, d.type, 0, 0, d.precision, d.scale);
                ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(insert.handle(), 0, ++id));
                ASSERT_EQ(0, Dbx().DBXWritableRow_SetBcd(insert.handle(), 1, Bcd(U16(k.text).c_str())))
                    << insert.message();
                const DBXResult rc = insert.execute();
                Command select(host.connection());
                ASSERT_EQ(0, select.run(u"select " + U16(k.column) + u" from R where ID = " + U16(std::to_string(id))))
                    << select.message();
                const DBXResult next = Dbx().DBXReader_Next(select.reader());
                if (std::isinf(expected)) {
                    EXPECT_NE(0, rc);
                    EXPECT_NE(std::string::npos, insert.message().find("out of range")) << insert.message();
                    EXPECT_NE(0, next) << "a row stored";
                    continue;
                }
                EXPECT_EQ(0, rc) << insert.message();
                if (rc != 0 || next != 0) continue;
                double stored = 0;
                DBXBool isNull = 7;
                ASSERT_EQ(0, Dbx().DBXRow_GetDouble(select.reader(), 0, &stored, &isNull)) << select.message();
                EXPECT_EQ(0, isNull);
                EXPECT_EQ(expected, stored) << std::setprecision(17) << "expected " << expected << ", stored "
                                            << stored;
            }
        }
    }
}

// A float that an exact column cannot hold (NaN, an infinity, a value beyond the column's range once rounded to its
// places) is refused naming the parameter, declared as a double, a single or the column's own type, and nothing is
// stored: the engine itself stores the type's least value for NaN or for 2^63, for a plain client's double as well. A
// value the column holds is stored as the engine stores that double. "Prepared" off and on.
TEST_F(Parameters, FloatsThatAnExactColumnCannotHoldAreRefusedNamingTheParameter) {
    exec({"create table F (ID integer, S smallint, I integer, B bigint, N92 numeric(9,2), N184 numeric(18,4), "
          "BO boolean)"});
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Column {
        const char* name;
        const char* type;
        int32_t dbxType;
        int64_t size, precision;
        int32_t scale;
        int64_t lowest, highest;  // of its scaled integer
        std::vector<double> values;
    };
    const Column columns[] = {
        {"S", "smallint", 5, 0, 0, 0, INT16_MIN, INT16_MAX,
         {32768.0, -32769.0, 32767.5, 32767.0, -32768.0, 12.5, -2.5}},
        {"I", "integer", 6, 0, 0, 0, INT32_MIN, INT32_MAX,
         {2147483648.0, -2147483649.0, 2147483647.5, 2147483647.0, -2147483648.0, 12.5, 1e10}},
        {"B", "bigint", 18, 0, 0, 0, INT64_MIN, INT64_MAX,
         {9223372036854775808.0, -9.3e18, -1e19, 1e18, -2.5, 12.5}},
        {"N92", "numeric(9,2)", 8, 34, 9, 2, INT32_MIN, INT32_MAX,
         {21474836.48, -21474836.49, 3e7, 21474835.5, 1234.5, -0.125}},
        {"N184", "numeric(18,4)", 8, 34, 18, 4, INT64_MIN, INT64_MAX, {1e15, -922337203685477.6, 1234.5, -0.125}},
    };
    // Whether the column holds V, rounded half away from zero to its places.
    const auto holds = [](const Column& column, double v) {
        if (!std::isfinite(v)) return false;
        const long double scaled = std::round(static_cast<long double>(v) * std::pow(10.0L, column.scale));
        return scaled >= static_cast<long double>(column.lowest) && scaled <= static_cast<long double>(column.highest);
    };
    int32_t id = 0;
    for (const bool prepared : {false, true}) {
        Host host;
        ASSERT_EQ(0, host.connect(Utf8Properties(databasePath(), prepared))) << Message(host.connection());
        for (const Column& column : columns) {
            struct Declared {
                const char* name;
                int32_t type;
                int64_t size, precision;
                int32_t scale;
            };
            const Declared declarations[] = {{"a double", 7, 0, 0, 0},
                                             {"a single", 27, 4, 0, 0},
                                             {"the column's type", column.dbxType, column.size, column.precision,
                                              column.scale}};
            for (const Declared& d : declarations) {
                Command insert(host.connection());
                ASSERT_EQ(0, insert.prepare(u"INSERT INTO F (ID, " + U16(column.name) + u") VALUES (?, ?)"))
                    << insert.message();
                insert.declare(0, 1, 6);
                insert.declare(1, 1, d.type, 0, d.size, d.precision, d.scale);
                std::vector<double> values = {nan, inf, -inf};
                values.insert(values.end(), column.values.begin(), column.values.end());
                for (const bool single : {false, true}) {
                    for (const double given : values) {
                        const double v = single ? double(float(given)) : given;
                        char text[40];
                        std::snprintf(text, sizeof text, "%.17g", v);
                        SCOPED_TRACE(std::string(single ? "SetSingle(" : "SetDouble(") + text + ") into " +
                                     column.type + " declared as " + d.name + (prepared ? ", Prepared" : ""));
                        ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(insert.handle(), 0, ++id));
                        DBXResult rc = single ? Dbx().DBXWritableRow_SetSingle(insert.handle(), 1, float(given))
                                              : Dbx().DBXWritableRow_SetDouble(insert.handle(), 1, given);
                        if (rc == 0) rc = insert.execute();
                        const std::string stored =
                            scalar("select " + std::string(column.name) + " from F where ID = " + std::to_string(id));
                        if (!holds(column, v)) {
                            EXPECT_EQ(65535, rc) << "stores " << stored;
                            EXPECT_NE(std::string::npos, insert.message().find("arameter 1")) << insert.message();
                            EXPECT_EQ("", stored);
                            continue;
                        }
                        EXPECT_EQ(0, rc) << insert.message();
                        EXPECT_EQ(scalar("select cast(cast('" + std::string(text) + "' as double precision) as " +
                                         column.type + ") from rdb$database"),
                                  stored);
                    }
                }
            }
        }
        // NaN is neither true nor false.
        Command insert(host.connection());
        ASSERT_EQ(0, insert.prepare(u"INSERT INTO F (ID, BO) VALUES (?, ?)")) << insert.message();
        insert.declare(0, 1, 6);
        insert.declare(1, 1, 4);
        ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(insert.handle(), 0, ++id));
        EXPECT_EQ(65535, Dbx().DBXWritableRow_SetDouble(insert.handle(), 1, nan));
        EXPECT_EQ("Parameter 1: numeric value nan is neither true nor false", insert.message());
        EXPECT_EQ(65535, insert.execute());
        EXPECT_EQ("", scalar("select BO from F where ID = " + std::to_string(id)));
    }
}

TEST_F(Parameters, UndeclaredOrdinalsAndRefusedValues) {
    Command c(connection());
    ASSERT_EQ(0, c.prepare(u"INSERT INTO P (ID, I) VALUES (?, ?)"));
    c.declare(0, 1, 6);
    c.declare(1, 1, 6);
    EXPECT_EQ(8, Dbx().DBXWritableRow_SetInt32(c.handle(), 3, 1));
    EXPECT_EQ(8, Dbx().DBXWritableRow_SetInt32(c.handle(), -1, 1));
    EXPECT_EQ(8, Dbx().DBXWritableRow_SetNull(c.handle(), 2));
    EXPECT_EQ(8, Dbx().DBXWritableRow_SetString(c.handle(), 7, "x", 1));
    const uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_EQ(8, Dbx().DBXWritableRow_SetBytes(c.handle(), 5, 0, bytes, 4, 0, 4));
    EXPECT_EQ(5, Dbx().DBXWritableRow_SetBytes(c.handle(), 1, 1, bytes, 4, 0, 4)) << "a positive blob offset";
    int32_t v = 77;
    DBXBool isNull = 7;
    EXPECT_EQ(8, Dbx().DBXRow_GetInt32(c.handle(), 2, &v, &isNull));
    EXPECT_EQ(77, v);
    // A declaration far out grows the list; the ordinals before it stay undeclared.
    c.declare(6, 1, 6);
    EXPECT_EQ(8, Dbx().DBXWritableRow_SetInt32(c.handle(), 4, 1));
    EXPECT_EQ(0, Dbx().DBXWritableRow_SetInt32(c.handle(), 6, 1));
}

TEST_F(Parameters, LengthsBeyondAnyValueAreRefused) {
    Command c(connection());
    ASSERT_EQ(0, c.prepare(u"INSERT INTO P (ID, VC, OCT) VALUES (1, ?, ?)"));
    c.declare(0, 1, 1, 0, 20);
    c.declare(1, 1, 15, 0, 8);
    const char text[] = "abc";
    const char16_t wide[] = u"abc";
    const uint8_t bytes[4] = {1, 2, 3, 4};
    const int64_t beyond32 = (int64_t{1} << 32) + 2;  // three units when cut to 32 bits
    struct Case {
        const char* name;
        std::function<DBXResult()> set;
    };
    const Case cases[] = {
        {"string INT64_MAX", [&] { return Dbx().DBXWritableRow_SetString(c.handle(), 0, text, INT64_MAX); }},
        {"string 2^32 + 2", [&] { return Dbx().DBXWritableRow_SetString(c.handle(), 0, text, beyond32); }},
        {"wide INT64_MAX", [&] { return Dbx().DBXWritableRow_SetWideString(c.handle(), 0, wide, INT64_MAX); }},
        {"wide INT64_MAX / 2", [&] { return Dbx().DBXWritableRow_SetWideString(c.handle(), 0, wide, INT64_MAX / 2); }},
        {"wide 2^31", [&] { return Dbx().DBXWritableRow_SetWideString(c.handle(), 0, wide, int64_t{1} << 31); }},
        {"bytes INT64_MAX", [&] { return Dbx().DBXWritableRow_SetBytes(c.handle(), 1, 0, bytes, INT64_MAX, 0, 4); }},
        {"bytes 2^32 + 2", [&] { return Dbx().DBXWritableRow_SetBytes(c.handle(), 1, 0, bytes, beyond32, 0, 4); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(65535, k.set());
        EXPECT_NE("", c.message());
    }
    // The parameters take proper values afterwards.
    ASSERT_EQ(0, Dbx().DBXWritableRow_SetString(c.handle(), 0, text, 3));
    ASSERT_EQ(0, Dbx().DBXWritableRow_SetBytes(c.handle(), 1, 0, bytes, 4, 0, 4));
    ASSERT_EQ(0, c.execute()) << c.message();
    EXPECT_EQ("abc", scalar("select VC from P where ID = 1"));
    EXPECT_EQ("4", scalar("select octet_length(OCT) from P where ID = 1"));
}

// A negative length is no length: SetString and SetWideString refuse it naming the parameter, whatever the parameter
// is declared as, and the value given before is gone: the execute that follows refuses the parameter and stores
// nothing, as a plain client given no value for it stores nothing. "Prepared" off and on.
TEST_F(Parameters, NegativeLengthsAreRefusedNamingTheParameter) {
    struct Declared {
        const char* column;
        int32_t type, subType;
        int64_t size;
    };
    const Declared declarations[] = {{"VC", 1, 0, 20}, {"VC", 26, 0, 20}, {"C", 1, 31, 5},
                                     {"TX", 3, 22, 0},  {"TX", 3, 32, 0},  {"I", 6, 0, 0}};
    for (const bool prepared : {false, true}) {
        Host host;
        ASSERT_EQ(0, host.connect(Utf8Properties(databasePath(), prepared))) << Message(host.connection());
        for (const Declared& d : declarations) {
            Command c(host.connection());
            ASSERT_EQ(0, c.prepare(u"INSERT INTO P (ID, " + U16(d.column) + u") VALUES (1, ?)")) << c.message();
            c.declare(0, 1, d.type, d.subType, d.size);
            for (const bool wide : {false, true}) {
                for (const int64_t length : {int64_t{-1}, int64_t{-2}, int64_t{INT32_MIN} - 1, INT64_MIN}) {
                    SCOPED_TRACE(std::string(wide ? "SetWideString" : "SetString") + " with length " +
                                 std::to_string(length) + " into " + d.column + " declared as type " +
                                 std::to_string(d.type) + "/" + std::to_string(d.subType) +
                                 (prepared ? ", Prepared" : ""));
                    ASSERT_EQ(0, Dbx().DBXWritableRow_SetString(c.handle(), 0, "7", 1)) << c.message();
                    const DBXResult rc = wide ? Dbx().DBXWritableRow_SetWideString(c.handle(), 0, u"7", length)
                                              : Dbx().DBXWritableRow_SetString(c.handle(), 0, "7", length);
                    EXPECT_EQ(65535, rc);
                    EXPECT_EQ("The length " + std::to_string(length) +
                                  " given for the value of parameter 0 is negative",
                              c.message());
                    EXPECT_EQ(65535, c.execute());
                    EXPECT_EQ("No value for parameter 0: the last value given to it was refused", c.message());
                    EXPECT_EQ("0", scalar("select count(*) from P"));
                }
            }
        }
        Command c(host.connection());
        ASSERT_EQ(0, c.prepare(u"INSERT INTO P (ID, VC) VALUES (1, ?)")) << c.message();
        c.declare(0, 1, 1, 0, 20);
        EXPECT_EQ(8, Dbx().DBXWritableRow_SetString(c.handle(), 1, "7", -1)) << "an undeclared ordinal";
        EXPECT_EQ(8, Dbx().DBXWritableRow_SetWideString(c.handle(), 1, u"7", -1)) << "an undeclared ordinal";
    }
}

// SetBytes takes the value's bytes from ValueOffset to its end, whatever Length says ("12345" from offset 2 with
// length 1 stores "345", as a plain client given those bytes stores them), and DBXRow_GetByteLength of a command's
// parameter answers 0, whatever the parameter holds.
TEST_F(Parameters, SetBytesTakesTheValueFromItsOffsetToItsEndAndAParameterHasNoByteLength) {
    const uint8_t bytes[] = {'1', '2', '3', '4', '5'};
    int32_t id = 0;
    for (const auto& [column, type, subType] :
         {std::tuple{"OCT", 15, 0}, std::tuple{"OCT", 9, 0}, std::tuple{"BL", 3, 23}}) {
        SCOPED_TRACE(std::string(column) + " declared as type " + std::to_string(type));
        Command c(connection());
        ASSERT_EQ(0, c.prepare(u"INSERT INTO P (ID, " + U16(column) + u") VALUES (?, ?)")) << c.message();
        c.declare(0, 1, 6);
        c.declare(1, 1, type, subType, 8);
        ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(c.handle(), 0, ++id));
        ASSERT_EQ(0, Dbx().DBXWritableRow_SetBytes(c.handle(), 1, 0, bytes, 5, 2, 1)) << c.message();
        ASSERT_EQ(0, c.execute()) << c.message();
        EXPECT_EQ("333435", kes::test::Hex(scalar("select cast(" + std::string(column) +
                                                   " as varchar(8) character set octets) from P where ID = " +
                                                   std::to_string(id))));
    }
    Command call(connection());
    ASSERT_EQ(0, call.prepare(u"EXECUTE PROCEDURE ADD_ONE(?, ?)")) << call.message();
    call.declare(0, 1, 6);
    call.declare(1, 1, 1, 0, 10);
    call.declare(2, 2, 6);
    call.declare(3, 2, 1, 0, 20);
    ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(call.handle(), 0, 1));
    ASSERT_EQ(0, Dbx().DBXWritableRow_SetString(call.handle(), 1, "abc", 3));
    ASSERT_EQ(0, call.execute()) << call.message();
    for (int32_t ordinal = 0; ordinal < 4; ++ordinal) {
        SCOPED_TRACE("parameter " + std::to_string(ordinal));
        int64_t length = -1;
        DBXBool isNull = 7;
        EXPECT_EQ(0, Dbx().DBXRow_GetByteLength(call.handle(), ordinal, &length, &isNull));
        EXPECT_EQ(0, length);
        EXPECT_EQ(0, isNull);
    }
}

TEST_F(Parameters, OutputsOfAnExecutableProcedure) {
    for (bool storedProcedure : {false, true}) {
        SCOPED_TRACE(storedProcedure ? "stored procedure command" : "EXECUTE PROCEDURE statement");
        Command c(connection(), storedProcedure ? u"Dbx.StoredProcedure" : u"Dbx.SQL");
        // Blanks around a procedure's name are no part of it.
        ASSERT_EQ(0, c.prepare(storedProcedure ? u" ADD_ONE\t" : u"EXECUTE PROCEDURE ADD_ONE(?, ?)")) << c.message();
        c.declare(0, 1, 6);
        c.declare(1, 1, 1, 0, 10);
        c.declare(2, 2, 6, 0, 4);
        c.declare(3, 2, 1, 0, 20);
        c.declare(4, 2, 18, 0, 8);
        c.declare(5, 2, 8, 0, 34, 18, 4);
        c.declare(6, 2, 2, 0, 4);
        c.declare(7, 2, 7, 0, 8);
        c.declare(8, 2, 24, 0, 16);
        c.declare(9, 2, 4, 0, 2);
        ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(c.handle(), 0, 41));
        ASSERT_EQ(0, Dbx().DBXWritableRow_SetString(c.handle(), 1, "abcdefghi", 9));
        ASSERT_EQ(0, c.execute()) << c.message();
        EXPECT_EQ(nullptr, c.reader());

        const Exports& d = Dbx();
        void* h = c.handle();
        DBXBool isNull = 7;
        int32_t r = 0;
        EXPECT_EQ(0, d.DBXRow_GetInt32(h, 2, &r, &isNull));
        EXPECT_EQ(0, isNull);
        EXPECT_EQ(42, r);
        std::vector<char> t(32, '#');
        EXPECT_EQ(0, d.DBXRow_GetString(h, 3, t.data(), &isNull));
        EXPECT_STREQ("abcdefghi!", t.data());
        int64_t big = 0;
        EXPECT_EQ(0, d.DBXRow_GetInt64(h, 4, &big, &isNull));
        EXPECT_EQ(1234567890123, big);
        DBXBcd num{};
        EXPECT_EQ(0, d.DBXRow_GetBcd(h, 5, &num, &isNull));
        EXPECT_EQ(0, rtl::BcdCompare(num, Bcd(u"12.5"))) << U8(rtl::BcdToStr(num));
        int32_t date = 0;
        EXPECT_EQ(0, d.DBXRow_GetDate(h, 6, &date, &isNull));
        EXPECT_EQ(738945, date);
        double dbl = 0;
        EXPECT_EQ(0, d.DBXRow_GetDouble(h, 7, &dbl, &isNull));
        EXPECT_EQ(2.5, dbl);
        DBXTimeStamp ts{};
        EXPECT_EQ(0, d.DBXRow_GetTimeStamp(h, 8, &ts, &isNull));
        EXPECT_EQ(2024, ts.Year);
        EXPECT_EQ(29, ts.Day);
        EXPECT_EQ(14, ts.Minute);
        EXPECT_EQ(678u, ts.Fractions);
        DBXBool bo = 0;
        EXPECT_EQ(0, d.DBXRow_GetBoolean(h, 9, &bo, &isNull));
        EXPECT_NE(0, bo);
        // The input keeps its value; outputs are bound as null again at the next execute.
        ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(c.handle(), 0, 1));
        ASSERT_EQ(0, c.execute()) << c.message();
        EXPECT_EQ(0, d.DBXRow_GetInt32(h, 2, &r, &isNull));
        EXPECT_EQ(2, r);
    }
}

// Text and single-precision outputs read back the same whether declared as outputs (2) or results (4).
TEST_F(Parameters, TextAndSingleOutputsInEitherDirection) {
    exec({"create procedure TEXT_AND_SINGLE (A integer) returns (T varchar(20), F float) as begin "
          "T = 'sum ' || A; F = 1.5; end"});
    for (int32_t direction : {2, 4}) {
        for (int32_t textType : {1, 26}) {
            SCOPED_TRACE(testing::Message() << "direction " << direction << ", type " << textType);
            Command c(connection());
            ASSERT_EQ(0, c.prepare(u"EXECUTE PROCEDURE TEXT_AND_SINGLE(?)")) << c.message();
            c.declare(0, 1, 6);
            c.declare(1, direction, textType, 0, 20);
            c.declare(2, direction, 27, 0, 4);
            ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(c.handle(), 0, 41));
            ASSERT_EQ(0, c.execute()) << c.message();
            DBXBool isNull = 7;
            if (textType == 1) {
                std::vector<char> text(32, '#');
                EXPECT_EQ(0, Dbx().DBXRow_GetString(c.handle(), 1, text.data(), &isNull));
                EXPECT_STREQ("sum 41", text.data());
            } else {
                std::vector<DBXWideChar> text(32, u'#');
                EXPECT_EQ(0, Dbx().DBXRow_GetWideString(c.handle(), 1, text.data(), &isNull));
                EXPECT_EQ("sum 41", U8(text.data()));
            }
            EXPECT_EQ(0, isNull);
            float f = 0;
            EXPECT_EQ(0, Dbx().DBXRow_GetSingle(c.handle(), 2, &f, &isNull));
            EXPECT_EQ(0, isNull);
            EXPECT_EQ(1.5f, f);
        }
    }
}

// A double output read as a single (declared as a single, or read with the single getter) is the single the engine
// casts it to, and where the engine refuses the cast, beyond the largest single, it is refused with a message naming
// the output, by the single getter and by the byte getter alike.
TEST_F(Parameters, SingleReadingsOfDoubleOutputsAreTheEnginesCast) {
    exec({"create procedure DOUBLE_OF (T varchar(40)) returns (D double precision) as begin "
          "D = cast(T as double precision); end"});
    const char* const texts[] = {"2.5",  "-0.1", "1.5e300", "-1.5e300", "3.4028234663852886e38", "3.4028235677973366e38",
                                 "-3.41e38", "1e-300"};
    struct Declaration {
        int32_t type;
        int64_t size;
    };
    const Declaration declarations[] = {{27, 4}, {27, 0}, {7, 8}};
    ClientSession client(databasePath());
    for (const char* text : texts) {
        std::optional<std::string> engine;
        try {
            engine = client.query("select cast(cast(? as double precision) as float) from rdb$database", {text})[0][0];
        } catch (const std::runtime_error&) {
            engine.reset();  // refused
        }
        for (const Declaration& d : declarations) {
            SCOPED_TRACE(std::string(text) + " declared as type " + std::to_string(d.type) + ", size " +
                         std::to_string(d.size));
            Command c(connection());
            ASSERT_EQ(0, c.prepare(u"EXECUTE PROCEDURE DOUBLE_OF(?)")) << c.message();
            c.declare(0, 1, 1, 0, 40);
            c.declare(1, 2, d.type, 0, d.size);
            ASSERT_EQ(0, Dbx().DBXWritableRow_SetString(c.handle(), 0, text, int64_t(std::strlen(text))));
            ASSERT_EQ(0, c.execute()) << c.message();
            float single = -7;
            DBXBool isNull = 7;
            const DBXResult rc = Dbx().DBXRow_GetSingle(c.handle(), 1, &single, &isNull);
            if (!engine) {
                EXPECT_NE(0, rc) << "read as " << single;
                EXPECT_EQ(-7, single) << "written all the same";
                const std::string message = c.message();
                EXPECT_NE(std::string::npos, message.find("output parameter 1")) << message;
                EXPECT_NE(std::string::npos, message.find("out of the range")) << message;
            } else {
                EXPECT_EQ(0, rc) << c.message();
                EXPECT_EQ(0, isNull);
                EXPECT_EQ(std::strtof(engine->c_str(), nullptr), single) << "the engine casts it to " << *engine;
            }
            if (d.type != 27 || d.size != 4) continue;
            // A single's four bytes, or the same refusal.
            uint8_t bytes[8] = {};
            int64_t got = -1;
            const DBXResult byteRc = Dbx().DBXRow_GetBytes(c.handle(), 1, 0, bytes, 8, 0, 8, &got, &isNull);
            EXPECT_EQ(engine.has_value(), byteRc == 0) << c.message();
            if (engine) {
                EXPECT_EQ(4, got);
                EXPECT_EQ(0, std::memcmp(bytes, &single, 4));
            } else {
                EXPECT_NE(std::string::npos, c.message().find("output parameter 1")) << c.message();
            }
        }
    }
}

TEST_F(Parameters, OutputsNeverExceedTheLengthTheyAreReadWith) {
    Command c(connection());
    ASSERT_EQ(0, c.prepare(u"EXECUTE PROCEDURE ADD_ONE(?, ?)")) << c.message();
    c.declare(0, 1, 6);
    c.declare(1, 1, 1, 0, 10);
    c.declare(2, 2, 6, 0, 4);
    c.declare(3, 2, 1, 0, 20);
    c.declare(4, 2, 18, 0, 8);
    ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(c.handle(), 0, 1));
    ASSERT_EQ(0, Dbx().DBXWritableRow_SetString(c.handle(), 1, "abcdefghi", 9));
    ASSERT_EQ(0, c.execute()) << c.message();
    // Read back with shorter lengths: a text and a fixed-size value alike refused, nothing written.
    c.declare(3, 2, 1, 0, 4);
    c.declare(4, 2, 18, 0, 4);
    DBXBool isNull = 7;
    std::vector<char> text(16, '#');
    EXPECT_EQ(14, Dbx().DBXRow_GetString(c.handle(), 3, text.data(), &isNull)) << "ten characters into four";
    EXPECT_NE(std::string::npos, c.message().find("expected length 4, actual 10")) << c.message();
    for (std::size_t i = 0; i < text.size(); ++i) EXPECT_EQ('#', text[i]) << i;
    int64_t big = 77;
    EXPECT_EQ(14, Dbx().DBXRow_GetInt64(c.handle(), 4, &big, &isNull)) << "eight bytes into four";
    EXPECT_EQ(77, big);
    // A value that fits the length arrives whole.
    ASSERT_EQ(0, Dbx().DBXWritableRow_SetString(c.handle(), 1, "ab", 2));
    ASSERT_EQ(0, c.execute()) << c.message();
    std::fill(text.begin(), text.end(), '#');
    EXPECT_EQ(0, Dbx().DBXRow_GetString(c.handle(), 3, text.data(), &isNull)) << c.message();
    EXPECT_STREQ("ab!", text.data());
    for (std::size_t i = 4; i < text.size(); ++i) EXPECT_EQ('#', text[i]) << i;
}

// The byte getters never write beyond the room the caller gives (LastIndex + 1 bytes), for a column and for an
// output parameter alike: a whole value that does not fit is refused with a message and nothing written; a part
// (from Offset to Length, placed at ValueOffset) arrives as far as it is asked for, its size in ReturnLength. A
// fixed or variable bytes column has no part to read: its getters take the whole stored value (a variable one
// with its 16-bit length first) or nothing. An output of another type gives the form it is stored in.
TEST_F(Parameters, ByteGettersNeverWritePastTheRoomTheyAreGiven) {
    exec({"create table BY_ (FB char(6) character set octets, VB varchar(6) character set octets, "
          "BL blob sub_type binary)",
          "insert into BY_ values (x'010203040506', x'010203040506', x'010203040506')",
          "create procedure BYTES_OUT returns (FB char(6) character set octets, VB varchar(6) character set octets, "
          "BL blob sub_type binary, I integer) as begin select FB, VB, BL from BY_ into :FB, :VB, :BL; "
          "I = 67305985; end"});
    Command select(connection());
    ASSERT_EQ(0, select.run(u"SELECT FB, VB, BL FROM BY_")) << select.message();
    ASSERT_EQ(0, Dbx().DBXReader_Next(select.reader()));
    Command call(connection());
    ASSERT_EQ(0, call.prepare(u"EXECUTE PROCEDURE BYTES_OUT")) << call.message();
    call.declare(0, 2, 9, 0, 6);
    call.declare(1, 2, 15, 0, 6);
    call.declare(2, 2, 3, 23);
    call.declare(3, 2, 6, 0, 4);
    ASSERT_EQ(0, call.execute()) << call.message();

    const std::vector<uint8_t> six = {1, 2, 3, 4, 5, 6};
    struct Source {
        const char* name;
        void* handle;
        int32_t ordinal;
        std::vector<uint8_t> value;  // its bytes
        std::vector<uint8_t> whole;  // what a getter delivers of the whole value
        bool parts;                  // a part of it can be read
        bool fixedForm;              // GetFixedBytes reads it (a blob has no fixed form)
    };
    const Source sources[] = {
        {"fixed bytes column", select.reader(), 0, six, six, false, true},
        {"variable bytes column", select.reader(), 1, six, {6, 0, 1, 2, 3, 4, 5, 6}, false, true},
        {"blob column", select.reader(), 2, six, six, true, false},
        {"fixed bytes output", call.handle(), 0, six, six, true, true},
        {"variable bytes output", call.handle(), 1, six, six, true, true},
        {"blob output", call.handle(), 2, six, six, true, false},
        {"integer output", call.handle(), 3, {1, 2, 3, 4}, {1, 2, 3, 4}, true, true},
    };
    enum Getter { Fixed, Whole, Part };
    constexpr uint8_t kUntouched = 0xEE;
    for (const Source& s : sources) {
        const auto size = static_cast<int64_t>(s.whole.size());
        const auto valueSize = static_cast<int64_t>(s.value.size());
        for (const int64_t room : {size - 2, size, size + 3}) {
            for (const Getter getter : {Fixed, Whole, Part}) {
                if ((getter == Fixed && !s.fixedForm) || (getter == Part && !s.parts)) continue;
                SCOPED_TRACE(std::string(s.name) + ", room " + std::to_string(room) + ", " +
                             (getter == Fixed ? "GetFixedBytes" : getter == Whole ? "GetBytes whole" : "GetBytes part"));
                // Exactly the room: the sanitizer build catches a write past it.
                std::vector<uint8_t> buffer(static_cast<std::size_t>(room), kUntouched);
                const auto lastIndex = static_cast<int32_t>(room - 1);
                int64_t got = -5;
                DBXBool isNull = 7;
                DBXResult rc = -1;
                std::vector<uint8_t> expected = s.whole;
                int64_t expectedLength = valueSize;
                bool fits = room >= size;
                if (getter == Fixed) {
                    rc = Dbx().DBXRow_GetFixedBytes(s.handle, s.ordinal, buffer.data(), lastIndex, 0, &isNull);
                } else if (getter == Whole) {
                    rc = Dbx().DBXRow_GetBytes(s.handle, s.ordinal, 0, buffer.data(), lastIndex, 0, valueSize, &got,
                                               &isNull);
                } else {
                    // From byte 1 up to the room's end (or the value's), placed at offset 1.
                    const int64_t end = std::min(room, valueSize);
                    rc = Dbx().DBXRow_GetBytes(s.handle, s.ordinal, 1, buffer.data(), lastIndex, 1, end, &got, &isNull);
                    expected.assign(1, kUntouched);
                    expected.insert(expected.end(), s.value.begin() + 1, s.value.begin() + end);
                    expectedLength = end - 1;
                    fits = true;
                }
                const std::string message = Message(s.handle);
                if (!fits) {
                    EXPECT_EQ(65535, rc);
                    EXPECT_NE(std::string::npos, message.find("too short")) << message;
                    if (s.handle == call.handle()) {
                        EXPECT_NE(std::string::npos, message.find("output parameter " + std::to_string(s.ordinal)))
                            << message;
                    }
                    EXPECT_EQ(buffer, std::vector<uint8_t>(buffer.size(), kUntouched)) << "nothing written";
                    continue;
                }
                ASSERT_EQ(0, rc) << message;
                EXPECT_EQ(0, isNull);
                EXPECT_EQ(expected, std::vector<uint8_t>(buffer.begin(), buffer.begin() + int64_t(expected.size())));
                EXPECT_EQ(std::vector<uint8_t>(buffer.size() - expected.size(), kUntouched),
                          std::vector<uint8_t>(buffer.begin() + int64_t(expected.size()), buffer.end()));
                if (getter != Fixed) {
                    EXPECT_EQ(expectedLength, got);
                }
            }
        }
    }
    // A last index below 0 gives no room at all, -1 as -2 or INT32_MIN: refused, nothing written (a BCD output's 34
    // bytes and a blob's whole value included).
    Command number(connection());
    ASSERT_EQ(0, number.prepare(u"EXECUTE PROCEDURE ADD_ONE(1, 'x')")) << number.message();
    const int32_t types[] = {6, 1, 18, 8, 2, 7, 24, 4};
    for (int32_t ordinal = 0; ordinal < 8; ++ordinal)
        number.declare(ordinal, 2, types[ordinal], 0, ordinal == 1 ? 20 : 0);
    number.declare(3, 2, 8, 0, 34, 18, 4);
    ASSERT_EQ(0, number.execute()) << number.message();
    const std::pair<void*, int32_t> outputs[] = {{call.handle(), 0},   {call.handle(), 1},   {call.handle(), 2},
                                                 {call.handle(), 3},   {number.handle(), 3}, {number.handle(), 6}};
    for (const auto& [handle, ordinal] : outputs) {
        for (const int32_t lastIndex : {-1, -2, -35, INT32_MIN}) {
            SCOPED_TRACE("output " + std::to_string(ordinal) + ", last index " + std::to_string(lastIndex));
            std::vector<uint8_t> buffer(256, kUntouched);
            DBXBool isNull = 7;
            EXPECT_EQ(65535, Dbx().DBXRow_GetFixedBytes(handle, ordinal, buffer.data(), lastIndex, 0, &isNull));
            EXPECT_NE(std::string::npos, Message(handle).find("too short")) << Message(handle);
            int64_t got = -5;
            EXPECT_EQ(65535, Dbx().DBXRow_GetBytes(handle, ordinal, 0, buffer.data(), lastIndex, 0, 6, &got, &isNull));
            EXPECT_EQ(std::vector<uint8_t>(buffer.size(), kUntouched), buffer) << "written";
            EXPECT_EQ(7, isNull);
        }
    }
}

// An output text reaches its getter whole or not at all: one longer than the length its parameter is declared
// with, counted in the getter's units (the bytes of its UTF-8 for the 8-bit getter, UTF-16 units for the wide
// one), is refused with 14 and a truncation message that names the parameter and both lengths, and the getter's
// buffer keeps what it held; one of the declared length or shorter arrives whole. In both Unicode modes.
TEST_F(Parameters, OutputTextsLongerThanTheirDeclaredLengthAreRefused) {
    exec({"create procedure LONG_TEXTS returns (E varchar(300), M varchar(150)) as begin "
          "E = lpad(_utf8 '', 300, _utf8 x'C3A9'); M = lpad(_utf8 '', 150, _utf8 x'F09F9880'); end"});
    std::string accents, emoji;
    for (int i = 0; i < 300; ++i) accents += "\xC3\xA9";
    for (int i = 0; i < 150; ++i) emoji += "\xF0\x9F\x98\x80";
    const std::string values[] = {accents, emoji};
    for (const bool unicode : {false, true}) {
        Host host;
        ASSERT_EQ(0, host.connect(DatabaseProperties(databasePath(), {{u"ServerCharSet", u"UTF8"},
                                                                      {u"UseUnicode", unicode ? u"True" : u"False"}})))
            << Message(host.connection());
        for (const bool wide : {false, true}) {
            // Each output's length in the getter's units.
            const int64_t lengths[] = {wide ? int64_t(U16(accents).size()) : int64_t(accents.size()),
                                       wide ? int64_t(U16(emoji).size()) : int64_t(emoji.size())};
            // Declared as the issue's host declared them, one short of the value, and just long enough.
            const int64_t declarations[][2] = {{256, 128}, {lengths[0] - 1, lengths[1] - 1}, {lengths[0], lengths[1]}};
            for (const auto& declared : declarations) {
                SCOPED_TRACE(std::string(unicode ? "UseUnicode True, " : "UseUnicode False, ") +
                             (wide ? "wide getter" : "8-bit getter") + ", declared " + std::to_string(declared[0]) +
                             " and " + std::to_string(declared[1]));
                Command c(host.connection());
                ASSERT_EQ(0, c.prepare(u"EXECUTE PROCEDURE LONG_TEXTS")) << c.message();
                c.declare(0, 2, wide ? 26 : 1, 0, declared[0]);
                c.declare(1, 2, wide ? 26 : 1, 0, declared[1]);
                const DBXResult executed = c.execute();
                EXPECT_EQ(0, executed) << c.message();
                if (executed != 0) continue;
                for (int32_t ordinal = 0; ordinal < 2; ++ordinal) {
                    // Room for the declared length and the terminator.
                    const OutputText got = ReadOutputText(c.handle(), ordinal, wide, std::size_t(declared[ordinal]) + 1);
                    if (lengths[ordinal] <= declared[ordinal]) {
                        EXPECT_EQ(0, got.rc) << c.message();
                        EXPECT_EQ(0, got.isNull);
                        EXPECT_EQ(values[ordinal], got.text) << "output " << ordinal;
                        continue;
                    }
                    EXPECT_EQ(14, got.rc) << "output " << ordinal << ": " << got.text.size() << " bytes";
                    EXPECT_TRUE(got.untouched) << "output " << ordinal;
                    const std::string message = c.message();
                    EXPECT_NE(std::string::npos, message.find("truncation")) << message;
                    EXPECT_NE(std::string::npos, message.find("parameter " + std::to_string(ordinal))) << message;
                    EXPECT_NE(std::string::npos, message.find("expected length " + std::to_string(declared[ordinal]) +
                                                              ", actual " + std::to_string(lengths[ordinal])))
                        << message;
                }
            }
        }
    }
}

// Outputs that a statement has no place for are refused before it runs, naming them, for every kind of statement
// and command: nothing would write them. Their getters then give null, never what an earlier execute or no execute
// left in their buffers.
TEST_F(Parameters, OutputsWithoutAPlaceAreRefusedBeforeTheStatementRuns) {
    struct Case {
        const char* name;
        const char16_t* type;
        const char16_t* sql;
        int outputs;  // declared after the one input
        const char* message;
    };
    const std::vector<Case> cases = {
        {"procedure without outputs", u"Dbx.SQL", u"EXECUTE PROCEDURE NO_OUT(?)", 2,
         "Parameters 1 and 2 are declared as outputs, but the statement has no output parameters"},
        {"stored procedure without outputs", u"Dbx.StoredProcedure", u"NO_OUT", 1,
         "Parameter 1 is declared as an output, but the statement has no output parameters"},
        {"block without RETURNS", u"Dbx.SQL",
         u"EXECUTE BLOCK (A INTEGER = ?) AS BEGIN INSERT INTO P (ID) VALUES (:A); END", 1,
         "Parameter 1 is declared as an output, but the statement has no output parameters"},
        {"RETURNING of fewer columns", u"Dbx.SQL", u"INSERT INTO P (ID) VALUES (?) RETURNING ID", 3,
         "Parameters 2 and 3 are declared as outputs, but the statement has only 1 output parameter"},
        {"procedure with fewer outputs", u"Dbx.SQL", u"EXECUTE PROCEDURE ADD_ONE(?, 'x')", 9,
         "Parameter 9 is declared as an output, but the statement has only 8 output parameters"},
        {"update", u"Dbx.SQL", u"UPDATE P SET I = 1 WHERE ID = ?", 1,
         "Parameter 1 is declared as an output, but the statement has no output parameters"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Command c(connection(), k.type);
        ASSERT_EQ(0, c.prepare(k.sql)) << c.message();
        c.declare(0, 1, 6);
        for (int i = 1; i <= k.outputs; ++i) c.declare(i, 2, 6, 0, 4);
        ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(c.handle(), 0, 77));
        EXPECT_EQ(65535, c.execute());
        EXPECT_NE(std::string::npos, c.message().find(k.message)) << c.message();
        EXPECT_EQ("0", scalar("select count(*) from P"));
        for (int i = 1; i <= k.outputs; ++i) {
            int32_t v = 5;
            DBXBool isNull = 0;
            EXPECT_EQ(0, Dbx().DBXRow_GetInt32(c.handle(), i, &v, &isNull)) << i;
            EXPECT_EQ(-1, isNull) << i;
            EXPECT_EQ(5, v) << i;
        }
    }
}

// The decimal value of a number's text as the engine reads one (blanks around it, a sign, a point, an exponent), as a
// plain decimal text with as many places as the text's digits give after its exponent; nullopt for no such number.
std::optional<std::string> PlainDecimal(const std::string& text) {
    std::size_t at = text.find_first_not_of(' ');
    const std::size_t end = text.find_last_not_of(' ') + 1;
    if (at == std::string::npos) return std::nullopt;
    std::string sign;
    if (text[at] == '+' || text[at] == '-') sign = text[at++] == '-' ? "-" : "";
    std::string digits;
    int places = 0;
    bool point = false;
    for (; at < end && (std::isdigit(static_cast<unsigned char>(text[at])) || (text[at] == '.' && !point)); ++at) {
        if (text[at] == '.') point = true;
        else digits += text[at], places += point;
    }
    if (digits.empty()) return std::nullopt;
    if (at < end && (text[at] == 'e' || text[at] == 'E')) {
        char* stop = nullptr;
        const long exponent = std::strtol(text.c_str() + at + 1, &stop, 10);
        if (stop == text.c_str() + at + 1 || stop != text.c_str() + end) return std::nullopt;
        places -= int(exponent);
        at = end;
    }
    if (at != end) return std::nullopt;
    if (places < 0) digits.append(std::size_t(-places), '0'), places = 0;
    if (digits.size() <= std::size_t(places)) digits.insert(0, std::size_t(places) + 1 - digits.size(), '0');
    const std::size_t whole = digits.size() - std::size_t(places);
    return sign + digits.substr(0, whole) + (places > 0 ? "." + digits.substr(whole) : "");
}

// The shortest fixed text that reads back as the same value of the type.
template <class Float>
std::string ShortestFixed(Float v) {
    char text[400];
    return std::string(text, std::to_chars(text, text + sizeof text, v, std::chars_format::fixed).ptr);
}

// A BCD output parameter holds the output's value with its fraction, whatever the output's type: an exact numeric
// with its places, a DOUBLE PRECISION or FLOAT with the digits of the shortest text that reads back as it, a text
// with its own digits. A declared scale gives the places, the value rounded once to them as the engine casts the
// output to a numeric of that scale (a declared scale of 0 leaves the output's own places). A value that no BCD
// holds, and a text that is no number, are refused naming the output.
TEST_F(Parameters, BcdOutputsKeepTheFractionOfEveryOutputType) {
    const char* const types[] = {"double precision", "float", "varchar(60)", "char(12)", "numeric(18,4)",
                                 "numeric(9,2)", "integer", "bigint"};
    std::vector<std::string> procedures;
    for (std::size_t k = 0; k < std::size(types); ++k)
        procedures.push_back("create procedure OUT_" + std::to_string(k) + " (T varchar(60)) returns (R " + types[k] +
                             ") as begin R = T; suspend; end");
    exec(procedures);
    struct Case {
        std::size_t type;  // of the output, in Types
        const char* text;  // the value the procedure assigns it
    };
    const Case cases[] = {
        {0, "0.1"},    {0, "2.5"},     {0, "-1.005"},   {0, "2.675"},     {0, "123456.789"}, {0, "-0.000125"},
        {0, "1e15"},   {0, "1e20"},    {0, "1.5e300"},  {1, "2.5"},       {1, "0.1"},        {1, "-3.75"},
        {1, "1e10"},   {2, "12.5"},    {2, " -0.50 "},  {2, "+.5"},       {2, "7"},          {2, "1.5E-3"},
        {2, "abc"},    {3, "12.5"},    {4, "1.2345"},   {4, "-0.00005"},  {5, "-2.5"},       {6, "42"},
        {7, "-9007199254740993"},
    };
    const std::pair<int64_t, int32_t> declarations[] = {{0, 0}, {18, 0}, {18, 2}, {32, 6}};
    ClientSession client(databasePath());
    for (const Case& k : cases) {
        const std::string procedure = "OUT_" + std::to_string(k.type);
        // The output's own value as a decimal text: a float's shortest text (read through the exports), or the
        // engine's text of any other.
        std::optional<std::string> own;
        if (k.type <= 1) {
            Command read(connection());
            ASSERT_EQ(0, read.prepare(u"EXECUTE PROCEDURE " + U16(procedure) + u"(?)")) << read.message();
            read.declare(0, 1, 1, 0, 60);
            read.declare(1, 2, k.type == 0 ? 7 : 27, 0, k.type == 0 ? 8 : 4);
            ASSERT_EQ(0, Dbx().DBXWritableRow_SetString(read.handle(), 0, k.text, int64_t(std::strlen(k.text))));
            ASSERT_EQ(0, read.execute()) << read.message();
            DBXBool isNull = 7;
            if (k.type == 0) {
                double d = 0;
                ASSERT_EQ(0, Dbx().DBXRow_GetDouble(read.handle(), 1, &d, &isNull));
                own = ShortestFixed(d);
            } else {
                float f = 0;
                ASSERT_EQ(0, Dbx().DBXRow_GetSingle(read.handle(), 1, &f, &isNull));
                own = ShortestFixed(f);
            }
        } else {
            own = PlainDecimal(*client.query("select R from " + procedure + "(?)", {k.text}).at(0).at(0));
        }
        for (const auto& [precision, scale] : declarations) {
            SCOPED_TRACE(std::string(types[k.type]) + " '" + k.text + "' read as a BCD declared (" +
                         std::to_string(precision) + "," + std::to_string(scale) + ")");
            // What the engine makes of the output as a numeric of the declared scale; of the own value without one.
            std::optional<std::string> expected = own;
            if (scale > 0) {
                try {
                    expected = client.query("select cast(R as numeric(18," + std::to_string(scale) + ")) from " +
                                                procedure + "(?)",
                                            {k.text})
                                   .at(0)
                                   .at(0);
                } catch (const std::runtime_error&) {
                    // Refused, or beyond the 18 digits of the engine's numeric: then the own value, where it has no
                    // more places, with zeros to them (a BCD holds 64 digits).
                    const std::size_t point = own ? own->find('.') : 0;
                    const std::size_t places = own && point != std::string::npos ? own->size() - point - 1 : 0;
                    if (own && places <= std::size_t(scale))
                        expected = *own + (places == 0 ? "." : "") + std::string(std::size_t(scale) - places, '0');
                    else
                        expected.reset();
                }
            }
            // A BCD holds at most 64 digits.
            if (expected && expected->size() > 66) expected.reset();
            Command c(connection());
            ASSERT_EQ(0, c.prepare(u"EXECUTE PROCEDURE " + U16(procedure) + u"(?)")) << c.message();
            c.declare(0, 1, 1, 0, 60);
            c.declare(1, 2, 8, 0, 34, precision, scale);
            ASSERT_EQ(0, Dbx().DBXWritableRow_SetString(c.handle(), 0, k.text, int64_t(std::strlen(k.text))));
            const DBXResult rc = c.execute();
            if (!expected) {
                EXPECT_EQ(65535, rc);
                EXPECT_NE(std::string::npos, c.message().find("utput parameter 1")) << c.message();
                continue;
            }
            ASSERT_EQ(0, rc) << c.message() << " (expected " << *expected << ")";
            DBXBcd value{};
            DBXBool isNull = 7;
            ASSERT_EQ(0, Dbx().DBXRow_GetBcd(c.handle(), 1, &value, &isNull)) << c.message();
            EXPECT_EQ(0, isNull);
            const rtl::TBcd wanted = Bcd(U16(*expected).c_str());
            EXPECT_EQ(0, rtl::BcdCompare(value, wanted)) << U8(rtl::BcdToStr(value)) << " for " << *expected;
            EXPECT_EQ(rtl::BcdScale(wanted), rtl::BcdScale(value)) << U8(rtl::BcdToStr(value)) << " for " << *expected;
        }
    }
}

TEST_F(Parameters, NullOutputAndSelectableProcedure) {
    Command c(connection());
    ASSERT_EQ(0, c.prepare(u"EXECUTE PROCEDURE NULL_OUT")) << c.message();
    c.declare(0, 2, 6, 0, 4);
    ASSERT_EQ(0, c.execute()) << c.message();
    int32_t v = 77;
    DBXBool isNull = 0;
    EXPECT_EQ(0, Dbx().DBXRow_GetInt32(c.handle(), 0, &v, &isNull));
    EXPECT_EQ(-1, isNull);
    int64_t length = 5;
    EXPECT_EQ(0, Dbx().DBXRow_GetByteLength(c.handle(), 0, &length, &isNull));
    EXPECT_EQ(0, length);

    Command s(connection());
    ASSERT_EQ(0, s.prepare(u"SELECT K FROM RANGE_OF(?)")) << s.message();
    s.declare(0, 1, 6);
    ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(s.handle(), 0, 4));
    ASSERT_EQ(0, s.execute()) << s.message();
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"1"}, {"2"}, {"3"}, {"4"}}), Rows(s.reader()));
}


// A parameter given no value since the statement was set is refused at the execute, naming it, as the engine refuses
// a statement given fewer values than its "?" markers: nothing runs. It arises with ":name" markers that no setter
// reached (first, middle or last; a repeated name; the last marker of a RETURNING; an EXECUTE BLOCK's input; a
// select), with a "?" before the ordinal a value was set at, on a statement prepared again and on one run at once;
// on connections with "Prepared" on and off; and inputs of a procedure called by its name. A value set to null on
// purpose stores null, and a value set for one execute stays for the next.
TEST_F(Parameters, ParametersNeverGivenAValueAreRefusedAndNothingRuns) {
    exec({"create procedure INS2 (A integer, S varchar(20)) as begin insert into P (ID, VC) values (:A, :S); end"});
    constexpr int kUnset = 0, kNull = 1, kValue = 2;
    struct Case {
        std::u16string sql;
        std::string oracle;        // the statement with "?" markers
        std::vector<int> given;    // per ordinal: unset, null or a value (ID for the first, 'v' for texts)
        int outputs = 0;           // declared after the inputs
        const char* refused = "";  // the parameter named, or "" where the statement runs
        const char* stored = "";   // where it runs, P's row ID 7 afterwards
    };
    const std::vector<Case> cases = {
        {u"insert into P (ID, VC) values (:id, :s)", "insert into P (ID, VC) values (?, ?)", {kValue, kUnset}, 0,
         "parameter 1 (s)"},
        {u"insert into P (ID, VC) values (:id, :s)", "insert into P (ID, VC) values (?, ?)", {kUnset, kValue}, 0,
         "parameter 0 (id)"},
        {u"insert into P (ID, VC) values (:id, :s)", "", {kValue, kNull}, 0, "", "7|-"},
        {u"insert into P (ID, VC, C) values (:id, :s, :c)", "insert into P (ID, VC, C) values (?, ?, ?)",
         {kValue, kUnset, kValue}, 0, "parameter 1 (s)"},
        {u"insert into P (ID, VC, C) values (:a, :a, :a)", "insert into P (ID, VC, C) values (?, ?, ?)",
         {kValue, kValue, kUnset}, 0, "parameter 2 (a)"},
        {u"insert into P (ID, VC) values (?, ?)", "insert into P (ID, VC) values (?, ?)", {kUnset, kValue}, 0,
         "parameter 0"},
        {u"insert into P (ID, VC) values (:id, :s) returning ID, VC || cast(:p as varchar(5))",
         "insert into P (ID, VC) values (?, ?) returning ID, VC || cast(? as varchar(5))", {kValue, kValue, kUnset},
         2, "parameter 2 (p)"},
        {u"insert into P (ID, VC) values (:id, :s) returning ID, VC || cast(:p as varchar(5))",
         "insert into P (ID, VC) values (?, ?) returning ID, VC || cast(? as varchar(5))", {kValue, kValue, kUnset},
         0, "parameter 2 (p)"},
        {u"insert into P (ID, VC) values (:id, :s) returning ID, VC || coalesce(cast(:p as varchar(5)), '-')", "",
         {kValue, kValue, kNull}, 2, "", "7|v"},
        {u"execute block (a integer = :a, b varchar(20) = :b) as begin insert into P (ID, VC) values (:a, :b); end",
         "execute block (a integer = ?, b varchar(20) = ?) as begin insert into P (ID, VC) values (:a, :b); end",
         {kValue, kUnset}, 0, "parameter 1 (b)"},
        {u"select ID from P where ID = :id or VC = :s", "select ID from P where ID = ? or VC = ?", {kUnset, kValue},
         0, "parameter 0 (id)"},
        // "?" and ":name" markers in one statement: each is the parameter of its place.
        {u"insert into P (ID, VC) values (?, :s)", "insert into P (ID, VC) values (?, ?)", {kUnset, kValue}, 0,
         "parameter 0"},
        {u"insert into P (ID, VC) values (?, :s)", "insert into P (ID, VC) values (?, ?)", {kValue, kUnset}, 0,
         "parameter 1 (s)"},
        {u"insert into P (ID, VC, C) values (:id, ?, :c)", "insert into P (ID, VC, C) values (?, ?, ?)",
         {kValue, kUnset, kValue}, 0, "parameter 1"},
        {u"insert into P (ID, VC, C) values (:id, ?, :c)", "", {kValue, kValue, kNull}, 0, "", "7|v"},
    };
    ClientSession client(databasePath());
    for (const bool prepared : {false, true}) {
        Host host;
        ASSERT_EQ(0, host.connect(Utf8Properties(databasePath(), prepared))) << Message(host.connection());
        for (const Case& k : cases) {
            SCOPED_TRACE(U8(k.sql) + (prepared ? " (Prepared)" : ""));
            exec({"delete from P"});
            // The engine refuses the same statement given only the values set.
            if (*k.refused) {
                std::vector<std::string> values;
                for (int g : k.given)
                    if (g == kValue) values.push_back(values.empty() ? "7" : "v");
                EXPECT_THROW(client.query(k.oracle, values), std::runtime_error);
            }
            Command c(host.connection());
            ASSERT_EQ(0, c.prepare(k.sql)) << c.message();
            const auto inputs = static_cast<int32_t>(k.given.size());
            bool first = true;
            for (int32_t i = 0; i < inputs; ++i) {
                const int g = k.given[std::size_t(i)];
                if (g == kUnset) continue;
                c.declare(i, 1, 1, 0, 20);
                if (g == kNull) ASSERT_EQ(0, Dbx().DBXWritableRow_SetNull(c.handle(), i));
                else ASSERT_EQ(0, Dbx().DBXWritableRow_SetString(c.handle(), i, first ? "7" : "v", 1));
                if (g == kValue) first = false;
            }
            for (int32_t o = 0; o < k.outputs; ++o) c.declare(inputs + o, 2, 1, 0, 40);
            const DBXResult rc = c.execute();
            const std::string row = scalar("select ID || '|' || coalesce(VC, '-') from P where ID = 7");
            if (*k.refused) {
                EXPECT_EQ(65535, rc) << "stores " << row;
                EXPECT_EQ("No value for " + std::string(k.refused) + ": none was given", c.message());
                EXPECT_EQ("0", scalar("select count(*) from P"));
                continue;
            }
            ASSERT_EQ(0, rc) << c.message();
            EXPECT_EQ(k.stored, row);
        }

        // A value stays for the next execute; the statement set again has none until given.
        Command c(host.connection());
        ASSERT_EQ(0, c.prepare(u"update P set I = coalesce(I, 0) + 1 where ID = :id")) << c.message();
        EXPECT_EQ(65535, c.execute());
        EXPECT_EQ("No value for parameter 0 (id): none was given", c.message());
        exec({"insert into P (ID) values (8)"});
        c.declare(0, 1, 6);
        ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(c.handle(), 0, 8));
        for (int i = 0; i < 2; ++i) ASSERT_EQ(0, c.execute()) << c.message();
        EXPECT_EQ("2", scalar("select I from P where ID = 8"));
        ASSERT_EQ(0, c.prepare(u"update P set I = coalesce(I, 0) + 1 where ID = :id")) << c.message();
        EXPECT_EQ(65535, c.execute());
        EXPECT_EQ("No value for parameter 0 (id): none was given", c.message());
        EXPECT_EQ(65535, c.runImmediate(u"update P set I = coalesce(I, 0) + 1 where ID = :id"));
        EXPECT_EQ("No value for parameter 0 (id): none was given", c.message());
        // A value set on the statement prepared is not one of the statement run at once, even of the same text.
        ASSERT_EQ(0, c.prepare(u"update P set I = coalesce(I, 0) + 1 where ID = :id")) << c.message();
        ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(c.handle(), 0, 8));
        EXPECT_EQ(65535, c.runImmediate(u"update P set I = coalesce(I, 0) + 1 where ID = :id"));
        EXPECT_EQ("No value for parameter 0 (id): none was given", c.message());
        EXPECT_EQ("2", scalar("select I from P where ID = 8"));
        // A value refused by its setter says so.
        ASSERT_EQ(0, c.prepare(u"update P set I = :i where ID = :id")) << c.message();
        c.declare(0, 1, 5);
        c.declare(1, 1, 6);
        ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(c.handle(), 1, 8));
        EXPECT_NE(0, Dbx().DBXWritableRow_SetBytes(c.handle(), 0, 1, nullptr, 0, 0, 0));
        EXPECT_EQ(65535, c.execute());
        EXPECT_EQ("No value for parameter 0 (i): the last value given to it was refused", c.message());
        EXPECT_EQ("2", scalar("select I from P where ID = 8"));

        // A procedure called by its name: its inputs as the catalogue gives them.
        for (const bool lastNull : {false, true}) {
            SCOPED_TRACE(lastNull ? "procedure, last input null" : "procedure, last input unset");
            exec({"delete from P"});
            Command call(host.connection(), u"Dbx.StoredProcedure");
            ASSERT_EQ(0, call.prepare(u"INS2")) << call.message();
            call.declare(0, 1, 6);
            ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(call.handle(), 0, 7));
            if (lastNull) {
                call.declare(1, 1, 1, 0, 20);
                ASSERT_EQ(0, Dbx().DBXWritableRow_SetNull(call.handle(), 1));
                ASSERT_EQ(0, call.execute()) << call.message();
                EXPECT_EQ("7|-", scalar("select ID || '|' || coalesce(VC, '-') from P"));
                continue;
            }
            EXPECT_EQ(65535, call.execute());
            // Unprepared, the call is made of the inputs set, which the engine refuses as too few.
            if (prepared) {
                EXPECT_EQ("No value for parameter 1 (S): none was given", call.message());
            }
            EXPECT_EQ("0", scalar("select count(*) from P"));
        }
    }
}

// A value given at an ordinal beyond the statement's markers, with a gap before it, is refused naming that ordinal
// and the statement's count, not the gap's filler as a parameter of the statement; nothing runs. With "Prepared"
// True the setter itself refuses the ordinal.
TEST_F(Parameters, AValueBeyondTheStatementsMarkersIsRefusedNamingItsOrdinal) {
    const std::pair<std::u16string, int32_t> statements[] = {  // and their markers
        {u"insert into P (ID, VC) values (:id, :s)", 2},
        {u"insert into P (ID, VC) values (?, ?)", 2},
        {u"insert into P (ID, VC) values (?, :s)", 2},
        {u"insert into P (ID, VC) values (:id, :s) returning ID", 3},
        {u"execute block (a integer = :a) as begin insert into P (ID, VC) values (:a, 'b'); end", 1}};
    for (const bool prepared : {false, true}) {
        Host host;
        ASSERT_EQ(0, host.connect(Utf8Properties(databasePath(), prepared))) << Message(host.connection());
        for (const auto& [sql, count] : statements) {
            SCOPED_TRACE(U8(sql) + (prepared ? " (Prepared)" : ""));
            exec({"delete from P"});
            Command c(host.connection());
            ASSERT_EQ(0, c.prepare(sql)) << c.message();
            const int32_t inputs = count == 3 ? 2 : count;
            for (int32_t i = 0; i < inputs; ++i) {
                c.declare(i, 1, 1, 0, 20);
                ASSERT_EQ(0, Dbx().DBXWritableRow_SetString(c.handle(), i, i == 0 ? "7" : "v", 1));
            }
            const int32_t beyond = count + 1;
            const DBXResult declared = Dbx().DBXParameterRow_SetParameterType(c.handle(), beyond, u"P", 0, 1, 1, 0,
                                                                              20, 0, 0);
            if (prepared) {
                EXPECT_EQ(8, declared);
                EXPECT_EQ("No parameter at ordinal " + std::to_string(beyond) + ": the statement has " +
                              std::to_string(count) + " parameters",
                          c.message());
                continue;
            }
            ASSERT_EQ(0, declared) << c.message();
            ASSERT_EQ(0, Dbx().DBXWritableRow_SetString(c.handle(), beyond, "x", 1)) << c.message();
            EXPECT_EQ(65535, c.execute());
            EXPECT_EQ("No parameter at ordinal " + std::to_string(beyond) + ": the statement has " +
                          std::to_string(inputs) + (inputs == 1 ? " input parameter" : " input parameters"),
                      c.message());
            EXPECT_EQ("0", scalar("select count(*) from P"));
        }
    }
}

// A quoted marker name without characters is no name, as the engine reads it: the statement is refused with the
// engine's words, before or at its execute, and nothing runs.
TEST_F(Parameters, AnEmptyQuotedMarkerNameIsRefusedAsTheEngineRefusesIt) {
    ClientSession client(databasePath());
    const std::pair<const char*, int32_t> statements[] = {  // and their markers
        {"insert into P (ID, VC) values (7, :\"\")", 1},
        {"insert into P (ID, VC) values (:id, :\"\") returning ID", 2},
        {"select ID from P where VC = :\"\"", 1}};
    for (const bool prepared : {false, true}) {
        Host host;
        ASSERT_EQ(0, host.connect(Utf8Properties(databasePath(), prepared))) << Message(host.connection());
        for (const auto& [sql, markers] : statements) {
            SCOPED_TRACE(std::string(sql) + (prepared ? " (Prepared)" : ""));
            exec({"delete from P"});
            std::string engine;
            try {
                client.query(sql);
            } catch (const std::runtime_error& e) {
                engine = e.what();
            }
            EXPECT_NE(std::string::npos, engine.find("Zero length identifiers are not allowed")) << engine;
            Command c(host.connection());
            DBXResult rc = c.prepare(U16(sql));
            if (rc == 0) {
                for (int32_t i = 0; i < markers; ++i) {
                    c.declare(i, 1, 1, 0, 20);
                    ASSERT_EQ(0, Dbx().DBXWritableRow_SetString(c.handle(), i, "7", 1));
                }
                rc = c.execute();
            }
            EXPECT_EQ(65535, rc);
            EXPECT_NE(std::string::npos, c.message().find("Zero length identifiers are not allowed")) << c.message();
            EXPECT_EQ("0", scalar("select count(*) from P"));
        }
    }
}


// An output declared at the ordinal of one of the statement's inputs is refused before the statement runs, naming
// that parameter and why: the statement's inputs come first. With ":name" markers (a name used twice among them),
// "?" markers and a procedure's inputs; as outputs and as results.
TEST_F(Parameters, OutputsDeclaredAtAnInputAreRefusedNamingIt) {
    struct Case {
        const char16_t* sql;
        int32_t inputs, outputs;  // declared: inputs from ordinal 0, then outputs
        int32_t direction;
        const char* message;
    };
    const Case cases[] = {
        {u"insert into P (ID, I, B) values (:a, :a, :b) returning ID, I, B", 2, 3, 2,
         "Parameter 2 is declared as an output, but the statement's parameter 2 (b) is an input: its input "
         "parameters are ordinals 0 to 2, its outputs follow"},
        {u"insert into P (ID, I, B) values (?, ?, ?) returning ID, I, B", 2, 3, 4,
         "Parameter 2 is declared as an output, but the statement's parameter 2 is an input: its input parameters "
         "are ordinals 0 to 2, its outputs follow"},
        {u"insert into P (ID, I, B) values (:a, :i, :b) returning ID", 1, 3, 2,
         "Parameters 1 and 2 are declared as outputs, but the statement's parameters 1 (i) and 2 (b) are inputs: "
         "its input parameters are ordinals 0 to 2, its outputs follow"},
        {u"execute procedure ADD_ONE(:a, :s)", 1, 8, 2,
         "Parameter 1 is declared as an output, but the statement's parameter 1 (s) is an input: its input "
         "parameters are ordinals 0 to 1, its outputs follow"},
    };
    for (const bool prepared : {false, true}) {
        Host host;
        ASSERT_EQ(0, host.connect(Utf8Properties(databasePath(), prepared))) << Message(host.connection());
        for (const Case& k : cases) {
            SCOPED_TRACE(U8(k.sql) + (prepared ? " (Prepared)" : ""));
            Command c(host.connection());
            ASSERT_EQ(0, c.prepare(k.sql)) << c.message();
            for (int32_t i = 0; i < k.inputs; ++i) {
                c.declare(i, 1, 6);
                ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(c.handle(), i, 7 + i));
            }
            for (int32_t o = 0; o < k.outputs; ++o) c.declare(k.inputs + o, k.direction, 6);
            EXPECT_EQ(65535, c.execute());
            EXPECT_EQ(k.message, c.message());
            EXPECT_EQ("0", scalar("select count(*) from P"));
        }
    }
}


// After an execute that failed, no output parameter hands out a value as if the statement had run: each getter
// answers null, as the getters of a failed fetch do. The failure a refused output (a NONE text that is not UTF-8 in
// Unicode mode) of a procedure and of an UPDATE ... RETURNING, or the engine's own; the outputs a text, an integer
// and a memo, after a successful execute or as the first; "Prepared" on and off.
TEST_F(Parameters, OutputsOfAFailedExecuteAnswerNull) {
    exec({"create table N (ID integer, V varchar(5) character set none)",
          "insert into N values (1, cast(x'41E942' as varchar(5) character set none))",
          "insert into N values (2, 'ok')",
          "create procedure EPN (K integer) returns (O varchar(5) character set none, Q integer, "
          "M blob sub_type text character set none) as begin "
          "Q = 100 / K; O = iif(K = 13, cast(x'41E942' as varchar(5) character set none), 'ok'); M = 'memo'; end"});
    struct Case {
        const char16_t* sql;
        int32_t ran;      // the input of a run that succeeds
        int32_t failing;  // the input that fails it
        int32_t outputs;  // declared after the input: a text, an integer and a memo, as many as the statement has
        const char* message;
    };
    const Case cases[] = {
        {u"execute procedure EPN(?)", 5, 13, 3, "Output parameter 1: not UTF-8"},
        {u"execute procedure EPN(?)", 5, 0, 3, "divide by zero"},
        {u"update N set ID = ID where ID = ? returning V, ID", 2, 1, 2, ": not UTF-8"},
    };
    for (const bool prepared : {false, true}) {
        Host host;
        ASSERT_EQ(0, host.connect(DatabaseProperties(databasePath(), {{u"ServerCharSet", u"NONE"},
                                                                     {u"UseUnicode", u"True"},
                                                                     {u"Prepared", prepared ? u"True" : u"False"}})))
            << Message(host.connection());
        for (const Case& k : cases) {
            for (const bool ranBefore : {false, true}) {
                SCOPED_TRACE(U8(k.sql) + " with " + std::to_string(k.failing) + (ranBefore ? " after one that ran" : "") +
                             (prepared ? " (Prepared)" : ""));
                Command c(host.connection());
                ASSERT_EQ(0, c.prepare(k.sql)) << c.message();
                c.declare(0, 1, 6);
                c.declare(1, 2, 26, 0, 10);
                c.declare(2, 2, 6);
                if (k.outputs == 3) c.declare(3, 2, 3, 22);
                if (ranBefore) {
                    ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(c.handle(), 0, k.ran));
                    ASSERT_EQ(0, c.execute()) << c.message();
                    const OutputText ok = ReadOutputText(c.handle(), 1, true, 10);
                    ASSERT_EQ(0, ok.rc) << c.message();
                    ASSERT_EQ("ok", ok.text);
                }
                ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(c.handle(), 0, k.failing));
                EXPECT_EQ(65535, c.execute());
                EXPECT_NE(std::string::npos, c.message().find(k.message)) << c.message();
                // Nothing written: the buffers keep what they were preset with.
                std::u16string wide(31, u'#');
                DBXBool wideNull = 7;
                EXPECT_EQ(0, Dbx().DBXRow_GetWideString(c.handle(), 1, wide.data(), &wideNull)) << c.message();
                EXPECT_EQ(-1, wideNull);
                EXPECT_EQ(std::u16string(31, u'#'), wide) << U8(wide);
                std::string narrow(31, '#');
                DBXBool narrowNull = 7;
                EXPECT_EQ(0, Dbx().DBXRow_GetString(c.handle(), 1, narrow.data(), &narrowNull)) << c.message();
                EXPECT_EQ(-1, narrowNull);
                EXPECT_EQ(std::string(31, '#'), narrow);
                int32_t q = -5;
                DBXBool isNull = 7;
                EXPECT_EQ(0, Dbx().DBXRow_GetInt32(c.handle(), 2, &q, &isNull));
                EXPECT_EQ(-1, isNull) << q;
                EXPECT_EQ(-5, q);
                if (k.outputs < 3) continue;
                uint8_t bytes[8] = {'#', '#', '#', '#', '#', '#', '#', '#'};
                int64_t got = -5;
                isNull = 7;
                EXPECT_EQ(0, Dbx().DBXRow_GetBytes(c.handle(), 3, 0, bytes, 7, 0, 4, &got, &isNull));
                EXPECT_EQ(-1, isNull) << got;
                EXPECT_EQ('#', bytes[0]);
            }
        }
    }
}

// An integer output read with an integer getter gives its exact value, or is refused naming the parameter and the
// getter's range, never wrapped; an output declared narrower than its value fails the execute, naming the parameter
// and the range it is bound with. A table of declared output types, every integer getter and values at and beyond
// each getter's range, from a BIGINT output. (A DOUBLE PRECISION declaration holds the nearest double, which the
// getters read as its exact whole number.)
TEST_F(Parameters, IntegerGettersOfOutputsGiveTheExactValueOrRefuseIt) {
    exec({"create procedure ECHO64 (N bigint) returns (R bigint) as begin R = N; end"});
    struct Getter {
        const char* name;
        int64_t lowest, highest;
        const char* range;
        std::function<DBXResult(void*, int64_t&, DBXBool&)> read;
    };
    const auto typed = [](auto getter, auto value) {
        return [getter, value](void* h, int64_t& v, DBXBool& isNull) {
            auto x = value;
            const DBXResult rc = (Dbx().*getter)(h, 1, &x, &isNull);
            v = x;
            return rc;
        };
    };
    const Getter getters[] = {
        {"GetInt8", -128, 127, "an 8-bit integer: -128 to 127", typed(&Exports::DBXRow_GetInt8, int8_t(99))},
        {"GetUInt8", 0, 255, "an unsigned 8-bit integer: 0 to 255", typed(&Exports::DBXRow_GetUInt8, uint8_t(99))},
        {"GetInt16", -32768, 32767, "a 16-bit integer: -32768 to 32767",
         typed(&Exports::DBXRow_GetInt16, int16_t(99))},
        {"GetInt32", INT32_MIN, INT32_MAX, "a 32-bit integer: -2147483648 to 2147483647",
         typed(&Exports::DBXRow_GetInt32, int32_t(99))},
        {"GetInt64", INT64_MIN, INT64_MAX, "a 64-bit integer: -9223372036854775808 to 9223372036854775807",
         typed(&Exports::DBXRow_GetInt64, int64_t(99))},
    };
    struct Declared {
        const char* name;
        int32_t type;
        int64_t lowest, highest;  // what the output is bound with
        const char* range;
    };
    const Declared declarations[] = {
        {"Int8", 28, -32768, 32767, "a 16-bit integer: -32768 to 32767"},
        {"UInt8", 29, -32768, 32767, "a 16-bit integer: -32768 to 32767"},
        {"Int16", 5, -32768, 32767, "a 16-bit integer: -32768 to 32767"},
        {"UInt16", 12, -32768, 32767, "a 16-bit integer: -32768 to 32767"},
        {"Int32", 6, INT32_MIN, INT32_MAX, "a 32-bit integer: -2147483648 to 2147483647"},
        {"UInt32", 13, INT32_MIN, INT32_MAX, "a 32-bit integer: -2147483648 to 2147483647"},
        {"Int64", 18, INT64_MIN, INT64_MAX, ""},
        {"Bcd", 8, INT64_MIN, INT64_MAX, ""},
        {"Double", 7, INT64_MIN, INT64_MAX, ""},
    };
    const int64_t values[] = {INT64_MIN, int64_t(INT32_MIN) - 1, INT32_MIN, -32769, -32768, -129, -128, -1, 0, 127,
                              128, 255, 256, 32767, 32768, 65535, 65536, INT32_MAX, int64_t(INT32_MAX) + 1,
                              922337203685477, INT64_MAX};
    for (const Declared& d : declarations) {
        Command c(connection());
        ASSERT_EQ(0, c.prepare(u"EXECUTE PROCEDURE ECHO64(?)")) << c.message();
        c.declare(0, 1, 18);
        c.declare(1, 2, d.type, 0, 0, d.type == 8 ? 19 : 0, 0);
        for (const int64_t v : values) {
            SCOPED_TRACE(std::string("declared ") + d.name + ", value " + std::to_string(v));
            ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt64(c.handle(), 0, v));
            const DBXResult rc = c.execute();
            if (v < d.lowest || v > d.highest) {
                EXPECT_EQ(65535, rc);
                EXPECT_EQ("Output parameter 1: numeric value " + std::to_string(v) + " is out of the range of " +
                              d.range,
                          c.message());
                continue;
            }
            ASSERT_EQ(0, rc) << c.message();
            // The whole number the output holds: the value, or the double nearest to it.
            __int128 held = v;
            if (d.type == 7) {
                double dbl = 0;
                DBXBool isNull = 7;
                ASSERT_EQ(0, Dbx().DBXRow_GetDouble(c.handle(), 1, &dbl, &isNull));
                ASSERT_EQ(static_cast<double>(v), dbl);
                held = static_cast<__int128>(dbl);
            }
            for (const Getter& g : getters) {
                SCOPED_TRACE(g.name);
                int64_t got = 0;
                DBXBool isNull = 7;
                const DBXResult r = g.read(c.handle(), got, isNull);
                if (held >= g.lowest && held <= g.highest) {
                    EXPECT_EQ(0, r) << c.message();
                    EXPECT_EQ(0, isNull);
                    EXPECT_EQ(int64_t(held), got);
                    continue;
                }
                EXPECT_EQ(65535, r) << "gives " << got;
                EXPECT_EQ(99, got) << "the buffer is written";
                EXPECT_EQ(0, c.message().find("Arithmetic overflow reading output parameter 1: numeric value "))
                    << c.message();
                EXPECT_NE(std::string::npos, c.message().find(std::string(" is out of the range of ") + g.range))
                    << c.message();
            }
        }
    }
}

// The "?" markers of a statement with a RETURNING clause are its inputs, and its outputs follow them, as for ":name"
// markers: an input without a value is named as such, never as an output nobody declared, and the outputs' names
// (RET_ and the column) are theirs, not the inputs'. Markers before and inside the clause; prepared and at once, on
// connections with "Prepared" True and False.
TEST_F(Parameters, QuestionMarkersOfAReturningStatementAreItsInputs) {
    struct Case {
        const char16_t* sql;
        int32_t inputs;
        const char* output;  // the name of the output after the inputs
    };
    const Case cases[] = {
        {u"update P set VC = 'x' where ID = ? returning VC", 1, "RET_VC"},
        {u"insert into P (ID, VC) values (?, ?) returning ID, VC || cast(? as varchar(5))", 3, "RET_ID"},
    };
    for (const bool prepared : {false, true}) {
        Host host;
        ASSERT_EQ(0, host.connect(Utf8Properties(databasePath(), prepared))) << Message(host.connection());
        for (const Case& k : cases) {
            for (const bool atOnce : {false, true}) {
                SCOPED_TRACE(U8(k.sql) + (atOnce ? ", at once" : ", prepared") +
                             (prepared ? " (Prepared True)" : " (Prepared False)"));
                // No value given: nothing declared as an output is named so.
                Command unset(host.connection());
                EXPECT_EQ(65535, atOnce ? unset.runImmediate(k.sql) : unset.run(k.sql));
                EXPECT_EQ("No value for parameter 0: none was given", unset.message());
                if (atOnce) continue;
                // A refused value, and the output after the inputs read with a getter of another type.
                Command c(host.connection());
                ASSERT_EQ(0, c.prepare(k.sql)) << c.message();
                for (int32_t i = 0; i < k.inputs; ++i) c.declare(i, 1, 6);
                c.declare(k.inputs, 2, 1, 0, 20);
                for (int32_t i = 1; i < k.inputs; ++i) {
                    ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(c.handle(), i, 50 + i));
                }
                EXPECT_EQ(65535, Dbx().DBXWritableRow_SetBcd(c.handle(), 0, RawBcd(2, false, 0, {0x1F})));
                EXPECT_EQ(65535, c.execute());
                EXPECT_EQ("No value for parameter 0: the last value given to it was refused", c.message());
                ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(c.handle(), 0, prepared ? 71 : 70));
                ASSERT_EQ(0, c.execute()) << c.message();
                DBXBool v = 5;
                DBXBool isNull = 7;
                EXPECT_EQ(65535, Dbx().DBXRow_GetBoolean(c.handle(), k.inputs, &v, &isNull));
                EXPECT_EQ("Output parameter " + std::to_string(k.inputs) + " (" + k.output +
                              ") is a text and cannot be read with DBXRow_GetBoolean",
                          c.message());
            }
        }
    }
}

// ---- outputs of an execute at once

const std::vector<std::string> kAtOnceSchema = {
    "create table EI (ID integer not null primary key, I integer, VC varchar(20))",
    "insert into EI values (1, 10, 'one')",
    "create procedure EI_ADD (A integer, S varchar(10)) returns (R integer, T varchar(20), BIG bigint) as begin "
    "R = A + 1; T = S || '!'; BIG = 1234567890123; end",
    "create procedure EI_NONE (A integer) as begin insert into EI (ID) values (:A); end"};

const std::vector<std::string> kGetterSchema = {
    "create procedure OG_TEXT (N integer) returns (R varchar(20)) as begin R = iif(N = 1, '12', null); end",
    "create procedure OG_BOOL (N integer) returns (R boolean) as begin R = iif(N = 1, true, null); end",
    "create procedure OG_INT (N integer) returns (R integer) as begin R = iif(N = 1, 7, null); end",
    "create procedure OG_DBL (N integer) returns (R double precision) as begin R = iif(N = 1, 2.5e0, null); end",
    "create procedure OG_NUM (N integer) returns (R numeric(18,4)) as begin R = iif(N = 1, 12.5, null); end",
    "create procedure OG_DATE (N integer) returns (R date) as begin R = iif(N = 1, date '2024-02-29', null); end",
    "create procedure OG_TIME (N integer) returns (R time) as begin R = iif(N = 1, time '13:14:15.678', null); end",
    "create procedure OG_TS (N integer) returns (R timestamp) as begin "
    "R = iif(N = 1, timestamp '2024-02-29 13:14:15.678', null); end",
    "create procedure OG_OCT (N integer) returns (R varchar(8) character set octets) as begin "
    "R = iif(N = 1, x'0102', null); end",
    "create procedure OG_BLOB (N integer) returns (R blob sub_type binary) as begin "
    "R = iif(N = 1, x'0102', null); end",
    "create procedure OG_MEMO (N integer) returns (R blob sub_type text) as begin R = iif(N = 1, 'abc', null); end",
    "create table OG_A (ID integer, E integer[1:3])",
    "insert into OG_A (ID) values (0)",
    "insert into OG_A (ID) values (1)"};

// An output read with the getter of its declared type (32-bit, 64-bit integer or text), as text: "<null>", or
// the result and the message of a refusal.
std::string DeclaredOutputText(void* command, int32_t ordinal, int32_t type) {
    DBXBool isNull = 7;
    DBXResult rc = -1;
    std::string text;
    if (type == 6) {
        int32_t v = -77;
        rc = Dbx().DBXRow_GetInt32(command, ordinal, &v, &isNull);
        text = std::to_string(v);
    } else if (type == 18) {
        int64_t v = -77;
        rc = Dbx().DBXRow_GetInt64(command, ordinal, &v, &isNull);
        text = std::to_string(v);
    } else {
        std::vector<char> v(64, '#');
        rc = Dbx().DBXRow_GetString(command, ordinal, v.data(), &isNull);
        if (rc == 0 && isNull == 0) text = v.data();
    }
    if (rc != 0) return "<result " + std::to_string(rc) + ": " + Message(command) + ">";
    return isNull == -1 ? "<null>" : isNull == 0 ? text : "<IsNull " + std::to_string(isNull) + ">";
}

// Outputs declared before an execute at once (DBXCommand_ExecuteImmediate) receive the statement's values, as those
// of a prepared command's execute do, also after other statements on the same command; a statement without the
// declared outputs is refused before it runs, and a failing one leaves them null. Each case at once on a fresh
// command and after the cases before it on one command, and prepared and executed on a fresh command, on connections
// with "Prepared" True and False; values compared with a plain client's run of the same statement.
void OutputsOfExecutesAtOnce(const std::string& database, const std::string& password) {
    struct Output {
        int32_t type;
        int64_t size;
    };
    struct Case {
        const char* name;
        bool byName;            // a procedure called by its name (Dbx.StoredProcedure), inputs 41 and 'abc' set first
        bool shared;            // also run after the cases before it on one command
        const char* sql;        // the statement, or the procedure's name
        const char* engine;     // the statement a plain client runs for the same outputs; null when none
        std::vector<Output> outputs;
        const char* refusal;    // the message of a statement refused before it runs
        const char* unchanged;  // a query whose answer a refused or failing statement leaves as it is
    };
    const Output integer{6, 4}, big{18, 8}, text{1, 20};
    const std::vector<Case> cases = {
        {"procedure", false, true, "EXECUTE PROCEDURE EI_ADD(41, 'abc')", "EXECUTE PROCEDURE EI_ADD(41, 'abc')",
         {integer, text, big}, nullptr, nullptr},
        {"update returning", false, true, "UPDATE EI SET I = I + 1 WHERE ID = 1 RETURNING ID, I, VC",
         "UPDATE EI SET I = I + 1 WHERE ID = 1 RETURNING ID, I, VC", {integer, big, text}, nullptr, nullptr},
        {"insert returning", false, true,
         "INSERT INTO EI (ID, VC) VALUES ((SELECT MAX(ID) + 1 FROM EI), 'new') RETURNING ID, VC, I",
         "INSERT INTO EI (ID, VC) VALUES ((SELECT MAX(ID) + 1 FROM EI), 'new') RETURNING ID, VC, I",
         {big, text, integer},
         nullptr, nullptr},
        {"failing procedure", false, true, "EXECUTE PROCEDURE EI_ADD(2147483647, 'x')", nullptr,
         {integer, text, big}, nullptr, "select count(*) from EI"},
        // Last on the shared command: a statement of no parameters, prepared for good with "Prepared" True, refuses
        // declarations at the ordinals it does not have.
        {"procedure without outputs", false, true, "EXECUTE PROCEDURE EI_NONE(7)", nullptr, {integer},
         "Parameter 0 is declared as an output, but the statement has no output parameters",
         "select count(*) from EI where ID = 7"},
        {"update without returning", false, false, "UPDATE EI SET I = -1 WHERE ID = 1", nullptr, {integer, big},
         "Parameters 0 and 1 are declared as outputs, but the statement has no output parameters",
         "select I from EI where ID = 1"},
        {"procedure by its name", true, false, "EI_ADD", "EXECUTE PROCEDURE EI_ADD(41, 'abc')", {integer, text, big},
         nullptr, nullptr},
    };
    ClientSession plain(database, "UTF8", password);
    const auto answer = [&](const char* sql) {
        const auto rows = plain.query(sql);
        return rows.empty() || rows[0].empty() || !rows[0][0] ? std::string("<none>") : *rows[0][0];
    };
    enum Mode { AtOnce, AtOnceShared, PreparedAndExecuted };
    for (const bool prepared : {false, true}) {
        Host host;
        ASSERT_EQ(0, host.connect({{u"Database", U16(database)}, {u"User_Name", u"SYSDBA"},
                                   {u"Password", U16(password.empty() ? "x" : password)},
                                   {u"Prepared", prepared ? u"True" : u"False"}}))
            << Message(host.connection());
        for (const Mode mode : {AtOnce, AtOnceShared, PreparedAndExecuted}) {
            std::unique_ptr<Command> shared;
            for (const Case& k : cases) {
                if (mode == AtOnceShared && !k.shared) continue;
                SCOPED_TRACE(std::string(k.name) +
                             (mode == AtOnce         ? ", at once"
                              : mode == AtOnceShared ? ", at once after the cases before on the same command"
                                                     : ", prepared and executed") +
                             (prepared ? " (Prepared True)" : " (Prepared False)"));
                std::unique_ptr<Command> fresh;
                if (mode != AtOnceShared || !shared)
                    (mode == AtOnceShared ? shared : fresh) =
                        std::make_unique<Command>(host.connection(), k.byName ? u"Dbx.StoredProcedure" : u"Dbx.SQL");
                Command& c = mode == AtOnceShared ? *shared : *fresh;
                const int32_t first = k.byName ? 2 : 0;
                if (k.byName) {
                    c.declare(0, 1, 6);
                    c.declare(1, 1, 1, 0, 10);
                }
                for (std::size_t i = 0; i < k.outputs.size(); ++i)
                    c.declare(first + int32_t(i), 2, k.outputs[i].type, 0, k.outputs[i].size);
                // What a case before declared beyond these outputs is no output of this statement.
                if (mode == AtOnceShared)
                    for (int32_t i = first + int32_t(k.outputs.size()); i < 3; ++i) c.declare(i, 1, 6);
                if (mode == PreparedAndExecuted) {
                    ASSERT_EQ(0, c.prepare(U16(k.sql))) << c.message();
                }
                if (k.byName) {
                    ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(c.handle(), 0, 41));
                    ASSERT_EQ(0, Dbx().DBXWritableRow_SetString(c.handle(), 1, "abc", 3));
                }
                std::vector<std::string> expected;
                if (k.engine) {
                    const auto rows = plain.query(k.engine);
                    ASSERT_EQ(1u, rows.size());
                    ASSERT_EQ(k.outputs.size(), rows[0].size());
                    for (const auto& v : rows[0]) expected.push_back(v ? *v : "<null>");
                }
                const std::string before = k.unchanged ? answer(k.unchanged) : "";
                const DBXResult rc = mode == PreparedAndExecuted ? c.execute() : c.runImmediate(U16(k.sql));
                if (k.engine) {
                    ASSERT_EQ(0, rc) << c.message();
                } else {
                    EXPECT_NE(0, rc);
                    EXPECT_EQ(before, answer(k.unchanged)) << "the statement ran";
                }
                // A statement prepared for good checks the ordinals of its outputs as they are bound, and has no
                // parameter there to read.
                const std::string noParameter = "No parameter at ordinal 0: the statement has 0 parameters";
                const bool checkedOrdinals = k.refusal && mode == PreparedAndExecuted && prepared;
                if (k.refusal) {
                    EXPECT_EQ(checkedOrdinals ? 8 : 65535, rc);
                    EXPECT_EQ(checkedOrdinals ? noParameter : k.refusal, c.message());
                }
                for (std::size_t i = 0; i < k.outputs.size(); ++i)
                    EXPECT_EQ(k.engine ? expected[i] : checkedOrdinals ? "<result 8: " + noParameter + ">" : "<null>",
                              DeclaredOutputText(c.handle(), first + int32_t(i), k.outputs[i].type))
                        << "output " << first + int32_t(i);
            }
        }
    }
}

TEST_F(Parameters, OutputsOfAnExecuteAtOnceReceiveTheStatementsValues) {
    exec(kAtOnceSchema);
    OutputsOfExecutesAtOnce(databasePath(), "");
}

class ParametersOverTcp : public kes::test::ServerDatabaseTest {
protected:
    void SetUp() override {
        ServerDatabaseTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        exec(kAtOnceSchema);
        exec(kGetterSchema);
    }
};

// One test on an embedded database and one through the server, each creating Schema and then running Check with the
// database's name and password.
#define KES_EMBEDDED_AND_OVER_TCP(Name, Schema, Check) \
    TEST_F(Parameters, Name) {                           \
        exec(Schema);                                    \
        Check(databasePath(), "");                       \
    }                                                    \
    TEST_F(ParametersOverTcp, Name) {                    \
        exec(Schema);                                    \
        Check(remoteName(), password());                 \
    }


TEST_F(ParametersOverTcp, OutputsOfAnExecuteAtOnceReceiveTheStatementsValues) {
    OutputsOfExecutesAtOnce(remoteName(), password());
}

// ---- getters of every output type


template <class F>
F ClientFunction(const char* name) {
    return reinterpret_cast<F>(kes::test::ClientLibrary::instance().symbol(name));
}

// Stores {1, 2, 3} as the array E of the rows of OG_A whose ID is 1, as a plain client does.
void StoreArray(const std::string& database, const std::string& password) {
    ISC_STATUS_ARRAY status{};
    const auto check = [&](const char* what) {
        if (status[0] == 1 && status[1] != 0) throw std::runtime_error(std::string("client: ") + what);
    };
    std::string dpb{char(isc_dpb_version1), char(isc_dpb_user_name), 6};
    dpb += "SYSDBA";
    if (!password.empty()) {
        dpb += {char(isc_dpb_password), char(password.size())};
        dpb += password;
    }
    isc_db_handle db = 0;
    ClientFunction<decltype(&isc_attach_database)>("isc_attach_database")(status, 0, database.c_str(), &db,
                                                                          short(dpb.size()), dpb.data());
    check("attach");
    isc_tr_handle tr = 0;
    ClientFunction<decltype(&isc_start_transaction)>("isc_start_transaction")(status, &tr, 1, &db, 0, nullptr);
    check("start");
    ISC_ARRAY_DESC desc{};
    ClientFunction<decltype(&isc_array_lookup_bounds)>("isc_array_lookup_bounds")(status, &db, &tr, "OG_A", "E",
                                                                                  &desc);
    check("bounds");
    ISC_QUAD id{};
    int32_t elements[3] = {1, 2, 3};
    ISC_LONG length = sizeof elements;
    ClientFunction<decltype(&isc_array_put_slice)>("isc_array_put_slice")(status, &db, &tr, &id, &desc, elements,
                                                                          &length);
    check("put");
    isc_stmt_handle st = 0;
    ClientFunction<decltype(&isc_dsql_allocate_statement)>("isc_dsql_allocate_statement")(status, &db, &st);
    check("allocate");
    ClientFunction<decltype(&isc_dsql_prepare)>("isc_dsql_prepare")(status, &tr, &st, 0,
                                                                    "update OG_A set E = ? where ID = 1", 3, nullptr);
    check("prepare");
    std::vector<char> block(XSQLDA_LENGTH(1));
    auto* in = reinterpret_cast<XSQLDA*>(block.data());
    in->version = SQLDA_VERSION1;
    in->sqln = in->sqld = 1;
    short notNull = 0;
    in->sqlvar[0].sqltype = SQL_ARRAY + 1;
    in->sqlvar[0].sqllen = sizeof id;
    in->sqlvar[0].sqldata = reinterpret_cast<ISC_SCHAR*>(&id);
    in->sqlvar[0].sqlind = &notNull;
    ClientFunction<decltype(&isc_dsql_execute)>("isc_dsql_execute")(status, &tr, &st, 1, in);
    check("execute");
    ClientFunction<decltype(&isc_dsql_free_statement)>("isc_dsql_free_statement")(status, &st, DSQL_drop);
    ClientFunction<decltype(&isc_commit_transaction)>("isc_commit_transaction")(status, &tr);
    check("commit");
    ClientFunction<decltype(&isc_detach_database)>("isc_detach_database")(status, &db);
}

enum class Getter { String, WideString, Boolean, UInt8, Int8, Int16, Int32, Int64, Single, Double, Bcd, TimeStamp,
                    Time, Date };

// A typed getter of a command's output: its result, IsNull, the value as text, and whether the buffer (preset) was
// left as it was.
struct GetterRead {
    DBXResult rc = -1;
    DBXBool isNull = 7;
    std::string value;
    bool untouched = false;
};

template <class T, class Read, class Show>
GetterRead ReadWith(Read read, Show show) {
    T buffer;
    std::memset(&buffer, 0xEE, sizeof buffer);
    T preset;
    std::memcpy(&preset, &buffer, sizeof buffer);
    GetterRead r;
    r.rc = read(&buffer, &r.isNull);
    r.untouched = std::memcmp(&buffer, &preset, sizeof buffer) == 0;
    if (r.rc == 0 && r.isNull == 0) r.value = show(buffer);
    return r;
}

GetterRead ReadOutput(void* h, int32_t ordinal, Getter g) {
    const Exports& d = Dbx();
    const auto number = [](auto v) { return std::to_string(v); };
    const auto real = [](double v) {
        char text[40];
        std::snprintf(text, sizeof text, "%.17g", v);
        return std::string(text);
    };
    switch (g) {
        case Getter::String:
            return ReadWith<std::array<char, 64>>(
                [&](auto* b, DBXBool* n) { return d.DBXRow_GetString(h, ordinal, b->data(), n); },
                [](const auto& b) { return std::string(b.data()); });
        case Getter::WideString:
            return ReadWith<std::array<DBXWideChar, 64>>(
                [&](auto* b, DBXBool* n) { return d.DBXRow_GetWideString(h, ordinal, b->data(), n); },
                [](const auto& b) { return U8(b.data()); });
        case Getter::Boolean:
            return ReadWith<DBXBool>([&](auto* b, DBXBool* n) { return d.DBXRow_GetBoolean(h, ordinal, b, n); },
                                     [](DBXBool v) { return v ? std::string("true") : std::string("false"); });
        case Getter::UInt8:
            return ReadWith<uint8_t>([&](auto* b, DBXBool* n) { return d.DBXRow_GetUInt8(h, ordinal, b, n); }, number);
        case Getter::Int8:
            return ReadWith<int8_t>([&](auto* b, DBXBool* n) { return d.DBXRow_GetInt8(h, ordinal, b, n); }, number);
        case Getter::Int16:
            return ReadWith<int16_t>([&](auto* b, DBXBool* n) { return d.DBXRow_GetInt16(h, ordinal, b, n); }, number);
        case Getter::Int32:
            return ReadWith<int32_t>([&](auto* b, DBXBool* n) { return d.DBXRow_GetInt32(h, ordinal, b, n); }, number);
        case Getter::Int64:
            return ReadWith<int64_t>([&](auto* b, DBXBool* n) { return d.DBXRow_GetInt64(h, ordinal, b, n); }, number);
        case Getter::Single:
            return ReadWith<float>([&](auto* b, DBXBool* n) { return d.DBXRow_GetSingle(h, ordinal, b, n); }, real);
        case Getter::Double:
            return ReadWith<double>([&](auto* b, DBXBool* n) { return d.DBXRow_GetDouble(h, ordinal, b, n); }, real);
        case Getter::Bcd:
            return ReadWith<DBXBcd>([&](auto* b, DBXBool* n) { return d.DBXRow_GetBcd(h, ordinal, b, n); },
                                    [](const DBXBcd& v) { return U8(rtl::BcdToStr(v)); });
        case Getter::TimeStamp:
            return ReadWith<DBXTimeStamp>(
                [&](auto* b, DBXBool* n) { return d.DBXRow_GetTimeStamp(h, ordinal, b, n); },
                [](const DBXTimeStamp& v) {
                    char text[64];
                    std::snprintf(text, sizeof text, "%d-%u-%u %u:%u:%u.%u", v.Year, v.Month, v.Day, v.Hour,
                                  v.Minute, v.Second, v.Fractions);
                    return std::string(text);
                });
        case Getter::Time:
            return ReadWith<int32_t>([&](auto* b, DBXBool* n) { return d.DBXRow_GetTime(h, ordinal, b, n); }, number);
        case Getter::Date:
            return ReadWith<int32_t>([&](auto* b, DBXBool* n) { return d.DBXRow_GetDate(h, ordinal, b, n); }, number);
    }
    return {};
}

// Every typed getter on an output of every declared type, holding a value and holding null. A text or a number getter
// reads a text or a number (a number's text as the engine writes it, a text's number as the engine reads it, an
// integer the exact value, a fraction rounded half away from zero as the engine casts it), the boolean getter a
// boolean, the date and the time getter their own kind or a time stamp and the time-stamp getter a date, a time
// (without a date, as for a column) or a time stamp. Every other is refused naming the parameter, what it holds and
// the getter, and writes nothing; it never answers 0 with another value. The byte getters give a value in the form it
// is held in, a blob whole; an array has none and is refused as well.
void GettersOfEveryOutputType(const std::string& database, const std::string& password) {
    ASSERT_NO_THROW(StoreArray(database, password));
    ClientSession plain(database, "UTF8", password);
    // The integers the engine casts the fractional outputs to.
    const auto casts = plain.query("select cast(2.5e0 as integer), cast(cast(12.5 as numeric(18,4)) as integer) "
                                   "from rdb$database");
    ASSERT_EQ("3", casts.at(0).at(0).value_or("<null>"));
    ASSERT_EQ("13", casts.at(0).at(1).value_or("<null>"));
    using G = Getter;
    // A number's text is the engine's: a double's with 16 digits, a single's with 8, an exact number's with its places.
    const auto number = [](const std::string& whole, const std::string& real, const std::string& text) {
        return std::map<Getter, std::string>{
            {G::String, text}, {G::WideString, text}, {G::UInt8, whole}, {G::Int8, whole}, {G::Int16, whole},
            {G::Int32, whole}, {G::Int64, whole},     {G::Single, real}, {G::Double, real}, {G::Bcd, real}};
    };
    const std::map<Getter, std::string> integers = number("7", "7", "7");
    const std::map<Getter, std::string> halves = number("3", "2.5", "2.500000000000000");
    const std::map<Getter, std::string> singleHalves = number("3", "2.5", "2.5000000");
    const std::map<Getter, std::string> decimals = number("13", "12.5", "12.5000");
    const std::map<Getter, std::string> texts = number("12", "12", "12");
    const std::map<Getter, std::string> none;
    struct Declared {
        const char* name;
        int32_t type, subType;
        int64_t size, precision;
        int32_t scale;
        const char* source;  // the procedure, or the UPDATE of the array
        const char* kind;    // what the refusals name
        const std::map<Getter, std::string>& values;
        const char* form;  // the byte getters' bytes, in hex; null where they are refused
    };
    const std::map<Getter, std::string> boolean = {{G::Boolean, "true"}};
    const std::map<Getter, std::string> date = {{G::Date, "738945"}, {G::TimeStamp, "2024-2-29 0:0:0.0"}};
    const std::map<Getter, std::string> time = {{G::Time, "47655678"}, {G::TimeStamp, "0-0-0 13:14:15.678"}};
    const std::map<Getter, std::string> stamp = {
        {G::TimeStamp, "2024-2-29 13:14:15.678"}, {G::Date, "738945"}, {G::Time, "47655678"}};
    const char* const kArray = "UPDATE OG_A SET ID = ID WHERE ID = ? RETURNING E";
    const Declared declarations[] = {
        {"String", 1, 0, 20, 0, 0, "OG_TEXT", "a text", texts, "313200"},
        {"WideString", 26, 0, 20, 0, 0, "OG_TEXT", "a text", texts, "310032000000"},
        {"Boolean", 4, 0, 0, 0, 0, "OG_BOOL", "a boolean", boolean, "0100"},
        {"Boolean of 2 bytes", 4, 0, 2, 0, 0, "OG_BOOL", "a boolean", boolean, "0100"},
        {"Int8", 28, 0, 0, 0, 0, "OG_INT", "a number", integers, "07"},
        {"UInt8", 29, 0, 0, 0, 0, "OG_INT", "a number", integers, "0700"},
        {"Int16", 5, 0, 0, 0, 0, "OG_INT", "a number", integers, "0700"},
        {"UInt16", 12, 0, 0, 0, 0, "OG_INT", "a number", integers, "0700"},
        {"Int32", 6, 0, 0, 0, 0, "OG_INT", "a number", integers, "07000000"},
        {"UInt32", 13, 0, 0, 0, 0, "OG_INT", "a number", integers, "07000000"},
        {"Int64", 18, 0, 0, 0, 0, "OG_INT", "a number", integers, "0700000000000000"},
        {"Single", 27, 0, 4, 0, 0, "OG_DBL", "a number", singleHalves, "00002040"},
        {"Double", 7, 0, 0, 0, 0, "OG_DBL", "a number", halves, "0000000000000440"},
        {"Money", 7, 21, 0, 0, 0, "OG_NUM", "a number", decimals, "48E8010000000000"},
        {"Bcd", 8, 0, 34, 18, 4, "OG_NUM", "a number", decimals,
         "06041250000000000000000000000000000000000000000000000000000000000000"},
        {"FmtBcd", 25, 0, 34, 18, 4, "OG_NUM", "a number", decimals,
         "06041250000000000000000000000000000000000000000000000000000000000000"},
        {"Date", 2, 0, 0, 0, 0, "OG_DATE", "a date", date, "81460B00"},
        {"Time", 10, 0, 0, 0, 0, "OG_TIME", "a time", time, "FE2AD702"},
        {"DateTime", 11, 0, 0, 0, 0, "OG_TS", "a time stamp", stamp, "E80702001D000D000E000F00A6020000"},
        {"TimeStamp", 24, 0, 0, 0, 0, "OG_TS", "a time stamp", stamp, "E80702001D000D000E000F00A6020000"},
        {"Bytes", 9, 0, 8, 0, 0, "OG_OCT", "a byte value", none, "0102000000000000"},
        {"VarBytes", 15, 0, 8, 0, 0, "OG_OCT", "a byte value", none, "0102"},
        {"Blob", 3, 23, 0, 0, 0, "OG_BLOB", "a blob", none, "0102"},
        {"Memo", 3, 22, 0, 0, 0, "OG_MEMO", "a text blob", none, "616263"},
        {"WideMemo", 3, 32, 0, 0, 0, "OG_MEMO", "a text blob", none, "610062006300"},
        {"Array", 21, 0, 0, 0, 0, kArray, "an array", none, nullptr},
    };
    const std::pair<Getter, const char*> getters[] = {
        {G::String, "String"}, {G::WideString, "WideString"}, {G::Boolean, "Boolean"}, {G::UInt8, "UInt8"},
        {G::Int8, "Int8"},     {G::Int16, "Int16"},           {G::Int32, "Int32"},     {G::Int64, "Int64"},
        {G::Single, "Single"}, {G::Double, "Double"},         {G::Bcd, "Bcd"},         {G::TimeStamp, "TimeStamp"},
        {G::Time, "Time"},     {G::Date, "Date"}};
    Host host;
    ASSERT_EQ(0, host.connect({{u"Database", U16(database)}, {u"User_Name", u"SYSDBA"},
                               {u"Password", U16(password.empty() ? "x" : password)}, {u"ServerCharSet", u"UTF8"}}))
        << Message(host.connection());
    for (const Declared& k : declarations) {
        const bool array = k.source == kArray;
        Command c(host.connection());
        const std::string sql = array ? std::string(k.source) : std::string("EXECUTE PROCEDURE ") + k.source + "(?)";
        ASSERT_EQ(0, c.prepare(U16(sql))) << c.message();
        c.declare(0, 1, 6);
        c.declare(1, 2, k.type, k.subType, k.size, k.precision, k.scale);
        const std::string parameter = array ? "Output parameter 1 (RET_E)" : "Output parameter 1";
        for (const int32_t held : {1, 0}) {
            SCOPED_TRACE(std::string("declared ") + k.name + (held ? ", holding a value" : ", holding null"));
            ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(c.handle(), 0, held));
            ASSERT_EQ(0, c.execute()) << c.message();
            for (const auto& [g, name] : getters) {
                SCOPED_TRACE(std::string("DBXRow_Get") + name);
                const GetterRead r = ReadOutput(c.handle(), 1, g);
                const auto value = k.values.find(g);
                if (value == k.values.end()) {
                    EXPECT_EQ(65535, r.rc) << "gives " << (r.isNull ? std::string("null") : r.value);
                    EXPECT_EQ(parameter + " is " + k.kind + " and cannot be read with DBXRow_Get" + name, c.message());
                    EXPECT_TRUE(r.untouched) << "the buffer is written";
                    EXPECT_EQ(7, r.isNull) << "IsNull is written";
                    continue;
                }
                EXPECT_EQ(0, r.rc) << c.message();
                EXPECT_EQ(held ? 0 : -1, r.isNull);
                if (held) {
                    EXPECT_EQ(value->second, r.value);
                } else {
                    EXPECT_TRUE(r.untouched) << "the buffer of a null is written";
                }
            }
            // The byte getters: the value in the form it is held in, or a refusal naming the parameter.
            uint8_t fixed[64];
            std::memset(fixed, 0xEE, sizeof fixed);
            DBXBool isNull = 7;
            const DBXResult fixedRc = Dbx().DBXRow_GetFixedBytes(c.handle(), 1, fixed, sizeof fixed - 1, 0, &isNull);
            uint8_t bytes[64];
            std::memset(bytes, 0xEE, sizeof bytes);
            int64_t got = -1;
            DBXBool bytesNull = 7;
            const DBXResult bytesRc =
                Dbx().DBXRow_GetBytes(c.handle(), 1, 0, bytes, sizeof bytes - 1, 0, sizeof bytes, &got, &bytesNull);
            const std::string bytesMessage = c.message();
            if (!k.form && held) {
                EXPECT_EQ(5, fixedRc);
                EXPECT_EQ(5, bytesRc);
                EXPECT_EQ(parameter + " is " + k.kind + " and cannot be read with DBXRow_GetBytes", bytesMessage);
                continue;
            }
            EXPECT_EQ(0, fixedRc) << c.message();
            EXPECT_EQ(0, bytesRc) << bytesMessage;
            EXPECT_EQ(held ? 0 : -1, isNull);
            EXPECT_EQ(held ? 0 : -1, bytesNull);
            if (!held) continue;
            const std::string form = kes::test::Hex(
                std::string(reinterpret_cast<const char*>(bytes), std::size_t(std::max<int64_t>(got, 0))));
            EXPECT_EQ(k.form, form);
            EXPECT_EQ(k.form, kes::test::Hex(std::string(reinterpret_cast<const char*>(fixed), form.size() / 2)));
            EXPECT_EQ(0xEE, fixed[form.size() / 2]) << "written beyond the value";
        }
    }
    // A blob's held form is whole or refused: longer than its declared length, or than the buffer.
    Command c(host.connection());
    ASSERT_EQ(0, c.prepare(u"EXECUTE PROCEDURE OG_BLOB(1)")) << c.message();
    c.declare(0, 2, 3, 23, 1);
    ASSERT_EQ(0, c.execute()) << c.message();
    uint8_t fixed[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    DBXBool isNull = 7;
    EXPECT_EQ(14, Dbx().DBXRow_GetFixedBytes(c.handle(), 0, fixed, 3, 0, &isNull));
    EXPECT_EQ("The value of output parameter 0 is longer than its declared length: expected length 1, actual 2",
              c.message());
    c.declare(0, 2, 3, 23, 0);
    EXPECT_EQ(65535, Dbx().DBXRow_GetFixedBytes(c.handle(), 0, fixed, 0, 0, &isNull));
    EXPECT_EQ("Buffer of 1 bytes too short for the 2 bytes of output parameter 0", c.message());
    EXPECT_EQ(0xEEEEEEEEu, fixed[0] | fixed[1] << 8 | fixed[2] << 16 | uint32_t(fixed[3]) << 24) << "written";
    EXPECT_EQ(7, isNull);
}

TEST_F(Parameters, EveryGetterOfEveryOutputTypeGivesItsValueOrRefusesIt) {
    exec(kGetterSchema);
    GettersOfEveryOutputType(databasePath(), "");
}

TEST_F(ParametersOverTcp, EveryGetterOfEveryOutputTypeGivesItsValueOrRefusesIt) {
    GettersOfEveryOutputType(remoteName(), password());
}

// ---- every getter of outputs of every type, declared as the output's type or as a text

// What a getter reads of a value held as Kind, whatever the value: a text or a number getter a text or a number, the
// boolean getter a boolean, the date and the time getter their own kind or a time stamp, the time-stamp getter a date,
// a time or a time stamp. Any other is refused, as a null is: the text of a date, a time or a boolean is the engine's
// where the output is declared as a text, and a text read as a date or a boolean is the engine's where it is declared
// as one.
enum class Kind { Number, Text, Boolean, Date, Time, TimeStamp };

bool ReadsKind(Getter g, Kind held) {
    switch (g) {
        case Getter::Boolean: return held == Kind::Boolean;
        case Getter::Date: return held == Kind::Date || held == Kind::TimeStamp;
        case Getter::Time: return held == Kind::Time || held == Kind::TimeStamp;
        case Getter::TimeStamp: return held == Kind::Date || held == Kind::Time || held == Kind::TimeStamp;
        default: return held == Kind::Number || held == Kind::Text;
    }
}

std::string Digits16(const std::string& real) {
    char text[40];
    std::snprintf(text, sizeof text, "%.16g", std::strtod(real.c_str(), nullptr));
    return text;
}

// The engine's value of the output's value S as a getter reads it, in ReadOutput's form; nullopt where the engine
// refuses the cast, "<null>" for a null.
std::optional<std::string> EngineValue(ClientSession& plain, const std::string& s, Getter g) {
    const auto one = [&](const std::string& expression) -> std::optional<std::string> {
        try {
            return plain.query("select " + expression + " from rdb$database").at(0).at(0).value_or("<null>");
        } catch (const std::runtime_error&) {
            return std::nullopt;
        }
    };
    const auto real = [](double v) {
        char text[40];
        std::snprintf(text, sizeof text, "%.17g", v);
        return std::string(text);
    };
    const auto range = [&](int64_t lowest, int64_t highest) -> std::optional<std::string> {
        const auto whole = one("cast(" + s + " as bigint)");
        if (!whole || *whole == "<null>") return whole;
        const int64_t v = std::stoll(*whole);
        if (v < lowest || v > highest) return std::nullopt;
        return std::to_string(v);
    };
    switch (g) {
        case Getter::String:
        case Getter::WideString: return one(s);
        case Getter::Boolean: {
            auto b = one("cast(" + s + " as boolean)");
            if (b && *b != "<null>") b = *b == "TRUE" ? "true" : "false";
            return b;
        }
        case Getter::UInt8: return range(0, 255);
        case Getter::Int8: return range(-128, 127);
        case Getter::Int16: return range(-32768, 32767);
        case Getter::Int32: return range(INT32_MIN, INT32_MAX);
        case Getter::Int64: return range(INT64_MIN, INT64_MAX);
        case Getter::Single: {
            auto v = one("cast(cast(" + s + " as float) as double precision)");
            if (v && *v != "<null>") v = real(double(std::strtof(v->c_str(), nullptr)));
            return v;
        }
        case Getter::Double: return one("cast(" + s + " as double precision)");
        case Getter::Bcd: {
            if (!one("cast(" + s + " as double precision)")) return std::nullopt;
            auto v = one(s);
            rtl::TBcd bcd{};
            if (!v || *v == "<null>") return v;
            if (rtl::DecimalTextToBcd(*v, -1, bcd) != rtl::TDecimalText::Read) return std::nullopt;
            return U8(rtl::BcdToStr(bcd));
        }
        case Getter::TimeStamp: {
            const std::string x = "cast(" + s + " as timestamp)";
            return one("extract(year from " + x + ") || '-' || extract(month from " + x + ") || '-' || " +
                       "extract(day from " + x + ") || ' ' || extract(hour from " + x + ") || ':' || " +
                       "extract(minute from " + x + ") || ':' || cast(floor(extract(second from " + x +
                       ")) as integer) || '.' || cast(extract(millisecond from " + x + ") as integer)");
        }
        case Getter::Time:
            return one("cast(datediff(millisecond from time '00:00' to cast(" + s + " as time)) as bigint)");
        case Getter::Date: return one("datediff(day from date '0001-01-01' to cast(" + s + " as date)) + 1");
    }
    return std::nullopt;
}

// Every typed getter of an output of every type, declared with its column's type, as an 8-bit and as a wide text,
// holding a value and holding null: each cell is the engine's value (its text of a number keeps the scale: '12.50',
// and its text of a float has its digits: '2.500000000000000'), a refusal naming the parameter (of a kind the getter
// does not read, of a text that is no number, of a number beyond the getter's range), or null. A time read as a time
// stamp has no date, as a TIME column. Embedded and over TCP, "Prepared" off and on.
void GettersOfEveryOutputTypeDeclaredEitherWay(const std::string& database, const std::string& password,
                                               const std::function<void(const std::vector<std::string>&)>& exec) {
    struct Source {
        const char* type;
        const char* value;
        Kind kind;
        int32_t dbxType, subType;  // the column's type as a declaration
        int64_t size, precision;
        int32_t scale;
    };
    const Source sources[] = {
        {"smallint", "7", Kind::Number, 5, 0, 0, 0, 0},
        {"smallint", "-300", Kind::Number, 5, 0, 0, 0, 0},
        {"integer", "42", Kind::Number, 6, 0, 0, 0, 0},
        {"bigint", "1234567890123", Kind::Number, 18, 0, 0, 0, 0},
        {"numeric(9,2)", "12.50", Kind::Number, 8, 0, 34, 9, 2},
        {"numeric(18,4)", "-12.5", Kind::Number, 25, 0, 34, 18, 4},
        {"float", "2.5", Kind::Number, 27, 0, 4, 0, 0},
        {"float", "0.1", Kind::Number, 27, 0, 4, 0, 0},
        {"double precision", "2.5e0", Kind::Number, 7, 0, 0, 0, 0},
        {"double precision", "0.1e0", Kind::Number, 7, 0, 0, 0, 0},
        {"double precision", "1e20", Kind::Number, 7, 0, 0, 0, 0},
        {"double precision", "1e-5", Kind::Number, 7, 0, 0, 0, 0},
        {"double precision", "1e-70", Kind::Number, 7, 0, 0, 0, 0},
        {"date", "date '2024-02-29'", Kind::Date, 2, 0, 0, 0, 0},
        {"time", "time '13:14:15.678'", Kind::Time, 10, 0, 0, 0, 0},
        {"timestamp", "timestamp '2024-02-29 13:14:15.678'", Kind::TimeStamp, 24, 0, 0, 0, 0},
        {"boolean", "true", Kind::Boolean, 4, 0, 0, 0, 0},
        {"varchar(20)", "'42'", Kind::Text, 1, 0, 20, 0, 0},
        {"varchar(20)", "' -12.5 '", Kind::Text, 1, 0, 20, 0, 0},
        {"char(6)", "'2.5E1'", Kind::Text, 1, 0, 6, 0, 0},
        {"varchar(20)", "'300'", Kind::Text, 1, 0, 20, 0, 0},
        {"varchar(20)", "'abc'", Kind::Text, 1, 0, 20, 0, 0},
        {"varchar(20)", "'2024-02-29'", Kind::Text, 1, 0, 20, 0, 0},
    };
    std::vector<std::string> schema;
    for (std::size_t i = 0; i < std::size(sources); ++i)
        schema.push_back("create procedure EV" + std::to_string(i) + " (N integer) returns (R " + sources[i].type +
                         ") as begin R = iif(N = 1, " + sources[i].value + ", null); end");
    exec(schema);
    ClientSession plain(database, "UTF8", password);
    const std::pair<Getter, const char*> getters[] = {
        {Getter::String, "String"}, {Getter::WideString, "WideString"}, {Getter::Boolean, "Boolean"},
        {Getter::UInt8, "UInt8"},   {Getter::Int8, "Int8"},             {Getter::Int16, "Int16"},
        {Getter::Int32, "Int32"},   {Getter::Int64, "Int64"},           {Getter::Single, "Single"},
        {Getter::Double, "Double"}, {Getter::Bcd, "Bcd"},               {Getter::TimeStamp, "TimeStamp"},
        {Getter::Time, "Time"},     {Getter::Date, "Date"}};
    for (const bool prepared : {false, true}) {
        Host host;
        ASSERT_EQ(0, host.connect(CallerProperties(database, password, prepared))) << Message(host.connection());
        for (std::size_t i = 0; i < std::size(sources); ++i) {
            const Source& source = sources[i];
            const std::string s = std::string("cast(") + source.value + " as " + source.type + ")";
            struct Declared {
                const char* name;
                int32_t type, subType;
                int64_t size, precision;
                int32_t scale;
            };
            const Declared declarations[] = {
                {"as its column", source.dbxType, source.subType, source.size, source.precision, source.scale},
                {"as a text", 1, 0, 60, 0, 0},
                {"as a wide text", 26, 0, 60, 0, 0}};
            for (const Declared& d : declarations) {
                // Declared as a text, it holds the engine's text of the value, as a plain client reads it.
                const Kind kind = d.type == source.dbxType ? source.kind : Kind::Text;
                std::string value = s;
                if (kind != source.kind) {
                    const std::string text = plain.query("select " + s + " from rdb$database").at(0).at(0).value_or("");
                    value = "cast('" + text + "' as varchar(60))";
                }
                Command c(host.connection());
                ASSERT_EQ(0, c.prepare(U16("EXECUTE PROCEDURE EV" + std::to_string(i) + "(?)"))) << c.message();
                c.declare(0, 1, 6);
                c.declare(1, 2, d.type, d.subType, d.size, d.precision, d.scale);
                for (const int32_t held : {1, 0}) {
                    SCOPED_TRACE(std::string(source.type) + " " + source.value + " declared " + d.name +
                                 (held ? "" : ", holding null") + (prepared ? ", Prepared" : ""));
                    ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(c.handle(), 0, held));
                    ASSERT_EQ(0, c.execute()) << c.message();
                    for (const auto& [g, name] : getters) {
                        SCOPED_TRACE(std::string("DBXRow_Get") + name);
                        const GetterRead r = ReadOutput(c.handle(), 1, g);
                        std::optional<std::string> engine = "<null>";
                        if (!ReadsKind(g, kind)) engine = std::nullopt;
                        else if (held) engine = EngineValue(plain, value, g);
                        // A time has no date, as a TIME column read as a time stamp.
                        if (engine && held && kind == Kind::Time && g == Getter::TimeStamp)
                            engine = "0-0-0 " + engine->substr(engine->find(' ') + 1);
                        if (!engine) {
                            EXPECT_EQ(65535, r.rc) << "gives " << (r.isNull ? std::string("null") : r.value);
                            EXPECT_NE(std::string::npos, c.message().find("utput parameter 1")) << c.message();
                            EXPECT_TRUE(r.untouched) << "the buffer is written";
                            EXPECT_EQ(7, r.isNull) << "IsNull is written";
                            continue;
                        }
                        EXPECT_EQ(0, r.rc) << c.message();
                        if (*engine == "<null>") {
                            EXPECT_EQ(-1, r.isNull) << r.value;
                            EXPECT_TRUE(r.untouched) << "the buffer of a null is written";
                            continue;
                        }
                        EXPECT_EQ(0, r.isNull);
                        // The engine's text of a double has 16 digits.
                        if (g == Getter::Double) EXPECT_EQ(Digits16(*engine), Digits16(r.value));
                        else EXPECT_EQ(*engine, r.value);
                    }
                }
            }
        }
    }
}

TEST_F(Parameters, EveryGetterOfOutputsDeclaredAsTheirTypeOrAsATextGivesTheEnginesValue) {
    GettersOfEveryOutputTypeDeclaredEitherWay(databasePath(), "", [this](const auto& s) { exec(s); });
}

TEST_F(ParametersOverTcp, EveryGetterOfOutputsDeclaredAsTheirTypeOrAsATextGivesTheEnginesValue) {
    GettersOfEveryOutputTypeDeclaredEitherWay(remoteName(), password(), [this](const auto& s) { exec(s); });
}

// The edges of those conversions: the text of a negative zero is the engine's, which writes no sign ('0.0000000' of a
// FLOAT, '0.000000000000000' of a DOUBLE PRECISION), and a text of more significant digits than a BCD holds is refused
// by GetBcd naming the parameter, never read as the digits of its nearest double; one of 64 digits reads whole.
void EdgesOfNumberTextsOfOutputs(const std::string& database, const std::string& password,
                                 const std::function<void(const std::vector<std::string>&)>& exec) {
    const std::string digits64 = "1234567890123456789012345678901234567890123456789012345678901234";
    struct Case {
        const char* type;
        std::string value;
        Getter getter;
        std::optional<std::string> read;  // what the getter gives; nullopt: refused naming the parameter
    };
    // Stands for the engine's text of the value, read once the procedures are made.
    const std::optional<std::string> kEngines = std::string("<the engine's text>");
    const std::vector<Case> cases = {
        {"double precision", "-0e0", Getter::String, kEngines},
        {"double precision", "-0e0", Getter::WideString, kEngines},
        {"float", "-0e0", Getter::String, kEngines},
        {"float", "-0e0", Getter::WideString, kEngines},
        {"double precision", "-0e0", Getter::Double, "-0"},
        {"varchar(80)", "'" + digits64 + "'", Getter::Bcd, digits64},
        {"varchar(80)", "'" + digits64 + "5'", Getter::Bcd, std::nullopt},
        {"varchar(80)", "'" + digits64.substr(0, 50) + "." + digits64.substr(0, 17) + "'", Getter::Bcd, std::nullopt},
        {"varchar(80)", "'-0." + digits64 + "'", Getter::Bcd, std::nullopt},
        {"varchar(80)", "'" + digits64 + "5'", Getter::Double, "1.2345678901234568e+64"},
    };
    std::vector<std::string> schema;
    for (std::size_t i = 0; i < cases.size(); ++i)
        schema.push_back("create procedure EDGE" + std::to_string(i) + " returns (R " + cases[i].type + ") as begin R = " +
                         cases[i].value + "; end");
    exec(schema);
    ClientSession plain(database, "UTF8", password);
    Host host;
    ASSERT_EQ(0, host.connect({{u"Database", U16(database)}, {u"User_Name", u"SYSDBA"},
                               {u"Password", U16(password.empty() ? "x" : password)}, {u"ServerCharSet", u"UTF8"}}))
        << Message(host.connection());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        Case k = cases[i];
        if (k.read == kEngines)
            k.read = plain.query("select cast(cast(" + k.value + " as " + k.type + ") as varchar(40)) from rdb$database")
                         .at(0)
                         .at(0);
        const bool text = std::string_view(k.type).substr(0, 7) == "varchar";
        const bool single = std::string_view(k.type) == "float";
        for (const bool wide : {false, true}) {
            // A text declared as an 8-bit and as a wide text, a number as its column's type.
            if (wide && !text) continue;
            SCOPED_TRACE(std::string(k.type) + " " + k.value + (wide ? " declared wide" : "") + ", getter " +
                         std::to_string(static_cast<int>(k.getter)));
            Command c(host.connection());
            ASSERT_EQ(0, c.prepare(U16("EXECUTE PROCEDURE EDGE" + std::to_string(i)))) << c.message();
            if (text) c.declare(0, 2, wide ? 26 : 1, 0, 80);
            else c.declare(0, 2, single ? 27 : 7, 0, single ? 4 : 0);
            ASSERT_EQ(0, c.execute()) << c.message();
            const GetterRead r = ReadOutput(c.handle(), 0, k.getter);
            if (!k.read) {
                EXPECT_EQ(65535, r.rc) << "gives " << r.value;
                EXPECT_NE(std::string::npos, c.message().find("output parameter 0")) << c.message();
                EXPECT_TRUE(r.untouched) << "the buffer is written";
                continue;
            }
            EXPECT_EQ(0, r.rc) << c.message();
            EXPECT_EQ(0, r.isNull);
            EXPECT_EQ(*k.read, r.value);
        }
    }
}

TEST_F(Parameters, NumberTextsOfOutputsAtTheirEdgesAreTheEngines) {
    EdgesOfNumberTextsOfOutputs(databasePath(), "", [this](const auto& s) { exec(s); });
}

TEST_F(ParametersOverTcp, NumberTextsOfOutputsAtTheirEdgesAreTheEngines) {
    EdgesOfNumberTextsOfOutputs(remoteName(), password(), [this](const auto& s) { exec(s); });
}

}  // namespace

// A procedure called by its name (Dbx.StoredProcedure) is called with the values given for it, as a plain client calls
// it with that many: the engine gives the inputs left out at the end their defaults or refuses the call. A Prepare of
// the name that the last execute called keeps that call's values; a Prepare of another name drops them, and keeps
// only what was given after that execute. The cases run one after the other on one command, with the inputs given
// after the Prepare or added on the call prepared before; "Prepared" on and off.
TEST_F(Parameters, ProcedureCallsByNameTakeTheInputsGivenAndTheEnginesDefaults) {
    exec({"create table Q (V varchar(60))",
          "create procedure PD (A varchar(10), B varchar(10) = 'dflt') returns (R varchar(60)) as begin "
          "R = coalesce(A, '-') || '|' || coalesce(B, '-'); insert into Q values (:R); end",
          "create procedure PN (A varchar(10), B varchar(10)) returns (R varchar(60)) as begin "
          "R = coalesce(A, '-') || '|' || coalesce(B, '-'); insert into Q values (:R); end",
          "create procedure PD3 (A varchar(10) = 'a', B varchar(10) = 'b', C varchar(10) = 'c') returns "
          "(R varchar(60)) as begin R = A || '|' || B || '|' || C; insert into Q values (:R); end"});
    struct Case {
        const char* procedure;
        int given;             // the first inputs given a value
        bool again = false;    // on the call prepared before, after its execute
        bool refused = false;  // the input after them was given a value its setter refused
    };
    // The last three: a value refused after a Prepare of another name stays refused on a Prepare of the last call's
    // name again, which takes back only the values of that call given nothing since.
    const Case cases[] = {{"PD", 2},  {"PN", 1}, {"PD", 1}, {"PD", 2, true}, {"PD3", 3},         {"PD3", 0},
                          {"PD3", 1}, {"PN", 2}, {"PN", 0}, {"PD", 0},       {"PD", 1, false, true}, {"PD3", 0, false, true},
                          {"PD", 2},  {"PD3", 0, false, true}, {"PD", 0}};
    ClientSession client(databasePath());
    for (const bool prepared : {false, true}) {
        Host host;
        ASSERT_EQ(0, host.connect(Utf8Properties(databasePath(), prepared))) << Message(host.connection());
        Command call(host.connection(), u"Dbx.StoredProcedure");
        // The command's values as the README gives them: by ordinal (nullopt for a refused one), those given since the
        // last execute that ran, the procedure that execute called, and its values that a Prepare of another name took
        // out until a Prepare of that procedure again.
        std::map<int, std::optional<std::string>> values;
        std::map<int, bool> givenSinceRun;
        std::string lastRun;
        std::map<int, std::optional<std::string>> setAside;
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.procedure) + " given " + std::to_string(k.given) + (k.again ? " again" : "") +
                         (k.refused ? " and one refused" : "") + (prepared ? " (Prepared)" : ""));
            exec({"delete from Q"});
            if (!k.again) {
                if (lastRun != k.procedure) {
                    for (const auto& [i, v] : values)
                        if (!givenSinceRun[i]) setAside[i] = v;
                    std::erase_if(values, [&](const auto& v) { return !givenSinceRun[v.first]; });
                } else {
                    values.insert(setAside.begin(), setAside.end());
                    setAside.clear();
                }
                ASSERT_EQ(0, call.prepare(U16(k.procedure))) << call.message();
            }
            for (int32_t i = 0; i < k.given; ++i) {
                const std::string v = "v" + std::to_string(i) + (k.again ? "a" : "");
                call.declare(i, 1, 1, 0, 10);
                ASSERT_EQ(0, Dbx().DBXWritableRow_SetString(call.handle(), i, v.c_str(), int64_t(v.size())));
                values[i] = v;
                givenSinceRun[i] = true;
            }
            if (k.refused) {
                call.declare(k.given, 1, 1, 0, 10);
                ASSERT_NE(0, Dbx().DBXWritableRow_SetString(call.handle(), k.given, nullptr, 2));
                values[k.given] = std::nullopt;
                givenSinceRun[k.given] = true;
            }
            // The call: the values up to the last one; one missing or refused before it is refused by the driver.
            std::vector<std::string> used;
            bool refusedByDriver = false;
            int next = 0;
            for (const auto& [i, v] : values) {
                refusedByDriver = refusedByDriver || i != next || !v;
                if (v) used.push_back(*v);
                next = i + 1;
            }
            std::string markers;
            for (std::size_t i = 0; i < used.size(); ++i) markers += i == 0 ? "(?" : ", ?";
            if (!markers.empty()) markers += ")";
            std::optional<std::string> engine;
            if (!refusedByDriver) {
                try {
                    engine = client.query("execute procedure " + std::string(k.procedure) + markers, used).at(0).at(0);
                } catch (const std::runtime_error&) {
                }
            }
            const DBXResult rc = call.execute();
            const std::string stored = scalar("select list(V, ' ') from Q");
            // With "Prepared" True the driver refuses a call the engine would refuse for an input left without a value
            // and without a default: the call does not run.
            if (!refusedByDriver && (engine || !prepared)) {
                lastRun = k.procedure;
                givenSinceRun.clear();
                setAside.clear();
            }
            if (k.refused) {
                EXPECT_NE(0, rc) << "stores " << stored;
                EXPECT_NE(std::string::npos, call.message().find(": the last value given to it was refused"))
                    << call.message();
                EXPECT_EQ("0", scalar("select count(*) from Q"));
                continue;
            }
            if (!engine) {
                EXPECT_NE(0, rc) << "stores " << stored;
                EXPECT_EQ("0", scalar("select count(*) from Q"));
                continue;
            }
            EXPECT_EQ(0, rc) << call.message();
            EXPECT_EQ(*engine, stored);
        }
    }
}

namespace {

// ---- values of procedure calls by name

const std::vector<std::string> kCallSchema = {
    "create table CALLS (R varchar(80))",
    "create procedure PD (TAG integer, A integer, B varchar(10) = 'dflt', C integer = 7) returns (R varchar(80)) as "
    "begin R = TAG || '/' || coalesce(A, '-') || '/' || coalesce(B, '-') || '/' || coalesce(C, '-'); "
    "insert into CALLS values (:R); end",
    "create procedure P_ALLDEF (A integer = 10, B integer = 20) returns (S integer) as begin S = A + B; "
    "insert into CALLS values (:S); end",
    "create procedure PX (X1 integer, X2 integer, X3 varchar(10), X4 integer) returns (R varchar(80)) as begin "
    "R = 'PX'; insert into CALLS values (:R); end",
    "create procedure PM (M blob sub_type text = 'dm', N integer = 3) returns (R varchar(80)) as begin "
    "R = M || '/' || N; insert into CALLS values (:R); end"};

// A procedure called by its name (Dbx.StoredProcedure) is called with the values the host gave, wherever it gave
// them: before the first Prepare, before a Prepare of the same name again (with the values of the call before kept
// where none is given again, also where a Prepare of another name, or one the engine refuses, came between without an
// execute), before a Prepare of another name (the values of that name's call are not this call's), or after the
// Prepare; by Prepare and Execute or by ExecuteImmediate; with its output declared after all
// its inputs or not declared. Each row stored is the one a plain client stores given the values used; an input left
// without a value before one with a value is refused naming it, and nothing runs.
void ValuesOfProceduresCalledByName(const std::string& database, const std::string& password) {
    enum Kind { Integer, Text, Memo };
    struct Input {
        Kind kind;
        std::string current, before;  // the value given now, and in the call of the same name before
    };
    struct Procedure {
        const char* name;
        std::vector<Input> inputs;
        int32_t outputType;
        std::vector<std::vector<int>> given;  // the sets of inputs given a value now
    };
    const std::vector<Procedure> procedures = {
        {"PD",
         {{Integer, "5", "1"}, {Integer, "55", "11"}, {Text, "new", "old"}, {Integer, "555", "111"}},
         1,
         {{0, 1}, {0, 1, 2, 3}, {0, 1, 3}, {0}}},
        {"P_ALLDEF", {{Integer, "40", "1"}, {Integer, "50", "2"}}, 6, {{}, {0}, {0, 1}}},
        // A text blob's value is an object of its parameter.
        {"PM", {{Memo, "memo", "old memo"}, {Integer, "9", "8"}}, 1, {{0}, {0, 1}}},
    };
    // The call of another name before: its values at the ordinals of this call's inputs.
    const std::vector<Input> other = {{Integer, "2", ""}, {Integer, "22", ""}, {Text, "px", ""}, {Integer, "222", ""}};
    enum Phase { First, Again, AgainQuoted, AgainAfterOther, AgainAfterRefused, Other, AfterPrepare };
    const char* const phaseNames[] = {"given before the first Prepare", "given before the same name again",
                                      "given before the same name again, quoted",
                                      "given before the same name again after a Prepare of another name",
                                      "given before the same name again after a Prepare of no procedure",
                                      "given before another name", "given after the Prepare"};
    ClientSession plain(database, "UTF8", password);
    for (const bool prepared : {false, true}) {
        Host host;
        ASSERT_EQ(0, host.connect(CallerProperties(database, password, prepared))) << Message(host.connection());
        Command sql(host.connection());
        const auto setInputs = [](Command& c, const std::vector<Input>& inputs, const std::vector<int>& which,
                                  bool current) {
            for (const int i : which) {
                const Input& in = inputs[std::size_t(i)];
                const std::string& v = current ? in.current : in.before;
                if (in.kind == Integer)
                    c.declare(i, 1, 6);
                else
                    c.declare(i, 1, in.kind == Text ? 1 : 3, in.kind == Text ? 0 : 22, in.kind == Text ? 10 : 0);
                const DBXResult rc = in.kind == Integer
                                         ? Dbx().DBXWritableRow_SetInt32(c.handle(), i, std::stoi(v))
                                         : Dbx().DBXWritableRow_SetString(c.handle(), i, v.c_str(), int64_t(v.size()));
                ASSERT_EQ(0, rc) << c.message();
            }
        };
        for (const Procedure& proc : procedures) {
            const auto inputCount = int(proc.inputs.size());
            std::vector<int> all(proc.inputs.size());
            for (int i = 0; i < inputCount; ++i) all[std::size_t(i)] = i;
            for (const std::vector<int>& given : proc.given)
                for (const Phase phase : {First, Again, AgainQuoted, AgainAfterOther, AgainAfterRefused, Other,
                                          AfterPrepare})
                    for (const bool immediate : {false, true})
                        for (const bool output : {false, true}) {
                            std::string givenText;
                            for (const int i : given) givenText += " " + std::to_string(i);
                            SCOPED_TRACE(std::string(proc.name) + ", inputs" + givenText + " " + phaseNames[phase] +
                                         (immediate ? ", ExecuteImmediate" : ", Prepare and Execute") +
                                         (output ? ", output declared" : "") +
                                         (prepared ? " (Prepared True)" : " (Prepared False)"));
                            // The values the call is made with: those given now, and those of the same name's call
                            // before where none is given now.
                            std::vector<std::optional<std::string>> used(proc.inputs.size());
                            for (const int i : given) used[std::size_t(i)] = proc.inputs[std::size_t(i)].current;
                            const bool again = phase == Again || phase == AgainQuoted || phase == AgainAfterOther ||
                                               phase == AgainAfterRefused;
                            if (again)
                                for (int i = 0; i < inputCount; ++i)
                                    if (!used[std::size_t(i)]) used[std::size_t(i)] = proc.inputs[std::size_t(i)].before;
                            int count = 0, gap = -1;  // the inputs up to the last one used; the first before it unused
                            for (int i = 0; i < inputCount; ++i)
                                if (used[std::size_t(i)]) {
                                    if (gap < 0 && count < i) gap = count;
                                    count = i + 1;
                                }
                            std::optional<std::string> engine;
                            if (gap < 0) {
                                std::vector<std::string> values;
                                std::string markers;
                                for (int i = 0; i < count; ++i) {
                                    values.push_back(*used[std::size_t(i)]);
                                    markers += i == 0 ? "(?" : ", ?";
                                }
                                if (count > 0) markers += ")";
                                try {
                                    engine = plain.query("execute procedure " + std::string(proc.name) + markers,
                                                         values).at(0).at(0);
                                } catch (const std::runtime_error&) {
                                }
                            }
                            Command call(host.connection(), u"Dbx.StoredProcedure");
                            const std::u16string name = U16(proc.name);
                            const auto run = [&](const std::u16string& n) {
                                return immediate ? call.runImmediate(n) : call.execute();
                            };
                            if (again) {
                                if (!immediate) {
                                    ASSERT_EQ(0, call.prepare(name)) << call.message();
                                }
                                setInputs(call, proc.inputs, all, false);
                                ASSERT_EQ(0, run(name)) << call.message();
                                // Prepared, never executed: the call before is still the last one.
                                if (phase == AgainAfterOther) {
                                    ASSERT_EQ(0, call.prepare(u"PX")) << call.message();
                                }
                                if (phase == AgainAfterRefused) {
                                    const DBXResult refused = call.prepare(u"NO_SUCH_PROCEDURE");
                                    EXPECT_EQ(prepared ? 65535 : 0, refused) << call.message();
                                }
                            } else if (phase == Other) {
                                if (!immediate) {
                                    ASSERT_EQ(0, call.prepare(u"PX")) << call.message();
                                }
                                setInputs(call, other, {0, 1, 2, 3}, true);
                                ASSERT_EQ(0, run(u"PX")) << call.message();
                            } else if (phase == AfterPrepare) {
                                ASSERT_EQ(0, call.prepare(name)) << call.message();
                            }
                            ASSERT_EQ(0, sql.runImmediate(u"delete from CALLS")) << sql.message();
                            if (output) call.declare(inputCount, 2, proc.outputType, 0, proc.outputType == 1 ? 80 : 4);
                            setInputs(call, proc.inputs, given, true);
                            // The same procedure, named as a quoted name.
                            const std::u16string callName = phase == AgainQuoted ? u"\"" + name + u"\"" : name;
                            if (!immediate && phase != AfterPrepare) {
                                ASSERT_EQ(0, call.prepare(callName)) << call.message();
                            }
                            const DBXResult rc = run(callName);
                            const auto rows = plain.query("select R from CALLS");
                            std::string stored;
                            for (const auto& row : rows) stored += (stored.empty() ? "" : " ") + row.at(0).value_or("<null>");
                            if (!engine) {
                                EXPECT_NE(0, rc) << "stores " << stored;
                                EXPECT_EQ("", stored);
                                if (gap >= 0) {
                                    const std::string refusal = "No value for parameter " + std::to_string(gap);
                                    EXPECT_NE(std::string::npos, call.message().find(refusal)) << call.message();
                                }
                                continue;
                            }
                            EXPECT_EQ(0, rc) << call.message();
                            EXPECT_EQ(*engine, stored);
                            if (rc != 0) continue;
                            if (output) {
                                EXPECT_EQ(*engine, DeclaredOutputText(call.handle(), inputCount,
                                                                      proc.outputType == 1 ? 1 : 6));
                            }
                        }
        }
    }
}

}  // namespace

KES_EMBEDDED_AND_OVER_TCP(ProceduresCalledByNameUseTheValuesGivenWhereverTheyWereGiven, kCallSchema, ValuesOfProceduresCalledByName)

namespace {

// Its procedures are created by the test, on the connection that calls them.
const std::vector<std::string> kNoSchema;

// A procedure called by its name on one command before and after it is created again with another input, by a
// Prepare of its name again or at once, "Prepared" on and off: the second call reads the inputs the procedure has now,
// its output declared after them and the input added left without a value. It gives what a plain client's call of
// the new procedure gives, or is refused naming the input added where that has no default.
void CallsOfAProcedureCreatedAgain(const std::string& database, const std::string& password) {
    const struct {
        const char* inputs;   // those it is created again with
        const char* refusal;  // the driver's, where an input left without a value has no default now
    } cases[] = {{"A integer = 10, B integer = 20, C integer = 300", nullptr},
                 {"A integer, B integer = 20, C integer = 300", "No value for parameter 0"}};
    ClientSession plain(database, "UTF8", password);
    int n = 0;
    for (const bool prepared : {false, true})
        for (const bool immediate : {false, true})
            for (const auto& k : cases) {
                // With "Prepared" True the statement run before limits the ordinals declared before an execute at once.
                if (prepared && immediate) continue;
                const std::string name = "PAGAIN" + std::to_string(++n);
                SCOPED_TRACE(name + " created again with " + k.inputs + (immediate ? ", ExecuteImmediate" : "") +
                             (prepared ? " (Prepared True)" : " (Prepared False)"));
                Host host;
                ASSERT_EQ(0, host.connect(CallerProperties(database, password, prepared)))
                    << Message(host.connection());
                Command ddl(host.connection());
                const std::string head = "create or alter procedure " + name + " (";
                const std::string body = ") returns (S integer) as begin S = A + B; end";
                ASSERT_EQ(0, ddl.runImmediate(U16(head + "A integer = 10, B integer = 20" + body))) << ddl.message();
                Command call(host.connection(), u"Dbx.StoredProcedure");
                const auto prepare = [&] {
                    if (!immediate) {
                        ASSERT_EQ(0, call.prepare(U16(name))) << call.message();
                    }
                };
                const auto run = [&] { return immediate ? call.runImmediate(U16(name)) : call.execute(); };
                prepare();
                call.declare(2, 2, 6);
                ASSERT_EQ(0, run()) << call.message();
                EXPECT_EQ("30", DeclaredOutputText(call.handle(), 2, 6));
                call.closeReader();
                ASSERT_EQ(0, ddl.runImmediate(U16(head + k.inputs +
                                                  ") returns (S integer) as begin S = coalesce(A, 0) + B + C; end")))
                    << ddl.message();
                // Ordinal 2 is the input added, without a value; the output follows it.
                prepare();
                call.declare(2, 1, 6);
                call.declare(3, 2, 6);
                const DBXResult rc = run();
                if (k.refusal) {
                    EXPECT_NE(0, rc);
                    EXPECT_NE(std::string::npos, call.message().find(k.refusal)) << call.message();
                    EXPECT_THROW(plain.query("execute procedure " + name), std::runtime_error);
                    continue;
                }
                EXPECT_EQ(0, rc) << call.message();
                if (rc != 0) continue;
                EXPECT_EQ(plain.query("execute procedure " + name).at(0).at(0).value_or("<null>"),
                          DeclaredOutputText(call.handle(), 3, 6));
            }
}

}  // namespace

KES_EMBEDDED_AND_OVER_TCP(ACallByNameAfterItsProcedureIsCreatedAgainReadsItsInputsAgain, kNoSchema,
                          CallsOfAProcedureCreatedAgain)

namespace {

// ---- declared outputs and the statement's parameters

const std::vector<std::string> kOutputGapSchema = {
    "create table GT (ID integer not null primary key, A integer, B varchar(10))",
    "insert into GT values (1, 10, 'ten')",
    "create procedure PR (A integer, B integer) returns (S integer, D integer) as begin S = A + B; D = A - B; end",
    "create procedure PO (N integer) returns (X integer, Y varchar(10), Z integer) as begin "
    "X = N; Y = 'y' || N; Z = N * 100; end"};

// Outputs declared with ordinals left undeclared among them, or declared for a statement that has no outputs after a
// statement that had: a message names only parameters the statement has or ordinals the host declared, and an output
// after an undeclared one reads the statement's output of its place, whether the statement is EXECUTE PROCEDURE or
// has RETURNING. Values compared with a plain client's run of the same statement; Prepared on and off, by
// ExecuteImmediate and by Prepare and Execute.
void OutputsAfterUndeclaredOrdinals(const std::string& database, const std::string& password) {
    struct Output {
        int32_t ordinal, type;
    };
    struct Case {
        const char* name;
        bool afterCall;  // run after EXECUTE PROCEDURE PR(?, ?) with its outputs declared at 2 and 3
        const char* sql;  // the statement, or the name of a procedure called by its name (Dbx.StoredProcedure)
        std::vector<int32_t> inputs;  // the values of its "?" markers (given after a Prepare only), or its inputs
        std::vector<Output> outputs;
        const char* refusal;           // the message of a statement refused before it runs
        const char* preparedRefusal;   // the refusal of the ordinal's setter once prepared with "Prepared" True
    };
    const Output integer1{1, 6}, text1{1, 1};
    const std::vector<Case> cases = {
        {"insert after a call's outputs", true, "insert into GT (ID) values (83001)", {}, {},
         "Parameters 2 and 3 are declared as outputs, but the statement has no output parameters",
         "No parameter at ordinal 2: the statement has 0 parameters"},
        {"select after a call's outputs", true, "select count(*) from GT", {}, {},
         "Parameters 2 and 3 are declared as outputs, but the statement has no output parameters: it returns rows",
         "No parameter at ordinal 2: the statement has 0 parameters"},
        {"second output of a procedure", false, "execute procedure PO(1)", {}, {text1}, nullptr, nullptr},
        {"first and third outputs of a procedure", false, "execute procedure PO(1)", {}, {{0, 6}, {2, 6}}, nullptr,
         nullptr},
        {"second output of a procedure with an input", false, "execute procedure PO(?)", {7}, {{2, 1}}, nullptr,
         nullptr},
        {"second output of a RETURNING", false, "update GT set A = A + 1 where ID = 1 returning A, B", {}, {text1},
         nullptr, nullptr},
        {"an output beyond the procedure's after an undeclared one", false, "execute procedure PO(1)", {},
         {integer1, {3, 6}}, "Parameter 3 is declared as an output, but the statement has only 3 output parameters",
         "No parameter at ordinal 3: the statement has 3 parameters"},
        // Its outputs follow all its inputs, as the catalogue numbers them.
        {"second output of a procedure called by its name", false, "PO", {7}, {{2, 1}}, nullptr, nullptr},
        {"first and third outputs of a procedure called by its name", false, "PO", {7}, {{1, 6}, {3, 6}}, nullptr,
         nullptr},
    };
    ClientSession plain(database, "UTF8", password);
    for (const bool prepared : {false, true}) {
        Host host;
        ASSERT_EQ(0, host.connect(CallerProperties(database, password, prepared))) << Message(host.connection());
        for (const bool immediate : {true, false})
            for (const Case& k : cases) {
                const bool byName = std::string_view(k.sql).find(' ') == std::string_view::npos;
                // An execute at once sets the statement's markers anew, without values.
                if (immediate && !byName && !k.inputs.empty()) continue;
                SCOPED_TRACE(std::string(k.name) + (immediate ? ", ExecuteImmediate" : ", Prepare and Execute") +
                             (prepared ? " (Prepared True)" : " (Prepared False)"));
                Command c(host.connection(), byName ? u"Dbx.StoredProcedure" : u"Dbx.SQL");
                if (k.afterCall) {
                    c.declare(0, 1, 6);
                    c.declare(1, 1, 6);
                    c.declare(2, 2, 6, 0, 4);
                    c.declare(3, 2, 6, 0, 4);
                    ASSERT_EQ(0, c.prepare(u"execute procedure PR(?, ?)")) << c.message();
                    ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(c.handle(), 0, 3));
                    ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(c.handle(), 1, 4));
                    ASSERT_EQ(0, c.execute()) << c.message();
                    ASSERT_EQ("7", DeclaredOutputText(c.handle(), 2, 6));
                }
                for (const Output& o : k.outputs) c.declare(o.ordinal, 2, o.type, 0, o.type == 1 ? 10 : 4);
                if (!immediate) {
                    ASSERT_EQ(0, c.prepare(U16(k.sql))) << c.message();
                }
                std::vector<std::string> values;
                for (std::size_t i = 0; i < k.inputs.size(); ++i) {
                    c.declare(int32_t(i), 1, 6);
                    ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(c.handle(), int32_t(i), k.inputs[i]));
                    values.push_back(std::to_string(k.inputs[i]));
                }
                std::vector<std::optional<std::string>> engine;
                if (!k.refusal) {
                    std::string markers;
                    for (std::size_t i = 0; i < values.size(); ++i) markers += i == 0 ? "(?" : ", ?";
                    if (!markers.empty()) markers += ")";
                    const auto rows =
                        plain.query(byName ? "execute procedure " + std::string(k.sql) + markers : k.sql, values);
                    ASSERT_EQ(1u, rows.size());
                    engine = rows[0];
                }
                const std::string before = plain.query("select count(*) || '/' || sum(A) from GT").at(0).at(0).value_or("");
                const DBXResult rc = immediate ? c.runImmediate(U16(k.sql)) : c.execute();
                if (k.refusal) {
                    const bool checkedOrdinal = !immediate && prepared;
                    EXPECT_EQ(checkedOrdinal ? 8 : 65535, rc);
                    EXPECT_EQ(checkedOrdinal ? k.preparedRefusal : k.refusal, c.message());
                    EXPECT_EQ(before, plain.query("select count(*) || '/' || sum(A) from GT").at(0).at(0).value_or(""))
                        << "the statement ran";
                    continue;
                }
                EXPECT_EQ(0, rc) << c.message();
                if (rc != 0) continue;
                const auto inputs = int32_t(k.inputs.size());
                for (const Output& o : k.outputs)
                    EXPECT_EQ(engine.at(std::size_t(o.ordinal - inputs)).value_or("<null>"),
                              DeclaredOutputText(c.handle(), o.ordinal, o.type))
                        << "output " << o.ordinal;
            }
    }
}

}  // namespace

KES_EMBEDDED_AND_OVER_TCP(OutputsAfterUndeclaredOrdinalsReadTheirPlacesAndMessagesNameOnlyDeclaredOnes, kOutputGapSchema, OutputsAfterUndeclaredOrdinals)

namespace {

// ---- values of a procedure call that leaves inputs to their defaults

const std::vector<std::string> kLeftOutSchema = {
    "create table FL (ID integer, S smallint, I integer, B bigint, N92 numeric(9,2), N184 numeric(18,4))",
    "create procedure PFL_S (ID integer, V smallint, D integer = 0) as begin insert into FL (ID, S) values (:ID, :V); "
    "end",
    "create procedure PFL_I (ID integer, V integer, D integer = 0) as begin insert into FL (ID, I) values (:ID, :V); "
    "end",
    "create procedure PFL_B (ID integer, V bigint, D integer = 0) as begin insert into FL (ID, B) values (:ID, :V); "
    "end",
    "create procedure PFL_N92 (ID integer, V numeric(9,2), D integer = 0) as begin insert into FL (ID, N92) values "
    "(:ID, :V); end",
    "create procedure PFL_N184 (ID integer, V numeric(18,4), D integer = 0) as begin insert into FL (ID, N184) values "
    "(:ID, :V); end",
    "create table FLT (ID integer, V varchar(40))",
    "create procedure PFL_NUM (ID integer, V numeric(9,2), D integer = 0) as begin insert into FLT values (:ID, :V); "
    "end",
    "create procedure PFL_DBL (ID integer, V double precision, D integer = 0) as begin insert into FLT values (:ID, :V); "
    "end",
    "create procedure PFL_OCT (ID integer, V varchar(5) character set octets, D integer = 0) as begin insert into FLT "
    "values (:ID, :V); end"};

// A call by name that leaves an input to its default binds the values given as a call with every input does, by
// Prepare and Execute and at once, "Prepared" on and off. A double or a single that an exact input cannot hold (NaN,
// an infinity, a value beyond its range) is refused naming the parameter, and one it holds is stored as a plain
// client's cast of it (the engine itself takes NaN, and 2^63 into a BIGINT, as the type's least value); a BCD goes
// into a NUMERIC rounded once to its places and into a DOUBLE PRECISION as the double nearest to it, and a text too
// long for its input is refused with its own length.
void ValuesOfCallsThatLeaveInputsOut(const std::string& database, const std::string& password) {
    struct Column {
        const char* name;
        const char* type;
        int64_t lowest, highest;  // of its scaled integer
        int scale;
        double beyond;
    };
    const Column columns[] = {{"S", "smallint", INT16_MIN, INT16_MAX, 0, 32768.0},
                              {"I", "integer", INT32_MIN, INT32_MAX, 0, 2147483648.0},
                              {"B", "bigint", INT64_MIN, INT64_MAX, 0, 9223372036854775808.0},
                              {"N92", "numeric(9,2)", INT32_MIN, INT32_MAX, 2, 21474836.48},
                              {"N184", "numeric(18,4)", INT64_MIN, INT64_MAX, 4, 1e15}};
    const auto holds = [](const Column& column, double v) {
        if (!std::isfinite(v)) return false;
        const long double scaled = std::round(static_cast<long double>(v) * std::pow(10.0L, column.scale));
        return scaled >= static_cast<long double>(column.lowest) && scaled <= static_cast<long double>(column.highest);
    };
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    ClientSession plain(database, "UTF8", password);
    int32_t id = 0;
    for (const bool prepared : {false, true}) {
        Host host;
        ASSERT_EQ(0, host.connect(CallerProperties(database, password, prepared))) << Message(host.connection());
        for (const bool immediate : {false, true})
            for (const Column& column : columns)
                for (const bool single : {false, true})
                    for (const double given : {nan, inf, -inf, column.beyond, 12.5}) {
                        const double v = single ? double(float(given)) : given;
                        char text[40];
                        std::snprintf(text, sizeof text, "%.17g", v);
                        SCOPED_TRACE(std::string(single ? "SetSingle(" : "SetDouble(") + text + ") into " +
                                     column.type + (immediate ? ", ExecuteImmediate" : ", Prepare and Execute") +
                                     (prepared ? ", Prepared" : ""));
                        const std::u16string name = u"PFL_" + U16(column.name);
                        Command call(host.connection(), u"Dbx.StoredProcedure");
                        if (!immediate) {
                            ASSERT_EQ(0, call.prepare(name)) << call.message();
                        }
                        call.declare(0, 1, 6);
                        call.declare(1, 1, single ? 27 : 7, 0, single ? 4 : 0);
                        ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(call.handle(), 0, ++id));
                        DBXResult rc = single ? Dbx().DBXWritableRow_SetSingle(call.handle(), 1, float(given))
                                              : Dbx().DBXWritableRow_SetDouble(call.handle(), 1, given);
                        if (rc == 0) rc = immediate ? call.runImmediate(name) : call.execute();
                        const auto rows = plain.query("select " + std::string(column.name) + " from FL where ID = " +
                                                      std::to_string(id));
                        if (!holds(column, v)) {
                            EXPECT_EQ(65535, rc) << "stores " << (rows.empty() ? "nothing" : rows[0][0].value_or("null"));
                            EXPECT_NE(std::string::npos, call.message().find("arameter 1")) << call.message();
                            EXPECT_TRUE(rows.empty());
                            continue;
                        }
                        EXPECT_EQ(0, rc) << call.message();
                        ASSERT_EQ(1u, rows.size());
                        EXPECT_EQ(plain.query("select cast(cast('" + std::string(text) + "' as double precision) as " +
                                              column.type + ") from rdb$database")
                                      .at(0)
                                      .at(0),
                                  rows[0][0]);
                    }
        // Other values: each call with its last input left out stores or refuses as the call giving it.
        struct Other {
            const char* procedure;
            const char* value;
            std::function<DBXResult(void*)> set;
            int32_t type, subType;
            int64_t size;
            const char* engine;   // the text the engine stores of the value, or null where the call is refused
            const char* refusal;  // a part of the refusal's message
        };
        const Other others[] = {
            {"PFL_NUM", "BCD 1.004999999999999999999",
             [](void* h) { return Dbx().DBXWritableRow_SetBcd(h, 1, Bcd(u"1.004999999999999999999")); }, 8, 0, 34,
             "cast(cast(1.00 as numeric(9,2)) as varchar(40))", nullptr},
            {"PFL_DBL", "BCD 1E30",
             [](void* h) { return Dbx().DBXWritableRow_SetBcd(h, 1, Bcd(u"1000000000000000000000000000000")); }, 8, 0,
             34, "cast(cast(1e30 as double precision) as varchar(40))", nullptr},
            {"PFL_OCT", "'abcdef'", [](void* h) { return Dbx().DBXWritableRow_SetString(h, 1, "abcdef", 6); }, 1, 0,
             10, nullptr, "expected length 5, actual 6"}};
        for (const bool immediate : {false, true})
            for (const Other& k : others) {
                std::string outcome[2];
                for (const bool every : {false, true}) {
                    SCOPED_TRACE(std::string(k.value) + " into " + k.procedure +
                                 (every ? " with every input" : " with its last input left out") +
                                 (immediate ? ", ExecuteImmediate" : ", Prepare and Execute") +
                                 (prepared ? ", Prepared" : ""));
                    Command call(host.connection(), u"Dbx.StoredProcedure");
                    if (!immediate) {
                        ASSERT_EQ(0, call.prepare(U16(k.procedure))) << call.message();
                    }
                    call.declare(0, 1, 6);
                    call.declare(1, 1, k.type, k.subType, k.size);
                    ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(call.handle(), 0, ++id));
                    ASSERT_EQ(0, k.set(call.handle())) << call.message();
                    if (every) {
                        call.declare(2, 1, 6);
                        ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(call.handle(), 2, 0));
                    }
                    const DBXResult rc = immediate ? call.runImmediate(U16(k.procedure)) : call.execute();
                    const auto rows = plain.query("select V from FLT where ID = " + std::to_string(id));
                    outcome[every] = rc != 0 ? "refused: " + call.message()
                                             : rows.empty() ? "nothing" : rows[0][0].value_or("<null>");
                }
                EXPECT_EQ(outcome[true], outcome[false])
                    << k.value << " into " << k.procedure << (immediate ? ", ExecuteImmediate" : "")
                    << (prepared ? ", Prepared" : "");
                // And what a plain client's call stores or is refused.
                if (k.engine) {
                    EXPECT_EQ(plain.query(std::string("select ") + k.engine + " from rdb$database").at(0).at(0).value_or("<null>"),
                              outcome[true]);
                } else {
                    EXPECT_NE(std::string::npos, outcome[true].find(k.refusal)) << outcome[true];
                }
            }
    }
}

}  // namespace

KES_EMBEDDED_AND_OVER_TCP(ValuesOfACallThatLeavesInputsToTheirDefaultsAreBoundAsInACallWithEveryInput, kLeftOutSchema, ValuesOfCallsThatLeaveInputsOut)

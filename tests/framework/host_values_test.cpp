// The command-line host as a user runs it: each case runs dbxhost in a process of its own on a fresh database
// and compares what it printed and its exit status, and asks the engine what it stored.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/helper_process.h"
#include "tests/support/temp_database.h"

namespace {

struct HostCase {
    std::string Name;
    std::vector<std::string> Args;  // after the connection's
    int Status = 0;
    std::string Out;  // a part of the standard output, or empty
    std::string Err;  // a part of the standard error, or empty
    std::string Query;  // asked of the engine afterwards: what was stored
    std::string Answer;
};

void PrintTo(const HostCase& c, std::ostream* os) { *os << c.Name; }

const std::vector<std::string> kSchema = {
    "CREATE TABLE V (S SMALLINT, I INTEGER, BI BIGINT, B BOOLEAN, T TIME, TS TIMESTAMP, F FLOAT, "
    "D DOUBLE PRECISION, BT BLOB SUB_TYPE 0)",
    "CREATE TABLE W (I INTEGER)",
    "CREATE PROCEDURE P (A INTEGER) RETURNS (R INTEGER, F FLOAT, M BLOB SUB_TYPE 1) AS BEGIN "
    "INSERT INTO W VALUES (:A); R = A * 2; F = 1.5; M = 'memo'; END",
};

const std::string kNothingStored = "SELECT COUNT(*) FROM V";

// The engine's own text of a column; blob bytes as they are.
std::string StoredText(const std::string& column) {
    return column == "BT" ? "CAST(BT AS VARCHAR(16) CHARACTER SET OCTETS)" : column;
}

std::vector<std::string> Insert(const std::string& spec, const std::string& column) {
    return {"-p", spec, "INSERT INTO V (" + column + ") VALUES (?)"};
}

// A parameter value that reaches the engine as the answer says.
HostCase Stored(std::string name, const std::string& spec, const std::string& column, std::string answer) {
    return {std::move(name), Insert(spec, column), 0, "", "", "SELECT " + StoredText(column) + " FROM V",
            std::move(answer)};
}

// A parameter value refused with the message: the statement does not run.
HostCase Refused(std::string name, const std::string& spec, const std::string& column, const std::string& message) {
    return {std::move(name), Insert(spec, column), 1, "", "Error: " + message + "\n", kNothingStored, "0"};
}

// A statement or request whose printed result or refusal is what counts.
HostCase Printed(std::string name, std::vector<std::string> args, int status, std::string out, std::string err) {
    return {std::move(name), std::move(args), status, std::move(out), std::move(err), "", ""};
}

const std::string kMemoWithNul = "SELECT CAST('a' || ASCII_CHAR(0) || 'b' AS BLOB SUB_TYPE 1) AS M FROM RDB$DATABASE";
const std::string kProcedure = "EXECUTE PROCEDURE P ?";

const HostCase kCases[] = {
    // Integers within their type's range, or refused.
    Refused("SmallintAboveRange", "smallint:70000", "S", "not a smallint: 70000"),
    Refused("SmallintBelowRange", "smallint:-32769", "S", "not a smallint: -32769"),
    Stored("SmallintLowest", "smallint:-32768", "S", "-32768"),
    Refused("IntAboveRange", "int:4294967297", "I", "not an int: 4294967297"),
    Stored("IntHighest", "int:2147483647", "I", "2147483647"),
    Refused("BigintNotANumber", "bigint:12x", "BI", "not a bigint: 12x"),
    // The usual spellings of a truth value in any case, nothing else.
    Stored("BoolTrueCapitals", "bool:TRUE", "B", "TRUE"),
    Stored("BoolTrueCapitalised", "bool:True", "B", "TRUE"),
    Stored("BoolOn", "bool:On", "B", "TRUE"),
    Stored("BoolYes", "bool:YES", "B", "TRUE"),
    Stored("BoolOne", "bool:1", "B", "TRUE"),
    Stored("BoolOff", "bool:off", "B", "FALSE"),
    Stored("BoolNo", "bool:No", "B", "FALSE"),
    Stored("BoolZero", "bool:0", "B", "FALSE"),
    Refused("BoolMaybe", "bool:maybe", "B", "not a bool: maybe"),
    Refused("BoolEmpty", "bool:", "B", "not a bool: "),
    // A time's fraction is a decimal fraction of a second, to the millisecond.
    Stored("TimeHalfSecond", "time:12:30:15.5", "T", "12:30:15.5000"),
    Stored("TimeZerosBeyondMilliseconds", "time:12:30:15.1230", "T", "12:30:15.1230"),
    Stored("TimeWithoutSeconds", "time:7:05", "T", "07:05:00.0000"),
    Refused("TimeFinerThanMilliseconds", "time:12:30:15.1234", "T", "finer than a millisecond: 12:30:15.1234"),
    Refused("TimeTrailingText", "time:12:30:15xyz", "T", "not a time (hh:nn[:ss[.fff]]): 12:30:15xyz"),
    Refused("TimeFractionWithoutDigits", "time:12:30:15.", "T", "not a time (hh:nn[:ss[.fff]]): 12:30:15."),
    Stored("TimeStampHalfSecond", "timestamp:2024-01-05 12:30:15.5", "TS", "05-JAN-2024 12:30:15.5000"),
    Stored("TimeStampWithT", "timestamp:2024-01-05T23:59:59.999", "TS", "05-JAN-2024 23:59:59.9990"),
    Refused("TimeStampTrailingText", "timestamp:2024-01-05 12:30:15xyz", "TS",
            "not a time stamp (yyyy-mm-dd[ hh:nn[:ss[.fff]]]): 2024-01-05 12:30:15xyz"),
    Refused("TimeStampFinerThanMilliseconds", "timestamp:2024-01-05 12:30:15.0001", "TS",
            "finer than a millisecond: 2024-01-05 12:30:15.0001"),
    Refused("TimeStampDateTrailingText", "timestamp:2024-01-05x", "TS",
            "not a time stamp (yyyy-mm-dd[ hh:nn[:ss[.fff]]]): 2024-01-05x"),
    // Floating-point values within the type's finite range.
    Refused("SingleBeyondRange", "single:1e300", "F", "not a single: 1e300"),
    Refused("SingleRoundedToZero", "single:1e-50", "F", "not a single: 1e-50"),
    Stored("SingleLargest", "single:3.4028235e38", "F", "3.4028235e+38"),
    Refused("SingleJustBeyondRange", "single:-3.4028236e38", "F", "not a single: -3.4028236e38"),
    Refused("DoubleNotANumber", "double:nan", "D", "not a double: nan"),
    Refused("DoubleInfinity", "double:-inf", "D", "not a double: -inf"),
    Refused("DoubleBeyondRange", "double:1e400", "D", "not a double: 1e400"),
    Stored("DoubleWithExponent", "double:-2.5e10", "D", "-25000000000.00000"),
    // Bytes are pairs of hex digits, blanks allowed between pairs.
    Refused("BytesSigns", "bytes:-1+2", "BT", "not hex bytes: -1+2"),
    Refused("BytesHexPrefix", "bytes:0x12", "BT", "not hex bytes: 0x12"),
    Refused("BytesBlankInsideAPair", "bytes:0 1", "BT", "not hex bytes: 0 1"),
    Stored("BytesBlanksBetweenPairs", "bytes:01 02  fF", "BT", "\x01\x02\xff"),
    // An output parameter the host cannot read is refused before anything runs; the others are read.
    {"OutputMemoRefusedBeforeRunning",
     {"-p", "int:7", "-p", "out:int", "-p", "out:single", "-p", "out:memo", kProcedure},
     2, "", "an output parameter cannot be memo", "SELECT COUNT(*) FROM W", "0"},
    {"OutputBytesRefusedBeforeRunning", {"-p", "int:7", "-p", "out:bytes", kProcedure},
     2, "", "an output parameter cannot be bytes", "SELECT COUNT(*) FROM W", "0"},
    {"OutputSingle", {"-p", "int:7", "-p", "out:int", "-p", "out:single", kProcedure},
     0, "Output parameter 1: 14\nOutput parameter 2: 1.5\n", "", "SELECT I FROM W", "7"},
    // A text prints whole, a NUL in it escaped.
    Printed("NulInMemo", {kMemoWithNul}, 0, "M   \n----\na\\0b\n(1 row)\n", ""),
    Printed("NulInMemoCsv", {"--csv", kMemoWithNul}, 0, "M\r\na\\0b\r\n", ""),
    // CSV tells a null from an empty text.
    Printed("CsvNullAndEmptyText",
            {"--csv", "SELECT CAST('' AS VARCHAR(3)) AS E, CAST(NULL AS VARCHAR(3)) AS N, CAST('x' AS VARCHAR(3)) AS V "
                      "FROM RDB$DATABASE"},
            0, "E,N,V\r\n\"\",,x\r\n", ""),
    // A catalogue request that the driver refuses is named.
    Printed("CatalogueUnknownWord", {"-m", "GetTable %"}, 1, "",
            "Error 5: unknown or unsupported catalogue request word \"GetTable\"\n"),
    Printed("CatalogueUnsupportedWord", {"-m", "GetPackages %"}, 1, "",
            "Error 5: unknown or unsupported catalogue request word \"GetPackages\"\n"),
    Printed("CatalogueEmpty", {"-m", ""}, 1, "",
            "Error 5: no request word at the start of the catalogue request \"\"\n"),
    Printed("CatalogueLeadingBlank", {"-m", " GetTables %"}, 1, "",
            "Error 5: no request word at the start of the catalogue request \" GetTables %\"\n"),
    // The driver's own reading of a request stays: one name part lists the columns of every table.
    Printed("CatalogueColumnsOfEveryTable", {"--csv", "-m", "GetColumns V"}, 0, ",W,I,", ""),
};

class Host : public kes::test::TempDatabaseTest, public ::testing::WithParamInterface<HostCase> {
protected:
    void SetUp() override {
        TempDatabaseTest::SetUp();
        if (!HasFatalFailure()) exec(kSchema);
    }

    kes::test::CapturedRun runHost(const std::vector<std::string>& args) {
        std::vector<std::string> all = {KES_DBXHOST, "-d", databasePath(), "-u", "SYSDBA", "--password", "x",
                                        "-P", "ServerCharSet=UTF8"};
        all.insert(all.end(), args.begin(), args.end());
        return kes::test::RunCapturingProcess(all, {}, std::chrono::seconds(60));
    }
};

TEST_P(Host, PrintsAndStoresWhatWasGiven) {
    const HostCase& c = GetParam();
    const kes::test::CapturedRun run = runHost(c.Args);
    EXPECT_EQ(run.Status, c.Status) << run.Err;
    if (!c.Out.empty()) {
        EXPECT_NE(run.Out.find(c.Out), std::string::npos) << run.Out;
    }
    if (!c.Err.empty()) {
        EXPECT_NE(run.Err.find(c.Err), std::string::npos) << run.Err;
    }
    if (c.Status == 0) {
        EXPECT_EQ(run.Err, "");
    }
    if (c.Query.empty()) return;
    kes::test::ClientSession engine(databasePath());
    const auto rows = engine.query(c.Query);
    ASSERT_EQ(rows.size(), 1u) << c.Query;
    ASSERT_EQ(rows[0].size(), 1u);
    ASSERT_TRUE(rows[0][0].has_value()) << c.Query;
    EXPECT_EQ(*rows[0][0], c.Answer) << kes::test::Hex(*rows[0][0]);
}

INSTANTIATE_TEST_SUITE_P(Cases, Host, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HostCase>& info) { return info.param.Name; });

}  // namespace

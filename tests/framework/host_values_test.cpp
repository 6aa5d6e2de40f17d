// The command-line host as a user runs it: each case runs dbxhost in a process of its own on a fresh database
// and compares what it printed and its exit status, and asks the engine what it stored.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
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
    std::string Script;  // the file that an argument "@script" names
    bool AsIsql = false;  // isql, running the script on a database of its own, leaves the same answer
    bool WholeOut = false;  // Out is the whole standard output
};

void PrintTo(const HostCase& c, std::ostream* os) { *os << c.Name; }

const std::vector<std::string> kSchema = {
    "CREATE TABLE V (S SMALLINT, I INTEGER, BI BIGINT, B BOOLEAN, T TIME, TS TIMESTAMP, F FLOAT, "
    "D DOUBLE PRECISION, BT BLOB SUB_TYPE 0, DT DATE, U VARCHAR(20), L VARCHAR(20) CHARACTER SET WIN1252)",
    "CREATE TABLE W (I INTEGER)",
    "CREATE PROCEDURE P (A INTEGER) RETURNS (R INTEGER, F FLOAT, M BLOB SUB_TYPE 1) AS BEGIN "
    "INSERT INTO W VALUES (:A); R = A * 2; F = 1.1; M = 'memo'; END",
    // Texts longer than the 256 characters of a default output declaration, in columns longer still.
    "CREATE PROCEDURE LONG_TEXTS RETURNS (S VARCHAR(8000), W VARCHAR(300), E VARCHAR(150) CHARACTER SET UTF8) AS "
    "BEGIN S = REPLACE(LPAD('', 300, 'X'), 'X', _UTF8 x'C3A9'); W = S; "
    "E = REPLACE(LPAD('', 150, 'X'), 'X', _UTF8 x'F09F9880'); END",
    "CREATE TABLE LT (S VARCHAR(8000), E VARCHAR(8000) CHARACTER SET UTF8)",
    "CREATE TABLE OC (V VARCHAR(5) CHARACTER SET OCTETS)",
    // Outputs whose UTF-8 takes more bytes than their set, and their UTF-16 more units than 32,767 / 3; each
    // procedure reads the value the engine stores and does some work of its own.
    "CREATE TABLE NARROW (C CHAR(3) CHARACTER SET WIN1251, K CHAR(3) CHARACTER SET SJIS_0208, "
    "L VARCHAR(12000) CHARACTER SET WIN1252)",
    "INSERT INTO NARROW VALUES (_UTF8 x'D0B6D0B6D0B6', _UTF8 x'EFBDB1EFBDB1EFBDB1EFBDB1EFBDB1EFBDB1', "
    "LPAD(_WIN1252 '', 12000, _WIN1252 x'E9'))",
    "CREATE PROCEDURE CYRILLIC RETURNS (C CHAR(3) CHARACTER SET WIN1251) AS BEGIN INSERT INTO W VALUES (1); "
    "SELECT C FROM NARROW INTO :C; END",
    "CREATE PROCEDURE KANA RETURNS (K CHAR(3) CHARACTER SET SJIS_0208) AS BEGIN INSERT INTO W VALUES (2); "
    "SELECT K FROM NARROW INTO :K; END",
    "CREATE PROCEDURE LATIN RETURNS (L VARCHAR(12000) CHARACTER SET WIN1252) AS BEGIN INSERT INTO W VALUES (3); "
    "SELECT L FROM NARROW INTO :L; END",
    "CREATE PROCEDURE COUNTED RETURNS (N INTEGER, D DOUBLE PRECISION, TS TIMESTAMP) AS BEGIN "
    "INSERT INTO W VALUES (4); SELECT COUNT(*), 0.5, TIMESTAMP '2024-01-05 12:30:15.5' FROM W INTO :N, :D, :TS; END",
    // Procedures with no output and with one; each leaves a row behind when it runs.
    "CREATE PROCEDURE P0 AS BEGIN INSERT INTO W VALUES (5); END",
    "CREATE PROCEDURE P1 RETURNS (R INTEGER) AS BEGIN INSERT INTO W VALUES (6); R = 6; END",
    // A thousand rows whose text converts to its number but in row 900.
    "CREATE TABLE NINE (ID INTEGER, S VARCHAR(10))",
    "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 1000) DO BEGIN "
    "INSERT INTO NINE VALUES (:I, IIF(:I = 900, 'x', :I)); I = I + 1; END END",
    "CREATE PROCEDURE FRACTIONS RETURNS (D DOUBLE PRECISION, F FLOAT, N NUMERIC(18,6), V VARCHAR(10)) AS BEGIN "
    "INSERT INTO W VALUES (5); D = 0.123456; F = 2.5; N = 1.234567; V = '12.5'; END",
    "CREATE PROCEDURE OCTETS_OUT RETURNS (O VARCHAR(5) CHARACTER SET OCTETS, C CHAR(4) CHARACTER SET OCTETS, "
    "N VARCHAR(5) CHARACTER SET NONE) AS BEGIN INSERT INTO W VALUES (6); O = x'41FF42'; C = x'0102'; N = 'abc'; END",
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
            std::move(answer), ""};
}

// A parameter value refused with the message, which names the statement and the parameter: the statement does
// not run.
HostCase Refused(std::string name, const std::string& spec, const std::string& column, const std::string& message) {
    const std::string type = spec.substr(0, spec.find(':'));
    return {std::move(name), Insert(spec, column), 1, "",
            "Error: statement 1 \"INSERT INTO V (" + column + ") VALUES (?)\": parameter 0 (" + type + "): " + message +
                "\n",
            kNothingStored, "0", ""};
}

// A statement or request whose printed result or refusal is what counts.
HostCase Printed(std::string name, std::vector<std::string> args, int status, std::string out, std::string err) {
    return {std::move(name), std::move(args), status, std::move(out), std::move(err), "", "", ""};
}

// A wrong command line: its reason and where to read more, nothing else, and nothing runs.
HostCase WrongCommandLine(std::string name, std::vector<std::string> args, const std::string& reason) {
    return {std::move(name), std::move(args), 2, "",
            "dbxhost: " + reason + "\nRun dbxhost --help for the options and the forms of values.\n",
            "SELECT COUNT(*) FROM W", "0", ""};
}

// One statement of the script, the others, before and after it, not run: the input is not UTF-8.
HostCase NotUtf8(std::string name, std::vector<std::string> args, std::string err, std::string script = "") {
    return {std::move(name), std::move(args), 1, "", std::move(err), "SELECT COUNT(*) FROM W", "0", std::move(script)};
}

// A script whose result isql gives too.
HostCase AsIsql(std::string name, std::string script, std::string query, std::string answer, int status = 0) {
    return {std::move(name), {"-f", "@script"}, status, "", "", std::move(query), std::move(answer), std::move(script),
            true};
}

const std::string kProcedureSource =
    "SELECT CAST(RDB$PROCEDURE_SOURCE AS VARCHAR(500)) FROM RDB$PROCEDURES WHERE RDB$PROCEDURE_NAME = 'COMMENTED'";

const std::string kMemoWithNul = "SELECT CAST('a' || ASCII_CHAR(0) || 'b' AS BLOB SUB_TYPE 1) AS M FROM RDB$DATABASE";
const std::string kProcedure = "EXECUTE PROCEDURE P ?";
const std::string kFillW = "INSERT INTO W VALUES (1)";
const std::string kAttachmentCharset =
    "SELECT MON$CHARACTER_SET_ID AS CS FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION";

std::string Repeated(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// A statement whose whole output is what counts.
HostCase PrintedWhole(std::string name, std::vector<std::string> args, int status, std::string out, std::string err) {
    HostCase c = Printed(std::move(name), std::move(args), status, std::move(out), std::move(err));
    c.WholeOut = true;
    return c;
}

// Digits that place every byte, and a last one of their own: a text cut or moved shows.
std::string Placed(std::size_t bytes) {
    return Repeated("0123456789", static_cast<int>(bytes / 10 + 1)).substr(0, bytes - 1) + "Z";
}

// The rows of NINE in CSV up to the one before the row that does not convert.
std::string RowsBeforeRow900() {
    std::string out = "ID,N\r\n";
    for (int i = 1; i < 900; ++i) out += std::to_string(i) + "," + std::to_string(i) + "\r\n";
    return out;
}

// The rows of NINE in CSV before the refused row, whose text the driver refuses.
std::string RowsBefore(int refused) {
    std::string out = "ID,V\r\n";
    for (int i = 1; i < refused; ++i) out += std::to_string(i) + "," + std::to_string(i) + "\r\n";
    return out;
}

// The rows of NINE up to Last, the text of row Refused (two digits, which the caption shows) one that the driver
// refuses, as a statement printed whole.
HostCase RefusedRow(std::string name, int refused, int last) {
    const std::string where = last < 1000 ? " WHERE ID <= " + std::to_string(last) : "";
    const std::string sql = "SELECT ID, CAST(IIF(ID = " + std::to_string(refused) +
                            ", x'41E942', ID) AS VARCHAR(10) CHARACTER SET NONE) AS V FROM NINE" + where +
                            " ORDER BY ID";
    return PrintedWhole(std::move(name), {"-P", "UseUnicode=True", "-P", "ServerCharSet=NONE", "--csv", sql}, 1,
                        RowsBefore(refused),
                        "Error 65535: statement 1 \"" + sql.substr(0, 40) + "...\": Column V of row " +
                            std::to_string(refused) + ": not UTF-8: byte E9 at offset 1 starts no character\n");
}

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
    WrongCommandLine("OutputMemoRefusedBeforeRunning",
                     {"-p", "int:7", "-p", "out:int", "-p", "out:single", "-p", "out:memo", kProcedure},
                     "an output parameter cannot be memo"),
    WrongCommandLine("OutputBytesRefusedBeforeRunning", {"-p", "int:7", "-p", "out:bytes", kProcedure},
                     "an output parameter cannot be bytes"),
    {"OutputSingle", {"-p", "int:7", "-p", "out:int", "-p", "out:single", kProcedure},
     0, "Output parameter 1: 14\nOutput parameter 2: 1.1\n", "", "SELECT I FROM W", "7", ""},
    // An output text is declared as long as the statement describes it, not 256 characters.
    {"OutputTextsLongerThanTheDefault",
     {"-p", "out:str", "-p", "out:wstr", "-p", "out:wstr", "EXECUTE PROCEDURE LONG_TEXTS"}, 0,
     "Output parameter 0: " + Repeated("\xc3\xa9", 300) + "\nOutput parameter 1: " + Repeated("\xc3\xa9", 300) +
         "\nOutput parameter 2: " + Repeated("\xf0\x9f\x98\x80", 150) + "\n",
     "", "", "", ""},
    // The same for the outputs of a statement that is not a procedure call, whose lengths the host cannot ask
    // of the catalogue.
    {"OutputTextsOfReturningLongerThanTheDefault",
     {"-p", "out:str", "-p", "out:wstr", "-p", "out:str",
      "INSERT INTO LT (S, E) VALUES (REPLACE(LPAD('', 300, 'X'), 'X', _UTF8 x'C3A9'), "
      "REPLACE(LPAD('', 8000, 'X'), 'X', _UTF8 x'F09F9880')) RETURNING S, S, E"},
     0,
     "Output parameter 0: " + Repeated("\xc3\xa9", 300) + "\nOutput parameter 1: " + Repeated("\xc3\xa9", 300) +
         "\nOutput parameter 2: " + Repeated("\xf0\x9f\x98\x80", 8000) + "\n",
     "", "SELECT CHAR_LENGTH(S) || ' ' || CHAR_LENGTH(E) FROM LT", "300 8000", ""},
    // An output text is declared as long as any value of its output can be in the getter's unit: UTF-8 bytes of a
    // set whose characters take fewer bytes, UTF-16 units beyond a third of what the client binds.
    {"OutputTextOfASingleByteSet",
     {"-P", "ServerCharSet=WIN1251", "-p", "out:str", "EXECUTE PROCEDURE CYRILLIC"}, 0,
     "Output parameter 0: \xd0\xb6\xd0\xb6\xd0\xb6\n", "", "SELECT CAST(C AS VARCHAR(3)) FROM NARROW",
     "\xd0\xb6\xd0\xb6\xd0\xb6", ""},
    {"OutputTextOfAMultiByteSet", {"-P", "ServerCharSet=SJIS_0208", "-p", "out:str", "EXECUTE PROCEDURE KANA"}, 0,
     "Output parameter 0: " + Repeated("\xef\xbd\xb1", 6) + "\n", "", "SELECT CAST(K AS VARCHAR(6)) FROM NARROW",
     Repeated("\xef\xbd\xb1", 6), ""},
    {"OutputWideTextOf12000Characters",
     {"-P", "ServerCharSet=WIN1252", "-p", "out:wstr", "EXECUTE PROCEDURE LATIN"}, 0,
     "Output parameter 0: " + Repeated("\xc3\xa9", 12000) + "\n", "", "SELECT CHAR_LENGTH(L) FROM NARROW", "12000",
     ""},
    {"OutputWideTextOf12000CharactersInUnicodeMode",
     {"-P", "ServerCharSet=WIN1252", "-P", "UseUnicode=True", "-p", "out:wstr", "EXECUTE PROCEDURE LATIN"}, 0,
     "Output parameter 0: " + Repeated("\xc3\xa9", 12000) + "\n", "", "SELECT CHAR_LENGTH(L) FROM NARROW", "12000",
     ""},
    // A text read of an output of another type gives the engine's text of the value.
    {"OutputTextOfOtherTypes",
     {"-p", "out:str", "-p", "out:wstr", "-p", "out:str", "EXECUTE PROCEDURE COUNTED"}, 0,
     "Output parameter 0: 1\nOutput parameter 1: 0.5000000000000000\nOutput parameter 2: 05-JAN-2024 12:30:15.5000\n",
     "", "SELECT COUNT(*) FROM W", "1", ""},
    // A BCD output holds the output's value with its fraction, whatever its type.
    {"OutputBcdOfEveryType", {"-p", "out:bcd", "-p", "out:bcd", "-p", "out:bcd", "-p", "out:bcd",
                              "EXECUTE PROCEDURE FRACTIONS"},
     0, "Output parameter 0: 0.123456\nOutput parameter 1: 2.5\nOutput parameter 2: 1.234567\nOutput parameter 3: 12.5\n",
     "", "SELECT COUNT(*) FROM W", "1", ""},
    // OCTETS outputs print as OCTETS columns do, in hex as isql prints them (a CHAR with its padding), on a
    // connection of any character set.
    {"OutputOctets", {"-p", "out:str", "-p", "out:wstr", "-p", "out:str", "EXECUTE PROCEDURE OCTETS_OUT"}, 0,
     "Output parameter 0: 41FF42\nOutput parameter 1: 01020000\nOutput parameter 2: abc\n", "",
     "SELECT COUNT(*) FROM W", "1", ""},
    {"OutputOctetsOnAConvertedSet",
     {"-P", "ServerCharSet=WIN1252", "-p", "out:str", "-p", "out:str", "EXECUTE PROCEDURE OCTETS_OUT"}, 0,
     "Output parameter 0: 41FF42\nOutput parameter 1: 01020000\n", "", "SELECT COUNT(*) FROM W", "1", ""},
    {"OutputTextOfAReturnedNumber", {"-p", "out:wstr", "INSERT INTO W VALUES (-2147483648) RETURNING I"}, 0,
     "Output parameter 0: -2147483648\n", "", "SELECT I FROM W", "-2147483648", ""},
    // A statement without output parameters says so before it runs.
    {"OutputOfAStatementThatReturnsRows",
     {"-p", "out:int", "EXECUTE BLOCK RETURNS (I INT) AS BEGIN INSERT INTO W VALUES (1); I = 1; SUSPEND; END"}, 1,
     "", "Error 65535: statement 1 \"EXECUTE BLOCK RETURNS (I INT) AS BEGIN ...\": Parameter 0 is declared as an "
     "output, but the statement has no output parameters: it returns rows\n",
     "SELECT COUNT(*) FROM W", "0", ""},
    {"OutputTextOfAStatementThatReturnsRows",
     {"-p", "out:str", "EXECUTE BLOCK RETURNS (I INT) AS BEGIN INSERT INTO W VALUES (1); I = 1; SUSPEND; END"}, 1,
     "", "the statement has no output parameters: it returns rows\n", "SELECT COUNT(*) FROM W", "0", ""},
    {"OutputOfAStatementWithoutOutputs", {"-p", "int:5", "-p", "out:int", "INSERT INTO W VALUES (?)"}, 1, "",
     "Error 65535: statement 1 \"INSERT INTO W VALUES (?)\": Parameter 1 is declared as an output, but the "
     "statement has no output parameters\n",
     "SELECT COUNT(*) FROM W", "0", ""},
    // Outputs that the statement has no place for are refused before it runs, naming them, whatever runs: a procedure
    // without outputs or with fewer, a block without RETURNS, a RETURNING of fewer columns.
    {"OutputsOfAProcedureWithoutOutputs", {"-p", "out:int", "-p", "out:double", "EXECUTE PROCEDURE P0"}, 1, "",
     "Error 65535: statement 1 \"EXECUTE PROCEDURE P0\": Parameters 0 and 1 are declared as outputs, but the "
     "statement has no output parameters\n",
     "SELECT COUNT(*) FROM W", "0", ""},
    {"OutputBeyondAProceduresOutputs", {"-p", "out:int", "-p", "out:str", "EXECUTE PROCEDURE P1"}, 1, "",
     "Error 65535: statement 1 \"EXECUTE PROCEDURE P1\": Parameter 1 is declared as an output, but the statement "
     "has only 1 output parameter\n",
     "SELECT COUNT(*) FROM W", "0", ""},
    {"OutputOfABlockWithoutReturns", {"-p", "out:timestamp", "EXECUTE BLOCK AS BEGIN INSERT INTO W VALUES (7); END"},
     1, "",
     "Error 65535: statement 1 \"EXECUTE BLOCK AS BEGIN INSERT INTO W ...\": Parameter 0 is declared as an "
     "output, but the statement has no output parameters\n",
     "SELECT COUNT(*) FROM W", "0", ""},
    {"OutputBeyondTheReturnedColumns",
     {"-p", "int:8", "-p", "out:int", "-p", "out:int", "-p", "out:double", "INSERT INTO W VALUES (?) RETURNING I"}, 1,
     "",
     "Error 65535: statement 1 \"INSERT INTO W VALUES (?) RETURNING I\": Parameters 2 and 3 are declared as outputs, "
     "but the statement has only 1 output parameter\n",
     "SELECT COUNT(*) FROM W", "0", ""},
    // A text longer than the client binds in one value reads whole, as isql prints it.
    Printed("TextsOfMoreThan32767Bytes",
            {"-P", "ServerCharSet=NONE", "--csv",
             "SELECT 'a' AS A, q'!" + Placed(32768) + "!' AS R, q'!" + Placed(65000) + "!' AS S FROM RDB$DATABASE"},
            0, "A,R,S\r\na," + Placed(32768) + "," + Placed(65000) + "\r\n", ""),
    // An output text as long as the client binds reads whole; a longer one is refused naming it, before it runs.
    {"OutputTextOf32767Bytes",
     {"-P", "ServerCharSet=NONE", "-p", "out:str", "INSERT INTO W VALUES (9) RETURNING q'!" + Placed(32767) + "!'"}, 0,
     "Output parameter 0: " + Placed(32767) + "\n", "", "SELECT COUNT(*) FROM W", "1", ""},
    {"OutputTextOfMoreThan32767Bytes",
     {"-P", "ServerCharSet=NONE", "-p", "out:str", "INSERT INTO W VALUES (9) RETURNING q'!" + Placed(32768) + "!'"}, 1,
     "", ": Output parameter 0 is described as a text of 32768 bytes, longer than the 32767 bytes the client "
     "binds for one value\n",
     "SELECT COUNT(*) FROM W", "0", ""},
    // The rows before one that fails to fetch are printed, then the failure.
    PrintedWhole("RowsBeforeAFetchFailure", {"--csv", "SELECT ID, CAST(S AS INTEGER) AS N FROM NINE ORDER BY ID"}, 1,
                 RowsBeforeRow900(),
                 "Error 65535: statement 1 \"SELECT ID, CAST(S AS INTEGER) AS N FROM ...\": Overflow occurred "
                 "during data type conversion..\nconversion error from string \"x\"\n"),
    // So are the rows before a value that the driver refuses: a NONE text that is not UTF-8, read as UTF-8.
    RefusedRow("RowsBeforeARefusedValue", 13, 1000),
    // Also in the last block of the rows, a short one in which the engine reported their end.
    RefusedRow("RowsBeforeARefusedValueInTheOnlyBlock", 12, 20),
    RefusedRow("RowsBeforeARefusedValueInTheLastBlock", 55, 60),
    // A variable-bytes value of one byte prints as that byte, not as its length.
    {"OctetsOfOneByte", {"INSERT INTO OC VALUES (x'71')", "--csv", "SELECT V FROM OC"}, 0, "V\r\n71\r\n", "",
     "SELECT V FROM OC", "q", ""},
    {"OctetsOfOneHighByte", {"INSERT INTO OC VALUES (x'FF')", "--csv", "SELECT V FROM OC"}, 0, "V\r\nFF\r\n", "",
     "SELECT V FROM OC", "\xff", ""},
    {"OctetsOfTwoBytes", {"INSERT INTO OC VALUES (x'7172')", "--csv", "SELECT V FROM OC"}, 0, "V\r\n7172\r\n", "",
     "SELECT V FROM OC", "qr", ""},
    {"OctetsEmpty", {"INSERT INTO OC VALUES (x'')", "--csv", "SELECT V FROM OC"}, 0, "V\r\n\"\"\r\n", "",
     "SELECT V FROM OC", "", ""},
    // SET TERM back from a terminator of two characters, with and without blanks after it, as isql takes it.
    {"SetTermBackFromTwoCharacters", {"-f", "@script"}, 0, "", "", "SELECT COUNT(*) FROM W", "2",
     "SET TERM ## ;\nINSERT INTO W VALUES (1)##\nSET TERM ; ##\nINSERT INTO W VALUES (2);\n"},
    {"SetTermFollowedAtOnceByAStatement", {"-f", "@script"}, 0, "", "", "SELECT COUNT(*) FROM W", "2",
     "set term ## ;insert into W values (1)##set term ;##insert into W values (2);"},
    // A Q-literal ends at its closing character and a quote, as isql reads it: a quote or a terminator inside is
    // text.
    AsIsql("ScriptQLiteralHoldingAQuoteAndATerminator", "INSERT INTO V (U) VALUES (q'{it's; x}');\n" + kFillW + ";\n",
           "SELECT U || (SELECT COUNT(*) FROM W) FROM V", "it's; x1"),
    AsIsql("ScriptQLiteralsOfEveryDelimiter",
           "INSERT INTO V (U) VALUES (Q'(a;')');\nINSERT INTO V (U) VALUES (q'[';]');\n"
           "INSERT INTO V (U) VALUES (q'<;'>');\nINSERT INTO V (U) VALUES (q'!x'; !');\n"
           "INSERT INTO V (U) VALUES (q''a;'');\nINSERT INTO V (U) VALUES (q'}';}');\n"
           "INSERT INTO V (U) VALUES (q'{a;}}' || ';');\n",
           "SELECT LIST(U, '|') FROM V", "a;'|';|;'|x'; |a;|';|a;};"),
    AsIsql("ScriptQLiteralUnderAnotherTerminator",
           "SET TERM ^ ;\nEXECUTE BLOCK AS BEGIN INSERT INTO V (U) VALUES (q'{it's ^;}'); END^\nSET TERM ; ^\n" +
               kFillW + ";\n",
           "SELECT U || (SELECT COUNT(*) FROM W) FROM V", "it's ^;1"),
    // A statement reaches the engine with the comments inside it, as isql sends it: a procedure keeps them in its
    // source. Only what stands before a statement is left out.
    // A comment in a SET TERM statement or a COMMIT is no part of what it names.
    AsIsql("ScriptSetTermWithComments",
           "set term ^ -- switch\n;\nINSERT INTO W VALUES (1)^\nset term ; /* back */ ^\nINSERT INTO W VALUES (2);\n",
           "SELECT COUNT(*) FROM W", "2"),
    AsIsql("ScriptCommitAndRollbackWithComments",
           "INSERT INTO W VALUES (1);\ncommit -- done\n;\nrollback /* nothing to undo */ work;\n"
           "INSERT INTO W VALUES (2);\n",
           "SELECT LIST(I, '|') FROM W", "1|2"),
    AsIsql("ScriptProcedureKeepsItsComments",
           "/* before; */ -- also before;\nSET TERM ^ ;\n-- before the procedure ^\n"
           "CREATE PROCEDURE COMMENTED RETURNS (R INTEGER) AS\nBEGIN\n  /* a block; comment ^ */\n"
           "  R = 1; -- a line comment; ^ here\n  SUSPEND;\nEND -- after its end\n /* and after that */ ^\n"
           "SET TERM ; ^\n",
           kProcedureSource,
           "BEGIN\n  /* a block; comment ^ */\n  R = 1; -- a line comment; ^ here\n  SUSPEND;\nEND -- after its end\n"
           " /* and after that */"),
    AsIsql("ScriptViewKeepsItsComments",
           "CREATE VIEW COMMENTED_VIEW AS SELECT /* a; */ I FROM W -- the end;\n;\n",
           "SELECT CAST(RDB$VIEW_SOURCE AS VARCHAR(500)) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'COMMENTED_VIEW'",
           "SELECT /* a; */ I FROM W -- the end;"),
    // What the host printed for the statements before one that ends the process (the engine runs in it) is out.
    {"OutputWrittenBeforeTheEngineDies",
     {kFillW, "SELECT I FROM W", "SELECT MOD(-9223372036854775808, -1) FROM RDB$DATABASE"}, 128 + SIGFPE,
     "Rows affected: 1\nI\n-\n1\n(1 row)\n", "", "SELECT COUNT(*) FROM W", "1", ""},
    // A date is yyyy-mm-dd: four digits, two and two, no signs, nothing around them.
    Stored("DateLeapDay", "date:2024-02-29", "DT", "2024-02-29"),
    Stored("DateFirstOfTheEra", "date:0001-01-01", "DT", "0001-01-01"),
    Refused("DateTwoDigitYear", "date:24-02-29", "DT", "not a date (yyyy-mm-dd): 24-02-29"),
    Refused("DateYearBeyond32Bits", "date:4294969320-02-29", "DT", "not a date (yyyy-mm-dd): 4294969320-02-29"),
    Refused("DateMonthBeyond32Bits", "date:2024-4294967298-29", "DT", "not a date (yyyy-mm-dd): 2024-4294967298-29"),
    Refused("DateSigns", "date:+2024-+02-+29", "DT", "not a date (yyyy-mm-dd): +2024-+02-+29"),
    Refused("DateOneDigitMonth", "date:2024-2-29", "DT", "not a date (yyyy-mm-dd): 2024-2-29"),
    Refused("DateLeadingBlank", "date: 2024-02-29", "DT", "not a date (yyyy-mm-dd):  2024-02-29"),
    Refused("DateYearZero", "date:0000-01-01", "DT", "not a date (yyyy-mm-dd): 0000-01-01"),
    Refused("DateNotInTheCalendar", "date:2023-02-29", "DT", "not a date (yyyy-mm-dd): 2023-02-29"),
    Refused("TimeStampTwoDigitYear", "timestamp:24-01-05 12:30", "TS",
            "not a time stamp (yyyy-mm-dd[ hh:nn[:ss[.fff]]]): 24-01-05 12:30"),
    Refused("TimeStampSigns", "timestamp:+2024-01-+5", "TS",
            "not a time stamp (yyyy-mm-dd[ hh:nn[:ss[.fff]]]): +2024-01-+5"),
    // One sign at most.
    Stored("IntPlusSign", "int:+5", "I", "5"),
    Refused("SmallintTwoSigns", "smallint:+-5", "S", "not a smallint: +-5"),
    Refused("IntTwoSigns", "int:+-5", "I", "not an int: +-5"),
    Refused("BigintTwoSigns", "bigint:+-5", "BI", "not a bigint: +-5"),
    Refused("SingleTwoSigns", "single:+-5", "F", "not a single: +-5"),
    Refused("DoubleTwoSigns", "double:+-5", "D", "not a double: +-5"),
    // A single is read as a single: the nearest single of the text, not of a double nearest to it.
    Stored("SingleNearestOfItsText", "single:1.0000000596046447753906250000000001", "F", "1.0000001"),
    Stored("SingleRoundingToTheLargest", "single:3.40282356779733661637539395458142568447e38", "F", "3.4028235e+38"),
    // Numbers print as the shortest text that reads back as the same value, in the table and in CSV.
    Printed("DoubleShortestText", {"SELECT 1e-1 + 2e-1 AS D FROM RDB$DATABASE"}, 0,
            "                  D\n-------------------\n0.30000000000000004\n", ""),
    Printed("DoubleNextAfterOne", {"--csv", "SELECT 1e0 + POWER(2e0, -52) AS D FROM RDB$DATABASE"}, 0,
            "D\r\n1.0000000000000002\r\n", ""),
    Printed("DoubleLargest", {"--csv", "SELECT 1.7976931348623157e308 AS D FROM RDB$DATABASE"}, 0,
            "D\r\n1.7976931348623157e+308\r\n", ""),
    // Text that is not UTF-8 is refused before anything runs, naming the statement, the parameter and the byte.
    NotUtf8("NotUtf8WideParameter", {kFillW, "-p", "wstr:caf\xff", "INSERT INTO V (U) VALUES (?)"},
            "Error: statement 2 \"INSERT INTO V (U) VALUES (?)\": parameter 0 (wstr): not UTF-8: byte FF at offset "
            "3 starts no character\n"),
    NotUtf8("NotUtf8Parameter", {"-p", "str:\xe9t\xe9", "INSERT INTO V (U) VALUES (?)", kFillW},
            "Error: statement 1 \"INSERT INTO V (U) VALUES (?)\": parameter 0 (str): not UTF-8: byte E9 at offset 0 "
            "starts no character\n"),
    NotUtf8("NotUtf8Statement", {kFillW, "-e", "INSERT INTO V (U) VALUES ('\xff')"},
            "Error: statement 2 \"INSERT INTO V (U) VALUES ('\xef\xbf\xbd')\": not UTF-8: byte FF at offset 27 "
            "starts no character\n"),
    NotUtf8("NotUtf8Script", {"-f", "@script"},
            "Error: statement 2 \"INSERT INTO V (L) VALUES ('caf\xef\xbf\xbd')\": not UTF-8: byte E9 at offset 30 "
            "starts no character\n",
            kFillW + ";\nINSERT INTO V (L) VALUES ('caf\xe9');\n" + kFillW + ";\n"),
    WrongCommandLine("NotUtf8ConnectionProperty", {"-P", "RoleName=\xff"},
                     "-P: not UTF-8: byte FF at offset 9 starts no character"),
    // The host reads and writes UTF-8: the connection is UTF-8 unless a character set is given.
    Stored("DefaultCharacterSetUtf8", "str:h\xc3\xa9llo \xe2\x82\xac", "L", "h\xc3\xa9llo \xe2\x82\xac"),
    Printed("DefaultCharacterSet", {"--csv", kAttachmentCharset}, 0, "CS\r\n4\r\n", ""),
    Printed("GivenCharacterSet", {"-P", "servercharset=WIN1252", "--csv", kAttachmentCharset}, 0, "CS\r\n53\r\n", ""),
    // A row of one null reads back as one empty field, not as no field.
    Printed("CsvNullOnly", {"--csv", "SELECT CAST(NULL AS VARCHAR(3)) AS N FROM RDB$DATABASE"}, 0, "N\r\n\"\"\r\n", ""),
    // A failure names its statement: its number and first words.
    Printed("FailingStatementNamed", {kFillW, "SELECT NO_SUCH_COLUMN FROM RDB$DATABASE"}, 1, "",
            "Error 65535: statement 2 \"SELECT NO_SUCH_COLUMN FROM RDB$DATABASE\": "),
    Printed("LongStatementNamedByItsFirstWords",
            {"SELECT NO_SUCH_COLUMN,\n  ANOTHER_COLUMN, A_THIRD_ONE FROM RDB$DATABASE"}, 1, "",
            "Error 65535: statement 1 \"SELECT NO_SUCH_COLUMN, ANOTHER_COLUMN, ...\": "),
    {"ScriptStatementNamed", {"-f", "@script"}, 1, "",
     "Error 65535: statement 2 \"SELECT NO_SUCH_COLUMN FROM RDB$DATABASE ...\": ",
     "SELECT COUNT(*) FROM W", "2",
     kFillW + ";\nSELECT NO_SUCH_COLUMN /* a comment */ FROM RDB$DATABASE WHERE 1 = 1 AND 2 = 2;\n" + kFillW + ";\n"},
    // A wrong command line says why in one line and points at the help.
    WrongCommandLine("UnknownOption", {"--frobnicate", kFillW}, "unknown option --frobnicate"),
    WrongCommandLine("ParameterBeforeCatalogueRequest", {"-p", "int:1", "-m", "GetTables %"},
                     "-p given before -m: a catalogue request takes no parameters"),
    WrongCommandLine("ParameterBeforeScript", {"-p", "int:1", "-f", "@script", kFillW},
                     "-p given before -f: the statements of a script take no parameters"),
    WrongCommandLine("ParameterAfterLastStatement", {kFillW, "-p", "int:1"}, "-p given after the last statement"),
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
            "Error 5: statement 1 \"META GetTable %\": unknown or unsupported catalogue request word \"GetTable\"\n"),
    Printed("CatalogueUnsupportedWord", {"-m", "GetPackages %"}, 1, "",
            "Error 5: statement 1 \"META GetPackages %\": unknown or unsupported catalogue request word "
            "\"GetPackages\"\n"),
    Printed("CatalogueEmpty", {"-m", ""}, 1, "",
            "Error 5: statement 1 \"META\": no request word at the start of the catalogue request \"\"\n"),
    Printed("CatalogueLeadingBlank", {"-m", " GetTables %"}, 1, "",
            "Error 5: statement 1 \"META GetTables %\": no request word at the start of the catalogue request "
            "\" GetTables %\"\n"),
    // The driver's own reading of a request stays: one name part lists the columns of every table.
    Printed("CatalogueColumnsOfEveryTable", {"--csv", "-m", "GetColumns V"}, 0, ",W,I,", ""),
    // A marker without a value is refused as the engine refuses a "?" without one, and nothing runs; a null given
    // on purpose is stored.
    {"MarkerWithoutValue", {"INSERT INTO V (I, S) VALUES (:I, 5)"}, 1, "",
     "\": No value for parameter 0 (I): none was given\n", kNothingStored, "0", ""},
    {"QuestionMarkWithoutValue", {"INSERT INTO V (I, S) VALUES (?, 5)"}, 1, "",
     "Wrong number of parameters (expected 1, got 0)", kNothingStored, "0", ""},
    {"ReturningMarkerWithoutValue",
     {"-p", "int:7", "INSERT INTO V (I, U) VALUES (:I, 'x') RETURNING I, U || CAST(:P AS VARCHAR(5))"}, 1, "",
     "\": No value for parameter 1 (P): none was given\n", kNothingStored, "0", ""},
    {"MarkerSetNull", {"-p", "null:int", "INSERT INTO V (I, S) VALUES (:I, 5)"}, 0, "", "",
     "SELECT COUNT(*) FROM V WHERE I IS NULL AND S = 5", "1", ""},
    // The values given belong to the next statement only, and a script's statements take none: a statement with a
    // marker among others is refused (isql does not know the marker) and the others run.
    {"MarkerOfTheSecondStatementWithoutValue",
     {"-p", "int:5", "INSERT INTO W VALUES (:A)", "INSERT INTO W VALUES (:B)"}, 1, "",
     "\": No value for parameter 0 (B): none was given\n", "SELECT COUNT(*) || ':' || MIN(I) FROM W", "1:5", ""},
    {"MarkerInAScriptWithoutValue", {"-f", "@script"}, 1, "", "\": No value for parameter 0 (X): none was given\n",
     "SELECT COUNT(*) || ':' || SUM(I) FROM W", "2:4", "INSERT INTO W VALUES (1);\nINSERT INTO W VALUES (:X);\nINSERT INTO W VALUES (3);\n",
     true},
    // An output too narrow for its value is refused naming it.
    Printed("OutputBeyondItsType", {"-p", "int:20000", "-p", "out:smallint", "EXECUTE PROCEDURE P(?)"}, 1, "",
            "\": Output parameter 1: numeric value 40000 is out of the range of a 16-bit integer: -32768 to 32767\n"),
};

class Host : public kes::test::TempDatabaseTest, public ::testing::WithParamInterface<HostCase> {
protected:
    void SetUp() override {
        TempDatabaseTest::SetUp();
        if (!HasFatalFailure()) exec(kSchema);
    }

    // With the connection's arguments, and no character set: the host's default is what a user gets.
    kes::test::CapturedRun runHost(const HostCase& c) {
        std::vector<std::string> all = {KES_DBXHOST, "-d", databasePath(), "-u", "SYSDBA", "--password", "x"};
        for (const std::string& arg : c.Args) {
            if (arg != "@script") {
                all.push_back(arg);
                continue;
            }
            const std::string path = (dir_.path() / "script.sql").string();
            std::ofstream(path, std::ios::binary) << c.Script;
            all.push_back(path);
        }
        // A division fault ends the host as it ends isql, also under the sanitizer, which would otherwise report it.
        const char* sanitizer = std::getenv("ASAN_OPTIONS");
        const std::string options = (sanitizer && *sanitizer ? std::string(sanitizer) + ":" : "") + "handle_sigfpe=0";
        return kes::test::RunCapturingProcess(all, {"ASAN_OPTIONS=" + options}, std::chrono::seconds(60));
    }

    static std::string answerOf(const std::string& database, const std::string& query) {
        kes::test::ClientSession engine(database);
        const auto rows = engine.query(query);
        if (rows.size() != 1 || rows[0].size() != 1 || !rows[0][0]) {
            ADD_FAILURE() << query << ": not one value";
            return {};
        }
        return *rows[0][0];
    }

    // The case's script run by isql on a fresh database of the same schema, and the query's answer there.
    std::string isqlAnswer(const HostCase& c) {
        const std::string database = (dir_.path() / "isql.fdb").string();
        kes::test::CreateDatabase(database);
        kes::test::ExecuteStatements(database, kSchema);
        const std::string script = (dir_.path() / "isql.sql").string();
        std::ofstream(script, std::ios::binary) << c.Script;
        const kes::test::CapturedRun run = kes::test::RunCapturingProcess(
            {KES_ISQL, "-q", "-ch", "UTF8", "-user", "SYSDBA", "-i", script, database}, {}, std::chrono::seconds(60));
        EXPECT_EQ(run.Err.empty(), c.Status == 0) << run.Err;
        return answerOf(database, c.Query);
    }
};

TEST_P(Host, PrintsAndStoresWhatWasGiven) {
    const HostCase& c = GetParam();
    const kes::test::CapturedRun run = runHost(c);
    EXPECT_EQ(run.Status, c.Status) << run.Err;
    if (c.WholeOut) {
        EXPECT_EQ(run.Out, c.Out);
    } else if (!c.Out.empty()) {
        EXPECT_NE(run.Out.find(c.Out), std::string::npos) << run.Out;
    }
    if (c.Status == 2) {
        // A wrong command line prints nothing else.
        EXPECT_EQ(run.Err, c.Err);
    } else if (!c.Err.empty()) {
        EXPECT_NE(run.Err.find(c.Err), std::string::npos) << run.Err;
    }
    if (c.Status == 0) {
        EXPECT_EQ(run.Err, "");
    }
    if (c.Query.empty()) return;
    const std::string answer = answerOf(databasePath(), c.Query);
    EXPECT_EQ(answer, c.Answer) << kes::test::Hex(answer);
    if (c.AsIsql) {
        EXPECT_EQ(answer, isqlAnswer(c)) << "isql's answer differs";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Host, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HostCase>& info) { return info.param.Name; });

}  // namespace

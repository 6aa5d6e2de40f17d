// Values that the driver itself refuses while it converts a fetched block of rows (a NONE text that is not UTF-8,
// read as UTF-8 in Unicode mode; bytes that are no character of an 8-bit connection's set): every row before the
// refused one arrives with its values, Next fails at that row naming the column and the row, and every Next after it
// fails the same way, as where the engine fails a row. That holds in the block in which the engine also reports the
// end of the result, embedded and over TCP.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/dbexpress/blackbox_fixture.h"
#include "tests/support/firebird_server.h"

namespace {

using namespace kes::test::blackbox;

constexpr int kRows = 60;
const std::string kNotUtf8 = "not UTF-8: byte E9 at offset 1 starts no character";
const std::string kNoSjis = "The text holds bytes that are no character of character set SJIS_0208: byte FF at offset 3";

// Table K: kRows rows, texts of several kinds that read "r" and the row's number, and a procedure that selects them.
const std::vector<std::string> kSchema = {
    "create table K (ID integer, V varchar(10) character set none, C char(6) character set none, "
    "L varchar(300) character set none, B blob sub_type text character set none, "
    "S varchar(10) character set sjis_0208, T blob sub_type text character set sjis_0208)",
    "execute block as declare i integer = 1; begin while (i <= " + std::to_string(kRows) +
        ") do begin insert into K (ID) values (:i); i = i + 1; end end",
    "create procedure KP returns (ID integer, X varchar(10) character set none) as begin "
    "for select ID, V from K order by ID into :ID, :X do suspend; end",
};

// The texts of the Refused rows hold bytes that are not UTF-8 (A, E9, B), and their SJIS_0208 text bytes that are no
// character of that set (a, 85 40, FF), in a column and a blob; the others read "r" and their number.
void Refuse(DBXConnectionHandle connection, const std::vector<int>& refused) {
    std::string rows;
    for (const int r : refused) rows += (rows.empty() ? "" : ", ") + std::to_string(r);
    const std::string bad = "x'41E942'";
    const std::string badSjis =
        "cast(cast(x'618540FF' as varchar(5) character set octets) as varchar(10) character set sjis_0208)";
    for (const std::string& sql :
         {std::string("update K set V = 'r' || ID, C = 'r' || ID, L = 'r' || ID, B = 'r' || ID, S = 'r' || ID, "
                     "T = 'r' || ID"),
          "update K set V = " + bad + ", C = " + bad + ", L = " + bad + ", B = " + bad +
              ", S = " + badSjis + ", T = " + badSjis + " where ID in (" + rows + ")"}) {
        Command c(connection);
        ASSERT_EQ(0, c.run(U16(sql))) << c.message();
    }
}

// Each way a block's conversion refuses a value: a variable and a fixed text on NONE, UTF8 and WIN1251 connections,
// a text read as a memo (without LongStrings), a text blob read with its row, a text longer than the client binds in
// one value (fetched as the blob the engine makes of it), the rows of a selectable procedure and of a statement with
// a parameter, and a text of an 8-bit SJIS_0208 connection. Each with the row-set sizes 1, 7 and the default (25),
// and with FetchAll off and on. The refused values stand in the first, a middle and the last row of a first block
// and of later ones, and of the last block, the short one in which the engine also reports the end of the rows
// (row-set size 1 reports it in a block of no row). With FetchAll the execute reads every row, and fails as Next does.
void EveryRowBeforeARefusedValueArrives(const Properties& database) {
    struct Kind {
        const char* what;
        Properties properties;
        std::u16string select;  // the value as column X, beside ID, in the order of ID
        std::string fault;
        bool parameter = false;  // the statement takes a parameter: 0
    };
    const std::u16string table = u" AS X FROM K ORDER BY ID";
    const Kind kinds[] = {
        {"variable text, NONE connection", {{u"ServerCharSet", u"NONE"}, {u"UseUnicode", u"True"}}, u"V" + table,
         kNotUtf8},
        {"fixed text, UTF8 connection", {{u"ServerCharSet", u"UTF8"}, {u"UseUnicode", u"True"}}, u"C" + table,
         kNotUtf8},
        {"variable text, WIN1251 connection", {{u"ServerCharSet", u"WIN1251"}, {u"UseUnicode", u"True"}},
         u"V" + table, kNotUtf8},
        {"text read as a memo",
         {{u"ServerCharSet", u"NONE"}, {u"UseUnicode", u"True"}, {u"LongStrings", u"False"}},
         u"L" + table,
         kNotUtf8},
        {"text blob", {{u"ServerCharSet", u"UTF8"}, {u"UseUnicode", u"True"}}, u"B" + table, kNotUtf8},
        {"text fetched as a blob",
         {{u"ServerCharSet", u"NONE"}, {u"UseUnicode", u"True"}},
         u"V || cast('' as varchar(32760) character set none)" + table,
         kNotUtf8},
        {"selectable procedure", {{u"ServerCharSet", u"NONE"}, {u"UseUnicode", u"True"}}, u"X FROM KP", kNotUtf8},
        {"statement with a parameter",
         {{u"ServerCharSet", u"UTF8"}, {u"UseUnicode", u"True"}},
         u"V AS X FROM K WHERE ID > ? ORDER BY ID",
         kNotUtf8,
         true},
        {"8-bit SJIS_0208 connection",
         {{u"ServerCharSet", u"SJIS_0208"}, {u"UseUnicode", u"False"}},
         u"S" + table,
         kNoSjis},
    };
    // Rows refused together; the first of them is reported.
    const std::vector<std::vector<int>> refusals = {
        {1},       // the first row of the result
        {4},       // a middle row of a first block of 7
        {7},       // the last row of a first block of 7
        {8},       // the first row of a second block of 7
        {13},      // a middle row of a first block of 25
        {25},      // the last row of a first block of 25
        {26},      // the first row of a second block of 25
        {51},      // the first row of the last block of 25 (51 to 60)
        {55},      // a middle row of it
        {57},      // the first row of the last block of 7 (57 to 60)
        {58},      // a middle row of it
        {60},      // the last row of the result, of every last block
        {55, 60},  // two in the last block of 25
        {58, 60},  // two in the last block of 7
    };
    Host admin;
    ASSERT_EQ(0, admin.connect(database)) << Message(admin.connection());
    // A connection of each kind, with FetchAll off and on, kept for every refusal.
    std::vector<std::unique_ptr<Host>> hosts;
    for (const Kind& k : kinds) {
        for (const bool fetchAll : {false, true}) {
            Properties properties = database;
            properties.insert(properties.end(), k.properties.begin(), k.properties.end());
            properties.emplace_back(u"FetchAll", fetchAll ? u"True" : u"False");
            hosts.push_back(std::make_unique<Host>());
            ASSERT_EQ(0, hosts.back()->connect(properties)) << k.what << ": " << Message(hosts.back()->connection());
        }
    }
    for (const std::vector<int>& refused : refusals) {
        Refuse(admin.connection(), refused);
        const int first = refused.front();
        auto host = hosts.begin();
        for (const Kind& k : kinds) {
            for (const bool fetchAll : {false, true}) {
                SCOPED_TRACE(std::string(k.what) + ", refused value in row " + std::to_string(first) +
                             (refused.size() > 1 ? " and " + std::to_string(refused.back()) : "") +
                             (fetchAll ? ", FetchAll" : ""));
                const DBXConnectionHandle connection = (*host++)->connection();
                const std::string expected =
                    "Column X of row " + std::to_string(first) + ": " + k.fault;
                for (const int rowSetSize : {1, 7, 0}) {
                    SCOPED_TRACE("row-set size " + (rowSetSize ? std::to_string(rowSetSize) : "default"));
                    Command c(connection);
                    if (rowSetSize) {
                        ASSERT_EQ(0, Dbx().DBXCommand_SetRowSetSize(c.handle(), rowSetSize));
                    }
                    ASSERT_EQ(0, c.prepare(u"SELECT ID, " + k.select)) << c.message();
                    if (k.parameter) {
                        c.declare(0, 1, 6);
                        ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(c.handle(), 0, 0));
                    }
                    // The statement runs again as it ran first: the rows are counted from its own first row.
                    for (const char* run : {"first run", "run again"}) {
                        SCOPED_TRACE(run);
                        c.closeReader();
                        if (fetchAll) {
                            EXPECT_EQ(65535, c.execute()) << "the refusal is reported, not taken for the end";
                            EXPECT_EQ(expected, c.message());
                            continue;
                        }
                        ASSERT_EQ(0, c.execute()) << c.message();
                        int rows = 0;
                        DBXResult r = 0;
                        while ((r = Dbx().DBXReader_Next(c.reader())) == 0) {
                            ++rows;
                            ASSERT_EQ(rows, Int32At(c.reader(), 0));
                            std::string text = TextAt(c.reader(), 1);
                            text.erase(text.find_last_not_of(' ') + 1);  // a fixed text's padding
                            ASSERT_EQ("r" + std::to_string(rows), text);
                        }
                        EXPECT_EQ(65535, r) << "the refusal is reported, not taken for the end of the rows";
                        EXPECT_EQ(first - 1, rows) << "every row before the refused one";
                        const std::string message = Message(c.reader());
                        EXPECT_EQ(expected, message);
                        EXPECT_EQ(65535, Dbx().DBXReader_Next(c.reader()));
                        EXPECT_EQ(message, Message(c.reader())) << "every later Next fails the same way";
                    }
                }
                Command count(connection);
                ASSERT_EQ(0, count.run(u"SELECT CAST(COUNT(*) AS INTEGER) FROM K")) << count.message();
                ASSERT_EQ(0, Dbx().DBXReader_Next(count.reader())) << Message(count.reader());
                EXPECT_EQ(kRows, Int32At(count.reader(), 0));
            }
        }
    }
}

// A text blob read on demand ("DeferredBlobRead") is read by its getter: the getter of the refused value fails,
// naming the column and the row, and so does every later getter of that value on its row (its length, its bytes,
// again and again), which never answers an empty text; every other value and row reads. A text that is not UTF-8 in
// Unicode mode on NONE, UTF8 and WIN1252 connections, and one that is no SJIS_0208 text on an 8-bit connection.
void ABlobReadOnDemandFailsEveryGetterOfItsValue(const Properties& database) {
    const int refused = 13;
    {
        Host admin;
        ASSERT_EQ(0, admin.connect(database)) << Message(admin.connection());
        Refuse(admin.connection(), {refused});
    }
    struct Kind {
        const char16_t* charset;
        const char16_t* unicode;
        const char16_t* column;
        std::string fault;
    };
    const Kind kinds[] = {
        {u"NONE", u"True", u"B", kNotUtf8},
        {u"UTF8", u"True", u"B", kNotUtf8},
        {u"WIN1252", u"True", u"B", kNotUtf8},
        {u"SJIS_0208", u"False", u"T", kNoSjis},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(U8(k.charset));
        const std::string expected = "Column " + U8(k.column) + " of row 13: " + k.fault;
        Properties properties = database;
        properties.insert(properties.end(),
                          {{u"ServerCharSet", k.charset}, {u"UseUnicode", k.unicode}, {u"DeferredBlobRead", u"True"}});
        Host host;
        ASSERT_EQ(0, host.connect(properties)) << Message(host.connection());
        Command c(host.connection());
        ASSERT_EQ(0, Dbx().DBXCommand_SetRowSetSize(c.handle(), 10));
        ASSERT_EQ(0, c.run(u"SELECT ID, " + std::u16string(k.column) + u" FROM K ORDER BY ID")) << c.message();
        int rows = 0;
        DBXResult r = 0;
        while ((r = Dbx().DBXReader_Next(c.reader())) == 0) {
            ++rows;
            ASSERT_EQ(rows, Int32At(c.reader(), 0));
            if (rows != refused) {
                EXPECT_EQ("r" + std::to_string(rows), TextAt(c.reader(), 1));
                EXPECT_EQ("r" + std::to_string(rows), TextAt(c.reader(), 1)) << "read twice";
                continue;
            }
            for (const char* getter : {"length", "length", "bytes", "bytes", "length"}) {
                SCOPED_TRACE(getter);
                int64_t length = -1, got = -1;
                DBXBool isNull = 7;
                std::vector<uint8_t> buffer(64, '#');
                if (std::string(getter) == "length") {
                    EXPECT_EQ(65535, Dbx().DBXRow_GetByteLength(c.reader(), 1, &length, &isNull));
                    EXPECT_EQ(-1, length);
                } else {
                    EXPECT_EQ(65535, Dbx().DBXRow_GetBytes(c.reader(), 1, 0, buffer.data(), 63, 0, 6, &got, &isNull));
                    EXPECT_EQ(std::vector<uint8_t>(64, '#'), buffer);
                }
                EXPECT_EQ(expected, Message(c.reader()));
            }
        }
        EXPECT_EQ(10, r) << Message(c.reader());
        EXPECT_EQ(kRows, rows);
    }
}

// Reads the rows after row `after` up to `limit` of them, each with its ID and text; gives their count and the last
// Next's result.
int ReadRowsAfter(DBXReaderHandle reader, int after, int limit, DBXResult& last) {
    int rows = 0;
    while (rows < limit && (last = Dbx().DBXReader_Next(reader)) == 0) {
        ++rows;
        EXPECT_EQ(after + rows, Int32At(reader, 0));
        EXPECT_EQ("r" + std::to_string(after + rows), TextAt(reader, 1));
    }
    return rows;
}

// A refusal, raised or still kept for a later block when the reader is closed, belongs to that result only: the
// command's next execute reads every row past the refused one to the end, and one from the start again fails at the
// same row. The refused row stands first, last, or in the middle of a block whose end the engine reports in that
// block (sizes 7, 25, 61), in the next block, empty (sizes 1, 20, 60), or later; the reader is closed before its
// first Next, after one row, or after the refusal (an execute meanwhile is refused, and the reader keeps failing);
// "Prepared" and "FetchAll" on and off.
void NoRefusalIsKeptForTheCommandsNextResult(const Properties& database) {
    Host admin;
    ASSERT_EQ(0, admin.connect(database)) << Message(admin.connection());
    for (const bool prepared : {true, false}) {
        for (const bool fetchAll : {false, true}) {
            Properties properties = database;
            properties.insert(properties.end(), {{u"ServerCharSet", u"NONE"},
                                                 {u"UseUnicode", u"True"},
                                                 {u"Prepared", prepared ? u"True" : u"False"},
                                                 {u"FetchAll", fetchAll ? u"True" : u"False"}});
            Host host;
            ASSERT_EQ(0, host.connect(properties)) << Message(host.connection());
            for (const int refused : {1, 20, 55, 60}) {
                Refuse(admin.connection(), {refused});
                const std::string expected = "Column X of row " + std::to_string(refused) + ": " + kNotUtf8;
                for (const int rowSetSize : {1, 7, 20, 25, 60, 61}) {
                    for (const int readBefore : {0, 1, kRows}) {
                        SCOPED_TRACE("refused row " + std::to_string(refused) + ", row-set size " +
                                     std::to_string(rowSetSize) + ", " + std::to_string(readBefore) +
                                     " Next before the close" + (prepared ? ", Prepared" : "") +
                                     (fetchAll ? ", FetchAll" : ""));
                        Command c(host.connection());
                        ASSERT_EQ(0, Dbx().DBXCommand_SetRowSetSize(c.handle(), rowSetSize));
                        ASSERT_EQ(0, c.prepare(u"SELECT ID, V AS X FROM K WHERE ID > ? ORDER BY ID")) << c.message();
                        c.declare(0, 1, 6);
                        DBXResult last = 0;
                        for (const int after : {0, refused, 0}) {
                            ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(c.handle(), 0, after));
                            if (fetchAll && after == 0) {
                                EXPECT_EQ(65535, c.execute());
                                EXPECT_EQ(expected, c.message());
                                continue;
                            }
                            ASSERT_EQ(0, c.execute()) << c.message();
                            const int limit = after == refused ? kRows : readBefore;
                            const int rows = ReadRowsAfter(c.reader(), after, limit, last);
                            if (after == refused) {
                                EXPECT_EQ(kRows - refused, rows) << "every row past the refused one";
                                EXPECT_EQ(10, last) << Message(c.reader());
                            } else {
                                EXPECT_EQ(std::min(readBefore, refused - 1), rows);
                                if (readBefore >= refused) {
                                    EXPECT_EQ(65535, last);
                                    EXPECT_EQ(expected, Message(c.reader()));
                                    // While the failed reader is open its command runs nothing, and it keeps failing.
                                    DBXReaderHandle second = nullptr;
                                    EXPECT_EQ(65535, Dbx().DBXCommand_Execute(c.handle(), &second));
                                    EXPECT_EQ("The command's reader is still open", c.message());
                                    EXPECT_EQ(nullptr, second);
                                    EXPECT_EQ(65535, Dbx().DBXReader_Next(c.reader()));
                                    EXPECT_EQ(expected, Message(c.reader()));
                                }
                            }
                            c.closeReader();
                        }
                    }
                }
            }
        }
    }
}

// A text blob read on demand whose getter refused it keeps nothing for what comes after it: a value longer than one
// segment, refused past its first segment, and a short one in the last block, fail every getter (length, bytes,
// bytes from an offset) again and again; the row's other value, the later rows and the next results of the command
// read, also when the reader is closed on the refused row; in auto-commit and in the host's transaction.
void ARefusedBlobReadOnDemandKeepsNothingForWhatFollows(const Properties& database) {
    const int longRow = 13, lastBlockRow = 59;
    {
        Host admin;
        ASSERT_EQ(0, admin.connect(database)) << Message(admin.connection());
        Refuse(admin.connection(), {lastBlockRow});
        Command c(admin.connection());
        ASSERT_EQ(0, c.run(u"UPDATE K SET B = (SELECT LIST(X, '') FROM (SELECT FIRST 7000 'aaaaaaaaaa' X FROM "
                           u"RDB$TYPES A, RDB$TYPES B)) || x'41E942' WHERE ID = " +
                           U16(std::to_string(longRow))))
            << c.message();
    }
    Properties properties = database;
    properties.insert(properties.end(),
                      {{u"ServerCharSet", u"NONE"}, {u"UseUnicode", u"True"}, {u"DeferredBlobRead", u"True"}});
    for (const bool hostTransaction : {false, true}) {
        SCOPED_TRACE(hostTransaction ? "in the host's transaction" : "in auto-commit");
        Host host;
        ASSERT_EQ(0, host.connect(properties)) << Message(host.connection());
        DBXTransactionHandle t = nullptr;
        if (hostTransaction) {
            ASSERT_EQ(0, Dbx().DBXConnection_BeginTransaction(host.connection(), &t, 0)) << Message(host.connection());
        }
        Command c(host.connection());
        ASSERT_EQ(0, c.prepare(u"SELECT ID, B FROM K ORDER BY ID")) << c.message();
        for (const bool closeOnRefusedRow : {false, true, false}) {
            SCOPED_TRACE(closeOnRefusedRow ? "closed on the last refused row" : "read to the end");
            ASSERT_EQ(0, c.execute()) << c.message();
            int rows = 0;
            DBXResult r = 0;
            while ((r = Dbx().DBXReader_Next(c.reader())) == 0) {
                ++rows;
                if (rows != longRow && rows != lastBlockRow) {
                    EXPECT_EQ("r" + std::to_string(rows), TextAt(c.reader(), 1));
                    continue;
                }
                const std::string expected = "Column B of row " + std::to_string(rows) +
                                             ": not UTF-8: byte E9 at offset " + (rows == longRow ? "70001" : "1") +
                                             " starts no character";
                for (const int64_t offset : {int64_t{-1}, int64_t{0}, int64_t{4}, int64_t{-1}, int64_t{0}}) {
                    SCOPED_TRACE(offset < 0 ? "length" : "bytes from " + std::to_string(offset));
                    int64_t length = -1, got = -1;
                    DBXBool isNull = 7;
                    std::vector<uint8_t> buffer(16, '#');
                    EXPECT_EQ(65535, offset < 0 ? Dbx().DBXRow_GetByteLength(c.reader(), 1, &length, &isNull)
                                                : Dbx().DBXRow_GetBytes(c.reader(), 1, offset, buffer.data(), 15, 0,
                                                                        offset + 8, &got, &isNull));
                    EXPECT_EQ(expected, Message(c.reader()));
                    EXPECT_EQ(-1, length);
                    EXPECT_EQ(-1, got);
                    EXPECT_EQ(std::vector<uint8_t>(16, '#'), buffer);
                }
                EXPECT_EQ(rows, Int32At(c.reader(), 0));
                if (closeOnRefusedRow && rows == lastBlockRow) break;
            }
            if (!closeOnRefusedRow) {
                EXPECT_EQ(10, r) << Message(c.reader());
                EXPECT_EQ(kRows, rows);
            }
            c.closeReader();
        }
        if (hostTransaction) {
            EXPECT_EQ(0, Dbx().DBXConnection_Commit(host.connection(), t)) << Message(host.connection());
        }
    }
}

class RefusedValues : public kes::test::TempDatabaseTest {
protected:
    void SetUp() override {
        TempDatabaseTest::SetUp();
        exec(kSchema);
    }
    Properties database() const { return DatabaseProperties(databasePath()); }
};

TEST_F(RefusedValues, EveryRowBeforeARefusedValueArrivesAndNextFailsAtIt) {
    EveryRowBeforeARefusedValueArrives(database());
}

TEST_F(RefusedValues, ABlobReadOnDemandFailsEveryGetterOfItsValue) {
    ABlobReadOnDemandFailsEveryGetterOfItsValue(database());
}

TEST_F(RefusedValues, NoRefusalIsKeptForTheCommandsNextResult) { NoRefusalIsKeptForTheCommandsNextResult(database()); }

TEST_F(RefusedValues, ARefusedBlobReadOnDemandKeepsNothingForWhatFollows) {
    ARefusedBlobReadOnDemandKeepsNothingForWhatFollows(database());
}

class RefusedValuesOverTcp : public kes::test::ServerDatabaseTest {
protected:
    void SetUp() override {
        ServerDatabaseTest::SetUp();
        if (!HasFatalFailure() && !IsSkipped()) exec(kSchema);
    }
    Properties database() const {
        return {{u"Database", U16(remoteName())}, {u"User_Name", u"SYSDBA"}, {u"Password", U16(password())}};
    }
};

TEST_F(RefusedValuesOverTcp, EveryRowBeforeARefusedValueArrivesAndNextFailsAtIt) {
    EveryRowBeforeARefusedValueArrives(database());
}

TEST_F(RefusedValuesOverTcp, ABlobReadOnDemandFailsEveryGetterOfItsValue) {
    ABlobReadOnDemandFailsEveryGetterOfItsValue(database());
}

TEST_F(RefusedValuesOverTcp, NoRefusalIsKeptForTheCommandsNextResult) {
    NoRefusalIsKeptForTheCommandsNextResult(database());
}

TEST_F(RefusedValuesOverTcp, ARefusedBlobReadOnDemandKeepsNothingForWhatFollows) {
    ARefusedBlobReadOnDemandKeepsNothingForWhatFollows(database());
}

}  // namespace

// Statements through the loaded library: rows affected, failures and their messages, the transaction
// statements, transactions held by open readers, row-set sizes, fetch failures in later blocks, column
// ordinals out of range and caller buffers that must not be overrun.

#include <gtest/gtest.h>

#include <ibase.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/dbexpress/blackbox_fixture.h"

namespace {

using namespace kes::test::blackbox;

class Statements : public BlackBoxTest {
protected:
    void SetUp() override {
        BlackBoxTest::SetUp();
        exec({"create table T (ID integer not null primary key, V varchar(20))",
              "insert into T values (1, 'one')", "insert into T values (2, 'two')",
              "insert into T values (3, 'three')"});
    }
    // Transactions of the driver's attachment as another attachment sees them.
    int driverTransactions() {
        return std::stoi(scalar("select count(*) from mon$transactions t join mon$attachments a "
                                "on a.mon$attachment_id = t.mon$attachment_id where a.mon$system_flag = 0 "
                                "and a.mon$attachment_id <> current_connection"));
    }
    std::string countOf(const std::string& where) { return scalar("select count(*) from T where " + where); }
};

TEST_F(Statements, RowsAffectedAndFailedExecutes) {
    Command c(connection());
    struct Case {
        const char16_t* sql;
        DBXResult result;
        int64_t rows;
    } cases[] = {
        {u"UPDATE T SET V = 'x'", 0, 3},
        {u"UPDATE T SET V = 'y' WHERE ID = 2", 0, 1},
        {u"UPDATE T SET V = 'z' WHERE ID = 99", 0, 0},
        {u"UPDATE T SET ID = ID / (ID - 2)", 65535, -1},
        {u"INSERT INTO T VALUES (4, 'four')", 0, 1},
        {u"INSERT INTO T VALUES (4, 'again')", 65535, -1},
        {u"DELETE FROM T WHERE ID > 2", 0, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(U8(k.sql));
        EXPECT_EQ(k.result, c.run(k.sql)) << c.message();
        EXPECT_EQ(nullptr, c.reader());
        EXPECT_EQ(k.rows, c.rowsAffected());
        if (k.result != 0) {
            EXPECT_NE("", c.message());
        }
    }
    EXPECT_EQ("2", scalar("select count(*) from T"));
    EXPECT_EQ("1", countOf("ID = 2 and V = 'y'"));
    // Every statement committed in the default transaction or rolled it back: nothing stays open.
    EXPECT_EQ(0, driverTransactions());
}

TEST_F(Statements, RowsAffectedReadAfterTheCommandMovedOn) {
    // With "Prepared" the statement stays with the command; without it each execute prepares and releases it.
    for (bool prepared : {true, false}) {
        SCOPED_TRACE(prepared ? "Prepared" : "not prepared");
        Host h;
        ASSERT_EQ(0, h.connect(DatabaseProperties(databasePath(), {{u"Prepared", prepared ? u"True" : u"False"}})));
        DBXTransactionHandle tr = nullptr;
        ASSERT_EQ(0, Dbx().DBXConnection_BeginTransaction(h.connection(), &tr, 0));
        Command c(h.connection());
        ASSERT_EQ(0, c.run(u"UPDATE T SET V = 'x'"));
        // Another statement prepared, the transaction committed: the count is the update's.
        ASSERT_EQ(0, c.prepare(u"UPDATE T SET V = 'y' WHERE ID = 1"));
        ASSERT_EQ(0, Dbx().DBXConnection_Commit(h.connection(), tr));
        EXPECT_EQ(3, c.rowsAffected());
        ASSERT_EQ(0, c.execute());
        ASSERT_EQ(0, c.run(u"DELETE FROM T WHERE ID = 99"));
        EXPECT_EQ(0, c.rowsAffected());
        EXPECT_EQ(0, c.rowsAffected());
    }
}

TEST_F(Statements, BadSqlFailsWithTheServersMessage) {
    // Cursors prepare for real only with "Prepared"; otherwise the statement reaches the server at execute.
    for (bool prepared : {false, true}) {
        SCOPED_TRACE(prepared ? "Prepared" : "not prepared");
        Host h;
        ASSERT_EQ(0, h.connect(DatabaseProperties(databasePath(), {{u"Prepared", prepared ? u"True" : u"False"}})));
        Command c(h.connection());
        struct Case {
            const char16_t* sql;
            const char* message;
        } cases[] = {{u"SELEC * FROM T", "Token unknown"}, {u"SELECT * FROM NO_SUCH_TABLE", "NO_SUCH_TABLE"}};
        for (const Case& k : cases) {
            EXPECT_EQ(prepared ? 65535 : 0, c.prepare(k.sql));
            if (!prepared) {
                EXPECT_EQ(65535, c.execute());
                EXPECT_EQ(-1, c.rowsAffected());
            }
            EXPECT_EQ(nullptr, c.reader());
            EXPECT_NE(std::string::npos, c.message().find(k.message)) << c.message();
        }
        // The command stays usable.
        ASSERT_EQ(0, c.run(u"  SELECT CAST(COUNT(*) AS INTEGER) FROM T  ")) << c.message();
        ASSERT_NE(nullptr, c.reader());
        EXPECT_EQ((std::vector<std::vector<std::string>>{{"3"}}), Rows(c.reader()));
    }
}

TEST_F(Statements, ExecuteImmediateAndNextReader) {
    Command c(connection());
    ASSERT_EQ(0, c.runImmediate(u"SELECT ID FROM T ORDER BY ID")) << c.message();
    ASSERT_NE(nullptr, c.reader());
    ASSERT_EQ(0, Dbx().DBXReader_Next(c.reader()));
    EXPECT_EQ(1, Int32At(c.reader(), 0));
    DBXReaderHandle next = reinterpret_cast<DBXReaderHandle>(0x50);
    EXPECT_EQ(100, Dbx().DBXCommand_GetNextReader(c.handle(), &next));
    EXPECT_EQ(nullptr, next);
    c.closeReader();
    ASSERT_EQ(0, c.runImmediate(u"UPDATE T SET V = V")) << c.message();
    EXPECT_EQ(nullptr, c.reader());
    EXPECT_EQ(3, c.rowsAffected());
}

TEST_F(Statements, EndOfRowsAndTheSameReaderForEveryExecute) {
    Command c(connection());
    ASSERT_EQ(0, c.run(u"SELECT ID FROM T ORDER BY ID"));
    const DBXReaderHandle first = c.reader();
    ASSERT_NE(nullptr, first);
    for (int id = 1; id <= 3; ++id) {
        ASSERT_EQ(0, Dbx().DBXReader_Next(first));
        EXPECT_EQ(id, Int32At(first, 0));
    }
    EXPECT_EQ(10, Dbx().DBXReader_Next(first));
    EXPECT_EQ(10, Dbx().DBXReader_Next(first));
    // Past the last row a column reads as null and the buffer is left alone.
    int32_t v = 1234;
    DBXBool isNull = 0;
    EXPECT_EQ(0, Dbx().DBXRow_GetInt32(first, 0, &v, &isNull));
    EXPECT_EQ(-1, isNull);
    EXPECT_EQ(1234, v);

    // While the reader is open the command refuses a new prepare and execute.
    EXPECT_EQ(65535, c.prepare(u"SELECT V FROM T"));
    c.closeReader();
    ASSERT_EQ(0, c.execute()) << c.message();
    EXPECT_EQ(first, c.reader()) << "the command returns its one cursor from every execute";
    ASSERT_EQ(0, Dbx().DBXReader_Next(c.reader()));
    EXPECT_EQ(1, Int32At(c.reader(), 0));
}

// A second execute of a command whose reader is open is refused, whatever it would run and wherever the reader
// stands (on a row, past the last), with "Prepared" on and off: nothing runs, no reader is handed out, and the open
// reader goes on with its own rows. Once it is closed the command executes again.
TEST_F(Statements, ASecondExecuteWhileTheReaderIsOpenIsRefused) {
    struct Way {
        const char* name;
        const char16_t* immediate;  // the text of DBXCommand_ExecuteImmediate; none: DBXCommand_Execute
        bool noPlace;               // no variable for the reader
    } ways[] = {
        {"Execute", nullptr, false},
        {"Execute without a place for the reader", nullptr, true},
        {"ExecuteImmediate of the same text", u"SELECT ID FROM T ORDER BY ID", false},
        {"ExecuteImmediate of an insert", u"INSERT INTO T VALUES (9, 'nine')", false},
        {"ExecuteImmediate of COMMIT", u"COMMIT", false},
    };
    for (bool prepared : {true, false}) {
        Host h;
        ASSERT_EQ(0, h.connect(DatabaseProperties(databasePath(), {{u"Prepared", prepared ? u"True" : u"False"}})));
        for (const Way& w : ways) {
            for (bool pastTheEnd : {false, true}) {
                SCOPED_TRACE(std::string(w.name) + (pastTheEnd ? ", past the last row" : ", on the first row") +
                             (prepared ? ", Prepared" : ", not Prepared"));
                Command c(h.connection());
                ASSERT_EQ(0, c.run(u"SELECT ID FROM T ORDER BY ID")) << c.message();
                const DBXReaderHandle open = c.reader();
                ASSERT_NE(nullptr, open);
                ASSERT_EQ(0, Dbx().DBXReader_Next(open));
                if (pastTheEnd)
                    while (Dbx().DBXReader_Next(open) == 0) {
                    }
                const int64_t rows = c.rowsAffected();
                DBXReaderHandle second = reinterpret_cast<DBXReaderHandle>(0x50);
                const DBXResult rc =
                    w.immediate ? Dbx().DBXCommand_ExecuteImmediate(c.handle(), w.immediate, &second)
                                : Dbx().DBXCommand_Execute(c.handle(), w.noPlace ? nullptr : &second);
                EXPECT_EQ(65535, rc);
                EXPECT_EQ("The command's reader is still open", c.message());
                if (!w.noPlace) {
                    EXPECT_EQ(nullptr, second);
                }
                // The open reader goes on where it stood.
                if (pastTheEnd) {
                    EXPECT_EQ(10, Dbx().DBXReader_Next(open)) << Message(open);
                } else {
                    ASSERT_EQ(0, Dbx().DBXReader_Next(open)) << Message(open);
                    EXPECT_EQ(2, Int32At(open, 0));
                }
                EXPECT_EQ("0", countOf("ID = 9"));
                EXPECT_EQ(rows, c.rowsAffected());
                c.closeReader();
                ASSERT_EQ(0, c.execute()) << c.message();
                ASSERT_NE(nullptr, c.reader());
                ASSERT_EQ(0, Dbx().DBXReader_Next(c.reader()));
                EXPECT_EQ(1, Int32At(c.reader(), 0));
            }
        }
    }
    EXPECT_EQ(0, driverTransactions()) << "the readers' closes committed the default transaction";
}

// A Disconnect ends the rows of an open reader, but the host still holds its handle: until the host closes it, the
// command prepares and executes nothing, so that the handle never stands for another result; once it is closed, the
// next execute connects again and hands it out anew.
TEST_F(Statements, AfterADisconnectTheCommandRunsNothingUntilItsReaderIsClosed) {
    struct Way {
        const char* name;
        std::function<DBXResult(DBXCommandHandle, DBXReaderHandle*)> call;
    } ways[] = {
        {"Execute", [](DBXCommandHandle c, DBXReaderHandle* r) { return Dbx().DBXCommand_Execute(c, r); }},
        {"ExecuteImmediate of a SELECT",
         [](DBXCommandHandle c, DBXReaderHandle* r) {
             return Dbx().DBXCommand_ExecuteImmediate(c, u"SELECT ID FROM T ORDER BY ID DESC", r);
         }},
        {"ExecuteImmediate of an insert",
         [](DBXCommandHandle c, DBXReaderHandle* r) {
             return Dbx().DBXCommand_ExecuteImmediate(c, u"INSERT INTO T VALUES (9, 'nine')", r);
         }},
        {"Prepare", [](DBXCommandHandle c, DBXReaderHandle*) {
             return Dbx().DBXCommand_Prepare(c, u"INSERT INTO T VALUES (9, 'nine')", 0);
         }},
    };
    for (bool prepared : {true, false}) {
        for (const Way& w : ways) {
            SCOPED_TRACE(std::string(w.name) + (prepared ? ", Prepared" : ", not Prepared"));
            Host h;
            ASSERT_EQ(0, h.connect(DatabaseProperties(databasePath(), {{u"Prepared", prepared ? u"True" : u"False"}})));
            Command c(h.connection());
            ASSERT_EQ(0, c.run(u"SELECT ID FROM T ORDER BY ID")) << c.message();
            const DBXReaderHandle held = c.reader();
            ASSERT_NE(nullptr, held);
            ASSERT_EQ(0, Dbx().DBXReader_Next(held));
            ASSERT_EQ(0, Dbx().DBXConnection_Disconnect(h.connection())) << Message(h.connection());
            EXPECT_EQ(65535, Dbx().DBXReader_Next(held));
            EXPECT_EQ("The cursor is not open", Message(held));

            DBXReaderHandle second = reinterpret_cast<DBXReaderHandle>(0x50);
            EXPECT_EQ(65535, w.call(c.handle(), &second));
            EXPECT_EQ("The command's reader is not closed yet: its rows ended with the attachment", c.message());
            if (second != reinterpret_cast<DBXReaderHandle>(0x50)) {
                EXPECT_EQ(nullptr, second);
            }
            // The held handle stands for nothing new.
            EXPECT_EQ(65535, Dbx().DBXReader_Next(held));
            EXPECT_EQ("The cursor is not open", Message(held));
            EXPECT_EQ("0", countOf("ID = 9"));

            ASSERT_EQ(0, Dbx().DBXBase_Close(held)) << Message(held);
            ASSERT_EQ(0, c.run(u"SELECT ID FROM T ORDER BY ID")) << c.message();
            ASSERT_NE(nullptr, c.reader());
            ASSERT_EQ(0, Dbx().DBXReader_Next(c.reader())) << Message(c.reader());
            EXPECT_EQ(1, Int32At(c.reader(), 0));
        }
    }
}

// The texts that the trace callback of a connection receives.
struct TraceEvents {
    std::vector<std::string> texts;
    static int32_t Record(DBXCallbackHandle handle, int32_t, const DBXWideChar* message) {
        static_cast<TraceEvents*>(handle)->texts.push_back(U8(message ? message : u"<null>"));
        return 0;
    }
    // How many of those after the first n begin with the word.
    long countFrom(std::size_t n, const std::string& word) const {
        return std::count_if(texts.begin() + static_cast<std::ptrdiff_t>(std::min(n, texts.size())), texts.end(),
                             [&](const std::string& t) { return t.rfind(word + ":", 0) == 0; });
    }
};

// After a Disconnect, the first call that needs the server connects again with the last connect's properties, traced
// as a connect, and does its work: an execute, a prepare that prepares ("Prepared" True), the start of a
// transaction, a catalogue request. A prepare that prepares nothing leaves the connect to the execute.
TEST_F(Statements, AfterADisconnectACallThatNeedsTheServerConnectsAgain) {
    const auto insert = [](int id) { return U16("INSERT INTO T VALUES (" + std::to_string(id) + ", 'again')"); };
    struct Way {
        const char* name;
        bool prepared;
        // The calls after the Disconnect; before: a command prepared with the insert before it.
        std::function<void(DBXConnectionHandle, Command& before, const std::u16string& insert)> calls;
    } ways[] = {
        {"Execute of a statement prepared before", true,
         [](DBXConnectionHandle, Command& before, const std::u16string&) {
             ASSERT_EQ(0, before.execute()) << before.message();
         }},
        {"ExecuteImmediate", true,
         [](DBXConnectionHandle connection, Command&, const std::u16string& sql) {
             Command c(connection);
             ASSERT_EQ(0, c.runImmediate(sql)) << c.message();
         }},
        {"Prepare and Execute", true,
         [](DBXConnectionHandle connection, Command&, const std::u16string& sql) {
             Command c(connection);
             ASSERT_EQ(0, c.prepare(sql)) << c.message();
             ASSERT_EQ(0, c.execute()) << c.message();
         }},
        {"Prepare and Execute, not Prepared", false,
         [](DBXConnectionHandle connection, Command&, const std::u16string& sql) {
             Command c(connection);
             ASSERT_EQ(0, c.prepare(sql)) << c.message();
             ASSERT_EQ(0, c.execute()) << c.message();
         }},
        {"BeginTransaction", true,
         [](DBXConnectionHandle connection, Command&, const std::u16string& sql) {
             DBXTransactionHandle t = nullptr;
             ASSERT_EQ(0, Dbx().DBXConnection_BeginTransaction(connection, &t, 0)) << Message(connection);
             {
                 Command c(connection);
                 ASSERT_EQ(0, c.runImmediate(sql)) << c.message();
             }
             ASSERT_EQ(0, Dbx().DBXConnection_Commit(connection, t)) << Message(connection);
         }},
        {"a catalogue request", true,
         [](DBXConnectionHandle connection, Command&, const std::u16string& sql) {
             {
                 Command m(connection, u"Dbx.MetaData");
                 ASSERT_EQ(0, m.runImmediate(u"GetTables T")) << m.message();
                 ASSERT_NE(nullptr, m.reader());
                 ASSERT_EQ(0, Dbx().DBXReader_Next(m.reader())) << Message(m.reader());
             }
             Command c(connection);
             ASSERT_EQ(0, c.runImmediate(sql)) << c.message();
         }},
    };
    int id = 100;
    for (const Way& w : ways) {
        SCOPED_TRACE(w.name);
        const std::u16string sql = insert(++id);
        Host h;
        ASSERT_EQ(0, h.connect(DatabaseProperties(databasePath(), {{u"Prepared", w.prepared ? u"True" : u"False"}})));
        TraceEvents events;
        ASSERT_EQ(0, Dbx().DBXConnection_SetCallbackEvent(h.connection(), &events, &TraceEvents::Record));
        {
            Command before(h.connection());
            ASSERT_EQ(0, before.prepare(sql)) << before.message();
            ASSERT_EQ(0, Dbx().DBXConnection_Disconnect(h.connection())) << Message(h.connection());
            const std::size_t seen = events.texts.size();
            w.calls(h.connection(), before, sql);
            ASSERT_GT(events.texts.size(), seen);
            EXPECT_EQ("Connect: user \"SYSDBA\", server \"\"", events.texts[seen]) << "first, the connect";
            EXPECT_EQ(1, events.countFrom(seen, "Connect"));
        }
        EXPECT_EQ("1", countOf("ID = " + std::to_string(id)));
        EXPECT_EQ(0, Dbx().DBXConnection_SetCallbackEvent(h.connection(), nullptr, nullptr));
    }
}

// Reads every column of a reader that has no current row with the getter of its type: each must answer
// null and leave the caller's buffer alone.
void ExpectNoCurrentRow(DBXReaderHandle reader) {
    const Exports& d = Dbx();
    for (int32_t i = 0; i < ColumnCount(reader); ++i) {
        const Column col = ColumnOf(reader, i);
        SCOPED_TRACE(col.name + " of type " + std::to_string(col.type));
        std::vector<uint8_t> buffer(70000, 0xEE);
        DBXBool isNull = 7;
        int64_t length = -5;
        DBXResult r = -1;
        switch (col.type) {
            case 1: r = d.DBXRow_GetString(reader, i, reinterpret_cast<char*>(buffer.data()), &isNull); break;
            case 26: r = d.DBXRow_GetWideString(reader, i, reinterpret_cast<DBXWideChar*>(buffer.data()), &isNull); break;
            case 4: r = d.DBXRow_GetBoolean(reader, i, reinterpret_cast<DBXBool*>(buffer.data()), &isNull); break;
            case 5: r = d.DBXRow_GetInt16(reader, i, reinterpret_cast<int16_t*>(buffer.data()), &isNull); break;
            case 6: r = d.DBXRow_GetInt32(reader, i, reinterpret_cast<int32_t*>(buffer.data()), &isNull); break;
            case 7: r = d.DBXRow_GetDouble(reader, i, reinterpret_cast<double*>(buffer.data()), &isNull); break;
            case 8:
            case 25: r = d.DBXRow_GetBcd(reader, i, reinterpret_cast<DBXBcd*>(buffer.data()), &isNull); break;
            case 24: r = d.DBXRow_GetTimeStamp(reader, i, reinterpret_cast<DBXTimeStamp*>(buffer.data()), &isNull); break;
            case 9: r = d.DBXRow_GetFixedBytes(reader, i, buffer.data(), 69999, 0, &isNull); break;
            case 3:
                EXPECT_EQ(0, d.DBXRow_GetByteLength(reader, i, &length, &isNull));
                EXPECT_EQ(-1, isNull);
                EXPECT_EQ(0, length);
                isNull = 7;
                r = d.DBXRow_GetBytes(reader, i, 0, buffer.data(), 69999, 0, 100, &length, &isNull);
                EXPECT_EQ(0, length);
                break;
            default: FAIL() << "no getter for the type";
        }
        EXPECT_EQ(0, r) << Message(reader);
        EXPECT_EQ(-1, isNull);
        EXPECT_EQ(70000, std::count(buffer.begin(), buffer.end(), 0xEE)) << "nothing written";
    }
}

TEST_F(Statements, NoValueBeforeTheFirstRow) {
    Command c(connection());
    const std::u16string sql =
        u"SELECT ID, V, CAST(ID AS SMALLINT), CAST(ID AS DOUBLE PRECISION), CAST(ID AS NUMERIC(18,2)), ID > 1, "
        u"CAST(V AS BLOB SUB_TYPE BINARY), x'0102', TIMESTAMP '2024-02-29 13:14:15' FROM T ORDER BY ID";
    ASSERT_EQ(0, c.run(sql)) << c.message();
    {
        SCOPED_TRACE("after the execute");
        ExpectNoCurrentRow(c.reader());
    }
    while (Dbx().DBXReader_Next(c.reader()) == 0) {}
    c.closeReader();
    ASSERT_EQ(0, c.execute()) << c.message();
    {
        SCOPED_TRACE("after the next execute, the earlier rows read");
        ExpectNoCurrentRow(c.reader());
    }
    ASSERT_EQ(0, Dbx().DBXReader_Next(c.reader()));
    EXPECT_EQ(1, Int32At(c.reader(), 0));

    Command meta(connection(), u"Dbx.MetaData");
    ASSERT_EQ(0, meta.run(u"GetTables")) << meta.message();
    SCOPED_TRACE("a catalogue reader");
    ExpectNoCurrentRow(meta.reader());
}

TEST_F(Statements, TransactionStatements) {
    struct Case {
        const char16_t* sql;
        bool commits;
    } cases[] = {
        {u"COMMIT", true},   {u"  commit work  ", true}, {u"Commit Work", true},
        {u"ROLLBACK", false}, {u"\trollback\n", false},  {u"rollback WORK", false},
        // Comments and blanks between and around the words, as the engine reads them.
        {u"commit -- done\n", true}, {u"/* end */ COMMIT /* it */ WORK", true}, {u"commit\r\n\twork", true},
        {u"rollback  work -- undo", false}, {u"-- undo\nrollback/**/work", false}, {u"commit;", true},
        {u"ROLLBACK WORK ; -- the engine's one semicolon", false},
    };
    int id = 100;
    for (const Case& k : cases) {
        SCOPED_TRACE(U8(k.sql));
        DBXTransactionHandle tx = nullptr;
        ASSERT_EQ(0, Dbx().DBXConnection_BeginTransaction(connection(), &tx, 0));
        Command c(connection());
        ASSERT_EQ(0, c.run(u"INSERT INTO T VALUES (" + U16(std::to_string(++id)) + u", 'tx')")) << c.message();
        EXPECT_EQ("0", countOf("ID = " + std::to_string(id))) << "not visible before the end of the transaction";
        EXPECT_EQ(1, driverTransactions());

        ASSERT_EQ(0, c.run(k.sql)) << c.message();
        EXPECT_EQ(nullptr, c.reader());
        EXPECT_EQ(k.commits ? "1" : "0", countOf("ID = " + std::to_string(id)));
        EXPECT_EQ(0, driverTransactions()) << "a hard end: no reader holds the transaction";
        // The record is still the framework's to end.
        EXPECT_EQ(0, Dbx().DBXConnection_Commit(connection(), tx)) << Message(connection());
    }
    // Without any transaction running, the statements are harmless.
    Command c(connection());
    for (const Case& k : cases) EXPECT_EQ(0, c.run(k.sql)) << U8(k.sql) << ": " << c.message();
    // Anything more is an ordinary statement, prepared by the server.
    EXPECT_EQ(65535, c.run(u"COMMITTED"));
    EXPECT_NE(std::string::npos, c.message().find("Token unknown")) << c.message();
    EXPECT_EQ(65535, c.run(u"COMMIT WORK NOW"));
}

// How a plain client's statement of the text ends the transaction it runs in: 1 a commit, 2 a rollback, 0 neither;
// the engine's message when it refuses the text.
struct EngineEnd {
    int kind = 0;
    std::string refusal;
};

EngineEnd EngineEndOf(const std::string& path, const std::string& sql) {
    auto fn = [](const char* name) { return kes::test::ClientLibrary::instance().symbol(name); };
    using Attach = ISC_STATUS(ISC_EXPORT*)(ISC_STATUS*, short, const ISC_SCHAR*, isc_db_handle*, short, const ISC_SCHAR*);
    using Start = ISC_STATUS(ISC_EXPORT*)(ISC_STATUS*, isc_tr_handle*, short, ...);
    using Allocate = ISC_STATUS(ISC_EXPORT*)(ISC_STATUS*, isc_db_handle*, isc_stmt_handle*);
    using Prepare = ISC_STATUS(ISC_EXPORT*)(ISC_STATUS*, isc_tr_handle*, isc_stmt_handle*, unsigned short,
                                           const ISC_SCHAR*, unsigned short, XSQLDA*);
    using Info = ISC_STATUS(ISC_EXPORT*)(ISC_STATUS*, isc_stmt_handle*, short, const ISC_SCHAR*, short, ISC_SCHAR*);
    using Execute = ISC_STATUS(ISC_EXPORT*)(ISC_STATUS*, isc_tr_handle*, isc_stmt_handle*, unsigned short,
                                           const XSQLDA*);
    using TransactionInfo = ISC_STATUS(ISC_EXPORT*)(ISC_STATUS*, isc_tr_handle*, short, const ISC_SCHAR*, short,
                                                   ISC_SCHAR*);
    using End = ISC_STATUS(ISC_EXPORT*)(ISC_STATUS*, isc_tr_handle*);
    using Free = ISC_STATUS(ISC_EXPORT*)(ISC_STATUS*, isc_stmt_handle*, unsigned short);
    using Detach = ISC_STATUS(ISC_EXPORT*)(ISC_STATUS*, isc_db_handle*);
    using Interpret = ISC_LONG(ISC_EXPORT*)(ISC_SCHAR*, unsigned int, const ISC_STATUS**);
    ISC_STATUS_ARRAY status{};
    isc_db_handle db = 0;
    const std::string dpb = {char(isc_dpb_version1), char(isc_dpb_user_name), 6, 'S', 'Y', 'S', 'D', 'B', 'A'};
    if (reinterpret_cast<Attach>(fn("isc_attach_database"))(status, static_cast<short>(path.size()), path.c_str(), &db,
                                                             static_cast<short>(dpb.size()), dpb.data()))
        throw std::runtime_error("attach " + path);
    isc_tr_handle tr = 0;
    isc_stmt_handle stmt = 0;
    reinterpret_cast<Start>(fn("isc_start_transaction"))(status, &tr, 1, &db, 0, nullptr);
    reinterpret_cast<Allocate>(fn("isc_dsql_allocate_statement"))(status, &db, &stmt);
    EngineEnd end;
    if (reinterpret_cast<Prepare>(fn("isc_dsql_prepare"))(status, &tr, &stmt, 0, sql.c_str(), SQL_DIALECT_V6,
                                                           nullptr)) {
        char text[512];
        const ISC_STATUS* at = status;
        while (reinterpret_cast<Interpret>(fn("fb_interpret"))(text, sizeof text, &at)) end.refusal += text + std::string("\n");
    } else {
        const char item = isc_info_sql_stmt_type;
        char type[16] = {};
        reinterpret_cast<Info>(fn("isc_dsql_sql_info"))(status, &stmt, 1, &item, sizeof type, type);
        if (reinterpret_cast<Execute>(fn("isc_dsql_execute"))(status, &tr, &stmt, SQL_DIALECT_V6, nullptr))
            throw std::runtime_error("execute " + sql);
        // The transaction is gone when the statement ended it.
        const char id = isc_info_tra_id;
        char answer[32];
        const bool ended = tr == 0 || reinterpret_cast<TransactionInfo>(fn("isc_transaction_info"))(
                                          status, &tr, 1, &id, sizeof answer, answer) != 0;
        if (ended) end.kind = type[3] == isc_info_sql_stmt_commit ? 1 : type[3] == isc_info_sql_stmt_rollback ? 2 : 0;
    }
    reinterpret_cast<Free>(fn("isc_dsql_free_statement"))(status, &stmt, DSQL_drop);
    if (tr) reinterpret_cast<End>(fn("isc_rollback_transaction"))(status, &tr);
    reinterpret_cast<Detach>(fn("isc_detach_database"))(status, &db);
    return end;
}

// A COMMIT or ROLLBACK statement is the driver's as the engine reads it: a plain client's statement of each text
// ends its transaction so, or the engine refuses it. The engine drops one ";" (behind spaces only) from the end of a
// text before its grammar reads it, and the grammar takes one more; blanks and comments go between. The driver ends
// its own transaction for those it reads as its own, so the call succeeds and the host's transaction stays the
// host's; it passes the others on, which the engine refuses.
TEST_F(Statements, TransactionStatementsAreReadAsTheEngineReadsThem) {
    struct Case {
        const char* sql;
        int kind;  // 1 commit, 2 rollback, 0 refused by the engine
    } cases[] = {
        {"commit;;", 1},          {"ROLLBACK ;/* x */;", 2}, {"commit ; ;", 1},       {"commit;/*x*/;", 1},
        {"commit;--x\n;", 1},     {"commit;\n;", 1},         {"commit work;;", 1},    {"rollback;;", 2},
        {"commit;; ", 1},         {"commit;;   ", 1},        {"commit;\t;", 1},       {"commit;\r\n;", 1},
        {"commit;-- x ;", 1},     {"commit/*;*/;", 1},       {"commit;/*;*/;", 1},    {"commit\n;\n", 1},
        {"rollback\n;\t;", 2},    {"commit;  ;  ", 1},       {"commit;", 1},          {"commit", 1},
        {"commit;;;", 0},         {"commit;;\t", 0},         {"commit;;\r", 0},       {"commit;;\n", 0},
        {"commit;;--x", 0},       {"commit; ;/*y*/", 0},     {"commit ;\t;\r\n", 0},  {"commit;;-- x ;", 0},
        {"commit /* x ;", 0},     {";commit", 0},            {"commit ;; ;", 0},      {"commit work ; ; ;", 0},
    };
    int id = 200;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.sql);
        const EngineEnd engine = EngineEndOf(databasePath(), k.sql);
        ASSERT_EQ(k.kind, engine.kind) << "the engine reads it otherwise: " << engine.refusal;
        EXPECT_EQ(k.kind == 0, engine.refusal.find("Token unknown") != std::string::npos ||
                                   engine.refusal.find("Unexpected end of command") != std::string::npos)
            << engine.refusal;
        // In the host's transaction, with a reader open across the statement: the statement ends the work before
        // it; the reader reads on, and what follows stays the host's to end.
        const std::string first = std::to_string(++id), second = std::to_string(++id);
        DBXTransactionHandle tx = nullptr;
        ASSERT_EQ(0, Dbx().DBXConnection_BeginTransaction(connection(), &tx, 0));
        Command c(connection()), select(connection());
        ASSERT_EQ(0, c.run(u"INSERT INTO T VALUES (" + U16(first) + u", 'before')")) << c.message();
        ASSERT_EQ(0, Dbx().DBXCommand_SetRowSetSize(select.handle(), 1));
        ASSERT_EQ(0, select.run(u"SELECT ID FROM T")) << select.message();
        ASSERT_EQ(0, Dbx().DBXReader_Next(select.reader()));
        if (k.kind == 0) {
            EXPECT_EQ(65535, c.run(U16(k.sql)));
            EXPECT_EQ("0", countOf("ID = " + first)) << "nothing ended";
        } else {
            EXPECT_EQ(0, c.run(U16(k.sql))) << c.message();
            EXPECT_EQ(k.kind == 1 ? "1" : "0", countOf("ID = " + first)) << "the statement ended the work before it";
        }
        ASSERT_EQ(0, c.run(u"INSERT INTO T VALUES (" + U16(second) + u", 'after')")) << c.message();
        int rows = 1;
        DBXResult r = 0;
        while ((r = Dbx().DBXReader_Next(select.reader())) == 0) ++rows;
        EXPECT_EQ(10, r) << Message(select.reader());
        EXPECT_LE(3, rows);
        select.closeReader();
        EXPECT_EQ("0", countOf("ID = " + second)) << "a reader's close does not commit the host's transaction";
        EXPECT_EQ(1, driverTransactions()) << "the host's transaction still runs";
        ASSERT_EQ(0, Dbx().DBXConnection_Rollback(connection(), tx)) << Message(connection());
        EXPECT_EQ(k.kind == 1 ? "1" : "0", countOf("ID = " + first));
        EXPECT_EQ("0", countOf("ID = " + second));
        EXPECT_EQ(0, driverTransactions());
        // In the driver's own transaction, committed after each statement.
        ASSERT_EQ(0, c.run(u"INSERT INTO T VALUES (" + U16(std::to_string(++id)) + u", 'auto')")) << c.message();
        if (k.kind == 0) {
            EXPECT_EQ(65535, c.run(U16(k.sql)));
        } else {
            EXPECT_EQ(0, c.run(U16(k.sql))) << c.message();
        }
        EXPECT_EQ("1", countOf("ID = " + std::to_string(id)));
        EXPECT_EQ(0, driverTransactions());
        ASSERT_EQ(0, c.run(u"SELECT ID FROM T WHERE ID = " + U16(std::to_string(id)))) << c.message();
        ASSERT_EQ(0, Dbx().DBXReader_Next(c.reader())) << Message(c.reader());
        EXPECT_EQ(id, Int32At(c.reader(), 0));
    }
}

// A disconnect that the host did not precede with its Commit or Rollback rolls back what the host's
// transaction holds, also the work done after a COMMIT statement in it.
TEST_F(Statements, DisconnectRollsBackTheTransactionsTheHostLeftOpen) {
    struct Case {
        const char* name;
        const char16_t* ending;  // the statement between the two inserts; none: the transaction never ends
        const char* remaining;   // rows of the transaction left after the disconnect
    } cases[] = {
        {"commit statement", u"commit work", "1"},
        {"rollback statement", u"ROLLBACK", "0"},
        {"never ended", nullptr, "0"},
    };
    int id = 100;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        DBXTransactionHandle tx = nullptr;
        ASSERT_EQ(0, Dbx().DBXConnection_BeginTransaction(connection(), &tx, 0));
        const int first = ++id, second = ++id;
        {
            Command c(connection());
            ASSERT_EQ(0, c.run(u"INSERT INTO T VALUES (" + U16(std::to_string(first)) + u", 'tx')")) << c.message();
            if (k.ending) {
                ASSERT_EQ(0, c.run(k.ending)) << c.message();
            }
            ASSERT_EQ(0, c.run(u"INSERT INTO T VALUES (" + U16(std::to_string(second)) + u", 'tx')")) << c.message();
        }
        ASSERT_EQ(0, Dbx().DBXConnection_Disconnect(connection())) << Message(connection());
        EXPECT_EQ(0, driverTransactions());
        EXPECT_EQ(k.remaining, countOf("ID in (" + std::to_string(first) + ", " + std::to_string(second) + ")"));
        // The disconnect ended the transaction; the commit that finds it gone frees its record.
        EXPECT_EQ(65535, Dbx().DBXConnection_Commit(connection(), tx));
        ASSERT_EQ(0, host().connect(DatabaseProperties(databasePath()))) << Message(connection());
    }
}

// A transaction handle that its Commit or Rollback ended finds no later transaction, of its connection or of another
// one, whatever memory the later transaction's record took: a second end of it gets 65535 and "Unable to find
// transaction", and the later transaction keeps its work. The ended record's memory is the first the allocator
// hands out again, to the record of the next start.
TEST_F(Statements, AnEndedTransactionsHandleNeverEndsALaterOne) {
    struct Case {
        const char* name;
        bool firstCommits, secondCommits;
        bool laterOnAnotherConnection;
    } cases[] = {
        {"committed, then rolled back", true, false, false},
        {"rolled back, then committed", false, true, false},
        {"committed twice", true, true, false},
        {"rolled back twice", false, false, false},
        {"committed, then rolled back on another connection", true, false, true},
        {"rolled back, then committed on another connection", false, true, true},
    };
    Host other;
    ASSERT_EQ(0, other.connect(DatabaseProperties(databasePath()))) << Message(other.connection());
    int id = 100;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const DBXConnectionHandle later = k.laterOnAnotherConnection ? other.connection() : connection();
        const auto end = [](DBXConnectionHandle c, DBXTransactionHandle t, bool commit) {
            return commit ? Dbx().DBXConnection_Commit(c, t) : Dbx().DBXConnection_Rollback(c, t);
        };
        DBXTransactionHandle ended = nullptr, newer = nullptr;
        ASSERT_EQ(0, Dbx().DBXConnection_BeginTransaction(connection(), &ended, 0));
        ASSERT_EQ(0, end(connection(), ended, k.firstCommits)) << Message(connection());
        ASSERT_EQ(0, Dbx().DBXConnection_BeginTransaction(later, &newer, 0)) << Message(later);
        const std::string row = std::to_string(++id);
        {
            Command insert(later);
            ASSERT_EQ(0, insert.run(u"INSERT INTO T VALUES (" + U16(row) + u", 'newer')")) << insert.message();
        }
        EXPECT_EQ(65535, end(later, ended, k.secondCommits));
        EXPECT_EQ("Unable to find transaction", Message(later));
        EXPECT_EQ(0, Dbx().DBXConnection_Commit(later, newer)) << Message(later);
        EXPECT_EQ("1", countOf("ID = " + row)) << "the newer transaction's insert";
    }
}

TEST_F(Statements, DefaultTransactionIsHeldByAnOpenReaderAndCommittedAfterIt) {
    Command select(connection()), insert(connection());
    ASSERT_EQ(0, insert.run(u"INSERT INTO T VALUES (10, 'ten')"));
    EXPECT_EQ("1", countOf("ID = 10")) << "committed at once";
    EXPECT_EQ(0, driverTransactions());

    ASSERT_EQ(0, select.run(u"SELECT ID FROM T ORDER BY ID"));
    ASSERT_EQ(0, Dbx().DBXReader_Next(select.reader()));
    EXPECT_EQ(1, driverTransactions()) << "the open reader holds the default transaction";
    // A statement beside the open reader commits retaining: its row is visible, the reader goes on.
    ASSERT_EQ(0, insert.run(u"INSERT INTO T VALUES (11, 'eleven')"));
    EXPECT_EQ("1", countOf("ID = 11"));
    EXPECT_EQ(1, driverTransactions());
    ASSERT_EQ(0, Dbx().DBXReader_Next(select.reader()));
    EXPECT_EQ(2, Int32At(select.reader(), 0));
    select.closeReader();
    EXPECT_EQ(0, driverTransactions()) << "the last hold gone, the default transaction is committed";

    // A failing statement in the default transaction rolls it back.
    EXPECT_EQ(65535, insert.run(u"INSERT INTO T VALUES (11, 'again')"));
    EXPECT_EQ(0, driverTransactions());
}

TEST_F(Statements, ExplicitTransactionOutlivesFailuresAndIsCommittedUnderAnOpenReader) {
    DBXTransactionHandle tx = nullptr;
    ASSERT_EQ(0, Dbx().DBXConnection_BeginTransaction(connection(), &tx, 4));
    Command select(connection()), change(connection());
    ASSERT_EQ(0, change.run(u"UPDATE T SET V = 'in tx' WHERE ID = 1"));
    EXPECT_EQ(65535, change.run(u"UPDATE T SET ID = 2 WHERE ID = 1"));
    EXPECT_EQ(1, driverTransactions()) << "a failure leaves the explicit transaction open";
    EXPECT_EQ("0", countOf("V = 'in tx'"));

    ASSERT_EQ(0, select.run(u"SELECT ID FROM T ORDER BY ID"));
    ASSERT_EQ(0, Dbx().DBXReader_Next(select.reader()));
    ASSERT_EQ(0, Dbx().DBXConnection_Commit(connection(), tx)) << Message(connection());
    EXPECT_EQ("1", countOf("V = 'in tx'")) << "committed";
    // Committed retaining: the reader still fetches.
    ASSERT_EQ(0, Dbx().DBXReader_Next(select.reader()));
    EXPECT_EQ(2, Int32At(select.reader(), 0));
    ASSERT_EQ(0, Dbx().DBXReader_Next(select.reader()));
    EXPECT_EQ(10, Dbx().DBXReader_Next(select.reader()));
    select.closeReader();
    EXPECT_EQ(0, driverTransactions());

    // A rollback under an open reader.
    ASSERT_EQ(0, Dbx().DBXConnection_BeginTransaction(connection(), &tx, 0));
    ASSERT_EQ(0, change.run(u"DELETE FROM T"));
    ASSERT_EQ(0, select.run(u"SELECT COUNT(*) FROM T"));
    ASSERT_EQ(0, Dbx().DBXReader_Next(select.reader()));
    ASSERT_EQ(0, Dbx().DBXConnection_Rollback(connection(), tx));
    select.closeReader();
    EXPECT_EQ("3", scalar("select count(*) from T"));
    EXPECT_EQ(0, driverTransactions());
}

// A COMMIT or ROLLBACK statement inside a transaction the host started ends the work done so far; what is done
// afterwards stays in the host's transaction until the host ends it, whether a reader was open across the
// statement or one is opened and closed after it.
TEST_F(Statements, WorkAfterATransactionStatementIsEndedOnlyByTheHost) {
    struct Case {
        const char16_t* statement;
        bool readerAcross;  // a reader opened before the statement and closed after the second insert
        bool hostCommits;
        const char* first;   // the insert before the statement, as another attachment sees it at the end
        const char* second;  // the insert after it
    } cases[] = {
        {u"COMMIT", false, false, "1", "0"},   {u"COMMIT", true, false, "1", "0"},
        {u"ROLLBACK", false, false, "0", "0"}, {u"ROLLBACK", true, false, "0", "0"},
        {u"commit work", false, true, "1", "1"}, {u"ROLLBACK WORK", true, true, "0", "1"},
    };
    int id = 100;
    for (const Case& k : cases) {
        SCOPED_TRACE(U8(k.statement) + (k.readerAcross ? ", reader across" : "") +
                     (k.hostCommits ? ", host commits" : ", host rolls back"));
        const std::string first = std::to_string(++id), second = std::to_string(++id);
        DBXTransactionHandle tx = nullptr;
        ASSERT_EQ(0, Dbx().DBXConnection_BeginTransaction(connection(), &tx, 0));
        Command change(connection()), select(connection());
        ASSERT_EQ(0, change.runImmediate(u"INSERT INTO T VALUES (" + U16(first) + u", 'before')")) << change.message();
        if (k.readerAcross) {
            ASSERT_EQ(0, select.runImmediate(u"SELECT ID FROM T")) << select.message();
            ASSERT_EQ(0, Dbx().DBXReader_Next(select.reader()));
        }
        ASSERT_EQ(0, change.runImmediate(k.statement)) << change.message();
        EXPECT_EQ(k.first, countOf("ID = " + first)) << "the statement ended the work before it";
        ASSERT_EQ(0, change.runImmediate(u"INSERT INTO T VALUES (" + U16(second) + u", 'after')")) << change.message();
        if (!k.readerAcross) {
            ASSERT_EQ(0, select.runImmediate(u"SELECT COUNT(*) FROM T")) << select.message();
            ASSERT_EQ(0, Dbx().DBXReader_Next(select.reader()));
        }
        select.closeReader();
        EXPECT_EQ("0", countOf("ID = " + second)) << "a reader's close does not commit the host's transaction";
        EXPECT_EQ(1, driverTransactions()) << "the host's transaction still runs";

        ASSERT_EQ(0, k.hostCommits ? Dbx().DBXConnection_Commit(connection(), tx)
                                   : Dbx().DBXConnection_Rollback(connection(), tx))
            << Message(connection());
        EXPECT_EQ(k.first, countOf("ID = " + first));
        EXPECT_EQ(k.second, countOf("ID = " + second));
        EXPECT_EQ(0, driverTransactions());
    }
}

// With several transactions of the host's open: a new command runs in the newest; a command that ran in an older
// one stays in it until it ends; with "Prepared" the prepare binds the command already, to the newest then (one
// prepared in auto-commit moves to the newest at its execute); a COMMIT or ROLLBACK statement ends the newest,
// whatever command runs it. A is rolled back and B committed at the end: a row shows whether it ran in B.
TEST_F(Statements, WhichOfSeveralTransactionsACommandRunsIn) {
    for (bool prepared : {true, false}) {
        SCOPED_TRACE(prepared ? "Prepared" : "not Prepared");
        Host h;
        ASSERT_EQ(0, h.connect(DatabaseProperties(databasePath(), {{u"Prepared", prepared ? u"True" : u"False"}})));
        int id = prepared ? 100 : 200;
        const auto insert = [&](Command& c, int row) {
            return c.run(u"INSERT INTO T VALUES (" + U16(std::to_string(row)) + u", 'x')");
        };
        const auto begin = [&] {
            DBXTransactionHandle t = nullptr;
            EXPECT_EQ(0, Dbx().DBXConnection_BeginTransaction(h.connection(), &t, 0)) << Message(h.connection());
            return t;
        };
        const auto rollbackAThenCommitB = [&](DBXTransactionHandle a, DBXTransactionHandle b) {
            EXPECT_EQ(0, Dbx().DBXConnection_Rollback(h.connection(), a)) << Message(h.connection());
            EXPECT_EQ(0, Dbx().DBXConnection_Commit(h.connection(), b)) << Message(h.connection());
        };
        {
            SCOPED_TRACE("a new command, and one that ran in the older transaction");
            const DBXTransactionHandle a = begin();
            Command older(h.connection()), fresh(h.connection());
            const int inA = ++id, againInA = ++id, inB = ++id;
            ASSERT_EQ(0, insert(older, inA)) << older.message();
            const DBXTransactionHandle b = begin();
            ASSERT_EQ(0, insert(older, againInA)) << older.message();
            ASSERT_EQ(0, insert(fresh, inB)) << fresh.message();
            rollbackAThenCommitB(a, b);
            EXPECT_EQ("0", countOf("ID in (" + std::to_string(inA) + ", " + std::to_string(againInA) + ")"));
            EXPECT_EQ("1", countOf("ID = " + std::to_string(inB)));
        }
        {
            SCOPED_TRACE("prepared before the newer transaction began");
            const DBXTransactionHandle a = begin();
            Command c(h.connection());
            const int row = ++id;
            ASSERT_EQ(0, c.prepare(u"INSERT INTO T VALUES (" + U16(std::to_string(row)) + u", 'x')")) << c.message();
            const DBXTransactionHandle b = begin();
            ASSERT_EQ(0, c.execute()) << c.message();
            rollbackAThenCommitB(a, b);
            EXPECT_EQ(prepared ? "0" : "1", countOf("ID = " + std::to_string(row)));
        }
        {
            SCOPED_TRACE("prepared in auto-commit");
            Command c(h.connection());
            const int row = ++id;
            ASSERT_EQ(0, c.prepare(u"INSERT INTO T VALUES (" + U16(std::to_string(row)) + u", 'x')")) << c.message();
            const DBXTransactionHandle b = begin();
            ASSERT_EQ(0, c.execute()) << c.message();
            EXPECT_EQ(0, Dbx().DBXConnection_Rollback(h.connection(), b)) << Message(h.connection());
            EXPECT_EQ("0", countOf("ID = " + std::to_string(row)));
        }
        {
            SCOPED_TRACE("a ROLLBACK statement run by a command of the older transaction");
            const DBXTransactionHandle a = begin();
            Command older(h.connection()), fresh(h.connection());
            const int inA = ++id, inB = ++id;
            ASSERT_EQ(0, insert(older, inA)) << older.message();
            const DBXTransactionHandle b = begin();
            ASSERT_EQ(0, insert(fresh, inB)) << fresh.message();
            ASSERT_EQ(0, older.run(u"ROLLBACK")) << older.message();
            EXPECT_EQ(0, Dbx().DBXConnection_Commit(h.connection(), a)) << Message(h.connection());
            EXPECT_EQ(0, Dbx().DBXConnection_Commit(h.connection(), b)) << Message(h.connection());
            EXPECT_EQ("1", countOf("ID = " + std::to_string(inA)));
            EXPECT_EQ("0", countOf("ID = " + std::to_string(inB)));
        }
    }
}

// With "Prepared" a prepare reaches the server at once, in the default transaction when the host has started
// none; that transaction ends with the prepare, whether it succeeded or not, so the prepare holds back neither
// other transactions' views nor the server's garbage collection.
TEST_F(Statements, APrepareOutsideTheHostsTransactionsLeavesNoTransactionOpen) {
    Host h;
    ASSERT_EQ(0, h.connect(DatabaseProperties(databasePath(), {{u"Prepared", u"True"}})));
    const auto oldestActiveIsCurrent = [&] {
        return scalar("select iif(mon$oldest_active = current_transaction, 1, 0) from mon$database") == "1";
    };
    {
        Command insert(h.connection()), select(h.connection()), bad(h.connection());
        ASSERT_EQ(0, insert.prepare(u"INSERT INTO T VALUES (50, 'prepared')")) << insert.message();
        EXPECT_EQ(0, driverTransactions()) << "a prepared insert";
        ASSERT_EQ(0, select.prepare(u"SELECT ID FROM T")) << select.message();
        EXPECT_EQ(0, driverTransactions()) << "a prepared select";
        EXPECT_EQ(65535, bad.prepare(u"SELECT ID FROM NO_SUCH_TABLE"));
        EXPECT_EQ(0, driverTransactions()) << "a failed prepare";

        // The prepared insert runs in a transaction the host starts afterwards.
        DBXTransactionHandle tx = nullptr;
        ASSERT_EQ(0, Dbx().DBXConnection_BeginTransaction(h.connection(), &tx, 0));
        ASSERT_EQ(0, insert.execute()) << insert.message();
        EXPECT_EQ(1, insert.rowsAffected());
        ASSERT_EQ(0, Dbx().DBXConnection_Commit(h.connection(), tx)) << Message(h.connection());
        EXPECT_EQ("1", countOf("ID = 50"));
        EXPECT_EQ(0, driverTransactions());
        ASSERT_EQ(0, Dbx().DBXConnection_BeginTransaction(h.connection(), &tx, 4));
        ASSERT_EQ(0, Dbx().DBXConnection_Rollback(h.connection(), tx));
        EXPECT_EQ(0, driverTransactions());
        EXPECT_TRUE(oldestActiveIsCurrent()) << "nothing older than this query's transaction is active";

        // The statements stay prepared and run in the default transaction.
        ASSERT_EQ(0, select.execute()) << select.message();
        EXPECT_EQ(4u, Rows(select.reader()).size());
        select.closeReader();
        EXPECT_EQ(0, driverTransactions());
    }
    EXPECT_EQ(0, driverTransactions()) << "commands closed";
    EXPECT_TRUE(oldestActiveIsCurrent());
}

// A lock time-out asks for waiting for a lock that long, also without "WaitOnLocks": the server's view of the
// transaction a statement runs in.
TEST_F(Statements, ALockTimeoutMakesStatementsWaitWithoutWaitOnLocks) {
    struct Case {
        Properties extra;
        int32_t seen;  // MON$LOCK_TIMEOUT: -1 waits for ever, 0 does not wait
    } cases[] = {
        {{{u"LockTimeout", u"7"}}, 7},
        {{{u"LockTimeout", u"7"}, {u"WaitOnLocks", u"False"}}, 7},
        {{{u"LockTimeout", u"7"}, {u"WaitOnLocks", u"True"}}, 7},
        {{{u"WaitOnLocks", u"True"}}, -1},
        {{{u"LockTimeout", u"0"}}, 0},
    };
    for (const Case& k : cases) {
        Host h;
        ASSERT_EQ(0, h.connect(DatabaseProperties(databasePath(), k.extra)));
        for (bool explicitStart : {false, true}) {
            SCOPED_TRACE(explicitStart ? "started by the host" : "default transaction");
            DBXTransactionHandle tx = nullptr;
            if (explicitStart) {
                ASSERT_EQ(0, Dbx().DBXConnection_BeginTransaction(h.connection(), &tx, 1));
            }
            Command c(h.connection());
            ASSERT_EQ(0, c.run(u"SELECT CAST(MON$LOCK_TIMEOUT AS INTEGER) FROM MON$TRANSACTIONS "
                               u"WHERE MON$TRANSACTION_ID = CURRENT_TRANSACTION"))
                << c.message();
            ASSERT_EQ(0, Dbx().DBXReader_Next(c.reader()));
            EXPECT_EQ(k.seen, Int32At(c.reader(), 0));
            c.closeReader();
            if (explicitStart) {
                ASSERT_EQ(0, Dbx().DBXConnection_Commit(h.connection(), tx));
            }
        }
    }
}

TEST_F(Statements, FetchFailureInALaterBlock) {
    exec({"execute block as declare i integer = 4; begin while (i <= 600) do begin "
          "insert into T values (:i, null); i = i + 1; end end"});
    Command c(connection());
    ASSERT_EQ(0, Dbx().DBXCommand_SetRowSetSize(c.handle(), 20));
    ASSERT_EQ(0, c.run(u"SELECT ID, 1000 / (500 - ID) FROM T ORDER BY ID")) << c.message();
    int rows = 0;
    DBXResult r = 0;
    while ((r = Dbx().DBXReader_Next(c.reader())) == 0) {
        ++rows;
        ASSERT_EQ(rows, Int32At(c.reader(), 0));
    }
    EXPECT_EQ(65535, r) << "the failure is reported, not taken for the end of the rows";
    EXPECT_EQ(499, rows) << "every row before the failing one was delivered";
    const std::string message = Message(c.reader());
    EXPECT_NE(std::string::npos, message.find("divide by zero")) << message;
    EXPECT_EQ(message, c.message()) << "the command reports its cursor's message";

    EXPECT_EQ(0, Dbx().DBXBase_Close(c.reader()));
    EXPECT_EQ(0, driverTransactions());
    ASSERT_EQ(0, c.run(u"SELECT COUNT(*) FROM T")) << c.message();
    ASSERT_EQ(0, Dbx().DBXReader_Next(c.reader()));
}

// Next delivers every row the engine returned before the one it fails on, in any block of any row-set size, and then
// fails with the engine's message, as every Next after it does.
TEST_F(Statements, EveryRowBeforeAFetchFailureIsDelivered) {
    exec({"execute block as declare i integer = 4; begin while (i <= 1000) do begin "
          "insert into T values (:i, null); i = i + 1; end end"});
    for (int64_t size : {int64_t{0}, int64_t{1}, int64_t{20}, int64_t{125}})
        for (int failing : {1, 2, 20, 21, 125, 126, 900, 1000}) {
            SCOPED_TRACE("row-set size " + std::to_string(size) + ", failing row " + std::to_string(failing));
            Command c(connection());
            if (size > 0) {
                ASSERT_EQ(0, Dbx().DBXCommand_SetRowSetSize(c.handle(), size));
            }
            ASSERT_EQ(0, c.run(U16("SELECT ID, CAST(1000 / (" + std::to_string(failing) +
                                   " - ID) AS INTEGER) FROM T ORDER BY ID")))
                << c.message();
            int rows = 0;
            DBXResult r = 0;
            while ((r = Dbx().DBXReader_Next(c.reader())) == 0) {
                ++rows;
                ASSERT_EQ(rows, Int32At(c.reader(), 0));
                ASSERT_EQ(1000 / (failing - rows), Int32At(c.reader(), 1));
            }
            EXPECT_EQ(65535, r);
            EXPECT_EQ(failing - 1, rows);
            const std::string message = Message(c.reader());
            EXPECT_NE(std::string::npos, message.find("divide by zero")) << message;
            EXPECT_EQ(65535, Dbx().DBXReader_Next(c.reader()));
            EXPECT_EQ(message, Message(c.reader()));
        }
}

TEST_F(Statements, RowSetSizeIsKeptWithinItsRange) {
    exec({"execute block as declare i integer = 4; begin while (i <= 300) do begin "
          "insert into T values (:i, 'v' || :i); i = i + 1; end end"});
    for (int64_t size : {int64_t{-5}, int64_t{0}, int64_t{1}, int64_t{7}, int64_t{65535}, int64_t{1} << 40}) {
        SCOPED_TRACE(size);
        Command c(connection());
        EXPECT_EQ(0, Dbx().DBXCommand_SetRowSetSize(c.handle(), size));
        ASSERT_EQ(0, c.run(u"SELECT ID FROM T ORDER BY ID")) << c.message();
        int rows = 0;
        while (Dbx().DBXReader_Next(c.reader()) == 0) ASSERT_EQ(++rows, Int32At(c.reader(), 0));
        EXPECT_EQ(300, rows);
    }
}

// A colon is a parameter marker only where a parameter can stand: in a DML statement and the inputs of an
// EXECUTE BLOCK. In a DDL statement it is an array bound or a variable of a body, in a body a variable; in a string
// or a comment it is text. The statement runs as written, with 7 for its one named parameter if it has one; the
// engine then holds (or the statement returns) the expected value.
TEST_F(Statements, ColonsAreMarkersOnlyWhereAParameterStands) {
    const std::string bounds =
        "select d.rdb$lower_bound || ':' || d.rdb$upper_bound from rdb$relation_fields f join rdb$field_dimensions d "
        "on d.rdb$field_name = f.rdb$field_source where f.rdb$relation_name = ";
    struct Case {
        const char16_t* sql;
        bool parameter;
        std::string check;  // the engine's value afterwards; "" for the statement's own first value
        const char* expected;
    } cases[] = {
        {u"create table A1 (C integer[0:3])", false, bounds + "'A1'", "0:3"},
        {u"recreate table A2 (C integer[0:3])", false, bounds + "'A2'", "0:3"},
        {u"recreate global temporary table A3 (C integer[1:2]) on commit preserve rows", false, bounds + "'A3'",
         "1:2"},
        {u"/* :x */ recreate table A4 (C integer[-1:1]) -- :y", false, bounds + "'A4'", "-1:1"},
        {u"alter table T add C integer[-1:5]", false, bounds + "'T'", "-1:5"},
        {u"create domain D1 as integer[2:4]", false,
         "select rdb$lower_bound || ':' || rdb$upper_bound from rdb$field_dimensions where rdb$field_name = 'D1'",
         "2:4"},
        {u"create or alter procedure P1 (A integer) returns (R varchar(20)) as declare V integer; "
         u"begin V = :A + 1; R = ':V' || V; /* :V */ suspend; end",
         false, "select R from P1(6)", ":V7"},
        {u"recreate procedure P2 returns (R integer) as declare V integer = 4; "
         u"begin select :V * 2 from rdb$database into :R; suspend; end",
         false, "select R from P2", "8"},
        {u"declare external function F1 integer returns integer by value entry_point 'e:1' module_name 'm:1'", false,
         "select trim(rdb$entrypoint) from rdb$functions where rdb$function_name = 'F1'", "e:1"},
        {u"comment on table T is 'a:b'", false,
         "select rdb$description from rdb$relations where rdb$relation_name = 'T'", "a:b"},
        {u"execute block (A integer = :P) as declare V integer; "
         u"begin V = :A * 2; insert into T (ID, V) values (:V, ':V'); end",
         true, "select V from T where ID = 14", ":V"},
        {u"update T set V = ':P' /* :Q */ where ID = :P - 5 -- :R", true, "select V from T where ID = 2", ":P"},
        {u"select V || ':' from T where ID = :P - 6 /* :Q */", true, "", "one:"},
    };
    // Each case on its own: a statement refused does not hide the next.
    auto run = [&](const Case& k) {
        Command c(connection());
        ASSERT_EQ(0, c.prepare(k.sql)) << c.message();
        if (k.parameter) {
            c.declare(0, 1, 6);
            ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(c.handle(), 0, 7));
        }
        ASSERT_EQ(0, c.execute()) << c.message();
        if (k.check.empty()) {
            ASSERT_NE(nullptr, c.reader());
            ASSERT_EQ(0, Dbx().DBXReader_Next(c.reader()));
            EXPECT_EQ(k.expected, StringAt(c.reader(), 0));
        } else {
            EXPECT_EQ(k.expected, scalar(k.check));
        }
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(U8(k.sql));
        run(k);
    }
}

// Nothing inside a literal, a quoted name or a comment is a parameter marker, whatever form the literal takes: a
// Q-literal ends where the engine ends it (its closing character, paired with the opening one for (), [], {} and
// <>, then a quote), whatever quotes it holds. Each shape has markers before and after its literal; the statement
// runs with the texts given for them, and its value is the one the engine gives for the same statement written
// with those texts in place of its markers.
TEST_F(Statements, LiteralsQuotedNamesAndCommentsHoldNoMarkers) {
    exec({"create table Q (ID integer, V varchar(300))", "create table QN (\"N:1?\" varchar(10), \"A\"\"B:C\" varchar(10))",
          "insert into QN values (':n?', 'a\"b:c')"});
    struct Case {
        std::u16string sql;             // an expression (stored into Q.V), or a whole select
        std::vector<std::string> args;  // the texts of its markers, in their order
        std::string oracle;             // the same with the texts in place of the markers
    };
    const std::vector<Case> cases = {
        {u"q'{it''s :x}'", {}, "q'{it''s :x}'"},
        {u"q'{it's :x}'", {}, "q'{it's :x}'"},
        {u"q'{it's}' || 'x:y'", {}, "q'{it's}' || 'x:y'"},
        {u"q'{it's}' || :s", {"7"}, "q'{it's}' || '7'"},
        {u":a || q'{it's :x ?}' || :b", {"a", "b"}, "'a' || q'{it's :x ?}' || 'b'"},
        {u"? || q'{it's :x ?}' || ?", {"a", "b"}, "'a' || q'{it's :x ?}' || 'b'"},
        {u":a || Q'(it's :x ?)' || :b", {"a", "b"}, "'a' || Q'(it's :x ?)' || 'b'"},
        {u"? || q'[it's :x ?]' || ?", {"a", "b"}, "'a' || q'[it's :x ?]' || 'b'"},
        {u":a || q'<it's :x ?>' || :b", {"a", "b"}, "'a' || q'<it's :x ?>' || 'b'"},
        {u"? || q'!it's :x ?!' || ?", {"a", "b"}, "'a' || q'!it's :x ?!' || 'b'"},
        {u":a || q' it's :x ? ' || :b", {"a", "b"}, "'a' || q' it's :x ? ' || 'b'"},
        {u"? || q''it's :x ?'' || ?", {"a", "b"}, "'a' || q''it's :x ?'' || 'b'"},
        // The closing character ends the literal only before a quote; an opening one closes nothing.
        {u":a || q'{it's }:x}}' || ':y' || :b", {"a", "b"}, "'a' || q'{it's }:x}}' || ':y' || 'b'"},
        {u"? || q'}it's :x}' || ?", {"a", "b"}, "'a' || q'}it's :x}' || 'b'"},
        {u":a || q'(it's ((:x)' || :b", {"a", "b"}, "'a' || q'(it's ((:x)' || 'b'"},
        // Ordinary quotes inside: the literal runs on to its closing pair.
        {u"? || q'{p{'||':x}' || ?", {"a", "b"}, "'a' || q'{p{'||':x}' || 'b'"},
        {u":a || q'{x'||':y}' || ':z' || :b", {"a", "b"}, "'a' || q'{x'||':y}' || ':z' || 'b'"},
        // Introducers, national, hexadecimal and doubled-quote literals.
        {u":a || _utf8 q'{it's :x}' || :b", {"a", "b"}, "'a' || _utf8 q'{it's :x}' || 'b'"},
        {u"? || _win1252'it''s :x ?' || ?", {"a", "b"}, "'a' || _win1252'it''s :x ?' || 'b'"},
        {u":a || 'it''s :x ?' || '''' || :b", {"a", "b"}, "'a' || 'it''s :x ?' || '''' || 'b'"},
        {u"? || x'3A783F' || ?", {"a", "b"}, "'a' || x'3A783F' || 'b'"},
        // Comments, with quotes of their own.
        {u":a || /* it's :x ? q'{ */ :b", {"a", "b"}, "'a' || 'b'"},
        {u"? || -- it's :x ? q'{\n ?", {"a", "b"}, "'a' || 'b'"},
        {u":a || -- :x\r :b", {"a", "b"}, "'a' || 'b'"},
        // Quoted names.
        {u"select \"N:1?\" || q'{it's :x}' from QN where \"N:1?\" = :a and :b = 'b'", {":n?", "b"},
         "select \"N:1?\" || q'{it's :x}' from QN where \"N:1?\" = ':n?' and 'b' = 'b'"},
        {u"select \"A\"\"B:C\" || ':?' from QN where \"N:1?\" = ? and ? = \"A\"\"B:C\"", {":n?", "a\"b:c"},
         "select \"A\"\"B:C\" || ':?' from QN where \"N:1?\" = ':n?' and 'a\"b:c' = \"A\"\"B:C\""},
        {u"select q'{it's}' || cast(:a as varchar(5)) from QN where \"N:1?\" = q'{:n?}' and :b = 'b'", {"a", "b"},
         "select q'{it's}' || 'a' from QN where \"N:1?\" = q'{:n?}' and 'b' = 'b'"},
    };
    for (bool prepared : {false, true}) {
        Host h;
        ASSERT_EQ(0, h.connect(DatabaseProperties(databasePath(), {{u"ServerCharSet", u"UTF8"},
                                                                  {u"Prepared", prepared ? u"True" : u"False"}})));
        int id = prepared ? 100 : 0;
        // Each case on its own: a statement refused does not hide the next.
        auto run = [&](const Case& k) {
            const bool select = k.sql.rfind(u"select ", 0) == 0;
            ++id;
            const std::u16string sql =
                select ? k.sql : u"insert into Q (ID, V) values (" + U16(std::to_string(id)) + u", " + k.sql + u")";
            const std::string expected = scalar(select ? k.oracle : "select " + k.oracle + " from rdb$database");
            Command c(h.connection());
            ASSERT_EQ(0, c.prepare(sql)) << c.message();
            for (std::size_t i = 0; i < k.args.size(); ++i) {
                const auto ordinal = static_cast<int32_t>(i);
                c.declare(ordinal, 1, 1, 0, 10);
                ASSERT_EQ(0, Dbx().DBXWritableRow_SetString(c.handle(), ordinal, k.args[i].c_str(),
                                                            static_cast<int64_t>(k.args[i].size())));
            }
            ASSERT_EQ(0, c.execute()) << c.message();
            if (select) {
                ASSERT_NE(nullptr, c.reader());
                ASSERT_EQ(0, Dbx().DBXReader_Next(c.reader())) << c.message();
                EXPECT_EQ(expected, StringAt(c.reader(), 0));
            } else {
                EXPECT_EQ(expected, scalar("select V from Q where ID = " + std::to_string(id)));
            }
        };
        for (const Case& k : cases) {
            SCOPED_TRACE(U8(k.sql) + (prepared ? " (Prepared)" : ""));
            run(k);
        }
    }
}

// A RETURNING makes output parameters only as the engine reads it: the clause at the top level of an INSERT, UPDATE,
// UPDATE OR INSERT, DELETE or MERGE, after its body. As an alias (with AS or bare, of a column, a table or a derived
// table), a column, a quoted name, in a literal or a comment, in a select, a body or a procedure it is a name or
// text. A marker is a parameter before, inside and after a RETURNING clause, and a quoted marker name holds a doubled
// quote as a quoted name does. Each statement runs with the texts given for its markers, declaring as many text
// outputs as the engine gives; it gives the rows, outputs or failure that the engine gives for the same text written
// with "?" markers, run by a plain client.
TEST_F(Statements, ReturningClausesAndQuotedMarkerNamesAreReadAsTheEngineReadsThem) {
    exec({"create table R (ID integer, S varchar(10), \"RETURNING\" integer, \"Q\"\"R:S\" varchar(10))",
          "insert into R values (1, 'one', 5, 'q\"r')", "insert into R values (2, 'two', 6, null)",
          "create table R1 (ID integer)", "insert into R1 values (1)",
          "create procedure PR (A varchar(5)) returns (RET varchar(10)) as begin "
          "update R set S = :A where ID = 2 returning S into :RET; suspend; end"});
    enum class Gives { Rows, Outputs, Nothing, Failure };
    struct Case {
        std::u16string sql;             // with ":name" markers (or "?")
        std::string oracle;             // the same with "?" markers
        std::vector<std::string> args;  // the texts of its markers, in their order
        Gives gives;
    };
    const std::vector<Case> cases = {
        // An alias, a column, a quoted name, a literal, a comment: no clause.
        {u"select 'a' as returning, 'b' from rdb$database", "select 'a' as returning, 'b' from rdb$database", {},
         Gives::Rows},
        {u"select 'a' returning, 'b' from rdb$database", "select 'a' returning, 'b' from rdb$database", {},
         Gives::Rows},
        {u"select 'a' as returning, cast(:p as varchar(5)) from rdb$database",
         "select 'a' as returning, cast(? as varchar(5)) from rdb$database", {"x"}, Gives::Rows},
        {u"select cast(:p as varchar(5)) returning, cast(:q as varchar(5)) as \"RETURNING\" from rdb$database",
         "select cast(? as varchar(5)) returning, cast(? as varchar(5)) as \"RETURNING\" from rdb$database",
         {"x", "y"}, Gives::Rows},
        {u"select returning, cast(:p as varchar(5)) from (select 1 as returning from rdb$database) returning",
         "select returning, cast(? as varchar(5)) from (select 1 as returning from rdb$database) returning", {"x"},
         Gives::Rows},
        {u"select \"RETURNING\", \"Q\"\"R:S\" || cast(:p as varchar(5)) from R where ID = :id",
         "select \"RETURNING\", \"Q\"\"R:S\" || cast(? as varchar(5)) from R where ID = ?", {"x", "1"}, Gives::Rows},
        {u"select 'returning :x' || cast(:p as varchar(5)) /* returning :y */ from rdb$database -- returning :z",
         "select 'returning :x' || cast(? as varchar(5)) /* returning :y */ from rdb$database -- returning :z",
         {"x"}, Gives::Rows},
        {u"update R set S = 'returning' /* returning */ where ID = :id -- returning :x",
         "update R set S = 'returning' /* returning */ where ID = ? -- returning :x", {"1"}, Gives::Nothing},
        {u"delete from R returning where ID = :id", "delete from R returning where ID = ?", {"-1"}, Gives::Nothing},
        {u"insert into R (ID) select cast(:id as integer) from rdb$database returning",
         "insert into R (ID) select cast(? as integer) from rdb$database returning", {"50"}, Gives::Nothing},
        {u"update R set S = :s where ID = returning", "update R set S = ? where ID = returning", {"x"},
         Gives::Nothing},
        // The clause, with markers before, inside and after it.
        {u"update R set S = 'x' where ID = -1 returning S, cast(:p as varchar(5))",
         "update R set S = 'x' where ID = -1 returning S, cast(? as varchar(5))", {"x"}, Gives::Outputs},
        {u"insert into R (ID, S) values (:id, :s) returning ID, S || cast(:p as varchar(5)), \"RETURNING\"",
         "insert into R (ID, S) values (?, ?) returning ID, S || cast(? as varchar(5)), \"RETURNING\"",
         {"21", "s", "p"}, Gives::Outputs},
        {u"update R returning set S = :s where ID = :id returning returning.ID, S as returning",
         "update R returning set S = ? where ID = ? returning returning.ID, S as returning", {"u", "1"},
         Gives::Outputs},
        {u"update R set S = :s where 5 = returning returning ID, returning",
         "update R set S = ? where 5 = returning returning ID, returning", {"v"}, Gives::Outputs},
        {u"delete from R1 returning returning ID, 'returning :x', /* returning */ cast(:p as varchar(5)) -- :y\n",
         "delete from R1 returning returning ID, 'returning :x', /* returning */ cast(? as varchar(5)) -- :y\n",
         {"p"}, Gives::Outputs},
        {u"insert into R (ID) select ID + 10 from R where ID = :id returning",
         "insert into R (ID) select ID + 10 from R where ID = ? returning", {"1"}, Gives::Failure},
        {u"delete from R returning returning ID", "delete from R returning returning ID", {}, Gives::Failure},
        {u"delete from R returning where ID = :id returning returning.ID, returning.S",
         "delete from R returning where ID = ? returning returning.ID, returning.S", {"21"}, Gives::Outputs},
        {u"insert into R (ID) values (:id) returning returning, ID",
         "insert into R (ID) values (?) returning returning, ID", {"22"}, Gives::Outputs},
        {u"insert into R (ID) values (:id) returning returning", "insert into R (ID) values (?) returning returning",
         {"23"}, Gives::Outputs},
        {u"insert into R (ID, S) select 40 returning, cast(:s as varchar(5)) from rdb$database returning ID, S",
         "insert into R (ID, S) select 40 returning, cast(? as varchar(5)) from rdb$database returning ID, S",
         {"w"}, Gives::Outputs},
        {u"insert into R (ID) select cast(:id as integer) from rdb$database returning ID, :p",
         "insert into R (ID) select cast(? as integer) from rdb$database returning ID, ?", {"24", "p"},
         Gives::Failure},
        {u"insert into R (ID) select cast(:id as integer) from rdb$database returning ID, cast(:p as varchar(5))",
         "insert into R (ID) select cast(? as integer) from rdb$database returning ID, cast(? as varchar(5))",
         {"24", "p"}, Gives::Outputs},
        {u"update or insert into R (ID, S) values (:id, :s) matching (ID) returning S, cast(:p as varchar(5))",
         "update or insert into R (ID, S) values (?, ?) matching (ID) returning S, cast(? as varchar(5))",
         {"1", "t", "p"}, Gives::Outputs},
        {u"merge into R returning using (select cast(:id as integer) as ID from rdb$database) src "
         u"on returning.ID = src.ID when matched then update set S = :s "
         u"when not matched then insert (ID, S) values (src.ID, :s2) returning returning.ID, cast(:p as varchar(5))",
         "merge into R returning using (select cast(? as integer) as ID from rdb$database) src "
         "on returning.ID = src.ID when matched then update set S = ? "
         "when not matched then insert (ID, S) values (src.ID, ?) returning returning.ID, cast(? as varchar(5))",
         {"30", "m", "n", "p"}, Gives::Outputs},
        {u"update R set S = 'x' where ID = 1 returning S into :x",
         "update R set S = 'x' where ID = 1 returning S into ?", {"x"}, Gives::Failure},
        // Bodies and procedures: their RETURNS and the RETURNING of their statements make no outputs of the call.
        {u"execute block (p varchar(5) = :p) returns (r varchar(10)) as begin "
         u"update R set S = :p where ID = 1 returning S into :r; suspend; end",
         "execute block (p varchar(5) = ?) returns (r varchar(10)) as begin "
         "update R set S = :p where ID = 1 returning S into :r; suspend; end",
         {"b"}, Gives::Rows},
        {u"select RET, cast(:q as varchar(5)) from PR(:p)", "select RET, cast(? as varchar(5)) from PR(?)",
         {"q", "c"}, Gives::Rows},
        {u"execute procedure PR(:p)", "execute procedure PR(?)", {"d"}, Gives::Outputs},
        // Quoted marker names: a doubled quote stands for one quote of the name.
        {u"select cast(:\"a\"\"b\" as varchar(5)) from rdb$database", "select cast(? as varchar(5)) from rdb$database",
         {"x"}, Gives::Rows},
        {u"select cast(:\"ab\" as varchar(5)) from rdb$database", "select cast(? as varchar(5)) from rdb$database",
         {"x"}, Gives::Rows},
        {u"select cast(:\"\"\"\" as varchar(5)) || cast(:\"a b\"\"\" as varchar(5)) || \"Q\"\"R:S\" from R where "
         u"ID = :\"\"\"ID\"",
         "select cast(? as varchar(5)) || cast(? as varchar(5)) || \"Q\"\"R:S\" from R where ID = ?",
         {"x", "y", "1"}, Gives::Rows},
        {u"update R set S = :\"s\"\"\" where ID = :\"i\"\"d\" returning S, \"Q\"\"R:S\", "
         u"cast(:\"p\"\"q\" as varchar(5))",
         "update R set S = ? where ID = ? returning S, \"Q\"\"R:S\", cast(? as varchar(5))", {"e", "1", "p"},
         Gives::Outputs},
    };
    for (bool prepared : {false, true}) {
        Host h;
        ASSERT_EQ(0, h.connect(DatabaseProperties(databasePath(), {{u"ServerCharSet", u"UTF8"},
                                                                  {u"Prepared", prepared ? u"True" : u"False"}})));
        auto run = [&](const Case& k) {
            std::vector<std::vector<std::string>> expected;
            std::string engineMessage;
            try {
                kes::test::ClientSession client(databasePath());
                for (const auto& row : client.query(k.oracle, k.args)) {
                    auto& values = expected.emplace_back();
                    for (const auto& v : row) values.push_back(v ? *v : "<null>");
                }
            } catch (const std::runtime_error& e) {
                engineMessage = e.what();
            }
            ASSERT_EQ(k.gives == Gives::Failure, !engineMessage.empty()) << engineMessage;
            ASSERT_TRUE(k.gives != Gives::Outputs || expected.size() == 1);
            ASSERT_TRUE(k.gives != Gives::Nothing || expected.empty());

            Command c(h.connection());
            DBXResult rc = c.prepare(k.sql);
            const auto inputs = static_cast<int32_t>(k.args.size());
            const auto outputs = k.gives == Gives::Outputs ? static_cast<int32_t>(expected[0].size()) : 0;
            if (rc == 0) {
                for (int32_t i = 0; i < inputs; ++i) {
                    c.declare(i, 1, 1, 0, 10);
                    ASSERT_EQ(0, Dbx().DBXWritableRow_SetString(c.handle(), i, k.args[std::size_t(i)].c_str(),
                                                                static_cast<int64_t>(k.args[std::size_t(i)].size())));
                }
                for (int32_t o = 0; o < outputs; ++o) c.declare(inputs + o, 2, 1, 0, 100);
                rc = c.execute();
            }
            if (k.gives == Gives::Failure) {
                EXPECT_NE(0, rc);
                // The engine's words for the failure: its SQL error code and the line after it, or its first line.
                std::string words = engineMessage.substr(k.oracle.size() + 2);
                if (const std::size_t code = words.find("SQL error code"); code != std::string::npos)
                    words.erase(0, code);
                std::istringstream lines(words);
                for (std::string line; std::getline(lines, line) && !line.empty();) {
                    EXPECT_NE(std::string::npos, c.message().find(line))
                        << c.message() << "\nthe engine: " << engineMessage;
                    if (line.find("SQL error code") == std::string::npos) break;
                }
                return;
            }
            ASSERT_EQ(0, rc) << c.message();
            if (k.gives == Gives::Rows) {
                ASSERT_NE(nullptr, c.reader());
                EXPECT_EQ(expected, Rows(c.reader()));
                return;
            }
            EXPECT_TRUE(c.reader() == nullptr || ColumnCount(c.reader()) == 0);
            std::vector<std::string> values;
            for (int32_t o = 0; o < outputs; ++o) {
                std::vector<char> text(200, '\0');
                DBXBool isNull = 7;
                EXPECT_EQ(0, Dbx().DBXRow_GetString(c.handle(), inputs + o, text.data(), &isNull)) << o;
                values.push_back(isNull ? "<null>" : text.data());
            }
            EXPECT_EQ(expected, values.empty() ? decltype(expected){} : decltype(expected){values});
        };
        for (const Case& k : cases) {
            SCOPED_TRACE(U8(k.sql) + (prepared ? " (Prepared)" : ""));
            run(k);
        }
    }
}

// A control character between lexems (a form feed, a vertical tab, DEL, ...) is a token the engine does not know,
// also at the start or the end of a statement; in a literal or a comment it is text. The driver refuses such a
// statement before it runs, naming the character by its code and its place as the engine names it: the line, and
// the column in bytes of the connection's character set. Where the engine takes the statement, the driver runs it
// and gives the engine's value.
TEST_F(Statements, ControlCharactersAreTokensOnlyWhereTheEngineReadsThem) {
    const auto Latin1ToUtf8 = [](const std::string& bytes) {
        std::u16string text;
        for (char b : bytes) text += static_cast<char16_t>(static_cast<unsigned char>(b));
        return U8(text);
    };
    struct Case {
        std::u16string sql;
        const char* charset;
        bool refused;
    };
    const Case cases[] = {
        {u"select 1 as a,\f2 as b from rdb$database", "UTF8", true},
        {u"select 1 as a,\v2 as b from rdb$database", "UTF8", true},
        {u"select 1 as a,\x7f" u"2 as b from rdb$database", "UTF8", true},
        {u"select 1 as a, 2 as b from rdb$database\x01", "UTF8", true},
        {u"\fselect 1 from rdb$database", "UTF8", true},
        {u"select 1 from rdb$database\v", "UTF8", true},
        {u"\x1f" u"commit", "UTF8", true},
        {u"\r\n \n\tselect 1 as a,\f2 as b from rdb$database\n", "UTF8", true},
        // Lines as the engine counts them: a CR, an LF or both end one in blanks and comments, only an LF in a
        // quoted text, none in a Q-literal; columns count bytes.
        {u"select 'é€😀' as a,\r\n /* x\r y */ 'a\rb' as \"c\nd\", \f 1 from rdb$database", "UTF8", true},
        {u"select q'{a\nb}' as a, 'c\nd' as b,\x1f 1 from rdb$database where 1 = ?", "UTF8", true},
        {u"select 1 as a -- c\r,\f 2 from rdb$database", "UTF8", true},
        {u"select 'é' || ? as a,\f 1 from rdb$database", "UTF8", true},
        {u"select 'é' || ? as a,\f 1 from rdb$database", "WIN1252", true},
        // Text.
        {u"select 'a\fb\vc\x7f' || q'{\f}' || cast(? as varchar(5)) /* \f */ from rdb$database -- \v", "UTF8",
         false},
        {u"select 'é\f' || cast(? as varchar(5)) from rdb$database", "WIN1252", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(kes::test::Hex(U8(k.sql)) + " " + k.charset);
        // The statement as a plain client of the set gives it, with 'x' for its marker.
        const std::string charset = k.charset;
        std::string bytes;
        if (charset == "WIN1252") {
            for (char16_t ch : k.sql) {
                ASSERT_TRUE(ch < 0x80 || (ch >= 0xA0 && ch < 0x100));  // where WIN1252 is Latin-1
                bytes += static_cast<char>(ch);
            }
        } else {
            bytes = U8(k.sql);
        }
        const bool marker = bytes.find('?') != std::string::npos;
        kes::test::ClientSession client(databasePath(), charset);
        std::string engineMessage;
        std::string engineValue;
        try {
            const auto rows = marker ? client.query(bytes, {"x"}) : client.query(bytes);
            if (!rows.empty() && rows[0][0]) engineValue = *rows[0][0];
        } catch (const std::runtime_error& e) {
            engineMessage = e.what();
        }
        ASSERT_EQ(k.refused, !engineMessage.empty()) << engineMessage;

        Host h;
        ASSERT_EQ(0, h.connect(DatabaseProperties(databasePath(), {{u"ServerCharSet", U16(charset)}})));
        Command c(h.connection());
        DBXResult rc = c.prepare(k.sql);
        if (rc == 0 && marker) {
            c.declare(0, 1, 1, 0, 10);
            ASSERT_EQ(0, Dbx().DBXWritableRow_SetString(c.handle(), 0, "x", 1));
        }
        if (rc == 0) rc = c.execute();
        if (!k.refused) {
            ASSERT_EQ(0, rc) << c.message();
            ASSERT_NE(nullptr, c.reader());
            ASSERT_EQ(0, Dbx().DBXReader_Next(c.reader()));
            EXPECT_EQ(charset == "WIN1252" ? Latin1ToUtf8(engineValue) : engineValue, StringAt(c.reader(), 0));
            continue;
        }
        EXPECT_NE(0, rc);
        // "Token unknown - line 1, column 15", then the token, the character itself.
        const std::size_t at = engineMessage.find("Token unknown - line ");
        ASSERT_NE(std::string::npos, at) << engineMessage;
        const std::size_t end = engineMessage.find('\n', at);
        ASSERT_NE(std::string::npos, end) << engineMessage;
        const std::string place = engineMessage.substr(at, end - at);
        const unsigned char token = static_cast<unsigned char>(engineMessage[end + 1]);
        char code[16];
        std::snprintf(code, sizeof code, "U+%04X", token);
        EXPECT_EQ(place + ": character " + code, c.message());
    }
}

// A statement reaches the engine as it was given, blanks around it too: the source the engine keeps of a view ends
// as the engine ends it for a plain client of the same text (a last ";" in a line comment stays when a line break
// follows it).
TEST_F(Statements, StatementsReachTheEngineAsGiven) {
    const std::u16string texts[] = {
        u"create view %1 as select ID from T -- the end;\n",
        u"create view %1 as select ID from T -- the end;",
        u"\n  create view %1 as select ID /* a; */ from T -- the end; \r\n \t",
    };
    const auto source = [&](const std::string& view) {
        return scalar("select '[' || cast(rdb$view_source as varchar(200)) || ']' from rdb$relations where "
                      "rdb$relation_name = '" + view + "'");
    };
    int n = 0;
    for (const std::u16string& text : texts) {
        SCOPED_TRACE(U8(text));
        const std::string driverView = "VD" + std::to_string(++n), clientView = "VC" + std::to_string(n);
        std::u16string sql = text;
        sql.replace(sql.find(u"%1"), 2, U16(driverView));
        Command c(connection());
        ASSERT_EQ(0, c.run(sql)) << c.message();
        std::string plain = U8(text);
        plain.replace(plain.find("%1"), 2, clientView);
        exec({plain});
        EXPECT_EQ(source(clientView), source(driverView));
    }
}

// A db key column takes the alias the statement gives it, as the engine names it (isql: K, J); without an alias
// it is RDB$DB_KEY. Named or not, it is the same column.
TEST_F(Statements, DbKeyColumnsKeepTheirAliases) {
    struct Case {
        const char16_t* sql;
        std::vector<std::string> names;
    } cases[] = {
        {u"select r.rdb$db_key as k, id as j from T r", {"K", "J"}},
        {u"select a.rdb$db_key k1, b.rdb$db_key as \"k2\" from T a join T b on b.ID = a.ID", {"K1", "k2"}},
        {u"select rdb$db_key, id from T", {"RDB$DB_KEY", "ID"}},
        {u"select a.rdb$db_key, b.rdb$db_key from T a join T b on b.ID = a.ID", {"RDB$DB_KEY", "RDB$DB_KEY_1"}},
    };
    Command plain(connection());
    ASSERT_EQ(0, plain.run(u"select rdb$db_key from T")) << plain.message();
    const Column key = ColumnOf(plain.reader(), 0);
    for (const Case& k : cases) {
        SCOPED_TRACE(U8(k.sql));
        Command c(connection());
        ASSERT_EQ(0, c.run(k.sql)) << c.message();
        ASSERT_EQ(static_cast<int32_t>(k.names.size()), ColumnCount(c.reader()));
        for (int32_t i = 0; i < ColumnCount(c.reader()); ++i) {
            const Column col = ColumnOf(c.reader(), i);
            EXPECT_EQ(k.names[static_cast<std::size_t>(i)], col.name) << i;
            if (i == 0) {
                EXPECT_EQ(key.type, col.type);
                EXPECT_EQ(key.length, col.length);
                EXPECT_EQ(key.flags, col.flags);
            }
        }
    }
}

TEST_F(Statements, ColumnOrdinalsOutsideTheColumns) {
    Command c(connection());
    ASSERT_EQ(0, c.run(u"SELECT ID, V FROM T ORDER BY ID"));
    ASSERT_EQ(2, ColumnCount(c.reader()));
    ASSERT_EQ(0, Dbx().DBXReader_Next(c.reader()));
    for (int32_t ordinal : {-1, 2, 100, 65536, INT32_MAX, INT32_MIN}) {
        SCOPED_TRACE(ordinal);
        std::vector<DBXWideChar> name(300, u'#');
        int32_t t = 0, s = 0, l = 0, p = 0, sc = 0, f = 0;
        EXPECT_EQ(65535, Dbx().DBXReader_GetColumnMetadata(c.reader(), ordinal, name.data(), &t, &s, &l, &p, &sc, &f));
        EXPECT_NE("", Message(c.reader()));
        int32_t v = 0;
        DBXBool isNull = 0;
        EXPECT_EQ(65535, Dbx().DBXRow_GetInt32(c.reader(), ordinal, &v, &isNull));
        EXPECT_NE("", Message(c.reader()));
        std::vector<char> text(64, '#');
        EXPECT_EQ(65535, Dbx().DBXRow_GetString(c.reader(), ordinal, text.data(), &isNull));
        int64_t length = 0;
        EXPECT_EQ(65535, Dbx().DBXRow_GetByteLength(c.reader(), ordinal, &length, &isNull));
        std::vector<uint8_t> bytes(64, 0);
        EXPECT_EQ(65535, Dbx().DBXRow_GetBytes(c.reader(), ordinal, 0, bytes.data(), 63, 0, 8, &length, &isNull));
        EXPECT_EQ(65535, Dbx().DBXRow_GetFixedBytes(c.reader(), ordinal, bytes.data(), 63, 0, &isNull));
        std::vector<DBXWideChar> typeName(300, u'#');
        EXPECT_EQ(65535, Dbx().DBXRow_GetObjectTypeName(c.reader(), ordinal, typeName.data()));
    }
    // The reader is unharmed.
    EXPECT_EQ(1, Int32At(c.reader(), 0));
    EXPECT_EQ("one", StringAt(c.reader(), 1));
}

TEST_F(Statements, GettersNeverWritePastTheColumnLength) {
    exec({"create table W (A varchar(20), B char(5), C varchar(3) character set octets, D char(4) character set octets)",
          "insert into W values ('abcdefghijklmnopqrst', 'xy', x'414243', x'01020304')"});
    for (bool unicode : {false, true}) {
        SCOPED_TRACE(unicode ? "Unicode" : "ANSI");
        Host h;
        ASSERT_EQ(0, h.connect(DatabaseProperties(
                         databasePath(), {{u"ServerCharSet", u"UTF8"}, {u"UseUnicode", unicode ? u"True" : u"False"}})));
        Command c(h.connection());
        ASSERT_EQ(0, c.run(u"SELECT A, B, C, D FROM W")) << c.message();
        ASSERT_EQ(0, Dbx().DBXReader_Next(c.reader()));
        for (int32_t ordinal : {0, 1}) {
            const Column col = ColumnOf(c.reader(), ordinal);
            SCOPED_TRACE(col.name);
            ASSERT_GT(col.length, 0);
            DBXBool isNull = 7;
            if (unicode) {
                std::vector<DBXWideChar> buffer(static_cast<std::size_t>(col.length) + 8, u'#');
                ASSERT_EQ(0, Dbx().DBXRow_GetWideString(c.reader(), ordinal, buffer.data(), &isNull));
                for (std::size_t i = static_cast<std::size_t>(col.length); i < buffer.size(); ++i)
                    ASSERT_EQ(u'#', buffer[i]) << "written past the column length at " << i;
                EXPECT_EQ(ordinal == 0 ? u"abcdefghijklmnopqrst" : u"xy   ", std::u16string(buffer.data()));
            } else {
                std::vector<char> buffer(static_cast<std::size_t>(col.length) + 8, '#');
                ASSERT_EQ(0, Dbx().DBXRow_GetString(c.reader(), ordinal, buffer.data(), &isNull));
                for (std::size_t i = static_cast<std::size_t>(col.length); i < buffer.size(); ++i)
                    ASSERT_EQ('#', buffer[i]) << "written past the column length at " << i;
                // A fixed text reads as its characters, which the server pads to its bytes.
                EXPECT_EQ(ordinal == 0 ? "abcdefghijklmnopqrst" : "xy   ", std::string(buffer.data()));
            }
        }
        // Byte columns: nothing beyond the buffer the caller describes.
        std::vector<uint8_t> small(2, 0xEE), guard(8, 0xEE);
        int64_t got = 0;
        DBXBool isNull = 7;
        EXPECT_EQ(65535, Dbx().DBXRow_GetBytes(c.reader(), 2, 0, small.data(), 1, 0, 3, &got, &isNull));
        EXPECT_EQ(65535, Dbx().DBXRow_GetFixedBytes(c.reader(), 3, small.data(), 1, 0, &isNull));
        EXPECT_EQ(65535, Dbx().DBXRow_GetBytes(c.reader(), 3, 0, small.data(), 1, 0, 4, &got, &isNull));
        std::vector<uint8_t> exact(4 + 8, 0xEE);
        ASSERT_EQ(0, Dbx().DBXRow_GetFixedBytes(c.reader(), 3, exact.data(), 3, 0, &isNull)) << Message(c.reader());
        EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4}), std::vector<uint8_t>(exact.begin(), exact.begin() + 4));
        for (std::size_t i = 4; i < exact.size(); ++i) EXPECT_EQ(0xEE, exact[i]) << i;
    }
}

}  // namespace

namespace {

using namespace kes::test::blackbox;

class Blobs : public BlackBoxTest {
protected:
    void SetUp() override {
        BlackBoxTest::SetUp();
        // Row 3: ten runs of 30000 bytes, 'A' to 'J', so every position tells its own value.
        exec({"create table BL (ID integer not null primary key, B blob sub_type binary)",
              "insert into BL values (1, x'')", "insert into BL values (2, x'0001FEFF')",
              "insert into BL values (4, null)",
              "execute block as declare b blob sub_type binary; declare i integer = 0; begin b = x''; "
              "while (i < 10) do begin b = b || cast(lpad('', 30000, ascii_char(65 + i)) as varchar(30000) "
              "character set octets); i = i + 1; end insert into BL values (3, :b); end"});
    }
    static uint8_t At(int64_t position) { return static_cast<uint8_t>('A' + position / 30000); }
};

TEST_F(Blobs, LengthsWholeValuesAndPiecesAtOffsets) {
    Command c(connection());
    ASSERT_EQ(0, c.run(u"SELECT B FROM BL ORDER BY ID")) << c.message();
    const Column col = ColumnOf(c.reader(), 0);
    EXPECT_EQ(3, col.type);
    EXPECT_EQ(23, col.subType);
    const Exports& d = Dbx();
    DBXBool isNull = 7;
    int64_t length = -1, got = -1;

    // Empty.
    ASSERT_EQ(0, d.DBXReader_Next(c.reader()));
    EXPECT_EQ(0, d.DBXRow_GetByteLength(c.reader(), 0, &length, &isNull));
    EXPECT_EQ(0, length);
    EXPECT_EQ(0, isNull);
    uint8_t one[1] = {0xEE};
    EXPECT_EQ(0, d.DBXRow_GetBytes(c.reader(), 0, 0, one, 0, 0, 0, &got, &isNull));
    EXPECT_EQ(0, got);
    EXPECT_EQ(0xEE, one[0]);

    // One segment.
    ASSERT_EQ(0, d.DBXReader_Next(c.reader()));
    EXPECT_EQ(0, d.DBXRow_GetByteLength(c.reader(), 0, &length, &isNull));
    EXPECT_EQ(4, length);
    std::vector<uint8_t> small(4 + 4, 0xEE);
    EXPECT_EQ(0, d.DBXRow_GetBytes(c.reader(), 0, 0, small.data(), 3, 0, 4, &got, &isNull));
    EXPECT_EQ(4, got);
    EXPECT_EQ((std::vector<uint8_t>{0, 1, 0xFE, 0xFF, 0xEE, 0xEE, 0xEE, 0xEE}), small);

    // Several 64 KiB pieces: whole, then streamed piece by piece, then into a buffer at an offset.
    ASSERT_EQ(0, d.DBXReader_Next(c.reader()));
    EXPECT_EQ(0, d.DBXRow_GetByteLength(c.reader(), 0, &length, &isNull));
    ASSERT_EQ(300000, length);
    std::vector<uint8_t> whole(300000, 0);
    ASSERT_EQ(0, d.DBXRow_GetBytes(c.reader(), 0, 0, whole.data(), 299999, 0, 300000, &got, &isNull));
    EXPECT_EQ(300000, got);
    for (int64_t p = 0; p < 300000; p += 997) ASSERT_EQ(At(p), whole[static_cast<std::size_t>(p)]) << p;
    EXPECT_EQ(At(299999), whole.back());
    int64_t total = 0;
    for (int64_t offset = 0; offset < length; offset += 65536) {
        const int64_t end = std::min<int64_t>(offset + 65536, length);
        std::vector<uint8_t> piece(65536 + 4, 0xEE);
        ASSERT_EQ(0, d.DBXRow_GetBytes(c.reader(), 0, offset, piece.data(), 65535, 0, end, &got, &isNull))
            << Message(c.reader());
        ASSERT_EQ(end - offset, got);
        for (int64_t i = 0; i < got; ++i) ASSERT_EQ(At(offset + i), piece[static_cast<std::size_t>(i)]) << offset + i;
        EXPECT_EQ(0xEE, piece[65536]);
        total += got;
    }
    EXPECT_EQ(300000, total);
    std::vector<uint8_t> shifted(40, 0xEE);
    ASSERT_EQ(0, d.DBXRow_GetBytes(c.reader(), 0, 29995, shifted.data(), 39, 10, 30005, &got, &isNull));
    EXPECT_EQ(10, got);
    EXPECT_EQ((std::vector<uint8_t>(10, 0xEE)), std::vector<uint8_t>(shifted.begin(), shifted.begin() + 10));
    EXPECT_EQ(std::string("AAAAABBBBB"), std::string(shifted.begin() + 10, shifted.begin() + 20));
    EXPECT_EQ(0xEE, shifted[20]);
    // More than the caller's buffer holds: refused, nothing written past it.
    std::vector<uint8_t> tooSmall(16, 0xEE);
    EXPECT_EQ(65535, d.DBXRow_GetBytes(c.reader(), 0, 0, tooSmall.data(), 7, 0, 20, &got, &isNull));
    for (std::size_t i = 8; i < tooSmall.size(); ++i) EXPECT_EQ(0xEE, tooSmall[i]) << i;

    // Null.
    ASSERT_EQ(0, d.DBXReader_Next(c.reader()));
    EXPECT_EQ(0, d.DBXRow_GetByteLength(c.reader(), 0, &length, &isNull));
    EXPECT_EQ(-1, isNull);
    EXPECT_EQ(10, d.DBXReader_Next(c.reader()));
}

TEST_F(Blobs, OffsetsAndLengthsAtTheirLimits) {
    Command c(connection());
    ASSERT_EQ(0, c.run(u"SELECT B, x'01020304' FROM BL WHERE ID = 2")) << c.message();
    ASSERT_EQ(9, ColumnOf(c.reader(), 1).type);
    ASSERT_EQ(0, Dbx().DBXReader_Next(c.reader()));
    struct Case {
        int64_t offset, valueOffset, length;
    };
    const Case refused[] = {
        {0, INT64_MAX, 10},         {0, INT64_MAX - 5, 10}, {INT64_MIN, 0, 10}, {INT64_MAX, 0, 10},
        {-1, 0, 10},                {0, -1, 10},            {0, 0, -1},         {0, INT64_MIN, 10},
        {INT64_MIN, INT64_MIN, INT64_MIN}, {0, 13, 4},
    };
    for (int32_t ordinal : {0, 1}) {
        for (const Case& k : refused) {
            SCOPED_TRACE(std::to_string(ordinal) + ": " + std::to_string(k.offset) + ", " +
                         std::to_string(k.valueOffset) + ", " + std::to_string(k.length));
            std::vector<uint8_t> buffer(32, 0xEE);
            int64_t got = -5;
            DBXBool isNull = 7;
            EXPECT_EQ(65535, Dbx().DBXRow_GetBytes(c.reader(), ordinal, k.offset, buffer.data(), 15, k.valueOffset,
                                                   k.length, &got, &isNull));
            EXPECT_NE("", Message(c.reader()));
            EXPECT_EQ(32, std::count(buffer.begin(), buffer.end(), 0xEE)) << "nothing written";
        }
        // A length beyond the value reads the value; a buffer the caller declares as huge takes it.
        std::vector<uint8_t> buffer(32, 0xEE);
        int64_t got = -5;
        DBXBool isNull = 7;
        EXPECT_EQ(0, Dbx().DBXRow_GetBytes(c.reader(), ordinal, 0, buffer.data(), INT32_MAX, 2, INT64_MAX, &got, &isNull))
            << Message(c.reader());
        EXPECT_EQ(4, got);
        EXPECT_EQ(0, isNull);
        EXPECT_EQ(28, std::count(buffer.begin(), buffer.end(), 0xEE)) << "four bytes at offset 2";
        EXPECT_EQ(0xEE, buffer[1]);
        EXPECT_EQ(0xEE, buffer[6]);
    }
    std::vector<uint8_t> fixed(8, 0xEE);
    DBXBool isNull = 7;
    EXPECT_EQ(0, Dbx().DBXRow_GetFixedBytes(c.reader(), 1, fixed.data(), INT32_MAX, 0, &isNull)) << Message(c.reader());
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4, 0xEE, 0xEE, 0xEE, 0xEE}), fixed);
    EXPECT_EQ(65535, Dbx().DBXRow_GetFixedBytes(c.reader(), 1, fixed.data(), INT32_MIN, 0, &isNull));
}

}  // namespace

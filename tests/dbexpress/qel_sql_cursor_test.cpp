// The command cursor and the InterBase driver command against real embedded databases: transaction
// holds and implicit commits, COMMIT and ROLLBACK statements, readers, rows affected, parameters in and
// out, procedures by name, column types, blobs and the execute trace.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/property_ids.h"
#include "dbexpress/qel_sql_command.h"
#include "dbexpress/qel_sql_cursor.h"
#include "dbexpress/qel_sql_metadata.h"
#include "dbexpress/sql_connection.h"
#include "dbexpress/sql_transaction.h"
#include "interbase/gds_command.h"
#include "monitor/vigil_client.h"
#include "rtl/bcd.h"
#include "rtl/date_time.h"
#include "rtl/text.h"
#include "tests/monitor/monitor_listener.h"
#include "tests/support/firebird_server.h"
#include "tests/support/temp_database.h"

namespace {

using namespace dbx;

// Turns test literals into the UTF-16 text the driver API takes; U8 turns driver messages back
// into UTF-8 so they can be streamed into assertion output.
std::u16string U16(const std::string& s) { return rtl::Utf8ToUtf16(s); }
std::string U8(std::u16string_view s) { return rtl::Utf16ToUtf8(s); }

// These are the direction values given to setParameter. kIn is for input markers and kOut for
// output parameters declared before execute.
constexpr std::uint8_t kIn = 1, kOut = 2;

// Wraps a byte range as a text setter value. The size_t length is converted to the signed 64-bit
// count that TSetterValue::Text takes.
TSetterValue Bytes(TSetterType type, const void* data, std::size_t length) {
    return TSetterValue::Text(type, data, static_cast<std::int64_t>(length));
}

// Each test starts from a fresh temporary database holding table T with rows 1, 2 and 3 and the
// procedure ADDUP, and has its own connected TQelSQLConnection. The tests check effects on the
// database through the base class's scalar and exec helpers.
class QelCursorTest : public kes::test::TempDatabaseTest {
protected:
    void SetUp() override {
        TempDatabaseTest::SetUp();
        // Only row 1 sets FLAG, and it holds the negative numbers that the column type test reads
        // first. Rows 2 and 3 leave FLAG and both blobs null. ADDUP returns the sum and the text
        // 'sum ' followed by it, which is 6 characters for 20 + 22.
        exec({"CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20), S SMALLINT, N4 NUMERIC(4), "
              "N42 NUMERIC(4,2), FLAG BOOLEAN, BT BLOB SUB_TYPE 1, BB BLOB SUB_TYPE 0)",
              "CREATE PROCEDURE ADDUP (A INTEGER, B INTEGER) RETURNS (SUMMED INTEGER, TXT VARCHAR(20)) AS "
              "BEGIN SUMMED = A + B; TXT = 'sum ' || (A + B); END",
              "INSERT INTO T (ID, NAME, S, N4, N42, FLAG) VALUES (1, 'one', -7, -1234, -12.34, TRUE)",
              "INSERT INTO T (ID, NAME, S, N4, N42) VALUES (2, 'two', 2, 5, 0.5)",
              "INSERT INTO T (ID, NAME, S, N4, N42) VALUES (3, 'three', 3, 9999, 99.99)"});
        // The connect must succeed before any test body runs; when it fails, the kept message
        // carries the reason.
        connection_ = std::make_unique<TQelSQLConnection>(250);
        ASSERT_EQ(0, connection_->connect(U16(databasePath()), u"SYSDBA", u"masterkey"))
            << U8(connection_->keptMessage()->text());
    }

    // CreateCommand hands back the base command type. The cast assumes the connection made a
    // TQelSQLCommand, and ownership moves into the returned pointer.
    std::unique_ptr<TQelSQLCommand> NewCommand() {
        return std::unique_ptr<TQelSQLCommand>(static_cast<TQelSQLCommand*>(connection_->CreateCommand().release()));
    }

    // Binds a 32-bit integer with size 4 to the 1-based marker number. The direction defaults to
    // input, so the same helper also feeds INTEGER procedure arguments.
    static TDBXResult16 SetInt(TQelSQLCommand& c, int number, std::int32_t value, std::uint8_t direction = kIn) {
        return c.setParameter(number, 0, direction, fldINT32, 0, 0, 0, 4, TSetterValue::Int(TSetterType::Int32, value));
    }
    // Binds an ANSI string. The declared size counts a terminating zero while the setter value
    // carries only the characters, so "ten" is bound with size 4 and 3 bytes.
    static TDBXResult16 SetText(TQelSQLCommand& c, int number, const std::string& value) {
        return c.setParameter(number, 0, kIn, fldZSTRING, 0, 0, 0, static_cast<std::int32_t>(value.size() + 1),
                              Bytes(TSetterType::AnsiText, value.data(), value.size()));
    }
    // Declares an output parameter with a null value. dbxType and size set the room that
    // getParameter later fills, for example fldZSTRING with 21 for a VARCHAR(20) plus its
    // terminator.
    static TDBXResult16 DeclareOut(TQelSQLCommand& c, int number, std::int32_t dbxType, std::int32_t size) {
        return c.setParameter(number, 0, kOut, dbxType, 0, 0, 0, size, TSetterValue::Null());
    }

    // Prepares and executes; the reader, or null.
    TMemSQLCursor* Run(TQelSQLCommand& c, const std::u16string& sql, TDBXResult16 expected = 0) {
        // Failures are recorded with EXPECT rather than ASSERT, so the test goes on. A caller that
        // passes kResultFailure still needs the prepare to succeed, which holds for statements
        // that fail only when they run, such as a duplicate key.
        EXPECT_EQ(0, c.prepare(sql)) << U8(c.keptMessage()->text());
        TMemSQLCursor* reader = nullptr;
        EXPECT_EQ(expected, c.execute(reader)) << U8(c.keptMessage()->text());
        return reader;
    }

    // Reads an INTEGER column of the current row. A null comes back as -999, a value none of these
    // tables holds.
    static std::int32_t IntAt(TMemSQLCursor& r, int column) {
        std::int32_t v = 0;
        bool blank = false;
        r.GetField(column, &v, blank);
        return blank ? -999 : v;
    }

    // The fixture owns this connection; one test resets it early to see commands outlive it.
    std::unique_ptr<TQelSQLConnection> connection_;
};

// A row-less statement ends the default transaction at once, while a SELECT keeps that transaction
// open until its reader is closed.
TEST_F(QelCursorTest, InsertCommitsAtOnceAndSelectHoldsUntilClosed) {
    auto insert = NewCommand();
    // The surrounding blanks show that text with leading and trailing spaces is accepted.
    ASSERT_EQ(0, insert->prepare(u"  INSERT INTO T (ID, NAME) VALUES (?, ?)  "));
    ASSERT_EQ(0, SetInt(*insert, 1, 10));
    ASSERT_EQ(0, SetText(*insert, 2, "ten"));
    TMemSQLCursor* reader = nullptr;
    ASSERT_EQ(0, insert->execute(reader)) << U8(insert->keptMessage()->text());
    // An INSERT yields no rows, so execute leaves the out pointer null.
    EXPECT_EQ(nullptr, reader);
    TQelSQLTransaction& def = connection_->GetDefaultTransaction();
    EXPECT_FALSE(def.GetInTransaction());
    // The inserted row is already visible to scalar, so it was committed.
    EXPECT_EQ("ten", scalar("SELECT NAME FROM T WHERE ID = 10"));

    auto select = NewCommand();
    reader = Run(*select, u"SELECT ID, NAME FROM T ORDER BY ID");
    // The reader handed out is the command's own cursor, not a new object, so it lives exactly as
    // long as the command.
    ASSERT_EQ(reader, &select->Cursor());
    EXPECT_TRUE(def.GetInTransaction());
    // The open reader counts as one hold on the default transaction, and that hold keeps it from
    // ending.
    EXPECT_EQ(1, def.ActiveCursors());
    std::vector<std::int32_t> ids;
    while (reader->next() == 0) ids.push_back(IntAt(*reader, 1));
    // The rows come back in ID order, including the 10 inserted above.
    EXPECT_EQ((std::vector<std::int32_t>{1, 2, 3, 10}), ids);
    // A further call after the last row still reports DBXERR_EOF.
    EXPECT_EQ(DBXERR_EOF, reader->next());
    // Statements without rows while the reader is open commit retaining: the reader goes on.
    ASSERT_EQ(0, reader->Close());
    // Closing drops the hold count to zero, and with no other hold the default transaction ends.
    EXPECT_EQ(0, def.ActiveCursors());
    EXPECT_FALSE(def.GetInTransaction());
}

// A failing statement ends the default transaction it ran in, but an explicit transaction survives
// its own failed statement.
TEST_F(QelCursorTest, FailedStatementRollsBackOnlyTheDefaultTransaction) {
    auto cmd = NewCommand();
    // Default transaction: the failure rolls it back.
    Run(*cmd, u"INSERT INTO T (ID) VALUES (1)", kResultFailure);
    // Row 1 already exists, so the insert breaks the primary key and the kept message names that
    // constraint.
    EXPECT_NE(std::string::npos, U8(cmd->keptMessage()->text()).find("PRIMARY")) << U8(cmd->keptMessage()->text());
    EXPECT_FALSE(connection_->GetDefaultTransaction().GetInTransaction());

    // Explicit transaction: the failure leaves it open with its earlier work.
    TTransactionDesc desc;
    // Each beginTransaction needs its own id from GetTransactionID. The desc is then how the
    // connection finds, commits or rolls back that transaction.
    desc.TransactionID = GetTransactionID();
    ASSERT_EQ(0, connection_->beginTransaction(desc));
    TQelSQLTransaction* explicitT = connection_->Transactions().FindTransaction(desc);
    ASSERT_NE(nullptr, explicitT);
    // The command was made before this transaction began, yet its next statement runs in it.
    Run(*cmd, u"UPDATE T SET NAME = 'changed' WHERE ID = 2");
    // Moving ID 3 onto 1 breaks the key. The earlier update survives and is committed below.
    Run(*cmd, u"UPDATE T SET ID = 1 WHERE ID = 3", kResultFailure);
    EXPECT_TRUE(explicitT->GetInTransaction());
    // After the failure the cursor stays bound to the explicit transaction.
    EXPECT_EQ(cmd->Cursor().GetTransaction(), explicitT);
    ASSERT_EQ(0, connection_->commit(desc));
    EXPECT_EQ("changed", scalar("SELECT NAME FROM T WHERE ID = 2"));
}

// Each case opens an explicit transaction, inserts ID 50, then runs a transaction-ending text
// through the command. The rollback case leaves a count of 0 and the commit case a count of 1.
TEST_F(QelCursorTest, CommitAndRollbackStatementsEndTheActiveTransaction) {
    auto cmd = NewCommand();
    struct Case {
        std::u16string text;
        bool keeps;
    };
    // The first case is lower case, has surrounding blanks and uses the WORK form, and it is still
    // recognised.
    for (const Case& c : {Case{u"  rollback work ", false}, Case{u"COMMIT", true}}) {
        TTransactionDesc desc;
        desc.TransactionID = GetTransactionID();
        ASSERT_EQ(0, connection_->beginTransaction(desc));
        Run(*cmd, u"INSERT INTO T (ID) VALUES (50)");
        // Not prepared: the command carries the text out itself.
        EXPECT_EQ(nullptr, Run(*cmd, c.text));
        // The statement ends the transaction the command was working in, though the connection
        // still finds it by its desc.
        EXPECT_FALSE(connection_->Transactions().FindTransaction(desc)->GetInTransaction());
        EXPECT_EQ(c.keeps ? "1" : "0", scalar("SELECT COUNT(*) FROM T WHERE ID = 50")) << U8(c.text);
        // Committing that ended transaction through the connection still returns 0, so the loop
        // can begin the next case.
        ASSERT_EQ(0, connection_->commit(desc));
    }
    // A text that only starts like one is an ordinary statement (and wrong SQL).
    ASSERT_EQ(0, cmd->prepare(u"COMMITTED"));
    TMemSQLCursor* reader = nullptr;
    // The text reaches execution as ordinary SQL and fails there.
    EXPECT_EQ(kResultFailure, cmd->execute(reader));
}

// A command whose reader is still open refuses a new prepare instead of dropping that reader.
TEST_F(QelCursorTest, PrepareWhileReaderOpenIsRefused) {
    auto cmd = NewCommand();
    TMemSQLCursor* reader = Run(*cmd, u"SELECT ID FROM T");
    ASSERT_NE(nullptr, reader);
    ASSERT_EQ(0, reader->next());
    EXPECT_EQ(kResultFailure, cmd->prepare(u"SELECT NAME FROM T"));
    // The open reader is unharmed.
    EXPECT_EQ(0, reader->next());
    reader->Close();
    // Once the reader is closed, the same prepare succeeds.
    EXPECT_EQ(0, cmd->prepare(u"SELECT NAME FROM T"));
}

// getRowsAffected reports on the last execute. It gives all 3 rows for the unfiltered update and 1
// for the delete of ID 2.
TEST_F(QelCursorTest, RowsAffected) {
    auto cmd = NewCommand();
    std::int32_t rows = 0;
    Run(*cmd, u"UPDATE T SET NAME = NAME || '!'");
    cmd->getRowsAffected(rows);
    EXPECT_EQ(3, rows);
    Run(*cmd, u"DELETE FROM T WHERE ID = 2");
    cmd->getRowsAffected(rows);
    EXPECT_EQ(1, rows);
    Run(*cmd, u"UPDATE T SET NOPE = 1", kResultFailure);
    cmd->getRowsAffected(rows);
    // After a failed statement the count is -1, not the 1 left from the delete.
    EXPECT_EQ(-1, rows);
}

// Runs the same call four ways. The low bit of run picks the procedure name over the EXECUTE
// PROCEDURE text, and runs 2 and 3 use prepared mode, so run 3 is a prepared call by name.
TEST_F(QelCursorTest, OutputParametersAndProceduresByName) {
    for (int run = 0; run < 4; ++run) {
        const bool byName = run % 2 == 1, prepared = run >= 2;
        SCOPED_TRACE(std::string(byName ? "by name" : "call text") + (prepared ? ", prepared" : ""));
        auto cmd = NewCommand();
        cmd->Cursor().SetPreparedMode(prepared);
        // With option 7 set to 1, the prepare below takes "addup" as a procedure name, and the
        // lower-case name still reaches ADDUP.
        if (byName) cmd->SetOption(7, 1);
        ASSERT_EQ(0, cmd->prepare(byName ? u"addup" : u"EXECUTE PROCEDURE ADDUP(?, ?)"));
        // Inputs take markers 1 and 2. The outputs continue the numbering at 3 and 4, in the order
        // the procedure returns them.
        ASSERT_EQ(0, SetInt(*cmd, 1, 20));
        ASSERT_EQ(0, SetInt(*cmd, 2, 22));
        ASSERT_EQ(0, DeclareOut(*cmd, 3, fldINT32, 4));
        ASSERT_EQ(0, DeclareOut(*cmd, 4, fldZSTRING, 21));
        TMemSQLCursor* reader = nullptr;
        ASSERT_EQ(0, cmd->execute(reader)) << U8(cmd->keptMessage()->text());
        EXPECT_EQ(nullptr, reader);
        std::int32_t sum = 0;
        bool isNull = true;
        // SUMMED holds 20 + 22 = 42.
        ASSERT_EQ(0, cmd->getParameter(3, 0, &sum, 4, isNull, core::dtInt32, dbx::kRoomOfItsType));
        EXPECT_FALSE(isNull);
        EXPECT_EQ(42, sum);
        char text[8] = {};
        // Longer than the caller's length: refused, nothing written.
        ASSERT_EQ(DBXERR_INVALIDLEN, cmd->getParameter(4, 0, text, 4, isNull, core::dtString, dbx::kRoomOfItsType));
        EXPECT_EQ(std::string(sizeof text, '\0'), std::string(text, sizeof text));
        const std::string message = U8(cmd->keptMessage()->text());
        // The message calls marker 4 "output parameter 3". "sum 42" is 6 characters against the
        // length 4 that was asked for.
        EXPECT_EQ(0u, message.find("String right truncation of output parameter 3")) << message;
        EXPECT_NE(std::string::npos, message.find(": expected length 4, actual 6")) << message;
        // Seven bytes leave room for the six characters and the terminator.
        ASSERT_EQ(0, cmd->getParameter(4, 0, text, 7, isNull, core::dtString, dbx::kRoomOfItsType));
        EXPECT_STREQ("sum 42", text);
        std::int64_t wide = 0;
        // Marker 9 was never set, so getParameter refuses it.
        EXPECT_EQ(DBXERR_PARAMNOTSET, cmd->getParameter(9, 0, &wide, 8, isNull, core::dtInt64, dbx::kRoomOfItsType));
    }
}

// Checks the command options for transaction choice and procedure mode, and how FRequiredFields
// changes what a reader reports as nullable.
TEST_F(QelCursorTest, CommandOptionsAndNullableColumns) {
    // Two explicit transactions are open, so the command has a choice between them; newer is begun
    // last.
    TTransactionDesc older, newer;
    older.TransactionID = GetTransactionID();
    newer.TransactionID = GetTransactionID();
    ASSERT_EQ(0, connection_->beginTransaction(older));
    ASSERT_EQ(0, connection_->beginTransaction(newer));
    auto cmd = NewCommand();
    std::int32_t value = -1, length = 0;
    // No transaction until the first statement needs one.
    cmd->GetOption(9, &value, 4, &length);
    EXPECT_EQ(0, value);
    // Option 9 binds the statement to a transaction of the connection; an unknown id changes nothing.
    cmd->SetOption(9, older.TransactionID);
    cmd->SetOption(9, 999999);
    cmd->GetOption(9, &value, 4, &length);
    EXPECT_EQ(static_cast<std::int32_t>(older.TransactionID), value);
    EXPECT_EQ(4, length);
    // The insert runs in older, so rolling older back removes the row even though newer is
    // committed.
    Run(*cmd, u"INSERT INTO T (ID) VALUES (70)");
    ASSERT_EQ(0, connection_->rollback(older));
    ASSERT_EQ(0, connection_->commit(newer));
    EXPECT_EQ("0", scalar("SELECT COUNT(*) FROM T WHERE ID = 70"));

    ASSERT_EQ(0, cmd->prepare(u"SELECT ID, NAME FROM T WHERE ID = ?"));
    ASSERT_EQ(0, SetInt(*cmd, 1, 1));
    // Option 4 reads back 1 once the statement is prepared with one marker and that marker is
    // bound.
    cmd->GetOption(4, &value, 4, &length);
    EXPECT_EQ(1, value);
    // Option 7 reads back the value that was set. It is reset to 0 so the SELECT below runs as
    // text, not as a procedure name.
    cmd->SetOption(7, 1);
    cmd->GetOption(7, &value, 4, &length);
    EXPECT_EQ(1, value);
    cmd->SetOption(7, 0);

    for (bool required : {true, false}) {
        // When FRequiredFields is true, the NOT NULL column ID is reported as not nullable, and
        // when it is false ID counts as nullable. NAME, declared without NOT NULL, is nullable
        // either way.
        cmd->Cursor().FRequiredFields = required;
        TMemSQLCursor* reader = nullptr;
        ASSERT_EQ(0, cmd->execute(reader)) << U8(cmd->keptMessage()->text());
        ASSERT_NE(nullptr, reader);
        EXPECT_EQ(!required, reader->isNullable(1));
        EXPECT_TRUE(reader->isNullable(2));
        reader->Close();
    }
}

// Binds one value of each driver type to an INSERT and reads the stored values back as text. It
// then binds a null for each of those markers, with type 0 and size 0.
TEST_F(QelCursorTest, ParameterTypesReachTheServer) {
    exec({"CREATE TABLE V (ID INTEGER, N NUMERIC(9,2), BI BIGINT, D DATE, TM TIME, TS TIMESTAMP, B BOOLEAN, "
          "DP DOUBLE PRECISION)"});
    auto cmd = NewCommand();
    ASSERT_EQ(0, cmd->prepare(u"INSERT INTO V VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
    ASSERT_EQ(0, SetInt(*cmd, 1, 1));
    const rtl::TBcd bcd = rtl::StrToBcd(u"12.50");
    // The BCD goes in as a record holding the value parsed from "12.50", and NUMERIC(9,2) keeps
    // both decimals.
    ASSERT_EQ(0, cmd->setParameter(2, 0, kIn, fldBCD, 0, 0, 0, 34, TSetterValue::Record(TSetterType::Bcd, &bcd)));
    // This value is above the 32-bit range, so it must reach BIGINT as a full 64-bit integer.
    const std::int64_t big = 9000000000123LL;
    ASSERT_EQ(0, cmd->setParameter(3, 0, kIn, fldINT64, 0, 0, 0, 8, TSetterValue::Int(TSetterType::Int64, big)));
    std::int32_t day = 0;
    // A leap day is used, so any slip in the day count shows as a different date.
    ASSERT_TRUE(rtl::TryEncodeDayNumber(2024, 2, 29, day));
    ASSERT_EQ(0, cmd->setParameter(4, 0, kIn, fldDATE, 0, 0, 0, 4, TSetterValue::Int(TSetterType::Date, day)));
    // The time of day is given in milliseconds after midnight. 13:14:15 is (13*60+14)*60+15 =
    // 47655 seconds, which is 47655000 ms.
    const std::int32_t ms = ((13 * 60 + 14) * 60 + 15) * 1000;
    ASSERT_EQ(0, cmd->setParameter(5, 0, kIn, fldTIME, 0, 0, 0, 4, TSetterValue::Int(TSetterType::Time, ms)));
    // The timestamp is value-initialised, so every field not set below is zero.
    rtl::TSQLTimeStamp ts{};
    ts.Year = 1999;
    ts.Month = 12;
    ts.Day = 31;
    ts.Hour = 23;
    ts.Minute = 59;
    ts.Second = 58;
    ASSERT_EQ(0, cmd->setParameter(6, 0, kIn, fldDATETIME, 0, 0, 0, 16, TSetterValue::Record(TSetterType::TimeStamp, &ts)));
    ASSERT_EQ(0, cmd->setParameter(7, 0, kIn, fldBOOL, 0, 0, 0, 1, TSetterValue::Int(TSetterType::Boolean, 1)));
    const double dp = -2.5;
    ASSERT_EQ(0, cmd->setParameter(8, 0, kIn, fldFLOAT, 0, 0, 0, 8, TSetterValue::Real(TSetterType::Double, dp)));
    TMemSQLCursor* reader = nullptr;
    ASSERT_EQ(0, cmd->execute(reader)) << U8(cmd->keptMessage()->text());
    EXPECT_EQ("12.50", scalar("SELECT N FROM V"));
    EXPECT_EQ("9000000000123", scalar("SELECT BI FROM V"));
    EXPECT_EQ("2024-02-29", scalar("SELECT D FROM V"));
    // The text form of TIME and TIMESTAMP can carry fractions, so only the first 8 and 19
    // characters are compared.
    EXPECT_EQ("13:14:15", scalar("SELECT SUBSTRING(CAST(TM AS VARCHAR(20)) FROM 1 FOR 8) FROM V"));
    EXPECT_EQ("1999-12-31 23:59:58", scalar("SELECT SUBSTRING(CAST(TS AS VARCHAR(30)) FROM 1 FOR 19) FROM V"));
    // IIF turns the Boolean, and the double compared with -2.5, into 1 or 0 so the text can be
    // matched.
    EXPECT_EQ("1", scalar("SELECT IIF(B, 1, 0) FROM V"));
    EXPECT_EQ("1", scalar("SELECT IIF(DP = -2.5, 1, 0) FROM V"));
    // A null of every kind.
    ASSERT_EQ(0, SetInt(*cmd, 1, 2));
    // Each null is bound with type 0 and size 0, so it needs no column type.
    for (int n = 2; n <= 8; ++n) ASSERT_EQ(0, cmd->setParameter(n, 0, kIn, 0, 0, 0, 0, 0, TSetterValue::Null()));
    ASSERT_EQ(0, cmd->execute(reader)) << U8(cmd->keptMessage()->text());
    // scalar shows a stored null as <null>.
    EXPECT_EQ("<null>", scalar("SELECT N FROM V WHERE ID = 2"));
    EXPECT_EQ("<null>", scalar("SELECT TS FROM V WHERE ID = 2"));
}

// Checks how SMALLINT, NUMERIC and BOOLEAN columns are typed and how many bytes GetField writes
// for each, plus the range check on column numbers.
TEST_F(QelCursorTest, SmallIntAndNumericColumnsInSmallInts) {
    auto cmd = NewCommand();
    TMemSQLCursor* reader = Run(*cmd, u"SELECT S, N4, N42, FLAG FROM T ORDER BY ID");
    ASSERT_NE(nullptr, reader);
    std::int16_t type = 0, sub = 0;
    reader->getColumnType(1, type, sub);
    // SMALLINT is reported as a 2-byte fldINT16.
    EXPECT_EQ(fldINT16, type);
    EXPECT_EQ(2u, reader->getColumnLength(1));
    reader->getColumnType(2, type, sub);
    // NUMERIC(4) without a scale is reported as a 4-byte fldINT32.
    EXPECT_EQ(fldINT32, type);
    EXPECT_EQ(4u, reader->getColumnLength(2));
    // A scaled one is read as a float.
    reader->getColumnType(3, type, sub);
    EXPECT_EQ(fldFLOAT, type);
    // The scale 2 of NUMERIC(4,2) is still reported alongside the float type.
    EXPECT_EQ(2, reader->getColumnScale(3));
    ASSERT_EQ(0, reader->next());
    // The small integer fills two bytes only; the scaled one a sign-extended 32-bit value.
    unsigned char buf[4];
    // Filling the buffer with 0xAB shows how many bytes GetField wrote, because any byte left
    // untouched keeps the filler.
    std::memset(buf, 0xAB, sizeof buf);
    bool blank = true;
    reader->GetField(1, buf, blank);
    std::int16_t s = 0;
    std::memcpy(&s, buf, 2);
    EXPECT_EQ(-7, s);
    EXPECT_EQ(0xAB, buf[2]);
    std::int32_t n = 0;
    // Row 1 holds -1234 in N4 and -12.34 in N42.
    reader->GetField(2, &n, blank);
    EXPECT_EQ(-1234, n);
    double d = 0;
    reader->GetField(3, &d, blank);
    EXPECT_DOUBLE_EQ(-12.34, d);
    // A Boolean fills its 2-byte slot.
    reader->getColumnType(4, type, sub);
    EXPECT_EQ(fldBOOL, type);
    EXPECT_EQ(2u, reader->getColumnLength(4));
    std::memset(buf, 0xAB, sizeof buf);
    reader->GetField(4, buf, blank);
    EXPECT_FALSE(blank);
    // TRUE arrives as 1 in the first byte and 0 in the second, and byte 2 keeps the filler.
    EXPECT_EQ(1, buf[0]);
    EXPECT_EQ(0, buf[1]);
    EXPECT_EQ(0xAB, buf[2]);
    // Column numbers outside the list fail with a message instead of reading beyond it.
    EXPECT_THROW(reader->GetField(5, &n, blank), rtl::Exception);
    EXPECT_THROW(reader->GetField(0, &n, blank), rtl::Exception);
    reader->Close();
}

// Writes a text blob and a binary blob through parameters, then reads back their subtypes, sizes
// and bytes.
TEST_F(QelCursorTest, BlobParametersAndSubtypes) {
    auto cmd = NewCommand();
    ASSERT_EQ(0, cmd->prepare(u"UPDATE T SET BT = ?, BB = ? WHERE ID = 1"));
    // The memo holds a two-byte UTF-8 character, so its size counts bytes: 10 + 2 = 12.
    const std::string text = "memo text \xC3\xA9";
    ASSERT_EQ(0, cmd->setParameter(1, 0, kIn, fldBLOB, fldstMEMO, 0, 0, static_cast<std::int32_t>(text.size()),
                                   Bytes(TSetterType::AnsiText, text.data(), text.size())));
    // The binary data has zero bytes inside it, so only the given length can bound it.
    const unsigned char bytes[] = {0, 1, 2, 250, 0, 7};
    ASSERT_EQ(0, cmd->setParameter(2, 0, kIn, fldBLOB, fldstBINARY, 0, 0, sizeof bytes,
                                   Bytes(TSetterType::Bytes, bytes, sizeof bytes)));
    TMemSQLCursor* reader = nullptr;
    ASSERT_EQ(0, cmd->execute(reader)) << U8(cmd->keptMessage()->text());

    reader = Run(*cmd, u"SELECT BT, BB FROM T WHERE ID = 1");
    ASSERT_NE(nullptr, reader);
    std::int16_t type = 0, sub = 0;
    reader->getColumnType(1, type, sub);
    // The subtypes come back as they were set: the text blob as memo and the untyped blob as
    // binary.
    EXPECT_EQ((std::pair<std::int16_t, std::int16_t>(fldBLOB, fldstMEMO)), std::make_pair(type, sub));
    reader->getColumnType(2, type, sub);
    EXPECT_EQ((std::pair<std::int16_t, std::int16_t>(fldBLOB, fldstBINARY)), std::make_pair(type, sub));
    ASSERT_EQ(0, reader->next());
    std::int64_t size = 0;
    bool blank = true;
    // getBlobSize gives the byte length before any read, so the caller can size the buffer.
    reader->getBlobSize(2, size, blank);
    ASSERT_FALSE(blank);
    ASSERT_EQ(static_cast<std::int64_t>(sizeof bytes), size);
    unsigned char back[sizeof bytes] = {};
    // Reads size bytes starting at offset 0.
    reader->getBlob(2, back, blank, 0, size);
    EXPECT_EQ(0, std::memcmp(bytes, back, sizeof bytes));
    reader->getBlobSize(1, size, blank);
    std::string memo(static_cast<std::size_t>(size), '\0');
    // The memo bytes come back unchanged, including the UTF-8 pair.
    reader->getBlob(1, memo.data(), blank, 0, size);
    EXPECT_EQ(text, memo);
    reader->Close();
}

// Runs a SELECT with one marker twice in each mode. VxRecordSet's Prepared flag follows the mode,
// and both modes return the same names.
TEST_F(QelCursorTest, UnpreparedModeAndPreparedModeGiveTheSameResults) {
    for (bool prepared : {false, true}) {
        auto cmd = NewCommand();
        cmd->Cursor().SetPreparedMode(prepared);
        ASSERT_EQ(0, cmd->prepare(u"SELECT NAME FROM T WHERE ID = ?"));
        EXPECT_EQ(prepared, cmd->Cursor().VxRecordSet().Prepared());
        for (int id : {2, 3}) {
            // Binding a new value and executing again needs no new prepare in either mode.
            ASSERT_EQ(0, SetInt(*cmd, 1, id));
            TMemSQLCursor* reader = nullptr;
            ASSERT_EQ(0, cmd->execute(reader)) << U8(cmd->keptMessage()->text());
            ASSERT_NE(nullptr, reader);
            ASSERT_EQ(0, reader->next());
            char name[32] = {};
            bool blank = true;
            reader->GetField(1, name, blank);
            EXPECT_STREQ(id == 2 ? "two" : "three", name);
            reader->Close();
        }
    }
}

// In prepared mode, checks that the statement stays prepared across implicit commits, moves into
// an explicit transaction, and returns to the default one after a rollback.
TEST_F(QelCursorTest, PreparedStatementOutlivesImplicitCommits) {
    auto cmd = NewCommand();
    cmd->Cursor().SetPreparedMode(true);
    ASSERT_EQ(0, cmd->prepare(u"INSERT INTO T (ID) VALUES (?)"));
    for (int id : {80, 81}) {
        ASSERT_EQ(0, SetInt(*cmd, 1, id));
        TMemSQLCursor* reader = nullptr;
        ASSERT_EQ(0, cmd->execute(reader)) << U8(cmd->keptMessage()->text());
        // Each insert ends the default transaction at once, yet the statement stays prepared for
        // the next id.
        EXPECT_FALSE(connection_->GetDefaultTransaction().GetInTransaction());
        EXPECT_TRUE(cmd->Cursor().VxRecordSet().Prepared());
        EXPECT_EQ("1", scalar("SELECT COUNT(*) FROM T WHERE ID = " + std::to_string(id)));
    }
    // An explicit transaction takes the statement over; its rollback undoes the row.
    TTransactionDesc desc;
    desc.TransactionID = GetTransactionID();
    ASSERT_EQ(0, connection_->beginTransaction(desc));
    ASSERT_EQ(0, SetInt(*cmd, 1, 82));
    TMemSQLCursor* reader = nullptr;
    ASSERT_EQ(0, cmd->execute(reader)) << U8(cmd->keptMessage()->text());
    // While an explicit transaction is open, the execute moves the statement onto it.
    EXPECT_EQ(connection_->Transactions().FindTransaction(desc), cmd->Cursor().GetTransaction());
    ASSERT_EQ(0, connection_->rollback(desc));
    // The rollback leaves the cursor bound to no transaction.
    EXPECT_EQ(nullptr, cmd->Cursor().GetTransaction());
    EXPECT_EQ("0", scalar("SELECT COUNT(*) FROM T WHERE ID = 82"));
    // Back in the default transaction, prepared again.
    ASSERT_EQ(0, SetInt(*cmd, 1, 83));
    ASSERT_EQ(0, cmd->execute(reader)) << U8(cmd->keptMessage()->text());
    EXPECT_EQ("1", scalar("SELECT COUNT(*) FROM T WHERE ID = 83"));
    // The statement is prepared again after coming back to the default transaction.
    EXPECT_TRUE(cmd->Cursor().VxRecordSet().Prepared());
}

// This is the monitor callback. handle is the vector given to SetSQLMonitor, and each traced
// message is appended to it as UTF-8.
std::int32_t RecordTrace(DBXCallbackHandle handle, std::int32_t, const DBXWideChar* message) {
    static_cast<std::vector<std::string>*>(handle)->push_back(U8(message));
    return 0;
}

// Checks the trace lines that prepare and execute write: the statement text, each parameter with
// its type and direction, the length of a blob, and one error line per failure.
TEST_F(QelCursorTest, ExecuteAndPrepareTraceLines) {
    // The bridge's monitor client talks to a test listener.
    kes::test::MonitorListener listener;
    monitor::TVigil vigil;
    TQelVigilClient bridge(&vigil);
    bridge.SetHost(u"127.0.0.1");
    bridge.SetPort(listener.Port());
    std::vector<std::string> lines;
    // The connection's trace is wired to the bridge client, and RecordTrace fills lines.
    connection_->Trace().UseVigilClient(&bridge);
    connection_->Trace().SetDBXCallbackFunc(Dbx4CallbackFunc);
    connection_->Trace().SetSQLMonitorEvent(RecordTrace);
    connection_->Trace().SetSQLMonitor(&lines);
    // The connection stops tracing before the log and the bridge go, also when an assertion ends the test.
    struct Unhook {
        TQelSQLConnection& c;
        ~Unhook() {
            c.Trace().SetSQLMonitorEvent(nullptr);
            c.Trace().UseVigilClient(nullptr);
        }
    } unhook{*connection_};

    auto cmd = NewCommand();
    cmd->Cursor().SetPreparedMode(true);
    ASSERT_EQ(0, cmd->prepare(u"EXECUTE PROCEDURE ADDUP(?, ?)"));
    ASSERT_EQ(0, SetInt(*cmd, 1, 5));
    // Marker 2 gets "7" with a size of 2 that counts its terminator, and the trace lists it as
    // String[1].
    ASSERT_EQ(0, cmd->setParameter(2, 0, kIn, fldZSTRING, 0, 0, 0, 2, Bytes(TSetterType::AnsiText, "7", 1)));
    ASSERT_EQ(0, DeclareOut(*cmd, 3, fldINT32, 4));
    TMemSQLCursor* reader = nullptr;
    ASSERT_EQ(0, cmd->execute(reader)) << U8(cmd->keptMessage()->text());
    auto has = [&](const std::string& text) {
        for (const auto& l : lines)
            if (l == text) return true;
        return false;
    };
    EXPECT_TRUE(has("Prepare: EXECUTE PROCEDURE ADDUP(?, ?)"));
    // Each parameter line gives the marker, type, direction and value, and ends with CR LF. The
    // output parameter is listed as <NULL>.
    EXPECT_TRUE(has("Execute: EXECUTE PROCEDURE ADDUP(?, ?)\r\n:1 (Int32,IN) = 5 \r\n:2 (String[1],IN) = '7' \r\n"
                    ":3 (Int32,OUT) = <NULL> \r\n"));
    // A blob shows its length.
    ASSERT_EQ(0, cmd->prepare(u"UPDATE T SET BB = ? WHERE ID = 1"));
    const unsigned char bytes[] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(0, cmd->setParameter(1, 0, kIn, fldBLOB, fldstBINARY, 0, 0, sizeof bytes,
                                   Bytes(TSetterType::Bytes, bytes, sizeof bytes)));
    ASSERT_EQ(0, cmd->execute(reader)) << U8(cmd->keptMessage()->text());
    // A blob parameter is traced only with its byte count, 6 here.
    EXPECT_TRUE(has("Execute: UPDATE T SET BB = ? WHERE ID = 1\r\n:1 (Blob,IN) = <BLOB:6> \r\n"));
    // A failing prepare and a failing execute report their messages.
    EXPECT_EQ(kResultFailure, cmd->prepare(u"SELECT NOPE FROM T"));
    // In prepared mode the bad column failed at prepare. In unprepared mode the prepare passes and
    // the error comes at execute.
    cmd->Cursor().SetPreparedMode(false);
    ASSERT_EQ(0, cmd->prepare(u"SELECT NOPE FROM T"));
    EXPECT_EQ(kResultFailure, cmd->execute(reader));
    // Each of the two failures adds exactly one line starting with "Error: ".
    EXPECT_EQ(2, std::count_if(lines.begin(), lines.end(),
                               [](const std::string& l) { return l.rfind("Error: ", 0) == 0; }));
}

// The connection is destroyed while a command still has a reader open. The command must then
// refuse to run, and the reader must still close.
TEST_F(QelCursorTest, ConnectionGoesBeforeItsCommandsWithReadersOpen) {
    auto cmd = NewCommand();
    TMemSQLCursor* reader = Run(*cmd, u"SELECT ID FROM T");
    ASSERT_NE(nullptr, reader);
    ASSERT_EQ(0, reader->next());
    auto md = connection_->CreateMetaData();
    // Destroying the connection detaches its commands and closes their readers.
    connection_.reset();
    // The command is left without a connection: a clear failure, no dangling use.
    EXPECT_EQ(nullptr, cmd->Cursor().Connection());
    EXPECT_FALSE(cmd->Cursor().ReaderOpen());
    TMemSQLCursor* again = nullptr;
    EXPECT_EQ(kResultFailure, cmd->execute(again));
    EXPECT_NE(std::string::npos, U8(cmd->keptMessage()->text()).find("closed"));
    // Closing the reader that was already closed still reports success.
    EXPECT_EQ(0, reader->Close());
}

// A disconnect closes the open readers and releases their holds, and the next execute connects
// again.
TEST_F(QelCursorTest, DisconnectClosesReadersAndEndsTheirHold) {
    auto cmd = NewCommand();
    TMemSQLCursor* reader = Run(*cmd, u"SELECT ID FROM T");
    ASSERT_NE(nullptr, reader);
    // The disconnect closes the open reader and drops its hold on the default transaction.
    EXPECT_EQ(0, connection_->disconnect());
    EXPECT_FALSE(cmd->Cursor().ReaderOpen());
    EXPECT_EQ(0, connection_->GetDefaultTransaction().ActiveCursors());
    // The next execute connects again.
    reader = Run(*cmd, u"SELECT CAST(COUNT(*) AS INTEGER) FROM T");
    ASSERT_NE(nullptr, reader);
    ASSERT_EQ(0, reader->next());
    // The count is cast to INTEGER so that IntAt's 32-bit read fits. It is 3, from the fixture
    // rows.
    EXPECT_EQ(3, IntAt(*reader, 1));
    reader->Close();
}

// Metadata requests run as queries whose readers are fully read here. The test checks the column
// list of T, the reconnect after a disconnect, and the message kept when that reconnect fails.
TEST_F(QelCursorTest, MetadataRunsCatalogueQueriesThroughItsOwnCursor) {
    auto md = connection_->CreateMetaData();
    TMemSQLCursor* rows = nullptr;
    // The request text names the catalogue call and its pattern, here every column of table T.
    ASSERT_EQ(0, md->GetMetaData(u"GetColumns T.%", rows)) << U8(md->keptMessage()->text());
    ASSERT_NE(nullptr, rows);
    std::vector<std::string> names;
    // The name column is looked up by name rather than by position.
    const int nameColumn = rows->ColumnOf(u"COLUMN_NAME");
    while (rows->next() == 0) {
        char name[128] = {};
        bool blank = true;
        rows->GetField(nameColumn, name, blank);
        names.push_back(name);
    }
    // The columns come back in declaration order.
    EXPECT_EQ((std::vector<std::string>{"ID", "NAME", "S", "N4", "N42", "FLAG", "BT", "BB"}), names);
    // The query's hold on the default transaction is gone.
    EXPECT_EQ(0, connection_->GetDefaultTransaction().ActiveCursors());

    // After a disconnect the request connects again.
    ASSERT_EQ(0, connection_->disconnect());
    // The connection is closed, so this request connects again before it runs.
    ASSERT_EQ(0, md->GetMetaData(u"GetTables T", rows)) << U8(md->keptMessage()->text());
    ASSERT_NE(nullptr, rows);
    EXPECT_EQ(0, rows->next());
    EXPECT_TRUE(connection_->GetConnected());

    // A request that fails (here its connect) keeps its message on the metadata object.
    ASSERT_EQ(0, connection_->disconnect());
    const std::string missing = databasePath() + ".missing";
    // Pointing the database property at a missing file makes the next connect fail.
    connection_->Connection().SetProp(core::prDatabase, rtl::Variant::FromUString(U16(missing)));
    EXPECT_EQ(kResultFailure, md->GetMetaData(u"GetTables %", rows));
    // On failure, rows is set back to null.
    EXPECT_EQ(nullptr, rows);
    EXPECT_NE(std::string::npos, U8(md->keptMessage()->text()).find(missing)) << U8(md->keptMessage()->text());
}

// FixParams rewrites each ? outside quotes and comments as :n, numbered from 1. Question marks
// inside literals and comments stay as they are, and text without markers comes back unchanged.
TEST(FixParams, NumbersMarkersOutsideLiteralsAndComments) {
    ib::TGDSCommand command;
    EXPECT_EQ(u"SELECT '?' FROM T WHERE A = :1 AND B = :2 /* ? */",
              FixParams(u"SELECT '?' FROM T WHERE A = ? AND B = ? /* ? */", command));
    EXPECT_EQ(u"SELECT 1 FROM T", FixParams(u"SELECT 1 FROM T", command));
}

}  // namespace

namespace {

using namespace dbx;

// Through the TCP server: a statement whose connection was lost runs again on the new one.
class QelCursorServerTest : public kes::test::ServerDatabaseTest {};

// The first insert runs through a relay. After the relay cuts the connection, the second execute
// reconnects and still inserts exactly one row.
TEST_F(QelCursorServerTest, StatementRunsAgainAfterTheConnectionIsReestablished) {
    exec({"CREATE TABLE R (ID INTEGER)"});
    kes::test::ConnectionRelay relay;
    TQelSQLConnection connection(250);
    ASSERT_EQ(0, connection.connect(rtl::Utf8ToUtf16(remoteName(relay.port())), u"SYSDBA",
                                    rtl::Utf8ToUtf16(password())))
        << rtl::Utf16ToUtf8(connection.keptMessage()->text());
    std::unique_ptr<TQelSQLCommand> cmd(static_cast<TQelSQLCommand*>(connection.CreateCommand().release()));
    TMemSQLCursor* reader = nullptr;
    ASSERT_EQ(0, cmd->prepare(u"INSERT INTO R VALUES (1)"));
    ASSERT_EQ(0, cmd->execute(reader)) << rtl::Utf16ToUtf8(cmd->keptMessage()->text());
    // Exactly one live connection passed through the relay when it was cut.
    ASSERT_EQ(1, relay.dropConnections());
    // The statement's transaction cannot start on the lost connection; the connection is attached again
    // and the statement runs there.
    ASSERT_EQ(0, cmd->prepare(u"INSERT INTO R VALUES (2)"));
    // The execute succeeds without the caller reconnecting.
    EXPECT_EQ(0, cmd->execute(reader)) << rtl::Utf16ToUtf8(cmd->keptMessage()->text());
    // A second accepted connection shows that the reconnect went through the relay.
    EXPECT_EQ(2, relay.accepted());
    std::int32_t rows = 0;
    cmd->getRowsAffected(rows);
    EXPECT_EQ(1, rows);
    // The command is released before the disconnect. Both rows were inserted, so the count is 2.
    cmd.reset();
    EXPECT_EQ(0, connection.disconnect());
    EXPECT_EQ("2", scalar("SELECT COUNT(*) FROM R"));
}

}  // namespace

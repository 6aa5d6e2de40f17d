// Readers that hold a transaction across the host's end of it, embedded and over TCP, "Prepared" on and off: once
// the end answered 0 no new statement runs in the ended transaction, and a transaction kept for its readers ends,
// when the last one lets go, as the host ended it. In auto-commit, readers that hold the default transaction never
// keep a statement beside them from being committed at its end, and a commit refused there is reported by the call
// that ended the statement. Each case of the tables (see transaction_end_cases.h and auto_commit_cases.h) is counted
// from a second connection; the cases that end with the process run in the helper program process_end_helper.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/dbexpress/blackbox_fixture.h"
#include "tests/support/firebird_server.h"
#include "tests/support/helper_process.h"
#include "tests/support/auto_commit_cases.h"
#include "tests/support/transaction_end_cases.h"

namespace {

using namespace kes::test::blackbox;
namespace te = kes::test::transaction_ends;
namespace ac = kes::test::auto_commit;

te::Calls DriverCalls() {
    te::Calls calls;
#define KES_FILL(name) calls.name = Dbx().name;
    KES_TRANSACTION_END_CALLS(KES_FILL)
#undef KES_FILL
    return calls;
}

std::map<std::string, int> Counted(kes::test::ClientSession& session, const std::string& sql) {
    std::map<std::string, int> rows;
    for (const auto& row : session.query(sql)) rows[row.at(0).value_or("<null>")] = std::stoi(*row.at(1));
    return rows;
}

std::map<std::string, int> Committed(kes::test::ClientSession& session, int key) {
    return Counted(session, te::CountSql(key));
}

std::vector<std::string> Schema() {
    std::vector<std::string> schema(std::begin(te::kSchema), std::end(te::kSchema));
    schema.insert(schema.end(), std::begin(ac::kSchema), std::end(ac::kSchema));
    return schema;
}

// A connection's properties for a case, "Prepared" as given.
Properties CaseProperties(const std::string& database, const std::string& password, bool prepared) {
    return {{u"Database", U16(database)},
            {u"User_Name", u"SYSDBA"},
            {u"Password", U16(password.empty() ? "x" : password)},
            {u"Prepared", prepared ? u"True" : u"False"}};
}

// Runs the helper program on cases ("transaction-ends:..." or "auto-commit:...") that end with its process.
int RunToProcessEnd(const std::string& database, const std::string& password, const std::string& cases) {
    const std::vector<std::string> args = {KES_PROCESS_END_HELPER, database, password.empty() ? "x" : password, cases};
    return kes::test::RunHelperProcess(args, {"ASAN_OPTIONS=detect_leaks=0"}, std::chrono::seconds(60));
}

// Every case of the table that the process outlives, each on a connection of its own.
void PlayTable(const std::string& database, const std::string& password) {
    kes::test::ClientSession session(database, "UTF8", password);
    const auto release = [&](int key) { session.query(te::ReleaseSql(key)); };
    const te::Calls calls = DriverCalls();
    int played = 0;
    for (const te::Case& c : te::Table()) {
        if (c.Last == te::LastEnd::ProcessEnd) continue;
        SCOPED_TRACE(te::Name(c));
        Host host;
        ASSERT_EQ(0, host.connect(CaseProperties(database, password, c.Prepared))) << Message(host.connection());
        te::Player player(calls, release);
        EXPECT_EQ("", player.Play(c, host.connection()));
        EXPECT_EQ(te::Format(te::Expected(c)), te::Format(Committed(session, c.Key)));
        ++played;
    }
    EXPECT_GT(played, 20);
}

// The cases that end with the process, in one run of the helper; counted once it has ended.
void PlayToProcessEnd(const std::string& database, const std::string& password, const std::string& sessionPassword) {
    std::vector<te::Case> cases;
    for (const te::Case& c : te::Table())
        if (c.Last == te::LastEnd::ProcessEnd) cases.push_back(c);
    ASSERT_GT(cases.size(), 5u);
    ASSERT_EQ(0, RunToProcessEnd(database, password, "transaction-ends:" + te::Encode(cases)));
    kes::test::ClientSession session(database, "UTF8", sessionPassword);
    for (const te::Case& c : cases)
        EXPECT_EQ(te::Format(te::Expected(c)), te::Format(Committed(session, c.Key))) << te::Name(c);
}

// In auto-commit every statement's work is committed when the statement ends, whatever readers are open beside it:
// each case of the table (see auto_commit_cases.h) that the process outlives, each on a connection of its own,
// counted from a second connection when the writing statement has ended and at the end of the case.
void PlayAutoCommitTable(const std::string& database, const std::string& password) {
    kes::test::ClientSession session(database, "UTF8", password);
    const te::Calls calls = DriverCalls();
    int played = 0;
    for (const ac::Case& c : ac::Table()) {
        if (c.Next == ac::Then::ProcessEnd) continue;
        SCOPED_TRACE(ac::Name(c));
        Host host;
        ASSERT_EQ(0, host.connect(CaseProperties(database, password, c.Prepared))) << Message(host.connection());
        std::string atItsEnd = "not reached";
        {
            ac::Player player(calls);
            EXPECT_EQ("", player.Play(c, host.connection(), [&](int key) {
                atItsEnd = te::Format(Counted(session, ac::CountSql(key)));
            }));
        }
        EXPECT_EQ(ac::kCommitted, atItsEnd) << "when the writing statement ended";
        EXPECT_EQ(ac::kCommitted, te::Format(Counted(session, ac::CountSql(c.Key)))) << "at the end";
        ++played;
    }
    EXPECT_EQ(200, played);
}

// The cases that end with the process, in one run of the helper; counted once it has ended.
void PlayAutoCommitToProcessEnd(const std::string& database, const std::string& password,
                                const std::string& sessionPassword) {
    std::vector<ac::Case> cases;
    for (const ac::Case& c : ac::Table())
        if (c.Next == ac::Then::ProcessEnd) cases.push_back(c);
    ASSERT_EQ(40u, cases.size());
    ASSERT_EQ(0, RunToProcessEnd(database, password, "auto-commit:" + ac::Encode(cases)));
    kes::test::ClientSession session(database, "UTF8", sessionPassword);
    for (const ac::Case& c : cases)
        EXPECT_EQ(ac::kCommitted, te::Format(Counted(session, ac::CountSql(c.Key)))) << ac::Name(c);
}

// Sequences of ends that the table above does not combine, each counted from a second connection: ends of two of the
// host's transactions under their readers, closed in either order; a reader's command run again in the next
// transaction and that one ended under it; a COMMIT statement and then the host's own end under the same reader;
// statements that end nothing (a savepoint's rollback, COMMIT RETAIN, ROLLBACK RETAIN); readers let go by the close
// of their command or of the connection, and by a Disconnect that the host follows with their closes and a connect.
// Steps: "begin T", "commit T", "rollback T" (the exports); "open R C" (command C's reader R of rows, on its first
// row); "write R C w" (a reader that writes row w, returns rows until released, then writes wL); "release" (lets the
// writing readers run to their end and reads them there); "close R" (reads a row, closes R); "insert C w"; "sql C
// text"; "close-command C"; "close-connection"; "disconnect"; "connect".
struct Sequence {
    const char* name;
    const char* steps;      // separated by ";"
    const char* committed;  // the rows a second connection finds afterwards, in order
};

const Sequence kSequences[] = {
    {"a COMMIT statement, then the host's Rollback under the reader",
     "begin A;insert C0 a0;open R1 C1;sql C2 COMMIT;insert C0 a2;rollback A;begin B;close R1;insert C1 b1;"
     "insert C0 b0;commit B",
     "a0 b0 b1"},
    {"a COMMIT statement, then the host's Commit under the reader",
     "begin A;insert C0 a0;open R1 C1;sql C2 COMMIT;insert C0 a2;commit A;begin B;close R1;insert C1 b1;"
     "insert C0 b0;rollback B",
     "a0 a2"},
    {"readers of two transactions, the older committed, the newer rolled back, the newer's reader closed first",
     "begin A;insert C0 a0;open R1 C1;begin B;open R2 C2;insert C3 b0;commit A;rollback B;begin C;close R2;"
     "insert C2 c2;close R1;insert C1 c1;insert C0 c0;insert C3 c3;commit C",
     "a0 c0 c1 c2 c3"},
    {"readers of two transactions, the older rolled back, the newer committed, the older's reader closed first",
     "begin A;insert C0 a0;open R1 C1;begin B;open R2 C2;insert C3 b0;rollback A;commit B;begin C;close R1;"
     "insert C1 c1;close R2;insert C2 c2;rollback C",
     "b0"},
    {"a command that ran in the older transaction opens its reader in it, both ended",
     "begin A;insert C1 a1;begin B;open R1 C1;insert C0 b0;rollback A;commit B;close R1;insert C1 x1",
     "b0 x1"},
    {"a reader's command opens it again in the next transaction, which is rolled back under it",
     "begin A;open R1 C1;open R2 C2;commit A;begin B;close R1;open R1 C1;insert C0 b0;rollback B;close R2;"
     "insert C0 x0;close R1;insert C1 x1",
     "x0 x1"},
    {"a reader's command opens it again in the next transaction, which is committed under it",
     "begin A;open R1 C1;open R2 C2;insert C3 a3;rollback A;begin B;close R1;open R1 C1;insert C0 b0;commit B;"
     "begin C;close R2;insert C2 c2;close R1;insert C1 c1;rollback C",
     "b0"},
    {"ROLLBACK TO SAVEPOINT under the reader ends nothing",
     "begin A;open R1 C1;sql C2 SAVEPOINT S1;insert C0 s0;sql C2 ROLLBACK TO SAVEPOINT S1;close R1;insert C1 a1;"
     "insert C0 a0;commit A",
     "a0 a1"},
    {"COMMIT RETAIN under the reader",
     "begin A;insert C0 a0;open R1 C1;sql C2 COMMIT RETAIN;insert C0 a2;close R1;insert C1 a1;rollback A",
     "a0"},
    {"ROLLBACK RETAIN under the reader",
     "begin A;insert C0 a0;open R1 C1;sql C2 ROLLBACK RETAIN;insert C0 a2;close R1;insert C1 a1;commit A",
     "a1 a2"},
    {"a Disconnect under readers of a committed and a rolled-back transaction, then a connect",
     "begin A;insert C0 a0;open R1 C1;begin B;open R2 C2;insert C3 b0;commit A;rollback B;disconnect;connect;"
     "insert C1 x1;insert C2 x2;insert C0 x0",
     "a0 x0 x1 x2"},
    {"the host's Rollback under a writing reader, let go by the close of its command",
     "begin A;write R1 C1 w1;rollback A;release;close-command C1;insert C0 x0", "x0"},
    {"the host's Commit under a writing reader, let go by the close of its command",
     "begin A;write R1 C1 w1;commit A;release;close-command C1;insert C0 x0", "w1 w1L x0"},
    {"the host's Rollback under two writing readers, let go by the closes of their commands",
     "begin A;write R1 C1 w1;write R2 C2 w2;rollback A;release;close-command C2;insert C0 x0;close-command C1",
     "x0"},
    {"the host's Commit under a writing reader, let go by the close of the connection",
     "begin A;write R1 C1 w1;commit A;release;close-connection", "w1 w1L"},
    {"the host's Rollback under a writing reader, let go by the close of the connection",
     "begin A;write R1 C1 w1;insert C0 a0;rollback A;release;close-connection", ""},
};

const std::vector<std::string> kSequenceSchema = {
    "CREATE TABLE DONE (K INTEGER, W VARCHAR(8))", "CREATE TABLE FEW (N INTEGER)",
    "INSERT INTO FEW SELECT FIRST 5 RDB$TYPE FROM RDB$TYPES", "CREATE SEQUENCE GATE"};

std::vector<std::string> Words(const std::string& text, char separator) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; std::getline(in, word, separator);)
        if (!word.empty()) words.push_back(word);
    return words;
}

void PlaySequence(const Properties& properties, kes::test::ClientSession& session, int key, const Sequence& sequence) {
    Host host;
    ASSERT_EQ(0, host.connect(properties)) << Message(host.connection());
    std::map<std::string, std::unique_ptr<Command>> commands;
    std::map<std::string, DBXReaderHandle> readers;  // by name; each of the command named alike (R1 of C1)
    std::set<DBXReaderHandle> writers;
    std::map<std::string, DBXTransactionHandle> transactions;
    const std::string k = std::to_string(key);
    const auto command = [&](const std::string& name) -> Command& {
        auto& c = commands[name];
        if (!c) c = std::make_unique<Command>(host.connection());
        return *c;
    };
    const auto open = [&](const std::string& reader, const std::string& name, const std::string& sql) {
        Command& c = command(name);
        ASSERT_EQ(0, c.prepare(U16(sql))) << c.message();
        DBXReaderHandle r = nullptr;
        ASSERT_EQ(0, Dbx().DBXCommand_Execute(c.handle(), &r)) << c.message();
        ASSERT_NE(nullptr, r);
        ASSERT_EQ(0, Dbx().DBXReader_Next(r)) << Message(r);
        readers[reader] = r;
    };
    for (const std::string& step : Words(sequence.steps, ';')) {
        SCOPED_TRACE(step);
        const std::vector<std::string> w = Words(step, ' ');
        const std::string& op = w.at(0);
        if (op == "begin") {
            ASSERT_EQ(0, Dbx().DBXConnection_BeginTransaction(host.connection(), &transactions[w.at(1)], 0))
                << Message(host.connection());
        } else if (op == "commit" || op == "rollback") {
            const DBXTransactionHandle t = transactions.at(w.at(1));
            ASSERT_EQ(0, op == "commit" ? Dbx().DBXConnection_Commit(host.connection(), t)
                                        : Dbx().DBXConnection_Rollback(host.connection(), t))
                << Message(host.connection());
        } else if (op == "open") {
            open(w.at(1), w.at(2), "SELECT N FROM FEW");
        } else if (op == "write") {
            open(w.at(1), w.at(2),
                 "EXECUTE BLOCK RETURNS (N INTEGER) AS BEGIN INSERT INTO DONE VALUES (" + k + ", '" + w.at(3) +
                     "'); N = 0; WHILE (GEN_ID(GATE, 0) < " + k + " AND N < 100000) DO BEGIN N = N + 1; SUSPEND; "
                     "END INSERT INTO DONE VALUES (" + k + ", '" + w.at(3) + "L'); N = -1; SUSPEND; END");
            writers.insert(readers.at(w.at(1)));
        } else if (op == "release") {
            session.query("SELECT GEN_ID(GATE, " + k + " - GEN_ID(GATE, 0)) FROM RDB$DATABASE");
            for (const DBXReaderHandle r : writers) {
                for (int32_t n = 0; n != -1;) {
                    ASSERT_EQ(0, Dbx().DBXReader_Next(r)) << Message(r);
                    DBXBool isNull = 0;
                    ASSERT_EQ(0, Dbx().DBXRow_GetInt32(r, 0, &n, &isNull));
                }
            }
        } else if (op == "close") {
            const DBXReaderHandle r = readers.at(w.at(1));
            ASSERT_EQ(0, Dbx().DBXReader_Next(r)) << Message(r) << ": the reader reads on across the ends";
            ASSERT_EQ(0, Dbx().DBXBase_Close(r)) << Message(r);
            readers.erase(w.at(1));
        } else if (op == "insert") {
            Command& c = command(w.at(1));
            ASSERT_EQ(0, c.run(U16("INSERT INTO DONE VALUES (" + k + ", '" + w.at(2) + "')"))) << c.message();
        } else if (op == "sql") {
            std::string text;
            for (std::size_t i = 2; i < w.size(); ++i) text += (i > 2 ? " " : "") + w[i];
            ASSERT_EQ(0, command(w.at(1)).run(U16(text))) << command(w.at(1)).message();
        } else if (op == "close-command") {
            commands.erase(w.at(1));
            readers.erase("R" + w.at(1).substr(1));
        } else if (op == "close-connection") {
            readers.clear();
            ASSERT_EQ(0, Dbx().DBXBase_Close(host.connection()));
            host.forget();
        } else if (op == "disconnect") {
            ASSERT_EQ(0, Dbx().DBXConnection_Disconnect(host.connection())) << Message(host.connection());
            // Their rows went with the attachment; the host still closes them before their commands run again.
            for (const auto& [name, r] : readers) {
                EXPECT_EQ(65535, Dbx().DBXReader_Next(r)) << name;
                EXPECT_EQ(0, Dbx().DBXBase_Close(r)) << name;
            }
            readers.clear();
        } else {
            ASSERT_EQ("connect", op);
            ASSERT_EQ(0, host.connect(properties)) << Message(host.connection());
        }
    }
    for (const auto& [name, r] : readers) EXPECT_EQ(0, Dbx().DBXBase_Close(r)) << name;
    commands.clear();
    std::string committed;
    for (const auto& row : session.query("SELECT W FROM DONE WHERE K = " + k + " ORDER BY W"))
        committed += (committed.empty() ? "" : " ") + row.at(0).value_or("<null>");
    EXPECT_EQ(sequence.committed, committed);
}

void PlaySequences(const std::string& database, const std::string& password) {
    kes::test::ClientSession session(database, "UTF8", password);
    int key = 0;
    for (const bool prepared : {true, false}) {
        const Properties properties = CaseProperties(database, password, prepared);
        for (const Sequence& s : kSequences) {
            SCOPED_TRACE(std::string(s.name) + (prepared ? ", Prepared" : ", not Prepared"));
            PlaySequence(properties, session, ++key, s);
        }
    }
}

// A commit that the engine refuses at a statement's end in auto-commit (here a trigger ON TRANSACTION COMMIT that
// raises while a row W = 'BAD' is there): the call that ended the statement (its execute, its reader's close, the
// close of its command, a Disconnect) answers 65535 with the engine's message, readable on a handle that is still
// open, and nothing of the statement stays behind, neither committed nor left for a later statement to commit or to
// fail on; the readers beside read on, and the handles are let go as usual.
namespace refused {

const std::vector<std::string> kSchema = {
    "CREATE TABLE REFUSED (K INTEGER, W VARCHAR(8))", "CREATE TABLE BESIDE (N INTEGER)",
    "INSERT INTO BESIDE SELECT FIRST 3 RDB$RELATION_ID FROM RDB$RELATIONS", "CREATE SEQUENCE GATE",
    "CREATE EXCEPTION REFUSED_AT_COMMIT 'a BAD row is refused at commit'",
    "CREATE TRIGGER REFUSE_BAD ON TRANSACTION COMMIT AS BEGIN "
    "IF (EXISTS(SELECT 1 FROM REFUSED WHERE W = 'BAD')) THEN EXCEPTION REFUSED_AT_COMMIT; END"};
const char kRefusal[] = "a BAD row is refused at commit";

enum class End { Execute, ReaderClose, CommandClose, Disconnect, ConnectionClose, HostsCommitThenReaderClose };

struct Writer {
    const char* name;
    const char16_t* sql;  // writes the row BAD of the key given as parameter 0
    bool rows;
    // Returns rows until the gate reaches the key, then writes and returns -1.
    bool afterItsRows = false;
};
const Writer kWriters[] = {
    {"INSERT", u"INSERT INTO REFUSED (K, W) VALUES (?, 'BAD')", false},
    {"INSERT ... RETURNING", u"INSERT INTO REFUSED (K, W) VALUES (?, 'BAD') RETURNING K", false},
    {"selectable EXECUTE BLOCK",
     u"EXECUTE BLOCK (K INTEGER = ?) RETURNS (X INTEGER) AS BEGIN "
     u"INSERT INTO REFUSED (K, W) VALUES (:K, 'BAD'); X = 5; SUSPEND; END",
     true},
    {"selectable EXECUTE BLOCK that writes after its rows",
     u"EXECUTE BLOCK (K INTEGER = ?) RETURNS (X INTEGER) AS BEGIN X = 5; "
     u"WHILE (GEN_ID(GATE, 0) < :K AND X < 100000) DO BEGIN SUSPEND; X = X + 1; END "
     u"INSERT INTO REFUSED (K, W) VALUES (:K, 'BAD'); X = -1; SUSPEND; END",
     true, true},
};

std::string Rows(kes::test::ClientSession& session, int key) {
    std::string rows;
    for (const auto& row : session.query("SELECT W FROM REFUSED WHERE K = " + std::to_string(key) + " ORDER BY W"))
        rows += (rows.empty() ? "" : " ") + row.at(0).value_or("<null>");
    return rows;
}

DBXCommandHandle NewCommand(DBXConnectionHandle connection) {
    DBXCommandHandle command = nullptr;
    EXPECT_EQ(0, Dbx().DBXConnection_CreateCommand(connection, u"Dbx.SQL", &command)) << Message(connection);
    return command;
}

DBXResult RunWithKey(DBXCommandHandle command, const char16_t* sql, int key, DBXReaderHandle* reader) {
    DBXResult rc = Dbx().DBXCommand_Prepare(command, sql, 0);
    if (rc == 0) rc = Dbx().DBXParameterRow_SetParameterType(command, 0, u"K", 0, 1, 6, 0, 4, 0, 0);
    if (rc == 0) rc = Dbx().DBXWritableRow_SetInt32(command, 0, key);
    *reader = nullptr;
    return rc != 0 ? rc : Dbx().DBXCommand_Execute(command, reader);
}

void PlayCase(const Properties& properties, kes::test::ClientSession& session, int key, const Writer& writer,
              End end, bool beside) {
    Host host;
    ASSERT_EQ(0, host.connect(properties)) << Message(host.connection());
    DBXCommandHandle besideCommand = nullptr;
    DBXReaderHandle besideReader = nullptr;
    if (beside) {
        besideCommand = NewCommand(host.connection());
        ASSERT_EQ(0, Dbx().DBXCommand_ExecuteImmediate(besideCommand, u"SELECT N FROM BESIDE", &besideReader))
            << Message(besideCommand);
        ASSERT_NE(nullptr, besideReader);
        ASSERT_EQ(0, Dbx().DBXReader_Next(besideReader)) << Message(besideReader);
    }
    DBXCommandHandle command = NewCommand(host.connection());
    DBXTransactionHandle hosts = nullptr;
    if (end == End::HostsCommitThenReaderClose) {
        ASSERT_EQ(0, Dbx().DBXConnection_BeginTransaction(host.connection(), &hosts, 0)) << Message(host.connection());
    }
    DBXReaderHandle reader = nullptr;
    const DBXResult executed = RunWithKey(command, writer.sql, key, &reader);
    std::string message;
    if (end == End::Execute) {
        EXPECT_EQ(65535, executed) << "the execute";
        EXPECT_EQ(nullptr, reader);
        message = Message(command);
    } else {
        ASSERT_EQ(0, executed) << Message(command);
        ASSERT_NE(nullptr, reader);
        ASSERT_EQ(0, Dbx().DBXReader_Next(reader)) << Message(reader);
        EXPECT_EQ(5, Int32At(reader, 0));
        switch (end) {
            case End::ReaderClose:
                EXPECT_EQ(65535, Dbx().DBXBase_Close(reader)) << "the reader's close";
                message = Message(reader);
                EXPECT_EQ(message, Message(command)) << "the command keeps its reader's message";
                break;
            case End::CommandClose:
                EXPECT_EQ(65535, Dbx().DBXBase_Close(command)) << "the command's close";
                command = nullptr;
                message = Message(host.connection());
                break;
            case End::Disconnect:
                EXPECT_EQ(65535, Dbx().DBXConnection_Disconnect(host.connection())) << "the Disconnect";
                message = Message(host.connection());
                EXPECT_EQ(0, Dbx().DBXBase_Close(reader)) << Message(reader);
                break;
            case End::ConnectionClose:
                // Its message goes with the connection: the host has only the result.
                EXPECT_EQ(65535, Dbx().DBXBase_Close(host.connection())) << "the connection's close";
                host.forget();
                EXPECT_EQ(0, Dbx().DBXBase_Close(reader)) << Message(reader);
                break;
            case End::HostsCommitThenReaderClose:
                // The host's Commit, retaining under the reader, finds nothing to refuse; the reader's statement
                // writes at its end, which the reader's close commits as the host ended the transaction.
                EXPECT_EQ(0, Dbx().DBXConnection_Commit(host.connection(), hosts)) << Message(host.connection());
                session.query("SELECT GEN_ID(GATE, " + std::to_string(key) + " - GEN_ID(GATE, 0)) FROM RDB$DATABASE");
                for (int32_t x = 0; x != -1;) {
                    ASSERT_EQ(0, Dbx().DBXReader_Next(reader)) << Message(reader);
                    DBXBool isNull = 0;
                    ASSERT_EQ(0, Dbx().DBXRow_GetInt32(reader, 0, &x, &isNull));
                }
                EXPECT_EQ(65535, Dbx().DBXBase_Close(reader)) << "the reader's close";
                message = Message(reader);
                break;
            case End::Execute: break;
        }
    }
    if (end != End::ConnectionClose) {
        EXPECT_NE(std::string::npos, message.find(kRefusal)) << message;
    }
    EXPECT_EQ("", Rows(session, key)) << "nothing of the statement is committed";
    if (besideReader) {
        if (end != End::Disconnect && end != End::ConnectionClose) {
            const DBXResult next = Dbx().DBXReader_Next(besideReader);
            EXPECT_TRUE(next == 0 || next == 10) << next << " " << Message(besideReader);
            // Its statement's work so far (none, which the driver cannot tell) went with the rollback.
            if (end != End::HostsCommitThenReaderClose) {
                EXPECT_EQ(65535, Dbx().DBXBase_Close(besideReader)) << "the close of the reader beside";
                EXPECT_NE(std::string::npos, Message(besideReader).find(kRefusal)) << Message(besideReader);
            }
        }
        EXPECT_EQ(0, Dbx().DBXBase_Close(besideReader)) << Message(besideReader);
    }
    // Nothing of it is left for a later statement: the next one, on the same command where it is open, is committed.
    std::unique_ptr<Host> again;
    if (!host.connection()) {
        EXPECT_EQ(0, Dbx().DBXBase_Close(command));
        if (besideCommand) {
            EXPECT_EQ(0, Dbx().DBXBase_Close(besideCommand));
        }
        besideCommand = nullptr;
        again = std::make_unique<Host>();
        ASSERT_EQ(0, again->connect(properties)) << Message(again->connection());
        command = NewCommand(again->connection());
    }
    if (!command) command = NewCommand(host.connection());
    EXPECT_EQ(0, Dbx().DBXCommand_ExecuteImmediate(
                     command, U16("INSERT INTO REFUSED (K, W) VALUES (" + std::to_string(key) + ", 'OK')").c_str(),
                     &reader))
        << Message(command);
    EXPECT_EQ("OK", Rows(session, key));
    EXPECT_EQ(0, Dbx().DBXBase_Close(command)) << Message(command);
    if (besideCommand) {
        EXPECT_EQ(0, Dbx().DBXBase_Close(besideCommand));
    }
}

void PlayTable(const std::string& database, const std::string& password) {
    kes::test::ClientSession session(database, "UTF8", password);
    int key = 0;
    for (bool prepared : {true, false}) {
        const Properties properties = CaseProperties(database, password, prepared);
        for (const Writer& w : kWriters) {
            const std::vector<End> ends = w.afterItsRows ? std::vector<End>{End::HostsCommitThenReaderClose}
                                          : w.rows      ? std::vector<End>{End::ReaderClose, End::CommandClose,
                                                                      End::Disconnect, End::ConnectionClose}
                                                        : std::vector<End>{End::Execute};
            for (End e : ends)
                for (bool beside : {false, true}) {
                    static const char* const names[] = {"its execute", "its reader's close", "its command's close",
                                                        "a Disconnect", "the connection's close",
                                                        "the host's Commit and its reader's close"};
                    SCOPED_TRACE(std::string(w.name) + ", ended by " + names[static_cast<int>(e)] +
                                 (beside ? ", a reader beside" : ", nothing beside") +
                                 (prepared ? ", Prepared" : ", not Prepared"));
                    PlayCase(properties, session, ++key, w, e, beside);
                }
        }
    }
}

// The rollback after a refused commit takes also what the statements of the readers still open beside it wrote so
// far, since they share the default transaction: the end of each such reader (its close, its command's close) reports
// it with 65535 and the engine's message instead of answering 0 for work that is gone. The driver cannot tell a
// SELECT that wrote from one that did not, so a plain reader beside reports it as well.
enum class Beside { WritesGood, WritesBad, Plain };
enum class Refusal { WriterReaderClose, WriterCommandClose, WriterExecute, PlainReaderClose };

struct BesideCase {
    Beside beside;
    Refusal refusal;
    bool besideEndsByCommandClose;
};

std::vector<BesideCase> BesideCases() {
    std::vector<BesideCase> cases;
    for (Beside b : {Beside::WritesGood, Beside::WritesBad, Beside::Plain})
        for (Refusal r : {Refusal::WriterReaderClose, Refusal::WriterCommandClose, Refusal::WriterExecute,
                          Refusal::PlainReaderClose})
            // One BAD row: the writer refused, or the reader beside that wrote it with an innocent one closed.
            if ((b == Beside::WritesBad) == (r == Refusal::PlainReaderClose))
                for (bool byCommand : {false, true}) cases.push_back({b, r, byCommand});
    return cases;
}

std::string Name(const BesideCase& c) {
    static const char* const besides[] = {"a reader beside that wrote GOOD", "a reader beside that wrote BAD",
                                          "a plain reader beside"};
    static const char* const refusals[] = {"a writer's reader closed", "a writer's command closed",
                                           "a writer executed", "a plain reader closed"};
    return std::string(besides[static_cast<int>(c.beside)]) + ", refused at " +
           refusals[static_cast<int>(c.refusal)] + ", the reader beside ended by " +
           (c.besideEndsByCommandClose ? "its command's close" : "its close");
}

void PlayBesideCase(const Properties& properties, kes::test::ClientSession& session, int key, const BesideCase& c) {
    Host host;
    ASSERT_EQ(0, host.connect(properties)) << Message(host.connection());
    const std::string k = std::to_string(key);
    const auto block = [&](const char* w) {
        return U16("EXECUTE BLOCK RETURNS (X INTEGER) AS BEGIN INSERT INTO REFUSED (K, W) VALUES (" + k + ", '" + w +
                   "'); X = 5; SUSPEND; X = 6; SUSPEND; END");
    };
    DBXCommandHandle besideCommand = NewCommand(host.connection());
    DBXReaderHandle beside = nullptr;
    const std::u16string besideSql = c.beside == Beside::Plain      ? u"SELECT N FROM BESIDE"
                                     : c.beside == Beside::WritesBad ? block("BAD")
                                                                     : block("GOOD");
    ASSERT_EQ(0, Dbx().DBXCommand_ExecuteImmediate(besideCommand, besideSql.c_str(), &beside)) << Message(besideCommand);
    ASSERT_NE(nullptr, beside);
    ASSERT_EQ(0, Dbx().DBXReader_Next(beside)) << Message(beside);

    DBXCommandHandle command = NewCommand(host.connection());
    DBXReaderHandle reader = nullptr;
    DBXResult refused = 0;
    std::string message;
    if (c.refusal == Refusal::WriterExecute) {
        refused = RunWithKey(command, kWriters[0].sql, key, &reader);
        message = Message(command);
    } else {
        const std::u16string sql = c.refusal == Refusal::PlainReaderClose ? u"SELECT N FROM BESIDE" : block("BAD");
        ASSERT_EQ(0, Dbx().DBXCommand_ExecuteImmediate(command, sql.c_str(), &reader)) << Message(command);
        ASSERT_EQ(0, Dbx().DBXReader_Next(reader)) << Message(reader);
        if (c.refusal == Refusal::WriterCommandClose) {
            refused = Dbx().DBXBase_Close(command);
            command = nullptr;
            message = Message(host.connection());
        } else {
            refused = Dbx().DBXBase_Close(reader);
            message = Message(reader);
        }
    }
    EXPECT_EQ(65535, refused) << "the refused statement's end";
    EXPECT_NE(std::string::npos, message.find(kRefusal)) << message;

    const DBXResult next = Dbx().DBXReader_Next(beside);
    EXPECT_TRUE(next == 0 || next == 10) << next << " " << Message(beside);
    std::string besideMessage;
    if (c.besideEndsByCommandClose) {
        EXPECT_EQ(65535, Dbx().DBXBase_Close(besideCommand)) << "the close of the command beside";
        besideCommand = nullptr;
        besideMessage = Message(host.connection());
    } else {
        EXPECT_EQ(65535, Dbx().DBXBase_Close(beside)) << "the close of the reader beside";
        besideMessage = Message(beside);
    }
    EXPECT_NE(std::string::npos, besideMessage.find(kRefusal)) << besideMessage;
    EXPECT_EQ("", Rows(session, key)) << "nothing of either statement is committed";

    // Nothing is left for a later statement.
    if (!command) command = NewCommand(host.connection());
    EXPECT_EQ(0, Dbx().DBXCommand_ExecuteImmediate(
                     command, U16("INSERT INTO REFUSED (K, W) VALUES (" + k + ", 'OK')").c_str(), &reader))
        << Message(command);
    EXPECT_EQ("OK", Rows(session, key));
    EXPECT_EQ(0, Dbx().DBXBase_Close(command)) << Message(command);
    if (besideCommand) {
        EXPECT_EQ(0, Dbx().DBXBase_Close(besideCommand)) << Message(besideCommand);
    }
}

void PlayBesideTable(const std::string& database, const std::string& password) {
    kes::test::ClientSession session(database, "UTF8", password);
    int key = 1000;
    for (bool prepared : {true, false}) {
        const Properties properties = {{u"Database", U16(database)},
                                       {u"User_Name", u"SYSDBA"},
                                       {u"Password", U16(password.empty() ? "x" : password)},
                                       {u"Prepared", prepared ? u"True" : u"False"}};
        for (const BesideCase& c : BesideCases()) {
            SCOPED_TRACE(Name(c) + (prepared ? ", Prepared" : ", not Prepared"));
            PlayBesideCase(properties, session, ++key, c);
        }
    }
}

}  // namespace refused

class TransactionEnds : public kes::test::TempDatabaseTest {
protected:
    void SetUp() override {
        TempDatabaseTest::SetUp();
        if (!HasFatalFailure()) exec(Schema());
        if (!HasFatalFailure()) exec(kSequenceSchema);
    }
};

class RefusedCommits : public kes::test::TempDatabaseTest {
protected:
    void SetUp() override {
        TempDatabaseTest::SetUp();
        if (!HasFatalFailure()) exec(refused::kSchema);
    }
};

class RefusedCommitsOverTcp : public kes::test::ServerDatabaseTest {
protected:
    void SetUp() override {
        ServerDatabaseTest::SetUp();
        if (!HasFatalFailure() && !IsSkipped()) exec(refused::kSchema);
    }
};

class TransactionEndsOverTcp : public kes::test::ServerDatabaseTest {
protected:
    void SetUp() override {
        ServerDatabaseTest::SetUp();
        if (!HasFatalFailure() && !IsSkipped()) exec(Schema());
        if (!HasFatalFailure() && !IsSkipped()) exec(kSequenceSchema);
    }
};

TEST_F(TransactionEnds, NoStatementRunsInAnEndedTransactionAndItsReadersEndItAsTheHostDid) {
    PlayTable(databasePath(), "");
}

TEST_F(TransactionEnds, AtProcessEnd) { PlayToProcessEnd(databasePath(), "", ""); }

TEST_F(TransactionEnds, SequencesOfEndsUnderReaders) { PlaySequences(databasePath(), ""); }

TEST_F(TransactionEnds, InAutoCommitEachStatementIsCommittedAtItsEnd) { PlayAutoCommitTable(databasePath(), ""); }

TEST_F(TransactionEnds, InAutoCommitEachStatementIsCommittedAtItsEndAtProcessEnd) {
    PlayAutoCommitToProcessEnd(databasePath(), "", "");
}

TEST_F(TransactionEndsOverTcp, NoStatementRunsInAnEndedTransactionAndItsReadersEndItAsTheHostDid) {
    PlayTable(remoteName(), password());
}

TEST_F(TransactionEndsOverTcp, AtProcessEnd) { PlayToProcessEnd(remoteName(), password(), password()); }

TEST_F(TransactionEndsOverTcp, SequencesOfEndsUnderReaders) { PlaySequences(remoteName(), password()); }

TEST_F(TransactionEndsOverTcp, InAutoCommitEachStatementIsCommittedAtItsEnd) {
    PlayAutoCommitTable(remoteName(), password());
}

TEST_F(TransactionEndsOverTcp, InAutoCommitEachStatementIsCommittedAtItsEndAtProcessEnd) {
    PlayAutoCommitToProcessEnd(remoteName(), password(), password());
}

TEST_F(RefusedCommits, InAutoCommitACommitRefusedAtAStatementsEndIsReportedByTheCallThatEndedIt) {
    refused::PlayTable(databasePath(), "");
}

TEST_F(RefusedCommitsOverTcp, InAutoCommitACommitRefusedAtAStatementsEndIsReportedByTheCallThatEndedIt) {
    refused::PlayTable(remoteName(), password());
}

TEST_F(RefusedCommits, TheReadersBesideARefusedCommitReportThatTheirStatementsWorkWent) {
    refused::PlayBesideTable(databasePath(), "");
}

TEST_F(RefusedCommitsOverTcp, TheReadersBesideARefusedCommitReportThatTheirStatementsWorkWent) {
    refused::PlayBesideTable(remoteName(), password());
}

}  // namespace

// A call that waits for its connection's call lock while other threads close its object or an owner of it: one
// table over every kind of call (connection, command and its parameters, reader and its blob values, metadata object
// and its reader) and every close that can meet it (its own object, its command, its connection, two at once),
// embedded and over TCP. A statement on another command holds the lock meanwhile; the closes and the call queue
// behind it, in both orders. The call ends with its own result or with 65535, never on freed memory and never
// waiting for ever; where its object outlives the close, the message it keeps says what was closed. A call entered
// on a command whose last hold is being given up fails without freeing it a second time.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/dbexpress/blackbox_fixture.h"
#include "tests/support/firebird_server.h"

namespace {

using namespace kes::test::blackbox;
using namespace std::chrono_literals;

enum class Call { Commit, Rollback, BeginTransaction, CreateCommand, Prepare, Execute, RowsAffected, Setter, Next,
                  ColumnCount, BlobBytes, Catalogue, CatalogueNext };
enum class Closes { Connection, ConnectionTwice, Command, Reader, CommandAndConnection, MetaData,
                    MetaDataAndConnection };

struct Case {
    const char* name;
    Call call;
    Closes closes;
};

const Case kCases[] = {
    {"CommitConnection", Call::Commit, Closes::Connection},
    {"CommitConnectionTwice", Call::Commit, Closes::ConnectionTwice},
    {"RollbackConnection", Call::Rollback, Closes::Connection},
    {"BeginTransactionConnection", Call::BeginTransaction, Closes::Connection},
    {"BeginTransactionConnectionTwice", Call::BeginTransaction, Closes::ConnectionTwice},
    {"CreateCommandConnection", Call::CreateCommand, Closes::Connection},
    {"PrepareCommand", Call::Prepare, Closes::Command},
    {"PrepareConnection", Call::Prepare, Closes::Connection},
    {"ExecuteCommand", Call::Execute, Closes::Command},
    {"ExecuteConnection", Call::Execute, Closes::Connection},
    {"ExecuteCommandAndConnection", Call::Execute, Closes::CommandAndConnection},
    {"RowsAffectedCommand", Call::RowsAffected, Closes::Command},
    {"RowsAffectedConnection", Call::RowsAffected, Closes::Connection},
    {"SetterCommand", Call::Setter, Closes::Command},
    {"SetterConnection", Call::Setter, Closes::Connection},
    {"NextReader", Call::Next, Closes::Reader},
    {"NextCommand", Call::Next, Closes::Command},
    {"NextConnection", Call::Next, Closes::Connection},
    {"NextCommandAndConnection", Call::Next, Closes::CommandAndConnection},
    {"ColumnCountCommand", Call::ColumnCount, Closes::Command},
    {"ColumnCountCommandAndConnection", Call::ColumnCount, Closes::CommandAndConnection},
    {"BlobBytesReader", Call::BlobBytes, Closes::Reader},
    {"BlobBytesCommand", Call::BlobBytes, Closes::Command},
    {"BlobBytesConnection", Call::BlobBytes, Closes::Connection},
    {"CatalogueMetaData", Call::Catalogue, Closes::MetaData},
    {"CatalogueConnection", Call::Catalogue, Closes::Connection},
    {"CatalogueMetaDataAndConnection", Call::Catalogue, Closes::MetaDataAndConnection},
    {"CatalogueNextMetaData", Call::CatalogueNext, Closes::MetaData},
    {"CatalogueNextMetaDataAndConnection", Call::CatalogueNext, Closes::MetaDataAndConnection},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Holds the connection's call lock for a while.
const std::u16string kBlocker =
    u"EXECUTE BLOCK AS DECLARE T TIMESTAMP; BEGIN T = CAST('NOW' AS TIMESTAMP); "
    u"WHILE (DATEDIFF(MILLISECOND FROM T TO CAST('NOW' AS TIMESTAMP)) < 800) DO T = T; END";
// Lets a queued thread reach its wait for the lock before the next one queues.
constexpr auto kQueueGap = 40ms;

// Returns once the engine runs the blocker, so that its call holds the lock; the session is attached before the
// blocker starts, so that the wait begins at once.
bool AwaitBlocker(kes::test::ClientSession& session) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
        const auto rows = session.query(
            "SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE = 1 AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
            "AND MON$SQL_TEXT CONTAINING 'DATEDIFF'");
        if (!rows.empty() && rows[0][0] && *rows[0][0] != "0") return true;
        std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "the blocking statement never ran";
    return false;
}

// Runs work on a thread of its own and returns once the thread is about to make its call.
std::thread Queue(std::function<void()> work) {
    auto started = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([started, work = std::move(work)] {
        *started = true;
        work();
    });
    while (!*started) std::this_thread::yield();
    std::this_thread::sleep_for(kQueueGap);
    return thread;
}

// The objects of one round and what is left to close at its end.
class Round {
public:
    Round(const Case& c, const Properties& properties) : case_(c) {
        EXPECT_EQ(0, host_.connect(properties)) << Message(host_.connection());
        connection_ = host_.connection();
        EXPECT_EQ(0, Dbx().DBXConnection_CreateCommand(connection_, u"Dbx.SQL", &blocker_));
        EXPECT_EQ(0, Dbx().DBXConnection_CreateCommand(connection_, u"Dbx.SQL", &command_));
        EXPECT_EQ(0, Dbx().DBXConnection_CreateCommand(connection_, u"Dbx.MetaData", &metadata_));
        EXPECT_EQ(0, Dbx().DBXCommand_SetRowSetSize(command_, 1));
        if (c.call == Call::BlobBytes) {
            EXPECT_EQ(0, Dbx().DBXCommand_Prepare(command_, u"SELECT ID, B FROM L", 0));
            EXPECT_EQ(0, Dbx().DBXCommand_Execute(command_, &reader_)) << Message(command_);
            EXPECT_EQ(0, Dbx().DBXReader_Next(reader_)) << Message(reader_);
        } else if (c.call == Call::Setter) {
            EXPECT_EQ(0, Dbx().DBXCommand_Prepare(command_, u"SELECT ID FROM R WHERE ID > ?", 0));
            EXPECT_EQ(0, Dbx().DBXParameterRow_SetParameterType(command_, 0, u"P", 0, 1, 6, 0, 4, 0, 0));
        } else {
            EXPECT_EQ(0, Dbx().DBXCommand_Prepare(command_, u"SELECT ID FROM R", 0));
        }
        if (c.call == Call::Next || c.call == Call::ColumnCount) {
            EXPECT_EQ(0, Dbx().DBXCommand_Execute(command_, &reader_)) << Message(command_);
        }
        EXPECT_EQ(0, Dbx().DBXCommand_Prepare(metadata_, u"GetTables", 0));
        if (c.call == Call::CatalogueNext) {
            EXPECT_EQ(0, Dbx().DBXCommand_Execute(metadata_, &metaReader_));
        }
        if (c.call == Call::Commit || c.call == Call::Rollback) {
            EXPECT_EQ(0, Dbx().DBXConnection_BeginTransaction(connection_, &transaction_, 1))
                << Message(connection_);
        }
    }

    ~Round() {
        // What this round did not close, closed as a framework does: readers before their commands.
        if (!readerClosed_ && reader_ && !commandClosed_) Dbx().DBXBase_Close(reader_);
        if (!commandClosed_) Dbx().DBXBase_Close(command_);
        if (!metadataClosed_) Dbx().DBXBase_Close(metadata_);
        if (created_) Dbx().DBXBase_Close(created_);
        // The records that no commit or rollback ended go with the close of their connection.
        Dbx().DBXBase_Close(blocker_);
        if (connectionClosed_) host_.forget();
    }

    // The call under test: its result.
    DBXResult RunCall() {
        switch (case_.call) {
            case Call::Commit:
            case Call::Rollback: {
                const DBXResult rc = case_.call == Call::Commit
                                         ? Dbx().DBXConnection_Commit(connection_, transaction_)
                                         : Dbx().DBXConnection_Rollback(connection_, transaction_);
                if (rc == 0) transaction_ = nullptr;  // ended, and freed with it
                return rc;
            }
            case Call::BeginTransaction: return Dbx().DBXConnection_BeginTransaction(connection_, &begun_, 1);
            case Call::CreateCommand: return Dbx().DBXConnection_CreateCommand(connection_, u"Dbx.SQL", &created_);
            case Call::Prepare: return Dbx().DBXCommand_Prepare(command_, u"SELECT ID FROM R WHERE ID > 1", 0);
            case Call::Execute: {
                DBXReaderHandle r = nullptr;
                const DBXResult rc = Dbx().DBXCommand_Execute(command_, &r);
                reader_ = r;
                return rc;
            }
            case Call::RowsAffected: {
                int64_t rows = 0;
                return Dbx().DBXCommand_GetRowsAffected(command_, &rows);
            }
            case Call::Setter: return Dbx().DBXWritableRow_SetInt32(command_, 0, 7);
            case Call::Next: return Dbx().DBXReader_Next(reader_);
            case Call::BlobBytes: {
                std::array<uint8_t, 16> bytes{};
                int64_t length = -1;
                DBXBool isNull = 7;
                const DBXResult rc = Dbx().DBXRow_GetBytes(reader_, 1, 0, bytes.data(), 15, 0, 16, &length, &isNull);
                // A value read is the one stored, never a null the database does not hold.
                if (rc == 0) {
                    EXPECT_EQ(0, isNull);
                    EXPECT_EQ(3, length);
                }
                return rc;
            }
            case Call::ColumnCount: {
                int32_t n = 0;
                return Dbx().DBXReader_GetColumnCount(reader_, &n);
            }
            case Call::Catalogue: {
                DBXReaderHandle r = nullptr;
                return Dbx().DBXCommand_Execute(metadata_, &r);
            }
            case Call::CatalogueNext: return Dbx().DBXReader_Next(metaReader_);
        }
        return -1;
    }

    // The closes of the case, each its own thread's work: the closes and their results.
    std::vector<std::function<DBXResult()>> Closers() {
        std::vector<std::function<DBXResult()>> closers;
        auto close = [](DBXHandle handle) { return [handle] { return Dbx().DBXBase_Close(handle); }; };
        switch (case_.closes) {
            case Closes::Connection: closers = {close(connection_)}; break;
            case Closes::ConnectionTwice: closers = {close(connection_), close(connection_)}; break;
            case Closes::Command: closers = {close(command_)}; break;
            case Closes::Reader: closers = {close(reader_)}; break;
            case Closes::CommandAndConnection: closers = {close(command_), close(connection_)}; break;
            case Closes::MetaData: closers = {close(metadata_)}; break;
            case Closes::MetaDataAndConnection: closers = {close(metadata_), close(connection_)}; break;
        }
        const Closes k = case_.closes;
        connectionClosed_ = k == Closes::Connection || k == Closes::ConnectionTwice ||
                            k == Closes::CommandAndConnection || k == Closes::MetaDataAndConnection;
        commandClosed_ = k == Closes::Command || k == Closes::CommandAndConnection;
        readerClosed_ = k == Closes::Reader;
        metadataClosed_ = k == Closes::MetaData || k == Closes::MetaDataAndConnection;
        return closers;
    }

    void StartBlocker() {
        blocking_ = std::thread([this] {
            DBXReaderHandle r = nullptr;
            blockerResult_ = Dbx().DBXCommand_ExecuteImmediate(blocker_, kBlocker.c_str(), &r);
        });
    }
    void JoinBlocker() {
        blocking_.join();
        EXPECT_EQ(0, blockerResult_) << Message(blocker_);
    }

    // The handle the call keeps its message on, when no close of the case frees it.
    DBXHandle SurvivingCallHandle() const {
        switch (case_.call) {
            case Call::Prepare:
            case Call::Execute:
            case Call::Setter:
            case Call::RowsAffected: return commandClosed_ ? nullptr : command_;
            case Call::Next:
            case Call::ColumnCount:
            case Call::BlobBytes: return commandClosed_ ? nullptr : reader_;
            case Call::Catalogue:
            case Call::CatalogueNext: return nullptr;  // a metadata handle keeps no message
            default: return nullptr;                   // the connection is closed by every such case
        }
    }
    // What that handle keeps: a reader closed is not open, any other closed its connection.
    std::string ClosedMessage() const {
        return readerClosed_ ? "The cursor is not open" : "The command's connection is closed";
    }

private:
    const Case& case_;
    Host host_;
    DBXConnectionHandle connection_ = nullptr;
    DBXCommandHandle blocker_ = nullptr, command_ = nullptr, metadata_ = nullptr, created_ = nullptr;
    DBXReaderHandle reader_ = nullptr, metaReader_ = nullptr;
    DBXTransactionHandle transaction_ = nullptr, begun_ = nullptr;
    bool connectionClosed_ = false, commandClosed_ = false, readerClosed_ = false, metadataClosed_ = false;
    std::thread blocking_;
    DBXResult blockerResult_ = -1;
};

// The results a call may end with when it ran before every close.
bool IsOwnResult(Call call, DBXResult rc) {
    if (call == Call::Next || call == Call::CatalogueNext) return rc == 0 || rc == 10;
    return rc == 0;
}

void RunCase(const Case& c, const std::string& database, const std::string& password) {
    const Properties properties = {{u"Database", U16(database)}, {u"User_Name", u"SYSDBA"}, {u"Password", U16(password)}};
    for (const bool closesFirst : {true, false}) {
        SCOPED_TRACE(closesFirst ? "the closes queue first" : "the call queues first");
        const Watchdog watchdog(std::string(c.name) + (closesFirst ? ", closes first" : ", call first"), 60s);
        Round round(c, properties);
        if (::testing::Test::HasFailure()) return;
        kes::test::ClientSession monitor(database, "UTF8", password);
        round.StartBlocker();
        if (!AwaitBlocker(monitor)) {
            round.JoinBlocker();
            return;
        }
        std::vector<std::function<DBXResult()>> closers = round.Closers();
        std::vector<DBXResult> closeResults(closers.size(), -1);
        DBXResult callResult = -1;
        std::vector<std::thread> threads;
        auto queueCloses = [&] {
            for (std::size_t i = 0; i < closers.size(); ++i)
                threads.push_back(Queue([&, i] { closeResults[i] = closers[i](); }));
        };
        if (closesFirst) queueCloses();
        threads.push_back(Queue([&] { callResult = round.RunCall(); }));
        if (!closesFirst) queueCloses();
        for (std::thread& t : threads) t.join();
        round.JoinBlocker();

        EXPECT_TRUE(IsOwnResult(c.call, callResult) || callResult == 65535) << "the call gave " << callResult;
        if (callResult == 65535) {
            if (const DBXHandle handle = round.SurvivingCallHandle()) {
                EXPECT_EQ(round.ClosedMessage(), Message(handle));
            }
        }
        // One close of an object does it; a second close of the same connection finds it closed.
        const int succeeded = static_cast<int>(std::count(closeResults.begin(), closeResults.end(), 0));
        if (c.closes == Closes::ConnectionTwice) {
            EXPECT_EQ(1, succeeded) << closeResults[0] << ", " << closeResults[1];
        } else {
            EXPECT_EQ(static_cast<int>(closeResults.size()), succeeded);
        }
    }
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

const std::vector<std::string> kRows = {
    "CREATE TABLE R (ID INTEGER)",
    "CREATE TABLE L (ID INTEGER, B BLOB SUB_TYPE BINARY)",
    "INSERT INTO L VALUES (1, x'0A0B0C')",
    "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 50) DO BEGIN INSERT INTO R VALUES (:I); "
    "I = I + 1; END END"};

class CloseWhileWaiting : public kes::test::TempDatabaseTest, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override {
        TempDatabaseTest::SetUp();
        if (!HasFatalFailure()) exec(kRows);
    }
};

TEST_P(CloseWhileWaiting, TheWaitingCallEndsCleanly) { RunCase(GetParam(), databasePath(), "x"); }

INSTANTIATE_TEST_SUITE_P(Cases, CloseWhileWaiting, ::testing::ValuesIn(kCases), CaseName);

class CloseWhileWaitingOverTcp : public kes::test::ServerDatabaseTest, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override {
        ServerDatabaseTest::SetUp();
        if (!HasFatalFailure() && !IsSkipped()) exec(kRows);
    }
};

TEST_P(CloseWhileWaitingOverTcp, TheWaitingCallEndsCleanly) { RunCase(GetParam(), remoteName(), password()); }

INSTANTIATE_TEST_SUITE_P(Cases, CloseWhileWaitingOverTcp, ::testing::ValuesIn(kCases), CaseName);

// ---- a call entered on a command while its last hold is being given up

// The command's execute raises an event; its callback closes the command and has a statement of another command take
// the connection's lock, so that the execute's own hold, the command's last, frees the command only once that
// statement is done. A call made meanwhile on the command's reader (the host's race) finds the command going: it
// fails at once, and the command is freed once.
struct LastHold {
    std::string database;
    DBXCommandHandle command = nullptr, blocker = nullptr;
    bool armed = false, acted = false;
    std::thread blocking;
    DBXResult blockerResult = -1;
    std::atomic<bool> returned{false};
};

int32_t CloseAndBlock(DBXCallbackHandle handle, int32_t, const DBXWideChar*) {
    auto& last = *static_cast<LastHold*>(handle);
    if (!last.armed || last.acted) return 0;
    last.acted = true;
    EXPECT_EQ(0, Dbx().DBXBase_Close(last.command));
    kes::test::ClientSession monitor(last.database, "UTF8");
    last.blocking = std::thread([&last] {
        DBXReaderHandle r = nullptr;
        last.blockerResult = Dbx().DBXCommand_ExecuteImmediate(last.blocker, kBlocker.c_str(), &r);
    });
    AwaitBlocker(monitor);
    last.returned = true;
    return 0;
}

class CallOnACommandBeingFreed : public kes::test::TempDatabaseTest {
protected:
    void SetUp() override {
        TempDatabaseTest::SetUp();
        if (!HasFatalFailure()) exec(kRows);
    }
};

TEST_F(CallOnACommandBeingFreed, FailsWithoutFreeingItAgain) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the call on a handle being freed is the host's race, which the thread checker reports as one";
#endif
    const Watchdog watchdog("a call on a command being freed", 60s);
    Host host;
    ASSERT_EQ(0, host.connect(DatabaseProperties(databasePath()))) << Message(host.connection());
    LastHold last;
    last.database = databasePath();
    ASSERT_EQ(0, Dbx().DBXConnection_CreateCommand(host.connection(), u"Dbx.SQL", &last.command));
    ASSERT_EQ(0, Dbx().DBXConnection_CreateCommand(host.connection(), u"Dbx.SQL", &last.blocker));
    ASSERT_EQ(0, Dbx().DBXCommand_Prepare(last.command, u"SELECT ID FROM R", 0)) << Message(last.command);
    // The command's reader: the same handle for every execute of the command.
    DBXReaderHandle reader = nullptr;
    ASSERT_EQ(0, Dbx().DBXCommand_Execute(last.command, &reader)) << Message(last.command);
    ASSERT_EQ(0, Dbx().DBXBase_Close(reader));
    ASSERT_EQ(0, Dbx().DBXConnection_SetCallbackEvent(host.connection(), &last, CloseAndBlock));
    last.armed = true;
    DBXReaderHandle handedOut = nullptr;
    DBXResult executed = -1;
    std::thread executing([&] { executed = Dbx().DBXCommand_Execute(last.command, &handedOut); });
    while (!last.returned) std::this_thread::sleep_for(5ms);
    // The execute is then giving up its hold, which waits for the statement to free the command.
    std::this_thread::sleep_for(100ms);
    const DBXResult late = Dbx().DBXReader_Next(reader);
    executing.join();
    last.blocking.join();
    EXPECT_EQ(65535, late);
    EXPECT_EQ(0, last.blockerResult) << Message(last.blocker);
    // Its command closed by its callback: no reader.
    EXPECT_EQ(65535, executed);
    EXPECT_EQ(nullptr, handedOut);
    EXPECT_EQ(0, Dbx().DBXBase_Close(last.blocker));
}

}  // namespace

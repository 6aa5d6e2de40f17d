// Trace callbacks running on two threads at once that change callbacks or close connections, and setting a
// callback beside a long statement. Two threads each run a statement on their own command; their callbacks meet
// at the first event of each statement (both are inside a callback then) and make the case's change. Whatever
// the threads do inside callbacks, DBXConnection_SetCallbackEvent and DBXBase_Close return, and the change holds
// for every delivery that starts after it; setting what is set already removes nothing. Embedded and over TCP.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/dbexpress/blackbox_fixture.h"
#include "tests/support/firebird_server.h"

namespace {

using namespace kes::test::blackbox;
using namespace std::chrono_literals;

// What each of the two threads does inside its callback. One connection: both act on it. Two connections: the
// thread in X's callback acts on Y and the one in Y's acts on X.
enum class Action { Clear, Replace, SetSame, Close };

struct Case {
    const char* name;
    bool twoConnections;
    Action first, second;
};

const Case kCases[] = {
    {"BothClear", false, Action::Clear, Action::Clear},
    {"BothReplace", false, Action::Replace, Action::Replace},
    {"BothSetTheSame", false, Action::SetSame, Action::SetSame},
    {"CloseAndClear", false, Action::Close, Action::Clear},
    {"CloseAndReplace", false, Action::Close, Action::Replace},
    {"EachClearsTheOther", true, Action::Clear, Action::Clear},
    {"EachClosesTheOther", true, Action::Close, Action::Close},
    {"OneClosesTheOtherClears", true, Action::Close, Action::Clear},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Run;

// A host's trace context; every context lives as long as its run.
struct Context {
    Run* run;
    int id;
};

int32_t OnEvent(DBXCallbackHandle handle, int32_t category, const DBXWideChar* message);

const std::u16string kStatement = u"SELECT COUNT(*) FROM RDB$DATABASE";

// The worker thread of the run that the calling thread is (0 or 1), or -1.
thread_local int tWorker = -1;

class Run {
public:
    Run(const Case& c, const Properties& properties) : case_(c) {
        const int count = c.twoConnections ? 2 : 1;
        for (int i = 0; i < count; ++i) {
            hosts_[i] = std::make_unique<Host>();
            connections_[i] = hosts_[i]->connection();
            EXPECT_EQ(0, hosts_[i]->connect(properties)) << Message(connections_[i]);
        }
        if (!c.twoConnections) connections_[1] = connections_[0];
        for (int i = 0; i < 4; ++i) contexts_[i] = Context{this, i};
        // Contexts 0 and 1: the callbacks set at the start (one per connection; context 0 on a single one);
        // contexts 2 and 3: those that threads 0 and 1 set in their place.
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(0, Dbx().DBXConnection_SetCallbackEvent(connections_[i], &contexts_[i], OnEvent));
    }

    ~Run() {
        for (int i = 0; i < 2; ++i) {
            if (hosts_[i] && closed_[i]) hosts_[i]->forget();
        }
    }

    // Thread t runs a statement on connection t (on the single one, both do).
    void Go() {
        std::thread threads[2];
        for (int t = 0; t < 2; ++t) {
            threads[t] = std::thread([this, t] {
                tWorker = t;
                DBXCommandHandle command = nullptr;
                if (Dbx().DBXConnection_CreateCommand(connections_[t], u"Dbx.SQL", &command) != 0) return;
                DBXReaderHandle reader = nullptr;
                statementResults_[t] = Dbx().DBXCommand_ExecuteImmediate(command, kStatement.c_str(), &reader);
                readers_[t] = reader != nullptr;
                if (reader) Dbx().DBXBase_Close(reader);
                Dbx().DBXBase_Close(command);
            });
        }
        for (std::thread& t : threads) t.join();
    }

    // Called by the callback on the thread of the call that raised the event.
    void Event(const Context& context) {
        {
            std::lock_guard lock(mutex_);
            received_[context.id] += 1;
        }
        const int thread = tWorker;
        if (thread < 0 || acted_[thread].exchange(true)) return;
        // Both threads inside a callback at once, then each makes its change.
        if (!MeetTheOther()) {
            ADD_FAILURE() << "the two callbacks never ran at the same time";
            return;
        }
        const int target = case_.twoConnections ? 1 - thread : 0;
        actionResults_[thread] = Act(thread == 0 ? case_.first : case_.second, thread, target);
    }

    int Received(int context) {
        std::lock_guard lock(mutex_);
        return received_[context];
    }
    DBXResult StatementResult(int t) const { return statementResults_[t]; }
    bool GaveReader(int t) const { return readers_[t]; }
    DBXResult ActionResult(int t) const { return actionResults_[t]; }
    bool Closed(int connection) const { return closed_[connection]; }
    DBXConnectionHandle Connection(int i) const { return connections_[i]; }

private:
    bool MeetTheOther() {
        std::unique_lock lock(mutex_);
        ++arrived_;
        met_.notify_all();
        return met_.wait_for(lock, 10s, [this] { return arrived_ >= 2; });
    }

    DBXResult Act(Action action, int thread, int target) {
        const DBXConnectionHandle connection = connections_[target];
        switch (action) {
            case Action::Clear: return Dbx().DBXConnection_SetCallbackEvent(connection, nullptr, nullptr);
            case Action::Replace:
                return Dbx().DBXConnection_SetCallbackEvent(connection, &contexts_[2 + thread], OnEvent);
            case Action::SetSame:
                return Dbx().DBXConnection_SetCallbackEvent(connection, &contexts_[target], OnEvent);
            case Action::Close: {
                closed_[target] = true;
                return Dbx().DBXBase_Close(connection);
            }
        }
        return -1;
    }

    const Case& case_;
    std::unique_ptr<Host> hosts_[2];
    DBXConnectionHandle connections_[2] = {};
    Context contexts_[4] = {};
    std::atomic<bool> acted_[2] = {false, false};
    std::atomic<bool> closed_[2] = {false, false};
    DBXResult statementResults_[2] = {-1, -1};
    bool readers_[2] = {false, false};
    DBXResult actionResults_[2] = {-1, -1};
    std::mutex mutex_;
    std::condition_variable met_;
    int arrived_ = 0;
    int received_[4] = {};
};

int32_t OnEvent(DBXCallbackHandle handle, int32_t, const DBXWideChar*) {
    const auto* context = static_cast<const Context*>(handle);
    context->run->Event(*context);
    return 0;
}

// The events a statement on connection i gives to the callbacks set now, by context.
std::vector<int> EventsOfAStatement(Run& run, int i) {
    std::vector<int> before(4), after(4);
    for (int c = 0; c < 4; ++c) before[c] = run.Received(c);
    Command command(run.Connection(i));
    EXPECT_EQ(0, command.runImmediate(kStatement)) << command.message();
    command.closeReader();
    for (int c = 0; c < 4; ++c) after[c] = run.Received(c) - before[c];
    return after;
}

void RunCase(const Case& c, const Properties& properties) {
    const Watchdog watchdog(c.name, 30s);
    Run run(c, properties);
    if (::testing::Test::HasFailure()) return;
    run.Go();
    const Action actions[2] = {c.first, c.second};
    for (int t = 0; t < 2; ++t) {
        SCOPED_TRACE("thread " + std::to_string(t));
        // The callbacks run after the statements' calls; a statement whose connection its own callback closed fails
        // without a reader, one whose connection the other thread closed may have ended first.
        const int own = c.twoConnections ? t : 0;
        const int target = c.twoConnections ? 1 - t : 0;
        if (!run.Closed(own)) {
            EXPECT_EQ(0, run.StatementResult(t)) << "the statement failed";
        } else if (actions[t] == Action::Close && target == own) {
            EXPECT_EQ(65535, run.StatementResult(t));
        } else {
            EXPECT_TRUE(run.StatementResult(t) == 0 || run.StatementResult(t) == 65535) << run.StatementResult(t);
        }
        EXPECT_EQ(run.StatementResult(t) == 0, run.GaveReader(t));
        // A change of a connection that the other thread closed meanwhile finds it closed.
        const bool closedByOther = run.Closed(target) && actions[t] != Action::Close;
        if (closedByOther) {
            EXPECT_TRUE(run.ActionResult(t) == 0 || run.ActionResult(t) == 65535) << run.ActionResult(t);
        } else {
            EXPECT_EQ(0, run.ActionResult(t));
        }
    }
    // What later statements deliver: the change holds for every delivery after it.
    for (int i = 0; i < (c.twoConnections ? 2 : 1); ++i) {
        if (run.Closed(i)) continue;
        SCOPED_TRACE("connection " + std::to_string(i));
        const std::vector<int> events = EventsOfAStatement(run, i);
        const int set = c.twoConnections ? i : 0;  // the context set at the start
        int expected[4] = {0, 0, 0, 0};
        const Action change = c.twoConnections ? actions[1 - i] : c.second;
        if (change == Action::SetSame) expected[set] = 1;
        for (int k = 0; k < 4; ++k) {
            if (change == Action::Replace && k >= 2) continue;  // either thread's replacement may be the last
            EXPECT_EQ(expected[k] > 0, events[k] > 0) << "context " << k << " received " << events[k];
        }
        if (change == Action::Replace) {
            EXPECT_EQ(1, (events[2] > 0) + (events[3] > 0)) << events[2] << ", " << events[3];
        }
    }
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

class CallbacksAcrossThreads : public kes::test::TempDatabaseTest, public ::testing::WithParamInterface<Case> {};

TEST_P(CallbacksAcrossThreads, ChangesFromInsideCallbacksNeverWaitForEachOther) {
    RunCase(GetParam(), {{u"Database", U16(databasePath())}, {u"User_Name", u"SYSDBA"}, {u"Password", u"x"}});
}

INSTANTIATE_TEST_SUITE_P(Cases, CallbacksAcrossThreads, ::testing::ValuesIn(kCases), CaseName);

class CallbacksAcrossThreadsOverTcp : public kes::test::ServerDatabaseTest,
                                      public ::testing::WithParamInterface<Case> {};

TEST_P(CallbacksAcrossThreadsOverTcp, ChangesFromInsideCallbacksNeverWaitForEachOther) {
    RunCase(GetParam(), {{u"Database", U16(remoteName())}, {u"User_Name", u"SYSDBA"}, {u"Password", U16(password())}});
}

INSTANTIATE_TEST_SUITE_P(Cases, CallbacksAcrossThreadsOverTcp, ::testing::ValuesIn(kCases), CaseName);

// ---- a connection closed from inside its own callback

// The first event closes the connection, then asks it to clear the callback, while the delivery still holds it.
struct CloseInside {
    DBXConnectionHandle connection = nullptr;
    bool acted = false;
    DBXResult closed = -1, cleared = -1;
    std::string message;
};

int32_t CloseFromInside(DBXCallbackHandle handle, int32_t, const DBXWideChar*) {
    auto& inside = *static_cast<CloseInside*>(handle);
    if (inside.acted) return 0;  // the close's own events
    inside.acted = true;
    inside.closed = Dbx().DBXBase_Close(inside.connection);
    inside.cleared = Dbx().DBXConnection_SetCallbackEvent(inside.connection, nullptr, nullptr);
    inside.message = Message(inside.connection);
    return 0;
}

class CallbackOfAClosedConnection : public kes::test::TempDatabaseTest {};

// The change is refused as any call on a closed connection is: with its message.
TEST_F(CallbackOfAClosedConnection, SettingItFromInsideIsRefusedWithTheConnectionsMessage) {
    const Watchdog watchdog("close inside a callback", 30s);
    Host host;
    ASSERT_EQ(0, host.connect(DatabaseProperties(databasePath()))) << Message(host.connection());
    CloseInside inside;
    inside.connection = host.connection();
    {
        Command command(host.connection());
        ASSERT_EQ(0, Dbx().DBXConnection_SetCallbackEvent(host.connection(), &inside, CloseFromInside));
        // The connection is freed once the callback has returned; the statement, whose connection went while it
        // ran, hands out no reader.
        host.forget();
        EXPECT_EQ(65535, command.runImmediate(kStatement));
        EXPECT_EQ("The command's connection is closed", command.message());
        EXPECT_EQ(nullptr, command.reader());
    }
    ASSERT_TRUE(inside.acted);
    EXPECT_EQ(0, inside.closed);
    EXPECT_EQ(65535, inside.cleared);
    EXPECT_EQ("The connection is closed", inside.message);
}

// ---- setting the callback beside a long statement

int32_t CountEvent(DBXCallbackHandle handle, int32_t, const DBXWideChar*) {
    static_cast<std::atomic<int>*>(handle)->fetch_add(1);
    return 0;
}

const std::u16string kLongStatement =
    u"EXECUTE BLOCK AS DECLARE T TIMESTAMP; BEGIN T = CAST('NOW' AS TIMESTAMP); "
    u"WHILE (DATEDIFF(MILLISECOND FROM T TO CAST('NOW' AS TIMESTAMP)) < 1500) DO T = T; END";

// Each change made while another thread's statement of 1.5 s runs returns without waiting for it.
void SetBesideALongStatement(const Properties& properties) {
    Host host;
    ASSERT_EQ(0, host.connect(properties)) << Message(host.connection());
    std::atomic<int> first{0}, second{0};
    ASSERT_EQ(0, Dbx().DBXConnection_SetCallbackEvent(host.connection(), &first, CountEvent));
    Command command(host.connection());
    std::atomic<bool> running{true};
    DBXResult statement = -1;
    std::thread worker([&] {
        statement = command.runImmediate(kLongStatement);
        running = false;
    });
    std::this_thread::sleep_for(300ms);
    struct Change {
        const char* what;
        std::atomic<int>* context;
    };
    for (const Change change : {Change{"replace", &second}, Change{"set the same", &second}, Change{"clear", nullptr}}) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(0, Dbx().DBXConnection_SetCallbackEvent(host.connection(), change.context,
                                                          change.context ? CountEvent : nullptr));
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, 400ms) << change.what << " took "
                               << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    }
    EXPECT_TRUE(running) << "the statement ended before the changes were made: nothing was shown";
    worker.join();
    EXPECT_EQ(0, statement) << command.message();
    command.closeReader();
    // The statement's events went to the callback set when they were delivered: none is set now.
    EXPECT_EQ(0, second.load());
}

class CallbackBesideALongStatement : public kes::test::TempDatabaseTest {};

TEST_F(CallbackBesideALongStatement, SettingItNeverWaitsForTheStatement) {
    SetBesideALongStatement({{u"Database", U16(databasePath())}, {u"User_Name", u"SYSDBA"}, {u"Password", u"x"}});
}

class CallbackBesideALongStatementOverTcp : public kes::test::ServerDatabaseTest {};

TEST_F(CallbackBesideALongStatementOverTcp, SettingItNeverWaitsForTheStatement) {
    SetBesideALongStatement({{u"Database", U16(remoteName())}, {u"User_Name", u"SYSDBA"}, {u"Password", U16(password())}});
}

// ---- an execute whose callback starts a long statement on another thread

// A statement that runs for the given time on the server.
std::u16string StatementOf(int milliseconds) {
    return u"EXECUTE BLOCK AS DECLARE T TIMESTAMP; BEGIN T = CAST('NOW' AS TIMESTAMP); "
           u"WHILE (DATEDIFF(MILLISECOND FROM T TO CAST('NOW' AS TIMESTAMP)) < " +
           U16(std::to_string(milliseconds)) + u") DO T = T; END";
}

// At the execute's first event the callback starts a statement of 3 s on another command of the same connection, on
// another thread, and gives it time to begin; each callback of the execute notes when it returned. (The events of
// the other statement come on its own thread.)
struct Starter {
    Command* other = nullptr;
    std::thread::id executing;
    bool started = false;
    std::thread worker;
    std::atomic<bool> running{false};
    DBXResult statement = -1;
    std::chrono::steady_clock::time_point lastReturn;
};

int32_t StartALongStatement(DBXCallbackHandle handle, int32_t, const DBXWideChar*) {
    auto& starter = *static_cast<Starter*>(handle);
    if (std::this_thread::get_id() != starter.executing) return 0;
    if (!starter.started) {
        starter.started = true;
        starter.running = true;
        starter.worker = std::thread([&starter] {
            starter.statement = starter.other->runImmediate(StatementOf(3000));
            starter.running = false;
        });
        std::this_thread::sleep_for(300ms);
    }
    starter.lastReturn = std::chrono::steady_clock::now();
    return 0;
}

// The execute returns once its callbacks have returned: it waits for no call that another thread began meanwhile on
// the connection.
void ExecuteBesideTheStatementItsCallbackStarted(const Properties& properties) {
    const Watchdog watchdog("a long statement started by a callback", 30s);
    Host host;
    ASSERT_EQ(0, host.connect(properties)) << Message(host.connection());
    Command command(host.connection());
    Command other(host.connection());
    ASSERT_EQ(0, command.prepare(kStatement)) << command.message();
    Starter starter;
    ASSERT_EQ(0, Dbx().DBXConnection_SetCallbackEvent(host.connection(), &starter, StartALongStatement));
    starter.other = &other;
    starter.executing = std::this_thread::get_id();
    const DBXResult rc = command.execute();
    const auto returned = std::chrono::steady_clock::now();
    const bool stillRunning = starter.running;
    ASSERT_TRUE(starter.started) << "the execute raised no event";
    starter.worker.join();
    EXPECT_EQ(0, rc) << command.message();
    EXPECT_NE(nullptr, command.reader());
    EXPECT_TRUE(stillRunning) << "the other statement ended before the execute returned";
    const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(returned - starter.lastReturn);
    EXPECT_LT(after, 1500ms) << "the execute returned " << after.count() << " ms after its last callback";
    EXPECT_EQ(0, starter.statement) << other.message();
    other.closeReader();
    EXPECT_EQ(0, Dbx().DBXConnection_SetCallbackEvent(host.connection(), nullptr, nullptr));
}

class ExecuteWhoseCallbackStartsALongStatement : public kes::test::TempDatabaseTest {};

TEST_F(ExecuteWhoseCallbackStartsALongStatement, ReturnsWithoutWaitingForIt) {
    ExecuteBesideTheStatementItsCallbackStarted(
        {{u"Database", U16(databasePath())}, {u"User_Name", u"SYSDBA"}, {u"Password", u"x"}});
}

class ExecuteWhoseCallbackStartsALongStatementOverTcp : public kes::test::ServerDatabaseTest {};

TEST_F(ExecuteWhoseCallbackStartsALongStatementOverTcp, ReturnsWithoutWaitingForIt) {
    ExecuteBesideTheStatementItsCallbackStarted(
        {{u"Database", U16(remoteName())}, {u"User_Name", u"SYSDBA"}, {u"Password", U16(password())}});
}

// ---- a call whose own trace callback ends what it hands out

// The events of a call reach the callback before the call returns; an end made there, on the callback's own thread or
// on another thread that the callback waits for, is an end made while the call ran. A call whose handle goes with
// what was ended hands out none and fails: an execute's reader goes with its command or metadata object, with its own
// close, and with a closed connection; the reader of an SQL statement also with a Disconnect, which drops the
// attachment's statements; a transaction record with its transaction (its Commit or Rollback, a Disconnect) and with
// its connection; what a connect made with a Disconnect or the connection's close. What was not ended is handed out
// and works: a catalogue reader keeps its rows itself, and a connection connected again by its connect's callback is
// connected. An SQL reader holds its transaction, so a Commit or Rollback of it either leaves the reader open, handed
// out, or ends it, taken back. The other calls that hand out a handle raise no event
// (CallsThatHandOutTheHostsOwnHandlesRaiseNoEvent below). A close of the connection made on another thread waits for
// the callbacks running elsewhere to return, so a callback cannot wait for it: that end is made on its own thread only.
// A thread that the callback does not join but that signals once it made the end (and runs on after it) is a thread
// it waited for as well. Ends of something else are no end of what the call hands out: another command of the
// connection closed (with its reader), an older transaction of the host's committed, a COMMIT or ROLLBACK statement
// (the host's transaction goes on as the host's, restarted by its next statement), and any end on another connection.
enum class Call { Execute, ExecuteImmediate, CatalogueExecute, CatalogueExecuteImmediate, BeginTransaction, Connect };
enum class End {
    CloseItsCommand,
    CloseItsReader,
    CloseTheConnection,
    Commit,
    Rollback,
    Disconnect,
    Reconnect,
    CloseAnotherCommand,
    CommitAnOlderTransaction,
    CommitStatement,
    RollbackStatement,
    CloseOnAnotherConnection,
    CommitOnAnotherConnection,
    DisconnectAnotherConnection,
};
enum class Where { OwnThread, JoinedThread, SignallingThread };

// What the call does once its callback made the end.
enum class Outcome { TakenBack, HandedOut, TakenBackOrHandedOutOpen };

struct EndCase {
    Call call;
    End end;
    Where where;
};

constexpr const char* kCallNames[] = {"Execute",          "ExecuteImmediate", "CatalogueExecute",
                                      "CatalogueExecuteImmediate", "BeginTransaction", "Connect"};
constexpr const char* kEndNames[] = {"ClosesItsCommand",
                                     "ClosesItsReader",
                                     "ClosesTheConnection",
                                     "Commits",
                                     "RollsBack",
                                     "Disconnects",
                                     "Reconnects",
                                     "ClosesAnotherCommand",
                                     "CommitsAnOlderTransaction",
                                     "RunsCOMMIT",
                                     "RunsROLLBACK",
                                     "ClosesOnAnotherConnection",
                                     "CommitsOnAnotherConnection",
                                     "DisconnectsAnotherConnection"};
constexpr const char* kWhereNames[] = {"", "OnAJoinedThread", "OnASignallingThread"};

std::string EndCaseName(const EndCase& c) {
    return std::string(kCallNames[static_cast<int>(c.call)]) + kEndNames[static_cast<int>(c.end)] +
           kWhereNames[static_cast<int>(c.where)];
}

void PrintTo(const EndCase& c, std::ostream* os) { *os << EndCaseName(c); }

bool Catalogue(Call call) { return call == Call::CatalogueExecute || call == Call::CatalogueExecuteImmediate; }
bool Executes(Call call) { return call != Call::BeginTransaction && call != Call::Connect; }

// Whether the end is of something else than what the call hands out.
bool OfSomethingElse(End end) { return end >= End::CloseAnotherCommand; }

// Whether the call has what the end ends: a command and a reader (the executes), a transaction (not a connect's),
// and before a connect nothing of its connection. Ends of something else are made on the callback's thread (which
// thread counts them does not matter there); a signalling thread makes a close, a Commit and a Disconnect.
bool Applies(Call call, End end, Where where) {
    if (end == End::CloseTheConnection && where != Where::OwnThread) return false;
    if (OfSomethingElse(end) && where != Where::OwnThread) return false;
    if (where == Where::SignallingThread && end != End::CloseItsCommand && end != End::Commit && end != End::Disconnect)
        return false;
    if (end == End::CloseItsCommand || end == End::CloseItsReader) return Executes(call);
    if (end == End::Commit || end == End::Rollback) return call != Call::Connect;
    if (end == End::CloseAnotherCommand || end == End::CommitAnOlderTransaction || end == End::CommitStatement ||
        end == End::RollbackStatement)
        return call != Call::Connect;
    return true;
}

Outcome Expected(const EndCase& c) {
    if (OfSomethingElse(c.end)) return Outcome::HandedOut;
    switch (c.end) {
        case End::CloseItsCommand:
        case End::CloseItsReader:
        case End::CloseTheConnection: return Outcome::TakenBack;
        case End::Commit:
        case End::Rollback:
            if (c.call == Call::BeginTransaction) return Outcome::TakenBack;
            return Catalogue(c.call) ? Outcome::HandedOut : Outcome::TakenBackOrHandedOutOpen;
        case End::Disconnect: return Catalogue(c.call) ? Outcome::HandedOut : Outcome::TakenBack;
        case End::Reconnect:
            return Catalogue(c.call) || c.call == Call::Connect ? Outcome::HandedOut : Outcome::TakenBack;
        default: break;
    }
    return Outcome::HandedOut;
}

std::vector<EndCase> AllEndCases() {
    std::vector<EndCase> cases;
    for (int call = 0; call <= static_cast<int>(Call::Connect); ++call)
        for (int end = 0; end <= static_cast<int>(End::DisconnectAnotherConnection); ++end)
            for (const Where where : {Where::OwnThread, Where::JoinedThread, Where::SignallingThread})
                if (Applies(static_cast<Call>(call), static_cast<End>(end), where))
                    cases.push_back({static_cast<Call>(call), static_cast<End>(end), where});
    return cases;
}

// Makes its end at the first event after it was armed, on the callback's thread or on a thread it starts and joins.
// A connect of the connection with the properties.
DBXResult ConnectWith(DBXConnectionHandle connection, const Properties& properties) {
    std::vector<const DBXWideChar*> names, values;
    for (const auto& [n, v] : properties) {
        names.push_back(n.c_str());
        values.push_back(v.c_str());
    }
    return Dbx().DBXConnection_Connect(connection, static_cast<int32_t>(properties.size()), names.data(), values.data());
}

struct Ender {
    EndCase c{};
    DBXConnectionHandle connection = nullptr;
    Properties properties;
    DBXCommandHandle command = nullptr;
    DBXTransactionHandle transaction = nullptr;  // the host's, in which an execute runs
    void* const* variable = nullptr;             // the host's variable for what the call hands out
    // Something else: another command of the connection with its reader open, an older transaction of the host's, a
    // command for the statements, and another connection with a command and a transaction of its own.
    DBXCommandHandle anotherCommand = nullptr, statements = nullptr;
    DBXTransactionHandle olderTransaction = nullptr;
    DBXConnectionHandle anotherConnection = nullptr;
    DBXCommandHandle commandOnAnother = nullptr;
    DBXTransactionHandle transactionOnAnother = nullptr;
    std::atomic<bool> armed{false}, acted{false};
    void* seen = nullptr;
    DBXResult ended = -1;
    std::thread signaller;  // a signalling thread, joined after the call

    DBXResult Make() {
        const DBXTransactionHandle target = c.call == Call::BeginTransaction ? seen : transaction;
        DBXReaderHandle none = nullptr;
        switch (c.end) {
            case End::CloseItsCommand: return Dbx().DBXBase_Close(command);
            case End::CloseItsReader: return seen ? Dbx().DBXBase_Close(seen) : -2;
            case End::CloseTheConnection: return Dbx().DBXBase_Close(connection);
            case End::Commit: return Dbx().DBXConnection_Commit(connection, target);
            case End::Rollback: return Dbx().DBXConnection_Rollback(connection, target);
            case End::Disconnect: return Dbx().DBXConnection_Disconnect(connection);
            case End::Reconnect: {
                const DBXResult disconnected = Dbx().DBXConnection_Disconnect(connection);
                return disconnected != 0 ? disconnected : ConnectWith(connection, properties);
            }
            case End::CloseAnotherCommand: return Dbx().DBXBase_Close(anotherCommand);
            case End::CommitAnOlderTransaction: return Dbx().DBXConnection_Commit(connection, olderTransaction);
            case End::CommitStatement: return Dbx().DBXCommand_ExecuteImmediate(statements, u"COMMIT", &none);
            case End::RollbackStatement: return Dbx().DBXCommand_ExecuteImmediate(statements, u"ROLLBACK", &none);
            case End::CloseOnAnotherConnection: return Dbx().DBXBase_Close(commandOnAnother);
            case End::CommitOnAnotherConnection:
                return Dbx().DBXConnection_Commit(anotherConnection, transactionOnAnother);
            case End::DisconnectAnotherConnection: return Dbx().DBXConnection_Disconnect(anotherConnection);
        }
        return -1;
    }
};

int32_t EndAtTheEvent(DBXCallbackHandle handle, int32_t, const DBXWideChar*) {
    auto& ender = *static_cast<Ender*>(handle);
    if (!ender.armed || ender.acted.exchange(true)) return 0;
    ender.seen = *ender.variable;
    if (ender.c.where == Where::OwnThread) {
        ender.ended = ender.Make();
    } else if (ender.c.where == Where::JoinedThread) {
        std::thread other([&ender] { ender.ended = ender.Make(); });
        other.join();
    } else {
        // Signals once the end is made, then runs on until the call has returned.
        std::mutex mutex;
        std::condition_variable signal;
        bool made = false;
        ender.signaller = std::thread([&] {
            ender.ended = ender.Make();
            {
                const std::lock_guard lock(mutex);
                made = true;
                signal.notify_one();
            }
            while (ender.armed) std::this_thread::sleep_for(1ms);
        });
        std::unique_lock lock(mutex);
        signal.wait(lock, [&] { return made; });
    }
    return 0;
}

DBXResult CallOf(Call call, DBXConnectionHandle connection, const Properties& properties, DBXCommandHandle command,
                 void** handedOut) {
    switch (call) {
        case Call::Execute:
        case Call::CatalogueExecute: return Dbx().DBXCommand_Execute(command, handedOut);
        case Call::ExecuteImmediate: return Dbx().DBXCommand_ExecuteImmediate(command, kStatement.c_str(), handedOut);
        case Call::CatalogueExecuteImmediate: return Dbx().DBXCommand_ExecuteImmediate(command, u"GetTables", handedOut);
        case Call::BeginTransaction: return Dbx().DBXConnection_BeginTransaction(connection, handedOut, 0);
        case Call::Connect: return ConnectWith(connection, properties);
    }
    return -1;
}

// The message that a call taken back keeps, where its handle can still be read ("" where it cannot: a command or
// connection closed goes with the call's end).
std::string TakenBackMessage(const EndCase& c) {
    switch (c.end) {
        case End::CloseItsCommand: return "";
        case End::CloseItsReader: return "The cursor is not open";
        case End::CloseTheConnection: return Executes(c.call) ? "The command's connection is closed" : "";
        default: break;
    }
    if (c.call == Call::BeginTransaction) return "The transaction was ended by a trace callback of its start";
    if (c.call == Call::Connect) return "The connection was ended by a trace callback of its connect";
    return "The cursor is not open";
}

// Whether the connection is attached: a statement would attach one that is not.
bool Attached(DBXConnectionHandle connection) {
    std::array<DBXWideChar, 129> version{};
    return Dbx().DBXConnection_GetVendorProperty(connection, u"ProductVersion", version.data(), 128) == 0;
}

// A handed-out reader reads its row.
void ExpectReads(void* reader) {
    ASSERT_NE(nullptr, reader);
    EXPECT_EQ(0, Dbx().DBXReader_Next(reader)) << Message(reader);
}

// A command of the connection whose reader is open on its first row.
DBXCommandHandle CommandWithAReader(DBXConnectionHandle connection) {
    DBXCommandHandle command = nullptr;
    EXPECT_EQ(0, Dbx().DBXConnection_CreateCommand(connection, u"Dbx.SQL", &command));
    DBXReaderHandle reader = nullptr;
    EXPECT_EQ(0, Dbx().DBXCommand_ExecuteImmediate(command, kStatement.c_str(), &reader)) << Message(command);
    if (reader) {
        EXPECT_EQ(0, Dbx().DBXReader_Next(reader)) << Message(reader);
    }
    return command;
}

// A handed-out transaction is the host's: a row inserted goes with its Rollback.
void ExpectTheHostsOwn(DBXConnectionHandle connection, DBXTransactionHandle transaction) {
    Command command(connection);
    EXPECT_EQ(0, command.runImmediate(u"INSERT INTO T VALUES (1)")) << command.message();
    EXPECT_EQ(0, Dbx().DBXConnection_Rollback(connection, transaction)) << Message(connection);
    ASSERT_EQ(0, command.runImmediate(u"SELECT CAST(COUNT(*) AS INTEGER) FROM T")) << command.message();
    ASSERT_EQ(0, Dbx().DBXReader_Next(command.reader())) << Message(command.reader());
    int32_t rows = -1;
    DBXBool isNull = 0;
    EXPECT_EQ(0, Dbx().DBXRow_GetInt32(command.reader(), 0, &rows, &isNull));
    EXPECT_EQ(0, rows) << "the row was not the host's transaction's";
}

void RunEndCase(const EndCase& c, const Properties& properties) {
    const Watchdog watchdog(EndCaseName(c), 60s);
    Host host;
    Ender ender;
    ender.c = c;
    ender.connection = host.connection();
    ender.properties = properties;
    void* handedOut = nullptr;
    ender.variable = &handedOut;
    if (c.call != Call::Connect) {
        ASSERT_EQ(0, host.connect(properties)) << Message(host.connection());
    }
    const DBXConnectionHandle connection = host.connection();
    if (c.call != Call::Connect) {
        ASSERT_EQ(0, Dbx().DBXConnection_BeginTransaction(connection, &ender.olderTransaction, 0))
            << Message(connection);
        ender.anotherCommand = CommandWithAReader(connection);
        ASSERT_EQ(0, Dbx().DBXConnection_CreateCommand(connection, u"Dbx.SQL", &ender.statements));
    }
    std::unique_ptr<Host> anotherHost;
    if (c.end >= End::CloseOnAnotherConnection) {
        anotherHost = std::make_unique<Host>();
        ender.anotherConnection = anotherHost->connection();
        ASSERT_EQ(0, anotherHost->connect(properties)) << Message(ender.anotherConnection);
        ASSERT_EQ(0, Dbx().DBXConnection_BeginTransaction(ender.anotherConnection, &ender.transactionOnAnother, 0))
            << Message(ender.anotherConnection);
        ender.commandOnAnother = CommandWithAReader(ender.anotherConnection);
    }
    if (Executes(c.call)) {
        ASSERT_EQ(0, Dbx().DBXConnection_BeginTransaction(connection, &ender.transaction, 0)) << Message(connection);
        ASSERT_EQ(0, Dbx().DBXConnection_CreateCommand(connection, Catalogue(c.call) ? u"Dbx.MetaData" : u"Dbx.SQL",
                                                       &ender.command));
        ASSERT_EQ(0, Dbx().DBXCommand_Prepare(ender.command, Catalogue(c.call) ? u"GetTables" : kStatement.c_str(), 0))
            << Message(ender.command);
    }
    ASSERT_EQ(0, Dbx().DBXConnection_SetCallbackEvent(connection, &ender, EndAtTheEvent));
    const bool connectionClosed = c.end == End::CloseTheConnection;
    if (connectionClosed) host.forget();
    ender.armed = true;
    const DBXResult rc = CallOf(c.call, connection, properties, ender.command, &handedOut);
    ender.armed = false;
    if (ender.signaller.joinable()) ender.signaller.join();
    ASSERT_TRUE(ender.acted) << "the call raised no event";
    if (c.call != Call::Connect) {
        EXPECT_NE(nullptr, ender.seen) << "the host's variable is empty in the callback";
    }
    EXPECT_EQ(0, ender.ended);
    const DBXHandle kept = Executes(c.call) ? ender.command : connection;
    switch (Expected(c)) {
        case Outcome::TakenBack:
            EXPECT_EQ(65535, rc);
            EXPECT_EQ(nullptr, handedOut);
            if (const std::string expected = TakenBackMessage(c); !expected.empty()) {
                EXPECT_EQ(expected, Message(kept));
            }
            if (c.call == Call::Connect && !connectionClosed) {
                EXPECT_FALSE(Attached(connection));
            }
            // What a host does with a reader it was given: with its command gone, a use of freed memory.
            if (handedOut && Executes(c.call)) Dbx().DBXReader_Next(handedOut);
            break;
        case Outcome::HandedOut:
            EXPECT_EQ(0, rc) << Message(kept);
            if (Executes(c.call)) ExpectReads(handedOut);
            if (c.call == Call::Connect) {
                EXPECT_TRUE(Attached(connection));
            }
            if (c.call == Call::BeginTransaction && rc == 0) ExpectTheHostsOwn(connection, handedOut);
            break;
        case Outcome::TakenBackOrHandedOutOpen:
            if (rc == 0) {
                ExpectReads(handedOut);
            } else {
                EXPECT_EQ(65535, rc);
                EXPECT_EQ(nullptr, handedOut);
            }
            break;
    }
    // What else there was goes, unless the end closed it.
    if (ender.anotherCommand && c.end != End::CloseAnotherCommand) {
        EXPECT_EQ(0, Dbx().DBXBase_Close(ender.anotherCommand));
    }
    if (ender.statements) {
        EXPECT_EQ(0, Dbx().DBXBase_Close(ender.statements));
    }
    if (ender.commandOnAnother && c.end != End::CloseOnAnotherConnection) {
        EXPECT_EQ(0, Dbx().DBXBase_Close(ender.commandOnAnother));
    }
    if (connectionClosed) {
        // A command stays closable after its connection went.
        if (ender.command) {
            EXPECT_EQ(0, Dbx().DBXBase_Close(ender.command));
        }
        return;
    }
    EXPECT_EQ(0, Dbx().DBXConnection_SetCallbackEvent(connection, nullptr, nullptr));
    if (Executes(c.call)) {
        // A reader handed out against the table goes with its command, or was closed.
        if (handedOut && c.end != End::CloseItsCommand) Dbx().DBXBase_Close(handedOut);
        if (c.end != End::CloseItsCommand) {
            EXPECT_EQ(0, Dbx().DBXBase_Close(ender.command));
        }
        // Ended already, unless the end left it alone.
        Dbx().DBXConnection_Rollback(connection, ender.transaction);
    }
    // The connection goes on: attached again, a statement in a transaction of the host's own.
    EXPECT_EQ(0, Dbx().DBXConnection_Disconnect(connection)) << Message(connection);
    ASSERT_EQ(0, host.connect(properties)) << Message(connection);
    DBXTransactionHandle next = nullptr;
    ASSERT_EQ(0, Dbx().DBXConnection_BeginTransaction(connection, &next, 0)) << Message(connection);
    {
        Command command(connection);
        EXPECT_EQ(0, command.runImmediate(kStatement)) << command.message();
    }
    EXPECT_EQ(0, Dbx().DBXConnection_Commit(connection, next)) << Message(connection);
}

// A table, so that a catalogue reader has a row.
const std::vector<std::string> kTable = {"CREATE TABLE T (ID INTEGER)"};

class CallEndedByItsCallback : public kes::test::TempDatabaseTest, public ::testing::WithParamInterface<EndCase> {
protected:
    void SetUp() override {
        TempDatabaseTest::SetUp();
        if (!HasFatalFailure()) exec(kTable);
    }
};

TEST_P(CallEndedByItsCallback, HandsOutOnlyWhatWasNotEnded) { RunEndCase(GetParam(), DatabaseProperties(databasePath())); }

class CallEndedByItsCallbackOverTcp : public kes::test::ServerDatabaseTest,
                                      public ::testing::WithParamInterface<EndCase> {
protected:
    void SetUp() override {
        ServerDatabaseTest::SetUp();
        if (!HasFatalFailure() && !IsSkipped()) exec(kTable);
    }
};

TEST_P(CallEndedByItsCallbackOverTcp, HandsOutOnlyWhatWasNotEnded) {
    RunEndCase(GetParam(), {{u"Database", U16(remoteName())}, {u"User_Name", u"SYSDBA"}, {u"Password", U16(password())}});
}

std::string EndCaseTestName(const ::testing::TestParamInfo<EndCase>& info) { return EndCaseName(info.param); }

INSTANTIATE_TEST_SUITE_P(Cases, CallEndedByItsCallback, ::testing::ValuesIn(AllEndCases()), EndCaseTestName);
INSTANTIATE_TEST_SUITE_P(Cases, CallEndedByItsCallbackOverTcp, ::testing::ValuesIn(AllEndCases()), EndCaseTestName);

class ExecuteClosedByItsCallback : public kes::test::TempDatabaseTest {};

// Every other call that hands out a handle raises no event, so no callback closes anything under it: a command or
// metadata object is the host's own handle until its own close, the parameter row is the command itself, and there
// is no next reader. (A new connection and the driver have no callback.)
TEST_F(ExecuteClosedByItsCallback, CallsThatHandOutTheHostsOwnHandlesRaiseNoEvent) {
    Host host;
    ASSERT_EQ(0, host.connect(DatabaseProperties(databasePath()))) << Message(host.connection());
    std::atomic<int> events{0};
    ASSERT_EQ(0, Dbx().DBXConnection_SetCallbackEvent(host.connection(), &events, CountEvent));
    for (const char16_t* type : {u"Dbx.SQL", u"Dbx.StoredProcedure", u"Dbx.MetaData"}) {
        SCOPED_TRACE(U8(type));
        DBXCommandHandle command = nullptr;
        ASSERT_EQ(0, Dbx().DBXConnection_CreateCommand(host.connection(), type, &command));
        DBXWritableRowHandle row = nullptr;
        EXPECT_EQ(0, Dbx().DBXCommand_CreateParameterRow(command, &row));
        DBXReaderHandle next = nullptr;
        EXPECT_EQ(100, Dbx().DBXCommand_GetNextReader(command, &next));
        EXPECT_EQ(nullptr, next);
        EXPECT_EQ(0, events.load());
        EXPECT_EQ(0, Dbx().DBXBase_Close(command));
    }
}

// Two threads each make a call that hands something out, on one connection or on one each; inside its callback each
// ends what the other's call hands out (closes its command, or commits its transaction), once both are inside their
// callbacks, and returns once both ends are made. Neither call hands out anything.
enum class CrossedCall { Execute, BeginTransaction };

struct CrossedCase {
    const char* name;
    bool twoConnections;
    CrossedCall calls[2];
};

const CrossedCase kCrossedCases[] = {
    {"ExecutesOnTwoConnectionsCloseEachOthersCommands", true, {CrossedCall::Execute, CrossedCall::Execute}},
    {"ExecutesOnOneConnectionCloseEachOthersCommands", false, {CrossedCall::Execute, CrossedCall::Execute}},
    {"StartsOnTwoConnectionsCommitEachOthersTransactions",
     true,
     {CrossedCall::BeginTransaction, CrossedCall::BeginTransaction}},
    {"StartsOnOneConnectionCommitEachOthersTransactions",
     false,
     {CrossedCall::BeginTransaction, CrossedCall::BeginTransaction}},
    {"AnExecuteAndAStartOnOneConnectionEndEachOthers", false, {CrossedCall::Execute, CrossedCall::BeginTransaction}},
};

void PrintTo(const CrossedCase& c, std::ostream* os) { *os << c.name; }

// The side (0 or 1) that the calling thread is, or -1.
thread_local int tSide = -1;

class CrossedEnds {
public:
    CrossedEnds(const CrossedCase& c, const Properties& properties) : case_(c) {
        for (int i = 0; i < (c.twoConnections ? 2 : 1); ++i) {
            hosts_[i] = std::make_unique<Host>();
            EXPECT_EQ(0, hosts_[i]->connect(properties)) << Message(hosts_[i]->connection());
            EXPECT_EQ(0, Dbx().DBXConnection_SetCallbackEvent(hosts_[i]->connection(), this, OnEvent));
        }
        for (int i = 0; i < 2; ++i) {
            connections_[i] = hosts_[c.twoConnections ? i : 0]->connection();
            EXPECT_EQ(0, Dbx().DBXConnection_CreateCommand(connections_[i], u"Dbx.SQL", &commands_[i]));
            EXPECT_EQ(0, Dbx().DBXCommand_Prepare(commands_[i], kStatement.c_str(), 0)) << Message(commands_[i]);
        }
    }

    ~CrossedEnds() {
        for (int i = 0; i < 2; ++i)
            if (case_.calls[i] == CrossedCall::BeginTransaction) Dbx().DBXBase_Close(commands_[i]);
    }

    void Go() {
        std::thread threads[2];
        for (int i = 0; i < 2; ++i)
            threads[i] = std::thread([this, i] {
                tSide = i;
                results_[i] = case_.calls[i] == CrossedCall::Execute
                                  ? Dbx().DBXCommand_Execute(commands_[i], &handedOut_[i])
                                  : Dbx().DBXConnection_BeginTransaction(connections_[i], &handedOut_[i], 0);
                if (results_[i] != 0) messages_[i] = Message(connections_[i]);
            });
        for (std::thread& t : threads) t.join();
    }

    DBXResult Result(int i) const { return results_[i]; }
    void* HandedOut(int i) const { return handedOut_[i]; }
    DBXResult EndResult(int i) const { return ends_[i]; }
    const std::string& ConnectionMessage(int i) const { return messages_[i]; }

private:
    static int32_t OnEvent(DBXCallbackHandle handle, int32_t, const DBXWideChar*) {
        if (tSide >= 0) static_cast<CrossedEnds*>(handle)->Act(tSide);
        return 0;
    }

    void Act(int i) {
        if (acted_[i].exchange(true)) return;
        if (!Meet(1)) return;
        const int other = 1 - i;
        ends_[i] = case_.calls[other] == CrossedCall::Execute
                       ? Dbx().DBXBase_Close(commands_[other])
                       : Dbx().DBXConnection_Commit(connections_[other], handedOut_[other]);
        Meet(2);
    }

    // Returns once both threads have come this far.
    bool Meet(int step) {
        std::unique_lock lock(mutex_);
        ++arrived_;
        met_.notify_all();
        if (met_.wait_for(lock, 10s, [&] { return arrived_ >= 2 * step; })) return true;
        ADD_FAILURE() << "the two callbacks never met at step " << step;
        return false;
    }

    const CrossedCase& case_;
    std::unique_ptr<Host> hosts_[2];
    DBXConnectionHandle connections_[2] = {};
    DBXCommandHandle commands_[2] = {};
    void* handedOut_[2] = {};
    DBXResult results_[2] = {-1, -1}, ends_[2] = {-1, -1};
    std::string messages_[2];
    std::atomic<bool> acted_[2] = {false, false};
    std::mutex mutex_;
    std::condition_variable met_;
    int arrived_ = 0;
};

void RunCrossedCase(const CrossedCase& c, const Properties& properties) {
    const Watchdog watchdog(c.name, 30s);
    CrossedEnds run(c, properties);
    if (::testing::Test::HasFailure()) return;
    run.Go();
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("thread " + std::to_string(i));
        EXPECT_EQ(0, run.EndResult(i));
        EXPECT_EQ(65535, run.Result(i));
        EXPECT_EQ(nullptr, run.HandedOut(i));
        if (c.calls[i] == CrossedCall::BeginTransaction) {
            EXPECT_EQ("The transaction was ended by a trace callback of its start", run.ConnectionMessage(i));
        } else if (run.HandedOut(i)) {
            Dbx().DBXReader_Next(run.HandedOut(i));
        }
    }
}

std::string CrossedCaseName(const ::testing::TestParamInfo<CrossedCase>& info) { return info.param.name; }

class ExecuteClosedByItsCallbackCrossed : public kes::test::TempDatabaseTest,
                                          public ::testing::WithParamInterface<CrossedCase> {};

TEST_P(ExecuteClosedByItsCallbackCrossed, TwoThreadsCallbacksEndEachOthers) {
    RunCrossedCase(GetParam(), DatabaseProperties(databasePath()));
}

INSTANTIATE_TEST_SUITE_P(Cases, ExecuteClosedByItsCallbackCrossed, ::testing::ValuesIn(kCrossedCases),
                         CrossedCaseName);

class ExecuteClosedByItsCallbackCrossedOverTcp : public kes::test::ServerDatabaseTest,
                                                 public ::testing::WithParamInterface<CrossedCase> {};

TEST_P(ExecuteClosedByItsCallbackCrossedOverTcp, TwoThreadsCallbacksEndEachOthers) {
    RunCrossedCase(GetParam(),
                   {{u"Database", U16(remoteName())}, {u"User_Name", u"SYSDBA"}, {u"Password", U16(password())}});
}

INSTANTIATE_TEST_SUITE_P(Cases, ExecuteClosedByItsCallbackCrossedOverTcp, ::testing::ValuesIn(kCrossedCases),
                         CrossedCaseName);

}  // namespace

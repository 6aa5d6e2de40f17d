// Trace callbacks through the exports, in every state a host can put a connection's callback in: set, cleared,
// replaced (by the host between calls, from inside the callback, from another thread while a call runs), the
// connection closed by its own callback or connected again by it at its close, never connected, its connect
// failed. The callback calls its connection at every event, and the host frees a callback's context as soon as
// the call that removed the callback returned. Every case keeps one rule: an event reaches a context only while
// its callback is set, the events of a call go to the callback set when they are delivered, a Close gives exactly
// one "Disconnect" (also when the callback closes the connection again at it), and nothing of the connection is used
// after it is freed. Embedded and over TCP.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/dbexpress/blackbox_fixture.h"
#include "tests/support/firebird_server.h"

namespace {

using namespace kes::test::blackbox;

// What happens to the callback (or to its connection) in a case, and where.
enum class Change { None, Clear, Replace, Close, Reconnect, CloseAgain };
enum class Where { Host, Inside, Thread };
enum class Connect { Succeeds, Fails, Never };

// The events of the script as each context receives them, by kind (the text before its colon).
using Kinds = std::vector<std::string>;

struct Case {
    const char* name;
    Connect connect;
    Change change;
    Where where;
    Kinds a;  // what callback A receives; in the Thread cases, what A and B receive together
    Kinds b;  // what callback B receives; unused in the Thread cases
    std::size_t before = 0;  // Thread cases: the events before the call during which the other thread changes
};

// The script: connect, a query read to its end, then a slow statement that fails (its execute and error events
// come from one call), then the commands and the connection closed. Changes by the host come between the query and
// the slow statement; changes inside the callback at the slow statement's execute event (a reconnect at the
// close's "Disconnect", where a second close is refused); changes from another thread while the slow statement runs.
const std::u16string kQuery = u"SELECT ID FROM T";
const std::u16string kSlowFailure =
    u"EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 400000) DO I = I + 1; I = 1 / (I - I); END";

// The query's execute starts the default transaction, which its end commits; the failing statement's rolls back.
const Kinds kBefore = {"Connect", "Execute", "Begin transaction", "Commit"};
const Kinds kFailure = {"Execute", "Begin transaction", "Rollback", "Error"};
const Kinds kClose = {"Disconnect"};

Kinds Join(std::initializer_list<Kinds> parts) {
    Kinds all;
    for (const Kinds& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

const Case kCases[] = {
    {"Set", Connect::Succeeds, Change::None, Where::Host, Join({kBefore, kFailure, kClose}), {}},
    {"ClearedByTheHost", Connect::Succeeds, Change::Clear, Where::Host, kBefore, {}},
    {"ReplacedByTheHost", Connect::Succeeds, Change::Replace, Where::Host, kBefore, Join({kFailure, kClose})},
    {"ClearedInsideTheCallback", Connect::Succeeds, Change::Clear, Where::Inside, Join({kBefore, {"Execute"}}), {}},
    {"ReplacedInsideTheCallback", Connect::Succeeds, Change::Replace, Where::Inside, Join({kBefore, {"Execute"}}),
     Join({{"Begin transaction", "Rollback", "Error"}, kClose})},
    {"ConnectionClosedByItsCallback", Connect::Succeeds, Change::Close, Where::Inside,
     Join({kBefore, {"Execute"}, kClose}), {}},
    {"ConnectedAgainByItsCallbackAtTheClose", Connect::Succeeds, Change::Reconnect, Where::Inside,
     Join({kBefore, kFailure, kClose, {"Connect"}}), {}},
    {"ClosedAgainByItsCallbackAtTheClose", Connect::Succeeds, Change::CloseAgain, Where::Inside,
     Join({kBefore, kFailure, kClose}), {}},
    {"ClearedFromAnotherThread", Connect::Succeeds, Change::Clear, Where::Thread, Join({kBefore, kFailure}), {},
     kBefore.size()},
    {"ReplacedFromAnotherThread", Connect::Succeeds, Change::Replace, Where::Thread,
     Join({kBefore, kFailure, kClose}), {}, kBefore.size()},
    {"NeverConnected", Connect::Never, Change::None, Where::Host, kClose, {}},
    {"ConnectFailed", Connect::Fails, Change::None, Where::Host, Join({{"Connect"}, kClose}), {}},
};

// Cases show as their names in the test's output.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::string KindOf(const std::string& text) { return text.substr(0, text.find(':')); }

// A host's trace context, freed by the host once its callback is removed.
struct Context {
    int index;  // 0 for A, 1 for B
    bool slow;  // takes its time, so that another thread's change meets it running
};

constexpr auto kSlowCallback = std::chrono::milliseconds(20);
constexpr auto kChangeAfter = std::chrono::milliseconds(30);

class Run;
Run* gRun = nullptr;  // the run whose callbacks are called; one at a time

int32_t OnEvent(DBXCallbackHandle handle, int32_t category, const DBXWideChar* message);

// One pass of the script for a case, on one database.
class Run {
public:
    Run(const Case& c, Properties properties) : case_(c), properties_(std::move(properties)) {
        const bool slow = c.where == Where::Thread;
        for (int i = 0; i < 2; ++i) contexts_[i] = std::make_unique<Context>(Context{i, slow});
        live_.insert(contexts_[0].get());
        gRun = this;
    }
    ~Run() { gRun = nullptr; }

    void Go() {
        const DBXConnectionHandle connection = host_.connection();
        connection_ = connection;
        ASSERT_EQ(0, Dbx().DBXConnection_SetCallbackEvent(connection, contexts_[0].get(), OnEvent));
        if (case_.connect == Connect::Succeeds) {
            ASSERT_EQ(0, host_.connect(properties_)) << Message(connection);
            RunStatements(connection);
        } else if (case_.connect == Connect::Fails) {
            EXPECT_EQ(65535, host_.connect({{u"Database", u"/nonexistent/missing.fdb"}}));
        }
        closing_ = true;
        // The callback still calls the connection at its close's "Disconnect".
        if (connection_.load()) {
            EXPECT_EQ(0, Dbx().DBXBase_Close(connection));
        }
        connection_ = nullptr;
        host_.forget();
        for (int i = 0; i < 2; ++i) Free(i);
    }

    // Called by the callback.
    void Event(void* handle, const std::string& text) {
        if (!Live(handle)) return Fault("an event after its callback was removed: " + text);
        const auto* context = static_cast<const Context*>(handle);
        if (context->slow) {
            std::this_thread::sleep_for(kSlowCallback);
            if (!Live(handle)) return Fault("the context freed while its callback ran: " + text);
        }
        const int index = context->index;
        {
            std::lock_guard lock(mutex_);
            events_[index].push_back(KindOf(text));
        }
        CallConnection(text);
        if (case_.where == Where::Inside) ChangeInside(index, text);
    }

    const Kinds& Events(int index) const { return events_[index]; }
    const std::vector<std::string>& Faults() const { return faults_; }

private:
    void RunStatements(DBXConnectionHandle connection) {
        Command query(connection), slow(connection);
        ASSERT_EQ(0, query.run(kQuery)) << query.message();
        EXPECT_EQ(3u, Rows(query.reader()).size());
        query.closeReader();
        if (case_.where == Where::Host) ChangeFromHost(connection);
        if (case_.where == Where::Thread) {
            std::thread other([&] {
                std::this_thread::sleep_for(kChangeAfter);
                ChangeFromHost(connection);
            });
            EXPECT_EQ(65535, slow.runImmediate(kSlowFailure));
            other.join();
        } else {
            EXPECT_EQ(65535, slow.runImmediate(kSlowFailure));
        }
        // The commands stay closable after their connection went.
    }

    // The host removes or replaces callback A and frees its context once that returned.
    void ChangeFromHost(DBXConnectionHandle connection) {
        if (case_.change == Change::Clear) {
            EXPECT_EQ(0, Dbx().DBXConnection_SetCallbackEvent(connection, nullptr, nullptr));
            Free(0);
        } else if (case_.change == Change::Replace) {
            EXPECT_EQ(0, Dbx().DBXConnection_SetCallbackEvent(connection, Adopt(1), OnEvent));
            Free(0);
        }
    }

    void ChangeInside(int index, const std::string& text) {
        if (index != 0 || changed_) return;
        const bool atSlowExecute = KindOf(text) == "Execute" && text.find("EXECUTE BLOCK") != std::string::npos;
        if (case_.change == Change::Reconnect || case_.change == Change::CloseAgain) {
            if (!closing_ || KindOf(text) != "Disconnect") return;
            changed_ = true;
            if (case_.change == Change::Reconnect) {
                EXPECT_EQ(0, host_.connect(properties_)) << Message(connection_.load());
            } else {
                // The close under way is the one close: the second is refused as any close of a closed connection.
                EXPECT_EQ(65535, Dbx().DBXBase_Close(connection_.load()));
                EXPECT_EQ("The connection is closed", Message(connection_.load()));
            }
            return;
        }
        if (!atSlowExecute) return;
        changed_ = true;
        if (case_.change == Change::Close) {
            EXPECT_EQ(0, Dbx().DBXBase_Close(connection_.load()));
            connection_ = nullptr;
            Free(0);
            return;
        }
        ChangeFromHost(connection_.load());
    }

    // At every event the callback asks its connection something, as long as the host has not closed it.
    void CallConnection(const std::string& text) {
        const DBXConnectionHandle connection = connection_.load();
        if (!connection) return;
        std::array<DBXWideChar, 129> value{};
        const DBXResult r = Dbx().DBXConnection_GetVendorProperty(connection, u"Database", value.data(), 128);
        if (r != 0 && r != 5) Fault("GetVendorProperty at " + text + " gave " + std::to_string(r));
    }

    Context* Adopt(int index) {
        std::lock_guard lock(mutex_);
        live_.insert(contexts_[index].get());
        return contexts_[index].get();
    }

    void Free(int index) {
        {
            std::lock_guard lock(mutex_);
            live_.erase(contexts_[index].get());
        }
        contexts_[index].reset();
    }

    bool Live(const void* handle) {
        std::lock_guard lock(mutex_);
        return live_.count(handle) != 0;
    }

    void Fault(const std::string& what) {
        std::lock_guard lock(mutex_);
        faults_.push_back(what);
    }

    const Case& case_;
    const Properties properties_;
    Host host_;
    std::atomic<DBXConnectionHandle> connection_{nullptr};  // null once closed
    std::atomic<bool> closing_{false};
    bool changed_ = false;
    std::unique_ptr<Context> contexts_[2];
    std::mutex mutex_;
    std::set<const void*> live_;
    Kinds events_[2];
    std::vector<std::string> faults_;
};

int32_t OnEvent(DBXCallbackHandle handle, int32_t, const DBXWideChar* message) {
    // A run that stopped early closes its connection when it goes, after its checks.
    if (gRun) gRun->Event(handle, message ? U8(message) : "<null>");
    return 0;
}

std::string Show(const Kinds& kinds) {
    std::string text;
    for (const std::string& k : kinds) text += (text.empty() ? "" : ", ") + k;
    return "[" + text + "]";
}

void CheckRun(const Case& c, const Run& run) {
    for (const std::string& fault : run.Faults()) ADD_FAILURE() << fault;
    const Kinds& a = run.Events(0);
    const Kinds& b = run.Events(1);
    if (c.where != Where::Thread) {
        EXPECT_EQ(c.a, a) << "A received " << Show(a);
        EXPECT_EQ(c.b, b) << "B received " << Show(b);
        return;
    }
    // Each event went to the callback set when it was delivered: A's are the first ones, B's the rest.
    ASSERT_GE(a.size(), c.before) << "A received " << Show(a);
    ASSERT_LE(a.size(), c.a.size()) << "A received " << Show(a);
    EXPECT_EQ(Kinds(c.a.begin(), c.a.begin() + static_cast<std::ptrdiff_t>(a.size())), a) << Show(a);
    const Kinds rest(c.a.begin() + static_cast<std::ptrdiff_t>(a.size()), c.a.end());
    EXPECT_EQ(c.change == Change::Replace ? rest : Kinds{}, b) << "A received " << Show(a) << ", B " << Show(b);
}

// The driver's attachments to the database left after the script (the query's own not counted).
std::string DriverAttachments(const std::string& database, const std::string& password) {
    kes::test::ClientSession session(database, "UTF8", password);
    const auto rows = session.query(
        "SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0 AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION");
    return rows.empty() || !rows[0][0] ? "<none>" : *rows[0][0];
}

const std::vector<std::string> kTable = {"CREATE TABLE T (ID INTEGER)", "INSERT INTO T VALUES (1)",
                                         "INSERT INTO T VALUES (2)", "INSERT INTO T VALUES (3)"};

// The cases whose timing may vary run a few times.
int PassesOf(const Case& c) { return c.where == Where::Thread ? 3 : 1; }

void RunCase(const Case& c, const std::string& database, const std::string& password) {
    for (int pass = 0; pass < PassesOf(c); ++pass) {
        SCOPED_TRACE("pass " + std::to_string(pass));
        Run run(c, {{u"Database", U16(database)}, {u"User_Name", u"SYSDBA"}, {u"Password", U16(password)}});
        run.Go();
        CheckRun(c, run);
        EXPECT_EQ("0", DriverAttachments(database, password)) << "the Close left the attachment open";
    }
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

class TraceCallbackStates : public kes::test::TempDatabaseTest, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override {
        TempDatabaseTest::SetUp();
        if (!HasFatalFailure()) exec(kTable);
    }
};

TEST_P(TraceCallbackStates, EventsReachOnlyTheCallbackSetAtTheirDelivery) { RunCase(GetParam(), databasePath(), "x"); }

INSTANTIATE_TEST_SUITE_P(Cases, TraceCallbackStates, ::testing::ValuesIn(kCases), CaseName);

class TraceCallbackStatesOverTcp : public kes::test::ServerDatabaseTest, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override {
        ServerDatabaseTest::SetUp();
        if (!HasFatalFailure() && !IsSkipped()) exec(kTable);
    }
};

TEST_P(TraceCallbackStatesOverTcp, EventsReachOnlyTheCallbackSetAtTheirDelivery) {
    RunCase(GetParam(), remoteName(), password());
}

INSTANTIATE_TEST_SUITE_P(Cases, TraceCallbackStatesOverTcp, ::testing::ValuesIn(kCases), CaseName);

// ---- a close's events, answered by the callback

// The callback records the kind of every event once armed; at the first "Commit" it uses the command being closed:
// closes it again, prepares it, reads its message, and makes a new command of the connection, which it prepares.
struct AtTheClose {
    DBXConnectionHandle connection = nullptr;
    DBXCommandHandle closing = nullptr, made = nullptr;
    bool armed = false, acted = false;
    Kinds events;
    DBXResult closedAgain = -1, prepared = -1, created = -1, madePrepared = -1;
    std::string message;
};

int32_t UseTheClosingCommand(DBXCallbackHandle handle, int32_t, const DBXWideChar* message) {
    auto& at = *static_cast<AtTheClose*>(handle);
    if (!at.armed) return 0;
    const std::string text = U8(message ? message : u"");
    at.events.push_back(text.substr(0, text.find(':')));
    if (at.acted || at.events.back() != "Commit" || !at.closing) return 0;
    at.acted = true;
    at.closedAgain = Dbx().DBXBase_Close(at.closing);
    at.prepared = Dbx().DBXCommand_Prepare(at.closing, kQuery.c_str(), 0);
    at.message = Message(at.closing);
    at.created = Dbx().DBXConnection_CreateCommand(at.connection, u"Dbx.SQL", &at.made);
    if (at.made) at.madePrepared = Dbx().DBXCommand_Prepare(at.made, kQuery.c_str(), 0);
    return 0;
}

// The close of a command whose reader is open ends the reader's transaction: its "Commit" reaches the callback while
// the command is still allocated, closed. A call on it is refused with the command's message, and a command made
// then is another one. The closes of a metadata object and of its catalogue reader raise no event.
void CloseAnsweredByTheCallback(const std::string& database, const std::string& password) {
    Host host;
    ASSERT_EQ(0, host.connect({{u"Database", U16(database)}, {u"User_Name", u"SYSDBA"}, {u"Password", U16(password)}}))
        << Message(host.connection());
    AtTheClose at;
    at.connection = host.connection();
    ASSERT_EQ(0, Dbx().DBXConnection_SetCallbackEvent(host.connection(), &at, UseTheClosingCommand));
    DBXCommandHandle command = nullptr, metadata = nullptr;
    ASSERT_EQ(0, Dbx().DBXConnection_CreateCommand(host.connection(), u"Dbx.SQL", &command));
    ASSERT_EQ(0, Dbx().DBXConnection_CreateCommand(host.connection(), u"Dbx.MetaData", &metadata));
    DBXReaderHandle reader = nullptr, catalogue = nullptr;
    ASSERT_EQ(0, Dbx().DBXCommand_ExecuteImmediate(metadata, u"GetTables", &catalogue));
    ASSERT_EQ(0, Dbx().DBXReader_Next(catalogue));
    ASSERT_EQ(0, Dbx().DBXCommand_ExecuteImmediate(command, kQuery.c_str(), &reader)) << Message(command);
    ASSERT_EQ(0, Dbx().DBXReader_Next(reader)) << Message(reader);

    at.armed = true;
    EXPECT_EQ(0, Dbx().DBXBase_Close(catalogue));
    EXPECT_EQ(0, Dbx().DBXBase_Close(metadata));
    EXPECT_EQ(Kinds{}, at.events) << "the closes of a metadata object and its reader";
    at.closing = command;
    EXPECT_EQ(0, Dbx().DBXBase_Close(command));
    EXPECT_EQ((Kinds{"Commit"}), at.events);
    ASSERT_TRUE(at.acted);
    EXPECT_EQ(65535, at.closedAgain);
    EXPECT_EQ(65535, at.prepared);
    EXPECT_EQ("The command is closed", at.message);
    EXPECT_EQ(0, at.created);
    EXPECT_NE(command, at.made) << "a command made while the closed one is still allocated";
    EXPECT_EQ(0, at.madePrepared) << Message(at.made);
    at.armed = false;
    if (at.made) {
        EXPECT_EQ(0, Dbx().DBXBase_Close(at.made));
    }
}

class CloseEvents : public kes::test::TempDatabaseTest {
protected:
    void SetUp() override {
        TempDatabaseTest::SetUp();
        if (!HasFatalFailure()) exec(kTable);
    }
};

TEST_F(CloseEvents, ReachTheCallbackWhileTheClosedCommandIsAllocated) { CloseAnsweredByTheCallback(databasePath(), "x"); }

class CloseEventsOverTcp : public kes::test::ServerDatabaseTest {
protected:
    void SetUp() override {
        ServerDatabaseTest::SetUp();
        if (!HasFatalFailure() && !IsSkipped()) exec(kTable);
    }
};

TEST_F(CloseEventsOverTcp, ReachTheCallbackWhileTheClosedCommandIsAllocated) {
    CloseAnsweredByTheCallback(remoteName(), password());
}

}  // namespace

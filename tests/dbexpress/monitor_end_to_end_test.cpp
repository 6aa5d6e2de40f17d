// The driver's SQL activity reaching an external monitor over TCP: the built library is driven through
// its exports as a host drives it, and a loopback listener plays the monitor application.

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "dbexpress/dbx_exports.h"
#include "rtl/text.h"
#include "tests/monitor/monitor_listener.h"
#include "tests/dbexpress/blackbox_fixture.h"
#include "tests/support/driver_fixture.h"
#include "tests/support/firebird_server.h"
#include "tests/support/temp_database.h"

extern char** environ;

namespace {

using kes::test::Driver;
using kes::test::MonitorListener;
using kes::test::WireMessage;

#define KES_EXPORT(member, name) decltype(&::name) member = Driver().get<decltype(&::name)>(#name)

struct Api {
    KES_EXPORT(driverCreateConnection, DBXDriver_CreateConnection);
    KES_EXPORT(connectionConnect, DBXConnection_Connect);
    KES_EXPORT(connectionSetCallbackEvent, DBXConnection_SetCallbackEvent);
    KES_EXPORT(connectionBeginTransaction, DBXConnection_BeginTransaction);
    KES_EXPORT(connectionCommit, DBXConnection_Commit);
    KES_EXPORT(baseClose, DBXBase_Close);
};

// What the framework's trace callback received.
struct TraceLog {
    std::vector<std::pair<int32_t, std::string>> lines;
    static int32_t Record(DBXCallbackHandle handle, int32_t category, const DBXWideChar* message) {
        static_cast<TraceLog*>(handle)->lines.emplace_back(category, message ? rtl::Utf16ToUtf8(message) : "<null>");
        return 0;
    }
};

// Whether this process has loaded the driver library already: its monitor bridge is process-wide and
// takes the monitor's address only once, so an earlier test may have fixed it elsewhere.
bool DriverAlreadyLoaded() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("libkesdrv40") != std::string::npos) return true;
    return false;
}

constexpr const char* kAloneMark = "KES_MONITOR_TEST_ALONE";

// Runs one test of this program alone in a new process; its exit status.
int RunAlone(const std::string& testName) {
    std::string exe(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size() - 1);
    if (n <= 0) throw std::runtime_error("no path of this program");
    exe.resize(static_cast<std::size_t>(n));
    std::string filter = "--gtest_filter=" + testName;
    char* argv[] = {exe.data(), filter.data(), nullptr};
    std::string mark = std::string(kAloneMark) + "=1";
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back(mark.data());
    env.push_back(nullptr);
    pid_t child = 0;
    if (::posix_spawn(&child, exe.c_str(), nullptr, nullptr, argv, env.data()) != 0)
        throw std::runtime_error("cannot start " + exe);
    int status = 0;
    if (::waitpid(child, &status, 0) != child) throw std::runtime_error("lost the child process");
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string ConnectionName(std::int32_t id) { return "Connection (" + std::to_string(id) + ")"; }
std::string TransactionName(std::int32_t id) { return "Transaction (" + std::to_string(id) + ")"; }

// Start and end events (keep-alives and the startup message left out).
std::vector<WireMessage> Events(const std::vector<WireMessage>& all) {
    std::vector<WireMessage> out;
    for (const auto& m : all)
        if (m.type == 4 || m.type == 5) out.push_back(m);
    return out;
}

// Runs the current test in a process of its own when this one has loaded the driver already; whether it did, in
// which case its outcome is reported here and the caller returns.
bool RanAlone() {
    if (!DriverAlreadyLoaded()) return false;
    if (std::getenv(kAloneMark)) {
        ADD_FAILURE() << "the driver was loaded before the test in a process of its own";
        return true;
    }
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    EXPECT_EQ(0, RunAlone(std::string(info->test_suite_name()) + "." + info->name()))
        << "the test failed in a process of its own (its output is above)";
    return true;
}

class MonitorEndToEnd : public kes::test::TempDatabaseTest {};

TEST_F(MonitorEndToEnd, ConnectTransactionAndDisconnectReachTheMonitorPaired) {
    if (RanAlone()) return;

    MonitorListener monitor;
    ASSERT_TRUE(monitor.Listening());
    const Api api;
    TraceLog log, markerLog;  // outlive their connections, whose closing is traced too
    // Closed the way the framework closes them, also when a check fails early.
    DBXDriverHandle driver = nullptr;
    DBXConnectionHandle connection = nullptr;
    DBXConnectionHandle marker = nullptr;
    struct Handles {
        const Api& api;
        DBXDriverHandle& driver;
        DBXConnectionHandle& connection;
        DBXConnectionHandle& marker;
        ~Handles() {
            if (connection) api.baseClose(connection);
            if (marker) api.baseClose(marker);
            if (driver) api.baseClose(driver);
        }
    } handles{api, driver, connection, marker};
    ASSERT_EQ(0, Driver().getDriver({{u"GetDriverFunc", u"getSQLDriverInterBase"},
                                     {u"DriverPackageLoader",
                                      u"TDBXDynalinkDriverLoader,DbxQuorixInterBaseDriver250.bpl"}},
                                    driver));
    ASSERT_NE(nullptr, driver);
    ASSERT_EQ(0, api.driverCreateConnection(driver, &connection));
    ASSERT_NE(nullptr, connection);

    ASSERT_EQ(0, api.connectionSetCallbackEvent(connection, &log, &TraceLog::Record));
    const std::u16string database = rtl::Utf8ToUtf16(databasePath());
    const std::u16string port = rtl::Utf8ToUtf16(std::to_string(monitor.Port()));
    const std::vector<const DBXWideChar*> names = {u"Database", u"User_Name", u"Password", u"VigilHost", u"VigilPort"};
    const std::vector<const DBXWideChar*> values = {database.c_str(), u"SYSDBA", u"x", u"127.0.0.1", port.c_str()};
    ASSERT_EQ(0, api.connectionConnect(connection, static_cast<int32_t>(names.size()), names.data(), values.data()));
    DBXTransactionHandle tx = nullptr;
    ASSERT_EQ(0, api.connectionBeginTransaction(connection, &tx, 0));
    ASSERT_EQ(0, api.connectionCommit(connection, tx));
    // The close disconnects, once.
    ASSERT_EQ(0, api.baseClose(connection));
    connection = nullptr;
    // Then another connection connects: its connect comes after everything the close sent.
    ASSERT_EQ(0, api.driverCreateConnection(driver, &marker));
    ASSERT_EQ(0, api.connectionSetCallbackEvent(marker, &markerLog, &TraceLog::Record));
    ASSERT_EQ(0, api.connectionConnect(marker, static_cast<int32_t>(names.size()), names.data(), values.data()));

    // The same steps reached the framework's callback, start texts only.
    const std::string who = "user \"SYSDBA\", server \"\"";
    const std::vector<std::pair<int32_t, std::string>> framework = {
        {16, "Connect: " + who}, {32, "Begin transaction: " + who}, {32, "Commit: " + who}, {16, "Disconnect: " + who}};
    EXPECT_EQ(framework, log.lines);

    // Four steps, a start and an end each, then the marker's connect; the send thread delivers them in its own time.
    const bool arrived = monitor.WaitUntil(
        [](const MonitorListener& l) { return l.ConnectionCount() >= 1 && Events(l.Messages(0)).size() >= 10; },
        std::chrono::seconds(5));
    ASSERT_EQ(1u, monitor.ConnectionCount()) << "the driver never reached the monitor";
    ASSERT_TRUE(arrived) << "received " << Events(monitor.Messages(0)).size() << " of 10 events";

    bool bad = false;
    const auto all = kes::test::DecodeWire(monitor.ConnectionAt(0).bytes, &bad);
    EXPECT_FALSE(bad) << "a message of an unknown type";
    ASSERT_FALSE(all.empty());
    // The startup message comes first and names the driver and this program.
    EXPECT_EQ(2, all[0].type);
    EXPECT_EQ(0, all[0].eventType);
    EXPECT_EQ(0, all[0].processId);
    EXPECT_EQ("KESTREL monitoring is started", all[0].description);
    EXPECT_NE(std::string::npos, all[0].exeName.find("dbexpress_tests")) << all[0].exeName;
    for (std::size_t i = 1; i < all.size(); ++i)
        EXPECT_TRUE(all[i].type == 4 || all[i].type == 5 || all[i].type == 6) << "message " << i << " type " << all[i].type;

    const auto events = Events(all);
    ASSERT_EQ(10u, events.size());
    EXPECT_EQ(2, events[8].eventType) << "the close sent more than one disconnect";
    EXPECT_NE(events[0].objectId, events[8].objectId);
    const std::int32_t steps[] = {2, 4, 5, 3};  // connect, transaction start, commit, disconnect
    const std::string texts[] = {"Connect: " + who, "Begin transaction: " + who, "Commit: " + who,
                                 "Disconnect: " + who};
    for (std::size_t k = 0; k < 4; ++k) {
        const WireMessage& start = events[2 * k];
        const WireMessage& end = events[2 * k + 1];
        SCOPED_TRACE("step " + std::to_string(steps[k]));
        EXPECT_EQ(4, start.type);
        EXPECT_EQ(5, end.type);
        EXPECT_EQ(steps[k], start.eventType);
        EXPECT_EQ(steps[k], end.eventType);
        EXPECT_EQ(texts[k], start.description);
        EXPECT_EQ("", end.description);
        // A fresh process numbers its events from 1 on; an end goes out under its start's number.
        EXPECT_EQ(static_cast<std::int32_t>(k + 1), start.eventId);
        EXPECT_EQ(start.eventId, end.eventId);
        EXPECT_EQ(0, end.failed);
        EXPECT_EQ("", end.errorText);
        EXPECT_EQ(0, end.rowsAffected);
        EXPECT_EQ("", start.sql);
        EXPECT_TRUE(start.params.empty());
        EXPECT_LT(end.time - start.time, 60000u) << "the end is stamped after its start";
    }

    // The connection names itself and has no parent; the transaction has it as parent.
    const WireMessage& connect = events[0];
    const std::int32_t connectionId = connect.objectId;
    EXPECT_NE(0, connectionId);
    for (const WireMessage* m : {&events[0], &events[6]}) {
        EXPECT_EQ(connectionId, m->objectId);
        EXPECT_EQ(1, m->objectType);
        EXPECT_EQ(ConnectionName(connectionId), m->objectName);
        EXPECT_EQ(0, m->parentId);
        EXPECT_EQ(0, m->parentType);
        EXPECT_EQ("", m->parentName);
    }
    const std::int32_t transactionId = events[2].objectId;
    EXPECT_NE(0, transactionId);
    EXPECT_NE(connectionId, transactionId);
    for (const WireMessage* m : {&events[2], &events[4]}) {
        EXPECT_EQ(transactionId, m->objectId);
        EXPECT_EQ(2, m->objectType);
        EXPECT_EQ(TransactionName(transactionId), m->objectName);
        EXPECT_EQ(connectionId, m->parentId);
        EXPECT_EQ(1, m->parentType);
        EXPECT_EQ(ConnectionName(connectionId), m->parentName);
    }
}

// Over the TCP server behind a relay that resets the connection: the statement that meets the reset runs on a new
// attachment, and the monitor sees that attachment's connect, paired, between the two transaction starts.
class MonitorEndToEndOverServer : public kes::test::ServerDatabaseTest {};

TEST_F(MonitorEndToEndOverServer, AReconnectionReachesTheMonitorAsAPairedConnect) {
    if (IsSkipped() || RanAlone()) return;
    namespace bb = kes::test::blackbox;
    MonitorListener monitor;
    ASSERT_TRUE(monitor.Listening());
    kes::test::ConnectionRelay relay;
    TraceLog log;  // outlives the connection, whose closing is traced too
    bb::Host host;
    ASSERT_EQ(0, bb::Dbx().DBXConnection_SetCallbackEvent(host.connection(), &log, &TraceLog::Record));
    ASSERT_EQ(0, host.connect({{u"Database", bb::U16(remoteName(relay.port()))},
                               {u"User_Name", u"SYSDBA"},
                               {u"Password", bb::U16(password())},
                               {u"VigilHost", u"127.0.0.1"},
                               {u"VigilPort", bb::U16(std::to_string(monitor.Port()))}}))
        << bb::Message(host.connection());
    {
        bb::Command c(host.connection());
        ASSERT_EQ(1, relay.dropConnections());
        ASSERT_EQ(0, c.runImmediate(u"CREATE TABLE T (ID INTEGER)")) << c.message();
    }
    ASSERT_EQ(2, relay.accepted());

    // The connection's own steps: connect, transaction start, commit and disconnect (statements left out).
    auto steps = [](const std::vector<WireMessage>& all) {
        std::vector<WireMessage> out;
        for (const auto& m : Events(all))
            if (m.type == 4 && m.eventType >= 2 && m.eventType <= 6) out.push_back(m);
        return out;
    };
    const bool arrived = monitor.WaitUntil(
        [&](const MonitorListener& l) {
            if (l.ConnectionCount() < 1) return false;
            const auto s = steps(l.Messages(0));
            return !s.empty() && s.back().eventType == 5;
        },
        std::chrono::seconds(5));
    ASSERT_EQ(1u, monitor.ConnectionCount()) << "the driver never reached the monitor";
    ASSERT_TRUE(arrived) << "no commit reached the monitor";

    const auto all = Events(monitor.Messages(0));
    const auto started = steps(monitor.Messages(0));
    std::vector<std::int32_t> kinds;
    for (const auto& m : started) kinds.push_back(m.eventType);
    EXPECT_EQ((std::vector<std::int32_t>{2, 4, 2, 4, 5}), kinds) << "connect, the lost transaction, connect again";
    ASSERT_EQ(5u, started.size());
    const std::string connect = "Connect: user \"SYSDBA\", server \"127.0.0.1\"";
    for (const WireMessage* m : {&started[0], &started[2]}) {
        EXPECT_EQ(connect, m->description);
        EXPECT_EQ(started[0].objectId, m->objectId);
        EXPECT_EQ(1, m->objectType);
        // Its end, a success, comes before the next transaction start.
        const auto end = std::find_if(all.begin(), all.end(),
                                      [&](const WireMessage& e) { return e.type == 5 && e.eventId == m->eventId; });
        ASSERT_NE(all.end(), end) << "a connect without its end";
        EXPECT_EQ(0, end->failed);
        EXPECT_EQ(2, end->eventType);
        const auto next = std::find_if(all.begin(), all.end(), [&](const WireMessage& e) {
            return e.type == 4 && e.eventType == 4 && e.eventId > m->eventId;
        });
        EXPECT_LT(end - all.begin(), next - all.begin());
    }
    // The callback got the same connects, each before the transaction start that followed it.
    std::vector<std::string> lines;
    for (const auto& [category, text] : log.lines)
        if (category == 16 || category == 32) lines.push_back(text.substr(0, text.find(':')));
    EXPECT_EQ((std::vector<std::string>{"Connect", "Begin transaction", "Connect", "Begin transaction", "Commit"}),
              lines);
}

}  // namespace

// A host that traces to a monitor which does not keep up: the process ends soon after main returns, its connection's
// close does not wait for the monitor, its memory stays within the monitor queue's bound, and every row is written.
// The host is the helper program trace_monitor_helper, in a process of its own for each run; the monitor is a
// loopback listener of this process that reads at a pace of its own.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/monitor/monitor_listener.h"
#include "tests/support/helper_process.h"
#include "tests/support/temp_database.h"

namespace {

using namespace std::chrono;

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadChecker = true;
#else
constexpr bool kThreadChecker = false;
#endif

// How the monitor reads what each of its connections sends.
enum class Pace {
    Full,   // everything, at once
    Slow,   // 16 KiB every 50 ms
    Never,  // nothing: it accepts and holds the connection
};

class PacedMonitor {
public:
    explicit PacedMonitor(Pace pace) : pace_(pace) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 8) != 0) return;
        socklen_t length = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~PacedMonitor() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (int fd : connections_) ::close(fd);
        ::close(listener_);
    }
    PacedMonitor(const PacedMonitor&) = delete;
    PacedMonitor& operator=(const PacedMonitor&) = delete;

    int Port() const { return port_; }
    long long Received() const { return received_.load(); }
    int Accepted() const { return accepted_.load(); }

private:
    void Run() {
        std::vector<char> chunk(65536);
        const std::size_t slice = pace_ == Pace::Slow ? 16384 : chunk.size();
        while (!stop_) {
            std::vector<pollfd> polls{{listener_, POLLIN, 0}};
            if (pace_ == Pace::Full)
                for (int fd : connections_) polls.push_back({fd, POLLIN, 0});
            ::poll(polls.data(), polls.size(), pace_ == Pace::Full ? 20 : 50);
            if (polls[0].revents & POLLIN) {
                const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd != -1) {
                    connections_.push_back(fd);
                    ++accepted_;
                }
            }
            if (pace_ == Pace::Never) continue;
            for (int fd : connections_) {
                const ssize_t n = ::recv(fd, chunk.data(), slice, MSG_DONTWAIT);
                if (n > 0) received_ += n;
            }
        }
    }

    const Pace pace_;
    int listener_ = -1;
    int port_ = 0;
    std::vector<int> connections_;  // the monitor's thread only
    std::atomic<bool> stop_{false};
    std::atomic<long long> received_{0};
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

struct HostRun {
    int status = -1;
    std::map<std::string, long long> log;  // the helper's LOG lines by their word
    duration<double> ended{0};             // from main's return to the end of the process
    std::string text;
};

// Runs the host against the monitor at port: statements of characters each; with lookupMs, the monitor's host name
// takes that long to look up; with lingerMs, the host waits that long before main returns.
HostRun RunHost(const std::string& database, const std::filesystem::path& folder, int port, int statements,
                int characters, bool unload = false, int lookupMs = 0, int lingerMs = 0) {
    const std::string logPath = (folder / "host.log").string();
    std::filesystem::remove(logPath);
    std::vector<std::string> args = {KES_TRACE_MONITOR_HELPER, database, "x", std::to_string(port),
                                     std::to_string(statements), std::to_string(characters), logPath};
    if (unload) args.push_back("unload");
    if (lookupMs > 0) args.push_back("slow-lookup=" + std::to_string(lookupMs));
    if (lingerMs > 0) args.push_back("linger=" + std::to_string(lingerMs));
    // Freed memory goes back to use at once: the resident memory shows what is held, not the sanitizer's quarantine.
    HostRun run;
    run.status = kes::test::RunHelperProcess(args, {"ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=0"}, seconds(120));
    const auto end = steady_clock::now();
    std::ifstream in(logPath);
    for (std::string line; std::getline(in, line);) {
        run.text += line + "\n";
        std::istringstream words(line);
        std::string word;
        long long value = 0;
        if (words >> word >> value) run.log[word] = value;
    }
    if (run.log.count("ending")) run.ended = end - steady_clock::time_point(nanoseconds(run.log["ending"]));
    return run;
}

class MonitorPace : public kes::test::TempDatabaseTest {
protected:
    void SetUp() override {
        TempDatabaseTest::SetUp();
        if (!HasFatalFailure()) exec({"CREATE TABLE C (ID INTEGER)"});
    }
    std::string Rows() { return scalar("SELECT COUNT(*) FROM C"); }
};

// The time the end of the process may take after main returns: the monitor's second, the end of the driver and of
// the embedded engine, and room for a loaded machine and the sanitizer build.
constexpr auto kEndBound = seconds(5);

// 100 statements of 100 KB each, traced to a monitor that reads 16 KiB every 50 ms: it would take the monitor
// minutes to read them all.
TEST_F(MonitorPace, ASlowMonitorHoldsUpNeitherTheCloseNorTheEnd) {
    for (const bool unload : {false, true}) {
        SCOPED_TRACE(unload ? "the driver unloaded before main returns" : "the driver loaded to the end");
        PacedMonitor monitor(Pace::Slow);
        ASSERT_NE(0, monitor.Port());
        const HostRun run = RunHost(databasePath(), dir_.path(), monitor.Port(), 100, 100000, unload);
        ASSERT_EQ(0, run.status) << (run.status < 0 ? "still running after two minutes\n" : "") << run.text;
        ASSERT_EQ(1u, run.log.count("ending")) << run.text;
        EXPECT_LT(run.ended, kEndBound) << run.ended.count() << " s\n" << run.text;
        EXPECT_LT(run.log.at("closed"), 2000) << run.text;
        EXPECT_GT(monitor.Received(), 0);
        EXPECT_EQ(unload ? "200" : "100", Rows());
    }
}

// The monitor's host name takes eight seconds to look up, and the host ends (or unloads the driver) while the lookup
// is under way: the process ends as soon as with a monitor that answers at once, the connection's close does not wait
// for the lookup, and no connection to the monitor is opened, during the lookup or once it is over.
TEST_F(MonitorPace, ASlowNameLookupHoldsUpNeitherTheCloseNorTheEnd) {
    for (const bool unload : {false, true}) {
        SCOPED_TRACE(unload ? "the driver unloaded before main returns" : "the driver loaded to the end");
        PacedMonitor monitor(Pace::Full);
        ASSERT_NE(0, monitor.Port());
        const HostRun run = RunHost(databasePath(), dir_.path(), monitor.Port(), 3, 1000, unload, 8000);
        ASSERT_EQ(0, run.status) << (run.status < 0 ? "still running after two minutes\n" : "") << run.text;
        ASSERT_EQ(1u, run.log.count("ending")) << run.text;
        EXPECT_LT(run.ended, kEndBound) << run.ended.count() << " s\n" << run.text;
        EXPECT_LT(run.log.at("closed"), 2000) << run.text;
        EXPECT_EQ(0, monitor.Accepted());
    }
    EXPECT_EQ("6", Rows());
}

// Two statements of 100,000 characters, then two of 4,500,000, traced to a monitor that keeps up; the host gives the
// monitor client two seconds before main returns (the end sends for one second only). The execute events of the
// first reach the monitor whole. Those of the second do not reach it at all, neither start nor end: the start of each
// holds the text twice, four bytes a character in the queue, beyond its bound of 16 MiB. Every other event reaches it
// whole too.
TEST_F(MonitorPace, EachEventReachesTheMonitorWholeOrNotAtAll) {
    const struct {
        int characters;
        bool traced;
    } cases[] = {{100000, true}, {4500000, false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.characters) + " characters");
        kes::test::MonitorListener monitor;
        ASSERT_TRUE(monitor.Listening());
        const HostRun run = RunHost(databasePath(), dir_.path(), monitor.Port(), 2, k.characters, false, 0, 2000);
        ASSERT_EQ(0, run.status) << (run.status < 0 ? "still running after two minutes\n" : "") << run.text;
        ASSERT_TRUE(monitor.WaitUntil(
            [](const auto& l) { return l.ConnectionCount() == 1 && l.ConnectionAt(0).closedByPeer; }));
        const auto messages = monitor.Messages(0);
        EXPECT_EQ(kes::test::EndsWithoutStart(messages), std::vector<std::int32_t>{});
        // Messages of the inserts' events by message type and event kind (10: execute; the host's commands are not
        // prepared apart, so no prepare is traced).
        std::set<std::int32_t> inserts;
        std::map<std::pair<std::int32_t, std::int32_t>, int> statementEvents;
        for (const auto& m : messages)
            if (m.type == 4 && m.sql.size() == static_cast<std::size_t>(k.characters)) {
                inserts.insert(m.eventId);
                ++statementEvents[{4, m.eventType}];
            }
        for (const auto& m : messages)
            if (m.type == 5 && (inserts.count(m.eventId) || m.eventType == 10)) ++statementEvents[{5, m.eventType}];
        using Counts = std::map<std::pair<std::int32_t, std::int32_t>, int>;
        const Counts expected = k.traced ? Counts{{{4, 10}, 2}, {{5, 10}, 2}} : Counts{};
        EXPECT_EQ(statementEvents, expected);
    }
    EXPECT_EQ("4", Rows());
}

// 16 statements of 1 MB each (about 160 MB of messages), traced to a monitor that reads everything at once and then to
// one that never reads: with the second, the process holds no more than the monitor queue's bound of 16 MiB beyond
// what it held with the first (and some room for what one run holds more than another). Under the thread checker the
// resident memory is mostly the checker's own, several times what the process uses: there the runs are compared for
// their rows and their ends only.
TEST_F(MonitorPace, AMonitorThatNeverReadsHoldsNoMoreThanTheQueuesBound) {
    std::map<Pace, HostRun> runs;
    for (const Pace pace : {Pace::Full, Pace::Never}) {
        SCOPED_TRACE(pace == Pace::Full ? "a monitor that keeps up" : "a monitor that never reads");
        PacedMonitor monitor(pace);
        ASSERT_NE(0, monitor.Port());
        const HostRun run = RunHost(databasePath(), dir_.path(), monitor.Port(), 16, 1000000);
        ASSERT_EQ(0, run.status) << (run.status < 0 ? "still running after two minutes\n" : "") << run.text;
        ASSERT_EQ(1u, run.log.count("peak")) << run.text;
        EXPECT_LT(run.ended, kEndBound) << run.ended.count() << " s\n" << run.text;
        EXPECT_LT(run.log.at("closed"), 2000) << run.text;
        EXPECT_GE(monitor.Accepted(), 1);
        if (pace == Pace::Full) {
            EXPECT_GT(monitor.Received(), 16LL * 1000000) << run.text;
        }
        runs[pace] = run;
    }
    EXPECT_EQ("32", Rows());
    if (kThreadChecker) return;
    const auto grew = [&](Pace pace) { return runs[pace].log.at("peak") - runs[pace].log.at("baseline"); };
    EXPECT_LT(grew(Pace::Never) - grew(Pace::Full), (16 + 12) * 1024)
        << "kB\n" << runs[Pace::Full].text << runs[Pace::Never].text;
}

}  // namespace

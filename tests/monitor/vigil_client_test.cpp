#include <gtest/gtest.h>

#include <dirent.h>
#include <netdb.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "monitor/vigil_client.h"
#include "rtl/text.h"
#include "tests/monitor/monitor_listener.h"
#include "tests/monitor/slow_name_lookup.h"

namespace {

using namespace monitor;
using namespace std::chrono;
using kes::test::MonitorListener;
using kes::test::TypesOf;
using Types = std::vector<std::int32_t>;

long long MsSince(steady_clock::time_point start) {
    return duration_cast<milliseconds>(steady_clock::now() - start).count();
}

void PointAt(TVigil& vigil, int port, std::uint32_t reconnectMs = 5000) {
    vigil.SetCaption(u"KESTREL");
    vigil.SetHost(u"127.0.0.1");
    vigil.SetPort(port);
    vigil.SetReconnectTimeout(reconnectMs);
}

TMonitorEvent Event(std::int32_t type, std::u16string description) {
    TMonitorEvent e;
    e.EventType = type;
    e.Description = std::move(description);
    return e;
}

TEST(EventCache, HoldsAThousandMessagesAndWrapsAfterTheLastSlot) {
    TEventCache cache;
    EXPECT_TRUE(cache.Empty());
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(cache.Add(std::make_unique<TEventMessage>(), false)) << i;
    EXPECT_EQ(cache.Tail(), 1000);
    EXPECT_EQ(cache.Count(), 1000);
    EXPECT_FALSE(cache.Add(std::make_unique<TEventMessage>(), false));  // the 1001st is dropped
    EXPECT_EQ(cache.Tail(), 1000);

    TEventMessage* head = nullptr;
    bool startup = true;
    ASSERT_TRUE(cache.Peek(head, startup));
    EXPECT_NE(head, nullptr);
    EXPECT_FALSE(startup);
    cache.Pop();
    EXPECT_EQ(cache.Head(), 1);
    // Moved on to the last slot, the tail wraps to slot 0.
    while (cache.Tail() != TEventCache::kSlots - 1) {
        ASSERT_TRUE(cache.Add(std::make_unique<TEventMessage>(), false));
        cache.Pop();
    }
    EXPECT_EQ(cache.Count(), 999);
    EXPECT_TRUE(cache.Add(nullptr, true));
    EXPECT_EQ(cache.Tail(), 0);
    EXPECT_FALSE(cache.Add(std::make_unique<TEventMessage>(), false));

    for (int i = 0; i < 999; ++i) cache.Pop();
    ASSERT_TRUE(cache.Peek(head, startup));
    EXPECT_TRUE(startup);  // the startup marker queued into the last slot
    EXPECT_EQ(head, nullptr);
    cache.Pop();
    EXPECT_TRUE(cache.Empty());
    EXPECT_EQ(cache.Head(), 0);
}

std::unique_ptr<TEventStartMessage> PrepareOf(std::size_t characters) {
    auto message = std::make_unique<TEventStartMessage>();
    message->Description.assign(characters, u'x');
    message->SQL.assign(characters, u'x');
    message->Params = {{u"1", u"String[3]", u"IN", u"'abc'"}};
    return message;
}

TEST(EventCache, HoldsMessagesOfAtMostItsByteBoundTogether) {
    // What a message holds: both texts in UTF-16, its parameters and the object itself.
    const std::size_t one = QueuedBytes(*PrepareOf(1 << 20));
    EXPECT_GT(one, 4u << 20);
    EXPECT_LT(one, (4u << 20) + 4096);
    EXPECT_LT(QueuedBytes(TEventMessage()), 1024u);

    TEventCache cache;
    std::size_t added = 0;
    while (cache.Add(PrepareOf(1 << 20), false)) ++added;
    EXPECT_EQ(added, TEventCache::kMaxBytes / one);  // the next one is dropped, as beyond a thousand messages
    EXPECT_EQ(cache.Bytes(), added * one);
    EXPECT_TRUE(cache.Add(nullptr, true));  // the startup message is the client's: it counts nothing
    EXPECT_EQ(cache.Bytes(), added * one);
    // What is left takes smaller messages.
    EXPECT_TRUE(cache.Add(PrepareOf((TEventCache::kMaxBytes - cache.Bytes()) / 8), false));

    // Each message sent gives its bytes back.
    const std::size_t full = cache.Bytes();
    cache.Pop();
    EXPECT_EQ(cache.Bytes(), full - one);
    EXPECT_TRUE(cache.Add(PrepareOf(1 << 20), false));
    while (!cache.Empty()) cache.Pop();
    EXPECT_EQ(cache.Bytes(), 0u);

    // A message beyond the bound is never queued, even in an empty ring.
    EXPECT_FALSE(cache.Add(PrepareOf(TEventCache::kMaxBytes / 4), false));
    EXPECT_TRUE(cache.Empty());
    EXPECT_EQ(cache.Bytes(), 0u);
}

// The end of an event whose start went before it (a follower) is taken beyond both bounds, up to twice them; nothing
// else is.
TEST(EventCache, TakesTheEndOfAQueuedStartUpToTwiceItsBounds) {
    TEventCache messages;
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(messages.Add(std::make_unique<TEventMessage>(), false)) << i;
    EXPECT_FALSE(messages.Add(std::make_unique<TEventMessage>(), false));
    for (int i = 1000; i < 2000; ++i) ASSERT_TRUE(messages.Add(std::make_unique<TEventEndMessage>(), false, true)) << i;
    EXPECT_EQ(messages.Count(), 2000);
    EXPECT_FALSE(messages.Add(std::make_unique<TEventEndMessage>(), false, true));
    EXPECT_FALSE(messages.Add(nullptr, true));
    messages.Pop();
    EXPECT_FALSE(messages.Add(std::make_unique<TEventMessage>(), false));
    EXPECT_TRUE(messages.Add(std::make_unique<TEventEndMessage>(), false, true));

    const std::size_t one = QueuedBytes(*PrepareOf(1 << 20));
    TEventCache bytes;
    std::size_t added = 0;
    while (bytes.Add(PrepareOf(1 << 20), false)) ++added;
    EXPECT_EQ(added, TEventCache::kMaxBytes / one);
    while (bytes.Add(PrepareOf(1 << 20), false, true)) ++added;
    EXPECT_EQ(added, 2 * TEventCache::kMaxBytes / one);
    EXPECT_EQ(bytes.Bytes(), added * one);
    EXPECT_FALSE(bytes.Add(PrepareOf(1 << 20), false));
    while (!bytes.Empty()) bytes.Pop();
    // Beyond twice the bound, not even in an empty ring.
    EXPECT_FALSE(bytes.Add(PrepareOf(TEventCache::kMaxBytes / 2), false, true));
    EXPECT_TRUE(bytes.Add(PrepareOf(TEventCache::kMaxBytes / 4 - 1024), false, true));
    EXPECT_FALSE(bytes.Add(PrepareOf(TEventCache::kMaxBytes / 4 - 1024), false));
}

// Forgets the older half of the starts whose end did not come once there are too many of them; a new connection
// forgets them all.
TEST(OpenEvents, KeepsTheStartsThatWentOutUntilTheirEndsAndForgetsTheOldestBeyondItsBound) {
    TOpenEvents open;
    open.Started(7);
    EXPECT_TRUE(open.Contains(7));
    EXPECT_TRUE(open.Ended(7));
    EXPECT_FALSE(open.Ended(7));  // one end each
    EXPECT_FALSE(open.Contains(7));
    for (std::int32_t id = 1; id <= static_cast<std::int32_t>(TOpenEvents::kMax); ++id) open.Started(id);
    EXPECT_EQ(open.Size(), TOpenEvents::kMax);
    EXPECT_TRUE(open.Contains(1));
    open.Started(100000);
    EXPECT_EQ(open.Size(), TOpenEvents::kMax / 2 + 1);
    EXPECT_FALSE(open.Contains(TOpenEvents::kMax / 2));
    EXPECT_TRUE(open.Contains(TOpenEvents::kMax / 2 + 1));
    EXPECT_TRUE(open.Contains(100000));
    open.Clear();
    EXPECT_EQ(open.Size(), 0u);
    EXPECT_FALSE(open.Ended(100000));
}

TEST(Vigil, SendsStartupThenEventsEachAfterTwoKeepAlivesAndFinishesLast) {
    MonitorListener listener;
    ASSERT_TRUE(listener.Listening());
    {
        TVigil vigil;
        PointAt(vigil, listener.Port());
        vigil.Startup();
        TMonitorEvent connect = Event(2, u"Connect: user \"SYSDBA\", server \"srv\"");
        connect.ObjectID = 17;
        connect.ObjectName = u"Connection (17)";
        connect.ObjectType = 1;
        vigil.SendEventStart(connect);
        EXPECT_EQ(connect.EventID, 1u);  // the first number given out
        TMonitorEvent end = Event(2, u"");
        end.EventID = connect.EventID;
        vigil.SendEventEnd(end);
        TMonitorEvent second = Event(8, u"Prepare: select 1");
        vigil.SendEvent(second);
        EXPECT_EQ(second.EventID, 2u);
        TMonitorEvent unnumbered = Event(8, u"");
        vigil.SendEventEnd(unnumbered);  // 0: the last number given out
        vigil.Finish();
        ASSERT_TRUE(listener.WaitUntil([](const auto& l) { return l.ConnectionCount() == 1 && l.ConnectionAt(0).closedByPeer; }));
    }
    ASSERT_EQ(listener.ConnectionCount(), 1u);
    const auto messages = listener.Messages(0);
    ASSERT_EQ(TypesOf(messages), (Types{2, 6, 6, 4, 6, 6, 5, 6, 6, 4, 6, 6, 5, 6, 6, 5, 6, 1}));
    EXPECT_EQ(messages[0].description, "KESTREL monitoring is started");
    EXPECT_EQ(messages[0].eventType, 0);
    EXPECT_FALSE(messages[0].exeName.empty());
    EXPECT_NE(messages[0].exeName.find("monitor_tests"), std::string::npos);
    const auto& start = messages[3];
    EXPECT_EQ(start.eventType, 2);
    EXPECT_EQ(start.eventId, 1);
    EXPECT_EQ(start.objectId, 17);
    EXPECT_EQ(start.objectName, "Connection (17)");
    EXPECT_EQ(start.objectType, 1);
    EXPECT_EQ(start.description, "Connect: user \"SYSDBA\", server \"srv\"");
    EXPECT_EQ(messages[6].eventId, 1);
    EXPECT_EQ(messages[6].failed, 0);
    EXPECT_GE(messages[6].time - start.time, 0u);
    EXPECT_EQ(messages[9].eventId, 2);
    EXPECT_EQ(messages[12].eventId, 2);
    EXPECT_EQ(messages[15].eventId, 2);
    EXPECT_EQ(messages[17].description, "KESTREL monitoring is finished");
    EXPECT_EQ(messages[17].eventType, 1);
    for (const auto& m : messages) EXPECT_EQ(m.processId, 0);
}

TEST(Vigil, AnnouncesTheProcessBeforeTheFirstEventOfANewConnection) {
    MonitorListener listener;
    TVigil vigil;
    PointAt(vigil, listener.Port());
    TMonitorEvent e = Event(10, u"Execute: x");
    e.Failed = true;
    e.ErrorText = u"boom";
    vigil.SendEventStart(e);
    vigil.SendEventEnd(e);
    ASSERT_TRUE(listener.WaitForMessages(0, 5));
    const auto messages = listener.Messages(0);
    EXPECT_EQ(TypesOf(messages), (Types{2, 4, 6, 6, 5}));
    EXPECT_EQ(messages[4].failed, 1);
    EXPECT_EQ(messages[4].errorText, "boom");
}

TEST(Vigil, ALargeMessageArrivesIntact) {
    MonitorListener listener;
    TVigil vigil;
    PointAt(vigil, listener.Port());
    std::u16string sql;
    for (int i = 0; i < 40000; ++i) sql += (i % 7 == 0) ? u'\u00e9' : static_cast<char16_t>(u'a' + i % 26);
    TMonitorEvent e = Event(8, u"Prepare");
    e.SQL = sql;
    e.Params = {{u"1", u"String[3]", u"IN", u"'x'"}};
    vigil.SendEventStart(e);
    ASSERT_TRUE(listener.WaitForMessages(0, 2, milliseconds(5000)));
    const auto messages = listener.Messages(0);
    ASSERT_EQ(TypesOf(messages), (Types{2, 4}));
    EXPECT_GT(messages[1].sql.size(), 32768u);
    EXPECT_EQ(messages[1].sql, rtl::Utf16ToUtf8(sql));
    ASSERT_EQ(messages[1].params.size(), 1u);
    EXPECT_EQ(messages[1].params[0].value, "'x'");
}

TEST(Vigil, ConnectsAgainAfterTheMonitorRestarts) {
    MonitorListener listener;
    TVigil vigil;
    PointAt(vigil, listener.Port(), 200);
    vigil.Startup();
    TMonitorEvent first = Event(2, u"first");
    vigil.SendEventStart(first);
    ASSERT_TRUE(listener.WaitForMessages(0, 4));

    listener.Restart();
    // Events sent while the old connection dies may be lost; keep sending (bounded) until one
    // reaches the new connection.
    bool arrived = false;
    for (int i = 0; i < 60 && !arrived; ++i) {
        TMonitorEvent e = Event(3, u"after restart");
        vigil.SendEventStart(e);
        arrived = listener.WaitUntil([](const auto& l) { return l.ConnectionCount() >= 2 && l.Messages(1).size() >= 2; },
                                     milliseconds(100));
    }
    ASSERT_TRUE(arrived);
    const auto messages = listener.Messages(1);
    EXPECT_EQ(messages[0].type, 2);  // the new connection starts with the startup message
    EXPECT_EQ(messages[0].description, "KESTREL monitoring is started");
    EXPECT_EQ(messages[1].type, 4);
    EXPECT_EQ(messages[1].description, "after restart");
}

TEST(Vigil, WithoutAMonitorEventsOnlyQueueAndShutdownIsPrompt) {
    const int port = kes::test::FreeLoopbackPort();
    auto start = steady_clock::now();
    auto vigil = std::make_unique<TVigil>();
    PointAt(*vigil, port);
    vigil->Startup();
    EXPECT_LT(MsSince(start), 3000);  // the first connect fails at once; at most the 1 s wait
    start = steady_clock::now();
    for (int i = 0; i < 2000; ++i) {
        TMonitorEvent e = Event(10, u"Execute: x");
        vigil->SendEventStart(e);
        vigil->SendEventEnd(e);
    }
    EXPECT_LT(MsSince(start), 3000);
    EXPECT_EQ(vigil->LastEventID(), 2000);
    vigil->Finish();
    start = steady_clock::now();
    vigil.reset();
    EXPECT_LT(MsSince(start), 1500);

    // A monitor that appears later on that port has seen nothing.
    MonitorListener late(port);
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_EQ(late.ConnectionCount(), 0u);
}

TEST(Vigil, AFinishMessageNeverOpensAConnection) {
    MonitorListener listener;
    {
        TVigil vigil;
        PointAt(vigil, listener.Port());
        vigil.Finish();
        std::this_thread::sleep_for(milliseconds(200));
        EXPECT_EQ(listener.ConnectionCount(), 0u);
    }
    EXPECT_EQ(listener.ConnectionCount(), 0u);
}

int ThreadsOfThisProcess() {
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks) return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(tasks))
        if (entry->d_name[0] != '.') ++count;
    ::closedir(tasks);
    return count;
}

// A forked child that ends has no connection of its own to the monitor, so its finish message goes nowhere: no
// thread is started for it (a thread started in a child of a busy process can block on what the fork left held).
TEST(Vigil, AForkedChildsFinishStartsNoThread) {
    MonitorListener listener;
    TVigil vigil;
    PointAt(vigil, listener.Port());
    vigil.Startup();
    ASSERT_TRUE(listener.WaitUntil([](const auto& l) { return l.ConnectionCount() == 1; }));
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        if (ThreadsOfThisProcess() != 1) ::_exit(3);
        vigil.Finish();
        const int threads = ThreadsOfThisProcess();
        vigil.Stop();
        ::_exit(threads == 1 ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3: the child had other threads; 4: the finish started a thread";
    EXPECT_EQ(listener.ConnectionCount(), 1u);
}

// See the socket tests: connects to a listener with a full accept queue hang.
class StalledPort {
public:
    StalledPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 0);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        for (int i = 0; i < 4; ++i) {
            const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
            fillers_.push_back(c);
        }
        std::this_thread::sleep_for(milliseconds(50));
        const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
        pollfd p{probe, POLLOUT, 0};
        stalls_ = ::poll(&p, 1, 300) == 0;
        ::close(probe);
    }
    ~StalledPort() {
        for (int c : fillers_) ::close(c);
        ::close(fd_);
    }
    int Port() const { return port_; }
    bool Stalls() const { return stalls_; }

private:
    int fd_ = -1;
    int port_ = 0;
    bool stalls_ = false;
    std::vector<int> fillers_;
};

TEST(Vigil, ShutdownDoesNotWaitForAHangingConnect) {
    StalledPort stalled;
    if (!stalled.Stalls()) GTEST_SKIP() << "this system does not stall connects to a full accept queue";
    auto vigil = std::make_unique<TVigil>();
    PointAt(*vigil, stalled.Port());
    auto start = steady_clock::now();
    vigil->Startup();  // waits at most 1 s for the connection check
    EXPECT_LT(MsSince(start), 3000);
    start = steady_clock::now();
    TMonitorEvent e = Event(2, u"queued");
    vigil->SendEventStart(e);
    EXPECT_LT(MsSince(start), 500);  // the caller only queues
    start = steady_clock::now();
    vigil.reset();
    EXPECT_LT(MsSince(start), 1000);  // the connect itself would hang for minutes
}

// A monitor that stopped reading, with a send time-out of ten minutes: callers only queue, the queue holds no more than
// its bound, and the stop gives the queue its second, gives up the send under way and returns.
TEST(Vigil, AMonitorThatStopsReadingHoldsUpNeitherTheCallersNorTheStop) {
    kes::test::SilentListener silent;
    ASSERT_NE(silent.Port(), 0);
    auto vigil = std::make_unique<TVigil>();
    PointAt(*vigil, silent.Port());
    vigil->SetSendTimeout(600000);
    vigil->Startup();
    // Twelve events of 4 MiB each: three times the bound, and far more than the socket buffers take.
    TMonitorEvent e = Event(8, std::u16string(1 << 20, u'x'));
    e.SQL.assign(1 << 20, u'x');
    std::size_t most = 0;
    auto start = steady_clock::now();
    for (int i = 0; i < 12; ++i) {
        vigil->SendEventStart(e);
        most = std::max(most, vigil->Cache().Bytes());
    }
    EXPECT_LT(MsSince(start), 5000);
    EXPECT_EQ(vigil->LastEventID(), 12);
    EXPECT_LE(most, TEventCache::kMaxBytes);
    EXPECT_GT(most, TEventCache::kMaxBytes / 2);
    // The send thread is inside a send that waits for the monitor.
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_FALSE(vigil->Cache().Empty());
    start = steady_clock::now();
    vigil.reset();
    const auto took = MsSince(start);
    EXPECT_GE(took, static_cast<long long>(TEventSendThread::kStopWaitMs) - 50);
    EXPECT_LT(took, TEventSendThread::kStopWaitMs + 1000);
}

// A child forked while the parent's send thread waits inside a send to a monitor that stopped reading: the child
// sends its own events over a connection of its own and its stop returns at once; the parent's stop still ends the
// send that waits.
TEST(Vigil, AChildForkedWhileTheSendThreadWaitsInASendSendsOnItsOwnAndEndsPromptly) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread checker does not let a child of a process with threads start one";
#endif
    kes::test::SilentListener silent;
    MonitorListener childs;
    ASSERT_NE(silent.Port(), 0);
    auto vigil = std::make_unique<TVigil>();
    PointAt(*vigil, silent.Port());
    vigil->SetSendTimeout(600000);
    vigil->Startup();
    TMonitorEvent e = Event(8, std::u16string(1 << 20, u'x'));
    e.SQL.assign(1 << 20, u'x');
    for (int i = 0; i < 6; ++i) vigil->SendEventStart(e);
    std::this_thread::sleep_for(milliseconds(200));
    ASSERT_FALSE(vigil->Cache().Empty());

    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // The settings are read at each connection check: the child's connection goes to its own monitor.
        vigil->SetPort(childs.Port());
        TMonitorEvent mine = Event(10, u"Execute: in the child");
        vigil->SendEventStart(mine);
        const auto start = steady_clock::now();
        vigil->Stop();
        ::_exit(MsSince(start) < 2000 ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "4: the child's stop took two seconds or more";
    ASSERT_TRUE(childs.WaitForMessages(0, 2));
    const auto received = childs.Messages(0);
    EXPECT_EQ(TypesOf(received), (Types{2, 4}));
    EXPECT_EQ(received[1].description, "Execute: in the child");

    const auto start = steady_clock::now();
    vigil.reset();
    EXPECT_LT(MsSince(start), TEventSendThread::kStopWaitMs + 1000);
}

// Whether a message of that type and number arrived on the connection.
bool Has(const std::vector<kes::test::WireMessage>& messages, std::int32_t type, std::int32_t id) {
    return std::any_of(messages.begin(), messages.end(),
                       [&](const auto& m) { return m.type == type && m.eventId == id; });
}

// The messages queued and not yet sent.
int Queued(const TVigil& vigil) {
    return (vigil.Cache().Tail() - vigil.Cache().Head() + TEventCache::kSlots) % TEventCache::kSlots;
}

// Each way the start of an event can fail to reach the monitor; its end then does not reach it either. A pair sent
// afterwards reaches it whole.
TEST(Vigil, AnEventWhoseStartDoesNotReachTheMonitorSendsNoEnd) {
    enum class Lost { BeyondTheByteBound, WithoutAMonitor, OverALostConnection };
    for (const Lost lost : {Lost::BeyondTheByteBound, Lost::WithoutAMonitor, Lost::OverALostConnection}) {
        SCOPED_TRACE(lost == Lost::BeyondTheByteBound ? "a start beyond the queue's byte bound"
                     : lost == Lost::WithoutAMonitor  ? "a start while no monitor listened"
                                                      : "a start over a connection that was lost since");
        const int port = kes::test::FreeLoopbackPort();
        std::unique_ptr<MonitorListener> listener;
        if (lost != Lost::WithoutAMonitor) listener = std::make_unique<MonitorListener>(port);
        TVigil vigil;
        PointAt(vigil, port, 100);
        vigil.Startup();
        // Four bytes a character in the queue (its text twice, UTF-16) take the start beyond 16 MiB; its end, with
        // the text once, stays within.
        const std::size_t characters = lost == Lost::BeyondTheByteBound ? 4500000 : 10;
        TMonitorEvent e = Event(10, std::u16string(characters, u'x'));
        e.SQL.assign(characters, u'x');
        vigil.SendEventStart(e);
        if (lost == Lost::WithoutAMonitor) {
            std::this_thread::sleep_for(milliseconds(300));  // the send thread drops it: nothing listens
            listener = std::make_unique<MonitorListener>(port);
            ASSERT_TRUE(listener->Listening());
            std::this_thread::sleep_for(milliseconds(150));  // the pause after the failed connect is over
        }
        if (lost == Lost::OverALostConnection) {
            ASSERT_TRUE(listener->WaitUntil(
                [&](const auto& l) { return l.ConnectionCount() > 0 && Has(l.Messages(0), 4, e.EventID); }));
            listener->Restart();
            bool arrived = false;
            for (int i = 0; i < 100 && !arrived; ++i) {
                TMonitorEvent probe = Event(3, u"probe");
                vigil.SendEventStart(probe);
                arrived = listener->WaitUntil([](const auto& l) { return l.ConnectionCount() == 2; }, milliseconds(50));
            }
            ASSERT_TRUE(arrived);
        }
        TMonitorEvent end = Event(10, std::u16string(characters, u'x'));
        end.EventID = e.EventID;
        vigil.SendEventEnd(end);
        TMonitorEvent marker = Event(2, u"marker");
        vigil.SendEventStart(marker);
        vigil.SendEventEnd(marker);
        ASSERT_TRUE(listener->WaitUntil([&](const auto& l) {
            return l.ConnectionCount() > 0 && Has(l.Messages(l.ConnectionCount() - 1), 5, marker.EventID);
        })) << "the marker's end did not arrive";
        for (std::size_t c = 0; c < listener->ConnectionCount(); ++c) {
            const auto messages = listener->Messages(c);
            EXPECT_EQ(kes::test::EndsWithoutStart(messages), std::vector<std::int32_t>{}) << "connection " << c;
            if (lost != Lost::OverALostConnection) {
                EXPECT_FALSE(Has(messages, 4, e.EventID)) << "connection " << c;
            }
        }
        EXPECT_TRUE(Has(listener->Messages(listener->ConnectionCount() - 1), 4, marker.EventID));
    }
}

// The end of an event whose start is queued, when the queue is at its bound of 1,000 messages or of 16 MiB: it is
// still queued, and reaches the monitor after its start. An event whose start came after the queue was full sends
// neither, also when its end comes only after the queue has drained.
TEST(Vigil, AnEndFollowsItsQueuedStartBeyondTheQueuesBounds) {
    for (const bool bytes : {false, true}) {
        SCOPED_TRACE(bytes ? "the byte bound" : "the message bound");
        MonitorListener listener(0, true, 4096);
        listener.Hold(true);
        auto vigil = std::make_unique<TVigil>();
        PointAt(*vigil, listener.Port());
        vigil->SetSendTimeout(600000);
        vigil->Startup();
        ASSERT_TRUE(listener.WaitUntil([](const auto& l) { return l.ConnectionCount() == 1; }));
        // Until the send thread waits in a send that the monitor does not take.
        TMonitorEvent large = Event(8, std::u16string(1 << 20, u'x'));
        ASSERT_TRUE(kes::test::StallSending(*vigil, [&] { vigil->SendEventStart(large); }));

        TMonitorEvent followed = Event(10, u"Execute: followed");
        vigil->SendEventStart(followed);
        if (bytes) {
            TEventStartMessage largeMessage;
            largeMessage.Description = large.Description;
            while (vigil->Cache().Bytes() + QueuedBytes(largeMessage) <= TEventCache::kMaxBytes)
                vigil->SendEventStart(large);
        } else {
            TMonitorEvent small = Event(8, u"Prepare: x");
            while (Queued(*vigil) < 1000) vigil->SendEventStart(small);
        }
        // Twice the large start: beyond what is left of the byte bound.
        TMonitorEvent late = Event(10, bytes ? std::u16string(2 << 20, u'x') : u"Execute: late");
        const int queued = Queued(*vigil);
        vigil->SendEventStart(late);
        EXPECT_EQ(Queued(*vigil), queued) << "a start beyond the bound is dropped";
        // An end as large as a start's text: beyond what is left of the byte bound.
        TMonitorEvent end = Event(10, bytes ? std::u16string(2 << 20, u'x') : u"Execute: followed");
        end.EventID = followed.EventID;
        vigil->SendEventEnd(end);
        EXPECT_EQ(Queued(*vigil), queued + 1);
        TMonitorEvent lateEnd = Event(10, u"");
        lateEnd.EventID = late.EventID;
        vigil->SendEventEnd(lateEnd);
        // Another start beyond the bound, whose end comes only once the queue has drained.
        TMonitorEvent drainedLate = Event(10, late.Description);
        vigil->SendEventStart(drainedLate);
        EXPECT_EQ(Queued(*vigil), queued + 2) << "a start beyond the bound is dropped";

        listener.Hold(false);
        EXPECT_TRUE(listener.WaitUntil([&](const auto& l) { return Has(l.Messages(0), 5, followed.EventID); },
                                       seconds(30)))
            << "the end of the queued start did not arrive";
        TMonitorEvent marker = Event(2, u"marker");
        vigil->SendEventStart(marker);
        vigil->SendEventEnd(marker);
        ASSERT_TRUE(listener.WaitUntil([&](const auto& l) { return Has(l.Messages(0), 5, marker.EventID); },
                                       seconds(30)));
        ASSERT_TRUE(vigil->Cache().Empty());
        TMonitorEvent drainedEnd = Event(10, u"");
        drainedEnd.EventID = drainedLate.EventID;
        vigil->SendEventEnd(drainedEnd);
        TMonitorEvent lastMarker = Event(2, u"marker");
        vigil->SendEvent(lastMarker);
        ASSERT_TRUE(listener.WaitUntil([&](const auto& l) { return Has(l.Messages(0), 5, lastMarker.EventID); },
                                       seconds(30)));
        const auto messages = listener.Messages(0);
        EXPECT_TRUE(Has(messages, 4, followed.EventID));
        EXPECT_FALSE(Has(messages, 4, late.EventID));
        EXPECT_FALSE(Has(messages, 4, drainedLate.EventID));
        EXPECT_EQ(kes::test::EndsWithoutStart(messages), std::vector<std::int32_t>{});
    }
}

// The monitor's host name takes up to eight seconds to look up, and the client ends while its send thread waits for
// the lookup: for the first connection, or for a new one after the monitor went away. The end neither waits for the
// lookup nor opens a connection once the lookup is over; the lookup, given up, ends on its own.
TEST(Vigil, AnEndDuringASlowNameLookupNeitherWaitsForItNorConnectsAfterwards) {
    for (const bool reconnecting : {false, true}) {
        SCOPED_TRACE(reconnecting ? "a new connection after the monitor went away" : "the first connection");
        MonitorListener listener;
        ASSERT_TRUE(listener.Listening());
        const int begun = kes::test::SlowLookupsBegun();
        const int ended = kes::test::SlowLookupsEnded();
        auto vigil = std::make_unique<TVigil>();
        PointAt(*vigil, listener.Port(), 100);
        std::size_t connections = 0;
        if (reconnecting) {
            vigil->Startup();
            ASSERT_TRUE(listener.WaitForMessages(0, 1));
            listener.Stop();
            connections = 1;
        }
        kes::test::CloseLookupGate(seconds(8));
        vigil->SetHost(kes::test::kSlowHost);
        auto start = steady_clock::now();
        if (!reconnecting) vigil->Startup();  // waits its second for the first connection check
        // Until the send thread finds the old connection gone and looks the name up.
        for (int i = 0; i < 100 && kes::test::SlowLookupsBegun() == begun; ++i) {
            TMonitorEvent e = Event(10, u"Execute: x");
            vigil->SendEventStart(e);
            vigil->SendEventEnd(e);
            std::this_thread::sleep_for(milliseconds(20));
        }
        ASSERT_EQ(kes::test::SlowLookupsBegun(), begun + 1);
        EXPECT_LT(MsSince(start), 4000);
        if (reconnecting) listener.Restart();
        start = steady_clock::now();
        vigil.reset();
        const auto took = MsSince(start);
        kes::test::OpenLookupGate();
        EXPECT_LT(took, 500);
        const auto waitEnd = steady_clock::now() + seconds(10);
        while (kes::test::SlowLookupsEnded() == ended && steady_clock::now() < waitEnd)
            std::this_thread::sleep_for(milliseconds(10));
        EXPECT_EQ(kes::test::SlowLookupsEnded(), ended + 1);
        std::this_thread::sleep_for(milliseconds(200));
        EXPECT_EQ(listener.ConnectionCount(), connections);
    }
}

// Polls until done holds, for at most limit; whether it did.
template <class Done>
bool Eventually(Done done, milliseconds limit = seconds(10)) {
    const auto end = steady_clock::now() + limit;
    while (!done()) {
        if (steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(milliseconds(10));
    }
    return true;
}

// Sends pairs until one reaches the listener's last connection; the pair. Any pair sent so far counts: a look at
// thousands of received messages can take longer than a try (under the thread checker), and a pair that arrives
// after its own try is still the one that arrived.
TMonitorEvent PairThatArrives(TVigil& vigil, const MonitorListener& listener) {
    std::vector<TMonitorEvent> sent;
    for (int i = 0; i < 100; ++i) {
        sent.push_back(Event(2, u"marker"));
        vigil.SendEvent(sent.back());
        std::size_t arrived = 0;
        if (listener.WaitUntil(
                [&](const auto& l) {
                    if (l.ConnectionCount() == 0) return false;
                    const auto messages = l.Messages(l.ConnectionCount() - 1);
                    for (arrived = 0; arrived < sent.size(); ++arrived)
                        if (Has(messages, 5, sent[arrived].EventID)) return true;
                    return false;
                },
                milliseconds(100)))
            return sent[arrived];
    }
    ADD_FAILURE() << "no pair reached the monitor";
    return sent.back();
}

// The monitor's host name takes long to look up while pairs are traced beyond the queue's bound of messages; then the
// lookup fails, times out in the resolver, or succeeds. Each pair whose start was queued reaches the monitor whole
// when the lookup succeeds and not at all otherwise; a pair whose start was dropped at the bound sends neither; a
// pair traced once the name answers reaches it whole.
TEST(Vigil, PairsHeldUpByASlowNameLookupReachTheMonitorWholeOrNotAtAll) {
    const struct {
        const char* name;
        int answer;
        bool gateOpened;  // or its limit passes
        bool connects;
    } cases[] = {
        {"the lookup fails", EAI_NONAME, true, false},
        {"the lookup times out", EAI_AGAIN, false, false},
        {"the lookup succeeds", 0, true, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        MonitorListener listener;
        const int begun = kes::test::SlowLookupsBegun();
        const int ended = kes::test::SlowLookupsEnded();
        kes::test::CloseLookupGate(k.gateOpened ? seconds(30) : milliseconds(1500), k.answer);
        auto vigil = std::make_unique<TVigil>();
        PointAt(*vigil, listener.Port(), 100);
        vigil->SetHost(kes::test::kSlowHost);
        vigil->Startup();
        ASSERT_TRUE(Eventually([&] { return kes::test::SlowLookupsBegun() == begun + 1; }));
        std::vector<std::int32_t> queued, dropped;
        for (int i = 0; i < 600; ++i) {
            TMonitorEvent e = Event(10, u"Execute: held up");
            (vigil->SendEventStart(e) ? queued : dropped).push_back(static_cast<std::int32_t>(e.EventID));
            vigil->SendEventEnd(e);
        }
        EXPECT_EQ(queued.size(), 500u);  // with the startup message, a thousand messages
        // Beyond the bound, the ends: of the queued starts, and of the dropped ones (which the send thread drops).
        EXPECT_EQ(Queued(*vigil), static_cast<int>(1 + 2 * queued.size() + dropped.size()));
        if (k.gateOpened) kes::test::OpenLookupGate();
        ASSERT_TRUE(Eventually([&] { return kes::test::SlowLookupsEnded() > ended; }));
        // Later lookups answer at once, as this one did.
        kes::test::CloseLookupGate(milliseconds(0), k.answer);
        kes::test::OpenLookupGate();
        ASSERT_TRUE(Eventually([&] { return vigil->Cache().Empty(); }));
        if (k.connects) {
            EXPECT_TRUE(listener.WaitUntil([](const auto& l) { return l.ConnectionCount() == 1; }));
        } else {
            EXPECT_EQ(listener.ConnectionCount(), 0u);
        }
        kes::test::CloseLookupGate(milliseconds(0));
        kes::test::OpenLookupGate();
        const TMonitorEvent marker = PairThatArrives(*vigil, listener);
        ASSERT_EQ(listener.ConnectionCount(), 1u);
        const auto messages = listener.Messages(0);
        for (const std::int32_t id : queued) {
            EXPECT_EQ(Has(messages, 4, id), k.connects) << "the start of queued pair " << id;
            EXPECT_EQ(Has(messages, 5, id), k.connects) << "the end of queued pair " << id;
        }
        for (const std::int32_t id : dropped) EXPECT_FALSE(Has(messages, 4, id) || Has(messages, 5, id)) << id;
        EXPECT_TRUE(Has(messages, 4, marker.EventID));
        ExpectEveryEndAfterItsStart(listener);
    }
}

// A child forked while the parent's send thread waits for a slow lookup of the monitor's name, or after the parent's
// client gave such a lookup up. The child's end gives up a lookup of its own at once, as the parent's does; the
// child's events go only over a connection of its own, whole; the parent's lookup, connection and events stay the
// parent's.
TEST(Vigil, AChildForkedDuringASlowNameLookupEndsPromptlyAndSendsOnlyOnItsOwn) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread checker does not let a child of a process with threads start one";
#endif
    const struct {
        const char* name;
        bool parentGaveUp;  // the parent's client ended during its lookup, before the fork
        bool childLooksUpSlowly;
    } cases[] = {
        {"the parent looks up, the child too", false, true},
        {"the parent looks up, the child has its own monitor", false, false},
        {"the parent gave its lookup up, the child has its own monitor", true, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        MonitorListener parents, childs;
        const int begun = kes::test::SlowLookupsBegun();
        const int ended = kes::test::SlowLookupsEnded();
        kes::test::CloseLookupGate(seconds(20));
        auto vigil = std::make_unique<TVigil>();
        PointAt(*vigil, parents.Port(), 100);
        vigil->SetHost(kes::test::kSlowHost);
        vigil->Startup();
        TMonitorEvent before = Event(10, u"Execute: before the fork");
        vigil->SendEvent(before);
        ASSERT_TRUE(Eventually([&] { return kes::test::SlowLookupsBegun() == begun + 1; }));
        if (k.parentGaveUp) vigil.reset();

        const pid_t child = ::fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            // The child never touches the gate, which the parent's lookup thread waits on.
            std::unique_ptr<TVigil> own;
            TVigil* client = vigil.get();
            if (!client) {
                own = std::make_unique<TVigil>();
                client = own.get();
                PointAt(*client, childs.Port());
            } else if (!k.childLooksUpSlowly) {
                client->SetHost(u"127.0.0.1");
                client->SetPort(childs.Port());
            }
            TMonitorEvent mine = Event(10, u"Execute: in the child");
            client->SendEvent(mine);
            if (k.childLooksUpSlowly) {
                std::this_thread::sleep_for(milliseconds(200));
            } else if (!Eventually([&] { return client->Cache().Empty(); })) {
                ::_exit(5);
            }
            const auto start = steady_clock::now();
            client->Stop();
            ::_exit(MsSince(start) < static_cast<long long>(TEventSendThread::kStopWaitMs) ? 0 : 4);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "4: the child's stop waited; 5: the child's pair was not sent";
        if (k.childLooksUpSlowly) {
            EXPECT_EQ(childs.ConnectionCount(), 0u);
        } else {
            ASSERT_TRUE(childs.WaitForMessages(0, 5));
            const auto messages = childs.Messages(0);
            EXPECT_EQ(TypesOf(messages), (Types{2, 4, 6, 6, 5}));
            EXPECT_EQ(messages[1].description, "Execute: in the child");
            EXPECT_EQ(messages[4].eventId, messages[1].eventId);
        }

        kes::test::OpenLookupGate();
        ASSERT_TRUE(Eventually([&] { return kes::test::SlowLookupsEnded() == ended + 1; }));
        if (k.parentGaveUp) {
            std::this_thread::sleep_for(milliseconds(200));
            EXPECT_EQ(parents.ConnectionCount(), 0u);
            continue;
        }
        // The parent's lookup goes on to its connection, which carries the parent's events only.
        ASSERT_TRUE(parents.WaitUntil([&](const auto& l) {
            return l.ConnectionCount() == 1 && Has(l.Messages(0), 5, before.EventID);
        }));
        for (const auto& m : parents.Messages(0)) EXPECT_NE(m.description, "Execute: in the child");
        ExpectEveryEndAfterItsStart(parents);
        EXPECT_TRUE(Has(parents.Messages(0), 4, before.EventID));
    }
}

// An end whose start went out over the connection but was forgotten among more than TOpenEvents::kMax starts still
// open there (a step that fails after its start sends no end) is not sent; the end of a recent start is.
TEST(Vigil, AnEndWhoseStartWasForgottenIsNotSentAlone) {
    MonitorListener listener;
    TVigil vigil;
    PointAt(vigil, listener.Port());
    TMonitorEvent longRunning = Event(10, u"Execute: long running");
    vigil.SendEventStart(longRunning);
    for (std::size_t i = 0; i < TOpenEvents::kMax; ++i) {
        TMonitorEvent failed = Event(2, u"Connect: failed");
        ASSERT_TRUE(vigil.SendEventStart(failed));
        if (i % 500 == 0) {
            ASSERT_TRUE(Eventually([&] { return vigil.Cache().Empty(); }));
        }
    }
    TMonitorEvent recent = Event(10, u"Execute: recent");
    vigil.SendEventStart(recent);
    vigil.SendEventEnd(longRunning);
    vigil.SendEventEnd(recent);
    PairThatArrives(vigil, listener);
    ASSERT_EQ(listener.ConnectionCount(), 1u);
    const auto messages = listener.Messages(0);
    EXPECT_TRUE(Has(messages, 4, longRunning.EventID));
    EXPECT_FALSE(Has(messages, 5, longRunning.EventID));
    EXPECT_TRUE(Has(messages, 5, recent.EventID));
    ExpectEveryEndAfterItsStart(listener);
}

// Shuts the process client down for good: one run per process (ctest runs each test alone).
TEST(Vigil, ProcessClientIsCreatedOnceAndFreedAtShutdown) {
    TVigil* first = GetVigil();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetVigil(), first);
    FreeVigil();
    EXPECT_EQ(GetVigil(), nullptr);
    FreeVigil();  // a second shutdown does nothing
}

}  // namespace

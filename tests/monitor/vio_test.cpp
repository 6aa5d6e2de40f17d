/*
 * Tests the message tables and text formatting, the buffered Read and retrying Write of the base
 * connection through a subclass whose send and receive results are scripted, and the TCP
 * connection against loopback peers. The peers are raw sockets, helper listeners and a listener
 * whose accept queue is full; against them the tests check connects, reads, writes, time-outs,
 * refused and unresolvable hosts, and stop flags that cut connects, name lookups and writes short.
 * Timing checks use a steady clock, with lower bounds a little under the expected delay and upper
 * bounds well above it.
 */
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <set>
#include <thread>

#include "monitor/vigil_consts.h"
#include "monitor/vio_consts.h"
#include "monitor/vio_tcp.h"
#include "rtl/text.h"
#include "tests/monitor/monitor_listener.h"
#include "tests/monitor/slow_name_lookup.h"

namespace {

using namespace monitor;
using Clock = std::chrono::steady_clock;

std::string U8(std::u16string_view s) { return rtl::Utf16ToUtf8(s); }

// Whole milliseconds since start, truncated toward zero.
long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(VioMessages, EveryNumberOfTheRangesHasItsOwnText) {
    std::set<std::u16string> texts;
    for (int n = 65264; n <= 65277; ++n) texts.insert(std::u16string(VioMessageText(n)));
    for (int n = 65292; n <= 65295; ++n) texts.insert(std::u16string(VioMessageText(n)));
    // The ranges hold 14 and 4 numbers; because the set drops duplicates, a size of 18 shows that
    // every number has its own text, and the count of "" shows that none of them is empty.
    EXPECT_EQ(texts.size(), 18u);
    EXPECT_EQ(texts.count(u""), 0u);
    // The number just past the first range has no text in the vio table but does have one in the
    // vigil table.
    EXPECT_TRUE(VioMessageText(65278).empty());
    EXPECT_EQ(U8(VioMessageText(SSocketNotConnected)), "Socket not connected");
    EXPECT_EQ(U8(VigilMessageText(65278)), "%s monitoring is started");
    EXPECT_EQ(U8(VigilMessageText(65279)), "%s monitoring is finished");
    EXPECT_TRUE(VigilMessageText(65280).empty());
}

TEST(VioMessages, FormatsTextsNumbersAndTheSystemForm) {
    EXPECT_EQ(U8(FormatText(VioMessageText(SUnknownHost), {std::u16string_view(u"nohost")})), "Unknown host 'nohost'");
    // The code is shown in decimal and as the 32-bit pattern in hex after a dollar sign, so -1
    // gives FFFFFFFF.
    EXPECT_EQ(U8(SocketErrorCodeText(-1)), "Socket Error Code: -1($FFFFFFFF)");
    EXPECT_EQ(U8(FormatText(u"100%% of %s", {std::u16string_view(u"x")})), "100% of x");
    // System form: lead, colon and CRLF, then the system's message and a full stop, CRLF, then the
    // code in decimal and in hex; on Linux, where ECONNREFUSED is 111, the tail reads "111($6F)".
    const std::string system = U8(SystemErrorText(u"Lead", ECONNREFUSED));
    EXPECT_EQ(system, "Lead:\r\n" + std::system_category().message(ECONNREFUSED) + ".\r\nSocket Error Code: " +
                          std::to_string(ECONNREFUSED) + "($" +
                          [] {
                              char b[16];
                              std::snprintf(b, sizeof b, "%X", ECONNREFUSED);
                              return std::string(b);
                          }() +
                          ")");
}

// A connection whose system calls are scripted, to show how Read and Write use them.
class ScriptedVio : public TVxVio {
public:
    // One scripted send: result is what WriteNoWait returns, and a nonzero error is stored as the
    // last error.
    struct Step {
        int result;
        int error;
    };
    // Steps are used front first; once they run out, every send takes all it is asked for.
    std::deque<Step> writes;
    std::vector<int> writeRequests;
    std::deque<std::string> reads;  // each recv gives (up to count of) the next chunk
    std::vector<int> readRequests;

    void Connect() override {}
    // The request size is recorded before a step is applied, and the last error is cleared first,
    // so a step without an error never leaves an earlier one behind.
    int WriteNoWait(const std::uint8_t*, int, int count) override {
        writeRequests.push_back(count);
        ClearLastError();
        if (writes.empty()) return count;
        const Step s = writes.front();
        writes.pop_front();
        if (s.error) SetLastError(u"failed", s.error);
        return s.result;
    }
    // An empty script returns 0, which Read treats like a closed peer; a chunk larger than count
    // is taken in parts across calls.
    int ReadNoWait(std::uint8_t* buffer, int offset, int count) override {
        readRequests.push_back(count);
        ClearLastError();
        if (reads.empty()) return 0;
        std::string& chunk = reads.front();
        const int n = std::min<int>(count, static_cast<int>(chunk.size()));
        std::copy(chunk.begin(), chunk.begin() + n, buffer + offset);
        chunk.erase(0, static_cast<std::size_t>(n));
        if (chunk.empty()) reads.pop_front();
        return n;
    }
};

TEST(VioWrite, AdvancesOnPartialSendsAndGivesUpAfterThreeEmptyOnes) {
    std::vector<std::uint8_t> data(100);
    {
        ScriptedVio vio;
        vio.writes = {{30, 0}, {0, 0}, {70, 0}};
        EXPECT_EQ(vio.Write(data.data(), 0, 100), 100);
        // 30 of 100 go out, so the next request is for the remaining 70; the empty send that
        // follows repeats the same 70 and does not end the loop.
        EXPECT_EQ(vio.writeRequests, (std::vector<int>{100, 70, 70}));
    }
    {
        ScriptedVio vio;
        vio.writes = {{10, 0}, {0, 0}, {0, 0}, {0, 0}, {50, 0}};
        const auto start = Clock::now();
        // After 10 bytes, three empty sends in a row end the loop; Write returns 10 and never uses
        // the fifth step. 18 rather than 20 leaves slack for timer granularity.
        EXPECT_EQ(vio.Write(data.data(), 0, 100), 10);
        EXPECT_EQ(vio.writeRequests.size(), 4u);  // one that sent, then three that sent nothing
        EXPECT_GE(MsSince(start), 18);           // two pauses of 10 ms between the empty ones
    }
    {
        ScriptedVio vio;
        vio.writes = {{0, EPIPE}};
        EXPECT_EQ(vio.Write(data.data(), 0, 100), 0);
        EXPECT_EQ(vio.writeRequests.size(), 1u);  // a system error ends the loop at once
        EXPECT_EQ(vio.LastErrorCode(), EPIPE);
    }
}

TEST(VioRead, SmallReadsGoThroughTheReadAheadBufferAndLargeOnesBypassIt) {
    ScriptedVio vio;
    // TryConnect goes through the no-op Connect override before any Read on the scripted object.
    vio.TryConnect();
    vio.reads = {std::string(100, 'a') + std::string(3000, 'b')};
    std::vector<std::uint8_t> buf(4000);
    EXPECT_EQ(vio.Read(buf.data(), 0, 10), 10);
    // A read of 10 asks the system for 32768 bytes, the read-ahead size, and gets the whole
    // 3100-byte chunk at once.
    EXPECT_EQ(vio.readRequests, (std::vector<int>{32768}));  // filled the read-ahead buffer
    EXPECT_EQ(vio.Read(buf.data(), 10, 90), 90);
    EXPECT_EQ(vio.readRequests.size(), 1u);  // served from the buffer
    // The 90 and 3000 that follow are both served from what the first request brought in, so the
    // request count stays at 1.
    EXPECT_EQ(vio.Read(buf.data(), 100, 3000), 3000);
    EXPECT_EQ(vio.readRequests.size(), 1u);
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + 100), std::string(100, 'a'));
    EXPECT_EQ(std::string(buf.begin() + 100, buf.begin() + 3100), std::string(3000, 'b'));

    ScriptedVio direct;
    direct.TryConnect();
    direct.reads = {std::string(2048, 'x'), std::string(10, 'y')};
    EXPECT_EQ(direct.Read(buf.data(), 0, 2048), 2048);
    // A read of 2048 goes straight to the caller's buffer, with a request of exactly that size.
    EXPECT_EQ(direct.readRequests, (std::vector<int>{2048}));  // straight into the caller's buffer
    // Only 10 bytes are left before the script runs dry, so the read returns 10 instead of 100.
    EXPECT_EQ(direct.Read(buf.data(), 0, 100), 10);           // peer gone after 10 bytes: short read
}

TEST(VioTcp, ConnectsOnLoopbackAndAppliesTimeouts) {
    kes::test::MonitorListener listener;
    ASSERT_TRUE(listener.Listening());
    TVxVioTcp vio(u"", listener.Port(), ivIPv4);
    ASSERT_TRUE(vio.TryConnect()) << U8(vio.LastError());
    // An empty host connects to "localhost", which GetHost then reports.
    EXPECT_EQ(U8(vio.GetHost()), "localhost");
    EXPECT_TRUE(vio.GetConnected());
    EXPECT_EQ(vio.GetRemoteSockAddr()->sa_family, AF_INET);

    timeval tv{};
    socklen_t len = sizeof tv;
    ASSERT_EQ(::getsockopt(vio.GetSocket(), SOL_SOCKET, SO_SNDTIMEO, &tv, &len), 0);
    // The receive time-out of 30 seconds is on the socket after connecting, while a send time-out
    // of 0 leaves SO_SNDTIMEO unset; SetSendTimeout then takes effect on the open socket at once.
    EXPECT_EQ(tv.tv_sec, 0);  // a send time-out of 0 is not applied
    len = sizeof tv;
    ASSERT_EQ(::getsockopt(vio.GetSocket(), SOL_SOCKET, SO_RCVTIMEO, &tv, &len), 0);
    EXPECT_EQ(tv.tv_sec, 30);
    vio.SetSendTimeout(2);
    len = sizeof tv;
    ASSERT_EQ(::getsockopt(vio.GetSocket(), SOL_SOCKET, SO_SNDTIMEO, &tv, &len), 0);
    EXPECT_EQ(tv.tv_sec, 2);

    const std::uint8_t bytes[] = {1, 2, 3, 4, 5};
    // Offset 1 and count 4 send bytes[1..4], which is why the peer gets 2, 3, 4, 5.
    EXPECT_EQ(vio.Write(bytes, 1, 4), 4);
    ASSERT_TRUE(listener.WaitUntil([](const auto& l) { return l.ConnectionCount() == 1 && l.ConnectionAt(0).bytes.size() == 4; }));
    EXPECT_EQ(listener.ConnectionAt(0).bytes, (std::vector<std::uint8_t>{2, 3, 4, 5}));

    // Host and port cannot change under an open socket.
    try {
        vio.SetHost(u"other");
        FAIL() << "SetHost succeeded on an open socket";
    } catch (const SocketException& e) {
        EXPECT_EQ(U8(e.message()), "Cannot change host for the active connection");
        // The refusal carries error code 0, since no system call failed, and the same message is
        // also stored as the last error.
        EXPECT_EQ(e.errorCode(), 0);
    }
    EXPECT_EQ(U8(vio.LastError()), "Cannot change host for the active connection");
    EXPECT_EQ(vio.LastErrorCode(), 0);
    EXPECT_THROW(vio.SetPort(1), SocketException);
    EXPECT_THROW(vio.SetIPVersion(ivIPv6), SocketException);

    vio.Close();
    EXPECT_FALSE(vio.GetConnected());
    ASSERT_TRUE(listener.WaitUntil([](const auto& l) { return l.ConnectionAt(0).closedByPeer; }));
    // After Close, Write returns 0 and records an invalid-socket error, while WriteNoWait,
    // WaitForData and GetRemoteSockAddr raise.
    EXPECT_EQ(vio.Write(bytes, 0, 1), 0);
    EXPECT_EQ(U8(vio.LastError()), "Error on data writing to the connection: Invalid socket");
    EXPECT_THROW(vio.WriteNoWait(bytes, 0, 1), SocketException);
    EXPECT_THROW(vio.WaitForData(0), SocketException);
    EXPECT_THROW(vio.GetRemoteSockAddr(), SocketException);
    vio.SetHost(u"127.0.0.1");  // allowed again once closed
    EXPECT_TRUE(vio.TryConnect());
}

TEST(VioTcp, ReadsWhatThePeerSends) {
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(server, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(server, reinterpret_cast<sockaddr*>(&a), &len);

    TVxVioTcp vio(u"127.0.0.1", ntohs(a.sin_port), ivIPv4);
    ASSERT_TRUE(vio.TryConnect());
    const int peer = ::accept(server, nullptr, nullptr);
    ASSERT_NE(peer, -1);
    // Before the peer sends, a wait of 0 returns false, and nothing is available.
    EXPECT_FALSE(vio.WaitForData(0));
    EXPECT_EQ(vio.GetAvailable(), 0);
    const std::string sent = "hello monitor";
    ASSERT_EQ(::send(peer, sent.data(), sent.size(), 0), static_cast<ssize_t>(sent.size()));
    EXPECT_TRUE(vio.WaitForData(2));
    std::vector<std::uint8_t> buf(sent.size());
    EXPECT_EQ(vio.Read(buf.data(), 0, static_cast<int>(buf.size())), static_cast<int>(sent.size()));
    EXPECT_EQ(std::string(buf.begin(), buf.end()), sent);
    ::close(peer);
    // Read returns 0 once the peer has closed, and the last error code stays 0, so 0 means end of
    // stream here rather than failure.
    EXPECT_EQ(vio.Read(buf.data(), 0, 4), 0);  // a closed peer gives 0 without an error
    EXPECT_EQ(vio.LastErrorCode(), 0);
    ::close(server);
}

TEST(VioTcp, RefusedConnectReportsTheSystemError) {
    const int port = kes::test::FreeLoopbackPort();
    TVxVioTcp vio(u"127.0.0.1", port, ivIPv4);
    EXPECT_FALSE(vio.TryConnect());
    EXPECT_FALSE(vio.GetConnected());
    EXPECT_EQ(vio.LastErrorCode(), ECONNREFUSED);
    // TryConnect records the failure in LastError; Connect raises the same system error as a
    // SocketException.
    EXPECT_EQ(U8(vio.LastError()), U8(SystemErrorText(u"Cannot connect to server on host '127.0.0.1'", ECONNREFUSED)));
    try {
        vio.Connect();
        FAIL() << "Connect succeeded without a listener";
    } catch (const SocketException& e) {
        EXPECT_EQ(e.errorCode(), ECONNREFUSED);
    }
}

// Names that the resolver refuses for the address family asked for, without asking any name server; looked up on
// the calling thread, and with a stop flag on a thread of their own.
TEST(VioTcp, AHostThatDoesNotResolveGivesTheResolversReason) {
    const struct {
        const char16_t* host;
        TIPVersion version;
        bool stoppable;
    } cases[] = {{u"127.0.0.1", ivIPv6, false}, {u"::1", ivIPv4, false}, {u"127.0.0.1", ivIPv6, true},
                 {u"::1", ivIPv4, true}};
    for (const auto& k : cases) {
        SCOPED_TRACE(U8(k.host) + (k.stoppable ? ", with a stop flag" : ""));
        addrinfo hints{};
        hints.ai_family = k.version == ivIPv6 ? AF_INET6 : AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        addrinfo* info = nullptr;
        const int rc = ::getaddrinfo(U8(k.host).c_str(), nullptr, &hints, &info);
        if (info) ::freeaddrinfo(info);
        // The resolver is asked directly first, to be sure it refuses the name and reports no
        // errno-based error; the expected text can then use gai_strerror(rc), and LastErrorCode
        // must stay 0.
        ASSERT_NE(rc, 0) << "the resolver takes the name";
        ASSERT_NE(rc, EAI_SYSTEM);
        // Port 1 is never reached, because the lookup fails before any connect; a stop flag that
        // stays false must not change the outcome.
        TVxVioTcp vio(k.host, 1, k.version);
        const std::atomic<bool> stop{false};
        if (k.stoppable) vio.SetStopFlag(&stop);
        EXPECT_FALSE(vio.TryConnect());
        EXPECT_EQ(U8(vio.LastError()), "Unknown host '" + U8(k.host) + "':\r\n" + ::gai_strerror(rc) + ".");
        EXPECT_EQ(vio.LastErrorCode(), 0) << "not a system error";
    }
}

// A listener whose accept queue is full drops further connection requests, so a connect to it
// hangs: the closest loopback stand-in for an unreachable monitor host.
class StalledListener {
public:
    StalledListener() {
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
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~StalledListener() {
        for (int c : fillers_) ::close(c);
        ::close(fd_);
    }
    int Port() const { return port_; }
    // Whether a connect really hangs here (it does on Linux once the queue is full).
    bool Stalls() const {
        TVxVioTcp probe(u"127.0.0.1", port_, ivIPv4);
        probe.SetConnectionTimeout(1);
        const auto start = Clock::now();
        const bool connected = probe.TryConnect();
        // It counts as stalling only if the probe fails and takes at least 900 ms of its 1-second
        // time-out; a quick refusal does not count.
        return !connected && MsSince(start) >= 900;
    }

private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
};

TEST(VioTcp, AConnectInProgressEndsPromptlyWhenAskedToStopOrTimedOut) {
    StalledListener stalled;
    if (!stalled.Stalls()) GTEST_SKIP() << "this system does not stall connects to a full accept queue";

    TVxVioTcp timed(u"127.0.0.1", stalled.Port(), ivIPv4);
    // With no stop flag, only the 1-second connection time-out ends this connect, hence the bounds
    // of 900 ms and 3000 ms.
    timed.SetConnectionTimeout(1);
    auto start = Clock::now();
    EXPECT_FALSE(timed.TryConnect());
    EXPECT_GE(MsSince(start), 900);
    EXPECT_LT(MsSince(start), 3000);
    EXPECT_EQ(U8(timed.LastError()), "Cannot connect to server on host '127.0.0.1': Connection timed out");

    std::atomic<bool> stop{false};
    TVxVioTcp vio(u"127.0.0.1", stalled.Port(), ivIPv4);
    vio.SetStopFlag(&stop);
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop = true;
    });
    start = Clock::now();
    // This object has no time-out set, so only the flag, set at 300 ms, can end the connect;
    // ECANCELED and a socket of -1 show that it was cancelled and its socket released.
    EXPECT_FALSE(vio.TryConnect());
    const auto took = MsSince(start);
    stopper.join();
    EXPECT_GE(took, 250);
    EXPECT_LT(took, 1000);
    EXPECT_EQ(vio.LastErrorCode(), ECANCELED);
    EXPECT_EQ(vio.GetSocket(), -1);
}

// A connect whose name lookup is slow: asked to stop before or during the lookup, it returns at once, and opens no
// connection, also once the lookup, given up, is over.
TEST(VioTcp, ASlowNameLookupIsGivenUpWhenAskedToStop) {
    const struct {
        const char* when;
        int stopAfterMs;  // -1: before the connect begins
    } cases[] = {{"before the connect", -1}, {"during the lookup", 300}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.when);
        kes::test::MonitorListener monitor;
        ASSERT_TRUE(monitor.Listening());
        kes::test::CloseLookupGate(std::chrono::seconds(3));
        const int begun = kes::test::SlowLookupsBegun();
        const int ended = kes::test::SlowLookupsEnded();
        // A flag that starts true stops the connect before any lookup begins; otherwise the
        // stopper sets it 300 ms in.
        std::atomic<bool> stop{k.stopAfterMs < 0};
        TVxVioTcp vio(kes::test::kSlowHost, monitor.Port(), ivIPv4);
        vio.SetStopFlag(&stop);
        std::thread stopper([&] {
            if (k.stopAfterMs < 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(k.stopAfterMs));
            stop = true;
        });
        const auto start = Clock::now();
        EXPECT_FALSE(vio.TryConnect());
        const auto took = MsSince(start);
        stopper.join();
        // The bounds are 0 to 500 ms for the stop set before the connect, and 250 to 800 ms for
        // the stop set at 300 ms.
        EXPECT_GE(took, std::max(k.stopAfterMs - 50, 0));
        EXPECT_LT(took, std::max(k.stopAfterMs, 0) + 500);
        EXPECT_EQ(vio.LastErrorCode(), ECANCELED);
        EXPECT_EQ(vio.GetSocket(), -1);
        // The lookup left behind ends on its own; what it found is not used.
        kes::test::OpenLookupGate();
        const int begunHere = kes::test::SlowLookupsBegun() - begun;
        // A stop before the connect starts no lookup; a stop during the lookup leaves exactly one,
        // which must still finish.
        EXPECT_EQ(begunHere, k.stopAfterMs < 0 ? 0 : 1);
        // Waits up to 5 seconds for the lookups begun here to end; the 200 ms that follow give a
        // late connect time to show up at the monitor, which must have seen none.
        const auto waitEnd = Clock::now() + std::chrono::seconds(5);
        while (kes::test::SlowLookupsEnded() - ended < begunHere && Clock::now() < waitEnd)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(kes::test::SlowLookupsEnded() - ended, begunHere);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(monitor.ConnectionCount(), 0u);
    }
}

// A write to a peer that takes nothing, with the send stop flag: it gives up within a short poll of the flag, and
// without the flag set it fails once the peer has taken nothing for the send time-out; what went out is counted.
TEST(VioTcp, AWriteWithTheSendStopFlagEndsWhenTheFlagIsSetOrThePeerTakesNothing) {
    kes::test::SilentListener silent;
    ASSERT_NE(silent.Port(), 0);
    // 32 << 20 is 33554432 bytes.
    const std::vector<std::uint8_t> data(32 << 20, 0x5A);  // far more than the socket buffers hold
    const int size = static_cast<int>(data.size());

    std::atomic<bool> stop{false};
    TVxVioTcp stopped(u"127.0.0.1", silent.Port(), ivIPv4);
    stopped.SetSendStopFlag(&stop);
    ASSERT_TRUE(stopped.TryConnect()) << U8(stopped.LastError());
    // The send time-out is set after the connect; the loopback connect test shows it reaches an
    // open socket at once.
    stopped.SetSendTimeout(600);  // ten minutes: only the flag ends this write
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop = true;
    });
    auto start = Clock::now();
    int sent = stopped.Write(data.data(), 0, size);
    auto took = MsSince(start);
    stopper.join();
    EXPECT_GE(took, 250);
    EXPECT_LT(took, 1000);
    // Some bytes went out before the stop, and not all of them; the count returned is what was
    // sent, with ECANCELED as the last error.
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, size);
    EXPECT_EQ(stopped.LastErrorCode(), ECANCELED);
    EXPECT_EQ(stopped.LastError(), SystemErrorText(VioMessageText(SErrorOnDataWriting), ECANCELED));

    std::atomic<bool> never{false};
    TVxVioTcp timed(u"127.0.0.1", silent.Port(), ivIPv4);
    timed.SetSendStopFlag(&never);
    ASSERT_TRUE(timed.TryConnect()) << U8(timed.LastError());
    timed.SetSendTimeout(1);
    start = Clock::now();
    sent = timed.Write(data.data(), 0, size);
    took = MsSince(start);
    EXPECT_GE(took, 900);
    EXPECT_LT(took, 3000);
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, size);
    // With the flag never set, the 1-second send time-out ends the write, and the code left is
    // EAGAIN, the error a send reports when its time-out expires.
    EXPECT_EQ(timed.LastErrorCode(), EAGAIN);
}

}  // namespace

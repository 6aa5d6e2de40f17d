// The server-side and asynchronous forms of the TCP connection, on loopback.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "monitor/vio_consts.h"
#include "monitor/vio_tcp.h"
#include "rtl/event.h"
#include "rtl/text.h"
#include "tests/support/helper_process.h"

namespace {

using namespace monitor;

// Converts the UTF-16 texts the connection reports into UTF-8, so expectations compare them with
// plain literals and a failure prints them readably.
std::string U8(std::u16string_view s) { return rtl::Utf16ToUtf8(s); }

// Every wait on an asynchronous receive is capped by this value: a working run signals far sooner,
// so the cap only turns a hang into a failed assertion.
constexpr std::uint32_t kGenerousWaitMs = 30000;  // only a hang guard

// A listener bound to an ephemeral loopback port.
struct Listener {
    TVxVioTcp vio;
    int port = 0;

    // The port is read back after Listen because only the address is set here; every test then
    // points its clients at whatever port the socket was actually given.
    Listener() {
        vio.SetBindAddress(u"127.0.0.1");
        vio.Bind();
        vio.Listen(5);
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        getsockname(vio.GetSocket(), reinterpret_cast<sockaddr*>(&bound), &length);
        port = ntohs(bound.sin_port);
    }
};

// ASSERT_EQ inside a void helper returns only from the helper, so a short write marks the test
// failed while the caller goes on to its next step.
void Send(TVxVio& vio, const std::string& text) {
    ASSERT_EQ(vio.Write(reinterpret_cast<const std::uint8_t*>(text.data()), 0, static_cast<int>(text.size())),
              static_cast<int>(text.size()));
}

// One Read into a buffer of count bytes, trimmed to what arrived: a read of 4 out of 5 gives
// "pong", not "pong\0", and a zero or negative result gives an empty string instead of a bad
// resize.
std::string Receive(TVxVio& vio, int count) {
    std::string text(static_cast<std::size_t>(count), '\0');
    const int n = vio.Read(reinterpret_cast<std::uint8_t*>(text.data()), 0, count);
    text.resize(static_cast<std::size_t>(n > 0 ? n : 0));
    return text;
}

// The message of the exception that f raises, or a note that it raised none.
template <class E>
std::u16string MessageOf(const std::function<void()>& f) {
    // Only an exception of type E is caught here; any other type propagates and fails the test
    // through gtest. The fallback text turns "nothing raised" into an ordinary mismatch in the
    // comparison.
    try {
        f();
    } catch (const E& e) {
        return e.message();
    }
    return u"(nothing raised)";
}

TEST(VioServer, AcceptedConnectionExchangesBytesBothWays) {
    Listener listener;
    TVxVioTcp client(u"127.0.0.1", listener.port, ivIPv4);
    client.Connect();
    int sd = -1;
    std::unique_ptr<sockaddr_storage> address;
    listener.vio.Accept(sd, address);
    ASSERT_NE(sd, -1);
    // Accept has filled sd and address; CreateNew wraps them in an object that already counts as
    // connected, with no Connect call.
    std::unique_ptr<TVxVioTcp> server = listener.vio.CreateNew(sd, std::move(address));
    ASSERT_TRUE(server->GetConnected());
    EXPECT_EQ(server->GetSocketOption(SOL_SOCKET, SO_KEEPALIVE), listener.vio.GetSocketOption(SOL_SOCKET, SO_KEEPALIVE));
    sockaddr_in clientSide{};
    socklen_t length = sizeof clientSide;
    getsockname(client.GetSocket(), reinterpret_cast<sockaddr*>(&clientSide), &length);
    // Both ports are in network byte order, so they are compared raw, without ntohs.
    EXPECT_EQ(reinterpret_cast<const sockaddr_in*>(server->GetRemoteSockAddr())->sin_port, clientSide.sin_port)
        << "the accepted connection knows the client's address";

    Send(client, "ping");
    EXPECT_EQ(Receive(*server, 4), "ping");
    Send(*server, "pong!");
    EXPECT_EQ(Receive(client, 5), "pong!");

    // Reading 0 back after setting it shows that the option was changed on the accepted socket
    // itself, not on the listener it was first compared with.
    EXPECT_EQ(server->SetSocketOption(SOL_SOCKET, SO_KEEPALIVE, 0), 0);
    EXPECT_EQ(server->GetSocketOption(SOL_SOCKET, SO_KEEPALIVE), 0);
}

TEST(VioServer, BeginEndFormsConnectAcceptAndReceive) {
    Listener listener;
    TVxVioTcp client(u"127.0.0.1", listener.port, ivIPv4);
    int told = 0;
    const auto tell = [&](TVxVio&) { ++told; };
    client.BeginConnect(tell);
    client.EndConnect();
    ASSERT_TRUE(client.GetConnected());
    listener.vio.BeginAccept(tell);
    std::unique_ptr<TVxVioTcp> server = listener.vio.EndAccept();
    ASSERT_NE(server, nullptr);
    // Each End call returns only after its callback has run, one for the connect and one for the
    // accept; exactly 2 also shows that neither callback fired twice.
    EXPECT_EQ(told, 2);

    // The server's callback only signals; the caller ends the receive afterwards.
    std::uint8_t serverBuffer[8] = {};
    rtl::Event serverReady;
    // Offset 2 and count 4 make the data land in bytes 2 to 5, which is why the check below reads
    // from serverBuffer + 2.
    server->BeginReceive(serverBuffer, 2, 4, [&](TVxVio&) { serverReady.SetEvent(); });
    Send(client, "ping");
    ASSERT_EQ(serverReady.WaitFor(kGenerousWaitMs), rtl::Event::WaitResult::Signaled);
    ASSERT_EQ(server->EndReceive(), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(serverBuffer + 2), 4), "ping");

    // The client's callback ends the receive itself, on the receive thread.
    std::uint8_t clientBuffer[8] = {};
    int clientGot = -1;
    rtl::Event clientDone;
    // EndReceive may be called from inside the callback; the result is copied out before the event
    // wakes the test thread.
    client.BeginReceive(clientBuffer, 0, 8, [&](TVxVio& vio) {
        clientGot = vio.EndReceive();
        clientDone.SetEvent();
    });
    Send(*server, "pong");
    ASSERT_EQ(clientDone.WaitFor(kGenerousWaitMs), rtl::Event::WaitResult::Signaled);
    ASSERT_EQ(clientGot, 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(clientBuffer), 4), "pong");

    // A second receive on the same connection; the peer's close ends it with 0 bytes.
    rtl::Event closedSeen;
    // The same buffer and object are reused with a fresh pending receive; the client's Close makes
    // the peer see end of stream, which completes the receive with 0 bytes.
    server->BeginReceive(serverBuffer, 0, 8, [&](TVxVio&) { closedSeen.SetEvent(); });
    client.Close();
    ASSERT_EQ(closedSeen.WaitFor(kGenerousWaitMs), rtl::Event::WaitResult::Signaled);
    EXPECT_EQ(server->EndReceive(), 0);
}

TEST(VioServer, FailuresOfTheBeginFormReachEnd) {
    Listener listener;
    TVxVioTcp refused(u"127.0.0.1", listener.port, ivIPv4);
    listener.vio.Close();  // nobody listens on the port any more
    // With the listener closed, the connect fails, and the stored failure is raised by EndConnect
    // rather than by BeginConnect.
    refused.BeginConnect(nullptr);
    try {
        refused.EndConnect();
        FAIL() << "the refused connect is reported by EndConnect";
    } catch (const SocketException& e) {
        EXPECT_EQ(e.errorCode(), ECONNREFUSED);
    }
    // The failure is reported once: after the first EndConnect, a second one finds no begun
    // connect and gives the generic socket error.
    EXPECT_EQ(MessageOf<SocketException>([&] { refused.EndConnect(); }), u"Socket error") << "the pair has ended";
}

TEST(VioServer, OutOfTurnCallsAndClosedHandlesGiveTheirMessages) {
    Listener listener;
    TVxVioTcp client(u"127.0.0.1", listener.port, ivIPv4);
    const std::u16string socketError(VioMessageText(SSocketError));
    EXPECT_EQ(MessageOf<SocketException>([&] { client.EndConnect(); }), socketError);
    client.BeginConnect(nullptr);
    EXPECT_EQ(MessageOf<SocketException>([&] { client.BeginConnect(nullptr); }), socketError);
    // The listener still listens, so this pending connect completes from its backlog without any
    // Accept.
    client.EndConnect();
    EXPECT_EQ(MessageOf<SocketException>([&] { listener.vio.EndAccept(); }), socketError);

    // Receive misuse raises the general rtl::Exception with an I/O text, unlike connect and accept
    // misuse, which raise SocketException.
    EXPECT_EQ(MessageOf<rtl::Exception>([&] { client.EndReceive(); }), u"Input/Output error");
    std::uint8_t buffer[4];
    client.BeginReceive(buffer, 0, 4, nullptr);
    EXPECT_EQ(MessageOf<rtl::Exception>([&] { client.BeginReceive(buffer, 0, 4, nullptr); }), u"Input/Output error");
    // Closing here ends the receive still pending from the first BeginReceive before the object is
    // destroyed.
    client.Close();

    // Server operations on an object without a socket give the system's reason.
    TVxVioTcp closed;
    int sd = -1;
    std::unique_ptr<sockaddr_storage> address;
    const struct {
        std::function<void()> call;
        VioMessage message;
    } cases[] = {
        {[&] { closed.Listen(1); }, SErrorOnListening},
        {[&] { closed.Accept(sd, address); }, SErrorOnAccepting},
        {[&] { closed.GetSocketOption(SOL_SOCKET, SO_KEEPALIVE); }, SErrorOnRetrievingOptions},
    };
    for (const auto& c : cases) {
        // Each expected text is the operation's own message joined with EBADF; the same text and
        // code must also remain in LastError after the exception, for each of the three
        // operations.
        const std::u16string expected = SystemErrorText(VioMessageText(c.message), EBADF);
        EXPECT_EQ(MessageOf<SocketException>(c.call), expected);
        EXPECT_EQ(closed.LastError(), expected);
        EXPECT_EQ(closed.LastErrorCode(), EBADF);
    }
}

TEST(VioServer, BindingToAnAddressInUseIsRefused) {
    Listener listener;
    TVxVioTcp second;
    second.SetBindAddress(u"127.0.0.1");
    second.SetPort(listener.port);
    try {
        second.Bind();
        FAIL() << "a second bind to a listening port";
    } catch (const SocketException& e) {
        // The message is SCannotBind with the bind address filled in, then the system form
        // carrying EADDRINUSE.
        EXPECT_EQ(e.message(), SystemErrorText(FormatText(VioMessageText(SCannotBind), {std::u16string_view(u"127.0.0.1")}), EADDRINUSE));
        EXPECT_EQ(e.errorCode(), EADDRINUSE);
    }
    EXPECT_FALSE(second.GetConnected());
    EXPECT_EQ(second.GetConnectMode(), cmConnect) << "the bind mode lasts for the bind only";
    // Changing the bind address of a listening object is refused with the bare message, without
    // the system form.
    EXPECT_EQ(MessageOf<SocketException>([&] { listener.vio.SetBindAddress(u"localhost"); }),
              VioMessageText(SCannotChangeHost));
}

TEST(VioServer, CloseDuringAPendingReceiveReturns) {
    Listener listener;
    TVxVioTcp client(u"127.0.0.1", listener.port, ivIPv4);
    client.Connect();
    listener.vio.BeginAccept(nullptr);
    std::unique_ptr<TVxVioTcp> server = listener.vio.EndAccept();
    std::uint8_t buffer[4];
    int calls = 0;
    server->BeginReceive(buffer, 0, 4, [&](TVxVio&) { ++calls; });
    server->Close();
    EXPECT_FALSE(server->GetConnected());
    // A receive that Close cancels completes without calling back, so the callback count stays 0.
    EXPECT_EQ(calls, 0) << "a receive ended by Close calls nobody";
    server->Close();  // a second Close finds nothing left to wait for
}

// The owner of an accepted connection frees it from inside its receive callback; the receive thread must
// not touch it afterwards. Its own process per run: a use of the freed connection ends that process under
// the sanitizers.
TEST(VioServer, AConnectionFreedFromItsOwnReceiveCallbackIsNotUsedAfterwards) {
    // Three runs, each in a fresh process that must exit with status 0 within 60 seconds;
    // SCOPED_TRACE tags any failure with its run number.
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        EXPECT_EQ(0, kes::test::RunHelperProcess({KES_RECEIVE_CALLBACK_HELPER, "20"}, {}, std::chrono::seconds(60)));
    }
}

TEST(VioServer, CloseFromAnotherThreadEndsABlockedAccept) {
    const struct {
        const char* name;
        std::function<void(TVxVioTcp&)> accept;
    } ways[] = {
        {"Accept",
         [](TVxVioTcp& vio) {
             int sd = -1;
             std::unique_ptr<sockaddr_storage> address;
             vio.Accept(sd, address);
         }},
        {"BeginAccept",
         [](TVxVioTcp& vio) {
             vio.BeginAccept(nullptr);
             vio.EndAccept();
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        Listener listener;
        std::u16string failure;
        rtl::Event ended;
        std::thread acceptor([&] {
            // The message is stored before the event is set, and the join below orders the two, so
            // the main thread reads failure only once the acceptor is done.
            failure = MessageOf<SocketException>([&] { way.accept(listener.vio); });
            ended.SetEvent();
        });
        // The pause only makes it likely that the acceptor is already blocked; if Close came
        // first, the accept fails at once, and the expected message stays the same.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the acceptor blocks meanwhile
        listener.vio.Close();
        // If the acceptor is still blocked after 5 seconds, a real connection releases it, so that
        // join returns and the test fails on woken instead of hanging.
        const bool woken = ended.WaitFor(5000) == rtl::Event::WaitResult::Signaled;
        if (!woken) {
            // Still blocked: a connection releases it, so that the test can end.
            TVxVioTcp release(u"127.0.0.1", listener.port, ivIPv4);
            release.TryConnect();
        }
        acceptor.join();
        EXPECT_TRUE(woken) << "Close wakes the blocked accept";
        EXPECT_EQ(U8(failure), "Error on accepting of incoming connection attempt: the socket was closed");
        // Once closed, the port refuses connections, so TryConnect fails with ECONNREFUSED rather
        // than timing out.
        TVxVioTcp late(u"127.0.0.1", listener.port, ivIPv4);
        EXPECT_FALSE(late.TryConnect()) << "nothing listens after Close";
        EXPECT_EQ(late.LastErrorCode(), ECONNREFUSED);
    }
}

TEST(VioServer, PortsOutsideTheTcpRangeAreRefusedByBindAndConnect) {
    for (const int port : {-1, 65536, 70000, 105647}) {
        SCOPED_TRACE(port);
        // The expected text keeps the port as given, so -1 shows as "-1"; Bind and Connect give
        // the same message, and neither leaves the object connected.
        const std::string expected =
            "Port " + std::to_string(port) + " is out of range: a TCP port lies between 0 and 65535";
        TVxVioTcp server;
        server.SetBindAddress(u"127.0.0.1");
        server.SetPort(port);
        EXPECT_EQ(U8(MessageOf<SocketException>([&] { server.Bind(); })), expected);
        EXPECT_FALSE(server.GetConnected());
        TVxVioTcp client(u"127.0.0.1", port, ivIPv4);
        EXPECT_EQ(U8(MessageOf<SocketException>([&] { client.Connect(); })), expected);
        EXPECT_FALSE(client.GetConnected());
    }
}

TEST(VioServer, AnEmptyBindAddressBindsToAnyAddress) {
    TVxVioTcp any;
    ASSERT_TRUE(any.GetBindAddress().empty());
    // Running Bind through MessageOf makes an unexpected exception show its own text in the
    // failure output instead of aborting the test.
    ASSERT_EQ(U8(MessageOf<SocketException>([&] { any.Bind(); })), "(nothing raised)");
    any.Listen(1);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ASSERT_EQ(getsockname(any.GetSocket(), reinterpret_cast<sockaddr*>(&bound), &length), 0);
    EXPECT_EQ(bound.sin_family, AF_INET);
    EXPECT_EQ(bound.sin_addr.s_addr, htonl(INADDR_ANY));
    TVxVioTcp client(u"127.0.0.1", ntohs(bound.sin_port), ivIPv4);
    EXPECT_TRUE(client.TryConnect()) << U8(client.LastError());
}

TEST(VioServer, AReceiveOfNoBytesIsRefused) {
    Listener listener;
    TVxVioTcp client(u"127.0.0.1", listener.port, ivIPv4);
    client.Connect();
    std::uint8_t buffer[4];
    for (const int count : {0, -1}) {
        SCOPED_TRACE(count);
        EXPECT_EQ(U8(MessageOf<SocketException>([&] { client.BeginReceive(buffer, 0, count, nullptr); })),
                  "Cannot receive " + std::to_string(count) + " bytes: a receive asks for at least 1 byte");
        EXPECT_EQ(MessageOf<rtl::Exception>([&] { client.EndReceive(); }), u"Input/Output error")
            << "no receive is pending";
    }
    // After the refusals a valid receive still starts; a second Begin while it is pending is
    // refused with the I/O text.
    client.BeginReceive(buffer, 0, 4, nullptr);
    EXPECT_EQ(MessageOf<rtl::Exception>([&] { client.BeginReceive(buffer, 0, 4, nullptr); }), u"Input/Output error")
        << "a receive of 4 bytes is pending";
}

}  // namespace

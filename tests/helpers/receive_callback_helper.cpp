// A TCP connection freed from inside its own receive callback, round after round: the tests run it in a
// process of its own and check that it ends normally, which under the sanitizers also means that the
// receive thread never touched the freed connection.
//
//   receive_callback_helper ROUNDS
//
// Each round connects to a loopback listener, begins a receive on the accepted side whose callback reads
// the 4 bytes the client sends and then frees the accepted connection (its only owner), and waits until
// the receive thread has ended.
//
// Exit status: 0 when every round ended so; 2 for bad arguments; 3 when a socket call failed or the bytes
// read were wrong; 4 when a callback did not come; 5 when a receive thread outlived its connection.

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "monitor/vio_tcp.h"
#include "rtl/event.h"
#include "rtl/text.h"

namespace {

using namespace monitor;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kCallbackWaitMs = 10000;
constexpr auto kThreadEndWait = std::chrono::seconds(10);

int ThreadCount() {
    int count = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(tasks))
            if (entry->d_name[0] != '.') ++count;
        ::closedir(tasks);
    }
    return count;
}

bool WaitForThreadCount(int count) {
    const auto deadline = Clock::now() + kThreadEndWait;
    while (ThreadCount() > count) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// One round; the exit status of its failure, or 0.
int FreeFromInsideTheCallback(TVxVioTcp& listener, int port, int threadsBefore) {
    TVxVioTcp client(u"127.0.0.1", port, ivIPv4);
    client.Connect();
    int sd = -1;
    std::unique_ptr<sockaddr_storage> address;
    listener.Accept(sd, address);
    std::unique_ptr<TVxVioTcp> server = listener.CreateNew(sd, std::move(address));

    std::uint8_t buffer[4] = {};
    int received = -1;
    rtl::Event called;
    server->BeginReceive(buffer, 0, 4, [&](TVxVio& vio) {
        received = vio.EndReceive();
        server.reset();  // the connection's only owner lets it go from inside its callback
        called.SetEvent();
    });
    const std::uint8_t ping[] = {'p', 'i', 'n', 'g'};
    if (client.Write(ping, 0, 4) != 4) return 3;
    if (called.WaitFor(kCallbackWaitMs) != rtl::Event::WaitResult::Signaled) return 4;
    // The callback's event and captures stay until the receive thread is gone.
    if (!WaitForThreadCount(threadsBefore)) return 5;
    if (received != 4 || std::memcmp(buffer, ping, 4) != 0) return 3;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc == 2 ? std::atoi(argv[1]) : 0;
    if (rounds <= 0) {
        std::fprintf(stderr, "usage: %s ROUNDS\n", argv[0]);
        return 2;
    }
    try {
        TVxVioTcp listener;
        listener.SetBindAddress(u"127.0.0.1");
        listener.Bind();
        listener.Listen(4);
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        ::getsockname(listener.GetSocket(), reinterpret_cast<sockaddr*>(&bound), &length);
        // A thread checker starts a thread of its own with the process's first thread: counted before the rounds.
        std::thread([] {}).join();
        const int threadsBefore = ThreadCount();
        for (int round = 0; round < rounds; ++round)
            if (const int failure = FreeFromInsideTheCallback(listener, ntohs(bound.sin_port), threadsBefore)) {
                std::fprintf(stderr, "round %d failed with %d\n", round, failure);
                return failure;
            }
    } catch (const rtl::Exception& e) {
        std::fprintf(stderr, "%s\n", rtl::Utf16ToUtf8(e.message()).c_str());
        return 3;
    }
    return 0;
}

#pragma once
// A relay between clients and the Firebird TCP server on loopback, for tests of connections that the network
// cuts or that a server stops answering. It needs nothing of the test framework, so that helper programs run it in
// their own process too.

#include <poll.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace kes::test {

// The port the Firebird server of the tests listens on.
inline constexpr int kFirebirdServerPort = 3050;

// Forwards loopback connections from its own port to the server. It can cut them all at once, which the client
// then sees as a lost connection (new connections are relayed again afterwards), or stop forwarding for good
// without closing anything, as a server whose host froze: the client's calls then wait for an answer that never
// comes.
class ConnectionRelay {
public:
    explicit ConnectionRelay(int targetPort = kFirebirdServerPort);
    ~ConnectionRelay();
    ConnectionRelay(const ConnectionRelay&) = delete;
    ConnectionRelay& operator=(const ConnectionRelay&) = delete;

    int port() const { return port_; }
    // Closes every relayed connection (both sides); returns how many were open.
    int dropConnections();
    // From its return on, nothing more is forwarded and no connection is accepted, none closed; returns how many
    // connections were open.
    int stopForwarding();
    // Number of connections relayed so far.
    int accepted() const { return accepted_.load(); }

private:
    struct Pair {
        int client;
        int server;
    };
    enum class Request { None, Drop, Freeze };
    void run();
    void wake();
    // Hands the request to the relay thread and waits until it has been carried out; the number of connections
    // that were open then, or -1 when the thread did not answer within five seconds.
    int carryOut(Request request);
    // Forwards what is waiting on the pairs that fds reports, closing the pairs whose either side ended.
    void forward(const std::vector<pollfd>& fds);
    void acceptOne();

    int targetPort_;
    int port_ = 0;
    int listener_ = -1;
    int wakePipe_[2] = {-1, -1};
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::mutex mutex_;
    Request request_ = Request::None;  // guarded by mutex_
    int answer_ = -1;                  // guarded by mutex_
    bool frozen_ = false;              // the relay thread's own
    std::vector<Pair> pairs_;
    std::thread thread_;
};

}  // namespace kes::test

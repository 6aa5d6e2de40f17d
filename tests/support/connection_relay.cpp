/*
 * Relays loopback TCP connections from a port the kernel picks to a target port, all on one
 * background thread. The constructor sets up the listener and a non-blocking wake pipe, then
 * starts run, which polls the pipe, the listener and both sockets of every pair. forward copies
 * what arrived and closes pairs that ended, and acceptOne adds new pairs. Other threads pass Drop
 * or Freeze through request_ and answer_ under mutex_, writing to the pipe so that poll returns;
 * carryOut waits for the answer. The destructor stops and joins the thread before it closes any
 * descriptor.
 */
#include "tests/support/connection_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace kes::test {

namespace {

// Shutdown ends both directions at once, so each peer sees the connection end before the
// descriptors are released.
void ClosePair(int client, int server) {
    ::shutdown(client, SHUT_RDWR);
    ::shutdown(server, SHUT_RDWR);
    ::close(client);
    ::close(server);
}

sockaddr_in Loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

}  // namespace

ConnectionRelay::ConnectionRelay(int targetPort) : targetPort_(targetPort) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("relay: socket failed");
    // Port 0 lets bind pick a free port; getsockname then writes the chosen port back into addr,
    // and port_ takes it from there.
    sockaddr_in addr = Loopback(0);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(listener_);
        throw std::runtime_error("relay: cannot listen");
    }
    port_ = ntohs(addr.sin_port);
    // Non-blocking, so run's drain loop stops at an empty pipe instead of hanging, and wake never
    // blocks on a full one.
    if (::pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(listener_);
        throw std::runtime_error("relay: pipe failed");
    }
    // Started last: a throw above leaves no thread that the destructor would have to join.
    thread_ = std::thread([this] { run(); });
}

// Waking makes poll return at once rather than after its 1000 ms timeout; the join must come
// before any close so the thread never touches a closed descriptor.
ConnectionRelay::~ConnectionRelay() {
    stop_ = true;
    wake();
    thread_.join();
    // pairs_ belongs to the relay thread, so it is only touched here once that thread has ended;
    // frozen pairs are closed here too.
    for (const Pair& p : pairs_) ClosePair(p.client, p.server);
    ::close(listener_);
    ::close(wakePipe_[0]);
    ::close(wakePipe_[1]);
}

// One byte is enough, because run only needs the read end to become readable and then drains
// everything. A failed write on a full pipe loses nothing, since that pipe is already readable.
void ConnectionRelay::wake() {
    const char c = 1;
    (void)!::write(wakePipe_[1], &c, 1);
}

int ConnectionRelay::dropConnections() { return carryOut(Request::Drop); }

int ConnectionRelay::stopForwarding() { return carryOut(Request::Freeze); }

// Resetting answer_ to -1 under the lock keeps an answer left from an earlier request from being
// taken as this one's; the answer is then polled every 2 ms.
int ConnectionRelay::carryOut(Request request) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        request_ = request;
        answer_ = -1;
    }
    wake();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (answer_ >= 0) return answer_;
        }
        ::usleep(2 * 1000);
    }
    // Timed out; request_ stays set, so the thread may still carry the request out later.
    return -1;
}

void ConnectionRelay::run() {
    while (!stop_) {
        // Rebuilt each turn, in this order: 0 is the pipe, 1 the listener, then 2+2i and 3+2i for
        // the client and server of pairs_[i]; forward relies on these positions.
        std::vector<pollfd> fds;
        fds.push_back({wakePipe_[0], POLLIN, 0});
        // Frozen, the relay only waits to be stopped: what the peers send stays unread in the sockets.
        if (!frozen_) {
            fds.push_back({listener_, POLLIN, 0});
            for (const Pair& p : pairs_) {
                fds.push_back({p.client, POLLIN, 0});
                fds.push_back({p.server, POLLIN, 0});
            }
        }
        // An error such as an interrupted poll just starts the turn again; the 1000 ms timeout
        // lets stop_ be checked even without a wake.
        if (::poll(fds.data(), fds.size(), 1000) < 0) continue;
        if (fds[0].revents) {
            char drain[64];
            while (::read(wakePipe_[0], drain, sizeof drain) > 0) {
            }
        }
        Request request = Request::None;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Swapping leaves None behind, so each request is handled exactly once.
            std::swap(request, request_);
        }
        if (request != Request::None) {
            // Counted before the drop, so the answer is the number that were open.
            const int open = static_cast<int>(pairs_.size());
            if (request == Request::Drop) {
                for (const Pair& p : pairs_) ClosePair(p.client, p.server);
                pairs_.clear();
            } else {
                frozen_ = true;
            }
            // Published only after the drop or freeze, so carryOut returns only once the action
            // has taken effect.
            std::lock_guard<std::mutex> lock(mutex_);
            answer_ = open;
            // This turn's revents may belong to pairs that were just closed, so nothing is
            // forwarded or accepted until the next poll.
            continue;
        }
        // Frozen, fds holds only the pipe, so neither fds[1] nor the pair entries exist.
        if (frozen_) continue;
        forward(fds);
        // Accepting comes only after forward. Otherwise a new pair would have no entry in fds
        // while forward indexes fds by pair.
        if (fds[1].revents & POLLIN) acceptOne();
    }
}

void ConnectionRelay::forward(const std::vector<pollfd>& fds) {
    char buffer[16384];
    std::vector<Pair> alive;
    for (std::size_t i = 0; i < pairs_.size(); ++i) {
        const Pair& p = pairs_[i];
        bool open = true;
        // Side 0 carries client to server, side 1 server to client; once one side fails, the other
        // is not read.
        for (int side = 0; side < 2 && open; ++side) {
            const pollfd& f = fds[2 + 2 * i + side];
            // POLLHUP and POLLERR are included so that recv reports the end (0) or the error, and
            // the pair is closed.
            if (!(f.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const int from = side == 0 ? p.client : p.server;
            const int to = side == 0 ? p.server : p.client;
            // At most 16384 bytes per side per turn; anything left stays readable and is reported
            // by the next poll.
            const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
            if (n <= 0) {
                open = false;
                break;
            }
            // The sockets are blocking, so each send waits for room; the loop covers partial
            // sends, e.g. 16384 read, 10000 sent, then 6384.
            for (ssize_t sent = 0; sent < n;) {
                // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE that would
                // end the test process.
                const ssize_t k = ::send(to, buffer + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
                if (k <= 0) {
                    open = false;
                    break;
                }
                sent += k;
            }
        }
        if (open)
            alive.push_back(p);
        else
            ClosePair(p.client, p.server);
    }
    // Only the pairs still open are kept, in their old order.
    pairs_.swap(alive);
}

void ConnectionRelay::acceptOne() {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in addr = Loopback(targetPort_);
    // A blocking connect; if the target refuses, the accepted client is closed at once and is not
    // counted.
    if (server < 0 || ::connect(server, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        if (server >= 0) ::close(server);
        ::close(client);
        return;
    }
    pairs_.push_back({client, server});
    // Atomic because accepted() is read from other threads; only pairs that reached the target are
    // counted.
    ++accepted_;
}

}  // namespace kes::test

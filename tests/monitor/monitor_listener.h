#pragma once
// A loopback TCP listener that plays the external monitor application in tests: it accepts
// connections, keeps every byte each one sends, and decodes the monitor wire format on its own.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kes::test {

// One message as it arrived, every field the wire carries; fields a type lacks stay empty.
struct WireMessage {
    std::int32_t type = 0;
    std::int32_t processId = 0;
    std::int32_t eventType = 0;
    std::string description;
    std::string exeName;
    std::int32_t eventId = 0;
    std::uint32_t time = 0;
    std::int32_t objectId = 0;
    std::string objectName;
    std::int32_t objectType = 0;
    std::string objectTypeName;
    std::int32_t parentId = 0;
    std::string parentName;
    std::int32_t parentType = 0;
    std::string parentTypeName;
    std::string sql;
    struct Param {
        std::string name, dataType, paramType, value;
    };
    std::vector<Param> params;
    std::vector<std::string> callStack;
    std::int32_t failed = 0;
    std::string errorText;
    std::int32_t rowsAffected = 0;
};

// Decodes as many whole messages as the bytes hold; an unknown type stops the decoding and sets bad.
inline std::vector<WireMessage> DecodeWire(const std::vector<std::uint8_t>& bytes, bool* bad = nullptr) {
    std::vector<WireMessage> out;
    std::size_t pos = 0;
    if (bad) *bad = false;
    struct Short {};
    auto integer = [&]() -> std::int32_t {
        if (bytes.size() - pos < 4) throw Short{};
        const std::uint32_t v = (std::uint32_t{bytes[pos]} << 24) | (std::uint32_t{bytes[pos + 1]} << 16) |
                                (std::uint32_t{bytes[pos + 2]} << 8) | std::uint32_t{bytes[pos + 3]};
        pos += 4;
        return static_cast<std::int32_t>(v);
    };
    auto text = [&]() -> std::string {
        const std::int32_t n = integer();
        if (n < 0 || bytes.size() - pos < static_cast<std::size_t>(n)) throw Short{};
        std::string s(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                      bytes.begin() + static_cast<std::ptrdiff_t>(pos) + n);
        pos += static_cast<std::size_t>(n);
        return s;
    };
    auto params = [&](WireMessage& m) {
        const std::int32_t n = integer();
        for (std::int32_t i = 0; i < n; ++i) {
            WireMessage::Param p;
            p.name = text();
            p.dataType = text();
            p.paramType = text();
            p.value = text();
            m.params.push_back(p);
        }
    };
    while (pos < bytes.size()) {
        const std::size_t start = pos;
        try {
            WireMessage m;
            m.type = integer();
            switch (m.type) {
                case 6: break;
                case 1:
                case 2:
                case 4:
                case 5:
                    m.processId = integer();
                    m.eventType = integer();
                    m.description = text();
                    if (m.type == 2) m.exeName = text();
                    if (m.type == 4) {
                        m.eventId = integer();
                        m.time = static_cast<std::uint32_t>(integer());
                        m.objectId = integer();
                        m.objectName = text();
                        m.objectType = integer();
                        m.objectTypeName = text();
                        m.parentId = integer();
                        m.parentName = text();
                        m.parentType = integer();
                        m.parentTypeName = text();
                        m.sql = text();
                        params(m);
                        const std::int32_t lines = integer();
                        for (std::int32_t i = 0; i < lines; ++i) m.callStack.push_back(text());
                    }
                    if (m.type == 5) {
                        m.eventId = integer();
                        m.time = static_cast<std::uint32_t>(integer());
                        m.failed = integer();
                        m.errorText = text();
                        params(m);
                        m.rowsAffected = integer();
                    }
                    break;
                default:
                    if (bad) *bad = true;
                    return out;
            }
            out.push_back(std::move(m));
        } catch (Short) {
            pos = start;
            break;
        }
    }
    return out;
}

// The numbers of the end messages that no start message of the same number came before.
inline std::vector<std::int32_t> EndsWithoutStart(const std::vector<WireMessage>& messages) {
    std::set<std::int32_t> started;
    std::vector<std::int32_t> lone;
    for (const auto& m : messages) {
        if (m.type == 4) started.insert(m.eventId);
        if (m.type == 5 && started.count(m.eventId) == 0) lone.push_back(m.eventId);
    }
    return lone;
}

// The types of the messages, e.g. {2, 6, 6, 4}.
inline std::vector<std::int32_t> TypesOf(const std::vector<WireMessage>& messages) {
    std::vector<std::int32_t> types;
    for (const auto& m : messages) types.push_back(m.type);
    return types;
}

// A port on 127.0.0.1 that nothing listens on (it was free a moment ago).
inline int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// A monitor that has stopped reading: it listens on 127.0.0.1 and never accepts, so each connection's bytes fill its
// small receive buffer and the sender's buffer, and then a send waits.
class SilentListener {
public:
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int small = 4096;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0) return;
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~SilentListener() { ::close(fd_); }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// The most a TCP socket's send buffer grows to on this system (4 MiB when it cannot be read).
inline long LargestSendBuffer() {
    std::ifstream in("/proc/sys/net/ipv4/tcp_wmem");
    long least = 0, initial = 0, most = 0;
    return in >> least >> initial >> most ? most : 4L << 20;
}

// Makes a monitor client's send thread wait in a send that a monitor holding its reading does not take, whatever the
// system's buffers grow to: sendLarge queues a message of a megabyte or more on the wire, and they are queued until
// more of them wait than the largest send buffer takes and the head of the queue stays where it is for half a second.
// Whether it does.
template <class Vigil, class SendLarge>
bool StallSending(const Vigil& vigil, SendLarge sendLarge) {
    for (long queued = 0; queued <= LargestSendBuffer(); queued += 1L << 20) sendLarge();
    for (int tries = 0; tries < 20; ++tries) {
        const int head = vigil.Cache().Head();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (!vigil.Cache().Empty() && vigil.Cache().Head() == head) return true;
        sendLarge();
    }
    return false;
}

class MonitorListener {
public:
    struct Connection {
        std::vector<std::uint8_t> bytes;
        bool closedByPeer = false;
    };

    // Listens on 127.0.0.1 at the port (0: any free one). Without start, connections wait in the
    // backlog until Start (for tests that fork before any thread exists). A receive buffer size above 0 is given
    // to every connection (a small one makes a sender wait soon while the monitor holds its reading).
    explicit MonitorListener(int port = 0, bool start = true, int receiveBuffer = 0) : receiveBuffer_(receiveBuffer) {
        Listen(port);
        if (start) Start();
    }
    void Start() {
        if (listenFd_ != -1 && !thread_.joinable()) thread_ = std::thread([this] { Run(); });
    }
    ~MonitorListener() { Stop(); }
    MonitorListener(const MonitorListener&) = delete;
    MonitorListener& operator=(const MonitorListener&) = delete;

    int Port() const { return port_; }
    bool Listening() const { return listenFd_ != -1; }

    // Closes the listening socket and every accepted connection, as a monitor that quits.
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (listenFd_ != -1) ::close(listenFd_);
        listenFd_ = -1;
        std::lock_guard lock(mutex_);
        for (int fd : fds_)
            if (fd != -1) ::close(fd);
        for (auto& fd : fds_) fd = -1;
    }

    // Listens again on the same port, keeping what earlier connections received.
    void Restart() {
        Stop();
        Listen(port_);
        Start();
    }

    // While held, the monitor accepts connections but reads nothing from them, as one that stopped reading.
    void Hold(bool held) { held_ = held; }

    std::size_t ConnectionCount() const {
        std::lock_guard lock(mutex_);
        return connections_.size();
    }
    Connection ConnectionAt(std::size_t i) const {
        std::lock_guard lock(mutex_);
        return connections_.at(i);
    }
    std::vector<WireMessage> Messages(std::size_t connection) const {
        return DecodeWire(ConnectionAt(connection).bytes);
    }

    // Waits (bounded) until the predicate holds; the result is whether it did.
    bool WaitUntil(const std::function<bool(const MonitorListener&)>& done,
                   std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        std::unique_lock lock(mutex_);
        for (;;) {
            lock.unlock();
            const bool ok = done(*this);
            lock.lock();
            if (ok) return true;
            if (std::chrono::steady_clock::now() >= end) return false;
            changed_.wait_for(lock, std::chrono::milliseconds(20));
        }
    }
    // Waits until connection i has received at least n messages.
    bool WaitForMessages(std::size_t connection, std::size_t n,
                         std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) const {
        return WaitUntil(
            [&](const MonitorListener& l) {
                return l.ConnectionCount() > connection && l.Messages(connection).size() >= n;
            },
            limit);
    }

private:
    void Listen(int port) {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (receiveBuffer_ > 0)
            ::setsockopt(listenFd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer_, sizeof receiveBuffer_);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listenFd_, 8) != 0) {
            ::close(listenFd_);
            listenFd_ = -1;
            return;
        }
        socklen_t len = sizeof a;
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        stop_ = false;
    }

    void Run() {
        std::vector<std::uint8_t> chunk(65536);
        while (!stop_) {
            std::vector<pollfd> polls{{listenFd_, POLLIN, 0}};
            std::vector<std::size_t> owners{0};
            if (!held_) {
                std::lock_guard lock(mutex_);
                for (std::size_t i = 0; i < fds_.size(); ++i)
                    if (fds_[i] != -1) {
                        polls.push_back({fds_[i], POLLIN, 0});
                        owners.push_back(i);
                    }
            }
            if (::poll(polls.data(), polls.size(), 20) <= 0) continue;
            if (polls[0].revents & POLLIN) {
                const int fd = ::accept(listenFd_, nullptr, nullptr);
                if (fd != -1) {
                    std::lock_guard lock(mutex_);
                    fds_.push_back(fd);
                    connections_.emplace_back();
                }
            }
            for (std::size_t k = 1; k < polls.size(); ++k) {
                if (!(polls[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t n = ::recv(polls[k].fd, chunk.data(), chunk.size(), 0);
                std::lock_guard lock(mutex_);
                auto& c = connections_[owners[k]];
                if (n > 0) {
                    c.bytes.insert(c.bytes.end(), chunk.begin(), chunk.begin() + n);
                } else {
                    c.closedByPeer = true;
                    ::close(fds_[owners[k]]);
                    fds_[owners[k]] = -1;
                }
            }
            changed_.notify_all();
        }
    }

    int port_ = 0;
    int listenFd_ = -1;
    const int receiveBuffer_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> held_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<int> fds_;
    std::vector<Connection> connections_;
};

// No connection of the listener got an end without its start, nor an end twice.
inline void ExpectEveryEndAfterItsStart(const MonitorListener& listener) {
    for (std::size_t c = 0; c < listener.ConnectionCount(); ++c) {
        const auto messages = listener.Messages(c);
        EXPECT_EQ(EndsWithoutStart(messages), std::vector<std::int32_t>{}) << "connection " << c;
        std::vector<std::int32_t> ends;
        for (const auto& m : messages)
            if (m.type == 5) ends.push_back(m.eventId);
        std::sort(ends.begin(), ends.end());
        EXPECT_EQ(std::adjacent_find(ends.begin(), ends.end()), ends.end()) << "an end twice on connection " << c;
    }
}

}  // namespace kes::test

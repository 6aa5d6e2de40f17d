/*
 * TCP connection built on the socket base. It resolves and connects or binds, listens and accepts,
 * wraps accepted handles in new connection objects, and reads and writes bytes. TryConnect drives
 * InternalConnect, which resolves the host and creates a socket when none is given. It then either
 * binds or runs a non-blocking connect that a stop flag or a deadline can end. On success the
 * address is kept in FRemoteSockAddr and the stored socket options are applied. Accepts register
 * through AcceptScope under FAcceptLock. BeforeClosing shuts a listening socket down and waits on
 * FAcceptsEnded until FAccepting reaches zero. Begin/End pairs run their operation at once and
 * keep any exception for the matching End.
 */
#include "monitor/vio_tcp.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "monitor/host_lookup.h"
#include "monitor/vio_consts.h"

namespace monitor {

namespace {

// Longest single poll, in milliseconds. Stop flags are checked between slices, so a stop takes
// effect within about this time.
constexpr int kPollSliceMs = 50;

[[noreturn]] void RaiseNotConnected() { throw SocketException(std::u16string(VioMessageText(SSocketNotConnected))); }

// Waits for a non-blocking connect to finish; returns 0 or the error number of the failure.
int AwaitConnect(int sd, int timeoutMs, const std::atomic<bool>* stop, bool& timedOut) {
    using Clock = std::chrono::steady_clock;
    // A time-out of 0 or less means no deadline. The deadline is then never checked, and only the
    // stop flag or the socket ends the wait.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    for (;;) {
        // A stop returns ECANCELED. timedOut is set only on the deadline path, which lets the
        // caller choose the time-out message.
        if (stop && stop->load()) return ECANCELED;
        int slice = kPollSliceMs;
        if (timeoutMs > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                timedOut = true;
                return ETIMEDOUT;
            }
            // The last slice is shortened so the deadline is not overshot; for example, 30 ms left
            // gives a 30 ms poll.
            if (left < slice) slice = static_cast<int>(left);
        }
        pollfd p{sd, POLLOUT, 0};
        const int rc = ::poll(&p, 1, slice);
        if (rc < 0) {
            // An interrupted poll restarts, and the deadline still counts from the original start.
            if (errno == EINTR) continue;
            return errno;
        }
        if (rc == 0) continue;
        int error = 0;
        socklen_t len = sizeof error;
        // Writable means the connect has finished. SO_ERROR then holds its outcome: 0 for success,
        // or the errno of the failure.
        if (::getsockopt(sd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return errno;
        return error;
    }
}

}  // namespace

// Repeated here because the base destructor's qualified calls would not reach this class's
// CloseSocket, which also drops the remote address and the listening state.
TVxVioTcp::~TVxVioTcp() {
    rtl::IgnoreExceptions([this] { Close(); });
    if (FSd != -1) TVxVioTcp::CloseSocket();
}

void TVxVioTcp::BeforeClosing() {
    TVxVioSocket::BeforeClosing();
    std::unique_lock lock(FAcceptLock);
    // Shut down for reading, a listening socket stops listening and wakes the accepts waiting on it; the
    // handle goes only after they have left it.
    if (FListening) SocketShutdown(FSd, SHUT_RDWR);
    // wait releases FAcceptLock while blocked, which AcceptScope's destructor needs in order to
    // decrement FAccepting and notify.
    FAcceptsEnded.wait(lock, [this] { return FAccepting == 0; });
}

void TVxVioTcp::CloseSocket() {
    TVxVioSocket::CloseSocket();
    FRemoteSockAddr.reset();
    FListening = false;
}

TVxVioTcp::AcceptScope::AcceptScope(TVxVioTcp& vio) : FVio(vio) {
    std::lock_guard lock(vio.FAcceptLock);
    // The check and the increment happen under the same lock as BeforeClosing's wait. An accept
    // therefore either counts before that wait or is refused.
    if (vio.FClosing.load()) vio.RaiseAcceptEndedByClose();
    ++vio.FAccepting;
    // The handle is captured under the lock, so the accept uses the listener that was open when it
    // registered.
    FListener = vio.FSd;
}

TVxVioTcp::AcceptScope::~AcceptScope() {
    std::lock_guard lock(FVio.FAcceptLock);
    // The last accept to leave wakes the closer.
    if (--FVio.FAccepting == 0) FVio.FAcceptsEnded.notify_all();
}

socklen_t TVxVioTcp::GetSockAddrSize(const sockaddr* address) noexcept {
    // Returns 28 for an AF_INET6 address, and 16 for any other family or a null pointer.
    return address && address->sa_family == AF_INET6 ? 28 : 16;
}

const sockaddr* TVxVioTcp::GetRemoteSockAddr() const {
    // Throws the not-connected error when no address is kept, that is, before a connect or bind
    // succeeded or after closing.
    if (!FRemoteSockAddr) RaiseNotConnected();
    return reinterpret_cast<const sockaddr*>(FRemoteSockAddr.get());
}

bool TVxVioTcp::InternalConnect(std::u16string_view host, int port, TIPVersion ipVersion, TVxConnectMode mode,
                                std::unique_ptr<sockaddr_storage>& addressCopy, int& sd, std::u16string& errorText,
                                int& errorCode, int timeoutMs, const std::atomic<bool>* stop) {
    // Cleared first, so addressCopy holds an address only on success.
    addressCopy.reset();
    // The port is checked before any lookup. For example, 70000 or -1 fails with code 0, and no
    // socket is touched.
    if (!IsPortInRange(port)) {
        errorCode = 0;
        errorText = PortOutOfRangeText(u"Port", port);
        return false;
    }
    // Shared failure path for errors once sd may exist. It builds the system-form text with the
    // host as the %s argument, then closes sd, including a handle the caller passed in; a -1
    // handle is skipped.
    auto fail = [&](int message, int code, std::u16string_view argument) {
        errorCode = code;
        errorText = SystemErrorText(FormatText(VioMessageText(message), {argument}), code);
        SocketClose(sd);
        sd = -1;
        return false;
    };
    AddrInfoPtr info;
    // With a stop flag the lookup is given up at the stop, not waited for.
    const THostLookupResult resolved = LookUpHost(host, ipVersion, info, mode == cmBind, stop);
    // A stopped lookup is reported as a cancelled connect, not as an unknown host.
    if (resolved.stopped) return fail(SCannotConnect, ECANCELED, host);
    if (resolved.code != 0 || !info) {
        // The code is the errno only for a system failure of the resolver; other resolver errors
        // carry 0. A handle the caller passed in is left open for the caller to close.
        errorCode = resolved.code == EAI_SYSTEM ? resolved.systemError : 0;
        errorText = UnknownHostText(host, resolved.code, resolved.systemError);
        return false;
    }
    // Only the first address of the list is tried.
    const addrinfo& entry = *info;
    // A handle passed in is reused. A new one takes the first entry's family and gets keep-alive
    // switched on.
    if (sd == -1) {
        sd = SocketCreate(entry.ai_family, SOCK_STREAM, IPPROTO_TCP);
        if (sd == -1) {
            errorCode = GetSocketError();
            errorText = SystemErrorText(VioMessageText(SCannotCreateSocket), errorCode);
            return false;
        }
        SocketKeepalive(sd, true);
    }

    // The resolved address is copied into storage large enough for either family. The port is then
    // written in network byte order into that family's port field, since the lookup asked for no
    // service.
    sockaddr_storage address{};
    std::memcpy(&address, entry.ai_addr, entry.ai_addrlen);
    const auto netPort = htons(static_cast<std::uint16_t>(port));
    if (address.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&address)->sin6_port = netPort;
    else
        reinterpret_cast<sockaddr_in*>(&address)->sin_port = netPort;

    if (mode == cmBind) {
        // SO_REUSEADDR lets the bind succeed while an earlier socket on the same port is still in
        // TIME_WAIT.
        int one = 1;
        ::setsockopt(sd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(sd, reinterpret_cast<const sockaddr*>(&address), entry.ai_addrlen) != 0) {
            const int error = errno;
            return fail(SCannotBind, error, host);
        }
        // For a bind, the kept address is the local one, which Accept later uses to size its
        // address buffer.
        addressCopy = std::make_unique<sockaddr_storage>(address);
        return true;
    }

    // The connect runs without blocking so that a stop request (library unload) ends it promptly.
    const int flags = ::fcntl(sd, F_GETFL, 0);
    // The original flags are kept so that blocking mode can be restored after the connect.
    if (flags == -1 || ::fcntl(sd, F_SETFL, flags | O_NONBLOCK) == -1) return fail(SCannotConnect, errno, host);
    int error = 0;
    bool timedOut = false;
    // A stop that came during the lookup opens no connection.
    if (stop && stop->load()) return fail(SCannotConnect, ECANCELED, host);
    if (::connect(sd, reinterpret_cast<const sockaddr*>(&address), entry.ai_addrlen) != 0) {
        error = errno;
        // EINPROGRESS is the usual answer of a non-blocking connect, and EINTR also leaves the
        // connect running, so AwaitConnect finishes both.
        if (error == EINPROGRESS || error == EINTR) error = AwaitConnect(sd, timeoutMs, stop, timedOut);
    }
    // Blocking mode is restored only on success; the failure paths close the socket anyway.
    if (error == 0 && ::fcntl(sd, F_SETFL, flags) == -1) error = errno;
    if (timedOut) {
        // fail closes the socket and sets the code. The text is then replaced by the time-out
        // message, e.g. "Cannot connect to server on host 'db': Connection timed out".
        fail(SCannotConnect, error, host);
        errorText = FormatText(VioMessageText(SConnectTimedOut), {host});
        return false;
    }
    if (error != 0) return fail(SCannotConnect, error, host);

    addressCopy = std::make_unique<sockaddr_storage>(address);
    return true;
}

bool TVxVioTcp::TryConnect() {
    TVxVioSocket::TryConnect();
    ClearLastError();
    // An empty host becomes localhost and is stored back into FHostName, so it remains after the
    // call.
    if (FHostName.empty()) FHostName = u"localhost";
    // Bind mode resolves the bind address; connect mode resolves the host name.
    const std::u16string& host = FConnectMode == cmBind ? FBindAddress : FHostName;
    // Converts seconds to milliseconds, with 0 meaning no deadline, capped at INT_MAX; for
    // example, 3000000 seconds gives 2147483647.
    const long long timeoutMs = FConnectionTimeout > 0 ? static_cast<long long>(FConnectionTimeout) * 1000 : 0;
    const int cappedMs = timeoutMs > 2147483647 ? 2147483647 : static_cast<int>(timeoutMs);
    std::unique_ptr<sockaddr_storage> address;
    std::u16string errorText;
    int errorCode = 0;
    // FSd is passed by reference, so InternalConnect creates the socket straight into it and may
    // already have reset it to -1 on failure.
    if (!InternalConnect(host, FPort, FIPVersion, FConnectMode, address, FSd, errorText, errorCode, cappedMs,
                         FStop)) {
        SetLastError(std::move(errorText), errorCode);
        // Releases whatever InternalConnect left behind: an open handle, a kept address and the
        // listening flag.
        CloseSocket();
        return false;
    }
    try {
        FRemoteSockAddr = std::move(address);
        // Prompt sending is requested only on outgoing connections, not on a bound listener.
        if (FConnectMode == cmConnect) SocketFastsend(FSd);
        // Options stored while closed are applied now. Buffers at the default size are left to the
        // system.
        Set_SendTimeout(FSd, FSendTimeout);
        Set_ReceiveTimeout(FSd, FReceiveTimeout);
        if (FSendBuffer != kDefaultBufferSize) Set_SendBuffer(FSd, FSendBuffer);
        if (FReceiveBuffer != kDefaultBufferSize) Set_ReceiveBuffer(FSd, FReceiveBuffer);
    } catch (...) {
        // A failure while applying options leaves no half-configured socket open.
        CloseSocket();
        throw;
    }
    return true;
}

void TVxVioTcp::Connect() {
    if (!TryConnect()) RaiseConnectError();
}

void TVxVioTcp::RaiseConnectError() const {
    // Without a recorded text, the unknown-error message is thrown instead.
    if (FLastError.empty()) throw SocketException(std::u16string(VioMessageText(SUnknownSocketError)));
    throw SocketException(FLastError, FLastErrorCode);
}

void TVxVioTcp::RaiseSystemError(int message, int code) {
    SetLastError(SystemErrorText(VioMessageText(message), code), code);
    throw SocketException(FLastError, code);
}

void TVxVioTcp::RaiseAcceptEndedByClose() {
    SetLastError(std::u16string(kAcceptEndedByClose), 0);
    throw SocketException(FLastError);
}

void TVxVioTcp::Bind() {
    // Bind needs a closed object. It reuses TryConnect with cmBind and restores cmConnect on every
    // path, including an exception.
    rtl::Assert(FSd == -1, "VxVioTcp");
    FConnectMode = cmBind;
    bool bound = false;
    try {
        bound = TryConnect();
    } catch (...) {
        FConnectMode = cmConnect;
        throw;
    }
    FConnectMode = cmConnect;
    if (!bound) RaiseConnectError();
}

void TVxVioTcp::Listen(int backlog) {
    // A connection closed with unsent data gets up to 5 seconds to deliver it.
    const linger lingerOption{1, 5};
    ::setsockopt(FSd, SOL_SOCKET, SO_LINGER, &lingerOption, sizeof lingerOption);
    // On failure the socket is closed before raising, so the object returns to the closed state.
    if (::listen(FSd, backlog) == 0) {
        FListening = true;
        return;
    }
    const int error = errno;
    CloseSocket();
    RaiseSystemError(SErrorOnListening, error);
}

void TVxVioTcp::Accept(int& sd, std::unique_ptr<sockaddr_storage>& address) {
    // Registers with the closer for the length of the call; it is refused at once if closing has
    // begun.
    const AcceptScope scope(*this);
    auto copy = std::make_unique<sockaddr_storage>();
    // The address length starts at the bound address's size, or the full storage size when none is
    // kept. accept4 writes the peer's actual length back.
    socklen_t length = FRemoteSockAddr ? GetSockAddrSize(reinterpret_cast<const sockaddr*>(FRemoteSockAddr.get()))
                                       : static_cast<socklen_t>(sizeof(sockaddr_storage));
    int accepted;
    do {
        // Uses the listener handle captured at registration, and retries while the call is
        // interrupted.
        accepted = ::accept4(scope.Listener(), reinterpret_cast<sockaddr*>(copy.get()), &length, SOCK_CLOEXEC);
    } while (accepted == -1 && errno == EINTR);
    if (accepted == -1) {
        const int error = errno;
        // A failure caused by the shutdown in BeforeClosing is reported as an accept ended by
        // close, with code 0, rather than as a system error.
        if (FClosing.load()) RaiseAcceptEndedByClose();
        RaiseSystemError(SErrorOnAccepting, error);
    }
    sd = accepted;
    address = std::move(copy);
}

std::unique_ptr<TVxVioTcp> TVxVioTcp::CreateNew(int sd, std::unique_ptr<sockaddr_storage> address) {
    // The new object owns sd. Its host and port stay empty, and it takes only this object's IP
    // version.
    auto vio = std::make_unique<TVxVioTcp>(std::u16string(), 0, FIPVersion);
    vio->FSd = sd;  // owned from here on, also when a step below fails
    vio->FRemoteSockAddr = std::move(address);
    SocketFastsend(sd);
    // Keep-alive on the new socket copies this listener's setting, read with getsockopt.
    SocketKeepalive(sd, GetSocketOption(SOL_SOCKET, SO_KEEPALIVE) != 0);
    return vio;
}

int TVxVioTcp::GetSocketOption(int level, int name) {
    int value = 0;
    socklen_t length = sizeof value;
    // A failed read throws with the errno as code; on success the int value is returned, e.g.
    // nonzero for an enabled flag.
    if (::getsockopt(FSd, level, name, &value, &length) != 0) RaiseSystemError(SErrorOnRetrievingOptions, errno);
    return value;
}

int TVxVioTcp::SetSocketOption(int level, int name, int value) noexcept {
    // Returns setsockopt's result of 0 or -1, without raising or recording an error.
    return ::setsockopt(FSd, level, name, &value, sizeof value);
}

namespace {

[[noreturn]] void RaiseOutOfTurn() { throw SocketException(std::u16string(VioMessageText(SSocketError))); }

// Runs one Begin operation: its failure is kept for End, and the callback is told either way.
template <class Operation>
void RunBegun(TVxVio& vio, std::exception_ptr& error, const TAsyncCallback& callback, Operation&& operation) {
    // The slot is cleared first, so End sees only this run's failure.
    error = nullptr;
    try {
        operation();
    } catch (...) {
        error = std::current_exception();
    }
    // The callback runs after the operation, on the same thread, with or without an error.
    if (callback) callback(vio);
}

void RethrowKept(std::exception_ptr& error) {
    // exchange empties the slot before rethrowing, so a kept failure is thrown only once.
    if (error) std::rethrow_exception(std::exchange(error, nullptr));
}

}  // namespace

void TVxVioTcp::BeginConnect(TAsyncCallback callback) {
    // A second Begin before its End, or an End without a Begin, throws the plain socket error.
    if (FBeginConnect) RaiseOutOfTurn();
    FBeginConnect = true;
    RunBegun(*this, FConnectError, callback, [this] { Connect(); });
}

void TVxVioTcp::EndConnect() {
    if (!FBeginConnect) RaiseOutOfTurn();
    FBeginConnect = false;
    RethrowKept(FConnectError);
}

void TVxVioTcp::BeginAccept(TAsyncCallback callback) {
    if (FBeginAccept) RaiseOutOfTurn();
    FBeginAccept = true;
    // A connection accepted earlier but never taken by EndAccept is dropped here.
    FAcceptedSocket.reset();
    RunBegun(*this, FAcceptError, callback, [this] {
        // CreateNew still reads the listening socket: Close waits for it too.
        const AcceptScope scope(*this);
        int sd = -1;
        std::unique_ptr<sockaddr_storage> address;
        Accept(sd, address);
        FAcceptedSocket = CreateNew(sd, std::move(address));
    });
}

std::unique_ptr<TVxVioTcp> TVxVioTcp::EndAccept() {
    if (!FBeginAccept) RaiseOutOfTurn();
    FBeginAccept = false;
    RethrowKept(FAcceptError);
    // Hands over ownership; the slot is empty afterwards until the next BeginAccept.
    return std::move(FAcceptedSocket);
}

int TVxVioTcp::ReadNoWait(std::uint8_t* buffer, int offset, int count) {
    if (FSd == -1) RaiseNotConnected();
    ClearLastError();
    for (int retry = 0;; ++retry) {
        // A return of 0 from recv means the peer closed and is passed on as is. An error also
        // returns 0, told apart only by the last error.
        const ssize_t n = ::recv(FSd, buffer + offset, static_cast<std::size_t>(count), 0);
        if (n >= 0) return static_cast<int>(n);
        const int error = errno;
        // An interrupted receive is retried up to three times, 50 ms apart; a fourth EINTR is
        // reported as an error.
        if (error == EINTR && retry < 3) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        SetLastError(SystemErrorText(VioMessageText(SErrorOnDataReading), error), error);
        return 0;
    }
}

int TVxVioTcp::WriteNoWait(const std::uint8_t* buffer, int offset, int count) {
    if (FSd == -1) RaiseNotConnected();
    ClearLastError();
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a signal.
    const ssize_t n = ::send(FSd, buffer + offset, static_cast<std::size_t>(count), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int>(n);
    const int error = errno;
    SetLastError(SystemErrorText(VioMessageText(SErrorOnDataWriting), error), error);
    return 0;
}

int TVxVioTcp::Write(const std::uint8_t* buffer, int offset, int count) {
    if (FSd == -1) {
        SetLastError(std::u16string(VioMessageText(SInvalidSocketWriting)), 0);
        return 0;
    }
    // Without a stop flag the base Write handles the transfer; with one, the stoppable loop does.
    if (!FSendStop) return TVxVio::Write(buffer, offset, count);
    return WriteUntilStopped(buffer, offset, count);
}

int TVxVioTcp::WriteUntilStopped(const std::uint8_t* buffer, int offset, int count) {
    using Clock = std::chrono::steady_clock;
    ClearLastError();
    const auto fail = [this](int error) {
        SetLastError(SystemErrorText(VioMessageText(SErrorOnDataWriting), error), error);
    };
    // The time-out counts from the last progress, not from the start, so a slow peer that keeps
    // taking bytes never times out. A value of 0 or less waits without limit.
    const long long timeoutMs = static_cast<long long>(FSendTimeout) * 1000;
    auto progressed = Clock::now();
    int sent = 0;
    while (sent < count) {
        // The stop flag is checked before each send, so a stop ends the write within about one
        // poll slice.
        if (FSendStop->load()) {
            fail(ECANCELED);
            break;
        }
        const ssize_t n = ::send(FSd, buffer + offset + sent, static_cast<std::size_t>(count - sent),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<int>(n);
            progressed = Clock::now();
            continue;
        }
        // A send that took 0 bytes is treated like a full buffer.
        const int error = n < 0 ? errno : EAGAIN;
        if (error == EINTR) continue;
        if (error != EAGAIN && error != EWOULDBLOCK) {
            fail(error);
            break;
        }
        // No room: wait for some, a slice at a time, for as long as the peer has taken something within the time-out.
        int slice = kPollSliceMs;
        if (timeoutMs > 0) {
            const auto left =
                timeoutMs - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - progressed).count();
            if (left <= 0) {
                // A stall longer than the send time-out fails with EAGAIN; for example, with
                // FSendTimeout 5, no byte taken for 5000 ms.
                fail(EAGAIN);
                break;
            }
            if (left < slice) slice = static_cast<int>(left);
        }
        pollfd p{FSd, POLLOUT, 0};
        // An interrupted poll just loops, and the stop flag and deadline are checked again.
        if (::poll(&p, 1, slice) < 0 && errno != EINTR) {
            fail(errno);
            break;
        }
    }
    // Returns the bytes sent so far, also after a stop or failure, with the reason kept in the
    // last error.
    return sent;
}

}  // namespace monitor

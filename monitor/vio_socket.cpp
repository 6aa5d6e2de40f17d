/*
 * Thin wrappers over POSIX socket calls, plus the base socket connection built on them. The free
 * functions take a raw handle and skip a handle of -1, so the class can forward an option change
 * whether or not a socket is open. TVxVioSocket stores each option in a field and applies it to
 * the handle at once when one exists. Host resolution is split in two: MakeHostQuery derives
 * getaddrinfo hints from the IP version, and THostQuery::Run hands the result list to an
 * AddrInfoPtr. FSd is -1 exactly when no socket is open. That value decides GetConnected, whether
 * host, port and IP version may change, and whether closing has anything to release.
 */
#include "monitor/vio_socket.h"

#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "monitor/vio_consts.h"
#include "rtl/text.h"

namespace monitor {

// Reads errno directly, so call it before any other call that may change errno.
int GetSocketError() noexcept { return errno; }

void Set_SendTimeout(int sd, int seconds) noexcept {
    // A value of 0 or less makes no system call and leaves the handle's send time-out as it is.
    if (sd == -1 || seconds <= 0) return;
    timeval tv{seconds, 0};
    ::setsockopt(sd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void Set_ReceiveTimeout(int sd, int seconds) noexcept {
    if (sd == -1) return;
    // Unlike the send side, 0 is passed through here; a zero timeval switches the receive time-out
    // off.
    timeval tv{seconds, 0};
    ::setsockopt(sd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

void Set_SendBuffer(int sd, int size) noexcept {
    if (sd == -1 || size <= 0) return;
    ::setsockopt(sd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

void Set_ReceiveBuffer(int sd, int size) noexcept {
    if (sd == -1) return;
    ::setsockopt(sd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

void SocketShutdown(int sd, int how) noexcept {
    if (sd != -1) ::shutdown(sd, how);
}

void SocketClose(int sd) noexcept {
    if (sd != -1) ::close(sd);
}

bool SocketWaitForData(int sd, int milliseconds, int& error) noexcept {
    // poll rather than select: a handle number above FD_SETSIZE must not overrun a descriptor set.
    pollfd p{sd, POLLIN, 0};
    // Any negative wait becomes poll's -1, which waits without limit. A wait of 0 polls once
    // without waiting.
    const int rc = ::poll(&p, 1, milliseconds < 0 ? -1 : milliseconds);
    if (rc < 0) {
        error = errno;
        return false;
    }
    // An expired wait returns false with error 0, so the caller can tell it apart from a failed
    // wait.
    error = 0;
    // Hang-up and error also count as ready, so the read that follows sees the end of stream or
    // the error.
    return rc > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

THostQuery MakeHostQuery(std::u16string_view host, TIPVersion ipVersion, bool anyForEmpty) {
    THostQuery query;
    // ivIPBoth, or any other value, becomes AF_UNSPEC, which lets the resolver return both IPv4
    // and IPv6 addresses.
    query.hints.ai_family = ipVersion == ivIPv4 ? AF_INET : ipVersion == ivIPv6 ? AF_INET6 : AF_UNSPEC;
    query.hints.ai_socktype = SOCK_STREAM;
    query.hints.ai_protocol = IPPROTO_TCP;
    query.any = anyForEmpty && host.empty();
    // AI_PASSIVE without a host name makes getaddrinfo return the wildcard address for binding.
    if (query.any) query.hints.ai_flags = AI_PASSIVE;
    query.name = rtl::Utf16ToUtf8(host);
    return query;
}

int THostQuery::Run(AddrInfoPtr& info) const noexcept {
    addrinfo* result = nullptr;
    // The resolver wants a service when it has no name; the port is put in afterwards.
    const int rc = any ? ::getaddrinfo(nullptr, "0", &hints, &result) : ::getaddrinfo(name.c_str(), nullptr, &hints, &result);
    // On failure info is emptied, so a list from an earlier call never survives a failed one.
    info.reset(rc == 0 ? result : nullptr);
    return rc;
}

int GetHostAddrInfo(std::u16string_view host, TIPVersion ipVersion, AddrInfoPtr& info, bool anyForEmpty) {
    return MakeHostQuery(host, ipVersion, anyForEmpty).Run(info);
}

int SocketCreate(int family, int type, int protocol) noexcept {
    // No SO_NOSIGPIPE here: every send passes MSG_NOSIGNAL instead, leaving the host's SIGPIPE alone.
    return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

int SocketKeepalive(int sd, bool on) noexcept {
    int value = on ? 1 : 0;
    return ::setsockopt(sd, SOL_SOCKET, SO_KEEPALIVE, &value, sizeof value);
}

int SocketFastsend(int sd) noexcept {
    int zero = 0;
    // If the first setsockopt fails, errno is cleared and TCP_NODELAY is tried instead. The result
    // is that of the last call made.
    int rc = ::setsockopt(sd, IPPROTO_IP, IP_TOS, &zero, 0);
    if (rc != 0) {
        errno = 0;
        int one = 1;
        rc = ::setsockopt(sd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return rc;
}

// Init sets the defaults first; the arguments then override host, port and IP version, replacing
// Init's ivIPv4.
TVxVioSocket::TVxVioSocket(std::u16string hostName, int port, TIPVersion ipVersion) {
    Init();
    FHostName = std::move(hostName);
    FPort = port;
    FIPVersion = ipVersion;
}

TVxVioSocket::~TVxVioSocket() {
    // The qualified calls bind to this class's Close and CloseSocket without virtual dispatch.
    rtl::IgnoreExceptions([this] { TVxVioSocket::Close(); });
    // Close does nothing when it already ran; the handle must go all the same.
    if (FSd != -1) TVxVioSocket::CloseSocket();
}

// Call only while no handle is open: FSd is overwritten with -1 without being closed.
void TVxVioSocket::Init() {
    FConnectionTimeout = 0;
    FSendTimeout = 0;
    // The receive time-out defaults to 30 seconds; the send and connect time-outs default to none.
    FReceiveTimeout = 30;
    FSendBuffer = kDefaultBufferSize;
    FReceiveBuffer = kDefaultBufferSize;
    FIPVersion = ivIPv4;
    FSd = -1;
}

// Records the message as the last error, with code 0, before throwing, so the last error matches
// the exception text.
void TVxVioSocket::RefuseChange(int message) {
    std::u16string text(VioMessageText(message));
    SetLastError(text, 0);
    throw SocketException(std::move(text));
}

void TVxVioSocket::SetBindAddress(std::u16string value) {
    // Bind address and host share the same refusal message.
    if (GetConnected()) RefuseChange(SCannotChangeHost);
    FBindAddress = std::move(value);
}

void TVxVioSocket::SetHost(std::u16string value) {
    if (GetConnected()) RefuseChange(SCannotChangeHost);
    FHostName = std::move(value);
}

void TVxVioSocket::SetPort(int value) {
    if (GetConnected()) RefuseChange(SCannotChangePort);
    FPort = value;
}

void TVxVioSocket::SetIPVersion(TIPVersion value) {
    if (GetConnected()) RefuseChange(SCannotChangeIPVersion);
    FIPVersion = value;
}

void TVxVioSocket::SetSendTimeout(int value) {
    // An unchanged value makes no system call. A new value is stored even while no socket is open,
    // and TryConnect applies it later.
    if (value == FSendTimeout) return;
    FSendTimeout = value;
    Set_SendTimeout(FSd, value);
}

void TVxVioSocket::SetReceiveTimeout(int value) {
    if (value == FReceiveTimeout) return;
    FReceiveTimeout = value;
    Set_ReceiveTimeout(FSd, value);
}

// Same store-then-apply pattern. Set_SendBuffer ignores sizes of 0 or less, although the field
// keeps them.
void TVxVioSocket::SetSendBuffer(int value) {
    if (value == FSendBuffer) return;
    FSendBuffer = value;
    Set_SendBuffer(FSd, value);
}

void TVxVioSocket::SetReceiveBuffer(int value) {
    if (value == FReceiveBuffer) return;
    FReceiveBuffer = value;
    Set_ReceiveBuffer(FSd, value);
}

// Half-closes for writing: the peer reads end of stream, while this side may still receive.
void TVxVioSocket::BeforeClosing() { SocketShutdown(FSd, SHUT_WR); }

void TVxVioSocket::InternalClose() { CloseSocket(); }

void TVxVioSocket::AbortWaitForData() { SocketShutdown(FSd, SHUT_RD); }

void TVxVioSocket::CloseSocket() {
    if (FSd == -1) return;
    // FSd becomes -1 before close. From that moment GetConnected and WaitForData see the socket as
    // gone, and a second call returns at once.
    const int sd = FSd;
    FSd = -1;
    SocketClose(sd);
}

bool TVxVioSocket::WaitForData(int seconds) {
    if (FSd == -1) throw SocketException(std::u16string(VioMessageText(SSocketNotConnected)));
    ClearLastError();
    // Seconds are converted to milliseconds in 64 bits. Any negative result means no limit, and
    // anything above INT_MAX is capped. For example, 3 gives 3000 and 3000000 gives 2147483647.
    const long long ms = static_cast<long long>(seconds) * 1000;
    const int wait = ms < 0 ? -1 : ms > 2147483647 ? 2147483647 : static_cast<int>(ms);
    int error = 0;
    const bool ready = SocketWaitForData(FSd, wait, error);
    FLastErrorCode = error;
    if (error != 0) {
        // If the handle was closed meanwhile, the failed wait is reported as no data rather than
        // thrown.
        if (FSd == -1) return false;
        FLastError = SystemErrorText(VioMessageText(SErrorOnDataWaiting), error);
        throw SocketException(FLastError, error);
    }
    return ready;
}

}  // namespace monitor

#pragma once
// Socket form of the byte-stream connection, and the socket helper functions it is built on.

#include <netdb.h>

#include <cstdint>
#include <memory>
#include <string>

#include "monitor/vio.h"

namespace monitor {

enum TIPVersion : std::int32_t { ivIPv4 = 0, ivIPv6 = 1, ivIPBoth = 2 };

// The calling thread's last system error number.
int GetSocketError() noexcept;
// Socket options; each is skipped for a handle of -1 (and the send options for values of 0 or less).
void Set_SendTimeout(int sd, int seconds) noexcept;
void Set_ReceiveTimeout(int sd, int seconds) noexcept;
void Set_SendBuffer(int sd, int size) noexcept;
void Set_ReceiveBuffer(int sd, int size) noexcept;
void SocketShutdown(int sd, int how) noexcept;
void SocketClose(int sd) noexcept;
// Whether sd becomes readable within the time (milliseconds; negative: without limit). On a failure
// of the wait, error receives errno and the result is false.
bool SocketWaitForData(int sd, int milliseconds, int& error) noexcept;

struct AddrInfoDeleter {
    void operator()(addrinfo* info) const noexcept { freeaddrinfo(info); }
};
using AddrInfoPtr = std::unique_ptr<addrinfo, AddrInfoDeleter>;
// What getaddrinfo is asked for a host: a TCP stream of the address family that the IP version names. With
// anyForEmpty, an empty host is the address that binds to every interface.
struct THostQuery {
    std::string name;  // UTF-8
    bool any = false;
    addrinfo hints{};
    // getaddrinfo with them; its code, and on success the list in info.
    int Run(AddrInfoPtr& info) const noexcept;
};
THostQuery MakeHostQuery(std::u16string_view host, TIPVersion ipVersion, bool anyForEmpty);
// getaddrinfo for the host's query, on the calling thread; result its code.
int GetHostAddrInfo(std::u16string_view host, TIPVersion ipVersion, AddrInfoPtr& info, bool anyForEmpty = false);
// A new socket (close-on-exec), or -1.
int SocketCreate(int family, int type, int protocol) noexcept;
int SocketKeepalive(int sd, bool on) noexcept;
// Asks for prompt sending of small writes.
int SocketFastsend(int sd) noexcept;

class TVxVioSocket : public TVxVio {
public:
    static constexpr int kDefaultBufferSize = 8192;

    TVxVioSocket() : TVxVioSocket(u"", 0, ivIPv4) {}
    TVxVioSocket(std::u16string hostName, int port, TIPVersion ipVersion);
    ~TVxVioSocket() override;

    bool GetConnected() override { return FSd != -1; }

    const std::u16string& GetBindAddress() const noexcept { return FBindAddress; }
    const std::u16string& GetHost() const noexcept { return FHostName; }
    int GetPort() const noexcept { return FPort; }
    TIPVersion GetIPVersion() const noexcept { return FIPVersion; }
    // Refused with SocketException while a socket is open.
    void SetBindAddress(std::u16string value);
    void SetHost(std::u16string value);
    void SetPort(int value);
    void SetIPVersion(TIPVersion value);

    int GetConnectionTimeout() override { return FConnectionTimeout; }
    void SetConnectionTimeout(int value) override { FConnectionTimeout = value; }
    int GetSendTimeout() override { return FSendTimeout; }
    void SetSendTimeout(int value) override;
    int GetReceiveTimeout() override { return FReceiveTimeout; }
    void SetReceiveTimeout(int value) override;
    int GetSendBuffer() const noexcept { return FSendBuffer; }
    void SetSendBuffer(int value);
    int GetReceiveBuffer() const noexcept { return FReceiveBuffer; }
    void SetReceiveBuffer(int value);

    bool WaitForData(int seconds) override;
    int GetSocket() const noexcept { return FSd; }

protected:
    void Init();
    void BeforeClosing() override;
    void InternalClose() override;
    // No further receives: a thread waiting for data wakes up.
    void AbortWaitForData() override;
    virtual void CloseSocket();
    [[noreturn]] void RefuseChange(int message);

    std::u16string FBindAddress;  // local address of the bind mode
    std::u16string FHostName;
    int FPort = 0;
    int FConnectionTimeout = 0;  // seconds; 0 or less: no time-out
    int FSendTimeout = 0;        // seconds; applied only above 0
    int FReceiveTimeout = 30;    // seconds
    int FSendBuffer = kDefaultBufferSize;
    int FReceiveBuffer = kDefaultBufferSize;
    TIPVersion FIPVersion = ivIPv4;
    int FSd = -1;
};

}  // namespace monitor

#pragma once
// TCP form of the byte-stream connection: name resolution and an interruptible connect.

#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <string>

#include "monitor/vio_socket.h"

namespace monitor {

class TVxVioTcp : public TVxVioSocket {
public:
    using TVxVioSocket::TVxVioSocket;
    ~TVxVioTcp() override;

    // A flag that, once set, makes a connect in progress give up; null: connects run to their end.
    // The connect never blocks the thread for longer than one short poll after the flag is set.
    void SetStopFlag(const std::atomic<bool>* stop) noexcept { FStop = stop; }

    bool TryConnect() override;
    void Connect() override;
    int ReadNoWait(std::uint8_t* buffer, int offset, int count) override;
    int WriteNoWait(const std::uint8_t* buffer, int offset, int count) override;
    int Write(const std::uint8_t* buffer, int offset, int count) override;
    void ShutDown(int how) noexcept { SocketShutdown(FSd, how); }

    // The address of the connected peer; SocketException when there is none.
    const sockaddr* GetRemoteSockAddr() const;
    static socklen_t GetSockAddrSize(const sockaddr* address) noexcept;

    // Resolves the host, creates a socket when sd is -1 and connects it; on failure the socket is
    // closed and sd is -1. A time-out of 0 or less waits without limit (still honouring the stop flag).
    static bool InternalConnect(std::u16string_view host, int port, TIPVersion ipVersion,
                                std::unique_ptr<sockaddr_storage>& addressCopy, int& sd, std::u16string& errorText,
                                int& errorCode, int timeoutMs, const std::atomic<bool>* stop);

protected:
    void CloseSocket() override;

private:
    std::unique_ptr<sockaddr_storage> FRemoteSockAddr;
    const std::atomic<bool>* FStop = nullptr;
};

}  // namespace monitor

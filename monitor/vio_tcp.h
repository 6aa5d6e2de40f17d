#pragma once
// TCP form of the byte-stream connection: name resolution and an interruptible connect.

#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "monitor/vio_socket.h"

namespace monitor {

// Whether TryConnect connects to the host or binds to the bind address.
enum TVxConnectMode : std::int32_t { cmBind = 0, cmConnect = 1 };

class TVxVioTcp : public TVxVioSocket {
public:
    using TVxVioSocket::TVxVioSocket;
    ~TVxVioTcp() override;

    // A flag that, once set, makes a connect in progress give up, its name lookup too; null: connects run to their
    // end. The connect never blocks the thread for longer than one short poll after the flag is set.
    void SetStopFlag(const std::atomic<bool>* stop) noexcept { FStop = stop; }
    // A flag that, once set, makes a write in progress give up; null: writes block in the system's send. With the
    // flag, a write never blocks the thread for longer than one short poll after the flag is set, and fails (EAGAIN)
    // when the peer takes nothing for the send time-out, as the socket's own time-out would.
    void SetSendStopFlag(const std::atomic<bool>* stop) noexcept { FSendStop = stop; }

    bool TryConnect() override;
    void Connect() override;
    int ReadNoWait(std::uint8_t* buffer, int offset, int count) override;
    int WriteNoWait(const std::uint8_t* buffer, int offset, int count) override;
    int Write(const std::uint8_t* buffer, int offset, int count) override;
    void ShutDown(int how) noexcept { SocketShutdown(FSd, how); }

    // The server side: Bind opens a socket bound to the bind address (an empty one: every interface)
    // and port (none may be open); Listen makes it accept connections; Accept waits for one and CreateNew
    // wraps it. Each raises SocketException with the system's reason. Close, also from another thread,
    // stops the listening and ends a waiting Accept with kAcceptEndedByClose.
    void Bind();
    void Listen(int backlog);
    void Accept(int& sd, std::unique_ptr<sockaddr_storage>& address);
    std::unique_ptr<TVxVioTcp> CreateNew(int sd, std::unique_ptr<sockaddr_storage> address);
    // A 4-byte socket option.
    int GetSocketOption(int level, int name);
    // The result of the system call: 0, or -1 with the reason in errno.
    int SetSocketOption(int level, int name, int value) noexcept;

    // Asynchronous forms: Begin runs the operation and calls the callback; End reports its failure
    // (and EndAccept hands over the accepted connection). "Socket error" when called out of turn.
    void BeginConnect(TAsyncCallback callback);
    void EndConnect();
    void BeginAccept(TAsyncCallback callback);
    std::unique_ptr<TVxVioTcp> EndAccept();

    TVxConnectMode GetConnectMode() const noexcept { return FConnectMode; }
    // The address of the connected peer; SocketException when there is none.
    const sockaddr* GetRemoteSockAddr() const;
    static socklen_t GetSockAddrSize(const sockaddr* address) noexcept;

    // Resolves the host, creates a socket when sd is -1 and connects or binds it; on failure the socket
    // is closed and sd is -1. A port outside 0..65535 is refused. A time-out of 0 or less waits without
    // limit (still honouring the stop flag). With a stop flag, the lookup runs on a thread of its own that is
    // given up at the stop (LookUpHost), and no connect begins once the flag is set.
    static bool InternalConnect(std::u16string_view host, int port, TIPVersion ipVersion, TVxConnectMode mode,
                                std::unique_ptr<sockaddr_storage>& addressCopy, int& sd, std::u16string& errorText,
                                int& errorCode, int timeoutMs, const std::atomic<bool>* stop);

protected:
    void BeforeClosing() override;
    void CloseSocket() override;

private:
    // An accept in progress, for its lifetime; refused once Close has begun, which waits for it.
    class AcceptScope {
    public:
        explicit AcceptScope(TVxVioTcp& vio);
        ~AcceptScope();
        AcceptScope(const AcceptScope&) = delete;
        AcceptScope& operator=(const AcceptScope&) = delete;
        int Listener() const noexcept { return FListener; }

    private:
        TVxVioTcp& FVio;
        int FListener;
    };

    // Write with the send stop flag: sends without blocking and waits for room in short polls.
    int WriteUntilStopped(const std::uint8_t* buffer, int offset, int count);
    // Raises the failure that TryConnect recorded.
    [[noreturn]] void RaiseConnectError() const;
    [[noreturn]] void RaiseSystemError(int message, int code);
    [[noreturn]] void RaiseAcceptEndedByClose();

    std::unique_ptr<sockaddr_storage> FRemoteSockAddr;
    TVxConnectMode FConnectMode = cmConnect;
    bool FBeginConnect = false;
    bool FBeginAccept = false;
    std::exception_ptr FConnectError;  // failures of the operations that Begin ran, for End
    std::exception_ptr FAcceptError;
    std::unique_ptr<TVxVioTcp> FAcceptedSocket;
    const std::atomic<bool>* FStop = nullptr;
    const std::atomic<bool>* FSendStop = nullptr;
    bool FListening = false;
    std::mutex FAcceptLock;  // orders the accepts' start against Close
    std::condition_variable FAcceptsEnded;
    int FAccepting = 0;
};

}  // namespace monitor

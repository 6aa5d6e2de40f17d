#pragma once
// Byte-stream connection with a read-ahead buffer and retrying writes; the socket forms derive from it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rtl/event.h"
#include "rtl/exceptions.h"

namespace monitor {

// A socket failure; the code is the system error number, 0 when the failure is not the system's.
class SocketException : public rtl::Exception {
public:
    explicit SocketException(std::u16string message, int errorCode = 0)
        : rtl::Exception(std::move(message)), FErrorCode(errorCode) {}
    int errorCode() const noexcept { return FErrorCode; }
    const char* className() const noexcept override { return "SocketException"; }

private:
    int FErrorCode;
};

class TVxVio;
class TAsyncThread;

// Called when an asynchronous operation of the connection has completed (or failed).
using TAsyncCallback = std::function<void(TVxVio& sender)>;

class TVxVio {
public:
    static constexpr int kReadAheadSize = 32768;

    TVxVio();
    // A derived class closes in its own destructor; this one ends the receive thread.
    virtual ~TVxVio();
    TVxVio(const TVxVio&) = delete;
    TVxVio& operator=(const TVxVio&) = delete;

    int GetTimeout() { return GetReceiveTimeout(); }
    void SetTimeout(int value) {
        SetReceiveTimeout(value);
        SetConnectionTimeout(value);
    }
    virtual int GetConnectionTimeout() { return 0; }
    virtual void SetConnectionTimeout(int) {}
    virtual int GetSendTimeout() { return 0; }
    virtual void SetSendTimeout(int) {}
    virtual int GetReceiveTimeout() { return 0; }
    virtual void SetReceiveTimeout(int) {}

    virtual bool GetConnected() { return !FClosing.load(); }
    virtual int GetAvailable() { return WaitForData(0) ? 1 : 0; }

    // Opens the connection; failures are reported through the result and LastError.
    virtual bool TryConnect();
    // Opens the connection or raises SocketException.
    virtual void Connect() = 0;
    // Stops sending and closes; a second call does nothing until the next TryConnect.
    virtual void Close();

    // One system call each; 0 on failure with LastError set.
    virtual int ReadNoWait(std::uint8_t* buffer, int offset, int count) = 0;
    virtual int WriteNoWait(const std::uint8_t* buffer, int offset, int count) = 0;
    // Reads up to count bytes, small reads through the read-ahead buffer; result: bytes delivered.
    virtual int Read(std::uint8_t* buffer, int offset, int count);
    // Writes until everything is sent, a system error occurs or three calls in a row send nothing.
    virtual int Write(const std::uint8_t* buffer, int offset, int count);
    // Whether data can be read within the time (seconds; negative: without limit).
    virtual bool WaitForData(int timeout);

    // Asynchronous receive: a thread waits for data and then calls the callback, from which (or after
    // which) EndReceive reads up to count bytes into buffer + offset. "Input/Output error" when a receive
    // is already pending (Begin) or none is (End); a count below 1 is refused by Begin. EndReceive gives
    // the bytes read; 0 when the peer has closed, and it raises the failure when the read failed. The
    // callback may free the connection.
    void BeginReceive(std::uint8_t* buffer, int offset, int count, TAsyncCallback callback);
    int EndReceive();

    const std::u16string& LastError() const noexcept { return FLastError; }
    int LastErrorCode() const noexcept { return FLastErrorCode; }

protected:
    virtual void BeforeClosing() {}
    virtual void InternalClose() {}
    // Ends a WaitForData that another thread is blocked in, so that Close can wait for that thread
    // before the handle goes.
    virtual void AbortWaitForData() {}
    void SetLastError(std::u16string text, int code) {
        FLastError = std::move(text);
        FLastErrorCode = code;
    }
    void ClearLastError() {
        FLastError.clear();
        FLastErrorCode = 0;
    }

    std::atomic<bool> FClosing{false};
    std::atomic<bool> FBeginReceive{false};  // an asynchronous receive is pending
    std::unique_ptr<TAsyncThread> FReceiveThread;
    std::mutex FEvClose;  // makes the closing test-and-set atomic
    std::u16string FLastError;
    int FLastErrorCode = 0;
    std::vector<std::uint8_t> FBuffer;
    int FBufferLen = 0;
    int FBufferPos = 0;
};

// A thread that runs one asynchronous operation of a connection each time it is (re)started, and
// then waits for the next start.
class TAsyncThread {
public:
    explicit TAsyncThread(TVxVio& vio);
    // Terminates the thread and waits for it; on the thread itself (the owner goes from inside its own
    // callback) the thread is told to end without touching this object again.
    virtual ~TAsyncThread();
    TAsyncThread(const TAsyncThread&) = delete;
    TAsyncThread& operator=(const TAsyncThread&) = delete;

    // Runs the operation once more on buffer + offset, count bytes (starting the thread the first
    // time). False when the thread has already ended: the caller makes a new one.
    bool Restart(TAsyncCallback callback, std::uint8_t* buffer, int offset, int count);
    // The thread ends once its current operation is over.
    void Terminate();
    bool Terminated() const noexcept { return FTerminated.load(); }
    bool Finished() const noexcept { return FFinished.load(); }
    bool IsCurrentThread() const noexcept { return FThread.get_id() == std::this_thread::get_id(); }
    // Waits until the thread has ended (at once when it never started).
    void WaitFor();

    std::uint8_t* Buffer() const noexcept { return FBuffer; }
    int Offset() const noexcept { return FOffset; }
    int Size() const noexcept { return FSize; }
    // Bytes the operation transferred; -1 until it says.
    int Sent() const noexcept { return FSent; }
    void SetSent(int value) noexcept { FSent = value; }

protected:
    // One run of the operation with the callback of its start; no exception leaves it.
    virtual void Run(const TAsyncCallback& callback) noexcept = 0;

    TVxVio& FVio;

private:
    void Execute();

    TAsyncCallback FCallbackProc;
    bool* FOwnerGone = nullptr;  // on the thread's own stack; read and written only by the thread
    std::mutex FLock;  // orders a restart against the thread's decision to end
    std::atomic<bool> FFinished{false};
    std::atomic<bool> FTerminated{false};
    rtl::Event FDataAvailable{false, false};  // auto-reset: one run per start
    rtl::Event FEnded{true, false};
    std::uint8_t* FBuffer = nullptr;
    int FOffset = 0;
    int FSize = 0;
    int FSent = -1;
    std::thread FThread;
};

// Waits for data on the connection without limit, then calls the callback (unless terminated meanwhile).
class TAsyncReceiveThread : public TAsyncThread {
public:
    using TAsyncThread::TAsyncThread;

protected:
    void Run(const TAsyncCallback& callback) noexcept override;
};

}  // namespace monitor

#pragma once
// Byte-stream connection with a read-ahead buffer and retrying writes; the socket forms derive from it.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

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

class TVxVio {
public:
    static constexpr int kReadAheadSize = 32768;

    TVxVio() = default;
    virtual ~TVxVio() = default;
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

    const std::u16string& LastError() const noexcept { return FLastError; }
    int LastErrorCode() const noexcept { return FLastErrorCode; }

protected:
    virtual void BeforeClosing() {}
    virtual void InternalClose() {}
    void SetLastError(std::u16string text, int code) {
        FLastError = std::move(text);
        FLastErrorCode = code;
    }
    void ClearLastError() {
        FLastError.clear();
        FLastErrorCode = 0;
    }

    std::atomic<bool> FClosing{false};
    std::mutex FEvClose;  // makes the closing test-and-set atomic
    std::u16string FLastError;
    int FLastErrorCode = 0;
    std::vector<std::uint8_t> FBuffer;
    int FBufferLen = 0;
    int FBufferPos = 0;
};

}  // namespace monitor

#include "monitor/vio.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "monitor/vio_consts.h"

namespace monitor {

namespace {

// The runtime's text for an input/output operation out of turn.
constexpr std::u16string_view kInOutError = u"Input/Output error";

}  // namespace

TVxVio::TVxVio() = default;

TVxVio::~TVxVio() = default;

bool TVxVio::TryConnect() {
    FClosing = false;
    FBuffer.assign(kReadAheadSize, 0);
    FBufferLen = 0;
    FBufferPos = 0;
    return false;
}

void TVxVio::Close() {
    // A second Close only waits for the receive thread that the first one is ending.
    const auto awaitReceiveThread = [this] {
        if (!FReceiveThread || FReceiveThread->IsCurrentThread() || FReceiveThread->Finished()) return;
        FReceiveThread->Terminate();
        FReceiveThread->WaitFor();
    };
    {
        std::unique_lock lock(FEvClose);
        if (FClosing.load()) {
            lock.unlock();
            awaitReceiveThread();
            return;
        }
        FClosing = true;
    }
    BeforeClosing();
    if (FReceiveThread) {
        FReceiveThread->Terminate();
        // The handle goes only after the thread has stopped waiting on it.
        if (!FReceiveThread->IsCurrentThread()) {
            AbortWaitForData();
            FReceiveThread->WaitFor();
        }
    }
    InternalClose();
}

void TVxVio::BeginReceive(std::uint8_t* buffer, int offset, int count, TAsyncCallback callback) {
    // A count of 0 would read as a closed peer, and a negative one as a read without bound.
    if (count < 1) throw SocketException(ReceiveCountText(count));
    if (FBeginReceive.exchange(true)) throw rtl::Exception(std::u16string(kInOutError));
    try {
        if (FReceiveThread && FReceiveThread->Restart(callback, buffer, offset, count)) return;
        // The thread has ended (terminated by an earlier receive or by Close): a new one takes over.
        FReceiveThread.reset();
        FReceiveThread = std::make_unique<TAsyncReceiveThread>(*this);
        FReceiveThread->Restart(std::move(callback), buffer, offset, count);
    } catch (...) {
        FBeginReceive = false;
        throw;
    }
}

int TVxVio::EndReceive() {
    if (!FBeginReceive.load()) throw rtl::Exception(std::u16string(kInOutError));
    struct Pending {
        std::atomic<bool>& flag;
        ~Pending() { flag = false; }
    } pending{FBeginReceive};
    TAsyncThread& thread = *FReceiveThread;
    const int n = ReadNoWait(thread.Buffer(), thread.Offset(), thread.Size());
    thread.SetSent(n);
    if (n <= 0) {
        thread.Terminate();
        if (!FLastError.empty()) throw SocketException(FLastError, FLastErrorCode);
    }
    return n;
}

bool TVxVio::WaitForData(int) {
    rtl::AssertionFailure("VxVio");
}

int TVxVio::Read(std::uint8_t* buffer, int offset, int count) {
    int delivered = 0;
    auto deliverBuffered = [&] {
        const int n = std::min(count - delivered, FBufferLen - FBufferPos);
        if (n > 0) {
            std::memcpy(buffer + offset + delivered, FBuffer.data() + FBufferPos, static_cast<std::size_t>(n));
            FBufferPos += n;
            delivered += n;
        }
        if (FBufferPos >= FBufferLen) FBufferLen = FBufferPos = 0;
    };
    deliverBuffered();
    if (delivered >= count) return delivered;

    // Small reads fill the read-ahead buffer first, so a reader of many small fields makes few calls.
    if (count - delivered < 2048) {
        if (static_cast<int>(FBuffer.size()) < kReadAheadSize) FBuffer.assign(kReadAheadSize, 0);
        const int n = ReadNoWait(FBuffer.data(), 0, kReadAheadSize);
        if (n <= 0 && FLastErrorCode != 0) return delivered;
        FBufferLen = std::max(n, 0);
        FBufferPos = 0;
        deliverBuffered();
    }
    while (delivered < count) {
        const int n = ReadNoWait(buffer, offset + delivered, count - delivered);
        if (n <= 0) break;
        delivered += n;
    }
    return delivered;
}

int TVxVio::Write(const std::uint8_t* buffer, int offset, int count) {
    int sent = 0;
    int retries = 3;
    while (sent < count) {
        const int n = WriteNoWait(buffer, offset + sent, count - sent);
        if (n > 0) {
            sent += n;
            retries = 3;
            continue;
        }
        if (FLastErrorCode != 0) break;
        if (--retries == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return sent;
}

TAsyncThread::TAsyncThread(TVxVio& vio) : FVio(vio) {}

TAsyncThread::~TAsyncThread() {
    Terminate();
    if (!FThread.joinable()) return;
    if (IsCurrentThread()) {
        // The owner goes from inside its own callback: Execute ends as soon as the callback returns.
        *FOwnerGone = true;
        FThread.detach();
    } else
        FThread.join();
}

bool TAsyncThread::Restart(TAsyncCallback callback, std::uint8_t* buffer, int offset, int count) {
    {
        std::lock_guard lock(FLock);
        if (FFinished.load()) return false;
        FTerminated = false;
        FCallbackProc = std::move(callback);
        FBuffer = buffer;
        FOffset = offset;
        FSize = count;
        FSent = -1;
        if (!FThread.joinable()) FThread = std::thread(&TAsyncThread::Execute, this);
    }
    FDataAvailable.SetEvent();
    return true;
}

void TAsyncThread::Terminate() {
    {
        std::lock_guard lock(FLock);
        FTerminated = true;
    }
    FDataAvailable.SetEvent();
}

void TAsyncThread::WaitFor() {
    if (FThread.joinable()) FEnded.WaitFor(rtl::Event::kInfinite);
}

void TAsyncThread::Execute() {
    bool ownerGone = false;
    FOwnerGone = &ownerGone;
    for (;;) {
        FDataAvailable.WaitFor(rtl::Event::kInfinite);
        TAsyncCallback callback;
        {
            std::lock_guard lock(FLock);
            if (FTerminated.load()) {
                FFinished = true;
                break;
            }
            // A copy: the callback may start the next operation, which replaces the stored one.
            callback = FCallbackProc;
        }
        Run(callback);
        if (ownerGone) return;  // this object is freed: nothing of it may be touched
    }
    FEnded.SetEvent();
}

void TAsyncReceiveThread::Run(const TAsyncCallback& callback) noexcept {
    // A failed wait is reported by the read in EndReceive, which the callback makes.
    rtl::IgnoreExceptions([&] { FVio.WaitForData(-1); });
    if (Terminated() || !callback) return;
    rtl::IgnoreExceptions([&] { callback(FVio); });
}

}  // namespace monitor

#include "monitor/vio.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace monitor {

bool TVxVio::TryConnect() {
    FClosing = false;
    FBuffer.assign(kReadAheadSize, 0);
    FBufferLen = 0;
    FBufferPos = 0;
    return false;
}

void TVxVio::Close() {
    {
        std::lock_guard lock(FEvClose);
        if (FClosing.load()) return;
        FClosing = true;
    }
    BeforeClosing();
    InternalClose();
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

}  // namespace monitor

#include "rtl/event.h"

#include <chrono>

namespace rtl {

// Notified under the lock: a waiter may free the event as soon as its wait returns, which is then after the notify.
void Event::SetEvent() {
    std::lock_guard<std::mutex> lock(mutex_);
    signaled_ = true;
    if (manualReset_)
        cv_.notify_all();
    else
        cv_.notify_one();
}

void Event::ResetEvent() {
    std::lock_guard<std::mutex> lock(mutex_);
    signaled_ = false;
}

Event::WaitResult Event::WaitFor(std::uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto ready = [this] { return signaled_; };
    if (timeoutMs == kInfinite) {
        cv_.wait(lock, ready);
    } else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
        return WaitResult::Timeout;
    }
    if (!manualReset_) signaled_ = false;
    return WaitResult::Signaled;
}

bool Event::IsSignaled() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return signaled_;
}

}  // namespace rtl

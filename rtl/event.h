/*
 * Keeps a signaled flag under a mutex, and waiters block on a condition variable until the flag is
 * set. A successful wait on an auto-reset event clears the flag again, so each set releases one
 * waiter.
 */
#pragma once
// A manual-reset or auto-reset event, as the runtime's event object.

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace rtl {

class Event {
public:
    enum class WaitResult { Signaled, Timeout };
    // Passing this to WaitFor waits with no timeout; any other value is milliseconds.
    static constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

    explicit Event(bool manualReset = true, bool initialState = false)
        : manualReset_(manualReset), signaled_(initialState) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void SetEvent();
    void ResetEvent();
    WaitResult WaitFor(std::uint32_t timeoutMs);
    bool IsSignaled() const;

private:
    const bool manualReset_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool signaled_;
};

}  // namespace rtl

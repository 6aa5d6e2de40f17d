#pragma once
// What an object keeps for the process that uses it, which a forked child must not take over from its parent.

#include <atomic>
#include <memory>
#include <mutex>

#include "rtl/fork_locks.h"
#include "rtl/process.h"

namespace rtl {

// A T of the running process: a forked child makes a fresh one at its first use, since the parent's may be in use
// by a thread that the child does not have (a lock held, a wait under way). A T is destroyed only by the process that
// made it: in a child the parent's stays allocated, since destroying it could wait for ever (a condition variable
// waits for its waiters to leave).
template <class T>
class TPerProcess {
public:
    TPerProcess() = default;
    TPerProcess(const TPerProcess&) = delete;
    TPerProcess& operator=(const TPerProcess&) = delete;
    ~TPerProcess() {
        if (FProcess.load(std::memory_order_acquire) != CurrentProcessId()) Keep();
    }

    T& Get() noexcept {
        if (FProcess.load(std::memory_order_acquire) != CurrentProcessId()) Renew();
        return *FValue;
    }

private:
    void Renew() noexcept {
        std::lock_guard<std::mutex> guard(ForkHeldLock<TForkLockRank::CallLockAdoption>());
        const int process = CurrentProcessId();
        if (FProcess.load(std::memory_order_relaxed) == process) return;
        Keep();
        FValue = std::make_unique<T>();
        FProcess.store(process, std::memory_order_release);
    }

    // Another process's T is left allocated, never destroyed here.
    void Keep() noexcept { static_cast<void>(FValue.release()); }

    std::unique_ptr<T> FValue = std::make_unique<T>();
    std::atomic<int> FProcess{CurrentProcessId()};
};

}  // namespace rtl

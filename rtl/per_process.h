#pragma once
// What an object keeps for the process that uses it, which a forked child must not take over from its parent.

#include <atomic>
#include <memory>
#include <mutex>

#include "rtl/fork_locks.h"
#include "rtl/process.h"

namespace rtl {

// A T of the running process: a forked child makes a fresh one at its first use, since the parent's may be in use
// by a thread that the child does not have (a lock held, a wait under way). The parent's stays allocated beside it.
template <class T>
class TPerProcess {
public:
    T& Get() noexcept {
        if (FProcess.load(std::memory_order_acquire) != CurrentProcessId()) Renew();
        return *FValue;
    }

private:
    void Renew() noexcept {
        std::lock_guard<std::mutex> guard(ForkHeldLock<TForkLockRank::CallLockAdoption>());
        const int process = CurrentProcessId();
        if (FProcess.load(std::memory_order_relaxed) == process) return;
        FInherited = std::move(FValue);
        FValue = std::make_unique<T>();
        FProcess.store(process, std::memory_order_release);
    }

    std::unique_ptr<T> FValue = std::make_unique<T>();
    std::unique_ptr<T> FInherited;  // the parent's, in a forked child
    std::atomic<int> FProcess{CurrentProcessId()};
};

}  // namespace rtl

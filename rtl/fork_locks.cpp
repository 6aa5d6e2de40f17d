#include "rtl/fork_locks.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <cstdlib>

namespace rtl {

namespace {

struct HeldLock {
    std::mutex* lock;
    TForkLockRank rank;
};

// Fixed storage, so that nothing here is destroyed at exit or allocated between fork and exec.
constexpr std::size_t kMaxLocks = 32;
std::array<HeldLock, kMaxLocks> gLocks{};
std::size_t gCount = 0;
// Held only to add a lock or to copy the list, never while waiting for another lock: a thread may add a lock while
// it holds one of the others.
std::mutex gRegistry;
// One fork at a time goes through the handlers, with the locks of its own copy of the list.
std::mutex gForking;
std::array<HeldLock, kMaxLocks> gHeld{};
std::size_t gHeldCount = 0;

void TakeAll() noexcept {
    gForking.lock();
    {
        std::lock_guard<std::mutex> guard(gRegistry);
        gHeld = gLocks;
        gHeldCount = gCount;
    }
    for (std::size_t i = 0; i < gHeldCount; ++i) gHeld[i].lock->lock();
}

void ReleaseAll() noexcept {
    for (std::size_t i = gHeldCount; i-- > 0;) gHeld[i].lock->unlock();
    gForking.unlock();
}

// At load; the handlers stay with the library, which is never unloaded.
[[maybe_unused]] const bool gHandlers = ::pthread_atfork(&TakeAll, &ReleaseAll, &ReleaseAll) == 0;

}  // namespace

void HoldAcrossFork(std::mutex& lock, TForkLockRank rank) noexcept {
    std::lock_guard<std::mutex> guard(gRegistry);
    // A fixed number of process-wide locks exists; more is a fault of the driver.
    if (gCount == kMaxLocks) std::abort();
    const auto end = gLocks.begin() + static_cast<std::ptrdiff_t>(gCount);
    const auto at = std::upper_bound(gLocks.begin(), end, rank,
                                     [](TForkLockRank r, const HeldLock& held) { return r < held.rank; });
    std::move_backward(at, end, end + 1);
    *at = {&lock, rank};
    ++gCount;
}

}  // namespace rtl

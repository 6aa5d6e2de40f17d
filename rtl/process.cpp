#include "rtl/process.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace rtl {

namespace {

std::atomic<int> gProcessId{0};

void TakeProcessId() noexcept { gProcessId.store(static_cast<int>(::getpid()), std::memory_order_relaxed); }

// At load, and in each child of a fork (the handler goes with the library when it is unloaded).
[[maybe_unused]] const bool gWatchingForks = [] {
    TakeProcessId();
    return ::pthread_atfork(nullptr, nullptr, &TakeProcessId) == 0;
}();

}  // namespace

int CurrentProcessId() noexcept {
    const int id = gProcessId.load(std::memory_order_relaxed);
    return id != 0 ? id : static_cast<int>(::getpid());
}

}  // namespace rtl

#pragma once
// The lock that every call of the exported interface on a connection, or on what belongs to it, holds.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "rtl/per_process.h"

namespace core {

// The end of the process only tries it, and waits while a call runs. Shared by the connection and what belongs to it,
// so that a call that frees the connection holds it to the call's end, and one that waited for it meanwhile finds the
// connection gone; re-entrant for a call made from within a call. A forked child takes a lock of its own at its first
// call: the parent's may have been held by a thread that the child does not have.
//
// It also counts the ends made on the connection and what belongs to it (closes, transaction ends, disconnects), on
// any thread, read without the lock: a call learns so whether anything ended while its trace callbacks ran, and only
// then takes the lock again to see what.
class TCallLock : public rtl::TPerProcess<std::recursive_mutex> {
public:
    void CountEnd() noexcept { FEnds.fetch_add(1, std::memory_order_acq_rel); }
    std::uint32_t Ends() const noexcept { return FEnds.load(std::memory_order_acquire); }

private:
    std::atomic<std::uint32_t> FEnds{0};
};

}  // namespace core

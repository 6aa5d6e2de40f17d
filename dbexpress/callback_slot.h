#pragma once
// The host's trace callback of one connection as the deliveries of its events find it. Events are delivered after
// the call that raised them (TCallbackDeferral); each looks the callback up when it is delivered, so that one removed
// or replaced meanwhile is not called, and the slot, shared by the connection and its events not yet delivered,
// outlives the connection.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "dbexpress/trace_bridge.h"
#include "rtl/per_process.h"

namespace dbx {

class TVxSQLObject;

class TCallbackSlot {
public:
    // The connection whose events the slot delivers: a running callback holds it (THandleHold), so that a close
    // made meanwhile leaves it allocated until the callback returns.
    void SetOwner(TVxSQLObject* owner) noexcept { FOwner = owner; }
    // The callback that deliveries call from now on; none while func or callback is null. False when nothing
    // changed: the slot is closed, or holds these already (then nothing is removed).
    bool Set(TDBXCallbackFunc func, DBXTraceCallback callback, DBXCallbackHandle handle);
    // No callback from now on, whatever is set later: the connection is going.
    void Close();
    // The callback and handle set now, read without the lock: whether the connection traces, and its options.
    DBXTraceCallback Callback() const noexcept { return FCallback.load(std::memory_order_relaxed); }
    DBXCallbackHandle Handle() const noexcept { return FHandle.load(std::memory_order_relaxed); }
    // Calls the callback set now with the event; nothing when none is set. No lock is held while it runs.
    void Deliver(std::u16string_view message, std::int32_t category);
    // Returns once no other thread runs a callback set before the last Set or Close, so that a removed callback is
    // never called again. The caller holds no lock of the driver: such a callback may call the driver. The thread's
    // own callbacks are not waited for, and a thread that runs a callback itself (of any connection) waits for
    // none: the callback it would wait for may be waiting for it.
    void AwaitRemoved();
    // Whether the calling thread runs a host's trace callback.
    static bool InsideCallback() noexcept;

private:
    struct TRunning {
        std::thread::id Thread;
        std::uint64_t Generation;
    };
    // What a forked child does not take over: a thread of the parent may have held the lock or been in a callback.
    struct TSync {
        std::mutex Lock;
        std::condition_variable Ended;
        std::vector<TRunning> Running;
    };

    rtl::TPerProcess<TSync> FSync;
    TVxSQLObject* FOwner = nullptr;
    TDBXCallbackFunc FFunc = nullptr;
    // Written under the lock.
    std::atomic<DBXTraceCallback> FCallback{nullptr};
    std::atomic<DBXCallbackHandle> FHandle{nullptr};
    bool FClosed = false;
    std::uint64_t FGeneration = 0;  // raised by every change and Close
};

}  // namespace dbx

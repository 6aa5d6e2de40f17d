#pragma once
// The host's trace callback of one connection as the deliveries of its events find it. Events are delivered after
// the call that raised them (TCallbackDeferral); each looks the callback up when it is delivered, so that one removed
// or replaced meanwhile is not called, and the slot, shared by the connection and its events not yet delivered,
// outlives the connection.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "dbexpress/trace_bridge.h"
#include "rtl/per_process.h"

namespace dbx {

class TCallbackSlot {
public:
    // The callback that deliveries call from now on; none while func or callback is null.
    void Set(TDBXCallbackFunc func, DBXTraceCallback callback, DBXCallbackHandle handle);
    // No callback from now on, whatever is set later: the connection is going.
    void Close();
    // Calls the callback set now with the event; nothing when none is set. No lock is held while it runs.
    void Deliver(std::u16string_view message, std::int32_t category);
    // Returns once no other thread runs a callback set before the last Set or Close, so that a removed callback is
    // never called again. The caller holds no lock of the driver: such a callback may call the driver. The thread's
    // own callbacks (it may be one of them) are not waited for.
    void AwaitRemoved();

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
    TDBXCallbackFunc FFunc = nullptr;
    DBXTraceCallback FCallback = nullptr;
    DBXCallbackHandle FHandle = nullptr;
    bool FClosed = false;
    std::uint64_t FGeneration = 0;  // raised by every Set and Close
};

}  // namespace dbx

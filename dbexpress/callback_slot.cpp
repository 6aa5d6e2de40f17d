#include "dbexpress/callback_slot.h"

#include <algorithm>

#include "dbexpress/sql_object.h"
#include "rtl/exceptions.h"

namespace dbx {

namespace {

// Callbacks the thread runs now, one within another when a callback's own call delivers.
thread_local int tRunningCallbacks = 0;

}  // namespace

bool TCallbackSlot::InsideCallback() noexcept { return tRunningCallbacks > 0; }

bool TCallbackSlot::Set(TDBXCallbackFunc func, DBXTraceCallback callback, DBXCallbackHandle handle) {
    std::lock_guard lock(FSync.Get().Lock);
    if (FClosed || (func == FFunc && callback == Callback() && handle == Handle())) return false;
    FFunc = func;
    FCallback.store(callback, std::memory_order_relaxed);
    FHandle.store(handle, std::memory_order_relaxed);
    ++FGeneration;
    return true;
}

void TCallbackSlot::Close() {
    std::lock_guard lock(FSync.Get().Lock);
    FClosed = true;
    FFunc = nullptr;
    FCallback.store(nullptr, std::memory_order_relaxed);
    FHandle.store(nullptr, std::memory_order_relaxed);
    ++FGeneration;
}

void TCallbackSlot::Deliver(std::u16string_view message, std::int32_t category) {
    TSync& sync = FSync.Get();
    std::unique_lock lock(sync.Lock);
    const TDBXCallbackFunc func = FFunc;
    const DBXTraceCallback callback = Callback();
    const DBXCallbackHandle handle = Handle();
    if (!func || !callback) return;
    const TRunning running{std::this_thread::get_id(), FGeneration};
    sync.Running.push_back(running);
    // Not closed, so the connection's handle still holds it: the hold taken here is on a live object.
    TVxSQLObject* const owner = FOwner;
    if (owner) owner->Hold();
    lock.unlock();
    ++tRunningCallbacks;
    rtl::IgnoreExceptions([&] { func(callback, message, category, handle); });
    --tRunningCallbacks;
    lock.lock();
    // The latest such entry: the callback's own calls may deliver within it.
    const auto it = std::find_if(sync.Running.rbegin(), sync.Running.rend(), [&](const TRunning& r) {
        return r.Thread == running.Thread && r.Generation == running.Generation;
    });
    if (it != sync.Running.rend()) sync.Running.erase(std::next(it).base());
    sync.Ended.notify_all();
    lock.unlock();
    // The last hold of a connection closed meanwhile frees it, which may free this slot too.
    if (owner) owner->Release();
}

void TCallbackSlot::AwaitRemoved() {
    if (InsideCallback()) return;
    TSync& sync = FSync.Get();
    std::unique_lock lock(sync.Lock);
    const std::uint64_t current = FGeneration;
    const std::thread::id self = std::this_thread::get_id();
    sync.Ended.wait(lock, [&] {
        return std::none_of(sync.Running.begin(), sync.Running.end(),
                            [&](const TRunning& r) { return r.Thread != self && r.Generation < current; });
    });
}

}  // namespace dbx

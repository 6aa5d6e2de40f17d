#include "dbexpress/callback_slot.h"

#include <algorithm>

#include "rtl/exceptions.h"

namespace dbx {

void TCallbackSlot::Set(TDBXCallbackFunc func, DBXTraceCallback callback, DBXCallbackHandle handle) {
    std::lock_guard lock(FSync.Get().Lock);
    if (FClosed) return;
    FFunc = func;
    FCallback = callback;
    FHandle = handle;
    ++FGeneration;
}

void TCallbackSlot::Close() {
    std::lock_guard lock(FSync.Get().Lock);
    FClosed = true;
    FFunc = nullptr;
    FCallback = nullptr;
    FHandle = nullptr;
    ++FGeneration;
}

void TCallbackSlot::Deliver(std::u16string_view message, std::int32_t category) {
    TSync& sync = FSync.Get();
    std::unique_lock lock(sync.Lock);
    if (!FFunc || !FCallback) return;
    const TDBXCallbackFunc func = FFunc;
    const DBXTraceCallback callback = FCallback;
    const DBXCallbackHandle handle = FHandle;
    const TRunning running{std::this_thread::get_id(), FGeneration};
    sync.Running.push_back(running);
    lock.unlock();
    rtl::IgnoreExceptions([&] { func(callback, message, category, handle); });
    lock.lock();
    // The latest such entry: the callback's own calls may deliver within it.
    const auto it = std::find_if(sync.Running.rbegin(), sync.Running.rend(), [&](const TRunning& r) {
        return r.Thread == running.Thread && r.Generation == running.Generation;
    });
    if (it != sync.Running.rend()) sync.Running.erase(std::next(it).base());
    sync.Ended.notify_all();
}

void TCallbackSlot::AwaitRemoved() {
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

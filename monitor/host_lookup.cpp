#include "monitor/host_lookup.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace monitor {

namespace {

constexpr auto kPollSlice = std::chrono::milliseconds(50);

// What the caller and the lookup's thread share; whichever lets go of it last frees it, with the list found.
struct TLookup {
    explicit TLookup(THostQuery q) : query(std::move(q)) {}
    const THostQuery query;
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;  // under the lock, as the three below
    int code = 0;
    int systemError = 0;
    AddrInfoPtr info;
};

// The lookup's thread. It touches nothing but what it shares with the caller, so that it may outlive the caller, the
// monitor client and the process's exit handlers; the library is never unmapped, so its code stays.
void RunLookup(TLookup& lookup) noexcept {
    AddrInfoPtr info;
    errno = 0;
    const int code = lookup.query.Run(info);
    const int systemError = errno;
    std::lock_guard guard(lookup.lock);
    lookup.code = code;
    lookup.systemError = systemError;
    lookup.info = std::move(info);
    lookup.finished = true;
    lookup.done.notify_all();
}

}  // namespace

THostLookupResult LookUpHost(std::u16string_view host, TIPVersion ipVersion, AddrInfoPtr& info, bool anyForEmpty,
                             const std::atomic<bool>* stop) {
    THostLookupResult result;
    THostQuery query = MakeHostQuery(host, ipVersion, anyForEmpty);
    if (!stop) {
        errno = 0;
        result.code = query.Run(info);
        result.systemError = errno;
        return result;
    }
    if (stop->load()) {
        result.stopped = true;
        return result;
    }
    auto lookup = std::make_shared<TLookup>(std::move(query));
    try {
        std::thread([lookup] { RunLookup(*lookup); }).detach();
    } catch (const std::system_error& e) {
        result.code = EAI_SYSTEM;
        result.systemError = e.code().value();
        return result;
    }
    std::unique_lock lock(lookup->lock);
    while (!lookup->finished) {
        if (stop->load()) {
            result.stopped = true;
            return result;
        }
        lookup->done.wait_for(lock, kPollSlice);
    }
    result.code = lookup->code;
    result.systemError = lookup->systemError;
    info = std::move(lookup->info);
    return result;
}

}  // namespace monitor

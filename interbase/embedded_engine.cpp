#include "interbase/embedded_engine.h"

#include <link.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "interbase/client_error.h"
#include "interbase/connect_string.h"
#include "rtl/fork_locks.h"
#include "rtl/process.h"

namespace ib {

namespace {

// Whether an engine provider of the client (libEngine12.so, ...) is loaded in the process.
bool EngineLoaded() noexcept {
    bool found = false;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            const char* path = info->dlpi_name ? info->dlpi_name : "";
            const char* slash = std::strrchr(path, '/');
            const char* base = slash ? slash + 1 : path;
            if (std::strncmp(base, "libEngine", 9) != 0) return 0;
            *static_cast<bool*>(data) = true;
            return 1;
        },
        &found);
    return found;
}

// Asked once per process, before its first embedded attachment: an engine loaded by then came from the parent.
std::atomic<int> gCheckedProcess{0};
std::atomic<bool> gInherited{false};

std::mutex& CheckLock() {
    return rtl::ForkHeldLock<rtl::TForkLockRank::EngineCheck>();
}

bool EngineInherited() {
    if (!rtl::IsForkedChild()) return false;
    const int process = rtl::CurrentProcessId();
    if (gCheckedProcess.load() == process) return gInherited.load();
    std::lock_guard<std::mutex> guard(CheckLock());
    if (gCheckedProcess.load() != process) {
        gInherited = EngineLoaded();
        gCheckedProcess = process;
    }
    return gInherited.load();
}

}  // namespace

bool NamesEmbeddedDatabase(std::u16string_view name) { return GetDBNamePos(name) < 0; }

void CheckEmbeddedEngineUsable(std::u16string_view name) {
    if (!NamesEmbeddedDatabase(name) || !EngineInherited()) return;
    RaiseError(u"The embedded engine that this process inherited from its parent cannot be used in a forked child; "
               u"connect over TCP instead: " +
               std::u16string(name));
}

}  // namespace ib

#pragma once
// The driver's process-wide locks, held across fork: a forked child starts with one thread only, so a lock that
// another thread of the parent held at the fork would stay locked in the child for ever.

#include <mutex>

namespace rtl {

// The order in which the locks are taken before a fork. Wherever the driver holds two of them at once, it takes
// the one of the lower rank first.
enum class TForkLockRank : int {
    Driver = 5,                // the process's driver object and its count of handles
    TraceBridge = 10,          // the process's trace bridge, made on first use
    TraceBridgeSettings = 20,  // its settings and start
    MonitorClient = 30,        // the process's monitor client, made on first use
    MonitorEvents = 40,        // its queueing of events
    MonitorEventCache = 42,    // its ring of queued events
    MonitorSettings = 44,      // its settings
    ClientList = 50,           // the loaded client libraries
    ClientNotifications = 60,  // their owners' notifications
    QueryRunner = 70,          // the default query runner of new connections
    CharsetPages = 80,         // the unpacked character-set tables
    EngineFiles = 85,          // the record of the embedded engine's files
    CallLockAdoption = 95,     // a forked child's first calls on connections it inherited
};

// From now on, lock is taken before each fork of the process (by any thread) and released after it, in the
// parent and in the child. The lock must live for the rest of the process.
void HoldAcrossFork(std::mutex& lock, TForkLockRank rank) noexcept;

// The process-wide lock of the rank, held across fork from its first use; never destroyed.
template <TForkLockRank Rank>
std::mutex& ForkHeldLock() noexcept {
    static std::mutex lock;
    [[maybe_unused]] static const bool held = (HoldAcrossFork(lock, Rank), true);
    return lock;
}

}  // namespace rtl

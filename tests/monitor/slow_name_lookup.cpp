/*
 * Stands in for the system's getaddrinfo across the test program. Lookups of kSlowHostName wait on
 * one shared gate until a test opens it or its limit passes. They then fail with the gate's
 * answer, or resolve the loopback address through the next getaddrinfo. The gate's state changes
 * only under its mutex, and its atomic counters let tests watch lookups begin and end.
 */
#include "tests/monitor/slow_name_lookup.h"

#include <dlfcn.h>
#include <netdb.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace kes::test {

namespace {

struct Gate {
    std::mutex lock;
    std::condition_variable opened;
    bool closed = false;
    std::chrono::milliseconds limit{0};
    int answer = 0;  // under the lock
    std::atomic<int> begun{0};
    std::atomic<int> ended{0};
};

// Never destroyed: a lookup that the client gave up may still wait here while the program ends.
Gate& TheGate() {
    static Gate* gate = new Gate;
    return *gate;
}

}  // namespace

void CloseLookupGate(std::chrono::milliseconds limit, int answer) {
    std::lock_guard guard(TheGate().lock);
    TheGate().closed = true;
    TheGate().limit = limit;
    TheGate().answer = answer;
}

void OpenLookupGate() {
    std::lock_guard guard(TheGate().lock);
    TheGate().closed = false;
    TheGate().opened.notify_all();
}

int SlowLookupsBegun() { return TheGate().begun.load(); }
int SlowLookupsEnded() { return TheGate().ended.load(); }

}  // namespace kes::test

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
    using Real = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    // Looked up once; RTLD_NEXT finds the definition after this one, so the call does not come
    // back here.
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "getaddrinfo"));
    if (!node || std::strcmp(node, kes::test::kSlowHostName) != 0) return real(node, service, hints, result);
    auto& gate = kes::test::TheGate();
    ++gate.begun;
    int answer = 0;
    {
        std::unique_lock lock(gate.lock);
        // Returns at once when the gate is open, and also when a closed gate's limit is 0.
        gate.opened.wait_for(lock, gate.limit, [&] { return !gate.closed; });
        answer = gate.answer;
    }
    // A nonzero answer is returned without writing result.
    const int rc = answer != 0 ? answer : real("127.0.0.1", service, hints, result);
    ++gate.ended;
    return rc;
}

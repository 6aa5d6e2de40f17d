#pragma once
// The host's trace callbacks run when the driver call that raised them has returned and released its locks, so
// that a callback may call the driver on any connection, its own among them, and the call that raised the events
// does what it does without them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dbexpress/trace_bridge.h"

namespace dbx {

// The scope of one exported call on a connection's objects, made before its locks are taken (and so ended after
// they are released). Events of the outermost scope of the thread are kept and delivered at its end, in the order
// they came; scopes within it add to its list.
class TCallbackDeferral {
public:
    TCallbackDeferral() noexcept;
    ~TCallbackDeferral();
    TCallbackDeferral(const TCallbackDeferral&) = delete;
    TCallbackDeferral& operator=(const TCallbackDeferral&) = delete;

    // Calls func(callback, message, category, handle) now when no call of the thread is running, and otherwise
    // when the outermost one ends.
    static void Deliver(TDBXCallbackFunc func, DBXTraceCallback callback, std::u16string_view message,
                        std::int32_t category, DBXCallbackHandle handle);

private:
    struct TEvent {
        TDBXCallbackFunc func;
        DBXTraceCallback callback;
        std::u16string message;
        std::int32_t category;
        DBXCallbackHandle handle;
    };

    bool FOutermost;
    std::vector<TEvent> FEvents;
};

}  // namespace dbx

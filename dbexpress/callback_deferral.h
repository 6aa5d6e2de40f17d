#pragma once
// The host's trace callbacks run when the driver call that raised them has returned and released its locks, so
// that a callback may call the driver on any connection, its own among them, and the call that raised the events
// does what it does without them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dbx {

class TCallbackSlot;

// The scope of one exported call on a connection's objects, made before its locks are taken (and so ended after
// they are released). Events of the outermost scope of the thread are kept and delivered at its end, in the order
// they came; scopes within it add to its list. Each event goes to the callback that its slot holds when it is
// delivered.
class TCallbackDeferral {
public:
    TCallbackDeferral() noexcept;
    ~TCallbackDeferral() {
        if (FOutermost && !FFlushed) Flush();
    }
    TCallbackDeferral(const TCallbackDeferral&) = delete;
    TCallbackDeferral& operator=(const TCallbackDeferral&) = delete;

    // The outermost scope delivers its events now, once: the number delivered (0 for a scope within another).
    std::size_t Flush();
    // Delivers the event through slot now when no call of the thread is running, and otherwise when the outermost
    // one ends.
    static void Deliver(const std::shared_ptr<TCallbackSlot>& slot, std::u16string_view message,
                        std::int32_t category);

private:
    struct TEvent {
        std::shared_ptr<TCallbackSlot> slot;
        std::u16string message;
        std::int32_t category;
    };

    bool FOutermost;
    bool FFlushed = false;
    std::vector<TEvent> FEvents;
};

}  // namespace dbx

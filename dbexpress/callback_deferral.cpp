#include "dbexpress/callback_deferral.h"

#include "dbexpress/callback_slot.h"
#include "rtl/exceptions.h"

namespace dbx {

namespace {

// The outermost scope of the thread; plain, so that nothing of it is destroyed at the thread's or process's end.
thread_local TCallbackDeferral* tOutermost = nullptr;

}  // namespace

TCallbackDeferral::TCallbackDeferral() noexcept : FOutermost(tOutermost == nullptr) {
    if (FOutermost) tOutermost = this;
}

std::size_t TCallbackDeferral::Flush() {
    if (!FOutermost || FFlushed) return 0;
    FFlushed = true;
    tOutermost = nullptr;
    // A callback's own calls open scopes of their own and deliver what they raise before the next event here.
    for (const TEvent& e : FEvents) rtl::IgnoreExceptions([&] { e.slot->Deliver(e.message, e.category); });
    return FEvents.size();
}

void TCallbackDeferral::Deliver(const std::shared_ptr<TCallbackSlot>& slot, std::u16string_view message,
                                std::int32_t category) {
    if (TCallbackDeferral* scope = tOutermost) {
        scope->FEvents.push_back({slot, std::u16string(message), category});
        return;
    }
    slot->Deliver(message, category);
}

}  // namespace dbx

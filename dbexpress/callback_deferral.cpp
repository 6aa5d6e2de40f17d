#include "dbexpress/callback_deferral.h"

#include "rtl/exceptions.h"

namespace dbx {

namespace {

// The outermost scope of the thread; plain, so that nothing of it is destroyed at the thread's or process's end.
thread_local TCallbackDeferral* tOutermost = nullptr;

}  // namespace

TCallbackDeferral::TCallbackDeferral() noexcept : FOutermost(tOutermost == nullptr) {
    if (FOutermost) tOutermost = this;
}

TCallbackDeferral::~TCallbackDeferral() {
    if (!FOutermost) return;
    tOutermost = nullptr;
    // A callback's own calls open scopes of their own and deliver what they raise before the next event here.
    for (const TEvent& e : FEvents)
        rtl::IgnoreExceptions([&] { e.func(e.callback, e.message, e.category, e.handle); });
}

void TCallbackDeferral::Deliver(TDBXCallbackFunc func, DBXTraceCallback callback, std::u16string_view message,
                                std::int32_t category, DBXCallbackHandle handle) {
    if (TCallbackDeferral* scope = tOutermost) {
        scope->FEvents.push_back({func, callback, std::u16string(message), category, handle});
        return;
    }
    func(callback, message, category, handle);
}

}  // namespace dbx

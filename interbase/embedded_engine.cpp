#include "interbase/embedded_engine.h"

#include <pthread.h>

#include <atomic>
#include <string>

#include "interbase/client_error.h"
#include "interbase/connect_string.h"
#include "rtl/process.h"

namespace ib {

namespace {

// The embedded attachments of this process, open or being made.
std::atomic<int> gOpen{0};
// Whether this process is a forked child of a process that counted one at the fork, or a child of such a child.
std::atomic<bool> gInUseAtFork{false};

// The child's copy of the count is the parent's at the fork; its own attachments count from zero.
void TakeCountInChild() noexcept {
    if (gOpen.load() > 0) gInUseAtFork = true;
    gOpen = 0;
}

// At load; the handler stays with the library, which is never unloaded.
[[maybe_unused]] const bool gHandler = ::pthread_atfork(nullptr, nullptr, &TakeCountInChild) == 0;

}  // namespace

bool NamesEmbeddedDatabase(std::u16string_view name) { return GetDBNamePos(name) < 0; }

TEmbeddedAttachment::TEmbeddedAttachment(std::u16string_view name) {
    if (!NamesEmbeddedDatabase(name)) return;
    if (gInUseAtFork.load())
        RaiseError(u"The embedded engine that this process inherited from its parent cannot be used in a forked "
                   u"child; connect over TCP instead: " +
                   std::u16string(name));
    // Counted before the attach begins: a fork from here on refuses the child.
    ++gOpen;
    process_ = rtl::CurrentProcessId();
}

TEmbeddedAttachment& TEmbeddedAttachment::operator=(TEmbeddedAttachment&& other) noexcept {
    if (this != &other) {
        Release();
        process_ = other.process_;
        other.process_ = 0;
    }
    return *this;
}

void TEmbeddedAttachment::Release() noexcept {
    if (process_ == rtl::CurrentProcessId()) --gOpen;
    process_ = 0;
}

}  // namespace ib

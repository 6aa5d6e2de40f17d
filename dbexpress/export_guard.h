#pragma once
// Keeps C++ exceptions from crossing the exported C boundary, and calls on a connection's objects from running
// under the end of the process or on an object another thread closed.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "dbexpress/callback_deferral.h"
#include "dbexpress/sql_connection.h"
#include "dbexpress/sql_object.h"

namespace dbx {

// Runs body; any exception that escapes it becomes 65535.
template <class Body>
std::int32_t GuardedExport(Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return DBXERR_FAILURE;
    }
}

// Whether a call may need the server: such a call is refused once the client library has shut down, while
// one that only ends or frees things, or stays within the driver, still goes on. Only a local call may free the
// connection.
enum class TCallReach : std::uint8_t { Server, Local };

// What a call on a handle that another call closed gets, by the kind of the handle closed.
std::u16string_view ClosedHandleMessage(const TVxSQLObject& closed) noexcept;

// Holds a lock for the scope, when there is one.
class TOptionalLock {
public:
    explicit TOptionalLock(std::recursive_mutex* mutex) noexcept : FMutex(mutex) {
        if (FMutex) FMutex->lock();
    }
    ~TOptionalLock() {
        if (FMutex) FMutex->unlock();
    }
    TOptionalLock(const TOptionalLock&) = delete;
    TOptionalLock& operator=(const TOptionalLock&) = delete;

private:
    std::recursive_mutex* const FMutex;
};

// A call on an object that a close of it (or of its owner) closed: refused with the closed one's message.
[[gnu::cold]] std::int32_t RefuseClosed(TVxSQLObject& object, const TVxSQLObject& closed);

// Why a call on object, holding its connection's call lock (when it has one), may not run: the object or its
// owner was closed by another call, or the call needs the connection and it is closed or closing on another
// thread, or the connection's client library has shut down. Empty when it may run.
std::u16string CallRefusal(TVxSQLObject& object, const TVxSQLObject* held, TCallReach reach);

// What counts the ends made on the object's connection and what belongs to it: its call lock, or its owner's (a
// catalogue reader's metadata object); null for objects of none.
core::TCallLock* EndCounter(TVxSQLObject& object) noexcept;

// Counts an end made on the object (a close, a Commit or Rollback, a Disconnect) when the scope ends, done or failed,
// on whatever thread it runs: a call whose trace callbacks ran meanwhile, or a thread they waited for, learns so that
// something ended.
class TEndCount {
public:
    explicit TEndCount(TVxSQLObject& object) noexcept;
    ~TEndCount() {
        if (FLock) FLock->CountEnd();
    }
    TEndCount(const TEndCount&) = delete;
    TEndCount& operator=(const TEndCount&) = delete;

private:
    std::shared_ptr<core::TCallLock> FLock;
};

// Whether a handle that a call handed out may still go to the host, once something ended while its trace callbacks
// ran: an empty text, or the reason for taking it back; called under the connection's lock, after a successful call,
// on an object that is not closed. It frees what only the handle would have named.
using THandOutCheck = std::u16string (*)(TVxSQLObject& object, void* handedOut);

// After the host's trace callbacks that a call raised have run, when something ended meanwhile: a handle that the
// call handed out is taken back when the call's object, its owner or its connection was closed (the handle goes with
// the object, or reads nothing of a closed connection), or when check refuses it, and the call fails with the closed
// one's message or check's reason. Gives the call's result.
std::int32_t TakeBackIfEnded(TVxSQLObject& object, const TVxSQLObject* held, std::int32_t result, void*& handedOut,
                             THandOutCheck check);

// Runs body as a call on object, guarded as GuardedExport. The object (with its owner) stays allocated to the end
// of the call, also when another thread closes it meanwhile; a call on an object that another thread is freeing
// (the host's race) fails at once. When the object belongs to a connection, the call holds the connection's call
// lock to its end, so that the end of the process leaves the connection alone meanwhile. A call that finds what it
// needs closed (also after waiting for the lock) fails with the reason kept on the object (CallRefusal). The host's
// trace callbacks that the call raises run after the lock is released; a handle that the call hands out in
// *handedOut is taken back when, by the time they have returned, what it belongs to was closed or what it names was
// ended (TakeBackIfEnded): by them, by a thread they waited for, or by any other thread meanwhile, which is the host's
// race as an end made just after the call returns. Only when the connection counted an end meanwhile (TEndCount) is
// its lock taken for that: a call that another thread began meanwhile on the connection is not waited for otherwise.
template <class Body>
std::int32_t GuardedCall(TVxSQLObject& object, TCallReach reach, Body&& body, void** handedOut = nullptr,
                         THandOutCheck check = nullptr) noexcept {
    return GuardedExport([&]() -> std::int32_t {
        const THandleHold hold(object);
        if (!hold.Held()) return DBXERR_FAILURE;
        TCallbackDeferral deferral;
        std::int32_t result;
        if (const std::shared_ptr<core::TCallLock>* lock = object.callLock()) {
            const std::lock_guard<std::recursive_mutex> guard((*lock)->Get());
            if (const std::u16string refusal = CallRefusal(object, hold.Object(), reach); !refusal.empty()) {
                object.keepMessage(refusal);
                return DBXERR_FAILURE;
            }
            result = body();
        } else if (hold.Object() && hold.Object()->Closed()) {
            // Of no connection: only its own close can refuse it.
            return RefuseClosed(object, *hold.Object());
        } else {
            result = body();
        }
        const core::TCallLock* ended = handedOut && *handedOut ? EndCounter(object) : nullptr;
        const std::uint32_t ends = ended ? ended->Ends() : 0;
        if (deferral.Flush() == 0 || !ended || ended->Ends() == ends) return result;
        return TakeBackIfEnded(object, hold.Object(), result, *handedOut, check);
    });
}

// Runs body as a call that stays within its object and raises no trace event (a parameter setter), guarded as
// GuardedExport: held and under the call lock as GuardedCall, and refused only when the object or its owner was
// closed. It needs no connection, so one closed, closing or given up leaves it alone. On the path of every
// inserted value: nothing more than that.
template <class Body>
std::int32_t GuardedLocalCall(TVxSQLObject& object, Body&& body) noexcept {
    return GuardedExport([&]() -> std::int32_t {
        const THandleHold hold(object);
        if (!hold.Held()) return DBXERR_FAILURE;
        const std::shared_ptr<core::TCallLock>* lock = object.callLock();
        const TOptionalLock guard(lock ? &(*lock)->Get() : nullptr);
        if (hold.Object() && hold.Object()->Closed()) return RefuseClosed(object, *hold.Object());
        return body();
    });
}

}  // namespace dbx

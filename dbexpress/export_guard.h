#pragma once
// Keeps C++ exceptions from crossing the exported C boundary, and calls on a connection's objects from running
// under the end of the process.

#include <cstdint>
#include <memory>
#include <mutex>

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

// Runs body as a call on object, guarded as GuardedExport. When the object belongs to a connection, the call holds
// the connection's call lock to its end (also when it frees the connection), so that the end of the process
// leaves the connection alone meanwhile; a server connection this process can no longer use is given up first,
// and a call that reaches for the server then fails with the reason kept on the object. A call on a command,
// reader or metadata object whose connection was closed (also while the call waited for the lock) fails so too,
// unless it is local: closing such an object still works. The host's trace callbacks that the call raises run
// after the lock is released.
template <class Body>
std::int32_t GuardedCall(TVxSQLObject& object, TCallReach reach, Body&& body) noexcept {
    return GuardedExport([&]() -> std::int32_t {
        const std::shared_ptr<core::TCallLock>* lock = object.callLock();
        if (!lock) return body();
        const TCallbackDeferral deferral;
        // A local call (a close among them) may free the object, and with it the lock: it keeps the lock alive
        // itself. The others, fetches among them, spare that reference: the object outlives them.
        const std::shared_ptr<core::TCallLock> kept = reach == TCallReach::Local ? *lock : nullptr;
        std::lock_guard<std::recursive_mutex> hold((*lock)->Get());
        TVxSQLConnection* connection = object.callConnection();
        if (!connection) {
            if (reach == TCallReach::Local) return body();
            object.keepMessage(kConnectionClosed);
            return DBXERR_FAILURE;
        }
        if (const std::u16string refusal = connection->EnterCall(reach == TCallReach::Server); !refusal.empty()) {
            object.keepMessage(refusal);
            return DBXERR_FAILURE;
        }
        return body();
    });
}

}  // namespace dbx

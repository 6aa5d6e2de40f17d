// Exported loader, driver and base functions.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dbexpress/callback_slot.h"
#include "dbexpress/dbx_exports.h"
#include "dbexpress/export_guard.h"
#include "dbexpress/sql_connection.h"
#include "dbexpress/sql_driver.h"
#include "rtl/text.h"

using namespace dbx;

namespace {

using ObtainDriverFunc = TQelSQLDriver* (*)();

// "GetDriverFunc" names one of the library's own driver entries; nothing else may be called. The loader takes the
// driver as that entry gives it, within its own step under the driver lock.
ObtainDriverFunc FindOwnDriverFunc(std::u16string_view name) {
    if (name == u"getSQLDriverInterBase") return &TQelSQLDriver::Obtain;
    return nullptr;
}

// Once a connection's close has delivered its own events, no more of them reach the host. A callback of the
// connection still running on another thread ends before the close returns, unless the close is made from within
// a callback: waiting there could wait for a thread that waits for this one. Such a callback keeps the connection
// allocated until it returns.
void CloseTraceCallback(TVxSQLConnection& connection) {
    TCallbackSlot& slot = *connection.Trace().Slot();
    slot.Close();
    slot.AwaitRemoved();
}

// The message length that the host last read on this thread, and of which handle: a host makes its buffer for the
// message from it, so the message read next of that handle fits it also when another thread's failure made the
// message longer meanwhile. Plain, so that nothing of it is destroyed at the thread's end.
struct TLengthRead {
    const void* handle;
    std::int32_t length;
};
thread_local TLengthRead tLengthRead{nullptr, 0};

}  // namespace

extern "C" {

// Counted as every handle of the driver object: its close gives the count back, and frees no object that another
// handle still serves.
DBXResult getSQLDriverInterBase(const DBXWideChar*, const DBXWideChar*, DBXDriverHandle* Driver) {
    return GuardedExport([&] {
        if (!Driver) return DBXERR_FAILURE;
        *Driver = nullptr;
        const std::lock_guard<std::mutex> guard(DriverLock());
        TQelSQLDriver* driver = TQelSQLDriver::Obtain();
        driver->addRef();
        *Driver = driver;
        return DBXERR_NONE;
    });
}

DBXResult DBXLoader_GetDriver(int32_t Count, const DBXWideChar* const* Names, const DBXWideChar* const* Values,
                              DBXWideChar*, DBXDriverHandle* Driver) {
    DBXResult result = DBXERR_NOTSUPPORTED;
    if (!Driver) return result;
    const std::u16string funcName(GetParamValue(u"GetDriverFunc", Count, Names, Values));
    if (funcName.empty()) return result;
    const ObtainDriverFunc obtain = FindOwnDriverFunc(funcName);
    if (!obtain) return result;
    *Driver = nullptr;
    try {
        const std::lock_guard<std::mutex> guard(DriverLock());
        TVxSQLDriver* driver = obtain();
        *Driver = driver;
        driver->addRef();
        result = DBXERR_NONE;
        driver->setIdeVer(
            FrameworkVersionFromPackageLoader(GetParamValue(u"DriverPackageLoader", Count, Names, Values)));
    } catch (...) {
        if (*Driver) static_cast<TVxSQLDriver*>(*Driver)->setIdeVer(0);
    }
    return result;
}

DBXResult DBXDriver_GetVersion(DBXDriverHandle, DBXWideChar*, int32_t) { return DBXERR_NONE; }

// The message calls hold their object, so that another thread's close leaves it allocated meanwhile, and read the
// message under its own lock, which every failure that keeps one takes. The message read next after its length
// was read on the same thread is cut to that length.
DBXResult DBXBase_GetErrorMessageLength(DBXHandle Handle, DBXResult, int32_t* Length) {
    return GuardedExport([&] {
        if (!IsDriverObject(Handle)) return DBXERR_INVALIDHANDLE;
        auto& object = *static_cast<TVxSQLObject*>(Handle);
        const THandleHold hold(object);
        if (!hold.Held()) return DBXERR_FAILURE;
        const KeptMessage* kept = object.keptMessage();
        if (Length) {
            *Length = kept ? kept->length16() : 0;
            tLengthRead = {Handle, *Length};
        }
        return DBXERR_NONE;
    });
}

DBXResult DBXBase_GetErrorMessage(DBXHandle Handle, DBXResult, DBXWideChar* Message) {
    return GuardedExport([&] {
        if (!IsDriverObject(Handle)) return DBXERR_INVALIDHANDLE;
        auto& object = *static_cast<TVxSQLObject*>(Handle);
        const THandleHold hold(object);
        if (!hold.Held()) return DBXERR_FAILURE;
        const KeptMessage* kept = object.keptMessage();
        if (!kept || !Message) return DBXERR_NONE;
        // Without a length read of this handle on this thread, the host sized its buffer otherwise: the whole message.
        // A length bounds the one read that follows it, not the reads of later failures' messages.
        const bool lengthRead = tLengthRead.handle == Handle;
        const std::size_t room = lengthRead ? static_cast<std::size_t>(tLengthRead.length) : kMaxKeptMessage;
        if (lengthRead) tLengthRead = {nullptr, 0};
        kept->CopyTo(Message, room);
        return DBXERR_NONE;
    });
}

DBXResult DBXBase_Close(DBXHandle Handle) {
    if (!IsDriverObject(Handle)) return DBXERR_INVALIDHANDLE;
    auto* object = static_cast<TVxSQLObject*>(Handle);
    return GuardedExport([&]() -> DBXResult {
        // Allocated to the end, whatever other threads close meanwhile.
        const THandleHold hold(*object);
        if (!hold.Held()) return DBXERR_FAILURE;
        // Seen by a call whose trace callbacks ran meanwhile.
        const TEndCount counted(*object);
        // A reader's statement that its close ended and whose commit the engine refused: the close frees all the same
        // and reports it.
        DBXResult readersEnded = DBXERR_NONE;
        if (object->objectType() == otConnection) {
            auto& connection = static_cast<TVxSQLConnection&>(*object);
            const DBXResult ended = GuardedCall(*object, TCallReach::Local, [&] {
                // A close under way is the one close, also for a callback of its "Disconnect" that closes again (a
                // close of another thread is refused before).
                if (connection.Closing()) {
                    connection.keepMessage(kConnectionClosedItself);
                    return DBXERR_FAILURE;
                }
                readersEnded = GetErrorCode(connection.endBeforeClose());
                return DBXERR_NONE;
            });
            if (ended != DBXERR_NONE) return ended;
            CloseTraceCallback(connection);
        }
        const DBXResult closed = GuardedCall(*object, TCallReach::Local, [&] { return object->closeHandle(); });
        return closed != DBXERR_NONE ? closed : readersEnded;
    });
}

}  // extern "C"

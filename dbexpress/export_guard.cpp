#include "dbexpress/export_guard.h"

namespace dbx {

std::u16string_view ClosedHandleMessage(const TVxSQLObject& closed) noexcept {
    switch (closed.objectType()) {
        case otConnection: return kConnectionClosedItself;
        case otMetaData: return u"The metadata command is closed";
        default: return u"The command is closed";
    }
}

std::int32_t RefuseClosed(TVxSQLObject& object, const TVxSQLObject& closed) {
    object.keepMessage(ClosedHandleMessage(closed));
    return DBXERR_FAILURE;
}

std::u16string CallRefusal(TVxSQLObject& object, const TVxSQLObject* held, TCallReach reach) {
    if (held && held->Closed()) return std::u16string(ClosedHandleMessage(*held));
    TVxSQLConnection* connection = object.callConnection();
    const bool onConnection = connection == &object;
    if (connection && connection->ClosingOnAnotherThread()) {
        // The connection itself refuses every call; its commands, readers and metadata objects only what needs it.
        if (onConnection) return std::u16string(kConnectionClosedItself);
        connection = nullptr;
    }
    if (!connection) return reach == TCallReach::Local ? std::u16string() : std::u16string(kConnectionClosed);
    return connection->EnterCall(reach == TCallReach::Server);
}

namespace {

const std::shared_ptr<core::TCallLock>* EndCounterOf(TVxSQLObject& object) noexcept {
    const std::shared_ptr<core::TCallLock>* lock = object.callLock();
    if (!lock && object.freedBy() && object.freedBy() != &object) lock = object.freedBy()->callLock();
    return lock;
}

}  // namespace

core::TCallLock* EndCounter(TVxSQLObject& object) noexcept {
    const std::shared_ptr<core::TCallLock>* lock = EndCounterOf(object);
    return lock ? lock->get() : nullptr;
}

TEndCount::TEndCount(TVxSQLObject& object) noexcept {
    if (const std::shared_ptr<core::TCallLock>* lock = EndCounterOf(object)) FLock = *lock;
}

std::int32_t TakeBackIfEnded(TVxSQLObject& object, const TVxSQLObject* held, std::int32_t result, void*& handedOut,
                             THandOutCheck check) {
    std::u16string refusal;
    // A closed object is read without the lock: another call may hold it for long, and the hold keeps the object.
    // Whether the connection went, and what check reads, is read under it, only after an end.
    if (held && held->Closed()) {
        refusal = ClosedHandleMessage(*held);
    } else if (const std::shared_ptr<core::TCallLock>* lock = object.callLock()) {
        const std::lock_guard<std::recursive_mutex> guard((*lock)->Get());
        if (!object.callConnection())
            refusal = kConnectionClosed;
        else if (check && result == DBXERR_NONE)
            refusal = check(object, handedOut);
    }
    if (refusal.empty()) return result;
    handedOut = nullptr;
    object.keepMessage(refusal);
    return DBXERR_FAILURE;
}

}  // namespace dbx

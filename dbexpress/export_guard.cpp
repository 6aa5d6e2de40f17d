#include "dbexpress/export_guard.h"

namespace dbx {

std::u16string_view ClosedHandleMessage(const TVxSQLObject& closed) noexcept {
    switch (closed.objectType()) {
        case otConnection: return kConnectionClosedItself;
        case otMetaData: return u"The metadata command is closed";
        default: return u"The command is closed";
    }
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

}  // namespace dbx

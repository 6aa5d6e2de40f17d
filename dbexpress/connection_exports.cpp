// Exported driver, connection and transaction functions.

#include <memory>
#include <string>
#include <string_view>

#include "dbexpress/callback_slot.h"
#include "dbexpress/dbx_exports.h"
#include "dbexpress/driver_options.h"
#include "dbexpress/export_guard.h"
#include "dbexpress/sql_command.h"
#include "dbexpress/sql_connection.h"
#include "dbexpress/sql_metadata.h"
#include "dbexpress/sql_driver.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"

using namespace dbx;

namespace {

std::u16string_view View(const DBXWideChar* s) noexcept { return s ? std::u16string_view(s) : std::u16string_view(); }

// The connection behind a handle, or null when the handle is null or of another kind.
TQelSQLConnection* AsConnection(DBXConnectionHandle handle) noexcept {
    if (HandleKind(handle) != otConnection) return nullptr;
    return static_cast<TQelSQLConnection*>(static_cast<TVxSQLObject*>(handle));
}

// Applies the properties; the first occurrence of a name wins. A value that does not convert ends
// the whole connect with the conversion's message kept.
void ApplyOptions(TQelSQLConnection& connection, int32_t count, const DBXWideChar* const* names,
                  const DBXWideChar* const* values) {
    for (int32_t i = 0; i < count; ++i) {
        const std::u16string_view name = View(names[i]);
        bool seen = false;
        for (int32_t j = 0; j < i && !seen; ++j) seen = rtl::SameTextAscii(View(names[j]), name);
        if (seen) continue;
        std::int32_t code = 0;
        rtl::Variant value;
        ConvertOption(name, values[i], code, true, value);
        if (code != 0) connection.SetOption(code, static_cast<std::intptr_t>(value.toInt64()));
    }
}

// Vendor property names and the option that answers each.
std::int32_t VendorPropertyCode(std::u16string_view name) noexcept {
    struct Entry {
        std::u16string_view name;
        std::int32_t code;
    };
    static constexpr Entry kEntries[] = {
        {u"ProductVersion", coProductVersion}, {u"Database", coDatabaseName},
        {u"UnicodeEncoding", coUseUnicode},    {u"UseUnicode", coUseUnicode},
        {u"UseQuoteChar", coUseQuoteChar},     {u"SchemaName", coSchemaName},
        {u"ParamPrefix", coParamPrefix},       {u"IsSQLAzureEdition", coIsSQLAzureEdition},
    };
    for (const Entry& e : kEntries)
        if (e.name == name) return e.code;
    return -1;
}

DBXResult EndTransaction(DBXConnectionHandle Connection, DBXTransactionHandle Transaction, bool commit) {
    TQelSQLConnection* connection = AsConnection(Connection);
    if (!connection || !Transaction) return DBXERR_INVALIDHANDLE;
    return GuardedCall(*connection, TCallReach::Server, [&]() -> DBXResult {
        // Seen by a call whose trace callbacks ran meanwhile (a start of this transaction among them).
        const TEndCount counted(*connection);
        TQelSQLTransactions& transactions = connection->Transactions();
        // Only the connection's own records are read: one it freed already, or another connection's, is not found.
        TVxSQLTransaction* record = transactions.FindRecord(Transaction);
        if (!record) return GetErrorCode(connection->GetError(rtl::Exception(std::u16string(kTransactionNotFound))));
        const TTransactionDesc desc = record->TransactionDesc;
        TDBXResult16 result = 0;
        // A start that failed left nothing to end.
        if (!record->StartRefused || transactions.FindTransaction(desc))
            result = commit ? connection->commit(desc) : connection->rollback(desc);
        // Once its transaction is no longer listed (ended now, or gone before), the record goes; a failed end keeps
        // both for another try.
        if (!transactions.FindTransaction(desc)) transactions.FreeRecord(record);
        return GetErrorCode(result);
    });
}

// A record whose transaction ended while the trace callbacks of its own start ran (its Commit or Rollback, a
// Disconnect that rolled its transaction back) is taken back and freed: the host would run its statements outside
// any transaction of its own.
std::u16string TakeBackEndedRecord(TVxSQLObject& object, void* handedOut) {
    TQelSQLTransactions& transactions = static_cast<TQelSQLConnection&>(object).Transactions();
    TVxSQLTransaction* record = transactions.FindRecord(handedOut);
    if (record && transactions.FindTransaction(record->TransactionDesc)) return {};
    if (record) transactions.FreeRecord(record);
    return std::u16string(kTransactionEndedByItsStart);
}

// An attachment that the trace callbacks of its own connect ended (a Disconnect) fails the connect: the host would
// take the connection for connected.
std::u16string TakeBackEndedAttachment(TVxSQLObject& object, void*) {
    return static_cast<TVxSQLConnection&>(object).GetConnected() ? std::u16string()
                                                                   : std::u16string(kConnectionEndedByItsConnect);
}

}  // namespace

extern "C" {

DBXResult DBXDriver_CreateConnection(DBXDriverHandle Driver, DBXConnectionHandle* Connection) {
    return GuardedExport([&]() -> DBXResult {
        if (HandleKind(Driver) != otDriver || !Connection) return DBXERR_INVALIDHANDLE;
        auto* connection = static_cast<TVxSQLConnection*>(static_cast<TVxSQLDriver*>(Driver)->CreateConnection());
        // Trace events reach the framework in the form of this interface.
        connection->Trace().SetDBXCallbackFunc(Dbx4CallbackFunc);
        *Connection = connection;
        return DBXERR_NONE;
    });
}

DBXResult DBXConnection_Connect(DBXConnectionHandle Connection, int32_t Count, const DBXWideChar* const* Names,
                                const DBXWideChar* const* Values) {
    TQelSQLConnection* connection = AsConnection(Connection);
    if (!connection) return DBXERR_INVALIDHANDLE;
    // What a connect hands out is its attachment.
    void* attachment = nullptr;
    return GuardedCall(*connection, TCallReach::Server, [&]() -> DBXResult {
        if (!Names || !Values || Count < 0) Count = 0;
        const std::u16string user(GetParamValue(u"User_Name", Count, Names, Values));
        const std::u16string password(GetParamValue(u"Password", Count, Names, Values));
        const std::u16string database(GetParamValue(u"Database", Count, Names, Values));
        try {
            ApplyOptions(*connection, Count, Names, Values);
        } catch (const std::exception& e) {
            return GetErrorCode(connection->GetError(e));
        }
        const TDBXResult16 result = connection->connect(database, user, password);
        if (result == 0) attachment = connection;
        return GetErrorCode(result);
    }, &attachment, TakeBackEndedAttachment);
}

DBXResult DBXConnection_Disconnect(DBXConnectionHandle Connection) {
    TQelSQLConnection* connection = AsConnection(Connection);
    if (!connection) return DBXERR_INVALIDHANDLE;
    return GuardedCall(*connection, TCallReach::Local, [&]() -> DBXResult {
        // It ends the attachment, its readers and transactions: seen by a call whose trace callbacks ran meanwhile.
        const TEndCount counted(*connection);
        return GetErrorCode(connection->disconnect());
    });
}

DBXResult DBXConnection_SetCallbackEvent(DBXConnectionHandle Connection, DBXCallbackHandle CallbackHandle,
                                         DBXTraceCallback CallbackEvent) {
    TQelSQLConnection* connection = AsConnection(Connection);
    if (!connection) return DBXERR_INVALIDHANDLE;
    // Without the call lock: it never waits for a call to the server, a close's disconnect among them.
    return GuardedExport([&]() -> DBXResult {
        const THandleHold hold(*connection);
        if (!hold.Held()) return DBXERR_FAILURE;
        // Refused with its message, as every call on a connection closed, or being closed by another thread.
        const auto refuse = [&] {
            connection->keepMessage(kConnectionClosedItself);
            return DBXERR_FAILURE;
        };
        if (connection->Closed() || connection->ClosingOnAnotherThread()) return refuse();
        // The callback replaced may still run on another thread, which holds no lock of the driver then: once it
        // has returned, it is never called again.
        if (connection->Trace().SetCallback(CallbackEvent, CallbackHandle)) {
            connection->Trace().Slot()->AwaitRemoved();
        } else if (connection->ClosingOnAnotherThread()) {
            // Nothing set: a close begun meanwhile closed the slot.
            return refuse();
        }
        return DBXERR_NONE;
    });
}

DBXResult DBXConnection_CreateCommand(DBXConnectionHandle Connection, const DBXWideChar* CommandType,
                                      DBXCommandHandle* Command) {
    if (Command) *Command = nullptr;
    TQelSQLConnection* connection = AsConnection(Connection);
    if (!connection || !Command) return DBXERR_INVALIDHANDLE;
    return GuardedCall(*connection, TCallReach::Local, [&]() -> DBXResult {
        const std::u16string_view type = View(CommandType);
        if (rtl::AnsiCompareText(type, u"Dbx.MetaData") == 0) {
            *Command = connection->CreateMetaData().release();
            return DBXERR_NONE;
        }
        auto wrapper = std::make_unique<TVxSQLCommandWrapper>(connection->CreateCommand());
        if (rtl::AnsiCompareText(type, u"Dbx.StoredProcedure") == 0) wrapper->Command().SetOption(7, 1);
        *Command = wrapper.release();
        return DBXERR_NONE;
    });
}

DBXResult DBXConnection_GetMetaData(DBXConnectionHandle Connection, DBXHandle*) {
    return Connection ? DBXERR_NOTSUPPORTED : DBXERR_INVALIDHANDLE;
}

DBXResult DBXConnection_GetVendorProperty(DBXConnectionHandle Connection, const DBXWideChar* Name, DBXWideChar* Value,
                                          int32_t MaxLength) {
    TQelSQLConnection* connection = AsConnection(Connection);
    if (!connection) return DBXERR_INVALIDHANDLE;
    // Answers 5 for what a connection that cannot reach its server does not know, as for one not connected.
    return GuardedCall(*connection, TCallReach::Local, [&]() -> DBXResult {
        if (!Value) return DBXERR_NOTSUPPORTED;
        Value[0] = 0;
        // The buffer holds MaxLength + 1 characters; without room for text there is nothing to give.
        if (MaxLength <= 0) return DBXERR_NOTSUPPORTED;
        const std::int32_t code = VendorPropertyCode(View(Name));
        if (code >= 0) {
            try {
                std::int32_t length = 0;
                connection->GetOption(code, Value, MaxLength, &length);
            } catch (...) {
                // For instance the server version of a connection that is not connected.
                Value[0] = 0;
            }
        }
        return Value[0] != 0 ? DBXERR_NONE : DBXERR_NOTSUPPORTED;
    });
}

DBXResult DBXConnection_BeginTransaction(DBXConnectionHandle Connection, DBXTransactionHandle* Transaction,
                                         int32_t IsolationLevel) {
    TQelSQLConnection* connection = AsConnection(Connection);
    if (!connection || !Transaction) return DBXERR_INVALIDHANDLE;
    return GuardedCall(*connection, TCallReach::Server, [&]() -> DBXResult {
        auto record = std::make_unique<TVxSQLTransaction>();
        record->Connection = connection;
        record->TransactionDesc.TransactionID = GetTransactionID();
        if (IsolationLevel <= xilSNAPSHOT) {
            record->TransactionDesc.IsolationLevel = static_cast<std::uint8_t>(IsolationLevel);
        } else {
            // Levels beyond the framework's own: a read-only read-committed transaction.
            record->TransactionDesc.IsolationLevel = xilCUSTOM;
            record->TransactionDesc.CustomIsolation = 1;
        }
        // Handed out also when the start fails; the connection keeps it until it is no longer needed, and frees it
        // with itself: taken back when a trace callback of the start closed the connection or ended the transaction.
        TVxSQLTransaction* handed = connection->Transactions().AddRecord(std::move(record));
        *Transaction = reinterpret_cast<DBXTransactionHandle>(handed->Handle);
        const TDBXResult16 result = connection->beginTransaction(handed->TransactionDesc);
        if (result != 0) handed->StartRefused = true;
        return GetErrorCode(result);
    }, Transaction, TakeBackEndedRecord);
}

DBXResult DBXConnection_Commit(DBXConnectionHandle Connection, DBXTransactionHandle Transaction) {
    return EndTransaction(Connection, Transaction, true);
}

DBXResult DBXConnection_Rollback(DBXConnectionHandle Connection, DBXTransactionHandle Transaction) {
    return EndTransaction(Connection, Transaction, false);
}

DBXResult DBXConnection_GetIsolation(DBXConnectionHandle Connection, int32_t*) {
    return Connection ? DBXERR_NONE : DBXERR_INVALIDHANDLE;
}

}  // extern "C"

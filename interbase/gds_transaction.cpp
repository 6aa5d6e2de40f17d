/*
 * Runs one InterBase/Firebird transaction across all of its connections. It builds a transaction
 * parameter block from the isolation level, the read-only flag and custom lines, then starts the
 * transaction with isc_start_multiple using the client library object of the first connection. It
 * ends the transaction by commit, rollback or their retaining forms. Adding or removing a
 * connection registers or unregisters the transaction with that connection. Each client call sits
 * between Busy and Release, and a positive status goes through Check. When DDL was executed,
 * Ending and Ended tell the connections about the end.
 */
#include "interbase/gds_transaction.h"

#include <algorithm>

#include "core/ax_consts.h"
#include "core/property_ids.h"
#include "interbase/client_error.h"
#include "interbase/client_messages.h"
#include "interbase/gds_connection.h"
#include "interbase/property_ids.h"
#include "interbase/text_marshal.h"
#include "interbase/tpb_builder.h"
#include "rtl/exceptions.h"

namespace ib {

namespace {

constexpr char kInfoTransactionId = 4;  // isc_info_tra_id

// One entry of the transaction environment block that isc_start_multiple reads.
struct TransactionEnvironment {
    // The connection's handle cell; every entry of one start points at the same TPB bytes.
    isc_db_handle* database;
    ISC_LONG tpbLength;
    const ISC_SCHAR* tpb;
};

// Raises the core message of the given number as a plain rtl::Exception.
[[noreturn]] void RaiseCore(int number) { throw rtl::Exception(std::u16string(core::CoreMessageText(number))); }

// Allowed characters: ASCII letters, digits, underscore and dollar. CheckSavepointName
// additionally requires the first character of an unquoted name to be a letter.
bool IsIdentifierChar(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_' ||
           c == u'$';
}

// Savepoint names go into the statement text, so only an identifier is taken: a plain one, or a
// double-quoted one whose inner quotes are doubled.
void CheckSavepointName(const std::u16string& name) {
    // An empty name is refused, and so is a quoted name of fewer than three characters: `""` holds
    // no identifier.
    bool valid = !name.empty();
    if (valid && name.front() == u'"') {
        valid = name.size() >= 3 && name.back() == u'"';
        for (std::size_t k = 1; valid && k + 1 < name.size(); ++k) {
            if (name[k] == u'"') {
                // Each inner quote must be followed by a second one before the closing quote. For
                // example, `"a""b"` passes because the quotes at 2 and 3 form a pair, while
                // `"a"b"` fails because the character after the quote at 2 is b.
                valid = k + 2 < name.size() && name[k + 1] == u'"';
                ++k;
            }
        }
    } else if (valid) {
        // An unquoted name must start with an ASCII letter, so `_x` or `1a` are refused even
        // though their characters are allowed later.
        valid = (name.front() >= u'A' && name.front() <= u'Z') || (name.front() >= u'a' && name.front() <= u'z');
        for (char16_t c : name) valid = valid && IsIdentifierChar(c);
    }
    if (!valid) RaiseError(u"Invalid savepoint name: " + name);
}

}  // namespace

TGDSTransaction::TGDSTransaction() = default;

TGDSTransaction::~TGDSTransaction() {
    // An open transaction is ended, not just forgotten: the server would keep it until detach.
    if (FTransactionHandle != 0 && FNativeTransaction && FGDS) {
        // The status of this rollback is discarded and any exception is swallowed, so destruction
        // never throws.
        ISC_STATUS_ARRAY status{};
        rtl::IgnoreExceptions([&] {
            const TGDSCall call(*FGDS);
            FGDS->isc_rollback_transaction(status, &FTransactionHandle);
        });
    }
    FTransactionHandle = 0;
    // Each GDS connection drops its registration, so none keeps a pointer to this object.
    for (int i = 0; i < FConnections.Count(); ++i)
        if (auto* c = dynamic_cast<TGDSConnection*>(FConnections[i])) c->UnregisterTransaction(this);
}

bool TGDSTransaction::AddConnection(core::TVxConnection* connection) {
    // A connection is registered only when the base class accepted it into the list.
    if (!core::TVxTransaction::AddConnection(connection)) return false;
    if (auto* c = dynamic_cast<TGDSConnection*>(connection)) c->RegisterTransaction(this);
    return true;
}

bool TGDSTransaction::RemoveConnection(core::TVxConnection* connection) {
    if (!core::TVxTransaction::RemoveConnection(connection)) return false;
    if (auto* c = dynamic_cast<TGDSConnection*>(connection)) c->UnregisterTransaction(this);
    return true;
}

// Removes the connection from the list without unregistering back, for use from the connection's
// side.
void TGDSTransaction::ConnectionGone(TGDSConnection* connection) noexcept {
    const int i = FConnections.IndexOf(connection);
    if (i >= 0) FConnections.Delete(i);
}

// Forgets the handle and the active state without ending anything on the server.
void TGDSTransaction::Abandon() noexcept {
    FTransactionHandle = 0;
    FActive = false;
}

TGDSConnection* TGDSTransaction::GetConnection(int index) const {
    return static_cast<TGDSConnection*>(FConnections[index]);
}

void TGDSTransaction::MarkParamsChanged() {
    // Custom parameter lines cannot change under a running native transaction. Otherwise the flag
    // makes the next start rebuild the TPB.
    if (FNativeTransaction && GetInTransaction()) RaiseCore(core::SActiveTransaction);
    FParamsChanged = true;
}

void TGDSTransaction::SetParams(const std::vector<std::u16string>& value) {
    MarkParamsChanged();
    // In the custom level, each line is split into TPB pieces. Other levels keep the lines as
    // given.
    if (FIsolationLevel == core::ilCustom) {
        FParams.clear();
        for (const std::u16string& line : value)
            for (std::u16string& piece : SplitTPBText(line)) FParams.push_back(std::move(piece));
    } else {
        FParams = value;
    }
}

bool TGDSTransaction::SetProp(int prop, const rtl::Variant& value) {
    switch (prop) {
        case core::prIsolationLevel: {
            const auto level = static_cast<core::TVxIsolationLevel>(value.toInt32());
            if (level != FIsolationLevel) {
                FIsolationLevel = level;
                FParamsChanged = true;
            }
            return true;
        }
        case core::prReadOnlyTransaction: {
            const bool readOnly = value.toBool();
            if (readOnly != FReadOnly) {
                FReadOnly = readOnly;
                FParamsChanged = true;
            }
            return true;
        }
        case prTransactionParams:
            MarkParamsChanged();
            FParams.clear();
            // Outside the custom level the lines are cleared and the value is ignored.
            if (FIsolationLevel == core::ilCustom) FParams = SplitTPBText(rtl::Trim(value.toString()));
            return true;
        default: return core::TVxTransaction::SetProp(prop, value);
    }
}

bool TGDSTransaction::GetProp(int prop, rtl::Variant& value) {
    if (prop == prTransactionParams) {
        std::u16string text;
        // The lines are joined with newlines, and the trim drops the last one.
        for (const std::u16string& line : FParams) text += line + u"\n";
        value = rtl::Variant::FromUString(rtl::Trim(text));
        return true;
    }
    return core::TVxTransaction::GetProp(prop, value);
}

void TGDSTransaction::CreateTPB() {
    FTPB.clear();
    const bool firebird = FGDS && FGDS->IsFirebird();
    FTPB = BuildTPB(FIsolationLevel, FReadOnly, FParams, firebird);
    // Records the client kind the TPB was built for, so a start through the other kind rebuilds
    // it.
    FTPBForFirebird = firebird;
}

void TGDSTransaction::StartTransaction() {
    CheckInactive();
    if (FConnections.Count() == 0) RaiseCore(core::SNoConnectionsInTransaction);
    for (int i = 0; i < FConnections.Count(); ++i)
        if (!GetConnection(i)->GetConnected()) RaiseError(SCantStartTransactionWithClosedConnection);
    // All later calls of this transaction go through the first connection's client library.
    FGDS = GetConnection(0)->GDS();
    const bool firebird = FGDS && FGDS->IsFirebird();
    if (FParamsChanged || FTPBForFirebird != firebird) {
        // A refused TPB leaves nothing started and is built again at the next start.
        FParamsChanged = true;
        CreateTPB();
        FParamsChanged = false;
    }
    std::vector<TransactionEnvironment> environment;
    environment.reserve(static_cast<std::size_t>(FConnections.Count()));
    // One environment entry per connection, so the server starts a single transaction over every
    // database.
    for (int i = 0; i < FConnections.Count(); ++i)
        environment.push_back({GetConnection(i)->DatabaseHandleCell(), static_cast<ISC_LONG>(FTPB.size()),
                               reinterpret_cast<const ISC_SCHAR*>(FTPB.data())});
    FGDS->Busy();
    const ISC_STATUS status = FGDS->isc_start_multiple(FStatusVector, &FTransactionHandle,
                                                       static_cast<short>(environment.size()), environment.data());
    FGDS->Release();
    try {
        Check(status);
    } catch (...) {
        // A refused start leaves no handle, so the transaction stays inactive.
        FTransactionHandle = 0;
        throw;
    }
    FNativeTransaction = true;
    FActive = true;
}

void TGDSTransaction::Commit() {
    CheckActive();
    // Without a native transaction there is nothing on the server to end.
    if (!FNativeTransaction) return;
    Ending();
    FGDS->Busy();
    const ISC_STATUS status = FGDS->isc_commit_transaction(FStatusVector, &FTransactionHandle);
    FGDS->Release();
    // The handle is dropped on success or on a fatal error. Any other failure keeps the
    // transaction active, so it can be retried or rolled back.
    if (status == 0 || EQelError::IsFatalError(static_cast<std::int32_t>(FStatusVector[1]))) {
        FTransactionHandle = 0;
        FActive = false;
    }
    Ended(!FActive);
    Check(status);
}

void TGDSTransaction::Rollback() {
    CheckActive();
    if (!FNativeTransaction) return;
    Ending();
    FGDS->Busy();
    const ISC_STATUS status = FGDS->isc_rollback_transaction(FStatusVector, &FTransactionHandle);
    FGDS->Release();
    // Unlike commit, a rollback clears the handle and state even when the server reports a
    // failure.
    FTransactionHandle = 0;
    FActive = false;
    Ended(true);
    Check(status);
}

void TGDSTransaction::CommitRetaining() {
    CheckActive();
    Ending();
    FGDS->Busy();
    const ISC_STATUS status = FGDS->isc_commit_retaining(FStatusVector, &FTransactionHandle);
    FGDS->Release();
    // The retaining forms keep the handle; connections are told the end is done only on success.
    Ended(status == 0);
    Check(status);
}

void TGDSTransaction::RollbackRetaining() {
    CheckActive();
    Ending();
    FGDS->Busy();
    const ISC_STATUS status = FGDS->isc_rollback_retaining(FStatusVector, &FTransactionHandle);
    FGDS->Release();
    Ended(status == 0);
    Check(status);
}

void TGDSTransaction::Ending() noexcept {
    // The connections are notified only after DDL ran in this transaction.
    if (!FDDLExecuted) return;
    for (int i = 0; i < FConnections.Count(); ++i) GetConnection(i)->TransactionEnding();
}

void TGDSTransaction::Ended(bool done) noexcept {
    if (!FDDLExecuted) return;
    // What a failed end opened is marked now; the statement's work is left to the next end.
    FDDLExecuted = !done;
    for (int i = 0; i < FConnections.Count(); ++i) GetConnection(i)->TransactionEnded();
}

void TGDSTransaction::Savepoint(const std::u16string& name) {
    CheckActive();
    // The name is checked before it is pasted into the statement text.
    CheckSavepointName(name);
    ExecuteImmediate(u"SAVEPOINT " + name);
}

void TGDSTransaction::ReleaseSavepoint(const std::u16string& name) {
    CheckActive();
    CheckSavepointName(name);
    ExecuteImmediate(u"RELEASE SAVEPOINT " + name);
}

void TGDSTransaction::RollbackToSavepoint(const std::u16string& name) {
    CheckActive();
    CheckSavepointName(name);
    ExecuteImmediate(u"ROLLBACK TO SAVEPOINT " + name);
}

std::int64_t TGDSTransaction::GetMultiTransactionID() {
    CheckActive();
    std::vector<char> reply(64, 0);
    const char request = kInfoTransactionId;
    FGDS->Busy();
    const ISC_STATUS status = FGDS->isc_transaction_info(FStatusVector, &FTransactionHandle, 1, &request,
                                                         static_cast<short>(reply.size()), reply.data());
    FGDS->Release();
    Check(status);
    const auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(reply[i])); };
    // Reads four little-endian bytes starting at index 3 of the reply as a signed 32-bit value.
    // For example, bytes 10 27 00 00 give 10000, and a set top bit gives a negative ID.
    return static_cast<std::int32_t>(b(3) | (b(4) << 8) | (b(5) << 16) | (b(6) << 24));
}

void TGDSTransaction::ExecuteImmediate(const std::u16string& sql) {
    // Runs the statement on each connection in turn, with that connection's dialect and text
    // encoding. The first failure raises, and connections already done keep their work.
    for (int i = 0; i < FConnections.Count(); ++i) {
        TGDSConnection* c = GetConnection(i);
        // A connection without its own client library uses the transaction's.
        TGDS* gds = c->GDS() ? c->GDS() : FGDS;
        const std::string text = StringToGDS(sql, c->UseUnicode());
        gds->Busy();
        const ISC_STATUS status =
            gds->isc_dsql_execute_immediate(FStatusVector, c->DatabaseHandleCell(), &FTransactionHandle, 0,
                                            text.c_str(), static_cast<unsigned short>(c->SQLDialect()), nullptr);
        gds->Release();
        Check(status);
    }
}

void TGDSTransaction::AssignTransaction(TGDSTransaction* source) {
    if (source == this) return;
    CheckInactive();
    // Shares the other transaction's handle and is active when that handle is nonzero. A null
    // source clears it. FNativeTransaction is not changed here.
    FTransactionHandle = source ? source->FTransactionHandle : 0;
    if (source) FGDS = source->FGDS;
    FActive = FTransactionHandle != 0;
}

void TGDSTransaction::AssignConnect(core::TVxTransaction* source) {
    core::TVxTransaction::AssignConnect(source);
    auto* s = dynamic_cast<TGDSTransaction*>(source);
    FTransactionHandle = s ? s->FTransactionHandle : 0;
    // A source without a client library leaves this object's one in place.
    if (s && s->FGDS) FGDS = s->FGDS;
}

void TGDSTransaction::Reset() {
    FTransactionHandle = 0;
    core::TVxTransaction::Reset();
}

// A failover restores only a read-only read-committed transaction.
bool TGDSTransaction::CanRestoreAfterFailover() { return FReadOnly && FIsolationLevel == core::ilReadCommitted; }

[[noreturn]] void TGDSTransaction::QelError(const ISC_STATUS* statusVector, bool useHook) {
    std::int32_t sqlcode = 0;
    std::int32_t number = static_cast<std::int32_t>(statusVector[1]);
    std::u16string message;
    std::u16string sqlMessage;
    if (FGDS) {
        // The connections and the client library are checked for shutdown before the error is
        // built.
        for (int i = 0; i < FConnections.Count(); ++i) GetConnection(i)->CheckFailureAfterShutDown();
        FGDS->CheckNotShutDown();
        FGDS->Busy();
        // If isc_sqlcode fails, the sqlcode stays 0.
        rtl::IgnoreExceptions([&] { sqlcode = static_cast<std::int32_t>(FGDS->isc_sqlcode(statusVector)); });
        FGDS->Release();
        // The engine writes the texts in the connections' set; a transaction of several takes the first one's.
        FGDS->GetIBError(sqlcode, ClientCharsetOf(FConnections.Count() > 0 ? GetConnection(0) : nullptr), number,
                         statusVector, message, sqlMessage);
    }
    FLastError = sqlcode;
    EQelError error(sqlcode, number, message, sqlMessage);
    if (useHook && FOnError) {
        bool fail = true;
        // When the hook clears fail, rtl::Abort is called instead of throwing the error.
        FOnError(error, fail);
        if (!fail) rtl::Abort();
    }
    throw error;
}

void TGDSTransaction::Check(ISC_STATUS status) {
    // Only a positive status counts as a failure.
    if (status <= 0) return;
    // With exactly one connection, the error first goes through that connection's path with the
    // component. The transaction's own QelError raises if that call returns.
    if (FConnections.Count() == 1) GetConnection(0)->QelError(FStatusVector, true, FComponent);
    QelError(FStatusVector, true);
}

}  // namespace ib

#pragma once
// The driver's transactions: the default transaction of a connection and those the framework starts.
// Each wraps a core transaction and counts the open readers that use it: while readers hold it, ending
// it is retaining, and freeing it waits for the last reader.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/vx_transaction.h"
#include "dbexpress/sql_object.h"
#include "dbexpress/trace_bridge.h"

namespace dbx {

class TQelSQLConnection;

// The framework's isolation levels.
enum TTransIsolationLevel : std::uint8_t {
    xilREADCOMMITTED = 0,
    xilREPEATABLEREAD = 1,
    xilDIRTYREAD = 2,
    xilCUSTOM = 3,
    xilSNAPSHOT = 4,
};

// The framework's transaction description, packed as the framework lays it out.
#pragma pack(push, 1)
struct TTransactionDesc {
    std::uint32_t TransactionID = 0;
    std::uint32_t GlobalID = 0;
    std::uint8_t IsolationLevel = xilREADCOMMITTED;
    std::uint32_t CustomIsolation = 0;  // with xilCUSTOM: 1 asks for a read-only transaction
};
#pragma pack(pop)
static_assert(sizeof(TTransactionDesc) == 13);

// What DBXConnection_BeginTransaction writes into the host's variable: a number that no other record of the process
// ever gets, odd so that no object's address is one. A handle whose record was freed (its transaction ended, or its
// connection went) finds no later record, wherever the allocator put that one; nothing is read through it.
using TTransactionHandle = std::uintptr_t;
TTransactionHandle NewTransactionHandle() noexcept;

// The record of a transaction that DBXConnection_BeginTransaction began. Its connection keeps it (TQelSQLTransactions)
// until DBXConnection_Commit or DBXConnection_Rollback with its handle ends its transaction or finds it gone (with a
// disconnect, or never started), and frees it then, or at the latest when the connection goes.
struct TVxSQLTransaction {
    TQelSQLConnection* Connection = nullptr;  // not owned
    TTransactionHandle Handle = NewTransactionHandle();
    TTransactionDesc TransactionDesc;
    bool StartRefused = false;  // the start failed, so there is nothing to end
};

// The failure of a commit or rollback whose transaction the connection does not have.
constexpr std::u16string_view kTransactionNotFound = u"Unable to find transaction";
// The failure of a start whose own trace callback ended the transaction (its Commit or Rollback, a Disconnect).
constexpr std::u16string_view kTransactionEndedByItsStart = u"The transaction was ended by a trace callback of its start";

// Process-wide transaction numbers: 1, 2, 3 ...
std::uint32_t GetTransactionID() noexcept;

enum TTransactionAction : std::uint8_t { taNone = 0, taCommit = 1, taRollback = 2 };

class TQelSQLTransaction {
public:
    TQelSQLTransaction(TQelSQLConnection& connection, const TTransactionDesc& desc = {}, bool waitOnLocks = false,
                       std::int32_t lockTimeout = 0);
    // Ends a still open transaction the way it was last ended (rollback when never ended, and when the host
    // began it and has not ended it); failures are swallowed, so callers that must report them end the
    // transaction first.
    ~TQelSQLTransaction();
    TQelSQLTransaction(const TQelSQLTransaction&) = delete;
    TQelSQLTransaction& operator=(const TQelSQLTransaction&) = delete;

    // Destroys the transaction, or, while readers hold it, leaves it to the last reader.
    static void Free(std::unique_ptr<TQelSQLTransaction> transaction);

    bool GetInTransaction();
    // Starts the core transaction with this transaction's settings; nothing happens when it is active.
    void StartTransaction(bool explicitStart);
    // Retaining while readers hold the transaction or it counts as explicitly started.
    void Commit(bool resetExplicit);
    void Rollback(bool resetExplicit);
    // The host's own commit or rollback: afterwards the transaction is no longer the host's (on failure it
    // stays the host's to end again).
    void EndByHost(bool commit);
    // Ends the core transaction for good even while readers hold it (the connection is going away).
    void EndForDisconnect(bool commit);

    void HoldTransaction() noexcept { ++FActiveCursors; }
    // One reader less; the last one commits a transaction that was not explicitly started, and ends a doomed one
    // as it was last ended and frees it (this object may be gone afterwards). In auto-commit every reader's close
    // ends its statement: what it wrote is committed, retaining while other readers hold the transaction, unless
    // the statement is known to write nothing (the driver's own catalogue queries). A failed end goes on to the
    // caller, and an implicit commit that failed is rolled back.
    void ReleaseTransaction(bool mayHaveWritten = true);
    // The implicit commit at a statement's end; when it fails the transaction is rolled back, retaining while readers
    // hold it (each of them is told that its statement's work so far went), and the failure goes on.
    void CommitStatement();
    // Tells the connection's cursors that the transaction ended.
    void CloseTransaction();

    TQelSQLConnection& Connection() const noexcept { return FConnection; }
    core::TVxTransaction& ITransaction() const noexcept { return *FITransaction; }
    const TTransactionDesc& TransactionDesc() const noexcept { return FTransactionDesc; }
    void SetIsolationLevel(std::uint8_t level) noexcept { FTransactionDesc.IsolationLevel = level; }
    bool WaitOnLocks() const noexcept { return FWaitOnLocks; }
    void SetWaitOnLocks(bool value) noexcept { FWaitOnLocks = value; }
    std::int32_t LockTimeout() const noexcept { return FLockTimeout; }
    void SetLockTimeout(std::int32_t value) noexcept { FLockTimeout = value; }
    std::int32_t ActiveCursors() const noexcept { return FActiveCursors; }
    bool ExplicitlyStarted() const noexcept { return FExplicitlyStarted; }
    // Started by the host and not yet ended by it. Work done in it, also after a COMMIT or ROLLBACK
    // statement, is the host's to end: it counts as explicitly started whenever it runs, so that
    // no reader's close commits it.
    bool HostOwned() const noexcept { return FHostOwned; }
    void SetHostOwned(bool value) noexcept { FHostOwned = value; }
    TTransactionAction LastAction() const noexcept { return FLastAction; }
    bool Doomed() const noexcept { return FDoomed; }

    // This transaction as the sender of trace events, with its connection as parent.
    TTraceSender TraceSender() const noexcept;

    // The parameter lines the core transaction is started with.
    std::vector<std::u16string> TransactionParams() const;

private:
    void End(bool commit, bool resetExplicit);
    void KeepHostsMark() noexcept;
    // Tells the cursors whose rows hold this transaction that a rollback after the refusal took their work so far.
    void TellReadersWorkWent(const std::exception_ptr& refusal) noexcept;

    TQelSQLConnection& FConnection;
    std::unique_ptr<core::TVxTransaction> FITransaction;
    std::int32_t FActiveCursors = 0;
    bool FExplicitlyStarted = false;
    bool FHostOwned = false;
    TTransactionAction FLastAction = taNone;
    bool FDoomed = false;
    TTransactionDesc FTransactionDesc;
    bool FWaitOnLocks = false;
    std::int32_t FLockTimeout = 0;
    std::int32_t FTraceId = NewTraceObjectId();
};

// The connection's explicitly started transactions, in the order they were started, and the records handed out
// for them.
class TQelSQLTransactions {
public:
    int Count() const noexcept { return static_cast<int>(items_.size()); }
    TQelSQLTransaction* GetItems(int index) const { return items_.at(static_cast<std::size_t>(index)).get(); }
    TQelSQLTransaction* FindTransaction(const TTransactionDesc& desc) const noexcept;
    TQelSQLTransaction* Last() const noexcept { return items_.empty() ? nullptr : items_.back().get(); }
    TQelSQLTransaction* Add(std::unique_ptr<TQelSQLTransaction> transaction);
    // Takes the entry out of the list and hands it to the caller.
    std::unique_ptr<TQelSQLTransaction> Extract(TQelSQLTransaction* transaction);
    // Takes every entry out, in list order.
    std::vector<std::unique_ptr<TQelSQLTransaction>> ExtractAll();

    // The records handed to the host for this connection's transactions, kept until FreeRecord and freed with the
    // list otherwise (a disconnect leaves them).
    TVxSQLTransaction* AddRecord(std::unique_ptr<TVxSQLTransaction> record);
    // The record whose handle Handle is when it is one of these; null otherwise (a record freed before, another
    // connection's, anything else).
    TVxSQLTransaction* FindRecord(const void* handle) const noexcept;
    void FreeRecord(TVxSQLTransaction* record) noexcept;

private:
    std::vector<std::unique_ptr<TQelSQLTransaction>> items_;
    std::vector<std::unique_ptr<TVxSQLTransaction>> records_;
};

}  // namespace dbx

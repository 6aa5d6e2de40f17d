#pragma once
// The driver connection: a connection handle of the exported interface. It owns the core connection,
// applies the framework's connection options, connects and disconnects with tracing, runs the
// framework's transactions, answers vendor properties, keeps the message of its last failure and decides,
// as the core connection's error hook, whether a lost connection is re-established (traced as a connect).

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/vx_connection.h"
#include "dbexpress/sql_object.h"
#include "dbexpress/sql_transaction.h"
#include "dbexpress/trace_bridge.h"

namespace dbx {

// A cursor attached to a connection, told when a transaction it may read through has ended.
class TVxSQLCommand;
class TVxSQLMetaData;

class TAttachedCursor {
public:
    virtual void TransactionClosed(TQelSQLTransaction* transaction) = 0;
    // The connection is going: the cursor closes its rows, drops its statement and transaction and
    // leaves the connection's list.
    virtual void ConnectionGone() = 0;
    // The connection disconnects: rows close and statements are dropped; the cursor stays attached. Gives the
    // message of a failed end of the rows' statement (a commit refused at their close, whose work is then undone),
    // else nothing.
    virtual std::u16string ConnectionLost() = 0;
    // The transaction was rolled back under the cursor's open rows after a commit that the engine refused (message)
    // at another statement's end: what the rows' statement wrote so far went with it.
    virtual void WorkRolledBack(TQelSQLTransaction* /*transaction*/, const std::u16string& /*message*/) {}

protected:
    ~TAttachedCursor() = default;
};

// The failure of a connect whose own trace callback ended the attachment it made (a Disconnect).
constexpr std::u16string_view kConnectionEndedByItsConnect = u"The connection was ended by a trace callback of its connect";

class TVxSQLConnection : public TVxSQLObject {
public:
    ~TVxSQLConnection() override;

    // Keeps the failure's message and gives 65535.
    virtual TDBXResult16 GetError(const std::exception& e);
    virtual char16_t GetQuoteChar() const { return u'"'; }
    virtual bool UseQuoteChar() const { return FUseQuoteChar; }
    // The core connection's error hook: may ask for a reconnection.
    virtual void DoError(const std::exception& e, bool& fail, bool& reconnect, int reconnectAttempt);
    virtual TDBXResult16 connect(const std::u16string& serverName, const std::u16string& userName,
                                 const std::u16string& password);
    virtual TDBXResult16 disconnect();
    // Value is pointer-sized: for text options it is the address of the text, valid during the call.
    virtual TDBXResult16 SetOption(std::int32_t code, std::intptr_t value);
    // PropValue is the caller's buffer (MaxLength + 1 characters for texts) or, for the callback codes,
    // a pointer-sized cell.
    virtual TDBXResult16 GetOption(std::int32_t code, void* propValue, std::int32_t maxLength, std::int32_t* length);
    // Called around the start of a transaction by beginTransaction; nothing by default.
    virtual void BeforeStartTransaction(const TTransactionDesc& desc);
    virtual void AfterStartTransaction(const TTransactionDesc& desc);
    // The generic forms run the core connection's internal transaction, with auto-commit off while it
    // is open; the InterBase connection has transaction objects of its own instead.
    virtual TDBXResult16 beginTransaction(const TTransactionDesc& desc);
    virtual TDBXResult16 commit(const TTransactionDesc& desc);
    virtual TDBXResult16 rollback(const TTransactionDesc& desc);

    const KeptMessage* keptMessage() const noexcept override { return &FErrorMsg; }
    void keepMessage(std::u16string_view message) override { FErrorMsg.set(message); }
    // DBXBase_Close: disconnect, traced, in a call of its own (its result is not reported); from then on the
    // connection refuses the calls of other threads. Then, once the host's callback was closed, close: end an
    // attachment that the callback made at the close's "Disconnect", detach the cursors; the object is freed when
    // the last call holding it ends.
    // 0, or 65535 when the end of an open reader's statement failed (its message is kept, though the host cannot
    // read it once the connection is closed).
    TDBXResult16 endBeforeClose();
    std::int32_t closeHandle() override;
    // A close has begun (it ends with the object closed); read without the call lock by the calls that take none.
    bool Closing() const noexcept { return FClosingThread.load(std::memory_order_acquire) != std::thread::id(); }
    // Being closed by another thread than the calling one.
    bool ClosingOnAnotherThread() const noexcept {
        const std::thread::id closing = FClosingThread.load(std::memory_order_acquire);
        return closing != std::thread::id() && closing != std::this_thread::get_id();
    }
    const std::shared_ptr<core::TCallLock>* callLock() noexcept override { return &CallLock(); }
    TVxSQLConnection* callConnection() noexcept override { return this; }

    // The lock that every call on this connection, its commands, readers and transactions holds.
    const std::shared_ptr<core::TCallLock>& CallLock() const noexcept { return FConnection->CallLock(); }
    // At the start of every such call, under the lock: a server connection that this process can no longer use
    // is given up without a call to the client, its cursors closed. Gives the reason why a call that would reach
    // the server is refused (its client library has shut down), or an empty text.
    std::u16string EnterCall(bool reachesServer);

    core::TVxConnection& Connection() const noexcept { return *FConnection; }
    bool GetConnected() const noexcept { return FConnection->GetConnected(); }
    // Before a call that needs the server: a connection that is not connected (a Disconnect, a failed connect, an
    // attachment left to the parent in a forked child) connects again with the last connect's properties, traced as
    // a connect. Throws the connect's failure.
    void ConnectAgain() {
        if (!GetConnected()) AttachTraced(FConnection->GetUsername(), FConnection->GetServer());
    }
    bool Tracing() const noexcept { return FTrace.Tracing(); }
    TTraceChannel& Trace() noexcept { return FTrace; }
    // This connection as the sender of trace events.
    TTraceSender TraceSender() const noexcept { return {{tokConnection, FTraceId}, std::nullopt}; }
    TTraceObject TraceObject() const noexcept { return {tokConnection, FTraceId}; }

    // Trace events of connection and transaction steps: the start event with the step's text (it returns
    // the number the end event carries) and, when the step succeeded, its end event.
    std::int32_t TraceStart(TTraceEventType eventType, const std::u16string& user, const std::u16string& server,
                            const TTraceSender& sender);
    void TraceEnd(TTraceEventType eventType, const TTraceSender& sender, std::int32_t eventID);

    std::vector<TAttachedCursor*>& Cursors() noexcept { return FCursors; }
    void AddCursor(TAttachedCursor* cursor);
    void RemoveCursor(TAttachedCursor* cursor) noexcept;
    // A new driver command of this connection, with its settings.
    virtual std::unique_ptr<TVxSQLCommand> CreateCommand() = 0;
    // A new metadata object of this connection.
    virtual std::unique_ptr<TVxSQLMetaData> CreateMetaData() = 0;

    // Settings read by the commands and cursors of this connection.
    bool FetchAll() const noexcept { return FFetchAll; }
    bool Prepared() const noexcept { return FPrepared; }
    bool EnableLargeint() const noexcept { return FEnableLargeint; }
    bool EnableBCD() const noexcept { return FEnableBCD; }
    bool LongStrings() const noexcept { return FLongStrings; }
    bool TrimFixedChar() const noexcept { return FTrimFixedChar; }
    bool TrimVarChar() const noexcept { return FTrimVarChar; }
    bool NullForZeroDelphiDate() const noexcept { return FNullForZeroDelphiDate; }
    bool AutoCommit() const noexcept { return FAutoCommit; }
    bool Reconnect() const noexcept { return FReconnect; }
    const std::u16string& VendorLib() const noexcept { return FVendorLib; }

protected:
    TVxSQLConnection(std::int32_t ideVer, std::unique_ptr<core::TVxConnection> connection);
    TDBXResult16 EndInternalTransaction(bool commit);

    KeptMessage FErrorMsg;
    std::vector<TAttachedCursor*> FCursors;  // not owned
    std::unique_ptr<core::TVxConnection> FConnection;
    TTraceChannel FTrace;  // the framework's trace callback and the monitor bridge
    std::int32_t FTraceId = NewTraceObjectId();
    bool FFetchAll = false;
    bool FPrepared = false;
    bool FUseUTF8 = false;
    bool FUseQuoteChar = false;
    bool FEnableLargeint = false;
    std::u16string FVendorLib;
    bool FUseUnicodeMemo = true;
    std::u16string FQualifiedName;
    bool FAutoCommit = true;
    bool FEnableBCD = true;
    bool FLongStrings = true;
    bool FTrimFixedChar = false;
    bool FTrimVarChar = false;
    bool FNullForZeroDelphiDate = true;
    bool FReconnect = true;
    static constexpr bool FCLRHostApp = false;  // no managed-code host on this platform
    static constexpr std::int32_t FFMTBCDFieldType = 0;  // not used by this driver
    bool FInConnectError = false;
    std::atomic<std::thread::id> FClosingThread{};  // the thread of the close begun; none before

    // Every cursor closes and leaves, while the connection and its transactions still exist.
    void DetachCursors() noexcept;
    // Every cursor's rows close and its statement is dropped (the cursors stay): 0, or 65535 with the message of the
    // first reader whose statement's end failed (a refused commit).
    TDBXResult16 EndReaders() noexcept;
    // The core connection's connect with the stored properties, between the connect's trace events.
    void AttachTraced(const std::u16string& userName, const std::u16string& serverName);
};

class TQelSQLConnection : public TVxSQLConnection {
public:
    // A connection over a new GDS connection.
    explicit TQelSQLConnection(std::int32_t ideVer);
    // A connection over the given core connection (used by tests to drive the logic without a server).
    TQelSQLConnection(std::int32_t ideVer, std::unique_ptr<core::TVxConnection> connection);
    ~TQelSQLConnection() override;

    // A new GDS connection with the driver's defaults.
    static std::unique_ptr<core::TVxConnection> CreateConnection();

    TDBXResult16 GetError(const std::exception& e) override;
    bool UseQuoteChar() const override;
    void DoError(const std::exception& e, bool& fail, bool& reconnect, int reconnectAttempt) override;
    TDBXResult16 connect(const std::u16string& serverName, const std::u16string& userName,
                         const std::u16string& password) override;
    TDBXResult16 disconnect() override;
    TDBXResult16 SetOption(std::int32_t code, std::intptr_t value) override;
    TDBXResult16 beginTransaction(const TTransactionDesc& desc) override;
    TDBXResult16 commit(const TTransactionDesc& desc) override;
    TDBXResult16 rollback(const TTransactionDesc& desc) override;
    std::unique_ptr<TVxSQLCommand> CreateCommand() override;
    std::unique_ptr<TVxSQLMetaData> CreateMetaData() override;

    TQelSQLTransaction& GetDefaultTransaction() const noexcept { return *FDefaultTransaction; }
    // The last explicitly started transaction, else the default one.
    TQelSQLTransaction& GetActiveTransaction() const noexcept;
    TQelSQLTransactions& Transactions() noexcept { return FTransactions; }

    std::int32_t Port() const noexcept { return FPort; }
    const std::u16string& HostName() const noexcept { return FHostName; }
    std::int32_t SQLDialect() const noexcept { return FSQLDialect; }
    bool WaitOnLocks() const noexcept { return FWaitOnLocks; }
    std::int32_t LockTimeout() const noexcept { return FLockTimeout; }
    bool BooleanDomainFields() const noexcept { return FBooleanDomainFields; }
    bool RequiredFields() const noexcept { return FRequiredFields; }
    bool DeferredBlobRead() const noexcept { return FDeferredBlobRead; }
    bool DeferredArrayRead() const noexcept { return FDeferredArrayRead; }

private:
    void InstallErrorHook();
    // Ends every transaction before the detach, each started one as it was last ended, and frees them.
    void EndTransactions();
    TDBXResult16 EndTransaction(const TTransactionDesc& desc, bool commit);

    std::int32_t FPort = 0;
    std::u16string FHostName;
    std::int32_t FSQLDialect = 3;
    bool FWaitOnLocks = false;
    std::int32_t FLockTimeout = 0;
    bool FOptimizedNumerics = true;
    bool FBooleanDomainFields = false;
    bool FRequiredFields = true;
    bool FDeferredBlobRead = false;
    bool FDeferredArrayRead = false;
    bool FForceUsingDefaultPort = false;
    std::int32_t FReconnectEventID = 0;  // the start event of the reconnection under way
    TQelSQLTransactions FTransactions;
    std::unique_ptr<TQelSQLTransaction> FDefaultTransaction;
};

// Copies S into the caller's buffer of MaxLength + 1 characters: all of S when MaxLength is 0 or S fits,
// otherwise its first MaxLength div 2 characters (never half a surrogate pair); a NUL always follows.
void StringToVexorString(std::u16string_view s, char16_t* dest, std::int32_t maxLength);

// Encloses each dot-separated part of Name in the quote character.
void AddQuoteChar(std::u16string& name, char16_t quoteChar);

}  // namespace dbx

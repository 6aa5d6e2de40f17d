#include "dbexpress/sql_transaction.h"

#include <algorithm>
#include <atomic>

#include "core/property_ids.h"
#include "dbexpress/sql_connection.h"
#include "interbase/property_ids.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace dbx {

namespace {

std::atomic<std::uint32_t> gTransactionCounter{1};

// 2^63 handles: never used up within a process's life.
static_assert(sizeof(TTransactionHandle) == sizeof(std::uint64_t));
std::atomic<std::uint64_t> gTransactionHandles{0};

}  // namespace

std::uint32_t GetTransactionID() noexcept { return gTransactionCounter.fetch_add(1); }

TTransactionHandle NewTransactionHandle() noexcept {
    const std::uint64_t n = gTransactionHandles.fetch_add(1, std::memory_order_relaxed);
    return static_cast<TTransactionHandle>(n << 1) | kTransactionHandleBit;
}

TQelSQLTransaction::TQelSQLTransaction(TQelSQLConnection& connection, const TTransactionDesc& desc, bool waitOnLocks,
                                       std::int32_t lockTimeout)
    : FConnection(connection),
      FITransaction(connection.Connection().CreateTransaction()),
      FTransactionDesc(desc),
      FWaitOnLocks(waitOnLocks),
      FLockTimeout(lockTimeout) {
    FITransaction->AddConnection(&connection.Connection());
}

TQelSQLTransaction::~TQelSQLTransaction() {
    FActiveCursors = 0;
    FExplicitlyStarted = false;
    rtl::IgnoreExceptions([this] {
        if (!GetInTransaction()) return;
        // What the host began and did not end is rolled back.
        if (FLastAction == taCommit && !FHostOwned)
            Commit(false);
        else
            Rollback(false);
    });
    // No cursor keeps a reference to a transaction that is gone.
    rtl::IgnoreExceptions([this] { CloseTransaction(); });
}

void TQelSQLTransaction::Free(std::unique_ptr<TQelSQLTransaction> transaction) {
    if (transaction && transaction->FActiveCursors > 0) {
        // The last reader's ReleaseTransaction deletes it.
        transaction->FDoomed = true;
        transaction.release();
    }
}

TTraceSender TQelSQLTransaction::TraceSender() const noexcept {
    return {{tokTransaction, FTraceId}, FConnection.TraceObject()};
}

bool TQelSQLTransaction::GetInTransaction() { return FITransaction->GetInTransaction(); }

std::vector<std::u16string> TQelSQLTransaction::TransactionParams() const {
    std::vector<std::u16string> lines;
    // A lock time-out given asks for waiting that long, also without "WaitOnLocks".
    lines.emplace_back(FWaitOnLocks || FLockTimeout > 0 ? u"wait" : u"nowait");
    if (FLockTimeout > 0) lines.push_back(u"lock_timeout=" + rtl::IntToStr(FLockTimeout));
    switch (FTransactionDesc.IsolationLevel) {
        case xilREADCOMMITTED:
            lines.emplace_back(u"read_committed");
            lines.emplace_back(u"rec_version");
            break;
        case xilREPEATABLEREAD:
        case xilSNAPSHOT:
            lines.emplace_back(u"concurrency");
            break;
        case xilDIRTYREAD:
            throw rtl::Exception(u"InterBase does not support the \"Dirty Read\" transaction isolation level.");
        default:  // custom and unknown levels
            lines.emplace_back(u"read_committed");
            lines.emplace_back(u"rec_version");
            if (FTransactionDesc.CustomIsolation == 1) lines.emplace_back(u"read");
            break;
    }
    return lines;
}

void TQelSQLTransaction::StartTransaction(bool explicitStart) {
    if (GetInTransaction()) return;
    std::int32_t eventID = 0;
    if (FConnection.Tracing())
        eventID = FConnection.TraceStart(teTransactionStart, FConnection.Connection().GetUsername(),
                                         FConnection.Connection().GetServer(), TraceSender());
    std::u16string params;
    for (const auto& line : TransactionParams()) {
        if (!params.empty()) params += u'\n';
        params += line;
    }
    FITransaction->SetProp(core::prIsolationLevel, rtl::Variant(static_cast<std::int32_t>(core::ilCustom)));
    FITransaction->SetProp(ib::prTransactionParams, rtl::Variant::FromUString(params));
    FITransaction->StartTransaction();
    if (FConnection.Tracing()) FConnection.TraceEnd(teTransactionStart, TraceSender(), eventID);
    // A statement after a COMMIT statement restarts the host's transaction: it stays the host's.
    FExplicitlyStarted = explicitStart || FHostOwned;
}

void TQelSQLTransaction::KeepHostsMark() noexcept {
    if (FHostOwned && GetInTransaction()) FExplicitlyStarted = true;
}

void TQelSQLTransaction::End(bool commit, bool resetExplicit) {
    if (resetExplicit) FExplicitlyStarted = false;
    const TTraceEventType kind = commit ? teCommit : teRollback;
    std::int32_t eventID = 0;
    if (FConnection.Tracing())
        eventID = FConnection.TraceStart(kind, FConnection.Connection().GetUsername(),
                                         FConnection.Connection().GetServer(), TraceSender());
    const bool retaining = FActiveCursors > 0 || FExplicitlyStarted;
    try {
        if (commit) {
            if (retaining)
                FITransaction->CommitRetaining();
            else
                FITransaction->Commit();
        } else {
            if (retaining)
                FITransaction->RollbackRetaining();
            else
                FITransaction->Rollback();
        }
    } catch (...) {
        KeepHostsMark();
        throw;
    }
    // A statement's end under an open reader retains the host's transaction, which stays the host's.
    KeepHostsMark();
    if (FConnection.Tracing()) FConnection.TraceEnd(kind, TraceSender(), eventID);
    CloseTransaction();
    FLastAction = commit ? taCommit : taRollback;
}

void TQelSQLTransaction::Commit(bool resetExplicit) { End(true, resetExplicit); }

void TQelSQLTransaction::Rollback(bool resetExplicit) { End(false, resetExplicit); }

void TQelSQLTransaction::EndByHost(bool commit) {
    FHostOwned = false;
    try {
        if (GetInTransaction()) End(commit, true);
    } catch (...) {
        // The host may try again.
        FHostOwned = true;
        KeepHostsMark();
        throw;
    }
}

void TQelSQLTransaction::EndForDisconnect(bool commit) {
    FExplicitlyStarted = false;
    if (!GetInTransaction()) return;
    const TTraceEventType kind = commit ? teCommit : teRollback;
    std::int32_t eventID = 0;
    if (FConnection.Tracing())
        eventID = FConnection.TraceStart(kind, FConnection.Connection().GetUsername(),
                                         FConnection.Connection().GetServer(), TraceSender());
    FLastAction = commit ? taCommit : taRollback;
    if (commit)
        FITransaction->Commit();
    else
        FITransaction->Rollback();
    if (FConnection.Tracing()) FConnection.TraceEnd(kind, TraceSender(), eventID);
    CloseTransaction();
}

void TQelSQLTransaction::ReleaseTransaction(bool mayHaveWritten) {
    --FActiveCursors;
    if (FActiveCursors > 0) {
        // A SELECT may write (a selectable procedure, a function, an EXECUTE BLOCK): left to the last reader, its
        // work would go with a later failure, ROLLBACK statement or the end of the process. The engine makes nothing
        // of a retaining commit of a transaction that wrote nothing.
        if (mayHaveWritten && !FExplicitlyStarted && !FDoomed && GetInTransaction()) CommitStatement();
        return;
    }
    // A doomed transaction goes also when the implicit end fails.
    std::unique_ptr<TQelSQLTransaction> self(FDoomed ? this : nullptr);
    if (!GetInTransaction()) return;
    // One kept only for its readers ends as it was last ended (the host's Commit or Rollback): what they did after
    // a rollback is never committed.
    if (FDoomed)
        End(FLastAction == taCommit && !FHostOwned, false);
    else if (!FExplicitlyStarted)
        CommitStatement();
}

void TQelSQLTransaction::CommitStatement() {
    try {
        Commit(false);
    } catch (...) {
        // As after a failing statement: a refused commit (a trigger on commit, a deferred check) leaves nothing of
        // the statement for a later one to commit, or to fail on.
        rtl::IgnoreExceptions([this] {
            if (GetInTransaction()) Rollback(false);
        });
        // The readers that hold it share it: their statements' work so far went too, which their ends report.
        if (FActiveCursors > 0) TellReadersWorkWent(std::current_exception());
        throw;
    }
}

void TQelSQLTransaction::TellReadersWorkWent(const std::exception_ptr& refusal) noexcept {
    rtl::IgnoreExceptions([&] {
        std::u16string message;
        try {
            std::rethrow_exception(refusal);
        } catch (const std::exception& e) {
            message = rtl::MessageOf(e);
        }
        const std::vector<TAttachedCursor*> cursors = FConnection.Cursors();
        for (TAttachedCursor* cursor : cursors) cursor->WorkRolledBack(this, message);
    });
}

void TQelSQLTransaction::CloseTransaction() {
    // A cursor may detach itself while it is told.
    const std::vector<TAttachedCursor*> cursors = FConnection.Cursors();
    for (TAttachedCursor* cursor : cursors) cursor->TransactionClosed(this);
}

TQelSQLTransaction* TQelSQLTransactions::FindTransaction(const TTransactionDesc& desc) const noexcept {
    for (const auto& t : items_)
        if (t->TransactionDesc().TransactionID == desc.TransactionID) return t.get();
    return nullptr;
}

TQelSQLTransaction* TQelSQLTransactions::Add(std::unique_ptr<TQelSQLTransaction> transaction) {
    items_.push_back(std::move(transaction));
    return items_.back().get();
}

std::unique_ptr<TQelSQLTransaction> TQelSQLTransactions::Extract(TQelSQLTransaction* transaction) {
    const auto it = std::find_if(items_.begin(), items_.end(), [&](const auto& t) { return t.get() == transaction; });
    if (it == items_.end()) return nullptr;
    std::unique_ptr<TQelSQLTransaction> result = std::move(*it);
    items_.erase(it);
    return result;
}

std::vector<std::unique_ptr<TQelSQLTransaction>> TQelSQLTransactions::ExtractAll() {
    std::vector<std::unique_ptr<TQelSQLTransaction>> result;
    result.swap(items_);
    return result;
}

TVxSQLTransaction* TQelSQLTransactions::AddRecord(std::unique_ptr<TVxSQLTransaction> record) {
    records_.push_back(std::move(record));
    return records_.back().get();
}

TVxSQLTransaction* TQelSQLTransactions::FindRecord(const void* handle) const noexcept {
    const auto value = reinterpret_cast<TTransactionHandle>(handle);
    for (const auto& r : records_)
        if (r->Handle == value) return r.get();
    return nullptr;
}

void TQelSQLTransactions::FreeRecord(TVxSQLTransaction* record) noexcept {
    const auto it = std::find_if(records_.begin(), records_.end(), [&](const auto& r) { return r.get() == record; });
    if (it != records_.end()) records_.erase(it);
}

}  // namespace dbx

#pragma once
// The InterBase/Firebird transaction: one client transaction over all its connections, started with
// the TPB built from the isolation level, the read-only flag and the parameter lines.

#include <ibase.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/vx_transaction.h"
#include "interbase/client_library.h"
#include "rtl/text.h"

namespace ib {

class TGDSConnection;

class TGDSTransaction : public core::TVxTransaction {
public:
    TGDSTransaction();
    // An active native transaction is rolled back, never just forgotten.
    ~TGDSTransaction() override;

    bool AddConnection(core::TVxConnection* connection) override;
    bool RemoveConnection(core::TVxConnection* connection) override;
    bool SetProp(int prop, const rtl::Variant& value) override;
    bool GetProp(int prop, rtl::Variant& value) override;
    bool GetInTransaction() override { return FTransactionHandle != 0; }
    void AssignConnect(core::TVxTransaction* source) override;
    // A start that fails (refused TPB, client error) leaves the transaction inactive with no handle.
    void StartTransaction() override;
    void Commit() override;
    void Rollback() override;
    std::int64_t GetMultiTransactionID() override;
    void CommitRetaining() override;
    void RollbackRetaining() override;
    // Savepoint names must be identifiers (plain or double-quoted); anything else is refused.
    void Savepoint(const std::u16string& name) override;
    void ReleaseSavepoint(const std::u16string& name) override;
    void RollbackToSavepoint(const std::u16string& name) override;
    void Reset() override;
    bool CanRestoreAfterFailover() override;

    // The transaction's own translation (no or several connections): the interpreted lines only,
    // through the transaction's hook when UseHook is set and one is assigned.
    [[noreturn]] virtual void QelError(const ISC_STATUS* statusVector, bool useHook);

    void Check(ISC_STATUS status);
    void ExecuteImmediate(const std::u16string& sql);
    void AssignTransaction(TGDSTransaction* source);
    TGDSConnection* GetConnection(int index) const;
    void SetParams(const std::vector<std::u16string>& value);
    const std::vector<std::u16string>& GetParams() const noexcept { return FParams; }

    isc_tr_handle GetTransactionHandle() const noexcept { return FTransactionHandle; }
    // The cell that client calls receive.
    isc_tr_handle* TransactionHandleCell() noexcept { return &FTransactionHandle; }
    ISC_STATUS* StatusVector() noexcept { return FStatusVector; }
    std::int32_t GetLastError() const noexcept { return FLastError; }
    TGDS* GDS() const noexcept { return FGDS; }
    // The TPB of the last start.
    const rtl::TBytes& TPB() const noexcept { return FTPB; }
    // Around an end of the transaction, also one that the engine ran itself (a COMMIT RETAIN statement), done or
    // failed: after a DDL statement in it, its connections mark the files that the engine opened for it (see
    // TGDSConnection::DDLExecuted), until an end is done. Only this transaction's end does: another one's may come
    // first.
    void Ending() noexcept;
    void Ended(bool done) noexcept;

private:
    friend class TGDSConnection;
    void CreateTPB();
    void MarkParamsChanged();
    // The connection is going away: forget it without calling back.
    void ConnectionGone(TGDSConnection* connection) noexcept;
    // The connection abandons its attachment: the transaction ends here without a call to the client.
    void Abandon() noexcept;

    isc_tr_handle FTransactionHandle = 0;
    rtl::TBytes FTPB;
    ISC_STATUS_ARRAY FStatusVector{};
    std::int32_t FLastError = 0;
    TGDS* FGDS = nullptr;
    std::vector<std::u16string> FParams;
    bool FParamsChanged = true;
    bool FTPBForFirebird = false;
    bool FDDLExecuted = false;  // on an embedded attachment, since its last end
};

}  // namespace ib

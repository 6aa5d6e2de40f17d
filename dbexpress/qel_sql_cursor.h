#pragma once
// The cursor of a driver command: runs one SQL statement through a record set of the database layer
// and, when the statement returns rows, is the reader handed to the framework. The InterBase form binds
// the statement to one of the connection's transactions, holds that transaction while rows are open,
// commits the default transaction after statements without rows and rolls it back after failures.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/param_desc.h"
#include "core/vx_command.h"
#include "core/vx_record_set.h"
#include "dbexpress/sql_connection.h"
#include "dbexpress/sql_cursor.h"
#include "dbexpress/trace_bridge.h"

namespace ib {
class TGDSRecordSet;
}

namespace dbx {

class TQelSQLConnection;
class TQelSQLTransaction;

// Rewrites "?" markers outside literals and comments into ":1", ":2", ... for servers that want named
// markers.
std::u16string FixParams(std::u16string_view sql, core::TVxCommand& command);

class TVxSQLCursor : public TMemSQLCursor, public TAttachedCursor {
public:
    ~TVxSQLCursor() override;

    // Detaches from the old connection's cursor list and attaches to the new one's.
    virtual void SetConnection(TVxSQLConnection* connection);
    TVxSQLConnection* Connection() const noexcept { return FConnection; }
    const std::shared_ptr<core::TCallLock>* callLock() noexcept override { return FCallLock ? &FCallLock : nullptr; }
    TVxSQLConnection* callConnection() noexcept override { return FConnection; }
    core::TVxRecordSet& VxRecordSet() const noexcept { return *FVxRecordSet; }
    core::TVxCommand& Command() const noexcept { return *FVxRecordSet->GetCommand(); }

    virtual void SetSQL(std::u16string_view text);
    const std::u16string& SQL() const noexcept { return FSQL; }
    // The statement as a COMMIT (1) or ROLLBACK (2) statement, else 0; kept when the text is set.
    int TransactionStatement() const noexcept { return FTransactionStatement; }
    bool IsStoredProc() const noexcept { return FIsStoredProc; }
    void SetIsStoredProc(bool value) noexcept { FIsStoredProc = value; }
    bool PreparedMode() const noexcept { return FPrepared; }
    void SetPreparedMode(bool value) noexcept { FPrepared = value; }

    // A parameter's object value (a blob) made before a value is bound, and freed before the next one.
    virtual void CreateObject(core::TParamDesc& /*param*/) {}
    virtual void FreeObject(core::TParamDesc& /*param*/) {}
    void FreeObjects() noexcept;
    virtual bool NeedParamsFix() const { return true; }

    // 0, or 65535 with the failure's message kept on the cursor.
    virtual TDBXResult16 Prepare();
    // noRows: the statement returned no rows (also after a failure).
    virtual TDBXResult16 Execute(bool& noRows);
    // Whether the rows of the last execute are open.
    bool ReaderOpen() const noexcept { return FVxRecordSet->Active(); }

    std::int16_t GetColPrecision(const core::TFieldDesc& field) const override;
    void ConnectionGone() override;
    std::u16string ConnectionLost() override;

protected:
    TVxSQLCursor(std::int32_t ideVer, std::unique_ptr<core::TVxRecordSet> recordSet);

    virtual void BeforeExecute() {}
    virtual void AfterExecute(bool /*succeeded*/) {}
    virtual void DoExecute(bool& noRows);
    // The connection, or a failure when it has gone.
    TVxSQLConnection& CheckConnection() const;
    TTraceSender TraceSender() const noexcept;
    // The execute event: "Execute: " + the statement, one line per parameter, the rows affected.
    void CallSQLMonitor(bool isStart, std::int32_t& eventID);

    TVxSQLConnection* FConnection = nullptr;
    std::shared_ptr<core::TCallLock> FCallLock;  // the last connection's, kept when it goes
    core::TVxRecordSet* FVxRecordSet = nullptr;
    bool FIsStoredProc = false;
    std::u16string FSQL;
    int FTransactionStatement = 0;
    bool FPrepared = false;
    std::int32_t FTraceId = NewTraceObjectId();
};

// The parameter types whose values the cursor keeps in blob objects.
inline bool IsBlobParamType(core::TDataType dt) noexcept {
    return dt == core::dtBlob || dt == core::dtMemo || dt == core::dtWideMemo;
}

class TQelSQLCursor : public TVxSQLCursor {
public:
    explicit TQelSQLCursor(std::int32_t ideVer);
    ~TQelSQLCursor() override;

    ib::TGDSRecordSet& GDSRecordSet() const noexcept { return *FGDSRecordSet; }

    TDBXResult16 Close() override;
    // The host's close of the reader: 0, or 65535 with the message kept when the end of its statement failed.
    std::int32_t closeHandle() override;
    void GetField(int columnNumber, void* buffer, bool& isBlank) override;
    core::TDataType ToDataType(std::int32_t dbxType, std::int32_t dbxSubType) const override;
    std::int16_t FromDataType(const core::TFieldDesc& field, std::int16_t& subType) const override;
    std::int16_t FromDataType(core::TDataType dataType, std::int16_t& subType, int length, int scale) const override;
    using TMemSQLCursor::FromDataType;
    std::uint32_t getColumnLength(int columnNumber) override;
    bool isNullable(int columnNumber) override;
    void CreateObject(core::TParamDesc& param) override;
    void FreeObject(core::TParamDesc& param) override;
    bool NeedParamsFix() const override { return false; }
    TDBXResult16 Prepare() override;
    // Reads the inputs of the procedure called by its name from the catalogue, as a prepare does.
    TDBXResult16 ReadProcedureInputs();

    TQelSQLTransaction* GetTransaction() const noexcept { return FTransaction; }
    void SetTransaction(TQelSQLTransaction* transaction);
    // Binds the statement to the connection's active transaction when it has none (or only the default
    // one while a newer explicit one exists) and starts the transaction.
    void CheckTransaction();
    void TransactionClosed(TQelSQLTransaction* transaction) override;
    void WorkRolledBack(TQelSQLTransaction* transaction, const std::u16string& message) override;
    void ConnectionGone() override;
    std::u16string ConnectionLost() override;
    bool DefaultTransactionUsed() const noexcept;
    // Whether the rows of an execute hold the transaction.
    bool HoldsTransaction() const noexcept { return FHolding; }
    // The cursor runs only queries that write nothing (the catalogue's): its close commits nothing beside other
    // readers.
    void SetWritesNothing(bool value) noexcept { FWritesNothing = value; }

    bool FRequiredFields = true;

protected:
    void BeforeExecute() override;
    void DoExecute(bool& noRows) override;
    TColumnRead PlanRead(const core::TFieldDesc& field) const override;

private:
    TQelSQLConnection& QelConnection() const;
    // Refuses output parameters declared beyond the outputs of a prepared statement, which would never get a value (a
    // statement that returns rows gives them as its columns), naming them: before the statement runs.
    void RefuseOutputsWithoutPlace();
    // Refuses output parameters declared at the ordinals of the statement's Inputs, which come first, naming them.
    void RefuseOutputsAtInputs(int inputs);
    // Makes each ordinal without a value among the statement's Places of outputs, after its Inputs and before a
    // declared output, an output of its place; gives their number.
    int TakeUndeclaredOutputPlaces(int inputs, int places);
    // Ends the default transaction that a prepare ran in, unless a reader holds it: committed after rc 0,
    // rolled back otherwise. Gives rc, or the failure of the commit.
    TDBXResult16 EndPrepareTransaction(TDBXResult16 rc);
    // Ends this cursor's hold on its transaction (the last hold may commit it or free a doomed one).
    void ReleaseHold();
    // Close; released: 0, or 65535 with the message kept when the end of the rows' statement (the release of the
    // hold) failed.
    TDBXResult16 CloseRows(TDBXResult16& released);

    ib::TGDSRecordSet* FGDSRecordSet = nullptr;
    TQelSQLTransaction* FTransaction = nullptr;
    bool FHolding = false;
    // The transaction ended while the rows held it: the cursor leaves it when they close.
    bool FLeaveAtRelease = false;
    bool FWritesNothing = false;
    // The refusal of another statement's commit whose rollback took what this open rows' statement wrote so far;
    // the end of the rows reports it.
    std::u16string FWorkWent;
};

}  // namespace dbx

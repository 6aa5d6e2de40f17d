#include "dbexpress/qel_sql_cursor.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/property_ids.h"
#include "core/sql_lexer.h"
#include "dbexpress/sql_command.h"
#include "dbexpress/sql_transaction.h"
#include "interbase/gds_command.h"
#include "interbase/gds_record_set.h"
#include "interbase/property_ids.h"
#include "interbase/qel_blob.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace dbx {

using namespace core;

std::u16string FixParams(std::u16string_view sql, TVxCommand& command) {
    std::unique_ptr<TSQLParser> parser = command.CreateScanParser(sql);
    std::u16string result;
    std::u16string lexem;
    std::size_t cut = 0;
    int number = 0;
    for (;;) {
        const int code = parser->GetNext(lexem);
        if (code == lcEnd) break;
        if (code != lxQuestion) continue;
        const auto at = static_cast<std::size_t>(parser->LexemPos() - 1);
        result.append(sql.substr(cut, at - cut));
        result += u':';
        result += rtl::IntToStr(++number);
        cut = at + 1;
    }
    result.append(sql.substr(std::min(cut, sql.size())));
    return result;
}

// ---------------------------------------------------------------------------------------------------------

TVxSQLCursor::TVxSQLCursor(std::int32_t ideVer, std::unique_ptr<TVxRecordSet> recordSet)
    : TMemSQLCursor(ideVer, nullptr), FVxRecordSet(recordSet.get()) {
    // The record buffer is made when rows open.
    FRecordSet = FVxRecordSet;
    FOwnedRecordSet = std::move(recordSet);
    FVxRecordSet->SetProp(prUniDirectional, rtl::Variant(true));
}

TVxSQLCursor::~TVxSQLCursor() {
    if (FConnection) SetConnection(nullptr);
    FreeObjects();
}

void TVxSQLCursor::SetConnection(TVxSQLConnection* connection) {
    if (connection == FConnection) return;
    if (FConnection) {
        if (ReaderOpen()) Close();
        rtl::IgnoreExceptions([this] {
            if (FVxRecordSet->Prepared()) FVxRecordSet->UnPrepare();
        });
        FConnection->RemoveCursor(this);
        FVxRecordSet->SetConnection(nullptr);
    }
    FConnection = connection;
    if (FConnection) {
        FCallLock = FConnection->CallLock();
        FConnection->AddCursor(this);
        FVxRecordSet->SetConnection(&FConnection->Connection());
    }
}

void TVxSQLCursor::ConnectionGone() { SetConnection(nullptr); }

std::u16string TVxSQLCursor::ConnectionLost() {
    if (ReaderOpen()) Close();
    rtl::IgnoreExceptions([this] {
        if (FVxRecordSet->Prepared()) FVxRecordSet->UnPrepare();
    });
    return {};
}

TVxSQLConnection& TVxSQLCursor::CheckConnection() const {
    if (!FConnection) throw rtl::Exception(std::u16string(kConnectionClosed));
    return *FConnection;
}

void TVxSQLCursor::FreeObjects() noexcept {
    TVxCommand* command = FVxRecordSet ? FVxRecordSet->GetCommand() : nullptr;
    if (!command) return;
    for (const auto& p : command->Params()) rtl::IgnoreExceptions([&] { FreeObject(*p); });
}

void TVxSQLCursor::SetSQL(std::u16string_view text) {
    // A new statement: rows still open and the old statement go first.
    if (ReaderOpen()) Close();
    if (FVxRecordSet->Prepared()) FVxRecordSet->UnPrepare();
    FSQL.assign(text);
    FTransactionStatement = TransactionStatementKind(FSQL);
    if (NeedParamsFix()) FSQL = FixParams(FSQL, Command());
    if (!FIsStoredProc) FVxRecordSet->SetSQL(FSQL);
}

TTraceSender TVxSQLCursor::TraceSender() const noexcept {
    TTraceSender sender{{tokCursor, FTraceId}, std::nullopt};
    if (FConnection) sender.Parent = FConnection->TraceObject();
    return sender;
}

TDBXResult16 TVxSQLCursor::Prepare() {
    if (!FPrepared) return 0;
    const bool tracing = FConnection && FConnection->Tracing();
    std::int32_t eventID = 0;
    const TTraceSender sender = TraceSender();
    try {
        if (tracing)
            FConnection->Trace().SendSQLMonitorMsg(true, tePrepare, TracePrepareText(FSQL), &sender, FSQL, {}, 0,
                                                   false, {}, eventID);
        FVxRecordSet->Prepare();
        if (tracing)
            FConnection->Trace().SendSQLMonitorMsg(false, tePrepare, {}, &sender, FSQL, {}, 0, false, {}, eventID);
        return 0;
    } catch (const std::exception& e) {
        const TDBXResult16 rc = GetError(e);
        if (tracing)
            rtl::IgnoreExceptions([&] {
                FConnection->Trace().SendSQLMonitorMsg(false, tePrepare, {}, &sender, {}, {}, 0, true,
                                                       FErrorMsg.text(), eventID);
            });
        return rc;
    }
}

void TVxSQLCursor::CallSQLMonitor(bool isStart, std::int32_t& eventID) {
    TVxCommand& command = Command();
    TExecuteTrace trace(command.SQL());
    for (const auto& p : command.Params()) {
        TTraceParam param;
        param.DataType = p->GetDataType();
        param.Direction = p->GetParamType();
        param.NullFlag = p->GetNull();
        if (!param.NullFlag && !IsBlobParamType(p->GetDataType())) {
            try {
                param.Value = p->GetValue();
            } catch (...) {
                param.Value = rtl::Variant();
            }
        } else if (!param.NullFlag) {
            // The trace shows a blob's length; the value stands in for it only while tracing.
            try {
                if (auto* blob = dynamic_cast<TBlob*>(p->GetObject())) {
                    const auto size = static_cast<std::size_t>(std::max(blob->GetSize(), 0));
                    param.Value = rtl::Variant::FromBytes(rtl::Variant::Bytes(size));
                }
            } catch (...) {
                param.Value = rtl::Variant();
            }
        }
        trace.AddParam(param);
    }
    rtl::Variant rows;
    command.GetProp(prRowsAffected, rows);
    const TTraceSender sender = TraceSender();
    FConnection->Trace().SendSQLMonitorMsg(isStart, teExecute, trace.Text(), &sender, command.SQL(), trace.Params(),
                                           rows.isEmptyOrNull() ? 0 : rows.toInt32(), false, {}, eventID);
}

void TVxSQLCursor::DoExecute(bool& noRows) {
    TVxCommand& command = Command();
    switch (command.CommandType()) {
        case ctStatement: command.Execute(); break;
        case ctCursor: Open(); break;
        default:
            FVxRecordSet->ExecCommand(1, 0);
            if (command.CommandType() == ctCursor) Open();
            break;
    }
    noRows = !FVxRecordSet->RowsReturn();
}

TDBXResult16 TVxSQLCursor::Execute(bool& noRows) {
    noRows = true;
    if (RefCount() > 0) return kResultFailure;
    bool tracing = false;
    std::int32_t eventID = 0;
    try {
        TVxSQLConnection& connection = CheckConnection();
        tracing = connection.Tracing();
        // Rows of the previous execute end before the statement runs again.
        if (ReaderOpen()) {
            const TDBXResult16 rc = Close();
            if (rc != 0) return rc;
        }
        BeforeExecute();
        // A trace never changes the result of the call it traces.
        if (tracing) rtl::IgnoreExceptions([&] { CallSQLMonitor(true, eventID); });
        core::TVxConnection& core = connection.Connection();
        core.ClearReconnected();
        try {
            DoExecute(noRows);
        } catch (...) {
            // The error hook brought the connection back while the statement failed: run it once more.
            if (!core.Reconnected()) throw;
            DoExecute(noRows);
        }
        if (tracing) rtl::IgnoreExceptions([&] { CallSQLMonitor(false, eventID); });
        AfterExecute(true);
        return 0;
    } catch (const std::exception& e) {
        rtl::IgnoreExceptions([this] { AfterExecute(false); });
        const TDBXResult16 rc = GetError(e);
        if (tracing && FConnection)
            rtl::IgnoreExceptions([&] {
                const TTraceSender sender = TraceSender();
                FConnection->Trace().SendSQLMonitorMsg(false, teExecute, {}, &sender, {}, {}, 0, true,
                                                       FErrorMsg.text(), eventID);
            });
        return rc;
    }
}

std::int16_t TVxSQLCursor::GetColPrecision(const TFieldDesc& field) const {
    switch (field.DataType()) {
        case dtWideString:
        case dtExtWideString:
            return static_cast<std::int16_t>(std::min<std::uint32_t>(GetColLength(field), 32767) - 1);
        case dtBlob:
        case dtMemo:
        case dtWideMemo:
            return field.Length() == 0 ? std::int16_t{-1}
                                       : static_cast<std::int16_t>(std::min<int>(field.Length(), 32767));
        default:
            return TMemSQLCursor::GetColPrecision(field);
    }
}

// ---------------------------------------------------------------------------------------------------------

namespace {

std::unique_ptr<TVxRecordSet> NewGDSRecordSet() {
    auto rs = std::make_unique<ib::TGDSRecordSet>();
    rs->SetProp(prFlatBuffers, rtl::Variant(true));
    rs->SetProp(ib::prComplexArrayFields, rtl::Variant(true));
    return rs;
}

}  // namespace

TQelSQLCursor::TQelSQLCursor(std::int32_t ideVer) : TVxSQLCursor(ideVer, NewGDSRecordSet()) {
    FGDSRecordSet = static_cast<ib::TGDSRecordSet*>(FVxRecordSet);
}

TQelSQLCursor::~TQelSQLCursor() {
    if (FConnection) ConnectionGone();
}

std::u16string TQelSQLCursor::ConnectionLost() {
    // Rows, hold and statement end while the connection and its transactions still exist.
    TDBXResult16 released = 0;
    if (ReaderOpen() || FHolding) CloseRows(released);
    rtl::IgnoreExceptions([this] {
        if (FGDSRecordSet->Prepared()) FGDSRecordSet->UnPrepare();
    });
    rtl::IgnoreExceptions([this] { SetTransaction(nullptr); });
    FTransaction = nullptr;
    return released != 0 ? keptMessage()->text() : std::u16string();
}

void TQelSQLCursor::ConnectionGone() {
    ConnectionLost();
    TVxSQLCursor::ConnectionGone();
}

TQelSQLConnection& TQelSQLCursor::QelConnection() const {
    return static_cast<TQelSQLConnection&>(CheckConnection());
}

void TQelSQLCursor::SetTransaction(TQelSQLTransaction* transaction) {
    if (transaction == FTransaction) return;
    // The statement belongs to the old transaction; the command would drop it behind the record set.
    if (FGDSRecordSet->Prepared() && !ReaderOpen()) FGDSRecordSet->UnPrepare();
    FTransaction = transaction;
    FLeaveAtRelease = false;
    FGDSRecordSet->SetTransaction(transaction ? &transaction->ITransaction() : nullptr);
}

bool TQelSQLCursor::DefaultTransactionUsed() const noexcept {
    const auto* connection = static_cast<const TQelSQLConnection*>(FConnection);
    return FTransaction && connection && FTransaction == &connection->GetDefaultTransaction();
}

void TQelSQLCursor::CheckTransaction() {
    TQelSQLConnection& connection = QelConnection();
    if (!FTransaction) {
        SetTransaction(&connection.GetActiveTransaction());
    } else if (DefaultTransactionUsed() && connection.Transactions().Count() > 0 && !(ReaderOpen() && FHolding)) {
        // A newer explicit transaction takes over a statement of the default one.
        SetTransaction(&connection.GetActiveTransaction());
    }
    if (!FTransaction->GetInTransaction()) FTransaction->StartTransaction(false);
}

void TQelSQLCursor::TransactionClosed(TQelSQLTransaction* transaction) {
    if (transaction != FTransaction) return;
    if (FHolding) {
        // The rows go on in the retaining form; the command's next statement runs where a new command's would.
        if (!DefaultTransactionUsed()) FLeaveAtRelease = true;
        return;
    }
    // The default transaction lives as long as the connection and carries the next statement as well:
    // a prepared statement stays prepared across its implicit commits. A newer explicit transaction
    // still takes the statement over at the next execute.
    if (DefaultTransactionUsed()) return;
    rtl::IgnoreExceptions([this] {
        if (FGDSRecordSet->Prepared()) FGDSRecordSet->UnPrepare();
    });
    FTransaction = nullptr;
    rtl::IgnoreExceptions([this] { FGDSRecordSet->SetTransaction(nullptr); });
}

void TQelSQLCursor::WorkRolledBack(TQelSQLTransaction* transaction, const std::u16string& message) {
    if (transaction == FTransaction && FHolding && !FWritesNothing && FWorkWent.empty()) FWorkWent = message;
}

void TQelSQLCursor::ReleaseHold() {
    const std::u16string workWent = std::move(FWorkWent);
    FWorkWent.clear();
    if (!FHolding) return;
    FHolding = false;
    TQelSQLTransaction* t = FTransaction;
    if (!t) return;
    // A transaction that ended while the rows held it takes no new statement of this command, and the last hold of
    // one that its connection gave up frees it.
    if (FLeaveAtRelease || t->Doomed()) {
        FTransaction = nullptr;
        FGDSRecordSet->SetTransaction(nullptr);
    }
    FLeaveAtRelease = false;
    t->ReleaseTransaction(!FWritesNothing);
    if (!workWent.empty()) throw rtl::Exception(workWent);
}

TDBXResult16 TQelSQLCursor::CloseRows(TDBXResult16& released) {
    const bool held = FHolding;
    const TDBXResult16 rc = TMemSQLCursor::Close();
    released = 0;
    if (held) {
        try {
            ReleaseHold();
        } catch (const std::exception& e) {
            released = GetError(e);
        }
    }
    return rc;
}

TDBXResult16 TQelSQLCursor::Close() {
    TDBXResult16 released = 0;
    const TDBXResult16 rc = CloseRows(released);
    return rc != 0 ? rc : released;
}

std::int32_t TQelSQLCursor::closeHandle() {
    SetHeldByHost(false);
    // Only a failed end of the statement loses what the host was answered 0 for; a failed release of the rows'
    // statement handle does not.
    TDBXResult16 released = 0;
    CloseRows(released);
    return GetErrorCode(released);
}

TDBXResult16 TQelSQLCursor::Prepare() {
    if (FTransactionStatement != 0 || !FPrepared) return 0;
    TDBXResult16 rc = 0;
    try {
        QelConnection().ConnectAgain();
        CheckTransaction();
        if (FIsStoredProc && !Command().GetPrepared()) Command().CreateProcCall(FSQL, true, false);
    } catch (const std::exception& e) {
        rc = GetError(e);
    }
    if (rc == 0) rc = TVxSQLCursor::Prepare();
    return EndPrepareTransaction(rc);
}

TDBXResult16 TQelSQLCursor::ReadProcedureInputs() {
    TDBXResult16 rc = 0;
    try {
        CheckTransaction();
        FGDSRecordSet->GetGDSCommand()->ReadProcedureInputs(FSQL);
    } catch (const std::exception& e) {
        rc = GetError(e);
    }
    return EndPrepareTransaction(rc);
}

TDBXResult16 TQelSQLCursor::EndPrepareTransaction(TDBXResult16 rc) {
    // The statement outlives the implicit end of the default transaction. Nothing else needs that
    // transaction, and left running it would hold back other transactions and the server's garbage
    // collection for as long as the connection lives.
    TQelSQLTransaction* t = DefaultTransactionUsed() ? FTransaction : nullptr;
    if (!t || t->ExplicitlyStarted() || t->ActiveCursors() > 0) return rc;
    if (rc != 0) {
        rtl::IgnoreExceptions([t] {
            if (t->GetInTransaction()) t->Rollback(false);
        });
        return rc;
    }
    try {
        if (t->GetInTransaction()) t->Commit(false);
    } catch (const std::exception& e) {
        return GetError(e);
    }
    return 0;
}

void TQelSQLCursor::BeforeExecute() {
    if (FIsStoredProc && !Command().GetPrepared()) Command().CreateProcCall(FSQL, false, false);
}

void TQelSQLCursor::DoExecute(bool& noRows) {
    bool ended = false;
    try {
        CheckTransaction();
        // A statement prepared before the connection was re-established is prepared again on the new one.
        if (FGDSRecordSet->Prepared() && FGDSRecordSet->GetGDSCommand()->StatementLost()) FGDSRecordSet->UnPrepare();
        TVxCommand& command = Command();
        // In prepared mode a statement that lost its preparation (its transaction ended) is prepared
        // for good again; otherwise only for this execute.
        const bool needPrepare = command.CommandType() != ctCursor && !FGDSRecordSet->Prepared();
        const bool tempPrepared = needPrepare && !FPrepared;
        if (needPrepare) FGDSRecordSet->Prepare();
        try {
            RefuseOutputsWithoutPlace();
            TVxSQLCursor::DoExecute(noRows);
        } catch (...) {
            if (tempPrepared && command.CommandType() != ctCursor)
                rtl::IgnoreExceptions([this] { FGDSRecordSet->UnPrepare(); });
            throw;
        }
        if (tempPrepared && command.CommandType() != ctCursor) FGDSRecordSet->UnPrepare();
        if (command.CommandType() == ctCursor) {
            FTransaction->HoldTransaction();
            FHolding = true;
        } else if (DefaultTransactionUsed()) {
            // Rolls back itself when refused.
            ended = true;
            FTransaction->CommitStatement();
        }
    } catch (...) {
        if (!ended && FTransaction && DefaultTransactionUsed() && !FTransaction->ExplicitlyStarted() &&
            FTransaction->GetInTransaction())
            rtl::IgnoreExceptions([this] { FTransaction->Rollback(false); });
        throw;
    }
}

void TQelSQLCursor::RefuseOutputsWithoutPlace() {
    ib::TGDSCommand* command = FGDSRecordSet->GetGDSCommand();
    if (!command || !command->GetPrepared()) return;
    const core::TParamDescs& params = Command().Params();
    auto isOutput = [&](int i) {
        const core::TParamDirection direction = params.Items(i)->GetParamType();
        return direction == core::pdOutput || direction == core::pdResult;
    };
    int outputs = 0;
    for (int i = 0; i < params.Count(); ++i) outputs += isOutput(i) ? 1 : 0;
    if (outputs == 0) return;
    // Outputs take the statement's outputs in order. The client would fill those beyond them from memory that no
    // execute wrote; a statement that returns rows gives its values as columns.
    const bool rows = command->GetSQLType() == ib::stSelect || command->GetSQLType() == ib::stSelectForUpdate;
    const int places = rows ? 0 : command->StatementOutputCount();
    if (places > 0) {
        // A procedure called by its name has the inputs of its catalogue, where it was read, whichever the call has.
        const bool catalogue = FIsStoredProc && command->ProcedureInputsRead();
        const int inputs = catalogue ? command->ProcedureInputCount() : command->StatementParamCount() - places;
        RefuseOutputsAtInputs(inputs);
        if (!FIsStoredProc || catalogue) outputs += TakeUndeclaredOutputPlaces(inputs, places);
    }
    if (outputs <= places) return;
    std::vector<int> beyond;
    for (int i = 0, n = 0; i < params.Count(); ++i)
        if (isOutput(i) && ++n > places) beyond.push_back(i);
    std::u16string names = rtl::IntToStr(beyond.front());
    for (std::size_t k = 1; k < beyond.size(); ++k)
        names += (k + 1 == beyond.size() ? u" and " : u", ") + rtl::IntToStr(beyond[k]);
    const bool one = beyond.size() == 1;
    std::u16string has = places == 0 ? std::u16string(u"no output parameters")
                                     : u"only " + rtl::IntToStr(places) + (places == 1 ? u" output parameter"
                                                                                      : u" output parameters");
    throw rtl::Exception((one ? u"Parameter " : u"Parameters ") + names +
                         (one ? u" is declared as an output" : u" are declared as outputs") +
                         u", but the statement has " + has + (rows ? u": it returns rows" : u""));
}

int TQelSQLCursor::TakeUndeclaredOutputPlaces(int inputs, int places) {
    // Past the statement's inputs an ordinal that nothing was given at, before a declared output, is the statement's
    // output of its place, as the value of a RETURNING's is: the outputs after it read their own places.
    const core::TParamDescs& params = Command().Params();
    int last = -1;
    for (int i = 0; i < params.Count(); ++i) {
        const core::TParamDirection direction = params.Items(i)->GetParamType();
        if (direction == core::pdOutput || direction == core::pdResult) last = i;
    }
    int taken = 0;
    for (int i = std::max(inputs, 0); i < std::min(last, inputs + places); ++i) {
        core::TParamDesc& p = *params.Items(i);
        const core::TParamDirection direction = p.GetParamType();
        if (p.GetIsBound() || direction == core::pdOutput || direction == core::pdResult) continue;
        p.SetParamType(core::pdOutput);
        ++taken;
    }
    return taken;
}

void TQelSQLCursor::RefuseOutputsAtInputs(int inputs) {
    const core::TParamDescs& params = Command().Params();
    std::vector<int> wrong;
    for (int i = 0; i < std::min(inputs, params.Count()); ++i) {
        const core::TParamDirection direction = params.Items(i)->GetParamType();
        if (direction == core::pdOutput || direction == core::pdResult) wrong.push_back(i);
    }
    if (wrong.empty()) return;
    // The statement's inputs come first: these ordinals are its inputs, whatever the caller declared. A marker's
    // parameter has its name.
    const int markers = Command().ParamsInfo().Count();
    auto list = [&](bool named) {
        std::u16string text;
        for (std::size_t k = 0; k < wrong.size(); ++k) {
            if (k > 0) text += k + 1 == wrong.size() ? u" and " : u", ";
            text += rtl::IntToStr(wrong[k]);
            const std::u16string& name = params.Items(wrong[k])->GetName();
            if (named && wrong[k] < markers && !name.empty()) text += u" (" + name + u")";
        }
        return text;
    };
    const bool one = wrong.size() == 1;
    throw rtl::Exception((one ? u"Parameter " : u"Parameters ") + list(false) +
                         (one ? u" is declared as an output" : u" are declared as outputs") +
                         u", but the statement's " + (one ? u"parameter " : u"parameters ") + list(true) +
                         (one ? u" is an input" : u" are inputs") + u": its input parameters are ordinals 0 to " +
                         rtl::IntToStr(inputs - 1) + u", its outputs follow");
}

// ---- columns

namespace {

// The longest text whose length, with its terminator, is reported within the 32767 units of other drivers.
constexpr std::int32_t kLongestCappedText = 32766;

// A text whose reported length holds its whole value and terminator: one converted from the connection's character
// set (its UTF-8), and one longer than other texts (a NONE connection describes a literal of up to 65,535 bytes).
bool ReportsWholeLength(const TFieldDesc& field) noexcept {
    const TDataType t = field.DataType();
    if (t != dtString && t != dtExtString && t != dtWideString && t != dtExtWideString) return false;
    const bool wide = t == dtWideString || t == dtExtWideString;
    return (!wide && static_cast<const ib::TQelFieldDesc&>(field).FClientBytes > 0) ||
           field.Length() > kLongestCappedText;
}

}  // namespace

void TQelSQLCursor::GetField(int columnNumber, void* buffer, bool& isBlank) {
    TFieldDesc* field = ColumnField(columnNumber);
    if (ReportsWholeLength(*field)) {
        // The store cuts it at the reported length, which the caller's buffer holds.
        isBlank = true;
        if (FOnRow) FRecordSet->GetField(field, FRow, buffer, false, isBlank);
        return;
    }
    if (field->DataType() != dtInt16) {
        TMemSQLCursor::GetField(columnNumber, buffer, isBlank);
        return;
    }
    if (!FOnRow) {
        isBlank = true;
        return;
    }
    std::int16_t v = 0;
    FRecordSet->GetField(field, FRow, FConvertBuffer, false, isBlank);
    if (isBlank) return;
    std::memcpy(&v, FConvertBuffer, 2);
    if (static_cast<const ib::TQelFieldDesc*>(field)->FSQLSubType != 0) {
        const std::int32_t wide = v;
        std::memcpy(buffer, &wide, 4);
    } else {
        std::memcpy(buffer, &v, 2);
    }
}

TColumnRead TQelSQLCursor::PlanRead(const TFieldDesc& field) const {
    if (field.DataType() != dtInt16) return TVxSQLCursor::PlanRead(field);
    return static_cast<const ib::TQelFieldDesc&>(field).FSQLSubType != 0 ? TColumnRead::Int16AsInt32
                                                                         : TColumnRead::Copy;
}

TDataType TQelSQLCursor::ToDataType(std::int32_t dbxType, std::int32_t dbxSubType) const {
    if (dbxType == fldBCD || dbxType == fldFMTBCD) return dtBCD;
    return TMemSQLCursor::ToDataType(dbxType, dbxSubType);
}

std::int16_t TQelSQLCursor::FromDataType(const TFieldDesc& field, std::int16_t& subType) const {
    const auto& f = static_cast<const ib::TQelFieldDesc&>(field);
    if (f.DataType() == dtBlob && f.FSQLSubType == 1) {
        subType = fldstMEMO;
        return fldBLOB;
    }
    if (f.DataType() == dtInt16 && f.FSQLSubType != 0) {
        subType = 0;
        return fldINT32;
    }
    return TMemSQLCursor::FromDataType(field, subType);
}

std::int16_t TQelSQLCursor::FromDataType(TDataType dataType, std::int16_t& subType, int length, int scale) const {
    switch (dataType) {
        case dtWideString:
        case dtExtWideString: subType = fldstFIXED; return fldWIDESTRING;
        case dtBCD: subType = 0; return fldFMTBCD;
        case dtArray: subType = 0; return fldADT;
        default: return TMemSQLCursor::FromDataType(dataType, subType, length, scale);
    }
}

std::uint32_t TQelSQLCursor::getColumnLength(int columnNumber) {
    const auto* f = static_cast<const ib::TQelFieldDesc*>(ColumnField(columnNumber));
    if (f->DataType() == dtInt16 && f->FSQLSubType != 0) return 4;
    // Longer than other texts can be: the length the exported interface carries, terminator included.
    if (ReportsWholeLength(*f)) return static_cast<std::uint32_t>(f->Length()) + 1;
    return TMemSQLCursor::getColumnLength(columnNumber);
}

bool TQelSQLCursor::isNullable(int columnNumber) {
    return !(FRequiredFields && ColumnField(columnNumber)->Required());
}

// ---- parameter objects

void TQelSQLCursor::CreateObject(TParamDesc& param) {
    if (!IsBlobParamType(param.GetDataType()) || param.GetObject()) return;
    auto* blob = new ib::TQelBlob(nullptr, nullptr, param.GetDataType() == dtWideMemo);
    if (param.GetDataType() == dtWideMemo) blob->SetIsUnicode(true);
    // The parameter takes its own reference.
    param.SetObject(blob);
    blob->Release();
}

void TQelSQLCursor::FreeObject(TParamDesc& param) {
    if (!IsBlobParamType(param.GetDataType()) || !param.GetObject()) return;
    param.SetObject(nullptr);
}

}  // namespace dbx

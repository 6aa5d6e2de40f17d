#pragma once
// The InterBase/Firebird statement: one dynamic-SQL statement handle of the client library through
// allocation, preparation, execution, fetching of singleton or procedure results and release; its
// two descriptor areas and its parameters.

#include <ibase.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/sql_lexer.h"
#include "core/vx_command.h"
#include "interbase/gds_query_runner.h"
#include "interbase/sqlda.h"

namespace ib {

class EMalformedUtf8;
class TGDS;
class TGDSConnection;
class TGDSTransaction;
class TQelParamDesc;

// Keyword codes of the InterBase lexer beyond the core's.
constexpr int lxALTER = 1000, lxBLOCK = 1003, lxCREATE = 1005, lxDECLARE = 1007, lxDROP = 1009, lxGRANT = 1012,
              lxPLAN = 1014, lxPROCEDURE = 1015, lxREVOKE = 1018, lxROWS = 1019, lxRECREATE = 1027,
              lxCOMMENT = 1028;

// The InterBase lexer: the core's SQL keywords and the InterBase ones.
class TQelParser : public core::TSQLParser {
public:
    explicit TQelParser(std::u16string_view text);
};

// The InterBase dialect: unquoted identifiers are upper case; RETURNING marks a statement returning rows.
class TQelSQLInfo : public core::TSQLInfo {
public:
    using core::TSQLInfo::TSQLInfo;
    core::TIdentCase IdentCase() const override { return core::icUpper; }
    bool DetectReturningSQLType() const override { return true; }
};

// Statement types the server reports after prepare.
enum : std::int16_t {
    stSelect = isc_info_sql_stmt_select,
    stInsert = isc_info_sql_stmt_insert,
    stUpdate = isc_info_sql_stmt_update,
    stDelete = isc_info_sql_stmt_delete,
    stDDL = isc_info_sql_stmt_ddl,
    stGetSegment = isc_info_sql_stmt_get_segment,
    stPutSegment = isc_info_sql_stmt_put_segment,
    stExecProcedure = isc_info_sql_stmt_exec_procedure,
    stStartTrans = isc_info_sql_stmt_start_trans,
    stCommit = isc_info_sql_stmt_commit,
    stRollback = isc_info_sql_stmt_rollback,
    stSelectForUpdate = isc_info_sql_stmt_select_for_upd,
    stSetGenerator = isc_info_sql_stmt_set_generator,
    stSavepoint = isc_info_sql_stmt_savepoint,
};

class TGDSCommand : public core::TVxCommand {
public:
    TGDSCommand();
    // Releases the statement; never throws.
    ~TGDSCommand() override;

    void CreateBatchCommand() override;
    std::u16string GetBatchSQL(int iters, int offset) override;
    core::TSQLParserClass GetParserClass() override;
    std::function<int(char32_t)> EngineCharBytes() const override;
    core::TSQLInfoClass GetSQLInfoClass() override;
    // The InterBase dialect object of this command.
    core::TSQLInfo& QelSQLInfo();
    std::unique_ptr<core::TParamDesc> CreateParamDesc() override;
    void Prepare() override;
    void Unprepare() override;
    bool GetPrepared() override;
    void Execute() override;
    void ExecuteBatch(int iters, int offset) override;
    void Close() override;
    void SetConnection(core::TVxConnection* value) override;
    void SetTransaction(core::TVxTransaction* value) override;
    core::TVxTransaction* GetTransaction() override;
    core::TCursorState GetCursorState() override { return FState; }
    void SetCursorState(core::TCursorState value) override { FState = value; }
    void SetSQL(const std::u16string& value) override;
    std::u16string ParseSQL(std::u16string_view sql, core::TParamDescs* params,
                            std::u16string_view renamePrefix) override;
    void CreateProcCall(const std::u16string& name, bool needDescribe, bool isQuery) override;
    bool ForceCreateSPParams() override { return !FUseDescribeParams; }
    bool SetProp(int prop, const rtl::Variant& value) override;
    bool GetProp(int prop, rtl::Variant& value) override;
    void BreakExec() override;
    [[noreturn]] virtual void RaiseError(const std::u16string& message);

    // Runs complete statements in one client call (InterBase clients only).
    void ExecuteBatch(const std::vector<std::u16string>& statements);
    // The EXECUTE BLOCK text for Rows rows of the owner's parameters.
    std::u16string GetBatchSQL(int rows);

    void CheckDatabase();
    void CheckTransaction();
    void CheckActive();
    void Check(ISC_STATUS status);
    // Raises the client's failure in the given status vector as EQelError, through the connection's error hook
    // when UseHook is set.
    void RaiseClientError(const ISC_STATUS* statusVector, bool useHook);
    bool GetActive() const noexcept { return FState != core::csInactive; }
    void InternalExecute();
    bool ExecuteNext();
    // Releases the statement; the state becomes inactive whatever happens.
    void Finish();
    // The statement was allocated on an attachment that the connection has since replaced (after a lost
    // connection): its handle died with that attachment, and the client may have cleared it already.
    bool StatementLost() const noexcept;
    // Asks the server for the counts of the last execution (or sets them to 0 where it has none to give).
    void GetRowsAffected();
    std::u16string GetPlan();
    std::int16_t GetSQLType() const noexcept { return FSQLType; }
    std::int16_t GetSQLTypeEx() const noexcept;
    isc_stmt_handle GetStmtHandle() const noexcept { return FStmtHandle; }
    isc_stmt_handle* StmtHandleCell() noexcept { return &FStmtHandle; }
    ISC_STATUS* StatusVector() noexcept { return FStatusVector; }
    TGDS& GetGDS() const;
    bool GetIsFBConnection() const;
    TGDSConnection* GetGDSConnection() const noexcept { return FGDSConnection; }
    TGDSTransaction* GetGDSTransaction() const noexcept { return FGDSTransaction; }
    const std::string& CursorName() const noexcept { return FCursor; }

    // Parameters.
    // The parameters of the prepared statement as the client describes them: its inputs, and its outputs
    // unless it is a SELECT. -1 while no statement is prepared.
    int StatementParamCount() {
        if (FState == core::csInactive || FStmtHandle == 0) return -1;
        return FStatementParams >= 0 ? FStatementParams : CountStatementParams();
    }
    // The markers ("?" and ":name") that the last scan of the statement's text found: the inputs it gives the
    // engine. -1 before any scan.
    int ScannedMarkerCount() const noexcept { return FScannedMarkers; }
    // A procedure called by its name, its inputs read from the catalogue: whether the input at Index has a default,
    // which the engine gives it when the call leaves it out (only inputs at the end can be).
    bool InputHasDefault(int index) const noexcept {
        return index >= 0 && static_cast<std::size_t>(index) < FInputDefaults.size() &&
               FInputDefaults[static_cast<std::size_t>(index)];
    }
    // Whether the inputs of the procedure called by its name were read from the catalogue, and how many it has.
    bool ProcedureInputsRead() const noexcept { return FProcedureInputsRead; }
    int ProcedureInputCount() const noexcept { return static_cast<int>(FInputDefaults.size()); }
    // Reads the names of the inputs of the procedure Name from the catalogue, in their order, and whether each has a
    // default; in the command's transaction.
    std::vector<std::u16string> ReadProcedureInputs(const std::u16string& name);
    // A call of a procedure by its name is set: what the catalogue gave of the inputs of the call before no longer
    // holds, as its procedure (of this name too) may have been created again since.
    void CallingProcedure() noexcept {
        FInputDefaults.clear();
        FProcedureInputsRead = false;
    }
    // The name of a procedure as the catalogue holds it (a quoted name without its quotes, another in capitals): one
    // for the same procedure however a call spells it.
    std::u16string ProcedureName(const std::u16string& name);
    // The outputs of the prepared statement as the client describes them (a statement that returns rows describes
    // its columns here); asked once per preparation.
    int StatementOutputCount() {
        if (FServerOutputs < 0) FServerOutputs = DescribedOutputCount();
        return FServerOutputs;
    }
    void DescribeParams(bool input, int count);
    void DescribeParam(const std::u16string& name, TQelParamDesc& param, TSQLVARAccessor& sqlVar);
    void BindParams();
    void ReadOutParams();
    // A UNICODE_FSS attachment measures a text it refuses by its bytes: the refusal of a text bound beyond its input,
    // in FStatusVector, is restated in its characters, as a UTF8 attachment counts them.
    void RestateTextTruncation() noexcept;
    // "<kind> <ordinal> (<name>)", naming a parameter in a refusal.
    std::u16string ParamCaption(const core::TParamDesc& param, std::u16string_view kind) const;
    // An output text the client wrote that is not UTF-8 where UTF-8 is read, or no text of the connection's set:
    // refused naming the output.
    [[noreturn, gnu::cold]] void RefuseOutputText(const core::TParamDesc& param, const rtl::Exception& e) const;
    // A double that its exact input column (Bytes bytes, Places places) cannot hold, refused naming the parameter.
    [[gnu::cold]] void RefuseFloatBeyondColumn(const core::TParamDesc& param, double d, int bytes, int places);
    // An output text described longer than the client binds in one value (a NONE connection describes a literal
    // of up to 65,535 bytes): refused naming the output, before the statement runs.
    [[noreturn, gnu::cold]] void RefuseOutputBeyondBind(const core::TParamDesc& param, std::int64_t bytes) const;
    static void TrimBuffer(const std::uint8_t* buffer, int& length) noexcept;
    void CheckSQLDA(int inCount, int outCount);
    TSQLDA* InXSQLDA() const noexcept { return FInXSQLDA.get(); }
    TSQLDA* OutXSQLDA() const noexcept { return FOutXSQLDA.get(); }

    // Counts of the last execution. A statement that returns no rows is asked for them when they are
    // first read, not after every execution: it answers until it runs again or is released.
    std::int32_t RowsAffected() {
        AskPendingRowsAffected();
        return FRowsAffected;
    }
    std::int32_t RowsInserted() {
        AskPendingRowsAffected();
        return FRowsInserted;
    }
    std::int32_t RowsUpdated() {
        AskPendingRowsAffected();
        return FRowsUpdated;
    }
    std::int32_t RowsDeleted() {
        AskPendingRowsAffected();
        return FRowsDeleted;
    }
    bool AllowResetParams() const noexcept { return FAllowResetParams; }
    bool CacheBlobs() const noexcept { return FCacheBlobs; }
    bool StreamedBlobs() const noexcept { return FStreamedBlobs; }
    bool UseDescribeParams() const noexcept { return FUseDescribeParams; }
    void SetExecuting(bool value) noexcept { FExecuting = value; }
    void SetCommandType(core::TCommandType value) noexcept { FCommandType = value; }
    void SetParsedSQLType(core::TParsedSQLType value) noexcept { FParsedSQLType = value; }

    // Integer and float precisions of the layer.
    static constexpr int kIntegerPrecision = 10;
    static constexpr int kFloatPrecision = 16;

private:
    friend class TQelParamDesc;
    struct Position {
        TQelParamDesc* param;
        int item;
    };
    // The bound positions: the own parameters, or a batch owner's markers for its current rows. Refilled
    // on each call into a list the command keeps, so that executing row by row allocates nothing.
    const std::vector<Position>& Positions();
    std::vector<Position> FPositions;
    static bool IsInputDirection(core::TParamDirection d) noexcept {
        return d == core::pdUnknown || d == core::pdInput || d == core::pdInputOutput;
    }
    // An input (or an output) as the prepared statement describes it.
    struct DescribedInput {
        std::int16_t Type = 0;  // without the nullable bit
        std::int16_t Scale = 0;
        std::int16_t Subtype = 0;
        std::uint16_t Length = 0;
        // For a text: the most characters the column holds (Length in bytes over the bytes of its widest
        // character); 0 otherwise.
        std::uint16_t Chars = 0;
    };
    // The statement's inputs and outputs (none for a select), each described once per preparation.
    const std::vector<DescribedInput>& DescribedInputs();
    const std::vector<DescribedInput>& DescribedOutputs();
    void DescribeValues(bool input, std::vector<DescribedInput>& values);
    void BindParam(TQelParamDesc& param, int item, TSQLVARAccessor& var, bool input,
                   const DescribedInput* described = nullptr);
    // An output text's bound length, its statement's own where it describes a text; the item grows to hold all of
    // it.
    std::int64_t FitOutputText(TQelParamDesc& param, const TSQLVARAccessor& var, const DescribedInput* described,
                               bool unknownSize);
    // An input BCD bound for its input: the value's data, rounded once into an exact numeric input's own form,
    // or the decimal text for any other, which the server converts as it converts the text.
    static void* BindBcd(TQelParamDesc& param, int item, TSQLVARAccessor& var, bool isNull,
                         const DescribedInput* described);
    // An output BCD bound for its output: a float or a text in its own form, an exact numeric at its own places, which
    // ReadBcdOutput reads with their digits; any other as the engine's numeric of it at the declared places (the
    // parameter's scale).
    static void* BindBcdOutput(TQelParamDesc& param, int item, TSQLVARAccessor& var, const DescribedInput* described);
    // The BCD of an output: its value with the declared places, rounded once, or without them the places of an exact
    // numeric, the digits of a float's shortest text or of the text; refused naming the output where no BCD holds it.
    void ReadBcdOutput(TQelParamDesc& param, std::uint8_t* value, const TSQLVARAccessor& var) const;
    // An output of a 16-bit (or, Wide, 32-bit) integer type holds every value of its described output: one of
    // that type or a narrower one, without places.
    static bool HoldsWholly(const DescribedInput& described, bool wide) noexcept;
    // An integer output that may hold more than its type, bound as a 64-bit integer: its data.
    [[gnu::cold, gnu::noinline]] static void* BindWholeIntegerOutput(TQelParamDesc& param, int item,
                                                                      TSQLVARAccessor& var);
    // An integer output bound as a 64-bit integer, written as its own type; one beyond it refused naming the output.
    void ReadNarrowIntegerOutput(const core::TParamDesc& param, std::uint8_t* value, const TSQLVARAccessor& var) const;
    // Binds again when every parameter is an input with a value, none a blob or an array, and the areas
    // already fit them: only the values are bound then. False when the whole binding is needed.
    bool RebindInputs();
    TXSQLVARType ClientLayout() const;
    void WriteParamObjects();
    // Whether the last binding bound blobs or arrays that are written before the execution.
    bool FParamObjects = false;
    // Whether the server has counts of the last execution to give (else they are 0).
    bool HasRowsAffected() const noexcept;
    void AskPendingRowsAffected() {
        if (FRowsAffectedPending) AskRowsAffectedNow();
    }
    // The statement's answer while it has one to give: still allocated on a live attachment.
    void AskRowsAffectedNow();
    std::string ConvertSQL(const std::u16string& sql) const;
    std::u16string NormalizeName(const std::u16string& name);
    int DescribeInto(TSQLDA& da, bool input);
    // The number of outputs the client describes, without their descriptions.
    int DescribedOutputCount();
    int CountStatementParams();
    // A procedure called by its name is executed without the inputs left without a value (at its end): the engine
    // gives them their defaults.
    bool LeavesOutInputs() const noexcept;
    std::u16string CallOfBoundInputs() const;
    // The call of the bound inputs only, prepared and executed on a statement of its own and freed.
    ISC_STATUS ExecuteCall(const std::string& sql, isc_tr_handle* tr, unsigned short dialect, XSQLDA* in,
                           XSQLDA* out);
    // One row of a batch that runs statement by statement: the parameters' item Item.
    void InternalExecuteRow(int item);
    int FRowItem = 0;
    // Outputs the server describes for an executed procedure; -1 until asked.
    int FServerOutputs = -1;
    // StatementParamCount of the prepared statement; -1 until asked.
    int FStatementParams = -1;
    int FScannedMarkers = -1;
    std::vector<DescribedInput> FDescribedInputs;
    bool FInputsDescribed = false;
    std::vector<DescribedInput> FDescribedOutputs;
    bool FOutputsDescribed = false;
    // A procedure called by its name: the call up to its inputs, and per input read from the catalogue whether it
    // has a default (empty: the inputs are the ones given). Inputs bound at the last binding.
    std::u16string FProcCallHead;
    std::vector<bool> FInputDefaults;
    bool FProcedureInputsRead = false;  // FInputDefaults holds the inputs of the procedure called
    int FBoundInputs = 0;
    std::vector<std::vector<std::uint8_t>> FSpareOutputs;
    std::vector<std::int16_t> FSpareIndicators;
    std::unique_ptr<core::TSQLInfo> FQelSQLInfo;

    std::int16_t FSQLType = 0;
    bool FQueryRowsAffected = true;
    bool FCacheBlobs = true;
    bool FStreamedBlobs = false;
    bool FCacheArrays = true;
    bool FUseDescribeParams = false;
    std::int32_t FRowsInserted = 0, FRowsUpdated = 0, FRowsDeleted = 0, FRowsAffected = 0;
    bool FRowsAffectedPending = false;  // the counts are still the statement's to give
    core::TCursorState FState = core::csInactive;
    isc_stmt_handle FStmtHandle = 0;
    std::uint32_t FStmtAttachment = 0;
    std::string FCursor;
    ISC_STATUS_ARRAY FStatusVector{};
    // The texts of the last binding that went beyond their inputs on a UNICODE_FSS attachment: see
    // RestateTextTruncation.
    struct BeyondText {
        std::int64_t Bytes = 0, Chars = 0;
        int DescribedBytes = 0, DescribedChars = 0;
    };
    std::vector<BeyondText> FBeyondTexts;
    std::unique_ptr<TSQLDA> FInXSQLDA;
    std::unique_ptr<TSQLDA> FOutXSQLDA;
    bool FAllowResetParams = true;
    bool FBatchDescribe = false;
    TGDSConnection* FGDSConnection = nullptr;
    TGDSTransaction* FGDSTransaction = nullptr;
};

}  // namespace ib

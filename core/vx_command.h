#pragma once
// The database-independent SQL command: the caller's text and the text sent to the server with
// parameter markers replaced, the parameter descriptors, the statement type, the settings behind the
// property ids, and batch execution inside the connection's transaction or a savepoint.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/clr_classes.h"
#include "core/param_desc.h"
#include "core/sql_info.h"
#include "core/sql_lexer.h"
#include "core/vx_types.h"
#include "rtl/variant.h"

namespace core {

class TVxConnection;
class TVxTransaction;
class TVxCursor;
class TFieldDesc;

enum TCommandType : int { ctUnknown = 0, ctStatement = 1, ctCursor = 2 };

enum TParsedSQLType : int {
    qtUnparsed = 0,  // not analysed yet
    qtUnknown = 1,
    qtSelect = 2,
    qtCursor = 3,
    qtInsert = 4,
    qtUpdate = 5,
    qtDelete = 6,
    qtInsertReturning = 7,
    qtUpdateReturning = 8,
    qtExecuteBlock = 9,  // set only by the InterBase layer
};

enum TCursorState : int {
    csInactive = 0,
    csOpen = 1,
    csParsed = 2,
    csPrepared = 3,
    csBound = 4,
    csExecuteFetchAll = 5,
    csExecuting = 6,
    csExecuted = 7,
    csFetching = 8,
    csFetchingAll = 9,
    csFetched = 10,
};

using TBoolProc = std::function<void(bool)>;
using TReadParamsProc = std::function<void()>;

// One parameter marker found in a command's text.
class TAxParamInfo {
public:
    TFieldDesc* FieldDesc = nullptr;  // the field the parameter belongs to, when the caller links one
    bool Old = false;                 // the marker names the old value of a field
    std::u16string ParamName;
    TParamDirection ParamType = pdUnknown;
    TParamDesc* ParamRef = nullptr;       // the descriptor the marker binds, or nil
    WideStringBuilder* SB = nullptr;      // the database layer's own scan builder; nil from the base
    std::int32_t StartPosition = 0;       // 1-based start of the marker
    std::int32_t EndPosition = 0;         // 1-based position just after it

    void AssignTo(TAxParamInfo& dest) const { dest = *this; }
};

using TAxParamsInfo = TVxObjectList<TAxParamInfo>;

class TVxCommand {
public:
    TVxCommand();
    TVxCommand(const TVxCommand&) = delete;
    TVxCommand& operator=(const TVxCommand&) = delete;
    virtual ~TVxCommand();

    // A dialect object of GetSQLInfoClass over GetParserClass: the command's own (only without a
    // connection), and the connection's.
    virtual std::unique_ptr<TSQLInfo> CreateSQLInfo();
    // Called after each marker replacement so that a database layer can add type information.
    virtual void CheckSQLParamType(WideStringBuilder& sb, TSQLParser& parser, TParamDesc* param);
    // True for inserts, updates and deletes (with or without RETURNING).
    virtual bool IsValidBatchSQL();
    // Makes the batch command once: a command of the connection's class that runs this one's batches.
    virtual void CreateBatchCommand();
    virtual std::u16string GetBatchSQL(int iters, int offset);
    virtual bool NeedBatchTransaction();
    virtual void InternalExecuteBatch(int iters, int offset);
    virtual TVxTableInfoClass GetTableInfoClass();
    // The dialect class of the database layer; the base names the generic one.
    virtual TSQLInfoClass GetSQLInfoClass();
    // A database layer must supply its lexer class; the base fails an assertion.
    virtual TSQLParserClass GetParserClass();
    // A lexer of the statement's text for the scans of markers: blanks kept, comments left out, literals quoted.
    std::unique_ptr<TSQLParser> CreateScanParser(std::u16string_view sql);
    // The bytes a character takes where the engine reads the text (unset: its UTF-8).
    virtual std::function<int(char32_t)> EngineCharBytes() const;
    // Makes a descriptor of the database layer's class.
    virtual std::unique_ptr<TParamDesc> CreateParamDesc();
    virtual void Prepare();
    virtual void Unprepare();
    virtual bool GetPrepared() = 0;
    virtual void Execute() = 0;
    // Runs parameter rows offset .. offset + iters - 1.
    virtual void ExecuteBatch(int iters, int offset);
    virtual void Close();
    virtual void SetConnection(TVxConnection* value);
    virtual void SetTransaction(TVxTransaction* value);
    virtual TVxTransaction* GetTransaction();
    virtual TCursorState GetCursorState() = 0;
    virtual void SetCursorState(TCursorState value) = 0;
    virtual void SetSQL(const std::u16string& value);
    // Replaces the markers of sql with "?" (or, without a list, with renamePrefix and the name) and
    // records them; with marker scanning on, fills params with one descriptor per marker.
    virtual std::u16string ParseSQL(std::u16string_view sql, TParamDescs* params, std::u16string_view renamePrefix);
    // The statement type from the first lexem of the text sent to the server.
    virtual void ParseSQLType();
    // Builds the text that calls a stored procedure.
    virtual void CreateProcCall(const std::u16string& name, bool needDescribe, bool isQuery) = 0;
    virtual bool ForceCreateSPParams();
    virtual bool IsAllowedArrayType(TDataType dataType);
    virtual TParamDesc* AddParam();
    virtual TVxCursor* GetCursor();
    virtual void SetCursor(TVxCursor* value);
    virtual bool SetProp(int prop, const rtl::Variant& value);
    // Clears value first.
    virtual bool GetProp(int prop, rtl::Variant& value);
    virtual void BreakExec();

    TVxConnection* GetConnection() const noexcept { return FConnection; }
    // The connection's dialect object, or without a connection the command's own.
    TSQLInfo* GetSQLInfo();
    void ClearParams() { FParams.Clear(); }
    TAxParamInfo* AddParamPosition(std::int32_t startPosition, std::int32_t endPosition, TParamDesc* paramRef);
    TVxCommand* GetBatchCommand() const noexcept { return FBatchCommand.get(); }
    TVxCommand* GetBatchOwner() const noexcept { return FBatchOwner; }
    // FSQL := the marker scan of the caller's text.
    void ParseSQL();

    const std::u16string& SQL() const noexcept { return FSQL; }
    const std::u16string& UserSQL() const noexcept { return FUserSQL; }
    TParsedSQLType ParsedSQLType() const noexcept { return FParsedSQLType; }
    TCommandType CommandType() const noexcept { return FCommandType; }
    TParamDescs& Params() noexcept { return FParams; }
    TAxParamsInfo& ParamsInfo() noexcept { return FParamsInfo; }
    bool AutoCommit() const noexcept { return FAutoCommit; }
    bool ScanParams() const noexcept { return FScanParams; }
    bool DisableParamScan() const noexcept { return FDisableParamScan; }
    bool QuoteNames() const noexcept { return FQuoteNames; }
    bool EnableBCD() const noexcept { return FEnableBCD; }
    bool EnableFMTBCD() const noexcept { return FEnableFMTBCD; }
    bool TrimFixedChar() const noexcept { return FTrimFixedChar; }
    void SetTrimFixedChar(bool value) noexcept { FTrimFixedChar = value; }
    std::int32_t BatchIters() const noexcept { return FBatchIters; }
    std::int32_t BatchOffset() const noexcept { return FBatchOffset; }
    std::int32_t ParamsProcessed() const noexcept { return FParamsProcessed; }
    bool Executing() const noexcept { return FExecuting; }

    void* FComponent = nullptr;  // owner object; not owned
    TBoolProc FAfterExecute;     // after a batch: True on success, False on failure
    TReadParamsProc FReadParams;  // reads output parameters; called by the database layer

protected:
    // One marker right after a ":" lexem.
    void ParseSQLParam(WideStringBuilder& sb, TSQLParser& parser, TParamDescs* params, char16_t leftQuote,
                       char16_t rightQuote, std::u16string_view renamePrefix);

    std::unique_ptr<TSQLInfo> FSQLInfo;
    TVxCommand* FBatchOwner = nullptr;
    std::unique_ptr<TVxCommand> FBatchCommand;
    TVxConnection* FConnection = nullptr;
    TCommandType FCommandType = ctUnknown;
    std::u16string FSQL;
    std::u16string FUserSQL;
    TParsedSQLType FParsedSQLType = qtUnparsed;
    TParamDescs FParams;
    TAxParamsInfo FParamsInfo;
    bool FAutoCommit = false;
    bool FScanParams = true;
    bool FDisableParamScan = false;
    bool FQuoteNames = false;
    bool FTrimFixedChar = false;
    bool FEnableBCD = false;
    bool FEnableFMTBCD = false;
    std::int32_t FBatchIters = 1;
    std::int32_t FBatchOffset = 0;
    std::int32_t FParamsProcessed = 0;
    // Read by a cancel from another thread while the executing one writes it.
    std::atomic<bool> FExecuting{false};
};

}  // namespace core

/*
 * Base behaviour of a database command. SetSQL keeps the user's text and, unless parameter
 * scanning is disabled, ParseSQL rewrites each :name marker to '?', records where each marker went
 * and which parameter it binds, and classifies the statement while scanning. ParseSQLType
 * classifies the stored text on its own when the type is needed later. ExecuteBatch runs
 * array-bound DML through a second command from the same connection, inside the connection's
 * internal transaction or under a savepoint. A database layer supplies the lexer through
 * GetParserClass, and SetProp and GetProp expose the scanning switches by property id.
 */
#include "core/vx_command.h"

#include <algorithm>

#include "core/ax_consts.h"
#include "core/property_ids.h"
#include "core/vx_connection.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace core {

namespace {

constexpr std::string_view kUnit = "VxAccess";
constexpr std::u16string_view kBulkSavepoint = u"bulk_savepoint";

// Throws rtl::Exception carrying the core message text of the given number.
[[noreturn]] void RaiseCoreMessage(int number) { throw rtl::Exception(std::u16string(CoreMessageText(number))); }

}  // namespace

TVxCommand::TVxCommand() = default;

TVxCommand::~TVxCommand() = default;

// The SQL info is built with the parser class, so a command whose layer does not override
// GetParserClass cannot build one.
std::unique_ptr<TSQLInfo> TVxCommand::CreateSQLInfo() { return GetSQLInfoClass()(GetParserClass()); }

void TVxCommand::CheckSQLParamType(WideStringBuilder&, TSQLParser&, TParamDesc*) {}

bool TVxCommand::IsValidBatchSQL() {
    // The type is parsed only when SetSQL has marked it unparsed. Only INSERT, UPDATE and DELETE,
    // including the RETURNING forms, can be batched.
    if (FParsedSQLType == qtUnparsed) ParseSQLType();
    switch (FParsedSQLType) {
        case qtInsert:
        case qtUpdate:
        case qtDelete:
        case qtInsertReturning:
        case qtUpdateReturning: return true;
        default: return false;
    }
}

void TVxCommand::CreateBatchCommand() {
    // The helper is made once and kept. It receives finished SQL from GetBatchSQL, so its own
    // parameter scan is turned off before any SetSQL, and SetSQL takes the text as given.
    if (FBatchCommand) return;
    rtl::Assert(FConnection != nullptr, kUnit);
    std::unique_ptr<TVxCommand> batch = FConnection->CreateCommand();
    rtl::Assert(batch != nullptr, kUnit);
    batch->FBatchOwner = this;
    batch->SetConnection(FConnection);
    batch->SetProp(prDisableParamScan, rtl::Variant(true));
    batch->FTrimFixedChar = FTrimFixedChar;
    FBatchCommand = std::move(batch);
}

// The text already carries '?' markers; the iteration arguments are not used here.
std::u16string TVxCommand::GetBatchSQL(int, int) { return FSQL; }

bool TVxCommand::NeedBatchTransaction() { return true; }

void TVxCommand::InternalExecuteBatch(int iters, int offset) {
    rtl::Assert(FBatchCommand != nullptr, kUnit);
    // The iteration count and offset are handed to the helper, and its processed count is reset
    // before it runs.
    FBatchCommand->SetSQL(GetBatchSQL(iters, offset));
    FBatchCommand->FBatchIters = iters;
    FBatchCommand->FBatchOffset = offset;
    FBatchCommand->FParamsProcessed = 0;
    FBatchCommand->Execute();
}

TVxTableInfoClass TVxCommand::GetTableInfoClass() { return &CreateTableInfo<TVxTableInfo>; }

TSQLInfoClass TVxCommand::GetSQLInfoClass() { return &CreateSQLInfoOf<TSQLInfo>; }

TSQLParserClass TVxCommand::GetParserClass() {
    rtl::AssertionFailure(kUnit);  // a database layer must supply its lexer class
}

std::unique_ptr<TParamDesc> TVxCommand::CreateParamDesc() { return std::make_unique<TParamDesc>(); }

void TVxCommand::Prepare() { SetCursorState(csPrepared); }

void TVxCommand::Unprepare() {
    SetCursorState(csInactive);
    // The batch helper is unprepared along with its owner.
    if (FBatchCommand && FBatchCommand->GetPrepared()) FBatchCommand->Unprepare();
}

void TVxCommand::ExecuteBatch(int iters, int offset) {
    if (!IsValidBatchSQL()) RaiseCoreMessage(SNotAllowableForBulk);
    // Rows before the first or an empty run would make the database layer read outside the rows.
    if (iters < 1 || offset < 0) RaiseCoreMessage(SInvalidBatchParamsCount);
    // The first parameter's array must cover offset + iters rows: with iters 10 and offset 5 it
    // needs at least 15. The sum is taken in 64 bits, so it cannot overflow int.
    if (FParams.Count() > 0 && FParams[0]->GetArraySize() < static_cast<std::int64_t>(iters) + offset)
        RaiseCoreMessage(SInvalidBatchParamsCount);
    CreateBatchCommand();

    TVxTransaction* transaction = nullptr;
    bool started = false;
    // An open transaction gets a savepoint, so that a failure undoes this batch alone. Otherwise
    // the batch runs in its own transaction, which is committed on success.
    if (NeedBatchTransaction()) {
        transaction = FConnection->GetInternalTransaction();
        if (!transaction->GetInTransaction()) {
            transaction->StartTransaction();
            started = true;
        } else {
            transaction->Savepoint(std::u16string(kBulkSavepoint));
        }
    }
    try {
        InternalExecuteBatch(iters, offset);
        if (started) transaction->Commit();
    } catch (...) {
        // Undo only this call's work; the batch's own failure is the one reported.
        if (transaction && transaction->GetInTransaction()) {
            rtl::IgnoreExceptions([&] {
                if (started)
                    transaction->Rollback();
                else
                    transaction->RollbackToSavepoint(std::u16string(kBulkSavepoint));
            });
        }
        // The after-execute callback hears of the failure before the original exception is
        // rethrown.
        if (FAfterExecute) FAfterExecute(false);
        throw;
    }
    if (FAfterExecute) FAfterExecute(true);
}

void TVxCommand::Close() {}

void TVxCommand::SetConnection(TVxConnection* value) { FConnection = value; }

void TVxCommand::SetTransaction(TVxTransaction*) {}

TVxTransaction* TVxCommand::GetTransaction() { return nullptr; }

void TVxCommand::SetSQL(const std::u16string& value) {
    // The type is reset so that IsValidBatchSQL parses it again. FUserSQL keeps the text as
    // written, and FSQL holds what gets executed.
    FParsedSQLType = qtUnparsed;
    FUserSQL = value;
    FSQL = FDisableParamScan ? value : ParseSQL(value, &FParams, u"");
}

// Rescans the stored user text into the command's own parameters.
void TVxCommand::ParseSQL() { FSQL = ParseSQL(FUserSQL, &FParams, u""); }

std::unique_ptr<TSQLParser> TVxCommand::CreateScanParser(std::u16string_view sql) {
    const TSQLParserClass parserClass = GetParserClass();
    rtl::Assert(parserClass != nullptr, kUnit);
    std::unique_ptr<TSQLParser> parser = parserClass(sql);
    // Blanks are kept as tokens, so a colon followed by a blank is not read as a marker. The
    // decimal separator is fixed to '.'.
    parser->OmitBlank = false;
    parser->OmitComment = true;
    parser->QuotedString = true;
    parser->DecSeparator = u'.';
    parser->CharBytes = EngineCharBytes();
    return parser;
}

// By default there is no engine character-width function, and the parser gets an empty one.
std::function<int(char32_t)> TVxCommand::EngineCharBytes() const { return {}; }

std::u16string TVxCommand::ParseSQL(std::u16string_view sql, TParamDescs* params, std::u16string_view renamePrefix) {
    // The position list is rebuilt on every call, and so is the parameter list when scanning
    // creates parameters. Text without any colon is returned unchanged, and its type is left for
    // ParseSQLType.
    FParamsInfo.Clear();
    if (FScanParams && params) params->Clear();
    if (sql.find(u':') == std::u16string_view::npos) return std::u16string(sql);

    FParsedSQLType = qtUnknown;
    TSQLInfo* info = GetSQLInfo();
    const char16_t leftQuote = info->LeftQuote();
    const char16_t rightQuote = info->RightQuote();
    // The output is sized at one and a half times the input, capped at INT32_MAX and at least 1.
    const std::size_t capacity = std::min<std::size_t>(sql.size() + sql.size() / 2, INT32_MAX);
    WideStringBuilder sb(static_cast<int>(std::max<std::size_t>(capacity, 1)));
    std::unique_ptr<TSQLParser> parser = CreateScanParser(sql);
    // start marks the first character not yet copied to the output; text is copied in runs between
    // markers.
    std::size_t start = static_cast<std::size_t>(parser->CurrPos());
    TReturningClauseScan returningClause(sql, parser->CharBytes);

    for (;;) {
        const int code = parser->GetNextToken();
        if (code == lcEnd) break;
        if (code == lcBlank) continue;
        if (code == lxColon) {
            // colon is the colon's index into sql, as the substr below uses it; LexemPos is one
            // past it.
            const std::size_t colon = static_cast<std::size_t>(parser->LexemPos()) - 1;
            int next = parser->GetNextToken();
            const bool at = next == lxAt;
            if (at) next = parser->GetNextToken();
            // A marker is a colon, an optional '@', then a name, a number or a token code of 100
            // or more. A number followed directly by a name forms one name, so ':1a' gives '1a'.
            if (next == lcIdent || next == lcNumber || next >= 100) {
                std::u16string name = at ? u"@" + parser->Lexem() : parser->Lexem();
                if (next == lcNumber) {
                    if (parser->GetNextToken() == lcIdent)
                        name += parser->Lexem();
                    else
                        parser->Back();
                }
                // A name wrapped in the dialect's quote characters is unquoted.
                if (name.size() >= 2 && name.front() == leftQuote && name.back() == rightQuote)
                    name = info->UnQuote(name);
                returningClause.TakeMarker();
                sb.Append(sql.substr(start, colon - start));
                // With a parameter list, the marker becomes '?'. In scan mode a new parameter is
                // added under the name; otherwise the existing parameter at the same position is
                // bound, or none when markers outnumber parameters.
                if (params) {
                    TParamDesc* param = nullptr;
                    if (FScanParams) {
                        param = AddParam();
                        param->SetName(name);
                    } else if (FParamsInfo.Count() < params->Count()) {
                        param = params->Items(FParamsInfo.Count());
                    }
                    sb.Append(u'?');
                    // Positions count from one: for the output 'where x = ?' the length is 11, so
                    // the '?' is recorded from 11 to 12.
                    AddParamPosition(sb.Length(), sb.Length() + 1, param);
                    CheckSQLParamType(sb, *parser, param);
                } else {
                    // Without a parameter list, the marker is written as renamePrefix followed by
                    // the name, without the colon.
                    sb.Append(renamePrefix);
                    sb.Append(name);
                }
                // The text after the marker is copied in the next run.
                start = static_cast<std::size_t>(parser->CurrPos());
            } else if (next == lcEnd) {
                // A colon at the very end is kept by the final copy after the loop.
                break;
            } else {
                // Anything else after a colon is not a marker, but it still feeds the RETURNING
                // scan, except for blanks.
                returningClause.Take(code, static_cast<std::int32_t>(colon + 1), 1);
                if (next != lcBlank) returningClause.Take(next, parser->LexemPos(), parser->LexemLength());
            }
            // Otherwise no marker: the colon and what follows stay as written.
            continue;
        }
        const bool clauseStarts = returningClause.Take(code, parser->LexemPos(), parser->LexemLength());
        // Until a type is found, each token is tried, so leading tokens that name no statement are
        // passed over. Once INSERT or UPDATE is known, the start of a returning clause upgrades it
        // where the dialect detects one.
        if (FParsedSQLType == qtUnknown) {
            switch (code) {
                case lxSELECT:
                case lxWITH: FParsedSQLType = qtSelect; break;
                case lxINSERT: FParsedSQLType = qtInsert; break;
                case lxUPDATE: FParsedSQLType = qtUpdate; break;
                case lxDELETE: FParsedSQLType = qtDelete; break;
                default:
                    if (info->IsCursorSQLType(code)) FParsedSQLType = qtCursor;
            }
        } else if (clauseStarts && info->DetectReturningSQLType()) {
            if (FParsedSQLType == qtInsert)
                FParsedSQLType = qtInsertReturning;
            else if (FParsedSQLType == qtUpdate)
                FParsedSQLType = qtUpdateReturning;
        }
    }
    if (start < sql.size()) sb.Append(sql.substr(start));
    return sb.ToString();
}

void TVxCommand::ParseSQLType() {
    // Unlike the scan in ParseSQL, only the first non-blank token decides the type. For INSERT and
    // UPDATE, the rest of the text is then searched for a returning clause.
    FParsedSQLType = qtUnknown;
    TSQLInfo* info = GetSQLInfo();
    std::unique_ptr<TSQLParser> parser = CreateScanParser(FSQL);
    parser->OmitBlank = true;
    const int code = parser->GetNextToken();
    auto returning = [&] {
        if (!info->DetectReturningSQLType()) return false;
        TReturningClauseScan returningClause(FSQL, parser->CharBytes);
        for (int c = code; c != lcEnd; c = parser->GetNextToken())
            if (returningClause.Take(c, parser->LexemPos(), parser->LexemLength())) return true;
        return false;
    };
    switch (code) {
        case lxSELECT:
        case lxWITH: FParsedSQLType = qtSelect; break;
        case lxINSERT: FParsedSQLType = returning() ? qtInsertReturning : qtInsert; break;
        case lxUPDATE: FParsedSQLType = returning() ? qtUpdateReturning : qtUpdate; break;
        case lxDELETE: FParsedSQLType = qtDelete; break;
        default:
            if (info->IsCursorSQLType(code)) FParsedSQLType = qtCursor;
    }
}

bool TVxCommand::ForceCreateSPParams() { return false; }

// Array binding is allowed for the data types ordered before dtVariant.
bool TVxCommand::IsAllowedArrayType(TDataType dataType) { return dataType < dtVariant; }

TParamDesc* TVxCommand::AddParam() {
    // The parameter list takes ownership, and the caller gets a pointer to the parameter it now
    // holds.
    std::unique_ptr<TParamDesc> param = CreateParamDesc();
    param->FCommand = this;
    TParamDesc* raw = param.get();
    FParams.Add(std::move(param));
    return raw;
}

TVxCursor* TVxCommand::GetCursor() { return nullptr; }

// A cursor cannot be set on a base command.
void TVxCommand::SetCursor(TVxCursor*) { RaiseCoreMessage(SOperationNotSupported); }

bool TVxCommand::SetProp(int prop, const rtl::Variant& value) {
    switch (prop) {
        case prAutoCommit: FAutoCommit = value.toBool(); break;
        case prScanParams: {
            const bool scan = value.toBool();
            // Switching scanning on re-parses stored SQL so that its parameters are created;
            // switching it off leaves the current parameters in place.
            if (scan != FScanParams) {
                FScanParams = scan;
                if (scan && !FUserSQL.empty()) ParseSQL();
            }
            break;
        }
        case prDisableParamScan: FDisableParamScan = value.toBool(); break;
        case prQuoteNames: FQuoteNames = value.toBool(); break;
        case prEnableBCD: FEnableBCD = value.toBool(); break;
        case prEnableFMTBCD: FEnableFMTBCD = value.toBool(); break;
        case 29:
        case 31:
        case prParamsProcessed:
        case 92: break;  // taken without a setting behind them
        default: UnknownPropAssert(prop);
    }
    return true;
}

bool TVxCommand::GetProp(int prop, rtl::Variant& value) {
    value = rtl::Variant();
    switch (prop) {
        case prScanParams: value = rtl::Variant(FScanParams); break;
        case prDisableParamScan: value = rtl::Variant(FDisableParamScan); break;
        case prQuoteNames: value = rtl::Variant(FQuoteNames); break;
        case prParamsProcessed: value = rtl::Variant(FParamsProcessed); break;
        // These ids report fixed values that nothing in the command changes.
        case 29: value = rtl::Variant(true); break;
        case 32:
        case prUseDescribeParams:
        case 92: value = rtl::Variant(false); break;
        default: UnknownPropAssert(prop);
    }
    return true;
}

void TVxCommand::BreakExec() {}

TSQLInfo* TVxCommand::GetSQLInfo() {
    // A connected command uses its connection's SQL info; otherwise the command creates its own on
    // first use and keeps it.
    if (FConnection) return FConnection->GetSQLInfo();
    if (!FSQLInfo) FSQLInfo = CreateSQLInfo();
    return FSQLInfo.get();
}

TAxParamInfo* TVxCommand::AddParamPosition(std::int32_t startPosition, std::int32_t endPosition,
                                           TParamDesc* paramRef) {
    // The position list owns the record, and the returned pointer lets the caller refer to it.
    auto info = std::make_unique<TAxParamInfo>();
    info->StartPosition = startPosition;
    info->EndPosition = endPosition;
    info->ParamRef = paramRef;
    TAxParamInfo* raw = info.get();
    FParamsInfo.Add(std::move(info));
    return raw;
}

}  // namespace core

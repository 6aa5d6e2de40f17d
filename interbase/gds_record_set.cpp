/*
 * Runs a prepared DSQL query through the InterBase/Firebird client and keeps its rows in record
 * blocks. CreateFieldDescs describes the statement into FFieldXSQLDA, and DescribeDefineFieldDesc
 * maps each column to a record type, its room and the client type it is fetched as. FetchBlock
 * fetches each row into the record or a side fetch buffer; PrepareBlock and ReadBlockObjects then
 * convert texts, dates, BCD, and blob and array ids into the record. A value failing in mid-block
 * is kept in FPendingFetchError and raised by the next fetch, after the rows before it.
 * TablesAliasesReader pairs tables with aliases from the FROM list when the server reports none.
 */
#include "interbase/gds_record_set.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <set>
#include <utility>

#include "core/ax_consts.h"
#include "core/property_ids.h"
#include "interbase/client_error.h"
#include "interbase/client_library.h"
#include "interbase/client_messages.h"
#include "interbase/gds_connection.h"
#include "interbase/gds_converters.h"
#include "interbase/gds_query_runner.h"
#include "interbase/gds_transaction.h"
#include "interbase/property_ids.h"
#include "interbase/qel_array.h"
#include "interbase/qel_blob.h"
#include "interbase/text_marshal.h"
#include "rtl/exceptions.h"
#include "rtl/no_destructor.h"
#include "rtl/text.h"
#include "rtl/var_array.h"

namespace ib {

using namespace core;

namespace {

// Sub data type that marks a DB_KEY column: DescribeDefineFieldDesc sets it, DetectIdentityField
// looks for it, and it keeps the column out of Required and out of the move to dtExtVarBytes.
constexpr std::int16_t kSubTypeDBKey = 101;
// The most characters a UTF8 text of the client holds (four bytes each within 32767).
constexpr int kMaxUtf8Chars = 8191;
// The longest converted text a record keeps in place; a longer one goes to the string heap, each value in the
// room it takes.
constexpr int kMaxFlatText = 32766;
// The longest text the client fetches in one value. It copies a longer one (a NONE connection describes a literal
// of up to 65,535 bytes) by its length read as a signed 16-bit count, past any buffer.
constexpr int kMaxFetchedText = 32767;

// Reads 16 bits through memcpy, so the address need not be aligned; the value is in host byte
// order, as the client writes indicators and VARYING length prefixes.
std::int16_t Load16(const std::uint8_t* p) noexcept {
    std::int16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// The writing counterpart of Load16, also free of alignment needs.
void Store16(std::uint8_t* p, std::int16_t v) noexcept { std::memcpy(p, &v, 2); }

// A value of a fetched row that the driver refuses to hand on ("Column V: not UTF-8: ..."); the fetch names the row
// too ("Column V of row 13: ..."), where it knows it.
class ERefusedColumnValue : public rtl::EConvertError {
public:
    // Column and reason are kept apart from the message so that AtRow can rebuild it with the row
    // placed between them.
    ERefusedColumnValue(std::u16string column, std::u16string reason)
        : rtl::EConvertError(u"Column " + column + u": " + reason),
          FColumn(std::move(column)),
          FReason(std::move(reason)) {}
    // Returns a copy and leaves this one unchanged. RowFailure passes FRowsRead + item + 1, so the
    // row counts from 1 across the whole cursor: with 25 rows read by earlier blocks and item 3
    // failing, the message names row 29.
    ERefusedColumnValue AtRow(std::int64_t row) const {
        ERefusedColumnValue named(*this);
        named.setMessage(u"Column " + FColumn + u" of row " + rtl::IntToStr(row) + u": " + FReason);
        return named;
    }

private:
    std::u16string FColumn;
    std::u16string FReason;
};

// A converted text whose UTF-8 is longer than its column's room.
[[noreturn, gnu::cold, gnu::noinline]] void TextTooLong(const TFieldDesc& field) {
    // Raised by PrepareBlock when a converted text plus its NUL exceeds the slot, and by
    // PrepareSlot when it exceeds the field's Length.
    throw ERefusedColumnValue(field.Name(), u"its text is longer as UTF-8 than its " + rtl::IntToStr(field.Length()) +
                                                u" bytes");
}

// A value of a text fetched as a blob longer than the bytes its column is described with.
[[noreturn, gnu::cold, gnu::noinline]] void BlobTextTooLong(const TFieldDesc& field, std::size_t bytes) {
    // Bytes is the length the column is described with; FetchedBlobText calls this as soon as the
    // segments read pass it.
    throw ERefusedColumnValue(field.Name(), u"its value is longer than the " +
                                                rtl::IntToStr(static_cast<std::int64_t>(bytes)) +
                                                u" bytes it is described with");
}

// A text that is not UTF-8, or not of the connection's character set.
[[noreturn, gnu::cold, gnu::noinline]] void RefuseColumnText(const TFieldDesc& field, const rtl::EConvertError& e) {
    // Keeps the conversion error's message as the reason; being an ERefusedColumnValue, it later
    // gets its row number from RowFailure.
    throw ERefusedColumnValue(field.Name(), e.message());
}

// A column's UTF-8 text as UTF-16 (see Utf8ToWs): a text that is not UTF-8 is refused naming the column.
int ColumnTextToWs(const TFieldDesc& field, const void* source, int sourceBytes, void* dest, int destBytes,
                   bool addNull) {
    // Only EMalformedUtf8 is turned into a refusal; any other exception from Utf8ToWs passes
    // through unchanged, and the result is Utf8ToWs's own.
    try {
        return Utf8ToWs(source, sourceBytes, dest, destBytes, addNull);
    } catch (const EMalformedUtf8& e) {
        RefuseColumnText(field, e);
    }
}

// Names this unit in the reader's assertion messages.
constexpr std::string_view kUnit = "QelClasses";

// Reads a FROM list lexem by lexem, blanks included (a blank ends a table name), comments skipped.
class TablesAliasesReader {
public:
    // The parser comes from the SQL info's parser class, which must be set. Blanks stay lexems
    // because a blank is what ends a table name in Table; comments are dropped so they never read
    // as names or aliases.
    TablesAliasesReader(std::u16string_view sql, const TSQLInfo& info, TVxTablesInfo& tables)
        : FInfo(info), FTables(tables) {
        rtl::Assert(info.ParserClass() != nullptr, kUnit);
        FParser = info.ParserClass()(sql);
        FParser->OmitBlank = false;
        FParser->OmitComment = true;
    }

    // A statement that starts with WITH has its SELECT sought again from there; text with no
    // SELECT followed by FROM leaves the table list unchanged.
    void Run() {
        TSQLParser& p = *FParser;
        int code = p.ToLexem({lxWITH, lxSELECT});
        if (code == lxWITH) code = p.ToLexem(lxSELECT, true);
        if (code != lxSELECT || p.ToLexem(lxFROM, true) != lxFROM) return;
        // List gets the first significant lexem after FROM; the lexem that ended the list is of no
        // further use.
        List(NextSignificant());
    }

private:
    // Every lexem, blanks included.
    int Next() { return FParser->GetNextToken(); }
    // Skips blanks; lcEnd is not a blank, so the loop ends at the end of the text.
    int NextSignificant() {
        int code;
        do code = Next();
        while (code == lcBlank);
        return code;
    }
    // Advances only when standing on a blank, so a significant lexem already read is not lost.
    int SkipBlanks(int code) { return code == lcBlank ? NextSignificant() : code; }

    // Reads past a bracketed part whose opening bracket was read; returns the lexem after its closing one.
    int SkipBracketed() {
        // Counts nesting from the opening bracket already read: for "(a(b))" depth goes 1, 2, 1,
        // 0. An unclosed bracket stops at lcEnd, which is returned so that callers end their
        // reading.
        for (int depth = 1; depth > 0;) {
            const int code = Next();
            if (code == lcEnd) return code;
            if (code == lxLeftBracket) ++depth;
            if (code == lxRightBracket) --depth;
        }
        return Next();
    }

    // Join syntax that the lexer reads as identifiers; never an alias.
    bool IsJoinName(int code) const {
        // The lexer hands CROSS, NATURAL and USING over as identifiers; they are matched
        // case-insensitively in ASCII.
        if (code != lcIdent) return false;
        const std::u16string& lexem = FParser->Lexem();
        return rtl::SameTextAscii(lexem, u"CROSS") || rtl::SameTextAscii(lexem, u"NATURAL") ||
               rtl::SameTextAscii(lexem, u"USING");
    }
    // USING is left out because it starts a join condition, which IsJoinCondition and NextItem
    // handle.
    bool IsJoinWord(int code) const {
        return code == lxJOIN || code == lxINNER || code == lxLEFT || code == lxRIGHT || code == lxFULL ||
               code == lxOUTER || (IsJoinName(code) && !rtl::SameTextAscii(FParser->Lexem(), u"USING"));
    }
    bool IsJoinCondition(int code) const {
        // ON or USING: what follows is a condition to read past, not a table.
        return code == lxON || (IsJoinName(code) && rtl::SameTextAscii(FParser->Lexem(), u"USING"));
    }

    // The items of one list, separated by commas or joins. Code is the first lexem of an item on entry
    // and the lexem that ended the list on exit: a clause, the bracket that closes a bracketed list, or
    // the end of the text.
    int List(int code) {
        // Each round reads one item: a bracketed part or a table. A nested list such as "(A JOIN B
        // ON ...)" is read by a recursive call, which must end on its closing bracket for the
        // reading to go on.
        for (;;) {
            if (code == lxLeftBracket) {
                code = NextSignificant();
                // SELECT or WITH right after a bracket makes a derived table.
                if (code == lxSELECT || code == lxWITH) {
                    // A derived table: not a table of the query, and its alias names no table.
                    code = SkipBlanks(SkipBracketed());
                    // Reads past the derived table's alias, with or without AS, so it is not taken
                    // for a table.
                    if (code == lxAS) code = NextSignificant();
                    if (code == lcIdent && !IsJoinName(code)) code = NextSignificant();
                } else {
                    // The nested list ended on something other than its closing bracket (a clause
                    // or the end): that ends this list too.
                    code = List(code);
                    if (code != lxRightBracket) return code;
                    code = NextSignificant();
                }
            } else {
                code = Table(code);
            }
            // Stops when the item is followed by neither a comma nor a join.
            if (!NextItem(code)) return code;
        }
    }

    // Reads past the rest of an item, a join condition included; true with code on the first lexem of
    // the next item, false with code on the lexem that ends the list.
    bool NextItem(int& code) {
        // For "A JOIN B ON A.X = B.X LEFT JOIN C" the condition is read up to LEFT, a join word at
        // depth 0, which then leads on to C.
        code = SkipBlanks(code);
        if (IsJoinCondition(code)) {
            int depth = 0;
            for (code = Next(); code != lcEnd; code = Next()) {
                if (code == lxLeftBracket) {
                    ++depth;
                } else if (code == lxRightBracket) {
                    // A closing bracket at depth 0 closes the bracketed list this item belongs to;
                    // code stays on it so List's caller sees lxRightBracket.
                    if (depth == 0) return false;
                    --depth;
                } else if (depth == 0 && (code == lxComma || IsJoinWord(code) || FParser->IsClauseLexem(code))) {
                    break;
                }
            }
        }
        if (code == lxComma) {
            code = NextSignificant();
            return true;
        }
        // Skips LEFT, OUTER, NATURAL and the like up to JOIN.
        if (!IsJoinWord(code)) return false;
        while (IsJoinWord(code) && code != lxJOIN) code = NextSignificant();
        // LEFT or RIGHT as a function ends the reading here.
        if (code != lxJOIN) return false;
        // The lexem after JOIN is the next item's first.
        code = NextSignificant();
        return true;
    }

    // One table: its name runs up to a blank, ",", a bracket or the end, so that quoted and qualified
    // names stay whole; an alias may follow a blank, after AS or alone. Returns the lexem after it.
    int Table(int code) {
        // Lexems are joined without blanks in between, so a qualified or quoted name stays whole.
        // For "EMP E" the name is EMP and E the alias; for "EMP CROSS JOIN D" CROSS is a join name
        // and EMP gets no alias.
        std::u16string text;
        while (code != lcEnd && code != lcBlank && code != lxComma && code != lxLeftBracket &&
               code != lxRightBracket) {
            text += FParser->Lexem();
            code = Next();
        }
        // A selectable procedure's arguments.
        if (code == lxLeftBracket) code = SkipBracketed();
        std::u16string alias;
        if (code == lcBlank) {
            code = NextSignificant();
            if (code == lxAS) code = NextSignificant();
            if (code == lcIdent && !IsJoinName(code)) {
                alias = FParser->Lexem();
                code = NextSignificant();
            }
        }
        // Reached when an item starts with something that cannot begin a name, such as a comma
        // straight after FROM.
        if (text.empty())
            throw rtl::EAssertionFailed(u"TableName cannot be empty (" + rtl::Utf8ToUtf16(kUnit) + u")");
        Record(text, alias);
        return code;
    }

    // The described table of that name takes the alias; a name quoted without need finds it unquoted.
    void Record(const std::u16string& text, const std::u16string& rawAlias) {
        // Name and alias are normalized as the table list keeps them; a name that only differs by
        // needless quotes is then found by its unquoted form.
        const std::u16string name = FInfo.NormalizeName(text, false, false);
        const std::u16string alias = FInfo.NormalizeName(rawAlias, false, false);
        auto find = [&](const std::u16string& n) {
            return alias.empty() ? FTables.FindByName(n) : FTables.FindByNameAndAlias(n, alias);
        };
        TVxTableInfo* entry = find(name);
        if (!entry) entry = find(FInfo.UnQuote(name));
        // A table not described yet is added, so that later lookups by name find it.
        if (!entry) {
            entry = FTables.Add();
            entry->SetTableName(name);
        }
        // An empty alias leaves the alias of an entry that was found as it is.
        if (!alias.empty()) entry->SetTableAlias(alias);
    }

    // The SQL info and the table list are referenced, not copied: both must outlive the reader.
    // The parser is owned.
    const TSQLInfo& FInfo;
    TVxTablesInfo& FTables;
    std::unique_ptr<TSQLParser> FParser;
};

}  // namespace

// A reader serves one reading of one statement and is dropped afterwards.
void FillTablesAliases(std::u16string_view sql, const TSQLInfo& sqlInfo, TVxTablesInfo& tables) {
    TablesAliasesReader(sql, sqlInfo, tables).Run();
}

// Created on first call and kept to the end of the process; IsFetchBlockField asks it for each
// data type it checks.
const TQelRecordSetClass* TQelRecordSetClass::Instance() noexcept {
    // Never destroyed, as the default class.
    static const rtl::NoDestructor<TQelRecordSetClass> instance;
    return &*instance;
}

// Keeps the fetch flags in step with the type. DescribeDefineFieldDesc sets both flags for a
// converted text after its last SetDataType, because a later call here would reset them.
void TQelFieldDesc::SetDataType(TDataType value) {
    TVxFieldDesc::SetDataType(value);
    FIsFetchBlock = TGDSRecordSet::IsFetchBlockField(value);
    FIsProcess = TGDSRecordSet::IsProcessFieldType(value);
}

// Complex types, as the default class decides, and wide strings are fetched into the fetch buffer
// rather than straight into the record.
bool TGDSRecordSet::IsFetchBlockField(TDataType dataType) noexcept {
    return TQelRecordSetClass::Instance()->IsComplexDataType(dataType) || dataType == dtWideString;
}

// The range relies on the order of TDataType from dtBCD to dtDateTime; these and the fetch-block
// types are the ones PrepareBlock converts.
bool TGDSRecordSet::IsProcessFieldType(TDataType dataType) noexcept {
    return (dataType >= dtBCD && dataType <= dtDateTime) || IsFetchBlockField(dataType);
}

// The command is created first, so SetCommand sets FGDSCommand and FConnection before anything
// else runs; FFetchRows starts at 25.
TGDSRecordSet::TGDSRecordSet() {
    CreateCommand();
    FFetchRows = 25;
}

TGDSRecordSet::~TGDSRecordSet() {
    // Closing errors are swallowed so the destructor does not throw; the XSQLDA is released after
    // the close that may still use the statement.
    rtl::IgnoreExceptions([this] { Close(); });
    FFieldXSQLDA.reset();
}

void TGDSRecordSet::CreateCommand() { SetCommand(std::make_unique<TGDSCommand>()); }

void TGDSRecordSet::SetCommand(std::unique_ptr<TVxCommand> value) {
    // Cast before the move, since value is empty afterwards. FGDSCommand points into the command
    // the base owns and is null when it is not a TGDSCommand.
    auto* gds = dynamic_cast<TGDSCommand*>(value.get());
    TVxRecordSet::SetCommand(std::move(value));
    FGDSCommand = gds;
    // FConnection follows the command only when it is one of this client's commands.
    if (gds) FConnection = gds->GetGDSConnection();
}

void TGDSRecordSet::SetConnection(TVxConnection* value) {
    TVxRecordSet::SetConnection(value);
    // Null when the connection is not a TGDSConnection; Check and RefreshConnectionFacts handle
    // that case.
    FConnection = dynamic_cast<TGDSConnection*>(value);
}

// Caches server and character set facts so later steps, such as sorting and description, need not
// ask the connection. With no connection the earlier facts stay.
void TGDSRecordSet::RefreshConnectionFacts() {
    if (!FConnection) return;
    FIsFBConnection = FConnection->IsFBServer();
    FMajorServerVersion = FConnection->GetMajorServerVersion();
    FMinorServerVersion = FConnection->GetMinorServerVersion();
    FUseUnicode = FConnection->UseUnicode();
    // The connection's char length is kept at least 1.
    FCharLength = std::max(FConnection->CharLength(), 1);
    FSQLDialect = FConnection->SQLDialect();
}

void TGDSRecordSet::Disconnect() {
    // Facts are read before the base disconnects, while the connection still answers; a failure
    // here does not stop the disconnect.
    if (FConnection) rtl::IgnoreExceptions([this] { RefreshConnectionFacts(); });
    TVxRecordSet::Disconnect();
}

// Returns true when the property is handled here or by the command; prQueryRowsAffected goes to
// the command as a plain boolean, and unknown ones go to the base.
bool TGDSRecordSet::SetProp(int prop, const rtl::Variant& value) {
    switch (prop) {
        case prFieldsAsString: FFieldsAsString = value.toBool(); return true;
        case prAutoClose: FAutoClose = value.toBool(); return true;
        case prQueryRowsAffected: return FGDSCommand->SetProp(prop, rtl::Variant(value.toBool()));
        case prDeferredBlobRead: FDeferredBlobRead = value.toBool(); return true;
        case prComplexArrayFields: FComplexArrayFields = value.toBool(); return true;
        case prDeferredArrayRead: FDeferredArrayRead = value.toBool(); return true;
        case prBooleanDomainFields: FBooleanDomainFields = value.toBool(); return true;
        case prSetDomainNames: FSetDomainNames = value.toBool(); return true;
        default: return TVxRecordSet::SetProp(prop, value);
    }
}

bool TGDSRecordSet::GetProp(int prop, rtl::Variant& value) {
    switch (prop) {
        case prFieldsAsString: value = rtl::Variant(FFieldsAsString); return true;
        case prAutoClose: value = rtl::Variant(FAutoClose); return true;
        // The cursor name is the command's, handed on as an ANSI string.
        case prCursorName: value = rtl::Variant::FromAnsi(FGDSCommand->CursorName()); return true;
        case prQueryRowsAffected: return FGDSCommand->GetProp(prop, value);
        case prDeferredBlobRead: value = rtl::Variant(FDeferredBlobRead); return true;
        case prComplexArrayFields: value = rtl::Variant(FComplexArrayFields); return true;
        case prDeferredArrayRead: value = rtl::Variant(FDeferredArrayRead); return true;
        case prBooleanDomainFields: value = rtl::Variant(FBooleanDomainFields); return true;
        case prSetDomainNames: value = rtl::Variant(FSetDomainNames); return true;
        default: return TVxRecordSet::GetProp(prop, value);
    }
}

int TGDSRecordSet::GetBufferSize(TDataType dataType, int size) {
    // The fetch writes a NUL behind the bytes.
    if (dataType == dtVarBytes) return size + 3;
    // Room for the two length bytes, the bytes and that NUL: a VARBYTES column of 10 gets 13.
    return TVxRecordSet::GetBufferSize(dataType, size);
}

std::unique_ptr<TFieldDesc> TGDSRecordSet::CreateFieldDesc() {
    // Every field description this record set makes is a TQelFieldDesc, which the static casts to
    // it elsewhere in this code depend on.
    return std::make_unique<TQelFieldDesc>(GetRecordSetClass());
}

void TGDSRecordSet::Check(ISC_STATUS status) {
    // Zero or less is success.
    if (status <= 0) return;
    if (!FConnection) throw rtl::Exception(std::string_view("Connection is not defined"));
    // QelError reads the details from the command's status vector, so every call checked here must
    // have written its status there.
    FConnection->QelError(FGDSCommand->StatusVector(), true, GetComponent());
}

// ---- statement lifecycle

void TGDSRecordSet::SetCommandType() {
    // SQL type 0 means the statement is not described yet; SELECT and SELECT FOR UPDATE open
    // cursors, anything else runs as a statement.
    const std::int16_t type = FGDSCommand->GetSQLType();
    FGDSCommand->SetCommandType(type == 0                                        ? ctUnknown
                                : type == stSelect || type == stSelectForUpdate ? ctCursor
                                                                                 : ctStatement);
}

void TGDSRecordSet::InternalPrepare() {
    // The command type is only known after the prepare has described the statement.
    FGDSCommand->Prepare();
    SetCommandType();
}

void TGDSRecordSet::InternalUnPrepare() {
    // The command type is reset to unknown on both paths, so a failed unprepare does not leave a
    // stale type.
    try {
        TVxRecordSet::InternalUnPrepare();
    } catch (...) {
        FGDSCommand->SetCommandType(ctUnknown);
        throw;
    }
    FGDSCommand->SetCommandType(ctUnknown);
}

void TGDSRecordSet::ExecCommand(int iters, int offset) {
    // A statement that is not a prepared cursor is prepared just for this run.
    const bool needPrepare = FGDSCommand->CommandType() != ctCursor && !FPrepared;
    if (needPrepare) FGDSCommand->Prepare();
    try {
        TVxRecordSet::ExecCommand(iters, offset);
        SetCommandType();
    } catch (...) {
        // Unprepared again unless it turned out to be a cursor, which stays prepared for fetching;
        // errors of the unprepare are dropped so the original one propagates.
        if (needPrepare && FGDSCommand->CommandType() != ctCursor)
            rtl::IgnoreExceptions([this] { FGDSCommand->Unprepare(); });
        throw;
    }
    if (needPrepare && FGDSCommand->CommandType() != ctCursor) FGDSCommand->Unprepare();
}

void TGDSRecordSet::ExecFetch(bool disableInitFields) {
    // Facts first: the description and fetch that follow read them.
    RefreshConnectionFacts();
    FGDSCommand->SetExecuting(true);
    try {
        try {
            // An executed cursor is not run again. A new run clears any held error and the row
            // count that row numbers in refusals start from.
            if (FGDSCommand->GetCursorState() != csExecuted) {
                if (!FPrepared) InternalPrepare();
                FPendingFetchError = nullptr;
                FRowsRead = 0;
                FGDSCommand->InternalExecute();
                SetCommandType();
            }
            // A statement that returns no rows cannot be fetched.
            if (!RowsReturn()) throw rtl::Exception(std::u16string(CoreMessageText(SNotRows)));
            // Field descriptions are checked on first open or when the base asks for it on every
            // fetch.
            if (!disableInitFields && (!FPrepared || NeedInitFieldsOnFetch())) CheckFieldDescs();
        } catch (...) {
            // A command that fell back below prepared needs preparing again on the next run.
            if (FPrepared && FGDSCommand->GetCursorState() < csPrepared) FPrepared = false;
            if (FAfterExecFetch) FAfterExecFetch(false);
            throw;
        }
        if (FFetchAll) {
            try {
                FetchAll();
            } catch (...) {
                // FActive is set for the close alone because InternalClose frees the server cursor
                // only for an active record set.
                rtl::IgnoreExceptions([this] {
                    FActive = true;
                    InternalClose();
                    FActive = false;
                });
                throw;
            }
        }
    } catch (...) {
        // The executing flag is cleared on every path.
        FGDSCommand->SetExecuting(false);
        throw;
    }
    FGDSCommand->SetExecuting(false);
    if (FAfterExecFetch) FAfterExecFetch(true);
}

void TGDSRecordSet::FetchAll() {
    // Nothing happens when the command is inactive or already fetching all; csFetchingAll marks
    // the state while Fetch runs to the end.
    if (FGDSCommand->GetCursorState() < csFetchingAll && FGDSCommand->GetActive()) {
        FGDSCommand->SetCursorState(csFetchingAll);
        try {
            while (Fetch(false)) {
            }
        } catch (...) {
            // On failure the cursor counts as fetched, unless it was closed meanwhile.
            if (FGDSCommand->GetCursorState() != csInactive) FGDSCommand->SetCursorState(csFetched);
            throw;
        }
    }
}

bool TGDSRecordSet::RowsReturn() {
    // Once the command type is known the base decides; before, the SQL type does.
    if (FGDSCommand->CommandType() != ctUnknown) return TVxRecordSet::RowsReturn();
    const std::int16_t type = FGDSCommand->GetSQLType();
    return type == stSelect || type == stSelectForUpdate;
}

void TGDSRecordSet::InternalClose() {
    // A held error and the row count belong to the cursor being closed.
    FPendingFetchError = nullptr;
    FRowsRead = 0;
    // The command stays prepared; only a cursor beyond that state is brought back.
    if (FGDSCommand->GetCursorState() > csPrepared) FGDSCommand->SetCursorState(csPrepared);
    ISC_STATUS status = 0;
    // Only a cursor that was opened is closed, on the attachment that opened it.
    if (FActive && FGDSCommand->GetStmtHandle() != 0 && !FGDSCommand->StatementLost() &&
        (FGDSCommand->GetSQLType() == stSelect || FGDSCommand->GetSQLType() == stSelectForUpdate) && FConnection &&
        FConnection->ClientServes()) {
        TGDS& gds = FGDSCommand->GetGDS();
        const TGDSEndingCalls ending;
        gds.Busy();
        // DSQL_close closes the cursor and keeps the statement prepared for another run.
        status = gds.isc_dsql_free_statement(FGDSCommand->StatusVector(), FGDSCommand->StmtHandleCell(), DSQL_close);
        gds.Release();
    }
    // The status is checked last, so the base close and the unprepare run even when closing the
    // cursor failed.
    TVxRecordSet::InternalClose();
    if (!FPrepared) InternalUnPrepare();
    Check(status);
}

void TGDSRecordSet::Reopen() {
    // The open cursor goes first, so that the statement can run again.
    if (FActive && FGDSCommand->GetStmtHandle() != 0 && !FGDSCommand->StatementLost() && FConnection &&
        FConnection->GetConnected()) {
        TGDS& gds = FGDSCommand->GetGDS();
        gds.Busy();
        gds.isc_dsql_free_statement(FGDSCommand->StatusVector(), FGDSCommand->StmtHandleCell(), DSQL_close);
        gds.Release();
    }
    TVxRecordSet::Reopen();
}

void TGDSRecordSet::SetToEnd() {
    // All rows are fetched first, so that the base's end is the end of the result.
    FetchAll();
    TVxRecordSet::SetToEnd();
}

TCompareOptions TGDSRecordSet::GetSortOptions(const TSortColumn& column) {
    // An ascending sort on anything other than Firebird 2 or later adds coInvertNullOrder; a
    // descending one keeps the base options.
    TCompareOptions options = TVxRecordSet::GetSortOptions(column);
    // The facts as the last open or description read them: this runs for every comparison of a sort.
    if (!(FIsFBConnection && FMajorServerVersion >= 2) && !column.DescendingOrder) options += coInvertNullOrder;
    return options;
}

void TGDSRecordSet::DetectIdentityField() {
    // The first DB_KEY field that belongs to the updating table, or none when there is no updating
    // table or no such field.
    FIdentityField = nullptr;
    TVxTableInfo* table = GetUpdatingTableInfo();
    if (!table) return;
    for (const auto& f : FFields) {
        auto* q = dynamic_cast<TQelFieldDesc*>(f.get());
        if (q && q->SubDataType() == kSubTypeDBKey && q->FTableInfo == table) {
            FIdentityField = q;
            return;
        }
    }
}

// ---- record layout

void TGDSRecordSet::InitRecordSize() {
    // The base lays the record out first; varying narrow strings and integer-based booleans are
    // then adjusted.
    TVxRecordSet::InitRecordSize();
    for (const auto& f : FFields) {
        if (f->FieldDescKind() != fdkData || f->HasParent()) continue;
        if (f->DataType() == dtString && !f->Fixed()) {
            // The two bytes before the text receive the server's length.
            f->SetOffset(f->Offset() + 2);
            if (f->Size() >= 2) f->SetSize(f->Size() - 2);
        } else if (f->DataType() == dtBoolean && (f->SubDataType() == dtInt16 || f->SubDataType() == dtInt32 ||
                                                  f->SubDataType() == dtInt64)) {
            // A boolean read from an integer domain (see DetectBooleanIntFields) keeps two bytes.
            f->SetSize(2);
        }
    }
}

bool TGDSRecordSet::GetNull(TFieldDesc* field, void* recBuf) {
    // The indicator value -1 means null. A null found here is handed to GetNullByBlob, whose
    // answer is returned.
    CheckFetched(recBuf, field);
    bool isNull;
    if (field->HasParent()) {
        isNull = GetChildFieldIsNull(field, recBuf);
    } else if (field->DataType() == dtArray) {
        // The array object knows whether it holds a value; the indicator is not kept up to date by writes.
        auto* array = dynamic_cast<TCustomQelArray*>(InternalGetObject(FieldPtr(recBuf, field)));
        isNull = !array || array->GetIsNull();
    } else
        isNull = Load16(static_cast<std::uint8_t*>(recBuf) + IndicatorOffset(field)) == -1;
    if (!isNull) return false;
    return GetNullByBlob(field, recBuf);
}

bool TGDSRecordSet::GetFieldPlace(const TFieldDesc* field, TFieldPlace& place) {
    // Arrays have no place here; the others report a 16-bit null flag.
    if (field->DataType() == dtArray || !TVxRecordSet::GetFieldPlace(field, place)) return false;
    place.WideNullFlag = true;
    return true;
}

void TGDSRecordSet::SetNull(TFieldDesc* field, void* recBuf, bool value) {
    if (field->HasParent()) {
        PutChildField(field, recBuf, nullptr);
        return;
    }
    // A null value also clears the blob and marks the array null, since GetNull reads an array's
    // null state from the object, not from the indicator.
    Store16(static_cast<std::uint8_t*>(recBuf) + IndicatorOffset(field), value ? -1 : 0);
    if (value && field->IsBlob())
        if (auto* blob = dynamic_cast<TBlob*>(InternalGetObject(FieldPtr(recBuf, field)))) blob->Clear();
    if (value && field->DataType() == dtArray)
        if (auto* array = dynamic_cast<TCustomQelArray*>(InternalGetObject(FieldPtr(recBuf, field)))) array->SetIsNull();
}

void TGDSRecordSet::GetDataAsVariant(void* dataBuf, TDataType dataType, std::uint16_t subDataType, int dataLen,
                                     bool hasParent, bool isFixed, rtl::Variant& value, bool useRollback) {
    // Sub types 1 and 3 mark texts kept in the record; other blobs and memos are read through
    // their blob object.
    if ((dataType == dtBlob || dataType == dtMemo || dataType == dtWideMemo) && subDataType != 1 &&
        subDataType != 3) {
        auto* blob = dynamic_cast<TBlob*>(InternalGetObject(dataBuf));
        if (!blob) {
            value = rtl::Variant::Null();
            return;
        }
        // When asked for the value before edits and the blob can roll back, it is read with
        // rollback on, which is switched off again on every path.
        const bool show = useRollback && !blob->GetUseRollback() && blob->CanRollback();
        if (show) blob->SetUseRollback(true);
        try {
            if (dataType == dtBlob)
                value = rtl::Variant::FromBytes(blob->GetAsBytes());
            else
                value = rtl::Variant::FromUString(blob->GetAsString());
        } catch (...) {
            if (show) blob->SetUseRollback(false);
            throw;
        }
        if (show) blob->SetUseRollback(false);
        return;
    }
    // Only a top-level array is read as a whole; a child of one goes to the base.
    if (dataType == dtArray && !hasParent) {
        auto* array = dynamic_cast<TCustomQelArray*>(InternalGetObject(dataBuf));
        if (!array || array->GetIsNull())
            value = rtl::Variant::Null();
        else
            value = rtl::Variant::FromVarArray(array->GetItems());
        return;
    }
    TVxRecordSet::GetDataAsVariant(dataBuf, dataType, subDataType, dataLen, hasParent, isFixed, value, useRollback);
}

void TGDSRecordSet::CreateComplexField(void* recBuf, TFieldDesc* field) {
    const TDataType type = field->DataType();
    auto* qf = static_cast<TQelFieldDesc*>(field);
    // Blob objects serve blobs and memos that are not kept as text in the record (sub types 1 and
    // 3).
    if ((type == dtBlob || type == dtMemo || type == dtWideMemo) &&
        !(field->SubDataType() == 1 || field->SubDataType() == 3)) {
        // A blob or array made while disconnected has neither connection nor transaction.
        const bool connected = FConnection && FConnection->GetConnected();
        auto* blob = new TQelBlob(connected ? FConnection : nullptr, connected ? FGDSCommand->GetGDSTransaction() : nullptr,
                                  false);
        blob->SetCharsetID(qf->FCharsetID);
        if (type == dtWideMemo) blob->SetIsUnicode(true);
        if (qf->FClientText) blob->SetClientCharset(FClientCharset);
        blob->SetCached(FGDSCommand->CacheBlobs());
        blob->SetStreamed(FGDSCommand->StreamedBlobs());
        void* handle = blob->GetGCHandle();
        // The slot holds the object's handle as raw pointer bytes, which InternalGetObject reads
        // back.
        std::memcpy(FieldPtr(recBuf, field), &handle, sizeof handle);
        return;
    }
    if (type == dtArray) {
        const bool connected = FConnection && FConnection->GetConnected();
        TGDSConnection* connection = connected ? FConnection : nullptr;
        TGDSTransaction* transaction = connected ? FGDSCommand->GetGDSTransaction() : nullptr;
        // The client looks the array up by the catalogue's names, without quotes.
        const std::u16string table = FGDSCommand->GetSQLInfo()->UnQuote(GenerateTableName(field));
        const std::u16string column = field->ActualName();
        // Without a table or a column name the array is made unbound to a column.
        SharedRef<TCustomQelArray> array(table.empty() || column.empty()
                                             ? new TCustomQelArray(connection, transaction)
                                             : new TCustomQelArray(connection, transaction, table, column));
        array->SetCached(CacheArrays());
        array->SetArrayType(static_cast<TQelArrayType*>(field->ObjectType()));
        void* handle = array->GetGCHandle();
        std::memcpy(FieldPtr(recBuf, field), &handle, sizeof handle);
        // The slot now holds the reference: FreeComplexField drops it.
        array.release();
        return;
    }
    TVxRecordSet::CreateComplexField(recBuf, field);
    if (type == dtMemo || type == dtWideMemo)
        if (auto* blob = dynamic_cast<TBlob*>(InternalGetObject(FieldPtr(recBuf, field))))
            blob->SetIsUnicode(FUseUnicode && qf->FCharsetID != 1);
}

void TGDSRecordSet::FreeComplexField(void* recBuf, TFieldDesc* field) {
    if (field->DataType() != dtArray) {
        TVxRecordSet::FreeComplexField(recBuf, field);
        return;
    }
    std::uint8_t* slot = FieldPtr(recBuf, field);
    TSharedObject* obj = InternalGetObject(slot);
    if (!obj) return;
    // The slot is zeroed only when the reference dropped was the last one.
    const bool last = obj->RefCount() == 1;
    TSharedObject::Free(obj);
    if (last) std::memset(slot, 0, sizeof(void*));
}

void TGDSRecordSet::CopyComplexField(void* source, void* dest, TFieldDesc* field) {
    if (field->DataType() != dtArray) {
        TVxRecordSet::CopyComplexField(source, dest, field);
        return;
    }
    auto* from = dynamic_cast<TCustomQelArray*>(InternalGetObject(FieldPtr(source, field)));
    auto* to = dynamic_cast<TCustomQelArray*>(InternalGetObject(FieldPtr(dest, field)));
    // The destination's array object takes over the source's content; nothing happens when either
    // slot is empty.
    if (from && to) to->Assign(*from);
}

std::u16string TGDSRecordSet::GetArrayFieldName(TObjectType* objectType, int itemIndex) {
    const auto* type = dynamic_cast<const TQelArrayType*>(objectType);
    // The index counts from the array's low bound: low bound 1 and item 0 give "[1]"; without a
    // known type the bound is 0.
    return u"[" + rtl::IntToStr((type ? type->GetLowBound() : 0) + itemIndex) + u"]";
}

bool TGDSRecordSet::CacheArrays() {
    rtl::Variant value;
    // False when the command does not know the property.
    return FGDSCommand->GetProp(prCacheArrays, value) && value.toBool();
}

// ---- description of the result columns

void TGDSRecordSet::CreateFieldDescs() {
    // An inactive command is prepared just for describing, and Finish is called on it afterwards;
    // any other state is restored as it was, on both paths.
    const TCursorState oldState = FGDSCommand->GetCursorState();
    if (oldState == csInactive) FGDSCommand->Prepare();
    TVxTablesInfo& tables = TablesInfo();
    bool updating = false;
    try {
        FGDSCommand->CheckActive();
        RefreshConnectionFacts();
        const TXSQLVARType layout =
            FGDSCommand->GetGDS().Version() >= 70000 ? TXSQLVARType::vtGDS7 : TXSQLVARType::vtGDS;
        if (!FFieldXSQLDA || FFieldXSQLDA->GetXSQLVARType() != layout)
            FFieldXSQLDA = std::make_unique<TSQLDA>(FUseUnicode, layout);
        FFieldXSQLDA->SetUseUnicode(FUseUnicode);
        // Names and texts come in the connection's character set.
        FClientCharset = FConnection->SharedClientCharset();
        FFieldXSQLDA->SetClientCharset(FClientCharset);
        // Described first with room for no columns: the client then reports how many there are
        // (sqld). With 7 columns the first call gives sqld 7 over sqln 0, the area grows to 7 and
        // the second call fills it.
        FFieldXSQLDA->AllocSQLDA(0);
        TGDS& gds = FGDSCommand->GetGDS();
        for (int attempt = 0; attempt < 2; ++attempt) {
            gds.Busy();
            const ISC_STATUS status = gds.isc_dsql_describe(FGDSCommand->StatusVector(), FGDSCommand->StmtHandleCell(),
                                                            static_cast<unsigned short>(FSQLDialect),
                                                            FFieldXSQLDA->GetXSQLDA());
            gds.Release();
            Check(status);
            if (FFieldXSQLDA->GetSqld() <= FFieldXSQLDA->GetSqln()) break;
            FFieldXSQLDA->AllocSQLDA(FFieldXSQLDA->GetSqld());
        }
        // Firebird 2 and later report relation aliases themselves; for others they are read from
        // the FROM list after all columns are described.
        const bool aliasesReported = FIsFBConnection && FMajorServerVersion >= 2;
        if (aliasesReported) ReadRelationAliases();
        tables.BeginUpdate();
        updating = true;
        tables.SetCaseSensitive(true);
        // Set again by DescribeDefineFieldDesc for each column that needs them.
        FHasFlatUnicodeFields = false;
        FHasConvertedText = false;
        const int count = FFieldXSQLDA->GetSqld();
        for (int i = 0; i < count; ++i) {
            std::unique_ptr<TFieldDesc> desc = CreateFieldDesc();
            auto& field = static_cast<TQelFieldDesc&>(*desc);
            DescribeDefineFieldDesc(field, FFieldXSQLDA->GetSQLVars(i), i + 1);
            // Field numbers go on from the fields already present.
            field.SetFieldNo(static_cast<std::uint16_t>(FFields.Count() + 1));
            FFields.Add(std::move(desc));
            // Array elements become child fields when complex array fields are asked for.
            if (field.DataType() == dtArray && FComplexArrayFields) InitObjectFields(field.ObjectType(), &field);
        }
        if (!aliasesReported) FillTablesAliases();
        if (FSetDomainNames) FillFieldsDomainNames(false);
        if (FBooleanDomainFields) DetectBooleanIntFields();
    } catch (...) {
        if (updating) rtl::IgnoreExceptions([&] { tables.EndUpdate(); });
        rtl::IgnoreExceptions([&] {
            if (oldState == csInactive)
                FGDSCommand->Finish();
            else
                FGDSCommand->SetCursorState(oldState);
        });
        throw;
    }
    tables.EndUpdate();
    if (oldState == csInactive)
        FGDSCommand->Finish();
    else
        FGDSCommand->SetCursorState(oldState);
}

void TGDSRecordSet::ReadRelationAliases() {
    // Asks for each select column's sequence number and relation alias.
    const ISC_SCHAR request[] = {isc_info_sql_select, isc_info_sql_describe_vars, isc_info_sql_sqlda_seq,
                                 isc_info_sql_relation_alias, isc_info_sql_describe_end};
    std::vector<std::uint8_t> reply(1024);
    const TClientCharset& charset = ClientCharsetOf(FConnection);
    TGDS& gds = FGDSCommand->GetGDS();
    gds.Busy();
    const ISC_STATUS status = gds.isc_dsql_sql_info(FGDSCommand->StatusVector(), FGDSCommand->StmtHandleCell(),
                                                    sizeof request, request, static_cast<short>(reply.size()),
                                                    reinterpret_cast<ISC_SCHAR*>(reply.data()));
    gds.Release();
    Check(status);
    const std::size_t size = reply.size();
    // A reply that does not start with the select description is ignored, leaving aliases unset.
    if (reply[0] != isc_info_sql_select || reply[1] != isc_info_sql_describe_vars) return;
    std::size_t at = 2;
    // Reads a two-byte length, then a value of that length with isc_vax_integer; false when the
    // reply ends before it.
    auto readInteger = [&](int& value) -> bool {
        if (at + 2 > size) return false;
        const int n = reply[at] | reply[at + 1] << 8;
        at += 2;
        if (n < 0 || at + static_cast<std::size_t>(n) > size) return false;
        value = static_cast<int>(gds.isc_vax_integer(reinterpret_cast<const ISC_SCHAR*>(reply.data() + at),
                                                     static_cast<short>(n)));
        at += static_cast<std::size_t>(n);
        return true;
    };
    int count = 0;
    if (!readInteger(count)) return;
    int index = 0;
    int n = 0;
    // Count is the number of described columns; n counts aliases read, so the loop stops after one
    // alias per column, at the end of the buffer or at a truncated reply.
    while (n < count && at < size) {
        const std::uint8_t code = reply[at++];
        if (code == isc_info_end || code == isc_info_truncated) break;
        if (code == isc_info_sql_sqlda_seq) {
            int seq = 0;
            if (!readInteger(seq)) break;
            // Sequence numbers count from 1; index is the 0-based place of the column the next
            // alias belongs to.
            index = seq - 1;
        } else if (code == isc_info_sql_relation_alias) {
            if (at + 2 > size) break;
            const int m = reply[at] | reply[at + 1] << 8;
            at += 2;
            if (m > 0 && at + static_cast<std::size_t>(m) > size) break;
            // An alias for a column the XSQLDA does not have is read past and dropped.
            if (index >= 0 && index < FFieldXSQLDA->Count())
                FFieldXSQLDA->GetSQLVars(index).SetRelAliasName(
                    m > 0 ? charset.Shown(std::string_view(reinterpret_cast<const char*>(reply.data()) + at,
                                                           static_cast<std::size_t>(m)))
                          : std::u16string());
            if (m > 0) at += static_cast<std::size_t>(m);
            ++n;
        }
    }
}

void TGDSRecordSet::DescribeDefineFieldDesc(TQelFieldDesc& field, TSQLVARAccessor& var, int fieldNo) {
    // The name shown is the alias; ActualName is the column's own name.
    field.SetName(var.GetAliasName());
    field.SetActualName(var.GetSqlName());
    const std::u16string columnName = field.ActualName().empty() ? field.Name() : field.ActualName();
    // ActualFieldNo is the 0-based place in the XSQLDA that FetchBlock and PrepareBlock bind by.
    field.SetActualFieldNo(fieldNo - 1);
    const std::u16string relName = var.GetRelName();
    // A column of no table, such as an expression, cannot be updated.
    field.SetReadOnly(relName.empty());
    // Every derived fact starts from zero; the steps below set only what applies to this column.
    field.FCharsetID = 0;
    field.FCharLength = 1;
    field.FCharCount = 0;
    field.FClientText = false;
    field.FClientBytes = 0;
    field.FBlobTextBytes = 0;
    field.SetLength(0);
    field.SetScale(0);
    field.SetSubDataType(0);

    TSQLInfo* info = FGDSCommand->GetSQLInfo();
    // Tables are found and kept under their quoted names, with the alias the server reported, if
    // any.
    const std::u16string tableName = relName.empty() ? std::u16string() : info->QuoteIfNeed(relName);
    const std::u16string alias = var.GetRelAliasName().empty() ? std::u16string() : info->QuoteIfNeed(var.GetRelAliasName());
    if (!tableName.empty()) {
        TVxTablesInfo& tables = TablesInfo();
        TVxTableInfo* entry = alias.empty() ? tables.FindByName(tableName) : tables.FindByNameAndAlias(tableName, alias);
        if (!entry) {
            entry = tables.Add();
            entry->SetTableName(tableName);
            entry->SetTableAlias(alias);
        }
        field.FTableInfo = entry;
    } else {
        field.FTableInfo = nullptr;
    }

    // Len starts as the described byte length and is reworked below into what the record keeps.
    int len = var.GetSqlLen();
    field.FSQLSubType = var.GetSqlSubtype();
    const int sqlType = var.GetSqlType();
    // Such a text goes out of line whatever the buffers, fetched as a blob (below).
    const bool beyondFetch = (sqlType == SQL_VARYING || sqlType == SQL_TEXT) && len > kMaxFetchedText;
    const int scale = -var.GetSqlScale();
    TGDSConnection& c = *FConnection;
    bool isDBKey = false;
    if (sqlType == SQL_VARYING || sqlType == SQL_TEXT) {
        // DB_KEY is never treated as text and is read-only, whatever its character set.
        if (field.ActualName() == u"DB_KEY" || field.ActualName() == u"RDB$DB_KEY") {
            // Unaliased, the engine names the key by its own name; an alias stays, as for any column.
            if (field.Name() == field.ActualName()) field.SetName(u"RDB$DB_KEY");
            field.SetActualName(u"RDB$DB_KEY");
            field.SetSubDataType(kSubTypeDBKey);
            field.SetReadOnly(true);
            isDBKey = true;
        }
        // The low byte of a text's sub type is its character set id.
        field.FCharsetID = var.GetSqlSubtype() & 0xFF;
        field.FCharLength = std::max(c.GetCharLength(field.FCharsetID, columnName), 1);
        // The server describes a text in the connection's character set unless it holds bytes (NONE, OCTETS).
        field.FClientText = !isDBKey && field.FCharsetID != kCharsetNone && field.FCharsetID != kCharsetOctets;
        // Example: a UNICODE_FSS column of 300 bytes with a char length of 3 holds 100 characters;
        // asked as UTF8 it gets 400 bytes. The limit of 8191 characters keeps four bytes each
        // within 32767.
        if (field.FClientText && FUseUnicode && field.FCharsetID == kCharsetFss && FIsFBConnection &&
            len / field.FCharLength <= kMaxUtf8Chars) {
            // Asked for UTF8, Firebird hands on what UNICODE_FSS carries without taking characters beyond the
            // basic plane apart.
            len = len / field.FCharLength * 4;
            field.FCharsetID = kCharsetUtf8;
            field.FCharLength = 4;
            var.SetSqlSubtype(kCharsetUtf8);
            var.SetSqlLen(static_cast<std::uint16_t>(len));
        }
        // A converted text keeps its described byte length here; DescribeDefineFieldDesc clears it
        // again below when the type does not take a converted text.
        if (field.FClientText && !FUseUnicode && FClientCharset && FClientCharset->ConvertsReads()) field.FClientBytes = len;
    } else if (sqlType == SQL_BLOB || sqlType == SQL_QUAD) {
        // A text blob's character set is in the scale.
        const int charset = var.GetSqlScale();
        field.FClientText = var.GetSqlSubtype() == 1 && charset != kCharsetNone && charset != kCharsetOctets;
        if (FUseUnicode && !tableName.empty()) GetBlobCharset(field, relName);
    }

    // The server type as the record keeps it.
    TDataType dataType = dtUnknown;
    TDataType subDataType = 0;
    int precision = 0;
    // Text columns of charset id 1 become bytes; other texts become wide strings on a Unicode
    // connection.
    switch (sqlType) {
        case SQL_VARYING:
        case SQL_TEXT:
            if (isDBKey)
                dataType = dtBytes;
            else if (field.FCharsetID == 1)
                dataType = sqlType == SQL_VARYING ? dtVarBytes : dtBytes;
            else
                dataType = FUseUnicode ? dtWideString : dtString;
            break;
        // For floats and integers len becomes the text room of the value (its precision plus one),
        // which FFieldsAsString uses.
        case SQL_DOUBLE: dataType = dtFloat; subDataType = dtFloat; len = TGDSCommand::kFloatPrecision + 1; break;
        case SQL_FLOAT: dataType = dtFloat; subDataType = dtSingle; len = TGDSCommand::kFloatPrecision + 1; break;
        case SQL_SHORT:
        case SQL_LONG:
        case SQL_INT64: {
            const bool simple = c.SimpleNumericMap();
            const int ip = TGDSCommand::kIntegerPrecision;
            if (sqlType == SQL_SHORT) {
                dataType = dtInt16;
                precision = simple ? 4 : ip / 2;
            } else if (sqlType == SQL_LONG) {
                dataType = dtInt32;
                precision = simple ? 9 : ip;
            } else {
                dataType = dtInt64;
                precision = simple ? 18 : ip * 2;
            }
            // A described precision overrides the defaults; one below 18 becomes 15.
            if (var.GetSqlPrecision() != 0) {
                precision = var.GetSqlPrecision();
                if (precision < 18) precision = 15;
            }
            bool decided = false;
            // Example in dialect 3 without optimized numerics: NUMERIC(18,2) as SQL_INT64 with
            // scale 2 becomes dtBCD. With optimized numerics, FMTBCD and large ints enabled, a
            // scale of 0 stays dtInt64 and a scale of 2 becomes dtBCD.
            if (FSQLDialect != 1) {
                if (!c.OptimizedNumerics()) {
                    if (field.FSQLSubType != 0 || (dataType == dtInt64 && (!c.EnableLargeint() || scale != 0))) {
                        dataType = dtBCD;
                        decided = true;
                    }
                } else if (dataType == dtInt64 && c.EnableFMTBCD() && !(c.EnableLargeint() && scale == 0)) {
                    dataType = dtBCD;
                    decided = true;
                }
            }
            // Otherwise any scaled number, and an INT64 without large-int support, reads as a
            // float.
            if (!decided && (scale != 0 || (dataType == dtInt64 && !c.EnableLargeint()))) dataType = dtFloat;
            len = precision + 1;
            break;
        }
        // Text lengths of the values, used when FFieldsAsString reads them as strings.
        case SQL_TIMESTAMP: dataType = dtDateTime; len = 25; break;
        case SQL_TYPE_DATE: dataType = dtDate; len = 11; break;
        case SQL_TYPE_TIME: dataType = dtTime; len = 13; break;
        case 590:
        case SQL_BOOLEAN: dataType = dtBoolean; len = 1; break;
        case SQL_BLOB:
        case SQL_QUAD:
            // Text blobs become memos only when memos are enabled; the character set ids tested
            // decide whether the memo is wide.
            if (c.EnableMemos() && var.GetSqlSubtype() == 1) {
                const int cs = field.FCharsetID;
                dataType = FUseUnicode && (cs == 3 || cs == 4 || cs == 0 ||
                                           (FGDSCommand->GetGDS().Version() > 70000 && c.DBCharsetId() == 59))
                               ? dtWideMemo
                               : dtMemo;
            } else {
                dataType = dtBlob;
            }
            break;
        case SQL_ARRAY: {
            // The client looks an array up by its table and column, so a computed one cannot be
            // read.
            if (relName.empty() || field.ActualName().empty())
                throw rtl::Exception(std::u16string(CoreMessageText(SDataTypeNotSupported)));
            dataType = dtArray;
            // Described at once; the field keeps the only reference.
            SharedRef<TQelArrayType> type(
                new TQelArrayType(FConnection, FGDSCommand->GetGDSTransaction(), relName, field.ActualName(), true));
            field.SetObjectType(type.get());
            len = 0;
            break;
        }
        default: throw rtl::Exception(std::u16string(CoreMessageText(SDataTypeNotSupported)));
    }
    field.SetDataType(dataType);
    if (field.SubDataType() == 0) field.SetSubDataType(subDataType);
    // Length holds the precision for numbers; text and byte types overwrite it below.
    field.SetLength(static_cast<std::uint16_t>(precision));

    // The original type is kept as the sub type; SQL_TEXT + 1 is the nullable form of the type, as
    // the blob case below builds it from GetIsNullable.
    if (FFieldsAsString && dataType != dtBlob && dataType != dtMemo && dataType != dtWideMemo && dataType != dtArray) {
        field.SetSubDataType(dataType);
        dataType = FUseUnicode && dataType != dtBytes && dataType != dtVarBytes ? dtWideString : dtString;
        field.SetDataType(dataType);
        var.SetSqlLen(static_cast<std::uint16_t>(len));
        var.SetSqlType(SQL_TEXT + 1);
    }
    // Without long strings, a text of more than 255 becomes a memo kept in the record, marked by
    // sub type 1 (narrow) or 3 (wide).
    if (!FLongStrings && len > 255) {
        if (dataType == dtString) {
            dataType = dtMemo;
            field.SetSubDataType(1);
        } else if (dataType == dtWideString) {
            dataType = dtWideMemo;
            field.SetSubDataType(3);
        }
        field.SetDataType(dataType);
    }
    // Len turns into characters: a UTF8 column of 200 bytes with char length 4 gives 50, and the
    // client is asked for 200 bytes.
    if (dataType == dtWideString || field.SubDataType() == 3) {
        len /= field.FCharLength;
        var.SetSqlLen(static_cast<std::uint16_t>(field.FCharLength * len));
    }
    // A wide string keeps UTF-16: room for the longest characters of its character set.
    int units = len;
    // Room by the bytes: a long UNICODE_FSS text, which is not asked for as UTF8, the server describes by its
    // bytes alone (capped at 32766 whatever the column holds), and a set of narrower characters than its widest
    // (SJIS_0208) fills them with more characters than the column's count. Each byte is at most one UTF-16 unit.
    const bool roomByBytes = dataType == dtWideString && field.FCharsetID == kCharsetFss && len > kMaxUtf8Chars;
    if (dataType == dtWideString) {
        field.FCharCount = len;
        // Example: 50 characters of char length 4 give 50 × Utf16UnitsPerChar(4) units; a long
        // UNICODE_FSS text gets one unit per byte instead.
        units = roomByBytes ? len * field.FCharLength : len * Utf16UnitsPerChar(field.FCharLength);
    }
    // Such values go to the string heap (the Ext types), with the record holding a pointer; DB_KEY
    // stays in place as bytes.
    if ((!FFlatBuffers && len >= 32) || beyondFetch ||
        (dataType == dtWideString && (units + 2 > 32767 || (roomByBytes && 2 * units > kMaxFlatText)))) {
        if (dataType == dtString)
            dataType = dtExtString;
        else if (dataType == dtWideString)
            dataType = dtExtWideString;
        else if ((dataType == dtBytes || dataType == dtVarBytes) && field.SubDataType() != kSubTypeDBKey)
            dataType = dtExtVarBytes;
        field.SetDataType(dataType);
    }
    // A converted text keeps its UTF-8: room for every text of the column's bytes.
    const bool converted = field.FClientBytes > 0 && (dataType == dtString || dataType == dtExtString ||
                                                      (dataType == dtMemo && field.SubDataType() == 1));
    if (!converted) {
        field.FClientBytes = 0;
    } else if (dataType != dtMemo) {
        // MaxUtf8Of gives the UTF-8 room the column's bytes can convert to; past kMaxFlatText the
        // text moves to the string heap.
        units = static_cast<int>(FClientCharset->MaxUtf8Of(static_cast<std::size_t>(len)));
        if (dataType == dtString && units > kMaxFlatText) {
            dataType = dtExtString;
            field.SetDataType(dataType);
        }
    }
    // A fixed text of a multi-byte set that reads as UTF-8 ends at its characters, not at the server's padding to
    // its bytes. (A NONE connection hands on the bytes of other sets as they are.)
    const bool utf8 = converted || field.FCharsetID == kCharsetUtf8 || field.FCharsetID == kCharsetFss;
    // Only fixed texts read as UTF-8 keep a character count to cut the padding at.
    if (sqlType == SQL_TEXT && field.FCharLength > 1 && utf8 &&
        (dataType == dtString || dataType == dtExtString || (dataType == dtMemo && field.SubDataType() == 1)))
        field.FCharCount = len / field.FCharLength;
    // Units is the room in characters or bytes that GetBufferSize turns into the record's buffer
    // size.
    field.SetSize(GetBufferSize(dataType, units));
    switch (dataType) {
        case dtFloat:
            field.SetScale(static_cast<std::uint16_t>(scale));
            // Scaled integers and doubles are asked from the client as a nullable eight-byte
            // double with no scale.
            if (sqlType != SQL_FLOAT) {
                var.SetSqlType(SQL_DOUBLE + 1);
                var.SetSqlScale(0);
                var.SetSqlLen(8);
            }
            break;
        case dtBCD: field.SetScale(static_cast<std::uint16_t>(scale)); break;
        case dtBoolean:
            // Clients that do not pass the version checks get booleans as a nullable short;
            // FetchBlock reads both forms.
            if (FGDSCommand->GetGDS().Version() < 70000 && !(FIsFBConnection && FGDSCommand->GetGDS().Version() >= 30000)) {
                var.SetSqlType(SQL_SHORT + 1);
                var.SetSqlLen(2);
            }
            break;
        case dtString:
            field.SetLength(units);
            // A varying text, or one read as text by FFieldsAsString, has two more bytes for its
            // length, which InitRecordSize puts before the text.
            if (sqlType != SQL_TEXT || FFieldsAsString) field.SetSize(field.Size() + 2);
            break;
        case dtWideString:
        case dtExtWideString:
        case dtExtString: field.SetLength(units); break;
        case dtBytes:
        case dtVarBytes: field.SetLength(static_cast<std::uint16_t>(len)); break;
        case dtExtVarBytes:
            field.SetLength(static_cast<std::uint16_t>(len));
            // Asked as a nullable VARYING so the fetch buffer gets the length prefix that
            // PrepareSlot copies to the heap.
            var.SetSqlType(SQL_VARYING + 1);
            break;
        case dtBlob:
        case dtMemo:
        case dtWideMemo:
            if (field.SubDataType() == 1 || field.SubDataType() == 3) field.SetLength(static_cast<std::uint16_t>(len));
            break;
        default: break;
    }
    // Fixed follows the type the client is finally asked for, not the column's.
    field.SetFixed(var.GetSqlType() == SQL_TEXT);
    // A DB_KEY and a column of no table are never required.
    field.SetRequired(!var.GetIsNullable() && !tableName.empty() && field.SubDataType() != kSubTypeDBKey);
    if (beyondFetch && (var.GetSqlType() == SQL_TEXT || var.GetSqlType() == SQL_VARYING)) {
        // The engine hands such a text over as a text blob of its character set (or a binary one of bytes); its id
        // is fetched into the fetch buffer, and PrepareBlock reads the value into the record.
        field.FBlobTextBytes = var.GetSqlLen();
        const int charset = var.GetSqlSubtype() & 0xFF;
        var.SetSqlType(static_cast<std::int16_t>(SQL_BLOB + (var.GetIsNullable() ? 1 : 0)));
        var.SetSqlSubtype(charset == kCharsetOctets ? 0 : 1);
        var.SetSqlScale(static_cast<std::int16_t>(charset));
        var.SetSqlLen(sizeof(ISC_QUAD));
    }
    // Any flat wide string needs the fetch buffer.
    FHasFlatUnicodeFields = FHasFlatUnicodeFields || dataType == dtWideString;
    if (converted) {
        // Fetched into the fetch buffer, converted into the record.
        field.FIsFetchBlock = true;
        field.FIsProcess = true;
        FHasConvertedText = true;
    }
}

// Reads the command's SQL into the table list, for servers that report no relation aliases.
void TGDSRecordSet::FillTablesAliases() {
    ib::FillTablesAliases(FGDSCommand->SQL(), *FGDSCommand->GetSQLInfo(), TablesInfo());
}

// A text blob's character set decides whether it reads as UTF-16.
void TGDSRecordSet::GetBlobCharset(TQelFieldDesc& field, const std::u16string& tableName) {
    // Within the version range tested, for a server that is not Firebird, the blob's character set
    // comes from the connection's; otherwise it is looked up in the catalogue by table and column.
    TGDS& gds = FGDSCommand->GetGDS();
    if (gds.Version() >= 21000 && gds.Version() < 60000 && !gds.IsFirebird()) {
        field.FCharsetID = FConnection->CharsetId() == 4 ? 4 : 3;
    } else {
        const std::string table = StringToGDS(tableName, FUseUnicode);
        const std::string column = StringToGDS(field.ActualName(), FUseUnicode);
        ISC_BLOB_DESC desc{};
        ISC_STATUS_ARRAY status{};
        gds.Busy();
        const ISC_STATUS rc = gds.isc_blob_lookup_desc(
            status, FConnection->DatabaseHandleCell(), FGDSCommand->GetGDSTransaction()->TransactionHandleCell(),
            reinterpret_cast<const ISC_UCHAR*>(table.c_str()), reinterpret_cast<const ISC_UCHAR*>(column.c_str()),
            &desc, nullptr);
        gds.Release();
        if (rc != 0) {
            if (status[1] == 335544396) return;  // not a column of a table: unchanged
            FConnection->QelError(status, true, GetComponent());
        }
        field.FCharsetID = desc.blob_desc_charset;
    }
    // The char length follows the set found, at least 1.
    field.FCharLength = std::max(FConnection->GetCharLength(field.FCharsetID, field.ActualName()), 1);
}

void TGDSRecordSet::FillFieldsDomainNames(bool onlyIntFields) {
    // Only top-level fields of a known, named table; with onlyIntFields, only integer ones.
    auto selected = [&](const TFieldDesc& f) {
        const auto& q = static_cast<const TQelFieldDesc&>(f);
        if (f.HasParent() || !q.FTableInfo || q.FTableInfo->TableName().empty()) return false;
        if (!onlyIntFields) return true;
        const TDataType t = f.DataType();
        return t == dtInt16 || t == dtInt32 || t == dtInt64;
    };
    // Catalogue names: a quoted (mixed-case) table name is stored without its quotes.
    std::set<std::u16string> names;
    TSQLInfo* info = FGDSCommand->GetSQLInfo();
    for (const auto& f : FFields)
        if (selected(*f)) names.insert(info->UnQuote(static_cast<TQelFieldDesc&>(*f).FTableInfo->TableName()));
    if (names.empty()) return;
    std::u16string sql =
        u"SELECT RDB$RELATION_NAME, RDB$FIELD_NAME, RDB$FIELD_SOURCE FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME IN (";
    std::vector<rtl::Variant> params;
    for (const auto& n : names) {
        sql += params.empty() ? u"?" : u", ?";
        params.push_back(rtl::Variant::FromUString(n));
    }
    sql += u")";
    TGDSCatalogQueryRunner runner;
    const auto rows = runner.Run(*FConnection, *FGDSCommand->GetGDSTransaction(), sql, params);
    for (const auto& row : rows) {
        if (row.size() < 3) continue;
        // Catalogue names are padded CHAR values: trailing blanks go before comparing.
        const std::u16string relation = rtl::TrimRight(row[0].toString());
        const std::u16string fieldName = rtl::TrimRight(row[1].toString());
        const std::u16string source = rtl::TrimRight(row[2].toString());
        for (const auto& f : FFields) {
            if (!selected(*f)) continue;
            auto& q = static_cast<TQelFieldDesc&>(*f);
            // A field takes the domain of the row that matches both its column name and its
            // unquoted table name.
            if (q.ActualName() == fieldName && info->UnQuote(q.FTableInfo->TableName()) == relation)
                q.FDomainName = source;
        }
    }
}

void TGDSRecordSet::DetectBooleanIntFields() {
    // When domain names were already filled for all fields they are not read again.
    if (!FSetDomainNames) FillFieldsDomainNames(true);
    for (const auto& f : FFields) {
        const TDataType t = f->DataType();
        if (t != dtInt16 && t != dtInt32 && t != dtInt64) continue;
        auto& q = static_cast<TQelFieldDesc&>(*f);
        // Any integer field whose domain name contains BOOLEAN, in any case, becomes a boolean: a
        // SMALLINT of domain D_BOOLEAN gets dtBoolean with sub type dtInt16, and InitRecordSize
        // gives it two bytes.
        if (rtl::AnsiUpperCase(q.FDomainName).find(u"BOOLEAN") == std::u16string::npos) continue;
        q.SetSubDataType(t);
        q.SetDataType(dtBoolean);
    }
}

// ---- fetching

int TGDSRecordSet::GetComplexFldOffset(const TQelFieldDesc& f) const noexcept {
    // Room for one row of the field in the fetch buffer. AllocFetchBuffer, InitBlock, FetchBlock
    // and PrepareBlock all walk the fields in the same order summing this, so a change here must
    // suit all four.
    const TDataType t = f.DataType();
    // A text fetched as a blob holds only its id.
    if (f.FBlobTextBytes > 0) return sizeof(ISC_QUAD);
    int n;
    if (f.FClientBytes > 0) {
        // Example: a converted varying text of 40 bytes takes 40 + 1 for the NUL + 2 for the
        // length, 43.
        n = f.FClientBytes + 1;
    } else if (t == dtExtString || t == dtExtVarBytes || (t == dtMemo && f.SubDataType() == 1)) {
        n = (f.Length() > 1 && t != dtExtVarBytes) ? f.Length() * f.FCharLength + 1 : f.Length() + 1;
    } else if (t == dtExtWideString || t == dtWideString) {
        n = f.FCharCount * f.FCharLength + 1;
    } else if (t == dtWideMemo && f.SubDataType() == 3) {
        n = f.Length() * f.FCharLength + 1;
    } else if (t == dtBlob || t == dtMemo || t == dtWideMemo || t == dtArray) {
        // Blob and array ids; other types take 4.
        return 8;
    } else {
        return 4;
    }
    // Varying values get their two-byte length prefix.
    if (!f.Fixed()) n += 2;
    return n;
}

void TGDSRecordSet::AllocFetchBuffer() {
    if (!FHasComplexFields && !FHasFlatUnicodeFields && !FHasConvertedText) return;
    FreeFetchBuffer();
    std::int64_t size = 0;
    for (const auto& f : FFields) {
        const auto& q = static_cast<const TQelFieldDesc&>(*f);
        if (f->FieldDescKind() == fdkData && !f->HasParent() && q.FIsFetchBlock) size += GetComplexFldOffset(q);
    }
    // Eight-byte steps keep every row's stretch aligned for the client.
    size = (size + 7) & ~std::int64_t{7};
    if (size > 0) {
        const std::int64_t total = size * BlockRows();
        FFetchBuffer = std::calloc(1, static_cast<std::size_t>(total));
        if (!FFetchBuffer) throw std::bad_alloc();
        FFetchBufferSize = static_cast<std::int32_t>(size);
    }
}

void TGDSRecordSet::InitBlock(PBlockHeader block) {
    TVxRecordSet::InitBlock(block);
    auto* fetchBuffer = static_cast<std::uint8_t*>(FFetchBuffer);
    if (!fetchBuffer) return;
    // The buffer has room for BlockRows rows only.
    const int items = std::min<int>(block->ItemCount, BlockRows());
    int at = 0;
    for (const auto& fp : FFields) {
        const auto& f = static_cast<const TQelFieldDesc&>(*fp);
        if (f.FieldDescKind() != fdkData || f.HasParent() || !f.FIsFetchBlock) continue;
        const int place = GetComplexFldOffset(f);
        // What a fetch reads first: the whole blob or array id; of a text its length and first bytes.
        const TDataType t = f.DataType();
        const bool id = t == dtArray || f.FBlobTextBytes > 0 ||
                        ((t == dtBlob || t == dtMemo || t == dtWideMemo) && f.SubDataType() != 1 &&
                         f.SubDataType() != 3);
        // Ids are cleared whole (eight bytes); texts only up to four bytes, enough for the length
        // prefix and the start.
        const auto clear = static_cast<std::size_t>(id ? 8 : std::min(place, 4));
        std::uint8_t* p = fetchBuffer + at;
        for (int i = 0; i < items; ++i, p += FFetchBufferSize) {
            // Sizes known here are cleared in place; this runs for every row of every block.
            if (clear == 8) std::memset(p, 0, 8);
            else if (clear == 4) std::memset(p, 0, 4);
            else std::memset(p, 0, clear);
        }
        at += place;
    }
}

std::uint8_t* TGDSRecordSet::RecordOf(PBlockHeader block, int item) const noexcept {
    // The record part of a block's item.
    return static_cast<std::uint8_t*>(ItemRecord(BlockMan->ItemAt(block, item)));
}

void TGDSRecordSet::FetchBlock(PBlockHeader block, bool, int& rowsObtained) {
    rowsObtained = 0;
    FGDSCommand->CheckActive();
    // A failure held back by the previous block is raised now, and the cursor counts as fetched.
    if (FPendingFetchError) {
        FGDSCommand->SetCursorState(csFetched);
        std::rethrow_exception(std::exchange(FPendingFetchError, nullptr));
    }
    if (!FFieldXSQLDA) return;
    // The state before the engine's end of the rows, which a refused value of this block takes back.
    const TCursorState fetching = FGDSCommand->GetCursorState();
    // Items may be padded for alignment: step by the distance between two items.
    const int itemSize = static_cast<int>(reinterpret_cast<std::uint8_t*>(BlockMan->ItemAt(block, 1)) -
                                          reinterpret_cast<std::uint8_t*>(BlockMan->ItemAt(block, 0)));
    std::uint8_t* first = RecordOf(block, 0);
    auto* fetchBuffer = static_cast<std::uint8_t*>(FFetchBuffer);

    // Kept between blocks: a block allocates nothing.
    std::vector<FetchBinding>& bound = FBindings;
    bound.clear();
    int stretch = 0;
    for (int j = 0; j < FFields.Count(); ++j) {
        auto* f = static_cast<TQelFieldDesc*>(FFields[j]);
        if (f->FieldDescKind() != fdkData || f->HasParent()) continue;
        const int at = stretch;
        // The stretch advances for every fetch-block field, bound or not, so offsets match
        // GetComplexFldOffset's order.
        if (f->FIsFetchBlock) stretch += GetComplexFldOffset(*f);
        if (f->ActualFieldNo() < 0 || f->ActualFieldNo() >= FFieldXSQLDA->Count()) continue;
        TSQLVARAccessor& var = FFieldXSQLDA->GetSQLVars(f->ActualFieldNo());
        std::uint8_t* data;
        int step;
        if (f->FIsFetchBlock) {
            data = fetchBuffer + at;
            step = FFetchBufferSize;
        } else {
            // A varying narrow string is bound two bytes before its offset so the client writes
            // the length there (see InitRecordSize).
            data = first + f->Offset() - (f->DataType() == dtString && !f->Fixed() ? 2 : 0);
            step = itemSize;
        }
        const TDataType t = f->DataType();
        const bool utf8Fixed = f->FClientBytes == 0 && (t == dtString || t == dtExtString);
        // Indicators lie after the data area of each record, two bytes per field index j, stepping
        // by the item size per row.
        bound.push_back({f, &var, var.SqlDataCell(), var.SqlIndCell(), data, first + FDataSize + 2 * j, step,
                         var.GetSqlType(), var.GetIsNullable(), utf8Fixed ? f->FCharCount : 0});
    }
    FTouched.clear();
    // The bindings whose values need a fix after each fetch, as touched() decides.
    for (const FetchBinding& b : bound)
        if (b.touched()) FTouched.push_back(&b);

    const int rows = BlockRows();
    TGDS& gds = FGDSCommand->GetGDS();
    const auto dialect = static_cast<unsigned short>(FSQLDialect);
    XSQLDA* da = FFieldXSQLDA->GetXSQLDA();
    // One row per fetch: each binding's data and indicator pointers move to that row's places
    // before the call.
    for (int row = 0; row < rows; ++row) {
        for (const FetchBinding& b : bound) {
            *b.dataCell = reinterpret_cast<ISC_SCHAR*>(b.data + static_cast<std::ptrdiff_t>(row) * b.step);
            *b.indCell = reinterpret_cast<ISC_SHORT*>(b.indicator + static_cast<std::ptrdiff_t>(row) * itemSize);
        }
        gds.Busy();
        const ISC_STATUS status = gds.isc_dsql_fetch(FGDSCommand->StatusVector(), FGDSCommand->StmtHandleCell(), dialect, da);
        gds.Release();
        // 100 is the end of the cursor.
        if (status == 100) {
            FGDSCommand->SetCursorState(csFetched);
            break;
        }
        // A failure with rows already read in this block is held back; with none, it is raised at
        // once.
        if (status != 0) {
            if (status > 0 && rowsObtained > 0) {
                // The rows fetched before the failing one are delivered first; the next fetch raises the failure.
                try {
                    Check(status);
                } catch (...) {
                    FPendingFetchError = std::current_exception();
                }
                break;
            }
            FGDSCommand->SetCursorState(csFetched);
            Check(status);
        }
        ++rowsObtained;
        for (const FetchBinding* b : FTouched) {
            std::uint8_t* data = b->data + static_cast<std::ptrdiff_t>(row) * b->step;
            switch (b->sqlType) {
                case SQL_TEXT: {
                    const int len = b->var->GetSqlLen();
                    // A fixed UTF-8 text ends after its characters, not at the server's byte
                    // padding.
                    data[b->chars > 0 ? Utf8FixedTextBytes(data, len, b->chars) : len] = 0;
                    break;
                }
                // The NUL after the length prefix and bytes needs the extra byte GetBufferSize
                // adds.
                case SQL_VARYING: data[static_cast<std::uint16_t>(Load16(data)) + 2] = 0; break;
                case SQL_FLOAT: {
                    float fv;
                    // The float is widened in place to a double, which needs eight bytes at that
                    // place.
                    std::memcpy(&fv, data, 4);
                    const double dv = fv;
                    std::memcpy(data, &dv, 8);
                    break;
                }
                // The client's one-byte boolean is widened to a 16-bit 0 or 1.
                case SQL_BOOLEAN: Store16(data, data[0] != 0 ? 1 : 0); break;
                default: break;
            }
            // The client writes no indicator for a NOT NULL column.
            if (!b->nullable) Store16(b->indicator + static_cast<std::ptrdiff_t>(row) * itemSize, 0);
        }
    }
    if (rowsObtained > 0) {
        // Objects are made for all rows fetched before any conversion, so a failure can free those
        // of the rows not delivered.
        if (FHasComplexFields)
            for (int i = 0; i < rowsObtained; ++i) CreateComplexFields(RecordOf(block, i), true);
        // The rows before the first one whose values fail to convert, and that failure.
        int converted = rowsObtained;
        std::exception_ptr failure;
        try {
            static const TFieldTypeSet kProcessed{dtExtString, dtWideString, dtExtWideString, dtBCD, dtDate, dtTime,
                                                  dtDateTime, dtExtVarBytes, dtBlob, dtMemo, dtWideMemo, dtArray};
            if (FHasConvertedText || HasFields(kProcessed)) {
                try {
                    PrepareBlock(block, rowsObtained);
                } catch (...) {
                    // The row PrepareBlock was converting when it failed; the rows before it are
                    // delivered.
                    converted = FConvertingItem;
                    failure = RowFailure(converted);
                }
            }
            if (FHasComplexFields) converted = ReadBlockObjects(block, converted, failure);
        } catch (...) {
            // A failure outside conversion frees every row's objects and is raised now.
            if (FHasComplexFields)
                for (int i = 0; i < rowsObtained; ++i) FreeComplexFields(RecordOf(block, i), true);
            throw;
        }
        // Example: 25 rows fetched and row item 9 refused: 9 rows are delivered, the objects of
        // items 9 to 24 are freed, and the refusal is held for the next fetch.
        if (failure) {
            // As a failure of the engine's fetch: the rows before it are delivered, and the next fetch raises it.
            if (FHasComplexFields)
                for (int i = converted; i < rowsObtained; ++i) FreeComplexFields(RecordOf(block, i), true);
            rowsObtained = converted;
            // A refusal of the block's first row has no rows to deliver first, so it is raised
            // now.
            if (converted == 0) {
                FPendingFetchError = nullptr;
                FGDSCommand->SetCursorState(csFetched);
                std::rethrow_exception(failure);
            }
            FPendingFetchError = std::move(failure);
            // The engine's end of the rows in this block must not end them before the refusal is raised.
            FGDSCommand->SetCursorState(fetching);
        }
        FRowsRead += rowsObtained;
    }
}

// Must be called inside a catch handler: it rethrows the exception being handled. A refusal gets
// its row number; anything else is kept as it is.
std::exception_ptr TGDSRecordSet::RowFailure(int item) const {
    try {
        throw;
    } catch (const ERefusedColumnValue& e) {
        return std::make_exception_ptr(e.AtRow(FRowsRead + item + 1));
    } catch (...) {
        return std::current_exception();
    }
}

// Returns the number of rows whose objects were all read; on failure that is the failing row, and
// failure holds it with its row number.
int TGDSRecordSet::ReadBlockObjects(PBlockHeader block, int rows, std::exception_ptr& failure) {
    // Arrays and blobs are read at once only when caching them and not deferring the reads.
    const bool readArrays = !FDeferredArrayRead && CacheArrays();
    const bool readBlobs = !FDeferredBlobRead && FGDSCommand->CacheBlobs();
    int item = 0;
    try {
        for (; item < rows; ++item) {
            std::uint8_t* rec = RecordOf(block, item);
            for (const FetchBinding& b : FBindings) {
                const TDataType t = b.field->DataType();
                if (t == dtArray) {
                    auto* array = dynamic_cast<TCustomQelArray*>(InternalGetObject(rec + b.field->Offset()));
                    if (readArrays && array && !array->GetIsNull()) array->ReadArray();
                    continue;
                }
                if ((t != dtBlob && t != dtMemo && t != dtWideMemo) || b.field->SubDataType() == 1 ||
                    b.field->SubDataType() == 3)
                    continue;
                auto* blob = dynamic_cast<TQelBlob*>(InternalGetObject(rec + b.field->Offset()));
                if (!blob) continue;
                // A blob not read now is marked so that it reads on first use.
                blob->SetNeedReadBlob(true);
                if (!readBlobs) continue;
                try {
                    blob->ReadBlob();
                } catch (const rtl::EConvertError& e) {
                    // A blob text that fails to convert is refused naming its column.
                    RefuseColumnText(*b.field, e);
                }
            }
        }
    } catch (...) {
        failure = RowFailure(item);
    }
    return item;
}

void TGDSRecordSet::PrepareBlock(PBlockHeader block, int rows) {
    const int stretch = FFetchBufferSize;
    auto* fetchBuffer = static_cast<std::uint8_t*>(FFetchBuffer);
    TStringHeap& heap = StringHeap();
    // The fields converted here, with their null flags and fetch-buffer places: once per block, not per row.
    FPrepareSteps.clear();
    for (const auto& fp : FFields) {
        auto* f = static_cast<TQelFieldDesc*>(fp.get());
        if (f->FieldDescKind() != fdkData || f->HasParent() || !f->FIsProcess) continue;
        int sqlType = 0, sqlScale = 0;
        if (f->ActualFieldNo() >= 0 && f->ActualFieldNo() < FFieldXSQLDA->Count()) {
            TSQLVARAccessor& var = FFieldXSQLDA->GetSQLVars(f->ActualFieldNo());
            sqlType = var.GetSqlType();
            sqlScale = var.GetSqlScale();
        }
        PrepareStep step{f, IndicatorOffset(f), f->FIsFetchBlock ? GetComplexFldOffset(*f) : 0, sqlType, sqlScale};
        step.Type = f->DataType();
        // A field absent from the XSQLDA keeps its place in the walk but is not converted.
        step.Skipped = f->ActualFieldNo() < 0;
        step.Fixed = f->Fixed();
        step.SlotOffset = f->Offset();
        step.Size = f->Size();
        step.FixedBytes =
            (step.Type == dtWideString || step.Type == dtExtWideString ? f->FCharCount : f->Length()) * f->FCharLength;
        step.CharCount = f->FCharCount;
        step.Converted = f->FClientBytes > 0;
        if (step.Converted) step.FixedBytes = f->FClientBytes;
        if (f->FBlobTextBytes > 0) {
            step.BlobTextBytes = f->FBlobTextBytes;
            // A text fetched as a blob arrives in varying form from FetchedBlobText, so it is not
            // treated as fixed; its trailing blanks are trimmed there instead.
            step.TrimBlobText = step.Fixed && FTrimFixedChar;
            step.Fixed = false;
        }
        FPrepareSteps.push_back(step);
    }
    const bool trimFixed = FTrimFixedChar;
    for (int item = 0; item < rows; ++item) {
        // Where a failure stopped, for the caller's handler: a local that a handler here read would cost the loop.
        FConvertingItem = item;
        std::uint8_t* rec = RecordOf(block, item);
        std::uint8_t* src = fetchBuffer ? fetchBuffer + static_cast<std::size_t>(item) * stretch : nullptr;
        for (const PrepareStep& step : FPrepareSteps) {
            std::uint8_t* place = src;
            // The walk moves over every step's place, skipped or null, in GetComplexFldOffset's
            // order.
            if (src) src += step.PlaceSize;
            if (step.Skipped) continue;
            const bool isNull = Load16(rec + step.NullOffset) == -1;
            std::uint8_t* slot = rec + step.SlotOffset;
            if (step.BlobTextBytes > 0 && place && !isNull) place = FetchedBlobText(step, place);
            // The common conversions here (every UTF-16 text among them); the others in PrepareSlot.
            switch (step.Type) {
                case dtWideString: {
                    if (!place) break;
                    if (isNull) {
                        std::memset(slot, 0, 2);
                        break;
                    }
                    std::uint8_t* p = place;
                    int len = PlaceTextLength(step, p, trimFixed);
                    // The server pads a fixed text to its byte length; only the padding goes.
                    if (step.Fixed) len = Utf8FixedTextBytes(p, len, step.CharCount);
                    ColumnTextToWs(*step.Field, p, len, slot, step.Size, true);
                    break;
                }
                case dtString: {
                    // Only a converted text is prepared here; the client writes the others in place.
                    if (!place) break;
                    if (isNull) {
                        slot[0] = 0;
                        break;
                    }
                    std::uint8_t* p = place;
                    const int len = PlaceTextLength(step, p, false);
                    const auto n = static_cast<std::size_t>(ConvertedTextBytes(step, p, len));
                    // The converted text and its NUL must fit the slot; otherwise the value is
                    // refused.
                    if (n + 1 > static_cast<std::size_t>(step.Size)) TextTooLong(*step.Field);
                    std::memcpy(slot, FTextScratch.data(), n);
                    slot[n] = 0;
                    // A varying text's length goes in the two bytes before its slot.
                    if (!step.Fixed) Store16(slot - 2, static_cast<std::int16_t>(n));
                    break;
                }
                case dtDate:
                case dtTime:
                case dtDateTime: {
                    // The client wrote its date or time value into the slot; it is replaced in
                    // place by the double of the record, which needs eight bytes.
                    if (isNull) break;
                    const int sqlType = step.SqlType;
                    double value;
                    if (sqlType == SQL_TIMESTAMP) {
                        ISC_TIMESTAMP ts;
                        std::memcpy(&ts, slot, sizeof ts);
                        value = SQLTimeStampToDateTime(ts);
                    } else if (sqlType == SQL_TYPE_TIME) {
                        ISC_TIME tm;
                        std::memcpy(&tm, slot, sizeof tm);
                        value = SQLTimeToDateTime(tm);
                    } else if (sqlType == SQL_TYPE_DATE) {
                        ISC_DATE d;
                        std::memcpy(&d, slot, sizeof d);
                        value = SQLDateToDateTime(d);
                    } else {
                        break;
                    }
                    std::memcpy(slot, &value, 8);
                    break;
                }
                // The integer is read at the width of its SQL type; the negated SQL scale gives
                // the digits after the point: 12345 with scale -2 becomes 123.45.
                case dtBCD: {
                    if (isNull) break;
                    std::int64_t v;
                    if (step.SqlType == SQL_SHORT) {
                        v = Load16(slot);
                    } else if (step.SqlType == SQL_LONG) {
                        std::int32_t i32;
                        std::memcpy(&i32, slot, 4);
                        v = i32;
                    } else {
                        std::memcpy(&v, slot, 8);
                    }
                    rtl::TBcd bcd;
                    DBDecimalToBcd(-step.SqlScale, bcd, v);
                    std::memcpy(slot, &bcd, sizeof bcd);
                    break;
                }
                default: PrepareSlot(step, rec, place, isNull, heap); break;
            }
        }
    }
}

// Reads a text column fetched as a blob, by the id in its place, and returns it in varying form: a
// two-byte length, the bytes and a NUL, in FBlobText, which the next call reuses.
std::uint8_t* TGDSRecordSet::FetchedBlobText(const PrepareStep& step, const std::uint8_t* place) {
    ISC_QUAD id;
    std::memcpy(&id, place, sizeof id);
    TGDS& gds = FGDSCommand->GetGDS();
    ISC_STATUS* status = FGDSCommand->StatusVector();
    isc_blob_handle handle = 0;
    gds.Busy();
    ISC_STATUS rc = gds.isc_open_blob2(status, FConnection->DatabaseHandleCell(),
                                       FGDSCommand->GetGDSTransaction()->TransactionHandleCell(), &handle, &id, 0,
                                       nullptr);
    gds.Release();
    Check(rc);
    // Closed on every path; a failure to close the read value is its failure.
    struct Closer {
        TGDS& gds;
        isc_blob_handle& handle;
        ~Closer() {
            if (!handle) return;
            ISC_STATUS_ARRAY ignored{};
            gds.Busy();
            gds.isc_close_blob(ignored, &handle);
            gds.Release();
        }
    } closer{gds, handle};
    const auto most = static_cast<std::size_t>(step.BlobTextBytes);
    // Its length, one byte more than the value may have (a longer value shows), a NUL.
    if (FBlobText.size() < most + 3) FBlobText.resize(most + 3);
    auto* text = reinterpret_cast<std::uint8_t*>(FBlobText.data());
    std::size_t used = 0;
    for (;;) {
        unsigned short got = 0;
        // Asks for at most one byte past the allowed most: with most 40000 and 39999 read the next
        // ask is 2, so a value one byte too long is caught.
        const auto ask = static_cast<unsigned short>(std::min<std::size_t>(most + 1 - std::min(used, most), 65535));
        gds.Busy();
        rc = gds.isc_get_segment(status, &handle, &got, ask, reinterpret_cast<ISC_SCHAR*>(text + 2 + used));
        gds.Release();
        if (rc == isc_segstr_eof) break;
        // A partly read segment is not a failure; the loop goes on.
        if (rc != 0 && status[1] != isc_segment) Check(rc);
        used += got;
        if (used > most) BlobTextTooLong(*step.Field, most);
    }
    gds.Busy();
    rc = gds.isc_close_blob(status, &handle);
    gds.Release();
    if (rc == 0) handle = 0;
    Check(rc);
    // Trims trailing blanks of a fixed column when fixed texts are trimmed.
    if (step.TrimBlobText)
        while (used > 0 && text[2 + used - 1] == ' ') --used;
    Store16(text, static_cast<std::int16_t>(used));
    text[2 + used] = 0;
    return text;
}

std::size_t TGDSRecordSet::ConvertText(const std::uint8_t* src, int length) {
    // Room for the most UTF-8 bytes each client byte can become; a negative length counts as 0.
    // The scratch grows and is kept.
    const std::size_t room = static_cast<std::size_t>(std::max(length, 0)) * TClientCharset::kMaxUtf8PerByte;
    if (FTextScratch.size() < room + 1) FTextScratch.resize(room + 1);
    const std::size_t n = FClientCharset->ToUtf8(src, static_cast<std::size_t>(std::max(length, 0)),
                                                 FTextScratch.data(), room);
    // The result is NUL-terminated in FTextScratch; the byte count is returned.
    FTextScratch[n] = '\0';
    return n;
}

int TGDSRecordSet::PlaceTextLength(const PrepareStep& step, std::uint8_t*& p, bool trimFixed) noexcept {
    // A varying place starts with its length, read unsigned: for a prefix of 3 and "abc", 3 is
    // returned and p points at "a".
    if (!step.Fixed) {
        const int len = static_cast<std::uint16_t>(Load16(p));
        p += 2;
        return len;
    }
    // A fixed place holds FixedBytes, optionally trimmed by TrimBuffer.
    int len = step.FixedBytes;
    if (trimFixed) TGDSCommand::TrimBuffer(p, len);
    return len;
}

int TGDSRecordSet::FixedTextBytes(const PrepareStep& step, const void* utf8, int length) noexcept {
    // Cuts a fixed text after its character count; other texts keep their length.
    return step.Fixed && step.CharCount > 0 ? Utf8FixedTextBytes(utf8, length, step.CharCount) : length;
}

// Converts into FTextScratch; a conversion error is refused naming the column.
int TGDSRecordSet::ConvertedTextBytes(const PrepareStep& step, const std::uint8_t* src, int length) {
    int n;
    try {
        n = static_cast<int>(ConvertText(src, length));
    } catch (const rtl::EConvertError& e) {
        RefuseColumnText(*step.Field, e);
    }
    return FixedTextBytes(step, FTextScratch.data(), n);
}

// The conversions PrepareBlock leaves to this method: memo texts and blob ids, array ids and texts
// or bytes kept on the string heap.
void TGDSRecordSet::PrepareSlot(const PrepareStep& step, std::uint8_t* rec, std::uint8_t* place, bool isNull,
                                TStringHeap& heap) {
    TQelFieldDesc* f = step.Field;
    const TDataType t = step.Type;
    std::uint8_t* slot = rec + step.SlotOffset;
    switch (t) {
        case dtMemo:
        case dtWideMemo:
        case dtBlob: {
            if (!place) break;
            auto* blob = dynamic_cast<TBlob*>(InternalGetObject(slot));
            if (!blob) break;
            // A text kept as a memo is built as one piece of the blob.
            if (f->SubDataType() == 1 || f->SubDataType() == 3) {
                if (isNull) break;
                std::uint8_t* p = place;
                int len = PlaceTextLength(step, p, FTrimFixedChar);
                if (len <= 0) break;
                PPieceHeader piece = nullptr;
                if (t == dtMemo && step.Converted) {
                    const int n = ConvertedTextBytes(step, p, len);
                    // At least one byte is allocated, as an empty converted text yields 0.
                    blob->AllocPiece(piece, std::max(n, 1));
                    std::memcpy(PieceData(piece), FTextScratch.data(), static_cast<std::size_t>(n));
                    piece->Used = n;
                } else if (t == dtMemo) {
                    len = FixedTextBytes(step, p, len);
                    blob->AllocPiece(piece, len);
                    std::memcpy(PieceData(piece), p, static_cast<std::size_t>(len));
                    piece->Used = len;
                } else {
                    // Each UTF-8 byte gives at most one UTF-16 unit, so two bytes per source byte
                    // plus two suffice.
                    blob->AllocPiece(piece, 2 * len + 2);
                    try {
                        piece->Used = ColumnTextToWs(*f, p, len, PieceData(piece), piece->Size, false);
                    } catch (...) {
                        // The piece is freed when conversion fails, since it was never appended.
                        blob->FreePiece(piece);
                        throw;
                    }
                }
                blob->AppendPiece(piece);
            } else if (auto* qb = dynamic_cast<TQelBlob*>(blob)) {
                ISC_QUAD id;
                std::memcpy(&id, place, sizeof id);
                // A blob object only takes the id here; ReadBlockObjects reads the value.
                qb->SetID(id);
            }
            break;
        }
        case dtArray: {
            if (!place) break;
            auto* array = dynamic_cast<TCustomQelArray*>(InternalGetObject(slot));
            if (!array) break;
            // A null column leaves the place as an earlier row wrote it.
            ISC_QUAD id{};
            if (!isNull) std::memcpy(&id, place, sizeof id);
            array->SetArrayID(id);
            break;
        }
        case dtExtString: {
            if (!place || isNull) break;
            char* text = reinterpret_cast<char*>(step.Fixed ? place : place + 2);
            int length = -1;
            // Without a converted text, -1 is passed as the length.
            if (step.Converted) {
                std::uint8_t* p = place;
                const int bytes = PlaceTextLength(step, p, false);
                length = ConvertedTextBytes(step, p, bytes);
                // The converted text may not exceed the field's Length.
                if (length > f->Length()) TextTooLong(*f);
                text = FTextScratch.data();
            }
            char* s = heap.AllocStr(text, step.Fixed && FTrimFixedChar, length);
            std::memcpy(slot, &s, sizeof s);
            break;
        }
        case dtExtWideString: {
            if (!place || isNull) break;
            std::uint8_t* p = place;
            int len = PlaceTextLength(step, p, FTrimFixedChar);
            if (step.Fixed) len = Utf8FixedTextBytes(p, len, step.CharCount);
            const std::size_t need = static_cast<std::size_t>(len) + 1;
            // The scratch holds len + 1 UTF-16 units and only grows; ColumnTextToWs is given its
            // size in bytes.
            if (FScratchSize < need) {
                FScratch = std::make_unique<char16_t[]>(need);
                FScratchSize = need;
            }
            const int bytes =
                len > 0 ? ColumnTextToWs(*f, p, len, FScratch.get(), static_cast<int>(FScratchSize * 2), false) : 0;
            // The heap buffer gets the text and a 16-bit NUL.
            auto* buf = static_cast<std::uint8_t*>(heap.NewBuf(bytes + 2));
            if (bytes) std::memcpy(buf, FScratch.get(), static_cast<std::size_t>(bytes));
            Store16(buf + bytes, 0);
            std::memcpy(slot, &buf, sizeof buf);
            break;
        }
        case dtExtVarBytes: {
            if (!place || isNull) break;
            // The length prefix and the bytes are copied to the heap as they are.
            const int len = static_cast<std::uint16_t>(Load16(place));
            auto* buf = static_cast<std::uint8_t*>(heap.NewBuf(len + 2));
            std::memcpy(buf, place, static_cast<std::size_t>(len) + 2);
            std::memcpy(slot, &buf, sizeof buf);
            break;
        }
        default: break;
    }
}

}  // namespace ib

/*
 * Runs SQL statements through the InterBase/Firebird client library's DSQL calls. SetSQL scans the
 * text, turns each ":name" marker into "?", records marker positions and builds the parameter
 * list. Prepare allocates a statement handle and reads the statement's type. InternalExecute binds
 * every parameter into the input and output XSQLDA areas (BindParams, then BindParam for each
 * position), writes blob and array objects and runs the call that fits the type. ReadOutParams
 * then turns what the client wrote back into parameter values, and Finish frees the handle and
 * clears every cached description. FState, FStmtHandle and FStatusVector are shared by all of
 * these steps, and each library call is wrapped in Busy and Release. Batches either execute row by
 * row or build EXECUTE BLOCK statements run by a child command.
 */
#include "interbase/gds_command.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <random>

#include "core/ax_consts.h"
#include "core/property_ids.h"
#include "core/sql_info.h"
#include "core/vx_connection.h"
#include "interbase/client_charset.h"
#include "interbase/client_error.h"
#include "interbase/client_library.h"
#include "interbase/client_messages.h"
#include "interbase/gds_connection.h"
#include "interbase/gds_converters.h"
#include "interbase/gds_transaction.h"
#include "interbase/property_ids.h"
#include "interbase/qel_array.h"
#include "interbase/qel_blob.h"
#include "interbase/qel_param_desc.h"
#include "interbase/text_marshal.h"
#include "rtl/exceptions.h"
#include "rtl/no_destructor.h"
#include "rtl/single_range.h"
#include "rtl/text.h"

namespace ib {

using namespace core;

namespace {

// Unit label passed to rtl::Assert in ParseSQL, so that a failed assertion names where it came
// from.
constexpr std::string_view kUnit = "QelClasses";
// The longest text the client binds in one CHAR or VARCHAR value.
constexpr std::int64_t kMaxBindLength = 32767;

// The declared length of an input VARYING: the value's length rounded up to a power of two (at least 32). The
// client library rebuilds its message format whenever an entry's type or length changes, which a text bound
// with its own length would make it do for almost every execute; the server reads the value's own length.
std::uint16_t StableBindLength(std::int64_t length) noexcept {
    // Starts at 32 and doubles until it reaches the length: a length of 0 or 20 gives 32, and 100
    // gives 32, 64, then 128.
    std::int64_t declared = 32;
    while (declared < length) declared *= 2;
    // The cap of 32765 leaves room for the two-byte length prefix within kMaxBindLength. For
    // example, 20000 doubles up to 32768 and is cut to 32765.
    return static_cast<std::uint16_t>(std::min(declared, kMaxBindLength - 2));
}

// Builds the parser's keyword table once, on first use: the generic SQL keywords plus the words
// below. The function-local static makes the first build happen only once, even when several
// threads call it.
const TIntValueStringList& QelKeywordLexems() {
    // Never destroyed: statements of other threads may still be parsed while the process exits.
    static const rtl::NoDestructor<std::unique_ptr<TIntValueStringList>> table([] {
        auto t = std::make_unique<TIntValueStringList>();
        t->Assign(SQLKeywordLexems());
        // These words are what the dialect adds on top of the generic keywords. ParseSQL takes any
        // code of 100 or more as a word that may still name a parameter.
        static const char16_t* const kWords[] = {
            u"ALTER", u"AUTODDL", u"BATCH",  u"BLOCK",     u"CONNECT",   u"CREATE", u"DATABASE",
            u"DECLARE", u"DIALECT", u"DROP", u"FUNCTION", u"GENERATOR", u"GRANT",  u"NAMES",
            u"PLAN",  u"PROCEDURE", u"RECONNECT", u"RETAIN", u"REVOKE", u"ROWS", u"SCHEMA",
            u"SQL",   u"START",   u"TERM",   u"TRIGGER",   u"TYPE",      u"FIRST", u"RECREATE", u"COMMENT"};
        // Codes follow list order from 1000. Inserting a word in the middle of the list changes
        // the code of every word after it.
        int code = 1000;
        for (const char16_t* w : kWords) t->Add(w, code++);
        // Sorted only after every word has been added.
        t->Sort();
        return t;
    }());
    return **table;
}

// A cursor name within the 31-character identifier limit: "A" and 30 hexadecimal digits.
std::string MakeCursorName() {
    // One generator per thread, each seeded once, so names can be drawn on many threads without a
    // lock.
    static thread_local std::mt19937_64 gen{std::random_device{}()};
    static const char kHex[] = "0123456789abcdef";
    std::string name = "A";
    // Each character takes the low four bits of a fresh 64-bit draw.
    for (int i = 0; i < 30; ++i) name.push_back(kHex[gen() & 15]);
    return name;
}

// Info replies from the client library are little-endian. This is read byte by byte, so the result
// does not depend on the host's byte order.
std::int32_t ReadLE32(const std::uint8_t* p) noexcept {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                     static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}

// The cast back to 16 bits keeps the sign: the bytes FF FF read as -1.
std::int16_t ReadLE16(const std::uint8_t* p) noexcept {
    return static_cast<std::int16_t>(p[0] | p[1] << 8);
}

// The data types whose value lives in a TQelBlob object rather than in the parameter's own buffer.
bool IsBlobKind(TDataType t) noexcept { return t == dtBlob || t == dtMemo || t == dtWideMemo; }

// Codes that start a DDL statement. ParseSQL stops treating colons as parameter markers after such
// a first word.
bool IsDDLStarter(int code) noexcept {
    return code == lxCREATE || code == lxRECREATE || code == lxALTER || code == lxDROP || code == lxDECLARE ||
           code == lxGRANT || code == lxREVOKE || code == lxCOMMENT;
}

// A value longer than the client binds in one CHAR, VARCHAR or bytes value.
[[noreturn]] void RaiseTooLarge(std::int64_t bytes) {
    // Used when a bound value passes kMaxBindLength in any form: VARYING, CHAR, bytes or an
    // output.
    throw rtl::Exception(u"A parameter value of " + rtl::IntToStr(bytes) + u" bytes is longer than the " +
                         rtl::IntToStr(kMaxBindLength) + u" bytes the client binds for one value. Use a blob "
                                                         u"parameter instead.");
}

// A text too long for its input, refused as the engine refuses one: the characters the input holds and the text's.
[[noreturn]] void RaiseTruncation(std::int64_t expected, std::int64_t actual) {
    throw rtl::Exception(u"String right truncation: expected length " + rtl::IntToStr(expected) + u", actual " +
                         rtl::IntToStr(actual));
}

// Whether a text longer than a column's characters may hold more than the column (of bytes and chars; chars 0
// for a column that is no text). Such a text goes at its own length: the server then converts it as any text,
// cutting spaces beyond the column, and a refusal names the column's length and the text's own, where a
// declared length would stand in for the text's. Out of line: it is not the binding's usual case.
[[gnu::noinline]] bool MayExceedColumn(const std::uint8_t* text, std::int64_t length, bool utf8, int bytes,
                                       int chars) noexcept {
    // A column that is not text (chars 0) can never be exceeded here. A text with more bytes than
    // the column always may exceed it.
    if (chars <= 0) return false;
    if (length > bytes) return true;
    // Otherwise the characters decide. Take a UTF-8 column of 40 bytes and 10 characters: a
    // 30-byte text of fifteen two-byte characters counts 15, which is more than 10. A text that is
    // not UTF-8 counts each byte as one character.
    return (utf8 ? Utf8Chars(text, length) : length) > chars;
}

// A described text input (type without the nullable bit, subtype) of a NONE or OCTETS column: it takes bytes,
// not characters.
bool IsBinaryText(int type, int subtype) noexcept {
    // The low byte of a text's subtype is its character set id.
    const int charset = subtype & 0xFF;
    return (type == SQL_TEXT || type == SQL_VARYING) && (charset == kCharsetNone || charset == kCharsetOctets);
}

// The engine cuts a UTF-8 text at the bytes of its described input (type without the nullable bit, subtype,
// length in bytes) before it counts the characters: cut inside a character, it reports a malformed string. Such a
// text is too long whatever else it holds, and is refused as the truncation it is.
void CheckCutAtWholeCharacter(int type, int subtype, int bytes, const std::uint8_t* text, std::int64_t length) {
    const int charset = subtype & 0xFF;
    // Only UTF-8 and FSS text can be cut inside a character. When length is greater than bytes,
    // text[bytes] is the first byte past the cut. A byte of the form 10xxxxxx there continues a
    // character that the cut splits.
    if ((type != SQL_TEXT && type != SQL_VARYING) || (charset != kCharsetUtf8 && charset != kCharsetFss) ||
        length <= bytes || (text[bytes] & 0xC0) != 0x80)
        return;
    // The expected length is stated in characters, using the widest character of the set. A
    // 30-byte FSS input gives 10, and a 40-byte UTF-8 input gives 10.
    RaiseTruncation(bytes / (charset == kCharsetFss ? 3 : 4), Utf8Chars(text, length));
}

// The characters of a text parameter's value as the host set it: UTF-16, or 8-bit text (UTF-8, or bytes where they
// go as they are).
std::int64_t ValueChars(TQelParamDesc& p, int item, bool wide, bool bytes) {
    // A negative stored length means the setter stored none. The text is then measured up to its
    // terminating NUL.
    const std::int32_t stored = p.StoredTextLength(item);
    if (wide) {
        const auto* text = reinterpret_cast<const char16_t*>(p.ValuePtr(item));
        const std::size_t units = stored >= 0 ? static_cast<std::size_t>(stored) : rtl::StrLenW(text);
        std::int64_t chars = 0;
        // Counts every UTF-16 unit except low surrogates, so a surrogate pair counts once. "a"
        // followed by U+1F600 is three units and gives 2.
        for (std::size_t k = 0; k < units; ++k) chars += text[k] < 0xDC00 || text[k] > 0xDFFF;
        return chars;
    }
    const auto* text = static_cast<const std::uint8_t*>(p.ValuePtr(item));
    const auto length = static_cast<std::int64_t>(stored >= 0 ? static_cast<std::size_t>(stored)
                                                              : std::strlen(reinterpret_cast<const char*>(text)));
    // When the value goes as bytes, each byte counts as one character.
    return bytes ? length : Utf8Chars(text, length);
}

// A text longer than the client binds in one value: refused as the truncation it is where the statement describes
// a text input (DescribedChars: the most it holds), which never takes so many bytes; else by the client's limit.
[[noreturn]] void RefuseLongText(int describedChars, std::int64_t bytes, std::int64_t chars) {
    // A described text input reports the truncation in characters. Anything else reports the
    // client's byte limit.
    if (describedChars > 0) RaiseTruncation(describedChars, chars);
    RaiseTooLarge(bytes);
}

// A BCD beyond the exact numeric of its input once rounded: the range it would need to lie in.
[[noreturn]] void RaiseBcdOutOfRange(const rtl::TBcd& bcd, int places, int bytes) {
    // The bounds are the largest scaled integer of the given width, as DBDecimalMost gives it,
    // negated less one and as is, each shown at the given places.
    const std::int64_t most = DBDecimalMost(bytes);
    throw rtl::EOverflow(u"BCD value " + rtl::BcdToStr(bcd) + u" is out of the range of its column: " +
                         rtl::BcdToStr(rtl::ScaledInt64ToBcd(-most - 1, places)) + u" to " +
                         rtl::BcdToStr(rtl::ScaledInt64ToBcd(most, places)));
}

// Whether a double goes into an exact numeric of Bytes bytes and Places places once rounded half away from zero, as
// the engine rounds it. The engine takes NaN and a value just beyond the column (2^63 into a BIGINT) as the column's
// least value.
bool FloatFitsExact(double d, int bytes, int places) noexcept {
    // The places an exact numeric may have run from 0 to 18. Anything outside that range is passed
    // on for the engine to judge.
    if (places < 0 || places > 18) return true;  // no such column: the engine judges
    const std::int64_t most = DBDecimalMost(bytes);
    std::int64_t scaled = 0;
    return rtl::ScaledFloatToInt64(d, places, -most - 1, most, scaled);
}

}  // namespace

// Uses this client's keyword table in place of the generic one and sets the clause keywords the
// base parser works with.
TQelParser::TQelParser(std::u16string_view text) : TSQLParser(text) {
    FKeywordLexems = &QelKeywordLexems();
    FClauses = {lxWHERE, lxGROUP, lxHAVING, lxUNION, lxPLAN, lxORDER, lxROWS, lxFOR};
}

// Each command gets its own random cursor name. InternalExecute gives it to a SELECT ... FOR
// UPDATE after executing.
TGDSCommand::TGDSCommand() : FCursor(MakeCursorName()) { FAutoCommit = false; FParsedSQLType = qtUnknown; }

TGDSCommand::~TGDSCommand() {
    // A destructor must not throw, so a failure to free the statement is dropped.
    if (FState != csInactive) rtl::IgnoreExceptions([this] { Finish(); });
}

TSQLParserClass TGDSCommand::GetParserClass() { return &CreateParser<TQelParser>; }

// Returns a function giving the number of bytes one code point takes in the connection's character
// set. With no connection or character set, it returns an empty function.
std::function<int(char32_t)> TGDSCommand::EngineCharBytes() const {
    // The lambda keeps its own shared reference, so the character set stays usable even if the
    // connection replaces it later.
    std::shared_ptr<const TClientCharset> charset = FGDSConnection ? FGDSConnection->SharedClientCharset() : nullptr;
    if (!charset) return {};
    return [charset](char32_t cp) {
        // Builds the UTF-16 form: U+1F600 becomes D83D DE00. For a code point below 0x10000 only
        // the first unit is used, because the view below is one unit long.
        const char16_t units[2] = {static_cast<char16_t>(cp < 0x10000 ? cp : 0xD800 + ((cp - 0x10000) >> 10)),
                                   static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF))};
        const std::u16string_view text(units, cp < 0x10000 ? 1 : 2);
        try {
            return static_cast<int>(charset->Encode(text).size());
        } catch (const std::exception&) {
            // A character the set cannot hold, which the conversion of the statement refuses: its UTF-8.
            return static_cast<int>(rtl::Utf16ToUtf8(text).size());
        }
    };
}

TSQLInfoClass TGDSCommand::GetSQLInfoClass() { return &CreateSQLInfoOf<TQelSQLInfo>; }

// Created on first use and kept for the life of the command. It unquotes and normalizes names.
TSQLInfo& TGDSCommand::QelSQLInfo() {
    if (!FQelSQLInfo) FQelSQLInfo = CreateSQLInfo();
    return *FQelSQLInfo;
}

std::unique_ptr<TParamDesc> TGDSCommand::CreateParamDesc() { return std::make_unique<TQelParamDesc>(); }

void TGDSCommand::RaiseError(const std::u16string& message) { throw rtl::Exception(message); }

// Uses the connection's library first, and otherwise the library that GDSList finds. Throws when
// neither is available, so callers never get a null library.
TGDS& TGDSCommand::GetGDS() const {
    TGDS* gds = FGDSConnection ? FGDSConnection->GDS() : nullptr;
    if (!gds) gds = GDSList().FindGDS(u"");
    if (!gds) throw rtl::Exception(std::string_view("Client library is not loaded"));
    return *gds;
}

// With no live connection the command takes the Firebird path. This affects parsing of RETURNING
// and the choice of boolean binding.
bool TGDSCommand::GetIsFBConnection() const {
    if (!FGDSConnection || !FGDSConnection->GetConnected()) return true;
    return FGDSConnection->IsFBServer();
}

void TGDSCommand::SetConnection(TVxConnection* value) {
    // A statement handle belongs to the connection it was prepared on, so it is freed before the
    // connection changes.
    if (value != FConnection && FState != csInactive) Finish();
    TVxCommand::SetConnection(value);
    FGDSConnection = dynamic_cast<TGDSConnection*>(value);
}

void TGDSCommand::SetTransaction(TVxTransaction* value) {
    // Any transaction that is not a TGDSTransaction is stored as null, and CheckTransaction then
    // refuses to run.
    auto* t = dynamic_cast<TGDSTransaction*>(value);
    // Changing transaction also drops an active statement.
    if (t != FGDSTransaction && FState != csInactive) Finish();
    FGDSTransaction = t;
}

TVxTransaction* TGDSCommand::GetTransaction() { return FGDSTransaction; }

void TGDSCommand::CheckDatabase() {
    if (!FGDSConnection) RaiseError(std::u16string(CoreMessageText(SConnectionNotDefined)));
    if (!FGDSConnection->GetConnected()) RaiseError(std::u16string(ClientMessageText(SConnectionClosed)));
}

void TGDSCommand::CheckTransaction() {
    if (!FGDSTransaction) RaiseError(std::u16string(CoreMessageText(STransactionNotAssigned)));
    if (!FGDSTransaction->GetInTransaction()) RaiseError(std::u16string(CoreMessageText(SInactiveTransaction)));
}

void TGDSCommand::CheckActive() {
    if (FState == csInactive) RaiseError(std::u16string(ClientMessageText(SCursorMustBeOpened)));
}

void TGDSCommand::Check(ISC_STATUS status) {
    // Any status above zero is an error and is raised from FStatusVector. Callers that expect
    // other non-zero codes, such as ExecuteNext with 100, test for them before calling this.
    if (status > 0) RaiseClientError(FStatusVector, true);
}

// With no connection the error is built straight from the library's status vector. Otherwise the
// connection raises it, passing the hook flag and the owning component.
void TGDSCommand::RaiseClientError(const ISC_STATUS* statusVector, bool useHook) {
    if (!FGDSConnection) {
        const TGDS& gds = GetGDS();
        gds.CheckNotShutDown();
        const std::int32_t code = gds.isc_sqlcode(statusVector);
        std::int32_t number = 0;
        std::u16string message, sqlMessage;
        gds.GetIBError(code, TClientCharset::Bytes(), number, statusVector, message, sqlMessage);
        throw EQelError(code, number, std::move(message), std::move(sqlMessage));
    }
    FGDSConnection->QelError(statusVector, useHook, FComponent);
}

std::string TGDSCommand::ConvertSQL(const std::u16string& sql) const {
    // The statement's literals reach the server in the connection's character set.
    if (FGDSConnection) return FGDSConnection->ClientCharset().Encode(sql);
    return StringToGDS(sql, false);
}

TXSQLVARType TGDSCommand::ClientLayout() const {
    // The XSQLVAR layout follows the library version the loaded client reports.
    return GetGDS().Version() >= 70000 ? TXSQLVARType::vtGDS7 : TXSQLVARType::vtGDS;
}

// Must run before any describe or bind. It recreates an area only when the library's layout
// changed, and refreshes the Unicode flag and character set on every call.
void TGDSCommand::CheckSQLDA(int inCount, int outCount) {
    const TXSQLVARType layout = ClientLayout();
    const bool unicode = FGDSConnection && FGDSConnection->UseUnicode();
    for (auto* da : {&FInXSQLDA, &FOutXSQLDA}) {
        if (!*da || (*da)->GetXSQLVARType() != layout) *da = std::make_unique<TSQLDA>(unicode, layout);
        (*da)->SetUseUnicode(unicode);
        (*da)->SetClientCharset(FGDSConnection ? FGDSConnection->SharedClientCharset() : nullptr);
    }
    // Reallocates both areas to the requested entry counts. Prepare passes zeros, and DescribeInto
    // grows an area when the server needs more entries.
    FInXSQLDA->AllocSQLDA(inCount);
    FOutXSQLDA->AllocSQLDA(outCount);
}

// ---- statement lifecycle

void TGDSCommand::Prepare() {
    CheckDatabase();
    CheckTransaction();
    // An already prepared statement is kept as it is. The checks above still run, so a closed
    // connection is reported first.
    if (FState != csInactive) return;
    FSQLType = 0;
    if (rtl::Trim(FSQL).empty()) RaiseError(std::u16string(ClientMessageText(SEmptySQLStatement)));
    TGDS& gds = GetGDS();
    try {
        // Every client call is wrapped in Busy and Release. Release comes before Check, so the
        // pair is closed before Check can throw.
        gds.Busy();
        ISC_STATUS status = gds.isc_dsql_allocate_statement(FStatusVector, FGDSConnection->DatabaseHandleCell(),
                                                          &FStmtHandle);
        gds.Release();
        Check(status);
        // The attachment is remembered. StatementLost compares against it to tell that the handle
        // predates a reconnect.
        FStmtAttachment = FGDSConnection->Attachment();
        const std::string text = ConvertSQL(FSQL);
        gds.Busy();
        status = gds.isc_dsql_prepare(FStatusVector, FGDSTransaction->TransactionHandleCell(), &FStmtHandle, 0,
                                      text.c_str(), static_cast<unsigned short>(FGDSConnection->SQLDialect()),
                                      nullptr);
        gds.Release();
        Check(status);
        // Asks the server for the statement type. The reply is an item byte, a two-byte length,
        // then the value.
        const ISC_SCHAR request[] = {isc_info_sql_stmt_type};
        ISC_SCHAR reply[8] = {};
        gds.Busy();
        status = gds.isc_dsql_sql_info(FStatusVector, &FStmtHandle, 1, request, sizeof reply, reply);
        gds.Release();
        Check(status);
        const auto* r = reinterpret_cast<const std::uint8_t*>(reply);
        if (r[0] != isc_info_sql_stmt_type) RaiseError(std::u16string(ClientMessageText(SSQLInfoError)));
        // The value may come as two or four bytes. The reply 04 00 01 00 00 00 after the item byte
        // gives length 4 and type 1.
        const int length = ReadLE16(r + 1);
        if (length == 2)
            FSQLType = ReadLE16(r + 3);
        else if (length == 4)
            FSQLType = static_cast<std::int16_t>(ReadLE32(r + 3) & 0xFFFF);
        // These statement types cannot run through this command.
        if (FSQLType == stGetSegment || FSQLType == stPutSegment || FSQLType == stStartTrans)
            RaiseError(std::u16string(ClientMessageText(SUnsupportedSQLType)));
        FState = csPrepared;  // the describe below needs a live statement
        // With UseDescribeParams the parameter list is rebuilt from the server's description. This
        // needs the csPrepared state set just above.
        if (FUseDescribeParams) DescribeParams(true, 0);
        TVxCommand::Prepare();
    } catch (...) {
        // Any failure frees a handle that was already allocated, so the command goes back to
        // inactive before the error propagates.
        rtl::IgnoreExceptions([this] { Finish(); });
        throw;
    }
}

void TGDSCommand::Unprepare() {
    // Frees the statement before the base class clears its own prepared state.
    if (FState != csInactive) Finish();
    TVxCommand::Unprepare();
}

// Prepared covers csPrepared and every state ordered after it, including csExecuting and
// csExecuted.
bool TGDSCommand::GetPrepared() { return FState >= csPrepared; }

void TGDSCommand::Close() {
    if (FState > csInactive) Finish();
}

bool TGDSCommand::StatementLost() const noexcept {
    // True when the connection's attachment has changed since Prepare. The handle then does not
    // belong to the current attachment, so Finish must not free it.
    return FState != core::csInactive && FGDSConnection && FGDSConnection->Attachment() != FStmtAttachment;
}

void TGDSCommand::Finish() {
    ISC_STATUS status = 0;
    // The handle is freed only when it is live and belongs to the current attachment. In every
    // case the fields below are reset.
    if (FStmtHandle != 0 && FGDSConnection && FGDSConnection->ClientServes() && !StatementLost()) {
        // Counts nobody has read yet are the statement's last answer.
        rtl::IgnoreExceptions([this] { AskPendingRowsAffected(); });
        TGDS& gds = GetGDS();
        const TGDSEndingCalls ending;
        gds.Busy();
        status = gds.isc_dsql_free_statement(FStatusVector, &FStmtHandle, DSQL_drop);
        gds.Release();
    }
    // The handle, statement type, output count, parameter count and description caches are all
    // cleared. The next Prepare and BindParams must ask the server again.
    FStmtHandle = 0;
    FSQLType = 0;
    FServerOutputs = -1;
    FStatementParams = -1;
    FInputsDescribed = false;
    FOutputsDescribed = false;
    FState = csInactive;
    // The free's status is checked last, so the command is already inactive when an error is
    // raised.
    Check(status);
}

void TGDSCommand::WriteParamObjects() {
    // BindParams sets FParamObjects only when some position holds a blob or an array.
    if (!FParamObjects) return;
    // The positions BindParams has just bound.
    const std::vector<Position>& positions = FPositions;
    // Blob contents are written first, through the blob objects bound by BindParam, so their ids
    // are in place before the execute.
    for (const Position& pos : positions) {
        TQelParamDesc& param = *pos.param;
        if (!IsBlobKind(param.GetDataType())) continue;
        auto* blob = dynamic_cast<TQelBlob*>(param.FindObject(pos.item));
        if (!blob) continue;
        if (!IsInputDirection(param.GetParamType())) continue;
        // A null parameter has no content to send.
        if (*param.IndicatorPtr(pos.item) == -1) continue;
        blob->SetCached(true);
        blob->SetStreamed(FStreamedBlobs);
        blob->WriteBlob();
    }
    // Arrays are written in a second pass over the same positions.
    for (const Position& pos : positions) {
        TQelParamDesc& param = *pos.param;
        if (param.GetDataType() != dtArray || !IsInputDirection(param.GetParamType())) continue;
        auto* array = dynamic_cast<TCustomQelArray*>(param.FindObject(pos.item));
        if (!array || !array->GetCached() || *param.IndicatorPtr(pos.item) == -1) continue;
        // Only a cached array holds elements not yet on the server.
        array->WriteArray();
    }
}

void TGDSCommand::InternalExecute() {
    // A command that was not prepared is prepared for this call alone and finished at the end. A
    // one-shot execute therefore leaves no handle behind.
    const bool wasPrepared = GetPrepared();
    if (!wasPrepared) Prepare();
    try {
        BindParams();
        WriteParamObjects();
        // The state is restored on failure, so a statement that fails to execute stays prepared
        // until the catch below finishes it.
        const TCursorState oldState = FState;
        FState = csExecuting;
        TGDS& gds = GetGDS();
        const auto dialect = static_cast<unsigned short>(FGDSConnection->SQLDialect());
        isc_tr_handle* tr = FGDSTransaction->TransactionHandleCell();
        XSQLDA* in = FInXSQLDA ? FInXSQLDA->GetXSQLDA() : nullptr;
        XSQLDA* out = FOutXSQLDA ? FOutXSQLDA->GetXSQLDA() : nullptr;
        // A procedure call that leaves trailing inputs to their defaults runs as a shorter call.
        // Its text is built before Busy, because ConvertSQL may throw.
        const std::string shortCall = FSQLType == stExecProcedure && LeavesOutInputs() ? ConvertSQL(CallOfBoundInputs())
                                                                                       : std::string();
        // The connection and transaction are told before the call that DDL or a commit/rollback is
        // about to run.
        if (FSQLType == stDDL) FGDSConnection->DDLExecuting();
        if (FSQLType == stCommit || FSQLType == stRollback) FGDSTransaction->Ending();
        ISC_STATUS status;
        gds.Busy();
        switch (FSQLType) {
            case stSelect:
                status = gds.isc_dsql_execute2(FStatusVector, tr, &FStmtHandle, dialect, in, nullptr);
                break;
            case stSelectForUpdate:
                status = gds.isc_dsql_execute2(FStatusVector, tr, &FStmtHandle, dialect, in, nullptr);
                // The cursor name is set only after a successful execute. Busy and Release are
                // closed around the Check so its throw does not leave the library busy.
                if (status == 0) {
                    gds.Release();
                    Check(gds.isc_dsql_set_cursor_name(FStatusVector, &FStmtHandle, FCursor.c_str(), 0));
                    gds.Busy();
                }
                break;
            case stExecProcedure:
                status = shortCall.empty() ? gds.isc_dsql_execute2(FStatusVector, tr, &FStmtHandle, dialect, in, out)
                                           : ExecuteCall(shortCall, tr, dialect, in, out);
                break;
            default: status = gds.isc_dsql_execute(FStatusVector, tr, &FStmtHandle, dialect, in); break;
        }
        gds.Release();
        // Counts from an earlier execute are no longer owed.
        FRowsAffectedPending = false;
        if (status != 0) {
            FState = oldState;
            // Texts bound beyond their column may come back as a byte-count truncation. That
            // refusal is rewritten in characters before Check raises it.
            if (!FBeyondTexts.empty()) RestateTextTruncation();
        } else {
            FState = csExecuted;
            // A successful DDL statement is reported to the connection with the transaction it ran
            // in.
            if (FSQLType == stDDL) FGDSConnection->DDLExecuted(*FGDSTransaction);
            // A COMMIT or ROLLBACK that the engine ran itself (RETAIN) ended the transaction as much as the client's.
            if (FSQLType == stCommit || FSQLType == stRollback) FGDSTransaction->Ended(true);
            // The rows of a cursor change the counts as they are fetched: those are asked now. Other
            // statements are asked when their counts are read, which most callers never do.
            if (FSQLType == stSelect || FSQLType == stSelectForUpdate || !HasRowsAffected()) {
                // Selects, and statements that report no counts, are asked now. For statements
                // without counts this only zeroes them.
                GetRowsAffected();
            } else {
                // The counts read as zero until they are asked. AskPendingRowsAffected in Finish
                // asks them before the handle goes.
                FRowsInserted = FRowsUpdated = FRowsDeleted = FRowsAffected = 0;
                FRowsAffectedPending = true;
            }
        }
        // Raises any failure after the state above has been settled.
        Check(status);
    } catch (...) {
        // A failure during binding or execution drops the prepared statement, so the next execute
        // prepares again.
        if (GetPrepared()) rtl::IgnoreExceptions([this] { Finish(); });
        throw;
    }
    if (!wasPrepared) Finish();
}

// True when the call was built from a procedure name, and fewer inputs are bound than the
// catalogue lists. For example, 3 listed inputs with 2 bound gives true.
bool TGDSCommand::LeavesOutInputs() const noexcept {
    return !FProcCallHead.empty() && FBoundInputs < static_cast<int>(FInputDefaults.size());
}

// With the head "EXECUTE PROCEDURE P" and 2 bound inputs this gives "EXECUTE PROCEDURE P(?, ?)".
// With none bound it gives the head alone.
std::u16string TGDSCommand::CallOfBoundInputs() const {
    std::u16string call = FProcCallHead;
    for (int i = 0; i < FBoundInputs; ++i) call += i == 0 ? u"(?" : u", ?";
    if (FBoundInputs > 0) call += u")";
    return call;
}

ISC_STATUS TGDSCommand::ExecuteCall(const std::string& sql, isc_tr_handle* tr, unsigned short dialect, XSQLDA* in,
                                    XSQLDA* out) {
    // The engine gives an input left out its default only in a call without it: one made for this execute, with the
    // same outputs as the call prepared.
    TGDS& gds = GetGDS();
    // A separate handle prepared for this execute only. It runs inside the caller's Busy/Release
    // pair and uses the same input and output areas.
    isc_stmt_handle call = 0;
    ISC_STATUS status = gds.isc_dsql_allocate_statement(FStatusVector, FGDSConnection->DatabaseHandleCell(), &call);
    if (status == 0) status = gds.isc_dsql_prepare(FStatusVector, tr, &call, 0, sql.c_str(), dialect, nullptr);
    if (status == 0) status = gds.isc_dsql_execute2(FStatusVector, tr, &call, dialect, in, out);
    // Freed with its own status array, so the execute's error left in FStatusVector is what the
    // caller checks.
    if (call != 0) {
        ISC_STATUS_ARRAY ignored{};
        gds.isc_dsql_free_statement(ignored, &call, DSQL_drop);
    }
    return status;
}

void TGDSCommand::Execute() {
    // A second execute while one is running does nothing.
    if (FState == csExecuting) return;
    // BreakExec only acts while FExecuting is set. The flag is cleared on both paths before the
    // AfterExecute callback runs.
    FExecuting = true;
    try {
        InternalExecute();
        // Outputs are read only after a successful execute.
        ReadOutParams();
        FExecuting = false;
        if (FAfterExecute) FAfterExecute(true);
    } catch (...) {
        FExecuting = false;
        if (FAfterExecute) FAfterExecute(false);
        throw;
    }
}

// Fetches the next row into the output area and reads its values into the output parameters.
// Returns false when the cursor has no more rows.
bool TGDSCommand::ExecuteNext() {
    if (FState == csExecuting) return false;
    FExecuting = true;
    try {
        // Needs an executed statement. A fetch, a prior execute or an open cursor all leave
        // csExecuted.
        if (FState != csExecuted) RaiseError(std::u16string(ClientMessageText(SCursorMustBeOpened)));
        FState = csExecuting;
        bool result = false;
        if (FSQLType == stSelect || FSQLType == stExecProcedure || FSQLType == stSelectForUpdate) {
            TGDS& gds = GetGDS();
            gds.Busy();
            const ISC_STATUS status =
                gds.isc_dsql_fetch(FStatusVector, &FStmtHandle, static_cast<unsigned short>(FGDSConnection->SQLDialect()),
                                   FOutXSQLDA ? FOutXSQLDA->GetXSQLDA() : nullptr);
            gds.Release();
            // Status 100 is the client's end-of-cursor answer and raises nothing.
            if (status == 100) {
                result = false;
            } else if (status == 0) {
                FState = csExecuted;
                result = true;
            } else {
                // The statement is of no further use: it goes now, so that the command prepares again.
                try {
                    // Any other status drops the statement before the error propagates.
                    Check(status);
                } catch (...) {
                    rtl::IgnoreExceptions([this] { Finish(); });
                    throw;
                }
            }
        } else {
            RaiseError(std::u16string(ClientMessageText(SNotResultSetStatement)));
        }
        // Parameter values are updated only when a row was fetched.
        if (result) ReadOutParams();
        FExecuting = false;
        if (FAfterExecute) FAfterExecute(true);
        return result;
    } catch (...) {
        FExecuting = false;
        if (FAfterExecute) FAfterExecute(false);
        throw;
    }
}

std::int16_t TGDSCommand::GetSQLTypeEx() const noexcept {
    // Reports 100 for text parsed as EXECUTE BLOCK, and otherwise the type the server gave at
    // Prepare.
    return FParsedSQLType == qtExecuteBlock ? 100 : FSQLType;
}

// Reads the counts at once, but only while a handle prepared on the current attachment exists.
void TGDSCommand::AskRowsAffectedNow() {
    FRowsAffectedPending = false;
    if (FStmtHandle != 0 && FGDSConnection && FGDSConnection->GetConnected() && !StatementLost()) GetRowsAffected();
}

bool TGDSCommand::HasRowsAffected() const noexcept {
    // No counts when counting is switched off, before Prepare, or for DDL and SET GENERATOR.
    if (!FQueryRowsAffected || FState < csPrepared || FSQLType == stDDL || FSQLType == stSetGenerator) return false;
    // A procedure call has counts only when the text was parsed as INSERT ... RETURNING or as
    // EXECUTE BLOCK.
    return FSQLType != stExecProcedure || FParsedSQLType == qtInsertReturning || FParsedSQLType == qtExecuteBlock;
}

// The counts are zeroed first, so a statement without counts reports 0 for each.
void TGDSCommand::GetRowsAffected() {
    FRowsInserted = FRowsUpdated = FRowsDeleted = FRowsAffected = 0;
    if (!HasRowsAffected()) return;
    const ISC_SCHAR request[] = {isc_info_sql_records};
    std::uint8_t reply[1024] = {};
    TGDS& gds = GetGDS();
    gds.Busy();
    const ISC_STATUS status = gds.isc_dsql_sql_info(FStatusVector, &FStmtHandle, 1, request, sizeof reply,
                                                    reinterpret_cast<ISC_SCHAR*>(reply));
    gds.Release();
    Check(status);
    if (reply[0] != isc_info_sql_records) RaiseError(std::u16string(ClientMessageText(SSQLInfoError)));
    // The reply is the item, a two-byte total length, then clusters of one item byte, a two-byte
    // length and a four-byte count. The walk never passes the total or the buffer.
    const int total = ReadLE16(reply + 1);
    std::size_t i = 3;
    const std::size_t end = std::min<std::size_t>(sizeof reply, 3 + static_cast<std::size_t>(std::max(total, 0)));
    while (i + 3 <= end && reply[i] != isc_info_end) {
        const std::uint8_t item = reply[i];
        const int length = ReadLE16(reply + i + 1);
        i += 3;
        // Only four-byte counts are read. A cluster of any other size ends the walk and keeps what
        // was already read.
        if (length != 4 || i + 4 > end) break;
        const std::int32_t value = ReadLE32(reply + i);
        i += 4;
        switch (item) {
            // Each recognized cluster fills one count. Other clusters, such as select counts, are
            // passed over.
            case isc_info_req_insert_count: FRowsInserted = value; break;
            case isc_info_req_update_count: FRowsUpdated = value; break;
            case isc_info_req_delete_count: FRowsDeleted = value; break;
            default: break;
        }
    }
    // The total is the sum of inserted, updated and deleted rows. For example, 3 inserted and 2
    // deleted gives 5.
    FRowsAffected = FRowsInserted + FRowsUpdated + FRowsDeleted;
}

std::u16string TGDSCommand::GetPlan() {
    if (!GetPrepared()) return {};
    // A plan exists only for these statement types. Anything else, or an unprepared command, gives
    // an empty text.
    if (FSQLType != stSelect && FSQLType != stUpdate && FSQLType != stDelete && FSQLType != stExecProcedure &&
        FSQLType != stSelectForUpdate)
        return {};
    std::vector<std::uint8_t> reply(16384);
    const ISC_SCHAR request[] = {isc_info_sql_get_plan, isc_info_end};
    TGDS& gds = GetGDS();
    gds.Busy();
    // One byte of the buffer is held back from the length the library is told.
    const ISC_STATUS status = gds.isc_dsql_sql_info(FStatusVector, &FStmtHandle, 2, request,
                                                    static_cast<short>(reply.size() - 1),
                                                    reinterpret_cast<ISC_SCHAR*>(reply.data()));
    gds.Release();
    Check(status);
    if (reply[0] != isc_info_sql_get_plan) return {};
    // The declared length is clamped to the buffer, so a reply that claims more than fits cannot
    // read past it.
    const int length = std::clamp<int>(ReadLE16(reply.data() + 1), 0, static_cast<int>(reply.size()) - 3);
    // Plan text arrives in the connection's character set and is shown as that set reads it.
    return rtl::Trim(ClientCharsetOf(FGDSConnection)
                         .Shown(std::string_view(reinterpret_cast<const char*>(reply.data()) + 3,
                                                 static_cast<std::size_t>(length))));
}

void TGDSCommand::BreakExec() {
    // Does nothing when no execute is running or there is no statement.
    if (!FExecuting || FStmtHandle == 0) return;
    // This runs on another thread than the interrupted call, which owns the command's status vector; the
    // connection's error hook is left to that call as well.
    ISC_STATUS_ARRAY statusVector{};
    TGDS& gds = GetGDS();
    ISC_STATUS status;
    // In the raise mode, the connection's current operation is cancelled through the database
    // handle.
    if (gds.CancelMode() == kCancelRaise) {
        status = gds.fb_cancel_operation(statusVector, FGDSConnection->DatabaseHandleCell(), fb_cancel_raise);
    } else {
        auto freeStatement = reinterpret_cast<gds_fn::isc_dsql_free_statement>(gds.fb_cancel_operation);
        status = freeStatement(statusVector, &FStmtHandle, kCancelUnprepare);
    }
    // Errors go through the unhooked path with the local status array.
    if (status > 0) RaiseClientError(statusVector, false);
}

// ---- properties

bool TGDSCommand::SetProp(int prop, const rtl::Variant& value) {
    // Each property sets a field that later calls read; unknown ids go to the base class. The
    // flags take effect at the next Prepare, bind or read, not on work already done.
    switch (prop) {
        case prUseDescribeParams: FUseDescribeParams = value.toBool(); return true;
        case prQueryRowsAffected: FQueryRowsAffected = value.toBool(); return true;
        case prParsedSQLType: FParsedSQLType = static_cast<TParsedSQLType>(value.toInt32()); return true;
        case prStreamedBlobs: FStreamedBlobs = value.toBool(); return true;
        case prCacheBlobs: FCacheBlobs = value.toBool(); return true;
        case prCacheArrays: FCacheArrays = value.toBool(); return true;
        default: return TVxCommand::SetProp(prop, value);
    }
}

bool TGDSCommand::GetProp(int prop, rtl::Variant& value) {
    // Some properties are computed on read: the plan asks the server each time.
    switch (prop) {
        case prUseDescribeParams: value = rtl::Variant(FUseDescribeParams); return true;
        case prQueryRowsAffected: value = rtl::Variant(FQueryRowsAffected); return true;
        case prParsedSQLType: value = rtl::Variant(static_cast<std::int32_t>(FParsedSQLType)); return true;
        case prStreamedBlobs: value = rtl::Variant(FStreamedBlobs); return true;
        case prCacheBlobs: value = rtl::Variant(FCacheBlobs); return true;
        case prCacheArrays: value = rtl::Variant(FCacheArrays); return true;
        case prSQLType: value = rtl::Variant(static_cast<std::uint16_t>(FSQLType)); return true;
        case prRowsAffected: value = rtl::Variant(RowsAffected()); return true;
        case prPlan: value = rtl::Variant::FromUString(GetPlan()); return true;
        case prRowsInserted: value = rtl::Variant(RowsInserted()); return true;
        case prRowsUpdated: value = rtl::Variant(RowsUpdated()); return true;
        case prRowsDeleted: value = rtl::Variant(RowsDeleted()); return true;
        default: return TVxCommand::GetProp(prop, value);
    }
}

// ---- SQL text and parameter markers

void TGDSCommand::SetSQL(const std::u16string& value) {
    // The user's text is kept as given, and FSQL holds the parsed text with "?" markers.
    FUserSQL = value;
    // New text is not a generated procedure call, so the call's head and the catalogue defaults no
    // longer apply.
    FProcCallHead.clear();
    FInputDefaults.clear();
    FProcedureInputsRead = false;
    const bool oldScan = FScanParams;
    // A batch child command turns scanning off, so its generated text does not rebuild the
    // parameters. The old setting is restored on both paths.
    if (FScanParams && FDisableParamScan) FScanParams = false;
    try {
        FSQL = ParseSQL(value, &FParams, u"");
    } catch (...) {
        FScanParams = oldScan;
        throw;
    }
    FScanParams = oldScan;
}

std::u16string TGDSCommand::ParseSQL(std::u16string_view sql, TParamDescs* params, std::u16string_view) {
    rtl::Assert(params != nullptr, kUnit);
    FParsedSQLType = qtUnknown;
    FParamsInfo.Clear();
    FScannedMarkers = -1;
    // Only a scan rebuilds the list. Without a scan, each marker maps onto the existing parameter
    // of its index.
    if (FScanParams) params->Clear();
    TQelParser parser(sql);
    parser.CharBytes = EngineCharBytes();
    // Blanks and comments are kept as tokens, because text between markers is copied through
    // unchanged.
    parser.OmitBlank = false;
    parser.OmitComment = false;
    parser.QuotedString = true;
    parser.Uppered = false;
    parser.DecSeparator = u'.';

    std::u16string out;
    out.reserve(sql.size() + sql.size() / 2);
    // Everything of sql before copied is already in out. Each marker copies the gap since the last
    // one and then writes "?".
    std::size_t copied = 0;  // text of sql up to here is in out
    bool firstSignificant = true;
    bool noMarkers = false;  // from here on a colon names no parameter
    bool returning = false;
    int lastSignificant = lcEnd;
    int markers = 0;             // every marker so far, "?" ones too
    // Indexes in the order of all markers, so unnamed inputs can later be moved to their places.
    std::vector<int> questions;  // the places of the "?" markers among all markers
    bool named = false;
    int depth = 0;
    // Follows the text to find where a RETURNING clause starts.
    TReturningClauseScan returningClause(sql, parser.CharBytes);
    // The names of the RETURNING clause's values; their outputs follow the inputs, as the statement's do.
    std::vector<std::u16string> retNames;
    std::u16string retName;
    const bool fbConnection = GetIsFBConnection();
    // A quoted name as the engine reads it: a doubled quote stands for one.
    auto unquoted = [this](std::u16string_view name) {
        return name.size() >= 2 && name.front() == u'"' ? QelSQLInfo().UnQuote(name) : std::u16string(name);
    };
    // Ends one RETURNING value's name and starts the next.
    auto addReturning = [&]() {
        if (!retName.empty()) retNames.push_back(std::move(retName));
        retName.clear();
    };
    std::u16string lexem;
    for (;;) {
        const int code = parser.GetNext(lexem);
        if (code == lcEnd) break;
        if (code == lcBlank || code == lcComment) continue;
        if (code == lxColon && !noMarkers) {
            // LexemPos is one-based, so this is the colon's zero-based index in sql.
            const std::size_t colonAt = static_cast<std::size_t>(parser.LexemPos() - 1);
            std::u16string name;
            const int next = parser.GetNext(name);
            // A quoted name without characters is none: the engine refuses it ("Zero length identifiers ...").
            const bool emptyQuoted = name == u"\"\"";
            // A name may be an identifier, a number or a keyword (code 100 or more). Anything else
            // after the colon means it is not a marker.
            if ((next == lcIdent || next == lcNumber || next >= 100) && !emptyQuoted) {
                name = unquoted(name);
                const std::size_t endAt =
                    static_cast<std::size_t>(parser.LexemPos() - 1 + parser.LexemLength());
                // For example, "WHERE ID = :id" is copied as "WHERE ID = ?". The marker's
                // one-based span covers ":id".
                out.append(sql.substr(copied, colonAt - copied));
                out.push_back(u'?');
                copied = endAt;
                TParamDesc* param = nullptr;
                if (FScanParams) {
                    named = true;
                    param = AddParam();
                    param->SetName(name);
                } else if (markers < params->Count()) {
                    param = params->Items(markers);
                }
                AddParamPosition(static_cast<std::int32_t>(colonAt + 1), static_cast<std::int32_t>(endAt + 1), param);
                ++markers;
                returningClause.TakeMarker();
                lastSignificant = lxQuestion;
            } else {
                // Not a marker: the token after the colon is pushed back, so the loop reads it
                // normally.
                parser.Back();
                returningClause.Take(code, static_cast<std::int32_t>(colonAt + 1), 1);
                lastSignificant = lxColon;
            }
            continue;
        }
        // Counts the "?" markers in the same order as named markers, so the indexes recorded here
        // match the parameter list.
        if (code == lxQuestion && !noMarkers) questions.push_back(markers++);
        // Depth keeps commas and AS inside parentheses from ending a RETURNING value or an EXECUTE
        // BLOCK's inputs.
        if (code == lxLeftBracket) ++depth;
        if (code == lxRightBracket) --depth;
        // The first significant word sets the statement's parsed type, or turns marker scanning
        // off for DDL.
        if (firstSignificant) {
            firstSignificant = false;
            // A DDL statement takes no parameters: its colons are array bounds and the variables of bodies.
            if (IsDDLStarter(code))
                noMarkers = true;
            else if (code == lxSELECT || code == lxWITH)
                FParsedSQLType = qtSelect;
            else if (code == lxINSERT)
                FParsedSQLType = qtInsert;
            else if (code == lxUPDATE)
                FParsedSQLType = qtUpdate;
            else if (code == lxDELETE)
                FParsedSQLType = qtDelete;
        }
        // EXECUTE followed by BLOCK marks an EXECUTE BLOCK.
        if (code == lxBLOCK && lastSignificant == lxEXECUTE) FParsedSQLType = qtExecuteBlock;
        // Only an EXECUTE BLOCK's inputs take parameters; its body, from the AS after them, names its variables
        // with colons.
        if (code == lxAS && depth == 0 && FParsedSQLType == qtExecuteBlock) noMarkers = true;
        // Every token is passed to the RETURNING scanner, which reports whether that clause begins
        // here.
        const bool clauseStarts = returningClause.Take(code, parser.LexemPos(), parser.LexemLength());
        if (returning) {
            if (code == lxComma && depth == 0) {
                addReturning();
            } else if (code == lcIdent || code == lcNumber || code >= 100) {
                const std::u16string part = unquoted(lexem);
                retName += retName.empty() ? u"RET_" + part : u"_" + part;
            }
        } else if (clauseStarts && fbConnection) {
            FParsedSQLType = qtInsertReturning;
            returning = true;
        }
        lastSignificant = code;
    }
    if (returning) addReturning();
    // Records every marker counted, "?" markers included.
    FScannedMarkers = markers;
    // A "?" has an input of its own, without a name, in its place: among named markers, and before the outputs,
    // which follow the inputs. A statement of "?" markers alone has none until a value is set.
    if (FScanParams && (named || !retNames.empty()))
        for (const int at : questions) {
            // Example: ":a, ?, :b" scans a and b first. The new unnamed parameter then moves from
            // the end to index 1, giving a, unnamed, b.
            AddParam();
            params->Move(params->Count() - 1, at);
        }
    if (FScanParams)
        for (std::u16string& name : retNames) {
            TParamDesc* p = AddParam();
            p->SetName(name);
            p->SetParamType(pdOutput);
        }
    // The text after the last marker is copied unchanged.
    out.append(sql.substr(std::min(copied, sql.size())));
    return out;
}

// ---- parameters: describe, bind, read back

int TGDSCommand::DescribeInto(TSQLDA& da, bool input) {
    TGDS& gds = GetGDS();
    const auto dialect = static_cast<unsigned short>(FGDSConnection->SQLDialect());
    // The first call may find that the area has too few entries. If the server reports 12 needed
    // and 8 exist, the area grows to 12 and the second call fills it.
    for (int attempt = 0; attempt < 2; ++attempt) {
        gds.Busy();
        const ISC_STATUS status = input ? gds.isc_dsql_describe_bind(FStatusVector, &FStmtHandle, dialect, da.GetXSQLDA())
                                        : gds.isc_dsql_describe(FStatusVector, &FStmtHandle, dialect, da.GetXSQLDA());
        gds.Release();
        Check(status);
        if (da.GetSqld() <= da.GetSqln()) break;
        da.AllocSQLDA(da.GetSqld());
    }
    return da.GetSqld();
}

int TGDSCommand::DescribedOutputCount() {
    // A zero-entry area is enough for the server to report how many outputs there are.
    TSQLDA probe(false, ClientLayout());
    probe.AllocSQLDA(0);
    TGDS& gds = GetGDS();
    const auto dialect = static_cast<unsigned short>(FGDSConnection->SQLDialect());
    gds.Busy();
    const ISC_STATUS status = gds.isc_dsql_describe(FStatusVector, &FStmtHandle, dialect, probe.GetXSQLDA());
    gds.Release();
    Check(status);
    return probe.GetSqld();
}

int TGDSCommand::CountStatementParams() {
    const auto inputs = static_cast<int>(DescribedInputs().size());
    // A select's outputs are columns and not parameters, so only other statements add their
    // outputs. The result is cached in FStatementParams until Finish.
    FStatementParams = inputs + (FSQLType != stSelect ? DescribedOutputCount() : 0);
    return FStatementParams;
}

void TGDSCommand::DescribeValues(bool input, std::vector<DescribedInput>& values) {
    TSQLDA da(false, ClientLayout());
    // Starts with 8 entries, and DescribeInto grows the area if the server needs more.
    da.AllocSQLDA(8);
    const int n = DescribeInto(da, input);
    values.resize(static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j) {
        const TSQLVARAccessor& var = da.GetSQLVars(j);
        DescribedInput& d = values[static_cast<std::size_t>(j)];
        // The nullable bit is dropped from the type, so comparisons use the plain type codes.
        d = {static_cast<std::int16_t>(var.GetSqlType() & ~1), var.GetSqlScale(), var.GetSqlSubtype(),
             var.GetSqlLen()};
        // The character count is the byte length divided by the set's bytes per character. A
        // 40-byte input at 4 bytes per character holds 10.
        if (d.Type == SQL_TEXT || d.Type == SQL_VARYING)
            d.Chars = static_cast<std::uint16_t>(
                d.Length / std::max(FGDSConnection->GetCharLength(d.Subtype & 0xFF, std::u16string()), 1));
    }
}

const std::vector<TGDSCommand::DescribedInput>& TGDSCommand::DescribedInputs() {
    // Described once per prepared statement. Finish clears the flag.
    if (!FInputsDescribed) {
        DescribeValues(true, FDescribedInputs);
        FInputsDescribed = true;
    }
    return FDescribedInputs;
}

const std::vector<TGDSCommand::DescribedInput>& TGDSCommand::DescribedOutputs() {
    if (!FOutputsDescribed) {
        // A select has no output parameters, so nothing is described.
        if (FSQLType == stSelect) FDescribedOutputs.clear();
        else DescribeValues(false, FDescribedOutputs);
        FOutputsDescribed = true;
    }
    return FDescribedOutputs;
}

// With input set, the inputs are described and matched by position onto the parameter list, adding
// any that are missing. Outputs then follow at count onward.
void TGDSCommand::DescribeParams(bool input, int count) {
    if (input) {
        CheckSQLDA(0, 0);
        const int n = DescribeInto(*FInXSQLDA, true);
        // A batch describe fills the areas but leaves the parameter list as the user declared it.
        if (!FBatchDescribe)
            for (int j = 0; j < n; ++j) {
                TQelParamDesc* param;
                if (j < FParams.Count()) {
                    param = static_cast<TQelParamDesc*>(FParams.Items(j));
                } else {
                    param = static_cast<TQelParamDesc*>(AddParam());
                    param->SetParamType(pdInput);
                }
                DescribeParam(param->GetName(), *param, FInXSQLDA->GetSQLVars(j));
            }
        // On the input path, count becomes the number of described inputs, and outputs are placed
        // after them.
        count = n;
    }
    int outputs = 0;
    if (FSQLType != stSelect) {
        outputs = DescribeInto(*FOutXSQLDA, false);
        if (!FBatchDescribe)
            for (int j = 0; j < outputs; ++j) {
                TQelParamDesc* param;
                if (count + j < FParams.Count()) {
                    param = static_cast<TQelParamDesc*>(FParams.Items(count + j));
                } else {
                    param = static_cast<TQelParamDesc*>(AddParam());
                    param->SetParamType(pdOutput);
                }
                // When only outputs are described, a declared output keeps its type unless it has
                // none.
                if (input || param->GetDataType() == dtUnknown)
                    DescribeParam(param->GetName(), *param, FOutXSQLDA->GetSQLVars(j));
            }
    }
    if (input && !FBatchDescribe)
        while (FParams.Count() > count + outputs) FParams.Delete(FParams.Count() - 1);
}

void TGDSCommand::DescribeParam(const std::u16string& name, TQelParamDesc& param, TSQLVARAccessor& var) {
    // An unnamed parameter takes the server's alias for the column.
    param.SetName(name.empty() ? var.GetAliasName() : name);
    param.SetScale(0);
    param.SetPrecision(0);
    const int len = var.GetSqlLen();
    const int scale = var.GetSqlScale();
    const int subtype = var.GetSqlSubtype();
    TDataType type = dtUnknown;
    TDataType subType = dtUnknown;
    int size = 0;
    TGDSConnection& c = *FGDSConnection;
    switch (var.GetSqlType()) {
        case SQL_TEXT:
        case SQL_VARYING: {
            const bool fixed = var.GetSqlType() == SQL_TEXT;
            // Character set id 1 in the low byte of the subtype maps to byte types, sized in
            // bytes.
            if ((subtype & 0xFF) == 1) {
                type = fixed ? dtBytes : dtVarBytes;
                size = len;
            } else if (c.UseUnicode()) {
                type = fixed ? dtFixedWideString : dtWideString;
                // On a Unicode connection the size is in characters and the entry length is
                // rounded down to whole characters. Length 41 at 4 bytes per character gives size
                // 10 and length 40.
                const int charLength = std::max(c.GetCharLength(subtype & 0xFF, var.GetSqlName()), 1);
                size = len / charLength;
                var.SetSqlLen(static_cast<std::uint16_t>(charLength * size));
            } else {
                type = fixed ? dtFixedString : dtString;
                size = len;
            }
            break;
        }
        case SQL_FLOAT: type = dtFloat; subType = dtSingle; break;
        case SQL_DOUBLE: type = dtFloat; subType = dtFloat; break;
        case SQL_SHORT:
        case SQL_LONG:
        case SQL_INT64: {
            const int sqlType = var.GetSqlType();
            type = sqlType == SQL_SHORT ? dtInt16 : sqlType == SQL_LONG ? dtInt32 : dtInt64;
            const int precision = sqlType == SQL_SHORT ? kIntegerPrecision / 2
                                  : sqlType == SQL_LONG ? kIntegerPrecision
                                                        : kIntegerPrecision * 2;
            param.SetPrecision(precision);
            // A scaled integer, or a subtyped one when the connection maps numerics simply,
            // becomes a decimal type.
            if (scale != 0 || (c.SimpleNumericMap() && subtype != 0)) {
                const bool bcd = EnableBCD() || c.EnableBCD();
                const bool fmtbcd = EnableFMTBCD() || c.EnableFMTBCD();
                // Scale -2 with BCD enabled becomes currency. Scale -6 becomes BCD when FMTBCD is
                // enabled and the dialect is not 1, and otherwise a float.
                if (scale >= -4 && bcd)
                    type = dtCurrency;
                else if (c.SQLDialect() != 1 && fmtbcd)
                    type = dtBCD;
                else
                    type = dtFloat;
                // The scale is stored as a positive number of places.
                param.SetScale(-scale);
            }
            break;
        }
        case SQL_BOOLEAN:
        case SQL_BOOLEAN + 1: type = dtBoolean; subType = dtBoolean; break;
        case SQL_TYPE_TIME: type = dtTime; break;
        case SQL_TYPE_DATE: type = dtDate; break;
        case SQL_TIMESTAMP: type = dtDateTime; break;
        case SQL_BLOB:
        case SQL_QUAD:
            // A text blob (subtype 1) becomes a memo when memos are enabled. It is a wide memo on
            // a Unicode connection whose database character set is among those listed.
            if (c.EnableMemos() && subtype == 1) {
                const int db = c.DBCharsetId();
                type = c.UseUnicode() && (db == 0 || db == 3 || db == 4 || (db == 59 && GetGDS().Version() > 70000))
                           ? dtWideMemo
                           : dtMemo;
            } else {
                type = dtBlob;
            }
            break;
        case SQL_ARRAY: type = dtArray; break;
        default: RaiseError(std::u16string(CoreMessageText(SDataTypeNotSupported)));
    }
    param.SetDataType(type);
    param.SetSubDataType(subType);
    param.SetSize(size);
    // The buffer is allocated once and kept if the parameter already has one.
    if (!param.BufferAllocated()) param.AllocBuffer();
}

const std::vector<TGDSCommand::Position>& TGDSCommand::Positions() {
    std::vector<Position>& positions = FPositions;
    // A plain command has one position per parameter, all at FRowItem.
    if (!FBatchOwner) {
        positions.resize(static_cast<std::size_t>(FParams.Count()));
        Position* at = positions.data();
        for (const auto& p : FParams) *at++ = {static_cast<TQelParamDesc*>(p.get()), FRowItem};
        return positions;
    }
    positions.clear();
    const int r = FBatchOwner->ParamsInfo().Count();
    if (r == 0) return positions;
    // A batch child takes the owner's markers once per row. With 2 markers, 3 rows and offset 10
    // the items are 10, 10, 11, 11, 12, 12.
    for (int row = 0; row < FBatchIters; ++row)
        for (int m = 0; m < r; ++m) {
            auto* p = static_cast<TQelParamDesc*>(FBatchOwner->ParamsInfo().Items(m)->ParamRef);
            if (!p) RaiseError(u"Parameter of marker " + rtl::IntToStr(m + 1) + u" is not declared");
            positions.push_back({p, row + FBatchOffset});
        }
    return positions;
}

bool TGDSCommand::RebindInputs() {
    const int count = FParams.Count();
    // Reuses the existing input area only in the plain case. There must be no batch and no
    // procedure, and inputs must be described, one per parameter.
    if (FBatchOwner || FSQLType == stExecProcedure || count == 0 || !FInputsDescribed ||
        static_cast<int>(FDescribedInputs.size()) != count)
        return false;
    // The areas must still have one input entry per parameter and no output entries.
    if (!FInXSQLDA || !FOutXSQLDA || FInXSQLDA->GetSqln() != count || FOutXSQLDA->GetSqln() != 0) return false;
    // The areas' layout is the client library's, which stays while the statement is prepared.
    if (FInXSQLDA->GetUseUnicode() != (FGDSConnection && FGDSConnection->UseUnicode())) return false;
    int in = 0;
    for (const auto& item : FParams) {
        auto& p = static_cast<TQelParamDesc&>(*item);
        const TDataType t = p.GetDataType();
        // Every parameter must be a bound input of a plain type. Otherwise the full BindParams
        // runs.
        if (!IsInputDirection(p.GetParamType()) || !p.GetIsBound() || IsBlobKind(t) || t == dtArray) return false;
        BindParam(p, FRowItem, FInXSQLDA->GetSQLVars(in), true, &FDescribedInputs[static_cast<std::size_t>(in)]);
        ++in;
    }
    // No blob or array can be bound on this path, so WriteParamObjects has nothing to write.
    FParamObjects = false;
    return true;
}

void TGDSCommand::BindParams() {
    // Texts recorded for RestateTextTruncation belong to a single bind.
    FBeyondTexts.clear();
    if (RebindInputs()) return;
    const std::vector<Position>& positions = Positions();
    int inputs = 0, unbound = 0, outputs = 0;
    bool needDescribe = false, objects = false;
    for (const Position& pos : positions) {
        TQelParamDesc& p = *pos.param;
        const TDataType kind = p.GetDataType();
        // Blob and array values need WriteParamObjects after binding.
        if (IsBlobKind(kind) || kind == dtArray) objects = true;
        if (IsInputDirection(p.GetParamType())) {
            ++inputs;
            // An unbound input gets no entry in the input area.
            if (!p.GetIsBound()) ++unbound;
        } else {
            ++outputs;
            const TDataType t = p.GetDataType();
            const int maxString = FConnection ? p.GetMaxStringSize(FConnection) : 0;
            // An output needs the server's description when its type is unknown, its text size is
            // not yet set or is the default maximum, or it is a BCD without places.
            if (t == dtUnknown ||
                ((t == dtString || t == dtWideString || t == dtFixedString || t == dtFixedWideString || t == dtBytes ||
                  t == dtVarBytes) &&
                 (p.GetSize() == 0 || p.GetSize() == maxString)) ||
                (t == dtBCD && p.GetScale() == 0))
                needDescribe = true;
        }
    }
    CheckSQLDA(inputs - unbound, outputs);
    // Used by LeavesOutInputs to tell how many inputs the call passes.
    FBoundInputs = inputs - unbound;
    // A procedure's outputs all need a place, declared or not.
    if (FSQLType == stExecProcedure && FServerOutputs < 0) FServerOutputs = DescribedOutputCount();
    // A procedure with more outputs than declared needs an entry for each. The area grows and is
    // described again.
    if (FSQLType == stExecProcedure && FServerOutputs > outputs && !needDescribe) {
        FOutXSQLDA->AllocSQLDA(FServerOutputs);
        DescribeInto(*FOutXSQLDA, false);
    }
    if (needDescribe) {
        // Only the output area is described; the parameter list follows the server's outputs.
        DescribeParams(false, inputs);
        FOutXSQLDA->AllocSQLDA(std::max<int>(outputs, FOutXSQLDA->GetSqld()));
    }
    // Inputs are bound as the statement describes them where the value allows: the server then takes them
    // without converting them first. A procedure's call that leaves inputs at its end to their defaults was
    // described with all of them: each input given has its own entry.
    const DescribedInput* described = nullptr;
    // Inputs are matched to their description only when every input is bound, or when a procedure
    // call leaves trailing ones to their defaults.
    if (inputs > 0 && (unbound == 0 || LeavesOutInputs())) {
        const std::vector<DescribedInput>& all = DescribedInputs();
        // A count that differs means the parameters do not match the statement. No description is
        // used then.
        if (static_cast<int>(all.size()) == inputs) described = all.data();
    }
    // Outputs as the statement describes them: a text takes all the room its value may need.
    const std::vector<DescribedInput>* describedOutputs = outputs > 0 ? &DescribedOutputs() : nullptr;
    // Inputs and outputs each take their own entries in order, whatever order they are declared in.
    int in = 0, out = 0, place = 0;
    for (const Position& pos : positions) {
        TQelParamDesc& p = *pos.param;
        if (IsInputDirection(p.GetParamType())) {
            // place counts every input, bound or not, while in counts only entries. With a bound,
            // b unbound and c bound, c uses description 2 but entry 1.
            const DescribedInput* own = described ? described + place : nullptr;
            ++place;
            if (!p.GetIsBound()) continue;
            BindParam(p, pos.item, FInXSQLDA->GetSQLVars(in++), true, own);
        } else {
            // More declared outputs than entries cannot be bound.
            if (out >= FOutXSQLDA->GetSqln()) RaiseError(u"Too many output parameters for the statement");
            const auto k = static_cast<std::size_t>(out);
            const DescribedInput* own =
                describedOutputs && k < describedOutputs->size() ? &(*describedOutputs)[k] : nullptr;
            BindParam(p, pos.item, FOutXSQLDA->GetSQLVars(out++), false, own);
        }
    }
    // Described outputs without a declared parameter are fetched into spare buffers.
    const int total = FOutXSQLDA->GetSqln();
    // Each spare entry gets its length plus 8 bytes and its own indicator, and is marked nullable,
    // so the client can write into every entry.
    FSpareOutputs.resize(static_cast<std::size_t>(std::max(total - out, 0)));
    FSpareIndicators.assign(FSpareOutputs.size(), 0);
    for (int j = out; j < total; ++j) {
        TSQLVARAccessor& var = FOutXSQLDA->GetSQLVars(j);
        auto& buffer = FSpareOutputs[static_cast<std::size_t>(j - out)];
        buffer.assign(static_cast<std::size_t>(var.GetSqlLen()) + 8, 0);
        var.SetSqlData(buffer.data());
        var.SetSqlInd(&FSpareIndicators[static_cast<std::size_t>(j - out)]);
        var.SetSqlType(static_cast<std::int16_t>(var.GetSqlType() | 1));
    }
    // All entries, declared or spare, are given to the client.
    FOutXSQLDA->SetSqld(static_cast<std::int16_t>(total));
    // Records whether WriteParamObjects has objects to write.
    FParamObjects = objects;
}

void TGDSCommand::BindParam(TQelParamDesc& p, int item, TSQLVARAccessor& var, bool input,
                            const DescribedInput* described) {
    TGDSConnection& c = *FGDSConnection;
    const bool unicode = c.UseUnicode();
    const TParamDirection dir = p.GetParamType();
    const bool output = dir == pdOutput || dir == pdResult;
    const TDataType type = p.GetDataType();

    std::int64_t outputTextLength = 0;
    // An output text's length is fixed before its buffer is set up. A byte output of unknown size
    // takes the entry's length.
    if (output) {
        const int maxString = FConnection ? p.GetMaxStringSize(FConnection) : 0;
        const bool unknownSize = p.GetSize() == 0 || p.GetSize() == maxString;
        if (type == dtString || type == dtFixedString || type == dtWideString || type == dtFixedWideString)
            outputTextLength = FitOutputText(p, var, described, unknownSize);
        if ((type == dtBytes || type == dtVarBytes) && unknownSize) p.SetSize(var.GetSqlLen());
    }
    // The entry's indicator points at the parameter's own indicator. A null value reads -1 there,
    // and the client writes output nullness back into it.
    p.SyncIndicator(item);
    var.SetSqlInd(p.IndicatorPtr(item));
    var.SetSqlPrecision(0);
    void* data = p.ValuePtr(item);
    const bool isNull = *p.IndicatorPtr(item) == -1;

    switch (type) {
        case dtUnknown:
            // An untyped parameter is accepted only as a null input, bound as an empty nullable
            // text.
            if (!(isNull && input))
                RaiseError(CoreMessageFormat(SUnknownParamDataType, p.GetName()).empty()
                               ? u"Unknown data type of parameter " + p.GetName()
                               : CoreMessageFormat(SUnknownParamDataType, p.GetName()));
            var.SetSqlType(SQL_TEXT + 1);
            var.SetSqlLen(0);
            break;
        case dtString:
        case dtFixedString:
        case dtWideString:
        case dtFixedWideString:
        case dtGuid: {
            const bool wide = type == dtWideString || type == dtFixedWideString || type == dtGuid;
            const bool fixed = type == dtFixedString || type == dtFixedWideString;
            // An input text of variable length goes as VARYING: see StableBindLength.
            const bool varying = (output && (type == dtString || type == dtWideString)) || (input && !fixed);
            var.SetSqlType(static_cast<std::int16_t>((varying ? SQL_VARYING : SQL_TEXT) + 1));
            var.SetSqlScale(0);
            // On a UTF-8 connection the text is UTF-8, and declared so: the server then takes it as its parameter
            // is described instead of converting it from NONE first.
            var.SetSqlSubtype(static_cast<std::int16_t>(input && c.CharsetId() == kCharsetUtf8 ? kCharsetUtf8 : 0));
            if (type == dtGuid) {
                var.SetSqlLen(0);
                data = nullptr;
                break;
            }
            std::int64_t length = 0;
            if (input) {
                const int prefix = varying ? 2 : 0;
                // The described VARYING, declared in the connection's character set: a value that fits it goes
                // in it.
                const std::int64_t exact = varying && described && described->Type == SQL_VARYING &&
                                                   c.CharsetId() == kCharsetUtf8 &&
                                                   (described->Subtype & 0xFF) == kCharsetUtf8
                                               ? described->Length
                                               : 0;
                // A text for a NONE or OCTETS column goes as the bytes it is; any other in the connection's set.
                const bool binary = described && IsBinaryText(described->Type, described->Subtype);
                // A NONE or OCTETS input takes the value's bytes unchanged and is declared OCTETS.
                const TClientCharset& charset = binary ? TClientCharset::Bytes() : c.ClientCharset();
                if (binary) var.SetSqlSubtype(kCharsetOctets);
                const int describedChars = described ? described->Chars : 0;
                // The text's characters as the engine counts them, for a refusal.
                auto chars = [&] {
                    return binary ? length : ValueChars(p, item, wide, charset.Form() == TClientCharset::TForm::Bytes);
                };
                // The value is converted when the connection is Unicode, the value is wide, or the
                // character set does not pass bytes through.
                if (unicode || wide || !charset.PassesBytes()) {
                    // Room is sized for 4 bytes per declared character, with at least 2. Size 100
                    // gives 400.
                    const std::int64_t most = std::max<std::int64_t>(std::int64_t{4} * std::max(p.GetSize(), 0), 2);
                    if (most > INT32_MAX - 2) RaiseTooLarge(most);
                    // The client reads a VARYING's whole declared length.
                    const std::int64_t need =
                        varying ? std::max<std::int64_t>({most, StableBindLength(most), exact}) + prefix : most;
                    std::uint8_t* buffer = p.ConversionBuffer(item, static_cast<std::int32_t>(need));
                    if (!isNull) {
                        // All the text a setter stored, NULs inside included.
                        const std::int32_t stored = p.StoredTextLength(item);
                        std::uint8_t* out = buffer + prefix;
                        const int room = p.ConversionBufferSize(item) - prefix;
                        const auto fit = static_cast<std::size_t>(std::max(room, 0));
                        if (wide) {
                            const auto* text = reinterpret_cast<const char16_t*>(p.ValuePtr(item));
                            const std::size_t units = stored >= 0 ? static_cast<std::size_t>(stored) : rtl::StrLenW(text);
                            // The encoded length is what Encode writes, at most fit bytes, after
                            // the prefix.
                            length = static_cast<std::int64_t>(charset.Encode(std::u16string_view(text, units), out, fit));
                        } else {
                            const auto* text = reinterpret_cast<const char*>(p.ValuePtr(item));
                            const std::size_t bytes = stored >= 0 ? static_cast<std::size_t>(stored) : std::strlen(text);
                            length = static_cast<std::int64_t>(charset.Encode(std::string_view(text, bytes), out, fit));
                        }
                    }
                    data = buffer;
                } else {
                    // Bytes pass through unchanged. Without a stored length, the text is measured
                    // up to a NUL within the value's size.
                    if (!isNull && data) {
                        const std::int32_t stored = p.StoredTextLength(item);
                        length = stored >= 0 ? stored
                                             : static_cast<std::int64_t>(::strnlen(
                                                   static_cast<const char*>(data), static_cast<std::size_t>(p.ValueSize())));
                    }
                    if (varying) {
                        if (length > kMaxBindLength) RefuseLongText(describedChars, length, chars());
                        // Copies into a buffer with room for the prefix. A 10-byte text without
                        // exact gets max(10, 32) + 2 = 34 bytes.
                        const std::int64_t room = std::max<std::int64_t>(
                            {length, StableBindLength(length), exact >= length ? exact : 0});
                        std::uint8_t* buffer = p.ConversionBuffer(item, static_cast<std::int32_t>(room) + prefix);
                        if (length > 0) std::memcpy(buffer + prefix, data, static_cast<std::size_t>(length));
                        data = buffer;
                    }
                }
                // Only a value longer than its described input can be cut inside a character.
                if (described && length > described->Length)
                    CheckCutAtWholeCharacter(described->Type, described->Subtype, described->Length,
                                             static_cast<const std::uint8_t*>(data) + prefix, length);
                if (varying) {
                    // Repeated here because the converting path has not yet checked the limit.
                    if (length > kMaxBindLength) RefuseLongText(describedChars, length, chars());
                    auto* buffer = static_cast<std::uint8_t*>(data);
                    // The server takes a value in the described VARYING as it is, without the character count
                    // of a conversion: a text beyond its column by trailing spaces would be stored whole. (There
                    // is no described VARYING when the parameters do not match the statement's inputs.)
                    // Counted as UTF-8 where the bound text is UTF-8, else by bytes (never fewer than its
                    // characters).
                    const bool utf8Text =
                        !binary && (charset.Form() == TClientCharset::TForm::Utf8 ||
                                    charset.Form() == TClientCharset::TForm::Utf8BasicPlane ||
                                    (charset.Form() == TClientCharset::TForm::Bytes && (unicode || wide)));
                    const bool beyond = described && length > described->Chars &&
                                        MayExceedColumn(buffer + prefix, length, utf8Text, described->Length,
                                                        described->Chars);
                    // A value that fits the described VARYING goes exactly as described: its
                    // declared length, subtype and prefix. The server takes it without converting.
                    if (exact > 0 && exact >= length && !beyond && p.ConversionBufferSize(item) >= exact + prefix) {
                        const auto n = static_cast<std::uint16_t>(length);
                        // The prefix holds the value's own length. The declared length tells the
                        // client how many bytes to read.
                        std::memcpy(buffer, &n, 2);
                        var.SetSqlLen(static_cast<std::uint16_t>(exact));
                        var.SetSqlSubtype(described->Subtype);
                        break;
                    }
                    // A value beyond its column, beyond the largest VARYING, or beyond its buffer
                    // goes as fixed text of its own length.
                    if (beyond || length > kMaxBindLength - 2 ||
                        p.ConversionBufferSize(item) < StableBindLength(length) + prefix) {
                        // Beyond its column, longer than any VARYING or than its buffer holds: as fixed text of its
                        // own length. Beyond its column, declared in the connection's character set as well, which
                        // the server converts character by character: it cuts trailing spaces to the column, and a
                        // refusal names the column's length and the text's in one unit (a text declared NONE it
                        // measures by what fitted).
                        std::memmove(buffer, buffer + prefix, static_cast<std::size_t>(length));
                        var.SetSqlType(SQL_TEXT + 1);
                        var.SetSqlLen(static_cast<std::uint16_t>(length));
                        if (beyond && !binary) var.SetSqlSubtype(static_cast<std::int16_t>(c.CharsetId()));
                        // Only FSS texts are recorded, for RestateTextTruncation to restate a
                        // byte-count refusal in characters.
                        if (beyond && !binary && c.CharsetId() == kCharsetFss)
                            FBeyondTexts.push_back({length, Utf8Chars(buffer, length), described->Length,
                                                    described->Chars});
                        break;
                    }
                    // The usual VARYING: the prefix carries the true length, and the declared
                    // length is rounded up. A 10-byte text is declared 32, and its buffer holds at
                    // least 34.
                    const auto n = static_cast<std::uint16_t>(length);
                    std::memcpy(buffer, &n, 2);
                    var.SetSqlLen(StableBindLength(length));
                    break;
                }
            } else {
                // Output length comes from FitOutputText.
                length = outputTextLength;
                if (length > kMaxBindLength) RefuseOutputBeyondBind(p, length);
                // A NONE or OCTETS output is bytes, as its column is: asked for as octets, which the engine hands on
                // as they are, and not read as a text of the connection's set.
                const bool binary = described && IsBinaryText(described->Type, described->Subtype);
                if (binary) var.SetSqlSubtype(kCharsetOctets);
                // The client writes the connection's set; a converting one is read back into the value.
                if (unicode || wide || (!binary && c.ClientCharset().Converts())) {
                    std::uint8_t* buffer = p.ConversionBuffer(item, static_cast<std::int32_t>(length + 2));
                    data = buffer;
                }
            }
            // Covers both fixed input text and every output text.
            if (length > kMaxBindLength) RaiseTooLarge(length);
            var.SetSqlLen(static_cast<std::uint16_t>(length));
            break;
        }
        case dtBytes:
        case dtVarBytes: {
            var.SetSqlType(static_cast<std::int16_t>((type == dtVarBytes ? SQL_VARYING : SQL_TEXT) + 1));
            var.SetSqlScale(0);
            var.SetSqlSubtype(1);  // octets: no character conversion
            std::int64_t length;
            // Fixed bytes, and all byte outputs, use the parameter's size. An input of variable
            // bytes takes its length from the two-byte prefix in the value itself.
            if (output || type == dtBytes) {
                length = std::max(p.GetSize(), 0);
            } else {
                std::uint16_t n = 0;
                if (data) std::memcpy(&n, data, 2);
                length = n;
                // The client reads a VARYING's length from the value itself.
            }
            if (length > kMaxBindLength) RaiseTooLarge(length);
            var.SetSqlLen(static_cast<std::uint16_t>(length));
            break;
        }
        case dtDate:
        case dtTime:
        case dtDateTime:
        case dtSQLTimeStamp: {
            // DATE and TIME exist only in dialect 3 databases. Elsewhere both go as TIMESTAMP.
            const int dbDialect = c.DBSQLDialect();
            void* internal = p.InternalValuePtr(item);
            // Only a non-null input is converted, into the parameter's internal buffer, which the
            // entry then points at.
            const rtl::TDateTime dt = input && !isNull ? p.GetAsDateTime(item) : 0;
            if (type == dtDate && dbDialect >= 3) {
                var.SetSqlType(SQL_TYPE_DATE + 1);
                var.SetSqlLen(4);
                if (input) DateTimeToSQLDate(*static_cast<ISC_DATE*>(internal), dt);
            } else if (type == dtTime && dbDialect >= 3) {
                var.SetSqlType(SQL_TYPE_TIME + 1);
                var.SetSqlLen(4);
                if (input) DateTimeToSQLTime(*static_cast<ISC_TIME*>(internal), dt);
            } else {
                var.SetSqlType(SQL_TIMESTAMP + 1);
                var.SetSqlLen(8);
                if (input) DateTimeToSQLTimeStamp(*static_cast<ISC_TIMESTAMP*>(internal), dt);
            }
            var.SetSqlScale(0);
            data = internal;
            break;
        }
        case dtInt8:
        case dtInt16:
        case dtUInt8:
        case dtUInt16:
            // A narrow integer output whose column may hold more is read as a 64-bit integer.
            // ReadNarrowIntegerOutput then checks the range.
            if (output && described && !HoldsWholly(*described, false)) {
                data = BindWholeIntegerOutput(p, item, var);
                break;
            }
            var.SetSqlType(SQL_SHORT + 1);
            var.SetSqlScale(0);
            var.SetSqlLen(2);
            break;
        case dtInt32:
            if (output && described && !HoldsWholly(*described, true)) {
                data = BindWholeIntegerOutput(p, item, var);
                break;
            }
            var.SetSqlType(SQL_LONG + 1);
            var.SetSqlScale(0);
            var.SetSqlLen(4);
            break;
        case dtSingle:
            var.SetSqlType(SQL_FLOAT + 1);
            var.SetSqlScale(0);
            var.SetSqlLen(4);
            // The item holds a double. It is narrowed into a 4-byte conversion buffer, and a value
            // beyond a float is refused before the call.
            if (input && data) {
                double d;
                std::memcpy(&d, data, 8);
                float f = 0;
                if (!isNull && !rtl::DoubleToSingle(d, f)) {
                    // As the engine refuses such a cast.
                    RaiseError(u"Numeric value " + rtl::FloatToStr(d) + u" of " + ParamCaption(p, u"parameter") +
                               u" is out of the range of a single");
                }
                std::memcpy(p.ConversionBuffer(item, 4), &f, 4);
                data = p.ConversionBuffer(item, 4);
            }
            break;
        case dtFloat:
            var.SetSqlType(SQL_DOUBLE + 1);
            var.SetSqlScale(0);
            var.SetSqlLen(8);
            // A double bound to an exact numeric is checked against the column's range first, so
            // the refusal names the parameter.
            if (input && !isNull && described &&
                (described->Type == SQL_SHORT || described->Type == SQL_LONG || described->Type == SQL_INT64)) {
                double d;
                std::memcpy(&d, data, 8);
                const int bytes = described->Type == SQL_SHORT ? 2 : described->Type == SQL_LONG ? 4 : 8;
                const int places = -described->Scale;
                if (!FloatFitsExact(d, bytes, places)) RefuseFloatBeyondColumn(p, d, bytes, places);
            }
            break;
        case dtInt64:
        case dtUInt32:
            var.SetSqlScale(0);
            // A 64-bit integer for a FLOAT input is converted here to a float in one step.
            if (input && type == dtInt64 && described && described->Type == SQL_FLOAT) {
                // The server makes a float of a 64-bit integer through a double, rounding twice.
                std::int64_t whole = 0;
                if (!isNull) std::memcpy(&whole, data, 8);
                const auto f = static_cast<float>(whole);
                data = p.ConversionBuffer(item, 4);
                std::memcpy(data, &f, 4);
                var.SetSqlType(SQL_FLOAT + 1);
                var.SetSqlLen(4);
                break;
            }
            var.SetSqlType(SQL_INT64 + 1);
            var.SetSqlLen(8);
            break;
        // Currency goes as a 64-bit integer with four places.
        case dtMoney:
        case dtCurrency:
            var.SetSqlType(SQL_INT64 + 1);
            var.SetSqlScale(-4);
            var.SetSqlLen(8);
            break;
        case dtBCD:
            try {
                // BCD overflow is raised again with the parameter's caption added.
                data = input ? BindBcd(p, item, var, isNull, described) : BindBcdOutput(p, item, var, described);
            } catch (const rtl::EOverflow& e) {
                RaiseError(ParamCaption(p, u"Parameter") + u": " + e.message());
            }
            break;
        case dtBoolean: {
            const TGDS& gds = GetGDS();
            // The boolean's entry type depends on the library version and, below that version, on
            // whether the server is Firebird.
            if (gds.Version() < 70000) {
                const bool native = GetIsFBConnection() && gds.Version() >= 30000 &&
                                    (p.GetSubDataType() == dtBoolean || p.GetSubDataType() == 0);
                if (native) {
                    var.SetSqlType(SQL_BOOLEAN + 1);
                    var.SetSqlLen(1);
                    // A native boolean output is one byte. The first two bytes are cleared, so
                    // ReadOutParams can widen it to a 16-bit value.
                    if (output && data) std::memset(data, 0, 2);
                } else {
                    var.SetSqlType(SQL_SHORT + 1);
                    var.SetSqlLen(2);
                }
            } else {
                var.SetSqlType(590 + 1);
                var.SetSqlLen(2);
            }
            var.SetSqlScale(0);
            break;
        }
        case dtBlob:
        case dtMemo:
        case dtWideMemo: {
            var.SetSqlType(SQL_BLOB + 1);
            var.SetSqlScale(0);
            var.SetSqlLen(8);
            auto* blob = dynamic_cast<TQelBlob*>(p.FindObject(item));
            // A parameter without a client blob gets one, copying any plain blob value. With no
            // value at all, it is marked null.
            if (!blob) {
                // A plain value blob (or none) becomes a client blob of the parameter.
                auto* plain = dynamic_cast<TBlob*>(p.FindObject(item));
                core::SharedRef<TQelBlob> made(new TQelBlob(static_cast<isc_db_handle>(0), static_cast<isc_tr_handle>(0)));
                made->SetIsUnicode(type == dtWideMemo || (plain && plain->IsUnicode()));
                if (plain) made->Assign(plain);
                p.SetAsObject(item, made.get());
                blob = made.get();
                if (!plain) *p.IndicatorPtr(item) = -1;
            }
            // The blob is tied to this command's connection and transaction, so WriteParamObjects
            // and later reads use them.
            blob->SetConnection(FGDSConnection);
            blob->SetTransaction(FGDSTransaction);
            blob->SetStreamed(FStreamedBlobs);
            // A text goes in the connection's character set, but to a NONE or OCTETS blob as it is.
            const bool binary = type == dtBlob || (described && (described->Scale == kCharsetNone ||
                                                                 described->Scale == kCharsetOctets));
            blob->SetClientCharset(binary ? nullptr : c.SharedClientCharset());
            var.SetSqlSubtype(static_cast<std::int16_t>(blob->GetSubType()));
            // The client reads and writes the blob's id through this cell.
            data = blob->GetIDPtr();
            break;
        }
        case dtArray: {
            var.SetSqlType(SQL_ARRAY + 1);
            var.SetSqlLen(8);
            auto* array = dynamic_cast<TCustomQelArray*>(p.FindObject(item));
            // A missing array object is created empty and marked null.
            if (!array) {
                core::SharedRef<TCustomQelArray> made(
                    new TCustomQelArray(static_cast<isc_db_handle>(0), static_cast<isc_tr_handle>(0)));
                p.SetAsObject(item, made.get());
                *p.IndicatorPtr(item) = -1;
                array = made.get();
            }
            array->SetConnection(FGDSConnection);
            array->SetTransaction(FGDSTransaction);
            var.SetSqlScale(static_cast<std::int16_t>(array->GetItemScale()));
            // The client reads the id from, and writes an output id into, the array's own cell.
            data = array->GetArrayIDPtr();
            break;
        }
        default: break;
    }
    // Every entry points at its data here. A null pointer is left for the GUID case.
    var.SetSqlData(data);
}

// Sets the output's size to everything the client may write, and returns the byte length of its
// entry.
std::int64_t TGDSCommand::FitOutputText(TQelParamDesc& p, const TSQLVARAccessor& var, const DescribedInput* described,
                                        bool unknownSize) {
    const TGDSConnection& c = *FGDSConnection;
    const bool unicode = c.UseUnicode();
    const int charLength = std::max(c.CharLength(), 1);
    const TDataType type = p.GetDataType();
    const bool wide = type == dtWideString || type == dtFixedWideString;
    const bool describedText = described && (described->Type == SQL_TEXT || described->Type == SQL_VARYING);
    // A text of unknown length that the statement does not describe takes the length of its entry.
    if (unknownSize && !describedText)
        p.SetSize(wide ? (charLength > 1 ? var.GetSqlLen() / charLength + 1 : var.GetSqlLen())
                       : var.GetSqlLen() / (unicode ? charLength : 1));
    const std::int64_t chars = std::max(p.GetSize(), 0);
    std::int64_t length =
        describedText ? described->Length : unicode ? chars * charLength : (wide ? chars * 3 : chars);
    // An output of another type is read as the engine's text of it, which a text of the most the client binds
    // holds, whatever length the caller declared.
    if (!describedText) length = std::min(length, kMaxBindLength);
    // The item holds all the client may write, in its own units (never more than the bytes): a value longer than
    // the declared length is refused by its getter, not cut here.
    const std::int64_t units = wide || unicode ? length : length * c.ClientCharset().Utf8PerByte();
    // Size only ever grows here. A 100-byte output on a converting set grows to 100 times that
    // set's UTF-8 bytes per byte.
    if (units > p.GetSize()) p.SetSize(static_cast<int>(units));
    return length;
}

void* TGDSCommand::BindBcd(TQelParamDesc& p, int item, TSQLVARAccessor& var, bool isNull,
                           const DescribedInput* described) {
    void* internal = p.InternalValuePtr(item);
    const std::int16_t type = described ? described->Type : 0;
    // An exact numeric input with scale at or below zero takes the value in its own integer form.
    // For example, 12.34 into an INTEGER of scale -2 goes as 1234.
    if ((type == SQL_SHORT || type == SQL_LONG || type == SQL_INT64) && described->Scale <= 0) {
        // The server takes the value in its own form as it is: the one rounding is this one.
        const int bytes = type == SQL_SHORT ? 2 : type == SQL_LONG ? 4 : 8;
        const int places = -described->Scale;
        std::int64_t scaled = 0;
        if (!isNull) {
            const rtl::TBcd& bcd = *reinterpret_cast<const rtl::TBcd*>(p.ValuePtr(item));
            if (!BcdToDBDecimal(bcd, places, bytes, scaled)) RaiseBcdOutOfRange(bcd, places, bytes);
        }
        // The scaled value is stored at the column's width, in the internal buffer.
        if (bytes == 8) {
            std::memcpy(internal, &scaled, 8);
        } else if (bytes == 4) {
            const auto narrow = static_cast<std::int32_t>(scaled);
            std::memcpy(internal, &narrow, 4);
        } else {
            const auto narrow = static_cast<std::int16_t>(scaled);
            std::memcpy(internal, &narrow, 2);
        }
        var.SetSqlType(static_cast<std::int16_t>(type + 1));
        var.SetSqlLen(static_cast<std::uint16_t>(bytes));
        var.SetSqlScale(described->Scale);
        var.SetSqlSubtype(described->Subtype);
        return internal;
    }
    var.SetSqlScale(0);
    var.SetSqlSubtype(0);
    // A null value needs no conversion. It is declared as a nullable 64-bit integer.
    if (isNull) {
        var.SetSqlType(SQL_INT64 + 1);
        var.SetSqlLen(8);
        return internal;
    }
    const rtl::TBcd& bcd = *reinterpret_cast<const rtl::TBcd*>(p.ValuePtr(item));
    // A float input takes the float nearest to the exact value, a double one (and a float one the value is too large
    // for, which the server then refuses) the double: the server's conversion of a text reads only as many digits
    // as its length allows and rounds more than once.
    float single = 0;
    // Goes as a float when the value fits one. Otherwise a FLOAT or DOUBLE input takes the double.
    if (type == SQL_FLOAT && rtl::BcdToSingle(bcd, single)) {
        std::memcpy(internal, &single, 4);
        var.SetSqlType(SQL_FLOAT + 1);
        var.SetSqlLen(4);
        return internal;
    }
    if (type == SQL_FLOAT || type == SQL_DOUBLE) {
        const double value = rtl::BcdToDouble(bcd);
        std::memcpy(internal, &value, 8);
        var.SetSqlType(SQL_DOUBLE + 1);
        var.SetSqlLen(8);
        return internal;
    }
    // A text or an input not described: the value's decimal text, which the server converts as it converts any such
    // text.
    auto* buffer = reinterpret_cast<char*>(p.ConversionBuffer(item, static_cast<std::int32_t>(rtl::kMaxBcdChars)));
    const std::size_t length = rtl::BcdToChars(bcd, buffer);
    var.SetSqlType(SQL_TEXT + 1);
    var.SetSqlLen(static_cast<std::uint16_t>(length));
    return buffer;
}

void* TGDSCommand::BindBcdOutput(TQelParamDesc& p, int item, TSQLVARAccessor& var, const DescribedInput* described) {
    const std::int16_t type = described ? described->Type : 0;
    var.SetSqlSubtype(0);
    var.SetSqlScale(0);
    // A float or a text is read in its own form: the engine's numeric of it would take the places of the binding,
    // which an output without declared ones does not have, and at most 18 digits.
    if (type == SQL_DOUBLE || type == SQL_D_FLOAT || type == SQL_FLOAT) {
        const bool single = type == SQL_FLOAT;
        var.SetSqlType(static_cast<std::int16_t>((single ? SQL_FLOAT : SQL_DOUBLE) + 1));
        var.SetSqlLen(single ? 4 : 8);
        return p.InternalValuePtr(item);
    }
    // A text output is read as VARYING of its described length, into a conversion buffer with room
    // for the prefix.
    if (type == SQL_TEXT || type == SQL_VARYING) {
        var.SetSqlType(SQL_VARYING + 1);
        var.SetSqlLen(described->Length);
        return p.ConversionBuffer(item, described->Length + 2);
    }
    // An exact numeric at its own places, which ReadBcdOutput rounds to declared ones: a numeric of more places than
    // its own might not fit the engine's 64 bits where a BCD holds it.
    const bool exact = type == SQL_SHORT || type == SQL_LONG || type == SQL_INT64;
    // An exact column is read at its own places. Anything else is read at the declared places,
    // never fewer than zero.
    const int places = exact ? -described->Scale : std::max(p.GetScale(), 0);
    var.SetSqlType(SQL_INT64 + 1);
    var.SetSqlLen(8);
    var.SetSqlScale(static_cast<std::int16_t>(-places));
    return p.InternalValuePtr(item);
}

// Turns the entry's value into the parameter's BCD. An integer with no declared places is used
// directly, and every other form goes through decimal text.
void TGDSCommand::ReadBcdOutput(TQelParamDesc& p, std::uint8_t* value, const TSQLVARAccessor& var) const {
    const auto* data = static_cast<const std::uint8_t*>(var.GetSqlData());
    char digits[rtl::kMaxBcdChars];
    std::string_view text;
    rtl::TBcd bcd{};
    switch (var.GetSqlType()) {
        case SQL_INT64: {
            std::int64_t scaled;
            std::memcpy(&scaled, data, 8);
            DBDecimalToBcd(-var.GetSqlScale(), bcd, scaled);
            // With declared places the value is rounded through text to those places. Scale -4 and
            // value 123456 give 12.3456 before rounding.
            if (p.GetScale() <= 0) {
                std::memcpy(value, &bcd, sizeof bcd);
                return;
            }
            text = std::string_view(digits, rtl::BcdToChars(bcd, digits));
            break;
        }
        case SQL_DOUBLE: {
            double d;
            std::memcpy(&d, data, 8);
            // to_chars writes the shortest text that reads back as the same value.
            text = std::string_view(digits, std::to_chars(digits, digits + sizeof digits, d).ptr);
            break;
        }
        case SQL_FLOAT: {
            float f;
            std::memcpy(&f, data, 4);
            text = std::string_view(digits, std::to_chars(digits, digits + sizeof digits, f).ptr);
            break;
        }
        // Any other entry is VARYING text: a two-byte length, then its characters.
        default: {
            std::uint16_t n;
            std::memcpy(&n, data, 2);
            text = std::string_view(reinterpret_cast<const char*>(data) + 2, n);
            break;
        }
    }
    // A declared scale above zero fixes the places. Otherwise -1 is passed.
    switch (rtl::DecimalTextToBcd(text, p.GetScale() > 0 ? p.GetScale() : -1, bcd)) {
        case rtl::TDecimalText::Read: std::memcpy(value, &bcd, sizeof bcd); return;
        case rtl::TDecimalText::NoNumber: {
            // As the engine refuses such a text, shown as the connection's set reads it.
            const TClientCharset& charset = FGDSConnection ? FGDSConnection->ClientCharset() : TClientCharset::Bytes();
            // Both refusals throw, so no case falls through to the next.
            RefuseOutputText(p, rtl::EConvertError(u"conversion error from string \"" + charset.Shown(text) + u"\""));
        }
        case rtl::TDecimalText::BeyondRecord:
            RefuseOutputText(p, rtl::EConvertError(u"numeric value " + rtl::Utf8ToUtf16(text) +
                                                   u" is out of the range of a BCD"));
    }
}

bool TGDSCommand::HoldsWholly(const DescribedInput& described, bool wide) noexcept {
    // A 16-bit item holds only a SMALLINT column. A 32-bit item also holds an INTEGER column. Both
    // require scale 0.
    return described.Scale == 0 && (described.Type == SQL_SHORT || (wide && described.Type == SQL_LONG));
}

void* TGDSCommand::BindWholeIntegerOutput(TQelParamDesc& p, int item, TSQLVARAccessor& var) {
    // Read as a 64-bit integer, which the engine rounds to as it rounds to the type: a value beyond the type is then
    // refused naming the parameter (ReadNarrowIntegerOutput).
    var.SetSqlType(SQL_INT64 + 1);
    var.SetSqlScale(0);
    var.SetSqlLen(8);
    return p.ConversionBuffer(item, 8);
}

// For example, 40000 read for a 16-bit parameter is refused with the range -32768 to 32767.
void TGDSCommand::ReadNarrowIntegerOutput(const TParamDesc& p, std::uint8_t* value, const TSQLVARAccessor& var) const {
    std::int64_t whole = 0;
    std::memcpy(&whole, var.GetSqlData(), 8);
    const bool wide = p.GetDataType() == dtInt32;
    const std::int64_t lowest = wide ? INT32_MIN : INT16_MIN;
    const std::int64_t highest = wide ? INT32_MAX : INT16_MAX;
    if (whole < lowest || whole > highest)
        RefuseOutputText(p, rtl::EOverflow(u"numeric value " + rtl::IntToStr(whole) + u" is out of the range of a " +
                                           (wide ? u"32" : u"16") + u"-bit integer: " + rtl::IntToStr(lowest) +
                                           u" to " + rtl::IntToStr(highest)));
    if (wide) {
        const auto v = static_cast<std::int32_t>(whole);
        std::memcpy(value, &v, 4);
    } else {
        const auto v = static_cast<std::int16_t>(whole);
        std::memcpy(value, &v, 2);
    }
}

// Removes trailing spaces only. A text of spaces alone becomes length 0.
void TGDSCommand::TrimBuffer(const std::uint8_t* buffer, int& length) noexcept {
    while (length > 0 && buffer[length - 1] == ' ') --length;
}

void TGDSCommand::RefuseFloatBeyondColumn(const TParamDesc& p, double d, int bytes, int places) {
    const std::int64_t most = DBDecimalMost(bytes);
    RaiseError(ParamCaption(p, u"Parameter") + u": numeric value " + rtl::u16(rtl::ShortestText(d)) +
               u" is out of the range of its column: " + rtl::BcdToStr(rtl::ScaledInt64ToBcd(-most - 1, places)) +
               u" to " + rtl::BcdToStr(rtl::ScaledInt64ToBcd(most, places)));
}

std::u16string TGDSCommand::ParamCaption(const TParamDesc& p, std::u16string_view kind) const {
    std::u16string caption(kind);
    // Uses the zero-based index in the list. The third parameter, named ID, is captioned
    // "Parameter 2 (ID)".
    if (const int ordinal = FParams.IndexOf(&p); ordinal >= 0) caption += u" " + rtl::IntToStr(ordinal);
    if (!p.GetName().empty()) caption += u" (" + p.GetName() + u")";
    return caption;
}

void TGDSCommand::RefuseOutputText(const TParamDesc& p, const rtl::Exception& e) const {
    throw rtl::EConvertError(ParamCaption(p, u"Output parameter") + u": " + e.message());
}

void TGDSCommand::RefuseOutputBeyondBind(const TParamDesc& p, std::int64_t bytes) const {
    throw rtl::Exception(ParamCaption(p, u"Output parameter") + u" is described as a text of " + rtl::IntToStr(bytes) + u" bytes, longer than the " +
                         rtl::IntToStr(kMaxBindLength) + u" bytes the client binds for one value");
}

// Rewrites a byte-count truncation from the engine into characters, for a text that BindParam
// recorded as bound beyond its column. Does nothing when no single text matches.
void TGDSCommand::RestateTextTruncation() noexcept {
    // The refusal's numbers: "expected length E, actual A".
    ISC_STATUS* limits = nullptr;
    // Each status cluster is two words, except a C string argument, which takes three.
    for (ISC_STATUS* s = FStatusVector; *s != isc_arg_end;) {
        // Looks for the truncation code followed by two numbers: limits[1] is the expected length
        // and limits[3] the actual.
        if (s[0] == isc_arg_gds && s[1] == isc_trunc_limits && s[2] == isc_arg_number && s[4] == isc_arg_number) {
            limits = s + 2;
            break;
        }
        s += s[0] == isc_arg_cstring ? 3 : 2;
    }
    if (!limits) return;
    const std::int64_t expected = limits[1], actual = limits[3];
    // The text the engine measured: bound beyond its input, of as many bytes as the engine names.
    const BeyondText* text = nullptr;
    for (const BeyondText& t : FBeyondTexts) {
        // The engine names the text's bytes. Texts of one byte per character need no rewrite.
        if (t.Bytes != actual || t.Chars == t.Bytes) continue;
        // Two recorded texts of the same byte count with different characters or columns cannot be
        // told apart, so the refusal stays as it is.
        if (text && (text->Chars != t.Chars || text->DescribedBytes != t.DescribedBytes)) return;  // which one?
        text = &t;
    }
    if (!text) return;
    // Refused where the engine takes it into the input (a DSQL error), against the input's bytes; else where it
    // goes into the column, against the column's characters.
    const bool intoInput = FStatusVector[0] == isc_arg_gds && FStatusVector[1] == isc_dsql_error;
    if (intoInput && expected != text->DescribedBytes) return;
    const std::int64_t characters = intoInput ? text->DescribedChars : expected;
    if (characters >= text->Chars) return;
    // For example, a 30-byte FSS input holding 10 characters and a text of 12 three-byte
    // characters give "expected 10, actual 12".
    limits[1] = static_cast<ISC_STATUS>(characters);
    limits[3] = static_cast<ISC_STATUS>(text->Chars);
}

void TGDSCommand::ReadOutParams() {
    // Without output entries there is nothing the client wrote.
    if (!FOutXSQLDA || !FOutXSQLDA->GetXSQLDA() || FOutXSQLDA->GetSqln() == 0) return;
    const bool unicode = FGDSConnection && FGDSConnection->UseUnicode();
    int k = 0;
    // Walks positions in the same order BindParams did, so the k-th output matches the k-th output
    // entry.
    for (const Position& pos : Positions()) {
        TQelParamDesc& p = *pos.param;
        if (IsInputDirection(p.GetParamType())) continue;
        if (k >= FOutXSQLDA->GetSqln()) break;
        TSQLVARAccessor& var = FOutXSQLDA->GetSQLVars(k++);
        const int item = pos.item;
        // Null values are left as they are, except blobs, whose object is reset below.
        if (*p.IndicatorPtr(item) == -1 && !IsBlobKind(p.GetDataType())) continue;
        const TDataType type = p.GetDataType();
        std::uint8_t* value = p.ValuePtr(item);
        switch (var.GetSqlType()) {
            case SQL_TEXT:
            case SQL_VARYING: {
                if (!value) break;
                if (type == dtBCD) {
                    ReadBcdOutput(p, value, var);
                    break;
                }
                const bool fixed = var.GetSqlType() == SQL_TEXT;
                const bool wide = type == dtWideString || type == dtFixedWideString;
                const TClientCharset& charset = FGDSConnection ? FGDSConnection->ClientCharset() : TClientCharset::Bytes();
                // Bytes (an output bound as octets) are read as UTF-8 where UTF-8 is read, and as they are otherwise.
                const bool binary = (var.GetSqlSubtype() & 0xFF) == kCharsetOctets;
                // A set that converts on reads is turned into UTF-8 here. A Unicode connection
                // already writes UTF-8.
                const bool fromSet = !binary && charset.ConvertsReads() && !unicode;
                const bool converted = (unicode || wide || fromSet) && type != dtBytes && type != dtVarBytes;
                // A converted text was bound into a conversion buffer. Anything else the client
                // wrote into the value itself.
                const std::uint8_t* src = converted ? static_cast<std::uint8_t*>(var.GetSqlData()) : value;
                int length;
                if (fixed) {
                    length = var.GetSqlLen();
                } else {
                    std::uint16_t n;
                    std::memcpy(&n, src, 2);
                    length = n;
                    src += 2;
                }
                if ((type == dtFixedString || type == dtFixedWideString) && FTrimFixedChar) TrimBuffer(src, length);
                // A variable text item keeps its text after two leading bytes, where an
                // unconverted VARYING's length sits.
                const int offset = type == dtString || type == dtWideString ? 2 : 0;
                if (type == dtBytes || type == dtVarBytes) break;  // written in place by the client
                std::string utf8;
                if (converted) {
                    try {
                        if (fromSet) {
                            // Sized for the set's most UTF-8 bytes per byte, then cut to what
                            // ToUtf8 wrote.
                            utf8.resize(static_cast<std::size_t>(length) * static_cast<std::size_t>(charset.Utf8PerByte()));
                            utf8.resize(charset.ToUtf8(src, static_cast<std::size_t>(length), utf8.data(), utf8.size()));
                            src = reinterpret_cast<const std::uint8_t*>(utf8.data());
                            length = static_cast<int>(utf8.size());
                        }
                        if (wide)
                            Utf8ToWs(src, length, value + offset, p.ValueSize() - offset, true);
                        else
                            Utf8ToAnsi(src, length, value + offset, p.ValueSize() - offset);
                    } catch (const rtl::EConvertError& e) {
                        RefuseOutputText(p, e);
                    }
                } else {
                    // Terminates the text at its end, clipped to the item's last byte.
                    const int at = std::min(offset + length, p.ValueSize() - 1);
                    value[at] = 0;
                }
                break;
            }
            case SQL_TYPE_DATE:
                if (value) {
                    const double d = SQLDateToDateTime(*static_cast<ISC_DATE*>(var.GetSqlData()));
                    std::memcpy(value, &d, 8);
                }
                break;
            case SQL_TYPE_TIME:
                if (value) {
                    const double d = SQLTimeToDateTime(*static_cast<ISC_TIME*>(var.GetSqlData()));
                    std::memcpy(value, &d, 8);
                }
                break;
            case SQL_TIMESTAMP:
                if (value) {
                    const double d = SQLTimeStampToDateTime(*static_cast<ISC_TIMESTAMP*>(var.GetSqlData()));
                    std::memcpy(value, &d, 8);
                }
                break;
            case SQL_INT64:
                if (type == dtBCD && value) ReadBcdOutput(p, value, var);
                if ((type == dtInt8 || type == dtInt16 || type == dtUInt8 || type == dtUInt16 || type == dtInt32) &&
                    value)
                    ReadNarrowIntegerOutput(p, value, var);
                break;
            case SQL_DOUBLE:
                if (type == dtBCD && value) ReadBcdOutput(p, value, var);
                break;
            case SQL_FLOAT:
                if (type == dtBCD && value) {
                    ReadBcdOutput(p, value, var);
                    break;
                }
                // The client wrote 4 bytes; the item holds a double, as an input does.
                if (value) {
                    float f;
                    std::memcpy(&f, value, 4);
                    const double d = f;
                    std::memcpy(value, &d, 8);
                }
                break;
            case SQL_BOOLEAN:
                if (value) {
                    // Any nonzero byte becomes 1.
                    const std::int16_t v = value[0] != 0 ? 1 : 0;
                    std::memcpy(value, &v, 2);
                }
                break;
            case SQL_ARRAY: {
                auto* array = dynamic_cast<TCustomQelArray*>(p.FindObject(item));
                if (!array) break;
                // A cached array with a descriptor reads its new elements; an uncached one reads on demand.
                array->FreeBuffer();
                if (FCacheArrays && array->GetCached() && *p.IndicatorPtr(item) != -1 &&
                    array->GetCachedDimensions() > 0)
                    array->ReadArray();
                break;
            }
            case SQL_BLOB: {
                auto* blob = dynamic_cast<TQelBlob*>(p.FindObject(item));
                if (!blob) break;
                // Clears the blob but keeps the id the client wrote, so the contents are read for
                // the new value.
                const ISC_QUAD id = blob->GetID();
                blob->Clear();
                blob->SetID(id);
                blob->SetStreamed(FStreamedBlobs);
                if (type != dtBlob && FGDSConnection) blob->SetClientCharset(FGDSConnection->SharedClientCharset());
                if (FCacheBlobs && *p.IndicatorPtr(item) != -1) {
                    blob->ReadBlob();
                } else if (*p.IndicatorPtr(item) != -1) {
                    blob->SetNeedReadBlob(true);
                }
                break;
            }
            default: break;
        }
    }
}

}  // namespace ib

namespace ib {

namespace {
// New connections read the catalogue through the lean runner.
const bool kRunnerInstalled = (InstallCatalogQueryRunner(), true);
}  // namespace

// ---- procedure calls

std::u16string TGDSCommand::NormalizeName(const std::u16string& name) {
    const std::u16string trimmed = rtl::Trim(name);
    // Dialect 3 names are normalized by the SQL info rules, honoring FQuoteNames. Lower dialects
    // are uppercased.
    if (FGDSConnection && FGDSConnection->SQLDialect() == 3) return QelSQLInfo().NormalizeName(trimmed, FQuoteNames);
    return rtl::AnsiUpperCase(trimmed);
}

std::u16string TGDSCommand::ProcedureName(const std::u16string& name) {
    const std::u16string trimmed = rtl::Trim(name);
    TSQLInfo& info = QelSQLInfo();
    // A quoted name is used as written, without its quotes. Any other name is uppercased.
    return info.IsQuoted(trimmed) ? info.UnQuote(trimmed) : rtl::AnsiUpperCase(trimmed);
}

std::vector<std::u16string> TGDSCommand::ReadProcedureInputs(const std::u16string& name) {
    CheckDatabase();
    CheckTransaction();
    const std::u16string procName = ProcedureName(name);
    // From Firebird 3 a package may hold a procedure of the same name; a call names the one outside.
    const bool packages = FGDSConnection->IsFBServer() && FGDSConnection->GetMajorServerVersion() >= 3;
    // From Firebird 2 an input may have a default, which the engine gives it when a call leaves it out.
    const bool defaults = FGDSConnection->IsFBServer() && FGDSConnection->GetMajorServerVersion() >= 2;
    // Reads the procedure's inputs in declared order. The second column is 1 when an input has a
    // default, and always 0 before Firebird 2.
    const std::u16string sql =
        u"SELECT P.RDB$PARAMETER_NAME, " +
        std::u16string(defaults ? u"CASE WHEN P.RDB$DEFAULT_VALUE IS NULL THEN 0 ELSE 1 END" : u"0") +
        u" \r\nFROM RDB$PROCEDURE_PARAMETERS P\r\nWHERE P.RDB$PROCEDURE_NAME = ?"
        u"\r\n  AND P.RDB$PARAMETER_TYPE = 0 " +
        std::u16string(packages ? u"\r\n  AND P.RDB$PACKAGE_NAME IS NULL " : u"") +
        u"\r\nORDER BY P.RDB$PARAMETER_NUMBER";
    TGDSCatalogQueryRunner runner;
    const auto rows = runner.Run(*FGDSConnection, *FGDSTransaction, sql, {rtl::Variant::FromUString(procName)});
    std::vector<std::u16string> names;
    FInputDefaults.clear();
    for (const auto& row : rows) {
        names.push_back(rtl::Trim(row[0].toString()));
        // FInputDefaults runs parallel to the names. Its size is what LeavesOutInputs compares
        // bound inputs against.
        FInputDefaults.push_back(!row[1].isEmptyOrNull() && row[1].toInt32() != 0);
    }
    FProcedureInputsRead = true;
    return names;
}

void TGDSCommand::CreateProcCall(const std::u16string& name, bool needDescribe, bool isQuery) {
    // Builds a procedure call as two texts: the server's with "?" markers and the user's with
    // named markers.
    std::u16string call = (isQuery ? u"SELECT * FROM " : u"EXECUTE PROCEDURE ") + NormalizeName(name);
    std::u16string server = call;
    if (needDescribe) {
        FParams.Clear();
        const std::vector<std::u16string> inputs = ReadProcedureInputs(name);
        FProcCallHead = server;
        // For P with inputs A and B this gives "EXECUTE PROCEDURE P(?, ?)" and "EXECUTE PROCEDURE
        // P(:A, :B)".
        if (!inputs.empty()) {
            call += u"(";
            server += u"(";
            for (std::size_t i = 0; i < inputs.size(); ++i) {
                TParamDesc* p = AddParam();
                p->SetName(inputs[i]);
                p->SetParamType(pdInput);
                server += u"?";
                call += u":" + NormalizeName(inputs[i]);
                const char16_t* sep = i + 1 < inputs.size() ? u", " : u")";
                server += sep;
                call += sep;
            }
        }
        FSQL = server;
        FUserSQL = call;
        const bool oldDescribe = FUseDescribeParams;
        FUseDescribeParams = true;
        try {
            // Prepares once with describe on, to type the new parameters, then frees the
            // statement. The caller's setting is restored either way.
            Prepare();
            Unprepare();
        } catch (...) {
            FUseDescribeParams = oldDescribe;
            throw;
        }
        FUseDescribeParams = oldDescribe;
    } else {
        bool any = false;
        FProcCallHead = server;
        // Inputs read from the catalogue are all in the call; one without a value is left out at the execute.
        const bool catalogue = !FInputDefaults.empty();
        for (const auto& p : FParams) {
            if (p->GetParamType() != pdInput || (!p->GetIsBound() && !catalogue)) continue;
            call += any ? u", " : u"(";
            server += any ? u", " : u"(";
            server += u"?";
            call += u":" + NormalizeName(p->GetName());
            any = true;
        }
        if (any) {
            call += u")";
            server += u")";
        }
        FSQL = server;
        FUserSQL = call;
    }
    // A generated call has no parsed statement type.
    FParsedSQLType = qtUnknown;
}

// ---- batches

namespace {

std::u16string DataTypeName(TDataType type, int length, int precision, int scale) {
    switch (type) {
        case dtUnknown: case dtString: case dtExtString: case dtWideString: case dtExtWideString:
        case dtFixedString: case dtFixedWideString:
            // Every text type is declared VARCHAR, at least 1 long.
            return u"VARCHAR(" + rtl::IntToStr(std::max(length, 1)) + u")";
        case dtInt8: case dtInt16: return u"SMALLINT";
        case dtInt32: case dtUInt16: return u"INTEGER";
        case dtInt64: case dtUInt32: return u"BIGINT";
        case dtFloat: case dtMoney: return u"DOUBLE PRECISION";
        case dtCurrency: case dtBCD:
            // Precision is clamped to 1..18 and scale to 0..precision. Precision 20 and scale 5
            // give NUMERIC(18,5).
            return u"NUMERIC(" + rtl::IntToStr(std::clamp(precision, 1, 18)) + u"," +
                   rtl::IntToStr(std::clamp(scale, 0, std::clamp(precision, 1, 18))) + u")";
        case dtDate: return u"DATE";
        case dtTime: return u"TIME";
        case dtDateTime: case dtSQLTimeStamp: return u"TIMESTAMP";
        case dtBoolean: return u"BOOLEAN";
        case dtBytes: case dtVarBytes: case dtExtVarBytes: case dtBlob: case dtMemo: case dtWideMemo:
            return u"BLOB";
        default: throw rtl::Exception(std::u16string(CoreMessageText(SUnknownDataType)));
    }
}

}  // namespace

void TGDSCommand::CreateBatchCommand() {
    // The child command is created once and kept. Its owner pointer makes Positions bind the
    // owner's markers over many rows.
    const bool existed = FBatchCommand != nullptr;
    if (!existed) {
        auto batch = std::make_unique<TGDSCommand>();
        batch->FBatchOwner = this;
        batch->SetConnection(FConnection);
        // The child's generated text must not rebuild parameters, so its scan is off.
        batch->FDisableParamScan = true;
        batch->FTrimFixedChar = FTrimFixedChar;
        FBatchCommand = std::move(batch);
    }
    auto* batch = static_cast<TGDSCommand*>(FBatchCommand.get());
    // The transaction and callback are refreshed on every batch, because the owner may have
    // changed them.
    batch->SetTransaction(FGDSTransaction);
    batch->FAfterExecute = FAfterExecute;
}

// The text takes no row and offset arguments here: it is the parsed text unchanged.
std::u16string TGDSCommand::GetBatchSQL(int, int) { return FSQL; }

// Repeats the statement once per row inside an EXECUTE BLOCK. Each marker becomes a block input,
// p0, p1 and so on, so rows are bound in one execute.
std::u16string TGDSCommand::GetBatchSQL(int rows) {
    const std::u16string text = rtl::Trim(FUserSQL);
    const int markers = FParamsInfo.Count();
    // Markers are recorded against the untrimmed text.
    const std::size_t lead = FUserSQL.find_first_not_of(u" \t\r\n");
    const std::size_t shift = lead == std::u16string::npos ? 0 : lead;
    std::vector<std::pair<std::size_t, std::size_t>> spans;  // [start, end) of each marker in text
    for (int j = 0; j < markers; ++j) {
        const TAxParamInfo* m = FParamsInfo.Items(j);
        spans.emplace_back(static_cast<std::size_t>(m->StartPosition - 1) - shift,
                           static_cast<std::size_t>(m->EndPosition - 1) - shift);
    }
    // The text after the last marker ends every row's statement.
    std::u16string tail = markers ? text.substr(spans.back().second) : text;
    // Each statement of the block ends in a terminator; one in a literal or a comment ends nothing, and a line
    // comment at the end would take one written behind it.
    TQelParser lexer(tail);
    lexer.OmitComment = true;
    int last = lcEnd;
    // Only the last significant token matters. A terminator is added when it is not a semicolon.
    for (int code = lexer.GetNextToken(); code != lcEnd; code = lexer.GetNextToken()) last = code;
    if (last != lxSemicolon) tail += u"\n;";

    std::u16string sql = u"EXECUTE BLOCK ";
    const int charLength = FGDSConnection ? std::max(FGDSConnection->CharLength(), 1) : 1;
    if (markers) {
        sql += u"(";
        int n = 0;
        for (int row = 0; row < rows; ++row)
            for (int j = 0; j < markers; ++j, ++n) {
                auto* p = static_cast<TQelParamDesc*>(FParamsInfo.Items(j)->ParamRef);
                if (n) sql += u",";
                int length = p ? p->GetSize() : 0;
                // The input's described length, in characters, overrides the declared size.
                if (FInXSQLDA && j < FInXSQLDA->Count()) length = FInXSQLDA->GetSQLVars(j).GetSqlLen() / charLength;
                int precision = p ? p->GetPrecision() : 0;
                int scale = p ? p->GetScale() : 0;
                // A BCD array declares the widest precision and scale among its values, so no row
                // is rounded on the way in.
                if (p && p->GetDataType() == dtBCD && p->GetArraySize() > 0) {
                    // The value's own digits decide, so that nothing is cut on the way.
                    for (int i = 0; i < p->ItemCount(); ++i) {
                        const rtl::TBcd b = p->GetAsFmtBCD(i);
                        scale = std::max(scale, rtl::BcdScale(b));
                        precision = std::max(precision, static_cast<int>(b.Precision));
                    }
                    precision = std::max(precision, scale + 1);
                } else if (p && p->GetDataType() == dtCurrency) {
                    precision = 18;
                    scale = 4;
                }
                sql += u"p" + rtl::IntToStr(n) + u" " +
                       DataTypeName(p ? p->GetDataType() : dtUnknown, length, precision, scale) + u" = ?";
            }
        sql += u") ";
    }
    sql += u"AS BEGIN ";
    int n = 0;
    for (int row = 0; row < rows; ++row) {
        std::size_t at = 0;
        // Each row copies the text between markers and writes the row's block inputs in place of
        // its markers.
        for (int j = 0; j < markers; ++j, ++n) {
            sql += text.substr(at, spans[j].first - at);
            sql += u":p" + rtl::IntToStr(n);
            at = spans[j].second;
        }
        sql += tail;
    }
    sql += u" END";
    return sql;
}

void TGDSCommand::ExecuteBatch(int iters, int offset) {
    if (FState == csExecuting) return;
    // Only INSERT, UPDATE, DELETE and INSERT ... RETURNING can be batched.
    if (FParsedSQLType != qtInsert && FParsedSQLType != qtUpdate && FParsedSQLType != qtDelete &&
        FParsedSQLType != qtInsertReturning)
        RaiseError(std::u16string(CoreMessageText(SNotAllowableForBulk)));
    // Every parameter array must hold iters rows past offset. The first parameter is the one
    // checked.
    if (FParams.Count() > 0 && FParams.Items(0)->GetArraySize() < iters + offset)
        RaiseError(std::u16string(CoreMessageText(SInvalidBatchParamsCount)));
    CreateBatchCommand();
    auto* batch = static_cast<TGDSCommand*>(FBatchCommand.get());
    // Servers other than Firebird 2 or later have no EXECUTE BLOCK, so they run one row per
    // execute.
    bool singleRow = !(FGDSConnection && FGDSConnection->IsFBServer() && FGDSConnection->GetMajorServerVersion() >= 2);
    FExecuting = true;
    bool preparedHere = false;
    const bool oldDescribe = FUseDescribeParams;
    auto restore = [&] {
        if (preparedHere) {
            rtl::IgnoreExceptions([this] { Unprepare(); });
            FUseDescribeParams = oldDescribe;
            FAllowResetParams = true;
        }
        FBatchDescribe = false;
    };
    try {
        // Prepares with describe in batch mode, which fills the areas without touching the
        // parameter list. restore undoes this afterwards.
        if (!GetPrepared() || !FUseDescribeParams) {
            if (GetPrepared()) Unprepare();
            FUseDescribeParams = true;
            FAllowResetParams = false;
            FBatchDescribe = true;
            preparedHere = true;
            Prepare();
            FBatchDescribe = false;
        }
        int vars = 0;
        std::int64_t s = 0;
        for (TSQLDA* da : {FInXSQLDA.get(), FOutXSQLDA.get()}) {
            if (!da) continue;
            // Each entry counts its length plus 28 bytes.
            for (int i = 0; i < da->GetSqld() && i < da->Count(); ++i) s += da->GetSQLVars(i).GetSqlLen() + 28;
            vars += da->GetSqld();
        }
        // Rows per block come from the message size and the text size. Two 8-byte inputs give s =
        // 72, so r1 = 455.
        const std::int64_t r1 = s == 0 ? 32768 : 32768 / s;
        const std::int64_t r2 = 32768 / (static_cast<std::int64_t>(vars) * 200 + static_cast<std::int64_t>(FSQL.size()) + 4);
        // With a 100-character text, r2 is 32768 / 504 = 65, so blocks hold 65 rows (255 at most).
        const int perBlock = static_cast<int>(std::min<std::int64_t>({r1, r2, 255}));
        // One row per block gains nothing, and RETURNING runs row by row.
        if (perBlock <= 1 || FParsedSQLType == qtInsertReturning) singleRow = true;
        std::int64_t affected = 0;
        int done = 0;
        if (singleRow) {
            for (int i = 0; i < iters; ++i) {
                FBatchIters = 1;
                FBatchOffset = offset + i;
                // This command binds its own parameters at the row's item.
                InternalExecuteRow(offset + i);
                affected += RowsAffected();
                ++done;
            }
            FBatchIters = 1;
            FBatchOffset = 0;
        } else {
            int lastBlock = -1;
            // The child is prepared again only when the block size changes. 150 rows at 65 give
            // 65, 65, 20 and two prepares.
            for (int first = 0; first < iters; first += perBlock) {
                const int block = std::min(perBlock, iters - first);
                if (block != lastBlock) {
                    if (batch->GetPrepared()) batch->Unprepare();
                    batch->FSQL = GetBatchSQL(block);
                    batch->FUserSQL = batch->FSQL;
                    batch->Prepare();
                    // Set after Prepare, so HasRowsAffected counts rows for the block's
                    // procedure-type statement.
                    batch->FParsedSQLType = FParsedSQLType == qtInsertReturning ? qtInsertReturning : qtExecuteBlock;
                    lastBlock = block;
                }
                batch->FBatchIters = block;
                batch->FBatchOffset = offset + first;
                batch->InternalExecute();
                affected += batch->RowsAffected();
                done += block;
            }
        }
        // Rows affected across all executes, and the number of rows processed.
        FRowsAffected = static_cast<std::int32_t>(affected);
        FRowsAffectedPending = false;
        FParamsProcessed = done;
        FExecuting = false;
        if (FAfterExecute) FAfterExecute(true);
    } catch (...) {
        FExecuting = false;
        // A failed batch still unprepares a statement prepared here and restores describe mode.
        restore();
        if (FAfterExecute) FAfterExecute(false);
        throw;
    }
    restore();
}

void TGDSCommand::InternalExecuteRow(int item) {
    // Every binding of this command uses FRowItem. It returns to 0 on both paths.
    FRowItem = item;
    try {
        InternalExecute();
        ReadOutParams();
    } catch (...) {
        FRowItem = 0;
        throw;
    }
    FRowItem = 0;
}

void TGDSCommand::ExecuteBatch(const std::vector<std::u16string>& statements) {
    if (statements.empty()) return;
    CheckDatabase();
    CheckTransaction();
    std::vector<std::string> texts;
    texts.reserve(statements.size());
    // Each statement is encoded in the connection's character set and passed as an array of
    // pointers.
    for (const auto& s : statements) texts.push_back(ConvertSQL(s));
    std::vector<ISC_SCHAR*> pointers;
    for (auto& t : texts) pointers.push_back(t.data());
    std::vector<unsigned long> counts(statements.size());
    TGDS& gds = GetGDS();
    gds.Busy();
    // The library runs the statements in one call in the current transaction and writes a count
    // per statement into counts.
    const ISC_STATUS status = gds.isc_dsql_batch_execute_immed(
        FStatusVector, FGDSConnection->DatabaseHandleCell(), FGDSTransaction->TransactionHandleCell(),
        static_cast<unsigned short>(FGDSConnection->SQLDialect()), static_cast<unsigned long>(statements.size()),
        pointers.data(), counts.data());
    gds.Release();
    Check(status);
}

}  // namespace ib

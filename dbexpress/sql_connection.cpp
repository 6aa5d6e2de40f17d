/*
 * The connection side of the exported interface. TVxSQLConnection stores driver options, sends
 * trace events around connect, disconnect and transaction calls, and tracks the cursors attached
 * to it so they can be ended or detached. TQelSQLConnection builds a client connection with fixed
 * defaults, splits the server name into database path, port and protocol, and keeps host-started
 * transactions next to a default one. Options are taken through SetOption before connect, since
 * connect reads them. Failures are caught, their message kept in FErrorMsg, and turned into a
 * non-zero result. The error hook it installs on the core connection decides reconnects and is
 * cleared again in the destructor.
 */
#include "dbexpress/sql_connection.h"

#include <algorithm>
#include <cstring>

#include "core/property_ids.h"
#include "dbexpress/callback_slot.h"
#include "dbexpress/driver_options.h"
#include "dbexpress/qel_sql_command.h"
#include "dbexpress/qel_sql_metadata.h"
#include "interbase/client_error.h"
#include "interbase/connect_string.h"
#include "interbase/gds_connection.h"
#include "interbase/property_ids.h"
#include "monitor/vio_consts.h"
#include "rtl/text.h"

namespace dbx {

namespace {

// The client's number for a refused login.
constexpr std::int32_t kLoginError = 335544472;

// The longest lock time-out, in seconds, that the server takes in a transaction parameter buffer.
constexpr std::int32_t kMaxLockTimeout = 32767;

// Option values come in as integers; here the value is a pointer to NUL-terminated UTF-16 text,
// and a null pointer gives empty text.
std::u16string TextOf(std::intptr_t value) {
    const auto* p = reinterpret_cast<const char16_t*>(value);
    return p ? std::u16string(p) : std::u16string();
}

// Only the low 8 bits count: 0x100 reads as false, 0x101 as true.
bool LowByte(std::intptr_t value) noexcept { return (value & 0xFF) != 0; }

// The runtime's reading of a Boolean text: "True"/"False" in any case, or a number (non-zero is true).
bool StrToBool(const std::u16string& text) {
    if (rtl::SameTextAscii(text, u"True")) return true;
    if (rtl::SameTextAscii(text, u"False")) return false;
    // After the two words, a whole number is tried: "2" gives true, "0" false. Anything else, such
    // as "yes", throws EConvertError.
    std::int64_t n = 0;
    if (rtl::TryStrToInt64(text, n)) return n != 0;
    throw rtl::EConvertError(rtl::FormatS(u"'%s' is not a valid boolean value", {text}));
}

// Failures after which the server connection is gone and a new attachment may help. Besides the
// classic lost-connection numbers, the read and write failures that current clients report when the
// server side of the connection drops.
bool IsReconnectError(std::int32_t errorNumber) noexcept {
    switch (errorNumber) {
        case 335544648:  // connection lost to pipe server
        case 335544721:  // unable to complete network request
        case 335544726:  // error reading data from the connection
        case 335544727:  // error writing data to the connection
        case 335544741:  // connection lost to database
            return true;
        default:
            return false;
    }
}

// Copies at most maxLength characters and a NUL, never half a surrogate pair.
void CopyBounded(std::u16string_view s, char16_t* dest, std::size_t maxLength) {
    // Example: s of 5 characters and maxLength 3 gives n = 3. If s[2] is a high surrogate, n drops
    // to 2 so the pair is not cut. The n > 0 test keeps s[n - 1] in range. dest needs room for n +
    // 1 units.
    std::size_t n = std::min(s.size(), maxLength);
    if (n < s.size() && n > 0 && s[n - 1] >= 0xD800 && s[n - 1] <= 0xDBFF) --n;
    std::memcpy(dest, s.data(), n * sizeof(char16_t));
    dest[n] = 0;
}

}  // namespace

// A null dest writes nothing. Text no longer than maxLength, or any text when maxLength is 0 or
// less, is copied whole. Longer text is cut to maxLength / 2 characters: 12 characters with
// maxLength 10 gives 5 and a NUL.
void StringToVexorString(std::u16string_view s, char16_t* dest, std::int32_t maxLength) {
    if (!dest) return;
    if (maxLength <= 0 || s.size() <= static_cast<std::size_t>(maxLength))
        CopyBounded(s, dest, s.size());
    else
        CopyBounded(s, dest, static_cast<std::size_t>(maxLength / 2));
}

// Quotes each dot-separated part. With quote '"', "S.T" becomes "\"S.T\"", then the dot at index 2
// gives "\"S\".\"T\"". Empty text stays empty, and the loop does not run since p starts at 0.
void AddQuoteChar(std::u16string& name, char16_t quoteChar) {
    if (!name.empty()) name = quoteChar + name + quoteChar;
    // From the right, so the positions still to scan stay valid; the enclosing quotes are skipped.
    for (std::size_t p = name.size() >= 2 ? name.size() - 2 : 0; p >= 1; --p) {
        if (name[p] != u'.') continue;
        // The quote after the dot is inserted first, so p still points at the dot for the insert
        // before it.
        name.insert(p + 1, 1, quoteChar);
        name.insert(p, 1, quoteChar);
    }
}

// ---------------------------------------------------------------------------------------------------------

TVxSQLConnection::TVxSQLConnection(std::int32_t ideVer, std::unique_ptr<core::TVxConnection> connection)
    : TVxSQLObject(otConnection, ideVer), FConnection(std::move(connection)) {
    // The trace slot gets this connection as its owner.
    FTrace.Slot()->SetOwner(this);
}

void TVxSQLConnection::DetachCursors() noexcept {
    // Each cursor takes itself out of the list.
    while (!FCursors.empty()) {
        // Taking the front each time and then removing it keeps the loop finite even when
        // ConnectionGone throws before the cursor removed itself. RemoveCursor ignores a cursor
        // that is already gone.
        TAttachedCursor* cursor = FCursors.front();
        rtl::IgnoreExceptions([cursor] { cursor->ConnectionGone(); });
        RemoveCursor(cursor);
    }
}

TDBXResult16 TVxSQLConnection::EndReaders() noexcept {
    // Iterates a copy because ConnectionLost may change FCursors. Only the first refusal text is
    // kept in FErrorMsg and turns the result into a failure; later readers are still ended, but
    // their text is dropped.
    TDBXResult16 result = 0;
    for (TAttachedCursor* cursor : std::vector<TAttachedCursor*>(FCursors))
        rtl::IgnoreExceptions([&] {
            const std::u16string refused = cursor->ConnectionLost();
            if (refused.empty() || result != 0) return;
            FErrorMsg.set(refused);
            result = kResultFailure;
        });
    return result;
}

TVxSQLConnection::~TVxSQLConnection() {
    // Cursors outlive the connection only detached.
    DetachCursors();
}

void TVxSQLConnection::AddCursor(TAttachedCursor* cursor) {
    // Adding a cursor twice leaves one entry.
    if (std::find(FCursors.begin(), FCursors.end(), cursor) == FCursors.end()) FCursors.push_back(cursor);
}

void TVxSQLConnection::RemoveCursor(TAttachedCursor* cursor) noexcept {
    const auto it = std::find(FCursors.begin(), FCursors.end(), cursor);
    if (it != FCursors.end()) FCursors.erase(it);
}

TDBXResult16 TVxSQLConnection::GetError(const std::exception& e) {
    // Any exception becomes the kept message and kResultFailure; the derived class maps a refused
    // login to its own result.
    FErrorMsg.set(rtl::MessageOf(e));
    return kResultFailure;
}

// The base leaves fail and reconnect as they were, so no reconnect is asked.
void TVxSQLConnection::DoError(const std::exception&, bool&, bool&, int) {}

std::int32_t TVxSQLConnection::TraceStart(TTraceEventType eventType, const std::u16string& user,
                                          const std::u16string& server, const TTraceSender& sender) {
    // SendSQLMonitorMsg fills eventID, which the matching TraceEnd passes back to pair the two
    // messages.
    std::int32_t eventID = 0;
    FTrace.SendSQLMonitorMsg(true, eventType, TraceStepText(eventType, user, server), &sender, {}, {}, 0, false, {},
                             eventID);
    return eventID;
}

void TVxSQLConnection::TraceEnd(TTraceEventType eventType, const TTraceSender& sender, std::int32_t eventID) {
    FTrace.SendSQLMonitorMsg(false, eventType, {}, &sender, {}, {}, 0, false, {}, eventID);
}

// Tracing() is asked again after Connect, so a monitor set during the call still sees the end.
void TVxSQLConnection::AttachTraced(const std::u16string& userName, const std::u16string& serverName) {
    std::int32_t eventID = 0;
    if (Tracing()) eventID = TraceStart(teConnect, userName, serverName, TraceSender());
    {
        // A failure inside the connect is no lost connection to re-establish.
        struct InConnect {
            bool& flag;
            // Set for the Connect's duration and cleared by the destructor, also when Connect
            // throws. TQelSQLConnection::DoError reads FInConnectError and then asks no reconnect.
            explicit InConnect(bool& f) : flag(f) { flag = true; }
            ~InConnect() { flag = false; }
        } inConnect(FInConnectError);
        FConnection->Connect(std::u16string());
    }
    // When Connect threw, no end event is sent; the exception reaches connect, which keeps its
    // message.
    if (Tracing()) TraceEnd(teConnect, TraceSender(), eventID);
}

TDBXResult16 TVxSQLConnection::connect(const std::u16string& serverName, const std::u16string& userName,
                                       const std::u16string& password) {
    try {
        // Credentials and server must be set before AttachTraced, which connects with them.
        FConnection->SetUsername(userName);
        FConnection->SetPassword(password);
        FConnection->SetServer(serverName);
        AttachTraced(userName, serverName);
    } catch (const std::exception& e) {
        return GetError(e);
    }
    return 0;
}

TDBXResult16 TVxSQLConnection::disconnect() {
    try {
        std::int32_t eventID = 0;
        // The start event is sent before Disconnect, while user and server still describe the
        // attachment.
        if (Tracing())
            eventID = TraceStart(teDisconnect, FConnection->GetUsername(), FConnection->GetServer(), TraceSender());
        FConnection->Disconnect();
        if (Tracing()) TraceEnd(teDisconnect, TraceSender(), eventID);
    } catch (const std::exception& e) {
        return GetError(e);
    }
    return 0;
}

// Each code stores a flag or text for later use, mostly at connect or command creation. Unknown
// codes are accepted. Nothing here catches, so the coVigilPort refusal reaches the caller as an
// exception; otherwise the result is 0.
TDBXResult16 TVxSQLConnection::SetOption(std::int32_t code, std::intptr_t value) {
    switch (code) {
        case coAutoCommit:
            FAutoCommit = value != 0;
            FConnection->SetProp(core::prAutoCommit, rtl::Variant(FAutoCommit));
            break;
        case coSQLMonitorEvent:
            FTrace.SetSQLMonitorEvent(reinterpret_cast<DBXTraceCallback>(value));
            break;
        case coSQLMonitor:
            FTrace.SetSQLMonitor(reinterpret_cast<DBXCallbackHandle>(value));
            break;
        case coTrimChar:
        case coTrimFixedChar:
            // Both trim codes set the same flag.
            FTrimFixedChar = LowByte(value);
            break;
        case coQualifiedName: {
            std::u16string name = TextOf(value);
            // A leading dot is dropped: ".T" is kept as "T".
            if (!name.empty() && name[0] == u'.') name.erase(0, 1);
            FQualifiedName = std::move(name);
            break;
        }
        case coLongStrings:
            FLongStrings = LowByte(value);
            break;
        case coEnableBCD:
            FEnableBCD = LowByte(value);
            break;
        case coVendorLibOSx:
            FVendorLib = TextOf(value);
            break;
        case coReconnect:
            FReconnect = LowByte(value);
            break;
        case coVigilHost:
            FTrace.SetVigilHost(TextOf(value));
            break;
        case coVigilPort:
            // Refused with the connect rather than wrapped into another port by the socket.
            if (!monitor::IsPortInRange(value)) throw rtl::Exception(monitor::PortOutOfRangeText(u"VigilPort", value));
            FTrace.SetVigilPort(static_cast<std::int32_t>(value));
            break;
        case coEnableLargeint:
            FEnableLargeint = LowByte(value);
            break;
        case coTrimVarChar:
            FTrimVarChar = LowByte(value);
            break;
        case coNullForZeroDelphiDate:
            FNullForZeroDelphiDate = LowByte(value);
            break;
        case coUseQuoteChar:
            FUseQuoteChar = LowByte(value);
            break;
        case coUseUnicodeMemo:
            FUseUnicodeMemo = LowByte(value);
            break;
        case coFetchAll:
            FFetchAll = LowByte(value);
            break;
        case coPrepared:
            FPrepared = LowByte(value);
            break;
        case coUseUTF8:
            FUseUTF8 = LowByte(value);
            break;
        default:  // accepted and ignored
            break;
    }
    return 0;
}

TDBXResult16 TVxSQLConnection::GetOption(std::int32_t code, void* propValue, std::int32_t maxLength,
                                         std::int32_t* length) {
    // propValue is read by code: a UTF-16 buffer for text codes, a callback or handle slot for the
    // monitor codes. Null writes nothing and still answers 0.
    if (!propValue) return 0;
    auto* text = static_cast<char16_t*>(propValue);
    switch (code) {
        case coProductVersion:
            // Here maxLength counts characters: up to maxLength characters and a NUL are written.
            // A negative maxLength gives only the NUL.
            CopyBounded(FConnection->GetServerVersion(), text, static_cast<std::size_t>(std::max(maxLength, 0)));
            break;
        case coSQLMonitorEvent:
            *static_cast<DBXTraceCallback*>(propValue) = FTrace.SQLMonitorEvent();
            break;
        case coSQLMonitor:
            *static_cast<DBXCallbackHandle*>(propValue) = FTrace.SQLMonitor();
            break;
        case coDatabaseName: {
            std::u16string name;
            try {
                rtl::Variant v;
                FConnection->GetProp(core::prDatabase, v);
                name = v.toString();
            } catch (...) {
                // Any failure reading the property answers an empty name, not an error.
                name.clear();
            }
            StringToVexorString(name, text, maxLength);
            // Length is in bytes of the whole name, even when the copy was cut: "db" gives 4.
            if (length) *length = static_cast<std::int32_t>(2 * name.size());
            break;
        }
        case coQuotedObjectName:
        case coQuotedObjectName2: {
            std::u16string name = FQualifiedName;
            // Parts are quoted only when UseQuoteChar allows it; the derived class also refuses it
            // in dialect 1.
            if (UseQuoteChar()) AddQuoteChar(name, GetQuoteChar());
            StringToVexorString(name, text, maxLength);
            if (length) *length = static_cast<std::int32_t>(2 * name.size());
            break;
        }
        case coUseQuoteChar:
            StringToVexorString(FUseQuoteChar ? u"True" : u"False", text, maxLength);
            break;
        case coUseUnicode: {
            rtl::Variant v;
            FConnection->GetProp(core::prUseUnicode, v);
            StringToVexorString(v.toBool() ? u"True" : u"False", text, maxLength);
            break;
        }
        default:
            break;
    }
    return 0;
}

// Hooks around the start of a transaction; the base does nothing.
void TVxSQLConnection::BeforeStartTransaction(const TTransactionDesc&) {}

void TVxSQLConnection::AfterStartTransaction(const TTransactionDesc&) {}

// Auto-commit is switched off before the internal transaction starts and is restored only when it
// ends.
TDBXResult16 TVxSQLConnection::beginTransaction(const TTransactionDesc& desc) {
    try {
        std::int32_t eventID = 0;
        if (Tracing())
            eventID =
                TraceStart(teTransactionStart, FConnection->GetUsername(), FConnection->GetServer(), TraceSender());
        BeforeStartTransaction(desc);
        FConnection->SetProp(core::prAutoCommit, rtl::Variant(false));
        FConnection->GetInternalTransaction()->StartTransaction();
        AfterStartTransaction(desc);
        if (Tracing()) TraceEnd(teTransactionStart, TraceSender(), eventID);
    } catch (const std::exception& e) {
        return GetError(e);
    }
    return 0;
}

// FAutoCommit is restored only after a successful commit or rollback. A throwing end leaves
// auto-commit off and sends no end event.
TDBXResult16 TVxSQLConnection::EndInternalTransaction(bool commit) {
    try {
        const TTraceEventType kind = commit ? teCommit : teRollback;
        std::int32_t eventID = 0;
        if (Tracing()) eventID = TraceStart(kind, FConnection->GetUsername(), FConnection->GetServer(), TraceSender());
        core::TVxTransaction* transaction = FConnection->GetInternalTransaction();
        if (commit)
            transaction->Commit();
        else
            transaction->Rollback();
        FConnection->SetProp(core::prAutoCommit, rtl::Variant(FAutoCommit));
        if (Tracing()) TraceEnd(kind, TraceSender(), eventID);
    } catch (const std::exception& e) {
        return GetError(e);
    }
    return 0;
}

TDBXResult16 TVxSQLConnection::commit(const TTransactionDesc&) { return EndInternalTransaction(true); }

TDBXResult16 TVxSQLConnection::rollback(const TTransactionDesc&) { return EndInternalTransaction(false); }

// Returns empty text, or the message of the client check. A stranded attachment is abandoned and
// its cursors ended first, also for calls that do not reach the server. Only rtl::Exception is
// turned into text; other exceptions pass through.
std::u16string TVxSQLConnection::EnterCall(bool reachesServer) {
    if (FConnection->Stranded()) {
        FConnection->Abandon();
        // Rows and statements end here too; with the attachment abandoned, nothing of them reaches the client.
        for (TAttachedCursor* cursor : std::vector<TAttachedCursor*>(FCursors))
            rtl::IgnoreExceptions([cursor] { cursor->ConnectionLost(); });
    }
    if (!reachesServer) return {};
    try {
        FConnection->CheckClient();
    } catch (const rtl::Exception& e) {
        return e.message();
    }
    return {};
}

TDBXResult16 TVxSQLConnection::endBeforeClose() {
    // A default-constructed id stands for no thread, so only the first closing call records its
    // thread.
    std::thread::id none;
    FClosingThread.compare_exchange_strong(none, std::this_thread::get_id(), std::memory_order_acq_rel);
    // The readers end first, as in the disconnect, which then finds them ended; its own failures lose nothing that
    // was answered 0.
    const TDBXResult16 readers = EndReaders();
    // Disconnect failures are ignored, so the answer is the readers' result alone.
    rtl::IgnoreExceptions([this] { disconnect(); });
    return readers;
}

std::int32_t TVxSQLConnection::closeHandle() {
    // The close's "Disconnect" went out before: nothing is traced from here on.
    FTrace.Silence();
    // The disconnect runs only while connected, and any failure is dropped: the close always
    // answers DBXERR_NONE.
    if (GetConnected()) rtl::IgnoreExceptions([this] { disconnect(); });
    // Its commands, readers and metadata objects find it gone from here on, also while a call still holds it.
    DetachCursors();
    // Marked closed only after the cursors are detached.
    MarkClosed();
    return DBXERR_NONE;
}

// ---------------------------------------------------------------------------------------------------------

std::unique_ptr<core::TVxConnection> TQelSQLConnection::CreateConnection() {
    // Defaults for every connection: auto-commit on, BCD off and FMT BCD on, optimized numerics
    // and memos on. Later options can override them.
    auto connection = std::make_unique<ib::TGDSConnection>();
    connection->SetProp(core::prAutoCommit, rtl::Variant(true));
    connection->SetProp(core::prEnableBCD, rtl::Variant(false));
    connection->SetProp(core::prEnableFMTBCD, rtl::Variant(true));
    connection->SetProp(ib::prOptimizedNumerics, rtl::Variant(true));
    connection->SetProp(ib::prEnableMemos, rtl::Variant(true));
    return connection;
}

// Delegates with a new client connection.
TQelSQLConnection::TQelSQLConnection(std::int32_t ideVer) : TQelSQLConnection(ideVer, CreateConnection()) {}

TQelSQLConnection::TQelSQLConnection(std::int32_t ideVer, std::unique_ptr<core::TVxConnection> connection)
    : TVxSQLConnection(ideVer, std::move(connection)), FDefaultTransaction(std::make_unique<TQelSQLTransaction>(*this)) {
    // The hook is installed after the default transaction exists, since DoError reads it.
    InstallErrorHook();
}

TQelSQLConnection::~TQelSQLConnection() {
    // The core connection outlives this part of the object: its own clean-up must not call back here.
    FConnection->FOnError = nullptr;
    FConnection->FOnReconnecting = nullptr;
    FConnection->FOnReconnectSuccess = nullptr;
    DetachCursors();
    // Host-started transactions are freed before the default one.
    for (auto& t : FTransactions.ExtractAll()) TQelSQLTransaction::Free(std::move(t));
    TQelSQLTransaction::Free(std::move(FDefaultTransaction));
}

std::unique_ptr<TVxSQLCommand> TQelSQLConnection::CreateCommand() {
    // Record-set properties are copied when the command is made; options changed later do not
    // reach existing commands.
    auto command = std::make_unique<TQelSQLCommand>(*this);
    TQelSQLCursor& cursor = command->Cursor();
    cursor.VxRecordSet().SetProp(ib::prBooleanDomainFields, rtl::Variant(FBooleanDomainFields));
    cursor.VxRecordSet().SetProp(ib::prDeferredBlobRead, rtl::Variant(FDeferredBlobRead));
    cursor.VxRecordSet().SetProp(ib::prDeferredArrayRead, rtl::Variant(FDeferredArrayRead));
    cursor.FRequiredFields = FRequiredFields;
    return command;
}

std::unique_ptr<TVxSQLMetaData> TQelSQLConnection::CreateMetaData() {
    return std::make_unique<TQelSQLMetaData>(*this);
}

void TQelSQLConnection::InstallErrorHook() {
    // The lambdas capture this, which is why the destructor clears them before this part of the
    // object goes.
    FConnection->FOnError = [this](const rtl::Exception& e, bool& fail, bool& reconnect, int attempt) {
        DoError(e, fail, reconnect, attempt);
    };
    // Each attempt is traced as the connect it is, so that a host's log shows the new attachment; like any event of
    // the call, it reaches the callback once the call has returned.
    FConnection->FOnReconnecting = [this] {
        // Reset first, so a monitor that is off leaves 0 as the event id.
        FReconnectEventID = 0;
        if (Tracing())
            FReconnectEventID =
                TraceStart(teConnect, FConnection->GetUsername(), FConnection->GetServer(), TraceSender());
    };
    FConnection->FOnReconnectSuccess = [this] {
        // A failing trace end does not fail the reconnect.
        if (Tracing()) rtl::IgnoreExceptions([this] { TraceEnd(teConnect, TraceSender(), FReconnectEventID); });
    };
}

TDBXResult16 TQelSQLConnection::GetError(const std::exception& e) {
    // The message is kept in both cases; only the result changes for a refused login.
    const TDBXResult16 result = TVxSQLConnection::GetError(e);
    if (const auto* qe = dynamic_cast<const ib::EQelError*>(&e); qe && qe->errorNumber() == kLoginError)
        return DBXERR_INVALIDUSRPASS;
    return result;
}

// Dialect 1 never gets quoted names, whatever the option says.
bool TQelSQLConnection::UseQuoteChar() const { return FUseQuoteChar && FSQLDialect != 1; }

// A reconnect is asked only when the option is on, the error is a client error, the failure is not
// inside connect, fewer than 3 attempts were made, the number is a lost-connection one, and no
// transaction is active. Example: attempt 2 with 335544726 and nothing active gives true, attempt
// 3 gives false. fail is never changed here.
void TQelSQLConnection::DoError(const std::exception& e, bool& fail, bool& reconnect, int reconnectAttempt) {
    const auto* qe = dynamic_cast<const ib::EQelError*>(&e);
    if (!FReconnect || !qe) {
        TVxSQLConnection::DoError(e, fail, reconnect, reconnectAttempt);
        return;
    }
    bool anyActive = FDefaultTransaction->GetInTransaction();
    // Stops at the first active transaction.
    for (int i = 0; i < FTransactions.Count() && !anyActive; ++i)
        anyActive = FTransactions.GetItems(i)->GetInTransaction();
    reconnect = !FInConnectError && reconnectAttempt < 3 && IsReconnectError(qe->errorNumber()) && !anyActive;
}

TDBXResult16 TQelSQLConnection::connect(const std::u16string& serverName, const std::u16string& userName,
                                        const std::u16string& password) {
    std::u16string server, port, path;
    try {
        // Starts as TCP; SplitConnectName may set another protocol from the name.
        ib::TQelProtocol protocol = ib::TQelProtocol::TCP;
        ib::SplitConnectName(serverName, server, port, protocol, path);
        FConnection->SetProp(core::prDatabase, rtl::Variant::FromUString(path));
        FConnection->SetProp(ib::prProtocol, rtl::Variant(static_cast<std::int32_t>(protocol)));
        FConnection->SetProp(core::prPort, rtl::Variant::FromUString(port));
        FConnection->SetProp(ib::prSQLDialect, rtl::Variant(FSQLDialect));
        FConnection->SetProp(ib::prClientLibrary, rtl::Variant::FromUString(FVendorLib));
        FConnection->SetProp(ib::prForceUsingDefaultPort, rtl::Variant(FForceUsingDefaultPort));
    } catch (const std::exception& e) {
        return GetError(e);
    }
    // Only the server part of the split name goes to the base connect, which attaches with the
    // properties set above.
    return TVxSQLConnection::connect(server, userName, password);
}

void TQelSQLConnection::EndTransactions() {
    std::exception_ptr failure;
    // Every transaction is ended even after one fails. Only the first failure is kept and rethrown
    // once all are done.
    auto end = [&](TQelSQLTransaction& t, bool commit) {
        try {
            t.EndForDisconnect(commit);
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    };
    // The host did not end its transactions: they are rolled back, also the work done after a COMMIT
    // statement in one of them (which leaves it listed). So is the default transaction.
    for (auto& t : FTransactions.ExtractAll()) {
        end(*t, false);
        TQelSQLTransaction::Free(std::move(t));
    }
    end(*FDefaultTransaction, false);
    if (failure) std::rethrow_exception(failure);
}

TDBXResult16 TQelSQLConnection::disconnect() {
    // Open rows and prepared statements end before their transactions and the attachment; a reader's statement whose
    // commit was refused is reported first.
    TDBXResult16 result = EndReaders();
    try {
        EndTransactions();
    } catch (const std::exception& e) {
        // A reader's refusal keeps precedence over a rollback failure.
        if (result == 0) result = GetError(e);
    }
    // Detach also after a failed rollback: the rollback has given up its transaction handle either way.
    const TDBXResult16 detach = TVxSQLConnection::disconnect();
    // Reader or rollback failures take precedence over the detach result.
    return result != 0 ? result : detach;
}

TDBXResult16 TQelSQLConnection::SetOption(std::int32_t code, std::intptr_t value) {
    switch (code) {
        case coRoleName:
            FConnection->SetProp(ib::prRole, rtl::Variant::FromUString(TextOf(value)));
            break;
        case coWaitOnLocks:
            FWaitOnLocks = LowByte(value);
            FDefaultTransaction->SetWaitOnLocks(FWaitOnLocks);
            break;
        case coTransIsolation:
            // Only the low byte is taken as the isolation level, and only for the default
            // transaction.
            FDefaultTransaction->SetIsolationLevel(static_cast<std::uint8_t>(value & 0xFF));
            break;
        case coHostName: {
            FHostName = TextOf(value);
            // "host/3051" keeps "host" and sets FPort to 3051. "host/x" keeps the whole text and
            // leaves FPort unchanged.
            const auto slash = FHostName.find(u'/');
            std::int32_t port = 0;
            if (slash != std::u16string::npos && rtl::TryStrToInt(std::u16string_view(FHostName).substr(slash + 1), port)) {
                FPort = port;
                FHostName.resize(slash);
            }
            break;
        }
        case coServerCharSet:
        case coCharset:
            FConnection->SetProp(ib::prCharset, rtl::Variant::FromUString(TextOf(value)));
            break;
        case coSqlDialect:
            // Read at connect and by UseQuoteChar, so it takes effect on the next connect.
            FSQLDialect = static_cast<std::int32_t>(value);
            break;
        case coServerPort:
            // StrToInt throws on text that is not a number, and the exception reaches the caller.
            FPort = rtl::StrToInt(TextOf(value));
            break;
        case coEnableBCD:
            // The base stores FEnableBCD first; the core then gets it as its FMT BCD switch.
            TVxSQLConnection::SetOption(code, value);
            FConnection->SetProp(core::prEnableFMTBCD, rtl::Variant(FEnableBCD));
            break;
        case coEnableLargeint:
            TVxSQLConnection::SetOption(code, value);
            FConnection->SetProp(ib::prEnableLargeint, rtl::Variant(value != 0));
            break;
        case coCharLength:
            FConnection->SetProp(ib::prCharLength, rtl::Variant(static_cast<std::int32_t>(value)));
            break;
        case coUseUnicode:
            FConnection->SetProp(core::prUseUnicode, rtl::Variant(value != 0));
            break;
        case coRequiredFields:
            // " true " is trimmed and reads as true; "abc" throws EConvertError.
            FRequiredFields = StrToBool(rtl::Trim(TextOf(value)));
            break;
        case coOptimizedNumerics:
            FOptimizedNumerics = LowByte(value);
            FConnection->SetProp(ib::prOptimizedNumerics, rtl::Variant(value != 0));
            break;
        case coBooleanDomainFields:
            FBooleanDomainFields = LowByte(value);
            break;
        case coLockTimeout:
            // Refused here, with the connect, rather than by every transaction start with the server's
            // parameter-buffer error. Zero and negative values ask for no time-out.
            if (value > kMaxLockTimeout)
                throw rtl::Exception(rtl::FormatS(
                    u"LockTimeout %s is out of range: the server waits for a lock at most %s seconds",
                    {rtl::IntToStr(static_cast<std::int64_t>(value)), rtl::IntToStr(kMaxLockTimeout)}));
            // 32767 is taken and 32768 refused. Only the default transaction is updated now;
            // host-started ones take FLockTimeout when they are created.
            FLockTimeout = static_cast<std::int32_t>(value);
            FDefaultTransaction->SetLockTimeout(FLockTimeout);
            break;
        case coForceUsingDefaultPort:
            FForceUsingDefaultPort = LowByte(value);
            FConnection->SetProp(ib::prForceUsingDefaultPort, rtl::Variant(value != 0));
            break;
        case coForceUnloadClientLibrary:
            FConnection->SetProp(ib::prForceUnloadClientLibrary, rtl::Variant(LowByte(value)));
            break;
        case coDeferredBlobRead:
            FDeferredBlobRead = LowByte(value);
            break;
        case coDeferredArrayRead:
            FDeferredArrayRead = LowByte(value);
            break;
        default:
            return TVxSQLConnection::SetOption(code, value);
    }
    return 0;
}

TQelSQLTransaction& TQelSQLConnection::GetActiveTransaction() const noexcept {
    // The last host-started transaction, or the default one when none is listed.
    if (TQelSQLTransaction* last = FTransactions.Last()) return *last;
    return *FDefaultTransaction;
}

TDBXResult16 TQelSQLConnection::beginTransaction(const TTransactionDesc& desc) {
    try {
        // A transaction matching desc is reused and started only when not already in a
        // transaction; a new one is marked host-owned.
        ConnectAgain();
        TQelSQLTransaction* t = FTransactions.FindTransaction(desc);
        const bool created = t == nullptr;
        if (created) {
            t = FTransactions.Add(std::make_unique<TQelSQLTransaction>(*this, desc, FWaitOnLocks, FLockTimeout));
            t->SetHostOwned(true);
        }
        if (!t->GetInTransaction()) {
            try {
                t->StartTransaction(true);
            } catch (...) {
                // A refused start leaves nothing behind that later statements would take as active.
                if (created) FTransactions.Extract(t);
                throw;
            }
        }
    } catch (const std::exception& e) {
        return GetError(e);
    }
    return 0;
}

TDBXResult16 TQelSQLConnection::EndTransaction(const TTransactionDesc& desc, bool commit) {
    try {
        TQelSQLTransaction* t = FTransactions.FindTransaction(desc);
        // Only host-started transactions are found, so the default one cannot be ended here.
        if (!t) throw rtl::Exception(std::u16string(kTransactionNotFound));
        t->EndByHost(commit);
        // Freed only after EndByHost succeeds; a failing end leaves the transaction listed.
        TQelSQLTransaction::Free(FTransactions.Extract(t));
    } catch (const std::exception& e) {
        return GetError(e);
    }
    return 0;
}

TDBXResult16 TQelSQLConnection::commit(const TTransactionDesc& desc) { return EndTransaction(desc, true); }

TDBXResult16 TQelSQLConnection::rollback(const TTransactionDesc& desc) { return EndTransaction(desc, false); }

}  // namespace dbx

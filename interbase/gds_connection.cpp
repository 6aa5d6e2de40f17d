/*
 * Manages one attachment through the client library: it picks the library, builds the database
 * parameter buffer, attaches and detaches, and reads the dialect, character-set and version facts
 * that the connection's commands depend on. Connect attaches, retrying on one known client race,
 * then reads the database dialect and the character-set facts through the query runner. Disconnect
 * rolls back open native transactions before detaching. A connection stranded by a fork or by a
 * client that has gone only forgets its handles. The client library calls back through ClientEnds
 * and CutForClientEnd while it shuts down. Most server facts are cached and cleared by FlushProps.
 */
#include "interbase/gds_connection.h"

#include <string.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <string_view>

#include "core/ax_consts.h"
#include "core/property_ids.h"
#include "interbase/charset_tables.h"
#include "interbase/client_error.h"
#include "interbase/client_messages.h"
#include "interbase/dpb_builder.h"
#include "interbase/gds_record_set.h"
#include "interbase/gds_transaction.h"
#include "interbase/property_ids.h"
#include "interbase/text_marshal.h"
#include "rtl/exceptions.h"
#include "rtl/fork_locks.h"
#include "rtl/no_destructor.h"
#include "rtl/process.h"

namespace ib {

// Process-wide switch, set through the prForceUnloadClientLibrary property of any connection.
std::atomic<bool> ForceUnloadClientLibrary{false};

namespace {

constexpr std::uint8_t kInfoSQLDialect = 62;   // isc_info_db_sql_dialect
constexpr std::uint8_t kInfoBaseLevel = 13;    // isc_info_base_level
constexpr std::uint8_t kInfoReadOnly = 63;     // isc_info_db_read_only
constexpr std::uint8_t kInfoFirebirdVersion = 103;
constexpr std::uint8_t kInfoServerVersion = 12;  // isc_info_isc_version

// The connection's own catalogue query. The character-set name is bound, never pasted into the text.
constexpr std::u16string_view kCharsetQueryHead =
    u"SELECT CST.RDB$CHARACTER_SET_ID CONN_CH, CST.RDB$BYTES_PER_CHARACTER CONN_CH_LEN,\r\n"
    u"DB.RDB$CHARACTER_SET_NAME DB_CH, DB_CST.RDB$BYTES_PER_CHARACTER DB_CH_LEN, DB_CST.RDB$CHARACTER_SET_ID "
    u"DB_CH_ID\r\n"
    u"FROM RDB$CHARACTER_SETS CST, RDB$DATABASE DB, RDB$CHARACTER_SETS DB_CST\r\n"
    u"WHERE (DB_CST.RDB$CHARACTER_SET_NAME = DB.RDB$CHARACTER_SET_NAME)\r\n";
// The requested character-set name fills the single "?" marker here; the query then returns the
// connection's set and the database's set in one row.
constexpr std::u16string_view kCharsetByName = u"AND (CST.RDB$CHARACTER_SET_NAME = UPPER(CAST(? AS VARCHAR(63))))";
constexpr std::u16string_view kCharsetOfDatabase = u"AND (CST.RDB$CHARACTER_SET_NAME = DB.RDB$CHARACTER_SET_NAME)";
constexpr std::u16string_view kCharLengthsQuery =
    u"SELECT RDB$CHARACTER_SET_ID, RDB$BYTES_PER_CHARACTER FROM RDB$CHARACTER_SETS";

// The client library puts the operating system's user name into the packet of a connect over a network, reading it
// with getpwuid: another thread's getpwuid rewrites that one static buffer, and when it does so between the client's
// length and its copy of the name, the client refuses the packet it built ("Invalid clumplet buffer structure: string
// length doesn't match with clumplet") before anything is attached. The fault has no code of its own (isc_random
// carries any text), so its text tells it. A few tries make a second hit of the race unlikely beyond measure.
constexpr int kConnectTries = 4;

// Matches only a vector of exactly one gds code of isc_random with one string argument and then
// the end. The string is compared by its characters with the fault's text, so any other isc_random
// text, or extra arguments, do not count as this fault.
bool ClientRefusedItsConnectPacket(const ISC_STATUS* status) {
    constexpr std::string_view kClumpletFault =
        "Invalid clumplet buffer structure: string length doesn't match with clumplet";
    return status[0] == isc_arg_gds && status[1] == isc_random && status[2] == isc_arg_string && status[3] != 0 &&
           reinterpret_cast<const char*>(status[3]) == kClumpletFault && status[4] == isc_arg_end;
}

// Bytes per character of InterBase's character-set ids.
int InterBaseCharsetLength(int charsetId) {
    // Unlisted ids count as one byte per character, so an unknown id never yields 0.
    switch (charsetId) {
        case 4:
        case 59: return 4;
        case 5:
        case 6:
        case 8:
        case 44:
        case 56:
        case 57:
        case 64: return 2;
        case 3: return 3;
        default: return 1;
    }
}

// Zeroes the characters in place before the string is reused or freed, so password bytes do not
// linger in released memory; an empty string is left alone.
void Wipe(std::u16string& s) noexcept {
    if (!s.empty()) explicit_bzero(s.data(), s.size() * sizeof(char16_t));
}

void Wipe(rtl::TBytes& b) noexcept {
    if (!b.empty()) explicit_bzero(b.data(), b.size());
}

// One lock guards the process-wide default runner; its rank places it in the locks that are held
// across fork.
std::mutex& RunnerLock() {
    return rtl::ForkHeldLock<rtl::TForkLockRank::QueryRunner>();
}

// Never destroyed: connections of other threads may still take it while the process exits.
std::shared_ptr<TGDSQueryRunner>& DefaultRunner() {
    // Empty until SetDefaultQueryRunner stores one; connections created before that keep a null
    // runner.
    static rtl::NoDestructor<std::shared_ptr<TGDSQueryRunner>> runner;
    return *runner;
}

// An empty or null catalogue value reads as 0 instead of failing the conversion.
int ToInt(const rtl::Variant& v) { return v.isEmptyOrNull() ? 0 : v.toInt32(); }

}  // namespace

// 0 means the engine table does not know the id; callers decide what to fall back to.
int FirebirdCharsetLength(int charsetId) {
    const TEngineCharset* set = EngineCharsetById(charsetId);
    return set ? set->bytesPerChar : 0;
}

std::u16string_view FirebirdCharsetName(int charsetId) {
    // Never destroyed: other threads may still connect while the process exits.
    static const rtl::NoDestructor<std::vector<std::u16string>> names([] {
        // Built once, in the same order as EngineCharsets, so index i of the names matches index i
        // of the sets; the returned views stay valid because the vector is never destroyed.
        std::vector<std::u16string> all;
        for (const TEngineCharset& set : EngineCharsets()) all.push_back(rtl::Utf8ToUtf16(set.name));
        return all;
    }());
    const auto sets = EngineCharsets();
    for (std::size_t i = 0; i < sets.size(); ++i)
        if (sets[i].id == charsetId) return (*names)[i];
    // An unknown id gives an empty view.
    return {};
}

// On false, CharsetId and BytesPerChar are left as the caller set them.
bool FirebirdCharsetByName(std::u16string_view name, int& charsetId, int& bytesPerChar) {
    const TEngineCharset* set = EngineCharsetByName(name);
    if (!set) return false;
    charsetId = set->id;
    bytesPerChar = set->bytesPerChar;
    return true;
}

// Connections created after this call take the new runner; existing ones keep the shared pointer
// they copied at construction.
void TGDSConnection::SetDefaultQueryRunner(std::shared_ptr<TGDSQueryRunner> runner) {
    std::lock_guard<std::mutex> guard(RunnerLock());
    DefaultRunner() = std::move(runner);
}

std::shared_ptr<TGDSQueryRunner> TGDSConnection::DefaultQueryRunner() {
    std::lock_guard<std::mutex> guard(RunnerLock());
    return DefaultRunner();
}

// Copies the default runner now, under its lock. FlushProps puts every cached server fact in its
// unattached state.
TGDSConnection::TGDSConnection()
    : FDatabaseInfo(std::make_unique<TGDSDatabaseInfo>(this)), FQueryRunner(DefaultQueryRunner()) {
    FlushProps();
}

TGDSConnection::~TGDSConnection() {
    // First, so that the end of the process no longer reaches the connection while it goes.
    if (FGDS) FGDS->UnRegisterNotification(this);
    rtl::IgnoreExceptions([&] { Disconnect(); });
    // The internal transaction reaches back into this connection when it goes, so it goes first.
    rtl::IgnoreExceptions([&] { FInternalTransaction.reset(); });
    // The loop runs over a copy so that the list can change during the calls without disturbing
    // it.
    for (TGDSTransaction* t : std::vector<TGDSTransaction*>(FTransactions)) t->ConnectionGone(this);
    FTransactions.clear();
    ReleaseGDS();
    // The password and the buffer that carried it are zeroed before their memory is released.
    Wipe(FPassword);
    Wipe(FDPB);
}

// Commands and record sets the connection makes for itself run in its internal transaction.
std::unique_ptr<core::TVxCommand> TGDSConnection::CreateCommand() {
    auto command = std::make_unique<TGDSCommand>();
    // Only commands and record sets made here are put into the internal transaction;
    // CreateTransaction hands out one that is bound to nothing.
    command->SetTransaction(GetInternalTransaction());
    return command;
}

std::unique_ptr<core::TVxRecordSet> TGDSConnection::CreateRecordSet() {
    auto recordSet = std::make_unique<TGDSRecordSet>();
    recordSet->SetTransaction(GetInternalTransaction());
    return recordSet;
}

std::unique_ptr<core::TVxTransaction> TGDSConnection::CreateTransaction() {
    return std::make_unique<TGDSTransaction>();
}

void TGDSConnection::RegisterTransaction(TGDSTransaction* transaction) {
    // A transaction registered twice is kept once, so the destructor and EndAndDetach reach it
    // only once.
    if (std::find(FTransactions.begin(), FTransactions.end(), transaction) == FTransactions.end())
        FTransactions.push_back(transaction);
}

void TGDSConnection::UnregisterTransaction(TGDSTransaction* transaction) noexcept {
    const auto it = std::find(FTransactions.begin(), FTransactions.end(), transaction);
    if (it != FTransactions.end()) FTransactions.erase(it);
}

void TGDSConnection::InitGDS() {
    // An empty library name lets the extension choose the default index. Example: "C:\data\x.FDB"
    // gives ".fdb" and index 1. "/db.v2/file" has its dot before the last slash, so it has no
    // extension and gets index 0.
    if (FClientLibrary.empty()) {
        // Database files of Firebird's own extensions try the Firebird client first.
        std::u16string ext;
        const auto dot = FDatabase.find_last_of(u'.');
        const auto slash = FDatabase.find_last_of(u"/\\");
        if (dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash))
            ext = rtl::LowerCaseAscii(FDatabase.substr(dot));
        DefaultClientIndex = (ext == u".fdb" || ext == u".fb") ? 1 : 0;
    } else {
        DefaultClientIndex = 0;
    }
    TGDS& gds = GDSList().GetGDS(FClientLibrary);
    // The same client again keeps the registration it already has. A different one first drops the
    // old registration, so the connection is registered with only one client at a time.
    if (FGDS == &gds) return;
    ReleaseGDS();
    FGDS = &gds;
    gds.RegisterNotification(this, [this] { return ClientEnds(); }, [this] { return CutForClientEnd(); });
}

// The client still serves this once: the connection's own process disconnects while it can, so that nothing of it
// is left open for the client's teardown. A call running on the connection on another thread is waited for (the
// client refuses it anything new, so it ends soon): busy, the connection answers false and is asked again. A
// process that did not make the attachment (a forked child) leaves it to the one that did.
bool TGDSConnection::ClientEnds() noexcept {
    // Not even its lock: a thread of the parent may have held it at the fork.
    const int owner = FOwnerProcess.load();
    // A forked child answers true without touching the attachment or the lock, so the client's
    // teardown does not wait on it.
    if (owner != 0 && owner != rtl::CurrentProcessId()) return true;
    std::unique_lock<std::recursive_mutex> call(CallLock()->Get(), std::try_to_lock);
    // Busy: another thread holds the call lock, so false asks the client to try again later rather
    // than block inside its teardown.
    if (!call.owns_lock()) return false;
    // The client still serves these last calls; their failures are their own.
    FEndingForClient = true;
    rtl::IgnoreExceptions([&] { EndAndDetach(); });
    FEndingForClient = false;
    return true;
}

// A copy of the handle: the client's cancel does not write it, and the connection's own calls keep theirs.
bool TGDSConnection::CutForClientEnd() noexcept {
    isc_db_handle handle = FServerHandle.load();
    // Only a live, uncounted attachment on a client whose cancel mode raises is cut. True means
    // the cancel call succeeded.
    if (handle == 0 || !FGDS || FGDS->CancelMode() != kCancelRaise) return false;
    ISC_STATUS_ARRAY status{};
    return FGDS->fb_cancel_operation(status, &handle, fb_cancel_abort) == 0;
}

void TGDSConnection::TakeAttachment(TEmbeddedAttachment embedded) noexcept {
    FEmbedded = std::move(embedded);
    FEmbedded.Attached(*FGDS, FDatabaseHandle);
    // A counted embedded attachment leaves FServerHandle at 0, so CutForClientEnd never cancels
    // it.
    FServerHandle = FEmbedded.Counted() ? 0 : FDatabaseHandle;
}

void TGDSConnection::DDLExecuting() noexcept { FEmbedded.EngineMayOpenFiles(); }

void TGDSConnection::DDLExecuted(TGDSTransaction& transaction) noexcept {
    // Only a counted embedded attachment marks the transaction; others leave FDDLExecuted as it
    // was.
    if (!FEmbedded.Counted()) return;
    FEmbedded.EngineOpenedFiles();
    transaction.FDDLExecuted = true;
}

void TGDSConnection::TransactionEnding() noexcept { FEmbedded.EngineMayOpenFiles(); }

void TGDSConnection::TransactionEnded() noexcept { FEmbedded.EngineOpenedFiles(); }

void TGDSConnection::ForgetAttachment() noexcept {
    FServerHandle = 0;
    FDatabaseHandle = 0;
    FEmbedded.Release();
}

bool TGDSConnection::Stranded() const noexcept {
    // Stranded means it is connected, but from a forked process that did not attach, or on a
    // client that is gone. Either way no client call may end it.
    return FConnected && (FOwnerProcess != rtl::CurrentProcessId() || (FGDS && FGDS->ClientGone()));
}

void TGDSConnection::Abandon() noexcept {
    // Makes no client call: each transaction is told to abandon, and the handles are only
    // forgotten.
    if (!FConnected) return;
    for (TGDSTransaction* t : FTransactions) t->Abandon();
    FConnected = false;
    ForgetAttachment();
    FNativeConnection = true;
    // Statements of the attachment are gone with it.
    ++FAttachment;
    // In disconnected mode the cached server facts survive the lost attachment.
    if (!FDisconnectedMode) FlushProps();
}

void TGDSConnection::CheckClient() const {
    if (FGDS) FGDS->CheckNotShutDown();
}

void TGDSConnection::CheckFailureAfterShutDown() {
    // Does nothing while the client still runs, or while ClientEnds is making its last calls.
    if (!FGDS || !FGDS->HasShutDown() || FEndingForClient) return;
    // Until the owners have been told, the attachment is still ended properly.
    if (FGDS->ClientGone()) Abandon();
    FGDS->CheckNotShutDown();
}

void TGDSConnection::ReleaseGDS() noexcept {
    if (FGDS) FGDS->UnRegisterNotification(this);
    FGDS = nullptr;
}

void TGDSConnection::ParamsChanged() {
    FParamsChanged = true;
}

void TGDSConnection::SetParams(const std::vector<std::u16string>& value) {
    // Parameters may only change while disconnected; they take effect when the next DPB is built.
    CheckInactive();
    FParams = value;
    ParamsChanged();
}

void TGDSConnection::CheckInactive() const {
    if (FConnected) RaiseError(SConnectionOpened);
}

void TGDSConnection::CreateDPB(bool remoteOnly) {
    // The previous buffer holds the password too, so it is zeroed before it is cleared.
    Wipe(FDPB);
    FDPB.clear();
    TDPBSettings settings;
    settings.userName = FUsername;
    settings.password = FPassword;
    settings.charset = EffectiveCharset(FCharset, FUseUnicode);
    settings.role = FRole;
    settings.trustedAuthentication = FTrustedAuthentication;
    settings.noDBTriggers = FNoDBTriggers;
    settings.remoteOnly = remoteOnly;
    try {
        // A client library not loaded yet passes version 0 to the builder.
        FDPB = BuildDPB(settings, FParams, FGDS ? FGDS->Version() : 0);
    } catch (...) {
        // The copy of the password in Settings is zeroed on both the failing and the normal path.
        Wipe(settings.password);
        throw;
    }
    Wipe(settings.password);
}

ISC_STATUS TGDSConnection::ConnectCall(const isc_db_handle& handle, const std::function<ISC_STATUS()>& call) {
    // Retries only the packet race. It stops on success, on a handle the client did set, on any
    // other failure, or after kConnectTries calls. Busy and Release bracket each single call.
    for (int attempt = 1;; ++attempt) {
        FGDS->Busy();
        const ISC_STATUS status = call();
        FGDS->Release();
        if (status == 0 || handle != 0 || attempt == kConnectTries || !ClientRefusedItsConnectPacket(FStatusVector))
            return status;
    }
}

const rtl::TBytes& TGDSConnection::DPB(bool remoteOnly) {
    // The buffer is cached and rebuilt only when a parameter changed or the remote-only flag
    // differs from the last build.
    if (FParamsChanged || FDPBRemoteOnly != remoteOnly) {
        CreateDPB(remoteOnly);
        FParamsChanged = false;
        FDPBRemoteOnly = remoteOnly;
    }
    return FDPB;
}

void TGDSConnection::Connect(const std::u16string& connectString) {
    // Connect on an open connection does nothing, so repeated calls never attach twice.
    if (FConnected) return;
    InitGDS();
    const std::u16string name = GetFullDatabaseName(FServer, FPort, FProtocol, FDatabase);
    TEmbeddedAttachment embedded(name);
    const bool utf8Name = FGDS->Version() >= 25000 && FGDS->Version() < 60000;
    // Client versions in this range get "utf8_filename" added once to FParams, where it stays for
    // later connects. The name bytes below are then UTF-8.
    if (utf8Name && std::find(FParams.begin(), FParams.end(), u"utf8_filename") == FParams.end()) {
        FParams.push_back(u"utf8_filename");
        ParamsChanged();
    }
    const std::string nameBytes = StringToGDS(name, utf8Name);
    const rtl::TBytes& dpb = DPB(embedded.RemoteOnly());
    // The client takes both lengths as 16-bit signed numbers.
    if (nameBytes.size() > 32767) RaiseError(u"The database name is too long");
    if (dpb.size() > 32767) RaiseError(u"The database parameter buffer is too long");

    const ISC_STATUS status = ConnectCall(FDatabaseHandle, [&] {
        return FGDS->isc_attach_database(FStatusVector, static_cast<short>(nameBytes.size()), nameBytes.c_str(),
                                         &FDatabaseHandle, static_cast<short>(dpb.size()),
                                         reinterpret_cast<const ISC_SCHAR*>(dpb.data()));
    });
    try {
        // Lets the embedded attachment raise its own error for a refused remote-only connect
        // before the general client error.
        if (status != 0) embedded.CheckRemoteOnlyFailure(static_cast<long>(FStatusVector[1]), name);
        Check(status);
    } catch (...) {
        // A failed attach leaves no handle behind; Connect can be called again.
        FDatabaseHandle = 0;
        throw;
    }
    TakeAttachment(std::move(embedded));
    // Each new attachment gets a new number, so statements allocated on an earlier one count as
    // lost.
    ++FAttachment;
    FOwnerProcess = rtl::CurrentProcessId();
    core::TVxConnection::Connect(connectString);
    FConnected = true;
    // In disconnected mode Detach skips FlushProps, so the version and read-only facts of the
    // previous server are dropped here instead.
    if (FDisconnectedMode) {
        FServerVersion.clear();
        FServerVersionFull.clear();
        FMajorServerVersion = 0;
        FMinorServerVersion = -1;
        FReadOnlyCached = false;
        FIsFBServerCached = false;
    }
    try {
        CheckClientSQLDialect();
        GetDatabaseParameters();
    } catch (...) {
        // A half-set-up attachment is not left behind.
        rtl::IgnoreExceptions([&] { Detach(); });
        if (FConnected) {
            FConnected = false;
            ForgetAttachment();
        }
        throw;
    }
}

void TGDSConnection::CheckClientSQLDialect() {
    FDBSQLDialect = FDatabaseInfo->GetIntDatabaseInfo(kInfoSQLDialect);
    // The dialect used is the lower of the two. Example: 3 requested on a dialect-1 database gives
    // 1. The requested dialect is never raised.
    if (FDBSQLDialect < FSQLDialect) FSQLDialect = FDBSQLDialect;
}

// The character-set facts of the attachment. The query goes through the runner that the record set
// supplies; without one the connection keeps what the attach itself tells (the requested set, looked up
// in Firebird's own numbering).
void TGDSConnection::GetDatabaseParameters() {
    if (!FConnected) return;
    // The old form is dropped before the facts are read, so it is only set again if the read
    // succeeds.
    FClientCharset.reset();
    ReadCharsetFacts();
    // Decided once here: every text of the connection takes this form.
    FClientCharset = TClientCharset::For(EffectiveCharset(FCharset, FUseUnicode), IsFBServer() ? FCharsetId : -1);
}

void TGDSConnection::ReadCharsetFacts() {
    const std::u16string charset = EffectiveCharset(FCharset, FUseUnicode);
    const bool hasCharset = !charset.empty();
    // Starts from "no set": id 0, and one byte per character while the length is queried rather
    // than fixed by the user.
    FCharsetId = 0;
    if (FQueryCharLength) FCharLength = 1;
    FServerCharLengths.reset();

    // Without a runner only the engine's own table is consulted; an unknown or empty name leaves
    // id 0.
    if (!FQueryRunner) {
        int id = 0;
        int bytes = 1;
        if (hasCharset && FirebirdCharsetByName(charset, id, bytes)) {
            FCharsetId = id;
            if (FQueryCharLength) FCharLength = bytes;
        }
        return;
    }

    std::u16string sql(kCharsetQueryHead);
    std::vector<rtl::Variant> params;
    if (hasCharset) {
        sql += kCharsetByName;
        // The catalogue holds a Firebird set by its own name, not by the alias the connection may give.
        const TEngineCharset* set = IsFBServer() ? EngineCharsetByName(charset) : nullptr;
        const std::u16string own = set ? rtl::Utf8ToUtf16(set->name) : std::u16string();
        // The engine's own name is bound only when it differs from the trimmed, upper-cased name
        // given. Otherwise the given text is bound, and the query upper-cases it itself.
        params.push_back(rtl::Variant::FromUString(set && own != rtl::UpperCaseAscii(rtl::Trim(charset)) ? own : charset));
    } else {
        sql += kCharsetOfDatabase;
    }
    auto* transaction = static_cast<TGDSTransaction*>(GetInternalTransaction());
    // The internal transaction is started and committed here only if it was not already running; a
    // transaction the caller opened stays open.
    const bool startHere = !transaction->GetInTransaction();
    if (startHere) transaction->StartTransaction();
    std::vector<TGDSQueryRunner::Row> rows;
    std::vector<TGDSQueryRunner::Row> lengths;
    try {
        rows = FQueryRunner->Run(*this, *transaction, sql, params);
        if (IsFBServer()) lengths = FQueryRunner->Run(*this, *transaction, std::u16string(kCharLengthsQuery), {});
    } catch (...) {
        // The commit on failure ignores its own errors, so the query's error is the one raised.
        if (startHere) rtl::IgnoreExceptions([&] { transaction->Commit(); });
        throw;
    }
    if (startHere) transaction->Commit();

    // Only a Firebird server fills this map; GetCharLength prefers it over the engine table.
    if (!lengths.empty()) {
        std::map<int, int> map;
        for (const auto& row : lengths)
            if (row.size() >= 2) map[ToInt(row[0])] = ToInt(row[1]);
        FServerCharLengths = std::move(map);
    }
    // No row leaves the defaults set above. More than one row means the catalogue query matched
    // ambiguously, which is treated as an assertion failure.
    if (rows.empty()) return;
    if (rows.size() > 1) throw rtl::EAssertionFailed(std::string_view("GetDatabaseParameters (gds_connection.cpp)"));
    const TGDSQueryRunner::Row& row = rows.front();
    rtl::Assert(row.size() >= 5, "gds_connection.cpp");
    // Columns in order: connection set id, its bytes per character, database set name, database
    // bytes per character, database set id. A null database set name is treated as no set.
    if (row[2].isEmptyOrNull()) {
        FCharsetId = 0;
        if (FQueryCharLength) FCharLength = 1;
        return;
    }
    if (FQueryCharLength) FCharLength = ToInt(row[1]);
    // The connection's id is only taken when a set was requested; with none it stays 0.
    if (hasCharset) FCharsetId = ToInt(row[0]);
    FDBCharLength = ToInt(row[3]);
    FDBCharsetId = ToInt(row[4]);
}

void TGDSConnection::FlushProps() {
    FDBSQLDialect = 3;
    FCharsetId = 0;
    FClientCharset.reset();
    FServerVersion.clear();
    FServerVersionFull.clear();
    FMajorServerVersion = 0;
    FMinorServerVersion = -1;
    FReadOnlyCached = false;
    FIsFBServerCached = false;
    // A user-fixed length survives; a queried one goes back to 0, meaning unknown.
    if (FQueryCharLength) FCharLength = 0;
    FServerCharLengths.reset();
}

void TGDSConnection::Detach() {
    if (!FConnected) return;
    const TGDSEndingCalls ending;
    ISC_STATUS status = 0;
    // A handle adopted through SetDatabaseHandle is not native: it is only forgotten, never
    // detached, since its owner detaches it.
    if (FNativeConnection) {
        FGDS->Busy();
        status = FGDS->isc_detach_database(FStatusVector, &FDatabaseHandle);
        FGDS->Release();
        // A refused detach keeps the attachment (and the connected state) so it can be tried again;
        // only an attachment the client reports lost is forgotten.
        if (status != 0 && !EQelError::IsFatalError(static_cast<std::int32_t>(FStatusVector[1]))) Check(status);
    }
    // Reached on success, on a fatal refusal, or for a foreign handle. The state is cleared before
    // the final Check, so a fatal error is raised with the connection already closed.
    FConnected = false;
    ForgetAttachment();
    FNativeConnection = true;
    if (!FDisconnectedMode) FlushProps();
    Check(status);
}

void TGDSConnection::Disconnect() {
    if (!FConnected) return;
    // A stranded connection makes no client call at all.
    if (Stranded()) {
        Abandon();
        return;
    }
    EndAndDetach();
}

void TGDSConnection::EndAndDetach() {
    if (!FConnected) return;
    const TGDSEndingCalls ending;
    // The server refuses to detach while transactions are open, and an open one must not be lost
    // silently: roll them back first.
    std::exception_ptr rollbackError;
    // Iterates over a copy because rollbacks may change the transaction list. Only native
    // transactions that are in progress are rolled back.
    for (TGDSTransaction* t : std::vector<TGDSTransaction*>(FTransactions)) {
        if (!t->GetInTransaction() || !t->NativeTransaction()) continue;
        try {
            t->Rollback();
        } catch (...) {
            // Only the first rollback error is kept; every other transaction is still rolled back
            // and the detach still runs.
            if (!rollbackError) rollbackError = std::current_exception();
        }
    }
    Detach();
    // Raised only after Detach succeeded; a Detach error takes its place.
    if (rollbackError) std::rethrow_exception(rollbackError);
}

void TGDSConnection::Ping() {
    if (!FQueryRunner) {
        // Without a query runner an information request makes the round trip.
        FDatabaseInfo->GetIntDatabaseInfo(kInfoBaseLevel);
        return;
    }
    auto* transaction = static_cast<TGDSTransaction*>(GetInternalTransaction());
    const bool startHere = !transaction->GetInTransaction();
    if (startHere) transaction->StartTransaction();
    try {
        // The shortest catalogue query in its own short transaction, committed like the
        // character-set read.
        FQueryRunner->Run(*this, *transaction, u"SELECT 1 FROM RDB$DATABASE", {});
    } catch (...) {
        if (startHere) rtl::IgnoreExceptions([&] { transaction->Commit(); });
        throw;
    }
    if (startHere) transaction->Commit();
}

void TGDSConnection::CheckIsValid() {
    // Once invalid, the connection stays invalid: it is not asked again.
    if (!FIsValid) return;
    try {
        FDatabaseInfo->GetIntDatabaseInfo(kInfoBaseLevel);
    } catch (...) {
        FIsValid = false;
    }
}

void TGDSConnection::SetDatabaseHandle(isc_db_handle handle) {
    if (handle == FDatabaseHandle) return;
    // An open native attachment must be disconnected before another handle is adopted.
    if (FNativeConnection && FConnected) RaiseError(SConnectionOpened);
    if (!FNativeConnection) Disconnect();
    FDatabaseHandle = handle;
    if (handle != 0) {
        ++FAttachment;
        FOwnerProcess = rtl::CurrentProcessId();
    }
    // A nonzero handle is adopted as connected but not native. Handle 0 returns the connection to
    // native and not connected.
    FNativeConnection = handle == 0;
    FConnected = handle != 0;
    if (handle != 0 && !FGDS) InitGDS();
}

void TGDSConnection::AssignConnect(core::TVxConnection* source) {
    if (source == this) return;
    Disconnect();
    if (!source) {
        SetDatabaseHandle(0);
        return;
    }
    auto* s = dynamic_cast<TGDSConnection*>(source);
    rtl::Assert(s != nullptr, "gds_connection.cpp");
    FPort = s->FPort;
    FCharset = s->FCharset;
    FCharLength = s->FCharLength;
    FCharsetId = s->FCharsetId;
    // The character-set form is shared with the source, not rebuilt.
    FClientCharset = s->FClientCharset;
    FDBSQLDialect = s->FDBSQLDialect;
    FUseUnicode = s->FUseUnicode;
    FClientLibrary = s->FClientLibrary;
    if (!FGDS && s->FGDS) {
        FGDS = s->FGDS;
        // Registered with ClientEnds only, without the cut callback that InitGDS also registers.
        FGDS->RegisterNotification(this, [this] { return ClientEnds(); });
    }
    SetDatabaseHandle(s->FDatabaseHandle);
    core::TVxTransaction* sourceTransaction = s->GetInternalTransaction();
    // An open internal transaction of the source is committed before its handle is shared with
    // this connection.
    if (sourceTransaction->GetInTransaction()) sourceTransaction->Commit();
    GetInternalTransaction()->AssignConnect(sourceTransaction);
}

void TGDSConnection::SetUsername(const std::u16string& value) {
    if (value != FUsername) ParamsChanged();
    core::TVxConnection::SetUsername(value);
}

void TGDSConnection::SetPassword(const std::u16string& value) {
    if (value != FPassword) ParamsChanged();
    // The old password is zeroed before the base class takes the new one.
    Wipe(FPassword);
    core::TVxConnection::SetPassword(value);
}

bool TGDSConnection::IsFBServer() {
    if (!FIsFBServerCached) {
        // A non-empty answer to the Firebird version request means a Firebird server. The answer
        // is cached until FlushProps or a connect in disconnected mode.
        FIsFBServer = !FDatabaseInfo->GetVersion(kInfoFirebirdVersion).empty();
        FIsFBServerCached = true;
    }
    return FIsFBServer;
}

std::u16string TGDSConnection::GetServerVersionFull() {
    if (FServerVersionFull.empty())
        FServerVersionFull = FDatabaseInfo->GetVersion(IsFBServer() ? kInfoFirebirdVersion : kInfoServerVersion);
    return FServerVersionFull;
}

std::u16string TGDSConnection::GetServerVersion() {
    if (FServerVersion.empty()) {
        const std::u16string full = GetServerVersionFull();
        // Example: "LI-V3.0.10.33601 Firebird 3.0" has its dot at 5, so s is 4. The first blank is
        // at 16, so e is 15. The version becomes "3.0.10.33601", with major 3 and minor 0. A digit
        // before s extends the major, as in "V10.1", which gives major 10.
        if (full.size() >= 7) {
            // 0-based positions: the first ".", the digit before it, and the end before the first blank.
            const auto dot = full.find(u'.');
            if (dot != std::u16string::npos && dot >= 2) {
                std::size_t s = dot - 1;
                const auto blank = full.find(u' ');
                const std::size_t e = blank == std::u16string::npos ? full.size() - 1 : blank - 1;
                if (e >= s) {
                    if (s > 0 && full[s - 1] >= u'0' && full[s - 1] <= u'9') --s;  // two-digit major
                    FServerVersion = full.substr(s, e - s + 1);
                    std::int32_t major = 0;
                    rtl::TryStrToInt(full.substr(s, dot - s), major);
                    FMajorServerVersion = major;
                    if (dot + 1 < full.size() && full[dot + 1] >= u'0' && full[dot + 1] <= u'9')
                        FMinorServerVersion = full[dot + 1] - u'0';
                }
            }
        }
    }
    return FServerVersion;
}

int TGDSConnection::GetMajorServerVersion() {
    // Both getters parse on demand. An unparsable version stays empty and is parsed again on each
    // call.
    if (FServerVersion.empty()) GetServerVersion();
    return FMajorServerVersion;
}

int TGDSConnection::GetMinorServerVersion() {
    if (FServerVersion.empty()) GetServerVersion();
    return FMinorServerVersion;
}

std::u16string TGDSConnection::GetClientVersion() {
    if (!FGDS) rtl::AssertionFailure("");
    return FGDS->VersionSt();
}

int TGDSConnection::GetCharLength(int charsetId, const std::u16string& relationName) {
    // Before attaching, the loaded client library decides which numbering to use.
    const bool firebird = FConnected ? IsFBServer() : (FGDS && FGDS->IsFirebird());
    if (firebird) {
        // Firebird numbers its character sets differently from InterBase (59 is WIN1256, not UTF8).
        if (FServerCharLengths) {
            const auto it = FServerCharLengths->find(charsetId);
            if (it != FServerCharLengths->end() && it->second > 0) return it->second;
        }
        const int bytes = FirebirdCharsetLength(charsetId);
        // An id the engine table does not know counts as one byte.
        return bytes > 0 ? bytes : 1;
    }
    if (charsetId == 3 && relationName.starts_with(u"RDB$")) {
        const int major = GetMajorServerVersion();
        // For InterBase catalogue relations, id 3 depends on the server's major version. Example:
        // major 7 gives 3, while major 8, or 0 before the version is known, gives 1.
        return (major >= 8 || major < 2) ? 1 : 3;
    }
    return InterBaseCharsetLength(charsetId);
}

[[noreturn]] void TGDSConnection::QelError(const ISC_STATUS* statusVector, bool useHook, void* /*component*/) {
    std::int32_t sqlcode = 0;
    std::int32_t number = static_cast<std::int32_t>(statusVector[1]);
    std::u16string message;
    std::u16string sqlMessage;
    if (FGDS) {
        // What a client that has shut down refuses, it refuses for that reason, often without a text.
        CheckFailureAfterShutDown();
        FGDS->Busy();
        // A failing isc_sqlcode leaves the SQL code at 0; the error is still raised with the
        // client's number.
        rtl::IgnoreExceptions([&] { sqlcode = static_cast<std::int32_t>(FGDS->isc_sqlcode(statusVector)); });
        FGDS->Release();
        FGDS->GetIBError(sqlcode, ClientCharset(), number, statusVector, message, sqlMessage);
    }
    FLastError = sqlcode;
    // Without a loaded client the code is 0 and both texts are empty, so the message is just
    // ".\r".
    EQelError error(sqlcode, number, sqlMessage + u".\r" + message, sqlMessage);
    if (useHook) {
        bool fail = true;
        DoError(error, fail);
        // The hook may clear Fail; rtl::Abort is then called instead of throwing the error.
        if (!fail) rtl::Abort();
    }
    throw error;
}

void TGDSConnection::Check(ISC_STATUS status) {
    // Only a positive status raises; 0 is success.
    if (status > 0) QelError(FStatusVector, true, FComponent);
}

bool TGDSConnection::SetProp(int prop, const rtl::Variant& value) {
    switch (prop) {
        case core::prDatabase: FDatabase = value.toString(); return true;
        case core::prPort: FPort = value.toString(); return true;
        case core::prUseUnicode:
            FUseUnicode = value.toBool();
            // Switching Unicode makes the character length queried again at the next read of the
            // facts.
            FQueryCharLength = true;
            ParamsChanged();
            return true;
        case prCharset: {
            const std::u16string name = value.toString();
            // Setting the same name does nothing; no facts are read again.
            if (name == FCharset) return true;
            const std::u16string oldName = FCharset;
            const int oldId = FCharsetId;
            const std::shared_ptr<const TClientCharset> oldForm = FClientCharset;
            FCharset = name;
            ParamsChanged();
            try {
                GetDatabaseParameters();
            } catch (...) {
                // A failed read restores the name, id and form as they were before the change. The
                // parameters stay marked as changed.
                FCharset = oldName;
                FCharsetId = oldId;
                FClientCharset = oldForm;
                throw;
            }
            return true;
        }
        case prRole: {
            const std::u16string role = value.toString();
            if (role != FRole) ParamsChanged();
            FRole = role;
            return true;
        }
        case prSQLDialect: FSQLDialect = value.toInt32(); return true;
        case prOptimizedNumerics: FOptimizedNumerics = value.toBool(); return true;
        case prEnableMemos: FEnableMemos = value.toBool(); return true;
        case prSimpleNumericMap: FSimpleNumericMap = value.toBool(); return true;
        case prEnableLargeint: FEnableLargeint = value.toBool(); return true;
        case prClientLibrary: FClientLibrary = value.toString(); return true;
        case prProtocol: FProtocol = static_cast<TQelProtocol>(value.toInt32()); return true;
        case prCharLength: {
            const int length = value.toInt32();
            // 0 means "ask the server": it switches to querying and reads the facts again. A
            // nonzero value fixes the length. Example: setting 2 stores 2 and stops querying, so
            // later reads of the facts no longer overwrite it.
            if ((FQueryCharLength && length != 0) || length != FCharLength) {
                FCharLength = length;
                FQueryCharLength = length == 0;
                if (length == 0) GetDatabaseParameters();
            }
            return true;
        }
        case prTrustedAuthentication: {
            const bool v = value.toBool();
            if (v != FTrustedAuthentication) ParamsChanged();
            FTrustedAuthentication = v;
            return true;
        }
        case prNoDBTriggers: {
            const bool v = value.toBool();
            if (v != FNoDBTriggers) ParamsChanged();
            FNoDBTriggers = v;
            return true;
        }
        case prForceUsingDefaultPort: ForceUsingDefaultPort = value.toBool(); return true;
        case prForceUnloadClientLibrary: ForceUnloadClientLibrary = value.toBool(); return true;
        default: return core::TVxConnection::SetProp(prop, value);
    }
}

bool TGDSConnection::GetProp(int prop, rtl::Variant& value) {
    // Cleared first, so a property not found below hands the base class an empty value.
    value = rtl::Variant();
    switch (prop) {
        case core::prDatabase: value = rtl::Variant::FromUString(FDatabase); return true;
        case core::prPort: value = rtl::Variant::FromUString(FPort); return true;
        case core::prUseUnicode: value = rtl::Variant(FUseUnicode); return true;
        case prCharset: value = rtl::Variant::FromUString(FCharset); return true;
        case prRole: value = rtl::Variant::FromUString(FRole); return true;
        case prDBSQLDialect: value = rtl::Variant(static_cast<std::int32_t>(FDBSQLDialect)); return true;
        case prSQLDialect: value = rtl::Variant(static_cast<std::int32_t>(FSQLDialect)); return true;
        case prEnableMemos: value = rtl::Variant(FEnableMemos); return true;
        case prClientLibrary: value = rtl::Variant::FromUString(FClientLibrary); return true;
        case prProtocol: value = rtl::Variant(static_cast<std::int32_t>(FProtocol)); return true;
        case prTrustedAuthentication: value = rtl::Variant(FTrustedAuthentication); return true;
        case prNoDBTriggers: value = rtl::Variant(FNoDBTriggers); return true;
        case prForceUsingDefaultPort: value = rtl::Variant(ForceUsingDefaultPort.load()); return true;
        case prCharLength:
            // While querying, 0 is returned, the same value that switches querying on in SetProp.
            value = rtl::Variant(static_cast<std::int32_t>(FQueryCharLength ? 0 : FCharLength));
            return true;
        case core::prMaxStringSize:
            // Before the length is known (0) the size is that of one-byte characters.
            value = rtl::Variant(static_cast<std::int32_t>(32768 / std::max(FCharLength, 1)));
            return true;
        case core::prReadOnly:
            // Read from the server once, and cached until FlushProps or a connect in disconnected
            // mode.
            if (!FReadOnlyCached) {
                FReadOnly = FDatabaseInfo->GetBooleanDatabaseInfo(kInfoReadOnly);
                FReadOnlyCached = true;
            }
            value = rtl::Variant(FReadOnly);
            return true;
        default: return core::TVxConnection::GetProp(prop, value);
    }
}

}  // namespace ib

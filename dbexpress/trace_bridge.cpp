/*
 * Routes the driver's trace events to two places and builds their texts. Each connection's
 * TTraceChannel keeps the host's callback in a shared slot, and the monitor bridge is either the
 * channel's own or the single process-wide one. The bridge is a TVigilClient: it sets up the
 * monitor client the first time an event is sent, passing on host, port and timeouts kept under
 * its lock, and numbers each start so that its end can follow. The process bridge is made on
 * demand under a fork-held lock and stopped once at exit, after which none is handed out. The text
 * helpers build step, prepare and execute lines, with one line per parameter.
 */
#include "dbexpress/trace_bridge.h"

#include <algorithm>
#include <exception>

#include "dbexpress/callback_deferral.h"
#include "dbexpress/callback_slot.h"
#include "monitor/vio_consts.h"
#include "rtl/exceptions.h"
#include "rtl/fork_locks.h"
#include "rtl/no_destructor.h"
#include "rtl/text.h"

namespace dbx {

// Groups event type numbers into the callback's categories. Any type outside 2 to 12 falls to
// tcMisc; for example 5 gives tcTransaction.
std::int32_t TraceCategoryOf(std::int32_t eventType) noexcept {
    switch (eventType) {
        case 2:
        case 3: return tcConnect;
        case 4:
        case 5:
        case 6:
        case 7: return tcTransaction;
        case 8:
        case 9: return tcPrepare;
        case 10: return tcExecute;
        case 11: return tcReader;
        case 12: return tcBlob;
        default: return tcMisc;
    }
}

// Ids start at 1, so 0 is never handed out before the counter wraps. Relaxed order is enough
// because only uniqueness matters, not ordering against other memory.
std::int32_t NewTraceObjectId() noexcept {
    // Addresses are not unique in 32 bits on a 64-bit process; a counter is.
    static std::atomic<std::uint32_t> last{0};
    return static_cast<std::int32_t>(last.fetch_add(1, std::memory_order_relaxed) + 1);
}

// A null callback drops the message. The copy is needed because a string_view need not end in NUL,
// while the callback takes a C string.
void Dbx4CallbackFunc(DBXTraceCallback Callback, std::u16string_view Message, std::int32_t Category,
                      DBXCallbackHandle Handle) {
    if (!Callback) return;
    const std::u16string text(Message);  // NUL-terminated copy
    Callback(Handle, Category, text.c_str());
}

// ---- bridge -----------------------------------------------------------------------------------

TVigilClient::~TVigilClient() { rtl::IgnoreExceptions([this] { Stop(); }); }

std::u16string TVigilClient::GetCaption() const { return u"DBX"; }

// Only commands and cursors are placed under a parent in the monitor; a connection and any other
// kind stand alone.
std::optional<TTraceObject> TVigilClient::GetParent(const TTraceSender& sender) const {
    const auto kind = sender.Object.Kind;
    if (kind == tokCommand || kind == tokCursor) return sender.Parent;
    return std::nullopt;
}

// Kinds other than connection, command and cursor all reach the monitor as tokOther.
std::int32_t TVigilClient::GetObjectType(const TTraceObject& object) const {
    switch (object.Kind) {
        case tokConnection:
        case tokCommand:
        case tokCursor: return object.Kind;
        default: return tokOther;
    }
}

// Gives names such as "Command (12)"; kinds other than the three listed get an empty name.
std::u16string TVigilClient::GetObjectName(const TTraceObject& object) const {
    const std::u16string id = rtl::IntToStr(object.Id);
    switch (object.Kind) {
        case tokConnection: return rtl::FormatS(u"Connection (%s)", {id});
        case tokCommand: return rtl::FormatS(u"Command (%s)", {id});
        case tokCursor: return rtl::FormatS(u"Cursor (%s)", {id});
        default: return {};
    }
}

// These settings reach the monitor client only inside Start, so this class does not pass on a
// change made after the client started.
void TVigilClient::SetHost(std::u16string host) {
    std::lock_guard lock(FLock);
    FHost = std::move(host);
}

void TVigilClient::SetPort(std::int32_t port) {
    std::lock_guard lock(FLock);
    FPort = port;
}

void TVigilClient::SetReconnectTimeout(std::uint32_t ms) {
    std::lock_guard lock(FLock);
    FReconnectTimeout = ms;
}

void TVigilClient::SetSendTimeout(std::uint32_t ms) {
    std::lock_guard lock(FLock);
    FSendTimeout = ms;
}

std::u16string TVigilClient::GetHost() const {
    std::lock_guard lock(FLock);
    return FHost;
}

std::int32_t TVigilClient::GetPort() const {
    std::lock_guard lock(FLock);
    return FPort;
}

void TVigilClient::Start() {
    // Serialised, so that two threads sending the process's first events start the client once.
    std::lock_guard lock(FLock);
    // Also re-checks under the lock the unlocked test in SendEvent, so two racing first events
    // start the client only once.
    if (FVigil.load()) return;
    // A monitor client set in FVigilToUse takes the place of the process's own.
    monitor::TVigil* vigil = FVigilToUse ? FVigilToUse : monitor::GetVigil();
    if (!vigil) return;  // the library is being unloaded
    vigil->SetCaption(GetCaption());
    vigil->SetHost(FHost);
    vigil->SetPort(FPort);
    vigil->SetReconnectTimeout(FReconnectTimeout);
    vigil->SetSendTimeout(FSendTimeout);
    vigil->Startup();
    // Stored only after Startup, so the unlocked load in SendEvent never sees a client that has
    // not started.
    FVigil.store(vigil);
}

// The exchange makes a second Stop do nothing. A later SendEvent finds no client and starts one
// again.
void TVigilClient::Stop() {
    std::lock_guard lock(FLock);
    if (monitor::TVigil* vigil = FVigil.exchange(nullptr)) vigil->Finish();
}

void TVigilClient::SendEvent(bool IsStart, std::int32_t EventType, std::u16string_view Description,
                             const TTraceSender* Sender, std::u16string_view SQL,
                             const monitor::TMsgSQLParams& Params, std::int32_t RowsAffected, bool Failed,
                             std::u16string_view ErrorText, std::int32_t& EventID) {
    // An end without a number: its start did not go to the monitor client (dropped at the queue's bound, or traced
    // before the connection traced). Sent, it would end an event the monitor never saw start.
    if (!IsStart && EventID == 0) return;
    // Cheap unlocked test; Start repeats it under the lock.
    if (!FVigil.load()) Start();
    monitor::TVigil* vigil = FVigil.load();
    // No client (the library is unloading): the event is dropped and EventID is left as the caller
    // passed it.
    if (!vigil) return;

    monitor::TMonitorEvent event;
    event.EventID = static_cast<std::uint32_t>(EventID);
    event.EventType = EventType;
    // Only a start carries the sender and its parent; an end is matched to its start by EventID
    // alone.
    if (IsStart && Sender) {
        event.ObjectID = Sender->Object.Id;
        event.ObjectName = GetObjectName(Sender->Object);
        event.ObjectType = GetObjectType(Sender->Object);
        if (const auto parent = GetParent(*Sender)) {
            event.ParentID = parent->Id;
            event.ParentName = GetObjectName(*parent);
            event.ParentType = GetObjectType(*parent);
        }
    }
    event.Description = Description;
    event.SQL = SQL;
    event.Params = Params;
    event.Failed = Failed;
    event.ErrorText = ErrorText;
    event.RowsAffected = RowsAffected;
    if (IsStart) {
        // A start that was dropped hands the caller 0, so that its end is dropped too.
        const bool queued = vigil->SendEventStart(event);
        // A queued start hands back the number the client left in the event; for example 0 becomes
        // 41 when the client numbered it 41.
        EventID = queued ? static_cast<std::int32_t>(event.EventID) : 0;
    } else {
        vigil->SendEventEnd(event);
    }
}

std::u16string TQelVigilClient::GetCaption() const { return u"KESTREL"; }

// Places a transaction under its connection as well, on top of what the base class places.
std::optional<TTraceObject> TQelVigilClient::GetParent(const TTraceSender& sender) const {
    if (sender.Object.Kind == tokTransaction) return sender.Parent;
    return TVigilClient::GetParent(sender);
}

std::int32_t TQelVigilClient::GetObjectType(const TTraceObject& object) const {
    if (object.Kind == tokTransaction) return tokTransaction;
    return TVigilClient::GetObjectType(object);
}

std::u16string TQelVigilClient::GetObjectName(const TTraceObject& object) const {
    if (object.Kind == tokTransaction) return rtl::FormatS(u"Transaction (%s)", {rtl::IntToStr(object.Id)});
    return TVigilClient::GetObjectName(object);
}

// The factory decides the kind of bridge; the first factory passed to GetVigilClient fixes it for
// the whole process.
std::unique_ptr<TVigilClient> CreateDbxVigilClient() { return std::make_unique<TVigilClient>(); }
std::unique_ptr<TVigilClient> CreateQelVigilClient() { return std::make_unique<TQelVigilClient>(); }

// ---- process-wide bridge ----------------------------------------------------------------------

namespace {

// Set once by FreeVigilClient. From then on GetVigilClient returns null, so no bridge is made
// during or after exit.
bool gBridgeFreed = false;

std::mutex& BridgeLock() {
    return rtl::ForkHeldLock<rtl::TForkLockRank::TraceBridge>();
}

// The bridge is never destroyed: a connection that traces may still hold it while the process exits.
std::unique_ptr<TVigilClient>& ProcessBridge() {
    static rtl::NoDestructor<std::unique_ptr<TVigilClient>> bridge;
    return *bridge;
}

// Ends the bridge at exit (or unload). Runs before the monitor client's end (constructed after it), so the
// finish message is queued while the client's thread still runs.
rtl::EndAtExit<&FreeVigilClient> gBridgeEnd __attribute__((init_priority(1100)));

}  // namespace

// A null factory only looks the bridge up, and returns null when none exists yet.
TVigilClient* GetVigilClient(TVigilClientFactory create) {
    std::lock_guard lock(BridgeLock());
    if (gBridgeFreed) return nullptr;
    if (!ProcessBridge() && create) {
        ProcessBridge() = create();
        // The new bridge's settings lock joins the locks held across fork, ranked after the bridge
        // lock taken here.
        rtl::HoldAcrossFork(ProcessBridge()->FLock, rtl::TForkLockRank::TraceBridgeSettings);
    }
    return ProcessBridge().get();
}

// The bridge is stopped but not destroyed, so a pointer a connection still holds stays valid.
void FreeVigilClient() noexcept {
    TVigilClient* bridge = nullptr;
    {
        std::lock_guard lock(BridgeLock());
        gBridgeFreed = true;
        bridge = ProcessBridge().get();
    }
    // Stop runs after the bridge lock is released, so only the bridge's own lock is held while it
    // finishes.
    if (bridge) rtl::IgnoreExceptions([bridge] { bridge->Stop(); });
    monitor::FreeVigil();
}

// ---- connection channel -----------------------------------------------------------------------

TTraceChannel::TTraceChannel(TVigilClientFactory create)
    : FCreateVigilClient(create), FSlot(std::make_shared<TCallbackSlot>()) {}

// Events still to be delivered find no callback of a connection that is gone.
TTraceChannel::~TTraceChannel() { rtl::IgnoreExceptions([this] { FSlot->Close(); }); }

// Republishes the current callback and handle so that the slot pairs them with the new function.
void TTraceChannel::SetDBXCallbackFunc(TDBXCallbackFunc func) {
    FDBXCallbackFunc = func;
    Publish(SQLMonitorEvent(), SQLMonitor());
}

// Each setter keeps the other half of the pair as the slot holds it now.
void TTraceChannel::SetSQLMonitorEvent(DBXTraceCallback callback) { Publish(callback, SQLMonitor()); }

void TTraceChannel::SetSQLMonitor(DBXCallbackHandle handle) { Publish(SQLMonitorEvent(), handle); }

bool TTraceChannel::SetCallback(DBXTraceCallback callback, DBXCallbackHandle handle) {
    return Publish(callback, handle);
}

void TTraceChannel::Silence() { FSlot->Close(); }

DBXTraceCallback TTraceChannel::SQLMonitorEvent() const noexcept { return FSlot->Callback(); }

DBXCallbackHandle TTraceChannel::SQLMonitor() const noexcept { return FSlot->Handle(); }

bool TTraceChannel::Publish(DBXTraceCallback callback, DBXCallbackHandle handle) {
    return FSlot->Set(FDBXCallbackFunc, callback, handle);
}

// A channel with its own bridge never touches the process-wide one.
TVigilClient* TTraceChannel::GetVigil() { return FOwnBridge ? FOwnBridge : GetVigilClient(FCreateVigilClient); }

void TTraceChannel::SetVigilHost(std::u16string host) {
    if (TVigilClient* bridge = GetVigil()) bridge->SetHost(std::move(host));
}

void TTraceChannel::SetVigilPort(std::int32_t port) {
    if (TVigilClient* bridge = GetVigil()) bridge->SetPort(port);
}

void TTraceChannel::SendSQLMonitorMsg(bool IsStart, std::int32_t EventType, std::u16string_view Description,
                                      const TTraceSender* Sender, std::u16string_view SQL,
                                      const monitor::TMsgSQLParams& Params, std::int32_t RowsAffected, bool Failed,
                                      std::u16string_view ErrorText, std::int32_t& EventID) {
    // Nothing is sent to either place while the channel is not tracing.
    if (!Tracing()) return;
    // The host's callback gets only starts and failures, which may be delivered later. A
    // successful end reaches only the monitor, and a failure is sent as "Error: " plus its text in
    // tcError.
    if (FDBXCallbackFunc && (IsStart || Failed)) {
        if (Failed)
            TCallbackDeferral::Deliver(FSlot, std::u16string(u"Error: ") + std::u16string(ErrorText), tcError);
        else
            TCallbackDeferral::Deliver(FSlot, Description, TraceCategoryOf(EventType));
    }
    if (TVigilClient* bridge = GetVigil())
        bridge->SendEvent(IsStart, EventType, Description, Sender, SQL, Params, RowsAffected, Failed, ErrorText,
                          EventID);
}

// ---- trace texts ------------------------------------------------------------------------------

std::u16string TraceStepText(std::int32_t eventType, std::u16string_view user, std::u16string_view server) {
    std::u16string_view format;
    // Event types other than the five listed give an empty text; the format takes user first, then
    // server.
    switch (eventType) {
        case teConnect: format = u"Connect: user \"%s\", server \"%s\""; break;
        case teDisconnect: format = u"Disconnect: user \"%s\", server \"%s\""; break;
        case teTransactionStart: format = u"Begin transaction: user \"%s\", server \"%s\""; break;
        case teCommit: format = u"Commit: user \"%s\", server \"%s\""; break;
        case teRollback: format = u"Rollback: user \"%s\", server \"%s\""; break;
        default: return {};
    }
    return rtl::FormatS(format, {user, server});
}

std::u16string TracePrepareText(std::u16string_view sql) { return std::u16string(u"Prepare: ") + std::u16string(sql); }

// An unlisted type throws; for example 2 does. TraceParamLine lets that go on to AddParam, which
// catches it.
std::u16string TraceParamTypeName(std::uint16_t dataType) {
    switch (dataType) {
        case 0: return u"Unknown";
        case 1: return u"String";
        case 3: return u"WideString";
        case 7: return u"Int8";
        case 8: return u"Int16";
        case 9: return u"Int32";
        case 10: return u"Int64";
        case 12: return u"Word";
        case 16: return u"Float";
        case 18: return u"Currency";
        case 19: return u"BCD";
        case 20: return u"FMTBCD";
        case 21: return u"Date";
        case 22: return u"Time";
        case 23: return u"DateTime";
        case 26: return u"Boolean";
        case 27: return u"Bytes";
        case 28: return u"VarBytes";
        case 30: return u"Blob";
        case 31: return u"Memo";
        case 32: return u"WideMemo";
        case 34: return u"Object";
        case 35: return u"Reference";
        case 36: return u"Array";
        case 37: return u"Table";
        case 39: return u"Cursor";
        default:
            throw rtl::EAssertionFailed(u"Unknown parameter data type (" + rtl::IntToStr(dataType) + u") (dbexp)");
    }
}

namespace {

// The same type numbers that TraceParamTypeName names String, DateTime, Blob, Memo and WideMemo.
constexpr std::uint16_t kDtString = 1;
constexpr std::uint16_t kDtDateTime = 23;
constexpr std::uint16_t kDtBlob = 30;
constexpr std::uint16_t kDtMemo = 31;
constexpr std::uint16_t kDtWideMemo = 32;

// The bytes of a value that its trace shows; a long value's text stays short.
constexpr std::size_t kTracedBytes = 16;

// A parameter counts as null either by its flag or by a value that is empty or null.
bool IsNullParam(const TTraceParam& param) noexcept { return param.NullFlag || param.Value.isEmptyOrNull(); }

// A byte array is measured in bytes, any other value by the length of its text in UTF-16 units.
std::size_t ValueLength(const rtl::Variant& value) {
    if (value.kind() == rtl::varByteArray) return value.bytes().size();
    return value.toString().size();
}

// For example, tag BLOB with a 5-byte array gives "<BLOB:5>".
std::u16string LengthText(std::u16string_view tag, const rtl::Variant& value) {
    return u"<" + std::u16string(tag) + u":" + rtl::IntToStr(static_cast<std::int64_t>(ValueLength(value))) + u">";
}

// "<BYTES:n 0102...>": the length and the first bytes in hex, "..." where more follow.
std::u16string BytesText(const rtl::Variant::Bytes& bytes) {
    // For example, bytes 01 AB give "<BYTES:2 01AB>", and 20 bytes show the first 16 followed by
    // "...". An empty array gives "<BYTES:0>", with no space.
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    std::u16string text = u"<BYTES:" + rtl::IntToStr(static_cast<std::int64_t>(bytes.size()));
    if (!bytes.empty()) text += u' ';
    const std::size_t shown = std::min(bytes.size(), kTracedBytes);
    for (std::size_t i = 0; i < shown; ++i) {
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 0x0F];
    }
    if (shown < bytes.size()) text += u"...";
    return text + u">";
}

}  // namespace

// A string is shown in single quotes and a date-time through FormatDate; blobs and memos show only
// their length.
std::u16string TraceParamValueText(const TTraceParam& param) {
    if (IsNullParam(param)) return u"<NULL>";
    switch (param.DataType) {
        case kDtString: return u"'" + param.Value.toString() + u"'";
        case kDtDateTime: return rtl::FormatDate(param.Value.toDateTime());
        case kDtBlob: return LengthText(u"BLOB", param.Value);
        // A wide memo's value stands for its blob's size only, as a memo's does.
        case kDtMemo:
        case kDtWideMemo: return LengthText(u"MEMO", param.Value);
        default:
            // Bytes have no text of their own.
            if (param.Value.kind() == rtl::varByteArray) return BytesText(param.Value.bytes());
            return param.Value.toString();
    }
}

// For example, index 0, a String "abc" with direction 1 gives ":1 (String[3],IN) = 'abc'", and the
// entry gets Name "1", DataType "String[3]", ParamType "IN" and Value "'abc'". A null string gets
// no length and the value "<NULL>".
std::u16string TraceParamLine(int index, const TTraceParam& param, monitor::TMsgSQLParam& entry) {
    const std::u16string number = rtl::IntToStr(index + 1);
    std::u16string line = u":" + number;
    entry.Name = number;
    std::u16string typeName = TraceParamTypeName(param.DataType);
    const std::u16string value = TraceParamValueText(param);
    if (param.DataType == kDtString && !IsNullParam(param))
        typeName += u"[" + rtl::IntToStr(static_cast<std::int64_t>(param.Value.toString().size())) + u"]";
    entry.DataType = typeName;
    std::u16string_view direction;
    // Direction numbers outside 1 to 4 give no direction, so the brackets hold only the type name.
    switch (param.Direction) {
        case 1: direction = u"IN"; break;
        case 2: direction = u"OUT"; break;
        case 3: direction = u"IN/OUT"; break;
        case 4: direction = u"RESULT"; break;
        default: break;
    }
    entry.ParamType = direction;
    std::u16string kind = typeName;
    if (!typeName.empty() && !direction.empty()) kind += u",";
    kind += direction;
    if (!kind.empty()) line += u" (" + kind + u")";
    if (!value.empty()) line += u" = " + value;
    entry.Value = value;
    return line;
}

// The parameter lines that AddParam appends follow this first line.
TExecuteTrace::TExecuteTrace(std::u16string_view sql) : FText(u"Execute: ") {
    FText += sql;
    FText += u"\r\n";
}

void TExecuteTrace::AddParam(const TTraceParam& param) {
    // Numbering follows the count of entries so far, so the first parameter is :1 whatever
    // happened to earlier ones.
    const int index = static_cast<int>(FParams.size());
    monitor::TMsgSQLParam entry;
    std::u16string line;
    try {
        line = TraceParamLine(index, param, entry);
    } catch (const std::exception& e) {
        // The trace of a value it cannot show still lists the parameter, and never fails the call it traces.
        entry = {};
        entry.Name = rtl::IntToStr(index + 1);
        entry.Value = u"<not shown: " + rtl::MessageOf(e) + u">";
        line = u":" + entry.Name + u" = " + entry.Value;
    }
    // Every parameter line, shown or not, ends in a space and CRLF.
    FText += line;
    FText += u" \r\n";
    FParams.push_back(std::move(entry));
}

}  // namespace dbx

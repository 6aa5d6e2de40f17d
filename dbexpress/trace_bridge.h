#pragma once
// The trace bridge: the driver's SQL activity goes to the framework's trace callback of each
// connection and, through one process-wide bridge object, to the external monitor application.
//
// How a connection uses it (the connection keeps one TTraceChannel by value):
//   - DBXDriver_CreateConnection:       channel.SetDBXCallbackFunc(Dbx4CallbackFunc)
//   - option 9 (trace callback):        channel.SetSQLMonitorEvent(callback)
//   - option 12 (callback handle):      channel.SetSQLMonitor(handle)
//   - option 107 "VigilHost":           channel.SetVigilHost(text)
//   - option 108 "VigilPort":           channel.SetVigilPort(value)
//   - every traced step:                if (channel.Tracing()) channel.SendSQLMonitorMsg(...) before and
//                                       after the step, keeping the EventID of the start event for the end
// Connections, transactions, commands and cursors each take an id from NewTraceObjectId() when they are
// created and describe themselves with a TTraceSender (kind, id, and their connection as parent).
// The texts of the steps come from TraceStepText, TracePrepareText and TExecuteTrace.
// FreeVigilClient runs at process exit or library unload (a static object here calls it): the bridge queues the
// monitor's finish message, then the monitor client ends. Neither is destroyed: a connection of another thread
// may still hold them.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "dbexpress/dbx_exports.h"
#include "monitor/vigil_client.h"
#include "rtl/variant.h"

namespace dbx {

// The framework's trace-category flags.
enum TTraceCategory : std::int32_t {
    tcPrepare = 1,
    tcExecute = 2,
    tcError = 4,
    tcConnect = 16,
    tcTransaction = 32,
    tcBlob = 64,
    tcMisc = 128,
    tcReader = 1024,
};

// Event kinds the driver sends (the monitor client's event codes).
enum TTraceEventType : std::int32_t {
    teConnect = 2,
    teDisconnect = 3,
    teTransactionStart = 4,
    teCommit = 5,
    teRollback = 6,
    tePrepare = 8,
    teExecute = 10,
};

// The category under which an event of the kind reaches the framework.
std::int32_t TraceCategoryOf(std::int32_t eventType) noexcept;

// Kinds of traced objects as the monitor numbers them.
enum TTraceObjectKind : std::int32_t {
    tokOther = 0,
    tokConnection = 1,
    tokTransaction = 2,
    tokCommand = 3,
    tokCursor = 4,
};

// A fresh identifier for a traced object: unique among the process's objects for 2^32 creations,
// stable for the object's lifetime.
std::int32_t NewTraceObjectId() noexcept;

struct TTraceObject {
    TTraceObjectKind Kind = tokOther;
    std::int32_t Id = 0;
};

// The object that sends an event and the connection it belongs to (none for a connection).
struct TTraceSender {
    TTraceObject Object;
    std::optional<TTraceObject> Parent;
};

// The driver's form of a trace callback.
using TDBXCallbackFunc = void (*)(DBXTraceCallback Callback, std::u16string_view Message, std::int32_t Category,
                                  DBXCallbackHandle Handle);
// Calls the framework's callback with (Handle, Category, NUL-terminated text); its result is ignored.
void Dbx4CallbackFunc(DBXTraceCallback Callback, std::u16string_view Message, std::int32_t Category,
                      DBXCallbackHandle Handle);

// The bridge to the monitor client: names the objects of an event and hands it over.
class TVigilClient {
public:
    // vigil: the monitor client to use; null takes the process's client when the bridge starts.
    explicit TVigilClient(monitor::TVigil* vigil = nullptr) noexcept : FVigilToUse(vigil) {}
    virtual ~TVigilClient();
    TVigilClient(const TVigilClient&) = delete;
    TVigilClient& operator=(const TVigilClient&) = delete;

    virtual std::u16string GetCaption() const;
    virtual std::optional<TTraceObject> GetParent(const TTraceSender& sender) const;
    virtual std::int32_t GetObjectType(const TTraceObject& object) const;
    virtual std::u16string GetObjectName(const TTraceObject& object) const;

    // Endpoint and times handed to the monitor client when the bridge starts; later changes stay here.
    void SetHost(std::u16string host);
    void SetPort(std::int32_t port);
    void SetReconnectTimeout(std::uint32_t ms);
    void SetSendTimeout(std::uint32_t ms);
    std::u16string GetHost() const;
    std::int32_t GetPort() const;

    // Hands the settings to the monitor client and queues its startup message; runs once, at the first event.
    void Start();
    // Queues the monitor client's finish message and forgets the client.
    void Stop();
    bool Started() const noexcept { return FVigil.load() != nullptr; }

    // Fills a monitor event and queues it. A start event receives its number in EventID, or 0 when the monitor
    // client dropped it; an end event goes out under the EventID passed in, and not at all with 0, so that an event
    // reaches the monitor whole or not at all. End events carry no object fields.
    void SendEvent(bool IsStart, std::int32_t EventType, std::u16string_view Description, const TTraceSender* Sender,
                   std::u16string_view SQL, const monitor::TMsgSQLParams& Params, std::int32_t RowsAffected,
                   bool Failed, std::u16string_view ErrorText, std::int32_t& EventID);

private:
    friend TVigilClient* GetVigilClient(std::unique_ptr<TVigilClient> (*create)());

    monitor::TVigil* FVigilToUse;
    std::atomic<monitor::TVigil*> FVigil{nullptr};
    mutable std::mutex FLock;  // guards the settings and the start
    std::u16string FHost;
    std::int32_t FPort = 1000;
    std::uint32_t FReconnectTimeout = 5000;
    std::uint32_t FSendTimeout = 1000;
};

// The InterBase form: knows transactions too.
class TQelVigilClient : public TVigilClient {
public:
    using TVigilClient::TVigilClient;
    std::u16string GetCaption() const override;
    std::optional<TTraceObject> GetParent(const TTraceSender& sender) const override;
    std::int32_t GetObjectType(const TTraceObject& object) const override;
    std::u16string GetObjectName(const TTraceObject& object) const override;
};

using TVigilClientFactory = std::unique_ptr<TVigilClient> (*)();
std::unique_ptr<TVigilClient> CreateDbxVigilClient();
std::unique_ptr<TVigilClient> CreateQelVigilClient();

// The process-wide bridge; the first caller's factory creates it under the bridge lock. Null after
// FreeVigilClient.
TVigilClient* GetVigilClient(TVigilClientFactory create);
// Ends the bridge (its finish message is queued) and then the monitor client; runs at process exit or unload.
void FreeVigilClient() noexcept;

class TCallbackSlot;

// The trace state of one connection. The host's callback is set without the connection's call lock, so that
// setting it never waits for a call to the server; the deliveries of events, which come after the call, find the
// callback in the slot.
class TTraceChannel {
public:
    // create: the connection's kind of bridge, used when it is the first to need one.
    explicit TTraceChannel(TVigilClientFactory create = CreateQelVigilClient);
    ~TTraceChannel();
    TTraceChannel(const TTraceChannel&) = delete;
    TTraceChannel& operator=(const TTraceChannel&) = delete;

    void SetDBXCallbackFunc(TDBXCallbackFunc func);
    void SetSQLMonitorEvent(DBXTraceCallback callback);
    void SetSQLMonitor(DBXCallbackHandle handle);
    // The host's callback and its handle at once (DBXConnection_SetCallbackEvent): no delivery finds the one with
    // the other's predecessor. False when nothing changed (the same ones, or silenced): nothing was removed.
    bool SetCallback(DBXTraceCallback callback, DBXCallbackHandle handle);
    // Traces nothing from now on, and the slot delivers nothing more: the connection is going.
    void Silence();
    // Where the deliveries of this connection's events find the callback; outlives the connection.
    const std::shared_ptr<TCallbackSlot>& Slot() const noexcept { return FSlot; }
    TDBXCallbackFunc DBXCallbackFunc() const noexcept { return FDBXCallbackFunc; }
    DBXTraceCallback SQLMonitorEvent() const noexcept;
    DBXCallbackHandle SQLMonitor() const noexcept;
    // Whether the connection traces: a trace callback is set.
    bool Tracing() const noexcept { return SQLMonitorEvent() != nullptr; }

    // "VigilHost" and "VigilPort": the shared bridge's endpoint (the bridge is created when there is none).
    void SetVigilHost(std::u16string host);
    void SetVigilPort(std::int32_t port);

    // The bridge this connection sends to: the process-wide one unless another was given.
    TVigilClient* GetVigil();
    // Sends to the given bridge instead of the process-wide one (not owned; null undoes it).
    void UseVigilClient(TVigilClient* bridge) noexcept { FOwnBridge = bridge; }

    // Reports one event: start events and failed end events reach the framework's callback set when they are
    // delivered (a failure as "Error: " + ErrorText under category 4), once the driver call that raised them has
    // returned (TCallbackDeferral); every event reaches the bridge at once.
    // Nothing happens while the connection does not trace.
    void SendSQLMonitorMsg(bool IsStart, std::int32_t EventType, std::u16string_view Description,
                           const TTraceSender* Sender, std::u16string_view SQL, const monitor::TMsgSQLParams& Params,
                           std::int32_t RowsAffected, bool Failed, std::u16string_view ErrorText,
                           std::int32_t& EventID);

private:
    // Hands the callback to the slot, which keeps it; false when that changed nothing.
    bool Publish(DBXTraceCallback callback, DBXCallbackHandle handle);

    TVigilClientFactory FCreateVigilClient;
    TVigilClient* FOwnBridge = nullptr;
    TDBXCallbackFunc FDBXCallbackFunc = nullptr;
    std::shared_ptr<TCallbackSlot> FSlot;
};

// Start texts of connection and transaction steps: "Connect: user \"%s\", server \"%s\"" and its
// siblings for disconnect, transaction start, commit and rollback; empty for other kinds.
std::u16string TraceStepText(std::int32_t eventType, std::u16string_view user, std::u16string_view server);
// "Prepare: " + the statement.
std::u16string TracePrepareText(std::u16string_view sql);

// One parameter as the execute trace shows it. Direction: 0 unknown, 1 in, 2 out, 3 in/out, 4 result.
struct TTraceParam {
    std::uint16_t DataType = 0;
    std::int32_t Direction = 0;
    bool NullFlag = false;
    rtl::Variant Value;
};

// The type name of a parameter's data type; EAssertionFailed for a type that has none.
std::u16string TraceParamTypeName(std::uint16_t dataType);
// The value text: "<NULL>" for a null or unassigned value, quoted text, a date, "<BLOB:n>", bytes as
// "<BYTES:n 0102...>" (the length and the first bytes in hex), ...; throws for a value it cannot show.
std::u16string TraceParamValueText(const TTraceParam& param);
// The line ":i (Type,DIR) = value" of parameter index (0-based) and its monitor entry.
std::u16string TraceParamLine(int index, const TTraceParam& param, monitor::TMsgSQLParam& entry);

// Text and parameter entries of an execute event: "Execute: " + SQL, then one line per parameter.
class TExecuteTrace {
public:
    explicit TExecuteTrace(std::u16string_view sql);
    // A parameter whose line cannot be made is listed with the reason instead of its type and value.
    void AddParam(const TTraceParam& param);
    const std::u16string& Text() const noexcept { return FText; }
    const monitor::TMsgSQLParams& Params() const noexcept { return FParams; }

private:
    std::u16string FText;
    monitor::TMsgSQLParams FParams;
};

}  // namespace dbx

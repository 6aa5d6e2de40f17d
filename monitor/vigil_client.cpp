/*
 * Producers hand events to TVigil, which turns them into messages and queues them in a bounded
 * ring under FAddEventLock. The first queued message starts a send thread. That thread peeks at
 * the head, sends it through SendHead and only then pops it, so the ring keeps ownership while a
 * message is sent. SendHead opens the connection, announces each new connection with the startup
 * message and uses TOpenEvents so that an event's end goes out only after its start. Stop marks
 * the client as stopping, gives the thread a second to drain the ring and then makes it drop the
 * rest. A forked child parks its parent's sending objects, and the process-wide client is made
 * once and never destroyed.
 */
#include "monitor/vigil_client.h"

#include <fstream>
#include <iterator>
#include <utility>

#include "monitor/vigil_consts.h"
#include "rtl/date_time.h"
#include "rtl/fork_locks.h"
#include "rtl/no_destructor.h"
#include "rtl/text.h"

namespace monitor {

// ---- ring -------------------------------------------------------------------------------------

namespace {

// Only a heap buffer is counted, sized at capacity plus the terminator: capacity 20 gives 21 × 2 =
// 42 bytes. A text whose capacity is no larger than a default-constructed string's counts 0, as it
// is taken to sit inside the object that sizeof already covers.
std::size_t TextBytes(const std::u16string& text) noexcept {
    return text.capacity() > std::u16string().capacity() ? (text.capacity() + 1) * sizeof(char16_t) : 0;
}

// The vector's whole capacity counts, unused slots included, plus each parameter's four texts.
std::size_t ParamsBytes(const TMsgSQLParams& params) noexcept {
    std::size_t bytes = params.capacity() * sizeof(TMsgSQLParam);
    for (const TMsgSQLParam& p : params)
        bytes += TextBytes(p.Name) + TextBytes(p.DataType) + TextBytes(p.ParamType) + TextBytes(p.Value);
    return bytes;
}

}  // namespace

// Dispatches on MessageType to the concrete type, so sizeof covers the derived object. A call
// stack counts its string objects by capacity and then each line's own buffer.
std::size_t QueuedBytes(const TEventMessage& message) noexcept {
    std::size_t bytes = TextBytes(message.Description);
    switch (message.MessageType) {
        case mtStartup: {
            const auto& m = static_cast<const TStartupMessage&>(message);
            return sizeof m + bytes + TextBytes(m.ExeName) + TextBytes(m.Host);
        }
        case mtEventStart: {
            const auto& m = static_cast<const TEventStartMessage&>(message);
            bytes += TextBytes(m.ObjectName) + TextBytes(m.ObjectTypeName) + TextBytes(m.ParentName) +
                     TextBytes(m.ParentTypeName) + TextBytes(m.SQL) + ParamsBytes(m.Params) +
                     m.CallStack.capacity() * sizeof(std::u16string);
            for (const auto& line : m.CallStack) bytes += TextBytes(line);
            return sizeof m + bytes;
        }
        case mtEventEnd: {
            const auto& m = static_cast<const TEventEndMessage&>(message);
            return sizeof m + bytes + TextBytes(m.ErrorText) + ParamsBytes(m.Params);
        }
        default: return sizeof message + bytes;
    }
}

// The size is measured before the lock is taken, to keep the locked section short. Rejection drops
// the message here, since the unique_ptr still owns it.
bool TEventCache::Add(std::unique_ptr<TEventMessage> message, bool startup, bool follower) {
    const std::size_t bytes = message ? QueuedBytes(*message) : 0;
    const int maxMessages = follower ? 2 * kMaxMessages : kMaxMessages;
    const std::size_t maxBytes = follower ? 2 * kMaxBytes : kMaxBytes;
    std::lock_guard lock(FLock);
    const int tail = FCacheTail.load();
    // Followers may have taken the bytes beyond the ordinary bound.
    if (Count() >= maxMessages || FBytes > maxBytes || bytes > maxBytes - FBytes) return false;
    FEventCache[tail].message = std::move(message);
    FEventCache[tail].startup = startup;
    FEventCache[tail].follower = follower;
    FEventCache[tail].bytes = bytes;
    FBytes += bytes;
    // The tail advances only after the slot is filled, so a Peek never sees a half-written slot.
    FCacheTail.store(Next(tail));
    return true;
}

std::size_t TEventCache::Bytes() const {
    std::lock_guard lock(FLock);
    return FBytes;
}

bool TEventCache::Peek(TEventMessage*& message, bool& startup) {
    bool follower = false;
    return Peek(message, startup, follower);
}

// The pointer stays owned by the ring and remains valid until the matching Pop.
bool TEventCache::Peek(TEventMessage*& message, bool& startup, bool& follower) {
    std::lock_guard lock(FLock);
    const int head = FCacheHead.load();
    if (head == FCacheTail.load()) return false;
    message = FEventCache[head].message.get();
    startup = FEventCache[head].startup;
    follower = FEventCache[head].follower;
    return true;
}

// The message is moved into a local and freed after the lock is released, so its destruction does
// not hold up producers.
void TEventCache::Pop() {
    std::unique_ptr<TEventMessage> done;
    {
        std::lock_guard lock(FLock);
        const int head = FCacheHead.load();
        if (head == FCacheTail.load()) return;
        done = std::move(FEventCache[head].message);
        FEventCache[head].startup = false;
        FEventCache[head].follower = false;
        FBytes -= std::exchange(FEventCache[head].bytes, 0);
        FCacheHead.store(Next(head));
    }
}

// When full, only the newer half by start order is kept. With FSerial at 10000, kept is 7952, so
// serials 7952 to 9999 stay (2048 entries). A start reused under the same id overwrites its
// serial.
void TOpenEvents::Started(std::int32_t id) {
    if (FStarted.size() >= kMax) {
        const std::uint64_t kept = FSerial - kMax / 2;
        std::erase_if(FStarted, [kept](const auto& entry) { return entry.second < kept; });
    }
    FStarted[id] = FSerial++;
}

// ---- send thread ------------------------------------------------------------------------------

TEventSendThread::TEventSendThread(TVigil& vigil) : FVigil(vigil) {
    // The thread is started in the body, after every member it uses has been constructed.
    FThread = std::thread([this] { Execute(); });
    // The first message is usually the startup message: give its connection check a moment, so
    // that it goes out before the caller's first event.
    FConnectEvent.WaitFor(1000);
}

// Join can outlast kStopWaitMs by up to the short poll that an abandoned send takes to give up.
TEventSendThread::~TEventSendThread() {
    Terminate();
    if (FThread.joinable()) FThread.join();
}

// FStopping keeps IsMonitorActive from opening a connection during the drain. The wake-up makes a
// waiting thread see FTerminated.
void TEventSendThread::Terminate() {
    FTerminated = true;
    FVigil.FStopping = true;
    FVigil.FNewMesEvent->SetEvent();
    if (FEndEvent.WaitFor(kStopWaitMs) == rtl::Event::WaitResult::Signaled) return;
    // A monitor that reads slowly, or not at all, would hold the end for as long as it takes to read the queue.
    FVigil.FAbandoned = true;
}

// Each message is popped only after its send attempt, so Count and Bytes include the message in
// flight.
void TEventSendThread::Execute() {
    while (!FTerminated.load()) {
        FVigil.FNewMesEvent->WaitFor(rtl::Event::kInfinite);
        // A wake-up always empties the queue, also after termination.
        TEventMessage* message = nullptr;
        bool startup = false;
        bool follower = false;
        while (FVigil.FEventCache.Peek(message, startup, follower)) {
            if (FVigil.FAbandoned.load()) {
                FVigil.FEventCache.Pop();
                continue;
            }
            try {
                // A startup slot holds no message; the client's own startup message is sent in its
                // place.
                const TEventMessage& head = startup ? static_cast<const TEventMessage&>(FVigil.GetStartupMessage()) : *message;
                FVigil.SendHead(head, follower, FConnectEvent);
            } catch (...) {
                // A message that cannot be sent is dropped; monitoring goes on with the next one.
            }
            // The constructor's one-second wait ends at the latest after the first message,
            // whatever SendHead did.
            FConnectEvent.SetEvent();
            FVigil.FEventCache.Pop();
        }
    }
    // Both events are set on exit, so a constructor or Terminate still waiting returns at once.
    FConnectEvent.SetEvent();
    FEndEvent.SetEvent();
}

// ---- client -----------------------------------------------------------------------------------

TVigil::TVigil() = default;

TVigil::~TVigil() {
    // The thread must be gone before the packer, the ring and the events it uses.
    Stop();
}

// Taking FAddEventLock orders this call against AddEvent: once it is released, producers see
// FStopping and queue nothing more. The thread is destroyed outside the lock so that its wait of
// up to a second does not block producers. In a forked child the parent's thread is parked first,
// so nothing of the parent's is ended.
void TVigil::Stop() noexcept {
    std::unique_ptr<TEventSendThread> thread;
    {
        std::lock_guard lock(FAddEventLock);
        if (FSendThread && !FSendThread->RunsInThisProcess()) LeaveParentsSending();
        FStopping = true;
        thread = std::move(FSendThread);
    }
    thread.reset();
}

namespace {

// What forked children left of their parents' sending: reachable, and never destroyed.
struct TParentsSending {
    std::vector<std::unique_ptr<TEventSendThread>> threads;
    std::vector<std::unique_ptr<rtl::Event>> events;
    std::vector<std::unique_ptr<TSocketMessagePacker>> packers;
    std::vector<std::unique_ptr<TOpenEvents>> openEvents;
};

TParentsSending& ParentsSending() {
    static rtl::NoDestructor<TParentsSending> left;
    return *left;
}

}  // namespace

// Called with FAddEventLock held. A fresh wake-up event replaces the parked one before the child's
// thread can be made. The ring is drained without sending, which frees the parent's queued
// messages.
void TVigil::LeaveParentsSending() {
    ParentsSending().threads.push_back(std::move(FSendThread));
    ParentsSending().events.push_back(std::move(FNewMesEvent));
    FNewMesEvent = std::make_unique<rtl::Event>(false, false);
    if (FPacker) ParentsSending().packers.push_back(std::move(FPacker));
    if (FOpenEvents) ParentsSending().openEvents.push_back(std::move(FOpenEvents));
    TEventMessage* message = nullptr;
    bool startup = false;
    while (FEventCache.Peek(message, startup)) FEventCache.Pop();
}

void TVigil::SetCaption(std::u16string caption) {
    std::lock_guard lock(FSettingsLock);
    FSettings.caption = std::move(caption);
}

void TVigil::SetHost(std::u16string host) {
    std::lock_guard lock(FSettingsLock);
    FSettings.host = std::move(host);
}

void TVigil::SetPort(std::int32_t port) {
    std::lock_guard lock(FSettingsLock);
    FSettings.port = port;
}

void TVigil::SetReconnectTimeout(std::uint32_t ms) {
    std::lock_guard lock(FSettingsLock);
    FSettings.reconnectTimeout = ms;
}

void TVigil::SetSendTimeout(std::uint32_t ms) {
    std::lock_guard lock(FSettingsLock);
    FSettings.sendTimeout = ms;
}

TVigil::Settings TVigil::CurrentSettings() const {
    std::lock_guard lock(FSettingsLock);
    return FSettings;
}

// The caption is read once, at the first call; a later SetCaption does not change the startup
// text.
const TStartupMessage& TVigil::GetStartupMessage() {
    std::call_once(FStartupOnce, [this] {
        auto message = std::make_unique<TStartupMessage>();
        message->ProcessId = GetProcessId();
        message->EventType = etStartup;
        message->Description = rtl::FormatS(VigilMessageText(SMonitoringStarted), {CurrentSettings().caption});
        message->ExeName = ExeName();
        FStartupMessage = std::move(message);
    });
    return *FStartupMessage;
}

void TVigil::Startup() {
    GetStartupMessage();
    AddEvent(nullptr, true);
}

void TVigil::Finish() {
    auto message = std::make_unique<TEventMessage>();
    message->ProcessId = GetProcessId();
    message->EventType = etFinish;
    message->Description = rtl::FormatS(VigilMessageText(SMonitoringFinished), {CurrentSettings().caption});
    AddEvent(std::move(message), false);
}

// Atomic increment wraps from INT32_MAX to INT32_MIN and later from -1 to 0; the loop then takes
// another number, so 0 becomes 1.
bool TVigil::SendEventStart(TMonitorEvent& event) {
    // 0 stands for "the last number" in an end: past 2^32 events the count wraps over it.
    std::int32_t id = 0;
    do id = ++FLastEventID;
    while (id == 0);
    event.EventID = static_cast<std::uint32_t>(id);
    auto message = std::make_unique<TEventStartMessage>();
    message->ProcessId = GetProcessId();
    message->EventType = event.EventType;
    message->Description = event.Description;
    message->EventID = static_cast<std::int32_t>(event.EventID);
    message->StartTime = rtl::GetTickCount();
    message->ObjectID = event.ObjectID;
    message->ObjectName = event.ObjectName;
    message->ObjectType = event.ObjectType;
    message->ObjectTypeName = event.ObjectTypeName;
    message->ParentID = event.ParentID;
    message->ParentName = event.ParentName;
    message->ParentType = event.ParentType;
    message->ParentTypeName = event.ParentTypeName;
    message->SQL = event.SQL;
    message->Params = event.Params;
    message->CallStack = event.CallStack;
    return AddEvent(std::move(message), false);
}

void TVigil::SendEventEnd(const TMonitorEvent& event) {
    auto message = std::make_unique<TEventEndMessage>();
    message->ProcessId = GetProcessId();
    message->EventType = event.EventType;
    message->Description = event.Description;
    // Only a numbered end is marked follower; an unnumbered one borrows the last number but is
    // bounded like any other message.
    message->EventID = event.EventID != 0 ? static_cast<std::int32_t>(event.EventID) : FLastEventID.load();
    message->EndTime = rtl::GetTickCount();
    message->Failed = event.Failed ? 1 : 0;
    message->ErrorText = event.ErrorText;
    message->Params = event.Params;
    message->RowsAffected = event.RowsAffected;
    AddEvent(std::move(message), false, event.EventID != 0);
}

void TVigil::SendEvent(TMonitorEvent& event) {
    if (SendEventStart(event)) SendEventEnd(event);
}

// The checks run in order: stopping, forked child, a finish with no thread, then the queue bound.
// The thread is created only after the first message is queued and signalled, so it finds work on
// its first wake-up. A null message with startup set stands for the startup message.
bool TVigil::AddEvent(std::unique_ptr<TEventMessage> message, bool startup, bool follower) {
    std::lock_guard lock(FAddEventLock);
    if (FStopping.load()) return false;
    if (FSendThread && !FSendThread->RunsInThisProcess()) LeaveParentsSending();
    // Only this process's thread opens a connection, and a finish never does: without that thread, it goes nowhere.
    if (!FSendThread && message && message->EventType == etFinish) return false;
    if (!FEventCache.Add(std::move(message), startup, follower)) return false;
    FNewMesEvent->SetEvent();
    if (!FSendThread) FSendThread = std::make_unique<TEventSendThread>(*this);
    return true;
}

// Runs on the send thread only. The packer is made on first use, and its stop flags let a connect
// give up at Stop and a send give up once abandoned. Settings are read again on each attempt, so
// changes apply at the next reconnect.
bool TVigil::IsMonitorActive(bool& opened) {
    opened = false;
    if (FPacker && FPacker->CheckActive()) return true;
    // Once the end began, what is queued goes out only over the connection there is.
    if (FStopping.load()) return false;
    if (!FPacker) {
        FPacker = std::make_unique<TSocketMessagePacker>();
        FPacker->SetStopFlag(&FStopping);
        FPacker->SetSendStopFlag(&FAbandoned);
    }
    Settings settings = CurrentSettings();
    FPacker->SetHost(std::move(settings.host));
    FPacker->SetPort(settings.port);
    FPacker->SetReconnectTimeout(settings.reconnectTimeout);
    FPacker->SetSendTimeout(settings.sendTimeout);
    opened = FPacker->Open();
    return opened;
}

namespace {

// Messages without an event number give 0.
std::int32_t EventIdOf(const TEventMessage& message) noexcept {
    switch (message.MessageType) {
        case mtEventStart: return static_cast<const TEventStartMessage&>(message).EventID;
        case mtEventEnd: return static_cast<const TEventEndMessage&>(message).EventID;
        default: return 0;
    }
}

}  // namespace

// For example, event 7's start goes out and the connection then drops. The reopen is fresh, Clear
// forgets 7, and Ended(7) returns false, so the end of 7 is not sent over the new connection.
void TVigil::SendHead(const TEventMessage& message, bool follower, rtl::Event& connectChecked) {
    if (!FOpenEvents) FOpenEvents = std::make_unique<TOpenEvents>();
    const std::int32_t id = EventIdOf(message);
    // An end whose start did not go out over the connection there is, if any, goes nowhere, and opens none.
    if (follower && !FOpenEvents->Contains(id)) {
        connectChecked.SetEvent();
        return;
    }
    // The first probe tells whether the connection is new. IsMonitorActive probes again and may
    // reopen, and opened catches that case.
    const bool wasActive = FPacker && FPacker->CheckActive();
    bool active = wasActive;
    bool opened = false;
    try {
        // A finish message never opens a connection.
        if (message.EventType != etFinish) active = IsMonitorActive(opened);
    } catch (...) {
        // connectChecked is set on every path, including a throw, so the constructor's wait never
        // runs its full second for nothing.
        connectChecked.SetEvent();
        throw;
    }
    connectChecked.SetEvent();
    if (!active) return;
    // Every new connection is announced first, also one opened because the second probe found the
    // old connection dead after the first had passed.
    const bool fresh = !wasActive || opened;
    if (fresh) FOpenEvents->Clear();
    if (fresh && message.EventType != etStartup) FPacker->WriteMessage(GetStartupMessage());
    if (follower && !FOpenEvents->Ended(id)) return;
    FPacker->WriteMessage(message);
    // A start is recorded only if the connection is still up after the write, so its end is not
    // sent over a connection that failed mid-write.
    if (message.MessageType == mtEventStart && FPacker->IsActive()) FOpenEvents->Started(id);
    if (message.EventType == etFinish) FPacker->Close();
}

void TEventCache::HoldLockAcrossFork() noexcept { rtl::HoldAcrossFork(FLock, rtl::TForkLockRank::MonitorEventCache); }

// Each lock is registered with its own rank from rtl::TForkLockRank.
void TVigil::HoldLocksAcrossFork() noexcept {
    rtl::HoldAcrossFork(FAddEventLock, rtl::TForkLockRank::MonitorEvents);
    FEventCache.HoldLockAcrossFork();
    rtl::HoldAcrossFork(FSettingsLock, rtl::TForkLockRank::MonitorSettings);
}

// ---- process-wide client ----------------------------------------------------------------------

namespace {

std::once_flag gVigilOnce;
// Read and written only under VigilLock.
bool gVigilFreed = false;

std::mutex& VigilLock() {
    return rtl::ForkHeldLock<rtl::TForkLockRank::MonitorClient>();
}

// The process's client is never destroyed: a thread that traces may still hold it while the process exits.
std::unique_ptr<TVigil>& ProcessVigil() {
    static rtl::NoDestructor<std::unique_ptr<TVigil>> vigil;
    return *vigil;
}

// Ends the client at exit (or unload). Constructed before the trace bridge's, so it runs after it: the
// bridge's finish message is queued before the thread ends.
rtl::EndAtExit<&FreeVigil> gVigilEnd __attribute__((init_priority(1000)));

}  // namespace

// The client is built outside the lock. If FreeVigil ran first it is discarded, the once flag is
// still spent, and every call then returns null.
TVigil* GetVigil() {
    std::call_once(gVigilOnce, [] {
        auto vigil = std::make_unique<TVigil>();
        std::lock_guard lock(VigilLock());
        if (gVigilFreed) return;
        vigil->HoldLocksAcrossFork();
        ProcessVigil() = std::move(vigil);
    });
    std::lock_guard lock(VigilLock());
    return gVigilFreed ? nullptr : ProcessVigil().get();
}

// Stop runs outside VigilLock so that its wait of up to a second does not hold up GetVigil. The
// client stays in place for callers that still hold it.
void FreeVigil() noexcept {
    TVigil* vigil = nullptr;
    {
        std::lock_guard lock(VigilLock());
        gVigilFreed = true;
        vigil = ProcessVigil().get();
    }
    if (vigil) vigil->Stop();
}

// Takes the text up to the first NUL; it is empty if the file cannot be read.
std::u16string ExeName() {
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    std::string first;
    if (cmdline) std::getline(cmdline, first, '\0');
    return rtl::Utf8ToUtf16(first);
}

}  // namespace monitor

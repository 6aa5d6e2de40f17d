#pragma once
// The process's monitor client: queues SQL events as monitor messages and sends them, in order,
// from its own thread over one TCP connection that it opens again when lost.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "monitor/vigil_messages.h"
#include "rtl/event.h"
#include "rtl/process.h"

namespace monitor {

// Event kinds; the client gives 0 and 1 their own meaning, the rest come from the trace bridge.
enum TMonitorEventType : std::int32_t {
    etStartup = 0,
    etFinish = 1,
    etConnect = 2,
    etDisconnect = 3,
    etTransactionStart = 4,
    etCommit = 5,
    etRollback = 6,
    etPrepare = 8,
    etExecute = 10,
};

// One event as the trace bridge hands it over.
struct TMonitorEvent {
    std::uint32_t EventID = 0;  // set by SendEventStart, read by SendEventEnd
    std::int32_t EventType = 0;
    std::int32_t ObjectID = 0;
    std::u16string ObjectName;
    std::int32_t ObjectType = 0;
    std::u16string ObjectTypeName;
    std::int32_t ParentID = 0;
    std::u16string ParentName;
    std::int32_t ParentType = 0;
    std::u16string ParentTypeName;
    std::u16string Description;
    std::u16string SQL;
    TMsgSQLParams Params;
    bool Failed = false;
    std::u16string ErrorText;
    std::int32_t RowsAffected = 0;
    std::vector<std::u16string> CallStack;
};

// The memory that a queued message holds: the object and its texts.
std::size_t QueuedBytes(const TEventMessage& message) noexcept;

// Ring of messages, at most kMaxMessages of them and kMaxBytes (QueuedBytes) together, except the ends of events
// whose start is queued or was sent: those are taken up to twice both bounds, so that an event the monitor saw start
// is seen to end. Head = tail means empty. The producers add under the lock; the one consumer reads the head slot and
// advances the head.
class TEventCache {
public:
    static constexpr int kMaxMessages = 1000;
    static constexpr int kSlots = 2 * kMaxMessages + 1;
    // A thousand messages of ordinary statements hold a few MB; this bound keeps large statements traced to a monitor
    // that has stopped reading from holding more.
    static constexpr std::size_t kMaxBytes = 16 * 1024 * 1024;

    // Stores the message at the tail; false (the message is dropped) when the ring holds its bound of messages or the
    // message would take the queued bytes beyond the bound of bytes: kMaxMessages and kMaxBytes, twice them for the
    // end of an event whose start went before it (follower). A null message stands for the client's startup message,
    // which the ring does not own and which counts no bytes.
    bool Add(std::unique_ptr<TEventMessage> message, bool startup, bool follower = false);
    // The message at the head, or false when the ring is empty.
    bool Peek(TEventMessage*& message, bool& startup);
    bool Peek(TEventMessage*& message, bool& startup, bool& follower);
    // Frees the head message and moves the head on.
    void Pop();
    // Has the ring's lock held across fork (rtl/fork_locks.h).
    void HoldLockAcrossFork() noexcept;
    int Head() const noexcept { return FCacheHead.load(); }
    int Tail() const noexcept { return FCacheTail.load(); }
    bool Empty() const noexcept { return Head() == Tail(); }
    // The messages queued, the one being sent among them.
    int Count() const noexcept { return (Tail() - Head() + kSlots) % kSlots; }
    // What the queued messages hold, the one being sent among them.
    std::size_t Bytes() const;

private:
    struct Slot {
        std::unique_ptr<TEventMessage> message;
        bool startup = false;
        bool follower = false;
        std::size_t bytes = 0;
    };
    static int Next(int index) noexcept { return index + 1 == kSlots ? 0 : index + 1; }

    mutable std::mutex FLock;
    std::array<Slot, kSlots> FEventCache{};
    std::atomic<int> FCacheHead{0};
    std::atomic<int> FCacheTail{0};
    std::size_t FBytes = 0;  // under the lock
};

// The events whose start went out over the present connection and whose end has not: only their ends go out, so
// that the monitor never gets the end of an event it did not see start. Starts whose end never comes (a step that
// failed before it, a connection that stopped tracing) are forgotten, the older half at once, beyond kMax of them.
// Used by the send thread only.
class TOpenEvents {
public:
    static constexpr std::size_t kMax = 4096;
    // A new connection: what started over the old one ends there.
    void Clear() noexcept { FStarted.clear(); }
    void Started(std::int32_t id);
    bool Contains(std::int32_t id) const { return FStarted.count(id) != 0; }
    // Whether the event's start went out over this connection; the event is forgotten.
    bool Ended(std::int32_t id) { return FStarted.erase(id) != 0; }
    std::size_t Size() const noexcept { return FStarted.size(); }

private:
    std::unordered_map<std::int32_t, std::uint64_t> FStarted;  // event number -> order of its start
    std::uint64_t FSerial = 0;
};

class TVigil;

class TEventSendThread {
public:
    // Starts the thread and waits up to 1000 ms for its first connection check.
    explicit TEventSendThread(TVigil& vigil);
    ~TEventSendThread();
    TEventSendThread(const TEventSendThread&) = delete;
    TEventSendThread& operator=(const TEventSendThread&) = delete;

    // Marks the thread terminated, wakes it and waits up to kStopWaitMs for it to end: meanwhile the thread sends
    // what was queued over the connection it has (it opens none). What is left then is dropped, and a send in
    // progress gives up, so that the thread ends within one short poll after the wait.
    void Terminate();
    static constexpr std::uint32_t kStopWaitMs = 1000;
    // False in a forked child of the process that started the thread: the child does not have it.
    bool RunsInThisProcess() const noexcept { return FProcess == rtl::CurrentProcessId(); }

private:
    friend class TVigil;
    void Execute();

    TVigil& FVigil;
    rtl::Event FConnectEvent{true, false};
    rtl::Event FEndEvent{true, false};
    std::atomic<bool> FTerminated{false};
    const int FProcess = rtl::CurrentProcessId();  // the process that runs the thread
    std::thread FThread;
};

class TVigil {
public:
    TVigil();
    ~TVigil();
    TVigil(const TVigil&) = delete;
    TVigil& operator=(const TVigil&) = delete;

    // Set by the trace bridge before Startup; read at every connection check.
    void SetCaption(std::u16string caption);
    void SetHost(std::u16string host);
    void SetPort(std::int32_t port);
    void SetReconnectTimeout(std::uint32_t ms);
    void SetSendTimeout(std::uint32_t ms);

    // Queues the startup message (starting the send thread on the first message of all).
    void Startup();
    // Has the client's locks held across fork: for the process's client, which is never destroyed.
    void HoldLocksAcrossFork() noexcept;
    // Ends the send thread, which sends what is queued within a second and drops the rest; nothing is queued
    // afterwards. Returns within about a second, whatever the monitor does.
    void Stop() noexcept;
    // Queues the finish message; it is sent only over a live connection, which it then closes.
    void Finish();
    // Numbers the event (from 1; 0 is never given out) and queues its start message; whether it was queued.
    bool SendEventStart(TMonitorEvent& event);
    // Queues the end message under the event's number, or the last number given out when it is 0. The end of a
    // numbered event follows its start: it is taken beyond the queue's bounds (TEventCache), and goes out only over
    // the connection its start went out on (TOpenEvents), so an event reaches the monitor whole or not at all.
    void SendEventEnd(const TMonitorEvent& event);
    // The start, and the end when the start was queued.
    void SendEvent(TMonitorEvent& event);

    const TStartupMessage& GetStartupMessage();
    std::int32_t GetProcessId() const noexcept { return 0; }
    std::int32_t LastEventID() const noexcept { return FLastEventID.load(); }
    const TEventCache& Cache() const noexcept { return FEventCache; }

private:
    friend class TEventSendThread;
    bool AddEvent(std::unique_ptr<TEventMessage> message, bool startup, bool follower = false);
    // In a forked child: the parent's thread, its wake-up event and its connection are left alone, never ended,
    // joined, signalled or freed here (the thread's descriptor may serve a thread of the child by now, the event
    // may hold the parent's waiter, and the connection is the parent's), and what the parent had queued is
    // dropped. The child starts a thread and connection of its own.
    void LeaveParentsSending();
    // Whether a connection is up, opening one when needed; opened tells that it is a new one.
    bool IsMonitorActive(bool& opened);
    void SendHead(const TEventMessage& message, bool follower, rtl::Event& connectChecked);

    struct Settings {
        std::u16string caption;
        std::u16string host;
        std::int32_t port = 0;
        std::uint32_t reconnectTimeout = 5000;
        std::uint32_t sendTimeout = 1000;
    };
    Settings CurrentSettings() const;

    mutable std::mutex FSettingsLock;
    Settings FSettings;
    std::unique_ptr<TSocketMessagePacker> FPacker;  // send thread only
    std::unique_ptr<TOpenEvents> FOpenEvents;       // send thread only; of FPacker's connection
    std::atomic<std::int32_t> FLastEventID{0};
    TEventCache FEventCache;
    std::once_flag FStartupOnce;
    std::unique_ptr<TStartupMessage> FStartupMessage;
    std::mutex FAddEventLock;  // serialises adding and the creation of the thread
    // Replaced in a forked child: the parent's send thread may have been waiting for it at the fork.
    std::unique_ptr<rtl::Event> FNewMesEvent = std::make_unique<rtl::Event>(false, false);
    std::atomic<bool> FStopping{false};  // set at termination: connects in progress give up, none begins
    std::atomic<bool> FAbandoned{false};  // set once the termination's wait is over: sends give up, the rest is dropped
    std::unique_ptr<TEventSendThread> FSendThread;
};

// The process's monitor client, created on the first call; null once FreeVigil has run.
TVigil* GetVigil();
// Ends the process's client at process exit or library unload: its thread sends what is queued within a second,
// drops the rest and ends. The client itself is never destroyed: a caller that still holds it finds it stopped.
void FreeVigil() noexcept;

// The running program's path as its first command-line argument gives it.
std::u16string ExeName();

}  // namespace monitor

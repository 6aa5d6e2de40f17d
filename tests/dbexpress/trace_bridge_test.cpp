/*
 * Exercises the bridge that hands each traced step of a connection both to the framework's trace
 * callback, as one text line, and to a monitor client that queues start and end messages and sends
 * them to a listener on the loopback address. TracedConnection wires a TTraceChannel to a
 * recording callback and to a bridge of its own. Start returns the event number that End and Fail
 * must pass back. The tests cover categories, object ids, step and parameter texts, object and
 * parent naming, the queue's message and byte bounds, several threads sharing one bridge, and the
 * process-wide bridge from first use through unload and process exit.
 */
#include "dbexpress/trace_bridge.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "rtl/exceptions.h"
#include "rtl/text.h"
#include "tests/monitor/monitor_listener.h"

namespace {

using namespace dbx;
using kes::test::MonitorListener;
using kes::test::TypesOf;
using kes::test::WireMessage;
using Types = std::vector<std::int32_t>;

// Converts to UTF-8 so expectations can be narrow literals.
std::string U8(std::u16string_view s) { return rtl::Utf16ToUtf8(s); }

// What the framework's trace callback received.
struct TraceLog {
    struct Entry {
        std::int32_t category;
        std::string text;
    };
    std::vector<Entry> entries;
};

// The handle is the TraceLog given through SetSQLMonitor. Each call appends its category and text
// and returns 0.
std::int32_t RecordTrace(DBXCallbackHandle handle, std::int32_t category, const DBXWideChar* message) {
    static_cast<TraceLog*>(handle)->entries.push_back({category, U8(message)});
    return 0;
}

// A connection's trace state wired to a recording callback and to a bridge of its own whose monitor
// client talks to a test listener.
struct TracedConnection {
    // Declared first, so it is built before the bridge reads its port and destroyed last, after
    // the bridge has gone.
    MonitorListener listener;
    monitor::TVigil vigil;
    std::unique_ptr<TVigilClient> bridge;
    TTraceChannel channel;
    TraceLog log;
    // A connection object with a fresh id and no parent.
    TTraceSender self{{tokConnection, NewTraceObjectId()}, std::nullopt};

    // receiveBuffer: the monitor's receive buffer for each connection (0: the system's).
    explicit TracedConnection(bool qel = true, bool withCallback = true, int receiveBuffer = 0)
        : listener(0, true, receiveBuffer) {
        // qel picks between the two bridge kinds, which differ in their startup text and in how
        // they name objects.
        bridge = qel ? std::unique_ptr<TVigilClient>(std::make_unique<TQelVigilClient>(&vigil))
                     : std::make_unique<TVigilClient>(&vigil);
        bridge->SetHost(u"127.0.0.1");
        bridge->SetPort(listener.Port());
        // The channel sends to this bridge and not to the process-wide one. Dbx4CallbackFunc is
        // the adaptor through which it calls the framework callback.
        channel.UseVigilClient(bridge.get());
        channel.SetDBXCallbackFunc(Dbx4CallbackFunc);
        // Without a callback the channel traces nothing at all (see the no-callback test).
        if (withCallback) {
            channel.SetSQLMonitorEvent(RecordTrace);
            channel.SetSQLMonitor(&log);
        }
    }

    // The channel writes the event number into id, which End and Fail must pass back. It is 0 when
    // the start was not queued.
    std::int32_t Start(std::int32_t type, std::u16string_view text, const TTraceSender& sender,
                       std::u16string_view sql = {}, const monitor::TMsgSQLParams& params = {}) {
        std::int32_t id = 0;
        channel.SendSQLMonitorMsg(true, type, text, &sender, sql, params, 0, false, u"", id);
        return id;
    }
    // A successful end; description, sql and rows travel with it.
    void End(std::int32_t type, const TTraceSender& sender, std::int32_t id, std::u16string_view sql = {},
             std::int32_t rows = 0, std::u16string_view description = {}) {
        channel.SendSQLMonitorMsg(false, type, description, &sender, sql, {}, rows, false, u"", id);
    }
    // An end with the error flag and text, which also reaches the callback as an "Error:" line.
    void Fail(std::int32_t type, const TTraceSender& sender, std::int32_t id, std::u16string_view error) {
        channel.SendSQLMonitorMsg(false, type, u"", &sender, u"", {}, 0, true, error, id);
    }
    // The messages on the monitor's first connection once n of them arrived.
    std::vector<WireMessage> Monitor(std::size_t n) {
        // Connection 0 is the first connection the listener accepted. Its messages are returned
        // even when fewer than n arrived.
        EXPECT_TRUE(listener.WaitForMessages(0, n)) << "the monitor received fewer than " << n << " messages";
        return listener.Messages(0);
    }
};

// Start and end events without the startup message and the keep-alives.
std::vector<WireMessage> Events(const std::vector<WireMessage>& all) {
    std::vector<WireMessage> out;
    for (const auto& m : all)
        if (m.type == 4 || m.type == 5) out.push_back(m);
    return out;
}

TEST(TraceBridge, CategoriesFollowTheEventKind) {
    const std::pair<std::int32_t, std::int32_t> cases[] = {
        {0, 128}, {1, 128}, {2, 16},  {3, 16},   {4, 32},  {5, 32},  {6, 32},   {7, 32},
        {8, 1},   {9, 1},   {10, 2},  {11, 1024}, {12, 64}, {13, 128}, {-1, 128}, {100, 128},
    };
    // Unknown event numbers such as -1 and 100 get the same category as 0, 1 and 13.
    for (const auto& [type, category] : cases) EXPECT_EQ(TraceCategoryOf(type), category) << "event " << type;
}

TEST(TraceBridge, ObjectIdsAreDistinctAcrossThreads) {
    // Each thread writes only its own vector, so no locking is needed.
    std::vector<std::vector<std::int32_t>> taken(4);
    std::vector<std::thread> threads;
    for (auto& ids : taken)
        threads.emplace_back([&ids] {
            for (int i = 0; i < 1000; ++i) ids.push_back(NewTraceObjectId());
        });
    for (auto& t : threads) t.join();
    std::set<std::int32_t> all;
    for (const auto& ids : taken) {
        // Within one thread the ids strictly increase.
        for (std::size_t i = 1; i < ids.size(); ++i) EXPECT_LT(ids[i - 1], ids[i]);
        all.insert(ids.begin(), ids.end());
    }
    // 4000 distinct values from 4 × 1000 calls means no id was handed out twice across threads.
    EXPECT_EQ(all.size(), 4000u);
    // 0, which the messages use for a missing parent, is never handed out.
    EXPECT_EQ(all.count(0), 0u);
}

TEST(TraceBridge, ConnectGivesTheFrameworkOneLineAndTheMonitorAPairedStartAndEnd) {
    TracedConnection c;
    const std::u16string text = TraceStepText(teConnect, u"SYSDBA", u"srv");
    EXPECT_EQ(U8(text), "Connect: user \"SYSDBA\", server \"srv\"");
    const std::int32_t id = c.Start(teConnect, text, c.self);
    // The first event number on a fresh bridge is 1.
    EXPECT_EQ(id, 1);
    c.End(teConnect, c.self, id);

    ASSERT_EQ(c.log.entries.size(), 1u);  // a successful end never reaches the framework
    EXPECT_EQ(c.log.entries[0].category, 16);
    EXPECT_EQ(c.log.entries[0].text, "Connect: user \"SYSDBA\", server \"srv\"");

    // Seven messages: the startup message, two keep-alives, the start, two more keep-alives and
    // the end.
    const auto all = c.Monitor(7);
    EXPECT_EQ(TypesOf(all), (Types{2, 6, 6, 4, 6, 6, 5}));
    EXPECT_EQ(all[0].description, "KESTREL monitoring is started");
    const auto& start = all[3];
    EXPECT_EQ(start.eventType, 2);
    EXPECT_EQ(start.eventId, 1);
    EXPECT_EQ(start.objectId, c.self.Object.Id);
    EXPECT_EQ(start.objectType, 1);
    EXPECT_EQ(start.objectName, "Connection (" + std::to_string(c.self.Object.Id) + ")");
    EXPECT_EQ(start.parentId, 0);  // a connection has no parent
    EXPECT_EQ(start.parentType, 0);
    EXPECT_EQ(start.parentName, "");
    EXPECT_EQ(start.description, "Connect: user \"SYSDBA\", server \"srv\"");
    const auto& end = all[6];
    EXPECT_EQ(end.eventType, 2);
    EXPECT_EQ(end.eventId, 1);
    EXPECT_EQ(end.failed, 0);
    // The end carries no description because End was given none.
    EXPECT_EQ(end.description, "");
}

TEST(TraceBridge, FailedPrepareAndExecuteReachTheFrameworkAsErrorLines) {
    TracedConnection c;
    // The cursor has the connection's object as its parent, which the messages report.
    const TTraceSender cursor{{tokCursor, NewTraceObjectId()}, c.self.Object};
    const std::u16string sql = u"select * from nowhere";

    const std::int32_t prepareId = c.Start(tePrepare, TracePrepareText(sql), cursor, sql);
    c.Fail(tePrepare, cursor, prepareId, u"Table unknown NOWHERE");

    TExecuteTrace exec(u"update t set a = ?");
    // The fields are type code, direction code, null flag and value; type 9 appears as Int32.
    exec.AddParam({9, 1, false, rtl::Variant(std::int32_t{5})});
    const std::int32_t execId = c.Start(teExecute, exec.Text(), cursor, u"update t set a = ?", exec.Params());
    c.Fail(teExecute, cursor, execId, u"lock conflict");

    // Each failed step gives its start line and then an error line in category 4.
    ASSERT_EQ(c.log.entries.size(), 4u);
    EXPECT_EQ(c.log.entries[0].category, 1);
    EXPECT_EQ(c.log.entries[0].text, "Prepare: select * from nowhere");
    EXPECT_EQ(c.log.entries[1].category, 4);
    EXPECT_EQ(c.log.entries[1].text, "Error: Table unknown NOWHERE");
    EXPECT_EQ(c.log.entries[2].category, 2);
    // The statement, then CRLF, then one line per parameter ending in a space and CRLF.
    EXPECT_EQ(c.log.entries[2].text, "Execute: update t set a = ?\r\n:1 (Int32,IN) = 5 \r\n");
    EXPECT_EQ(c.log.entries[3].category, 4);
    EXPECT_EQ(c.log.entries[3].text, "Error: lock conflict");

    // Thirteen messages arrive with the startup message and keep-alives; Events keeps only the
    // four starts and ends.
    const auto events = Events(c.Monitor(13));
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].type, 4);
    EXPECT_EQ(events[0].eventType, 8);
    EXPECT_EQ(events[0].sql, "select * from nowhere");
    EXPECT_EQ(events[0].objectType, 4);
    EXPECT_EQ(events[0].objectName, "Cursor (" + std::to_string(cursor.Object.Id) + ")");
    EXPECT_EQ(events[0].parentType, 1);
    EXPECT_EQ(events[0].parentId, c.self.Object.Id);
    EXPECT_EQ(events[0].parentName, "Connection (" + std::to_string(c.self.Object.Id) + ")");
    EXPECT_EQ(events[1].type, 5);
    // An end carries the same event number as its start, and each step gets a number of its own.
    EXPECT_EQ(events[1].eventId, events[0].eventId);
    EXPECT_EQ(events[1].failed, 1);
    EXPECT_EQ(events[1].errorText, "Table unknown NOWHERE");
    EXPECT_EQ(events[2].eventType, 10);
    ASSERT_EQ(events[2].params.size(), 1u);
    EXPECT_EQ(events[2].params[0].name, "1");
    EXPECT_EQ(events[2].params[0].dataType, "Int32");
    EXPECT_EQ(events[2].params[0].paramType, "IN");
    EXPECT_EQ(events[2].params[0].value, "5");
    EXPECT_EQ(events[3].eventId, events[2].eventId);
    EXPECT_NE(events[2].eventId, events[0].eventId);
    EXPECT_EQ(events[3].failed, 1);
    EXPECT_EQ(events[3].errorText, "lock conflict");
    // Parameters travel only with the start message.
    EXPECT_TRUE(events[3].params.empty());
}

// An end whose start did not go to the monitor: a start beyond the queue's byte bound (its number, handed to the
// caller, is 0), and a step that its connection began to trace only while it ran (its end comes with 0). Neither
// end is sent, under its number or any other; the framework's callback gets what it always got.
TEST(TraceBridge, AnEndWhoseStartDidNotGoToTheMonitorIsNotSent) {
    for (const bool beyondTheBound : {true, false}) {
        SCOPED_TRACE(beyondTheBound ? "a start beyond the byte bound" : "tracing begun during the step");
        TracedConnection c;
        const TTraceSender cursor{{tokCursor, NewTraceObjectId()}, c.self.Object};
        // The last number given out, under which an end without one went before.
        const std::int32_t connect = c.Start(teConnect, u"Connect", c.self);
        c.End(teConnect, c.self, connect);
        std::int32_t id = 0;
        if (beyondTheBound) {
            // Four bytes a character in the queue: its text twice, UTF-16.
            const std::u16string sql(4500000, u'x');
            TExecuteTrace exec(sql);
            id = c.Start(teExecute, exec.Text(), cursor, sql);
            // A start that was not queued hands back 0.
            EXPECT_EQ(id, 0);
        }
        // End and Fail both pass 0. In the second case no start was ever made, as when tracing
        // began during the step.
        c.End(teExecute, cursor, id, {}, 1);
        c.Fail(teExecute, cursor, id, u"lock conflict");
        // The commit pair marks the end of the sequence: once its end is seen, the messages before
        // it are taken as complete.
        const std::int32_t commit = c.Start(teCommit, u"Commit", c.self);
        c.End(teCommit, c.self, commit);
        ASSERT_TRUE(c.listener.WaitUntil([&](const auto& l) {
            if (l.ConnectionCount() == 0) return false;
            const auto all = l.Messages(0);
            return std::any_of(all.begin(), all.end(), [&](const auto& m) { return m.type == 5 && m.eventId == commit; });
        }));
        std::vector<std::pair<std::int32_t, std::int32_t>> events;  // message type and number
        for (const auto& m : Events(c.listener.Messages(0))) events.emplace_back(m.type, m.eventId);
        const decltype(events) expected = {{4, connect}, {5, connect}, {4, commit}, {5, commit}};
        EXPECT_EQ(events, expected) << "the connect's and the commit's start and end only";
        std::vector<std::string> lines;
        for (const auto& e : c.log.entries) lines.push_back(e.text);
        // Successful ends give no line, while the failure still gives its error line. In the
        // byte-bound case the execute start reaches the callback although the monitor never gets
        // it.
        std::vector<std::string> expectedLines = {"Connect", "Error: lock conflict", "Commit"};
        if (beyondTheBound)
            expectedLines.insert(expectedLines.begin() + 1, U8(TExecuteTrace(std::u16string(4500000, u'x')).Text()));
        EXPECT_EQ(lines, expectedLines);
    }
}

// Looks for a message of the given type (4 start, 5 end) with the given event number.
bool Has(const std::vector<WireMessage>& messages, std::int32_t type, std::int32_t id) {
    return std::any_of(messages.begin(), messages.end(),
                       [&](const auto& m) { return m.type == type && m.eventId == id; });
}

// The number of messages waiting in the vigil's queue.
int Queued(const monitor::TVigil& vigil) { return vigil.Cache().Count(); }

// Every kind of pair at the queue's bound of messages and at its bound of bytes, while the monitor holds its reading:
// a pair whose start went out before, or was queued before the bound was reached, reaches the monitor whole, its end
// taken beyond the bound (at the byte bound, ends larger than the room left); one whose start came at the bound
// hands its caller 0 and sends neither start nor end.
TEST(TraceBridge, EveryKindOfPairReachesTheMonitorWholeOrNotAtAllAtTheQueuesBounds) {
    const std::int32_t kinds[] = {teConnect, teDisconnect, teTransactionStart, teCommit, teRollback, tePrepare,
                                  teExecute};
    for (const bool bytes : {false, true}) {
        SCOPED_TRACE(bytes ? "the byte bound" : "the message bound");
        // A 4096-byte receive buffer fills quickly once the listener stops reading.
        TracedConnection c(true, true, 4096);
        // A long send timeout keeps the connection from being dropped while the listener holds its
        // reading, so messages stay queued.
        c.bridge->SetSendTimeout(600000);
        const TTraceSender cursor{{tokCursor, NewTraceObjectId()}, c.self.Object};
        // Prepare and execute are traced by the cursor, the other kinds by the connection.
        const auto senderOf = [&](std::int32_t kind) -> const TTraceSender& {
            return kind == tePrepare || kind == teExecute ? cursor : c.self;
        };
        std::map<std::int32_t, std::int32_t> sent, queued;
        // One start of each kind goes out, waited for until the execute start, the last one, has
        // reached the monitor.
        for (const std::int32_t kind : kinds) sent[kind] = c.Start(kind, u"sent", senderOf(kind));
        ASSERT_TRUE(c.listener.WaitUntil([&](const auto& l) {
            return l.ConnectionCount() == 1 && Has(l.Messages(0), 4, sent[teExecute]);
        }));
        c.listener.Hold(true);
        // Until the send thread waits in a send that the monitor does not take.
        const std::u16string large(1 << 20, u'x');
        ASSERT_TRUE(kes::test::StallSending(c.vigil, [&] { c.Start(tePrepare, large, cursor); }));
        for (const std::int32_t kind : kinds) {
            // Starts queued behind the stalled send still get nonzero numbers.
            queued[kind] = c.Start(kind, u"queued", senderOf(kind));
            EXPECT_NE(queued[kind], 0);
        }
        // At the byte bound, less room is left than a tenth of a large message takes.
        const std::u16string tenth(large.size() / 10, u'x');
        if (bytes) {
            // Large starts are added until one is refused (the count stops growing), then
            // tenth-sized ones, leaving less room than a tenth takes.
            for (const auto* text : {&large, &tenth}) {
                int before = 0;
                do {
                    before = Queued(c.vigil);
                    c.Start(tePrepare, *text, cursor);
                } while (Queued(c.vigil) > before);
            }
        } else {
            while (Queued(c.vigil) < monitor::TEventCache::kMaxMessages) c.Start(tePrepare, u"Prepare: x", cursor);
        }
        // Late starts are a tenth in size, more than the room left at the byte bound; at the
        // message bound any start is late.
        const std::u16string lateText = bytes ? std::u16string(tenth.size(), u'z') : u"dropped";
        // Ends twice a tenth in size exceed the room left, yet must still be taken for pairs whose
        // start went out or was queued.
        const std::u16string endText = bytes ? std::u16string(2 * tenth.size(), u'e') : u"";
        for (const std::int32_t kind : kinds) EXPECT_EQ(c.Start(kind, lateText, senderOf(kind)), 0) << kind;
        const int full = Queued(c.vigil);
        // Per kind there are three ends: for the sent start, for the queued start, and one with 0.
        for (const std::int32_t kind : kinds) {
            c.End(kind, senderOf(kind), sent[kind], {}, 0, endText);
            c.End(kind, senderOf(kind), queued[kind], {}, 0, endText);
            c.End(kind, senderOf(kind), 0, {}, 0, endText);
        }
        // 14 is 7 kinds × 2 ends taken beyond the bound; the ends with 0 add nothing.
        EXPECT_EQ(Queued(c.vigil), full + 14);

        c.listener.Hold(false);
        ASSERT_TRUE(
            c.listener.WaitUntil([&](const auto&) { return c.vigil.Cache().Empty(); }, std::chrono::seconds(30)));
        const std::int32_t marker = c.Start(teCommit, u"marker", c.self);
        c.End(teCommit, c.self, marker);
        ASSERT_TRUE(c.listener.WaitUntil([&](const auto& l) { return Has(l.Messages(0), 5, marker); },
                                         std::chrono::seconds(30)));
        // Still one connection: the long send timeout kept it open throughout.
        ASSERT_EQ(c.listener.ConnectionCount(), 1u);
        const auto messages = c.listener.Messages(0);
        for (const std::int32_t kind : kinds) {
            SCOPED_TRACE("event kind " + std::to_string(kind));
            EXPECT_TRUE(Has(messages, 4, sent[kind]) && Has(messages, 5, sent[kind])) << "a start sent before";
            EXPECT_TRUE(Has(messages, 4, queued[kind]) && Has(messages, 5, queued[kind])) << "a queued start";
            const auto ends = std::count_if(messages.begin(), messages.end(),
                                            [&](const auto& m) { return m.type == 5 && m.eventType == kind; });
            // Two ends per kind, for the sent and queued pairs; commit has three because the
            // marker is a commit too.
            EXPECT_EQ(ends, kind == teCommit ? 3 : 2);
        }
        // No late start reached the monitor.
        for (const auto& m : messages) EXPECT_FALSE(m.type == 4 && m.description == U8(lateText));
        ExpectEveryEndAfterItsStart(c.listener);
    }
}

// Four connections trace pairs of every kind at once, each from a thread of its own, through one bridge, with large
// statements among them (the queue meets its bounds), while the monitor in turn reads, holds its reading (sends
// time out and the connection is lost) and restarts: no connection of the monitor gets an end without its start or
// an end twice, and a pair traced once the monitor reads again reaches it whole.
TEST(TraceBridge, PairsFromSeveralThreadsNeverReachTheMonitorAsAnEndAlone) {
    TracedConnection c;
    // A short reconnect timeout lets the bridge come back soon after each listener restart.
    c.bridge->SetReconnectTimeout(100);
    std::atomic<bool> stop{false};
    std::atomic<bool> held{false};  // large statements while the monitor holds its reading: the byte bound
    // Counts pairs whose start got a number.
    std::atomic<long> queuedPairs{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Each thread has its own channel, but all four share one bridge.
            TTraceChannel channel;
            channel.UseVigilClient(c.bridge.get());
            // The callback does nothing; it is set only because a channel without one does not
            // trace.
            channel.SetSQLMonitorEvent(
                [](DBXCallbackHandle, std::int32_t, const DBXWideChar*) -> std::int32_t { return 0; });
            const TTraceSender self{{tokConnection, NewTraceObjectId()}, std::nullopt};
            const std::int32_t kinds[] = {teConnect, teDisconnect, teTransactionStart, teCommit, teRollback,
                                          tePrepare, teExecute};
            const std::u16string large(1 << 18, u'y');  // a megabyte in the queue
            for (int i = 0; !stop.load(); ++i) {
                // (i + t) % 7 cycles through the kinds, offset by thread, so the threads trace
                // different kinds at once.
                const std::int32_t kind = kinds[(i + t) % 7];
                // Large text is used only while the listener holds, and only in one step of twenty
                // per thread (i % 20 == t).
                const std::u16string_view text = held.load() && i % 20 == t ? std::u16string_view(large) : u"step";
                std::int32_t id = 0;
                channel.SendSQLMonitorMsg(true, kind, text, &self, text, {}, 0, false, u"", id);
                if (i % 3 == 0) std::this_thread::yield();
                // Every fifth end is a failure.
                channel.SendSQLMonitorMsg(false, kind, text, &self, {}, {}, 0, i % 5 == 0, u"failed", id);
                if (id != 0) ++queuedPairs;
                if (i % 16 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    std::size_t mostBytes = 0;
    int mostMessages = 0;
    // Each round reads for 300 ms, holds for about 1.2 s while sampling the queue's peaks, reads
    // again for 300 ms, then restarts the listener so the bridge must reconnect.
    for (int round = 0; round < 2; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        c.listener.Hold(true);
        held = true;
        for (int i = 0; i < 120; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            mostBytes = std::max(mostBytes, c.vigil.Cache().Bytes());
            mostMessages = std::max(mostMessages, c.vigil.Cache().Count());
        }
        held = false;
        c.listener.Hold(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        c.listener.Restart();
    }
    stop = true;
    for (auto& t : threads) t.join();
    // More than 1000 numbered pairs shows the threads kept tracing throughout.
    EXPECT_GT(queuedPairs.load(), 1000);
    std::int32_t marker = 0;
    // A marker can be lost while the bridge reconnects, so up to 100 are tried, each watched for
    // 100 ms on the newest connection.
    for (int i = 0; i < 100; ++i) {
        marker = c.Start(teCommit, u"marker", c.self);
        c.End(teCommit, c.self, marker);
        if (c.listener.WaitUntil(
                [&](const auto& l) {
                    return l.ConnectionCount() > 0 && Has(l.Messages(l.ConnectionCount() - 1), 5, marker);
                },
                std::chrono::milliseconds(100)))
            break;
    }
    ASSERT_TRUE(Has(c.listener.Messages(c.listener.ConnectionCount() - 1), 4, marker));
    EXPECT_GE(c.listener.ConnectionCount(), 3u);  // one for each restart
    // A large message is 2^18 characters at four bytes each, 2^20 bytes. A peak within one such
    // message of kMaxBytes counts as meeting the byte bound.
    EXPECT_TRUE(mostMessages >= monitor::TEventCache::kMaxMessages ||
                mostBytes + (1 << 20) > monitor::TEventCache::kMaxBytes)
        << "the queue met neither bound: " << mostMessages << " messages, " << mostBytes << " bytes";
    ExpectEveryEndAfterItsStart(c.listener);
}

TEST(TraceBridge, ObjectsAreNamedByKindWithTheirConnectionAsParent) {
    struct Case {
        bool qel;
        TTraceObjectKind kind;
        std::int32_t type;
        std::string name;  // before the id
        bool parent;
    };
    // The generic bridge gives transactions and other objects no type, name or parent. A command
    // keeps both on either bridge.
    const Case cases[] = {
        {true, tokTransaction, 2, "Transaction", true}, {true, tokCommand, 3, "Command", true},
        {true, tokCursor, 4, "Cursor", true},           {false, tokTransaction, 0, "", false},
        {false, tokCommand, 3, "Command", true},        {false, tokOther, 0, "", false},
    };
    for (const auto& k : cases) {
        TracedConnection c(k.qel);
        const TTraceSender sender{{k.kind, NewTraceObjectId()}, c.self.Object};
        // Only the start is sent, so the fourth message is the one checked.
        c.Start(teCommit, TraceStepText(teCommit, u"u", u"s"), sender);
        const auto all = c.Monitor(4);
        ASSERT_EQ(TypesOf(all), (Types{2, 6, 6, 4}));
        EXPECT_EQ(all[0].description, k.qel ? "KESTREL monitoring is started" : "DBX monitoring is started");
        const auto& m = all[3];
        SCOPED_TRACE(k.name + (k.qel ? " (InterBase bridge)" : " (generic bridge)"));
        EXPECT_EQ(m.objectId, sender.Object.Id);
        EXPECT_EQ(m.objectType, k.type);
        EXPECT_EQ(m.objectName, k.name.empty() ? "" : k.name + " (" + std::to_string(sender.Object.Id) + ")");
        // The type name stays empty for every case.
        EXPECT_EQ(m.objectTypeName, "");
        EXPECT_EQ(m.parentId, k.parent ? c.self.Object.Id : 0);
        EXPECT_EQ(m.parentType, k.parent ? 1 : 0);
        EXPECT_EQ(m.parentName, k.parent ? "Connection (" + std::to_string(c.self.Object.Id) + ")" : "");
    }
}

TEST(TraceBridge, AConnectionWithoutCallbackSendsNothingAndStartsNoMonitor) {
    TracedConnection c(true, false);
    // Without a callback the channel reports that it is not tracing.
    EXPECT_FALSE(c.channel.Tracing());
    std::int32_t id = 0;
    c.channel.SendSQLMonitorMsg(true, teConnect, u"Connect", &c.self, u"", {}, 0, false, u"", id);
    c.channel.SendSQLMonitorMsg(false, teConnect, u"", &c.self, u"", {}, 0, true, u"x", id);
    // The start left the number at 0, nothing was logged, and the bridge was never started; after
    // 100 ms no connection reached the listener either.
    EXPECT_EQ(id, 0);
    EXPECT_TRUE(c.log.entries.empty());
    EXPECT_FALSE(c.bridge->Started());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(c.listener.ConnectionCount(), 0u);

    // Setting the callback to null again stops the tracing.
    c.channel.SetSQLMonitorEvent(RecordTrace);
    c.channel.SetSQLMonitor(&c.log);
    EXPECT_TRUE(c.channel.Tracing());
    // Setting the callback to null again ends tracing, so the next start neither logs nor starts
    // the bridge.
    c.channel.SetSQLMonitorEvent(nullptr);
    c.channel.SendSQLMonitorMsg(true, teConnect, u"Connect", &c.self, u"", {}, 0, false, u"", id);
    EXPECT_TRUE(c.log.entries.empty());
    EXPECT_FALSE(c.bridge->Started());
}

TEST(TraceBridge, EndpointChangesAfterTheStartDoNotReachTheMonitorClient) {
    TracedConnection c;
    c.Start(teConnect, u"Connect", c.self);
    // The first traced event starts the bridge.
    ASSERT_TRUE(c.bridge->Started());
    MonitorListener other;
    c.bridge->SetPort(other.Port());  // "VigilPort" on a later connection
    // The new port is reported back but not used: the Disconnect still reaches the first listener,
    // and the other listener gets no connection.
    EXPECT_EQ(c.bridge->GetPort(), other.Port());
    c.Start(teDisconnect, u"Disconnect", c.self);
    const auto events = Events(c.Monitor(7));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].description, "Disconnect");
    EXPECT_EQ(other.ConnectionCount(), 0u);
}

TEST(TraceBridge, StopQueuesTheFinishMessage) {
    TracedConnection c;
    c.Start(teConnect, u"Connect", c.self);
    c.bridge.reset();  // its destructor stops it
    // Detaches the channel so it keeps no pointer to the destroyed bridge.
    c.channel.UseVigilClient(nullptr);
    // The bridge closes the connection after its last message, the finish, which has type 1.
    ASSERT_TRUE(c.listener.WaitUntil([](const auto& l) { return l.ConnectionCount() == 1 && l.ConnectionAt(0).closedByPeer; }));
    const auto all = c.listener.Messages(0);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().type, 1);
    EXPECT_EQ(all.back().description, "KESTREL monitoring is finished");
}

TEST(TraceTexts, StepTextsNameUserAndServer) {
    const std::pair<std::int32_t, const char*> cases[] = {
        {teConnect, "Connect: user \"U\", server \"S\""},
        {teDisconnect, "Disconnect: user \"U\", server \"S\""},
        {teTransactionStart, "Begin transaction: user \"U\", server \"S\""},
        {teCommit, "Commit: user \"U\", server \"S\""},
        {teRollback, "Rollback: user \"U\", server \"S\""},
        {tePrepare, ""},
    };
    // Prepare has no step text here; its line comes from TracePrepareText.
    for (const auto& [type, text] : cases) EXPECT_EQ(U8(TraceStepText(type, u"U", u"S")), text);
    EXPECT_EQ(U8(TracePrepareText(u"select 1 from rdb$database")), "Prepare: select 1 from rdb$database");
}

TEST(TraceTexts, ParameterLinesShowTypeDirectionAndValue) {
    struct Case {
        TTraceParam param;
        int index;
        const char* line;
        const char* type;
        const char* direction;
        const char* value;
    };
    // A set null flag gives <NULL> whatever the value. [n] follows String only when a non-null
    // string is present. A DateTime shows the date alone, dropping the 0.75 of a day. Blob and
    // memo values show their length. Byte values show their count and up to 16 bytes in hex, with
    // "..." after 16.
    const Case cases[] = {
        {{1, 1, false, rtl::Variant::FromUString(u"hello")}, 0, ":1 (String[5],IN) = 'hello'", "String[5]", "IN",
         "'hello'"},
        {{9, 2, false, rtl::Variant()}, 1, ":2 (Int32,OUT) = <NULL>", "Int32", "OUT", "<NULL>"},
        {{1, 3, true, rtl::Variant::FromUString(u"ignored")}, 2, ":3 (String,IN/OUT) = <NULL>", "String", "IN/OUT",
         "<NULL>"},
        {{10, 4, false, rtl::Variant(std::int64_t{-7})}, 0, ":1 (Int64,RESULT) = -7", "Int64", "RESULT", "-7"},
        {{9, 0, false, rtl::Variant(std::int32_t{3})}, 0, ":1 (Int32) = 3", "Int32", "", "3"},
        {{23, 1, false, rtl::Variant::FromDate(rtl::EncodeDate(2024, 2, 29) + 0.75)}, 0, ":1 (DateTime,IN) = 2024-02-29",
         "DateTime", "IN", "2024-02-29"},
        {{30, 1, false, rtl::Variant::FromBytes({1, 2, 3, 4})}, 0, ":1 (Blob,IN) = <BLOB:4>", "Blob", "IN", "<BLOB:4>"},
        {{31, 1, false, rtl::Variant::FromUString(u"abcdef")}, 0, ":1 (Memo,IN) = <MEMO:6>", "Memo", "IN", "<MEMO:6>"},
        {{1, 1, false, rtl::Variant::FromUString(u"")}, 0, ":1 (String[0],IN) = ''", "String[0]", "IN", "''"},
        {{1, 1, false, rtl::Variant::Null()}, 0, ":1 (String,IN) = <NULL>", "String", "IN", "<NULL>"},
        // Bytes by their length and first bytes in hex, whatever the type holding them.
        {{27, 1, false, rtl::Variant::FromBytes({0x00, 0xFF, 0x1A})}, 0, ":1 (Bytes,IN) = <BYTES:3 00FF1A>", "Bytes",
         "IN", "<BYTES:3 00FF1A>"},
        {{28, 1, false, rtl::Variant::FromBytes({})}, 1, ":2 (VarBytes,IN) = <BYTES:0>", "VarBytes", "IN",
         "<BYTES:0>"},
        {{28, 3, false, rtl::Variant::FromBytes(rtl::Variant::Bytes(17, 0xAB))}, 0,
         ":1 (VarBytes,IN/OUT) = <BYTES:17 ABABABABABABABABABABABABABABABAB...>", "VarBytes", "IN/OUT",
         "<BYTES:17 ABABABABABABABABABABABABABABABAB...>"},
        {{9, 1, false, rtl::Variant::FromBytes(rtl::Variant::Bytes(16, 0x01))}, 0,
         ":1 (Int32,IN) = <BYTES:16 01010101010101010101010101010101>", "Int32", "IN",
         "<BYTES:16 01010101010101010101010101010101>"},
        {{32, 1, false, rtl::Variant::FromBytes(rtl::Variant::Bytes(6))}, 0, ":1 (WideMemo,IN) = <MEMO:6>",
         "WideMemo", "IN", "<MEMO:6>"},
        {{27, 1, true, rtl::Variant::FromBytes({1})}, 0, ":1 (Bytes,IN) = <NULL>", "Bytes", "IN", "<NULL>"},
    };
    // The entry receives the same pieces as the line, and its name is the position plus one.
    for (const auto& k : cases) {
        monitor::TMsgSQLParam entry;
        EXPECT_EQ(U8(TraceParamLine(k.index, k.param, entry)), k.line);
        EXPECT_EQ(U8(entry.Name), std::to_string(k.index + 1));
        EXPECT_EQ(U8(entry.DataType), k.type);
        EXPECT_EQ(U8(entry.ParamType), k.direction);
        EXPECT_EQ(U8(entry.Value), k.value);
    }
    const std::pair<std::uint16_t, const char*> names[] = {
        {0, "Unknown"},  {3, "WideString"}, {7, "Int8"},    {8, "Int16"},    {12, "Word"},  {16, "Float"},
        {18, "Currency"}, {19, "BCD"},      {20, "FMTBCD"}, {21, "Date"},    {22, "Time"},  {26, "Boolean"},
        {27, "Bytes"},   {28, "VarBytes"},  {32, "WideMemo"}, {34, "Object"}, {35, "Reference"}, {36, "Array"},
        {37, "Table"},   {39, "Cursor"},
    };
    for (const auto& [code, name] : names) EXPECT_EQ(U8(TraceParamTypeName(code)), name);
    // Codes without a name raise EAssertionFailed with the code in the message.
    for (std::uint16_t code : {2, 4, 5, 6, 11, 13, 38, 40}) {
        try {
            TraceParamTypeName(code);
            ADD_FAILURE() << "type " << code << " has a name";
        } catch (const rtl::EAssertionFailed& e) {
            EXPECT_EQ(U8(e.message()), "Unknown parameter data type (" + std::to_string(code) + ") (dbexp)");
        }
    }
}

TEST(TraceTexts, ExecuteTextListsEveryParameter) {
    TExecuteTrace none(u"delete from t");
    // Even without parameters the text ends in CRLF.
    EXPECT_EQ(U8(none.Text()), "Execute: delete from t\r\n");
    EXPECT_TRUE(none.Params().empty());

    TExecuteTrace two(u"insert into t values (?, ?)");
    two.AddParam({1, 1, false, rtl::Variant::FromUString(u"abcde")});
    two.AddParam({9, 2, false, rtl::Variant()});
    EXPECT_EQ(U8(two.Text()),
              "Execute: insert into t values (?, ?)\r\n:1 (String[5],IN) = 'abcde' \r\n:2 (Int32,OUT) = <NULL> \r\n");
    ASSERT_EQ(two.Params().size(), 2u);
    EXPECT_EQ(U8(two.Params()[1].Name), "2");

    // A parameter whose type or value has no text is listed with the reason, and the ones after it as ever.
    TExecuteTrace unshown(u"execute procedure p(?, ?, ?)");
    // Type 33 has no name, so its line has no type bracket and its DataType stays empty.
    unshown.AddParam({33, 1, false, rtl::Variant(std::int32_t{1})});
    // A pointer value cannot become text, so the conversion's reason is shown instead.
    unshown.AddParam({34, 1, false, rtl::Variant::FromPointer(&two)});
    unshown.AddParam({9, 1, false, rtl::Variant(std::int32_t{7})});
    EXPECT_EQ(U8(unshown.Text()),
              "Execute: execute procedure p(?, ?, ?)\r\n"
              ":1 = <not shown: Unknown parameter data type (33) (dbexp)> \r\n"
              ":2 = <not shown: Could not convert variant of type (16384) into type (String)> \r\n"
              ":3 (Int32,IN) = 7 \r\n");
    ASSERT_EQ(unshown.Params().size(), 3u);
    EXPECT_EQ(U8(unshown.Params()[0].Name), "1");
    EXPECT_EQ(U8(unshown.Params()[0].DataType), "");
    EXPECT_EQ(U8(unshown.Params()[1].Value), "<not shown: Could not convert variant of type (16384) into type (String)>");
    EXPECT_EQ(U8(unshown.Params()[2].Value), "7");
}

TEST(TraceBridge, CallbackAdaptorPassesHandleCategoryAndTerminatedText) {
    TraceLog log;
    // The arguments are callback, text, category and handle. A null callback is skipped.
    Dbx4CallbackFunc(RecordTrace, u"line", 2, &log);
    Dbx4CallbackFunc(nullptr, u"dropped", 2, &log);
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].category, 2);
    EXPECT_EQ(log.entries[0].text, "line");
}

// The process-wide bridge: the first connection decides its kind; "VigilHost"/"VigilPort" given before
// the first event take effect; unload queues the finish message after the events. Shuts the bridge
// down for good: one run per process (ctest runs each test alone).
TEST(TraceBridge, ProcessBridgeFromFirstUseToUnload) {
    MonitorListener listener;
    // Two channels with different factories share one process bridge, and the first GetVigil
    // decides its kind, as the caption shows.
    TTraceChannel first(CreateQelVigilClient);
    TTraceChannel second(CreateDbxVigilClient);
    // The host set through one channel and the port through the other both apply to the shared
    // bridge, which has not started yet.
    first.SetVigilHost(u"127.0.0.1");
    second.SetVigilPort(listener.Port());
    TVigilClient* bridge = first.GetVigil();
    ASSERT_NE(bridge, nullptr);
    EXPECT_EQ(second.GetVigil(), bridge);
    EXPECT_EQ(U8(bridge->GetCaption()), "KESTREL");
    EXPECT_FALSE(bridge->Started());

    TraceLog log;
    second.SetDBXCallbackFunc(Dbx4CallbackFunc);
    second.SetSQLMonitorEvent(RecordTrace);
    second.SetSQLMonitor(&log);
    const TTraceSender connection{{tokConnection, NewTraceObjectId()}, std::nullopt};
    std::int32_t id = 0;
    second.SendSQLMonitorMsg(true, teConnect, u"Connect", &connection, u"", {}, 0, false, u"", id);
    second.SendSQLMonitorMsg(false, teConnect, u"", &connection, u"", {}, 0, false, u"", id);
    EXPECT_GE(id, 1);
    ASSERT_EQ(log.entries.size(), 1u);
    // The monitor has the event: an unload before the connection opened would drop it, as it may.
    ASSERT_TRUE(listener.WaitForMessages(0, 7, std::chrono::seconds(60)));

    FreeVigilClient();
    EXPECT_EQ(first.GetVigil(), nullptr);  // nothing is created after unload
    ASSERT_TRUE(listener.WaitUntil([](const auto& l) { return l.ConnectionCount() == 1 && l.ConnectionAt(0).closedByPeer; }));
    const auto all = listener.Messages(0);
    // The first seven messages as in the connect test, then a keep-alive and the finish message
    // (type 1).
    EXPECT_EQ(TypesOf(all), (Types{2, 6, 6, 4, 6, 6, 5, 6, 1}));
    EXPECT_EQ(all.back().description, "KESTREL monitoring is finished");
    // Tracing after unload is harmless.
    second.SendSQLMonitorMsg(true, teConnect, u"Connect", &connection, u"", {}, 0, false, u"", id);
}

// A process that traces and then simply exits: the unit shut-down queues the finish message, the send
// thread delivers it, and the exit does not hang. Timed from the child's exit call to the monitor seeing the
// connection closed after the finish: the rest of the exit (in the sanitizer build, a leak check of the whole
// test program's heap) is not the driver's.
TEST(TraceBridge, ProcessExitSendsTheFinishMessage) {
    MonitorListener listener(0, false);  // its thread starts after the fork
    // The child writes the time of its exit call to exitCall, and the parent allows the exit
    // through mayExit.
    int exitCall[2], mayExit[2];
    ASSERT_EQ(::pipe(exitCall), 0);
    ASSERT_EQ(::pipe(mayExit), 0);
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        TTraceChannel channel;
        if (!channel.GetVigil() || channel.GetVigil()->Started()) ::_exit(3);  // process bridge already used
        channel.SetVigilHost(u"127.0.0.1");
        channel.SetVigilPort(listener.Port());
        channel.SetSQLMonitorEvent([](DBXCallbackHandle, std::int32_t, const DBXWideChar*) -> std::int32_t { return 0; });
        const TTraceSender connection{{tokConnection, NewTraceObjectId()}, std::nullopt};
        std::int32_t id = 0;
        channel.SendSQLMonitorMsg(true, teConnect, u"Connect", &connection, u"", {}, 0, false, u"", id);
        char go = 0;
        if (::read(mayExit[0], &go, 1) != 1) ::_exit(4);
        // The raw steady-clock count is sent, and the parent rebuilds a time point from it to time
        // the exit.
        const auto exiting = std::chrono::steady_clock::now().time_since_epoch().count();
        if (::write(exitCall[1], &exiting, sizeof exiting) != sizeof exiting) ::_exit(4);
        // std::exit, unlike _exit, runs the process's shut-down, which is what queues the finish
        // message.
        std::exit(0);
    }
    ::close(exitCall[1]);
    listener.Start();
    // The child exits once the monitor has its event (an exit before the connection opened would drop it, as it
    // may), or has ended already.
    const auto childEnded = [child] {
        siginfo_t info{};
        // WNOWAIT leaves the child reapable, so waitpid can still collect its status later.
        return ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child;
    };
    // The result of the wait is not checked; the child is allowed to exit either way.
    listener.WaitUntil([&](const auto& l) { return childEnded() || (l.ConnectionCount() == 1 && l.Messages(0).size() >= 4); },
                       std::chrono::seconds(60));
    // The read end stays open here too: a child that ended already leaves the byte unread, without a SIGPIPE.
    if (::write(mayExit[1], "x", 1) != 1) ADD_FAILURE() << "cannot let the child exit";
    ::close(mayExit[1]);
    ::close(mayExit[0]);
    std::chrono::steady_clock::rep exiting = 0;
    // A short read means the child never reached its exit call.
    const bool calledExit = ::read(exitCall[0], &exiting, sizeof exiting) == sizeof exiting;
    ::close(exitCall[0]);
    // The close is awaited only when the exit was actually called.
    const bool closed = calledExit && listener.WaitUntil([](const auto& l) {
        return l.ConnectionCount() == 1 && l.ConnectionAt(0).closedByPeer;
    }, std::chrono::seconds(60));
    const auto finished = std::chrono::steady_clock::now();
    // A child whose exit hangs is ended after a minute.
    int status = 0;
    pid_t ended = 0;
    // At most 6000 polls of 10 ms each, a minute in all.
    for (int i = 0; i < 6000 && (ended = ::waitpid(child, &status, WNOHANG)) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "the exit hangs";
    }
    ASSERT_EQ(ended, child);
    ASSERT_TRUE(WIFEXITED(status));
    // Exit status 3 is the child's own signal that the process bridge had been used earlier.
    if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "the process bridge was used by an earlier test of this run";
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_TRUE(closed);
    // The end waits a second for the send thread, which sends within its one-second send timeout; the rest is
    // room for a loaded sanitizer build.
    const auto took = finished - std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(exiting));
    EXPECT_LT(took, std::chrono::seconds(5)) << std::chrono::duration<double>(took).count() << " s";
    const auto all = listener.Messages(0);
    // The startup message, two keep-alives, the start, a keep-alive and the finish; there is no
    // end, since the child sent only a start.
    EXPECT_EQ(TypesOf(all), (Types{2, 6, 6, 4, 6, 1}));
    EXPECT_EQ(all.back().description, "KESTREL monitoring is finished");
}

TEST(TraceBridge, WithoutAMonitorTracingOnlyQueues) {
    monitor::TVigil vigil;
    TQelVigilClient bridge(&vigil);
    bridge.SetHost(u"127.0.0.1");
    // Nothing listens on this port, so every connection attempt fails.
    bridge.SetPort(kes::test::FreeLoopbackPort());
    TTraceChannel channel;
    channel.UseVigilClient(&bridge);
    TraceLog log;
    channel.SetDBXCallbackFunc(Dbx4CallbackFunc);
    channel.SetSQLMonitorEvent(RecordTrace);
    channel.SetSQLMonitor(&log);
    const TTraceSender connection{{tokConnection, NewTraceObjectId()}, std::nullopt};
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 1500; ++i) {
        std::int32_t id = 0;
        channel.SendSQLMonitorMsg(true, teExecute, u"Execute: x", &connection, u"x", {}, 0, false, u"", id);
        channel.SendSQLMonitorMsg(false, teExecute, u"", &connection, u"x", {}, 1, false, u"", id);
    }
    // 1500 pairs in under 3 s shows tracing does not block on the failing connection.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    // Only the start lines reach the callback, because every end succeeds.
    EXPECT_EQ(log.entries.size(), 1500u);
    // Every start is numbered and queued even though nothing is sent.
    EXPECT_EQ(vigil.LastEventID(), 1500);
}

}  // namespace

/*
 * These tests fix the monitor wire format and how the socket packer connects and reconnects.
 * Messages are written through a TSocketMessagePacker whose connection is a RecordingVio, so each
 * Write lands in a vector that the Recorder joins back into one byte stream. Int and Cat build the
 * expected big-endian bytes to compare against. Streams are decoded either by
 * kes::test::DecodeWire or by BytesUnPacker, which hands the bytes to each message's own Read. The
 * socket tests use a real loopback listener and depend on wall-clock timing around the reconnect
 * pause.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <numeric>
#include <thread>

#include "monitor/vigil_messages.h"
#include "rtl/text.h"
#include "tests/monitor/monitor_listener.h"

namespace {

using namespace monitor;
using Bytes = std::vector<std::uint8_t>;

// A connection that records each send instead of making it.
class RecordingVio : public TVxVioTcp {
public:
    // The vector is borrowed, not owned, so it must outlive this connection.
    explicit RecordingVio(std::vector<Bytes>* sends) : sends_(sends) {}
    // Returning the full count tells the packer that every write completed, so no partial-send
    // handling comes into play.
    int Write(const std::uint8_t* buffer, int offset, int count) override {
        sends_->emplace_back(buffer + offset, buffer + offset + count);
        return count;
    }

private:
    std::vector<Bytes>* sends_;
};

struct Recorder {
    std::vector<Bytes> sends;
    // sends is declared before packer, so it is built first and destroyed last, and the pointer
    // handed to RecordingVio stays valid for the packer's whole life.
    TSocketMessagePacker packer{std::make_unique<RecordingVio>(&sends)};

    Bytes Send(const TMonitorMessage& m) {
        // Clearing first means sends holds only this message's chunks, which the tests count.
        sends.clear();
        packer.WriteMessage(m);
        Bytes all;
        for (const auto& s : sends) all.insert(all.end(), s.begin(), s.end());
        return all;
    }
};

Bytes Int(std::int32_t v) {
    // Going through unsigned makes the shifts well defined for negatives: -2 becomes 0xFFFFFFFE,
    // giving FF FF FF FE.
    const auto u = static_cast<std::uint32_t>(v);
    return {static_cast<std::uint8_t>(u >> 24), static_cast<std::uint8_t>(u >> 16), static_cast<std::uint8_t>(u >> 8),
            static_cast<std::uint8_t>(u)};
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(WireFormat, IntegersAreBigEndianAndTextsCountUtf8Bytes) {
    Recorder r;
    TEventMessage m;
    m.ProcessId = 0;
    m.EventType = 0x01020304;
    // The layout is message type 1, then ProcessId, EventType and the description's byte count.
    EXPECT_EQ(r.Send(m), Cat({Int(1), Int(0), {1, 2, 3, 4}, {0, 0, 0, 0}}));  // empty text: a zero count

    m.EventType = -2;
    m.Description = u"abc";
    EXPECT_EQ(r.Send(m), Cat({Int(1), Int(0), {0xFF, 0xFF, 0xFF, 0xFE}, {0, 0, 0, 3, 0x61, 0x62, 0x63}}));

    m.Description = u"\u00e9\u20ac\U0001F600";  // 2 + 3 + 4 UTF-8 bytes in 4 UTF-16 units
    const Bytes bytes = r.Send(m);
    // Three integers (type, process, event type) fill bytes 0 to 11, so the description count sits
    // at bytes 12 to 15.
    EXPECT_EQ(Bytes(bytes.begin() + 12, bytes.begin() + 16), Int(9));
    EXPECT_EQ(bytes.size(), 16u + 9u);
    EXPECT_EQ(r.sends.size(), 1u);  // one message, one send
}

TEST(WireFormat, MessagesCarryTheirFieldsInOrder) {
    Recorder r;
    TStartupMessage startup;
    startup.EventType = 0;
    startup.Description = u"KESTREL monitoring is started";
    startup.ExeName = u"/bin/app";
    startup.Host = u"never sent";
    auto decoded = kes::test::DecodeWire(r.Send(startup));
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_EQ(decoded[0].type, 2);
    EXPECT_EQ(decoded[0].description, "KESTREL monitoring is started");
    EXPECT_EQ(decoded[0].exeName, "/bin/app");
    // The size adds three integers, 4 + 29 for the description and 4 + 8 for the exe name; Host
    // adds nothing.
    EXPECT_EQ(r.Send(startup).size(), 4u * 3 + 4 + 29 + 4 + 8);  // nothing else on the wire

    TEventStartMessage start;
    start.EventType = 10;
    start.Description = u"Execute: x";
    start.EventID = 7;
    start.StartTime = 0xFFFFFFF0u;
    start.ObjectID = 11;
    start.ObjectName = u"Cursor (11)";
    start.ObjectType = 4;
    start.ObjectTypeName = u"";
    start.ParentID = 3;
    start.ParentName = u"Connection (3)";
    start.ParentType = 1;
    start.SQL = u"select 1 from rdb$database";
    start.Params = {{u"1", u"String[2]", u"IN", u"'ab'"}};
    start.CallStack = {u"a", u"bc"};
    decoded = kes::test::DecodeWire(r.Send(start));
    ASSERT_EQ(decoded.size(), 1u);
    const auto& s = decoded[0];
    EXPECT_EQ(s.type, 4);
    EXPECT_EQ(s.eventType, 10);
    EXPECT_EQ(s.eventId, 7);
    EXPECT_EQ(s.time, 0xFFFFFFF0u);
    EXPECT_EQ(s.objectId, 11);
    EXPECT_EQ(s.objectName, "Cursor (11)");
    EXPECT_EQ(s.objectType, 4);
    EXPECT_EQ(s.parentId, 3);
    EXPECT_EQ(s.parentName, "Connection (3)");
    EXPECT_EQ(s.parentType, 1);
    EXPECT_EQ(s.sql, "select 1 from rdb$database");
    ASSERT_EQ(s.params.size(), 1u);
    EXPECT_EQ(s.params[0].name, "1");
    EXPECT_EQ(s.params[0].dataType, "String[2]");
    EXPECT_EQ(s.params[0].paramType, "IN");
    EXPECT_EQ(s.params[0].value, "'ab'");
    EXPECT_EQ(s.callStack, (std::vector<std::string>{"a", "bc"}));

    // Without parameters and call stack the message ends with two zero counts.
    start.Params.clear();
    start.CallStack.clear();
    const Bytes plain = r.Send(start);
    EXPECT_EQ(Bytes(plain.end() - 8, plain.end()), Cat({Int(0), Int(0)}));

    TEventEndMessage end;
    end.EventType = 8;
    end.EventID = 7;
    end.EndTime = 5;
    end.Failed = 1;
    end.ErrorText = u"boom";
    end.RowsAffected = 42;
    const Bytes endBytes = r.Send(end);
    // The end message's order is type 5, process, event type, description, event id, end time,
    // failed flag, error text, parameter count and rows affected.
    EXPECT_EQ(endBytes, Cat({Int(5), Int(0), Int(8), Int(0), Int(7), Int(5), Int(1), Int(4), {'b', 'o', 'o', 'm'},
                             Int(0), Int(42)}));
}

// Reads bytes the way a monitor would, to show that Read takes back exactly what Write puts.
class BytesUnPacker : public TMessageUnPacker {
public:
    explicit BytesUnPacker(Bytes bytes) : bytes_(std::move(bytes)) {}
    // at() throws std::out_of_range on overrun, so a Read that takes more than was written fails
    // the test instead of reading past the buffer.
    std::uint8_t ReadByte() override { return bytes_.at(pos_++); }
    std::int32_t ReadInteger() override { return static_cast<std::int32_t>(ReadCardinal()); }
    std::uint32_t ReadCardinal() override {
        std::uint32_t v = 0;
        // Bytes are shifted in most significant first, so 00 00 01 02 gives 258.
        for (int i = 0; i < 4; ++i) v = (v << 8) | ReadByte();
        return v;
    }
    std::u16string ReadString() override {
        const std::int32_t n = ReadInteger();
        std::string s;
        // The count is in UTF-8 bytes, so the bytes are gathered first and converted as a whole,
        // keeping multi-byte characters intact.
        for (std::int32_t i = 0; i < n; ++i) s += static_cast<char>(ReadByte());
        return rtl::Utf8ToUtf16(s);
    }
    bool AtEnd() const { return pos_ == bytes_.size(); }

private:
    Bytes bytes_;
    std::size_t pos_ = 0;
};

TEST(WireFormat, ReadTakesBackWhatWriteWrote) {
    Recorder r;
    TEventStartMessage start;
    start.EventType = 8;
    start.Description = u"Prepare: \u00e9";
    start.EventID = 3;
    // With the high bit set, this checks that a cardinal round-trips without passing through a
    // signed value.
    start.StartTime = 0x80000001u;
    start.ObjectID = -5;
    start.ObjectName = u"Cursor (-5)";
    start.SQL = u"x";
    start.Params = {{u"1", u"Int32", u"OUT", u"<NULL>"}, {u"2", u"", u"", u""}};
    start.CallStack = {u"frame"};
    BytesUnPacker in(r.Send(start));
    // The type tag is read here because Read starts after it; AtEnd below then shows that Read
    // took exactly the rest.
    EXPECT_EQ(in.ReadInteger(), 4);
    TEventStartMessage back;
    back.Read(in);
    EXPECT_TRUE(in.AtEnd());
    EXPECT_EQ(back.Description, start.Description);
    EXPECT_EQ(back.StartTime, start.StartTime);
    EXPECT_EQ(back.ObjectID, start.ObjectID);
    EXPECT_EQ(back.ObjectName, start.ObjectName);
    EXPECT_EQ(back.Params, start.Params);
    EXPECT_EQ(back.CallStack, start.CallStack);

    TEventEndMessage end;
    end.EventID = 3;
    end.EndTime = 0xFFFFFFFFu;
    end.Failed = 1;
    end.ErrorText = u"bad";
    end.Params = start.Params;
    end.RowsAffected = -1;
    BytesUnPacker endIn(r.Send(end));
    EXPECT_EQ(endIn.ReadInteger(), 5);
    TEventEndMessage endBack;
    endBack.Read(endIn);
    EXPECT_TRUE(endIn.AtEnd());
    EXPECT_EQ(endBack.EndTime, 0xFFFFFFFFu);
    EXPECT_EQ(endBack.ErrorText, u"bad");
    EXPECT_EQ(endBack.Params, end.Params);
    EXPECT_EQ(endBack.RowsAffected, -1);
}

TEST(WireFormat, AMessageBeyond32KiBGoesOutInBufferSizedSends) {
    Recorder r;
    // The buffer starts at 1024 bytes and grows as the large message is sent.
    EXPECT_EQ(r.packer.BufferSize(), 1024u);
    TEventStartMessage m;
    m.EventType = 10;
    m.SQL = std::u16string(40000, u'q');
    r.Send(m);
    ASSERT_EQ(r.sends.size(), 3u);
    // Type, process, event type, description, id, time, then object and parent (id, name, type, type
    // name each) and the SQL byte count: fifteen integers before the SQL bytes.
    const std::size_t before = 15 * 4;
    EXPECT_EQ(r.sends[0].size(), before);
    EXPECT_EQ(r.sends[1].size(), 32768u);
    // 40000 - 32768 = 7232 SQL bytes remain, plus 8 for the empty parameter and call-stack counts,
    // giving 7240.
    EXPECT_EQ(r.sends[2].size(), 40000u - 32768u + 8u);
    EXPECT_EQ(r.packer.BufferSize(), 32768u);
    Bytes all;
    for (const auto& s : r.sends) all.insert(all.end(), s.begin(), s.end());
    const auto decoded = kes::test::DecodeWire(all);
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_EQ(decoded[0].sql, std::string(40000, 'q'));

    // The buffer stays at its size for the next, small message.
    TEventMessage small;
    r.Send(small);
    EXPECT_EQ(r.sends.size(), 1u);
    EXPECT_EQ(r.packer.BufferSize(), 32768u);
}

TEST(TickInterval, CountsAcrossTheWrapOfTheCounter) {
    // 295 steps reach 0xFFFFFFFF, one more wraps to 0, then 200 more: 496 in all.
    EXPECT_EQ(GetTickInterval(0xFFFFFFFFu - 295u, 200u), 496u);
    EXPECT_EQ(GetTickInterval(100u, 350u), 250u);
    EXPECT_EQ(GetTickInterval(7u, 7u), 0u);
    EXPECT_EQ(GetTickInterval(0xFFFFFFFFu, 0u), 1u);
}

TEST(SocketPacker, DefaultsToLocalhostPort1000) {
    TSocketMessagePacker packer;
    // A zero pause lets Open try at once, without waiting on an earlier failure.
    packer.SetReconnectTimeout(0);
    packer.Open();  // whatever the outcome, the endpoint is the default one
    EXPECT_EQ(rtl::Utf16ToUtf8(packer.Vio().GetHost()), "localhost");
    EXPECT_EQ(packer.Vio().GetPort(), 1000);
    packer.Close();
}

TEST(SocketPacker, WaitsTheReconnectPauseAfterAFailedConnect) {
    using namespace std::chrono;
    const int port = kes::test::FreeLoopbackPort();
    TSocketMessagePacker packer;
    packer.SetHost(u"127.0.0.1");
    packer.SetPort(port);
    packer.SetReconnectTimeout(1000);
    // Nothing listens on the free port yet, so this connect must fail and start the pause.
    ASSERT_FALSE(packer.Open());
    const auto failedAt = steady_clock::now();  // the pause counts from the end of the attempt
    EXPECT_FALSE(packer.IsActive());

    kes::test::MonitorListener listener(port);
    ASSERT_TRUE(listener.Listening());
    EXPECT_FALSE(packer.Open());  // within the pause: no attempt at all
    std::this_thread::sleep_for(milliseconds(100));
    // The 100 ms sleep gives any stray connect time to reach the listener before the count is
    // checked.
    EXPECT_EQ(listener.ConnectionCount(), 0u);

    // The 100 ms beyond the 1000 ms pause is a margin against timer jitter.
    std::this_thread::sleep_until(failedAt + milliseconds(1100));
    ASSERT_TRUE(packer.Open());
    EXPECT_TRUE(listener.WaitUntil([](const auto& l) { return l.ConnectionCount() == 1; }));
    timeval tv{};
    socklen_t len = sizeof tv;
    ::getsockopt(packer.Vio().GetSocket(), SOL_SOCKET, SO_SNDTIMEO, &tv, &len);
    EXPECT_EQ(tv.tv_sec, 1);  // the send time-out of 1000 ms, in whole seconds

    // The probe is a lone keep-alive integer.
    EXPECT_TRUE(packer.CheckActive());
    ASSERT_TRUE(listener.WaitForMessages(0, 1));
    EXPECT_EQ(listener.ConnectionAt(0).bytes, Int(6));

    // A monitor that goes away makes the probe (or the next one) fail and close the connection.
    listener.Stop();
    bool active = true;
    // Up to 50 probes 10 ms apart allow about half a second for the closed peer to surface as a
    // send failure.
    for (int i = 0; i < 50 && active; ++i) {
        active = packer.CheckActive();
        if (active) std::this_thread::sleep_for(milliseconds(10));
    }
    EXPECT_FALSE(active);
    EXPECT_FALSE(packer.IsActive());
    EXPECT_FALSE(packer.CheckActive());  // closed: no probe at all
}

}  // namespace

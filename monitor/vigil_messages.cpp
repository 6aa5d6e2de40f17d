/*
 * Serializes monitor messages and sends them over TCP. Each message's Write calls its base class's
 * Write first, so fields go out from the base class down, and Read takes them back in the same
 * order. TSocketMessagePacker collects one message in its byte buffer, type first, and sends it
 * with Flush. WriteMessage and CheckActive catch a socket failure and close the connection. Open
 * spaces out reconnect attempts by the tick counter.
 */
#include "monitor/vigil_messages.h"

#include <algorithm>
#include <cstring>

#include "rtl/date_time.h"
#include "rtl/text.h"

namespace monitor {

namespace {

// A list goes out as its count followed by four strings per entry, in the order ReadParams takes
// them.
void WriteParams(TMessagePacker& packer, const TMsgSQLParams& params) {
    packer.WriteInteger(static_cast<std::int32_t>(params.size()));
    for (const auto& p : params) {
        packer.WriteString(p.Name);
        packer.WriteString(p.DataType);
        packer.WriteString(p.ParamType);
        packer.WriteString(p.Value);
    }
}

void ReadParams(TMessageUnPacker& unpacker, TMsgSQLParams& params) {
    const std::int32_t count = unpacker.ReadInteger();
    // Replaces any earlier entries; a count of zero or below leaves the list empty.
    params.clear();
    for (std::int32_t i = 0; i < count; ++i) {
        TMsgSQLParam p;
        p.Name = unpacker.ReadString();
        p.DataType = unpacker.ReadString();
        p.ParamType = unpacker.ReadString();
        p.Value = unpacker.ReadString();
        params.push_back(std::move(p));
    }
}

}  // namespace

// ProcessId is the first body field of every message, right after the type that WriteMessage puts.
void TMonitorMessage::Write(TMessagePacker& packer) const { packer.WriteInteger(ProcessId); }

void TMonitorMessage::Read(TMessageUnPacker& unpacker) { ProcessId = unpacker.ReadInteger(); }

void TEventMessage::Write(TMessagePacker& packer) const {
    TMonitorMessage::Write(packer);
    packer.WriteInteger(EventType);
    packer.WriteString(Description);
}

void TEventMessage::Read(TMessageUnPacker& unpacker) {
    TMonitorMessage::Read(unpacker);
    EventType = unpacker.ReadInteger();
    Description = unpacker.ReadString();
}

void TStartupMessage::Write(TMessagePacker& packer) const {
    TEventMessage::Write(packer);
    packer.WriteString(ExeName);
}

void TStartupMessage::Read(TMessageUnPacker& unpacker) {
    TEventMessage::Read(unpacker);
    ExeName = unpacker.ReadString();
}

void TEventStartMessage::Write(TMessagePacker& packer) const {
    TEventMessage::Write(packer);
    packer.WriteInteger(EventID);
    // The unsigned tick goes as its 32-bit pattern and Read takes it back with ReadCardinal, so a
    // value such as 3000000000 survives.
    packer.WriteInteger(static_cast<std::int32_t>(StartTime));
    packer.WriteInteger(ObjectID);
    packer.WriteString(ObjectName);
    packer.WriteInteger(ObjectType);
    packer.WriteString(ObjectTypeName);
    packer.WriteInteger(ParentID);
    packer.WriteString(ParentName);
    packer.WriteInteger(ParentType);
    packer.WriteString(ParentTypeName);
    packer.WriteString(SQL);
    WriteParams(packer, Params);
    // The call stack follows the parameters as a count and then one string per line.
    packer.WriteInteger(static_cast<std::int32_t>(CallStack.size()));
    for (const auto& line : CallStack) packer.WriteString(line);
}

// The read order mirrors Write field by field; a change to one must be made to the other.
void TEventStartMessage::Read(TMessageUnPacker& unpacker) {
    TEventMessage::Read(unpacker);
    EventID = unpacker.ReadInteger();
    StartTime = unpacker.ReadCardinal();
    ObjectID = unpacker.ReadInteger();
    ObjectName = unpacker.ReadString();
    ObjectType = unpacker.ReadInteger();
    ObjectTypeName = unpacker.ReadString();
    ParentID = unpacker.ReadInteger();
    ParentName = unpacker.ReadString();
    ParentType = unpacker.ReadInteger();
    ParentTypeName = unpacker.ReadString();
    SQL = unpacker.ReadString();
    ReadParams(unpacker, Params);
    const std::int32_t count = unpacker.ReadInteger();
    CallStack.clear();
    for (std::int32_t i = 0; i < count; ++i) CallStack.push_back(unpacker.ReadString());
}

void TEventEndMessage::Write(TMessagePacker& packer) const {
    TEventMessage::Write(packer);
    packer.WriteInteger(EventID);
    packer.WriteInteger(static_cast<std::int32_t>(EndTime));
    packer.WriteInteger(Failed);
    packer.WriteString(ErrorText);
    WriteParams(packer, Params);
    packer.WriteInteger(RowsAffected);
}

void TEventEndMessage::Read(TMessageUnPacker& unpacker) {
    TEventMessage::Read(unpacker);
    EventID = unpacker.ReadInteger();
    EndTime = unpacker.ReadCardinal();
    Failed = unpacker.ReadInteger();
    ErrorText = unpacker.ReadString();
    ReadParams(unpacker, Params);
    RowsAffected = unpacker.ReadInteger();
}

std::uint32_t GetTickInterval(std::uint32_t start, std::uint32_t finish) noexcept {
    if (start <= finish) return finish - start;
    // Wrapped case: start 4294967290 and finish 5 give (4294967295 - 4294967290) + 5 + 1 = 11 ms.
    return (4294967295u - start) + finish + 1;
}

// Starts with an IPv4 connection that has no host or port; Open sets both before connecting.
TSocketMessagePacker::TSocketMessagePacker() : TSocketMessagePacker(std::make_unique<TVxVioTcp>(u"", 0, ivIPv4)) {}

TSocketMessagePacker::TSocketMessagePacker(std::unique_ptr<TVxVioTcp> vio)
    : FVioTcp(std::move(vio)), FBuffer(kInitialBufferSize) {}

TSocketMessagePacker::~TSocketMessagePacker() = default;

bool TSocketMessagePacker::Open() {
    // Within FReconnectTimeout ms of a failed attempt no connection is tried: with the default
    // 5000, a call 2000 ms after a failure returns false.
    if (FLastConnectFailed && GetTickInterval(FLastConnectTime, rtl::GetTickCount()) < FReconnectTimeout) return false;
    // Marks the attempt failed and records its tick, which starts the reconnect pause.
    auto failed = [this] {
        FVioTcp->Close();
        FLastConnectFailed = true;
        FLastConnectTime = rtl::GetTickCount();
    };
    try {
        // An empty host means localhost, and port 0 means 1000.
        FVioTcp->SetHost(FHost.empty() ? std::u16string(u"localhost") : FHost);
        FVioTcp->SetPort(FPort == 0 ? 1000 : FPort);
        if (FVioTcp->TryConnect()) {
            // FSendTimeout is held in milliseconds but passed in whole seconds: 1000 and 1500 both
            // give 1.
            FVioTcp->SetSendTimeout(static_cast<int>(FSendTimeout / 1000));
            FLastConnectFailed = false;
            return true;
        }
    } catch (...) {
        // An exception also starts the pause and then reaches the caller.
        failed();
        throw;
    }
    failed();
    return false;
}

void TSocketMessagePacker::Close() { FVioTcp->Close(); }

bool TSocketMessagePacker::IsActive() { return FVioTcp->GetConnected(); }

bool TSocketMessagePacker::CheckActive() {
    if (!IsActive()) return false;
    try {
        // Drops any bytes left by an earlier failed send, so the probe goes out alone.
        ClearBuffer();
        WriteInteger(mtKeepAlive);
        Flush();
    } catch (const SocketException&) {
        Close();
    }
    // Reports the state after the probe, so a probe that failed gives false.
    return IsActive();
}

void TSocketMessagePacker::WriteMessage(const TMonitorMessage& message) {
    try {
        // Resets the buffer so bytes left by an earlier failed message do not go out ahead of this
        // one.
        ClearBuffer();
        WriteInteger(message.MessageType);
        message.Write(*this);
        Flush();
    } catch (const SocketException&) {
        Close();
    }
}

// Grows the buffer toward kMaxBufferSize, doubling it or fitting the request: offset 1000 in 1024
// bytes needing 100 gives max(2048, 1100) = 2048. When it cannot grow, the buffered bytes are sent
// first, so a long message leaves in several pieces.
void TSocketMessagePacker::CheckAndRealloc(std::size_t need) {
    if (need <= FBuffer.size() - FBufferOffset) return;
    if (FBuffer.size() < kMaxBufferSize)
        FBuffer.resize(std::min(kMaxBufferSize, std::max(FBuffer.size() * 2, FBufferOffset + need)));
    // After a flush the offset is 0; a request larger than the whole buffer is met only in part,
    // which WriteString handles by copying in chunks.
    if (need > FBuffer.size() - FBufferOffset) Flush();
}

void TSocketMessagePacker::Flush() {
    const int count = static_cast<int>(FBufferOffset);
    // A short write throws with the connection's last error and leaves the offset, so the catching
    // caller's next ClearBuffer discards those bytes.
    if (FVioTcp->Write(FBuffer.data(), 0, count) < count) throw SocketException(FVioTcp->LastError());
    FBufferOffset = 0;
}

void TSocketMessagePacker::WriteByte(std::uint8_t value) {
    CheckAndRealloc(1);
    FBuffer[FBufferOffset++] = value;
}

void TSocketMessagePacker::WriteInteger(std::int32_t value) {
    CheckAndRealloc(4);
    const auto u = static_cast<std::uint32_t>(value);
    // Big-endian: 258 goes out as 00 00 01 02, and a negative value keeps its two's-complement
    // bits.
    FBuffer[FBufferOffset++] = static_cast<std::uint8_t>(u >> 24);
    FBuffer[FBufferOffset++] = static_cast<std::uint8_t>(u >> 16);
    FBuffer[FBufferOffset++] = static_cast<std::uint8_t>(u >> 8);
    FBuffer[FBufferOffset++] = static_cast<std::uint8_t>(u);
}

void TSocketMessagePacker::WriteString(std::u16string_view value) {
    // The prefix counts UTF-8 bytes, not UTF-16 units: u"é" is one unit but two bytes.
    const std::string bytes = rtl::Utf16ToUtf8(value);
    WriteInteger(static_cast<std::int32_t>(bytes.size()));
    std::size_t done = 0;
    while (done < bytes.size()) {
        // Each pass fills what room the buffer has, flushing when it is full, until all bytes are
        // copied.
        CheckAndRealloc(bytes.size() - done);
        const std::size_t n = std::min(bytes.size() - done, FBuffer.size() - FBufferOffset);
        std::memcpy(FBuffer.data() + FBufferOffset, bytes.data() + done, n);
        FBufferOffset += n;
        done += n;
    }
}

}  // namespace monitor

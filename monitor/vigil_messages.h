#pragma once
// Messages to the external monitor application, their wire form, and the writer that sends them
// over TCP. Integers go big-endian in 4 bytes; a text is its UTF-8 byte count followed by the bytes.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "monitor/vio_tcp.h"

namespace monitor {

struct TMsgSQLParam {
    std::u16string Name;
    std::u16string DataType;
    std::u16string ParamType;
    std::u16string Value;
    friend bool operator==(const TMsgSQLParam&, const TMsgSQLParam&) = default;
};
using TMsgSQLParams = std::vector<TMsgSQLParam>;

enum TMonitorMessageType : std::int32_t {
    mtEvent = 1,
    mtStartup = 2,
    mtEventStart = 4,
    mtEventEnd = 5,
    mtKeepAlive = 6,
};

class TMessagePacker {
public:
    virtual ~TMessagePacker() = default;
    virtual void WriteByte(std::uint8_t value) = 0;
    virtual void WriteInteger(std::int32_t value) = 0;
    virtual void WriteString(std::u16string_view value) = 0;
};

// The reading side, for a receiver of the messages; the client itself only writes.
class TMessageUnPacker {
public:
    virtual ~TMessageUnPacker() = default;
    virtual std::uint8_t ReadByte() = 0;
    virtual std::int32_t ReadInteger() = 0;
    virtual std::uint32_t ReadCardinal() = 0;
    virtual std::u16string ReadString() = 0;
};

// Write puts the fields after the message type; Read takes exactly what Write puts.
class TMonitorMessage {
public:
    virtual ~TMonitorMessage() = default;
    virtual void Write(TMessagePacker& packer) const;
    virtual void Read(TMessageUnPacker& unpacker);

    std::int32_t MessageType;
    std::int32_t ProcessId = 0;

protected:
    explicit TMonitorMessage(std::int32_t messageType) : MessageType(messageType) {}
};

class TEventMessage : public TMonitorMessage {
public:
    TEventMessage() : TMonitorMessage(mtEvent) {}
    void Write(TMessagePacker& packer) const override;
    void Read(TMessageUnPacker& unpacker) override;

    std::int32_t EventType = 0;
    std::u16string Description;
    double TimeStamp = 0;    // not sent
    std::int32_t Index = 0;  // not sent

protected:
    explicit TEventMessage(std::int32_t messageType) : TMonitorMessage(messageType) {}
};

class TStartupMessage : public TEventMessage {
public:
    TStartupMessage() : TEventMessage(mtStartup) {}
    void Write(TMessagePacker& packer) const override;
    void Read(TMessageUnPacker& unpacker) override;

    std::u16string ExeName;
    std::u16string Host;  // not sent
};

// The monitor side's display model, which the client never fills or sends: the object that sent
// an event, and one entry of a call-stack tree.
class TEventSender {
public:
    std::int32_t ID = 0;
    bool Deleted = false;
    std::u16string Name;
    std::int32_t ObjectType = 0;
    std::u16string TypeName;
    TEventSender* Parent = nullptr;  // not owned
    bool Highlighted = false;
};

class TCallStackItem {
public:
    explicit TCallStackItem(TCallStackItem* parent = nullptr) : FParent(parent) {}
    TCallStackItem* Parent() const noexcept { return FParent; }

    std::u16string Name;
    std::vector<std::unique_ptr<TCallStackItem>> Childs;  // owned; each names this one as its parent
    bool Excluded = false;
    bool Shortened = false;
    bool Highlighted = false;

private:
    TCallStackItem* FParent;
};

class TEventEndMessage;

class TEventStartMessage : public TEventMessage {
public:
    TEventStartMessage() : TEventMessage(mtEventStart) {}
    void Write(TMessagePacker& packer) const override;
    void Read(TMessageUnPacker& unpacker) override;

    std::int32_t EventID = 0;
    std::uint32_t StartTime = 0;
    std::int32_t ObjectID = 0;
    std::u16string ObjectName;
    std::int32_t ObjectType = 0;
    std::u16string ObjectTypeName;
    std::int32_t ParentID = 0;
    std::u16string ParentName;
    std::int32_t ParentType = 0;
    std::u16string ParentTypeName;
    std::u16string SQL;
    TMsgSQLParams Params;
    std::vector<std::u16string> CallStack;
    // Display model, not sent; none of them owned.
    TEventSender* SenderObject = nullptr;
    TEventEndMessage* EndEvent = nullptr;
    TCallStackItem* CallStackItem = nullptr;
};

class TEventEndMessage : public TEventMessage {
public:
    TEventEndMessage() : TEventMessage(mtEventEnd) {}
    void Write(TMessagePacker& packer) const override;
    void Read(TMessageUnPacker& unpacker) override;

    std::int32_t EventID = 0;
    std::uint32_t EndTime = 0;
    std::int32_t Failed = 0;
    std::u16string ErrorText;
    TMsgSQLParams Params;
    std::int32_t RowsAffected = 0;
};

// Milliseconds from start to finish on a 32-bit tick counter that wraps.
std::uint32_t GetTickInterval(std::uint32_t start, std::uint32_t finish) noexcept;

// Builds each message in a growing buffer (at most 32 KiB; larger messages go out in pieces) and
// sends it over one TCP connection, which it opens with a pause after a failed attempt.
// Used by one thread only.
class TSocketMessagePacker : public TMessagePacker {
public:
    static constexpr std::size_t kInitialBufferSize = 1024;
    static constexpr std::size_t kMaxBufferSize = 32768;

    TSocketMessagePacker();
    // For a connection of another form (tests record the sends); the packer owns it.
    explicit TSocketMessagePacker(std::unique_ptr<TVxVioTcp> vio);
    ~TSocketMessagePacker() override;

    void SetHost(std::u16string host) { FHost = std::move(host); }
    void SetPort(std::int32_t port) noexcept { FPort = port; }
    void SetReconnectTimeout(std::uint32_t ms) noexcept { FReconnectTimeout = ms; }
    void SetSendTimeout(std::uint32_t ms) noexcept { FSendTimeout = ms; }
    void SetStopFlag(const std::atomic<bool>* stop) noexcept { FVioTcp->SetStopFlag(stop); }
    void SetSendStopFlag(const std::atomic<bool>* stop) noexcept { FVioTcp->SetSendStopFlag(stop); }

    // Opens the connection; false without an attempt within the reconnect pause after a failure.
    bool Open();
    void Close();
    bool IsActive();
    // Probes a live connection with a keep-alive message; a failed probe closes it.
    bool CheckActive();
    // Sends one message; a socket failure closes the connection and the message is lost.
    void WriteMessage(const TMonitorMessage& message);

    void WriteByte(std::uint8_t value) override;
    void WriteInteger(std::int32_t value) override;
    void WriteString(std::u16string_view value) override;

    TVxVioTcp& Vio() noexcept { return *FVioTcp; }
    std::size_t BufferSize() const noexcept { return FBuffer.size(); }

private:
    void ClearBuffer() noexcept { FBufferOffset = 0; }
    void CheckAndRealloc(std::size_t need);
    void Flush();

    std::u16string FHost;
    std::int32_t FPort = 0;
    std::uint32_t FReconnectTimeout = 5000;
    std::uint32_t FSendTimeout = 1000;
    std::unique_ptr<TVxVioTcp> FVioTcp;
    std::uint32_t FLastConnectTime = 0;
    bool FLastConnectFailed = false;
    std::vector<std::uint8_t> FBuffer;
    std::size_t FBufferOffset = 0;
};

}  // namespace monitor

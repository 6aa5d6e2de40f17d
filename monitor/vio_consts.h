#pragma once
// Message table of the socket layer: texts addressed by number.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace monitor {

enum VioMessage : int {
    SSocketNotConnected = 65264,
    SCannotChangeHost = 65265,
    SCannotChangePort = 65266,
    SCannotChangeIPVersion = 65267,
    SUnknownHost = 65268,
    SCannotCreateSocket = 65269,
    SCannotBind = 65270,
    SCannotConnect = 65271,
    SConnectTimedOut = 65272,
    SUnknownSocketError = 65273,
    SErrorOnDataWaiting = 65274,
    SErrorOnDataReading = 65275,
    SErrorOnDataWriting = 65276,
    SInvalidSocketWriting = 65277,
    SErrorOnListening = 65292,
    SErrorOnAccepting = 65293,
    SErrorOnRetrievingOptions = 65294,
    SSocketError = 65295,
};

// The text of a socket message; empty for a number outside the table.
std::u16string_view VioMessageText(int number) noexcept;

// One argument of FormatText: "%s" takes a text, "%d" and "%X" a number.
using FormatArg = std::variant<std::u16string_view, std::int64_t>;

// Replaces "%s", "%d" and "%X" in order with the arguments ("%%" gives "%"). "%X" prints the
// 32-bit two's complement form in upper-case hexadecimal, so a negative code shows as FFFF....
std::u16string FormatText(std::u16string_view fmt, std::initializer_list<FormatArg> args);

// "Socket Error Code: %d($%X)" for the code.
std::u16string SocketErrorCodeText(int code);

// The system form of a failure text: lead, ":", line break, the system's text for the code, ".",
// line break, the error code line.
std::u16string SystemErrorText(std::u16string_view lead, int code);

// A host the resolver does not take: "Unknown host '<host>'", ":", line break, the resolver's reason for
// the getaddrinfo result, "."; the system form when the resolver failed in a system call.
std::u16string UnknownHostText(std::u16string_view host, int resolverResult, int systemError);

constexpr std::int64_t kMaxPort = 65535;
constexpr bool IsPortInRange(std::int64_t port) noexcept { return port >= 0 && port <= kMaxPort; }
// "<name> <port> is out of range: a TCP port lies between 0 and 65535"
std::u16string PortOutOfRangeText(std::u16string_view name, std::int64_t port);

// "Cannot receive <count> bytes: a receive asks for at least 1 byte"
std::u16string ReceiveCountText(std::int64_t count);

// An accept that Close ended.
inline constexpr std::u16string_view kAcceptEndedByClose =
    u"Error on accepting of incoming connection attempt: the socket was closed";

}  // namespace monitor

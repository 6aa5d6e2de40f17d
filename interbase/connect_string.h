#pragma once
// Connect strings: one text carrying server, protocol, port or service and database path.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace ib {

enum class TQelProtocol : std::uint8_t { TCP = 0, NetBEUI = 1, SPX = 2 };

inline constexpr std::u16string_view kDefaultPort = u"3050";
inline constexpr std::u16string_view kDefaultService = u"gds_db";

// When set, the default port is written into connect strings like any other; shared by all connections.
extern std::atomic<bool> ForceUsingDefaultPort;

std::u16string GetFullDatabaseName(std::u16string_view server, std::u16string_view port, TQelProtocol protocol,
                                   std::u16string_view database);

// Splits a connect string. Without parsePort the port is left as it is and the server keeps its own port.
void ParseDatabaseName(std::u16string_view name, std::u16string& server, std::u16string& port,
                       TQelProtocol& protocol, std::u16string& database, bool parsePort);

// Splits a database name that a host gives into the parts that build it again, letter for letter: a name that its
// parts would build otherwise (a colon in a folder's name, a colon first) is the path alone, and only a "host:path"
// name (not a protocol's "inet://" form) keeps a port that ForceUsingDefaultPort may write into it.
void SplitConnectName(std::u16string_view name, std::u16string& server, std::u16string& port, TQelProtocol& protocol,
                      std::u16string& database);

// Whether the client library on this platform reads a server in a database name: after it drops the blanks at both
// ends, a name with a ':' that is neither its first character nor its last after its host (in a name that begins
// with '[', an IPv6 address, the first ':' after the first ']'). That takes in "host/port:path" and the protocol forms
// ("inet://host/path"; "xnet" and "wnet" are hosts' names here), and leaves "server@path" and "\\server\path" to the
// engine, which opens them as files.
bool ClientReadsServer(std::u16string_view name);

// 1-based position where the path begins, or -1 when the name holds no server part.
int GetDBNamePos(std::u16string_view name);

// Whether a server text carries its own port ("host/port" or "host@port"), and that port.
bool GetPortFromHost(std::u16string_view host, std::u16string& port);

}  // namespace ib

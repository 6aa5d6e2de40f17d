/*
 * Builds and splits connect strings in three forms: "server[/port]:path" for TCP,
 * "\\server[@port]\path" for NetBEUI and "server@path" for SPX. GetFullDatabaseName builds through
 * BuildName with the shared ForceUsingDefaultPort flag, and ParseDatabaseName splits at the path
 * position that GetDBNamePos finds. SplitConnectName parses, builds the parts again without
 * forcing the port, and keeps the split only when that rebuild equals the input. PortImplied,
 * ClientReadsServer and NamesProtocolForm decide when a port is left out.
 */
#include "interbase/connect_string.h"

#include "rtl/text.h"

namespace ib {

std::atomic<bool> ForceUsingDefaultPort{false};

namespace {

// The port need not be written: the server names its own, none is given, or it is the default.
bool PortImplied(std::u16string_view server, std::u16string_view port, bool forceDefaultPort) {
    std::u16string own;
    if (GetPortFromHost(server, own)) return true;
    if (port.empty()) return true;
    // With forcing off, "0", "3050" and "gds_db" in any ASCII case count as the default; with it
    // on, only an empty port or the server's own port is left out, so "3050" is then written.
    if (!forceDefaultPort && (port == u"0" || port == kDefaultPort || rtl::SameTextAscii(port, kDefaultService)))
        return true;
    return false;
}

std::u16string BuildName(std::u16string_view server, std::u16string_view port, TQelProtocol protocol,
                         std::u16string_view database, bool forceDefaultPort) {
    if (server.empty()) return std::u16string(database);
    std::u16string prefix;
    switch (protocol) {
        case TQelProtocol::TCP:
            prefix = server;
            if (!PortImplied(server, port, forceDefaultPort)) {
                // TCP "host", "3051", "/db.fdb" builds "host/3051:/db.fdb", and with "3050" builds
                // "host:/db.fdb"; a server "host/", whose bare slash GetPortFromHost does not
                // count as a port, gets "host/3051:" rather than a doubled slash.
                if (server.back() != u'/') prefix += u'/';
                prefix += port;
            }
            prefix += u':';
            break;
        case TQelProtocol::NetBEUI:
            prefix = u"\\\\";
            prefix += server;
            if (!PortImplied(server, port, forceDefaultPort)) {
                if (server.back() != u'@') prefix += u'@';
                prefix += port;
            }
            prefix += u'\\';
            break;
        case TQelProtocol::SPX:
            prefix = server;
            prefix += u'@';
            break;
    }
    return prefix + std::u16string(database);
}

// The client reads these prefixes as protocols, before any host (case matters), and a port as part of the host after
// them: "inet://host:3051/path".
bool NamesProtocolForm(std::u16string_view name) {
    while (name.starts_with(u' ')) name.remove_prefix(1);
    for (std::u16string_view prefix : {u"inet://", u"inet4://", u"inet6://"})
        if (name.starts_with(prefix)) return true;
    return false;
}

}  // namespace

std::u16string GetFullDatabaseName(std::u16string_view server, std::u16string_view port, TQelProtocol protocol,
                                   std::u16string_view database) {
    return BuildName(server, port, protocol, database, ForceUsingDefaultPort.load(std::memory_order_relaxed));
}

void SplitConnectName(std::u16string_view name, std::u16string& server, std::u16string& port, TQelProtocol& protocol,
                      std::u16string& database) {
    ParseDatabaseName(name, server, port, protocol, database, true);
    // "host/3050:/db" splits into "host" and "3050", but the default port is not written, so it
    // rebuilds as "host:/db"; that differs, and the whole name becomes the path with no server.
    // ":db" likewise rebuilds as "db" and falls back.
    if (BuildName(server, port, protocol, database, false) != name) {
        server.clear();
        port = kDefaultPort;
        protocol = TQelProtocol::TCP;
        database = name;
    } else if ((protocol != TQelProtocol::TCP || NamesProtocolForm(name) || !ClientReadsServer(name)) &&
               PortImplied(server, port, false)) {
        // Built the same without it, and never with the default port forced.
        port.clear();
    }
}

bool ClientReadsServer(std::u16string_view name) {
    // The client trims blanks only, not tabs.
    while (name.starts_with(u' ')) name.remove_prefix(1);
    while (name.ends_with(u' ')) name.remove_suffix(1);
    std::size_t from = 0;
    if (name.starts_with(u'[')) {
        const auto close = name.find(u']');
        if (close == std::u16string_view::npos || close + 1 == name.size()) return false;
        from = close + 1;
    }
    const auto colon = name.find(u':', from);
    // A colon first or last does not separate a server: "x:" and ":db" give false, "host:db" true,
    // and "[::1]:/db" searches from index 5, past the bracketed address.
    return colon != std::u16string_view::npos && colon != 0 && colon + 1 != name.size();
}

bool GetPortFromHost(std::u16string_view host, std::u16string& port) {
    // '/' is tried before '@', the port is everything after the first such separator, and a
    // separator with nothing after it does not count; on false, port is left untouched.
    for (char16_t sep : {u'/', u'@'}) {
        const auto at = host.find(sep);
        if (at != std::u16string_view::npos && at + 1 < host.size()) {
            port = host.substr(at + 1);
            return true;
        }
    }
    return false;
}

int GetDBNamePos(std::u16string_view name) {
    // For "\\srv\db" the backslash after the server is at index 5, so the path starts at 1-based
    // position 7, the 'd'.
    if (name.size() >= 2 && name[0] == u'\\' && name[1] == u'\\') {
        const auto at = name.find(u'\\', 2);
        return at == std::u16string_view::npos ? -1 : static_cast<int>(at) + 2;
    }
    // Any '@' is taken before colons, so the name is read as SPX even when a colon comes first.
    if (const auto at = name.find(u'@'); at != std::u16string_view::npos) return static_cast<int>(at) + 2;
    int depth = 0;
    // Colons inside [...] are skipped so a bracketed address is not split; only the first
    // top-level colon decides, and it needs two characters after it.
    for (std::size_t k = 0; k < name.size(); ++k) {
        const char16_t c = name[k];
        if (c == u'[') {
            ++depth;
        } else if (c == u']') {
            if (depth > 0) --depth;
        } else if (c == u':' && depth == 0) {
            // A drive letter (C:\...) or a single trailing character is a local path.
            if (k + 2 < name.size() && name[k + 1] != u'\\') return static_cast<int>(k) + 2;
            return -1;
        }
    }
    return -1;
}

void ParseDatabaseName(std::u16string_view name, std::u16string& server, std::u16string& port,
                       TQelProtocol& protocol, std::u16string& database, bool parsePort) {
    const int p = GetDBNamePos(name);
    if (p == -1) {
        server.clear();
        protocol = TQelProtocol::TCP;
        port = kDefaultPort;
        database = name;
        return;
    }
    // The character just before the path is the separator: "host:/db" gives p 6, start 5, and ':'
    // at index 4.
    const std::size_t start = static_cast<std::size_t>(p) - 1;  // 0-based start of the path
    database = name.substr(start);
    const char16_t sep = name[start - 1];
    if (sep == u':') {
        protocol = TQelProtocol::TCP;
        server = name.substr(0, start - 1);
        if (parsePort) {
            const auto slash = server.find(u'/');
            if (slash != std::u16string::npos && slash + 1 < server.size()) {
                port = server.substr(slash + 1);
                server.resize(slash);
            } else {
                port = kDefaultPort;
            }
        }
    } else if (sep == u'@') {
        protocol = TQelProtocol::SPX;
        server = name.substr(0, start - 1);
        port.clear();
    } else {
        protocol = TQelProtocol::NetBEUI;
        // For "\\srv\db" start is 6, so the server is the three characters from index 2, "srv".
        server = name.substr(2, start - 3);
        if (parsePort) {
            const auto at = server.find(u'@');
            if (at != std::u16string::npos && at + 1 < server.size()) {
                port = server.substr(at + 1);
                server.resize(at);
            } else {
                port = kDefaultService;
            }
        }
    }
}

}  // namespace ib

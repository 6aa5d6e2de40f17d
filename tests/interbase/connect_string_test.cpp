// Connect strings built from and split into server, port, protocol and path.

#include <gtest/gtest.h>

#include "interbase/connect_string.h"

namespace {

using ib::TQelProtocol;

// Checks the conversion between one connect string and its server, port, protocol and database
// parts, in both directions. GetFullDatabaseName assembles a name, ParseDatabaseName and
// SplitConnectName take one apart, and GetDBNamePos and GetPortFromHost locate pieces inside a
// name. Some cases switch on the global ib::ForceUsingDefaultPort, so TearDown sets it back to
// false after each test; without that, a later test would inherit a forced port. The round-trip
// test feeds the split parts straight back into the builder and expects the input text back,
// except where forcing adds the default port.
class ConnectStringTest : public ::testing::Test {
protected:
    void TearDown() override { ib::ForceUsingDefaultPort = false; }
};

TEST_F(ConnectStringTest, BuildsEachProtocolForm) {
    // One row per build: the four inputs to GetFullDatabaseName, the value of
    // ForceUsingDefaultPort during the call, and the exact string expected.
    struct Case {
        std::u16string server, port;
        TQelProtocol protocol;
        std::u16string database;
        bool force;
        std::u16string expected;
    };
    // TCP writes "server:path" and adds "/port" for a port other than 3050, or for 3050 when
    // forcing is on, e.g. 3051 gives "srv/3051:/data/a.fdb". A port already in the server
    // ("srv/3052") wins over the argument, and a bare trailing "/" is completed. An empty, "0" or
    // "GDS_DB" port adds nothing. NetBEUI gives "\\\\server\\path" with "@port" unless the port is
    // "gds_db". SPX writes "server@path" without the port. An empty server leaves the bare path.
    const Case cases[] = {
        {u"srv", u"3050", TQelProtocol::TCP, u"/data/a.fdb", false, u"srv:/data/a.fdb"},
        {u"srv", u"3050", TQelProtocol::TCP, u"/data/a.fdb", true, u"srv/3050:/data/a.fdb"},
        {u"srv", u"3051", TQelProtocol::TCP, u"/data/a.fdb", false, u"srv/3051:/data/a.fdb"},
        {u"srv/3052", u"3051", TQelProtocol::TCP, u"/data/a.fdb", false, u"srv/3052:/data/a.fdb"},
        {u"srv", u"", TQelProtocol::TCP, u"/data/a.fdb", true, u"srv:/data/a.fdb"},
        {u"srv", u"0", TQelProtocol::TCP, u"/a", false, u"srv:/a"},
        {u"srv", u"GDS_DB", TQelProtocol::TCP, u"/a", false, u"srv:/a"},
        {u"srv/", u"3051", TQelProtocol::TCP, u"/a", false, u"srv/3051:/a"},
        {u"srv", u"gds_db", TQelProtocol::NetBEUI, u"c:\\db\\a.gdb", false, u"\\\\srv\\c:\\db\\a.gdb"},
        {u"srv", u"4000", TQelProtocol::NetBEUI, u"c:\\db\\a.gdb", false, u"\\\\srv@4000\\c:\\db\\a.gdb"},
        {u"srv@", u"4000", TQelProtocol::NetBEUI, u"c:\\a", false, u"\\\\srv@4000\\c:\\a"},
        {u"srv", u"4000", TQelProtocol::SPX, u"/data/a.gdb", false, u"srv@/data/a.gdb"},
        {u"", u"3051", TQelProtocol::TCP, u"/a", true, u"/a"},
        {u"", u"4000", TQelProtocol::NetBEUI, u"/a", false, u"/a"},
        {u"", u"", TQelProtocol::SPX, u"/a", false, u"/a"},
    };
    for (const Case& c : cases) {
        ib::ForceUsingDefaultPort = c.force;
        // The narrowed copy of the expected text only labels a failure; each UTF-16 unit becomes
        // one char, which is enough for these ASCII names.
        EXPECT_EQ(c.expected, ib::GetFullDatabaseName(c.server, c.port, c.protocol, c.database))
            << std::string(c.expected.begin(), c.expected.end());
    }
}

TEST_F(ConnectStringTest, ParsesEachProtocolForm) {
    struct Case {
        std::u16string name;
        bool parsePort;
        std::u16string server, port;
        TQelProtocol protocol;
        std::u16string database;
    };
    // With parsePort true, a "/port" after a TCP host is split off, and a missing one becomes
    // "3050". With it false, the host keeps its "/3051" and port is not written. A name without a
    // host before ':' is all database: a drive letter, a bare path, or "srv:a", whose path has no
    // leading separator. A leading "\\\\" gives NetBEUI with "gds_db" as the default port. An '@'
    // gives SPX even after a ':', so "srv:/data/a@b" splits at the '@'.
    const Case cases[] = {
        {u"srv/3051:C:\\db\\a.gdb", true, u"srv", u"3051", TQelProtocol::TCP, u"C:\\db\\a.gdb"},
        {u"srv/3051:/a.fdb", false, u"srv/3051", u"keep", TQelProtocol::TCP, u"/a.fdb"},
        {u"srv:/a.fdb", true, u"srv", u"3050", TQelProtocol::TCP, u"/a.fdb"},
        {u"C:\\db\\a.gdb", true, u"", u"3050", TQelProtocol::TCP, u"C:\\db\\a.gdb"},
        {u"/data/a.fdb", true, u"", u"3050", TQelProtocol::TCP, u"/data/a.fdb"},
        {u"[::1]:/data/a.fdb", true, u"[::1]", u"3050", TQelProtocol::TCP, u"/data/a.fdb"},
        {u"[fe80::1]/3051:/a.fdb", true, u"[fe80::1]", u"3051", TQelProtocol::TCP, u"/a.fdb"},
        {u"srv:a", true, u"", u"3050", TQelProtocol::TCP, u"srv:a"},
        {u"\\\\srv@4000\\c:\\db\\a.gdb", true, u"srv", u"4000", TQelProtocol::NetBEUI, u"c:\\db\\a.gdb"},
        {u"\\\\srv\\c:\\db\\a.gdb", true, u"srv", u"gds_db", TQelProtocol::NetBEUI, u"c:\\db\\a.gdb"},
        {u"srv@/data/a.gdb", true, u"srv", u"", TQelProtocol::SPX, u"/data/a.gdb"},
        {u"srv:/data/a@b", true, u"srv:/data/a", u"", TQelProtocol::SPX, u"b"},
    };
    for (const Case& c : cases) {
        // The outputs start with values that no row expects, so any field the parser fails to
        // write shows up as a mismatch; "keep" is expected back only where parsePort is false.
        std::u16string server = u"x", port = u"keep", database;
        TQelProtocol protocol = TQelProtocol::SPX;
        ib::ParseDatabaseName(c.name, server, port, protocol, database, c.parsePort);
        const std::string label(c.name.begin(), c.name.end());
        EXPECT_EQ(c.server, server) << label;
        EXPECT_EQ(c.port, port) << label;
        EXPECT_EQ(c.protocol, protocol) << label;
        EXPECT_EQ(c.database, database) << label;
    }
}

// What reaches the client is the host's name as given, letter for letter; ForceUsingDefaultPort writes the default
// port only into a "host:path" name that names no port of its own.
TEST_F(ConnectStringTest, AHostsNameReachesTheClientAsGiven) {
    struct Case {
        std::u16string name;
        std::u16string forced;  // with ForceUsingDefaultPort; empty: as given
    };
    // An empty forced entry means the rebuilt name must equal the input even when forced. This
    // covers names that already carry a port, paths whose ':' is not after a host, blanks kept at
    // both ends, protocol prefixes, and the NetBEUI and SPX forms.
    const Case cases[] = {
        {u"srv:/data/a.fdb", u"srv/3050:/data/a.fdb"},
        {u"[::1]:/data/a.fdb", u"[::1]/3050:/data/a.fdb"},
        {u" srv:/a.fdb ", u" srv/3050:/a.fdb "},
        {u"srv/3051:/a.fdb", u""},
        {u"srv/3050:/a.fdb", u""},
        {u"srv/gds_db:/a.fdb", u""},
        {u"a/b/c:/x.fdb", u""},
        {u"srv:a", u""},
        {u"/data/a.fdb", u""},
        {u"C:\\db\\a.gdb", u""},
        {u"/backups/2024-01-01T10:00/x.fdb", u""},
        {u"/data/a:b/x.fdb", u""},
        {u":/data/x.fdb", u""},
        {u" :/data/x.fdb", u""},
        {u"lk.fdb: ", u""},
        {u"inet://srv/data/a.fdb", u""},
        {u"inet:///data/a.fdb", u""},
        {u"inet4://srv/data/a.fdb", u""},
        {u" inet6://[::1]/data/a.fdb", u""},
        {u"\\\\srv\\c:\\db\\a.gdb", u""},
        {u"\\\\srv@4000\\c:\\a.gdb", u""},
        {u"srv@/data/a.gdb", u""},
        {u"srv:/data/a@b", u""},
    };
    for (const Case& c : cases) {
        for (const bool force : {false, true}) {
            ib::ForceUsingDefaultPort = force;
            std::u16string server, port, database;
            // Protocol starts as SPX, so a split that leaves it unset rebuilds in the "@" form and
            // fails for every TCP row.
            TQelProtocol protocol = TQelProtocol::SPX;
            ib::SplitConnectName(c.name, server, port, protocol, database);
            const std::u16string expected = force && !c.forced.empty() ? c.forced : c.name;
            EXPECT_EQ(expected, ib::GetFullDatabaseName(server, port, protocol, database))
                << std::string(c.name.begin(), c.name.end()) << (force ? " forced" : "");
        }
    }
}

TEST_F(ConnectStringTest, FindsThePathAndTheHostPort) {
    // GetDBNamePos gives the one-based position of the path's first character, or -1 when no host
    // precedes it. For "srv:/a" that is 5, the '/' after "srv:"; for "srv@a" it is 5, the 'a'.
    EXPECT_EQ(5, ib::GetDBNamePos(u"srv:/a"));
    EXPECT_EQ(-1, ib::GetDBNamePos(u"C:\\a"));
    EXPECT_EQ(-1, ib::GetDBNamePos(u"/a/b"));
    EXPECT_EQ(7, ib::GetDBNamePos(u"\\\\srv\\a"));
    EXPECT_EQ(5, ib::GetDBNamePos(u"srv@a"));

    std::u16string port = u"unchanged";
    // For "srv" and "srv/" GetPortFromHost returns false and leaves port as it was. Text after a
    // '/' or an '@' is copied out as the port.
    EXPECT_FALSE(ib::GetPortFromHost(u"srv", port));
    EXPECT_FALSE(ib::GetPortFromHost(u"srv/", port));
    EXPECT_EQ(u"unchanged", port);
    EXPECT_TRUE(ib::GetPortFromHost(u"srv/3051", port));
    EXPECT_EQ(u"3051", port);
    EXPECT_TRUE(ib::GetPortFromHost(u"srv@gds_db", port));
    EXPECT_EQ(u"gds_db", port);
}

}  // namespace

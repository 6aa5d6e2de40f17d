// Which database names reach the embedded engine: those that the client library on this platform does not send to a
// server. The client itself is asked where its answer needs no name lookup: a name it sends to a server fails to
// connect (nothing listens on port 1), one it gives the engine fails to open a file that does not exist.

#include <gtest/gtest.h>
#include <ibase.h>

#include <string>

#include "interbase/embedded_engine.h"
#include "tests/support/temp_database.h"

namespace {

struct NameCase {
    std::string name;
    bool embedded;
    bool askClient;
};

const NameCase kNames[] = {
    // A host before the first ':', which is neither the first character nor the last; a host in brackets ends at
    // the first ':' after its ']'.
    {"srv:/data/a.fdb", false, false},
    {"srv/3051:/data/a.fdb", false, false},
    {"[::1]:/data/a.fdb", false, false},
    {"[fe80::1]/3051:/a.fdb", false, false},
    {"s:a.fdb", false, false},
    {"C:\\db\\a.fdb", false, false},
    {"a[b]:/data/a.fdb", false, false},
    {"/data/[x:y]/a.fdb", false, false},
    {"srv:/data/a@b", false, false},
    {"\\\\srv@4000\\c:\\db\\a.gdb", false, false},
    // Protocol prefixes; "xnet" and "wnet" are read as a host's name here.
    {"inet://srv/data/a.fdb", false, false},
    {"inet:///data/a.fdb", false, false},
    {"inet4://srv/data/a.fdb", false, false},
    {"xnet:///data/a.fdb", false, false},
    {"wnet://srv/data/a.fdb", false, false},
    {"127.0.0.1/1:/nonexistent/a.fdb", false, true},
    {"[::1]/1:/nonexistent/a.fdb", false, true},
    {"inet://127.0.0.1:1/nonexistent/a.fdb", false, true},
    {"localhost/1:a.fdb", false, true},
    // Files: "@" and a leading "\\" name no server here.
    {"/data/a.fdb", true, false},
    {"a.fdb", true, false},
    {"/nonexistent/user@host/a.fdb", true, true},
    {"srv@/nonexistent/a.fdb", true, true},
    {"\\\\srv\\nonexistent\\a.fdb", true, true},
    {"nonexistent.fdb:", true, true},
    {":nonexistent.fdb", true, true},
    {"[::1]nonexistent.fdb", true, true},
    {"[127.0.0.1:/nonexistent/a.fdb", true, true},
    // The client drops blanks at both ends first, and only blanks.
    {"nonexistent.fdb: ", true, true},
    {"  :nonexistent.fdb ", true, true},
    {" 127.0.0.1/1:/nonexistent/a.fdb  ", false, true},
    {"127.0.0.1/1:\t", false, true},
};

// The client's first error for an attach to the name: isc_network_error for a server, isc_io_error for the engine.
// Without the client's last resort for a file that the engine cannot open, a TCP attach to the local server.
ISC_STATUS ClientAttachError(const std::string& name) {
    using Attach = ISC_STATUS(ISC_EXPORT*)(ISC_STATUS*, short, const ISC_SCHAR*, isc_db_handle*, short,
                                          const ISC_SCHAR*);
    const auto attach = reinterpret_cast<Attach>(kes::test::ClientLibrary::instance().symbol("isc_attach_database"));
    const std::string providers = "Providers = Remote, Engine12";
    std::string dpb = {char(isc_dpb_version1), char(isc_dpb_user_name), 6, 'S', 'Y', 'S', 'D', 'B', 'A',
                       char(isc_dpb_config), static_cast<char>(providers.size())};
    dpb += providers;
    ISC_STATUS_ARRAY status{};
    isc_db_handle db = 0;
    attach(status, static_cast<short>(name.size()), name.c_str(), &db, static_cast<short>(dpb.size()), dpb.data());
    return status[1];
}

TEST(EmbeddedEngine, NamesReachTheEngineAsTheClientReadsThem) {
    ASSERT_TRUE(kes::test::ClientLibrary::instance().available());
    for (const NameCase& c : kNames) {
        EXPECT_EQ(c.embedded, ib::NamesEmbeddedDatabase(std::u16string(c.name.begin(), c.name.end()))) << c.name;
        if (c.askClient) {
            EXPECT_EQ(c.embedded ? isc_io_error : isc_network_error, ClientAttachError(c.name)) << c.name;
        }
    }
}

}  // namespace

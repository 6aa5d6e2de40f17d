// The GDS connection through the Firebird TCP server: connect strings with a host, refused logins, and connects
// beside other threads reading the user database.

#include <gtest/gtest.h>

#include <pwd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/property_ids.h"
#include "interbase/client_error.h"
#include "interbase/connect_string.h"
#include "interbase/gds_connection.h"
#include "interbase/property_ids.h"
#include "tests/support/firebird_server.h"

namespace {

using ib::TGDSConnection;
using rtl::Variant;

class GDSServerTest : public kes::test::ServerDatabaseTest {
protected:
    void TearDown() override {
        ib::ForceUsingDefaultPort = false;
        ServerDatabaseTest::TearDown();
    }

    // A connection set up from a connect string, as the driver hands it over.
    std::unique_ptr<TGDSConnection> FromConnectString(const std::string& name, const std::string& password) {
        std::u16string server, port, database;
        ib::TQelProtocol protocol = ib::TQelProtocol::SPX;
        ib::ParseDatabaseName(rtl::Utf8ToUtf16(name), server, port, protocol, database, true);
        auto c = std::make_unique<TGDSConnection>();
        c->SetProp(core::prServer, Variant::FromUString(server));
        c->SetProp(core::prPort, Variant::FromUString(port));
        c->SetProp(ib::prProtocol, Variant(static_cast<std::int32_t>(protocol)));
        c->SetProp(core::prDatabase, Variant::FromUString(database));
        c->SetProp(core::prUsername, Variant::FromUString(u"SYSDBA"));
        c->SetProp(core::prPassword, Variant::FromUString(rtl::Utf8ToUtf16(password)));
        c->SetProp(ib::prClientLibrary, Variant::FromUString(u"libfbclient.so.2"));
        return c;
    }
};

TEST_F(GDSServerTest, ConnectsThroughHostAndPathForms) {
    for (const std::string& name : {remoteName(), "127.0.0.1:" + databasePath(), "localhost/3050:" + databasePath()}) {
        auto c = FromConnectString(name, password());
        ASSERT_NO_THROW(c->Connect(u"")) << name;
        EXPECT_TRUE(c->GetConnected());
        EXPECT_TRUE(c->DatabaseInfo().GetIsRemoteConnect()) << name;
        EXPECT_TRUE(c->IsFBServer());
        EXPECT_EQ(3, c->GetMajorServerVersion());
        c->Disconnect();
        EXPECT_FALSE(c->GetConnected());
    }
    // The default port written out on request.
    ib::ForceUsingDefaultPort = true;
    auto c = FromConnectString("127.0.0.1:" + databasePath(), password());
    ASSERT_NO_THROW(c->Connect(u""));
    c->Disconnect();
}

TEST_F(GDSServerTest, RefusedLoginKeepsTheClientsTexts) {
    auto c = FromConnectString(remoteName(), password() + "-wrong");
    try {
        c->Connect(u"");
        FAIL() << "a wrong password was accepted";
    } catch (const ib::EQelError& e) {
        EXPECT_EQ(335544472, e.errorNumber());  // login refused
        EXPECT_EQ(-902, e.errorCode());
        EXPECT_NE(std::u16string::npos, e.message().find(u"password")) << e.what();
        EXPECT_EQ(0u, e.message().find(e.sqlErrorMsg() + u".\r"));
    }
    EXPECT_FALSE(c->GetConnected());
    EXPECT_EQ(0u, c->GetDatabaseHandle());
    // The same connection logs in once the password is right.
    c->SetProp(core::prPassword, Variant::FromUString(rtl::Utf8ToUtf16(password())));
    EXPECT_NO_THROW(c->Connect(u""));
    EXPECT_TRUE(c->GetConnected());
}

// The client library reads the operating system's user name for the connect packet with getpwuid, whose one static
// buffer another thread's getpwuid rewrites; a name read while it is rewritten makes the client refuse the packet it
// built ("Invalid clumplet buffer structure"). Here other threads look up a user that does not exist, so that every
// line of the user database passes through that buffer, while many connects run at once over TCP. The race is rare
// (a few in 10,000 attaches), so this run meets it only now and then; the connection's own tests make the client's
// refusal happen at will.
TEST_F(GDSServerTest, ConnectsSurviveOtherThreadsReadingTheUserDatabase) {
    constexpr int kConnectors = 16;
    constexpr int kReaders = 6;
    constexpr auto kFor = std::chrono::seconds(5);
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; ++i)
        readers.emplace_back([&stop] {
            while (!stop) getpwuid(static_cast<uid_t>(0x7FFFFFF0));
        });
    std::atomic<int> attaches{0};
    std::mutex lock;
    std::vector<std::string> failures;
    const auto end = std::chrono::steady_clock::now() + kFor;
    std::vector<std::thread> connectors;
    for (int i = 0; i < kConnectors; ++i)
        connectors.emplace_back([&] {
            auto c = FromConnectString(remoteName(), password());
            while (std::chrono::steady_clock::now() < end) {
                ++attaches;
                try {
                    c->Connect(u"");
                    c->Disconnect();
                } catch (const std::exception& e) {
                    std::lock_guard<std::mutex> g(lock);
                    failures.push_back(e.what());
                }
            }
        });
    for (auto& t : connectors) t.join();
    stop = true;
    for (auto& t : readers) t.join();
    RecordProperty("connects", attaches.load());
    EXPECT_EQ(std::vector<std::string>{}, failures) << "in " << attaches.load() << " connects";
}

}  // namespace

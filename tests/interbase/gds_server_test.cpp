// The GDS connection through the Firebird TCP server: connect strings with a host and refused logins.

#include <gtest/gtest.h>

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

}  // namespace

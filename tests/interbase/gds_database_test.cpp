// Creating, dropping and dumping whole databases through the GDS connection, on embedded files.

#include <gtest/gtest.h>

#include <filesystem>

#include "core/property_ids.h"
#include "interbase/client_error.h"
#include "interbase/gds_connection.h"
#include "interbase/gds_database.h"
#include "interbase/property_ids.h"
#include "tests/interbase/refused_connect_packets.h"
#include "tests/support/temp_database.h"

namespace {

using ib::TGDSConnection;
using rtl::Variant;

std::string Utf8(const std::u16string& s) { return rtl::Utf16ToUtf8(s); }

// The message of a failure of the layer's own checks (not a client failure).
template <class F>
std::u16string OwnFailure(F&& f) {
    try {
        f();
    } catch (const ib::EQelError& e) {
        ADD_FAILURE() << "client failure instead of the layer's own: " << Utf8(e.message());
        return {};
    } catch (const rtl::Exception& e) {
        return e.message();
    }
    ADD_FAILURE() << "no failure";
    return {};
}

TEST(CreateDatabaseStatementTest, ClausesFollowTheQuotedName) {
    EXPECT_EQ(u"CREATE DATABASE '/d/a.fdb' ", ib::CreateDatabaseStatement(u"/d/a.fdb", {}));
    EXPECT_EQ(u"CREATE DATABASE 'srv:/d/a.fdb' PAGE_SIZE 8192\nDEFAULT CHARACTER SET UTF8\n",
              ib::CreateDatabaseStatement(u"srv:/d/a.fdb", {u"PAGE_SIZE 8192", u"DEFAULT CHARACTER SET UTF8"}));
    // A quote in the name cannot end the literal and smuggle clauses in.
    EXPECT_EQ(u"CREATE DATABASE '/d/o''x.fdb' USER 'A'\n", ib::CreateDatabaseStatement(u"/d/o'x.fdb", {u"USER 'A'"}));
}

TEST(OnlineDumpParamsTest, ShapesOfTheAdditionalFiles) {
    using V = std::vector<Variant>;
    const auto s = [](const char16_t* t) { return Variant::FromUString(t); };
    struct Case {
        bool overwrite;
        V extra;
        std::vector<std::u16string> expected;
    } cases[] = {
        {false, {}, {u"online_dump=1", u"old_overwrite=0", u"old_file_name=/d/m.dmp"}},
        {true, {s(u"a.d1")}, {u"online_dump=1", u"old_overwrite=1", u"old_file_name=/d/m.dmp", u"old_file_name=a.d1"}},
        {false,
         {s(u"a.d1"), Variant(std::int32_t{2000}), s(u"b.d2"), Variant(std::int32_t{3000})},
         {u"online_dump=1", u"old_overwrite=0", u"old_file_name=/d/m.dmp", u"old_file_name=a.d1", u"old_file_size=2000",
          u"old_file_name=b.d2", u"old_file_size=3000"}},
        {false,
         {s(u"a.d1"), s(u"b.d2")},
         {u"online_dump=1", u"old_overwrite=0", u"old_file_name=/d/m.dmp", u"old_file_name=a.d1",
          u"old_file_name=b.d2"}},
        {false,
         {Variant::FromAnsi("a.d1"), Variant(std::int16_t{-5})},
         {u"online_dump=1", u"old_overwrite=0", u"old_file_name=/d/m.dmp", u"old_file_name=a.d1",
          u"old_file_size=-5"}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, ib::OnlineDumpParams(u"/d/m.dmp", c.overwrite, c.extra));

    const V bad[] = {
        {s(u"a.d1"), Variant(std::int32_t{2000}), s(u"b.d2")},                          // size missing
        {s(u"a.d1"), Variant(std::int32_t{2000}), s(u"b.d2"), s(u"3000")},              // size not an integer
        {Variant(std::int32_t{1})},                                                     // name not a text
        {s(u"a.d1"), Variant(std::int32_t{2000}), Variant(std::int32_t{7}), Variant(1)}, // name not a text
        {s(u"a.d1"), Variant(2.5)},                                                     // names only: 2.5 is no name
    };
    for (const auto& extra : bad)
        EXPECT_EQ(u"Invalid AdditionalDumpFiles argument", OwnFailure([&] { ib::OnlineDumpParams(u"m", false, extra); }));
}

class GDSDatabaseTest : public ::testing::Test {
protected:
    std::string PathOf(const char* name) const { return (dir_.path() / name).string(); }

    std::unique_ptr<TGDSConnection> NewConnection(const std::string& path) {
        auto c = std::make_unique<TGDSConnection>();
        c->SetProp(core::prDatabase, Variant::FromUString(rtl::Utf8ToUtf16(path)));
        c->SetProp(core::prUsername, Variant::FromUString(u"SYSDBA"));
        c->SetProp(core::prPassword, Variant::FromUString(u"masterkey"));
        c->SetProp(ib::prClientLibrary, Variant::FromUString(u"libfbclient.so.2"));
        return c;
    }

    std::unique_ptr<TGDSConnection> Created(const std::string& path, const std::vector<std::u16string>& clauses) {
        auto c = NewConnection(path);
        c->SetParams(clauses);
        c->CreateDatabase();
        return c;
    }

    kes::test::TempDir dir_;
};

TEST_F(GDSDatabaseTest, CreatesWithPageSizeCharsetAndCredentialsAndStaysAttached) {
    const std::string path = PathOf("new.fdb");
    auto c = Created(path, {u"USER 'SYSDBA' PASSWORD 'masterkey'", u"PAGE_SIZE 8192", u"DEFAULT CHARACTER SET WIN1252"});
    ASSERT_TRUE(c->GetConnected());
    EXPECT_NE(0u, c->GetDatabaseHandle());
    EXPECT_EQ(3, c->DBSQLDialect());
    EXPECT_TRUE(std::filesystem::exists(path));
    // The attachment is the new database's: its page count is readable through the connection.
    EXPECT_GT(c->DatabaseInfo().GetIntDatabaseInfo(isc_info_db_size_in_pages), 0);
    // The parameter lines are the connection's, untouched.
    EXPECT_EQ(3u, c->GetParams().size());
    c->Disconnect();
    EXPECT_FALSE(c->GetConnected());

    EXPECT_EQ("8192", kes::test::QueryScalar(path, "SELECT MON$PAGE_SIZE FROM MON$DATABASE"));
    EXPECT_EQ("WIN1252", kes::test::QueryScalar(path, "SELECT TRIM(RDB$CHARACTER_SET_NAME) FROM RDB$DATABASE"));
    EXPECT_EQ("SYSDBA", kes::test::QueryScalar(path, "SELECT TRIM(MON$OWNER) FROM MON$DATABASE"));
    EXPECT_EQ("3", kes::test::QueryScalar(path, "SELECT MON$SQL_DIALECT FROM MON$DATABASE"));
}

// A create connects as an attach does, and tries again the same way while the client refuses its own packet.
TEST_F(GDSDatabaseTest, CreateTriesAgainWhileTheClientRefusesItsOwnPacket) {
    const std::string path = PathOf("retried.fdb");
    auto c = NewConnection(path);
    c->SetParams({u"USER 'SYSDBA'"});
    {
        kes::test::RefusedConnectPackets refused(ib::GDSList().GetGDS(u"libfbclient.so.2"), 2);
        c->CreateDatabase();
        EXPECT_EQ(3, refused.calls());
    }
    EXPECT_TRUE(c->GetConnected());
    c->Disconnect();
    EXPECT_EQ("3", kes::test::QueryScalar(path, "SELECT MON$SQL_DIALECT FROM MON$DATABASE"));
}

TEST_F(GDSDatabaseTest, DialectOfTheNewDatabaseFollowsTheConnection) {
    const std::string path = PathOf("d1.fdb");
    auto c = NewConnection(path);
    c->SetProp(ib::prSQLDialect, Variant(std::int32_t{1}));
    c->SetParams({u"USER 'SYSDBA'"});
    c->CreateDatabase();
    EXPECT_EQ(1, c->DBSQLDialect());
    Variant v;
    ASSERT_TRUE(c->GetProp(ib::prSQLDialect, v));
    EXPECT_EQ(1, v.toInt32());
    c->Disconnect();
    EXPECT_EQ("1", kes::test::QueryScalar(path, "SELECT MON$SQL_DIALECT FROM MON$DATABASE"));
}

TEST_F(GDSDatabaseTest, CreateFailures) {
    const std::string path = PathOf("twice.fdb");
    auto c = Created(path, {u"USER 'SYSDBA'"});
    // Connected: refused before any client call.
    EXPECT_EQ(u"Can't perform operation on connected connection", OwnFailure([&] { c->CreateDatabase(); }));
    EXPECT_TRUE(c->GetConnected());
    c->Disconnect();

    // The file exists already: the client's own text, and the connection stays disconnected.
    auto again = NewConnection(path);
    try {
        again->CreateDatabase();
        FAIL() << "created over an existing file";
    } catch (const ib::EQelError& e) {
        EXPECT_NE(std::u16string::npos, e.message().find(u"twice.fdb")) << Utf8(e.message());
    }
    EXPECT_FALSE(again->GetConnected());
    EXPECT_EQ(0u, again->GetDatabaseHandle());

    // A bad clause is the server's syntax error.
    auto bad = NewConnection(PathOf("bad.fdb"));
    bad->SetParams({u"NO_SUCH_CLAUSE 1"});
    EXPECT_THROW(bad->CreateDatabase(), ib::EQelError);
    EXPECT_FALSE(bad->GetConnected());
    EXPECT_EQ(0u, bad->GetDatabaseHandle());
}

TEST_F(GDSDatabaseTest, DropDeletesTheFileAndDisconnects) {
    const std::string path = PathOf("gone.fdb");
    auto c = Created(path, {u"USER 'SYSDBA'"});
    c->DropDatabase();
    EXPECT_FALSE(c->GetConnected());
    EXPECT_EQ(0u, c->GetDatabaseHandle());
    EXPECT_TRUE(c->NativeConnection());
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(u"Can't perform operation on disconnected connection", OwnFailure([&] { c->DropDatabase(); }));

    // A database attached with an ordinary connect is dropped the same way.
    kes::test::CreateDatabase(path);
    auto d = NewConnection(path);
    d->Connect(u"");
    d->DropDatabase();
    EXPECT_FALSE(d->GetConnected());
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(GDSDatabaseTest, RefusedDropLeavesTheConnectionDisconnectedAndDetached) {
    const std::string path = PathOf("busy.fdb");
    auto c = Created(path, {u"USER 'SYSDBA'"});
    auto other = NewConnection(path);
    other->Connect(u"");
    EXPECT_THROW(c->DropDatabase(), ib::EQelError);
    EXPECT_FALSE(c->GetConnected());
    EXPECT_EQ(0u, c->GetDatabaseHandle());
    EXPECT_TRUE(std::filesystem::exists(path));
    other->Disconnect();
    // The refused attachment was closed, not left open behind the zero handle: nothing else is attached.
    EXPECT_EQ("0", kes::test::QueryScalar(path, "SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0 "
                                               "AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION"));
    // And the connection connects again normally.
    c->Connect(u"");
    EXPECT_TRUE(c->GetConnected());
}

// The embedded Firebird engine has no online dump: its refusal of the dump items arrives as the client's
// own error, and the connection is left as it was.
TEST_F(GDSDatabaseTest, OnlineDumpFailsWithTheClientsTextAndRestoresTheLines) {
    const std::string path = PathOf("dumped.fdb");
    kes::test::CreateDatabase(path);
    auto c = NewConnection(path);
    const std::vector<std::u16string> own{u"lc_ctype=WIN1252"};
    c->SetParams(own);
    const std::vector<Variant> extra{Variant::FromUString(rtl::Utf8ToUtf16(PathOf("dump.2"))), Variant(std::int32_t{2000})};
    try {
        c->OnlineDump(rtl::Utf8ToUtf16(PathOf("dump.1")), true, extra);
        FAIL() << "the engine accepted an online dump";
    } catch (const ib::EQelError& e) {
        // The engine misreads the dump items; its text depends on the bytes that follow them.
        EXPECT_FALSE(e.sqlErrorMsg().empty());
        EXPECT_GT(e.message().size(), e.sqlErrorMsg().size()) << Utf8(e.message());
        EXPECT_GE(e.errorNumber(), 335544320) << e.errorNumber();
    }
    EXPECT_FALSE(c->GetConnected());
    EXPECT_EQ(0u, c->GetDatabaseHandle());
    EXPECT_EQ(own, c->GetParams());
    EXPECT_FALSE(std::filesystem::exists(PathOf("dump.1")));

    // Bad additional files: the layer's own failure, before any client call, lines restored as well.
    const std::vector<Variant> bad{Variant::FromUString(u"dump.2"), Variant(std::int32_t{2000}),
                                   Variant::FromUString(u"dump.3")};
    EXPECT_EQ(u"Invalid AdditionalDumpFiles argument", OwnFailure([&] { c->OnlineDump(u"dump.1", false, bad); }));
    EXPECT_EQ(own, c->GetParams());

    // The next connect builds its DPB from the connection's own lines again and attaches normally.
    c->Connect(u"");
    EXPECT_TRUE(c->GetConnected());
    EXPECT_EQ("53", kes::test::QueryScalar(path, "SELECT MON$CHARACTER_SET_ID FROM MON$ATTACHMENTS WHERE "
                                                "MON$SYSTEM_FLAG = 0 AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION"));
    const std::vector<std::u16string> connected = c->GetParams();
    EXPECT_EQ(u"Can't perform operation on connected connection", OwnFailure([&] { c->OnlineDump(u"d", false, {}); }));
    EXPECT_EQ(connected, c->GetParams());
}

}  // namespace

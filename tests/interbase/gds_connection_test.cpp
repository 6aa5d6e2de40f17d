// The GDS connection against real embedded databases: attach, detach, errors and character sets.

#include <gtest/gtest.h>

#include "core/property_ids.h"
#include "interbase/client_error.h"
#include "interbase/gds_connection.h"
#include "interbase/gds_transaction.h"
#include "interbase/property_ids.h"
#include "tests/interbase/refused_connect_packets.h"
#include "tests/interbase/test_query_runner.h"
#include "tests/support/temp_database.h"

namespace {

using ib::TGDSConnection;
using ib::TGDSTransaction;
using rtl::Variant;

class GDSConnectionTest : public kes::test::TempDatabaseTest {
protected:
    void SetUp() override {
        TempDatabaseTest::SetUp();
        runner_ = std::make_shared<kes::test::DsqlQueryRunner>();
    }

    // A connection to the fixture's database as SYSDBA, not yet connected.
    std::unique_ptr<TGDSConnection> NewConnection(bool withRunner = true) {
        auto c = std::make_unique<TGDSConnection>();
        if (withRunner) c->SetQueryRunner(runner_);
        c->SetProp(core::prDatabase, Variant::FromUString(rtl::Utf8ToUtf16(databasePath())));
        c->SetProp(core::prUsername, Variant::FromUString(u"SYSDBA"));
        c->SetProp(core::prPassword, Variant::FromUString(u"masterkey"));
        c->SetProp(ib::prClientLibrary, Variant::FromUString(u"libfbclient.so.2"));
        return c;
    }

    // First column of the first row, through the connection's own attachment.
    std::string Query(TGDSConnection& c, const std::string& sql) {
        auto* t = static_cast<TGDSTransaction*>(c.GetInternalTransaction());
        const bool start = !t->GetInTransaction();
        if (start) t->StartTransaction();
        const std::string result = kes::test::QueryText(c, *t, sql);
        if (start) t->Commit();
        return result;
    }

    std::string OtherAttachments() {
        return scalar("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0 AND "
                      "MON$ATTACHMENT_ID <> CURRENT_CONNECTION");
    }

    // The parameter of the last character-set query.
    std::u16string LastCharsetParameter() const {
        for (auto it = runner_->parameters.rbegin(); it != runner_->parameters.rend(); ++it)
            if (!it->empty()) return it->front().toString();
        return u"<none>";
    }

    std::shared_ptr<kes::test::DsqlQueryRunner> runner_;
};

TEST_F(GDSConnectionTest, AttachesWithUserRoleAndCharsetAndDetaches) {
    exec({"CREATE ROLE AUDITOR", "GRANT AUDITOR TO SYSDBA"});
    auto c = NewConnection();
    c->SetProp(ib::prRole, Variant::FromUString(u"auditor"));
    c->SetProp(ib::prCharset, Variant::FromUString(u"win1252"));
    c->Connect(u"");
    ASSERT_TRUE(c->GetConnected());
    EXPECT_NE(0u, c->GetDatabaseHandle());
    EXPECT_EQ("1", OtherAttachments());

    EXPECT_EQ("SYSDBA", Query(*c, "SELECT CURRENT_USER FROM RDB$DATABASE"));
    EXPECT_EQ("AUDITOR", Query(*c, "SELECT CURRENT_ROLE FROM RDB$DATABASE"));
    EXPECT_EQ("53", Query(*c, "SELECT MON$CHARACTER_SET_ID FROM MON$ATTACHMENTS "
                              "WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION"));
    // Character-set facts from the catalogue: WIN1252 is 53 with one byte, the database's UTF8 is 4 with four.
    EXPECT_EQ(53, c->CharsetId());
    EXPECT_EQ(1, c->CharLength());
    EXPECT_EQ(4, c->DBCharsetId());
    EXPECT_EQ(4, c->DBCharLength());
    ASSERT_FALSE(runner_->statements.empty());
    // The name travels as a parameter; it is not part of the statement text.
    EXPECT_EQ(std::u16string::npos, runner_->statements.front().find(u"win1252"));
    EXPECT_NE(std::u16string::npos, runner_->statements.front().find(u"?"));
    ASSERT_EQ(1u, runner_->parameters.front().size());
    EXPECT_EQ(u"win1252", LastCharsetParameter());
    Variant v;
    c->GetProp(core::prMaxStringSize, v);
    EXPECT_EQ(32768, v.toInt32());

    c->Disconnect();
    EXPECT_FALSE(c->GetConnected());
    EXPECT_EQ(0u, c->GetDatabaseHandle());
    EXPECT_EQ("0", OtherAttachments());
    EXPECT_EQ(0, c->CharsetId());
}

// When another thread's getpwuid rewrote the user name while the client copied it into the connect packet, the
// client refuses the packet it built (isc_random with the text of a name's length that does not match) and nothing
// is attached: the connect tries again, up to four times in all. Another text under that code (another fault of a
// packet's structure), or another failure, ends the connect at once.
TEST_F(GDSConnectionTest, ConnectTriesAgainWhileTheClientRefusesItsOwnPacket) {
    using kes::test::RefusedConnectPackets;
    struct Case {
        int refusals;
        const char* text;
        bool connects;
        int calls;
    };
    const Case cases[] = {
        {1, RefusedConnectPackets::kClumpletFault, true, 2},
        {3, RefusedConnectPackets::kClumpletFault, true, 4},
        {4, RefusedConnectPackets::kClumpletFault, false, 4},
        {1, "Invalid clumplet buffer structure: buffer end before end of clumplet - clumplet too long", false, 1},
        {1, "a fault of another kind", false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.refusals) + " refusals: " + c.text);
        auto connection = NewConnection();
        RefusedConnectPackets refused(ib::GDSList().GetGDS(u"libfbclient.so.2"), c.refusals, c.text);
        if (c.connects) {
            EXPECT_NO_THROW(connection->Connect(u""));
            EXPECT_TRUE(connection->GetConnected());
            EXPECT_EQ("1", OtherAttachments());
            connection->Disconnect();
        } else {
            try {
                connection->Connect(u"");
                ADD_FAILURE() << "connected";
            } catch (const ib::EQelError& e) {
                EXPECT_EQ(isc_random, e.errorNumber());
                EXPECT_NE(std::u16string::npos, e.message().find(rtl::Utf8ToUtf16(c.text)));
            }
            EXPECT_FALSE(connection->GetConnected());
            EXPECT_EQ(0u, connection->GetDatabaseHandle());
        }
        EXPECT_EQ(c.calls, refused.calls());
        EXPECT_EQ("0", OtherAttachments());
    }

    // A failure of the attach itself is not tried again.
    auto missing = NewConnection();
    missing->SetProp(core::prDatabase, Variant::FromUString(rtl::Utf8ToUtf16(databasePath() + ".missing")));
    RefusedConnectPackets counted(ib::GDSList().GetGDS(u"libfbclient.so.2"), 0);
    EXPECT_THROW(missing->Connect(u""), ib::EQelError);
    EXPECT_EQ(1, counted.calls());
}

TEST_F(GDSConnectionTest, CharsetNameCannotChangeTheQuery) {
    auto c = NewConnection();
    c->Connect(u"");
    // A name that would end the quoted literal if it were pasted into the text: it is only a value here.
    EXPECT_NO_THROW(c->SetProp(ib::prCharset, Variant::FromUString(u"x') OR (1=1")));
    EXPECT_EQ(0, c->CharsetId());
    EXPECT_EQ(1, c->CharLength());
    EXPECT_EQ(u"x') OR (1=1", LastCharsetParameter());
}

TEST_F(GDSConnectionTest, UnicodeModeAsksForUtf8CharacterSets) {
    auto c = NewConnection();
    c->SetProp(core::prUseUnicode, Variant(true));
    c->SetProp(ib::prCharset, Variant::FromUString(u"win1252"));
    c->Connect(u"");
    EXPECT_EQ("3", Query(*c, "SELECT MON$CHARACTER_SET_ID FROM MON$ATTACHMENTS "
                             "WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION"));
    EXPECT_EQ(3, c->CharsetId());
    EXPECT_EQ(3, c->CharLength());
    EXPECT_EQ(u"UNICODE_FSS", LastCharsetParameter());
}

TEST_F(GDSConnectionTest, WithoutAQueryRunnerKeepsWhatTheAttachGives) {
    auto c = NewConnection(false);
    c->SetProp(ib::prCharset, Variant::FromUString(u"UTF8"));
    c->Connect(u"");
    EXPECT_EQ(4, c->CharsetId());
    EXPECT_EQ(4, c->CharLength());
    Variant v;
    c->GetProp(core::prMaxStringSize, v);
    EXPECT_EQ(8192, v.toInt32());
    EXPECT_NO_THROW(c->Ping());
    c->Disconnect();
}

TEST_F(GDSConnectionTest, MaxStringSizeBeforeTheLengthIsKnown) {
    auto c = NewConnection();
    Variant v;
    ASSERT_NO_THROW(c->GetProp(core::prMaxStringSize, v));
    EXPECT_EQ(32768, v.toInt32());
    c->GetProp(ib::prCharLength, v);
    EXPECT_EQ(0, v.toInt32());
    c->SetProp(ib::prCharLength, Variant(std::int32_t{2}));
    c->GetProp(core::prMaxStringSize, v);
    EXPECT_EQ(16384, v.toInt32());
    // A length set by hand survives the connect.
    c->SetProp(ib::prCharset, Variant::FromUString(u"UTF8"));
    c->Connect(u"");
    EXPECT_EQ(2, c->CharLength());
    EXPECT_EQ(4, c->CharsetId());
}

TEST_F(GDSConnectionTest, MissingDatabaseRaisesTheClientError) {
    auto c = NewConnection();
    const std::string missing = databasePath() + ".missing.fdb";
    c->SetProp(core::prDatabase, Variant::FromUString(rtl::Utf8ToUtf16(missing)));
    int hookCalls = 0;
    c->FOnError = [&](const rtl::Exception& e, bool& fail, bool&, int) {
        ++hookCalls;
        EXPECT_STREQ("EQelError", e.className());
        EXPECT_TRUE(fail);
    };
    try {
        c->Connect(u"");
        FAIL() << "attached to a missing file";
    } catch (const ib::EQelError& e) {
        EXPECT_EQ(335544344, e.errorNumber());  // I/O error
        EXPECT_EQ(-902, e.errorCode());
        EXPECT_FALSE(e.sqlErrorMsg().empty());
        const std::u16string& m = e.message();
        EXPECT_EQ(0u, m.find(e.sqlErrorMsg() + u".\r")) << e.what();
        EXPECT_NE(std::u16string::npos, m.find(rtl::Utf8ToUtf16(missing))) << e.what();
    }
    EXPECT_EQ(1, hookCalls);
    EXPECT_EQ(-902, c->GetLastError());
    EXPECT_FALSE(c->GetConnected());
    EXPECT_EQ(0u, c->GetDatabaseHandle());
}

TEST_F(GDSConnectionTest, HookThatClearsFailTurnsTheErrorIntoASilentAbort) {
    auto c = NewConnection();
    c->SetProp(core::prDatabase, Variant::FromUString(rtl::Utf8ToUtf16(databasePath() + ".none")));
    c->FOnError = [](const rtl::Exception&, bool& fail, bool&, int) { fail = false; };
    EXPECT_THROW(c->Connect(u""), rtl::EAbort);
    EXPECT_FALSE(c->GetConnected());
}

TEST_F(GDSConnectionTest, ReadsServerFactsAndDialect) {
    auto c = NewConnection();
    c->SetProp(ib::prSQLDialect, Variant(std::int32_t{3}));
    c->Connect(u"");
    EXPECT_TRUE(c->IsFBServer());
    const std::u16string full = c->GetServerVersionFull();
    EXPECT_NE(std::u16string::npos, full.find(u"Firebird 3.0")) << rtl::Utf16ToUtf8(full);
    EXPECT_EQ(0u, c->GetServerVersion().find(u"3.0.")) << rtl::Utf16ToUtf8(c->GetServerVersion());
    EXPECT_EQ(3, c->GetMajorServerVersion());
    EXPECT_EQ(0, c->GetMinorServerVersion());
    EXPECT_EQ(u"3.0", c->GetClientVersion());
    Variant v;
    c->GetProp(ib::prDBSQLDialect, v);
    EXPECT_EQ(3, v.toInt32());
    c->GetProp(core::prReadOnly, v);
    EXPECT_FALSE(v.toBool());
    c->CheckIsValid();
    EXPECT_TRUE(c->IsValid());
    EXPECT_NO_THROW(c->Ping());
    // Firebird numbering: 59 is WIN1256 (one byte), 69 GB18030 (four), 4 UTF8.
    EXPECT_EQ(1, c->GetCharLength(59, u"T"));
    EXPECT_EQ(4, c->GetCharLength(69, u"T"));
    EXPECT_EQ(4, c->GetCharLength(4, u"RDB$RELATIONS"));
    EXPECT_EQ(3, c->GetCharLength(3, u"RDB$RELATIONS"));
    EXPECT_EQ(1, c->GetCharLength(64, u"T"));
}

TEST_F(GDSConnectionTest, DialectOneDatabaseLowersTheConnectionDialect) {
    kes::test::TempDir dir;
    const std::string path = (dir.path() / "d1.fdb").string();
    {
        ib::TGDS& gds = ib::GDSList().GetGDS(u"libfbclient.so.2");
        ISC_STATUS_ARRAY st{};
        isc_db_handle db = 0;
        isc_tr_handle tr = 0;
        const std::string sql = "CREATE DATABASE '" + path + "' USER 'SYSDBA'";
        ASSERT_EQ(0, gds.isc_dsql_execute_immediate(st, &db, &tr, 0, sql.c_str(), 1, nullptr));
        ASSERT_EQ(0, gds.isc_detach_database(st, &db));
    }
    auto c = NewConnection();
    c->SetProp(core::prDatabase, Variant::FromUString(rtl::Utf8ToUtf16(path)));
    c->Connect(u"");
    EXPECT_EQ(1, c->DBSQLDialect());
    EXPECT_EQ(1, c->SQLDialect());
    c->Disconnect();
    // A dialect of 1 is never raised by a dialect-3 database.
    c->SetProp(core::prDatabase, Variant::FromUString(rtl::Utf8ToUtf16(databasePath())));
    c->Connect(u"");
    EXPECT_EQ(3, c->DBSQLDialect());
    EXPECT_EQ(1, c->SQLDialect());
}

TEST_F(GDSConnectionTest, ParameterLinesCannotChangeWhileConnected) {
    auto c = NewConnection();
    c->SetParams({u"num_buffers=300"});
    c->Connect(u"");
    try {
        c->SetParams({});
        FAIL() << "parameter lines changed while connected";
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(std::string("Can't perform operation on connected connection"), e.what());
    }
    // The DPB of the attach: user, password, then the line.
    const rtl::TBytes& dpb = c->DPB();
    // A Firebird 3 client takes the file name in UTF-8 and is told so by the added line.
    const rtl::TBytes tail = {5, 1, 44, 77, 0};
    ASSERT_GE(dpb.size(), tail.size());
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), dpb.end() - 5));
    EXPECT_EQ((std::vector<std::u16string>{u"num_buffers=300", u"utf8_filename"}), c->GetParams());
}

TEST_F(GDSConnectionTest, DisconnectRollsBackOpenTransactions) {
    exec({"CREATE TABLE T (ID INTEGER)"});
    auto c = NewConnection();
    c->Connect(u"");
    auto* internal = static_cast<TGDSTransaction*>(c->GetInternalTransaction());
    internal->StartTransaction();
    internal->ExecuteImmediate(u"INSERT INTO T VALUES (1)");
    TGDSTransaction other;
    other.AddConnection(c.get());
    other.StartTransaction();
    other.ExecuteImmediate(u"INSERT INTO T VALUES (2)");
    c->Disconnect();
    EXPECT_FALSE(c->GetConnected());
    EXPECT_FALSE(internal->GetInTransaction());
    EXPECT_FALSE(other.GetInTransaction());
    EXPECT_EQ("0", scalar("SELECT COUNT(*) FROM T"));
    EXPECT_EQ("0", OtherAttachments());
}

TEST_F(GDSConnectionTest, RefusedDetachKeepsTheAttachment) {
    auto c = NewConnection();
    c->Connect(u"");
    // A transaction the connection does not know of makes the server refuse the detach.
    ib::TGDS& gds = *c->GDS();
    ISC_STATUS_ARRAY st{};
    isc_tr_handle foreign = 0;
    const char tpb[] = {isc_tpb_version3, isc_tpb_read_committed, isc_tpb_rec_version, isc_tpb_nowait};
    struct {
        isc_db_handle* db;
        ISC_LONG len;
        const char* tpb;
    } teb{c->DatabaseHandleCell(), sizeof tpb, tpb};
    ASSERT_EQ(0, gds.isc_start_multiple(st, &foreign, 1, &teb));
    try {
        c->Disconnect();
        FAIL() << "detach with an open transaction succeeded";
    } catch (const ib::EQelError& e) {
        EXPECT_FALSE(ib::EQelError::IsFatalError(e.errorNumber())) << e.what();
    }
    EXPECT_TRUE(c->GetConnected());
    EXPECT_NE(0u, c->GetDatabaseHandle());
    EXPECT_EQ("1", OtherAttachments());
    // The kept handle lets a later detach release the attachment (the client may already have ended the
    // foreign transaction with it).
    gds.isc_rollback_transaction(st, &foreign);
    c->Disconnect();
    EXPECT_FALSE(c->GetConnected());
    EXPECT_EQ(0u, c->GetDatabaseHandle());
    EXPECT_EQ("0", OtherAttachments());
}

// The client library shuts itself down when the process ends (or when fb_shutdown is called): its
// connections are disconnected just before, their open transactions rolled back, and nothing connects
// through it afterwards. In a process of its own, which the client no longer serves.
TEST_F(GDSConnectionTest, ClientShutdownDisconnectsFirstAndRefusesConnectsAfter) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto c = NewConnection();
            c->Connect(u"");
            auto* internal = static_cast<TGDSTransaction*>(c->GetInternalTransaction());
            internal->StartTransaction();
            ib::TGDS& gds = *c->GDS();
            gds.fb_shutdown(0, fb_shutrsn_app_stopped);
            int failures = 0;
            // The record stays the connection's (records are never freed), so later calls can say why they fail.
            if (c->GetConnected() || internal->GetInTransaction() || c->GDS() != &gds) failures |= 1;
            if (!gds.HasShutDown()) failures |= 2;
            try {
                c->Connect(u"");
                failures |= 4;
            } catch (const std::exception& e) {
                if (std::string(e.what()).find("The client library has shut down") == std::string::npos) failures |= 8;
            }
            std::_Exit(failures);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(GDSConnectionTest, DestroyingAConnectionDetachesAndEndsItsTransactions) {
    exec({"CREATE TABLE T (ID INTEGER)"});
    auto t = std::make_unique<TGDSTransaction>();
    {
        auto c = NewConnection();
        c->Connect(u"");
        t->AddConnection(c.get());
        t->StartTransaction();
        t->ExecuteImmediate(u"INSERT INTO T VALUES (1)");
    }
    EXPECT_FALSE(t->GetInTransaction());
    EXPECT_EQ(0, t->Connections().Count());
    t.reset();
    EXPECT_EQ("0", scalar("SELECT COUNT(*) FROM T"));
    EXPECT_EQ("0", OtherAttachments());
}

TEST_F(GDSConnectionTest, AdoptedAttachmentIsLeftToItsOwner) {
    exec({"CREATE TABLE T (ID INTEGER)"});
    auto owner = NewConnection();
    owner->Connect(u"");
    TGDSConnection adopter;
    adopter.AssignConnect(owner.get());
    EXPECT_TRUE(adopter.GetConnected());
    EXPECT_FALSE(adopter.NativeConnection());
    EXPECT_EQ(owner->GetDatabaseHandle(), adopter.GetDatabaseHandle());
    EXPECT_EQ(3, adopter.DBSQLDialect());
    auto* t = static_cast<TGDSTransaction*>(adopter.GetInternalTransaction());
    t->StartTransaction();
    t->ExecuteImmediate(u"INSERT INTO T VALUES (1)");
    t->Commit();
    // Adopting another handle while natively connected is refused.
    EXPECT_THROW(owner->SetDatabaseHandle(adopter.GetDatabaseHandle() + 1), rtl::Exception);
    adopter.Disconnect();  // not native: no detach
    EXPECT_FALSE(adopter.GetConnected());
    EXPECT_EQ(0u, adopter.GetDatabaseHandle());
    EXPECT_EQ("1", Query(*owner, "SELECT COUNT(*) FROM T"));
    EXPECT_EQ("1", OtherAttachments());
}

TEST(GDSConnectionCharLength, InterBaseNumberingWithoutAFirebirdClient) {
    // Not connected and no client yet: InterBase's ids, where 59 is UTF8 and 64 a two-byte set.
    TGDSConnection c;
    EXPECT_EQ(4, c.GetCharLength(59, u"T"));
    EXPECT_EQ(4, c.GetCharLength(4, u"T"));
    EXPECT_EQ(2, c.GetCharLength(64, u"T"));
    EXPECT_EQ(3, c.GetCharLength(3, u"T"));
    EXPECT_EQ(1, c.GetCharLength(53, u"T"));
    EXPECT_EQ(1, ib::FirebirdCharsetLength(59));
    EXPECT_EQ(4, ib::FirebirdCharsetLength(69));
    EXPECT_EQ(0, ib::FirebirdCharsetLength(200));
    int id = 0, bytes = 0;
    EXPECT_TRUE(ib::FirebirdCharsetByName(u"win1252", id, bytes));
    EXPECT_EQ(53, id);
    EXPECT_EQ(1, bytes);
    EXPECT_FALSE(ib::FirebirdCharsetByName(u"klingon", id, bytes));
}

TEST_F(GDSConnectionTest, PropertiesRoundTrip) {
    TGDSConnection c;
    struct Case {
        int id;
        Variant value;
    };
    const Case cases[] = {
        {core::prDatabase, Variant::FromUString(u"/data/a.fdb")},
        {core::prPort, Variant::FromUString(u"3051")},
        {ib::prCharset, Variant::FromUString(u"WIN1251")},
        {ib::prRole, Variant::FromUString(u"R")},
        {ib::prSQLDialect, Variant(std::int32_t{1})},
        {ib::prEnableMemos, Variant(true)},
        {ib::prClientLibrary, Variant::FromUString(u"libx.so")},
        {ib::prProtocol, Variant(std::int32_t{1})},
        {ib::prTrustedAuthentication, Variant(true)},
        {ib::prNoDBTriggers, Variant(true)},
        {core::prUseUnicode, Variant(true)},
        {core::prUsername, Variant::FromUString(u"U")},
    };
    for (const Case& k : cases) {
        ASSERT_TRUE(c.SetProp(k.id, k.value)) << k.id;
        Variant back;
        ASSERT_TRUE(c.GetProp(k.id, back)) << k.id;
        EXPECT_EQ(k.value.toString(), back.toString()) << k.id;
    }
    EXPECT_FALSE(c.CanChangeDatabase());
    EXPECT_THROW(c.GetProp(9999, *std::make_unique<Variant>()), rtl::EAssertionFailed);
}

}  // namespace

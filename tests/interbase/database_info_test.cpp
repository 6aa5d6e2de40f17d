// Information items of an attached database: decoded replies and real answers of the embedded engine.

#include <gtest/gtest.h>

#include <algorithm>

#include "core/property_ids.h"
#include "interbase/client_error.h"
#include "interbase/database_info.h"
#include "interbase/gds_connection.h"
#include "interbase/gds_transaction.h"
#include "interbase/property_ids.h"
#include "rtl/exceptions.h"
#include "tests/support/temp_database.h"

namespace {

using ib::TGDSDatabaseInfo;
using rtl::Variant;

// Checks TGDSDatabaseInfo in isolation and against a live attachment. Reply builds a fake info
// reply from listed bytes, padded with zeros to 64 bytes. The static DecodeInt and DecodeVersion
// read it as item code, a two-byte little-endian length, then data, so the decoding tests need no
// server. The fixture creates a temporary database with table T and attaches a TGDSConnection to
// it through libfbclient.so.2, so item requests are answered by the embedded engine. The last test
// disconnects first to get the client's error for a request without an attachment.
std::vector<char> Reply(std::initializer_list<int> bytes) {
    std::vector<char> r;
    for (int b : bytes) r.push_back(static_cast<char>(b));
    r.resize(64, 0);
    return r;
}

TEST(DatabaseInfoDecoding, Integers) {
    struct Case {
        int item;
        std::vector<char> reply;
        std::int32_t value;
    };
    // A reply whose first byte is not the item asked for yields a fallback: 1 for item 62, 0 for
    // item 22. Data of 0, 1, 2, 4 or 8 bytes is read little-endian and signed, e.g. 0x20 0x4E
    // gives 20000 and 0xFE 0xFF gives -2. From 8 bytes only the low 32 bits remain, so 1,0,0,0x80
    // becomes 0x80000001.
    const Case cases[] = {
        {62, Reply({62, 1, 0, 3}), 3},
        {62, Reply({2, 1, 0, 3}), 1},  // a server that does not know the dialect item
        {22, Reply({2, 1, 0, 3}), 0},  // another item answered: nothing known
        {13, Reply({13, 2, 0, 1, 7}), 7},
        {22, Reply({22, 0, 0}), 0},
        {22, Reply({22, 1, 0, 200}), 200},
        {22, Reply({22, 2, 0, 0xFE, 0xFF}), -2},
        {22, Reply({22, 4, 0, 0x20, 0x4E, 0, 0}), 20000},
        {22, Reply({22, 8, 0, 1, 0, 0, 0x80, 5, 0, 0, 0}), static_cast<std::int32_t>(0x80000001u)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.value, TGDSDatabaseInfo::DecodeInt(static_cast<std::uint8_t>(c.item), c.reply)) << c.item;
    // Other lengths are refused with "Unsupported length", including 3 and 0xFFFF (the value -1
    // masks to).
    for (int length : {3, 5, 6, 7, 9, -1}) {
        try {
            TGDSDatabaseInfo::DecodeInt(22, Reply({22, length & 0xFF, (length >> 8) & 0xFF}));
            ADD_FAILURE() << "length " << length << " decoded";
        } catch (const rtl::Exception& e) {
            EXPECT_EQ(std::string("Unsupported length"), e.what());
        }
    }
}

TEST(DatabaseInfoDecoding, VersionTexts) {
    // DecodeVersion skips the byte after the length and takes the next one, 7 here, as the text's
    // length, giving "WI-V7.5"; a reply for another item gives an empty string.
    EXPECT_EQ(u"WI-V7.5", TGDSDatabaseInfo::DecodeVersion(12, Reply({12, 9, 0, 1, 7, 'W', 'I', '-', 'V', '7', '.', '5'})));
    EXPECT_EQ(u"", TGDSDatabaseInfo::DecodeVersion(103, Reply({2, 9, 0, 1, 7, 'W', 'I', '-', 'V', '7', '.', '5'})));
}

TEST(DatabaseInfoDecoding, RefusesRequestsWithoutAConnection) {
    // Both objects fail before any request is sent. A null connection and a connection that was
    // never connected are told apart by their messages.
    TGDSDatabaseInfo none(nullptr);
    try {
        none.GetVersion(12);
        ADD_FAILURE();
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(std::string("Connection is not defined"), e.what());
    }
    ib::TGDSConnection never;
    try {
        never.DatabaseInfo().GetIntDatabaseInfo(62);
        ADD_FAILURE();
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(std::string("Connection is not connected"), e.what());
    }
}

class DatabaseInfoTest : public kes::test::TempDatabaseTest {
protected:
    void SetUp() override {
        TempDatabaseTest::SetUp();
        exec({"CREATE TABLE T (ID INTEGER)"});
        // All properties are set before Connect is called. The database path is converted from
        // UTF-8 to the UTF-16 that the properties hold.
        conn_.SetProp(core::prDatabase, Variant::FromUString(rtl::Utf8ToUtf16(databasePath())));
        conn_.SetProp(core::prUsername, Variant::FromUString(u"SYSDBA"));
        conn_.SetProp(ib::prClientLibrary, Variant::FromUString(u"libfbclient.so.2"));
        conn_.Connect(u"");
    }
    ib::TGDSConnection conn_;
};

TEST_F(DatabaseInfoTest, AnswersOfTheEmbeddedEngine) {
    TGDSDatabaseInfo& info = conn_.DatabaseInfo();
    EXPECT_EQ(rtl::Utf8ToUtf16(databasePath()), info.GetDBFileName());
    EXPECT_FALSE(info.GetDBSiteName().empty());
    EXPECT_FALSE(info.GetIsRemoteConnect());
    EXPECT_EQ(isc_info_db_impl_linux_amd64, info.GetDBImplementationNo());
    EXPECT_EQ(isc_info_db_class_access, info.GetDBImplementationClass());  // the engine in this process
    // Only the prefix is checked, so any build of the engine passes; the full text labels a
    // failure.
    EXPECT_EQ(0u, info.GetVersion(103).find(u"LI-V3.0")) << rtl::Utf16ToUtf8(info.GetVersion(103));
    EXPECT_EQ(0u, info.GetVersion(12).find(u"LI-V")) << rtl::Utf16ToUtf8(info.GetVersion(12));
    EXPECT_EQ(3, info.GetIntDatabaseInfo(62));
    EXPECT_GE(info.GetIntDatabaseInfo(32), 12);  // on-disk structure of Firebird 3
    EXPECT_EQ(8192, info.GetIntDatabaseInfo(14));  // page size of the fixture's databases
    EXPECT_FALSE(info.GetBooleanDatabaseInfo(63));
    const auto& users = info.GetUserNames();
    EXPECT_NE(users.end(), std::find(users.begin(), users.end(), u"SYSDBA"));
}

TEST_F(DatabaseInfoTest, ActiveTransactionsAndOperationCounts) {
    ib::TGDSTransaction t;
    t.AddConnection(&conn_);
    t.StartTransaction();
    // Active transactions are listed as decimal text, so the started transaction's ID is looked up
    // through IntToStr.
    const auto& active = conn_.DatabaseInfo().GetActiveTransactions();
    EXPECT_NE(active.end(), std::find(active.begin(), active.end(), rtl::IntToStr(t.GetMultiTransactionID())));
    t.ExecuteImmediate(u"INSERT INTO T VALUES (1)");
    t.ExecuteImmediate(u"INSERT INTO T VALUES (2)");
    t.ExecuteImmediate(u"INSERT INTO T VALUES (3)");
    t.Commit();
    // Insert counts are reported as "relation ID=count" text. The table's relation ID is read by a
    // separate query, so the three inserts must appear as "ID=3".
    const std::string relation = kes::test::QueryScalar(
        databasePath(), "SELECT RDB$RELATION_ID FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'T'");
    const auto& inserts = conn_.DatabaseInfo().GetInsertCount();
    EXPECT_NE(inserts.end(), std::find(inserts.begin(), inserts.end(), rtl::Utf8ToUtf16(relation + "=3")));
    // The same list, refilled.
    EXPECT_EQ(&inserts, &conn_.DatabaseInfo().GetInsertCount());
    // No row was deleted, so the delete list is empty.
    EXPECT_TRUE(conn_.DatabaseInfo().GetDeleteCount().empty());
}

TEST_F(DatabaseInfoTest, FailedRequestIsTheConnectionsTranslatedError) {
    conn_.Disconnect();
    // The client library is still known; the request on no attachment comes back as the client's error.
    EXPECT_THROW(conn_.DatabaseInfo().GetIntDatabaseInfo(62), ib::EQelError);
    // After the failed request, GetLastError holds a non-zero code.
    EXPECT_NE(0, conn_.GetLastError());
}

}  // namespace

// A server that does not report relation aliases (InterBase, Firebird 1.x): the record set finds the
// tables and their aliases in the statement text, in the dialect of the connection's command class.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/property_ids.h"
#include "interbase/client_library.h"
#include "interbase/gds_record_set.h"
#include "rtl/text.h"
#include "tests/interbase/gds_fixture.h"

namespace {

using rtl::Variant;

constexpr char kOldServerVersion[] = "LI-V1.5.6.5026 Firebird 1.5";
ib::gds_fn::isc_database_info gRealDatabaseInfo = nullptr;

// Answers the server-version item as a Firebird 1.5 server would; every other item goes to the client.
ISC_STATUS OldServerDatabaseInfo(ISC_STATUS* status, isc_db_handle* db, short itemsLength, const ISC_SCHAR* items,
                                 short bufferLength, ISC_SCHAR* buffer) {
    if (itemsLength != 1 || static_cast<unsigned char>(items[0]) != isc_info_firebird_version)
        return gRealDatabaseInfo(status, db, itemsLength, items, bufferLength, buffer);
    const std::size_t text = std::strlen(kOldServerVersion);
    const std::size_t cluster = 2 + text;
    std::vector<char> reply{static_cast<char>(isc_info_firebird_version), static_cast<char>(cluster), 0, 1,
                            static_cast<char>(text)};
    reply.insert(reply.end(), kOldServerVersion, kOldServerVersion + text);
    reply.push_back(static_cast<char>(isc_info_end));
    std::memcpy(buffer, reply.data(), std::min<std::size_t>(reply.size(), static_cast<std::size_t>(bufferLength)));
    status[0] = 1;
    status[1] = 0;
    status[2] = 0;
    return 0;
}

// The loaded client library reports the old server while this lives.
class OldServerVersion {
public:
    explicit OldServerVersion(ib::TGDS& gds) : gds_(gds) {
        gRealDatabaseInfo = gds_.isc_database_info;
        gds_.isc_database_info = &OldServerDatabaseInfo;
    }
    ~OldServerVersion() { gds_.isc_database_info = gRealDatabaseInfo; }
    OldServerVersion(const OldServerVersion&) = delete;
    OldServerVersion& operator=(const OldServerVersion&) = delete;

private:
    ib::TGDS& gds_;
};

class OldServerTest : public kes::test::GDSFixture {};

TEST_F(OldServerTest, TablesAndAliasesOfASelfJoinAreTheServersUpperCaseNames) {
    OldServerVersion old(ib::GDSList().GetGDS(u"libfbclient.so.2"));
    Connect(false);
    ASSERT_TRUE(connection_->IsFBServer());
    ASSERT_EQ(connection_->GetMajorServerVersion(), 1);

    ib::TGDSRecordSet rs;
    rs.SetConnection(connection_.get());
    rs.SetTransaction(transaction_.get());
    rs.SetSQL(u"select a.id, b.i from alltypes a join alltypes b on b.id = a.id");
    rs.Open();
    std::vector<std::pair<std::u16string, std::u16string>> tables;
    for (int i = 0; i < rs.TablesInfo().GetCount(); ++i)
        tables.emplace_back(rs.TablesInfo()[i]->TableName(), rs.TablesInfo()[i]->TableAlias());
    const std::vector<std::pair<std::u16string, std::u16string>> expected{{u"ALLTYPES", u"A"}, {u"ALLTYPES", u"B"}};
    EXPECT_EQ(tables, expected);

    for (const char16_t* name : {u"b", u"B"}) {
        SCOPED_TRACE(rtl::Utf16ToUtf8(name));
        EXPECT_NO_THROW(rs.SetProp(core::prUpdatingTable, Variant::FromUString(name)));
        EXPECT_EQ(rs.UpdatingTableInfoIdx(), 1);
    }
    rs.Close();
}

}  // namespace

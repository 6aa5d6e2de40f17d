/*
 * Tests TSQLDA, which holds an XSQLDA block and hands out one accessor per entry, in both client
 * layouts: vtGDS reports version 1 and vtGDS7 reports version 2. The first tests drive the
 * accessors directly. They check how AllocSQLDA sizes the block, that GetSQLVars throws EListError
 * outside 0..sqln-1, and that each setter lands in the raw XSQLVAR field. The last test lets a
 * real client library describe a prepared statement into the block, so the accessor readings prove
 * the offsets match what the client writes.
 */
#include "interbase/sqlda.h"

#include <gtest/gtest.h>

#include <cstring>

#include "interbase/client_charset.h"
#include "interbase/client_library.h"
#include "rtl/exceptions.h"
#include "tests/support/temp_database.h"

namespace {

using namespace ib;

TEST(SQLDA, AllocationKeepsSameCountAndIgnoresNegative) {
    for (TXSQLVARType type : {TXSQLVARType::vtGDS, TXSQLVARType::vtGDS7}) {
        TSQLDA da(false, type);
        EXPECT_EQ(da.GetXSQLDA(), nullptr);
        // A count of zero still allocates a header block, with sqln and sqld both 0.
        da.AllocSQLDA(0);
        ASSERT_NE(da.GetXSQLDA(), nullptr);
        EXPECT_EQ(da.GetSqln(), 0);
        EXPECT_EQ(da.GetSqld(), 0);
        EXPECT_EQ(da.GetVersion(), type == TXSQLVARType::vtGDS ? 1 : 2);

        da.AllocSQLDA(3);
        EXPECT_EQ(da.GetSqln(), 3);
        // Growing the block sets sqld to the new capacity; only SetSqld lowers it afterwards.
        EXPECT_EQ(da.GetSqld(), 3);
        std::int16_t ind = 0;
        char data[8];
        TSQLVARAccessor& v = da.GetSQLVars(2);
        // Type 497 has the low bit set; reading it back gives 496 with GetIsNullable true, so the
        // accessor splits the nullable flag off the type.
        v.SetSqlType(497);
        v.SetSqlLen(4);
        v.SetSqlData(data);
        v.SetSqlInd(&ind);
        // Lowering sqld below sqln shows that a same-count allocation keeps the header count as
        // well as the entries.
        da.SetSqld(2);
        XSQLDA* block = da.GetXSQLDA();

        da.AllocSQLDA(3);  // same count: nothing moves
        // Entry 2 keeps its fields even though it now lies past sqld.
        EXPECT_EQ(da.GetXSQLDA(), block);
        EXPECT_EQ(da.GetSqld(), 2);
        TSQLVARAccessor& w = da.GetSQLVars(2);
        EXPECT_EQ(w.GetSqlType(), 496);
        EXPECT_TRUE(w.GetIsNullable());
        EXPECT_EQ(w.GetSqlLen(), 4);
        EXPECT_EQ(w.GetSqlData(), data);
        EXPECT_EQ(w.GetSqlInd(), &ind);

        // A negative count changes nothing: same block, same sqln.
        da.AllocSQLDA(-1);
        EXPECT_EQ(da.GetXSQLDA(), block);
        EXPECT_EQ(da.GetSqln(), 3);

        da.AllocSQLDA(1);  // a new, zeroed block
        EXPECT_EQ(da.GetSqln(), 1);
        // Entries set before a count change are not carried over into the new block.
        EXPECT_EQ(da.GetSQLVars(0).GetSqlType(), 0);
        EXPECT_EQ(da.GetSQLVars(0).GetSqlData(), nullptr);
        // Both an index equal to sqln and a negative index are refused.
        EXPECT_THROW(da.GetSQLVars(1), rtl::EListError);
        EXPECT_THROW(da.GetSQLVars(-1), rtl::EListError);
    }
}

TEST(SQLDA, EntriesSitAtTheClientLayoutOffsets) {
    TSQLDA da(false, TXSQLVARType::vtGDS);
    da.AllocSQLDA(2);
    XSQLDA* block = da.GetXSQLDA();
    da.GetSQLVars(1).SetSqlScale(-2);
    da.GetSQLVars(1).SetSqlSubtype(1);
    // 40000 does not fit a signed 16-bit length; the raw field gives 40000 only as uint16, and
    // GetSqlLen returns 40000, so the accessor reads the length unsigned.
    da.GetSQLVars(1).SetSqlLen(40000);
    EXPECT_EQ(block->sqlvar[1].sqlscale, -2);
    EXPECT_EQ(block->sqlvar[1].sqlsubtype, 1);
    EXPECT_EQ(static_cast<std::uint16_t>(block->sqlvar[1].sqllen), 40000);
    EXPECT_EQ(da.GetSQLVars(1).GetSqlLen(), 40000);
    // No precision field in this layout.
    da.GetSQLVars(0).SetSqlPrecision(9);
    // The write is dropped: the memcmp against a value-initialised XSQLVAR shows entry 0 left all
    // zero.
    EXPECT_EQ(da.GetSQLVars(0).GetSqlPrecision(), 0);
    XSQLVAR zero{};
    EXPECT_EQ(std::memcmp(&block->sqlvar[0], &zero, sizeof zero), 0);

    // The vtGDS7 layout does carry the precision, so the same write reads back.
    TSQLDA da7(false, TXSQLVARType::vtGDS7);
    da7.AllocSQLDA(1);
    da7.GetSQLVars(0).SetSqlPrecision(9);
    EXPECT_EQ(da7.GetSQLVars(0).GetSqlPrecision(), 9);
}

TEST(SQLDA, NamesAreDecodedAndBounded) {
    TSQLDA da(true, TXSQLVARType::vtGDS);
    da.AllocSQLDA(1);
    TSQLVARAccessor& v = da.GetSQLVars(0);
    // With the first constructor argument true, names are stored as UTF-8: "Größe" is five
    // characters, and ö and ß take two bytes each, giving 7.
    v.SetAliasName(u"Größe");
    EXPECT_EQ(v.GetAliasName(), u"Größe");
    EXPECT_EQ(v.GetAliasNameLength(), 7);  // UTF-8 bytes
    // 40 characters do not fit the 32-byte area: cut, never written past it.
    const std::u16string longName(40, u'X');
    v.SetRelName(longName);
    // The 40 characters are cut to the 32 bytes of the name area.
    EXPECT_EQ(v.GetRelName(), std::u16string(32, u'X'));
    // The neighbouring owner-name length stays 0, so the long write did not spill into it.
    EXPECT_EQ(v.GetOwnNameLength(), 0);
    v.SetRelAliasName(u"A");
    EXPECT_EQ(v.GetRelAliasName(), u"A");
}

// Names in the connection's character set, both ways; bytes that are no character of it shown escaped.
TEST(SQLDA, NamesInTheConnectionsCharacterSet) {
    TSQLDA da(false, TXSQLVARType::vtGDS);
    da.SetClientCharset(ib::TClientCharset::For(u"WIN1252", 53));
    da.AllocSQLDA(1);
    TSQLVARAccessor& v = da.GetSQLVars(0);
    v.SetAliasName(u"Gr\u00F6\u00DFe\u20AC");
    // Each of the six characters becomes one WIN1252 byte, the euro sign 0x80, so the raw area
    // holds 6 bytes, not UTF-8.
    EXPECT_EQ(std::string("Gr\xF6\xDF" "e\x80"), std::string(da.GetXSQLDA()->sqlvar[0].aliasname, 6));
    EXPECT_EQ(v.GetAliasNameLength(), 6);
    EXPECT_EQ(v.GetAliasName(), u"Gr\u00F6\u00DFe\u20AC");
    std::memcpy(da.GetXSQLDA()->sqlvar[0].aliasname, "a\x81\x8D", 3);
    // The accessor reads aliasname_length rather than looking for a terminator, so the raw bytes
    // need their length set with them.
    da.GetXSQLDA()->sqlvar[0].aliasname_length = 3;
    EXPECT_EQ(v.GetAliasName(), u"a\\x81\\x8D");
}

// The client fills the block exactly where the accessors read it.
class SQLDAClientTest : public kes::test::TempDatabaseTest {};

TEST_F(SQLDAClientTest, DescribeThroughTheClient) {
    exec({"CREATE TABLE T (ID INTEGER NOT NULL, NAME VARCHAR(10) CHARACTER SET UTF8, PRICE NUMERIC(9,2))"});
    TGDS& gds = GDSList().GetGDS(u"libfbclient.so.2");
    ISC_STATUS_ARRAY status{};
    isc_db_handle db = 0;
    // User SYSDBA, with lc_ctype UTF8, so the names come back from the client in UTF-8.
    const char dpb[] = {isc_dpb_version1, isc_dpb_user_name, 6, 'S', 'Y', 'S', 'D', 'B', 'A',
                        isc_dpb_lc_ctype, 4, 'U', 'T', 'F', '8'};
    ASSERT_EQ(gds.isc_attach_database(status, 0, databasePath().c_str(), &db, sizeof dpb, dpb), 0);
    isc_tr_handle tr = 0;
    struct {
        isc_db_handle* db;
        long length;
        const char* tpb;
    } teb{&db, 0, nullptr};
    ASSERT_EQ(gds.isc_start_multiple(status, &tr, 1, &teb), 0);
    isc_stmt_handle stmt = 0;
    ASSERT_EQ(gds.isc_dsql_alloc_statement2(status, &db, &stmt), 0);
    // Prepared in dialect 3 with no output block; the columns are described separately below.
    ASSERT_EQ(gds.isc_dsql_prepare(status, &tr, &stmt, 0, "SELECT ID, NAME AS N, PRICE FROM T", 3, nullptr), 0);

    TSQLDA da(true, TXSQLVARType::vtGDS);
    da.AllocSQLDA(1);
    // A one-entry block is enough to learn the column count: the client sets sqld to 3 without
    // filling every entry, so the block is grown to sqld and described again.
    ASSERT_EQ(gds.isc_dsql_describe(status, &stmt, 3, da.GetXSQLDA()), 0);
    EXPECT_EQ(da.GetSqld(), 3);
    da.AllocSQLDA(da.GetSqld());
    ASSERT_EQ(gds.isc_dsql_describe(status, &stmt, 3, da.GetXSQLDA()), 0);
    TSQLVARAccessor& id = da.GetSQLVars(0);
    EXPECT_EQ(id.GetSqlType(), SQL_LONG);
    EXPECT_FALSE(id.GetIsNullable());
    EXPECT_EQ(id.GetSqlName(), u"ID");
    EXPECT_EQ(id.GetRelName(), u"T");
    TSQLVARAccessor& name = da.GetSQLVars(1);
    EXPECT_EQ(name.GetSqlType(), SQL_VARYING);
    EXPECT_TRUE(name.GetIsNullable());
    // VARCHAR(10) in UTF8 reserves four bytes per character: 40.
    EXPECT_EQ(name.GetSqlLen(), 40);
    // The low byte of the subtype carries the column's character set number.
    EXPECT_EQ(name.GetSqlSubtype() & 0xFF, 4);
    EXPECT_EQ(name.GetAliasName(), u"N");
    EXPECT_EQ(name.GetSqlName(), u"NAME");
    TSQLVARAccessor& price = da.GetSQLVars(2);
    // NUMERIC(9,2) arrives as a 32-bit integer with scale -2 and subtype 1.
    EXPECT_EQ(price.GetSqlType(), SQL_LONG);
    EXPECT_EQ(price.GetSqlScale(), -2);
    EXPECT_EQ(price.GetSqlSubtype(), 1);

    // Clean-up statuses are not checked; the assertions above already ran.
    gds.isc_dsql_free_statement(status, &stmt, DSQL_drop);
    gds.isc_commit_transaction(status, &tr);
    gds.isc_detach_database(status, &db);
}

}  // namespace

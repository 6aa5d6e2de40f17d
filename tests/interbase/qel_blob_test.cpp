#include "interbase/qel_blob.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "interbase/client_error.h"
#include "interbase/client_library.h"
#include "rtl/exceptions.h"
#include "tests/support/temp_database.h"

namespace {

using namespace ib;

// An attachment and a transaction on the fixture's database, driven through the client directly.
class QelBlobTest : public kes::test::TempDatabaseTest {
protected:
    void SetUp() override {
        TempDatabaseTest::SetUp();
        exec({"CREATE TABLE B (ID INTEGER, DATA BLOB SUB_TYPE 0, TXT BLOB SUB_TYPE 1 CHARACTER SET UTF8)"});
        gds_ = &GDSList().GetGDS(u"libfbclient.so.2");
        const char dpb[] = {isc_dpb_version1, isc_dpb_user_name, 6, 'S', 'Y', 'S', 'D', 'B', 'A',
                            isc_dpb_lc_ctype, 4, 'U', 'T', 'F', '8'};
        ASSERT_EQ(gds_->isc_attach_database(status_, 0, databasePath().c_str(), &db_, sizeof dpb, dpb), 0);
        struct {
            isc_db_handle* db;
            long length;
            const char* tpb;
        } teb{&db_, 0, nullptr};
        ASSERT_EQ(gds_->isc_start_multiple(status_, &tr_, 1, &teb), 0);
    }
    void TearDown() override {
        if (tr_) gds_->isc_rollback_transaction(status_, &tr_);
        if (db_) gds_->isc_detach_database(status_, &db_);
    }

    // Stores a blob id in row ID of column Column.
    void StoreId(int id, const char* column, const ISC_QUAD& blobId) {
        std::string sql = std::string("INSERT INTO B (ID, ") + column + ") VALUES (" + std::to_string(id) + ", ?)";
        XSQLDA da{};
        da.version = SQLDA_VERSION1;
        da.sqln = da.sqld = 1;
        ISC_QUAD value = blobId;
        da.sqlvar[0].sqltype = SQL_BLOB;
        da.sqlvar[0].sqllen = sizeof(ISC_QUAD);
        da.sqlvar[0].sqldata = reinterpret_cast<ISC_SCHAR*>(&value);
        ASSERT_EQ(gds_->isc_dsql_execute_immediate(status_, &db_, &tr_, 0, sql.c_str(), 3, &da), 0);
    }
    // Writes Data as a new blob (a stream blob when Streamed) and stores its id in row ID of DATA.
    void StoreData(int id, const std::vector<std::uint8_t>& data, bool streamed = false) {
        TQelBlob out(db_, tr_);
        out.SetStreamed(streamed);
        out.Write(0, static_cast<std::int32_t>(data.size()), data.data());
        out.WriteBlob();
        StoreId(id, "DATA", out.GetID());
    }
    // The blob of row ID of DATA, open for reads straight from the server.
    void OpenUncached(TQelBlob& in, int id) {
        in.SetID(LoadId(id, "DATA"));
        in.SetCached(false);
        in.AllocBlob(true);
    }
    // First row of a query into the given area.
    void Fetch(const std::string& sql, XSQLDA& da) {
        isc_stmt_handle stmt = 0;
        ASSERT_EQ(gds_->isc_dsql_alloc_statement2(status_, &db_, &stmt), 0);
        ASSERT_EQ(gds_->isc_dsql_prepare(status_, &tr_, &stmt, 0, sql.c_str(), 3, nullptr), 0);
        ASSERT_EQ(gds_->isc_dsql_execute(status_, &tr_, &stmt, 1, nullptr), 0);
        EXPECT_EQ(gds_->isc_dsql_fetch(status_, &stmt, 1, &da), 0);
        gds_->isc_dsql_free_statement(status_, &stmt, DSQL_drop);
    }
    ISC_QUAD LoadId(int id, const char* column) {
        std::string sql = std::string("SELECT ") + column + " FROM B WHERE ID = " + std::to_string(id);
        XSQLDA da{};
        da.version = SQLDA_VERSION1;
        da.sqln = da.sqld = 1;
        ISC_QUAD value{};
        short ind = 0;
        da.sqlvar[0].sqltype = SQL_BLOB + 1;
        da.sqlvar[0].sqllen = sizeof(ISC_QUAD);
        da.sqlvar[0].sqldata = reinterpret_cast<ISC_SCHAR*>(&value);
        da.sqlvar[0].sqlind = &ind;
        Fetch(sql, da);
        return value;
    }
    std::string Scalar(const std::string& sql) {
        XSQLDA da{};
        da.version = SQLDA_VERSION1;
        da.sqln = da.sqld = 1;
        char text[200] = {};
        short ind = 0;
        da.sqlvar[0].sqltype = SQL_VARYING + 1;
        da.sqlvar[0].sqllen = 190;
        da.sqlvar[0].sqldata = text;
        da.sqlvar[0].sqlind = &ind;
        Fetch(sql, da);
        const auto len = static_cast<unsigned char>(text[0]) | static_cast<unsigned char>(text[1]) << 8;
        return std::string(text + 2, static_cast<std::size_t>(len));
    }

    TGDS* gds_ = nullptr;
    ISC_STATUS_ARRAY status_{};
    isc_db_handle db_ = 0;
    isc_tr_handle tr_ = 0;
};

std::vector<std::uint8_t> Pattern(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((i * 7 + i / 251) & 0xFF);
    return v;
}

TEST_F(QelBlobTest, BinaryValuesOfEverySizeGoThereAndBack) {
    // Empty, one segment, and several full pieces plus a tail.
    for (std::size_t size : {std::size_t{0}, std::size_t{1000}, std::size_t{3 * 65514 + 17}}) {
        const auto data = Pattern(size);
        TQelBlob out(db_, tr_);
        if (size) out.Write(0, static_cast<std::int32_t>(size), data.data());
        out.WriteBlob();
        ASSERT_TRUE(out.IsInit());
        EXPECT_EQ(out.BlobLength(), size);
        StoreId(static_cast<int>(size), "DATA", out.GetID());
        EXPECT_EQ(Scalar("SELECT OCTET_LENGTH(DATA) FROM B WHERE ID = " + std::to_string(size)),
                  std::to_string(size));

        TQelBlob in(db_, tr_);
        in.SetID(LoadId(static_cast<int>(size), "DATA"));
        in.SetNeedReadBlob(true);
        EXPECT_EQ(in.GetSize(), static_cast<std::int32_t>(size));  // from the server, not read yet
        EXPECT_TRUE(in.GetNeedReadBlob() || size == 0);
        in.ReadBlob();
        EXPECT_FALSE(in.GetNeedReadBlob());
        EXPECT_FALSE(in.IsNull());  // a stored empty blob is a value, not null
        ASSERT_EQ(in.GetSize(), static_cast<std::int32_t>(size));
        std::vector<std::uint8_t> back(size + 1);
        EXPECT_EQ(in.Read(0, static_cast<std::int32_t>(size), back.data()), static_cast<std::int32_t>(size));
        back.resize(size);
        EXPECT_EQ(back, data);
        // Pieces never exceed the largest segment the server reports.
        for (core::PPieceHeader p = in.FirstPiece(); p; p = p->Next) EXPECT_LE(p->Used, 65514);
    }
}

TEST_F(QelBlobTest, UncachedReadsStraightFromTheServer) {
    const auto data = Pattern(70000);
    StoreData(1, data);

    TQelBlob in(db_, tr_);
    in.SetID(LoadId(1, "DATA"));
    in.SetCached(false);
    EXPECT_THROW(in.Read(0, 10, nullptr), rtl::Exception);  // not open yet
    in.AllocBlob(true);
    std::vector<std::uint8_t> back(data.size() + 100);
    EXPECT_EQ(in.Read(0, 60000, back.data()), 60000);
    EXPECT_FALSE(in.GetCached());
    // Asking for more than is left gives what was left, and the value counts as read.
    EXPECT_EQ(in.Read(0, 50000, back.data() + 60000), 10000);
    EXPECT_TRUE(in.GetCached());
    back.resize(data.size());
    EXPECT_EQ(back, data);
}

// An uncached value becomes cached on its first change; the change then works on the whole value,
// whatever part of it was read before and wherever the reads stopped.
TEST_F(QelBlobTest, WritingAfterUncachedReadsKeepsTheWholeValue) {
    const auto data = Pattern(70000);
    StoreData(1, data);
    std::vector<std::uint8_t> back(data.size());
    for (std::int32_t readFirst : {60000, 70000, 80000}) {
        SCOPED_TRACE(readFirst);
        TQelBlob in(db_, tr_);
        OpenUncached(in, 1);
        EXPECT_EQ(in.Read(0, readFirst, back.data()), std::min(readFirst, 70000));
        const std::uint8_t x = 0xAB;
        in.Write(0, 1, &x);
        EXPECT_EQ(in.GetSize(), 70000);
        auto expected = data;
        expected[0] = x;
        EXPECT_EQ(in.Read(0, 70000, back.data()), 70000);
        EXPECT_EQ(back, expected);
    }
}

// A stream blob read at positions straight from the server: reaching the end ends nothing, and
// caching it later reads the whole value and lets the server's handle go.
TEST_F(QelBlobTest, UncachedStreamBlobReadsAtAnyPositionAfterItsEnd) {
    const auto data = Pattern(150000);
    StoreData(1, data, true);

    TQelBlob in(db_, tr_);
    OpenUncached(in, 1);
    ASSERT_TRUE(in.GetStreamed());  // from the server's blob information
    std::vector<std::uint8_t> back(100);
    EXPECT_EQ(in.Read(149990, 100, back.data()), 10);
    EXPECT_TRUE(std::equal(back.begin(), back.begin() + 10, data.begin() + 149990));
    EXPECT_EQ(in.Read(70000, 100, back.data()), 100);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin() + 70000));
    EXPECT_EQ(in.GetSize(), 150000);
    EXPECT_NE(in.GetHandle(), 0u);

    in.SetCached(true);
    EXPECT_EQ(in.GetHandle(), 0u);
    EXPECT_EQ(in.GetSize(), 150000);
    EXPECT_EQ(in.GetAsBytes(), rtl::TBytes(data.begin(), data.end()));
}

TEST_F(QelBlobTest, UnicodeTextKeepsCharactersOutsideTheBasicPlane) {
    // Built so that a segment boundary of the writer falls inside surrogate pairs more than once.
    std::u16string text;
    while (text.size() < 70000) text += u"a\U0001F600\u00E9\U00010348";
    TQelBlob out(db_, tr_);
    out.SetIsUnicode(true);
    out.SetAsWideString(text);
    out.WriteBlob();
    StoreId(1, "TXT", out.GetID());
    EXPECT_EQ(Scalar("SELECT CHAR_LENGTH(TXT) FROM B WHERE ID = 1"),
              std::to_string(text.size() / 6 * 4));

    TQelBlob in(db_, tr_);
    in.SetIsUnicode(true);
    in.SetID(LoadId(1, "TXT"));
    in.ReadBlob();
    EXPECT_EQ(in.GetAsWideString(), text);
}

TEST_F(QelBlobTest, FailuresAndSettings) {
    TQelBlob blob(db_, tr_);
    EXPECT_THROW(blob.AllocBlob(true), rtl::Exception);  // no id
    try {
        blob.AllocBlob(true);
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(e.message(), u"Invalid BLOB ID");
    }
    // A bad id is the client's failure.
    blob.SetID(ISC_QUAD{77, 77});
    EXPECT_THROW(blob.AllocBlob(true), EQelError);

    TQelBlob bpb(db_, tr_);
    EXPECT_TRUE(bpb.GetBPB().empty());
    bpb.SetSubType(1);
    bpb.SetConversionSubType(1);
    bpb.SetCharsetID(4);
    bpb.SetConversionCharsetID(3);
    const std::vector<std::uint8_t> expected{1, 1, 1, 1, 2, 1, 1, 4, 1, 4, 5, 1, 3};
    EXPECT_EQ(bpb.GetBPB(), expected);

    const char bytes[] = "abc";
    bpb.Write(0, 3, bytes);
    EXPECT_THROW(bpb.SetCached(false), rtl::Exception);
    core::TBlob* clone = bpb.CreateClone();
    auto* qclone = dynamic_cast<TQelBlob*>(clone);
    ASSERT_NE(qclone, nullptr);
    EXPECT_FALSE(qclone->IsInit());
    EXPECT_EQ(qclone->GetSize(), 0);
    EXPECT_EQ(qclone->GetBPB(), expected);
    clone->Release();
}

}  // namespace

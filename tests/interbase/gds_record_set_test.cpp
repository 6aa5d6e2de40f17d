/*
 * Tests TGDSRecordSet against a live database through GDSFixture, covering column types, numeric
 * and boolean mapping, raw record layout, block fetch and failures, blobs, fetch-buffer
 * cleanliness, the row key as identity, null sort order, alias recovery from SQL text and refusal
 * of statements without rows. The fixture helpers Open, Rows, Exec and Field build a record set on
 * the fixture's connection and transaction and read it back. Most tests call Connect, insert rows
 * with Exec and then open and read a set. Tests that loop over settings roll back at the end of
 * each pass, so the same IDs can be inserted again. TablesAliasesFromText uses no database and
 * runs FillTablesAliases directly on SQL text.
 */
#include "interbase/gds_record_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "core/property_ids.h"
#include "interbase/client_error.h"
#include "interbase/property_ids.h"
#include "interbase/qel_blob.h"
#include "interbase/qel_param_desc.h"
#include "rtl/text.h"
#include "tests/interbase/gds_fixture.h"

namespace {

using namespace ib;
using rtl::Variant;

class GDSRecordSetTest : public kes::test::GDSFixture {
protected:
    // Fetches 25 rows per block unless told otherwise and leaves the unidirectional property at
    // its default; the set only borrows the fixture's connection and transaction.
    std::unique_ptr<TGDSRecordSet> Open(const std::u16string& sql, int fetchRows = 25) {
        auto rs = std::make_unique<TGDSRecordSet>();
        rs->SetConnection(connection_.get());
        rs->SetTransaction(transaction_.get());
        rs->SetProp(core::prFetchRows, Variant(fetchRows));
        rs->SetSQL(sql);
        rs->Open();
        return rs;
    }
    // Every row as a map of column name to value.
    std::vector<std::map<std::u16string, Variant>> Rows(TGDSRecordSet& rs) {
        // SetToBegin runs first, so the same set can be read more than once, as the index and
        // check queries below do. Each null column becomes Variant::Null() before any value is
        // read. Rows are keyed by column name, so two columns with the same name would overwrite
        // each other in the map.
        std::vector<std::map<std::u16string, Variant>> rows;
        void* rec = nullptr;
        rs.AllocRecBuf(rec);
        rs.SetToBegin();
        for (;;) {
            rs.GetNextRecord(rec);
            if (rs.GetEOF()) break;
            std::map<std::u16string, Variant> row;
            for (const auto& f : rs.Fields()) {
                Variant v;
                if (rs.GetNull(f.get(), rec))
                    v = Variant::Null();
                else
                    rs.GetFieldAsVariant(f.get(), rec, v);
                row[f->Name()] = v;
            }
            rows.push_back(std::move(row));
        }
        rs.FreeRecBuf(rec);
        return rows;
    }
    // Runs one statement on the fixture transaction, so its changes are visible to sets opened
    // afterwards and are undone by that transaction's Rollback.
    void Exec(const std::u16string& sql) {
        TGDSCommand cmd;
        cmd.SetConnection(connection_.get());
        cmd.SetTransaction(transaction_.get());
        cmd.SetSQL(sql);
        cmd.Execute();
    }
    // Reports a failed expectation that names the missing column when the lookup finds nothing.
    core::TFieldDesc& Field(TGDSRecordSet& rs, const char16_t* name) {
        core::TFieldDesc* f = rs.FindField(name);
        EXPECT_NE(f, nullptr) << rtl::Utf16ToUtf8(name);
        return *f;
    }
};

// Row 1 fills every tested column: texts that hold non-ASCII and astral characters, a timestamp on
// 29 February, and times with four fractional digits. Row 2 in the first test sets only ID.
const std::u16string kRow =
    u"INSERT INTO ALLTYPES (ID, S, I, BI, N4, N9, N18, D9, F, DP, DT, TM, TS, C, VU, VW, VO, BT, BB, B) VALUES "
    u"(1, -7, 123456, -9000000000000000001, 12.34, -123456.789, 12345678901234.5678, 0.05, 1.5, 2.25, "
    u"'1850-03-04', '23:59:58.1234', '2024-02-29 12:34:56.7891', 'ab', 'h\u00e9llo \U0001F600', 'caf\u00e9', "
    u"x'0001FF', 'text \U0001F600 blob', x'090807', TRUE)";

TEST_F(GDSRecordSetTest, EveryTypeReadsBackWithAndWithoutUnicode) {
    // Connect runs on each pass with the flag under test. The rollback at the end removes rows 1
    // and 2, so the second pass can insert them again.
    for (bool unicode : {true, false}) {
        SCOPED_TRACE(unicode ? "unicode" : "ansi");
        Connect(unicode);
        // Memos are enabled, so BT reads back as a memo type rather than a plain blob.
        connection_->SetProp(prEnableMemos, Variant(true));
        Exec(kRow);
        Exec(u"INSERT INTO ALLTYPES (ID) VALUES (2)");
        auto rs = Open(u"SELECT * FROM ALLTYPES ORDER BY ID");
        const auto rows = Rows(*rs);
        ASSERT_EQ(rows.size(), 2u);
        const auto& r = rows[0];
        EXPECT_EQ(r.at(u"S").toInt32(), -7);
        EXPECT_EQ(r.at(u"I").toInt32(), 123456);
        // BI stays BCD because large integers are not enabled on this connection, so its 19-digit
        // value is compared as BCD text.
        EXPECT_EQ(Field(*rs, u"BI").DataType(), core::dtBCD);  // without large integers
        EXPECT_EQ(rtl::BcdToStr(r.at(u"BI").toBcd()), u"-9000000000000000001");
        EXPECT_EQ(rtl::BcdToStr(r.at(u"N4").toBcd()), u"12.34");
        EXPECT_EQ(rtl::BcdToStr(r.at(u"N9").toBcd()), u"-123456.789");
        EXPECT_EQ(rtl::BcdToStr(r.at(u"N18").toBcd()), u"12345678901234.5678");
        EXPECT_EQ(rtl::BcdToStr(r.at(u"D9").toBcd()), u"0.05");
        EXPECT_DOUBLE_EQ(r.at(u"F").toDouble(), 1.5);
        EXPECT_DOUBLE_EQ(r.at(u"DP").toDouble(), 2.25);
        EXPECT_DOUBLE_EQ(r.at(u"DT").toDateTime(), rtl::EncodeDate(1850, 3, 4));
        // A tolerance of 1.2e-8 days is about 1.04 ms (1.2e-8 × 86400 s), so the time keeps
        // millisecond precision while the .1234 s fraction may lose its last digit.
        EXPECT_NEAR(r.at(u"TM").toDateTime(), (23 * 3600 + 59 * 60 + 58.1234) / 86400.0, 1.2e-8);  // milliseconds
        EXPECT_NEAR(r.at(u"TS").toDateTime(),
                    rtl::EncodeDate(2024, 2, 29) + (12 * 3600 + 34 * 60 + 56.7891) / 86400.0, 1.2e-8);
        // C is a fixed-width char column, so trailing padding is trimmed before the comparison.
        EXPECT_EQ(rtl::TrimRight(r.at(u"C").toString()), u"ab");
        EXPECT_EQ(r.at(u"VU").toString(), u"h\u00e9llo \U0001F600");
        EXPECT_EQ(r.at(u"VW").toString(), u"caf\u00e9");
        EXPECT_EQ(r.at(u"VO").bytes(), (Variant::Bytes{0, 1, 255}));
        EXPECT_EQ(r.at(u"BT").toString(), u"text \U0001F600 blob");
        EXPECT_EQ(r.at(u"BB").bytes(), (Variant::Bytes{9, 8, 7}));
        EXPECT_TRUE(r.at(u"B").toBool());
        // The unicode flag alone decides between the wide and narrow string and memo types.
        EXPECT_EQ(Field(*rs, u"VU").DataType(), unicode ? core::dtWideString : core::dtString);
        EXPECT_EQ(Field(*rs, u"BT").DataType(), unicode ? core::dtWideMemo : core::dtMemo);
        EXPECT_TRUE(Field(*rs, u"ID").Required());
        // Row 2 inserted only ID, so every other column must come back null.
        for (const auto& [name, value] : rows[1]) {
            if (name == u"ID") continue;
            EXPECT_TRUE(value.isNull()) << rtl::Utf16ToUtf8(name);
        }
        rs->Close();
        transaction_->Rollback();
    }
}

TEST_F(GDSRecordSetTest, NumericMappingFollowsTheSettings) {
    struct Case {
        bool optimized, fmtbcd, largeint;
        core::TDataType n4, n18, bi;
    };
    // Reading the table: with optimized numerics off, every column stays BCD. Optimized alone
    // turns N4 and N18 into float. FMTBCD brings BCD back for N18 but not for N4. Large integers
    // make BI an int64 in every row.
    const Case cases[] = {
        {false, false, false, core::dtBCD, core::dtBCD, core::dtBCD},
        {false, false, true, core::dtBCD, core::dtBCD, core::dtInt64},
        {true, false, false, core::dtFloat, core::dtFloat, core::dtFloat},
        {true, false, true, core::dtFloat, core::dtFloat, core::dtInt64},
        {true, true, false, core::dtFloat, core::dtBCD, core::dtBCD},
        {true, true, true, core::dtFloat, core::dtBCD, core::dtInt64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.optimized << c.fmtbcd << c.largeint);
        Connect(false);
        connection_->SetProp(prOptimizedNumerics, Variant(c.optimized));
        connection_->SetProp(core::prEnableFMTBCD, Variant(c.fmtbcd));
        connection_->SetProp(prEnableLargeint, Variant(c.largeint));
        Exec(kRow);
        auto rs = Open(u"SELECT N4, N18, BI FROM ALLTYPES");
        EXPECT_EQ(Field(*rs, u"N4").DataType(), c.n4);
        EXPECT_EQ(Field(*rs, u"N18").DataType(), c.n18);
        EXPECT_EQ(Field(*rs, u"BI").DataType(), c.bi);
        const auto rows = Rows(*rs);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_NEAR(rows[0].at(u"N4").toDouble(), 12.34, 1e-9);
        // The 1e-2 tolerance exists because 12345678901234.5678 has 18 significant digits, more
        // than a double keeps.
        EXPECT_NEAR(rows[0].at(u"N18").toDouble(), 12345678901234.5678, 1e-2);
        // When BI is float, it is not compared exactly, because -9000000000000000001 has no exact
        // double.
        if (c.bi == core::dtInt64) {
            EXPECT_EQ(rows[0].at(u"BI").toInt64(), -9000000000000000001);
        } else if (c.bi == core::dtBCD) {
            EXPECT_EQ(rtl::BcdToStr(rows[0].at(u"BI").toBcd()), u"-9000000000000000001");
        }
        rs->Close();
        transaction_->Rollback();
    }
}

TEST_F(GDSRecordSetTest, RecordLayoutTakesTheClientWritesInPlace) {
    // Connects with the flag false, so VW maps to dtString and the raw bytes below are narrow
    // characters.
    Connect(false);
    Exec(u"INSERT INTO ALLTYPES (ID, VW, F, B) VALUES (1, 'abc', 0.5, TRUE)");
    auto rs = Open(u"SELECT ID, VW, F, B FROM ALLTYPES");
    void* rec = nullptr;
    rs->AllocRecBuf(rec);
    rs->SetToBegin();
    rs->GetNextRecord(rec);
    auto* bytes = static_cast<std::uint8_t*>(rec);
    core::TFieldDesc& vw = Field(*rs, u"VW");
    EXPECT_EQ(vw.DataType(), core::dtString);
    // The text lies null-terminated at the field offset, and its 16-bit length sits in the two
    // bytes just before it: 3 for "abc".
    EXPECT_STREQ(reinterpret_cast<char*>(bytes + vw.Offset()), "abc");
    std::uint16_t length;
    std::memcpy(&length, bytes + vw.Offset() - 2, 2);
    EXPECT_EQ(length, 3);
    double f;
    std::memcpy(&f, bytes + Field(*rs, u"F").Offset(), 8);
    EXPECT_EQ(f, 0.5);
    std::int16_t b;
    // B is stored in the buffer as a 16-bit integer, 1 for TRUE.
    std::memcpy(&b, bytes + Field(*rs, u"B").Offset(), 2);
    EXPECT_EQ(b, 1);
    EXPECT_FALSE(rs->GetNull(&Field(*rs, u"ID"), rec));
    rs->FreeRecBuf(rec);
}

TEST_F(GDSRecordSetTest, BlocksOfRowsAndALaterFailure) {
    Connect(false);
    Exec(u"EXECUTE BLOCK AS DECLARE K INTEGER = 1; BEGIN WHILE (K <= 60) DO BEGIN "
         u"INSERT INTO ALLTYPES (ID, I) VALUES (:K, :K * 2); K = K + 1; END END");
    auto rs = Open(u"SELECT ID, I FROM ALLTYPES ORDER BY ID");
    const auto rows = Rows(*rs);
    // 60 rows at 25 per fetch give blocks of 25, 25 and 10, so the last fetch obtained 10 rows.
    EXPECT_EQ(rs->LastRowsObtained(), 10);  // 25, 25 and 10
    ASSERT_EQ(rows.size(), 60u);
    EXPECT_EQ(rows[59].at(u"I").toInt32(), 120);
    // After reading past the last row, the command's cursor reports csFetched.
    EXPECT_EQ(rs->GetGDSCommand()->GetCursorState(), core::csFetched);
    rs->Close();

    // Row 30 divides by zero: the second block fails after its first four rows, which are read first.
    auto bad = Open(u"SELECT ID, 100 / (ID - 30) AS Q FROM ALLTYPES ORDER BY ID");
    void* rec = nullptr;
    bad->AllocRecBuf(rec);
    bad->SetToBegin();
    // Trace for the failing row: block 1 gives rows 1 to 25, then block 2 gives 26 to 29, for 25 +
    // 4 = 29 rows read before the error is thrown.
    int read = 0;
    try {
        for (;;) {
            bad->GetNextRecord(rec);
            if (bad->GetEOF()) break;
            ++read;
        }
        FAIL() << "no failure";
    } catch (const EQelError& e) {
        EXPECT_EQ(e.errorNumber(), 335544321) << rtl::Utf16ToUtf8(e.message());  // arithmetic exception
    }
    EXPECT_EQ(read, 29);
    bad->FreeRecBuf(rec);
    bad->Close();
    // Close succeeds after the failure and leaves the set inactive. The following count of 60
    // shows the connection is still usable.
    EXPECT_FALSE(bad->Active());
    // The connection goes on working.
    auto again = Open(u"SELECT COUNT(*) AS N FROM ALLTYPES");
    EXPECT_EQ(Rows(*again)[0].at(u"N").toInt32(), 60);
}

TEST_F(GDSRecordSetTest, BlobsOfEverySizeWholeAndStreamed) {
    Connect(true);
    TGDSCommand ins;
    ins.SetConnection(connection_.get());
    ins.SetTransaction(transaction_.get());
    ins.SetSQL(u"INSERT INTO ALLTYPES (ID, BB) VALUES (:ID, :BB)");
    // Sizes are the empty blob, a small one, and one several times larger than 65514 bytes.
    const std::vector<std::size_t> sizes{0, 100, 3 * 65514 + 5};
    for (std::size_t k = 0; k < sizes.size(); ++k) {
        Variant::Bytes data(sizes[k]);
        // Each blob gets a byte pattern shifted by its index k, so a blob read from the wrong row
        // fails the comparison.
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31 + k);
        auto* id = static_cast<TQelParamDesc*>(ins.Params().Items(0));
        auto* bb = static_cast<TQelParamDesc*>(ins.Params().Items(1));
        // The parameter data types are set explicitly before each value; the same command object
        // is executed once per size.
        id->SetDataType(core::dtInt32);
        id->SetValue(Variant(static_cast<int>(k)));
        bb->SetDataType(core::dtBlob);
        bb->SetValue(Variant::FromBytes(data));
        ins.Execute();
    }
    for (bool deferred : {false, true}) {
        auto rs = std::make_unique<TGDSRecordSet>();
        rs->SetConnection(connection_.get());
        rs->SetTransaction(transaction_.get());
        // With deferred reading, the blob reports GetNeedReadBlob() true until it is read; without
        // it, it reports false.
        rs->SetProp(prDeferredBlobRead, Variant(deferred));
        rs->SetSQL(u"SELECT ID, BB FROM ALLTYPES ORDER BY ID");
        rs->Open();
        void* rec = nullptr;
        rs->AllocRecBuf(rec);
        rs->SetToBegin();
        core::TFieldDesc& bb = Field(*rs, u"BB");
        for (std::size_t k = 0; k < sizes.size(); ++k) {
            rs->GetNextRecord(rec);
            ASSERT_FALSE(rs->GetEOF());
            auto* blob = dynamic_cast<TQelBlob*>(rs->GetBlob(&bb, rec));
            ASSERT_NE(blob, nullptr);
            EXPECT_EQ(blob->GetNeedReadBlob(), deferred);
            EXPECT_EQ(blob->GetSize(), static_cast<std::int32_t>(sizes[k]));
            // The extra byte keeps back.data() pointing into a real buffer even for the empty
            // blob, where both reads ask for 0 bytes.
            Variant::Bytes back(sizes[k] + 1);
            // Read in two parts, as a stream reader would.
            const std::int32_t half = static_cast<std::int32_t>(sizes[k] / 2);
            // Example for 100 bytes: half is 50, so the reads cover bytes 0 to 49 and then 50 to
            // 99 at offset 50, and together they must return 100.
            std::int32_t got = blob->Read(0, half, back.data());
            got += blob->Read(half, static_cast<std::int32_t>(sizes[k]) - half, back.data() + half);
            EXPECT_EQ(got, static_cast<std::int32_t>(sizes[k]));
            for (std::size_t i = 0; i < sizes[k]; ++i)
                if (back[i] != static_cast<std::uint8_t>(i * 31 + k)) {
                    ADD_FAILURE() << "byte " << i << " of blob " << k;
                    break;
                }
        }
        rs->FreeRecBuf(rec);
        rs->Close();
    }
}

// Leaves every item's fetch places dirty after each block, as a client would leave what it wrote, and
// counts the blocks whose places were not clean when their fetch began.
class DirtyingRecordSet : public TGDSRecordSet {
public:
    // Counts the FetchBlock calls whose first 12 bytes of any row's slot were non-zero on entry.
    int dirtyBlocks = 0;
    int blocks = 0;

protected:
    // The check runs before the base fetch and the 0xCC fill runs after it. A count of zero
    // therefore means the buffer was zeroed somewhere between one call and the next, and also
    // before the first call.
    void FetchBlock(core::PBlockHeader block, bool fetchBack, int& rowsObtained) override {
        auto* places = static_cast<std::uint8_t*>(FFetchBuffer);
        ASSERT_NE(places, nullptr);
        // The blob id (8 bytes) and the length and first bytes of the text after it (4 bytes).
        for (int i = 0; i < BlockRows(); ++i) {
            const std::uint8_t* stretch = places + static_cast<std::size_t>(i) * FFetchBufferSize;
            if (std::any_of(stretch, stretch + 12, [](std::uint8_t b) { return b != 0; })) {
                ++dirtyBlocks;
                break;
            }
        }
        ++blocks;
        TGDSRecordSet::FetchBlock(block, fetchBack, rowsObtained);
        std::memset(places, 0xCC, static_cast<std::size_t>(FFetchBufferSize) * BlockRows());
    }
};

// Each block starts with clean places for its out-of-line values, and a null in a later block never
// takes a value an earlier block left there.
TEST_F(GDSRecordSetTest, EveryBlockStartsWithCleanPlaces) {
    // With three rows per fetch, rows 4 to 6 land in the second block and reuse the slots that
    // rows 1 to 3 filled.
    Connect(true);
    // Rows 1-3 hold values, rows 4-6 nulls: the second block of three meets the first block's places.
    Exec(u"EXECUTE BLOCK AS DECLARE K INTEGER = 1; BEGIN WHILE (K <= 6) DO BEGIN "
         u"INSERT INTO ALLTYPES (ID, BB, VU) VALUES (:K, IIF(:K <= 3, 'bytes ' || :K, NULL), "
         u"IIF(:K <= 3, 'wide ' || :K, NULL)); K = K + 1; END END");
    DirtyingRecordSet rs;
    rs.SetConnection(connection_.get());
    rs.SetTransaction(transaction_.get());
    rs.SetProp(core::prFetchRows, Variant(3));
    rs.SetProp(core::prFlatBuffers, Variant(false));  // the text goes out of line, through the fetch buffer
    rs.SetSQL(u"SELECT BB, VU, ID FROM ALLTYPES ORDER BY ID");
    rs.Open();
    EXPECT_EQ(Field(rs, u"VU").DataType(), core::dtExtWideString);
    const auto rows = Rows(rs);
    // FetchBlock runs three times: two full blocks and a third that returns no rows and ends the
    // set.
    EXPECT_EQ(rs.blocks, 3);  // three rows, three rows, none
    EXPECT_EQ(rs.dirtyBlocks, 0);
    ASSERT_EQ(rows.size(), 6u);
    for (int r = 0; r < 6; ++r) {
        SCOPED_TRACE(r + 1);
        const auto& row = rows[static_cast<std::size_t>(r)];
        // Rows 4 to 6 must read as null, not as the "bytes n" or "wide n" that rows 1 to 3 left in
        // the same slots.
        if (r >= 3) {
            EXPECT_TRUE(row.at(u"BB").isNull());
            EXPECT_TRUE(row.at(u"VU").isNull());
            continue;
        }
        const std::string bytes = "bytes " + std::to_string(r + 1);
        EXPECT_EQ(row.at(u"BB").bytes(), Variant::Bytes(bytes.begin(), bytes.end()));
        EXPECT_EQ(row.at(u"VU").toString(), u"wide " + rtl::IntToStr(r + 1));
    }
}

// The row's physical key is the identity of the table to update, also under an alias of a self join.
TEST_F(GDSRecordSetTest, DbKeyIsTheIdentityOfTheUpdatingTable) {
    // Both sides of the self join are the same row, so A and B carry separate row-key columns of
    // one table.
    Connect(false);
    Exec(u"INSERT INTO ALLTYPES (ID, I) VALUES (1, 10)");
    auto rs = Open(u"SELECT A.ID, A.RDB$DB_KEY, B.RDB$DB_KEY, B.I FROM ALLTYPES A JOIN ALLTYPES B ON B.ID = A.ID");
    ASSERT_EQ(rs->Fields().Count(), 4);
    core::TFieldDesc* keyA = rs->Fields()[1];
    core::TFieldDesc* keyB = rs->Fields()[2];
    EXPECT_EQ(keyA->SubDataType(), 101);
    // No identity field exists until the updating table is set. The alias given to prUpdatingTable
    // then picks the matching key column.
    EXPECT_EQ(rs->IdentityField(), nullptr);
    rs->SetProp(core::prUpdatingTable, Variant::FromUString(u"B"));
    EXPECT_EQ(rs->IdentityField(), keyB);
    rs->SetProp(core::prUpdatingTable, Variant::FromUString(u"A"));
    EXPECT_EQ(rs->IdentityField(), keyA);
    core::TFieldDescList keys;
    // Once A is chosen, A's key is the only key field and is excluded from the data fields.
    rs->GetKeyFieldDescs(keys);
    EXPECT_EQ(keys, core::TFieldDescList{keyA});
    core::TFieldDescList data;
    rs->GetDataFieldDescs(data);
    EXPECT_EQ(std::find(data.begin(), data.end(), keyA), data.end()) << "the key is no data field";
    rs->Close();

    auto plain = Open(u"SELECT ID, I FROM ALLTYPES");
    plain->SetProp(core::prUpdatingTable, Variant::FromUString(u"ALLTYPES"));
    EXPECT_EQ(plain->IdentityField(), nullptr) << "without the key column there is no identity";
}

// Nulls sort where the server puts them: first in ascending order on Firebird 2 and later, last on
// older servers; descending order reverses it.
TEST_F(GDSRecordSetTest, NullsSortWhereTheServerPutsThem) {
    // ID 2 gets a null I, and IDs 1 and 3 get 10 and 30.
    Connect(false);
    for (int id : {1, 2, 3}) Exec(u"INSERT INTO ALLTYPES (ID, I) VALUES (" + rtl::IntToStr(id) + u", " +
                                  (id == 2 ? std::u16string(u"NULL") : rtl::IntToStr(10 * id)) + u")");
    auto rs = Open(u"SELECT ID, I FROM ALLTYPES");
    // Each call sets the index fields and re-reads every row, because Rows starts again from the
    // beginning.
    const auto order = [&](const char16_t* index) {
        rs->SetIndexFieldNames(index);
        std::vector<int> ids;
        for (const auto& row : Rows(*rs)) ids.push_back(row.at(u"ID").toInt32());
        return ids;
    };
    EXPECT_EQ(order(u"I"), (std::vector<int>{2, 1, 3}));
    EXPECT_EQ(order(u"I DESC"), (std::vector<int>{3, 1, 2}));
    core::TSortColumn ascending{&Field(*rs, u"I"), false, core::stCaseSensitive};
    core::TSortColumn descending{&Field(*rs, u"I"), true, core::stCaseSensitive};
    EXPECT_FALSE(rs->GetSortOptions(ascending).Has(core::coInvertNullOrder));
    // A record set that knows no Firebird 2 server behind it sorts as the older servers do.
    TGDSRecordSet older;
    EXPECT_TRUE(older.GetSortOptions(ascending).Has(core::coInvertNullOrder));
    EXPECT_FALSE(older.GetSortOptions(descending).Has(core::coInvertNullOrder));
    core::TSortColumn caseless{&Field(*rs, u"I"), false, core::stCaseInsensitive};
    EXPECT_TRUE(older.GetSortOptions(caseless).Has(core::coCaseInsensitive)) << "the base options stay";
}

// Servers that do not report relation aliases: the aliases come from the statement's FROM list. The
// entries before it are the tables the description found, without aliases.
TEST(TablesAliasesFromText, EveryFormOfTheFromList) {
    using Entries = std::vector<std::pair<std::u16string, std::u16string>>;
    // Each case names the tables already described and the table-and-alias entries expected
    // afterwards, in order.
    struct Case {
        const char16_t* sql;
        std::vector<std::u16string> described;
        Entries expected;
    } const cases[] = {
        {u"SELECT A.ID, B.I FROM T1 A, T2 AS B WHERE A.ID = B.ID", {u"T1", u"T2"}, {{u"T1", u"A"}, {u"T2", u"B"}}},
        {u"select a.id from t1 a\n\twhere a.id = ?", {u"T1"}, {{u"T1", u"A"}}},
        {u"SELECT EXTRACT(YEAR FROM A.DT) AS Y FROM T1 A", {u"T1"}, {{u"T1", u"A"}}},
        {u"SELECT * FROM T1 A JOIN T2 B ON A.ID = B.ID LEFT OUTER JOIN T3 AS C ON (C.ID = A.ID AND C.I IN (1, 2)) "
         u"INNER JOIN T4 D ON D.ID = C.ID WHERE A.ID > 0",
         {u"T1", u"T2", u"T3", u"T4"},
         {{u"T1", u"A"}, {u"T2", u"B"}, {u"T3", u"C"}, {u"T4", u"D"}}},
        {u"SELECT * FROM T1 JOIN T2 USING (ID) CROSS JOIN T3 NATURAL JOIN T4 E",
         {u"T1", u"T2", u"T3", u"T4"},
         {{u"T1", u""}, {u"T2", u""}, {u"T3", u""}, {u"T4", u"E"}}},
        {u"SELECT * FROM (T1 A JOIN T2 B ON A.ID = B.ID) RIGHT JOIN T3 C ON C.ID = A.ID",
         {u"T1", u"T2", u"T3"},
         {{u"T1", u"A"}, {u"T2", u"B"}, {u"T3", u"C"}}},
        // Quoted names keep their case; a name quoted without need finds the described table.
        {u"SELECT * FROM \"Mixed Case\" m, \"T1\" x, t2 \"a b\"",
         {u"\"Mixed Case\"", u"T1", u"T2"},
         {{u"\"Mixed Case\"", u"M"}, {u"T1", u"X"}, {u"T2", u"\"a b\""}}},
        {u"SELECT Q.ID FROM OWNER.T5 Q", {}, {{u"OWNER.T5", u"Q"}}},
        // Tables of sub-queries are not the query's.
        {u"SELECT (SELECT MAX(ID) FROM T9 Z) AS M, X.ID FROM T1 X WHERE X.ID IN (SELECT ID FROM T2 Y)",
         {u"T1", u"T2"},
         {{u"T1", u"X"}, {u"T2", u""}}},
        {u"SELECT D.ID FROM (SELECT ID FROM T1 R) D, T2 E", {u"T1", u"T2"}, {{u"T1", u""}, {u"T2", u"E"}}},
        {u"WITH C AS (SELECT ID FROM T1 Q) SELECT C.ID, W.I FROM C, T2 W",
         {u"T1", u"T2"},
         {{u"T1", u""}, {u"T2", u"W"}, {u"C", u""}}},
        // The same table twice: the second alias needs an entry of its own.
        {u"SELECT * FROM T1 A, T1 B", {u"T1"}, {{u"T1", u"A"}, {u"T1", u"B"}}},
        {u"SELECT S.K FROM SERIES(3) S", {u"SERIES"}, {{u"SERIES", u"S"}}},
        // What may follow a table without alias.
        {u"SELECT * FROM T1 FOR UPDATE", {u"T1"}, {{u"T1", u""}}},
        {u"SELECT * FROM T1 ORDER BY 1", {u"T1"}, {{u"T1", u""}}},
        {u"SELECT * FROM T1 ROWS 5", {u"T1"}, {{u"T1", u""}}},
        {u"SELECT * FROM T1 PLAN (T1 NATURAL)", {u"T1"}, {{u"T1", u""}}},
        {u"SELECT * FROM T1", {u"T1"}, {{u"T1", u""}}},
        {u"SELECT * FROM T1 /* c */ A -- a comment\n WHERE A.ID = 1", {u"T1"}, {{u"T1", u"A"}}},
        {u"SELECT 1 FROM RDB$DATABASE UNION SELECT 2 FROM T1 U", {u"RDB$DATABASE"}, {{u"RDB$DATABASE", u""}}},
        {u"EXECUTE PROCEDURE ADDUP(1, 2)", {}, {}},
    };
    // One TQelSQLInfo, built with a TQelParser factory, is reused for every case.
    TQelSQLInfo info(&core::CreateParser<TQelParser>);
    for (const Case& c : cases) {
        SCOPED_TRACE(rtl::Utf16ToUtf8(c.sql));
        core::TVxTablesInfo tables;
        // A fresh case-sensitive table list is built for each case, holding only the described
        // names.
        tables.SetCaseSensitive(true);
        for (const auto& name : c.described) tables.Add()->SetTableName(name);
        FillTablesAliases(c.sql, info, tables);
        Entries got;
        // Expected results: an unquoted alias is upper-cased (m becomes M), a quoted one keeps its
        // quotes. A second alias of the same table, a table that was not described, or a CTE name
        // is appended as a new entry. Sub-query tables get no alias, and a table that was not
        // described there is not added.
        for (int i = 0; i < tables.GetCount(); ++i) got.emplace_back(tables[i]->TableName(), tables[i]->TableAlias());
        EXPECT_EQ(got, c.expected);
    }
    core::TVxTablesInfo tables;
    try {
        // A FROM with nothing after it must fail with an assertion naming the empty table name.
        FillTablesAliases(u"SELECT 1 FROM ", info, tables);
        FAIL() << "a FROM without a table";
    } catch (const rtl::EAssertionFailed& e) {
        EXPECT_EQ(e.message(), u"TableName cannot be empty (QelClasses)");
    }
}

TEST_F(GDSRecordSetTest, SelectableProcedureAndPositionedUpdate) {
    Connect(false);
    // A selectable procedure reads like a table: SERIES(4) gives the four rows 1 to 4.
    auto rs = Open(u"SELECT K FROM SERIES(4)");
    const auto rows = Rows(*rs);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[3].at(u"K").toInt32(), 4);
    rs->Close();

    Exec(u"INSERT INTO ALLTYPES (ID, I) VALUES (1, 10)");
    Exec(u"INSERT INTO ALLTYPES (ID, I) VALUES (2, 20)");
    // One row per fetch keeps the cursor on the first row.
    auto cur = Open(u"SELECT ID, I FROM ALLTYPES ORDER BY ID FOR UPDATE", 1);
    void* rec = nullptr;
    cur->AllocRecBuf(rec);
    cur->SetToBegin();
    cur->GetNextRecord(rec);
    cur->FreeRecBuf(rec);
    Variant name;
    cur->GetProp(prCursorName, name);
    Exec(u"UPDATE ALLTYPES SET I = 11 WHERE CURRENT OF " + name.toString());
    cur->Close();
    auto check = Open(u"SELECT I FROM ALLTYPES ORDER BY ID");
    EXPECT_EQ(Rows(*check)[0].at(u"I").toInt32(), 11);
    EXPECT_EQ(Rows(*check)[1].at(u"I").toInt32(), 20);
}

TEST_F(GDSRecordSetTest, BooleanDomainsAlsoOnQuotedTableNames) {
    // The domain, table and row are created through the fixture's exec before Connect, in a table
    // whose name needs quotes because of its case and space.
    exec({"CREATE DOMAIN BOOLEAN_FLAG AS SMALLINT", "CREATE TABLE \"Mixed Case\" (ID INTEGER, FLAG BOOLEAN_FLAG)",
          "INSERT INTO \"Mixed Case\" VALUES (1, 1)"});
    Connect(false);
    auto rs = std::make_unique<TGDSRecordSet>();
    rs->SetConnection(connection_.get());
    rs->SetTransaction(transaction_.get());
    // With boolean domain fields enabled, the SMALLINT column of domain BOOLEAN_FLAG reads as
    // dtBoolean. ID, which has no such domain, stays dtInt32, and the field records the domain
    // name.
    rs->SetProp(prBooleanDomainFields, Variant(true));
    rs->SetSQL(u"SELECT ID, FLAG FROM \"Mixed Case\"");
    rs->Open();
    EXPECT_EQ(Field(*rs, u"FLAG").DataType(), core::dtBoolean);
    EXPECT_EQ(Field(*rs, u"ID").DataType(), core::dtInt32);
    EXPECT_TRUE(Rows(*rs)[0].at(u"FLAG").toBool());
    EXPECT_EQ(static_cast<TQelFieldDesc&>(Field(*rs, u"FLAG")).FDomainName, u"BOOLEAN_FLAG");
}

TEST_F(GDSRecordSetTest, StatementWithoutRowsIsRefused) {
    Connect(false);
    auto rs = std::make_unique<TGDSRecordSet>();
    rs->SetConnection(connection_.get());
    rs->SetTransaction(transaction_.get());
    // An INSERT returns no rows, so Open must throw with exactly this message instead of opening
    // an empty set.
    rs->SetSQL(u"INSERT INTO ALLTYPES (ID) VALUES (5)");
    try {
        rs->Open();
        FAIL();
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(e.message(), u"SQL statement doesn't return rows");
    }
}

}  // namespace

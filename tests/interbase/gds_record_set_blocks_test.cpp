// Block fetch and navigation of the InterBase record set against a real database: small blocks,
// forward-only and scrollable sets, bookmarks after blocks went, failures in a later block, and
// record sets opened by the connection.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/property_ids.h"
#include "interbase/gds_record_set.h"
#include "rtl/text.h"
#include "tests/interbase/gds_fixture.h"

namespace {

using namespace ib;
using rtl::Variant;

// Rows 1 .. 300 with a text column, from the fixture's SERIES procedure.
const std::u16string kSeries = u"SELECT K, 'row ' || K AS NAME FROM SERIES(300)";

// Each test connects once in SetUp, passing true, and uses the fixture's connection and
// transaction.
class GDSRecordSetBlocksTest : public kes::test::GDSFixture {
protected:
    void SetUp() override {
        GDSFixture::SetUp();
        Connect(true);
    }

    // The fetch-rows and unidirectional properties are set before SetSQL and Open. The set borrows
    // the fixture's connection and transaction, so it must not outlive them.
    std::unique_ptr<TGDSRecordSet> Open(const std::u16string& sql, std::int64_t fetchRows, bool uniDirectional) {
        auto rs = std::make_unique<TGDSRecordSet>();
        rs->SetConnection(connection_.get());
        rs->SetTransaction(transaction_.get());
        rs->SetProp(core::prFetchRows, Variant(fetchRows));
        rs->SetProp(core::prUniDirectional, Variant(uniDirectional));
        rs->SetSQL(sql);
        rs->Open();
        return rs;
    }

    // Follows the list from FirstBlock through Next until null. An open set gives one count per
    // held block, and a closed one gives 0.
    static int Blocks(TGDSRecordSet& rs) {
        int n = 0;
        for (core::PBlockHeader b = rs.BlockManager().FirstBlock; b; b = b->Next) ++n;
        return n;
    }

    // The K value of the current record.
    static int Current(TGDSRecordSet& rs) {
        // Uses its own record buffer and only reads the current record, so the position is
        // unchanged.
        void* rec = nullptr;
        rs.AllocRecBuf(rec);
        rs.GetRecord(rec);
        Variant v;
        rs.GetFieldAsVariant(rs.FindField(u"K"), rec, v);
        rs.FreeRecBuf(rec);
        return v.toInt32();
    }

    // Steps through the set (forward or back) and collects K, NAME and the record numbers; maxBlocks
    // gets the most blocks held at any step.
    struct Walk {
        std::vector<int> ids;
        std::vector<int> recNos;
        int maxBlocks = 0;
        bool namesMatch = true;
    };
    // Each move comes before the EOF or BOF check, so the loop reads only real records and leaves
    // the set positioned past the end. maxBlocks is sampled after every record read.
    static Walk Step(TGDSRecordSet& rs, bool forward) {
        Walk w;
        void* rec = nullptr;
        rs.AllocRecBuf(rec);
        core::TFieldDesc* k = rs.FindField(u"K");
        core::TFieldDesc* name = rs.FindField(u"NAME");
        for (;;) {
            if (forward)
                rs.GetNextRecord(rec);
            else
                rs.GetPriorRecord(rec);
            if (forward ? rs.GetEOF() : rs.GetBOF()) break;
            Variant id, text;
            rs.GetFieldAsVariant(k, rec, id);
            rs.GetFieldAsVariant(name, rec, text);
            w.ids.push_back(id.toInt32());
            w.recNos.push_back(rs.GetRecordNo());
            w.namesMatch = w.namesMatch && text.toString() == u"row " + rtl::IntToStr(id.toInt32());
            w.maxBlocks = std::max(w.maxBlocks, Blocks(rs));
        }
        rs.FreeRecBuf(rec);
        return w;
    }

    // Both ends are included and the direction is fixed by from <= to. Range(300, 1) gives 300,
    // 299 … 1, and Range(1, 1) gives {1}.
    static std::vector<int> Range(int from, int to) {
        std::vector<int> v;
        for (int i = from; from <= to ? i <= to : i >= to; from <= to ? ++i : --i) v.push_back(i);
        return v;
    }
};

TEST_F(GDSRecordSetBlocksTest, SmallBlocksForwardOnlyAndScrollable) {
    struct Case {
        std::int64_t fetchRows;
        int rowsPerBlock;  // what the set uses
    };
    // The second value is the block size the set reports. 0 and -3 become 1, and 70000 is capped
    // at 65535.
    const Case cases[] = {{1, 1}, {7, 7}, {64, 64}, {300, 300}, {0, 1}, {-3, 1}, {70000, 65535}};
    for (const Case& c : cases) {
        for (bool uni : {false, true}) {
            SCOPED_TRACE(testing::Message() << "fetch rows " << c.fetchRows << (uni ? " forward-only" : " scrollable"));
            auto rs = Open(kSeries, c.fetchRows, uni);
            EXPECT_EQ(c.rowsPerBlock, rs->FetchRows());
            const Walk w = Step(*rs, true);
            EXPECT_EQ(Range(1, 300), w.ids);
            EXPECT_EQ(Range(1, 300), w.recNos) << "numbers run on across blocks";
            EXPECT_TRUE(w.namesMatch);
            EXPECT_EQ(300, rs->GetRecordCount());
            EXPECT_TRUE(rs->GetEOF());
            if (uni) {
                // A forward-only set keeps at most one block. Moving back from EOF lands on BOF,
                // with a null buffer passed.
                EXPECT_LE(w.maxBlocks, 1) << "a forward-only set holds one block";
                rs->GetPriorRecord(nullptr);
                EXPECT_TRUE(rs->GetBOF());
            } else {
                // The block count is 300 rows divided by the block size, rounded up: 7 gives 306 /
                // 7 = 43, 64 gives 363 / 64 = 5, and 65535 gives 1.
                EXPECT_EQ((300 + c.rowsPerBlock - 1) / c.rowsPerBlock, Blocks(*rs));
                const Walk back = Step(*rs, false);
                EXPECT_EQ(Range(300, 1), back.ids);
                EXPECT_EQ(Range(300, 1), back.recNos);
                rs->SetRecordNo(123);
                EXPECT_EQ(123, Current(*rs));
            }
            rs->Close();
            EXPECT_EQ(0, Blocks(*rs));
        }
    }
}

TEST_F(GDSRecordSetBlocksTest, BookmarksAfterBlocksWereFreed) {
    {
        // With seven rows per block, record 2 is in block 1 (records 1 to 7), which a forward-only
        // set drops once later blocks arrive.
        auto rs = Open(kSeries, 7, true);
        rs->GetNextRecord(nullptr);
        rs->GetNextRecord(nullptr);
        core::TRecBookmark early;
        rs->GetBookmark(&early);
        // The bookmark's Order equals the record number.
        EXPECT_EQ(2, early.Order);
        while (!rs->GetEOF() && rs->GetRecordNo() < 200) rs->GetNextRecord(nullptr);
        ASSERT_EQ(200, Current(*rs));
        rs->SetToBookmark(&early);
        EXPECT_EQ(200, Current(*rs)) << "record 2 went with its block: the set stays where it was";
        EXPECT_EQ(200, rs->GetRecordNo());
        core::TRecBookmark here;
        rs->GetBookmark(&here);
        rs->GetNextRecord(nullptr);
        EXPECT_EQ(201, Current(*rs));
        // Trace: 28 × 7 = 196, so block 29 holds records 197 to 203. Both 200 and 201 are in the
        // held block, and the bookmark returns to 200.
        rs->SetToBookmark(&here);
        EXPECT_EQ(200, Current(*rs));
    }
    {
        auto rs = Open(kSeries, 7, false);
        // A full forward walk fetches all 43 blocks before the scrollable set is repositioned.
        Step(*rs, true);
        rs->SetRecordNo(3);
        core::TRecBookmark third;
        rs->GetBookmark(&third);
        EXPECT_EQ(3, third.Order);
        rs->SetRecordNo(250);
        rs->SetToBookmark(&third);
        EXPECT_EQ(3, Current(*rs));
        // Take the whole first block out of the set: its memory goes back to the system.
        for (int i = 0; i < 7; ++i) {
            // Deleting record 1 seven times removes records 1 to 7, which are exactly the first
            // block, leaving 300 − 7 = 293.
            rs->SetRecordNo(1);
            rs->DeleteRecord();
        }
        EXPECT_EQ(293, rs->GetRecordCount());
        EXPECT_FALSE(rs->IsLiveItem(third.Item));
        rs->SetToBookmark(&third);
        EXPECT_EQ(3, rs->GetRecordNo()) << "the record number stands in for the freed item";
        // Records 8, 9 and 10 are now numbers 1, 2 and 3, so position 3 holds K = 10.
        EXPECT_EQ(10, Current(*rs));
    }
}

TEST_F(GDSRecordSetBlocksTest, FailureInALaterBlockKeepsTheRowsRead) {
    // Row 150 divides by zero while it is fetched.
    const std::u16string sql = u"SELECT K, 'row ' || K AS NAME, 100 / (150 - K) AS Q FROM SERIES(300)";
    // Trace: 21 × 7 = 147, so block 22 holds rows 148 to 154. Rows 148 and 149 are still delivered
    // before row 150 fails, which gives 149 rows read.
    for (bool uni : {false, true}) {
        SCOPED_TRACE(uni ? "forward-only" : "scrollable");
        auto rs = Open(sql, 7, uni);
        void* rec = nullptr;
        rs->AllocRecBuf(rec);
        int read = 0;
        try {
            for (;;) {
                rs->GetNextRecord(rec);
                if (rs->GetEOF()) break;
                ++read;
            }
            ADD_FAILURE() << "the failing row is reported";
        } catch (const rtl::Exception& e) {
            // The message is upper-cased before the search, so any case of "zero" matches.
            EXPECT_NE(std::u16string::npos, rtl::UpperCaseAscii(e.message()).find(u"ZERO")) << rtl::Utf16ToUtf8(e.message());
        }
        EXPECT_EQ(149, read) << "every row before the failing one, also of its block";
        EXPECT_TRUE(rs->GetEOF());
        Variant name;
        rs->GetFieldAsVariant(rs->FindField(u"NAME"), rec, name);
        // The caller's buffer still holds row 149 after the exception.
        EXPECT_EQ(u"row 149", name.toString()) << "the last row read stays valid";
        rs->FreeRecBuf(rec);
        EXPECT_EQ(149, rs->GetRecordCount());
        rs->GetNextRecord(nullptr);
        EXPECT_TRUE(rs->GetEOF()) << "no further fetch after the failure";
        if (uni) {
            EXPECT_LE(Blocks(*rs), 1);
        } else {
            // The scrollable set keeps 21 full blocks plus the partial 22nd.
            EXPECT_EQ(22, Blocks(*rs));
            rs->SetRecordNo(100);
            EXPECT_EQ(100, Current(*rs));
        }
        rs->Close();
        EXPECT_EQ(0, Blocks(*rs));
    }
}

TEST_F(GDSRecordSetBlocksTest, ConnectionOpensRecordSets) {
    // The fixture's transaction is rolled back before it and the connection are released, so the
    // test then works only on its own connection.
    transaction_->Rollback();
    transaction_.reset();
    connection_.reset();
    auto own = std::make_unique<TGDSConnection>();
    own->SetProp(core::prDatabase, Variant::FromUString(rtl::Utf8ToUtf16(databasePath())));
    own->SetProp(core::prUsername, Variant::FromUString(u"SYSDBA"));
    own->SetProp(core::prPassword, Variant::FromUString(u"masterkey"));
    own->SetProp(ib::prClientLibrary, Variant::FromUString(u"libfbclient.so.2"));
    own->Connect(u"");
    core::TVxTransaction* internal = own->GetInternalTransaction();
    // The internal transaction is started explicitly before the connection opens any record set.
    internal->StartTransaction();

    std::unique_ptr<core::TVxRecordSet> opened = own->OpenRecordSet(u"SELECT K, 'row ' || K AS NAME FROM SERIES(60)");
    ASSERT_NE(nullptr, opened);
    auto& rs = static_cast<TGDSRecordSet&>(*opened);
    // A set opened by the connection fetches every row at open, with flat buffers off, so its
    // cursor already reports csFetched.
    EXPECT_TRUE(rs.FetchAllRows());
    EXPECT_FALSE(rs.FlatBuffers());
    EXPECT_EQ(60, rs.GetRecordCount()) << "every row was fetched at open";
    EXPECT_EQ(core::csFetched, rs.GetCommand()->GetCursorState());
    const Walk w = Step(rs, true);
    EXPECT_EQ(Range(1, 60), w.ids) << "the caller starts before the first record";
    EXPECT_TRUE(w.namesMatch);
    opened.reset();

    // An empty result gives no set. Bad SQL throws, and the connection still opens sets
    // afterwards.
    EXPECT_EQ(nullptr, own->OpenRecordSet(u"SELECT K FROM SERIES(0)")) << "no rows, no record set";
    EXPECT_THROW(own->OpenRecordSet(u"SELECT NOTHING FROM NOWHERE"), rtl::Exception);
    EXPECT_NE(nullptr, own->OpenRecordSet(u"SELECT K FROM SERIES(1)")) << "the connection is still usable";
    // The insert is visible to the next select, and the final Rollback of the internal transaction
    // undoes it.
    own->ExecCommand(u"INSERT INTO ALLTYPES (ID, I) VALUES (77, 5)");
    std::unique_ptr<core::TVxRecordSet> inserted = own->OpenRecordSet(u"SELECT I FROM ALLTYPES WHERE ID = 77");
    ASSERT_NE(nullptr, inserted) << "the command ran in the same internal transaction";
    inserted.reset();
    internal->Rollback();
}

}  // namespace

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "core/property_ids.h"
#include "core/vx_record_set.h"
#include "mem_data_fixture.h"
#include "rtl/exceptions.h"

namespace {

using namespace core;
using kes::test::Column;
using kes::test::RecBuf;
using kes::test::Texts;

// A command whose result rows come from the stand-in record set below.
class StandInCommand : public TVxCommand {
public:
    TCursorState state = csInactive;
    int executions = 0;

    TSQLParserClass GetParserClass() override { return &CreateParser<TSQLParser>; }
    bool GetPrepared() override { return state >= csPrepared; }
    void Execute() override {
        ++executions;
        state = csExecuted;
        FCommandType = ctCursor;
    }
    TCursorState GetCursorState() override { return state; }
    void SetCursorState(TCursorState value) override { state = value; }
    void CreateProcCall(const std::u16string&, bool, bool) override {}
};

// A record set that fetches Rows rows (ID 1..Rows, NAME "row <id>") in blocks, and can fail a
// chosen block.
class StandInRecordSet : public TVxRecordSet {
public:
    int Rows = 0;
    int FailOnFetch = 0;  // 1-based number of the FetchBlock call that fails; 0 never
    int FetchBlockCalls = 0;
    int Delivered = 0;

    StandInRecordSet() { CreateCommand(); }
    ~StandInRecordSet() override { rtl::IgnoreExceptions([&] { Close(); }); }

    void CreateCommand() override { SetCommand(std::make_unique<StandInCommand>()); }
    StandInCommand& Command() { return static_cast<StandInCommand&>(*GetCommand()); }
    int BlockCount() const {
        int n = 0;
        for (PBlockHeader b = BlockMan->FirstBlock; b; b = b->Next) ++n;
        return n;
    }

protected:
    void CreateFieldDescs() override {
        for (auto [name, type] : {std::pair{u"ID", dtInt32}, std::pair{u"NAME", dtExtString}}) {
            auto f = CreateFieldDesc();
            f->SetName(name);
            f->SetActualName(name);
            f->SetDataType(type);
            f->SetSize(GetBufferSize(type, 0));
            f->SetFieldNo(static_cast<std::uint16_t>(FFields.Count() + 1));
            FFields.Add(std::move(f));
        }
    }
    void FetchBlock(PBlockHeader block, bool, int& rowsObtained) override {
        ++FetchBlockCalls;
        rowsObtained = 0;
        for (int i = 0; i < block->ItemCount && Delivered < Rows; ++i) {
            if (FailOnFetch == FetchBlockCalls && i == 1)
                throw rtl::Exception(std::u16string(u"connection lost in block ") + rtl::IntToStr(FetchBlockCalls));
            void* record = ItemRecord(BlockMan->ItemAt(block, i));
            InitRecord(record);
            ++Delivered;
            PutFieldAsVariant(FFields[0], record, rtl::Variant(std::int32_t{Delivered}), true);
            PutFieldAsVariant(FFields[1], record, rtl::Variant::FromUString(u"row " + rtl::IntToStr(Delivered)), true);
            ++rowsObtained;
        }
        if (Delivered >= Rows && rowsObtained < block->ItemCount) Command().state = csFetched;
    }
    void InternalClose() override {
        TVxRecordSet::InternalClose();
        CloseCommand();
    }
};

class RecordSetTest : public ::testing::Test {
protected:
    void Open(int rows, int fetchRows, bool uniDirectional = false) {
        rs.Rows = rows;
        rs.SetProp(prFetchRows, rtl::Variant(std::int32_t{fetchRows}));
        rs.SetProp(prUniDirectional, rtl::Variant(uniDirectional));
        rs.Open();
    }
    TFieldDesc* Id() { return rs.Fields()[0]; }
    std::vector<int> ReadAllIds(std::vector<int>* recNos = nullptr) {
        std::vector<int> ids;
        RecBuf buf(rs);
        for (;;) {
            rs.GetNextRecord(buf);
            if (rs.GetEOF()) break;
            rtl::Variant v;
            rs.GetFieldAsVariant(Id(), buf, v);
            ids.push_back(v.toInt32());
            if (recNos) recNos->push_back(rs.GetRecordNo());
        }
        return ids;
    }
    StandInRecordSet rs;
};

TEST_F(RecordSetTest, NewRecordSetDefaults) {
    EXPECT_TRUE(rs.LongStrings());
    EXPECT_TRUE(rs.FlatBuffers());
    EXPECT_FALSE(rs.FetchAllRows());
    rtl::Variant v;
    rs.GetProp(prKeyFields, v);
    EXPECT_EQ(u"", v.toString());
    EXPECT_EQ(-1, rs.UpdatingTableInfoIdx());
    rs.SetProp(prFetchAll, rtl::Variant(true));
    EXPECT_TRUE(rs.FetchAllRows());
    rs.SetProp(prUniDirectional, rtl::Variant(true));
    EXPECT_FALSE(rs.FetchAllRows()) << "a forward-only set never fetches everything at once";
    rs.SetProp(prFetchAll, rtl::Variant(true));
    EXPECT_FALSE(rs.FetchAllRows());
    rs.SetProp(prUniDirectional, rtl::Variant(false));
    rs.SetProp(prLockFetchAll, rtl::Variant(true));
    rs.SetProp(prFetchAll, rtl::Variant(true));
    EXPECT_FALSE(rs.FetchAllRows()) << "ignored while locked";
    EXPECT_THROW(rs.GetProp(prFetchRows, v), rtl::EAssertionFailed);
}

TEST_F(RecordSetTest, RowsPerBlockStayWithinTheBlockRange) {
    struct Case {
        std::int64_t set;
        int expected;
    };
    for (const Case c : {Case{0, 1}, Case{-5, 1}, Case{25, 25}, Case{65535, 65535}, Case{70000, 65535}}) {
        rs.SetProp(prFetchRows, rtl::Variant(c.set));
        EXPECT_EQ(c.expected, rs.FetchRows()) << c.set;
    }
    // Zero rows per block still fetches every row, one block each.
    StandInRecordSet zero;
    zero.Rows = 3;
    zero.SetProp(prFetchRows, rtl::Variant(std::int32_t{0}));
    zero.Open();
    RecBuf buf(zero);
    int seen = 0;
    for (;;) {
        zero.GetNextRecord(buf);
        if (zero.GetEOF()) break;
        ++seen;
    }
    EXPECT_EQ(3, seen) << "never an empty result reported as success";
}

TEST_F(RecordSetTest, TwoAndAHalfBlocks) {
    Open(10, 4);
    EXPECT_EQ(1, rs.FetchBlockCalls) << "the open fetches the first block";
    EXPECT_FALSE(rs.NoCountData());
    std::vector<int> recNos;
    const std::vector<int> ids = ReadAllIds(&recNos);
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), ids);
    EXPECT_EQ(ids, recNos) << "record numbers run on from block to block";
    EXPECT_EQ(3, rs.FetchBlockCalls);
    EXPECT_TRUE(rs.NoCountData()) << "the third block was not full";
    EXPECT_TRUE(rs.GetEOF());
    EXPECT_EQ(10, rs.GetRecordCount());
    EXPECT_EQ(10, rs.RowsFetched());
    EXPECT_EQ(3, rs.BlockCount());
    rs.SetRecordNo(6);
    EXPECT_EQ(6, kes::test::CurrentValue(rs, Id()).toInt32());
}

TEST_F(RecordSetTest, ExactBlocksEndWithAnEmptyFetch) {
    Open(8, 4);
    EXPECT_EQ(8u, ReadAllIds().size());
    EXPECT_EQ(3, rs.FetchBlockCalls) << "the end shows as a fetch without rows";
    EXPECT_EQ(2, rs.BlockCount()) << "the empty block was released";
}

TEST_F(RecordSetTest, ForwardOnlyReusesOneBlock) {
    Open(8, 3, true);
    RecBuf buf(rs);
    std::vector<int> recNos;
    for (int expected = 1; expected <= 8; ++expected) {
        rs.GetNextRecord(buf);
        ASSERT_FALSE(rs.GetEOF());
        rtl::Variant v;
        rs.GetFieldAsVariant(Id(), buf, v);
        EXPECT_EQ(expected, v.toInt32());
        recNos.push_back(rs.GetRecordNo());
        EXPECT_LE(rs.BlockCount(), 1) << "memory stays bounded";
        if ((expected - 1) % 3 == 0) {
            EXPECT_EQ(rs.GetFirstItem(), rs.GetCurrentItem()) << "first record of its block";
        }
    }
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}), recNos);
    rs.GetPriorRecord(buf);
    EXPECT_TRUE(rs.GetBOF());
    rs.GetNextRecord(buf);
    rs.GetNextRecord(buf);
    rs.GetNextRecord(buf);
    EXPECT_TRUE(rs.GetEOF());
}

TEST_F(RecordSetTest, CancelFromTheBeforeFetchHook) {
    int hookCalls = 0;
    rs.FOnBeforeFetch = [&](bool& cancel) {
        ++hookCalls;
        cancel = hookCalls > 1;
    };
    int afterCalls = 0;
    rs.FOnAfterFetch = [&] { ++afterCalls; };
    Open(10, 4);
    EXPECT_EQ(1, afterCalls);
    EXPECT_FALSE(rs.Fetch(false));
    EXPECT_EQ(csFetched, rs.Command().state);
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), ReadAllIds());
    EXPECT_EQ(1, rs.FetchBlockCalls);
}

TEST_F(RecordSetTest, BreakStopsTheNextFetchUntilTheNextOpen) {
    Open(10, 4);
    rs.BreakFetch();
    try {
        rs.Fetch(false);
        FAIL();
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(u"Query opening was canceled during data fetching", e.message());
    }
    rs.Close();
    rs.Delivered = 0;
    rs.Open();
    EXPECT_EQ(10u, ReadAllIds().size());
}

TEST_F(RecordSetTest, FailedLaterBlockKeepsTheEarlierRows) {
    rs.FailOnFetch = 2;
    Open(10, 4);
    RecBuf buf(rs);
    for (int i = 0; i < 4; ++i) rs.GetNextRecord(buf);
    try {
        rs.GetNextRecord(buf);
        FAIL() << "the failure of the second block is reported";
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(u"connection lost in block 2", e.message());
    }
    EXPECT_TRUE(rs.GetEOF());
    EXPECT_EQ(4, rs.GetRecordCount());
    EXPECT_EQ(1, rs.BlockCount()) << "the failed block was dropped";
    rs.SetRecordNo(3);
    EXPECT_EQ(3, kes::test::CurrentValue(rs, Id()).toInt32());
    rs.Close();
}

TEST_F(RecordSetTest, ForwardOnlyFailureInALaterBlockClosesCleanly) {
    rs.FailOnFetch = 3;
    Open(20, 3, true);
    RecBuf buf(rs);
    for (int i = 0; i < 6; ++i) rs.GetNextRecord(buf);
    rtl::Variant name;
    rs.GetFieldAsVariant(rs.Fields()[1], buf, name);
    EXPECT_EQ(u"row 6", name.toString());
    EXPECT_THROW(rs.GetNextRecord(buf), rtl::Exception);
    EXPECT_TRUE(rs.GetEOF());
    rs.GetFieldAsVariant(rs.Fields()[1], buf, name);
    EXPECT_EQ(u"row 6", name.toString()) << "the row already read stays valid";
    EXPECT_LE(rs.BlockCount(), 1);
    rs.GetNextRecord(buf);
    EXPECT_TRUE(rs.GetEOF());
    rs.Close();
    EXPECT_EQ(0, rs.BlockCount());
}

TEST(RecordSetLifetime, ForwardOnlyFailureThenDestroyWithoutClose) {
    auto rs = std::make_unique<StandInRecordSet>();
    rs->FailOnFetch = 2;
    rs->Rows = 9;
    rs->SetProp(prFetchRows, rtl::Variant(std::int32_t{4}));
    rs->SetProp(prUniDirectional, rtl::Variant(true));
    rs->Open();
    auto buf = std::make_unique<RecBuf>(*rs);
    for (int i = 0; i < 4; ++i) rs->GetNextRecord(*buf);
    EXPECT_THROW(rs->GetNextRecord(*buf), rtl::Exception);
    EXPECT_TRUE(rs->GetEOF());
    buf.reset();
    rs.reset();  // the sanitizer build checks that nothing freed is touched or leaked
}

TEST_F(RecordSetTest, FetchAllAndSortingFetchTheRest) {
    Open(9, 4);
    EXPECT_EQ(1, rs.FetchBlockCalls);
    rs.SetIndexFieldNames(u"ID DESC");
    EXPECT_EQ(3, rs.FetchBlockCalls) << "sorting fetched the rest first";
    EXPECT_EQ(Texts({u"9", u"8", u"7", u"6", u"5", u"4", u"3", u"2", u"1"}), Column(rs, Id()));
    rs.SetIndexFieldNames(u"");
    EXPECT_EQ(Texts({u"1", u"2", u"3", u"4", u"5", u"6", u"7", u"8", u"9"}), Column(rs, Id()));

    StandInRecordSet all;
    all.Rows = 9;
    all.SetProp(prFetchRows, rtl::Variant(std::int32_t{4}));
    all.SetProp(prFetchAll, rtl::Variant(true));
    all.Open();
    EXPECT_EQ(9, all.GetRecordCount());
    EXPECT_EQ(csFetched, all.Command().state);
}

TEST_F(RecordSetTest, FilterAppliesToFetchedBlocks) {
    rs.SetFilterText(u"ID > 2 AND ID < 9");
    Open(10, 4);
    std::vector<int> recNos;
    EXPECT_EQ((std::vector<int>{3, 4, 5, 6, 7, 8}), ReadAllIds(&recNos));
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5, 6}), recNos);
    EXPECT_EQ(6, rs.GetRecordCount());
}

TEST_F(RecordSetTest, ReopenRunsTheQueryAgain) {
    Open(5, 2);
    EXPECT_EQ(5u, ReadAllIds().size());
    rs.Delivered = 0;
    rs.Reopen();
    EXPECT_EQ(2, rs.Command().executions);
    EXPECT_EQ(5u, ReadAllIds().size());
}

TEST_F(RecordSetTest, KeyFieldsByNameAndFromTheKeyListHook) {
    Open(3, 4);
    rs.SetProp(prKeyFields, rtl::Variant::FromUString(u"NAME; ID"));
    TFieldDescList keys;
    rs.GetKeyFieldDescs(keys);
    ASSERT_EQ(2u, keys.size());
    EXPECT_EQ(u"NAME", keys[0]->Name());
    EXPECT_EQ(u"ID", keys[1]->Name());
    rs.SetProp(prKeyFields, rtl::Variant::FromUString(u"ID;MISSING"));
    EXPECT_THROW(rs.GetKeyFieldDescs(keys), rtl::Exception);

    rs.SetProp(prKeyFields, rtl::Variant::FromUString(u""));
    int hookCalls = 0;
    rs.FGetDBKeyList = [&](const std::u16string& table, const std::u16string&) {
        ++hookCalls;
        EXPECT_EQ(u"T1", table);
        return std::u16string(u"GONE;ID");
    };
    rs.SetProp(prUpdatingTable, rtl::Variant::FromUString(u"T1"));
    EXPECT_TRUE(rs.UpdTableIsArtificial()) << "a query without tables gets the updating table";
    rs.GetKeyFieldDescs(keys);
    ASSERT_EQ(1u, keys.size()) << "names the set lacks are skipped";
    EXPECT_EQ(u"ID", keys[0]->Name());
    rs.GetKeyFieldDescs(keys);
    EXPECT_EQ(1, hookCalls) << "the second call uses the cached list";
}

}  // namespace

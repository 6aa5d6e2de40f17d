/*
 * Exercises TVxRecordSet block fetching through StandInRecordSet. Its FetchBlock writes rows with
 * ID 1..Rows and NAME "row <id>" into each block the base class hands it, and marks its
 * StandInCommand fetched once a block comes back short. Tests open the set through the fixture's
 * Open, step with GetNextRecord or GetPriorRecord into a RecBuf, and check ids, record numbers,
 * FetchBlockCalls and BlockCount to see how many blocks were read and how many kept.
 * ScrollingRecordSet adds a server-cursor window that can also fetch backwards, and
 * RecordSetConnection drives OpenRecordSet. Tests that reopen reset Delivered first, because
 * FetchBlock continues from it rather than from the cursor.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

#include "core/property_ids.h"
#include "core/vx_connection.h"
#include "rtl/date_time.h"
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
    // The cursor state the set reads and writes. GetPrepared follows it, Execute moves it to
    // csExecuted, and FetchBlock moves it to csFetched when the rows run out.
    TCursorState state = csInactive;
    // Counts Execute calls, so a test can see that Reopen ran the query again.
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
    // Procedure calls are not used by these tests, so building one does nothing.
    void CreateProcCall(const std::u16string&, bool, bool) override {}
};

// A record set that fetches Rows rows (ID 1..Rows, NAME "row <id>") in blocks, and can fail a
// chosen block.
class StandInRecordSet : public TVxRecordSet {
public:
    int Rows = 0;
    int FailOnFetch = 0;  // 1-based number of the FetchBlock call that fails; 0 never
    int FetchBlockCalls = 0;
    // Id of the last row written, running on across blocks and fetch calls. It is the only source
    // of the next id, so it must be reset to 0 before reopening.
    int Delivered = 0;

    // Sets constructed minus sets destroyed. The OpenRecordSet test checks it returns to zero, so
    // no set is leaked.
    static inline int live = 0;

    StandInRecordSet() {
        // The command exists from construction on, so Command() and SetProp work before Open.
        CreateCommand();
        ++live;
    }
    ~StandInRecordSet() override {
        // Close runs here with exceptions ignored, so a set left open, even after a failed fetch,
        // is closed without an exception leaving the destructor.
        rtl::IgnoreExceptions([&] { Close(); });
        --live;
    }

    void CreateCommand() override { SetCommand(std::make_unique<StandInCommand>()); }
    // The cast holds only while the command is the StandInCommand installed by CreateCommand.
    StandInCommand& Command() { return static_cast<StandInCommand&>(*GetCommand()); }
    int BlockCount() const {
        int n = 0;
        // Walks the block manager's list from FirstBlock through Next, counting the blocks the set
        // still holds.
        for (PBlockHeader b = BlockMan->FirstBlock; b; b = b->Next) ++n;
        return n;
    }

protected:
    void CreateFieldDescs() override {
        // Two fields, ID as a 32-bit integer and NAME as an extended string. Each field number is
        // FFields.Count() + 1 taken before the Add, giving 1 and 2.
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
    // Row id into item index of the block.
    void PutRow(PBlockHeader block, int index, int id) {
        // The item at index within the block carries a record, and ItemRecord gives that record's
        // address.
        void* record = ItemRecord(BlockMan->ItemAt(block, index));
        // The record is initialised before either field is put.
        InitRecord(record);
        PutFieldAsVariant(FFields[0], record, rtl::Variant(std::int32_t{id}), true);
        PutFieldAsVariant(FFields[1], record, rtl::Variant::FromUString(u"row " + rtl::IntToStr(id)), true);
    }
    void FetchBlock(PBlockHeader block, bool, int& rowsObtained) override {
        ++FetchBlockCalls;
        rowsObtained = 0;
        // Stops at the block's capacity or when all Rows rows have been delivered, whichever comes
        // first.
        for (int i = 0; i < block->ItemCount && Delivered < Rows; ++i) {
            // The failure comes at the second item, after item 0 is already written, so the
            // exception leaves a partly filled block behind.
            if (FailOnFetch == FetchBlockCalls && i == 1)
                throw rtl::Exception(std::u16string(u"connection lost in block ") + rtl::IntToStr(FetchBlockCalls));
            PutRow(block, i, ++Delivered);
            ++rowsObtained;
        }
        // The end is marked only by a short block. With 10 rows in blocks of 4 the calls give 4, 4
        // and 2, and the third marks csFetched. With 8 rows both full blocks leave the state
        // alone, so a third call returns no rows and marks it.
        if (Delivered >= Rows && rowsObtained < block->ItemCount) Command().state = csFetched;
    }
    void InternalClose() override {
        TVxRecordSet::InternalClose();
        // The base close runs before the command is closed.
        CloseCommand();
    }
};

class RecordSetTest : public ::testing::Test {
protected:
    // Rows, block size and direction are set before Open, because the open already fetches the
    // first block.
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
            // EOF is checked before reading, because a step past the last row yields no new row in
            // buf.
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
    // A forward-only set turns fetch-all off, and setting fetch-all again while forward-only
    // leaves it off.
    EXPECT_FALSE(rs.FetchAllRows()) << "a forward-only set never fetches everything at once";
    rs.SetProp(prFetchAll, rtl::Variant(true));
    EXPECT_FALSE(rs.FetchAllRows());
    rs.SetProp(prUniDirectional, rtl::Variant(false));
    rs.SetProp(prLockFetchAll, rtl::Variant(true));
    rs.SetProp(prFetchAll, rtl::Variant(true));
    EXPECT_FALSE(rs.FetchAllRows()) << "ignored while locked";
    // prFetchRows cannot be read back through GetProp; the tests read it with FetchRows().
    EXPECT_THROW(rs.GetProp(prFetchRows, v), rtl::EAssertionFailed);
}

TEST_F(RecordSetTest, RowsPerBlockStayWithinTheBlockRange) {
    struct Case {
        std::int64_t set;
        int expected;
    };
    // Requested sizes are clamped to 1..65535: 0 and -5 become 1, and 70000 becomes 65535.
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
    // 10 rows in blocks of 4 give blocks of 4, 4 and 2. The short third block ends the cursor, so
    // there is no fourth call.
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
    // Record 6 lies in the second block, as its second item.
    rs.SetRecordNo(6);
    EXPECT_EQ(6, kes::test::CurrentValue(rs, Id()).toInt32());
}

TEST_F(RecordSetTest, ExactBlocksEndWithAnEmptyFetch) {
    Open(8, 4);
    EXPECT_EQ(8u, ReadAllIds().size());
    // With 8 rows both blocks are full, so only a third fetch without rows shows the end.
    EXPECT_EQ(3, rs.FetchBlockCalls) << "the end shows as a fetch without rows";
    EXPECT_EQ(2, rs.BlockCount()) << "the empty block was released";
}

TEST_F(RecordSetTest, ForwardOnlyReusesOneBlock) {
    // 8 rows in blocks of 3 give blocks of 3, 3 and 2. Each new block replaces the last one, so
    // ids 1, 4 and 7 open a block.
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
    // The rows before the held block are gone, so stepping back from the end reports BOF.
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
        // The first call, made by the open, is allowed; every later call cancels.
        cancel = hookCalls > 1;
    };
    int afterCalls = 0;
    rs.FOnAfterFetch = [&] { ++afterCalls; };
    Open(10, 4);
    // The after-fetch hook ran only for the fetch the hook let through.
    EXPECT_EQ(1, afterCalls);
    // A cancelled fetch returns false and marks the cursor fetched, so only the first block's 4
    // rows remain.
    EXPECT_FALSE(rs.Fetch(false));
    EXPECT_EQ(csFetched, rs.Command().state);
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), ReadAllIds());
    EXPECT_EQ(1, rs.FetchBlockCalls);
}

TEST_F(RecordSetTest, BreakStopsTheNextFetchUntilTheNextOpen) {
    Open(10, 4);
    // The break makes the next Fetch throw the canceled message instead of reading.
    rs.BreakFetch();
    try {
        rs.Fetch(false);
        FAIL();
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(u"Query opening was canceled during data fetching", e.message());
    }
    // Close followed by Open clears the break. Delivered is reset because FetchBlock would
    // otherwise continue from 10.
    rs.Close();
    rs.Delivered = 0;
    rs.Open();
    EXPECT_EQ(10u, ReadAllIds().size());
}

TEST_F(RecordSetTest, FailedLaterBlockKeepsTheEarlierRows) {
    // The second FetchBlock call throws at its second item, after writing row 5.
    rs.FailOnFetch = 2;
    Open(10, 4);
    RecBuf buf(rs);
    for (int i = 0; i < 4; ++i) rs.GetNextRecord(buf);
    try {
        // The fifth step needs the second block, so the failure surfaces here.
        rs.GetNextRecord(buf);
        FAIL() << "the failure of the second block is reported";
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(u"connection lost in block 2", e.message());
    }
    EXPECT_TRUE(rs.GetEOF());
    // Only the first block's four rows count; the partly filled block was dropped, and its row 5
    // with it.
    EXPECT_EQ(4, rs.GetRecordCount());
    EXPECT_EQ(1, rs.BlockCount()) << "the failed block was dropped";
    rs.SetRecordNo(3);
    EXPECT_EQ(3, kes::test::CurrentValue(rs, Id()).toInt32());
    rs.Close();
}

TEST_F(RecordSetTest, ForwardOnlyFailureInALaterBlockClosesCleanly) {
    // With blocks of 3, the third call fails, so rows 1..6 from two blocks are read first.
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
    // The failed fetch does not overwrite the row buffer the caller already holds.
    EXPECT_EQ(u"row 6", name.toString()) << "the row already read stays valid";
    EXPECT_LE(rs.BlockCount(), 1);
    rs.GetNextRecord(buf);
    EXPECT_TRUE(rs.GetEOF());
    rs.Close();
    // Close releases the last held block.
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
    // Destroying the set after the failure, without Close, runs Close from the destructor.
    rs.reset();  // the sanitizer build checks that nothing freed is touched or leaked
}

TEST_F(RecordSetTest, FetchAllAndSortingFetchTheRest) {
    Open(9, 4);
    EXPECT_EQ(1, rs.FetchBlockCalls);
    // Sorting needs every row, so the remaining blocks of 4 and 1 are fetched first: 1 + 2 calls.
    rs.SetIndexFieldNames(u"ID DESC");
    EXPECT_EQ(3, rs.FetchBlockCalls) << "sorting fetched the rest first";
    EXPECT_EQ(Texts({u"9", u"8", u"7", u"6", u"5", u"4", u"3", u"2", u"1"}), Column(rs, Id()));
    // An empty index restores fetch order.
    rs.SetIndexFieldNames(u"");
    EXPECT_EQ(Texts({u"1", u"2", u"3", u"4", u"5", u"6", u"7", u"8", u"9"}), Column(rs, Id()));

    StandInRecordSet all;
    all.Rows = 9;
    all.SetProp(prFetchRows, rtl::Variant(std::int32_t{4}));
    // With fetch-all set, the open reads every block, so all 9 rows and the fetched state are
    // there at once.
    all.SetProp(prFetchAll, rtl::Variant(true));
    all.Open();
    EXPECT_EQ(9, all.GetRecordCount());
    EXPECT_EQ(csFetched, all.Command().state);
}

TEST_F(RecordSetTest, FilterAppliesToFetchedBlocks) {
    // The filter is set before the open, so it applies to every block as it arrives.
    rs.SetFilterText(u"ID > 2 AND ID < 9");
    Open(10, 4);
    std::vector<int> recNos;
    EXPECT_EQ((std::vector<int>{3, 4, 5, 6, 7, 8}), ReadAllIds(&recNos));
    // Record numbers count only the rows that pass the filter, 1..6, not the ids.
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5, 6}), recNos);
    EXPECT_EQ(6, rs.GetRecordCount());
}

TEST_F(RecordSetTest, ReopenRunsTheQueryAgain) {
    Open(5, 2);
    EXPECT_EQ(5u, ReadAllIds().size());
    // Delivered restarts at 0 so the reopened cursor yields ids from 1 again.
    rs.Delivered = 0;
    rs.Reopen();
    EXPECT_EQ(2, rs.Command().executions);
    EXPECT_EQ(5u, ReadAllIds().size());
}

TEST_F(RecordSetTest, KeyFieldsByNameAndFromTheKeyListHook) {
    Open(3, 4);
    // Names are separated by semicolons, surrounding spaces are ignored, and the listed order is
    // kept.
    rs.SetProp(prKeyFields, rtl::Variant::FromUString(u"NAME; ID"));
    TFieldDescList keys;
    rs.GetKeyFieldDescs(keys);
    ASSERT_EQ(2u, keys.size());
    EXPECT_EQ(u"NAME", keys[0]->Name());
    EXPECT_EQ(u"ID", keys[1]->Name());
    rs.SetProp(prKeyFields, rtl::Variant::FromUString(u"ID;MISSING"));
    // A name the set lacks makes an explicit key list fail.
    EXPECT_THROW(rs.GetKeyFieldDescs(keys), rtl::Exception);

    rs.SetProp(prKeyFields, rtl::Variant::FromUString(u""));
    int hookCalls = 0;
    // Called only once the explicit list is empty; it returns a list naming one field the set
    // lacks.
    rs.FGetDBKeyList = [&](const std::u16string& table, const std::u16string&) {
        ++hookCalls;
        EXPECT_EQ(u"T1", table);
        return std::u16string(u"GONE;ID");
    };
    rs.SetProp(prUpdatingTable, rtl::Variant::FromUString(u"T1"));
    EXPECT_TRUE(rs.UpdTableIsArtificial()) << "a query without tables gets the updating table";
    rs.GetKeyFieldDescs(keys);
    // Names from the hook that the set lacks are skipped rather than raising an error.
    ASSERT_EQ(1u, keys.size()) << "names the set lacks are skipped";
    EXPECT_EQ(u"ID", keys[0]->Name());
    rs.GetKeyFieldDescs(keys);
    EXPECT_EQ(1, hookCalls) << "the second call uses the cached list";
}

// A set over a scrollable server cursor: it holds one block, a window of rows WindowLow ..
// WindowHigh, and fetches the block after or before it.
class ScrollingRecordSet : public StandInRecordSet {
public:
    // Lowest id held in the current window.
    int WindowLow = 1;
    int WindowHigh = 0;  // no window before the first block
    // Counts every backward call, including one that returns no rows.
    int BackFetches = 0;
    int FailBackFetch = 0;  // 1-based number of the backward fetch that fails; 0 never

protected:
    // Allows the set to fetch backwards; a forward-only set still never does.
    bool CanFetchBack() const override { return true; }
    void FetchBlock(PBlockHeader block, bool fetchBack, int& rowsObtained) override {
        ++FetchBlockCalls;
        rowsObtained = 0;
        // Forward: the next ItemCount ids after the window, capped at Rows. Once WindowHigh
        // reaches Rows, from exceeds to and no rows come back.
        int from = WindowHigh + 1;
        int to = std::min(Rows, WindowHigh + block->ItemCount);
        if (fetchBack) {
            // The counter rises before the check, so FailBackFetch counts attempts, including
            // empty ones.
            if (++BackFetches == FailBackFetch) throw rtl::Exception(std::u16string(u"cursor lost going back"));
            to = WindowLow - 1;
            // Backward: the ItemCount ids before the window, floored at 1. With the window 9..12
            // and blocks of 4, this gives 5..8, then 1..4, then from 1 to 0, which is no rows.
            from = std::max(1, WindowLow - block->ItemCount);
        }
        // Rows are written from item 0 in ascending id order, whichever the direction.
        for (int id = from; id <= to; ++id) PutRow(block, rowsObtained++, id);
        // An empty fetch leaves the window where it was.
        if (rowsObtained > 0) {
            WindowLow = from;
            WindowHigh = to;
        }
        // The cursor stays open: the set may still go back.
    }
};

// Reads the ID field of the current record through the fixture's helper.
int CurrentId(TMemData& data) { return kes::test::CurrentValue(data, data.Fields()[0]).toInt32(); }

TEST(ScrollingRecordSet, WindowMovesForwardAndBackWithContinuousNumbers) {
    ScrollingRecordSet rs;
    rs.Rows = 12;
    rs.SetProp(prFetchRows, rtl::Variant(std::int32_t{4}));
    rs.Open();
    RecBuf buf(rs);
    auto step = [&](bool forward, std::vector<int>& ids, std::vector<int>& recNos) {
        for (;;) {
            if (forward)
                rs.GetNextRecord(buf);
            else
                rs.GetPriorRecord(buf);
            if (forward ? rs.GetEOF() : rs.GetBOF()) return;
            rtl::Variant v;
            rs.GetFieldAsVariant(rs.Fields()[0], buf, v);
            ids.push_back(v.toInt32());
            recNos.push_back(rs.GetRecordNo());
            EXPECT_EQ(1, rs.BlockCount()) << "only the window is held, at row " << v.toInt32();
        }
    };
    std::vector<int> ids, recNos;
    // Forward fetches give 1..4, 5..8, 9..12 and then an empty fetch, with each block replacing
    // the one before.
    step(true, ids, recNos);
    const std::vector<int> up{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_EQ(up, ids);
    EXPECT_EQ(up, recNos);
    EXPECT_EQ(12, rs.GetRecordCount());
    EXPECT_EQ(0, rs.BackFetches);

    ids.clear();
    recNos.clear();
    step(false, ids, recNos);
    const std::vector<int> down{12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
    EXPECT_EQ(down, ids) << "going back fetches the blocks before the window";
    EXPECT_EQ(down, recNos) << "numbers count down from the window's first";
    // Back fetches give 5..8 and 1..4, then a third one finds nothing before id 1.
    EXPECT_EQ(3, rs.BackFetches) << "two blocks back, then none before the first row";
    EXPECT_TRUE(rs.GetBOF());

    ids.clear();
    recNos.clear();
    step(true, ids, recNos);
    EXPECT_EQ(up, ids);
    EXPECT_EQ(up, recNos);
    // After going back to the window 1..4, stepping forward fetches 5..12 again without adding to
    // the count.
    EXPECT_EQ(12, rs.GetRecordCount()) << "rows fetched again are not counted again";
    EXPECT_EQ(12, rs.RowsFetched());
}

TEST(ScrollingRecordSet, FailedBackwardFetchKeepsTheWindow) {
    ScrollingRecordSet rs;
    rs.Rows = 12;
    rs.FailBackFetch = 1;
    rs.SetProp(prFetchRows, rtl::Variant(std::int32_t{4}));
    rs.Open();
    RecBuf buf(rs);
    // Six steps forward leave the window 5..8 held, at id 6.
    for (int i = 0; i < 6; ++i) rs.GetNextRecord(buf);
    EXPECT_EQ(6, CurrentId(rs));
    rs.GetPriorRecord(buf);
    // Id 5 is still inside the window, so this step needs no fetch.
    EXPECT_EQ(5, CurrentId(rs));
    try {
        // Id 4 lies before the window, so the first backward fetch is needed, and it fails.
        rs.GetPriorRecord(buf);
        FAIL() << "the failure is reported";
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(u"cursor lost going back", e.message());
    }
    EXPECT_TRUE(rs.GetBOF());
    EXPECT_EQ(1, rs.BlockCount());
    // Record 7 is still in the held window 5..8, with its number unchanged.
    rs.SetRecordNo(7);
    EXPECT_EQ(7, CurrentId(rs)) << "the window's rows stay readable";
    EXPECT_EQ(7, rs.GetRecordNo());
}

TEST(ScrollingRecordSet, ForwardOnlySetsNeverGoBack) {
    ScrollingRecordSet rs;
    rs.Rows = 8;
    rs.SetProp(prFetchRows, rtl::Variant(std::int32_t{4}));
    rs.SetProp(prUniDirectional, rtl::Variant(true));
    rs.Open();
    RecBuf buf(rs);
    for (int i = 0; i < 6; ++i) rs.GetNextRecord(buf);
    // Forward-only: no backward fetch happens, even though CanFetchBack is true.
    rs.GetPriorRecord(buf);
    EXPECT_TRUE(rs.GetBOF());
    EXPECT_EQ(0, rs.BackFetches);
}

TEST_F(RecordSetTest, BookmarkIntoAReleasedBlockDoesNotLandInALaterOne) {
    // Forward-only with blocks of 4: after 11 steps only the third block, ids 9..12, is held.
    Open(20, 4, true);
    RecBuf buf(rs);
    rs.GetNextRecord(buf);
    TRecBookmark first;
    rs.GetBookmark(&first);
    EXPECT_EQ(1, first.Order);
    for (int i = 0; i < 10; ++i) rs.GetNextRecord(buf);
    ASSERT_EQ(11, CurrentId(rs));
    const int fetches = rs.FetchBlockCalls;
    // The third block may well sit where the first one was.
    rs.SetToBookmark(&first);
    EXPECT_EQ(11, CurrentId(rs)) << "record 1 is gone; the set stays where it was";
    EXPECT_EQ(11, rs.GetRecordNo());
    EXPECT_EQ(fetches, rs.FetchBlockCalls) << "no reading on to the end in search of it";
    // Record 14 lies in the next block of 13..16, which is fetched to reach it.
    rs.SetRecordNo(14);
    EXPECT_EQ(14, CurrentId(rs)) << "a later number is fetched on demand";
    // Record 11 lies before the held block, so the set stays at 14.
    rs.SetRecordNo(11);
    EXPECT_EQ(14, CurrentId(rs));

    TRecBookmark here;
    rs.GetBookmark(&here);
    rs.GetNextRecord(buf);
    EXPECT_EQ(15, CurrentId(rs));
    rs.SetToBookmark(&here);
    EXPECT_EQ(14, CurrentId(rs)) << "a bookmark inside the current block still works";
}

TEST_F(RecordSetTest, ForwardOnlyDeleteOfTheLastRowOfABlock) {
    Open(8, 4, true);
    RecBuf buf(rs);
    for (int i = 0; i < 4; ++i) rs.GetNextRecord(buf);
    ASSERT_EQ(4, rs.GetRecordNo());
    // Row 4 is the last of its block, so deleting it fetches the block 5..8 to find a current
    // record.
    rs.DeleteRecord();
    EXPECT_EQ(5, CurrentId(rs)) << "the next block was fetched";
    EXPECT_EQ(4, rs.GetRecordNo()) << "it takes the deleted record's number";
    EXPECT_EQ(7, rs.GetRecordCount());
    EXPECT_EQ(1, rs.BlockCount());
    rs.GetNextRecord(buf);
    EXPECT_EQ(6, CurrentId(rs));
    EXPECT_EQ(5, rs.GetRecordNo());
    // The last row of all: no further block, the record leaves the chain.
    rs.GetNextRecord(buf);
    rs.GetNextRecord(buf);
    ASSERT_EQ(8, CurrentId(rs));
    rs.DeleteRecord();
    EXPECT_EQ(6, rs.GetRecordCount());
    // With no next row, the current record falls back to the previous one.
    EXPECT_EQ(7, CurrentId(rs));
    rs.Close();
    EXPECT_EQ(0, rs.BlockCount());
}

TEST_F(RecordSetTest, BreakDuringNavigationKeepsTheRowsRead) {
    Open(10, 4);
    RecBuf buf(rs);
    for (int i = 0; i < 4; ++i) rs.GetNextRecord(buf);
    rs.BreakFetch();
    // The fifth step needs a new block, and the break makes that fetch throw instead.
    EXPECT_THROW(rs.GetNextRecord(buf), rtl::Exception);
    EXPECT_TRUE(rs.GetEOF());
    EXPECT_EQ(1, rs.FetchBlockCalls) << "nothing was fetched after the break";
    rs.SetRecordNo(2);
    EXPECT_EQ(2, CurrentId(rs));
    // The next execution clears the break.
    rs.Delivered = 0;
    rs.Reopen();
    EXPECT_EQ(10u, ReadAllIds().size());
}

TEST_F(RecordSetTest, CancelledFetchIsNotRetriedAndFetchAllStops) {
    int hookCalls = 0;
    // The third call cancels: the open's fetch-all gets blocks 1..4 and 5..8 first.
    rs.FOnBeforeFetch = [&](bool& cancel) { cancel = ++hookCalls == 3; };
    rs.SetProp(prFetchAll, rtl::Variant(true));
    Open(20, 4);
    EXPECT_EQ(2, rs.FetchBlockCalls) << "fetch-all stopped at the cancel";
    EXPECT_EQ(8, rs.GetRecordCount());
    EXPECT_EQ(csFetched, rs.Command().state);
    EXPECT_FALSE(rs.Fetch(false));
    // Once the cursor is marked fetched, Fetch returns false without calling the hook.
    EXPECT_EQ(3, hookCalls) << "a fetched cursor asks no more";
}

TEST_F(RecordSetTest, DateBuffersForMappingConverters) {
    Open(1, 4);
    const double when = rtl::EncodeDate(2024, 2, 29) + rtl::EncodeTime(12, 34, 56, 789);
    const rtl::TTimeStamp ts = rtl::DateTimeToTimeStamp(when);
    double source = when;
    std::int32_t id = 5;
    // Types other than dates and times are handed back as the source pointer itself, with no
    // buffer made.
    EXPECT_EQ(&id, rs.GetBufForDataMappingConverter(&id, dtInt32, true, false)) << "other types use the source";

    // A date buffer holds the time stamp's Date as a 32-bit integer, and a time buffer holds its
    // Time.
    void* date = rs.GetBufForDataMappingConverter(&source, dtDate, true, false);
    EXPECT_EQ(ts.Date, *static_cast<std::int32_t*>(date));
    void* time = rs.GetBufForDataMappingConverter(&source, dtTime, true, false);
    EXPECT_EQ(ts.Time, *static_cast<std::int32_t*>(time));
    void* stamp = rs.GetBufForDataMappingConverter(&source, dtDateTime, true, false);
    // The date-time buffer is a double in milliseconds: the day count times 86400000 plus the
    // milliseconds of the time of day.
    EXPECT_DOUBLE_EQ(static_cast<double>(ts.Date) * 86400000.0 + ts.Time, *static_cast<double*>(stamp));
    // With the third argument false, the buffer is only allocated and left zero.
    void* empty = rs.GetBufForDataMappingConverter(&source, dtDate, false, false);
    EXPECT_EQ(0, *static_cast<std::int32_t*>(empty)) << "without conversion the buffer is only made";

    double back = 0;
    // Writing back a date-time buffer restores the original double to within 1e-8.
    rs.PutBufAfterDataMappingConverter(stamp, &back, dtDateTime, false);
    EXPECT_NEAR(when, back, 1e-8);
    // A date buffer carries no time of day, so only the whole-day part comes back.
    rs.PutBufAfterDataMappingConverter(date, &back, dtDate, false);
    EXPECT_DOUBLE_EQ(std::floor(when), back);
    back = 7;
    rs.PutBufAfterDataMappingConverter(&id, &back, dtInt32, false);
    EXPECT_EQ(7, back) << "other types are not written back";
    // The converter buffers belong to the caller and are freed with Marshal::FreeHGlobal.
    for (void* p : {date, time, stamp, empty}) Marshal::FreeHGlobal(p);
}

TEST(GenerateTableName, NamesTheFieldsTable) {
    StandInRecordSet rs;
    TVxTableInfo* table = rs.TablesInfo().Add();
    table->SetTableName(u"ORDERS");
    TVxFieldDesc field(nullptr);
    // A field with no table info gives an empty name, as does a null field below.
    EXPECT_EQ(u"", GenerateTableName(&field));
    field.FTableInfo = table;
    EXPECT_EQ(u"ORDERS", GenerateTableName(&field));
    EXPECT_EQ(u"", GenerateTableName(nullptr));
}

// A connection whose record sets are the stand-ins.
class RecordSetConnection : public TVxConnection {
public:
    // Row count given to each record set this connection creates.
    int rows = 0;
    bool failExecute = false;
    std::unique_ptr<TVxRecordSet> CreateRecordSet() override {
        auto rs = std::make_unique<StandInRecordSet>();
        rs->Rows = rows;
        rs->SetProp(prFetchRows, rtl::Variant(std::int32_t{2}));
        // The before-fetch hook throws, so the open's first fetch fails.
        if (failExecute) rs->FOnBeforeFetch = [](bool&) { throw rtl::Exception(std::u16string(u"no rows for you")); };
        return rs;
    }
    // The record sets' command class, which also names the connection's dialect.
    std::unique_ptr<TVxCommand> CreateCommand() override { return std::make_unique<StandInCommand>(); }
    std::unique_ptr<TVxTransaction> CreateTransaction() override { return nullptr; }
    void Disconnect() override {}
    void Ping() override {}
    void AssignConnect(TVxConnection*) override {}
    void CheckIsValid() override {}
    std::u16string GetServerVersion() override { return {}; }
    std::u16string GetServerVersionFull() override { return {}; }
    std::u16string GetClientVersion() override { return {}; }
};

TEST(OpenRecordSet, GivesAFullyFetchedSetOrNothing) {
    RecordSetConnection connection;
    connection.rows = 5;
    // The named parameter :low is rewritten as a ? placeholder in the command's SQL.
    std::unique_ptr<TVxRecordSet> rs = connection.OpenRecordSet(u"SELECT ID, NAME FROM T WHERE ID > :low");
    ASSERT_NE(nullptr, rs);
    EXPECT_EQ(&connection, rs->GetConnection());
    EXPECT_EQ(u"SELECT ID, NAME FROM T WHERE ID > ?", rs->GetCommand()->SQL());
    EXPECT_FALSE(rs->FlatBuffers());
    EXPECT_TRUE(rs->LongStrings());
    // The set is opened with fetch-all and without flat buffers.
    EXPECT_TRUE(rs->FetchAllRows());
    EXPECT_EQ(5, rs->GetRecordCount()) << "every row was fetched at open";
    EXPECT_EQ(csFetched, rs->GetCommand()->GetCursorState());
    // With a null buffer the step only moves the cursor to the first record.
    rs->GetNextRecord(nullptr);
    EXPECT_EQ(1, CurrentId(*rs)) << "the caller starts at the first record";
    rs.reset();
    EXPECT_EQ(0, StandInRecordSet::live);

    connection.rows = 0;
    // A query that yields no rows gives a null pointer, and the set it built is destroyed.
    EXPECT_EQ(nullptr, connection.OpenRecordSet(u"SELECT ID, NAME FROM T"));
    EXPECT_EQ(0, StandInRecordSet::live) << "no record set is left behind";

    connection.rows = 5;
    connection.failExecute = true;
    // A failing fetch propagates out of OpenRecordSet, and the set that was being opened is still
    // destroyed.
    EXPECT_THROW(connection.OpenRecordSet(u"SELECT ID, NAME FROM T"), rtl::Exception);
    EXPECT_EQ(0, StandInRecordSet::live);

}

}  // namespace

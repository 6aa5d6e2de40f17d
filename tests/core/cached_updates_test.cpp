/*
 * Tests the cached-updates mode of TMemData. Edits, appends and deletes are kept in a cache until
 * ApplyUpdates hands each one to the OnApplyRecord callback; CommitUpdates makes the applied ones
 * final, and CancelUpdates, RevertRecord or RestoreUpdates take them back. The fixture fills four
 * rows, switches caching on, registers the two record buffers the callback reads from, and
 * installs a callback that logs each call and answers from a queue. Tests put answers in the queue
 * before ApplyUpdates, then inspect the log, the visible rows and each record's update status or
 * result.
 */
#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include "core/cached_updates.h"
#include "core/mem_data_set.h"
#include "mem_data_fixture.h"
#include "rtl/exceptions.h"

namespace {

using namespace core;
using kes::test::AddField;
using kes::test::AppendRow;
using kes::test::Column;
using kes::test::CurrentValue;
using kes::test::OpenWithFields;
using kes::test::RecBuf;
using kes::test::Texts;

// N and S only wrap an int and a UTF-16 text as variants, so row values and edits stay short.
rtl::Variant N(std::int32_t v) { return rtl::Variant(v); }
rtl::Variant S(const char16_t* t) { return rtl::Variant::FromUString(t); }

// Rows 1..4 with names a..d, then cached updates on.
class CachedUpdatesTest : public ::testing::Test {
protected:
    void SetUp() override {
        id = AddField(data, u"ID", dtInt32);
        name = AddField(data, u"NAME", dtExtString);
        OpenWithFields(data);
        const char16_t* names[] = {u"a", u"b", u"c", u"d"};
        for (int i = 0; i < 4; ++i) AppendRow(data, {N(i + 1), S(names[i])});
        // Caching is switched on only after the four rows are in, so those rows start unmodified
        // and only the tests' own changes enter the cache.
        data.SetCachedUpdates(true);
        newBuf = std::make_unique<RecBuf>(data);
        oldBuf = std::make_unique<RecBuf>(data);
        // The callback reads the id from newBuf, so these buffers have to be registered before any
        // ApplyUpdates call.
        data.SetCacheRecBuf(newBuf->get(), oldBuf->get());
        data.OnApplyRecord = [this](TUpdateRecKind kind, TUpdateRecAction& action, bool last) {
            // The record comes in the new buffer; a deleted record is hidden in the set itself.
            rtl::Variant v;
            data.GetFieldAsVariant(id, newBuf->get(), v);
            // One entry is logged per call, so a record that is asked again after a suspend or
            // retry shows up more than once.
            applied.push_back({kind, v.toInt32(), last});
            // An empty queue answers urApplied, so tests that queue nothing see every record
            // applied on its first call.
            if (!answers.empty()) {
                action = answers.front();
                answers.pop_front();
            } else {
                action = urApplied;
            }
        };
    }
    // Record numbers here are 1-based positions in the visible rows, not id values; Update(1, ...)
    // changes the first row shown.
    void Update(int recNo, const char16_t* value) {
        data.SetRecordNo(recNo);
        RecBuf buf(data);
        data.GetRecord(buf);
        // Edit, put and post make one cached change. A second Update on the same record still
        // keeps the values from before the first one as its old record.
        data.EditRecord(buf);
        data.PutFieldAsVariant(name, buf, S(value));
        data.PostRecord(buf);
    }
    void Insert(int value) {
        RecBuf buf(data);
        data.PutFieldAsVariant(id, buf, N(value));
        data.PutFieldAsVariant(name, buf, S(u"new"));
        // The appended row always gets the name new, which the column checks look for.
        data.AppendRecord(buf);
    }
    // Deletes by position, so after an insert or delete the same number can reach a different id.
    void Delete(int recNo) {
        data.SetRecordNo(recNo);
        data.DeleteRecord();
    }
    // Walks from the start with GetNextRecord until the row with this id is current, then returns
    // its apply result; urNone means no visible row had the id.
    TUpdateRecAction ResultOf(int idValue) {
        data.SetToBegin();
        for (;;) {
            data.GetNextRecord(nullptr);
            if (data.GetEOF()) return urNone;
            if (CurrentValue(data, id).toInt32() == idValue) return data.GetUpdateResult();
        }
    }
    // One logged callback call: the kind of change, the id read from newBuf, and the flag that
    // marks the final record of the pass.
    struct Applied {
        TUpdateRecKind kind;
        int id;
        bool last;
    };
    TMemData data;
    std::unique_ptr<RecBuf> newBuf, oldBuf;
    TFieldDesc *id{}, *name{};
    std::vector<Applied> applied;
    // Answers are handed out front first, one per callback call. Leftover answers stay for the
    // next ApplyUpdates unless a test reassigns the queue.
    std::deque<TUpdateRecAction> answers;
};

TEST_F(CachedUpdatesTest, StatusesOfChangedRecords) {
    Update(2, u"B1");
    EXPECT_EQ(isUpdated, data.GetUpdateStatus());
    Update(2, u"B2");
    Insert(5);
    EXPECT_EQ(isAppended, data.GetUpdateStatus());
    Delete(3);
    // Four original rows, one append and one delete leave four visible rows: a, the twice-edited
    // B2, d and new.
    EXPECT_EQ(Texts({u"a", u"B2", u"d", u"new"}), Column(data, name)) << "a deleted record is hidden";
    EXPECT_EQ(4, data.GetRecordCount());
    EXPECT_TRUE(data.GetUpdatesPending());
    EXPECT_TRUE(data.HasUpdatedOrDeletedRecords());

    data.SetRecordNo(2);
    RecBuf old(data);
    // GetOldRecord fills the buffer with the values the current record had before its first cached
    // update.
    data.GetOldRecord(old);
    rtl::Variant v;
    data.GetFieldAsVariant(name, old, v);
    EXPECT_EQ(u"b", v.toString()) << "the rollback record keeps the values before the first update";
}

TEST_F(CachedUpdatesTest, CancelRestoresEverything) {
    Update(1, u"A1");
    Update(1, u"A2");
    Insert(5);
    Delete(2);
    // One cancel undoes every kind at once: both edits of record 1, the append and the delete.
    data.CancelUpdates();
    EXPECT_EQ(Texts({u"a", u"b", u"c", u"d"}), Column(data, name));
    EXPECT_EQ(4, data.GetRecordCount());
    EXPECT_FALSE(data.GetUpdatesPending());
    data.SetRecordNo(1);
    EXPECT_EQ(isUnmodified, data.GetUpdateStatus());
}

TEST_F(CachedUpdatesTest, RevertOneRecord) {
    Update(3, u"C1");
    Update(1, u"A1");
    data.SetRecordNo(3);
    // Reverting record 3 undoes only its own change; the edit of record 1 stays, so updates remain
    // pending.
    data.RevertRecord();
    EXPECT_EQ(Texts({u"A1", u"b", u"c", u"d"}), Column(data, name));
    EXPECT_TRUE(data.GetUpdatesPending());
}

TEST_F(CachedUpdatesTest, DeletingAppendedRecords) {
    Insert(5);
    // Record 5 is the appended id-5 row.
    Delete(5);
    EXPECT_EQ(4, data.GetRecordCount());
    EXPECT_FALSE(data.GetUpdatesPending()) << "an appended record that was never applied goes at once";

    Insert(6);
    data.ApplyUpdates(kAllUpdateKinds);
    // After the apply, the id-6 row (record 5 now) is no longer a never-applied append, so
    // deleting it is cached as a delete and stays pending until CommitUpdates removes it.
    Delete(5);
    EXPECT_EQ(isDeleted, data.GetUpdateStatus());
    EXPECT_TRUE(data.GetUpdatesPending());
    data.CommitUpdates();
    EXPECT_EQ(Texts({u"1", u"2", u"3", u"4"}), Column(data, id));
}

TEST_F(CachedUpdatesTest, ApplyAndCommit) {
    Update(2, u"B1");
    Insert(5);
    Delete(1);
    // The log expects the update of id 2, then the insert, then the delete, with last set only on
    // the delete.
    data.ApplyUpdates(kAllUpdateKinds);
    ASSERT_EQ(3u, applied.size());
    EXPECT_EQ(ukUpdate, applied[0].kind);
    EXPECT_EQ(2, applied[0].id);
    EXPECT_EQ(ukInsert, applied[1].kind);
    EXPECT_EQ(ukDelete, applied[2].kind);
    EXPECT_TRUE(applied[2].last);
    EXPECT_FALSE(data.GetUpdatesPending());
    data.CommitUpdates();
    // After commit the deleted a is gone and the edit and append are final, so record 1 reads as
    // unmodified again.
    EXPECT_EQ(Texts({u"B1", u"c", u"d", u"new"}), Column(data, name));
    data.SetRecordNo(1);
    EXPECT_EQ(isUnmodified, data.GetUpdateStatus());
    EXPECT_EQ(4, data.GetRecordCount());
}

TEST_F(CachedUpdatesTest, OnlyTheRequestedKinds) {
    Update(2, u"B1");
    Insert(5);
    Delete(1);
    // Only inserts are asked for, so the update and the delete are never sent to the callback.
    data.ApplyUpdates(kUpdateKindInsert);
    ASSERT_EQ(1u, applied.size());
    EXPECT_EQ(ukInsert, applied[0].kind);
    EXPECT_EQ(urFail, ResultOf(2)) << "kinds not asked for stay pending as failed";
    EXPECT_EQ(urApplied, ResultOf(5));
    EXPECT_TRUE(data.HasUpdatedOrDeletedRecords());
}

TEST_F(CachedUpdatesTest, SuspendedRecordsTakeTheFinalAnswer) {
    Update(1, u"A1");
    Update(2, u"B1");
    Update(3, u"C1");
    // Trace: records 1 and 2 answer urSuspended and record 3 answers urApplied; both suspended
    // records end with record 3's urApplied result.
    answers = {urSuspended, urSuspended, urApplied};
    data.ApplyUpdates(kAllUpdateKinds);
    EXPECT_EQ(urApplied, ResultOf(1));
    EXPECT_EQ(urApplied, ResultOf(2));
    EXPECT_EQ(urApplied, ResultOf(3));

    data.CancelUpdates();
    Update(1, u"A1");
    Update(2, u"B1");
    Update(3, u"C1");
    applied.clear();
    // Trace: the calls go 1 suspended, 2 suspended, 3 retry, then 1, 2 and 3 again, each applied,
    // which gives six log entries.
    answers = {urSuspended, urSuspended, urRetry, urApplied, urApplied, urApplied};
    data.ApplyUpdates(kAllUpdateKinds);
    ASSERT_EQ(6u, applied.size());
    EXPECT_EQ(1, applied[3].id) << "a retry starts again at the first suspended record";
    EXPECT_FALSE(data.GetUpdatesPending());
}

TEST_F(CachedUpdatesTest, FailedApplyKeepsTheOldValues) {
    // Each of the three failing answers runs through the same steps. The queued urFail stops a
    // retry's repeated call from getting urApplied from the empty queue.
    for (TUpdateRecAction answer : {urFail, urAbort, urRetry}) {
        SCOPED_TRACE(answer);
        Update(2, u"B1");
        answers = {answer, urFail};
        data.ApplyUpdates(kAllUpdateKinds);
        EXPECT_TRUE(data.GetUpdatesPending());
        data.SetRecordNo(2);
        // Reverting a record whose apply failed gives back its value from before the edit.
        data.RevertRecord();
        EXPECT_EQ(Texts({u"a", u"b", u"c", u"d"}), Column(data, name));
        Update(3, u"C1");
        answers = {answer, urFail};
        data.ApplyUpdates(kAllUpdateKinds);
        // A cancel after a failed apply also restores the old values.
        data.CancelUpdates();
        EXPECT_EQ(Texts({u"a", u"b", u"c", u"d"}), Column(data, name));
    }
}

TEST_F(CachedUpdatesTest, RestoreAfterAnApplyLetsItRunAgain) {
    Update(2, u"B1");
    data.ApplyUpdates(kAllUpdateKinds);
    EXPECT_FALSE(data.GetUpdatesPending());
    // RestoreUpdates marks the applied but uncommitted change as pending again, so a later cancel
    // still sees it.
    data.RestoreUpdates();
    EXPECT_TRUE(data.GetUpdatesPending());
    data.CancelUpdates();
    EXPECT_EQ(Texts({u"a", u"b", u"c", u"d"}), Column(data, name)) << "the values before the apply came back";
}

TEST_F(CachedUpdatesTest, CallbackFailurePropagatesAndStaysPending) {
    Update(2, u"B1");
    Update(3, u"C1");
    // Replacing the callback means the fixture's log and answer queue take no part in this test.
    data.OnApplyRecord = [](TUpdateRecKind, TUpdateRecAction&, bool) {
        throw rtl::Exception(std::u16string(u"server said no"));
    };
    try {
        data.ApplyUpdates(kAllUpdateKinds);
        // Reached only if ApplyUpdates returns instead of throwing.
        FAIL();
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(u"server said no", e.message());
    }
    EXPECT_EQ(2, data.GetRecordNo()) << "the failed record becomes current";
    // The record where the callback threw is left with an urFail result.
    EXPECT_EQ(urFail, data.GetUpdateResult());
    EXPECT_TRUE(data.GetUpdatesPending());
    data.CancelUpdates();
    EXPECT_EQ(Texts({u"a", u"b", u"c", u"d"}), Column(data, name));
}

TEST_F(CachedUpdatesTest, SwitchingOffCancels) {
    Update(4, u"D1");
    // Turning caching off drops the cached edit of record 4 instead of applying it.
    data.SetCachedUpdates(false);
    EXPECT_EQ(Texts({u"a", u"b", u"c", u"d"}), Column(data, name));
}

TEST_F(CachedUpdatesTest, SortedSetKeepsItsOrderThroughRevert) {
    // With the index on NAME descending, record numbers follow the sorted order, so record 4 is
    // the row named a.
    data.SetIndexFieldNames(u"NAME DESC");
    EXPECT_EQ(Texts({u"d", u"c", u"b", u"a"}), Column(data, name));
    // Renaming a to z moves it to the top: z, d, c, b.
    Update(4, u"z");
    EXPECT_EQ(Texts({u"z", u"d", u"c", u"b"}), Column(data, name));
    // Cancelling puts the old value back at its sorted place at the end.
    data.CancelUpdates();
    EXPECT_EQ(Texts({u"d", u"c", u"b", u"a"}), Column(data, name));
}

}  // namespace

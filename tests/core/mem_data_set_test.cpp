/*
 * Tests navigation, inserting, deleting, updating, sorting, filtering and bookmarks of TMemData.
 * The fixture opens a set with an int32 ID, a heap-string NAME and a wide field whose name
 * contains a space. Rows are appended with AppendRow and read back with Column and CurrentValue.
 * NumbersConsecutive walks the whole set and checks that the record numbers run from 1 to the
 * count, a rule that inserts, deletes, sorts and filters must keep. The insert test shows that the
 * numbering rests on an Order value for each item plus a RecordNoOffset.
 */
#include <gtest/gtest.h>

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

// Shorthands for integer and text variants in row lists.
rtl::Variant N(std::int32_t v) { return rtl::Variant(v); }
rtl::Variant S(const char16_t* t) { return rtl::Variant::FromUString(t); }

class MemDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        id = AddField(data, u"ID", dtInt32);
        name = AddField(data, u"NAME", dtExtString);
        two = AddField(data, u"Two Words", dtWideString, 10);
        OpenWithFields(data);
    }
    void Fill(int n) {
        // Each row's ID equals its position; the two text values are the same in every row.
        for (int i = 1; i <= n; ++i) AppendRow(data, {N(i), S(u"n"), S(u"w")});
    }
    // Record numbers of all visible records in order, and whether they are 1..count.
    bool NumbersConsecutive() {
        data.SetToBegin();
        int expected = 1;
        for (;;) {
            // A null buffer moves the position without copying a record.
            data.GetNextRecord(nullptr);
            if (data.GetEOF()) break;
            if (data.GetRecordNo() != expected) return false;
            ++expected;
        }
        // Comparing with the count also catches records that are counted but not visited, for
        // example records hidden by a filter.
        return expected - 1 == data.GetRecordCount();
    }
    TMemData data;
    TFieldDesc *id{}, *name{}, *two{};
};

// On an empty set both BOF and EOF hold, and SetRecordNo(1) is ignored, so the number stays 0.
TEST_F(MemDataTest, EmptySetIsAtBothEnds) {
    EXPECT_TRUE(data.GetBOF());
    EXPECT_TRUE(data.GetEOF());
    RecBuf buf(data);
    data.GetNextRecord(buf);
    EXPECT_TRUE(data.GetEOF());
    data.SetRecordNo(1);
    EXPECT_EQ(0, data.GetRecordNo());
    EXPECT_EQ(0, data.GetRecordCount());
}

// Stepping past the last record sets EOF, and one step back from EOF reaches record 3. A step back
// from record 1 reaches BOF. SetRecordNo ignores 0 and any number beyond the count.
TEST_F(MemDataTest, NavigationBothWays) {
    Fill(3);
    EXPECT_EQ(3, data.GetRecordCount());
    data.SetToBegin();
    EXPECT_TRUE(data.GetBOF());
    data.GetNextRecord(nullptr);
    EXPECT_EQ(1, CurrentValue(data, id).toInt32());
    EXPECT_FALSE(data.GetBOF());
    data.GetNextRecord(nullptr);
    data.GetNextRecord(nullptr);
    EXPECT_EQ(3, data.GetRecordNo());
    data.GetNextRecord(nullptr);
    EXPECT_TRUE(data.GetEOF());
    data.GetPriorRecord(nullptr);
    EXPECT_EQ(3, CurrentValue(data, id).toInt32());
    data.GetPriorRecord(nullptr);
    data.GetPriorRecord(nullptr);
    data.GetPriorRecord(nullptr);
    EXPECT_TRUE(data.GetBOF());
    data.SetRecordNo(2);
    EXPECT_EQ(2, CurrentValue(data, id).toInt32());
    data.SetRecordNo(7);
    EXPECT_EQ(2, data.GetRecordNo()) << "a number beyond the last record leaves the position";
    data.SetRecordNo(0);
    EXPECT_EQ(2, data.GetRecordNo());
}

// Inserting at record 3 of 20 puts the new record before the current one. The shorter side is
// renumbered: the records before it are numbered down instead of the 18 after it being numbered
// up. The first item's Order therefore drops to 0 or below, and RecordNoOffset becomes 1 so that
// numbering still starts at 1.
TEST_F(MemDataTest, InsertNearTheStartRenumbersTheShortHalf) {
    Fill(20);
    data.SetRecordNo(3);
    RecBuf buf(data);
    data.PutFieldAsVariant(id, buf, N(100));
    data.InsertRecord(buf);
    EXPECT_EQ(21, data.GetRecordCount());
    EXPECT_EQ(3, data.GetRecordNo());
    EXPECT_EQ(1, data.RecordNoOffset()) << "the records before the new one were numbered down";
    EXPECT_LE(data.GetFirstItem()->Order, 0);
    EXPECT_TRUE(NumbersConsecutive());
    const auto ids = Column(data, id);
    // Only the first four IDs are compared: the new 100 is at position 3 and the old third record
    // has moved to 4.
    EXPECT_EQ(Texts({u"1", u"2", u"100", u"3"}), std::vector<std::u16string>(ids.begin(), ids.begin() + 4));
    data.SetRecordNo(4);
    EXPECT_EQ(3, CurrentValue(data, id).toInt32());
}

// Each number refers to the current, shrinking set. Record 2 of 10 is ID 2, then record 8 is ID 9,
// record 1 is ID 1 and record 7 is ID 10, which leaves IDs 3 to 8. Record 6 is then ID 8. Deleting
// everything ends with both BOF and EOF set.
TEST_F(MemDataTest, DeleteKeepsNumbersConsecutive) {
    Fill(10);
    for (int recNo : {2, 8, 1, 7}) {
        data.SetRecordNo(recNo);
        data.DeleteRecord();
        EXPECT_TRUE(NumbersConsecutive()) << "after deleting record " << recNo;
    }
    EXPECT_EQ(Texts({u"3", u"4", u"5", u"6", u"7", u"8"}), Column(data, id));
    data.SetRecordNo(6);
    data.DeleteRecord();
    EXPECT_EQ(Texts({u"3", u"4", u"5", u"6", u"7"}), Column(data, id));
    while (data.GetRecordCount() > 0) {
        data.SetRecordNo(1);
        data.DeleteRecord();
    }
    EXPECT_TRUE(data.GetBOF() && data.GetEOF());
}

// The record is read, put into edit, changed in the buffer, and written back to position 2 by
// UpdateRecord.
TEST_F(MemDataTest, UpdateWritesTheCurrentRecord) {
    Fill(2);
    data.SetRecordNo(2);
    RecBuf buf(data);
    data.GetRecord(buf);
    data.EditRecord(buf);
    data.PutFieldAsVariant(name, buf, S(u"changed"));
    data.UpdateRecord(buf);
    EXPECT_EQ(Texts({u"n", u"changed"}), Column(data, name));
}

// Fields are separated by ";" or "," and empty entries are skipped. Names quoted with [] or '' may
// contain spaces. Modifiers, which ignore case, choose the direction (ASC or DESC) and the sort
// type (CIS for case-insensitive, BIN for binary); the default is ascending and case-sensitive.
// Two direction or two type modifiers, two names without a separator, or a stray "+" raise the
// format error. An unknown field raises an error that names it.
TEST_F(MemDataTest, IndexFieldNamesTable) {
    struct Case {
        const char16_t* text;
        std::vector<std::u16string> fields;
        std::vector<bool> descending;
        std::vector<TSortType> kinds;
        const char16_t* error;
    };
    const Case cases[] = {
        {u"ID;NAME DESC", {u"ID", u"NAME"}, {false, true}, {stCaseSensitive, stCaseSensitive}, nullptr},
        {u"ID,NAME DESC CIS", {u"ID", u"NAME"}, {false, true}, {stCaseSensitive, stCaseInsensitive}, nullptr},
        {u"[Two Words]", {u"Two Words"}, {false}, {stCaseSensitive}, nullptr},
        {u";ID bin", {u"ID"}, {false}, {stBinary}, nullptr},
        {u"'NAME' asc", {u"NAME"}, {false}, {stCaseSensitive}, nullptr},
        {u"ID ASC DESC", {}, {}, {}, u"Invalid IndexFieldNames format!"},
        {u"ID CIS BIN", {}, {}, {}, u"Invalid IndexFieldNames format!"},
        {u"ID NAME", {}, {}, {}, u"Invalid IndexFieldNames format!"},
        {u"ID ; +", {}, {}, {}, u"Invalid IndexFieldNames format!"},
        {u"C", {}, {}, {}, u"Field C not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(rtl::Utf16ToUtf8(c.text));
        // A fresh set is built for each case, because a failed parse must leave the index list
        // empty.
        TMemData d;
        AddField(d, u"ID", dtInt32);
        AddField(d, u"NAME", dtExtString);
        AddField(d, u"Two Words", dtInt32);
        OpenWithFields(d);
        if (c.error) {
            try {
                d.SetIndexFieldNames(c.text);
                ADD_FAILURE() << "accepted";
            } catch (const rtl::Exception& e) {
                EXPECT_EQ(std::u16string(c.error), e.message());
            }
            EXPECT_EQ(0, d.GetIndexFieldCount()) << "the index fields stay cleared after an error";
            continue;
        }
        d.SetIndexFieldNames(c.text);
        ASSERT_EQ(static_cast<int>(c.fields.size()), d.GetIndexFieldCount());
        for (int i = 0; i < d.GetIndexFieldCount(); ++i) {
            EXPECT_EQ(c.fields[static_cast<std::size_t>(i)], d.GetIndexField(i).FieldDesc->Name());
            EXPECT_EQ(c.descending[static_cast<std::size_t>(i)], d.GetIndexField(i).DescendingOrder);
            EXPECT_EQ(c.kinds[static_cast<std::size_t>(i)], d.GetIndexField(i).SortType);
        }
    }
}

// The default NAME sort puts nulls first and "pear" last. BIN compares code units, so capitals
// come before lower case ("Banana" before "apple"). An empty index list brings back the append
// order with consecutive numbers.
TEST_F(MemDataTest, SortingAndRestoringTheOrder) {
    const char16_t* names[] = {u"pear", u"Apple", u"fig", u"apple", u"Banana"};
    int i = 1;
    for (const char16_t* n : names) AppendRow(data, {N(i++), S(n), S(u"")});
    // The null NAME shows where nulls go in each direction.
    AppendRow(data, {N(6), rtl::Variant::Null(), S(u"")});
    data.SetIndexFieldNames(u"NAME");
    const auto sorted = Column(data, name);
    EXPECT_EQ(u"<null>", sorted.front()) << "nulls first";
    EXPECT_EQ(u"pear", sorted.back());
    EXPECT_TRUE(NumbersConsecutive());

    data.SetIndexFieldNames(u"NAME DESC");
    EXPECT_EQ(u"pear", Column(data, name).front());
    EXPECT_EQ(u"<null>", Column(data, name).back());

    data.SetIndexFieldNames(u"NAME BIN");
    EXPECT_EQ(Texts({u"<null>", u"Apple", u"Banana", u"apple", u"fig", u"pear"}), Column(data, name))
        << "binary order puts upper case first";

    data.SetIndexFieldNames(u"");
    EXPECT_EQ(Texts({u"1", u"2", u"3", u"4", u"5", u"6"}), Column(data, id)) << "the order before sorting is back";
    EXPECT_TRUE(NumbersConsecutive());
}

// The record inserted at 1 gets an order of 0 or below, and restoring the order must still put it
// first.
TEST_F(MemDataTest, RestoringTheOrderKeepsRecordsInsertedNearTheStart) {
    Fill(10);
    data.SetRecordNo(1);
    RecBuf buf(data);
    data.PutFieldAsVariant(id, buf, N(0));
    data.InsertRecord(buf);  // numbered down: its order is 0 or below
    data.SetIndexFieldNames(u"ID DESC");
    EXPECT_EQ(u"10", Column(data, id).front());
    data.SetIndexFieldNames(u"");
    EXPECT_EQ(Texts({u"0", u"1", u"2", u"3", u"4", u"5", u"6", u"7", u"8", u"9", u"10"}), Column(data, id));
}

// With an index set, InsertRecord ignores the position (here the start) and places 3 between 1 and
// 5. Record 1 then holds ID 1; changing it to 7 and updating moves it between 5 and 9.
TEST_F(MemDataTest, RecordsAddedToASortedSetGoToTheirPlace) {
    for (int v : {5, 1, 9}) AppendRow(data, {N(v), S(u""), S(u"")});
    data.SetIndexFieldNames(u"ID");
    RecBuf buf(data);
    data.PutFieldAsVariant(id, buf, N(3));
    data.SetToBegin();
    data.InsertRecord(buf);
    EXPECT_EQ(Texts({u"1", u"3", u"5", u"9"}), Column(data, id));
    EXPECT_TRUE(NumbersConsecutive());

    data.SetRecordNo(1);
    RecBuf edit(data);
    data.GetRecord(edit);
    data.PutFieldAsVariant(id, edit, N(7));
    data.UpdateRecord(edit);
    EXPECT_EQ(Texts({u"3", u"5", u"7", u"9"}), Column(data, id));
    EXPECT_TRUE(NumbersConsecutive());
}

// A bookmark stores the record's Order (17 here) and its item. After 25 deletes from the front,
// that item's block is gone and IsLiveItem rejects the stale pointer.
TEST_F(MemDataTest, BookmarksAreCheckedAgainstLiveItems) {
    Fill(30);
    data.SetRecordNo(17);
    TRecBookmark mark;
    data.GetBookmark(&mark);
    EXPECT_EQ(17, mark.Order);
    EXPECT_TRUE(data.BookmarkValid(&mark));
    data.SetRecordNo(2);
    data.SetToBookmark(&mark);
    EXPECT_EQ(17, CurrentValue(data, id).toInt32());

    // Delete the whole block holding the bookmarked record: its memory goes back to the system.
    for (int k = 0; k < 25; ++k) {
        data.SetRecordNo(1);
        data.DeleteRecord();
    }
    EXPECT_FALSE(data.IsLiveItem(mark.Item));
    data.SetRecordNo(1);
    data.SetToBookmark(&mark);  // falls back to the record number, without reading the freed item
    // Only 5 records remain, so record number 17 does not exist and the position stays at 1.
    EXPECT_EQ(1, data.GetRecordNo()) << "no record 17 is left";

    TRecBookmark other;
    data.GetBookmark(&other);
    // A null bookmark sorts after a real one, and a bookmark compared with itself gives 0.
    EXPECT_EQ(-1, data.CompareBookmarks(&other, nullptr));
    EXPECT_EQ(1, data.CompareBookmarks(nullptr, &other));
    EXPECT_EQ(0, data.CompareBookmarks(&other, &other));
}

// FreeData followed by a refill changes the refresh iteration. The old bookmark's iteration no
// longer matches, so SetToBookmark uses its record number, 4.
TEST_F(MemDataTest, BookmarkFromBeforeAReopenUsesTheRecordNumber) {
    Fill(5);
    data.SetRecordNo(4);
    TRecBookmark mark;
    data.GetBookmark(&mark);
    data.FreeData();
    Fill(5);
    EXPECT_NE(mark.RefreshIteration, data.GetRefreshIteration());
    data.SetToBookmark(&mark);
    EXPECT_EQ(4, data.GetRecordNo());
}

// FFilterFunc decides whether a record is visible, and FilterUpdated applies it; 3 of the 6 have
// even IDs. Its decisions are cached, so walking the set again makes no new calls. Updating record
// 2 (ID 4) to 5 makes that record fail the filter, and the count drops to 2.
TEST_F(MemDataTest, FilterDecisionsAreCachedUntilARecordChanges) {
    Fill(6);
    int calls = 0;
    data.FFilterFunc = [&](void* recBuf) {
        ++calls;
        rtl::Variant v;
        data.GetFieldAsVariant(id, recBuf, v);
        return v.toInt32() % 2 == 0;
    };
    data.FilterUpdated();
    EXPECT_EQ(3, data.GetRecordCount());
    const int afterFirst = calls;
    EXPECT_EQ(Texts({u"2", u"4", u"6"}), Column(data, id));
    EXPECT_EQ(afterFirst, calls) << "decisions come from the cache";
    EXPECT_TRUE(NumbersConsecutive());
    data.SetRecordNo(2);
    RecBuf buf(data);
    data.GetRecord(buf);
    data.PutFieldAsVariant(id, buf, N(5));
    data.UpdateRecord(buf);
    EXPECT_EQ(Texts({u"2", u"6"}), Column(data, id));
    EXPECT_EQ(2, data.GetRecordCount());
}

// OnGetCachedBuffer fills the calculated NEG. When source is given, it first copies the RecordSize
// data part from source, then sets NEG to -V. Sorting on NEG ascending then yields V in descending
// order: 3, 2, 1.
TEST_F(MemDataTest, CalculatedFieldsSortThroughTheCachedBuffer) {
    TMemData d;
    TFieldDesc* v = AddField(d, u"V", dtInt32);
    TFieldDesc* neg = AddField(d, u"NEG", dtInt32, 0, fdkCalculated);
    OpenWithFields(d);
    d.OnGetCachedBuffer = [&](void* buffer, void* source) {
        if (source) std::memcpy(buffer, source, static_cast<std::size_t>(d.RecordSize()));
        rtl::Variant x;
        d.GetFieldAsVariant(v, buffer, x);
        d.PutFieldAsVariant(neg, buffer, rtl::Variant(-x.toInt32()));
    };
    // AppendRow skips calculated fields, so each row supplies only V.
    for (int k : {2, 3, 1}) AppendRow(d, {N(k)});
    d.SetIndexFieldNames(u"NEG");
    EXPECT_EQ(Texts({u"3", u"2", u"1"}), Column(d, v));
}

}  // namespace

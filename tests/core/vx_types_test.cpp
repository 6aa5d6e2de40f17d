/*
 * Tests a case-insensitive string list that carries int values, and an owning object list. Sorted,
 * the string list returns insertion points and refuses case variants. Unsorted, it searches in
 * order. The object list frees what it deletes or still holds, and hands over what it extracts.
 */
#include <gtest/gtest.h>

#include "core/vx_types.h"

namespace {

using core::TIntValueStringList;

TEST(IntValueStringList, FindOnEmptyListsGivesInsertionPointOrMinusOne) {
    TIntValueStringList unsorted;
    int index = 5;
    EXPECT_FALSE(unsorted.Find(u"a", index));
    EXPECT_EQ(-1, index);
    TIntValueStringList sorted;
    // Sorting only changes what a miss reports: -1 when unsorted, the insertion point 0 when
    // sorted.
    sorted.Sort();
    EXPECT_FALSE(sorted.Find(u"a", index));
    EXPECT_EQ(0, index);
}

TEST(IntValueStringList, SortedListKeepsOrderAndRefusesCaseVariants) {
    TIntValueStringList list;
    list.Sort();
    EXPECT_EQ(0, list.Add(u"SELECT", 1));
    // Add returns the position in sorted order, so FROM goes before SELECT and ORDER lands at 1 in
    // FROM, ORDER, SELECT, WHERE.
    EXPECT_EQ(0, list.Add(u"FROM", 2));
    EXPECT_EQ(2, list.Add(u"WHERE", 3));
    EXPECT_EQ(1, list.Add(u"ORDER", 4));
    try {
        list.Add(u"select", 9);
        FAIL() << "duplicate accepted";
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(u"String \"select\" is already in the list", e.message());
    }
    EXPECT_EQ(4, list.GetCount());
    int index = -1;
    EXPECT_TRUE(list.Find(u"where", index));
    EXPECT_EQ(3, index);
    EXPECT_FALSE(list.Find(u"GROUP", index));
    EXPECT_EQ(1, index) << "insertion point between FROM and ORDER";
    std::int32_t value = 7;
    EXPECT_TRUE(list.TryGetValue(u"Order", value));
    EXPECT_EQ(4, value);
    EXPECT_FALSE(list.TryGetValue(u"HAVING", value));
    // A miss overwrites the value with 0, discarding the 7.
    EXPECT_EQ(0, value);
}

TEST(IntValueStringList, UnsortedFindTakesTheFirstMatchAndAssignKeepsOrder) {
    TIntValueStringList source;
    source.Add(u"b", 1);
    source.Add(u"a", 2);
    source.Add(u"B", 3);
    // Unsorted, the first case-insensitive match wins: "b" at 0, not the exact "B" at 2.
    EXPECT_EQ(0, source.IndexOf(u"B"));
    source.Sort();
    TIntValueStringList target;
    target.Assign(source);
    // Assign copies the entries in their sorted order but not the sorted flag.
    EXPECT_FALSE(target.Sorted());
    ASSERT_EQ(3, target.GetCount());
    EXPECT_EQ(u"a", target.GetKey(0));
    EXPECT_THROW(target.GetKey(3), rtl::EListError);
    target.Delete(0);
    EXPECT_EQ(2, target.GetCount());
}

// Each destruction bumps the shared counter, so the test can see which entries were freed.
struct Tracked {
    explicit Tracked(int* counter) : counter_(counter) {}
    ~Tracked() { ++*counter_; }
    int* counter_;
};

TEST(VxObjectList, DeletionFreesExtractionDoesNot) {
    int freed = 0;
    {
        core::TVxObjectList<Tracked> list;
        for (int i = 0; i < 4; ++i) list.Add(std::make_unique<Tracked>(&freed));
        list.Delete(0);
        EXPECT_EQ(1, freed);
        // Extract gives ownership to the caller, and the object lives until taken is reset.
        auto taken = list.Extract(0);
        EXPECT_EQ(1, freed);
        EXPECT_EQ(2, list.Count());
        taken.reset();
        EXPECT_EQ(2, freed);
        EXPECT_THROW(list.Delete(5), rtl::EListError);
    }
    EXPECT_EQ(4, freed) << "destroying the list frees what it still holds";
}

}  // namespace

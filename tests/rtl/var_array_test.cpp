/*
 * Checks VarArray, a multi-dimensional array of variants whose dimensions can start at any low
 * bound, and how a Variant holds one: bounds, element count, index checks, and the sharing of one
 * array between variant copies.
 */
#include "rtl/var_array.h"

#include <gtest/gtest.h>

#include "rtl/exceptions.h"

namespace {

using rtl::VarArray;
using rtl::Variant;

TEST(VarArrayTest, BoundsIndicesAndRowMajorStorage) {
    // Dimension 0 runs from -1 to 0 and dimension 1 from 2 to 4, so there are 2 × 3 = 6 elements,
    // and every one starts empty.
    VarArray a({{-1, 0}, {2, 4}}, rtl::varInteger);
    EXPECT_EQ(2, a.DimCount());
    EXPECT_EQ(6u, a.ElementCount());
    EXPECT_EQ(-1, a.LowBound(0));
    EXPECT_EQ(4, a.HighBound(1));
    EXPECT_TRUE(a.At({0, 3}).isEmpty());
    a.At({-1, 2}) = Variant(1);
    a.At({0, 4}) = Variant(6);
    EXPECT_EQ(1, a.At({-1, 2}).toInt32());
    EXPECT_EQ(6, a.At({0, 4}).toInt32());
    // An index past either bound, the wrong number of indices, a dimension that does not exist and
    // a low bound above the high one all raise EVariantError.
    EXPECT_THROW(a.At({1, 2}), rtl::EVariantError);
    EXPECT_THROW(a.At({0, 5}), rtl::EVariantError);
    EXPECT_THROW(a.At({0}), rtl::EVariantError);
    EXPECT_THROW(a.LowBound(2), rtl::EVariantError);
    EXPECT_THROW(VarArray({{3, 1}}, rtl::varInteger), rtl::EVariantError);
    // An empty dimension (high one below low) is allowed and holds nothing.
    EXPECT_EQ(0u, VarArray({{1, 0}}, rtl::varInteger).ElementCount());
}

TEST(VarArrayTest, HeldByAVariant) {
    VarArray a({{1, 2}}, rtl::varInteger);
    a.At({2}) = Variant(7);
    const Variant v = Variant::FromVarArray(a);
    EXPECT_EQ(rtl::varVariantArray, v.kind());
    ASSERT_NE(nullptr, v.varArray());
    EXPECT_EQ(7, v.varArray()->At({2}).toInt32());
    const Variant copy = v;  // copies share the array, which no one can change through a variant
    EXPECT_EQ(v.varArray(), copy.varArray());
    EXPECT_TRUE(v == copy);
    EXPECT_EQ(nullptr, Variant(1).varArray());
    EXPECT_EQ(nullptr, Variant::FromBytes({1, 2}).varArray());
    // A variant that holds an array has no integer value.
    EXPECT_THROW(v.toInt32(), rtl::EVariantError);
}

}  // namespace

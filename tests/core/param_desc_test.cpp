/*
 * Specifies the behaviour of core::TParamDesc, which describes one query parameter and its value,
 * and of TParamDescs, a list of them looked up by name. A parameter holds either a single Variant
 * or a batch of rows taken from a caller's std::vector or from a variant array of variants. Item
 * accessors index those rows and raise rtl::ERangeError outside 0..ArraySize-1, or outside item 0
 * for a plain value. CountingParam overrides FreeBuffer to show when a layout change releases a
 * buffer, and it exposes the protected FParamObject so that Clear's effect on a parameter blob can
 * be observed.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/blob.h"
#include "core/param_desc.h"
#include "rtl/exceptions.h"
#include "rtl/var_array.h"

namespace {

using core::TParamDesc;
using rtl::Variant;

// Counts the buffer releases that a database layer's descriptor would do.
class CountingParam : public TParamDesc {
public:
    // Number of FreeBuffer calls made on this descriptor so far.
    int frees = 0;
    void FreeBuffer() override { ++frees; }
    void SetParamObject(core::TSharedObject* obj) { FParamObject = obj; }
};

// Runs f and requires an ERangeError carrying the standard message; any other exception escapes
// and fails the test.
void ExpectRangeError(auto&& f) {
    try {
        f();
        ADD_FAILURE() << "no range error";
    } catch (const rtl::ERangeError& e) {
        EXPECT_EQ(u"Array index out of range", e.message());
    }
}

TEST(ParamDesc, NewDescriptorIsNullBoundAndUntyped) {
    TParamDesc p;
    // A fresh descriptor reports null and bound, with no type, no rows and no object, so neither
    // assignment step is wanted yet.
    EXPECT_TRUE(p.GetNull());
    EXPECT_TRUE(p.GetIsBound());
    EXPECT_EQ(core::dtUnknown, p.GetDataType());
    EXPECT_EQ(core::pdUnknown, p.GetParamType());
    EXPECT_EQ(0, p.GetArraySize());
    EXPECT_TRUE(p.GetValue().isEmpty());
    EXPECT_EQ(nullptr, p.GetObject());
    EXPECT_FALSE(p.NeedAssignScalarValues());
    EXPECT_FALSE(p.NeedAssignObjectValues());
}

TEST(ParamDesc, ScalarValuesAndTheNullFlag) {
    TParamDesc p;
    p.SetValue(Variant(std::int32_t{5}));
    EXPECT_FALSE(p.GetNull());
    EXPECT_EQ(5, p.GetValue().toInt32());
    EXPECT_EQ(5, p.GetItemValue(0).toInt32());
    // The null flag follows the argument rather than the value: 5 is dropped and the value is left
    // empty, not Null.
    p.SetNull(false);  // drops the previous value
    EXPECT_TRUE(p.GetValue().isEmpty());
    EXPECT_FALSE(p.GetNull());
    p.SetNull(true);
    EXPECT_TRUE(p.GetValue().isNull());
    p.SetValue(Variant::Null());
    EXPECT_TRUE(p.GetNull());
    p.SetValue(Variant::FromUString(u"x"));
    EXPECT_FALSE(p.GetItemNull(0));
    // On a plain parameter, nulling item 0 empties the value rather than storing Null.
    p.SetItemNull(0, true);
    EXPECT_TRUE(p.GetValue().isEmpty());
    ExpectRangeError([&] { p.GetItemValue(1); });  // a plain parameter has item 0 only
    ExpectRangeError([&] { p.SetItemValue(-1, Variant(true)); });
    p.SetValue(Variant(std::int32_t{1}));
    // GetObject accepts only an empty value, a null value or one holding an object, so an integer
    // trips an assertion.
    EXPECT_THROW(p.GetObject(), rtl::EAssertionFailed);  // neither empty, null nor an object
}

TEST(ParamDesc, BatchRowsReferToTheCallersRows) {
    TParamDesc p;
    std::vector<Variant> rows{Variant(std::int32_t{10}), Variant::Null(), Variant(std::int32_t{30})};
    // SetValues keeps a reference to the caller's vector, not a copy. ArraySize becomes 3, and
    // GetNull reports false even though row 1 is null.
    p.SetValues(rows);
    EXPECT_EQ(3, p.GetArraySize());
    EXPECT_FALSE(p.GetNull());
    EXPECT_EQ(30, p.GetItemValue(2).toInt32());
    EXPECT_TRUE(p.GetItemNull(1));
    EXPECT_FALSE(p.GetItemNull(0));
    p.SetItemValue(1, Variant(std::int32_t{20}));
    EXPECT_EQ(20, rows[1].toInt32());  // no copy: the caller's row changed
    p.SetItemNull(2, true);
    EXPECT_TRUE(rows[2].isEmpty());
    EXPECT_TRUE(p.GetItemNull(2));
    ExpectRangeError([&] { p.GetItemValue(3); });
    ExpectRangeError([&] { p.GetItemNull(-1); });
    // Rows that shrank behind the descriptor are never read past.
    rows.resize(2);
    // After the shrink, index 2 is refused: bounds come from the vector's current size of 2, not
    // from the 3 rows seen at SetValues.
    ExpectRangeError([&] { p.GetItemValue(2); });

    p.Clear();  // back to one row; value and null flag stay
    // After Clear, ArraySize reads 1 rather than 0.
    EXPECT_EQ(1, p.GetArraySize());
    EXPECT_FALSE(p.GetNull());
    // A scalar value drops the reference to the rows.
    p.SetValue(Variant(std::int32_t{7}));
    EXPECT_EQ(7, p.GetItemValue(0).toInt32());
}

TEST(ParamDesc, OneRowBatchHoldsItsRow) {
    TParamDesc p;
    std::vector<Variant> rows{Variant(std::int32_t{42})};
    // Even a one-row batch refers to the caller's vector, as the write through item 0 below shows.
    p.SetValues(rows);
    EXPECT_EQ(1, p.GetArraySize());
    EXPECT_FALSE(p.GetNull());
    EXPECT_FALSE(p.GetItemNull(0));
    EXPECT_EQ(42, p.GetItemValue(0).toInt32());
    p.SetItemValue(0, Variant::Null());
    EXPECT_TRUE(rows[0].isNull()) << "the caller's row";
    EXPECT_TRUE(p.GetItemNull(0));
    ExpectRangeError([&] { p.GetItemValue(1); });
    // A null value replaces the rows.
    p.SetNull(true);
    // The change to the caller's row no longer shows through, because SetNull(true) dropped the
    // reference to the rows.
    rows[0] = Variant(std::int32_t{7});
    EXPECT_TRUE(p.GetItemNull(0));
    EXPECT_TRUE(p.GetItemValue(0).isNull());
}

TEST(ParamDesc, VariantArrayOfVariantsGivesTheRows) {
    for (int count : {1, 3}) {
        SCOPED_TRACE(count);
        // A one-dimensional array with bounds 0..count-1. Count 1 shows that a single element is
        // still treated as rows, and count 3 puts Null in element 1.
        rtl::VarArray array({{0, count - 1}}, rtl::varVariant);
        for (int i = 0; i < count; ++i) array.At({i}) = i == 1 ? Variant::Null() : Variant(std::int32_t{10 * (i + 1)});
        TParamDesc p;
        p.SetValue(Variant::FromVarArray(array));
        EXPECT_EQ(count, p.GetArraySize());
        EXPECT_FALSE(p.GetNull());
        EXPECT_EQ(10, p.GetItemValue(0).toInt32());
        EXPECT_FALSE(p.GetItemNull(0));
        if (count == 3) {
            EXPECT_TRUE(p.GetItemNull(1));
            EXPECT_EQ(30, p.GetItemValue(2).toInt32());
            p.SetItemValue(2, Variant(std::int32_t{33}));
            EXPECT_EQ(33, p.GetItemValue(2).toInt32());
        }
        // Index count is one past the last row for both sizes.
        ExpectRangeError([&] { p.GetItemValue(count); });
    }
    // Rows with other bounds count their elements; a scalar value drops them.
    rtl::VarArray shifted({{1, 2}}, rtl::varVariant);
    shifted.At({1}) = Variant(std::int32_t{1});
    shifted.At({2}) = Variant(std::int32_t{2});
    TParamDesc p;
    // Bounds 1..2 give an ArraySize of 2, and items are still addressed from 0, so item 1 reads
    // the element at bound 2, which holds 2.
    p.SetValue(Variant::FromVarArray(shifted));
    EXPECT_EQ(2, p.GetArraySize());
    EXPECT_EQ(2, p.GetItemValue(1).toInt32());
    p.SetValue(Variant(std::int32_t{5}));
    EXPECT_EQ(5, p.GetValue().toInt32());
    EXPECT_EQ(5, p.GetItemValue(0).toInt32());
}

TEST(ParamDesc, ItemObjectsKeepTheirReferencesRight) {
    TParamDesc p;
    // A blob data type makes the items hold shared objects.
    p.SetDataType(core::dtBlob);
    std::vector<Variant> rows(2);
    p.SetValues(rows);
    core::SharedRef<core::TBlob> blob(new core::TBlob());
    // Storing the blob in an item adds a reference: the SharedRef holds one and the item the
    // other.
    p.SetItemObject(1, blob.get());
    EXPECT_EQ(2, blob->RefCount());
    EXPECT_EQ(blob.get(), p.GetItemObject(1));
    p.SetItemObject(1, blob.get());  // the same object: no count change
    EXPECT_EQ(2, blob->RefCount());
    // A blob item answers from the blob's own null state, and setting it null keeps the blob.
    EXPECT_TRUE(p.GetItemNull(1));
    const char data[] = "abc";
    // Writing three bytes makes the blob non-empty, so the item it sits in stops reading as null.
    blob->Write(0, 3, data);
    EXPECT_FALSE(p.GetItemNull(1));
    p.SetItemNull(1, true);
    EXPECT_EQ(blob.get(), p.GetItemObject(1));
    EXPECT_TRUE(p.GetItemNull(0));  // no object at all
    EXPECT_EQ(nullptr, p.GetItemObject(0));

    core::SharedRef<core::TBlob> other(new core::TBlob());
    // Replacing the item's object releases the old blob, back to 1, and adds a reference to the
    // new one.
    p.SetItemObject(1, other.get());
    EXPECT_EQ(1, blob->RefCount());
    EXPECT_EQ(2, other->RefCount());
    // Storing nullptr releases the object and leaves Null in the caller's row.
    p.SetItemObject(1, nullptr);
    EXPECT_EQ(1, other->RefCount());
    EXPECT_TRUE(rows[1].isNull());
}

TEST(ParamDesc, SetObjectAddsNoReferenceAndKeepsTheNullFlag) {
    TParamDesc p;
    core::SharedRef<core::TBlob> blob(new core::TBlob());
    // SetObject stores the pointer without AddRef, so the count stays 1 and the SharedRef remains
    // the only owner; the null flag stays true.
    p.SetObject(blob.get());
    EXPECT_EQ(1, blob->RefCount());
    EXPECT_TRUE(p.GetNull());
    EXPECT_EQ(blob.get(), p.GetObject());
    p.SetNull(false);  // an object stays
    EXPECT_EQ(blob.get(), p.GetObject());
}

TEST(ParamDesc, ClearEmptiesTheParameterBlob) {
    CountingParam p;
    core::SharedRef<core::TBlob> blob(new core::TBlob());
    const char data[] = "abc";
    blob->Write(0, 3, data);
    // Sets the protected parameter object directly, with no extra reference.
    p.SetParamObject(blob.get());
    p.SetValue(Variant(true));
    // Clear empties the parameter blob's data, leaving size 0, while the scalar value true
    // survives.
    p.Clear();
    EXPECT_EQ(0, blob->GetSize());
    EXPECT_TRUE(p.GetValue().toBool());
}

TEST(ParamDesc, BufferIsFreedOnlyWhenALayoutSettingChanges) {
    CountingParam p;
    p.SetDataType(core::dtInt32);  // no rows yet: nothing allocated
    EXPECT_EQ(0, p.frees);
    p.SetSize(4);
    EXPECT_EQ(0, p.frees);
    // Trace: the two settings made before any rows leave frees at 0; ArraySize 0 to 1 frees once;
    // repeating any setting with the same value never frees; dtInt32 to dtInt64 and size 4 to 8
    // each free once, ending at 3.
    p.SetArraySize(1);
    EXPECT_EQ(1, p.frees);
    p.SetArraySize(1);
    EXPECT_EQ(1, p.frees);
    p.SetDataType(core::dtInt32);
    EXPECT_EQ(1, p.frees);
    p.SetDataType(core::dtInt64);
    EXPECT_EQ(2, p.frees);
    p.SetSize(4);
    EXPECT_EQ(2, p.frees);
    p.SetSize(8);
    EXPECT_EQ(3, p.frees);
    EXPECT_EQ(8, p.GetSize());
    EXPECT_EQ(core::dtInt64, p.GetDataType());
}

TEST(ParamDesc, AssignCopiesDescriptionNotValueOrScale) {
    TParamDesc source;
    source.SetName(u"P1");
    source.SetDataType(core::dtBCD);
    source.SetSubDataType(core::dtInt32);
    source.SetParamType(core::pdInputOutput);
    source.SetSize(18);
    source.SetScale(4);
    source.SetValue(Variant(std::int32_t{9}));
    source.SetIsBound(false);
    source.SetConvertEOL(true);
    source.SetNational(true);
    std::vector<Variant> rows(3);
    source.SetValues(rows);

    TParamDesc dest;
    // Assign copies name, both data types, parameter type, size, null flag, binding and the EOL
    // and national flags. It leaves scale at 0, ArraySize at 0 and the value empty.
    dest.Assign(source);
    EXPECT_EQ(u"P1", dest.GetName());
    EXPECT_EQ(core::dtBCD, dest.GetDataType());
    EXPECT_EQ(core::dtInt32, dest.GetSubDataType());
    EXPECT_EQ(core::pdInputOutput, dest.GetParamType());
    EXPECT_EQ(18, dest.GetSize());
    // The source's null flag is false because a value was set, and the copy keeps that flag
    // although it receives no value.
    EXPECT_FALSE(dest.GetNull());
    EXPECT_FALSE(dest.GetIsBound());
    EXPECT_TRUE(dest.GetConvertEOL());
    EXPECT_TRUE(dest.GetNational());
    EXPECT_EQ(0, dest.GetScale());
    EXPECT_EQ(0, dest.GetArraySize());
    EXPECT_TRUE(dest.GetValue().isEmpty());
}

TEST(ParamDescs, LookupByNameIgnoresAsciiCase) {
    core::TParamDescs list;
    // "ALPHA" repeats "Alpha" when case is ignored, so a lookup must return the earlier entry. The
    // empty name is an ordinary key.
    for (const char16_t* name : {u"Alpha", u"", u"beta", u"ALPHA"}) {
        auto p = std::make_unique<TParamDesc>();
        p->SetName(name);
        list.Add(std::move(p));
    }
    EXPECT_EQ(list[0], list.FindParam(u"alpha"));
    EXPECT_EQ(list[2], list.FindParam(u"BETA"));
    EXPECT_EQ(list[1], list.FindParam(u""));
    EXPECT_EQ(nullptr, list.FindParam(u"gamma"));
    EXPECT_EQ(list[2], list.ParamByName(u"Beta"));
    // ParamByName matches what FindParam finds, but asserts where FindParam returns nullptr.
    EXPECT_THROW(list.ParamByName(u"gamma"), rtl::EAssertionFailed);
}

}  // namespace

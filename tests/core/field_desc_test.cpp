/*
 * Exercises field descriptors, field lists, object types with their attribute chains, and the base
 * database object, only through their public calls. The Field helper builds descriptors that a
 * TFieldDescs list takes ownership of; the list tests then check the name-matching order, the
 * error messages and the index bounds. ObjectTypeTest builds a small tree of types that the chain,
 * parse and lookup tests walk: a root type with an object attribute and a string attribute, the
 * object's type with one array attribute, and the array type with a single Element attribute.
 * Types are held by SharedRef, and attributes point at them through raw pointers.
 */
#include <gtest/gtest.h>

#include "core/field_desc.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace {

using namespace core;

// Builds a descriptor with a display name, a server-side actual name and a field number. Parent
// links a member to its object field and stays null for top-level fields. The result is returned
// by unique_ptr so that TFieldDescs::Add can take ownership of it.
std::unique_ptr<TFieldDesc> Field(std::u16string name, std::u16string actual, std::uint16_t no,
                                  TFieldDesc* parent = nullptr) {
    auto f = std::make_unique<TFieldDesc>();
    f->SetName(std::move(name));
    f->SetActualName(std::move(actual));
    f->SetFieldNo(no);
    f->SetParentField(parent);
    return f;
}

// A descriptor built with no arguments is updateable, has no actual field number (-1), has an
// unknown type, has no parent and uses the default record-set class.
TEST(FieldDesc, CreatedState) {
    TFieldDesc f;
    EXPECT_TRUE(f.Updateable());
    EXPECT_EQ(f.ActualFieldNo(), -1);
    EXPECT_EQ(f.DataType(), dtUnknown);
    EXPECT_FALSE(f.HasParent());
    EXPECT_EQ(f.RecordSetClass(), TRecordSetClass::Default());
}

// SetDataType derives the blob, shared-object and complex flags from the type code alone under the
// default class. For example, dtBlob sets all three flags, dtExtString sets only complex, and
// dtArray sets none. None of these codes makes a field an object.
TEST(FieldDesc, DataTypeSetsCategoryFlags) {
    struct Case {
        TDataType code;
        bool blob, shared, complex;
    } cases[] = {
        {dtString, false, false, false},    {dtExtString, false, false, true}, {dtExtWideString, false, false, true},
        {dtExtVarBytes, false, false, true}, {dtVariant, false, false, true},  {dtBlob, true, true, true},
        {dtMemo, true, true, true},          {dtWideMemo, true, true, true},   {dtArray, false, false, false},
        {dtInt32, false, false, false},
    };
    for (const auto& c : cases) {
        TFieldDesc f;
        f.SetDataType(c.code);
        // Streaming the code into the message names the failing case.
        EXPECT_EQ(f.IsBlob(), c.blob) << c.code;
        EXPECT_EQ(f.IsSharedObject(), c.shared) << c.code;
        EXPECT_EQ(f.IsComplex(), c.complex) << c.code;
        EXPECT_FALSE(f.IsObject()) << c.code;
    }
}

// A record-set class whose arrays are objects, as a database layer widens the categories.
class ArrayObjects : public TRecordSetClass {
public:
    // Only dtArray counts as an object type, so a descriptor under this class flags arrays as
    // objects where the default class does not.
    bool IsObjectDataType(TDataType dt) const override { return dt == dtArray; }
};

// Assign copies the description but recomputes the category flags from the target's own record-set
// class. The source, under the default class, is not an object, while the target under
// ArrayObjects becomes object, shared and complex for the same dtArray.
TEST(FieldDesc, AssignRecomputesFlagsWithTheTargetClass) {
    // It is static so that its lifetime covers the descriptor that is built from its address.
    static const ArrayObjects arrays;
    TFieldDesc source;
    source.SetName(u"ARR");
    source.SetActualName(u"ARR_COL");
    source.SetDataType(dtArray);
    source.SetSubDataType(7);
    source.SetLength(10);
    source.SetScale(2);
    source.SetSize(8);
    source.SetOffset(16);
    source.SetRequired(true);
    source.SetFieldNo(3);
    source.SetIsKey(true);
    source.SetReadOnly(true);
    source.SetActualFieldNo(9);
    EXPECT_FALSE(source.IsObject());

    TFieldDesc target(&arrays);
    target.Assign(source);
    EXPECT_TRUE(target.IsObject());
    EXPECT_TRUE(target.IsSharedObject());
    EXPECT_TRUE(target.IsComplex());
    EXPECT_EQ(target.Name(), u"ARR");
    EXPECT_EQ(target.ActualName(), u"ARR_COL");
    EXPECT_EQ(target.SubDataType(), 7);
    EXPECT_EQ(target.Length(), 10);
    EXPECT_EQ(target.Scale(), 2);
    EXPECT_EQ(target.Size(), 8);
    EXPECT_EQ(target.Offset(), 16);
    EXPECT_TRUE(target.Required());
    EXPECT_EQ(target.FieldNo(), 3);
    // Not copied.
    EXPECT_FALSE(target.IsKey());
    EXPECT_FALSE(target.ReadOnly());
    // The actual field number goes back to its created value of -1 instead of taking the source's
    // 9.
    EXPECT_EQ(target.ActualFieldNo(), -1);
}

// FindField matches names without regard to case and prefers top-level fields to members, even
// when a member comes first in the list. Looking up "id" therefore skips the member "ID" (field 2)
// and returns the top-level "Id" (field 3). A name that matches no display name, such as
// "server_col", is matched against the actual names. The dotted text "OBJ.ID" reaches the member
// through its actual name.
TEST(FieldDescs, FindFieldPrefersTopLevelThenServerNames) {
    TFieldDescs list;
    auto obj = Field(u"OBJ", u"OBJ", 1);
    // The raw pointer is taken before the move so that the member can name its parent; the list
    // owns the object afterwards.
    TFieldDesc* objPtr = obj.get();
    list.Add(std::move(obj));
    list.Add(Field(u"ID", u"OBJ.ID", 2, objPtr));  // member first in list order
    list.Add(Field(u"Id", u"ID", 3));               // top-level
    list.Add(Field(u"ALIAS", u"SERVER_COL", 4));

    EXPECT_EQ(list.FindField(u"id")->FieldNo(), 3);
    EXPECT_EQ(list.FindField(u"server_col")->FieldNo(), 4);
    EXPECT_EQ(list.FindField(u"OBJ.ID")->FieldNo(), 2);
    EXPECT_EQ(list.FindField(u"missing"), nullptr);
    // FieldByName throws where FindField returns null, and the message embeds the requested name.
    try {
        list.FieldByName(u"missing");
        FAIL();
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(e.message(), u"Field missing not found");
    }
    // list[3] is the fourth descriptor added (ALIAS). FieldByActualFieldNo matches only an actual
    // number that has been set, so 13 gives null.
    list[3]->SetActualFieldNo(12);
    EXPECT_EQ(list.FieldByActualFieldNo(12), list[3]);
    EXPECT_EQ(list.FieldByActualFieldNo(13), nullptr);
    // With four items, index 4 is one past the end. Both 4 and -1 raise EListError instead of
    // returning null.
    EXPECT_THROW(list.GetItems(4), rtl::EListError);
    EXPECT_THROW(list.GetItems(-1), rtl::EListError);
}

// CompareAlias compares names without regard to case. On equal names it marks both descriptors
// Reserved and returns, in this case, -3, which equals 2 minus 5, the field numbers of a and b. A
// descriptor compared with itself gives 0. Different names give their text order ("Name" before
// "Other") and leave c unmarked.
TEST(FieldDescs, CompareAliasMarksEqualNames) {
    TFieldDesc a, b, c;
    a.SetName(u"Name");
    a.SetFieldNo(2);
    b.SetName(u"NAME");
    b.SetFieldNo(5);
    c.SetName(u"Other");
    EXPECT_EQ(CompareAlias(&a, &b), -3);
    EXPECT_TRUE(a.Reserved());
    EXPECT_TRUE(b.Reserved());
    EXPECT_EQ(CompareAlias(&a, &a), 0);
    EXPECT_LT(CompareAlias(&a, &c), 0);
    EXPECT_FALSE(c.Reserved());
}

// OBJ_T: A (object of INNER_T), S (string), ARR (array of ARR_T with ELEMENT integer).
class ObjectTypeTest : public ::testing::Test {
protected:
    // Rebuilt for each test: the root object has a (whose type is inner) and S (a string); inner
    // has b (whose type is arrT); arrT is an array type whose single Element attribute is int32.
    // The names are stored in mixed case so that the lookups can show matching that ignores case.
    void SetUp() override {
        root_.reset(new TObjectType());
        root_->SetDataType(dtObject);
        inner_.reset(new TObjectType());
        inner_->SetDataType(dtObject);
        arrT_.reset(new TObjectType());
        arrT_->SetDataType(dtArray);
        arrT_->SetSize(5);

        auto element = std::make_unique<TAttribute>();
        element->SetName(u"Element");
        element->SetDataType(dtInt32);
        arrT_->AddAttribute(std::move(element));

        auto b = std::make_unique<TAttribute>();
        b->SetName(u"b");
        b->SetDataType(dtArray);
        b->SetObjectType(arrT_.get());
        inner_->AddAttribute(std::move(b));

        auto a = std::make_unique<TAttribute>();
        a->SetName(u"a");
        a->SetDataType(dtObject);
        a->SetObjectType(inner_.get());
        root_->AddAttribute(std::move(a));
        auto s = std::make_unique<TAttribute>();
        s->SetName(u"S");
        s->SetDataType(dtString);
        root_->AddAttribute(std::move(s));
    }
    // The fixture's SharedRefs keep the three types alive for as long as the attributes point at
    // them.
    SharedRef<TObjectType> root_, inner_, arrT_;
};

// GetAttributeChain returns the head of the chain: a with no index (-1), then b, then an Element
// link that carries the index 3. GetAsString renders from the link it is called on to the end, so
// starting from b it leaves out "a.".
TEST_F(ObjectTypeTest, ChainOfAPathRendersWithStoredNames) {
    TAttributeChainPtr first = root_->GetAttributeChain(u"a.b[3]");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Attribute()->Name(), u"a");
    EXPECT_EQ(first->Index(), -1);
    TAttributeChain* last = first->Last();
    EXPECT_EQ(last->Attribute()->Name(), u"Element");
    EXPECT_EQ(last->Index(), 3);
    EXPECT_EQ(last->Prev()->Attribute()->Name(), u"b");
    EXPECT_EQ(last->First(), first.get());
    EXPECT_EQ(first->GetAsString(), u"a.b[3]");
    EXPECT_EQ(last->Prev()->GetAsString(), u"b[3]");
}

// ParseAttribute returns the last link, or null on failure. Leading spaces and spaces after a dot
// are skipped, names match without regard to case, and an index yields Element with that index.
// The failing cases are: an empty segment, a non-numeric index, an unclosed index, a member of a
// string, an unknown name, a member after an int32 element, and an index on the non-array root.
TEST_F(ObjectTypeTest, ParseAttributeCases) {
    struct Case {
        std::u16string path;
        bool found;
        std::u16string attr;
        int index;
    } cases[] = {
        {u"  S", true, u"S", -1},      {u"s", true, u"S", -1},     {u"A.B", true, u"b", -1},
        {u"a. b[0]", true, u"Element", 0}, {u"A..B", false, u"", 0}, {u"A.B[x]", false, u"", 0},
        {u"A.B[1", false, u"", 0},     {u"S.X", false, u"", 0},     {u"Z", false, u"", 0},
        {u"A.B[1].X", false, u"", 0},  {u"[2]", false, u"", 0},
    };
    for (const auto& c : cases) {
        TAttributeChainPtr last = root_->ParseAttribute(c.path);
        EXPECT_EQ(static_cast<bool>(last), c.found) << rtl::Utf16ToUtf8(c.path);
        // The guard avoids dereferencing a null result when a case wrongly fails.
        if (last && c.found) {
            EXPECT_EQ(last->Attribute()->Name(), c.attr);
            EXPECT_EQ(last->Index(), c.index);
        }
    }
    // An index step directly on an array type.
    TAttributeChainPtr e = arrT_->ParseAttribute(u"[2]");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Attribute()->Name(), u"Element");
    EXPECT_EQ(e->Index(), 2);
    EXPECT_EQ(e->GetAsString(), u"[2]");
}

// FindAttribute returns the attribute at the end of a path (b, which inner owns) or null if there
// is none. GetAttribute throws with the name in its message. GetAttributeChain throws on a
// malformed path instead of returning null. GetAttributes is bounds-checked, and each attribute
// reports the type it was added to as its Owner.
TEST_F(ObjectTypeTest, LookupErrors) {
    EXPECT_EQ(root_->FindAttribute(u"a.b"), inner_->GetAttributes(0));
    EXPECT_EQ(root_->FindAttribute(u"nope"), nullptr);
    try {
        root_->GetAttribute(u"nope");
        FAIL();
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(e.message(), u"Attribute nope not found");
    }
    EXPECT_THROW(root_->GetAttributeChain(u"a..b"), rtl::Exception);
    EXPECT_EQ(root_->GetAttributeCount(), 2);
    EXPECT_THROW(root_->GetAttributes(2), rtl::EListError);
    EXPECT_EQ(root_->GetAttributes(1)->Owner(), root_.get());
}

TEST(AttributeChain, DeletingAMiddleLinkFreesAll) {
    TAttribute a;
    // A link built with a previous link is appended after it, as the Next and Prev checks show.
    // None of the three links is deleted individually here.
    auto* first = new TAttributeChain(&a, nullptr, -1);
    auto* second = new TAttributeChain(&a, first, 1);
    new TAttributeChain(&a, second, 2);
    EXPECT_EQ(first->Next(), second);
    EXPECT_EQ(second->Prev(), first);
    delete second;  // frees the whole chain; the leak checker reports any survivor
}

TEST(DBObject, BaseAccessorsReportNoValue) {
    class Obj : public TDBObject {
    public:
        bool GetIsNull() const override { return true; }
    };
    SharedRef<Obj> o(new Obj());
    // The pointer starts non-null so the test can see that the call overwrites it with null.
    void* buf = reinterpret_cast<void*>(1);
    bool blank = false, native = false;
    o->GetAttributeValue(u"X", buf, blank, native);
    EXPECT_EQ(buf, nullptr);
    EXPECT_TRUE(blank);
    EXPECT_TRUE(native);
    EXPECT_TRUE(o->GetAttrIsNull(u"X"));
    SharedRef<TObjectType> t(new TObjectType());
    // SetObjectType takes a reference, so the count is 2: one held by t and one by the object.
    o->SetObjectType(t.get());
    EXPECT_EQ(t->RefCount(), 2);
}

}  // namespace

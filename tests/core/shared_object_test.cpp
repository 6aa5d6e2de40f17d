/*
 * Checks the reference counting of core::TSharedObject through Probe, which bumps a caller's
 * counter when it is destroyed. A new object starts with one reference, AddRef and Release move
 * the count, and Free gives back the creator's reference. The handle and Variant round trips add
 * no reference. TFieldDesc and TAttribute take a reference when given an object type and give it
 * back when the type is replaced or the holder is destroyed.
 */
#include <gtest/gtest.h>

#include "core/field_desc.h"
#include "core/shared_object.h"
#include "rtl/exceptions.h"

namespace {

using namespace core;

// Counts destructions so that the tests see exactly when the last reference goes.
class Probe : public TSharedObject {
public:
    explicit Probe(int* destroyed) : destroyed_(destroyed) {}
    ~Probe() override { ++*destroyed_; }
    const char* ClassName() const noexcept override { return "TProbe"; }
    // Writes the protected count directly so that the tests can reach states ordinary calls
    // cannot.
    void ForceCount(int n) { FRefCount = n; }

private:
    int* destroyed_;
};

TEST(SharedObject, LastReleaseDestroys) {
    int destroyed = 0;
    auto* p = new Probe(&destroyed);
    EXPECT_EQ(p->RefCount(), 1);
    p->AddRef();
    // A Release that pairs with an AddRef only lowers the count from 2 back to 1.
    p->Release();
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(p->RefCount(), 1);
    // With the count at 1, Free destroys the object.
    TSharedObject::Free(p);
    EXPECT_EQ(destroyed, 1);
    TSharedObject::Free(nullptr);  // nil is accepted
}

TEST(SharedObject, ReleaseWithoutReferencesFailsTheCheck) {
    int destroyed = 0;
    auto* p = new Probe(&destroyed);
    p->ForceCount(0);
    try {
        // With the count forced to 0, Release asserts with the class name from ClassName in the
        // message and does not destroy the object; CheckValid then rejects it as well.
        p->Release();
        FAIL() << "no assertion";
    } catch (const rtl::EAssertionFailed& e) {
        EXPECT_STREQ(e.what(), "TProbe.Free RefCount = 0 (MemData)");
    }
    EXPECT_THROW(p->CheckValid(), rtl::Exception);
    try {
        p->CheckValid();
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(e.message(), u"Invalid SharedObject");
    }
    // Restoring a count of 1 lets the final Release destroy the probe, so nothing leaks.
    p->ForceCount(1);
    p->Release();
    EXPECT_EQ(destroyed, 1);
}

TEST(SharedObject, HandleAndVariantRoundTrip) {
    int destroyed = 0;
    SharedRef<Probe> p(new Probe(&destroyed));
    void* h = p->GetGCHandle();
    EXPECT_EQ(TSharedObject::FromGCHandle(h), p.get());
    rtl::Variant v;
    p->ToVariant(v);
    // ToVariant produces a by-reference variant. Reading back gives the object, Empty and Null
    // give nullptr, and any other kind asserts.
    EXPECT_EQ(v.kind(), rtl::varByRef);
    EXPECT_EQ(TSharedObject::FromVariant(v), p.get());
    EXPECT_EQ(p->RefCount(), 1) << "a variant adds no reference";
    EXPECT_EQ(TSharedObject::FromVariant(rtl::Variant()), nullptr);
    EXPECT_EQ(TSharedObject::FromVariant(rtl::Variant::Null()), nullptr);
    EXPECT_THROW(TSharedObject::FromVariant(rtl::Variant(std::int32_t{5})), rtl::EAssertionFailed);
}

TEST(SharedObject, ObjectTypeReferencesFollowTheirHolders) {
    SharedRef<TObjectType> type(new TObjectType());
    {
        TFieldDesc field;
        field.SetObjectType(type.get());
        EXPECT_EQ(type->RefCount(), 2);
        field.SetObjectType(type.get());  // same type: no second reference
        EXPECT_EQ(type->RefCount(), 2);
        TAttribute attr;
        attr.SetObjectType(type.get());
        EXPECT_EQ(type->RefCount(), 3);
        attr.SetObjectType(nullptr);
        EXPECT_EQ(type->RefCount(), 2);
    }
    // Leaving the scope destroys field and attr, and each gives back the reference it held.
    EXPECT_EQ(type->RefCount(), 1);
}

}  // namespace

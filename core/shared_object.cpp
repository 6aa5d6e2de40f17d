/*
 * Counts references to shared objects and raises the record storage's assertion failures. An
 * object starts with one reference, and Release deletes it when that reference is the last. A
 * count of zero or below raises an assertion naming the class. The object's GC handle and its
 * variant form both carry the object pointer itself.
 */
#include "core/shared_object.h"

#include <string>

#include "core/ax_consts.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace core {

namespace {
constexpr std::string_view kUnitName = "MemData";
}

// An empty message gives "Assertion failure (MemData)".
void MemDataAssertionFailure(std::string_view message) {
    std::string text = message.empty() ? std::string("Assertion failure") : std::string(message);
    text += " (";
    text += kUnitName;
    text += ")";
    throw rtl::EAssertionFailed(text);
}

void MemDataAssert(bool condition, std::string_view message) {
    if (!condition) MemDataAssertionFailure(message);
}

TSharedObject::~TSharedObject() { FRefCount = 0; }

void TSharedObject::Release() {
    if (FRefCount == 1) {
        FGCHandle = nullptr;
        delete this;
    } else if (FRefCount > 1) {
        --FRefCount;
    } else {
        MemDataAssertionFailure(std::string(ClassName()) + ".Free RefCount = " + std::to_string(FRefCount));
    }
}

void TSharedObject::Free(TSharedObject* obj) {
    if (obj) obj->Release();
}

void TSharedObject::CheckValid() const {
    if (FRefCount == 0) throw rtl::Exception(std::u16string(CoreMessageText(SInvalidSharedObject)));
}

// The handle is made on first request, and Release clears it before deleting the object.
void* TSharedObject::GetGCHandle() noexcept {
    if (!FGCHandle) FGCHandle = this;
    return FGCHandle;
}

void TSharedObject::ToVariant(rtl::Variant& v) { v = rtl::Variant::FromPointer(this); }

TSharedObject* TSharedObject::FromVariant(const rtl::Variant& v) {
    if (v.isEmptyOrNull()) return nullptr;
    MemDataAssert(v.kind() == rtl::varByRef);
    return static_cast<TSharedObject*>(v.pointer());
}

}  // namespace core

#pragma once
// Reference-counted base of values that several owners may hold at once (blobs, object types,
// object values), and the record storage's internal check.

#include <cstdint>
#include <string_view>

#include "rtl/variant.h"

namespace core {

// Internal consistency check of the record storage: raises rtl::EAssertionFailed with the
// message (or "Assertion failure") followed by the unit name.
void MemDataAssert(bool condition, std::string_view message = {});
[[noreturn]] void MemDataAssertionFailure(std::string_view message = {});

class TSharedObject {
public:
    TSharedObject() = default;
    virtual ~TSharedObject();
    TSharedObject(const TSharedObject&) = delete;
    TSharedObject& operator=(const TSharedObject&) = delete;

    // Name used in the check of a release without references.
    virtual const char* ClassName() const noexcept { return "TSharedObject"; }

    void AddRef() noexcept { ++FRefCount; }
    // Drops one reference; the last one destroys the object. Never use the pointer afterwards.
    void Release();
    // Release that accepts nil.
    static void Free(TSharedObject* obj);

    std::int32_t RefCount() const noexcept { return FRefCount; }
    // "Invalid SharedObject" when no reference is left.
    void CheckValid() const;

    // The handle that record buffers keep for the object: the object reference itself.
    void* GetGCHandle() noexcept;
    static TSharedObject* FromGCHandle(void* handle) noexcept { return static_cast<TSharedObject*>(handle); }

    // A by-reference variant whose pointer is the object; no reference is added.
    void ToVariant(rtl::Variant& v);
    // Nil for an empty or null variant; the object of a by-reference variant.
    static TSharedObject* FromVariant(const rtl::Variant& v);

    // Subclasses detach from their connection here.
    virtual void Disconnect() {}

protected:
    std::int32_t FRefCount = 1;
    void* FGCHandle = nullptr;
};

// Releases one reference on destruction; for holding a shared object in a scope.
template <class T>
class SharedRef {
public:
    SharedRef() = default;
    // Takes over a reference the caller already holds.
    explicit SharedRef(T* adopted) noexcept : p_(adopted) {}
    SharedRef(const SharedRef&) = delete;
    SharedRef& operator=(const SharedRef&) = delete;
    SharedRef(SharedRef&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    SharedRef& operator=(SharedRef&& o) noexcept {
        if (this != &o) {
            reset();
            p_ = o.p_;
            o.p_ = nullptr;
        }
        return *this;
    }
    ~SharedRef() { reset(); }
    void reset() noexcept {
        if (p_) {
            T* p = p_;
            p_ = nullptr;
            try {
                p->Release();
            } catch (...) {
            }
        }
    }
    // Takes over a reference the caller already holds.
    void reset(T* adopted) noexcept {
        reset();
        p_ = adopted;
    }
    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    T& operator*() const noexcept { return *p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    T* release() noexcept {
        T* p = p_;
        p_ = nullptr;
        return p;
    }

private:
    T* p_ = nullptr;
};

}  // namespace core

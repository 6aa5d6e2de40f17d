#pragma once
// A holder whose object is never destroyed: for what the driver's calls use for the whole life of the process.
// Threads of the host may still be inside a call while the process runs its exit handlers, so such an object
// must outlive them; the holder itself is trivially destructible and registers no exit handler.

#include <new>
#include <utility>

namespace rtl {

template <class T>
class NoDestructor {
public:
    template <class... Args>
    explicit NoDestructor(Args&&... args) {
        ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
    }
    NoDestructor(const NoDestructor&) = delete;
    NoDestructor& operator=(const NoDestructor&) = delete;

    T& get() noexcept { return *std::launder(reinterpret_cast<T*>(storage_)); }
    const T& get() const noexcept { return *std::launder(reinterpret_cast<const T*>(storage_)); }
    T& operator*() noexcept { return get(); }
    const T& operator*() const noexcept { return get(); }
    T* operator->() noexcept { return &get(); }
    const T* operator->() const noexcept { return &get(); }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

// A static object whose only work is to call End when the process exits (or the library is unloaded): it ends
// what a NoDestructor keeps, without destroying it.
template <auto End>
struct EndAtExit {
    EndAtExit() noexcept {}
    ~EndAtExit() { End(); }
    EndAtExit(const EndAtExit&) = delete;
    EndAtExit& operator=(const EndAtExit&) = delete;
};

}  // namespace rtl

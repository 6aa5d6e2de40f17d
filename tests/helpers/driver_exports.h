#pragma once
// The driver library that a helper program loads itself, as a host does, and its exports by name.

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace kes::helper {

// Opened by the program's main; closed only where the program unloads the driver: most hosts end with it loaded.
inline void* gLibrary = nullptr;

// The export of that name; a missing one ends the program with status 3.
template <class F>
F Export(const char* name) {
    void* p = dlsym(gLibrary, name);
    if (!p) {
        std::fprintf(stderr, "missing export %s\n", name);
        std::_Exit(3);
    }
    return reinterpret_cast<F>(p);
}

}  // namespace kes::helper

#define KES_CALL(name) kes::helper::Export<decltype(&::name)>(#name)

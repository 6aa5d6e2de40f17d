#pragma once
// The driver library that a helper program loads itself, as a host does, and its exports by name.

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "dbexpress/dbx_exports.h"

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

namespace kes::helper {

// The message kept on a handle, in ASCII, line breaks as blanks.
inline std::string KeptMessage(void* handle) {
    std::string text;
    int32_t length = 0;
    if (handle && KES_CALL(DBXBase_GetErrorMessageLength)(handle, 0, &length) == 0 && length > 0) {
        std::u16string message(static_cast<std::size_t>(length) + 1, u'\0');
        KES_CALL(DBXBase_GetErrorMessage)(handle, 0, message.data());
        for (char16_t c : message)
            if (c) text.push_back(c == '\r' || c == '\n' ? ' ' : c < 128 ? static_cast<char>(c) : '?');
    }
    return text;
}

}  // namespace kes::helper

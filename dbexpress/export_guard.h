#pragma once
// Keeps C++ exceptions from crossing the exported C boundary.

#include <cstdint>

#include "dbexpress/sql_object.h"

namespace dbx {

// Runs body; any exception that escapes it becomes 65535.
template <class Body>
std::int32_t GuardedExport(Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return DBXERR_FAILURE;
    }
}

}  // namespace dbx

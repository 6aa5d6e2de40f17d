/*
 * Fills the export table by looking up each listed name in a loaded driver library, and throws
 * when an export that is needed is absent.
 */
#include "framework/driver_api.h"

#include <stdexcept>
#include <string>

namespace framework {

DriverApi::DriverApi(const DriverLibrary& library) {
#define KES_DBX_API_RESOLVE(name) name = reinterpret_cast<decltype(&::name)>(library.find(#name));
    KES_DBX_EXPORT_LIST(KES_DBX_API_RESOLVE)
#undef KES_DBX_API_RESOLVE
}

void RequireExport(const void* entry, const char* name) {
    if (!entry) throw std::runtime_error(std::string("the driver library does not export ") + name);
}

}  // namespace framework

#include "framework/driver_api.h"

namespace framework {

DriverApi::DriverApi(const DriverLibrary& library) {
#define KES_DBX_API_RESOLVE(name) name = library.get<decltype(&::name)>(#name);
    KES_DBX_EXPORT_LIST(KES_DBX_API_RESOLVE)
#undef KES_DBX_API_RESOLVE
}

}  // namespace framework

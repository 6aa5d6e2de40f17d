/*
 * Loads a driver library with dlopen, looks up its exports with dlsym, and calls its loader export
 * with a registry entry passed as parallel name and value arrays.
 */
#include "framework/driver_library.h"

#include <dlfcn.h>

#include <stdexcept>

#include "rtl/text.h"

namespace framework {

// LibraryName carries the given path converted to UTF-16; the other values are fixed.
DriverProperties DefaultDriverRegistryEntry(const std::string& libraryPath) {
    return {
        {u"DriverUnit", u"DBXQuorixInterBase"},
        {u"DriverPackageLoader", u"TDBXDynalinkDriverLoader,DbxQuorixInterBaseDriver250.bpl"},
        {u"MetaDataPackageLoader", u"TDBXQuorixInterBaseMetaDataCommandFactory,DbxQuorixInterBaseDriver250.bpl"},
        {u"GetDriverFunc", u"getSQLDriverInterBase"},
        {u"LibraryName", rtl::Utf8ToUtf16(libraryPath)},
        {u"VendorLib", u"libfbclient.so.2"},
    };
}

DriverLibrary::DriverLibrary(const std::string& path) {
    // RTLD_NOW resolves all symbols at load, so an unresolved one fails here rather than at its
    // first call; RTLD_LOCAL keeps them out of later libraries' lookups.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* err = dlerror();
        throw std::runtime_error(err ? err : ("cannot load " + path));
    }
}

DriverLibrary::~DriverLibrary() {
    if (handle_) dlclose(handle_);
}

void* DriverLibrary::find(const char* name) const noexcept { return dlsym(handle_, name); }

void* DriverLibrary::require(const char* name) const {
    void* p = find(name);
    if (!p) throw std::runtime_error(std::string("the driver library does not export ") + name);
    return p;
}

DBXResult DriverLibrary::getDriver(const DriverProperties& properties, DBXDriverHandle& driver) const {
    // The arrays point into the strings of properties, which must outlive the call; name and value
    // stay paired by index.
    std::vector<const DBXWideChar*> names, values;
    for (const auto& [n, v] : properties) {
        names.push_back(n.c_str());
        values.push_back(v.c_str());
    }
    auto fn = get<decltype(&DBXLoader_GetDriver)>("DBXLoader_GetDriver");
    return fn(static_cast<int32_t>(properties.size()), names.data(), values.data(), nullptr, &driver);
}

}  // namespace framework

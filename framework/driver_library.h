#pragma once
// The framework's side of a driver library: loads it by its registry entries and reaches its exports.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dbexpress/dbx_exports.h"

namespace framework {

// Name/value pairs of one driver's entry in the driver registry.
using DriverProperties = std::vector<std::pair<std::u16string, std::u16string>>;

// The registry entry the framework reads for this driver: "GetDriverFunc", "LibraryName", "VendorLib", ...
DriverProperties DefaultDriverRegistryEntry(const std::string& libraryPath);

class DriverLibrary {
public:
    // Loads the library; throws std::runtime_error with dlerror's text on failure.
    explicit DriverLibrary(const std::string& path);
    ~DriverLibrary();
    DriverLibrary(const DriverLibrary&) = delete;
    DriverLibrary& operator=(const DriverLibrary&) = delete;

    // The export of that name, or null.
    void* find(const char* name) const noexcept;
    // The export of that name; throws std::runtime_error when missing.
    template <class F>
    F get(const char* name) const {
        return reinterpret_cast<F>(require(name));
    }

    // DBXLoader_GetDriver with the pairs; returns the result code and the driver handle.
    DBXResult getDriver(const DriverProperties& properties, DBXDriverHandle& driver) const;

private:
    void* require(const char* name) const;
    void* handle_ = nullptr;
};

}  // namespace framework

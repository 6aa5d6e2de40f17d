#pragma once
// Drivers of the framework and the registries through which packages announce them.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/dbx_properties.h"
#include "framework/framework_api.h"

namespace framework {

// What the framework knows about a driver when it creates one.
struct TDBXDriverDef {
    std::u16string DriverName;
    TDBXContext* DbxContext = nullptr;
};

// Identity of a driver loader class; the framework picks the loader by it.
struct TDBXDriverLoaderClass {
    std::u16string_view ClassName;
};

// The loader that reaches a driver library through its exported functions.
struct FRAMEWORK_API TDBXDynalinkDriverLoader {
    static const TDBXDriverLoaderClass& ClassInfo() noexcept;
};

class FRAMEWORK_API TDBXDriver : public TObject {
public:
    explicit TDBXDriver(const TDBXDriverDef& def);
    const std::u16string& DriverName() const noexcept { return driverName_; }

private:
    std::u16string driverName_;
};

// A driver whose library is reached through its exports; owns the driver's property list.
class FRAMEWORK_API TDBXDynalinkDriverNative : public TDBXDriver {
public:
    TDBXDynalinkDriverNative(const TDBXDriverDef& def, const TDBXDriverLoaderClass& loaderClass);
    ~TDBXDynalinkDriverNative() override;

    const TDBXDriverLoaderClass& LoaderClass() const noexcept { return *loaderClass_; }
    // Takes ownership; replaces any earlier list.
    void InitDriverProperties(std::unique_ptr<TDBXProperties> properties);
    // Throws when InitDriverProperties has not run.
    TDBXProperties& GetDriverProperties() const;

private:
    const TDBXDriverLoaderClass* loaderClass_;
    std::unique_ptr<TDBXProperties> properties_;
};

// A driver class as the registry holds it: its name and how to make an instance.
struct TDBXDriverClass {
    std::u16string_view ClassName;
    std::unique_ptr<TDBXDriver> (*Create)(const TDBXDriverDef& def);
};

// Driver classes by driver name (case-insensitive), and the drivers made from them.
class FRAMEWORK_API TDBXDriverRegistry {
public:
    static void RegisterDriverClass(std::u16string_view driverName, const TDBXDriverClass& driverClass);
    // Frees the driver made for that name and forgets its class, so that the package that
    // supplied the class may go away.
    static void UnloadDriver(std::u16string_view driverName);

    static bool HasDriverClass(std::u16string_view driverName);
    static std::u16string DriverClassName(std::u16string_view driverName);  // empty when unknown
    // The driver of that name, made on first request and kept until UnloadDriver.
    // Throws rtl::Exception when no class is registered under the name.
    static TDBXDriver& GetDriver(std::u16string_view driverName, TDBXContext* context = nullptr);
    static bool IsDriverLoaded(std::u16string_view driverName);
};

// The SQL-connection unit's list of driver names offered to connections.
FRAMEWORK_API void RegisterDriver(std::u16string_view driverName);
FRAMEWORK_API bool IsDriverRegistered(std::u16string_view driverName);
FRAMEWORK_API std::vector<std::u16string> RegisteredDriverNames();

}  // namespace framework

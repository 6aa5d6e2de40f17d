/*
 * Keeps three things behind one mutex in a function-local table: the driver classes by name, the
 * driver made from each, and a separate list of names offered to SQL connections. GetDriver makes
 * a driver lazily and keeps it in its entry until UnloadDriver removes the entry or
 * RegisterDriverClass replaces the class. RegisterDriver's name list does not require a registered
 * class.
 */
#include "framework/dbx_driver_registry.h"

#include <algorithm>

#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace framework {

namespace {

struct DriverEntry {
    std::u16string name;
    TDBXDriverClass driverClass;
    // Null until the first GetDriver for this name.
    std::unique_ptr<TDBXDriver> driver;
};

struct DriverTable {
    std::mutex lock;
    std::vector<DriverEntry> entries;
    std::vector<std::u16string> sqlConnectionDrivers;

    DriverEntry* find(std::u16string_view name) {
        for (auto& e : entries)
            if (rtl::SameTextAscii(e.name, name)) return &e;
        return nullptr;
    }
};

DriverTable& Table() {
    static DriverTable table;
    return table;
}

}  // namespace

// A function-local static, so the address TDBXDynalinkDriverNative keeps in loaderClass_ stays
// valid for the life of the process.
const TDBXDriverLoaderClass& TDBXDynalinkDriverLoader::ClassInfo() noexcept {
    static const TDBXDriverLoaderClass info{u"TDBXDynalinkDriverLoader"};
    return info;
}

TDBXDriver::TDBXDriver(const TDBXDriverDef& def) : driverName_(def.DriverName) {}

// Keeps only the address of loaderClass, so that object must outlive the driver.
TDBXDynalinkDriverNative::TDBXDynalinkDriverNative(const TDBXDriverDef& def,
                                                   const TDBXDriverLoaderClass& loaderClass)
    : TDBXDriver(def), loaderClass_(&loaderClass) {}

TDBXDynalinkDriverNative::~TDBXDynalinkDriverNative() = default;

void TDBXDynalinkDriverNative::InitDriverProperties(std::unique_ptr<TDBXProperties> properties) {
    properties_ = std::move(properties);
}

TDBXProperties& TDBXDynalinkDriverNative::GetDriverProperties() const {
    if (!properties_) throw rtl::Exception(u"Driver properties are not initialised");
    return *properties_;
}

void TDBXDriverRegistry::RegisterDriverClass(std::u16string_view driverName, const TDBXDriverClass& driverClass) {
    auto& t = Table();
    std::lock_guard guard(t.lock);
    if (DriverEntry* e = t.find(driverName)) {
        // The driver made from the old class is dropped, so the next GetDriver makes one from the
        // new class; the entry keeps its first spelling of the name.
        e->driver.reset();
        e->driverClass = driverClass;
        return;
    }
    t.entries.push_back(DriverEntry{std::u16string(driverName), driverClass, nullptr});
}

void TDBXDriverRegistry::UnloadDriver(std::u16string_view driverName) {
    auto& t = Table();
    std::unique_ptr<TDBXDriver> driver;
    {
        std::lock_guard guard(t.lock);
        auto it = std::find_if(t.entries.begin(), t.entries.end(),
                               [&](const DriverEntry& e) { return rtl::SameTextAscii(e.name, driverName); });
        if (it == t.entries.end()) return;
        // Moved out before the erase, so the driver outlives its entry and is destroyed only after
        // the guard is released below.
        driver = std::move(it->driver);
        t.entries.erase(it);
    }
    // Freed outside the lock: a driver's destructor may call back into the registry.
    driver.reset();
}

bool TDBXDriverRegistry::HasDriverClass(std::u16string_view driverName) {
    auto& t = Table();
    std::lock_guard guard(t.lock);
    return t.find(driverName) != nullptr;
}

std::u16string TDBXDriverRegistry::DriverClassName(std::u16string_view driverName) {
    auto& t = Table();
    std::lock_guard guard(t.lock);
    const DriverEntry* e = t.find(driverName);
    return e ? std::u16string(e->driverClass.ClassName) : std::u16string();
}

TDBXDriver& TDBXDriverRegistry::GetDriver(std::u16string_view driverName, TDBXContext* context) {
    auto& t = Table();
    std::lock_guard guard(t.lock);
    DriverEntry* e = t.find(driverName);
    if (!e) throw rtl::Exception(u"Unknown driver: " + std::u16string(driverName));
    // Made under the lock, so concurrent first calls make only one driver, and the definition
    // carries the name as stored in the entry rather than as passed. The driver lives on the heap,
    // so the returned reference survives later push_backs that move entries.
    if (!e->driver) e->driver = e->driverClass.Create(TDBXDriverDef{e->name, context});
    return *e->driver;
}

bool TDBXDriverRegistry::IsDriverLoaded(std::u16string_view driverName) {
    auto& t = Table();
    std::lock_guard guard(t.lock);
    const DriverEntry* e = t.find(driverName);
    return e && e->driver;
}

void RegisterDriver(std::u16string_view driverName) {
    auto& t = Table();
    std::lock_guard guard(t.lock);
    // A name already present, as SameTextAscii matches it, is not added a second time.
    for (const auto& n : t.sqlConnectionDrivers)
        if (rtl::SameTextAscii(n, driverName)) return;
    t.sqlConnectionDrivers.emplace_back(driverName);
}

bool IsDriverRegistered(std::u16string_view driverName) {
    auto& t = Table();
    std::lock_guard guard(t.lock);
    return std::any_of(t.sqlConnectionDrivers.begin(), t.sqlConnectionDrivers.end(),
                       [&](const std::u16string& n) { return rtl::SameTextAscii(n, driverName); });
}

std::vector<std::u16string> RegisteredDriverNames() {
    auto& t = Table();
    std::lock_guard guard(t.lock);
    // Returns a copy, so callers can iterate after the lock is released.
    return t.sqlConnectionDrivers;
}

}  // namespace framework

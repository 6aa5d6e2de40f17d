#pragma once
// The driver object: one per process, counted by the loader and freed at its last close.

#include <cstdint>
#include <mutex>
#include <string_view>

#include "dbexpress/sql_object.h"

namespace dbx {

class TVxSQLDriver : public TVxSQLObject {
public:
    TVxSQLDriver() noexcept : TVxSQLObject(otDriver, 0) { setFreedBy(nullptr); }

    // A new connection object of this driver; the base has none.
    virtual TVxSQLObject* CreateConnection() { return nullptr; }

    // The count of handles given out, read and counted with DriverLock held.
    std::int32_t refs() const noexcept { return FRefs; }
    void addRef() noexcept { ++FRefs; }
    // DBXBase_Close of the driver: one reference less, freed at zero or below, under DriverLock.
    std::int32_t closeHandle() override;

private:
    std::int32_t FRefs = 0;
};

class TQelSQLDriver : public TVxSQLDriver {
public:
    TQelSQLDriver();
    ~TQelSQLDriver() override;
    TVxSQLObject* CreateConnection() override;

    // The process-wide driver object, or null; with DriverLock held.
    static TQelSQLDriver* Instance() noexcept;
    // The process-wide driver object, made on first use; with DriverLock held.
    static TQelSQLDriver* Obtain();
};

// Hosts get, count and close the one driver object on any thread: each of these is one step under this lock, so
// that no get finds an object that a close of another thread is freeing.
std::mutex& DriverLock() noexcept;

// The value of the first pair whose name equals Name without regard to ASCII case; empty when none.
std::u16string_view GetParamValue(std::u16string_view name, std::int32_t count, const char16_t* const* names,
                                  const char16_t* const* values);

// Framework version from the "DriverPackageLoader" value: the three characters that begin two
// positions before "0.bpl" as a number (0 when they are not one), 110 without "0.bpl".
std::int32_t FrameworkVersionFromPackageLoader(std::u16string_view packageLoader);

}  // namespace dbx

/*
 * Keeps the one driver object in a file-level pointer that its constructor sets and its destructor
 * clears. The object is freed when closeHandle drops its count to zero, under DriverLock. The file
 * also reads a named value from the host's parallel name and value arrays, and derives the
 * framework version from the package loader name.
 */
#include "dbexpress/sql_driver.h"

#include "dbexpress/sql_connection.h"
#include "rtl/fork_locks.h"
#include "rtl/text.h"

namespace dbx {

namespace {
TQelSQLDriver* gDriver = nullptr;
}

std::mutex& DriverLock() noexcept { return rtl::ForkHeldLock<rtl::TForkLockRank::Driver>(); }

std::int32_t TVxSQLDriver::closeHandle() {
    const std::lock_guard<std::mutex> guard(DriverLock());
    --FRefs;
    // The delete runs while DriverLock is still held, so an Obtain made under that lock cannot
    // return the object as it is freed.
    if (FRefs <= 0) delete this;
    return DBXERR_NONE;
}

TQelSQLDriver::TQelSQLDriver() { gDriver = this; }

TQelSQLDriver::~TQelSQLDriver() {
    // Only the registered object clears the pointer, so destroying any other driver object leaves
    // the registration in place.
    if (gDriver == this) gDriver = nullptr;
}

TQelSQLDriver* TQelSQLDriver::Instance() noexcept { return gDriver; }

// Owned through the process-wide variable, freed by the last close.
TQelSQLDriver* TQelSQLDriver::Obtain() { return gDriver ? gDriver : new TQelSQLDriver(); }

// The new connection belongs to the framework, which ends it with DBXBase_Close.
TVxSQLObject* TQelSQLDriver::CreateConnection() { return new TQelSQLConnection(ideVer()); }

std::u16string_view GetParamValue(std::u16string_view name, std::int32_t count, const char16_t* const* names,
                                  const char16_t* const* values) {
    if (!names || !values) return {};
    for (std::int32_t i = 0; i < count; ++i) {
        // A null name reads as empty, which matches only an empty Name.
        const std::u16string_view n = names[i] ? std::u16string_view(names[i]) : std::u16string_view();
        if (rtl::SameTextAscii(n, name)) return values[i] ? std::u16string_view(values[i]) : std::u16string_view();
    }
    return {};
}

std::int32_t FrameworkVersionFromPackageLoader(std::u16string_view packageLoader) {
    const auto p = packageLoader.find(u"0.bpl");
    if (p == std::u16string_view::npos) return 110;
    // With fewer than two characters before "0.bpl" there are no three digits to read.
    if (p < 2) return 0;
    const std::u16string_view digits = packageLoader.substr(p - 2, 3);
    for (char16_t c : digits)
        if (c < u'0' || c > u'9') return 0;
    // For example, "dbx170.bpl" finds "0.bpl" at the '0', takes "170", and gives 170.
    return (digits[0] - u'0') * 100 + (digits[1] - u'0') * 10 + (digits[2] - u'0');
}

}  // namespace dbx

// The loader, driver and base exports, driven through the loaded library as a host would.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbexpress/sql_driver.h"
#include "tests/support/driver_fixture.h"

namespace {

using framework::DriverProperties;
using kes::test::Driver;

// Resolves the library's close export by name on each call and returns its result code.
DBXResult CloseHandle(void* handle) { return Driver().get<decltype(&DBXBase_Close)>("DBXBase_Close")(handle); }

DBXResult GetDriver(const DriverProperties& props, DBXDriverHandle& driver) { return Driver().getDriver(props, driver); }

// Names the function getSQLDriverInterBase with the given loader. An empty loader string is used
// where the version does not matter.
DriverProperties EntryWith(std::u16string packageLoader) {
    return {{u"GetDriverFunc", u"getSQLDriverInterBase"}, {u"DriverPackageLoader", std::move(packageLoader)}};
}

// Each case must give 5: no function named, an empty name, an unknown name, a C library symbol, or
// the right name in the wrong case.
TEST(Loader, RefusesMissingEmptyOrForeignDriverFunction) {
    const std::vector<DriverProperties> cases = {
        {},
        {{u"GetDriverFunc", u""}},
        {{u"GetDriverFunc", u"noSuchFunction"}},
        {{u"GetDriverFunc", u"system"}},  // a C library symbol must never be reached
        {{u"GetDriverFunc", u"getsqldriverinterbase"}},
    };
    for (const auto& props : cases) {
        // A sentinel value, so the check can tell that a refused call wrote nothing to the handle.
        DBXDriverHandle driver = reinterpret_cast<DBXDriverHandle>(0x1234);
        EXPECT_EQ(5, GetDriver(props, driver));
        EXPECT_EQ(reinterpret_cast<DBXDriverHandle>(0x1234), driver) << "driver handle must stay untouched";
    }
}

// The second pair names a function the loader refuses, so success shows that the first pair,
// matched despite its case, was the one used.
TEST(Loader, NamesCompareWithoutRegardToCaseAndFirstPairWins) {
    DBXDriverHandle driver = nullptr;
    ASSERT_EQ(0, GetDriver({{u"getdriverfunc", u"getSQLDriverInterBase"}, {u"GETDRIVERFUNC", u"other"}}, driver));
    ASSERT_NE(nullptr, driver);
    EXPECT_EQ(0, CloseHandle(driver));
}

// Each get counts, through either entry; each close gives one count back.
TEST(Loader, SameDriverIsCountedAndFreedAtLastClose) {
    DBXDriverHandle first = nullptr, second = nullptr;
    ASSERT_EQ(0, GetDriver(EntryWith(u""), first));
    ASSERT_EQ(0, GetDriver(EntryWith(u""), second));
    EXPECT_EQ(first, second);
    auto getOld = Driver().get<decltype(&getSQLDriverInterBase)>("getSQLDriverInterBase");
    DBXDriverHandle old = nullptr, again = nullptr;
    // The older entry takes null arguments and still hands out the same process-wide driver.
    ASSERT_EQ(0, getOld(nullptr, nullptr, &old));
    EXPECT_EQ(first, old) << "the older entry returns the one process-wide driver";
    // Three gets have been counted, so one close leaves the driver alive for the next get.
    EXPECT_EQ(0, CloseHandle(first));
    // Still alive: the older entry finds the same object.
    ASSERT_EQ(0, getOld(nullptr, nullptr, &again));
    EXPECT_EQ(first, again);
    EXPECT_EQ(0, CloseHandle(second));
    // Four gets and four closes, so the count reaches zero only here.
    EXPECT_EQ(0, CloseHandle(old));
    EXPECT_EQ(0, CloseHandle(again));
}

TEST(Loader, KeptMessageFunctionsGiveNothingForTheDriver) {
    DBXDriverHandle driver = nullptr;
    ASSERT_EQ(0, GetDriver(EntryWith(u""), driver));
    // The error message functions report a length of zero for a driver handle. Starting at -7
    // shows that the call really wrote the zero.
    int32_t length = -7;
    auto getLength = Driver().get<decltype(&DBXBase_GetErrorMessageLength)>("DBXBase_GetErrorMessageLength");
    auto getMessage = Driver().get<decltype(&DBXBase_GetErrorMessage)>("DBXBase_GetErrorMessage");
    EXPECT_EQ(0, getLength(driver, 0, &length));
    EXPECT_EQ(0, length);
    char16_t buffer[4] = {u'x', u'x', u'x', 0};
    EXPECT_EQ(0, getMessage(driver, 0, buffer));
    EXPECT_EQ(u'x', buffer[0]) << "nothing is written for a driver handle";
    EXPECT_EQ(0, CloseHandle(driver));
}

TEST(Loader, NullHandlesGiveWrongKindInsteadOfCrashing) {
    int32_t length = 0;
    // A null handle gives 4 from each of the three exports.
    EXPECT_EQ(4, CloseHandle(nullptr));
    EXPECT_EQ(4, Driver().get<decltype(&DBXBase_GetErrorMessageLength)>("DBXBase_GetErrorMessageLength")(nullptr, 0,
                                                                                                        &length));
    EXPECT_EQ(4, Driver().get<decltype(&DBXBase_GetErrorMessage)>("DBXBase_GetErrorMessage")(nullptr, 0, nullptr));
}

// A .bpl name gives the number before its extension (160, 250, 210), but 0, 10 and X1x0 give 0. A
// .dll or empty loader gives 110.
TEST(FrameworkVersion, FollowsThePackageLoaderName) {
    struct Case {
        std::u16string loader;
        int32_t version;
    } cases[] = {
        {u"TDBXDynalinkDriverLoader,DbxQuorixInterBaseDriver160.bpl", 160},
        {u"TDBXDynalinkDriverLoader,DbxQuorixInterBaseDriver250.bpl", 250},
        {u"TDBXDynalinkDriverLoader,DbxQuorixInterBaseDriver.dll", 110},
        {u"", 110},
        {u"DbxQuorixInterBaseDriverX1x0.bpl", 0},
        {u"0.bpl", 0},
        {u"10.bpl", 0},
        {u"210.bpl", 210},
    };
    for (const auto& c : cases) EXPECT_EQ(c.version, dbx::FrameworkVersionFromPackageLoader(c.loader));
}

}  // namespace

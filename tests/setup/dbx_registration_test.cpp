// The driver's entries in the framework's driver and connection files, per IDE version.

#include "framework/dbx_properties.h"
#include "package/dbx_quorix_interbase.h"
#include "rtl/text.h"
#include "setup/dbx_registration.h"
#include "setup/os/private_profile.h"
#include "setup_test_support.h"

#include <gtest/gtest.h>

namespace setup::test {
namespace {

using os::PrivateProfile;
using os::RootKey;

// Each row gives, for one IDE version, the keys the driver section must carry and whether a Bdp
// Providers entry is written; only version 9 names the connection charset key ServerCharSet.
TEST(DbxRegistration, KeysDependOnTheIdeVersion) {
    const struct {
        int version;
        bool productName, driverAssembly, metaDataAssembly, packageLoaders, bdp;
        const char* charsetKey;
    } cases[] = {
        {9, false, false, false, false, false, "ServerCharSet"},
        {10, false, false, false, false, true, "Charset"},
        {11, true, true, false, false, true, "Charset"},
        {12, true, true, true, true, true, "Charset"},
        {16, true, true, true, true, true, "Charset"},
        {17, true, false, false, true, true, "Charset"},
    };
    for (const auto& c : cases) {
        FakeMachine m;
        const std::string key = "Software\\Test\\DBExpress";
        m.setText(RootKey::CurrentUser, key, "Driver Registry File", "C:\\D\\dbxdrivers.ini");
        m.setText(RootKey::CurrentUser, key, "Connection Registry File", "C:\\D\\dbxconnections.ini");
        m.write("C:\\D\\dbxdrivers.ini", "");
        m.write("C:\\K\\Bin\\Delphi" + std::to_string(c.version) + "\\Quorix.Kestrel.DriverLoader.dll",
                BuildPeImage(static_cast<std::uint32_t>(c.version) << 16, 0x00020003));
        m.write("C:\\Setup\\VxGacUtil.exe", "");
        // The third argument false installs; the same call with true at the end of the loop
        // uninstalls.
        RegisterDbxDriver(m.ctx, "C:\\K\\", false, key, c.version, "lib.dll");
        const auto drivers = m.host("C:\\D\\dbxdrivers.ini");
        const auto connections = m.host("C:\\D\\dbxconnections.ini");
        // has only tells whether a key exists in the driver's own section, not what value it
        // holds.
        auto has = [&](const char* k) { return PrivateProfile::ReadString(drivers, "QuorixInterBase", k).has_value(); };
        SCOPED_TRACE(c.version);
        EXPECT_EQ(has("ProductName"), c.productName);
        EXPECT_EQ(has("DriverAssemblyLoader"), c.driverAssembly);
        EXPECT_EQ(has("MetaDataAssemblyLoader"), c.metaDataAssembly);
        EXPECT_EQ(has("DriverPackageLoader"), c.packageLoaders);
        EXPECT_EQ(has("MetaDataPackageLoader"), c.packageLoaders);
        EXPECT_EQ(has("DriverUnit"), c.packageLoaders);
        EXPECT_EQ(PrivateProfile::ReadString(drivers, "Bdp Providers", "QuorixInterBase").has_value(), c.bdp);
        EXPECT_EQ(PrivateProfile::ReadString(drivers, "Installed Drivers", "QuorixInterBase"), "1");
        EXPECT_EQ(PrivateProfile::ReadString(drivers, "QuorixInterBase", "LibraryName"), "lib.dll");
        // The connection section gets the charset key with an empty value, so a missing key
        // (nullopt) fails this comparison.
        EXPECT_EQ(PrivateProfile::ReadString(connections, "Quorix InterBase", c.charsetKey), "");
        if (c.driverAssembly) {
            EXPECT_EQ(PrivateProfile::ReadString(drivers, "QuorixInterBase", "DriverAssemblyLoader"),
                      "Quorix.Kestrel.DriverLoader.TVxDynalinkDriverLoader,Quorix.Kestrel.DriverLoader,Version=" +
                          std::to_string(c.version) + ".0.2.3,Culture=neutral,PublicKeyToken=" +
                          m.ctx.settings().publicKeyToken);
        }
        // Only version 12 is checked against the exact package loader text, which names the 120
        // package.
        if (c.version == 12) {
            EXPECT_EQ(PrivateProfile::ReadString(drivers, "QuorixInterBase", "DriverPackageLoader"),
                      "TDBXDynalinkDriverLoader,DBXCommonDriver120.bpl");
        }
        // Only the versions that load .NET assemblies put the loader into the assembly cache.
        EXPECT_EQ(m.runner.calls.size(), c.version >= 11 && c.version <= 16 ? 1u : 0u);

        // Uninstalling with the same version must take out every key written above.
        RegisterDbxDriver(m.ctx, "C:\\K\\", true, key, c.version, "lib.dll");
        // The sections whose keys were deleted stay, empty.
        EXPECT_EQ(m.read("C:\\D\\dbxdrivers.ini"),
                  std::string("[Installed Drivers]\r\n") + (c.bdp ? "[Bdp Providers]\r\n" : ""));
        // Unlike the driver file, the connection file ends up with nothing, not even its section
        // header.
        EXPECT_EQ(m.read("C:\\D\\dbxconnections.ini"), "");
    }
}

// The three calls each lack one thing: first the DBExpress key itself, then the Driver Registry
// File value, then the driver file that value names. None of them may write a file or show a
// message.
TEST(DbxRegistration, MissingKeyOrDriverFileTouchesNoFile) {
    FakeMachine m;
    m.write("C:\\D\\dbxconnections.ini", "[A]\r\n");
    RegisterDbxDriver(m.ctx, "C:\\K\\", false, "Software\\Missing\\DBExpress", 17, "lib.dll");
    m.setText(RootKey::CurrentUser, "Software\\T\\DBExpress", "Connection Registry File", "C:\\D\\dbxconnections.ini");
    RegisterDbxDriver(m.ctx, "C:\\K\\", false, "Software\\T\\DBExpress", 17, "lib.dll");
    m.setText(RootKey::CurrentUser, "Software\\T\\DBExpress", "Driver Registry File", "C:\\D\\missing.ini");
    RegisterDbxDriver(m.ctx, "C:\\K\\", false, "Software\\T\\DBExpress", 17, "lib.dll");
    EXPECT_EQ(m.read("C:\\D\\dbxconnections.ini"), "[A]\r\n");
    // The attempt must not create the missing driver file.
    EXPECT_FALSE(std::filesystem::exists(m.host("C:\\D\\missing.ini")));
    EXPECT_TRUE(m.messages.boxes.empty());
}

// The setup program and the package name one loader assembly: the same key token by default.
TEST(DbxRegistration, AssemblyLoadersNameTheAssemblyThePackageNames) {
    // Finds the IDE table row whose package suffix is 160; at() throws if no such row exists, so
    // the test fails instead of reading past the table.
    std::size_t row = 0;
    while (package::IDEInfos().at(row).PackageSuffix != u"160") ++row;
    framework::TDBXProperties packageDefaults;
    package::SetDefaultDriverProperties(packageDefaults, package::TPackageBuild{row, package::TPackagePlatform::Windows});

    FakeMachine m;
    const std::string key = "Software\\Embarcadero\\BDS\\9.0\\DBExpress";
    m.setText(RootKey::CurrentUser, key, "Driver Registry File", "C:\\D\\dbxdrivers.ini");
    m.write("C:\\D\\dbxdrivers.ini", "");
    // The package announces version 16.0.0.1 of the loader; the installed loader carries it.
    m.write("C:\\K\\Bin\\Delphi16\\Quorix.Kestrel.DriverLoader.dll", BuildPeImage(0x00100000, 0x00000001));
    m.write("C:\\Setup\\VxGacUtil.exe", "");
    RegisterDbxDriver(m.ctx, "C:\\K\\", false, key, 16, "kesdrv40.dll");
    const auto drivers = m.host("C:\\D\\dbxdrivers.ini");
    // Each loader key that setup writes must match, character for character, the default the
    // package sets under the same key name, converted between UTF-8 and UTF-16.
    for (const char* loader : {"DriverAssemblyLoader", "MetaDataAssemblyLoader"}) {
        SCOPED_TRACE(loader);
        EXPECT_EQ(PrivateProfile::ReadString(drivers, "QuorixInterBase", loader),
                  rtl::Utf16ToUtf8(packageDefaults.GetValue(rtl::Utf8ToUtf16(loader))));
    }
}

}  // namespace
}  // namespace setup::test

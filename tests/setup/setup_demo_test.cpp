// The demo script that the README points a new user to: it makes a fake machine with one IDE,
// installs, shows the changes and uninstalls.

#include "setup_test_support.h"
#include "setwise_run_helper.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace setup::test {
namespace {

TEST(SetupDemo, InstallsShowsTheChangesAndUninstalls) {
    TempTree t;
    std::string output;
    ASSERT_EQ(RunProgram(KES_SOURCE_DIR "/scripts/setup-demo.sh", {SETWISE_BINARY, t.path().string()}, {}, &output), 0)
        << output;

    // No message box: every step went through.
    EXPECT_EQ(output.find("[Setwise.exe]"), std::string::npos) << output;
    const auto install = output.find("== What the install changed");
    const auto uninstall = output.find("== What the uninstall changed");
    ASSERT_NE(install, std::string::npos) << output;
    ASSERT_NE(uninstall, std::string::npos) << output;
    const std::string installChanges = output.substr(install, uninstall - install);
    for (const char* line : {"+QuorixInterBase=1\n", "+[Quorix InterBase]\n",
                             "+DriverPackageLoader=TDBXDynalinkDriverLoader,DBXCommonDriver250.bpl\n",
                             "+\"ForceEnvOptionsUpdate\"=\"1\"\n", "+        <Platform Name=\"Win64\"/>\n"})
        EXPECT_NE(installChanges.find(line), std::string::npos) << line << "\n" << installChanges;

    // The machine is left as it was, but for what the uninstall keeps by design.
    const fs::path original = t.path() / "original", machine = t.path() / "machine";
    const fs::path drivers = fs::path("root/C/Users/Public/Documents/Embarcadero/Studio/19.0/dbExpress/dbxdrivers.ini");
    EXPECT_NE(ReadFile(t.path() / "installed" / drivers).find("[QuorixInterBase]\r\n"), std::string::npos);
    ASSERT_TRUE(fs::exists(original / drivers));
    for (const auto& entry : fs::recursive_directory_iterator(original)) {
        if (!entry.is_regular_file()) continue;
        const fs::path relative = fs::relative(entry.path(), original);
        std::string expected = ReadFile(entry.path());
        if (relative == drivers) expected += "[Bdp Providers]\r\n";
        if (relative == "registry.reg")
            expected += "\n[HKEY_CURRENT_USER\\Software\\Embarcadero\\BDS\\19.0\\Globals]\n\"ForceEnvOptionsUpdate\"=\"1\"\n";
        EXPECT_EQ(ReadFile(machine / relative), expected) << relative;
    }
}

}  // namespace
}  // namespace setup::test

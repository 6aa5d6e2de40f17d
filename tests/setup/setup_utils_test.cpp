// Path lists, registry value edits, version texts and the assembly-cache step.

#include "setup/assembly_cache.h"
#include "setup/setup_error.h"
#include "setup/setup_utils.h"
#include "setup_test_support.h"

#include <gtest/gtest.h>

namespace setup::test {
namespace {

using os::RegValue;
using os::RootKey;
using Items = std::vector<std::string>;

// StrToList splits at every semicolon but drops the empty item after a trailing one. So "a;;b;"
// keeps its middle empty item, ";" gives a single empty item and "" gives none. ListToStr drops
// every empty item before joining, so a round trip compacts "a;;b;" to "a;b".
TEST(PathList, SplitsAndJoins) {
    EXPECT_EQ(StrToList("a;;b;"), (Items{"a", "", "b"}));
    EXPECT_EQ(StrToList("a;b"), (Items{"a", "b"}));
    EXPECT_EQ(StrToList(";"), (Items{""}));
    EXPECT_EQ(StrToList(""), Items{});
    EXPECT_EQ(ListToStr(StrToList("a;;b;")), "a;b");
    EXPECT_EQ(ListToStr({"", "a", "", "b", ""}), "a;b");
}

// The steps run in order on one value, each starting from the previous step's result. The matching
// folds ö with Ö, but it does not treat ß as SS. So "C:\\GRÖSSE\\LIB" is added beside
// "C:\\Größe\\Lib". The later removal of "c:\\grÖße\\lib" then takes out only the original item
// and leaves the added one.
TEST(UpdateRegPathList, AddsOnceAndRemovesWithoutRegardToCase) {
    FakeMachine m;
    const std::string key = "Software\\IDE\\Library";
    m.setText(RootKey::CurrentUser, key, "Search Path", "$(BDS)\\lib;C:\\Größe\\Lib");
    const struct {
        const char* entry;
        bool remove;
        const char* after;
    } steps[] = {
        {"C:\\Kestrel\\Lib", false, "$(BDS)\\lib;C:\\Größe\\Lib;C:\\Kestrel\\Lib"},
        {"c:\\KESTREL\\lib", false, "$(BDS)\\lib;C:\\Größe\\Lib;C:\\Kestrel\\Lib"},
        {"C:\\GRÖSSE\\LIB", false, "$(BDS)\\lib;C:\\Größe\\Lib;C:\\Kestrel\\Lib;C:\\GRÖSSE\\LIB"},
        {"c:\\grÖße\\lib", true, "$(BDS)\\lib;C:\\Kestrel\\Lib;C:\\GRÖSSE\\LIB"},
        {"C:\\KESTREL\\LIB", true, "$(BDS)\\lib;C:\\GRÖSSE\\LIB"},
    };
    // Streaming the entry into the failure message names the step that diverged, since every step
    // checks the same value.
    for (const auto& s : steps) {
        UpdateRegPathList(m.ctx, key, "Search Path", s.entry, s.remove);
        EXPECT_EQ(m.text(RootKey::CurrentUser, key, "Search Path"), s.after) << s.entry;
    }
    // Removal rewrites the value without its empty items even when the entry is absent.
    m.setText(RootKey::CurrentUser, key, "Search Path", "a;;b;");
    UpdateRegPathList(m.ctx, key, "Search Path", "x", true);
    // The trailing empty item and the doubled semicolon are both gone, so a removal always writes
    // the value back through ListToStr.
    EXPECT_EQ(m.text(RootKey::CurrentUser, key, "Search Path"), "a;b");
    // A missing value is made; a missing key is not.
    UpdateRegPathList(m.ctx, key, "Other", "x", false);
    EXPECT_EQ(m.text(RootKey::CurrentUser, key, "Other"), "x");
    // The key is checked as a whole path, so the call creates no key at any depth of
    // "Software\\None".
    UpdateRegPathList(m.ctx, "Software\\None", "Search Path", "x", false);
    EXPECT_FALSE(m.registry.keyExists(RootKey::CurrentUser, "Software\\None"));
}

// As exercised here, the fourth argument asks for removal only and the fifth allows keys to be
// created. Writing "a" first deletes "A", because names compare without regard to case. The new
// value then appears under the spelling given in the call, after the untouched names, as the
// expected order {"", "B", "a"} shows.
TEST(ReplaceRegValue, DeletesEveryNameMatchAndWritesUnlessRemoving) {
    FakeMachine m;
    const std::string key = "Software\\K";
    m.setText(RootKey::CurrentUser, key, "A", "1");
    m.setText(RootKey::CurrentUser, key, "", "default");
    m.setText(RootKey::CurrentUser, key, "B", "2");
    ReplaceRegValue(m.ctx, key, "a", "new", false, false, RootKey::CurrentUser);
    EXPECT_EQ(m.registry.valueNames(RootKey::CurrentUser, key), (Items{"", "B", "a"}));
    // Reading "A" finds the value stored as "a", so reads ignore case too.
    EXPECT_EQ(m.text(RootKey::CurrentUser, key, "A"), "new");
    ReplaceRegValue(m.ctx, key, "B", "ignored", true, false, RootKey::CurrentUser);
    // With removal set, the value is only deleted; the text "ignored" is never written.
    EXPECT_EQ(m.text(RootKey::CurrentUser, key, "B"), "<missing>");
    // An empty name with an empty value deletes the default value and writes nothing.
    ReplaceRegValue(m.ctx, key, "", "", false, false, RootKey::CurrentUser);
    EXPECT_EQ(m.registry.valueNames(RootKey::CurrentUser, key), (Items{"a"}));
    // Without the create flag, a key chain that does not exist is left alone, down to its first
    // part "Software\\New".
    ReplaceRegValue(m.ctx, "Software\\New\\Globals", "F", "1", false, false, RootKey::CurrentUser);
    EXPECT_FALSE(m.registry.keyExists(RootKey::CurrentUser, "Software\\New"));
    // With the create flag, the whole chain is made, here under the other root.
    ReplaceRegValue(m.ctx, "Software\\New\\Globals", "F", "1", false, true, RootKey::LocalMachine);
    EXPECT_EQ(m.text(RootKey::LocalMachine, "Software\\New\\Globals", "F"), "1");
}

// A name is deleted when it contains the entry anywhere once both sides are upper-cased. So a
// differently cased name and one with a ".bak" suffix both go. The same driver with another
// version number stays, and so does the unrelated name.
TEST(DeleteRegValuesContaining, MatchesUpperCasedNames) {
    FakeMachine m;
    const std::string key = "Software\\IDE\\Disabled Packages";
    for (const char* name : {"C:\\Old\\DbxQuorixInterBaseDriver160.BPL", "x\\dbxquorixinterbasedriver160.bpl.bak",
                             "C:\\Old\\DbxQuorixInterBaseDriver150.bpl", "other"})
        m.setText(RootKey::CurrentUser, key, name, "d");
    DeleteRegValuesContaining(m.ctx, key, "DbxQuorixInterBaseDriver160.bpl");
    EXPECT_EQ(m.registry.valueNames(RootKey::CurrentUser, key),
              (Items{"C:\\Old\\DbxQuorixInterBaseDriver150.bpl", "other"}));
}

// Integer values are signed 32-bit: 0xFFFFFFFF reads back as -1 and prints as "-1". Binary values,
// values under the other root and missing values all read as empty text rather than failing.
TEST(ReadRegValue, GivesTextOrNumber) {
    FakeMachine m;
    // The key is created first so that the writeValue calls below have a key to write into.
    m.registry.openKey(RootKey::LocalMachine, "K", true);
    m.registry.writeValue(RootKey::LocalMachine, "K", "T", RegValue::Text("C:\\IDE"));
    m.registry.writeValue(RootKey::LocalMachine, "K", "N", RegValue::Integer(0xFFFFFFFF));
    m.registry.writeValue(RootKey::LocalMachine, "K", "B", RegValue::Binary({1}));
    EXPECT_EQ(ReadRegValue(m.ctx, "K", "T", RootKey::LocalMachine).asText(), "C:\\IDE");
    const auto n = ReadRegValue(m.ctx, "K", "N", RootKey::LocalMachine);
    EXPECT_TRUE(n.isInteger);
    EXPECT_EQ(n.number, -1);
    EXPECT_EQ(n.asText(), "-1");
    EXPECT_EQ(ReadRegValue(m.ctx, "K", "B", RootKey::LocalMachine).asText(), "");
    EXPECT_EQ(ReadRegValue(m.ctx, "K", "T", RootKey::CurrentUser).asText(), "");
    EXPECT_EQ(ReadRegValue(m.ctx, "K", "Missing", RootKey::LocalMachine).asText(), "");
}

// The count is looked up by file name without regard to case: it is written as "C:\\x.bpl" and
// read as "c:\\X.BPL". Binary data of one to four bytes reads as little-endian, so {0x01, 0x02,
// 0x00, 0x00} gives 0x0201 = 513. Five bytes or none give 0. Text that is not a number throws
// SetupError.
TEST(GetSharedDllCount, ReadsEveryValueKind) {
    FakeMachine m;
    const std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
    m.registry.openKey(RootKey::LocalMachine, key, true);
    // With the key present but no value for the file, the count is 0, not an error.
    EXPECT_EQ(GetSharedDllCount(m.ctx, "C:\\x.bpl"), 0);
    const struct {
        RegValue value;
        std::int32_t count;
    } cases[] = {
        {RegValue::Text("3"), 3},
        {RegValue::Integer(1), 1},
        {RegValue::Binary({0x02}), 2},
        {RegValue::Binary({0x01, 0x02, 0x00, 0x00}), 0x0201},
        {RegValue::Binary({1, 2, 3, 4, 5}), 0},
        {RegValue::Binary({}), 0},
    };
    for (const auto& c : cases) {
        // Each case overwrites the same value name, so only the kind and the data change between
        // iterations.
        m.registry.writeValue(RootKey::LocalMachine, key, "C:\\x.bpl", c.value);
        EXPECT_EQ(GetSharedDllCount(m.ctx, "c:\\X.BPL"), c.count);
    }
    m.registry.writeValue(RootKey::LocalMachine, key, "C:\\x.bpl", RegValue::Text("many"));
    EXPECT_THROW(GetSharedDllCount(m.ctx, "C:\\x.bpl"), SetupError);
}

TEST(GetFileVersionText, IsTheProductVersion) {
    FakeMachine m;
    m.write("C:\\Bin\\Loader.dll", BuildPeImage(0x000B0000, 0x0003002D, 0x00010000, 0x00000000));
    m.write("C:\\Bin\\Plain.dll", BuildPeImageWithoutResources());
    EXPECT_EQ(GetFileVersionText(m.ctx, "C:\\Bin\\Loader.dll"), "11.0.3.45");
    EXPECT_EQ(GetFileVersionText(m.ctx, "C:\\Bin\\Plain.dll"), "");
    EXPECT_EQ(GetFileVersionText(m.ctx, "C:\\Bin\\Missing.dll"), "");
}

// The value name is built from the major and minor numbers, so "sdkInstallRootv1.x" never matches.
// A version with no value, such as 1.2, gives empty text. Adding v1.0 after the others still finds
// it by its exact name.
TEST(GetNetSdkRoot, PicksTheMatchingVersionLastListed) {
    FakeMachine m;
    const std::string key = "SOFTWARE\\Microsoft\\.NETFramework";
    m.setText(RootKey::LocalMachine, key, "sdkInstallRootv1.1", "C:\\SDK11\\");
    m.setText(RootKey::LocalMachine, key, "sdkInstallRootv2.0", "C:\\SDK20\\");
    m.setText(RootKey::LocalMachine, key, "sdkInstallRootv1.x", "C:\\Bad\\");
    m.setText(RootKey::LocalMachine, key, "InstallRoot", "C:\\Windows\\");
    EXPECT_EQ(GetNetSdkRoot(m.ctx, 1, 1), "C:\\SDK11\\");
    EXPECT_EQ(GetNetSdkRoot(m.ctx, 2, 0), "C:\\SDK20\\");
    EXPECT_EQ(GetNetSdkRoot(m.ctx, 1, 2), "");
    m.setText(RootKey::LocalMachine, key, "sdkInstallRootv1.0", "C:\\SDK10\\");
    EXPECT_EQ(GetNetSdkRoot(m.ctx, 1, 0), "C:\\SDK10\\");
}

// The fixture registers an SDK root under v2.0 and puts GacUtil.exe in its Bin folder. A second
// tool sits under "C:\\Other SDK". The assembly is built with the words 0x000C0000 and 0x00000001,
// whose halves reappear as Version=12.0.0.1.
class GacRegisterTest : public ::testing::Test {
protected:
    void SetUp() override {
        m.setText(RootKey::LocalMachine, "SOFTWARE\\Microsoft\\.NETFramework", "sdkInstallRootv2.0", "C:\\SDK20\\");
        m.write(file, BuildPeImage(0x000C0000, 0x00000001));
        m.write("C:\\SDK20\\Bin\\GacUtil.exe", "");
        m.write("C:\\Other SDK\\Bin\\GacUtil.exe", "");
    }
    FakeMachine m;
    const std::string file = "C:\\Kestrel\\Bin\\Delphi12\\Quorix.Kestrel.DriverLoader.dll";
};

// The SDK root found by a lookup is kept in the context and reused. Version 12 leaves sdkRoot
// empty, and version 11 fills it even though its file is missing. Install passes "/i" with the
// file path. Uninstall passes "/u" with a display name built from the file name without its
// extension, the file's version and the settings' key token.
TEST_F(GacRegisterTest, FindsTheSdkOnceAndRunsItsTool) {
    // 12 looks for no SDK and finds no fallback tool either.
    EXPECT_THROW(GacRegisterDefault(m.ctx, file, 12, false), SetupError);
    EXPECT_TRUE(m.ctx.sdkRoot().empty());
    GacRegisterDefault(m.ctx, "C:\\Missing.dll", 11, false);           // 11 finds the SDK ...
    EXPECT_EQ(m.ctx.sdkRoot(), "C:\\SDK20\\");
    EXPECT_TRUE(m.runner.calls.empty());                               // ... but has no file to register
    GacRegisterDefault(m.ctx, file, 12, false);
    GacRegisterDefault(m.ctx, file, 12, true);
    ASSERT_EQ(m.runner.calls.size(), 2u);
    EXPECT_EQ(m.runner.calls[0].first, m.host("C:\\SDK20\\Bin\\GacUtil.exe"));
    EXPECT_EQ(m.runner.calls[0].second, (Items{"/i", file}));
    EXPECT_EQ(m.runner.calls[1].second,
              (Items{"/u", "Quorix.Kestrel.DriverLoader, Version=12.0.0.1, Culture=neutral, PublicKeyToken=" +
                               m.ctx.settings().publicKeyToken}));
}

// A root passed to GacRegister chooses the tool for that call only. The cached sdkRoot is not
// replaced, whether the tool succeeds or its non-zero exit code turns into a SetupError.
TEST_F(GacRegisterTest, AGivenRootServesOneCall) {
    m.ctx.sdkRoot() = "C:\\SDK20\\";
    GacRegister(m.ctx, "C:\\Other SDK\\", file, 12, false);
    EXPECT_EQ(m.ctx.sdkRoot(), "C:\\SDK20\\");
    m.runner.exitCode = 1;
    EXPECT_THROW(GacRegister(m.ctx, "C:\\Other SDK\\", file, 12, false), SetupError);
    EXPECT_EQ(m.ctx.sdkRoot(), "C:\\SDK20\\");
    ASSERT_EQ(m.runner.calls.size(), 2u);
    // The failing call still ran the tool under the given root, not the one in the cache.
    EXPECT_EQ(m.runner.calls[1].first, m.host("C:\\Other SDK\\Bin\\GacUtil.exe"));
}

// Exit code 1 gives the "failed with exit code" text, and -1 gives "Can not run". Both quote the
// tool's full Windows path.
TEST_F(GacRegisterTest, ToolFailuresAreErrors) {
    m.ctx.sdkRoot() = "C:\\SDK20\\";
    const struct {
        int exitCode;
        const char* message;
    } cases[] = {
        {1, "\"C:\\SDK20\\Bin\\GacUtil.exe\" failed with exit code 1"},
        {-1, "Can not run \"C:\\SDK20\\Bin\\GacUtil.exe\""},
    };
    for (const auto& c : cases) {
        m.runner.exitCode = c.exitCode;
        try {
            GacRegisterDefault(m.ctx, file, 12, false);
            // Reaching this line means the call returned normally although the case expected a
            // SetupError.
            ADD_FAILURE() << "no failure for " << c.exitCode;
        } catch (const SetupError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// Version 12 does no SDK lookup and sdkRoot starts empty, so the tool beside C:\\Setup runs. It
// takes "/uv" and "/path" before the file path rather than the SDK tool's "/u" with a display
// name.
TEST_F(GacRegisterTest, FallsBackToTheToolBesideTheProgram) {
    m.write("C:\\Setup\\VxGacUtil.exe", "");
    GacRegisterDefault(m.ctx, file, 12, true);
    ASSERT_EQ(m.runner.calls.size(), 1u);
    EXPECT_EQ(m.runner.calls[0].first, m.host("C:\\Setup\\VxGacUtil.exe"));
    EXPECT_EQ(m.runner.calls[0].second, (Items{"/uv", "/path", file}));
}

}  // namespace
}  // namespace setup::test

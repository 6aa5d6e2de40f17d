// IDE tags and keys, package registration, library paths, the options file, the Data Explorer
// configuration and the deployment features.

#include "setup/data_explorer.h"
#include "setup/deploy_features.h"
#include "setup/env_options.h"
#include "setup/ide_registration.h"
#include "setup/setup_error.h"
#include "setup_test_support.h"

#include <gtest/gtest.h>

namespace setup::test {
namespace {

using os::RegValue;
using os::RootKey;
using Items = std::vector<std::string>;

// A well-formed tag without a known IDE, such as C7, D13, D26 or the unknown letter X, gives an
// empty key; only tags that cannot be parsed throw, as checked below.
TEST(IdeTags, MapToKeysAndSuffixes) {
    const struct {
        const char* tag;
        const char* key;
    } keys[] = {
        {"C6", "Software\\Borland\\C++Builder\\6.0"},  {"C7", ""},
        {"D6", "Software\\Borland\\Delphi\\6.0"},      {"D7", "Software\\Borland\\Delphi\\7.0"},
        {"D8", "Software\\Borland\\BDS\\2.0"},         {"D11", "Software\\Borland\\BDS\\5.0"},
        {"D12", "Software\\CodeGear\\BDS\\6.0"},       {"D13", ""},
        {"D14", "Software\\CodeGear\\BDS\\7.0"},       {"D15", "Software\\Embarcadero\\BDS\\8.0"},
        {"D19", "Software\\Embarcadero\\BDS\\12.0"},   {"D20", "Software\\Embarcadero\\BDS\\14.0"},
        {"D25", "Software\\Embarcadero\\BDS\\19.0"},   {"D26", ""},
        {"X12", ""},
    };
    for (const auto& k : keys) EXPECT_EQ(GetIdeRegistryKey(k.tag), k.key) << k.tag;
    // D11 gives 105, not the tenfold 110 that D9 → 90 and D25 → 250 would suggest.
    EXPECT_EQ(GetPackageSuffix("D11"), "105");
    EXPECT_EQ(GetPackageSuffix("D25"), "250");
    EXPECT_EQ(GetPackageSuffix("D9"), "90");
    // DX has no number and D has nothing after its letter, so both raise SetupError.
    EXPECT_THROW(GetIdeRegistryKey("DX"), SetupError);
    EXPECT_THROW(GetPackageSuffix("D"), SetupError);
}

// Fixture for IDE 16 under the BDS 9.0 key: a root folder with a Bin subfolder and an existing
// Known Packages key, which the following tests show a registration needs.
class IdeMachine : public ::testing::Test {
protected:
    void SetUp() override {
        // RootDir is read from LocalMachine, while packages are registered under CurrentUser.
        m.setText(RootKey::LocalMachine, D16, "RootDir", "C:\\IDE16");
        m.registry.openKey(RootKey::CurrentUser, D16 + "\\Known Packages", true);
        // The Bin folder has to exist on the host side of the fake machine; the missing-folder
        // test shows that without it nothing is registered.
        std::filesystem::create_directories(m.host("C:\\IDE16\\Bin"));
    }
    FakeMachine m;
    const std::string D16 = "Software\\Embarcadero\\BDS\\9.0";
    // desc is the text stored as the registry value of each registered package.
    const std::string desc = "Quorix dbExpress driver for InterBase and Firebird";
};

TEST_F(IdeMachine, PackageRegistrationReplacesStaleCopies) {
    // Stale copies of the same package in another folder, in both Disabled and Known Packages,
    // differ in the case of their name and extension and still count as the same package.
    m.setText(RootKey::CurrentUser, D16 + "\\Disabled Packages", "C:\\Old\\DbxQuorixInterBaseDriver160.bpl", "old");
    m.setText(RootKey::CurrentUser, D16 + "\\Known Packages", "C:\\Old\\dbxquorixinterbasedriver160.BPL", "old");
    m.setText(RootKey::CurrentUser, D16 + "\\Known Packages", "C:\\Old\\Other.bpl", "other");
    // All three tags map to the one D16 key, so the package is written once, and its file name
    // takes the suffix 160.
    RegisterPackageForIdes(m.ctx, "D16W,D16B,D16C", "DbxQuorixInterBaseDriver", "", desc, false, false, true);
    // Both stale entries are gone and the unrelated package stays; the new entry follows it.
    EXPECT_TRUE(m.registry.valueNames(RootKey::CurrentUser, D16 + "\\Disabled Packages").empty());
    EXPECT_EQ(m.registry.valueNames(RootKey::CurrentUser, D16 + "\\Known Packages"),
              (Items{"C:\\Old\\Other.bpl", "C:\\IDE16\\Bin\\DbxQuorixInterBaseDriver160.bpl"}));
    EXPECT_EQ(m.text(RootKey::CurrentUser, D16 + "\\Known Packages", "C:\\IDE16\\Bin\\DbxQuorixInterBaseDriver160.bpl"),
              desc);
    // With the sixth argument true the entry is removed again, and Other.bpl still stays.
    RegisterPackageForIdes(m.ctx, "D16W", "DbxQuorixInterBaseDriver", "", desc, true, false, true);
    EXPECT_EQ(m.registry.valueNames(RootKey::CurrentUser, D16 + "\\Known Packages"), (Items{"C:\\Old\\Other.bpl"}));
}

TEST_F(IdeMachine, AssembliesAndAppmethodIdes) {
    m.registry.openKey(RootKey::CurrentUser, D16 + "\\Known Assemblies", true);
    // When an assembly name is given for D16C, the assembly's dll is registered under Known
    // Assemblies and no package entry is made.
    RegisterPackageForIdes(m.ctx, "D16C", "Pkg", "Quorix.Kestrel.DriverLoader", desc, false, false, true);
    EXPECT_EQ(m.registry.valueNames(RootKey::CurrentUser, D16 + "\\Known Assemblies"),
              (Items{"C:\\IDE16\\Bin\\Quorix.Kestrel.DriverLoader.dll"}));
    EXPECT_TRUE(m.registry.valueNames(RootKey::CurrentUser, D16 + "\\Known Packages").empty());

    // Appmethod is detected from the default value of the Personalities key or, as at the end,
    // from the Maintenance ProductVersion, matched regardless of case.
    EXPECT_FALSE(IsAppmethodIde(m.ctx, D16));
    m.setText(RootKey::CurrentUser, D16 + "\\Personalities", "", "Appmethod");
    EXPECT_TRUE(IsAppmethodIde(m.ctx, D16));
    m.registry.openKey(RootKey::CurrentUser, D16 + "\\Known Appmethod Packages", true);
    // For an Appmethod IDE the package goes to Known Appmethod Packages in place of Known
    // Packages.
    RegisterPackageForIde(m.ctx, "D16", "DbxQuorixInterBaseDriver", desc, false, false, false, true);
    EXPECT_EQ(m.registry.valueNames(RootKey::CurrentUser, D16 + "\\Known Appmethod Packages"),
              (Items{"C:\\IDE16\\Bin\\DbxQuorixInterBaseDriver160.bpl"}));
    EXPECT_TRUE(m.registry.valueNames(RootKey::CurrentUser, D16 + "\\Known Packages").empty());
    m.setText(RootKey::CurrentUser, D16 + "\\Personalities", "", "Delphi");
    m.setText(RootKey::CurrentUser, D16 + "\\Maintenance", "ProductVersion", "appMethod");
    EXPECT_TRUE(IsAppmethodIde(m.ctx, D16));
}

TEST_F(IdeMachine, NoBinFolderOrSharedUseMeansNoRegistration) {
    // C:\Missing has no Bin folder, so nothing is registered.
    m.setText(RootKey::LocalMachine, D16, "RootDir", "C:\\Missing");
    RegisterPackageForIde(m.ctx, "D16", "DbxQuorixInterBaseDriver", desc, false, false, false, true);
    EXPECT_TRUE(m.registry.valueNames(RootKey::CurrentUser, D16 + "\\Known Packages").empty());
    // D12 has no RootDir at all, and the call must not even create that IDE's registry keys.
    RegisterPackageForIde(m.ctx, "D12", "DbxQuorixInterBaseDriver", desc, false, false, false, true);
    EXPECT_FALSE(m.registry.keyExists(RootKey::CurrentUser, "Software\\CodeGear"));

    // A trailing backslash in RootDir still gives a single backslash in the package path.
    m.setText(RootKey::LocalMachine, D16, "RootDir", "C:\\IDE16\\");
    const std::string shared = "Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
    m.registry.openKey(RootKey::LocalMachine, shared, true);
    // With the seventh argument true, a shared-use count of 2 skips the registration, while a
    // count of 1 lets it go ahead.
    m.registry.writeValue(RootKey::LocalMachine, shared, "C:\\IDE16\\Bin\\Pkg160.bpl", RegValue::Integer(2));
    RegisterPackageForIde(m.ctx, "D16", "Pkg", desc, false, false, true, true);
    EXPECT_TRUE(m.registry.valueNames(RootKey::CurrentUser, D16 + "\\Known Packages").empty());
    m.registry.writeValue(RootKey::LocalMachine, shared, "C:\\IDE16\\Bin\\Pkg160.bpl", RegValue::Integer(1));
    RegisterPackageForIde(m.ctx, "D16", "Pkg", desc, false, false, true, true);
    EXPECT_EQ(m.registry.valueNames(RootKey::CurrentUser, D16 + "\\Known Packages"),
              (Items{"C:\\IDE16\\Bin\\Pkg160.bpl"}));
}

TEST(LibraryPaths, CBuilderGetsLibAndIncludeInItsSearchPath) {
    FakeMachine m;
    const std::string key = "Software\\Borland\\C++Builder\\6.0\\Library";
    m.setText(RootKey::CurrentUser, key, "Search Path", "$(BCB)\\lib");
    UpdateLibraryPaths(m.ctx, "CBuilder", 6, "C:\\K\\", false);
    // The Lib and Include folders for version 6 are appended after the existing entry with
    // semicolons, and removal restores the existing entry exactly.
    EXPECT_EQ(m.text(RootKey::CurrentUser, key, "Search Path"), "$(BCB)\\lib;C:\\K\\Lib\\Delphi6;C:\\K\\Include\\Delphi6");
    UpdateLibraryPaths(m.ctx, "CBuilder", 6, "C:\\K\\", true);
    EXPECT_EQ(m.text(RootKey::CurrentUser, key, "Search Path"), "$(BCB)\\lib");
    // No Globals key is created for C++Builder 6, unlike the BDS 19.0 case below.
    EXPECT_FALSE(m.registry.keyExists(RootKey::CurrentUser, "Software\\Borland\\C++Builder\\6.0\\Globals"));
}

TEST(LibraryPaths, AMissingValueIsLeftEmptyAfterRemoval) {
    FakeMachine m;
    const std::string key = "Software\\Embarcadero\\BDS\\19.0";
    m.registry.openKey(RootKey::CurrentUser, key + "\\C++\\Paths\\Win64", true);
    // Delphi 25 lives under BDS 19.0; the Win64 key exists but has no IncludePath, so the value is
    // created from nothing.
    UpdateLibraryPaths(m.ctx, "Delphi", 25, "C:\\K\\", false);
    EXPECT_EQ(m.text(RootKey::CurrentUser, key + "\\C++\\Paths\\Win64", "IncludePath"), "C:\\K\\Include\\Delphi25\\Win64");
    // ForceEnvOptionsUpdate is set to 1 on install and set again on removal.
    EXPECT_EQ(m.text(RootKey::CurrentUser, key + "\\Globals", "ForceEnvOptionsUpdate"), "1");
    UpdateLibraryPaths(m.ctx, "Delphi", 25, "C:\\K\\", true);
    // Removal leaves the value in place but empty instead of deleting it.
    EXPECT_EQ(m.text(RootKey::CurrentUser, key + "\\C++\\Paths\\Win64", "IncludePath"), "");
    EXPECT_EQ(m.text(RootKey::CurrentUser, key + "\\Globals", "ForceEnvOptionsUpdate"), "1");
    EXPECT_TRUE(m.messages.boxes.empty());
}

// A registry whose writes fail, as a full or locked registry would.
class FailingRegistry final : public os::Registry {
public:
    // Forwards every call to the wrapped registry except writeValue, which throws the SetupError
    // naming the key; the wrapped registry is held by reference and must outlive this one.
    explicit FailingRegistry(os::Registry& inner) : inner_(inner) {}
    bool openKey(RootKey r, std::string_view k, bool c) override { return inner_.openKey(r, k, c); }
    bool keyExists(RootKey r, std::string_view k) const override { return inner_.keyExists(r, k); }
    std::vector<std::string> valueNames(RootKey r, std::string_view k) const override { return inner_.valueNames(r, k); }
    std::optional<RegValue> readValue(RootKey r, std::string_view k, std::string_view n) const override {
        return inner_.readValue(r, k, n);
    }
    void writeValue(RootKey, std::string_view k, std::string_view, const RegValue&) override {
        throw SetupError("Failed to set data for '" + std::string(k) + "'");
    }
    bool deleteValue(RootKey r, std::string_view k, std::string_view n) override { return inner_.deleteValue(r, k, n); }

private:
    os::Registry& inner_;
};

TEST(LibraryPaths, AFailureIsShownAndTheNextIdeFollows) {
    FakeMachine m;
    m.registry.openKey(RootKey::CurrentUser, "Software\\Borland\\Delphi\\7.0\\Library", true);
    m.registry.openKey(RootKey::CurrentUser, "Software\\Borland\\BDS\\3.0\\Library", true);
    FailingRegistry failing(m.registry);
    // The machine shares files, runner and message sink with m, so message boxes raised through
    // ctx show up in m.messages.
    os::Machine machine{m.files, failing, m.runner, m.messages, m.machine.appDataFolder, m.machine.programFile};
    SetupContext ctx(machine, Settings{});
    // Only the Delphi 7 and BDS 3.0 Library keys exist, so just those two IDEs are tried; each
    // failed write becomes a message box titled AxSetup.exe, and the loop goes on to the next IDE.
    UpdateAllLibraryPaths(ctx, "C:\\K\\", false);
    EXPECT_EQ(m.messages.boxes, (std::vector<std::pair<std::string, std::string>>{
                                    {"AxSetup.exe", "Failed to set data for 'Software\\Borland\\Delphi\\7.0\\Library'"},
                                    {"AxSetup.exe", "Failed to set data for 'Software\\Borland\\BDS\\3.0\\Library'"}}));
    // The context records the failure even though no exception left UpdateAllLibraryPaths.
    EXPECT_TRUE(ctx.anyFailure());
}

class EnvOptions : public ::testing::Test {
protected:
    // Writes before into the options file of IDE n, edits its library path element with path, and
    // returns the new contents; the tags are given in upper case while the files use mixed case,
    // so tag matching ignores case.
    std::string edit(const std::string& before, int n, bool remove, const std::string& path) {
        const std::string file = EnvOptionsFile(m.ctx, n);
        m.write(file, before);
        UpdateEnvOptionsPath(m.ctx, n, "", "", "<DELPHILIBRARYPATH>", "</DELPHILIBRARYPATH>", path, remove);
        return m.read(file);
    }
    FakeMachine m;
};

TEST_F(EnvOptions, FileNamesPerIde) {
    EXPECT_EQ(EnvOptionsFile(m.ctx, 11), "C:\\Users\\Tester\\AppData\\Roaming\\Borland\\BDS\\5.0\\EnvOptions.proj");
    EXPECT_EQ(EnvOptionsFile(m.ctx, 14), "C:\\Users\\Tester\\AppData\\Roaming\\CodeGear\\BDS\\7.0\\EnvOptions.proj");
    // 19 maps to BDS 12.0 and 20 to 14.0, so the numbering skips 13.0.
    EXPECT_EQ(EnvOptionsFile(m.ctx, 19), "C:\\Users\\Tester\\AppData\\Roaming\\Embarcadero\\BDS\\12.0\\EnvOptions.proj");
    EXPECT_EQ(EnvOptionsFile(m.ctx, 20), "C:\\Users\\Tester\\AppData\\Roaming\\Embarcadero\\BDS\\14.0\\EnvOptions.proj");
    // IDE 10 has no options file, which shows as an empty name.
    EXPECT_EQ(EnvOptionsFile(m.ctx, 10), "");
}

TEST_F(EnvOptions, EditsOnlyWholeItems) {
    // Paths match regardless of case and of a trailing backslash; an item that only contains the
    // path, such as Lib2 or X:C:\K\Lib, is a different item; text is compared after XML unescaping
    // and escaped when added; a missing element or closing tag leaves the file alone; and a path
    // of only a backslash counts as empty and adds nothing.
    const struct {
        const char* name;
        std::string before;
        bool remove;
        std::string path;
        std::string after;
    } cases[] = {
        {"present with a backslash", "<DelphiLibraryPath>a;C:\\K\\Lib\\;b</DelphiLibraryPath>", false, "C:\\k\\lib\\",
         "<DelphiLibraryPath>a;C:\\K\\Lib\\;b</DelphiLibraryPath>"},
        {"removed with its backslash", "<DelphiLibraryPath>a;C:\\K\\Lib\\;b</DelphiLibraryPath>", true, "C:\\K\\Lib",
         "<DelphiLibraryPath>a;b</DelphiLibraryPath>"},
        {"a longer item is another", "<DelphiLibraryPath>C:\\K\\Lib2;X:C:\\K\\Lib</DelphiLibraryPath>", false,
         "C:\\K\\Lib", "<DelphiLibraryPath>C:\\K\\Lib2;X:C:\\K\\Lib;C:\\K\\Lib</DelphiLibraryPath>"},
        {"after a closing separator", "<DelphiLibraryPath>a;</DelphiLibraryPath>", false, "C:\\K\\Lib",
         "<DelphiLibraryPath>a;C:\\K\\Lib</DelphiLibraryPath>"},
        {"first item", "<DelphiLibraryPath>C:\\K\\Lib;a</DelphiLibraryPath>", true, "C:\\K\\Lib",
         "<DelphiLibraryPath>;a</DelphiLibraryPath>"},
        {"XML text", "<DelphiLibraryPath>C:\\R&amp;D\\Lib</DelphiLibraryPath>", false, "C:\\R&D\\Lib",
         "<DelphiLibraryPath>C:\\R&amp;D\\Lib</DelphiLibraryPath>"},
        {"XML text added", "<DelphiLibraryPath>x</DelphiLibraryPath>", false, "C:\\<R&D>",
         "<DelphiLibraryPath>x;C:\\&lt;R&amp;D&gt;</DelphiLibraryPath>"},
        {"no element", "<Other>x</Other>", false, "C:\\K", "<Other>x</Other>"},
        {"no closing tag", "<DelphiLibraryPath>x", false, "C:\\K", "<DelphiLibraryPath>x"},
        {"empty path", "<DelphiLibraryPath>x</DelphiLibraryPath>", false, "\\", "<DelphiLibraryPath>x</DelphiLibraryPath>"},
    };
    // Every case uses IDE 15's file, which edit rewrites each time.
    for (const auto& c : cases) EXPECT_EQ(edit(c.before, 15, c.remove, c.path), c.after) << c.name;
}

TEST_F(EnvOptions, GroupsBoundTheSearch) {
    const std::string file = EnvOptionsFile(m.ctx, 16);
    const std::string before =
        "<PropertyGroup Condition=\"'$(Platform)'=='OSX32'\">\n<DelphiLibraryPath>o</DelphiLibraryPath>\n"
        "</PropertyGroup>\n<PropertyGroup Condition=\"'$(Platform)'=='Win64'\">\n"
        "<CBuilderLibraryPath>w</CBuilderLibraryPath>\n</PropertyGroup>\n";
    m.write(file, before);
    // The OSX32 group holds only a Delphi path, which gets Bin and Lib; the Include folder is
    // added nowhere in the file.
    UpdateEnvOptionsOSX32(m.ctx, 16, "C:\\K\\Bin", "C:\\K\\Lib", "C:\\K\\Include", false);
    EXPECT_EQ(m.read(file),
              "<PropertyGroup Condition=\"'$(Platform)'=='OSX32'\">\n<DelphiLibraryPath>o;C:\\K\\Bin;C:\\K\\Lib"
              "</DelphiLibraryPath>\n</PropertyGroup>\n<PropertyGroup Condition=\"'$(Platform)'=='Win64'\">\n"
              "<CBuilderLibraryPath>w</CBuilderLibraryPath>\n</PropertyGroup>\n");
    m.write(file, before);
    // There is no Win32 group, so the Win64 group's CBuilder path is left alone even though it is
    // the only such element in the file.
    UpdateEnvOptionsWin32(m.ctx, 16, "C:\\K\\Bin", "C:\\K\\Lib", "C:\\K\\Include", false);
    EXPECT_EQ(m.read(file), before);
}

class DataExplorer : public ::testing::Test {
protected:
    // D11 maps to BDS 5.0, whose Bin folder under the root holds the Data Explorer config.
    void SetUp() override { m.setText(RootKey::LocalMachine, "Software\\Borland\\BDS\\5.0", "RootDir", "C:\\IDE"); }
    FakeMachine m;
    const std::string file = "C:\\IDE\\Bin\\DataExplore.exe.config";
};

TEST_F(DataExplorer, EveryOldEntryGoesAndOneComes) {
    m.write(file,
            "<MetaDataDialects>\r\n  <Dialect ProductName=\"QuorixInterBase\" DialectType=\"old\"/>\r\n"
            "  <Dialect ProductName=\"Other\" DialectType=\"o\"/>\r\n"
            "  <Dialect ProductName=\"QuorixInterBase\" DialectType=\"older\" />\r\n</MetaDataDialects>\r\n");
    // Both old entries for the product go, whether closed by /> or by a space and />, and one new
    // line with six spaces of indent goes in just before the closing tag; the other product's
    // entry keeps its place.
    UpdateDataExplorerConfig(m.ctx, "D11", "QuorixInterBase", "new", false);
    EXPECT_EQ(m.read(file),
              "<MetaDataDialects>\r\n  <Dialect ProductName=\"Other\" DialectType=\"o\"/>\r\n"
              "      <Dialect ProductName=\"QuorixInterBase\" DialectType=\"new\"/>\r\n</MetaDataDialects>\r\n");
    // Removal takes out the new line and leaves the rest byte for byte.
    UpdateDataExplorerConfig(m.ctx, "D11", "QuorixInterBase", "new", true);
    EXPECT_EQ(m.read(file), "<MetaDataDialects>\r\n  <Dialect ProductName=\"Other\" DialectType=\"o\"/>\r\n</MetaDataDialects>\r\n");
}

TEST_F(DataExplorer, WrongFilesFail) {
    // The config file does not exist yet, which also raises SetupError.
    EXPECT_THROW(UpdateDataExplorerConfig(m.ctx, "D11", "QuorixInterBase", "t", false), SetupError);
    // A file without the dialects element, one without its closing tag, and one with an unfinished
    // Dialect tag each give the same message and leave the file as it was.
    for (const char* bad : {"<configuration/>", "<MetaDataDialects>\r\n",
                            "<MetaDataDialects><Dialect ProductName=\"QuorixInterBase\" </MetaDataDialects>"}) {
        m.write(file, bad);
        try {
            UpdateDataExplorerConfig(m.ctx, "D11", "QuorixInterBase", "t", false);
            ADD_FAILURE() << bad;
        } catch (const SetupError& e) {
            EXPECT_STREQ(e.what(), "Wrong DataExplore config file");
        }
        EXPECT_EQ(m.read(file), bad);
    }
}

class DeployFeatures : public ::testing::Test {
protected:
    // IDEs 16 to 18 get root folders; each test writes the feature files itself.
    void SetUp() override {
        for (int v : {16, 17, 18})
            m.setText(RootKey::LocalMachine, GetIdeRegistryKey("D" + std::to_string(v)), "RootDir",
                      "C:\\IDE" + std::to_string(v));
    }
    // The deployment feature file of IDE v, in its English object repository folder.
    std::string file(int v) { return "C:\\IDE" + std::to_string(v) + "\\ObjRepos\\en\\Deploy\\featuredfiles.xml"; }
    FakeMachine m;
    const std::string desc = "Quorix dbExpress driver for InterBase and Firebird";
};

TEST_F(DeployFeatures, TemplatesAndPlatformsInBitOrder) {
    m.write(file(17), "<Features>\r\n</Features>\r\n");
    // {IDEVER} becomes 17, {LIBVER} 170 and {PLATFORM} each platform's name; the mask is written
    // as bits 8, 2 and 5, but the entries come out by ascending bit, which by the expected text
    // puts Net at bit 2, iOSDevice at 5 and Linux64 at 8.
    AddDeployFeature(m.ctx, {17}, "C:\\K\\{IDEVER}\\{LIBVER}\\{PLATFORM}\\{PLATFORM}.so",
                     PlatformBit(8) | PlatformBit(2) | PlatformBit(5), desc);
    auto entry = [](const std::string& local, const std::string& platform) {
        return "      <DeployFile LocalName=\"" + local + "\" Class=\"DependencyModule\">\r\n        <Platform Name=\"" +
               platform + "\"/>\r\n      </DeployFile>\r\n";
    };
    // The new feature goes in before the closing tag with CR LF line ends, and the closing tag
    // then has no line end after it.
    EXPECT_EQ(m.read(file(17)), "<Features>\r\n  <Feature>\r\n    <Title>" + desc + "</Title>\r\n" +
                                    entry("C:\\K\\17\\170\\Net\\Net.so", "Net") +
                                    entry("C:\\K\\17\\170\\iOSDevice\\iOSDevice.so", "iOSDevice") +
                                    entry("C:\\K\\17\\170\\Linux64\\Linux64.so", "Linux64") + "  </Feature>\r\n</Features>");
}

TEST_F(DeployFeatures, RepeatedEditsNeverDuplicateWhateverTheLineEnds) {
    // A feature titled desc followed by " 2" is a different feature and must survive every edit;
    // this file uses bare CR line ends.
    const std::string other = "<Features>\r  <Feature>\r    <Title>" + desc + " 2</Title>\r  </Feature>\r";
    for (const std::string& original : {std::string("<Features>\n</Features>"), other + "</Features>"}) {
        m.write(file(16), original);
        AddDeployFeature(m.ctx, {16}, "C:\\K\\a.dll", PlatformBit(0), desc);
        AddDeployFeature(m.ctx, {16}, "C:\\K\\b.dylib", PlatformBit(3), desc);
        const std::string installed = m.read(file(16));
        // 11 is the length of "</Features>", so everything before the closing tag must stay
        // unchanged.
        EXPECT_TRUE(installed.starts_with(original.substr(0, original.size() - 11))) << installed;
        RemoveDeployFeature(m.ctx, {16}, desc);
        // One removal undoes both adds made with the same description and restores the original,
        // line ends included.
        EXPECT_EQ(m.read(file(16)), original);
        // Removing and adding again, twice over, must give the same text each round, so nothing
        // piles up.
        for (int i = 0; i < 2; ++i) {
            RemoveDeployFeature(m.ctx, {16}, desc);
            AddDeployFeature(m.ctx, {16}, "C:\\K\\a.dll", PlatformBit(0), desc);
            AddDeployFeature(m.ctx, {16}, "C:\\K\\b.dylib", PlatformBit(3), desc);
            EXPECT_EQ(m.read(file(16)), installed);
        }
        RemoveDeployFeature(m.ctx, {16}, desc);
        EXPECT_EQ(m.read(file(16)), original);
    }
}

TEST_F(DeployFeatures, ABrokenFileStopsTheRest) {
    // File 16 lacks its closing tag and counts as broken; that failure stops the run before file
    // 17 is touched.
    m.write(file(16), "<Features>\r\n");
    m.write(file(17), "<Features>\r\n</Features>");
    AddDeployFeature(m.ctx, {16, 17}, "C:\\K\\a.dll", PlatformBit(0), desc);
    EXPECT_EQ(m.read(file(16)), "<Features>\r\n");
    EXPECT_EQ(m.read(file(17)), "<Features>\r\n</Features>");
    // Versions without a file are skipped.
    AddDeployFeature(m.ctx, {18, 17}, "C:\\K\\a.dll", PlatformBit(0), desc);
    EXPECT_NE(m.read(file(17)).find("<Title>" + desc + "</Title>"), std::string::npos);
}

TEST(DeleteWithLeadingSpaces, TakesTheBlanksBefore) {
    std::string s = "a  \t  bcd";
    // Deleting 2 characters at index 6 (bc) also takes the spaces at 4 and 5 before them but stops
    // at the tab, leaving "a  \td".
    DeleteWithLeadingSpaces(s, 6, 2);
    EXPECT_EQ(s, "a  \td");
}

}  // namespace
}  // namespace setup::test

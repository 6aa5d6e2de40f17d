// The setwise program's command line, exit codes, message boxes and settings.

#include "setup_test_support.h"
#include "setwise_run_helper.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace setup::test {
namespace {

using os::RegValue;
using os::RootKey;

// D16 is the only IDE key of this fixture. Its DBExpress subkey names the driver and connection
// files under C:\\Data.
const std::string D16 = "Software\\Embarcadero\\BDS\\9.0";
const std::string Drivers = "C:\\Data\\dbxdrivers.ini";
const std::string Connections = "C:\\Data\\dbxconnections.ini";
const std::string Install = "C:\\Kestrel\\";
// The loader sits in the version-named Bin folder under the install folder. Install ends with a
// backslash, so plain concatenation gives a well-formed path.
const std::string Loader16 = Install + "Bin\\Delphi16\\Quorix.Kestrel.DriverLoader.dll";

// One XE2 with its driver files and, for the assembly-cache cases, its loader assembly.
class SetwiseCommandLine : public ::testing::Test {
protected:
    // The fixture writes straight into the registry file and the host tree that the program later
    // opens through SETWISE_REGISTRY and SETWISE_ROOT. Only the drivers file is created. The
    // connection file stays absent, so a test can see whether a run made it.
    void SetUp() override {
        os::FileRegistry reg(registryFile());
        reg.openKey(RootKey::CurrentUser, D16 + "\\DBExpress", true);
        reg.writeValue(RootKey::CurrentUser, D16 + "\\DBExpress", "Driver Registry File", RegValue::Text(Drivers));
        reg.writeValue(RootKey::CurrentUser, D16 + "\\DBExpress", "Connection Registry File",
                       RegValue::Text(Connections));
        // Tests compare against exactly this text to show that a run left the drivers file
        // untouched.
        WriteFile(host(Drivers), "[Installed Drivers]\r\n");
    }

    fs::path root() const { return tree_.path() / "root"; }
    fs::path registryFile() const { return tree_.path() / "registry.reg"; }
    fs::path messagesFile() const { return tree_.path() / "messages.log"; }
    fs::path toolLog() const { return tree_.path() / "tool.log"; }
    // map's result is dereferenced without a check, so every path given here must be one the
    // rooted file system can map.
    fs::path host(const std::string& winPath) const { return *os::RootedFileSystem(root()).map(winPath); }

    // A program of the fake tree that logs its name and arguments and exits with the code.
    void tool(const std::string& winPath, const std::string& name, int exitCode) {
        // The script appends the name, then "|" and each argument, then a newline, so one call
        // logs a line such as "vx|/i|/path|C:\\...". The name and the log path sit inside single
        // quotes, so neither may contain one.
        const fs::path p = host(winPath);
        WriteFile(p, "#!/bin/sh\nprintf '%s' '" + name + "' >> '" + toolLog().string() +
                         "'\nfor a in \"$@\"; do printf '|%s' \"$a\"; done >> '" + toolLog().string() + "'\necho >> '" +
                         toolLog().string() + "'\nexit " + std::to_string(exitCode) + "\n");
        // Adding owner_exec lets the program under test start the script as a real process.
        fs::permissions(p, fs::perms::owner_exec, fs::perm_options::add);
    }

    void setText(RootKey root, const std::string& key, const std::string& name, const std::string& value) {
        // Each call opens the registry file afresh, so the values it writes are in the file the
        // next run reads.
        os::FileRegistry reg(registryFile());
        reg.openKey(root, key, true);
        reg.writeValue(root, key, name, RegValue::Text(value));
    }

    int run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
            std::string* output = nullptr) {
        // These defaults put the program on the fake tree. The caller's entries then replace any
        // of the same name, as when MissingRootFolderFails swaps SETWISE_ROOT.
        std::map<std::string, std::string> all = {{"SETWISE_ROOT", root().string()},
                                                  {"SETWISE_REGISTRY", registryFile().string()},
                                                  {"SETWISE_MESSAGES", messagesFile().string()},
                                                  {"SETWISE_PROGRAM", "C:\\Setup\\Setwise.exe"}};
        for (const auto& [k, v] : env) all[k] = v;
        return RunSetwiseBinary(args, all, output);
    }
    // A log that does not exist reads as empty, so "" means the run showed no message.
    std::string messages() const { return fs::exists(messagesFile()) ? ReadFile(messagesFile()) : std::string(); }
    std::string toolCalls() const { return fs::exists(toolLog()) ? ReadFile(toolLog()) : std::string(); }

    TempTree tree_;
};

// The help is what a new user has: its example store must work as it stands.
TEST_F(SetwiseCommandLine, HelpExampleStoreFindsItsIde) {
    std::string help;
    ASSERT_EQ(RunSetwiseBinary({"--help"}, {}, &help), 0);
    // The example store lies between "for example\n" and "\nKeys lie under". Both must be found
    // before the text between them is cut out.
    const auto from = help.find("for example\n");
    const auto to = help.find("\nKeys lie under");
    ASSERT_NE(from, std::string::npos) << help;
    ASSERT_NE(to, std::string::npos) << help;
    std::string store;
    // The copy starts 12 characters past the heading, the length of "for example\n", and drops a
    // two-space indent from each line that has one. A '\n' stands at position to, so end never
    // passes it and the loop ends.
    for (std::size_t at = from + 12; at < to;) {
        const auto end = help.find('\n', at);
        const std::string line = help.substr(at, end - at);
        store += (line.starts_with("  ") ? line.substr(2) : line) + "\n";
        at = end + 1;
    }
    // The unindented example replaces the whole registry file, so the run sees only what the help
    // describes. The drivers file and the Bin folder it names are then made so that the install
    // has somewhere to write.
    WriteFile(registryFile(), store);
    const std::string installed = "C:\\Users\\Public\\Documents\\Embarcadero\\Studio\\19.0\\dbExpress\\dbxdrivers.ini";
    WriteFile(host(installed), "");
    fs::create_directories(host("C:\\Program Files (x86)\\Embarcadero\\Studio\\19.0\\Bin"));
    ASSERT_EQ(run({"/install", "1", "C:\\Program Files\\Kestrel"}), 0) << messages();
    EXPECT_EQ(messages(), "");
    EXPECT_NE(ReadFile(host(installed)).find("DriverPackageLoader=TDBXDynalinkDriverLoader,DBXCommonDriver250.bpl"),
              std::string::npos);
    // The help must also name the demo script, list exit codes 0, 1, 2 and 64 on their own
    // indented lines, and show a host path of the form "DIR/C/Program Files".
    for (const char* named : {"scripts/setup-demo.sh", "\n  0 ", "\n  1 ", "\n  2 ", "\n  64 ", "DIR/C/Program Files"})
        EXPECT_NE(help.find(named), std::string::npos) << named;
}

// A bad command line exits with 1 and writes the drivers file not at all. The mode is compared
// exactly, so "/INSTALL", "/Uninstall", "install" and "/install " are all refused. The message
// prefix comes from the file name in SETWISE_PROGRAM.
TEST_F(SetwiseCommandLine, BadCommandLinesFailWithTheirMessage) {
    const std::string count = "[Setwise.exe] ParamCount < 3\n";
    const std::string mode = "[Setwise.exe] ParamStr(1) must be \"/install\" \"/uninstall\"\n";
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{}, count},
        {{"/install", "1"}, count},
        {{"/INSTALL", "1"}, count},  // the count is checked before the mode
        {{"/INSTALL", "1", Install}, mode},
        {{"/Uninstall", "1", Install}, mode},
        {{"install", "1", Install}, mode},
        {{"/install ", "1", Install}, mode},
    };
    for (const auto& c : cases) {
        // Removing the log first lets messages() show only what this case wrote.
        fs::remove(messagesFile());
        EXPECT_EQ(run(c.args), 1);
        EXPECT_EQ(messages(), c.message);
        EXPECT_EQ(ReadFile(host(Drivers)), "[Installed Drivers]\r\n");
    }
}

// Exit code 64 comes when the fake machine is not fully named: no environment at all, or only a
// root option. An unknown option also gives 64. The token "ABC" is refused here, while
// "0123456789abcdef" is accepted in PasswordAndKeyTokenAreSettings.
TEST_F(SetwiseCommandLine, TheMachineMustBeNamed) {
    EXPECT_EQ(RunSetwiseBinary({"/install", "1", Install}), 64);
    EXPECT_EQ(RunSetwiseBinary({"--root=" + root().string(), "/install", "1", Install}), 64);
    EXPECT_EQ(run({"--colour=blue", "/install", "1", Install}), 64);
    EXPECT_EQ(run({"--public-key-token=ABC", "/install", "1", Install}), 64);
    EXPECT_EQ(ReadFile(host(Drivers)), "[Installed Drivers]\r\n");
    // Options win over the environment.
    const fs::path other = tree_.path() / "other.reg";
    // The option names a store that does not exist, and it wins over SETWISE_REGISTRY. The run
    // therefore sees no IDE, exits 0 and leaves the drivers file of the real store as it was.
    EXPECT_EQ(run({"--registry=" + other.string(), "/install", "1", Install}), 0);
    EXPECT_EQ(ReadFile(host(Drivers)), "[Installed Drivers]\r\n");
}

// Each refused folder gives exit code 1 and the quoted message, and leaves the registry and
// drivers files byte-identical. The refused forms are host paths, relative paths, a path rooted
// without a drive, a drive-relative path, any forward slash, a digit as drive and empty text. The
// accepted forms are either case of drive letter, a bare drive root and a UNC path.
TEST_F(SetwiseCommandLine, InstallFolderMustBeAWindowsPath) {
    const std::string registryBefore = ReadFile(registryFile());
    // Each literal is copied into a std::string so it can be joined into the expected message.
    for (const std::string folder : {"/opt/product", "opt/product", "Kestrel", "\\Kestrel", "C:Kestrel", "C:/Kestrel",
                                     "C:\\Kestrel/Lib", "1:\\Kestrel", ""}) {
        SCOPED_TRACE(folder);
        fs::remove(messagesFile());
        EXPECT_EQ(run({"/install", "1", folder}), 1);
        EXPECT_EQ(messages(), "[Setwise.exe] The install folder \"" + folder +
                                  "\" is not a Windows path such as C:\\Program Files\\Product\n");
        EXPECT_EQ(ReadFile(registryFile()), registryBefore);
        EXPECT_EQ(ReadFile(host(Drivers)), "[Installed Drivers]\r\n");
    }
    for (const std::string folder : {"c:\\Kestrel", "D:\\", "\\\\server\\share\\Kestrel"}) {
        fs::remove(messagesFile());
        EXPECT_EQ(run({"/install", "1", folder}), 0) << folder;
        EXPECT_EQ(messages(), "") << folder;
    }
}

// A root that is missing or is a plain file stops the run with 64 before any change. The message
// goes to the program's own output, not the message log, and the missing folder is not created on
// the way.
TEST_F(SetwiseCommandLine, MissingRootFolderFails) {
    const fs::path missing = tree_.path() / "no such root";
    const fs::path file = tree_.path() / "plain.txt";
    WriteFile(file, "");
    const std::string registryBefore = ReadFile(registryFile());
    for (const auto& [rootFolder, problem] : {std::pair{missing, "does not exist"}, std::pair{file, "is not a folder"}}) {
        std::string output;
        EXPECT_EQ(run({"/install", "1", Install}, {{"SETWISE_ROOT", rootFolder.string()}}, &output), 64);
        EXPECT_EQ(output, "setwise: Root folder \"" + rootFolder.string() + "\" " + problem + "; nothing was changed\n");
        EXPECT_EQ(ReadFile(registryFile()), registryBefore);
        EXPECT_FALSE(fs::exists(missing));
    }
}

// No store file at all, a header alone, or only a key of an IDE the program does not serve each
// give exit code 0 and a message naming the mode's verb. Afterwards empty.reg still does not exist
// and the header-only file is unchanged, so a run that finds no IDE writes no store back.
TEST_F(SetwiseCommandLine, MachineWithoutAnIdeIsReported) {
    const fs::path empty = tree_.path() / "empty.reg";
    WriteFile(tree_.path() / "only-header.reg", "REGEDIT4\n");
    // An IDE this program does not serve counts as none.
    WriteFile(tree_.path() / "other-ide.reg", "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Borland\\BDS\\2.0]\n");
    for (const fs::path& store : {empty, tree_.path() / "only-header.reg", tree_.path() / "other-ide.reg"}) {
        for (const auto& [mode, what] : {std::pair{"/install", "installed"}, std::pair{"/uninstall", "removed"}}) {
            SCOPED_TRACE(store.string() + " " + mode);
            fs::remove(messagesFile());
            EXPECT_EQ(run({mode, "1", Install}, {{"SETWISE_REGISTRY", store.string()}}), 0);
            EXPECT_EQ(messages(), std::string("[Setwise.exe] No IDE version was found on this machine: nothing was ") +
                                      what + "\n");
        }
    }
    EXPECT_FALSE(fs::exists(empty));
    EXPECT_EQ(ReadFile(tree_.path() / "only-header.reg"), "REGEDIT4\n");
    EXPECT_EQ(ReadFile(host(Drivers)), "[Installed Drivers]\r\n");
}

// Each unusable store gives 64 and a message on the program's output ending "; nothing was
// changed". No message log appears, the damaged file keeps its bytes and the folder stays empty.
// Reading /proc/self/mem at offset zero fails on Linux with EIO, hence "Input/output error".
TEST_F(SetwiseCommandLine, UnusableRegistryStoreIsNamedAndNothingIsWritten) {
    const fs::path folder = tree_.path() / "store.d";
    fs::create_directories(folder);
    const fs::path damaged = tree_.path() / "damaged.reg";
    WriteFile(damaged, "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\X]\n\"Size\"=qword:10\n");
    struct Case {
        std::string store, message;
    };
    std::vector<Case> cases = {
        {folder.string(), "setwise: Registry store \"" + folder.string() + "\" is a folder, not a file"},
        // Opens, but no byte of it can be read.
        {"/proc/self/mem", "setwise: Registry store \"/proc/self/mem\" cannot be read: Input/output error"},
        {damaged.string(), "setwise: Registry store \"" + damaged.string() + "\", line 4: unknown value kind \"qword:10\""},
    };
    const fs::path locked = tree_.path() / "locked.reg";
    WriteFile(locked, ReadFile(registryFile()));
    fs::permissions(locked, fs::perms::none);
    // The permission case is added only when the locked copy really cannot be read, so the test
    // passes under either kind of user.
    if (std::ifstream(locked).peek() == EOF)  // as the superuser, every file can be read
        cases.push_back({locked.string(), "setwise: Registry store \"" + locked.string() +
                                              "\" cannot be read: Permission denied"});
    const std::string damagedBefore = ReadFile(damaged);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.store);
        std::string output;
        EXPECT_EQ(run({"/install", "1", Install}, {{"SETWISE_REGISTRY", c.store}}, &output), 64);
        EXPECT_EQ(output, c.message + "; nothing was changed\n");
        EXPECT_EQ(ReadFile(host(Drivers)), "[Installed Drivers]\r\n");
        EXPECT_FALSE(fs::exists(messagesFile()));
    }
    EXPECT_EQ(ReadFile(damaged), damagedBefore);
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(SetwiseCommandLine, PasswordAndKeyTokenAreSettings) {
    // With the loader present and the fallback tool exiting 0, the assembly-cache step succeeds
    // and the run can exit with 0.
    WriteFile(host(Loader16), BuildPeImage(0x00100000, 0x00000001));
    tool("C:\\Setup\\VxGacUtil.exe", "vx", 0);
    ASSERT_EQ(run({"/install", "1", Install}, {{"SETWISE_DEFAULT_PASSWORD", "s3cret"}}), 0) << messages();
    const auto drivers = ReadFile(host(Drivers));
    const auto connections = ReadFile(host(Connections));
    // The password from the environment reaches both files and replaces the default password text,
    // which then no longer appears.
    EXPECT_NE(drivers.find("\r\nPassword=s3cret\r\n"), std::string::npos) << drivers;
    EXPECT_NE(connections.find("\r\nPassword=s3cret\r\n"), std::string::npos) << connections;
    EXPECT_EQ(drivers.find("tulipbox"), std::string::npos);

    ASSERT_EQ(run({"--password=", "--public-key-token=0123456789abcdef", "/install", "1", Install}), 0) << messages();
    EXPECT_NE(ReadFile(host(Drivers)).find("\r\nPassword=\r\n"), std::string::npos);
    EXPECT_NE(ReadFile(host(Drivers)).find("Version=16.0.0.1,Culture=neutral,PublicKeyToken=0123456789abcdef\r\n"),
              std::string::npos);
}

// Value kinds the run does not write must survive both modes byte for byte: the test finds the
// whole block in the file after each run. The package name registered under C:\\IDE\\Bin shows
// that the expandable RootDir was read as the IDE's root.
TEST_F(SetwiseCommandLine, RegistryValuesOfEveryKindAreReadAndKept) {
    // The IDE's root folder as an expandable string; values the run does not touch of other kinds.
    const std::string ideKey = "[HKEY_LOCAL_MACHINE\\Software\\Embarcadero\\BDS\\9.0]\n"
                               "\"RootDir\"=hex(2):43,3a,5c,49,44,45,5c,00\n"
                               "\"Paths\"=hex(7):61,00,62,00,00\n"
                               "\"Stamp\"=hex(b):01,02,03,04,05,06,07,08\n"
                               "\"None\"=hex(0):\n"
                               "\"Custom\"=hex(4f):ff\n";
    // The block and an empty Known Packages key are appended to the fixture store. The package
    // folder is made so the install has a Bin folder to register from.
    WriteFile(registryFile(), ReadFile(registryFile()) + "\n" + ideKey +
                                  "\n[HKEY_CURRENT_USER\\Software\\Embarcadero\\BDS\\9.0\\Known Packages]\n");
    fs::create_directories(host("C:\\IDE\\Bin"));
    const std::vector<std::string> registered = {"C:\\IDE\\Bin\\DbxQuorixInterBaseDriver160.bpl"};
    for (const char* mode : {"/install", "/uninstall"}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(run({mode, "1", Install}), 0) << messages();
        EXPECT_NE(ReadFile(registryFile()).find(ideKey), std::string::npos);
        // Install leaves exactly one package name. Uninstall leaves none, so the package it added
        // is gone again.
        EXPECT_EQ(os::FileRegistry(registryFile()).valueNames(RootKey::CurrentUser, D16 + "\\Known Packages"),
                  mode == std::string("/install") ? registered : std::vector<std::string>{});
    }
}

// Exit code 2 marks a failed assembly-cache step while the later steps still ran. Here the drivers
// section and the connection file are both written. The logged arguments show the fallback tool
// takes "/i" and "/path" before the loader path.
TEST_F(SetwiseCommandLine, FailedAssemblyCacheToolIsReportedAndTheRunGoesOn) {
    WriteFile(host(Loader16), BuildPeImage(0x00100000, 0x00000001));
    // Without an SDK the fallback beside the program runs.
    tool("C:\\Setup\\VxGacUtil.exe", "vx", 3);
    EXPECT_EQ(run({"/install", "1", Install}), 2);
    EXPECT_EQ(toolCalls(), "vx|/i|/path|" + Loader16 + "\n");
    EXPECT_EQ(messages(), "[Setwise.exe] \"C:\\Setup\\VxGacUtil.exe\" failed with exit code 3\n");
    EXPECT_NE(ReadFile(host(Drivers)).find("[QuorixInterBase]\r\n"), std::string::npos);
    EXPECT_TRUE(fs::exists(host(Connections)));

    // Both logs are cleared and the tool made to succeed, so the uninstall's own call and messages
    // can be checked alone.
    fs::remove(messagesFile());
    fs::remove(toolLog());
    tool("C:\\Setup\\VxGacUtil.exe", "vx", 0);
    EXPECT_EQ(run({"/uninstall", "1", Install}), 0);
    EXPECT_EQ(toolCalls(), "vx|/uv|/path|" + Loader16 + "\n");
    EXPECT_EQ(messages(), "");
}

// With neither an SDK nor a fallback tool, the step reports that no SDK was found and the run
// exits with 2, yet the driver section is still written.
TEST_F(SetwiseCommandLine, MissingAssemblyCacheToolIsReported) {
    WriteFile(host(Loader16), BuildPeImage(0x00100000, 0x00000001));
    EXPECT_EQ(run({"/install", "1", Install}), 2);
    EXPECT_EQ(messages(), "[Setwise.exe] Can not find .Net Framework SDK\n");
    EXPECT_NE(ReadFile(host(Drivers)).find("[QuorixInterBase]\r\n"), std::string::npos);
}

// Two IDEs need the SDK tool here: the D16 fixture and the 5.0 key added below. The tool's path
// holds blanks and the install folder holds an "&". The log shows gacutil ran twice and the decoy
// never did, each loader path arriving as one argument.
TEST_F(SetwiseCommandLine, ToolPathWithBlanksStartsNoOtherProgram) {
    // On a command line without quotes, "C:\Program Files\..." would start C:\Program.
    tool("C:\\Program", "decoy", 0);
    tool("C:\\Program Files\\NET SDK\\Bin\\GacUtil.exe", "gacutil", 0);
    setText(RootKey::LocalMachine, "SOFTWARE\\Microsoft\\.NETFramework", "sdkInstallRootv2.0",
            "C:\\Program Files\\NET SDK\\");
    const std::string d11 = "Software\\Borland\\BDS\\5.0";
    // An empty default value is written only so that the 5.0 key exists and counts as an installed
    // IDE.
    setText(RootKey::CurrentUser, d11, "", "");
    const std::string loader11 = "C:\\Kestrel & Co\\Bin\\Delphi11\\Quorix.Kestrel.DriverLoader.dll";
    WriteFile(host(loader11), BuildPeImage(0x000B0000, 0x00000002));
    WriteFile(host(Loader16.substr(0, 3) + "Kestrel & Co\\Bin\\Delphi16\\Quorix.Kestrel.DriverLoader.dll"),
              BuildPeImage(0x00100000, 0x00000001));
    // A separate loader is written for each version under the new install folder, since the
    // fixture's Loader16 lies under another one.
    ASSERT_EQ(run({"/install", "1", "C:\\Kestrel & Co"}), 0) << messages();
    EXPECT_EQ(toolCalls(), "gacutil|/i|" + loader11 +
                               "\ngacutil|/i|C:\\Kestrel & Co\\Bin\\Delphi16\\Quorix.Kestrel.DriverLoader.dll\n");
}

TEST_F(SetwiseCommandLine, FailureInsideAStepEndsTheRun) {
    // The connection file's folder is missing, so it cannot be created.
    setText(RootKey::CurrentUser, D16 + "\\DBExpress", "Connection Registry File", "C:\\Missing\\dbxconnections.ini");
    // A failure inside a step gives exit code 1, unlike the 2 of the assembly-cache step, and
    // names the file it could not write.
    EXPECT_EQ(run({"/install", "1", Install}), 1);
    const std::string m = messages();
    EXPECT_EQ(m, "[Setwise.exe] Unable to write to C:\\Missing\\dbxconnections.ini\n");
    // Steps already done stay done.
    EXPECT_NE(ReadFile(host(Drivers)).find("[QuorixInterBase]\r\n"), std::string::npos);
}

// The configuration has no MetaDataDialects element. The run leaves it byte-identical, shows no
// message and still completes the driver step.
TEST_F(SetwiseCommandLine, BrokenDataExplorerConfigurationIsIgnored) {
    setText(RootKey::LocalMachine, D16, "RootDir", "C:\\IDE\\");
    WriteFile(host("C:\\IDE\\Bin\\DataExplore.exe.config"), "<configuration/>\r\n");
    EXPECT_EQ(run({"/install", "1", Install}), 0);
    EXPECT_EQ(messages(), "");
    EXPECT_EQ(ReadFile(host("C:\\IDE\\Bin\\DataExplore.exe.config")), "<configuration/>\r\n");
    EXPECT_NE(ReadFile(host(Drivers)).find("[QuorixInterBase]\r\n"), std::string::npos);
}

}  // namespace
}  // namespace setup::test

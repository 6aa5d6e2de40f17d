// The setwise program run as the installer runs it, on a fake machine with four installed IDEs
// (Delphi 2005, RAD Studio 2007, XE2 and 10.2), driver and connection files that already hold
// other drivers, Data Explorer and deployment files and library-path registry values.

#include "setup_test_support.h"
#include "setwise_run_helper.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace setup::test {
namespace {

using os::RegValue;
using os::RootKey;

// The install folder holds a blank and an "&". XML files must carry it as "&amp;", as escaped in
// Files shows, while registry values keep it raw.
constexpr const char* kInstall = "C:\\Program Files\\R&D Kestrel";
constexpr const char* kAppData = "C:\\Users\\Tester\\AppData\\Roaming";
// The token comes from a build macro, so the expectations follow the token the program under test
// is built with.
constexpr const char* kToken = KES_PUBLIC_KEY_TOKEN;

// The four IDE keys. The version number in each name reappears in the per-version Lib, Bin and
// Include folder names that the run writes, for example Lib\\Delphi9 for D9.
const std::string D9 = "Software\\Borland\\BDS\\3.0";
const std::string D11 = "Software\\Borland\\BDS\\5.0";
const std::string D16 = "Software\\Embarcadero\\BDS\\9.0";
const std::string D25 = "Software\\Embarcadero\\BDS\\19.0";
// D11Root and D16Root end with a backslash and D25Root does not, so both forms are covered. The
// expected package path adds "Bin\\" to D16Root but "\\Bin\\" to D25Root.
const std::string D11Root = "C:\\Program Files\\Borland\\BDS\\5.0\\";
const std::string D16Root = "C:\\Program Files\\Embarcadero\\RAD Studio\\9.0\\";
const std::string D25Root = "C:\\Program Files (x86)\\Embarcadero\\Studio\\19.0";

// One file of the fixture with its exact text before and after an install. Uninstall must give
// back original byte for byte.
struct FixtureFile {
    std::string winPath;
    std::string original;
    std::string installed;  // expected after an installation
};

// Lf returns its argument unchanged. It marks texts that keep LF line ends, beside those passed
// through Crlf.
std::string Lf(std::string s) { return s; }

// The driver section as every IDE version gets it, up to the version-dependent keys.
std::string DriverSectionHead(const std::string& library) {
    // Callers append the version-dependent keys after this head. The library name varies too:
    // "kesdrv.dll" for D9's files and "kesdrv40.dll" for the others.
    return "[QuorixInterBase TransIsolation]\n"
           "ReadCommitted=1\n"
           "RepeatableRead=2\n"
           "[QuorixInterBase]\n"
           "GetDriverFunc=getSQLDriverInterBase\n"
           "LibraryName=" + library + "\n"
           "VendorLib=gds32.dll\n"
           "DataBase=DataBase Name\n"
           "User_Name=user\n"
           "Password=tulipbox\n"
           "SQLDialect=3\n"
           "BlobSize=-1\n"
           "ErrorResourceFile=\n"
           "LocaleCode=0000\n"
           "QuorixInterBase TransIsolation=ReadCommitted\n";
}

std::string ConnectionSection(const std::string& charsetKey) {
    // Only the charset key's name differs between versions: D9's file uses "ServerCharSet" and the
    // others "Charset".
    return "[Quorix InterBase]\n"
           "DriverName=QuorixInterBase\n"
           "DataBase=DataBase Name\n"
           "RoleName=\n"
           "User_Name=user\n"
           "Password=tulipbox\n"
           "SQLDialect=3\n"
           "BlobSize=-1\n"
           "ErrorResourceFile=\n"
           "LocaleCode=0000\n"
           "QuorixInterBase TransIsolation=ReadCommitted\n"
           "WaitOnLocks=True\n" +
           charsetKey + "=\n"
           "CharLength=0\n"
           "EnableBCD=True\n"
           "OptimizedNumerics=True\n"
           "LongStrings=True\n"
           "UseQuoteChar=False\n"
           "UseUnicode=True\n"
           "FetchAll=False\n"
           "DeferredBlobRead=False\n"
           "DeferredArrayRead=False\n"
           "TrimFixedChar=True\n"
           "TrimVarChar=False\n"
           "ForceUsingDefaultPort=False\n"
           "ForceUnloadClientLibrary=False\n";
}

std::string Loader(const std::string& cls, const std::string& version) {
    return "Quorix.Kestrel.DriverLoader." + cls + ",Quorix.Kestrel.DriverLoader,Version=" + version +
           ",Culture=neutral,PublicKeyToken=" + kToken;
}

std::string DeployEntry(const std::string& local, const std::string& platform, const std::string& lb) {
    // lb sets the line break after each element, so the same entry can be expected in a CRLF file
    // and in an LF one.
    return "      <DeployFile LocalName=\"" + local + "\" Class=\"DependencyModule\">" + lb +
           "        <Platform Name=\"" + platform + "\"/>" + lb + "      </DeployFile>" + lb;
}

std::vector<FixtureFile> Files() {
    // Each expected text shows where the run inserts. The driver name is appended to [Installed
    // Drivers] and, where present, to [Bdp Providers]. The driver section comes at the end of the
    // drivers file and the connection section at the end of its file. Versions differ in line ends
    // and in which files exist.
    std::vector<FixtureFile> f;
    // The install folder as it must appear inside the XML files.
    const std::string escaped = "C:\\Program Files\\R&amp;D Kestrel";

    // Delphi 2005: driver and connection files only.
    f.push_back({"C:\\Borland\\BDS\\3.0\\dbExpress\\dbxdrivers.ini",
                 Crlf("[Installed Drivers]\nDB2=1\nINTERBASE=1\n\n[INTERBASE]\nGetDriverFunc=getSQLDriverINTERBASE\n"
                      "LibraryName=dbexpint.dll\nVendorLib=gds32.dll\n"),
                 Crlf("[Installed Drivers]\nDB2=1\nINTERBASE=1\nQuorixInterBase=1\n\n[INTERBASE]\n"
                      "GetDriverFunc=getSQLDriverINTERBASE\nLibraryName=dbexpint.dll\nVendorLib=gds32.dll\n" +
                      DriverSectionHead("kesdrv.dll"))});
    f.push_back({"C:\\Borland\\BDS\\3.0\\dbExpress\\dbxconnections.ini",
                 Crlf("[IBConnection]\nDriverName=Interbase\nDatabase=database.gdb\n"),
                 Crlf("[IBConnection]\nDriverName=Interbase\nDatabase=database.gdb\n" + ConnectionSection("ServerCharSet"))});

    // RAD Studio 2007.
    f.push_back({"C:\\Users\\Public\\Documents\\RAD Studio\\5.0\\dbExpress\\dbxdrivers.ini",
                 Crlf("[Installed Drivers]\nInterbase=1\n\n[Bdp Providers]\nInterbase=InterBase\n\n[Interbase]\n"
                      "LibraryName=dbxint30.dll\n"),
                 Crlf("[Installed Drivers]\nInterbase=1\nQuorixInterBase=1\n\n[Bdp Providers]\nInterbase=InterBase\n"
                      "QuorixInterBase=InterBase\n\n[Interbase]\nLibraryName=dbxint30.dll\n" +
                      DriverSectionHead("kesdrv40.dll") + "ProductName=QuorixInterBase\n" +
                      "DriverAssemblyLoader=" + Loader("TVxDynalinkDriverLoader", "11.0.3.45") + "\n")});
    f.push_back({"C:\\Users\\Public\\Documents\\RAD Studio\\5.0\\dbExpress\\dbxconnections.ini",
                 Crlf("[IBConnection]\nDriverName=Interbase\n\n"),
                 Crlf("[IBConnection]\nDriverName=Interbase\n\n" + ConnectionSection("Charset"))});
    // The new dialect line goes just before the closing MetaDataDialects tag, after the existing
    // dialect, with the file's CRLF line ends.
    f.push_back({D11Root + "Bin\\DataExplore.exe.config",
                 Crlf("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<configuration>\n  <DataExplorer>\n"
                      "    <MetaDataDialects>\n"
                      "      <Dialect ProductName=\"Interbase\" DialectType=\"Borland.Data.InterBaseMetaDataWriter\"/>\n"
                      "    </MetaDataDialects>\n  </DataExplorer>\n</configuration>\n"),
                 Crlf("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<configuration>\n  <DataExplorer>\n"
                      "    <MetaDataDialects>\n"
                      "      <Dialect ProductName=\"Interbase\" DialectType=\"Borland.Data.InterBaseMetaDataWriter\"/>\n"
                      "      <Dialect ProductName=\"QuorixInterBase\" DialectType=\"" +
                      Loader("TDBXQuorixInterBaseMetaDataWriter", "11.0.3.45") + "\"/>\n"
                      "    </MetaDataDialects>\n  </DataExplorer>\n</configuration>\n")});
    // This options file lies under kAppData, which run passes as --appdata. Both library paths
    // gain the Bin and Lib folders and the include path gains the Include folder, each appended
    // after the existing items.
    f.push_back({std::string(kAppData) + "\\Borland\\BDS\\5.0\\EnvOptions.proj",
                 Crlf("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                      "<Project xmlns=\"http://schemas.microsoft.com/developer/msbuild/2003\">\n  <PropertyGroup>\n"
                      "    <Win32LibraryPath>$(BDS)\\lib;C:\\Other\\Lib</Win32LibraryPath>\n"
                      "    <CBuilderLibraryPath>$(BDS)\\lib</CBuilderLibraryPath>\n"
                      "    <CBuilderIncludePath>$(BDS)\\include</CBuilderIncludePath>\n"
                      "  </PropertyGroup>\n</Project>\n"),
                 Crlf("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                      "<Project xmlns=\"http://schemas.microsoft.com/developer/msbuild/2003\">\n  <PropertyGroup>\n"
                      "    <Win32LibraryPath>$(BDS)\\lib;C:\\Other\\Lib;" + escaped + "\\Bin\\Delphi11;" + escaped +
                      "\\Lib\\Delphi11</Win32LibraryPath>\n"
                      "    <CBuilderLibraryPath>$(BDS)\\lib;" + escaped + "\\Bin\\Delphi11;" + escaped +
                      "\\Lib\\Delphi11</CBuilderLibraryPath>\n"
                      "    <CBuilderIncludePath>$(BDS)\\include;" + escaped + "\\Include\\Delphi11</CBuilderIncludePath>\n"
                      "  </PropertyGroup>\n</Project>\n")});

    // XE2: every platform, Data Explorer with LF line ends, deployment features.
    f.push_back({"C:\\Users\\Public\\Documents\\RAD Studio\\9.0\\dbExpress\\dbxdrivers.ini",
                 Crlf("[Installed Drivers]\nDB2=1\nInterbase=1\n\n[Bdp Providers]\nInterbase=InterBase\n\n[Interbase]\n"
                      "GetDriverFunc=getSQLDriverINTERBASE\nLibraryName=dbxint.dll\n"),
                 Crlf("[Installed Drivers]\nDB2=1\nInterbase=1\nQuorixInterBase=1\n\n[Bdp Providers]\n"
                      "Interbase=InterBase\nQuorixInterBase=InterBase\n\n[Interbase]\n"
                      "GetDriverFunc=getSQLDriverINTERBASE\nLibraryName=dbxint.dll\n" +
                      DriverSectionHead("kesdrv40.dll") + "ProductName=QuorixInterBase\n" +
                      "DriverAssemblyLoader=" + Loader("TVxDynalinkDriverLoader", "16.0.1.7") + "\n" +
                      "MetaDataAssemblyLoader=" + Loader("TDBXQuorixInterBaseMetaDataCommandFactory", "16.0.1.7") + "\n" +
                      "DriverPackageLoader=TDBXDynalinkDriverLoader,DBXCommonDriver160.bpl\n"
                      "MetaDataPackageLoader=TDBXQuorixInterBaseMetaDataCommandFactory,DbxQuorixInterBaseDriver160.bpl\n"
                      "DriverUnit=DbxQuorixInterBase\n")});
    f.push_back({"C:\\Users\\Public\\Documents\\RAD Studio\\9.0\\dbExpress\\dbxconnections.ini",
                 Crlf("[IBConnection]\nDriverName=Interbase\n"),
                 Crlf("[IBConnection]\nDriverName=Interbase\n" + ConnectionSection("Charset"))});
    // Here the inserted dialect keeps LF like the rest of the file. It is indented by six blanks
    // although the surrounding tags use two.
    f.push_back({D16Root + "Bin\\DataExplore.exe.config",
                 Lf("<configuration>\n  <MetaDataDialects>\n  </MetaDataDialects>\n</configuration>\n"),
                 Lf("<configuration>\n  <MetaDataDialects>\n      <Dialect ProductName=\"QuorixInterBase\" DialectType=\"" +
                    Loader("TDBXQuorixInterBaseMetaDataWriter", "16.0.1.7") +
                    "\"/>\n  </MetaDataDialects>\n</configuration>\n")});
    {
        // CRLF for the lines inserted into this CRLF file. "</Features>" has no line break after
        // it, both before and after the run.
        const std::string lb = "\r\n";
        const std::string other = Crlf("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Features>\n  <Feature>\n"
                                       "    <Title>Other product</Title>\n"
                                       "      <DeployFile LocalName=\"C:\\Other\\other.dll\" Class=\"DependencyModule\">\n"
                                       "        <Platform Name=\"Win32\"/>\n      </DeployFile>\n  </Feature>\n");
        // The new Feature block is inserted just before "</Features>", with one entry per
        // platform: Win32, Win64 and OSX32.
        f.push_back({D16Root + "ObjRepos\\en\\Deploy\\featuredfiles.xml", other + "</Features>",
                     other + "  <Feature>" + lb + "    <Title>Quorix dbExpress driver for InterBase and Firebird</Title>" +
                         lb + DeployEntry(escaped + "\\Bin\\Win32\\kesdrv40.dll", "Win32", lb) +
                         DeployEntry(escaped + "\\Bin\\Win64\\kesdrv40.dll", "Win64", lb) +
                         DeployEntry(escaped + "\\Bin\\OSX32\\libkesdrv40.dylib", "OSX32", lb) + "  </Feature>" + lb +
                         "</Features>"});
    }
    {
        const std::string head = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                 "<Project xmlns=\"http://schemas.microsoft.com/developer/msbuild/2003\">\n";
        // The per-version folders end with a backslash, so appending a platform name gives, for
        // example, ...\\Bin\\Delphi16\\Win32.
        const std::string b = escaped + "\\Bin\\Delphi16\\", l = escaped + "\\Lib\\Delphi16\\",
                          i = escaped + "\\Include\\Delphi16\\";
        // Each PropertyGroup gains the paths of its own platform only. The empty Win64
        // DelphiLibraryPath becomes ";" followed by the new items, so an empty value keeps its
        // empty first item. The existing "C:\\Other\\Lib\\" keeps its trailing backslash.
        f.push_back(
            {std::string(kAppData) + "\\Embarcadero\\BDS\\9.0\\EnvOptions.proj",
             Crlf(head +
                  "  <PropertyGroup Condition=\"'$(Platform)'=='Win32'\">\n"
                  "    <DelphiLibraryPath>$(BDSLIB)\\$(Platform)\\release;C:\\Other\\Lib\\</DelphiLibraryPath>\n"
                  "    <CBuilderLibraryPath>$(BDSLIB)\\$(Platform)\\release</CBuilderLibraryPath>\n"
                  "    <CBuilderIncludePath>$(BDSINCLUDE)</CBuilderIncludePath>\n"
                  "  </PropertyGroup>\n"
                  "  <PropertyGroup Condition=\"'$(Platform)'=='OSX32'\">\n"
                  "    <DelphiLibraryPath>$(BDSLIB)\\$(Platform)\\release</DelphiLibraryPath>\n"
                  "  </PropertyGroup>\n"
                  "  <PropertyGroup Condition=\"'$(Platform)'=='Win64'\">\n"
                  "    <DelphiLibraryPath></DelphiLibraryPath>\n"
                  "    <CBuilderLibraryPath>$(BDSLIB)\\$(Platform)\\release</CBuilderLibraryPath>\n"
                  "    <CBuilderIncludePath>$(BDSINCLUDE)</CBuilderIncludePath>\n"
                  "  </PropertyGroup>\n</Project>\n"),
             Crlf(head +
                  "  <PropertyGroup Condition=\"'$(Platform)'=='Win32'\">\n"
                  "    <DelphiLibraryPath>$(BDSLIB)\\$(Platform)\\release;C:\\Other\\Lib\\;" + b + "Win32;" + l +
                  "Win32</DelphiLibraryPath>\n"
                  "    <CBuilderLibraryPath>$(BDSLIB)\\$(Platform)\\release;" + b + "Win32;" + l +
                  "Win32</CBuilderLibraryPath>\n"
                  "    <CBuilderIncludePath>$(BDSINCLUDE);" + i + "Win32</CBuilderIncludePath>\n"
                  "  </PropertyGroup>\n"
                  "  <PropertyGroup Condition=\"'$(Platform)'=='OSX32'\">\n"
                  "    <DelphiLibraryPath>$(BDSLIB)\\$(Platform)\\release;" + b + "OSX32;" + l +
                  "OSX32</DelphiLibraryPath>\n"
                  "  </PropertyGroup>\n"
                  "  <PropertyGroup Condition=\"'$(Platform)'=='Win64'\">\n"
                  "    <DelphiLibraryPath>;" + b + "Win64;" + l + "Win64</DelphiLibraryPath>\n"
                  "    <CBuilderLibraryPath>$(BDSLIB)\\$(Platform)\\release;" + b + "Win64;" + l +
                  "Win64</CBuilderLibraryPath>\n"
                  "    <CBuilderIncludePath>$(BDSINCLUDE);" + i + "Win64</CBuilderIncludePath>\n"
                  "  </PropertyGroup>\n</Project>\n")});
    }

    // 10.2: files with LF line ends (new lines end with CRLF), no Data Explorer, no options file.
    f.push_back({"C:\\Users\\Public\\Documents\\Embarcadero\\Studio\\19.0\\dbExpress\\dbxdrivers.ini",
                 "[Installed Drivers]\nInterBase=1\n\n[Bdp Providers]\n\n[InterBase]\nLibraryName=dbxint.dll\n",
                 "[Installed Drivers]\nInterBase=1\nQuorixInterBase=1\r\n\n[Bdp Providers]\nQuorixInterBase=InterBase\r\n\n"
                 "[InterBase]\nLibraryName=dbxint.dll\n" +
                     Crlf(DriverSectionHead("kesdrv40.dll") + "ProductName=QuorixInterBase\n"
                          "DriverPackageLoader=TDBXDynalinkDriverLoader,DBXCommonDriver250.bpl\n"
                          "MetaDataPackageLoader=TDBXQuorixInterBaseMetaDataCommandFactory,DbxQuorixInterBaseDriver250.bpl\n"
                          "DriverUnit=DbxQuorixInterBase\n")});
    // The original text has LF ends, while the appended connection section is expected in CRLF.
    f.push_back({"C:\\Users\\Public\\Documents\\Embarcadero\\Studio\\19.0\\dbExpress\\dbxconnections.ini",
                 "[IBConnection]\nDriverName=InterBase\n",
                 "[IBConnection]\nDriverName=InterBase\n" + Crlf(ConnectionSection("Charset"))});
    // This file's inserted lines end with LF, matching the rest of the file, unlike the drivers
    // file of the same version, whose new lines end with CRLF.
    f.push_back({D25Root + "\\ObjRepos\\en\\Deploy\\featuredfiles.xml",
                 "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Features>\n</Features>",
                 "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Features>\n  <Feature>\n"
                 "    <Title>Quorix dbExpress driver for InterBase and Firebird</Title>\n" +
                     DeployEntry(escaped + "\\Bin\\Win32\\kesdrv40.dll", "Win32", "\n") +
                     DeployEntry(escaped + "\\Bin\\Win64\\kesdrv40.dll", "Win64", "\n") +
                     DeployEntry(escaped + "\\Bin\\OSX32\\libkesdrv40.dylib", "OSX32", "\n") + "  </Feature>\n</Features>"});
    return f;
}

// Every fixture value is text, written with RegValue::Text.
struct RegEntry {
    RootKey root;
    std::string key, name, value;
};

// Registry values of the fixture before installation.
std::vector<RegEntry> OriginalRegistry() {
    // D9 has only a Library key, and its driver and connection files are named under a DBExpress
    // key without a version. D11, D16 and D25 each have a RootDir under LocalMachine. Two SDK
    // roots, v1.1 and v2.0, are registered. D16's Globals and both Known Packages keys hold values
    // of other products that must survive.
    const RootKey cu = RootKey::CurrentUser, lm = RootKey::LocalMachine;
    std::vector<RegEntry> r = {
        {cu, D9 + "\\Library", "Search Path", "$(BDS)\\lib;C:\\Other\\Lib"},
        {cu, "Software\\Borland\\BDS\\DBExpress", "Driver Registry File", "C:\\Borland\\BDS\\3.0\\dbExpress\\dbxdrivers.ini"},
        {cu, "Software\\Borland\\BDS\\DBExpress", "Connection Registry File",
         "C:\\Borland\\BDS\\3.0\\dbExpress\\dbxconnections.ini"},
        {cu, D11 + "\\Library", "Search Path", "$(BDS)\\lib"},
        {cu, D11 + "\\C++\\Paths", "LibraryPath", "$(BDS)\\lib"},
        {cu, D11 + "\\C++\\Paths", "IncludePath", "$(BDS)\\include"},
        {cu, D11 + "\\DBExpress", "Driver Registry File",
         "C:\\Users\\Public\\Documents\\RAD Studio\\5.0\\dbExpress\\dbxdrivers.ini"},
        {cu, D11 + "\\DBExpress", "Connection Registry File",
         "C:\\Users\\Public\\Documents\\RAD Studio\\5.0\\dbExpress\\dbxconnections.ini"},
        {lm, D11, "RootDir", D11Root},
        {lm, "SOFTWARE\\Microsoft\\.NETFramework", "sdkInstallRootv1.1", "C:\\NETSDK\\v1.1\\"},
        {lm, "SOFTWARE\\Microsoft\\.NETFramework", "sdkInstallRootv2.0", "C:\\NETSDK\\v2.0\\"},
        {cu, D16 + "\\Globals", "Other", "x"},
        {cu, D16 + "\\Known Packages", "$(BDS)\\bin\\dclib160.bpl", "Embarcadero Foo"},
        {cu, D16 + "\\DBExpress", "Driver Registry File",
         "C:\\Users\\Public\\Documents\\RAD Studio\\9.0\\dbExpress\\dbxdrivers.ini"},
        {cu, D16 + "\\DBExpress", "Connection Registry File",
         "C:\\Users\\Public\\Documents\\RAD Studio\\9.0\\dbExpress\\dbxconnections.ini"},
        {lm, D16, "RootDir", D16Root},
        {cu, D25 + "\\Known Packages", "$(BDS)\\bin\\dclib250.bpl", "Embarcadero Foo"},
        {cu, D25 + "\\DBExpress", "Driver Registry File",
         "C:\\Users\\Public\\Documents\\Embarcadero\\Studio\\19.0\\dbExpress\\dbxdrivers.ini"},
        {cu, D25 + "\\DBExpress", "Connection Registry File",
         "C:\\Users\\Public\\Documents\\Embarcadero\\Studio\\19.0\\dbExpress\\dbxconnections.ini"},
        {lm, D25, "RootDir", D25Root},
    };
    // D16 and D25 each get library and C++ path keys for three platforms, 18 entries in all (2
    // IDEs × 3 platforms × 3 values).
    for (const std::string& ide : {D16, D25}) {
        for (const std::string platform : {"Win32", "Win64", "OSX32"}) {
            r.push_back({cu, ide + "\\Library\\" + platform, "Search Path", "$(BDS)\\lib\\" + platform + "\\release"});
            r.push_back({cu, ide + "\\C++\\Paths\\" + platform, "LibraryPath", "$(BDSLIB)\\" + platform});
            r.push_back({cu, ide + "\\C++\\Paths\\" + platform, "IncludePath", "$(BDSINCLUDE)"});
        }
    }
    return r;
}

class SetwiseEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        {
            // The inner block ends the FileRegistry's lifetime before the file is read back into
            // originalRegistry_.
            os::FileRegistry reg(registryFile());
            for (const auto& e : OriginalRegistry()) {
                reg.openKey(e.root, e.key, true);
                reg.writeValue(e.root, e.key, e.name, RegValue::Text(e.value));
            }
        }
        originalRegistry_ = ReadFile(registryFile());
        for (const auto& f : Files()) WriteFile(host(f.winPath), f.original);
        // Only D25's Bin folder is made here, because no fixture file lies in it, while D11's and
        // D16's Bin folders come with their configuration files. D25's package is expected under
        // that folder.
        fs::create_directories(host(D25Root + "\\Bin"));
        // Only D11 and D16 get a loader assembly, so these are the only versions whose
        // assembly-cache step has a file to register.
        WriteFile(host(std::string(kInstall) + "\\Bin\\Delphi11\\Quorix.Kestrel.DriverLoader.dll"),
                  BuildPeImage(0x000B0000, 0x0003002D, 0x000B0000, 0x00050006));
        WriteFile(host(std::string(kInstall) + "\\Bin\\Delphi16\\Quorix.Kestrel.DriverLoader.dll"),
                  BuildPeImage(0x00100000, 0x00010007));
        // The SDK's GacUtil.exe writes its arguments to a log, one call per line.
        const fs::path gac = host("C:\\NETSDK\\v2.0\\Bin\\GacUtil.exe");
        // The script writes each argument followed by "|", then a newline, so one install call
        // logs "/i|<path>|". Only the v2.0 root has a tool, so the log also shows which SDK was
        // picked.
        WriteFile(gac, "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\"; done >> '" + gacLog().string() +
                           "'\necho >> '" + gacLog().string() + "'\n");
        fs::permissions(gac, fs::perms::owner_exec, fs::perm_options::add);
    }

    fs::path root() const { return tree_.path() / "root"; }
    fs::path registryFile() const { return tree_.path() / "registry.reg"; }
    fs::path messagesFile() const { return tree_.path() / "messages.log"; }
    fs::path gacLog() const { return tree_.path() / "gac.log"; }
    fs::path host(const std::string& winPath) const { return *os::RootedFileSystem(root()).map(winPath); }

    // Here the fake machine is named through options rather than the environment. The caller's
    // arguments follow them.
    int run(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"--root=" + root().string(), "--registry=" + registryFile().string(),
                                        "--messages=" + messagesFile().string(), std::string("--appdata=") + kAppData,
                                        "--program=C:\\Setup\\Setwise.exe"};
        all.insert(all.end(), args.begin(), args.end());
        return RunSetwiseBinary(all);
    }
    std::string messages() const { return fs::exists(messagesFile()) ? ReadFile(messagesFile()) : std::string(); }
    std::string gacCalls() const { return fs::exists(gacLog()) ? ReadFile(gacLog()) : std::string(); }
    // An absent value reads as "<missing>", so expectations can name absence as text.
    std::string text(RootKey root, const std::string& key, const std::string& name) const {
        os::FileRegistry reg(registryFile());
        const auto v = reg.readValue(root, key, name);
        return v ? v->text : "<missing>";
    }

    TempTree tree_;
    std::string originalRegistry_;
};

TEST_F(SetwiseEndToEnd, InstallWritesExactlyTheEntriesAndIsIdempotent) {
    // The fourth argument "extra" is accepted and ignored.
    ASSERT_EQ(run({"/install", "1", kInstall, "extra"}), 0) << messages();
    EXPECT_EQ(messages(), "");
    for (const auto& f : Files()) EXPECT_EQ(ReadFile(host(f.winPath)), f.installed) << f.winPath;

    const std::string inst = kInstall;
    const RootKey cu = RootKey::CurrentUser;
    const std::string desc = "Quorix dbExpress driver for InterBase and Firebird";
    // A sample of the values written. D9 gets only its Search Path. D11, D16 and D25 get
    // ForceEnvOptionsUpdate, and D16 keeps its own "Other" value. Each package name is the IDE
    // root's Bin path with the description as its value.
    const std::vector<RegEntry> expected = {
        {cu, D9 + "\\Library", "Search Path", "$(BDS)\\lib;C:\\Other\\Lib;" + inst + "\\Lib\\Delphi9"},
        {cu, D11 + "\\Library", "Search Path", "$(BDS)\\lib;" + inst + "\\Lib\\Delphi11"},
        {cu, D11 + "\\C++\\Paths", "LibraryPath", "$(BDS)\\lib;" + inst + "\\Lib\\Delphi11"},
        {cu, D11 + "\\C++\\Paths", "IncludePath", "$(BDS)\\include;" + inst + "\\Include\\Delphi11"},
        {cu, D11 + "\\Globals", "ForceEnvOptionsUpdate", "1"},
        {cu, D16 + "\\Globals", "ForceEnvOptionsUpdate", "1"},
        {cu, D16 + "\\Globals", "Other", "x"},
        {cu, D16 + "\\Library\\Win32", "Search Path", "$(BDS)\\lib\\Win32\\release;" + inst + "\\Lib\\Delphi16\\Win32"},
        {cu, D16 + "\\Library\\OSX32", "Search Path", "$(BDS)\\lib\\OSX32\\release;" + inst + "\\Lib\\Delphi16\\OSX32"},
        {cu, D16 + "\\C++\\Paths\\Win64", "LibraryPath", "$(BDSLIB)\\Win64;" + inst + "\\Lib\\Delphi16\\Win64"},
        {cu, D16 + "\\C++\\Paths\\Win64", "IncludePath", "$(BDSINCLUDE);" + inst + "\\Include\\Delphi16\\Win64"},
        {cu, D16 + "\\Known Packages", D16Root + "Bin\\DbxQuorixInterBaseDriver160.bpl", desc},
        {cu, D25 + "\\Library\\Win64", "Search Path", "$(BDS)\\lib\\Win64\\release;" + inst + "\\Lib\\Delphi25\\Win64"},
        {cu, D25 + "\\C++\\Paths\\OSX32", "IncludePath", "$(BDSINCLUDE);" + inst + "\\Include\\Delphi25\\OSX32"},
        {cu, D25 + "\\Globals", "ForceEnvOptionsUpdate", "1"},
        {cu, D25 + "\\Known Packages", D25Root + "\\Bin\\DbxQuorixInterBaseDriver250.bpl", desc},
    };
    for (const auto& e : expected) EXPECT_EQ(text(e.root, e.key, e.name), e.value) << e.key << " " << e.name;
    {
        // IDEs that are not installed get nothing, not even the options-update flag.
        os::FileRegistry reg(registryFile());
        // None of these keys exists in the fixture, and none must be created by the run.
        for (const char* absent : {"Software\\Borland\\Delphi\\6.0", "Software\\Borland\\C++Builder\\6.0",
                                   "Software\\Borland\\BDS\\4.0", "Software\\CodeGear\\BDS\\6.0",
                                   "Software\\Embarcadero\\BDS\\10.0", "Software\\Globals"})
            EXPECT_FALSE(reg.keyExists(cu, absent)) << absent;
        // D9 is installed yet gets no Globals key, so the flag is written only for D11, D16 and
        // D25.
        EXPECT_FALSE(reg.keyExists(cu, D9 + "\\Globals"));
    }
    // The loader assemblies of 2007 and XE2 went into the assembly cache through the SDK's tool.
    EXPECT_EQ(gacCalls(), "/i|" + inst + "\\Bin\\Delphi11\\Quorix.Kestrel.DriverLoader.dll|\n/i|" + inst +
                              "\\Bin\\Delphi16\\Quorix.Kestrel.DriverLoader.dll|\n");

    // The second run gives the install folder with a trailing backslash. Getting byte-identical
    // registry and files shows that the backslash is ignored and that a repeated install adds
    // nothing.
    const std::string registryAfterFirst = ReadFile(registryFile());
    ASSERT_EQ(run({"/install", "1", std::string(kInstall) + "\\"}), 0) << messages();
    EXPECT_EQ(ReadFile(registryFile()), registryAfterFirst);
    for (const auto& f : Files()) EXPECT_EQ(ReadFile(host(f.winPath)), f.installed) << f.winPath;
    EXPECT_EQ(messages(), "");
}

// Installing twice before the uninstall checks that a second install leaves nothing the uninstall
// cannot take away. Every file returns to its original bytes.
TEST_F(SetwiseEndToEnd, UninstallRestoresEverythingButTheOptionsUpdateFlag) {
    ASSERT_EQ(run({"/install", "1", kInstall}), 0) << messages();
    ASSERT_EQ(run({"/install", "1", kInstall}), 0) << messages();
    // The log is removed after the installs so that it holds only the uninstall's calls. The
    // ASSERT also proves the installs wrote it.
    ASSERT_EQ(fs::remove(gacLog()), true);
    ASSERT_EQ(run({"/uninstall", "1", kInstall}), 0) << messages();
    EXPECT_EQ(messages(), "");
    for (const auto& f : Files()) EXPECT_EQ(ReadFile(host(f.winPath)), f.original) << f.winPath;

    // The flag that makes the IDE read its options again stays, in both modes.
    {
        // The expected store is rebuilt from the original entries plus the three flags and
        // compared as serialized text. Any leftover value, key or ordering difference therefore
        // fails the test.
        os::FileRegistry expected(tree_.path() / "expected.reg");
        for (const auto& e : OriginalRegistry()) {
            expected.openKey(e.root, e.key, true);
            expected.writeValue(e.root, e.key, e.name, RegValue::Text(e.value));
        }
        for (const std::string& ide : {D11, D16, D25}) {
            expected.openKey(RootKey::CurrentUser, ide + "\\Globals", true);
            expected.writeValue(RootKey::CurrentUser, ide + "\\Globals", "ForceEnvOptionsUpdate", RegValue::Text("1"));
        }
        EXPECT_EQ(ReadFile(registryFile()), expected.serialize());
    }
    // The removal argument is the display name with the version left open, filled in per loader
    // below.
    const std::string unregister = "Quorix.Kestrel.DriverLoader, Version=%s, Culture=neutral, PublicKeyToken=" +
                                   std::string(kToken);
    auto removal = [&](const std::string& version) {
        std::string s = unregister;
        s.replace(s.find("%s"), 2, version);
        return "/u|" + s + "|\n";
    };
    // Uninstall passes "/u" with each loader's display name, in the same order the install
    // registered them, each with the version read from its file.
    EXPECT_EQ(gacCalls(), removal("11.0.3.45") + removal("16.0.1.7"));
}

// Flags "0", "", and "21" all run only the library-path step: only the options files reach their
// installed text, and no package or assembly-cache call appears. "21" counts as not 1, so the flag
// is compared whole. The runs repeat on one fixture without reset, so a stable installed text also
// shows the step adds nothing twice.
TEST_F(SetwiseEndToEnd, FlagsOtherThanOneRunOnlyTheLibraryPathStep) {
    for (const char* flags : {"0", "", "21"}) {
        ASSERT_EQ(run({"/install", flags, kInstall}), 0) << flags;
        for (const auto& f : Files())
            if (f.winPath.ends_with("EnvOptions.proj"))
                EXPECT_EQ(ReadFile(host(f.winPath)), f.installed) << f.winPath;
            else
                EXPECT_EQ(ReadFile(host(f.winPath)), f.original) << flags << " " << f.winPath;
        EXPECT_EQ(text(RootKey::CurrentUser, D11 + "\\Library", "Search Path"),
                  "$(BDS)\\lib;" + std::string(kInstall) + "\\Lib\\Delphi11");
        EXPECT_EQ(text(RootKey::CurrentUser, D16 + "\\Known Packages", D16Root + "Bin\\DbxQuorixInterBaseDriver160.bpl"),
                  "<missing>");
        EXPECT_EQ(gacCalls(), "");
    }
}

}  // namespace
}  // namespace setup::test

/*
 * Carries out one setup run. It checks the command line (mode, flags, a full Windows folder) and
 * checks that some IDE is present. It then updates the library paths. Only when the flags start
 * with '1' does it go on to register the driver under each target key, register the package, and
 * replace the deploy entries. Anything Run throws is caught in RunSetwise, shown under kCaption
 * and turned into kExitFailure. Otherwise the context's record of failed steps picks between
 * success and kExitStepsFailed.
 */
#include "setup/setwise_run.h"

#include "setup/dbx_registration.h"
#include "setup/deploy_features.h"
#include "setup/ide_registration.h"
#include "setup/setup_error.h"

namespace setup {

namespace {

constexpr std::string_view kCaption = "Setwise.exe";
constexpr std::string_view kDescription = "Quorix dbExpress driver for InterBase and Firebird";
// A comma-separated list of IDE codes, handed as one text to RegisterPackageForIdes.
constexpr std::string_view kPackageIdes =
    "D12W,D12B,D14W,D14B,D15W,D15B,D16W,D16B,D17W,D17B,D18W,D18B,D19W,D19B,D20W,D20B,D21W,D21B,D22W,D22B,D23W,D23B,"
    "D24W,D24B,D25W,D25B";

// One registration target: a current-user registry key, the IDE version number and the library
// file passed with it to RegisterDbxDriver.
struct DbxTarget {
    std::string_view registryKey;
    int ideVersion;
    std::string_view library;
};

// Targets are registered in table order; the first two keys share version 9.
constexpr DbxTarget kDbxTargets[] = {
    {"Software\\Borland\\DBExpress", 9, "kesdrv.dll"},
    {"Software\\Borland\\BDS\\DBExpress", 9, "kesdrv.dll"},
    {"Software\\Borland\\BDS\\4.0\\DBExpress", 10, "kesdrv30.dll"},
    {"Software\\Borland\\BDS\\5.0\\DBExpress", 11, "kesdrv40.dll"},
    {"Software\\CodeGear\\BDS\\6.0\\DBExpress", 12, "kesdrv40.dll"},
    {"Software\\CodeGear\\BDS\\7.0\\DBExpress", 14, "kesdrv40.dll"},
    {"Software\\Embarcadero\\BDS\\8.0\\DBExpress", 15, "kesdrv40.dll"},
    {"Software\\Embarcadero\\BDS\\9.0\\DBExpress", 16, "kesdrv40.dll"},
    {"Software\\Embarcadero\\BDS\\10.0\\DBExpress", 17, "kesdrv40.dll"},
    {"Software\\Embarcadero\\BDS\\11.0\\DBExpress", 18, "kesdrv40.dll"},
    {"Software\\Embarcadero\\BDS\\12.0\\DBExpress", 19, "kesdrv40.dll"},
    {"Software\\Embarcadero\\BDS\\14.0\\DBExpress", 20, "kesdrv40.dll"},
    {"Software\\Embarcadero\\BDS\\15.0\\DBExpress", 21, "kesdrv40.dll"},
    {"Software\\Embarcadero\\BDS\\16.0\\DBExpress", 22, "kesdrv40.dll"},
    {"Software\\Embarcadero\\BDS\\17.0\\DBExpress", 23, "kesdrv40.dll"},
    {"Software\\Embarcadero\\BDS\\18.0\\DBExpress", 24, "kesdrv40.dll"},
    {"Software\\Embarcadero\\BDS\\19.0\\DBExpress", 25, "kesdrv40.dll"},
};

// The IDE versions whose deploy entries with kDescription are removed and, on install, added
// again.
const std::vector<int> kDeployVersions = {16, 17, 18, 19, 20, 21, 22, 23, 24, 25};

// The IDEs the run serves leave a key of their own or a dbExpress key in the registry.
bool AnyIdeFound(SetupContext& ctx) {
    // The first current-user target key that exists ends the search; only when none exists are the
    // library-path IDEs asked.
    for (const auto& target : kDbxTargets)
        if (ctx.registry().keyExists(os::RootKey::CurrentUser, target.registryKey)) return true;
    return AnyLibraryPathIdeFound(ctx);
}

void Run(SetupContext& ctx, const std::vector<std::string>& args) {
    // Three arguments are required; a fourth may be given but is not read here.
    if (args.size() < 3) throw SetupError("ParamCount < 3");
    bool uninstall;
    // The mode must match exactly, including case.
    if (args[0] == "/uninstall")
        uninstall = true;
    else if (args[0] == "/install")
        uninstall = false;
    else
        throw SetupError("ParamStr(1) must be \"/install\" \"/uninstall\"");
    const std::string& flags = args[1];
    // The folder goes into the IDEs' settings as the Windows machine will read it.
    if (!os::IsFullWindowsPath(args[2]))
        throw SetupError("The install folder \"" + args[2] + "\" is not a Windows path such as C:\\Program Files\\Product");
    // With a trailing delimiter, the "Bin\..." parts below can be appended directly.
    const std::string installDir = os::IncludeTrailingPathDelimiter(args[2]);
    // With no IDE, the run only tells the user. The exit code then comes from the context's
    // failure record, not from kExitFailure.
    if (!AnyIdeFound(ctx)) {
        ctx.showMessage(kCaption, std::string("No IDE version was found on this machine: nothing was ") +
                                      (uninstall ? "removed" : "installed"));
        return;
    }

    // Library paths are updated in both modes, whatever the flags say.
    UpdateAllLibraryPaths(ctx, installDir, uninstall);
    // Empty flags, or flags whose first character is not '1', end the run here.
    if (flags.empty() || flags[0] != '1') return;

    for (const auto& target : kDbxTargets)
        RegisterDbxDriver(ctx, installDir, uninstall, target.registryKey, target.ideVersion, target.library);
    RegisterPackageForIdes(ctx, kPackageIdes, "DbxQuorixInterBaseDriver", "", kDescription, uninstall, false, true);
    // Removal runs in both modes; on install the new entries are added only after it.
    RemoveDeployFeature(ctx, kDeployVersions, kDescription);
    if (!uninstall) {
        // "{PLATFORM}" stays in the path as written. The library and the dylib are added with
        // different platform bits.
        AddDeployFeature(ctx, kDeployVersions, installDir + "Bin\\{PLATFORM}\\kesdrv40.dll",
                         PlatformBit(0) | PlatformBit(1), kDescription);
        AddDeployFeature(ctx, kDeployVersions, installDir + "Bin\\{PLATFORM}\\libkesdrv40.dylib", PlatformBit(3),
                         kDescription);
    }
}

}  // namespace

int RunSetwise(SetupContext& ctx, const std::vector<std::string>& args) {
    try {
        Run(ctx, args);
    } catch (const std::exception& e) {
        // Any std::exception is shown, not only SetupError, and its message becomes the box's
        // text.
        ctx.showMessage(kCaption, e.what());
        return kExitFailure;
    }
    return ctx.anyFailure() ? kExitStepsFailed : kExitSuccess;
}

}  // namespace setup

/*
 * Finds the root folder of a .NET Framework SDK in the machine registry and uses it to add an
 * assembly to, or remove it from, the global assembly cache by running the SDK tool. GacRegister
 * chooses the root in one of three ways. An explicit root is put into ctx.sdkRoot() only for that
 * call through ScopedSdkRoot. Otherwise a root already held in the context is reused, or one is
 * looked up from the IDE version. With no root at all it falls back to VxGacUtil.exe in the setup
 * program's folder, and RunTool turns a failed start or a nonzero exit code into a SetupError.
 */
#include "setup/assembly_cache.h"

#include "setup/setup_error.h"
#include "setup/setup_utils.h"
#include "setup/text_case.h"

namespace setup {

using os::RootKey;

// Walks every value under the key whose name holds the prefix, parses the rest as major.minor and
// keeps the data of each match, so when several match the last one listed wins. Example: for major
// 1 and minMinor 1, sdkInstallRootv1.1 matches and sdkInstallRootv2.0 does not. Returns empty when
// the key is missing or nothing matches.
std::string GetNetSdkRoot(SetupContext& ctx, int major, int minMinor) {
    static constexpr std::string_view kKey = "SOFTWARE\\Microsoft\\.NETFramework";
    static constexpr std::string_view kPrefix = "sdkInstallRootv";
    auto& reg = ctx.registry();
    std::string result;
    if (!reg.keyExists(RootKey::LocalMachine, kKey)) return result;
    for (const auto& name : reg.valueNames(RootKey::LocalMachine, kKey)) {
        if (name.find(kPrefix) == std::string::npos) continue;
        // A name that is only the prefix gives an empty version, which has no dot and is skipped
        // below.
        const std::string version = name.size() > kPrefix.size() ? name.substr(kPrefix.size()) : std::string();
        const auto dot = version.find('.');
        int foundMajor = 0, foundMinor = 0;
        // Both parts must parse as integers, or the value is skipped.
        if (dot == std::string::npos || !TryStrToInt(version.substr(0, dot), foundMajor) ||
            !TryStrToInt(version.substr(dot + 1), foundMinor))
            continue;
        if (foundMajor == major && foundMinor >= minMinor) {
            result = os::TextOf(reg.readValue(RootKey::LocalMachine, kKey, name));
        }
    }
    return result;
}

namespace {

// Puts a root in place for one call and restores the previous one, also after a failure.
class ScopedSdkRoot {
public:
    // Saves the slot's current text and overwrites it with root; the slot is held by reference, so
    // it must outlive this object.
    ScopedSdkRoot(std::string& slot, std::string_view root) : slot_(slot), saved_(slot) { slot_ = root; }
    // Restoring in the destructor brings the old root back both on normal return and while an
    // exception unwinds.
    ~ScopedSdkRoot() { slot_ = std::move(saved_); }
    ScopedSdkRoot(const ScopedSdkRoot&) = delete;
    ScopedSdkRoot& operator=(const ScopedSdkRoot&) = delete;

private:
    std::string& slot_;
    std::string saved_;
};

// A result of -1 from RunAndWait counts as a failure to start; any other nonzero value is reported
// as the tool's exit code.
void RunTool(SetupContext& ctx, const std::string& program, const std::vector<std::string>& arguments) {
    const int code = RunAndWait(ctx, program, arguments);
    if (code == -1) throw SetupError("Can not run \"" + program + "\"");
    if (code != 0) throw SetupError("\"" + program + "\" failed with exit code " + std::to_string(code));
}

}  // namespace

void GacRegister(SetupContext& ctx, std::string_view sdkRoot, std::string_view fileName, int ideVersion,
                 bool uninstall) {
    // Left empty when there is no override; once filled, its destructor restores ctx.sdkRoot()
    // when this call ends.
    std::optional<ScopedSdkRoot> scoped;
    if (!sdkRoot.empty()) {
        scoped.emplace(ctx.sdkRoot(), sdkRoot);
    } else if (ctx.sdkRoot().empty()) {
        // A root found for an earlier IDE serves the later ones.
        switch (ideVersion) {
        // Only IDE versions 8 to 11 look up a root; the result is stored even when empty, so an
        // empty result is looked up again on the next call.
        case 8: ctx.sdkRoot() = GetNetSdkRoot(ctx, 1, 0); break;
        case 9:
        case 10: ctx.sdkRoot() = GetNetSdkRoot(ctx, 1, 1); break;
        case 11: ctx.sdkRoot() = GetNetSdkRoot(ctx, 2, 0); break;
        default: break;
        }
    }
    // A missing assembly file is not an error; nothing is run.
    if (!ctx.files().fileExists(fileName)) return;

    const std::string file(fileName);
    if (!ctx.sdkRoot().empty()) {
        std::vector<std::string> args;
        if (uninstall) {
            std::string name = os::ExtractFileName(file);
            // Drops the last four characters, the extension, to get the assembly name; for example
            // Foo.Bar.dll gives Foo.Bar, and a name shorter than four characters becomes empty.
            name.resize(name.size() >= 4 ? name.size() - 4 : 0);
            // Uninstall names the assembly by its full identity: name, file version, neutral
            // culture and the product's public key token.
            args = {"/u", name + ", Version=" + GetFileVersionText(ctx, file) +
                              ", Culture=neutral, PublicKeyToken=" + ctx.settings().publicKeyToken};
        } else {
            args = {"/i", file};
        }
        // The root is joined with no separator, so it is expected to end with a backslash.
        RunTool(ctx, ctx.sdkRoot() + "Bin\\GacUtil.exe", args);
        return;
    }

    const std::string fallback = os::ExtractFilePath(ctx.machine().programFile) + "VxGacUtil.exe";
    if (!ctx.files().fileExists(fallback)) throw SetupError("Can not find .Net Framework SDK");
    // The fallback tool takes /uv or /i, then /path and the file path.
    RunTool(ctx, fallback, {uninstall ? "/uv" : "/i", "/path", file});
}

}  // namespace setup

/*
 * Maps IDE tags such as D12 or C6 to registry keys, root folders and package suffixes, and
 * registers the product's packages, assemblies and library paths with each IDE. A tag is a
 * personality letter followed by a version number. TagNumber parses the number, and the letter
 * picks the family of keys. RegisterPackageForIdes splits a comma list and hands each item to
 * RegisterPackageForIde. That function checks the IDE's bin folder and shared-use count before
 * editing the known-package or known-assembly list. UpdateLibraryPaths edits the registry search
 * paths and EnvOptions.proj per target platform and reports failures instead of throwing.
 */
#include "setup/ide_registration.h"

#include "setup/env_options.h"
#include "setup/setup_error.h"
#include "setup/setup_utils.h"
#include "setup/text_case.h"

namespace setup {

using os::RootKey;

namespace {

// Drops the first character and parses the rest; a rest that TryStrToInt rejects throws
// SetupError. Example: D12 gives 12 and Dx throws.
int TagNumber(std::string_view tag) {
    const std::string_view rest = tag.empty() ? tag : tag.substr(1);
    int n = 0;
    if (!TryStrToInt(rest, n)) throw SetupError("'" + std::string(rest) + "' is not a valid integer value");
    return n;
}

}  // namespace

// Traced examples: D7 gives the 7.0 key, D9 gives 3.0, D16 gives 9.0 and D22 gives 16.0; D13, D26,
// C5 and any other letter give an empty key.
std::string GetIdeRegistryKey(std::string_view tag) {
    // The number is parsed first, so a bad number throws even for an unknown letter.
    const int n = TagNumber(tag);
    const char kind = tag.empty() ? '\0' : tag[0];
    if (kind == 'C') return n == 6 ? "Software\\Borland\\C++Builder\\6.0" : std::string();
    if (kind != 'D') return {};
    if (n == 6 || n == 7) return "Software\\Borland\\Delphi\\" + std::to_string(n) + ".0";
    if (n >= 8 && n <= 11) return "Software\\Borland\\BDS\\" + std::to_string(n - 6) + ".0";
    if (n == 12) return "Software\\CodeGear\\BDS\\6.0";
    if (n == 14) return "Software\\CodeGear\\BDS\\7.0";
    if (n >= 15 && n <= 19) return "Software\\Embarcadero\\BDS\\" + std::to_string(n - 7) + ".0";
    if (n >= 20 && n <= 25) return "Software\\Embarcadero\\BDS\\" + std::to_string(n - 6) + ".0";
    return {};
}

std::string GetPackageSuffix(std::string_view tag) {
    const int n = TagNumber(tag);
    // Version 11 is the only exception, giving 105; any other version gives its number plus 0, for
    // example D12 gives 120.
    return n == 11 ? std::string("105") : std::to_string(n) + "0";
}

std::string GetIdeRootDir(SetupContext& ctx, std::string_view tag) {
    // Reads RootDir from the machine-wide key of the tag's IDE.
    return ReadRegValue(ctx, GetIdeRegistryKey(tag), "RootDir", RootKey::LocalMachine).asText();
}

bool IsIdeInstalled(SetupContext& ctx, std::string_view key) {
    // Installed means the IDE has a per-user key; an empty key counts as not installed.
    return !key.empty() && ctx.registry().keyExists(RootKey::CurrentUser, key);
}

void RegisterPackageForIdes(SetupContext& ctx, std::string_view ides, std::string_view packageBase,
                            std::string_view assemblyName, std::string_view description, bool uninstall,
                            bool checkSharedUse, bool addSuffix) {
    std::size_t pos = 0;
    // pos <= size lets the loop visit the item after a final comma; empty items from doubled or
    // trailing commas are skipped.
    while (pos <= ides.size()) {
        const auto comma = ides.find(',', pos);
        const auto end = comma == std::string_view::npos ? ides.size() : comma;
        const std::string_view item = ides.substr(pos, end - pos);
        pos = end + 1;
        if (item.empty()) continue;
        // Each item is a tag plus one kind letter. C registers the assembly name without a suffix,
        // and any other letter registers the package base with the optional suffix. Example: D12C
        // registers assemblyName for tag D12.
        const std::string_view tag = item.substr(0, item.size() - 1);
        if (item.back() == 'C')
            RegisterPackageForIde(ctx, tag, assemblyName, description, true, uninstall, checkSharedUse, false);
        else
            RegisterPackageForIde(ctx, tag, packageBase, description, false, uninstall, checkSharedUse, addSuffix);
    }
}

void RegisterPackageForIde(SetupContext& ctx, std::string_view tag, std::string_view name,
                           std::string_view description, bool isAssembly, bool uninstall, bool checkSharedUse,
                           bool addSuffix) {
    if (name.empty()) return;
    const std::string key = GetIdeRegistryKey(tag);
    const std::string binDir = os::IncludeTrailingPathDelimiter(GetIdeRootDir(ctx, tag)) + "Bin\\";
    if (!ctx.files().directoryExists(binDir)) return;  // the IDE is not installed
    std::string fullName(name);
    if (addSuffix) fullName += GetPackageSuffix(tag);
    const std::string extension = isAssembly ? ".dll" : ".bpl";
    // With checkSharedUse, the IDE entry is changed only when the shared-DLL count is exactly 1;
    // any other count leaves it as it is.
    if (checkSharedUse && GetSharedDllCount(ctx, binDir + fullName + extension) != 1) return;
    if (isAssembly)
        RegisterIdeAssembly(ctx, key, binDir, fullName, uninstall, description);
    else
        RegisterIdePackage(ctx, key, binDir, fullName, uninstall, description);
}

bool IsAppmethodIde(SetupContext& ctx, std::string_view key) {
    const std::string k(key);
    // Reads values under sub-keys of the IDE key as text.
    auto textOf = [&](const std::string& sub, std::string_view name) {
        return os::TextOf(ctx.registry().readValue(RootKey::CurrentUser, k + sub, name));
    };
    // Either the maintenance product version or the default value of Personalities marks the IDE
    // kind that keeps its own known-packages list; the comparison ignores case.
    return UpperCase(textOf("\\Maintenance", "ProductVersion")) == "APPMETHOD" ||
           UpperCase(textOf("\\Personalities", "")) == "APPMETHOD";
}

void RegisterIdePackage(SetupContext& ctx, std::string_view key, std::string_view binDir, std::string_view package,
                        bool uninstall, std::string_view description) {
    const std::string k(key);
    const std::string listKey = k + (IsAppmethodIde(ctx, key) ? "\\Known Appmethod Packages" : "\\Known Packages");
    const std::string file = std::string(package) + ".bpl";
    // Entries naming the same .bpl are removed from the disabled and known lists first, so an
    // older path to the package does not stay behind; ReplaceRegValue then handles the entry under
    // binDir with the uninstall flag.
    DeleteRegValuesContaining(ctx, k + "\\Disabled Packages", file);
    DeleteRegValuesContaining(ctx, listKey, file);
    ReplaceRegValue(ctx, listKey, std::string(binDir) + file, description, uninstall, false, RootKey::CurrentUser);
}

void RegisterIdeAssembly(SetupContext& ctx, std::string_view key, std::string_view binDir, std::string_view name,
                         bool uninstall, std::string_view description) {
    const std::string listKey = std::string(key) + "\\Known Assemblies";
    const std::string file = std::string(name) + ".dll";
    // As for packages, older entries naming the same .dll are removed before the new one is
    // handled.
    DeleteRegValuesContaining(ctx, listKey, file);
    ReplaceRegValue(ctx, listKey, std::string(binDir) + file, description, uninstall, false, RootKey::CurrentUser);
}

namespace {

struct LibraryPathIde {
    std::string_view personality;
    int version;
};

// The IDEs whose library paths UpdateAllLibraryPaths edits; versions 8 and 13 are not listed.
constexpr LibraryPathIde kLibraryPathIdes[] = {
    {"Delphi", 6},  {"CBuilder", 6}, {"Delphi", 7},  {"Delphi", 9},  {"Delphi", 10}, {"Delphi", 11},
    {"Delphi", 12}, {"Delphi", 14},  {"Delphi", 15}, {"Delphi", 16}, {"Delphi", 17}, {"Delphi", 18},
    {"Delphi", 19}, {"Delphi", 20},  {"Delphi", 21}, {"Delphi", 22}, {"Delphi", 23}, {"Delphi", 24},
    {"Delphi", 25},
};

std::string IdeKey(std::string_view personality, int version) {
    // Builds a tag from the personality's first letter, for example CBuilder 6 gives C6; an empty
    // personality gives a blank letter and so an empty key.
    return GetIdeRegistryKey(std::string(1, personality.empty() ? ' ' : personality[0]) + std::to_string(version));
}

}  // namespace

void UpdateAllLibraryPaths(SetupContext& ctx, std::string_view installDir, bool uninstall) {
    // Each IDE is handled on its own; UpdateLibraryPaths reports its own failures, so one failing
    // IDE does not stop the rest.
    for (const auto& ide : kLibraryPathIdes) UpdateLibraryPaths(ctx, ide.personality, ide.version, installDir, uninstall);
}

// Checks both the per-user and the machine-wide key, unlike IsIdeInstalled.
bool AnyLibraryPathIdeFound(SetupContext& ctx) {
    for (const auto& ide : kLibraryPathIdes) {
        const std::string key = IdeKey(ide.personality, ide.version);
        if (!key.empty() && (ctx.registry().keyExists(RootKey::CurrentUser, key) ||
                             ctx.registry().keyExists(RootKey::LocalMachine, key)))
            return true;
    }
    return false;
}

namespace {

enum class Platform { Win32, Win64, OSX32 };

struct PlatformPaths {
    std::string libraryKey, cppPathsKey, bin, lib, include;
};

// Win32 before version 16 uses the flat keys and folders; every other case appends the platform
// name. Example: Win64 for 17 gives \Library\Win64, and the lib folder gains a Win64 subfolder.
PlatformPaths PathsFor(Platform platform, int n) {
    const std::string v = std::to_string(n);
    if (platform == Platform::Win32 && n < 16)
        return {"\\Library", "\\C++\\Paths", "Bin\\Delphi" + v, "Lib\\Delphi" + v, "Include\\Delphi" + v};
    const std::string name = platform == Platform::Win32 ? "Win32" : platform == Platform::Win64 ? "Win64" : "OSX32";
    return {"\\Library\\" + name, "\\C++\\Paths\\" + name, "Bin\\Delphi" + v + "\\" + name,
            "Lib\\Delphi" + v + "\\" + name, "Include\\Delphi" + v + "\\" + name};
}

void UpdatePlatform(SetupContext& ctx, Platform platform, std::string_view personality, int n, const std::string& key,
                    const std::string& installDir, bool uninstall) {
    const PlatformPaths p = PathsFor(platform, n);
    const std::string dir(installDir);
    // The lib folder goes into the IDE's search path for every personality and platform.
    UpdateRegPathList(ctx, key + p.libraryKey, "Search Path", dir + p.lib, uninstall);
    // Asks the IDE to take the paths into its options file; only an installed IDE gets it.
    if (n > 10 && IsIdeInstalled(ctx, key))
        ReplaceRegValue(ctx, key + "\\Globals", "ForceEnvOptionsUpdate", "1", false, true, RootKey::CurrentUser);
    // For the C personality the include folder also joins the search path, and neither
    // EnvOptions.proj nor the C++ path keys are touched.
    if (personality == "CBuilder") {
        UpdateRegPathList(ctx, key + p.libraryKey, "Search Path", dir + p.include, uninstall);
        return;
    }
    // Win32 for versions up to 10 stops after the search path.
    if (platform == Platform::Win32 && n <= 10) return;
    switch (platform) {
    case Platform::Win32: UpdateEnvOptionsWin32(ctx, n, dir + p.bin, dir + p.lib, dir + p.include, uninstall); break;
    case Platform::Win64: UpdateEnvOptionsWin64(ctx, n, dir + p.bin, dir + p.lib, dir + p.include, uninstall); break;
    case Platform::OSX32: UpdateEnvOptionsOSX32(ctx, n, dir + p.bin, dir + p.lib, dir + p.include, uninstall); break;
    }
    // The C++ library and include path lists get the lib and include folders of that platform.
    UpdateRegPathList(ctx, key + p.cppPathsKey, "LibraryPath", dir + p.lib, uninstall);
    UpdateRegPathList(ctx, key + p.cppPathsKey, "IncludePath", dir + p.include, uninstall);
}

}  // namespace

void UpdateLibraryPaths(SetupContext& ctx, std::string_view personality, int ideVersion, std::string_view installDir,
                        bool uninstall) {
    try {
        const std::string key = IdeKey(personality, ideVersion);
        const std::string dir(installDir);
        // Version 8 gets no Win32 paths; versions above 15 also get Win64 and OSX32.
        if (ideVersion != 8) UpdatePlatform(ctx, Platform::Win32, personality, ideVersion, key, dir, uninstall);
        if (ideVersion > 15) {
            UpdatePlatform(ctx, Platform::Win64, personality, ideVersion, key, dir, uninstall);
            UpdatePlatform(ctx, Platform::OSX32, personality, ideVersion, key, dir, uninstall);
        }
    } catch (const std::exception& e) {
        // Any failure ends this IDE's updates and is reported against AxSetup.exe rather than
        // thrown.
        ctx.reportFailure("AxSetup.exe", e.what());
    }
}

}  // namespace setup

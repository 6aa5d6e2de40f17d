#pragma once
// Per-IDE registration: IDE tags and their registry keys, design packages and assemblies known
// to the IDE, and the product's folders in the IDE's library and include paths.

#include "setup/setup_context.h"

#include <string>
#include <string_view>

namespace setup {

// "C6", "D6" ... "D25" to the IDE's current-user key; empty for a tag no IDE has.
std::string GetIdeRegistryKey(std::string_view tag);
// "105" for 11, else the number followed by "0".
std::string GetPackageSuffix(std::string_view tag);
// The IDE's "RootDir" from the local machine hive.
std::string GetIdeRootDir(SetupContext& ctx, std::string_view tag);
// True when the IDE's own registry key exists for the current user.
bool IsIdeInstalled(SetupContext& ctx, std::string_view key);

void RegisterPackageForIdes(SetupContext& ctx, std::string_view ides, std::string_view packageBase,
                            std::string_view assemblyName, std::string_view description, bool uninstall,
                            bool checkSharedUse, bool addSuffix);
void RegisterPackageForIde(SetupContext& ctx, std::string_view tag, std::string_view name,
                           std::string_view description, bool isAssembly, bool uninstall, bool checkSharedUse,
                           bool addSuffix);
bool IsAppmethodIde(SetupContext& ctx, std::string_view key);
void RegisterIdePackage(SetupContext& ctx, std::string_view key, std::string_view binDir, std::string_view package,
                        bool uninstall, std::string_view description);
void RegisterIdeAssembly(SetupContext& ctx, std::string_view key, std::string_view binDir, std::string_view name,
                         bool uninstall, std::string_view description);

void UpdateAllLibraryPaths(SetupContext& ctx, std::string_view installDir, bool uninstall);
// True when a registry key of an IDE whose paths UpdateAllLibraryPaths keeps exists in either hive.
bool AnyLibraryPathIdeFound(SetupContext& ctx);
void UpdateLibraryPaths(SetupContext& ctx, std::string_view personality, int ideVersion, std::string_view installDir,
                        bool uninstall);

}  // namespace setup

#pragma once
// Registration of the driver with the dbExpress framework of one IDE version: the entries in the
// framework's driver and connection registry files, the Data Explorer dialect and, for the IDE
// versions that load .NET assemblies, the driver loader in the global assembly cache.

#include "setup/setup_context.h"

#include <string>
#include <string_view>

namespace setup {

// The product's per-IDE binary folder: InstallDir + "Bin\Delphi<n>\".
std::string GetIdeBinDir(std::string_view installDir, int ideVersion);

void RegisterDbxDriver(SetupContext& ctx, std::string_view installDir, bool uninstall, std::string_view registryKey,
                       int ideVersion, std::string_view libraryFile);

}  // namespace setup

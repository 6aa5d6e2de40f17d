#pragma once
// Installing and removing an assembly in the .NET global assembly cache with the SDK's
// GacUtil.exe, or with VxGacUtil.exe beside the setup program when no SDK is found.

#include "setup/setup_context.h"

#include <optional>
#include <string>
#include <string_view>

namespace setup {

// Root folder of the .NET Framework SDK of that major version with at least that minor one.
std::string GetNetSdkRoot(SetupContext& ctx, int major, int minMinor);

// Fails when no tool is found, when it cannot be started or when it reports a failure.
void GacRegister(SetupContext& ctx, std::string_view sdkRoot, std::string_view fileName, int ideVersion,
                 bool uninstall);
inline void GacRegisterDefault(SetupContext& ctx, std::string_view fileName, int ideVersion, bool uninstall) {
    GacRegister(ctx, {}, fileName, ideVersion, uninstall);
}

}  // namespace setup

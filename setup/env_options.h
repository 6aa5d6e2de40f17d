#pragma once
// The IDE's per-user options file EnvOptions.proj (MSBuild XML): the product's folders in its
// library and include path elements, edited as text so that the rest of the file stays as it is.

#include "setup/setup_context.h"

#include <string>
#include <string_view>

namespace setup {

// Windows path of EnvOptions.proj of that IDE version; empty for a version without one.
std::string EnvOptionsFile(SetupContext& ctx, int ideVersion);

// Adds Path to, or removes it from, one ";"-list element. GroupStart and GroupEnd (upper case,
// empty for the whole file) bound the search, OpenTag and CloseTag (upper case) name the element.
void UpdateEnvOptionsPath(SetupContext& ctx, int ideVersion, std::string_view groupStart, std::string_view groupEnd,
                          std::string_view openTag, std::string_view closeTag, std::string_view path, bool remove);

void UpdateEnvOptionsWin32(SetupContext& ctx, int ideVersion, std::string_view binPath, std::string_view libPath,
                           std::string_view includePath, bool remove);
void UpdateEnvOptionsWin64(SetupContext& ctx, int ideVersion, std::string_view binPath, std::string_view libPath,
                           std::string_view includePath, bool remove);
void UpdateEnvOptionsOSX32(SetupContext& ctx, int ideVersion, std::string_view binPath, std::string_view libPath,
                           std::string_view includePath, bool remove);

}  // namespace setup

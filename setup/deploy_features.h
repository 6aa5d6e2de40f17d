#pragma once
// The IDE's deployment features (ObjRepos\en\Deploy\featuredfiles.xml): one <Feature> per
// product, titled by its description, listing the driver library for each target platform.

#include "setup/setup_context.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace setup {

// Platform names by bit number of a platform set.
std::string_view DeployPlatformName(int bit);
constexpr std::uint32_t PlatformBit(int bit) { return std::uint32_t(1) << bit; }

void RemoveDeployFeature(SetupContext& ctx, const std::vector<int>& ideVersions, std::string_view description);
// FileTemplate may hold {IDEVER}, {LIBVER} and {PLATFORM}.
void AddDeployFeature(SetupContext& ctx, const std::vector<int>& ideVersions, std::string_view fileTemplate,
                      std::uint32_t platforms, std::string_view description);

// Deletes count characters at position, then the blanks directly before it.
void DeleteWithLeadingSpaces(std::string& text, std::size_t position, std::size_t count);

}  // namespace setup

#pragma once
// The IDE's Data Explorer configuration (Bin\DataExplore.exe.config): one metadata dialect
// entry per product inside <MetaDataDialects>.

#include "setup/setup_context.h"

#include <string_view>

namespace setup {

// Fails when the file is missing or has no <MetaDataDialects> element.
void UpdateDataExplorerConfig(SetupContext& ctx, std::string_view tag, std::string_view productName,
                              std::string_view dialectType, bool remove);

}  // namespace setup

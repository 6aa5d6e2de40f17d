#pragma once
// Version information of a Windows executable file (PE32 or PE32+): the fixed file information
// of the version resource, as the operating system's version functions return it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace setup::os {

struct FixedFileVersion {
    std::uint32_t fileVersionMS = 0;
    std::uint32_t fileVersionLS = 0;
    std::uint32_t productVersionMS = 0;
    std::uint32_t productVersionLS = 0;
};

// Nothing when the file cannot be read, is no PE file or has no version resource.
std::optional<FixedFileVersion> ReadFixedFileVersion(const std::filesystem::path& file);
std::optional<FixedFileVersion> ParseFixedFileVersion(std::string_view image);

}  // namespace setup::os

#pragma once
// The IDE products the code base knows, and which of them this build of the package serves.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace package {

struct TIDEInfo {
    std::u16string_view Name;
    std::int32_t Version;
    std::int32_t BdsVersion;  // 0 for products without a registry branch of their own
    std::u16string_view PackageSuffix;
    std::u16string_view RegistryKey;
    std::u16string_view DSManRegistryKey;
};

inline constexpr std::size_t kIDEInfoCount = 22;
const std::array<TIDEInfo, kIDEInfoCount>& IDEInfos() noexcept;

// Platforms a build of the package targets; they decide the library names it announces.
enum class TPackagePlatform { Windows, MacOS, Linux };

// What one build of the package is compiled for: its own IDE row and its platform.
struct TPackageBuild {
    std::size_t IdeRow;
    TPackagePlatform Platform;
};

#ifndef KES_PACKAGE_IDE_ROW
#define KES_PACKAGE_IDE_ROW 21
#endif

// This build: the newest row, for Linux.
inline constexpr TPackageBuild kThisBuild{KES_PACKAGE_IDE_ROW, TPackagePlatform::Linux};
static_assert(kThisBuild.IdeRow < kIDEInfoCount);

}  // namespace package

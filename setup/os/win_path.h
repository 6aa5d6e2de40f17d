#pragma once
// Windows-style paths ("C:\Program Files\...") mapped onto a folder of this machine that stands
// for the drive letters: "C:\X\y.ini" is <root>/C/X/y.ini. Like Windows, a path component
// matches an existing entry without regard to case.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace setup::os {

// Text helpers on Windows paths; the delimiter is the backslash.
std::string IncludeTrailingPathDelimiter(std::string_view path);
std::string ExcludeTrailingPathDelimiter(std::string_view path);
std::string ExtractFilePath(std::string_view path);  // up to and including the last delimiter
std::string ExtractFileName(std::string_view path);  // after the last delimiter
// A full Windows path written with backslashes: a drive ("C:\...") or a share ("\\server\share...").
bool IsFullWindowsPath(std::string_view path);

class FileSystem {
public:
    virtual ~FileSystem() = default;
    // The host path of a Windows path; empty when the path is not absolute with a drive letter.
    virtual std::optional<std::filesystem::path> map(std::string_view winPath) const = 0;
    bool fileExists(std::string_view winPath) const;
    bool directoryExists(std::string_view winPath) const;
    // The host path, or a SetupError naming the Windows path when it cannot be mapped.
    std::filesystem::path require(std::string_view winPath) const;
};

class RootedFileSystem final : public FileSystem {
public:
    explicit RootedFileSystem(std::filesystem::path root);
    std::optional<std::filesystem::path> map(std::string_view winPath) const override;
    const std::filesystem::path& root() const noexcept { return root_; }

private:
    std::filesystem::path root_;
};

// Whole-file access on host paths, in bytes. ReadFileInto answers why the file cannot be read
// (as the system words it), or nothing once bytes hold it; ReadWholeFile fails with a SetupError
// naming the file and the reason. WriteWholeFile replaces the file (write to a temporary and rename).
std::optional<std::string> ReadFileInto(const std::filesystem::path& path, std::string& bytes);
std::string ReadWholeFile(const std::filesystem::path& path);
void WriteWholeFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace setup::os

/*
 * Handles Windows paths as text, maps drive-letter paths onto a host folder, and reads and writes
 * whole host files. The text helpers split only at backslashes and, for file parts, the drive
 * colon. RootedFileSystem resolves each component against the host folder without regard to case,
 * and the FileSystem checks build on that mapping. The file functions report failures as a
 * SetupError or as the system's error text.
 */
#include "setup/os/win_path.h"

#include "setup/setup_error.h"
#include "setup/text_case.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace setup::os {

std::string IncludeTrailingPathDelimiter(std::string_view path) {
    std::string s(path);
    // An empty path becomes a lone backslash; a path already ending in one is unchanged.
    if (s.empty() || s.back() != '\\') s += '\\';
    return s;
}

std::string ExcludeTrailingPathDelimiter(std::string_view path) {
    std::string s(path);
    if (!s.empty() && s.back() == '\\') s.pop_back();
    return s;
}

std::string ExtractFilePath(std::string_view path) {
    // The colon counts too, so "C:\A\b.ini" gives "C:\A\" and "C:b.ini" gives "C:"; a path with
    // neither gives empty.
    const auto pos = path.find_last_of("\\:");
    return pos == std::string_view::npos ? std::string() : std::string(path.substr(0, pos + 1));
}

std::string ExtractFileName(std::string_view path) {
    const auto pos = path.find_last_of("\\:");
    return std::string(pos == std::string_view::npos ? path : path.substr(pos + 1));
}

bool IsFullWindowsPath(std::string_view path) {
    // A forward slash anywhere rejects the path, and a share needs exactly two leading
    // backslashes, so "\\\x" fails.
    if (path.find('/') != std::string_view::npos) return false;
    const bool drive = path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                       path[1] == ':' && path[2] == '\\';
    const bool share = path.size() >= 3 && path.starts_with("\\\\") && path[2] != '\\';
    return drive || share;
}

bool FileSystem::fileExists(std::string_view winPath) const {
    const auto p = map(winPath);
    std::error_code ec;
    return p && fs::is_regular_file(*p, ec);
}

bool FileSystem::directoryExists(std::string_view winPath) const {
    const auto p = map(winPath);
    std::error_code ec;
    return p && fs::is_directory(*p, ec);
}

fs::path FileSystem::require(std::string_view winPath) const {
    auto p = map(winPath);
    if (!p) throw SetupError("Cannot open file \"" + std::string(winPath) + "\". The system cannot find the path specified");
    return *p;
}

RootedFileSystem::RootedFileSystem(fs::path root) : root_(std::move(root)) {}

std::optional<fs::path> RootedFileSystem::map(std::string_view winPath) const {
    // Unlike IsFullWindowsPath, either slash separates here; a path without a drive letter, colon
    // and separator cannot be mapped.
    if (winPath.size() < 3 || winPath[1] != ':' || (winPath[2] != '\\' && winPath[2] != '/')) return std::nullopt;
    char drive = winPath[0];
    if (drive >= 'a' && drive <= 'z') drive = static_cast<char>(drive - 'a' + 'A');
    if (drive < 'A' || drive > 'Z') return std::nullopt;

    std::vector<std::string> parts;
    std::size_t i = 3;
    while (i <= winPath.size()) {
        const auto next = winPath.find_first_of("\\/", i);
        const auto end = next == std::string_view::npos ? winPath.size() : next;
        const std::string part(winPath.substr(i, end - i));
        // .. drops the last component but never climbs above the drive, while . and empty parts
        // vanish: "c:\X\..\Y\\z.ini" maps to <root>/C/Y/z.ini.
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = end + 1;
    }

    fs::path host = root_ / std::string(1, drive);
    for (const auto& part : parts) {
        std::error_code ec;
        fs::path exact = host / part;
        // An existing exact name wins, checked with symlink_status so that a dangling link counts
        // too; inside a folder that does not exist there is nothing to scan.
        if (fs::exists(fs::symlink_status(exact, ec)) || !fs::is_directory(host, ec)) {
            host = std::move(exact);
            continue;
        }
        // Windows names match without regard to case: take the first entry that does.
        fs::path found;
        for (fs::directory_iterator it(host, ec), end; !ec && it != end; it.increment(ec)) {
            if (SameText(it->path().filename().string(), part)) {
                found = it->path();
                break;
            }
        }
        // With no match the exact name is kept, so a path to a file not yet created still maps.
        host = found.empty() ? std::move(exact) : std::move(found);
    }
    return host;
}

std::optional<std::string> ReadFileInto(const fs::path& path, std::string& bytes) {
    bytes.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Failures come back as the system's error text; a read broken by a signal is retried.
    if (fd < 0) return std::strerror(errno);
    std::optional<std::string> failure;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            bytes.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            failure = std::strerror(errno);
            break;
        }
    }
    ::close(fd);
    return failure;
}

std::string ReadWholeFile(const fs::path& path) {
    std::string bytes;
    if (const auto why = ReadFileInto(path, bytes)) throw SetupError("Cannot read file \"" + path.string() + "\": " + *why);
    return bytes;
}

void WriteWholeFile(const fs::path& path, std::string_view bytes) {
    fs::path tmp = path;
    // The temporary sits next to the target with the process id added, so the rename stays within
    // one folder and separate processes never share a temporary.
    tmp += ".setwise-" + std::to_string(::getpid());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) throw SetupError("Cannot create file \"" + path.string() + "\"");
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out) {
            std::error_code ec;
            out.close();
            fs::remove(tmp, ec);
            throw SetupError("Cannot write file \"" + path.string() + "\"");
        }
    }
    std::error_code ec;
    // rename replaces the target in one step, so a reader sees either the old or the new contents;
    // on failure the temporary is removed.
    fs::rename(tmp, path, ec);
    if (ec) {
        fs::remove(tmp, ec);
        throw SetupError("Cannot write file \"" + path.string() + "\"");
    }
}

}  // namespace setup::os

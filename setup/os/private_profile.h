#pragma once
// Private-profile (INI) files edited the way Windows' profile functions do it: section and key
// names match without regard to case and surrounding blanks, the first match counts, lines the
// functions do not understand are kept as they are, a missing section is appended at the end of
// the file and a missing key after the last non-blank line of its section. New lines end with
// CRLF; existing lines keep their own line ends, whatever they are.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace setup::os {

class PrivateProfile {
public:
    // Writes key=value, creating the file when it does not exist (its folder must).
    static void WriteString(const std::filesystem::path& file, std::string_view section, std::string_view key,
                            std::string_view value);
    // Removes the key's line; a missing file, section or key changes nothing.
    static void DeleteKey(const std::filesystem::path& file, std::string_view section, std::string_view key);
    // Removes the section header and every line up to the next section.
    static void EraseSection(const std::filesystem::path& file, std::string_view section);
    static std::optional<std::string> ReadString(const std::filesystem::path& file, std::string_view section,
                                                 std::string_view key);
};

}  // namespace setup::os

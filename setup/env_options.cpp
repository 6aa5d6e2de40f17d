/*
 * Edits one ";"-separated path list inside the IDE's EnvOptions.proj as plain text. EnvOptionsFile
 * maps the IDE version to the per-user file. UpdateEnvOptionsPath matches tags and the path on an
 * upper-cased copy, then applies each insert or removal to the original text at the same offsets.
 * It writes the file only when the list changed. UpdateGroup sends the bin, lib and include
 * folders to the lists of one property group, and the Win32, Win64 and OSX32 entry points choose
 * the group and tag for each IDE version.
 */
#include "setup/env_options.h"

#include "setup/text_case.h"
#include "setup/xml_text.h"

namespace setup {

// Example: n = 16 gives a 9.0 subfolder and n = 21 gives 15.0; 13, anything below 11 and anything
// above 25 give empty.
std::string EnvOptionsFile(SetupContext& ctx, int n) {
    std::string sub;
    if (n == 11)
        sub = "\\Borland\\BDS\\5.0\\";
    else if (n == 12)
        sub = "\\CodeGear\\BDS\\6.0\\";
    else if (n == 14)
        sub = "\\CodeGear\\BDS\\7.0\\";
    else if (n >= 15 && n <= 19)
        sub = "\\Embarcadero\\BDS\\" + std::to_string(n - 7) + ".0\\";
    else if (n >= 20 && n <= 25)
        sub = "\\Embarcadero\\BDS\\" + std::to_string(n - 6) + ".0\\";
    else
        return {};
    // Any trailing delimiter of the app-data folder is dropped, because sub starts with one.
    return os::ExcludeTrailingPathDelimiter(ctx.machine().appDataFolder) + sub + "EnvOptions.proj";
}

void UpdateEnvOptionsPath(SetupContext& ctx, int ideVersion, std::string_view groupStart, std::string_view groupEnd,
                          std::string_view openTag, std::string_view closeTag, std::string_view path, bool remove) {
    // The file holds the path as XML text.
    const std::string entry = XmlEscape(os::ExcludeTrailingPathDelimiter(path));
    // An empty path changes nothing.
    if (entry.empty()) return;
    const std::string fileName = EnvOptionsFile(ctx, ideVersion);
    if (fileName.empty() || !ctx.files().fileExists(fileName)) return;
    const auto host = ctx.files().require(fileName);
    std::string text = os::ReadWholeFile(host);
    // Upper-casing only ASCII letters keeps offsets equal, so a position found in upper also
    // indexes text.
    const std::string upper = UpperCaseAscii(text);
    constexpr auto npos = std::string::npos;

    // With no group given, the whole file is searched.
    std::size_t groupFrom = 0, groupTo = upper.size();
    if (!groupStart.empty()) {
        groupFrom = upper.find(groupStart);
        if (groupFrom == npos) return;
        // The group ends at the first groupEnd after its start; the element must lie wholly before
        // it.
        groupTo = upper.find(groupEnd, groupFrom + groupStart.size());
        if (groupTo == npos) return;
    }
    const std::size_t open = upper.find(openTag, groupFrom);
    // A missing element, or one outside the group, means nothing is done, even on install.
    if (open == npos || open >= groupTo) return;
    const std::size_t valueFrom = open + openTag.size();
    const std::size_t close = upper.find(closeTag, valueFrom);
    if (close == npos || close >= groupTo) return;

    // An occurrence counts when it is a whole item: it starts the list or follows ";", and ends
    // it or precedes ";" (after one optional backslash).
    const std::string wanted = UpperCaseAscii(entry);
    std::size_t found = npos, foundLength = 0;
    // Example: with list A;B\;C and path B, the match at B is preceded by ";" and followed by one
    // backslash and then ";", so it counts; inside AB;C it does not.
    for (std::size_t at = upper.find(wanted, valueFrom); at != npos && at + wanted.size() <= close;
         at = upper.find(wanted, at + 1)) {
        std::size_t after = at + wanted.size();
        if (after < close && upper[after] == '\\') ++after;
        const bool endsItem = after == close || upper[after] == ';';
        const bool startsItem = at == valueFrom || upper[at - 1] == ';';
        if (endsItem && startsItem) {
            found = at;
            foundLength = after - at;
            break;
        }
    }

    bool changed = false;
    if (found != npos && remove) {
        std::size_t from = found;
        // Removal takes the preceding ";" with the item; for example, removing B from A;B;C gives
        // A;C.
        if (from > valueFrom && text[from - 1] == ';') --from;
        text.erase(from, found + foundLength - from);
        changed = true;
    } else if (found == npos && !remove) {
        // No separator is added when the list already ends with ";"; for example, adding C to A;B
        // gives A;B;C.
        const bool needsSeparator = text[close - 1] != ';';
        text.insert(close, (needsSeparator ? ";" : "") + entry);
        changed = true;
    }
    // The file is rewritten only when the list changed, so a repeated run leaves it untouched.
    if (changed) os::WriteWholeFile(host, text);
}

namespace {

// The bin and lib folders go into the given library path element and the C++ library path, the
// include folder only into the C++ include path; all five calls share one group.
void UpdateGroup(SetupContext& ctx, int n, std::string_view groupStart, std::string_view groupEnd,
                 std::string_view libOpen, std::string_view libClose, std::string_view binPath,
                 std::string_view libPath, std::string_view includePath, bool remove) {
    UpdateEnvOptionsPath(ctx, n, groupStart, groupEnd, libOpen, libClose, binPath, remove);
    UpdateEnvOptionsPath(ctx, n, groupStart, groupEnd, libOpen, libClose, libPath, remove);
    UpdateEnvOptionsPath(ctx, n, groupStart, groupEnd, "<CBUILDERLIBRARYPATH>", "</CBUILDERLIBRARYPATH>", binPath,
                         remove);
    UpdateEnvOptionsPath(ctx, n, groupStart, groupEnd, "<CBUILDERLIBRARYPATH>", "</CBUILDERLIBRARYPATH>", libPath,
                         remove);
    UpdateEnvOptionsPath(ctx, n, groupStart, groupEnd, "<CBUILDERINCLUDEPATH>", "</CBUILDERINCLUDEPATH>",
                         includePath, remove);
}

constexpr std::string_view kGroupEnd = "</PROPERTYGROUP>";

// Builds the upper-case opening tag of the property group conditioned on that platform, to match
// the upper-cased file.
std::string PlatformGroup(std::string_view platform) {
    return "<PROPERTYGROUP CONDITION=\"'$(PLATFORM)'=='" + std::string(platform) + "'\">";
}

}  // namespace

// Before 15 the list is WIN32LIBRARYPATH in the whole file; 15 uses DELPHILIBRARYPATH in the whole
// file; later versions look inside the Win32 platform group.
void UpdateEnvOptionsWin32(SetupContext& ctx, int n, std::string_view binPath, std::string_view libPath,
                           std::string_view includePath, bool remove) {
    if (n < 15)
        UpdateGroup(ctx, n, {}, {}, "<WIN32LIBRARYPATH>", "</WIN32LIBRARYPATH>", binPath, libPath, includePath, remove);
    else if (n == 15)
        UpdateGroup(ctx, n, {}, {}, "<DELPHILIBRARYPATH>", "</DELPHILIBRARYPATH>", binPath, libPath, includePath,
                    remove);
    else
        UpdateGroup(ctx, n, PlatformGroup("WIN32"), kGroupEnd, "<DELPHILIBRARYPATH>", "</DELPHILIBRARYPATH>", binPath,
                    libPath, includePath, remove);
}

void UpdateEnvOptionsWin64(SetupContext& ctx, int n, std::string_view binPath, std::string_view libPath,
                           std::string_view includePath, bool remove) {
    UpdateGroup(ctx, n, PlatformGroup("WIN64"), kGroupEnd, "<DELPHILIBRARYPATH>", "</DELPHILIBRARYPATH>", binPath,
                libPath, includePath, remove);
}

void UpdateEnvOptionsOSX32(SetupContext& ctx, int n, std::string_view binPath, std::string_view libPath,
                           std::string_view includePath, bool remove) {
    UpdateGroup(ctx, n, PlatformGroup("OSX32"), kGroupEnd, "<DELPHILIBRARYPATH>", "</DELPHILIBRARYPATH>", binPath,
                libPath, includePath, remove);
}

}  // namespace setup

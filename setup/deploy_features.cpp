/*
 * Edits the IDE's featuredfiles.xml as text to add or remove one deployment feature per product,
 * identified by its escaped title. FindFeature locates the feature. RemoveDeployFeature cuts it
 * out together with the line break after it. AddDeployFeature cuts the file from the feature's
 * closing tag, or from </Features> when the feature is new. It then appends one DeployFile entry
 * per selected platform bit and fresh closing tags. Platform names come from kPlatforms, indexed
 * by bit number.
 */
#include "setup/deploy_features.h"

#include "setup/ide_registration.h"
#include "setup/xml_text.h"

#include <array>

namespace setup {

namespace {

// The order fixes each platform's bit number in a platform set: bit 0 is Win32, bit 9 FreeBSD32.
constexpr std::array<std::string_view, 10> kPlatforms = {"Win32",     "Win64",   "Net",     "OSX32",   "iOSSimulator",
                                                         "iOSDevice", "Android", "Linux32", "Linux64", "FreeBSD32"};
constexpr auto npos = std::string::npos;

std::string FeatureFile(SetupContext& ctx, int version) {
    return os::IncludeTrailingPathDelimiter(GetIdeRootDir(ctx, "D" + std::to_string(version))) +
           "ObjRepos\\en\\Deploy\\featuredfiles.xml";
}

// Start of the feature titled Description: "<Feature>", a line break and the indentation (of
// whatever form the file has), then "<Title>" Description "</Title>".
std::size_t FindFeature(std::string_view text, std::string_view description) {
    const std::string title = "<Title>" + XmlEscape(description) + "</Title>";
    for (std::size_t at = text.find("<Feature>"); at != npos; at = text.find("<Feature>", at + 1)) {
        // 9 is the length of "<Feature>"; whitespace after it is skipped before the title is
        // compared.
        std::size_t p = at + 9;
        while (p < text.size() && (text[p] == ' ' || text[p] == '\t' || text[p] == '\r' || text[p] == '\n')) ++p;
        // compare is nonzero when fewer characters remain than the title has, so a truncated file
        // gives no match.
        if (text.compare(p, title.size(), title) == 0) return at;
    }
    return npos;
}

std::string Replace(std::string s, std::string_view from, std::string_view to) {
    // Searching on after the inserted text keeps a replacement that contains from from being
    // replaced again; for example, replacing a with aa in abc gives aabc.
    for (std::size_t at = s.find(from); at != npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
    return s;
}

}  // namespace

// at throws std::out_of_range for a bit outside 0 to 9.
std::string_view DeployPlatformName(int bit) { return kPlatforms.at(static_cast<std::size_t>(bit)); }

void DeleteWithLeadingSpaces(std::string& text, std::size_t position, std::size_t count) {
    text.erase(position, count);
    while (position > 0 && text[position - 1] == ' ') text.erase(--position, 1);
}

void RemoveDeployFeature(SetupContext& ctx, const std::vector<int>& ideVersions, std::string_view description) {
    for (int v : ideVersions) {
        const std::string fileName = FeatureFile(ctx, v);
        if (!ctx.files().fileExists(fileName)) continue;
        const auto host = ctx.files().require(fileName);
        std::string text = os::ReadWholeFile(host);
        const std::size_t at = FindFeature(text, description);
        if (at != npos) {
            const std::size_t end = text.find("</Feature>", at);
            if (end != npos) {
                // 10 is the length of "</Feature>"; stop moves past it plus the count LineBreakAt
                // gives for what follows.
                const std::size_t stop = end + 10 + LineBreakAt(text, end + 10);
                DeleteWithLeadingSpaces(text, at, stop - at);
            }
        }
        // The file is written back even when no feature was found.
        os::WriteWholeFile(host, text);
    }
}

void AddDeployFeature(SetupContext& ctx, const std::vector<int>& ideVersions, std::string_view fileTemplate,
                      std::uint32_t platforms, std::string_view description) {
    for (int v : ideVersions) {
        const std::string fileName = FeatureFile(ctx, v);
        if (!ctx.files().fileExists(fileName)) continue;
        const auto host = ctx.files().require(fileName);
        std::string text = os::ReadWholeFile(host);
        const std::string lb(LineBreakOf(text));

        const std::size_t feature = FindFeature(text, description);
        if (feature != npos) {
            const std::size_t end = text.find("</Feature>", feature);
            if (end == npos) return;  // a broken file: leave it and the later ones alone
            // Cuts from the feature's closing tag to the end of the file; the loop below rebuilds
            // the tail.
            DeleteWithLeadingSpaces(text, end, text.size() - end);
        } else {
            const std::size_t end = text.find("</Features>");
            if (end == npos) return;
            DeleteWithLeadingSpaces(text, end, text.size() - end);
            // A new feature opens at the end with two-space indentation and the file's own line
            // break.
            text += "  <Feature>" + lb + "    <Title>" + XmlEscape(description) + "</Title>" + lb;
        }
        const std::string ideVer = std::to_string(v);
        const std::string libVer = GetPackageSuffix("D" + ideVer);
        for (int bit = 0; bit < static_cast<int>(kPlatforms.size()); ++bit) {
            // Bits above 9 are ignored, because the loop only covers the table.
            if (!(platforms & PlatformBit(bit))) continue;
            // Example: template x{LIBVER}.bpl for IDE version 11 gives x105.bpl, since
            // GetPackageSuffix maps 11 to 105.
            std::string local = Replace(std::string(fileTemplate), "{IDEVER}", ideVer);
            local = Replace(std::move(local), "{LIBVER}", libVer);
            local = Replace(std::move(local), "{PLATFORM}", kPlatforms[bit]);
            text += "      <DeployFile LocalName=\"" + XmlEscape(local, true) + "\" Class=\"DependencyModule\">" + lb;
            text += "        <Platform Name=\"" + std::string(kPlatforms[bit]) + "\"/>" + lb;
            text += "      </DeployFile>" + lb;
        }
        // Closes the feature and the root again, with no final line break.
        text += "  </Feature>" + lb + "</Features>";
        os::WriteWholeFile(host, text);
    }
}

}  // namespace setup

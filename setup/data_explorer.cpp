/*
 * Adds or removes this product's dialect line in the IDE's Data Explorer config, editing the file
 * as text. Every existing line starting with the product's key is removed first, and unless
 * removing, one fresh line goes before the closing tag, so repeated installs leave a single entry.
 */
#include "setup/data_explorer.h"

#include "setup/ide_registration.h"
#include "setup/setup_error.h"
#include "setup/xml_text.h"

namespace setup {

void UpdateDataExplorerConfig(SetupContext& ctx, std::string_view tag, std::string_view productName,
                              std::string_view dialectType, bool remove) {
    static constexpr std::string_view kOpen = "<MetaDataDialects>";
    static constexpr std::string_view kClose = "</MetaDataDialects>";
    constexpr auto npos = std::string::npos;
    const std::string fileName =
        os::IncludeTrailingPathDelimiter(GetIdeRootDir(ctx, tag)) + "Bin\\" + "DataExplore.exe.config";
    const auto host = ctx.files().require(fileName);
    std::string text = os::ReadWholeFile(host);
    const std::string_view lineBreak = LineBreakOf(text);

    // Matching on this prefix alone finds old entries whatever dialect type they name.
    const std::string key = "<Dialect ProductName=\"" + XmlEscape(productName, true) + "\"";
    const std::string entry = key + " DialectType=\"" + XmlEscape(dialectType, true) + "\"/>" + std::string(lineBreak);

    const std::size_t open = text.find(kOpen);
    if (open == npos) throw SetupError("Wrong DataExplore config file");
    // The search restarts from the open tag after each erase, because erasing shifts later
    // positions.
    for (std::size_t at = text.find(key, open); at != npos; at = text.find(key, open)) {
        const std::size_t end = text.find("/>", at + key.size());
        if (end == npos) throw SetupError("Wrong DataExplore config file");
        text.erase(at, end + 2 - at);
        while (at > 0 && (text[at - 1] == '\r' || text[at - 1] == '\n' || text[at - 1] == ' ')) text.erase(--at, 1);
    }
    if (!remove) {
        std::size_t close = text.find(kClose, open + kOpen.size());
        if (close == npos) throw SetupError("Wrong DataExplore config file");
        while (close > 0 && text[close - 1] == ' ') --close;
        text.insert(close, "      " + entry);
    }
    os::WriteWholeFile(host, text);
}

}  // namespace setup

/*
 * Implements the XML text helpers: escaping, finding the line break a file uses, and measuring the
 * break at a position.
 */
#include "setup/xml_text.h"

namespace setup {

std::string XmlEscape(std::string_view text, bool attribute) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        // The single quote and every other byte pass unchanged.
        case '"': out += attribute ? "&quot;" : "\""; break;
        default: out += c; break;
        }
    }
    return out;
}

std::string_view LineBreakOf(std::string_view text) {
    const auto pos = text.find_first_of("\r\n");
    if (pos == std::string_view::npos) return "\r\n";
    if (text[pos] == '\n') return "\n";
    // A CR followed by LF is CRLF. A lone CR, including one at the very end, gives "\r".
    return pos + 1 < text.size() && text[pos + 1] == '\n' ? std::string_view("\r\n") : std::string_view("\r");
}

std::size_t LineBreakAt(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return 0;
    // CR LF counts as one break of length 2.
    if (text[pos] == '\r') return pos + 1 < text.size() && text[pos + 1] == '\n' ? 2 : 1;
    return text[pos] == '\n' ? 1 : 0;
}

}  // namespace setup

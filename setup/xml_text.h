#pragma once
// Helpers for editing XML and MSBuild files as text, keeping every byte the edit does not touch.

#include <string>
#include <string_view>

namespace setup {

// Escapes "&", "<" and ">" for element content, and also the double quote for an attribute value
// in double quotes. These are the forms an XML writer produces, so escaped texts can be searched.
std::string XmlEscape(std::string_view text, bool attribute = false);
// The line break the file already uses (its first one), CRLF for a file without any.
std::string_view LineBreakOf(std::string_view text);
// Length of the line break at pos (CRLF, LF or CR), 0 when there is none.
std::size_t LineBreakAt(std::string_view text, std::size_t pos);

}  // namespace setup

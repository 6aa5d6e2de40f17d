#pragma once
// Result rows as text: an aligned table or CSV.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace framework {

struct ResultTable {
    std::vector<std::string> Headers;
    std::vector<bool> RightAligned;  // per column; numbers read better aligned right
    std::vector<std::vector<std::optional<std::string>>> Rows;
};

// A value's text as printed: whole, each NUL character as \0.
std::string ShownText(std::string_view value);

// Columns padded to their widest value (counted in characters, not bytes), a rule under the header,
// nulls shown as <null>.
std::string FormatAligned(const ResultTable& table);
// RFC 4180 CSV: header line, fields with a comma, quote or line break quoted; a null is an empty field and an
// empty text "". A row of a single null is "" as well: an empty line reads back as no field at all.
std::string FormatCsv(const ResultTable& table);

}  // namespace framework

#pragma once
// Result rows as text: an aligned table or CSV.

#include <optional>
#include <string>
#include <vector>

namespace framework {

struct ResultTable {
    std::vector<std::string> Headers;
    std::vector<bool> RightAligned;  // per column; numbers read better aligned right
    std::vector<std::vector<std::optional<std::string>>> Rows;
};

// Columns padded to their widest value (counted in characters, not bytes), a rule under the header,
// nulls shown as <null>.
std::string FormatAligned(const ResultTable& table);
// RFC 4180 CSV: header line, fields with a comma, quote or line break quoted; a null is an empty field.
std::string FormatCsv(const ResultTable& table);

}  // namespace framework

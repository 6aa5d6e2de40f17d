#include "framework/result_table.h"

#include <algorithm>

namespace framework {

namespace {

// Characters of UTF-8 text: every byte that does not continue a sequence.
std::size_t DisplayWidth(const std::string& s) {
    return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// One line per cell: line breaks and tabs would break the table.
std::string CellText(const std::optional<std::string>& v) {
    if (!v) return "<null>";
    std::string s = ShownText(*v);
    for (char& c : s)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    return s;
}

void Pad(std::string& out, const std::string& cell, std::size_t width, bool right) {
    const std::size_t w = DisplayWidth(cell);
    const std::size_t fill = width > w ? width - w : 0;
    if (right) out.append(fill, ' ');
    out += cell;
    if (!right) out.append(fill, ' ');
}

std::string CsvField(const std::string& value) {
    const std::string s = ShownText(value);
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace

std::string ShownText(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c == '\0') out += "\\0";
        else out += c;
    }
    return out;
}

std::string FormatAligned(const ResultTable& table) {
    const std::size_t n = table.Headers.size();
    std::vector<std::size_t> widths(n);
    for (std::size_t i = 0; i < n; ++i) widths[i] = DisplayWidth(table.Headers[i]);
    std::vector<std::vector<std::string>> cells;
    cells.reserve(table.Rows.size());
    for (const auto& row : table.Rows) {
        auto& line = cells.emplace_back();
        for (std::size_t i = 0; i < n; ++i) {
            line.push_back(i < row.size() ? CellText(row[i]) : std::string());
            widths[i] = std::max(widths[i], DisplayWidth(line.back()));
        }
    }
    auto right = [&](std::size_t i) { return i < table.RightAligned.size() && table.RightAligned[i]; };
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        if (i) out += " | ";
        Pad(out, table.Headers[i], widths[i], right(i));
    }
    out += '\n';
    for (std::size_t i = 0; i < n; ++i) {
        if (i) out += "-+-";
        out.append(widths[i], '-');
    }
    out += '\n';
    for (const auto& line : cells) {
        for (std::size_t i = 0; i < n; ++i) {
            if (i) out += " | ";
            Pad(out, line[i], widths[i], right(i));
        }
        out += '\n';
    }
    return out;
}

std::string FormatCsv(const ResultTable& table) {
    std::string out;
    for (std::size_t i = 0; i < table.Headers.size(); ++i) {
        if (i) out += ',';
        out += CsvField(table.Headers[i]);
    }
    out += "\r\n";
    for (const auto& row : table.Rows) {
        // An empty line would be a record of no field: a row of a single null reads back as one empty field as
        // an empty text does.
        if (row.size() == 1 && !row[0]) {
            out += "\"\"\r\n";
            continue;
        }
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i) out += ',';
            // Quoted, an empty text is not the null's empty field.
            if (row[i]) out += row[i]->empty() ? "\"\"" : CsvField(*row[i]);
        }
        out += "\r\n";
    }
    return out;
}

}  // namespace framework

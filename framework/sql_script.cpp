#include "framework/sql_script.h"

#include <cctype>

namespace framework {

namespace {

std::string TrimmedText(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return std::string(s.substr(b, e - b));
}

// "SET TERM x" (any case, blanks between): the new terminator, or empty when the statement is another one.
std::string SetTermArgument(const std::string& statement) {
    std::string upper;
    for (char c : statement) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper.rfind("SET", 0) != 0) return {};
    std::size_t i = 3;
    if (i >= upper.size() || !std::isspace(static_cast<unsigned char>(upper[i]))) return {};
    while (i < upper.size() && std::isspace(static_cast<unsigned char>(upper[i]))) ++i;
    if (upper.compare(i, 4, "TERM") != 0) return {};
    i += 4;
    if (i >= upper.size() || !std::isspace(static_cast<unsigned char>(upper[i]))) return {};
    return TrimmedText(std::string_view(statement).substr(i));
}

}  // namespace

std::vector<std::string> SplitSqlScript(std::string_view script) {
    std::vector<std::string> out;
    std::string terminator = ";";
    std::string current;
    std::size_t i = 0;
    auto flush = [&] {
        std::string s = TrimmedText(current);
        current.clear();
        if (s.empty()) return;
        const std::string term = SetTermArgument(s);
        if (!term.empty()) {
            terminator = term;
            return;
        }
        out.push_back(std::move(s));
    };
    while (i < script.size()) {
        const char c = script[i];
        if (c == '\'' || c == '"') {
            // A quoted literal or identifier, doubled quotes inside.
            std::size_t j = i + 1;
            while (j < script.size()) {
                if (script[j] == c) {
                    if (j + 1 < script.size() && script[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            const std::size_t end = j < script.size() ? j + 1 : j;
            current.append(script.substr(i, end - i));
            i = end;
            continue;
        }
        if (c == '-' && i + 1 < script.size() && script[i + 1] == '-') {
            const std::size_t eol = script.find('\n', i);
            i = eol == std::string_view::npos ? script.size() : eol;
            continue;
        }
        if (c == '/' && i + 1 < script.size() && script[i + 1] == '*') {
            const std::size_t end = script.find("*/", i + 2);
            i = end == std::string_view::npos ? script.size() : end + 2;
            current += ' ';
            continue;
        }
        if (script.compare(i, terminator.size(), terminator) == 0) {
            // The terminator that ended the statement: a SET TERM statement changes the one after it.
            i += terminator.size();
            flush();
            continue;
        }
        current += c;
        ++i;
    }
    flush();
    return out;
}

}  // namespace framework

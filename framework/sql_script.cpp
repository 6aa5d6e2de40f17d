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

bool IsBlankText(std::string_view s) {
    for (char c : s)
        if (!std::isspace(static_cast<unsigned char>(c))) return false;
    return true;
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

// The end of a quoted text or name, or of a Q-literal, that starts at i, as isql reads them, byte by byte: a doubled
// quote goes on; a Q-literal (a q, in either case, and a quote, whatever stands before) ends at its closing byte and
// a quote, the closing byte pairing with the opening one for (), [], {} and <>. An unclosed one runs to the end.
// i itself when none starts there.
std::size_t QuotedEnd(std::string_view s, std::size_t i) {
    const char c = s[i];
    if ((c == 'q' || c == 'Q') && i + 1 < s.size() && s[i + 1] == '\'') {
        if (i + 2 >= s.size()) return s.size();
        char close = s[i + 2];
        switch (close) {
            case '(': close = ')'; break;
            case '[': close = ']'; break;
            case '{': close = '}'; break;
            case '<': close = '>'; break;
            default: break;
        }
        for (std::size_t j = i + 3; j + 1 < s.size(); ++j)
            if (s[j] == close && s[j + 1] == '\'') return j + 2;
        return s.size();
    }
    if (c != '\'' && c != '"') return i;
    std::size_t j = i + 1;
    while (j < s.size()) {
        if (s[j] == c) {
            if (j + 1 < s.size() && s[j + 1] == c) {
                j += 2;
                continue;
            }
            return j + 1;
        }
        ++j;
    }
    return s.size();
}

// The end of a comment that starts at i ("--" to the line's end, "/* */"), or i itself.
std::size_t CommentEnd(std::string_view s, std::size_t i) {
    if (s.compare(i, 2, "--") == 0) {
        const std::size_t eol = s.find('\n', i);
        return eol == std::string_view::npos ? s.size() : eol;
    }
    if (s.compare(i, 2, "/*") == 0) {
        const std::size_t end = s.find("*/", i + 2);
        return end == std::string_view::npos ? s.size() : end + 2;
    }
    return i;
}

}  // namespace

std::vector<std::string> SplitSqlScript(std::string_view script) {
    std::vector<std::string> out;
    std::string terminator = ";";
    std::string current;
    std::size_t lineCommentEnd = std::string::npos;  // in current, after a "--" comment
    std::size_t i = 0;
    auto flush = [&] {
        std::string s = TrimmedText(current);
        // A statement that ends in a "--" comment keeps the line break that ends it, as isql sends it.
        std::size_t end = current.size();
        while (end > 0 && std::isspace(static_cast<unsigned char>(current[end - 1]))) --end;
        if (!s.empty() && end == lineCommentEnd) s += '\n';
        current.clear();
        lineCommentEnd = std::string::npos;
        if (s.empty()) return;
        // A comment in a SET TERM is no part of the terminator it names.
        const std::string term = SetTermArgument(WithoutComments(s));
        if (!term.empty()) {
            terminator = term;
            return;
        }
        out.push_back(std::move(s));
    };
    while (i < script.size()) {
        std::size_t end = QuotedEnd(script, i);
        if (end == i) {
            end = CommentEnd(script, i);
            // A comment before the statement is not sent.
            if (end != i && IsBlankText(current)) {
                i = end;
                continue;
            }
        }
        if (end != i) {
            current.append(script.substr(i, end - i));
            if (script.compare(i, 2, "--") == 0) lineCommentEnd = current.size();
            i = end;
            continue;
        }
        if (script.compare(i, terminator.size(), terminator) == 0) {
            // The terminator that ended the statement: a SET TERM statement changes the one after it.
            i += terminator.size();
            flush();
            continue;
        }
        current += script[i];
        ++i;
    }
    flush();
    return out;
}

std::string WithoutComments(std::string_view statement) {
    std::string out;
    std::size_t i = 0;
    while (i < statement.size()) {
        std::size_t end = QuotedEnd(statement, i);
        if (end != i) {
            out.append(statement.substr(i, end - i));
        } else if ((end = CommentEnd(statement, i)) != i) {
            out += ' ';
        } else {
            out += statement[i];
            end = i + 1;
        }
        i = end;
    }
    return out;
}

}  // namespace framework

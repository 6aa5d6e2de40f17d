/*
 * Reads and edits INI-style profile files the way Windows private-profile functions do, over a
 * whole file at a time. Profile splits the text into lines and keeps each line's own ending, so
 * untouched lines are written back byte for byte. Section and key names match without regard to
 * case after blanks are trimmed. The public functions read the file, apply one change, and write
 * the file back only when that change altered something.
 */
#include "setup/os/private_profile.h"

#include "setup/os/win_path.h"
#include "setup/text_case.h"

#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace setup::os {

namespace {

// Line ending given to every line this code adds, whatever endings the file already uses.
constexpr std::string_view kCrLf = "\r\n";

// Trims only spaces and tabs; other whitespace counts as text.
std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

struct Line {
    std::string text;  // without its line end
    std::string eol;   // "\r\n", "\n", "\r" or empty for an unterminated last line
};

class Profile {
public:
    // Splits on "\r\n", a lone "\r" or a lone "\n": "a\r\nb\nc" gives ("a","\r\n"), ("b","\n") and
    // ("c",""). Empty data gives no lines.
    explicit Profile(std::string_view data) {
        std::size_t pos = 0;
        while (pos < data.size()) {
            const auto brk = data.find_first_of("\r\n", pos);
            if (brk == std::string_view::npos) {
                lines_.push_back({std::string(data.substr(pos)), {}});
                break;
            }
            std::size_t len = 1;
            if (data[brk] == '\r' && brk + 1 < data.size() && data[brk + 1] == '\n') len = 2;
            lines_.push_back({std::string(data.substr(pos, brk - pos)), std::string(data.substr(brk, len))});
            pos = brk + len;
        }
    }

    std::string text() const {
        std::string out;
        for (const auto& l : lines_) out += l.text + l.eol;
        return out;
    }

    // Name of a section header line, or nothing.
    std::optional<std::string_view> sectionName(std::size_t i) const {
        std::string_view t = lines_[i].text;
        // A three-byte prefix on the first line is skipped so that a header there is still
        // recognised.
        if (i == 0 && t.starts_with("\xEF\xBB\xBF")) t.remove_prefix(3);
        t = TrimBlanks(t);
        if (!t.starts_with('[')) return std::nullopt;
        const auto close = t.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        // Text after the first "]" is ignored: "  [ Drivers ] ;x" names "Drivers".
        return TrimBlanks(t.substr(1, close - 1));
    }

    // The first matching header wins; a later section with the same name is never read or changed.
    std::optional<std::size_t> findSection(std::string_view section) const {
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            auto name = sectionName(i);
            if (name && SameText(*name, TrimBlanks(section))) return i;
        }
        return std::nullopt;
    }

    // One past the last line of the section whose header is at index header.
    std::size_t sectionEnd(std::size_t header) const {
        std::size_t i = header + 1;
        while (i < lines_.size() && !sectionName(i)) ++i;
        return i;
    }

    static std::string_view keyOf(std::string_view text) {
        const auto eq = text.find('=');
        // A line without "=" is a key on its own: "Foo" matches key Foo, and read returns an empty
        // value for it.
        return TrimBlanks(eq == std::string_view::npos ? text : text.substr(0, eq));
    }

    std::optional<std::size_t> findKey(std::size_t header, std::string_view key) const {
        const auto end = sectionEnd(header);
        const auto wanted = TrimBlanks(key);
        for (std::size_t i = header + 1; i < end; ++i) {
            const auto k = keyOf(lines_[i].text);
            // Blank lines and lines such as "=x" have empty keys and never match.
            if (!k.empty() && SameText(k, wanted)) return i;
        }
        return std::nullopt;
    }

    void insert(std::size_t at, std::string text) {
        // The line before a new one must end; the file's last line may not.
        if (at > 0 && lines_[at - 1].eol.empty()) lines_[at - 1].eol = kCrLf;
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), Line{std::move(text), std::string(kCrLf)});
    }

    void write(std::string_view section, std::string_view key, std::string_view value) {
        auto header = findSection(section);
        if (!header) {
            insert(lines_.size(), "[" + std::string(TrimBlanks(section)) + "]");
            // A missing section is appended at the file's end together with its first key.
            insert(lines_.size(), std::string(TrimBlanks(key)) + "=" + std::string(value));
            return;
        }
        if (auto at = findKey(*header, key)) {
            Line& l = lines_[*at];
            // The key's original spelling is kept and only the value is replaced; the value is
            // written untrimmed.
            l.text = std::string(keyOf(l.text)) + "=" + std::string(value);
            return;
        }
        std::size_t at = sectionEnd(*header);
        while (at > *header + 1 && TrimBlanks(lines_[at - 1].text).empty()) --at;
        insert(at, std::string(TrimBlanks(key)) + "=" + std::string(value));
    }

    bool removeKey(std::string_view section, std::string_view key) {
        auto header = findSection(section);
        if (!header) return false;
        auto at = findKey(*header, key);
        if (!at) return false;
        // Only the first matching line is removed; duplicates of the key stay.
        lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(*at));
        return true;
    }

    bool removeSection(std::string_view section) {
        auto header = findSection(section);
        if (!header) return false;
        const auto end = sectionEnd(*header);
        // Removes the header and every line up to the next header, including blank and comment
        // lines.
        lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(*header),
                     lines_.begin() + static_cast<std::ptrdiff_t>(end));
        return true;
    }

    std::optional<std::string> read(std::string_view section, std::string_view key) const {
        auto header = findSection(section);
        if (!header) return std::nullopt;
        auto at = findKey(*header, key);
        if (!at) return std::nullopt;
        std::string_view t = lines_[*at].text;
        const auto eq = t.find('=');
        if (eq == std::string_view::npos) return std::string();
        return std::string(TrimBlanks(t.substr(eq + 1)));
    }

private:
    std::vector<Line> lines_;
};

bool Exists(const fs::path& file) {
    std::error_code ec;
    // The error_code form treats a folder or a path whose status cannot be read as a missing file
    // instead of throwing.
    return fs::is_regular_file(file, ec);
}

}  // namespace

void PrivateProfile::WriteString(const fs::path& file, std::string_view section, std::string_view key,
                                 std::string_view value) {
    // A missing file starts as empty text and is created by the write.
    Profile p(Exists(file) ? ReadWholeFile(file) : std::string());
    const std::string before = p.text();
    p.write(section, key, value);
    const std::string after = p.text();
    // Writing a value the file already holds leaves the file untouched.
    if (after != before || !Exists(file)) WriteWholeFile(file, after);
}

void PrivateProfile::DeleteKey(const fs::path& file, std::string_view section, std::string_view key) {
    if (!Exists(file)) return;
    Profile p(ReadWholeFile(file));
    // Nothing is written when the file, the section or the key is missing.
    if (p.removeKey(section, key)) WriteWholeFile(file, p.text());
}

void PrivateProfile::EraseSection(const fs::path& file, std::string_view section) {
    if (!Exists(file)) return;
    Profile p(ReadWholeFile(file));
    if (p.removeSection(section)) WriteWholeFile(file, p.text());
}

std::optional<std::string> PrivateProfile::ReadString(const fs::path& file, std::string_view section,
                                                      std::string_view key) {
    if (!Exists(file)) return std::nullopt;
    // A missing file, section or key gives nothing, while a key with no "=" gives an empty string.
    return Profile(ReadWholeFile(file)).read(section, key);
}

}  // namespace setup::os

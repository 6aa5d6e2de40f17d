/*
 * Keeps a registry in a regedit-style text file. The constructor reads and parses the whole file
 * into keys in file order, each holding its values in written order, and every change made through
 * openKey, writeValue or deleteValue rewrites the whole file at once through serialize and save.
 * Keys are found within their hive by a normalized path compared without regard to case, and
 * making a key first makes each missing parent. The header, byte-order mark and line end seen
 * while parsing are remembered, so serialize writes the file back in the same form. Parse errors
 * throw a SetupError naming the file and line.
 */
#include "setup/os/registry.h"

#include "setup/os/win_path.h"
#include "setup/setup_error.h"
#include "setup/text_case.h"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cstdio>
#include <system_error>

namespace setup::os {

namespace {

// Hive names as serialize writes them; parse also accepts HKCU and HKLM.
constexpr std::string_view kCurrentUser = "HKEY_CURRENT_USER";
constexpr std::string_view kLocalMachine = "HKEY_LOCAL_MACHINE";

// Key path components without empty ones: "\Software\\X\" is Software\X.
std::vector<std::string> SplitKey(std::string_view key) {
    std::vector<std::string> parts;
    std::size_t i = 0;
    // i runs one past each backslash, so doubled, leading or trailing backslashes yield no part,
    // and an empty key gives no parts at all, which the callers treat as the hive's root.
    while (i <= key.size()) {
        const auto next = key.find('\\', i);
        const auto end = next == std::string_view::npos ? key.size() : next;
        if (end > i) parts.emplace_back(key.substr(i, end - i));
        i = end + 1;
    }
    return parts;
}

// Joins the first count parts with backslashes: with Software, A, B and count 2 the result is
// Software\A; count 0 gives the empty root path.
std::string JoinKey(const std::vector<std::string>& parts, std::size_t count) {
    std::string s;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) s += '\\';
        s += parts[i];
    }
    return s;
}

// Inverse of ReadQuoted: backslash and quote get a backslash, and CR and LF become \r and \n, so
// the text stays on one line between its quotes.
std::string EscapeText(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
    return out;
}

// Reads a quoted text starting at pos (on the opening quote); pos ends after the closing quote.
bool ReadQuoted(std::string_view line, std::size_t& pos, std::string& out) {
    if (pos >= line.size() || line[pos] != '"') return false;
    ++pos;
    out.clear();
    while (pos < line.size()) {
        char c = line[pos++];
        if (c == '"') return true;
        if (c == '\\' && pos < line.size()) {
            char e = line[pos++];
            out += e == 'n' ? '\n' : e == 'r' ? '\r' : e;
        } else {
            out += c;
        }
    }
    return false;
}

// The value of one hexadecimal digit in either case, or -1.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One to eight hexadecimal digits, as dword values and hex(type) write numbers.
std::optional<std::uint32_t> ParseHexNumber(std::string_view digits) {
    // At most eight digits keep the result within 32 bits: "0000000a" gives 10, while nine digits
    // give nothing.
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    std::uint32_t n = 0;
    for (char c : digits) {
        const int d = HexDigit(c);
        if (d < 0) return std::nullopt;
        n = n * 16 + static_cast<std::uint32_t>(d);
    }
    return n;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && SameText(s.substr(0, prefix.size()), prefix);
}

// Byte-order marks for UTF-8 and for little-endian UTF-16, and the hex(type) number that parseData
// and serialize use for ExpandText.
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16Mark = "\xFF\xFE";
constexpr std::uint32_t kExpandTextType = 2;

// Malformed sequences become U+FFFD, so that any bytes give text.
std::string Utf16LeToUtf8(std::string_view bytes) {
    std::u16string units;
    // Bytes pair up low byte first; an odd last byte is left out.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        units += static_cast<char16_t>(static_cast<std::uint8_t>(bytes[i]) | static_cast<std::uint8_t>(bytes[i + 1]) << 8);
    std::string out;
    const int32_t n = static_cast<int32_t>(units.size());
    for (int32_t i = 0; i < n;) {
        UChar32 c;
        U16_NEXT(units.data(), i, n, c);
        // U16_NEXT passes an unpaired surrogate through as itself; replacing it keeps the UTF-8
        // output valid.
        if (U_IS_SURROGATE(c)) c = 0xFFFD;
        char buf[U8_MAX_LENGTH];
        int32_t len = 0;
        U8_APPEND_UNSAFE(reinterpret_cast<uint8_t*>(buf), len, c);
        out.append(buf, static_cast<std::size_t>(len));
    }
    return out;
}

std::string Utf8ToUtf16Le(std::string_view text) {
    std::string out;
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t n = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < n;) {
        UChar32 c;
        U8_NEXT(p, i, n, c);
        // U8_NEXT gives a negative value for a malformed sequence, which becomes U+FFFD; a
        // character above U+FFFF comes out as two units, each written low byte first.
        if (c < 0) c = 0xFFFD;
        UChar units[2];
        int32_t len = 0;
        U16_APPEND_UNSAFE(units, len, c);
        for (int32_t u = 0; u < len; ++u) {
            out += static_cast<char>(units[u] & 0xFF);
            out += static_cast<char>(units[u] >> 8);
        }
    }
    return out;
}

// "01,ab,ff" (possibly empty); false for anything else.
bool ParseHexBytes(std::string_view h, std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    while (!h.empty()) {
        // Each byte needs exactly two digits, with single commas between bytes: "01,ab,ff" gives
        // 1, 171, 255, while "1,2", "01,,02" or a trailing comma fail.
        if (h.size() < 2 || HexDigit(h[0]) < 0 || HexDigit(h[1]) < 0) return false;
        bytes.push_back(static_cast<std::uint8_t>(HexDigit(h[0]) * 16 + HexDigit(h[1])));
        h.remove_prefix(2);
        if (!h.empty()) {
            if (h[0] != ',' || h.size() == 1) return false;
            h.remove_prefix(1);
        }
    }
    return true;
}

std::string HexBytes(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char buf[4];
        // Two lower-case digits per byte, with a comma before all but the first: 1 and 171 give
        // "01,ab".
        std::snprintf(buf, sizeof buf, i ? ",%02x" : "%02x", bytes[i]);
        out += buf;
    }
    return out;
}

// The text of an expandable string's data, up to its terminating zero.
std::string DecodeExpandText(const std::vector<std::uint8_t>& bytes, bool utf16) {
    // With UTF-16 the zero is looked for after conversion, so only a whole zero unit ends the
    // text, not a zero high byte inside a character.
    const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::string text = utf16 ? Utf16LeToUtf8(raw) : std::string(raw);
    if (const auto zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
    return text;
}

}  // namespace

// One key of the store: its hive, its path with empty components removed but in the case first
// written, and its values in the order they were first written.
struct FileRegistry::Key {
    RootKey root;
    std::string path;  // as first written
    std::vector<std::pair<std::string, RegValue>> values;

    // Linear search without regard to case; end() when no value has that name.
    std::vector<std::pair<std::string, RegValue>>::iterator findValue(std::string_view name) {
        for (auto it = values.begin(); it != values.end(); ++it)
            if (SameText(it->first, name)) return it;
        return values.end();
    }
};

FileRegistry::FileRegistry(std::filesystem::path file) : file_(std::move(file)) {
    // Errors from status are ignored, so a file that cannot be examined counts as missing and the
    // store starts empty until the first change writes it.
    std::error_code ec;
    const auto status = std::filesystem::status(file_, ec);
    if (!std::filesystem::exists(status)) return;
    const std::string store = "Registry store \"" + file_.string() + "\"";
    if (std::filesystem::is_directory(status)) throw SetupError(store + " is a folder, not a file");
    std::string bytes;
    if (const auto why = ReadFileInto(file_, bytes)) throw SetupError(store + " cannot be read: " + *why);
    parse(bytes);
}

FileRegistry::~FileRegistry() = default;

FileRegistry::Key* FileRegistry::find(RootKey root, std::string_view key) const {
    // The path is normalized as make normalizes it, so "\Software\X\" finds the key stored as
    // Software\X, in any case.
    const std::string wanted = JoinKey(SplitKey(key), SplitKey(key).size());
    for (const auto& k : keys_)
        if (k->root == root && SameText(k->path, wanted)) return k.get();
    return nullptr;
}

FileRegistry::Key& FileRegistry::make(RootKey root, std::string_view key) {
    const auto parts = SplitKey(key);
    Key* last = nullptr;
    // Parents come into being with the key, as they do in the registry.
    for (std::size_t n = parts.empty() ? 0 : 1; n <= parts.size(); ++n) {
        const std::string path = JoinKey(parts, n);
        last = find(root, path);
        if (!last) {
            // Keys are held through unique_ptr, so Key pointers handed out by find and make stay
            // valid as keys_ grows.
            keys_.push_back(std::make_unique<Key>(Key{root, path, {}}));
            last = keys_.back().get();
        }
    }
    return *last;
}

bool FileRegistry::openKey(RootKey root, std::string_view key, bool create) {
    // A hive's root (an empty or all-backslash key) counts as existing without an entry; with
    // create, the new key is written to the file at once.
    if (find(root, key)) return true;
    if (!create) return SplitKey(key).empty();
    make(root, key);
    save();
    return true;
}

bool FileRegistry::keyExists(RootKey root, std::string_view key) const {
    return find(root, key) != nullptr || SplitKey(key).empty();
}

std::vector<std::string> FileRegistry::valueNames(RootKey root, std::string_view key) const {
    std::vector<std::string> names;
    if (const Key* k = find(root, key))
        for (const auto& [name, value] : k->values) names.push_back(name);
    return names;
}

std::optional<RegValue> FileRegistry::readValue(RootKey root, std::string_view key, std::string_view name) const {
    Key* k = find(root, key);
    if (!k) return std::nullopt;
    auto it = k->findValue(name);
    if (it == k->values.end()) return std::nullopt;
    return it->second;
}

void FileRegistry::writeValue(RootKey root, std::string_view key, std::string_view name, const RegValue& value) {
    Key* k = find(root, key);
    // Only the hive's root may be missing here; it then gets an entry, so the value has a section
    // to be written under.
    if (!k) {
        if (!SplitKey(key).empty()) throw SetupError("Registry key \"" + std::string(key) + "\" does not exist");
        k = &make(root, key);
    }
    auto it = k->findValue(name);
    // A new name goes to the end, while an existing one is replaced in place, keeping the
    // enumeration order.
    if (it == k->values.end())
        k->values.emplace_back(std::string(name), value);
    else
        it->second = value;
    save();
}

bool FileRegistry::deleteValue(RootKey root, std::string_view key, std::string_view name) {
    Key* k = find(root, key);
    if (!k) return false;
    auto it = k->findValue(name);
    if (it == k->values.end()) return false;
    // The file is rewritten only when a value was actually removed.
    k->values.erase(it);
    save();
    return true;
}

std::string FileRegistry::serialize() const {
    // Each key follows a blank line and is written as [hive\path], or [hive] for the root entry,
    // followed by one line per value.
    const std::string& eol = lineEnd_;
    std::string out = header_ + eol;
    for (const auto& k : keys_) {
        out += eol;
        out += '[';
        out += k->root == RootKey::CurrentUser ? kCurrentUser : kLocalMachine;
        if (!k->path.empty()) out += '\\' + k->path;
        out += ']' + eol;
        for (const auto& [name, v] : k->values) {
            // @ stands for the default value, whose name is empty.
            out += name.empty() ? std::string("@") : '"' + EscapeText(name) + '"';
            out += '=';
            switch (v.kind) {
            case RegKind::Text:
                out += '"' + EscapeText(v.text) + '"';
                break;
            case RegKind::Integer: {
                char buf[16];
                // Eight lower-case hex digits: 10 becomes dword:0000000a.
                std::snprintf(buf, sizeof buf, "dword:%08x", v.number);
                out += buf;
                break;
            }
            case RegKind::Binary:
                out += "hex:" + HexBytes(v.bytes);
                break;
            case RegKind::ExpandText:
            case RegKind::Other: {
                char buf[24];
                // ExpandText and Other are both written from their stored bytes, ExpandText under
                // kExpandTextType and Other under its own type number, so type 7 gives hex(7):.
                std::snprintf(buf, sizeof buf, "hex(%x):", v.kind == RegKind::ExpandText ? kExpandTextType : v.type);
                out += buf + HexBytes(v.bytes);
                break;
            }
            }
            out += eol;
        }
    }
    // The mark found by parse is put back; a UTF-16 file is converted as a whole after its mark.
    switch (encoding_) {
    case Encoding::Utf8: return out;
    case Encoding::Utf8WithMark: return std::string(kUtf8Mark) + out;
    case Encoding::Utf16WithMark: return std::string(kUtf16Mark) + Utf8ToUtf16Le(out);
    }
    return out;
}

void FileRegistry::save() const { WriteWholeFile(file_, serialize()); }

// Under this header the bytes of expandable strings hold UTF-16; under REGEDIT4, or with no header
// line, 8-bit text.
bool FileRegistry::unicodeStrings() const { return header_.starts_with("Windows Registry Editor"); }

RegValue FileRegistry::parseData(std::string_view data, const std::function<void(std::string_view)>& bad) const {
    // bad always throws, so nothing after a failed check runs and *n is read only when parsing
    // worked.
    if (StartsWithNoCase(data, "dword:")) {
        const auto n = ParseHexNumber(data.substr(6));
        if (!n) bad("bad dword value");
        return RegValue::Integer(*n);
    }
    // Anything else must begin with hex; the message shows at most the first 16 characters of the
    // data.
    if (!StartsWithNoCase(data, "hex")) bad("unknown value kind \"" + std::string(data.substr(0, 16)) + "\"");
    data.remove_prefix(3);
    std::optional<std::uint32_t> type;  // none for plain binary data
    // hex(type): reads the type number between the parentheses, while plain hex: leaves type
    // empty; so hex(2):... gives an ExpandText, hex(7):... an Other of type 7, and hex:... Binary.
    if (data.starts_with("(")) {
        const auto close = data.find(')');
        if (close == std::string_view::npos || !(type = ParseHexNumber(data.substr(1, close - 1))))
            bad("bad value type in hex(...)");
        data.remove_prefix(close + 1);
    }
    if (!data.starts_with(":")) bad("missing ':' after hex");
    std::vector<std::uint8_t> bytes;
    if (!ParseHexBytes(data.substr(1), bytes)) bad("bad hex data");
    if (!type) return RegValue::Binary(std::move(bytes));
    if (*type == kExpandTextType) {
        // The decoded text serves reading, while the bytes are kept to be written back unchanged.
        std::string text = DecodeExpandText(bytes, unicodeStrings());
        return RegValue::ExpandText(std::move(text), std::move(bytes));
    }
    return RegValue::Other(*type, std::move(bytes));
}

void FileRegistry::parse(std::string_view raw) {
    std::string decoded;
    // A UTF-16 file is converted into decoded, which raw then views, so all further parsing works
    // on UTF-8 text; a file without a mark stays Utf8.
    if (raw.starts_with(kUtf16Mark)) {
        encoding_ = Encoding::Utf16WithMark;
        decoded = Utf16LeToUtf8(raw.substr(kUtf16Mark.size()));
        raw = decoded;
    } else if (raw.starts_with(kUtf8Mark)) {
        encoding_ = Encoding::Utf8WithMark;
        raw.remove_prefix(kUtf8Mark.size());
    }
    const std::string_view text = raw;
    // The line end is taken from the first line break: CRLF when it follows a CR, otherwise the
    // default LF.
    if (const auto eol = text.find('\n'); eol != std::string_view::npos && eol > 0 && text[eol - 1] == '\r')
        lineEnd_ = "\r\n";

    std::vector<std::string_view> lines;
    // Lines are split at LF with a trailing CR dropped, so mixed endings read alike; a last line
    // without a break is kept, and a final break adds no empty line.
    for (std::size_t pos = 0; pos < text.size();) {
        auto eol = text.find('\n', pos);
        if (eol == std::string_view::npos) eol = text.size();
        std::string_view line = text.substr(pos, eol - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        pos = eol + 1;
    }

    Key* current = nullptr;
    std::size_t lineNo = 0;
    // lineNo is set only at the top of each loop pass, so an error in a value continued over
    // several lines is reported at its first line.
    auto bad = [&](std::string_view why) {
        throw SetupError("Registry store \"" + file_.string() + "\", line " + std::to_string(lineNo) + ": " +
                         std::string(why));
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        lineNo = i + 1;
        // Only the first line can be the header; a file without one is parsed as content and gets
        // the default REGEDIT4 header when saved.
        if (i == 0 && (line == "REGEDIT4" || line.starts_with("Windows Registry Editor"))) {
            header_ = line;
            continue;
        }
        // Blank lines and lines starting with a semicolon are skipped and are not written back on
        // a save.
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            if (line.back() != ']') bad("unterminated key");
            // For [HKCU\Software\X] the hive is HKCU and the key Software\X; [HKEY_LOCAL_MACHINE]
            // with no backslash names the hive's root. A section seen twice reuses the key made
            // the first time, so its values merge.
            std::string_view full = line.substr(1, line.size() - 2);
            const auto sep = full.find('\\');
            const std::string_view hive = full.substr(0, sep);
            RootKey root = RootKey::CurrentUser;
            if (SameText(hive, kCurrentUser) || SameText(hive, "HKCU"))
                root = RootKey::CurrentUser;
            else if (SameText(hive, kLocalMachine) || SameText(hive, "HKLM"))
                root = RootKey::LocalMachine;
            else
                bad("unknown hive");
            current = &make(root, sep == std::string_view::npos ? std::string_view() : full.substr(sep + 1));
            continue;
        }
        if (!current) bad("value outside a key");
        std::string name;
        std::size_t p = 0;
        // @ is the default value's empty name; any other name must be quoted, with escapes.
        if (line[0] == '@') {
            p = 1;
        } else if (!ReadQuoted(line, p, name)) {
            bad("bad value name");
        }
        if (p >= line.size() || line[p] != '=') bad("missing '='");
        ++p;
        RegValue v;
        if (line.substr(p).starts_with("\"")) {
            std::size_t q = p;
            std::string s;
            // A text value must end the line right after its closing quote.
            if (!ReadQuoted(line, q, s) || q != line.size()) bad("bad text value");
            v = RegValue::Text(std::move(s));
        } else {
            // Hex data goes on over lines that end with a backslash; the next line's indent is no data.
            std::string data(line.substr(p));
            while (data.ends_with('\\') && i + 1 < lines.size()) {
                data.pop_back();
                std::string_view next = lines[++i];
                next.remove_prefix(std::min(next.find_first_not_of(" \t"), next.size()));
                data += next;
            }
            v = parseData(data, bad);
        }
        // A name given twice in a key keeps its first place and takes the later value.
        auto it = current->findValue(name);
        if (it == current->values.end())
            current->values.emplace_back(std::move(name), std::move(v));
        else
            it->second = std::move(v);
    }
}

}  // namespace setup::os

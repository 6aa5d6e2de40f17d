#include "setup/os/registry.h"

#include "setup/os/win_path.h"
#include "setup/setup_error.h"
#include "setup/text_case.h"

#include <cstdio>
#include <system_error>

namespace setup::os {

namespace {

constexpr std::string_view kCurrentUser = "HKEY_CURRENT_USER";
constexpr std::string_view kLocalMachine = "HKEY_LOCAL_MACHINE";

// Key path components without empty ones: "\Software\\X\" is Software\X.
std::vector<std::string> SplitKey(std::string_view key) {
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i <= key.size()) {
        const auto next = key.find('\\', i);
        const auto end = next == std::string_view::npos ? key.size() : next;
        if (end > i) parts.emplace_back(key.substr(i, end - i));
        i = end + 1;
    }
    return parts;
}

std::string JoinKey(const std::vector<std::string>& parts, std::size_t count) {
    std::string s;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) s += '\\';
        s += parts[i];
    }
    return s;
}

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

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

struct FileRegistry::Key {
    RootKey root;
    std::string path;  // as first written
    std::vector<std::pair<std::string, RegValue>> values;

    std::vector<std::pair<std::string, RegValue>>::iterator findValue(std::string_view name) {
        for (auto it = values.begin(); it != values.end(); ++it)
            if (SameText(it->first, name)) return it;
        return values.end();
    }
};

FileRegistry::FileRegistry(std::filesystem::path file) : file_(std::move(file)) {
    std::error_code ec;
    if (std::filesystem::exists(file_, ec)) parse(ReadWholeFile(file_));
}

FileRegistry::~FileRegistry() = default;

FileRegistry::Key* FileRegistry::find(RootKey root, std::string_view key) const {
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
            keys_.push_back(std::make_unique<Key>(Key{root, path, {}}));
            last = keys_.back().get();
        }
    }
    return *last;
}

bool FileRegistry::openKey(RootKey root, std::string_view key, bool create) {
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
    if (!k) {
        if (!SplitKey(key).empty()) throw SetupError("Registry key \"" + std::string(key) + "\" does not exist");
        k = &make(root, key);
    }
    auto it = k->findValue(name);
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
    k->values.erase(it);
    save();
    return true;
}

std::string FileRegistry::serialize() const {
    std::string out = "REGEDIT4\n";
    for (const auto& k : keys_) {
        out += '\n';
        out += '[';
        out += k->root == RootKey::CurrentUser ? kCurrentUser : kLocalMachine;
        if (!k->path.empty()) out += '\\' + k->path;
        out += "]\n";
        for (const auto& [name, v] : k->values) {
            out += name.empty() ? std::string("@") : '"' + EscapeText(name) + '"';
            out += '=';
            switch (v.kind) {
            case RegKind::Text:
                out += '"' + EscapeText(v.text) + '"';
                break;
            case RegKind::Integer: {
                char buf[16];
                std::snprintf(buf, sizeof buf, "dword:%08x", v.number);
                out += buf;
                break;
            }
            case RegKind::Binary: {
                out += "hex:";
                for (std::size_t i = 0; i < v.bytes.size(); ++i) {
                    char buf[4];
                    std::snprintf(buf, sizeof buf, i ? ",%02x" : "%02x", v.bytes[i]);
                    out += buf;
                }
                break;
            }
            }
            out += '\n';
        }
    }
    return out;
}

void FileRegistry::save() const { WriteWholeFile(file_, serialize()); }

void FileRegistry::parse(std::string_view text) {
    Key* current = nullptr;
    std::size_t lineNo = 0;
    std::size_t pos = 0;
    auto bad = [&](std::string_view why) {
        throw SetupError("Registry store \"" + file_.string() + "\", line " + std::to_string(lineNo) + ": " +
                         std::string(why));
    };
    while (pos < text.size()) {
        auto eol = text.find('\n', pos);
        if (eol == std::string_view::npos) eol = text.size();
        std::string_view line = text.substr(pos, eol - pos);
        pos = eol + 1;
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line[0] == ';' || (lineNo == 1 && (line == "REGEDIT4" || line.starts_with("Windows Registry Editor"))))
            continue;
        if (line[0] == '[') {
            if (line.back() != ']') bad("unterminated key");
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
        if (line[0] == '@') {
            p = 1;
        } else if (!ReadQuoted(line, p, name)) {
            bad("bad value name");
        }
        if (p >= line.size() || line[p] != '=') bad("missing '='");
        ++p;
        const std::string_view data = line.substr(p);
        RegValue v;
        if (data.starts_with("\"")) {
            std::size_t q = p;
            std::string s;
            if (!ReadQuoted(line, q, s) || q != line.size()) bad("bad text value");
            v = RegValue::Text(std::move(s));
        } else if (data.starts_with("dword:")) {
            const auto digits = data.substr(6);
            if (digits.empty() || digits.size() > 8) bad("bad dword value");
            std::uint32_t n = 0;
            for (char c : digits) {
                const int d = HexDigit(c);
                if (d < 0) bad("bad dword value");
                n = n * 16 + static_cast<std::uint32_t>(d);
            }
            v = RegValue::Integer(n);
        } else if (data.starts_with("hex:")) {
            std::vector<std::uint8_t> bytes;
            std::string_view h = data.substr(4);
            while (!h.empty()) {
                if (h.size() < 2 || HexDigit(h[0]) < 0 || HexDigit(h[1]) < 0) bad("bad binary value");
                bytes.push_back(static_cast<std::uint8_t>(HexDigit(h[0]) * 16 + HexDigit(h[1])));
                h.remove_prefix(2);
                if (!h.empty()) {
                    if (h[0] != ',') bad("bad binary value");
                    h.remove_prefix(1);
                }
            }
            v = RegValue::Binary(std::move(bytes));
        } else {
            bad("unknown value kind");
        }
        auto it = current->findValue(name);
        if (it == current->values.end())
            current->values.emplace_back(std::move(name), std::move(v));
        else
            it->second = std::move(v);
    }
}

}  // namespace setup::os

#pragma once
// The Windows registry as the setup program sees it: two hives of keys, each key holding named
// values (the empty name is the default value). Key and value names match without regard to
// case; values keep the order in which they were written, which is the order of enumeration.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace setup::os {

enum class RootKey { CurrentUser, LocalMachine };

// Text is a string value, ExpandText an expandable string (REG_EXPAND_SZ), Integer a 32-bit number
// and Binary plain bytes; Other is any other registry type (multi-strings, 64-bit numbers, ...),
// kept as its type number and bytes so that it is written back as it was read.
enum class RegKind { Text, ExpandText, Integer, Binary, Other };

struct RegValue {
    RegKind kind = RegKind::Text;
    std::string text;                  // Text and ExpandText
    std::uint32_t number = 0;          // Integer
    std::vector<std::uint8_t> bytes;   // Binary; for ExpandText and Other the data as stored
    std::uint32_t type = 0;            // the registry's type number of an Other value

    static RegValue Text(std::string s) { return RegValue{RegKind::Text, std::move(s), 0, {}, 0}; }
    static RegValue Integer(std::uint32_t n) { return RegValue{RegKind::Integer, {}, n, {}, 0}; }
    static RegValue Binary(std::vector<std::uint8_t> b) { return RegValue{RegKind::Binary, {}, 0, std::move(b), 0}; }
    static RegValue ExpandText(std::string s, std::vector<std::uint8_t> stored) {
        return RegValue{RegKind::ExpandText, std::move(s), 0, std::move(stored), 0};
    }
    static RegValue Other(std::uint32_t type, std::vector<std::uint8_t> b) {
        return RegValue{RegKind::Other, {}, 0, std::move(b), type};
    }
    // Both string kinds read as text, as the registry class's string reader takes both.
    bool isText() const noexcept { return kind == RegKind::Text || kind == RegKind::ExpandText; }
    bool operator==(const RegValue&) const = default;
};

// The text of a string value of either kind; empty for a missing value or any other kind.
inline std::string TextOf(const std::optional<RegValue>& value) {
    return value && value->isText() ? value->text : std::string();
}

class Registry {
public:
    virtual ~Registry() = default;
    // True when the key exists; with create, a missing key is made together with its parents.
    virtual bool openKey(RootKey root, std::string_view key, bool create) = 0;
    virtual bool keyExists(RootKey root, std::string_view key) const = 0;
    // Value names of an existing key, in enumeration order; empty for a missing key.
    virtual std::vector<std::string> valueNames(RootKey root, std::string_view key) const = 0;
    virtual std::optional<RegValue> readValue(RootKey root, std::string_view key, std::string_view name) const = 0;
    // The key must exist; an existing value of that name keeps its place.
    virtual void writeValue(RootKey root, std::string_view key, std::string_view name, const RegValue& value) = 0;
    virtual bool deleteValue(RootKey root, std::string_view key, std::string_view name) = 0;
};

// A registry kept in a text file in the regedit export format:
//   REGEDIT4
//   [HKEY_CURRENT_USER\Software\Vendor\Key]
//   "Name"="text"   @="default value"   "N"=dword:0000000a   "B"=hex:01,02
//   "E"=hex(2):25,54,4d,50,25,00   (any registry type as hex(type):bytes)
// Texts escape the backslash and the double quote with a backslash (and a line break as \n);
// hex data may go on over lines that end with a backslash. Expandable strings hold UTF-16
// under the header "Windows Registry Editor Version 5.00", 8-bit text under "REGEDIT4". The
// file may be UTF-8 or, as regedit writes it, UTF-16 with a byte-order mark; it is written back
// with its own header, encoding and line ends. Every change is written through at once.
class FileRegistry final : public Registry {
public:
    explicit FileRegistry(std::filesystem::path file);  // a missing file is an empty registry
    ~FileRegistry() override;

    bool openKey(RootKey root, std::string_view key, bool create) override;
    bool keyExists(RootKey root, std::string_view key) const override;
    std::vector<std::string> valueNames(RootKey root, std::string_view key) const override;
    std::optional<RegValue> readValue(RootKey root, std::string_view key, std::string_view name) const override;
    void writeValue(RootKey root, std::string_view key, std::string_view name, const RegValue& value) override;
    bool deleteValue(RootKey root, std::string_view key, std::string_view name) override;

    // The whole store in its file format.
    std::string serialize() const;
    void save() const;

private:
    struct Key;
    enum class Encoding { Utf8, Utf8WithMark, Utf16WithMark };
    Key* find(RootKey root, std::string_view key) const;
    Key& make(RootKey root, std::string_view key);
    void parse(std::string_view text);
    RegValue parseData(std::string_view data, const std::function<void(std::string_view)>& bad) const;
    bool unicodeStrings() const;

    std::filesystem::path file_;
    std::vector<std::unique_ptr<Key>> keys_;  // in file order; new keys go to the end
    std::string header_ = "REGEDIT4";
    Encoding encoding_ = Encoding::Utf8;
    std::string lineEnd_ = "\n";
};

}  // namespace setup::os

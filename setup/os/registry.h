#pragma once
// The Windows registry as the setup program sees it: two hives of keys, each key holding named
// values (the empty name is the default value). Key and value names match without regard to
// case; values keep the order in which they were written, which is the order of enumeration.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace setup::os {

enum class RootKey { CurrentUser, LocalMachine };

enum class RegKind { Text, Integer, Binary };

struct RegValue {
    RegKind kind = RegKind::Text;
    std::string text;
    std::uint32_t number = 0;
    std::vector<std::uint8_t> bytes;

    static RegValue Text(std::string s) { return RegValue{RegKind::Text, std::move(s), 0, {}}; }
    static RegValue Integer(std::uint32_t n) { return RegValue{RegKind::Integer, {}, n, {}}; }
    static RegValue Binary(std::vector<std::uint8_t> b) { return RegValue{RegKind::Binary, {}, 0, std::move(b)}; }
    bool operator==(const RegValue&) const = default;
};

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
// Texts escape the backslash and the double quote with a backslash (and a line break as \n).
// Every change is written through to the file at once.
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
    Key* find(RootKey root, std::string_view key) const;
    Key& make(RootKey root, std::string_view key);
    void parse(std::string_view text);

    std::filesystem::path file_;
    std::vector<std::unique_ptr<Key>> keys_;  // in file order; new keys go to the end
};

}  // namespace setup::os

/*
 * Implements the helpers the setup steps share: splitting and joining ";" lists, registry edits
 * and reads, running a program and reading a file's version. Registry work goes through
 * ctx.registry(). File work goes through ctx.files(), whose map call turns a Windows path into a
 * host path before anything is run or read; an unmapped path gives -1 or the empty text. The edits
 * of existing keys return without writing anything when the key cannot be opened.
 */
#include "setup/setup_utils.h"

#include "setup/os/file_version.h"
#include "setup/setup_error.h"
#include "setup/text_case.h"

#include <cstdio>

namespace setup {

using os::RegKind;
using os::RegValue;
using os::RootKey;

// Each ";" pushes the item collected so far, even when it is empty: "a;;b" gives a, "", b. A
// trailing ";" adds nothing more, because the empty rest is dropped. Empty text gives no items.
std::vector<std::string> StrToList(std::string_view text) {
    std::vector<std::string> items;
    std::string current;
    for (char c : text) {
        if (c == ';') {
            items.push_back(std::move(current));
            // A moved-from string is valid but unspecified, so clear() makes sure the next item
            // starts empty.
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) items.push_back(std::move(current));
    return items;
}

std::string ListToStr(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) {
        // Skipping empty items is what removes cleared entries: {"a", "", "b"} joins to "a;b".
        if (item.empty()) continue;
        if (!out.empty()) out += ';';
        out += item;
    }
    return out;
}

int RunAndWait(SetupContext& ctx, std::string_view program, const std::vector<std::string>& arguments) {
    const auto host = ctx.files().map(program);
    if (!host) return -1;
    return ctx.machine().processes.runAndWait(*host, arguments);
}

void UpdateRegPathList(SetupContext& ctx, std::string_view key, std::string_view valueName, std::string_view entry,
                       bool remove) {
    auto& reg = ctx.registry();
    // The key is opened without creating it, so a missing key means neither an add nor a remove
    // writes anything.
    if (!reg.openKey(RootKey::CurrentUser, key, false)) return;
    const auto current = reg.readValue(RootKey::CurrentUser, key, valueName);
    auto items = StrToList(os::TextOf(current));
    // Every item that matches without regard to case is cleared, duplicates included. Removing
    // "c:\A" from "C:\A;c:\a;D" leaves "D". When adding, the first match returns before any write.
    for (auto& item : items) {
        if (!SameText(item, entry)) continue;
        if (!remove) return;  // already listed
        item.clear();
    }
    // The new entry goes at the end of the list.
    if (!remove) items.emplace_back(entry);
    // On a remove the value is written back even when nothing matched. That also drops any empty
    // items it held.
    reg.writeValue(RootKey::CurrentUser, key, valueName, RegValue::Text(ListToStr(items)));
}

void ReplaceRegValue(SetupContext& ctx, std::string_view key, std::string_view name, std::string_view value,
                     bool remove, bool canCreate, RootKey root) {
    auto& reg = ctx.registry();
    // canCreate decides whether a missing key may be created; if the key cannot be opened, nothing
    // changes.
    if (!reg.openKey(root, key, canCreate)) return;
    // All names differing only in case are deleted first, so no differently-cased copy is left
    // beside the new value.
    for (const auto& existing : reg.valueNames(root, key))
        if (SameText(existing, name)) reg.deleteValue(root, key, existing);
    // When the name and the value are both empty, nothing is written and the call only deletes.
    if (!remove && (!name.empty() || !value.empty()))
        reg.writeValue(root, key, name, RegValue::Text(std::string(value)));
}

void DeleteRegValuesContaining(SetupContext& ctx, std::string_view key, std::string_view text) {
    auto& reg = ctx.registry();
    if (!reg.openKey(RootKey::CurrentUser, key, false)) return;
    // Both sides are upper-cased with full Unicode mapping, so the substring test ignores case. An
    // empty text is found in every name, so it deletes every value of the key.
    const std::string wanted = UpperCase(text);
    for (const auto& name : reg.valueNames(RootKey::CurrentUser, key))
        if (UpperCase(name).find(wanted) != std::string::npos) reg.deleteValue(RootKey::CurrentUser, key, name);
}

RegReading ReadRegValue(SetupContext& ctx, std::string_view key, std::string_view name, RootKey root) {
    RegReading result;
    auto& reg = ctx.registry();
    // A missing key or value returns the default reading: not an integer, empty text and number 0.
    if (!reg.keyExists(root, key)) return result;
    const auto v = reg.readValue(root, key, name);
    if (!v) return result;
    if (v->isText()) {
        result.text = v->text;
    } else if (v->kind == RegKind::Integer) {
        result.isInteger = true;
        // The registry number is narrowed to 32 bits before it is stored.
        result.number = static_cast<std::int32_t>(v->number);
    }
    return result;
}

std::string GetFileVersionText(SetupContext& ctx, std::string_view fileName) {
    const auto host = ctx.files().map(fileName);
    if (!host) return {};
    const auto version = os::ReadFixedFileVersion(*host);
    if (!version) return {};
    // 64 bytes hold four unsigned numbers of up to ten digits each, plus three dots.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", version->productVersionMS >> 16, version->productVersionMS & 0xFFFF,
                  version->productVersionLS >> 16, version->productVersionLS & 0xFFFF);
    return buf;
}

std::int32_t GetSharedDllCount(SetupContext& ctx, std::string_view fileName) {
    static constexpr std::string_view kKey = "Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
    auto& reg = ctx.registry();
    // A missing key or value counts as 0 uses.
    if (!reg.keyExists(RootKey::LocalMachine, kKey)) return 0;
    const auto v = reg.readValue(RootKey::LocalMachine, kKey, fileName);
    if (!v) return 0;
    switch (v->kind) {
    case RegKind::Text:
    case RegKind::ExpandText: {
        int n = 0;
        // A text count must be a plain decimal integer; anything else ends the step with a
        // SetupError that quotes the text.
        if (!TryStrToInt(v->text, n)) throw SetupError("'" + v->text + "' is not a valid integer value");
        return n;
    }
    case RegKind::Integer:
        return static_cast<std::int32_t>(v->number);
    case RegKind::Binary: {
        if (v->bytes.empty() || v->bytes.size() > 4) return 0;
        std::uint32_t n = 0;
        // The bytes are read least significant first. {0x02, 0x01} gives 0x0102 = 258. An empty
        // value or one longer than four bytes was already treated as 0.
        for (std::size_t i = v->bytes.size(); i-- > 0;) n = n << 8 | v->bytes[i];
        return static_cast<std::int32_t>(n);
    }
    case RegKind::Other:
        return 0;
    }
    // Reached only for a kind value outside the listed cases.
    return 0;
}

}  // namespace setup

#pragma once
// The small operations the setup steps rest on: ";"-separated path lists, registry value edits,
// reading a registry value of either kind, running a program, reading a file's version.

#include "setup/setup_context.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace setup {

// ";" ends an item, so "a;;b;" gives a, empty, b; an unterminated rest is an item when not empty.
std::vector<std::string> StrToList(std::string_view text);
// The items that are not empty, joined with ";".
std::string ListToStr(const std::vector<std::string>& items);

// Exit code of the program (a Windows path), or -1 when it cannot be started.
int RunAndWait(SetupContext& ctx, std::string_view program, const std::vector<std::string>& arguments);

// Adds Entry to, or removes it from, the ";"-list in a text value of an existing current-user key.
void UpdateRegPathList(SetupContext& ctx, std::string_view key, std::string_view valueName, std::string_view entry,
                       bool remove);
// Deletes every value named Name (without regard to case) and, unless removing, writes Value.
void ReplaceRegValue(SetupContext& ctx, std::string_view key, std::string_view name, std::string_view value,
                     bool remove, bool canCreate, os::RootKey root);
// Deletes every value of an existing current-user key whose name contains Text (without regard to case).
void DeleteRegValuesContaining(SetupContext& ctx, std::string_view key, std::string_view text);

struct RegReading {
    bool isInteger = false;
    std::string text;
    std::int64_t number = 0;
    std::string asText() const { return isInteger ? std::to_string(number) : text; }
};
// Text or integer value; the empty text for a missing key or value or any other kind.
RegReading ReadRegValue(SetupContext& ctx, std::string_view key, std::string_view name, os::RootKey root);

// "%d.%d.%d.%d" of the product version in the file's version resource; empty without one.
std::string GetFileVersionText(SetupContext& ctx, std::string_view fileName);

// The shared-use count of a file as the SharedDLLs list of the local machine holds it.
std::int32_t GetSharedDllCount(SetupContext& ctx, std::string_view fileName);

}  // namespace setup

#pragma once
// Firebird's character sets as its engine has them: names, ids, bytes per character, the other names it accepts
// for them (LATIN1, WIN_1252, UTF-8, ...), and for each set that the driver converts the engine's own table of it:
// what a UTF8 attachment reads each byte sequence of the set as. The data (charset_tables_data.cpp) is generated
// from the engine by scripts/extract-charset-tables.sh and checked against it by the tests.

#include <memory>
#include <span>
#include <string_view>

#include "rtl/code_page.h"

namespace ib {

struct TEngineCharset {
    std::string_view name;
    int id;
    int bytesPerChar;
    std::string_view table;  // packed (rtl::UnpackCodePageTable); empty for a set that is not converted
};

struct TEngineCharsetAlias {
    std::string_view name;
    int id;
};

std::span<const TEngineCharset> EngineCharsets() noexcept;
std::span<const TEngineCharsetAlias> EngineCharsetAliases() noexcept;
// The engine the data comes from.
std::string_view EngineCharsetsSource() noexcept;

// The set of this id; null when the engine has none.
const TEngineCharset* EngineCharsetById(int id) noexcept;
// The set of this name or alias (as the engine takes it: case ignored, blanks around it dropped); null for none.
const TEngineCharset* EngineCharsetByName(std::u16string_view name) noexcept;
// The code page of the set of this id, unpacked on first use and shared; null for a set without a table.
std::shared_ptr<const rtl::TCodePage> EngineCodePage(int id);

}  // namespace ib

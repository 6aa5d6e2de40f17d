#pragma once
// Case handling for the setup program's texts (UTF-8): the IDEs' registry and paths compare
// names without regard to case, as Windows does.

#include <string>
#include <string_view>

namespace setup {

// Full Unicode upper-casing (root locale).
std::string UpperCase(std::string_view s);
// Upper-casing of the ASCII letters only; every other byte stays as it is, so positions keep.
std::string UpperCaseAscii(std::string_view s);
// Comparison without regard to case (Unicode case folding).
bool SameText(std::string_view a, std::string_view b);
// Decimal 32-bit integer with an optional sign; false for anything else.
bool TryStrToInt(std::string_view s, int& out) noexcept;

}  // namespace setup

/*
 * Holds the fixed table of IDE products, one row each, with version numbers, package suffix and
 * registry keys. IDEInfos hands it out by reference, and TPackageBuild::IdeRow indexes into it.
 */
#include "package/ide_info.h"

namespace package {

const std::array<TIDEInfo, kIDEInfoCount>& IDEInfos() noexcept {
    // The row order is the index that IdeRow and kThisBuild use, so rows must not be reordered or
    // inserted in the middle. Row 21 is the last and is the default build's row. With std::array,
    // dropping a row leaves an empty, zero-version row at the end instead of a compile error,
    // while an extra row fails to compile.
    static constexpr std::array<TIDEInfo, kIDEInfoCount> table{{
        {u"Lazarus", 1, 0, u"10", u"", u""},
        {u"C++Builder 5", 5, 0, u"50", u"Software\\Borland\\C++Builder\\5.0", u"Software\\Quorix\\Setwright\\C++Builder\\5.0"},
        {u"C++Builder 6", 6, 0, u"60", u"Software\\Borland\\C++Builder\\6.0", u"Software\\Quorix\\Setwright\\C++Builder\\6.0"},
        {u"Delphi 5", 5, 0, u"50", u"Software\\Borland\\Delphi\\5.0", u"Software\\Quorix\\Setwright\\Delphi\\5.0"},
        {u"Delphi 6", 6, 0, u"60", u"Software\\Borland\\Delphi\\6.0", u"Software\\Quorix\\Setwright\\Delphi\\6.0"},
        {u"Delphi 7", 7, 0, u"70", u"Software\\Borland\\Delphi\\7.0", u"Software\\Quorix\\Setwright\\Delphi\\7.0"},
        {u"Delphi 2005", 9, 3, u"90", u"Software\\Borland\\BDS\\3.0", u"Software\\Quorix\\Setwright\\BDS\\3.0"},
        {u"Delphi 2006", 10, 4, u"100", u"Software\\Borland\\BDS\\4.0", u"Software\\Quorix\\Setwright\\BDS\\4.0"},
        {u"RAD Studio 2007", 11, 5, u"105", u"Software\\Borland\\BDS\\5.0", u"Software\\Quorix\\Setwright\\BDS\\5.0"},
        {u"RAD Studio 2009", 12, 6, u"120", u"Software\\CodeGear\\BDS\\6.0", u"Software\\Quorix\\Setwright\\BDS\\6.0"},
        {u"RAD Studio 2010", 14, 7, u"140", u"Software\\CodeGear\\BDS\\7.0", u"Software\\Quorix\\Setwright\\BDS\\7.0"},
        {u"RAD Studio XE", 15, 8, u"150", u"Software\\Embarcadero\\BDS\\8.0", u"Software\\Quorix\\Setwright\\BDS\\8.0"},
        {u"RAD Studio XE2", 16, 9, u"160", u"Software\\Embarcadero\\BDS\\9.0", u"Software\\Quorix\\Setwright\\BDS\\9.0"},
        {u"RAD Studio XE3", 17, 10, u"170", u"Software\\Embarcadero\\BDS\\10.0", u"Software\\Quorix\\Setwright\\BDS\\10.0"},
        {u"RAD Studio XE4", 18, 11, u"180", u"Software\\Embarcadero\\BDS\\11.0", u"Software\\Quorix\\Setwright\\BDS\\11.0"},
        {u"RAD Studio XE5", 19, 12, u"190", u"Software\\Embarcadero\\BDS\\12.0", u"Software\\Quorix\\Setwright\\BDS\\12.0"},
        {u"RAD Studio XE6", 20, 14, u"200", u"Software\\Embarcadero\\BDS\\14.0", u"Software\\Quorix\\Setwright\\BDS\\14.0"},
        {u"RAD Studio XE7", 21, 15, u"210", u"Software\\Embarcadero\\BDS\\15.0", u"Software\\Quorix\\Setwright\\BDS\\15.0"},
        {u"RAD Studio XE8", 22, 16, u"220", u"Software\\Embarcadero\\BDS\\16.0", u"Software\\Quorix\\Setwright\\BDS\\16.0"},
        {u"RAD Studio 10", 23, 17, u"230", u"Software\\Embarcadero\\BDS\\17.0", u"Software\\Quorix\\Setwright\\BDS\\17.0"},
        {u"RAD Studio 10.1", 24, 18, u"240", u"Software\\Embarcadero\\BDS\\18.0", u"Software\\Quorix\\Setwright\\BDS\\18.0"},
        {u"RAD Studio 10.2", 25, 19, u"250", u"Software\\Embarcadero\\BDS\\19.0", u"Software\\Quorix\\Setwright\\BDS\\19.0"},
    }};
    // The table is static constexpr, so it is constant-initialised before any dynamic
    // initialisation. Code that runs during static start-up therefore sees it filled.
    return table;
}

}  // namespace package

#pragma once
// The runtime's format settings: separators, date and time formats, month and day names.

#include <string>

namespace rtl {

struct TFormatSettings {
    char16_t DateSeparator = u'-';
    char16_t TimeSeparator = u':';
    char16_t DecimalSeparator = u'.';
    std::u16string ShortDateFormat = u"yyyy/mm/dd";
    std::u16string LongDateFormat = u"yyyy/mm/dd";
    std::u16string ShortTimeFormat = u"hh:nn";
    std::u16string LongTimeFormat = u"hh:nn:ss";
    std::u16string TimeAMString = u"AM";
    std::u16string TimePMString = u"PM";
    std::u16string ShortMonthNames[12] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                          u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
    std::u16string LongMonthNames[12] = {u"January", u"February", u"March",     u"April",   u"May",      u"June",
                                         u"July",    u"August",   u"September", u"October", u"November", u"December"};
    // Index 0 is Sunday.
    std::u16string ShortDayNames[7] = {u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"};
    std::u16string LongDayNames[7] = {u"Sunday", u"Monday", u"Tuesday", u"Wednesday", u"Thursday", u"Friday", u"Saturday"};
};

// The process's settings: fixed, so that texts do not depend on the machine's locale
// (dates "yyyy-mm-dd", times "hh:nn:ss", decimal point ".").
const TFormatSettings& DefaultFormatSettings() noexcept;

}  // namespace rtl

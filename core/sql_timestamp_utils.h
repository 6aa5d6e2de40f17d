#pragma once
// Comparison, UTC conversion and text formatting of the framework's SQL time-stamp records.

#include <string>
#include <string_view>

#include "rtl/date_time.h"
#include "rtl/format_settings.h"

namespace core {

// -1, 0 or 1, field by field from the year down to the fraction.
int SQLTimeStampCompare(const rtl::TSQLTimeStamp& ts1, const rtl::TSQLTimeStamp& ts2) noexcept;
// Both converted to UTC, then the first non-zero field difference itself.
int SQLTimeStampOffsetCompare(const rtl::TSQLTimeStampOffset& ts1, const rtl::TSQLTimeStampOffset& ts2);
// rtl::EConvertError for a date that does not exist. An offset with a zero hour part takes the
// sign of its minutes (-00:30 is half an hour west of UTC).
void ConvertToUTC(const rtl::TSQLTimeStampOffset& tso, rtl::TSQLTimeStamp& ts);

// Formats with a date-time format string; an empty format means "C".
void DateTimeToString(std::u16string& result, std::u16string_view format, const rtl::TSQLTimeStamp& timeStamp,
                      const rtl::TFormatSettings& settings = rtl::DefaultFormatSettings());

}  // namespace core

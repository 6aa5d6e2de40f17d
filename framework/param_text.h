#pragma once
// Parameter values from the texts the host takes on its command line. Each function reads the whole text and
// refuses, with std::invalid_argument naming the type and the text, anything that is not of the type's form or
// that the type cannot hold, instead of storing another value.

#include <cstdint>
#include <string_view>
#include <vector>

#include "dbexpress/dbx_exports.h"

namespace framework {

// Decimal integers within the type's range; blanks around them and one sign are taken.
std::int16_t SmallintOfText(std::string_view text);
std::int32_t IntOfText(std::string_view text);
std::int64_t BigintOfText(std::string_view text);

// true, false, 1, 0, yes, no, on, off, in any case.
bool BoolOfText(std::string_view text);

// Finite numbers that the type holds, read as the type's nearest value (a single is not read through a double):
// nan, infinities, values beyond the type's range and values that the type would round to zero are refused.
float SingleOfText(std::string_view text);
double DoubleOfText(std::string_view text);

// Exactly yyyy-mm-dd (four digits, two and two, no sign, nothing around them) as a day number (1 January of
// year 1 is day 1).
std::int32_t DateOfText(std::string_view text);
// hh:nn[:ss[.f]] as milliseconds of the day: the fraction is a decimal fraction of a second; digits beyond the
// millisecond must be zeros.
std::int32_t TimeOfText(std::string_view text);
// A date as above, then optionally a blank or "T" and a time as above.
DBXTimeStamp TimeStampOfText(std::string_view text);

// Pairs of hex digits in either case, blanks allowed between pairs.
std::vector<std::uint8_t> BytesOfHexText(std::string_view text);

}  // namespace framework

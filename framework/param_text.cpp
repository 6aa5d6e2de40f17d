/*
 * Converts the text of a command-line parameter value into the value its declared type binds:
 * integers, floats, booleans, day numbers, milliseconds of a day, time stamps and hex bytes. Each
 * reader accepts the whole text or throws std::invalid_argument naming the expected form and
 * quoting the text, so a partial parse never binds. Numbers go through std::from_chars after
 * blanks and a leading plus are stripped; dates and times are read by small scanners that share a
 * position index and report whether a fraction was finer than a millisecond, which is refused with
 * its own message.
 */
#include "framework/param_text.h"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>
#include <system_error>

#include "rtl/date_time.h"

namespace framework {

namespace {

std::invalid_argument Refusal(std::string_view what, std::string_view text) {
    return std::invalid_argument("not " + std::string(what) + ": " + std::string(text));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A number's text without the blanks around it and without a leading "+", which std::from_chars does not take;
// empty when a second sign follows that "+" (std::from_chars refuses any other second sign).
std::string_view NumberChars(std::string_view text) {
    // A text of blanks only yields empty, which every caller refuses.
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    // The length runs from the first kept character to the last non-blank, so "  +5 " becomes "+5"
    // and then "5".
    text = text.substr(first, text.find_last_not_of(' ') + 1 - first);
    if (text.front() != '+') return text;
    text.remove_prefix(1);
    // "+-5" is refused here; without this check from_chars would read -5.
    if (!text.empty() && text.front() == '-') return {};
    return text;
}

// The whole text as a value of the type: std::from_chars reads it exactly (a float as a float, rounded once),
// refuses what lies beyond the type's range and what would become 0.
template <class Number>
bool ReadNumber(std::string_view text, Number& value) {
    const std::string_view chars = NumberChars(text);
    if (chars.empty()) return false;
    const auto [end, error] = std::from_chars(chars.data(), chars.data() + chars.size(), value);
    // Requiring end to reach the last character refuses trailing text such as "12abc"; an
    // out-of-range value like 40000 for a smallint sets result_out_of_range.
    return error == std::errc() && end == chars.data() + chars.size();
}

template <class Int>
Int IntegerOfText(std::string_view text, std::string_view what) {
    Int v = 0;
    if (!ReadNumber(text, v)) throw Refusal(what, text);
    return v;
}

template <class Float>
Float FiniteOfText(std::string_view text, std::string_view what) {
    Float v = 0;
    // std::from_chars also reads "inf" and "nan", which isfinite refuses.
    if (!ReadNumber(text, v) || !std::isfinite(v)) throw Refusal(what, text);
    return v;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Folds ASCII letters only, so the bool words match in any case.
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// One or two digits at pos, which moves past them.
bool ReadTwoDigits(std::string_view s, std::size_t& pos, int& value) {
    std::size_t n = 0;
    value = 0;
    // Stops after two digits, so "123" yields 12 and leaves pos on the 3, which the next step then
    // refuses.
    while (n < 2 && pos < s.size() && IsDigit(s[pos])) {
        value = value * 10 + (s[pos++] - '0');
        ++n;
    }
    return n > 0;
}

bool Skip(std::string_view s, std::size_t& pos, char c) {
    if (pos >= s.size() || s[pos] != c) return false;
    ++pos;
    return true;
}

// The digits after a decimal point as milliseconds.
enum class FractionRead { Milliseconds, Finer, Malformed };
FractionRead ReadFraction(std::string_view digits, int& ms) {
    if (digits.empty()) return FractionRead::Malformed;
    ms = 0;
    bool finer = false;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (!IsDigit(digits[i])) return FractionRead::Malformed;
        // Only the first three digits count; later digits that are not zero mark the value finer:
        // "1230" is 123 ms, "1234" is Finer.
        if (i < 3) ms = ms * 10 + (digits[i] - '0');
        else if (digits[i] != '0') finer = true;
    }
    // A short fraction is scaled up: "5" becomes 500 ms and "05" 50 ms.
    for (std::size_t i = digits.size(); i < 3; ++i) ms *= 10;
    return finer ? FractionRead::Finer : FractionRead::Milliseconds;
}

FractionRead ReadTime(std::string_view s, std::int32_t& ms) {
    std::size_t pos = 0;
    int h = 0, n = 0, sec = 0, fraction = 0;
    if (!ReadTwoDigits(s, pos, h) || !Skip(s, pos, ':') || !ReadTwoDigits(s, pos, n)) return FractionRead::Malformed;
    FractionRead read = FractionRead::Milliseconds;
    if (Skip(s, pos, ':')) {
        if (!ReadTwoDigits(s, pos, sec)) return FractionRead::Malformed;
        if (Skip(s, pos, '.')) {
            read = ReadFraction(s.substr(pos), fraction);
            // ReadFraction has checked every remaining character, so the position jumps to the
            // end.
            pos = s.size();
        }
    }
    // Hours run 0 to 23 and minutes and seconds stop at 59, so a seconds field of 60 is refused.
    if (pos != s.size() || read == FractionRead::Malformed || h > 23 || n > 59 || sec > 59)
        return FractionRead::Malformed;
    // For example "7:05" gives (7 * 60 + 5) * 60 * 1000 = 25,500,000 ms.
    ms = ((h * 60 + n) * 60 + sec) * 1000 + fraction;
    return read;
}

// Exactly yyyy-mm-dd: four digits, a hyphen, two, a hyphen, two.
bool ReadDate(std::string_view s, std::int32_t& dayNumber) {
    // Each 'd' in the pattern stands for a digit and other characters must match exactly, so
    // single-digit months or days are refused.
    constexpr std::string_view kForm = "dddd-dd-dd";
    if (s.size() != kForm.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (kForm[i] == 'd' ? !IsDigit(s[i]) : s[i] != kForm[i]) return false;
    const auto number = [&](std::size_t at, std::size_t n) {
        int v = 0;
        for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
        return v;
    };
    // Calendar validity of the year, month and day is left to rtl::TryEncodeDayNumber, whose false
    // refuses the text.
    return rtl::TryEncodeDayNumber(number(0, 4), number(5, 2), number(8, 2), dayNumber);
}

int HexDigit(char c) {
    if (IsDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr std::string_view kTimeForm = "a time (hh:nn[:ss[.fff]])";
constexpr std::string_view kTimeStampForm = "a time stamp (yyyy-mm-dd[ hh:nn[:ss[.fff]]])";

std::invalid_argument FinerThanMilliseconds(std::string_view text) {
    return std::invalid_argument("finer than a millisecond: " + std::string(text));
}

}  // namespace

std::int16_t SmallintOfText(std::string_view text) { return IntegerOfText<std::int16_t>(text, "a smallint"); }
std::int32_t IntOfText(std::string_view text) { return IntegerOfText<std::int32_t>(text, "an int"); }
std::int64_t BigintOfText(std::string_view text) { return IntegerOfText<std::int64_t>(text, "a bigint"); }

bool BoolOfText(std::string_view text) {
    // Anything outside these eight words, including blanks around them, is refused.
    for (std::string_view word : {"true", "1", "yes", "on"})
        if (EqualsIgnoringCase(text, word)) return true;
    for (std::string_view word : {"false", "0", "no", "off"})
        if (EqualsIgnoringCase(text, word)) return false;
    throw Refusal("a bool", text);
}

float SingleOfText(std::string_view text) { return FiniteOfText<float>(text, "a single"); }

double DoubleOfText(std::string_view text) { return FiniteOfText<double>(text, "a double"); }

std::int32_t DateOfText(std::string_view text) {
    std::int32_t day = 0;
    if (!ReadDate(text, day)) throw Refusal("a date (yyyy-mm-dd)", text);
    return day;
}

std::int32_t TimeOfText(std::string_view text) {
    std::int32_t ms = 0;
    switch (ReadTime(text, ms)) {
        case FractionRead::Milliseconds: return ms;
        case FractionRead::Finer: throw FinerThanMilliseconds(text);
        case FractionRead::Malformed: break;
    }
    throw Refusal(kTimeForm, text);
}

DBXTimeStamp TimeStampOfText(std::string_view text) {
    // The date ends at the first blank or 'T'; with neither, the whole text is the date and the
    // time of day stays 0.
    const std::size_t blank = text.find_first_of(" T");
    std::int32_t day = 0, ms = 0;
    if (!ReadDate(text.substr(0, blank), day)) throw Refusal(kTimeStampForm, text);
    if (blank != std::string_view::npos) {
        switch (ReadTime(text.substr(blank + 1), ms)) {
            case FractionRead::Milliseconds: break;
            case FractionRead::Finer: throw FinerThanMilliseconds(text);
            case FractionRead::Malformed: throw Refusal(kTimeStampForm, text);
        }
    }
    return rtl::SQLTimeStampOf(day, ms);
}

std::vector<std::uint8_t> BytesOfHexText(std::string_view text) {
    std::vector<std::uint8_t> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Blanks are skipped only between bytes, so a leading blank, a trailing blank or an odd
        // count of hex digits is refused; empty text gives no bytes.
        if (!out.empty())
            while (pos < text.size() && text[pos] == ' ') ++pos;
        if (pos + 2 > text.size()) throw Refusal("hex bytes", text);
        const int high = HexDigit(text[pos]), low = HexDigit(text[pos + 1]);
        if (high < 0 || low < 0) throw Refusal("hex bytes", text);
        out.push_back(static_cast<std::uint8_t>(high * 16 + low));
        pos += 2;
    }
    return out;
}

}  // namespace framework

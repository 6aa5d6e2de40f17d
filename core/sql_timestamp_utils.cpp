/*
 * Formats and compares SQL timestamps. Both compare functions walk the fields from year down to
 * fractions. Offset timestamps are first moved to UTC by shifting hour and minute, carrying at
 * most one day. DateTimeToString hands the format to Formatter, which reads it one token at a
 * time. Named formats (c, t, ddddd, dddddd) expand into the format settings' own format strings,
 * nested at most two levels deep. The ICU era lookup runs only when a g or e token asks for it.
 */
#include "core/sql_timestamp_utils.h"

#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cstdint>
#include <memory>

#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace core {

namespace {

// Turns a field difference into -1, 0 or 1.
int Sign(int v) noexcept { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// Returns the difference of the first unequal field, e.g. month 3 against 7 gives -4. Year is read
// as an unsigned 16-bit value. Fractions are compared rather than subtracted, so that step gives
// only -1 or 1.
template <class TS>
int FirstDifference(const TS& a, const TS& b) noexcept {
    const int fields[][2] = {
        {static_cast<std::uint16_t>(a.Year), static_cast<std::uint16_t>(b.Year)},
        {a.Month, b.Month},
        {a.Day, b.Day},
        {a.Hour, b.Hour},
        {a.Minute, b.Minute},
        {a.Second, b.Second},
    };
    for (const auto& f : fields)
        if (f[0] != f[1]) return f[0] - f[1];
    if (a.Fractions != b.Fractions) return a.Fractions < b.Fractions ? -1 : 1;
    return 0;
}

// Era name and year within the era from the calendar services, in the locale whose names the
// default format settings carry (English, Gregorian calendar).
struct EraInfo {
    std::u16string name;
    int yearInEra = 0;
};

// EncodeDate is called only to raise for an impossible date. If ICU fails to build the calendar,
// yearInEra falls back to the plain year and name stays empty.
EraInfo LookUpEra(int year, int month, int day) {
    rtl::EncodeDate(year, month, day);  // raises for a date that does not exist
    UErrorCode err = U_ZERO_ERROR;
    std::unique_ptr<icu::TimeZone> utc(icu::TimeZone::createTimeZone(u"UTC"));
    std::unique_ptr<icu::Calendar> cal(icu::Calendar::createInstance(*utc, icu::Locale::getUS(), err));
    EraInfo info;
    if (U_FAILURE(err)) {
        info.yearInEra = year;
        return info;
    }
    cal->clear();
    // ICU months are 0-based, so month 1 (January) is passed as 0.
    cal->set(year, month - 1, day, 12, 0, 0);
    info.yearInEra = cal->get(UCAL_YEAR, err);
    icu::SimpleDateFormat fmt(icu::UnicodeString(u"GG"), icu::Locale::getUS(), err);
    if (U_SUCCESS(err)) {
        fmt.setTimeZone(*utc);
        icu::UnicodeString out;
        fmt.format(cal->getTime(err), out);
        info.name.assign(reinterpret_cast<const char16_t*>(out.getBuffer()), static_cast<std::size_t>(out.length()));
    }
    // err collects failures from get, format and getTime, so any of them restores the plain year;
    // a name already written is kept.
    if (U_FAILURE(err)) info.yearInEra = year;
    return info;
}

// The at position must not exceed s.size(), since the subtraction is unsigned. Only ASCII letters
// are folded, so "am/pm" matches "AM/PM".
bool StartsWithNoCase(std::u16string_view s, std::size_t at, std::u16string_view what) noexcept {
    if (s.size() - at < what.size()) return false;
    for (std::size_t i = 0; i < what.size(); ++i)
        if (rtl::AsciiUpper(s[at + i]) != rtl::AsciiUpper(what[i])) return false;
    return true;
}

// Holds references to the output, the timestamp and the settings, so all three must outlive it.
// level_ tracks how deep the format nesting is, and era_ caches the one era lookup.
class Formatter {
public:
    Formatter(std::u16string& out, const rtl::TSQLTimeStamp& ts, const rtl::TFormatSettings& fs)
        : out_(out), ts_(ts), fs_(fs) {}

    // level_ lets the top call and one nested expansion run; a third level adds nothing. So c
    // expands ShortDateFormat, but a ddddd inside that format produces no output.
    void Append(std::u16string_view format) {
        if (level_ >= 2) return;
        ++level_;
        char16_t lastToken = u' ';
        bool use12Hour = false;
        std::size_t i = 0;
        while (i < format.size()) {
            const char16_t starter = format[i];
            // A surrogate pair is copied whole and resets lastToken, so an M after it is a month.
            if (starter >= 0xD800 && starter <= 0xDBFF && i + 1 < format.size() && format[i + 1] >= 0xDC00 &&
                format[i + 1] <= 0xDFFF) {
                out_.append(format.substr(i, 2));
                i += 2;
                lastToken = u' ';
                continue;
            }
            ++i;
            char16_t token = rtl::AsciiUpper(starter);
            if (token >= u'A' && token <= u'Z') {
                // lastToken changes only on letters. In "hh:mm" the mm therefore follows H and
                // becomes minutes (N), while in "mm/dd" it stays a month.
                if (token == u'M' && lastToken == u'H') token = u'N';
                lastToken = token;
            }
            // Counts repeats of the exact starter character, case included, so "Mm" is two runs of
            // length 1.
            auto count = [&] {
                int n = 1;
                while (i < format.size() && format[i] == starter) {
                    ++i;
                    ++n;
                }
                return n;
            };
            switch (token) {
                case u'Y': {
                    const int n = count();
                    // One or two y give the last two digits (2024 gives 24). Three or more give
                    // four digits zero-padded, so year 5 gives 0005.
                    const int year = static_cast<std::uint16_t>(ts_.Year);
                    if (n <= 2)
                        Number(year % 100, 2);
                    else
                        Number(year, 4);
                    break;
                }
                case u'G':
                    count();
                    out_ += Era().name;
                    break;
                case u'E': {
                    const int n = count();
                    // The era year is padded or cut on the left to exactly n digits, so yearInEra
                    // 2024 with ee gives 24.
                    std::u16string digits = rtl::IntToStr(Era().yearInEra);
                    if (static_cast<int>(digits.size()) < n)
                        digits.insert(0, static_cast<std::size_t>(n) - digits.size(), u'0');
                    else if (static_cast<int>(digits.size()) > n)
                        digits.erase(0, digits.size() - static_cast<std::size_t>(n));
                    out_ += digits;
                    break;
                }
                case u'M': {
                    const int n = count();
                    // One or two m give the number. Three give the short name and four or more the
                    // long name. A month outside 1..12 writes nothing for a name.
                    if (n <= 2)
                        Number(ts_.Month, n);
                    else if (ts_.Month >= 1 && ts_.Month <= 12)
                        out_ += n == 3 ? fs_.ShortMonthNames[ts_.Month - 1] : fs_.LongMonthNames[ts_.Month - 1];
                    break;
                }
                case u'D': {
                    const int n = count();
                    // Run length picks the form: 1 to 2 numeric, 3 short name, 4 long name, 5
                    // ShortDateFormat, 6 or more LongDateFormat.
                    if (n <= 2)
                        Number(ts_.Day, n);
                    else if (n == 3)
                        out_ += fs_.ShortDayNames[DayIndex()];
                    else if (n == 4)
                        out_ += fs_.LongDayNames[DayIndex()];
                    else if (n == 5)
                        Append(fs_.ShortDateFormat);
                    else
                        Append(fs_.LongDateFormat);
                    break;
                }
                case u'H': {
                    int n = count();
                    // The clock turns to 12 hours when a marker follows before the next h, or when
                    // an earlier marker already set it. Hour 0 then shows as 12 and hour 13 as 1;
                    // the width is capped at 2.
                    if (TwelveHourAhead(format, i)) use12Hour = true;
                    int h = ts_.Hour;
                    if (use12Hour) {
                        if (h == 0)
                            h = 12;
                        else if (h > 12)
                            h -= 12;
                    }
                    Number(h, n > 2 ? 2 : n);
                    break;
                }
                case u'N': {
                    const int n = count();
                    Number(ts_.Minute, n > 2 ? 2 : n);
                    break;
                }
                case u'S': {
                    const int n = count();
                    Number(ts_.Second, n > 2 ? 2 : n);
                    break;
                }
                case u'T': {
                    const int n = count();
                    Append(n == 1 ? fs_.ShortTimeFormat : fs_.LongTimeFormat);
                    break;
                }
                case u'Z': {
                    int n = count();
                    // Fractions are zero-padded on the left to n digits and the first n are kept.
                    // Fractions 5 with zzz gives 005; fractions 123456 with zz gives 12.
                    if (n > 7) n = 7;
                    std::u16string digits = rtl::UIntToStr(ts_.Fractions);
                    if (static_cast<int>(digits.size()) < n)
                        digits.insert(0, static_cast<std::size_t>(n) - digits.size(), u'0');
                    out_ += digits.substr(0, static_cast<std::size_t>(n));
                    break;
                }
                case u'A': {
                    // The at position is where the a sits. AM/PM and A/P copy the format's own
                    // letters with their case, so am/pm at hour 15 writes pm. AMPM uses the
                    // settings' strings instead. AAAA must be tried before AAA, or a four-letter
                    // run would print the short day name followed by a literal.
                    const std::size_t at = i - 1;
                    const bool pm = ts_.Hour >= 12;
                    if (StartsWithNoCase(format, at, u"AM/PM")) {
                        out_.append(format.substr(pm ? at + 3 : at, 2));
                        i = at + 5;
                        use12Hour = true;
                    } else if (StartsWithNoCase(format, at, u"A/P")) {
                        out_ += format[pm ? at + 2 : at];
                        i = at + 3;
                        use12Hour = true;
                    } else if (StartsWithNoCase(format, at, u"AMPM")) {
                        out_ += pm ? fs_.TimePMString : fs_.TimeAMString;
                        i = at + 4;
                        use12Hour = true;
                    } else if (StartsWithNoCase(format, at, u"AAAA")) {
                        out_ += fs_.LongDayNames[DayIndex()];
                        i = at + 4;
                    } else if (StartsWithNoCase(format, at, u"AAA")) {
                        out_ += fs_.ShortDayNames[DayIndex()];
                        i = at + 3;
                    } else {
                        out_ += starter;
                    }
                    break;
                }
                case u'C':
                    count();
                    Append(fs_.ShortDateFormat);
                    // The time part is added only when some time field is non-zero, so a midnight
                    // timestamp prints as the date alone.
                    if (ts_.Hour != 0 || ts_.Minute != 0 || ts_.Second != 0 || ts_.Fractions != 0) {
                        out_ += u' ';
                        Append(fs_.LongTimeFormat);
                    }
                    break;
                case u'/':
                    // A separator of 0 means none is written.
                    if (fs_.DateSeparator != 0) out_ += fs_.DateSeparator;
                    break;
                case u':':
                    if (fs_.TimeSeparator != 0) out_ += fs_.TimeSeparator;
                    break;
                case u'\'':
                case u'"': {
                    // Quoted text is copied as it stands, without its quotes. A missing closing
                    // quote runs to the end of the format.
                    const std::size_t start = i;
                    while (i < format.size() && format[i] != starter) ++i;
                    out_.append(format.substr(start, i - start));
                    if (i < format.size()) ++i;
                    break;
                }
                default:
                    out_ += starter;
                    break;
            }
        }
        --level_;
    }

private:
    // Pads with zeros up to digits but never truncates, so minute 45 with n still gives 45.
    void Number(int value, int digits) {
        std::u16string s = rtl::IntToStr(value);
        if (static_cast<int>(s.size()) < digits) s.insert(0, static_cast<std::size_t>(digits) - s.size(), u'0');
        out_ += s;
    }

    // The rest of the format, quoted text skipped, up to the next h or the first a.
    static bool TwelveHourAhead(std::u16string_view format, std::size_t from) noexcept {
        bool quoted = false;
        for (std::size_t p = from; p < format.size(); ++p) {
            const char16_t c = format[p];
            if (c == u'\'' || c == u'"') {
                quoted = !quoted;
            } else if (!quoted && (c == u'a' || c == u'A')) {
                return StartsWithNoCase(format, p, u"AM/PM") || StartsWithNoCase(format, p, u"A/P") ||
                       StartsWithNoCase(format, p, u"AMPM");
            } else if (!quoted && (c == u'h' || c == u'H')) {
                return false;
            }
        }
        return false;
    }

    // Subtracts 1 from DayOfWeek to index the day-name arrays; EncodeDate raises for an impossible
    // date.
    int DayIndex() const {
        const rtl::TDateTime d = rtl::EncodeDate(static_cast<std::uint16_t>(ts_.Year), ts_.Month, ts_.Day);
        return rtl::DayOfWeek(d) - 1;
    }

    // The lookup runs at most once per Formatter, even when both g and e appear.
    const EraInfo& Era() {
        if (!era_) era_ = std::make_unique<EraInfo>(LookUpEra(static_cast<std::uint16_t>(ts_.Year), ts_.Month, ts_.Day));
        return *era_;
    }

    std::u16string& out_;
    const rtl::TSQLTimeStamp& ts_;
    const rtl::TFormatSettings& fs_;
    int level_ = 0;
    std::unique_ptr<EraInfo> era_;
};

}  // namespace

int SQLTimeStampCompare(const rtl::TSQLTimeStamp& ts1, const rtl::TSQLTimeStamp& ts2) noexcept {
    return Sign(FirstDifference(ts1, ts2));
}

// Minutes of the day minus the offset; seconds and fractions are left unchanged. For example 01:30
// at +03:00 gives 90 - 180 = -90, so the date moves to the previous day and 1350 minutes gives
// 22:30. Only one day of carry is applied.
void ConvertToUTC(const rtl::TSQLTimeStampOffset& tso, rtl::TSQLTimeStamp& ts) {
    ts.Year = tso.Year;
    ts.Month = tso.Month;
    ts.Day = tso.Day;
    ts.Hour = tso.Hour;
    ts.Minute = tso.Minute;
    ts.Second = tso.Second;
    ts.Fractions = tso.Fractions;
    const int zh = tso.TimeZoneHour;
    const int zm = tso.TimeZoneMinute;
    if (zh == 0 && zm == 0) return;
    int m = tso.Hour * 60 + tso.Minute;
    const int minutes = zm < 0 ? -zm : zm;
    if (zh > 0)
        m -= zh * 60 + minutes;
    else if (zh < 0)
        m += -zh * 60 + minutes;
    else
        m -= zm;  // no hour part: the minutes carry the sign of the offset
    rtl::TDateTime date = rtl::EncodeDate(static_cast<std::uint16_t>(tso.Year), tso.Month, tso.Day);
    if (m < 0) {
        date -= 1;
        m += 1440;
    } else if (m >= 1440) {
        date += 1;
        m -= 1440;
    }
    int y, mo, d;
    rtl::DecodeDate(date, y, mo, d);
    ts.Year = static_cast<std::int16_t>(y);
    ts.Month = static_cast<std::uint16_t>(mo);
    ts.Day = static_cast<std::uint16_t>(d);
    ts.Hour = static_cast<std::uint16_t>(m / 60);
    ts.Minute = static_cast<std::uint16_t>(m % 60);
}

// Returns the raw first-field difference after moving both values to UTC, not one folded to -1..1.
int SQLTimeStampOffsetCompare(const rtl::TSQLTimeStampOffset& ts1, const rtl::TSQLTimeStampOffset& ts2) {
    rtl::TSQLTimeStamp a{}, b{};
    ConvertToUTC(ts1, a);
    ConvertToUTC(ts2, b);
    return FirstDifference(a, b);
}

void DateTimeToString(std::u16string& result, std::u16string_view format, const rtl::TSQLTimeStamp& timeStamp,
                      const rtl::TFormatSettings& settings) {
    result.clear();
    Formatter f(result, timeStamp, settings);
    // An empty format is treated as "C": the short date, plus the long time when the time is not
    // midnight.
    f.Append(format.empty() ? std::u16string_view(u"C") : format);
}

}  // namespace core

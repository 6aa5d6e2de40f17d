/*
 * Tests the timestamp helpers: field-by-field comparison of plain timestamps, conversion of offset
 * timestamps to UTC, comparison of offset timestamps by instant, and rendering a timestamp through
 * a format string. TS and TSO build inputs, and any field left unset is zero. Str prints a value
 * for failure messages and for comparing converted results, and Fmt runs DateTimeToString with the
 * default or a custom set of format settings.
 */
#include <gtest/gtest.h>

#include "core/sql_timestamp_utils.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace {

using namespace core;

// Each field is narrowed by a cast, so an out-of-range argument wraps instead of failing.
rtl::TSQLTimeStamp TS(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, unsigned f = 0) {
    rtl::TSQLTimeStamp t{};
    t.Year = static_cast<std::int16_t>(y);
    t.Month = static_cast<std::uint16_t>(mo);
    t.Day = static_cast<std::uint16_t>(d);
    t.Hour = static_cast<std::uint16_t>(h);
    t.Minute = static_cast<std::uint16_t>(mi);
    t.Second = static_cast<std::uint16_t>(s);
    t.Fractions = f;
    return t;
}

// The zone hour and zone minute are separate signed fields with their own signs, so (0, -30) means
// thirty minutes behind UTC.
rtl::TSQLTimeStampOffset TSO(int y, int mo, int d, int h, int mi, int zh, int zm, int s = 0, unsigned f = 0) {
    const rtl::TSQLTimeStamp t = TS(y, mo, d, h, mi, s, f);
    rtl::TSQLTimeStampOffset o{};
    o.Year = t.Year;
    o.Month = t.Month;
    o.Day = t.Day;
    o.Hour = t.Hour;
    o.Minute = t.Minute;
    o.Second = t.Second;
    o.Fractions = t.Fractions;
    o.TimeZoneHour = static_cast<std::int16_t>(zh);
    o.TimeZoneMinute = static_cast<std::int16_t>(zm);
    return o;
}

// Fractions print unpadded, so 5 and 500 stay distinguishable when two values are compared as
// text.
std::string Str(const rtl::TSQLTimeStamp& t) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u.%u", static_cast<std::uint16_t>(t.Year), t.Month, t.Day,
                  t.Hour, t.Minute, t.Second, t.Fractions);
    return buf;
}

// The first field that differs, from year down to fractions, decides the result. For example,
// 2019-12-31 23:59:59.999 against 2020-01-01 gives -1 on the year alone.
TEST(SQLTimeStamp, CompareStopsAtTheFirstDifference) {
    struct Case {
        rtl::TSQLTimeStamp a, b;
        int expected;
    } cases[] = {
        {TS(2020, 1, 1), TS(2020, 1, 1), 0},
        {TS(2019, 12, 31, 23, 59, 59, 999), TS(2020, 1, 1), -1},
        {TS(2020, 3, 1), TS(2020, 2, 29, 23), 1},
        {TS(2020, 1, 1, 10, 0, 0, 5), TS(2020, 1, 1, 10, 0, 0, 4), 1},
        {TS(2020, 1, 1, 10, 1), TS(2020, 1, 1, 10, 0, 59), 1},
    };
    for (const auto& c : cases) EXPECT_EQ(SQLTimeStampCompare(c.a, c.b), c.expected) << Str(c.a) << " vs " << Str(c.b);
}

// UTC is the local time minus the offset, carried across days, months and years. For example,
// 2020-03-01 00:30 at +1:00 gives 2020-02-29 23:30. Zone minutes apply with their own sign: 0:30
// subtracts thirty minutes and 0:-30 adds them. Seconds and fractions pass through unchanged.
TEST(SQLTimeStamp, ConvertToUTC) {
    struct Case {
        rtl::TSQLTimeStampOffset in;
        rtl::TSQLTimeStamp utc;
    } cases[] = {
        {TSO(2020, 3, 1, 0, 30, 1, 0), TS(2020, 2, 29, 23, 30)},
        {TSO(2020, 12, 31, 23, 30, -5, 0), TS(2021, 1, 1, 4, 30)},
        {TSO(2021, 6, 15, 12, 0, 5, 30), TS(2021, 6, 15, 6, 30)},
        {TSO(2021, 6, 15, 12, 0, -3, 30), TS(2021, 6, 15, 15, 30)},
        {TSO(2021, 6, 15, 12, 0, 0, 30), TS(2021, 6, 15, 11, 30)},
        {TSO(2021, 6, 15, 12, 0, 0, -30), TS(2021, 6, 15, 12, 30)},
        {TSO(2021, 1, 1, 0, 10, 0, 30), TS(2020, 12, 31, 23, 40)},
        {TSO(2021, 6, 15, 12, 0, 0, 0, 7, 123), TS(2021, 6, 15, 12, 0, 7, 123)},
    };
    for (const auto& c : cases) {
        rtl::TSQLTimeStamp out{};
        ConvertToUTC(c.in, out);
        EXPECT_EQ(Str(out), Str(c.utc));
    }
    rtl::TSQLTimeStamp out{};
    // February 30 is rejected with EConvertError rather than rolled over into March.
    EXPECT_THROW(ConvertToUTC(TSO(2021, 2, 30, 1, 0, 1, 0), out), rtl::EConvertError);
}

// The expected values match the difference of the first differing UTC field rather than its sign:
// 12:00 against 10:00 gives 2, and 10:00 against 12:30 gives -2 from the hours alone.
TEST(SQLTimeStamp, OffsetCompareUsesTheInstant) {
    EXPECT_EQ(SQLTimeStampOffsetCompare(TSO(2020, 1, 1, 12, 0, 2, 0), TSO(2020, 1, 1, 10, 0, 0, 0)), 0);
    EXPECT_EQ(SQLTimeStampOffsetCompare(TSO(2020, 1, 1, 12, 0, 0, 0), TSO(2020, 1, 1, 10, 0, 0, 0)), 2);
    EXPECT_EQ(SQLTimeStampOffsetCompare(TSO(2020, 1, 1, 10, 0, 0, 0), TSO(2020, 1, 1, 12, 30, 0, 0)), -2);
    EXPECT_EQ(SQLTimeStampOffsetCompare(TSO(2020, 1, 2, 1, 0, 3, 0), TSO(2020, 1, 1, 23, 0, 0, 0)), -1)
        << "22:00 UTC is an hour before 23:00";
}

std::string Fmt(std::u16string_view format, const rtl::TSQLTimeStamp& t,
                const rtl::TFormatSettings& fs = rtl::DefaultFormatSettings()) {
    // Seeding the output shows that DateTimeToString replaces the string rather than appending to
    // it.
    std::u16string out = u"garbage";
    DateTimeToString(out, format, t, fs);
    return rtl::Utf16ToUtf8(out);
}

// Here m means minutes after an h and month otherwise, so "h:m d.m" gives "10:5 7.3". Both y and
// yy give two digits, quotes emit literal text and an unclosed quote runs to the end. An empty
// format behaves like c, and zz gives "12" from a fraction of 123.
TEST(DateTimeToString, Tokens) {
    const auto t = TS(2005, 3, 7, 10, 5, 9, 5);
    struct Case {
        std::u16string format;
        std::string expected;
    } cases[] = {
        {u"yy", "05"},
        {u"y", "05"},
        {u"yyyy", "2005"},
        {u"m/d/yyyy", "3-7-2005"},
        {u"mm-dd", "03-07"},
        {u"mmm mmmm", "Mar March"},
        {u"ddd dddd", "Mon Monday"},
        {u"h:m d.m", "10:5 7.3"},
        {u"hh:nn:ss", "10:05:09"},
        {u"HHH:NNN:SSS", "10:05:09"},
        {u"zzz", "005"},
        {u"z", "5"},
        {u"'y'\"m\"y", "ym05"},
        {u"'unterminated", "unterminated"},
        {u"aaa aaaa", "Mon Monday"},
        {u"ax", "ax"},
        {u"#", "#"},
        {u"\U0001F600m", "\xF0\x9F\x98\x80" "3"},
        {u"ddddd", "2005-03-07"},
        {u"t", "10:05"},
        {u"tt", "10:05:09"},
        {u"c", "2005-03-07 10:05:09"},
        {u"", "2005-03-07 10:05:09"},
        {u"gg", "AD"},
        {u"e", "5"},
        {u"eeeeee", "002005"},
    };
    for (const auto& c : cases) EXPECT_EQ(Fmt(c.format, t), c.expected) << rtl::Utf16ToUtf8(c.format);
    EXPECT_EQ(Fmt(u"yyyy", TS(5, 1, 1)), "0005");
    // Day names hold for year 1: 0001-01-01 is a Monday.
    EXPECT_EQ(Fmt(u"ddd", TS(1, 1, 1)), "Mon");
    EXPECT_EQ(Fmt(u"dddd", TS(2026, 12, 14)), "Monday");
    EXPECT_EQ(Fmt(u"dddd", TS(2000, 2, 29)), "Tuesday");
    // The time part of c is dropped only when every time field, including fractions, is zero.
    EXPECT_EQ(Fmt(u"c", TS(2005, 3, 7)), "2005-03-07") << "no time part";
    EXPECT_EQ(Fmt(u"c", TS(2005, 3, 7, 0, 0, 0, 1)), "2005-03-07 00:00:00") << "a fraction counts as time";
    EXPECT_EQ(Fmt(u"zz", TS(2005, 3, 7, 0, 0, 0, 123)), "12");
}

// An am/pm marker turns h into a twelve-hour value, so hour 0 prints as 12. The half that is
// printed keeps its own letter case, as in "Am/pM" at 11 giving "Am". A quoted marker is literal
// text, and aaa is a day name rather than a marker.
TEST(DateTimeToString, TwelveHourClock) {
    struct Case {
        int hour;
        std::u16string format;
        std::string expected;
    } cases[] = {
        {0, u"h:nn", "0:00"},
        {0, u"h:nn am/pm", "12:00 am"},
        {13, u"hh AMPM", "01 PM"},
        {13, u"h:nn AM/PM", "1:00 PM"},
        {13, u"h:nn am/PM", "1:00 PM"},
        {11, u"h:nn Am/pM", "11:00 Am"},
        {12, u"h a/p", "12 p"},
        {23, u"h A/P", "11 P"},
        {13, u"h 'a/p' h", "13 a/p 13"},
        {13, u"h aaa", "13 Sat"},
        {13, u"hh h am/pm", "13 1 pm"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Fmt(c.format, TS(2005, 1, 1, c.hour)), c.expected) << rtl::Utf16ToUtf8(c.format) << " " << c.hour;
}

// Named formats nested inside named formats add nothing. Zero separators make / and : print
// nothing, giving "20050307".
TEST(DateTimeToString, NamedFormatsExpandOneLevel) {
    rtl::TFormatSettings fs;
    fs.ShortDateFormat = u"[ddddd]d";
    fs.LongTimeFormat = u"hh|c";
    fs.DateSeparator = 0;
    fs.TimeSeparator = 0;
    const auto t = TS(2005, 3, 7, 10, 5);
    // The inner c of the long time format names formats that add nothing; its own blank stays.
    EXPECT_EQ(Fmt(u"c", t, fs), "[]7 10| ");
    EXPECT_EQ(Fmt(u"yyyy/mm:dd", t, fs), "20050307");
}

// Day names and the era need a real date, but numeric fields print February 30 unchecked.
TEST(DateTimeToString, ImpossibleDateRaisesForDayNames) {
    EXPECT_THROW(Fmt(u"dddd", TS(2005, 2, 30)), rtl::EConvertError);
    EXPECT_THROW(Fmt(u"g", TS(2005, 2, 30)), rtl::EConvertError);
    EXPECT_EQ(Fmt(u"yyyy-mm-dd", TS(2005, 2, 30)), "2005-02-30");
}

}  // namespace

// A randomised differential run through the loaded library: seeded steps prepare INSERTs over a random choice
// of columns, declare their parameters with random types, set random values (texts of random lengths and
// characters, trailing spaces, empty texts, NULLs, numbers, BCD values of up to 30 decimals into numeric columns
// of several scales, dates), now and then one parameter too few or too many, and execute them on connections
// with "UseUnicode" and "Prepared" on and off (of character set UTF8, now and then NONE or WIN1252), again and
// again on one prepared command as well as on new ones. After each step the row is read back with the client
// library and through the driver's own reader and compared with what the server's rules make of the values set
// (for a number, what the engine makes of its decimal text); no stored text may exceed its column.
//
// The fixed seeds run in every build; KES_DIFFERENTIAL_SEEDS runs more: a count N (seeds 1 to N) or a range
// A-B, e.g. KES_DIFFERENTIAL_SEEDS=1-500 build/tests/dbexpress_tests --gtest_filter='Differential.*'.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "rtl/bcd.h"
#include "rtl/text.h"
#include "tests/dbexpress/blackbox_fixture.h"
#include "tests/dbexpress/engine_decimal.h"

namespace {

using namespace kes::test::blackbox;
using kes::test::ClientSession;

constexpr int kStepsPerSeed = 150;
constexpr int kStepsPerHost = 40;  // then a connection of other options
// Seeds of connections of every character set: UTF8 alone (1), WIN1252 8-bit and NONE (2), WIN1252 in Unicode
// mode (3, 6); each sets BCD values of up to 30 decimals, some beyond their columns.
constexpr uint64_t kFixedSeeds[] = {1, 2, 3, 6};

// DBX data types and parameter directions as the framework passes them.
enum : int32_t {
    kTypeUnknown = 0, kAnsiString = 1, kDate = 2, kBoolean = 4, kInt16 = 5, kInt32 = 6, kDouble = 7, kBcd = 8,
    kInt64 = 18, kTimeStamp = 24, kWideString = 26
};
constexpr int32_t kInput = 1;
constexpr int32_t kFixedSubtype = 31;

enum class Charset { Utf8, Latin1, None };

// The connection's "ServerCharSet"; WIN1252 in Unicode mode is UNICODE_FSS on the wire.
enum class HostCharset { Utf8, None, Win1252 };

enum class Kind { Text, Int16, Int32, Int64, Numeric, Double, Date, TimeStamp, Boolean };

struct ColumnSpec {
    const char* name;
    Kind kind;
    int length = 0;  // characters of a text column (bytes for character set NONE)
    Charset charset = Charset::Utf8;
    bool fixed = false;
    const char* render;  // the column as the server renders it to text
    DecimalTarget decimal = {nullptr, -1};  // a numeric column's type and places
    int integerDigits = 0;                  // a numeric column: the most digits before the point it holds
};

const ColumnSpec kColumns[] = {
    {"I", Kind::Int32, 0, Charset::Utf8, false, "cast(I as varchar(20))"},
    {"SI", Kind::Int16, 0, Charset::Utf8, false, "cast(SI as varchar(10))"},
    {"BI", Kind::Int64, 0, Charset::Utf8, false, "cast(BI as varchar(25))"},
    {"NU", Kind::Numeric, 0, Charset::Utf8, false, "cast(NU as varchar(25))", {"numeric(15,2)", 2}, 17},
    {"D0", Kind::Numeric, 0, Charset::Utf8, false, "cast(D0 as varchar(25))", {"decimal(18,0)", 0}, 19},
    {"N4", Kind::Numeric, 0, Charset::Utf8, false, "cast(N4 as varchar(25))", {"numeric(18,4)", 4}, 15},
    {"N9", Kind::Numeric, 0, Charset::Utf8, false, "cast(N9 as varchar(25))", {"numeric(9,2)", 2}, 8},
    {"N1", Kind::Numeric, 0, Charset::Utf8, false, "cast(N1 as varchar(25))", {"numeric(4,1)", 1}, 4},
    {"DB", Kind::Double, 0, Charset::Utf8, false, "cast(cast(DB * 4 as bigint) as varchar(25))"},
    {"DT", Kind::Date, 0, Charset::Utf8, false, "cast(DT as varchar(10))"},
    {"TS", Kind::TimeStamp, 0, Charset::Utf8, false, "cast(TS as varchar(30))"},
    {"BO", Kind::Boolean, 0, Charset::Utf8, false, "cast(BO as varchar(5))"},
    {"V", Kind::Text, 10, Charset::Utf8, false, "V"},
    {"W", Kind::Text, 300, Charset::Utf8, false, "W"},
    {"C", Kind::Text, 8, Charset::Utf8, true, "trim(trailing from C)"},
    {"L", Kind::Text, 12, Charset::Latin1, false, "L"},
    {"N", Kind::Text, 12, Charset::None, false, "N"},
};
constexpr std::size_t kColumnCount = std::size(kColumns);

const char* const kCreateTable =
    "create table T (ID integer not null primary key, I integer, SI smallint, BI bigint, NU numeric(15,2), "
    "D0 decimal(18,0), N4 numeric(18,4), N9 numeric(9,2), N1 numeric(4,1), "
    "DB double precision, DT date, TS timestamp, BO boolean, V varchar(10), W varchar(300), C char(8), "
    "L varchar(12) character set iso8859_1, N varchar(12) character set none)";

// Characters of the generated texts, by their UTF-8 width: plain letters, Latin-1, the euro sign (not in
// ISO 8859-1) and one outside the basic plane.
const char* const kAlphabet[] = {"a", "b", "z", "Q", "0", "-", " ", "\xC3\xA9", "\xC3\xBC", "\xE2\x82\xAC",
                                 "\xF0\x9F\x98\x80"};
constexpr int kPlainLetters = 7;  // the first ones
const char* const kOutsideBasicPlane = "\xF0\x9F\x98\x80";

std::size_t Utf8Chars(const std::string& s) {
    return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// The first n characters of a UTF-8 text.
std::string Utf8Prefix(const std::string& s, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t chars = 0; i < s.size(); ++i) {
        if ((s[i] & 0xC0) != 0x80 && chars++ == n) break;
    }
    return s.substr(0, i);
}

bool InLatin1(const std::string& s) {
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xF0) >= 0xE0) return false;  // a lead byte of three or four
    return true;
}

std::string RTrim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// What the server makes of a value set into a column: the stored text as the column renders it, nullopt for
// NULL, or a refusal.
struct Outcome {
    std::optional<std::string> stored;
    bool refused = false;
    bool truncation = false;  // refused for its length alone
    bool unheld = false;      // refused by the driver: a character the connection cannot hold
    bool outOfRange = false;  // a number beyond its column
};

Outcome TextInto(const ColumnSpec& c, const std::string& text, HostCharset host) {
    Outcome o;
    // WIN1252 and UNICODE_FSS alike hold none beyond the basic plane; the driver refuses it before the server.
    if (host == HostCharset::Win1252 && text.find(kOutsideBasicPlane) != std::string::npos) {
        o.refused = o.unheld = true;
        return o;
    }
    if (c.charset == Charset::Latin1 && !InLatin1(text)) {
        o.refused = true;
        return o;
    }
    const std::size_t n = static_cast<std::size_t>(c.length);
    std::string kept = text;
    if (c.charset == Charset::None ? text.size() > n : Utf8Chars(text) > n) {
        // Beyond the column: only trailing spaces are cut; anything else is refused.
        const std::string head = c.charset == Charset::None ? text.substr(0, n) : Utf8Prefix(text, n);
        if (text.find_first_not_of(' ', head.size()) != std::string::npos) {
            o.refused = o.truncation = true;
            return o;
        }
        kept = head;
    }
    o.stored = c.fixed ? RTrim(kept) : kept;
    return o;
}

std::string Cents(int64_t cents) {
    const uint64_t a = cents < 0 ? uint64_t(-cents) : uint64_t(cents);
    std::string s = std::to_string(a / 100) + "." + (a % 100 < 10 ? "0" : "") + std::to_string(a % 100);
    return cents < 0 ? "-" + s : s;
}

int64_t Power10(int n) {
    int64_t v = 1;
    for (int i = 0; i < n && v < INT64_MAX / 10; ++i) v *= 10;
    return v;
}

std::string TwoDigits(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

std::string DateText(int y, int m, int d) {
    std::string year = std::to_string(y);
    return std::string(4 - year.size(), '0') + year + "-" + TwoDigits(m) + "-" + TwoDigits(d);
}

// The driver's day number (1 January of year 1 is day 1) of a date.
int32_t DayNumber(int y, int m, int d) {
    using namespace std::chrono;
    const sys_days days{year{y} / month{static_cast<unsigned>(m)} / day{static_cast<unsigned>(d)}};
    return static_cast<int32_t>(days.time_since_epoch().count()) + 719163;
}

// One parameter of a step: its declaration, how it is set and what the server should store.
struct Param {
    std::size_t column = 0;
    int32_t type = kTypeUnknown, subType = 0;
    int64_t size = 0, precision = 0;
    int32_t scale = 0;
    std::function<DBXResult(void* row, int32_t ordinal)> set;
    Outcome expected;
    std::string shown;  // for the trace
};

// The running state of one seed.
class Seed {
public:
    Seed(const std::string& path, uint64_t seed) : path_(path), random_(seed), client_(path) {}

    void step(int number) {
        id_ = static_cast<int32_t>(number + 1);
        if (number % kStepsPerHost == 0) newHost();
        const bool fresh = !insert_ || lastFailed_ || chance(0.35);
        if (fresh) newInsert();
        else if (chance(0.15)) redeclareOne();
        std::ostringstream trace;
        trace << "step " << number << " (" << hostName_ << (fresh ? ", new command" : ", same command") << "): "
              << sql_ << " with";
        for (Param& p : params_) {
            p = valueFor(p);
            trace << " " << kColumns[p.column].name << "=" << p.shown << " [type " << p.type << "]";
        }
        // Now and then the parameters do not match the statement: one left unset or one too many.
        int mismatch = 0;
        if (fresh && chance(0.04)) mismatch = chance(0.5) ? -1 : 1;
        if (mismatch < 0) trace << ", last one unset";
        if (mismatch > 0) trace << ", one too many";
        SCOPED_TRACE(trace.str());

        if (!setValues(mismatch)) return;
        const DBXResult rc = insert_->execute();
        const std::string message = rc != 0 ? insert_->message() : std::string();
        insert_->closeReader();
        lastFailed_ = rc != 0 || mismatch != 0;
        const auto rows = client_.query("select " + renderList() + " from T where ID = " + std::to_string(id_));
        const bool refused = mismatch != 0 || std::any_of(params_.begin(), params_.end(),
                                                          [](const Param& p) { return p.expected.refused; });
        if (refused) {
            EXPECT_NE(0, rc) << "the server should have refused the values";
            EXPECT_TRUE(rows.empty()) << "a refused row was stored";
            if (mismatch != 0 && message.find("Wrong number of parameters") == std::string::npos) {
                // A character the connection cannot hold, or a number beyond its column, is refused while the
                // values are bound, before the client counts them.
                const std::size_t set = mismatch < 0 ? params_.size() - 1 : params_.size();
                EXPECT_TRUE(std::any_of(params_.begin(), params_.begin() + std::ptrdiff_t(set),
                                        [](const Param& p) { return p.expected.unheld || p.expected.outOfRange; }))
                    << message;
                checkRefusal(message);
            } else if (mismatch == 0) {
                checkRefusal(message);
            }
        } else {
            ASSERT_EQ(0, rc) << message;
            ASSERT_EQ(1u, rows.size());
            for (std::size_t c = 0; c < kColumnCount; ++c) {
                std::optional<std::string> expected;
                for (const Param& p : params_)
                    if (p.column == c) expected = p.expected.stored;
                EXPECT_EQ(expected, rows[0][c]) << "column " << kColumns[c].name;
            }
            compareWithDriver(rows[0]);
        }
        checkNoTextExceedsItsColumn();
    }

private:
    bool chance(double p) { return std::bernoulli_distribution(p)(random_); }
    int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random_); }
    int64_t between64(int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(random_); }

    // Sets the row's values, all of them, one less or one more; false when a setter refused its value, which
    // only a character the connection cannot hold may make it do, and then the row is not stored.
    bool setValues(int& mismatch) {
        EXPECT_EQ(0, Dbx().DBXWritableRow_SetInt32(insert_->handle(), 0, id_)) << insert_->message();
        const std::size_t count = mismatch < 0 ? params_.size() - 1 : params_.size();
        for (std::size_t i = 0; i < count; ++i) {
            const DBXResult rc = params_[i].set(insert_->handle(), int32_t(i + 1));
            if (rc == 0) continue;
            if (!params_[i].expected.unheld) {
                ADD_FAILURE() << "setter refused: " << insert_->message();
            } else {
                EXPECT_EQ(65535, rc);
                checkRefusal(insert_->message());
            }
            lastFailed_ = true;
            EXPECT_TRUE(client_.query("select ID from T where ID = " + std::to_string(id_)).empty());
            return false;
        }
        if (mismatch > 0) {
            const auto extra = int32_t(params_.size() + 1);
            const DBXResult declared =
                Dbx().DBXParameterRow_SetParameterType(insert_->handle(), extra, u"P", 0, kInput, kInt32, 0, 0, 0, 0);
            const DBXResult set = Dbx().DBXWritableRow_SetInt32(insert_->handle(), extra, 5);
            // A prepared statement's ordinals end with its parameters.
            EXPECT_EQ(prepared_ ? 8 : 0, declared);
            EXPECT_EQ(prepared_ ? 8 : 0, set);
            if (prepared_) mismatch = 0;
        }
        return true;
    }

    // A refusal names one of the reasons the values give, the first that the binding or the server meets: a
    // character the connection cannot hold by the character and the connection's character set, a number beyond
    // its column as out of its range, a text too long for its column by the column's length (the server cuts a
    // text beyond a UTF-8 column at the column's bytes first; a character split there is then its reason). A
    // refusal for another reason (a character the column's own set lacks) is not checked.
    void checkRefusal(const std::string& message) const {
        const auto has = [&message](const std::string& part) { return message.find(part) != std::string::npos; };
        bool explained = false;
        for (const Param& p : params_) {
            const Outcome& e = p.expected;
            if (!e.refused) continue;
            if (e.unheld)
                explained = explained || (has("U+1F600") && has(unicode_ ? "UNICODE_FSS" : "WIN1252"));
            else if (e.outOfRange)
                explained = explained || has("range");
            else if (e.truncation)
                explained = explained || has("Malformed string") ||
                            has("expected length " + std::to_string(kColumns[p.column].length) + ",");
            else
                return;
        }
        EXPECT_TRUE(explained) << message;
    }

    std::string renderList() const {
        std::string list;
        for (const ColumnSpec& c : kColumns) list += std::string(list.empty() ? "" : ", ") + c.render;
        return list;
    }

    void newHost() {
        insert_.reset();
        select_.reset();
        host_.reset();
        const bool unicode = chance(0.5), prepared = chance(0.5);
        prepared_ = prepared;
        unicode_ = unicode;
        // Now and then a connection of character set NONE, whose texts the server takes byte for byte, or one
        // of WIN1252, whose texts the driver converts.
        const double kind = std::uniform_real_distribution<double>(0, 1)(random_);
        charset_ = kind < 0.2 ? HostCharset::None : kind < 0.4 ? HostCharset::Win1252 : HostCharset::Utf8;
        const char16_t* charsetName = charset_ == HostCharset::None      ? u"NONE"
                                      : charset_ == HostCharset::Win1252 ? u"WIN1252"
                                                                         : u"UTF8";
        hostName_ = std::string("UseUnicode ") + (unicode ? "True" : "False") + ", Prepared " +
                    (prepared ? "True" : "False") + ", ServerCharSet " + U8(charsetName);
        host_ = std::make_unique<Host>();
        ASSERT_EQ(0, host_->connect(DatabaseProperties(path_, {{u"ServerCharSet", charsetName},
                                                               {u"UseUnicode", unicode ? u"True" : u"False"},
                                                               {u"Prepared", prepared ? u"True" : u"False"}})))
            << Message(host_->connection());
        select_ = std::make_unique<Command>(host_->connection());
        ASSERT_EQ(0, select_->prepare(U16("SELECT " + renderList() + " FROM T WHERE ID = ?"))) << select_->message();
        select_->declare(0, kInput, kInt32);
    }

    void newInsert() {
        insert_.reset();
        lastFailed_ = false;
        std::vector<std::size_t> columns(kColumnCount);
        for (std::size_t i = 0; i < kColumnCount; ++i) columns[i] = i;
        std::shuffle(columns.begin(), columns.end(), random_);
        columns.resize(static_cast<std::size_t>(between(1, int(kColumnCount))));
        params_.clear();
        sql_ = "INSERT INTO T (ID";
        for (std::size_t c : columns) sql_ += std::string(", ") + kColumns[c].name;
        sql_ += ") VALUES (?";
        for (std::size_t i = 0; i < columns.size(); ++i) sql_ += ", ?";
        sql_ += ")";
        insert_ = std::make_unique<Command>(host_->connection());
        ASSERT_EQ(0, insert_->prepare(U16(sql_))) << insert_->message();
        insert_->declare(0, kInput, kInt32);
        for (std::size_t i = 0; i < columns.size(); ++i) {
            Param p;
            p.column = columns[i];
            declareRandomly(p);
            params_.push_back(std::move(p));
            insert_->declare(int32_t(i + 1), kInput, params_.back().type, params_.back().subType, params_.back().size,
                             params_.back().precision, params_.back().scale);
        }
    }

    void redeclareOne() {
        if (params_.empty()) return;
        const std::size_t i = static_cast<std::size_t>(between(0, int(params_.size()) - 1));
        declareRandomly(params_[i]);
        const Param& p = params_[i];
        insert_->declare(int32_t(i + 1), kInput, p.type, p.subType, p.size, p.precision, p.scale);
    }

    // A declaration the column can take: texts as 8-bit or wide strings of any declared size, numbers as one
    // of the types that hold them, and now and then a text for a number.
    void declareRandomly(Param& p) {
        const ColumnSpec& c = kColumns[p.column];
        p.subType = 0;
        p.size = 0;
        p.precision = 0;
        p.scale = 0;
        const int sizes[] = {0, c.length, c.length + 5, 200};
        switch (c.kind) {
            case Kind::Text:
                p.type = chance(0.5) ? kAnsiString : kWideString;
                if (chance(0.2)) p.subType = kFixedSubtype;
                p.size = sizes[between(0, 3)];
                break;
            case Kind::Int16: p.type = chance(0.8) ? kInt16 : kInt32; break;
            case Kind::Int32: p.type = chance(0.1) ? kAnsiString : chance(0.7) ? kInt32 : kInt16; break;
            case Kind::Int64: p.type = chance(0.7) ? kInt64 : kInt32; break;
            case Kind::Numeric: {
                p.type = chance(0.8) ? kBcd : kInt32;
                // None (taken from the value), the column's own or another's.
                const std::pair<int64_t, int32_t> declarations[] = {{0, 0}, {15, 2}, {18, 0}, {9, 2}, {32, 10}};
                if (p.type == kBcd) std::tie(p.precision, p.scale) = declarations[between(0, 4)];
                break;
            }
            case Kind::Double: p.type = kDouble; break;
            case Kind::Date: p.type = kDate; break;
            case Kind::TimeStamp: p.type = kTimeStamp; break;
            case Kind::Boolean: p.type = kBoolean; break;
        }
    }

    // A decimal text of up to 30 places and up to one digit more before the point than the column holds; now and
    // then the digits beyond the column's places at the edge of a rounding (4 and nines, or 5 and zeros).
    std::string randomDecimal(const ColumnSpec& c) {
        const auto digit = [this] { return char('0' + between(0, 9)); };
        std::string text = chance(0.5) ? "-" : "";
        const int integers = between(0, c.integerDigits + 1);
        text += integers == 0 ? '0' : char('1' + between(0, 8));
        for (int i = 1; i < integers; ++i) text += digit();
        const int places = between(0, 30);
        if (places == 0) return text;
        std::string fraction;
        for (int i = 0; i < places; ++i) fraction += digit();
        const auto kept = static_cast<std::size_t>(c.decimal.places);
        if (fraction.size() > kept && chance(0.3)) {
            const bool down = chance(0.5);
            fraction[kept] = down ? '4' : '5';
            std::fill(fraction.begin() + std::ptrdiff_t(kept) + 1, fraction.end(), down ? '9' : '0');
        }
        return text + "." + fraction;
    }

    // Plain letters only where the texts mean the same bytes in every column: on a connection of character set
    // NONE, and for the NONE column on any but a UTF8 one.
    std::string randomText(const ColumnSpec& c) {
        const int most = c.length + 6;
        const int length = chance(0.1) ? 0 : between(1, most);
        std::string s;
        const bool plain = charset_ == HostCharset::None || (c.charset == Charset::None && charset_ != HostCharset::Utf8);
        // On WIN1252 the character outside the basic plane, which is refused, only in some texts.
        const bool refusable = charset_ != HostCharset::Win1252 || chance(0.25);
        const int letters = plain ? kPlainLetters : int(std::size(kAlphabet)) - (refusable ? 0 : 1);
        for (int i = 0; i < length; ++i) s += kAlphabet[between(0, letters - 1)];
        // Trailing spaces, sometimes beyond the column.
        if (chance(0.25)) s += std::string(static_cast<std::size_t>(between(1, most)), ' ');
        return s;
    }

    Param valueFor(Param p) {
        const ColumnSpec& c = kColumns[p.column];
        if (chance(0.12)) {
            p.shown = "NULL";
            p.expected = {};
            p.set = [](void* row, int32_t ordinal) { return Dbx().DBXWritableRow_SetNull(row, ordinal); };
            return p;
        }
        p.expected = {};
        switch (c.kind) {
            case Kind::Text: {
                const std::string text = randomText(c);
                p.expected = TextInto(c, text, charset_);
                p.shown = "'" + text + "'";
                if (p.type == kWideString)
                    p.set = [wide = rtl::Utf8ToUtf16(text)](void* row, int32_t ordinal) {
                        return Dbx().DBXWritableRow_SetWideString(row, ordinal, wide.c_str(), int64_t(wide.size()));
                    };
                else
                    p.set = [text](void* row, int32_t ordinal) {
                        return Dbx().DBXWritableRow_SetString(row, ordinal, text.c_str(), int64_t(text.size()));
                    };
                break;
            }
            case Kind::Int16:
            case Kind::Int32:
            case Kind::Int64: {
                const int64_t most = p.type == kInt16 || c.kind == Kind::Int16 ? INT16_MAX
                                     : p.type == kInt32 || c.kind == Kind::Int32 ? INT32_MAX
                                                                                  : INT64_MAX;
                const int64_t v = chance(0.2) ? between64(-3, 3) : between64(-most, most);
                p.expected.stored = std::to_string(v);
                p.shown = std::to_string(v);
                if (p.type == kInt16)
                    p.set = [v](void* row, int32_t o) { return Dbx().DBXWritableRow_SetInt16(row, o, int16_t(v)); };
                else if (p.type == kInt32)
                    p.set = [v](void* row, int32_t o) { return Dbx().DBXWritableRow_SetInt32(row, o, int32_t(v)); };
                else if (p.type == kInt64)
                    p.set = [v](void* row, int32_t o) { return Dbx().DBXWritableRow_SetInt64(row, o, v); };
                else
                    p.set = [t = std::to_string(v)](void* row, int32_t o) {
                        return Dbx().DBXWritableRow_SetString(row, o, t.c_str(), int64_t(t.size()));
                    };
                break;
            }
            case Kind::Numeric: {
                std::string text;
                if (p.type == kInt32) {
                    const int64_t most = std::min<int64_t>(Power10(c.integerDigits), 1000000);
                    text = std::to_string(between64(-most, most));
                    p.set = [v = int32_t(std::stoi(text))](void* row, int32_t o) {
                        return Dbx().DBXWritableRow_SetInt32(row, o, v);
                    };
                } else {
                    text = chance(0.3) ? Cents(chance(0.5) ? between64(-500, 500)
                                                           : between64(-999999999999999, 999999999999999))
                                       : randomDecimal(c);
                    p.set = [bcd = rtl::StrToBcd(rtl::Utf8ToUtf16(text))](void* row, int32_t o) {
                        return Dbx().DBXWritableRow_SetBcd(row, o, bcd);
                    };
                }
                p.shown = text;
                p.expected.stored = EngineDecimal(client_, c.decimal, text);
                p.expected.refused = p.expected.outOfRange = !p.expected.stored;
                break;
            }
            case Kind::Double: {
                const int64_t quarters = between64(-(int64_t{1} << 40), int64_t{1} << 40);
                p.expected.stored = std::to_string(quarters);
                p.shown = std::to_string(double(quarters) / 4);
                p.set = [v = double(quarters) / 4](void* row, int32_t o) {
                    return Dbx().DBXWritableRow_SetDouble(row, o, v);
                };
                break;
            }
            case Kind::Date: {
                const int y = between(1900, 2100), m = between(1, 12), d = between(1, 28);
                p.expected.stored = DateText(y, m, d);
                p.shown = *p.expected.stored;
                p.set = [n = DayNumber(y, m, d)](void* row, int32_t o) { return Dbx().DBXWritableRow_SetDate(row, o, n); };
                break;
            }
            case Kind::TimeStamp: {
                const DBXTimeStamp ts{int16_t(between(1900, 2100)), uint16_t(between(1, 12)), uint16_t(between(1, 28)),
                                      uint16_t(between(0, 23)),     uint16_t(between(0, 59)), uint16_t(between(0, 59)),
                                      uint32_t(between(0, 999))};
                const std::string ms = std::to_string(ts.Fractions);
                p.expected.stored = DateText(ts.Year, ts.Month, ts.Day) + " " + TwoDigits(ts.Hour) + ":" +
                                    TwoDigits(ts.Minute) + ":" + TwoDigits(ts.Second) + "." +
                                    std::string(3 - ms.size(), '0') + ms + "0";
                p.shown = *p.expected.stored;
                p.set = [ts](void* row, int32_t o) { return Dbx().DBXWritableRow_SetTimeStamp(row, o, &ts); };
                break;
            }
            case Kind::Boolean: {
                const bool v = chance(0.5);
                p.expected.stored = v ? "TRUE" : "FALSE";
                p.shown = *p.expected.stored;
                p.set = [v](void* row, int32_t o) { return Dbx().DBXWritableRow_SetBoolean(row, o, v ? -1 : 0); };
                break;
            }
        }
        return p;
    }

    // The driver's reader gives the row as the client library read it: every column a text, 8-bit or wide as
    // the connection reports it.
    void compareWithDriver(const ClientSession::Row& expected) {
        ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(select_->handle(), 0, id_));
        ASSERT_EQ(0, select_->execute()) << select_->message();
        DBXReaderHandle reader = select_->reader();
        ASSERT_EQ(0, Dbx().DBXReader_Next(reader)) << Message(reader);
        for (std::size_t c = 0; c < kColumnCount; ++c) {
            const auto ordinal = int32_t(c);
            DBXBool isNull = 7;
            std::string text = "<not terminated>";
            if (ColumnOf(reader, ordinal).type == kWideString) {
                std::fill(wide_.begin(), wide_.end(), u'#');
                EXPECT_EQ(0, Dbx().DBXRow_GetWideString(reader, ordinal, wide_.data(), &isNull));
                const auto end = std::find(wide_.begin(), wide_.end(), u'\0');
                if (end != wide_.end()) text = U8(std::u16string(wide_.begin(), end));
            } else {
                std::fill(narrow_.begin(), narrow_.end(), '#');
                EXPECT_EQ(0, Dbx().DBXRow_GetString(reader, ordinal, narrow_.data(), &isNull));
                const auto end = std::find(narrow_.begin(), narrow_.end(), '\0');
                if (end != narrow_.end()) text.assign(narrow_.begin(), end);
            }
            EXPECT_EQ(expected[c].value_or("<null>"), isNull ? "<null>" : text)
                << "column " << kColumns[c].name << " read by the driver";
        }
        EXPECT_EQ(10, Dbx().DBXReader_Next(reader)) << "one row only";
        select_->closeReader();
    }

    // Over the whole table, not only the step's row.
    void checkNoTextExceedsItsColumn() {
        std::string beyond;
        for (const ColumnSpec& c : kColumns) {
            if (c.kind != Kind::Text) continue;
            beyond += std::string(beyond.empty() ? "" : " or ") +
                      (c.charset == Charset::None ? "octet_length(" : "char_length(") + c.name + ") > " +
                      std::to_string(c.length);
        }
        const auto rows = client_.query("select ID from T where " + beyond);
        for (const auto& row : rows) ADD_FAILURE() << "row " << row[0].value_or("?") << " holds a text beyond its column";
    }

    std::string path_;
    std::mt19937_64 random_;
    ClientSession client_;
    std::unique_ptr<Host> host_;
    std::unique_ptr<Command> select_;
    std::unique_ptr<Command> insert_;
    std::vector<Param> params_;
    std::vector<char> narrow_ = std::vector<char>(4096);  // the longest rendered column with room to spare
    std::vector<DBXWideChar> wide_ = std::vector<DBXWideChar>(4096);
    std::string sql_, hostName_;
    int32_t id_ = 0;
    bool lastFailed_ = false;
    bool prepared_ = false;
    bool unicode_ = false;
    HostCharset charset_ = HostCharset::Utf8;
};

// The seeds to run: the fixed ones, or those KES_DIFFERENTIAL_SEEDS names.
std::vector<uint64_t> Seeds() {
    const char* env = std::getenv("KES_DIFFERENTIAL_SEEDS");
    if (!env || !*env) return {std::begin(kFixedSeeds), std::end(kFixedSeeds)};
    const std::string text = env;
    const auto dash = text.find('-');
    const uint64_t first = dash == std::string::npos ? 1 : std::stoull(text.substr(0, dash));
    const uint64_t last = std::stoull(dash == std::string::npos ? text : text.substr(dash + 1));
    std::vector<uint64_t> seeds;
    for (uint64_t s = first; s <= last; ++s) seeds.push_back(s);
    return seeds;
}

class Differential : public kes::test::TempDatabaseTest {};

// The failures recorded so far in the running test.
int FailuresSoFar() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}

TEST_F(Differential, StoredValuesAreWhatWasSetAndNoTextExceedsItsColumn) {
    for (const uint64_t seed : Seeds()) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // Each seed on a table of its own.
        exec({"recreate table T (ID integer)", "drop table T", kCreateTable});
        Seed run(databasePath(), seed);
        const int before = FailuresSoFar();
        // A seed ends at its first failing step, the one to replay.
        for (int i = 0; i < kStepsPerSeed && FailuresSoFar() == before; ++i) run.step(i);
    }
}

}  // namespace

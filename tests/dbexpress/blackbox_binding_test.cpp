// Binding of input values through the loaded library where the command's parameters and the statement's
// described inputs disagree, and texts at the length of their column: a mismatch ends with the client's own
// error, no stored text ever exceeds its column (checked from a separate attachment), and a text too long for
// its column is refused with the column's own length.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/dbexpress/blackbox_fixture.h"

namespace {

using namespace kes::test::blackbox;

constexpr int32_t kInput = 1, kInputOutput = 3, kUnknownDirection = 0;
constexpr int32_t kAnsiString = 1, kInt32 = 6, kWideString = 26;

class Binding : public BlackBoxTest {
protected:
    Properties connectExtra() const override { return {{u"ServerCharSet", u"UTF8"}}; }

    // A second host on the same database with the given options.
    std::unique_ptr<Host> hostWith(Properties options) {
        auto h = std::make_unique<Host>();
        options.emplace_back(u"ServerCharSet", u"UTF8");
        EXPECT_EQ(0, h->connect(DatabaseProperties(databasePath(), options))) << Message(h->connection());
        return h;
    }
};

// Parameters that do not match the statement's inputs: the value of every kind, empty and NULL texts among
// them, reaches the client, which refuses the count; the command stays usable.
TEST_F(Binding, ParametersThatDoNotMatchTheStatementEndWithTheClientsError) {
    exec({"create table T (ID integer not null primary key, S varchar(10), X integer)",
          "create procedure P (A integer, B varchar(10)) returns (R integer) as begin R = A; end"});
    struct Case {
        const char* name;
        const char* sql;
        bool prepared;  // the connection's "Prepared"
        std::function<void(Command&)> set;
        const char* message;
        bool lastUnset = false;  // giving the last value then lets the statement run
    };
    const auto empty = [](Command& c) {
        c.declare(1, kInput, kAnsiString, 0, 10);
        ASSERT_EQ(0, Dbx().DBXWritableRow_SetString(c.handle(), 1, "", 0));
    };
    const auto emptyWide = [](Command& c) {
        c.declare(1, kInput, kWideString, 0, 10);
        ASSERT_EQ(0, Dbx().DBXWritableRow_SetWideString(c.handle(), 1, u"", 0));
    };
    const auto null = [](Command& c) {
        c.declare(1, kInput, kAnsiString, 0, 10);
        ASSERT_EQ(0, Dbx().DBXWritableRow_SetNull(c.handle(), 1));
    };
    const auto oneTooMany = [](Command& c) {
        for (int32_t i = 1; i <= 3; ++i) c.declare(i, kInput, kAnsiString, 0, 10);
        for (int32_t i = 1; i <= 3; ++i) ASSERT_EQ(0, Dbx().DBXWritableRow_SetString(c.handle(), i, "", 0));
    };
    const auto procedureOutputAs = [](int32_t direction) {
        return [direction](Command& c) {
            c.declare(1, kInput, kAnsiString, 0, 10);
            ASSERT_EQ(0, Dbx().DBXWritableRow_SetString(c.handle(), 1, "b", 1));
            c.declare(2, direction, kInt32);
            ASSERT_EQ(0, Dbx().DBXWritableRow_SetNull(c.handle(), 2));
        };
    };
    const char* const insert = "INSERT INTO T (ID, S, X) VALUES (?, ?, ?)";
    const char* const twoOfThree = "Wrong number of parameters (expected 3, got 2)";
    const Case cases[] = {
        {"empty text, last unset", insert, false, empty, twoOfThree, true},
        {"empty text, last unset, prepared", insert, true, empty, twoOfThree, true},
        {"empty wide text, last unset", insert, true, emptyWide, twoOfThree, true},
        {"null text, last unset", insert, false, null, twoOfThree, true},
        {"null text, last unset, prepared", insert, true, null, twoOfThree, true},
        {"one ordinal too many, not prepared", insert, false, oneTooMany,
         "Wrong number of parameters (expected 3, got 4)"},
        {"procedure output in-out", "EXECUTE PROCEDURE P(?, ?)", false, procedureOutputAs(kInputOutput),
         "Wrong number of parameters (expected 2, got 3)"},
        {"procedure output of unknown direction", "EXECUTE PROCEDURE P(?, ?)", false,
         procedureOutputAs(kUnknownDirection), "Wrong number of parameters (expected 2, got 3)"},
    };
    int32_t id = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto h = hostWith({{u"Prepared", k.prepared ? u"True" : u"False"}});
        Command c(h->connection());
        ASSERT_EQ(0, c.prepare(rtl::Utf8ToUtf16(k.sql))) << c.message();
        c.declare(0, kInput, kInt32);
        ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(c.handle(), 0, ++id));
        k.set(c);
        EXPECT_EQ(65535, c.execute());
        EXPECT_NE(std::string::npos, c.message().find(k.message)) << c.message();
        // The command is not stuck: the missing value given, the statement runs.
        if (!k.lastUnset) continue;
        c.declare(2, kInput, kInt32);
        ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(c.handle(), 2, 7));
        ASSERT_EQ(0, c.execute()) << c.message();
        EXPECT_EQ("7", scalar("select X from T where ID = " + std::to_string(id)));
    }
    EXPECT_EQ("0", scalar("select count(*) from T where X is null"));
}

// The ways a text reaches the server: 8-bit or wide setter, with "UseUnicode" and "Prepared" on and off.
struct TextRoute {
    bool unicode, prepared, wide;
    std::string name() const {
        return std::string(wide ? "SetWideString" : "SetString") + ", UseUnicode " + (unicode ? "True" : "False") +
               ", Prepared " + (prepared ? "True" : "False");
    }
};

std::vector<TextRoute> TextRoutes() {
    std::vector<TextRoute> routes;
    for (bool unicode : {false, true})
        for (bool prepared : {false, true})
            for (bool wide : {false, true}) routes.push_back({unicode, prepared, wide});
    return routes;
}

DBXResult SetText(Command& c, int32_t ordinal, const std::string& text, bool wide) {
    if (!wide) return Dbx().DBXWritableRow_SetString(c.handle(), ordinal, text.data(), int64_t(text.size()));
    const std::u16string w = rtl::Utf8ToUtf16(text);
    return Dbx().DBXWritableRow_SetWideString(c.handle(), ordinal, w.data(), int64_t(w.size()));
}

// A text longer than its column by trailing spaces alone is stored cut to the column: no stored value ever
// exceeds its column, and the other clients read and pass it on.
TEST_F(Binding, TextsBeyondTheirColumnBySpacesAreCutToIt) {
    exec({"create table T (ID integer not null primary key, V varchar(10) character set utf8)",
          "create procedure ECHO (S varchar(10) character set utf8) returns (R varchar(10) character set utf8) as "
          "begin R = S; suspend; end"});
    const std::string e = "\xC3\xA9";
    struct Case {
        std::string text, stored;
    };
    const Case cases[] = {
        {"abcdefghij" + std::string(30, ' '), "abcdefghij"},  // exactly the column's 40 bytes
        {"abcdefghij ", "abcdefghij"},
        {"abcdefghij" + std::string(31, ' '), "abcdefghij"},
        {e + e + e + e + e + e + e + e + e + e + "          ", e + e + e + e + e + e + e + e + e + e},
        {"abc  ", "abc  "},  // spaces within the column are the value's own
    };
    int32_t id = 0;
    for (const TextRoute& route : TextRoutes()) {
        SCOPED_TRACE(route.name());
        auto h = hostWith({{u"UseUnicode", route.unicode ? u"True" : u"False"},
                           {u"Prepared", route.prepared ? u"True" : u"False"}});
        Command c(h->connection());
        ASSERT_EQ(0, c.prepare(u"INSERT INTO T (ID, V) VALUES (?, ?)")) << c.message();
        c.declare(0, kInput, kInt32);
        c.declare(1, kInput, route.wide ? kWideString : kAnsiString, 0, 10);
        for (const Case& k : cases) {
            SCOPED_TRACE(std::to_string(k.text.size()) + " bytes");
            ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(c.handle(), 0, ++id));
            ASSERT_EQ(0, SetText(c, 1, k.text, route.wide));
            ASSERT_EQ(0, c.execute()) << c.message();
            const std::string where = " from T where ID = " + std::to_string(id);
            EXPECT_EQ(k.stored + "|", scalar("select V || '|'" + where));
            EXPECT_EQ(std::to_string(rtl::Utf8ToUtf16(k.stored).size()), scalar("select char_length(V)" + where));
            EXPECT_EQ(k.stored, scalar("select R from ECHO((select V" + where + "))"));
        }
    }
}

// A text too long for its column is refused with the column's own length and the text's, as the server
// counts them for any text: never with a length the value was declared with on its way.
TEST_F(Binding, TruncationMessagesNameTheColumnsLength) {
    exec({"create table T (ID integer not null primary key, V varchar(10) character set utf8, "
          "E varchar(8) character set utf8, N varchar(10) character set none, "
          "L varchar(10) character set iso8859_1)"});
    std::string emoji;  // eight characters of four bytes and one more: 33 bytes
    for (int i = 0; i < 8; ++i) emoji += "\xF0\x9F\x98\x80";
    emoji += "a";
    const std::string accents = [] {
        std::string s;
        for (int i = 0; i < 11; ++i) s += "\xC3\xA9";
        return s;
    }();
    struct Case {
        const char* column;
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        {"V", "abcdefghijk", "expected length 10, actual 11"},
        {"N", "abcdefghijk", "expected length 10, actual 11"},
        {"N", accents, "expected length 10, actual 22"},  // bytes, as the column counts them
        {"L", accents, "expected length 10, actual 11"},
        {"E", emoji, "expected length 32, actual 33"},  // beyond its bytes, bytes: a plain client is told the same
    };
    for (const TextRoute& route : TextRoutes()) {
        SCOPED_TRACE(route.name());
        auto h = hostWith({{u"UseUnicode", route.unicode ? u"True" : u"False"},
                           {u"Prepared", route.prepared ? u"True" : u"False"}});
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.column) + " with " + std::to_string(k.text.size()) + " bytes");
            Command c(h->connection());
            ASSERT_EQ(0, c.prepare(u"INSERT INTO T (ID, " + rtl::Utf8ToUtf16(k.column) + u") VALUES (1, ?)"));
            c.declare(0, kInput, route.wide ? kWideString : kAnsiString, 0, 20);
            ASSERT_EQ(0, SetText(c, 0, k.text, route.wide));
            EXPECT_EQ(65535, c.execute());
            EXPECT_NE(std::string::npos, c.message().find(k.message)) << c.message();
        }
    }
    EXPECT_EQ("0", scalar("select count(*) from T"));
}

}  // namespace

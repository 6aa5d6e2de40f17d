// Binding of input values through the loaded library where the command's parameters and the statement's
// described inputs disagree: a mismatch ends with the client's own error.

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

}  // namespace

// Text handling of the command-line host: result tables, CSV, script splitting and parameter specs.

#include <gtest/gtest.h>

#include "framework/dbx_session.h"
#include "framework/procedure_outputs.h"
#include "framework/result_table.h"
#include "framework/sql_script.h"
#include "framework/statement_runner.h"

namespace {

using framework::ResultTable;

// Each column is as wide as its widest header or cell, counted in characters. "Zoë" is 4 bytes but
// 3 characters, and "<null>" makes NAME 6 wide. Columns are joined by " | " and the rule row by
// "-+-", giving "---" + "-+-" + "------". Right-aligned columns pad on the left, headers included.
TEST(ResultTable, AlignedColumnsCountCharactersAndShowNulls) {
    ResultTable t;
    t.Headers = {"ID", "NAME"};
    t.RightAligned = {true, false};
    t.Rows = {{std::string("1"), std::string("Zoë")}, {std::string("120"), std::nullopt}};
    EXPECT_EQ(framework::FormatAligned(t),
              " ID | NAME  \n"
              "----+-------\n"
              "  1 | Zoë   \n"
              "120 | <null>\n");
}

// Newline and tab become spaces, so "a b c" sets the width to 5 and NOTE is padded to it.
TEST(ResultTable, AlignedCellsStayOnOneLine) {
    ResultTable t;
    t.Headers = {"NOTE"};
    t.Rows = {{std::string("a\nb\tc")}};
    EXPECT_EQ(framework::FormatAligned(t), "NOTE \n-----\na b c\n");
}

// A field is quoted only for a comma, quote or newline, with inner quotes doubled. A null is an
// empty unquoted field. Rows end in CRLF, while a newline inside a quoted field stays LF.
TEST(ResultTable, CsvQuotesOnlyWhatNeedsIt) {
    ResultTable t;
    t.Headers = {"A", "B,C"};
    t.Rows = {{std::string("x"), std::string("say \"hi\"")}, {std::nullopt, std::string("l1\nl2")}};
    EXPECT_EQ(framework::FormatCsv(t), "A,\"B,C\"\r\nx,\"say \"\"hi\"\"\"\r\n,\"l1\nl2\"\r\n");
}

// A lone CR and a CRLF each become one LF, so a trailing CR gives a trailing LF.
TEST(HostMessages, CarriageReturnsBecomeLineBreaks) {
    EXPECT_EQ(framework::MessageLines("a.\rb\rc"), "a.\nb\nc");
    EXPECT_EQ(framework::MessageLines("a\r\nb\r"), "a\nb\n");
    EXPECT_EQ(framework::MessageLines("one line"), "one line");
}

// Whitespace runs collapse to one space and the ends are trimmed. Metadata requests get "META " in
// front. Text over 40 characters keeps the whole words that fit and adds " ...".
TEST(HostMessages, StatementsNamedByNumberAndFirstWords) {
    auto caption = [](bool meta, const std::string& text) {
        framework::Statement s;
        s.IsMetaData = meta;
        s.Text = text;
        return framework::StatementCaption(s, 3);
    };
    EXPECT_EQ(caption(false, "SELECT 1 FROM RDB$DATABASE"), "statement 3 \"SELECT 1 FROM RDB$DATABASE\"");
    EXPECT_EQ(caption(true, "GetTables %"), "statement 3 \"META GetTables %\"");
    EXPECT_EQ(caption(false, "  SELECT\r\n\tA,   B\nFROM T  "), "statement 3 \"SELECT A, B FROM T\"");
    // Forty characters, not bytes; a first word longer than that is cut.
    const std::string forty = "INSERT INTO T VALUES ('\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9 abcdefghijk";
    // Counts for the sample: 23 characters before the five é, which bring it to 28, then a space
    // and 11 letters make exactly 40.
    EXPECT_EQ(caption(false, forty), "statement 3 \"" + forty + "\"");
    EXPECT_EQ(caption(false, forty + "l')"),
              "statement 3 \"INSERT INTO T VALUES ('\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9 ...\"");
    EXPECT_EQ(caption(false, std::string(50, 'x')), "statement 3 \"" + std::string(40, 'x') + " ...\"");
    // A byte that starts no character is named U+FFFD.
    EXPECT_EQ(caption(false, "SELECT '\xe9'"), "statement 3 \"SELECT '\xef\xbf\xbd'\"");
}

// The offset is in bytes. A lead byte cut off at the end (C3 at offset 2) and ED A0 80, an encoded
// surrogate, are both reported at their first byte.
TEST(HostMessages, Utf8FaultNamesTheFirstWrongByte) {
    EXPECT_EQ(framework::Utf8Fault("caf\xc3\xa9 \xf0\x9f\x98\x80"), "");
    EXPECT_EQ(framework::Utf8Fault("caf\xe9"), "not UTF-8: byte E9 at offset 3 starts no character");
    EXPECT_EQ(framework::Utf8Fault("ab\xc3"), "not UTF-8: byte C3 at offset 2 starts no character");
    EXPECT_EQ(framework::Utf8Fault("\xed\xa0\x80"), "not UTF-8: byte ED at offset 0 starts no character");
}

// A ';' inside quotes or comments does not end a statement. SET TERM in any case changes the
// terminator and is not itself returned. Empty statements are dropped, trailing blanks trimmed,
// and the last statement needs no terminator.
TEST(SqlScript, TerminatorsQuotesCommentsAndSetTerm) {
    const auto s = framework::SplitSqlScript(
        "CREATE TABLE T (A VARCHAR(5));\n"
        "-- a comment; with a semicolon\n"
        "INSERT INTO T VALUES ('a;b');  /* block ; comment */ INSERT INTO \"T\" VALUES ('it''s');\n"
        "SET TERM ^ ;\n"
        "CREATE PROCEDURE P AS BEGIN EXIT; END^\n"
        "set term ; ^\n"
        "SELECT * FROM T;   \n  ;\n"
        "SELECT 1 FROM RDB$DATABASE");
    ASSERT_EQ(s.size(), 6u);
    EXPECT_EQ(s[0], "CREATE TABLE T (A VARCHAR(5))");
    EXPECT_EQ(s[1], "INSERT INTO T VALUES ('a;b')");
    EXPECT_EQ(s[2], "INSERT INTO \"T\" VALUES ('it''s')");
    EXPECT_EQ(s[3], "CREATE PROCEDURE P AS BEGIN EXIT; END");
    EXPECT_EQ(s[4], "SELECT * FROM T");
    EXPECT_EQ(s[5], "SELECT 1 FROM RDB$DATABASE");
}

// The "META " prefix is removed and marks the statement as a catalogue request.
TEST(SqlScript, MetaLinesBecomeCatalogueRequests) {
    const auto s = framework::StatementsFromScript("META GetTables %;\nSELECT 1 FROM RDB$DATABASE;");
    ASSERT_EQ(s.size(), 2u);
    EXPECT_TRUE(s[0].IsMetaData);
    EXPECT_EQ(s[0].Text, "GetTables %");
    EXPECT_FALSE(s[1].IsMetaData);
}

// The spec splits at its first colon only, so "str:a:b" keeps "a:b". "null:" and "out:" name the
// type after them, and memo is a blob with the memo subtype. A missing or unknown type throws
// invalid_argument.
TEST(ParamSpec, TypesNullsAndOutputs) {
    auto p = framework::ParseParamSpec("int:42");
    EXPECT_EQ(p.Type, framework::dbxInt32);
    EXPECT_EQ(p.Text, "42");
    EXPECT_FALSE(p.IsNull);
    p = framework::ParseParamSpec("str:a:b");
    EXPECT_EQ(p.Type, framework::dbxString);
    EXPECT_EQ(p.Text, "a:b");
    p = framework::ParseParamSpec("null:date");
    EXPECT_EQ(p.Type, framework::dbxDate);
    EXPECT_TRUE(p.IsNull);
    p = framework::ParseParamSpec("out:bigint");
    EXPECT_EQ(p.Type, framework::dbxInt64);
    EXPECT_EQ(p.Direction, framework::dbxParamOut);
    p = framework::ParseParamSpec("memo:text");
    EXPECT_EQ(p.Type, framework::dbxBlob);
    EXPECT_EQ(p.SubType, framework::dbxSubMemo);
    EXPECT_THROW(framework::ParseParamSpec("42"), std::invalid_argument);
    EXPECT_THROW(framework::ParseParamSpec("float:1"), std::invalid_argument);
    EXPECT_THROW(framework::ParseParamSpec("null:nothing"), std::invalid_argument);
}

// A row holding only a null is written as "" so it does not read back as an empty line. With two
// columns, two nulls give a bare ",".
TEST(ResultTable, CsvRowOfOneNullIsOneEmptyField) {
    ResultTable t;
    t.Headers = {"N"};
    t.Rows = {{std::nullopt}, {std::string()}, {std::string("x")}};
    EXPECT_EQ(framework::FormatCsv(t), "N\r\n\"\"\r\n\"\"\r\nx\r\n");
    t.Headers = {"A", "B"};
    t.Rows = {{std::nullopt, std::nullopt}};
    EXPECT_EQ(framework::FormatCsv(t), "A,B\r\n,\r\n");
}

// Unquoted names are upper-cased; quoted ones keep their case with doubled quotes undone. "Pkg."
// splits off a package. A trailing ';', an unclosed quote, a missing name or a missing space
// between the words gives no call.
TEST(ProcedureOutputs, CalledProcedureAsTheCatalogueNamesIt) {
    struct Case {
        const char* Sql;
        std::optional<std::string> Package, Name;  // Name nullopt: no procedure call
    };
    const Case cases[] = {
        {"EXECUTE PROCEDURE P ?", std::nullopt, "P"},
        {"  execute\n procedure  long_texts(?, ?)", std::nullopt, "LONG_TEXTS"},
        {"EXECUTE PROCEDURE \"My \"\"Proc\"\"\" 1", std::nullopt, "My \"Proc\""},
        {"EXECUTE PROCEDURE Pkg.\"p$1\"", "PKG", "p$1"},
        {"EXECUTE PROCEDURE P_2", std::nullopt, "P_2"},
        {"EXECUTE PROCEDURE", std::nullopt, std::nullopt},
        {"EXECUTE PROCEDURE \"unclosed", std::nullopt, std::nullopt},
        {"EXECUTE PROCEDURE P;", std::nullopt, std::nullopt},
        {"EXECUTE BLOCK RETURNS (R INT) AS BEGIN R = 1; END", std::nullopt, std::nullopt},
        {"EXECUTEPROCEDURE P", std::nullopt, std::nullopt},
        {"SELECT * FROM P", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto called = framework::CalledProcedure(c.Sql);
        // ASSERT stops this test on a mismatch, so *c.Name below is only reached when both have a
        // value.
        ASSERT_EQ(called.has_value(), c.Name.has_value()) << c.Sql;
        if (!called) continue;
        EXPECT_EQ(called->Name, *c.Name) << c.Sql;
        EXPECT_EQ(called->Package, c.Package) << c.Sql;
    }
}

// Output parameters take the described texts in order, and input parameters are skipped. out:str
// takes the third field (3600). out:wstr takes the smaller of twice the first field and the second
// field: 150*2 = 300, and 12000 for 12000*2 against 12000. A nullopt or a missing entry leaves 0.
TEST(ProcedureOutputs, OutputTextsTakeTheDescribedLength) {
    auto spec = [](const char* s) { return framework::ParseParamSpec(s); };
    std::vector<framework::ParamValue> params = {spec("int:1"),       spec("out:str"),  spec("out:wstr"),
                                                 spec("out:int"),     spec("out:wstr"), spec("out:str")};
    const std::vector<std::optional<framework::DescribedText>> outputs = {
        framework::DescribedText{300, 1200, 3600}, framework::DescribedText{150, 600, 600}, std::nullopt,
        framework::DescribedText{12000, 12000, 36000}};
    framework::DeclareDescribedLengths(params, outputs);
    EXPECT_EQ(params[0].Size, 0);
    EXPECT_EQ(params[1].Size, 3600);  // bytes of UTF-8
    EXPECT_EQ(params[2].Size, 300);   // UTF-16 units: each character may take two
    EXPECT_EQ(params[3].Size, 0);
    EXPECT_EQ(params[4].Size, 12000);  // and each takes at least one byte
    EXPECT_EQ(params[5].Size, 0);  // not described: the default
}

// Day 1 is 0001-01-01. Times are in milliseconds: 86338007 gives 23:59:58.007, and the fraction is
// printed only when it is not zero.
TEST(RowTexts, DayNumbersTimesAndTimeStamps) {
    EXPECT_EQ(framework::DayNumberText(1), "0001-01-01");
    EXPECT_EQ(framework::DayNumberText(693594), "1899-12-30");
    EXPECT_EQ(framework::DayNumberText(738916), "2024-01-31");
    EXPECT_EQ(framework::TimeOfDayText(0), "00:00:00");
    EXPECT_EQ(framework::TimeOfDayText(((23 * 60 + 59) * 60 + 58) * 1000 + 7), "23:59:58.007");
    DBXTimeStamp ts{};
    ts.Year = 2024;
    ts.Month = 2;
    ts.Day = 29;
    ts.Hour = 13;
    ts.Minute = 5;
    ts.Second = 9;
    EXPECT_EQ(framework::TimeStampText(ts), "2024-02-29 13:05:09");
}

}  // namespace

// Text handling of the command-line host: result tables, CSV, script splitting and parameter specs.

#include <gtest/gtest.h>

#include "framework/dbx_session.h"
#include "framework/result_table.h"
#include "framework/sql_script.h"
#include "framework/statement_runner.h"

namespace {

using framework::ResultTable;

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

TEST(ResultTable, AlignedCellsStayOnOneLine) {
    ResultTable t;
    t.Headers = {"NOTE"};
    t.Rows = {{std::string("a\nb\tc")}};
    EXPECT_EQ(framework::FormatAligned(t), "NOTE \n-----\na b c\n");
}

TEST(ResultTable, CsvQuotesOnlyWhatNeedsIt) {
    ResultTable t;
    t.Headers = {"A", "B,C"};
    t.Rows = {{std::string("x"), std::string("say \"hi\"")}, {std::nullopt, std::string("l1\nl2")}};
    EXPECT_EQ(framework::FormatCsv(t), "A,\"B,C\"\r\nx,\"say \"\"hi\"\"\"\r\n,\"l1\nl2\"\r\n");
}

TEST(HostMessages, CarriageReturnsBecomeLineBreaks) {
    EXPECT_EQ(framework::MessageLines("a.\rb\rc"), "a.\nb\nc");
    EXPECT_EQ(framework::MessageLines("a\r\nb\r"), "a\nb\n");
    EXPECT_EQ(framework::MessageLines("one line"), "one line");
}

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

TEST(SqlScript, MetaLinesBecomeCatalogueRequests) {
    const auto s = framework::StatementsFromScript("META GetTables %;\nSELECT 1 FROM RDB$DATABASE;");
    ASSERT_EQ(s.size(), 2u);
    EXPECT_TRUE(s[0].IsMetaData);
    EXPECT_EQ(s[0].Text, "GetTables %");
    EXPECT_FALSE(s[1].IsMetaData);
}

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

/*
 * Tests the filter language of TMemData. MatchesMask and UnquoteLiteral are checked on their own,
 * then filter texts are set with SetFilterText and applied with FilterUpdated over five fixed
 * rows. Passing reads back the Two Words column, whose values 1 to 5 number the rows, so each
 * expectation lists the rows a filter lets through. Other tests check the tree built by
 * TFilterExpression::Create, the texts it rejects with their messages, and the
 * FFilterCaseInsensitive and FFilterNoPartialCompare switches.
 */
#include <gtest/gtest.h>

#include "core/data_filter.h"
#include "core/mem_data_set.h"
#include "mem_data_fixture.h"
#include "rtl/exceptions.h"

namespace {

using namespace core;
using kes::test::AddField;
using kes::test::AppendRow;
using kes::test::Column;
using kes::test::OpenWithFields;
using kes::test::Texts;

TEST(FilterMask, Patterns) {
    struct Case {
        const char16_t* s;
        const char16_t* mask;
        bool noPartial;
        bool match;
    };
    // % stands for any run and _ for one character, and a backslash makes either literal. The mask
    // has to cover the whole text, so %b fails on abc. * works as a wildcard when noPartial is
    // false; with noPartial set, a* fails on abc and matches only the text a*.
    const Case cases[] = {
        {u"John", u"Jo%", false, true},   {u"John", u"J_hn", false, true},  {u"John", u"j%", false, false},
        {u"A%", u"A\\%", false, true},    {u"AB", u"A\\%", false, false},   {u"abc", u"*c", false, true},
        {u"abc", u"a*", true, false},     {u"a*", u"a*", true, true},       {u"", u"", false, true},
        {u"", u"%", false, true},         {u"abc", u"a%c%", false, true},   {u"abc", u"%b", false, false},
        {u"a_c", u"a\\_c", false, true},  {u"abc", u"a\\_c", false, false}, {u"ab", u"abc", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(rtl::Utf16ToUtf8(c.s) + " ~ " + rtl::Utf16ToUtf8(c.mask));
        EXPECT_EQ(c.match, MatchesMask(c.s, c.mask, c.noPartial));
    }
}

TEST(FilterLiteral, DoubledApostrophes) {
    // A doubled apostrophe becomes one, and a single one ends the text, so it's gives it.
    EXPECT_EQ(u"it's", UnquoteLiteral(u"it''s"));
    EXPECT_EQ(u"it", UnquoteLiteral(u"it's"));
    EXPECT_EQ(u"", UnquoteLiteral(u""));
}

// Rows: A, B, C, X numbers, Name text, D date.
class FilterTest : public ::testing::Test {
protected:
    void SetUp() override {
        a = AddField(data, u"A", dtInt32);
        b = AddField(data, u"B", dtInt32);
        c = AddField(data, u"C", dtInt32);
        x = AddField(data, u"X", dtFloat);
        name = AddField(data, u"Name", dtExtString);
        d = AddField(data, u"D", dtDate);
        two = AddField(data, u"Two Words", dtInt32);
        OpenWithFields(data);
        const auto date = [](int y, int m, int dd) { return rtl::Variant::FromDate(rtl::EncodeDate(y, m, dd)); };
        const auto n = [](std::int32_t v) { return rtl::Variant(v); };
        const auto s = [](const char16_t* t) { return rtl::Variant::FromUString(t); };
        // Row 4 holds a null Name and D, row 3 an empty Name, and rows 1 and 5 the same date; the
        // last value numbers the rows 1 to 5.
        AppendRow(data, {n(1), n(9), n(9), rtl::Variant(1.0), s(u"John"), date(2020, 1, 1), n(1)});
        AppendRow(data, {n(0), n(2), n(3), rtl::Variant(5.0), s(u"A%"), date(2021, 6, 1), n(2)});
        AppendRow(data, {n(0), n(2), n(4), rtl::Variant(2.5), s(u""), date(2022, 1, 1), n(3)});
        AppendRow(data, {n(2), n(0), n(0), rtl::Variant(6.0), rtl::Variant::Null(), rtl::Variant::Null(), n(4)});
        AppendRow(data, {n(3), n(3), n(3), rtl::Variant(0.5), s(u"it's"), date(2020, 1, 1), n(5)});
    }
    // The A values of the rows that pass the filter.
    std::vector<std::u16string> Passing(const std::u16string& filter) {
        // SetFilterText parses and rejects bad text, while FilterUpdated evaluates it over the
        // rows, which is where conversion errors surface. The returned Two Words values are the
        // numbers of the passing rows.
        data.SetFilterText(filter);
        data.FilterUpdated();
        return Column(data, two);
    }
    TMemData data;
    TFieldDesc *a{}, *b{}, *c{}, *x{}, *name{}, *d{}, *two{};
};

TEST_F(FilterTest, EvaluationTable) {
    struct Case {
        const char16_t* filter;
        std::vector<std::u16string> rows;
    };
    // AND binds tighter than OR. In the first text, row 1 passes on A = 1 and row 2 on B = 2 AND C
    // = 3, while the bracketed form drops row 1 because its C is 9. BETWEEN includes both bounds,
    // = on text matches masks, NOT LIKE lets the null Name of row 4 through, and '6' in the list
    // matches X = 6.0 of row 4.
    const Case cases[] = {
        {u"A = 1 OR B = 2 AND C = 3", Texts({u"1", u"2"})},
        {u"(A = 1 OR B = 2) AND C = 3", Texts({u"2"})},
        {u"X BETWEEN 1 AND 5", Texts({u"1", u"2", u"3"})},
        {u"X NOT BETWEEN 1 AND 5", Texts({u"4", u"5"})},
        {u"X IN (1, 2.5 '6')", Texts({u"1", u"3", u"4"})},
        {u"X NOT IN (1, 2.5)", Texts({u"2", u"4", u"5"})},
        {u"Name = 'Jo%'", Texts({u"1"})},
        {u"Name = 'J_hn'", Texts({u"1"})},
        {u"Name LIKE 'A\\%'", Texts({u"2"})},
        {u"Name NOT LIKE 'J%'", Texts({u"2", u"3", u"4", u"5"})},
        {u"Name IS NULL", Texts({u"4"})},
        {u"Name IS NOT NULL", Texts({u"1", u"2", u"3", u"5"})},
        {u"Name = ''", Texts({u"3"})},
        {u"Name = 'it''s'", Texts({u"5"})},
        {u"Name IN ('it''s', 'John')", Texts({u"1", u"5"})},
        {u"NOT A = 0", Texts({u"1", u"4", u"5"})},
        {u"A > 0 AND X <= 1", Texts({u"1", u"5"})},
        {u"A <> 0", Texts({u"1", u"4", u"5"})},
        {u"X > -1", Texts({u"1", u"2", u"3", u"4", u"5"})},
        {u"D = '2020-01-01'", Texts({u"1", u"5"})},
        {u"D > '2020-12-31'", Texts({u"2", u"3"})},
        {u"[Two Words] = 4", Texts({u"4"})},
        {u"TRUE", Texts({u"1", u"2", u"3", u"4", u"5"})},
        {u"FALSE OR A = 3", Texts({u"5"})},
        {u"UPPER(Name) = 'JOHN'", Texts({u"1"})},
        {u"   ", Texts({u"1", u"2", u"3", u"4", u"5"})},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(rtl::Utf16ToUtf8(cs.filter));
        EXPECT_EQ(cs.rows, Passing(cs.filter));
        // The record count follows the filter and equals the number of passing rows.
        EXPECT_EQ(static_cast<int>(cs.rows.size()), data.GetRecordCount());
    }
}

TEST_F(FilterTest, GroupingOfTheTree) {
    auto expr = TFilterExpression::Create(u"A = 1 OR B = 2 AND C = 3", data.Fields());
    ASSERT_TRUE(expr);
    const TExpressionNode* root = expr->Root();
    // The root is the OR, with the AND as its right operand, which shows AND was grouped first.
    ASSERT_EQ(ntOr, root->NodeType);
    EXPECT_EQ(ntEqual, root->LeftOperand->NodeType);
    EXPECT_EQ(ntAnd, root->RightOperand->NodeType);

    auto list = TFilterExpression::Create(u"X IN (1, 2.5 'a')", data.Fields());
    // For IN, the value list is the right operand of the root.
    const TExpressionNode* in = list->Root()->RightOperand;
    ASSERT_TRUE(in->IsList);
    ASSERT_EQ(3u, in->Values.size());
    // Integer literals become 64-bit integers, decimals become doubles, and quoted items become
    // strings.
    EXPECT_EQ(rtl::varInt64, in->Values[0].kind());
    EXPECT_EQ(rtl::varDouble, in->Values[1].kind());
    EXPECT_EQ(u"a", in->Values[2].toString());

    auto between = TFilterExpression::Create(u"X BETWEEN 1 AND 5", data.Fields());
    // BETWEEN is built as an AND of the lower and the upper comparison.
    EXPECT_EQ(ntAnd, between->Root()->NodeType);
    EXPECT_EQ(between->Root()->LeftOperand->LeftOperand, between->Root()->RightOperand->LeftOperand)
        << "both halves share the left operand";
    // Text with only blanks and tabs yields no expression at all.
    EXPECT_EQ(nullptr, TFilterExpression::Create(u" \t", data.Fields()));
}

TEST_F(FilterTest, IllegalTexts) {
    const char16_t* illegal[] = {u"X BETWEEN 1 AND -5", u"X NOT BETWEEN -1 AND 5", u"X IN ()", u"X =",
                                 u"X = 1 2",          u"A IS 5",                 u"(A = 1",  u"X IN (1",
                                 u"LOWER(1) = 'a'",   u"A NOT 1",                u"- A = 1"};
    // Every listed text, from a missing operand or bracket to a function applied to a literal,
    // raises the same generic message.
    for (const char16_t* text : illegal) {
        SCOPED_TRACE(rtl::Utf16ToUtf8(text));
        try {
            TFilterExpression::Create(text, data.Fields());
            ADD_FAILURE() << "accepted";
        } catch (const rtl::Exception& e) {
            EXPECT_EQ(u"Illegal filter expression", e.message());
        }
    }
    try {
        // An unknown field name gives its own message, which names the field.
        TFilterExpression::Create(u"Y = 1", data.Fields());
        ADD_FAILURE();
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(u"Field Y not found", e.message());
    }
}

TEST_F(FilterTest, ABadTextKeepsTheOldFilter) {
    data.SetFilterText(u"A = 0");
    // The rejected text leaves both the filter text and the filter in place, so rows 2 and 3 still
    // pass after FilterUpdated.
    EXPECT_THROW(data.SetFilterText(u"A = "), rtl::Exception);
    EXPECT_EQ(u"A = 0", data.FilterText());
    data.FilterUpdated();
    EXPECT_EQ(Texts({u"2", u"3"}), Column(data, two));
}

TEST_F(FilterTest, CaseInsensitiveModeAndFunctions) {
    // With the switch on, = on text ignores case, so LOWER(Name) = 'JOHN' passes too; with it off,
    // only the exact lower-case literal matches.
    data.FFilterCaseInsensitive = true;
    EXPECT_EQ(Texts({u"1"}), Passing(u"Name = 'JOHN'"));
    EXPECT_EQ(Texts({u"1"}), Passing(u"LOWER(Name) = 'john'"));
    EXPECT_EQ(Texts({u"1"}), Passing(u"LOWER(Name) = 'JOHN'"));
    data.FFilterCaseInsensitive = false;
    EXPECT_EQ(Texts({}), Passing(u"Name = 'JOHN'"));
    EXPECT_EQ(Texts({u"1"}), Passing(u"LOWER(Name) = 'john'"));
}

TEST_F(FilterTest, NoPartialCompareLeavesPatternsToLike) {
    // With partial compare off, = compares the literal text, so 'A%' finds row 2, whose Name is
    // A%, and 'Jo%' finds nothing, while LIKE keeps its patterns.
    data.FFilterNoPartialCompare = true;
    EXPECT_EQ(Texts({u"2"}), Passing(u"Name = 'A%'"));
    EXPECT_EQ(Texts({}), Passing(u"Name = 'Jo%'"));
    EXPECT_EQ(Texts({u"1"}), Passing(u"Name LIKE 'Jo%'"));
}

TEST_F(FilterTest, TextThatIsNoDateFailsTheEvaluation) {
    // The text is accepted when set; the failure to read soon as a date comes only at evaluation.
    data.SetFilterText(u"D = 'soon'");
    EXPECT_THROW(data.FilterUpdated(), rtl::EConvertError);
}

}  // namespace

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <cstring>

#include "core/clr_classes.h"
#include "core/sql_lexer.h"
#include "rtl/exceptions.h"
#include "rtl/streams.h"
#include "rtl/text.h"

namespace {

using core::lcBlank;
using core::lcComment;
using core::lcEnd;
using core::lcIdent;
using core::lcNumber;
using core::lcString;
using core::lcSymbol;
using core::TParser;
using core::TSQLParser;

using Lexems = std::vector<std::pair<int, std::u16string>>;

// Every lexem up to and including the end.
Lexems All(TParser& p) {
    Lexems out;
    for (;;) {
        std::u16string lexem;
        const int code = p.GetNext(lexem);
        out.emplace_back(code, lexem);
        if (code == lcEnd) return out;
    }
}

Lexems SQL(std::u16string_view text) {
    TSQLParser p(text);
    return All(p);
}

TEST(SqlLexer, StatementLexemsAndCodes) {
    EXPECT_EQ((Lexems{{141, u"SELECT"}, {lcIdent, u"a"}, {lcSymbol, u"<"}, {lcSymbol, u">"}, {lcIdent, u"b"},
                      {115, u"FROM"}, {lcIdent, u"t"}, {lcEnd, u""}}),
              SQL(u"SELECT a<>b FROM t"));
    EXPECT_EQ((Lexems{{120, u"INSERT"}, {122, u"INTO"}, {lcIdent, u"T"}, {8, u"("}, {lcIdent, u"A"}, {12, u","},
                      {lcIdent, u"B"}, {9, u")"}, {151, u"VALUES"}, {8, u"("}, {16, u":"}, {lcIdent, u"P1"},
                      {12, u","}, {21, u"?"}, {9, u")"}, {17, u";"}, {lcEnd, u""}}),
              SQL(u"insert into T(A, B) values (:P1, ?);"));
    // Identifiers take digits, "$", "_" and, for SQL, "#"; non-ASCII characters are letters.
    EXPECT_EQ((Lexems{{lcIdent, u"a1$b"}, {lcIdent, u"#tmp"}, {lcIdent, u"_x"}, {lcIdent, u"\u00e9t\u00e9"},
                      {lcEnd, u""}}),
              SQL(u"a1$b #tmp _x \u00e9t\u00e9"));
    // A word that merely starts with a keyword is an identifier.
    EXPECT_EQ((Lexems{{lcIdent, u"selected"}, {lcIdent, u"fromage"}, {lcEnd, u""}}), SQL(u"selected fromage"));
}

TEST(SqlLexer, KeywordCaseFollowsUppered) {
    TSQLParser p(u"select SeLeCt");
    EXPECT_EQ((Lexems{{141, u"SELECT"}, {141, u"SELECT"}, {lcEnd, u""}}), All(p));
    TSQLParser q(u"select SeLeCt \u00e9");
    q.Uppered = false;
    EXPECT_EQ((Lexems{{141, u"select"}, {141, u"SeLeCt"}, {lcIdent, u"\u00e9"}, {lcEnd, u""}}), All(q));
}

TEST(SqlLexer, KeywordTableHoldsTheListedKeywords) {
    const core::TIntValueStringList& kw = core::SQLKeywordLexems();
    EXPECT_EQ(50, kw.GetCount());
    for (int i = 0; i < kw.GetCount(); ++i) {
        EXPECT_NE(121, kw.GetValue(i));
        EXPECT_NE(132, kw.GetValue(i));
        // Each keyword, written in lower case, lexes to its own code.
        TSQLParser p(rtl::LowerCaseAscii(kw.GetKey(i)));
        EXPECT_EQ(kw.GetValue(i), p.GetNextToken()) << rtl::Utf16ToUtf8(kw.GetKey(i));
    }
    const std::pair<std::u16string_view, int> spot[] = {{u"ALL", 100},     {u"FETCH", 113}, {u"LIMIT", 126},
                                                        {u"SAVEPOINT", 140}, {u"INTO", 122},  {u"OR", 133},
                                                        {u"VALUES", 151},  {u"WITH", 150},  {u"RETURNING", 137}};
    for (const auto& [word, code] : spot) EXPECT_EQ(code, SQL(word).front().first) << rtl::Utf16ToUtf8(word);
    // The base lexer knows only AND, NOT, OR.
    TParser base(u"a and not b or select");
    EXPECT_EQ((Lexems{{lcIdent, u"a"}, {29, u"AND"}, {30, u"NOT"}, {lcIdent, u"b"}, {31, u"OR"},
                      {lcIdent, u"select"}, {lcEnd, u""}}),
              All(base));
}

TEST(SqlLexer, QuotedIdentifiersAndStrings) {
    EXPECT_EQ((Lexems{{lcIdent, u"\"select\""}, {14, u"."}, {lcIdent, u"\"A b\""}, {lcEnd, u""}}),
              SQL(u"\"select\".\"A b\""));
    // Nothing is escaped: a doubled quote ends one literal and starts the next.
    EXPECT_EQ((Lexems{{lcString, u"it"}, {lcString, u"s"}, {lcEnd, u""}}), SQL(u"'it''s'"));
    TSQLParser quoted(u"'it''s' ''");
    quoted.QuotedString = true;
    EXPECT_EQ((Lexems{{lcString, u"'it'"}, {lcString, u"'s'"}, {lcString, u"''"}, {lcEnd, u""}}), All(quoted));
    EXPECT_EQ((Lexems{{lcString, u""}, {lcEnd, u""}}), SQL(u"''"));
    // A quoted name runs on over a doubled quote, one quote of the name, as the engine reads it.
    EXPECT_EQ((Lexems{{16, u":"}, {lcIdent, u"\"a\"\"b\""}, {14, u"."}, {lcIdent, u"\"\"\"\""}, {lcIdent, u"\"x\""},
                      {lcEnd, u""}}),
              SQL(u":\"a\"\"b\".\"\"\"\" \"x\""));
    EXPECT_EQ((Lexems{{lcIdent, u"\"\""}, {lcIdent, u"\"a\"\" b"}, {lcEnd, u""}}), SQL(u"\"\" \"a\"\" b"));
    // Unterminated literals and identifiers run to the end without an error.
    EXPECT_EQ((Lexems{{lcString, u"abc "}, {lcEnd, u""}}), SQL(u"'abc "));
    EXPECT_EQ((Lexems{{lcIdent, u"\"abc"}, {lcEnd, u""}}), SQL(u"\"abc"));
    // The base lexer takes both quote characters as string quotes.
    TParser base(u"\"a b\" 'c'");
    EXPECT_EQ((Lexems{{lcString, u"a b"}, {lcString, u"c"}, {lcEnd, u""}}), All(base));
}

// The RETURNING that starts the clause of an INSERT, UPDATE, DELETE or MERGE, as the engine's grammar places it: at
// the top level after the statement's body, where neither a column nor an alias reads; elsewhere, and in any other
// statement, RETURNING is a name.
TEST(SqlLexer, ReturningClauseStartsWhereTheEnginePlacesIt) {
    // The character offset of the clause's RETURNING; -1 without one.
    auto clause = [](std::u16string_view sql) {
        TSQLParser p(sql);
        p.OmitComment = true;
        p.QuotedString = true;
        core::TReturningClauseScan scan(sql);
        for (int code = p.GetNextToken(); code != lcEnd; code = p.GetNextToken())
            if (scan.Take(code, p.LexemPos(), p.LexemLength())) return p.LexemPos() - 1;
        return -1;
    };
    const struct {
        const char16_t* sql;
        int at;
    } cases[] = {
        {u"insert into t (a) values (1) returning a", 29},
        {u"INSERT INTO T DEFAULT VALUES RETURNING A", 29},
        {u"update or insert into t (a) values (1) matching (a) returning a", 52},
        {u"update t set a = 'x' where b = 1 returning a, b", 33},
        {u"delete from t returning a", 14},
        {u"delete from t where a = ? returning a", 26},
        {u"merge into t using s on t.a = s.a when matched then delete returning t.a", 59},
        {u"update t set a = 1 returning left(a, 1)", 19},
        {u"update t set a = 1 returning -a", 19},
        {u"update t set a = 1 returning (a)", 19},
        {u"update t set a = 1 returning 'x', \"RETURNING\"", 19},
        {u"update t set a = 1 order by a desc rows 1 returning a", 42},
        {u"update t set a = case when b = 1 then 2 end returning a", 44},
        // Aliases: after AS, or before what may follow an alias.
        {u"update t as returning set a = 1", -1},
        {u"update t returning set a = 1", -1},
        {u"delete from t returning where a = 1", -1},
        {u"delete from t returning", -1},
        {u"delete from t returning;", -1},
        {u"insert into t select a from s returning", -1},
        {u"insert into t select a from s returning left join u on 1 = 1", -1},
        {u"insert into t select a from s returning natural join u", -1},
        {u"insert into t select a returning from s", -1},
        {u"insert into t select a returning, b from s", -1},
        {u"insert into t select a from (select 1 as a from s) returning", -1},
        {u"merge into t returning using s on returning.a = s.a when matched then delete", -1},
        // An alias, then the clause.
        {u"delete from t returning returning a", 24},
        {u"delete from t returning where a = 1 returning returning.a", 36},
        {u"insert into t select a from s returning returning returning", 40},
        {u"insert into t select returning a from s returning a", 40},
        // The clause, then a column and an alias named RETURNING.
        {u"insert into t (a) values (1) returning returning", 29},
        {u"insert into t (a) values (1) returning returning, a", 29},
        {u"update t set a = 1 returning returning.a, b returning", 19},
        // A column where a value stands.
        {u"update t set a = 1 where b = returning", -1},
        {u"update t set a = 1 where b = returning returning a", 39},
        {u"update t set a = 1 where b like returning or c in (returning)", -1},
        {u"update t set a = returning", -1},
        {u"delete from returning", -1},
        {u"update t set a = (select returning from s returning) where b = (returning)", -1},
        // Not the word: quoted, in a literal, a comment.
        {u"update t set a = 1 \"RETURNING\" a", -1},
        {u"update t set a = 'returning' /* returning a */ -- returning a", -1},
        {u"update t set a = q'{returning}'", -1},
        // Other statements.
        {u"select a as returning, b returning from t returning", -1},
        {u"execute block returns (a integer) as begin insert into t values (1) returning a into a; end", -1},
        {u"create procedure p returns (a integer) as begin update t set b = 1 returning a into a; end", -1},
        {u"execute procedure p returning a", -1},
        {u"with c as (select 1 a from s) select a returning from c", -1},
    };
    for (const auto& k : cases) EXPECT_EQ(k.at, clause(k.sql)) << rtl::Utf16ToUtf8(k.sql);
    // A marker is a value: a RETURNING after it is the clause or an alias.
    core::TReturningClauseScan scan(u"update t set a = :a returning a");
    EXPECT_FALSE(scan.Take(core::lxUPDATE, 1, 6));
    EXPECT_FALSE(scan.Take(lcIdent, 8, 1));
    EXPECT_FALSE(scan.Take(core::lxSET, 10, 3));
    EXPECT_FALSE(scan.Take(lcIdent, 14, 1));
    EXPECT_FALSE(scan.Take(core::lxEqual, 16, 1));
    scan.TakeMarker();
    EXPECT_TRUE(scan.Take(core::lxRETURNING, 21, 9));
    EXPECT_TRUE(scan.Found());
    EXPECT_FALSE(scan.Take(lcIdent, 31, 1));
}

// A Q-literal is one string lexem, from the q to the quote after its closing character, as the engine reads it;
// without that close the q is a name and the quote starts an ordinary literal. The base lexer knows no Q-literals.
TEST(SqlLexer, QLiterals) {
    const struct {
        std::u16string_view text;
        Lexems lexems;
    } cases[] = {
        {u"q'{it's}'", {{lcString, u"it's"}, {lcEnd, u""}}},
        {u"Q'(a)b)'", {{lcString, u"a)b"}, {lcEnd, u""}}},
        {u"q'[]'", {{lcString, u""}, {lcEnd, u""}}},
        {u"q'<>>'", {{lcString, u">"}, {lcEnd, u""}}},
        {u"q'!a'!'", {{lcString, u"a'"}, {lcEnd, u""}}},
        {u"q''a'''", {{lcString, u"a"}, {lcString, u""}, {lcEnd, u""}}},
        {u"q'}a}'", {{lcString, u"a"}, {lcEnd, u""}}},
        {u"q'{a{'", {{lcIdent, u"q"}, {lcString, u"{a{"}, {lcEnd, u""}}},
        {u"q'éaé'", {{lcIdent, u"q"}, {lcString, u"éaé"}, {lcEnd, u""}}},
        {u"xq'{a'}'", {{lcIdent, u"xq"}, {lcString, u"{a"}, {lcSymbol, u"}"}, {lcString, u""}, {lcEnd, u""}}},
        {u"1q'{'}'", {{lcNumber, u"1"}, {lcString, u"'"}, {lcEnd, u""}}},
        {u"q'", {{lcIdent, u"q"}, {lcString, u""}, {lcEnd, u""}}},
    };
    for (const auto& k : cases) EXPECT_EQ(k.lexems, SQL(k.text)) << rtl::Utf16ToUtf8(k.text);

    TSQLParser quoted(u"a||q'{b'}'||c");
    quoted.QuotedString = true;
    EXPECT_EQ((Lexems{{lcIdent, u"a"}, {lcSymbol, u"|"}, {lcSymbol, u"|"}, {lcString, u"q'{b'}'"}, {lcSymbol, u"|"},
                      {lcSymbol, u"|"}, {lcIdent, u"c"}, {lcEnd, u""}}),
              All(quoted));
    // An opening character of one byte in the engine's reading of the text closes.
    TSQLParser singleBytes(u"q'éa'é'");
    singleBytes.CharBytes = [](char32_t) { return 1; };
    EXPECT_EQ((Lexems{{lcString, u"a'"}, {lcEnd, u""}}), All(singleBytes));
    TParser base(u"q'{a'}'");
    EXPECT_EQ((Lexems{{lcIdent, u"q"}, {lcString, u"{a"}, {lcSymbol, u"}"}, {lcString, u""}, {lcEnd, u""}}),
              All(base));
}

TEST(SqlLexer, Numbers) {
    EXPECT_EQ((Lexems{{lcNumber, u"1.5"}, {lcEnd, u""}}), SQL(u"1.5"));
    EXPECT_EQ((Lexems{{lcNumber, u"1"}, {14, u"."}, {lcIdent, u"a"}, {lcEnd, u""}}), SQL(u"1.a"));
    EXPECT_EQ((Lexems{{lcNumber, u"12"}, {14, u"."}, {lcEnd, u""}}), SQL(u"12."));
    // No sign and no exponent belong to a number.
    EXPECT_EQ((Lexems{{lcSymbol, u"-"}, {lcNumber, u"2"}, {lcIdent, u"e5"}, {lcEnd, u""}}), SQL(u"-2e5"));
    TParser comma(u"3,25");
    comma.DecSeparator = u',';
    EXPECT_EQ((Lexems{{lcNumber, u"3,25"}, {lcEnd, u""}}), All(comma));
}

TEST(SqlLexer, CommentsAndBlanks) {
    EXPECT_EQ((Lexems{{lcIdent, u"a"}, {lcComment, u"-- note"}, {lcIdent, u"b"}, {lcEnd, u""}}),
              SQL(u"a -- note\nb"));
    TParser base(u"a--b//c\nd");
    EXPECT_EQ((Lexems{{lcIdent, u"a"}, {13, u"-"}, {13, u"-"}, {lcIdent, u"b"}, {lcComment, u"//c"},
                      {lcIdent, u"d"}, {lcEnd, u""}}),
              All(base));
    EXPECT_EQ((Lexems{{lcComment, u"/* x\n */"}, {lcIdent, u"a"}, {lcEnd, u""}}), SQL(u"/* x\n */a"));
    // The closing bracket must start after the opening one.
    EXPECT_EQ((Lexems{{lcComment, u"/*/ a"}, {lcEnd, u""}}), SQL(u"/*/ a"));
    EXPECT_EQ((Lexems{{lcComment, u"/**/"}, {lcEnd, u""}}), SQL(u"/**/"));

    TSQLParser omit(u"a /* x */ -- y\n b /* open");
    omit.OmitComment = true;
    EXPECT_EQ((Lexems{{lcIdent, u"a"}, {lcIdent, u"b"}, {lcEnd, u""}}), All(omit));

    TSQLParser blanks(u"a \t\r\nb ");
    blanks.OmitBlank = false;
    EXPECT_EQ((Lexems{{lcIdent, u"a"}, {lcBlank, u" \t\r\n"}, {lcIdent, u"b"}, {lcBlank, u" "}, {lcEnd, u""}}),
              All(blanks));
}

TEST(SqlLexer, UnknownCharacterRaisesAndStaysPut) {
    TSQLParser p(u"a \x01 b");
    EXPECT_EQ(lcIdent, p.GetNextToken());
    for (int i = 0; i < 2; ++i) {  // the position stays on the character, so it fails again
        try {
            p.GetNextToken();
            ADD_FAILURE() << "no failure";
        } catch (const rtl::Exception& e) {
            EXPECT_EQ(u"Token unknown - line 1, column 3: character U+0001", e.message());
        }
        EXPECT_EQ(2, p.CurrPos());
    }
    // Its place as the engine counts it: lines end at a CR, an LF or both in blanks and comments, at an LF in a
    // quoted text, nowhere in a Q-literal; a column counts bytes, of UTF-8 unless the lexer is told other ones.
    const struct {
        std::u16string_view text;
        const char16_t* message;
    } cases[] = {
        {u"\x7f", u"Token unknown - line 1, column 1: character U+007F"},
        {u"a\r\nb\r\rc\n\r \f", u"Token unknown - line 6, column 2: character U+000C"},
        {u"/* \r */ -- x\r\n \v", u"Token unknown - line 3, column 2: character U+000B"},
        {u"'a\rb\r\nc' \"d\ne\" \v", u"Token unknown - line 3, column 4: character U+000B"},
        {u"q'{a\nb}' \x1f", u"Token unknown - line 1, column 10: character U+001F"},
        {u"'é€😀' \f", u"Token unknown - line 1, column 13: character U+000C"},
    };
    for (const auto& k : cases) {
        TSQLParser lexer(k.text);
        try {
            All(lexer);
            ADD_FAILURE() << "no failure";
        } catch (const rtl::Exception& e) {
            EXPECT_EQ(k.message, e.message());
        }
    }
    TSQLParser counted(u"'é€😀' \f");
    counted.CharBytes = [](char32_t c) { return c < 0x80 ? 1 : 2; };
    try {
        All(counted);
        ADD_FAILURE() << "no failure";
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(u"Token unknown - line 1, column 10: character U+000C", e.message());
    }
}

TEST(SqlLexer, PositionsAndLines) {
    TSQLParser p(u"SELECT\r\n  a,\n\rb\r\r");
    struct Expect {
        int code;
        std::int64_t prevPos, prevLine, prevCol, currPos, currLine, currCol;
    };
    // Each scan starts where the previous one ended, blanks included.
    const Expect steps[] = {
        {141, 0, 0, 0, 6, 0, 6},       // SELECT; columns are 0-based
        {lcIdent, 6, 0, 6, 11, 1, 3},  // a, after the CR LF (one break) and two blanks
        {12, 11, 1, 3, 12, 1, 4},    // ,
        {lcIdent, 12, 1, 4, 15, 3, 1},  // b, after a lone LF and a lone CR (two breaks)
        {lcEnd, 15, 3, 1, 17, 5, 0},
    };
    for (const Expect& e : steps) {
        SCOPED_TRACE(e.code);
        EXPECT_EQ(e.code, p.GetNextToken());
        EXPECT_EQ(e.prevPos, p.PrevPos());
        EXPECT_EQ(e.prevLine, p.PrevLine());
        EXPECT_EQ(e.prevCol, p.PrevCol());
        EXPECT_EQ(e.currPos, p.CurrPos());
        EXPECT_EQ(e.currLine, p.CurrLine());
        EXPECT_EQ(e.currCol, p.CurrCol());
    }
    // The lexem span of the last scan, and the one before.
    TSQLParser q(u"ab  cd");
    q.GetNextToken();
    q.GetNextToken();
    EXPECT_EQ(5, q.LexemPos());
    EXPECT_EQ(2, q.LexemLength());
    EXPECT_EQ(0, q.PrevPrevPos());
    EXPECT_EQ(2, q.PrevPos());
    // Breaks inside a multi-line literal count as lines.
    TSQLParser s(u"'x\ny' z");
    s.GetNextToken();
    EXPECT_EQ(lcIdent, s.GetNextToken());
    EXPECT_EQ(1, s.PrevLine());
    EXPECT_EQ(2, s.PrevCol());
    EXPECT_EQ(4, s.CurrCol());
}

TEST(SqlLexer, BackAndToBeginRereadLexems) {
    TSQLParser p(u"SELECT a FROM t");
    EXPECT_EQ(141, p.GetNextToken());
    EXPECT_EQ(lcIdent, p.GetNextToken());
    p.Back();
    std::u16string lexem;
    EXPECT_EQ(lcIdent, p.GetNext(lexem));
    EXPECT_EQ(u"a", lexem);
    p.ToBegin();
    EXPECT_EQ(141, p.GetNextToken());
    p.SetText(u"t1");
    EXPECT_EQ(lcIdent, p.GetNext(lexem));
    EXPECT_EQ(u"t1", lexem);
}

TEST(SqlLexer, ToLexemByCodeAndSubQueryDepth) {
    const std::u16string sql = u"SELECT (SELECT x FROM y) AS c FROM t WHERE (a ORDER) ORDER BY c";
    TSQLParser flat(sql);
    EXPECT_EQ(115, flat.ToLexem(115));
    std::u16string lexem;
    flat.GetNext(lexem);
    EXPECT_EQ(u"y", lexem);

    TSQLParser deep(sql);
    EXPECT_EQ(115, deep.ToLexem(115, true));
    deep.GetNext(lexem);
    EXPECT_EQ(u"t", lexem);
    EXPECT_EQ(lcEnd, deep.ToLexem(115, true));

    TSQLParser set(sql);
    EXPECT_EQ(115, set.ToLexem({core::lxFROM}));
    EXPECT_EQ(149, set.ToLexem({core::lxORDER, core::lxWHERE}));
    EXPECT_EQ(134, set.ToLexem({core::lxORDER}));  // the ORDER inside brackets is passed over
    set.GetNext(lexem);
    EXPECT_EQ(u"BY", lexem);
    EXPECT_EQ(lcEnd, set.ToLexem({core::lxORDER}));
}

TEST(SqlLexer, ToLexemByText) {
    TSQLParser p(u"select a, \"from\" from t where b <= 1.5;");
    EXPECT_TRUE(p.ToLexem(u"FROM"));  // the quoted name is not the word
    std::u16string lexem;
    p.GetNext(lexem);
    EXPECT_EQ(u"t", lexem);
    EXPECT_TRUE(p.ToLexem(u"<"));     // an unmatched symbol character
    EXPECT_TRUE(p.ToLexem(u"1.5"));
    EXPECT_TRUE(p.ToLexem(u";"));     // a symbol-table entry
    EXPECT_FALSE(p.ToLexem(u"where"));
    TSQLParser q(u"select a");
    EXPECT_FALSE(q.ToLexem(u"sel"));
}

// A lexer with multi-character symbols shows the longest match.
class AssignLexer : public TSQLParser {
public:
    explicit AssignLexer(std::u16string_view text) : TSQLParser(text) {
        table_.Add(u":", 16);
        table_.Add(u":=", 40);
        table_.Add(u":=:", 41);
        table_.Add(u"<", 18);
        table_.Add(u"<X", 42);
        table_.Sort();
        chars_ = core::MakeSymbolChars(table_);
        FSymbolLexems = &table_;
        FSymbolChars = &chars_;
    }

private:
    core::TIntValueStringList table_;
    core::TSymbolChars chars_;
};

TEST(SqlLexer, SymbolsTakeTheLongestTableMatch) {
    AssignLexer p(u"a:=b :=: c:=-d :-:x <>");
    EXPECT_EQ((Lexems{{lcIdent, u"a"}, {40, u":="}, {lcIdent, u"b"}, {41, u":=:"}, {lcIdent, u"c"}, {40, u":="},
                      {lcSymbol, u"-"}, {lcIdent, u"d"}, {16, u":"}, {lcSymbol, u"-"}, {16, u":"}, {lcIdent, u"x"},
                      {18, u"<"}, {lcSymbol, u">"}, {lcEnd, u""}}),
              All(p));
    // Only symbol characters extend a candidate, so the letter after "<" does not.
    AssignLexer q(u"<x");
    EXPECT_EQ((Lexems{{18, u"<"}, {lcIdent, u"x"}, {lcEnd, u""}}), All(q));
}

TEST(SqlLexer, SymbolTablesAndClauses) {
    TSQLParser p(u"");
    EXPECT_EQ(u".", p.GetSymbolByCode(14));
    EXPECT_EQ(u"", p.GetSymbolByCode(13));  // "-" is in the base table only
    TParser base(u"");
    EXPECT_EQ(u"-", base.GetSymbolByCode(13));
    EXPECT_EQ(u"`", base.GetSymbolByCode(28));
    EXPECT_TRUE(TParser::IsSymbolCode(1));
    EXPECT_TRUE(TParser::IsSymbolCode(28));
    EXPECT_FALSE(TParser::IsSymbolCode(29));
    EXPECT_FALSE(TParser::IsSymbolCode(0));
    EXPECT_EQ(28, core::BaseSymbolLexems().GetCount());
    EXPECT_EQ(11, core::SQLSymbolLexems().GetCount());

    EXPECT_EQ(-1, p.CompareClauseLexems(149, 134));  // WHERE before ORDER
    EXPECT_EQ(1, p.CompareClauseLexems(134, 117));
    EXPECT_EQ(0, p.CompareClauseLexems(118, 118));
    EXPECT_EQ(-2, p.CompareClauseLexems(149, 141));
    EXPECT_EQ(-2, p.CompareClauseLexems(132, 149));
    EXPECT_EQ(4, p.PosClauseLexem(121));
    EXPECT_TRUE(p.IsClauseLexem(128));
    EXPECT_FALSE(p.IsClauseLexem(115));
    EXPECT_TRUE(p.IsSelectModifier(100));
    EXPECT_TRUE(p.IsSelectModifier(109));
    EXPECT_FALSE(p.IsSelectModifier(141));
    EXPECT_FALSE(p.IsMacroAllowed(lcString));
    EXPECT_TRUE(p.IsMacroAllowed(lcIdent));
    EXPECT_TRUE(p.IsFunctionOrConst(u"NULL"));
    EXPECT_FALSE(p.IsFunctionOrConst(u"null"));
    EXPECT_FALSE(p.IsNumericMacroNameAllowed());
}

TEST(SqlLexer, ParserClassCreatesLexersOfItsClass) {
    const core::TSQLParserClass cls = &core::CreateParser<AssignLexer>;
    std::unique_ptr<TSQLParser> p = cls(u"a:=b");
    p->GetNextToken();
    EXPECT_EQ(40, p->GetNextToken());
}

// A text long enough for many blocks, with multi-byte characters, line breaks, comments and one
// literal much longer than a block.
std::u16string LongScript() {
    std::u16string text;
    for (int i = 0; i < 2500; ++i) {
        text += u"SELECT col_" + rtl::IntToStr(i) + u", 'v\u00e9\u20ac\U0001F600" + rtl::IntToStr(i) +
                u"' FROM t /* c */ WHERE x = 1.5 -- n\r\n";
        if (i == 1200) text += u"'" + std::u16string(150000, u'\u00e9') + u"' ";
    }
    return text;
}

void WriteBytes(rtl::TMemoryStream& stream, const void* data, std::size_t size) {
    stream.WriteBuffer(data, static_cast<std::int32_t>(size));
}

// Reads both lexers in step and compares every lexem and position.
void ExpectSameLexing(TSQLParser& text, TSQLParser& stream) {
    for (int n = 0;; ++n) {
        std::u16string a, b;
        const int ca = text.GetNext(a);
        const int cb = stream.GetNext(b);
        ASSERT_EQ(ca, cb) << "lexem " << n;
        ASSERT_EQ(a, b) << "lexem " << n;
        ASSERT_EQ(text.CurrPos(), stream.CurrPos()) << "lexem " << n;
        ASSERT_EQ(text.PrevPos(), stream.PrevPos()) << "lexem " << n;
        ASSERT_EQ(text.CurrLine(), stream.CurrLine()) << "lexem " << n;
        ASSERT_EQ(text.PrevLine(), stream.PrevLine()) << "lexem " << n;
        ASSERT_EQ(text.CurrCol(), stream.CurrCol()) << "lexem " << n;
        ASSERT_EQ(text.PrevCol(), stream.PrevCol()) << "lexem " << n;
        if (ca == lcEnd) return;
    }
}

TEST(SqlLexerStream, Utf16StreamLexesLikeTheText) {
    const std::u16string script = LongScript();
    rtl::TMemoryStream stream;
    WriteBytes(stream, script.data(), script.size() * 2);
    stream.SetPosition(0);
    TSQLParser text(script);
    TSQLParser streamed(stream, &core::Encoding::Unicode());
    text.OmitBlank = streamed.OmitBlank = false;
    ExpectSameLexing(text, streamed);
}

TEST(SqlLexerStream, Utf8StreamNeverSplitsACharacterAtABlockEnd) {
    for (std::size_t shift : {0u, 1u, 2u, 3u}) {
        SCOPED_TRACE(shift);
        // Shift the text so that multi-byte characters straddle the block ends in every way.
        const std::u16string script = std::u16string(shift, u' ') + LongScript();
        const std::string utf8 = rtl::Utf16ToUtf8(script);
        rtl::TMemoryStream stream;
        WriteBytes(stream, utf8.data(), utf8.size());
        stream.SetPosition(0);
        TSQLParser text(script);
        TSQLParser streamed(stream, nullptr);  // the default encoding: UTF-8 here
        text.QuotedString = streamed.QuotedString = true;
        ExpectSameLexing(text, streamed);
    }
}

TEST(SqlLexerStream, StartsAtTheStreamPositionAndRewindsOnToBegin) {
    const std::u16string script = u"garbage " + LongScript();
    const std::string utf8 = rtl::Utf16ToUtf8(script);
    rtl::TMemoryStream stream;
    WriteBytes(stream, utf8.data(), utf8.size());
    stream.SetPosition(8);
    TSQLParser p(stream, &core::Encoding::UTF8());
    std::u16string lexem;
    EXPECT_EQ(141, p.GetNext(lexem));
    EXPECT_EQ(0, p.PrevPos());
    // Read far past the first blocks, step back one lexem, then start over.
    while (p.CurrPos() < 300000) p.GetNextToken();
    const int code = p.GetNext(lexem);
    const std::u16string again = lexem;
    p.Back();
    EXPECT_EQ(code, p.GetNext(lexem));
    EXPECT_EQ(again, lexem);
    p.ToBegin();
    EXPECT_EQ(141, p.GetNext(lexem));
    EXPECT_EQ(u"SELECT", lexem);
    EXPECT_EQ(6, p.CurrPos());
    EXPECT_EQ(lcIdent, p.GetNext(lexem));
    EXPECT_EQ(u"col_0", lexem);
}

TEST(SqlLexerStream, EmptyAndTinyStreams) {
    rtl::TMemoryStream empty;
    TSQLParser e(empty, nullptr);
    EXPECT_EQ(lcEnd, e.GetNextToken());
    rtl::TMemoryStream odd;
    const char bytes[] = {'a', 0, ' '};  // "a" and half a character
    WriteBytes(odd, bytes, sizeof bytes);
    odd.SetPosition(0);
    TSQLParser o(odd, &core::Encoding::Unicode());
    std::u16string lexem;
    EXPECT_EQ(lcIdent, o.GetNext(lexem));
    EXPECT_EQ(u"a", lexem);
    EXPECT_EQ(lcEnd, o.GetNextToken());
}

}  // namespace

/*
 * Specifies core::TSQLInfo, the base description of a SQL dialect, together with its table and
 * column lists. The dialect answers quoting and case questions; quotes, unquotes and normalises
 * dotted names; and splits object names. It also parses a statement with a lexer made by the
 * factory given to its constructor, filling TVxTablesInfo with the FROM-clause tables and
 * TVxColumnsInfo with the select list. CasedInfo overrides only IdentCase, so the same rules run
 * under upper, lower and mixed folding. TVxTablesInfo keeps name and alias lookups that follow
 * renames, case sensitivity and Clear.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/sql_info.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace {

using core::TSQLInfo;
using core::TVxColumnsInfo;
using core::TVxTablesInfo;

// A dialect that folds unquoted names, as servers of the InterBase family do.
class CasedInfo : public TSQLInfo {
public:
    // Defaults to upper-case folding. The factory supplies the parser class that ParseTablesInfo
    // and ParseColumnsInfo need.
    explicit CasedInfo(core::TIdentCase identCase = core::icUpper)
        : TSQLInfo(&core::CreateParser<core::TSQLParser>), identCase_(identCase) {}
    core::TIdentCase IdentCase() const override { return identCase_; }

private:
    core::TIdentCase identCase_;
};

TEST(SqlInfo, BaseDialect) {
    const TSQLInfo info(&core::CreateParser<core::TSQLParser>);
    EXPECT_EQ(u'"', info.LeftQuote());
    EXPECT_EQ(u'"', info.RightQuote());
    EXPECT_EQ(core::icMixed, info.IdentCase());
    EXPECT_TRUE(info.ParamQuoteAllowed());
    EXPECT_EQ(u':', info.ProcedureOverloadSeparator());
    EXPECT_FALSE(info.IsCursorSQLType(141));
    EXPECT_FALSE(info.DetectReturningSQLType());
    EXPECT_TRUE(info.HasAsLexem());
    EXPECT_FALSE(info.HasOnlyLexem());
}

TEST(SqlInfo, QuotesNeededPerIdentCase) {
    struct Case {
        std::u16string name;
        bool upper, lower, mixed;
    };
    // Each row gives QuotesNeeded under upper, lower and mixed folding. For example, "ABC_1$" is
    // left bare under icUpper because it is already in folded form, but needs quotes under
    // icLower, where folding would change it.
    const Case cases[] = {
        {u"", false, false, false},
        {u"1abc", true, true, true},     // a leading digit always needs quotes
        {u"ABC_1$", false, true, false},
        {u"abc_1$", true, false, false},
        {u"Abc", true, true, false},
        {u"_abc", true, true, true},     // "_" and "$" only after the first character
        {u"$abc", true, true, true},
        {u"A B", true, true, true},
        {u"A-B", true, true, true},
        {u"\u00c9T\u00c9", true, true, true},  // only ASCII letters count as letters
        {u"\"ABC\"", true, true, true},
    };
    const CasedInfo upper(core::icUpper), lower(core::icLower), mixed(core::icMixed),
        sensitive(core::icMixedCaseSensitive);
    for (const Case& c : cases) {
        SCOPED_TRACE(rtl::Utf16ToUtf8(c.name));
        EXPECT_EQ(c.upper, upper.QuotesNeeded(c.name));
        EXPECT_EQ(c.lower, lower.QuotesNeeded(c.name));
        EXPECT_EQ(c.mixed, mixed.QuotesNeeded(c.name));
        // The case-sensitive mixed mode answers exactly as icMixed does.
        EXPECT_EQ(c.mixed, sensitive.QuotesNeeded(c.name));
    }
}

TEST(SqlInfo, QuotingNeverLetsANameEndItsQuotes) {
    const CasedInfo info(core::icMixed);
    struct Case {
        std::u16string value, quoted;
    };
    const Case cases[] = {
        {u"abc", u"\"abc\""},
        {u"\"abc\"", u"\"abc\""},              // already one quoted identifier
        {u"\"a\"\"b\"", u"\"a\"\"b\""},        // with a doubled quote inside
        {u"a\"b", u"\"a\"\"b\""},
        {u"\"a\"b\"", u"\"\"\"a\"\"b\"\"\""},  // looks quoted but would end early
        {u"a\" OR 1=1 --", u"\"a\"\" OR 1=1 --\""},
        {u"\"", u"\"\"\"\""},
        {u"", u"\"\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(rtl::Utf16ToUtf8(c.value));
        const std::u16string q = info.Quote(c.value);
        EXPECT_EQ(c.quoted, q);
        // Reading the quoted text back as one lexem gives one identifier spanning all of it.
        core::TSQLParser p(q);
        EXPECT_EQ(core::lcIdent, p.GetNextToken());
        // Values that are already quoted come back from Quote unchanged, so only the others can
        // round-trip back to their original text.
        if (!info.IsQuoted(c.value)) {
            EXPECT_EQ(c.value, info.UnQuote(q));
        }
    }
    // With bracket characters, only the closing one is doubled, and a value already in brackets is
    // left as it is.
    EXPECT_EQ(u"[a]]b]", info.Quote(u"a]b", u'[', u']'));
    EXPECT_EQ(u"[ab]", info.Quote(u"[ab]", u'[', u']'));

    // Under icMixed "ABC" stays bare, a name with a blank is quoted, an already quoted name is
    // kept, and an embedded quote is doubled.
    EXPECT_EQ(u"ABC", info.QuoteIfNeed(u"ABC"));
    EXPECT_EQ(u"\"A B\"", info.QuoteIfNeed(u"A B"));
    EXPECT_EQ(u"\"A B\"", info.QuoteIfNeed(u"\"A B\""));
    EXPECT_EQ(u"\"x\"\"y\"", info.QuoteIfNeed(u"x\"y"));

    EXPECT_EQ(u"abc", info.UnQuote(u"\"abc\""));
    EXPECT_EQ(u"abc", info.UnQuote(u"abc"));
    // A lone quote is not a quoted name, so it comes back unchanged, while two quotes are the
    // quoted empty name.
    EXPECT_EQ(u"\"", info.UnQuote(u"\""));
    EXPECT_EQ(u"", info.UnQuote(u"\"\""));
    EXPECT_TRUE(info.IsQuoted(u"\"\""));
    EXPECT_FALSE(info.IsQuoted(u"\"a"));
}

TEST(SqlInfo, StringConstants) {
    // Each single quote is doubled inside the surrounding pair, so an input of two quotes becomes
    // six characters.
    EXPECT_EQ(u"'it''s'", TSQLInfo::ToStringConst(u"it's"));
    EXPECT_EQ(u"''", TSQLInfo::ToStringConst(u""));
    EXPECT_EQ(u"''''''", TSQLInfo::ToStringConst(u"''"));
}

TEST(SqlInfo, NormalizeNameTable) {
    struct Case {
        core::TIdentCase identCase;
        std::u16string value;
        bool quoteNames, unQuoteNames;
        std::u16string result;
    };
    // Each dotted part is handled on its own. Quoted parts keep their text and case; unquoted
    // parts are folded and are quoted only if they still need it. With quoteNames alone, every
    // part is quoted as written, without folding. With both flags set, quotes are stripped and
    // then put back only where needed.
    const Case cases[] = {
        {core::icUpper, u"a.b", false, false, u"A.B"},
        {core::icUpper, u"\"a\".b", false, false, u"\"a\".B"},
        {core::icUpper, u"\"a.b\".c", false, false, u"\"a.b\".C"},
        {core::icUpper, u"s.\"x.y\"", false, false, u"S.\"x.y\""},
        {core::icUpper, u"\"a\"\".b\".c", false, false, u"\"a\"\".b\".C"},
        {core::icUpper, u"a b", false, false, u"\"A B\""},
        {core::icUpper, u"\u00e9t\u00e9", false, false, u"\"\u00c9T\u00c9\""},
        {core::icUpper, u"a.b", true, false, u"\"a\".\"b\""},
        {core::icUpper, u"\"a\".b", true, false, u"\"a\".\"b\""},
        {core::icUpper, u"\"a b\".\"C\"", false, true, u"a b.C"},
        {core::icUpper, u"\"a b\".\"C\"", true, true, u"\"a b\".C"},
        {core::icUpper, u"\"a\"\"b\"", false, true, u"a\"b"},
        {core::icUpper, u"\"a\"\"b\"", true, true, u"\"a\"\"b\""},
        {core::icLower, u"ABC.Def", false, false, u"abc.def"},
        {core::icMixed, u"MyTable.Col", false, false, u"MyTable.Col"},
        {core::icMixed, u"my table", false, false, u"\"my table\""},
        {core::icMixed, u"", true, false, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(rtl::Utf16ToUtf8(c.value) + " " + std::to_string(c.identCase) + std::to_string(c.quoteNames) +
                     std::to_string(c.unQuoteNames));
        const CasedInfo info(c.identCase);
        EXPECT_EQ(c.result, info.NormalizeName(c.value, c.quoteNames, c.unQuoteNames));
    }
    const CasedInfo info(core::icUpper);
    // The bracket overload keeps the bracketed part as written and folds the plain part.
    EXPECT_EQ(u"[a b].C", info.NormalizeName(u"[a b].c", u'[', u']', false, false));
    // Normalising twice changes nothing more.
    for (const std::u16string v : {u"a.b", u"\"a\"\"b\".c", u"x y.z"}) {
        // Normalising again must leave the result unchanged for both flag combinations.
        const std::u16string once = info.NormalizeName(v, true, false);
        EXPECT_EQ(once, info.NormalizeName(once, true, false));
        const std::u16string plain = info.NormalizeName(v, true, true);
        EXPECT_EQ(plain, info.NormalizeName(plain, true, true));
    }
}

TEST(SqlInfo, SplitObjectName) {
    // No lexer factory is needed just to split names.
    const TSQLInfo info(nullptr);
    core::TSQLObjectInfo o;
    o.Synonym = u"syn";
    o.Flag = 3;
    o.DBLink = u"link";
    // Parts fill Name, Schema and Catalog from the right. DBLink is cleared, while Synonym and
    // Flag are left untouched.
    info.SplitObjectName(u"cat.sch.tbl", o);
    EXPECT_EQ(u"tbl", o.Name);
    EXPECT_EQ(u"sch", o.Schema);
    EXPECT_EQ(u"cat", o.Catalog);
    EXPECT_EQ(u"", o.DBLink);
    EXPECT_EQ(u"syn", o.Synonym);
    EXPECT_EQ(3, o.Flag);

    // With four parts only the last three are kept, so the leading "a" is dropped.
    info.SplitObjectName(u"a.b.c.d", o);
    EXPECT_EQ(u"d", o.Name);
    EXPECT_EQ(u"c", o.Schema);
    EXPECT_EQ(u"b", o.Catalog);

    // A dot inside a quoted part does not split it, and the quotes stay on both parts.
    info.SplitObjectName(u"\"x.y\".\"z\"", o);
    EXPECT_EQ(u"\"z\"", o.Name);
    EXPECT_EQ(u"\"x.y\"", o.Schema);
    EXPECT_EQ(u"", o.Catalog);

    info.SplitObjectName(u"solo", o);
    EXPECT_EQ(u"solo", o.Name);
    EXPECT_EQ(u"", o.Schema);

    // A leading dot yields an empty schema.
    info.SplitObjectName(u".t", o);
    EXPECT_EQ(u"t", o.Name);
    EXPECT_EQ(u"", o.Schema);
}

TEST(SqlInfo, NameLists) {
    const TSQLInfo info(nullptr);
    std::vector<std::u16string> list{u"stale"};
    // The old contents are replaced; entries are split on commas and semicolons, trimmed, and
    // empty entries are dropped. NamesFromList joins with semicolons.
    info.NamesToList(u"  a, b ;; c ;,", list);
    EXPECT_EQ((std::vector<std::u16string>{u"a", u"b", u"c"}), list);
    EXPECT_EQ(u"a;b;c", info.NamesFromList(list));
    info.NamesToList(u"   ", list);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(u"", info.NamesFromList(list));
    info.NamesToList(u"\"a,b\"", list);  // quotes are not honoured
    EXPECT_EQ((std::vector<std::u16string>{u"\"a", u"b\""}), list);
}

using Tables = std::vector<std::pair<std::u16string, std::u16string>>;

// Flattens the entries to (name, alias) pairs and checks that each entry's Index matches its
// position.
Tables ParseTables(const TSQLInfo& info, std::u16string_view sql) {
    TVxTablesInfo tables;
    info.ParseTablesInfo(sql, tables);
    Tables out;
    for (int i = 0; i < tables.GetCount(); ++i) {
        EXPECT_EQ(i, tables[i]->Index());
        out.emplace_back(tables[i]->TableName(), tables[i]->TableAlias());
    }
    return out;
}

TEST(SqlInfo, TablesOfAQuery) {
    const CasedInfo info;
    struct Case {
        std::u16string sql;
        Tables tables;
    };
    // Only top-level FROM tables are listed, with names and aliases folded to upper case. Derived
    // tables, subqueries, the function call, CTE bodies, string literals, comments and anything
    // after UNION add nothing, while parenthesised joins still contribute their tables.
    const Case cases[] = {
        {u"SELECT * FROM t1 a JOIN t2 ON a.x = t2.x LEFT OUTER JOIN (SELECT * FROM t3) s ON s.y = a.y, t4 "
         u"WHERE a.z IN (SELECT z FROM t5) ORDER BY 1",
         {{u"T1", u"A"}, {u"T2", u""}, {u"T4", u""}}},
        {u"select * from t, t x", {{u"T", u""}}},  // the entry without an alias matches
        {u"select * from t x, t y", {{u"T", u"X"}, {u"T", u"Y"}}},
        {u"WITH c AS (SELECT * FROM hidden) SELECT * FROM c JOIN d AS dd ON 1=1 GROUP BY 1",
         {{u"C", u""}, {u"D", u"DD"}}},
        {u"select * from (a join b on a.i = b.i) join c on 1 = 1 where x = 1", {{u"A", u""}, {u"B", u""}, {u"C", u""}}},
        {u"select * from proc(1) p, t", {{u"T", u""}}},
        {u"select * from s.t, \"My Table\" m", {{u"S.T", u""}, {u"\"My Table\"", u"M"}}},
        {u"select * from a union select * from b", {{u"A", u""}}},
        {u"select a, (select max(b) from inner_t) from outer_t /* from c */ -- from d", {{u"OUTER_T", u""}}},
        {u"select * from a inner join b right join c full join d on 1=1", {{u"A", u""}, {u"B", u""}, {u"C", u""}, {u"D", u""}}},
        {u"select 1", {}},
        {u"select * from", {}},
        {u"update t set a = (select b from c)", {}},
        {u"select * from 'odd' , t", {{u"T", u""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(rtl::Utf16ToUtf8(c.sql));
        EXPECT_EQ(c.tables, ParseTables(info, c.sql));
    }
    // Without a lexer factory both parsers assert instead of parsing.
    TVxTablesInfo tables;
    const TSQLInfo bare(nullptr);
    try {
        bare.ParseTablesInfo(u"select * from t", tables);
        ADD_FAILURE() << "parsed without a lexer class";
    } catch (const rtl::EAssertionFailed& e) {
        EXPECT_EQ(u"Assertion failure (VxAccess)", e.message());
    }
    TVxColumnsInfo columns;
    EXPECT_THROW(bare.ParseColumnsInfo(u"select a from t", columns), rtl::EAssertionFailed);
}

TEST(SqlInfo, ParsingReusesEntriesAndIndexesThem) {
    const CasedInfo info;
    TVxTablesInfo tables;
    // The second parse does not clear the list: orders with alias o matches the existing entry, so
    // the count stays 2 and lines keeps index 1.
    info.ParseTablesInfo(u"select * from orders o join lines l on l.o = o.id", tables);
    info.ParseTablesInfo(u"select * from orders o", tables);
    ASSERT_EQ(2, tables.GetCount());
    EXPECT_EQ(1, tables.IndexByName(u"lines"));
    EXPECT_EQ(0, tables.IndexByAlias(u"o"));
    EXPECT_EQ(tables[1], tables.FindByName(u"LINES"));
}

// Overrides the full name so the test can see that Add builds entries through the factory given to
// the list.
class ViewInfo : public core::TVxTableInfo {
public:
    using TVxTableInfo::TVxTableInfo;
    std::u16string GetTableNameFull() const override { return u"db." + TableName(); }
};

TEST(TablesInfo, IndexesFollowNamesAliasesAndCase) {
    // The factory makes Add create ViewInfo entries, each owned by this list.
    TVxTablesInfo tables(&core::CreateTableInfo<ViewInfo>);
    core::TVxTableInfo* a = tables.Add();
    a->SetTableName(u"Orders");
    a->SetTableAlias(u"o");
    core::TVxTableInfo* b = tables.Add();
    b->SetTableName(u"Lines");
    EXPECT_EQ(u"db.Orders", a->GetTableNameFull());
    EXPECT_EQ(&tables, b->Owner());
    EXPECT_EQ(1, b->Index());
    EXPECT_EQ(1, tables.IndexOf(b));

    EXPECT_EQ(0, tables.IndexByName(u"ORDERS"));
    EXPECT_EQ(1, tables.IndexByName(u"lines"));
    EXPECT_EQ(-1, tables.IndexByName(u"x"));
    EXPECT_EQ(0, tables.IndexByAlias(u"O"));
    EXPECT_EQ(b, tables.FindByNameAndAlias(u"LINES", u"anything"));  // an empty alias matches any
    EXPECT_EQ(a, tables.FindByNameAndAlias(u"orders", u"O"));
    EXPECT_EQ(nullptr, tables.FindByNameAndAlias(u"orders", u"p"));
    EXPECT_EQ(nullptr, tables.FindByNameAndAlias(u"orders", u""));  // an empty and a set alias differ

    // Once the list is case-sensitive, names must match exactly, for both name lookups and
    // name-and-alias lookups.
    tables.SetCaseSensitive(true);
    EXPECT_EQ(-1, tables.IndexByName(u"ORDERS"));
    EXPECT_EQ(0, tables.IndexByName(u"Orders"));
    EXPECT_EQ(nullptr, tables.FindByNameAndAlias(u"orders", u"o"));
    tables.SetCaseSensitive(false);

    // A rename re-indexes at once; inside an update the lookups still find the new names.
    b->SetTableName(u"Items");
    EXPECT_EQ(1, tables.IndexByName(u"items"));
    EXPECT_EQ(-1, tables.IndexByName(u"lines"));
    tables.BeginUpdate();
    a->SetTableName(u"Heads");
    EXPECT_EQ(0, tables.IndexByName(u"heads"));
    EXPECT_EQ(-1, tables.IndexByName(u"orders"));
    tables.EndUpdate();
    EXPECT_EQ(0, tables.IndexByName(u"HEADS"));

    try {
        // Items checks its index and puts the bad value in the message; -1 fails as well.
        tables.Items(2);
        ADD_FAILURE() << "no index error";
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(u"List index out of bounds (2)", e.message());
    }
    EXPECT_THROW(tables.Items(-1), rtl::Exception);

    // Replacing an entry hands the old one back; a bad index hands the new one back.
    auto replacement = std::make_unique<core::TVxTableInfo>(&tables);
    core::TVxTableInfo* raw = replacement.get();
    // SetItem hands back ownership of the entry it replaces; for an index out of range it hands
    // back the entry it was given, so the caller still owns it.
    std::unique_ptr<core::TVxTableInfo> old = tables.SetItem(1, std::move(replacement));
    EXPECT_EQ(b, old.get());
    EXPECT_EQ(raw, tables[1]);
    auto stray = std::make_unique<core::TVxTableInfo>(nullptr);
    core::TVxTableInfo* strayRaw = stray.get();
    EXPECT_EQ(strayRaw, tables.SetItem(5, std::move(stray)).get());

    // Clear empties both the entries and the name lookup.
    tables.Clear();
    EXPECT_EQ(0, tables.GetCount());
    EXPECT_EQ(-1, tables.IndexByName(u"heads"));
}

// Flattens a column entry so that vectors compare with == and print readably when an expectation
// fails.
struct Column {
    std::u16string name, table, expr, alias;
    friend bool operator==(const Column&, const Column&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Column& c) {
        return os << "{" << rtl::Utf16ToUtf8(c.name) << "|" << rtl::Utf16ToUtf8(c.table) << "|"
                  << rtl::Utf16ToUtf8(c.expr) << "|" << rtl::Utf16ToUtf8(c.alias) << "}";
    }
};

std::vector<Column> ParseColumns(const TSQLInfo& info, std::u16string_view sql) {
    TVxColumnsInfo columns;
    info.ParseColumnsInfo(sql, columns);
    std::vector<Column> out;
    for (const auto& c : columns) {
        // Parsing alone never links a column to a table, so TableIndex stays -1.
        EXPECT_EQ(-1, c->TableIndex);
        out.push_back({c->Name, c->Table, c->Expr, c->Alias});
    }
    return out;
}

TEST(SqlInfo, ColumnsOfASelectList) {
    const CasedInfo info;
    // Plain references fill Name and Table, with the dotted prefix as table ("s.t.c" gives "S.T"),
    // and quoted names lose their quotes. Everything else goes to Expr unfolded, with blanks
    // between tokens dropped but kept inside string literals. Aliases, with or without AS, are
    // folded.
    EXPECT_EQ((std::vector<Column>{
                  {u"A", u"", u"", u""},
                  {u"B", u"T", u"", u"BB"},
                  {u"C", u"S.T", u"", u""},
                  {u"", u"", u"count(*)", u"CNT"},
                  {u"", u"", u"x+1", u"Y"},
                  {u"", u"", u"NULL", u""},
                  {u"Mixed Case", u"", u"", u"M"},
                  {u"", u"", u"'lit'", u""},
                  {u"", u"", u"coalesce(a,'x, y')", u"Z"},
              }),
              ParseColumns(info, u"SELECT DISTINCT a, t.b AS bb, s.t.c, count(*) cnt, x + 1 AS y, NULL, "
                                 u"\"Mixed Case\" m, 'lit', coalesce(a, 'x, y') z FROM t WHERE q = 1"));
    EXPECT_EQ((std::vector<Column>{{u"*", u"", u"", u""}}), ParseColumns(info, u"select * from t"));
    EXPECT_EQ((std::vector<Column>{{u"*", u"T", u"", u""}, {u"ID", u"U", u"", u""}}),
              ParseColumns(info, u"select t.*, u.id from t, u"));
    // Only the main select list counts, not the CTE's.
    EXPECT_EQ((std::vector<Column>{{u"A", u"", u"", u""}}),
              ParseColumns(info, u"WITH c AS (SELECT q, r FROM z) SELECT a FROM c"));
    // At most four parts make a column reference; the rest is an expression.
    EXPECT_EQ((std::vector<Column>{{u"", u"", u"a.b.c.d.e", u""}, {u"", u"", u"f.1", u""}}),
              ParseColumns(info, u"select a.b.c.d.e, f.1 from t"));
    // A lone alias after an expression and before the end.
    EXPECT_EQ((std::vector<Column>{{u"", u"", u"a||b", u"AB"}}), ParseColumns(info, u"select a || b ab"));
    // A statement with no select list, or empty text, gives no columns.
    EXPECT_TRUE(ParseColumns(info, u"update t set a = 1").empty());
    EXPECT_TRUE(ParseColumns(info, u"").empty());
}

}  // namespace

// Metadata request parsing, catalogue query texts and catalogue type columns, the queries run on a real
// database with a small schema.

#include "dbexpress/catalogue_requests.h"

#include <gtest/gtest.h>

#include "rtl/exceptions.h"
#include "rtl/text.h"
#include "tests/support/temp_database.h"

namespace {

using dbx::TMetaRequestKind;

// Converts UTF-16 to UTF-8 so expected values and failure messages can be plain strings.
std::string U8(const std::u16string& s) { return rtl::Utf16ToUtf8(s); }

// The first word picks the kind regardless of case. The singular GetTable, an empty text and an
// SQL statement all give mrUnknown. The second argument is the identifier quote character.
TEST(MetaRequestParse, RequestWordsCaseInsensitiveAndUnknownWords) {
    const struct {
        const char16_t* Text;
        TMetaRequestKind Kind;
    } cases[] = {
        {u"GetDatabase", TMetaRequestKind::mrDatabase},
        {u"getdatatypes", TMetaRequestKind::mrDataTypes},
        {u"GETUSERS", TMetaRequestKind::mrUsers},
        {u"gettables EMPLOYEE", TMetaRequestKind::mrTables},
        {u"GetColumns A.B", TMetaRequestKind::mrColumns},
        {u"GetIndexes A", TMetaRequestKind::mrIndexes},
        {u"GetProcedures P", TMetaRequestKind::mrProcedures},
        {u"GetProcedureParameters P.X", TMetaRequestKind::mrProcedureParameters},
        {u"GetPackages", TMetaRequestKind::mrPackages},
        {u"GetTable EMPLOYEE", TMetaRequestKind::mrUnknown},
        {u"", TMetaRequestKind::mrUnknown},
        {u"SELECT * FROM X", TMetaRequestKind::mrUnknown},
    };
    // Each failure message shows the request text it came from.
    for (const auto& c : cases) EXPECT_EQ(dbx::ParseMetaRequest(c.Text, u'"').Kind, c.Kind) << U8(c.Text);
}

// For GetColumns the last two name parts are the object and the second name; parts before them are
// schema and then catalog. The schema and catalog here are uppercased.
TEST(MetaRequestParse, NamePartsCountedFromTheEnd) {
    auto r = dbx::ParseMetaRequest(u"GetColumns EMPLOYEE.%", u'"');
    EXPECT_EQ(U8(r.ObjectName), "EMPLOYEE");
    // The mask "%" becomes an empty name.
    EXPECT_EQ(U8(r.SecondName), "");  // "%" means every column
    EXPECT_FALSE(r.HasSchema);

    // One name part for a two-name request: both names empty.
    r = dbx::ParseMetaRequest(u"GetColumns EMPLOYEE", u'"');
    EXPECT_EQ(U8(r.ObjectName), "");
    EXPECT_EQ(U8(r.SecondName), "");

    // Four parts fill catalog, schema, object and second name from left to right.
    r = dbx::ParseMetaRequest(u"GetColumns cat.sch.T1.C%", u'"');
    EXPECT_EQ(U8(r.ObjectName), "T1");
    EXPECT_EQ(U8(r.SecondName), "C%");
    EXPECT_TRUE(r.HasSchema);
    EXPECT_EQ(U8(r.SchemaName), "SCH");
    EXPECT_TRUE(r.HasCatalog);
    EXPECT_EQ(U8(r.CatalogName), "CAT");

    // GetTables takes one name, so the part before it is the schema.
    r = dbx::ParseMetaRequest(u"GetTables owner.EMP%", u'"');
    EXPECT_EQ(U8(r.ObjectName), "EMP%");
    EXPECT_EQ(U8(r.SchemaName), "OWNER");
}

// Inside quotes, case, blanks and dots are kept: "A.B" stays one name. UnQuoteName turns a doubled
// quote into one and leaves a lone quote, or a text in other quotes, as it is.
TEST(MetaRequestParse, QuotedNamesLoseTheirQuotesOnly) {
    auto r = dbx::ParseMetaRequest(u"GetTables \"My Table\"", u'"');
    EXPECT_EQ(U8(r.ObjectName), "My Table");
    r = dbx::ParseMetaRequest(u"GetColumns \"A.B\".\"C\"", u'"');
    EXPECT_EQ(U8(r.ObjectName), "A.B");
    EXPECT_EQ(U8(r.SecondName), "C");
    EXPECT_EQ(U8(dbx::UnQuoteName(u"\"a\"\"b\"", u'"')), "a\"b");
    EXPECT_EQ(U8(dbx::UnQuoteName(u"\"", u'"')), "\"");
    EXPECT_EQ(U8(dbx::UnQuoteName(u"'x'", u'"')), "'x'");
}

// The type words form a bit set: Table 1, View 2, SystemTable 4, so all four words give 15. No
// word gives 1 and an unknown word gives 0.
TEST(MetaRequestParse, TableTypeWordsAndPackageWord) {
    const struct {
        const char16_t* Text;
        std::int32_t Type;
    } cases[] = {
        {u"GetTables %", 1},
        {u"GetTables", 1},
        {u"GetTables % View", 2},
        {u"GetTables % systemtable", 4},
        {u"GetTables % Table View SystemTable Synonym", 15},
        {u"GetTables % Unknown", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(dbx::ParseMetaRequest(c.Text, u'"').TableType, c.Type) << U8(c.Text);

    // The word after the GetProcedures mask is the package, uppercased. GetProcedureParameters
    // sets HasPackage with an empty name, and GetTables takes no package word.
    auto r = dbx::ParseMetaRequest(u"GetProcedures P% pkg", u'"');
    EXPECT_EQ(U8(r.ObjectName), "P%");
    EXPECT_TRUE(r.HasPackage);
    EXPECT_EQ(U8(r.PackageName), "PKG");
    r = dbx::ParseMetaRequest(u"GetProcedureParameters P.X", u'"');
    EXPECT_TRUE(r.HasPackage);
    EXPECT_EQ(U8(r.PackageName), "");
    EXPECT_FALSE(dbx::ParseMetaRequest(u"GetTables T pkg", u'"').HasPackage);
}

// At most four name parts and four type words are kept, so "e" and "w5" are dropped.
TEST(MetaRequestParse, ArgumentLexemsAreLimited) {
    const auto a = dbx::SplitMetaArguments(u"a.b.c.d.e w1 w2 w3 w4 w5");
    ASSERT_EQ(a.NameParts.size(), 4u);
    EXPECT_EQ(U8(a.NameParts[3]), "d");
    ASSERT_EQ(a.TypeWords.size(), 4u);
    EXPECT_EQ(U8(a.TypeWords[3]), "w4");
}

// ObjectQuoted and SecondQuoted tell whether each name came quoted.
TEST(MetaRequestParse, ArgumentsSplitByTheLexer) {
    // A quoted name is marked so; a doubled quote inside it stands for one.
    auto r = dbx::ParseMetaRequest(u"GetColumns \"MixedCase\".col", u'"');
    EXPECT_EQ(U8(r.ObjectName), "MixedCase");
    EXPECT_TRUE(r.ObjectQuoted);
    EXPECT_EQ(U8(r.SecondName), "col");
    EXPECT_FALSE(r.SecondQuoted);
    r = dbx::ParseMetaRequest(u"GetTables \"a\"\"b\" View", u'"');
    EXPECT_EQ(U8(r.ObjectName), "a\"b");
    EXPECT_TRUE(r.ObjectQuoted);
    EXPECT_EQ(r.TableType, 2);

    // A mask is one lexem; string quotes go; punctuation and what follows it are type words.
    const struct {
        const char16_t* Text;
        const char* Object;
        std::int32_t Type;
    } cases[] = {
        {u"GetTables %NAME% View", "%NAME%", 2},
        {u"GetTables 'lower'", "lower", 1},
        {u"GetTables EMP,SALES", "EMP", 0},
        {u"GetTables EMP,View", "EMP", 2},
        {u"GetTables EMP;", "EMP", 0},
        {u"GetTables EMP.", "EMP", 1},
        {u"GetTables .EMP", "EMP", 1},
        {u"GetTables\tEMP", "", 1},
        {u" GetTables EMP", "", 1},
    };
    for (const auto& c : cases) {
        r = dbx::ParseMetaRequest(c.Text, u'"');
        EXPECT_EQ(U8(r.ObjectName), c.Object) << U8(c.Text);
        EXPECT_EQ(r.TableType, c.Type) << U8(c.Text);
    }
    EXPECT_EQ(dbx::ParseMetaRequest(u"GetTables\tEMP", u'"').Kind, TMetaRequestKind::mrUnknown);
    EXPECT_EQ(dbx::ParseMetaRequest(u" GetTables EMP", u'"').Kind, TMetaRequestKind::mrUnknown);
    EXPECT_THROW(dbx::ParseMetaRequest(u"GetTables E\x01", u'"'), rtl::Exception);
}

TEST(MaskCondition, ExactCaseAndTrimmedLike) {
    EXPECT_EQ(U8(dbx::MaskCondition(u"C ", dbx::TNameMask(u"lowertab", true))), "C ='lowertab'");
    EXPECT_EQ(U8(dbx::MaskCondition(u"C ", dbx::TNameMask(u"%Tab", true))), "C LIKE'%Tab'");
    const dbx::TCatalogueServer firebird = dbx::FirebirdCatalogueServer(3, 0);
    EXPECT_EQ(U8(dbx::MaskCondition(u"RF.RDB$FIELD_NAME ", u"%name", firebird)),
              "TRIM(TRAILING FROM RF.RDB$FIELD_NAME) LIKE'%NAME'");
    EXPECT_EQ(U8(dbx::MaskCondition(u"RF.RDB$FIELD_NAME ", u"name", firebird)), "RF.RDB$FIELD_NAME ='NAME'");
}

// Per the table, trimming starts at 2.0, the parameter null flag at 2.1 and packages at 3.0. The
// texts built with no server argument use none of these features.
TEST(CatalogueSQL, ServerFeatures) {
    const struct {
        int Major, Minor;
        bool Trim, NullFlag, Packages;
    } versions[] = {{1, 5, false, false, false}, {2, 0, true, false, false}, {2, 1, true, true, false},
                    {2, 5, true, true, false},   {3, 0, true, true, true},     {4, 0, true, true, true}};
    for (const auto& v : versions) {
        const dbx::TCatalogueServer s = dbx::FirebirdCatalogueServer(v.Major, v.Minor);
        SCOPED_TRACE(std::to_string(v.Major) + "." + std::to_string(v.Minor));
        EXPECT_EQ(s.HasTrim, v.Trim);
        EXPECT_EQ(s.HasParameterNullFlag, v.NullFlag);
        EXPECT_EQ(s.HasPackages, v.Packages);
    }
    // Without the features the texts read only what InterBase has.
    const std::string plain = U8(dbx::ProcedureParamsSQL(u"P%", u""));
    EXPECT_NE(plain.find("F.RDB$FIELD_LENGTH, F.RDB$NULL_FLAG FROM"), std::string::npos);
    // An empty parameter name leaves two blanks before ORDER BY.
    EXPECT_NE(plain.find(" WHERE P.RDB$PROCEDURE_NAME LIKE'P%'  ORDER BY"), std::string::npos) << plain;
    EXPECT_EQ(U8(dbx::ProceduresSQL(u"P", 0)).find("PACKAGE"), std::string::npos);
    const dbx::TCatalogueServer firebird = dbx::FirebirdCatalogueServer(3, 0);
    EXPECT_NE(U8(dbx::ProceduresSQL(u"P", 0, firebird)).find("WHERE RDB$PROCEDURE_NAME ='P' AND P.RDB$PACKAGE_NAME IS NULL "),
              std::string::npos);
    // With packages, procedures outside a package are selected by PACKAGE_NAME IS NULL. A
    // parameter counts as not null by its own flag, or by its domain's flag unless its mechanism
    // is 1.
    EXPECT_NE(U8(dbx::ProcedureParamsSQL(u"", u"", firebird))
                  .find("CASE WHEN P.RDB$NULL_FLAG = 1 OR (F.RDB$NULL_FLAG = 1 AND COALESCE "
                        "(P.RDB$PARAMETER_MECHANISM, 0) <> 1) THEN 1 ELSE 0 END NULL_FLAG FROM RDB$PROCEDURE_PARAMETERS P "
                        "INNER JOIN "
                        "RDB$FIELDS F ON (P.RDB$FIELD_SOURCE = F.RDB$FIELD_NAME)  WHERE P.RDB$PACKAGE_NAME IS NULL  ORDER"),
              std::string::npos);
}

// A mask with "%" becomes LIKE and one without becomes "=", both uppercased. An empty mask or a
// lone "%" adds no condition.
TEST(MaskCondition, OperatorQuotingAndUpperCase) {
    EXPECT_EQ(U8(dbx::MaskCondition(u"RDB$RELATION_NAME ", u"emp%")), "RDB$RELATION_NAME LIKE'EMP%'");
    EXPECT_EQ(U8(dbx::MaskCondition(u"RDB$RELATION_NAME ", u"Employee")), "RDB$RELATION_NAME ='EMPLOYEE'");
    EXPECT_EQ(U8(dbx::MaskCondition(u"C ", u"")), "");
    EXPECT_EQ(U8(dbx::MaskCondition(u"C ", u"%")), "");
    // A quote in a mask is doubled: the mask stays one literal.
    EXPECT_EQ(U8(dbx::MaskCondition(u"C ", u"X' OR 1=1 --")), "C ='X'' OR 1=1 --'");
}

// Table type 1 selects user tables without view BLR, 2 views, and 4 any system flag. Type 0 gives
// the same text as 1. Some requests and type codes give an empty text, such as ProceduresSQL with
// 2, ColumnsSQL with 1 and ObjectListSQL with 4.
TEST(CatalogueSQL, ConditionsPerRequest) {
    EXPECT_NE(U8(dbx::TablesSQL(u"", 1)).find(" WHERE RDB$VIEW_BLR IS NULL AND RDB$SYSTEM_FLAG = 0 ORDER BY"),
              std::string::npos);
    EXPECT_NE(U8(dbx::TablesSQL(u"EMP%", 2))
                  .find(" WHERE RDB$RELATION_NAME LIKE'EMP%' AND (NOT (RDB$VIEW_BLR IS NULL) AND RDB$SYSTEM_FLAG = 0) "),
              std::string::npos);
    EXPECT_NE(U8(dbx::TablesSQL(u"", 4)).find("RDB$SYSTEM_FLAG = 0 OR RDB$SYSTEM_FLAG <> 0 "), std::string::npos);
    EXPECT_EQ(U8(dbx::TablesSQL(u"", 0)), U8(dbx::TablesSQL(u"", 1)));

    EXPECT_EQ(U8(dbx::ProceduresSQL(u"", 2)), "");
    EXPECT_EQ(U8(dbx::ProceduresSQL(u"", 0)).find("WHERE"), std::string::npos);
    EXPECT_EQ(U8(dbx::ColumnsSQL(u"T", u"", 1)), "");
    EXPECT_NE(U8(dbx::ColumnsSQL(u"T", u"C", 0)).find(" WHERE RF.RDB$RELATION_NAME ='T' AND RF.RDB$FIELD_NAME ='C' "),
              std::string::npos);
    EXPECT_NE(U8(dbx::ColumnsSQL(u"", u"C", 8)).find(" WHERE RF.RDB$FIELD_NAME ='C' AND (NOT (COALESCE"),
              std::string::npos);
    EXPECT_NE(U8(dbx::ProcedureParamsSQL(u"P", u"X")).find("WHERE P.RDB$PROCEDURE_NAME ='P' AND P.RDB$PARAMETER_NAME ='X'"),
              std::string::npos);
    EXPECT_NE(U8(dbx::IndicesSQL(u"", 4)).find("WHERE I.RDB$UNIQUE_FLAG = 1 AND I.RDB$UNIQUE_FLAG IS NULL OR "
                                               "C.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY'"),
              std::string::npos);
    // IndicesSQL gives the same text for 7 as for 0.
    EXPECT_EQ(U8(dbx::IndicesSQL(u"", 7)), U8(dbx::IndicesSQL(u"", 0)));
    EXPECT_EQ(U8(dbx::ObjectListSQL(4)), "");
}

// Each case maps a server field type, subtype, byte length, precision and positive scale to a type
// name and a DBX type, subtype, length and precision. With the last flag true, scaled numerics
// become type 8 with length 34; with it false they become type 7 with length 8. numeric(9,0) stays
// type 6. CHAR and VARCHAR add one to the length.
TEST(CatalogueType, TypeColumnsPerFieldType) {
    const struct {
        int T, ST, L, P, S;
        bool Bcd;
        const char* Name;
        int Type, Sub, Len, Prec;
    } cases[] = {
        {7, 0, 2, 0, 0, true, "SMALLINT", 5, 0, 2, 2},
        {8, 0, 4, 0, 0, true, "INTEGER", 6, 0, 4, 4},
        {16, 0, 8, 0, 0, true, "BIGINT", 18, 0, 8, 19},
        {7, 1, 2, 4, 2, true, "NUMERIC", 8, 0, 34, 4},
        {8, 1, 4, 9, 0, true, "NUMERIC", 6, 0, 4, 9},
        {8, 1, 4, 5, 2, false, "NUMERIC", 7, 0, 8, 5},
        {16, 1, 8, 18, 4, true, "NUMERIC", 8, 0, 34, 18},
        {8, 2, 4, 9, 2, true, "DECIMAL", 8, 0, 34, 9},
        {16, 2, 8, 18, 0, false, "DECIMAL", 7, 0, 8, 18},
        {10, 0, 4, 0, 0, true, "FLOAT", 7, 0, 8, 4},
        {27, 0, 8, 0, 0, true, "DOUBLE PRECISION", 7, 0, 8, 8},
        {12, 0, 4, 0, 0, true, "DATE", 2, 0, 8, 4},
        {13, 0, 4, 0, 0, true, "TIME", 10, 0, 8, 4},
        {35, 0, 8, 0, 0, true, "TIMESTAMP", 24, 0, 16, 8},
        {14, 0, 8, 0, 0, true, "CHAR", 1, 31, 9, 8},
        {37, 0, 30, 0, 0, true, "VARCHAR", 1, 0, 31, 30},
        {261, 1, 8, 0, 0, true, "BLOB", 3, 22, 0, 8},
        {261, 0, 8, 0, 0, true, "BLOB", 3, 23, 0, 8},
        {23, 0, 1, 0, 0, true, "BOOLEAN", 4, 0, 2, 1},
        {45, 0, 8, 0, 0, true, "", 0, 0, 0, 8},
    };
    for (const auto& c : cases) {
        const auto t = dbx::CatalogueFieldType(c.T, c.ST, c.L, c.P, c.S, c.Bcd);
        SCOPED_TRACE(std::to_string(c.T) + "/" + std::to_string(c.ST));
        EXPECT_EQ(U8(t.TypeName), c.Name);
        EXPECT_EQ(t.DbxType, c.Type);
        EXPECT_EQ(t.SubType, c.Sub);
        EXPECT_EQ(t.Length, c.Len);
        EXPECT_EQ(t.Precision, c.Prec);
    }
}

// Two tables, a view, a procedure, a role and a unique index give each catalogue query a known row
// count.
class CatalogueQueries : public kes::test::TempDatabaseTest {
protected:
    void SetUp() override {
        TempDatabaseTest::SetUp();
        exec({
            "CREATE TABLE EMPLOYEE (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(30) DEFAULT 'x', "
            "SALARY NUMERIC(15,2), BIG BIGINT, FLAG BOOLEAN)",
            "CREATE TABLE EMP_NOTE (ID INTEGER, NOTE BLOB SUB_TYPE TEXT)",
            "CREATE UNIQUE INDEX EMP_NOTE_ID ON EMP_NOTE (ID)",
            "CREATE VIEW EMP_VIEW AS SELECT ID, NAME FROM EMPLOYEE",
            "CREATE PROCEDURE ADD_ONE (X INTEGER) RETURNS (Y INTEGER) AS BEGIN Y = X + 1; SUSPEND; END",
            "CREATE ROLE AUDITOR",
        });
    }
    // Rows of a catalogue query.
    int rows(const std::u16string& sql) { return std::stoi(scalar("SELECT COUNT(*) FROM (" + U8(sql) + ")")); }
};

TEST_F(CatalogueQueries, TablesByMaskAndType) {
    EXPECT_EQ(rows(dbx::TablesSQL(u"EMPLOYEE", 1)), 1);
    // The mask is uppercased and matches EMPLOYEE and EMP_NOTE; type 1 leaves out EMP_VIEW.
    EXPECT_EQ(rows(dbx::TablesSQL(u"emp%", 1)), 2);
    EXPECT_EQ(rows(dbx::TablesSQL(u"", 2)), 1);
    EXPECT_EQ(rows(dbx::TablesSQL(u"", 3)), 3);
    const int system = std::stoi(scalar("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$SYSTEM_FLAG <> 0"));
    EXPECT_EQ(rows(dbx::TablesSQL(u"", 4)), system);
    // Type 7 is the sum of 1, 2 and 4 and counts the two tables, the view and every system
    // relation.
    EXPECT_EQ(rows(dbx::TablesSQL(u"", 7)), system + 3);
    // A caller's quote cannot widen the query.
    EXPECT_EQ(rows(dbx::TablesSQL(u"X' OR 1=1 --", 1)), 0);
    EXPECT_EQ(rows(dbx::TablesSQL(u"X%' OR ''='", 7)), 0);
}

TEST_F(CatalogueQueries, ColumnsProceduresIndexesAndObjectLists) {
    EXPECT_EQ(rows(dbx::ColumnsSQL(u"EMPLOYEE", u"", 0)), 5);
    EXPECT_EQ(rows(dbx::ColumnsSQL(u"EMPLOYEE", u"S%", 0)), 1);
    // EMPLOYEE has one column that type 8 selects.
    EXPECT_EQ(rows(dbx::ColumnsSQL(u"EMPLOYEE", u"", 8)), 1);
    EXPECT_EQ(rows(dbx::ProceduresSQL(u"ADD%", 0)), 1);
    // ADD_ONE has one input, X, and one output, Y.
    EXPECT_EQ(rows(dbx::ProcedureParamsSQL(u"ADD_ONE", u"")), 2);
    EXPECT_EQ(rows(dbx::ProcedureParamsSQL(u"ADD_ONE", u"Y")), 1);
    EXPECT_EQ(rows(dbx::IndicesSQL(u"EMPLOYEE", 0)), 1);
    EXPECT_EQ(rows(dbx::IndicesSQL(u"EMP_NOTE", 0)), 1);
    EXPECT_EQ(rows(dbx::IndicesSQL(u"EMP%", 4)), 1);  // the primary key only
    EXPECT_EQ(rows(dbx::ObjectListSQL(2)), 2);
    EXPECT_EQ(rows(dbx::ObjectListSQL(3)), 1);
    EXPECT_EQ(rows(dbx::ObjectListSQL(5)), 1);
    EXPECT_GE(rows(dbx::ObjectListSQL(7)), 1);
    EXPECT_EQ(rows(dbx::ColumnsSQL(u"EMPLOYEE' OR ''='", u"", 0)), 0);
}

TEST_F(CatalogueQueries, CatalogueTypesOfRealColumns) {
    // Reads each field attribute of an EMPLOYEE column from the system tables. scalar's "<null>"
    // becomes 0, and the stored scale is negated to give the positive scale CatalogueFieldType
    // takes.
    auto typeOf = [&](const char* column) {
        const std::string where = " FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON RF.RDB$FIELD_SOURCE = "
                                  "F.RDB$FIELD_NAME WHERE RF.RDB$RELATION_NAME = 'EMPLOYEE' AND RF.RDB$FIELD_NAME = '" +
                                  std::string(column) + "'";
        auto num = [&](const char* expr) {
            const std::string v = scalar(std::string("SELECT ") + expr + where);
            return v == "<null>" ? 0 : std::stoi(v);
        };
        return dbx::CatalogueFieldType(num("F.RDB$FIELD_TYPE"), num("F.RDB$FIELD_SUB_TYPE"), num("F.RDB$FIELD_LENGTH"),
                                       num("F.RDB$FIELD_PRECISION"), num("-F.RDB$FIELD_SCALE"), true);
    };
    // SALARY is numeric(15,2), so with BCD on it is type 8 with its declared precision of 15.
    EXPECT_EQ(typeOf("SALARY").DbxType, 8);
    EXPECT_EQ(typeOf("SALARY").Precision, 15);
    EXPECT_EQ(typeOf("BIG").DbxType, 18);
    EXPECT_EQ(U8(typeOf("FLAG").TypeName), "BOOLEAN");
    EXPECT_EQ(typeOf("NAME").Length, 121);  // byte length of VARCHAR(30) in UTF8, plus one
}

}  // namespace

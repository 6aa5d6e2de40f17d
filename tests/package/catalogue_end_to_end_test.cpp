// The metadata reader and DDL writer on a real database: the reader is made by the command factory the
// framework finds by class name, its catalogue SQL runs through the driver library on a driver
// connection, and the writer's column types are created on the server and read back.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/class_registry.h"
#include "framework/dbx_metadata_reader.h"
#include "framework/dbx_metadata_writer.h"
#include "framework/dbx_provider_context.h"
#include "framework/dbx_session.h"
#include "package/quorix_interbase_metadata_reader.h"
#include "rtl/text.h"
#include "tests/support/nullability_cases.h"
#include "tests/support/temp_database.h"

namespace {

using framework::TDBXNullableText;
using framework::TDBXTable;
using framework::TDBXValue;
namespace T = framework::TDBXDataTypes;
namespace C = framework::TDBXMetaDataCollectionColumns;
using Rows = std::vector<std::string>;

// Converts the reader's UTF-16 text to UTF-8 so that it compares with the std::string rows and
// literals here and prints readably in gtest failure messages.
std::string U8(std::u16string_view s) { return rtl::Utf16ToUtf8(s); }

// The one absent text passed for every filter argument that should not narrow a fetch. It tests
// false, which is why the case messages print "null" for it instead of dereferencing it.
const TDBXNullableText null;

// Tables with every column type, a view, ascending, descending and unique indexes, foreign keys on a
// primary key, on a unique constraint and on two columns, a selectable and an executable procedure, a
// function, a generator and a role.
const std::vector<std::string> kSchema = {
    "CREATE TABLE T_DEPT (DEPT_ID INTEGER NOT NULL, DEPT_CODE CHAR(4) NOT NULL,"
    " CONSTRAINT PK_DEPT PRIMARY KEY (DEPT_ID), CONSTRAINT UQ_DEPT_CODE UNIQUE (DEPT_CODE))",
    "CREATE TABLE T_ALL ("
    " C_SMALLINT SMALLINT NOT NULL,"
    " C_INTEGER INTEGER DEFAULT 0,"
    " C_BIGINT BIGINT,"
    " C_FLOAT FLOAT,"
    " C_DOUBLE DOUBLE PRECISION,"
    " C_NUMERIC NUMERIC(9,2),"
    " C_DECIMAL DECIMAL(18,4),"
    " C_NUMERIC_SHORT NUMERIC(4,1),"
    " C_DATE DATE,"
    " C_TIME TIME,"
    " C_TIMESTAMP TIMESTAMP   DEFAULT CURRENT_TIMESTAMP  ,"
    " C_CHAR CHAR(10) DEFAULT 'abc' NOT NULL,"
    " C_VARCHAR VARCHAR(40),"
    " C_CHAR_NONE CHAR(5) CHARACTER SET NONE,"
    " C_VARCHAR_FSS VARCHAR(12) CHARACTER SET UNICODE_FSS,"
    " C_VARCHAR_WIN VARCHAR(6) CHARACTER SET WIN1252,"
    " C_BLOB_TEXT BLOB SUB_TYPE TEXT,"
    " C_BLOB_BINARY BLOB SUB_TYPE BINARY,"
    " C_BOOLEAN BOOLEAN default false,"
    " C_COMPUTED COMPUTED BY (C_INTEGER * 2),"
    " DEPT_ID INTEGER,"
    " DEPT_CODE CHAR(4),"
    " CONSTRAINT FK_ALL_DEPT FOREIGN KEY (DEPT_ID) REFERENCES T_DEPT (DEPT_ID),"
    " CONSTRAINT FK_ALL_DEPT_CODE FOREIGN KEY (DEPT_CODE) REFERENCES T_DEPT (DEPT_CODE))",
    "CREATE DESCENDING INDEX IX_ALL_TIMESTAMP ON T_ALL (C_TIMESTAMP)",
    "CREATE UNIQUE INDEX IX_ALL_CHAR_SMALLINT ON T_ALL (C_CHAR, C_SMALLINT)",
    "CREATE TABLE T_ORDER (ORDER_NO INTEGER NOT NULL, LINE_NO SMALLINT NOT NULL,"
    " CONSTRAINT PK_ORDER PRIMARY KEY (ORDER_NO, LINE_NO))",
    "CREATE TABLE T_ORDER_NOTE (NOTE_ID INTEGER NOT NULL, ORDER_NO INTEGER, LINE_NO SMALLINT,"
    " CONSTRAINT PK_ORDER_NOTE PRIMARY KEY (NOTE_ID),"
    " CONSTRAINT FK_NOTE_ORDER FOREIGN KEY (ORDER_NO, LINE_NO) REFERENCES T_ORDER (ORDER_NO, LINE_NO))",
    "CREATE VIEW V_DEPT (DEPT_ID, DEPT_CODE) AS SELECT DEPT_ID, DEPT_CODE FROM T_DEPT WHERE DEPT_ID > 0",
    "CREATE SEQUENCE G_ALL",
    "CREATE PROCEDURE P_SELECT (A_MIN INTEGER, A_NAME VARCHAR(20)) RETURNS (R_ID INTEGER, R_CODE CHAR(4)) AS\n"
    "BEGIN\n"
    "  FOR SELECT DEPT_ID, DEPT_CODE FROM T_DEPT WHERE DEPT_ID >= :A_MIN INTO :R_ID, :R_CODE DO SUSPEND;\n"
    "END",
    "CREATE PROCEDURE P_EXEC (A_VALUE NUMERIC(9,2), A_WHEN DATE) RETURNS (R_NEXT BIGINT) AS\n"
    "BEGIN\n"
    "  R_NEXT = NEXT VALUE FOR G_ALL;\n"
    "END",
    "CREATE FUNCTION F_TWICE (X INTEGER) RETURNS INTEGER AS\n"
    "BEGIN\n"
    "  RETURN X * 2;\n"
    "END",
    "CREATE ROLE R_READER",
    "GRANT SELECT ON T_DEPT TO ROLE R_READER",
    "GRANT EXECUTE ON PROCEDURE P_SELECT TO R_READER",
    "GRANT R_READER TO KES_USER",
    "GRANT SELECT ON V_DEPT TO PUBLIC",
};

// The rows of a collection, each value written as its column in the collection's layout reads it:
// "null", True/False for Boolean columns, a number for integer columns, else the text; joined with "|".
Rows Collect(TDBXTable& table) {
    // Collect drains the cursor through Next, so a table can be collected only once. Each test
    // that needs rows twice fetches the collection again.
    Rows rows;
    while (table.Next()) {
        std::string row;
        for (int i = 0; i < table.ColumnCount(); ++i) {
            // A separator goes before every column but the first, so a row of n columns has n-1
            // bars. An empty text value shows as nothing between two bars, as in the "||" of the
            // Default column.
            if (i) row += '|';
            const TDBXValue& v = table.Value(i);
            // Null is checked before the type dispatch, so a null prints "null" whatever the
            // column's type. This keeps it apart from an empty text, which prints as nothing.
            if (v.IsNull()) {
                row += "null";
                continue;
            }
            // The format follows the type the collection declares for the column, not anything in
            // the value. A Boolean column prints True/False even where another layout would read
            // the same data as text.
            switch (table.Columns()[static_cast<std::size_t>(i)].DataType) {
                case T::BooleanType: row += v.AsBoolean() ? "True" : "False"; break;
                case T::Int16Type:
                case T::Int32Type:
                // All three integer widths go through AsInt64. An Int16 ordinal of 1 and an Int64
                // data type of 18 both print as plain decimal numbers.
                case T::Int64Type: row += std::to_string(v.AsInt64()); break;
                // Every other declared type is written through AsString. That covers names, type
                // names, defaults and the view and procedure sources.
                default: row += U8(v.AsString()); break;
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Each test runs on the base fixture's temporary database with kSchema created in it. open() then
// attaches a fresh driver connection, provider context and reader to that database.
class CatalogueEndToEnd : public kes::test::TempDatabaseTest {
protected:
    using Options = std::vector<std::pair<std::u16string, std::u16string>>;

    void SetUp() override {
        // The base SetUp runs first, and kSchema is executed only after it, on the database it
        // provides.
        TempDatabaseTest::SetUp();
        exec(kSchema);
    }

    // Connects as the setup's connection entry does (fixed-width texts trimmed, Unicode on) with the
    // test's own options first, and makes the reader the way the framework does: by the factory's
    // class name, on a provider context of this connection.
    void open(const Options& options = {}) {
        // The reader is reset before the context, and the context before the connection. The
        // reader was given a pointer to the context, and the context was built on the connection,
        // so nothing outlives what it points to when open() is called again.
        reader_.reset();
        context_.reset();
        connection_.reset();
        driver_ = std::make_unique<framework::DbxDriver>(KES_DRIVER_LIBRARY);
        connection_ = driver_->createConnection();
        framework::DriverProperties p = {{u"Database", rtl::Utf8ToUtf16(databasePath())},
                                         {u"User_Name", u"SYSDBA"},
                                         {u"Password", u"masterkey"}};
        // The test's options go before the fixed TrimFixedChar and UseUnicode pairs. The tests
        // that pass UseUnicode False or TrimFixedChar False expect their value to win over the
        // True appended after it, so a property's first entry is the one that counts.
        p.insert(p.end(), options.begin(), options.end());
        p.push_back({u"TrimFixedChar", u"True"});
        p.push_back({u"UseUnicode", u"True"});
        connection_->connect(p);
        context_ = std::make_unique<framework::TDBXDataExpressProviderContext>(*connection_);
        // The factory is looked up by its class name in the framework's registry. The dynamic_cast
        // then checks that the registered class really is a metadata command factory, and the
        // assertion ends open() before any reader is made if it is not.
        auto factory = framework::TClassRegistry::GetClassRegistry().CreateInstance(
            u"TDBXQuorixInterBaseMetaDataCommandFactory");
        auto* commandFactory = dynamic_cast<framework::TDBXMetaDataCommandFactory*>(factory.get());
        ASSERT_NE(commandFactory, nullptr);
        reader_ = commandFactory->CreateMetaDataReader();
        // A reader needs its context before any Fetch or Get call. Every test calls open(), which
        // sets it, before touching reader_.
        reader_->SetContext(context_.get());
    }

    // Prepares and executes one statement on the test's own driver connection. It is used for the
    // CREATE TABLE text built from the writer's types, converted to UTF-8 for prepare.
    void execute(const std::u16string& sql) {
        auto command = connection_->createCommand();
        command->prepare(U8(sql));
        command->execute();
    }

    // Members are destroyed in reverse order: reader, context, connection, then driver. This
    // matches the order open() resets them in and the way each one depends on the one declared
    // before it.
    std::unique_ptr<framework::DbxDriver> driver_;
    std::unique_ptr<framework::DbxConnection> connection_;
    std::unique_ptr<framework::TDBXDataExpressProviderContext> context_;
    std::unique_ptr<framework::TDBXBaseMetaDataReader> reader_;
};

TEST_F(CatalogueEndToEnd, ConnectionSettingsReachTheReader) {
    open();
    auto* reader = dynamic_cast<package::TDBXQuorixInterbaseMetaDataReader*>(reader_.get());
    ASSERT_NE(reader, nullptr);
    // With the default options the reader identifies the server as Firebird and reports a Unicode
    // default character set. Its identifier quote character is empty.
    EXPECT_TRUE(reader->IsFirebird());
    EXPECT_EQ(reader->GetSqlForUsers(), u"SELECT DISTINCT RDB$USER FROM RDB$USER_PRIVILEGES ORDER BY 1");
    EXPECT_TRUE(reader->IsDefaultCharSetUnicode());
    EXPECT_EQ(reader->GetSqlIdentifierQuoteChar(), u"");
    auto types = reader->GetDataTypeDescriptions();
    // With Unicode on, the reader describes 14 data types, and the first two (CHAR first) map to
    // WideStringType.
    ASSERT_EQ(types.size(), 14u);
    EXPECT_EQ(types[0]->TypeName(), u"CHAR");
    EXPECT_EQ(types[0]->DbxDataType(), T::WideStringType);
    EXPECT_EQ(types[1]->DbxDataType(), T::WideStringType);
    const auto words = reader->GetReservedWords();
    ASSERT_EQ(words.size(), 290u);
    EXPECT_EQ(words.front(), u"ACTION");
    EXPECT_EQ(words.back(), u"BIGINT");

    // The same database without Unicode and with quoted identifiers.
    open({{u"UseQuoteChar", u"True"}, {u"UseUnicode", u"False"}});
    EXPECT_FALSE(reader_->IsDefaultCharSetUnicode());
    EXPECT_EQ(reader_->GetSqlIdentifierQuoteChar(), u"\"");
    EXPECT_EQ(reader_->GetSqlIdentifierQuotePrefix(), u"\"");
    // With Unicode off, the CHAR description maps to AnsiStringType instead of WideStringType.
    EXPECT_EQ(reader_->GetDataTypeDescriptions()[0]->DbxDataType(), T::AnsiStringType);
}

TEST_F(CatalogueEndToEnd, TablesByKindAndName) {
    open();
    struct Case {
        TDBXNullableText name, kinds;
        Rows rows;
    };
    // The kinds filter is a ';'-separated list, matched regardless of case and surrounding blanks,
    // as "view; Table" shows. A name and a kind narrow together. RDB$ROLES is a system table, so
    // TABLE;VIEW excludes it, and SYSTEM TABLE excludes the view V_DEPT. G_ALL is a generator, not
    // a relation, so it gives no row.
    const std::vector<Case> cases = {
        {null, u"TABLE",
         {"null|null|T_ALL|TABLE", "null|null|T_DEPT|TABLE", "null|null|T_ORDER|TABLE",
          "null|null|T_ORDER_NOTE|TABLE"}},
        {null, u"VIEW", {"null|null|V_DEPT|VIEW"}},
        {null, u"view; Table",
         {"null|null|T_ALL|TABLE", "null|null|T_DEPT|TABLE", "null|null|T_ORDER|TABLE",
          "null|null|T_ORDER_NOTE|TABLE", "null|null|V_DEPT|VIEW"}},
        {u"T_DEPT", null, {"null|null|T_DEPT|TABLE"}},
        {u"RDB$ROLES", null, {"null|null|RDB$ROLES|SYSTEM TABLE"}},
        {u"RDB$ROLES", u"TABLE;VIEW", {}},
        {u"V_DEPT", u"SYSTEM TABLE", {}},
        {u"G_ALL", null, {}},
    };
    for (const auto& c : cases) {
        auto table = reader_->FetchTables(null, null, c.name, c.kinds);
        // Each fetch is checked to return the Tables collection before its rows are compared.
        EXPECT_EQ(table->CollectionName(), u"Tables");
        // The message names the case's two filters so that a failing case can be told apart inside
        // the loop.
        EXPECT_EQ(Collect(*table), c.rows) << (c.name ? U8(*c.name) : "null") << " / "
                                           << (c.kinds ? U8(*c.kinds) : "null");
    }

    // Without a kind every relation comes, the system's among them.
    auto all = reader_->FetchTables(null, null, null, null);
    const Rows rows = Collect(*all);
    // The row count must equal the server's own count of relations, so an absent kind filter drops
    // nothing, system tables included.
    EXPECT_EQ(std::to_string(rows.size()), scalar("SELECT COUNT(*) FROM RDB$RELATIONS"));
    EXPECT_NE(std::find(rows.begin(), rows.end(), "null|null|RDB$RELATIONS|SYSTEM TABLE"), rows.end());
    EXPECT_NE(std::find(rows.begin(), rows.end(), "null|null|V_DEPT|VIEW"), rows.end());
}

TEST_F(CatalogueEndToEnd, Views) {
    open();
    // A view's row carries its defining SELECT, the text after AS in its CREATE VIEW.
    const Rows expected = {"null|null|V_DEPT|SELECT DEPT_ID, DEPT_CODE FROM T_DEPT WHERE DEPT_ID > 0"};
    EXPECT_EQ(Collect(*reader_->FetchViews(null, null, null)), expected);
    EXPECT_EQ(Collect(*reader_->FetchViews(null, null, u"V_DEPT")), expected);
    // Filtering by a table's name gives no view row.
    EXPECT_EQ(Collect(*reader_->FetchViews(null, null, u"T_DEPT")), Rows{});
}

// Catalog|Schema|Table|Column|TypeName|Precision|Scale|Ordinal|Default|IsNullable|IsAutoIncrement|MaxInline|
// DbxDataType|IsFixedLength|IsUnicode|IsLong|IsUnsigned
TEST_F(CatalogueEndToEnd, ColumnsThroughTheTypeFilter) {
    open();
    auto table = reader_->FetchColumns(null, null, u"T_ALL");
    EXPECT_EQ(table->CollectionName(), u"Columns");
    // The Columns collection has exactly the columns of the framework's Columns layout, the one
    // the header above lists.
    EXPECT_EQ(table->ColumnCount(), static_cast<int>(C::CreateColumnsColumns().size()));
    // Ordinals start at 1 in declaration order. An empty Default field ("||") is empty text, not
    // null. C_TIMESTAMP's default was written as "DEFAULT CURRENT_TIMESTAMP  " and reads back as
    // CURRENT_TIMESTAMP, keyword and blanks dropped. C_COMPUTED (C_INTEGER * 2) reads as BIGINT
    // with data type 18, the type the engine gives the expression.
    const Rows expected = {
        "null|null|T_ALL|C_SMALLINT|SMALLINT|0|0|1||False|False|null|5|True|False|False|False",
        "null|null|T_ALL|C_INTEGER|INTEGER|0|0|2|0|True|False|null|6|True|False|False|False",
        "null|null|T_ALL|C_BIGINT|BIGINT|0|0|3||True|False|null|18|True|False|False|False",
        "null|null|T_ALL|C_FLOAT|FLOAT|4|0|4||True|False|null|27|True|False|False|False",
        "null|null|T_ALL|C_DOUBLE|DOUBLE PRECISION|8|0|5||True|False|null|7|True|False|False|False",
        "null|null|T_ALL|C_NUMERIC|NUMERIC|9|2|6||True|False|null|8|True|False|False|False",
        "null|null|T_ALL|C_DECIMAL|DECIMAL|18|4|7||True|False|null|8|True|False|False|True",
        "null|null|T_ALL|C_NUMERIC_SHORT|NUMERIC|4|1|8||True|False|null|8|True|False|False|False",
        "null|null|T_ALL|C_DATE|DATE|4|0|9||True|False|null|2|True|False|False|False",
        "null|null|T_ALL|C_TIME|TIME|4|0|10||True|False|null|10|True|False|False|False",
        "null|null|T_ALL|C_TIMESTAMP|TIMESTAMP|8|0|11|CURRENT_TIMESTAMP|True|False|null|24|True|False|False|False",
        // Character sets 4 (UTF8, the database's) and 3 are Unicode; NONE (0) follows the connection.
        // The unsigned flag is what the type's flag word says in the framework's numbering.
        "null|null|T_ALL|C_CHAR|CHAR|10|0|12|'abc'|False|False|null|26|True|True|False|True",
        "null|null|T_ALL|C_VARCHAR|VARCHAR|40|0|13||True|False|null|26|False|True|False|True",
        "null|null|T_ALL|C_CHAR_NONE|CHAR|5|0|14||True|False|null|26|True|True|False|True",
        "null|null|T_ALL|C_VARCHAR_FSS|VARCHAR|12|0|15||True|False|null|26|False|True|False|True",
        "null|null|T_ALL|C_VARCHAR_WIN|VARCHAR|6|0|16||True|False|null|26|False|False|False|True",
        "null|null|T_ALL|C_BLOB_TEXT|BLOB|8|0|17||True|False|null|3|False|True|True|True",
        "null|null|T_ALL|C_BLOB_BINARY|BLOB|8|0|18||True|False|null|3|False|False|True|True",
        // A default written in lower case keeps its keyword.
        "null|null|T_ALL|C_BOOLEAN|BOOLEAN|1|0|19|default false|True|False|null|4|True|False|False|True",
        "null|null|T_ALL|C_COMPUTED|BIGINT|18|0|20||True|False|null|18|True|False|False|False",
        "null|null|T_ALL|DEPT_ID|INTEGER|0|0|21||True|False|null|6|True|False|False|False",
        "null|null|T_ALL|DEPT_CODE|CHAR|4|0|22||True|False|null|26|True|True|False|True",
    };
    // The whole list is compared at once, so the ordinal order of the rows is checked too.
    EXPECT_EQ(Collect(*table), expected);
}

TEST_F(CatalogueEndToEnd, ColumnsWithoutUnicode) {
    open({{u"UseUnicode", u"False"}});
    // The Value indexes below follow the Columns layout: 3 Column, 4 TypeName, 12 DbxDataType, 14
    // IsUnicode.
    auto table = reader_->FetchColumns(null, null, u"T_ALL");
    // Name, type, data type and Unicode flag of the character columns.
    Rows got;
    while (table->Next()) {
        const std::u16string type = table->Value(4).AsString();
        // Only the CHAR and VARCHAR rows are kept, since those are the types whose data type
        // changes with the Unicode setting.
        if (type != u"CHAR" && type != u"VARCHAR") continue;
        got.push_back(U8(table->Value(3).AsString()) + "|" + U8(type) + "|" + std::to_string(table->Value(12).AsInt64()) +
                      "|" + (table->Value(14).AsBoolean() ? "True" : "False"));
    }
    // With Unicode off, every character column's data type reads as 1 instead of the 26 it reads
    // with Unicode on. The Unicode flag still follows the character set: the UTF8 and UNICODE_FSS
    // columns stay True, WIN1252 stays False, and NONE now follows the connection to False.
    const Rows expected = {"C_CHAR|CHAR|1|True",           "C_VARCHAR|VARCHAR|1|True",
                           "C_CHAR_NONE|CHAR|1|False",     "C_VARCHAR_FSS|VARCHAR|1|True",
                           "C_VARCHAR_WIN|VARCHAR|1|False", "DEPT_CODE|CHAR|1|True"};
    EXPECT_EQ(got, expected);
}

// Names and kinds are blank-padded CHAR values of the system tables: they read trimmed whatever the
// connection's TrimFixedChar says, as the registration's defaults leave it off.
TEST_F(CatalogueEndToEnd, NamesReadTrimmedWithoutTrimFixedChar) {
    // Fetches every collection the reader offers, each with no filter except Columns, and returns
    // them in a fixed order. Two calls can then be compared collection by collection.
    auto everything = [this] {
        std::vector<Rows> all;
        all.push_back(Collect(*reader_->FetchTables(null, null, null, null)));
        all.push_back(Collect(*reader_->FetchViews(null, null, null)));
        all.push_back(Collect(*reader_->FetchColumns(null, null, u"T_ALL")));
        all.push_back(Collect(*reader_->FetchIndexes(null, null, null)));
        all.push_back(Collect(*reader_->FetchIndexColumns(null, null, null, null)));
        all.push_back(Collect(*reader_->FetchForeignKeys(null, null, null)));
        all.push_back(Collect(*reader_->FetchForeignKeyColumns(null, null, null, null, null, null, null, null)));
        all.push_back(Collect(*reader_->FetchProcedures(null, null, null, null)));
        all.push_back(Collect(*reader_->FetchProcedureSources(null, null, null)));
        all.push_back(Collect(*reader_->FetchProcedureParameters(null, null, null, null)));
        all.push_back(Collect(*reader_->FetchUsers()));
        all.push_back(Collect(*reader_->FetchRoles()));
        return all;
    };
    // TrimFixedChar False here comes before the True that open() appends, so this connection
    // leaves fixed-width CHAR values untrimmed.
    open({{u"TrimFixedChar", u"False"}});
    // These spot checks show that names from the system tables come back without trailing blanks
    // even on this untrimmed connection.
    EXPECT_EQ(Collect(*reader_->FetchTables(null, null, u"T_DEPT", null)), Rows{"null|null|T_DEPT|TABLE"});
    EXPECT_EQ(Collect(*reader_->FetchIndexColumns(null, null, null, u"PK_DEPT")),
              Rows{"null|null|T_DEPT|PK_DEPT|DEPT_ID|1|True"});
    EXPECT_EQ(Collect(*reader_->FetchProcedureParameters(null, null, u"P_EXEC", u"R_NEXT")),
              Rows{"null|null|P_EXEC|R_NEXT|OUT|BIGINT|0|0|1|True|18|True|False|False|False"});
    EXPECT_EQ(Collect(*reader_->FetchRoles()), (Rows{"RDB$ADMIN", "R_READER"}));
    // Everything read without trimming is compared with the same reads after open() reconnects
    // with the default TrimFixedChar True, so both settings must give identical rows.
    const std::vector<Rows> untrimmed = everything();
    open();
    EXPECT_EQ(untrimmed, everything());
}

// Catalog|Schema|Table|Index|Constraint|IsPrimary|IsUnique|IsAscending
TEST_F(CatalogueEndToEnd, Indexes) {
    open();
    // The index behind a foreign key carries its constraint's name and is neither primary nor
    // unique. Indexes made by CREATE INDEX have a null constraint. The DESCENDING index reads
    // IsAscending False.
    EXPECT_EQ(Collect(*reader_->FetchIndexes(null, null, u"T_ALL")),
              (Rows{"null|null|T_ALL|FK_ALL_DEPT|FK_ALL_DEPT|False|False|True",
                    "null|null|T_ALL|FK_ALL_DEPT_CODE|FK_ALL_DEPT_CODE|False|False|True",
                    "null|null|T_ALL|IX_ALL_CHAR_SMALLINT|null|False|True|True",
                    "null|null|T_ALL|IX_ALL_TIMESTAMP|null|False|False|False"}));
    // The primary key's index is both primary and unique. The unique constraint's index is unique
    // but not primary.
    EXPECT_EQ(Collect(*reader_->FetchIndexes(null, null, u"T_DEPT")),
              (Rows{"null|null|T_DEPT|PK_DEPT|PK_DEPT|True|True|True",
                    "null|null|T_DEPT|UQ_DEPT_CODE|UQ_DEPT_CODE|False|True|True"}));
    // A view has no indexes of its own, so it gives no rows.
    EXPECT_EQ(Collect(*reader_->FetchIndexes(null, null, u"V_DEPT")), Rows{});
}

// Catalog|Schema|Table|Index|Column|Ordinal|IsAscending
TEST_F(CatalogueEndToEnd, IndexColumns) {
    open();
    // Ordinals count from 1 within each index in the order its columns were declared.
    // IX_ALL_CHAR_SMALLINT gives C_CHAR 1 and C_SMALLINT 2, and the descending index's column
    // reads False.
    EXPECT_EQ(Collect(*reader_->FetchIndexColumns(null, null, u"T_ALL", null)),
              (Rows{"null|null|T_ALL|FK_ALL_DEPT|DEPT_ID|1|True", "null|null|T_ALL|FK_ALL_DEPT_CODE|DEPT_CODE|1|True",
                    "null|null|T_ALL|IX_ALL_CHAR_SMALLINT|C_CHAR|1|True",
                    "null|null|T_ALL|IX_ALL_CHAR_SMALLINT|C_SMALLINT|2|True",
                    "null|null|T_ALL|IX_ALL_TIMESTAMP|C_TIMESTAMP|1|False"}));
    // Filtering by index name alone finds the index on whichever table holds it, here T_ORDER.
    EXPECT_EQ(Collect(*reader_->FetchIndexColumns(null, null, null, u"PK_ORDER")),
              (Rows{"null|null|T_ORDER|PK_ORDER|ORDER_NO|1|True", "null|null|T_ORDER|PK_ORDER|LINE_NO|2|True"}));
    // The table and index filters narrow together: PK_ORDER is not on T_DEPT, so nothing matches.
    EXPECT_EQ(Collect(*reader_->FetchIndexColumns(null, null, u"T_DEPT", u"PK_ORDER")), Rows{});
}

TEST_F(CatalogueEndToEnd, ForeignKeys) {
    open();
    // Foreign keys of all tables are listed, two from T_ALL and one from T_ORDER_NOTE.
    EXPECT_EQ(Collect(*reader_->FetchForeignKeys(null, null, null)),
              (Rows{"null|null|T_ALL|FK_ALL_DEPT", "null|null|T_ALL|FK_ALL_DEPT_CODE",
                    "null|null|T_ORDER_NOTE|FK_NOTE_ORDER"}));
    EXPECT_EQ(Collect(*reader_->FetchForeignKeys(null, null, u"T_ORDER_NOTE")),
              (Rows{"null|null|T_ORDER_NOTE|FK_NOTE_ORDER"}));
    // T_DEPT is only referenced and declares no foreign key, so it gives no rows.
    EXPECT_EQ(Collect(*reader_->FetchForeignKeys(null, null, u"T_DEPT")), Rows{});
}

// Catalog|Schema|Table|ForeignKey|Column|PrimaryCatalog|PrimarySchema|PrimaryTable|PrimaryKey|PrimaryColumn|Ordinal
TEST_F(CatalogueEndToEnd, ForeignKeyColumns) {
    open();
    const std::string byId = "null|null|T_ALL|FK_ALL_DEPT|DEPT_ID|null|null|T_DEPT|PK_DEPT|DEPT_ID|1";
    // A foreign key on a unique constraint names that constraint, UQ_DEPT_CODE, as its primary
    // key, not the table's primary key PK_DEPT.
    const std::string byCode = "null|null|T_ALL|FK_ALL_DEPT_CODE|DEPT_CODE|null|null|T_DEPT|UQ_DEPT_CODE|DEPT_CODE|1";
    // A two-column key gives one row per column, each paired with its referenced column and
    // numbered 1 and 2 in key order.
    const Rows twoColumns = {"null|null|T_ORDER_NOTE|FK_NOTE_ORDER|ORDER_NO|null|null|T_ORDER|PK_ORDER|ORDER_NO|1",
                             "null|null|T_ORDER_NOTE|FK_NOTE_ORDER|LINE_NO|null|null|T_ORDER|PK_ORDER|LINE_NO|2"};
    struct Case {
        const char* what;
        TDBXNullableText table, foreignKey, primaryTable, primaryKey;
        Rows rows;
    };
    // The "no match" case shows the filters combine: T_ALL's keys reference only T_DEPT, so asking
    // for T_ALL's keys on T_ORDER gives nothing.
    const std::vector<Case> cases = {
        {"all", null, null, null, null, {byId, byCode, twoColumns[0], twoColumns[1]}},
        {"table", u"T_ORDER_NOTE", null, null, null, twoColumns},
        {"foreign key", null, u"FK_ALL_DEPT_CODE", null, null, {byCode}},
        {"primary table", null, null, u"T_DEPT", null, {byId, byCode}},
        {"primary key", null, null, null, u"PK_DEPT", {byId}},
        {"no match", u"T_ALL", null, u"T_ORDER", null, {}},
    };
    for (const auto& c : cases) {
        auto table = reader_->FetchForeignKeyColumns(null, null, c.table, c.foreignKey, null, null, c.primaryTable,
                                                     c.primaryKey);
        EXPECT_EQ(Collect(*table), c.rows) << c.what;
    }
}

TEST_F(CatalogueEndToEnd, ProceduresAndTheirSources) {
    open();
    // Functions are listed alongside procedures, with the kind FUNCTION.
    EXPECT_EQ(Collect(*reader_->FetchProcedures(null, null, null, null)),
              (Rows{"null|null|F_TWICE|FUNCTION", "null|null|P_EXEC|PROCEDURE", "null|null|P_SELECT|PROCEDURE"}));
    EXPECT_EQ(Collect(*reader_->FetchProcedures(null, null, null, u"PROCEDURE")),
              (Rows{"null|null|P_EXEC|PROCEDURE", "null|null|P_SELECT|PROCEDURE"}));
    // A name filter alone finds a function as well as a procedure.
    EXPECT_EQ(Collect(*reader_->FetchProcedures(null, null, u"F_TWICE", null)), (Rows{"null|null|F_TWICE|FUNCTION"}));
    // The name and kind filters narrow together: P_SELECT is a procedure, not a function, so
    // nothing matches.
    EXPECT_EQ(Collect(*reader_->FetchProcedures(null, null, u"P_SELECT", u"FUNCTION")), Rows{});

    // A source holds the body from BEGIN on. The header with its parameters is not part of it, and
    // the final column reads null.
    EXPECT_EQ(Collect(*reader_->FetchProcedureSources(null, null, u"P_EXEC")),
              (Rows{"null|null|P_EXEC|PROCEDURE|BEGIN\n  R_NEXT = NEXT VALUE FOR G_ALL;\nEND|null"}));
    auto sources = reader_->FetchProcedureSources(null, null, null);
    const Rows all = Collect(*sources);
    // Only the two procedures give sources here, and the function F_TWICE does not appear.
    // P_SELECT is the second row, after P_EXEC.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1],
              "null|null|P_SELECT|PROCEDURE|BEGIN\n  FOR SELECT DEPT_ID, DEPT_CODE FROM T_DEPT WHERE DEPT_ID >= :A_MIN "
              "INTO :R_ID, :R_CODE DO SUSPEND;\nEND|null");
}

// Catalog|Schema|Procedure|Parameter|Mode|TypeName|Precision|Scale|Ordinal|IsNullable|DbxDataType|IsFixedLength|
// IsUnicode|IsLong|IsUnsigned
TEST_F(CatalogueEndToEnd, ProcedureParametersThroughTheTypeFilter) {
    open();
    struct Case {
        TDBXNullableText procedure, parameter;
        Rows rows;
    };
    // Each direction numbers its parameters from 1: P_SELECT's inputs A_MIN and A_NAME are 1 and
    // 2, and its outputs R_ID and R_CODE start again at 1. A parameter filter alone finds A_NAME
    // without naming its procedure. P_NONE does not exist and gives no rows.
    const std::vector<Case> cases = {
        // Inputs first, each kind by its position.
        {u"P_SELECT", null,
         {"null|null|P_SELECT|A_MIN|IN|INTEGER|0|0|1|True|6|True|False|False|False",
          "null|null|P_SELECT|A_NAME|IN|VARCHAR|20|0|2|True|26|False|True|False|True",
          "null|null|P_SELECT|R_ID|OUT|INTEGER|0|0|1|True|6|True|False|False|False",
          "null|null|P_SELECT|R_CODE|OUT|CHAR|4|0|2|True|26|True|True|False|True"}},
        {u"P_EXEC", null,
         {"null|null|P_EXEC|A_VALUE|IN|NUMERIC|9|2|1|True|8|True|False|False|False",
          "null|null|P_EXEC|A_WHEN|IN|DATE|4|0|2|True|2|True|False|False|False",
          "null|null|P_EXEC|R_NEXT|OUT|BIGINT|0|0|1|True|18|True|False|False|False"}},
        {null, u"A_NAME", {"null|null|P_SELECT|A_NAME|IN|VARCHAR|20|0|2|True|26|False|True|False|True"}},
        // A function's arguments carry its name twice; their types stand in domains the query does not
        // read, so the type columns stay null.
        {null, u"F_TWICE",
         {"null|null|F_TWICE|F_TWICE|IN|null|null|0|1|False|null|null|null|null|null",
          "null|null|F_TWICE|F_TWICE|OUT|null|null|0|0|False|null|null|null|null|null"}},
        {u"P_NONE", null, {}},
    };
    for (const auto& c : cases) {
        auto table = reader_->FetchProcedureParameters(null, null, c.procedure, c.parameter);
        // Each fetch must return the ProcedureParameters collection before its rows are compared.
        EXPECT_EQ(table->CollectionName(), u"ProcedureParameters");
        // The message names the procedure and parameter filters of the failing case.
        EXPECT_EQ(Collect(*table), c.rows) << (c.procedure ? U8(*c.procedure) : "null") << " / "
                                           << (c.parameter ? U8(*c.parameter) : "null");
    }
}

// IsNullable of columns and procedure parameters is False exactly where the engine refuses NULL: for those
// declared each way that decides it, and for every column of the system tables (as the engine describes them),
// with Unicode on and off.
TEST_F(CatalogueEndToEnd, NullableExactlyWhereTheEngineTakesNull) {
    // The extra schema from the support helper declares the cases whose nullability is checked.
    // The engine is then asked directly which of them accept NULL.
    exec(kes::test::NullabilitySchema());
    std::map<std::string, bool> expected = kes::test::EngineNullability(databasePath());
    const std::map<std::string, bool> system = kes::test::SystemColumnsNullability(databasePath());
    // More than 400 system columns must come back, so that a near-empty answer from the helper
    // cannot pass unnoticed.
    ASSERT_GT(system.size(), 400u);
    // std::map::insert keeps an existing key, so where a name occurs in both maps, the engine's
    // answer from the first map stands.
    expected.insert(system.begin(), system.end());
    // "NAME.MEMBER" of each row, and its IsNullable, for the names the engine was asked about.
    auto listed = [&expected](TDBXTable& table, std::map<std::string, bool>& into) {
        while (table.Next()) {
            const std::string name = U8(table.Value(2).AsString()) + "." + U8(table.Value(3).AsString());
            // Rows for names the engine was not asked about are ignored, so unrelated objects do
            // not affect the result.
            if (expected.count(name)) into[name] = table.Value(9).AsBoolean();
        }
    };
    for (const char16_t* unicode : {u"True", u"False"}) {
        SCOPED_TRACE(U8(std::u16string(u"UseUnicode ") + unicode));
        // Each pass reconnects with its own UseUnicode value before fetching all columns and all
        // parameters without filters.
        open({{u"UseUnicode", unicode}});
        std::map<std::string, bool> got;
        listed(*reader_->FetchColumns(null, null, null), got);
        listed(*reader_->FetchProcedureParameters(null, null, null, null), got);
        std::vector<std::string> differ;
        // A name the reader never listed counts as a difference as well as a wrong flag, so every
        // expected member must appear in its output.
        for (const auto& [name, takesNull] : expected)
            if (!got.count(name) || got.at(name) != takesNull)
                differ.push_back(name + (takesNull ? " takes NULL" : " refuses NULL"));
        // The comparison is with an empty vector so that a failure prints the differing names and
        // which way each should go.
        EXPECT_EQ(std::vector<std::string>{}, differ);
    }
}

TEST_F(CatalogueEndToEnd, UsersAndRoles) {
    open();
    // Users are the distinct grantees of privileges, per the users SQL checked earlier. The role
    // R_READER and PUBLIC therefore appear alongside the real users.
    EXPECT_EQ(Collect(*reader_->FetchUsers()), (Rows{"KES_USER", "PUBLIC", "R_READER", "SYSDBA"}));
    // The roles include the server's built-in RDB$ADMIN as well as the role the schema creates.
    EXPECT_EQ(Collect(*reader_->FetchRoles()), (Rows{"RDB$ADMIN", "R_READER"}));
}

// The writer's type for each column read from T_ALL creates a table whose columns read back alike.
TEST_F(CatalogueEndToEnd, WriterTypesOfReadColumnsCreateTheSameColumns) {
    struct Mode {
        const char* what;
        Options options;
        bool compareUnicode;  // with Unicode on, string types take the framework's form without a character set
        std::u16string unicodeSet;  // what the writer adds to a Unicode string type
    };
    // Both modes run on the same database. ANSI mode expects UNICODE_FSS appended to Unicode
    // string types and compares the Unicode flag; Unicode mode expects no character set and leaves
    // the flag out.
    for (const Mode& mode : {Mode{"ANSI", {{u"UseUnicode", u"False"}}, true, u" CHARACTER SET UNICODE_FSS"},
                             Mode{"Unicode", {}, false, u""}}) {
        SCOPED_TRACE(mode.what);
        open(mode.options);
        // The writer is made by name and comes with its own reader. That reader is given this
        // connection's context, so it reads the same database as reader_.
        auto writer = framework::TDBXMetaDataWriterFactory::CreateWriter(u"QuorixInterBase");
        writer->MetaDataReader()->SetContext(context_.get());
        // Each mode copies into its own table, A or U. The first mode's table already exists in
        // the database when the second mode runs.
        const std::u16string copy = std::u16string(u"T_COPY_") + (mode.compareUnicode ? u"A" : u"U");

        // Type name through IsUnsigned, without ordinal, default and nullability; the Unicode flag last.
        auto shape = [&mode](TDBXTable& t) {
            // The fields taken are 3 Column, 4 TypeName, 5 Precision, 6 Scale, 12 DbxDataType, 13
            // IsFixedLength, 15 IsLong, 16 IsUnsigned, and then 14 IsUnicode. The Unicode flag is
            // placed last so it can be patched at the end of the string.
            std::string s = U8(t.Value(3).AsString());
            for (int i : {4, 5, 6, 12, 13, 15, 16, 14}) {
                if (i == 14 && !mode.compareUnicode) continue;
                s += "|" + (t.Value(i).IsNull() ? std::string("null") : U8(t.Value(i).AsString()));
            }
            return s;
        };
        Rows original;
        std::u16string ddl = u"CREATE TABLE " + copy + u" (";
        std::vector<std::u16string> types;
        auto columns = writer->MetaDataReader()->FetchColumns(null, null, u"T_ALL");
        // The writer's reader returns its Columns through the type filter cursor. That cursor is
        // what exposes DataType(), the type description MakeSqlDataType needs.
        auto* filter = dynamic_cast<package::TDBXQuorixInterbaseTypeFilterCursor*>(columns.get());
        ASSERT_NE(filter, nullptr);
        while (filter->Next()) {
            const std::u16string name = filter->Value(3).AsString();
            // A computed column has no type of its own to copy; a text blob's row carries the blob type
            // only, so its subtype is not in the row either.
            if (name == u"C_COMPUTED" || name == u"C_BLOB_TEXT") continue;
            ASSERT_NE(filter->DataType(), nullptr) << U8(name);
            // The current cursor row is copied into a standalone row with the Columns layout, so
            // the writer sees the same values the cursor holds.
            framework::TDBXSingleValueRow row(C::CreateColumnsColumns());
            for (int i = 0; i < row.ColumnCount(); ++i) row.SetValue(i, filter->Value(i));
            std::u16string type;
            writer->MakeSqlDataType(type, *filter->DataType(), row, {-1, -1});
            types.push_back(name + u" " + type);
            // The original list is still empty for the first column, because it grows only after
            // this line. So only later columns get a ", " before them.
            ddl += (original.empty() ? u"" : u", ") + name + u" " + type;
            original.push_back(shape(*filter));
        }
        ddl += u")";
        // FLOAT reads with precision 4 and is written as FLOAT(4). The binary blob is written as
        // SUB_TYPE 0. The NONE and WIN1252 columns, which the reader marks non-Unicode, get no
        // character set in either mode.
        const std::vector<std::u16string> expectedTypes = {
            u"C_SMALLINT SMALLINT",   u"C_INTEGER INTEGER",       u"C_BIGINT BIGINT",
            u"C_FLOAT FLOAT(4)",      u"C_DOUBLE DOUBLE PRECISION", u"C_NUMERIC NUMERIC(9, 2)",
            u"C_DECIMAL DECIMAL(18, 4)", u"C_NUMERIC_SHORT NUMERIC(4, 1)", u"C_DATE DATE",
            u"C_TIME TIME",           u"C_TIMESTAMP TIMESTAMP",   u"C_CHAR CHAR(10)" + mode.unicodeSet,
            u"C_VARCHAR VARCHAR(40)" + mode.unicodeSet, u"C_CHAR_NONE CHAR(5)",
            u"C_VARCHAR_FSS VARCHAR(12)" + mode.unicodeSet, u"C_VARCHAR_WIN VARCHAR(6)",
            u"C_BLOB_BINARY BLOB SUB_TYPE 0", u"C_BOOLEAN BOOLEAN", u"DEPT_ID INTEGER",
            u"DEPT_CODE CHAR(4)" + mode.unicodeSet};
        EXPECT_EQ(types, expectedTypes);

        // A string type without a character set takes the database's, UTF8: the copies of the NONE and
        // WIN1252 columns are Unicode.
        Rows expected = original;
        // Only ANSI mode compares the flag, and only the NONE and WIN1252 copies change. Their
        // rows end in "|False", and the last five characters become "True".
        if (mode.compareUnicode) {
            for (std::string& row : expected) {
                if (row.rfind("C_CHAR_NONE|", 0) != 0 && row.rfind("C_VARCHAR_WIN|", 0) != 0) continue;
                // The original flag must have been False before it is rewritten, so that the patch
                // replaces a known value.
                ASSERT_TRUE(row.ends_with("|False")) << row;
                row.replace(row.size() - 5, 5, "True");
            }
        }
        // The copy is created on the server, and its columns are read back through the writer's
        // reader.
        execute(ddl);
        Rows copied;
        auto back = writer->MetaDataReader()->FetchColumns(null, null, copy);
        while (back->Next()) copied.push_back(shape(*back));
        // Apart from the patched flags, every copied column must read back with the same type,
        // size and flags as its original.
        EXPECT_EQ(copied, expected);
    }
}

// Text blobs take their subtype and character set from the column's data type and Unicode flag.
TEST_F(CatalogueEndToEnd, WriterTextBlobsOnTheServer) {
    // Unicode is off, so a wide-string row asks explicitly for a Unicode text blob.
    open({{u"UseUnicode", u"False"}});
    auto writer = framework::TDBXMetaDataWriterFactory::CreateWriter(u"QuorixInterBase");
    writer->MetaDataReader()->SetContext(context_.get());
    auto* reader = dynamic_cast<package::TDBXQuorixInterBaseCustomMetaDataReader*>(writer->MetaDataReader());
    ASSERT_NE(reader, nullptr);
    // The same data type description is passed for all three cases. Only the row's DbxDataType and
    // IsUnicode differ between them.
    const framework::TDBXDataTypeDescription& blob = *reader->GetAllDataTypes()[11];
    struct Case {
        int dataType;
        bool unicode;
        const char16_t* sql;
        int subType;
        const char* charset;  // RDB$CHARACTER_SET_ID as text
        bool readsUnicode;    // by that character set: the database's, UTF8, for a text blob without one
    };
    // A wide Unicode text blob gets SUB_TYPE TEXT with UNICODE_FSS (character set 3). An ANSI one
    // gets SUB_TYPE 1 with no set and takes the database's UTF8 (4), so it still reads Unicode. A
    // binary blob gets SUB_TYPE 0 and has no character set.
    const std::vector<Case> cases = {
        {T::WideStringType, true, u"BLOB SUB_TYPE TEXT CHARACTER SET UNICODE_FSS", 1, "3", true},
        {T::AnsiStringType, false, u"BLOB SUB_TYPE 1", 1, "4", true},
        {T::BlobType, true, u"BLOB SUB_TYPE 0", 0, "<null>", false},
    };
    std::u16string ddl = u"CREATE TABLE T_BLOBS (";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        framework::TDBXSingleValueRow row(C::CreateColumnsColumns());
        // Only DbxDataType (12) and IsUnicode (14) are set; the row's other values are left as the
        // new row holds them.
        row.SetValue(12, cases[i].dataType);
        row.SetValue(14, cases[i].unicode);
        std::u16string type;
        writer->MakeSqlDataType(type, blob, row, {-1, -1});
        EXPECT_EQ(type, cases[i].sql);
        // The columns are named B0, B1 and B2 in case order, each with a ", " before it except the
        // first.
        ddl += (i ? u", B" : u"B") + rtl::IntToStr(static_cast<std::int64_t>(i)) + u" " + type;
    }
    execute(ddl + u")");
    auto back = reader->FetchColumns(null, null, u"T_BLOBS");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        ASSERT_TRUE(back->Next());
        EXPECT_EQ(back->Value(4).AsString(), u"BLOB");
        EXPECT_EQ(back->Value(14).AsBoolean(), cases[i].readsUnicode) << i;
        // Selects the domain the server created for column Bi. Its subtype and character set are
        // then read from RDB$FIELDS.
        const std::string field = "(SELECT RDB$FIELD_SOURCE FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = "
                                  "'T_BLOBS' AND RDB$FIELD_NAME = 'B" + std::to_string(i) + "')";
        EXPECT_EQ(scalar("SELECT RDB$FIELD_SUB_TYPE FROM RDB$FIELDS WHERE RDB$FIELD_NAME = " + field),
                  std::to_string(cases[i].subType));
        EXPECT_EQ(scalar("SELECT RDB$CHARACTER_SET_ID FROM RDB$FIELDS WHERE RDB$FIELD_NAME = " + field),
                  cases[i].charset);
    }
    // The table has exactly the three case columns, no more.
    EXPECT_FALSE(back->Next());
}

}  // namespace

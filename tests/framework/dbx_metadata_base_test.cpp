// The framework stand-in's metadata values, tables, base reader and base writer.

#include <gtest/gtest.h>

#include "framework/dbx_metadata_reader.h"
#include "framework/dbx_metadata_table.h"
#include "framework/dbx_metadata_writer.h"
#include "rtl/exceptions.h"

namespace {

using namespace framework;
namespace T = TDBXDataTypes;
namespace C = TDBXMetaDataCollectionColumns;

// A null value yields the default passed to the getter, so -1 comes back for a null AsInt64.
TEST(DbxValue, Conversions) {
    EXPECT_EQ(TDBXValue().AsInt64(-1), -1);
    // The text is trimmed before parsing, so " 42 " reads as 42.
    EXPECT_EQ(TDBXValue(u" 42 ").AsInt32(), 42);
    // Narrowing to 16 bits matches a plain static_cast: -70000 + 131072 = 61072, and 61072 - 65536
    // = -4464, with no range error.
    EXPECT_EQ(TDBXValue(std::int64_t{-70000}).AsInt16(), static_cast<std::int16_t>(-70000));
    EXPECT_THROW(TDBXValue(u"x").AsInt64(), rtl::EConvertError);
    EXPECT_TRUE(TDBXValue(u"TRUE").AsBoolean());
    // The default is used only for null. The text "0" is false even with a default of true, as the
    // next line's null shows.
    EXPECT_FALSE(TDBXValue(u"0").AsBoolean(true));
    EXPECT_TRUE(TDBXValue().AsBoolean(true));
    EXPECT_EQ(TDBXValue(true).AsString(), u"True");
    EXPECT_EQ(TDBXValue().AsString(), u"");
    // Equality also compares the kind of value, so integer 1 and text "1" differ.
    EXPECT_NE(TDBXValue(1), TDBXValue(u"1"));
}

// The table declares columns A, B and C, but its cursor supplies only A and B. C therefore reads
// as null, while an ordinal outside 0..2 raises EListError.
TEST(DbxTables, CustomTableReadsMissingQueryColumnsAsNull) {
    auto cursor = std::make_unique<TDBXMemoryTable>(u"Q", TDBXColumnList{{u"A"}, {u"B"}},
                                                    std::vector<std::vector<TDBXValue>>{{u"a", 1}});
    TDBXCustomMetaDataTable table(nullptr, u"Three", {{u"A"}, {u"B"}, {u"C"}}, std::move(cursor));
    ASSERT_TRUE(table.Next());
    EXPECT_EQ(table.Value(0), TDBXValue(u"a"));
    EXPECT_EQ(table.Value(1), TDBXValue(1));
    EXPECT_TRUE(table.Value(2).IsNull());
    EXPECT_THROW(table.Value(3), rtl::EListError);
    EXPECT_THROW(table.Value(-1), rtl::EListError);
    // The lowercase "c" still finds column C, so the lookup here ignores case.
    EXPECT_EQ(table.FindOrdinal(u"c"), 2);
    EXPECT_FALSE(table.Next());
}

// CreateCatalogsColumns gives one column. Reading a value with no current row throws, even at a
// valid ordinal.
TEST(DbxTables, EmptyCursorHasColumnsButNoRow) {
    TDBXEmptyTableCursor empty(u"Catalogs", C::CreateCatalogsColumns());
    EXPECT_EQ(empty.ColumnCount(), 1);
    EXPECT_FALSE(empty.Next());
    EXPECT_THROW(empty.Value(0), rtl::Exception);
}

// Ordinals differ per collection. DbxDataType is ordinal 12 in the Columns list but ordinal 10 in
// the ProcedureParameters list, so each must be looked up in its own list.
TEST(DbxTables, SingleValueRowChecksOrdinals) {
    TDBXSingleValueRow row(C::CreateColumnsColumns());
    ASSERT_EQ(row.ColumnCount(), 17);
    EXPECT_EQ(row.FindOrdinal(u"DbxDataType"), 12);
    EXPECT_EQ(row.FindOrdinal(u"IsUnicode"), 14);
    EXPECT_EQ(C::CreateProcedureParametersColumns()[10].Name, u"DbxDataType");
    row.SetValue(16, true);
    EXPECT_EQ(row.Value(16), TDBXValue(true));
    // With 17 columns the last valid ordinal is 16, so 17 is rejected.
    EXPECT_THROW(row.SetValue(17, 1), rtl::EListError);
}

// Stores the SQL, names and values from the last ExecuteQuery and answers with an empty one-column
// table, so a test can inspect exactly what a reader sent.
class QueryContext : public TDBXProviderContext {
public:
    std::u16string sql;
    std::vector<std::u16string> names;
    std::vector<TDBXNullableText> values;
    std::u16string GetVendorProperty(std::u16string_view) override { return {}; }
    std::unique_ptr<TDBXTable> ExecuteQuery(const std::u16string& s, const std::vector<std::u16string>& n,
                                            const std::vector<TDBXNullableText>& v) override {
        sql = s;
        names = n;
        values = v;
        return std::make_unique<TDBXMemoryTable>(u"Q", TDBXColumnList{{u"X"}}, std::vector<std::vector<TDBXValue>>{});
    }
};

// Supplies SQL only for the Tables collection, so every other collection falls back to the base
// reader's behaviour.
class SqlReader : public TDBXBaseMetaDataReader {
public:
    std::u16string GetSqlForTables() override { return u"TABLES SQL"; }
};

TEST(BaseMetaDataReader, RunsTheReadersSqlWithItsParameters) {
    SqlReader reader;
    // Without a context set, there is nothing to run the SQL on and the fetch throws.
    EXPECT_THROW(reader.FetchTables(std::nullopt, std::nullopt, std::nullopt, std::nullopt), rtl::Exception);
    QueryContext context;
    reader.SetContext(&context);
    // Parameters go in the order catalog, schema, table name, then one per table kind. From "view;
    // TABLE" the kinds are trimmed and uppercased into TABLES="TABLE" and VIEWS="VIEW", while the
    // unlisted SYSTEM_TABLES binds null.
    auto tables = reader.FetchTables(std::nullopt, std::nullopt, std::u16string(u"T"), std::u16string(u"view; TABLE"));
    EXPECT_EQ(context.sql, u"TABLES SQL");
    EXPECT_EQ(context.names, (std::vector<std::u16string>{u"CATALOG_NAME", u"SCHEMA_NAME", u"TABLE_NAME", u"TABLES",
                                                          u"VIEWS", u"SYSTEM_TABLES"}));
    EXPECT_EQ(context.values, (std::vector<TDBXNullableText>{std::nullopt, std::nullopt, u"T", u"TABLE", u"VIEW",
                                                             std::nullopt}));
    EXPECT_EQ(tables->CollectionName(), u"Tables");
    // The result carries the Tables collection's four columns, although the context returned a
    // single column X.
    EXPECT_EQ(tables->ColumnCount(), 4);
    // Collections without SQL, and those the base cannot answer, are not supported.
    EXPECT_THROW(reader.FetchViews(std::nullopt, std::nullopt, std::nullopt), rtl::Exception);
    EXPECT_THROW(reader.FetchCatalogs(), rtl::Exception);
}

TEST(BaseMetaDataWriter, DefaultSqlDataTypeFillsTheCreateFormat) {
    TDBXBaseMetaDataWriter writer;
    // The create format has two slots, {0} and {1}, named by "Precision, Scale". The last argument
    // list gives values that override the row's own.
    const TDBXDataTypeDescription numeric(u"NUMERIC", T::BcdType, 18, u"NUMERIC({0}, {1})", u"Precision, Scale", 18,
                                          0, u"", u"", u"", u"", 0);
    const TDBXDataTypeDescription plain(u"DATE", T::DateType, 0, u"DATE", u"", -1, -1, u"'", u"'", u"", u"", 0);
    TDBXSingleValueRow row(C::CreateColumnsColumns());
    // Columns 5 and 6 of the Columns row fill {0} and {1}. The call with {-1, -1} below uses them
    // to give NUMERIC(12, 3).
    row.SetValue(5, std::int64_t{12});
    row.SetValue(6, std::int64_t{3});
    // The string is cleared before each later call, so each expectation sees only that call's
    // output.
    std::u16string sql;
    writer.MakeSqlDataType(sql, numeric, row, {-1, -1});
    EXPECT_EQ(sql, u"NUMERIC(12, 3)");
    sql.clear();
    writer.MakeSqlDataType(sql, numeric, row, {9, 1});
    EXPECT_EQ(sql, u"NUMERIC(9, 1)");
    sql.clear();
    row.SetNull(5);
    // With column 5 null and no overrides, the whole parenthesised part is dropped, although scale
    // 3 is still set.
    writer.MakeSqlDataType(sql, numeric, row, {});
    EXPECT_EQ(sql, u"NUMERIC");
    sql.clear();
    writer.MakeSqlDataType(sql, plain, row, {});
    EXPECT_EQ(sql, u"DATE");
}

}  // namespace

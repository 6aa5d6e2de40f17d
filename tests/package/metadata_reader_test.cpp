// The metadata reader: server kind, type mapping, data type table, reserved words, empty
// collections, and the type filter cursor over the rows of the catalogue queries.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "framework/dbx_metadata_table.h"
#include "package/quorix_interbase_metadata_reader.h"
#include "recording_context.h"
#include "rtl/text.h"

namespace {

using namespace package;
using framework::TDBXValue;
using package::test::RecordingContext;
namespace T = framework::TDBXDataTypes;
namespace C = framework::TDBXMetaDataCollectionColumns;

// The reader keeps only a pointer to the context. Each test declares the context before the
// reader, so the reader is destroyed first and never sees a dangling context.
std::unique_ptr<TDBXQuorixInterbaseMetaDataReader> MakeReader(RecordingContext& context) {
    auto reader = std::make_unique<TDBXQuorixInterbaseMetaDataReader>();
    reader->SetContext(&context);
    return reader;
}

// Judging by these cases, the version counts as InterBase when its major number is 6 or more;
// below that, or when the version can't be read, the server counts as Firebird. "10.0.1" is
// InterBase, so the major number is compared as a number, not as text.
TEST(MetaDataReader, ServerKindFromTheProductVersion) {
    struct Case {
        std::u16string version;
        bool firebird;
    };
    for (const auto& c : std::vector<Case>{{u"6.5", false}, {u"2.5", true}, {u"3", true}, {u"", true},
                                           {u"WI-V", true}, {u"5.9.1", true}, {u"6", false}, {u"10.0.1", false}}) {
        RecordingContext context;
        // Each case gets a fresh context so the server kind is decided from that version alone.
        context.settings[u"ProductVersion"] = c.version;
        EXPECT_EQ(MakeReader(context)->GetIsFirebird(), c.firebird) << rtl::Utf16ToUtf8(c.version);
    }
}

TEST(MetaDataReader, ContextSettingsCompareExactly) {
    RecordingContext context;
    // Only the exact text "true" turns the quote character on, as the "TRUE" case below shows.
    context.settings[u"QuoteCharEnabled"] = u"true";
    context.settings[u"UnicodeEncoding"] = u"True";  // not "true": not Unicode
    auto reader = MakeReader(context);
    // One setting drives all three quote values: the character, the prefix and the suffix are all
    // a double quote.
    EXPECT_EQ(reader->GetSqlIdentifierQuoteChar(), u"\"");
    EXPECT_EQ(reader->GetSqlIdentifierQuotePrefix(), u"\"");
    EXPECT_EQ(reader->GetSqlIdentifierQuoteSuffix(), u"\"");
    EXPECT_FALSE(reader->IsDefaultCharSetUnicode());

    RecordingContext plain;
    plain.settings[u"QuoteCharEnabled"] = u"TRUE";
    plain.settings[u"UnicodeEncoding"] = u"true";
    auto other = MakeReader(plain);
    // With quoting off the quote character is empty.
    EXPECT_EQ(other->GetSqlIdentifierQuoteChar(), u"");
    EXPECT_TRUE(other->IsDefaultCharSetUnicode());
    EXPECT_EQ(other->GetProductName(), u"QuorixInterBase");
    // These capability answers do not depend on the context settings.
    EXPECT_TRUE(other->IsDescendingIndexSupported());
    EXPECT_FALSE(other->IsDescendingIndexColumnsSupported());
    EXPECT_TRUE(other->IsNestedTransactionsSupported());
}

TEST(MetaDataReader, ServerTypeMapping) {
    struct Case {
        std::int16_t fieldType, subType, scale;
        const char16_t* firebird;   // type name on Firebird, null for none
        const char16_t* interbase;  // on InterBase
    };
    // Each case gives field type, sub-type and scale. Type 16 with sub-type 0 and scale 0 is
    // BIGINT on Firebird but NUMERIC on InterBase. A nonzero sub-type or a negative scale selects
    // NUMERIC or DECIMAL on both. Codes 40, 9, 0 and -1 map to no type.
    const std::vector<Case> cases = {
        {7, 0, 0, u"SMALLINT", u"SMALLINT"},    {7, 1, -1, u"NUMERIC", u"NUMERIC"},
        {7, 2, -1, u"NUMERIC", u"NUMERIC"},     {8, 0, 0, u"INTEGER", u"INTEGER"},
        {8, 0, -2, u"NUMERIC", u"NUMERIC"},     {8, 2, -2, u"DECIMAL", u"DECIMAL"},
        {8, 2, 0, u"INTEGER", u"INTEGER"},      {10, 0, 0, u"FLOAT", u"FLOAT"},
        {10, 0, -3, u"FLOAT", u"FLOAT"},        {11, 0, -1, u"DOUBLE PRECISION", u"DOUBLE PRECISION"},
        {27, 0, 0, u"DOUBLE PRECISION", u"DOUBLE PRECISION"}, {27, 0, -1, u"NUMERIC", u"NUMERIC"},
        {12, 0, 0, u"DATE", u"DATE"},           {13, 0, 0, u"TIME", u"TIME"},
        {14, 0, 0, u"CHAR", u"CHAR"},           {16, 0, 0, u"BIGINT", u"NUMERIC"},
        {16, 1, 0, u"NUMERIC", u"NUMERIC"},     {16, 2, 0, u"DECIMAL", u"DECIMAL"},
        {16, 0, -4, u"NUMERIC", u"NUMERIC"},    {16, 2, -4, u"DECIMAL", u"DECIMAL"},
        {17, 0, 0, u"BOOLEAN", u"BOOLEAN"},     {23, 0, 0, u"BOOLEAN", u"BOOLEAN"},
        {35, 0, 0, u"TIMESTAMP", u"TIMESTAMP"},
        {37, 0, 0, u"VARCHAR", u"VARCHAR"},     {261, 1, 0, u"BLOB", u"BLOB"},
        {40, 0, 0, nullptr, nullptr},           {9, 0, 0, nullptr, nullptr},
        {0, 0, 0, nullptr, nullptr},            {-1, 0, 0, nullptr, nullptr}};
    RecordingContext context;
    auto reader = MakeReader(context);
    const auto& types = reader->GetAllDataTypes();
    // GetIBType returns an index into the data type table, or a negative value for no type. at()
    // throws on an index past the table's end.
    auto name = [&](int index) -> std::u16string {
        return index < 0 ? u"<none>" : types.at(static_cast<std::size_t>(index))->TypeName();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fieldType << "/" << c.subType << "/" << c.scale);
        // The same triple runs with the Firebird flag on and off, so only the BIGINT row differs.
        EXPECT_EQ(name(GetIBType(c.fieldType, c.subType, c.scale, true)), c.firebird ? c.firebird : u"<none>");
        EXPECT_EQ(name(GetIBType(c.fieldType, c.subType, c.scale, false)), c.interbase ? c.interbase : u"<none>");
    }
}

// The flag words of the type collection, and what the published framework's flag numbering makes
// of them (fixed length 0x4, long 0x20, unsigned 0x200, literal supported 0x800).
TEST(MetaDataReader, DataTypeFlagsReadAsThePublishedFrameworkReadsThem) {
    struct Row {
        const char16_t* name;
        int flags;
        bool fixedLength, isLong, isUnsigned, literalSupported;
    };
    // The rows are in the table's own order, and each flag word is checked against the comment's
    // bits. DECIMAL's 726 is 0x2D6: 0x4 and 0x200 are set, 0x20 and 0x800 are clear, so it is
    // fixed-length and unsigned. BLOB's 41570 is 0xA262: 0x20 and 0x200 are set, 0x4 and 0x800 are
    // clear, so it is long and unsigned.
    const std::vector<Row> rows = {
        {u"CHAR", 9158, true, false, true, false},
        {u"VARCHAR", 9154, false, false, true, false},
        {u"INTEGER", 214, true, false, false, false},
        {u"SMALLINT", 214, true, false, false, false},
        {u"FLOAT", 196, true, false, false, false},
        {u"DOUBLE PRECISION", 196, true, false, false, false},
        {u"NUMERIC", 212, true, false, false, false},
        {u"DECIMAL", 726, true, false, true, false},
        {u"DATE", 198, true, false, false, false},
        {u"TIME", 196, true, false, false, false},
        {u"TIMESTAMP", 198, true, false, false, false},
        {u"BLOB", 41570, false, true, true, false},
        {u"BOOLEAN", 710, true, false, true, false},
        {u"BIGINT", 214, true, false, false, false},
    };
    RecordingContext context;
    auto reader = MakeReader(context);
    const auto& types = reader->GetAllDataTypes();
    // The table is compared against rows by index, so both must hold the same 14 entries.
    ASSERT_EQ(types.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        const auto& type = *types[i];
        SCOPED_TRACE(rtl::Utf16ToUtf8(r.name));
        EXPECT_EQ(type.TypeName(), r.name);
        EXPECT_EQ(type.Flags(), r.flags);
        EXPECT_EQ(type.IsFixedLength(), r.fixedLength);
        EXPECT_EQ(type.IsLong(), r.isLong);
        EXPECT_EQ(type.IsUnsigned(), r.isUnsigned);
        EXPECT_EQ(type.IsLiteralSupported(), r.literalSupported);
    }
}

TEST(MetaDataReader, DataTypeTableFollowsTheUnicodeSettingOfItsFirstRequest) {
    RecordingContext ansi;
    auto reader = MakeReader(ansi);
    const auto& types = reader->GetAllDataTypes();
    // Positions used below: 0 CHAR, 1 VARCHAR, 6 NUMERIC, 7 DECIMAL, 11 BLOB, 13 BIGINT.
    ASSERT_EQ(types.size(), 14u);
    EXPECT_EQ(types[0]->DbxDataType(), T::AnsiStringType);
    EXPECT_EQ(types[1]->DbxDataType(), T::AnsiStringType);
    // VARCHAR reports a column size of 32678.
    EXPECT_EQ(types[1]->ColumnSize(), 32678);
    EXPECT_TRUE(types[0]->IsFixedLength());
    EXPECT_FALSE(types[1]->IsFixedLength());
    EXPECT_TRUE(types[11]->IsLong());
    EXPECT_EQ(types[11]->LiteralPrefix(), u"'");
    EXPECT_EQ(types[11]->LiteralSuffix(), u"'");
    EXPECT_EQ(types[6]->CreateFormat(), u"NUMERIC({0}, {1})");
    EXPECT_EQ(types[7]->Flags(), 726);
    EXPECT_EQ(types[13]->TypeName(), u"BIGINT");
    EXPECT_EQ(types[13]->DbxDataType(), T::Int64Type);

    // Built once: a later context does not change it, and the same table is returned.
    RecordingContext unicode;
    unicode.settings[u"UnicodeEncoding"] = u"true";
    // The reader is switched to a Unicode context after its table was already built.
    reader->SetContext(&unicode);
    // The same address shows the table is cached in the reader and not rebuilt for the new
    // context.
    EXPECT_EQ(&reader->GetAllDataTypes(), &types);
    EXPECT_EQ(reader->GetAllDataTypes()[0]->DbxDataType(), T::AnsiStringType);

    // A reader whose first request sees the Unicode setting builds CHAR and VARCHAR as wide
    // strings; INTEGER is unaffected.
    auto fresh = MakeReader(unicode);
    EXPECT_EQ(fresh->GetAllDataTypes()[0]->DbxDataType(), T::WideStringType);
    EXPECT_EQ(fresh->GetAllDataTypes()[1]->DbxDataType(), T::WideStringType);
    EXPECT_EQ(fresh->GetAllDataTypes()[2]->DbxDataType(), T::Int32Type);
}

TEST(MetaDataReader, DataTypeDescriptionsAreOwnedCopies) {
    RecordingContext context;
    auto reader = MakeReader(context);
    // The descriptions are separate objects that compare equal to the table's entries.
    auto copies = reader->GetDataTypeDescriptions();
    const auto& table = reader->GetAllDataTypes();
    ASSERT_EQ(copies.size(), table.size());
    for (std::size_t i = 0; i < copies.size(); ++i) {
        EXPECT_NE(copies[i].get(), table[i].get());
        EXPECT_EQ(*copies[i], *table[i]);
    }
}

TEST(MetaDataReader, ReservedWordsAreTheServersInTheirOrder) {
    RecordingContext context;
    // The first word is ACTION and the last is BIGINT.
    const auto words = MakeReader(context)->GetReservedWords();
    ASSERT_EQ(words.size(), 290u);
    EXPECT_EQ(words.front(), u"ACTION");
    EXPECT_EQ(words.back(), u"BIGINT");
    // Alphabetical but for CLOSE, PRIMARY and NUM_LOG_BUFFERS (after NUM_LOG_BUFS).
    std::vector<std::u16string> outOfOrder;
    // The loop stops one short of the end, so BIGINT, which sorts before its predecessor, is not
    // counted among the out-of-order words.
    for (std::size_t i = 1; i + 1 < words.size(); ++i)
        if (words[i] < words[i - 1]) outOfOrder.push_back(words[i]);
    EXPECT_EQ(outOfOrder, (std::vector<std::u16string>{u"CLOSE", u"NUM_LOG_BUFFERS", u"PRIMARY"}));
    // at returns a word's position, or the list size if the word is absent.
    const auto at = [&](std::u16string_view w) { return std::find(words.begin(), words.end(), w) - words.begin(); };
    EXPECT_EQ(at(u"CLOSE"), at(u"COMPUTED") + 1);
    EXPECT_EQ(at(u"PROTECTED") + 1, at(u"PRIMARY"));
    // A set of the same size shows that no word appears twice.
    EXPECT_EQ(std::set<std::u16string>(words.begin(), words.end()).size(), words.size());
}

TEST(MetaDataReader, CollectionsWithoutServerObjectsAreEmptyWithTheirColumns) {
    RecordingContext context;
    auto reader = MakeReader(context);
    // An empty nullable text, so every name filter passed to these fetches is unset.
    const framework::TDBXNullableText none;
    struct Case {
        std::unique_ptr<framework::TDBXTable> table;
        const char16_t* name;
        framework::TDBXColumnList columns;
    };
    std::vector<Case> cases;
    // Each of these collections is built without asking the server.
    cases.push_back({reader->FetchCatalogs(), u"Catalogs", C::CreateCatalogsColumns()});
    cases.push_back({reader->FetchSchemas(none), u"Schemas", C::CreateSchemasColumns()});
    cases.push_back({reader->FetchColumnConstraints(none, none, none), u"ColumnConstraints",
                     C::CreateColumnConstraintsColumns()});
    cases.push_back({reader->FetchSynonyms(none, none, none), u"Synonyms", C::CreateSynonymsColumns()});
    cases.push_back({reader->FetchPackages(none, none, none), u"Packages", C::CreatePackagesColumns()});
    cases.push_back({reader->FetchPackageProcedures(none, none, none, none, none), u"PackageProcedures",
                     C::CreatePackageProceduresColumns()});
    cases.push_back({reader->FetchPackageProcedureParameters(none, none, none, none, none),
                     u"PackageProcedureParameters", C::CreatePackageProcedureParametersColumns()});
    cases.push_back({reader->FetchPackageSources(none, none, none), u"PackageSources", C::CreatePackageSourcesColumns()});
    for (auto& c : cases) {
        SCOPED_TRACE(rtl::Utf16ToUtf8(c.name));
        EXPECT_EQ(c.table->CollectionName(), c.name);
        // Column names must match the framework's column definitions for each collection, position
        // by position.
        ASSERT_EQ(c.table->ColumnCount(), static_cast<int>(c.columns.size()));
        for (std::size_t i = 0; i < c.columns.size(); ++i)
            EXPECT_EQ(c.table->Columns()[i].Name, c.columns[i].Name);
        // No rows: Next is false at once.
        EXPECT_FALSE(c.table->Next());
    }
    // An empty lastSql shows that none of these fetches sent a query to the context.
    EXPECT_TRUE(context.lastSql.empty());  // no query ran
}

TEST(MetaDataReader, ServerKindChoosesUsersAndFunctionArgumentSql) {
    RecordingContext firebird;
    firebird.settings[u"ProductVersion"] = u"3.0";
    RecordingContext interbase;
    interbase.settings[u"ProductVersion"] = u"7.5";
    auto fb = MakeReader(firebird);
    auto ib = MakeReader(interbase);
    // Firebird lists distinct users from the privileges table, while InterBase reads its users
    // table.
    EXPECT_EQ(fb->GetSqlForUsers(), u"SELECT DISTINCT RDB$USER FROM RDB$USER_PRIVILEGES ORDER BY 1");
    EXPECT_EQ(ib->GetSqlForUsers(), u"SELECT RDB$USER_NAME FROM RDB$USERS ORDER BY 1");
    const std::u16string fbParams = fb->GetSqlForProcedureParameters();
    const std::u16string ibParams = ib->GetSqlForProcedureParameters();
    // Only the Firebird query casts the argument position plus one. The InterBase query instead
    // restricts to position 0.
    EXPECT_NE(fbParams.find(u"(F.RDB$ARGUMENT_POSITION + 1) AS CHAR(67))"), std::u16string::npos);
    EXPECT_EQ(ibParams.find(u"AS CHAR(67)"), std::u16string::npos);
    EXPECT_NE(ibParams.find(u"AND F.RDB$ARGUMENT_POSITION = 0 AND"), std::u16string::npos);
    // Both variants share the same select head and the same filter and ORDER BY tail.
    for (const auto* sql : {&fbParams, &ibParams}) {
        EXPECT_TRUE(sql->starts_with(u"SELECT NULL, NULL, P.RDB$PROCEDURE_NAME"));
        EXPECT_TRUE(sql->ends_with(u"(:PARAMETER_NAME IS NULL)) ORDER BY 5, 9"));
    }
}

// Parameters have a NOT NULL flag and a mechanism of their own from Firebird 2.1; before, and on InterBase, the
// query reads the domain's flag alone.
TEST(MetaDataReader, ParameterNullabilityByServerVersion) {
    struct Case {
        std::u16string version;
        bool ownFlag;
    };
    // A version counts as 2.1 or later only when both parts are numbers. "2" with no minor part,
    // "2.x", "" and any InterBase version give false; "4" alone gives true.
    for (const auto& c : std::vector<Case>{{u"3.0.11.33703", true}, {u"2.1.7", true}, {u"2.5", true},
                                           {u"4", true}, {u"2.0.7", false}, {u"1.5.6", false}, {u"2", false},
                                           {u"", false}, {u"7.5.1", false}, {u"2.x", false}}) {
        RecordingContext context;
        context.settings[u"ProductVersion"] = c.version;
        auto reader = MakeReader(context);
        SCOPED_TRACE(rtl::Utf16ToUtf8(c.version));
        EXPECT_EQ(reader->HasParameterNullFlag(), c.ownFlag);
        const std::u16string sql = reader->GetSqlForProcedureParameters();
        // Exactly one of the two nullability fragments appears in the query for each version.
        EXPECT_EQ(sql.find(u"P.RDB$NULL_FLAG = 1") != std::u16string::npos, c.ownFlag);
        EXPECT_EQ(sql.find(u"CAST(COALESCE(1 - C.RDB$NULL_FLAG, 1) AS INTEGER),        C.RDB$FIELD_SUB_TYPE") !=
                      std::u16string::npos,
                  !c.ownFlag);
    }
}

// A columns row as the columns query delivers it: 14 columns.
std::vector<TDBXValue> ColumnRow(TDBXValue fieldType, TDBXValue subType, TDBXValue scale, TDBXValue charSet,
                                 TDBXValue defaultSource) {
    // The cursor tests read these positions: 4 field type, 6 scale, 8 default source, 12 sub-type,
    // 13 character set. Position 2 is the table name and 3 the column name.
    return {TDBXValue(), TDBXValue(), u"T1", u"C1", fieldType, std::int64_t{20}, scale, std::int64_t{1},
            defaultSource, std::int64_t{1}, std::int64_t{0}, TDBXValue(), subType, charSet};
}

TEST(TypeFilterCursor, RewritesColumnRows) {
    RecordingContext context;
    context.settings[u"ProductVersion"] = u"3.0";
    context.settings[u"UnicodeEncoding"] = u"true";
    // Firebird with Unicode encoding. The rows cover BIGINT, negative scale, the default character
    // set, UTF8, an unknown type and a BLOB, plus several default texts.
    context.rows = {
        ColumnRow(std::int64_t{16}, std::int64_t{0}, std::int64_t{0}, TDBXValue(), u"  DEFAULT 'abc'  "),
        ColumnRow(std::int64_t{8}, std::int64_t{0}, std::int64_t{-2}, TDBXValue(), u"default 0"),
        ColumnRow(std::int64_t{14}, std::int64_t{0}, std::int64_t{0}, std::int64_t{0}, TDBXValue()),
        ColumnRow(std::int64_t{37}, std::int64_t{0}, std::int64_t{0}, std::int64_t{4}, u"DEFAULT"),
        ColumnRow(std::int64_t{37}, std::int64_t{0}, std::int64_t{0}, std::int64_t{3}, u"DEFAULT  NULL"),
        ColumnRow(std::int64_t{40}, std::int64_t{0}, std::int64_t{-3}, std::int64_t{3}, TDBXValue()),
        ColumnRow(std::int64_t{261}, std::int64_t{1}, std::int64_t{0}, std::int64_t{5}, TDBXValue()),
    };
    auto reader = MakeReader(context);
    // Only the table-name filter is set.
    auto table = reader->FetchColumns(std::nullopt, std::nullopt, std::u16string(u"T1"));

    // Filters are bound by name in a fixed order, and unset filters go through as null values.
    EXPECT_EQ(context.lastSql, reader->GetSqlForColumns());
    EXPECT_EQ(context.lastNames, (std::vector<std::u16string>{u"CATALOG_NAME", u"SCHEMA_NAME", u"TABLE_NAME"}));
    EXPECT_EQ(context.lastValues,
              (std::vector<framework::TDBXNullableText>{std::nullopt, std::nullopt, std::u16string(u"T1")}));
    EXPECT_EQ(table->CollectionName(), u"Columns");
    // The result has 17 columns, against 14 in each query row. Positions 12 to 16 are read below
    // as the data type and its four flags.
    ASSERT_EQ(table->ColumnCount(), 17);
    // The type name column is sized to 32; column 3 keeps the framework's own size.
    EXPECT_EQ(table->FindStringSize(4), 32);
    EXPECT_EQ(table->FindStringSize(3), C::CreateColumnsColumns()[3].Size);

    struct Expect {
        TDBXValue typeName, dataType, fixed, unicode, isLong, isUnsigned, scale, defaultValue;
    };
    // Traced from the rows: "  DEFAULT 'abc'  " is trimmed and then loses "DEFAULT ", giving
    // "'abc'". Scale -2 is reported as 2. "default 0" is kept, because the prefix match is
    // case-sensitive. A null default becomes "". "DEFAULT  NULL" loses one "DEFAULT ", leaving "
    // NULL". The unknown type 40 gets null type columns but still has its scale -3 turned into 3.
    const std::vector<Expect> expected = {
        {u"BIGINT", T::Int64Type, true, false, false, false, 0, u"'abc'"},
        {u"NUMERIC", T::BcdType, true, false, false, false, 2, u"default 0"},
        {u"CHAR", T::WideStringType, true, true, false, true, 0, u""},
        // Only "DEFAULT" followed by a blank is removed. UTF8 (4) is Unicode.
        {u"VARCHAR", T::WideStringType, false, true, false, true, 0, u"DEFAULT"},
        {u"VARCHAR", T::WideStringType, false, true, false, true, 0, u" NULL"},
        {TDBXValue(), TDBXValue(), TDBXValue(), TDBXValue(), TDBXValue(), TDBXValue(), 3, u""},
        {u"BLOB", T::BlobType, false, true, true, true, 0, u""},
    };
    for (std::size_t r = 0; r < expected.size(); ++r) {
        SCOPED_TRACE(r);
        ASSERT_TRUE(table->Next());
        const Expect& e = expected[r];
        EXPECT_EQ(table->Value(4), e.typeName);
        EXPECT_EQ(table->Value(12), e.dataType);
        EXPECT_EQ(table->Value(13), e.fixed);
        EXPECT_EQ(table->Value(14), e.unicode);
        EXPECT_EQ(table->Value(15), e.isLong);
        EXPECT_EQ(table->Value(16), e.isUnsigned);
        EXPECT_EQ(table->Value(6), e.scale);
        EXPECT_EQ(table->Value(8), e.defaultValue);
        // Untouched columns come from the query.
        EXPECT_EQ(table->Value(2), TDBXValue(u"T1"));
        EXPECT_EQ(table->Value(5), TDBXValue(std::int64_t{20}));
        EXPECT_TRUE(table->Value(11).IsNull());
    }
    EXPECT_FALSE(table->Next());
    // Once the rows are used up, the cursor holds no current data type.
    auto* filter = dynamic_cast<TDBXQuorixInterbaseTypeFilterCursor*>(table.get());
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->DataType(), nullptr);
}

TEST(TypeFilterCursor, UnicodeOfDefaultCharacterSetFollowsTheContext) {
    // A row using the default character set follows the context's Unicode setting. A row with
    // character set 6 reads as Unicode in both runs.
    for (bool unicodeEncoding : {false, true}) {
        RecordingContext context;
        if (unicodeEncoding) context.settings[u"UnicodeEncoding"] = u"true";
        context.rows = {ColumnRow(std::int64_t{14}, std::int64_t{0}, std::int64_t{0}, std::int64_t{0}, TDBXValue()),
                        ColumnRow(std::int64_t{14}, std::int64_t{0}, std::int64_t{0}, std::int64_t{6}, TDBXValue())};
        auto reader = MakeReader(context);
        auto table = reader->FetchColumns(std::nullopt, std::nullopt, std::nullopt);
        ASSERT_TRUE(table->Next());
        EXPECT_EQ(table->Value(14), TDBXValue(unicodeEncoding));
        EXPECT_EQ(table->Value(12), TDBXValue(unicodeEncoding ? T::WideStringType : T::AnsiStringType));
        ASSERT_TRUE(table->Next());
        EXPECT_EQ(table->Value(14), TDBXValue(true));
    }
}

TEST(TypeFilterCursor, ProcedureParametersHaveNoDefaultColumn) {
    RecordingContext context;
    context.settings[u"ProductVersion"] = u"6.5";
    // A procedure parameter row has 12 columns.
    context.columnCount = 12;
    // Procedure, parameter, mode, field type, precision, scale, position, nullable, subtype, charset.
    context.rows = {{TDBXValue(), TDBXValue(), u"P", u"A", u"IN", std::int64_t{16}, std::int64_t{18},
                     std::int64_t{-2}, std::int64_t{1}, std::int64_t{1}, std::int64_t{2}, TDBXValue()},
                    {TDBXValue(), TDBXValue(), u"P", u"B", u"OUT", std::int64_t{16}, std::int64_t{18},
                     std::int64_t{0}, std::int64_t{2}, std::int64_t{1}, std::int64_t{0}, TDBXValue()}};
    auto reader = MakeReader(context);
    // Version 6.5 is InterBase, which decides how type 16 maps below.
    auto table = reader->FetchProcedureParameters(std::nullopt, std::nullopt, std::u16string(u"P"), std::nullopt);
    EXPECT_EQ(context.lastNames, (std::vector<std::u16string>{u"CATALOG_NAME", u"SCHEMA_NAME", u"PROCEDURE_NAME",
                                                              u"PARAMETER_NAME"}));
    EXPECT_EQ(context.lastSql, reader->GetSqlForProcedureParameters());
    EXPECT_EQ(table->CollectionName(), u"ProcedureParameters");
    // Parameters yield 15 columns, so the type name, scale, data type and Unicode flag sit at 5,
    // 7, 10 and 12 instead of the column positions.
    ASSERT_EQ(table->ColumnCount(), 15);
    ASSERT_TRUE(table->Next());
    // Row A has type 16, sub-type 2 and scale -2, so it reads as DECIMAL with scale 2 and a BCD
    // data type.
    EXPECT_EQ(table->Value(5), TDBXValue(u"DECIMAL"));
    EXPECT_EQ(table->Value(7), TDBXValue(2));
    EXPECT_EQ(table->Value(10), TDBXValue(T::BcdType));
    EXPECT_EQ(table->Value(12), TDBXValue(false));  // null character set
    EXPECT_EQ(table->Value(8), TDBXValue(std::int64_t{1}));
    EXPECT_EQ(table->Value(4), TDBXValue(u"IN"));
    ASSERT_TRUE(table->Next());
    // Row B has type 16, sub-type 0 and scale 0, which maps to NUMERIC on InterBase.
    EXPECT_EQ(table->Value(5), TDBXValue(u"NUMERIC"));  // InterBase has no BIGINT
    EXPECT_EQ(table->Value(3), TDBXValue(u"B"));
    EXPECT_FALSE(table->Next());
}

TEST(MetaDataReader, NamesAndKindsComeTrimmed) {
    RecordingContext context;
    context.columnCount = 4;
    // Trailing blanks padding the name and kind are removed.
    context.rows = {{TDBXValue(), TDBXValue(), u"T1   ", u"TABLE       "}};
    auto reader = MakeReader(context);
    auto tables = reader->FetchTables(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(tables->CollectionName(), u"Tables");
    ASSERT_TRUE(tables->Next());
    EXPECT_EQ(tables->Value(2), TDBXValue(u"T1"));
    EXPECT_EQ(tables->Value(3), TDBXValue(u"TABLE"));
    EXPECT_FALSE(tables->Next());

    // A view's source keeps its blanks.
    context.rows = {{TDBXValue(), TDBXValue(), u"  V1  ", u"SELECT 1 FROM X  "}};
    auto views = reader->FetchViews(std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(views->Next());
    EXPECT_EQ(views->Value(2), TDBXValue(u"  V1"));
    EXPECT_EQ(views->Value(3), TDBXValue(u"SELECT 1 FROM X  "));

    context.columnCount = 1;
    // The role name loses its trailing blanks as well.
    context.rows = {{u"R_READER   "}};
    auto roles = reader->FetchRoles();
    ASSERT_TRUE(roles->Next());
    EXPECT_EQ(roles->Value(0), TDBXValue(u"R_READER"));

    context.columnCount = 12;
    // Name, parameter and mode columns are trimmed; type 8 with scale 0 maps to INTEGER.
    context.rows = {{TDBXValue(), TDBXValue(), u"P  ", u"A  ", u"IN    ", std::int64_t{8}, std::int64_t{0},
                     std::int64_t{0}, std::int64_t{1}, std::int64_t{1}, std::int64_t{0}, TDBXValue()}};
    auto params = reader->FetchProcedureParameters(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(params->Next());
    EXPECT_EQ(params->Value(2), TDBXValue(u"P"));
    EXPECT_EQ(params->Value(3), TDBXValue(u"A"));
    EXPECT_EQ(params->Value(4), TDBXValue(u"IN"));
    EXPECT_EQ(params->Value(5), TDBXValue(u"INTEGER"));

    context.columnCount = 14;
    context.rows = {ColumnRow(std::int64_t{8}, std::int64_t{0}, std::int64_t{0}, TDBXValue(), TDBXValue())};
    // Table and column names padded with a trailing blank come back trimmed.
    context.rows[0][2] = u"T1 ";
    context.rows[0][3] = u"C1 ";
    auto columns = reader->FetchColumns(std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(columns->Next());
    EXPECT_EQ(columns->Value(2), TDBXValue(u"T1"));
    EXPECT_EQ(columns->Value(3), TDBXValue(u"C1"));
    EXPECT_EQ(columns->Value(4), TDBXValue(u"INTEGER"));
}

TEST(MetaDataReader, BaseCollectionsRunTheReadersSql) {
    RecordingContext context;
    context.columnCount = 4;
    context.rows = {{TDBXValue(), TDBXValue(), u"T1", u"TABLE"}};
    auto reader = MakeReader(context);
    // The type list is passed as one semicolon-separated text.
    auto tables = reader->FetchTables(std::nullopt, std::nullopt, std::nullopt, std::u16string(u"TABLE;VIEW"));
    EXPECT_EQ(context.lastSql, reader->GetSqlForTables());
    // The tables query tests the SYSTEM_TABLES parameter against 'SYSTEM TABLE'.
    EXPECT_NE(context.lastSql.find(u":SYSTEM_TABLES = 'SYSTEM TABLE'"), std::u16string::npos);
    ASSERT_TRUE(tables->Next());
    EXPECT_EQ(tables->Value(2), TDBXValue(u"T1"));
    reader->FetchRoles();
    // FetchRoles sends a fixed query.
    EXPECT_EQ(context.lastSql, u"SELECT RDB$ROLE_NAME FROM RDB$ROLES ORDER BY 1");
    reader->FetchForeignKeyColumns(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                   std::nullopt, std::nullopt);
    EXPECT_EQ(context.lastSql, reader->GetSqlForForeignKeyColumns());
    // The foreign key column query binds all eight filter names.
    EXPECT_EQ(context.lastNames.size(), 8u);
}

}  // namespace

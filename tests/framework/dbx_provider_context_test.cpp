// The provider context on a driver connection: named markers turned positional, vendor properties in
// the framework's form, and catalogue queries run through the driver's command and reader exports.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/dbx_provider_context.h"
#include "framework/dbx_session.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"
#include "tests/support/temp_database.h"

namespace framework {
// Lets gtest print a TDBXValue through its DebugText in failure messages. It sits in namespace
// framework so that argument-dependent lookup finds it.
inline void PrintTo(const TDBXValue& v, std::ostream* os) { *os << v.DebugText(); }
}  // namespace framework

namespace {

using framework::BindNamedParameters;
using framework::TDBXNullableText;
using framework::TDBXTable;

// UTF-8 copies let gtest print and compare the strings readably.
std::string U8(std::u16string_view s) { return rtl::Utf16ToUtf8(s); }

// Each occurrence of a marker becomes "?" with its own copy of the value. Names match regardless
// of case, so :TABLE_NAME and :table_name both take T1, and :Kind takes KIND's null. UNUSED adds
// nothing because it never appears.
TEST(BindNamedParameters, MarkersBecomePositionalInTheirTextOrder) {
    const std::vector<std::u16string> names = {u"TABLE_NAME", u"KIND", u"UNUSED"};
    const std::vector<TDBXNullableText> values = {u"T1", std::nullopt, u"x"};
    const auto q = BindNamedParameters(u"SELECT 1 FROM R WHERE (N = :TABLE_NAME OR (:table_name IS NULL)) AND :Kind = 'A'",
                                       names, values);
    EXPECT_EQ(U8(q.Sql), "SELECT 1 FROM R WHERE (N = ? OR (? IS NULL)) AND ? = 'A'");
    ASSERT_EQ(q.Values.size(), 3u);
    EXPECT_EQ(q.Values[0], TDBXNullableText(u"T1"));
    EXPECT_EQ(q.Values[1], TDBXNullableText(u"T1"));
    EXPECT_EQ(q.Values[2], std::nullopt);
}

// A colon stays literal inside single or double quotes, line or block comments, and unterminated
// ones, and where no letter follows it.
TEST(BindNamedParameters, ColonsOutsideMarkersStay) {
    struct Case {
        const char16_t* sql;
        const char* expected;
        std::size_t markers;
    };
    const std::vector<Case> cases = {
        {u"SELECT ':A', \"X:A\" FROM R WHERE C = :A", "SELECT ':A', \"X:A\" FROM R WHERE C = ?", 1},
        {u"SELECT 'it''s :A' FROM R", "SELECT 'it''s :A' FROM R", 0},
        {u"SELECT 1 -- :A\nFROM R /* :A */ WHERE :A = 1", "SELECT 1 -- :A\nFROM R /* :A */ WHERE ? = 1", 1},
        {u"SELECT : A, :1, ::, :", "SELECT : A, :1, ::, :", 0},
        {u"SELECT :A$1_B FROM R", "SELECT ? FROM R", 1},
        {u"SELECT 'open", "SELECT 'open", 0},
        {u"SELECT 1 /* open :A", "SELECT 1 /* open :A", 0},
    };
    for (const auto& c : cases) {
        // Both "A" and "A$1_B" are known, so the fifth case shows that a name runs on through $,
        // digits and _ to the whole "A$1_B" and is not cut short at "A".
        const auto q = BindNamedParameters(c.sql, {u"A", u"A$1_B"}, {u"v", u"w"});
        EXPECT_EQ(U8(q.Sql), c.expected) << U8(c.sql);
        EXPECT_EQ(q.Values.size(), c.markers) << U8(c.sql);
    }
}

// Names beyond the end of the value list bind null. A marker whose name is not in the list fails
// instead of binding null.
TEST(BindNamedParameters, NamesWithoutValueBindNullAndUnknownNamesFail) {
    const auto q = BindNamedParameters(u"SELECT :A, :B", {u"A", u"B"}, {u"1"});
    ASSERT_EQ(q.Values.size(), 2u);
    EXPECT_EQ(q.Values[0], TDBXNullableText(u"1"));
    EXPECT_EQ(q.Values[1], std::nullopt);
    EXPECT_THROW(BindNamedParameters(u"SELECT :A, :C", {u"A"}, {u"1"}), rtl::Exception);
}

// A driver connection to a fresh embedded database, with the connection settings of a test.
class ProviderContextTest : public kes::test::TempDatabaseTest {
protected:
    // The test's options are appended after database path, user and password. The provider context
    // is built only after connect, on the live connection.
    void connect(std::vector<std::pair<std::u16string, std::u16string>> options = {}) {
        driver_ = std::make_unique<framework::DbxDriver>(KES_DRIVER_LIBRARY);
        connection_ = driver_->createConnection();
        framework::DriverProperties p = {{u"Database", rtl::Utf8ToUtf16(databasePath())},
                                         {u"User_Name", u"SYSDBA"},
                                         {u"Password", u"masterkey"}};
        for (auto& o : options) p.push_back(std::move(o));
        connection_->connect(p);
        context_ = std::make_unique<framework::TDBXDataExpressProviderContext>(*connection_);
    }

    // Every row of the table, each value as text ("null" for null).
    static std::vector<std::vector<std::string>> Rows(TDBXTable& table) {
        std::vector<std::vector<std::string>> rows;
        while (table.Next()) {
            std::vector<std::string> row;
            for (int i = 0; i < table.ColumnCount(); ++i) {
                const auto& v = table.Value(i);
                // Nulls become "null" so that expected rows can be written as plain strings.
                row.push_back(v.IsNull() ? "null" : U8(v.AsString()));
            }
            rows.push_back(std::move(row));
        }
        return rows;
    }

    // Members are destroyed in reverse order, so the context goes before the connection it was
    // built on, and the connection before its driver.
    std::unique_ptr<framework::DbxDriver> driver_;
    std::unique_ptr<framework::DbxConnection> connection_;
    std::unique_ptr<framework::TDBXDataExpressProviderContext> context_;
};

TEST_F(ProviderContextTest, VendorPropertiesInTheFrameworksForm) {
    connect();
    const std::string engine = scalar("SELECT RDB$GET_CONTEXT('SYSTEM', 'ENGINE_VERSION') FROM RDB$DATABASE");
    const std::u16string version = context_->GetVendorProperty(u"ProductVersion");
    // The product version must contain the engine version the server reports, and match the
    // driver's own answer converted from UTF-8.
    EXPECT_NE(U8(version).find(engine), std::string::npos) << U8(version) << " / " << engine;
    EXPECT_EQ(version, rtl::Utf8ToUtf16(connection_->vendorProperty(u"ProductVersion")));
    // Boolean properties come back as lowercase "false" when the connection options do not set
    // them.
    EXPECT_EQ(context_->GetVendorProperty(u"QuoteCharEnabled"), u"false");
    EXPECT_EQ(context_->GetVendorProperty(u"UseQuoteChar"), u"false");
    EXPECT_EQ(context_->GetVendorProperty(u"UnicodeEncoding"), u"false");
    // Names the driver does not answer, and a known name in the wrong case.
    EXPECT_EQ(context_->GetVendorProperty(u"SchemaName"), u"");
    EXPECT_EQ(context_->GetVendorProperty(u"NoSuchProperty"), u"");
    // Lookup is case-sensitive: "productversion" finds nothing and yields an empty string, as
    // unknown names do.
    EXPECT_EQ(context_->GetVendorProperty(u"productversion"), u"");
}

TEST_F(ProviderContextTest, VendorPropertiesFollowTheConnectionOptions) {
    // The options are given as "True" but read back as lowercase "true". QuoteCharEnabled follows
    // UseQuoteChar and UnicodeEncoding follows UseUnicode.
    connect({{u"UseQuoteChar", u"True"}, {u"UseUnicode", u"True"}});
    EXPECT_EQ(context_->GetVendorProperty(u"QuoteCharEnabled"), u"true");
    EXPECT_EQ(context_->GetVendorProperty(u"UnicodeEncoding"), u"true");
    EXPECT_EQ(context_->GetVendorProperty(u"UseUnicode"), u"true");
}

TEST_F(ProviderContextTest, QueryParametersBindByNameAndNullMatchesAll) {
    // The table is created and filled before connect, so the context's connection sees the
    // committed rows.
    exec({"CREATE TABLE T_ITEM (ID INTEGER NOT NULL, NAME VARCHAR(20), KIND CHAR(3))",
          "INSERT INTO T_ITEM VALUES (1, 'one', 'A')", "INSERT INTO T_ITEM VALUES (2, 'two', 'B')",
          "INSERT INTO T_ITEM VALUES (3, NULL, 'A')"});
    // TrimFixedChar drops the padding of CHAR(3), so KIND reads "A" and not "A  ".
    connect({{u"TrimFixedChar", u"True"}});
    // Each name appears twice. A null value makes its "(:X IS NULL)" branch true, so that filter
    // matches every row.
    const std::u16string sql =
        u"SELECT ID, NAME, KIND FROM T_ITEM WHERE (KIND = :KIND OR (:KIND IS NULL)) "
        u"AND (NAME = :NAME OR (:NAME IS NULL)) ORDER BY ID";
    struct Case {
        TDBXNullableText kind, name;
        std::vector<std::vector<std::string>> rows;
    };
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, {{"1", "one", "A"}, {"2", "two", "B"}, {"3", "null", "A"}}},
        {u"A", std::nullopt, {{"1", "one", "A"}, {"3", "null", "A"}}},
        {std::nullopt, u"two", {{"2", "two", "B"}}},
        {u"A", u"two", {}},
        {u"Z", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        auto table = context_->ExecuteQuery(sql, {u"KIND", u"NAME"}, {c.kind, c.name});
        ASSERT_EQ(table->ColumnCount(), 3);
        EXPECT_EQ(U8(table->Columns()[0].Name), "ID");
        EXPECT_EQ(U8(table->Columns()[2].Name), "KIND");
        EXPECT_EQ(Rows(*table), c.rows) << (c.kind ? U8(*c.kind) : "null") << " " << (c.name ? U8(*c.name) : "null");
    }
}

// Each read is compared with a value built from int, int64, bool or text. Value equality also
// compares kinds, so each column must arrive as the matching kind.
TEST_F(ProviderContextTest, ValuesKeepTheirKind) {
    exec({"CREATE TABLE T_V (S SMALLINT, I INTEGER, B BIGINT, F BOOLEAN, C CHAR(4), M BLOB SUB_TYPE TEXT)",
          "INSERT INTO T_V VALUES (-7, 70000, 9000000000, TRUE, 'ab', 'long text')",
          "INSERT INTO T_V VALUES (NULL, NULL, NULL, FALSE, NULL, NULL)"});
    connect({{u"TrimFixedChar", u"True"}});
    // NULLS LAST puts the -7 row first. The computed column S + 1 gives -7 + 1 = -6 there and null
    // in the second row.
    auto table = context_->ExecuteQuery(u"SELECT S, I, B, F, C, M, S + 1 FROM T_V ORDER BY S NULLS LAST", {}, {});
    ASSERT_TRUE(table->Next());
    EXPECT_EQ(table->Value(0), framework::TDBXValue(-7));
    EXPECT_EQ(table->Value(1), framework::TDBXValue(70000));
    EXPECT_EQ(table->Value(2), framework::TDBXValue(std::int64_t{9000000000}));
    EXPECT_EQ(table->Value(3), framework::TDBXValue(true));
    EXPECT_EQ(table->Value(4), framework::TDBXValue(u"ab"));
    EXPECT_EQ(table->Value(5), framework::TDBXValue(u"long text"));
    EXPECT_EQ(table->Value(6), framework::TDBXValue(-6));
    ASSERT_TRUE(table->Next());
    for (int i : {0, 1, 2, 4, 5, 6}) EXPECT_TRUE(table->Value(i).IsNull()) << i;
    // FALSE is a value and not null, so F is left out of the null loop above.
    EXPECT_EQ(table->Value(3), framework::TDBXValue(false));
    EXPECT_FALSE(table->Next());
    // After the last row a read throws. Ordinal 7 with seven columns is out of range and raises
    // EListError.
    EXPECT_THROW(table->Value(0), rtl::Exception);
    EXPECT_THROW(table->Value(7), rtl::EListError);
}

// The second query runs and is read while the first is still mid-cursor. The first must still go
// on from row 0 to row 1.
TEST_F(ProviderContextTest, TablesOfOneConnectionLiveSideBySide) {
    connect();
    auto first = context_->ExecuteQuery(u"SELECT RDB$RELATION_ID FROM RDB$RELATIONS WHERE RDB$RELATION_ID < 3 ORDER BY 1",
                                        {}, {});
    auto second = context_->ExecuteQuery(u"SELECT CAST(:X AS VARCHAR(10)) FROM RDB$DATABASE", {u"X"}, {u"x"});
    ASSERT_TRUE(first->Next());
    ASSERT_TRUE(second->Next());
    EXPECT_EQ(second->Value(0), framework::TDBXValue(u"x"));
    EXPECT_EQ(first->Value(0), framework::TDBXValue(0));
    ASSERT_TRUE(first->Next());
    EXPECT_EQ(first->Value(0), framework::TDBXValue(1));
}

TEST_F(ProviderContextTest, DriverFailuresReachTheCaller) {
    connect();
    // If no exception is thrown, FAIL records the failure. The catch checks that the driver's code
    // and message reach the caller unchanged.
    try {
        context_->ExecuteQuery(u"SELECT NO_SUCH_COLUMN FROM RDB$DATABASE", {}, {});
        FAIL() << "the query ran";
    } catch (const framework::DbxError& e) {
        EXPECT_NE(e.code(), 0);
        EXPECT_NE(e.message().find("NO_SUCH_COLUMN"), std::string::npos) << e.message();
    }
    // A statement without a result set is no catalogue query.
    EXPECT_THROW(context_->ExecuteQuery(u"CREATE TABLE T_X (A INTEGER)", {}, {}), rtl::Exception);
}

}  // namespace

// The metadata object's result layouts, row copying and options, with catalogue rows given by a stand-in
// query runner that records the SQL it was asked to run.

#include "dbexpress/sql_metadata.h"

#include <gtest/gtest.h>

#include <cstring>

#include "rtl/text.h"

namespace {

using namespace core;
using dbx::TMemSQLCursor;

// Stands in for the database: RunQuery records the SQL and hands back the test's rows, or fails
// with a message when Fail is set, and CloseQuery marks the query closed.
class FakeCatalogue : public dbx::TVxSQLMetaData {
public:
    // 250 is the framework version number the cursor tests use as well.
    FakeCatalogue() : TVxSQLMetaData(250) {}

    std::u16string LastSQL;
    bool Fail = false;
    bool Closed = false;
    std::unique_ptr<TMemSQLCursor> Rows;

protected:
    // Clearing Closed on every run means a later true shows the metadata object closed this query.
    // With Fail set, the message and kResultFailure are returned. Otherwise Rows.get() is handed
    // out, which is null when a test gave no rows.
    dbx::TDBXResult16 RunQuery(const std::u16string& sql, TMemSQLCursor*& rows, std::u16string& message) override {
        LastSQL = sql;
        Closed = false;
        if (Fail) {
            message = u"Dynamic SQL Error: table unknown";
            return dbx::kResultFailure;
        }
        // The fake keeps ownership of the rows; the metadata object only borrows the pointer.
        rows = Rows.get();
        return 0;
    }
    void CloseQuery() override { Closed = true; }
    bool UseQuoteChar() const override { return true; }
};

// The rows of a tables query: padded names as CHAR columns deliver them, view BLR and system flag.
std::unique_ptr<TMemSQLCursor> TableRows() {
    auto c = std::make_unique<TMemSQLCursor>(250);
    c->AddField(u"SCHEMA_NAME", dtString, 31);
    c->AddField(u"TABLE_NAME", dtString, 31);
    c->AddField(u"RDB$VIEW_BLR", dtString, 10);
    c->AddField(u"RDB$SYSTEM_FLAG", dtInt16, 0);
    c->GetRecordSet().InitFields();
    c->Open();
    const struct {
        const char16_t* Name;
        bool View;
        std::int16_t System;
    } rows[] = {{u"EMPLOYEE   ", false, 0}, {u"EMP_VIEW", true, 0}, {u"RDB$PAGES", false, 1}};
    for (const auto& r : rows) {
        c->InitRecord();
        // The schema is padded as well and is expected back as plain text.
        c->SetFieldValue(1, rtl::Variant::FromUString(u"SYSDBA    "));
        c->SetFieldValue(2, rtl::Variant::FromUString(r.Name));
        // Rows that are not views leave the BLR column null.
        if (r.View) c->SetFieldValue(3, rtl::Variant::FromUString(u"blr"));
        c->SetFieldValue(4, rtl::Variant(r.System));
        c->AppendRecord();
    }
    c->FirstRecord();
    return c;
}

// Reads a column as UTF-8 text, where a null reads as "<NULL>".
std::string Text(TMemSQLCursor& c, int col) { return rtl::Utf16ToUtf8(c.GetFieldValue(col).toString()); }

TEST(MetaData, TablesRowsAreNumberedTrimmedAndTyped) {
    FakeCatalogue md;
    md.Rows = TableRows();
    TMemSQLCursor* cursor = nullptr;
    // The request names the call, a table mask and the kinds wanted. The metadata object returns
    // its own memory cursor instead of the fake's rows, so the rows are copied.
    ASSERT_EQ(md.GetMetaData(u"GetTables % Table View SystemTable", cursor), 0);
    ASSERT_EQ(cursor, &md.MemCursor());
    // The catalogue query was closed once its rows had been copied.
    EXPECT_TRUE(md.Closed);
    EXPECT_NE(rtl::Utf16ToUtf8(md.LastSQL).find("FROM RDB$RELATIONS"), std::string::npos);
    // Five columns: record number, catalog, schema, table name and table kind.
    ASSERT_EQ(cursor->getColumnCount(), 5);
    const struct {
        int Recno;
        const char* Name;
        int Type;
    } expected[] = {{1, "EMPLOYEE", 1}, {2, "EMP_VIEW", 2}, {3, "RDB$PAGES", 5}};
    for (const auto& e : expected) {
        ASSERT_EQ(cursor->next(), 0);
        EXPECT_EQ(cursor->GetFieldValue(1).toInt32(), e.Recno);
        // The catalog column is null on every row.
        EXPECT_EQ(Text(*cursor, 2), "<NULL>");
        EXPECT_EQ(Text(*cursor, 3), "SYSDBA");
        EXPECT_EQ(Text(*cursor, 4), e.Name);
        EXPECT_EQ(cursor->GetFieldValue(5).toInt32(), e.Type);
    }
    EXPECT_EQ(cursor->next(), dbx::DBXERR_EOF);
}

TEST(MetaData, MasksReachTheQueryAsLiteralsAndOptionsAreKept) {
    FakeCatalogue md;  // no rows: only the query text matters here
    TMemSQLCursor* cursor = nullptr;
    // A quoted name keeps its case; schema and catalog options are upper-cased.
    ASSERT_EQ(md.GetMetaData(u"GetColumns cat.own.\"emp\".%", cursor), 0);
    EXPECT_NE(rtl::Utf16ToUtf8(md.LastSQL).find("RF.RDB$RELATION_NAME ='emp'"), std::string::npos);
    EXPECT_EQ(rtl::Utf16ToUtf8(md.SchemaName()), "OWN");
    EXPECT_EQ(rtl::Utf16ToUtf8(md.CatalogName()), "CAT");
    // The lexer reads the quote as the start of a string, a type word after the name.
    ASSERT_EQ(md.GetMetaData(u"GetTables X' OR 1=1 --", cursor), 0);
    EXPECT_NE(rtl::Utf16ToUtf8(md.LastSQL).find("RDB$RELATION_NAME ='X' AND ("), std::string::npos);
    // Inside quotes the whole text is one name, and its quote is doubled in the literal so it
    // stays inside the string.
    ASSERT_EQ(md.GetMetaData(u"GetTables \"X' OR 1=1 --\"", cursor), 0);
    EXPECT_NE(rtl::Utf16ToUtf8(md.LastSQL).find("RDB$RELATION_NAME ='X'' OR 1=1 --' AND ("), std::string::npos);

    char16_t name[8];
    std::int32_t len = 0;
    // Option 1 delivers the schema kept from the last request. The length argument counts UTF-16
    // units, terminator included.
    EXPECT_EQ(md.GetOption(1, name, 3, &len), 14);  // "OWN" needs four units with its terminator
    EXPECT_EQ(md.GetOption(1, name, 4, &len), 0);
    EXPECT_EQ(std::u16string(name), u"OWN");
    std::uint8_t yes = 0;
    // Option 5 delivers a one-byte flag.
    EXPECT_EQ(md.GetOption(5, &yes, 1, &len), 0);
    EXPECT_EQ(yes, 1);
    // Option 11 writes the quote character.
    EXPECT_EQ(md.GetOption(11, name, 2, &len), 0);
    EXPECT_EQ(name[0], u'"');
}

TEST(MetaData, FixedRequestsUnknownWordsAndFailures) {
    FakeCatalogue md;
    TMemSQLCursor* cursor = nullptr;
    // GetDataTypes answers from a fixed list without running SQL: 11 rows, the last being VARCHAR.
    ASSERT_EQ(md.GetMetaData(u"GetDataTypes", cursor), 0);
    int rows = 0;
    std::string last;
    while (cursor->next() == 0) {
        ++rows;
        last = Text(*cursor, 4);
    }
    EXPECT_EQ(rows, 11);
    EXPECT_EQ(last, "VARCHAR");
    EXPECT_TRUE(md.LastSQL.empty());

    // GetUsers gives an empty result, not an error.
    ASSERT_EQ(md.GetMetaData(u"GetUsers", cursor), 0);
    EXPECT_EQ(cursor->next(), dbx::DBXERR_EOF);

    // GetDatabase answers with one fixed row whose first column is the quote character.
    ASSERT_EQ(md.GetMetaData(u"GetDatabase", cursor), 0);
    ASSERT_EQ(cursor->next(), 0);
    EXPECT_EQ(Text(*cursor, 1), "\"");
    EXPECT_EQ(cursor->GetFieldValue(3).toInt32(), 2147483647);
    EXPECT_TRUE(cursor->GetFieldValue(4).toBool());

    // A misspelt call or one not handled returns 5 and sets the cursor to null.
    EXPECT_EQ(md.GetMetaData(u"GetTable EMPLOYEE", cursor), 5);
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(md.GetMetaData(u"GetPackages", cursor), 5);

    md.Fail = true;
    // A failing query returns 65535 and a null cursor, is still closed, and leaves its message in
    // keptMessage().
    EXPECT_EQ(md.GetMetaData(u"GetTables %", cursor), 65535);
    EXPECT_EQ(cursor, nullptr);
    EXPECT_TRUE(md.Closed);
    EXPECT_EQ(rtl::Utf16ToUtf8(md.keptMessage()->text()), "Dynamic SQL Error: table unknown");
}

}  // namespace

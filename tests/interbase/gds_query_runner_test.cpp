/*
 * Runs queries through TGDSCatalogQueryRunner against a temporary database. The fixture installs
 * the runner on a connection before connecting. The tests then check the character set facts on
 * the connection, rows read with parameters and nulls, engine errors, and the limit on the length
 * of a text literal. Each query test starts its own transaction and rolls it back at the end.
 */
#include "interbase/gds_query_runner.h"

#include <gtest/gtest.h>

#include "core/property_ids.h"
#include "interbase/client_error.h"
#include "interbase/property_ids.h"
#include "tests/support/temp_database.h"

namespace {

using namespace ib;
using rtl::Variant;

class CatalogQueryRunnerTest : public kes::test::TempDatabaseTest {
protected:
    std::unique_ptr<TGDSConnection> Connect(const char16_t* charset) {
        auto c = std::make_unique<TGDSConnection>();
        // The runner is installed before Connect, the step after which the character set facts
        // below are read.
        c->SetQueryRunner(std::make_shared<TGDSCatalogQueryRunner>());
        c->SetProp(core::prDatabase, Variant::FromUString(rtl::Utf8ToUtf16(databasePath())));
        c->SetProp(core::prUsername, Variant::FromUString(u"SYSDBA"));
        c->SetProp(core::prPassword, Variant::FromUString(u"masterkey"));
        c->SetProp(prClientLibrary, Variant::FromUString(u"libfbclient.so.2"));
        c->SetProp(prCharset, Variant::FromUString(charset));
        c->Connect(u"");
        return c;
    }
};

TEST_F(CatalogQueryRunnerTest, FillsTheConnectionsCharacterSetFacts) {
    auto c = Connect(u"win1252");
    // A WIN1252 attachment uses one byte per character, while the database's default set, id 4,
    // takes four bytes per character.
    EXPECT_EQ(c->CharsetId(), 53);
    EXPECT_EQ(c->CharLength(), 1);
    EXPECT_EQ(c->DBCharsetId(), 4);
    EXPECT_EQ(c->DBCharLength(), 4);
    EXPECT_EQ(c->GetCharLength(4, u""), 4);
}

TEST_F(CatalogQueryRunnerTest, RowsParametersNullsAndErrors) {
    exec({"CREATE TABLE T (ID INTEGER, NAME VARCHAR(10) CHARACTER SET UTF8, N NUMERIC(9,2))",
          "INSERT INTO T VALUES (1, 'caf\xC3\xA9', 1.25)", "INSERT INTO T VALUES (2, NULL, NULL)"});
    auto c = Connect(u"UTF8");
    TGDSTransaction t;
    t.AddConnection(c.get());
    t.StartTransaction();
    TGDSCatalogQueryRunner runner;
    // NAME IS NOT DISTINCT FROM NAME is also true for a null name, so row 2 is still returned with
    // its nulls.
    auto rows = runner.Run(*c, t, u"SELECT ID, NAME, N FROM T WHERE ID >= ? AND NAME IS NOT DISTINCT FROM NAME ORDER BY ID",
                           {Variant(1)});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0].toInt64(), 1);
    EXPECT_EQ(rows[0][1].toString(), u"caf\u00e9");
    // The NUMERIC(9,2) value reads back as the text "1.25".
    EXPECT_EQ(rows[0][2].toString(), u"1.25");
    EXPECT_TRUE(rows[1][1].isNull());
    EXPECT_TRUE(rows[1][2].isNull());
    rows = runner.Run(*c, t, u"SELECT ID FROM T WHERE NAME = ?", {Variant::FromUString(u"caf\u00e9")});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0].toInt64(), 1);
    // An unknown column is the engine's error, raised as EQelError.
    EXPECT_THROW(runner.Run(*c, t, u"SELECT NOPE FROM T", {}), EQelError);
    t.Rollback();
}

// A text's described length is 16 bits without sign: one beyond 32,767 bytes (a NONE connection describes a literal
// whole) is refused as the engine refuses a text longer than the most the runner binds; the longest one reads whole.
TEST_F(CatalogQueryRunnerTest, TextsBeyondWhatTheRunnerBindsAreRefusedByTheEngine) {
    auto c = Connect(u"NONE");
    TGDSTransaction t;
    t.AddConnection(c.get());
    t.StartTransaction();
    TGDSCatalogQueryRunner runner;
    const std::u16string longest(32765, u'y');
    auto rows = runner.Run(*c, t, u"SELECT q'!" + longest + u"!' FROM RDB$DATABASE", {});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0].toString(), longest);
    for (std::size_t length : {32768u, 40000u, 65000u}) {
        SCOPED_TRACE(length);
        try {
            runner.Run(*c, t, u"SELECT q'!" + std::u16string(length, u'x') + u"!' FROM RDB$DATABASE", {});
            ADD_FAILURE() << "not refused";
        } catch (const EQelError& e) {
            // Each longer literal must fail with the engine's truncation message rather than come
            // back shortened.
            EXPECT_NE(std::string(e.what()).find("string right truncation"), std::string::npos) << e.what();
        }
    }
    t.Rollback();
}

}  // namespace

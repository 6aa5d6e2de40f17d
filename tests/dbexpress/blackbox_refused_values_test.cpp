// Values that the driver itself refuses while it converts a fetched block of rows (a NONE text that is not UTF-8,
// read as UTF-8 in Unicode mode): every row before the refused one arrives with its values, Next fails at that row
// naming the column and the row, and every Next after it fails the same way, as where the engine fails a row.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/dbexpress/blackbox_fixture.h"

namespace {

using namespace kes::test::blackbox;

class RefusedValues : public kes::test::TempDatabaseTest {
protected:
    static constexpr int kRows = 30;
    static constexpr int kBlockRows = 10;

    void SetUp() override {
        TempDatabaseTest::SetUp();
        exec({"create table K (ID integer, V varchar(10) character set none, C char(6) character set none, "
              "L varchar(300) character set none, B blob sub_type text character set none)",
              "execute block as declare i integer = 1; begin while (i <= " + std::to_string(kRows) +
                  ") do begin insert into K (ID) values (:i); i = i + 1; end end"});
    }
    // Every text of row Refused holds bytes that are not UTF-8 (A, E9, B); the others read "r" and their number.
    void Refuse(int refused) {
        const std::string good = "'r' || ID", bad = "x'41E942'";
        const std::string value = "iif(ID = " + std::to_string(refused) + ", " + bad + ", " + good + ")";
        exec({"update K set V = " + value + ", C = " + value + ", L = " + value + ", B = " + value});
    }
};

// Each way a block's conversion reads a text as UTF-8: a variable and a fixed text, a text read as a memo (without
// LongStrings), a text blob read with its row, and a text longer than the client binds in one value, which is fetched
// as the blob the engine makes of it. The refused value is in the first row, a middle row and the last row of the
// first block, the first and a middle row of a later block, and the last row of the result.
TEST_F(RefusedValues, EveryRowBeforeARefusedValueArrivesAndNextFailsAtIt) {
    const std::string fault = "not UTF-8: byte E9 at offset 1 starts no character";
    struct Kind {
        const char* what;
        Properties properties;
        const char16_t* select;  // the value as column X, beside ID
    };
    const Kind kinds[] = {
        {"variable text, NONE connection", {{u"ServerCharSet", u"NONE"}}, u"V"},
        {"fixed text, UTF8 connection", {{u"ServerCharSet", u"UTF8"}}, u"C"},
        {"text read as a memo", {{u"ServerCharSet", u"NONE"}, {u"LongStrings", u"False"}}, u"L"},
        {"text blob", {{u"ServerCharSet", u"UTF8"}}, u"B"},
        {"text fetched as a blob", {{u"ServerCharSet", u"NONE"}}, u"V || cast('' as varchar(32760) character set none)"},
    };
    for (const int refused : {1, 5, 10, 11, 17, kRows}) {
        Refuse(refused);
        for (const Kind& k : kinds) {
            SCOPED_TRACE(std::string(k.what) + ", refused value in row " + std::to_string(refused));
            Properties properties = k.properties;
            properties.emplace_back(u"UseUnicode", u"True");
            Host host;
            ASSERT_EQ(0, host.connect(DatabaseProperties(databasePath(), properties))) << Message(host.connection());
            Command c(host.connection());
            ASSERT_EQ(0, Dbx().DBXCommand_SetRowSetSize(c.handle(), kBlockRows));
            ASSERT_EQ(0, c.prepare(u"SELECT ID, " + std::u16string(k.select) + u" AS X FROM K ORDER BY ID"))
                << c.message();
            // The statement runs again as it ran first: the rows are counted from its own first row.
            for (const char* run : {"first run", "run again"}) {
                SCOPED_TRACE(run);
                c.closeReader();
                ASSERT_EQ(0, c.execute()) << c.message();
                int rows = 0;
                DBXResult r = 0;
                while ((r = Dbx().DBXReader_Next(c.reader())) == 0) {
                    ++rows;
                    ASSERT_EQ(rows, Int32At(c.reader(), 0));
                    std::string text = TextAt(c.reader(), 1);
                    text.erase(text.find_last_not_of(' ') + 1);  // a fixed text's padding
                    ASSERT_EQ("r" + std::to_string(rows), text);
                }
                EXPECT_EQ(65535, r) << "the refusal is reported, not taken for the end of the rows";
                EXPECT_EQ(refused - 1, rows) << "every row before the refused one";
                const std::string message = Message(c.reader());
                EXPECT_EQ("Column X of row " + std::to_string(refused) + ": " + fault, message);
                EXPECT_EQ(65535, Dbx().DBXReader_Next(c.reader()));
                EXPECT_EQ(message, Message(c.reader())) << "every later Next fails the same way";
            }
            c.closeReader();
            ASSERT_EQ(0, c.run(u"SELECT CAST(COUNT(*) AS INTEGER) FROM K")) << c.message();
            ASSERT_EQ(0, Dbx().DBXReader_Next(c.reader())) << Message(c.reader());
            EXPECT_EQ(kRows, Int32At(c.reader(), 0));
        }
    }
}

// A text blob read on demand ("DeferredBlobRead") is read by its getter: the getter of the refused value fails alone,
// naming the column and the row, and every other value and row reads.
TEST_F(RefusedValues, ABlobReadOnDemandFailsOnlyItsGetter) {
    const int refused = 13;
    Refuse(refused);
    Host host;
    ASSERT_EQ(0, host.connect(DatabaseProperties(databasePath(), {{u"ServerCharSet", u"NONE"},
                                                                  {u"UseUnicode", u"True"},
                                                                  {u"DeferredBlobRead", u"True"}})))
        << Message(host.connection());
    Command c(host.connection());
    ASSERT_EQ(0, Dbx().DBXCommand_SetRowSetSize(c.handle(), kBlockRows));
    ASSERT_EQ(0, c.run(u"SELECT ID, B FROM K ORDER BY ID")) << c.message();
    int rows = 0;
    DBXResult r = 0;
    while ((r = Dbx().DBXReader_Next(c.reader())) == 0) {
        ++rows;
        ASSERT_EQ(rows, Int32At(c.reader(), 0));
        if (rows != refused) {
            EXPECT_EQ("r" + std::to_string(rows), TextAt(c.reader(), 1));
            continue;
        }
        int64_t length = -1;
        DBXBool isNull = 7;
        EXPECT_EQ(65535, Dbx().DBXRow_GetByteLength(c.reader(), 1, &length, &isNull));
        EXPECT_EQ("Column B of row 13: not UTF-8: byte E9 at offset 1 starts no character", Message(c.reader()));
    }
    EXPECT_EQ(10, r) << Message(c.reader());
    EXPECT_EQ(kRows, rows);
}

}  // namespace

// Texts around the values in 8-bit mode ("UseUnicode" False) on connections of other character sets than UTF-8:
// names and the engine's messages as the engine writes them. The engine is the truth: what it stores and says, read
// through a UTF8 attachment of the client library.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/dbexpress/blackbox_fixture.h"

namespace {

using namespace kes::test::blackbox;
using kes::test::ClientSession;
using kes::test::Hex;

const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The lines of the engine's message of a failed statement of the client library (the text after "sql: ").
std::vector<std::string> EngineMessageLines(const std::string& what, const std::string& sql) {
    std::vector<std::string> lines;
    std::string rest = what.substr(what.rfind(sql + ": ", 0) == 0 ? sql.size() + 2 : 0);
    for (std::size_t at = 0; at <= rest.size();) {
        const std::size_t end = std::min(rest.find('\n', at), rest.size());
        lines.push_back(rest.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// The message of a statement that the engine refuses, through an attachment of the client library.
std::string EngineRefusal(const std::string& path, const std::string& charset, const std::string& sql) {
    try {
        ClientSession(path, charset).query(sql);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<not refused>";
}

class EightBitTexts : public kes::test::TempDatabaseTest {
protected:
    // A connection of the character set; the one before is closed first, so that its statements leave the
    // tables alone.
    void Connect(const std::string& charset, bool unicode = false) {
        host_.reset();
        host_ = std::make_unique<Host>();
        ASSERT_EQ(0, host_->connect(DatabaseProperties(databasePath(), {{u"ServerCharSet", U16(charset)},
                                                                        {u"UseUnicode", unicode ? u"True" : u"False"},
                                                                        {u"BooleanDomainFields", u"True"}})))
            << Message(host_->connection());
    }
    void TearDown() override { host_.reset(); }
    DBXConnectionHandle connection() const { return host_->connection(); }

    // The message of a statement that fails through the driver ("<succeeded>" when it does not).
    std::string DriverRefusal(const std::string& sql) {
        Command c(connection());
        if (c.run(U16(sql)) == 0) return "<succeeded>";
        return c.message();
    }

    std::unique_ptr<Host> host_;
};

// ---- names and messages

// A character set with names, texts and bytes of its own.
struct NamedSet {
    const char* set;
    std::string table;
    std::string column;
    std::string otherColumn;  // differs from Column only in letters beyond ASCII
    std::string key;
    std::string noCharacter;  // bytes (hexadecimal) that are no character of the set
    std::string shown;        // the driver's escaped form of 'a' and those bytes
};

const std::vector<NamedSet>& NamedSets() {
    static const std::vector<NamedSet> sets = {
        {"WIN1252", "T\xC3\xA4\xE2\x82\xAC",
         "Gr\xC3\xB6\xC3\x9F"
         "e\xE2\x82\xAC",
         "Gr\xC3\xBC\xC3\x9F"
         "e\xE2\x82\xAC",
         "Gr\xC3\xBC\xC3\x9F"
         "e\xE2\x82\xAC",
         "61818D", "a\\x81\\x8D"},
        {"SJIS_0208", "\xE8\xA1\xA8\xE6\x97\xA5", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
         "\xE6\x97\xA5\xE6\x9C\xAC\xE4\xBA\xBA", "\xEF\xBD\xB1\xE6\x97\xA5", "618540FF", "a\\x85\\x40\\xFF"},
        {"WIN1251", "\xD0\xA2\xD0\xB0\xD0\xB1", "\xD0\x98\xD0\xBC\xD1\x8F", "\xD0\x98\xD0\xBC\xD1\x91",
         "\xD0\x9A\xD0\xBB\xD1\x8E\xD1\x87", "6198", "a\\x98"},
    };
    return sets;
}

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

// Column names of a table and of a view with two names that differ only beyond ASCII, and the name of the
// table itself, which the driver looks domains up by: as the engine's catalogue holds them.
TEST_F(EightBitTexts, ColumnAndRelationNamesAreTheEnginesOwn) {
    exec({"create domain D_BOOLEAN_FLAG as smallint"});
    for (const NamedSet& s : NamedSets()) {
        SCOPED_TRACE(s.set);
        host_.reset();
        const std::string view = Quoted(s.table + "V");
        exec({"create table " + Quoted(s.table) + " (" + Quoted(s.column) + " D_BOOLEAN_FLAG, K integer)",
              "create view " + view + " (" + Quoted(s.column) + ", " + Quoted(s.otherColumn) +
                  ") as select K, K from " + Quoted(s.table),
              "insert into " + Quoted(s.table) + " values (1, 2)"});
        ClientSession utf8(databasePath());
        std::vector<std::string> catalogue;
        for (const auto& row : utf8.query("select trim(RDB$FIELD_NAME) from RDB$RELATION_FIELDS where "
                                          "RDB$RELATION_NAME = ? order by RDB$FIELD_POSITION",
                                          {s.table + "V"}))
            catalogue.push_back(*row.at(0));
        ASSERT_EQ(2u, catalogue.size());
        Connect(s.set);
        {
            Command c(connection());
            ASSERT_EQ(0, c.run(U16("SELECT * FROM " + view))) << c.message();
            ASSERT_EQ(2, ColumnCount(c.reader()));
            for (int32_t i = 0; i < 2; ++i) EXPECT_EQ(Hex(catalogue[i]), Hex(ColumnOf(c.reader(), i).name));
        }
        // The domain of the table's column is found by the table's name: a boolean column.
        Command c(connection());
        ASSERT_EQ(
            0, c.run(U16("SELECT " + Quoted(s.column) + " AS " + Quoted(s.otherColumn) + " FROM " + Quoted(s.table))))
            << c.message();
        const Column col = ColumnOf(c.reader(), 0);
        EXPECT_EQ(Hex(s.otherColumn), Hex(col.name));
        EXPECT_EQ(4, col.type) << "the domain of " << s.column << " in " << s.table << " not found";
    }
}

// The engine's messages: a key violation naming the table and the key, and a user exception's own text.
TEST_F(EightBitTexts, EngineMessagesAreTheEnginesOwnText) {
    for (const NamedSet& s : NamedSets()) {
        SCOPED_TRACE(s.set);
        const std::string exception = Quoted(s.table + "E");
        host_.reset();
        exec({"create table " + Quoted(s.table) + " (K varchar(10) character set " + s.set + " primary key)",
              "insert into " + Quoted(s.table) + " values (_UTF8 '" + s.key + "')",
              "create or alter exception " + exception + " '" + s.column + " " + s.key + "'"});
        Connect(s.set);
        const std::vector<std::string> statements = {
            "insert into " + Quoted(s.table) + " values ('" + s.key + "')",
            "execute block as begin exception " + exception + "; end",
            "execute block as begin exception " + exception + " '" + s.otherColumn + "'; end",
        };
        for (const std::string& sql : statements) {
            SCOPED_TRACE(sql);
            const std::string driver = DriverRefusal(sql);
            EXPECT_EQ(std::string::npos, driver.find(kReplacement)) << driver;
            const std::vector<std::string> engine = EngineMessageLines(EngineRefusal(databasePath(), "UTF8", sql), sql);
            ASSERT_GE(engine.size(), 2u) << engine.front();
            for (const std::string& line : engine)
                EXPECT_NE(std::string::npos, driver.find(line)) << line << "\n" << driver;
        }
    }
}

// Bytes that the engine writes into a message without their being a character of the connection's set are shown
// escaped, one by one.
TEST_F(EightBitTexts, BytesThatAreNoCharacterAreShownEscaped) {
    for (const NamedSet& s : NamedSets()) {
        SCOPED_TRACE(s.set);
        const std::string insert =
            "insert into N values (cast(x'" + s.noCharacter + "' as varchar(5) character set octets))";
        host_.reset();
        exec({"recreate table N (K varchar(5) character set none primary key)", insert});
        // The engine writes the key's bytes as they are.
        const std::string engine = EngineRefusal(databasePath(), s.set, insert);
        std::string bytes;
        for (std::size_t i = 0; i < s.noCharacter.size(); i += 2)
            bytes += static_cast<char>(std::stoi(s.noCharacter.substr(i, 2), nullptr, 16));
        ASSERT_NE(std::string::npos, engine.find("'" + bytes + "'")) << Hex(engine);
        Connect(s.set);
        const std::string driver = DriverRefusal(insert);
        EXPECT_NE(std::string::npos, driver.find("'" + s.shown + "'")) << driver;
        EXPECT_EQ(std::string::npos, driver.find(kReplacement)) << driver;
    }
}

// An array column is looked up by its table's and its own name, which the driver hands the client in the
// connection's set.
TEST_F(EightBitTexts, ArrayColumnsOfNamesBeyondAsciiAreDescribed) {
    for (const NamedSet& s : NamedSets()) {
        SCOPED_TRACE(s.set);
        host_.reset();
        exec({"create table " + Quoted(s.table + "A") + " (ID integer, " + Quoted(s.column) + " integer[3])",
              "insert into " + Quoted(s.table + "A") + " (ID) values (7)"});
        Connect(s.set);
        Command c(connection());
        ASSERT_EQ(0, c.run(U16("SELECT ID, " + Quoted(s.column) + " FROM " + Quoted(s.table + "A")))) << c.message();
        EXPECT_EQ(Hex(s.column), Hex(ColumnOf(c.reader(), 1).name));
        ASSERT_EQ(0, Dbx().DBXReader_Next(c.reader())) << Message(c.reader());
        EXPECT_EQ(7, Int32At(c.reader(), 0));
    }
}

}  // namespace

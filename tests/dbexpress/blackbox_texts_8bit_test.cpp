// Texts around the values in 8-bit mode ("UseUnicode" False) on connections of other character sets than UTF-8:
// names and the engine's messages as the engine writes them, columns longer as UTF-8 than 32766 bytes, and fixed
// texts of multi-byte sets; long columns and texts of multi-byte sets in Unicode mode beside them. The engine is the
// truth: what it stores and says, read through a UTF8 attachment of the client library.

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "rtl/text.h"
#include "tests/dbexpress/blackbox_fixture.h"

namespace {

using namespace kes::test::blackbox;
using kes::test::ClientSession;
using kes::test::Hex;

const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD

std::string Repeat(const std::string& s, std::size_t n) {
    std::string r;
    r.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) r += s;
    return r;
}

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

// How the driver refuses a text that is not UTF-8 where it reads one ("not UTF-8: byte E9 at offset 1 starts no
// character"); "" for UTF-8.
std::string NotUtf8(const std::string& text) {
    const std::size_t at = rtl::InvalidUtf8At(text);
    if (at == std::string::npos) return "";
    char fault[96];
    std::snprintf(fault, sizeof fault, "not UTF-8: byte %02X at offset %zu starts no character",
                  static_cast<unsigned>(static_cast<unsigned char>(text[at])), at);
    return fault;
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

    // What the engine holds of a text column, read through a UTF8 attachment in pieces that fit its limits.
    std::string EngineText(const std::string& column, const std::string& table, int id) {
        ClientSession utf8(databasePath());
        const std::string where = " from " + table + " where ID = " + std::to_string(id);
        const int chars = std::stoi(*utf8.query("select char_length(" + column + ")" + where).at(0).at(0));
        std::string text;
        for (int at = 1; at <= chars; at += 2000)
            text += *utf8.query("select substring(" + column + " from " + std::to_string(at) + " for 2000)" + where)
                         .at(0)
                         .at(0);
        return text;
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

// ---- texts longer as UTF-8 than 32766 bytes

// Text of a buffer that a getter filled, which must not have written beyond its first Room elements.
template <typename Char>
std::string WithinRoom(const std::vector<Char>& b, std::size_t room, std::string text) {
    for (std::size_t i = room; i < b.size(); ++i)
        if (b[i] != Char('#')) return "<overrun>";
    return text;
}

// The text of a column of the current row as UTF-8, read with the getter of its reported type (DBXRow_GetString,
// or DBXRow_GetWideString in Unicode mode) into a buffer of the reported length, which must hold it; "<overrun>"
// when the getter writes beyond that length.
std::string TextWithinReportedLength(DBXReaderHandle reader, int32_t ordinal, bool unicode = false) {
    const Column col = ColumnOf(reader, ordinal);
    EXPECT_EQ(unicode ? 26 : 1, col.type);
    const auto room = static_cast<std::size_t>(std::max(col.length, 0));
    DBXBool isNull = 7;
    if (col.type == 26) {
        std::vector<DBXWideChar> b(room + 64, u'#');
        if (Dbx().DBXRow_GetWideString(reader, ordinal, b.data(), &isNull) != 0)
            return "<failed: " + Message(reader) + ">";
        return WithinRoom(b, room, isNull ? "<null>" : U8(b.data()));
    }
    std::vector<char> b(room + 64, '#');
    if (Dbx().DBXRow_GetString(reader, ordinal, b.data(), &isNull) != 0) return "<failed: " + Message(reader) + ">";
    return WithinRoom(b, room, isNull ? "<null>" : std::string(b.data()));
}

// A column of text in a set, filled with a character: rpad of the set's form of the character to so many.
std::string Filled(const std::string& set, const std::string& fill, int chars) {
    const std::string cs = " character set " + set;
    return "rpad(cast('' as varchar(1)" + cs + "), " + std::to_string(chars) + ", cast(_UTF8 '" + fill +
           "' as varchar(3)" + cs + "))";
}

TEST_F(EightBitTexts, LongConvertedColumnsReadInFull) {
    struct Case {
        const char* set;
        const char* type;
        std::string fill;
        int chars;
    };
    const std::vector<Case> cases = {
        {"WIN1252", "varchar(10923)", "\xE2\x82\xAC", 10923},  // 32769 bytes as UTF-8
        {"WIN1252", "varchar(20000)", "\xC3\xA9", 20000},
        {"WIN1252", "varchar(32765)", "\xE2\x82\xAC", 32765},  // the longest VARCHAR, three bytes a byte
        {"WIN1252", "char(30000)", "a\xE2\x82\xAC\xC3\xA9", 30000},
        {"SJIS_0208", "varchar(16000)", "\xE6\x97\xA5", 16000},
        {"SJIS_0208", "varchar(16000)", "\xEF\xBD\xB1\xE6\x97\xA5", 16000},
    };
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.set) + " " + c.type + " " + Hex(c.fill));
        ++id;
        const std::string cs = std::string(" character set ") + c.set;
        host_.reset();
        exec({"recreate table L (ID integer, V " + std::string(c.type) + cs + ")",
              "insert into L values (" + std::to_string(id) + ", " + Filled(c.set, c.fill, c.chars) + ")"});
        const std::string engine = EngineText("V", "L", id);
        ASSERT_GT(engine.size(), 32766u);
        Connect(c.set);
        Command read(connection());
        ASSERT_EQ(0, read.run(u"SELECT V, ID FROM L")) << read.message();
        EXPECT_GT(ColumnOf(read.reader(), 0).length, static_cast<int32_t>(engine.size()));
        ASSERT_EQ(0, Dbx().DBXReader_Next(read.reader())) << Message(read.reader());
        const std::string text = TextWithinReportedLength(read.reader(), 0);
        EXPECT_TRUE(text == engine) << text.substr(0, 80) << " (" << text.size() << " bytes) for " << engine.size()
                                    << " bytes";
        EXPECT_EQ(id, Int32At(read.reader(), 1));
    }
}

// In Unicode mode a connection of any set but UTF8 speaks UNICODE_FSS, whose description of a column the engine caps
// at 32,763 bytes (10,921 characters of a single-byte set): every value that the engine hands on in those bytes
// reads whole. Through a UTF8 connection the engine itself refuses a text of more than 8,191 characters.
TEST_F(EightBitTexts, LongColumnsReadInFullInUnicodeMode) {
    struct Case {
        const char* connection;
        const char* set;
        const char* type;
        std::string fill;
        int chars;
    };
    const std::vector<Case> cases = {
        {"WIN1252", "WIN1252", "varchar(12000)", "a", 12000},
        {"WIN1252", "WIN1252", "varchar(12000)", "\xC3\xA9", 12000},  // 24000 bytes as UTF-8
        {"WIN1252", "WIN1252", "char(12000)", "b\xE2\x82\xAC", 12000},
        {"WIN1251", "WIN1251", "varchar(12000)", "\xD1\x8F", 12000},
        {"NONE", "WIN1252", "varchar(12000)", "a\xE2\x82\xAC", 12000},
        {"SJIS_0208", "SJIS_0208", "varchar(16000)", "a\xE6\x97\xA5", 12000},
        {"SJIS_0208", "SJIS_0208", "varchar(16000)", "a", 32000},  // the column's bytes, one character each
        {"SJIS_0208", "SJIS_0208", "varchar(9000)", "a", 18000},
        {"UTF8", "WIN1252", "varchar(12000)", "\xC3\xA9", 8191},
        {"UTF8", "WIN1252", "varchar(12000)", "a", 12000},  // refused by the engine
    };
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.connection) + " " + c.set + " " + c.type + " " + Hex(c.fill) + " x" +
                     std::to_string(c.chars));
        ++id;
        host_.reset();
        exec({"recreate table L (ID integer, V " + std::string(c.type) + " character set " + c.set + ")",
              "insert into L values (" + std::to_string(id) + ", " + Filled(c.set, c.fill, c.chars) + ")"});
        const std::string engine = EngineText("V", "L", id);
        ASSERT_EQ(std::to_string(c.chars), scalar("select char_length(V) from L"));
        // What a plain client of the connection's set in Unicode mode gets.
        const std::string clientSet = std::string(c.connection) == "UTF8" ? "UTF8" : "UNICODE_FSS";
        std::string plain;
        try {
            plain = *ClientSession(databasePath(), clientSet).queryAsDescribed("select V from L").at(0).at(0);
        } catch (const std::runtime_error& e) {
            plain = e.what();
        }
        Connect(c.connection, true);
        Command read(connection());
        ASSERT_EQ(0, read.run(u"SELECT V, ID FROM L")) << read.message();
        if (plain.find("string right truncation") != std::string::npos) {
            EXPECT_NE(0, Dbx().DBXReader_Next(read.reader()));
            EXPECT_NE(std::string::npos, Message(read.reader()).find(plain.substr(plain.find("expected length"))))
                << Message(read.reader()) << "\n" << plain;
            continue;
        }
        if (c.type[0] == 'v') {
            EXPECT_EQ(Hex(engine), Hex(plain));
        }
        EXPECT_GT(ColumnOf(read.reader(), 0).length, c.chars);
        ASSERT_EQ(0, Dbx().DBXReader_Next(read.reader())) << Message(read.reader());
        const std::string text = TextWithinReportedLength(read.reader(), 0, true);
        EXPECT_TRUE(text == engine) << text.substr(0, 80) << " (" << text.size() << " bytes) for " << engine.size()
                                    << " bytes";
        EXPECT_EQ(id, Int32At(read.reader(), 1));
    }
}

// ---- values longer than the client binds in one value

// A column's value of the current row read with the getter of its reported type into a buffer of its reported
// length: a text as UTF-8 (as TextWithinReportedLength), bytes as they are; "<overrun>" when the getter writes beyond
// that length, "<failed: message>" when it fails.
std::string ValueWithinReportedLength(DBXReaderHandle reader, int32_t ordinal) {
    const Column col = ColumnOf(reader, ordinal);
    if (col.type == 1 || col.type == 26) return TextWithinReportedLength(reader, ordinal, col.type == 26);
    DBXBool isNull = 7;
    if (col.type == 9) {
        const auto room = static_cast<std::size_t>(std::max(col.length, 0));
        std::vector<uint8_t> b(room + 64, '#');
        if (Dbx().DBXRow_GetFixedBytes(reader, ordinal, b.data(), col.length - 1, 0, &isNull) != 0)
            return "<failed: " + Message(reader) + ">";
        return WithinRoom(b, room, isNull ? "<null>" : std::string(reinterpret_cast<const char*>(b.data()), room));
    }
    EXPECT_EQ(15, col.type) << "bytes";
    const auto room = static_cast<std::size_t>(std::max(col.length, 0)) + 2;
    std::vector<uint8_t> b(room + 64, '#');
    int64_t got = -1;
    if (Dbx().DBXRow_GetBytes(reader, ordinal, 0, b.data(), static_cast<int32_t>(room) - 1, 0, col.length, &got,
                              &isNull) != 0)
        return "<failed: " + Message(reader) + ">";
    if (isNull) return WithinRoom(b, room, "<null>");
    EXPECT_EQ(got, b[0] | b[1] << 8) << "the 16-bit length comes first";
    return WithinRoom(b, room, std::string(reinterpret_cast<const char*>(b.data()) + 2, static_cast<std::size_t>(got)));
}

// A text literal of more than 32,767 bytes, whose described length (16 bits without sign) a signed reading makes
// negative: a NONE connection describes it whole, the others cap the description and the engine refuses a longer
// value, and in Unicode mode (a UNICODE_FSS connection) a literal without an introducer is refused as too long. What
// the engine hands on to a plain client reads whole, within the reported length; what it refuses is refused with
// its message. Run in the sanitizer build, a read past a buffer fails the test too.
TEST_F(EightBitTexts, ValuesLongerThanTheClientBindsReadWholeOrAreRefusedAsByTheEngine) {
    struct Form {
        const char* name;
        std::string (*literal)(const std::string& value);
    };
    const std::vector<Form> forms = {
        {"literal", [](const std::string& v) { return "q'!" + v + "!'"; }},
        {"NONE literal", [](const std::string& v) { return "_none q'!" + v + "!'"; }},
        {"OCTETS literal", [](const std::string& v) { return "x'" + Hex(v) + "'"; }},
    };
    for (const Form& form : forms)
        for (const char* set : {"NONE", "WIN1252"})
            for (bool unicode : {false, true})
                for (std::size_t length : {32767u, 32768u, 65000u}) {
                    SCOPED_TRACE(std::string(form.name) + " of " + std::to_string(length) + " bytes, " + set +
                                 (unicode ? ", Unicode mode" : ", 8-bit mode"));
                    // Digits that place every byte, and a last one of its own: a value cut or moved shows.
                    std::string value = Repeat("0123456789", length / 10 + 1).substr(0, length - 1) + "Z";
                    const std::string sql = "select 'a' as A, " + form.literal(value) + " as R from rdb$database";
                    std::string plain;
                    bool refused = false;
                    try {
                        plain = *ClientSession(databasePath(), unicode ? "UNICODE_FSS" : set)
                                     .queryAsDescribed(sql)
                                     .at(0)
                                     .at(1);
                    } catch (const std::runtime_error& e) {
                        plain = EngineMessageLines(e.what(), sql).back();
                        refused = true;
                    }
                    Connect(set, unicode);
                    Command read(connection());
                    DBXResult rc = read.run(U16(sql));
                    if (rc == 0) rc = Dbx().DBXReader_Next(read.reader());
                    const std::string message = rc == 0 ? "" : read.reader() ? Message(read.reader()) : read.message();
                    if (refused) {
                        EXPECT_EQ(65535, rc);
                        EXPECT_NE(std::string::npos, message.find(plain)) << message << "\n" << plain;
                        continue;
                    }
                    ASSERT_EQ(0, rc) << message;
                    EXPECT_EQ(value, plain);
                    EXPECT_EQ("a", ValueWithinReportedLength(read.reader(), 0));
                    const std::string read1 = ValueWithinReportedLength(read.reader(), 1);
                    EXPECT_TRUE(read1 == plain) << read1.substr(0, 80) << " (" << read1.size() << " bytes) for "
                                                << plain.size() << " bytes";
                    EXPECT_EQ(10, Dbx().DBXReader_Next(read.reader())) << Message(read.reader());
                }
}

// A text parameter for a column that holds more than the connection's parameter carries: one too long for the
// client to bind is refused by the limit that the engine itself names for a shorter one, never by a limit that
// does not hold; one within it is stored.
TEST_F(EightBitTexts, TextParametersAreRefusedByTheirRealLimit) {
    exec({"create table P (ID integer, V varchar(12000) character set win1252)"});
    const std::string euro = "\xE2\x82\xAC";
    int id = 0;
    // The result of an insert of the text through a UTF8 connection, with the command's message.
    auto insert = [&](const std::string& text, bool unicode) {
        Connect("UTF8", unicode);
        Command c(connection());
        EXPECT_EQ(0, c.prepare(u"INSERT INTO P (ID, V) VALUES (?, ?)")) << c.message();
        c.declare(0, 1, 6);
        c.declare(1, 1, unicode ? 26 : 1, 0, 12000);
        EXPECT_EQ(0, Dbx().DBXWritableRow_SetInt32(c.handle(), 0, ++id));
        const std::u16string wide = U16(text);
        DBXResult rc =
            unicode ? Dbx().DBXWritableRow_SetWideString(c.handle(), 1, wide.data(), static_cast<int64_t>(wide.size()))
                    : Dbx().DBXWritableRow_SetString(c.handle(), 1, text.data(), static_cast<int64_t>(text.size()));
        if (rc == 0) rc = c.execute();
        return std::make_pair(rc, rc == 0 ? std::string() : c.message());
    };
    // 9000 characters, 27000 bytes: the driver binds them, and the engine names the most it takes.
    const auto [engineRc, engine] = insert(Repeat(euro, 9000), false);
    ASSERT_EQ(65535, engineRc);
    const std::string said = "expected length ";
    const std::size_t at = engine.find(said);
    ASSERT_NE(std::string::npos, at) << engine;
    const int limit = std::stoi(engine.substr(at + said.size()));
    ASSERT_LT(limit, 9000);

    struct Case {
        bool unicode;
        std::string text;
    };
    const std::vector<Case> refused = {
        {false, Repeat(euro, 12000)},  // 36000 bytes
        {true, Repeat(euro, 12000)},
        {false, "a" + Repeat(euro, 12000)},
        {true, "a" + Repeat(euro, 12000)},
    };
    for (const Case& k : refused) {
        SCOPED_TRACE(std::to_string(k.text.size()) + (k.unicode ? " bytes, Unicode" : " bytes, 8-bit"));
        const auto [rc, message] = insert(k.text, k.unicode);
        EXPECT_EQ(65535, rc);
        EXPECT_NE(std::string::npos,
                  message.find(said + std::to_string(limit) + ", actual " + std::to_string(U16(k.text).size())))
            << message;
        EXPECT_EQ(std::string::npos, message.find("65535")) << message;
        EXPECT_EQ("", scalar("select char_length(V) from P where ID = " + std::to_string(id)));
    }
    for (bool unicode : {false, true}) {
        const auto [rc, message] = insert(Repeat(euro, static_cast<std::size_t>(limit)), unicode);
        EXPECT_EQ(0, rc) << message;
        EXPECT_EQ(std::to_string(limit), scalar("select char_length(V) from P where ID = " + std::to_string(id)));
    }
}

// A NONE text holds bytes as they are, which need not be UTF-8. Where the driver reads one as UTF-8 (into UTF-16, or
// as the UTF-8 of the host), a text that is not is refused naming the column and its row, or the output, and the
// offset of the byte that starts no character, as the host names its own input.
TEST_F(EightBitTexts, TextsThatAreNotUtf8AreRefusedNamingWhereTheyAre) {
    exec({"create table N (ID integer, V varchar(10) character set none, B blob sub_type text character set none)",
          "insert into N values (1, x'41E9FF42', x'41E9FF42')",
          "create procedure NONE_OUT returns (V varchar(10) character set none) as begin "
          "select V from N where ID = 1 into :V; end"});
    const std::string fault = "not UTF-8: byte E9 at offset 1 starts no character";
    struct Case {
        const char* connection;
        bool unicode;
        bool output;             // the procedure's output, else a column
        int32_t type;            // of the output
        const char16_t* column;  // the column read
        std::string named;
    };
    const Case cases[] = {
        {"NONE", false, true, 26, nullptr, "Output parameter 0"},
        {"NONE", true, true, 26, nullptr, "Output parameter 0"},
        {"NONE", true, true, 1, nullptr, "Output parameter 0"},
        {"NONE", true, false, 0, u"V", "Column V of row 1"},
        {"UTF8", true, false, 0, u"V", "Column V of row 1"},
        {"WIN1252", true, false, 0, u"V", "Column V of row 1"},
        {"NONE", true, false, 0, u"B", "Column B of row 1"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.connection) + (k.unicode ? ", Unicode, " : ", 8-bit, ") +
                     (k.output ? "output of type " + std::to_string(k.type) : "column " + U8(k.column)));
        Connect(k.connection, k.unicode);
        Command c(connection());
        if (k.output) {
            ASSERT_EQ(0, c.prepare(u"EXECUTE PROCEDURE NONE_OUT")) << c.message();
            c.declare(0, 2, k.type, 0, 10);
            EXPECT_EQ(65535, c.execute());
        } else {
            ASSERT_EQ(0, c.run(u"SELECT " + std::u16string(k.column) + u" FROM N")) << c.message();
            EXPECT_EQ(65535, Dbx().DBXReader_Next(c.reader()));
        }
        const std::string message = Message(k.output ? c.handle() : c.reader());
        EXPECT_NE(std::string::npos, message.find(k.named + ": " + fault)) << message;
    }
    // The 8-bit getter of an 8-bit NONE connection takes the bytes as they are.
    Connect("NONE");
    Command c(connection());
    ASSERT_EQ(0, c.prepare(u"EXECUTE PROCEDURE NONE_OUT")) << c.message();
    c.declare(0, 2, 1, 0, 10);
    ASSERT_EQ(0, c.execute()) << c.message();
    const OutputText got = ReadOutputText(c.handle(), 0, false, 11);
    EXPECT_EQ(0, got.rc);
    EXPECT_EQ("41E9FF42", Hex(got.text));
}

// OCTETS and NONE outputs are bytes, as their columns are, on a connection of any character set: the 8-bit getter of
// an 8-bit connection hands them on as they are, and where they are read as UTF-8 (the wide getter, or Unicode mode)
// bytes that are UTF-8 read as their characters and bytes that are not are refused naming the output parameter.
// Each output is read in a statement of its own (its neighbours declared as bytes): a refusal ends the execute.
TEST_F(EightBitTexts, OctetsAndNoneOutputsAreTheirBytesOnEveryConnection) {
    exec({"create procedure BYTES_OUT returns (O varchar(5) character set octets, N varchar(5) character set none, "
          "U varchar(5) character set octets, C char(4) character set octets) as begin "
          "O = x'41FF42'; N = x'41E942'; U = x'41C3A942'; C = x'4142'; suspend; end"});
    const std::vector<std::optional<std::string>> engine = ClientSession(databasePath(), "NONE")
                                                               .query("select O, N, U, C from BYTES_OUT")
                                                               .at(0);
    ASSERT_EQ(4u, engine.size());
    const std::pair<const char*, bool> connections[] = {
        {"UTF8", false},     {"NONE", false},      {"WIN1252", false}, {"ISO8859_1", false},
        {"WIN1251", false},  {"GB18030", false},   {"SJIS_0208", false}, {"UNICODE_FSS", false},
        {"UTF8", true},      {"WIN1252", true},    {"NONE", true},
    };
    for (const auto& [set, unicode] : connections) {
        Connect(set, unicode);
        for (int32_t output = 0; output < 4; ++output) {
            const std::string bytes = engine[std::size_t(output)].value();
            for (const int32_t type : {1, 26}) {
                SCOPED_TRACE(std::string(set) + (unicode ? ", Unicode" : ", 8-bit") + ", output " +
                             std::to_string(output) + " (" + Hex(bytes) + ") read as type " + std::to_string(type));
                Command c(connection());
                ASSERT_EQ(0, c.prepare(u"EXECUTE PROCEDURE BYTES_OUT")) << c.message();
                for (int32_t k = 0; k < 4; ++k) c.declare(k, 2, k == output ? type : 15, 0, 5);
                const DBXResult rc = c.execute();
                // Read as UTF-8, bytes that are not UTF-8 are refused.
                const bool asUtf8 = unicode || type == 26;
                const std::string fault = NotUtf8(bytes);
                if (asUtf8 && !fault.empty()) {
                    EXPECT_EQ(65535, rc);
                    const std::string message = c.message();
                    EXPECT_NE(std::string::npos, message.find("Output parameter " + std::to_string(output)))
                        << message;
                    EXPECT_NE(std::string::npos, message.find(fault)) << message;
                    continue;
                }
                ASSERT_EQ(0, rc) << c.message();
                const OutputText got = ReadOutputText(c.handle(), output, type == 26, 11);
                EXPECT_EQ(0, got.rc) << c.message();
                // The driver hands a text over NUL-terminated.
                EXPECT_EQ(Hex(bytes.substr(0, bytes.find('\0'))), Hex(got.text));
            }
        }
    }
}

// "expected length 6, actual 8" of a refusal, or "" when the message gives none.
std::string TruncationLengths(const std::string& message) {
    const std::size_t at = message.find("expected length ");
    if (at == std::string::npos) return "";
    const std::size_t end = message.find_first_not_of("0123456789", message.find("actual ", at) + 7);
    return message.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// A text too long for its column is refused with "expected length" and "actual" in one unit: the column's and the
// value's length as the engine itself gives them for the same value, through a plain client of the connection's set
// where the driver's text is in that set, and through a UTF8 connection where the driver's text is UTF-8.
TEST_F(EightBitTexts, TruncationsGiveTheValuesLengthInTheUnitOfTheColumns) {
    exec({"create table S (V varchar(3) character set sjis_0208)",
          "create table W (V varchar(8191) character set win1252)",
          "create table C (V char(4) character set win1251)"});
    const std::string kanji = Repeat("\xE6\xBC\xA2", 4), kanjiSjis = Repeat("\x8A\xBF", 4);
    const std::string eAcute = Repeat("\xC3\xA9", 8192), eAcute1252 = Repeat("\xE9", 8192);
    const std::string zhe = Repeat("\xD0\xB6", 5), zhe1251 = Repeat("\xE6", 5);
    struct Case {
        const char* connection;
        bool unicode;
        const char* table;
        std::string text;        // UTF-8
        const char* oracle;      // the engine's connection
        std::string oracleText;  // the text in the oracle connection's set
    };
    const Case cases[] = {
        {"SJIS_0208", false, "S", kanji, "SJIS_0208", kanjiSjis},
        {"WIN1252", false, "W", eAcute, "WIN1252", eAcute1252},
        {"WIN1251", false, "C", zhe, "WIN1251", zhe1251},
        {"UTF8", false, "S", kanji, "UTF8", kanji},
        {"SJIS_0208", true, "S", kanji, "UTF8", kanji},
        {"WIN1252", true, "W", eAcute, "UTF8", eAcute},
        {"WIN1251", true, "C", zhe, "UTF8", zhe},
        {"UTF8", true, "W", eAcute, "UTF8", eAcute},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.connection) + (k.unicode ? ", Unicode, " : ", 8-bit, ") + k.table);
        const std::string insert = std::string("insert into ") + k.table + " values (?)";
        std::string engine = "<not refused>";
        try {
            ClientSession(databasePath(), k.oracle).query(insert, {k.oracleText});
        } catch (const std::runtime_error& e) {
            engine = e.what();
        }
        const std::string expected = TruncationLengths(engine);
        ASSERT_NE("", expected) << engine;
        Connect(k.connection, k.unicode);
        Command c(connection());
        ASSERT_EQ(0, c.prepare(U16(insert))) << c.message();
        const std::u16string wide = U16(k.text);
        c.declare(0, 1, k.unicode ? 26 : 1, 0, int64_t(k.unicode ? wide.size() : k.text.size()));
        const DBXResult set =
            k.unicode ? Dbx().DBXWritableRow_SetWideString(c.handle(), 0, wide.data(), int64_t(wide.size()))
                      : Dbx().DBXWritableRow_SetString(c.handle(), 0, k.text.data(), int64_t(k.text.size()));
        ASSERT_EQ(0, set) << c.message();
        EXPECT_EQ(65535, c.execute());
        EXPECT_EQ(expected, TruncationLengths(c.message())) << c.message();
    }
    EXPECT_EQ("0", scalar("select (select count(*) from S) + (select count(*) from W) + (select count(*) from C) "
                          "from rdb$database"));
}

// ---- fixed texts of multi-byte sets

// A CHAR(n) reads as its n characters, as the engine counts them, and its reported length holds no more than
// three bytes for each byte that n characters of the widest set take.
TEST_F(EightBitTexts, FixedTextsReadAsTheirCharacters) {
    struct Case {
        const char* connection;
        const char* column;  // character set of the column
        int n;
        std::string value;
    };
    const std::string grin = "\xF0\x9F\x98\x80";
    const std::vector<Case> cases = {
        {"UTF8", "UTF8", 3, "\xC3\xA9"},
        {"UTF8", "UTF8", 3, "\xC3\xA9\xE6\x97\xA5" + grin},
        {"UTF8", "WIN1252", 3, "\xC3\xA9"},
        {"NONE", "UTF8", 3, "\xC3\xA9"},
        {"UNICODE_FSS", "WIN1252", 3, "\xC3\xA9"},
        {"SJIS_0208", "SJIS_0208", 3, "\xEF\xBD\xB1"},
        {"SJIS_0208", "SJIS_0208", 3, "\xE6\x97\xA5"},
        {"GB18030", "GB18030", 2, grin},
        {"GB18030", "GB18030", 2, "a" + grin},
    };
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.connection) + " CHAR(" + std::to_string(c.n) + ") " + c.column + " " + Hex(c.value));
        ++id;
        const std::string type = "char(" + std::to_string(c.n) + ") character set " + c.column;
        host_.reset();
        exec({"recreate table F (ID integer, V " + type + ")",
              "insert into F values (" + std::to_string(id) + ", _UTF8 '" + c.value + "')"});
        ClientSession utf8(databasePath());
        const std::string engine =
            *utf8.query("select cast(V as varchar(" + std::to_string(c.n) + ") character set " + c.column + ") from F")
                 .at(0)
                 .at(0);
        ASSERT_EQ(std::to_string(c.n), *utf8.query("select char_length(V) from F").at(0).at(0));
        Connect(c.connection);
        Command read(connection());
        ASSERT_EQ(0, read.run(u"SELECT V FROM F")) << read.message();
        const Column col = ColumnOf(read.reader(), 0);
        EXPECT_LE(col.length, 3 * 4 * c.n + 1);
        ASSERT_EQ(0, Dbx().DBXReader_Next(read.reader())) << Message(read.reader());
        EXPECT_EQ(Hex(engine), Hex(TextWithinReportedLength(read.reader(), 0)));
    }
}

// ---- texts of multi-byte sets in both modes

// A character of a set: its UTF-8 and its bytes in the set.
struct SetChar {
    std::string utf8;
    int bytes;
};

struct MultiByteSet {
    const char* set;
    bool byBytes;                // the engine stores as many characters as the column's bytes hold, not n
    std::vector<SetChar> chars;  // the narrowest first
};


std::size_t Utf8Chars(const std::string& s) {
    std::size_t n = 0;
    for (unsigned char b : s) n += (b & 0xC0) != 0x80;
    return n;
}

// A CHAR(n) or VARCHAR(n) of a multi-byte set holds what the engine stores in it: n of its widest characters, or
// as many of its narrowest as its bytes take where the engine counts bytes (2n), one character, with a CHAR's
// padding. Read in 8-bit mode on a connection of the set, the driver hands on every such value whole, as the engine
// reads it back through a UTF8 connection (CHAR_LENGTH characters: only padding goes, down to n characters). Where
// the driver reads the column as UTF8 (a UTF8 connection, or Unicode mode, which asks UTF8 for it), it reads the
// same value, or is refused where the engine refuses it to a plain UTF8 client; in Unicode mode on a connection of
// the set, which speaks UNICODE_FSS, also where the engine refuses it to a plain UNICODE_FSS client.
TEST_F(EightBitTexts, MultiByteTextsReadAsTheEngineStoresThem) {
    constexpr int n = 3;
    const SetChar a{"a", 1};
    const SetChar katakana{"\xEF\xBD\xB1", 1};  // U+FF71
    const SetChar sun{"\xE6\x97\xA5", 2};       // U+65E5
    const SetChar middle{"\xE4\xB8\xAD", 2};    // U+4E2D
    const std::vector<MultiByteSet> sets = {
        {"SJIS_0208", true, {a, katakana, sun}},
        {"CP943C", false, {a, katakana, sun}},
        {"EUCJ_0208", true, {a, sun}},
        {"BIG_5", true, {a, middle}},
        {"KSC_5601", true, {a, {"\xED\x95\x9C", 2}}},  // U+D55C
        {"GB_2312", true, {a, middle}},
        {"GBK", false, {a, middle}},
        {"GB18030", false, {a, middle, {"\xF0\x9F\x98\x80", 4}}},
    };
    struct Row {
        int id;
        std::string column;
        std::string truth;  // through a UTF8 connection, as wide as it is
        bool plainUtf8Refused;
        bool plainFssRefused;
    };
    struct Reading {
        bool ownSet;  // a connection of the set; otherwise UTF8
        bool unicode;
    };
    for (const MultiByteSet& m : sets) {
        SCOPED_TRACE(m.set);
        const std::string cs = std::string(" character set ") + m.set;
        host_.reset();
        exec({"recreate table M (ID integer, C char(" + std::to_string(n) + ")" + cs + ", V varchar(" +
              std::to_string(n) + ")" + cs + ")"});
        std::vector<Row> rows;
        for (const char* column : {"C", "V"}) {
            std::vector<std::pair<SetChar, int>> fills = {{m.chars.front(), 1}};
            for (const SetChar& c : m.chars) fills.emplace_back(c, m.byBytes ? 2 * n / c.bytes : n);
            for (const auto& [c, count] : fills) {
                const int id = static_cast<int>(rows.size()) + 1;
                exec({"insert into M (ID, " + std::string(column) + ") values (" + std::to_string(id) + ", " +
                      "_UTF8 '" + Repeat(c.utf8, static_cast<std::size_t>(count)) + "')"});
                const std::string where = " from M where ID = " + std::to_string(id);
                ClientSession utf8(databasePath());
                const auto engine =
                    utf8.query("select cast(" + std::string(column) + " as varchar(64) character set utf8), " +
                               "char_length(" + column + ")" + where)
                        .at(0);
                EXPECT_EQ(*engine.at(1), std::to_string(Utf8Chars(*engine.at(0)))) << Hex(*engine.at(0));
                const auto refused = [&](const std::string& set) {
                    try {
                        ClientSession(databasePath(), set).queryAsDescribed("select " + std::string(column) + where);
                    } catch (const std::runtime_error&) {
                        return true;
                    }
                    return false;
                };
                rows.push_back({id, column, *engine.at(0), refused("UTF8"), refused("UNICODE_FSS")});
            }
        }
        for (const Reading r : {Reading{true, false}, Reading{true, true}, Reading{false, false}, Reading{false, true}}) {
            Connect(r.ownSet ? m.set : "UTF8", r.unicode);
            for (const Row& row : rows) {
                SCOPED_TRACE(std::string(r.ownSet ? "own set" : "UTF8") + (r.unicode ? ", Unicode: " : ", 8-bit: ") +
                             row.column + " " + Hex(row.truth));
                Command read(connection());
                ASSERT_EQ(0, read.run(U16("SELECT " + row.column + " FROM M WHERE ID = " + std::to_string(row.id))))
                    << read.message();
                const DBXResult rc = Dbx().DBXReader_Next(read.reader());
                const bool refused = (r.unicode || !r.ownSet) && row.plainUtf8Refused;
                if (refused || (r.unicode && r.ownSet && row.plainFssRefused)) {
                    EXPECT_NE(0, rc);
                    continue;
                }
                EXPECT_EQ(Hex(row.truth), Hex(rc == 0 ? TextWithinReportedLength(read.reader(), 0, r.unicode)
                                                      : "<refused: " + Message(read.reader()) + ">"));
            }
        }
    }
}

}  // namespace

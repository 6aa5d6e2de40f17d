// Texts through every kind of connection (ServerCharSet UTF8, NONE or WIN1252; Unicode mode or not; prepared
// commands or not): a character that the connection and the column can hold arrives as itself, in what the engine
// stores (read with the client library) and in what the driver reads back; one that they cannot hold is refused
// with a message that says so; nothing is dropped, split or replaced.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/dbexpress/blackbox_fixture.h"

namespace {

using namespace kes::test::blackbox;

struct Kind {
    const char16_t* charset;
    bool unicode;
    bool prepared;
};

std::string NameOf(const Kind& k) {
    return U8(k.charset) + (k.unicode ? "Unicode" : "Ansi") + (k.prepared ? "Prepared" : "");
}

void PrintTo(const Kind& k, std::ostream* os) { *os << NameOf(k); }

std::vector<Kind> AllKinds() {
    std::vector<Kind> kinds;
    for (const char16_t* charset : {u"UTF8", u"NONE", u"WIN1252"})
        for (bool unicode : {false, true})
            for (bool prepared : {false, true}) kinds.push_back({charset, unicode, prepared});
    return kinds;
}

using kes::test::Hex;

std::string Repeat(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

const std::string kAcute = "\xC3\xA9";           // U+00E9, in WIN1252 E9
const std::string kEuro = "\xE2\x82\xAC";        // U+20AC, in WIN1252 80
const std::string kOmega = "\xCE\xA9";           // U+03A9, not in WIN1252
const std::string kGrin = "\xF0\x9F\x98\x80";    // U+1F600
const std::string kClef = "\xF0\x9D\x84\x9E";    // U+1D11E

// The text of the first column of the first row of a query, as TextAt reads it.
std::string ReadBackText(DBXConnectionHandle connection, const std::u16string& sql) {
    Command c(connection);
    if (c.run(sql) != 0) return "<select failed: " + c.message() + ">";
    if (Dbx().DBXReader_Next(c.reader()) != 0) return "<no row: " + Message(c.reader()) + ">";
    return TextAt(c.reader(), 0);
}

class Texts : public kes::test::TempDatabaseTest, public ::testing::WithParamInterface<Kind> {
protected:
    void SetUp() override {
        TempDatabaseTest::SetUp();
        exec({"create table T (ID integer not null primary key, VU varchar(10) character set utf8, "
              "VW varchar(10) character set win1252, VL varchar(2000) character set win1252, "
              "VN varchar(8) character set none, CO char(4) character set octets, "
              "TU blob sub_type text character set utf8, TW blob sub_type text character set win1252)",
              "create procedure ECHO (S varchar(10) character set utf8) returns (R varchar(10) character set utf8) "
              "as begin R = S; end"});
        host_ = std::make_unique<Host>();
        const Kind& k = GetParam();
        ASSERT_EQ(0, host_->connect(DatabaseProperties(databasePath(), {{u"ServerCharSet", k.charset},
                                                                         {u"UseUnicode", k.unicode ? u"True" : u"False"},
                                                                         {u"Prepared", k.prepared ? u"True" : u"False"}})))
            << Message(host_->connection());
    }
    void TearDown() override { host_.reset(); }

    bool Fss() const { return GetParam().unicode && std::u16string(GetParam().charset) != u"UTF8"; }
    bool Win1252() const { return !GetParam().unicode && std::u16string(GetParam().charset) == u"WIN1252"; }
    bool NoneAnsi() const { return !GetParam().unicode && std::u16string(GetParam().charset) == u"NONE"; }

    // Inserts a row with the value a setter gives the column's parameter (declared as DbxType/SubType/Size); the
    // result, with the command's message when it failed.
    struct Outcome {
        DBXResult rc = -1;
        std::string message;
    };
    Outcome Insert(int id, const std::string& column, int32_t dbxType, int32_t subType, int64_t size,
                   const std::function<DBXResult(DBXCommandHandle)>& set) {
        Command c(host_->connection());
        Outcome o;
        o.rc = c.prepare(u"INSERT INTO T (ID, " + U16(column) + u") VALUES (?, ?)");
        if (o.rc == 0) {
            c.declare(0, 1, 6);
            c.declare(1, 1, dbxType, subType, size);
            o.rc = Dbx().DBXWritableRow_SetInt32(c.handle(), 0, id);
        }
        if (o.rc == 0) o.rc = set(c.handle());
        if (o.rc == 0) o.rc = c.execute();
        if (o.rc != 0) o.message = c.message();
        return o;
    }
    Outcome InsertString(int id, const std::string& column, const std::string& text, int64_t size = 10) {
        return Insert(id, column, 1, 0, size, [&](DBXCommandHandle h) {
            return Dbx().DBXWritableRow_SetString(h, 1, text.data(), static_cast<int64_t>(text.size()));
        });
    }
    Outcome InsertWide(int id, const std::string& column, const std::string& text, int64_t size = 10) {
        const std::u16string wide = U16(text);
        return Insert(id, column, 26, 0, size, [&](DBXCommandHandle h) {
            return Dbx().DBXWritableRow_SetWideString(h, 1, wide.data(), static_cast<int64_t>(wide.size()));
        });
    }
    Outcome InsertMemo(int id, const std::string& column, const std::string& text, bool wide) {
        const std::u16string w = U16(text);
        return Insert(id, column, 3, wide ? 32 : 22, 0, [&](DBXCommandHandle h) {
            return wide ? Dbx().DBXWritableRow_SetWideString(h, 1, w.data(), static_cast<int64_t>(w.size()))
                        : Dbx().DBXWritableRow_SetString(h, 1, text.data(), static_cast<int64_t>(text.size()));
        });
    }

    // The bytes the engine stores in a column, read with the client library.
    std::string Stored(int id, const std::string& column) {
        return scalar("select cast(" + column + " as varchar(8000) character set octets) from T where ID = " +
                      std::to_string(id));
    }
    std::string Count() { return scalar("select count(*) from T"); }

    // The text of the column as the driver reads it back, with the getter of its reported type.
    std::string ReadBack(int id, const std::string& column) {
        return ReadBackText(host_->connection(), u"SELECT " + U16(column) + u" FROM T WHERE ID = " + U16(std::to_string(id)));
    }

    std::unique_ptr<Host> host_;
};

// What a column of UTF8 or WIN1252 holds of a text the engine takes as given: NONE passes the bytes as they are.
std::string InCharset(const std::string& column, const std::string& utf8, bool bytesAsTheyAre) {
    if (bytesAsTheyAre || column[1] == 'U') return utf8;
    std::string win;
    for (std::size_t i = 0; i < utf8.size();) {
        if (utf8.compare(i, 2, kAcute) == 0) win += '\xE9', i += 2;
        else if (utf8.compare(i, 3, kEuro) == 0) win += '\x80', i += 3;
        else win += utf8[i++];
    }
    return win;
}

TEST_P(Texts, CharactersTheColumnHoldsArriveAsThemselves) {
    const std::string text = "a" + kAcute + kEuro;
    int id = 0;
    for (const std::string column : {"VU", "VW", "TU", "TW"}) {
        const bool memo = column[0] == 'T';
        for (bool wide : {false, true}) {
            SCOPED_TRACE(column + (wide ? " wide" : " 8-bit"));
            ++id;
            const Outcome o = memo ? InsertMemo(id, column, text, wide)
                                   : (wide ? InsertWide(id, column, text) : InsertString(id, column, text));
            ASSERT_EQ(0, o.rc) << o.message;
            EXPECT_EQ(Hex(InCharset(column, text, NoneAnsi())), Hex(Stored(id, column)));
            EXPECT_EQ(text, ReadBack(id, column));
        }
    }
    // A long text of a single-byte character set is as long in bytes as in characters (but for the bytes of its
    // UTF-8 form that a NONE connection passes).
    if (!NoneAnsi()) {
        const std::string longText = Repeat(kAcute, 2000);
        const Outcome o = InsertWide(++id, "VL", longText, 2000);
        ASSERT_EQ(0, o.rc) << o.message;
        const std::string stored = Stored(id, "VL"), read = ReadBack(id, "VL");
        EXPECT_TRUE(stored == Repeat("\xE9", 2000)) << stored.size() << " bytes stored";
        EXPECT_TRUE(read == longText) << read.size() << " bytes read";
    }

    // An output parameter.
    Command echo(host_->connection());
    ASSERT_EQ(0, echo.prepare(u"EXECUTE PROCEDURE ECHO(?)")) << echo.message();
    echo.declare(0, 1, 1, 0, 10);
    echo.declare(1, 2, 1, 0, 40);
    ASSERT_EQ(0, Dbx().DBXWritableRow_SetString(echo.handle(), 0, text.data(), static_cast<int64_t>(text.size())));
    ASSERT_EQ(0, echo.execute()) << echo.message();
    std::vector<char> out(64, '#');
    DBXBool isNull = 7;
    ASSERT_EQ(0, Dbx().DBXRow_GetString(echo.handle(), 1, out.data(), &isNull)) << echo.message();
    EXPECT_EQ(text, std::string(out.data()));
}

TEST_P(Texts, CharactersTheConnectionCannotHoldAreRefused) {
    // UNICODE_FSS carries characters of the basic plane only; WIN1252 its own 251.
    struct Case {
        std::string text;
        const char* character;
        bool held;
    };
    const bool basicPlaneOnly = Fss() || Win1252();
    const std::vector<Case> cases = {
        {kGrin, "U+1F600", !basicPlaneOnly},
        {"a" + kClef, "U+1D11E", !basicPlaneOnly},
        {"a" + kOmega, "U+03A9", !Win1252()},
    };
    int id = 0;
    for (const Case& c : cases) {
        for (int setter = 0; setter < 3; ++setter) {
            SCOPED_TRACE(std::string(c.character) + " setter " + std::to_string(setter));
            ++id;
            const Outcome o = setter == 0   ? InsertWide(id, "VU", c.text)
                              : setter == 1 ? InsertString(id, "VU", c.text)
                                            : InsertMemo(id, "TU", c.text, true);
            const std::string column = setter == 2 ? "TU" : "VU";
            if (c.held) {
                ASSERT_EQ(0, o.rc) << o.message;
                EXPECT_EQ(Hex(c.text), Hex(Stored(id, column)));
                continue;
            }
            EXPECT_EQ(65535, o.rc);
            EXPECT_NE(std::string::npos, o.message.find(c.character)) << o.message;
            EXPECT_NE(std::string::npos, o.message.find(Fss() ? "UNICODE_FSS" : "WIN1252")) << o.message;
            EXPECT_EQ("", Stored(id, column)) << "nothing stored";
        }
    }
}

TEST_P(Texts, BytesIntoBinaryColumnsStayAsTheyAre) {
    const std::string bytes = "\xFF\xFE\x80\x01";
    const Outcome octets = InsertString(1, "CO", bytes, 4);
    ASSERT_EQ(0, octets.rc) << octets.message;
    EXPECT_EQ(Hex(bytes), Hex(Stored(1, "CO")));
    const Outcome none = InsertString(2, "VN", bytes + "\xC3", 8);
    ASSERT_EQ(0, none.rc) << none.message;
    EXPECT_EQ(Hex(bytes + "\xC3"), Hex(Stored(2, "VN")));
}

TEST_P(Texts, TooLongTextsAreTruncationsAndStoreNothing) {
    // The engine cuts a text at its column's bytes before it counts characters: cut inside a character, it would
    // report a malformed string instead.
    std::vector<std::string> texts = {Repeat("x", 39) + kEuro, "a" + Repeat(kAcute, 10)};
    if (!Fss() && !Win1252()) texts.push_back(Repeat(kGrin, 9) + kEuro + kGrin);
    int id = 0;
    for (const std::string& text : texts) {
        for (bool wide : {false, true}) {
            SCOPED_TRACE(Hex(text) + (wide ? " wide" : " 8-bit"));
            const Outcome o = wide ? InsertWide(++id, "VU", text) : InsertString(++id, "VU", text);
            EXPECT_EQ(65535, o.rc);
            EXPECT_NE(std::string::npos, o.message.find("truncation")) << o.message;
            EXPECT_EQ(std::string::npos, o.message.find("alformed")) << o.message;
        }
    }
    EXPECT_EQ("0", Count());
    // As long as the column.
    const std::string full = Fss() || Win1252() ? Repeat(kAcute, 10) : Repeat(kGrin, 10);
    ASSERT_EQ(0, InsertWide(++id, "VU", full).rc);
    EXPECT_EQ(full, Stored(id, "VU"));
}

// An output parameter gives the text that the same procedure gives as a column of the driver's reader, with each
// getter: whole when declared as long as it is in the getter's units, and when declared one unit shorter refused
// with 14, its buffer untouched, unless only a trailing space lies beyond, which is dropped. Varying and fixed
// outputs of a UTF8 and a WIN1252 set, of their narrowest and widest characters, full and short.
TEST_P(Texts, OutputParametersGiveTheirWholeTextOrNone) {
    exec({"create procedure OUTS (K integer) returns (VU varchar(6) character set utf8, "
          "CU char(6) character set utf8, VW varchar(6) character set win1252, CW char(6) character set win1252) "
          "as begin "
          "if (K = 0) then begin VU = 'aaaaaa'; CU = VU; VW = VU; CW = VU; end "
          "if (K = 1) then begin VU = 'ab'; CU = VU; VW = VU; CW = VU; end "
          "if (K = 2) then begin VU = lpad(_utf8 '', 6, _utf8 x'F09F9880'); CU = VU; "
          "VW = lpad(_utf8 '', 6, _utf8 x'E282AC'); CW = VW; end "
          "if (K = 3) then begin VU = _utf8 x'E282AC'; CU = VU; VW = VU; CW = VU; end "
          "suspend; end"});
    const char* const columns[] = {"VU", "CU", "VW", "CW"};
    for (int32_t k = 0; k < 4; ++k) {
        // The reader's texts: the oracle, or a refusal of the values the connection cannot hold.
        Command select(host_->connection());
        const DBXResult selected = select.run(u"select VU, CU, VW, CW from OUTS(" + U16(std::to_string(k)) + u")");
        std::vector<std::string> texts;
        if (selected == 0 && Dbx().DBXReader_Next(select.reader()) == 0)
            for (int32_t c = 0; c < 4; ++c) texts.push_back(TextAt(select.reader(), c));
        select.closeReader();
        for (const bool wide : {false, true}) {
            // Through NONE without Unicode mode an 8-bit text is the column's bytes, which are no UTF-16.
            if (wide && NoneAnsi()) continue;
            for (int32_t c = 0; c < 4; ++c) {
                for (const int64_t shorter : {0, 1}) {
                    SCOPED_TRACE(testing::Message() << "OUTS(" << k << ")." << columns[c]
                                                    << (wide ? ", wide" : ", 8-bit") << " getter, declared " << shorter
                                                    << " shorter");
                    Command call(host_->connection());
                    ASSERT_EQ(0, call.prepare(u"EXECUTE PROCEDURE OUTS(?)")) << call.message();
                    call.declare(0, 1, 6);
                    const std::string text = texts.empty() ? std::string() : texts[std::size_t(c)];
                    const std::u16string wideText = U16(text);
                    const int64_t units = wide ? int64_t(wideText.size()) : int64_t(text.size());
                    const int64_t declared = units - shorter;
                    for (int32_t o = 1; o <= 4; ++o) call.declare(o, 2, wide ? 26 : 1, 0, o == c + 1 ? declared : 40);
                    ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(call.handle(), 0, k));
                    const DBXResult executed = call.execute();
                    ASSERT_EQ(texts.empty(), executed != 0) << call.message();
                    if (texts.empty()) continue;
                    const OutputText got = ReadOutputText(call.handle(), c + 1, wide, std::size_t(declared) + 1);
                    const bool spaceBeyond = shorter == 1 && (wide ? wideText.back() == u' ' : text.back() == ' ');
                    if (shorter == 0 || spaceBeyond) {
                        EXPECT_EQ(0, got.rc) << call.message();
                        EXPECT_EQ(0, got.isNull);
                        const auto kept = std::size_t(declared);
                        EXPECT_EQ(wide ? U8(wideText.substr(0, kept)) : text.substr(0, kept), got.text);
                    } else {
                        EXPECT_EQ(14, got.rc) << got.text;
                        EXPECT_TRUE(got.untouched);
                        EXPECT_NE(std::string::npos, call.message().find("expected length " + std::to_string(declared) +
                                                                         ", actual " + std::to_string(units)))
                            << call.message();
                    }
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Connections, Texts, ::testing::ValuesIn(AllKinds()),
                         [](const auto& info) { return NameOf(info.param); });

// Columns written by the engine, read on every kind of Unicode connection.
class UnicodeColumns : public kes::test::TempDatabaseTest, public ::testing::WithParamInterface<const char16_t*> {
protected:
    void SetUp() override {
        TempDatabaseTest::SetUp();
        host_ = std::make_unique<Host>();
        ASSERT_EQ(0, host_->connect(DatabaseProperties(databasePath(),
                                                       {{u"ServerCharSet", GetParam()}, {u"UseUnicode", u"True"}})))
            << Message(host_->connection());
    }
    void TearDown() override { host_.reset(); }
    std::unique_ptr<Host> host_;
};

// A UNICODE_FSS connection reads the characters beyond the basic plane where its three bytes per character of
// the column hold them.
TEST_P(UnicodeColumns, Utf8FixedTextWithCharactersBeyondTheBasicPlane) {
    exec({"create table C (ID integer, CU char(12) character set utf8)",
          "insert into C values (1, 'a" + kGrin + "')", "insert into C values (2, '" + Repeat(kGrin, 6) + "')",
          "insert into C values (3, 'abc')"});
    Command c(host_->connection());
    ASSERT_EQ(0, c.run(u"SELECT CU FROM C ORDER BY ID")) << c.message();
    for (const std::string& want : {"a" + kGrin + Repeat(" ", 10), Repeat(kGrin, 6) + "      ", "abc" + Repeat(" ", 9)}) {
        ASSERT_EQ(0, Dbx().DBXReader_Next(c.reader())) << Message(c.reader());
        std::vector<DBXWideChar> b(static_cast<std::size_t>(ColumnOf(c.reader(), 0).length) + 1, u'#');
        DBXBool isNull = 7;
        ASSERT_EQ(0, Dbx().DBXRow_GetWideString(c.reader(), 0, b.data(), &isNull));
        EXPECT_EQ(want, U8(b.data()));
    }
}

INSTANTIATE_TEST_SUITE_P(Connections, UnicodeColumns, ::testing::Values(u"UTF8", u"NONE", u"WIN1252"),
                         [](const auto& info) { return U8(info.param); });

// 8-bit connections of other character sets: a character arrives as the engine's own table of the set has it,
// and one that the set does not hold is refused.
class CharacterSets : public kes::test::TempDatabaseTest {
protected:
    void Connect(const std::u16string& charset, bool unicode = false) {
        host_ = std::make_unique<Host>();
        ASSERT_EQ(0, host_->connect(DatabaseProperties(
                         databasePath(), {{u"ServerCharSet", charset}, {u"UseUnicode", unicode ? u"True" : u"False"}})))
            << Message(host_->connection());
    }
    void TearDown() override { host_.reset(); }

    // Inserts a text with a setter (SetString, or SetWideString) into column V of table T; the command's message
    // when it fails, "" when it succeeds.
    std::string Insert(int id, const std::string& text, bool wide = false, int32_t dbxType = 1) {
        Command c(host_->connection());
        if (c.prepare(u"INSERT INTO T (ID, V) VALUES (?, ?)") != 0) return "prepare: " + c.message();
        c.declare(0, 1, 6);
        c.declare(1, 1, wide ? 26 : dbxType, dbxType == 3 ? (wide ? 32 : 22) : 0, 40);
        if (Dbx().DBXWritableRow_SetInt32(c.handle(), 0, id) != 0) return "id: " + c.message();
        const std::u16string w = U16(text);
        const DBXResult rc = wide ? Dbx().DBXWritableRow_SetWideString(c.handle(), 1, w.data(), static_cast<int64_t>(w.size()))
                                  : Dbx().DBXWritableRow_SetString(c.handle(), 1, text.data(), static_cast<int64_t>(text.size()));
        if (rc != 0) return c.message();
        if (c.execute() != 0) return c.message();
        return "";
    }
    std::string Stored(int id) {
        return scalar("select cast(V as varchar(100) character set octets) from T where ID = " + std::to_string(id));
    }
    std::string ReadBack(int id) {
        return ReadBackText(host_->connection(), u"SELECT V FROM T WHERE ID = " + U16(std::to_string(id)));
    }

    std::unique_ptr<Host> host_;
};

TEST_F(CharacterSets, EveryCharacterArrivesAsTheEnginesTableHasIt) {
    struct Case {
        const char* set;
        std::string text;
        const char* stored;  // nullptr: refused
    };
    const std::vector<Case> cases = {
        {"SJIS_0208", "\\", "815F"}, {"SJIS_0208", "\xC2\xA5", "5C"},         {"SJIS_0208", "\xE3\x80\x9C", "8160"},
        {"SJIS_0208", "~", nullptr}, {"KSC_5601", "\xEA\xB0\x82", "8141"},    {"BIG_5", "\xE2\x80\xA2", "A145"},
        {"DOS437", "\xC2\xB5", "E6"}, {"DOS864", "%", nullptr},               {"DOS864", "\xD9\xAA", "25"},
        {"ISO8859_7", "\xE2\x80\x98", nullptr}, {"WIN1258", kEuro, "80"},    {"KOI8U", "\xD1\x9E", "AE"},
        {"EUCJ_0208", "\xC2\xAC", "A2CC"}, {"GB_2312", "\xC2\xB4", nullptr}, {"NEXT", "\xC2\xB5", "9D"},
    };
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.set) + " " + Hex(c.text));
        exec({"recreate table T (ID integer, V varchar(10) character set " + std::string(c.set) + ", " +
              "B blob sub_type text character set " + c.set + ")"});
        Connect(U16(c.set));
        for (bool wide : {false, true}) {
            const std::string message = Insert(++id, c.text, wide);
            if (!c.stored) {
                EXPECT_NE(std::string::npos, message.find(rtl::CodePointName(rtl::Utf8ToUtf16(c.text)[0])) &&
                                                 message.find(c.set) != std::string::npos)
                    << message;
                EXPECT_EQ("", Stored(id));
                continue;
            }
            ASSERT_EQ("", message);
            EXPECT_EQ(c.stored, Hex(Stored(id)));
            EXPECT_EQ(Hex(c.text), Hex(ReadBack(id)));
        }
        if (!c.stored) continue;
        // A literal in the statement's text, and a text blob.
        Command literal(host_->connection());
        ASSERT_EQ(0, literal.run(u"INSERT INTO T (ID, V, B) VALUES (" + U16(std::to_string(++id)) + u", '" + U16(c.text) +
                                 u"', '" + U16(c.text) + u"')"))
            << literal.message();
        EXPECT_EQ(c.stored, Hex(Stored(id)));
        EXPECT_EQ(c.stored, Hex(scalar("select cast(B as varchar(100) character set octets) from T where ID = " +
                                       std::to_string(id))));
        Command blob(host_->connection());
        ASSERT_EQ(0, blob.run(u"SELECT B FROM T WHERE ID = " + U16(std::to_string(id)))) << blob.message();
        ASSERT_EQ(0, Dbx().DBXReader_Next(blob.reader()));
        EXPECT_EQ(Hex(c.text), Hex(TextAt(blob.reader(), 0)));
    }
}

// Firebird's other names of its sets (LATIN1, WIN_1251, UTF-8, ...) are the sets themselves.
TEST_F(CharacterSets, AliasNamesAreTheirSets) {
    exec({"create table T (ID integer, V varchar(10) character set utf8)"});
    struct Case {
        const char16_t* name;
        bool unicode;
        std::string text;
        const char* stored;  // in the UTF8 column; nullptr: refused, naming Refusal
        const char* refusal;
    };
    const std::vector<Case> cases = {
        {u"LATIN1", false, "a" + kAcute, "61C3A9", nullptr},
        {u"iso88591", false, "a" + kAcute, "61C3A9", nullptr},
        {u"WIN_1251", false, "a" + kAcute, nullptr, "WIN1251"},
        {u"WIN_1251", false, "\xD0\x96", "D096", nullptr},
        {u"DOS_437", false, "\xC2\xB5", "C2B5", nullptr},
        {u"UTF-8", false, kGrin, "F09F9880", nullptr},
        {u"UTF-8", true, kGrin, "F09F9880", nullptr},
    };
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.name) + (c.unicode ? " Unicode" : " 8-bit") + " " + Hex(c.text));
        Connect(c.name, c.unicode);
        for (bool wide : {false, true}) {
            const std::string message = Insert(++id, c.text, wide);
            if (!c.stored) {
                EXPECT_NE(std::string::npos, message.find(c.refusal)) << message;
                EXPECT_EQ("", Stored(id));
                continue;
            }
            ASSERT_EQ("", message);
            EXPECT_EQ(c.stored, Hex(Stored(id)));
            EXPECT_EQ(Hex(c.text), Hex(ReadBack(id)));
        }
    }
}

// Characters beyond the basic plane that the engine stored reach the host as UTF-8 through a UNICODE_FSS
// connection, and a GB18030 text blob through a Unicode connection of another set.
TEST_F(CharacterSets, CharactersBeyondTheBasicPlaneArriveAsUtf8) {
    exec({"create table T (ID integer, V varchar(10) character set utf8, B blob sub_type text character set gb18030)",
          // U+1F600 is 94 39 FC 36 in GB18030; the helper's attachment passes the literal's bytes as they are.
          "insert into T values (1, 'a" + kGrin + "b', cast(cast(x'619439FC3662' as varchar(6) character set octets) "
          "as varchar(6) character set gb18030))"});
    for (const auto& [charset, unicode] : std::vector<std::pair<std::u16string, bool>>{
             {u"UNICODE_FSS", false}, {u"WIN1252", true}, {u"NONE", true}, {u"UTF8", false}}) {
        SCOPED_TRACE(U8(charset) + (unicode ? " Unicode" : " 8-bit"));
        Connect(charset, unicode);
        Command c(host_->connection());
        ASSERT_EQ(0, c.run(u"SELECT V, B FROM T")) << c.message();
        ASSERT_EQ(0, Dbx().DBXReader_Next(c.reader())) << Message(c.reader());
        EXPECT_EQ(Hex("a" + kGrin + "b"), Hex(TextAt(c.reader(), 0)));
        EXPECT_EQ(Hex("a" + kGrin + "b"), Hex(TextAt(c.reader(), 1)));
    }
}

// A lone surrogate is no character: SetWideString of a text that holds one is refused naming it, whatever the text is
// declared as (an 8-bit, fixed or wide text, a memo or a wide memo), on every connection character set and in both
// modes, "Prepared" off and on; nothing is stored (a plain client can send no such text either), and no message names
// U+FFFD, a character the host never gave. A surrogate pair is one character, stored as itself.
TEST_F(CharacterSets, LoneSurrogatesAreRefusedUnderEveryDeclaration) {
    exec({"create table T (ID integer, V varchar(10) character set utf8, B blob sub_type text character set utf8, "
          "N blob sub_type text character set none)"});
    const std::pair<std::u16string, const char*> texts[] = {{u"ab\xD83D", "U+D83D"},
                                                             {u"\xD83D", "U+D83D"},
                                                             {u"a\xD83D" u"b", "U+D83D"},
                                                             {u"\xDE00", "U+DE00"},
                                                             {u"x\xDE00\xD83D", "U+DE00"}};
    struct Declared {
        const char* name;
        const char* column;
        int32_t type, subType;
        int64_t size;
    };
    const Declared declarations[] = {{"8-bit", "V", 1, 0, 10},     {"fixed 8-bit", "V", 1, 31, 10},
                                     {"wide", "V", 26, 0, 10},     {"fixed wide", "V", 26, 31, 10},
                                     {"memo", "B", 3, 22, 0},      {"wide memo", "B", 3, 32, 0},
                                     {"memo of NONE", "N", 3, 22, 0}, {"wide memo of NONE", "N", 3, 32, 0}};
    const std::pair<const char16_t*, bool> connections[] = {{u"UTF8", false},    {u"NONE", false},
                                                            {u"WIN1251", false}, {u"UNICODE_FSS", false},
                                                            {u"UTF8", true},     {u"WIN1251", true},
                                                            {u"NONE", true}};
    int id = 0;
    for (const auto& [charset, unicode] : connections) {
        for (const bool prepared : {false, true}) {
            host_ = std::make_unique<Host>();
            const Properties properties = {{u"ServerCharSet", charset},
                                           {u"UseUnicode", unicode ? u"True" : u"False"},
                                           {u"Prepared", prepared ? u"True" : u"False"}};
            ASSERT_EQ(0, host_->connect(DatabaseProperties(databasePath(), properties)))
                << Message(host_->connection());
            for (const Declared& d : declarations) {
                Command c(host_->connection());
                ASSERT_EQ(0, c.prepare(u"INSERT INTO T (ID, " + U16(d.column) + u") VALUES (?, ?)")) << c.message();
                c.declare(0, 1, 6);
                c.declare(1, 1, d.type, d.subType, d.size);
                for (const auto& [text, named] : texts) {
                    SCOPED_TRACE(U8(charset) + (unicode ? " Unicode" : " 8-bit") + (prepared ? ", Prepared" : "") +
                                 ", declared " + d.name + ", " + named);
                    ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(c.handle(), 0, ++id));
                    DBXResult rc = Dbx().DBXWritableRow_SetWideString(c.handle(), 1, text.data(),
                                                                      static_cast<int64_t>(text.size()));
                    if (rc == 0) rc = c.execute();
                    EXPECT_NE(0, rc);
                    EXPECT_NE(std::string::npos,
                              c.message().find(std::string("The text holds ") + named +
                                               ", a lone surrogate, which is no character"))
                        << c.message();
                    EXPECT_EQ(std::string::npos, c.message().find("U+FFFD")) << c.message();
                    EXPECT_EQ("0", scalar("select count(*) from T where ID = " + std::to_string(id)));
                }
                // A pair is a character: stored where the connection's set holds it.
                if (std::u16string_view(charset) != u"UTF8") continue;
                SCOPED_TRACE(U8(charset) + (unicode ? " Unicode" : " 8-bit") + (prepared ? ", Prepared" : "") +
                             ", declared " + d.name + ", a pair");
                const std::u16string pair = u"a\xD83D\xDE00";
                ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(c.handle(), 0, ++id));
                ASSERT_EQ(0, Dbx().DBXWritableRow_SetWideString(c.handle(), 1, pair.data(), 3)) << c.message();
                ASSERT_EQ(0, c.execute()) << c.message();
                EXPECT_EQ("61F09F9880", Hex(scalar("select cast(" + std::string(d.column) +
                                                  " as varchar(10) character set octets) from T where ID = " +
                                                  std::to_string(id))));
            }
        }
    }
}

// A refusal names what the host sent: a lone surrogate, or the byte that starts no UTF-8 character and where.
TEST_F(CharacterSets, RefusalsNameWhatWasSent) {
    exec({"create table T (ID integer, V varchar(10) character set utf8)"});
    const std::u16string loneSurrogate = u"a\xD800z";
    int id = 0;
    for (const auto& [charset, unicode] : std::vector<std::pair<std::u16string, bool>>{
             {u"WIN1252", false}, {u"WIN1252", true}, {u"UTF8", true}, {u"UTF8", false}, {u"NONE", true},
             {u"SJIS_0208", false}}) {
        SCOPED_TRACE(U8(charset) + (unicode ? " Unicode" : " 8-bit"));
        Connect(charset, unicode);
        {
            Command c(host_->connection());
            ASSERT_EQ(0, c.prepare(u"INSERT INTO T (ID, V) VALUES (?, ?)"));
            c.declare(0, 1, 6);
            c.declare(1, 1, 26, 0, 10);
            ASSERT_EQ(0, Dbx().DBXWritableRow_SetInt32(c.handle(), 0, ++id));
            DBXResult rc = Dbx().DBXWritableRow_SetWideString(c.handle(), 1, loneSurrogate.data(),
                                                                static_cast<int64_t>(loneSurrogate.size()));
            if (rc == 0) rc = c.execute();
            EXPECT_NE(0, rc);
            EXPECT_NE(std::string::npos, c.message().find("U+D800")) << c.message();
            EXPECT_EQ(std::string::npos, c.message().find("U+FFFD")) << c.message();
        }
        if (U8(charset) == "UTF8") continue;  // the bytes go as they are, and the engine judges them
        {
            const std::string bad = "ab\xFF" "c";
            const std::string message = Insert(++id, bad);
            EXPECT_NE(std::string::npos, message.find("byte FF")) << message;
            EXPECT_NE(std::string::npos, message.find("offset 2")) << message;
            EXPECT_EQ(std::string::npos, message.find("U+FFFD")) << message;
        }
        EXPECT_EQ("", Stored(id));
    }
}
}  // namespace

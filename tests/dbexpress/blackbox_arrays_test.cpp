// Array columns through the exported interface, embedded and over TCP. Every element is compared with a plain
// client's slice of the same row (isc_array_get_slice through an attachment of the character set the driver's
// connection speaks) and with the same value read as a column of the element's type in the same row.

#include <gtest/gtest.h>

#include <ibase.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/dbexpress/blackbox_fixture.h"
#include "tests/support/firebird_server.h"

namespace {

using namespace kes::test::blackbox;
using kes::test::ClientSession;
using kes::test::Hex;

template <class F>
F Fn(const char* name) {
    return reinterpret_cast<F>(kes::test::ClientLibrary::instance().symbol(name));
}

// ---- a plain client's arrays

// An attachment of the client library that writes and reads whole arrays as a plain client does; each call in a
// transaction of its own. Failures throw std::runtime_error with the client's text.
class PlainArrays {
public:
    PlainArrays(const std::string& database, const std::string& charset, const std::string& password)
        : db_(kes::test::AttachDatabase(database, charset, password)) {}
    ~PlainArrays() {
        ISC_STATUS_ARRAY status{};
        Fn<decltype(&isc_detach_database)>("isc_detach_database")(status, &db_);
    }
    PlainArrays(const PlainArrays&) = delete;
    PlainArrays& operator=(const PlainArrays&) = delete;

    void exec(const std::string& sql) {
        Transaction tr(db_);
        ISC_STATUS_ARRAY status{};
        Fn<decltype(&isc_dsql_execute_immediate)>("isc_dsql_execute_immediate")(status, &db_, &tr.handle, 0,
                                                                                sql.c_str(), SQL_DIALECT_V6, nullptr);
        Check(status, sql);
        tr.commit();
    }

    // Stores the elements (the client's layout, in the attachment's character set) as the array of a column of
    // the row whose ID is id.
    void put(const std::string& table, const std::string& column, int id, const std::string& elements) {
        Transaction tr(db_);
        ISC_ARRAY_DESC desc = bounds(tr, table, column);
        ISC_STATUS_ARRAY status{};
        ISC_QUAD array{};
        std::string data = elements;
        ISC_LONG length = static_cast<ISC_LONG>(data.size());
        Fn<decltype(&isc_array_put_slice)>("isc_array_put_slice")(status, &db_, &tr.handle, &array, &desc,
                                                                    data.data(), &length);
        Check(status, "put the array of " + column);
        Statement st(db_, tr, "UPDATE " + table + " SET " + column + " = ? WHERE ID = " + std::to_string(id));
        std::vector<char> block(XSQLDA_LENGTH(1));
        auto* in = reinterpret_cast<XSQLDA*>(block.data());
        in->version = SQLDA_VERSION1;
        in->sqln = 1;
        short null = 0;
        in->sqld = 1;
        in->sqlvar[0].sqltype = SQL_ARRAY + 1;
        in->sqlvar[0].sqllen = sizeof array;
        in->sqlvar[0].sqldata = reinterpret_cast<ISC_SCHAR*>(&array);
        in->sqlvar[0].sqlind = &null;
        Fn<decltype(&isc_dsql_execute)>("isc_dsql_execute")(status, &tr.handle, &st.handle, 1, in);
        Check(status, "store the array of " + column);
        tr.commit();
    }

    // The whole array of a column in the row whose ID is id as the client's slice gives it; nullopt and the
    // client's text in Error when the engine refuses it.
    std::optional<std::string> slice(const std::string& table, const std::string& column, int id, std::string& error) {
        Transaction tr(db_);
        ISC_ARRAY_DESC desc = bounds(tr, table, column);
        Statement st(db_, tr, "SELECT " + column + " FROM " + table + " WHERE ID = " + std::to_string(id));
        std::vector<char> block(XSQLDA_LENGTH(1));
        auto* out = reinterpret_cast<XSQLDA*>(block.data());
        out->version = SQLDA_VERSION1;
        out->sqln = 1;
        ISC_STATUS_ARRAY status{};
        Fn<decltype(&isc_dsql_describe)>("isc_dsql_describe")(status, &st.handle, 1, out);
        Check(status, "describe");
        ISC_QUAD array{};
        short null = 0;
        out->sqlvar[0].sqldata = reinterpret_cast<ISC_SCHAR*>(&array);
        out->sqlvar[0].sqlind = &null;
        Fn<decltype(&isc_dsql_execute)>("isc_dsql_execute")(status, &tr.handle, &st.handle, 1, nullptr);
        Check(status, "execute");
        if (Fn<decltype(&isc_dsql_fetch)>("isc_dsql_fetch")(status, &st.handle, 1, out) != 0)
            throw std::runtime_error("no row " + std::to_string(id));
        std::size_t count = 1;
        for (int d = 0; d < desc.array_desc_dimensions; ++d)
            count *= static_cast<std::size_t>(desc.array_desc_bounds[d].array_bound_upper -
                                              desc.array_desc_bounds[d].array_bound_lower + 1);
        const std::size_t element = desc.array_desc_length + (desc.array_desc_dtype == blr_varying ? 2 : 0);
        std::string data(count * element, '\0');
        ISC_LONG length = static_cast<ISC_LONG>(data.size());
        Fn<decltype(&isc_array_get_slice)>("isc_array_get_slice")(status, &db_, &tr.handle, &array, &desc,
                                                                    data.data(), &length);
        if (status[0] == 1 && status[1] != 0) {
            error = Text(status);
            return std::nullopt;
        }
        return data;
    }

    // The bounds of a column's dimensions as the client's descriptor reports them ("1:3 0:1").
    std::string reportedBounds(const std::string& table, const std::string& column) {
        Transaction tr(db_);
        const ISC_ARRAY_DESC desc = bounds(tr, table, column);
        std::string text;
        for (int d = 0; d < desc.array_desc_dimensions; ++d)
            text += (d ? " " : "") + std::to_string(desc.array_desc_bounds[d].array_bound_lower) + ":" +
                    std::to_string(desc.array_desc_bounds[d].array_bound_upper);
        return text;
    }

private:
    struct Transaction {
        explicit Transaction(isc_db_handle& db) {
            ISC_STATUS_ARRAY status{};
            Fn<decltype(&isc_start_transaction)>("isc_start_transaction")(status, &handle, 1, &db, 0, nullptr);
            Check(status, "start a transaction");
        }
        ~Transaction() {
            ISC_STATUS_ARRAY status{};
            if (handle) Fn<decltype(&isc_rollback_transaction)>("isc_rollback_transaction")(status, &handle);
        }
        void commit() {
            ISC_STATUS_ARRAY status{};
            Fn<decltype(&isc_commit_transaction)>("isc_commit_transaction")(status, &handle);
            Check(status, "commit");
            handle = 0;
        }
        isc_tr_handle handle = 0;
    };
    struct Statement {
        Statement(isc_db_handle& db, Transaction& tr, const std::string& sql) {
            ISC_STATUS_ARRAY status{};
            Fn<decltype(&isc_dsql_allocate_statement)>("isc_dsql_allocate_statement")(status, &db, &handle);
            Check(status, "allocate a statement");
            Fn<decltype(&isc_dsql_prepare)>("isc_dsql_prepare")(status, &tr.handle, &handle, 0, sql.c_str(),
                                                                SQL_DIALECT_V6, nullptr);
            Check(status, sql);
        }
        ~Statement() {
            ISC_STATUS_ARRAY status{};
            Fn<decltype(&isc_dsql_free_statement)>("isc_dsql_free_statement")(status, &handle, DSQL_drop);
        }
        isc_stmt_handle handle = 0;
    };

    ISC_ARRAY_DESC bounds(Transaction& tr, const std::string& table, const std::string& column) {
        ISC_ARRAY_DESC desc{};
        ISC_STATUS_ARRAY status{};
        Fn<decltype(&isc_array_lookup_bounds)>("isc_array_lookup_bounds")(status, &db_, &tr.handle, table.c_str(),
                                                                            column.c_str(), &desc);
        Check(status, "look up " + table + "." + column);
        return desc;
    }
    static std::string Text(const ISC_STATUS* status) {
        std::string text;
        char line[1024];
        const ISC_STATUS* p = status;
        while (Fn<decltype(&fb_interpret)>("fb_interpret")(line, sizeof line, &p) > 0)
            text += (text.empty() ? "" : "\n") + std::string(line);
        return text;
    }
    static void Check(const ISC_STATUS* status, const std::string& what) {
        if (status[0] == 1 && status[1] != 0) throw std::runtime_error(what + ": " + Text(status));
    }

    isc_db_handle db_ = 0;
};

// ---- values

// Days from 1970-01-01 of a date of the proleptic Gregorian calendar.
int DaysFromCivil(int y, int m, int d) {
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

const int kClientDayZero = DaysFromCivil(1858, 11, 17);  // ISC_DATE 0
constexpr std::int64_t kTicksPerDay = 864000000;         // ISC_TIME units (1/10000 s) of a day

// A time of day "hh:mm:ss.ffff" in ISC_TIME units, and a date "yyyy-mm-dd" as ISC_DATE.
ISC_TIME Ticks(const std::string& text) {
    int h = 0, m = 0, s = 0, f = 0;
    std::sscanf(text.c_str(), "%d:%d:%d.%d", &h, &m, &s, &f);
    return static_cast<ISC_TIME>(((h * 60 + m) * 60 + s) * 10000 + f);
}
ISC_DATE ClientDate(const std::string& text) {
    int y = 0, m = 0, d = 0;
    std::sscanf(text.c_str(), "%d-%d-%d", &y, &m, &d);
    return DaysFromCivil(y, m, d) - kClientDayZero;
}

template <class T>
std::string Bytes(const T& value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

enum class Kind { Time, TimeStamp, Date, Text };

// An element type: its declaration (the element of an array of two), how it is written, and its values, each as
// the SQL literal of a column and as text for the element (a time, a date, a time stamp, or the bytes of a text
// in the element's character set).
struct ElementType {
    const char* declaration;  // "CHAR(3)" ...; the array follows it, then " CHARACTER SET " Set
    const char* set;          // the text's character set, "" for others
    Kind kind;
    bool varying;
    int bytes;  // of the element's text as the descriptor gives it
    std::vector<std::string> values;
};

const std::vector<ElementType>& ElementTypes() {
    static const std::vector<ElementType> types = {
        {"TIME", "", Kind::Time, false, 0,
         {"12:00:00.5000", "23:59:59.9999", "00:00:00.0000", "00:00:00.0001", "13:14:15.1234"}},
        {"TIMESTAMP", "", Kind::TimeStamp, false, 0,
         {"2020-01-01 12:00:00.5000", "2020-01-01 23:59:59.9999", "1850-06-15 08:30:00.2500",
          "0001-01-01 00:00:00.0000", "9999-12-31 23:59:59.9999", "1899-12-30 00:00:00.0009"}},
        {"DATE", "", Kind::Date, false, 0, {"2020-02-29", "0001-01-01", "9999-12-31", "1850-06-15"}},
        {"CHAR(3)", "UTF8", Kind::Text, false, 12,
         {"a", "\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xACx", "", "a\xF0\x9F\x98\x80", "abc"}},
        {"VARCHAR(3)", "UTF8", Kind::Text, true, 12,
         {"a", "\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xACx", "", "a \xF0\x9F\x98\x80", "ab "}},
        {"CHAR(3)", "WIN1252", Kind::Text, false, 3, {"a", "\xE9", "\xE9\x80", "", "abc"}},
        {"VARCHAR(3)", "WIN1252", Kind::Text, true, 3, {"a", "\xE9", "\xE9\x80", "", "a "}},
        {"CHAR(3)", "NONE", Kind::Text, false, 3, {"a", "\xC3\xA9", "", "abc", "\xE9"}},
    };
    return types;
}

// The element of a value as the client's slice holds it.
std::string ElementBytes(const ElementType& t, const std::string& value) {
    switch (t.kind) {
        case Kind::Time: return Bytes(Ticks(value));
        case Kind::Date: return Bytes(ClientDate(value));
        case Kind::TimeStamp: return Bytes(ISC_TIMESTAMP{ClientDate(value.substr(0, 10)), Ticks(value.substr(11))});
        case Kind::Text: {
            // A VARCHAR element is its text and a zero byte in two bytes more than its length.
            std::string e = value;
            e.resize(static_cast<std::size_t>(t.bytes + (t.varying ? 2 : 0)), t.varying ? '\0' : ' ');
            return e;
        }
    }
    return {};
}

std::string Literal(const ElementType& t, const std::string& value) {
    if (t.kind == Kind::Text) return std::string("_") + t.set + " x'" + Hex(value) + "'";
    return "'" + value + "'";
}

// ---- the driver's values

// A column of the reader's current row as text, by the getter of its reported type: a text (UTF-8, read into a
// buffer of its reported length, which must hold it), a time's milliseconds, a date's day, a time stamp.
std::string DriverValue(DBXReaderHandle reader, int32_t ordinal) {
    const Column col = ColumnOf(reader, ordinal);
    DBXBool isNull = 7;
    auto failed = [&] { return "<failed: " + Message(reader) + ">"; };
    const auto room = static_cast<std::size_t>(std::max(col.length, 0));
    switch (col.type) {
        case 1: {
            std::vector<char> b(room + 8, '#');
            if (Dbx().DBXRow_GetString(reader, ordinal, b.data(), &isNull) != 0) return failed();
            for (std::size_t i = room; i < b.size(); ++i)
                if (b[i] != '#') return "<overrun>";
            return isNull ? "<null>" : std::string(b.data());
        }
        case 26: {
            std::vector<DBXWideChar> b(room + 8, u'#');
            if (Dbx().DBXRow_GetWideString(reader, ordinal, b.data(), &isNull) != 0) return failed();
            for (std::size_t i = room; i < b.size(); ++i)
                if (b[i] != u'#') return "<overrun>";
            return isNull ? "<null>" : U8(b.data());
        }
        case 10: {
            int32_t ms = -1;
            if (Dbx().DBXRow_GetTime(reader, ordinal, &ms, &isNull) != 0) return failed();
            return isNull ? "<null>" : "ms " + std::to_string(ms);
        }
        case 2: {
            int32_t day = -1;
            if (Dbx().DBXRow_GetDate(reader, ordinal, &day, &isNull) != 0) return failed();
            return isNull ? "<null>" : "day " + std::to_string(day);
        }
        case 11:
        case 24: {
            DBXTimeStamp ts{};
            if (Dbx().DBXRow_GetTimeStamp(reader, ordinal, &ts, &isNull) != 0) return failed();
            char text[48];
            std::snprintf(text, sizeof text, "%04d-%02u-%02u %02u:%02u:%02u.%03u", ts.Year, ts.Month, ts.Day, ts.Hour,
                          ts.Minute, ts.Second, ts.Fractions);
            return isNull ? "<null>" : text;
        }
        default: return "<type " + std::to_string(col.type) + ">";
    }
}

// ISC_TIME units since ISC_DATE 0 of the driver's value of a time, a date or a time stamp.
std::int64_t DriverTicks(Kind kind, const std::string& value) {
    if (kind == Kind::Time) return std::stoll(value.substr(3)) * 10;
    if (kind == Kind::Date)
        return (std::stoll(value.substr(4)) - 1 + DaysFromCivil(1, 1, 1) - kClientDayZero) * kTicksPerDay;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    std::sscanf(value.c_str(), "%d-%d-%d %d:%d:%d.%d", &y, &mo, &d, &h, &mi, &s, &ms);
    return (DaysFromCivil(y, mo, d) - kClientDayZero) * kTicksPerDay + ((h * 60 + mi) * 60 + s) * 10000LL + ms * 10LL;
}

std::int64_t SliceTicks(Kind kind, const std::string& element) {
    ISC_TIME t = 0;
    ISC_DATE d = 0;
    if (kind == Kind::Time) std::memcpy(&t, element.data(), 4);
    if (kind == Kind::Date) std::memcpy(&d, element.data(), 4);
    if (kind == Kind::TimeStamp) {
        std::memcpy(&d, element.data(), 4);
        std::memcpy(&t, element.data() + 4, 4);
    }
    return std::int64_t{d} * kTicksPerDay + t;
}

// UNICODE_FSS holds each UTF-16 unit as UTF-8: a character beyond the basic plane arrives as its two surrogates,
// three bytes each, which together are the character.
std::string JoinSurrogates(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
        if (i + 6 <= s.size() && b(0) == 0xED && (b(1) & 0xF0) == 0xA0 && b(3) == 0xED && (b(4) & 0xF0) == 0xB0) {
            const unsigned high = 0xD000u | (b(1) & 0x3Fu) << 6 | (b(2) & 0x3Fu);
            const unsigned low = 0xD000u | (b(4) & 0x3Fu) << 6 | (b(5) & 0x3Fu);
            const unsigned cp = 0x10000u + ((high - 0xD800u) << 10) + (low - 0xDC00u);
            out += {char(0xF0 | cp >> 18), char(0x80 | (cp >> 12 & 0x3F)), char(0x80 | (cp >> 6 & 0x3F)),
                    char(0x80 | (cp & 0x3F))};
            i += 6;
        } else {
            out += s[i++];
        }
    }
    return out;
}

std::string TrimRight(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// A connection of the driver: its "ServerCharSet", Unicode mode and "DeferredArrayRead" (arrays read by the
// getters rather than the fetch), and the set it speaks to the client.
struct Connection {
    const char* set;
    bool unicode;
    bool deferred;
    std::string spoken() const { return unicode && std::string(set) != "UTF8" ? "UNICODE_FSS" : set; }
};

// The text of a slice's element as UTF-8: the bytes of the set the driver's connection speaks, converted by the
// engine (the surrogates of UNICODE_FSS joined; NONE's bytes as they are, also those of a NONE element).
std::string SliceText(ClientSession& engine, const std::string& spoken, const ElementType& t, std::string element) {
    if (t.varying) element.resize(std::strlen(element.c_str()));
    if (spoken == "NONE" || spoken == "UTF8" || std::string(t.set) == "NONE" || element.empty()) return element;
    if (spoken == "UNICODE_FSS") return JoinSurrogates(element);
    return *engine.query("SELECT CAST(_" + spoken + " x'" + Hex(element) + "' AS VARCHAR(64) CHARACTER SET UTF8) " +
                         "FROM RDB$DATABASE")
                .at(0)
                .at(0);
}

// Creates one table per element type, ID, an array E of two elements and columns C0 and C1 of the element's type,
// each row holding the same values in both, and checks with the engine that they are the same.
void MakeTables(const std::string& database, const std::string& password) {
    int table = 0;
    for (const ElementType& t : ElementTypes()) {
        const std::string name = "A" + std::to_string(table++);
        const std::string set = *t.set ? std::string(" CHARACTER SET ") + t.set : "";
        PlainArrays writer(database, *t.set ? t.set : "UTF8", password);
        writer.exec("CREATE TABLE " + name + " (ID INTEGER, E " + t.declaration + "[0:1]" + set + ", C0 " +
                    t.declaration + set + ", C1 " + t.declaration + set + ")");
        const std::size_t n = t.values.size();
        for (std::size_t k = 0; k < n; ++k) {
            const std::string& v0 = t.values[k];
            const std::string& v1 = t.values[(k + 1) % n];
            writer.exec("INSERT INTO " + name + " VALUES (" + std::to_string(k) + ", NULL, " + Literal(t, v0) + ", " +
                        Literal(t, v1) + ")");
            writer.put(name, "E", static_cast<int>(k), ElementBytes(t, v0) + ElementBytes(t, v1));
        }
        ClientSession engine(database, "UTF8", password);
        const std::string same = "SELECT COUNT(*) FROM " + name +
                                 " WHERE E[0] IS NOT DISTINCT FROM C0 AND E[1] IS NOT DISTINCT FROM C1";
        EXPECT_EQ(std::to_string(n), *engine.query(same).at(0).at(0)) << name << ": the arrays hold the columns";
    }
}

// Every element of every row, through every connection, against the plain client's slice and the column.
void ElementsReadAsTheirColumns(const std::string& database, const std::string& password) {
    ASSERT_NO_THROW(MakeTables(database, password));
    ClientSession engine(database, "UTF8", password);
    std::vector<Connection> connections;
    for (const char* set : {"UTF8", "WIN1252", "UNICODE_FSS", "NONE"})
        for (bool unicode : {false, true})
            for (bool deferred : {false, true}) connections.push_back({set, unicode, deferred});
    for (const Connection& c : connections) {
        SCOPED_TRACE(std::string(c.set) + (c.unicode ? " Unicode" : " 8-bit") + (c.deferred ? " deferred" : ""));
        Host host;
        ASSERT_EQ(0, host.connect({{u"Database", U16(database)},
                                   {u"User_Name", u"SYSDBA"},
                                   {u"Password", U16(password.empty() ? "x" : password)},
                                   {u"ServerCharSet", U16(c.set)},
                                   {u"UseUnicode", c.unicode ? u"True" : u"False"},
                                   {u"DeferredArrayRead", c.deferred ? u"True" : u"False"}}))
            << Message(host.connection());
        PlainArrays plain(database, c.spoken(), password);
        int table = 0;
        for (const ElementType& t : ElementTypes()) {
            const std::string name = "A" + std::to_string(table++);
            const std::size_t elementBytes = ElementBytes(t, t.values[0]).size();
            for (std::size_t k = 0; k < t.values.size(); ++k) {
                SCOPED_TRACE(std::string(t.declaration) + " " + t.set + " row " + std::to_string(k) + " (" +
                             Hex(t.values[k]) + ")");
                std::string refusal;
                const std::optional<std::string> slice = plain.slice(name, "E", static_cast<int>(k), refusal);
                const std::string row = " FROM " + name + " WHERE ID = " + std::to_string(k);
                Command cmd(host.connection());
                const DBXResult executed = cmd.run(U16("SELECT E, C0, C1" + row));
                const DBXResult fetched = executed == 0 ? Dbx().DBXReader_Next(cmd.reader()) : executed;
                if (!slice) {
                    // The engine refuses the slice to the plain client and to the driver alike: to the fetch, or
                    // to the getters of a deferred read.
                    const std::string reason = refusal.substr(refusal.rfind('\n') + 1);
                    DBXReaderHandle reader = cmd.reader();
                    DBXResult read = fetched;
                    std::string message = fetched == 0 ? "" : executed == 0 ? Message(cmd.reader()) : cmd.message();
                    std::optional<Command> alone;
                    if (fetched != 0 && message.find(reason) == std::string::npos) {
                        // The row's columns fail first, as they do alone (a NONE column whose bytes are not UTF-8,
                        // in Unicode mode); the elements are read alone.
                        Command plainColumns(host.connection());
                        ASSERT_EQ(0, plainColumns.run(U16("SELECT C0, C1" + row)));
                        EXPECT_NE(0, Dbx().DBXReader_Next(plainColumns.reader()));
                        EXPECT_EQ(message, Message(plainColumns.reader())) << "plain client: " << refusal;
                        alone.emplace(host.connection());
                        ASSERT_EQ(0, alone->run(U16("SELECT E" + row))) << alone->message();
                        reader = alone->reader();
                        read = Dbx().DBXReader_Next(reader);
                        message = read == 0 ? "" : Message(reader);
                    }
                    if (read != 0) {
                        EXPECT_NE(std::string::npos, message.find(reason)) << message << "\nplain client: " << refusal;
                        continue;
                    }
                    EXPECT_TRUE(c.deferred) << "the fetch reads the arrays";
                    for (int j = 1; j <= 2; ++j) {
                        const std::string got = DriverValue(reader, j);
                        EXPECT_EQ(0u, got.rfind("<failed: ", 0)) << "got " << got;
                        EXPECT_NE(std::string::npos, got.find(reason)) << got << "\nplain client: " << refusal;
                    }
                    continue;
                }
                // A row whose columns the engine does not hand on (a UNICODE_FSS connection refuses a character
                // beyond the basic plane of a CHAR(3) column: "Malformed string") fails as that of the columns
                // alone; its elements are read alone, against the slice.
                DBXReaderHandle reader = cmd.reader();
                const bool columns = fetched == 0;
                std::optional<Command> alone;
                if (!columns) {
                    const std::string message = executed == 0 ? Message(cmd.reader()) : cmd.message();
                    Command plainColumns(host.connection());
                    ASSERT_EQ(0, plainColumns.run(U16("SELECT C0, C1" + row)));
                    EXPECT_NE(0, Dbx().DBXReader_Next(plainColumns.reader()));
                    EXPECT_EQ(message, Message(plainColumns.reader()));
                    alone.emplace(host.connection());
                    ASSERT_EQ(0, alone->run(U16("SELECT E" + row)))
                        << alone->message();
                    ASSERT_EQ(0, Dbx().DBXReader_Next(alone->reader())) << Message(alone->reader());
                    reader = alone->reader();
                }
                ASSERT_EQ(columns ? 5 : 3, ColumnCount(reader));
                for (int j = 0; j < 2; ++j) {
                    SCOPED_TRACE("element " + std::to_string(j));
                    const Column element = ColumnOf(reader, 1 + j);
                    EXPECT_EQ("E[" + std::to_string(j) + "]", element.name);
                    const std::string got = DriverValue(reader, 1 + j);
                    if (columns) {
                        const Column column = ColumnOf(reader, 3 + j);
                        EXPECT_EQ(column.type, element.type);
                        EXPECT_EQ(column.subType, element.subType);
                        EXPECT_EQ(DriverValue(reader, 3 + j), got) << "read as the column";
                    }
                    const std::string sliced = slice->substr(j * elementBytes, elementBytes);
                    if (t.kind == Kind::Text) {
                        // A CHAR's padding the engine may hand in more or fewer blanks than the column's.
                        const std::string text = SliceText(engine, c.spoken(), t, sliced);
                        EXPECT_EQ(t.varying ? text : TrimRight(text), t.varying ? got : TrimRight(got))
                            << Hex(got) << " slice " << Hex(sliced);
                    } else if (got.rfind("<", 0) == 0) {
                        ADD_FAILURE() << got;
                    } else {
                        // To the millisecond.
                        const std::int64_t off = DriverTicks(t.kind, got) - SliceTicks(t.kind, sliced);
                        EXPECT_TRUE(off > -10 && off < 10) << got << " is " << off << " units of 1/10000 s off";
                    }
                }
            }
        }
    }
}

class ArrayElements : public kes::test::TempDatabaseTest {};

TEST_F(ArrayElements, ReadAsColumnsOfTheirTypeAndAsThePlainClientsSlice) {
    ElementsReadAsTheirColumns(databasePath(), "");  // embedded: any password
}

// The elements of an array of two dimensions read as those of one: its inner arrays are columns of their own.
TEST_F(ArrayElements, EveryDimensionsElementsReadAsColumns) {
    const std::string smile = "\xF0\x9F\x98\x80";
    exec({"CREATE TABLE M (ID INTEGER, E CHAR(3)[0:1, 1:2] CHARACTER SET UTF8, C CHAR(3) CHARACTER SET UTF8)",
          "INSERT INTO M VALUES (1, NULL, _UTF8 x'" + Hex(smile) + "')"});
    {
        PlainArrays plain(databasePath(), "UTF8", "");
        const ElementType& t = ElementTypes()[3];  // CHAR(3) CHARACTER SET UTF8
        plain.put("M", "E", 1,
                  ElementBytes(t, "a") + ElementBytes(t, smile) + ElementBytes(t, "\xC3\xA9\xE2\x82\xACx") +
                      ElementBytes(t, ""));
    }
    Host host;
    ASSERT_EQ(0, host.connect(DatabaseProperties(databasePath(),
                                                 {{u"ServerCharSet", u"WIN1252"}, {u"UseUnicode", u"True"}})))
        << Message(host.connection());
    Command cmd(host.connection());
    ASSERT_EQ(0, cmd.run(u"SELECT E, C FROM M")) << cmd.message();
    ASSERT_EQ(0, Dbx().DBXReader_Next(cmd.reader())) << Message(cmd.reader());
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"E", ""}, {"E[0]", ""}, {"E[0][1]", "a  "}, {"E[0][2]", smile + "  "},
        {"E[1]", ""}, {"E[1][1]", "\xC3\xA9\xE2\x82\xACx"}, {"E[1][2]", "   "}, {"C", smile + "  "}};
    ASSERT_EQ(static_cast<int32_t>(expected.size()), ColumnCount(cmd.reader()));
    for (int32_t i = 0; i < ColumnCount(cmd.reader()); ++i) {
        SCOPED_TRACE(expected[static_cast<std::size_t>(i)].first);
        EXPECT_EQ(expected[static_cast<std::size_t>(i)].first, ColumnOf(cmd.reader(), i).name);
        if (expected[static_cast<std::size_t>(i)].second.empty()) continue;
        EXPECT_EQ(26, ColumnOf(cmd.reader(), i).type);
        EXPECT_EQ(expected[static_cast<std::size_t>(i)].second, DriverValue(cmd.reader(), i));
    }
}

class ArrayElementsOverTcp : public kes::test::ServerDatabaseTest {};

TEST_F(ArrayElementsOverTcp, ReadAsColumnsOfTheirTypeAndAsThePlainClientsSlice) {
    ElementsReadAsTheirColumns(remoteName(), password());
}

// ---- rows after a refused slice

// The rows of a VARCHAR(3) CHARACTER SET WIN1252 array read through a UTF8 connection, whose element 'é€' the
// engine refuses ("expected length 4, actual 2"): with "DeferredArrayRead" True every getter of that row fails
// naming the engine's reason, and the rows after it read whole, also a null array after the refused one, with
// records reused (one row a fetch) or not; without, the fetch of that row fails, and each Next after it, as the
// reader gives a row it cannot read.
void RowsAfterARefusedSlice(const std::string& database, const std::string& password) {
    {
        PlainArrays plain(database, "WIN1252", password);
        plain.exec("CREATE TABLE R (ID INTEGER, E VARCHAR(3)[2] CHARACTER SET WIN1252)");
        for (int id = 1; id <= 6; ++id) plain.exec("INSERT INTO R (ID) VALUES (" + std::to_string(id) + ")");
        const auto element = [](std::string text) {
            text.resize(5, '\0');
            return text;
        };
        plain.put("R", "E", 1, element("a") + element("b"));
        plain.put("R", "E", 3, element("\xE9\x80") + element("c"));
        plain.put("R", "E", 4, element("d") + element("e"));
        plain.put("R", "E", 6, element("f") + element("g"));
    }
    const std::string reason = "expected length 4, actual 2";
    for (bool deferred : {true, false})
        for (int32_t rowSet : {0, 1}) {
            SCOPED_TRACE(std::string(deferred ? "deferred" : "at the fetch") + " row set " + std::to_string(rowSet));
            Host host;
            ASSERT_EQ(0, host.connect({{u"Database", U16(database)},
                                       {u"User_Name", u"SYSDBA"},
                                       {u"Password", U16(password.empty() ? "x" : password)},
                                       {u"ServerCharSet", u"UTF8"},
                                       {u"DeferredArrayRead", deferred ? u"True" : u"False"}}))
                << Message(host.connection());
            Command cmd(host.connection());
            if (rowSet) {
                ASSERT_EQ(0, Dbx().DBXCommand_SetRowSetSize(cmd.handle(), rowSet));
            }
            ASSERT_EQ(0, cmd.run(u"SELECT ID, E FROM R ORDER BY ID")) << cmd.message();
            std::vector<std::string> rows;
            for (int k = 0; k < 8; ++k) {
                const DBXResult next = Dbx().DBXReader_Next(cmd.reader());
                if (next == 10) break;
                if (next != 0) {
                    const std::string message = Message(cmd.reader());
                    rows.push_back(message.find(reason) != std::string::npos ? "refused" : message);
                    continue;
                }
                std::string row = std::to_string(Int32At(cmd.reader(), 0));
                // Each element twice: a getter after a refused one asks the engine again.
                for (int32_t j : {2, 3, 2}) {
                    const std::string got = DriverValue(cmd.reader(), j);
                    row += " " + (got.find(reason) != std::string::npos ? "refused" : got);
                }
                rows.push_back(row);
            }
            const std::vector<std::string> expected =
                deferred ? std::vector<std::string>{"1 a b a", "2 <null> <null> <null>", "3 refused refused refused",
                                                    "4 d e d", "5 <null> <null> <null>", "6 f g f"}
                         : std::vector<std::string>{"1 a b a", "2 <null> <null> <null>", "refused", "refused",
                                                    "refused", "refused", "refused", "refused"};
            EXPECT_EQ(expected, rows);
        }
}

TEST_F(ArrayElements, RowsAfterARefusedSliceReadWhole) { RowsAfterARefusedSlice(databasePath(), ""); }

TEST_F(ArrayElementsOverTcp, RowsAfterARefusedSliceReadWhole) { RowsAfterARefusedSlice(remoteName(), password()); }

// ---- what arrays cannot carry

class ArrayLimits : public BlackBoxTest {};

// The client library reports an array's bounds in 16 bits: a column with a bound beyond -32768 to 32767 would show
// wrapped bounds (a negative extent, or another one), and its slices would move other elements than the column's.
// Such a column is refused; one whose bounds fit is read, however many elements it has.
TEST_F(ArrayLimits, ColumnsWithBoundsBeyondSixteenBitsAreRefused) {
    struct Case {
        const char* declaration;
        const char* reported;  // as the client's descriptor gives them
        const char* refusal;   // "" for none
    } cases[] = {
        {"INTEGER[32767]", "1:32767", ""},
        {"INTEGER[0:32767]", "0:32767", ""},
        {"INTEGER[-32768:32767]", "-32768:32767", ""},
        {"INTEGER[32768]", "1:-32768", "dimension 1 (1 to 32768)"},
        {"INTEGER[40000]", "1:-25536", "dimension 1 (1 to 40000)"},
        {"INTEGER[70000]", "1:4464", "dimension 1 (1 to 70000)"},
        {"INTEGER[-40000:-39990]", "25536:25546", "dimension 1 (-40000 to -39990)"},
        {"INTEGER[2, 40000]", "1:2 1:-25536", "dimension 2 (1 to 40000)"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.declaration);
        const std::string table = "B" + std::to_string(n++);
        exec({"CREATE TABLE " + table + " (ID INTEGER, E " + c.declaration + ")",
              "INSERT INTO " + table + " (ID) VALUES (1)"});
        {
            // What the client reports.
            PlainArrays plain(databasePath(), "UTF8", "");
            EXPECT_EQ(c.reported, plain.reportedBounds(table, "E"));
        }
        Command cmd(connection());
        const DBXResult rc = cmd.run(U16("SELECT ID, E FROM " + table));
        if (!*c.refusal) {
            ASSERT_EQ(0, rc) << cmd.message();
            EXPECT_EQ(2 + 100, ColumnCount(cmd.reader())) << "the first 100 elements";
            ASSERT_EQ(0, Dbx().DBXReader_Next(cmd.reader())) << Message(cmd.reader());
            continue;
        }
        EXPECT_NE(0, rc);
        EXPECT_EQ("Array column " + table + ".E cannot be read or written: the bounds of its " + c.refusal +
                      " lie beyond -32768 to 32767, the 16 bits in which the client library holds array bounds",
                  cmd.message());
    }
}

// What the element columns show, as the driver has always shown them: NUMERIC and DECIMAL elements travel as
// doubles, the first 100 elements of a dimension become columns, and an alias renames the array column alone.
TEST_F(ArrayLimits, ElementColumnsShowDoublesTheFirstHundredAndTheColumnsName) {
    exec({"CREATE TABLE N (ID INTEGER, NU NUMERIC(18,4)[2], L INTEGER[150])", "INSERT INTO N (ID) VALUES (1)"});
    {
        PlainArrays plain(databasePath(), "UTF8", "");
        plain.put("N", "NU", 1, Bytes(std::int64_t{9223372036854775807}) + Bytes(std::int64_t{-15000}));
        std::string squares;
        for (std::int32_t i = 1; i <= 150; ++i) squares += Bytes(i * i);
        plain.put("N", "L", 1, squares);
    }
    EXPECT_EQ("922337203685477.5807", scalar("SELECT NU[1] FROM N"));
    Command cmd(connection());
    ASSERT_EQ(0, cmd.run(u"SELECT NU, L AS X FROM N")) << cmd.message();
    ASSERT_EQ(1 + 2 + 1 + 100, ColumnCount(cmd.reader()));
    EXPECT_EQ("NU[1]", ColumnOf(cmd.reader(), 1).name);
    EXPECT_EQ(7, ColumnOf(cmd.reader(), 1).type) << "a double";
    EXPECT_EQ("X", ColumnOf(cmd.reader(), 3).name);
    EXPECT_EQ("L[1]", ColumnOf(cmd.reader(), 4).name);
    EXPECT_EQ("L[100]", ColumnOf(cmd.reader(), 103).name);
    ASSERT_EQ(0, Dbx().DBXReader_Next(cmd.reader())) << Message(cmd.reader());
    double v = 0;
    DBXBool isNull = 7;
    ASSERT_EQ(0, Dbx().DBXRow_GetDouble(cmd.reader(), 1, &v, &isNull)) << Message(cmd.reader());
    EXPECT_EQ(922337203685477.625, v);
    ASSERT_EQ(0, Dbx().DBXRow_GetDouble(cmd.reader(), 2, &v, &isNull)) << Message(cmd.reader());
    EXPECT_EQ(-1.5, v);
    EXPECT_EQ(10000, Int32At(cmd.reader(), 103));
}

// ---- the catalogue read of a described array column

// A table T of a CHAR(3) CHARACTER SET UTF8 array whose elements 'a' and 'é' the engine pads to twelve bytes, and
// a table W of an INTEGER[70000], whose bounds the client reports wrapped.
void MakeCatalogueTables(PlainArrays& plain) {
    plain.exec("CREATE TABLE T (ID INTEGER, E CHAR(3)[2] CHARACTER SET UTF8)");
    plain.exec("CREATE TABLE W (ID INTEGER, E INTEGER[70000])");
    plain.exec("INSERT INTO T (ID) VALUES (1)");
    plain.put("T", "E", 1, "a" + std::string(11, ' ') + "\xC3\xA9" + std::string(10, ' '));
}

// Where the host's statement runs: auto-commit, a transaction the host begins before the prepare and commits or
// rolls back, or ("Prepared" True) one it begins between the prepare and the execute.
enum class Steps { AutoCommit, HostCommits, HostRollsBack, BegunAfterThePrepare };

// The catalogue is read in the transaction of the statement that describes the column, whatever that is, and
// leaves it as a statement without arrays leaves it: no transaction of its own, nothing that keeps another
// attachment from altering the table, the host's transaction the host's to commit or roll back. A statement whose
// column is refused (wrapped bounds) leaves nothing either.
void CatalogueReadInEveryTransactionState(const std::string& database, const std::string& password) {
    PlainArrays plain(database, "UTF8", password);
    ASSERT_NO_THROW(MakeCatalogueTables(plain));
    ClientSession engine(database, "UTF8", password);
    const auto driverTransactions = [&] {
        return *engine.query("SELECT COUNT(*) FROM MON$TRANSACTIONS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION")
                    .at(0)
                    .at(0);
    };
    int n = 0;
    for (bool prepared : {false, true})
        for (Steps steps : {Steps::AutoCommit, Steps::HostCommits, Steps::HostRollsBack, Steps::BegunAfterThePrepare}) {
            std::string traces[2];
            for (bool array : {true, false}) {
                SCOPED_TRACE(std::string(prepared ? "Prepared " : "") + "steps " +
                             std::to_string(static_cast<int>(steps)) + (array ? " array" : " plain"));
                const std::string id = std::to_string(100 + n++);
                std::string& trace = traces[array ? 0 : 1];
                Host host;
                ASSERT_EQ(0, host.connect({{u"Database", U16(database)},
                                           {u"User_Name", u"SYSDBA"},
                                           {u"Password", U16(password.empty() ? "x" : password)},
                                           {u"ServerCharSet", u"WIN1252"},
                                           {u"UseUnicode", u"True"},
                                           {u"Prepared", prepared ? u"True" : u"False"}}))
                    << Message(host.connection());
                // Another attachment's DDL on the table.
                const auto alter = [&](const std::string& when) {
                    try {
                        plain.exec("ALTER TABLE T ADD X" + when + id + " INTEGER");
                        plain.exec("ALTER TABLE T DROP X" + when + id);
                        return std::string(" altered");
                    } catch (const std::exception& e) {
                        return std::string(" not altered: ") + e.what();
                    }
                };
                DBXTransactionHandle tx = nullptr;
                const auto begin = [&] {
                    ASSERT_EQ(0, Dbx().DBXConnection_BeginTransaction(host.connection(), &tx, 0));
                    Command insert(host.connection());
                    ASSERT_EQ(0, insert.run(U16("INSERT INTO T (ID) VALUES (" + id + ")"))) << insert.message();
                };
                if (steps == Steps::HostCommits || steps == Steps::HostRollsBack) begin();
                {
                    Command cmd(host.connection());
                    const char16_t* sql = array ? u"SELECT ID, E FROM T WHERE ID = 1" : u"SELECT ID FROM T WHERE ID = 1";
                    ASSERT_EQ(0, cmd.prepare(sql)) << cmd.message();
                    trace += "prepared " + driverTransactions() + alter("prepared");
                    if (steps == Steps::BegunAfterThePrepare) begin();
                    ASSERT_EQ(0, cmd.execute()) << cmd.message();
                    ASSERT_EQ(0, Dbx().DBXReader_Next(cmd.reader())) << Message(cmd.reader());
                    // The catalogue's set and characters: 'a  ', where the descriptor alone gives 'a' and eleven
                    // blanks.
                    if (array) {
                        EXPECT_EQ("a  ", DriverValue(cmd.reader(), 2));
                    }
                    trace += " read " + driverTransactions();
                    if (array) {
                        Command wrapped(host.connection());
                        EXPECT_NE(0, wrapped.run(u"SELECT E FROM W"));
                        EXPECT_NE(std::string::npos, wrapped.message().find("(1 to 70000) lie beyond"))
                            << wrapped.message();
                    }
                }
                trace += " closed " + driverTransactions() + alter("after");
                if (tx) {
                    ASSERT_EQ(0, steps == Steps::HostRollsBack ? Dbx().DBXConnection_Rollback(host.connection(), tx)
                                                               : Dbx().DBXConnection_Commit(host.connection(), tx));
                    trace += " ended " + driverTransactions() + " rows " +
                             *engine.query("SELECT COUNT(*) FROM T WHERE ID = " + id).at(0).at(0);
                }
            }
            EXPECT_EQ(traces[1], traces[0]) << "as a statement without arrays";
            EXPECT_EQ(std::string::npos, traces[0].find("not altered")) << traces[0];
            if (steps != Steps::AutoCommit) {
                EXPECT_NE(std::string::npos, traces[0].find(steps == Steps::HostRollsBack ? "rows 0" : "rows 1"))
                    << traces[0];
            }
        }
}

class ArrayCatalogue : public kes::test::TempDatabaseTest {};

TEST_F(ArrayCatalogue, ReadInTheStatementsTransactionAndLeavesItAsAStatementWithoutArrays) {
    CatalogueReadInEveryTransactionState(databasePath(), "");
}

// An array column reads its catalogue through whatever selects it: a domain, quoted names, names beyond ASCII, a
// view (its own names too), a derived table, a subquery, an alias, the same column twice. Each gives the
// catalogue's character set and characters (on a WIN1252 connection in Unicode mode: 'a  ', where the descriptor
// alone gives 'a' and eleven blanks) and its declared bounds (an INTEGER[70000] refused).
TEST_F(ArrayCatalogue, ReadThroughEveryShapeOfSelect) {
    {
        PlainArrays plain(databasePath(), "UTF8", "");
        ASSERT_NO_THROW(MakeCatalogueTables(plain));
    }
    exec({"CREATE DOMAIN D AS CHAR(3)[2] CHARACTER SET UTF8", "CREATE TABLE TD (ID INTEGER, E D)",
          "CREATE TABLE \"Mixed \"\"q\"\" T\" (ID INTEGER, \"e \"\"x\"\"\" CHAR(3)[2] CHARACTER SET UTF8)",
          "CREATE TABLE \"T\xC3\xA4\" (ID INTEGER, \"E\xC3\xA9\" CHAR(3)[2] CHARACTER SET UTF8)",
          "CREATE VIEW V AS SELECT ID, E FROM T", "CREATE VIEW V2 (ID, X) AS SELECT ID, E FROM T",
          "CREATE VIEW VW AS SELECT ID, E FROM W", "INSERT INTO W (ID) VALUES (1)",
          "INSERT INTO TD SELECT ID, E FROM T", "INSERT INTO \"Mixed \"\"q\"\" T\" SELECT ID, E FROM T",
          "INSERT INTO \"T\xC3\xA4\" SELECT ID, E FROM T"});
    const std::string refused = "cannot be read or written: the bounds of its dimension 1 (1 to 70000) lie beyond";
    const std::string unknown = "Data type unknown";
    const struct Case {
        std::string sql;
        std::string shown;  // names and values of the columns, or (a part of) the refusal
    } cases[] = {
        {"SELECT E FROM T", "E E[1]=a   E[2]=\xC3\xA9  "},
        {"SELECT E FROM TD", "E E[1]=a   E[2]=\xC3\xA9  "},
        {"SELECT \"e \"\"x\"\"\" FROM \"Mixed \"\"q\"\" T\"", "e \"x\" e \"x\"[1]=a   e \"x\"[2]=\xC3\xA9  "},
        {"SELECT \"E\xC3\xA9\" FROM \"T\xC3\xA4\"", "E\xC3\xA9 E\xC3\xA9[1]=a   E\xC3\xA9[2]=\xC3\xA9  "},
        {"SELECT E FROM V", "E E[1]=a   E[2]=\xC3\xA9  "},
        {"SELECT X FROM V2", "X X[1]=a   X[2]=\xC3\xA9  "},
        {"SELECT D.E FROM (SELECT E FROM T) D", "E E[1]=a   E[2]=\xC3\xA9  "},
        {"SELECT (SELECT E FROM T) FROM RDB$DATABASE", "E E[1]=a   E[2]=\xC3\xA9  "},
        {"SELECT E AS X FROM T", "X E[1]=a   E[2]=\xC3\xA9  "},
        {"SELECT E, E FROM T", "E E[1]=a   E[2]=\xC3\xA9   E_1 E[1]=a   E[2]=\xC3\xA9  "},
        {"SELECT T.E, TD.E FROM T JOIN TD ON TD.ID = T.ID", "E E[1]=a   E[2]=\xC3\xA9   E_1 E[1]=a   E[2]=\xC3\xA9  "},
        {"SELECT E FROM W", "Array column W.E " + refused},
        {"SELECT E FROM VW", "Array column VW.E " + refused},
        {"SELECT D.E FROM (SELECT E FROM W) D", "Array column W.E " + refused},
        // The engine's own refusals.
        {"SELECT E FROM T UNION ALL SELECT E FROM T", unknown},
        {"SELECT COALESCE(E, E) FROM T", unknown},
    };
    Host host;
    ASSERT_EQ(0, host.connect(DatabaseProperties(databasePath(),
                                                 {{u"ServerCharSet", u"WIN1252"}, {u"UseUnicode", u"True"}})))
        << Message(host.connection());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        Command cmd(host.connection());
        if (cmd.run(U16(c.sql)) != 0) {
            EXPECT_NE(std::string::npos, cmd.message().find(c.shown)) << cmd.message();
            continue;
        }
        ASSERT_EQ(0, Dbx().DBXReader_Next(cmd.reader())) << Message(cmd.reader());
        std::string shown;
        for (int32_t i = 0; i < ColumnCount(cmd.reader()); ++i) {
            const Column col = ColumnOf(cmd.reader(), i);
            shown += (i ? " " : "") + col.name + (col.type == 20 ? "" : "=" + DriverValue(cmd.reader(), i));
        }
        EXPECT_EQ(c.shown, shown);
    }
}

class ArrayCatalogueOverTcp : public kes::test::ServerDatabaseTest {};

TEST_F(ArrayCatalogueOverTcp, ReadInTheStatementsTransactionAndLeavesItAsAStatementWithoutArrays) {
    CatalogueReadInEveryTransactionState(remoteName(), password());
}

}  // namespace

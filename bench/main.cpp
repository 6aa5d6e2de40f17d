// dbxbench: the driver, loaded and driven only through its exported functions as a dbExpress framework
// drives it, against plain loops over the client library on the same database: a wide fetch (with
// UseUnicode False and True), prepared parameterised inserts and blob reads. Both sides digest what they
// read or wrote per column; the digests must be equal.

#include <ibase.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/column_sums.h"
#include "bench/plain_client.h"
#include "framework/dbx_session.h"
#include "rtl/text.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench::ColumnSum;
using bench::Digest;

// The driver registry entry's loader value of a current framework: the driver reads the framework
// version from it.
constexpr char16_t kDriverPackageLoader[] = u"TDBXDynalinkDriverLoader,DBXCommonDriver250.bpl";

// Each part passes when its median driver/client ratio is at most its target; Report prints "ok"
// or "OVER".
constexpr double kFetchTarget = 1.10;
constexpr double kInsertTarget = 1.10;
constexpr double kBlobTarget = 1.05;
// One pass over the blobs takes about 0.1 s a side.
constexpr int kBlobPassesPerRound = 5;

// Rows also names the default database file, so a run with another --rows uses, or creates,
// another file.
struct Settings {
    std::string Driver = KES_DEFAULT_DRIVER;
    std::string Database;
    long Rows = 1000000;
    long Inserts = 200000;
    long Blobs = 2000;
    int BlobSize = 64 * 1024;
    int Repeat = 1;
    bool ClientOnly = false;  // only the client loops, e.g. to check the set-up
    bool Trace = false;       // the driver's connections have a trace callback, which only counts the events
    std::string Only;         // comma-separated parts to run, e.g. one of them under a profiler
    // An empty Only runs every part; otherwise names must match exactly, e.g. Only "fetch,blobs"
    // runs "blobs" but not "fetch-unicode".
    bool Runs(const std::string& part) const {
        if (Only.empty()) return true;
        std::stringstream parts(Only);
        for (std::string p; std::getline(parts, p, ',');)
            if (p == part) return true;
        return false;
    }
};

// Both seven-column inserts give no column list, so their parameter order relies on this list
// matching the order of kTableShape.
constexpr const char* kColumns = "ID, NAME, AMOUNT, STAMP, RATIO, CODE, NOTE";
// Shared by BENCH_ROWS and BENCH_INS, so the insert read-back runs over the same column types as
// the fetch.
constexpr const char* kTableShape =
    "(ID INTEGER NOT NULL, NAME VARCHAR(30), AMOUNT NUMERIC(15,2), STAMP TIMESTAMP, RATIO DOUBLE PRECISION, "
    "CODE CHAR(8), NOTE VARCHAR(200))";

// ---- the machine

std::string LoadAverage() {
    // When the file cannot be read, the three values stay 0 and "0.00 0.00 0.00" is printed.
    std::ifstream in("/proc/loadavg");
    double one = 0, five = 0, fifteen = 0;
    in >> one >> five >> fifteen;
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", one, five, fifteen);
    return text;
}

// Peak resident memory of the process in KiB; ResetPeak starts a new peak from the current size.
long PeakKiB() {
    // VmHWM is given in kB; stol skips the blanks after the colon and stops at " kB". The result
    // is -1 when the line is absent.
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}
// On Linux, writing 5 to clear_refs resets the peak resident size to the current one.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// ---- timing: client and driver take turns, each going first every other round

struct Side {
    std::function<void()> Setup;  // before the timed part, e.g. a fresh table
    std::function<void()> Body;   // timed
    std::function<void()> After;  // after the timed part, e.g. reading back what was written
};

// ClientBest and DriverBest are the fastest single pass of each side over all rounds; Ratios holds
// one ratio per round.
struct Pairs {
    double ClientBest = 1e300, DriverBest = 1e300;
    std::vector<double> Ratios;  // driver/client of each round
    // Sorts a copy, so Ratios keeps its round order; e.g. {1.2, 1.0, 1.1, 1.3} gives (1.1 + 1.2) /
    // 2 = 1.15, and no rounds give 0.
    double Median() const {
        std::vector<double> r = Ratios;
        std::sort(r.begin(), r.end());
        const std::size_t n = r.size();
        return n == 0 ? 0 : n % 2 ? r[n / 2] : (r[n / 2 - 1] + r[n / 2]) / 2;
    }
};

// Only Body is timed and must be set; Setup and After are optional and run outside the measured
// interval.
double Timed(const Side& side) {
    if (side.Setup) side.Setup();
    const auto start = Clock::now();
    side.Body();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (side.After) side.After();
    return seconds;
}

// A round of a short part takes several passes of each side, alternating, so that a moment of contention on
// the host weighs on one pass of a round instead of deciding it.
Pairs MeasurePairs(int repeat, const Side& client, const Side& driver, int passesPerRound = 1) {
    Pairs pairs;
    // Each round adds up the passes of each side, so a round's ratio is of sums and not of best
    // passes.
    for (int i = 0; i < repeat; ++i) {
        double c = 0, d = 0;
        for (int pass = 0; pass < passesPerRound; ++pass) {
            double cp = 0, dp = 0;
            // The first side flips with round + pass: round 0 has client first on pass 0 and
            // driver first on pass 1, round 1 the other way round.
            if ((i + pass) % 2 == 0) {
                cp = Timed(client);
                dp = Timed(driver);
            } else {
                dp = Timed(driver);
                cp = Timed(client);
            }
            // The best times are of single passes, independent of how passes group into rounds.
            pairs.ClientBest = std::min(pairs.ClientBest, cp);
            pairs.DriverBest = std::min(pairs.DriverBest, dp);
            c += cp;
            d += dp;
        }
        // E.g. driver 0.55 s against client 0.50 s over a round gives 1.10.
        pairs.Ratios.push_back(d / c);
    }
    return pairs;
}

// Cleared by Report when any part's digests are not "equal"; main turns it into the exit status.
bool gAllEqual = true;

void Report(const std::string& what, const Pairs& p, double target, const std::string& check) {
    const double ratio = p.Median();
    // main keeps --repeat at least 1, so each part has at least one ratio here.
    const auto [lo, hi] = std::minmax_element(p.Ratios.begin(), p.Ratios.end());
    std::printf("%-44s client %7.3f s  driver %7.3f s  driver/client %5.2f (%.2f-%.2f)  target <= %.2f %s\n",
                what.c_str(), p.ClientBest, p.DriverBest, ratio, *lo, *hi, target, ratio <= target ? "ok" : "OVER");
    std::printf("%-44s digests of both sides: %s\n", "", check.c_str());
    if (check != "equal") gAllEqual = false;
}

// Every run of a side must digest the same as the first; the two sides must agree.
struct DigestCheck {
    Digest Client, Driver;
    bool HaveClient = false, HaveDriver = false, Stable = true;
    // The first digest of a side is only stored; each later one is compared with the one stored
    // before it.
    void Take(Digest& slot, bool& have, const Digest& d) {
        if (have && !(slot == d)) Stable = false;
        slot = d;
        have = true;
    }
    void TakeClient(const Digest& d) { Take(Client, HaveClient, d); }
    void TakeDriver(const Digest& d) { Take(Driver, HaveDriver, d); }
    // Instability takes precedence over the comparison; a side that never reported compares as an
    // empty Digest.
    std::string Result() const {
        if (!Stable) return "a side digested different values in different rounds";
        return bench::CompareDigests(Client, Driver);
    }
};

// ---- values written by the inserts, row i

std::size_t Print(char* out, const char* prefix, long i) {
    // Writes the prefix and then i in decimal, with no terminating zero, and returns the length:
    // Print(text, "name ", 42) writes "name 42" and returns 7.
    const std::size_t n = std::strlen(prefix);
    std::memcpy(out, prefix, n);
    return static_cast<std::size_t>(std::to_chars(out + n, out + 32, i).ptr - out);
}
// 18262: fifty years of 365 days plus twelve leap days from 1972 to 2016.
constexpr std::int64_t kDay2020 = bench::DaysFromCivil(2020, 1, 1);

// ---- database set-up, with the client library

void PutBlob(bench::Database& db, bench::Transaction& tr, ISC_QUAD& id, const std::vector<char>& data) {
    // Writes data as a new blob in segments of at most 32768 bytes, since isc_put_segment takes an
    // unsigned short length; id receives the blob's id for the row.
    const auto& api = bench::ClientApi::instance();
    ISC_STATUS_ARRAY status;
    isc_blob_handle blob = 0;
    api.isc_create_blob2(status, db.handle(), tr.handle(), &blob, &id, 0, nullptr);
    bench::Check(status, "isc_create_blob2");
    // E.g. a 64 KiB blob goes as two segments of 32768 bytes.
    for (std::size_t off = 0; off < data.size(); off += 32768) {
        const auto len = static_cast<unsigned short>(std::min<std::size_t>(32768, data.size() - off));
        api.isc_put_segment(status, &blob, len, data.data() + off);
        bench::Check(status, "isc_put_segment");
    }
    api.isc_close_blob(status, &blob);
    bench::Check(status, "isc_close_blob");
}

// Creates the file and both tables, fills BENCH_ROWS on the server in one EXECUTE BLOCK, then
// writes the blobs one by one within a single transaction.
void CreateBenchDatabase(const Settings& s) {
    std::printf("creating %s: %ld rows, %ld blobs of %d bytes\n", s.Database.c_str(), s.Rows, s.Blobs, s.BlobSize);
    bench::Database::Create(s.Database);
    bench::Database db(s.Database);
    db.execute(std::string("CREATE TABLE BENCH_ROWS ") + kTableShape);
    db.execute("CREATE TABLE BENCH_BLOBS (ID INTEGER NOT NULL, DATA BLOB SUB_TYPE 0)");
    db.execute(
        "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < " + std::to_string(s.Rows) +
        ") DO BEGIN INSERT INTO BENCH_ROWS VALUES (:I, 'name ' || :I, :I / 7.0, "
        "DATEADD(:I SECOND TO TIMESTAMP '2020-01-01 00:00:00'), :I * 0.5, 'C' || MOD(:I, 1000), "
        "IIF(MOD(:I, 3) = 0, NULL, 'a note for row ' || :I)); I = I + 1; END END");
    bench::Transaction tr(db);
    bench::Statement insert(db, tr, "INSERT INTO BENCH_BLOBS (ID, DATA) VALUES (?, ?)");
    std::vector<char> data(static_cast<std::size_t>(s.BlobSize));
    for (long i = 0; i < s.Blobs; ++i) {
        // Byte k of blob i is (k * 31 + i) & 0xFF, so the content varies along a blob and from one
        // blob to the next.
        for (std::size_t k = 0; k < data.size(); ++k) data[k] = static_cast<char>((k * 31 + static_cast<std::size_t>(i)) & 0xFF);
        ISC_QUAD id{};
        PutBlob(db, tr, id, data);
        auto& in = insert.input();
        *in.var(0).sqlind = 0;
        *reinterpret_cast<ISC_LONG*>(in.var(0).sqldata) = static_cast<ISC_LONG>(i);
        *in.var(1).sqlind = 0;
        // The blob id goes into the DATA parameter, which ties the blob written above to this row.
        std::memcpy(in.var(1).sqldata, &id, sizeof id);
        insert.execute();
    }
    tr.commit();
}

// ---- plain client loops (each side's loop a function of its own, so that a profiler can tell them apart)

// Every column of every row, each value copied out of the client's area as an application keeps it.
[[gnu::noinline]] Digest ClientFetch(bench::Database& db, const std::string& sql) {
    // Reads every row through one prepared statement in its own transaction and digests each
    // column by its client type.
    bench::Transaction tr(db);
    bench::Statement st(db, tr, sql);
    st.execute();
    auto& out = st.output();
    Digest digest;
    // One ColumnSum per output column, in select order, matching the driver's per-column digest.
    digest.Columns.resize(static_cast<std::size_t>(out.count()));
    char text[65536];
    while (st.fetch()) {
        ++digest.Rows;
        for (int c = 0; c < out.count(); ++c) {
            const XSQLVAR& v = out.var(c);
            ColumnSum& sum = digest.Columns[static_cast<std::size_t>(c)];
            // A nonzero indicator means NULL; the value area is not read.
            if (*v.sqlind) {
                ++sum.Nulls;
                continue;
            }
            // The low bit of sqltype only marks a nullable column, so it is cleared before the
            // switch.
            switch (v.sqltype & ~1) {
                case SQL_LONG: sum.Value += *reinterpret_cast<ISC_LONG*>(v.sqldata); break;
                case SQL_INT64: sum.Value += *reinterpret_cast<ISC_INT64*>(v.sqldata); break;
                case SQL_DOUBLE: sum.Real += *reinterpret_cast<double*>(v.sqldata); break;
                case SQL_TIMESTAMP: {
                    const auto* ts = reinterpret_cast<const ISC_TIMESTAMP*>(v.sqldata);
                    // Client day numbers are moved to days since 1970, the same count the driver
                    // side gets from DaysFromCivil.
                    sum.Value += ts->timestamp_date - bench::kClientDayOf1970;
                    // The client's time of day is in ten-thousandths of a second; dividing by 10
                    // gives milliseconds, e.g. 01:00:00 is 36000000, which adds 3600000.
                    sum.Detail += ts->timestamp_time / 10;
                    break;
                }
                // A VARYING value is a two-byte length followed by that many bytes.
                case SQL_VARYING: {
                    std::uint16_t len = 0;
                    std::memcpy(&len, v.sqldata, 2);
                    std::memcpy(text, v.sqldata + 2, len);
                    text[len] = '\0';
                    bench::AddText(sum, text, len);
                    break;
                }
                // CHAR values arrive padded to sqllen; AddText drops the trailing blanks, as on
                // the driver side.
                case SQL_TEXT:
                    std::memcpy(text, v.sqldata, static_cast<std::size_t>(v.sqllen));
                    text[v.sqllen] = '\0';
                    bench::AddText(sum, text, static_cast<std::size_t>(v.sqllen));
                    break;
                // Any other type is rejected rather than left out of the digest.
                default: throw std::runtime_error("unexpected client type " + std::to_string(v.sqltype));
            }
        }
    }
    tr.commit();
    return digest;
}

// Stores the two-byte length, then the bytes, in the client's VARYING layout.
void PutVarying(XSQLVAR& v, const char* text, std::size_t n) {
    const auto len = static_cast<short>(n);
    std::memcpy(v.sqldata, &len, 2);
    std::memcpy(v.sqldata + 2, text, n);
}

// Rows 0 to count - 1 through one prepared INSERT of the table's first `columns` columns.
[[gnu::noinline]] void ClientInsert(bench::Database& db, long count, int columns) {
    // Inserts all rows in one transaction committed at the end, through one statement prepared
    // once and executed per row.
    bench::Transaction tr(db);
    bench::Statement st(db, tr, columns == 3 ? "INSERT INTO BENCH_INS (ID, NAME, AMOUNT) VALUES (?, ?, ?)"
                                             : "INSERT INTO BENCH_INS VALUES (?, ?, ?, ?, ?, ?, ?)");
    auto& in = st.input();
    char text[64];
    for (long i = 0; i < count; ++i) {
        // Indicators are reset for every row because NOTE is set to NULL on every third row.
        for (int c = 0; c < in.count(); ++c) *in.var(c).sqlind = 0;
        *reinterpret_cast<ISC_LONG*>(in.var(0).sqldata) = static_cast<ISC_LONG>(i);
        PutVarying(in.var(1), text, Print(text, "name ", i));
        *reinterpret_cast<ISC_INT64*>(in.var(2).sqldata) = i * 100 + 25;
        if (columns == 7) {
            auto* ts = reinterpret_cast<ISC_TIMESTAMP*>(in.var(3).sqldata);
            // Back to client day numbers from 2020-01-01, advancing one day every 86400 rows.
            ts->timestamp_date = static_cast<ISC_DATE>(kDay2020 + bench::kClientDayOf1970 + i / 86400);
            // Seconds of the day in client units: row 3661 is 01:01:01, stored as 36610000.
            ts->timestamp_time = static_cast<ISC_TIME>(i % 86400) * 10000;
            *reinterpret_cast<double*>(in.var(4).sqldata) = static_cast<double>(i) * 0.5;
            // The CHAR(8) area is blanked first so that a shorter code leaves nothing of the
            // previous row behind.
            std::memset(in.var(5).sqldata, ' ', static_cast<std::size_t>(in.var(5).sqllen));
            std::memcpy(in.var(5).sqldata, text, Print(text, "C", i % 1000));
            if (i % 3 == 0) *in.var(6).sqlind = -1;
            else PutVarying(in.var(6), text, Print(text, "a note for row ", i));
        }
        st.execute();
    }
    tr.commit();
}

// Reads each blob's id from its row and then the blob itself; the digest adds its length and its
// middle byte.
[[gnu::noinline]] Digest ClientBlobs(bench::Database& db, long count, std::size_t blobSize) {
    const auto& api = bench::ClientApi::instance();
    bench::Transaction tr(db);
    bench::Statement st(db, tr, "SELECT FIRST " + std::to_string(count) + " DATA FROM BENCH_BLOBS");
    st.execute();
    // Room for the expected blob size plus one maximal segment.
    std::vector<char> buffer(blobSize + 65536);
    Digest digest;
    digest.Columns.resize(1);
    ColumnSum& sum = digest.Columns[0];
    ISC_STATUS_ARRAY status;
    while (st.fetch()) {
        ++digest.Rows;
        const XSQLVAR& v = st.output().var(0);
        if (*v.sqlind) {
            ++sum.Nulls;
            continue;
        }
        ISC_QUAD id;
        std::memcpy(&id, v.sqldata, sizeof id);
        isc_blob_handle blob = 0;
        api.isc_open_blob2(status, db.handle(), tr.handle(), &blob, &id, 0, nullptr);
        bench::Check(status, "isc_open_blob2");
        std::size_t total = 0;
        for (;;) {
            unsigned short got = 0;
            // A request is capped at 65535 bytes, the most an unsigned short holds, and at the
            // room left in the buffer.
            const auto room = static_cast<unsigned short>(std::min<std::size_t>(65535, buffer.size() - total));
            const ISC_STATUS rc = api.isc_get_segment(status, &blob, &got, room, buffer.data() + total);
            total += got;
            // The loop ends at the end of the blob or once the buffer is full, so total counts
            // only what fitted.
            if (rc == isc_segstr_eof || room == 0) break;
            // isc_segment reports a partly read segment and is not an error; the loop simply reads
            // on.
            if (rc != 0 && rc != isc_segment) bench::Check(status, "isc_get_segment");
        }
        api.isc_close_blob(status, &blob);
        sum.Value += static_cast<std::int64_t>(total);
        // E.g. total 65536 adds buffer[32768], the same byte the driver side adds.
        sum.Detail += static_cast<unsigned char>(buffer[total / 2]);
    }
    tr.commit();
    return digest;
}

// ---- the driver through its exports

framework::DriverProperties RegistryEntry(const std::string& library) {
    // The default entry for the library, with DriverPackageLoader replaced by
    // kDriverPackageLoader.
    framework::DriverProperties entry = framework::DefaultDriverRegistryEntry(library);
    for (auto& [name, value] : entry)
        if (name == u"DriverPackageLoader") value = kDriverPackageLoader;
    return entry;
}

// "Prepared": a command's prepare really prepares, so that the insert runs one prepared statement.
framework::DriverProperties ConnectionProperties(const Settings& s, bool unicode) {
    // Fixed user SYSDBA with an empty password; only Database and UseUnicode vary.
    return {{u"Database", rtl::Utf8ToUtf16(s.Database)}, {u"User_Name", u"SYSDBA"}, {u"Password", u""},
            {u"ServerCharSet", u"UTF8"}, {u"Prepared", u"True"}, {u"UseUnicode", unicode ? u"True" : u"False"}};
}

// Column metadata once; then per row the getter of each column's reported type.
[[gnu::noinline]] Digest DriverFetch(framework::DbxConnection& conn, const std::string& sql) {
    // Prepares and executes one command and walks the reader with DBXReader_Next, calling the
    // getter that matches each column's reported type.
    const framework::DriverApi& api = conn.api();
    auto command = conn.createCommand();
    command->prepare(sql);
    auto reader = command->execute();
    // A null reader means the command produced no result set to digest.
    if (!reader) throw std::runtime_error("the fetch returned no reader");
    const DBXReaderHandle r = reader->handle();
    // Column types and scales are read once, before the first row, and used for every row.
    const std::vector<framework::ColumnInfo> columns = reader->columns();
    const int count = static_cast<int>(columns.size());
    Digest digest;
    digest.Columns.resize(columns.size());
    std::vector<char> buffer(65536);
    // Shared by all the getters; each call sets it for its own column.
    DBXBool isNull = 0;
    for (;;) {
        // DBX_EOF ends the loop; any other result goes to CheckResult.
        const DBXResult rc = api.DBXReader_Next(r);
        if (rc == DBX_EOF) break;
        framework::CheckResult(api, r, rc, "DBXReader_Next");
        ++digest.Rows;
        for (int c = 0; c < count; ++c) {
            const framework::ColumnInfo& column = columns[static_cast<std::size_t>(c)];
            ColumnSum& sum = digest.Columns[static_cast<std::size_t>(c)];
            DBXResult g = 0;
            switch (column.Type) {
                case framework::dbxInt32: {
                    std::int32_t v = 0;
                    g = api.DBXRow_GetInt32(r, c, &v, &isNull);
                    if (!isNull) sum.Value += v;
                    break;
                }
                case framework::dbxInt64: {
                    std::int64_t v = 0;
                    g = api.DBXRow_GetInt64(r, c, &v, &isNull);
                    if (!isNull) sum.Value += v;
                    break;
                }
                case framework::dbxString: {
                    g = api.DBXRow_GetString(r, c, buffer.data(), &isNull);
                    // The length comes from the terminating zero in the buffer.
                    if (!isNull) bench::AddText(sum, buffer.data(), std::strlen(buffer.data()));
                    break;
                }
                case framework::dbxWideString: {
                    auto* text = reinterpret_cast<DBXWideChar*>(buffer.data());
                    g = api.DBXRow_GetWideString(r, c, text, &isNull);
                    // Length in DBXWideChar units; AddText trims blanks and adds code units, as
                    // for narrow text.
                    if (!isNull) bench::AddText(sum, text, std::char_traits<DBXWideChar>::length(text));
                    break;
                }
                case framework::dbxBcd:
                case framework::dbxFmtBcd: {
                    DBXBcd v{};
                    g = api.DBXRow_GetBcd(r, c, &v, &isNull);
                    // Scaled to the column's reported scale, so AMOUNT 3.25 adds 325, the same as
                    // the client's INT64.
                    if (!isNull) sum.Value += bench::BcdToScaled(v, column.Scale);
                    break;
                }
                case framework::dbxTimeStamp: {
                    DBXTimeStamp v{};
                    g = api.DBXRow_GetTimeStamp(r, c, &v, &isNull);
                    if (!isNull) {
                        // Days since 1970, the same count the client side derives from its day
                        // numbers.
                        sum.Value += bench::DaysFromCivil(v.Year, v.Month, v.Day);
                        // Milliseconds of the day plus Fractions: 01:01:01 gives 3661000 plus the
                        // fraction.
                        sum.Detail += ((v.Hour * 60 + v.Minute) * 60 + v.Second) * 1000 + v.Fractions;
                    }
                    break;
                }
                case framework::dbxDouble: {
                    double v = 0;
                    g = api.DBXRow_GetDouble(r, c, &v, &isNull);
                    if (!isNull) sum.Real += v;
                    break;
                }
                default: throw std::runtime_error("unexpected column type " + std::to_string(column.Type));
            }
            // A getter's result is checked only after the switch, so all types share one check.
            if (g != 0) framework::CheckResult(api, r, g, "DBXRow getter");
            // Nulls are counted after the getter, from the flag it set.
            if (isNull) ++sum.Nulls;
        }
    }
    return digest;
}

// Only nonzero results go to CheckResult.
void Check(const framework::DriverApi& api, DBXHandle handle, DBXResult rc, const char* what) {
    if (rc != 0) framework::CheckResult(api, handle, rc, what);
}

// Begins its own transaction, declares the parameters once on one parameter row, then per row sets
// the values and executes; a single commit at the end.
[[gnu::noinline]] void DriverInsert(framework::DbxConnection& conn, long count, int columns) {
    const framework::DriverApi& api = conn.api();
    DBXTransactionHandle tr = nullptr;
    Check(api, conn.handle(), api.DBXConnection_BeginTransaction(conn.handle(), &tr, 0), "BeginTransaction");
    auto command = conn.createCommand();
    command->prepare(columns == 3 ? "INSERT INTO BENCH_INS (ID, NAME, AMOUNT) VALUES (?, ?, ?)"
                                  : "INSERT INTO BENCH_INS VALUES (?, ?, ?, ?, ?, ?, ?)");
    const DBXCommandHandle h = command->handle();
    DBXWritableRowHandle row = nullptr;
    // One parameter row is reused for every row; each iteration overwrites its values.
    Check(api, h, api.DBXCommand_CreateParameterRow(h, &row), "DBXCommand_CreateParameterRow");
    // Parameter declarations in table column order; CODE is declared as a fixed-length string for
    // the CHAR(8) column.
    const struct {
        std::int32_t Type, SubType;
        std::int64_t Size, Precision;
        std::int32_t Scale;
    } decl[] = {{framework::dbxInt32, 0, 4, 10, 0},     {framework::dbxString, 0, 30, 30, 0},
                {framework::dbxBcd, 0, 34, 15, 2},      {framework::dbxTimeStamp, 0, 16, 0, 0},
                {framework::dbxDouble, 0, 8, 15, 0},    {framework::dbxString, framework::dbxSubFixed, 8, 8, 0},
                {framework::dbxString, 0, 200, 200, 0}};
    // Only the first columns entries are declared, 3 or 7, matching the prepared INSERT.
    for (int i = 0; i < columns; ++i)
        Check(api, h,
              api.DBXParameterRow_SetParameterType(row, i, u"", 0, framework::dbxParamIn, decl[i].Type,
                                                   decl[i].SubType, decl[i].Size, decl[i].Precision, decl[i].Scale),
              "DBXParameterRow_SetParameterType");
    char text[64];
    for (long i = 0; i < count; ++i) {
        // The setters' results are OR-ed, so a failure is reported once after all setters, without
        // telling which one failed.
        DBXResult rc = api.DBXWritableRow_SetInt32(row, 0, static_cast<std::int32_t>(i));
        rc |= api.DBXWritableRow_SetString(row, 1, text, static_cast<std::int64_t>(Print(text, "name ", i)));
        // Row 3 gives 325 with scale 2, i.e. 3.25 at precision 15.
        rc |= api.DBXWritableRow_SetBcd(row, 2, bench::ScaledToBcd(i * 100 + 25, 15, 2));
        if (columns == 7) {
            // kDay2020 counts days since 1970, so CivilFromDays yields the same date the client
            // side sends.
            const bench::CivilDate date = bench::CivilFromDays(kDay2020 + i / 86400);
            DBXTimeStamp ts{};
            ts.Year = static_cast<std::int16_t>(date.Year);
            ts.Month = static_cast<std::uint16_t>(date.Month);
            ts.Day = static_cast<std::uint16_t>(date.Day);
            // Hour, minute and second of i mod 86400: row 3661 gives 1, 1, 1; Fractions stays 0.
            ts.Hour = static_cast<std::uint16_t>(i % 86400 / 3600);
            ts.Minute = static_cast<std::uint16_t>(i % 3600 / 60);
            ts.Second = static_cast<std::uint16_t>(i % 60);
            rc |= api.DBXWritableRow_SetTimeStamp(row, 3, &ts);
            rc |= api.DBXWritableRow_SetDouble(row, 4, static_cast<double>(i) * 0.5);
            rc |= api.DBXWritableRow_SetString(row, 5, text, static_cast<std::int64_t>(Print(text, "C", i % 1000)));
            if (i % 3 == 0)
                rc |= api.DBXWritableRow_SetNull(row, 6);
            else
                rc |= api.DBXWritableRow_SetString(row, 6, text,
                                                   static_cast<std::int64_t>(Print(text, "a note for row ", i)));
        }
        if (rc != 0) framework::CheckResult(api, h, rc, "DBXWritableRow setter");
        DBXReaderHandle reader = nullptr;
        Check(api, h, api.DBXCommand_Execute(h, &reader), "DBXCommand_Execute");
    }
    Check(api, conn.handle(), api.DBXConnection_Commit(conn.handle(), tr), "DBXConnection_Commit");
}

// Walks the rows, asks each blob's length first, then reads it whole with one DBXRow_GetBytes
// call.
[[gnu::noinline]] Digest DriverBlobs(framework::DbxConnection& conn, long count, std::size_t blobSize) {
    const framework::DriverApi& api = conn.api();
    auto command = conn.createCommand();
    command->prepare("SELECT FIRST " + std::to_string(count) + " DATA FROM BENCH_BLOBS");
    auto reader = command->execute();
    if (!reader) throw std::runtime_error("the blob query returned no reader");
    const DBXReaderHandle r = reader->handle();
    std::vector<std::uint8_t> buffer(blobSize + 65536);
    Digest digest;
    digest.Columns.resize(1);
    ColumnSum& sum = digest.Columns[0];
    for (;;) {
        const DBXResult rc = api.DBXReader_Next(r);
        if (rc == DBX_EOF) break;
        framework::CheckResult(api, r, rc, "DBXReader_Next");
        ++digest.Rows;
        std::int64_t length = 0, got = 0;
        DBXBool isNull = 0;
        // The length is asked first so the buffer can grow before the read.
        Check(api, r, api.DBXRow_GetByteLength(r, 0, &length, &isNull), "DBXRow_GetByteLength");
        if (isNull) {
            ++sum.Nulls;
            continue;
        }
        // Grows the buffer when a blob is longer than the expected size plus the spare 64 KiB.
        if (static_cast<std::size_t>(length) > buffer.size()) buffer.resize(static_cast<std::size_t>(length));
        Check(api, r,
              api.DBXRow_GetBytes(r, 0, 0, buffer.data(), static_cast<std::int32_t>(buffer.size() - 1), 0, length, &got,
                                  &isNull),
              "DBXRow_GetBytes");
        // Same digest as the client side: bytes read and the middle byte.
        sum.Value += got;
        sum.Detail += buffer[static_cast<std::size_t>(got) / 2];
    }
    return digest;
}

// ---- the parts

struct Bench {
    // Settings and the client connection are borrowed; ansi and unicode are set by main once both
    // driver connections exist.
    const Settings& s;
    bench::Database& clientDb;
    framework::DbxConnection* ansi = nullptr;
    framework::DbxConnection* unicode = nullptr;

    std::string FetchSql(long rows) const {
        return "SELECT FIRST " + std::to_string(rows) + " " + kColumns + " FROM BENCH_ROWS";
    }

    // Times client and driver fetching all rows on the given connection, then reports the ratio
    // and the digest check.
    void Fetch(framework::DbxConnection& conn, const char* useUnicode) {
        DigestCheck check;
        // Outside the figures: the engine's page cache filled, the driver's first prepare.
        ClientFetch(clientDb, FetchSql(s.Rows));
        // Warm-up that prepares on the driver with only 1000 rows.
        DriverFetch(conn, FetchSql(1000));
        // Digests are taken within Body, so both sides' timings include their digest work.
        const Pairs p = MeasurePairs(s.Repeat, {nullptr, [&] { check.TakeClient(ClientFetch(clientDb, FetchSql(s.Rows))); }, nullptr},
                                     {nullptr, [&] { check.TakeDriver(DriverFetch(conn, FetchSql(s.Rows))); }, nullptr});
        Report("fetch " + std::to_string(s.Rows) + " rows x 7 columns, UseUnicode " + useUnicode, p, kFetchTarget,
               check.Result());
    }

    // The peak of a forward-only fetch of all rows against that of a tenth of them.
    void PeakMemory(framework::DbxConnection& conn, const char* useUnicode) {
        // tenth is at least 1, so small row counts still fetch a row.
        const long tenth = std::max(1L, s.Rows / 10);
        // Each fetch's peak is measured from a peak reset just before it.
        ResetPeak();
        const long base = PeakKiB();
        DriverFetch(conn, FetchSql(s.Rows));
        const long all = PeakKiB() - base;
        ResetPeak();
        const long baseTenth = PeakKiB();
        DriverFetch(conn, FetchSql(tenth));
        const long small = PeakKiB() - baseTenth;
        std::printf("peak memory of a driver fetch, UseUnicode %s: %ld KiB, growth %ld KiB for %ld rows and %ld KiB "
                    "for %ld rows: %s\n",
                    useUnicode, PeakKiB(), all, s.Rows, small, tenth, all <= small + 1024 ? "flat" : "GROWS");
    }

    // Drops and recreates BENCH_INS on a connection of its own; any exception from the drop is
    // ignored.
    void FreshInsertTable() const {
        bench::Database db(s.Database);
        try {
            db.execute("DROP TABLE BENCH_INS");
        } catch (const std::exception&) {
            // not there yet
        }
        db.execute(std::string("CREATE TABLE BENCH_INS ") + kTableShape);
    }

    // Every pass starts from an empty table and reads it back afterwards, both outside the timing;
    // both sides are read back through ClientFetch.
    void Insert(int columns) {
        DigestCheck check;
        const std::string readBack = columns == 3 ? "SELECT ID, NAME, AMOUNT FROM BENCH_INS ORDER BY ID"
                                                  : std::string("SELECT ") + kColumns + " FROM BENCH_INS ORDER BY ID";
        const auto fresh = [&] { FreshInsertTable(); };
        const auto written = [&] {
            bench::Database db(s.Database);
            return ClientFetch(db, readBack);
        };
        // The driver side inserts through the UseUnicode False connection.
        const Pairs p = MeasurePairs(
            s.Repeat, {fresh, [&] { ClientInsert(clientDb, s.Inserts, columns); }, [&] { check.TakeClient(written()); }},
            {fresh, [&] { DriverInsert(*ansi, s.Inserts, columns); }, [&] { check.TakeDriver(written()); }});
        Report("insert " + std::to_string(s.Inserts) + " rows x " + std::to_string(columns) + " parameters", p,
               kInsertTarget, check.Result());
    }

    // Reads the blobs on both sides after an untimed first pass, five passes per round.
    void Blobs() {
        DigestCheck check;
        const auto size = static_cast<std::size_t>(s.BlobSize);
        // Outside the figures, for each side: its first pass over the blobs on its own connection.
        ClientBlobs(clientDb, s.Blobs, size);
        DriverBlobs(*ansi, s.Blobs, size);
        const Pairs p = MeasurePairs(s.Repeat, {nullptr, [&] { check.TakeClient(ClientBlobs(clientDb, s.Blobs, size)); }, nullptr},
                                     {nullptr, [&] { check.TakeDriver(DriverBlobs(*ansi, s.Blobs, size)); }, nullptr},
                                     kBlobPassesPerRound);
        Report("read " + std::to_string(s.Blobs) + " blobs of " + std::to_string(s.BlobSize / 1024) + " KiB", p,
               kBlobTarget, check.Result());
    }
};

// Counted by CountTraceEvent for all connections with tracing and printed at the end.
long gTraceEvents = 0;

// Counts the event and returns 0.
int32_t CountTraceEvent(DBXCallbackHandle, int32_t, const DBXWideChar*) {
    ++gTraceEvents;
    return 0;
}

void Usage() {
    std::fprintf(stderr,
                 "usage: dbxbench [--driver PATH] [--database FILE] [--rows N] [--inserts N] [--blobs N] [--repeat N]\n"
                 "                [--client-only] [--trace] [--only PART[,PART...]]\n"
                 "PART: fetch, fetch-unicode, memory, insert, insert7, blobs. The database is created when the file\n"
                 "does not exist.\n");
}

}  // namespace

// Parses the options, creates the database when needed, then runs the selected parts in a fixed
// order; the exit status is 2 on bad usage, 1 on an error or differing digests.
int main(int argc, char** argv) {
    Settings s;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that lacks its value prints the usage and exits with status 2.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                Usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--driver") s.Driver = next();
        else if (arg == "--database") s.Database = next();
        else if (arg == "--rows") s.Rows = std::stol(next());
        else if (arg == "--inserts") s.Inserts = std::stol(next());
        else if (arg == "--blobs") s.Blobs = std::stol(next());
        else if (arg == "--repeat") s.Repeat = std::max(1, std::stoi(next()));
        else if (arg == "--client-only") s.ClientOnly = true;
        else if (arg == "--trace") s.Trace = true;
        else if (arg == "--only") s.Only = next();
        else {
            Usage();
            return 2;
        }
    }
    // Default file in the temp directory named by the row count, e.g. dbxbench-1000000.fdb.
    if (s.Database.empty())
        s.Database = (std::filesystem::temp_directory_path() / ("dbxbench-" + std::to_string(s.Rows) + ".fdb")).string();
    try {
        std::printf("dbxbench: %s on %s, %d round(s) per part, load average at start %s\n", s.Driver.c_str(),
                    s.Database.c_str(), s.Repeat, LoadAverage().c_str());
        // An existing file is reused as it is, whatever its blob count and size.
        if (!std::filesystem::exists(s.Database)) CreateBenchDatabase(s);
        bench::Database clientDb(s.Database);
        Bench b{s, clientDb};
        // One timed run of each client loop, without driver, rounds or digest checks.
        if (s.ClientOnly) {
            const auto time = [](const std::function<void()>& body) { return Timed({nullptr, body, nullptr}); };
            const double fetch = time([&] { ClientFetch(clientDb, b.FetchSql(s.Rows)); });
            // The insert needs BENCH_INS, which only FreshInsertTable creates.
            b.FreshInsertTable();
            const double insert = time([&] { ClientInsert(clientDb, s.Inserts, 3); });
            const double blobs = time([&] { ClientBlobs(clientDb, s.Blobs, static_cast<std::size_t>(s.BlobSize)); });
            std::printf("client only: fetch %.3f s, insert %.3f s, blobs %.3f s\n", fetch, insert, blobs);
            return 0;
        }
        // The driver is loaded with the registry entry whose loader names the framework package.
        framework::DbxDriver driver(s.Driver, RegistryEntry(s.Driver));
        auto ansi = driver.createConnection();
        ansi->connect(ConnectionProperties(s, false));
        auto unicode = driver.createConnection();
        unicode->connect(ConnectionProperties(s, true));
        b.ansi = ansi.get();
        b.unicode = unicode.get();
        // Trace callbacks are set on both connections before any part runs.
        if (s.Trace)
            for (const framework::DbxConnection* c : {b.ansi, b.unicode})
                Check(c->api(), c->handle(), c->api().DBXConnection_SetCallbackEvent(c->handle(), nullptr, CountTraceEvent),
                      "DBXConnection_SetCallbackEvent");

        // Parts run in this order, whatever the order in --only.
        if (s.Runs("fetch")) b.Fetch(*ansi, "False");
        if (s.Runs("fetch-unicode")) b.Fetch(*unicode, "True");
        if (s.Runs("memory")) {
            b.PeakMemory(*ansi, "False");
            b.PeakMemory(*unicode, "True");
        }
        if (s.Runs("insert")) b.Insert(3);
        if (s.Runs("insert7")) b.Insert(7);
        if (s.Runs("blobs")) b.Blobs();
        if (s.Trace) std::printf("trace events: %ld\n", gTraceEvents);
        std::printf("load average at the end %s; digests %s\n", LoadAverage().c_str(),
                    gAllEqual ? "all equal" : "DIFFER");
        // Nonzero when any part's digests differed.
        return gAllEqual ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dbxbench: %s\n", e.what());
        return 1;
    }
}

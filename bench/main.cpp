// dbxbench: measures the driver through its exported functions against plain loops over the client
// library on the same database: a wide fetch, a prepared parameterised insert and blob reads.

#include <ibase.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/plain_client.h"
#include "framework/dbx_session.h"
#include "rtl/bcd.h"
#include "rtl/text.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Settings {
    std::string Driver = KES_DEFAULT_DRIVER;
    std::string Database;
    long Rows = 1000000;
    long Inserts = 200000;
    long Blobs = 2000;
    int BlobSize = 64 * 1024;
    int Repeat = 1;
    bool ClientOnly = false;  // only the client loops, e.g. to check the set-up
    std::string Only;         // "fetch", "insert" or "blobs": that part alone, e.g. under a profiler
    bool Runs(const char* part) const { return Only.empty() || Only == part; }
};

constexpr const char* kColumns = "ID, NAME, AMOUNT, STAMP, RATIO, CODE, NOTE";
constexpr const char* kTableShape =
    "(ID INTEGER NOT NULL, NAME VARCHAR(30), AMOUNT NUMERIC(15,2), STAMP TIMESTAMP, RATIO DOUBLE PRECISION, "
    "CODE CHAR(8), NOTE VARCHAR(200))";

// Peak resident memory of the process in KiB; ResetPeak starts a new peak from the current size.
long PeakKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Best {
    double Client = 1e300, Driver = 1e300;
};

// Best of the repeats, client and driver taking turns (each goes first every other round) so that both
// see the same state of the machine and of the caches.
Best MeasurePair(int repeat, const std::function<void()>& setup, const std::function<void()>& client,
                 const std::function<void()>& driver) {
    Best best;
    auto run = [&](const std::function<void()>& body, double& bestTime) {
        if (setup) setup();
        const auto start = Clock::now();
        body();
        bestTime = std::min(bestTime, Seconds(start));
    };
    for (int i = 0; i < repeat; ++i) {
        if (i % 2 == 0) {
            run(client, best.Client);
            run(driver, best.Driver);
        } else {
            run(driver, best.Driver);
            run(client, best.Client);
        }
    }
    return best;
}

// ---- database set-up, with the client library

void PutBlob(bench::Database& db, bench::Transaction& tr, ISC_QUAD& id, const std::vector<char>& data) {
    const auto& api = bench::ClientApi::instance();
    ISC_STATUS_ARRAY status;
    isc_blob_handle blob = 0;
    api.isc_create_blob2(status, db.handle(), tr.handle(), &blob, &id, 0, nullptr);
    bench::Check(status, "isc_create_blob2");
    for (std::size_t off = 0; off < data.size(); off += 32768) {
        const auto len = static_cast<unsigned short>(std::min<std::size_t>(32768, data.size() - off));
        api.isc_put_segment(status, &blob, len, data.data() + off);
        bench::Check(status, "isc_put_segment");
    }
    api.isc_close_blob(status, &blob);
    bench::Check(status, "isc_close_blob");
}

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
        for (std::size_t k = 0; k < data.size(); ++k) data[k] = static_cast<char>((k * 31 + static_cast<std::size_t>(i)) & 0xFF);
        ISC_QUAD id{};
        PutBlob(db, tr, id, data);
        auto& in = insert.input();
        *in.var(0).sqlind = 0;
        *reinterpret_cast<ISC_LONG*>(in.var(0).sqldata) = static_cast<ISC_LONG>(i);
        *in.var(1).sqlind = 0;
        std::memcpy(in.var(1).sqldata, &id, sizeof id);
        insert.execute();
    }
    tr.commit();
}

// ---- plain client loops

std::uint64_t ClientFetch(bench::Database& db, long limit, long& rows) {
    rows = 0;
    bench::Transaction tr(db);
    bench::Statement st(db, tr, std::string("SELECT FIRST ") + std::to_string(limit) + " " + kColumns + " FROM BENCH_ROWS");
    st.execute();
    auto& out = st.output();
    std::uint64_t sum = 0;
    char text[65536];
    while (st.fetch()) {
        ++rows;
        for (int c = 0; c < out.count(); ++c) {
            const XSQLVAR& v = out.var(c);
            if (*v.sqlind) continue;
            switch (v.sqltype & ~1) {
                case SQL_LONG: sum += static_cast<std::uint32_t>(*reinterpret_cast<ISC_LONG*>(v.sqldata)); break;
                case SQL_INT64: sum += static_cast<std::uint64_t>(*reinterpret_cast<ISC_INT64*>(v.sqldata)); break;
                case SQL_DOUBLE: sum += static_cast<std::uint64_t>(*reinterpret_cast<double*>(v.sqldata)); break;
                case SQL_TIMESTAMP: {
                    const auto* ts = reinterpret_cast<const ISC_TIMESTAMP*>(v.sqldata);
                    sum += static_cast<std::uint64_t>(ts->timestamp_date) + ts->timestamp_time;
                    break;
                }
                case SQL_VARYING: {
                    // Copied out with a terminator, as the driver's text getter hands it over.
                    std::uint16_t len = 0;
                    std::memcpy(&len, v.sqldata, 2);
                    std::memcpy(text, v.sqldata + 2, len);
                    text[len] = '\0';
                    sum += static_cast<std::uint64_t>(len) + static_cast<unsigned char>(text[0]);
                    break;
                }
                case SQL_TEXT:
                    std::memcpy(text, v.sqldata, static_cast<std::size_t>(v.sqllen));
                    text[v.sqllen] = '\0';
                    sum += static_cast<unsigned char>(text[0]);
                    break;
                default: break;
            }
        }
    }
    tr.commit();
    return sum;
}

void ClientInsert(const Settings& s, bench::Database& db) {
    bench::Transaction tr(db);
    bench::Statement st(db, tr, "INSERT INTO BENCH_INS VALUES (?, ?, ?, ?, ?, ?, ?)");
    auto& in = st.input();
    char text[256];
    for (long i = 0; i < s.Inserts; ++i) {
        for (int c = 0; c < in.count(); ++c) *in.var(c).sqlind = 0;
        *reinterpret_cast<ISC_LONG*>(in.var(0).sqldata) = static_cast<ISC_LONG>(i);
        int n = std::snprintf(text, sizeof text, "name %ld", i);
        short len = static_cast<short>(n);
        std::memcpy(in.var(1).sqldata, &len, 2);
        std::memcpy(in.var(1).sqldata + 2, text, static_cast<std::size_t>(n));
        *reinterpret_cast<ISC_INT64*>(in.var(2).sqldata) = i * 100 + 25;
        auto* ts = reinterpret_cast<ISC_TIMESTAMP*>(in.var(3).sqldata);
        ts->timestamp_date = 58849 + static_cast<ISC_DATE>(i / 86400);  // from 2020-01-01
        ts->timestamp_time = static_cast<ISC_TIME>(i % 86400) * 10000;
        *reinterpret_cast<double*>(in.var(4).sqldata) = static_cast<double>(i) * 0.5;
        std::memset(in.var(5).sqldata, ' ', static_cast<std::size_t>(in.var(5).sqllen));
        n = std::snprintf(text, sizeof text, "C%ld", i % 1000);
        std::memcpy(in.var(5).sqldata, text, static_cast<std::size_t>(n));
        if (i % 3 == 0) {
            *in.var(6).sqlind = -1;
        } else {
            n = std::snprintf(text, sizeof text, "a note for row %ld", i);
            len = static_cast<short>(n);
            std::memcpy(in.var(6).sqldata, &len, 2);
            std::memcpy(in.var(6).sqldata + 2, text, static_cast<std::size_t>(n));
        }
        st.execute();
    }
    tr.commit();
}

std::uint64_t ClientBlobs(const Settings& s, bench::Database& db) {
    const auto& api = bench::ClientApi::instance();
    bench::Transaction tr(db);
    bench::Statement st(db, tr, "SELECT FIRST " + std::to_string(s.Blobs) + " DATA FROM BENCH_BLOBS");
    st.execute();
    std::vector<char> buffer(static_cast<std::size_t>(s.BlobSize) + 65536);
    std::uint64_t sum = 0;
    ISC_STATUS_ARRAY status;
    while (st.fetch()) {
        const XSQLVAR& v = st.output().var(0);
        if (*v.sqlind) continue;
        ISC_QUAD id;
        std::memcpy(&id, v.sqldata, sizeof id);
        isc_blob_handle blob = 0;
        api.isc_open_blob2(status, db.handle(), tr.handle(), &blob, &id, 0, nullptr);
        bench::Check(status, "isc_open_blob2");
        std::size_t total = 0;
        for (;;) {
            unsigned short got = 0;
            const auto room = static_cast<unsigned short>(std::min<std::size_t>(65535, buffer.size() - total));
            const ISC_STATUS rc = api.isc_get_segment(status, &blob, &got, room, buffer.data() + total);
            total += got;
            if (rc == isc_segstr_eof || room == 0) break;
            if (rc != 0 && rc != isc_segment) bench::Check(status, "isc_get_segment");
        }
        api.isc_close_blob(status, &blob);
        sum += total + static_cast<unsigned char>(buffer[total / 2]);
    }
    tr.commit();
    return sum;
}

// ---- the driver through its exports

framework::DriverProperties ConnectionProperties(const Settings& s) {
    // "Prepared": a command's prepare really prepares, so that the insert runs one prepared statement
    // (without it every execute prepares and frees the statement again).
    return {{u"Database", rtl::Utf8ToUtf16(s.Database)}, {u"User_Name", u"SYSDBA"}, {u"Password", u""},
            {u"Prepared", u"True"}};
}

// Reads every column with the getter its metadata names.
std::uint64_t DriverFetch(framework::DbxConnection& conn, const framework::DriverApi& api, long limit, long& rows) {
    rows = 0;
    auto command = conn.createCommand();
    command->prepare(std::string("SELECT FIRST ") + std::to_string(limit) + " " + kColumns + " FROM BENCH_ROWS");
    auto reader = command->execute();
    if (!reader) throw std::runtime_error("the fetch returned no reader");
    const DBXReaderHandle r = reader->handle();
    const auto& columns = reader->columns();
    std::vector<char> buffer(4096);
    std::uint64_t sum = 0;
    DBXBool isNull = 0;
    for (;;) {
        const DBXResult rc = api.DBXReader_Next(r);
        if (rc == DBX_EOF) break;
        framework::CheckResult(api, r, rc, "DBXReader_Next");
        ++rows;
        for (int c = 0; c < static_cast<int>(columns.size()); ++c) {
            DBXResult g = 0;
            switch (columns[static_cast<std::size_t>(c)].Type) {
                case framework::dbxInt32: {
                    std::int32_t v = 0;
                    g = api.DBXRow_GetInt32(r, c, &v, &isNull);
                    sum += static_cast<std::uint32_t>(v);
                    break;
                }
                case framework::dbxInt64: {
                    std::int64_t v = 0;
                    g = api.DBXRow_GetInt64(r, c, &v, &isNull);
                    sum += static_cast<std::uint64_t>(v);
                    break;
                }
                case framework::dbxString: {
                    g = api.DBXRow_GetString(r, c, buffer.data(), &isNull);
                    sum += static_cast<unsigned char>(buffer[0]);
                    break;
                }
                case framework::dbxWideString: {
                    g = api.DBXRow_GetWideString(r, c, reinterpret_cast<DBXWideChar*>(buffer.data()), &isNull);
                    sum += static_cast<unsigned char>(buffer[0]);
                    break;
                }
                case framework::dbxBcd:
                case framework::dbxFmtBcd: {
                    DBXBcd v{};
                    g = api.DBXRow_GetBcd(r, c, &v, &isNull);
                    sum += v.Fraction[0];
                    break;
                }
                case framework::dbxTimeStamp: {
                    DBXTimeStamp v{};
                    g = api.DBXRow_GetTimeStamp(r, c, &v, &isNull);
                    sum += static_cast<std::uint64_t>(v.Day) + v.Second;
                    break;
                }
                case framework::dbxDouble: {
                    double v = 0;
                    g = api.DBXRow_GetDouble(r, c, &v, &isNull);
                    sum += static_cast<std::uint64_t>(v);
                    break;
                }
                default:
                    throw std::runtime_error("unexpected column type " +
                                             std::to_string(columns[static_cast<std::size_t>(c)].Type));
            }
            if (g != 0) framework::CheckResult(api, r, g, "DBXRow getter");
        }
    }
    return sum;
}

void DriverInsert(const Settings& s, framework::DbxConnection& conn, const framework::DriverApi& api) {
    DBXTransactionHandle tr = nullptr;
    framework::CheckResult(api, conn.handle(), api.DBXConnection_BeginTransaction(conn.handle(), &tr, 0),
                           "DBXConnection_BeginTransaction");
    auto command = conn.createCommand();
    command->prepare("INSERT INTO BENCH_INS VALUES (?, ?, ?, ?, ?, ?, ?)");
    const DBXCommandHandle h = command->handle();
    DBXWritableRowHandle row = nullptr;
    framework::CheckResult(api, h, api.DBXCommand_CreateParameterRow(h, &row), "DBXCommand_CreateParameterRow");
    const struct {
        std::int32_t Type, SubType;
        std::int64_t Size, Precision;
        std::int32_t Scale;
    } decl[] = {{framework::dbxInt32, 0, 4, 10, 0},     {framework::dbxString, 0, 30, 30, 0},
                {framework::dbxBcd, 0, 34, 15, 2},      {framework::dbxTimeStamp, 0, 16, 0, 0},
                {framework::dbxDouble, 0, 8, 15, 0},    {framework::dbxString, framework::dbxSubFixed, 8, 8, 0},
                {framework::dbxString, 0, 200, 200, 0}};
    for (int i = 0; i < 7; ++i)
        framework::CheckResult(api, h,
                               api.DBXParameterRow_SetParameterType(row, i, u"", 0, framework::dbxParamIn, decl[i].Type,
                                                                    decl[i].SubType, decl[i].Size, decl[i].Precision,
                                                                    decl[i].Scale),
                               "DBXParameterRow_SetParameterType");
    char text[256];
    for (long i = 0; i < s.Inserts; ++i) {
        DBXResult rc = api.DBXWritableRow_SetInt32(row, 0, static_cast<std::int32_t>(i));
        int n = std::snprintf(text, sizeof text, "name %ld", i);
        rc |= api.DBXWritableRow_SetString(row, 1, text, n);
        rc |= api.DBXWritableRow_SetBcd(row, 2, rtl::ScaledInt64ToBcd(i * 100 + 25, 2));
        DBXTimeStamp ts{};
        ts.Year = 2020;
        ts.Month = 1;
        ts.Day = static_cast<std::uint16_t>(1 + (i / 86400) % 28);
        ts.Hour = static_cast<std::uint16_t>(i % 86400 / 3600);
        ts.Minute = static_cast<std::uint16_t>(i % 3600 / 60);
        ts.Second = static_cast<std::uint16_t>(i % 60);
        rc |= api.DBXWritableRow_SetTimeStamp(row, 3, &ts);
        rc |= api.DBXWritableRow_SetDouble(row, 4, static_cast<double>(i) * 0.5);
        n = std::snprintf(text, sizeof text, "C%ld", i % 1000);
        rc |= api.DBXWritableRow_SetString(row, 5, text, n);
        if (i % 3 == 0) {
            rc |= api.DBXWritableRow_SetNull(row, 6);
        } else {
            n = std::snprintf(text, sizeof text, "a note for row %ld", i);
            rc |= api.DBXWritableRow_SetString(row, 6, text, n);
        }
        if (rc != 0) framework::CheckResult(api, h, rc, "DBXWritableRow setter");
        DBXReaderHandle reader = nullptr;
        framework::CheckResult(api, h, api.DBXCommand_Execute(h, &reader), "DBXCommand_Execute");
    }
    framework::CheckResult(api, conn.handle(), api.DBXConnection_Commit(conn.handle(), tr), "DBXConnection_Commit");
}

std::uint64_t DriverBlobs(const Settings& s, framework::DbxConnection& conn, const framework::DriverApi& api) {
    auto command = conn.createCommand();
    command->prepare("SELECT FIRST " + std::to_string(s.Blobs) + " DATA FROM BENCH_BLOBS");
    auto reader = command->execute();
    if (!reader) throw std::runtime_error("the blob query returned no reader");
    const DBXReaderHandle r = reader->handle();
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(s.BlobSize) + 65536);
    std::uint64_t sum = 0;
    for (;;) {
        const DBXResult rc = api.DBXReader_Next(r);
        if (rc == DBX_EOF) break;
        framework::CheckResult(api, r, rc, "DBXReader_Next");
        std::int64_t length = 0, got = 0;
        DBXBool isNull = 0;
        framework::CheckResult(api, r, api.DBXRow_GetByteLength(r, 0, &length, &isNull), "DBXRow_GetByteLength");
        if (isNull) continue;
        if (static_cast<std::size_t>(length) > buffer.size()) buffer.resize(static_cast<std::size_t>(length));
        framework::CheckResult(api, r,
                               api.DBXRow_GetBytes(r, 0, 0, buffer.data(), static_cast<std::int32_t>(buffer.size() - 1),
                                                   0, length, &got, &isNull),
                               "DBXRow_GetBytes");
        sum += static_cast<std::uint64_t>(got) + buffer[static_cast<std::size_t>(got) / 2];
    }
    return sum;
}

void Report(const char* what, double client, double driver, double target) {
    const double ratio = driver / client;
    std::printf("%-34s client %8.3f s   driver %8.3f s   driver/client %5.2f  (target <= %.2f) %s\n", what, client,
                driver, ratio, target, ratio <= target ? "ok" : "OVER");
}

void Usage() {
    std::fprintf(stderr,
                 "usage: dbxbench [--driver PATH] [--database FILE] [--rows N] [--inserts N] [--blobs N] "
                 "[--repeat N] [--client-only] [--only fetch|insert|blobs]\nThe database is created when the file does not exist.\n");
}

}  // namespace

int main(int argc, char** argv) {
    Settings s;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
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
        else if (arg == "--only") s.Only = next();
        else {
            Usage();
            return 2;
        }
    }
    if (s.Database.empty())
        s.Database = (std::filesystem::temp_directory_path() / ("dbxbench-" + std::to_string(s.Rows) + ".fdb")).string();
    try {
        if (!std::filesystem::exists(s.Database)) CreateBenchDatabase(s);
        const std::string insertTable = std::string("CREATE TABLE BENCH_INS ") + kTableShape;
        bench::Database clientDb(s.Database);
        auto freshInsertTable = [&] {
            bench::Database db(s.Database);
            try {
                db.execute("DROP TABLE BENCH_INS");
            } catch (const std::exception&) {
                // not there yet
            }
            db.execute(insertTable);
        };

        auto countInserted = [&] {
            bench::Database db(s.Database);
            bench::Transaction tr(db);
            bench::Statement st(db, tr, "SELECT COUNT(*) FROM BENCH_INS");
            st.execute();
            if (!st.fetch()) return -1L;
            return static_cast<long>(*reinterpret_cast<ISC_INT64*>(st.output().var(0).sqldata));
        };
        const auto none = [] {};

        if (s.ClientOnly) {
            long rows = 0;
            const Best fetch = MeasurePair(s.Repeat, nullptr, [&] { ClientFetch(clientDb, s.Rows, rows); }, none);
            const Best insert = MeasurePair(s.Repeat, freshInsertTable, [&] { ClientInsert(s, clientDb); }, none);
            const Best blobs = MeasurePair(s.Repeat, nullptr, [&] { ClientBlobs(s, clientDb); }, none);
            std::printf("client only: fetch %.3f s, insert %.3f s, blobs %.3f s\n", fetch.Client, insert.Client,
                        blobs.Client);
            return 0;
        }
        framework::DbxDriver driver(s.Driver);
        const framework::DriverApi& api = driver.api();
        auto conn = driver.createConnection();
        conn->connect(ConnectionProperties(s));

        std::printf("\n");
        if (s.Runs("fetch")) {
            // A first driver fetch outside the figures: loading, first prepare, warm pages.
            long clientRows = 0, driverRows = 0;
            DriverFetch(*conn, api, 1000, driverRows);
            const Best fetch = MeasurePair(
                s.Repeat, nullptr, [&] { ClientFetch(clientDb, s.Rows, clientRows); },
                [&] { DriverFetch(*conn, api, s.Rows, driverRows); });
            if (clientRows != driverRows)
                std::printf("warning: the client fetched %ld rows, the driver %ld\n", clientRows, driverRows);
            Report(("fetch " + std::to_string(s.Rows) + " rows x 7 columns").c_str(), fetch.Client, fetch.Driver,
                   1.15);

            // Peak memory of a forward-only fetch: the same with a tenth of the rows.
            const long smallRows = std::max(1L, s.Rows / 10);
            long ignored = 0;
            ResetPeak();
            const long baseKiB = PeakKiB();
            DriverFetch(*conn, api, s.Rows, ignored);
            const long peakKiB = PeakKiB();
            ResetPeak();
            const long baseSmallKiB = PeakKiB();
            DriverFetch(*conn, api, smallRows, ignored);
            const long peakSmallKiB = PeakKiB();
            std::printf("peak resident memory during the driver fetch: %ld KiB for %ld rows, %ld KiB for %ld rows "
                        "(growth over the start %ld KiB and %ld KiB)\n",
                        peakKiB, s.Rows, peakSmallKiB, smallRows, peakKiB - baseKiB, peakSmallKiB - baseSmallKiB);
        }
        if (s.Runs("insert")) {
            const Best insert = MeasurePair(s.Repeat, freshInsertTable, [&] { ClientInsert(s, clientDb); },
                                            [&] { DriverInsert(s, *conn, api); });
            const long inserted = countInserted();
            if (inserted != s.Inserts)
                std::printf("warning: the driver inserted %ld rows, not %ld\n", inserted, s.Inserts);
            Report(("insert " + std::to_string(s.Inserts) + " rows").c_str(), insert.Client, insert.Driver, 1.10);
        }
        if (s.Runs("blobs")) {
            std::uint64_t blobClientSum = 0, blobDriverSum = 0;
            const Best blobs = MeasurePair(s.Repeat, nullptr, [&] { blobClientSum = ClientBlobs(s, clientDb); },
                                           [&] { blobDriverSum = DriverBlobs(s, *conn, api); });
            if (blobClientSum != blobDriverSum) std::printf("warning: blob checksums differ\n");
            Report(("read " + std::to_string(s.Blobs) + " blobs of " + std::to_string(s.BlobSize / 1024) + " KiB")
                       .c_str(),
                   blobs.Client, blobs.Driver, 1.10);
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dbxbench: %s\n", e.what());
        return 1;
    }
}

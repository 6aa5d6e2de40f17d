/*
 * Gives tests direct use of the Firebird client library, loaded once with dlopen and called
 * through functions looked up by name, independent of the driver under test. Each helper builds a
 * short-lived Attachment, Transaction and Statement whose destructors run in reverse order: the
 * statement is dropped, then anything not committed is rolled back, then the attachment is
 * detached. New databases are copies of a template file made once per character set and process.
 * ClientSession keeps one attachment and gives each query a transaction of its own that is never
 * committed. Every result is turned into text, either by the server or by reading it as described.
 */
#include "tests/support/temp_database.h"

#include <dlfcn.h>
#include <ibase.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <utility>

namespace kes::test {

// The header keeps the handle as std::uint32_t so it need not include ibase.h; ClientSession
// copies db_ into an isc_db_handle and back, which this check keeps lossless.
static_assert(sizeof(isc_db_handle) == sizeof(std::uint32_t), "a session keeps the client's database handle");

namespace fs = std::filesystem;

TempDir::TempDir() : owner_(::getpid()) {
    // The counter is shared by every TempDir in the process, so names differ even when the random
    // part repeats; the loop retries until create_directory makes a directory that did not exist,
    // e.g. "kes-test-4242-0-17311".
    static std::atomic<int> counter{0};
    std::random_device rd;
    const fs::path base = fs::temp_directory_path();
    for (;;) {
        path_ = base / ("kes-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" +
                        std::to_string(rd() % 100000));
        std::error_code ec;
        if (fs::create_directory(path_, ec)) break;
    }
    // The TCP server runs as its own user and must be able to open files here.
    fs::permissions(path_, fs::perms::all);
}

TempDir::~TempDir() {
    // A forked child that exits runs the destructors of its parent's static objects.
    if (::getpid() != owner_) return;
    // The error_code form keeps the destructor from throwing when removal fails.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

ClientLibrary::ClientLibrary() {
    // The versioned name is tried first, then the unversioned one; when both fail, error_ keeps
    // the message of the last attempt.
    for (const char* name : {"libfbclient.so.2", "libfbclient.so"}) {
        handle_ = dlopen(name, RTLD_NOW | RTLD_GLOBAL);
        if (handle_) return;
        error_ = dlerror();
    }
}

ClientLibrary& ClientLibrary::instance() {
    static ClientLibrary lib;
    return lib;
}

void* ClientLibrary::symbol(const char* name) const {
    // An unloaded library and a missing symbol both throw, so a caller never calls through a null
    // pointer.
    void* p = handle_ ? dlsym(handle_, name) : nullptr;
    if (!p) throw std::runtime_error(std::string("client library lacks ") + name);
    return p;
}

namespace {

template <class F>
F Fn(const char* name) {
    // The symbol is looked up again on every call; nothing is cached here.
    return reinterpret_cast<F>(ClientLibrary::instance().symbol(name));
}

std::string StatusText(const ISC_STATUS* status) {
    auto interpret = Fn<ISC_LONG(ISC_EXPORT*)(char*, unsigned, const ISC_STATUS**)>("fb_interpret");
    std::string text;
    char buf[1024];
    const ISC_STATUS* p = status;
    // fb_interpret advances p one message at a time and returns 0 after the last one; the messages
    // are joined with newlines.
    while (interpret(buf, sizeof buf, &p) > 0) {
        if (!text.empty()) text += "\n";
        text += buf;
    }
    return text;
}

void Check(const ISC_STATUS* status, const std::string& what) {
    // A status vector reports failure as isc_arg_gds (1) followed by a nonzero error code; a zero
    // code after it means success.
    if (status[0] == 1 && status[1] != 0) throw std::runtime_error(what + ": " + StatusText(status));
}

// AsyncWrites and PageBuffers (when not 0) are kept in the database file by the attachment that sets them.
isc_db_handle Attach(const std::string& path, const std::string& charset = {}, bool asyncWrites = false,
                     std::uint32_t pageBuffers = 0, const std::string& password = {}) {
    auto attach = Fn<ISC_STATUS(ISC_EXPORT*)(ISC_STATUS*, short, const ISC_SCHAR*, isc_db_handle*, short,
                                             const ISC_SCHAR*)>("isc_attach_database");
    // The parameter block is the version byte, then each item as tag, one length byte and its
    // bytes. Empty values are skipped, so the user name is always sent and the charset and
    // password only when given: "UTF8" adds the tag, 4, U, T, F, 8.
    std::string dpb;
    dpb.push_back(isc_dpb_version1);
    const std::pair<int, std::string> items[] = {{isc_dpb_user_name, "SYSDBA"}, {isc_dpb_lc_ctype, charset},
                                                 {isc_dpb_password, password}};
    for (const auto& [item, value] : items) {
        if (value.empty()) continue;
        dpb.push_back(static_cast<char>(item));
        dpb.push_back(static_cast<char>(value.size()));
        dpb += value;
    }
    // Forced writes with a one-byte value of 0, which turns them off.
    if (asyncWrites) dpb += std::string{char(isc_dpb_force_write), 1, 0};
    if (pageBuffers) {
        // Tag, length 4, then the count in little-endian order: 256 becomes 00 01 00 00.
        dpb += std::string{char(isc_dpb_set_page_buffers), 4};
        for (int shift = 0; shift < 32; shift += 8) dpb.push_back(static_cast<char>((pageBuffers >> shift) & 0xff));
    }
    ISC_STATUS_ARRAY status{};
    isc_db_handle db = 0;
    attach(status, static_cast<short>(path.size()), path.c_str(), &db, static_cast<short>(dpb.size()), dpb.data());
    Check(status, "attach " + path);
    return db;
}

void Detach(isc_db_handle& db) {
    ISC_STATUS_ARRAY status{};
    // The status is ignored so this can run from destructors; zeroing the handle makes a second
    // call do nothing.
    if (db) Fn<ISC_STATUS(ISC_EXPORT*)(ISC_STATUS*, isc_db_handle*)>("isc_detach_database")(status, &db);
    db = 0;
}

// A statement of one helper call, dropped when it goes.
class Statement {
public:
    explicit Statement(isc_db_handle* db) {
        ISC_STATUS_ARRAY status{};
        Fn<ISC_STATUS(ISC_EXPORT*)(ISC_STATUS*, isc_db_handle*, isc_stmt_handle*)>("isc_dsql_allocate_statement")(
            status, db, &stmt_);
        Check(status, "allocate statement");
    }
    ~Statement() {
        ISC_STATUS_ARRAY status{};
        // DSQL_drop frees the handle itself; errors are ignored so the destructor never throws.
        Fn<ISC_STATUS(ISC_EXPORT*)(ISC_STATUS*, isc_stmt_handle*, unsigned short)>("isc_dsql_free_statement")(
            status, &stmt_, DSQL_drop);
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Prepares the statement, its first outputs described into Sqlda.
    void prepare(isc_tr_handle* tr, const std::string& sql, XSQLDA* sqlda) {
        ISC_STATUS_ARRAY status{};
        // The length 0 tells the client the text ends at its null byte; the engine fills at most
        // sqln slots of sqlda and sets sqld to the real number of outputs.
        Fn<ISC_STATUS(ISC_EXPORT*)(ISC_STATUS*, isc_tr_handle*, isc_stmt_handle*, unsigned short, const ISC_SCHAR*,
                                   unsigned short, XSQLDA*)>("isc_dsql_prepare")(status, tr, &stmt_, 0, sql.c_str(),
                                                                               SQL_DIALECT_V6, sqlda);
        Check(status, sql);
    }
    isc_stmt_handle* handle() { return &stmt_; }

private:
    isc_stmt_handle stmt_ = 0;
};

// An attachment for the duration of one helper call.
class Attachment {
public:
    // The attachment uses no connection character set and none of Attach's other options.
    explicit Attachment(const std::string& path) : db_(Attach(path)) {}
    ~Attachment() { Detach(db_); }
    isc_db_handle* handle() { return &db_; }

private:
    isc_db_handle db_ = 0;
};

class Transaction {
public:
    explicit Transaction(isc_db_handle* db) {
        auto start = Fn<ISC_STATUS(ISC_EXPORT*)(ISC_STATUS*, isc_tr_handle*, short, ...)>("isc_start_transaction");
        ISC_STATUS_ARRAY status{};
        // One database handle, with an empty parameter block, so the transaction takes the
        // engine's default settings.
        start(status, &tr_, 1, db, 0, nullptr);
        Check(status, "start transaction");
    }
    ~Transaction() {
        // Anything not committed is rolled back here, whether or not an exception is on its way.
        if (tr_) {
            ISC_STATUS_ARRAY status{};
            Fn<ISC_STATUS(ISC_EXPORT*)(ISC_STATUS*, isc_tr_handle*)>("isc_rollback_transaction")(status, &tr_);
        }
    }
    void commit() {
        ISC_STATUS_ARRAY status{};
        Fn<ISC_STATUS(ISC_EXPORT*)(ISC_STATUS*, isc_tr_handle*)>("isc_commit_transaction")(status, &tr_);
        // If the commit fails, Check throws before tr_ is cleared, so the destructor still rolls
        // back.
        Check(status, "commit");
        tr_ = 0;
    }
    isc_tr_handle* handle() { return &tr_; }

private:
    isc_tr_handle tr_ = 0;
};

// Settings kept in the database file, which its copies take along: no test waits for the disk at its commits,
// and an attachment that opens the database takes a page cache sized for a test's few pages instead of the
// server's default of thousands.
void SetTemplateOptions(const std::string& path) {
    // With the template's 8192-byte pages, 256 buffers make a cache of 2 MiB.
    constexpr std::uint32_t kPageBuffers = 256;
    // An attachment with these options writes them into the file; nothing else is needed, so it
    // detaches at once.
    isc_db_handle db = Attach(path, {}, true, kPageBuffers);
    Detach(db);
}

void CreateDatabaseFile(const std::string& path, const std::string& charset) {
    auto execImmediate = Fn<ISC_STATUS(ISC_EXPORT*)(ISC_STATUS*, isc_db_handle*, isc_tr_handle*, unsigned short,
                                                    const ISC_SCHAR*, unsigned short, const XSQLDA*)>(
        "isc_dsql_execute_immediate");
    isc_db_handle db = 0;
    isc_tr_handle tr = 0;
    const std::string sql = "CREATE DATABASE '" + path + "' USER 'SYSDBA' PAGE_SIZE 8192 DEFAULT CHARACTER SET " + charset;
    ISC_STATUS_ARRAY status{};
    // With db and tr both 0, CREATE DATABASE returns a new attachment in db, which must be
    // detached before the file is reattached or copied.
    execImmediate(status, &db, &tr, 0, sql.c_str(), SQL_DIALECT_V6, nullptr);
    Check(status, "create database " + path);
    Fn<ISC_STATUS(ISC_EXPORT*)(ISC_STATUS*, isc_db_handle*)>("isc_detach_database")(status, &db);
    Check(status, "detach");
    SetTemplateOptions(path);
}

// Fresh databases are copies of one made per character set and process: a copy of a closed database file is a
// database of its own, and costs a fraction of what the engine's creation does.
class DatabaseTemplates {
public:
    static DatabaseTemplates& instance() {
        // Its TempDir holds the template files and removes them when the process ends.
        static DatabaseTemplates templates;
        return templates;
    }

    void copyTo(const std::string& path, const std::string& charset) {
        // The lock covers both making and copying, so two threads neither create the same
        // character set's template twice nor copy one still being made.
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = made_.find(charset);
        if (it == made_.end()) {
            // Files are numbered by the templates made so far: the first is template-0.fdb.
            const fs::path file = dir_.path() / ("template-" + std::to_string(made_.size()) + ".fdb");
            CreateDatabaseFile(file.string(), charset);
            it = made_.emplace(charset, file).first;
        }
        // With default options copy_file throws if path already exists.
        fs::copy_file(it->second, path);
    }

private:
    TempDir dir_;
    std::mutex mutex_;
    std::map<std::string, fs::path> made_;
};

}  // namespace

void CreateDatabase(const std::string& path, const std::string& charset) {
    // This check gives a clearer message than the filesystem error copy_file would throw for the
    // same case.
    if (fs::exists(path)) throw std::runtime_error("create database " + path + ": the file exists");
    DatabaseTemplates::instance().copyTo(path, charset);
}

void ExecuteStatements(const std::string& path, const std::vector<std::string>& statements) {
    auto execImmediate = Fn<ISC_STATUS(ISC_EXPORT*)(ISC_STATUS*, isc_db_handle*, isc_tr_handle*, unsigned short,
                                                    const ISC_SCHAR*, unsigned short, const XSQLDA*)>(
        "isc_dsql_execute_immediate");
    Attachment att(path);
    for (const auto& sql : statements) {
        // Each statement commits on its own: when one fails, the ones before it stay committed and
        // only its own transaction is rolled back.
        Transaction tr(att.handle());
        ISC_STATUS_ARRAY status{};
        execImmediate(status, att.handle(), tr.handle(), 0, sql.c_str(), SQL_DIALECT_V6, nullptr);
        Check(status, sql);
        tr.commit();
    }
}

namespace {

// The whole value of a blob.
std::string ReadBlob(isc_db_handle* db, isc_tr_handle* tr, ISC_QUAD id, const std::string& sql) {
    ISC_STATUS_ARRAY status{};
    isc_blob_handle blob = 0;
    Fn<ISC_STATUS(ISC_EXPORT*)(ISC_STATUS*, isc_db_handle*, isc_tr_handle*, isc_blob_handle*, ISC_QUAD*,
                               ISC_USHORT, const ISC_UCHAR*)>("isc_open_blob2")(status, db, tr, &blob, &id, 0,
                                                                                nullptr);
    Check(status, sql);
    std::string value;
    char piece[32768];
    for (;;) {
        unsigned short got = 0;
        const ISC_STATUS rc = Fn<ISC_STATUS(ISC_EXPORT*)(ISC_STATUS*, isc_blob_handle*, unsigned short*,
                                                         unsigned short, ISC_SCHAR*)>("isc_get_segment")(
            status, &blob, &got, sizeof piece, piece);
        // isc_get_segment returns isc_segstr_eof after the last segment; isc_segment means the
        // segment did not fit, and its first part came back in piece, so it is appended and
        // reading goes on.
        if (rc == isc_segstr_eof) break;
        if (rc != 0 && status[1] != isc_segment) Check(status, sql);
        value.append(piece, got);
    }
    // The close status is not checked.
    Fn<ISC_STATUS(ISC_EXPORT*)(ISC_STATUS*, isc_blob_handle*)>("isc_close_blob")(status, &blob);
    return value;
}

}  // namespace

std::string QueryScalar(const std::string& path, const std::string& sql) {
    Attachment att(path);
    Transaction tr(att.handle());
    Statement statement(att.handle());
    std::vector<char> sqldaMem(XSQLDA_LENGTH(1));
    auto* sqlda = reinterpret_cast<XSQLDA*>(sqldaMem.data());
    sqlda->version = SQLDA_VERSION1;
    sqlda->sqln = 1;
    // Only the first output is described; any further outputs are never bound.
    statement.prepare(tr.handle(), sql, sqlda);
    ISC_STATUS_ARRAY status{};
    char buffer[4100] = {};
    short nullInd = 0;
    // Adding 1 marks the value nullable so the engine fills nullInd; asking for VARYING makes the
    // server convert any type to text, up to 4000 bytes, and buffer leaves room for the 2-byte
    // length.
    sqlda->sqlvar[0].sqltype = SQL_VARYING + 1;
    sqlda->sqlvar[0].sqllen = 4000;
    sqlda->sqlvar[0].sqlsubtype = 0;
    sqlda->sqlvar[0].sqlscale = 0;
    sqlda->sqlvar[0].sqldata = buffer;
    sqlda->sqlvar[0].sqlind = &nullInd;
    Fn<ISC_STATUS(ISC_EXPORT*)(ISC_STATUS*, isc_tr_handle*, isc_stmt_handle*, unsigned short, const XSQLDA*)>(
        "isc_dsql_execute")(status, tr.handle(), statement.handle(), 1, nullptr);
    Check(status, sql);
    // The output SQLDA goes to the fetch rather than to the execute, and only one row is fetched;
    // 100 means there was no row, which leaves result empty.
    const ISC_STATUS rc = Fn<ISC_STATUS(ISC_EXPORT*)(ISC_STATUS*, isc_stmt_handle*, unsigned short, const XSQLDA*)>(
        "isc_dsql_fetch")(status, statement.handle(), 1, sqlda);
    std::string result;
    if (rc == 0) {
        // A VARYING value starts with its length in two bytes in native order, followed by the
        // text.
        const auto len = *reinterpret_cast<unsigned short*>(buffer);
        result = nullInd ? "<null>" : std::string(buffer + 2, len);
    } else if (rc != 100) {
        Check(status, sql);
    }
    return result;
}

std::uint32_t AttachDatabase(const std::string& path, const std::string& charset, const std::string& password) {
    return Attach(path, charset, false, 0, password);
}

ClientSession::ClientSession(const std::string& path, const std::string& charset, const std::string& password)
    : db_(Attach(path, charset, true, 0, password)) {}

ClientSession::~ClientSession() {
    // Detach needs an isc_db_handle reference, and db_ is a std::uint32_t.
    isc_db_handle db = db_;
    Detach(db);
}

std::vector<ClientSession::Row> ClientSession::query(const std::string& sql) { return run(sql, {}, false); }

std::vector<ClientSession::Row> ClientSession::query(const std::string& sql, const std::vector<std::string>& params) {
    return run(sql, params, false);
}

std::vector<ClientSession::Row> ClientSession::queryAsDescribed(const std::string& sql) { return run(sql, {}, true); }

std::vector<ClientSession::Row> ClientSession::run(const std::string& sql, const std::vector<std::string>& params,
                                                   bool asDescribed) {
    using SqldaFn = ISC_STATUS(ISC_EXPORT*)(ISC_STATUS*, isc_stmt_handle*, unsigned short, XSQLDA*);
    isc_db_handle db = db_;
    Transaction tr(&db);
    Statement statement(&db);
    isc_stmt_handle* stmt = statement.handle();
    std::vector<char> sqldaMem(XSQLDA_LENGTH(1));
    // The lambda reads the pointer afresh each time, because assign below may move sqldaMem.
    auto sqlda = [&] { return reinterpret_cast<XSQLDA*>(sqldaMem.data()); };
    sqlda()->version = SQLDA_VERSION1;
    sqlda()->sqln = 1;
    statement.prepare(tr.handle(), sql, sqlda());
    ISC_STATUS_ARRAY status{};
    const int columns = sqlda()->sqld;
    // Prepare described only the first output; with more, the SQLDA is rebuilt with a slot for
    // each and described again.
    if (columns > 1) {
        sqldaMem.assign(XSQLDA_LENGTH(columns), 0);
        sqlda()->version = SQLDA_VERSION1;
        sqlda()->sqln = static_cast<short>(columns);
        Fn<SqldaFn>("isc_dsql_describe")(status, stmt, 1, sqlda());
        Check(status, sql);
    }
    // Each parameter a VARYING of its bytes, in the character set the statement describes.
    std::vector<char> paramsMem(XSQLDA_LENGTH(std::max<std::size_t>(params.size(), 1)));
    auto* in = reinterpret_cast<XSQLDA*>(paramsMem.data());
    in->version = SQLDA_VERSION1;
    in->sqln = static_cast<short>(std::max<std::size_t>(params.size(), 1));
    Fn<SqldaFn>("isc_dsql_describe_bind")(status, stmt, 1, in);
    Check(status, sql);
    if (in->sqld != static_cast<short>(params.size())) throw std::runtime_error("parameter count differs: " + sql);
    std::vector<std::vector<char>> paramBuffers;
    std::vector<short> paramNulls(params.size(), 0);
    for (std::size_t i = 0; i < params.size(); ++i) {
        // Longer parameters are refused before anything is bound.
        if (params[i].size() > 32765) throw std::runtime_error("parameter too long: " + sql);
        std::vector<char>& b = paramBuffers.emplace_back(params[i].size() + 2);
        const auto len = static_cast<unsigned short>(params[i].size());
        std::memcpy(b.data(), &len, 2);
        std::memcpy(b.data() + 2, params[i].data(), params[i].size());
        XSQLVAR& v = in->sqlvar[i];
        // Every parameter is bound as nullable VARYING whatever type was described, and since
        // paramNulls stays 0, none is ever NULL.
        v.sqltype = SQL_VARYING + 1;
        v.sqllen = static_cast<short>(len);
        v.sqldata = b.data();
        v.sqlind = &paramNulls[i];
    }
    // Every column read as a VARYING: the server converts it to text. A text column kept as described; one longer
    // than the client binds in one value (its length is 16 bits without sign) as the blob the server makes of it.
    constexpr short kTextRoom = 8192;
    std::vector<std::vector<char>> buffers(static_cast<std::size_t>(columns));
    std::vector<short> nulls(static_cast<std::size_t>(columns));
    std::vector<int> fixedBytes(static_cast<std::size_t>(columns), -1);
    std::vector<bool> asBlob(static_cast<std::size_t>(columns), false);
    for (int i = 0; i < columns; ++i) {
        XSQLVAR& v = sqlda()->sqlvar[i];
        // Clears the nullable bit, leaving the base type.
        const short type = static_cast<short>(v.sqltype & ~1);
        // sqllen is a short, so a described length above 32767 can only be seen as unsigned: 40000
        // is stored as -25536.
        if (asDescribed && (type == SQL_TEXT || type == SQL_VARYING) && static_cast<unsigned short>(v.sqllen) > 32767) {
            // The low byte of sqlsubtype is the character set; character set 1 becomes a blob of
            // subtype 0 and any other a blob of subtype 1, with the character set in sqlscale.
            const short charset = static_cast<short>(v.sqlsubtype & 0xFF);
            v.sqltype = SQL_BLOB + 1;
            v.sqlsubtype = charset == 1 ? 0 : 1;
            v.sqlscale = charset;
            // The column then carries only the 8-byte blob id, which ReadBlob follows after the
            // fetch.
            v.sqllen = sizeof(ISC_QUAD);
            asBlob[static_cast<std::size_t>(i)] = true;
        } else if (asDescribed && (type == SQL_TEXT || type == SQL_VARYING)) {
            // Keeps the described type and length and only adds the nullable bit; a fixed text has
            // no length prefix, so its whole described length is recorded.
            v.sqltype = static_cast<short>(type + 1);
            if (type == SQL_TEXT) fixedBytes[static_cast<std::size_t>(i)] = v.sqllen;
        } else {
            // Other columns, and every column unless asDescribed, become nullable VARYING of 8192
            // bytes, converted to text by the server.
            v.sqltype = SQL_VARYING + 1;
            v.sqllen = kTextRoom;
            v.sqlscale = 0;
            v.sqlsubtype = 0;
        }
        // Two more bytes for the length prefix of a VARYING.
        buffers[static_cast<std::size_t>(i)].assign(static_cast<std::size_t>(v.sqllen) + 2, '\0');
        v.sqldata = buffers[static_cast<std::size_t>(i)].data();
        v.sqlind = &nulls[static_cast<std::size_t>(i)];
    }
    // A statement that returns no rows gives its outputs (a procedure's, a RETURNING clause's) as its one row.
    const char typeItem[] = {isc_info_sql_stmt_type};
    char typeReply[16] = {};
    Fn<ISC_STATUS(ISC_EXPORT*)(ISC_STATUS*, isc_stmt_handle*, short, const ISC_SCHAR*, short, ISC_SCHAR*)>(
        "isc_dsql_sql_info")(status, stmt, sizeof typeItem, typeItem, sizeof typeReply, typeReply);
    Check(status, sql);
    // The reply is the item byte, a two-byte length and the value, whose first byte typeReply[3]
    // holds; a reply that does not start with the item is taken as a SELECT.
    const int type = typeReply[0] == isc_info_sql_stmt_type ? typeReply[3] : isc_info_sql_stmt_select;
    const bool cursor = type == isc_info_sql_stmt_select || type == isc_info_sql_stmt_select_for_upd;
    Fn<ISC_STATUS(ISC_EXPORT*)(ISC_STATUS*, isc_tr_handle*, isc_stmt_handle*, unsigned short, const XSQLDA*,
                               const XSQLDA*)>("isc_dsql_execute2")(status, tr.handle(), stmt, 1,
                                                                    params.empty() ? nullptr : in,
                                                                    cursor || columns == 0 ? nullptr : sqlda());
    Check(status, sql);
    std::vector<Row> rows;
    for (bool first = true;; first = false) {
        // Statements without a cursor make one pass, or none when they have no outputs; a cursor
        // loops until the fetch returns 100.
        if (!cursor && (!first || columns == 0)) break;
        // Without a cursor there is nothing to fetch: execute2 has already filled the buffers.
        const ISC_STATUS rc = cursor ? Fn<SqldaFn>("isc_dsql_fetch")(status, stmt, 1, sqlda()) : 0;
        if (rc == 100) break;
        if (rc != 0) Check(status, sql);
        Row& row = rows.emplace_back();
        for (int i = 0; i < columns; ++i) {
            const auto& b = buffers[static_cast<std::size_t>(i)];
            const int fixed = fixedBytes[static_cast<std::size_t>(i)];
            unsigned short len = 0;
            std::memcpy(&len, b.data(), 2);
            if (nulls[static_cast<std::size_t>(i)])
                row.emplace_back(std::nullopt);
            else if (asBlob[static_cast<std::size_t>(i)])
                row.emplace_back(ReadBlob(&db, tr.handle(), *reinterpret_cast<const ISC_QUAD*>(b.data()), sql));
            else if (fixed >= 0)
                row.emplace_back(std::string(b.data(), static_cast<std::size_t>(fixed)));
            else
                row.emplace_back(std::string(b.data() + 2, len));
        }
    }
    return rows;
}

std::vector<std::pair<std::string, bool>> ClientSession::describeOutputs(const std::string& sql) {
    isc_db_handle db = db_;
    Transaction tr(&db);
    Statement statement(&db);
    // A fixed SQLDA of 1000 slots; a statement with more outputs throws instead of being cut
    // short.
    constexpr short kRoom = 1000;
    std::vector<char> sqldaMem(XSQLDA_LENGTH(kRoom), 0);
    auto* sqlda = reinterpret_cast<XSQLDA*>(sqldaMem.data());
    sqlda->version = SQLDA_VERSION1;
    sqlda->sqln = kRoom;
    statement.prepare(tr.handle(), sql, sqlda);
    if (sqlda->sqld > kRoom) throw std::runtime_error("too many outputs: " + sql);
    std::vector<std::pair<std::string, bool>> outputs;
    for (int i = 0; i < sqlda->sqld; ++i) {
        const XSQLVAR& v = sqlda->sqlvar[i];
        // sqlname is not null-terminated, so its stated length is used; the low bit of sqltype
        // marks an output that can be NULL.
        outputs.emplace_back(std::string(v.sqlname, static_cast<std::size_t>(v.sqlname_length)), (v.sqltype & 1) != 0);
    }
    return outputs;
}

std::string Hex(const std::string& s) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string r;
    for (unsigned char c : s) {
        // High nibble first, in upper case: "A\n" gives "410A".
        r += kDigits[c >> 4];
        r += kDigits[c & 15];
    }
    return r;
}

void TempDatabaseTest::SetUp() {
    // FAIL returns from SetUp, so no database is made when the client library is missing.
    if (!ClientLibrary::instance().available())
        FAIL() << "Firebird client library missing: " << ClientLibrary::instance().loadError();
    // Each fixture has a TempDir of its own, so every test gets a file named test.fdb in a fresh
    // folder, removed along with the fixture.
    dbPath_ = (dir_.path() / "test.fdb").string();
    CreateDatabase(dbPath_);
}

}  // namespace kes::test

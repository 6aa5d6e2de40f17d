/*
 * Loads the Firebird client library at run time and wraps its C handles in small owning classes
 * for the benchmark. ClientApi resolves every entry point once, and each wrapper calls the library
 * through that single instance. Every call fills a status vector that Check turns into an
 * exception. A Statement needs an attached Database and a started Transaction, and both must
 * outlive it because it keeps references to them. Its constructor prepares the SQL, then sizes and
 * allocates the output and input descriptor areas, and only after that may execute and fetch run.
 */
#include "bench/plain_client.h"

#include <dlfcn.h>

#include <cstring>

namespace bench {

namespace {

// Transaction parameters: a writable transaction with concurrency (snapshot) isolation that waits
// on lock conflicts.
const char kTpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_concurrency, isc_tpb_wait};

// Appends one item as tag, one length byte and the raw bytes, so the text must stay under 256
// bytes or the length byte wraps.
void AddDpbText(std::vector<char>& dpb, char item, const std::string& text) {
    dpb.push_back(item);
    dpb.push_back(static_cast<char>(text.size()));
    dpb.insert(dpb.end(), text.begin(), text.end());
}

// UTF8 as the connection character set, as the driver's "ServerCharSet": both sides get the same bytes.
std::vector<char> AttachDpb() {
    // The version byte must come first, ahead of every item.
    std::vector<char> dpb = {isc_dpb_version1};
    AddDpbText(dpb, isc_dpb_user_name, "SYSDBA");
    AddDpbText(dpb, isc_dpb_lc_ctype, "UTF8");
    return dpb;
}

// Bytes each variable's data buffer needs; a VARCHAR value carries a 2-byte length prefix ahead of
// its sqllen bytes.
int VarBufferSize(const XSQLVAR& v) {
    // The low bit of sqltype is the nullable flag, so it is masked off before the type is
    // compared.
    switch (v.sqltype & ~1) {
        case SQL_VARYING: return v.sqllen + 2;
        default: return v.sqllen;
    }
}

}  // namespace

ClientApi::ClientApi() {
    // The versioned soname is tried first, and the unversioned name is the fallback.
    for (const char* name : {"libfbclient.so.2", "libfbclient.so"}) {
        handle_ = dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (handle_) break;
    }
    if (!handle_) throw std::runtime_error("cannot load the Firebird client library");
// Each name in KES_BENCH_CLIENT_LIST is looked up, and the constructor throws at the first one the
// library does not export, so no member is ever left null.
#define KES_BENCH_CLIENT_RESOLVE(name)                                                      \
    name = reinterpret_cast<decltype(&::name)>(dlsym(handle_, #name));                      \
    if (!name) throw std::runtime_error("the client library lacks " #name);
    KES_BENCH_CLIENT_LIST(KES_BENCH_CLIENT_RESOLVE)
#undef KES_BENCH_CLIENT_RESOLVE
}

const ClientApi& ClientApi::instance() {
    // A function-local static, so it is built once and thread-safely on first use; if the
    // constructor throws, the next call tries again.
    static const ClientApi api;
    return api;
}

void Check(const ISC_STATUS* status, const char* what) {
    // An error vector starts with 1 followed by a nonzero code, and anything else is treated as
    // success.
    if (status[0] != 1 || status[1] == 0) return;
    std::string text = what;
    char buf[512];
    const ISC_STATUS* p = status;
    // fb_interpret moves p past each message it formats, so the loop collects the whole chain,
    // e.g. "isc_dsql_prepare: <error>: <detail>".
    while (ClientApi::instance().fb_interpret(buf, sizeof buf, &p) > 0) {
        text += ": ";
        text += buf;
    }
    throw std::runtime_error(text);
}

SqlDa::SqlDa(int count) {
    // The buffer is kept in 8-byte words so the XSQLDA is aligned; the byte length rounds up, so
    // 100 bytes become 13 words.
    raw_.assign((XSQLDA_LENGTH(count) + 7) / 8, 0);
    get()->version = SQLDA_VERSION1;
    get()->sqln = static_cast<short>(count);
}

bool SqlDa::fit() {
    const int n = get()->sqld;
    // sqld is the count the server described; when it exceeds the slots held in sqln, the area is
    // rebuilt with zeroed variables and the caller has to describe again.
    if (n <= get()->sqln) return false;
    raw_.assign((XSQLDA_LENGTH(n) + 7) / 8, 0);
    get()->version = SQLDA_VERSION1;
    get()->sqln = static_cast<short>(n);
    return true;
}

void SqlDa::allocate() {
    const int n = get()->sqld;
    data_.assign(static_cast<std::size_t>(n), {});
    nulls_.assign(static_cast<std::size_t>(n), 0);
    for (int i = 0; i < n; ++i) {
        XSQLVAR& v = var(i);
        // One spare word is added beyond the rounded size; a VARCHAR(10) needs 12 bytes, which
        // gives 2 + 1 = 3 words.
        data_[static_cast<std::size_t>(i)].assign(static_cast<std::size_t>(VarBufferSize(v) + 7) / 8 + 1, 0);
        v.sqldata = reinterpret_cast<ISC_SCHAR*>(data_[static_cast<std::size_t>(i)].data());
        v.sqlind = &nulls_[static_cast<std::size_t>(i)];
        // Setting the nullable bit makes the client always use sqlind, even for NOT NULL columns.
        v.sqltype = static_cast<short>(v.sqltype | 1);
    }
}

void Database::Create(const std::string& path) {
    ISC_STATUS_ARRAY status;
    isc_db_handle db = 0;
    isc_tr_handle tr = 0;
    const std::string sql = "CREATE DATABASE '" + path + "' USER 'SYSDBA' PAGE_SIZE 16384 DEFAULT CHARACTER SET UTF8";
    // With zero handles, CREATE DATABASE both creates the file and attaches to it through db,
    // which is then detached.
    ClientApi::instance().isc_dsql_execute_immediate(status, &db, &tr, 0, sql.c_str(), SQL_DIALECT_V6, nullptr);
    Check(status, "CREATE DATABASE");
    ClientApi::instance().isc_detach_database(status, &db);
}

Database::Database(const std::string& path) {
    ISC_STATUS_ARRAY status;
    const std::vector<char> dpb = AttachDpb();
    ClientApi::instance().isc_attach_database(status, 0, path.c_str(), &db_, static_cast<short>(dpb.size()), dpb.data());
    Check(status, "isc_attach_database");
}

Database::~Database() {
    ISC_STATUS_ARRAY status;
    if (db_) ClientApi::instance().isc_detach_database(status, &db_);
}

void Database::execute(const std::string& sql) {
    // If Check throws, the destructor of tr rolls the statement back.
    Transaction tr(*this);
    ISC_STATUS_ARRAY status;
    ClientApi::instance().isc_dsql_execute_immediate(status, &db_, tr.handle(), 0, sql.c_str(), SQL_DIALECT_V6, nullptr);
    Check(status, sql.c_str());
    tr.commit();
}

Transaction::Transaction(Database& db) {
    ISC_STATUS_ARRAY status;
    ClientApi::instance().isc_start_transaction(status, &tr_, 1, db.handle(), static_cast<unsigned short>(sizeof kTpb),
                                                kTpb);
    Check(status, "isc_start_transaction");
}

Transaction::~Transaction() {
    ISC_STATUS_ARRAY status;
    // After a successful commit the client zeroes tr_, so only an uncommitted transaction is
    // rolled back here.
    if (tr_) ClientApi::instance().isc_rollback_transaction(status, &tr_);
}

void Transaction::commit() {
    ISC_STATUS_ARRAY status;
    ClientApi::instance().isc_commit_transaction(status, &tr_);
    Check(status, "isc_commit_transaction");
}

Statement::Statement(Database& db, Transaction& tr, const std::string& sql) : db_(db), tr_(tr) {
    const ClientApi& api = ClientApi::instance();
    ISC_STATUS_ARRAY status;
    api.isc_dsql_allocate_statement(status, db_.handle(), &stmt_);
    Check(status, "isc_dsql_allocate_statement");
    // The prepare fills out_ with up to its 8 slots; more columns make fit grow the area and a
    // second describe fill it.
    api.isc_dsql_prepare(status, tr_.handle(), &stmt_, 0, sql.c_str(), SQL_DIALECT_V6, out_.get());
    Check(status, "isc_dsql_prepare");
    if (out_.fit()) {
        api.isc_dsql_describe(status, &stmt_, SQLDA_VERSION1, out_.get());
        Check(status, "isc_dsql_describe");
    }
    out_.allocate();
    // The input area is described before fit, because a fresh area only learns the parameter count
    // from the server.
    api.isc_dsql_describe_bind(status, &stmt_, SQLDA_VERSION1, in_.get());
    Check(status, "isc_dsql_describe_bind");
    if (in_.fit()) {
        api.isc_dsql_describe_bind(status, &stmt_, SQLDA_VERSION1, in_.get());
        Check(status, "isc_dsql_describe_bind");
    }
    in_.allocate();
}

Statement::~Statement() {
    ISC_STATUS_ARRAY status;
    if (stmt_) ClientApi::instance().isc_dsql_free_statement(status, &stmt_, DSQL_drop);
}

void Statement::execute() {
    ISC_STATUS_ARRAY status;
    ClientApi::instance().isc_dsql_execute(status, tr_.handle(), &stmt_, SQLDA_VERSION1,
                                           in_.count() ? in_.get() : nullptr);
    Check(status, "isc_dsql_execute");
}

bool Statement::fetch() {
    ISC_STATUS_ARRAY status;
    const ISC_STATUS rc = ClientApi::instance().isc_dsql_fetch(status, &stmt_, SQLDA_VERSION1, out_.get());
    // 100 is the client's end-of-cursor code; it is tested before Check so the end is not raised
    // as an error.
    if (rc == 100) return false;
    Check(status, "isc_dsql_fetch");
    return true;
}

}  // namespace bench

#pragma once
// The client library driven directly, for the benchmark's reference loops and its database set-up.

#include <ibase.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

// The client's entry points, resolved from libfbclient with dlopen.
struct ClientApi {
#define KES_BENCH_CLIENT_LIST(X)                                                                              \
    X(isc_attach_database) X(isc_detach_database) X(isc_dsql_execute_immediate) X(isc_start_transaction)       \
    X(isc_commit_transaction) X(isc_rollback_transaction) X(isc_dsql_allocate_statement) X(isc_dsql_prepare)    \
    X(isc_dsql_describe) X(isc_dsql_describe_bind) X(isc_dsql_execute) X(isc_dsql_fetch)                       \
    X(isc_dsql_free_statement) X(isc_open_blob2) X(isc_get_segment) X(isc_close_blob) X(isc_create_blob2)      \
    X(isc_put_segment) X(fb_interpret)
#define KES_BENCH_CLIENT_MEMBER(name) decltype(&::name) name = nullptr;
    KES_BENCH_CLIENT_LIST(KES_BENCH_CLIENT_MEMBER)
#undef KES_BENCH_CLIENT_MEMBER

    static const ClientApi& instance();

private:
    ClientApi();
    void* handle_ = nullptr;
};

// Throws std::runtime_error with the client's text when the status vector holds an error.
void Check(const ISC_STATUS* status, const char* what);

// An XSQLDA with buffers for every variable, as described by the client.
class SqlDa {
public:
    explicit SqlDa(int count);
    XSQLDA* get() noexcept { return reinterpret_cast<XSQLDA*>(raw_.data()); }
    XSQLVAR& var(int i) noexcept { return get()->sqlvar[i]; }
    int count() const noexcept { return reinterpret_cast<const XSQLDA*>(raw_.data())->sqld; }
    // Grows to the described count when larger; true when it had to.
    bool fit();
    // Points every variable at its own data and null-indicator storage.
    void allocate();

private:
    std::vector<std::uint64_t> raw_;
    std::vector<std::vector<std::uint64_t>> data_;
    std::vector<short> nulls_;
};

class Database {
public:
    // Attaches to an existing database file (embedded engine, user SYSDBA).
    explicit Database(const std::string& path);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Creates the database file (fails when it exists).
    static void Create(const std::string& path);

    isc_db_handle* handle() noexcept { return &db_; }
    // Runs a statement in its own transaction.
    void execute(const std::string& sql);

private:
    isc_db_handle db_ = 0;
};

class Transaction {
public:
    explicit Transaction(Database& db);
    ~Transaction();  // rolls back when not committed
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    isc_tr_handle* handle() noexcept { return &tr_; }
    void commit();

private:
    isc_tr_handle tr_ = 0;
};

class Statement {
public:
    Statement(Database& db, Transaction& tr, const std::string& sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    SqlDa& output() noexcept { return out_; }
    SqlDa& input() noexcept { return in_; }
    void execute();
    // False at the end of the rows.
    bool fetch();
    isc_stmt_handle* handle() noexcept { return &stmt_; }

private:
    Database& db_;
    Transaction& tr_;
    isc_stmt_handle stmt_ = 0;
    SqlDa out_{8};
    SqlDa in_{8};
};

}  // namespace bench

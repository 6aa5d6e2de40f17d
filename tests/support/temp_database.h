#pragma once
// Fresh embedded Firebird databases for tests: created in a temporary folder, removed afterwards.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace kes::test {

// A temporary folder removed with everything in it when the object goes, by the process that made it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    pid_t owner_;
};

// Direct access to the Firebird client library, independent of the driver under test.
class ClientLibrary {
public:
    static ClientLibrary& instance();
    bool available() const { return handle_ != nullptr; }
    void* symbol(const char* name) const;
    const std::string& loadError() const { return error_; }

private:
    ClientLibrary();
    void* handle_ = nullptr;
    std::string error_;
};

// An attachment of the client library as a plain client makes it (user SYSDBA, the given connection character set; a
// password for a database name that goes through the TCP server): its handle, which the caller detaches. Failures
// throw std::runtime_error with the client's text.
std::uint32_t AttachDatabase(const std::string& path, const std::string& charset, const std::string& password);

// Runs statements against a database file with the client library (embedded engine, user SYSDBA).
// Each statement runs in its own transaction; failures throw std::runtime_error with the client's text.
void CreateDatabase(const std::string& path, const std::string& charset = "UTF8");
void ExecuteStatements(const std::string& path, const std::vector<std::string>& statements);
// First column of the first row of a query, as text ("" for no row, "<null>" for null).
std::string QueryScalar(const std::string& path, const std::string& sql);

// An attachment of the client library that stays open across queries (embedded engine, user SYSDBA, the given
// connection character set; a password for a database name that goes through the TCP server). Each query runs in a transaction of its own, so it sees what was committed before.
// It turns the database's forced writes off: a test that commits at every step need not wait for the disk.
class ClientSession {
public:
    using Row = std::vector<std::optional<std::string>>;  // each column as text, nullopt for null

    explicit ClientSession(const std::string& path, const std::string& charset = "UTF8",
                           const std::string& password = "");
    ~ClientSession();
    ClientSession(const ClientSession&) = delete;
    ClientSession& operator=(const ClientSession&) = delete;

    // Every row of a query, each column converted to text by the server; throws std::runtime_error with the
    // client's text on failure. A statement that returns no rows gives its outputs as one row (none without
    // outputs); its work is undone.
    std::vector<Row> query(const std::string& sql);
    // The same with parameters, each bound as a text of the bytes given (in the character set the statement gives
    // it: OCTETS takes them as they are).
    std::vector<Row> query(const std::string& sql, const std::vector<std::string>& params);
    // The rows as a plain client reads them: each text column in the type and length the engine describes (a fixed
    // text with its padding); the engine's refusal to hand a value on in that length throws. A text longer than the
    // client binds in one value (32,767 bytes) is read whole as the blob the engine makes of it.
    std::vector<Row> queryAsDescribed(const std::string& sql);
    // Each output of a statement by its name, and whether the engine describes it as taking NULL.
    std::vector<std::pair<std::string, bool>> describeOutputs(const std::string& sql);

private:
    std::vector<Row> run(const std::string& sql, const std::vector<std::string>& params, bool asDescribed);
    std::uint32_t db_ = 0;
};

// The bytes of s in hexadecimal, for messages.
std::string Hex(const std::string& s);

// Test fixture: a fresh empty database per test.
class TempDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override;
    const std::string& databasePath() const { return dbPath_; }
    void exec(const std::vector<std::string>& statements) { ExecuteStatements(dbPath_, statements); }
    std::string scalar(const std::string& sql) { return QueryScalar(dbPath_, sql); }

    TempDir dir_;
    std::string dbPath_;
};

}  // namespace kes::test

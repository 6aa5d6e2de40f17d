// A host process that ends while the driver still holds a connection, a reader or kept blob memory ends
// normally, embedded and over TCP. The host is the helper program process_end_helper, run in a process of
// its own for each way of ending.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/firebird_server.h"
#include "tests/support/helper_process.h"
#include "tests/support/temp_database.h"

namespace {

// The helper's exit status (see RunHelperProcess).
int RunHelper(const std::string& database, const std::string& password, const std::string& mode) {
    // A process that ends without closing what it opened leaves its objects to the system: no leak report.
    return kes::test::RunHelperProcess({KES_PROCESS_END_HELPER, database, password, mode},
                                       {"ASAN_OPTIONS=detect_leaks=0"}, std::chrono::minutes(2));
}

// T for readers; B holds 60 blobs of 16 to 56 KiB, each filled with the letter of its ID, a fetch block's
// worth of the blob-sized values whose memory the driver keeps for the next ones.
const std::vector<std::string> kTables = {
    "CREATE TABLE T (ID INTEGER)",
    "INSERT INTO T VALUES (1)",
    "INSERT INTO T VALUES (2)",
    "CREATE TABLE B (ID INTEGER, DATA BLOB SUB_TYPE 0)",
    "EXECUTE BLOCK AS DECLARE I INTEGER = 1; DECLARE S INTEGER; DECLARE C CHAR(1); BEGIN "
    "WHILE (I <= 60) DO BEGIN S = 16384 + MOD(I * 677, 40000); C = ASCII_CHAR(97 + MOD(I, 26)); "
    "INSERT INTO B VALUES (:I, CAST(LPAD('', :S / 2, :C) AS BLOB SUB_TYPE 0) || LPAD('', :S - :S / 2, :C)); "
    "I = I + 1; END END",
};

class ProcessEnd : public kes::test::TempDatabaseTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        TempDatabaseTest::SetUp();
        if (!HasFatalFailure()) exec(kTables);
    }
};

TEST_P(ProcessEnd, EndsNormally) { EXPECT_EQ(0, RunHelper(databasePath(), "x", GetParam())); }

// open: no Disconnect; unload: the driver unloaded without Disconnect; reader: a reader still open; exit: exit(0)
// from a function; blobs-atexit: blobs read again in an atexit handler; blobs-thread: in a worker's thread_local
// destructor.
INSTANTIATE_TEST_SUITE_P(Ways, ProcessEnd,
                         ::testing::Values("open", "unload", "reader", "exit", "blobs-atexit", "blobs-thread"));

class ProcessEndOverTcp : public kes::test::ServerDatabaseTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        ServerDatabaseTest::SetUp();
        if (!HasFatalFailure() && !IsSkipped()) exec(kTables);
    }
};

TEST_P(ProcessEndOverTcp, EndsNormally) { EXPECT_EQ(0, RunHelper(remoteName(), password(), GetParam())); }

INSTANTIATE_TEST_SUITE_P(Ways, ProcessEndOverTcp, ::testing::Values("open", "unload", "reader", "exit"));

}  // namespace

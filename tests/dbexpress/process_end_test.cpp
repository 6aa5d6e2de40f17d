// A host process that ends while the driver still holds a connection, a reader or kept blob memory, while its
// other threads are inside driver calls, or after a forked child ended, ends normally, embedded and over TCP.
// The host is the helper program process_end_helper, run in a process of its own for each way of ending.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tests/support/firebird_server.h"
#include "tests/support/helper_process.h"
#include "tests/support/temp_database.h"

namespace {

// The helper's exit status (see RunHelperProcess). LOG, when given, is the helper's log file; environment adds
// variables for the helper. A minute, for the sanitizer build on a busy machine: a child that hangs is caught sooner
// by the helper itself.
int RunHelper(const std::string& database, const std::string& password, const std::string& mode,
              const std::string& log = "", std::vector<std::string> environment = {}) {
    std::vector<std::string> args = {KES_PROCESS_END_HELPER, database, password, mode};
    if (!log.empty()) args.push_back(log);
    // A process that ends without closing what it opened leaves its objects to the system: no leak report.
    environment.push_back("ASAN_OPTIONS=detect_leaks=0");
    return kes::test::RunHelperProcess(args, environment, std::chrono::seconds(60));
}

// T for readers and the fork; W for the workers' reads and C for their inserts; B holds 60 blobs of 16 to 56 KiB,
// each filled with the letter of its ID, a fetch block's worth of the blob-sized values whose memory the driver
// keeps for the next ones.
const std::vector<std::string> kTables = {
    "CREATE TABLE T (ID INTEGER)",
    "INSERT INTO T VALUES (1)",
    "INSERT INTO T VALUES (2)",
    "CREATE TABLE B (ID INTEGER, DATA BLOB SUB_TYPE 0)",
    "EXECUTE BLOCK AS DECLARE I INTEGER = 1; DECLARE S INTEGER; DECLARE C CHAR(1); BEGIN "
    "WHILE (I <= 60) DO BEGIN S = 16384 + MOD(I * 677, 40000); C = ASCII_CHAR(97 + MOD(I, 26)); "
    "INSERT INTO B VALUES (:I, CAST(LPAD('', :S / 2, :C) AS BLOB SUB_TYPE 0) || LPAD('', :S - :S / 2, :C)); "
    "I = I + 1; END END",
    "CREATE TABLE W (ID INTEGER, NAME VARCHAR(40))",
    "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 20) DO BEGIN "
    "INSERT INTO W VALUES (:I, 'name ' || :I); I = I + 1; END END",
    "CREATE TABLE C (ID INTEGER)",
};

class ProcessEndEmbedded : public kes::test::TempDatabaseTest {
protected:
    void SetUp() override {
        TempDatabaseTest::SetUp();
        if (!HasFatalFailure()) exec(kTables);
    }
};

class ProcessEnd : public ProcessEndEmbedded, public ::testing::WithParamInterface<const char*> {};

TEST_P(ProcessEnd, EndsNormally) { EXPECT_EQ(0, RunHelper(databasePath(), "x", GetParam())); }

// open: no Disconnect; unload: the driver unloaded without Disconnect; reader: a reader still open; exit: exit(0)
// from a function; blobs-atexit: blobs read again in an atexit handler; blobs-thread: in a worker's thread_local
// destructor; fork: a forked child that calls exit(0) leaves the parent's connection and transaction alone;
// shut-down: once the host shut the client library down, calls that need the server fail with that message and
// closing every handle succeeds; callbacks-cross: trace callbacks of two connections on two threads query each
// other's connection without a deadlock; callback-own: a callback that queries its own connection leaves the host's
// calls as they are without it; exit-destructors: the driver registers no destructor to run at exit; fork-threads:
// children forked while threads connect neither hang nor reach the embedded engine they inherited, which refuses
// them at once, and the parent goes on.
INSTANTIATE_TEST_SUITE_P(Ways, ProcessEnd,
                         ::testing::Values("open", "unload", "reader", "exit", "blobs-atexit", "blobs-thread", "fork",
                                           "shut-down", "callbacks-cross", "callback-own", "exit-destructors",
                                           "fork-threads"));

// The name that the helper connects to: the database's path, a path through a folder with "@" in its name, a name
// that begins with two backslashes, a file whose name ends in a colon named with a blank after it, a file in a folder
// called ":" named with a blank before it, each relative to the folder the helper runs in, or an alias of the client's
// configuration. The client on this platform reads no server in any of them (it drops the blanks at both ends
// first): each is a file that the embedded engine opens.
enum class DatabaseName { Path, PathWithAt, Backslashes, BlankAfterColon, BlankBeforeColon, Alias };

const char* const kDatabaseNames[] = {"path",          "path with @", "\\\\ name", "\"fork.fdb: \"",
                                      "\" :/fork.fdb\"", "alias"};

void PrintTo(DatabaseName name, std::ostream* out) { *out << kDatabaseNames[static_cast<int>(name)]; }

// A folder of the client's configuration, which the helper's FIREBIRD names, holding file with text.
void ConfigureClient(const std::filesystem::path& folder, const std::string& file, const std::string& text,
                     std::vector<std::string>& environment) {
    const std::filesystem::path configuration = folder / "client";
    std::filesystem::create_directory(configuration);
    std::ofstream(configuration / file) << text << "\n";
    environment.push_back("FIREBIRD=" + configuration.string());
}

// Moves the database file at path, in folder, to where a name of that kind finds it, and updates path; the name, and
// in environment the helper's working folder for a relative one and its client's configuration for an alias.
std::string PlaceDatabase(DatabaseName kind, const std::filesystem::path& folder, std::string& path,
                          std::vector<std::string>& environment) {
    if (kind == DatabaseName::Path) return path;
    if (kind == DatabaseName::Alias) {
        ConfigureClient(folder, "databases.conf", "forkalias = " + path, environment);
        return "forkalias";
    }
    std::string name;
    std::filesystem::path moved;
    if (kind == DatabaseName::PathWithAt) {
        std::filesystem::create_directory(folder / "user@host");
        moved = folder / "user@host" / "fork.fdb";
        name = moved.string();
    } else {
        if (kind == DatabaseName::Backslashes) {
            name = "\\\\srv\\fork.fdb";
            moved = folder / name;
        } else if (kind == DatabaseName::BlankAfterColon) {
            name = "fork.fdb: ";
            moved = folder / "fork.fdb:";
        } else {
            name = " :/fork.fdb";
            std::filesystem::create_directory(folder / ":");
            moved = folder / ":" / "fork.fdb";
        }
        environment.push_back("KES_WORKING_DIRECTORY=" + folder.string());
    }
    std::filesystem::rename(path, moved);
    path = moved.string();
    return name;
}

// The engine's full validation finds nothing wrong, and C holds the rows.
void ExpectSoundWithRows(const std::string& path, int rows) {
    const kes::test::CapturedRun validation = kes::test::RunCapturingProcess(
        {KES_GFIX, "-validate", "-full", "-user", "SYSDBA", path}, {}, std::chrono::seconds(60));
    EXPECT_EQ(0, validation.Status);
    EXPECT_EQ("", validation.Out + validation.Err);
    EXPECT_EQ(std::to_string(rows), kes::test::QueryScalar(path, "SELECT COUNT(*) FROM C"));
}

struct ForkOrStartCase {
    std::string mode;
    DatabaseName name;
    int rows;  // in C once the helper has ended
};

void PrintTo(const ForkOrStartCase& c, std::ostream* out) {
    *out << c.mode << " on a ";
    PrintTo(c.name, out);
}

// fork-embedded: a child forked while the parent keeps an embedded attachment is refused the engine, and so is one
// forked at once after the parent closed it, while the database's threads in the engine end; children forked two
// seconds later connect and commit; fork-linger: a child forked while the parent's engine keeps the
// database open for its linger time, with no attachment left, is refused the engine, and so are the children of
// refused children, and one forked once the engine has released the database connects; fork-host-files: files that
// the process opened itself and that begin as the engine's do are left as they are, and a child forked once the
// engine has released the database connects while the process still holds them; fork-database-file: the record of
// the engine's files goes with the release, so the process's own descriptor of the database file, opened after it,
// keeps no child from the engine; fork-many-files: beyond the record's room the process's own files are still left
// as they are, and once the engine released the database and the process closed its own, the room is free again;
// exec-system, exec-spawn, exec-fork: a program that the process started while it had the database attached holds
// none of the engine's files, also one that the engine opened after the attach (-add-file: a secondary file; -shadow:
// a shadow; -ddl-END: both, in a transaction ended by each way there is: the driver's Commit and Rollback, and each COMMIT and ROLLBACK statement,
// with WORK or not, with RETAIN or not, prepared or immediate; also after another transaction of the attachment ended
// first, a failed commit of it, a catalogue read, a savepoint rolled back to or released, or with a reader open across
// the end; and in auto-commit under an open reader, whose commits retain), so the process attaches the database again
// at once after its close while the program still runs. Every row committed is there afterwards, and the engine's
// full validation finds nothing wrong.
class ProcessEndForkOrStart : public ProcessEndEmbedded, public ::testing::WithParamInterface<ForkOrStartCase> {};

TEST_P(ProcessEndForkOrStart, KeepsEveryCommittedRow) {
    const ForkOrStartCase& c = GetParam();
    std::vector<std::string> environment;
    const std::string path = databasePath();
    const std::string name = PlaceDatabase(c.name, dir_.path(), dbPath_, environment);
    ASSERT_EQ(0, RunHelper(name, "x", c.mode, "", environment));
    // Back where its whole path names it: a ':' in a folder's name would be read as a server's.
    std::filesystem::rename(dbPath_, path);
    dbPath_ = path;
    ExpectSoundWithRows(databasePath(), c.rows);
}

std::vector<ForkOrStartCase> ForkOrStartCases() {
    std::vector<ForkOrStartCase> cases = {{"fork-embedded", DatabaseName::Path, 23},
                                          {"fork-embedded", DatabaseName::PathWithAt, 23},
                                          {"fork-embedded", DatabaseName::Backslashes, 23},
                                          {"fork-embedded", DatabaseName::BlankAfterColon, 23},
                                          {"fork-embedded", DatabaseName::BlankBeforeColon, 23},
                                          {"fork-embedded", DatabaseName::Alias, 23},
                                          {"fork-linger", DatabaseName::Path, 3},
                                          {"fork-linger", DatabaseName::PathWithAt, 3},
                                          {"fork-linger", DatabaseName::Backslashes, 3},
                                          {"fork-linger", DatabaseName::BlankAfterColon, 3},
                                          {"fork-host-files", DatabaseName::Path, 1},
                                          {"fork-database-file", DatabaseName::Path, 2},
                                          {"fork-many-files", DatabaseName::Path, 2},
                                          {"exec-system", DatabaseName::Path, 21},
                                          {"exec-spawn", DatabaseName::Path, 21},
                                          {"exec-fork", DatabaseName::Path, 21},
                                          {"exec-spawn", DatabaseName::PathWithAt, 21},
                                          {"exec-spawn-add-file", DatabaseName::Path, 21},
                                          {"exec-system-add-file", DatabaseName::Path, 21},
                                          {"exec-fork-shadow", DatabaseName::Path, 21},
                                          {"exec-spawn-shadow", DatabaseName::Path, 21}};
    for (const char* start : {"system", "spawn", "fork"})
        for (const char* end : {"Commit", "Rollback", "COMMIT", "COMMIT-WORK", "COMMIT-RETAIN", "COMMIT-WORK-RETAIN",
                                "ROLLBACK", "ROLLBACK-WORK", "ROLLBACK-RETAIN", "ROLLBACK-WORK-RETAIN"})
            cases.push_back({std::string("exec-") + start + "-ddl-" + end, DatabaseName::Path, 21});
    for (const char* start : {"system", "spawn", "fork"})
        for (const char* steps : {"other+Commit", "other+COMMIT-RETAIN", "auto-reader+Commit", "catalogue+Commit",
                                  "savepoint+COMMIT", "release+COMMIT-WORK-RETAIN", "reader+Commit",
                                  "reader+COMMIT-RETAIN", "immediate+COMMIT-RETAIN;", "immediate+COMMIT;",
                                  "immediate+ROLLBACK-WORK-RETAIN;", "auto+COMMIT-RETAIN", "auto+ROLLBACK", "failed+Commit", "failed+COMMIT-RETAIN"})
            cases.push_back({std::string("exec-") + start + "-ddl-" + steps, DatabaseName::Path, 21});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Ways, ProcessEndForkOrStart, ::testing::ValuesIn(ForkOrStartCases()));

// Six workers keep calling the driver, each on a connection of its own, while main calls exit(0): the process
// ends normally, a call that the exit overtakes fails with the message that the client library has shut down
// (not the client's empty text of a call it refused), and every row whose commit returned 0 is in the table
// afterwards. Each way runs several times, within a few seconds.
struct WorkersLog {
    std::set<long> committed;
    std::vector<std::string> failures;
    std::string text;
};

WorkersLog ReadWorkersLog(const std::string& path) {
    WorkersLog log;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        log.text += line + "\n";
        if (line.rfind("committed ", 0) == 0) log.committed.insert(std::stol(line.substr(10)));
        else log.failures.push_back(line);
    }
    return log;
}

std::set<long> StoredIds(const std::string& database, const std::string& password) {
    std::set<long> ids;
    kes::test::ClientSession session(database, "UTF8", password);
    for (const auto& row : session.query("SELECT ID FROM C"))
        if (!row.empty() && row[0]) ids.insert(std::stol(*row[0]));
    return ids;
}

void EndUnderWorkers(const std::string& mode, const std::string& database, const std::string& password,
                     const std::string& logPath) {
    const auto start = std::chrono::steady_clock::now();
    int runs = 0;
    for (; runs < 4; ++runs) {
        if (runs >= 2 && std::chrono::steady_clock::now() - start > std::chrono::seconds(3)) break;
        std::filesystem::remove(logPath);
        const int status = RunHelper(database, password, mode, logPath);
        const WorkersLog log = ReadWorkersLog(logPath);
        ASSERT_EQ(0, status) << "run " << runs << "\n" << log.text;
        // Calls fail only because the process ends, and say so.
        for (const std::string& failure : log.failures)
            EXPECT_NE(std::string::npos, failure.find(": The client library has shut down")) << failure;
        if (mode == "threads-commit") {
            ASSERT_FALSE(log.committed.empty());
            const std::set<long> stored = StoredIds(database, password);
            for (long id : log.committed) EXPECT_TRUE(stored.count(id)) << "committed " << id << " not stored";
        }
    }
    EXPECT_GE(runs, 2);
}

class ProcessEndUnderWorkers : public ProcessEnd {};

TEST_P(ProcessEndUnderWorkers, EndsNormally) {
    EndUnderWorkers(GetParam(), databasePath(), "x", (dir_.path() / "workers.log").string());
}

// threads-trace-reader: the exit meets the workers' callbacks, on connections with a reader open; threads-charsets:
// the workers connect on sets that the driver converts.
INSTANTIATE_TEST_SUITE_P(Ways, ProcessEndUnderWorkers,
                         ::testing::Values("threads-fetch", "threads-prepare", "threads-commit", "threads-connect",
                                           "threads-trace", "threads-trace-reader", "threads-charsets"));

class ServedDatabase : public kes::test::ServerDatabaseTest {
protected:
    void SetUp() override {
        ServerDatabaseTest::SetUp();
        if (!HasFatalFailure() && !IsSkipped()) exec(kTables);
    }
};

class ProcessEndOverTcp : public ServedDatabase, public ::testing::WithParamInterface<const char*> {};

// fork-callback-ends: in a child forked while a thread of the parent waits inside a trace callback, calls whose
// callbacks end what they hand out take it back, on the child's own call lock.
TEST_P(ProcessEndOverTcp, EndsNormally) { EXPECT_EQ(0, RunHelper(remoteName(), password(), GetParam())); }

INSTANTIATE_TEST_SUITE_P(Ways, ProcessEndOverTcp,
                         ::testing::Values("open", "unload", "reader", "exit", "fork", "callbacks-cross",
                                           "callback-own", "fork-callback-ends"));

// A child forked from a process that uses the embedded engine, on a database of each kind of name, is refused that
// engine and connects over TCP; the parent's row is kept.
class ProcessEndForkedOverTcp : public ServedDatabase, public ::testing::WithParamInterface<DatabaseName> {};

TEST_P(ProcessEndForkedOverTcp, ChildOfAnEmbeddedProcessConnectsOverTcp) {
    // A copy of the served database that the server has not opened.
    std::string parentDatabase = (dir_.path() / "parent.fdb").string();
    std::filesystem::copy_file(databasePath(), parentDatabase);
    std::vector<std::string> environment = {"KES_CHILD_DATABASE=" + remoteName(), "KES_CHILD_PASSWORD=" + password()};
    const std::string name = PlaceDatabase(GetParam(), dir_.path(), parentDatabase, environment);
    ASSERT_EQ(0, RunHelper(name, "x", "fork-tcp-child", "", environment));
    ExpectSoundWithRows(parentDatabase, 1);
}

INSTANTIATE_TEST_SUITE_P(Names, ProcessEndForkedOverTcp,
                         ::testing::Values(DatabaseName::Path, DatabaseName::PathWithAt, DatabaseName::Backslashes,
                                           DatabaseName::BlankAfterColon));

// A name of the server's database, with blanks at both ends, in the client's protocol form, or the database's path,
// which a client configured for its loopback provider alone takes to the local server.
enum class ServedName { Remote, RemoteWithBlanks, ProtocolForm, Loopback };

const char* const kServedNames[] = {"host:path", "\" host:path \"", "inet://host/path", "path through loopback"};

void PrintTo(ServedName name, std::ostream* out) { *out << kServedNames[static_cast<int>(name)]; }

// A parent that holds the server's database, however it names it, has children that connect to it as it did: its
// attachment is no embedded one. Every committed row is there, and the server's full validation finds nothing wrong.
class ProcessEndForkServed : public ServedDatabase, public ::testing::WithParamInterface<ServedName> {};

TEST_P(ProcessEndForkServed, ChildConnectsAsItsParent) {
    std::vector<std::string> environment;
    std::string name = remoteName();
    if (GetParam() == ServedName::RemoteWithBlanks) name = "  " + name + " ";
    if (GetParam() == ServedName::ProtocolForm) name = "inet://127.0.0.1/" + databasePath();
    if (GetParam() == ServedName::Loopback) {
        name = databasePath();
        ConfigureClient(dir_.path(), "firebird.conf", "Providers = Remote, Loopback", environment);
    }
    ASSERT_EQ(0, RunHelper(name, password(), "fork-served", "", environment));
    const kes::test::CapturedRun validation = kes::test::RunCapturingProcess(
        {KES_GFIX, "-validate", "-full", "-user", "SYSDBA", "-password", password(), remoteName()}, {},
        std::chrono::seconds(60));
    EXPECT_EQ(0, validation.Status);
    EXPECT_EQ("", validation.Out + validation.Err);
    EXPECT_EQ(21u, kes::test::ClientSession(remoteName(), "UTF8", password()).query("SELECT ID FROM C").size());
}

INSTANTIATE_TEST_SUITE_P(Names, ProcessEndForkServed,
                         ::testing::Values(ServedName::Remote, ServedName::RemoteWithBlanks, ServedName::ProtocolForm,
                                           ServedName::Loopback));

// The server stops answering, without closing the connection, while the process holds a TCP connection with an open
// transaction: from the host's exit (or its fb_shutdown) to the end of the process takes no longer than the end's
// bound (four seconds, six when connections are cut) and the client's teardown, within eight seconds. frozen-exit:
// exit(0); frozen-busy-exit: exit(0) while a worker waits in a fetch; frozen-shut-down: the host calls fb_shutdown
// and then closes the connection; frozen-fork-exit: exit(0) while a thread forks, no fork waiting for the end, and
// children close the connection they inherited at once.
class ProcessEndFrozenServer : public ProcessEndOverTcp {};

TEST_P(ProcessEndFrozenServer, EndsWithinTheBound) {
    const std::string logPath = (dir_.path() / "ending.log").string();
    const int status = RunHelper(databasePath(), password(), GetParam(), logPath);
    const auto ended = std::chrono::steady_clock::now();
    ASSERT_EQ(0, status) << (status < 0 ? "still running after a minute" : "");
    std::ifstream log(logPath);
    std::string word;
    long long ending = 0;
    ASSERT_TRUE(log >> word >> ending && word == "ending");
    const auto took = ended - std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ending));
    EXPECT_LT(took, std::chrono::seconds(8)) << std::chrono::duration<double>(took).count() << " s";
}

INSTANTIATE_TEST_SUITE_P(Ways, ProcessEndFrozenServer,
                         ::testing::Values("frozen-exit", "frozen-busy-exit", "frozen-shut-down", "frozen-fork-exit"));

// The workers of ProcessEndUnderWorkers, each on a TCP connection of its own.
class ProcessEndUnderWorkersOverTcp : public ProcessEndOverTcp {};

TEST_P(ProcessEndUnderWorkersOverTcp, EndsNormally) {
    EndUnderWorkers(GetParam(), remoteName(), password(), (dir_.path() / "workers.log").string());
}

INSTANTIATE_TEST_SUITE_P(Ways, ProcessEndUnderWorkersOverTcp,
                         ::testing::Values("threads-fetch", "threads-prepare", "threads-commit", "threads-connect",
                                           "threads-trace", "threads-trace-reader", "threads-charsets"));

}  // namespace

// A host process that ends in one of the ways an application may end while the driver still holds a
// connection: the tests run it and check that it ends normally.
//
//   process_end_helper DATABASE PASSWORD MODE [LOG]
//
// Modes:
//   open          connect, then return from main without disconnecting
//   unload        connect, then unload the driver library without disconnecting, then return from main
//   reader        connect, open a reader on the first row of T, then return from main
//   exit          as reader, then std::exit(0) from a nested function
//   blobs-atexit  read the blobs of B, then read them again and disconnect in an atexit handler
//   blobs-thread  read the blobs of B on a worker thread, and again in the destructor of the worker's own
//                 thread_local object made before its first read
//   fork          connect, read T and start a transaction that inserts into T; fork a child that only calls
//                 std::exit(0); then commit, read T again (3 rows) and disconnect
//   shut-down     connect, open a reader on T and start a transaction that inserts into T; shut the client
//                 library down (its fb_shutdown); then every call that needs the server fails with 65535 and
//                 "The client library has shut down" (next row, execute, prepare, commit, a new connect), and
//                 closing the reader, the command and the connection succeeds
//
// Modes in which six worker threads, each on a connection of its own, keep calling the driver while main calls
// std::exit(0) once every worker has finished a first round. Calls that fail after the exit began are written
// to LOG as "failed CALL: MESSAGE" lines; a failure before it ends the helper with status 3.
//   threads-fetch    per round: a new command, prepare, execute, every row of W read, reader and command closed
//   threads-prepare  one command per worker, prepared again, executed and its rows read every round
//   threads-commit   per round one row inserted into C: in a transaction begun and committed by the worker
//                    (even workers) or committed by the execute (odd ones); every ID whose commit returned 0 is
//                    written to LOG as "committed ID"
//   threads-connect  per round: a new connection, connect, one row of W read, the connection closed
//   threads-trace    as threads-connect on connections that trace to a callback of the helper (and so to the
//                    driver's monitor bridge); a connect that the exit overtook is logged once, and the worker
//                    goes on connecting
//   threads-trace-reader  one connection per worker with a reader on W left open after its first row, tracing to a
//                    callback that takes 5 ms; per round a new command, prepare, execute, every row read, closed
//   threads-charsets as threads-connect, each round on the next of 16 character sets that the driver converts,
//                    without Unicode mode
//
// Callback modes, which end normally unless a call fails (status 3) or the threads hang (status 6):
//   callbacks-cross  connections A and B on two threads, 100 statements each; A's trace callback runs a query on B
//                    and B's on A
//   callback-own     20 rounds of begin, insert into C, commit and a query, on a connection whose trace callback
//                    runs a query on that same connection; C then holds the 20 rows
//   exit-destructors connects with and without Unicode mode on several character sets and runs a query on each;
//                    status 7 when the driver registered a destructor to run at exit meanwhile
//   fork-callback-ends  a thread waits inside the trace callback of its execute on main's connection (over TCP) while
//                    main forks a child; in the child, on that connection, an execute whose callback closes its
//                    command and a start whose callback commits its transaction hand out nothing and fail, and an
//                    execute whose callback closes another command hands out its reader (in the sanitizer build the
//                    child ends at once, see kForkedChildMayAllocate)
//
// Fork modes, on an embedded DATABASE; status 6 when a child hangs or ends otherwise than with status 0:
//   fork-threads     six workers keep connecting, tracing to a callback, while main forks 30 children one after
//                    another; in each, a connect to DATABASE is refused at once, with a message that says why.
//                    Then main inserts a row into C on the connection it kept meanwhile and reads it back through a
//                    new one. In the sanitizer build the children end at once (see kForkedChildMayAllocate).
//   fork-tcp-child   main connects and forks one child, in which the embedded connect is refused and a connect to
//                    KES_CHILD_DATABASE (password KES_CHILD_PASSWORD), through the TCP server, serves a query; then
//                    main inserts and reads back as above
//   fork-embedded    main connects, commits 20 rows into C and forks a child, in which the embedded connect is
//                    refused; then main closes the connection and forks a child at once, which is refused too; two
//                    seconds later it forks three children one after another, each of which connects to DATABASE,
//                    inserts a row into C and commits; then C holds the 23 rows, read through a new connection
//   fork-linger      main sets the database's linger time to 60 seconds, inserts a row into C and closes its last
//                    connection, so that its engine keeps the database open; a child forked then is refused the
//                    embedded connect, and so is a child of that child. Main connects again, inserts a row, sets the
//                    linger time to one second and closes; two seconds after its engine released the database, a
//                    child forked then connects, inserts a row, sets the linger time to 60 seconds again and closes, and a child
//                    of that child is refused. Then C holds the three rows, read through a new connection
//   fork-host-files  main opens files of its own that begin as the engine's do, without close-on-exec: a copy of
//                    DATABASE and one that begins FF 00 01 00 (a lock table's start), in DATABASE's folder. It connects
//                    to DATABASE, adds a secondary file (committed) and closes; its own files are still open and
//                    still not close-on-exec. Two seconds after its engine released the database, a child forked then
//                    connects, inserts a row into C and commits; then C holds the row
//   fork-database-file  main connects, commits a row into C and closes; once its engine released the database, main
//                    opens the database file itself, and a child forked two seconds later connects, inserts a row and
//                    commits; main's descriptor stays without close-on-exec across its next connect
//   fork-many-files  main opens a copy of DATABASE, connects and adds 150 secondary files (committed), more than the
//                    record of the engine's files holds, and closes: its copy is still not close-on-exec; once the
//                    engine released the database, a child is refused while main keeps its copy open, and after main
//                    closed it, a child connects and commits a row, and so does one forked while main keeps the copy
//                    open again
//   fork-served      main connects to DATABASE, a name that the client gives to a server, commits 20 rows into C, runs
//                    a DDL statement whose transaction a COMMIT RETAIN statement ends, and forks a child while it keeps
//                    the connection: the child, whose parent held no embedded attachment, connects to DATABASE,
//                    inserts a row into C and commits. Then C holds the 21 rows, read through a new connection
//
// Modes in which main connects to an embedded DATABASE, commits 20 rows into C and starts a program that runs for a
// minute; once the program runs, main closes the connection and, once its engine has released the database, connects
// again at once, inserts a row and reads 21 rows in C; then it kills the program. The program is started:
//   exec-system      as a job of a shell that system() runs
//   exec-spawn       with posix_spawn
//   exec-fork        with fork and exec
// Any of them followed by a statement that makes the engine open another file of the database before the program
// starts: -add-file  ALTER DATABASE ADD FILE 'DATABASE.2' in a transaction that main begins and commits;
//         -shadow    CREATE SHADOW 1 'DATABASE.shadow', committed by its execute;
//         -ddl-END   both in a transaction that main begins and ends as END says: Commit or Rollback, with the
//                    driver's function, or the statement whose words END joins with "-" (COMMIT-WORK-RETAIN); the
//                    files are there after a commit and not after a rollback. END may follow steps joined with "+"
//                    (other+COMMIT-RETAIN), which come before the end (see DDLEndedAs)
//
// A relative DATABASE is found in the folder that the environment's KES_WORKING_DIRECTORY names, when set.
//
// Modes with a server that stops answering: DATABASE is a file of the TCP server, reached through a relay in this
// process, which stops forwarding (without closing a socket) while main holds a connection with a transaction that
// inserted into C and is still open. Just before main ends the process, it writes "ending NANOSECONDS" to LOG, the
// time of the system's monotonic clock. An exit handler of the host that runs after the client's teardown takes half a
// second, in which a thread left inside the client would come back into what the teardown freed.
//   frozen-exit      then main calls std::exit(0)
//   frozen-busy-exit as frozen-exit while a worker waits in a fetch on a second connection
//   frozen-shut-down then main shuts the client library down (its fb_shutdown); the commit then fails with 65535 and
//                    "The client library has shut down", and closing the connection succeeds
//   frozen-fork-exit as frozen-exit while a thread forks children one after another until the end of the process,
//                    each of which closes main's connection and ends (in the sanitizer build, ends at once); status 8
//                    when a fork took longer than one and a half seconds, 9 when a child did not end with status 0
//                    within five
//
//   transaction-ends:CASES  plays each case of the table of readers that hold a transaction across its end (see
//                    tests/support/transaction_end_cases.h, CASES as its Encode gives them), each on a connection of
//                    its own, up to the last end, which is this process's: main returns with every case's readers
//                    and transactions as they are
//   auto-commit:CASES plays each case of the table of statements that write in auto-commit beside readers (see
//                    tests/support/auto_commit_cases.h, CASES as its Encode gives them), each on a connection of its
//                    own, up to the end of the writing statement: main returns with the readers beside it open
//
// Exit status: 0 when the process ended normally; 2 for bad arguments; 3 when a driver call failed (the message
// goes to standard error); 4 when the workers did not finish their first rounds within 20 seconds; 5 when the
// forked child did not end normally; 6 and 7 as said above.

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "dbexpress/dbx_exports.h"
#include "tests/helpers/driver_exports.h"
#include "tests/support/auto_commit_cases.h"
#include "tests/support/connection_relay.h"
#include "tests/support/transaction_end_cases.h"

namespace {

// The sanitizer's allocator (GCC's libasan) holds no lock of its own across fork: a child forked while another thread
// of the parent allocates may wait for ever in its first allocation. There, a child forked while other threads of
// this process run ends at once, with only the fork itself checked; the normal build checks what it does in the
// driver.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kForkedChildMayAllocate = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kForkedChildMayAllocate = false;
#else
constexpr bool kForkedChildMayAllocate = true;
#endif
#else
constexpr bool kForkedChildMayAllocate = true;
#endif

using kes::helper::gLibrary;
using kes::helper::KeptMessage;

std::u16string U16(const char* s) {
    std::u16string out;
    while (*s) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*s++)));
    return out;
}


std::atomic<bool> gExiting{false};
int gLog = -1;

// One line to the log, written whole.
void Log(const std::string& line) {
    if (gLog < 0) return;
    const std::string text = line + "\n";
    if (::write(gLog, text.data(), text.size()) < 0) std::_Exit(3);
}

[[noreturn]] void Fail(const char* what, void* handle) {
    const std::string text = KeptMessage(handle);
    if (gExiting.load()) {
        // A call that the exit overtook: what it says goes to the log, and the worker stops calling.
        Log(std::string("failed ") + what + ": " + text);
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    std::fprintf(stderr, "%s failed: %s\n", what, text.c_str());
    std::_Exit(3);
}

void Check(DBXResult rc, const char* what, void* handle) {
    if (rc != 0) Fail(what, handle);
}

DBXConnectionHandle NewConnection() {
    const std::u16string names[] = {u"GetDriverFunc"};
    const std::u16string values[] = {u"getSQLDriverInterBase"};
    const DBXWideChar* n[] = {names[0].c_str()};
    const DBXWideChar* v[] = {values[0].c_str()};
    DBXDriverHandle driver = nullptr;
    Check(KES_CALL(DBXLoader_GetDriver)(1, n, v, nullptr, &driver), "DBXLoader_GetDriver", nullptr);
    DBXConnectionHandle connection = nullptr;
    Check(KES_CALL(DBXDriver_CreateConnection)(driver, &connection), "DBXDriver_CreateConnection", nullptr);
    return connection;
}

// Connects a connection as SYSDBA, with "ServerCharSet" and "UseUnicode" when a set is given; the driver's result.
DBXResult ConnectTo(DBXConnectionHandle connection, const char* database, const char* password,
                    const char* charset = nullptr, bool unicode = false) {
    const std::u16string db = U16(database), pw = U16(password), set = U16(charset ? charset : "");
    const DBXWideChar* pn[] = {u"Database", u"User_Name", u"Password", u"ServerCharSet", u"UseUnicode"};
    const DBXWideChar* pv[] = {db.c_str(), u"SYSDBA", pw.c_str(), set.c_str(), unicode ? u"True" : u"False"};
    return KES_CALL(DBXConnection_Connect)(connection, charset ? 5 : 3, pn, pv);
}

DBXConnectionHandle Connect(const char* database, const char* password) {
    DBXConnectionHandle connection = NewConnection();
    Check(ConnectTo(connection, database, password), "DBXConnection_Connect", connection);
    return connection;
}

DBXCommandHandle NewCommand(DBXConnectionHandle connection) {
    DBXCommandHandle command = nullptr;
    Check(KES_CALL(DBXConnection_CreateCommand)(connection, u"Dbx.SQL", &command), "DBXConnection_CreateCommand",
          connection);
    return command;
}

DBXReaderHandle Open(DBXConnectionHandle connection, const char16_t* sql) {
    DBXCommandHandle command = NewCommand(connection);
    Check(KES_CALL(DBXCommand_Prepare)(command, sql, 0), "DBXCommand_Prepare", command);
    DBXReaderHandle reader = nullptr;
    Check(KES_CALL(DBXCommand_Execute)(command, &reader), "DBXCommand_Execute", command);
    if (!reader) Fail("DBXCommand_Execute (no reader)", command);
    return reader;
}

// Every blob of B read in full and checked against the byte its row was filled with. The command stays open.
void ReadBlobs(DBXConnectionHandle connection) {
    DBXReaderHandle reader = Open(connection, u"SELECT ID, DATA FROM B ORDER BY ID");
    std::vector<uint8_t> buffer;
    int rows = 0;
    while (KES_CALL(DBXReader_Next)(reader) == 0) {
        int32_t id = 0;
        DBXBool isNull = 0;
        Check(KES_CALL(DBXRow_GetInt32)(reader, 0, &id, &isNull), "DBXRow_GetInt32", reader);
        int64_t size = 0;
        Check(KES_CALL(DBXRow_GetByteLength)(reader, 1, &size, &isNull), "DBXRow_GetByteLength", reader);
        buffer.assign(static_cast<std::size_t>(size), 0);
        int64_t got = 0;
        Check(KES_CALL(DBXRow_GetBytes)(reader, 1, 0, buffer.data(), static_cast<int32_t>(size - 1), 0, size, &got,
                                        &isNull),
              "DBXRow_GetBytes", reader);
        for (uint8_t b : buffer)
            if (b != static_cast<uint8_t>('a' + id % 26)) {
                std::fprintf(stderr, "blob %d read wrong\n", id);
                std::_Exit(3);
            }
        ++rows;
    }
    if (rows == 0) Fail("reading B (no rows)", reader);
    Check(KES_CALL(DBXBase_Close)(reader), "DBXBase_Close", nullptr);
}

DBXConnectionHandle gConnection = nullptr;

void ReadBlobsAtExit() {
    ReadBlobs(gConnection);
    Check(KES_CALL(DBXConnection_Disconnect)(gConnection), "DBXConnection_Disconnect", gConnection);
}

// Made on the worker thread before its first blob read, so that it goes after what that read left behind.
struct ReadsBlobsAtThreadEnd {
    bool armed = false;
    ~ReadsBlobsAtThreadEnd() {
        if (armed) ReadBlobs(gConnection);
    }
};
thread_local ReadsBlobsAtThreadEnd tReadsAtEnd;

[[noreturn]] void ExitFromAFunction() { std::exit(0); }

// A transaction begun on the connection, in which the statement ran through a command of its own; still open.
DBXTransactionHandle BeginAndRun(DBXConnectionHandle connection, const char16_t* sql) {
    DBXTransactionHandle transaction = nullptr;
    Check(KES_CALL(DBXConnection_BeginTransaction)(connection, &transaction, 0), "DBXConnection_BeginTransaction",
          connection);
    DBXCommandHandle command = NewCommand(connection);
    Check(KES_CALL(DBXCommand_Prepare)(command, sql, 0), "DBXCommand_Prepare", command);
    DBXReaderHandle none = nullptr;
    Check(KES_CALL(DBXCommand_Execute)(command, &none), "DBXCommand_Execute", command);
    return transaction;
}

// ---- fork

int ForkAndCommit(const char* database, const char* password) {
    gConnection = Connect(database, password);
    DBXReaderHandle reader = Open(gConnection, u"SELECT ID FROM T");
    Check(KES_CALL(DBXReader_Next)(reader), "DBXReader_Next", reader);
    Check(KES_CALL(DBXBase_Close)(reader), "DBXBase_Close", nullptr);
    DBXTransactionHandle transaction = BeginAndRun(gConnection, u"INSERT INTO T VALUES (3)");
    const pid_t child = ::fork();
    if (child < 0) return 3;
    if (child == 0) ExitFromAFunction();
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 5;
    Check(KES_CALL(DBXConnection_Commit)(gConnection, transaction), "DBXConnection_Commit", gConnection);
    reader = Open(gConnection, u"SELECT CAST(COUNT(*) AS INTEGER) FROM T");
    Check(KES_CALL(DBXReader_Next)(reader), "DBXReader_Next", reader);
    int32_t count = 0;
    DBXBool isNull = 0;
    Check(KES_CALL(DBXRow_GetInt32)(reader, 0, &count, &isNull), "DBXRow_GetInt32", reader);
    if (count != 3) {
        std::fprintf(stderr, "T holds %d rows instead of 3\n", count);
        return 3;
    }
    Check(KES_CALL(DBXBase_Close)(reader), "DBXBase_Close", nullptr);
    Check(KES_CALL(DBXConnection_Disconnect)(gConnection), "DBXConnection_Disconnect", gConnection);
    return 0;
}

// ---- calls after the client library shut down

// The call failed with 65535 and the shut-down message kept on the handle.
void ExpectShutDown(DBXResult rc, const char* what, void* handle) {
    const std::string text = KeptMessage(handle);
    if (rc == DBX_ERROR && text.find("The client library has shut down") != std::string::npos) return;
    std::fprintf(stderr, "%s gave %d: %s\n", what, static_cast<int>(rc), text.c_str());
    std::_Exit(3);
}

// The host shuts the client down itself, as the client does at its exit.
void ShutDownClient() {
    void* client = dlopen("libfbclient.so.2", RTLD_NOW | RTLD_NOLOAD);
    auto shutdown = client ? reinterpret_cast<int (*)(unsigned, int)>(dlsym(client, "fb_shutdown")) : nullptr;
    if (!shutdown) {
        std::fprintf(stderr, "the client library is not loaded\n");
        std::_Exit(3);
    }
    shutdown(0, -3);  // fb_shutrsn_app_stopped
}

int CallsAfterShutDown(const char* database, const char* password) {
    gConnection = Connect(database, password);
    DBXCommandHandle query = NewCommand(gConnection);
    Check(KES_CALL(DBXCommand_Prepare)(query, u"SELECT ID FROM T", 0), "DBXCommand_Prepare", query);
    DBXReaderHandle reader = nullptr;
    Check(KES_CALL(DBXCommand_Execute)(query, &reader), "DBXCommand_Execute", query);
    Check(KES_CALL(DBXReader_Next)(reader), "DBXReader_Next", reader);
    DBXTransactionHandle transaction = nullptr;
    Check(KES_CALL(DBXConnection_BeginTransaction)(gConnection, &transaction, 0), "DBXConnection_BeginTransaction",
          gConnection);
    DBXCommandHandle insert = NewCommand(gConnection);
    Check(KES_CALL(DBXCommand_Prepare)(insert, u"INSERT INTO T VALUES (3)", 0), "DBXCommand_Prepare", insert);
    DBXReaderHandle none = nullptr;
    Check(KES_CALL(DBXCommand_Execute)(insert, &none), "DBXCommand_Execute", insert);

    ShutDownClient();
    ExpectShutDown(KES_CALL(DBXReader_Next)(reader), "DBXReader_Next", reader);
    ExpectShutDown(KES_CALL(DBXCommand_Execute)(insert, &none), "DBXCommand_Execute", insert);
    ExpectShutDown(KES_CALL(DBXCommand_Prepare)(query, u"SELECT ID FROM T", 0), "DBXCommand_Prepare", query);
    ExpectShutDown(KES_CALL(DBXConnection_Commit)(gConnection, transaction), "DBXConnection_Commit", gConnection);
    DBXConnectionHandle late = NewConnection();
    ExpectShutDown(ConnectTo(late, database, password), "DBXConnection_Connect", late);
    Check(KES_CALL(DBXBase_Close)(reader), "DBXBase_Close (reader)", reader);
    Check(KES_CALL(DBXBase_Close)(query), "DBXBase_Close (command)", query);
    Check(KES_CALL(DBXBase_Close)(insert), "DBXBase_Close (command)", insert);
    Check(KES_CALL(DBXBase_Close)(late), "DBXBase_Close (connection)", late);
    Check(KES_CALL(DBXBase_Close)(gConnection), "DBXBase_Close (connection)", gConnection);
    return 0;
}

// ---- workers that call the driver while main exits

constexpr int kWorkers = 6;
std::atomic<int> gFirstRounds{0};
const char* gDatabase = nullptr;
const char* gPassword = nullptr;

// Every row of an open reader, each column read; the reader is closed.
void ReadAll(DBXReaderHandle reader) {
    DBXResult rc = 0;
    while ((rc = KES_CALL(DBXReader_Next)(reader)) == 0) {
        int32_t id = 0;
        DBXBool isNull = 0;
        Check(KES_CALL(DBXRow_GetInt32)(reader, 0, &id, &isNull), "DBXRow_GetInt32", reader);
        char name[256] = {};
        Check(KES_CALL(DBXRow_GetString)(reader, 1, name, &isNull), "DBXRow_GetString", reader);
        Check(KES_CALL(DBXRow_GetInt32)(reader, 2, &id, &isNull), "DBXRow_GetInt32", reader);
    }
    if (rc != DBX_EOF) Fail("DBXReader_Next", reader);
    Check(KES_CALL(DBXBase_Close)(reader), "DBXBase_Close (reader)", reader);
}

// Two columns of one name: the execute makes the names unique.
constexpr const char16_t* kSelectW = u"SELECT ID, NAME, ID FROM W";

void RunAndRead(DBXCommandHandle command) {
    Check(KES_CALL(DBXCommand_Prepare)(command, kSelectW, 0), "DBXCommand_Prepare", command);
    DBXReaderHandle reader = nullptr;
    Check(KES_CALL(DBXCommand_Execute)(command, &reader), "DBXCommand_Execute", command);
    if (!reader) Fail("DBXCommand_Execute (no reader)", command);
    ReadAll(reader);
}

void FetchWorker(int) {
    DBXConnectionHandle connection = Connect(gDatabase, gPassword);
    for (bool first = true;; first = false) {
        DBXCommandHandle command = NewCommand(connection);
        RunAndRead(command);
        Check(KES_CALL(DBXBase_Close)(command), "DBXBase_Close (command)", command);
        if (first) ++gFirstRounds;
    }
}

void PrepareWorker(int) {
    DBXConnectionHandle connection = Connect(gDatabase, gPassword);
    DBXCommandHandle command = NewCommand(connection);
    for (bool first = true;; first = false) {
        RunAndRead(command);
        if (first) ++gFirstRounds;
    }
}

void CommitWorker(int worker) {
    DBXConnectionHandle connection = Connect(gDatabase, gPassword);
    DBXCommandHandle insert = NewCommand(connection);
    Check(KES_CALL(DBXCommand_Prepare)(insert, u"INSERT INTO C (ID) VALUES (?)", 0), "DBXCommand_Prepare", insert);
    Check(KES_CALL(DBXParameterRow_SetParameterType)(insert, 0, u"ID", 0, 1, 6, 0, 4, 0, 0),
          "DBXParameterRow_SetParameterType", insert);
    const bool explicitCommits = worker % 2 == 0;
    for (int32_t round = 0;; ++round) {
        const int32_t id = worker * 1000000 + round;
        DBXTransactionHandle transaction = nullptr;
        if (explicitCommits)
            Check(KES_CALL(DBXConnection_BeginTransaction)(connection, &transaction, 0),
                  "DBXConnection_BeginTransaction", connection);
        Check(KES_CALL(DBXWritableRow_SetInt32)(insert, 0, id), "DBXWritableRow_SetInt32", insert);
        DBXReaderHandle none = nullptr;
        Check(KES_CALL(DBXCommand_Execute)(insert, &none), "DBXCommand_Execute", insert);
        if (explicitCommits)
            Check(KES_CALL(DBXConnection_Commit)(connection, transaction), "DBXConnection_Commit", connection);
        Log("committed " + std::to_string(id));
        if (round == 0) ++gFirstRounds;
    }
}

void ConnectWorker(int) {
    for (bool first = true;; first = false) {
        DBXConnectionHandle connection = NewConnection();
        Check(ConnectTo(connection, gDatabase, gPassword), "DBXConnection_Connect", connection);
        DBXCommandHandle command = NewCommand(connection);
        RunAndRead(command);
        Check(KES_CALL(DBXBase_Close)(command), "DBXBase_Close (command)", command);
        Check(KES_CALL(DBXBase_Close)(connection), "DBXBase_Close (connection)", connection);
        if (first) ++gFirstRounds;
    }
}

int32_t CountEvent(DBXCallbackHandle, int32_t, const DBXWideChar*) { return 0; }

void TraceWorker(int) {
    bool logged = false;
    for (bool first = true;; first = false) {
        DBXConnectionHandle connection = NewConnection();
        Check(KES_CALL(DBXConnection_SetCallbackEvent)(connection, connection, CountEvent),
              "DBXConnection_SetCallbackEvent", connection);
        const DBXResult rc = ConnectTo(connection, gDatabase, gPassword);
        if (rc != 0 && gExiting.load()) {
            // Connects go on tracing while the process ends.
            if (!logged) Log("failed DBXConnection_Connect: " + KeptMessage(connection));
            logged = true;
        } else {
            Check(rc, "DBXConnection_Connect", connection);
            DBXCommandHandle command = NewCommand(connection);
            RunAndRead(command);
            Check(KES_CALL(DBXBase_Close)(command), "DBXBase_Close (command)", command);
        }
        Check(KES_CALL(DBXBase_Close)(connection), "DBXBase_Close (connection)", connection);
        if (first) ++gFirstRounds;
    }
}

int32_t SlowEvent(DBXCallbackHandle, int32_t, const DBXWideChar*) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 0;
}

void TraceReaderWorker(int) {
    DBXConnectionHandle connection = NewConnection();
    Check(KES_CALL(DBXConnection_SetCallbackEvent)(connection, connection, SlowEvent), "DBXConnection_SetCallbackEvent",
          connection);
    Check(ConnectTo(connection, gDatabase, gPassword), "DBXConnection_Connect", connection);
    DBXReaderHandle open = Open(connection, kSelectW);
    Check(KES_CALL(DBXReader_Next)(open), "DBXReader_Next", open);
    for (bool first = true;; first = false) {
        DBXCommandHandle command = NewCommand(connection);
        RunAndRead(command);
        Check(KES_CALL(DBXBase_Close)(command), "DBXBase_Close (command)", command);
        if (first) ++gFirstRounds;
    }
}

// Sets whose texts the driver converts with its own tables.
constexpr const char* kConvertedSets[] = {"WIN1250", "WIN1251", "WIN1252",   "WIN1253",   "WIN1254", "WIN1255",
                                          "WIN1256", "WIN1257", "WIN1258",   "ISO8859_1", "ISO8859_2", "KOI8R",
                                          "DOS437",  "GBK",     "SJIS_0208", "EUCJ_0208"};

void CharsetWorker(int worker) {
    for (std::size_t round = 0;; ++round) {
        const char* set = kConvertedSets[(round + static_cast<std::size_t>(worker)) % std::size(kConvertedSets)];
        DBXConnectionHandle connection = NewConnection();
        Check(ConnectTo(connection, gDatabase, gPassword, set), "DBXConnection_Connect", connection);
        DBXCommandHandle command = NewCommand(connection);
        RunAndRead(command);
        Check(KES_CALL(DBXBase_Close)(command), "DBXBase_Close (command)", command);
        Check(KES_CALL(DBXBase_Close)(connection), "DBXBase_Close (connection)", connection);
        if (round == 0) ++gFirstRounds;
    }
}

using Worker = void (*)(int);

Worker WorkerOf(const std::string& mode) {
    if (mode == "threads-fetch") return FetchWorker;
    if (mode == "threads-prepare") return PrepareWorker;
    if (mode == "threads-commit") return CommitWorker;
    if (mode == "threads-connect") return ConnectWorker;
    if (mode == "threads-trace") return TraceWorker;
    if (mode == "threads-trace-reader") return TraceReaderWorker;
    if (mode == "threads-charsets") return CharsetWorker;
    return nullptr;
}

// The workers run until the process ends, which main brings about soon after each has finished a round.
[[noreturn]] void ExitUnderWorkers(Worker worker) {
    for (int i = 0; i < kWorkers; ++i) std::thread(worker, i).detach();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (gFirstRounds.load() < kWorkers) {
        if (std::chrono::steady_clock::now() > deadline) std::_Exit(4);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(std::random_device{}() % 20000));
    gExiting = true;
    ExitFromAFunction();
}

// ---- trace callbacks that call the driver

// Set while a callback of the helper runs a query on this thread: the query's own events are not answered with
// another query.
thread_local bool tInCallback = false;

// A connection that a trace callback queries, and how many of its queries succeeded.
struct QueriedByCallback {
    DBXConnectionHandle connection = nullptr;
    std::atomic<int> queries{0};
};

// Every row of "SELECT ID FROM T" on the connection, through a command of its own.
void QueryT(DBXConnectionHandle connection) {
    DBXReaderHandle reader = Open(connection, u"SELECT ID FROM T");
    DBXResult rc = 0;
    while ((rc = KES_CALL(DBXReader_Next)(reader)) == 0) {
    }
    if (rc != DBX_EOF) Fail("DBXReader_Next (in the callback)", reader);
    Check(KES_CALL(DBXBase_Close)(reader), "DBXBase_Close (reader in the callback)", reader);
}

// Queries on every event but a disconnect (the host is closing a connection then).
int32_t QueryingEvent(DBXCallbackHandle handle, int32_t, const DBXWideChar* message) {
    if (tInCallback || std::u16string_view(message).starts_with(u"Disconnect")) return 0;
    tInCallback = true;
    auto* target = static_cast<QueriedByCallback*>(handle);
    QueryT(target->connection);
    ++target->queries;
    tInCallback = false;
    return 0;
}

// Waits until done counts to the number given; status 6 after 20 seconds.
void AwaitOrHang(const std::atomic<int>& done, int count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (done.load() < count) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "the threads hang\n");
            std::_Exit(6);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int CallbacksQueryEachOther(const char* database, const char* password) {
    QueriedByCallback a, b;
    a.connection = Connect(database, password);
    b.connection = Connect(database, password);
    Check(KES_CALL(DBXConnection_SetCallbackEvent)(a.connection, &b, QueryingEvent), "DBXConnection_SetCallbackEvent",
          a.connection);
    Check(KES_CALL(DBXConnection_SetCallbackEvent)(b.connection, &a, QueryingEvent), "DBXConnection_SetCallbackEvent",
          b.connection);
    std::atomic<int> done{0};
    for (DBXConnectionHandle connection : {a.connection, b.connection})
        std::thread([connection, &done] {
            for (int i = 0; i < 100; ++i) {
                DBXCommandHandle command = NewCommand(connection);
                RunAndRead(command);
                Check(KES_CALL(DBXBase_Close)(command), "DBXBase_Close (command)", command);
            }
            ++done;
        }).detach();
    AwaitOrHang(done, 2);
    if (a.queries.load() == 0 || b.queries.load() == 0) {
        std::fprintf(stderr, "the callbacks ran no query\n");
        return 3;
    }
    Check(KES_CALL(DBXBase_Close)(a.connection), "DBXBase_Close (connection)", a.connection);
    Check(KES_CALL(DBXBase_Close)(b.connection), "DBXBase_Close (connection)", b.connection);
    return 0;
}

// The count of C, through a command of its own.
int32_t CountC(DBXConnectionHandle connection) {
    DBXReaderHandle reader = Open(connection, u"SELECT CAST(COUNT(*) AS INTEGER) FROM C");
    Check(KES_CALL(DBXReader_Next)(reader), "DBXReader_Next", reader);
    int32_t count = 0;
    DBXBool isNull = 0;
    Check(KES_CALL(DBXRow_GetInt32)(reader, 0, &count, &isNull), "DBXRow_GetInt32", reader);
    Check(KES_CALL(DBXBase_Close)(reader), "DBXBase_Close (reader)", reader);
    return count;
}

int CallbackQueriesItsOwnConnection(const char* database, const char* password) {
    QueriedByCallback self;
    self.connection = Connect(database, password);
    Check(KES_CALL(DBXConnection_SetCallbackEvent)(self.connection, &self, QueryingEvent),
          "DBXConnection_SetCallbackEvent", self.connection);
    DBXCommandHandle insert = NewCommand(self.connection);
    Check(KES_CALL(DBXCommand_Prepare)(insert, u"INSERT INTO C (ID) VALUES (?)", 0), "DBXCommand_Prepare", insert);
    Check(KES_CALL(DBXParameterRow_SetParameterType)(insert, 0, u"ID", 0, 1, 6, 0, 4, 0, 0),
          "DBXParameterRow_SetParameterType", insert);
    for (int32_t round = 0; round < 20; ++round) {
        DBXTransactionHandle transaction = nullptr;
        Check(KES_CALL(DBXConnection_BeginTransaction)(self.connection, &transaction, 0),
              "DBXConnection_BeginTransaction", self.connection);
        Check(KES_CALL(DBXWritableRow_SetInt32)(insert, 0, round), "DBXWritableRow_SetInt32", insert);
        DBXReaderHandle none = nullptr;
        Check(KES_CALL(DBXCommand_Execute)(insert, &none), "DBXCommand_Execute", insert);
        Check(KES_CALL(DBXConnection_Commit)(self.connection, transaction), "DBXConnection_Commit", self.connection);
        QueryT(self.connection);
    }
    Check(KES_CALL(DBXBase_Close)(insert), "DBXBase_Close (command)", insert);
    const int32_t stored = CountC(self.connection);
    if (stored != 20 || self.queries.load() == 0) {
        std::fprintf(stderr, "C holds %d rows; the callback ran %d queries\n", stored, self.queries.load());
        return 3;
    }
    Check(KES_CALL(DBXBase_Close)(self.connection), "DBXBase_Close (connection)", self.connection);
    return 0;
}

// ---- destructors registered to run at exit

// Every registration of an exit-time destructor in this process, by the object whose code registered it.
constexpr int kMaxRegistrations = 4096;
void* gRegisteredBy[kMaxRegistrations];
void* gDestroyed[kMaxRegistrations];  // the object to destroy; null for a function given to atexit
int gRegisteredBeforeCalls = 0;
std::atomic<int> gRegistrations{0};

// The objects that the driver's calls make for the rest of the process are never destroyed: at exit, other threads
// may still be using them. (What the driver ends at exit, it registers when it is loaded or as a function.)
int NoDestructorsAtExit(const char* database, const char* password) {
    for (const char* set : {"WIN1252", "SJIS_0208", "ISO8859_1", "UTF8", "NONE"})
        for (bool unicode : {false, true}) {
            DBXConnectionHandle connection = NewConnection();
            Check(ConnectTo(connection, database, password, set, unicode), "DBXConnection_Connect", connection);
            QueryT(connection);
            Check(KES_CALL(DBXBase_Close)(connection), "DBXBase_Close (connection)", connection);
        }
    Dl_info driver{};
    if (!dladdr(reinterpret_cast<void*>(dlsym(gLibrary, "DBXLoader_GetDriver")), &driver)) return 3;
    int found = 0;
    const int count = std::min(gRegistrations.load(), kMaxRegistrations);
    for (int i = gRegisteredBeforeCalls; i < count; ++i) {
        Dl_info info{};
        if (gDestroyed[i] && dladdr(gRegisteredBy[i], &info) && info.dli_fbase == driver.dli_fbase) ++found;
    }
    if (found == 0) return 0;
    std::fprintf(stderr, "the driver registered %d destructors to run at exit\n", found);
    return 7;
}

// ---- fork while threads are in the driver

// A forked child's connect: refused at once for an embedded database, otherwise connected and queried.
// In a forked child: a connect to an embedded database is refused at once, with a message that says why.
void EmbeddedConnectRefusedInChild(const char* database) {
    DBXConnectionHandle connection = NewConnection();
    const DBXResult rc = ConnectTo(connection, database, "x");
    const std::string text = KeptMessage(connection);
    if (rc == DBX_ERROR && text.find("cannot be used in a forked child") != std::string::npos) return;
    std::fprintf(stderr, "child: the embedded connect gave %d: %s\n", static_cast<int>(rc), text.c_str());
    std::_Exit(3);
}

// In a forked child: a connect over TCP is allowed, and serves a query.
void ConnectsOverTcpInChild(const char* database, const char* password) {
    DBXConnectionHandle connection = Connect(database, password);
    QueryT(connection);
    Check(KES_CALL(DBXBase_Close)(connection), "DBXBase_Close (child)", connection);
}

// Waits for a child, killing it after 15 seconds; whether it ended with status 0.
bool ChildEndedNormally(pid_t child) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) break;
        if (done < 0) return false;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            std::fprintf(stderr, "a child hangs\n");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    std::fprintf(stderr, "a child ended with %s %d\n", WIFEXITED(status) ? "status" : "signal",
                 WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
    return false;
}

// Ends the process with the status while the workers still run: their calls that the end overtakes are no failure.
[[noreturn]] void EndWorkers(int status) {
    gExiting = true;
    std::exit(status);
}

// The row that main inserts on the connection it kept is there, read through a new connection.
void InsertAndReadBack(DBXConnectionHandle keeper) {
    DBXCommandHandle insert = NewCommand(keeper);
    Check(KES_CALL(DBXCommand_Prepare)(insert, u"INSERT INTO C (ID) VALUES (7)", 0), "DBXCommand_Prepare", insert);
    DBXReaderHandle none = nullptr;
    Check(KES_CALL(DBXCommand_Execute)(insert, &none), "DBXCommand_Execute", insert);
    if (CountC(Connect(gDatabase, gPassword)) == 1) return;
    std::fprintf(stderr, "C does not hold the row\n");
    EndWorkers(3);
}

// The workers connect again and again while main keeps the database open: a child holds the engine's open files
// while it lives, and the parent's engine cannot open a database anew that it closed meanwhile.
[[noreturn]] void ForkUnderWorkers() {
    DBXConnectionHandle keeper = Connect(gDatabase, gPassword);
    for (int i = 0; i < kWorkers; ++i) std::thread(TraceWorker, i).detach();
    AwaitOrHang(gFirstRounds, kWorkers);
    std::mt19937 random{std::random_device{}()};
    for (int i = 0; i < 30; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 5000));
        const pid_t child = ::fork();
        if (child < 0) EndWorkers(3);
        if (child == 0) {
            if (!kForkedChildMayAllocate) ::_exit(0);
            EmbeddedConnectRefusedInChild(gDatabase);
            std::exit(0);
        }
        if (!ChildEndedNormally(child)) EndWorkers(6);
    }
    InsertAndReadBack(keeper);
    EndWorkers(0);
}

// No other thread is inside the client at the fork: a child's connect over TCP goes through the same client, whose
// own locks a thread of the parent might hold.
int ForkedChildConnectsOverTcp() {
    const char* childDatabase = std::getenv("KES_CHILD_DATABASE");
    const char* childPassword = std::getenv("KES_CHILD_PASSWORD");
    if (!childDatabase || !childPassword) return 2;
    DBXConnectionHandle keeper = Connect(gDatabase, gPassword);
    QueryT(keeper);
    const pid_t child = ::fork();
    if (child < 0) return 3;
    if (child == 0) {
        EmbeddedConnectRefusedInChild(gDatabase);
        ConnectsOverTcpInChild(childDatabase, childPassword);
        std::exit(0);
    }
    if (!ChildEndedNormally(child)) return 6;
    InsertAndReadBack(keeper);
    return 0;
}

// A row inserted into C in a transaction of its own, committed.
void InsertCommitted(DBXConnectionHandle connection, int32_t id) {
    const std::u16string sql = U16(("INSERT INTO C (ID) VALUES (" + std::to_string(id) + ")").c_str());
    DBXTransactionHandle transaction = BeginAndRun(connection, sql.c_str());
    Check(KES_CALL(DBXConnection_Commit)(connection, transaction), "DBXConnection_Commit", connection);
}

// In a forked child: a connect to the database, a row inserted into C and committed.
void InsertsEmbeddedInChild(int32_t id) {
    DBXConnectionHandle connection = Connect(gDatabase, gPassword);
    InsertCommitted(connection, id);
    Check(KES_CALL(DBXBase_Close)(connection), "DBXBase_Close (connection)", connection);
}

// Runs body in a forked child, which then exits; whether the child ended with status 0.
template <class Body>
bool InForkedChild(Body body) {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        body();
        std::exit(0);
    }
    return ChildEndedNormally(child);
}

// The engine was loaded before each fork; only an attachment open at the fork keeps the child from it.
int ForkAfterEmbeddedUse() {
    DBXConnectionHandle keeper = Connect(gDatabase, gPassword);
    QueryT(keeper);
    for (int32_t id = 101; id <= 120; ++id) InsertCommitted(keeper, id);
    pid_t child = ::fork();
    if (child < 0) return 3;
    if (child == 0) {
        EmbeddedConnectRefusedInChild(gDatabase);
        std::exit(0);
    }
    if (!ChildEndedNormally(child)) return 6;
    Check(KES_CALL(DBXBase_Close)(keeper), "DBXBase_Close (connection)", keeper);
    // The database's threads in the engine end a moment after the close: a child forked at once is refused too.
    if (!InForkedChild([] { EmbeddedConnectRefusedInChild(gDatabase); })) return 6;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    for (int32_t id = 1; id <= 3; ++id) {
        child = ::fork();
        if (child < 0) return 3;
        if (child == 0) {
            InsertsEmbeddedInChild(id);
            std::exit(0);
        }
        if (!ChildEndedNormally(child)) return 6;
    }
    DBXConnectionHandle reader = Connect(gDatabase, gPassword);
    const int32_t stored = CountC(reader);
    if (stored != 23) {
        std::fprintf(stderr, "C holds %d rows instead of main's 20 and the children's 3\n", stored);
        return 3;
    }
    Check(KES_CALL(DBXBase_Close)(reader), "DBXBase_Close (connection)", reader);
    return 0;
}

void RunOn(DBXConnectionHandle connection, const char16_t* sql);

// An attachment that went to a server, whatever its name, keeps no child from the engine nor from the server, also
// after a DDL statement whose transaction a COMMIT RETAIN statement ended.
int ForkWhileServed() {
    DBXConnectionHandle keeper = Connect(gDatabase, gPassword);
    for (int32_t id = 101; id <= 120; ++id) InsertCommitted(keeper, id);
    const DBXTransactionHandle ddl = BeginAndRun(keeper, u"CREATE TABLE D (ID INTEGER)");
    RunOn(keeper, u"COMMIT RETAIN");
    Check(KES_CALL(DBXConnection_Commit)(keeper, ddl), "DBXConnection_Commit", keeper);
    if (!InForkedChild([] { InsertsEmbeddedInChild(1); })) return 6;
    Check(KES_CALL(DBXBase_Close)(keeper), "DBXBase_Close (connection)", keeper);
    const int32_t stored = CountC(Connect(gDatabase, gPassword));
    if (stored == 21) return 0;
    std::fprintf(stderr, "C holds %d rows instead of main's 20 and the child's 1\n", stored);
    return 3;
}

// Runs a statement through a command of its own, closed after it.
void RunOn(DBXConnectionHandle connection, const char16_t* sql) {
    DBXCommandHandle command = NewCommand(connection);
    DBXReaderHandle none = nullptr;
    Check(KES_CALL(DBXCommand_ExecuteImmediate)(command, sql, &none), "DBXCommand_ExecuteImmediate", command);
    Check(KES_CALL(DBXBase_Close)(command), "DBXBase_Close (command)", command);
}

// Runs a statement in a transaction of its own, committed.
void RunCommitted(DBXConnectionHandle connection, const char16_t* sql) {
    Check(KES_CALL(DBXConnection_Commit)(connection, BeginAndRun(connection, sql)), "DBXConnection_Commit",
          connection);
}

// Whether a process holds the engine's files of the database, by the links of its descriptors: the file itself (and
// the other files named after it: a secondary file, a shadow), or the lock table or monitoring snapshot that the engine
// keeps for an open database. By default, whether this process's engine keeps the database open.
bool EngineHoldsDatabase(const char* path, const std::string& process = "self") {
    std::error_code error;
    // The file that the name gives the engine, once the client dropped the blanks at its ends.
    std::string_view trimmed = path;
    while (trimmed.starts_with(' ')) trimmed.remove_prefix(1);
    while (trimmed.ends_with(' ')) trimmed.remove_suffix(1);
    const std::string file = std::filesystem::canonical(trimmed, error).string();
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + process + "/fd", error)) {
        const std::filesystem::path link = std::filesystem::read_symlink(entry.path(), error);
        const std::string name = link.filename().string();
        if ((!file.empty() && link.string().starts_with(file)) || name.starts_with("fb_lock_") ||
            name.find("_monitor_") != std::string::npos)
            return true;
    }
    return false;
}

// Waits until this process's engine has released the database; false, saying so, after ten seconds.
bool AwaitRelease(const char* after = "the close") {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (EngineHoldsDatabase(gDatabase)) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "the engine keeps the database open after %s\n", after);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// In a forked child: a child forked from it is refused the embedded engine.
void ItsChildIsRefused() {
    if (!InForkedChild([] { EmbeddedConnectRefusedInChild(gDatabase); })) std::_Exit(6);
}

// Files of main's own that begin as the engine's do are neither marked close-on-exec nor taken for the engine's: a
// child forked once the engine released the database connects.
int HostFilesBesideTheEngine() {
    const std::filesystem::path folder = std::filesystem::path(gDatabase).parent_path();
    const std::filesystem::path copy = folder / "copy-of-the-database", shared = folder / "host-shared-memory";
    std::filesystem::copy_file(gDatabase, copy);
    if (FILE* out = std::fopen(shared.c_str(), "wb")) {
        const unsigned char start[64] = {0xFF, 0x00, 0x01, 0x00};
        std::fwrite(start, 1, sizeof start, out);
        std::fclose(out);
    }
    const int own[] = {::open(copy.c_str(), O_RDWR), ::open(shared.c_str(), O_RDWR)};
    const auto marked = [&] {
        for (const int fd : own) {
            const int flags = ::fcntl(fd, F_GETFD);
            if (flags < 0 || (flags & FD_CLOEXEC) != 0) return true;
        }
        return false;
    };
    if (marked()) {
        std::fprintf(stderr, "main's own files did not open\n");
        return 3;
    }
    DBXConnectionHandle connection = Connect(gDatabase, gPassword);
    RunCommitted(connection, U16(("ALTER DATABASE ADD FILE '" + std::string(gDatabase) + ".2' STARTING AT 10000").c_str()).c_str());
    Check(KES_CALL(DBXBase_Close)(connection), "DBXBase_Close (connection)", connection);
    if (marked()) {
        std::fprintf(stderr, "main's own files were marked close-on-exec\n");
        return 3;
    }
    if (!AwaitRelease()) return 3;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    if (!InForkedChild([] { InsertsEmbeddedInChild(1); })) return 6;
    connection = Connect(gDatabase, gPassword);
    const int32_t stored = CountC(connection);
    Check(KES_CALL(DBXBase_Close)(connection), "DBXBase_Close (connection)", connection);
    for (const int fd : own) ::close(fd);
    if (stored == 1) return 0;
    std::fprintf(stderr, "C holds %d rows instead of the child's 1\n", stored);
    return 3;
}

// Whether the descriptor is marked close-on-exec (or not open).
bool MarkedCloseOnExec(int fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    return flags < 0 || (flags & FD_CLOEXEC) != 0;
}

// The record of the engine's files goes with the release: once the engine released the database, main opens the
// database file itself, and a child forked two seconds later connects; main's descriptor, open before its next
// attach, stays as it is.
int HostOpensTheReleasedDatabase() {
    DBXConnectionHandle connection = Connect(gDatabase, gPassword);
    InsertCommitted(connection, 1);
    Check(KES_CALL(DBXBase_Close)(connection), "DBXBase_Close (connection)", connection);
    if (!AwaitRelease()) return 3;
    const int own = ::open(gDatabase, O_RDONLY);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    if (!InForkedChild([] { InsertsEmbeddedInChild(2); })) return 6;
    connection = Connect(gDatabase, gPassword);
    const int32_t stored = CountC(connection);
    Check(KES_CALL(DBXBase_Close)(connection), "DBXBase_Close (connection)", connection);
    const bool marked = MarkedCloseOnExec(own);
    ::close(own);
    if (marked) {
        std::fprintf(stderr, "main's own descriptor of the database was marked close-on-exec\n");
        return 3;
    }
    if (stored == 2) return 0;
    std::fprintf(stderr, "C holds %d rows instead of main's and the child's\n", stored);
    return 3;
}

// Beyond the room of the record (a database with 150 secondary files, which the engine opens at the commit that
// adds them): main's own copy of the database, open from before, is still not marked; once the engine released the
// database, every file that begins as the engine's counts while main keeps its copy open (a child is refused), and
// once it closed it, the record goes: a child forked two seconds later connects, and so does one forked while main
// keeps a copy open again.
int BeyondTheRecordsRoom() {
    const std::filesystem::path copy = std::filesystem::path(gDatabase).parent_path() / "copy-of-the-database";
    std::filesystem::copy_file(gDatabase, copy);
    int own = ::open(copy.c_str(), O_RDONLY);
    DBXConnectionHandle connection = Connect(gDatabase, gPassword);
    std::string sql = "ALTER DATABASE";
    for (int i = 0; i < 150; ++i)
        sql += " ADD FILE '" + std::string(gDatabase) + ".s" + std::to_string(i) + "' STARTING AT " +
               std::to_string(10000 + 100 * i);
    RunCommitted(connection, U16(sql.c_str()).c_str());
    Check(KES_CALL(DBXBase_Close)(connection), "DBXBase_Close (connection)", connection);
    if (MarkedCloseOnExec(own)) {
        std::fprintf(stderr, "main's own copy was marked close-on-exec\n");
        return 3;
    }
    if (!AwaitRelease()) return 3;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    if (!InForkedChild([] { EmbeddedConnectRefusedInChild(gDatabase); })) return 6;
    ::close(own);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    if (!InForkedChild([] { InsertsEmbeddedInChild(1); })) return 6;
    own = ::open(copy.c_str(), O_RDONLY);
    const bool second = InForkedChild([] { InsertsEmbeddedInChild(2); });
    ::close(own);
    if (!second) return 6;
    connection = Connect(gDatabase, gPassword);
    const int32_t stored = CountC(connection);
    Check(KES_CALL(DBXBase_Close)(connection), "DBXBase_Close (connection)", connection);
    if (stored == 2) return 0;
    std::fprintf(stderr, "C holds %d rows instead of the children's 2\n", stored);
    return 3;
}

// The engine keeps a database open for its linger time after its last detach: until it has released it, a child
// would share it with the parent, and is refused.
int ForkWhileTheEngineLingers() {
    DBXConnectionHandle connection = Connect(gDatabase, gPassword);
    RunCommitted(connection, u"ALTER DATABASE SET LINGER TO 60");
    RunCommitted(connection, u"INSERT INTO C (ID) VALUES (1)");
    Check(KES_CALL(DBXBase_Close)(connection), "DBXBase_Close (connection)", connection);
    if (!EngineHoldsDatabase(gDatabase)) {
        std::fprintf(stderr, "the engine does not keep the database open\n");
        return 3;
    }
    if (!InForkedChild([] {
            EmbeddedConnectRefusedInChild(gDatabase);
            ItsChildIsRefused();
        }))
        return 6;
    connection = Connect(gDatabase, gPassword);
    RunCommitted(connection, u"INSERT INTO C (ID) VALUES (2)");
    RunCommitted(connection, u"ALTER DATABASE SET LINGER TO 1");
    Check(KES_CALL(DBXBase_Close)(connection), "DBXBase_Close (connection)", connection);
    if (!AwaitRelease("its linger time")) return 3;
    // The engine's thread goes on a moment after it closed the files: the driver refuses children for a second more.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // The child's own engine then keeps the database for its linger time.
    if (!InForkedChild([] {
            DBXConnectionHandle own = Connect(gDatabase, gPassword);
            RunCommitted(own, u"INSERT INTO C (ID) VALUES (3)");
            RunCommitted(own, u"ALTER DATABASE SET LINGER TO 60");
            Check(KES_CALL(DBXBase_Close)(own), "DBXBase_Close (connection)", own);
            ItsChildIsRefused();
        }))
        return 6;
    connection = Connect(gDatabase, gPassword);
    const int32_t stored = CountC(connection);
    if (stored != 3) {
        std::fprintf(stderr, "C holds %d rows instead of 3\n", stored);
        return 3;
    }
    Check(KES_CALL(DBXBase_Close)(connection), "DBXBase_Close (connection)", connection);
    return 0;
}

// ---- a fork while a thread is inside a trace callback

// In a forked child: at the first event after it is armed, the callback closes a command or commits the transaction
// whose handle the host's variable holds.
struct ChildEnder {
    DBXConnectionHandle connection = nullptr;
    DBXCommandHandle close = nullptr;
    DBXTransactionHandle* commit = nullptr;
    bool armed = false;
};

int32_t EndInChild(DBXCallbackHandle handle, int32_t, const DBXWideChar*) {
    auto& ender = *static_cast<ChildEnder*>(handle);
    if (!ender.armed) return 0;
    ender.armed = false;
    const DBXResult rc = ender.close ? KES_CALL(DBXBase_Close)(ender.close)
                                     : KES_CALL(DBXConnection_Commit)(ender.connection, *ender.commit);
    if (rc != 0) Fail("the end in the child's callback", ender.connection);
    return 0;
}

// Whether the call's result and what it handed out are as expected; says what it got otherwise.
bool HandsOut(const char* what, DBXResult rc, void* handedOut, bool expected) {
    if (expected ? rc == 0 && handedOut : rc == DBX_ERROR && !handedOut) return true;
    std::fprintf(stderr, "child: %s gave %d and %s\n", what, static_cast<int>(rc), handedOut ? "a handle" : "none");
    return false;
}

// A parent's thread waits inside the trace callback of its execute on main's connection, with the connection's call
// lock released and the execute's command held, while main forks a child. In the child, on that connection (which it
// attaches anew), calls whose callbacks end what they hand out hand out nothing and fail; one whose callback closes
// another command hands out its reader, which reads.
struct Parked {
    std::atomic<int> stage{0};
    std::thread::id thread;
};

int32_t ParkOnce(DBXCallbackHandle handle, int32_t, const DBXWideChar*) {
    auto& parked = *static_cast<Parked*>(handle);
    if (std::this_thread::get_id() != parked.thread || parked.stage.load() != 0) return 0;
    parked.stage = 1;
    while (parked.stage.load() != 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
}

void ChildEndsInsideItsCallbacks(DBXConnectionHandle connection) {
    ChildEnder ender;
    ender.connection = connection;
    Check(KES_CALL(DBXConnection_SetCallbackEvent)(connection, &ender, EndInChild), "DBXConnection_SetCallbackEvent",
          connection);
    DBXCommandHandle own = NewCommand(connection), other = NewCommand(connection), another = NewCommand(connection);
    DBXReaderHandle reader = nullptr;
    ender.close = own;
    ender.armed = true;
    bool sound = HandsOut("an execute whose callback closed its command",
                          KES_CALL(DBXCommand_ExecuteImmediate)(own, u"SELECT ID FROM T", &reader), reader, false);
    ender.close = other;
    ender.armed = true;
    const DBXResult read = KES_CALL(DBXCommand_ExecuteImmediate)(another, u"SELECT ID FROM T", &reader);
    sound = HandsOut("an execute whose callback closed another command", read, reader, true) && sound;
    if (reader && KES_CALL(DBXReader_Next)(reader) != 0) Fail("DBXReader_Next (child)", reader);
    DBXTransactionHandle transaction = nullptr;
    ender.close = nullptr;
    ender.commit = &transaction;
    ender.armed = true;
    const DBXResult begun = KES_CALL(DBXConnection_BeginTransaction)(connection, &transaction, 0);
    sound = HandsOut("a start whose callback committed its transaction", begun, transaction, false) && sound;
    std::exit(sound ? 0 : 3);
}

int ForkInsideACallback() {
    DBXConnectionHandle connection = Connect(gDatabase, gPassword);
    DBXCommandHandle held = NewCommand(connection);
    Check(KES_CALL(DBXCommand_Prepare)(held, u"SELECT ID FROM T", 0), "DBXCommand_Prepare", held);
    Parked parked;
    Check(KES_CALL(DBXConnection_SetCallbackEvent)(connection, &parked, ParkOnce), "DBXConnection_SetCallbackEvent",
          connection);
    DBXResult executed = -1;
    DBXReaderHandle reader = nullptr;
    std::thread worker([&] {
        parked.thread = std::this_thread::get_id();
        executed = KES_CALL(DBXCommand_Execute)(held, &reader);
    });
    while (parked.stage.load() != 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const pid_t child = ::fork();
    if (child == 0) {
        if (!kForkedChildMayAllocate) ::_exit(0);
        ChildEndsInsideItsCallbacks(connection);
    }
    parked.stage = 2;
    worker.join();
    if (child < 0) return 3;
    if (!ChildEndedNormally(child)) return 6;
    Check(executed, "DBXCommand_Execute", held);
    if (!reader || KES_CALL(DBXReader_Next)(reader) != 0) Fail("DBXReader_Next", reader);
    Check(KES_CALL(DBXBase_Close)(connection), "DBXBase_Close (connection)", connection);
    return 0;
}

// ---- programs started while the database is attached

constexpr const char* kSleep = "/bin/sleep";
constexpr const char* kSleepTime = "60";

// Starts a program that outlives the connection (kSleep, its standard streams on /dev/null) in the way that mode
// names: a job that system() leaves running, posix_spawn, or fork and exec; its process ID, or -1.
pid_t StartSleeper(const std::string& mode) {
    if (mode.starts_with("exec-system")) {
        const std::filesystem::path pidFile =
            std::filesystem::temp_directory_path() / ("kes-sleeper-" + std::to_string(::getpid()));
        const std::string command = std::string(kSleep) + " " + kSleepTime + " </dev/null >/dev/null 2>&1 & echo $! > " +
                                    pidFile.string();
        if (std::system(command.c_str()) != 0) return -1;
        long pid = -1;
        if (FILE* in = std::fopen(pidFile.c_str(), "r")) {
            if (std::fscanf(in, "%ld", &pid) != 1) pid = -1;
            std::fclose(in);
        }
        std::filesystem::remove(pidFile);
        return static_cast<pid_t>(pid);
    }
    char* const argv[] = {const_cast<char*>(kSleep), const_cast<char*>(kSleepTime), nullptr};
    if (mode.starts_with("exec-spawn")) {
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        for (int fd = 0; fd <= 2; ++fd) ::posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
        pid_t child = -1;
        const int error = ::posix_spawn(&child, kSleep, &actions, nullptr, argv, environ);
        ::posix_spawn_file_actions_destroy(&actions);
        return error == 0 ? child : -1;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
        ::execv(kSleep, argv);
        ::_exit(127);
    }
    return child;
}

// Until the program has replaced the process it was started in (until then that process is a copy of this one, or
// of a shell, with every descriptor); false after ten seconds.
bool AwaitExec(pid_t pid) {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::canonical(kSleep, error);
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::filesystem::read_symlink(exe, error) != program) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Whether the process runs (exists and has not ended).
bool Running(pid_t pid) {
    FILE* in = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!in) return false;
    char line[512] = {};
    const bool read = std::fgets(line, sizeof line, in) != nullptr;
    std::fclose(in);
    const char* state = std::strrchr(line, ')');
    return read && state && state[1] == ' ' && state[2] != 'Z' && state[2] != 'X';
}

// A catalogue read through a metadata command of its own, every row read.
void ReadCatalogue(DBXConnectionHandle connection) {
    DBXCommandHandle command = nullptr;
    Check(KES_CALL(DBXConnection_CreateCommand)(connection, u"Dbx.MetaData", &command), "DBXConnection_CreateCommand",
          connection);
    DBXReaderHandle reader = nullptr;
    Check(KES_CALL(DBXCommand_ExecuteImmediate)(command, u"GetTables", &reader), "DBXCommand_ExecuteImmediate",
          command);
    while (reader && KES_CALL(DBXReader_Next)(reader) == 0) {
    }
    Check(KES_CALL(DBXBase_Close)(command), "DBXBase_Close (metadata)", command);
}

// The -ddl- modes' statements in a transaction of main's, ended as the last of steps says; false when the files are
// not as the end leaves them. A first step auto runs them in auto-commit instead, while a reader of the driver's own
// transaction is open (so that its commit after each statement retains it; the reader is closed after the end, a
// statement). Steps before the end, joined with "+", come between the statements and the end: other (a second
// transaction of main's begun and committed), auto-reader (the close of a reader opened in auto-commit before main's
// transaction began, which commits the driver's own), failed (a commit that a duplicate key of a new unique index
// refuses, after which the duplicate goes), catalogue (a catalogue read), savepoint (a savepoint rolled back to),
// release (a savepoint released), reader (a reader of T open across the end), immediate (the end's statement through
// DBXCommand_ExecuteImmediate instead of a prepare and an execute).
bool DDLEndedAs(DBXConnectionHandle connection, const std::string& steps) {
    const std::string shadow = std::string(gDatabase) + ".shadow", secondary = std::string(gDatabase) + ".2";
    const bool autoCommit = steps.starts_with("auto+");
    DBXReaderHandle autoReader = nullptr;
    if (autoCommit || steps.find("auto-reader+") != std::string::npos) {
        autoReader = Open(connection, u"SELECT ID FROM T");
        Check(KES_CALL(DBXReader_Next)(autoReader), "DBXReader_Next", autoReader);
    }
    bool immediate = false;
    const auto run = [&](const std::string& sql) {
        DBXCommandHandle command = NewCommand(connection);
        DBXReaderHandle none = nullptr;
        if (immediate) {
            Check(KES_CALL(DBXCommand_ExecuteImmediate)(command, U16(sql.c_str()).c_str(), &none),
                  "DBXCommand_ExecuteImmediate", command);
        } else {
            Check(KES_CALL(DBXCommand_Prepare)(command, U16(sql.c_str()).c_str(), 0), "DBXCommand_Prepare", command);
            Check(KES_CALL(DBXCommand_Execute)(command, &none), "DBXCommand_Execute", command);
        }
        Check(KES_CALL(DBXBase_Close)(command), "DBXBase_Close (command)", command);
    };
    const std::string createShadow = "CREATE SHADOW 1 '" + shadow + "'";
    DBXTransactionHandle transaction = nullptr;
    if (autoCommit)
        run(createShadow);
    else
        transaction = BeginAndRun(connection, U16(createShadow.c_str()).c_str());
    run("ALTER DATABASE ADD FILE '" + secondary + "' STARTING AT 10000");
    DBXReaderHandle reader = nullptr;
    std::string end = steps;
    for (std::size_t plus; (plus = end.find('+')) != std::string::npos; end = end.substr(plus + 1)) {
        const std::string step = end.substr(0, plus);
        if (step == "auto") {
            // Above.
        } else if (step == "other") {
            DBXTransactionHandle other = nullptr;
            Check(KES_CALL(DBXConnection_BeginTransaction)(connection, &other, 0), "DBXConnection_BeginTransaction",
                  connection);
            Check(KES_CALL(DBXConnection_Commit)(connection, other), "DBXConnection_Commit", connection);
        } else if (step == "auto-reader") {
            Check(KES_CALL(DBXBase_Close)(autoReader), "DBXBase_Close (reader)", autoReader);
        } else if (step == "failed") {
            run("INSERT INTO T VALUES (2)");
            run("CREATE UNIQUE INDEX TU ON T (ID)");
            if (KES_CALL(DBXConnection_Commit)(connection, transaction) != DBX_ERROR) {
                std::fprintf(stderr, "the commit of a duplicate key did not fail\n");
                return false;
            }
            run("DELETE FROM T WHERE ID = 2");
        } else if (step == "catalogue") {
            ReadCatalogue(connection);
        } else if (step == "savepoint") {
            run("SAVEPOINT S1");
            run("ROLLBACK TO SAVEPOINT S1");
        } else if (step == "release") {
            run("SAVEPOINT S2");
            run("RELEASE SAVEPOINT S2");
        } else if (step == "reader") {
            reader = Open(connection, u"SELECT ID FROM T");
            Check(KES_CALL(DBXReader_Next)(reader), "DBXReader_Next", reader);
        } else if (step == "immediate") {
            immediate = true;
        } else {
            std::fprintf(stderr, "no step %s\n", step.c_str());
            return false;
        }
    }
    if (end == "Commit") {
        Check(KES_CALL(DBXConnection_Commit)(connection, transaction), "DBXConnection_Commit", connection);
    } else if (end == "Rollback") {
        Check(KES_CALL(DBXConnection_Rollback)(connection, transaction), "DBXConnection_Rollback", connection);
    } else {
        std::string statement = end;
        std::replace(statement.begin(), statement.end(), '-', ' ');
        run(statement);
    }
    if (reader) Check(KES_CALL(DBXBase_Close)(reader), "DBXBase_Close (reader)", reader);
    if (autoCommit) Check(KES_CALL(DBXBase_Close)(autoReader), "DBXBase_Close (reader)", autoReader);
    const bool committed = autoCommit || end.starts_with("C");
    for (const std::string& file : {shadow, secondary}) {
        if (std::filesystem::exists(file) == committed) continue;
        std::fprintf(stderr, "%s %s after %s\n", file.c_str(), committed ? "is missing" : "is there", end.c_str());
        return false;
    }
    return true;
}

// A program started while main has the database attached outlives main's close: once main's engine has released the
// database, main attaches it again at once, while the program still runs, and C holds main's 20 rows and the one it
// inserts then.
int ProgramOutlivesTheClose(const std::string& mode) {
    DBXConnectionHandle connection = Connect(gDatabase, gPassword);
    for (int32_t id = 101; id <= 120; ++id) InsertCommitted(connection, id);
    if (mode.ends_with("-add-file"))
        RunCommitted(connection, U16(("ALTER DATABASE ADD FILE '" + std::string(gDatabase) + ".2' STARTING AT 10000").c_str()).c_str());
    if (const std::size_t ddl = mode.find("-ddl-"); ddl != std::string::npos && !DDLEndedAs(connection, mode.substr(ddl + 5)))
        return 3;
    if (mode.ends_with("-shadow")) {
        const std::u16string sql = U16(("CREATE SHADOW 1 '" + std::string(gDatabase) + ".shadow'").c_str());
        DBXCommandHandle command = NewCommand(connection);
        Check(KES_CALL(DBXCommand_Prepare)(command, sql.c_str(), 0), "DBXCommand_Prepare", command);
        DBXReaderHandle none = nullptr;
        Check(KES_CALL(DBXCommand_Execute)(command, &none), "DBXCommand_Execute", command);
        Check(KES_CALL(DBXBase_Close)(command), "DBXBase_Close (command)", command);
    }
    const pid_t sleeper = StartSleeper(mode);
    if (sleeper <= 0) {
        std::fprintf(stderr, "the program did not start\n");
        return 3;
    }
    const int status = [&] {
        if (!AwaitExec(sleeper)) {
            std::fprintf(stderr, "the program was not started\n");
            return 3;
        }
        Check(KES_CALL(DBXBase_Close)(connection), "DBXBase_Close (connection)", connection);
        if (!AwaitRelease()) return 3;
        connection = NewConnection();
        const DBXResult rc = ConnectTo(connection, gDatabase, gPassword);
        if (rc != 0) {
            std::fprintf(stderr, "the connect again gave %d: %s (the program %s the engine's files)\n",
                         static_cast<int>(rc), KeptMessage(connection).c_str(),
                         EngineHoldsDatabase(gDatabase, std::to_string(sleeper)) ? "holds" : "does not hold");
            return 3;
        }
        if (!Running(sleeper)) {
            std::fprintf(stderr, "the program ended before the connect again\n");
            return 3;
        }
        InsertCommitted(connection, 121);
        const int32_t stored = CountC(connection);
        Check(KES_CALL(DBXBase_Close)(connection), "DBXBase_Close (connection)", connection);
        if (stored != 21) {
            std::fprintf(stderr, "C holds %d rows instead of 21\n", stored);
            return 3;
        }
        return 0;
    }();
    ::kill(sleeper, SIGKILL);
    if (!mode.starts_with("exec-system")) ::waitpid(sleeper, nullptr, 0);
    return status;
}

// ---- a server that stops answering

// Destroyed only after every other exit handler: until then the sockets stay open, as with a server whose host froze.
std::unique_ptr<kes::test::ConnectionRelay> gRelay;

// DATABASE over TCP through the relay.
std::string RelayedName() {
    if (!gRelay) gRelay = std::make_unique<kes::test::ConnectionRelay>();
    return "127.0.0.1/" + std::to_string(gRelay->port()) + ":" + gDatabase;
}

// A connection through the relay whose transaction inserted a row into C and is still open.
DBXConnectionHandle ConnectWithOpenTransaction(DBXTransactionHandle& transaction) {
    DBXConnectionHandle connection = Connect(RelayedName().c_str(), gPassword);
    transaction = BeginAndRun(connection, u"INSERT INTO C (ID) VALUES (1)");
    return connection;
}

void Freeze() {
    if (gRelay->stopForwarding() < 1) {
        std::fprintf(stderr, "the relay holds no connection\n");
        std::_Exit(3);
    }
}

// A worker on a connection of its own reads a result far larger than what the client receives ahead: once the
// relay froze, one of its fetches waits for the server. Started reports its first row.
void ReadUntilTheServerStops(std::atomic<int>& started) {
    DBXConnectionHandle connection = Connect(RelayedName().c_str(), gPassword);
    DBXReaderHandle reader = Open(connection, u"SELECT A.ID, CAST('' AS CHAR(200)) FROM W A, W B, W C");
    Check(KES_CALL(DBXReader_Next)(reader), "DBXReader_Next", reader);
    ++started;
    while (KES_CALL(DBXReader_Next)(reader) == 0) {
    }
    Fail("DBXReader_Next (the server answered after all)", reader);
}

std::atomic<int> gForks{0};
DBXConnectionHandle gFrozen = nullptr;  // main's connection through the relay
// Looked up before the forks: a child must not look a symbol up while a thread of the parent held the dynamic
// loader's lock at the fork (the client's teardown unloads its plugins).
decltype(&::DBXBase_Close) gClose = nullptr;

// In a child: closing the connection inherited from the parent, whose end may be disconnecting it at the fork,
// ends without a call to the client.
[[noreturn]] void ClosesInheritedConnection() {
    if (!kForkedChildMayAllocate) ::_exit(0);
    ::_exit(gClose(gFrozen) == 0 ? 0 : 3);
}

// Waits five seconds at most for a child that ends at once; status 9 when it does not.
void AwaitQuickChild(pid_t child) {
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (::waitpid(child, &status, WNOHANG) != child) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            std::fprintf(stderr, "a child hangs\n");
            std::_Exit(9);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "a child ended otherwise than with status 0\n");
        std::_Exit(9);
    }
}

std::atomic<bool> gStopForking{false};
std::atomic<bool> gForkingStopped{false};

// Forks children that close main's connection and end, one after another, until told to stop.
void ForkAgainAndAgain() {
    while (!gStopForking.load()) {
        const auto start = std::chrono::steady_clock::now();
        const pid_t child = ::fork();
        if (child == 0) ClosesInheritedConnection();
        if (child < 0) std::_Exit(3);
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(1500)) {
            std::fprintf(stderr, "a fork waited for more than one and a half seconds\n");
            std::_Exit(8);
        }
        AwaitQuickChild(child);
        ++gForks;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    gForkingStopped = true;
}

// Registered before the driver and the client register theirs, so run after the end and the client's teardown: the
// last child is waited for.
void StopForkingAtExit() {
    gStopForking = true;
    while (!gForkingStopped.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void LogEnding() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    Log("ending " + std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
}

// Registered before the client is loaded, so run after its teardown: a host's own exit work that takes a while gives
// a thread that the teardown woke inside the client time to run on.
void LingerAfterTheClient() { std::this_thread::sleep_for(std::chrono::milliseconds(500)); }

int EndWithFrozenServer(const std::string& mode) {
    if (mode != "frozen-exit" && mode != "frozen-busy-exit" && mode != "frozen-shut-down" && mode != "frozen-fork-exit")
        return 2;
    std::atexit(LingerAfterTheClient);
    if (mode == "frozen-fork-exit") std::atexit(StopForkingAtExit);
    DBXTransactionHandle transaction = nullptr;
    DBXConnectionHandle connection = ConnectWithOpenTransaction(transaction);
    gFrozen = connection;
    static std::atomic<int> started{0};
    if (mode == "frozen-busy-exit") {
        std::thread([] { ReadUntilTheServerStops(started); }).detach();
        AwaitOrHang(started, 1);
    }
    Freeze();
    if (mode == "frozen-fork-exit") {
        gClose = KES_CALL(DBXBase_Close);
        std::thread(ForkAgainAndAgain).detach();
        AwaitOrHang(gForks, 1);
    }
    // Time for the worker to reach a fetch that waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    LogEnding();
    if (mode == "frozen-shut-down") {
        ShutDownClient();
        ExpectShutDown(KES_CALL(DBXConnection_Commit)(connection, transaction), "DBXConnection_Commit", connection);
        Check(KES_CALL(DBXBase_Close)(connection), "DBXBase_Close (connection)", connection);
        return 0;
    }
    gExiting = true;
    ExitFromAFunction();
}

namespace te = kes::test::transaction_ends;

int PlayTransactionEnds(const std::string& cases) {
    te::Calls calls;
#define KES_FILL(name) calls.name = KES_CALL(name);
    KES_TRANSACTION_END_CALLS(KES_FILL)
#undef KES_FILL
    const DBXCommandHandle releaser = NewCommand(Connect(gDatabase, gPassword));
    const auto release = [&](int key) {
        const std::string sql = te::ReleaseSql(key);
        Check(KES_CALL(DBXCommand_Prepare)(releaser, U16(sql.c_str()).c_str(), 0), "DBXCommand_Prepare", releaser);
        DBXReaderHandle reader = nullptr;
        Check(KES_CALL(DBXCommand_Execute)(releaser, &reader), "DBXCommand_Execute", releaser);
        Check(KES_CALL(DBXReader_Next)(reader), "DBXReader_Next", reader);
        Check(KES_CALL(DBXBase_Close)(reader), "DBXBase_Close (reader)", reader);
    };
    te::Player player(calls, release);
    const std::u16string database = U16(gDatabase), password = U16(gPassword);
    for (const te::Case& c : te::Decode(cases)) {
        const DBXConnectionHandle connection = NewConnection();
        const DBXWideChar* pn[] = {u"Database", u"User_Name", u"Password", u"Prepared"};
        const DBXWideChar* pv[] = {database.c_str(), u"SYSDBA", password.c_str(), c.Prepared ? u"True" : u"False"};
        Check(KES_CALL(DBXConnection_Connect)(connection, 4, pn, pv), "DBXConnection_Connect", connection);
        const std::string failure = player.Play(c, connection);
        if (!failure.empty()) {
            std::fprintf(stderr, "%s: %s\n", te::Name(c).c_str(), failure.c_str());
            return 3;
        }
    }
    player.LeaveOpen();
    return 0;
}

int PlayAutoCommit(const std::string& cases) {
    te::Calls calls;
#define KES_FILL(name) calls.name = KES_CALL(name);
    KES_TRANSACTION_END_CALLS(KES_FILL)
#undef KES_FILL
    kes::test::auto_commit::Player player(calls);
    const std::u16string database = U16(gDatabase), password = U16(gPassword);
    for (const kes::test::auto_commit::Case& c : kes::test::auto_commit::Decode(cases)) {
        const DBXConnectionHandle connection = NewConnection();
        const DBXWideChar* pn[] = {u"Database", u"User_Name", u"Password", u"Prepared"};
        const DBXWideChar* pv[] = {database.c_str(), u"SYSDBA", password.c_str(), c.Prepared ? u"True" : u"False"};
        Check(KES_CALL(DBXConnection_Connect)(connection, 4, pn, pv), "DBXConnection_Connect", connection);
        const std::string failure = player.Play(c, connection, nullptr);
        if (!failure.empty()) {
            std::fprintf(stderr, "%s: %s\n", kes::test::auto_commit::Name(c).c_str(), failure.c_str());
            return 3;
        }
    }
    player.LeaveOpen();
    return 0;
}

}  // namespace

// Counts the exit-time destructors that each library registers.
extern "C" __attribute__((visibility("default"))) int __cxa_atexit(void (*destructor)(void*), void* object,
                                                                 void* dso) {
    using Real = int (*)(void (*)(void*), void*, void*);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "__cxa_atexit"));
    const int index = gRegistrations.fetch_add(1);
    if (index < kMaxRegistrations) {
        gRegisteredBy[index] = dso;
        gDestroyed[index] = object;
    }
    return real(destructor, object, dso);
}

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s DATABASE PASSWORD MODE [LOG]\n", argv[0]);
        return 2;
    }
    // What the test program left open (its own engine's files among them) is not the helper's: its look at what its
    // engine keeps open sees only its own.
    ::close_range(3, ~0U, 0);
    gLibrary = dlopen(KES_DRIVER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!gLibrary) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 3;
    }
    const std::string mode = argv[3];
    // For relative database names.
    if (const char* directory = std::getenv("KES_WORKING_DIRECTORY"); directory && ::chdir(directory) != 0) {
        std::perror(directory);
        return 2;
    }
    if (argc == 5) {
        gLog = ::open(argv[4], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (gLog < 0) {
            std::perror(argv[4]);
            return 2;
        }
    }
    if (mode == "fork") return ForkAndCommit(argv[1], argv[2]);
    if (mode == "shut-down") return CallsAfterShutDown(argv[1], argv[2]);
    if (mode == "callbacks-cross") return CallbacksQueryEachOther(argv[1], argv[2]);
    if (mode == "callback-own") return CallbackQueriesItsOwnConnection(argv[1], argv[2]);
    if (mode == "exit-destructors") {
        gRegisteredBeforeCalls = gRegistrations.load();
        return NoDestructorsAtExit(argv[1], argv[2]);
    }
    gDatabase = argv[1];
    gPassword = argv[2];
    if (mode == "fork-threads") ForkUnderWorkers();
    if (mode == "fork-callback-ends") return ForkInsideACallback();
    if (mode == "fork-tcp-child") return ForkedChildConnectsOverTcp();
    if (mode == "fork-embedded") return ForkAfterEmbeddedUse();
    if (mode == "fork-linger") return ForkWhileTheEngineLingers();
    if (mode == "fork-host-files") return HostFilesBesideTheEngine();
    if (mode == "fork-served") return ForkWhileServed();
    if (mode == "fork-database-file") return HostOpensTheReleasedDatabase();
    if (mode == "fork-many-files") return BeyondTheRecordsRoom();
    if (mode.starts_with("exec-")) return ProgramOutlivesTheClose(mode);
    if (mode.starts_with("frozen-")) return EndWithFrozenServer(mode);
    if (mode.starts_with("transaction-ends:")) return PlayTransactionEnds(mode.substr(mode.find(':') + 1));
    if (mode.starts_with("auto-commit:")) return PlayAutoCommit(mode.substr(mode.find(':') + 1));
    if (Worker worker = WorkerOf(mode)) ExitUnderWorkers(worker);
    gConnection = Connect(argv[1], argv[2]);
    if (mode == "open") return 0;
    if (mode == "unload") {
        dlclose(gLibrary);
        return 0;
    }
    if (mode == "reader" || mode == "exit") {
        DBXReaderHandle reader = Open(gConnection, u"SELECT ID FROM T");
        Check(KES_CALL(DBXReader_Next)(reader), "DBXReader_Next", reader);
        if (mode == "exit") ExitFromAFunction();
        return 0;
    }
    if (mode == "blobs-atexit") {
        ReadBlobs(gConnection);
        std::atexit(ReadBlobsAtExit);
        return 0;
    }
    if (mode == "blobs-thread") {
        std::thread worker([] {
            tReadsAtEnd.armed = true;
            ReadBlobs(gConnection);
        });
        worker.join();
        Check(KES_CALL(DBXConnection_Disconnect)(gConnection), "DBXConnection_Disconnect", gConnection);
        return 0;
    }
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
}

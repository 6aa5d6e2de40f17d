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
//
// Exit status: 0 when the process ended normally; 2 for bad arguments; 3 when a driver call failed (the message
// goes to standard error); 4 when the workers did not finish their first rounds within 20 seconds; 5 when the
// forked child did not end normally.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dbexpress/dbx_exports.h"

namespace {

void* gLibrary = nullptr;  // closed only by mode unload: most hosts end with the driver loaded

template <class F>
F Export(const char* name) {
    void* p = dlsym(gLibrary, name);
    if (!p) {
        std::fprintf(stderr, "missing export %s\n", name);
        std::_Exit(3);
    }
    return reinterpret_cast<F>(p);
}

#define KES_CALL(name) Export<decltype(&::name)>(#name)

std::u16string U16(const char* s) {
    std::u16string out;
    while (*s) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*s++)));
    return out;
}

// The message kept on a handle, in ASCII, line breaks as blanks.
std::string KeptMessage(void* handle) {
    std::string text;
    int32_t length = 0;
    if (handle && KES_CALL(DBXBase_GetErrorMessageLength)(handle, 0, &length) == 0 && length > 0) {
        std::u16string message(static_cast<std::size_t>(length) + 1, u'\0');
        KES_CALL(DBXBase_GetErrorMessage)(handle, 0, message.data());
        for (char16_t c : message)
            if (c) text.push_back(c == '\r' || c == '\n' ? ' ' : c < 128 ? static_cast<char>(c) : '?');
    }
    return text;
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

// Connects a connection as SYSDBA; the driver's result.
DBXResult ConnectTo(DBXConnectionHandle connection, const char* database, const char* password) {
    const std::u16string db = U16(database), pw = U16(password);
    const DBXWideChar* pn[] = {u"Database", u"User_Name", u"Password"};
    const DBXWideChar* pv[] = {db.c_str(), u"SYSDBA", pw.c_str()};
    return KES_CALL(DBXConnection_Connect)(connection, 3, pn, pv);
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

// ---- fork

int ForkAndCommit(const char* database, const char* password) {
    gConnection = Connect(database, password);
    DBXReaderHandle reader = Open(gConnection, u"SELECT ID FROM T");
    Check(KES_CALL(DBXReader_Next)(reader), "DBXReader_Next", reader);
    Check(KES_CALL(DBXBase_Close)(reader), "DBXBase_Close", nullptr);
    DBXTransactionHandle transaction = nullptr;
    Check(KES_CALL(DBXConnection_BeginTransaction)(gConnection, &transaction, 0), "DBXConnection_BeginTransaction",
          gConnection);
    DBXCommandHandle insert = NewCommand(gConnection);
    Check(KES_CALL(DBXCommand_Prepare)(insert, u"INSERT INTO T VALUES (3)", 0), "DBXCommand_Prepare", insert);
    DBXReaderHandle none = nullptr;
    Check(KES_CALL(DBXCommand_Execute)(insert, &none), "DBXCommand_Execute", insert);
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

    // The host shuts the client down itself, as the client does at its exit.
    void* client = dlopen("libfbclient.so.2", RTLD_NOW | RTLD_NOLOAD);
    auto shutdown = client ? reinterpret_cast<int (*)(unsigned, int)>(dlsym(client, "fb_shutdown")) : nullptr;
    if (!shutdown) {
        std::fprintf(stderr, "the client library is not loaded\n");
        return 3;
    }
    shutdown(0, -3);  // fb_shutrsn_app_stopped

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

using Worker = void (*)(int);

Worker WorkerOf(const std::string& mode) {
    if (mode == "threads-fetch") return FetchWorker;
    if (mode == "threads-prepare") return PrepareWorker;
    if (mode == "threads-commit") return CommitWorker;
    if (mode == "threads-connect") return ConnectWorker;
    if (mode == "threads-trace") return TraceWorker;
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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s DATABASE PASSWORD MODE [LOG]\n", argv[0]);
        return 2;
    }
    gLibrary = dlopen(KES_DRIVER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!gLibrary) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 3;
    }
    const std::string mode = argv[3];
    if (argc == 5) {
        gLog = ::open(argv[4], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (gLog < 0) {
            std::perror(argv[4]);
            return 2;
        }
    }
    if (mode == "fork") return ForkAndCommit(argv[1], argv[2]);
    if (mode == "shut-down") return CallsAfterShutDown(argv[1], argv[2]);
    if (Worker worker = WorkerOf(mode)) {
        gDatabase = argv[1];
        gPassword = argv[2];
        ExitUnderWorkers(worker);
    }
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

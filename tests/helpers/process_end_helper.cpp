// A host process that ends in one of the ways an application may end while the driver still holds a
// connection: the tests run it and check that it ends normally.
//
//   process_end_helper DATABASE PASSWORD MODE
//
// Modes:
//   open          connect, then return from main without disconnecting
//   unload        connect, then unload the driver library without disconnecting, then return from main
//   reader        connect, open a reader on the first row of T, then return from main
//   exit          as reader, then std::exit(0) from a nested function
//   blobs-atexit  read the blobs of B, then read them again and disconnect in an atexit handler
//   blobs-thread  read the blobs of B on a worker thread, and again in the destructor of the worker's own
//                 thread_local object made before its first read
//
// Exit status: 0 when the process ended normally; 2 for bad arguments; 3 when a driver call failed (the message
// goes to standard error).

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

[[noreturn]] void Fail(const char* what, void* handle) {
    std::string text;
    int32_t length = 0;
    if (handle && KES_CALL(DBXBase_GetErrorMessageLength)(handle, 0, &length) == 0 && length > 0) {
        std::u16string message(static_cast<std::size_t>(length) + 1, u'\0');
        KES_CALL(DBXBase_GetErrorMessage)(handle, 0, message.data());
        for (char16_t c : message)
            if (c) text.push_back(c < 128 ? static_cast<char>(c) : '?');
    }
    std::fprintf(stderr, "%s failed: %s\n", what, text.c_str());
    std::_Exit(3);
}

void Check(DBXResult rc, const char* what, void* handle) {
    if (rc != 0) Fail(what, handle);
}

DBXConnectionHandle Connect(const char* database, const char* password) {
    const std::u16string names[] = {u"GetDriverFunc"};
    const std::u16string values[] = {u"getSQLDriverInterBase"};
    const DBXWideChar* n[] = {names[0].c_str()};
    const DBXWideChar* v[] = {values[0].c_str()};
    DBXDriverHandle driver = nullptr;
    Check(KES_CALL(DBXLoader_GetDriver)(1, n, v, nullptr, &driver), "DBXLoader_GetDriver", nullptr);
    DBXConnectionHandle connection = nullptr;
    Check(KES_CALL(DBXDriver_CreateConnection)(driver, &connection), "DBXDriver_CreateConnection", nullptr);
    const std::u16string db = U16(database), pw = U16(password);
    const DBXWideChar* pn[] = {u"Database", u"User_Name", u"Password"};
    const DBXWideChar* pv[] = {db.c_str(), u"SYSDBA", pw.c_str()};
    Check(KES_CALL(DBXConnection_Connect)(connection, 3, pn, pv), "DBXConnection_Connect", connection);
    return connection;
}

DBXReaderHandle Open(DBXConnectionHandle connection, const char16_t* sql) {
    DBXCommandHandle command = nullptr;
    Check(KES_CALL(DBXConnection_CreateCommand)(connection, u"Dbx.SQL", &command), "DBXConnection_CreateCommand",
          connection);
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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s DATABASE PASSWORD MODE\n", argv[0]);
        return 2;
    }
    gLibrary = dlopen(KES_DRIVER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!gLibrary) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 3;
    }
    const std::string mode = argv[3];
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

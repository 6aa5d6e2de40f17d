// A host that traces large statements to a monitor at a port of the loopback address, to show how long its end and
// its connection's close take, and how much memory it holds, whatever that monitor does.
//
//   trace_monitor_helper DATABASE PASSWORD PORT STATEMENTS CHARACTERS LOG [unload] [slow-lookup=MS] [linger=MS]
//
// One connection, with a trace callback and "VigilHost" 127.0.0.1, "VigilPort" PORT, inserts STATEMENTS rows into C
// (ID 1 on), each by a statement of its own whose comment makes it CHARACTERS characters long, prepared and executed
// on one command, committed by the execute. Then the command and the connection are closed, the driver library is
// unloaded with "unload", and main returns. With "slow-lookup=MS", "VigilHost" is a name whose lookup takes MS
// milliseconds (this program's own getaddrinfo, which the driver's lookups reach, holds it) and gives 127.0.0.1.
// With "linger=MS", main waits MS milliseconds after the driver's close (and unload) before it returns.
// To LOG, one line each:
//   baseline KB      the resident memory once the connection is up and has traced a first statement
//   inserted MS      the time the statements took
//   closed MS        the time the connection's close took
//   peak KB          the peak resident memory up to then
//   ending NS        the time of the system's monotonic clock just before main returns
// Exit status: 0 when the process ended normally; 2 for bad arguments; 3 when a driver call failed (the message goes
// to standard error).

#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "dbexpress/dbx_exports.h"
#include "tests/helpers/driver_exports.h"

namespace {

constexpr char kSlowHost[] = "slow-lookup.kestrel.invalid";
std::atomic<long> gLookupDelayMs{0};

}  // namespace

extern "C" __attribute__((visibility("default"))) int getaddrinfo(const char* node, const char* service,
                                                                  const addrinfo* hints, addrinfo** result) {
    using Real = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "getaddrinfo"));
    if (!node || std::strcmp(node, kSlowHost) != 0) return real(node, service, hints, result);
    std::this_thread::sleep_for(std::chrono::milliseconds(gLookupDelayMs.load()));
    return real("127.0.0.1", service, hints, result);
}

namespace {

using kes::helper::gLibrary;
int gLog = -1;

std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

void Log(const std::string& line) {
    const std::string text = line + "\n";
    if (::write(gLog, text.data(), text.size()) < 0) std::_Exit(3);
}

void Check(DBXResult rc, const char* what, void* handle) {
    if (rc == 0) return;
    std::fprintf(stderr, "%s failed (%d): %s\n", what, static_cast<int>(rc), kes::helper::KeptMessage(handle).c_str());
    std::_Exit(3);
}

std::atomic<long> gEvents{0};

int32_t CountEvent(DBXCallbackHandle, int32_t, const DBXWideChar*) {
    ++gEvents;
    return 0;
}

// A value in kB of /proc/self/status ("VmRSS", "VmHWM").
long StatusKb(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
    return -1;
}

long long MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// "INSERT INTO C (ID) VALUES (id)" with a comment that makes it characters long.
std::u16string Insert(int id, std::size_t characters) {
    std::string sql = "INSERT INTO C (ID) VALUES (" + std::to_string(id) + ") /* ";
    const std::size_t fixed = sql.size() + 3;
    if (characters > fixed) sql.append(characters - fixed, static_cast<char>('a' + id % 26));
    sql += " */";
    return U16(sql);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 7 || argc > 10) {
        std::fprintf(stderr,
                     "usage: %s DATABASE PASSWORD PORT STATEMENTS CHARACTERS LOG [unload] [slow-lookup=MS] "
                     "[linger=MS]\n",
                     argv[0]);
        return 2;
    }
    bool unload = false;
    long lingerMs = 0;
    const std::string slowLookup = "slow-lookup=", linger = "linger=";
    for (int i = 7; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "unload")
            unload = true;
        else if (option.rfind(slowLookup, 0) == 0)
            gLookupDelayMs = std::atol(option.c_str() + slowLookup.size());
        else if (option.rfind(linger, 0) == 0)
            lingerMs = std::atol(option.c_str() + linger.size());
        else
            return 2;
    }
    gLog = ::open(argv[6], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (gLog < 0) {
        std::perror(argv[6]);
        return 2;
    }
    gLibrary = dlopen(KES_DRIVER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!gLibrary) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 3;
    }
    const int statements = std::atoi(argv[4]);
    const auto characters = static_cast<std::size_t>(std::atol(argv[5]));

    const DBXWideChar* driverName[] = {u"GetDriverFunc"};
    const DBXWideChar* driverValue[] = {u"getSQLDriverInterBase"};
    DBXDriverHandle driver = nullptr;
    Check(KES_CALL(DBXLoader_GetDriver)(1, driverName, driverValue, nullptr, &driver), "DBXLoader_GetDriver", nullptr);
    DBXConnectionHandle connection = nullptr;
    Check(KES_CALL(DBXDriver_CreateConnection)(driver, &connection), "DBXDriver_CreateConnection", nullptr);
    Check(KES_CALL(DBXConnection_SetCallbackEvent)(connection, nullptr, CountEvent), "DBXConnection_SetCallbackEvent",
          connection);
    const std::u16string database = U16(argv[1]), password = U16(argv[2]), port = U16(argv[3]);
    const std::u16string host = U16(gLookupDelayMs.load() > 0 ? kSlowHost : "127.0.0.1");
    const DBXWideChar* names[] = {u"Database", u"User_Name", u"Password", u"VigilHost", u"VigilPort"};
    const DBXWideChar* values[] = {database.c_str(), u"SYSDBA", password.c_str(), host.c_str(), port.c_str()};
    Check(KES_CALL(DBXConnection_Connect)(connection, 5, names, values), "DBXConnection_Connect", connection);
    DBXCommandHandle command = nullptr;
    Check(KES_CALL(DBXConnection_CreateCommand)(connection, u"Dbx.SQL", &command), "DBXConnection_CreateCommand",
          connection);
    Check(KES_CALL(DBXCommand_Prepare)(command, u"SELECT COUNT(*) FROM C", 0), "DBXCommand_Prepare", command);
    Log("baseline " + std::to_string(StatusKb("VmRSS")));

    auto start = std::chrono::steady_clock::now();
    for (int id = 1; id <= statements; ++id) {
        const std::u16string sql = Insert(id, characters);
        Check(KES_CALL(DBXCommand_Prepare)(command, sql.c_str(), 0), "DBXCommand_Prepare", command);
        DBXReaderHandle none = nullptr;
        Check(KES_CALL(DBXCommand_Execute)(command, &none), "DBXCommand_Execute", command);
    }
    Log("inserted " + std::to_string(MsSince(start)));
    Check(KES_CALL(DBXBase_Close)(command), "DBXBase_Close (command)", command);
    start = std::chrono::steady_clock::now();
    Check(KES_CALL(DBXBase_Close)(connection), "DBXBase_Close (connection)", connection);
    Log("closed " + std::to_string(MsSince(start)));
    Check(KES_CALL(DBXBase_Close)(driver), "DBXBase_Close (driver)", driver);
    if (gEvents.load() == 0) {
        std::fprintf(stderr, "no trace event reached the callback\n");
        return 3;
    }
    Log("peak " + std::to_string(StatusKb("VmHWM")));
    if (unload) dlclose(gLibrary);
    std::this_thread::sleep_for(std::chrono::milliseconds(lingerMs));
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    Log("ending " + std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
    return 0;
}

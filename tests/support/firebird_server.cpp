/*
 * Shares one system Firebird guard between test processes running in parallel. Start takes an
 * exclusive flock on the start lock file and launches the guard only if nothing listens on the
 * port, recording its pid. It then keeps a shared flock on the users file for the rest of the
 * process and registers Stop with atexit. Stop, again under the start lock, tries to turn that
 * shared lock into an exclusive one, which succeeds only when no other process still holds it.
 * Only then does it end the guard that the pid file names. gMutex guards the per-process state in
 * gUsersFd and gUserPid, and ServerDatabaseTest builds gtest fixtures on top.
 */
#include "tests/support/firebird_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>

namespace kes::test {

namespace {

constexpr const char* kGuard = "/usr/sbin/fbguard";
constexpr const char* kPasswordFile = "/etc/firebird/3.0/SYSDBA.password";
constexpr const char* kRunDir = "/run/firebird3.0";
// Shared between the test processes: start/stop serialisation, the users' shared locks, and the id of the
// guard process that the tests started.
constexpr const char* kStartLock = "/tmp/kes-test-fbserver.lock";
constexpr const char* kUsersLock = "/tmp/kes-test-fbserver.users";
constexpr const char* kPidFile = "/tmp/kes-test-fbserver.pid";

// -1 while this process is not a user; otherwise the descriptor that carries its shared lock.
int gUsersFd = -1;
// The process that holds gUsersFd; once it is non-zero, atexit has been registered and is not
// registered again.
pid_t gUserPid = 0;
std::mutex gMutex;

// Created if absent, with mode 0666 (less the umask), so every test process can open and lock the
// same file.
int OpenLockFile(const char* path) {
    const int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) throw std::runtime_error(std::string("cannot open ") + path);
    return fd;
}

// Holds the start lock for a scope.
class StartLock {
public:
    // Blocks until no other process is starting or stopping the server.
    StartLock() : fd_(OpenLockFile(kStartLock)) { ::flock(fd_, LOCK_EX); }
    ~StartLock() {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
    }
    StartLock(const StartLock&) = delete;
    StartLock& operator=(const StartLock&) = delete;

private:
    int fd_;
};

// Checks every 100 ms for up to 20 s whether Listening has become wanted.
bool WaitFor(bool wanted, int port) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (FirebirdServer::Listening(port) == wanted) return true;
        ::usleep(100 * 1000);
    }
    return false;
}

// 0 when the file is missing or holds no number.
pid_t ReadPidFile() {
    std::ifstream in(kPidFile);
    long pid = 0;
    if (in >> pid) return static_cast<pid_t>(pid);
    return 0;
}

// The first NUL-separated field of cmdline is argv[0]; requiring the guard's exact path keeps a
// reused pid of another program from being killed.
bool IsGuardProcess(pid_t pid) {
    std::ifstream cmd("/proc/" + std::to_string(pid) + "/cmdline");
    std::string text;
    std::getline(cmd, text, '\0');
    return text == kGuard;
}

// Starts the guard as the server's user, detached from this process; returns its process id.
pid_t LaunchGuard(std::string& reason) {
    const passwd* pw = ::getpwnam("firebird");
    if (!pw) {
        reason = "no user firebird";
        return 0;
    }
    const uid_t uid = pw->pw_uid;
    const gid_t gid = pw->pw_gid;
    ::mkdir(kRunDir, 0770);
    if (::chown(kRunDir, uid, gid) != 0) {
        reason = std::string("cannot hand ") + kRunDir + " to firebird";
        return 0;
    }
    // Close-on-exec, so the exec'd guard does not keep the write end open.
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        reason = "pipe failed";
        return 0;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        reason = "fork failed";
        return 0;
    }
    if (child == 0) {
        // Only async-signal-safe calls from here on.
        ::setsid();
        // Double fork: the middle child exits at once, so the guard is never this process's child
        // to reap. The middle child reports the guard's pid; a failed fork reports -1, which the
        // check below rejects.
        const pid_t grandchild = ::fork();
        if (grandchild != 0) {
            const long value = grandchild;
            (void)!::write(pipeFds[1], &value, sizeof value);
            ::_exit(0);
        }
        const int devNull = ::open("/dev/null", O_RDWR);
        ::dup2(devNull, 0);
        ::dup2(devNull, 1);
        ::dup2(devNull, 2);
        // setuid comes last, because after it the group changes would be refused; 127 marks
        // failure.
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(127);
        ::chdir("/");
        const char* argv[] = {kGuard, "-forever", nullptr};
        ::execv(kGuard, const_cast<char* const*>(argv));
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    // Blocks until the middle child has written the pid or exited without writing it.
    long value = 0;
    const ssize_t n = ::read(pipeFds[0], &value, sizeof value);
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (n != static_cast<ssize_t>(sizeof value) || value <= 0) {
        reason = "could not start " + std::string(kGuard);
        return 0;
    }
    return static_cast<pid_t>(value);
}

}  // namespace

bool FirebirdServer::Listening(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

std::string FirebirdServer::SysdbaPassword() {
    std::ifstream in(kPasswordFile);
    std::string line;
    while (std::getline(in, line)) {
        const std::string key = "ISC_PASSWORD=";
        // rfind at position 0 tests only the prefix. ISC_PASSWORD="abc" gives abc with the quotes
        // stripped; an unquoted value is taken as it is.
        if (line.rfind(key, 0) != 0) continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        return value;
    }
    return {};
}

void FirebirdServer::ShareDatabase(const std::string& path) {
    if (const passwd* pw = ::getpwnam("firebird")) {
        // When the file cannot be handed to the firebird user, or that user does not exist, it is
        // opened to everyone instead.
        if (::chown(path.c_str(), pw->pw_uid, pw->pw_gid) != 0) ::chmod(path.c_str(), 0666);
    } else {
        ::chmod(path.c_str(), 0666);
    }
}

bool FirebirdServer::Installed() { return ::access(kGuard, X_OK) == 0; }

bool FirebirdServer::Start(std::string& reason) {
    std::lock_guard<std::mutex> guard(gMutex);
    // A thread of a process that is already a user returns at once; gMutex keeps two threads from
    // starting it together.
    if (gUsersFd >= 0) return true;
    if (!Installed()) {
        reason = "the Firebird server (package firebird3.0-server) is not installed";
        return false;
    }
    if (SysdbaPassword().empty()) {
        reason = std::string("no SYSDBA password in ") + kPasswordFile;
        return false;
    }
    // Held over the check and the launch, so two processes cannot both see no listener and start
    // two guards.
    StartLock lock;
    // A server that is already listening is used as it is, and no pid is recorded for it.
    if (!Listening(kPort)) {
        const pid_t pid = LaunchGuard(reason);
        if (pid <= 0) return false;
        // The pid file lets the last process of any test program stop the guard.
        std::ofstream(kPidFile, std::ios::trunc) << pid << "\n";
        if (!WaitFor(true, kPort)) {
            ::kill(pid, SIGTERM);
            std::remove(kPidFile);
            reason = "the Firebird server did not start listening on port 3050";
            return false;
        }
    }
    // The shared lock is taken while the start lock is still held. Otherwise another process's
    // Stop could find no users between the launch and this line.
    gUsersFd = OpenLockFile(kUsersLock);
    ::flock(gUsersFd, LOCK_SH);
    // The process keeps the server for all its tests: starting it takes longer than most of them.
    if (gUserPid == 0) std::atexit(FirebirdServer::Stop);
    gUserPid = ::getpid();
    return true;
}

void FirebirdServer::Stop() {
    std::lock_guard<std::mutex> guard(gMutex);
    // A forked child shares the lock with its parent: only the process that took it gives it back.
    if (gUsersFd < 0 || gUserPid != ::getpid()) return;
    StartLock lock;
    // Anyone else still holding a shared lock keeps the server; the last one stops it.
    if (::flock(gUsersFd, LOCK_EX | LOCK_NB) == 0) {
        const pid_t pid = ReadPidFile();
        if (pid > 0 && IsGuardProcess(pid)) {
            ::kill(pid, SIGTERM);
            // Waits up to 20 s for the port to close, so that a following Start does not find the
            // old server still listening.
            WaitFor(false, kPort);
        }
        // The file is removed even when its pid no longer names the guard.
        std::remove(kPidFile);
    }
    ::flock(gUsersFd, LOCK_UN);
    ::close(gUsersFd);
    gUsersFd = -1;
}

// ---------------------------------------------------------------------------------------------------------

void ServerDatabaseTest::SetUp() {
    // The base class creates the database first; if it failed, there is nothing to serve.
    TempDatabaseTest::SetUp();
    if (HasFatalFailure()) return;
    if (!FirebirdServer::Installed()) GTEST_SKIP() << "the Firebird server (package firebird3.0-server) is not installed";
    std::string reason;
    // FAIL ends SetUp here, leaving started_ false.
    if (!FirebirdServer::Start(reason)) FAIL() << "cannot start the Firebird server: " << reason;
    started_ = true;
    password_ = FirebirdServer::SysdbaPassword();
    // The database file is created by the test's user, and the server runs as firebird.
    FirebirdServer::ShareDatabase(databasePath());
}

// The server is not released here; Stop runs when the process exits.
void ServerDatabaseTest::TearDown() { started_ = false; }

std::string ServerDatabaseTest::remoteName(int port) const {
    return "127.0.0.1/" + std::to_string(port) + ":" + databasePath();
}

}  // namespace kes::test

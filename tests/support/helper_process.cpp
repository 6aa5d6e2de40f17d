/*
 * Runs helper programs with posix_spawn and waits for them within a time limit, optionally
 * capturing their output. SpawnAndWait builds argv and an environment from this process's environ,
 * minus the variables that the given list overrides, then checks waitpid every 10 ms.
 * RunCapturingProcess adds file actions that send stdout and stderr to files in a temporary
 * directory, and reads them back once the child has ended.
 */
#include "tests/support/helper_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "tests/support/temp_database.h"

extern char** environ;

namespace kes::test {

namespace {

// Compares the name including its '='. For an override "HOME=/tmp", 5 bytes are compared, so the
// entry "HOME=/root" matches but "HOMEDIR=/x" does not; an override with no '=' matches nothing.
bool Replaced(const char* variable, const std::vector<std::string>& environment) {
    for (const std::string& e : environment) {
        const std::size_t equals = e.find('=');
        if (equals != std::string::npos && std::strncmp(variable, e.c_str(), equals + 1) == 0) return true;
    }
    return false;
}

// Spawn's file actions, freed with the object.
class FileActions {
public:
    FileActions() { ::posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    void open(int fd, const std::string& path, int flags) {
        // Mode 0600 applies only when O_CREAT creates the file.
        if (::posix_spawn_file_actions_addopen(&actions_, fd, path.c_str(), flags, 0600) != 0)
            throw std::runtime_error("cannot redirect to " + path);
    }
    const posix_spawn_file_actions_t* get() const { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

int SpawnAndWait(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                 std::chrono::milliseconds limit, const posix_spawn_file_actions_t* actions) {
    // Copies give non-const buffers for the char* arrays; argv and env point into them, so they
    // must live until the spawn returns.
    std::vector<std::string> argStore = args, envStore = environment;
    std::vector<char*> argv;
    for (std::string& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> env;
    // Inherited entries come first, then the overrides.
    for (char** e = environ; *e; ++e)
        if (!Replaced(*e, environment)) env.push_back(*e);
    for (std::string& e : envStore) env.push_back(e.data());
    env.push_back(nullptr);

    pid_t child = 0;
    // argv[0] is used as a path: posix_spawn, unlike posix_spawnp, does not search PATH.
    if (::posix_spawn(&child, argv[0], actions, nullptr, argv.data(), env.data()) != 0)
        throw std::runtime_error("cannot start " + args.at(0));
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        // WNOHANG, so the deadline can be checked between tries.
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) break;
        if (done == -1) throw std::runtime_error("lost the helper process " + args.at(0));
        // When the time is up, the child is killed and reaped so that it leaves no zombie, and -1
        // is returned.
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The exit code, or 128 plus the signal; a child killed by SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string FileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as bytes; a file that does not exist gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int RunHelperProcess(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                     std::chrono::milliseconds limit) {
    // A null action list lets the child inherit this process's standard streams.
    return SpawnAndWait(args, environment, limit, nullptr);
}

CapturedRun RunCapturingProcess(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                                std::chrono::milliseconds limit) {
    // Files rather than pipes: the child never waits for a reader.
    TempDir dir;
    const auto out = dir.path() / "out", err = dir.path() / "err";
    FileActions actions;
    // stdin comes from /dev/null, so a child that reads input gets end of file instead of waiting.
    actions.open(0, "/dev/null", O_RDONLY);
    actions.open(1, out.string(), O_WRONLY | O_CREAT | O_TRUNC);
    actions.open(2, err.string(), O_WRONLY | O_CREAT | O_TRUNC);
    CapturedRun run;
    run.Status = SpawnAndWait(args, environment, limit, actions.get());
    // Read only after the child has ended, while the directory still exists.
    run.Out = FileText(out);
    run.Err = FileText(err);
    return run;
}

}  // namespace kes::test

/*
 * Starts a program by its full path with posix_spawn, giving it that path as its first argument
 * and the caller's environment, then waits for it to end.
 */
#include "setup/os/process.h"

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace setup::os {

int SpawnProcessRunner::runAndWait(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    std::string path = program.string();
    std::vector<std::string> storage;
    storage.reserve(arguments.size() + 1);
    storage.push_back(path);
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    // posix_spawn, not posix_spawnp: the program is a full path and never looked up.
    if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    // A wait broken by a signal is retried; a program ended by a signal, like a failed spawn or
    // wait, gives -1.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace setup::os

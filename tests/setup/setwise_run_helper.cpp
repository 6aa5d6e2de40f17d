/*
 * Runs a program through posix_spawn and waits for it to end. The program gets the caller's
 * environment without its SETWISE_ variables, plus the given variables. When output is given, the
 * program's standard output and standard error are gathered into it through a temporary file.
 */
#include "setwise_run_helper.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>

extern char** environ;

namespace setup::test {

int RunProgram(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env, std::string* output) {
    // The program path is also passed as argv[0], ahead of args.
    std::vector<std::string> argStore{program};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e) {
        // The test decides the machine: no setting leaks in from the caller's environment.
        if (std::strncmp(*e, "SETWISE_", 8) != 0) envStore.emplace_back(*e);
    }
    for (const auto& [k, v] : env) envStore.push_back(k + "=" + v);
    // These pointers point into argStore and envStore, so neither may change until posix_spawn
    // returns.
    std::vector<char*> argv, envp;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    // Both streams go to one unnamed temporary file, read back once the program has ended.
    std::FILE* capture = output ? std::tmpfile() : nullptr;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    if (capture) {
        ::posix_spawn_file_actions_adddup2(&actions, ::fileno(capture), 1);
        ::posix_spawn_file_actions_adddup2(&actions, ::fileno(capture), 2);
    }
    pid_t pid = 0;
    // The path is used as given; PATH is not searched.
    const int spawned = ::posix_spawn(&pid, argStore[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // A failed spawn skips waitpid, so the result is -1.
    const bool waited = spawned == 0 && ::waitpid(pid, &status, 0) >= 0;
    if (capture) {
        output->clear();
        // The child's writes moved the shared file offset to the end, so it is rewound before
        // reading.
        std::rewind(capture);
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, capture)) > 0;) output->append(buf, n);
        std::fclose(capture);
    }
    // A program ended by a signal also gives -1.
    return waited && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace setup::test

#include "tests/support/helper_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace kes::test {

namespace {

bool Replaced(const char* variable, const std::vector<std::string>& environment) {
    for (const std::string& e : environment) {
        const std::size_t equals = e.find('=');
        if (equals != std::string::npos && std::strncmp(variable, e.c_str(), equals + 1) == 0) return true;
    }
    return false;
}

}  // namespace

int RunHelperProcess(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                     std::chrono::milliseconds limit) {
    std::vector<std::string> argStore = args, envStore = environment;
    std::vector<char*> argv;
    for (std::string& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        if (!Replaced(*e, environment)) env.push_back(*e);
    for (std::string& e : envStore) env.push_back(e.data());
    env.push_back(nullptr);

    pid_t child = 0;
    if (::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), env.data()) != 0)
        throw std::runtime_error("cannot start " + args.at(0));
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) break;
        if (done == -1) throw std::runtime_error("lost the helper process " + args.at(0));
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace kes::test

#pragma once
// Runs a helper program in a process of its own, for behaviour that belongs to a whole process: how it
// ends, what its threads do after the test's objects are gone, what a command-line program prints.

#include <chrono>
#include <string>
#include <vector>

namespace kes::test {

// The exit status of the program that args names (args[0]) run with args; 128 + the signal for a process
// that a signal ended; -1 when it had not ended within the limit (it is then killed). Each "NAME=value"
// of environment replaces that variable of this process's environment for the helper.
int RunHelperProcess(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                     std::chrono::milliseconds limit);

// What a program printed and how it ended.
struct CapturedRun {
    int Status = -1;  // as RunHelperProcess returns it
    std::string Out, Err;
};

// Runs the program as RunHelperProcess does, with an empty standard input, and keeps its standard output and
// error.
CapturedRun RunCapturingProcess(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                                std::chrono::milliseconds limit);

}  // namespace kes::test

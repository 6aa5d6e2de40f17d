#pragma once
// Runs the built setwise program, or another program, and collects what it answers.

#include <map>
#include <string>
#include <vector>

namespace setup::test {

// Runs a program with the given arguments and extra environment variables (no SETWISE_ variable
// of the caller's environment goes along). The program's exit code; -1 when it could not be run or
// did not exit normally. With output, what the program writes to its standard output and standard
// error is kept there.
int RunProgram(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env = {}, std::string* output = nullptr);

// The built setwise program.
inline int RunSetwiseBinary(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                            std::string* output = nullptr) {
    return RunProgram(SETWISE_BINARY, args, env, output);
}

}  // namespace setup::test

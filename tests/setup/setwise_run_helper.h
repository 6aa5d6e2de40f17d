#pragma once
// Runs the built setwise program with the given arguments and extra environment variables.

#include <map>
#include <string>
#include <vector>

namespace setup::test {

// The program's exit code; -1 when it could not be run or did not exit normally. With output,
// what the program writes to its standard output and standard error is kept there.
int RunSetwiseBinary(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                     std::string* output = nullptr);

}  // namespace setup::test

#pragma once
// The setup program's run: its command line, the order of its steps and its exit code.

#include "setup/setup_context.h"

#include <string>
#include <vector>

namespace setup {

// Exit codes of a run.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;         // a failure ended the run (after its message box)
constexpr int kExitStepsFailed = 2;     // the run went to its end, but a step reported a failure

// Runs with the program's arguments (without the program name): mode, flags, folder [, extra].
int RunSetwise(SetupContext& ctx, const std::vector<std::string>& args);

}  // namespace setup

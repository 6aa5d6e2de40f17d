#pragma once
// Starting another program and waiting for it. The program is always named on its own and its
// arguments are passed one by one, so that no blank in a path can make another program start.

#include <filesystem>
#include <string>
#include <vector>

namespace setup::os {

class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    // The program's exit code, or -1 when it cannot be started.
    virtual int runAndWait(const std::filesystem::path& program, const std::vector<std::string>& arguments) = 0;
};

// Runs host programs with posix_spawn, in the caller's environment and working folder.
class SpawnProcessRunner final : public ProcessRunner {
public:
    int runAndWait(const std::filesystem::path& program, const std::vector<std::string>& arguments) override;
};

}  // namespace setup::os

#pragma once
// What every step of a setup run shares: the machine, the settings and the run's own state.

#include "setup/os/machine.h"

#include <string>

namespace setup {

struct Settings {
    // Placeholder password written into new driver and connection entries.
    std::string defaultPassword = "tulipbox";
    // Public key token of the maker's strong-name key (16 lower-case hexadecimal digits); by default
    // the build's, which the framework package names too.
    std::string publicKeyToken = KES_PUBLIC_KEY_TOKEN;
};

class SetupContext {
public:
    SetupContext(os::Machine& machine, Settings settings) : machine_(machine), settings_(std::move(settings)) {}

    os::Machine& machine() noexcept { return machine_; }
    os::FileSystem& files() noexcept { return machine_.files; }
    os::Registry& registry() noexcept { return machine_.registry; }
    const Settings& settings() const noexcept { return settings_; }

    // The .NET Framework SDK root found by the first assembly-cache step that finds one.
    std::string& sdkRoot() noexcept { return sdkRoot_; }

    // A failure that was shown and did not end the run still makes the run fail.
    void reportFailure(std::string_view caption, std::string_view message) {
        machine_.messages.show(caption, message);
        failed_ = true;
    }
    void showMessage(std::string_view caption, std::string_view message) { machine_.messages.show(caption, message); }
    bool anyFailure() const noexcept { return failed_; }

private:
    os::Machine& machine_;
    Settings settings_;
    std::string sdkRoot_;
    bool failed_ = false;
};

}  // namespace setup

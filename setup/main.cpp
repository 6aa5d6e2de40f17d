// Setwise: installs the driver's entries into, and removes them from, every IDE found on the
// machine. Usage:
//
//   setwise [machine options] /install|/uninstall FLAGS INSTALL_FOLDER [EXTRA]
//
// The machine is a fake Windows installation; the options (each may also come from the
// environment variable in brackets; an option wins over its variable):
//   --root=DIR               [SETWISE_ROOT]      folder standing for the drive letters:
//                                                C:\X\y.ini is DIR/C/X/y.ini (required)
//   --registry=FILE          [SETWISE_REGISTRY]  the registry store, regedit export format (required)
//   --messages=FILE          [SETWISE_MESSAGES]  message boxes are appended here as "[caption] text"
//   --appdata=WINPATH        [SETWISE_APPDATA]   the user's application-data folder
//                                                (default C:\Users\Default\AppData\Roaming)
//   --program=WINPATH        [SETWISE_PROGRAM]   where the program itself lies, whose folder holds
//                                                VxGacUtil.exe (default INSTALL_FOLDER\Setwise.exe)
//   --password=TEXT          [SETWISE_DEFAULT_PASSWORD]  placeholder password of new driver and
//                                                connection entries (default tulipbox)
//   --public-key-token=HEX   [SETWISE_PUBLIC_KEY_TOKEN]  token of the maker's strong-name key
// Machine options come before the mode; "--" ends them.
//
// Programs that the setup starts (GacUtil.exe, VxGacUtil.exe) are files of the fake tree that
// this machine can execute. Exit code: 0 done, 1 a failure ended the run, 2 the run went on
// past a reported failure, 64 bad machine options.

#include "setup/os/machine.h"
#include "setup/setup_error.h"
#include "setup/setwise_run.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>

namespace {

constexpr int kExitUsage = 64;

constexpr const char* kUsage =
    "usage: setwise --root=DIR --registry=FILE [--messages=FILE] [--appdata=WINPATH] [--program=WINPATH]\n"
    "               [--password=TEXT] [--public-key-token=HEX] /install|/uninstall FLAGS INSTALL_FOLDER [EXTRA]\n"
    "Each option may also be set by its variable: SETWISE_ROOT, SETWISE_REGISTRY, SETWISE_MESSAGES,\n"
    "SETWISE_APPDATA, SETWISE_PROGRAM, SETWISE_DEFAULT_PASSWORD, SETWISE_PUBLIC_KEY_TOKEN.\n";

const std::map<std::string, std::string> kVariables = {
    {"root", "SETWISE_ROOT"},
    {"registry", "SETWISE_REGISTRY"},
    {"messages", "SETWISE_MESSAGES"},
    {"appdata", "SETWISE_APPDATA"},
    {"program", "SETWISE_PROGRAM"},
    {"password", "SETWISE_DEFAULT_PASSWORD"},
    {"public-key-token", "SETWISE_PUBLIC_KEY_TOKEN"},
};

bool IsHexToken(const std::string& s) {
    if (s.size() != 16) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> options;
    for (const auto& [name, variable] : kVariables)
        if (const char* v = std::getenv(variable.c_str())) options[name] = v;

    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (!a.starts_with("--")) break;
        if (a == "--help") {
            std::cout << kUsage;
            return 0;
        }
        const auto eq = a.find('=');
        const std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        if (eq == std::string::npos || !kVariables.contains(name)) {
            std::cerr << "setwise: unknown option " << a << "\n" << kUsage;
            return kExitUsage;
        }
        options[name] = a.substr(eq + 1);
    }
    const std::vector<std::string> args(argv + i, argv + argc);

    if (options["root"].empty() || options["registry"].empty()) {
        std::cerr << "setwise: the machine's root folder and registry store must be named\n" << kUsage;
        return kExitUsage;
    }
    {
        // Nothing may be written on a machine that is not there.
        std::error_code ec;
        const std::filesystem::path root = options["root"];
        const auto status = std::filesystem::status(root, ec);
        if (!std::filesystem::is_directory(status)) {
            std::cerr << "setwise: Root folder \"" << root.string() << "\" "
                      << (std::filesystem::exists(status) ? "is not a folder" : "does not exist")
                      << "; nothing was changed\n";
            return kExitUsage;
        }
    }
    setup::Settings settings;
    if (options.contains("password")) settings.defaultPassword = options["password"];
    if (options.contains("public-key-token")) {
        if (!IsHexToken(options["public-key-token"])) {
            std::cerr << "setwise: the public key token must be 16 lower-case hexadecimal digits\n";
            return kExitUsage;
        }
        settings.publicKeyToken = options["public-key-token"];
    }
    std::string appData = options["appdata"];
    if (appData.empty()) appData = "C:\\Users\\Default\\AppData\\Roaming";
    std::string program = options["program"];
    if (program.empty()) program = setup::os::IncludeTrailingPathDelimiter(args.size() > 2 ? args[2] : "C:\\") + "Setwise.exe";

    try {
        setup::os::RootedFileSystem files(options["root"]);
        setup::os::FileRegistry registry(options["registry"]);
        setup::os::SpawnProcessRunner processes;
        setup::os::MessageLog messages(options["messages"]);
        setup::os::Machine machine{files, registry, processes, messages, appData, program};
        setup::SetupContext ctx(machine, settings);
        return setup::RunSetwise(ctx, args);
    } catch (const std::exception& e) {
        // The machine itself could not be set up (an unreadable registry store), before any step ran.
        std::cerr << "setwise: " << e.what() << "; nothing was changed\n";
        return kExitUsage;
    }
}

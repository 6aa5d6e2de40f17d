// Setwise: installs the driver's entries into, and removes them from, every IDE version found on
// a Windows machine; here the machine is a fake one under a folder. `setwise --help` says how.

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
    "usage: setwise --root=DIR --registry=FILE [more options] /install|/uninstall FLAGS INSTALL_FOLDER [EXTRA]\n"
    "       setwise --help\n";

constexpr const char* kHelp1 = R"(usage: setwise [options] /install|/uninstall FLAGS INSTALL_FOLDER [EXTRA]

Installs the entries of the QuorixInterBase dbExpress driver into every IDE version found on the
machine (Delphi 6 to RAD Studio 10.2), or removes them: the library paths, and from Delphi 2005 on
the dbExpress driver and connection files, the design package, the Data Explorer and deployment
entries. The program is made for Windows; here it works on a fake Windows machine: a folder that
stands for the drive letters, and a text file that stands for the registry.

Arguments (after the options):
  /install or /uninstall  what to do, written exactly so
  FLAGS           a text beginning with 1 runs the driver steps as well; any other text (such as
                  0) only adds or removes the product's folders in the IDEs' library paths
  INSTALL_FOLDER  the product's folder on the Windows machine, as a Windows path such as
                  "C:\Program Files\Kestrel" (quote it for the shell); a Linux path is refused
  EXTRA           accepted and not used

Options (each may also come from the variable in brackets; an option wins over its variable;
options come before the arguments, and "--" ends them):
  --root=DIR          [SETWISE_ROOT]      required: the folder standing for the drive letters;
                      C:\Program Files\Kestrel\a.ini is DIR/C/Program Files/Kestrel/a.ini, names
                      matching without regard to case as on Windows
  --registry=FILE     [SETWISE_REGISTRY]  required: the registry store (below); a file that does
                      not exist is an empty registry
  --messages=FILE     [SETWISE_MESSAGES]  message boxes are also appended here, one line
                      "[caption] text" each (they always go to the standard error)
  --appdata=WINPATH   [SETWISE_APPDATA]   the user's application-data folder, which holds the
                      IDEs' EnvOptions.proj (default C:\Users\Default\AppData\Roaming)
  --program=WINPATH   [SETWISE_PROGRAM]   where this program lies on the machine; its folder holds
                      VxGacUtil.exe (default INSTALL_FOLDER\Setwise.exe)
  --password=TEXT     [SETWISE_DEFAULT_PASSWORD]  placeholder password of the new driver and
                      connection entries (default tulipbox)
)";

constexpr const char* kHelp2 = R"(
Registry store: a regedit export (.reg) file, for example
  REGEDIT4

  [HKEY_CURRENT_USER\Software\Embarcadero\BDS\19.0\DBExpress]
  "Driver Registry File"="C:\\Users\\Public\\Documents\\Embarcadero\\Studio\\19.0\\dbExpress\\dbxdrivers.ini"
  "Connection Registry File"="C:\\Users\\Public\\Documents\\Embarcadero\\Studio\\19.0\\dbExpress\\dbxconnections.ini"

  [HKEY_LOCAL_MACHINE\Software\Embarcadero\BDS\19.0]
  "RootDir"="C:\\Program Files (x86)\\Embarcadero\\Studio\\19.0\\"
Keys lie under HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE (or HKCU, HKLM). Values are "text" (a
backslash and a double quote written with a backslash before them), dword:0000000a, hex:01,02 or
hex(N):.. for any other registry type (hex(2) expandable strings read as text); hex data may go
on over lines that end with a backslash. An IDE version
is found when its key or its DBExpress key exists, such as Software\Embarcadero\BDS\19.0 for
RAD Studio 10.2. The store is rewritten after each change, parent keys included; comment lines
are not kept. Programs the setup starts (the SDK's GacUtil.exe, VxGacUtil.exe) are files of the
fake machine that this machine can run, such as shell scripts.

scripts/setup-demo.sh makes a machine with one IDE version, installs, shows what changed and
uninstalls.

Exit codes:
  0   done; also when no IDE version was found, which a message says
  1   a failure ended the run; its message box says why (steps already done stay done)
  2   the run went to its end, but a step reported a failure in a message box
  64  wrong options: an unknown one, no root folder or registry store, or one that cannot be
      used; nothing was changed
)";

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

// Nothing may be written on a machine that is not there.
std::optional<std::string> RootFolderProblem(const std::filesystem::path& root) {
    std::error_code ec;
    const auto status = std::filesystem::status(root, ec);
    if (std::filesystem::is_directory(status)) return std::nullopt;
    return std::filesystem::exists(status) ? "is not a folder" : "does not exist";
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
            std::cout << kHelp1 << "  --public-key-token=HEX  [SETWISE_PUBLIC_KEY_TOKEN]  public key token of the maker's\n"
                      << "                      strong-name key, 16 lower-case hexadecimal digits (default "
                      << KES_PUBLIC_KEY_TOKEN << ")\n"
                      << kHelp2;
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
    if (const auto problem = RootFolderProblem(options["root"])) {
        std::cerr << "setwise: Root folder \"" << options["root"] << "\" " << *problem << "; nothing was changed\n";
        return kExitUsage;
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

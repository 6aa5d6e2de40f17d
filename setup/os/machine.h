#pragma once
// The machine the setup program works on: its files, registry, programs and message boxes,
// and the two folders Windows would tell it (the user's application data, the program's own).

#include "setup/os/message_box.h"
#include "setup/os/process.h"
#include "setup/os/registry.h"
#include "setup/os/win_path.h"

#include <string>

namespace setup::os {

struct Machine {
    FileSystem& files;
    Registry& registry;
    ProcessRunner& processes;
    MessageSink& messages;
    std::string appDataFolder;  // Windows path of the user's application-data folder
    std::string programFile;    // Windows path of the running program
};

}  // namespace setup::os

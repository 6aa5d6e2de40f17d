#include "setup/os/message_box.h"

#include <fstream>
#include <iostream>

namespace setup::os {

MessageLog::MessageLog(std::filesystem::path file) : file_(std::move(file)) {}

void MessageLog::show(std::string_view caption, std::string_view text) {
    std::string line = "[" + std::string(caption) + "] ";
    // One box, one line: line breaks inside the text are shown as "\n".
    for (char c : text) {
        if (c == '\n')
            line += "\\n";
        else if (c != '\r')
            line += c;
    }
    line += '\n';
    std::cerr << line;
    if (!file_.empty()) {
        std::ofstream out(file_, std::ios::binary | std::ios::app);
        out << line;
    }
}

}  // namespace setup::os

#pragma once
// A fake Windows machine in a temporary folder, for the setup program's tests.

#include "setup/os/machine.h"
#include "setup/setup_context.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace setup::test {

// A fresh folder, removed with everything in it at the end.
class TempTree {
public:
    TempTree();
    ~TempTree();
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;
    const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
};

// The text with every "\n" turned into "\r\n".
std::string Crlf(std::string_view text);
void WriteFile(const std::filesystem::path& file, std::string_view bytes);  // creates the folders
std::string ReadFile(const std::filesystem::path& file);

// A minimal Windows executable whose version resource holds these versions.
std::string BuildPeImage(std::uint32_t productMS, std::uint32_t productLS, std::uint32_t fileMS = 0x00010002,
                         std::uint32_t fileLS = 0x00030004, bool pe32plus = false);
// The same without any resources.
std::string BuildPeImageWithoutResources();

class RecordingRunner final : public os::ProcessRunner {
public:
    int runAndWait(const std::filesystem::path& program, const std::vector<std::string>& arguments) override {
        calls.emplace_back(program, arguments);
        return exitCode;
    }
    std::vector<std::pair<std::filesystem::path, std::vector<std::string>>> calls;
    int exitCode = 0;
};

class RecordingMessages final : public os::MessageSink {
public:
    void show(std::string_view caption, std::string_view text) override {
        boxes.emplace_back(std::string(caption), std::string(text));
    }
    std::vector<std::pair<std::string, std::string>> boxes;
};

// Root folder, registry store and application-data folder in one temporary tree.
class FakeMachine {
public:
    FakeMachine();
    std::filesystem::path host(std::string_view winPath) const { return files.require(winPath); }
    void write(std::string_view winPath, std::string_view bytes) const { WriteFile(host(winPath), bytes); }
    std::string read(std::string_view winPath) const { return ReadFile(host(winPath)); }
    void setText(os::RootKey root, std::string_view key, std::string_view name, std::string_view value);
    std::string text(os::RootKey root, std::string_view key, std::string_view name) const;

    TempTree tree;
    os::RootedFileSystem files;
    os::FileRegistry registry;
    RecordingRunner runner;
    RecordingMessages messages;
    os::Machine machine;
    SetupContext ctx;
};

}  // namespace setup::test

#pragma once
// Message boxes of a program without a window: each box (caption and text, one OK button) is
// appended to a log file as one line "[caption] text" and written to the standard error.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace setup::os {

class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual void show(std::string_view caption, std::string_view text) = 0;
};

class MessageLog final : public MessageSink {
public:
    // An empty path logs to the standard error only.
    explicit MessageLog(std::filesystem::path file);
    void show(std::string_view caption, std::string_view text) override;

private:
    std::filesystem::path file_;
};

}  // namespace setup::os

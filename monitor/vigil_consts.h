#pragma once
// Message table of the monitor client.

#include <string_view>

namespace monitor {

enum VigilMessage : int {
    SMonitoringStarted = 65278,
    SMonitoringFinished = 65279,
};

// The text of a monitor client message (with one "%s" for the caption); empty outside the table.
std::u16string_view VigilMessageText(int number) noexcept;

}  // namespace monitor

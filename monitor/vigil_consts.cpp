/*
 * Maps the two monitor client message numbers to their texts; any other number gives an empty
 * view.
 */
#include "monitor/vigil_consts.h"

namespace monitor {

std::u16string_view VigilMessageText(int number) noexcept {
    switch (number) {
        case SMonitoringStarted: return u"%s monitoring is started";
        case SMonitoringFinished: return u"%s monitoring is finished";
        default: return {};
    }
}

}  // namespace monitor

#include "rtl/format_settings.h"

namespace rtl {

const TFormatSettings& DefaultFormatSettings() noexcept {
    static const TFormatSettings settings;
    return settings;
}

}  // namespace rtl

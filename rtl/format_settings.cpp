/*
 * Builds the default settings on first call and never destroys them.
 */
#include "rtl/format_settings.h"
#include "rtl/no_destructor.h"

namespace rtl {

const TFormatSettings& DefaultFormatSettings() noexcept {
    static const NoDestructor<TFormatSettings> settings;
    return *settings;
}

}  // namespace rtl

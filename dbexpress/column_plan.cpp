/*
 * Turns a millisecond count since day 1 into the framework's time-stamp record; planned date-time
 * reads use it for stored days before zero.
 */
#include "dbexpress/column_plan.h"

#include <cstring>

#include "core/vx_functions.h"
#include "rtl/bcd.h"
#include "rtl/date_time.h"

namespace dbx {

using namespace core;

rtl::TSQLTimeStamp SQLTimeStampOfMSecs(double msecs) noexcept {
    const std::int64_t total = rtl::RoundToInt64(msecs);
    // Division truncates toward zero, so a negative total gives a negative remainder: -1 ms
    // becomes day 0, ms -1.
    return rtl::SQLTimeStampOf(static_cast<std::int32_t>(total / rtl::kMSecsPerDay),
                          static_cast<std::int32_t>(total % rtl::kMSecsPerDay));
}

}  // namespace dbx

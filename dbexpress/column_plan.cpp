#include "dbexpress/column_plan.h"

#include <cstring>

#include "core/vx_functions.h"
#include "rtl/bcd.h"
#include "rtl/date_time.h"

namespace dbx {

using namespace core;

rtl::TSQLTimeStamp SQLTimeStampOf(std::int32_t day, std::int32_t ms) noexcept {
    rtl::TSQLTimeStamp ts{};
    if (day > 0) {
        int y = 0, m = 0, d = 0;
        rtl::DecodeDayNumber(day, y, m, d);
        ts.Year = static_cast<std::int16_t>(y);
        ts.Month = static_cast<std::uint16_t>(m);
        ts.Day = static_cast<std::uint16_t>(d);
    }
    ts.Hour = static_cast<std::uint16_t>(ms / 3600000);
    ts.Minute = static_cast<std::uint16_t>(ms / 60000 % 60);
    ts.Second = static_cast<std::uint16_t>(ms / 1000 % 60);
    ts.Fractions = static_cast<std::uint32_t>(ms % 1000);
    return ts;
}

rtl::TSQLTimeStamp SQLTimeStampOfMSecs(double msecs) noexcept {
    const std::int64_t total = rtl::RoundToInt64(msecs);
    return SQLTimeStampOf(static_cast<std::int32_t>(total / rtl::kMSecsPerDay),
                          static_cast<std::int32_t>(total % rtl::kMSecsPerDay));
}

bool ReadPlannedTimeStamp(const TColumnPlan& plan, TData& store, void* recBuf, void* value, bool& isBlank) {
    if (plan.Read != TColumnRead::Date && plan.Read != TColumnRead::Time && plan.Read != TColumnRead::DateTime)
        return false;
    isBlank = TData::IsNullAt(recBuf, plan.Place);
    if (isBlank) return true;
    void* stored = static_cast<std::uint8_t*>(recBuf) + plan.Place.ValueOffset;
    rtl::TSQLTimeStamp ts;
    if (plan.Read == TColumnRead::DateTime) {
        double ms;
        store.GetDateFromBuf(stored, &ms, false, dfMSecs);
        ts = SQLTimeStampOfMSecs(ms);
    } else {
        std::int32_t v;
        store.GetDateFromBuf(stored, &v, false, plan.Read == TColumnRead::Date ? dfDate : dfTime);
        ts = plan.Read == TColumnRead::Date ? SQLTimeStampOf(v, 0) : SQLTimeStampOf(0, v);
    }
    std::memcpy(value, &ts, sizeof ts);
    return true;
}

}  // namespace dbx

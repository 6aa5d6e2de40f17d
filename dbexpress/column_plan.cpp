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

void ReadPlannedColumn(const TColumnPlan& plan, TData& store, void* recBuf, void* buffer, bool& isBlank) {
    isBlank = TData::IsNullAt(recBuf, plan.Place);
    if (isBlank) return;
    TFieldDesc* field = plan.Field;
    void* value = static_cast<std::uint8_t*>(recBuf) + plan.Place.ValueOffset;
    switch (plan.Read) {
        case TColumnRead::Copy:
            std::memcpy(buffer, value, static_cast<std::size_t>(field->Size()));
            return;
        case TColumnRead::Int16AsInt32: {
            std::int16_t v;
            std::memcpy(&v, value, 2);
            const std::int32_t wide = v;
            std::memcpy(buffer, &wide, 4);
            return;
        }
        case TColumnRead::Int64AsBcd: {
            std::int64_t v;
            std::memcpy(&v, value, 8);
            const rtl::TBcd bcd = rtl::Int64ToBcd(v);
            std::memcpy(buffer, &bcd, sizeof bcd);
            return;
        }
        case TColumnRead::SingleAsDouble: {
            float v;
            std::memcpy(&v, value, 4);
            const double d = v;
            std::memcpy(buffer, &d, 8);
            return;
        }
        case TColumnRead::Bcd: {
            rtl::TBcd v;
            std::memcpy(&v, value, sizeof v);
            rtl::TBcd normalized;
            if (NormalizeBcd(v, normalized, plan.Precision, plan.Scale)) v = normalized;
            std::memcpy(buffer, &v, sizeof v);
            return;
        }
        case TColumnRead::Date: store.GetDateFromBuf(value, buffer, false, dfDate); return;
        case TColumnRead::Time: store.GetDateFromBuf(value, buffer, false, dfTime); return;
        case TColumnRead::DateTime: {
            double ms;
            store.GetDateFromBuf(value, &ms, false, dfMSecs);
            std::memcpy(buffer, &ms, 8);
            return;
        }
        case TColumnRead::Text: store.GetStringField(field, value, buffer); return;
        case TColumnRead::General: return;
    }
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

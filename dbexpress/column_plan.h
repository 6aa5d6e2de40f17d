#pragma once
// What the row getters need of a cursor column, worked out once when the cursor opens rather than on
// every call: the column's dbExpress type, and for plain columns where the value and its null flag lie
// in the record buffer and how the getter delivers the value. A column read otherwise (child fields,
// blobs, objects, long texts) keeps the general path of the cursor's GetField.

#include <cstdint>
#include <cstring>

#include "core/data_types.h"
#include "core/field_desc.h"
#include "core/mem_data.h"
#include "core/vx_functions.h"
#include "rtl/bcd.h"
#include "rtl/date_time.h"

namespace dbx {

enum class TColumnRead : std::uint8_t {
    General,        // the cursor's GetField
    Copy,           // the stored value as it is (its field size)
    Int16AsInt32,   // a scaled SMALLINT, widened with its sign
    Int64AsBcd,     // a 64-bit integer of a connection without large integers
    SingleAsDouble, // a single for the frameworks that read doubles
    Bcd,            // normalised to the column's precision and scale
    Date,           // day number
    Time,           // milliseconds of the day
    DateTime,       // milliseconds since the start of day 1, as a double
    Text,           // ANSI or UTF-16 text within the column length
};

struct TColumnPlan {
    core::TFieldDesc* Field = nullptr;
    bool TypeKnown = false;  // false: the type mapping fails for this column, as it does on every call
    std::int16_t DbxType = 0;
    std::int16_t DbxSubType = 0;
    TColumnRead Read = TColumnRead::General;
    core::TFieldPlace Place;
    int Size = 0;                // Copy: the stored size
    std::int16_t Precision = 0;  // BCD columns: what the value is normalised to
    std::int16_t Scale = 0;
    // Date columns: the day last decoded into its year, month and day (0: none yet). The rows of a result
    // often share their dates.
    struct DecodedDay {
        std::int32_t Number = 0;
        std::int16_t Year = 0;
        std::uint16_t Month = 0;
        std::uint16_t Day = 0;
    };
    mutable DecodedDay LastDay;
};

// rtl::SQLTimeStampOf of a planned date column, through its last decoded day.
inline rtl::TSQLTimeStamp PlannedSQLTimeStampOf(const TColumnPlan& plan, std::int32_t day, std::int32_t ms) noexcept {
    rtl::TSQLTimeStamp ts = rtl::SQLTimeStampOf(0, ms);
    if (day <= 0) return ts;
    TColumnPlan::DecodedDay& last = plan.LastDay;
    if (day != last.Number) {
        int y = 0, m = 0, d = 0;
        rtl::DecodeDayNumber(day, y, m, d);
        last = {day, static_cast<std::int16_t>(y), static_cast<std::uint16_t>(m), static_cast<std::uint16_t>(d)};
    }
    ts.Year = last.Year;
    ts.Month = last.Month;
    ts.Day = last.Day;
    return ts;
}

// Milliseconds since the start of day 1 (rounded to whole ones) as the framework's time-stamp record.
rtl::TSQLTimeStamp SQLTimeStampOfMSecs(double msecs) noexcept;

// Dates and times are stored as the TDateTime double; the day number and milliseconds of the day it rounds to.
inline rtl::TTimeStamp StoredTimeStamp(const void* value) noexcept {
    double dt;
    std::memcpy(&dt, value, 8);
    return rtl::DateTimeToTimeStamp(dt);
}

// A Copy read: the common sizes as single moves rather than a library call.
inline void CopyPlannedValue(const TColumnPlan& plan, const void* value, void* buffer) noexcept {
    if (plan.Size == 8) std::memcpy(buffer, value, 8);
    else if (plan.Size == 4) std::memcpy(buffer, value, 4);
    else std::memcpy(buffer, value, static_cast<std::size_t>(plan.Size));
}

// GetField of a planned column (Read is not General) of the current record: the value in the form the
// getters receive; nothing written for null. Inline: it runs for every value of every row.
inline void ReadPlannedColumn(const TColumnPlan& plan, core::TData& store, void* recBuf, void* buffer, bool& isBlank) {
    isBlank = core::TData::IsNullAt(recBuf, plan.Place);
    if (isBlank) return;
    core::TFieldDesc* field = plan.Field;
    void* value = static_cast<std::uint8_t*>(recBuf) + plan.Place.ValueOffset;
    switch (plan.Read) {
        case TColumnRead::Copy: CopyPlannedValue(plan, value, buffer); return;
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
            // A value that does not fit the column's precision and scale goes out as it is stored.
            const auto& stored = *static_cast<const rtl::TBcd*>(value);
            if (!core::NormalizeBcd(stored, *static_cast<rtl::TBcd*>(buffer), plan.Precision, plan.Scale))
                std::memcpy(buffer, &stored, sizeof stored);
            return;
        }
        case TColumnRead::Date: {
            const std::int32_t day = StoredTimeStamp(value).Date;
            std::memcpy(buffer, &day, 4);
            return;
        }
        case TColumnRead::Time: {
            const std::int32_t ms = StoredTimeStamp(value).Time;
            std::memcpy(buffer, &ms, 4);
            return;
        }
        case TColumnRead::DateTime: {
            const rtl::TTimeStamp ts = StoredTimeStamp(value);
            const double ms = static_cast<double>(ts.Date) * rtl::kMSecsPerDay + ts.Time;
            std::memcpy(buffer, &ms, 8);
            return;
        }
        case TColumnRead::Text: store.GetStringField(field, value, buffer); return;
        case TColumnRead::General: return;
    }
}


// The time stamp record of a planned Date, Time or DateTime column of the current record; false for other
// columns.
inline bool ReadPlannedTimeStamp(const TColumnPlan& plan, void* recBuf, void* value, bool& isBlank) noexcept {
    if (plan.Read != TColumnRead::Date && plan.Read != TColumnRead::Time && plan.Read != TColumnRead::DateTime)
        return false;
    isBlank = core::TData::IsNullAt(recBuf, plan.Place);
    if (isBlank) return true;
    const rtl::TTimeStamp stored = StoredTimeStamp(static_cast<std::uint8_t*>(recBuf) + plan.Place.ValueOffset);
    rtl::TSQLTimeStamp ts;
    if (plan.Read == TColumnRead::Date) ts = PlannedSQLTimeStampOf(plan, stored.Date, 0);
    else if (plan.Read == TColumnRead::Time) ts = rtl::SQLTimeStampOf(0, stored.Time);
    else if (stored.Date >= 0) ts = PlannedSQLTimeStampOf(plan, stored.Date, stored.Time);
    else ts = SQLTimeStampOfMSecs(static_cast<double>(stored.Date) * rtl::kMSecsPerDay + stored.Time);
    std::memcpy(value, &ts, sizeof ts);
    return true;
}

}  // namespace dbx

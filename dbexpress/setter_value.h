#pragma once
// A parameter value as a writable-row setter received it: the setter's own type and the caller's data.
// Whatever type the parameter was declared with, nothing beyond the setter's own value is read.

#include <cstdint>

namespace dbx {

enum class TSetterType : std::uint8_t {
    Null,
    AnsiText,   // Data: 8-bit text of Length bytes
    WideText,   // Data: UTF-16 text of Length units
    Bytes,      // Data: Length bytes
    Boolean,    // Integer: 0 or 1
    UInt8,      // Integer
    Int8,       // Integer
    Int16,      // Integer
    Int32,      // Integer
    Int64,      // Integer
    Single,     // Float
    Double,     // Float
    Bcd,        // Data: the 34-byte BCD record
    Time,       // Integer: milliseconds since midnight
    Date,       // Integer: day number, 1 January of year 1 being day 1
    TimeStamp,  // Data: the 16-byte SQL time-stamp record
};

struct TSetterValue {
    TSetterType Type = TSetterType::Null;
    const void* Data = nullptr;  // the caller's; may be null for an empty text or byte array
    std::int64_t Length = 0;     // texts and bytes: units, without any terminator
    std::int64_t Integer = 0;
    double Float = 0;

    bool IsNull() const noexcept { return Type == TSetterType::Null; }

    static TSetterValue Null() noexcept { return {}; }
    static TSetterValue Text(TSetterType type, const void* data, std::int64_t length) noexcept {
        return {type, data, length, 0, 0};
    }
    static TSetterValue Record(TSetterType type, const void* data) noexcept { return {type, data, 0, 0, 0}; }
    static TSetterValue Int(TSetterType type, std::int64_t value) noexcept { return {type, nullptr, 0, value, 0}; }
    static TSetterValue Real(TSetterType type, double value) noexcept { return {type, nullptr, 0, 0, value}; }
};

}  // namespace dbx

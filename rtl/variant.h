#pragma once
// The runtime's tagged value, with the OLE Automation kind numbers and the framework's custom kinds.

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "rtl/bcd.h"
#include "rtl/date_time.h"

namespace rtl {

class VarArray;

enum VarKind : std::uint16_t {
    varEmpty = 0,
    varNull = 1,
    varSmallint = 2,
    varInteger = 3,
    varSingle = 4,
    varDouble = 5,
    varCurrency = 6,
    varDate = 7,
    varOleStr = 8,
    varBoolean = 11,
    varVariant = 12,  // element kind of a variant array of variants
    varUnknown = 13,
    varShortInt = 16,
    varByte = 17,
    varWord = 18,
    varLongWord = 19,
    varInt64 = 20,
    varUInt64 = 21,
    varString = 256,   // ANSI string of the platform
    varUString = 258,  // Unicode string of the platform
    // Custom kinds supplied by the framework.
    varFMTBcd = 0x0110,
    varSQLTimeStamp = 0x0111,
    varSQLTimeStampOffset = 0x0112,
    varArray = 0x2000,
    varByteArray = varArray | varByte,  // 8209
    varVariantArray = varArray | 12,    // an array of variants
    varByRef = 0x4000,
};

// Currency: a 64-bit integer scaled by 10,000.
struct Currency {
    std::int64_t scaled = 0;
    static Currency FromDouble(double v);
    double ToDouble() const noexcept { return static_cast<double>(scaled) / 10000.0; }
    friend bool operator==(Currency a, Currency b) noexcept { return a.scaled == b.scaled; }
};

class Variant {
public:
    using Bytes = std::vector<std::uint8_t>;

    Variant() = default;
    static Variant Null();
    static Variant FromAnsi(std::string s);            // kind 256
    static Variant FromOleStr(std::u16string s);       // kind 8
    static Variant FromUString(std::u16string s);      // kind 258
    static Variant FromDate(TDateTime d);              // kind 7
    static Variant FromCurrency(Currency c);           // kind 6
    static Variant FromBcd(const TBcd& b);             // VarFMTBcdCreate
    static Variant FromSQLTimeStamp(const TSQLTimeStamp& ts);
    static Variant FromSQLTimeStampOffset(const TSQLTimeStampOffset& ts);
    static Variant FromBytes(Bytes b);                 // kind 8209
    static Variant FromPointer(void* p);               // by-reference pointer (kind 0x4000)
    static Variant FromUnknown(void* obj);             // an object reference (kind 13), not owned
    static Variant FromVarArray(VarArray a);           // kind varVariantArray; rtl/var_array.h

    Variant(bool v);
    Variant(std::int8_t v);
    Variant(std::uint8_t v);
    Variant(std::int16_t v);
    Variant(std::uint16_t v);
    Variant(std::int32_t v);
    Variant(std::uint32_t v);
    Variant(std::int64_t v);
    Variant(std::uint64_t v);
    Variant(float v);
    Variant(double v);

    std::uint16_t kind() const noexcept { return kind_; }
    bool isEmpty() const noexcept { return kind_ == varEmpty; }
    bool isNull() const noexcept { return kind_ == varNull; }
    bool isEmptyOrNull() const noexcept { return kind_ <= varNull; }
    bool isNumeric() const noexcept;
    bool isString() const noexcept { return kind_ == varOleStr || kind_ == varString || kind_ == varUString; }

    // Conversions; EVariantError when the value cannot be converted.
    bool toBool() const;
    std::int32_t toInt32() const;
    std::int64_t toInt64() const;
    std::uint64_t toUInt64() const;
    double toDouble() const;
    Currency toCurrency() const;
    TDateTime toDateTime() const;
    std::u16string toString() const;     // text with the fixed format settings
    std::string toAnsiString() const;    // UTF-8
    TBcd toBcd() const;
    TSQLTimeStamp toSQLTimeStamp() const;
    TSQLTimeStampOffset toSQLTimeStampOffset() const;
    const Bytes& bytes() const;          // kind 8209 only
    void* pointer() const;               // kinds 0x4000 and 13 only
    const VarArray* varArray() const noexcept;  // kind varVariantArray only, else nullptr

    friend bool operator==(const Variant& a, const Variant& b);

private:
    using Storage = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::u16string, std::string,
                                 TBcd, TSQLTimeStamp, TSQLTimeStampOffset, Bytes, void*,
                                 std::shared_ptr<const VarArray>>;
    Variant(std::uint16_t kind, Storage value) : kind_(kind), value_(std::move(value)) {}
    [[noreturn]] void conversionError(const char* target) const;

    std::uint16_t kind_ = varEmpty;
    Storage value_;
};

}  // namespace rtl

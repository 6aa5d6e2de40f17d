#pragma once
// Comparison of field values: options, text and byte primitives, and the comparison of a value with
// a field of a record by data-type code. Results are signed: negative when the first operand is less.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/data_types.h"
#include "rtl/bcd.h"
#include "rtl/variant.h"

namespace core {

enum TCompareOption : std::uint8_t {
    coCaseInsensitive = 0,
    coPartialKey = 1,
    coPartialCompare = 2,
    coOrdinalCompare = 3,
    coInvertNullOrder = 4,
};

// A set of compare options, one bit per option.
class TCompareOptions {
public:
    constexpr TCompareOptions() = default;
    constexpr TCompareOptions(std::initializer_list<TCompareOption> options) {
        for (auto o : options) bits_ |= static_cast<std::uint8_t>(1u << o);
    }
    constexpr bool Has(TCompareOption o) const noexcept { return (bits_ >> o) & 1u; }
    constexpr TCompareOptions& operator+=(TCompareOption o) noexcept {
        bits_ |= static_cast<std::uint8_t>(1u << o);
        return *this;
    }
    constexpr TCompareOptions operator+(TCompareOption o) const noexcept {
        TCompareOptions r = *this;
        r += o;
        return r;
    }
    constexpr TCompareOptions& operator-=(TCompareOption o) noexcept {
        bits_ &= static_cast<std::uint8_t>(~(1u << o));
        return *this;
    }
    constexpr bool Empty() const noexcept { return bits_ == 0; }
    friend constexpr bool operator==(TCompareOptions a, TCompareOptions b) noexcept { return a.bits_ == b.bits_; }

private:
    std::uint8_t bits_ = 0;
};

// Two date-time values at most this far apart (in days, just under a millisecond) are equal.
constexpr double kDateTimeTolerance = 1.15e-08;

// UTF-16 code-unit comparison: -1, 0 or 1.
int CompareStrW(std::u16string_view s1, std::u16string_view s2) noexcept;

// Text primitives. ANSI texts are in the process code page (UTF-8).
int InternalAnsiStrComp(const char* s1, const char* s2, TCompareOptions options);
int InternalAnsiCompareText(std::string_view s1, std::string_view s2, TCompareOptions options);
int InternalWStrComp(std::u16string_view s1, std::u16string_view s2, TCompareOptions options);
int InternalWStrLComp(std::u16string_view s1, std::u16string_view s2, TCompareOptions options);

// Texts with the partial options (key prefix, substring).
int CompareStrValues(std::string_view s1, std::string_view s2, TCompareOptions options);
int CompareWideStrValues(std::u16string_view s1, std::u16string_view s2, TCompareOptions options);

// Byte strings compared as unsigned numbers.
int CompareBinValues(const void* value1, int size1, const void* value2, int size2, TCompareOptions options) noexcept;

// BCD values; a first value strictly between -1 and +1 moves both away from zero first.
int BcdCompare(const rtl::TBcd& b1, const rtl::TBcd& b2);

// The runtime's variant ordering: numbers by value across kinds, texts as texts (with the locale),
// dates and time stamps as date-times. Negative, zero or positive; EVariantError for kinds that
// cannot be ordered against each other.
int VarCompareValues(const rtl::Variant& v1, const rtl::Variant& v2);
// The runtime's variant equality: Null equals Null only; otherwise as the ordering.
bool VarEqualValues(const rtl::Variant& v1, const rtl::Variant& v2);

// The variant comparison of the variant data type: VV is the value's variant, VF the field's.
int CompareVariantValues(const rtl::Variant& vv, const rtl::Variant& vf, TCompareOptions options);

class TData;
class TFieldDesc;

// ---- values held in records (the record source gives nulls, buffers, trimming and date forms)

// The first value (already taken out of its record) against Field in RecBuf2; nulls sort first
// unless coInvertNullOrder is given.
int InternalCompareFields(TData& data, void* fieldBuf1, bool isNull1, TDataType dataType1, void* recBuf2,
                          TFieldDesc* field, TCompareOptions options, bool mapped);
// Field in RecBuf1 against the same field in RecBuf2.
int CompareFields(TData& data, void* recBuf1, void* recBuf2, TFieldDesc* field, TCompareOptions options, bool mapped);
// A non-null value of type ValueType at ValuePtr against the field in RecBuf2.
int CompareFieldValue(TData& data, const void* valuePtr, TDataType valueType, TFieldDesc* field, void* recBuf2,
                      TCompareOptions options, bool mapped);
// The value against the field value of type DataType at FieldBuf.
int InternalCompareFieldValue(TData& data, const void* valuePtr, TDataType valueType, const void* fieldBuf,
                              TDataType dataType, int dataLen, bool hasParent, bool isFixed, TCompareOptions options);

}  // namespace core

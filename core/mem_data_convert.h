#pragma once
// Conversions between the stored form of a field value and the outside: date forms, rounding to a
// scale, line ends of text, and the variant form of every data-type code.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/mem_data.h"
#include "rtl/date_time.h"
#include "rtl/variant.h"

namespace core {

// The date forms (TDateFormat), SetScale, the line-end routines and the date buffers belong to the
// record source (core/mem_data.h).

// Date-time texts with the fixed format settings ("yyyy-mm-dd", "hh:nn:ss[.zzz]", both with a blank).
bool TryStrToDateTime(std::u16string_view text, rtl::TDateTime& out) noexcept;

// "Cannot convert type", raised as the runtime's conversion error (with the code when given).
[[noreturn]] void RaiseCannotConvert();
[[noreturn]] void RaiseCannotConvert(int dataType);

// The stored value at DataBuf as a variant (the record source's GetDataAsVariant). The record source
// gives the trimming settings, the string heap and the date forms.
void DataToVariant(TData& data, const void* dataBuf, std::uint16_t dataType, int dataLen,
                   bool hasParent, bool isFixed, rtl::Variant& value, bool useRollback);

// Stores a variant at DataBuf (the record source's PutDataAsVariant). DataSize is the field's size in
// the record, Len its declared length, Scale its scale; FromServer stores floats unrounded.
void VariantToData(TData& data, void* dataBuf, std::uint16_t dataType, int dataSize, int len,
                   int scale, bool hasParent, const rtl::Variant& value, bool fromServer);

}  // namespace core

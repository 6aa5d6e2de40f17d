#pragma once
// Parameter values between the framework's buffers and the core command's parameter descriptors:
// a setter's buffer stored into a descriptor, and a descriptor's value written into a getter's buffer.

#include <cstdint>
#include <string_view>

#include "core/data_types.h"
#include "core/param_desc.h"
#include "dbexpress/setter_value.h"
#include "dbexpress/sql_object.h"

namespace dbx {

// Framework data types the conversions test.
constexpr std::int32_t kDbxDate = 2, kDbxTime = 10, kDbxDateTime = 11, kDbxInt64 = 18, kDbxTimeStamp = 24,
                       kDbxUInt8 = 29;
constexpr std::int32_t kDbxSubFixed = 31;

struct TParamConversionContext {
    bool IsStoredProc = false;           // the command calls a stored procedure
    bool NullForZeroDelphiDate = false;  // the connection's option: a zero date of a procedure call is null
};

// Stores a setter's value into the descriptor, whose data type, size and null flag the caller has set,
// converting it from the setter's type to the descriptor's. 0, or 5 for a data type without a conversion
// or a value that no conversion turns into that type (the descriptor keeps its state); a value out of the
// type's range or a text that is no value of it throws. Descriptors of blob types that hold a blob object
// receive the value in that object.
TDBXResult16 SetParamDescValue(core::TParamDesc& param, std::int32_t dbxType, std::int32_t dbxSubType,
                               std::int32_t precision, std::int32_t scale, const TSetterValue& value,
                               const TParamConversionContext& context);

// A row loop's common case: an input descriptor already of Declared, the data type its declaration gives, and
// a value of that type's own kind (a 32-bit integer, an 8-bit text, a BCD, a double or a time stamp), takes the
// value, its size and its null flag exactly as the general path would leave them, with nothing else to decide.
// False, having changed nothing, where the general path must run.
bool SetInputOfItsOwnType(core::TParamDesc& param, core::TDataType declared, std::int32_t dbxSubType,
                          std::int32_t precision, std::int32_t scale, std::int32_t size, const TSetterValue& value,
                          bool isStoredProc);

// What a value refused as longer than its declared length holds: its length in the getter's units, and whether it
// is a text; or, where the caller's buffer is what is too short (Room), the bytes the value takes.
struct TOutputTooLong {
    std::int64_t Actual = 0;
    bool Text = false;
    bool Room = false;
};

// Writes the descriptor's value as DataType (0: its own type) into Value, a buffer of Length bytes (Length 0:
// the type's own size). A text goes whole with its terminator into Length units, trailing spaces beyond them
// dropped; a text that would be cut, or a fixed-size value larger than Length, gives 14, writes nothing and
// says why in TooLong; an unknown type gives 5. Room, where not below 0, is the bytes the caller's buffer holds:
// a value whose form takes more gives 14 as well, and writes nothing. Failed conversions throw; a value beyond the
// range of DataType (a double beyond the largest single, an integer beyond a narrower integer) throws rtl::EOverflow
// naming the value and the range, for the caller to name the parameter. An integer type takes a fraction rounded half
// away from zero.
TDBXResult16 GetParamDescValue(core::TParamDesc& param, std::int32_t length, core::TDataType dataType, void* value,
                               TOutputTooLong* tooLong = nullptr, std::int64_t room = -1);

// Whether a typed getter asking for DataType reads a value held as Held, as a reader's getter reads a column of its
// own type: a text getter a text, a number getter any number, the boolean getter a boolean, the date and the time
// getter their own kind and the time-stamp getter a date, a time or a time stamp.
bool GetterReads(core::TDataType dataType, core::TDataType held) noexcept;
// What a value held as Held is, as a refused getter names it ("a number").
std::u16string_view HeldKind(core::TDataType held) noexcept;
// The exported getter that asks for DataType ("DBXRow_GetString"); that of the byte form for 0.
std::u16string_view GetterName(core::TDataType dataType) noexcept;

// A type whose value is bytes a byte getter reads in parts: fixed or variable bytes, a blob of any kind.
bool IsByteValueType(core::TDataType type) noexcept;
// The bytes the value of a descriptor of such a type holds.
std::int64_t ParamDescByteSize(core::TParamDesc& param);
// Count bytes of such a descriptor's value from Offset written to Value; Offset + Count within its size.
void ReadParamDescBytes(core::TParamDesc& param, std::int64_t offset, std::int64_t count, void* value);

}  // namespace dbx

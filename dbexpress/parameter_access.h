#pragma once
// What the row getters need of a command handle: its declared parameters read back (output parameters).

#include <cstdint>

#include "core/data_types.h"
#include "dbexpress/sql_object.h"

namespace dbx {

// A part of a byte value that a byte getter asks for: the bytes from Offset up to End, as far as the value goes,
// written to Value, a buffer of Room bytes. Count: the bytes written.
struct TBytePart {
    std::int64_t Offset = 0;
    std::int64_t End = 0;
    std::uint8_t* Value = nullptr;
    std::int64_t Room = 0;
    std::int64_t Count = 0;
};

// The room of a typed getter's buffer: a value of the getter's own type.
constexpr std::int64_t kRoomOfItsType = -1;

class TParameterAccess {
public:
    // The parameter declared at Ordinal (0-based) written into Value as DataType (0: as stored); 8 when
    // none is declared there. Room, where not below 0, is the bytes Value holds: a value that takes more is
    // refused with a message and nothing written.
    virtual TDBXResult16 GetCommandParameter(std::int32_t ordinal, void* value, core::TDataType dataType,
                                             bool& isNull, std::int64_t room) = 0;
    // A part of the value of the parameter declared at Ordinal: of a byte or blob parameter its bytes, of any other
    // the form it is stored in (as GetCommandParameter writes it with DataType 0). 8 when none is declared there,
    // 65535 with a message when the part does not fit its room (nothing written).
    virtual TDBXResult16 GetCommandParameterBytes(std::int32_t ordinal, TBytePart& part, bool& isNull) = 0;

protected:
    ~TParameterAccess() = default;
};

}  // namespace dbx

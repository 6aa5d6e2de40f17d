#pragma once
// What the row getters need of a command handle: its declared parameters read back (output parameters).

#include <cstdint>

#include "core/data_types.h"
#include "dbexpress/sql_object.h"

namespace dbx {

class TParameterAccess {
public:
    // The parameter declared at Ordinal (0-based) written into Value as DataType (0: as stored); 8 when
    // none is declared there.
    virtual TDBXResult16 GetCommandParameter(std::int32_t ordinal, void* value, core::TDataType dataType,
                                             bool& isNull) = 0;

protected:
    ~TParameterAccess() = default;
};

}  // namespace dbx

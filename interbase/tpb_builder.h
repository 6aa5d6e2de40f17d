#pragma once
// The transaction parameter buffer: isolation level, read-only flag and free-form parameter lines.

#include <string>
#include <string_view>
#include <vector>

#include "rtl/text.h"

namespace ib {

// Isolation levels as the core numbers them.
enum TPBIsolation : int {
    kReadCommitted = 0,
    kReadUnCommitted = 1,
    kRepeatableRead = 2,
    kIsolated = 3,
    kSnapshot = 4,
    kCustom = 5,
};

// The TPB item code of a name (without "isc_tpb_"), 0 when the table does not name it.
int TPBItemCode(std::u16string_view name);

// Builds the TPB. Each item code goes out once (later repeats are dropped), except table reservations,
// which name a table each. "lock_timeout" goes last; it makes an isolation level wait instead of not
// waiting, and a "nowait" line with it is refused. "no_savepoint" shares its code with Firebird's lock
// time-out and is refused on a Firebird client.
// Raises on an unsupported level or item, an unknown item, and a table name over 255 bytes.
rtl::TBytes BuildTPB(int isolationLevel, bool readOnly, const std::vector<std::u16string>& lines,
                     bool firebirdClient);

// Splits TPB text into lines at ";", carriage returns and line feeds, never inside quotes.
std::vector<std::u16string> SplitTPBText(std::u16string_view text);

}  // namespace ib

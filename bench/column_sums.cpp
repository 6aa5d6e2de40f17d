/*
 * Compares the digests the client loop and the driver produced and names the first difference: the
 * row count first, then the column count, then each column in order, printing all four sums of
 * both sides for that column.
 */
#include "bench/column_sums.h"

namespace bench {

std::string CompareDigests(const Digest& client, const Digest& driver) {
    if (client.Rows != driver.Rows)
        return "rows differ: client " + std::to_string(client.Rows) + ", driver " + std::to_string(driver.Rows);
    if (client.Columns.size() != driver.Columns.size()) return "column counts differ";
    for (std::size_t c = 0; c < client.Columns.size(); ++c) {
        const ColumnSum& a = client.Columns[c];
        const ColumnSum& b = driver.Columns[c];
        // Columns compare on Nulls, Value, Detail and Real at once, so the floating-point sums
        // must match exactly.
        if (a == b) continue;
        return "column " + std::to_string(c) + " differs: client nulls " + std::to_string(a.Nulls) + " value " +
               std::to_string(a.Value) + " detail " + std::to_string(a.Detail) + " real " + std::to_string(a.Real) +
               ", driver nulls " + std::to_string(b.Nulls) + " value " + std::to_string(b.Value) + " detail " +
               std::to_string(b.Detail) + " real " + std::to_string(b.Real);
    }
    return "equal";
}

}  // namespace bench

#pragma once
// Cached updates: the list of records with a pending change, in the order of their first change.
// The operations on it are members of the in-memory record set (TMemData).

#include <cstdint>

#include "core/string_heap.h"

namespace core {

// Bits of a set of update kinds (TUpdateRecKind) for ApplyUpdates.
constexpr std::uint8_t kUpdateKindUpdate = 1u << 0;
constexpr std::uint8_t kUpdateKindInsert = 1u << 1;
constexpr std::uint8_t kUpdateKindDelete = 1u << 2;
constexpr std::uint8_t kAllUpdateKinds = kUpdateKindUpdate | kUpdateKindInsert | kUpdateKindDelete;

// One entry of the list: the changed record's item, the rollback values saved before its first
// apply (or nil), and the next entry.
struct TCacheItem {
    PItemHeader Item = nullptr;
    PItemHeader Restore = nullptr;
    TCacheItem* Next = nullptr;
};

}  // namespace core

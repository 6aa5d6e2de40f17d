/*
 * Implements the list index error, the process-wide generation counter and the list of string keys
 * with integer values. The list keeps insertion order until Sort orders it by key, ignoring ASCII
 * case. From then on, Find uses binary search, and Add places each new key at its sorted position
 * and refuses duplicates. An unsorted list searches linearly and appends any key.
 */
#include "core/vx_types.h"

#include <algorithm>
#include <atomic>

namespace core {

void ListIndexError(std::int64_t index) {
    throw rtl::EListError(rtl::FormatS(u"List index out of bounds (%s)", {rtl::IntToStr(index)}));
}

std::uint64_t NextListGeneration() noexcept {
    // The counter is atomic, so lists on different threads still get distinct numbers; the + 1
    // makes the first number handed out 1.
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

const TIntValueItem& TIntValueStringList::item(int index) const {
    if (index < 0 || index >= GetCount()) ListIndexError(index);
    return *items_[index];
}

TIntValueItem& TIntValueStringList::item(int index) {
    if (index < 0 || index >= GetCount()) ListIndexError(index);
    return *items_[index];
}

bool TIntValueStringList::Find(std::u16string_view key, int& index) const {
    // An unsorted list scans linearly and leaves index at -1 on a miss.
    index = -1;
    if (!sorted_) {
        for (int i = 0; i < GetCount(); ++i)
            if (rtl::CompareTextAscii(items_[i]->Key, key) == 0) {
                index = i;
                return true;
            }
        return false;
    }
    bool found = false;
    int low = 0, high = GetCount() - 1;
    while (low <= high) {
        const int mid = (low + high) / 2;
        const int c = rtl::CompareTextAscii(items_[mid]->Key, key);
        if (c < 0) {
            low = mid + 1;
        } else {
            high = mid - 1;
            // On a match the search keeps going left, so index ends at the first equal key; on a
            // miss it ends at the insertion slot, e.g. D in A, C, E ends with low 2.
            if (c == 0) {
                found = true;
                low = mid;
            }
        }
    }
    index = low;
    return found;
}

int TIntValueStringList::Add(std::u16string_view key, std::int32_t value) {
    int index = GetCount();
    // Index starts at the end, so an unsorted list appends; a sorted list takes the insertion
    // point from Find instead.
    if (sorted_ && Find(key, index))
        throw rtl::Exception(u"String \"" + std::u16string(key) + u"\" is already in the list");
    Insert(index, key, value);
    return index;
}

void TIntValueStringList::Insert(int index, std::u16string_view key, std::int32_t value) {
    if (index < 0 || index > GetCount()) ListIndexError(index);
    items_.insert(items_.begin() + index, std::make_unique<TIntValueItem>(TIntValueItem{std::u16string(key), value}));
}

void TIntValueStringList::Delete(int index) {
    // Called only for its range check, which raises before the erase.
    item(index);
    items_.erase(items_.begin() + index);
}

void TIntValueStringList::Sort() {
    std::sort(items_.begin(), items_.end(),
              [](const auto& a, const auto& b) { return rtl::CompareTextAscii(a->Key, b->Key) < 0; });
    // From here on, Find uses binary search and Add keeps the key order.
    sorted_ = true;
}

int TIntValueStringList::IndexOf(std::u16string_view key) const {
    int index = -1;
    return Find(key, index) ? index : -1;
}

bool TIntValueStringList::TryGetValue(std::u16string_view key, std::int32_t& value) const {
    int index = -1;
    if (Find(key, index)) {
        value = items_[index]->Value;
        return true;
    }
    // A miss also zeroes value, so the caller gets 0 rather than whatever it passed in.
    value = 0;
    return false;
}

void TIntValueStringList::Assign(const TIntValueStringList& source) {
    if (&source == this) return;
    Clear();
    // Each pair goes through Add, so when this list is sorted the items land in key order and a
    // duplicate key raises.
    for (const auto& it : source.items_) Add(it->Key, it->Value);
}

}  // namespace core

/*
 * Keeps property names and values as a vector of pairs in first-set order and finds names by a
 * linear scan with rtl::SameTextAscii, so case is ignored only for ASCII letters. GetValue,
 * HasValue and SetValue all go through indexOf, and all three read a returned size as "missing".
 */
#include "framework/dbx_properties.h"

#include <algorithm>

#include "rtl/text.h"

namespace framework {

TObject::~TObject() = default;

TDBXProperties::TDBXProperties(TDBXContext* context) : context_(context) {}

// Stops at the first match. Every name is compared when the name is absent, and the loop then ends
// with i equal to the size.
std::size_t TDBXProperties::indexOf(std::u16string_view name) const noexcept {
    std::size_t i = 0;
    while (i < pairs_.size() && !rtl::SameTextAscii(pairs_[i].first, name)) ++i;
    return i;
}

std::u16string TDBXProperties::GetValue(std::u16string_view name) const {
    const std::size_t i = indexOf(name);
    return i < pairs_.size() ? pairs_[i].second : std::u16string();
}

bool TDBXProperties::HasValue(std::u16string_view name) const noexcept { return indexOf(name) < pairs_.size(); }

void TDBXProperties::SetValue(std::u16string_view name, std::u16string_view value) {
    const std::size_t i = indexOf(name);
    if (i < pairs_.size()) {
        pairs_[i].second = std::u16string(value);
        return;
    }
    pairs_.emplace_back(std::u16string(name), std::u16string(value));
}

void TDBXProperties::Remove(std::u16string_view name) {
    // Removes every pair whose name matches, not only the first. SetValue never adds a second pair
    // for a name that is already present.
    std::erase_if(pairs_, [&](const Pair& p) { return rtl::SameTextAscii(p.first, name); });
}

std::vector<std::u16string> TDBXProperties::Names() const {
    std::vector<std::u16string> names;
    names.reserve(pairs_.size());
    for (const auto& p : pairs_) names.push_back(p.first);
    return names;
}

}  // namespace framework

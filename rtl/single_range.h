#pragma once
// A double as a single. Beyond the largest single the engine refuses the cast, and a plain conversion is undefined.

#include <cmath>
#include <limits>

namespace rtl {

// The single nearest to Value; false, Out untouched, where Value lies beyond the largest single (as the engine
// refuses it, also where the nearest single would be the largest).
inline bool DoubleToSingle(double value, float& out) noexcept {
    if (std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max())) return false;
    out = static_cast<float>(value);
    return true;
}

}  // namespace rtl

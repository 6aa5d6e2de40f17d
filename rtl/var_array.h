#pragma once
// The runtime's variant arrays: any number of dimensions, each with its own bounds, holding variants.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "rtl/variant.h"

namespace rtl {

struct VarArrayBound {
    std::int32_t low = 0;
    std::int32_t high = -1;
    std::int32_t extent() const noexcept { return high - low + 1; }
};

class VarArray {
public:
    VarArray() = default;
    // Every element starts empty. A dimension whose high bound lies below its low bound (less one)
    // raises EVariantError.
    VarArray(std::vector<VarArrayBound> bounds, std::uint16_t elementKind);

    int DimCount() const noexcept { return static_cast<int>(bounds_.size()); }
    // EVariantError for a dimension outside 0 .. DimCount() - 1.
    std::int32_t LowBound(int dim) const;
    std::int32_t HighBound(int dim) const;
    const std::vector<VarArrayBound>& Bounds() const noexcept { return bounds_; }
    std::uint16_t ElementKind() const noexcept { return elementKind_; }
    std::size_t ElementCount() const noexcept { return items_.size(); }

    // EVariantError for a wrong count of indices or an index out of its bounds.
    Variant& At(std::span<const std::int32_t> indices);
    const Variant& At(std::span<const std::int32_t> indices) const;
    Variant& At(std::initializer_list<std::int32_t> indices) { return At(std::span(indices.begin(), indices.size())); }
    const Variant& At(std::initializer_list<std::int32_t> indices) const {
        return At(std::span(indices.begin(), indices.size()));
    }

private:
    std::size_t Position(std::span<const std::int32_t> indices) const;

    std::vector<VarArrayBound> bounds_;
    std::uint16_t elementKind_ = varEmpty;
    std::vector<Variant> items_;
};

}  // namespace rtl

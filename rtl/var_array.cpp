/*
 * Keeps a multi-dimensional array of variants in one flat vector, with each dimension's low and
 * high bounds beside it. Position checks a full index set and turns it into the flat offset, and
 * every At overload goes through it.
 */
#include "rtl/var_array.h"

#include "rtl/exceptions.h"

namespace rtl {

VarArray::VarArray(std::vector<VarArrayBound> bounds, std::uint16_t elementKind)
    : bounds_(std::move(bounds)), elementKind_(elementKind) {
    // With no dimensions the array has no elements; otherwise it holds the product of all extents,
    // so one dimension with high = low - 1 makes the array empty.
    std::size_t count = bounds_.empty() ? 0 : 1;
    for (const auto& b : bounds_) {
        if (b.extent() < 0) throw EVariantError(u"Invalid variant array bounds");
        count *= static_cast<std::size_t>(b.extent());
    }
    items_.resize(count);
}

std::int32_t VarArray::LowBound(int dim) const {
    if (dim < 0 || dim >= DimCount()) throw EVariantError(u"Variant array dimension out of range");
    return bounds_[static_cast<std::size_t>(dim)].low;
}

std::int32_t VarArray::HighBound(int dim) const {
    if (dim < 0 || dim >= DimCount()) throw EVariantError(u"Variant array dimension out of range");
    return bounds_[static_cast<std::size_t>(dim)].high;
}

std::size_t VarArray::Position(std::span<const std::int32_t> indices) const {
    if (indices.size() != bounds_.size()) throw EVariantError(u"Variant array index out of bounds");
    std::size_t pos = 0;
    for (std::size_t d = 0; d < bounds_.size(); ++d) {
        const auto& b = bounds_[d];
        if (indices[d] < b.low || indices[d] > b.high) throw EVariantError(u"Variant array index out of bounds");
        // The layout is row-major, with the last index varying fastest. For bounds 1..2 and 0..2,
        // indices (2, 1) give 0*2+1 = 1, then 1*3+1 = 4.
        pos = pos * static_cast<std::size_t>(b.extent()) + static_cast<std::size_t>(indices[d] - b.low);
    }
    return pos;
}

Variant& VarArray::At(std::span<const std::int32_t> indices) { return items_[Position(indices)]; }

const Variant& VarArray::At(std::span<const std::int32_t> indices) const { return items_[Position(indices)]; }

Variant Variant::FromVarArray(VarArray a) {
    // The array moves into shared const storage, so copies of the Variant share one array that
    // none of them can change.
    return Variant(varVariantArray, std::make_shared<const VarArray>(std::move(a)));
}

const VarArray* Variant::varArray() const noexcept {
    if (kind_ != varVariantArray) return nullptr;
    return std::get<std::shared_ptr<const VarArray>>(value_).get();
}

}  // namespace rtl

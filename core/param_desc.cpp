/*
 * Implements parameter descriptors whose values live in variants. A value is FData, holding a
 * scalar or a by-reference object, or else batch rows reached through FRows, which points at the
 * caller's vector or at FOwnedRows. The per-index accessors all go through CheckIndex and
 * GetItemPtr, so row access and the check against the array size are shared. The buffer hooks are
 * empty here for database layers to fill. TParamDescs finds descriptors by name.
 */
#include "core/param_desc.h"

#include "core/ax_consts.h"
#include "core/blob.h"
#include "core/property_ids.h"
#include "core/vx_connection.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"
#include "rtl/var_array.h"

namespace core {

namespace {

// The unit name passed to the assertion helpers.
constexpr std::string_view kUnit = "VxAccess";

bool IsObjectForm(const rtl::Variant& v) noexcept { return v.kind() == rtl::varByRef; }

TSharedObject* ObjectOf(const rtl::Variant& v) {
    // Empty or Null yields no object; any other variant is read as a pointer.
    if (v.isEmptyOrNull()) return nullptr;
    return static_cast<TSharedObject*>(v.pointer());
}

rtl::Variant ObjectForm(TSharedObject* obj) { return rtl::Variant::FromPointer(obj); }

bool IsBlobType(TDataType dataType) noexcept {
    return dataType == dtBlob || dataType == dtMemo || dataType == dtWideMemo;
}

}  // namespace

TParamDesc::TParamDesc() = default;

// The qualified call reaches only the base's empty FreeBuffer, and any exception is swallowed.
TParamDesc::~TParamDesc() { rtl::IgnoreExceptions([this] { TParamDesc::FreeBuffer(); }); }

void TParamDesc::AllocBuffer() {}
void TParamDesc::FreeBuffer() {}

void TParamDesc::CheckIndex(int index) const {
    // Index 0 always passes, so a scalar with array size 0 or 1 uses index 0. For example, with
    // size 3, indexes 0 to 2 pass and 3 raises.
    if (index < 0 || (index > 0 && index >= FArraySize))
        throw rtl::ERangeError(std::u16string(CoreMessageText(SArrayIndexOutOfRange)));
}

rtl::Variant* TParamDesc::GetItemPtr(int index) {
    CheckIndex(index);
    // Rows are checked against their real count. For example, with array size 3 but only 2 rows,
    // index 2 raises.
    if (FRows) {
        // The rows may not have shrunk behind the descriptor's back; never read past them.
        if (static_cast<std::size_t>(index) >= FRows->size())
            throw rtl::ERangeError(std::u16string(CoreMessageText(SArrayIndexOutOfRange)));
        return &(*FRows)[static_cast<std::size_t>(index)];
    }
    // Without rows, every index that passes the check refers to the one FData.
    return &FData;
}

bool TParamDesc::GetItemNull(int index) {
    // A single non-batch value reports the FIsNull flag, not the variant.
    if (FArraySize <= 1 && !FRows) return GetNull();
    const rtl::Variant& item = *GetItemPtr(index);
    // For blob types, an item is null unless it holds an object. A non-blob object counts as not
    // null.
    if (IsBlobType(FDataType)) {
        if (!IsObjectForm(item)) return true;
        TSharedObject* obj = ObjectOf(item);
        if (!obj) return true;
        auto* blob = dynamic_cast<TBlob*>(obj);
        return blob ? blob->IsNull() : false;
    }
    return item.isEmptyOrNull();
}

void TParamDesc::SetItemNull(int index, bool value) {
    // Clearing the null state does nothing, and an item holding an object is left as it is.
    if (value && !IsObjectForm(*GetItemPtr(index))) SetItemValue(index, rtl::Variant());
}

TSharedObject* TParamDesc::GetItemObject(int index) {
    const rtl::Variant& item = *GetItemPtr(index);
    if (item.isEmptyOrNull()) return nullptr;
    rtl::Assert(IsObjectForm(item), kUnit);
    return ObjectOf(item);
}

void TParamDesc::SetItemObject(int index, TSharedObject* value) {
    CheckIndex(index);
    rtl::Variant& item = *GetItemPtr(index);
    // A non-object value in the item is simply overwritten. The new reference is taken before the
    // item changes, and the old object is released last.
    TSharedObject* old = IsObjectForm(item) ? ObjectOf(item) : nullptr;
    if (old == value) return;
    if (value) {
        value->AddRef();
        item = ObjectForm(value);
    } else {
        item = rtl::Variant::Null();
    }
    if (old) old->Release();
}

rtl::Variant TParamDesc::GetItemValue(int index) { return *GetItemPtr(index); }

void TParamDesc::SetItemValue(int index, const rtl::Variant& value) {
    CheckIndex(index);
    *GetItemPtr(index) = value;
}

void TParamDesc::Assign(const TParamDesc& source) {
    if (&source == this) return;
    FName = source.FName;
    FDataType = source.FDataType;
    FSubDataType = source.FSubDataType;
    FParamType = source.FParamType;
    FSize = source.FSize;
    FIsNull = source.FIsNull;
    FIsBound = source.FIsBound;
    FConvertEOL = source.FConvertEOL;
    FNational = source.FNational;
}

void TParamDesc::Clear() {
    // Shrinking to one element goes through SetArraySize, which frees the buffers.
    if (FArraySize > 1) SetArraySize(1);
    if (FParamObject) {
        if (auto* blob = dynamic_cast<TBlob*>(FParamObject)) blob->Clear();
    }
}

int TParamDesc::GetMaxStringSize(TVxConnection* connection) {
    rtl::Assert(connection != nullptr, kUnit);
    rtl::Variant v;
    connection->GetProp(prMaxStringSize, v);
    return v.toInt32();
}

void TParamDesc::SetDataType(TDataType value) {
    if (value == FDataType) return;
    // Buffers are freed only when the array size is above 0.
    if (FArraySize > 0) FreeBuffer();
    FDataType = value;
}

void TParamDesc::SetSubDataType(TDataType value) { FSubDataType = value; }

void TParamDesc::SetParamType(TParamDirection value) { FParamType = value; }

void TParamDesc::SetArraySize(int value) {
    if (value == FArraySize) return;
    // Frees buffers on every change of size but leaves FRows as it is.
    FreeBuffer();
    FArraySize = value;
}

void TParamDesc::SetSize(int value) {
    if (value == FSize) return;
    if (FArraySize > 0) FreeBuffer();
    FSize = value;
}

rtl::Variant TParamDesc::GetValue() { return FData; }

bool TParamDesc::HoldsRows(const rtl::Variant& value) noexcept {
    const rtl::VarArray* rows = value.varArray();
    return rows && rows->DimCount() == 1;
}

void TParamDesc::SetValue(const rtl::Variant& value) {
    if (HoldsRows(value)) {
        // The variant's array cannot be changed through it: the descriptor keeps its own rows, by position
        // whatever the array's bounds.
        const rtl::VarArray& rows = *value.varArray();
        FOwnedRows.clear();
        FOwnedRows.reserve(rows.ElementCount());
        // Copies by position, so bounds 1..3 fill FOwnedRows[0..2].
        for (std::int32_t i = rows.LowBound(0); i <= rows.HighBound(0); ++i) FOwnedRows.push_back(rows.At({i}));
        // Passing FOwnedRows itself keeps it from being cleared in SetValues.
        SetValues(FOwnedRows);
        return;
    }
    // A scalar drops any batch, owned or borrowed.
    FRows = nullptr;
    FOwnedRows.clear();
    FData = value;
    FIsNull = value.isEmptyOrNull();
}

void TParamDesc::SetInputBcd(const rtl::TBcd& value) { SetValue(rtl::Variant::FromUString(rtl::BcdToStr(value))); }

void TParamDesc::SetValues(std::vector<rtl::Variant>& rows) {
    if (&rows != &FOwnedRows) FOwnedRows.clear();
    SetArraySize(static_cast<int>(rows.size()));
    // A batch has no scalar value and is never null as a whole.
    FData = rtl::Variant();
    FRows = &rows;
    FIsNull = false;
}

TSharedObject* TParamDesc::GetObject() {
    if (FData.isEmptyOrNull()) return nullptr;
    rtl::Assert(IsObjectForm(FData), kUnit);
    return ObjectOf(FData);
}

void TParamDesc::SetObject(TSharedObject* value) {
    // Drops the batch pointer but keeps FOwnedRows and the array size.
    FRows = nullptr;
    FData = ObjectForm(value);
}

bool TParamDesc::GetNull() { return FIsNull; }

void TParamDesc::SetNull(bool value) {
    FIsNull = value;
    // An object value stays, and only the flag changes.
    if (IsObjectForm(FData)) return;
    // Marking the value null stores Null; clearing the flag stores Empty.
    FData = value ? rtl::Variant::Null() : rtl::Variant();
    FRows = nullptr;
}

void TParamDesc::SetIsBound(bool value) { FIsBound = value; }
bool TParamDesc::GetNational() { return FNational; }
void TParamDesc::SetNational(bool value) { FNational = value; }
bool TParamDesc::NeedAssignScalarValues() { return false; }
bool TParamDesc::NeedAssignObjectValues() { return false; }

TParamDesc* TParamDescs::FindParam(std::u16string_view name) const {
    for (const auto& p : *this)
        if (p && rtl::SameTextAscii(p->GetName(), name)) return p.get();
    return nullptr;
}

TParamDesc* TParamDescs::ParamByName(std::u16string_view name) const {
    TParamDesc* p = FindParam(name);
    if (!p) rtl::AssertionFailure(kUnit);
    return p;
}

}  // namespace core

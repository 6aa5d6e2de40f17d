#pragma once
// Parameter descriptors of SQL commands: name, type, direction, size and the value, one value per
// row for batch execution. The base keeps values as variants; a database layer adds its buffers.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/data_types.h"
#include "core/shared_object.h"
#include "core/vx_types.h"
#include "rtl/bcd.h"
#include "rtl/date_time.h"
#include "rtl/variant.h"

namespace core {

class TVxCommand;
class TVxConnection;

enum TParamDirection : std::uint8_t {
    pdUnknown = 0,
    pdInput = 1,
    pdOutput = 2,
    pdInputOutput = 3,
    pdResult = 4,
};

// The value is a scalar variant (Empty or Null is null), an object (a by-reference variant whose
// pointer is the shared object), or, for a batch, the caller's rows: one such variant per row.
class TParamDesc {
public:
    TParamDesc();
    TParamDesc(const TParamDesc&) = delete;
    TParamDesc& operator=(const TParamDesc&) = delete;
    // A database layer frees its buffers in its own destructor: the base cannot reach the derived
    // FreeBuffer any more.
    virtual ~TParamDesc();

    virtual void AllocBuffer();
    virtual void FreeBuffer();
    virtual bool GetItemNull(int index);
    virtual void SetItemNull(int index, bool value);
    // The object of the item; nil when the item is Empty or Null.
    virtual TSharedObject* GetItemObject(int index);
    // Releases the item's old object and makes the item hold Value with a reference of its own.
    virtual void SetItemObject(int index, TSharedObject* value);
    virtual rtl::Variant GetItemValue(int index);
    virtual void SetItemValue(int index, const rtl::Variant& value);
    // Copies name, types, direction, size and the null, bound, line-end and national flags; not the
    // value, scale, object or array size.
    virtual void Assign(const TParamDesc& source);
    virtual void Clear();
    virtual int GetMaxStringSize(TVxConnection* connection);
    virtual void SetDataType(TDataType value);
    virtual void SetSubDataType(TDataType value);
    virtual void SetParamType(TParamDirection value);
    virtual void SetArraySize(int value);
    virtual void SetSize(int value);
    virtual rtl::Variant GetValue();
    // A one-dimensional variant array gives batch rows, one per element (see SetValues), which the
    // descriptor keeps itself; any other variant is the value.
    virtual void SetValue(const rtl::Variant& value);
    // Input values of the framework's setters, each as SetValue of the variant named: a database layer
    // that keeps values in buffers of its own takes them without the variant.
    virtual void SetInputInteger(std::int32_t value) { SetValue(rtl::Variant(value)); }
    virtual void SetInputDouble(double value) { SetValue(rtl::Variant(value)); }
    virtual void SetInputDateTime(rtl::TDateTime value) { SetValue(rtl::Variant::FromDate(value)); }
    virtual void SetInputText(std::string_view text) { SetValue(rtl::Variant::FromAnsi(std::string(text))); }
    // The record as decimal text.
    virtual void SetInputBcd(const rtl::TBcd& value);
    // Batch rows: the descriptor refers to the caller's rows without copying them; the caller keeps
    // them alive and their count unchanged while the descriptor is used. The array size becomes the
    // number of rows.
    virtual void SetValues(std::vector<rtl::Variant>& rows);
    // The item's variant: a row of the batch, or the value itself.
    virtual rtl::Variant* GetItemPtr(int index);
    virtual TSharedObject* GetObject();
    // Makes the value hold the object; no reference is added or released, the null flag stays.
    virtual void SetObject(TSharedObject* value);
    virtual bool GetNull();
    virtual void SetNull(bool value);
    virtual void SetIsBound(bool value);
    virtual bool GetNational();
    virtual void SetNational(bool value);
    virtual bool NeedAssignScalarValues();
    virtual bool NeedAssignObjectValues();

    const std::u16string& GetName() const noexcept { return FName; }
    void SetName(std::u16string_view value) { FName.assign(value); }
    TDataType GetDataType() const noexcept { return FDataType; }
    TDataType GetSubDataType() const noexcept { return FSubDataType; }
    TParamDirection GetParamType() const noexcept { return FParamType; }
    int GetArraySize() const noexcept { return FArraySize; }
    int GetSize() const noexcept { return FSize; }
    int GetScale() const noexcept { return FScale; }
    void SetScale(int value) noexcept { FScale = value; }
    bool GetIsBound() const noexcept { return FIsBound; }
    bool GetConvertEOL() const noexcept { return FConvertEOL; }
    void SetConvertEOL(bool value) noexcept { FConvertEOL = value; }
    TVxCommand* GetCommand() const noexcept { return FCommand; }

    // "Array index out of range" for an index below 0, or above 0 and not below the array size.
    void CheckIndex(int index) const;

protected:
    // The value is batch rows for SetValue.
    static bool HoldsRows(const rtl::Variant& value) noexcept;

    friend class TVxCommand;
    // SetValue's own part for a value the database layer keeps in its buffers: no variant copy of it.
    void DropValueCopy() noexcept {
        FRows = nullptr;
        FData = rtl::Variant();
        FIsNull = false;
    }
    TVxCommand* FCommand = nullptr;
    std::u16string FName;
    TDataType FDataType = dtUnknown;
    TDataType FSubDataType = dtUnknown;
    TParamDirection FParamType = pdUnknown;
    std::int32_t FSize = 0;
    std::int32_t FScale = 0;
    rtl::Variant FData;
    std::vector<rtl::Variant>* FRows = nullptr;  // the batch rows: the caller's, or FOwnedRows
    std::vector<rtl::Variant> FOwnedRows;        // rows given as a variant array
    bool FIsNull = true;
    bool FIsBound = true;
    bool FConvertEOL = false;
    bool FNational = false;
    TSharedObject* FParamObject = nullptr;  // cleared as a blob by Clear; not owned
    std::int32_t FArraySize = 0;
};

// The command's descriptors; deleting or clearing frees them.
class TParamDescs : public TVxObjectList<TParamDesc> {
public:
    // The first descriptor whose name equals Name without regard to ASCII letter case; nil if none.
    TParamDesc* FindParam(std::u16string_view name) const;
    // FindParam; an assertion failure when nothing is found.
    TParamDesc* ParamByName(std::u16string_view name) const;
};

}  // namespace core

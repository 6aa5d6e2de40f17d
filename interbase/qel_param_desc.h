#pragma once
// Parameters of a GDS command: values kept in buffers laid out so that the client reads an input
// value, or writes an output value, in place; one item per batch row.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/param_desc.h"
#include "core/shared_object.h"

namespace ib {

class TGDSCommand;

class TQelParamDesc : public core::TParamDesc {
public:
    TQelParamDesc();
    ~TQelParamDesc() override;

    void AllocBuffer() override;
    void FreeBuffer() override;
    bool GetItemNull(int index) override;
    void SetItemNull(int index, bool value) override;
    core::TSharedObject* GetItemObject(int index) override;
    void SetItemObject(int index, core::TSharedObject* value) override;
    rtl::Variant GetItemValue(int index) override;
    void SetItemValue(int index, const rtl::Variant& value) override;
    void Clear() override;
    void SetDataType(core::TDataType value) override;
    void SetArraySize(int value) override;
    void SetSize(int value) override;
    rtl::Variant GetValue() override;
    void SetValue(const rtl::Variant& value) override;
    // Straight into the buffers where the data type takes the value as it is: no variant per value.
    void SetInputInteger(std::int32_t value) override;
    void SetInputDouble(double value) override;
    void SetInputDateTime(rtl::TDateTime value) override;
    void SetInputText(std::string_view text) override;
    void SetInputBcd(const rtl::TBcd& value) override;
    void SetValues(std::vector<rtl::Variant>& rows) override;
    core::TSharedObject* GetObject() override { return GetItemObject(0); }
    void SetObject(core::TSharedObject* value) override { SetItemObject(0, value); }
    bool GetNull() override { return GetItemNull(0); }
    void SetNull(bool value) override { SetItemNull(0, value); }
    bool NeedAssignScalarValues() override { return true; }

    // Items: the array size, at least 1.
    int ItemCount() const noexcept { return FArraySize > 1 ? FArraySize : 1; }
    bool BufferAllocated() const noexcept { return FBufferAllocated; }
    std::int32_t ValueSize() const noexcept { return FValueSize; }
    // Index -1 is item 0. Null without a value buffer.
    std::uint8_t* ValuePtr(int index) const noexcept {
        if (!FValue) return nullptr;
        return FValue.get() + static_cast<std::size_t>(index < 0 ? 0 : index) * static_cast<std::size_t>(FValueSize);
    }
    // The client form of a date, time or BCD item; the value itself for other types.
    std::uint8_t* InternalValuePtr(int index) const noexcept {
        if (!FInternalValue) return ValuePtr(index);
        return FInternalValue.get() +
               static_cast<std::size_t>(index < 0 ? 0 : index) * static_cast<std::size_t>(FInternalValueSize);
    }
    std::int16_t* IndicatorPtr(int index) const noexcept {
        if (!FIndicator) return nullptr;
        return reinterpret_cast<std::int16_t*>(FIndicator.get()) + (index < 0 ? 0 : index);
    }
    // The item's text conversion buffer, made (zeroed) on first use with at least Size bytes.
    std::uint8_t* ConversionBuffer(int index, std::int32_t size);
    std::int32_t ConversionBufferSize(int index) const noexcept;

    std::u16string GetAsWideString(int index);
    void SetAsWideString(int index, std::u16string_view value);
    std::string GetAsAnsiString(int index);
    void SetAsAnsiString(int index, std::string_view value);
    // The units of the text item Index holds from its setter, NULs inside included; -1 when no setter
    // stored it (the text then ends at its first NUL).
    std::int32_t StoredTextLength(int index) const noexcept;
    std::int32_t GetAsInteger(int index);
    void SetAsInteger(int index, std::int32_t value);
    std::int16_t GetAsSmallInt(int index);
    void SetAsSmallInt(int index, std::int16_t value);
    std::int64_t GetAsInt64(int index);
    void SetAsInt64(int index, std::int64_t value);
    rtl::Currency GetAsCurr(int index);
    void SetAsCurr(int index, rtl::Currency value);
    rtl::TBcd GetAsFmtBCD(int index);
    void SetAsFmtBCD(int index, const rtl::TBcd& value);
    double GetAsFloat(int index);
    void SetAsFloat(int index, double value);
    rtl::TDateTime GetAsDateTime(int index);
    void SetAsDateTime(int index, rtl::TDateTime value);
    bool GetAsBoolean(int index);
    void SetAsBoolean(int index, bool value);
    // The item's blob or array object, made when the item holds none.
    core::TSharedObject* GetAsObject(int index);
    void SetAsObject(int index, core::TSharedObject* value);

    // The blob or array object of the item from the rows' value, without making one.
    core::TSharedObject* FindObject(int index);
    // For every bound item: null when its object is absent or null.
    void SyncIndicator(int index) {
        EnsureBuffer();
        const core::TDataType t = FDataType;
        if (t == core::dtBlob || t == core::dtMemo || t == core::dtWideMemo || t == core::dtArray)
            *IndicatorPtr(index) = GetItemNull(index) ? -1 : 0;
        else if (!FValue)
            *IndicatorPtr(index) = -1;
    }

    std::int32_t GetPrecision() const noexcept { return FPrecision; }
    void SetPrecision(std::int32_t value) noexcept { FPrecision = value; }

    TGDSCommand* GetGDSCommand() const noexcept;

    // "Size of parameters greater than 65535 ..." above 65535 bytes.
    static void CheckParamSize(std::int64_t size);

private:
    struct Freer {
        void operator()(void* p) const noexcept;
    };
    using Buffer = std::unique_ptr<std::uint8_t, Freer>;

    bool AllowReset() const noexcept;
    // Outputs and results are written by the client: their texts come in the VARYING form.
    bool IsClientFilled() const noexcept { return FParamType == core::pdOutput || FParamType == core::pdResult; }
    // Keeps the buffer of a single text or bytes value when it holds Size: cleared and null. False when
    // a new buffer is needed.
    bool ReuseSingleBuffer(int size) noexcept;
    void EnsureBuffer() {
        if (!FIndicator || FItems != ItemCount()) RenewBuffer();
    }
    void RenewBuffer();
    void ResetItem(int index);
    void SetStoredTextLength(int index, std::int32_t length) noexcept;
    void SetNotNull(int index) noexcept;
    bool IsItemNull(int index) const noexcept;
    core::TSharedObject* CreateObject();
    void FreeObjects() noexcept;

    Buffer FValue;
    Buffer FInternalValue;
    Buffer FIndicator;
    std::int32_t FValueSize = 0;
    std::int32_t FInternalValueSize = 0;
    std::int32_t FPrecision = 0;
    bool FBufferAllocated = false;
    int FItems = 0;  // items of the current buffers
    // Per item: the text conversion buffer, the length of a stored text and the held blob or array object.
    std::vector<std::pair<Buffer, std::int32_t>> FConversion;
    std::vector<std::int32_t> FTextLengths;
    std::vector<core::SharedRef<core::TSharedObject>> FObjects;
};

}  // namespace ib

#pragma once
// Descriptors of record fields and of structured (object and array) values.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/data_types.h"
#include "core/shared_object.h"

namespace core {

class TObjectType;

// The type tests of a record-set class. A field descriptor asks the tests of the record-set class
// it was created for, so a record set widens or narrows the categories with its own instance.
class TRecordSetClass {
public:
    virtual ~TRecordSetClass() = default;
    virtual bool IsBlobDataType(TDataType dataType) const;          // dtBlob, dtMemo, dtWideMemo
    virtual bool IsObjectDataType(TDataType dataType) const;        // none
    virtual bool IsSharedObjectDataType(TDataType dataType) const;  // blob or object
    virtual bool IsComplexDataType(TDataType dataType) const;       // heap values, variants, shared objects
    // The tests of the generic record source.
    static const TRecordSetClass* Default() noexcept;
};

enum TFieldDescKind : std::uint8_t { fdkData = 0, fdkCached = 1, fdkCalculated = 2 };

class TFieldDesc {
public:
    explicit TFieldDesc(const TRecordSetClass* recordSetClass = TRecordSetClass::Default());
    virtual ~TFieldDesc();
    TFieldDesc(const TFieldDesc&) = delete;
    TFieldDesc& operator=(const TFieldDesc&) = delete;

    virtual TDataType GetMappedDataType() const { return FDataType; }
    virtual void SetDataType(TDataType value);
    virtual void SetSubDataType(std::uint16_t value) { FSubDataType = value; }
    // Copies name, actual name, data type and subtype (flags recomputed with this descriptor's
    // record-set class), length, scale, size, offset, required and field number.
    virtual void Assign(const TFieldDesc& source);

    const TRecordSetClass* RecordSetClass() const noexcept { return FRecordSetClass; }

    TDataType DataType() const noexcept { return FDataType; }
    std::uint16_t SubDataType() const noexcept { return FSubDataType; }
    TObjectType* ObjectType() const noexcept { return FObjectType; }
    void SetObjectType(TObjectType* value);
    TFieldDesc* ParentField() const noexcept { return FParentField; }
    void SetParentField(TFieldDesc* value) noexcept {
        FParentField = value;
        FHasParent = value != nullptr;
    }
    bool HasParent() const noexcept { return FHasParent; }

    const std::u16string& Name() const noexcept { return FName; }
    void SetName(std::u16string value) { FName = std::move(value); }
    const std::u16string& ActualName() const noexcept { return FActualName; }
    void SetActualName(std::u16string value) { FActualName = std::move(value); }

    // 32 bits: the UTF-8 of a text converted from a character set of the server can exceed 65535 bytes.
    std::int32_t Length() const noexcept { return FLength; }
    void SetLength(std::int32_t v) noexcept { FLength = v; }
    std::uint16_t Scale() const noexcept { return FScale; }
    void SetScale(std::uint16_t v) noexcept { FScale = v; }
    std::uint16_t FieldNo() const noexcept { return FFieldNo; }
    void SetFieldNo(std::uint16_t v) noexcept { FFieldNo = v; }
    std::int32_t ActualFieldNo() const noexcept { return FActualFieldNo; }
    void SetActualFieldNo(std::int32_t v) noexcept { FActualFieldNo = v; }
    std::int32_t Size() const noexcept { return FSize; }
    void SetSize(std::int32_t v) noexcept { FSize = v; }
    std::int32_t Offset() const noexcept { return FOffset; }
    void SetOffset(std::int32_t v) noexcept { FOffset = v; }

    bool Updateable() const noexcept { return FUpdateable; }
    void SetUpdateable(bool v) noexcept { FUpdateable = v; }
    bool Required() const noexcept { return FRequired; }
    void SetRequired(bool v) noexcept { FRequired = v; }
    bool ReadOnly() const noexcept { return FReadOnly; }
    void SetReadOnly(bool v) noexcept { FReadOnly = v; }
    bool IsKey() const noexcept { return FIsKey; }
    void SetIsKey(bool v) noexcept { FIsKey = v; }
    bool Fixed() const noexcept { return FFixed; }
    void SetFixed(bool v) noexcept { FFixed = v; }
    bool Hidden() const noexcept { return FHidden; }
    void SetHidden(bool v) noexcept { FHidden = v; }
    bool HiddenObject() const noexcept { return FHiddenObject; }
    void SetHiddenObject(bool v) noexcept { FHiddenObject = v; }
    void* Handle() const noexcept { return FHandle; }
    void SetHandle(void* v) noexcept { FHandle = v; }
    bool Reserved() const noexcept { return FReserved; }
    void SetReserved(bool v) noexcept { FReserved = v; }
    TFieldDescKind FieldDescKind() const noexcept { return FFieldDescKind; }
    void SetFieldDescKind(TFieldDescKind v) noexcept { FFieldDescKind = v; }
    bool IsAutoIncrement() const noexcept { return FIsAutoIncrement; }
    void SetIsAutoIncrement(bool v) noexcept { FIsAutoIncrement = v; }

    bool IsBlob() const noexcept { return FIsBlob; }
    bool IsObject() const noexcept { return FIsObject; }
    bool IsSharedObject() const noexcept { return FIsSharedObject; }
    bool IsComplex() const noexcept { return FIsComplex; }

protected:
    const TRecordSetClass* FRecordSetClass;
    TDataType FDataType = dtUnknown;
    std::uint16_t FSubDataType = 0;
    TObjectType* FObjectType = nullptr;  // one reference held
    TFieldDesc* FParentField = nullptr;
    bool FUpdateable = true;
    std::u16string FName;
    std::u16string FActualName;
    std::int32_t FLength = 0;
    std::uint16_t FScale = 0;
    std::uint16_t FFieldNo = 0;
    std::int32_t FActualFieldNo = -1;
    std::int32_t FSize = 0;
    std::int32_t FOffset = 0;
    bool FRequired = false;
    bool FReadOnly = false;
    bool FIsKey = false;
    bool FFixed = false;
    bool FHidden = false;
    bool FHiddenObject = false;
    void* FHandle = nullptr;
    bool FReserved = false;
    TFieldDescKind FFieldDescKind = fdkData;
    bool FIsAutoIncrement = false;
    bool FIsBlob = false;
    bool FIsObject = false;
    bool FIsSharedObject = false;
    bool FIsComplex = false;
    bool FHasParent = false;
};

// Owning list of field descriptors; indexes are 0-based.
class TFieldDescs {
public:
    TFieldDescs() = default;
    TFieldDescs(const TFieldDescs&) = delete;
    TFieldDescs& operator=(const TFieldDescs&) = delete;

    int Count() const noexcept { return static_cast<int>(items_.size()); }
    // rtl::EListError for an index out of range.
    TFieldDesc* GetItems(int index) const;
    TFieldDesc* operator[](int index) const { return GetItems(index); }
    int Add(std::unique_ptr<TFieldDesc> item);
    void Insert(int index, std::unique_ptr<TFieldDesc> item);
    void Delete(int index);
    std::unique_ptr<TFieldDesc> Extract(int index);
    void Clear() noexcept;
    int IndexOf(const TFieldDesc* item) const noexcept;

    // A top-level field by name, then a member by name or any field by its server name; nil if none.
    TFieldDesc* FindField(std::u16string_view name) const;
    // "Field %s not found" when FindField gives nil.
    TFieldDesc* FieldByName(std::u16string_view name) const;
    TFieldDesc* FieldByActualFieldNo(std::int32_t no) const noexcept;

    auto begin() const noexcept { return items_.begin(); }
    auto end() const noexcept { return items_.end(); }

private:
    std::vector<std::unique_ptr<TFieldDesc>> items_;
};

// One member of an object or array type.
class TAttribute {
public:
    TAttribute() = default;
    virtual ~TAttribute();
    TAttribute(const TAttribute&) = delete;
    TAttribute& operator=(const TAttribute&) = delete;

    virtual std::u16string GetActualName() const { return FName; }
    virtual void SetActualName(const std::u16string&) {}

    const std::u16string& Name() const noexcept { return FName; }
    void SetName(std::u16string v) { FName = std::move(v); }
    TDataType DataType() const noexcept { return FDataType; }
    void SetDataType(TDataType v) noexcept { FDataType = v; }
    std::uint16_t SubDataType() const noexcept { return FSubDataType; }
    void SetSubDataType(std::uint16_t v) noexcept { FSubDataType = v; }
    std::uint16_t Length() const noexcept { return FLength; }
    void SetLength(std::uint16_t v) noexcept { FLength = v; }
    std::uint16_t Scale() const noexcept { return FScale; }
    void SetScale(std::uint16_t v) noexcept { FScale = v; }
    std::int32_t Size() const noexcept { return FSize; }
    void SetSize(std::int32_t v) noexcept { FSize = v; }
    std::int32_t DataSize() const noexcept { return FDataSize; }
    void SetDataSize(std::int32_t v) noexcept { FDataSize = v; }
    std::int32_t Offset() const noexcept { return FOffset; }
    void SetOffset(std::int32_t v) noexcept { FOffset = v; }
    std::int32_t IndicatorOffset() const noexcept { return FIndicatorOffset; }
    void SetIndicatorOffset(std::int32_t v) noexcept { FIndicatorOffset = v; }
    std::uint16_t AttributeNo() const noexcept { return FAttributeNo; }
    void SetAttributeNo(std::uint16_t v) noexcept { FAttributeNo = v; }
    TObjectType* ObjectType() const noexcept { return FObjectType; }
    void SetObjectType(TObjectType* value);
    TObjectType* Owner() const noexcept { return FOwner; }
    void SetOwner(TObjectType* v) noexcept { FOwner = v; }
    bool Fixed() const noexcept { return FFixed; }
    void SetFixed(bool v) noexcept { FFixed = v; }

protected:
    std::u16string FName;
    TDataType FDataType = dtUnknown;
    std::uint16_t FSubDataType = 0;
    std::uint16_t FLength = 0;
    std::uint16_t FScale = 0;
    std::int32_t FSize = 0;
    std::int32_t FDataSize = 0;
    std::int32_t FOffset = 0;
    std::int32_t FIndicatorOffset = 0;
    std::uint16_t FAttributeNo = 0;
    TObjectType* FObjectType = nullptr;  // one reference held
    TObjectType* FOwner = nullptr;       // no reference
    bool FFixed = false;
};

// One link of a resolved attribute path. Deleting any link deletes the whole chain.
class TAttributeChain {
public:
    TAttributeChain(TAttribute* attribute, TAttributeChain* prev, std::int32_t index);
    ~TAttributeChain();
    TAttributeChain(const TAttributeChain&) = delete;
    TAttributeChain& operator=(const TAttributeChain&) = delete;

    TAttributeChain* First() noexcept;
    TAttributeChain* Last() noexcept;
    // The path from this link on, e.g. A.B[3].
    std::u16string GetAsString() const;

    TAttribute* Attribute() const noexcept { return FAttribute; }
    std::int32_t Index() const noexcept { return FIndex; }  // -1 for a named member
    TAttributeChain* Prev() const noexcept { return FPrev; }
    TAttributeChain* Next() const noexcept { return FNext; }

private:
    TAttribute* FAttribute;
    std::int32_t FIndex;
    TAttributeChain* FPrev;
    TAttributeChain* FNext = nullptr;
};

// Deleting the pointer frees every link of its chain.
using TAttributeChainPtr = std::unique_ptr<TAttributeChain>;

// The shape of a structured value.
class TObjectType : public TSharedObject {
public:
    TObjectType() = default;
    ~TObjectType() override;
    const char* ClassName() const noexcept override { return "TObjectType"; }

    virtual TAttribute* FindAttribute(std::u16string_view name);

    void ClearAttributes() noexcept;
    int GetAttributeCount() const noexcept { return static_cast<int>(FAttributes.size()); }
    TAttribute* GetAttributes(int index) const;  // rtl::EListError out of range
    // Takes ownership; the attribute's owner becomes this type.
    TAttribute* AddAttribute(std::unique_ptr<TAttribute> attribute);

    // The last link of the resolved path, or nil for a path that does not resolve.
    TAttributeChainPtr ParseAttribute(std::u16string_view name);
    // "Attribute %s not found" for a path that does not resolve.
    TAttribute* GetAttribute(std::u16string_view name);
    // The first link of the resolved path; "Attribute %s not found" when it does not resolve.
    TAttributeChainPtr GetAttributeChain(std::u16string_view name);

    const std::u16string& Name() const noexcept { return FName; }
    void SetName(std::u16string v) { FName = std::move(v); }
    TDataType DataType() const noexcept { return FDataType; }
    void SetDataType(TDataType v) noexcept { FDataType = v; }
    std::int32_t Size() const noexcept { return FSize; }
    void SetSize(std::int32_t v) noexcept { FSize = v; }

protected:
    std::u16string FName;
    TDataType FDataType = dtUnknown;
    std::int32_t FSize = 0;
    std::vector<std::unique_ptr<TAttribute>> FAttributes;
};

// Base of values that have an object type.
class TDBObject : public TSharedObject {
public:
    TDBObject() = default;
    ~TDBObject() override;
    const char* ClassName() const noexcept override { return "TDBObject"; }

    TObjectType* ObjectType() const noexcept { return FObjectType; }
    virtual void SetObjectType(TObjectType* value);
    virtual bool GetIsNull() const = 0;
    // The buffer of a member's value. A buffer that is not native belongs to the caller, who frees
    // it with std::free.
    virtual void GetAttributeValue(std::u16string_view name, void*& attrBuf, bool& isBlank, bool& nativeBuffer);
    // A nil source means no value; implementations never read from it then.
    virtual void SetAttributeValue(std::u16string_view name, const void* source);
    virtual bool GetAttrIsNull(std::u16string_view name);

protected:
    TObjectType* FObjectType = nullptr;  // one reference held
};

// Raises the general exception with the message.
[[noreturn]] void DataError(std::u16string_view message);

// Locale-aware case-insensitive order of two descriptors' names; equal names mark both reserved
// and compare by field number.
int CompareAlias(TFieldDesc* field1, TFieldDesc* field2);

}  // namespace core

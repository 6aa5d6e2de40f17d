#pragma once
// The abstract record source: field list, record-buffer layout and typed access to field values.
//
// Record buffer of FRecordSize bytes: the values of the own fields (neither calculated nor
// children of object or array fields) at their offsets, then one null-indicator item per field
// of the whole list (item FieldNo - 1), then a pad byte to an even size. Calculated fields follow
// in a second area of FCalcRecordSize bytes starting at FRecordSize. Heap texts and byte values
// (dtExtString, dtExtWideString, dtExtVarBytes) and object handles take pointer-sized slots.
//
// Memory that an operation hands out as "not native" comes from std::malloc and is released by
// the caller with std::free.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/blob.h"
#include "core/data_types.h"
#include "core/field_desc.h"
#include "core/string_heap.h"
#include "rtl/text.h"
#include "rtl/variant.h"

namespace core {

enum TDateFormat : std::uint8_t { dfMSecs = 0, dfDateTime = 1, dfTime = 2, dfDate = 3 };
enum TUpdateRecKind : std::uint8_t { ukUpdate = 0, ukInsert = 1, ukDelete = 2 };

// A set of item statuses, one bit per TItemStatus value.
using TItemTypes = std::uint8_t;
constexpr TItemTypes ItemTypeBit(TItemStatus s) noexcept { return static_cast<TItemTypes>(1u << s); }

// A set of data-type codes for HasFields; codes above 255 never match.
class TFieldTypeSet {
public:
    TFieldTypeSet() = default;
    TFieldTypeSet(std::initializer_list<TDataType> codes) {
        for (TDataType c : codes) Include(c);
    }
    void Include(TDataType c) noexcept {
        if (c < 256) bits_[c / 64] |= std::uint64_t{1} << (c % 64);
    }
    bool Contains(TDataType c) const noexcept { return c < 256 && (bits_[c / 64] >> (c % 64) & 1) != 0; }

private:
    std::uint64_t bits_[4] = {};
};

// Where a plain field's value and null flag lie in a record buffer (see TData::GetFieldPlace).
struct TFieldPlace {
    int ValueOffset = 0;
    int NullOffset = 0;
    bool WideNullFlag = false;  // a 16-bit flag that is -1 for null; else one byte that is 1 for null
};

struct TRecBookmark {
    std::int32_t RefreshIteration = 0;
    TItemHeader* Item = nullptr;
    std::int32_t Order = -1;
};

using TOnModifyRecord = std::function<void()>;
using TOnApplyRecord = std::function<void(TUpdateRecKind, TUpdateRecAction&, bool lastItem)>;
using TOnFieldsChanged = std::function<void()>;
using TOnGetCachedFields = std::function<void()>;
using TOnGetCachedBuffer = std::function<void(void* buffer, void* source)>;
using TFilterFunc = std::function<bool(void* recBuf)>;

// Units of a text up to its terminator, at most max.
inline std::size_t AnsiLen(const char* s, std::size_t max) noexcept {
    const void* end = std::memchr(s, 0, max);
    return end ? static_cast<std::size_t>(static_cast<const char*>(end) - s) : max;
}
// Unit by unit: the text's storage may end at its terminator, before max.
inline std::size_t WideLen(const char16_t* s, std::size_t max) noexcept {
    std::size_t n = 0;
    while (n < max && s[n]) ++n;
    return n;
}

class TData {
public:
    // Largest number of array elements expanded into child fields.
    static constexpr int kMaxArrayItem = 100;
    static constexpr char16_t kAliasSeparator[] = u"_";

    TData();
    virtual ~TData();
    TData(const TData&) = delete;
    TData& operator=(const TData&) = delete;

    // ---- state
    void Open();
    void Close();
    virtual void Prepare();
    virtual void UnPrepare();
    virtual bool IsFullReopen() { return true; }
    virtual void Reopen();
    bool Active() const noexcept { return FActive; }
    bool Prepared() const noexcept { return FPrepared; }

    virtual void SetTrimFixedChar(bool value) { FTrimFixedChar = value; }
    virtual void SetTrimVarChar(bool value) { FTrimVarChar = value; }
    bool TrimFixedChar() const noexcept { return FTrimFixedChar; }
    bool TrimVarChar() const noexcept { return FTrimVarChar; }

    // ---- type classes (answered by the record-set class)
    virtual const TRecordSetClass* GetRecordSetClass() const { return TRecordSetClass::Default(); }
    bool IsBlobDataType(TDataType dt) const { return GetRecordSetClass()->IsBlobDataType(dt); }
    bool IsObjectDataType(TDataType dt) const { return GetRecordSetClass()->IsObjectDataType(dt); }
    bool IsSharedObjectDataType(TDataType dt) const { return GetRecordSetClass()->IsSharedObjectDataType(dt); }
    bool IsComplexDataType(TDataType dt) const { return GetRecordSetClass()->IsComplexDataType(dt); }

    // ---- field list
    virtual int GetBufferSize(TDataType dataType, int size) { return DataTypeBufferSize(dataType, size); }
    // A new descriptor of the class this record source uses, bound to its record-set class.
    virtual std::unique_ptr<TFieldDesc> CreateFieldDesc();
    virtual void InitFields();
    virtual void ExplicitInitFields() { InitFields(); }
    virtual void ClearFields();
    TFieldDesc* FindField(std::u16string_view name) const { return FFields.FindField(name); }
    TFieldDesc* FieldByName(std::u16string_view name) const { return FFields.FieldByName(name); }
    bool HasFields(const TFieldTypeSet& codes) const;
    bool CheckHasBlobFields();
    bool CheckHasComplexFields();
    bool IsEqualDataType(const TFieldDesc* field1, const TFieldDesc* field2) const;
    // Child field descriptors of an object or array column (Parent nil for top level).
    void InitObjectFields(TObjectType* objectType, TFieldDesc* parent);
    virtual std::u16string GetArrayFieldName(TObjectType* objectType, int itemIndex);

    TFieldDescs& Fields() noexcept { return FFields; }
    const TFieldDescs& Fields() const noexcept { return FFields; }
    int DataSize() const noexcept { return FDataSize; }
    int RecordSize() const noexcept { return FRecordSize; }
    int CalcDataSize() const noexcept { return FCalcDataSize; }
    int CalcRecordSize() const noexcept { return FCalcRecordSize; }
    bool HasBlobFields() const noexcept { return FHasBlobFields; }
    bool HasComplexFields() const noexcept { return FHasComplexFields; }
    TStringHeap& StringHeap() noexcept { return *FStringHeap; }

    virtual int GetIndicatorItemSize() { return 1; }
    int GetIndicatorSize() { return GetIndicatorItemSize() * FFields.Count(); }

    // ---- record buffers
    void AllocRecBuf(void*& recBuf);
    void FreeRecBuf(void* recBuf) noexcept;
    virtual void InitRecord(void* recBuf);
    void CreateComplexFields(void* recBuf, bool withBlob);
    void FreeComplexFields(void* recBuf, bool withBlob);
    void CopyComplexFields(void* source, void* dest, bool withBlob);
    void AddRefComplexFields(void* recBuf, bool createMissing);
    virtual void CreateComplexField(void* recBuf, TFieldDesc* field);
    virtual void FreeComplexField(void* recBuf, TFieldDesc* field);
    virtual void CopyComplexField(void* source, void* dest, TFieldDesc* field);

    // ---- field values
    virtual void GetField(TFieldDesc* field, void* recBuf, void* dest, bool needConvert, bool& isBlank);
    virtual void GetFieldData(TFieldDesc* field, void* fieldBuf, void* dest, bool needConvert);
    virtual void PutField(TFieldDesc* field, void* recBuf, const void* source, bool needConvert = false,
                          bool fromServer = false);
    virtual void PutFieldData(TFieldDesc* field, void* fieldBuf, const void* source, bool needConvert,
                              bool fromServer);
    virtual bool GetNull(TFieldDesc* field, void* recBuf);
    virtual void SetNull(TFieldDesc* field, void* recBuf, bool value);
    bool GetNullByBlob(TFieldDesc* field, void* recBuf);
    virtual bool GetChanged(TFieldDesc*, void*) { return false; }
    virtual void SetChanged(TFieldDesc*, void*, bool) {}
    void* GetFieldBuf(void* recBuf, TFieldDesc* field, TDataType& dataType, bool& isBlank, bool& nativeBuffer);
    // Where a field's value and null flag lie in a record buffer, for readers that resolve a field once
    // and then read it from many records: GetNull is the flag there, and GetFieldData reads the value
    // there. False for fields that need more (child, blob, object and calculated fields); a record
    // source that overrides GetNull or GetFieldData answers for its own fields.
    virtual bool GetFieldPlace(const TFieldDesc* field, TFieldPlace& place);
    static bool IsNullAt(const void* recBuf, const TFieldPlace& place) noexcept {
        const auto* flag = static_cast<const std::uint8_t*>(recBuf) + place.NullOffset;
        if (!place.WideNullFlag) return *flag == 1;
        std::int16_t v;
        __builtin_memcpy(&v, flag, 2);
        return v == -1;
    }
    // GetField of a string field (dtString to dtExtWideString) that is not null, from its value at
    // fieldBuf: the text cut to the field length, then trimmed as this record source is set to. Inline
    // for a text kept in the record that needs neither trimming nor end-of-line conversion: the row
    // getters' path.
    void GetStringField(const TFieldDesc* field, const void* fieldBuf, void* dest) {
        if (!GetPlainStringField(field, fieldBuf, dest)) GetConvertedStringField(field, fieldBuf, dest);
    }
    // GetStringField of a text that needs neither trimming nor end-of-line conversion; false (writing
    // nothing) for any other.
    bool GetPlainStringField(const TFieldDesc* field, const void* fieldBuf, void* dest) noexcept {
        const TDataType dt = field->DataType();
        if ((dt != dtString && dt != dtWideString) || (field->Fixed() ? FTrimFixedChar : FTrimVarChar) ||
            NeedConvertEOL())
            return false;
        const auto length = static_cast<std::size_t>(field->Length());
        if (dt == dtString) {
            CopyText(static_cast<const char*>(fieldBuf), length, static_cast<char*>(dest));
        } else {
            const auto* text = static_cast<const char16_t*>(fieldBuf);
            const auto slotUnits = static_cast<std::size_t>(std::max(field->Size(), 0)) / 2;
            CopyText(text, SlotTextLength(text, length + 1, slotUnits), length, static_cast<char16_t*>(dest));
        }
        return true;
    }
    virtual void* GetMappedFieldBuf(void* recBuf, TFieldDesc* field, TDataType& dataType, int& dataLen,
                                    bool& hasParent, bool& isFixed, bool& isBlank, bool& nativeBuffer);
    virtual void CheckFetched(void*, TFieldDesc*) {}

    // ---- variants and external date forms
    virtual void GetDataAsVariant(void* dataBuf, TDataType dataType, std::uint16_t subDataType, int dataLen,
                                  bool hasParent, bool isFixed, rtl::Variant& value, bool useRollback) = 0;
    virtual void PutDataAsVariant(void* dataBuf, TDataType dataType, int dataSize, int len, int scale,
                                  bool hasParent, const rtl::Variant& value, bool fromServer) = 0;
    void GetFieldAsVariant(TFieldDesc* field, void* recBuf, rtl::Variant& value, bool useRollback = false);
    void GetMappedFieldAsVariant(TFieldDesc* field, void* recBuf, rtl::Variant& value, bool useRollback = false);
    void PutFieldAsVariant(TFieldDesc* field, void* recBuf, const rtl::Variant& value, bool fromServer = false);
    virtual void GetDateFromBuf(const void* buf, void* date, bool hasParent, TDateFormat format);
    virtual void PutDateToBuf(void* buf, const void* date, bool hasParent, TDateFormat format);
    virtual bool NeedConvertEOL() { return false; }

    // ---- child fields of object and array columns
    void GetChildFieldInfo(TFieldDesc* field, TFieldDesc*& root, std::u16string& attrName);
    virtual void GetChildField(TFieldDesc* field, void* recBuf, void*& fieldBuf, bool& isBlank, bool& nativeBuffer);
    virtual bool GetChildFieldIsNull(TFieldDesc* field, void* recBuf);
    void PutChildField(TFieldDesc* field, void* recBuf, const void* source);

    // ---- objects held by fields
    static TSharedObject* InternalGetObject(const void* fieldBuf) noexcept;
    TSharedObject* InternalGetObject(TFieldDesc* field, void* recBuf);
    TBlob* GetBlob(TFieldDesc* field, void* recBuf);
    void SetBlob(TFieldDesc* field, void* recBuf, TBlob* blob);
    std::int32_t ReadBlob(TBlob* blob, std::int32_t position, std::int32_t count, void* dest, bool fromRollback,
                          bool isUnicode);
    std::int32_t ReadBlob(TFieldDesc* field, void* recBuf, std::int32_t position, std::int32_t count, void* dest,
                          bool fromRollback = false, bool isUnicode = false);
    void WriteBlob(TBlob* blob, std::int32_t position, std::int32_t count, const void* source, bool isUnicode);
    void WriteBlob(TFieldDesc* field, void* recBuf, std::int32_t position, std::int32_t count, const void* source,
                   bool isUnicode = false);
    std::int32_t TruncateBlob(TBlob* blob, std::int32_t size, bool isUnicode);
    std::int32_t TruncateBlob(TFieldDesc* field, void* recBuf, std::int32_t size, bool isUnicode = false);
    std::int32_t GetBlobSize(TBlob* blob, bool fromRollback, bool isUnicode);
    std::int32_t GetBlobSize(TFieldDesc* field, void* recBuf, bool fromRollback = false, bool isUnicode = false);
    void SetBlobSize(TBlob* blob, std::int32_t newSize, bool fromRollback, bool isUnicode);
    void SetBlobSize(TFieldDesc* field, void* recBuf, std::int32_t newSize, bool fromRollback = false,
                     bool isUnicode = false);

    // ---- navigation and records (stored by subclasses)
    virtual void InitData();
    virtual void FreeData() { InitData(); }
    virtual bool GetEOF() { return FEOF; }
    virtual bool GetBOF() { return FBOF; }
    virtual int GetRecordCount() { return FRecordCount; }
    virtual int GetRecordNo() { return -1; }
    virtual void SetRecordNo(int) {}
    virtual void SetToBegin();
    virtual void SetToEnd();
    virtual void GetRecord(void* recBuf) = 0;
    virtual void GetNextRecord(void* recBuf) = 0;
    virtual void GetPriorRecord(void* recBuf) = 0;
    virtual void PutRecord(void* recBuf) = 0;
    virtual void AppendRecord(void* recBuf) = 0;
    virtual void InsertRecord(void* recBuf) = 0;
    virtual void UpdateRecord(void* recBuf) = 0;
    virtual void DeleteRecord() = 0;
    virtual void AddRef() {}
    virtual void ReleaseRef() {}

    void AppendBlankRecord();
    void EditRecord(void* recBuf);
    void PostRecord(void* recBuf);
    virtual void CancelRecord(void* recBuf);

    // ---- bookmarks
    virtual void GetBookmark(TRecBookmark* bookmark) { bookmark->Order = GetRecordNo(); }
    virtual void SetToBookmark(TRecBookmark* bookmark);
    virtual bool BookmarkValid(TRecBookmark* bookmark) { return bookmark && bookmark->Order != -1; }
    virtual int CompareBookmarks(TRecBookmark* b1, TRecBookmark* b2);
    virtual bool NeedGetRecordAfterGotoBookmark() { return false; }

    // ---- cached updates
    virtual TItemStatus GetUpdateStatus() { return isUnmodified; }
    virtual TUpdateRecAction GetUpdateResult() { return urNone; }
    virtual bool GetUpdatesPending() { return false; }
    virtual bool HasUpdatedOrDeletedRecords() { return false; }
    virtual void SetCacheRecBuf(void*, void*) {}
    virtual void ApplyUpdates(std::uint8_t /*kinds: bits of TUpdateRecKind*/) {}
    virtual void CommitUpdates() {}
    virtual void CancelUpdates() {}
    virtual void RestoreUpdates() {}
    virtual void RevertRecord() {}
    virtual void ApplyRecord(TUpdateRecKind updateKind, TUpdateRecAction& action, bool lastItem);
    virtual void GetOldRecord(void*) {}
    void SetCachedUpdates(bool value);
    bool CachedUpdates() const noexcept { return FCachedUpdates; }

    // ---- filter
    virtual void SetFilterText(const std::u16string& value);
    virtual void SetFilterItemTypes(TItemTypes value) { FFilterItemTypes = value; }
    virtual void FilterUpdated() {}
    bool Filtered() const;
    const std::u16string& FilterText() const noexcept { return FFilterText; }

    virtual bool FieldListDependsOnParams() { return false; }

    // ---- callbacks (nil is skipped)
    TOnModifyRecord OnAppend, OnDelete, OnUpdate, OnCacheChanged, OnCacheApplied, OnCacheCanceled,
        AfterApplyUpdates;
    TOnApplyRecord OnApplyRecord;
    TOnFieldsChanged OnFieldsChanged;
    TOnGetCachedFields OnGetCachedFields;
    TOnGetCachedBuffer OnGetCachedBuffer;

    // ---- settings
    bool FAutoInitFields = true;
    bool FSetEmptyStrToNull = false;
    bool FRequireEmptyStrToNull = false;
    bool FSparseArrays = false;
    bool FFilterCaseInsensitive = false;
    bool FFilterNoPartialCompare = false;
    bool FFilterUseRollBack = false;
    TFilterFunc FFilterFunc, FFilterMDFunc, FFilterRangeFunc;

protected:
    virtual void InternalPrepare() {}
    virtual void InternalUnPrepare() {}
    virtual void InternalOpen(bool /*disableInitFields*/) {}
    virtual void InternalClose() {}
    virtual void InitRecordSize();
    void InitCalcDataSize();
    virtual void CreateFieldDescs() {}
    virtual void InternalInitFieldDescs();
    void MakeUniqueFieldNames();
    virtual void InternalAppend();
    virtual void InternalDelete();
    virtual void InternalUpdate();
    virtual void InternalCacheChanged();
    virtual void InternalCacheApplied();
    virtual void InternalCacheCanceled();
    // Builds the expression of a filter text (an empty text means none); raises for a bad text
    // and then keeps the old expression.
    virtual void CreateFilterExpression(const std::u16string& text) = 0;
    virtual void FreeFilterExpression() = 0;
    virtual bool HasFilterExpression() const = 0;

    std::uint8_t* FieldPtr(void* recBuf, const TFieldDesc* field) const noexcept {
        return static_cast<std::uint8_t*>(recBuf) + field->Offset();
    }
    // Offset of the field's null indicator item in the record (own, calculated or child field).
    int IndicatorOffset(const TFieldDesc* field) noexcept;
    // The string parts of GetFieldData and GetField.
    void GetConvertedStringField(const TFieldDesc* field, const void* fieldBuf, void* dest);
    // A text up to its terminator or length + 1 units, cut to length units at a whole character.
    static void CopyText(const char* text, std::size_t length, char* out) noexcept {
        CopyText(text, AnsiLen(text, length + 1), length, out);
    }
    static void CopyText(const char16_t* text, std::size_t length, char16_t* out) noexcept {
        CopyText(text, WideLen(text, length + 1), length, out);
    }
    // The same with the text's units up to its terminator (at most length + 1) already counted.
    static void CopyText(const char* text, std::size_t n, std::size_t length, char* out) noexcept {
        if (n > length) n = rtl::CutUtf8(text, n, length);
        std::memcpy(out, text, n);
        out[n] = '\0';
    }
    static void CopyText(const char16_t* text, std::size_t n, std::size_t length, char16_t* out) noexcept {
        if (n > length) n = rtl::CutUtf16(text, n, length);
        std::memcpy(out, text, n * 2);
        out[n] = u'\0';
    }
    // WideLen of a text in a record slot of slotUnits units, read four units at a time within the slot.
    static std::size_t SlotTextLength(const char16_t* text, std::size_t max, std::size_t slotUnits) noexcept {
        const std::size_t whole = std::min(max, slotUnits);
        std::size_t n = 0;
        for (std::uint64_t chunk; n + 4 <= whole; n += 4) {
            std::memcpy(&chunk, text + n, 8);
            // The lowest flag marks the first zero unit exactly.
            if (const std::uint64_t zero = (chunk - 0x0001000100010001ull) & ~chunk & 0x8000800080008000ull)
                return n + static_cast<std::size_t>(__builtin_ctzll(zero)) / 16;
        }
        while (n < max && text[n]) ++n;
        return n;
    }
    void CopyStringData(const TFieldDesc* field, const void* fieldBuf, void* dest);
    void TrimStringData(const TFieldDesc* field, void* dest);

    bool FActive = false;
    bool FPrepared = false;
    std::int32_t FRecordCount = 0;
    std::int32_t FRecordNoOffset = 0;
    bool FBOF = true;
    bool FEOF = true;
    bool FTrimFixedChar = false;
    bool FTrimVarChar = false;

    TFieldDescs FFields;
    std::int32_t FDataSize = 0;
    std::int32_t FRecordSize = 0;
    std::int32_t FCalcDataSize = 0;
    std::int32_t FCalcRecordSize = 0;
    bool FHasBlobFields = false;
    bool FHasComplexFields = false;
    std::unique_ptr<TStringHeap> FStringHeap;

    bool FCachedUpdates = false;
    bool FLocalUpdate = false;
    bool FInCacheProcessing = false;
    void* FNewCacheRecBuf = nullptr;
    void* FOldCacheRecBuf = nullptr;

    std::u16string FFilterText;
    TItemTypes FFilterItemTypes = 0;
    void* FilterRecBuf = nullptr;
};

// Rounds to scale decimals, half away from zero; values too large or too small stay unchanged.
double SetScale(double value, int scale) noexcept;

// Line-end conversions of NUL-terminated text (lengths in bytes or UTF-16 units); results are
// the number of units written before the terminating NUL. Source and dest must not overlap.
int AddCRString(const char* source, char* dest, int count);
int RemoveCRString(const char* source, char* dest, int destLen, int sourceLen);
int AddCRUnicode(const char16_t* source, char16_t* dest, int count);
int RemoveCRUnicode(const char16_t* source, char16_t* dest, int destLen, int sourceLen);

}  // namespace core

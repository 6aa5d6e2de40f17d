#pragma once
// Array columns: the client's array descriptor in either layout, the value of one array column with
// its element buffer and conversions, and the object type that exposes the elements to the core.

#include <ibase.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/data_types.h"
#include "core/field_desc.h"
#include "rtl/date_time.h"
#include "rtl/var_array.h"
#include "rtl/variant.h"

namespace ib {

class TClientCharset;
class TGDS;
class TGDSConnection;
class TGDSTransaction;

// adGDS: the header's own descriptor (Firebird, older InterBase); adGDS7: InterBase 7's, with longer names.
enum TARRAYDESCType : std::uint8_t { adGDS = 0, adGDS7 = 1 };

constexpr int ARRAYDESC_LENGTH(TARRAYDESCType type) noexcept { return type == adGDS ? 136 : 212; }
constexpr int kMaxArrayDimensions = 16;

// Reads and writes a descriptor of either layout; the descriptor belongs to someone else.
class TDescAccessor {
public:
    TDescAccessor(void* desc, TARRAYDESCType type) noexcept : FDesc(static_cast<std::uint8_t*>(desc)), FArrayDescType(type) {}

    void Clear() noexcept;
    void SetDesc(void* desc) noexcept { FDesc = static_cast<std::uint8_t*>(desc); }
    void* GetDesc() const noexcept { return FDesc; }
    TARRAYDESCType GetDescType() const noexcept { return FArrayDescType; }

    std::int16_t GetDescVersion() const noexcept;
    void SetDescVersion(std::int16_t value) noexcept;  // only the InterBase 7 layout has one
    // Names in the connection's character set, as the client takes them; an empty name leaves the field as it is.
    std::u16string GetColumnName(const TClientCharset& charset) const { return GetName(false, charset); }
    void SetColumnName(std::u16string_view value, const TClientCharset& charset) { SetName(false, value, charset); }
    std::u16string GetRelationName(const TClientCharset& charset) const { return GetName(true, charset); }
    void SetRelationName(std::u16string_view value, const TClientCharset& charset) { SetName(true, value, charset); }
    std::uint16_t GetLength() const noexcept;
    void SetLength(std::uint16_t value) noexcept;
    std::int16_t GetDimensions() const noexcept;
    void SetDimensions(std::int16_t value) noexcept;
    std::int16_t GetHighBound(int dim) const noexcept;
    void SetHighBound(int dim, std::int16_t value) noexcept;
    std::int16_t GetLowBound(int dim) const noexcept;
    void SetLowBound(int dim, std::int16_t value) noexcept;
    std::uint8_t GetDataType() const noexcept;
    void SetDataType(std::uint8_t value) noexcept;
    std::int8_t GetScale() const noexcept;
    void SetScale(std::int8_t value) noexcept;

private:
    int NameOffset(bool relation) const noexcept;
    std::u16string GetName(bool relation, const TClientCharset& charset) const;
    void SetName(bool relation, std::u16string_view value, const TClientCharset& charset);
    int NameSize() const noexcept { return FArrayDescType == adGDS ? 32 : 68; }
    int BoundOffset(int dim, bool upper) const noexcept;

    std::uint8_t* FDesc;
    TARRAYDESCType FArrayDescType;
};

// Element kind of a descriptor: the variant kind and data-type code of its elements and the size an
// attribute of that kind takes.
void GetItemType(const TDescAccessor& accessor, std::uint16_t& varType, core::TDataType& dataType, int& size);
// Floats travel as doubles, the client converting on transfer; NUMERIC and DECIMAL elements travel as the scaled
// integers they are, so that no digit is lost either way, and BIGINT elements keep their 64 bits.
void AdaptArrayDesc(TDescAccessor& accessor);

// How the text elements of an array are handed out on its connection: as its columns of the same type are.
struct TElementText {
    bool Wide = false;       // UTF-16 (Unicode mode), else 8-bit
    bool Converted = false;  // the connection's set, converted to UTF-8 and back (else the bytes as they are)
    bool Padded = false;     // UTF-8 whose padding blanks are told apart from its characters
    bool Bytes = false;      // 8-bit texts are the element's bytes as they are (NONE, OCTETS, a NONE connection)
    int Chars = 0;           // characters the element is declared with (0: not known)
    int Charset = -1;        // the elements' character set (-1: not known)
    int Room = 0;            // the most units (UTF-16) or bytes (8-bit) a value takes, its terminator not counted
};

// The most units or bytes a text element is handed out in.
constexpr int kMaxElementText = 32766;

// The form of the text elements of a descriptor on a connection (nil: bytes as they are, 8-bit), of a character
// set (-1: not known, the connection's).
TElementText ElementTextOf(TGDSConnection* connection, int charsetId, const TDescAccessor& accessor);

class TQelArrayType;

// The value of one array column.
class TCustomQelArray : public core::TDBObject {
public:
    TCustomQelArray(isc_db_handle dbHandle, isc_tr_handle trHandle);
    TCustomQelArray(isc_db_handle dbHandle, isc_tr_handle trHandle, const std::u16string& tableName,
                    const std::u16string& columnName);
    TCustomQelArray(TGDSConnection* connection, TGDSTransaction* transaction);
    TCustomQelArray(TGDSConnection* connection, TGDSTransaction* transaction, const std::u16string& tableName,
                    const std::u16string& columnName);
    ~TCustomQelArray() override;
    const char* ClassName() const noexcept override { return "TCustomQelArray"; }

    void Disconnect() override;

    isc_db_handle GetDbHandle() const noexcept { return FDbHandle; }
    void SetDbHandle(isc_db_handle value) noexcept;
    isc_tr_handle GetTrHandle() const noexcept { return FTrHandle; }
    void SetTrHandle(isc_tr_handle value) noexcept;
    TGDSConnection* GetConnection() const noexcept { return FConnection; }
    void SetConnection(TGDSConnection* value) noexcept;
    TGDSTransaction* GetTransaction() const noexcept { return FTransaction; }
    void SetTransaction(TGDSTransaction* value) noexcept;

    TQelArrayType* GetArrayType() const noexcept;
    // Also points the array at the type's descriptor.
    void SetArrayType(TQelArrayType* value);
    TGDS& GetGDS() const;
    // The set of the names the client takes: the connection's.
    const TClientCharset& NameCharset() const noexcept;

    ISC_QUAD GetArrayID() const noexcept { return FArrayID; }
    void SetArrayID(const ISC_QUAD& value) noexcept { FArrayID = value; }
    ISC_QUAD* GetArrayIDPtr() noexcept { return &FArrayID; }
    void* GetArrayDesc() const noexcept { return FArrayDesc; }
    TDescAccessor& DescAccessor() noexcept { return FDescAccessor; }

    const std::u16string& GetTableName() const noexcept { return FTableName; }
    void SetTableName(const std::u16string& value);
    const std::u16string& GetColumnName() const noexcept { return FColumnName; }
    void SetColumnName(const std::u16string& value);

    bool GetCached() const noexcept { return FCached; }
    void SetCached(bool value);
    bool GetModified() const noexcept { return FModified; }
    bool GetFirstWrite() const noexcept { return FFirstWrite; }
    const std::uint8_t* GetArrayBuffer() const noexcept { return FArrayBuffer.get(); }

    // A descriptor shared with its owner (an array type); nil leaves the array without one.
    void SetArrayDesc(void* desc);
    // Looks the descriptor up on the server by the table and column names.
    void GetArrayInfo();

    void ReadArray();
    void ReadArraySlice(const std::vector<std::int32_t>& bounds);
    void ReadArrayItem(const std::vector<std::int32_t>& indices);
    void WriteArray();
    void WriteArraySlice(const std::vector<std::int32_t>& bounds);
    void PutArray(std::size_t offset, std::size_t size);
    void ClearArray();
    void CreateTemporaryArray();

    // A buffer of empty elements (zeros, a CHAR's blanks).
    void AllocBuffer();
    void FreeBuffer() noexcept;

    int GetArrayDimensions() const noexcept { return FArrayDimensions; }
    void SetArrayDimensions(int value);
    std::int32_t GetArrayHighBound(int dim) const;
    void SetArrayHighBound(int dim, std::int32_t value);
    std::int32_t GetArrayLowBound(int dim) const;
    void SetArrayLowBound(int dim, std::int32_t value);
    int GetCachedDimensions() const noexcept;
    std::int32_t GetCachedHighBound(int dim) const noexcept;
    std::int32_t GetCachedLowBound(int dim) const noexcept;

    core::TDataType GetInternalItemType() const noexcept { return FInternalItemType; }
    std::uint16_t GetItemVarType() const;
    // Decimal places of NUMERIC and DECIMAL elements (the descriptor holds them as the engine does, negative).
    int GetItemScale() const noexcept;
    void SetItemScale(int value) noexcept;
    int GetItemSize() const;
    void SetItemSize(int value) noexcept;
    std::size_t GetArraySize() const;
    std::size_t GetCachedSize() const;
    // Bounds are a flat list: low0, high0, low1, high1, ...
    std::size_t GetSliceSize(const std::vector<std::int32_t>& bounds) const;
    std::size_t GetItemCount(const std::vector<std::int32_t>& bounds) const;
    std::size_t GetItemOffset(const std::vector<std::int32_t>& indices) const;

    bool GetIsNull() const override;
    void SetIsNull();
    void Assign(const TCustomQelArray& source);

    rtl::VarArray GetItems();
    // Empty or null: the array is cleared; any other plain variant is no array.
    void SetItems(const rtl::Variant& value);
    void SetItems(const rtl::VarArray& value);
    rtl::VarArray GetItemsSlice(const std::vector<std::int32_t>& bounds);
    void SetItemsSlice(const rtl::VarArray& value);

    rtl::Variant GetItemValue(const std::vector<std::int32_t>& indices);
    void SetItemValue(const std::vector<std::int32_t>& indices, const rtl::Variant& value);
    std::u16string GetItemAsString(const std::vector<std::int32_t>& indices);
    std::u16string GetItemAsWideString(const std::vector<std::int32_t>& indices);
    std::int32_t GetItemAsInteger(const std::vector<std::int32_t>& indices);
    std::int16_t GetItemAsSmallInt(const std::vector<std::int32_t>& indices);
    double GetItemAsFloat(const std::vector<std::int32_t>& indices);
    rtl::TDateTime GetItemAsDateTime(const std::vector<std::int32_t>& indices);
    void SetItemAsString(const std::vector<std::int32_t>& indices, const std::u16string& value);
    void SetItemAsWideString(const std::vector<std::int32_t>& indices, const std::u16string& value);
    void SetItemAsInteger(const std::vector<std::int32_t>& indices, std::int32_t value);
    void SetItemAsSmallInt(const std::vector<std::int32_t>& indices, std::int16_t value);
    void SetItemAsFloat(const std::vector<std::int32_t>& indices, double value);
    void SetItemAsDateTime(const std::vector<std::int32_t>& indices, rtl::TDateTime value);

    void GetAttributeValue(std::u16string_view name, void*& attrBuf, bool& isBlank, bool& nativeBuffer) override;
    void SetAttributeValue(std::u16string_view name, const void* source) override;
    bool GetAttrIsNull(std::u16string_view name) override;

    std::u16string GetAsString();
    void SetAsString(const std::u16string& text);

private:
    friend class TQelArrayUtils;
    void Init(isc_db_handle dbHandle, isc_tr_handle trHandle);
    void Check(ISC_STATUS status) const;
    void SyncHandles() noexcept;
    void ApplyDesc();
    void CheckBounds(const std::vector<std::int32_t>& bounds) const;
    void CheckCachedIndices(const std::vector<std::int32_t>& indices) const;
    void CheckArrayIndices(const std::vector<std::int32_t>& indices) const;
    void CheckDimension(int dim) const;
    void EmptyElements(std::uint8_t* elements, std::size_t size) const noexcept;
    rtl::Variant BufItemToVariant(const std::uint8_t* item) const;
    // A text element as the connection hands it out, in UTF-8 (or its bytes, where they pass as they are).
    std::string ElementUtf8(const std::uint8_t* item) const;
    // Stores a text in a text element, in the connection's set, the rest blank (CHAR) or empty. What a column of the
    // element's type on the connection refuses is refused, and so is a text whose bytes in the connection's set,
    // trailing blanks aside, are more than the element's; each naming the element (Indices, or the element name)
    // and the text given.
    void StoreElementText(std::u16string_view text, std::uint8_t* item, const std::vector<std::int32_t>* indices,
                          std::u16string_view name) const;
    // The same for a text already in the connection's form (Bytes), of Chars characters before its trailing blanks,
    // shown in a refusal as Shown.
    void PutElementBytes(std::string_view bytes, std::size_t chars, std::u16string_view shown, std::uint8_t* item,
                         const std::vector<std::int32_t>* indices, std::u16string_view name) const;
    // "Element E[1][2]" of the indices, or of an element name ("[1][2]").
    std::u16string ElementText(const std::vector<std::int32_t>* indices, std::u16string_view name) const;
    // A NUMERIC or DECIMAL element: an integer of its bytes carrying the descriptor's decimal places.
    bool IsScaledElement() const noexcept;
    double ScaledElementValue(const std::uint8_t* item) const noexcept;
    // The value as the element's scaled integer, rounded to its places as a column of its type rounds; refused
    // naming the element where it is no number or beyond the element's integer.
    void StoreScaledElement(const rtl::Variant& value, std::uint8_t* item, const std::vector<std::int32_t>* indices,
                            std::u16string_view name) const;
    // A BIGINT element (or NUMERIC of no decimal places) as exactly as such a column takes the value.
    void StoreWholeElement(const rtl::Variant& value, std::uint8_t* item, const std::vector<std::int32_t>& indices) const;
    // Refuses the value given (its text) as no number (NoNumber) or beyond the element's integer, naming the element.
    [[noreturn]] void RefuseNumber(const std::vector<std::int32_t>* indices, std::u16string_view name,
                                   const std::string& text, bool noNumber) const;
    // The attribute of the elements of an element name's level.
    core::TAttribute* LeafAttribute(std::size_t levels) const;
    // A text element's value in the form of its attribute (8-bit or UTF-16, terminated) in a buffer of Size bytes.
    void PutElementText(std::u16string_view name, const std::uint8_t* item, void* buffer, std::size_t size) const;
    void VariantToBufItem(const rtl::Variant& value, std::uint8_t* item, const std::vector<std::int32_t>& indices) const;
    rtl::VarArray BufToVarArray(const std::vector<std::int32_t>& bounds, const std::uint8_t* buffer) const;
    void VarArrayToBuf(const rtl::VarArray& value, std::uint8_t* buffer,
                       const std::vector<std::int32_t>& bufferBounds) const;
    std::vector<std::int32_t> CachedBounds() const;
    void GetSlice(std::uint8_t* buffer, std::size_t size);
    void PutSlice(const std::uint8_t* buffer, std::size_t size);

    // The descriptor narrowed to a slice while one transfer runs; restored when the guard goes.
    class NarrowDesc;

    ISC_STATUS_ARRAY FStatusVector{};
    isc_db_handle FDbHandle = 0;
    isc_tr_handle FTrHandle = 0;
    TGDSConnection* FConnection = nullptr;
    TGDSTransaction* FTransaction = nullptr;
    ISC_QUAD FArrayID{};
    void* FArrayDesc = nullptr;
    std::u16string FTableName;
    std::u16string FColumnName;
    std::unique_ptr<std::uint8_t[]> FArrayBuffer;
    std::size_t FArrayBufferSize = 0;
    bool FCached = false;
    std::unique_ptr<std::uint8_t[]> FNativeDesc;  // the descriptor when this array allocated it
    bool FFirstWrite = true;
    int FArrayDimensions = 0;
    std::vector<std::int32_t> FArrayHighBounds;
    std::vector<std::int32_t> FArrayLowBounds;
    bool FModified = false;
    bool FNeedFree = false;
    core::TDataType FInternalItemType = 0;
    TElementText FElementText;
    TARRAYDESCType FADType = adGDS;
    TDescAccessor FDescAccessor{nullptr, adGDS};
};

// The object type of an array column: one attribute per nesting level, named "ELEMENT", so that the
// core addresses an element as "[i][j]".
class TQelArrayType : public core::TObjectType {
public:
    TQelArrayType(isc_db_handle dbHandle, isc_tr_handle trHandle, const std::u16string& tableName,
                  const std::u16string& columnName, bool needDescribe);
    TQelArrayType(TGDSConnection* connection, TGDSTransaction* transaction, const std::u16string& tableName,
                  const std::u16string& columnName, bool needDescribe);
    ~TQelArrayType() override;
    const char* ClassName() const noexcept override { return "TQelArrayType"; }

    isc_db_handle GetDbHandle() const noexcept { return FDbHandle; }
    void SetDbHandle(isc_db_handle value) noexcept { FDbHandle = value; }
    isc_tr_handle GetTrHandle() const noexcept { return FTrHandle; }
    void SetTrHandle(isc_tr_handle value) noexcept { FTrHandle = value; }
    TGDSConnection* GetConnection() const noexcept { return FConnection; }
    void SetConnection(TGDSConnection* value) noexcept;
    TGDSTransaction* GetTransaction() const noexcept { return FTransaction; }
    void SetTransaction(TGDSTransaction* value) noexcept;

    const std::u16string& GetTableName() const noexcept { return FTableName; }
    const std::u16string& GetColumnName() const noexcept { return FColumnName; }
    void* GetArrayDesc() noexcept { return FArrayDesc.get(); }
    TDescAccessor& DescAccessor() noexcept { return FDescAccessor; }
    std::int32_t GetLowBound() const noexcept { return FLowBound; }
    void SetLowBound(std::int32_t value) noexcept { FLowBound = value; }
    TARRAYDESCType GetADType() const noexcept { return FADType; }
    // The catalogue's character set of text elements (-1: not known) and their form on the connection.
    int GetElementCharsetId() const noexcept { return FElementCharsetId; }
    const TElementText& ElementText() const noexcept { return FElementText; }

    // Refuses a column whose bounds the client cannot report (it holds them in 16 bits).
    void Describe(const std::u16string& tableName, const std::u16string& columnName);

private:
    void Init(isc_db_handle dbHandle, isc_tr_handle trHandle, const std::u16string& tableName,
              const std::u16string& columnName, bool needDescribe);
    void CreateLevel(int level);
    // What the client's descriptor lacks: the elements' character set and every dimension's declared bounds.
    void ReadCatalogue();
    TGDS& GetGDS() const;
    // The set of the names the client takes: the connection's.
    const TClientCharset& NameCharset() const noexcept;

    isc_db_handle FDbHandle = 0;
    isc_tr_handle FTrHandle = 0;
    TGDSConnection* FConnection = nullptr;
    TGDSTransaction* FTransaction = nullptr;
    std::u16string FTableName;
    std::u16string FColumnName;
    ISC_STATUS_ARRAY FStatusVector{};
    std::unique_ptr<std::uint8_t[]> FArrayDesc;
    TDescAccessor FDescAccessor{nullptr, adGDS};
    std::int32_t FLowBound = 0;
    int FElementCharsetId = -1;
    TElementText FElementText;
    TARRAYDESCType FADType = adGDS;
};

// What the record set needs of an array value.
class TQelArrayUtils {
public:
    static void SetArrayDesc(TCustomQelArray& array, void* desc) { array.SetArrayDesc(desc); }
    static ISC_QUAD* GetArrayIDPtr(TCustomQelArray& array) noexcept { return array.GetArrayIDPtr(); }
};

}  // namespace ib

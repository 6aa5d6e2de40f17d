/*
 * Moves InterBase/Firebird array column values between the client library's slice calls and the
 * layer's variants, typed attribute buffers and text form. TDescAccessor reads and writes the
 * fields of the client's array descriptor at byte offsets that depend on which of two layouts the
 * loaded client uses. TCustomQelArray holds one array value: its id, a descriptor it owns or
 * shares with a TQelArrayType, and, when cached, a buffer of the whole extent. Edits go into that
 * buffer until WriteArray puts it back. Uncached, each access reads or writes just a slice through
 * a temporarily narrowed descriptor. TQelArrayType describes a column through
 * isc_array_lookup_bounds and the catalogue, and builds one nested type per dimension whose leaf
 * attribute gives the element's record form, with texts shaped by the TElementText that
 * ElementTextOf works out.
 */
#include "interbase/qel_array.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/ax_consts.h"
#include "core/sql_lexer.h"
#include "interbase/charset_tables.h"
#include "interbase/client_charset.h"
#include "interbase/client_error.h"
#include "interbase/client_library.h"
#include "interbase/client_messages.h"
#include "interbase/gds_connection.h"
#include "interbase/gds_converters.h"
#include "interbase/gds_query_runner.h"
#include "interbase/gds_transaction.h"
#include "interbase/text_marshal.h"
#include "rtl/bcd.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace ib {

namespace {

constexpr std::string_view kUnit = "QelArray";

// blr type codes of array elements.
constexpr std::uint8_t blrShort = 7, blrLong = 8, blrFloat = 10, blrDFloat = 11, blrSqlDate = 12, blrSqlTime = 13,
                       blrText = 14, blrText2 = 15, blrInt64 = 16, blrBoolean = 17, blrDouble = 27,
                       blrTimestamp = 35, blrVarying = 37, blrVarying2 = 38, blrCString = 40, blrCString2 = 41;
// Firebird's own boolean: one byte, where InterBase's takes 16 bits under code 17.
constexpr std::uint8_t blrBool = 23;

// The six text codes send an element through the text paths (ElementUtf8, StoreElementText)
// instead of a numeric load or store.
bool IsTextType(std::uint8_t t) noexcept {
    return t == blrText || t == blrText2 || t == blrCString || t == blrCString2 || t == blrVarying || t == blrVarying2;
}
bool IsDateType(std::uint8_t t) noexcept { return t == blrSqlDate || t == blrSqlTime || t == blrTimestamp; }

// Descriptor fields and buffer elements are reached through memcpy because they sit at offsets
// with no alignment guarantee; the bytes are taken in host order.
std::int16_t Get16(const std::uint8_t* p) noexcept {
    std::int16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
void Put16(std::uint8_t* p, std::int16_t v) noexcept { std::memcpy(p, &v, 2); }

// The same unaligned access for elements of any width, used on the element buffer, where items
// follow each other with no padding.
template <class T>
T Load(const std::uint8_t* p) noexcept {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class T>
void Store(std::uint8_t* p, T v) noexcept {
    std::memcpy(p, &v, sizeof v);
}

// The message carries the offending index itself, not its dimension.
[[noreturn]] void RaiseIndexOutOfBounds(std::int32_t index) {
    RaiseError(SArrayIndexOutOfBounds, rtl::IntToStr(index));
}

// The client's status as the layer's failure, its texts in the connection's character set.
void CheckStatus(TGDS& gds, const TClientCharset& charset, const ISC_STATUS* status, ISC_STATUS result) {
    // A status of zero or below means success. Any positive one becomes an exception here, so
    // callers need no test of their own.
    if (result <= 0) return;
    gds.CheckNotShutDown();
    std::int32_t sqlcode = 0;
    std::int32_t number = static_cast<std::int32_t>(status[1]);
    // The SQL code is best effort: if isc_sqlcode throws, the error still goes out with the
    // client's error number and sqlcode 0.
    rtl::IgnoreExceptions([&] { sqlcode = static_cast<std::int32_t>(gds.isc_sqlcode(status)); });
    std::u16string message;
    std::u16string sqlMessage;
    gds.GetIBError(sqlcode, charset, number, status, message, sqlMessage);
    // The message joins the SQL text and the client's text as "SQL.\rclient"; the SQL text also
    // travels on its own.
    throw EQelError(sqlcode, number, sqlMessage + u".\r" + message, sqlMessage);
}

// With no connection, or a connection holding no client object, GDSList's lookup by an empty name
// supplies the client, so arrays built from raw handles still reach one.
TGDS& DefaultGDS(TGDSConnection* connection) {
    if (connection && connection->GDS()) return *connection->GDS();
    return GDSList().GetGDS(u"");
}

// The layout is chosen by the client's reported version: adGDS7 at 70000 or more, otherwise adGDS.
// Every offset in TDescAccessor follows this choice.
TARRAYDESCType LayoutOf(const TGDS& gds) noexcept { return gds.Version() >= 70000 ? adGDS7 : adGDS; }

// The bracketed numbers of an element name, left to right.
std::vector<std::int32_t> GetArrayIndices(std::u16string_view name) {
    // Example: "ELEMENT[2][ 5 ]" gives {2, 5}. A '[' with no closing ']' ends the scan, and the
    // text between brackets goes through Trim and StrToInt.
    std::vector<std::int32_t> indices;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t open = name.find(u'[', pos);
        if (open == std::u16string_view::npos) break;
        const std::size_t close = name.find(u']', open + 1);
        if (close == std::u16string_view::npos) break;
        indices.push_back(rtl::StrToInt(rtl::Trim(std::u16string(name.substr(open + 1, close - open - 1)))));
        pos = close + 1;
    }
    return indices;
}

// Advances an index tuple like an odometer over flat bounds (low0, high0, ...); false after the last.
bool NextIndex(std::vector<std::int32_t>& index, const std::vector<std::int32_t>& bounds) {
    // The last dimension varies fastest, as in the row-major buffers. Example with bounds {1,2,
    // 0,1}: {1,0} → {1,1} → {2,0} → {2,1}, then false, with index back at {1,0}. With no
    // dimensions it returns false at once.
    for (std::size_t d = index.size(); d-- > 0;) {
        if (++index[d] <= bounds[2 * d + 1]) return true;
        index[d] = bounds[2 * d];
    }
    return false;
}

// The lowest corner of the bounds. An odd trailing value in bounds is ignored, since only full
// pairs make a dimension.
std::vector<std::int32_t> FirstIndex(const std::vector<std::int32_t>& bounds) {
    std::vector<std::int32_t> index(bounds.size() / 2);
    for (std::size_t d = 0; d < index.size(); ++d) index[d] = bounds[2 * d];
    return index;
}

// A NUMERIC or DECIMAL element: an integer carrying decimal places.
bool IsScaledType(std::uint8_t t, int scale) noexcept {
    // A scale of zero means a plain integer element. Only the three integer codes count as scaled,
    // so a nonzero scale on a double or a text changes nothing.
    return scale != 0 && (t == blrShort || t == blrLong || t == blrInt64);
}

}  // namespace

// ---- TDescAccessor

void TDescAccessor::Clear() noexcept { std::memset(FDesc, 0, static_cast<std::size_t>(ARRAYDESC_LENGTH(FArrayDescType))); }

// The adGDS layout has no version field: it reads as 1, and SetDescVersion leaves it untouched.
// adGDS7 keeps the version in its first two bytes.
std::int16_t TDescAccessor::GetDescVersion() const noexcept { return FArrayDescType == adGDS ? 1 : Get16(FDesc); }
void TDescAccessor::SetDescVersion(std::int16_t value) noexcept {
    if (FArrayDescType == adGDS7) Put16(FDesc, value);
}

// These are the byte offsets of the relation and column names in each layout. Both fields are
// NameSize() bytes and end at a zero byte or at that size.
int TDescAccessor::NameOffset(bool relation) const noexcept {
    if (FArrayDescType == adGDS) return relation ? 36 : 4;
    return relation ? 76 : 8;
}

// Each dimension takes four bytes, the lower bound first and then the upper. For example, in
// adGDS7 dimension 1's upper bound is at 148 + 4 + 2 = 154.
int TDescAccessor::BoundOffset(int dim, bool upper) const noexcept {
    return (FArrayDescType == adGDS ? 72 : 148) + dim * 4 + (upper ? 2 : 0);
}

std::u16string TDescAccessor::GetName(bool relation, const TClientCharset& charset) const {
    const auto* p = reinterpret_cast<const char*>(FDesc + NameOffset(relation));
    return charset.Shown(std::string_view(p, strnlen(p, static_cast<std::size_t>(NameSize()))));
}
void TDescAccessor::SetName(bool relation, std::u16string_view value, const TClientCharset& charset) {
    // An empty name leaves the stored field as it was. Otherwise the field is zeroed and at most
    // NameSize() - 1 bytes are encoded, which always leaves a terminator.
    if (value.empty()) return;
    char* p = reinterpret_cast<char*>(FDesc + NameOffset(relation));
    std::memset(p, 0, static_cast<std::size_t>(NameSize()));
    charset.EncodeName(value, p, static_cast<std::size_t>(NameSize() - 1));
}

// The length is stored in a signed 16-bit field and read back as unsigned, so lengths up to 65535
// survive the round trip.
std::uint16_t TDescAccessor::GetLength() const noexcept {
    return static_cast<std::uint16_t>(Get16(FDesc + (FArrayDescType == adGDS ? 2 : 6)));
}
void TDescAccessor::SetLength(std::uint16_t value) noexcept {
    Put16(FDesc + (FArrayDescType == adGDS ? 2 : 6), static_cast<std::int16_t>(value));
}
std::int16_t TDescAccessor::GetDimensions() const noexcept { return Get16(FDesc + (FArrayDescType == adGDS ? 68 : 144)); }
void TDescAccessor::SetDimensions(std::int16_t value) noexcept { Put16(FDesc + (FArrayDescType == adGDS ? 68 : 144), value); }
std::int16_t TDescAccessor::GetHighBound(int dim) const noexcept { return Get16(FDesc + BoundOffset(dim, true)); }
void TDescAccessor::SetHighBound(int dim, std::int16_t value) noexcept { Put16(FDesc + BoundOffset(dim, true), value); }
std::int16_t TDescAccessor::GetLowBound(int dim) const noexcept { return Get16(FDesc + BoundOffset(dim, false)); }
void TDescAccessor::SetLowBound(int dim, std::int16_t value) noexcept { Put16(FDesc + BoundOffset(dim, false), value); }
// The type code is one byte, at offset 0 in adGDS and 2 in adGDS7. The signed scale byte is at 1
// or 4.
std::uint8_t TDescAccessor::GetDataType() const noexcept { return FDesc[FArrayDescType == adGDS ? 0 : 2]; }
void TDescAccessor::SetDataType(std::uint8_t value) noexcept { FDesc[FArrayDescType == adGDS ? 0 : 2] = value; }
std::int8_t TDescAccessor::GetScale() const noexcept {
    return static_cast<std::int8_t>(FDesc[FArrayDescType == adGDS ? 1 : 4]);
}
void TDescAccessor::SetScale(std::int8_t value) noexcept {
    FDesc[FArrayDescType == adGDS ? 1 : 4] = static_cast<std::uint8_t>(value);
}

// ---- descriptor helpers

void GetItemType(const TDescAccessor& accessor, std::uint16_t& varType, core::TDataType& dataType, int& size) {
    // Three outputs come from one descriptor: the variant kind, the core data type, and the size
    // of a slot for one value. A text slot is the element length plus one for a terminator, so a
    // 10-byte CHAR gives 11.
    const int length = accessor.GetLength();
    const std::uint8_t type = accessor.GetDataType();
    // NUMERIC and DECIMAL elements read as doubles, whatever integer holds them.
    switch (IsScaledType(type, accessor.GetScale()) ? blrDouble : type) {
        case blrShort: varType = rtl::varSmallint; dataType = core::dtInt16; size = 2; break;
        case blrLong: varType = rtl::varInteger; dataType = core::dtInt32; size = 4; break;
        case blrInt64: varType = rtl::varInt64; dataType = core::dtInt64; size = 8; break;
        case blrFloat:
        case blrDFloat:
        case blrDouble: varType = rtl::varDouble; dataType = core::dtFloat; size = 8; break;
        case blrSqlDate: varType = rtl::varDate; dataType = core::dtDate; size = 8; break;
        case blrSqlTime: varType = rtl::varDate; dataType = core::dtTime; size = 8; break;
        case blrTimestamp: varType = rtl::varDate; dataType = core::dtDateTime; size = 8; break;
        case blrBoolean:
        // Both boolean codes map to a 2-byte boolean slot; the element's own width in the buffer
        // still comes from the descriptor's length.
        case blrBool: varType = rtl::varBoolean; dataType = core::dtBoolean; size = 2; break;
        case blrText:
        case blrText2:
        case blrCString:
        case blrCString2:
        case blrVarying:
        // Text and unknown types share one variant kind. An unknown type gets size 0, so no slot
        // is reserved for it.
        case blrVarying2: varType = 12; dataType = core::dtString; size = length + 1; break;
        default: varType = 12; dataType = core::dtUnknown; size = 0; break;
    }
}

void AdaptArrayDesc(TDescAccessor& accessor) {
    // A double holds no more than 53 bits, and the engine's conversion of one to a scaled integer wraps beyond it:
    // BIGINT, NUMERIC and DECIMAL elements keep their own integers.
    if (accessor.GetDataType() == blrFloat) {
        // A float element is widened to an 8-byte double before any buffer is sized from the
        // descriptor, so slices move doubles.
        accessor.SetDataType(blrDouble);
        accessor.SetLength(8);
    }
}

namespace {

// Element bytes of a descriptor's element in the element buffer.
int ElementBytes(const TDescAccessor& accessor) noexcept {
    // A VARCHAR element takes two bytes beyond its declared length in the buffer, so a length-20
    // VARCHAR takes 22 bytes. CHAR elements and numbers take exactly their length.
    const std::uint8_t type = accessor.GetDataType();
    const int length = accessor.GetLength();
    return (type == blrVarying || type == blrVarying2) ? length + 2 : length;
}

bool IsFixedText(std::uint8_t t) noexcept { return t == blrText || t == blrText2; }

// Powers of ten as the engine scales with them: exact doubles.
constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11, 1e12,
                                   1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The characters of a text before its trailing blanks.
std::size_t CharactersBeforeBlanks(std::u16string_view text) noexcept {
    while (!text.empty() && text.back() == u' ') text.remove_suffix(1);
    // Low surrogates are not counted, so a surrogate pair counts as one character. Example: u"ab"
    // followed by an emoji and two blanks gives 3 once the blanks are dropped.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char16_t c) { return c < 0xDC00 || c > 0xDFFF; }));
}

std::size_t Utf8Chars(std::string_view s) noexcept {
    return static_cast<std::size_t>(ib::Utf8Chars(s.data(), static_cast<std::int64_t>(s.size())));
}
// The UTF-16 units that UTF-8 text takes: a four-byte character two.
std::size_t Utf16Units(std::string_view s) noexcept {
    // Every lead byte of 0xF0 or above starts a four-byte sequence, which needs a surrogate pair.
    // Example: "a" plus one emoji is 2 characters and 3 units.
    return Utf8Chars(s) + static_cast<std::size_t>(std::count_if(
                              s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0xF0; }));
}

}  // namespace

// Works out how one text element is shown and bounded: whether it is wide, converted from the
// connection's set, padded, or raw bytes; how many characters it declares; and how many units its
// shown form may take (Room). A non-text element gets a default-constructed form.
TElementText ElementTextOf(TGDSConnection* connection, int charsetId, const TDescAccessor& accessor) {
    TElementText form;
    const std::uint8_t type = accessor.GetDataType();
    if (!IsTextType(type)) return form;
    const TClientCharset& client = ClientCharsetOf(connection);
    // NONE and OCTETS elements pass as they are, as such columns do; the engine hands the others in the
    // connection's set.
    const bool bytes = charsetId == kCharsetNone || charsetId == kCharsetOctets;
    // Wide follows the connection's UseUnicode setting, except that OCTETS stays narrow. With no
    // connection nothing is wide.
    form.Wide = connection && connection->UseUnicode() && charsetId != kCharsetOctets;
    form.Converted = !bytes && client.ConvertsReads();
    // Padding applies to every set that is not NONE or OCTETS when the client converts, and to the
    // UTF8 and Fss ids only when the client works in bytes.
    form.Padded = !bytes && (client.Form() != TClientCharset::TForm::Bytes || charsetId == kCharsetUtf8 ||
                             charsetId == kCharsetFss);
    form.Bytes = bytes || client.Form() == TClientCharset::TForm::Bytes;
    form.Charset = charsetId;
    const int length = accessor.GetLength();
    // Chars is the byte length divided by the set's bytes per character (at least 1), so 40 bytes
    // of a 4-byte set give 10. It keeps its default with no connection or an unknown set (-1), as
    // when ApplyDesc calls without a type.
    if (connection && charsetId >= 0) form.Chars = length / std::max(connection->GetCharLength(charsetId, {}), 1);
    // Each byte of the connection's set gives at most one UTF-16 unit (a four-byte character two). A CHAR whose
    // blanks the engine dropped to fit its bytes gets them back: its characters in the set's longest UTF-8.
    std::size_t room = form.Wide || !form.Converted ? static_cast<std::size_t>(length)
                                                    : client.MaxUtf8Of(static_cast<std::size_t>(length));
    // A padded CHAR gets room for its characters at the client's longest UTF-8 form. For example,
    // 10 characters at 3 bytes each reserve at least 30 bytes, even when MaxUtf8Of(length) gives
    // fewer.
    if (!form.Wide && form.Padded && IsFixedText(type))
        room = std::max(room, static_cast<std::size_t>(form.Chars) * static_cast<std::size_t>(client.Utf8PerChar()));
    // Room is capped at kMaxElementText, so the field sizes CreateLevel builds from it stay
    // bounded.
    form.Room = static_cast<int>(std::min<std::size_t>(room, kMaxElementText));
    return form;
}

// ---- TCustomQelArray

// Narrows the descriptor's bounds to a slice for one transfer and puts the saved bytes back afterwards.
class TCustomQelArray::NarrowDesc {
public:
    // The whole descriptor is saved before any bound is overwritten and is put back byte for byte
    // in the destructor. A transfer that throws therefore still leaves the full bounds in place.
    NarrowDesc(TCustomQelArray& array, const std::vector<std::int32_t>& bounds) : array_(array) {
        const auto length = static_cast<std::size_t>(ARRAYDESC_LENGTH(array.FADType));
        saved_.assign(static_cast<std::uint8_t*>(array.FArrayDesc), static_cast<std::uint8_t*>(array.FArrayDesc) + length);
        // Only as many dimensions as bounds holds pairs are narrowed; any later dimensions keep
        // their bounds.
        for (std::size_t d = 0; d * 2 < bounds.size(); ++d) {
            array.FDescAccessor.SetLowBound(static_cast<int>(d), static_cast<std::int16_t>(bounds[2 * d]));
            array.FDescAccessor.SetHighBound(static_cast<int>(d), static_cast<std::int16_t>(bounds[2 * d + 1]));
        }
    }
    ~NarrowDesc() { std::memcpy(array_.FArrayDesc, saved_.data(), saved_.size()); }
    NarrowDesc(const NarrowDesc&) = delete;
    NarrowDesc& operator=(const NarrowDesc&) = delete;

private:
    TCustomQelArray& array_;
    std::vector<std::uint8_t> saved_;
};

TCustomQelArray::TCustomQelArray(isc_db_handle dbHandle, isc_tr_handle trHandle) { Init(dbHandle, trHandle); }

TCustomQelArray::TCustomQelArray(isc_db_handle dbHandle, isc_tr_handle trHandle, const std::u16string& tableName,
                                 const std::u16string& columnName) {
    // Names are required by these constructors. The name-less ones rely on SetTableName,
    // SetColumnName or SetArrayType to fill them later.
    if (tableName.empty()) RaiseError(SInvalidTableName);
    if (columnName.empty()) RaiseError(SInvalidColumnName);
    FTableName = tableName;
    FColumnName = columnName;
    Init(dbHandle, trHandle);
}

TCustomQelArray::TCustomQelArray(TGDSConnection* connection, TGDSTransaction* transaction)
    : FConnection(connection), FTransaction(transaction) {
    // Handles are taken only when both objects are given; otherwise both start at 0. SyncHandles
    // refreshes them from the objects before each client call.
    const bool both = connection && transaction;
    Init(both ? connection->GetDatabaseHandle() : 0, both ? transaction->GetTransactionHandle() : 0);
}

TCustomQelArray::TCustomQelArray(TGDSConnection* connection, TGDSTransaction* transaction,
                                 const std::u16string& tableName, const std::u16string& columnName)
    : FConnection(connection), FTransaction(transaction) {
    if (tableName.empty()) RaiseError(SInvalidTableName);
    if (columnName.empty()) RaiseError(SInvalidColumnName);
    FTableName = tableName;
    FColumnName = columnName;
    const bool both = connection && transaction;
    Init(both ? connection->GetDatabaseHandle() : 0, both ? transaction->GetTransactionHandle() : 0);
}

void TCustomQelArray::Init(isc_db_handle dbHandle, isc_tr_handle trHandle) {
    // The layout must be fixed before the descriptor is allocated, since ARRAYDESC_LENGTH depends
    // on it. The buffer then belongs to FNativeDesc until SetArrayDesc is given another one.
    FADType = LayoutOf(GetGDS());
    FDbHandle = dbHandle;
    FTrHandle = trHandle;
    FNativeDesc = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(ARRAYDESC_LENGTH(FADType)));
    FArrayDesc = FNativeDesc.get();
    FDescAccessor = TDescAccessor(FArrayDesc, FADType);
    // Names are encoded in the connection's set; an empty name leaves its field as allocated.
    FDescAccessor.SetRelationName(FTableName, NameCharset());
    FDescAccessor.SetColumnName(FColumnName, NameCharset());
    // A zero id together with no buffer is what GetIsNull reports as null.
    FArrayID = ISC_QUAD{};
    FCached = false;
    FModified = false;
    // With FFirstWrite set, the first cached put keeps the current id; later cached puts start
    // from a zero id (see PutArray).
    FFirstWrite = true;
    FInternalItemType = 0;
}

TCustomQelArray::~TCustomQelArray() = default;

// Drops the descriptor, freeing an owned one, and the id. Any buffer is kept.
void TCustomQelArray::Disconnect() {
    SetArrayDesc(nullptr);
    FArrayID = ISC_QUAD{};
}

// A different database handle makes the held array id meaningless, so the id is cleared; setting
// the same handle again keeps it.
void TCustomQelArray::SetDbHandle(isc_db_handle value) noexcept {
    if (value != FDbHandle) FArrayID = ISC_QUAD{};
    FDbHandle = value;
}

// The same rule holds for the transaction handle: a change clears the id.
void TCustomQelArray::SetTrHandle(isc_tr_handle value) noexcept {
    if (value != FTrHandle) FArrayID = ISC_QUAD{};
    FTrHandle = value;
}

// A null connection is stored without touching the handle, so the last handle stays in use;
// SyncHandles then has no object to refresh it from.
void TCustomQelArray::SetConnection(TGDSConnection* value) noexcept {
    if (value) SetDbHandle(value->GetDatabaseHandle());
    FConnection = value;
}

void TCustomQelArray::SetTransaction(TGDSTransaction* value) noexcept {
    if (value) SetTrHandle(value->GetTransactionHandle());
    FTransaction = value;
}

TQelArrayType* TCustomQelArray::GetArrayType() const noexcept { return static_cast<TQelArrayType*>(FObjectType); }

// The type lends its descriptor: this array points at the type's buffer and frees any descriptor
// it owned. Table and column names are taken from the type only where this array has none. A null
// type just clears the object type.
void TCustomQelArray::SetArrayType(TQelArrayType* value) {
    SetObjectType(value);
    if (!value) return;
    if (FTableName.empty()) FTableName = value->GetTableName();
    if (FColumnName.empty()) FColumnName = value->GetColumnName();
    SetArrayDesc(value->GetArrayDesc());
}

TGDS& TCustomQelArray::GetGDS() const { return DefaultGDS(FConnection); }

const TClientCharset& TCustomQelArray::NameCharset() const noexcept { return ClientCharsetOf(FConnection); }

// The error texts come in the connection's set, from this array's own status vector.
void TCustomQelArray::Check(ISC_STATUS status) const { CheckStatus(GetGDS(), NameCharset(), FStatusVector, status); }

void TCustomQelArray::SetTableName(const std::u16string& value) {
    FTableName = value;
    if (FArrayDesc) FDescAccessor.SetRelationName(value, NameCharset());
}

void TCustomQelArray::SetColumnName(const std::u16string& value) {
    FColumnName = value;
    if (FArrayDesc) FDescAccessor.SetColumnName(value, NameCharset());
}

// Turning the cache off while a buffer exists raises instead of dropping the buffer.
void TCustomQelArray::SetCached(bool value) {
    if (value == FCached) return;
    if (!value && FArrayBuffer) RaiseError(SCantDisableArrayCache);
    // When an array is stored, the descriptor is looked up again and the whole array read before
    // the flag changes, on either switch; turning the cache on thus leaves a filled buffer.
    if (FArrayID.gds_quad_high != 0 || FArrayID.gds_quad_low != 0) {
        GetArrayInfo();
        ReadArray();
    }
    FCached = value;
}

void TCustomQelArray::ApplyDesc() {
    // The engine takes a NUMERIC element's scale as it gives it (negative): the client moves the integers as they are.
    SetArrayDimensions(FDescAccessor.GetDimensions());
    for (int d = 0; d < FArrayDimensions; ++d) {
        FArrayLowBounds[static_cast<std::size_t>(d)] = FDescAccessor.GetLowBound(d);
        FArrayHighBounds[static_cast<std::size_t>(d)] = FDescAccessor.GetHighBound(d);
    }
    std::uint16_t varType = 0;
    int size = 0;
    // Only the core data type is kept; it decides how SetAsString turns each lexem into a value.
    GetItemType(FDescAccessor, varType, FInternalItemType, size);
    const TQelArrayType* type = GetArrayType();
    // A type's form carries the catalogue's character set. Without a type the set is passed as
    // unknown (-1), so Chars stays at its default.
    FElementText = type ? type->ElementText() : ElementTextOf(FConnection, -1, FDescAccessor);
}

// Passing the owned buffer itself keeps it; any other pointer, null included, frees it. The
// argument must not point into the owned buffer unless it is that buffer.
void TCustomQelArray::SetArrayDesc(void* desc) {
    if (desc != FNativeDesc.get()) FNativeDesc.reset();
    FArrayDesc = desc;
    FDescAccessor.SetDesc(desc);
    if (!desc) return;
    // Every descriptor taken in is adapted and applied, so float elements read as doubles whatever
    // their source.
    AdaptArrayDesc(FDescAccessor);
    ApplyDesc();
}

void TCustomQelArray::GetArrayInfo() {
    rtl::Assert(FArrayDesc != nullptr, kUnit);
    // The descriptor is cleared before the lookup, so no stale bounds or type survive a failed
    // call. When the descriptor is a type's, it is the type's buffer that is rewritten.
    FDescAccessor.Clear();
    SyncHandles();
    TGDS& gds = GetGDS();
    // Names go through StringToGDS here, while TQelArrayType::Describe encodes them through the
    // connection's set.
    const std::string table = StringToGDS(FTableName, false);
    const std::string column = StringToGDS(FColumnName, false);
    // Busy and Release bracket each client call, and Release runs before Check, so a failing call
    // does not leave the client marked busy.
    gds.Busy();
    const ISC_STATUS status = gds.isc_array_lookup_bounds(FStatusVector, &FDbHandle, &FTrHandle, table.c_str(),
                                                          column.c_str(), static_cast<ISC_ARRAY_DESC*>(FArrayDesc));
    gds.Release();
    Check(status);
    // Adapted as for a descriptor handed in, so that scaled and 64-bit elements read as numbers.
    AdaptArrayDesc(FDescAccessor);
    ApplyDesc();
}

// The objects' current handles: a transaction started again since this array took its handle has a new one.
void TCustomQelArray::SyncHandles() noexcept {
    // A zero handle on either object is ignored, and the handle taken last stays.
    if (FConnection && FConnection->GetDatabaseHandle() != 0) FDbHandle = FConnection->GetDatabaseHandle();
    if (FTransaction && FTransaction->GetTransactionHandle() != 0) FTrHandle = FTransaction->GetTransactionHandle();
}

// Transfers the elements within the descriptor's current bounds into buffer; under NarrowDesc that
// is only the slice. size must cover every one of them.
void TCustomQelArray::GetSlice(std::uint8_t* buffer, std::size_t size) {
    rtl::Assert(FArrayDesc != nullptr, kUnit);
    SyncHandles();
    TGDS& gds = GetGDS();
    // The client receives the length by pointer; whatever it writes back is not used.
    ISC_LONG length = static_cast<ISC_LONG>(size);
    gds.Busy();
    const ISC_STATUS status = gds.isc_array_get_slice(FStatusVector, &FDbHandle, &FTrHandle, &FArrayID,
                                                      static_cast<const ISC_ARRAY_DESC*>(FArrayDesc), buffer, &length);
    gds.Release();
    Check(status);
}

// The client writes the array id through FArrayID. A put with a zero id gets a new array's id
// there, which is how cleared ids turn into new arrays.
void TCustomQelArray::PutSlice(const std::uint8_t* buffer, std::size_t size) {
    rtl::Assert(FArrayDesc != nullptr, kUnit);
    SyncHandles();
    TGDS& gds = GetGDS();
    ISC_LONG length = static_cast<ISC_LONG>(size);
    gds.Busy();
    const ISC_STATUS status =
        gds.isc_array_put_slice(FStatusVector, &FDbHandle, &FTrHandle, &FArrayID,
                                static_cast<const ISC_ARRAY_DESC*>(FArrayDesc), const_cast<std::uint8_t*>(buffer), &length);
    gds.Release();
    Check(status);
}

// The buffer is sized from CachedBounds, which reads the descriptor, so under a NarrowDesc it
// holds only the slice. On failure it is dropped, so GetIsNull and later reads do not see unfilled
// elements.
void TCustomQelArray::ReadArray() {
    AllocBuffer();
    try {
        GetSlice(FArrayBuffer.get(), FArrayBufferSize);
    } catch (...) {
        // A buffer the engine did not fill holds no elements: the next read asks the engine again.
        FreeBuffer();
        throw;
    }
}

// Each index becomes a pair of equal bounds, so {3, 1} gives {3,3, 1,1}. The narrowed read then
// puts the single element at offset 0 of the buffer.
void TCustomQelArray::ReadArrayItem(const std::vector<std::int32_t>& indices) {
    std::vector<std::int32_t> bounds;
    for (std::int32_t i : indices) {
        bounds.push_back(i);
        bounds.push_back(i);
    }
    CheckBounds(bounds);
    NarrowDesc narrow(*this, bounds);
    ReadArray();
}

void TCustomQelArray::ReadArraySlice(const std::vector<std::int32_t>& bounds) {
    CheckBounds(bounds);
    NarrowDesc narrow(*this, bounds);
    ReadArray();
}

// Writes size bytes from offset; with no buffer nothing happens. In cached mode the first put
// keeps the id, and later puts clear it, so the client creates a new array from the buffer.
void TCustomQelArray::PutArray(std::size_t offset, std::size_t size) {
    if (!FArrayBuffer) return;
    rtl::Assert(offset + size <= FArrayBufferSize, kUnit);
    if (FCached && !FFirstWrite) FArrayID = ISC_QUAD{};
    PutSlice(FArrayBuffer.get() + offset, size);
    // FModified and FFirstWrite change only after a successful put; a failing PutSlice throws from
    // Check first.
    FModified = false;
    FFirstWrite = false;
}

void TCustomQelArray::WriteArray() { PutArray(0, GetCachedSize()); }

void TCustomQelArray::WriteArraySlice(const std::vector<std::int32_t>& bounds) {
    if (!FArrayBuffer) return;
    CheckBounds(bounds);
    // The buffer holds the whole extent; the slice's elements are gathered in slice order first.
    const int itemSize = GetItemSize();
    // Example: cached bounds 1..3 × 1..4 and a slice 2..3 × 2..2 gather the elements at offsets 5
    // and 9 into a two-element buffer, in slice order.
    std::vector<std::uint8_t> slice(GetSliceSize(bounds));
    std::vector<std::int32_t> index = FirstIndex(bounds);
    std::size_t at = 0;
    do {
        std::memcpy(slice.data() + at, FArrayBuffer.get() + GetItemOffset(index), static_cast<std::size_t>(itemSize));
        at += static_cast<std::size_t>(itemSize);
    } while (NextIndex(index, bounds));
    // The id rule of PutArray applies here too. The descriptor is restored when the inner block
    // ends, and FModified is left as it was.
    if (FCached && !FFirstWrite) FArrayID = ISC_QUAD{};
    {
        NarrowDesc narrow(*this, bounds);
        PutSlice(slice.data(), slice.size());
    }
    FFirstWrite = false;
}

// Uncached, an emptied whole-extent buffer is written and dropped. Cached, the buffer is emptied
// in place with no write, and nothing happens without a buffer.
void TCustomQelArray::ClearArray() {
    if (!FCached) {
        AllocBuffer();
        try {
            WriteArray();
        } catch (...) {
            FreeBuffer();
            throw;
        }
        FreeBuffer();
    } else if (FArrayBuffer) {
        EmptyElements(FArrayBuffer.get(), FArrayBufferSize);
    }
}

// A zero id makes the put create a new array. The version value 2 is stored only by the adGDS7
// layout. In cached mode the emptied buffer stays.
void TCustomQelArray::CreateTemporaryArray() {
    AllocBuffer();
    FArrayID = ISC_QUAD{};
    FDescAccessor.SetDescVersion(2);
    WriteArray();
    if (!FCached) FreeBuffer();
}

void TCustomQelArray::AllocBuffer() {
    FreeBuffer();
    const std::size_t size = GetCachedSize();
    // At least one byte is allocated, so a zero-element extent still has a buffer (which GetIsNull
    // reads as not null), while FArrayBufferSize records the true size.
    FArrayBuffer = std::make_unique<std::uint8_t[]>(size == 0 ? 1 : size);
    FArrayBufferSize = size;
    EmptyElements(FArrayBuffer.get(), size);
}

// The server pads CHAR elements with blanks (zero bytes in OCTETS): zero bytes would be characters of their own (as
// many as bytes in a set of several bytes a character, more than the element holds).
void TCustomQelArray::EmptyElements(std::uint8_t* elements, std::size_t size) const noexcept {
    // The fill is blanks only for the fixed-text codes outside OCTETS. VARCHAR, CSTRING, numbers
    // and dates get zero bytes.
    const bool blanks =
        FArrayDesc && IsFixedText(FDescAccessor.GetDataType()) && FElementText.Charset != kCharsetOctets;
    std::memset(elements, blanks ? ' ' : 0, size);
}

void TCustomQelArray::FreeBuffer() noexcept {
    FArrayBuffer.reset();
    FArrayBufferSize = 0;
}

// Resizing keeps existing bounds and zero-fills new ones. The descriptor's count follows only when
// a descriptor is attached.
void TCustomQelArray::SetArrayDimensions(int value) {
    if (value < 0 || value > kMaxArrayDimensions) RaiseError(SArrayDimensionInvalid);
    FArrayDimensions = value;
    FArrayHighBounds.resize(static_cast<std::size_t>(value));
    FArrayLowBounds.resize(static_cast<std::size_t>(value));
    if (FArrayDesc) FDescAccessor.SetDimensions(static_cast<std::int16_t>(value));
}

void TCustomQelArray::CheckDimension(int dim) const {
    // Also refuses when the bound vectors no longer match the dimension count.
    if (static_cast<int>(FArrayHighBounds.size()) != FArrayDimensions ||
        static_cast<int>(FArrayLowBounds.size()) != FArrayDimensions || dim < 0 || dim >= FArrayDimensions)
        RaiseError(SArrayDimensionInvalid);
}

std::int32_t TCustomQelArray::GetArrayHighBound(int dim) const {
    CheckDimension(dim);
    return FArrayHighBounds[static_cast<std::size_t>(dim)];
}

// Bounds are kept as 32-bit values here but written to the descriptor as 16-bit fields.
void TCustomQelArray::SetArrayHighBound(int dim, std::int32_t value) {
    CheckDimension(dim);
    FArrayHighBounds[static_cast<std::size_t>(dim)] = value;
    if (FArrayDesc) FDescAccessor.SetHighBound(dim, static_cast<std::int16_t>(value));
}

std::int32_t TCustomQelArray::GetArrayLowBound(int dim) const {
    CheckDimension(dim);
    return FArrayLowBounds[static_cast<std::size_t>(dim)];
}

void TCustomQelArray::SetArrayLowBound(int dim, std::int32_t value) {
    CheckDimension(dim);
    FArrayLowBounds[static_cast<std::size_t>(dim)] = value;
    if (FArrayDesc) FDescAccessor.SetLowBound(dim, static_cast<std::int16_t>(value));
}

// The Cached* getters read the descriptor, which a NarrowDesc may narrow for a while. The Array*
// getters read the copies ApplyDesc made.
int TCustomQelArray::GetCachedDimensions() const noexcept { return FArrayDesc ? FDescAccessor.GetDimensions() : 0; }
std::int32_t TCustomQelArray::GetCachedHighBound(int dim) const noexcept { return FDescAccessor.GetHighBound(dim); }
std::int32_t TCustomQelArray::GetCachedLowBound(int dim) const noexcept { return FDescAccessor.GetLowBound(dim); }

std::uint16_t TCustomQelArray::GetItemVarType() const {
    rtl::Assert(FArrayDesc != nullptr, kUnit);
    std::uint16_t varType = 0;
    core::TDataType dataType = 0;
    int size = 0;
    GetItemType(FDescAccessor, varType, dataType, size);
    return varType;
}

// The descriptor keeps the scale negative. Reads return its magnitude, and SetItemScale stores
// -|value|, so 2 and -2 both store -2.
int TCustomQelArray::GetItemScale() const noexcept { return FArrayDesc ? std::abs(FDescAccessor.GetScale()) : 0; }
void TCustomQelArray::SetItemScale(int value) noexcept {
    if (FArrayDesc) FDescAccessor.SetScale(static_cast<std::int8_t>(-std::abs(value)));
}
int TCustomQelArray::GetItemSize() const {
    rtl::Assert(FArrayDesc != nullptr, kUnit);
    return ElementBytes(FDescAccessor);
}
// This sets the declared byte length; GetItemSize adds the VARCHAR prefix on top of it.
void TCustomQelArray::SetItemSize(int value) noexcept {
    if (FArrayDesc) FDescAccessor.SetLength(static_cast<std::uint16_t>(value));
}

// An empty or inverted extent counts as zero elements, giving size 0. With no dimensions the
// product is one element.
std::size_t TCustomQelArray::GetArraySize() const {
    std::size_t count = 1;
    for (int d = 0; d < FArrayDimensions; ++d) {
        const std::int32_t extent = FArrayHighBounds[static_cast<std::size_t>(d)] - FArrayLowBounds[static_cast<std::size_t>(d)] + 1;
        count *= static_cast<std::size_t>(extent > 0 ? extent : 0);
    }
    return count * static_cast<std::size_t>(GetItemSize());
}

// Flat low,high pairs per dimension, read from the descriptor; empty when no descriptor is
// attached.
std::vector<std::int32_t> TCustomQelArray::CachedBounds() const {
    std::vector<std::int32_t> bounds;
    for (int d = 0; d < GetCachedDimensions(); ++d) {
        bounds.push_back(GetCachedLowBound(d));
        bounds.push_back(GetCachedHighBound(d));
    }
    return bounds;
}

std::size_t TCustomQelArray::GetCachedSize() const { return GetSliceSize(CachedBounds()); }

// Example: {1,3, 0,4} gives 3 × 5 = 15 elements. An empty list gives 1, and an inverted pair gives
// 0.
std::size_t TCustomQelArray::GetItemCount(const std::vector<std::int32_t>& bounds) const {
    std::size_t count = 1;
    for (std::size_t k = 0; k + 1 < bounds.size(); k += 2) {
        const std::int32_t extent = bounds[k + 1] - bounds[k] + 1;
        count *= static_cast<std::size_t>(extent > 0 ? extent : 0);
    }
    return count;
}

std::size_t TCustomQelArray::GetSliceSize(const std::vector<std::int32_t>& bounds) const {
    return GetItemCount(bounds) * static_cast<std::size_t>(GetItemSize());
}

// Row-major offset against the descriptor's bounds. Example with bounds 1..3 × 0..4 and index
// {2,3}: (2-1)·5 + 3 = 8 elements, times the item size. The indices must already lie within the
// bounds.
std::size_t TCustomQelArray::GetItemOffset(const std::vector<std::int32_t>& indices) const {
    std::size_t pos = 0;
    for (std::size_t d = 0; d < indices.size(); ++d) {
        const int dim = static_cast<int>(d);
        const std::int32_t extent = GetCachedHighBound(dim) - GetCachedLowBound(dim) + 1;
        pos = pos * static_cast<std::size_t>(extent) + static_cast<std::size_t>(indices[d] - GetCachedLowBound(dim));
    }
    return pos * static_cast<std::size_t>(GetItemSize());
}

// Null means neither an id nor a buffer, so a cached array with edits but no stored id is not
// null.
bool TCustomQelArray::GetIsNull() const {
    return FArrayID.gds_quad_high == 0 && FArrayID.gds_quad_low == 0 && !FArrayBuffer;
}

// Drops both id and buffer; the descriptor stays.
void TCustomQelArray::SetIsNull() {
    FArrayID = ISC_QUAD{};
    FreeBuffer();
}

void TCustomQelArray::Assign(const TCustomQelArray& source) {
    if (&source == this) return;
    // Handles, names, id and the cache flag are copied as they are.
    FCached = source.FCached;
    FDbHandle = source.FDbHandle;
    FTrHandle = source.FTrHandle;
    FTableName = source.FTableName;
    FColumnName = source.FColumnName;
    FArrayID = source.FArrayID;
    // A descriptor of the source's type is shared, with a reference to the type that keeps it alive;
    // one the source allocated itself is copied, since it goes with the source.
    SetObjectType(source.FObjectType);
    if (source.FNativeDesc) {
        const auto length = static_cast<std::size_t>(ARRAYDESC_LENGTH(source.FADType));
        auto copy = std::make_unique<std::uint8_t[]>(length);
        std::memcpy(copy.get(), source.FNativeDesc.get(), length);
        FADType = source.FADType;
        // The accessor must point at the copy before SetArrayDesc adapts and applies it.
        // FNativeDesc takes the copy only afterwards, because SetArrayDesc frees any owned
        // descriptor other than the one passed.
        FDescAccessor = TDescAccessor(copy.get(), FADType);
        SetArrayDesc(copy.get());
        FNativeDesc = std::move(copy);
    } else {
        SetArrayDesc(source.FArrayDesc);
    }
    // A buffer of the same size as the source's is reused and overwritten; a buffer of another
    // size is dropped first.
    if (FArrayBufferSize != source.FArrayBufferSize) FreeBuffer();
    if (source.FArrayBuffer) {
        if (!FArrayBuffer) {
            FArrayBuffer = std::make_unique<std::uint8_t[]>(source.FArrayBufferSize == 0 ? 1 : source.FArrayBufferSize);
            FArrayBufferSize = source.FArrayBufferSize;
        }
        std::memcpy(FArrayBuffer.get(), source.FArrayBuffer.get(), source.FArrayBufferSize);
    }
}

// Pairs are checked against the descriptor's bounds. Fewer pairs than dimensions pass, and more
// raise SArrayDimensionsDiffer. A pair whose low exceeds its high passes here and counts as zero
// elements in GetItemCount.
void TCustomQelArray::CheckBounds(const std::vector<std::int32_t>& bounds) const {
    for (std::size_t k = 0; k + 1 < bounds.size(); k += 2) {
        const int dim = static_cast<int>(k / 2);
        if (dim >= GetCachedDimensions()) RaiseError(SArrayDimensionsDiffer);
        if (bounds[k] < GetCachedLowBound(dim)) RaiseError(SArrayLowBoundOutOfBounds, rtl::IntToStr(bounds[k]));
        if (bounds[k + 1] > GetCachedHighBound(dim))
            RaiseError(SArrayHighBoundOutOfBounds, rtl::IntToStr(bounds[k + 1]));
    }
}

void TCustomQelArray::CheckCachedIndices(const std::vector<std::int32_t>& indices) const {
    // Requires exactly one index per dimension, checked against the descriptor's bounds, from
    // which the cached offsets are computed.
    if (static_cast<int>(indices.size()) != GetCachedDimensions()) RaiseError(SArrayDimensionsDiffer);
    for (std::size_t d = 0; d < indices.size(); ++d) {
        const int dim = static_cast<int>(d);
        if (indices[d] < GetCachedLowBound(dim) || indices[d] > GetCachedHighBound(dim)) RaiseIndexOutOfBounds(indices[d]);
    }
}

void TCustomQelArray::CheckArrayIndices(const std::vector<std::int32_t>& indices) const {
    // The uncached checks use the copies ApplyDesc made, not the descriptor's fields.
    if (static_cast<int>(indices.size()) != FArrayDimensions) RaiseError(SArrayDimensionsDiffer);
    for (std::size_t d = 0; d < indices.size(); ++d)
        if (indices[d] < FArrayLowBounds[d] || indices[d] > FArrayHighBounds[d]) RaiseIndexOutOfBounds(indices[d]);
}

// Dates and times to the fraction of a second that the runtime's date-time keeps, as columns read them.
rtl::Variant TCustomQelArray::BufItemToVariant(const std::uint8_t* item) const {
    // Scaled integers become doubles first, so a scale -2 element holding 12345 reads as 123.45.
    if (IsScaledElement()) return rtl::Variant(ScaledElementValue(item));
    switch (FDescAccessor.GetDataType()) {
        case blrLong: return rtl::Variant(Load<std::int32_t>(item));
        case blrShort: return rtl::Variant(Load<std::int16_t>(item));
        case blrFloat: return rtl::Variant(Load<float>(item));
        case blrDouble: return rtl::Variant(Load<double>(item));
        case blrInt64: return rtl::Variant(Load<std::int64_t>(item));
        // The 16-bit boolean is true only when it holds exactly 1; the one-byte code is true for
        // any nonzero byte.
        case blrBoolean: return rtl::Variant(Load<std::int16_t>(item) == 1);
        case blrBool: return rtl::Variant(item[0] != 0);
        case blrSqlDate: return rtl::Variant::FromDate(SQLDateToDateTime(Load<ISC_DATE>(item)));
        case blrSqlTime: return rtl::Variant::FromDate(SQLTimeToDateTime(Load<ISC_TIME>(item)));
        case blrTimestamp: return rtl::Variant::FromDate(SQLTimeStampToDateTime(Load<ISC_TIMESTAMP>(item)));
        case blrText:
        case blrText2:
        case blrCString:
        case blrCString2:
        case blrVarying:
        // Text goes out as a narrow variant holding the UTF-8 that ElementUtf8 makes.
        case blrVarying2: return rtl::Variant::FromAnsi(ElementUtf8(item));
        default: return rtl::Variant();
    }
}

std::string TCustomQelArray::ElementUtf8(const std::uint8_t* item) const {
    const std::uint8_t type = FDescAccessor.GetDataType();
    const auto length = static_cast<std::size_t>(FDescAccessor.GetLength());
    const auto* raw = reinterpret_cast<const char*>(item);
    // A CHAR element is its bytes; the others end at a zero byte (a VARCHAR's within its two more).
    const bool fixed = IsFixedText(type);
    // Example: a VARCHAR of length 10 is scanned for a zero byte over 12 bytes, while a CHAR of 10
    // takes all 10.
    const std::size_t bytes =
        fixed ? length : strnlen(raw, type == blrVarying || type == blrVarying2 ? length + 2 : length);
    std::string text;
    // Converted text is decoded from the connection's set into a buffer of kMaxUtf8PerByte bytes
    // per input byte, then trimmed to what ToUtf8 wrote.
    if (FElementText.Converted) {
        text.resize(bytes * TClientCharset::kMaxUtf8PerByte);
        text.resize(ClientCharsetOf(FConnection).ToUtf8(item, bytes, text.data(), text.size()));
    } else {
        text.assign(raw, bytes);
    }
    // Only padded fixed-text elements with a known character count go on to trimming and padding.
    if (!fixed || !FElementText.Padded || FElementText.Chars <= 0) return text;
    // The engine pads an element to its bytes: only padding goes, down to the column's characters. Where the
    // connection's set takes more bytes than the element's, the engine drops blanks to fit: they come back.
    text.resize(static_cast<std::size_t>(
        Utf8FixedTextBytes(text.data(), static_cast<int>(text.size()), FElementText.Chars)));
    // Blanks are added until the text reaches Chars characters or fills the room, counted in
    // UTF-16 units when wide and in bytes otherwise. For example, Chars 5 and "ab" give "ab" plus
    // three blanks when the room allows.
    const auto room = static_cast<std::size_t>(FElementText.Room);
    for (std::size_t chars = Utf8Chars(text);
         chars < static_cast<std::size_t>(FElementText.Chars) &&
         (FElementText.Wide ? Utf16Units(text) : text.size()) < room;
         ++chars)
        text += ' ';
    return text;
}

// Names the element for messages. With indices it reads like "Element COL[2][3]"; without them,
// the given attribute name is appended as it is.
std::u16string TCustomQelArray::ElementText(const std::vector<std::int32_t>* indices, std::u16string_view name) const {
    std::u16string text = u"Element " + FColumnName;
    if (!indices) return text + std::u16string(name);
    for (std::int32_t i : *indices) text += u"[" + rtl::IntToStr(i) + u"]";
    return text;
}

void TCustomQelArray::StoreElementText(std::u16string_view text, std::uint8_t* item,
                                       const std::vector<std::int32_t>* indices, std::u16string_view name) const {
    // In the set the connection speaks; NONE and OCTETS elements take the text's UTF-8 as it is, as their columns do.
    const TClientCharset& charset = FElementText.Converted ? ClientCharsetOf(FConnection) : TClientCharset::Bytes();
    // The character count leaves out trailing blanks, so the limits by characters judge the text
    // without them.
    PutElementBytes(charset.Encode(text), CharactersBeforeBlanks(text), text, item, indices, name);
}

void TCustomQelArray::PutElementBytes(std::string_view bytes, std::size_t chars, std::u16string_view shown,
                                      std::uint8_t* item, const std::vector<std::int32_t>* indices,
                                      std::u16string_view name) const {
    // Checks a text's bytes against the declared characters, in the connection's set and in the
    // element's set, and against the element's byte length. A failure raises EConvertError naming
    // the element. The bytes then go over a freshly emptied item, never more than the element
    // holds.
    const auto length = static_cast<std::size_t>(FDescAccessor.GetLength());
    const int set = FElementText.Charset;
    const bool binary = set == kCharsetNone || set == kCharsetOctets;
    auto refuse = [&](const std::u16string& reason) {
        throw rtl::EConvertError(ElementText(indices, name) + u": the text \"" + std::u16string(shown) + u"\" " + reason);
    };
    // The engine drops blanks beyond a text's type without a word, but in OCTETS, where they are bytes like others.
    std::string_view kept = bytes;
    if (set != kCharsetOctets)
        while (!kept.empty() && kept.back() == ' ') kept.remove_suffix(1);
    // declared is 0 when the character count is unknown; that skips the character checks and
    // leaves only the byte-length check.
    const auto declared = static_cast<std::size_t>(std::max(FElementText.Chars, 0));
    // A text of a type of the declared characters of a set: its characters, or its bytes in that set.
    auto limit = [&](int setId, std::size_t setBytes) {
        // Sets that limit characters compare the character count with declared; the others compare
        // bytes with declared times bytes per character, so 10 declared in a 3-byte set allow 30
        // bytes.
        const TEngineCharset* info = EngineCharsetById(setId);
        const std::size_t most = LimitsCharacters(setId) ? declared : declared * (info ? info->bytesPerChar : 1);
        const std::size_t actual = LimitsCharacters(setId) ? chars : setBytes;
        if (actual > most)
            refuse(u"is too long for its element: string right truncation, expected length " +
                   rtl::IntToStr(static_cast<std::int64_t>(most)) + u", actual " +
                   rtl::IntToStr(static_cast<std::int64_t>(actual)));
    };
    // A connection set below zero, NONE or OCTETS counts as speaking bytes, and the check in the
    // connection's set is skipped.
    const int spoken = ClientCharsetOf(FConnection).Id();
    const bool speaksBytes = spoken == kCharsetNone || spoken == kCharsetOctets || spoken < 0;
    if (declared > 0 && !binary) {
        // The engine takes a value for a column as one of the column's type in the connection's set (a NONE
        // connection's as one of the column's own set), then as the column's.
        if (!speaksBytes) limit(spoken, kept.size());
        if (set >= 0) {
            std::size_t inSet = 0;  // not known: the engine judges
            const TEngineCharset* info = EngineCharsetById(set);
            // How many bytes the text takes in the element's set: its own bytes where they already
            // count, its characters for a one-byte set, or an encoding through the set's code
            // page. With none of these it stays 0 and the limit passes.
            if (LimitsCharacters(set) || speaksBytes || set == spoken) {
                inSet = kept.size();
            } else if (info && info->bytesPerChar == 1) {
                inSet = chars;
            } else if (const auto page = EngineCodePage(set)) {
                std::u16string_view text = shown;
                while (!text.empty() && text.back() == u' ') text.remove_suffix(1);
                // The buffer allows MaxCharBytes per UTF-16 unit of the text without its trailing
                // blanks.
                std::string encoded(text.size() * static_cast<std::size_t>(page->MaxCharBytes()), '\0');
                inSet = page->FromUtf16(text, encoded.data(), encoded.size());
            }
            limit(set, inSet);
        }
    }
    // The length check uses the text without trailing blanks, so blanks past the element's bytes
    // do not make it fail; they are cut below.
    if (kept.size() > length)
        refuse(u"does not fit the " + rtl::IntToStr(static_cast<std::int64_t>(length)) +
               u" bytes of its array element in the connection's character set");
    // Blanks beyond the parameter's type, and then beyond the element's bytes, go as the engine drops them.
    std::size_t n = bytes.size();
    // n keeps trailing blanks up to the parameter's room. In a set that limits characters the room
    // is the kept bytes plus one byte per missing character, so declared 5, chars 3 and 3 kept
    // bytes give 5. In other sets it is declared times bytes per character.
    if (declared > 0 && !binary && !speaksBytes) {
        const TEngineCharset* info = EngineCharsetById(spoken);
        const std::size_t room = LimitsCharacters(spoken) ? kept.size() + (declared - std::min(chars, declared))
                                                          : declared * (info ? info->bytesPerChar : 1);
        n = std::min(n, std::max(room, kept.size()));
    }
    n = std::min(n, length);
    // CHAR elements are padded as the engine pads them; the others end at a zero byte.
    EmptyElements(item, static_cast<std::size_t>(GetItemSize()));
    if (n) std::memcpy(item, bytes.data(), n);
}

// Walks the first attribute down through nested object types, one per level, so levels 2 returns
// the ELEMENT attribute of the first nested type. Each level must have an object type with
// attributes, which is asserted.
core::TAttribute* TCustomQelArray::LeafAttribute(std::size_t levels) const {
    core::TObjectType* type = FObjectType;
    rtl::Assert(type != nullptr && type->GetAttributeCount() > 0, kUnit);
    core::TAttribute* attribute = type->GetAttributes(0);
    for (std::size_t k = 1; k < levels; ++k) {
        type = attribute->ObjectType();
        rtl::Assert(type != nullptr && type->GetAttributeCount() > 0, kUnit);
        attribute = type->GetAttributes(0);
    }
    return attribute;
}

void TCustomQelArray::PutElementText(std::u16string_view name, const std::uint8_t* item, void* buffer,
                                     std::size_t size) const {
    // A text the connection's set does not read, or that is not UTF-8 where UTF-8 is read, is refused naming
    // the element, as a column's is.
    auto refuse = [&](const std::u16string& reason) -> void {
        throw rtl::EConvertError(u"Element " + FColumnName + std::u16string(name) + u": " + reason);
    };
    std::string text;
    try {
        // Conversion errors from the connection's set come back as EConvertError naming the
        // element.
        text = ElementUtf8(item);
    } catch (const rtl::EConvertError& e) {
        refuse(e.message());
    }
    const auto room = static_cast<std::size_t>(FElementText.Room);
    if (FElementText.Wide) {
        std::vector<char16_t> wide(text.size() + 1);
        int units = 0;
        try {
            // The result is taken as bytes that include a terminator, so a return of 8 gives 3
            // units. The size passed is the wide buffer's size in bytes.
            units = Utf8ToWs(text.data(), static_cast<int>(text.size()), wide.data(),
                             static_cast<int>(wide.size() * 2), true) / 2 - 1;
        } catch (const EMalformedUtf8& e) {
            refuse(e.message());
        }
        while (units > 0 && static_cast<std::size_t>(units) > room && wide[units - 1] == u' ') --units;
        // Only trailing blanks beyond Room are dropped. Any other excess over Room, or a text plus
        // terminator larger than the attribute's buffer, is refused rather than cut.
        if (static_cast<std::size_t>(units) > room || (static_cast<std::size_t>(units) + 1) * 2 > size)
            refuse(u"its text is longer than " + rtl::IntToStr(static_cast<std::int64_t>(room)) + u" characters");
        std::memcpy(buffer, wide.data(), static_cast<std::size_t>(units) * 2);
        static_cast<char16_t*>(buffer)[units] = 0;
        return;
    }
    // Narrow text follows the same rule in bytes and ends with a zero byte.
    std::size_t n = text.size();
    while (n > room && text[n - 1] == ' ') --n;
    if (n > room || n + 1 > size)
        refuse(u"its text is longer than " + rtl::IntToStr(static_cast<std::int64_t>(room)) + u" bytes");
    std::memcpy(buffer, text.data(), n);
    static_cast<char*>(buffer)[n] = 0;
}

// An empty or null value leaves the element as it is. Numbers of any kind are converted (a value
// outside the element's range raises), so that no value is dropped silently for its variant kind.
void TCustomQelArray::VariantToBufItem(const rtl::Variant& value, std::uint8_t* item,
                                       const std::vector<std::int32_t>& indices) const {
    const std::uint8_t type = FDescAccessor.GetDataType();
    // A text element takes null or empty as an empty text, which stores an emptied element; the
    // other types keep their element on null.
    if (IsTextType(type)) {
        StoreElementText(value.isEmptyOrNull() ? std::u16string() : value.toString(), item, &indices, {});
        return;
    }
    if (value.isEmptyOrNull()) return;
    if (IsScaledElement()) {
        StoreScaledElement(value, item, &indices, {});
        return;
    }
    switch (type) {
        case blrLong: Store(item, value.toInt32()); break;
        case blrShort: {
            // A 16-bit element is range-checked, so 40000 raises EOverflow instead of wrapping.
            const std::int32_t v = value.toInt32();
            if (v < std::numeric_limits<std::int16_t>::min() || v > std::numeric_limits<std::int16_t>::max())
                throw rtl::EOverflow(u"Value " + rtl::IntToStr(v) + u" is out of the range of a 16-bit element");
            Store(item, static_cast<std::int16_t>(v));
            break;
        }
        case blrFloat: Store(item, static_cast<float>(value.toDouble())); break;
        case blrDouble: Store(item, value.toDouble()); break;
        // BIGINT goes through StoreWholeElement, so a text keeps every digit.
        case blrInt64: StoreWholeElement(value, item, indices); break;
        case blrBoolean: Store(item, static_cast<std::int16_t>(value.toBool() ? 1 : 0)); break;
        case blrBool: item[0] = value.toBool() ? 1 : 0; break;
        case blrSqlDate: {
            ISC_DATE d;
            DateTimeToSQLDate(d, value.toDateTime());
            Store(item, d);
            break;
        }
        case blrSqlTime: {
            ISC_TIME t;
            DateTimeToSQLTime(t, value.toDateTime());
            Store(item, t);
            break;
        }
        case blrTimestamp: {
            ISC_TIMESTAMP ts;
            DateTimeToSQLTimeStamp(ts, value.toDateTime());
            Store(item, ts);
            break;
        }
        default: throw rtl::Exception(std::u16string(core::CoreMessageText(core::SDataTypeNotSupported)));
    }
}

bool TCustomQelArray::IsScaledElement() const noexcept {
    return FArrayDesc && IsScaledType(FDescAccessor.GetDataType(), FDescAccessor.GetScale());
}

// As the engine makes a double of a scaled integer: the integer's double divided by the power of ten.
double TCustomQelArray::ScaledElementValue(const std::uint8_t* item) const noexcept {
    // Any scale beyond 22 places uses 1e22, the last entry of the table.
    std::int64_t v = 0;
    switch (FDescAccessor.GetDataType()) {
        case blrShort: v = Load<std::int16_t>(item); break;
        case blrLong: v = Load<std::int32_t>(item); break;
        default: v = Load<std::int64_t>(item); break;
    }
    const int places = std::min(std::abs(FDescAccessor.GetScale()), static_cast<int>(std::size(kPowersOfTen)) - 1);
    return static_cast<double>(v) / kPowersOfTen[places];
}

void TCustomQelArray::StoreScaledElement(const rtl::Variant& value, std::uint8_t* item,
                                         const std::vector<std::int32_t>* indices, std::u16string_view name) const {
    // A double becomes its shortest decimal text before scaling, so 12.5 is read as "12.5": its
    // decimal digits are scaled, not its binary value. The BCD is then fitted to an integer of the
    // element's bytes.
    const int places = std::abs(FDescAccessor.GetScale());
    const int bytes = static_cast<int>(FDescAccessor.GetLength());
    // A number as its decimal text: a double as the shortest one that reads as it, a text as it is.
    std::string text;
    rtl::TBcd bcd{};
    rtl::TDecimalText read = rtl::TDecimalText::Read;
    switch (value.kind()) {
        case rtl::varSingle:
        case rtl::varDouble: {
            const double d = value.toDouble();
            text = value.kind() == rtl::varSingle ? rtl::ShortestText(static_cast<float>(d)) : rtl::ShortestText(d);
            read = rtl::DecimalTextToBcd(text, places, bcd);
            break;
        }
        case rtl::varString:
        case rtl::varUString:
        case rtl::varOleStr:
            text = rtl::Utf16ToUtf8(value.toString());
            read = rtl::DecimalTextToBcd(text, places, bcd);
            break;
        // Other kinds, such as integers and BCD, convert straight to BCD; their text serves only
        // the message.
        default:
            bcd = value.toBcd();
            text = rtl::Utf16ToUtf8(rtl::BcdToStr(bcd));
            break;
    }
    std::int64_t v = 0;
    // A text that is no number, or a value that does not fit, is refused with the element named;
    // noNumber picks the wording.
    if (read != rtl::TDecimalText::Read || !BcdToDBDecimal(bcd, places, bytes, v))
        RefuseNumber(indices, name, text, read == rtl::TDecimalText::NoNumber);
    // The checked integer is stored at the element's own width.
    switch (FDescAccessor.GetDataType()) {
        case blrShort: Store(item, static_cast<std::int16_t>(v)); break;
        case blrLong: Store(item, static_cast<std::int32_t>(v)); break;
        default: Store(item, v); break;
    }
}

void TCustomQelArray::RefuseNumber(const std::vector<std::int32_t>* indices, std::u16string_view name,
                                   const std::string& text, bool noNumber) const {
    // The width in the message comes from the length: a 4-byte element with scale -2 reads "32-bit
    // integers of 2 decimal places".
    const int places = std::abs(FDescAccessor.GetScale());
    throw rtl::EConvertError(ElementText(indices, name) + u": the value " + rtl::Utf8ToUtf16(text) +
                             (noNumber ? u" is no number for its element, " : u" is beyond its element, ") +
                             rtl::IntToStr(FDescAccessor.GetLength() * 8) + u"-bit integers" +
                             (places ? u" of " + rtl::IntToStr(places) + u" decimal places" : u""));
}

// A text with every digit, as a column takes it (a double would lose those beyond 53 bits), and a double's whole
// value, rounded half away from zero; neither beyond the 64-bit integers.
void TCustomQelArray::StoreWholeElement(const rtl::Variant& value, std::uint8_t* item,
                                        const std::vector<std::int32_t>& indices) const {
    // Texts and FMTBcd values take the scaled path with zero places, keeping the digits a double
    // would lose.
    if (value.isString() || value.kind() == rtl::varFMTBcd) {
        StoreScaledElement(value, item, &indices, {});
        return;
    }
    // Other non-floating kinds convert through toInt64 directly.
    if (value.kind() != rtl::varSingle && value.kind() != rtl::varDouble) {
        Store(item, value.toInt64());
        return;
    }
    const double d = value.toDouble();
    std::int64_t whole = 0;
    // NaN and infinities are reported as no number; finite values beyond the 64-bit range are
    // reported as beyond the element.
    if (!rtl::ScaledFloatToInt64(d, 0, INT64_MIN, INT64_MAX, whole))
        RefuseNumber(&indices, {}, rtl::ShortestText(d), !std::isfinite(d));
    Store(item, whole);
}

// Builds a variant array with the given bounds and fills it in row-major order from consecutive
// items. The buffer must hold the slice packed, as GetSlice and the cached gather make it.
rtl::VarArray TCustomQelArray::BufToVarArray(const std::vector<std::int32_t>& bounds, const std::uint8_t* buffer) const {
    CheckBounds(bounds);
    std::vector<rtl::VarArrayBound> varBounds;
    for (std::size_t k = 0; k + 1 < bounds.size(); k += 2) varBounds.push_back({bounds[k], bounds[k + 1]});
    rtl::VarArray result(std::move(varBounds), GetItemVarType());
    // A zero-element array returns before the walk, since FirstIndex would name no element.
    if (result.ElementCount() == 0) return result;
    const auto itemSize = static_cast<std::size_t>(GetItemSize());
    std::vector<std::int32_t> index = FirstIndex(bounds);
    const std::uint8_t* p = buffer;
    do {
        result.At(index) = BufItemToVariant(p);
        p += itemSize;
    } while (NextIndex(index, bounds));
    return result;
}

void TCustomQelArray::VarArrayToBuf(const rtl::VarArray& value, std::uint8_t* buffer,
                                    const std::vector<std::int32_t>& bufferBounds) const {
    // The buffer is laid out for bufferBounds; every element of the variant array goes to its index.
    std::vector<std::int32_t> valueBounds;
    for (const auto& b : value.Bounds()) {
        valueBounds.push_back(b.low);
        valueBounds.push_back(b.high);
    }
    if (value.ElementCount() == 0) return;
    const auto itemSize = static_cast<std::size_t>(GetItemSize());
    std::vector<std::int32_t> index = FirstIndex(valueBounds);
    do {
        // The position is computed against the buffer's bounds, not the variant's: with buffer
        // bounds 1..3, variant index 2 lands at element 1. Every index must lie within
        // bufferBounds.
        std::size_t pos = 0;
        for (std::size_t d = 0; d < index.size(); ++d) {
            const std::int32_t extent = bufferBounds[2 * d + 1] - bufferBounds[2 * d] + 1;
            pos = pos * static_cast<std::size_t>(extent) + static_cast<std::size_t>(index[d] - bufferBounds[2 * d]);
        }
        VariantToBufItem(value.At(index), buffer + pos * itemSize, index);
    } while (NextIndex(index, valueBounds));
}

// Uncached, every call reads the whole array and frees the buffer afterwards. Cached, a buffer
// once read is reused.
rtl::VarArray TCustomQelArray::GetItems() {
    if (!FCached || !FArrayBuffer) ReadArray();
    rtl::VarArray result;
    try {
        result = BufToVarArray(CachedBounds(), FArrayBuffer.get());
    } catch (...) {
        if (!FCached) FreeBuffer();
        throw;
    }
    if (!FCached) FreeBuffer();
    return result;
}

void TCustomQelArray::SetItems(const rtl::Variant& value) {
    // Null or empty clears the array; a variant that is not an array raises.
    if (value.isEmptyOrNull()) {
        ClearArray();
        return;
    }
    if (const rtl::VarArray* items = value.varArray()) {
        SetItems(*items);
        return;
    }
    RaiseError(SVariantNotArray);
}

void TCustomQelArray::SetItems(const rtl::VarArray& value) {
    // Extents must match per dimension, though the bounds themselves may differ.
    if (value.DimCount() != GetCachedDimensions()) RaiseError(SArrayDimensionsDiffer);
    for (int d = 0; d < value.DimCount(); ++d)
        if (value.Bounds()[static_cast<std::size_t>(d)].extent() != GetCachedHighBound(d) - GetCachedLowBound(d) + 1)
            RaiseError(SArrayDimensionInvalid);
    // Without a cached buffer, a fresh emptied one is used and no element is read first, since the
    // whole array is replaced.
    if (!FCached || !FArrayBuffer) AllocBuffer();
    // The variant array may use other bounds of the same extents: its elements go by position.
    rtl::VarArray shifted(value);
    std::vector<std::int32_t> bounds = CachedBounds();
    {
        std::vector<rtl::VarArrayBound> b;
        for (std::size_t k = 0; k + 1 < bounds.size(); k += 2) b.push_back({bounds[k], bounds[k + 1]});
        rtl::VarArray moved(std::move(b), value.ElementKind());
        std::vector<std::int32_t> from(value.Bounds().size());
        std::vector<std::int32_t> fromBounds;
        for (const auto& vb : value.Bounds()) {
            fromBounds.push_back(vb.low);
            fromBounds.push_back(vb.high);
        }
        // Example: a variant over 0..2 copied to bounds 1..3 moves element 0 to 1, 1 to 2 and 2 to
        // 3, with to and from advancing together.
        if (value.ElementCount() != 0) {
            from = FirstIndex(fromBounds);
            std::vector<std::int32_t> to = FirstIndex(bounds);
            do {
                moved.At(to) = value.At(from);
                NextIndex(to, bounds);
            } while (NextIndex(from, fromBounds));
        }
        shifted = std::move(moved);
    }
    try {
        VarArrayToBuf(shifted, FArrayBuffer.get(), bounds);
        // Uncached, the whole buffer is written at once and dropped. Cached, it is only marked
        // modified, for WriteArray to put.
        if (!FCached) WriteArray();
    } catch (...) {
        if (!FCached) FreeBuffer();
        throw;
    }
    if (!FCached) {
        FreeBuffer();
    } else {
        FModified = true;
    }
}

rtl::VarArray TCustomQelArray::GetItemsSlice(const std::vector<std::int32_t>& bounds) {
    CheckBounds(bounds);
    if (static_cast<int>(bounds.size()) != 2 * GetCachedDimensions()) RaiseError(SArrayDimensionsDiffer);
    // Cached, the slice is gathered from the whole-extent buffer, which is read first if missing,
    // and no further client call follows.
    if (FCached) {
        if (!FArrayBuffer) ReadArray();
        std::vector<std::uint8_t> slice(GetSliceSize(bounds));
        std::vector<std::int32_t> index = FirstIndex(bounds);
        std::size_t at = 0;
        const auto itemSize = static_cast<std::size_t>(GetItemSize());
        do {
            std::memcpy(slice.data() + at, FArrayBuffer.get() + GetItemOffset(index), itemSize);
            at += itemSize;
        } while (NextIndex(index, bounds));
        return BufToVarArray(bounds, slice.data());
    }
    // Only the slice travels: the descriptor is narrowed for the read.
    std::vector<std::uint8_t> slice(GetSliceSize(bounds));
    {
        NarrowDesc narrow(*this, bounds);
        GetSlice(slice.data(), slice.size());
    }
    return BufToVarArray(bounds, slice.data());
}

// The variant's own bounds name the slice, so its indices must lie within the array's.
void TCustomQelArray::SetItemsSlice(const rtl::VarArray& value) {
    std::vector<std::int32_t> bounds;
    for (const auto& b : value.Bounds()) {
        bounds.push_back(b.low);
        bounds.push_back(b.high);
    }
    if (value.DimCount() != GetCachedDimensions()) RaiseError(SArrayDimensionsDiffer);
    CheckBounds(bounds);
    // Cached, the stored array is read first when an id exists, so elements outside the slice keep
    // their values; without an id an emptied buffer is used.
    if (FCached) {
        if (!FArrayBuffer) {
            if (FArrayID.gds_quad_high != 0 || FArrayID.gds_quad_low != 0) ReadArray();
            else AllocBuffer();
        }
        VarArrayToBuf(value, FArrayBuffer.get(), CachedBounds());
        FModified = true;
        return;
    }
    // Uncached, the slice is packed in its own bounds and put through a narrowed descriptor; the
    // id is not cleared here, though FFirstWrite still turns false.
    std::vector<std::uint8_t> slice(GetSliceSize(bounds));
    VarArrayToBuf(value, slice.data(), bounds);
    NarrowDesc narrow(*this, bounds);
    PutSlice(slice.data(), slice.size());
    FFirstWrite = false;
}

rtl::Variant TCustomQelArray::GetItemValue(const std::vector<std::int32_t>& indices) {
    // Uncached, just the one element is read through a one-element descriptor, so offset 0 of the
    // buffer is the element. The buffer is freed on success and on failure alike.
    if (!FCached) {
        CheckArrayIndices(indices);
        rtl::Variant result;
        try {
            ReadArrayItem(indices);
            result = BufItemToVariant(FArrayBuffer.get());
        } catch (...) {
            FreeBuffer();
            throw;
        }
        FreeBuffer();
        return result;
    }
    // Cached reads index the whole-extent buffer by offset.
    CheckCachedIndices(indices);
    if (!FArrayBuffer) ReadArray();
    return BufItemToVariant(FArrayBuffer.get() + GetItemOffset(indices));
}

void TCustomQelArray::SetItemValue(const std::vector<std::int32_t>& indices, const rtl::Variant& value) {
    if (!FCached) {
        CheckArrayIndices(indices);
        // Uncached, AllocBuffer sizes the buffer from the narrowed descriptor, so it holds one
        // element, which is put at once.
        std::vector<std::int32_t> bounds;
        for (std::int32_t i : indices) {
            bounds.push_back(i);
            bounds.push_back(i);
        }
        CheckBounds(bounds);
        NarrowDesc narrow(*this, bounds);
        try {
            AllocBuffer();
            VariantToBufItem(value, FArrayBuffer.get(), indices);
            PutArray(0, static_cast<std::size_t>(GetItemSize()));
        } catch (...) {
            FreeBuffer();
            throw;
        }
        FreeBuffer();
        return;
    }
    CheckCachedIndices(indices);
    // The stored elements are read first when there are any, so that the whole-array write that
    // follows does not zero them.
    if (!FArrayBuffer) {
        if (FArrayID.gds_quad_high != 0 || FArrayID.gds_quad_low != 0) ReadArray();
        else AllocBuffer();
    }
    VariantToBufItem(value, FArrayBuffer.get() + GetItemOffset(indices), indices);
    // Cached edits stay in the buffer until a write; FModified records that some exist.
    FModified = true;
}

// Both string getters return the variant's text unchanged.
std::u16string TCustomQelArray::GetItemAsString(const std::vector<std::int32_t>& indices) {
    return GetItemValue(indices).toString();
}
std::u16string TCustomQelArray::GetItemAsWideString(const std::vector<std::int32_t>& indices) {
    return GetItemValue(indices).toString();
}
std::int32_t TCustomQelArray::GetItemAsInteger(const std::vector<std::int32_t>& indices) {
    return GetItemValue(indices).toInt32();
}
std::int16_t TCustomQelArray::GetItemAsSmallInt(const std::vector<std::int32_t>& indices) {
    return static_cast<std::int16_t>(GetItemValue(indices).toInt32());
}
double TCustomQelArray::GetItemAsFloat(const std::vector<std::int32_t>& indices) { return GetItemValue(indices).toDouble(); }
rtl::TDateTime TCustomQelArray::GetItemAsDateTime(const std::vector<std::int32_t>& indices) {
    return GetItemValue(indices).toDateTime();
}
void TCustomQelArray::SetItemAsString(const std::vector<std::int32_t>& indices, const std::u16string& value) {
    // A narrow string is handed on as UTF-8 in a narrow variant.
    SetItemValue(indices, rtl::Variant::FromAnsi(rtl::Utf16ToUtf8(value)));
}
void TCustomQelArray::SetItemAsWideString(const std::vector<std::int32_t>& indices, const std::u16string& value) {
    SetItemValue(indices, rtl::Variant::FromUString(value));
}
void TCustomQelArray::SetItemAsInteger(const std::vector<std::int32_t>& indices, std::int32_t value) {
    SetItemValue(indices, rtl::Variant(value));
}
void TCustomQelArray::SetItemAsSmallInt(const std::vector<std::int32_t>& indices, std::int16_t value) {
    SetItemValue(indices, rtl::Variant(value));
}
void TCustomQelArray::SetItemAsFloat(const std::vector<std::int32_t>& indices, double value) {
    SetItemValue(indices, rtl::Variant(value));
}
void TCustomQelArray::SetItemAsDateTime(const std::vector<std::int32_t>& indices, rtl::TDateTime value) {
    SetItemValue(indices, rtl::Variant::FromDate(value));
}

// Element values in the record layout of the attribute's data type: numbers as the client keeps them, texts as
// the connection hands out its columns' texts, dates as the runtime's date-time.
void TCustomQelArray::GetAttributeValue(std::u16string_view name, void*& attrBuf, bool& isBlank, bool& nativeBuffer) {
    // The caller receives a heap buffer of the leaf attribute's size, with nativeBuffer false. It
    // is freed here only when filling it fails. A null array allocates nothing and sets isBlank.
    attrBuf = nullptr;
    nativeBuffer = true;
    isBlank = GetIsNull();
    if (isBlank) return;
    // The indices come from the attribute name's brackets, such as "[1][2]", and must name one
    // element per dimension.
    const std::vector<std::int32_t> indices = GetArrayIndices(name);
    CheckCachedIndices(indices);
    if (!FCached || !FArrayBuffer) ReadArray();
    const core::TAttribute* attribute = LeafAttribute(indices.size());
    const auto size = static_cast<std::size_t>(attribute->Size());
    void* buffer = std::calloc(size == 0 ? 1 : size, 1);
    if (!buffer) throw std::bad_alloc();
    try {
        const std::uint8_t* item = FArrayBuffer.get() + GetItemOffset(indices);
        const std::uint8_t type8 = FDescAccessor.GetDataType();
        const auto length = static_cast<std::size_t>(FDescAccessor.GetLength());
        // Dates pass through the variant conversion into the runtime's date-time, scaled numbers
        // become doubles, and other numbers are copied raw at the element's length.
        if (IsDateType(type8)) {
            const rtl::TDateTime dt = BufItemToVariant(item).toDateTime();
            rtl::Assert(size >= sizeof dt, kUnit);
            std::memcpy(buffer, &dt, sizeof dt);
        } else if (IsTextType(type8)) {
            PutElementText(name, item, buffer, size);
        } else if (IsScaledElement()) {
            const double v = ScaledElementValue(item);
            rtl::Assert(size >= sizeof v, kUnit);
            std::memcpy(buffer, &v, sizeof v);
        } else {
            rtl::Assert(length <= size, kUnit);
            std::memcpy(buffer, item, length);
        }
        // Uncached, the whole-array buffer read for this one element is dropped again.
        if (!FCached) FreeBuffer();
    } catch (...) {
        std::free(buffer);
        if (!FCached) FreeBuffer();
        throw;
    }
    attrBuf = buffer;
    nativeBuffer = false;
}

void TCustomQelArray::SetAttributeValue(std::u16string_view name, const void* source) {
    const std::vector<std::int32_t> indices = GetArrayIndices(name);
    CheckCachedIndices(indices);
    // A stored array is read first, so unchanged elements survive a later whole-array write;
    // without an id the buffer starts empty. The buffer is kept whatever the cache flag.
    if (!FArrayBuffer) {
        if (FArrayID.gds_quad_high != 0 || FArrayID.gds_quad_low != 0) ReadArray();
        else AllocBuffer();
    }
    std::uint8_t* item = FArrayBuffer.get() + GetItemOffset(indices);
    const std::uint8_t type = FDescAccessor.GetDataType();
    const auto length = static_cast<std::size_t>(FDescAccessor.GetLength());
    // A null source empties the element: blanks for the fixed-text codes, zeros otherwise.
    if (!source) {
        EmptyElements(item, static_cast<std::size_t>(GetItemSize()));
    } else if (IsDateType(type)) {
        rtl::TDateTime dt;
        std::memcpy(&dt, source, sizeof dt);
        VariantToBufItem(rtl::Variant::FromDate(dt), item, indices);
    } else if (IsTextType(type)) {
        // The text of the attribute's form ends at its terminator; what follows it in the source is not ours to
        // read.
        const auto room = static_cast<std::size_t>(FObjectType ? LeafAttribute(indices.size())->Length() : length);
        if (FElementText.Wide) {
            const auto* text = static_cast<const char16_t*>(source);
            StoreElementText(std::u16string_view(text, std::find(text, text + room, u'\0') - text), item, nullptr,
                             name);
        } else if (!FElementText.Bytes) {
            // UTF-8, of the connection's set converted or of UTF8.
            const auto* text = static_cast<const char*>(source);
            StoreElementText(rtl::Utf8ToUtf16(std::string_view(text, strnlen(text, room))), item, nullptr, name);
        } else {
            // Bytes as they are.
            const auto* text = static_cast<const char*>(source);
            // Byte-form text is stored unconverted, and its character count is the UTF-8
            // characters of the text without trailing blanks.
            const std::string_view bytes(text, strnlen(text, room));
            std::string_view kept = bytes;
            while (!kept.empty() && kept.back() == ' ') kept.remove_suffix(1);
            PutElementBytes(bytes, static_cast<std::size_t>(Utf8Chars(kept)), TClientCharset::Bytes().Shown(bytes),
                            item, nullptr, name);
        }
    } else if (IsScaledElement()) {
        double v;
        std::memcpy(&v, source, sizeof v);
        StoreScaledElement(rtl::Variant(v), item, nullptr, name);
    } else {
        // Other numbers are copied raw at the element's length, such as 4 bytes for INTEGER.
        std::memcpy(item, source, length);
    }
    FModified = true;
}

bool TCustomQelArray::GetAttrIsNull(std::u16string_view) { return GetIsNull(); }

// Writes the array as nested parentheses, one level per dimension, with texts quoted. A 2 × 2
// array reads "((1; 2), (3; 4))", and an empty array gives as many "(" and then ")" as it has
// dimensions.
std::u16string TCustomQelArray::GetAsString() {
    const rtl::VarArray items = GetItems();
    const int dims = items.DimCount();
    if (dims == 0 || items.ElementCount() == 0) return std::u16string(static_cast<std::size_t>(dims), u'(') +
                                                      std::u16string(static_cast<std::size_t>(dims), u')');
    std::vector<std::int32_t> bounds;
    for (const auto& b : items.Bounds()) {
        bounds.push_back(b.low);
        bounds.push_back(b.high);
    }
    std::u16string text(static_cast<std::size_t>(dims), u'(');
    std::vector<std::int32_t> index = FirstIndex(bounds);
    for (;;) {
        const rtl::Variant& v = items.At(index);
        switch (v.kind()) {
            case rtl::varSmallint:
            case rtl::varInteger:
            case rtl::varInt64: text += rtl::IntToStr(v.toInt64()); break;
            case rtl::varSingle:
            case rtl::varDouble: text += rtl::FloatToStr(v.toDouble()); break;
            case rtl::varDate: text += v.toString(); break;
            case rtl::varBoolean: text += v.toBool() ? u"True" : u"False"; break;
            default: text += u"'" + v.toString() + u"'"; break;
        }
        // Count the dimensions that complete with this element, innermost first.
        int closed = 0;
        // The trailing indices that sit at their upper bound close their dimensions here; unless
        // all of them close, they reopen after a comma.
        for (int d = dims - 1; d >= 0 && index[static_cast<std::size_t>(d)] == bounds[2 * static_cast<std::size_t>(d) + 1]; --d)
            ++closed;
        if (closed == dims) {
            text.append(static_cast<std::size_t>(dims), u')');
            break;
        }
        if (closed == 0) {
            text += u"; ";
        } else {
            text.append(static_cast<std::size_t>(closed), u')');
            text += u", ";
            text.append(static_cast<std::size_t>(closed), u'(');
        }
        NextIndex(index, bounds);
    }
    return text;
}

// Parses the GetAsString form back. Brackets, commas and semicolons are passed over, and each
// number or quoted string goes to the next index in row-major order. After the last index it wraps
// to the first, so extra values overwrite from the start. Each value goes through SetItemValue, so
// an uncached array puts one element per value.
void TCustomQelArray::SetAsString(const std::u16string& text) {
    core::TSQLParser parser(text);
    parser.OmitBlank = true;
    parser.OmitComment = true;
    parser.Uppered = false;
    const std::vector<std::int32_t> bounds = CachedBounds();
    // With no descriptor or no dimensions, nothing is parsed.
    if (bounds.empty()) return;
    std::vector<std::int32_t> index = FirstIndex(bounds);
    bool negative = false;
    auto store = [&](const rtl::Variant& value) {
        SetItemValue(index, value);
        if (!NextIndex(index, bounds)) index = FirstIndex(bounds);
    };
    std::u16string lexem;
    for (int code = parser.GetNext(lexem); code != core::lcEnd; code = parser.GetNext(lexem)) {
        if (code == core::lcNumber) {
            // A minus sign just before a number belongs to it.
            const std::u16string number = negative ? u"-" + lexem : lexem;
            negative = false;
            // NUMERIC and DECIMAL elements take the number's digits, not a double's.
            if (IsScaledElement()) {
                store(rtl::Variant::FromUString(number));
                continue;
            }
            switch (FInternalItemType) {
                case core::dtInt16:
                case core::dtInt32: store(rtl::Variant(rtl::StrToInt(number))); break;
                case core::dtInt64: store(rtl::Variant(rtl::StrToInt64(number))); break;
                case core::dtFloat: store(rtl::Variant(rtl::StrToFloat(number))); break;
                case core::dtDate:
                case core::dtTime:
                // A number for a date type is taken as the runtime's date-time value itself.
                case core::dtDateTime: store(rtl::Variant::FromDate(rtl::StrToFloat(number))); break;
                case core::dtBoolean: store(rtl::Variant(rtl::Variant::FromUString(number).toBool())); break;
                default: throw rtl::Exception(u"Invalid value");
            }
        } else if (code == core::lcString) {
            negative = false;
            switch (FInternalItemType) {
                case core::dtString: store(rtl::Variant::FromUString(lexem)); break;
                case core::dtBoolean: store(rtl::Variant(rtl::Variant::FromUString(lexem).toBool())); break;
                // Dates are written as quoted texts so that the text form reads back.
                case core::dtDate:
                case core::dtTime:
                case core::dtDateTime: store(rtl::Variant::FromDate(rtl::Variant::FromUString(lexem).toDateTime())); break;
                default: throw rtl::Exception(u"Invalid value");
            }
        } else {
            // Any other lexem ends a pending sign, unless it is itself a minus.
            negative = lexem == u"-";
        }
    }
}

// ---- TQelArrayType

TQelArrayType::TQelArrayType(isc_db_handle dbHandle, isc_tr_handle trHandle, const std::u16string& tableName,
                             const std::u16string& columnName, bool needDescribe) {
    Init(dbHandle, trHandle, tableName, columnName, needDescribe);
}

TQelArrayType::TQelArrayType(TGDSConnection* connection, TGDSTransaction* transaction, const std::u16string& tableName,
                             const std::u16string& columnName, bool needDescribe)
    : FConnection(connection), FTransaction(transaction) {
    // The nested types that CreateLevel makes use the raw-handle constructor and get the objects
    // set afterwards.
    const bool both = connection && transaction;
    Init(both ? connection->GetDatabaseHandle() : 0, both ? transaction->GetTransactionHandle() : 0, tableName,
         columnName, needDescribe);
}

TQelArrayType::~TQelArrayType() = default;

void TQelArrayType::Init(isc_db_handle dbHandle, isc_tr_handle trHandle, const std::u16string& tableName,
                         const std::u16string& columnName, bool needDescribe) {
    // The type owns its descriptor, which arrays built on it point at through SetArrayType. With
    // needDescribe false the buffer stays zeroed for the caller to fill, as CreateLevel does.
    FADType = LayoutOf(GetGDS());
    FDbHandle = dbHandle;
    FTrHandle = trHandle;
    FArrayDesc = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(ARRAYDESC_LENGTH(FADType)));
    FDescAccessor = TDescAccessor(FArrayDesc.get(), FADType);
    FTableName = tableName;
    FColumnName = columnName;
    if (needDescribe) Describe(tableName, columnName);
}

TGDS& TQelArrayType::GetGDS() const { return DefaultGDS(FConnection); }

const TClientCharset& TQelArrayType::NameCharset() const noexcept { return ClientCharsetOf(FConnection); }

void TQelArrayType::SetConnection(TGDSConnection* value) noexcept {
    if (value) FDbHandle = value->GetDatabaseHandle();
    FConnection = value;
}

void TQelArrayType::SetTransaction(TGDSTransaction* value) noexcept {
    if (value) FTrHandle = value->GetTransactionHandle();
    FTransaction = value;
}

void TQelArrayType::Describe(const std::u16string& tableName, const std::u16string& columnName) {
    ClearAttributes();
    FDescAccessor.Clear();
    // Handles are refreshed from the objects first, as in TCustomQelArray::SyncHandles.
    if (FConnection && FConnection->GetDatabaseHandle() != 0) FDbHandle = FConnection->GetDatabaseHandle();
    if (FTransaction && FTransaction->GetTransactionHandle() != 0) FTrHandle = FTransaction->GetTransactionHandle();
    TGDS& gds = GetGDS();
    // Names are encoded in the connection's set and passed as given, with no case change.
    const std::string table = NameCharset().Encode(tableName);
    const std::string column = NameCharset().Encode(columnName);
    gds.Busy();
    const ISC_STATUS status = gds.isc_array_lookup_bounds(FStatusVector, &FDbHandle, &FTrHandle, table.c_str(),
                                                          column.c_str(), reinterpret_cast<ISC_ARRAY_DESC*>(FArrayDesc.get()));
    gds.Release();
    CheckStatus(gds, NameCharset(), FStatusVector, status);
    FTableName = tableName;
    FColumnName = columnName;
    // FName reads "TABLE.COLUMN"; nested levels append "[n]" to it.
    FName = tableName + u"." + columnName;
    // The catalogue read may raise for bounds beyond 16 bits, before any attribute is built.
    ReadCatalogue();
    FElementText = ElementTextOf(FConnection, FElementCharsetId, FDescAccessor);
    // A column with no dimensions gets size 0 and no attributes.
    if (FDescAccessor.GetDimensions() <= 0) {
        FSize = 0;
        return;
    }
    // The type itself stands for the first dimension: bounds 1..5 give FSize 5 and FLowBound 1,
    // and CreateLevel(1) adds its element attribute.
    FSize = FDescAccessor.GetHighBound(0) - FDescAccessor.GetLowBound(0) + 1;
    FLowBound = FDescAccessor.GetLowBound(0);
    FDataType = core::dtArray;
    CreateLevel(1);
}

void TQelArrayType::ReadCatalogue() {
    FElementCharsetId = -1;
    struct Bounds {
        std::int64_t lower, upper;
    };
    std::vector<Bounds> declared;
    // The catalogue is read only when both objects are set, the client serves queries and the
    // transaction is active. Otherwise the set stays -1 and the bounds are judged from the
    // descriptor alone.
    if (FConnection && FTransaction && FConnection->ClientServes() && FTransaction->GetTransactionHandle() != 0) {
        static const std::u16string kSql =
            u"SELECT F.RDB$CHARACTER_SET_ID, D.RDB$LOWER_BOUND, D.RDB$UPPER_BOUND FROM RDB$RELATION_FIELDS R "
            u"JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = R.RDB$FIELD_SOURCE "
            u"LEFT JOIN RDB$FIELD_DIMENSIONS D ON D.RDB$FIELD_NAME = F.RDB$FIELD_NAME "
            u"WHERE R.RDB$RELATION_NAME = ? AND R.RDB$FIELD_NAME = ? ORDER BY D.RDB$DIMENSION";
        TGDSCatalogQueryRunner runner;
        const std::vector<rtl::Variant> names = {rtl::Variant::FromUString(FTableName),
                                                 rtl::Variant::FromUString(FColumnName)};
        // Rows come ordered by dimension, so declared[d] is dimension d. The character set id is
        // taken from the last row where it is not null.
        for (const auto& row : runner.Run(*FConnection, *FTransaction, kSql, names)) {
            if (row.size() < 3) continue;
            if (!row[0].isEmptyOrNull()) FElementCharsetId = static_cast<int>(row[0].toInt64());
            if (!row[1].isEmptyOrNull() && !row[2].isEmptyOrNull())
                declared.push_back({row[1].toInt64(), row[2].toInt64()});
        }
    }
    // The client holds bounds in 16 bits: others arrive wrapped, and its slices would move other elements than
    // the column's. Without the catalogue, only bounds that wrapped below their lower one show.
    const int dims = FDescAccessor.GetDimensions();
    for (int d = 0; d < dims; ++d) {
        const auto at = static_cast<std::size_t>(d);
        const bool known = at < declared.size();
        const std::int64_t lower = known ? declared[at].lower : FDescAccessor.GetLowBound(d);
        const std::int64_t upper = known ? declared[at].upper : FDescAccessor.GetHighBound(d);
        constexpr std::int64_t kLeast = std::numeric_limits<std::int16_t>::min();
        constexpr std::int64_t kMost = std::numeric_limits<std::int16_t>::max();
        // Example: declared bounds 0..40000 raise. Without the catalogue, a descriptor pair of 10
        // and -25536 raises because its low exceeds its high.
        if (lower >= kLeast && upper <= kMost && lower <= upper) continue;
        throw rtl::Exception(u"Array column " + FTableName + u"." + FColumnName +
                             u" cannot be read or written: the bounds of its dimension " + rtl::IntToStr(d + 1) +
                             u" (" + rtl::IntToStr(lower) + u" to " + rtl::IntToStr(upper) + u") " +
                             (known ? u"lie beyond" : u"as the client reports them wrapped beyond") +
                             u" -32768 to 32767, the 16 bits in which the client library holds array bounds");
    }
}

// Adds one ELEMENT attribute for this level. At the last dimension it is the leaf that holds an
// element value; otherwise it points to a nested type that copies this descriptor and describes
// the next dimension. A 2-dimensional column yields type → ELEMENT (array) → nested type → ELEMENT
// (leaf).
void TQelArrayType::CreateLevel(int level) {
    // Adapted at every level, so float elements are doubles before any size is set.
    AdaptArrayDesc(FDescAccessor);
    auto attribute = std::make_unique<core::TAttribute>();
    attribute->SetName(u"ELEMENT");
    // The attribute number is this type's attribute count before the add, so a fresh type's
    // attribute gets 0.
    attribute->SetAttributeNo(static_cast<std::uint16_t>(GetAttributeCount()));
    attribute->SetScale(static_cast<std::uint16_t>(std::abs(FDescAccessor.GetScale())));
    attribute->SetLength(FDescAccessor.GetLength());
    core::TAttribute* added = AddAttribute(std::move(attribute));
    if (level == FDescAccessor.GetDimensions()) {
        std::uint16_t varType = 0;
        core::TDataType dataType = 0;
        int size = 0;
        GetItemType(FDescAccessor, varType, dataType, size);
        // A NUMERIC or DECIMAL element's field holds a double.
        if (IsScaledType(FDescAccessor.GetDataType(), FDescAccessor.GetScale())) added->SetLength(8);
        if (dataType == core::dtString) {
            // A text element's field holds it as the connection hands out its columns' texts.
            const TElementText& form = FElementText;
            dataType = form.Wide ? core::dtWideString : core::dtString;
            // A text field holds Room units plus a terminator, in bytes: Room 30 gives 62 when
            // wide and 31 when narrow.
            size = (form.Room + 1) * (form.Wide ? 2 : 1);
            added->SetLength(static_cast<std::uint16_t>(form.Room));
            added->SetFixed(IsFixedText(FDescAccessor.GetDataType()));
        }
        added->SetDataType(dataType);
        added->SetSize(size);
        added->SetDataSize(size);
        return;
    }
    added->SetDataType(core::dtArray);
    // A non-leaf attribute holds a pointer slot for the nested type.
    added->SetSize(core::kPointerSlotSize);
    // The nested type skips Describe and gets this descriptor by copy, so its catalogue data come
    // from this type.
    core::SharedRef<TQelArrayType> nested(new TQelArrayType(FDbHandle, FTrHandle, FTableName, FColumnName, false));
    nested->FConnection = FConnection;
    nested->FTransaction = FTransaction;
    nested->FADType = FADType;
    nested->FArrayDesc = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(ARRAYDESC_LENGTH(FADType)));
    nested->FDescAccessor = TDescAccessor(nested->FArrayDesc.get(), FADType);
    std::memcpy(nested->FArrayDesc.get(), FArrayDesc.get(), static_cast<std::size_t>(ARRAYDESC_LENGTH(FADType)));
    // The nested name carries the attribute count after the add, such as "T.C[1]" for a fresh
    // type.
    nested->FName = FName + u"[" + rtl::IntToStr(GetAttributeCount()) + u"]";
    // The nested type takes the bounds of dimension level (zero-based), which is the dimension
    // after the one this type stands for.
    nested->FLowBound = FDescAccessor.GetLowBound(level);
    nested->FSize = FDescAccessor.GetHighBound(level) - FDescAccessor.GetLowBound(level) + 1;
    nested->FDataType = core::dtArray;
    nested->FElementCharsetId = FElementCharsetId;
    nested->FElementText = FElementText;
    nested->CreateLevel(level + 1);
    // The attribute is linked to the nested type while the SharedRef still holds it.
    added->SetObjectType(nested.get());
}

}  // namespace ib

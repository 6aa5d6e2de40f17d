/*
 * Implements the values, rows and cursors of the metadata collections, plus the column layout of
 * each collection. Every cursor read goes through TDBXTable::Value. It checks the ordinal against
 * the layout and then calls the subclass's GetWritableValue, so each cursor kind only ever
 * receives in-range ordinals. TDBXCustomMetaDataTable wraps the cursor of a catalogue query and
 * reads its columns by position. Because of this, a query must return its columns in the order of
 * the collection's layout. A memory cursor has no current row until Next has been called.
 */
#include "framework/dbx_metadata_table.h"

#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace framework {

// Null yields ifNull, a Boolean yields 1 or 0, and a text is trimmed before parsing, so " 42 "
// gives 42.
std::int64_t TDBXValue::AsInt64(std::int64_t ifNull) const {
    if (IsNull()) return ifNull;
    if (const auto* i = std::get_if<std::int64_t>(&v_)) return *i;
    if (const auto* b = std::get_if<bool>(&v_)) return *b ? 1 : 0;
    return rtl::StrToInt64(rtl::Trim(std::get<std::u16string>(v_)));
}

// The text is first compared with "true" and "false" in any ASCII case, untrimmed. Any other text
// is trimmed and parsed as an integer, so "2" gives true and "0" gives false.
bool TDBXValue::AsBoolean(bool ifNull) const {
    if (IsNull()) return ifNull;
    if (const auto* b = std::get_if<bool>(&v_)) return *b;
    if (const auto* i = std::get_if<std::int64_t>(&v_)) return *i != 0;
    const std::u16string& s = std::get<std::u16string>(v_);
    if (rtl::SameTextAscii(s, u"true")) return true;
    if (rtl::SameTextAscii(s, u"false")) return false;
    return rtl::StrToInt64(rtl::Trim(s)) != 0;
}

// Null and an empty text both give an empty result, so callers that must tell them apart need
// IsNull.
std::u16string TDBXValue::AsString() const {
    if (IsNull()) return {};
    if (const auto* i = std::get_if<std::int64_t>(&v_)) return rtl::IntToStr(*i);
    if (const auto* b = std::get_if<bool>(&v_)) return *b ? u"True" : u"False";
    return std::get<std::u16string>(v_);
}

// Only text values get quotes, so the text "5" prints as "5" in quotes while the integer 5 prints
// bare.
std::string TDBXValue::DebugText() const {
    if (IsNull()) return "null";
    if (IsText()) return "\"" + rtl::Utf16ToUtf8(AsString()) + "\"";
    return rtl::Utf16ToUtf8(AsString());
}

namespace {

// Linear scan with ASCII case-insensitive comparison. With duplicate names the first column wins.
int FindIn(const TDBXColumnList& columns, std::u16string_view name) noexcept {
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (rtl::SameTextAscii(columns[i].Name, name)) return static_cast<int>(i);
    return -1;
}

// With a count of 4, ordinal 4 or -1 throws, and the message carries the ordinal, e.g. "(4)".
void CheckOrdinal(int ordinal, std::size_t count) {
    if (ordinal < 0 || static_cast<std::size_t>(ordinal) >= count)
        throw rtl::EListError(u"List index out of bounds (" + rtl::IntToStr(ordinal) + u")");
}

}  // namespace

// values_ is sized from columns_ after the move, which works because columns_ is declared before
// values_. Every value starts as null.
TDBXSingleValueRow::TDBXSingleValueRow(TDBXColumnList columns)
    : columns_(std::move(columns)), values_(columns_.size()) {}

const TDBXValue& TDBXSingleValueRow::Value(int ordinal) const {
    CheckOrdinal(ordinal, values_.size());
    return values_[static_cast<std::size_t>(ordinal)];
}

void TDBXSingleValueRow::SetValue(int ordinal, TDBXValue value) {
    CheckOrdinal(ordinal, values_.size());
    values_[static_cast<std::size_t>(ordinal)] = std::move(value);
}

int TDBXSingleValueRow::FindOrdinal(std::u16string_view name) const noexcept { return FindIn(columns_, name); }

TDBXTable::TDBXTable(std::u16string collectionName, TDBXColumnList columns)
    : collectionName_(std::move(collectionName)), columns_(std::move(columns)) {}

TDBXTable::~TDBXTable() = default;

int TDBXTable::FindOrdinal(std::u16string_view name) const noexcept { return FindIn(columns_, name); }

// The ordinal is checked against this table's layout, not against any underlying cursor.
const TDBXValue& TDBXTable::Value(int ordinal) {
    CheckOrdinal(ordinal, columns_.size());
    return GetWritableValue(ordinal);
}

// Returns the layout's Size. That is 0 for the integer and Boolean columns built below, and the
// largest int for memo columns.
int TDBXTable::FindStringSize(int ordinal) const {
    CheckOrdinal(ordinal, columns_.size());
    return columns_[static_cast<std::size_t>(ordinal)].Size;
}

// A single function-local static, so the returned reference stays valid for the whole program. It
// stands in for columns a row does not supply.
const TDBXValue& TDBXTable::NullValue() noexcept {
    static const TDBXValue null;
    return null;
}

// There is never a current row, so every read throws.
const TDBXValue& TDBXEmptyTableCursor::GetWritableValue(int) {
    throw rtl::Exception(u"The collection " + CollectionName() + u" has no current row");
}

TDBXMemoryTable::TDBXMemoryTable(std::u16string collectionName, TDBXColumnList columns,
                                 std::vector<std::vector<TDBXValue>> rows)
    : TDBXTable(std::move(collectionName), std::move(columns)), rows_(std::move(rows)) {}

// Once past the end, current_ is cleared so a later Value throws, and further calls keep returning
// false.
bool TDBXMemoryTable::Next() {
    if (next_ >= rows_.size()) {
        current_ = nullptr;
        return false;
    }
    // Points into rows_, which is never changed after construction, so the pointer stays valid.
    current_ = &rows_[next_++];
    return true;
}

// A row shorter than the layout reads as null past its end: with 4 columns and a row of 2 values,
// ordinal 3 gives null.
const TDBXValue& TDBXMemoryTable::GetWritableValue(int ordinal) {
    if (!current_) throw rtl::Exception(u"The collection " + CollectionName() + u" has no current row");
    const auto i = static_cast<std::size_t>(ordinal);
    return i < current_->size() ? (*current_)[i] : NullValue();
}

// Owns the cursor but only stores the context pointer.
TDBXCustomMetaDataTable::TDBXCustomMetaDataTable(TDBXProviderContext* context, std::u16string collectionName,
                                                 TDBXColumnList columns, std::unique_ptr<TDBXTable> cursor)
    : TDBXTable(std::move(collectionName), std::move(columns)), context_(context), cursor_(std::move(cursor)) {
    // Rejecting a null cursor here lets Next and GetWritableValue dereference it without a check.
    if (!cursor_) throw rtl::Exception(u"A metadata table needs a cursor");
}

TDBXCustomMetaDataTable::~TDBXCustomMetaDataTable() = default;

bool TDBXCustomMetaDataTable::Next() { return cursor_->Next(); }

// Maps the ordinal straight to the same position in the query cursor. If the Columns layout has 17
// columns and the query returns 8, ordinals 8 to 16 read as null.
const TDBXValue& TDBXCustomMetaDataTable::GetWritableValue(int ordinal) {
    return ordinal < cursor_->ColumnCount() ? cursor_->Value(ordinal) : NullValue();
}

TDBXProviderContext::~TDBXProviderContext() = default;

TDBXDataTypeDescription::TDBXDataTypeDescription(std::u16string typeName, int dataType, std::int64_t columnSize,
                                                 std::u16string createFormat, std::u16string createParameters,
                                                 int maxScale, int minScale, std::u16string literalPrefix,
                                                 std::u16string literalSuffix, std::u16string maxVersion,
                                                 std::u16string minVersion, int flags)
    : typeName_(std::move(typeName)),
      dataType_(dataType),
      columnSize_(columnSize),
      createFormat_(std::move(createFormat)),
      createParameters_(std::move(createParameters)),
      maxScale_(maxScale),
      minScale_(minScale),
      literalPrefix_(std::move(literalPrefix)),
      literalSuffix_(std::move(literalSuffix)),
      maxVersion_(std::move(maxVersion)),
      minVersion_(std::move(minVersion)),
      flags_(flags) {}

namespace TDBXMetaDataCollectionColumns {

namespace {
using namespace TDBXDataTypes;
// Size in characters of the name columns built with Text.
constexpr int kNameSize = 128;

TDBXValueType Text(const char16_t* name, int size = kNameSize) { return {name, WideStringType, size}; }
TDBXValueType Int(const char16_t* name) { return {name, Int32Type, 0}; }
TDBXValueType Bool(const char16_t* name) { return {name, BooleanType, 0}; }
// Memo columns use the largest int as their size, meaning unbounded text.
TDBXValueType Memo(const char16_t* name) { return {name, WideStringType, 0x7fffffff}; }
}  // namespace

// The order inside each layout is its ordinals. Reordering one changes what every query cursor and
// every ordinal-based reader sees.
TDBXColumnList CreateCatalogsColumns() { return {Text(u"CatalogName")}; }
TDBXColumnList CreateSchemasColumns() { return {Text(u"CatalogName"), Text(u"SchemaName")}; }
TDBXColumnList CreateTablesColumns() {
    return {Text(u"CatalogName"), Text(u"SchemaName"), Text(u"TableName"), Text(u"TableType")};
}
TDBXColumnList CreateViewsColumns() {
    return {Text(u"CatalogName"), Text(u"SchemaName"), Text(u"ViewName"), Memo(u"Definition")};
}
// Precision is ordinal 5 and Scale ordinal 6 here; the metadata writer reads those fixed ordinals.
// Precision alone is Int64 rather than Int32.
TDBXColumnList CreateColumnsColumns() {
    return {Text(u"CatalogName"), Text(u"SchemaName"),   Text(u"TableName"),     Text(u"ColumnName"),
            Text(u"TypeName"),    {u"Precision", Int64Type, 0}, Int(u"Scale"),  Int(u"Ordinal"),
            Memo(u"DefaultValue"), Bool(u"IsNullable"),  Bool(u"IsAutoIncrement"), Int(u"MaxInline"),
            Int(u"DbxDataType"),  Bool(u"IsFixedLength"), Bool(u"IsUnicode"),    Bool(u"IsLong"),
            Bool(u"IsUnsigned")};
}
TDBXColumnList CreateColumnConstraintsColumns() {
    return {Text(u"CatalogName"), Text(u"SchemaName"), Text(u"TableName"), Text(u"ConstraintName"),
            Text(u"ColumnName")};
}
TDBXColumnList CreateIndexesColumns() {
    return {Text(u"CatalogName"),    Text(u"SchemaName"), Text(u"TableName"), Text(u"IndexName"),
            Text(u"ConstraintName"), Bool(u"IsPrimary"),  Bool(u"IsUnique"),  Bool(u"IsAscending")};
}
TDBXColumnList CreateIndexColumnsColumns() {
    return {Text(u"CatalogName"), Text(u"SchemaName"), Text(u"TableName"),  Text(u"IndexName"),
            Text(u"ColumnName"),  Int(u"Ordinal"),     Bool(u"IsAscending")};
}
TDBXColumnList CreateForeignKeysColumns() {
    return {Text(u"CatalogName"), Text(u"SchemaName"), Text(u"TableName"), Text(u"ForeignKeyName")};
}
TDBXColumnList CreateForeignKeyColumnsColumns() {
    return {Text(u"CatalogName"),        Text(u"SchemaName"),        Text(u"TableName"),
            Text(u"ForeignKeyName"),     Text(u"ColumnName"),        Text(u"PrimaryCatalogName"),
            Text(u"PrimarySchemaName"),  Text(u"PrimaryTableName"),  Text(u"PrimaryKeyName"),
            Text(u"PrimaryColumnName"),  Int(u"Ordinal")};
}
TDBXColumnList CreateSynonymsColumns() {
    return {Text(u"CatalogName"),      Text(u"SchemaName"),      Text(u"SynonymName"),
            Text(u"TableCatalogName"), Text(u"TableSchemaName"), Text(u"TableName")};
}
TDBXColumnList CreateProceduresColumns() {
    return {Text(u"CatalogName"), Text(u"SchemaName"), Text(u"ProcedureName"), Text(u"ProcedureType")};
}
TDBXColumnList CreateProcedureSourcesColumns() {
    return {Text(u"CatalogName"),   Text(u"SchemaName"),   Text(u"ProcedureName"),
            Text(u"ProcedureType"), Memo(u"Definition"),   Memo(u"ExternalDefinition")};
}
// Here Precision sits at ordinal 6 and Scale at 7, one later than in the Columns layout, because
// ParameterName and ParameterMode come before TypeName.
TDBXColumnList CreateProcedureParametersColumns() {
    return {Text(u"CatalogName"),  Text(u"SchemaName"),    Text(u"ProcedureName"), Text(u"ParameterName"),
            Text(u"ParameterMode"), Text(u"TypeName"),     {u"Precision", Int64Type, 0}, Int(u"Scale"),
            Int(u"Ordinal"),        Bool(u"IsNullable"),   Int(u"DbxDataType"),   Bool(u"IsFixedLength"),
            Bool(u"IsUnicode"),     Bool(u"IsLong"),       Bool(u"IsUnsigned")};
}
TDBXColumnList CreatePackagesColumns() { return {Text(u"CatalogName"), Text(u"SchemaName"), Text(u"PackageName")}; }
TDBXColumnList CreatePackageProceduresColumns() {
    return {Text(u"CatalogName"), Text(u"SchemaName"), Text(u"PackageName"), Text(u"ProcedureName"),
            Text(u"ProcedureType")};
}
TDBXColumnList CreatePackageProcedureParametersColumns() {
    return {Text(u"CatalogName"),   Text(u"SchemaName"),    Text(u"PackageName"),  Text(u"ProcedureName"),
            Text(u"ParameterName"), Text(u"ParameterMode"), Text(u"TypeName"),     {u"Precision", Int64Type, 0},
            Int(u"Scale"),          Int(u"Ordinal"),        Bool(u"IsNullable"),   Int(u"DbxDataType"),
            Bool(u"IsFixedLength"), Bool(u"IsUnicode"),     Bool(u"IsLong"),       Bool(u"IsUnsigned")};
}
TDBXColumnList CreatePackageSourcesColumns() {
    return {Text(u"CatalogName"), Text(u"SchemaName"), Text(u"PackageName"), Memo(u"Definition")};
}
TDBXColumnList CreateUsersColumns() { return {Text(u"UserName")}; }
TDBXColumnList CreateRolesColumns() { return {Text(u"RoleName")}; }

}  // namespace TDBXMetaDataCollectionColumns

}  // namespace framework

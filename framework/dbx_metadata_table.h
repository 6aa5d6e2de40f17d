#pragma once
// Values, rows and cursors of the framework's metadata collections, and their column layouts.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "framework/dbx_properties.h"
#include "framework/framework_api.h"

namespace framework {

// The framework's data type numbers, as the collections report them.
namespace TDBXDataTypes {
inline constexpr int AnsiStringType = 1;
inline constexpr int DateType = 2;
inline constexpr int BlobType = 3;
inline constexpr int BooleanType = 4;
inline constexpr int Int16Type = 5;
inline constexpr int Int32Type = 6;
inline constexpr int DoubleType = 7;
inline constexpr int BcdType = 8;
inline constexpr int TimeType = 10;
inline constexpr int Int64Type = 18;
inline constexpr int TimeStampType = 24;
inline constexpr int WideStringType = 26;
inline constexpr int SingleType = 27;
}  // namespace TDBXDataTypes

// Bits of a data type description's flags.
namespace TDBXTypeFlag {
inline constexpr int AutoIncrementable = 0x1;
inline constexpr int BestMatch = 0x2;
inline constexpr int FixedLength = 0x4;
inline constexpr int CaseSensitive = 0x8;
inline constexpr int FixedPrecisionScale = 0x10;
inline constexpr int Long = 0x20;
inline constexpr int Nullable = 0x40;
inline constexpr int Searchable = 0x80;
inline constexpr int SearchableWithLike = 0x100;
inline constexpr int Unsigned = 0x200;
inline constexpr int LiteralSupported = 0x800;
}  // namespace TDBXTypeFlag

// A nullable text, as catalogue names and query parameters are passed.
using TDBXNullableText = std::optional<std::u16string>;

// One value of a row: null, an integer, a Boolean or a text.
class FRAMEWORK_API TDBXValue {
public:
    TDBXValue() = default;
    TDBXValue(std::int64_t v) : v_(v) {}
    TDBXValue(int v) : v_(std::int64_t{v}) {}
    TDBXValue(bool v) : v_(v) {}
    TDBXValue(std::u16string v) : v_(std::move(v)) {}
    TDBXValue(const char16_t* v) : v_(std::u16string(v)) {}

    bool IsNull() const noexcept { return std::holds_alternative<std::monostate>(v_); }
    bool IsText() const noexcept { return std::holds_alternative<std::u16string>(v_); }
    // Null reads as the given value; a text is converted (rtl::EConvertError when it is no number).
    std::int64_t AsInt64(std::int64_t ifNull = 0) const;
    std::int32_t AsInt32(std::int32_t ifNull = 0) const { return static_cast<std::int32_t>(AsInt64(ifNull)); }
    std::int16_t AsInt16(std::int16_t ifNull = 0) const { return static_cast<std::int16_t>(AsInt64(ifNull)); }
    bool AsBoolean(bool ifNull = false) const;
    // Null reads as an empty text.
    std::u16string AsString() const;

    friend bool operator==(const TDBXValue&, const TDBXValue&) = default;
    // For diagnostics: "null", the number, "True"/"False" or the text in quotes.
    std::string DebugText() const;

private:
    std::variant<std::monostate, std::int64_t, bool, std::u16string> v_;
};

// One column of a layout.
struct TDBXValueType {
    std::u16string Name;
    int DataType = TDBXDataTypes::AnsiStringType;
    int Size = 0;  // characters for texts
};
using TDBXColumnList = std::vector<TDBXValueType>;

// A row of values with a column layout, written by ordinal.
class FRAMEWORK_API TDBXSingleValueRow {
public:
    explicit TDBXSingleValueRow(TDBXColumnList columns);
    const TDBXColumnList& Columns() const noexcept { return columns_; }
    int ColumnCount() const noexcept { return static_cast<int>(columns_.size()); }
    // Both throw rtl::EListError for an ordinal outside the layout.
    const TDBXValue& Value(int ordinal) const;
    void SetValue(int ordinal, TDBXValue value);
    void SetNull(int ordinal) { SetValue(ordinal, TDBXValue()); }
    // Index of the column of that name (case-insensitive), or -1.
    int FindOrdinal(std::u16string_view name) const noexcept;

private:
    TDBXColumnList columns_;
    std::vector<TDBXValue> values_;
};

// A forward-only cursor over a collection.
class FRAMEWORK_API TDBXTable : public TObject {
public:
    TDBXTable(std::u16string collectionName, TDBXColumnList columns);
    ~TDBXTable() override;

    const std::u16string& CollectionName() const noexcept { return collectionName_; }
    const TDBXColumnList& Columns() const noexcept { return columns_; }
    int ColumnCount() const noexcept { return static_cast<int>(columns_.size()); }
    int FindOrdinal(std::u16string_view name) const noexcept;

    virtual bool Next() = 0;
    // Value of the current row; throws rtl::EListError for an ordinal outside the layout.
    const TDBXValue& Value(int ordinal);
    // Largest text size of the column, in characters.
    virtual int FindStringSize(int ordinal) const;

protected:
    virtual const TDBXValue& GetWritableValue(int ordinal) = 0;
    static const TDBXValue& NullValue() noexcept;

private:
    std::u16string collectionName_;
    TDBXColumnList columns_;
};

// A collection without rows.
class FRAMEWORK_API TDBXEmptyTableCursor : public TDBXTable {
public:
    using TDBXTable::TDBXTable;
    bool Next() override { return false; }

protected:
    const TDBXValue& GetWritableValue(int ordinal) override;
};

// A cursor over rows held in memory; handy for contexts and tests.
class FRAMEWORK_API TDBXMemoryTable : public TDBXTable {
public:
    TDBXMemoryTable(std::u16string collectionName, TDBXColumnList columns, std::vector<std::vector<TDBXValue>> rows);
    bool Next() override;

protected:
    const TDBXValue& GetWritableValue(int ordinal) override;

private:
    std::vector<std::vector<TDBXValue>> rows_;
    std::size_t next_ = 0;
    const std::vector<TDBXValue>* current_ = nullptr;
};

class TDBXProviderContext;

// A collection over the cursor of a catalogue query: the collection's layout may hold more
// columns than the query delivers; those read as null.
class FRAMEWORK_API TDBXCustomMetaDataTable : public TDBXTable {
public:
    TDBXCustomMetaDataTable(TDBXProviderContext* context, std::u16string collectionName, TDBXColumnList columns,
                            std::unique_ptr<TDBXTable> cursor);
    ~TDBXCustomMetaDataTable() override;
    bool Next() override;
    TDBXTable& Cursor() const noexcept { return *cursor_; }
    TDBXProviderContext* Context() const noexcept { return context_; }

protected:
    const TDBXValue& GetWritableValue(int ordinal) override;

private:
    TDBXProviderContext* context_;
    std::unique_ptr<TDBXTable> cursor_;
};

// What a metadata reader runs its catalogue queries through: the application's connection.
class FRAMEWORK_API TDBXProviderContext {
public:
    virtual ~TDBXProviderContext();
    // A setting of the connection by name ("UnicodeEncoding", "QuoteCharEnabled", "ProductVersion", ...);
    // empty when the connection has none.
    virtual std::u16string GetVendorProperty(std::u16string_view name) = 0;
    // Runs the query with its named parameters bound (a missing value is null).
    virtual std::unique_ptr<TDBXTable> ExecuteQuery(const std::u16string& sql,
                                                    const std::vector<std::u16string>& parameterNames,
                                                    const std::vector<TDBXNullableText>& parameterValues) = 0;
};

// A data type that the server offers, as the metadata layer describes it.
class FRAMEWORK_API TDBXDataTypeDescription {
public:
    TDBXDataTypeDescription(std::u16string typeName, int dataType, std::int64_t columnSize, std::u16string createFormat,
                            std::u16string createParameters, int maxScale, int minScale, std::u16string literalPrefix,
                            std::u16string literalSuffix, std::u16string maxVersion, std::u16string minVersion,
                            int flags);

    const std::u16string& TypeName() const noexcept { return typeName_; }
    int DbxDataType() const noexcept { return dataType_; }
    std::int64_t ColumnSize() const noexcept { return columnSize_; }
    const std::u16string& CreateFormat() const noexcept { return createFormat_; }
    const std::u16string& CreateParameters() const noexcept { return createParameters_; }
    int MaximumScale() const noexcept { return maxScale_; }
    int MinimumScale() const noexcept { return minScale_; }
    const std::u16string& LiteralPrefix() const noexcept { return literalPrefix_; }
    const std::u16string& LiteralSuffix() const noexcept { return literalSuffix_; }
    const std::u16string& MaximumVersion() const noexcept { return maxVersion_; }
    const std::u16string& MinimumVersion() const noexcept { return minVersion_; }
    int Flags() const noexcept { return flags_; }
    bool IsFixedLength() const noexcept { return (flags_ & TDBXTypeFlag::FixedLength) != 0; }
    bool IsLong() const noexcept { return (flags_ & TDBXTypeFlag::Long) != 0; }
    bool IsUnsigned() const noexcept { return (flags_ & TDBXTypeFlag::Unsigned) != 0; }
    bool IsLiteralSupported() const noexcept { return (flags_ & TDBXTypeFlag::LiteralSupported) != 0; }

    friend bool operator==(const TDBXDataTypeDescription&, const TDBXDataTypeDescription&) = default;

private:
    std::u16string typeName_;
    int dataType_;
    std::int64_t columnSize_;
    std::u16string createFormat_;
    std::u16string createParameters_;
    int maxScale_;
    int minScale_;
    std::u16string literalPrefix_;
    std::u16string literalSuffix_;
    std::u16string maxVersion_;
    std::u16string minVersion_;
    int flags_;
};

// Column layouts of the collections.
namespace TDBXMetaDataCollectionColumns {
FRAMEWORK_API TDBXColumnList CreateCatalogsColumns();
FRAMEWORK_API TDBXColumnList CreateSchemasColumns();
FRAMEWORK_API TDBXColumnList CreateTablesColumns();
FRAMEWORK_API TDBXColumnList CreateViewsColumns();
FRAMEWORK_API TDBXColumnList CreateColumnsColumns();
FRAMEWORK_API TDBXColumnList CreateColumnConstraintsColumns();
FRAMEWORK_API TDBXColumnList CreateIndexesColumns();
FRAMEWORK_API TDBXColumnList CreateIndexColumnsColumns();
FRAMEWORK_API TDBXColumnList CreateForeignKeysColumns();
FRAMEWORK_API TDBXColumnList CreateForeignKeyColumnsColumns();
FRAMEWORK_API TDBXColumnList CreateSynonymsColumns();
FRAMEWORK_API TDBXColumnList CreateProceduresColumns();
FRAMEWORK_API TDBXColumnList CreateProcedureSourcesColumns();
FRAMEWORK_API TDBXColumnList CreateProcedureParametersColumns();
FRAMEWORK_API TDBXColumnList CreatePackagesColumns();
FRAMEWORK_API TDBXColumnList CreatePackageProceduresColumns();
FRAMEWORK_API TDBXColumnList CreatePackageProcedureParametersColumns();
FRAMEWORK_API TDBXColumnList CreatePackageSourcesColumns();
FRAMEWORK_API TDBXColumnList CreateUsersColumns();
FRAMEWORK_API TDBXColumnList CreateRolesColumns();
}  // namespace TDBXMetaDataCollectionColumns

}  // namespace framework

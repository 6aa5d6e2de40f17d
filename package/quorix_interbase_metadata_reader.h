#pragma once
// The metadata reader for InterBase and Firebird servers: catalogue SQL on the RDB$ relations, the
// server's data types and reserved words, and a cursor that turns server type codes into type names.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/dbx_metadata_reader.h"
#include "framework/dbx_metadata_table.h"

namespace package {

using framework::TDBXDataTypeDescription;
using framework::TDBXNullableText;
using framework::TDBXTable;

// Index into the reader's data type table for a server field type, subtype and scale; -1 for a
// type outside the mapping.
int GetIBType(std::int16_t fieldType, std::int16_t subType, std::int16_t scale, bool isFirebird) noexcept;

class TDBXQuorixInterBaseCustomMetaDataReader : public framework::TDBXBaseMetaDataReader {
public:
    TDBXQuorixInterBaseCustomMetaDataReader();
    ~TDBXQuorixInterBaseCustomMetaDataReader() override;

    void SetContext(framework::TDBXProviderContext* context) override;
    std::u16string GetSqlIdentifierQuotePrefix() override;
    std::u16string GetSqlIdentifierQuoteSuffix() override;
    std::u16string GetSqlIdentifierQuoteChar() override;
    std::unique_ptr<TDBXTable> FetchColumns(const Text& catalog, const Text& schema, const Text& table) override;
    std::unique_ptr<TDBXTable> FetchProcedureParameters(const Text& catalog, const Text& schema,
                                                        const Text& procedure, const Text& parameter) override;
    std::vector<std::unique_ptr<TDBXDataTypeDescription>> GetDataTypeDescriptions() override;
    bool IsDefaultCharSetUnicode() override;
    // The table is built on the first call and kept; the reader owns it.
    virtual const std::vector<std::unique_ptr<TDBXDataTypeDescription>>& GetAllDataTypes();

    // A server whose major version is below 6, or whose version text has no number, is Firebird.
    bool GetIsFirebird() const;
    bool IsFirebird() const { return GetIsFirebird(); }
    // Firebird 2.1 and later: procedure parameters have a NOT NULL flag and a mechanism of their own.
    bool HasParameterNullFlag() const;

private:
    // The major and minor numbers of the server's version text ("2.1.7" gives 2 and 1); false, major 0, where it has
    // no major number, and false where its minor is no number.
    bool ServerVersion(std::int32_t& major, std::int32_t& minor) const;

    bool defaultCharSetIsUnicode_ = false;
    std::vector<std::unique_ptr<TDBXDataTypeDescription>> allTypes_;
    std::u16string quoteChar_;
    std::u16string productVersion_;
};

class TDBXQuorixInterbaseMetaDataReader : public TDBXQuorixInterBaseCustomMetaDataReader {
public:
    std::u16string GetProductName() override;
    bool IsDescendingIndexSupported() override;
    bool IsDescendingIndexColumnsSupported() override;
    bool IsNestedTransactionsSupported() override;
    std::unique_ptr<TDBXTable> FetchCatalogs() override;
    std::unique_ptr<TDBXTable> FetchSchemas(const Text& catalog) override;
    // The collections of the catalogue SQL below, their names and kinds trimmed.
    std::unique_ptr<TDBXTable> FetchTables(const Text& catalog, const Text& schema, const Text& table,
                                           const Text& tableType) override;
    std::unique_ptr<TDBXTable> FetchViews(const Text& catalog, const Text& schema, const Text& view) override;
    std::unique_ptr<TDBXTable> FetchIndexes(const Text& catalog, const Text& schema, const Text& table) override;
    std::unique_ptr<TDBXTable> FetchIndexColumns(const Text& catalog, const Text& schema, const Text& table,
                                                 const Text& index) override;
    std::unique_ptr<TDBXTable> FetchForeignKeys(const Text& catalog, const Text& schema, const Text& table) override;
    std::unique_ptr<TDBXTable> FetchForeignKeyColumns(const Text& catalog, const Text& schema, const Text& table,
                                                      const Text& foreignKey, const Text& primaryCatalog,
                                                      const Text& primarySchema, const Text& primaryTable,
                                                      const Text& primaryKey) override;
    std::unique_ptr<TDBXTable> FetchProcedures(const Text& catalog, const Text& schema, const Text& procedure,
                                               const Text& procedureType) override;
    std::unique_ptr<TDBXTable> FetchProcedureSources(const Text& catalog, const Text& schema,
                                                     const Text& procedure) override;
    std::unique_ptr<TDBXTable> FetchUsers() override;
    std::unique_ptr<TDBXTable> FetchRoles() override;
    std::unique_ptr<TDBXTable> FetchColumnConstraints(const Text& catalog, const Text& schema,
                                                      const Text& table) override;
    std::unique_ptr<TDBXTable> FetchSynonyms(const Text& catalog, const Text& schema, const Text& synonym) override;
    std::unique_ptr<TDBXTable> FetchPackages(const Text& catalog, const Text& schema, const Text& package) override;
    std::unique_ptr<TDBXTable> FetchPackageProcedures(const Text& catalog, const Text& schema, const Text& package,
                                                      const Text& procedure, const Text& procedureType) override;
    std::unique_ptr<TDBXTable> FetchPackageProcedureParameters(const Text& catalog, const Text& schema,
                                                               const Text& package, const Text& procedure,
                                                               const Text& parameter) override;
    std::unique_ptr<TDBXTable> FetchPackageSources(const Text& catalog, const Text& schema,
                                                   const Text& package) override;
    std::vector<std::u16string> GetReservedWords() override;

    std::u16string GetSqlForTables() override;
    std::u16string GetSqlForViews() override;
    std::u16string GetSqlForColumns() override;
    std::u16string GetSqlForIndexes() override;
    std::u16string GetSqlForIndexColumns() override;
    std::u16string GetSqlForForeignKeys() override;
    std::u16string GetSqlForForeignKeyColumns() override;
    std::u16string GetSqlForProcedures() override;
    std::u16string GetSqlForProcedureSources() override;
    std::u16string GetSqlForProcedureParameters() override;
    std::u16string GetSqlForUsers() override;
    std::u16string GetSqlForRoles() override;
};

// A collection over a cursor whose ordinals match its layout, handing out the short texts (names and
// kinds) without trailing blanks: the system tables keep names in CHAR columns and the catalogue SQL
// writes kinds as CHAR literals, so they arrive blank-padded unless the connection trims fixed-length
// text. Long texts (sources, defaults) and values of other kinds are handed out as they are.
class TDBXQuorixInterbaseTrimCursor : public framework::TDBXCustomMetaDataTable {
public:
    TDBXQuorixInterbaseTrimCursor(framework::TDBXProviderContext* context, std::u16string collectionName,
                                  framework::TDBXColumnList columns, std::unique_ptr<TDBXTable> cursor);
    // The same collection, trimmed.
    static std::unique_ptr<TDBXTable> Over(framework::TDBXProviderContext* context, std::unique_ptr<TDBXTable> table);

    bool Next() override;

protected:
    const framework::TDBXValue& GetWritableValue(int ordinal) override;

private:
    // Where the row holds the trimmed text of a short text column; its other values come from the cursor.
    const framework::TDBXValue* trimmedValue(int ordinal) const;

    std::vector<int> trimmed_;   // ordinals of the short text columns, ascending
    std::vector<bool> isText_;   // per entry of trimmed_: the current row's value is a text
    framework::TDBXSingleValueRow row_;
};

// Rewrites the rows of a columns or procedure-parameters query: the server's field type becomes
// the type name, its subtype the framework data type followed by four flags, the scale its
// absolute value and the default source a cleaned text.
class TDBXQuorixInterbaseTypeFilterCursor : public framework::TDBXCustomMetaDataTable {
public:
    // The reader is not owned and must outlive the cursor.
    TDBXQuorixInterbaseTypeFilterCursor(TDBXQuorixInterBaseCustomMetaDataReader& provider,
                                        std::u16string collectionName, framework::TDBXColumnList columns,
                                        std::unique_ptr<TDBXTable> cursor, int ordinalTypeName,
                                        int ordinalFieldType, int ordinalSubType, int ordinalScale,
                                        int ordinalDefaultValue);
    ~TDBXQuorixInterbaseTypeFilterCursor() override;

    bool Next() override;
    int FindStringSize(int ordinal) const override;
    // The description chosen for the current row, or null.
    const TDBXDataTypeDescription* DataType() const noexcept { return dataType_; }

protected:
    const framework::TDBXValue& GetWritableValue(int ordinal) override;

private:
    bool unicodeFlag();
    std::u16string cleanedDefault();

    TDBXQuorixInterBaseCustomMetaDataReader* customProvider_;
    int ordinalTypeName_;
    int ordinalFieldType_;
    int ordinalSubType_;
    int ordinalCharSet_;
    int ordinalScale_;
    int ordinalDefaultValue_;
    const TDBXDataTypeDescription* dataType_ = nullptr;
    framework::TDBXSingleValueRow row_;
};

}  // namespace package

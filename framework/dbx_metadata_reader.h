#pragma once
// The framework's metadata reader: catalogue collections of one connection, and the factory that
// makes readers for metadata commands.

#include <memory>
#include <string>
#include <vector>

#include "framework/dbx_metadata_table.h"
#include "framework/dbx_properties.h"
#include "framework/framework_api.h"

namespace framework {

// Collections without a query here fail with "not supported" unless a driver's reader answers them;
// the others run the reader's SQL text for them through the context.
class FRAMEWORK_API TDBXBaseMetaDataReader : public TObject {
public:
    TDBXBaseMetaDataReader();
    ~TDBXBaseMetaDataReader() override;
    TDBXBaseMetaDataReader(const TDBXBaseMetaDataReader&) = delete;
    TDBXBaseMetaDataReader& operator=(const TDBXBaseMetaDataReader&) = delete;

    // The context is not owned; it outlives the reader.
    virtual void SetContext(TDBXProviderContext* context);
    TDBXProviderContext* Context() const noexcept { return context_; }

    virtual std::u16string GetProductName();
    virtual std::u16string GetSqlIdentifierQuotePrefix();
    virtual std::u16string GetSqlIdentifierQuoteSuffix();
    virtual std::u16string GetSqlIdentifierQuoteChar();
    virtual bool IsDescendingIndexSupported();
    virtual bool IsDescendingIndexColumnsSupported();
    virtual bool IsNestedTransactionsSupported();
    virtual bool IsDefaultCharSetUnicode();
    // New descriptions; the caller owns them.
    virtual std::vector<std::unique_ptr<TDBXDataTypeDescription>> GetDataTypeDescriptions();
    virtual std::vector<std::u16string> GetReservedWords();

    using Text = TDBXNullableText;
    virtual std::unique_ptr<TDBXTable> FetchCatalogs();
    virtual std::unique_ptr<TDBXTable> FetchSchemas(const Text& catalog);
    // TableType: the wanted kinds ("TABLE", "VIEW", "SYSTEM TABLE") separated by ';', or null for all.
    virtual std::unique_ptr<TDBXTable> FetchTables(const Text& catalog, const Text& schema, const Text& table,
                                                   const Text& tableType);
    virtual std::unique_ptr<TDBXTable> FetchViews(const Text& catalog, const Text& schema, const Text& view);
    virtual std::unique_ptr<TDBXTable> FetchColumns(const Text& catalog, const Text& schema, const Text& table);
    virtual std::unique_ptr<TDBXTable> FetchColumnConstraints(const Text& catalog, const Text& schema,
                                                              const Text& table);
    virtual std::unique_ptr<TDBXTable> FetchIndexes(const Text& catalog, const Text& schema, const Text& table);
    virtual std::unique_ptr<TDBXTable> FetchIndexColumns(const Text& catalog, const Text& schema, const Text& table,
                                                         const Text& index);
    virtual std::unique_ptr<TDBXTable> FetchForeignKeys(const Text& catalog, const Text& schema, const Text& table);
    virtual std::unique_ptr<TDBXTable> FetchForeignKeyColumns(const Text& catalog, const Text& schema,
                                                              const Text& table, const Text& foreignKey,
                                                              const Text& primaryCatalog, const Text& primarySchema,
                                                              const Text& primaryTable, const Text& primaryKey);
    virtual std::unique_ptr<TDBXTable> FetchSynonyms(const Text& catalog, const Text& schema, const Text& synonym);
    virtual std::unique_ptr<TDBXTable> FetchProcedures(const Text& catalog, const Text& schema,
                                                       const Text& procedure, const Text& procedureType);
    virtual std::unique_ptr<TDBXTable> FetchProcedureSources(const Text& catalog, const Text& schema,
                                                             const Text& procedure);
    virtual std::unique_ptr<TDBXTable> FetchProcedureParameters(const Text& catalog, const Text& schema,
                                                                const Text& procedure, const Text& parameter);
    virtual std::unique_ptr<TDBXTable> FetchPackages(const Text& catalog, const Text& schema, const Text& package);
    virtual std::unique_ptr<TDBXTable> FetchPackageProcedures(const Text& catalog, const Text& schema,
                                                              const Text& package, const Text& procedure,
                                                              const Text& procedureType);
    virtual std::unique_ptr<TDBXTable> FetchPackageProcedureParameters(const Text& catalog, const Text& schema,
                                                                       const Text& package, const Text& procedure,
                                                                       const Text& parameter);
    virtual std::unique_ptr<TDBXTable> FetchPackageSources(const Text& catalog, const Text& schema,
                                                           const Text& package);
    virtual std::unique_ptr<TDBXTable> FetchUsers();
    virtual std::unique_ptr<TDBXTable> FetchRoles();

    // Catalogue SQL of the driver; empty here.
    virtual std::u16string GetSqlForTables();
    virtual std::u16string GetSqlForViews();
    virtual std::u16string GetSqlForColumns();
    virtual std::u16string GetSqlForIndexes();
    virtual std::u16string GetSqlForIndexColumns();
    virtual std::u16string GetSqlForForeignKeys();
    virtual std::u16string GetSqlForForeignKeyColumns();
    virtual std::u16string GetSqlForProcedures();
    virtual std::u16string GetSqlForProcedureSources();
    virtual std::u16string GetSqlForProcedureParameters();
    virtual std::u16string GetSqlForUsers();
    virtual std::u16string GetSqlForRoles();

protected:
    // Runs the query through the context and wraps its cursor in the collection's layout.
    std::unique_ptr<TDBXTable> RunCollectionQuery(const std::u16string& sql, std::vector<std::u16string> names,
                                                  std::vector<Text> values, std::u16string collectionName,
                                                  TDBXColumnList columns);
    // Throws when no context is set.
    TDBXProviderContext& RequireContext() const;
    [[noreturn]] static void NotSupported(const std::u16string& collectionName);

private:
    TDBXProviderContext* context_ = nullptr;
};

// Base of the factories that the framework finds by class name to make a driver's metadata reader.
class FRAMEWORK_API TDBXMetaDataCommandFactory : public TObject {
public:
    // The caller owns the reader.
    virtual std::unique_ptr<TDBXBaseMetaDataReader> CreateMetaDataReader() = 0;
};

}  // namespace framework

/*
 * Gives metadata readers their default behaviour: fixed answers for product properties, and for
 * each collection a fetch that either throws through NotSupported or runs the SQL from the
 * matching GetSqlFor method, with its filter arguments bound by name. Every GetSqlFor method here
 * returns empty text, so a collection works only once a derived reader supplies SQL for it.
 * SetContext must have given a context before any query runs. Each result wraps the query's cursor
 * in a TDBXCustomMetaDataTable with the collection's column list.
 */
#include "framework/dbx_metadata_reader.h"

#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace framework {

namespace C = TDBXMetaDataCollectionColumns;

TDBXBaseMetaDataReader::TDBXBaseMetaDataReader() = default;
TDBXBaseMetaDataReader::~TDBXBaseMetaDataReader() = default;

// Stores the pointer only; the context is not owned and must outlive this reader and the tables it
// returns, which keep the pointer too.
void TDBXBaseMetaDataReader::SetContext(TDBXProviderContext* context) { context_ = context; }

std::u16string TDBXBaseMetaDataReader::GetProductName() { return {}; }
// Identifiers are quoted with a double quote on both sides unless a reader overrides these
// methods.
std::u16string TDBXBaseMetaDataReader::GetSqlIdentifierQuotePrefix() { return u"\""; }
std::u16string TDBXBaseMetaDataReader::GetSqlIdentifierQuoteSuffix() { return u"\""; }
std::u16string TDBXBaseMetaDataReader::GetSqlIdentifierQuoteChar() { return u"\""; }
// Defaults: no descending indexes, no nested transactions, and a default character set that is not
// Unicode.
bool TDBXBaseMetaDataReader::IsDescendingIndexSupported() { return false; }
bool TDBXBaseMetaDataReader::IsDescendingIndexColumnsSupported() { return false; }
bool TDBXBaseMetaDataReader::IsNestedTransactionsSupported() { return false; }
bool TDBXBaseMetaDataReader::IsDefaultCharSetUnicode() { return false; }
// Empty lists: the base reader knows no data types and no reserved words.
std::vector<std::unique_ptr<TDBXDataTypeDescription>> TDBXBaseMetaDataReader::GetDataTypeDescriptions() { return {}; }
std::vector<std::u16string> TDBXBaseMetaDataReader::GetReservedWords() { return {}; }

// Throws instead of dereferencing null when SetContext has not run or was given null.
TDBXProviderContext& TDBXBaseMetaDataReader::RequireContext() const {
    if (!context_) throw rtl::Exception(u"The metadata reader has no context");
    return *context_;
}

// Throws in every case, so each Fetch method below that ends with this call never reaches its end
// and returns nothing.
void TDBXBaseMetaDataReader::NotSupported(const std::u16string& collectionName) {
    throw rtl::Exception(u"The collection " + collectionName + u" is not supported");
}

// Names and values are paired by position, so each name binds the value at the same index; in
// FetchViews, for example, CATALOG_NAME gets catalog and VIEW_NAME gets view. A null Text is
// passed on as it is.
std::unique_ptr<TDBXTable> TDBXBaseMetaDataReader::RunCollectionQuery(const std::u16string& sql,
                                                                      std::vector<std::u16string> names,
                                                                      std::vector<Text> values,
                                                                      std::u16string collectionName,
                                                                      TDBXColumnList columns) {
    // Checked before the context, so a collection without SQL reports not supported even on a
    // reader that has no context yet.
    if (sql.empty()) NotSupported(collectionName);
    TDBXProviderContext& context = RequireContext();
    auto cursor = context.ExecuteQuery(sql, names, values);
    // The table receives the context pointer and takes the cursor, so the context must outlive the
    // table.
    return std::make_unique<TDBXCustomMetaDataTable>(&context, std::move(collectionName), std::move(columns),
                                                     std::move(cursor));
}

// Catalogs and schemas have no SQL hook here, so these base methods always throw.
std::unique_ptr<TDBXTable> TDBXBaseMetaDataReader::FetchCatalogs() { NotSupported(u"Catalogs"); }
std::unique_ptr<TDBXTable> TDBXBaseMetaDataReader::FetchSchemas(const Text&) { NotSupported(u"Schemas"); }

// Of the six bound values, the last three tell the SQL which kinds of object to list. Example:
// tableType "VIEW;SYSTEM TABLE" binds TABLES to null, VIEWS to "VIEW" and SYSTEM_TABLES to "SYSTEM
// TABLE".
std::unique_ptr<TDBXTable> TDBXBaseMetaDataReader::FetchTables(const Text& catalog, const Text& schema,
                                                               const Text& table, const Text& tableType) {
    // Each wanted kind binds its own parameter to the kind's name; an unwanted one stays null.
    auto wanted = [&](std::u16string_view kind) -> Text {
        // A null tableType wants every kind; a present but empty one wants none, because the loop
        // below never runs.
        if (!tableType) return std::u16string(kind);
        std::u16string_view rest = *tableType;
        while (!rest.empty()) {
            const auto semi = rest.find(u';');
            // Each item runs to the next ';' or to the end of the text and is trimmed before
            // comparing; the kind is returned in its own spelling rather than the item's.
            const auto item = rtl::Trim(rest.substr(0, semi));
            if (rtl::SameTextAscii(item, kind)) return std::u16string(kind);
            // The last item has no ';' after it; a trailing ';' leaves an empty rest, which also
            // ends the loop.
            if (semi == std::u16string_view::npos) break;
            rest.remove_prefix(semi + 1);
        }
        return std::nullopt;
    };
    return RunCollectionQuery(GetSqlForTables(),
                              {u"CATALOG_NAME", u"SCHEMA_NAME", u"TABLE_NAME", u"TABLES", u"VIEWS", u"SYSTEM_TABLES"},
                              {catalog, schema, table, wanted(u"TABLE"), wanted(u"VIEW"), wanted(u"SYSTEM TABLE")},
                              u"Tables", C::CreateTablesColumns());
}

std::unique_ptr<TDBXTable> TDBXBaseMetaDataReader::FetchViews(const Text& catalog, const Text& schema,
                                                              const Text& view) {
    return RunCollectionQuery(GetSqlForViews(), {u"CATALOG_NAME", u"SCHEMA_NAME", u"VIEW_NAME"},
                              {catalog, schema, view}, u"Views", C::CreateViewsColumns());
}

std::unique_ptr<TDBXTable> TDBXBaseMetaDataReader::FetchColumns(const Text& catalog, const Text& schema,
                                                                const Text& table) {
    return RunCollectionQuery(GetSqlForColumns(), {u"CATALOG_NAME", u"SCHEMA_NAME", u"TABLE_NAME"},
                              {catalog, schema, table}, u"Columns", C::CreateColumnsColumns());
}

// Column constraints have no GetSqlFor method, so this base method always throws.
std::unique_ptr<TDBXTable> TDBXBaseMetaDataReader::FetchColumnConstraints(const Text&, const Text&, const Text&) {
    NotSupported(u"ColumnConstraints");
}

std::unique_ptr<TDBXTable> TDBXBaseMetaDataReader::FetchIndexes(const Text& catalog, const Text& schema,
                                                                const Text& table) {
    return RunCollectionQuery(GetSqlForIndexes(), {u"CATALOG_NAME", u"SCHEMA_NAME", u"TABLE_NAME"},
                              {catalog, schema, table}, u"Indexes", C::CreateIndexesColumns());
}

std::unique_ptr<TDBXTable> TDBXBaseMetaDataReader::FetchIndexColumns(const Text& catalog, const Text& schema,
                                                                     const Text& table, const Text& index) {
    return RunCollectionQuery(GetSqlForIndexColumns(), {u"CATALOG_NAME", u"SCHEMA_NAME", u"TABLE_NAME", u"INDEX_NAME"},
                              {catalog, schema, table, index}, u"IndexColumns", C::CreateIndexColumnsColumns());
}

std::unique_ptr<TDBXTable> TDBXBaseMetaDataReader::FetchForeignKeys(const Text& catalog, const Text& schema,
                                                                    const Text& table) {
    return RunCollectionQuery(GetSqlForForeignKeys(), {u"CATALOG_NAME", u"SCHEMA_NAME", u"TABLE_NAME"},
                              {catalog, schema, table}, u"ForeignKeys", C::CreateForeignKeysColumns());
}

// Eight filters: four for the foreign key's table and four for the primary side it refers to,
// bound in that order.
std::unique_ptr<TDBXTable> TDBXBaseMetaDataReader::FetchForeignKeyColumns(
    const Text& catalog, const Text& schema, const Text& table, const Text& foreignKey, const Text& primaryCatalog,
    const Text& primarySchema, const Text& primaryTable, const Text& primaryKey) {
    return RunCollectionQuery(GetSqlForForeignKeyColumns(),
                              {u"CATALOG_NAME", u"SCHEMA_NAME", u"TABLE_NAME", u"FOREIGN_KEY_NAME",
                               u"PRIMARY_CATALOG_NAME", u"PRIMARY_SCHEMA_NAME", u"PRIMARY_TABLE_NAME",
                               u"PRIMARY_KEY_NAME"},
                              {catalog, schema, table, foreignKey, primaryCatalog, primarySchema, primaryTable,
                               primaryKey},
                              u"ForeignKeyColumns", C::CreateForeignKeyColumnsColumns());
}

// Synonyms likewise always throw here.
std::unique_ptr<TDBXTable> TDBXBaseMetaDataReader::FetchSynonyms(const Text&, const Text&, const Text&) {
    NotSupported(u"Synonyms");
}

// Unlike tableType in FetchTables, procedureType is bound whole, just as given, under
// PROCEDURE_TYPE.
std::unique_ptr<TDBXTable> TDBXBaseMetaDataReader::FetchProcedures(const Text& catalog, const Text& schema,
                                                                   const Text& procedure, const Text& procedureType) {
    return RunCollectionQuery(GetSqlForProcedures(),
                              {u"CATALOG_NAME", u"SCHEMA_NAME", u"PROCEDURE_NAME", u"PROCEDURE_TYPE"},
                              {catalog, schema, procedure, procedureType}, u"Procedures",
                              C::CreateProceduresColumns());
}

std::unique_ptr<TDBXTable> TDBXBaseMetaDataReader::FetchProcedureSources(const Text& catalog, const Text& schema,
                                                                         const Text& procedure) {
    return RunCollectionQuery(GetSqlForProcedureSources(), {u"CATALOG_NAME", u"SCHEMA_NAME", u"PROCEDURE_NAME"},
                              {catalog, schema, procedure}, u"ProcedureSources", C::CreateProcedureSourcesColumns());
}

std::unique_ptr<TDBXTable> TDBXBaseMetaDataReader::FetchProcedureParameters(const Text& catalog, const Text& schema,
                                                                            const Text& procedure,
                                                                            const Text& parameter) {
    return RunCollectionQuery(GetSqlForProcedureParameters(),
                              {u"CATALOG_NAME", u"SCHEMA_NAME", u"PROCEDURE_NAME", u"PARAMETER_NAME"},
                              {catalog, schema, procedure, parameter}, u"ProcedureParameters",
                              C::CreateProcedureParametersColumns());
}

// Package collections have no SQL hook here, so each of these four methods always throws.
std::unique_ptr<TDBXTable> TDBXBaseMetaDataReader::FetchPackages(const Text&, const Text&, const Text&) {
    NotSupported(u"Packages");
}
std::unique_ptr<TDBXTable> TDBXBaseMetaDataReader::FetchPackageProcedures(const Text&, const Text&, const Text&,
                                                                          const Text&, const Text&) {
    NotSupported(u"PackageProcedures");
}
std::unique_ptr<TDBXTable> TDBXBaseMetaDataReader::FetchPackageProcedureParameters(const Text&, const Text&,
                                                                                   const Text&, const Text&,
                                                                                   const Text&) {
    NotSupported(u"PackageProcedureParameters");
}
std::unique_ptr<TDBXTable> TDBXBaseMetaDataReader::FetchPackageSources(const Text&, const Text&, const Text&) {
    NotSupported(u"PackageSources");
}

// Users and roles bind no parameters; their SQL runs as given.
std::unique_ptr<TDBXTable> TDBXBaseMetaDataReader::FetchUsers() {
    return RunCollectionQuery(GetSqlForUsers(), {}, {}, u"Users", C::CreateUsersColumns());
}

std::unique_ptr<TDBXTable> TDBXBaseMetaDataReader::FetchRoles() {
    return RunCollectionQuery(GetSqlForRoles(), {}, {}, u"Roles", C::CreateRolesColumns());
}

// Empty SQL is the base answer for every collection, and RunCollectionQuery turns it into a
// not-supported exception until a derived reader overrides the method.
std::u16string TDBXBaseMetaDataReader::GetSqlForTables() { return {}; }
std::u16string TDBXBaseMetaDataReader::GetSqlForViews() { return {}; }
std::u16string TDBXBaseMetaDataReader::GetSqlForColumns() { return {}; }
std::u16string TDBXBaseMetaDataReader::GetSqlForIndexes() { return {}; }
std::u16string TDBXBaseMetaDataReader::GetSqlForIndexColumns() { return {}; }
std::u16string TDBXBaseMetaDataReader::GetSqlForForeignKeys() { return {}; }
std::u16string TDBXBaseMetaDataReader::GetSqlForForeignKeyColumns() { return {}; }
std::u16string TDBXBaseMetaDataReader::GetSqlForProcedures() { return {}; }
std::u16string TDBXBaseMetaDataReader::GetSqlForProcedureSources() { return {}; }
std::u16string TDBXBaseMetaDataReader::GetSqlForProcedureParameters() { return {}; }
std::u16string TDBXBaseMetaDataReader::GetSqlForUsers() { return {}; }
std::u16string TDBXBaseMetaDataReader::GetSqlForRoles() { return {}; }

}  // namespace framework

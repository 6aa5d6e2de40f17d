/*
 * Answers catalogue requests for a metadata handle by building an in-memory result set that the
 * caller then reads through FMemCursor. GetMetaData parses the request, stores any catalog, schema
 * or package name through SetOption, connects first when the request kind runs catalogue SQL, and
 * dispatches to one get* method. Each get* method calls BuildLayout to define the columns, then
 * either writes the rows itself or calls Fill. Fill runs the SQL through the virtual RunQuery,
 * copies the columns that share a name, lets a filler lambda set the computed ones and calls
 * CloseQuery on each of its paths. The fixed column numbers in the fillers depend on the column
 * order that BuildLayout produces.
 */
#include "dbexpress/sql_metadata.h"

#include <cstring>

#include "core/data_types.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace dbx {

using namespace core;

namespace {

// Written into columns the catalogue gives no value for, such as CATALOG_NAME in every numbered
// row and SCHEMA_NAME in several layouts.
constexpr std::u16string_view kNullText = u"<NULL>";

// An empty or null variant gives an empty string; any other value is converted to text and
// right-trimmed before it is stored in a text column.
std::u16string TrimmedText(const rtl::Variant& v) {
    if (v.isEmptyOrNull()) return {};
    return rtl::TrimRight(v.toString());
}

// A column number below 1 or a null field both read as 0, so callers treat a missing column, a
// null and a stored 0 the same way.
std::int32_t IntValue(TMemSQLCursor& source, int column) {
    if (column < 1 || source.IsNull(column)) return 0;
    return source.GetFieldValue(column).toInt32();
}

}  // namespace

// The store gets the same ideVer as this object and lives as long as it does; GetMetaData hands
// out a pointer to it.
TVxSQLMetaData::TVxSQLMetaData(std::int32_t ideVer)
    : TVxSQLObject(otMetaData, ideVer), FMemCursor(std::make_unique<TMemSQLCursor>(ideVer)) {}

TVxSQLMetaData::~TVxSQLMetaData() = default;

// Returns 0 for every option, including the ones it ignores; for example u"emp" is stored as
// u"EMP".
TDBXResult16 TVxSQLMetaData::SetOption(std::int32_t option, const char16_t* value) {
    std::u16string* target = option == 0 ? &FCatalogName : option == 1 ? &FSchemaName : option == 16 ? &FPackageName : nullptr;
    if (!target) return 0;
    if (!value || !*value) target->clear();
    else *target = rtl::AnsiUpperCase(value);
    return 0;
}

// A null value buffer returns 0 without writing anything, and length is left untouched.
TDBXResult16 TVxSQLMetaData::GetOption(std::int32_t option, void* value, std::int32_t maxLength, std::int32_t* length) {
    if (!value) return 0;
    if (option == 5 || option == 15) {
        *static_cast<std::uint8_t*>(value) = 1;
        if (length) *length = 1;
        return 0;
    }
    // maxLength counts char16_t units including the terminator: "EMP" needs at least 4, copies 8
    // bytes and reports a length of 3.
    const std::u16string* name = option == 0 ? &FCatalogName : option == 1 ? &FSchemaName : option == 16 ? &FPackageName : nullptr;
    if (name) {
        if (maxLength < static_cast<std::int32_t>(name->size()) + 1) return static_cast<TDBXResult16>(DBXERR_INVALIDLEN);
        std::memcpy(value, name->c_str(), (name->size() + 1) * 2);
        if (length) *length = static_cast<std::int32_t>(name->size());
        return 0;
    }
    // maxLength is not consulted here; a space stands in for the quote when UseQuoteChar is false.
    if (option == 11) {
        const char16_t quote[2] = {UseQuoteChar() ? QuoteChar() : u' ', u'\0'};
        std::memcpy(value, quote, sizeof quote);
        // 4 is the byte size of the two copied units, the character and its NUL.
        if (length) *length = 4;
    }
    // Any option not handled above also returns 0 and writes nothing.
    return 0;
}

// Closing first lets the field list be replaced. With numbered set, RECNO and CATALOG_NAME become
// columns 1 and 2, so the first listed column is column 3; the fillers' hard-coded indices rely on
// this.
void TVxSQLMetaData::BuildLayout(const std::vector<TColumn>& columns, bool numbered) {
    FMemCursor->Close();
    TMemData& store = FMemCursor->GetRecordSet();
    store.ClearFields();
    if (numbered) {
        FMemCursor->AddField(u"RECNO", dtInt32, 0);
        FMemCursor->AddField(u"CATALOG_NAME", dtString, 6);
    }
    for (const TColumn& c : columns) FMemCursor->AddField(c.Name, c.DataType, c.Length);
    store.InitFields();
    FMemCursor->Open();
}

// Only callers that built a numbered layout use Fill, because it always writes columns 1 and 2.
TDBXResult16 TVxSQLMetaData::Fill(const std::u16string& sql, const std::vector<std::u16string_view>& names,
                                  const TFiller& filler) {
    TMemSQLCursor* source = nullptr;
    std::u16string message;
    const TDBXResult16 rc = RunQuery(sql, source, message);
    // On a query failure the message from RunQuery becomes this object's error, and the query is
    // still closed before the code is returned.
    if (rc != 0) {
        FErrorMsg.set(message);
        CloseQuery();
        return rc;
    }
    try {
        // A statement that returned no rows cursor leaves the freshly built store empty, and the
        // result is still 0.
        if (source) {
            TMemSQLCursor& dest = *FMemCursor;
            std::vector<std::pair<int, int>> pairs;
            // Column numbers are resolved by name once, before the first row, rather than on each
            // row.
            for (std::u16string_view name : names) pairs.emplace_back(source->ColumnOf(name), dest.ColumnOf(name));
            std::int32_t n = 0;
            while (source->NextRecord()) {
                dest.InitRecord();
                // RECNO counts the copied rows from 1.
                dest.SetFieldValue(1, rtl::Variant(++n));
                dest.SetFieldValue(2, rtl::Variant::FromUString(std::u16string(kNullText)));
                for (const auto& [from, to] : pairs) {
                    // A name that resolved to 0 on either side is skipped.
                    if (from == 0 || to == 0) continue;
                    const bool text = dest.ColumnField(to)->DataType() == dtString;
                    // Null source fields become an empty string in text columns and 0 in any other
                    // column.
                    if (source->IsNull(from)) {
                        dest.SetFieldValue(to, text ? rtl::Variant::FromUString(u"") : rtl::Variant(std::int32_t{0}));
                    } else {
                        const rtl::Variant v = source->GetFieldValue(from);
                        dest.SetFieldValue(to, text ? rtl::Variant::FromUString(TrimmedText(v)) : v);
                    }
                }
                // The filler runs after the copy, so it can overwrite copied columns as well as
                // set the computed ones.
                if (filler) filler(*source, dest);
                dest.AppendRecord();
            }
            // Moves the reader to the first row before the caller gets it.
            dest.FirstRecord();
        }
    } catch (const std::exception& e) {
        CloseQuery();
        FErrorMsg.set(rtl::Utf8ToUtf16(e.what()));
        return kResultFailure;
    }
    CloseQuery();
    return 0;
}

TDBXResult16 TVxSQLMetaData::GetMetaData(std::u16string_view request, TMemSQLCursor*& cursor) {
    // The cursor stays null unless a get* method returns 0.
    cursor = nullptr;
    TMetaRequest r;
    try {
        r = ParseMetaRequest(request, QuoteChar());
    } catch (const rtl::Exception& e) {
        FErrorMsg.set(e.message());
        return kResultFailure;
    }
    // Stored names stay on this object across later requests until a request names them again.
    if (r.HasCatalog) SetOption(0, r.CatalogName.c_str());
    if (r.HasSchema) SetOption(1, r.SchemaName.c_str());
    if (r.HasPackage) SetOption(16, r.PackageName.c_str());
    const TNameMask object(r.ObjectName, r.ObjectQuoted);
    const TNameMask second(r.SecondName, r.SecondQuoted);
    // Only these kinds run catalogue SQL and need the connection; data types and users are
    // answered without a query.
    const bool queries = r.Kind == TMetaRequestKind::mrTables || r.Kind == TMetaRequestKind::mrColumns ||
                         r.Kind == TMetaRequestKind::mrIndexes || r.Kind == TMetaRequestKind::mrProcedures ||
                         r.Kind == TMetaRequestKind::mrProcedureParameters;
    try {
        // Before the queries are made for the connected server.
        if (queries) ConnectForQueries();
    } catch (const std::exception& e) {
        FErrorMsg.set(rtl::MessageOf(e));
        return kResultFailure;
    }
    TDBXResult16 rc = 0;
    switch (r.Kind) {
        case TMetaRequestKind::mrDatabase: rc = getDatabase(); break;
        case TMetaRequestKind::mrDataTypes: rc = getObjectList(1); break;
        case TMetaRequestKind::mrUsers: rc = getObjectList(6); break;
        case TMetaRequestKind::mrTables: rc = getTables(object, r.TableType); break;
        case TMetaRequestKind::mrColumns: rc = getColumns(object, second, 0); break;
        case TMetaRequestKind::mrIndexes: rc = getIndices(object, 0); break;
        case TMetaRequestKind::mrProcedures: rc = getProcedures(object, 0); break;
        case TMetaRequestKind::mrProcedureParameters: rc = getProcedureParams(object, second); break;
        // 9 is not an accepted kind in getObjectList, so this request answers 5.
        case TMetaRequestKind::mrPackages: rc = getObjectList(9); break;
        default: rc = static_cast<TDBXResult16>(DBXERR_NOTSUPPORTED); break;
    }
    // Every path hands out the same store, so a later request replaces the rows of the previous
    // one.
    if (rc == 0) cursor = FMemCursor.get();
    return rc;
}

TDBXResult16 TVxSQLMetaData::getDatabase() {
    // Not numbered, so these six columns are columns 1 to 6 in that order.
    BuildLayout({{u"QuoteChar", dtWideString, 1},
                 {u"ProcedureQuoteChar", dtWideString, 1},
                 {u"MaxCommands", dtInt32, 0},
                 {u"SupportsTransactions", dtBoolean, 0},
                 {u"SupportsNestedTransactions", dtBoolean, 0},
                 {u"SupportsRowSetSize", dtBoolean, 0}},
                false);
    TMemSQLCursor& c = *FMemCursor;
    // An empty quote string is returned when the connection does not quote identifiers.
    const std::u16string quote = UseQuoteChar() ? std::u16string(1, QuoteChar()) : std::u16string();
    c.InitRecord();
    c.SetFieldValue(1, rtl::Variant::FromUString(quote));
    c.SetFieldValue(2, rtl::Variant::FromUString(quote));
    // The largest int32 value.
    c.SetFieldValue(3, rtl::Variant(std::int32_t{2147483647}));
    c.SetFieldValue(4, rtl::Variant(true));
    c.SetFieldValue(5, rtl::Variant(IsNestedTransactionsSupported()));
    c.SetFieldValue(6, rtl::Variant(true));
    c.AppendRecord();
    c.FirstRecord();
    return 0;
}

TDBXResult16 TVxSQLMetaData::getObjectList(std::int32_t objectKind) {
    // For a rejected kind the layout is not rebuilt, so the store keeps the previous request's
    // rows.
    if (objectKind != 1 && objectKind != 2 && objectKind != 3 && objectKind != 5 && objectKind != 6 && objectKind != 7)
        return static_cast<TDBXResult16>(DBXERR_NOTSUPPORTED);
    BuildLayout({{u"SCHEMA_NAME", dtString, 100}, {u"OBJECT_NAME", dtString, 100}}, true);
    // Kind 6 answers 0 with a layout and no rows.
    if (objectKind == 6) return 0;
    // Data type names come from CatalogueDataTypeNames, not from a query; columns 3 and 4 are
    // SCHEMA_NAME and OBJECT_NAME.
    if (objectKind == 1) {
        TMemSQLCursor& c = *FMemCursor;
        std::int32_t n = 0;
        for (const std::u16string& name : CatalogueDataTypeNames()) {
            c.InitRecord();
            c.SetFieldValue(1, rtl::Variant(++n));
            c.SetFieldValue(2, rtl::Variant::FromUString(std::u16string(kNullText)));
            c.SetFieldValue(3, rtl::Variant::FromUString(std::u16string(kNullText)));
            c.SetFieldValue(4, rtl::Variant::FromUString(name));
            c.AppendRecord();
        }
        c.FirstRecord();
        return 0;
    }
    // The remaining kinds 2, 3, 5 and 7 are answered by a catalogue query.
    return Fill(ObjectListSQL(objectKind), {u"SCHEMA_NAME", u"OBJECT_NAME"}, nullptr);
}

TDBXResult16 TVxSQLMetaData::getTables(const TNameMask& tableName, std::int32_t tableType) {
    BuildLayout({{u"SCHEMA_NAME", dtString, 100}, {u"TABLE_NAME", dtString, 100}, {u"TABLE_TYPE", dtInt16, 0}}, true);
    return Fill(TablesSQL(tableName, tableType, CatalogueServer()), {u"SCHEMA_NAME", u"TABLE_NAME"},
                [](TMemSQLCursor& source, TMemSQLCursor& dest) {
                    // TABLE_TYPE is built from source positions 3 and 4: a null at 3 gives 1,
                    // otherwise 2, and a 1 at 4 adds 4, so a non-null 3 with a 4 of 1 gives 6.
                    std::int16_t type = source.IsNull(3) ? 1 : 2;
                    if (IntValue(source, 4) == 1) type = static_cast<std::int16_t>(type + 4);
                    dest.SetFieldValue(5, rtl::Variant(type));
                });
}

TDBXResult16 TVxSQLMetaData::getProcedures(const TNameMask& procedureName, std::int32_t procedureType) {
    BuildLayout({{u"SCHEMA_NAME", dtString, 100},
                 {u"PROC_NAME", dtString, 100},
                 {u"PROC_TYPE", dtInt16, 0},
                 {u"IN_PARAMS", dtInt16, 0},
                 {u"OUT_PARAMS", dtInt16, 0}},
                true);
    const std::u16string sql = ProceduresSQL(procedureName, procedureType, CatalogueServer());
    // An empty statement answers 0 with no rows.
    if (sql.empty()) return 0;
    return Fill(sql, {u"SCHEMA_NAME", u"PROC_NAME", u"IN_PARAMS", u"OUT_PARAMS"},
                [](TMemSQLCursor&, TMemSQLCursor& dest) { dest.SetFieldValue(5, rtl::Variant(std::int16_t{1})); });
}

void TVxSQLMetaData::FillTypeColumns(TMemSQLCursor& source, TMemSQLCursor& dest, const int sourceColumns[6],
                                     std::u16string_view typeCol, std::u16string_view nameCol,
                                     std::u16string_view subCol, std::u16string_view lengthCol,
                                     std::u16string_view precisionCol, std::u16string_view nullableCol) {
    // The first five source positions feed CatalogueFieldType in order, together with EnableBCD;
    // the sixth is the nullable flag. The destination columns are found by name, so both layouts
    // can share this code.
    const TCatalogueType t =
        CatalogueFieldType(IntValue(source, sourceColumns[0]), IntValue(source, sourceColumns[1]),
                           IntValue(source, sourceColumns[2]), IntValue(source, sourceColumns[3]),
                           IntValue(source, sourceColumns[4]), EnableBCD());
    dest.SetFieldValue(dest.ColumnOf(typeCol), rtl::Variant(t.DbxType));
    dest.SetFieldValue(dest.ColumnOf(nameCol), rtl::Variant::FromUString(t.TypeName));
    dest.SetFieldValue(dest.ColumnOf(subCol), rtl::Variant(t.SubType));
    dest.SetFieldValue(dest.ColumnOf(lengthCol), rtl::Variant(t.Length));
    dest.SetFieldValue(dest.ColumnOf(precisionCol), rtl::Variant(t.Precision));
    // Only a flag of 1 is NOT NULL; 0 and null are not.
    dest.SetFieldValue(dest.ColumnOf(nullableCol),
                       rtl::Variant(static_cast<std::int16_t>(IntValue(source, sourceColumns[5]) == 1 ? 0 : 1)));
}

TDBXResult16 TVxSQLMetaData::getColumns(const TNameMask& tableName, const TNameMask& columnName,
                                        std::int32_t columnType) {
    BuildLayout({{u"SCHEMA_NAME", dtString, 6},
                 {u"TABLE_NAME", dtString, 100},
                 {u"COLUMN_NAME", dtString, 100},
                 {u"COLUMN_POSITION", dtInt16, 0},
                 {u"COLUMN_TYPE", dtInt16, 0},
                 {u"COLUMN_DATATYPE", dtInt16, 0},
                 {u"COLUMN_TYPENAME", dtString, 20},
                 {u"COLUMN_SUBTYPE", dtInt16, 0},
                 {u"COLUMN_LENGTH", dtInt16, 0},
                 {u"COLUMN_PRECISION", dtInt16, 0},
                 {u"COLUMN_SCALE", dtInt16, 0},
                 {u"COLUMN_NULLABLE", dtInt16, 0}},
                true);
    const std::u16string sql = ColumnsSQL(tableName, columnName, columnType, CatalogueServer());
    if (sql.empty()) return 0;
    // COLUMN_SCALE and the names are copied by Fill; everything else about the type comes from the
    // filler.
    return Fill(sql, {u"TABLE_NAME", u"COLUMN_NAME", u"COLUMN_POSITION", u"COLUMN_SCALE"},
                [this](TMemSQLCursor& source, TMemSQLCursor& dest) {
                    // Overwrites SCHEMA_NAME (column 3) with the placeholder.
                    dest.SetFieldValue(3, rtl::Variant::FromUString(std::u16string(kNullText)));
                    // Column 7 is COLUMN_TYPE: 0 when source position 4 is null, otherwise 8.
                    dest.SetFieldValue(7, rtl::Variant(static_cast<std::int16_t>(source.IsNull(4) ? 0 : 8)));
                    static constexpr int cols[6] = {5, 6, 7, 8, 9, 10};
                    FillTypeColumns(source, dest, cols, u"COLUMN_DATATYPE", u"COLUMN_TYPENAME", u"COLUMN_SUBTYPE",
                                    u"COLUMN_LENGTH", u"COLUMN_PRECISION", u"COLUMN_NULLABLE");
                });
}

TDBXResult16 TVxSQLMetaData::getProcedureParams(const TNameMask& procedureName, const TNameMask& parameterName) {
    BuildLayout({{u"SCHEMA_NAME", dtString, 6},
                 {u"PROC_NAME", dtString, 100},
                 {u"PARAM_NAME", dtString, 100},
                 {u"PARAM_TYPE", dtInt16, 0},
                 {u"PARAM_DATATYPE", dtInt16, 0},
                 {u"PARAM_SUBTYPE", dtInt16, 0},
                 {u"PARAM_POSITION", dtInt16, 0},
                 {u"PARAM_TYPENAME", dtString, 20},
                 {u"PARAM_PRECISION", dtInt16, 0},
                 {u"PARAM_SCALE", dtInt16, 0},
                 {u"PARAM_LENGTH", dtInt16, 0},
                 {u"PARAM_NULLABLE", dtInt16, 0}},
                true);
    // Unlike getColumns and getProcedures, the statement is run even when it is empty.
    return Fill(ProcedureParamsSQL(procedureName, parameterName, CatalogueServer()),
                {u"PROC_NAME", u"PARAM_NAME", u"PARAM_TYPE", u"PARAM_POSITION", u"PARAM_SCALE"},
                [this](TMemSQLCursor& source, TMemSQLCursor& dest) {
                    dest.SetFieldValue(3, rtl::Variant::FromUString(std::u16string(kNullText)));
                    // The source positions are in a different order here: the type arguments come
                    // from 4, 5, 9, 7 and 8, and the nullable flag from 10.
                    static constexpr int cols[6] = {4, 5, 9, 7, 8, 10};
                    FillTypeColumns(source, dest, cols, u"PARAM_DATATYPE", u"PARAM_TYPENAME", u"PARAM_SUBTYPE",
                                    u"PARAM_LENGTH", u"PARAM_PRECISION", u"PARAM_NULLABLE");
                });
}

TDBXResult16 TVxSQLMetaData::getIndices(const TNameMask& tableName, std::int32_t indexType) {
    BuildLayout({{u"SCHEMA_NAME", dtString, 6},
                 {u"TABLE_NAME", dtString, 100},
                 {u"INDEX_NAME", dtString, 100},
                 {u"COLUMN_NAME", dtString, 100},
                 {u"COLUMN_POSITION", dtInt16, 0},
                 {u"PKEY_NAME", dtString, 100},
                 {u"INDEX_TYPE", dtInt16, 0},
                 {u"SORT_ORDER", dtString, 1},
                 {u"FILTER", dtString, 6}},
                true);
    return Fill(IndicesSQL(tableName, indexType, CatalogueServer()),
                {u"TABLE_NAME", u"INDEX_NAME", u"COLUMN_NAME", u"COLUMN_POSITION", u"PKEY_NAME"},
                [](TMemSQLCursor& source, TMemSQLCursor& dest) {
                    dest.SetFieldValue(3, rtl::Variant::FromUString(std::u16string(kNullText)));
                    // INDEX_TYPE starts at 2 when source position 6 holds 1, otherwise at 1; a
                    // trimmed position 7 equal to "PRIMARY KEY" adds 4, so a primary key whose
                    // position 6 holds 1 gives 6.
                    std::int16_t type = IntValue(source, 6) == 1 ? 2 : 1;
                    if (!source.IsNull(7) && TrimmedText(source.GetFieldValue(7)) == u"PRIMARY KEY")
                        type = static_cast<std::int16_t>(type + 4);
                    dest.SetFieldValue(9, rtl::Variant(type));
                    // SORT_ORDER (column 10) is "D" only for a 1 at position 8, so a null gives
                    // "A".
                    dest.SetFieldValue(10, rtl::Variant::FromUString(IntValue(source, 8) == 1 ? u"D" : u"A"));
                    // Column 11 is FILTER.
                    dest.SetFieldValue(11, rtl::Variant::FromUString(std::u16string(kNullText)));
                });
}

}  // namespace dbx

#pragma once
// Metadata requests of the "Dbx.MetaData" command: the request word and its arguments, the catalogue
// queries behind each request and the type columns of catalogue rows.
//
// Masks from the caller are pasted into the query text only as quoted literals with every quote doubled,
// so a name can never change what the query does.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dbx {

enum class TMetaRequestKind : std::uint8_t {
    mrUnknown,
    mrDatabase,
    mrDataTypes,
    mrUsers,
    mrTables,
    mrColumns,
    mrIndexes,
    mrProcedures,
    mrProcedureParameters,
    mrPackages,
};

// Table type bits of "GetTables".
constexpr std::int32_t kTableTypeTable = 1;
constexpr std::int32_t kTableTypeView = 2;
constexpr std::int32_t kTableTypeSystemTable = 4;
constexpr std::int32_t kTableTypeSynonym = 8;

// What the server's catalogue offers beyond InterBase's; all off for InterBase.
struct TCatalogueServer {
    bool HasTrim = false;               // TRIM (Firebird 2.0)
    bool HasParameterNullFlag = false;  // RDB$NULL_FLAG and RDB$PARAMETER_MECHANISM of parameters (Firebird 2.1)
    bool HasPackages = false;           // packages, RDB$PACKAGE_NAME (Firebird 3)
};
TCatalogueServer FirebirdCatalogueServer(int majorVersion, int minorVersion);

// A name mask of a request. The server keeps unquoted names upper-cased, so a plain mask is upper-cased;
// a name given in quotes keeps its case.
struct TNameMask {
    std::u16string Text;
    bool ExactCase = false;

    TNameMask() = default;
    TNameMask(const char16_t* text, bool exactCase = false) : Text(text), ExactCase(exactCase) {}
    TNameMask(std::u16string_view text, bool exactCase = false) : Text(text), ExactCase(exactCase) {}
};

// A parsed request. Name parts are unquoted (a quoted one is marked so); a name that is exactly "%"
// reads as empty (no mask).
struct TMetaRequest {
    TMetaRequestKind Kind = TMetaRequestKind::mrUnknown;
    std::u16string ObjectName;
    bool ObjectQuoted = false;
    std::u16string SecondName;
    bool SecondQuoted = false;
    bool HasSchema = false;
    std::u16string SchemaName;
    bool HasCatalog = false;
    std::u16string CatalogName;
    bool HasPackage = false;  // only the procedure requests store a package option
    std::u16string PackageName;
    std::int32_t TableType = kTableTypeTable;
};

// Splits the request word (the text before the first blank) from its arguments and reads them. Unknown
// words give mrUnknown. quoteChar is the connection's identifier quote, stripped from a name part that
// it encloses. rtl::Exception for an argument character that the lexer does not know.
TMetaRequest ParseMetaRequest(std::u16string_view request, char16_t quoteChar);

// The argument lexems: dotted name parts (at most four) and type words (at most four). A point names
// no part of its own. "%" belongs to a name, so a mask is one lexem; quoted identifiers keep their
// quotes here (a doubled quote inside them stays doubled); further parts and words are dropped.
struct TMetaArguments {
    std::vector<std::u16string> NameParts;
    std::vector<std::u16string> TypeWords;
};
TMetaArguments SplitMetaArguments(std::u16string_view arguments);

// A name between the quote characters without them; anything else unchanged.
std::u16string UnQuoteName(std::u16string_view name, char16_t quoteChar);

// column + ("LIKE" | "=") + the mask as a quoted literal (upper-cased unless of exact case), or empty
// for an empty or "%" mask. column ends in a blank. Quotes inside the mask are doubled. The name
// columns are blank-padded, so a LIKE compares the name without its trailing blanks where the server
// can trim.
std::u16string MaskCondition(std::u16string_view column, const TNameMask& mask, const TCatalogueServer& server = {});

// The catalogue queries. Each returns the complete SQL text; a request that needs no query (an empty
// result by its type flags) returns an empty text. Procedures inside packages are left out: a host
// calls a procedure by its name alone.
std::u16string ObjectListSQL(std::int32_t objectKind);  // 2 tables, 3 views, 5 procedures, 7 roles
std::u16string TablesSQL(const TNameMask& tableName, std::int32_t tableType, const TCatalogueServer& server = {});
std::u16string ProceduresSQL(const TNameMask& procedureName, std::int32_t procedureType,
                             const TCatalogueServer& server = {});
std::u16string ColumnsSQL(const TNameMask& tableName, const TNameMask& columnName, std::int32_t columnType,
                          const TCatalogueServer& server = {});
std::u16string ProcedureParamsSQL(const TNameMask& procedureName, const TNameMask& parameterName,
                                  const TCatalogueServer& server = {});
std::u16string IndicesSQL(const TNameMask& tableName, std::int32_t indexType, const TCatalogueServer& server = {});

// The eleven type names of "GetDataTypes", in order.
const std::vector<std::u16string>& CatalogueDataTypeNames();

// Type columns of a catalogue row from RDB$FIELDS values (fieldType, subType, length, precision and the
// positive scale; null sub type and precision read as 0).
struct TCatalogueType {
    std::u16string TypeName;  // empty for a type without a dbExpress counterpart
    std::int16_t DbxType = 0;
    std::int16_t SubType = 0;
    std::int16_t Length = 0;
    std::int16_t Precision = 0;
};
TCatalogueType CatalogueFieldType(std::int32_t fieldType, std::int32_t subType, std::int32_t length,
                                  std::int32_t precision, std::int32_t scale, bool enableBCD);

}  // namespace dbx

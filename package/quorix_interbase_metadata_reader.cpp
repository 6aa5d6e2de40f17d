/*
 * Answers the framework's metadata requests for this server. For each collection it builds
 * catalogue SQL, runs it through the provider context and wraps the result in cursors.
 * TDBXQuorixInterbaseTrimCursor strips trailing blanks from short text columns.
 * TDBXQuorixInterbaseTypeFilterCursor replaces the raw field type codes with a type name and data
 * type flags taken from GetAllDataTypes, through GetIBType. The server version and vendor
 * properties come from SetContext; they decide quoting, Unicode string types and which SQL variant
 * GetSqlForProcedureParameters and GetSqlForUsers build. Catalogue, schema and package requests
 * return empty cursors.
 */
#include "package/quorix_interbase_metadata_reader.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace package {

namespace C = framework::TDBXMetaDataCollectionColumns;
using framework::TDBXValue;

namespace {

// Catalogue queries; a null parameter matches every row.
// Tables
constexpr std::u16string_view kTables0 =
        u"SELECT NULL, NULL, RDB$RELATION_NAME, CASE WHEN RDB$SYSTEM_FLAG > 0 THEN 'SYSTEM TABLE' WHEN RDB$VIE"
        u"W_SOURCE IS NOT NULL THEN 'VIEW' ELSE 'TABLE' END AS TABLE_TYPE   FROM RDB$RELATIONS   WHERE (0<1 OR"
        u" (:CATALOG_NAME IS NULL)) AND (0<1 OR (:SCHEMA_NAME IS NULL)) AND (RDB$RELATION_NAME = :TABLE_NAME O"
        u"R (:TABLE_NAME IS NULL))     AND ((RDB$SYSTEM_FLAG > 0 AND :SYSTEM_TABLES = 'SYSTEM TABLE') OR (RDB$"
        u"VIEW_SOURCE IS NOT NULL AND :VIEWS = 'VIEW') OR (RDB$SYSTEM_FLAG = 0 AND RDB$VIEW_SOURCE IS NULL AND"
        u" :TABLES = 'TABLE'))   ORDER BY 3";
// Views
constexpr std::u16string_view kViews0 =
        u"SELECT NULL, NULL, RDB$RELATION_NAME, RDB$VIEW_SOURCE   FROM RDB$RELATIONS   WHERE (0<1 OR (:CATALOG"
        u"_NAME IS NULL)) AND (0<1 OR (:SCHEMA_NAME IS NULL)) AND (RDB$RELATION_NAME = :VIEW_NAME OR (:VIEW_NA"
        u"ME IS NULL)) AND (RDB$VIEW_SOURCE IS NOT NULL)   ORDER BY 3";
// Columns
constexpr std::u16string_view kColumns0 =
        u"SELECT NULL, NULL, RF.RDB$RELATION_NAME, RF.RDB$FIELD_NAME, F.RDB$FIELD_TYPE, COALESCE(F.RDB$FIELD_P"
        u"RECISION, F.RDB$CHARACTER_LENGTH, F.RDB$FIELD_LENGTH), F.RDB$FIELD_SCALE, RF.RDB$FIELD_POSITION + 1,"
        u" RF.RDB$DEFAULT_SOURCE, CASE WHEN RF.RDB$NULL_FLAG = 1 OR F.RDB$NULL_FLAG = 1 THEN 0 ELSE 1 END AS R"
        u"DB$NULL_FLAG, 0, NULL, F.RDB$FIELD_SUB_TYPE, F.RDB$CHARACTER_SET_ID   FROM RDB$RELATION_FIELDS RF, R"
        u"DB$FIELDS F   WHERE (RF.RDB$FIELD_SOURCE = F.RDB$FIELD_NAME)     AND (0<1 OR (:CATALOG_NAME IS NULL)"
        u") AND (0<1 OR (:SCHEMA_NAME IS NULL)) AND (RF.RDB$RELATION_NAME = :TABLE_NAME OR (:TABLE_NAME IS NUL"
        u"L))   ORDER BY 3, RF.RDB$FIELD_POSITION";
// Indexes
constexpr std::u16string_view kIndexes0 =
        u"SELECT NULL, NULL, I.RDB$RELATION_NAME, CASE WHEN C.RDB$CONSTRAINT_NAME IS NULL THEN I.RDB$INDEX_NAM"
        u"E ELSE C.RDB$CONSTRAINT_NAME END AS RDB$INDEX_NAME, C.RDB$CONSTRAINT_NAME, CASE WHEN C.RDB$CONSTRAIN"
        u"T_TYPE = 'PRIMARY KEY' THEN 1 ELSE 0 END AS RDB$CONSTRAINT_TYPE, COALESCE(I.RDB$UNIQUE_FLAG, 0), COA"
        u"LESCE(1 - I.RDB$INDEX_TYPE, 1)   FROM RDB$INDICES I LEFT OUTER JOIN RDB$RELATION_CONSTRAINTS C ON I."
        u"RDB$INDEX_NAME = C.RDB$INDEX_NAME   WHERE (0<1 OR (:CATALOG_NAME IS NULL)) AND (0<1 OR (:SCHEMA_NAME"
        u" IS NULL)) AND (I.RDB$RELATION_NAME = :TABLE_NAME OR (:TABLE_NAME IS NULL))   ORDER BY 3, 4";
// IndexColumns
constexpr std::u16string_view kIndexColumns0 =
        u"SELECT NULL, NULL, I.RDB$RELATION_NAME, CASE WHEN C.RDB$CONSTRAINT_NAME IS NULL THEN I.RDB$INDEX_NAM"
        u"E ELSE C.RDB$CONSTRAINT_NAME END AS RDB$INDEX_NAME, S.RDB$FIELD_NAME, S.RDB$FIELD_POSITION + 1, COAL"
        u"ESCE(1 - I.RDB$INDEX_TYPE, 1)   FROM RDB$INDICES I LEFT OUTER JOIN RDB$RELATION_CONSTRAINTS C ON I.R"
        u"DB$INDEX_NAME = C.RDB$INDEX_NAME, RDB$INDEX_SEGMENTS S   WHERE I.RDB$INDEX_NAME = S.RDB$INDEX_NAME  "
        u"   AND (0<1 OR (:CATALOG_NAME IS NULL)) AND (0<1 OR (:SCHEMA_NAME IS NULL)) AND (I.RDB$RELATION_NAME"
        u" = :TABLE_NAME OR (:TABLE_NAME IS NULL)) AND (CASE WHEN C.RDB$CONSTRAINT_NAME IS NULL THEN I.RDB$IND"
        u"EX_NAME ELSE C.RDB$CONSTRAINT_NAME END = :INDEX_NAME OR (:INDEX_NAME IS NULL))   ORDER BY 3, 4, 6";
// ForeignKeys
constexpr std::u16string_view kForeignKeys0 =
        u"SELECT NULL, NULL, FK.RDB$RELATION_NAME, FK.RDB$CONSTRAINT_NAME   FROM RDB$RELATION_CONSTRAINTS FK  "
        u" WHERE  FK.RDB$CONSTRAINT_TYPE = 'FOREIGN KEY'     AND (0<1 OR (:CATALOG_NAME IS NULL)) AND (0<1 OR "
        u"(:SCHEMA_NAME IS NULL)) AND (FK.RDB$RELATION_NAME = :TABLE_NAME OR (:TABLE_NAME IS NULL))   ORDER BY"
        u" 3,4";
// ForeignKeyColumns
constexpr std::u16string_view kForeignKeyColumns0 =
        u"SELECT NULL, NULL, FK.RDB$RELATION_NAME, FK.RDB$CONSTRAINT_NAME, ISF.RDB$FIELD_NAME, NULL, NULL, PK."
        u"RDB$RELATION_NAME, PK.RDB$CONSTRAINT_NAME, ISP.RDB$FIELD_NAME, ISP.RDB$FIELD_POSITION + 1   FROM RDB"
        u"$RELATION_CONSTRAINTS PK, RDB$RELATION_CONSTRAINTS FK, RDB$REF_CONSTRAINTS FRC, RDB$REF_CONSTRAINTS "
        u"PRC, RDB$INDEX_SEGMENTS ISP, RDB$INDEX_SEGMENTS ISF   WHERE FK.RDB$CONSTRAINT_TYPE = 'FOREIGN KEY'  "
        u"   AND FK.RDB$CONSTRAINT_NAME = FRC.RDB$CONSTRAINT_NAME     AND FRC.RDB$CONST_NAME_UQ = PK.RDB$CONST"
        u"RAINT_NAME     AND PK.RDB$INDEX_NAME = ISP.RDB$INDEX_NAME     AND ISF.RDB$INDEX_NAME = FK.RDB$INDEX_"
        u"NAME     AND ISP.RDB$FIELD_POSITION = ISF.RDB$FIELD_POSITION     AND PRC.RDB$CONSTRAINT_NAME = FK.RD"
        u"B$CONSTRAINT_NAME     AND (0<1 OR (:CATALOG_NAME IS NULL)) AND (0<1 OR (:SCHEMA_NAME IS NULL)) AND ("
        u"FK.RDB$RELATION_NAME = :TABLE_NAME OR (:TABLE_NAME IS NULL)) AND (FK.RDB$CONSTRAINT_NAME = :FOREIGN_"
        u"KEY_NAME OR (:FOREIGN_KEY_NAME IS NULL))     AND (0<1 OR (:PRIMARY_CATALOG_NAME IS NULL)) AND (1<2 O"
        u"R (:PRIMARY_SCHEMA_NAME IS NULL)) AND (PK.RDB$RELATION_NAME = :PRIMARY_TABLE_NAME OR (:PRIMARY_TABLE"
        u"_NAME IS NULL)) AND (PK.RDB$CONSTRAINT_NAME = :PRIMARY_KEY_NAME OR (:PRIMARY_KEY_NAME IS NULL))   OR"
        u"DER BY 3, 4, ISP.RDB$FIELD_POSITION";
// Procedures
constexpr std::u16string_view kProcedures0 =
        u"SELECT NULL, NULL, RDB$PROCEDURE_NAME, CAST('PROCEDURE' AS VARCHAR(10))   FROM RDB$PROCEDURES   WHER"
        u"E (0<1 OR (:CATALOG_NAME IS NULL)) AND (0<1 OR (:SCHEMA_NAME IS NULL)) AND (RDB$PROCEDURE_NAME = :PR"
        u"OCEDURE_NAME OR (:PROCEDURE_NAME IS NULL)) AND (CAST('PROCEDURE' AS VARCHAR(10)) = :PROCEDURE_TYPE O"
        u"R (:PROCEDURE_TYPE IS NULL)) UNION ALL SELECT NULL, NULL, RDB$FUNCTION_NAME, CAST('FUNCTION' AS VARC"
        u"HAR(10))   FROM RDB$FUNCTIONS   WHERE (0<1 OR (:CATALOG_NAME IS NULL)) AND (0<1 OR (:SCHEMA_NAME IS "
        u"NULL)) AND (RDB$FUNCTION_NAME = :PROCEDURE_NAME OR (:PROCEDURE_NAME IS NULL)) AND (CAST('FUNCTION' A"
        u"S VARCHAR(10)) = :PROCEDURE_TYPE OR (:PROCEDURE_TYPE IS NULL))   ORDER BY 3";
// ProcedureSources
constexpr std::u16string_view kProcedureSources0 =
        u"SELECT NULL, NULL, RDB$PROCEDURE_NAME, 'PROCEDURE', RDB$PROCEDURE_SOURCE, NULL   FROM RDB$PROCEDURES"
        u"   WHERE (0<1 OR (:CATALOG_NAME IS NULL)) AND (0<1 OR (:SCHEMA_NAME IS NULL)) AND (RDB$PROCEDURE_NAM"
        u"E = :PROCEDURE_NAME OR (:PROCEDURE_NAME IS NULL))   ORDER BY 3";
// ProcedureParameters
constexpr std::u16string_view kProcedureParameters0 =
        u"SELECT NULL, NULL, P.RDB$PROCEDURE_NAME, P.RDB$PARAMETER_NAME, CASE        WHEN P.RDB$PARAMETER_TYPE"
        u" > 0 THEN CAST('OUT' AS CHAR(6)) ELSE CAST('IN' AS CHAR(6)) END,        C.RDB$FIELD_TYPE, COALESCE(C"
        u".RDB$FIELD_PRECISION, C.RDB$CHARACTER_LENGTH, C.RDB$FIELD_LENGTH),        C.RDB$FIELD_SCALE, CAST(P."
        u"RDB$PARAMETER_NUMBER + 1 AS SMALLINT), ";
// Servers whose parameters have no NOT NULL flag of their own: nullable by the domain's flag alone.
constexpr std::u16string_view kParameterNullableByDomain =
        u"CAST(COALESCE(1 - C.RDB$NULL_FLAG, 1) AS INTEGER)";
// Nullable unless the parameter is NOT NULL itself or by its domain; TYPE OF (mechanism 1) takes only the domain's
// type.
constexpr std::u16string_view kParameterNullable =
        u"CAST(CASE WHEN P.RDB$NULL_FLAG = 1 OR (C.RDB$NULL_FLAG = 1 AND COALESCE(P.RDB$PARAMETER_MECHANISM, 0"
        u") <> 1) THEN 0 ELSE 1 END AS INTEGER)";
// This text follows one of the two nullable expressions. Its UNION ALL branch lists function
// arguments, with the function name in both the procedure and the parameter column and position 0
// reported as OUT.
constexpr std::u16string_view kProcedureParametersFrom =
        u",        C.RDB$FIELD_SUB_TYPE, C.RDB$CHARACTER_SET_ID   FROM RDB$PROCEDURE_PARAMETERS P, RDB$FIELDS "
        u"C   WHERE P.RDB$FIELD_SOURCE = C.RDB$FIELD_NAME     AND (0<1 OR (:CATALOG_NAME IS NULL)) AND (0<1 OR"
        u" (:SCHEMA_NAME IS NULL)) AND (P.RDB$PROCEDURE_NAME = :PROCEDURE_NAME OR (:PROCEDURE_NAME IS NULL)) A"
        u"ND (P.RDB$PARAMETER_NAME = :PARAMETER_NAME OR (:PARAMETER_NAME IS NULL)) UNION ALL SELECT NULL, NULL"
        u", F.RDB$FUNCTION_NAME, F.RDB$FUNCTION_NAME, CASE WHEN F.RDB$ARGUMENT_POSITION = 0 THEN CAST('OUT' AS"
        u" CHAR(6)) ELSE CAST('IN' AS CHAR(6)) END AS RDB$ARGUMENT_POSITION,        F.RDB$FIELD_TYPE, COALESCE"
        u"(F.RDB$FIELD_PRECISION, F.RDB$CHARACTER_LENGTH, F.RDB$FIELD_LENGTH),        F.RDB$FIELD_SCALE, F.RDB"
        u"$ARGUMENT_POSITION, CAST(0 AS INTEGER), F.RDB$FIELD_SUB_TYPE,        F.RDB$CHARACTER_SET_ID   FROM R"
        u"DB$FUNCTION_ARGUMENTS F ";
// When IsFirebird is true, the procedure-name parameter is compared against 'ARG' followed by the
// argument position plus one. For example, position 0 matches ARG1.
constexpr std::u16string_view kProcedureParameters1 =
        u"WHERE (0<1 OR (:CATALOG_NAME IS NULL)) AND (0<1 OR (:SCHEMA_NAME IS NULL)) AND (CAST('ARG' || (F.RDB"
        u"$ARGUMENT_POSITION + 1) ";
// Completes the cast opened in kProcedureParameters1. The two must always be appended together and
// in this order.
constexpr std::u16string_view kProcedureParameters2 =
        u"AS CHAR(67)) = :PROCEDURE_NAME OR (:PROCEDURE_NAME IS NULL)) AND (F.RDB$FUNCTION_NAME = :PARAMETER_N"
        u"AME OR (:PARAMETER_NAME IS NULL))";
// Used when IsFirebird is false. Only rows at argument position 0 are listed, and the
// procedure-name parameter is not applied to the function branch.
constexpr std::u16string_view kProcedureParameters3 =
        u"WHERE (0<1 OR (:CATALOG_NAME IS NULL)) AND (0<1 OR (:SCHEMA_NAME IS NULL)) AND F.RDB$ARGUMENT_POSITI"
        u"ON = 0 AND (F.RDB$FUNCTION_NAME = :PARAMETER_NAME OR (:PARAMETER_NAME IS NULL))";
// Keeps the blank between the WHERE text and ORDER BY, because kProcedureParameters2 and
// kProcedureParameters3 both end without a space.
constexpr std::u16string_view kProcedureParameters4 =
        u" ";
// Sorts by column 5, the IN/OUT text, and column 9, the parameter number or argument position, so
// the output rows come before the input rows.
constexpr std::u16string_view kProcedureParameters5 =
        u"ORDER BY 5, 9";
// Users
constexpr std::u16string_view kUsers0 =
        u"SELECT DISTINCT RDB$USER FROM RDB$USER_PRIVILEGES ORDER BY 1";
// Used when IsFirebird is false: it reads the user table directly instead of collecting distinct
// grantees from the privileges.
constexpr std::u16string_view kUsers1 =
        u"SELECT RDB$USER_NAME FROM RDB$USERS ORDER BY 1";
// Roles
constexpr std::u16string_view kRoles0 =
        u"SELECT RDB$ROLE_NAME FROM RDB$ROLES ORDER BY 1";

// Returned as a fresh vector by GetReservedWords.
constexpr std::u16string_view kReservedWords[] = {
    u"ACTION", u"ACTIVE", u"ADD", u"ADMIN", u"AFTER", u"ALL", u"ALTER", u"AND", u"ANY", u"AS", u"ASC", u"ASCENDING",
    u"AT", u"AUTO", u"AUTODDL", u"AVG", u"BASED", u"BASENAME", u"BASE_NAME", u"BEFORE", u"BEGIN", u"BETWEEN",
    u"BLOB", u"BLOBEDIT", u"BOOLEAN", u"BUFFER", u"BY", u"CACHE", u"CASCADE", u"CAST", u"CHAR", u"CHARACTER",
    u"CHARACTER_LENGTH", u"CHAR_LENGTH", u"CHECK", u"CHECK_POINT_LEN", u"CHECK_POINT_LENGTH", u"COLLATE",
    u"COLLATION", u"COLUMN", u"COMMIT", u"COMMITTED", u"COMPILETIME", u"COMPUTED", u"CLOSE", u"CONDITIONAL",
    u"CONNECT", u"CONSTRAINT", u"CONTAINING", u"CONTINUE", u"COUNT", u"CREATE", u"CSTRING", u"CURRENT",
    u"CURRENT_DATE", u"CURRENT_TIME", u"CURRENT_TIMESTAMP", u"CURSOR", u"DATABASE", u"DATE", u"DAY", u"DB_KEY",
    u"DEBUG", u"DEC", u"DECIMAL", u"DECLARE", u"DEFAULT", u"DELETE", u"DESC", u"DESCENDING", u"DESCRIBE",
    u"DESCRIPTOR", u"DISCONNECT", u"DISPLAY", u"DISTINCT", u"DO", u"DOMAIN", u"DOUBLE", u"DROP", u"ECHO", u"EDIT",
    u"ELSE", u"END", u"ENTRY_POINT", u"ESCAPE", u"EVENT", u"EXCEPTION", u"EXECUTE", u"EXISTS", u"EXIT", u"EXTERN",
    u"EXTERNAL", u"EXTRACT", u"FALSE", u"FETCH", u"FILE", u"FILTER", u"FLOAT", u"FOR", u"FOREIGN", u"FOUND",
    u"FREE_IT", u"FROM", u"FULL", u"FUNCTION", u"GDSCODE", u"GENERATOR", u"GEN_ID", u"GLOBAL", u"GOTO", u"GRANT",
    u"GROUP", u"GROUP_COMMIT_WAIT", u"GROUP_COMMIT_WAIT_TIME", u"HAVING", u"HELP", u"HOUR", u"IF", u"IMMEDIATE",
    u"IN", u"INACTIVE", u"INDEX", u"INDICATOR", u"INIT", u"INNER", u"INPUT", u"INPUT_TYPE", u"INSERT", u"INT",
    u"INTEGER", u"INTO", u"IS", u"ISOLATION", u"ISQL", u"JOIN", u"KEY", u"LC_MESSAGES", u"LC_TYPE", u"LEFT",
    u"LENGTH", u"LEV", u"LEVEL", u"LIKE", u"LOGFILE", u"LOG_BUFFER_SIZE", u"LOG_BUF_SIZE", u"LONG", u"MANUAL",
    u"MAX", u"MAXIMUM", u"MAXIMUM_SEGMENT", u"MAX_SEGMENT", u"MERGE", u"MESSAGE", u"MIN", u"MINIMUM", u"MINUTE",
    u"MODULE_NAME", u"MONTH", u"NAMES", u"NATIONAL", u"NATURAL", u"NCHAR", u"NO", u"NOAUTO", u"NOT", u"NULL",
    u"NUMERIC", u"NUM_LOG_BUFS", u"NUM_LOG_BUFFERS", u"OCTET_LENGTH", u"OF", u"ON", u"ONLY", u"OPEN", u"OPTION",
    u"OR", u"ORDER", u"OUTER", u"OUTPUT", u"OUTPUT_TYPE", u"OVERFLOW", u"PAGE", u"PAGELENGTH", u"PAGES",
    u"PAGE_SIZE", u"PARAMETER", u"PASSWORD", u"PERCENT", u"PLAN", u"POSITION", u"POST_EVENT", u"PRECISION",
    u"PREPARE", u"PRESERVE", u"PROCEDURE", u"PROTECTED", u"PRIMARY", u"PRIVILEGES", u"PUBLIC", u"QUIT",
    u"RAW_PARTITIONS", u"RDB$DB_KEY", u"READ", u"REAL", u"RECORD_VERSION", u"REFERENCES", u"RELEASE", u"RESERV",
    u"RESERVING", u"RESTRICT", u"RETAIN", u"RETURN", u"RETURNING_VALUES", u"RETURNS", u"REVOKE", u"RIGHT", u"ROLE",
    u"ROLLBACK", u"ROWS", u"RUNTIME", u"SCHEMA", u"SECOND", u"SEGMENT", u"SELECT", u"SET", u"SHADOW", u"SHARED",
    u"SHELL", u"SHOW", u"SINGULAR", u"SIZE", u"SMALLINT", u"SNAPSHOT", u"SOME", u"SORT", u"SQLCODE", u"SQLERROR",
    u"SQLWARNING", u"STABILITY", u"STARTING", u"STARTS", u"STATEMENT", u"STATIC", u"STATISTICS", u"SUB_TYPE", u"SUM",
    u"SUSPEND", u"TABLE", u"TEMPORARY", u"TERMINATOR", u"THEN", u"TIES", u"TIME", u"TIMESTAMP", u"TO",
    u"TRANSACTION", u"TRANSLATE", u"TRANSLATION", u"TRIGGER", u"TRIM", u"TRUE", u"TYPE", u"UNCOMMITTED", u"UNION",
    u"UNIQUE", u"UNKNOWN", u"UPDATE", u"UPPER", u"USER", u"USING", u"VALUE", u"VALUES", u"VARCHAR", u"VARIABLE",
    u"VARYING", u"VERSION", u"VIEW", u"WAIT", u"WEEKDAY", u"WHEN", u"WHENEVER", u"WHERE", u"WHILE", u"WITH", u"WORK",
    u"WRITE", u"YEAR", u"YEARDAY", u"BIGINT"
};

// Indexes of the data type table.
enum TypeIndex : int {
    // The order must match the order of the add calls in GetAllDataTypes, because GetIBType's
    // result is used as an index into that vector.
    kChar = 0, kVarchar, kInteger, kSmallint, kFloat, kDoublePrecision, kNumeric, kDecimal,
    kDate, kTime, kTimestamp, kBlob, kBoolean, kBigint
};

// Character set ids that the reader reports as Unicode: UNICODE_FSS, SJIS_0208, EUCJ_0208 and UTF8.
bool IsUnicodeCharSet(std::int64_t id) noexcept { return id == 3 || id == 4 || id == 5 || id == 6; }

// Names and kinds; the framework's long texts have an unbounded size.
bool IsShortText(const framework::TDBXValueType& column) noexcept {
    namespace T = framework::TDBXDataTypes;
    // Only bounded string columns count, so blob-like long texts are never copied and trimmed.
    return (column.DataType == T::WideStringType || column.DataType == T::AnsiStringType) &&
           column.Size < std::numeric_limits<int>::max();
}

}  // namespace

// Maps a catalogue field type code, sub type and scale to a TypeIndex, or to -1 for an unknown
// code. A negative scale marks a scaled number. For example, code 8 with scale -2 and sub type 2
// gives DECIMAL, with sub type 1 it gives NUMERIC, and with scale 0 it gives INTEGER.
int GetIBType(std::int16_t fieldType, std::int16_t subType, std::int16_t scale, bool isFirebird) noexcept {
    const bool scaled = scale < 0;
    switch (fieldType) {
    case 7: return scaled ? kNumeric : kSmallint;
    case 8: return scaled ? (subType == 2 ? kDecimal : kNumeric) : kInteger;
    case 10: return kFloat;
    case 11: return kDoublePrecision;
    case 27: return scaled ? kNumeric : kDoublePrecision;
    case 12: return kDate;
    case 13: return kTime;
    case 14: return kChar;
    // Sub type 2 gives DECIMAL even without a scale. An unscaled value gives BIGINT only when
    // isFirebird is true and the sub type is not 1; every other case gives NUMERIC.
    case 16:
        if (subType == 2) return kDecimal;
        if (scaled) return kNumeric;
        return isFirebird && subType != 1 ? kBigint : kNumeric;
    case 17: return kBoolean;
    // Firebird 3 and later store BOOLEAN under its own code.
    case 23: return kBoolean;
    case 35: return kTimestamp;
    case 37: return kVarchar;
    case 261: return kBlob;
    default: return -1;
    }
}

// ---- TDBXQuorixInterBaseCustomMetaDataReader

TDBXQuorixInterBaseCustomMetaDataReader::TDBXQuorixInterBaseCustomMetaDataReader() = default;
TDBXQuorixInterBaseCustomMetaDataReader::~TDBXQuorixInterBaseCustomMetaDataReader() = default;

// With a null context, all three settings return to their empty state: a non-Unicode default
// character set, no quote character and no product version. The vendor values must be exactly
// "true"; "True" leaves the option off.
void TDBXQuorixInterBaseCustomMetaDataReader::SetContext(framework::TDBXProviderContext* context) {
    TDBXBaseMetaDataReader::SetContext(context);
    defaultCharSetIsUnicode_ = context && context->GetVendorProperty(u"UnicodeEncoding") == u"true";
    quoteChar_.clear();
    // An empty quote string means identifiers are reported as unquoted; otherwise prefix, suffix
    // and quote character are all a double quote.
    if (context && context->GetVendorProperty(u"QuoteCharEnabled") == u"true") quoteChar_.push_back(u'"');
    productVersion_ = context ? context->GetVendorProperty(u"ProductVersion") : std::u16string();
}

std::u16string TDBXQuorixInterBaseCustomMetaDataReader::GetSqlIdentifierQuotePrefix() { return quoteChar_; }
std::u16string TDBXQuorixInterBaseCustomMetaDataReader::GetSqlIdentifierQuoteSuffix() { return quoteChar_; }
std::u16string TDBXQuorixInterBaseCustomMetaDataReader::GetSqlIdentifierQuoteChar() { return quoteChar_; }
bool TDBXQuorixInterBaseCustomMetaDataReader::IsDefaultCharSetUnicode() { return defaultCharSetIsUnicode_; }

// Splits productVersion_ at its first two dots. "6.5.0" gives 6 and 5, "2" gives 2 and 0, and both
// return true. If the major part does not parse, as in "abc", the result is false with major set
// to 0. If the minor part does not parse, as in "2.x", the result is false after major is set.
bool TDBXQuorixInterBaseCustomMetaDataReader::ServerVersion(std::int32_t& major, std::int32_t& minor) const {
    const std::u16string_view version(productVersion_);
    const auto dot = std::min(version.find(u'.'), version.size());
    const std::u16string_view rest = version.substr(std::min(dot + 1, version.size()));
    major = 0;
    minor = 0;
    if (!rtl::TryStrToInt(version.substr(0, dot), major)) {
        major = 0;
        return false;
    }
    return rest.empty() || rtl::TryStrToInt(rest.substr(0, rest.find(u'.')), minor);
}

// An unreadable version leaves major at 0, so it counts as Firebird just like any major version
// below 6.
bool TDBXQuorixInterBaseCustomMetaDataReader::GetIsFirebird() const {
    std::int32_t major = 0, minor = 0;
    ServerVersion(major, minor);
    return major < 6;
}

// Requires IsFirebird and a readable version of at least 2.1. For example, "2.5" and "3" qualify,
// while "2.0" and an unparsable minor do not.
bool TDBXQuorixInterBaseCustomMetaDataReader::HasParameterNullFlag() const {
    std::int32_t major = 0, minor = 0;
    return IsFirebird() && ServerVersion(major, minor) && (major > 2 || (major == 2 && minor >= 1));
}

const std::vector<std::unique_ptr<TDBXDataTypeDescription>>&
TDBXQuorixInterBaseCustomMetaDataReader::GetAllDataTypes() {
    // Built once and then cached. The CHAR and VARCHAR entries take the string type that the
    // Unicode flag selected at the first call, and a later SetContext does not rebuild them.
    if (!allTypes_.empty()) return allTypes_;
    namespace T = framework::TDBXDataTypes;
    const int a = defaultCharSetIsUnicode_ ? T::WideStringType : T::AnsiStringType;
    auto add = [this](const char16_t* name, int type, std::int64_t size, const char16_t* format,
                      const char16_t* params, int maxScale, int minScale, const char16_t* literal, int flags) {
        allTypes_.push_back(std::make_unique<TDBXDataTypeDescription>(name, type, size, format, params, maxScale,
                                                                      minScale, literal, literal, u"", u"", flags));
    };
    add(u"CHAR", a, 32768, u"CHAR({0})", u"Precision", -1, -1, u"", 9158);
    add(u"VARCHAR", a, 32678, u"VARCHAR({0})", u"Precision", -1, -1, u"", 9154);
    add(u"INTEGER", T::Int32Type, 10, u"INTEGER", u"", -1, -1, u"", 214);
    add(u"SMALLINT", T::Int16Type, 5, u"SMALLINT", u"", -1, -1, u"", 214);
    add(u"FLOAT", T::SingleType, 53, u"FLOAT({0})", u"Precision", -1, -1, u"", 196);
    add(u"DOUBLE PRECISION", T::DoubleType, 53, u"DOUBLE PRECISION", u"", -1, -1, u"", 196);
    add(u"NUMERIC", T::BcdType, 18, u"NUMERIC({0}, {1})", u"Precision, Scale", 18, 0, u"", 212);
    add(u"DECIMAL", T::BcdType, 18, u"DECIMAL({0}, {1})", u"Precision, Scale", 18, 0, u"", 726);
    add(u"DATE", T::DateType, 0, u"DATE", u"", -1, -1, u"'", 198);
    add(u"TIME", T::TimeType, 0, u"TIME", u"", -1, -1, u"'", 196);
    add(u"TIMESTAMP", T::TimeStampType, 0, u"TIMESTAMP", u"", -1, -1, u"'", 198);
    add(u"BLOB", T::BlobType, 2147483647, u"BLOB", u"Precision", -1, -1, u"'", 41570);
    add(u"BOOLEAN", T::BooleanType, 1, u"BOOLEAN", u"", -1, -1, u"", 710);
    add(u"BIGINT", T::Int64Type, 19, u"BIGINT", u"", -1, -1, u"", 214);
    return allTypes_;
}

// Returns deep copies, so callers own and may change them without touching the cache that the type
// filter cursors index.
std::vector<std::unique_ptr<TDBXDataTypeDescription>> TDBXQuorixInterBaseCustomMetaDataReader::GetDataTypeDescriptions() {
    std::vector<std::unique_ptr<TDBXDataTypeDescription>> copies;
    for (const auto& d : GetAllDataTypes()) copies.push_back(std::make_unique<TDBXDataTypeDescription>(*d));
    return copies;
}

// Query rows first pass through the trim cursor, and the type filter then wraps that trimmed
// result. The ordinals tell the filter that column 4 holds the field type code, which becomes the
// type name. Sub type is at 12, character set at 13, scale at 6 and the default source at 8.
std::unique_ptr<TDBXTable> TDBXQuorixInterBaseCustomMetaDataReader::FetchColumns(const Text& catalog,
                                                                                 const Text& schema,
                                                                                 const Text& table) {
    auto cursor = RequireContext().ExecuteQuery(GetSqlForColumns(), {u"CATALOG_NAME", u"SCHEMA_NAME", u"TABLE_NAME"},
                                                {catalog, schema, table});
    auto trimmed = std::make_unique<TDBXQuorixInterbaseTrimCursor>(Context(), u"Columns", C::CreateColumnsColumns(),
                                                                   std::move(cursor));
    return std::make_unique<TDBXQuorixInterbaseTypeFilterCursor>(*this, u"Columns", C::CreateColumnsColumns(),
                                                                 std::move(trimmed), 4, 4, 12, 6, 8);
}

// Uses the same layering as FetchColumns. The field type is at 5, the sub type at 10 and the scale
// at 7. The default ordinal -1 tells the filter that parameters have no default column to clean.
std::unique_ptr<TDBXTable> TDBXQuorixInterBaseCustomMetaDataReader::FetchProcedureParameters(
    const Text& catalog, const Text& schema, const Text& procedure, const Text& parameter) {
    auto cursor = RequireContext().ExecuteQuery(GetSqlForProcedureParameters(),
                                                {u"CATALOG_NAME", u"SCHEMA_NAME", u"PROCEDURE_NAME", u"PARAMETER_NAME"},
                                                {catalog, schema, procedure, parameter});
    auto trimmed = std::make_unique<TDBXQuorixInterbaseTrimCursor>(
        Context(), u"ProcedureParameters", C::CreateProcedureParametersColumns(), std::move(cursor));
    return std::make_unique<TDBXQuorixInterbaseTypeFilterCursor>(
        *this, u"ProcedureParameters", C::CreateProcedureParametersColumns(), std::move(trimmed), 5, 5, 10, 7, -1);
}

// ---- TDBXQuorixInterbaseMetaDataReader

std::u16string TDBXQuorixInterbaseMetaDataReader::GetProductName() { return u"QuorixInterBase"; }
// Descending order is reported per index, through the index queries' last column, 1 -
// RDB$INDEX_TYPE with null counted as 1. Per-column direction is not reported.
bool TDBXQuorixInterbaseMetaDataReader::IsDescendingIndexSupported() { return true; }
bool TDBXQuorixInterbaseMetaDataReader::IsDescendingIndexColumnsSupported() { return false; }
bool TDBXQuorixInterbaseMetaDataReader::IsNestedTransactionsSupported() { return true; }

// The server has no catalogues, schemas, column constraints, synonyms or packages.
std::unique_ptr<TDBXTable> TDBXQuorixInterbaseMetaDataReader::FetchCatalogs() {
    return std::make_unique<framework::TDBXEmptyTableCursor>(u"Catalogs", C::CreateCatalogsColumns());
}
std::unique_ptr<TDBXTable> TDBXQuorixInterbaseMetaDataReader::FetchSchemas(const Text&) {
    return std::make_unique<framework::TDBXEmptyTableCursor>(u"Schemas", C::CreateSchemasColumns());
}
std::unique_ptr<TDBXTable> TDBXQuorixInterbaseMetaDataReader::FetchColumnConstraints(const Text&, const Text&,
                                                                                     const Text&) {
    return std::make_unique<framework::TDBXEmptyTableCursor>(u"ColumnConstraints",
                                                             C::CreateColumnConstraintsColumns());
}
std::unique_ptr<TDBXTable> TDBXQuorixInterbaseMetaDataReader::FetchSynonyms(const Text&, const Text&, const Text&) {
    return std::make_unique<framework::TDBXEmptyTableCursor>(u"Synonyms", C::CreateSynonymsColumns());
}
std::unique_ptr<TDBXTable> TDBXQuorixInterbaseMetaDataReader::FetchPackages(const Text&, const Text&, const Text&) {
    return std::make_unique<framework::TDBXEmptyTableCursor>(u"Packages", C::CreatePackagesColumns());
}
std::unique_ptr<TDBXTable> TDBXQuorixInterbaseMetaDataReader::FetchPackageProcedures(const Text&, const Text&,
                                                                                     const Text&, const Text&,
                                                                                     const Text&) {
    return std::make_unique<framework::TDBXEmptyTableCursor>(u"PackageProcedures",
                                                             C::CreatePackageProceduresColumns());
}
std::unique_ptr<TDBXTable> TDBXQuorixInterbaseMetaDataReader::FetchPackageProcedureParameters(const Text&, const Text&,
                                                                                              const Text&, const Text&,
                                                                                              const Text&) {
    return std::make_unique<framework::TDBXEmptyTableCursor>(u"PackageProcedureParameters",
                                                             C::CreatePackageProcedureParametersColumns());
}
std::unique_ptr<TDBXTable> TDBXQuorixInterbaseMetaDataReader::FetchPackageSources(const Text&, const Text&,
                                                                                  const Text&) {
    return std::make_unique<framework::TDBXEmptyTableCursor>(u"PackageSources", C::CreatePackageSourcesColumns());
}

std::unique_ptr<TDBXTable> TDBXQuorixInterbaseMetaDataReader::FetchTables(const Text& catalog, const Text& schema,
                                                                          const Text& table, const Text& tableType) {
    // Each of these overrides wraps the base reader's result in a trim cursor, keeping that
    // result's collection name and columns.
    return TDBXQuorixInterbaseTrimCursor::Over(Context(),
                                               TDBXBaseMetaDataReader::FetchTables(catalog, schema, table, tableType));
}
std::unique_ptr<TDBXTable> TDBXQuorixInterbaseMetaDataReader::FetchViews(const Text& catalog, const Text& schema,
                                                                         const Text& view) {
    return TDBXQuorixInterbaseTrimCursor::Over(Context(), TDBXBaseMetaDataReader::FetchViews(catalog, schema, view));
}
std::unique_ptr<TDBXTable> TDBXQuorixInterbaseMetaDataReader::FetchIndexes(const Text& catalog, const Text& schema,
                                                                           const Text& table) {
    return TDBXQuorixInterbaseTrimCursor::Over(Context(), TDBXBaseMetaDataReader::FetchIndexes(catalog, schema, table));
}
std::unique_ptr<TDBXTable> TDBXQuorixInterbaseMetaDataReader::FetchIndexColumns(const Text& catalog,
                                                                                const Text& schema, const Text& table,
                                                                                const Text& index) {
    return TDBXQuorixInterbaseTrimCursor::Over(Context(),
                                               TDBXBaseMetaDataReader::FetchIndexColumns(catalog, schema, table, index));
}
std::unique_ptr<TDBXTable> TDBXQuorixInterbaseMetaDataReader::FetchForeignKeys(const Text& catalog, const Text& schema,
                                                                               const Text& table) {
    return TDBXQuorixInterbaseTrimCursor::Over(Context(),
                                               TDBXBaseMetaDataReader::FetchForeignKeys(catalog, schema, table));
}
std::unique_ptr<TDBXTable> TDBXQuorixInterbaseMetaDataReader::FetchForeignKeyColumns(
    const Text& catalog, const Text& schema, const Text& table, const Text& foreignKey, const Text& primaryCatalog,
    const Text& primarySchema, const Text& primaryTable, const Text& primaryKey) {
    return TDBXQuorixInterbaseTrimCursor::Over(
        Context(), TDBXBaseMetaDataReader::FetchForeignKeyColumns(catalog, schema, table, foreignKey, primaryCatalog,
                                                                  primarySchema, primaryTable, primaryKey));
}
std::unique_ptr<TDBXTable> TDBXQuorixInterbaseMetaDataReader::FetchProcedures(const Text& catalog, const Text& schema,
                                                                              const Text& procedure,
                                                                              const Text& procedureType) {
    return TDBXQuorixInterbaseTrimCursor::Over(
        Context(), TDBXBaseMetaDataReader::FetchProcedures(catalog, schema, procedure, procedureType));
}
std::unique_ptr<TDBXTable> TDBXQuorixInterbaseMetaDataReader::FetchProcedureSources(const Text& catalog,
                                                                                    const Text& schema,
                                                                                    const Text& procedure) {
    return TDBXQuorixInterbaseTrimCursor::Over(Context(),
                                               TDBXBaseMetaDataReader::FetchProcedureSources(catalog, schema, procedure));
}
std::unique_ptr<TDBXTable> TDBXQuorixInterbaseMetaDataReader::FetchUsers() {
    return TDBXQuorixInterbaseTrimCursor::Over(Context(), TDBXBaseMetaDataReader::FetchUsers());
}
std::unique_ptr<TDBXTable> TDBXQuorixInterbaseMetaDataReader::FetchRoles() {
    return TDBXQuorixInterbaseTrimCursor::Over(Context(), TDBXBaseMetaDataReader::FetchRoles());
}

// Copies the whole word table on each call.
std::vector<std::u16string> TDBXQuorixInterbaseMetaDataReader::GetReservedWords() {
    return {std::begin(kReservedWords), std::end(kReservedWords)};
}

std::u16string TDBXQuorixInterbaseMetaDataReader::GetSqlForTables() { return std::u16string(kTables0); }
std::u16string TDBXQuorixInterbaseMetaDataReader::GetSqlForViews() { return std::u16string(kViews0); }
std::u16string TDBXQuorixInterbaseMetaDataReader::GetSqlForColumns() { return std::u16string(kColumns0); }
std::u16string TDBXQuorixInterbaseMetaDataReader::GetSqlForIndexes() { return std::u16string(kIndexes0); }
std::u16string TDBXQuorixInterbaseMetaDataReader::GetSqlForIndexColumns() { return std::u16string(kIndexColumns0); }
std::u16string TDBXQuorixInterbaseMetaDataReader::GetSqlForForeignKeys() { return std::u16string(kForeignKeys0); }
std::u16string TDBXQuorixInterbaseMetaDataReader::GetSqlForForeignKeyColumns() {
    return std::u16string(kForeignKeyColumns0);
}
std::u16string TDBXQuorixInterbaseMetaDataReader::GetSqlForProcedures() { return std::u16string(kProcedures0); }
std::u16string TDBXQuorixInterbaseMetaDataReader::GetSqlForProcedureSources() {
    return std::u16string(kProcedureSources0);
}

// The nullable expression depends on HasParameterNullFlag, and the procedure filter depends on
// IsFirebird. The pieces must be appended in this order, because each one continues the SQL text
// of the one before.
std::u16string TDBXQuorixInterbaseMetaDataReader::GetSqlForProcedureParameters() {
    std::u16string sql(kProcedureParameters0);
    sql += HasParameterNullFlag() ? kParameterNullable : kParameterNullableByDomain;
    sql += kProcedureParametersFrom;
    if (IsFirebird()) {
        sql += kProcedureParameters1;
        sql += kProcedureParameters2;
    } else {
        sql += kProcedureParameters3;
    }
    sql += kProcedureParameters4;
    sql += kProcedureParameters5;
    return sql;
}

// When IsFirebird is true, the user list comes from the distinct users in the privilege table.
std::u16string TDBXQuorixInterbaseMetaDataReader::GetSqlForUsers() {
    return std::u16string(IsFirebird() ? kUsers0 : kUsers1);
}

std::u16string TDBXQuorixInterbaseMetaDataReader::GetSqlForRoles() { return std::u16string(kRoles0); }

// ---- TDBXQuorixInterbaseTrimCursor

TDBXQuorixInterbaseTrimCursor::TDBXQuorixInterbaseTrimCursor(framework::TDBXProviderContext* context,
                                                             std::u16string collectionName,
                                                             framework::TDBXColumnList columns,
                                                             std::unique_ptr<TDBXTable> cursor)
    : TDBXCustomMetaDataTable(context, std::move(collectionName), columns, std::move(cursor)), row_(columns) {
    // The ordinals are collected in increasing order, which trimmedValue relies on for its binary
    // search. isText_ holds one flag per listed column.
    for (int i = 0; i < static_cast<int>(columns.size()); ++i)
        if (IsShortText(columns[static_cast<std::size_t>(i)])) trimmed_.push_back(i);
    isText_.resize(trimmed_.size());
}

// The name and columns are read before the table is moved, because the order in which the
// constructor's arguments are evaluated is unspecified.
std::unique_ptr<TDBXTable> TDBXQuorixInterbaseTrimCursor::Over(framework::TDBXProviderContext* context,
                                                               std::unique_ptr<TDBXTable> table) {
    std::u16string name = table->CollectionName();
    framework::TDBXColumnList columns = table->Columns();
    return std::make_unique<TDBXQuorixInterbaseTrimCursor>(context, std::move(name), std::move(columns),
                                                           std::move(table));
}

// For each short text column, the trimmed copy is stored only when the value is text in this row.
// A null or non-text value is left to the source. For example, "RDB$RELATIONS   " becomes
// "RDB$RELATIONS".
bool TDBXQuorixInterbaseTrimCursor::Next() {
    if (!TDBXCustomMetaDataTable::Next()) return false;
    for (std::size_t k = 0; k < trimmed_.size(); ++k) {
        const TDBXValue& v = TDBXCustomMetaDataTable::GetWritableValue(trimmed_[k]);
        isText_[k] = v.IsText();
        if (isText_[k]) row_.SetValue(trimmed_[k], rtl::TrimRight(v.AsString()));
    }
    return true;
}

// Returns the trimmed value only for a listed column whose value was text in the current row, and
// null otherwise.
const TDBXValue* TDBXQuorixInterbaseTrimCursor::trimmedValue(int ordinal) const {
    const auto it = std::lower_bound(trimmed_.begin(), trimmed_.end(), ordinal);
    if (it == trimmed_.end() || *it != ordinal || !isText_[static_cast<std::size_t>(it - trimmed_.begin())])
        return nullptr;
    return &row_.Value(ordinal);
}

// Serves the trimmed copy where one exists; all other values come from the wrapped cursor.
const TDBXValue& TDBXQuorixInterbaseTrimCursor::GetWritableValue(int ordinal) {
    if (const TDBXValue* v = trimmedValue(ordinal)) return *v;
    return TDBXCustomMetaDataTable::GetWritableValue(ordinal);
}

// ---- TDBXQuorixInterbaseTypeFilterCursor

TDBXQuorixInterbaseTypeFilterCursor::TDBXQuorixInterbaseTypeFilterCursor(
    TDBXQuorixInterBaseCustomMetaDataReader& provider, std::u16string collectionName, framework::TDBXColumnList columns,
    std::unique_ptr<TDBXTable> cursor, int ordinalTypeName, int ordinalFieldType, int ordinalSubType, int ordinalScale,
    int ordinalDefaultValue)
    : TDBXCustomMetaDataTable(provider.Context(), std::move(collectionName), columns, std::move(cursor)),
      customProvider_(&provider),
      ordinalTypeName_(ordinalTypeName),
      ordinalFieldType_(ordinalFieldType),
      ordinalSubType_(ordinalSubType),
      ordinalCharSet_(ordinalSubType + 1),
      ordinalScale_(ordinalScale),
      ordinalDefaultValue_(ordinalDefaultValue),
      row_(std::move(columns)) {}

TDBXQuorixInterbaseTypeFilterCursor::~TDBXQuorixInterbaseTypeFilterCursor() = default;

// A null character set id gives false. Id 0 takes the context's default Unicode setting. Any other
// id is checked against the Unicode ids, so 4 gives true and 1 gives false.
bool TDBXQuorixInterbaseTypeFilterCursor::unicodeFlag() {
    const TDBXValue& id = Cursor().Value(ordinalCharSet_);
    if (id.IsNull()) return false;
    const std::int64_t v = id.AsInt64();
    if (v == 0) return customProvider_->IsDefaultCharSetUnicode();
    return IsUnicodeCharSet(v);
}

// Trims both ends and then removes a leading "DEFAULT " in exact case. For example, "  DEFAULT 0 "
// becomes "0". A null source gives an empty string rather than null.
std::u16string TDBXQuorixInterbaseTypeFilterCursor::cleanedDefault() {
    const TDBXValue& source = Cursor().Value(ordinalDefaultValue_);
    if (source.IsNull()) return {};
    std::u16string text = rtl::Trim(source.AsString());
    constexpr std::u16string_view kDefault = u"DEFAULT ";
    if (text.starts_with(kDefault)) text.erase(0, kDefault.size());
    return text;
}

bool TDBXQuorixInterbaseTypeFilterCursor::Next() {
    // Cleared first, so a row that ends the cursor or maps to no type leaves no stale type behind.
    dataType_ = nullptr;
    if (!TDBXCustomMetaDataTable::Next()) return false;

    // The raw codes are read from the source cursor, not from row_. The overwrites below therefore
    // never feed back into the mapping or into unicodeFlag.
    TDBXTable& source = Cursor();
    const std::int16_t scale = source.Value(ordinalScale_).AsInt16();
    const int index = GetIBType(source.Value(ordinalFieldType_).AsInt16(), source.Value(ordinalSubType_).AsInt16(),
                                scale, customProvider_->IsFirebird());
    const auto& types = customProvider_->GetAllDataTypes();
    // A code that GetIBType does not know gives -1, and that leaves dataType_ null.
    if (index >= 0 && static_cast<std::size_t>(index) < types.size()) dataType_ = types[static_cast<std::size_t>(index)].get();

    if (dataType_) {
        // The type name replaces the field type code, because both share one ordinal in the
        // callers. The sub type column and the four columns after it take the data type,
        // fixed-length, Unicode, long and unsigned flags, in that order.
        row_.SetValue(ordinalTypeName_, dataType_->TypeName());
        row_.SetValue(ordinalSubType_, dataType_->DbxDataType());
        row_.SetValue(ordinalSubType_ + 1, dataType_->IsFixedLength());
        row_.SetValue(ordinalSubType_ + 2, unicodeFlag());
        row_.SetValue(ordinalSubType_ + 3, dataType_->IsLong());
        row_.SetValue(ordinalSubType_ + 4, dataType_->IsUnsigned());
    } else {
        row_.SetNull(ordinalTypeName_);
        // An unmapped type nulls the type name and every column from the sub type to the end of
        // the row.
        for (int i = ordinalSubType_; i < row_.ColumnCount(); ++i) row_.SetNull(i);
    }
    if (ordinalDefaultValue_ >= 0) row_.SetValue(ordinalDefaultValue_, cleanedDefault());
    // Reports the scale as a positive number, so a catalogue scale of -2 appears as 2.
    row_.SetValue(ordinalScale_, static_cast<int>(std::abs(static_cast<int>(scale))));
    return true;
}

// Columns that Next rewrites are served from row_, and all other columns come from the source. The
// parameter cursor's default ordinal of -1 never matches a real column.
const TDBXValue& TDBXQuorixInterbaseTypeFilterCursor::GetWritableValue(int ordinal) {
    if (ordinal >= ordinalSubType_ || ordinal == ordinalTypeName_ || ordinal == ordinalFieldType_ ||
        ordinal == ordinalDefaultValue_ || ordinal == ordinalScale_)
        return row_.Value(ordinal);
    return TDBXCustomMetaDataTable::GetWritableValue(ordinal);
}

// Sizes the type name column at 32 characters, which holds the longest name in the type table,
// "DOUBLE PRECISION" at 16.
int TDBXQuorixInterbaseTypeFilterCursor::FindStringSize(int ordinal) const {
    return ordinal == ordinalTypeName_ ? 32 : TDBXCustomMetaDataTable::FindStringSize(ordinal);
}

}  // namespace package

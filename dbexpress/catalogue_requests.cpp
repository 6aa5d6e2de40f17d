/*
 * Turns the text of a metadata request into a parsed request and then into catalogue SQL.
 * ParseMetaRequest reads the request word, splits the arguments with a lexer subclass
 * (SplitMetaArguments) and unquotes the name parts (UnQuoteName). The query builders combine
 * MaskCondition with conditions taken from their type flags, using AppendJoined, WrapAfterMask,
 * JoinAfterMask and WhereClause. FirebirdCatalogueServer decides which server features
 * MaskCondition and the builders may use. CatalogueFieldType maps RDB$FIELDS values to type
 * columns. The only shared state is the static list of type names, built on first use.
 */
#include "dbexpress/catalogue_requests.h"

#include "core/sql_lexer.h"
#include "interbase/gds_command.h"
#include "rtl/no_destructor.h"
#include "rtl/text.h"

namespace dbx {

namespace {

// The lexer of request arguments: the InterBase lexer, except that "%" belongs to names, so that a
// mask such as EMP% or %NAME is one lexem, and that a doubled quote inside a quoted name does not end
// it.
class TMetaRequestLexer : public ib::TQelParser {
public:
    // Clears the base lexer's Uppered flag so the lexems come back as written; ParseMetaRequest
    // upper-cases the schema, catalogue and package names itself.
    explicit TMetaRequestLexer(std::u16string_view text) : TQelParser(text) { Uppered = false; }

protected:
    bool IsAlpha(char16_t ch) const override { return ch == u'%' || TQelParser::IsAlpha(ch); }
    // When the base call stops and the next character is the same identifier quote, that quote
    // pair was a doubled quote, so scanning resumes to the next closing quote; "A""B" stays one
    // lexem. Other quotes keep the base behaviour.
    void ToRightQuote(char16_t quote) override {
        TQelParser::ToRightQuote(quote);
        while (IsIdentQuote(quote) && At(Pos) == quote) TQelParser::ToRightQuote(quote);
    }
};

// A size above one means a lone quote character is not a quoted name, while two quotes alone are
// one and unquote to an empty name.
bool IsQuotedName(std::u16string_view name, char16_t quoteChar) noexcept {
    return name.size() > 1 && name.front() == quoteChar && name.back() == quoteChar;
}

// The joiner goes in only after an existing part, so the first part never starts with " AND " or "
// OR ".
void AppendJoined(std::u16string& cond, std::u16string_view joiner, std::u16string_view part) {
    if (!cond.empty()) cond += joiner;
    cond += part;
}

// mask + " AND (" + cond + ")" after a first mask; the mask alone or cond alone when the other is empty.
std::u16string WrapAfterMask(const std::u16string& mask, const std::u16string& cond) {
    if (mask.empty()) return cond;
    if (cond.empty()) return mask;
    return mask + u" AND (" + cond + u")";
}

// Unlike WrapAfterMask, this adds no parentheses, so cond must not carry a top-level OR that could
// escape the mask.
std::u16string JoinAfterMask(const std::u16string& mask, const std::u16string& cond) {
    if (mask.empty()) return cond;
    if (cond.empty()) return mask;
    return mask + u" AND " + cond;
}

// " WHERE " + cond + " " in place of the request's placeholder, or nothing for an empty condition.
std::u16string WhereClause(const std::u16string& cond) {
    return cond.empty() ? std::u16string() : u" WHERE " + cond + u" ";
}

// The whole word must match, compared without regard to ASCII case; "gettables" gives mrTables and
// "GetTable" gives mrUnknown.
TMetaRequestKind RequestKind(std::u16string_view word) {
    struct Entry {
        std::u16string_view Word;
        TMetaRequestKind Kind;
    };
    static constexpr Entry kWords[] = {
        {u"GetDatabase", TMetaRequestKind::mrDatabase},
        {u"GetDataTypes", TMetaRequestKind::mrDataTypes},
        {u"GetUsers", TMetaRequestKind::mrUsers},
        {u"GetTables", TMetaRequestKind::mrTables},
        {u"GetColumns", TMetaRequestKind::mrColumns},
        {u"GetIndexes", TMetaRequestKind::mrIndexes},
        {u"GetProcedures", TMetaRequestKind::mrProcedures},
        {u"GetProcedureParameters", TMetaRequestKind::mrProcedureParameters},
        {u"GetPackages", TMetaRequestKind::mrPackages},
    };
    for (const Entry& e : kWords)
        if (rtl::SameTextAscii(word, e.Word)) return e.Kind;
    return TMetaRequestKind::mrUnknown;
}

}  // namespace

// Example: "SCH.EMP% Table View" gives NameParts [SCH, EMP%] and TypeWords [Table, View]. Lexems
// past the fourth part or word are still read by the lexer but are not kept.
TMetaArguments SplitMetaArguments(std::u16string_view arguments) {
    constexpr std::size_t kMaxParts = 4;
    TMetaArguments result;
    TMetaRequestLexer lexer(arguments);
    std::u16string lexem;
    bool nameFollows = true;  // the first lexem and every lexem after a point belong to the name
    for (int code = lexer.GetNext(lexem); code != core::lcEnd; code = lexer.GetNext(lexem)) {
        if (code == core::lxPoint) {
            nameFollows = true;
            continue;
        }
        if (nameFollows) {
            if (result.NameParts.size() < kMaxParts) result.NameParts.push_back(std::move(lexem));
        } else if (result.TypeWords.size() < kMaxParts) {
            result.TypeWords.push_back(std::move(lexem));
        }
        // Every lexem that is not a point ends the name until the next point. So "A B.C" gives
        // NameParts [A, C] and TypeWords [B].
        nameFollows = false;
    }
    return result;
}

// The search resumes just past the quote that is kept, so four quotes inside become two and never
// one. Example with '"': "A""B" in quotes gives A"B.
std::u16string UnQuoteName(std::u16string_view name, char16_t quoteChar) {
    if (IsQuotedName(name, quoteChar)) {
        std::u16string inner(name.substr(1, name.size() - 2));
        // A doubled quote inside stands for one.
        const char16_t doubled[] = {quoteChar, quoteChar, 0};
        std::size_t pos = 0;
        while ((pos = inner.find(doubled, pos)) != std::u16string::npos) {
            inner.erase(pos, 1);
            ++pos;
        }
        return inner;
    }
    return std::u16string(name);
}

TMetaRequest ParseMetaRequest(std::u16string_view request, char16_t quoteChar) {
    TMetaRequest result;
    // Only a blank ends the word: a request that starts with one, or has a tab there, names no request.
    const std::size_t blank = request.find(u' ');
    result.Kind = RequestKind(request.substr(0, blank));
    const std::u16string_view arguments =
        blank == std::u16string_view::npos ? std::u16string_view() : request.substr(blank + 1);

    // e is the number of name parts after the object: one for the column or parameter name of
    // mrColumns and mrProcedureParameters, none for the others.
    int e = 0;
    switch (result.Kind) {
        case TMetaRequestKind::mrTables:
        case TMetaRequestKind::mrIndexes:
        case TMetaRequestKind::mrProcedures:
        case TMetaRequestKind::mrPackages:
            break;
        case TMetaRequestKind::mrColumns:
        case TMetaRequestKind::mrProcedureParameters:
            e = 1;
            break;
        default:
            return result;
    }

    const TMetaArguments args = SplitMetaArguments(arguments);
    const int n = static_cast<int>(args.NameParts.size());
    // Parts are counted from the end, so the object name keeps its place however many qualifiers
    // come before it.
    auto partFromEnd = [&](int k) -> const std::u16string& { return args.NameParts[static_cast<std::size_t>(n - k)]; };
    auto fromEnd = [&](int k) { return UnQuoteName(partFromEnd(k), quoteChar); };
    // Trace for GetColumns with CAT.SCH.EMP.NAME: n=4 and e=1, so ObjectName=EMP, SecondName=NAME,
    // SchemaName=SCH and CatalogName=CAT. A single part for GetColumns (n=1) sets no name at all.
    if (n >= e + 1) {
        result.ObjectName = fromEnd(e + 1);
        result.ObjectQuoted = IsQuotedName(partFromEnd(e + 1), quoteChar);
        if (e == 1) {
            result.SecondName = fromEnd(1);
            result.SecondQuoted = IsQuotedName(partFromEnd(1), quoteChar);
        }
        if (n >= e + 2) {
            result.HasSchema = true;
            // Schema and catalogue names are upper-cased even when quoted; only the object and
            // second names keep a quoted mark and their case.
            result.SchemaName = rtl::AnsiUpperCase(fromEnd(e + 2));
        }
        if (n >= e + 3) {
            result.HasCatalog = true;
            result.CatalogName = rtl::AnsiUpperCase(fromEnd(e + 3));
        }
        // The test runs after unquoting, so a quoted "%" also clears the name, while ObjectQuoted
        // stays true.
        if (result.ObjectName == u"%") result.ObjectName.clear();
        if (result.SecondName == u"%") result.SecondName.clear();
    }

    if (result.Kind == TMetaRequestKind::mrTables) {
        std::int32_t type = 0;
        for (const std::u16string& word : args.TypeWords) {
            if (rtl::SameTextAscii(word, u"Table")) type |= kTableTypeTable;
            else if (rtl::SameTextAscii(word, u"View")) type |= kTableTypeView;
            else if (rtl::SameTextAscii(word, u"SystemTable")) type |= kTableTypeSystemTable;
            else if (rtl::SameTextAscii(word, u"Synonym")) type |= kTableTypeSynonym;
        }
        // Unknown words add no bit. If every word is unknown the type is 0, which TablesSQL reads
        // as tables, the same as giving no words.
        result.TableType = args.TypeWords.empty() ? kTableTypeTable : type;
    }
    if (result.Kind == TMetaRequestKind::mrProcedures || result.Kind == TMetaRequestKind::mrProcedureParameters) {
        // Both procedure requests report HasPackage, even when no type word supplies a name; the
        // first type word is the package name.
        result.HasPackage = true;
        if (!args.TypeWords.empty()) result.PackageName = rtl::AnsiUpperCase(args.TypeWords.front());
    }
    return result;
}

// Example: 2.0 gives TRIM only; 2.1 adds the parameter null flag; 3.0 and later give all three.
TCatalogueServer FirebirdCatalogueServer(int majorVersion, int minorVersion) {
    TCatalogueServer server;
    server.HasTrim = majorVersion >= 2;
    server.HasParameterNullFlag = majorVersion > 2 || (majorVersion == 2 && minorVersion >= 1);
    server.HasPackages = majorVersion >= 3;
    return server;
}

std::u16string MaskCondition(std::u16string_view column, const TNameMask& mask, const TCatalogueServer& server) {
    // An empty or "%" mask matches every name, so no condition is built.
    if (mask.Text.empty() || mask.Text == u"%") return {};
    const std::u16string text = mask.ExactCase ? mask.Text : rtl::AnsiUpperCase(mask.Text);
    std::u16string literal;
    literal.reserve(text.size() + 2);
    literal += u'\'';
    // Each quote is doubled, so O'BRIEN becomes the literal 'O''BRIEN'.
    for (char16_t c : text) {
        if (c == u'\'') literal += u'\'';
        literal += c;
    }
    literal += u'\'';
    // Only "%" selects LIKE. Without it "=" is used, so "_" in the mask matches only itself; with
    // "%" present, "_" is LIKE's one-character wildcard too.
    const bool like = text.find(u'%') != std::u16string::npos;
    std::u16string cond;
    // Example with "RDB$RELATION_NAME " and EMP%: TRIM(TRAILING FROM RDB$RELATION_NAME)
    // LIKE'EMP%'. TrimRight drops the column's blank before the parenthesis. Without TRIM the
    // column's own blank separates it: RDB$RELATION_NAME LIKE'EMP%'.
    if (like && server.HasTrim) {
        // "=" ignores the padding; LIKE would make a mask that does not end in "%" match nothing.
        cond = u"TRIM(TRAILING FROM " + rtl::TrimRight(column) + u") ";
    } else {
        cond = column;
    }
    cond += like ? u"LIKE" : u"=";
    cond += literal;
    return cond;
}

// Any kind other than 2, 3, 5 or 7 gives an empty text.
std::u16string ObjectListSQL(std::int32_t objectKind) {
    switch (objectKind) {
        case 2:
            return u"SELECT RDB$OWNER_NAME SCHEMA_NAME, RDB$RELATION_NAME OBJECT_NAME FROM RDB$RELATIONS "
                   u"WHERE RDB$VIEW_BLR IS NULL AND RDB$SYSTEM_FLAG = 0 ORDER BY RDB$RELATION_NAME";
        case 3:
            return u"SELECT RDB$OWNER_NAME SCHEMA_NAME, RDB$RELATION_NAME OBJECT_NAME FROM RDB$RELATIONS "
                   u"WHERE NOT (RDB$VIEW_BLR IS NULL) AND RDB$SYSTEM_FLAG = 0 ORDER BY RDB$RELATION_NAME";
        case 5:
            return u"SELECT RDB$OWNER_NAME SCHEMA_NAME, RDB$PROCEDURE_NAME OBJECT_NAME FROM RDB$PROCEDURES "
                   u"ORDER BY RDB$PROCEDURE_NAME";
        case 7:
            return u"SELECT RDB$OWNER_NAME SCHEMA_NAME, RDB$ROLE_NAME OBJECT_NAME FROM RDB$ROLES ORDER BY RDB$ROLE_NAME";
        default:
            return {};
    }
}

std::u16string TablesSQL(const TNameMask& tableName, std::int32_t tableType, const TCatalogueServer& server) {
    if (tableType == 0) tableType = kTableTypeTable;
    std::u16string cond;
    // Bit traces: 1 gives "RDB$VIEW_BLR IS NULL AND RDB$SYSTEM_FLAG = 0", 3 gives only the flag
    // test, and 8 alone asks for a relation that is both a view and not a view, so nothing
    // matches.
    if ((tableType & kTableTypeTable) == 0) cond = u"NOT (RDB$VIEW_BLR IS NULL)";
    if ((tableType & kTableTypeView) == 0) AppendJoined(cond, u" AND ", u"RDB$VIEW_BLR IS NULL");
    AppendJoined(cond, u" AND ", u"RDB$SYSTEM_FLAG = 0");
    // AND binds tighter than OR, so with bit 4 system relations of any kind are added.
    // WrapAfterMask's parentheses keep that OR inside the name mask.
    if (tableType & kTableTypeSystemTable) cond += u" OR RDB$SYSTEM_FLAG <> 0";
    cond = WrapAfterMask(MaskCondition(u"RDB$RELATION_NAME ", tableName, server), cond);
    // cond always holds at least the system flag test, so the WHERE form is the one used; its
    // trailing blank separates ORDER BY.
    return u"SELECT RDB$OWNER_NAME SCHEMA_NAME, RDB$RELATION_NAME TABLE_NAME, RDB$VIEW_BLR, RDB$SYSTEM_FLAG "
           u"FROM RDB$RELATIONS" +
           (cond.empty() ? std::u16string(u" ") : WhereClause(cond)) + u"ORDER BY RDB$RELATION_NAME";
}

std::u16string ProceduresSQL(const TNameMask& procedureName, std::int32_t procedureType,
                             const TCatalogueServer& server) {
    // A type without bit 1 needs no query and returns the empty text.
    if (procedureType == 0) procedureType = 1;
    if ((procedureType & 1) == 0) return {};
    std::u16string cond = MaskCondition(u"RDB$PROCEDURE_NAME ", procedureName, server);
    // The package test comes after the mask; on Firebird 3 and later, procedures inside packages
    // are left out.
    if (server.HasPackages) cond = JoinAfterMask(cond, u"P.RDB$PACKAGE_NAME IS NULL");
    return u"SELECT P.RDB$OWNER_NAME SCHEMA_NAME, P.RDB$PROCEDURE_NAME PROC_NAME, P.RDB$PROCEDURE_INPUTS IN_PARAMS, "
           u"P.RDB$PROCEDURE_OUTPUTS OUT_PARAMS FROM RDB$PROCEDURES P " +
           WhereClause(cond) + u" ORDER BY P.RDB$PROCEDURE_NAME";
}

std::u16string ColumnsSQL(const TNameMask& tableName, const TNameMask& columnName, std::int32_t columnType,
                          const TCatalogueServer& server) {
    std::u16string cond;
    // Bit 8 keeps only columns with a default, from the column or from its domain. Any other
    // nonzero type without bit 8 returns the empty text.
    if (columnType & 8) cond = u"NOT (COALESCE (RF.RDB$DEFAULT_VALUE, F.RDB$DEFAULT_VALUE) IS NULL)";
    else if (columnType != 0) return {};
    cond = WrapAfterMask(MaskCondition(u"RF.RDB$FIELD_NAME ", columnName, server), cond);
    // Trace with the default server, table EMP, column N% and type 8: RF.RDB$RELATION_NAME ='EMP'
    // AND RF.RDB$FIELD_NAME LIKE'N%' AND (NOT (...)).
    cond = JoinAfterMask(MaskCondition(u"RF.RDB$RELATION_NAME ", tableName, server), cond);
    // A column is NOT NULL by its own flag or by its domain's; a flag of 0 (a dropped NOT NULL, most system
    // domains) is no NOT NULL.
    return u"SELECT RF.RDB$RELATION_NAME TABLE_NAME, RF.RDB$FIELD_NAME COLUMN_NAME, RF.RDB$FIELD_POSITION "
           u"COLUMN_POSITION, COALESCE (RF.RDB$DEFAULT_VALUE, F.RDB$DEFAULT_VALUE) DEFAULT_VALUE, F.RDB$FIELD_TYPE, "
           u"F.RDB$FIELD_SUB_TYPE, F.RDB$FIELD_LENGTH, F.RDB$FIELD_PRECISION, -F.RDB$FIELD_SCALE COLUMN_SCALE, "
           u"CASE WHEN RF.RDB$NULL_FLAG = 1 OR F.RDB$NULL_FLAG = 1 THEN 1 ELSE 0 END NULL_FLAG FROM "
           u"RDB$RELATION_FIELDS RF INNER JOIN RDB$FIELDS F ON (RF.RDB$FIELD_SOURCE = F.RDB$FIELD_NAME) " +
           WhereClause(cond) + u" ORDER BY RF.RDB$RELATION_NAME, RF.RDB$FIELD_POSITION";
}

std::u16string ProcedureParamsSQL(const TNameMask& procedureName, const TNameMask& parameterName,
                                  const TCatalogueServer& server) {
    std::u16string cond = MaskCondition(u"P.RDB$PARAMETER_NAME ", parameterName, server);
    cond = JoinAfterMask(MaskCondition(u"P.RDB$PROCEDURE_NAME ", procedureName, server), cond);
    if (server.HasPackages) cond = JoinAfterMask(cond, u"P.RDB$PACKAGE_NAME IS NULL");
    // A parameter declared NOT NULL has the flag itself; its domain's counts unless the parameter takes only the
    // domain's type (TYPE OF, mechanism 1).
    const std::u16string_view nullFlag =
        server.HasParameterNullFlag ? u"CASE WHEN P.RDB$NULL_FLAG = 1 OR (F.RDB$NULL_FLAG = 1 AND COALESCE "
                                      u"(P.RDB$PARAMETER_MECHANISM, 0) <> 1) THEN 1 ELSE 0 END NULL_FLAG"
                                    : u"F.RDB$NULL_FLAG";
    // Servers before Firebird 2.1 report only the domain's flag, as the bare column
    // F.RDB$NULL_FLAG.
    return u"SELECT P.RDB$PROCEDURE_NAME PROC_NAME, P.RDB$PARAMETER_NAME PARAM_NAME, CAST(P.RDB$PARAMETER_TYPE + 1 "
           u"AS SMALLINT) PARAM_TYPE, F.RDB$FIELD_TYPE, F.RDB$FIELD_SUB_TYPE, P.RDB$PARAMETER_NUMBER PARAM_POSITION, "
           u"F.RDB$FIELD_PRECISION, -F.RDB$FIELD_SCALE PARAM_SCALE, F.RDB$FIELD_LENGTH, " +
           std::u16string(nullFlag) +
           u" FROM RDB$PROCEDURE_PARAMETERS P INNER JOIN RDB$FIELDS F ON (P.RDB$FIELD_SOURCE = F.RDB$FIELD_NAME) " +
           WhereClause(cond) + u" ORDER BY P.RDB$PROCEDURE_NAME, P.RDB$PARAMETER_TYPE, P.RDB$PARAMETER_NUMBER";
}

std::u16string IndicesSQL(const TNameMask& tableName, std::int32_t indexType, const TCatalogueServer& server) {
    // Type 7 turns into 3, and 3 adds no condition, so both give every index that matches the
    // mask.
    if (indexType == 0 || indexType == 7) indexType = 3;
    std::u16string cond;
    // Bit traces: 1 gives "I.RDB$UNIQUE_FLAG IS NULL" and 2 gives "I.RDB$UNIQUE_FLAG = 1". 4 gives
    // the two flag tests joined by AND, which nothing meets, then OR the primary key test, so only
    // primary key indexes remain.
    if ((indexType & 1) == 0) cond = u"I.RDB$UNIQUE_FLAG = 1";
    if ((indexType & 2) == 0) AppendJoined(cond, u" AND ", u"I.RDB$UNIQUE_FLAG IS NULL");
    if (indexType & 4) AppendJoined(cond, u" OR ", u"C.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY'");
    cond = WrapAfterMask(MaskCondition(u"I.RDB$RELATION_NAME ", tableName, server), cond);
    return u"SELECT I.RDB$RELATION_NAME TABLE_NAME, I.RDB$INDEX_NAME INDEX_NAME, S.RDB$FIELD_NAME COLUMN_NAME, "
           u"S.RDB$FIELD_POSITION COLUMN_POSITION, C.RDB$CONSTRAINT_NAME PKEY_NAME, I.RDB$UNIQUE_FLAG, "
           u"C.RDB$CONSTRAINT_TYPE, I.RDB$INDEX_TYPE FROM RDB$INDICES I INNER JOIN RDB$INDEX_SEGMENTS S ON "
           u"(I.RDB$INDEX_NAME = S.RDB$INDEX_NAME) LEFT JOIN RDB$RELATION_CONSTRAINTS C ON (I.RDB$INDEX_NAME = "
           u"C.RDB$INDEX_NAME) " +
           WhereClause(cond) + u" ORDER BY I.RDB$INDEX_NAME, S.RDB$FIELD_POSITION";
}

// Built once on first call and never destroyed, so the returned reference stays valid for the rest
// of the process.
const std::vector<std::u16string>& CatalogueDataTypeNames() {
    static const rtl::NoDestructor<std::vector<std::u16string>> names(std::vector<std::u16string>{
        u"BLOB", u"CHAR", u"DATE", u"DOUBLE PRECISION", u"FLOAT", u"INTEGER", u"NUMERIC", u"SMALLINT", u"TIME",
        u"TIMESTAMP", u"VARCHAR"});
    return *names;
}

TCatalogueType CatalogueFieldType(std::int32_t fieldType, std::int32_t subType, std::int32_t length,
                                  std::int32_t precision, std::int32_t scale, bool enableBCD) {
    // Exact numerics: sub type 1 NUMERIC, 2 DECIMAL, 0 a plain integer (BIGINT for 64 bits unless scaled).
    bool exactNumeric = false;
    std::u16string_view numericName = u"NUMERIC";
    // 7, 8 and 16 are the codes the switch below names SMALLINT, INTEGER and BIGINT. Sub type 0
    // with a scale makes only the 64-bit code exact, so a scaled 7 or 8 stays SMALLINT or INTEGER.
    if (fieldType == 7 || fieldType == 8 || fieldType == 16) {
        if (subType == 1 || subType == 2) {
            exactNumeric = true;
            if (subType == 2) numericName = u"DECIMAL";
        } else if (fieldType == 16 && scale != 0) {
            exactNumeric = true;
        }
    }

    TCatalogueType t;
    std::int32_t len = 0;
    if (exactNumeric) {
        t.TypeName = numericName;
        // Example: NUMERIC(9,0) gets INTEGER's DbxType and length. NUMERIC(18,2) gets DbxType 8
        // with length 34 when enableBCD is set, and otherwise DOUBLE PRECISION's DbxType 7 with
        // length 8.
        if (scale == 0 && precision <= 9) {
            t.DbxType = 6;
            len = 4;
        } else if (enableBCD) {
            t.DbxType = 8;
            len = 34;
        } else {
            t.DbxType = 7;
            len = 8;
        }
    } else {
        switch (fieldType) {
            case 7: t.TypeName = u"SMALLINT"; t.DbxType = 5; len = 2; break;
            case 8: t.TypeName = u"INTEGER"; t.DbxType = 6; len = 4; break;
            case 16:
                t.TypeName = u"BIGINT";
                t.DbxType = 18;
                len = 8;
                // A missing precision for BIGINT reads as 19, which then becomes Precision.
                if (precision == 0) precision = 19;
                break;
            case 10: t.TypeName = u"FLOAT"; t.DbxType = 7; len = 8; break;
            case 12: t.TypeName = u"DATE"; t.DbxType = 2; len = 8; break;
            case 13: t.TypeName = u"TIME"; t.DbxType = 10; len = 8; break;
            // The length is one more than the stored length, so a length of 10 gives 11.
            case 14: t.TypeName = u"CHAR"; t.DbxType = 1; t.SubType = 31; len = length + 1; break;
            case 23:
                // A boolean takes the record's 2-byte slot.
                t.TypeName = u"BOOLEAN";
                t.DbxType = 4;
                len = 2;
                break;
            case 27: t.TypeName = u"DOUBLE PRECISION"; t.DbxType = 7; len = 8; break;
            case 35: t.TypeName = u"TIMESTAMP"; t.DbxType = 24; len = 16; break;
            case 37: t.TypeName = u"VARCHAR"; t.DbxType = 1; len = length + 1; break;
            // Length stays 0 for a blob, so its Precision falls back to the stored length.
            case 261:
                t.TypeName = u"BLOB";
                t.DbxType = 3;
                t.SubType = subType == 1 ? 22 : 23;
                break;
            default: break;
        }
    }
    // Length and precision are clamped to 32767 to fit int16. A precision of 0 takes the stored
    // length: VARCHAR of length 20 gives Precision 20. An unknown code leaves TypeName empty and
    // DbxType 0.
    t.Length = static_cast<std::int16_t>(len > 32767 ? 32767 : len);
    const std::int32_t p = precision != 0 ? precision : length;
    t.Precision = static_cast<std::int16_t>(p > 32767 ? 32767 : p);
    return t;
}

}  // namespace dbx

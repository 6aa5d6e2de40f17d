/*
 * Parses SQL text into lists of tables and columns, and quotes, unquotes and normalizes
 * identifiers for a dialect. TVxTablesInfo owns its TVxTableInfo entries and keeps two sorted
 * indexes, one by name and one by alias. It rebuilds them on each change unless an update is open.
 * Entries report name or alias edits to their owner. TSQLInfo's virtual members (quote characters,
 * identifier case, AS/ONLY handling, extension hooks) let a dialect adapt the shared logic.
 * ParseTablesInfo and ParseColumnsInfo each build a parser through CreateParser, walk its lexems
 * and fill the given list.
 */
#include "core/sql_info.h"

#include <algorithm>

#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace core {

namespace {

// Unit name passed to the assertions of the table list and the parser factory.
constexpr std::string_view kUnit = "VxAccess";

// These checks cover ASCII only, so any other letter counts as neither case and makes QuotesNeeded
// true.
bool IsUpper(char16_t ch) noexcept { return ch >= u'A' && ch <= u'Z'; }
bool IsLower(char16_t ch) noexcept { return ch >= u'a' && ch <= u'z'; }
bool IsDigit(char16_t ch) noexcept { return ch >= u'0' && ch <= u'9'; }

// Keyword codes: positive codes beyond the symbol range.
bool IsKeyword(int code) noexcept { return code > 0 && !TParser::IsSymbolCode(code); }
// Keywords are accepted wherever a name part may stand, as in table, column and alias positions.
bool IsNameLexem(int code) noexcept { return code == lcIdent || IsKeyword(code); }

// Only these codes separate join elements; OUTER and commas are handled separately by
// ParseTablesList.
bool IsJoinWord(int code) noexcept {
    return code == lxFULL || code == lxINNER || code == lxJOIN || code == lxLEFT || code == lxRIGHT;
}

// Ends the update of a table list also when parsing fails.
class UpdateScope {
public:
    // Any entries added while the scope lives leave the indexes untouched until the destructor's
    // EndUpdate rebuilds them once.
    explicit UpdateScope(TVxTablesInfo& tables) : tables_(tables) { tables_.BeginUpdate(); }
    UpdateScope(const UpdateScope&) = delete;
    UpdateScope& operator=(const UpdateScope&) = delete;
    // EndUpdate runs the rebuild; its exceptions are swallowed so the destructor never throws
    // while another exception unwinds.
    ~UpdateScope() { rtl::IgnoreExceptions([this] { tables_.EndUpdate(); }); }

private:
    TVxTablesInfo& tables_;
};

}  // namespace

// ---- TVxTableInfo ----

void TVxTableInfo::SetTableName(const std::u16string& value) {
    // The owner rebuilds only its name index, and it skips even that while an update is open.
    FTableName = value;
    if (FOwner) FOwner->TableNameChanged();
}

void TVxTableInfo::SetTableAlias(const std::u16string& value) {
    FTableAlias = value;
    if (FOwner) FOwner->TableAliasChanged();
}

// ---- TVxTablesInfo ----

TVxTablesInfo::TVxTablesInfo(TVxTableInfoClass tableInfoClass) : FTableInfoClass(tableInfoClass) {
    // Add cannot create entries without the factory, so a null class fails at construction.
    rtl::Assert(FTableInfoClass != nullptr, kUnit);
}

TVxTablesInfo::~TVxTablesInfo() = default;

void TVxTablesInfo::BeginUpdate() { ++FUpdateCount; }

// Rebuild returns while the count is nonzero, so with nested Begin/End pairs only the outermost
// EndUpdate rebuilds the indexes.
void TVxTablesInfo::EndUpdate() {
    --FUpdateCount;
    Changed();
}

// The entry's FIndex is its list position, and Changed re-sorts both indexes. The returned pointer
// stays owned by the list until Clear or SetItem.
TVxTableInfo* TVxTablesInfo::Add() {
    std::unique_ptr<TVxTableInfo> entry = FTableInfoClass(this);
    entry->FOwner = this;
    entry->FIndex = GetCount();
    FList.push_back(std::move(entry));
    Changed();
    return FList.back().get();
}

// Every entry is destroyed, so any pointer obtained from Add or Items dangles afterwards.
void TVxTablesInfo::Clear() {
    FList.clear();
    Changed();
}

// Out-of-range indexes raise rather than return null; FindByName uses this only with an index that
// was already found.
TVxTableInfo* TVxTablesInfo::Items(int index) const {
    if (index < 0 || index >= GetCount())
        throw rtl::Exception(rtl::FormatS(u"List index out of bounds (%s)", {rtl::IntToStr(index)}));
    return FList[static_cast<std::size_t>(index)].get();
}

// The replaced entry goes back to the caller. For an out-of-range index, or the same pointer, the
// given value is handed back unchanged.
std::unique_ptr<TVxTableInfo> TVxTablesInfo::SetItem(int index, std::unique_ptr<TVxTableInfo> value) {
    if (index < 0 || index >= GetCount() || FList[static_cast<std::size_t>(index)] == value) return value;
    std::swap(FList[static_cast<std::size_t>(index)], value);
    return value;
}

// A linear pointer search that returns -1 when the entry is absent.
int TVxTablesInfo::IndexOf(const TVxTableInfo* tableInfo) const noexcept {
    for (std::size_t i = 0; i < FList.size(); ++i)
        if (FList[i].get() == tableInfo) return static_cast<int>(i);
    return -1;
}

// With case sensitivity off, names are compared ignoring ASCII case, matching Compare so lookups
// agree with the sort order.
bool TVxTablesInfo::Same(std::u16string_view a, std::u16string_view b) const {
    return FCaseSensitive ? a == b : rtl::SameTextAscii(a, b);
}

int TVxTablesInfo::Compare(std::u16string_view a, std::u16string_view b) const {
    if (FCaseSensitive) return a.compare(b);
    return rtl::CompareTextAscii(a, b);
}

// While an update is open the list is scanned in order. Otherwise the key is found by binary
// search in the index sorted by Compare. Both paths return the earliest list entry among equal
// keys, because Rebuild's stable sort keeps list order. Example, case-insensitive names A, b, a:
// the index is A(0), a(2), b(1), and looking up "a" returns 0 either way.
int TVxTablesInfo::Lookup(const Index& index, std::u16string_view key, bool aliases) const {
    if (FUpdateCount > 0) {
        // The indexes are stale while an update is open.
        for (const auto& entry : FList)
            if (Same(aliases ? entry->FTableAlias : entry->FTableName, key)) return entry->FIndex;
        return -1;
    }
    // lower_bound is valid only because Rebuild sorted this index with the same Compare.
    const auto it = std::lower_bound(index.begin(), index.end(), key,
                                     [this](const auto& item, std::u16string_view k) { return Compare(item.first, k) < 0; });
    if (it == index.end() || Compare(it->first, key) != 0) return -1;
    return it->second->FIndex;
}

int TVxTablesInfo::IndexByName(std::u16string_view name) const { return Lookup(FTableNameList, name, false); }

int TVxTablesInfo::IndexByAlias(std::u16string_view alias) const { return Lookup(FTableAliasList, alias, true); }

// Returns null for an unknown name.
TVxTableInfo* TVxTablesInfo::FindByName(std::u16string_view name) const {
    const int i = IndexByName(name);
    return i >= 0 ? Items(i) : nullptr;
}

// An entry without an alias matches any alias. For "FROM EMP, EMP E", the second EMP matches the
// first entry, so ParseTablesList adds only one.
TVxTableInfo* TVxTablesInfo::FindByNameAndAlias(std::u16string_view name, std::u16string_view alias) const {
    for (const auto& entry : FList)
        if (Same(entry->FTableName, name) && (entry->FTableAlias.empty() || Same(entry->FTableAlias, alias)))
            return entry.get();
    return nullptr;
}

// Switching case sensitivity re-sorts both indexes, since their order follows the comparison.
void TVxTablesInfo::SetCaseSensitive(bool value) {
    FCaseSensitive = value;
    Changed();  // the index order depends on the comparison
}

// Besides sorting, this renumbers every FIndex to its list position, so Lookup's results follow
// any change to the list.
void TVxTablesInfo::Rebuild(Index& index, bool aliases) {
    if (FUpdateCount != 0) return;
    index.clear();
    for (std::size_t i = 0; i < FList.size(); ++i) {
        FList[i]->FIndex = static_cast<std::int32_t>(i);
        index.emplace_back(aliases ? FList[i]->FTableAlias : FList[i]->FTableName, FList[i].get());
    }
    std::stable_sort(index.begin(), index.end(),
                     [this](const auto& a, const auto& b) { return Compare(a.first, b.first) < 0; });
}

// Both indexes are rebuilt because a list change can move names and aliases alike.
void TVxTablesInfo::Changed() {
    TableNameChanged();
    TableAliasChanged();
}

void TVxTablesInfo::TableNameChanged() { Rebuild(FTableNameList, false); }

void TVxTablesInfo::TableAliasChanged() { Rebuild(FTableAliasList, true); }

// ---- TSQLInfo ----

TSQLInfo::TSQLInfo(TSQLParserClass parserClass) : FParserClass(parserClass) {}

TSQLInfo::~TSQLInfo() = default;

// Default hook does nothing; a dialect may read extra syntax after a column name and advance code.
void TSQLInfo::ParseExtColumnName(TSQLParser&, int&, std::u16string&) const {}

// Upper-case dialects treat any first character other than A-Z as needing quotes, so "emp" is
// quoted to keep its case. Mixed-case dialects accept any ASCII letter.
bool TSQLInfo::FirstCharQuotesNeed(char16_t ch, TIdentCase identCase) const {
    switch (identCase) {
        case icUpper: return !IsUpper(ch);
        case icLower: return !IsLower(ch);
        default: return !IsUpper(ch) && !IsLower(ch);
    }
}

// After the first character, digits, underscore and dollar are also accepted: A1 needs no quotes,
// but 1A does.
bool TSQLInfo::NextCharQuotesNeed(char16_t ch, TIdentCase identCase) const {
    if (IsDigit(ch) || ch == u'_' || ch == u'$') return false;
    return FirstCharQuotesNeed(ch, identCase);
}

// Dialect defaults: AS may precede an alias, ONLY is not recognized, and identifiers use double
// quotes and mixed case.
bool TSQLInfo::HasAsLexem() const { return true; }
bool TSQLInfo::HasOnlyLexem() const { return false; }
void TSQLInfo::ParseExtTableInfo(TSQLParser&, int&, std::u16string&, std::u16string&) const {}
char16_t TSQLInfo::LeftQuote() const { return u'"'; }
char16_t TSQLInfo::RightQuote() const { return u'"'; }
TIdentCase TSQLInfo::IdentCase() const { return icMixed; }
bool TSQLInfo::ParamQuoteAllowed() const { return true; }
char16_t TSQLInfo::ProcedureOverloadSeparator() const { return u':'; }
bool TSQLInfo::IsCursorSQLType(int) const { return false; }
bool TSQLInfo::DetectReturningSQLType() const { return false; }

// The value must start with leftQ and end with rightQ, and every rightQ inside must be doubled.
// Example with double quotes: "a""b" passes, while "a"b" fails and so gets quoted again.
bool TSQLInfo::IsWellQuoted(std::u16string_view value, char16_t leftQ, char16_t rightQ) noexcept {
    if (value.size() < 2 || value.front() != leftQ || value.back() != rightQ) return false;
    const std::u16string_view body = value.substr(1, value.size() - 2);
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] != rightQ) continue;
        if (i + 1 >= body.size() || body[i + 1] != rightQ) return false;
        ++i;
    }
    return true;
}

// Example with double quotes: a"b becomes "a""b". An already well-quoted value comes back as is,
// so quoting twice changes nothing.
std::u16string TSQLInfo::Quote(std::u16string_view value, char16_t leftQ, char16_t rightQ) const {
    if (IsWellQuoted(value, leftQ, rightQ)) return std::u16string(value);
    std::u16string out;
    out.reserve(value.size() + 2);
    out += leftQ;
    for (char16_t ch : value) {
        out += ch;
        if (ch == rightQ) out += ch;  // a name never ends its own quotes
    }
    out += rightQ;
    return out;
}

// Only the two ends are checked here, not the doubling inside.
bool TSQLInfo::IsQuoted(std::u16string_view value) const {
    return value.size() >= 2 && value.front() == LeftQuote() && value.back() == RightQuote();
}

// Strips the outer quotes and collapses each doubled right quote: "a""b" gives a"b.
std::u16string TSQLInfo::UnQuote(std::u16string_view value) const {
    if (!IsQuoted(value)) return std::u16string(value);
    const char16_t rightQ = RightQuote();
    const std::u16string_view body = value.substr(1, value.size() - 2);
    std::u16string out;
    out.reserve(body.size());
    for (std::size_t i = 0; i < body.size(); ++i) {
        out += body[i];
        if (body[i] == rightQ && i + 1 < body.size() && body[i + 1] == rightQ) ++i;
    }
    return out;
}

// The empty name needs no quotes; otherwise the first character is checked by the dialect's
// identifier case and the rest by the looser NextCharQuotesNeed.
bool TSQLInfo::QuotesNeeded(std::u16string_view value) const {
    if (value.empty()) return false;
    const TIdentCase identCase = IdentCase();
    if (FirstCharQuotesNeed(value[0], identCase)) return true;
    for (std::size_t i = 1; i < value.size(); ++i)
        if (NextCharQuotesNeed(value[i], identCase)) return true;
    return false;
}

std::u16string TSQLInfo::QuoteIfNeed(std::u16string_view value) const {
    return QuotesNeeded(value) ? Quote(value) : std::u16string(value);
}

// Normalizes with the dialect's own quote characters.
std::u16string TSQLInfo::NormalizeName(std::u16string_view value, bool quoteNames, bool unQuoteNames) const {
    return NormalizeName(value, LeftQuote(), RightQuote(), quoteNames, unQuoteNames);
}

// Each dot-separated part is normalized on its own, recursing on the text after the first
// separator. Example, upper-case dialect, both flags false: scott."Emp" splits at the dot. scott
// is upper-cased to SCOTT, and "Emp" stays as is, being quoted and already well-quoted, giving
// SCOTT."Emp". With unQuoteNames set, the second part becomes Emp instead.
std::u16string TSQLInfo::NormalizeName(std::u16string_view value, char16_t leftQ, char16_t rightQ, bool quoteNames,
                                       bool unQuoteNames) const {
    if (value.empty()) return {};

    // The first name separator: after a leading quoted part, the "." that follows its closing quote.
    std::size_t sep = std::u16string_view::npos;
    // A dot inside the quoted part is not a separator. Doubled quotes are skipped only when both
    // quote characters are the same. An unquoted start takes the first dot anywhere.
    if (value.front() == leftQ) {
        std::size_t i = 1;
        while (i < value.size()) {
            if (value[i] == rightQ) {
                if (leftQ == rightQ && i + 1 < value.size() && value[i + 1] == rightQ) {
                    i += 2;  // a doubled quote inside the part
                    continue;
                }
                if (i + 1 < value.size() && value[i + 1] == u'.') {
                    sep = i + 1;
                    break;
                }
            }
            ++i;
        }
    } else {
        sep = value.find(u'.');
    }
    if (sep != std::u16string_view::npos)
        return NormalizeName(value.substr(0, sep), leftQ, rightQ, quoteNames, unQuoteNames) + u"." +
               NormalizeName(value.substr(sep + 1), leftQ, rightQ, quoteNames, unQuoteNames);

    std::u16string part(value);
    // A part counts as quoted when it both starts with leftQ and ends with rightQ.
    const bool quoted = part.size() >= 2 && part.front() == leftQ && part.back() == rightQ;
    // Case folding applies only to unquoted parts when quoting is not forced, so quoted names keep
    // their spelling.
    if (!quoteNames && !quoted) {
        if (IdentCase() == icUpper)
            part = rtl::AnsiUpperCase(part);
        else if (IdentCase() == icLower)
            part = rtl::AnsiLowerCase(part);
    }
    // Without unquoting, a part is quoted when forced or needed; Quote leaves a well-quoted part
    // untouched.
    if (!unQuoteNames) {
        if (quoteNames || QuotesNeeded(part)) part = Quote(part, leftQ, rightQ);
    } else {
        // The closing quote is excluded, and a doubled rightQ collapses to one; the i + 2 bound
        // keeps the closing quote from counting as the second half of a pair.
        if (quoted) {
            std::u16string body;
            for (std::size_t i = 1; i + 1 < part.size(); ++i) {
                body += part[i];
                if (part[i] == rightQ && i + 2 < part.size() && part[i + 1] == rightQ) ++i;
            }
            part = std::move(body);
        }
        // After unquoting, quotes come back only when forcing is on and the bare name needs them:
        // emp in an upper-case dialect becomes "emp".
        if (quoteNames && QuotesNeeded(part)) part = Quote(part, leftQ, rightQ);
    }
    return part;
}

// Scans from the right, filling Name, then Schema, then Catalog, and ignores dots inside quotes.
// Parts keep their quotes. Example: a.b.c.d gives Name d, Schema c, Catalog b; a is dropped and
// DBLink stays empty. s."x.y" gives Name "x.y" and Schema s.
void TSQLInfo::SplitObjectName(std::u16string_view name, TSQLObjectInfo& info) const {
    info.Name.clear();
    info.Schema.clear();
    info.Catalog.clear();
    info.DBLink.clear();
    const char16_t leftQ = LeftQuote();
    const char16_t rightQ = RightQuote();
    std::u16string* parts[] = {&info.Name, &info.Schema, &info.Catalog};
    std::size_t found = 0;
    std::size_t end = name.size();  // the part runs up to the previous separator
    bool inQuote = false;
    for (std::size_t i = name.size(); i-- > 0;) {
        const char16_t ch = name[i];
        if (!inQuote && ch == rightQ) {
            inQuote = true;
        } else if (inQuote && ch == leftQ) {
            inQuote = false;
        } else if (!inQuote && ch == u'.') {
            if (found < 3) *parts[found] = std::u16string(name.substr(i + 1, end - i - 1));
            ++found;
            end = i;
            continue;
        }
        // Reaching the first character stores the remaining leftmost text as the next part, if
        // fewer than three are filled.
        if (i == 0 && found < 3) *parts[found] = std::u16string(name.substr(0, end));
    }
}

// Blanks and comments are omitted, so the parsing loops see only meaningful lexems.
std::unique_ptr<TSQLParser> TSQLInfo::CreateParser(std::u16string_view sql) const {
    if (!FParserClass) rtl::AssertionFailure(kUnit);
    std::unique_ptr<TSQLParser> parser = FParserClass(sql);
    parser->OmitBlank = true;
    parser->OmitComment = true;
    return parser;
}

// Entries are added to whatever the list already holds. Parsing starts only when ToLexem reports
// SELECT, optionally after WITH, and then FROM; otherwise the list is left unchanged.
void TSQLInfo::ParseTablesInfo(std::u16string_view sql, TVxTablesInfo& tablesInfo) const {
    std::unique_ptr<TSQLParser> parser = CreateParser(sql);
    UpdateScope update(tablesInfo);
    int code = parser->ToLexem({lxWITH, lxSELECT});
    if (code == lxWITH) code = parser->ToLexem({lxSELECT});
    if (code != lxSELECT) return;
    if (parser->ToLexem({lxFROM}) != lxFROM) return;
    code = parser->GetNextToken();
    ParseTablesList(*parser, code, tablesInfo, false);
}

// Handles one join list. Inside brackets only a right bracket ends it; outside, a right bracket or
// any lexem IsClauseLexem accepts also ends it. code holds the current lexem throughout and is
// left at the lexem that ended the list.
void TSQLInfo::ParseTablesList(TSQLParser& parser, int& code, TVxTablesInfo& tablesInfo, bool bracketed) const {
    auto endsList = [&](int c) { return c == lxRightBracket || (!bracketed && parser.IsClauseLexem(c)); };
    auto next = [&] { code = parser.GetNextToken(); };
    // Reads past a bracketed part; code is the lexem after its opening bracket on entry and the
    // closing bracket (or the end) on exit.
    auto skipBracketed = [&] {
        // Depth counts nested brackets, so the matching closing bracket ends the skip.
        int depth = 1;
        while (code != lcEnd) {
            if (code == lxLeftBracket)
                ++depth;
            else if (code == lxRightBracket && --depth == 0)
                return;
            next();
        }
    };

    while (code != lcEnd) {
        if (endsList(code)) return;
        // Join words, OUTER and commas between elements carry no table and are passed over.
        if (IsJoinWord(code) || code == lxOUTER || code == lxComma) {
            next();
            continue;
        }
        // A bracketed subquery is skipped whole and adds no table; any other bracketed group is a
        // nested join list parsed recursively. Either way the closing bracket is stepped past.
        if (code == lxLeftBracket) {
            next();
            if (code == lxSELECT || code == lxWITH)
                skipBracketed();
            else
                ParseTablesList(parser, code, tablesInfo, true);
            if (code == lxRightBracket) next();
        } else {
            if (HasOnlyLexem() && code == 132) next();
            // Collects a dotted name such as scott.emp, stopping at the first part not followed by
            // a dot.
            std::u16string name;
            while (IsNameLexem(code)) {
                name += parser.Lexem();
                next();
                if (code != lxPoint) break;
                name += u'.';
                next();
            }
            // After the name come an optional AS, the dialect's hook, and then an alias.
            if (!name.empty()) {
                if (HasAsLexem() && code == lxAS) next();
                std::u16string st = parser.Lexem();
                ParseExtTableInfo(parser, code, st, name);
                std::u16string alias;
                // The alias may be an identifier or a keyword that is not a join word, ON or a
                // clause lexem: emp e JOIN gives alias e, but emp JOIN dept gives none.
                if (code == lcIdent ||
                    (IsKeyword(code) && !IsJoinWord(code) && code != lxON && !parser.IsClauseLexem(code))) {
                    alias = parser.Lexem();
                    next();
                }
                if (code != lxLeftBracket) {  // a table-valued function call is not a table
                    // Both strings are normalized without forced quoting or unquoting, so the
                    // stored entries follow the dialect's case folding. An entry matching an
                    // existing one is not added twice.
                    const std::u16string tableName = NormalizeName(name, false, false);
                    const std::u16string tableAlias = NormalizeName(alias, false, false);
                    if (!tablesInfo.FindByNameAndAlias(tableName, tableAlias)) {
                        TVxTableInfo* entry = tablesInfo.Add();
                        entry->SetTableName(tableName);
                        entry->SetTableAlias(tableAlias);
                    }
                }
            }
        }
        // The rest of the join element.
        for (;;) {
            // Skips the rest of the element, such as an ON condition, with bracket groups skipped
            // whole. It stops after the next join word or comma. Example: in a JOIN b ON a.x = b.x
            // LEFT JOIN c, the condition is skipped up to LEFT, the outer loop passes JOIN, and c
            // becomes the next element.
            if (code == lcEnd) return;
            if (code == lxLeftBracket) {
                next();
                skipBracketed();
                if (code == lxRightBracket) next();
                continue;
            }
            if (IsJoinWord(code) || code == lxComma) {
                next();
                break;
            }
            if (endsList(code)) return;
            next();
        }
    }
}

// Each select-list item, up to FROM, becomes one TVxColumnInfo appended in order.
void TSQLInfo::ParseColumnsInfo(std::u16string_view sql, TVxColumnsInfo& columnsInfo) const {
    std::unique_ptr<TSQLParser> parser = CreateParser(sql);
    parser->QuotedString = true;
    TSQLParser& p = *parser;

    if (p.ToLexem({lxWITH, lxSELECT}) != lxWITH) p.Back();
    if (p.ToLexem({lxSELECT}) != lxSELECT) return;

    int code = p.GetNextToken();
    // Select modifiers before each item are skipped, so they never become part of a column or
    // expression.
    while (code != lcEnd && code != lxFROM) {
        while (p.IsSelectModifier(code)) code = p.GetNextToken();
        // Per-item state. qualifier and name come from a leading column reference. pendingAlias
        // holds a name that may turn out to be an alias. depth tracks brackets so commas inside
        // calls do not end the item.
        std::u16string qualifier, name, alias, expr, pendingAlias;
        bool columnRef = false;
        bool isExpr = false;
        int depth = 0;
        int prev = 0;  // the preceding lexem of the expression; none at first
        bool hasPrev = false;

        // One lexem of an expression element.
        auto feed = [&](int c, const std::u16string& text) {
            // The first fed lexem turns the item into an expression seeded with the column
            // reference read so far, and drops its alias. At depth 0, AS is dropped without
            // updating prev. A name after a name, number, string or right bracket is held as a
            // possible alias, and is put back into the expression if more follows. Example: a + b
            // AS total gives expression a+b (texts joined without blanks) and alias total.
            if (!isExpr) {
                isExpr = true;
                expr = qualifier.empty() ? name : qualifier + u"." + name;
                alias.clear();
            } else if (!pendingAlias.empty()) {
                expr += pendingAlias;
                pendingAlias.clear();
            }
            if (c == lxLeftBracket)
                ++depth;
            else if (c == lxRightBracket)
                --depth;
            if (depth == 0) {
                if (c == lxAS) return;
                if (IsNameLexem(c) && hasPrev &&
                    (IsNameLexem(prev) || prev == lcNumber || prev == lcString || prev == lxRightBracket))
                    pendingAlias = text;
                else
                    expr += text;
            } else {
                expr += text;
            }
            prev = c;
            hasPrev = true;
        };

        // A column reference may have up to four dotted parts; all but the last form the
        // qualifier. Example: s.t.col c gives qualifier s.t, name col and alias c.
        if (code == lcIdent || (IsKeyword(code) && code != lxFROM) || code == lxAsterisk) {
            columnRef = true;
            name = p.Lexem();
            code = p.GetNextToken();
            int parts = 1;
            bool dangling = false;  // a "." not followed by a name part
            while (code == lxPoint && parts < 4) {
                const int after = p.GetNextToken();
                if (after == lcIdent || IsKeyword(after) || after == lxAsterisk) {
                    qualifier = qualifier.empty() ? name : qualifier + u"." + name;
                    name = p.Lexem();
                    ++parts;
                    code = p.GetNextToken();
                } else {
                    // A dot not followed by a name part makes the item an expression, and the
                    // lexem after the dot is fed by the loop below.
                    feed(lxPoint, u".");
                    code = after;
                    dangling = true;
                    break;
                }
            }
            if (!dangling) {
                std::u16string st = p.Lexem();
                ParseExtColumnName(p, code, st);
                // AS and an alias are recognized directly after a column reference; anything after
                // that is read as an expression.
                if (code == lxAS) code = p.GetNextToken();
                if (code == lcIdent || (IsKeyword(code) && code != lxFROM)) {
                    alias = p.Lexem();
                    code = p.GetNextToken();
                }
            }
        }
        // The rest of the item, up to a comma or FROM outside brackets, becomes expression text.
        while (code != lcEnd && !(depth == 0 && (code == lxComma || code == lxFROM))) {
            feed(code, p.Lexem());
            code = p.GetNextToken();
        }
        if (!pendingAlias.empty()) alias = pendingAlias;
        // An unqualified single name that IsFunctionOrConst accepts in upper case is kept as an
        // expression rather than a column name.
        if (!isExpr && columnRef && qualifier.empty() && p.IsFunctionOrConst(rtl::AnsiUpperCase(name))) {
            isExpr = true;
            expr = name;
        }

        // Expressions keep their raw text. Column references get name and table unquoted; the
        // alias is always unquoted. TableIndex starts at -1 and is not resolved here.
        auto column = std::make_unique<TVxColumnInfo>();
        if (isExpr) {
            column->Expr = expr;
        } else {
            column->Name = NormalizeName(name, false, true);
            column->Table = NormalizeName(qualifier, false, true);
        }
        column->TableIndex = -1;
        column->Alias = NormalizeName(alias, false, true);
        columnsInfo.Add(std::move(column));

        if (code == lxComma) code = p.GetNextToken();
    }
}

// Joins with semicolons and no quoting; an empty list gives an empty string.
std::u16string TSQLInfo::NamesFromList(const std::vector<std::u16string>& list) const {
    std::u16string out;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) out += u';';
        out += list[i];
    }
    return out;
}

// Both commas and semicolons separate names, and pieces are trimmed with empty ones dropped: " a,
// b;;c " gives a, b and c.
void TSQLInfo::NamesToList(std::u16string_view value, std::vector<std::u16string>& list) const {
    list.clear();
    const std::u16string text = rtl::Trim(value);
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == u',' || text[i] == u';') {
            std::u16string piece = rtl::Trim(std::u16string_view(text).substr(start, i - start));
            if (!piece.empty()) list.push_back(std::move(piece));
            start = i + 1;
        }
    }
}

// Wraps the value in single quotes and doubles each embedded one: O'Brien becomes 'O''Brien'.
std::u16string TSQLInfo::ToStringConst(std::u16string_view value) {
    std::u16string out = u"'";
    for (char16_t ch : value) {
        out += ch;
        if (ch == u'\'') out += ch;
    }
    out += u'\'';
    return out;
}

}  // namespace core

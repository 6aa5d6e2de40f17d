#pragma once
// What the access layer knows about a server's SQL dialect: identifier quoting and case, name
// normalisation and splitting, the tables of a query and the columns of its select list.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/sql_lexer.h"
#include "core/vx_types.h"

namespace core {

enum TIdentCase : int {
    icUpper = 0,
    icLower = 1,
    icMixed = 2,
    icMixedCaseSensitive = 3,
};

struct TSQLObjectInfo {
    std::u16string Name;
    std::u16string Schema;
    std::u16string Catalog;
    std::u16string DBLink;
    std::u16string Synonym;
    std::uint8_t Flag = 0;
};

class TVxTablesInfo;

// One table that a query reads from.
class TVxTableInfo {
public:
    explicit TVxTableInfo(TVxTablesInfo* owner) : FOwner(owner) {}
    TVxTableInfo(const TVxTableInfo&) = delete;
    TVxTableInfo& operator=(const TVxTableInfo&) = delete;
    virtual ~TVxTableInfo() = default;

    virtual std::u16string GetTableNameFull() const { return FTableName; }
    virtual void SetTableNameFull(const std::u16string&) {}

    const std::u16string& TableName() const noexcept { return FTableName; }
    const std::u16string& TableAlias() const noexcept { return FTableAlias; }
    // Store the value and re-index the owner.
    void SetTableName(const std::u16string& value);
    void SetTableAlias(const std::u16string& value);
    TVxTablesInfo* Owner() const noexcept { return FOwner; }
    std::int32_t Index() const noexcept { return FIndex; }

    bool FIsView = false;  // set by the database layer

private:
    friend class TVxTablesInfo;
    TVxTablesInfo* FOwner;
    std::int32_t FIndex = -1;
    std::u16string FTableName;
    std::u16string FTableAlias;
};

// Makes the entries of a table list: a database layer's own entry class.
using TVxTableInfoClass = std::unique_ptr<TVxTableInfo> (*)(TVxTablesInfo* owner);

template <class T>
std::unique_ptr<TVxTableInfo> CreateTableInfo(TVxTablesInfo* owner) {
    return std::make_unique<T>(owner);
}

// The tables of a record set's query, with sorted name and alias indexes.
class TVxTablesInfo {
public:
    explicit TVxTablesInfo(TVxTableInfoClass tableInfoClass = &CreateTableInfo<TVxTableInfo>);
    TVxTablesInfo(const TVxTablesInfo&) = delete;
    TVxTablesInfo& operator=(const TVxTablesInfo&) = delete;
    virtual ~TVxTablesInfo();

    virtual void BeginUpdate();
    virtual void EndUpdate();

    TVxTableInfo* Add();
    void Clear();
    int GetCount() const noexcept { return static_cast<int>(FList.size()); }
    // "List index out of bounds (%d)" for an index outside the list.
    TVxTableInfo* Items(int index) const;
    TVxTableInfo* operator[](int index) const { return Items(index); }
    // Puts value at index and hands the entry that was there back to the caller. An index outside
    // the list, or the entry already there, changes nothing and hands value back.
    std::unique_ptr<TVxTableInfo> SetItem(int index, std::unique_ptr<TVxTableInfo> value);
    int IndexOf(const TVxTableInfo* tableInfo) const noexcept;
    int IndexByName(std::u16string_view name) const;
    int IndexByAlias(std::u16string_view alias) const;
    TVxTableInfo* FindByName(std::u16string_view name) const;
    // The first entry with that name whose alias is that alias or empty.
    TVxTableInfo* FindByNameAndAlias(std::u16string_view name, std::u16string_view alias) const;
    bool CaseSensitive() const noexcept { return FCaseSensitive; }
    void SetCaseSensitive(bool value);

    void Changed();
    void TableNameChanged();
    void TableAliasChanged();

private:
    using Index = std::vector<std::pair<std::u16string, TVxTableInfo*>>;
    bool Same(std::u16string_view a, std::u16string_view b) const;
    int Compare(std::u16string_view a, std::u16string_view b) const;
    void Rebuild(Index& index, bool aliases);
    int Lookup(const Index& index, std::u16string_view key, bool aliases) const;

    bool FCaseSensitive = false;
    std::vector<std::unique_ptr<TVxTableInfo>> FList;
    std::int32_t FUpdateCount = 0;
    TVxTableInfoClass FTableInfoClass;
    Index FTableNameList;
    Index FTableAliasList;
};

// One element of a select list.
class TVxColumnInfo {
public:
    std::u16string Name;
    std::u16string Table;
    std::int32_t TableIndex = -1;
    std::u16string Expr;
    std::u16string Alias;
    bool Used = false;
    bool Described = false;
    bool Required = false;
};

using TVxColumnsInfo = TVxObjectList<TVxColumnInfo>;

// The dialect object. The base describes a generic dialect; a database layer derives its own.
class TSQLInfo {
public:
    // The parsing operations make their lexers with the lexer class; without one they fail.
    explicit TSQLInfo(TSQLParserClass parserClass);
    TSQLInfo(const TSQLInfo&) = delete;
    TSQLInfo& operator=(const TSQLInfo&) = delete;
    virtual ~TSQLInfo();

    // Let a dialect consume extra lexems after a select-list column or a table name.
    virtual void ParseExtColumnName(TSQLParser& parser, int& code, std::u16string& st) const;
    virtual bool FirstCharQuotesNeed(char16_t ch, TIdentCase identCase) const;
    virtual bool NextCharQuotesNeed(char16_t ch, TIdentCase identCase) const;
    virtual bool HasAsLexem() const;
    virtual bool HasOnlyLexem() const;
    virtual void ParseExtTableInfo(TSQLParser& parser, int& code, std::u16string& st, std::u16string& name) const;
    virtual char16_t LeftQuote() const;
    virtual char16_t RightQuote() const;
    virtual TIdentCase IdentCase() const;
    virtual bool ParamQuoteAllowed() const;
    virtual char16_t ProcedureOverloadSeparator() const;
    virtual bool IsCursorSQLType(int code) const;
    virtual bool DetectReturningSQLType() const;
    // Encloses value in the quotes, doubling every right quote inside, unless value already is one
    // well-formed quoted identifier.
    virtual std::u16string Quote(std::u16string_view value, char16_t leftQ, char16_t rightQ) const;
    // The text between the quotes, with doubled right quotes made single again.
    virtual std::u16string UnQuote(std::u16string_view value) const;
    virtual bool IsQuoted(std::u16string_view value) const;
    virtual bool QuotesNeeded(std::u16string_view value) const;
    virtual std::u16string NormalizeName(std::u16string_view value, bool quoteNames = false,
                                         bool unQuoteNames = false) const;
    // Every part of a dotted name on its own.
    virtual std::u16string NormalizeName(std::u16string_view value, char16_t leftQ, char16_t rightQ,
                                         bool quoteNames, bool unQuoteNames) const;
    virtual void SplitObjectName(std::u16string_view name, TSQLObjectInfo& info) const;
    virtual void ParseTablesInfo(std::u16string_view sql, TVxTablesInfo& tablesInfo) const;
    virtual void ParseColumnsInfo(std::u16string_view sql, TVxColumnsInfo& columnsInfo) const;
    virtual std::u16string NamesFromList(const std::vector<std::u16string>& list) const;
    virtual void NamesToList(std::u16string_view value, std::vector<std::u16string>& list) const;

    std::u16string Quote(std::u16string_view value) const { return Quote(value, LeftQuote(), RightQuote()); }
    std::u16string QuoteIfNeed(std::u16string_view value) const;
    // A string literal: single quotes around the text, inner single quotes doubled.
    static std::u16string ToStringConst(std::u16string_view value);

    TSQLParserClass ParserClass() const noexcept { return FParserClass; }

protected:
    // True when value is leftQ, a body whose right quotes are all doubled, and rightQ.
    static bool IsWellQuoted(std::u16string_view value, char16_t leftQ, char16_t rightQ) noexcept;
    std::unique_ptr<TSQLParser> CreateParser(std::u16string_view sql) const;

private:
    void ParseTablesList(TSQLParser& parser, int& code, TVxTablesInfo& tablesInfo, bool bracketed) const;

    TSQLParserClass FParserClass;
};

// Makes a dialect object over a lexer class: a database layer's own dialect class.
using TSQLInfoClass = std::unique_ptr<TSQLInfo> (*)(TSQLParserClass parserClass);

template <class T>
std::unique_ptr<TSQLInfo> CreateSQLInfoOf(TSQLParserClass parserClass) {
    return std::make_unique<T>(parserClass);
}

}  // namespace core

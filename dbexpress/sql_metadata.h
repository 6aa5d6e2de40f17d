#pragma once
// The metadata object behind a "Dbx.MetaData" command: it reads a catalogue request ("GetTables EMP%"),
// runs the catalogue query behind it and copies the rows into an in-memory store in the layout the
// framework expects; the cursor over that store is the reader of every request.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dbexpress/catalogue_requests.h"
#include "dbexpress/sql_cursor.h"
#include "dbexpress/sql_object.h"

namespace dbx {

class TVxSQLMetaData : public TVxSQLObject {
public:
    explicit TVxSQLMetaData(std::int32_t ideVer);
    ~TVxSQLMetaData() override;

    const std::u16string& GetCommandText() const noexcept { return FCommandText; }
    void SetCommandText(std::u16string text) { FCommandText = std::move(text); }

    // Options 0 (catalog), 1 (schema) and 16 (package): the upper-cased text, or cleared by a null or
    // empty one. Others are ignored.
    TDBXResult16 SetOption(std::int32_t option, const char16_t* value);
    // Options 5 and 15: transactions supported (the byte 1); 0, 1 and 16: the stored names (14 when
    // maxLength cannot hold the name and its terminator); 11: the quote character.
    TDBXResult16 GetOption(std::int32_t option, void* value, std::int32_t maxLength, std::int32_t* length);
    const std::u16string& CatalogName() const noexcept { return FCatalogName; }
    const std::u16string& SchemaName() const noexcept { return FSchemaName; }
    const std::u16string& PackageName() const noexcept { return FPackageName; }

    // Interprets a request and fills the result; cursor is the reader (null when the result is 5 or a
    // failure). A failed catalogue query, or arguments that the lexer cannot read, give 65535 with the
    // message kept on this object.
    TDBXResult16 GetMetaData(std::u16string_view request, TMemSQLCursor*& cursor);

    TDBXResult16 getDatabase();
    TDBXResult16 getObjectList(std::int32_t objectKind);
    TDBXResult16 getTables(const TNameMask& tableName, std::int32_t tableType);
    TDBXResult16 getProcedures(const TNameMask& procedureName, std::int32_t procedureType);
    TDBXResult16 getColumns(const TNameMask& tableName, const TNameMask& columnName, std::int32_t columnType);
    TDBXResult16 getProcedureParams(const TNameMask& procedureName, const TNameMask& parameterName);
    TDBXResult16 getIndices(const TNameMask& tableName, std::int32_t indexType);

    TMemSQLCursor& MemCursor() noexcept { return *FMemCursor; }
    const KeptMessage* keptMessage() const noexcept override { return &FErrorMsg; }
    void keepMessage(std::u16string_view message) override { FErrorMsg.set(message); }

protected:
    // The connection's identifier quote and whether it quotes; whether exact numerics read as BCD.
    virtual char16_t QuoteChar() const { return u'"'; }
    virtual bool UseQuoteChar() const { return false; }
    virtual bool EnableBCD() const { return true; }
    virtual bool IsNestedTransactionsSupported() const { return false; }
    // What the connected server's catalogue offers; InterBase's by default.
    virtual TCatalogueServer CatalogueServer() const { return {}; }
    // Runs a catalogue query. rows: the cursor over its result, positioned before the first row, or null
    // when the statement returned none. A failure gives 65535 and leaves its message in message.
    virtual TDBXResult16 RunQuery(const std::u16string& sql, TMemSQLCursor*& rows, std::u16string& message) = 0;
    // Ends the query of the last RunQuery (its hold on the transaction goes).
    virtual void CloseQuery() = 0;
    // Before a request that queries the catalogue: the connection is connected (again). Throws its failure.
    virtual void ConnectForQueries() {}

private:
    using TFiller = std::function<void(TMemSQLCursor& source, TMemSQLCursor& dest)>;
    struct TColumn {
        std::u16string_view Name;
        std::uint16_t DataType;
        int Length;
    };
    void BuildLayout(const std::vector<TColumn>& columns, bool numbered);
    // Runs the query, then copies the named columns and the filler's ones of every row.
    TDBXResult16 Fill(const std::u16string& sql, const std::vector<std::u16string_view>& names, const TFiller& filler);
    void FillTypeColumns(TMemSQLCursor& source, TMemSQLCursor& dest, const int sourceColumns[6],
                         std::u16string_view typeCol, std::u16string_view nameCol, std::u16string_view subCol,
                         std::u16string_view lengthCol, std::u16string_view precisionCol, std::u16string_view nullableCol);

    std::u16string FCommandText;
    std::unique_ptr<TMemSQLCursor> FMemCursor;
    std::u16string FSchemaName, FCatalogName, FPackageName;
    KeptMessage FErrorMsg;
};

}  // namespace dbx

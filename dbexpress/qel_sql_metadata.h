#pragma once
// The InterBase metadata object: runs its catalogue queries through a command cursor of its own on the
// connection that created it.

#include <memory>
#include <string>

#include "dbexpress/qel_sql_cursor.h"
#include "dbexpress/sql_metadata.h"

namespace dbx {

class TQelSQLConnection;

class TQelSQLMetaData : public TVxSQLMetaData {
public:
    explicit TQelSQLMetaData(TQelSQLConnection& connection);
    ~TQelSQLMetaData() override;

    TQelSQLCursor& QueryCursor() const noexcept { return *FCursor; }
    // Its query's rows and statement end with the close, as a command's do: the free raises no event.
    std::int32_t closeHandle() override;
    const std::shared_ptr<core::TCallLock>* callLock() noexcept override { return FCursor->callLock(); }
    TVxSQLConnection* callConnection() noexcept override { return FCursor->Connection(); }

    // The server runs several transactions of one attachment at once.
    bool IsNestedTransactionsSupported() const override { return true; }

protected:
    char16_t QuoteChar() const override;
    bool UseQuoteChar() const override;
    bool EnableBCD() const override;
    TCatalogueServer CatalogueServer() const override;
    TDBXResult16 RunQuery(const std::u16string& sql, TMemSQLCursor*& rows, std::u16string& message) override;
    void CloseQuery() override;
    void ConnectForQueries() override;

private:
    std::unique_ptr<TQelSQLCursor> FCursor;
};

}  // namespace dbx

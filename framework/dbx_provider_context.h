#pragma once
// The provider context on a driver connection: a metadata reader's catalogue queries run through the
// driver's command and reader exports, and its connection settings come from the driver's vendor
// properties.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/dbx_metadata_table.h"
#include "framework/dbx_session.h"

namespace framework {

// A query whose named markers (":NAME") became positional ones ("?"), with the value of each marker in
// the order the markers stand in the text.
struct TDBXPositionalQuery {
    std::u16string Sql;
    std::vector<TDBXNullableText> Values;
};

// Rewrites the markers of Sql. A name may stand several times; each occurrence gets its own marker and
// the same value. Names compare without regard to case; a name without a value binds null. Colons in
// string literals, quoted identifiers and comments are no markers. A marker whose name is not in Names
// fails with rtl::Exception, since binding it to anything would change what the query means.
TDBXPositionalQuery BindNamedParameters(std::u16string_view sql, const std::vector<std::u16string>& names,
                                        const std::vector<TDBXNullableText>& values);

// A forward-only table over a driver reader. It owns the command, whose cursor the reader is; integer
// columns (decimal ones of scale 0 too) read as integers, Boolean ones as Booleans, everything else as
// text.
class FRAMEWORK_API TDBXReaderTable : public TDBXTable {
public:
    TDBXReaderTable(std::u16string collectionName, std::unique_ptr<DbxCommand> command,
                    std::unique_ptr<DbxReader> reader);
    ~TDBXReaderTable() override;
    bool Next() override;

protected:
    const TDBXValue& GetWritableValue(int ordinal) override;

private:
    std::unique_ptr<DbxCommand> command_;
    std::unique_ptr<DbxReader> reader_;  // declared after the command: closed before it
    std::vector<TDBXValue> row_;
    bool onRow_ = false;
};

class FRAMEWORK_API TDBXDataExpressProviderContext : public TDBXProviderContext {
public:
    // The connection is not owned and must outlive the context and every table it returns.
    explicit TDBXDataExpressProviderContext(DbxConnection& connection);
    ~TDBXDataExpressProviderContext() override;

    // The driver's answer for the name; "QuoteCharEnabled" is asked as the driver's "UseQuoteChar".
    // Boolean answers come in the framework's form "true"/"false"; a name the driver does not answer
    // gives an empty text.
    std::u16string GetVendorProperty(std::u16string_view name) override;
    // Prepares and executes the query on a new "Dbx.SQL" command, every parameter bound as a wide
    // string or null. Driver failures propagate as DbxError.
    std::unique_ptr<TDBXTable> ExecuteQuery(const std::u16string& sql, const std::vector<std::u16string>& parameterNames,
                                            const std::vector<TDBXNullableText>& parameterValues) override;

private:
    DbxConnection& connection_;
};

}  // namespace framework

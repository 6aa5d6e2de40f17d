/*
 * Runs catalogue queries through one owned cursor that is bound to the connection and marked as
 * writing nothing, so closing its rows commits nothing beside other readers. RunQuery sets and
 * executes the statement and hands back that same cursor as the row reader; CloseQuery closes
 * those rows. The quoting, BCD and server answers read the cursor's connection and fall back to
 * defaults when it has none.
 */
#include "dbexpress/qel_sql_metadata.h"

#include "core/property_ids.h"
#include "dbexpress/sql_connection.h"
#include "interbase/gds_connection.h"
#include "rtl/exceptions.h"

namespace dbx {

TQelSQLMetaData::TQelSQLMetaData(TQelSQLConnection& connection)
    : TVxSQLMetaData(connection.ideVer()), FCursor(std::make_unique<TQelSQLCursor>(connection.ideVer())) {
    FCursor->SetConnection(&connection);
    FCursor->SetWritesNothing(true);
    // Catalogue rows are read once, front to back.
    FCursor->VxRecordSet().SetProp(core::prFetchRows, rtl::Variant(std::int32_t{200}));
}

TQelSQLMetaData::~TQelSQLMetaData() = default;

char16_t TQelSQLMetaData::QuoteChar() const {
    const TVxSQLConnection* c = FCursor->Connection();
    // Without a connection the quote character defaults to a double quote.
    return c ? c->GetQuoteChar() : u'"';
}

bool TQelSQLMetaData::UseQuoteChar() const {
    const TVxSQLConnection* c = FCursor->Connection();
    return c && c->UseQuoteChar();
}

bool TQelSQLMetaData::EnableBCD() const {
    const TVxSQLConnection* c = FCursor->Connection();
    // Without a connection BCD counts as enabled.
    return !c || c->EnableBCD();
}

TCatalogueServer TQelSQLMetaData::CatalogueServer() const {
    const TVxSQLConnection* c = FCursor->Connection();
    // A Firebird catalogue is chosen only for a connected GDS connection that reports a Firebird
    // server; any other case gives the empty default.
    auto* gds = c && c->GetConnected() ? dynamic_cast<ib::TGDSConnection*>(&c->Connection()) : nullptr;
    if (!gds || !gds->IsFBServer()) return {};
    return FirebirdCatalogueServer(gds->GetMajorServerVersion(), gds->GetMinorServerVersion());
}

TDBXResult16 TQelSQLMetaData::RunQuery(const std::u16string& sql, TMemSQLCursor*& rows, std::u16string& message) {
    // Stays null on failure and when the statement returned no rows.
    rows = nullptr;
    try {
        FCursor->SetSQL(sql);
    } catch (const std::exception& e) {
        const TDBXResult16 rc = FCursor->GetError(e);
        message = FCursor->keptMessage()->text();
        return rc;
    }
    bool noRows = true;
    const TDBXResult16 rc = FCursor->Execute(noRows);
    if (rc != 0) {
        message = FCursor->keptMessage()->text();
        return rc;
    }
    if (!noRows) rows = FCursor.get();
    return 0;
}

void TQelSQLMetaData::CloseQuery() { FCursor->Close(); }

void TQelSQLMetaData::ConnectForQueries() {
    if (TVxSQLConnection* c = FCursor->Connection()) c->ConnectAgain();
}

std::int32_t TQelSQLMetaData::closeHandle() {
    // Exceptions are swallowed so that the base close always runs.
    if (FCursor->Connection()) rtl::IgnoreExceptions([this] { FCursor->ConnectionGone(); });
    return TVxSQLMetaData::closeHandle();
}

}  // namespace dbx

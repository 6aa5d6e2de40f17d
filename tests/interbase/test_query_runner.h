#pragma once
// A query runner for the connection tests, written straight against the client's DSQL calls, so that
// the connection's catalogue queries can be checked before the record set exists. It binds text
// parameters and reads integer and text columns, which is all these queries need.

#include <string>
#include <vector>

#include "interbase/gds_connection.h"
#include "interbase/gds_transaction.h"

namespace kes::test {

class DsqlQueryRunner : public ib::TGDSQueryRunner {
public:
    std::vector<Row> Run(ib::TGDSConnection& connection, ib::TGDSTransaction& transaction, const std::u16string& sql,
                         const std::vector<rtl::Variant>& params) override;

    // What the connection asked for, in order.
    std::vector<std::u16string> statements;
    std::vector<std::vector<rtl::Variant>> parameters;
};

// Runs a query on the connection in the given transaction (started by the caller) and returns the first
// column of the first row as text ("" for no row, "<null>" for null).
std::string QueryText(ib::TGDSConnection& connection, ib::TGDSTransaction& transaction, const std::string& sql);

}  // namespace kes::test

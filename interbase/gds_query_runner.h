#pragma once
// A lean catalogue query: the statement is run on the client directly and every row comes back as
// variants (integers as 64-bit integers, everything else as text). Serves the connection's own
// catalogue queries and the command's procedure-parameter lookup.

#include <string>
#include <vector>

#include "interbase/gds_connection.h"
#include "interbase/gds_transaction.h"

namespace ib {

class TGDSCatalogQueryRunner : public TGDSQueryRunner {
public:
    // Parameters bind to the "?" markers in order: text, integer or null.
    std::vector<Row> Run(TGDSConnection& connection, TGDSTransaction& transaction, const std::u16string& sql,
                         const std::vector<rtl::Variant>& params) override;
};

// Installs the runner as the default of new connections (done once by the command unit).
void InstallCatalogQueryRunner();

}  // namespace ib

/*
 * Runs a catalogue statement directly on the client: allocate, prepare, bind the inputs, describe
 * the outputs, execute, then fetch every row into variants. The Statement wrapper is created
 * before allocation, so its handle is dropped on every exit, including thrown errors. Inputs are
 * bound as nullable INT64 or TEXT from buffers held in local vectors. Outputs become nullable
 * INT64 for unscaled integer columns and nullable VARYING for the rest, fetched into per-column
 * buffers. InstallCatalogQueryRunner sets this runner as the connections' default once per
 * process.
 */
#include "interbase/gds_query_runner.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "interbase/client_charset.h"
#include "interbase/client_library.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace ib {

namespace {

// The statement handle, dropped on every path.
struct Statement {
    TGDS& gds;
    TGDSConnection& connection;
    isc_stmt_handle handle = 0;
    ~Statement() {
        // Nothing is freed when no handle was allocated or when connection.ClientServes() returns
        // false.
        if (!handle || !connection.ClientServes()) return;
        ISC_STATUS_ARRAY status{};
        // Failures are swallowed: this runs in a destructor, possibly while an error unwinds, and
        // an exception leaving it then would end the program.
        rtl::IgnoreExceptions([&] {
            const TGDSEndingCalls ending;
            const TGDSCall call(gds);
            gds.isc_dsql_free_statement(status, &handle, DSQL_drop);
        });
    }
};

struct Column {
    // Holds either 8 bytes of integer or a 2-byte length followed by the text.
    std::vector<std::uint8_t> data;
    std::int16_t indicator = 0;
};

}  // namespace

std::vector<TGDSQueryRunner::Row> TGDSCatalogQueryRunner::Run(TGDSConnection& connection,
                                                              TGDSTransaction& transaction, const std::u16string& sql,
                                                              const std::vector<rtl::Variant>& params) {
    TGDS* gdsPtr = connection.GDS();
    if (!gdsPtr) throw rtl::Exception(std::string_view("Client library is not loaded"));
    TGDS& gds = *gdsPtr;
    // The statement, its parameters and its texts in the connection's character set.
    const TClientCharset& charset = connection.ClientCharset();
    const auto dialect = static_cast<unsigned short>(connection.SQLDialect());
    ISC_STATUS* status = connection.StatusVector();
    auto check = [&](ISC_STATUS rc) {
        // A positive status is an error; the fetch's end-of-cursor code 100 is handled before this
        // check.
        if (rc > 0) connection.QelError(status, false, nullptr);
    };
    // Each client call bracketed.
    auto client = [&](auto call) {
        const TGDSCall bracket(gds);
        return call();
    };

    Statement stmt{gds, connection};
    check(client(
        [&] { return gds.isc_dsql_allocate_statement(status, connection.DatabaseHandleCell(), &stmt.handle); }));
    const std::string text = charset.Encode(sql);
    check(client([&] {
        return gds.isc_dsql_prepare(status, transaction.TransactionHandleCell(), &stmt.handle, 0, text.c_str(),
                                    dialect, nullptr);
    }));

    // Inputs.
    const std::size_t inCount = params.size();
    // Room for at least one variable is kept, even with no parameters.
    std::vector<std::uint8_t> inBlock(XSQLDA_LENGTH(inCount ? inCount : 1));
    auto* in = reinterpret_cast<XSQLDA*>(inBlock.data());
    in->version = SQLDA_VERSION1;
    in->sqln = in->sqld = static_cast<short>(inCount);
    // Sized before the loop and never resized, so the sqldata and sqlind pointers into them stay
    // valid until execute.
    std::vector<std::string> inText(inCount);
    std::vector<std::int64_t> inInt(inCount);
    std::vector<std::int16_t> inInd(inCount);
    for (std::size_t i = 0; i < inCount; ++i) {
        XSQLVAR& v = in->sqlvar[i];
        const rtl::Variant& p = params[i];
        inInd[i] = p.isEmptyOrNull() ? -1 : 0;
        v.sqlind = &inInd[i];
        if (p.isNumeric()) {
            inInt[i] = p.toInt64();
            // The added 1 marks the type nullable, so the client reads sqlind.
            v.sqltype = SQL_INT64 + 1;
            v.sqllen = 8;
            v.sqldata = reinterpret_cast<ISC_SCHAR*>(&inInt[i]);
        } else {
            inText[i] = p.isEmptyOrNull() ? std::string() : charset.Encode(p.toString());
            // sqllen is a short; longer texts cannot be described.
            if (inText[i].size() > 32767) throw rtl::Exception(std::string_view("Catalogue parameter too long"));
            v.sqltype = SQL_TEXT + 1;
            v.sqllen = static_cast<short>(inText[i].size());
            v.sqldata = inText[i].data();
        }
    }

    // Outputs.
    std::vector<std::uint8_t> outBlock(XSQLDA_LENGTH(1));
    auto* out = reinterpret_cast<XSQLDA*>(outBlock.data());
    out->version = SQLDA_VERSION1;
    out->sqln = 1;
    // Described first with one slot; with five columns sqld comes back as 5, so the block is
    // rebuilt with five slots and described again.
    check(client([&] { return gds.isc_dsql_describe(status, &stmt.handle, dialect, out); }));
    if (out->sqld > out->sqln) {
        const short n = out->sqld;
        outBlock.assign(XSQLDA_LENGTH(n), 0);
        out = reinterpret_cast<XSQLDA*>(outBlock.data());
        out->version = SQLDA_VERSION1;
        out->sqln = n;
        check(client([&] { return gds.isc_dsql_describe(status, &stmt.handle, dialect, out); }));
    }
    const int columns = out->sqld;
    std::vector<Column> cols(static_cast<std::size_t>(columns));
    std::vector<bool> integer(static_cast<std::size_t>(columns));
    for (int i = 0; i < columns; ++i) {
        XSQLVAR& v = out->sqlvar[i];
        const int type = v.sqltype & ~1;
        // A scaled integer such as NUMERIC(9,2) falls into the text branch, so its decimal places
        // are not cut off.
        integer[i] = (type == SQL_SHORT || type == SQL_LONG || type == SQL_INT64) && v.sqlscale == 0;
        if (integer[i]) {
            v.sqltype = SQL_INT64 + 1;
            v.sqllen = 8;
        } else {
            // Everything else arrives as text; the server converts. A text's length is 16 bits without sign, and
            // the longest VARYING the client fetches takes 32765 bytes: the server refuses a longer value.
            const int length =
                (type == SQL_TEXT || type == SQL_VARYING) ? std::min<int>(static_cast<std::uint16_t>(v.sqllen), 32765)
                                                          : 64;
            v.sqltype = SQL_VARYING + 1;
            v.sqllen = static_cast<short>(length);
            v.sqlsubtype = 0;
            v.sqlscale = 0;
        }
        // The two extra bytes fit the VARYING length prefix; integer columns use only 8 of their
        // 10.
        cols[i].data.assign(static_cast<std::size_t>(v.sqllen) + 2, 0);
        v.sqldata = reinterpret_cast<ISC_SCHAR*>(cols[i].data.data());
        v.sqlind = &cols[i].indicator;
    }

    check(client([&] {
        // With no parameters no input descriptor is passed.
        return gds.isc_dsql_execute(status, transaction.TransactionHandleCell(), &stmt.handle, dialect,
                                    inCount ? in : nullptr);
    }));
    std::vector<Row> rows;
    // A statement without a result set yields no rows, and fetch is never called.
    if (columns == 0) return rows;
    for (;;) {
        const ISC_STATUS rc = client([&] { return gds.isc_dsql_fetch(status, &stmt.handle, dialect, out); });
        // 100 marks the end of the cursor; any other non-zero code goes through check.
        if (rc == 100) break;
        check(rc);
        Row row;
        row.reserve(static_cast<std::size_t>(columns));
        for (int i = 0; i < columns; ++i) {
            const Column& c = cols[static_cast<std::size_t>(i)];
            if (c.indicator == -1) {
                row.push_back(rtl::Variant::Null());
            } else if (integer[i]) {
                std::int64_t value;
                // Copied rather than cast, so neither the buffer's alignment nor aliasing rules
                // are relied on.
                std::memcpy(&value, c.data.data(), 8);
                row.emplace_back(value);
            } else {
                std::uint16_t length;
                std::memcpy(&length, c.data.data(), 2);
                // The text starts after the 2-byte prefix; trailing blanks, such as those padding
                // a CHAR column, are trimmed.
                row.push_back(rtl::Variant::FromUString(
                    rtl::TrimRight(charset.Shown(
                        std::string_view(reinterpret_cast<const char*>(c.data.data()) + 2, length)))));
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

void InstallCatalogQueryRunner() {
    // A function-local static is initialised only once, even with concurrent callers, and a
    // default that is already set is not replaced.
    static const bool installed = [] {
        if (!TGDSConnection::DefaultQueryRunner())
            TGDSConnection::SetDefaultQueryRunner(std::make_shared<TGDSCatalogQueryRunner>());
        return true;
    }();
    (void)installed;
}

}  // namespace ib

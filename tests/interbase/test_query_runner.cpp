/*
 * Implements the DSQL test query runner and QueryText on top of it. Run records each statement and
 * its parameters before anything runs. It then prepares the statement, binds every parameter as
 * nullable text, executes it, and fetches all rows, turning integer and text columns into
 * Variants. Statement holds the statement handle for one Run, drops it on destruction, and passes
 * any nonzero status to the connection's QelError. NewSqlDa builds calloc'd descriptor blocks that
 * FreeDeleter releases with free.
 */
#include "tests/interbase/test_query_runner.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "rtl/text.h"

namespace kes::test {

namespace {

struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};
using SqlDa = std::unique_ptr<XSQLDA, FreeDeleter>;

// A count below 1 still gets one entry, so sqln is at least 1; calloc leaves every sqldata and
// sqlind null.
SqlDa NewSqlDa(int n) {
    const int count = n < 1 ? 1 : n;
    SqlDa da(static_cast<XSQLDA*>(std::calloc(1, XSQLDA_LENGTH(count))));
    da->version = SQLDA_VERSION1;
    da->sqln = static_cast<ISC_SHORT>(count);
    return da;
}

class Statement {
public:
    Statement(ib::TGDSConnection& c) : c_(c), gds_(*c.GDS()) {
        Check(gds_.isc_dsql_alloc_statement2(status_, c_.DatabaseHandleCell(), &handle_));
    }
    // Uses its own status array so dropping the statement does not overwrite status_; nothing is
    // freed while the handle is still 0.
    ~Statement() {
        ISC_STATUS_ARRAY s{};
        if (handle_) gds_.isc_dsql_free_statement(s, &handle_, DSQL_drop);
    }
    void Check(ISC_STATUS r) {
        if (r) c_.QelError(status_, false, nullptr);
    }
    ISC_STATUS* status() { return status_; }
    isc_stmt_handle* handle() { return &handle_; }
    ib::TGDS& gds() { return gds_; }

private:
    ib::TGDSConnection& c_;
    ib::TGDS& gds_;
    ISC_STATUS_ARRAY status_{};
    isc_stmt_handle handle_ = 0;
};

}  // namespace

std::vector<ib::TGDSQueryRunner::Row> DsqlQueryRunner::Run(ib::TGDSConnection& connection,
                                                           ib::TGDSTransaction& transaction, const std::u16string& sql,
                                                           const std::vector<rtl::Variant>& params) {
    // Recorded before preparing, so a statement that fails still shows up in the log.
    statements.push_back(sql);
    parameters.push_back(params);
    Statement st(connection);
    ib::TGDS& gds = st.gds();
    const std::string text = rtl::Utf16ToUtf8(sql);
    const auto dialect = static_cast<unsigned short>(connection.SQLDialect());

    // Eight entries let the prepare describe most result sets in one call; when sqld comes back
    // larger, the block is replaced with one of sqld entries and described again.
    SqlDa out = NewSqlDa(8);
    st.Check(gds.isc_dsql_prepare(st.status(), transaction.TransactionHandleCell(), st.handle(), 0, text.c_str(),
                                  dialect, out.get()));
    if (out->sqld > out->sqln) {
        out = NewSqlDa(out->sqld);
        st.Check(gds.isc_dsql_describe(st.status(), st.handle(), SQLDA_VERSION1, out.get()));
    }

    // The input block always has at least one entry, even without parameters.
    SqlDa in = NewSqlDa(static_cast<int>(params.size()));
    // The texts must outlive the execute call, because each sqldata points into them.
    std::vector<std::string> inText(params.size());
    // One indicator of 0 serves every parameter: none is sent as null.
    ISC_SHORT notNull = 0;
    if (!params.empty()) {
        st.Check(gds.isc_dsql_describe_bind(st.status(), st.handle(), SQLDA_VERSION1, in.get()));
        // Parameters beyond the statement's own count (sqld) are never bound.
        for (std::size_t i = 0; i < params.size() && i < static_cast<std::size_t>(in->sqld); ++i) {
            XSQLVAR& v = in->sqlvar[i];
            inText[i] = params[i].toAnsiString();
            // Text with the nullable bit set, so the client reads the indicator.
            v.sqltype = SQL_TEXT | 1;
            v.sqlsubtype = 0;
            v.sqllen = static_cast<ISC_SHORT>(inText[i].size());
            v.sqldata = inText[i].data();
            v.sqlind = &notNull;
        }
    }

    const int columns = out->sqld;
    // Each column gets its own zeroed buffer and null indicator, which stay in place across all
    // fetches.
    std::vector<std::vector<char>> buffers(static_cast<std::size_t>(columns));
    std::vector<ISC_SHORT> nulls(static_cast<std::size_t>(columns), 0);
    for (int i = 0; i < columns; ++i) {
        XSQLVAR& v = out->sqlvar[i];
        std::size_t size = static_cast<std::size_t>(v.sqllen);
        // A VARYING value starts with a 2-byte length, and 8 spare bytes are added: a 40-byte
        // VARCHAR gets 40 + 2 + 8 = 50 bytes.
        if ((v.sqltype & ~1) == SQL_VARYING) size += 2;
        buffers[static_cast<std::size_t>(i)].assign(size + 8, 0);
        v.sqldata = buffers[static_cast<std::size_t>(i)].data();
        v.sqlind = &nulls[static_cast<std::size_t>(i)];
    }
    // The input block is passed only when there are parameters.
    st.Check(gds.isc_dsql_execute(st.status(), transaction.TransactionHandleCell(), st.handle(), SQLDA_VERSION1,
                                  params.empty() ? nullptr : in.get()));

    std::vector<Row> rows;
    // A statement without columns is executed but never fetched.
    if (columns == 0) return rows;
    for (;;) {
        const ISC_STATUS r = gds.isc_dsql_fetch(st.status(), st.handle(), SQLDA_VERSION1, out.get());
        // Status 100 marks the end of the cursor; any other nonzero status goes through Check.
        if (r == 100) break;
        st.Check(r);
        Row row;
        for (int i = 0; i < columns; ++i) {
            const XSQLVAR& v = out->sqlvar[i];
            // A null is reported only for a nullable column whose indicator is negative.
            if ((v.sqltype & 1) && *v.sqlind < 0) {
                row.push_back(rtl::Variant::Null());
                continue;
            }
            const char* d = v.sqldata;
            switch (v.sqltype & ~1) {
                case SQL_SHORT: {
                    std::int16_t x;
                    // Copied byte by byte, since the buffers need not be aligned for the integer
                    // type.
                    std::memcpy(&x, d, 2);
                    row.emplace_back(static_cast<std::int32_t>(x));
                    break;
                }
                case SQL_LONG: {
                    std::int32_t x;
                    std::memcpy(&x, d, 4);
                    row.emplace_back(x);
                    break;
                }
                case SQL_INT64: {
                    std::int64_t x;
                    std::memcpy(&x, d, 8);
                    row.emplace_back(x);
                    break;
                }
                case SQL_TEXT:
                    // Fixed text is padded to sqllen, so the trailing blanks are trimmed after
                    // decoding it as UTF-8.
                    row.push_back(rtl::Variant::FromUString(
                        rtl::TrimRight(rtl::Utf8ToUtf16(std::string_view(d, static_cast<std::size_t>(v.sqllen))))));
                    break;
                case SQL_VARYING: {
                    std::uint16_t n;
                    // The 2-byte length prefix gives the number of text bytes that follow.
                    std::memcpy(&n, d, 2);
                    row.push_back(rtl::Variant::FromUString(rtl::Utf8ToUtf16(std::string_view(d + 2, n))));
                    break;
                }
                // Other types yield a marker text instead of failing.
                default: row.push_back(rtl::Variant::FromUString(u"<unsupported type>"));
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string QueryText(ib::TGDSConnection& connection, ib::TGDSTransaction& transaction, const std::string& sql) {
    DsqlQueryRunner runner;
    const auto rows = runner.Run(connection, transaction, rtl::Utf8ToUtf16(sql), {});
    // Returns an empty string both for no rows and for a row without columns.
    if (rows.empty() || rows.front().empty()) return "";
    const rtl::Variant& v = rows.front().front();
    if (v.isNull()) return "<null>";
    return v.toAnsiString();
}

}  // namespace kes::test

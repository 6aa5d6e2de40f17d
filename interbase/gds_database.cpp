/*
 * Builds the CREATE DATABASE text and the online-dump parameter lines, and runs TGDSConnection's
 * whole-database operations on top of them. EnsureGDS has to run before any client call: it
 * resolves the client library once and registers callbacks for when that client ends. Create and
 * dump both compose the full database name and an embedded attachment object before calling the
 * client. Create keeps its new attachment as the connection's own, drop clears the current one,
 * and dump attaches with temporary parameter lines and detaches at once.
 */
#include "interbase/gds_database.h"

#include <ibase.h>

#include "interbase/client_error.h"
#include "interbase/client_messages.h"
#include "interbase/connect_string.h"
#include "interbase/embedded_engine.h"
#include "interbase/gds_connection.h"
#include "interbase/sqlda.h"
#include "interbase/text_marshal.h"
#include "rtl/exceptions.h"
#include "rtl/process.h"
#include "rtl/text.h"

namespace ib {

namespace {

constexpr std::uint8_t kInfoSQLDialect = 62;  // isc_info_db_sql_dialect

bool IsIntegerValue(const rtl::Variant& v) noexcept {
    switch (v.kind()) {
        case rtl::varSmallint:
        case rtl::varInteger:
        case rtl::varShortInt:
        case rtl::varByte:
        case rtl::varWord:
            return true;
        default:
            return false;
    }
}

[[noreturn]] void InvalidDumpFiles() { RaiseError(SInvalidArgument, u"AdditionalDumpFiles"); }

// Restores the connection's own lines whatever way the dump attach ends.
template <class F>
struct ScopeExit {
    F f;
    ~ScopeExit() { f(); }
};
template <class F>
ScopeExit(F) -> ScopeExit<F>;

}  // namespace

std::u16string CreateDatabaseStatement(const std::u16string& databaseName, const std::vector<std::u16string>& lines) {
    std::u16string sql = u"CREATE DATABASE '";
    // Each quote in the name is doubled, so a'b becomes a''b inside the literal.
    for (char16_t c : databaseName) {
        sql += c;
        if (c == u'\'') sql += c;
    }
    sql += u"' ";
    for (const auto& line : lines) {
        sql += line;
        sql += u'\n';
    }
    return sql;
}

std::vector<std::u16string> OnlineDumpParams(const std::u16string& dumpFileName, bool overwrite,
                                             const std::vector<rtl::Variant>& additionalDumpFiles) {
    std::vector<std::u16string> lines{u"online_dump=1", overwrite ? u"old_overwrite=1" : u"old_overwrite=0",
                                      u"old_file_name=" + dumpFileName};
    // Sizes are read only when the second element is an integer: {"f1", 100, "f2", 200} gives name
    // and size pairs, {"f1", "f2"} gives names only, and {"f1", 100, "f2"} raises because no size
    // follows "f2".
    const bool withSizes = additionalDumpFiles.size() >= 2 && IsIntegerValue(additionalDumpFiles[1]);
    for (std::size_t k = 0; k < additionalDumpFiles.size(); ++k) {
        const rtl::Variant& name = additionalDumpFiles[k];
        if (!name.isString()) InvalidDumpFiles();
        lines.push_back(u"old_file_name=" + name.toString());
        if (withSizes) {
            // In size mode the index steps over the size as well, so the next pass reads the next
            // name.
            ++k;
            if (k >= additionalDumpFiles.size() || !IsIntegerValue(additionalDumpFiles[k])) InvalidDumpFiles();
            lines.push_back(u"old_file_size=" + rtl::IntToStr(additionalDumpFiles[k].toInt32()));
        }
    }
    return lines;
}

void TGDSConnection::EnsureGDS() {
    // Once resolved, later calls do nothing until the first callback below clears FGDS.
    if (FGDS) return;
    TGDS& gds = GDSList().GetGDS(FClientLibrary);
    FGDS = &gds;
    gds.RegisterNotification(
        this,
        [this] {
            // Disconnect failures are swallowed so that FGDS is still cleared, and the next
            // EnsureGDS looks the library up again.
            rtl::IgnoreExceptions([&] { Disconnect(); });
            FGDS = nullptr;
            return true;
        },
        [this] { return CutForClientEnd(); });
}

void TGDSConnection::CreateDatabase() {
    CheckInactive();
    const std::u16string name = GetFullDatabaseName(FServer, FPort, FProtocol, FDatabase);
    TEmbeddedAttachment embedded(name);
    EnsureGDS();
    const std::string statement = StringToGDS(CreateDatabaseStatement(name, FParams), false);
    // Clients of version 70000 or higher get the vtGDS7 variable layout; the statement takes no
    // parameters, so the SQLDA is allocated with zero variables.
    TSQLDA sqlda(false, FGDS->Version() >= 70000 ? TXSQLVARType::vtGDS7 : TXSQLVARType::vtGDS);
    sqlda.AllocSQLDA(0);
    isc_tr_handle transaction = 0;
    const ISC_STATUS status = ConnectCall(FDatabaseHandle, [&] {
        return FGDS->isc_dsql_execute_immediate(FStatusVector, &FDatabaseHandle, &transaction, 0, statement.c_str(),
                                                static_cast<unsigned short>(FSQLDialect), sqlda.GetXSQLDA());
    });
    Check(status);
    // The statement leaves no transaction behind; the attachment is ours from here on.
    try {
        // The dialect query is the first use of the new handle; if it throws, the handle is
        // detached and cleared before the error travels on.
        FDBSQLDialect = FDatabaseInfo->GetIntDatabaseInfo(kInfoSQLDialect);
    } catch (...) {
        // The new database is kept, but not an attachment that the connection does not call its own.
        ISC_STATUS_ARRAY detachStatus{};
        FGDS->isc_detach_database(detachStatus, &FDatabaseHandle);
        FDatabaseHandle = 0;
        throw;
    }
    // The connection is marked as connected only after the dialect is known.
    FConnected = true;
    FOwnerProcess = rtl::CurrentProcessId();
    TakeAttachment(std::move(embedded));
}

void TGDSConnection::DropDatabase() {
    if (!FConnected) RaiseError(SConnectionClosed);
    FGDS->Busy();
    const ISC_STATUS status = FGDS->isc_drop_database(FStatusVector, &FDatabaseHandle);
    FGDS->Release();
    // A positive status is a failure; a handle that is already zero has nothing left to detach.
    if (status > 0 && FDatabaseHandle != 0) {
        // A refused drop keeps the attachment alive in the client; it is closed rather than lost when
        // the handle is forgotten below. The drop's status is kept for the error.
        ISC_STATUS_ARRAY detachStatus{};
        FGDS->Busy();
        FGDS->isc_detach_database(detachStatus, &FDatabaseHandle);
        FGDS->Release();
    }
    // The state is reset before Check, so a failed drop still leaves the connection closed when
    // Check raises.
    ForgetAttachment();
    FNativeConnection = true;
    FConnected = false;
    Check(status);
}

void TGDSConnection::OnlineDump(const std::u16string& dumpFileName, bool overwrite,
                                const std::vector<rtl::Variant>& additionalDumpFiles) {
    CheckInactive();
    const std::u16string fullName = GetFullDatabaseName(FServer, FPort, FProtocol, FDatabase);
    TEmbeddedAttachment embedded(fullName);
    EnsureGDS();
    const std::string name = StringToGDS(fullName, false);
    // The length is passed to the client as a short, whose greatest value is 32767.
    if (name.size() > 32767) RaiseError(u"The database name is too long");
    std::vector<std::u16string> savedParams = FParams;
    // Runs on return and on throw alike: the connection's own lines come back and ParamsChanged
    // runs again, so its DPB follows them afterwards.
    ScopeExit restore{[&] {
        FParams = std::move(savedParams);
        ParamsChanged();
    }};
    FParams = OnlineDumpParams(dumpFileName, overwrite, additionalDumpFiles);
    ParamsChanged();
    const rtl::TBytes& dpb = DPB(embedded.RemoteOnly());
    if (dpb.size() > 32767) RaiseError(u"The database parameter buffer is too long");
    isc_db_handle handle = 0;
    const ISC_STATUS status = ConnectCall(handle, [&] {
        return FGDS->isc_attach_database(FStatusVector, static_cast<short>(name.size()), name.c_str(), &handle,
                                         static_cast<short>(dpb.size()),
                                         reinterpret_cast<const ISC_SCHAR*>(dpb.data()));
    });
    // Only on failure does the embedded attachment see the first error code and the name, before
    // Check raises.
    if (status != 0) embedded.CheckRemoteOnlyFailure(static_cast<long>(FStatusVector[1]), fullName);
    Check(status);
    embedded.Attached(*FGDS, handle);
    // The dump is made while attaching; the attachment itself serves nothing afterwards and would
    // otherwise be left open behind a disconnected connection.
    ISC_STATUS_ARRAY detachStatus{};
    FGDS->Busy();
    FGDS->isc_detach_database(detachStatus, &handle);
    FGDS->Release();
}

}  // namespace ib

#pragma once
// The InterBase/Firebird connection: one attachment through the client library, its DPB, the SQL
// dialect and the character-set facts that commands and record sets read.

#include <ibase.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/vx_connection.h"
#include "interbase/client_charset.h"
#include "interbase/client_library.h"
#include "interbase/connect_string.h"
#include "interbase/database_info.h"
#include "interbase/embedded_engine.h"
#include "rtl/text.h"
#include "rtl/variant.h"

namespace ib {

class TGDSTransaction;

// Runs one query on a connection inside a transaction and hands back all its rows. The connection's
// own catalogue queries (character sets) go through this, so that they need not know the record set,
// which supplies the implementation. Parameters are bound to the "?" markers in order.
class TGDSQueryRunner {
public:
    using Row = std::vector<rtl::Variant>;
    virtual ~TGDSQueryRunner() = default;
    virtual std::vector<Row> Run(TGDSConnection& connection, TGDSTransaction& transaction, const std::u16string& sql,
                                 const std::vector<rtl::Variant>& params) = 0;
};

class TGDSConnection : public core::TVxConnection {
public:
    TGDSConnection();
    // Rolls back what is still active, detaches, and wipes the password from memory.
    ~TGDSConnection() override;

    // The runner that new connections take; the record set installs it. Null: none.
    static void SetDefaultQueryRunner(std::shared_ptr<TGDSQueryRunner> runner);
    static std::shared_ptr<TGDSQueryRunner> DefaultQueryRunner();
    void SetQueryRunner(std::shared_ptr<TGDSQueryRunner> runner) { FQueryRunner = std::move(runner); }

    std::unique_ptr<core::TVxCommand> CreateCommand() override;
    std::unique_ptr<core::TVxRecordSet> CreateRecordSet() override;
    std::unique_ptr<core::TVxTransaction> CreateTransaction() override;
    void Connect(const std::u16string& connectString) override;
    // Rolls back the active transactions on this connection, then detaches. A failed detach is raised and
    // the attachment kept, unless the client reports it lost. An attachment that this process can no longer use
    // (Stranded) is abandoned instead, without a call to the client.
    void Disconnect() override;
    // Made by another process (this one is a forked child of it), or its client library has shut down.
    bool Stranded() const noexcept override;
    void Abandon() noexcept override;
    // "The client library has shut down" once it has.
    void CheckClient() const override;
    // Connected, and the client library still takes the calls that end things: what a clean-up may still hand to
    // the client (within a TGDSEndingCalls). The statements and cursors of a client that is gone went with it.
    bool ClientServes() const noexcept { return FConnected && !(FGDS && FGDS->ClientGone()); }
    // For a failed client call: once the client library has shut down, the failure is that. The attachment is
    // then given up, so that nothing the failed operation still cleans up calls the client again, and the
    // shut-down message is raised.
    void CheckFailureAfterShutDown();
    void Ping() override;
    // A statement that can make the engine open another file of the database runs in transaction (ALTER DATABASE ADD
    // FILE, CREATE SHADOW, ALTER DATABASE BEGIN BACKUP: DDL, whose work the engine does at its execute or at the commit
    // of that transaction): the files that the engine opens are marked close-on-exec after it and again when that
    // transaction ends (TGDSTransaction::Ending), each time those that appeared since the call began.
    void DDLExecuting() noexcept;
    void DDLExecuted(TGDSTransaction& transaction) noexcept;
    void TransactionEnding() noexcept;
    void TransactionEnded() noexcept;
    void AssignConnect(core::TVxConnection* source) override;
    void SetUsername(const std::u16string& value) override;
    void SetPassword(const std::u16string& value) override;
    void CheckIsValid() override;
    std::u16string GetServerVersion() override;
    std::u16string GetServerVersionFull() override;
    std::u16string GetClientVersion() override;
    bool CanChangeDatabase() override { return false; }
    bool SetProp(int prop, const rtl::Variant& value) override;
    bool GetProp(int prop, rtl::Variant& value) override;

    // Translates a failed client call: raises EQelError with "SQL text." CR "interpreted lines", passing
    // it first through the error hook when UseHook is set.
    [[noreturn]] virtual void QelError(const ISC_STATUS* statusVector, bool useHook, void* component);

    // A status above 0 is a failure, translated with the connection's status vector.
    void Check(ISC_STATUS status);
    // "Can't perform operation on connected connection" while connected.
    void CheckInactive() const;

    const std::vector<std::u16string>& GetParams() const noexcept { return FParams; }
    void SetParams(const std::vector<std::u16string>& value);

    std::int32_t GetLastError() const noexcept { return FLastError; }
    void SetLastError(std::int32_t value) noexcept { FLastError = value; }
    isc_db_handle GetDatabaseHandle() const noexcept { return FDatabaseHandle; }
    // The cell that client calls receive.
    isc_db_handle* DatabaseHandleCell() noexcept { return &FDatabaseHandle; }
    // Adopts a handle opened elsewhere (0 releases an adopted one).
    void SetDatabaseHandle(isc_db_handle handle);
    // Counts the attachments made or adopted: a statement of an earlier one died with it.
    std::uint32_t Attachment() const noexcept { return FAttachment; }
    ISC_STATUS* StatusVector() noexcept { return FStatusVector; }
    // The client library; null before the first connect. Kept once taken, also after the library shut down:
    // records are never freed.
    TGDS* GDS() const noexcept { return FGDS; }
    TGDSDatabaseInfo& DatabaseInfo() noexcept { return *FDatabaseInfo; }

    bool IsFBServer();
    int GetMajorServerVersion();
    int GetMinorServerVersion();
    // Bytes per character of a column's character set.
    int GetCharLength(int charsetId, const std::u16string& relationName);

    // Settings read by commands and record sets.
    int SQLDialect() const noexcept { return FSQLDialect; }
    int DBSQLDialect() const noexcept { return FDBSQLDialect; }
    bool UseUnicode() const noexcept { return FUseUnicode; }
    bool OptimizedNumerics() const noexcept { return FOptimizedNumerics; }
    bool EnableLargeint() const noexcept { return FEnableLargeint; }
    bool EnableMemos() const noexcept { return FEnableMemos; }
    bool SimpleNumericMap() const noexcept { return FSimpleNumericMap; }
    const std::u16string& Charset() const noexcept { return FCharset; }
    int CharsetId() const noexcept { return FCharsetId; }
    int DBCharsetId() const noexcept { return FDBCharsetId; }
    int CharLength() const noexcept { return FCharLength; }
    int DBCharLength() const noexcept { return FDBCharLength; }
    // The form of the connection's texts for the client (bytes as they are while no character set is known).
    const TClientCharset& ClientCharset() const noexcept {
        return FClientCharset ? *FClientCharset : TClientCharset::Bytes();
    }
    const std::shared_ptr<const TClientCharset>& SharedClientCharset() const noexcept { return FClientCharset; }
    const std::u16string& Database() const noexcept { return FDatabase; }

    // The DPB the next attach sends (built from the settings and lines when they changed).
    // remoteOnly: the attach may go only to a server (see TEmbeddedAttachment::RemoteOnly).
    const rtl::TBytes& DPB(bool remoteOnly = false);

    // Whole-database operations (gds_database.cpp).
    // Creates the database named by the connection's properties, with the parameter lines as the
    // statement's clauses, and stays attached to it.
    void CreateDatabase();
    // Drops the attached database; the connection ends disconnected whether or not the drop succeeds.
    void DropDatabase();
    // Asks the server for an online dump through an attach that carries the dump items. Additional files
    // are names, or name/size pairs when the second element is an integer.
    void OnlineDump(const std::u16string& dumpFileName, bool overwrite,
                    const std::vector<rtl::Variant>& additionalDumpFiles);

private:
    friend class TGDSTransaction;
    void InitGDS();
    // Loads the client without choosing the default library by the file's extension.
    void EnsureGDS();
    void ReleaseGDS() noexcept;
    void CreateDPB(bool remoteOnly);
    // Runs a call that connects to a database (an attach, a create) between Busy and Release, and runs it again while
    // the client refuses the connect packet it built itself and handle shows nothing attached.
    ISC_STATUS ConnectCall(const isc_db_handle& handle, const std::function<ISC_STATUS()>& call);
    void CheckClientSQLDialect();
    void GetDatabaseParameters();
    void ReadCharsetFacts();
    void FlushProps();
    void ParamsChanged();
    void Detach();
    // Rolls back the active transactions, then detaches.
    void EndAndDetach();
    // The notification of the client record: its client library shuts down, or the process ends.
    bool ClientEnds() noexcept;
    // Its cut, at the end's bound: an attachment over a network is aborted, which ends at once a call that waits for
    // the server; whether there was one.
    bool CutForClientEnd() noexcept;
    // The attachment in FDatabaseHandle is made, or is gone.
    void TakeAttachment(TEmbeddedAttachment embedded) noexcept;
    void ForgetAttachment() noexcept;
    void RegisterTransaction(TGDSTransaction* transaction);
    void UnregisterTransaction(TGDSTransaction* transaction) noexcept;

    isc_db_handle FDatabaseHandle = 0;
    std::uint32_t FAttachment = 0;
    std::atomic<int> FOwnerProcess{0};  // the process that made the attachment
    TEmbeddedAttachment FEmbedded;      // the attachment, while it is one to the embedded engine
    // The attachment, while it is one over a network: read by the client's end on another thread.
    std::atomic<isc_db_handle> FServerHandle{0};
    bool FEndingForClient = false;  // set while the client's end disconnects the connection
    rtl::TBytes FDPB;
    bool FDPBRemoteOnly = false;  // what FDPB was built for
    ISC_STATUS_ARRAY FStatusVector{};
    std::int32_t FLastError = 0;
    TGDS* FGDS = nullptr;
    std::u16string FDatabase;
    TQelProtocol FProtocol = TQelProtocol::TCP;
    std::u16string FPort = u"3050";
    std::u16string FRole;
    int FDBSQLDialect = 3;
    int FSQLDialect = 3;
    bool FReadOnly = false;
    bool FReadOnlyCached = false;
    bool FIsFBServerCached = false;
    bool FIsFBServer = false;
    bool FOptimizedNumerics = false;
    bool FEnableLargeint = false;
    bool FEnableMemos = false;
    bool FSimpleNumericMap = false;
    bool FTrustedAuthentication = false;
    bool FNoDBTriggers = false;
    std::u16string FCharset;
    int FCharsetId = 0;
    int FDBCharsetId = 0;
    int FCharLength = 0;
    int FDBCharLength = 0;
    bool FQueryCharLength = true;
    bool FUseUnicode = false;
    std::shared_ptr<const TClientCharset> FClientCharset;
    std::u16string FClientLibrary;
    std::vector<std::u16string> FParams;
    bool FParamsChanged = true;
    std::unique_ptr<TGDSDatabaseInfo> FDatabaseInfo;
    int FMajorServerVersion = 0;
    int FMinorServerVersion = -1;
    std::u16string FServerVersion;
    std::u16string FServerVersionFull;
    std::shared_ptr<TGDSQueryRunner> FQueryRunner;
    // Bytes per character by character-set id, read from the server's catalogue.
    std::optional<std::map<int, int>> FServerCharLengths;
    // Transactions that include this connection (for rollback before detach).
    std::vector<TGDSTransaction*> FTransactions;
};

// Process-wide: property 1037 sets it; nothing reads it.
extern std::atomic<bool> ForceUnloadClientLibrary;

// Bytes per character for a Firebird character-set id from the catalogue as the engine ships it;
// 0 for an id it does not hold.
int FirebirdCharsetLength(int charsetId);
// The name of a Firebird character-set id; empty for an id it does not hold.
std::u16string_view FirebirdCharsetName(int charsetId);
// Id and bytes per character of a Firebird character-set name or alias (case ignored); false when unknown.
bool FirebirdCharsetByName(std::u16string_view name, int& charsetId, int& bytesPerChar);

// The form of a connection's texts, in which the engine also writes its names and messages; bytes as they are
// without a connection.
inline const TClientCharset& ClientCharsetOf(const TGDSConnection* connection) noexcept {
    return connection ? connection->ClientCharset() : TClientCharset::Bytes();
}

}  // namespace ib

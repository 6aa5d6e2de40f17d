#pragma once
// The database-independent connection: credentials and settings behind the property interface, the
// internal transaction, and the error hook with its reconnection loop. A database layer derives from
// it and supplies connect, disconnect and the factories of its transaction class.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/call_lock.h"
#include "core/sort_type.h"
#include "core/sql_info.h"
#include "core/ssl_options.h"
#include "core/vx_transaction.h"
#include "rtl/exceptions.h"
#include "rtl/variant.h"

namespace core {

class TVxCommand;
class TVxRecordSet;

// The connection's error hook: may clear Fail (the operation then ends with a silent abort) and ask
// for a reconnection through Reconnect. ReconnectAttempt counts the attempts made so far.
using TErrorProc = std::function<void(const rtl::Exception& E, bool& Fail, bool& Reconnect, int ReconnectAttempt)>;
using TReconnectProc = std::function<void()>;

// What was running when a connection was lost.
enum TConnLostCause : int {
    clUnknown = 0,
    clExecute = 1,
    clOpen = 2,
    clRefresh = 3,
    clApply = 4,
    clServiceQuery = 5,
    clTransStart = 6,
    clConnectionApply = 7,
    clConnect = 8,
};

class EFailOver : public rtl::Exception {
public:
    explicit EFailOver(TConnLostCause cause) : rtl::Exception(std::u16string()), FConnLostCause(cause) {}
    const char* className() const noexcept override { return "EFailOver"; }
    TConnLostCause FConnLostCause;
};

class TVxConnection {
public:
    TVxConnection();
    TVxConnection(const TVxConnection&) = delete;
    TVxConnection& operator=(const TVxConnection&) = delete;
    // Frees the internal transaction and the settings. A database layer disconnects in its own
    // destructor: the base cannot call the derived Disconnect once the derived part is gone.
    virtual ~TVxConnection();

    // The connection's dialect object: the one that the database layer's command class names.
    virtual std::unique_ptr<TSQLInfo> CreateSQLInfo();
    // Makes a command of the database layer's command class (abstract in the base).
    virtual std::unique_ptr<TVxCommand> CreateCommand();
    // Makes a record set of the database layer's record-set class (abstract in the base).
    virtual std::unique_ptr<TVxRecordSet> CreateRecordSet();
    // Creates the database layer's transaction; the internal transaction is made with it on first use.
    virtual std::unique_ptr<TVxTransaction> CreateTransaction() = 0;

    // Runs the error hook and, while the hook asks for it, reconnects. The caller (the database
    // layer's error translation) passes Fail = True, raises the same exception again when it is still
    // set afterwards and ends the operation with a silent abort otherwise.
    virtual void DoError(const rtl::Exception& E, bool& Fail);
    // The database layer connects first and then calls this.
    virtual void Connect(const std::u16string& connectString);
    virtual void Disconnect() = 0;
    virtual void Ping() = 0;
    // Copies credentials, numeric mapping settings, the error hook and the SSL settings.
    virtual void Assign(const TVxConnection& source);
    // Makes this connection use Source's open server connection.
    virtual void AssignConnect(TVxConnection* source) = 0;
    // Hook for settings that every command of the connection gets.
    virtual void InitCommandProp(TVxCommand* command);
    // Settings of the record sets that OpenRecordSet makes: heap strings, long strings, all rows at open.
    virtual void InitRecordSetProp(TVxRecordSet* recordSet);
    virtual TVxTransaction* GetInternalTransaction();
    virtual void SetIsolationLevel(TVxIsolationLevel value);
    virtual void SetUsername(const std::u16string& value);
    virtual void SetPassword(const std::u16string& value);
    virtual void SetServer(const std::u16string& value);
    // Updates FIsValid.
    virtual void CheckIsValid() = 0;
    virtual std::u16string GetServerVersion() = 0;
    virtual std::u16string GetServerVersionFull() = 0;
    virtual std::u16string GetClientVersion() = 0;
    virtual bool CanChangeDatabase();
    virtual bool SetProp(int prop, const rtl::Variant& value);
    // Clears value first.
    virtual bool GetProp(int prop, rtl::Variant& value);

    // The call lock of this connection (see TCallLock).
    const std::shared_ptr<TCallLock>& CallLock() const noexcept { return FCallLock; }
    // Whether the server connection can no longer be used from this process: its client library has shut down,
    // or another process made it (this one is a forked child of that one). None by default.
    virtual bool Stranded() const noexcept { return false; }
    // Forgets the server connection and its transactions without a call to the client: the connection is
    // disconnected as far as this process is concerned.
    virtual void Abandon() noexcept {}
    // Raises why the connection cannot reach a server any more (its client library has shut down).
    virtual void CheckClient() const {}

    // Made on first use and kept.
    TSQLInfo* GetSQLInfo();
    bool GetConnected() const noexcept { return FConnected; }
    // Runs one statement on a command made for it; the command is freed afterwards, also on failure.
    void ExecCommand(const std::u16string& sql);
    // Opens a record set of the connection's class over sql. A result without rows gives nil and
    // leaves no record set behind; otherwise the caller owns it.
    std::unique_ptr<TVxRecordSet> OpenRecordSet(const std::u16string& sql);
    // True: Connect with an empty connect string; False: Disconnect.
    void SetConnected(bool value);
    const std::u16string& GetUsername() const noexcept { return FUsername; }
    const std::u16string& GetPassword() const noexcept { return FPassword; }
    const std::u16string& GetServer() const noexcept { return FServer; }

    bool AutoCommit() const noexcept { return FAutoCommit; }
    bool ConvertEOL() const noexcept { return FConvertEOL; }
    bool DisconnectedMode() const noexcept { return FDisconnectedMode; }
    bool EnableBCD() const noexcept { return FEnableBCD; }
    bool EnableFMTBCD() const noexcept { return FEnableFMTBCD; }
    bool IsValid() const noexcept { return FIsValid; }
    bool NativeConnection() const noexcept { return FNativeConnection; }
    bool InProcessError() const noexcept { return FInProcessError; }
    bool Reconnected() const noexcept { return FReconnected; }
    // Cleared before an operation that retries once when the error hook reconnected during it.
    void ClearReconnected() noexcept { FReconnected = false; }
    std::uint32_t ConnectionTime() const noexcept { return FConnectionTime; }
    TVxIsolationLevel IsolationLevel() const noexcept { return FIsolationLevel; }
    TSortType DefaultSortType() const noexcept { return FDefaultSortType; }
    TSSLOptions& SSLOptions() noexcept { return *FSSLOptions; }
    const TSSLOptions& SSLOptions() const noexcept { return *FSSLOptions; }

    TErrorProc FOnError;
    TReconnectProc FOnReconnectError;    // once, when a reconnection has been given up
    TReconnectProc FOnReconnecting;      // before each attempt to connect again; what it raises is ignored
    TReconnectProc FOnReconnectSuccess;  // after each successful reconnection
    void* FComponent = nullptr;          // owner object, handed to the commands; not owned

protected:
    std::uint32_t FConnectionTime = 0;
    std::unique_ptr<TSQLInfo> FSQLinfo;
    std::unique_ptr<TVxTransaction> FInternalTransaction;
    bool FConnected = false;
    bool FNativeConnection = true;
    std::u16string FUsername;
    std::u16string FPassword;
    std::u16string FServer;
    bool FAutoCommit = false;
    bool FConvertEOL = false;
    bool FIsValid = true;
    bool FDisconnectedMode = false;
    TVxIsolationLevel FIsolationLevel = ilReadCommitted;
    bool FEnableBCD = false;
    bool FEnableFMTBCD = false;
    bool FInProcessError = false;
    bool FReconnected = false;
    TSortType FDefaultSortType = stCaseSensitive;
    std::unique_ptr<TSSLOptions> FSSLOptions;
    std::shared_ptr<TCallLock> FCallLock = std::make_shared<TCallLock>();
};

// The name at Pos (1-based) of a ";"-separated list, trimmed; Pos moves past the ";" or to the end
// plus 1.
std::u16string ExtractFieldName(std::u16string_view fields, int& pos);

}  // namespace core

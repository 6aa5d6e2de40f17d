/*
 * Provides the behaviour that every database layer's connection shares. Objects of the layer's own
 * classes come from virtual factories that throw in the base. The one-shot helpers ExecCommand and
 * OpenRecordSet, the dialect object and the internal transaction are all made through these
 * factories; the dialect object and the transaction are made on first use and then kept. DoError
 * runs the application's error hook and the reconnection loop, and FInProcessError stops a failure
 * raised inside that loop from starting a second pass. SetProp and GetProp map property ids onto
 * the credentials, the settings and the SSL options object.
 */
#include "core/vx_connection.h"

#include "core/property_ids.h"
#include "core/vx_command.h"
#include "core/vx_record_set.h"
#include "rtl/date_time.h"
#include "rtl/text.h"

namespace core {

namespace {

// Sets a flag for the lifetime of a scope and clears it again, also when the scope is left by an
// exception.
class FlagScope {
public:
    // Holds a reference, so the flag must outlive the scope. When two scopes are nested over one
    // flag, the flag is already False once the inner scope ends.
    explicit FlagScope(bool& flag) : flag_(flag) { flag_ = true; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;
    ~FlagScope() { flag_ = false; }

private:
    bool& flag_;
};

}  // namespace

TVxConnection::TVxConnection() : FSSLOptions(std::make_unique<TSSLOptions>()) {}

TVxConnection::~TVxConnection() = default;

// The command lives only for this call. The base CreateCommand throws, so a layer that does not
// override it cannot make a dialect object this way either.
std::unique_ptr<TSQLInfo> TVxConnection::CreateSQLInfo() {
    // A command of the connection's class stands in for the class: it names the dialect and the lexer.
    const std::unique_ptr<TVxCommand> command = CreateCommand();
    rtl::Assert(command != nullptr, "VxAccess");
    return command->CreateSQLInfo();
}

std::unique_ptr<TVxCommand> TVxConnection::CreateCommand() {
    throw rtl::EAbstractError(u"Abstract Error");
}

std::unique_ptr<TVxRecordSet> TVxConnection::CreateRecordSet() {
    throw rtl::EAbstractError(u"Abstract Error");
}

void TVxConnection::InitRecordSetProp(TVxRecordSet* recordSet) {
    recordSet->SetProp(prFlatBuffers, rtl::Variant(false));
    recordSet->SetProp(prLongStrings, rtl::Variant(true));
    recordSet->SetProp(prFetchAll, rtl::Variant(true));
}

// The record-set settings are applied after SetSQL and before Open, so they are in place when Open
// runs.
std::unique_ptr<TVxRecordSet> TVxConnection::OpenRecordSet(const std::u16string& sql) {
    std::unique_ptr<TVxRecordSet> recordSet = CreateRecordSet();
    rtl::Assert(recordSet != nullptr, "VxAccess");
    recordSet->SetConnection(this);
    recordSet->SetSQL(sql);
    InitRecordSetProp(recordSet.get());
    recordSet->Open();
    // A record set that fetches on demand shows whether it holds a record only when asked for one.
    recordSet->SetToBegin();
    // One record is read only to test for EOF. Returning nil then destroys the record set through
    // its unique_ptr; otherwise the record set is rewound so that the caller's first fetch gets
    // the first row.
    recordSet->GetNextRecord(nullptr);
    if (recordSet->GetEOF()) return nullptr;
    recordSet->SetToBegin();
    return recordSet;
}

// The command gets FComponent and the InitCommandProp settings before Execute runs.
void TVxConnection::ExecCommand(const std::u16string& sql) {
    std::unique_ptr<TVxCommand> command = CreateCommand();
    rtl::Assert(command != nullptr, "VxAccess");
    command->SetConnection(this);
    command->FComponent = FComponent;
    command->SetSQL(sql);
    InitCommandProp(command.get());
    command->Execute();
}

TSQLInfo* TVxConnection::GetSQLInfo() {
    if (!FSQLinfo) FSQLinfo = CreateSQLInfo();
    return FSQLinfo.get();
}

TVxTransaction* TVxConnection::GetInternalTransaction() {
    // Made on first use: the transaction class is the derived connection's, which a base
    // constructor cannot reach.
    if (!FInternalTransaction) {
        FInternalTransaction = CreateTransaction();
        rtl::Assert(FInternalTransaction != nullptr, "VxAccess");
        FInternalTransaction->AddConnection(this);
    }
    return FInternalTransaction.get();
}

// Each pass calls the hook, and a pass that ends with Reconnect set tries once to connect again
// and counts an attempt. From the second pass on, the hook finds Reconnect already True and must
// clear it to give up. Example: the hook sets Reconnect on pass 0 and Connect fails, so attempt
// becomes 1. On pass 1 the hook sees attempt 1 and clears Reconnect, FOnReconnectError runs once,
// and the loop ends with FReconnected False. A successful reconnection ends the loop at once.
void TVxConnection::DoError(const rtl::Exception& E, bool& Fail) {
    if (FInProcessError) return;  // a failure inside the hook or a reconnection starts no new pass
    int attempt = 0;
    bool reconnect = false;
    do {
        reconnect = attempt > 0;
        if (FOnError) {
            // Set while the hook runs, so an error raised from inside the hook reaches DoError and
            // returns at its first line.
            FlagScope inProcess(FInProcessError);
            FOnError(E, Fail, reconnect, attempt);
        }
        if (reconnect) {
            FReconnected = false;
            {
                FlagScope inProcess(FInProcessError);
                if (attempt == 0) {
                    // The broken connection is dropped once, before the first attempt only.
                    try {
                        rtl::Variant kept;
                        // prFailoverDisconnect is set to 1 only around Disconnect, and its earlier
                        // value is restored on both paths. The base GetProp reports 0 and the base
                        // SetProp ignores it, so only a derived layer acts on it. Any failure here
                        // is swallowed and the reconnection goes ahead.
                        GetProp(prFailoverDisconnect, kept);
                        SetProp(prFailoverDisconnect, rtl::Variant(std::int32_t{1}));
                        try {
                            Disconnect();
                        } catch (...) {
                            SetProp(prFailoverDisconnect, kept);
                            throw;
                        }
                        SetProp(prFailoverDisconnect, kept);
                    } catch (...) {
                    }
                }
                if (FOnReconnecting) {
                    try {
                        FOnReconnecting();
                    } catch (...) {
                    }
                }
                try {
                    // Any exception, including one from FOnReconnectSuccess, leaves FReconnected
                    // False and so counts as a failed attempt; the loop then returns to the hook.
                    Connect(std::u16string());
                    if (FOnReconnectSuccess) FOnReconnectSuccess();
                    FReconnected = true;
                } catch (...) {
                }
            }
            // Counts only the passes that tried to connect; the hook receives this count as
            // ReconnectAttempt.
            ++attempt;
        }
        // Reached only on a pass where the hook cleared Reconnect after at least one failed
        // attempt, so the give-up hook runs at most once per DoError call.
        if (!reconnect && attempt > 0 && !FReconnected && FOnReconnectError) {
            FlagScope inProcess(FInProcessError);
            // The give-up hook sees the connection as connected, as the application last knew it.
            FConnected = true;
            try {
                FOnReconnectError();
            } catch (...) {
            }
            // Left False afterwards, whatever value it held before the hook ran.
            FConnected = false;
        }
    } while (reconnect && !FReconnected);
}

void TVxConnection::Connect(const std::u16string&) {
    FConnectionTime = rtl::GetTickCount();
    FIsValid = true;
}

// The SSL settings are copied into this connection's own options object. Autocommit, the isolation
// level and the reconnection hooks are not copied.
void TVxConnection::Assign(const TVxConnection& source) {
    if (&source == this) return;
    FServer = source.FServer;
    FUsername = source.FUsername;
    FPassword = source.FPassword;
    FEnableBCD = source.FEnableBCD;
    FEnableFMTBCD = source.FEnableFMTBCD;
    FOnError = source.FOnError;
    source.FSSLOptions->AssignTo(*FSSLOptions);
}

void TVxConnection::InitCommandProp(TVxCommand*) {}

void TVxConnection::SetIsolationLevel(TVxIsolationLevel value) { FIsolationLevel = value; }
void TVxConnection::SetUsername(const std::u16string& value) { FUsername = value; }
void TVxConnection::SetPassword(const std::u16string& value) { FPassword = value; }
void TVxConnection::SetServer(const std::u16string& value) { FServer = value; }

bool TVxConnection::CanChangeDatabase() { return true; }

void TVxConnection::SetConnected(bool value) {
    if (value)
        Connect(std::u16string());
    else
        Disconnect();
}

// Every id that does not reach UnknownPropAssert returns True. prFailoverDisconnect, prDatabase
// and prPort are accepted and ignored here. Credentials and the isolation level go through the
// virtual setters, so a database layer sees those changes.
bool TVxConnection::SetProp(int prop, const rtl::Variant& value) {
    TSSLOptions& ssl = *FSSLOptions;
    switch (prop) {
        case prUsername: SetUsername(value.toString()); break;
        case prPassword: SetPassword(value.toString()); break;
        case prServer: SetServer(value.toString()); break;
        case prFailoverDisconnect: break;
        case prAutoCommit: FAutoCommit = value.toBool(); break;
        case prConvertEOL: FConvertEOL = value.toBool(); break;
        case prDisconnectedMode: FDisconnectedMode = value.toBool(); break;
        case prIsolationLevel: SetIsolationLevel(static_cast<TVxIsolationLevel>(value.toInt32())); break;
        case prDatabase:
        case prPort: break;
        case prEnableBCD: FEnableBCD = value.toBool(); break;
        case prEnableFMTBCD: FEnableFMTBCD = value.toBool(); break;
        case prDefaultSortType: FDefaultSortType = static_cast<TSortType>(value.toInt32()); break;
        case prSSLEnabled: ssl.FEnabled = value.toBool(); break;
        case prSSLCA: ssl.FCA = value.toString(); break;
        case prSSLCert: ssl.FCert = value.toString(); break;
        case prSSLKey: ssl.FKey = value.toString(); break;
        case prSSLCipher: ssl.FCipher = value.toString(); break;
        case prSSLIgnoreServerCertificateValidity: ssl.FIgnoreServerCertificateValidity = value.toBool(); break;
        case prSSLIgnoreServerCertificateConstraints: ssl.FIgnoreServerCertificateConstraints = value.toBool(); break;
        case prSSLTrustServerCertificate: ssl.FTrustServerCertificate = value.toBool(); break;
        default: UnknownPropAssert(prop);
    }
    return true;
}

bool TVxConnection::GetProp(int prop, rtl::Variant& value) {
    // Not every id that SetProp accepts can be read here: prConvertEOL, prDisconnectedMode,
    // prEnableBCD, prEnableFMTBCD, prDefaultSortType, prDatabase and prPort all reach
    // UnknownPropAssert.
    value = rtl::Variant();
    const TSSLOptions& ssl = *FSSLOptions;
    switch (prop) {
        case prUsername: value = rtl::Variant::FromUString(GetUsername()); break;
        case prPassword: value = rtl::Variant::FromUString(GetPassword()); break;
        case prServer: value = rtl::Variant::FromUString(GetServer()); break;
        // Always 0 in the base, so DoError saves 0 and restores 0 after the disconnect.
        case prFailoverDisconnect: value = rtl::Variant(std::int32_t{0}); break;
        case prAutoCommit: value = rtl::Variant(FAutoCommit); break;
        case prIsolationLevel: value = rtl::Variant(static_cast<std::int32_t>(FIsolationLevel)); break;
        case prMaxStringSize:
        case 35: value = rtl::Variant(std::int32_t{0}); break;  // 35: taken, no setting behind it
        case prSSLEnabled: value = rtl::Variant(ssl.FEnabled); break;
        case prSSLCA: value = rtl::Variant::FromUString(ssl.FCA); break;
        case prSSLCert: value = rtl::Variant::FromUString(ssl.FCert); break;
        case prSSLKey: value = rtl::Variant::FromUString(ssl.FKey); break;
        case prSSLCipher: value = rtl::Variant::FromUString(ssl.FCipher); break;
        case prSSLIgnoreServerCertificateValidity: value = rtl::Variant(ssl.FIgnoreServerCertificateValidity); break;
        case prSSLIgnoreServerCertificateConstraints: value = rtl::Variant(ssl.FIgnoreServerCertificateConstraints); break;
        case prSSLTrustServerCertificate: value = rtl::Variant(ssl.FTrustServerCertificate); break;
        default: UnknownPropAssert(prop);
    }
    return true;
}

// A pos below 1 counts as 1, and a pos past the end counts as the end. Example with "a; b" (length
// 4): pos 1 finds ";" at index 1, gives "a" and sets pos to 3. pos 3 finds no ";", gives "b" and
// sets pos to 5. pos 5 gives an empty name and leaves pos at 5, so the caller must stop on its own
// once pos exceeds the length.
std::u16string ExtractFieldName(std::u16string_view fields, int& pos) {
    const std::size_t length = fields.size();
    std::size_t start = pos < 1 ? 0 : static_cast<std::size_t>(pos) - 1;
    if (start > length) start = length;
    std::size_t stop = fields.find(u';', start);
    std::u16string name;
    if (stop == std::u16string_view::npos) {
        name = rtl::Trim(fields.substr(start));
        pos = static_cast<int>(length) + 1;
    } else {
        name = rtl::Trim(fields.substr(start, stop - start));
        pos = static_cast<int>(stop) + 2;
    }
    return name;
}

}  // namespace core

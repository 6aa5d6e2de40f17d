/*
 * Tests TVxConnection's error recovery, property table, dialect lookup and Assign, and
 * TVxTransaction's connection list, properties and state checks. DoError runs the FOnError hook
 * and, while the hook asks for it, drops the connection once and then retries Connect, calling
 * FOnReconnecting before each attempt and FOnReconnectSuccess or FOnReconnectError at the end; a
 * re-entry guard, read through InProcessError, stops nested calls from starting a new pass. The
 * scripted connection counts connects and disconnects, can refuse connects or fail its disconnect,
 * and keeps the failover-disconnect property itself so the tests can see what DoError sets during
 * the disconnect. The other tests check exact messages for unknown ids and unsupported operations.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/property_ids.h"
#include "core/vx_command.h"
#include "core/vx_connection.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace {

using core::TVxConnection;
using core::TVxTransaction;
using rtl::Variant;

class StandInTransaction : public TVxTransaction {
public:
    // Only the active flag changes, and that flag is what GetInTransaction and the Check methods
    // read.
    void StartTransaction() override { FActive = true; }
    void Commit() override { FActive = false; }
    void Rollback() override { FActive = false; }
};

// A connection whose server is scripted: connects fail while the server is down.
class StandInConnection : public TVxConnection {
public:
    // While this is false every Connect throws, as an unreachable server would.
    bool serverUp = true;
    bool disconnectFails = false;
    int connects = 0;
    int disconnects = 0;
    std::vector<std::int32_t> failoverDuringDisconnect;
    std::int32_t failoverDisconnect = 7;  // stored here, unlike the base, to watch the loop set it

    std::unique_ptr<TVxTransaction> CreateTransaction() override { return std::make_unique<StandInTransaction>(); }
    // The count is raised before the failure check, so failed attempts are counted too; the base
    // Connect runs only after the connection is marked up.
    void Connect(const std::u16string& connectString) override {
        ++connects;
        if (!serverUp) throw rtl::Exception("server unreachable");
        FConnected = true;
        TVxConnection::Connect(connectString);
    }
    void Disconnect() override {
        ++disconnects;
        // Records the failover value in force at the moment of the disconnect.
        failoverDuringDisconnect.push_back(failoverDisconnect);
        FConnected = false;
        // The connection is already marked down when the failure is thrown.
        if (disconnectFails) throw rtl::Exception("disconnect failed");
    }
    void Ping() override {}
    void AssignConnect(TVxConnection*) override {}
    void CheckIsValid() override {}
    std::u16string GetServerVersion() override { return u"1"; }
    std::u16string GetServerVersionFull() override { return u"1.0"; }
    std::u16string GetClientVersion() override { return u"1.0"; }
    // The failover id is kept in the local field; every other id goes to the base table.
    bool SetProp(int prop, const Variant& value) override {
        if (prop == core::prFailoverDisconnect) {
            failoverDisconnect = value.toInt32();
            return true;
        }
        return TVxConnection::SetProp(prop, value);
    }
    bool GetProp(int prop, Variant& value) override {
        if (prop == core::prFailoverDisconnect) {
            value = Variant(failoverDisconnect);
            return true;
        }
        return TVxConnection::GetProp(prop, value);
    }
    void SetConnectedFlag(bool v) { FConnected = v; }
};

// One hook run: the reconnect flag as DoError preset it, the attempt number, and whether the
// re-entry guard was set.
struct HookCall {
    bool reconnect;
    int attempt;
    bool inProcess;
    friend bool operator==(const HookCall&, const HookCall&) = default;
};

class DoErrorTest : public ::testing::Test {
protected:
    StandInConnection conn;
    rtl::Exception error{"connection lost"};
    std::vector<HookCall> calls;

    // A hook that asks for a reconnection until the given attempt, as the driver layer's does.
    void InstallHook(int lastAttempt, bool clearFail = false) {
        // The hook asks for a reconnection while attempt is below lastAttempt, so InstallHook(3)
        // says yes on attempts 0, 1 and 2 and no on attempt 3.
        conn.FOnError = [this, lastAttempt, clearFail](const rtl::Exception& e, bool& fail, bool& reconnect, int attempt) {
            // DoError passes the caller's exception object itself, not a copy.
            EXPECT_EQ(&error, &e);
            calls.push_back({reconnect, attempt, conn.InProcessError()});
            reconnect = attempt < lastAttempt;
            if (clearFail) fail = false;
        };
    }
};

TEST_F(DoErrorTest, WithoutHookNothingHappens) {
    conn.SetConnectedFlag(true);
    bool fail = true;
    // With no FOnError set, fail keeps its value and the connection is not touched.
    conn.DoError(error, fail);
    EXPECT_TRUE(fail);
    EXPECT_EQ(0, conn.connects);
    EXPECT_EQ(0, conn.disconnects);
    EXPECT_TRUE(conn.GetConnected());
}

TEST_F(DoErrorTest, HookWithoutReconnectRunsOnceAndMayClearFail) {
    conn.FOnError = [this](const rtl::Exception&, bool& fail, bool& reconnect, int attempt) {
        calls.push_back({reconnect, attempt, conn.InProcessError()});
        fail = false;
    };
    int giveUps = 0;
    conn.FOnReconnectError = [&] { ++giveUps; };
    bool fail = true;
    conn.DoError(error, fail);
    EXPECT_FALSE(fail);
    // With reconnect left false the hook runs once, at attempt 0 with the guard set, and the guard
    // is cleared on return.
    EXPECT_EQ((std::vector<HookCall>{{false, 0, true}}), calls);
    EXPECT_EQ(0, conn.connects);
    EXPECT_EQ(0, giveUps);  // no attempt was made, so nothing was given up
    EXPECT_FALSE(conn.InProcessError());
}

TEST_F(DoErrorTest, UnreachableServerGivesExactlyThreeAttemptsThenGivesUpOnce) {
    conn.serverUp = false;
    conn.SetConnectedFlag(true);
    InstallHook(3);
    std::vector<bool> connectedDuringGiveUp;
    int successes = 0;
    conn.FOnReconnectError = [&] { connectedDuringGiveUp.push_back(conn.GetConnected()); };
    conn.FOnReconnectSuccess = [&] { ++successes; };
    bool fail = true;
    // Attempt 0 asks to reconnect, so the connection is dropped once; connects 1 to 3 each fail,
    // and after each one the hook runs with the next attempt number. Attempt 3 declines, so the
    // give-up hook runs once.
    conn.DoError(error, fail);

    // The hook sees Reconnect False on the first pass and preset to True after each failed attempt.
    EXPECT_EQ((std::vector<HookCall>{{false, 0, true}, {true, 1, true}, {true, 2, true}, {true, 3, true}}), calls);
    EXPECT_EQ(3, conn.connects);
    EXPECT_EQ(1, conn.disconnects);  // the broken connection is dropped before the first attempt only
    // Inside the give-up hook the connection still reads as connected; it reads as disconnected
    // only after DoError returns.
    EXPECT_EQ(std::vector<bool>{true}, connectedDuringGiveUp);
    EXPECT_FALSE(conn.GetConnected());
    EXPECT_EQ(0, successes);
    EXPECT_FALSE(conn.Reconnected());
    EXPECT_TRUE(fail);  // the caller raises the original failure again
    EXPECT_FALSE(conn.InProcessError());
}

TEST_F(DoErrorTest, SuccessfulReconnectionEndsTheLoopWithoutClearingFail) {
    conn.SetConnectedFlag(true);
    int successes = 0;
    int giveUps = 0;
    // The server comes back for the second attempt.
    conn.FOnError = [&](const rtl::Exception&, bool&, bool& reconnect, int attempt) {
        calls.push_back({reconnect, attempt, conn.InProcessError()});
        conn.serverUp = attempt >= 1;
        reconnect = true;
    };
    conn.FOnReconnectSuccess = [&] {
        EXPECT_TRUE(conn.InProcessError());
        ++successes;
    };
    conn.FOnReconnectError = [&] { ++giveUps; };
    bool fail = true;
    conn.DoError(error, fail);
    // Attempt 0 leaves the server down, so connect 1 fails; attempt 1 brings it up, connect 2
    // succeeds, and the hook is not called again.
    EXPECT_EQ((std::vector<HookCall>{{false, 0, true}, {true, 1, true}}), calls);
    EXPECT_EQ(2, conn.connects);
    EXPECT_EQ(1, successes);
    EXPECT_EQ(0, giveUps);
    EXPECT_TRUE(conn.Reconnected());
    EXPECT_TRUE(conn.GetConnected());
    // A successful reconnection does not clear fail; only the hook can do that.
    EXPECT_TRUE(fail);
    EXPECT_FALSE(conn.InProcessError());
}

TEST_F(DoErrorTest, RaisingHookReachesTheCallerAndLeavesNoReentryGuard) {
    conn.FOnError = [](const rtl::Exception&, bool&, bool&, int) { throw rtl::EAbort("hook failed"); };
    bool fail = true;
    // An exception from FOnError passes out of DoError, yet the guard is released and no attempt
    // is made.
    EXPECT_THROW(conn.DoError(error, fail), rtl::EAbort);
    EXPECT_FALSE(conn.InProcessError());
    EXPECT_EQ(0, conn.connects);

    // A second failure runs the hook again: the guard was released.
    int runs = 0;
    conn.FOnError = [&](const rtl::Exception&, bool&, bool&, int) { ++runs; };
    conn.DoError(error, fail);
    EXPECT_EQ(1, runs);
}

TEST_F(DoErrorTest, FailureInsideTheHookStartsNoNewPass) {
    int runs = 0;
    conn.FOnError = [&](const rtl::Exception& e, bool& fail, bool&, int) {
        ++runs;
        bool innerFail = true;
        // While the guard is set, the nested DoError runs no hook and leaves innerFail true, so
        // runs stays 1.
        conn.DoError(e, innerFail);  // as when the hook's own server call fails
        EXPECT_TRUE(innerFail);
        fail = false;
    };
    bool fail = true;
    conn.DoError(error, fail);
    EXPECT_EQ(1, runs);
    EXPECT_FALSE(fail);
}

TEST_F(DoErrorTest, FailoverDisconnectIsSetDuringTheDisconnectAndRestoredAfterwards) {
    for (bool disconnectFails : {false, true}) {
        SCOPED_TRACE(disconnectFails);
        StandInConnection c;
        c.disconnectFails = disconnectFails;
        c.SetConnectedFlag(true);
        // The hook asks once; the connect then succeeds, which ends the loop.
        c.FOnError = [](const rtl::Exception&, bool&, bool& reconnect, int attempt) { reconnect = attempt < 1; };
        bool fail = true;
        c.DoError(error, fail);
        // The property read 1 while Disconnect ran and is back to its earlier 7 afterwards,
        // whether or not Disconnect threw.
        EXPECT_EQ(std::vector<std::int32_t>{1}, c.failoverDuringDisconnect);
        EXPECT_EQ(7, c.failoverDisconnect);
        // A failing disconnect is swallowed and the attempt still connects.
        EXPECT_EQ(1, c.connects);
        EXPECT_TRUE(c.Reconnected());
    }
}

TEST_F(DoErrorTest, RaisingReconnectHooksAreSwallowed) {
    conn.serverUp = false;
    InstallHook(1);
    // A throwing give-up hook is swallowed, and the connection stays down.
    conn.FOnReconnectError = [] { throw rtl::Exception("give-up hook failed"); };
    bool fail = true;
    EXPECT_NO_THROW(conn.DoError(error, fail));
    EXPECT_FALSE(conn.GetConnected());
    EXPECT_FALSE(conn.InProcessError());

    StandInConnection c;
    int hookRuns = 0;
    c.FOnError = [&](const rtl::Exception&, bool&, bool& reconnect, int attempt) {
        ++hookRuns;
        reconnect = attempt < 2;
    };
    // Attempts 0 and 1 ask to reconnect and both connects succeed, but the success hook throws
    // each time, so neither attempt counts; attempt 2 declines, which makes 3 hook runs and 2
    // connects.
    c.FOnReconnectSuccess = [] { throw rtl::Exception("success hook failed"); };
    EXPECT_NO_THROW(c.DoError(error, fail));
    // A raising success hook leaves the attempt unsuccessful, so the loop goes on.
    EXPECT_EQ(2, c.connects);
    EXPECT_EQ(3, hookRuns);
    EXPECT_FALSE(c.Reconnected());
}

TEST_F(DoErrorTest, ReconnectingHookRunsBeforeEachAttemptAfterTheDrop) {
    conn.serverUp = false;
    conn.SetConnectedFlag(true);
    InstallHook(3);
    // What was done when the hook ran: connects and disconnects so far, and the re-entry guard.
    std::vector<std::tuple<int, int, bool>> seen;
    conn.FOnReconnecting = [&] { seen.emplace_back(conn.connects, conn.disconnects, conn.InProcessError()); };
    bool fail = true;
    conn.DoError(error, fail);
    // The hook runs before every connect, after the single disconnect, and with the guard set:
    // before the first attempt, 0 connects and 1 disconnect have happened.
    EXPECT_EQ((std::vector<std::tuple<int, int, bool>>{{0, 1, true}, {1, 1, true}, {2, 1, true}}), seen);

    // A raising hook is swallowed: the attempt still connects.
    StandInConnection c;
    c.SetConnectedFlag(true);
    c.FOnError = [](const rtl::Exception&, bool&, bool& reconnect, int attempt) { reconnect = attempt < 1; };
    // An exception from FOnReconnecting is swallowed, and the attempt goes ahead.
    c.FOnReconnecting = [] { throw rtl::Exception("reconnecting hook failed"); };
    EXPECT_NO_THROW(c.DoError(error, fail));
    EXPECT_EQ(1, c.connects);
    EXPECT_TRUE(c.Reconnected());
}

// Passes only when f throws EAssertionFailed with exactly this message.
void ExpectAssertionText(const std::u16string& text, auto&& f) {
    try {
        f();
        ADD_FAILURE() << "no assertion failure";
    } catch (const rtl::EAssertionFailed& e) {
        EXPECT_EQ(text, e.message());
    }
}

TEST(ConnectionProps, SettingsRoundTripThroughTheirIds) {
    StandInConnection c;
    struct Case {
        int id;
        Variant value;
    };
    // Each id listed here can be read back after it is written; the values are compared through
    // their text forms.
    const Case cases[] = {
        {core::prUsername, Variant::FromUString(u"SYSDBA")},
        {core::prPassword, Variant::FromUString(u"masterkey")},
        {core::prServer, Variant::FromUString(u"localhost")},
        {core::prAutoCommit, Variant(true)},
        {core::prIsolationLevel, Variant(std::int32_t{core::ilSnapshot})},
        {core::prSSLEnabled, Variant(true)},
        {core::prSSLCA, Variant::FromUString(u"ca.pem")},
        {core::prSSLCert, Variant::FromUString(u"cert.pem")},
        {core::prSSLKey, Variant::FromUString(u"key.pem")},
        {core::prSSLCipher, Variant::FromUString(u"AES256")},
        {core::prSSLIgnoreServerCertificateValidity, Variant(true)},
        {core::prSSLIgnoreServerCertificateConstraints, Variant(true)},
        {core::prSSLTrustServerCertificate, Variant(true)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.id);
        EXPECT_TRUE(c.SetProp(k.id, k.value));
        // The stale starting value shows that GetProp overwrites what it is given.
        Variant got = Variant::FromUString(u"stale");
        EXPECT_TRUE(c.GetProp(k.id, got));
        EXPECT_EQ(k.value.toString(), got.toString());
    }
    // Values set by id are visible through the typed getters and the SSLOptions fields.
    EXPECT_EQ(u"SYSDBA", c.GetUsername());
    EXPECT_EQ(core::ilSnapshot, c.IsolationLevel());
    EXPECT_EQ(u"key.pem", c.SSLOptions().FKey);
    EXPECT_TRUE(c.SSLOptions().FTrustServerCertificate);
    EXPECT_TRUE(c.SSLOptions().FIgnoreServerCertificateValidity);
}

TEST(ConnectionProps, WriteOnlyIdsAreStoredButCannotBeReadBack) {
    StandInConnection c;
    // These ids are stored and visible through the getters, but reading any of the numeric ids
    // below fails with the id and the (VxAccess) tag.
    EXPECT_TRUE(c.SetProp(core::prConvertEOL, Variant(true)));
    EXPECT_TRUE(c.SetProp(core::prDisconnectedMode, Variant(true)));
    EXPECT_TRUE(c.SetProp(core::prEnableBCD, Variant(true)));
    EXPECT_TRUE(c.SetProp(core::prEnableFMTBCD, Variant(true)));
    EXPECT_TRUE(c.SetProp(core::prDefaultSortType, Variant(std::int32_t{core::stBinary})));
    EXPECT_TRUE(c.ConvertEOL());
    EXPECT_TRUE(c.DisconnectedMode());
    EXPECT_TRUE(c.EnableBCD());
    EXPECT_TRUE(c.EnableFMTBCD());
    EXPECT_EQ(core::stBinary, c.DefaultSortType());
    for (int id : {16, 19, 27, 28, 34}) {
        Variant v;
        ExpectAssertionText(rtl::IntToStr(id) + u" (VxAccess)", [&] { c.GetProp(id, v); });
    }
}

TEST(ConnectionProps, TakenIdsWithoutSettingAndUnknownIds) {
    StandInConnection c;
    // The base accepts the database and port and drops them.
    EXPECT_TRUE(c.TVxConnection::SetProp(core::prDatabase, Variant::FromUString(u"db.fdb")));
    EXPECT_TRUE(c.TVxConnection::SetProp(core::prPort, Variant::FromUString(u"3050")));
    // The base also accepts the failover id without storing it, skipping the override that keeps
    // it locally.
    EXPECT_TRUE(c.TVxConnection::SetProp(core::prFailoverDisconnect, Variant(std::int32_t{1})));
    // Reading these ids through the base replaces the value with the integer 0 every time.
    for (int id : {core::prFailoverDisconnect, core::prMaxStringSize, 35}) {
        Variant v = Variant::FromUString(u"stale");
        EXPECT_TRUE(c.TVxConnection::GetProp(id, v));
        EXPECT_EQ(rtl::varInteger, v.kind());
        EXPECT_EQ(0, v.toInt32());
    }
    // Unknown ids fail with the same message form on both write and read.
    ExpectAssertionText(u"31 (VxAccess)", [&] { c.SetProp(31, Variant(true)); });
    ExpectAssertionText(u"1000 (VxAccess)", [&] {
        Variant v;
        c.GetProp(1000, v);
    });
    // A value that does not convert fails in the conversion and stores nothing.
    EXPECT_THROW(c.SetProp(core::prIsolationLevel, Variant::FromUString(u"snapshot")), rtl::Exception);
    EXPECT_EQ(core::ilReadCommitted, c.IsolationLevel());
}

TEST(Connection, AssignCopiesCredentialsHookAndAllSslSettings) {
    StandInConnection source;
    source.SetProp(core::prUsername, Variant::FromUString(u"u"));
    source.SetProp(core::prPassword, Variant::FromUString(u"p"));
    source.SetProp(core::prServer, Variant::FromUString(u"s"));
    source.SetProp(core::prEnableBCD, Variant(true));
    source.SetProp(core::prEnableFMTBCD, Variant(true));
    source.SetProp(core::prAutoCommit, Variant(true));
    source.SetProp(core::prIsolationLevel, Variant(std::int32_t{core::ilSnapshot}));
    source.SetProp(core::prSSLCipher, Variant::FromUString(u"c"));
    // Set directly, without a property id, to show that Assign copies the whole SSL settings
    // object.
    source.SSLOptions().FIdentityDNSName = u"db.example";
    int hookRuns = 0;
    source.FOnError = [&](const rtl::Exception&, bool&, bool&, int) { ++hookRuns; };

    StandInConnection dest;
    // Assign copies the credentials, the server, both BCD flags, the SSL settings and the FOnError
    // hook.
    dest.Assign(source);
    EXPECT_EQ(u"u", dest.GetUsername());
    EXPECT_EQ(u"p", dest.GetPassword());
    EXPECT_EQ(u"s", dest.GetServer());
    EXPECT_TRUE(dest.EnableBCD());
    EXPECT_TRUE(dest.EnableFMTBCD());
    EXPECT_EQ(u"c", dest.SSLOptions().FCipher);
    EXPECT_EQ(u"db.example", dest.SSLOptions().FIdentityDNSName);
    // Not copied: auto-commit and isolation level.
    EXPECT_FALSE(dest.AutoCommit());
    EXPECT_EQ(core::ilReadCommitted, dest.IsolationLevel());
    bool fail = true;
    // The copied hook runs from the destination's DoError.
    dest.DoError(rtl::Exception("x"), fail);
    EXPECT_EQ(1, hookRuns);
}

TEST(Connection, LifecycleStateAndInternalTransaction) {
    StandInConnection c;
    // A fresh connection is down, native, valid and allowed to change database.
    EXPECT_FALSE(c.GetConnected());
    EXPECT_TRUE(c.NativeConnection());
    EXPECT_TRUE(c.IsValid());
    EXPECT_TRUE(c.CanChangeDatabase());

    // The internal transaction is made on first use through CreateTransaction and then kept, and
    // this connection is its only member.
    TVxTransaction* t = c.GetInternalTransaction();
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(t, c.GetInternalTransaction());
    ASSERT_EQ(1, t->Connections().Count());
    EXPECT_EQ(&c, t->Connections()[0]);
    EXPECT_NE(nullptr, dynamic_cast<StandInTransaction*>(t));

    // SetConnected calls the overridden Connect and Disconnect and records the connection time in
    // tick-count units.
    c.SetConnected(true);
    EXPECT_TRUE(c.GetConnected());
    EXPECT_EQ(1, c.connects);
    // Allows 5000 ticks between the recorded time and now.
    EXPECT_NEAR(static_cast<double>(rtl::GetTickCount()), static_cast<double>(c.ConnectionTime()), 5000.0);
    c.SetConnected(false);
    EXPECT_FALSE(c.GetConnected());
    EXPECT_EQ(1, c.disconnects);
}

class UpperInfo : public core::TSQLInfo {
public:
    using TSQLInfo::TSQLInfo;
    // Identifiers are upper-cased, as the normalized names below show.
    core::TIdentCase IdentCase() const override { return core::icUpper; }
};

// A command class that names its own dialect and the plain lexer.
class UpperCommand : public core::TVxCommand {
public:
    // Names the dialect class and lexer that a connection takes over when it builds its SQLInfo.
    core::TSQLInfoClass GetSQLInfoClass() override { return &core::CreateSQLInfoOf<UpperInfo>; }
    core::TSQLParserClass GetParserClass() override { return &core::CreateParser<core::TSQLParser>; }
    bool GetPrepared() override { return false; }
    void Execute() override {}
    core::TCursorState GetCursorState() override { return core::csInactive; }
    void SetCursorState(core::TCursorState) override {}
    void CreateProcCall(const std::u16string&, bool, bool) override {}
};

TEST(Connection, SqlInfoIsTheOneItsCommandClassNamesMadeOnce) {
    class UpperCommandConnection : public StandInConnection {
    public:
        int commands = 0;
        std::unique_ptr<core::TVxCommand> CreateCommand() override {
            ++commands;
            return std::make_unique<UpperCommand>();
        }
    };
    UpperCommandConnection base;
    // The connection creates one command through CreateCommand to learn the dialect class, builds
    // the SQLInfo and keeps it, so a second call creates no command.
    core::TSQLInfo* info = base.GetSQLInfo();
    ASSERT_NE(nullptr, info);
    EXPECT_EQ(info, base.GetSQLInfo());
    EXPECT_EQ(1, base.commands);
    EXPECT_NE(nullptr, dynamic_cast<UpperInfo*>(info));
    core::TVxTablesInfo tables;
    // The dialect returns the table name and the alias in upper case.
    info->ParseTablesInfo(u"select * from t x", tables);  // with the command class's lexer
    ASSERT_EQ(1, tables.GetCount());
    EXPECT_EQ(u"T", tables[0]->TableName());
    EXPECT_EQ(u"X", tables[0]->TableAlias());

    // Without a command class there is no dialect either.
    StandInConnection bare;
    // A connection that uses the base CreateCommand cannot build a dialect, so GetSQLInfo raises
    // EAbstractError.
    EXPECT_THROW(bare.GetSQLInfo(), rtl::EAbstractError);

    class OwnInfoConnection : public StandInConnection {
    public:
        int made = 0;
        // Overriding CreateSQLInfo skips the command lookup; the object is built once and reused.
        std::unique_ptr<core::TSQLInfo> CreateSQLInfo() override {
            ++made;
            return std::make_unique<UpperInfo>(&core::CreateParser<core::TSQLParser>);
        }
    };
    OwnInfoConnection derived;
    EXPECT_EQ(u"T", derived.GetSQLInfo()->NormalizeName(u"t"));
    derived.GetSQLInfo();
    EXPECT_EQ(1, derived.made);
}

TEST(Transaction, ConnectionListKeepsEachConnectionOnce) {
    StandInTransaction t;
    StandInConnection a, b;
    // AddConnection returns false for a duplicate, and RemoveConnection returns false for a
    // connection that is not in the list.
    EXPECT_TRUE(t.AddConnection(&a));
    EXPECT_FALSE(t.AddConnection(&a));
    EXPECT_EQ(1, t.Connections().Count());
    EXPECT_FALSE(t.RemoveConnection(&b));
    EXPECT_TRUE(t.AddConnection(&b));
    EXPECT_TRUE(t.RemoveConnection(&a));
    ASSERT_EQ(1, t.Connections().Count());
    EXPECT_EQ(&b, t.Connections()[0]);
    // An index outside 0..Count-1 raises EListError with a message naming the index.
    try {
        t.Connections().Items(1);
        ADD_FAILURE() << "no index error";
    } catch (const rtl::EListError& e) {
        EXPECT_EQ(u"List index out of bounds (1)", e.message());
    }
    EXPECT_THROW(t.Connections().Items(-1), rtl::EListError);
}

TEST(Transaction, PropertiesAndUnknownIds) {
    StandInTransaction t;
    // A transaction accepts its isolation level and read-only flag; connection ids such as
    // auto-commit and user name are rejected with the id message.
    EXPECT_TRUE(t.SetProp(core::prIsolationLevel, Variant(std::int32_t{core::ilRepeatableRead})));
    EXPECT_TRUE(t.SetProp(core::prReadOnlyTransaction, Variant(true)));
    Variant v;
    EXPECT_TRUE(t.GetProp(core::prIsolationLevel, v));
    EXPECT_EQ(core::ilRepeatableRead, v.toInt32());
    EXPECT_TRUE(t.GetProp(core::prReadOnlyTransaction, v));
    EXPECT_TRUE(v.toBool());
    ExpectAssertionText(u"5 (VxAccess)", [&] { t.SetProp(core::prAutoCommit, Variant(true)); });
    ExpectAssertionText(u"1 (VxAccess)", [&] { t.GetProp(core::prUsername, v); });
}

TEST(Transaction, StateChecksAndOperationsLeftToTheDatabaseLayer) {
    TVxTransaction base;
    // The base class reports no transaction, cannot restore after failover and has
    // multi-transaction id 0.
    EXPECT_FALSE(base.GetInTransaction());
    EXPECT_FALSE(base.DetectInTransaction());
    EXPECT_FALSE(base.CanRestoreAfterFailover());
    EXPECT_EQ(0, base.GetMultiTransactionID());
    // The base start, commit and rollback only fail an assertion, so the database layer has to
    // override them.
    for (auto op : {&TVxTransaction::StartTransaction, &TVxTransaction::Commit, &TVxTransaction::Rollback})
        ExpectAssertionText(u"Assertion failure (VxAccess)", [&] { (base.*op)(); });
    const std::u16string unsupported = u"Operation is not supported by the database";
    auto expectUnsupported = [&](auto&& f) {
        try {
            f();
            ADD_FAILURE() << "no failure";
        } catch (const rtl::Exception& e) {
            EXPECT_EQ(unsupported, e.message());
        }
    };
    // The retaining and savepoint operations fail with the unsupported message unless a subclass
    // overrides them.
    expectUnsupported([&] { base.CommitRetaining(); });
    expectUnsupported([&] { base.RollbackRetaining(); });
    expectUnsupported([&] { base.Savepoint(u"s"); });
    expectUnsupported([&] { base.ReleaseSavepoint(u"s"); });
    expectUnsupported([&] { base.RollbackToSavepoint(u"s"); });

    StandInTransaction t;
    try {
        // CheckActive and CheckInactive throw these exact messages when the state is wrong.
        t.CheckActive();
        ADD_FAILURE();
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(u"Can't perform operation on inactive transaction", e.message());
    }
    EXPECT_NO_THROW(t.CheckInactive());
    t.StartTransaction();
    EXPECT_NO_THROW(t.CheckActive());
    try {
        t.CheckInactive();
        ADD_FAILURE();
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(u"Can't perform operation on active transaction", e.message());
    }
    // Reset leaves the transaction inactive.
    t.Reset();
    EXPECT_FALSE(t.GetInTransaction());
}

TEST(Transaction, AssignConnectTakesOverTheOpenState) {
    StandInTransaction open, idle, taker, other;
    open.StartTransaction();
    // Taking over an open transaction puts the taker in a transaction and makes it non-native;
    // taking over an idle one leaves the taker native and inactive.
    taker.AssignConnect(&open);
    EXPECT_TRUE(taker.GetInTransaction());
    EXPECT_FALSE(taker.NativeTransaction());
    other.AssignConnect(&idle);
    EXPECT_FALSE(other.GetInTransaction());
    EXPECT_TRUE(other.NativeTransaction());
}

TEST(Connection, ExtractFieldNameWalksASemicolonList) {
    const std::u16string list = u"  ID ;\tNAME\t;  \"Quoted Name\"  ";
    // Positions are one-based: the semicolon after "  ID " sits at position 6, so pos moves to 7.
    int pos = 1;
    // Spaces and tabs around a field are trimmed, and quotes are kept.
    EXPECT_EQ(u"ID", core::ExtractFieldName(list, pos));
    EXPECT_EQ(7, pos);
    EXPECT_EQ(u"NAME", core::ExtractFieldName(list, pos));
    EXPECT_EQ(u"\"Quoted Name\"", core::ExtractFieldName(list, pos));
    // At the end, pos is one past the string length, and further calls return empty without moving
    // it.
    EXPECT_EQ(static_cast<int>(list.size()) + 1, pos);
    EXPECT_EQ(u"", core::ExtractFieldName(list, pos));
    EXPECT_EQ(static_cast<int>(list.size()) + 1, pos);
    pos = 1;
    // An empty field before a semicolon gives an empty name and steps over the semicolon.
    EXPECT_EQ(u"", core::ExtractFieldName(u";B", pos));
    EXPECT_EQ(2, pos);
    EXPECT_EQ(u"B", core::ExtractFieldName(u";B", pos));
}

TEST(FailOver, CarriesTheCauseWithAnEmptyMessage) {
    // EFailOver keeps the lost-connection cause, and its message is empty.
    const core::EFailOver e(core::clTransStart);
    EXPECT_EQ(core::clTransStart, e.FConnLostCause);
    EXPECT_TRUE(e.message().empty());
    EXPECT_STREQ("EFailOver", e.className());
}

}  // namespace

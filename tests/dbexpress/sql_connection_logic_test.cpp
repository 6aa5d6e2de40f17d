// The driver connection and its transactions over a recording core connection: option handling,
// transaction parameters, reader holds and the reconnection decision, without a server.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/property_ids.h"
#include "dbexpress/driver_options.h"
#include "dbexpress/sql_connection.h"
#include "interbase/client_error.h"
#include "interbase/property_ids.h"
#include "rtl/text.h"

namespace {

using namespace dbx;

// What the recording core objects saw.
struct Journal {
    // Each core call in order, as a short word; the start entry also carries the transaction
    // parameters.
    std::vector<std::string> calls;
    // Every value SetProp received, by property id; GetProp answers from here first.
    std::map<int, rtl::Variant> connectionProps;
    // Cleared by the start it refuses, so only one start fails and the next one goes through.
    bool failNextStart = false;
    // The rollback is journaled and the transaction marked ended before the throw, so a failed
    // rollback still shows up in calls.
    bool failRollback = false;
    bool failCommit = false;  // a commit refused with the transaction still running
    // The detach is journaled before the throw, and FConnected stays true.
    bool failDisconnect = false;
    // Counts down by one on each connect, so a value of 1 fails just the next connect.
    int connectsLosingTheLine = 0;  // connects that report a lost connection through the error hook
    std::string joined() const {
        std::string s;
        for (const auto& c : calls) s += (s.empty() ? "" : " ") + c;
        return s;
    }
};

// Stands in for a core transaction and journals starts and ends. The start entry lists the
// parameters set through prTransactionParams, with newlines turned into commas, giving for example
// "start[nowait,read_committed,rec_version]".
class RecordingTransaction : public core::TVxTransaction {
public:
    explicit RecordingTransaction(Journal& j) : j_(j) {}
    bool SetProp(int prop, const rtl::Variant& value) override {
        // The transaction parameters are kept here for the start entry and not passed on; every
        // other property goes to the base class.
        if (prop == ib::prTransactionParams) {
            params_ = value.toString();
            return true;
        }
        return core::TVxTransaction::SetProp(prop, value);
    }
    void StartTransaction() override {
        // CheckInactive runs before the refusal, so a start on a running transaction fails there
        // first.
        CheckInactive();
        if (j_.failNextStart) {
            j_.failNextStart = false;
            throw rtl::Exception(u"start refused by the server");
        }
        std::string p = rtl::Utf16ToUtf8(params_);
        for (auto& c : p)
            if (c == '\n') c = ',';
        j_.calls.push_back("start[" + p + "]");
        FActive = true;
    }
    void Commit() override {
        // The refusal comes before end, so nothing is journaled and FActive stays true.
        if (j_.failCommit) throw rtl::Exception(u"commit refused");
        end("commit", false);
    }
    void Rollback() override {
        // end runs first, so the rollback is journaled and FActive cleared even when it then
        // throws.
        end("rollback", false);
        if (j_.failRollback) throw rtl::Exception(u"rollback lost");
    }
    // The retaining ends are journaled but keep FActive true.
    void CommitRetaining() override { end("commit_retaining", true); }
    void RollbackRetaining() override { end("rollback_retaining", true); }

private:
    void end(const char* what, bool keep) {
        // The base CheckActive runs before the journal entry, so an entry is written only once
        // that check has passed.
        CheckActive();
        j_.calls.push_back(what);
        if (!keep) FActive = false;
    }
    Journal& j_;
    std::u16string params_;
};

// Stands in for a core connection, journals connects and detaches, and records every property set.
// A connect that loses the line reports the error through DoError before throwing it, so the
// connection's error hook sees the failure while the connect is still under way.
class RecordingConnection : public core::TVxConnection {
public:
    explicit RecordingConnection(Journal& j) : j_(j) {}
    std::unique_ptr<core::TVxTransaction> CreateTransaction() override {
        return std::make_unique<RecordingTransaction>(j_);
    }
    void Connect(const std::u16string& s) override {
        j_.calls.push_back("connect");
        if (j_.connectsLosingTheLine > 0) {
            --j_.connectsLosingTheLine;
            const ib::EQelError lost(-902, 335544721, u"network", u"");
            bool fail = true;
            DoError(lost, fail);
            throw lost;
        }
        // The base Connect runs before FConnected is set, and only on the path that does not
        // throw.
        core::TVxConnection::Connect(s);
        FConnected = true;
    }
    void Disconnect() override {
        j_.calls.push_back("disconnect");
        if (j_.failDisconnect) throw rtl::Exception(u"detach refused");
        FConnected = false;
    }
    void Ping() override {}
    void AssignConnect(core::TVxConnection*) override {}
    void CheckIsValid() override {}
    std::u16string GetServerVersion() override {
        // The version can only be read while connected; the product version test connects first.
        if (!FConnected) throw rtl::Exception(u"not connected");
        return u"3.0.11.33703";
    }
    std::u16string GetServerVersionFull() override { return u"LI-V3.0.11.33703 Firebird 3.0"; }
    std::u16string GetClientVersion() override { return u"3.0"; }
    bool SetProp(int prop, const rtl::Variant& value) override {
        j_.connectionProps[prop] = value;
        // Ids below 1000, except prUseUnicode, also go to the base class; the rest are only
        // recorded and reported as accepted.
        if (prop < 1000 && prop != core::prUseUnicode) return core::TVxConnection::SetProp(prop, value);
        return true;
    }
    bool GetProp(int prop, rtl::Variant& value) override {
        value = rtl::Variant();
        const auto it = j_.connectionProps.find(prop);
        if (it != j_.connectionProps.end()) {
            value = it->second;
            return true;
        }
        // prUseUnicode reads as false until something sets it.
        if (prop == core::prUseUnicode) {
            value = rtl::Variant(false);
            return true;
        }
        return core::TVxConnection::GetProp(prop, value);
    }

private:
    Journal& j_;
};

class ConnectionLogic : public ::testing::Test {
protected:
    // conn owns the recording connection, which writes to journal. journal is declared before
    // conn, so it is built first and destroyed after conn, and anything conn does while it is
    // destroyed can still be journaled.
    ConnectionLogic() : conn(0, std::make_unique<RecordingConnection>(journal)) {}

    void setText(std::int32_t code, const std::u16string& text) {
        // The option takes the text's address as an integer, so the string must stay alive for the
        // call.
        conn.SetOption(code, reinterpret_cast<std::intptr_t>(text.c_str()));
    }
    TTransactionDesc desc(std::uint32_t id, std::uint8_t level = xilREADCOMMITTED, std::uint32_t custom = 0) {
        TTransactionDesc d;
        d.TransactionID = id;
        d.IsolationLevel = level;
        d.CustomIsolation = custom;
        return d;
    }
    // Connected, with the journal of the connect cleared.
    void connected() {
        // The fixture's own conn is not connected until a test calls this.
        ASSERT_EQ(0, conn.connect(u"db.fdb", u"SYSDBA", u"x"));
        journal.calls.clear();
    }
    // Reads a text option into a zero-filled 130-unit buffer. The default limit of 128 leaves room
    // for a terminator, the returned length is not checked, and the result runs up to the first
    // zero unit.
    std::u16string vendor(std::int32_t code, std::int32_t maxLength = 128) {
        char16_t buffer[130] = {};
        std::int32_t length = -1;
        conn.GetOption(code, buffer, maxLength, &length);
        return buffer;
    }

    Journal journal;
    TQelSQLConnection conn;
};

TEST_F(ConnectionLogic, TransactionParametersFollowLevelLockModeAndTimeout) {
    connected();
    struct Case {
        std::uint8_t level;
        std::uint32_t custom;
        bool wait;
        std::int32_t timeout;
        std::string params;
    } cases[] = {
        {xilREADCOMMITTED, 0, false, 0, "nowait,read_committed,rec_version"},
        {xilREPEATABLEREAD, 0, true, 10, "wait,lock_timeout=10,concurrency"},
        {xilREPEATABLEREAD, 0, false, 10, "wait,lock_timeout=10,concurrency"},  // a time-out given asks for waiting
        {xilSNAPSHOT, 0, false, 0, "nowait,concurrency"},
        {xilCUSTOM, 0, false, 0, "nowait,read_committed,rec_version"},
        {xilCUSTOM, 1, true, 0, "wait,read_committed,rec_version,read"},
        {9, 1, false, -3, "nowait,read_committed,rec_version,read"},  // a negative time-out is left out
    };
    std::uint32_t id = 100;
    // Each case sets the lock options, begins a new id (101, 102 and so on) and commits it.
    // Traced: level 9, which is none of the named levels, with custom 1 gives the same parameters
    // as xilCUSTOM with custom 1.
    for (const auto& c : cases) {
        journal.calls.clear();
        conn.SetOption(coWaitOnLocks, c.wait);
        conn.SetOption(coLockTimeout, c.timeout);
        ASSERT_EQ(0, conn.beginTransaction(desc(++id, c.level, c.custom)));
        // The journal is cleared before each begin and compared before the commit, so it holds
        // only the start entry.
        EXPECT_EQ("start[" + c.params + "]", journal.joined()) << int(c.level);
        ASSERT_EQ(0, conn.commit(desc(id)));
    }
}

TEST_F(ConnectionLogic, DirtyReadIsRefusedAndLeavesNothingBehind) {
    connected();
    // The refusal comes before any core call and before the transaction is registered.
    EXPECT_EQ(kResultFailure, conn.beginTransaction(desc(1, xilDIRTYREAD)));
    EXPECT_EQ(u"InterBase does not support the \"Dirty Read\" transaction isolation level.", conn.keptMessage()->text());
    EXPECT_EQ(0, conn.Transactions().Count());
    EXPECT_EQ(&conn.GetDefaultTransaction(), &conn.GetActiveTransaction());
    EXPECT_TRUE(journal.calls.empty());
    // Nothing to end under that id.
    EXPECT_EQ(kResultFailure, conn.commit(desc(1)));
    EXPECT_EQ(u"Unable to find transaction", conn.keptMessage()->text());
}

TEST_F(ConnectionLogic, ServerRefusalOfAStartLeavesNothingBehind) {
    connected();
    journal.failNextStart = true;
    EXPECT_EQ(kResultFailure, conn.beginTransaction(desc(5)));
    EXPECT_EQ(u"start refused by the server", conn.keptMessage()->text());
    EXPECT_EQ(0, conn.Transactions().Count());
    // The next begin succeeds because the refused start cleared failNextStart.
    ASSERT_EQ(0, conn.beginTransaction(desc(6)));
    EXPECT_EQ(1, conn.Transactions().Count());
}

TEST_F(ConnectionLogic, BeginTwiceStartsOnceAndEndingIsHardWithoutReaders) {
    connected();
    ASSERT_EQ(0, conn.beginTransaction(desc(7)));
    // A second begin with the same id starts nothing: the journal shows one start and the list
    // keeps one entry.
    ASSERT_EQ(0, conn.beginTransaction(desc(7)));
    EXPECT_EQ(1, conn.Transactions().Count());
    EXPECT_EQ(&conn.GetActiveTransaction(), conn.Transactions().GetItems(0));
    EXPECT_TRUE(conn.GetActiveTransaction().ExplicitlyStarted());
    ASSERT_EQ(0, conn.rollback(desc(7)));
    EXPECT_EQ("start[nowait,read_committed,rec_version] rollback", journal.joined());
    EXPECT_EQ(0, conn.Transactions().Count());
    // The first rollback removed id 7, so a second one finds nothing to end.
    EXPECT_EQ(kResultFailure, conn.rollback(desc(7)));
}

TEST_F(ConnectionLogic, ReadersMakeEndingRetainingAndTheLastOneFreesADoomedTransaction) {
    connected();
    ASSERT_EQ(0, conn.beginTransaction(desc(8)));
    TQelSQLTransaction* t = conn.Transactions().GetItems(0);
    // HoldTransaction plays the part of an open reader.
    t->HoldTransaction();
    // Under a hold, the host's commit is journaled as commit_retaining, and the transaction leaves
    // the list while staying in transaction.
    ASSERT_EQ(0, conn.commit(desc(8)));
    EXPECT_EQ(0, conn.Transactions().Count());
    EXPECT_TRUE(t->Doomed());
    EXPECT_TRUE(t->GetInTransaction()) << "the reader can still fetch";
    EXPECT_EQ(taCommit, t->LastAction());
    // The last reader: the transaction counts as no longer explicit, so it is committed for good and freed.
    t->ReleaseTransaction();
    EXPECT_EQ("start[nowait,read_committed,rec_version] commit_retaining commit", journal.joined());
}

TEST_F(ConnectionLogic, DefaultTransactionIsCommittedAtTheLastReleaseAndImplicitEndsRetainWhileExplicit) {
    TQelSQLTransaction& def = conn.GetDefaultTransaction();
    def.StartTransaction(false);
    def.HoldTransaction();
    def.HoldTransaction();
    def.HoldTransaction();
    // A reader's close commits its statement's work, retaining for the readers that still hold the transaction;
    // a reader known to write nothing commits nothing.
    def.ReleaseTransaction();
    EXPECT_TRUE(def.GetInTransaction());
    def.ReleaseTransaction(false);
    EXPECT_TRUE(def.GetInTransaction());
    def.ReleaseTransaction(false);
    EXPECT_FALSE(def.GetInTransaction());
    // Explicitly started: an implicit commit keeps it open, and so does a reader's close.
    def.StartTransaction(true);
    // While explicitly started, Commit(false) is journaled as commit_retaining, and the two
    // releases that follow add nothing to the journal.
    def.Commit(false);
    def.HoldTransaction();
    def.HoldTransaction();
    def.ReleaseTransaction();
    def.ReleaseTransaction();
    EXPECT_TRUE(def.GetInTransaction());
    EXPECT_EQ("start[nowait,read_committed,rec_version] commit_retaining commit start[nowait,read_committed,rec_version] "
              "commit_retaining",
              journal.joined());
}

TEST_F(ConnectionLogic, AStartOnAConnectionNotConnectedConnectsItFirst) {
    // The fixture is not connected, so the journal starts with the connect this begin makes.
    ASSERT_EQ(0, conn.beginTransaction(desc(60)));
    ASSERT_EQ(0, conn.commit(desc(60)));
    ASSERT_EQ(0, conn.disconnect());
    ASSERT_EQ(0, conn.beginTransaction(desc(61)));
    ASSERT_EQ(0, conn.rollback(desc(61)));
    EXPECT_EQ("connect start[nowait,read_committed,rec_version] commit disconnect connect "
              "start[nowait,read_committed,rec_version] rollback",
              journal.joined());
    // A connect that fails fails the start, which starts nothing.
    ASSERT_EQ(0, conn.disconnect());
    journal.calls.clear();
    journal.connectsLosingTheLine = 1;
    // The failed connect fails the begin with no start journaled and no transaction registered.
    EXPECT_EQ(kResultFailure, conn.beginTransaction(desc(62)));
    EXPECT_EQ("connect", journal.joined());
    EXPECT_EQ(0, conn.Transactions().Count());
}

TEST_F(ConnectionLogic, TheHostsTransactionStaysTheHostsUntilTheHostEndsIt) {
    connected();
    ASSERT_EQ(0, conn.beginTransaction(desc(50)));
    TQelSQLTransaction& t = *conn.Transactions().GetItems(0);
    // Only transactions begun through beginTransaction are the host's; the default transaction is
    // not.
    EXPECT_TRUE(t.HostOwned());
    EXPECT_FALSE(conn.GetDefaultTransaction().HostOwned());
    // A COMMIT statement ends the work; the next statement restarts the transaction, still the host's.
    t.Commit(true);
    t.StartTransaction(false);
    EXPECT_TRUE(t.ExplicitlyStarted());
    // Under a reader a ROLLBACK statement retains the transaction; the reader's close does not commit it.
    t.HoldTransaction();
    // Under the hold this is journaled as rollback_retaining, and the release after it adds
    // nothing.
    t.Rollback(true);
    EXPECT_TRUE(t.ExplicitlyStarted());
    t.ReleaseTransaction();
    EXPECT_TRUE(t.GetInTransaction());
    // A commit of the host's that fails leaves the transaction the host's to end again.
    journal.failCommit = true;
    // The refused commit journals nothing and leaves the transaction running, so the later
    // rollback ends it with a plain rollback.
    EXPECT_EQ(kResultFailure, conn.commit(desc(50)));
    EXPECT_EQ(u"commit refused", conn.keptMessage()->text());
    EXPECT_TRUE(t.HostOwned());
    EXPECT_TRUE(t.ExplicitlyStarted());
    journal.failCommit = false;
    ASSERT_EQ(0, conn.rollback(desc(50)));
    EXPECT_EQ(0, conn.Transactions().Count());
    EXPECT_EQ("start[nowait,read_committed,rec_version] commit start[nowait,read_committed,rec_version] "
              "rollback_retaining rollback",
              journal.joined());
}

TEST_F(ConnectionLogic, DefaultTransactionTakesIsolationLockModeAndTimeoutOptions) {
    // The options are set before any connect, and the default transaction's start reads them:
    // xilSNAPSHOT gives concurrency, and the lock options give wait and lock_timeout=7. The
    // journal shows no connect before the start.
    conn.SetOption(coTransIsolation, xilSNAPSHOT);
    conn.SetOption(coWaitOnLocks, 1);
    conn.SetOption(coLockTimeout, 7);
    conn.GetDefaultTransaction().StartTransaction(false);
    EXPECT_EQ("start[wait,lock_timeout=7,concurrency]", journal.joined());
}

TEST_F(ConnectionLogic, DisconnectEndsOpenTransactionsFirst) {
    ASSERT_EQ(0, conn.connect(u"db.fdb", u"SYSDBA", u"x"));
    ASSERT_EQ(0, conn.beginTransaction(desc(20)));
    ASSERT_EQ(0, conn.beginTransaction(desc(21)));
    ASSERT_EQ(0, conn.beginTransaction(desc(22)));
    ASSERT_EQ(0, conn.commit(desc(21)));
    conn.GetDefaultTransaction().StartTransaction(false);
    conn.GetDefaultTransaction().Commit(false);
    conn.GetDefaultTransaction().StartTransaction(false);
    // Each started transaction that the host did not end is rolled back, also after a (retaining) commit
    // within it. The default transaction is rolled back whatever came before.
    conn.Transactions().GetItems(0)->Commit(false);
    conn.Transactions().GetItems(1)->Rollback(false);
    // Before the disconnect, the list holds 20, 22 and 23, since 21 was committed and removed.
    // These three and the default transaction account for the four rollbacks.
    ASSERT_EQ(0, conn.beginTransaction(desc(23)));
    journal.calls.clear();
    ASSERT_EQ(0, conn.disconnect());
    EXPECT_EQ("rollback rollback rollback rollback disconnect", journal.joined());
    EXPECT_EQ(0, conn.Transactions().Count());
}

// As a COMMIT statement leaves it: committed, then started again by the next statement, still the host's.
TEST_F(ConnectionLogic, AConnectionFreedWithoutDisconnectRollsBackTheHostsTransaction) {
    // own is declared outside the block, so it outlives other and can receive the rollback that
    // other's destruction journals.
    Journal own;
    {
        TQelSQLConnection other(0, std::make_unique<RecordingConnection>(own));
        ASSERT_EQ(0, other.beginTransaction(desc(30)));
        TQelSQLTransaction& t = *other.Transactions().GetItems(0);
        t.Commit(true);
        t.StartTransaction(false);
        ASSERT_TRUE(t.ExplicitlyStarted());
        own.calls.clear();
    }
    EXPECT_EQ("rollback", own.joined());
}

TEST_F(ConnectionLogic, DisconnectReportsAFailedRollbackAndStillDetaches) {
    ASSERT_EQ(0, conn.connect(u"db.fdb", u"SYSDBA", u"x"));
    ASSERT_EQ(0, conn.beginTransaction(desc(40)));
    ASSERT_EQ(0, conn.beginTransaction(desc(41)));
    journal.calls.clear();
    // Both rollbacks throw, but each is journaled, the detach still follows, and the connection
    // ends up disconnected with an empty list.
    journal.failRollback = true;
    EXPECT_EQ(kResultFailure, conn.disconnect());
    EXPECT_EQ(u"rollback lost", conn.keptMessage()->text());
    EXPECT_EQ("rollback rollback disconnect", journal.joined()) << "every transaction is ended, then detached";
    EXPECT_FALSE(conn.GetConnected());
    EXPECT_EQ(0, conn.Transactions().Count());
}

TEST_F(ConnectionLogic, DisconnectReportsAFailedDetach) {
    ASSERT_EQ(0, conn.connect(u"db.fdb", u"SYSDBA", u"x"));
    journal.failDisconnect = true;
    EXPECT_EQ(kResultFailure, conn.disconnect());
    EXPECT_EQ(u"detach refused", conn.keptMessage()->text());
    journal.failDisconnect = false;
    // Once the detach is no longer refused, a second disconnect returns 0.
    EXPECT_EQ(0, conn.disconnect());
}

TEST_F(ConnectionLogic, HostNameWithAndWithoutPort) {
    // "dbserver/3051" splits into host and port. "other/abc" has a suffix that is not a number, so
    // the text is kept whole as the host and the port stays 3051.
    setText(coHostName, u"dbserver/3051");
    EXPECT_EQ(u"dbserver", conn.HostName());
    EXPECT_EQ(3051, conn.Port());
    setText(coHostName, u"other/abc");
    EXPECT_EQ(u"other/abc", conn.HostName());
    EXPECT_EQ(3051, conn.Port());
    setText(coServerPort, u"4050");
    EXPECT_EQ(4050, conn.Port());
    // A port that is not a number throws EConvertError out of SetOption.
    EXPECT_THROW(setText(coServerPort, u"port"), rtl::EConvertError);
}

TEST_F(ConnectionLogic, TextAndFlagOptionsReachTheCoreConnection) {
    setText(coRoleName, u"MANAGER");
    EXPECT_EQ(u"MANAGER", journal.connectionProps[ib::prRole].toString());
    setText(coServerCharSet, u"WIN1252");
    EXPECT_EQ(u"WIN1252", journal.connectionProps[ib::prCharset].toString());
    conn.SetOption(coEnableBCD, 0);
    EXPECT_FALSE(journal.connectionProps[core::prEnableFMTBCD].toBool());
    conn.SetOption(coEnableLargeint, 1);
    EXPECT_TRUE(journal.connectionProps[ib::prEnableLargeint].toBool());
    EXPECT_TRUE(conn.EnableLargeint());
    conn.SetOption(coUseUnicode, 1);
    // The flag set to 1 reads back as the text "True".
    EXPECT_EQ(u"True", vendor(coUseUnicode));
    // Only the low byte of a flag counts.
    conn.SetOption(coReconnect, 0x100);
    EXPECT_FALSE(conn.Reconnect());
    // The text is accepted with its surrounding spaces and read as false; text that is neither
    // true nor false throws EConvertError.
    setText(coRequiredFields, u" false ");
    EXPECT_FALSE(conn.RequiredFields());
    EXPECT_THROW(setText(coRequiredFields, u"maybe"), rtl::EConvertError);
}

TEST_F(ConnectionLogic, QuoteCharRespectsDialectOne) {
    EXPECT_EQ(u"False", vendor(coUseQuoteChar));
    conn.SetOption(coUseQuoteChar, 1);
    EXPECT_EQ(u"True", vendor(coUseQuoteChar));
    setText(coQualifiedName, u".SCHEMA.TABLE");
    // The leading dot of the qualified name yields no empty quoted part here, unlike AddQuoteChar
    // on ".T".
    EXPECT_EQ(u"\"SCHEMA\".\"TABLE\"", vendor(coQuotedObjectName));
    // Dialect 1 turns quoting off, and the name then comes back as "SCHEMA.TABLE", without quotes
    // or the leading dot.
    conn.SetOption(coSqlDialect, 1);
    EXPECT_FALSE(conn.UseQuoteChar());
    EXPECT_EQ(u"SCHEMA.TABLE", vendor(coQuotedObjectName));
}

TEST_F(ConnectionLogic, ServerVersionIsCutToTheCallersLength) {
    ASSERT_EQ(0, conn.connect(u"db.fdb", u"SYSDBA", u"x"));
    EXPECT_EQ(u"3.0.11.33703", vendor(coProductVersion));
    // A limit of 3 cuts the version text to its first three units.
    EXPECT_EQ(u"3.0", vendor(coProductVersion, 3));
}

TEST_F(ConnectionLogic, ReconnectDecision) {
    const ib::EQelError lost(-902, 335544721, u"network", u"");
    const ib::EQelError readFailed(-902, 335544726, u"read", u"");
    const ib::EQelError other(-902, 335544344, u"I/O error", u"");
    auto decide = [&](const std::exception& e, int attempt) {
        // reconnect comes in true only on a retry (attempt above 0), so for the exceptions the
        // hook ignores, the result is the value passed in.
        bool fail = true, reconnect = attempt > 0;
        conn.DoError(e, fail, reconnect, attempt);
        EXPECT_TRUE(fail) << "the hook never clears Fail";
        return reconnect;
    };
    EXPECT_TRUE(decide(lost, 0));
    EXPECT_TRUE(decide(lost, 1));
    EXPECT_TRUE(decide(lost, 2));
    // The line-loss error is retried on attempts 0 to 2 and not on attempt 3. The read failure is
    // also retried, while the other I/O code is not.
    EXPECT_FALSE(decide(lost, 3));
    EXPECT_TRUE(decide(readFailed, 0));
    EXPECT_FALSE(decide(other, 0));
    // An open transaction would be lost with the attachment: no reconnection.
    ASSERT_EQ(0, conn.beginTransaction(desc(30)));
    EXPECT_FALSE(decide(lost, 0));
    ASSERT_EQ(0, conn.commit(desc(30)));
    EXPECT_TRUE(decide(lost, 0));
    // Exceptions of other classes leave the decision as it was.
    const rtl::Exception plain(u"plain");
    EXPECT_FALSE(decide(plain, 0));
    EXPECT_TRUE(decide(plain, 1));
    conn.SetOption(coReconnect, 0);
    // With the reconnect option off, even a line loss on the first attempt is not retried.
    EXPECT_FALSE(decide(lost, 0));
}

TEST_F(ConnectionLogic, NoReconnectionForAFailureInsideConnect) {
    journal.connectsLosingTheLine = 1;
    EXPECT_EQ(kResultFailure, conn.connect(u"db.fdb", u"SYSDBA", u"x"));
    EXPECT_EQ("connect", journal.joined()) << "no disconnect and connect again behind a failed connect";
    // Outside connect the same failure is retried.
    journal.calls.clear();
    ASSERT_EQ(0, conn.connect(u"db.fdb", u"SYSDBA", u"x"));
    const ib::EQelError lost(-902, 335544721, u"network", u"");
    bool fail = true;
    // The hook installed on the core connection acts on this error by itself, journaling a
    // disconnect and a new connect.
    conn.Connection().DoError(lost, fail);
    EXPECT_EQ("connect disconnect connect", journal.joined());
}

TEST_F(ConnectionLogic, LoginRefusalGivesItsOwnResult) {
    // The login code maps to DBXERR_INVALIDUSRPASS; any other error, including a non-driver
    // exception, maps to kResultFailure. In each case the message text is kept.
    EXPECT_EQ(DBXERR_INVALIDUSRPASS, conn.GetError(ib::EQelError(-902, 335544472, u"login", u"")));
    EXPECT_EQ(u"login", conn.keptMessage()->text());
    EXPECT_EQ(kResultFailure, conn.GetError(ib::EQelError(-902, 335544344, u"io", u"")));
    EXPECT_EQ(kResultFailure, conn.GetError(std::runtime_error("plain")));
    EXPECT_EQ(u"plain", conn.keptMessage()->text());
}

TEST(ConnectionHelpers, AddQuoteChar) {
    struct Case {
        std::u16string in, out;
    } cases[] = {
        {u"", u""},
        {u"T", u"\"T\""},
        {u"S.T", u"\"S\".\"T\""},
        {u"A.B.C", u"\"A\".\"B\".\"C\""},
        {u".T", u"\"\".\"T\""},  // a leading or trailing dot separates an empty part
        {u"T.", u"\"T\".\"\""},
    };
    // Each dot-separated part is wrapped in the quote character. Empty input stays empty rather
    // than becoming a pair of quotes.
    for (const auto& c : cases) {
        std::u16string name = c.in;
        AddQuoteChar(name, u'"');
        EXPECT_EQ(c.out, name) << rtl::Utf16ToUtf8(c.in);
    }
}

TEST(ConnectionHelpers, StringToVexorString) {
    struct Case {
        std::u16string in;
        std::int32_t max;
        std::u16string out;
    } cases[] = {
        {u"abcdef", 0, u"abcdef"}, {u"abcdef", 6, u"abcdef"}, {u"abcdef", 10, u"abcdef"},
        {u"abcdef", 5, u"ab"},     {u"abcdef", 4, u"ab"},     {u"", 3, u""},
        {u"a\U0001F600bc", 4, u"a"},  // the cut would split the surrogate pair
    };
    for (const auto& c : cases) {
        char16_t buffer[16];
        // Filled with '#' so that the result read up to the first zero proves the function wrote
        // its terminator. Traced: a limit of 0, 6 or 10 keeps all six units, while 5 and 4 both
        // keep "ab".
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        StringToVexorString(c.in, buffer, c.max);
        EXPECT_EQ(c.out, std::u16string(buffer)) << rtl::Utf16ToUtf8(c.in) << " " << c.max;
    }
}

}  // namespace

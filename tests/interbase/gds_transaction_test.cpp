// The GDS transaction against real embedded databases: the levels as the server sees them, commit,
// rollback, savepoints, refused starts and transactions over two connections.

#include <gtest/gtest.h>

#include "core/ax_consts.h"
#include "core/property_ids.h"
#include "interbase/client_error.h"
#include "interbase/gds_connection.h"
#include "interbase/gds_transaction.h"
#include "interbase/property_ids.h"
#include "tests/interbase/test_query_runner.h"
#include "tests/support/temp_database.h"

namespace {

using ib::TGDSConnection;
using ib::TGDSTransaction;
using rtl::Variant;

// Attaches to a local database file with a user name and no password and hands the open connection
// to the caller, who owns it; a failed attach throws out of Connect before anything is returned.
std::unique_ptr<TGDSConnection> Connect(const std::string& path) {
    auto c = std::make_unique<TGDSConnection>();
    c->SetQueryRunner(std::make_shared<kes::test::DsqlQueryRunner>());
    c->SetProp(core::prDatabase, Variant::FromUString(rtl::Utf8ToUtf16(path)));
    c->SetProp(core::prUsername, Variant::FromUString(u"SYSDBA"));
    c->SetProp(ib::prClientLibrary, Variant::FromUString(u"libfbclient.so.2"));
    c->Connect(u"");
    return c;
}

// Runs f and gives the text of the rtl::Exception it throws, so a test can compare the exact
// refusal. When f throws nothing the result is "<no failure>", which no expected message equals;
// an exception of another type passes on to the test.
std::string MessageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const rtl::Exception& e) {
        return e.what();
    }
    return "<no failure>";
}

// Each test gets a fresh temporary database holding an empty table T, and a connection to it in
// conn_; TearDown destroys that connection.
class GDSTransactionTest : public kes::test::TempDatabaseTest {
protected:
    void SetUp() override {
        TempDatabaseTest::SetUp();
        // T is made through the fixture's own statement helper before conn_ attaches, so each test
        // begins with T existing and empty.
        exec({"CREATE TABLE T (ID INTEGER)"});
        conn_ = Connect(databasePath());
    }
    void TearDown() override { conn_.reset(); }

    // The server's view of the transaction, read inside it.
    std::vector<std::int64_t> ServerView(TGDSTransaction& t) {
        // Finds the transaction in MON$TRANSACTIONS by CURRENT_TRANSACTION through a runner that
        // executes inside t itself, and returns its isolation mode, read-only flag and lock
        // time-out, in that order.
        kes::test::DsqlQueryRunner runner;
        const auto rows = runner.Run(*conn_, t,
                                     u"SELECT MON$ISOLATION_MODE, MON$READ_ONLY, MON$LOCK_TIMEOUT FROM MON$TRANSACTIONS "
                                     u"WHERE MON$TRANSACTION_ID = CURRENT_TRANSACTION",
                                     {});
        // Anything but one row gives an empty vector, so the comparison with an expected triple
        // fails instead of indexing a missing row.
        if (rows.size() != 1) return {};
        return {rows[0][0].toInt64(), rows[0][1].toInt64(), rows[0][2].toInt64()};
    }

    std::unique_ptr<TGDSConnection> conn_;
};

// Each case starts a transaction from a level, a read-only flag and a parameter text, and compares
// the server's triple. For example the custom text
// "wait;lock_timeout=7;read_committed;rec_version" reads back as {2, 0, 7}: record-version read
// committed, writable, waiting 7 seconds. Parameter names are taken with or without the isc_tpb_
// prefix.
TEST_F(GDSTransactionTest, IsolationLevelsAsTheServerSeesThem) {
    // MON$ISOLATION_MODE: 0 consistency, 1 concurrency, 2 read committed with record versions.
    // MON$LOCK_TIMEOUT: -1 waits for ever, 0 does not wait.
    struct Case {
        int level;
        bool readOnly;
        std::u16string params;
        std::vector<std::int64_t> view;
    };
    // Only the custom cases carry a text; the others get their triple from level and flag alone,
    // so a read-only read committed gives {2, 1, 0}.
    const Case cases[] = {
        {core::ilReadCommitted, false, u"", {2, 0, 0}},
        {core::ilReadCommitted, true, u"", {2, 1, 0}},
        {core::ilRepeatableRead, false, u"", {1, 0, 0}},
        {core::ilSnapshot, true, u"", {1, 1, 0}},
        {core::ilIsolated, false, u"", {0, 0, -1}},
        {core::ilCustom, false, u"isc_tpb_concurrency;isc_tpb_nowait;isc_tpb_read", {1, 1, 0}},
        {core::ilCustom, false, u"wait;lock_timeout=7;read_committed;rec_version", {2, 0, 7}},
        // Waiting is the default: a lock time-out alone makes the transaction wait that long.
        {core::ilCustom, false, u"concurrency;write;lock_timeout=5", {1, 0, 5}},
    };
    // A fresh transaction for each case on the shared connection, committed at the end of the
    // case.
    for (const Case& c : cases) {
        TGDSTransaction t;
        t.AddConnection(conn_.get());
        t.SetProp(core::prIsolationLevel, Variant(static_cast<std::int32_t>(c.level)));
        t.SetProp(core::prReadOnlyTransaction, Variant(c.readOnly));
        t.SetProp(ib::prTransactionParams, Variant::FromUString(c.params));
        ASSERT_NO_THROW(t.StartTransaction()) << c.level << " " << rtl::Utf16ToUtf8(c.params);
        EXPECT_TRUE(t.GetInTransaction());
        EXPECT_EQ(c.view, ServerView(t)) << c.level << " " << rtl::Utf16ToUtf8(c.params);
        t.Commit();
        EXPECT_FALSE(t.GetInTransaction());
    }
}

// nowait and a lock time-out contradict each other, so the start is refused and no transaction
// exists; the lines here are split by line breaks rather than semicolons.
TEST_F(GDSTransactionTest, LockTimeOutRefusedWithNowaitAndWaitingOtherwise) {
    TGDSTransaction t;
    t.AddConnection(conn_.get());
    t.SetProp(core::prIsolationLevel, Variant(static_cast<std::int32_t>(core::ilCustom)));
    t.SetProp(ib::prTransactionParams, Variant::FromUString(u"nowait\nlock_timeout=10\nconcurrency"));
    EXPECT_EQ("isc_tpb_lock_timeout cannot go with isc_tpb_nowait", MessageOf([&] { t.StartTransaction(); }));
    EXPECT_FALSE(t.GetInTransaction());

    // A level that does not wait by itself waits that long.
    TGDSTransaction rc;
    rc.AddConnection(conn_.get());
    rc.SetProp(core::prIsolationLevel, Variant(static_cast<std::int32_t>(core::ilReadCommitted)));
    // A level other than custom still takes lines given through SetParams: read committed, which
    // does not wait by itself (time-out 0 in the table above), now waits 4 seconds. The property
    // holding the same lines is cleared under such a level instead (see ParameterTextProperty).
    rc.SetParams({u"lock_timeout=4"});
    rc.StartTransaction();
    EXPECT_EQ((std::vector<std::int64_t>{2, 0, 4}), ServerView(rc));
    rc.Commit();
}

// Traced on the connection's internal transaction: 1 is kept by CommitRetaining, 2 undone by
// RollbackRetaining, 3 kept by Commit, so the sum is 1 + 3 = 4; deleting both rows and rolling
// back leaves the count at 2.
TEST_F(GDSTransactionTest, CommitAndRollbackReachTheDatabase) {
    auto* t = static_cast<TGDSTransaction*>(conn_->GetInternalTransaction());
    t->StartTransaction();
    EXPECT_EQ(std::to_string(t->GetMultiTransactionID()), kes::test::QueryText(*conn_, *t, "SELECT CURRENT_TRANSACTION FROM RDB$DATABASE"));
    t->ExecuteImmediate(u"INSERT INTO T VALUES (1)");
    t->CommitRetaining();
    EXPECT_TRUE(t->GetInTransaction());
    // Row 1 is visible to scalar once CommitRetaining has run, while the transaction stays open.
    EXPECT_EQ("1", scalar("SELECT COUNT(*) FROM T"));
    t->ExecuteImmediate(u"INSERT INTO T VALUES (2)");
    t->RollbackRetaining();
    EXPECT_TRUE(t->GetInTransaction());
    t->ExecuteImmediate(u"INSERT INTO T VALUES (3)");
    t->Commit();
    EXPECT_FALSE(t->GetInTransaction());
    EXPECT_EQ("4", scalar("SELECT SUM(ID) FROM T"));

    t->StartTransaction();
    t->ExecuteImmediate(u"DELETE FROM T");
    t->Rollback();
    EXPECT_FALSE(t->GetInTransaction());
    EXPECT_EQ("2", scalar("SELECT COUNT(*) FROM T"));
    // A transaction ended by Rollback refuses Commit and the retaining forms alike, with one
    // message.
    EXPECT_EQ("Can't perform operation on inactive transaction", MessageOf([&] { t->Commit(); }));
    EXPECT_EQ("Can't perform operation on inactive transaction", MessageOf([&] { t->RollbackRetaining(); }));
}

// Traced: 1 is inserted, S1 set, 2 undone by rolling back to S1, and 3 inserted after the quoted
// savepoint, so the commit leaves 1 + 3 = 4. A quoted name with doubled quotes inside counts as
// one identifier.
TEST_F(GDSTransactionTest, SavepointsTakeIdentifiersOnly) {
    TGDSTransaction t;
    t.AddConnection(conn_.get());
    t.StartTransaction();
    t.ExecuteImmediate(u"INSERT INTO T VALUES (1)");
    t.Savepoint(u"S1");
    t.ExecuteImmediate(u"INSERT INTO T VALUES (2)");
    t.RollbackToSavepoint(u"S1");
    t.Savepoint(u"\"my \"\"point\"\"\"");
    t.ExecuteImmediate(u"INSERT INTO T VALUES (3)");
    t.ReleaseSavepoint(u"\"my \"\"point\"\"\"");
    // The refused names: a statement appended, an empty name, a lone quote inside a quoted name, a
    // leading digit and an unclosed quote. find returning 0 checks that the message begins with
    // the refusal.
    for (const char16_t* bad : {u"S1; DELETE FROM T", u"", u"\"a\"b\"", u"1ABC", u"\"unterminated"})
        EXPECT_EQ(0u, MessageOf([&] { t.Savepoint(bad); }).find("Invalid savepoint name")) << rtl::Utf16ToUtf8(bad);
    t.Commit();
    EXPECT_EQ("4", scalar("SELECT SUM(ID) FROM T"));
}

// A start refused by its level or by a TPB line leaves no handle and no active state, so Commit
// and Rollback are refused as on any inactive transaction, and a later start on the same object
// goes through.
TEST_F(GDSTransactionTest, RefusedStartLeavesNothingHalfStarted) {
    auto* t = static_cast<TGDSTransaction*>(conn_->GetInternalTransaction());
    t->SetProp(core::prIsolationLevel, Variant(static_cast<std::int32_t>(core::ilReadUnCommitted)));
    EXPECT_EQ("Unsupported transaction isolation level", MessageOf([&] { t->StartTransaction(); }));
    EXPECT_FALSE(t->GetInTransaction());
    EXPECT_EQ(0u, t->GetTransactionHandle());
    EXPECT_EQ("Can't perform operation on inactive transaction", MessageOf([&] { t->Commit(); }));
    EXPECT_EQ("Can't perform operation on inactive transaction", MessageOf([&] { t->Rollback(); }));
    // A refused TPB line the same way.
    t->SetProp(core::prIsolationLevel, Variant(static_cast<std::int32_t>(core::ilCustom)));
    t->SetProp(ib::prTransactionParams, Variant::FromUString(u"concurrency;verb_time"));
    // The unknown constant is named with its isc_tpb_ prefix, though the line gave it bare.
    EXPECT_EQ("Unsupported TPB constant (isc_tpb_verb_time)", MessageOf([&] { t->StartTransaction(); }));
    EXPECT_FALSE(t->GetInTransaction());
    // Later work on the connection goes on normally.
    t->SetProp(core::prIsolationLevel, Variant(static_cast<std::int32_t>(core::ilReadCommitted)));
    t->SetProp(ib::prTransactionParams, Variant::FromUString(u""));
    t->StartTransaction();
    t->ExecuteImmediate(u"INSERT INTO T VALUES (5)");
    t->Commit();
    EXPECT_EQ("5", scalar("SELECT SUM(ID) FROM T"));
    // Counts transactions of attachments other than scalar's own: 0 shows that neither refused
    // start left a transaction open on the server.
    EXPECT_EQ("0", scalar("SELECT COUNT(*) FROM MON$TRANSACTIONS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION"));
}

// Starting checks the connection list first: an empty list and a list with a closed member are
// each refused, leaving the transaction inactive. Once the closed one is removed the start goes
// through, and then a second start and a change of the parameter text are both refused.
TEST_F(GDSTransactionTest, StartNeedsOpenConnections) {
    TGDSTransaction none;
    EXPECT_EQ("There are no connections in the transaction", MessageOf([&] { none.StartTransaction(); }));
    TGDSConnection closed;
    TGDSTransaction t;
    t.AddConnection(conn_.get());
    t.AddConnection(&closed);
    EXPECT_EQ("Can't start transaction with closed connection", MessageOf([&] { t.StartTransaction(); }));
    EXPECT_FALSE(t.GetInTransaction());
    t.RemoveConnection(&closed);
    t.StartTransaction();
    EXPECT_EQ("Can't perform operation on active transaction", MessageOf([&] { t.StartTransaction(); }));
    EXPECT_EQ("Can't perform operation on active transaction",
              MessageOf([&] { t.SetProp(ib::prTransactionParams, Variant::FromUString(u"wait")); }));
    t.Rollback();
}

// The transaction goes out of scope while active; afterwards no other attachment's transaction
// remains and T is empty, so its insert was undone, not committed.
TEST_F(GDSTransactionTest, DestroyedActiveTransactionIsRolledBack) {
    {
        TGDSTransaction t;
        t.AddConnection(conn_.get());
        t.StartTransaction();
        t.ExecuteImmediate(u"INSERT INTO T VALUES (1)");
    }
    EXPECT_EQ("0", scalar("SELECT COUNT(*) FROM MON$TRANSACTIONS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION"));
    EXPECT_EQ("0", scalar("SELECT COUNT(*) FROM T"));
    // Nothing is left open that would stop the detach.
    EXPECT_NO_THROW(conn_->Disconnect());
}

// A second database with its own table U, attached separately; one transaction spans both
// connections, and MON$TRANSACTIONS of the second database shows it there.
TEST_F(GDSTransactionTest, OneTransactionOverTwoConnections) {
    kes::test::TempDir dir;
    const std::string second = (dir.path() / "second.fdb").string();
    kes::test::CreateDatabase(second);
    kes::test::ExecuteStatements(second, {"CREATE TABLE U (ID INTEGER)"});
    auto other = Connect(second);
    TGDSTransaction t;
    t.AddConnection(conn_.get());
    t.AddConnection(other.get());
    t.StartTransaction();
    EXPECT_EQ("1", kes::test::QueryText(*other, t, "SELECT COUNT(*) FROM MON$TRANSACTIONS WHERE MON$TRANSACTION_ID = CURRENT_TRANSACTION"));
    // The statement runs on every connection of the transaction.
    EXPECT_THROW(t.ExecuteImmediate(u"INSERT INTO T VALUES (1)"), ib::EQelError);  // no table T in the second
    // NOPE exists in neither database. Over two connections the message does not begin with the
    // SQL error text, unlike the single-connection case
    // (ErrorOfASingleConnectionGoesThroughItsHook), yet it names the table, with code -204.
    try {
        t.ExecuteImmediate(u"INSERT INTO NOPE VALUES (1)");
        ADD_FAILURE() << "bad statement ran";
    } catch (const ib::EQelError& e) {
        // Over two connections the message is the interpreted lines only.
        EXPECT_NE(0u, e.message().find(e.sqlErrorMsg() + u".\r")) << e.what();
        EXPECT_NE(std::u16string::npos, e.message().find(u"NOPE")) << e.what();
        EXPECT_EQ(-204, e.errorCode());
    }
    // The insert that failed on the second database still took effect on the first: after the
    // commit T holds one row.
    t.Commit();
    EXPECT_EQ("1", scalar("SELECT COUNT(*) FROM T"));  // the first connection's insert went through
    EXPECT_EQ("0", kes::test::QueryScalar(second, "SELECT COUNT(*) FROM MON$TRANSACTIONS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION"));
}

// With one connection, a failing statement passes once through the connection's FOnError hook, the
// message begins with the SQL error text and ".\r", and the connection keeps -204 as its last
// error.
TEST_F(GDSTransactionTest, ErrorOfASingleConnectionGoesThroughItsHook) {
    TGDSTransaction t;
    t.AddConnection(conn_.get());
    int hookCalls = 0;
    conn_->FOnError = [&](const rtl::Exception&, bool&, bool&, int) { ++hookCalls; };
    t.StartTransaction();
    try {
        t.ExecuteImmediate(u"INSERT INTO NOPE VALUES (1)");
        FAIL() << "bad statement ran";
    } catch (const ib::EQelError& e) {
        EXPECT_EQ(0u, e.message().find(e.sqlErrorMsg() + u".\r")) << e.what();
        EXPECT_EQ(-204, e.errorCode());
    }
    EXPECT_EQ(1, hookCalls);
    EXPECT_EQ(-204, conn_->GetLastError());
    t.Rollback();
}

// The level is set to custom first, since under another level the text is cleared (below). The
// text is split on semicolons and line breaks and trimmed, a quoted 'a;b' staying whole: "
// wait;\r\nread;'a;b'  " reads back as the lines wait, read and 'a;b'.
TEST_F(GDSTransactionTest, ParameterTextProperty) {
    TGDSTransaction t;
    t.SetProp(core::prIsolationLevel, Variant(static_cast<std::int32_t>(core::ilCustom)));
    t.SetProp(ib::prTransactionParams, Variant::FromUString(u"  wait;\r\nread;'a;b'  "));
    Variant v;
    t.GetProp(ib::prTransactionParams, v);
    EXPECT_EQ(u"wait\nread\n'a;b'", v.toString());
    // With another level the lines are only cleared.
    t.SetProp(core::prIsolationLevel, Variant(static_cast<std::int32_t>(core::ilSnapshot)));
    t.SetProp(ib::prTransactionParams, Variant::FromUString(u"wait"));
    t.GetProp(ib::prTransactionParams, v);
    EXPECT_EQ(u"", v.toString());
    // A read-only snapshot transaction cannot be restored after failover; the same read-only flag
    // with read committed can.
    t.SetProp(core::prReadOnlyTransaction, Variant(true));
    EXPECT_FALSE(t.CanRestoreAfterFailover());
    t.SetProp(core::prIsolationLevel, Variant(static_cast<std::int32_t>(core::ilReadCommitted)));
    EXPECT_TRUE(t.CanRestoreAfterFailover());
}

// AssignConnect makes adopted share the owner's transaction without owning it: adopted is in a
// transaction that is not native, its Commit ends nothing on the server, Reset detaches it, and
// destroying it leaves the owner active, whose commit stores 9.
TEST_F(GDSTransactionTest, AdoptedTransactionIsNotEndedByThisObject) {
    TGDSTransaction owner;
    owner.AddConnection(conn_.get());
    owner.StartTransaction();
    owner.ExecuteImmediate(u"INSERT INTO T VALUES (9)");
    {
        TGDSTransaction adopted;
        adopted.AddConnection(conn_.get());
        adopted.AssignConnect(&owner);
        EXPECT_TRUE(adopted.GetInTransaction());
        EXPECT_FALSE(adopted.NativeTransaction());
        adopted.Commit();  // not native: nothing is sent
        EXPECT_TRUE(owner.GetInTransaction());
        adopted.Reset();
        EXPECT_FALSE(adopted.GetInTransaction());
    }
    EXPECT_TRUE(owner.GetInTransaction());
    owner.Commit();
    EXPECT_EQ("9", scalar("SELECT SUM(ID) FROM T"));
}

}  // namespace

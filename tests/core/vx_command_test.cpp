/*
 * Tests how TVxCommand turns SQL text into parameters, decides the statement type and runs
 * batches, plus TVxConnection's ExecCommand, using test subclasses that record what the base
 * classes ask of them. SetSQL scans colon markers, rewrites each one to a question mark and fills
 * the Params and ParamsInfo lists; ParseSQLType decides the statement type and can spot RETURNING
 * clauses through a dialect object. ExecuteBatch runs a separate batch command over a slice of the
 * parameter value arrays, inside a transaction or savepoint it manages, and the recording
 * transaction lets the tests compare the exact order of calls. A global count of live
 * StandInCommand objects shows whether ExecCommand destroys the commands it creates.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/property_ids.h"
#include "core/vx_command.h"
#include "core/vx_connection.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace {

using core::TVxCommand;
using rtl::Variant;

// Records what the batch machinery asks of the transaction.
class RecordingTransaction : public core::TVxTransaction {
public:
    // Each override appends one entry, so tests can compare the whole sequence; start, commit and
    // rollback also set FActive, which GetInTransaction reports.
    std::vector<std::u16string> calls;
    void StartTransaction() override {
        calls.push_back(u"start");
        FActive = true;
    }
    void Commit() override {
        calls.push_back(u"commit");
        FActive = false;
    }
    void Rollback() override {
        calls.push_back(u"rollback");
        FActive = false;
    }
    void Savepoint(const std::u16string& name) override { calls.push_back(u"savepoint " + name); }
    void RollbackToSavepoint(const std::u16string& name) override { calls.push_back(u"rollback to " + name); }
};

// Each StandInCommand constructor raises this count and each destructor lowers it, so an unchanged
// value means every command created has been destroyed.
int liveCommands = 0;

class StandInCommand : public TVxCommand {
public:
    // Cursor state is kept here so the base class's Prepare and Unprepare can be observed.
    core::TCursorState state = core::csInactive;
    std::vector<std::u16string> executed;
    bool failExecute = false;
    int processedPerRun = 0;

    StandInCommand() { ++liveCommands; }
    ~StandInCommand() override { --liveCommands; }
    core::TSQLParserClass GetParserClass() override { return &core::CreateParser<core::TSQLParser>; }
    bool GetPrepared() override { return state == core::csPrepared; }
    void Execute() override {
        // Each entry records the SQL the batch command was given with FBatchIters and
        // FBatchOffset, so ExecuteBatch(2, 1) appends the text followed by [2,1].
        executed.push_back(FSQL + u" [" + rtl::IntToStr(FBatchIters) + u"," + rtl::IntToStr(FBatchOffset) + u"]");
        // The throw comes before the owner is updated, so a failed run sets no processed count.
        if (failExecute) throw rtl::Exception("execute failed");
        // The database layer reports the rows it processed on the owner.
        if (auto* owner = static_cast<StandInCommand*>(GetBatchOwner())) owner->FParamsProcessed = FBatchIters;
    }
    core::TCursorState GetCursorState() override { return state; }
    void SetCursorState(core::TCursorState value) override { state = value; }
    void CreateProcCall(const std::u16string&, bool, bool) override {}
};

class StandInConnection : public core::TVxConnection {
public:
    bool failNextBatch = false;
    std::unique_ptr<TVxCommand> CreateCommand() override {
        auto c = std::make_unique<StandInCommand>();
        // The flag is copied when a command is created, so it affects the next command made by
        // ExecuteBatch or ExecCommand, not one that already exists.
        c->failExecute = failNextBatch;
        return c;
    }
    std::unique_ptr<core::TVxTransaction> CreateTransaction() override { return std::make_unique<RecordingTransaction>(); }
    void Disconnect() override {}
    void Ping() override {}
    void AssignConnect(TVxConnection*) override {}
    void CheckIsValid() override {}
    std::u16string GetServerVersion() override { return {}; }
    std::u16string GetServerVersionFull() override { return {}; }
    std::u16string GetClientVersion() override { return {}; }
    // The internal transaction comes from CreateTransaction above, so the cast to
    // RecordingTransaction holds.
    RecordingTransaction& Transaction() { return static_cast<RecordingTransaction&>(*GetInternalTransaction()); }
};

// Collects descriptor names in Params order so whole lists can be compared at once.
std::vector<std::u16string> Names(TVxCommand& c) {
    std::vector<std::u16string> names;
    for (const auto& p : c.Params()) names.push_back(p->GetName());
    return names;
}

// Collects the StartPosition of each ParamsInfo entry, in order.
std::vector<int> Starts(TVxCommand& c) {
    std::vector<int> starts;
    for (const auto& i : c.ParamsInfo()) starts.push_back(i->StartPosition);
    return starts;
}

TEST(CommandMarkers, TextWithoutColonsIsLeftAlone) {
    StandInCommand c;
    // The old descriptor is dropped even though the text holds no marker, and the statement type
    // stays unparsed.
    c.AddParam()->SetName(u"old");
    c.SetSQL(u"select * from t where a = ?");
    EXPECT_EQ(u"select * from t where a = ?", c.SQL());
    EXPECT_EQ(0, c.Params().Count());
    EXPECT_EQ(core::qtUnparsed, c.ParsedSQLType());
}

TEST(CommandMarkers, MarkersBecomeQuestionMarksWithDescriptors) {
    StandInCommand c;
    // Each marker becomes ? in SQL while UserSQL keeps the text as given; StartPosition is
    // one-based in the rewritten text, so the ? at index 26 reports 27.
    c.SetSQL(u"SELECT * FROM t WHERE a = :a AND b=:b");
    EXPECT_EQ(u"SELECT * FROM t WHERE a = ? AND b=?", c.SQL());
    EXPECT_EQ(u"SELECT * FROM t WHERE a = :a AND b=:b", c.UserSQL());
    EXPECT_EQ((std::vector<std::u16string>{u"a", u"b"}), Names(c));
    EXPECT_EQ((std::vector<int>{27, 35}), Starts(c));
    EXPECT_EQ(c.SQL()[26], u'?');
    EXPECT_EQ(c.SQL()[34], u'?');
    EXPECT_EQ(28, c.ParamsInfo()[0]->EndPosition);
    // Each ParamsInfo entry points at the descriptor it binds, and each descriptor knows its
    // command.
    EXPECT_EQ(c.Params()[1], c.ParamsInfo()[1]->ParamRef);
    EXPECT_EQ(&c, c.Params()[0]->GetCommand());
    // Scanning the markers also set the statement type.
    EXPECT_EQ(core::qtSelect, c.ParsedSQLType());
}

TEST(CommandMarkers, TableOfMarkerForms) {
    struct Case {
        std::u16string sql, result;
        std::vector<std::u16string> names;
    };
    // The name rules these cases show: a quoted name keeps its spaces, @, a leading digit and $
    // are accepted, a colon followed by a space or by a second colon is not a marker, a lone colon
    // at the end stays, and a keyword used as a name comes back in upper case.
    const Case cases[] = {
        // Colons inside strings, comments and quoted identifiers are no markers; the text stays.
        {u"select ':x', \"a:b\" /* :y */ from t where c = :c -- :z\n", u"select ':x', \"a:b\" /* :y */ from t where c = ? -- :z\n",
         {u"c"}},
        {u"update t set a = :\"My Param\"", u"update t set a = ?", {u"My Param"}},
        {u"insert into t values (:@p, : x, a::b)", u"insert into t values (?, : x, a::b)", {u"@p"}},
        {u"delete from t where a = :1abc or b = :2 ", u"delete from t where a = ? or b = ? ", {u"1abc", u"2"}},
        {u"select :from, :p$1 from t", u"select ?, ? from t", {u"FROM", u"p$1"}},
        {u"select x from t where a = :", u"select x from t where a = :", {}},
        {u"select 'it''s :no' || :yes from t", u"select 'it''s :no' || ? from t", {u"yes"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(rtl::Utf16ToUtf8(k.sql));
        StandInCommand c;
        c.SetSQL(k.sql);
        EXPECT_EQ(k.result, c.SQL());
        EXPECT_EQ(k.names, Names(c));
        // One ParamsInfo entry is made per marker found, and no more.
        EXPECT_EQ(k.names.size(), static_cast<std::size_t>(c.ParamsInfo().Count()));
    }
}

TEST(CommandMarkers, WithoutScanningMarkersBindExistingDescriptorsInOrder) {
    StandInCommand c;
    // With scanning off the markers are still rewritten and recorded, but they bind to the
    // existing descriptors by position; the third marker has none, so its ParamRef is null.
    c.SetProp(core::prScanParams, Variant(false));
    c.AddParam()->SetName(u"first");
    c.AddParam()->SetName(u"second");
    c.SetSQL(u"update t set a = :a, b = :b where c = :c");
    EXPECT_EQ(u"update t set a = ?, b = ? where c = ?", c.SQL());
    ASSERT_EQ(3, c.ParamsInfo().Count());
    EXPECT_EQ(c.Params()[0], c.ParamsInfo()[0]->ParamRef);
    EXPECT_EQ(c.Params()[1], c.ParamsInfo()[1]->ParamRef);
    EXPECT_EQ(nullptr, c.ParamsInfo()[2]->ParamRef);
    EXPECT_EQ((std::vector<std::u16string>{u"first", u"second"}), Names(c));

    // Turning scanning on scans the text again, once.
    c.SetProp(core::prScanParams, Variant(true));
    EXPECT_EQ((std::vector<std::u16string>{u"a", u"b", u"c"}), Names(c));
    c.AddParam()->SetName(u"extra");
    // Setting the property to true again while it is already true does not rescan, so the
    // descriptor added by hand survives as the fourth.
    c.SetProp(core::prScanParams, Variant(true));
    EXPECT_EQ(4, c.Params().Count());
}

TEST(CommandMarkers, RenameWithoutAListAndDisabledScan) {
    StandInCommand c;
    // Given no parameter list and a prefix, ParseSQL renames each marker to the prefix plus its
    // name instead of ?, and records no ParamsInfo.
    EXPECT_EQ(u"select * from t where a = @a and b = @b", c.ParseSQL(u"select * from t where a = :a and b = :b", nullptr, u"@"));
    EXPECT_EQ(0, c.ParamsInfo().Count());

    StandInCommand d;
    // With the scan disabled the text is left as given, markers included, and no descriptors are
    // made.
    d.SetProp(core::prDisableParamScan, Variant(true));
    d.SetSQL(u"select :a from t");
    EXPECT_EQ(u"select :a from t", d.SQL());
    EXPECT_EQ(0, d.Params().Count());
}

class ReturningInfo : public core::TSQLInfo {
public:
    ReturningInfo() : TSQLInfo(&core::CreateParser<core::TSQLParser>) {}
    // This dialect looks for RETURNING and treats EXECUTE as a cursor statement, so commands using
    // it can report the returning and cursor types.
    bool DetectReturningSQLType() const override { return true; }
    bool IsCursorSQLType(int code) const override { return code == core::lxEXECUTE; }
};

class ReturningCommand : public StandInCommand {
public:
    std::unique_ptr<core::TSQLInfo> CreateSQLInfo() override { return std::make_unique<ReturningInfo>(); }
};

TEST(CommandTypes, StatementTypeFromTheText) {
    struct Case {
        std::u16string sql;
        core::TParsedSQLType plain, returning;
    };
    // Plain commands never report a returning or cursor type. The returning types need RETURNING
    // to start a clause after the statement body; a trailing RETURNING, one used as an alias or a
    // column, one inside a subquery, a string, a comment or quotes leaves the base type.
    const Case cases[] = {
        {u"select 1 from t", core::qtSelect, core::qtSelect},
        {u"  with c as (select 1 from t) select * from c", core::qtSelect, core::qtSelect},
        {u"insert into t values (1) returning id", core::qtInsert, core::qtInsertReturning},
        {u"update t set a = 1 returning a", core::qtUpdate, core::qtUpdateReturning},
        {u"update t set a = 1", core::qtUpdate, core::qtUpdate},
        // A RETURNING that is a name: an alias, a column, in a subquery, a literal or a comment.
        {u"insert into t select a from s returning", core::qtInsert, core::qtInsert},
        {u"insert into t select a returning from s", core::qtInsert, core::qtInsert},
        {u"update t set a = 1 where b = returning", core::qtUpdate, core::qtUpdate},
        {u"update t returning set a = (select returning from s returning)", core::qtUpdate, core::qtUpdate},
        {u"update t set a = 'returning' /* returning */ -- returning b", core::qtUpdate, core::qtUpdate},
        {u"update t set a = \"RETURNING\"", core::qtUpdate, core::qtUpdate},
        {u"update t returning set a = 1 returning returning.a", core::qtUpdate, core::qtUpdateReturning},
        {u"insert into t select a from s returning returning a", core::qtInsert, core::qtInsertReturning},
        {u"delete from t", core::qtDelete, core::qtDelete},
        {u"execute procedure p", core::qtUnknown, core::qtCursor},
        {u"commit", core::qtUnknown, core::qtUnknown},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(rtl::Utf16ToUtf8(k.sql));
        StandInCommand plain;
        plain.SetSQL(k.sql);
        plain.ParseSQLType();
        EXPECT_EQ(k.plain, plain.ParsedSQLType());
        ReturningCommand ret;
        ret.SetSQL(k.sql);
        ret.ParseSQLType();
        EXPECT_EQ(k.returning, ret.ParsedSQLType());
    }
    // The marker scan decides the type by the first statement keyword, wherever it is.
    ReturningCommand scanned;
    scanned.SetSQL(u"/* c */ insert into t (a) values (:a) returning a");
    EXPECT_EQ(core::qtInsertReturning, scanned.ParsedSQLType());
    scanned.SetSQL(u"insert into t (a) select :a returning from s");
    EXPECT_EQ(core::qtInsert, scanned.ParsedSQLType());
    scanned.SetSQL(u"update t set a = :a where b = returning");
    EXPECT_EQ(core::qtUpdate, scanned.ParsedSQLType());
    // A marker after RETURNING is still rewritten.
    scanned.SetSQL(u"update t set a = :a returning a, :b");
    EXPECT_EQ(core::qtUpdateReturning, scanned.ParsedSQLType());
    EXPECT_EQ(u"update t set a = ? returning a, ?", scanned.SQL());
    // A quoted marker name holds a doubled quote as one quote of the name.
    scanned.SetSQL(u"update t set a = :\"a\"\"b\" where c = :\"c\"");
    EXPECT_EQ(u"update t set a = ? where c = ?", scanned.SQL());
    ASSERT_EQ(2, scanned.Params().Count());
    EXPECT_EQ(u"a\"b", scanned.Params().Items(0)->GetName());
    EXPECT_EQ(u"c", scanned.Params().Items(1)->GetName());
    // Only statements that IsValidBatchSQL accepts may run in bulk: a DELETE is accepted and a
    // SELECT is not.
    StandInCommand batch;
    batch.SetSQL(u"delete from t where a = 1");
    EXPECT_TRUE(batch.IsValidBatchSQL());
    batch.SetSQL(u"select * from t");
    EXPECT_FALSE(batch.IsValidBatchSQL());
}

// Passes only when f throws an rtl::Exception whose message equals text.
void ExpectMessage(const std::u16string& text, auto&& f) {
    try {
        f();
        ADD_FAILURE() << "no failure";
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(text, e.message());
    }
}

TEST(CommandProps, IdsTheBaseCommandTakes) {
    StandInCommand c;
    // Each of these four ids is accepted and stored, as the getters below confirm.
    for (int id : {core::prAutoCommit, core::prQuoteNames, core::prEnableBCD, core::prEnableFMTBCD})
        EXPECT_TRUE(c.SetProp(id, Variant(true)));
    EXPECT_TRUE(c.AutoCommit());
    EXPECT_TRUE(c.QuoteNames());
    EXPECT_TRUE(c.EnableBCD());
    EXPECT_TRUE(c.EnableFMTBCD());
    // SetProp accepts these numeric ids, yet ParamsProcessed stays 0.
    for (int id : {29, 31, 88, 92}) EXPECT_TRUE(c.SetProp(id, Variant(std::int32_t{1})));
    EXPECT_EQ(0, c.ParamsProcessed());
    Variant v;
    // Id 29 reads back true after being set, while ids 32, 40 and 92 overwrite the value with
    // false.
    EXPECT_TRUE(c.GetProp(29, v));
    EXPECT_TRUE(v.toBool());
    for (int id : {32, 40, 92}) {
        v = Variant(true);
        EXPECT_TRUE(c.GetProp(id, v));
        EXPECT_FALSE(v.toBool());
    }
    EXPECT_TRUE(c.GetProp(core::prQuoteNames, v));
    EXPECT_TRUE(v.toBool());
    EXPECT_TRUE(c.GetProp(core::prScanParams, v));
    EXPECT_TRUE(v.toBool());
    // Ids the base does not handle fail with the id number followed by (VxAccess), both on read
    // and on write.
    ExpectMessage(u"31 (VxAccess)", [&] { c.GetProp(31, v); });
    ExpectMessage(u"5 (VxAccess)", [&] { c.GetProp(core::prAutoCommit, v); });
    ExpectMessage(u"1 (VxAccess)", [&] { c.SetProp(core::prUsername, v); });

    EXPECT_EQ(nullptr, c.GetCursor());
    // The base has no cursor support: reading gives null and setting fails with the unsupported
    // message.
    ExpectMessage(u"Operation is not supported by the database", [&] { c.SetCursor(nullptr); });
    EXPECT_TRUE(c.IsAllowedArrayType(core::dtWideMemo));
    EXPECT_FALSE(c.IsAllowedArrayType(core::dtVariant));
    EXPECT_FALSE(c.ForceCreateSPParams());
    EXPECT_EQ(nullptr, c.GetTransaction());
}

TEST(Command, BaseLexerClassMustBeSupplied) {
    // Falls back to the base parser class, which provides no lexer.
    class NoLexerCommand : public StandInCommand {
    public:
        core::TSQLParserClass GetParserClass() override { return TVxCommand::GetParserClass(); }
    };
    NoLexerCommand c;
    EXPECT_NO_THROW(c.SetSQL(u"select 1 from t"));  // nothing to scan
    // A marker needs the lexer, so scanning this text fails an assertion.
    EXPECT_THROW(c.SetSQL(u"select :a from t"), rtl::EAssertionFailed);
}

TEST(Command, SqlInfoComesFromTheConnectionWhenThereIsOne) {
    StandInConnection conn;
    StandInCommand c;
    // Without a connection the command makes its own SQLInfo and keeps it.
    core::TSQLInfo* own = c.GetSQLInfo();
    ASSERT_NE(nullptr, own);
    EXPECT_EQ(own, c.GetSQLInfo());
    // Once the command is connected, the connection's SQLInfo is used instead.
    c.SetConnection(&conn);
    EXPECT_EQ(conn.GetSQLInfo(), c.GetSQLInfo());
}

class BatchTest : public ::testing::Test {
protected:
    StandInConnection conn;
    StandInCommand cmd;
    // Three values for the single :a parameter; ExecuteBatch(iters, offset) must stay within them.
    std::vector<Variant> rows{Variant(std::int32_t{1}), Variant(std::int32_t{2}), Variant(std::int32_t{3})};
    std::vector<bool> after;

    void SetUp() override {
        cmd.SetConnection(&conn);
        cmd.SetSQL(u"insert into t (a) values (:a)");
        cmd.Params()[0]->SetValues(rows);
        // Each ExecuteBatch reports success or failure through this callback, and the results are
        // kept in order.
        cmd.FAfterExecute = [this](bool ok) { after.push_back(ok); };
    }
    // The batch command is a separate command owned by cmd and made through the connection's
    // CreateCommand.
    StandInCommand& Batch() { return *static_cast<StandInCommand*>(cmd.GetBatchCommand()); }
};

TEST_F(BatchTest, RunsInItsOwnTransactionAndReusesTheBatchCommand) {
    // Two rows starting at offset 1; with no open transaction, the batch starts one and commits
    // it.
    cmd.ExecuteBatch(2, 1);
    EXPECT_EQ((std::vector<std::u16string>{u"start", u"commit"}), conn.Transaction().calls);
    ASSERT_NE(nullptr, cmd.GetBatchCommand());
    EXPECT_EQ(&cmd, Batch().GetBatchOwner());
    EXPECT_EQ(&conn, Batch().GetConnection());
    // The batch command receives the rewritten SQL with scanning disabled, so its text shows ?
    // together with the iteration count and offset.
    EXPECT_TRUE(Batch().DisableParamScan());
    EXPECT_EQ((std::vector<std::u16string>{u"insert into t (a) values (?) [2,1]"}), Batch().executed);
    EXPECT_EQ(std::vector<bool>{true}, after);
    Variant processed;
    // The count that StandInCommand::Execute put on the owner, 2, can be read through the
    // property.
    cmd.GetProp(core::prParamsProcessed, processed);
    EXPECT_EQ(2, processed.toInt32());

    TVxCommand* first = cmd.GetBatchCommand();
    // A second run reuses the same batch command, which now has two executions.
    cmd.ExecuteBatch(3, 0);
    EXPECT_EQ(first, cmd.GetBatchCommand());
    EXPECT_EQ(2u, Batch().executed.size());
}

TEST_F(BatchTest, InsideAnOpenTransactionUsesASavepoint) {
    // With a transaction already open, the batch sets a savepoint instead and leaves the
    // transaction open.
    conn.Transaction().StartTransaction();
    cmd.ExecuteBatch(3, 0);
    EXPECT_EQ((std::vector<std::u16string>{u"start", u"savepoint bulk_savepoint"}), conn.Transaction().calls);
    EXPECT_TRUE(conn.Transaction().GetInTransaction());

    Batch().failExecute = true;
    // On failure only the work since the savepoint is rolled back; the outer transaction stays
    // open and the callback receives false.
    EXPECT_THROW(cmd.ExecuteBatch(1, 0), rtl::Exception);
    EXPECT_EQ((std::vector<std::u16string>{u"start", u"savepoint bulk_savepoint", u"savepoint bulk_savepoint",
                                           u"rollback to bulk_savepoint"}),
              conn.Transaction().calls);
    EXPECT_TRUE(conn.Transaction().GetInTransaction());
    EXPECT_EQ((std::vector<bool>{true, false}), after);
}

TEST_F(BatchTest, FailureRollsBackTheTransactionItStarted) {
    // Every command created from here on fails, including the batch command.
    conn.failNextBatch = true;
    ExpectMessage(u"execute failed", [&] { cmd.ExecuteBatch(3, 0); });
    // The transaction the batch started is rolled back, and the failure reaches the caller.
    EXPECT_EQ((std::vector<std::u16string>{u"start", u"rollback"}), conn.Transaction().calls);
    EXPECT_FALSE(conn.Transaction().GetInTransaction());
    EXPECT_EQ(std::vector<bool>{false}, after);
}

TEST_F(BatchTest, RefusalsTouchNoTransaction) {
    // Offset 1 plus 3 rows goes past the 3 values; zero rows and a negative offset are refused the
    // same way.
    ExpectMessage(u"Invalid batch parameters count", [&] { cmd.ExecuteBatch(3, 1); });
    ExpectMessage(u"Invalid batch parameters count", [&] { cmd.ExecuteBatch(0, 0); });
    ExpectMessage(u"Invalid batch parameters count", [&] { cmd.ExecuteBatch(1, -1); });
    cmd.SetSQL(u"select * from t");
    // A statement that IsValidBatchSQL rejects is refused too; none of these refusals creates the
    // batch command, opens a transaction or runs the callback.
    ExpectMessage(u"The SQL statement is not allowable for a bulk operation", [&] { cmd.ExecuteBatch(1, 0); });
    EXPECT_TRUE(conn.Transaction().calls.empty());
    EXPECT_EQ(nullptr, cmd.GetBatchCommand());
    EXPECT_TRUE(after.empty());
}

TEST_F(BatchTest, UnprepareReachesAPreparedBatchCommand) {
    cmd.ExecuteBatch(1, 0);
    // Prepare moves the owner's cursor state; the batch command is prepared separately.
    cmd.Prepare();
    EXPECT_EQ(core::csPrepared, cmd.state);
    Batch().Prepare();
    // Unprepare resets the owner and also the prepared batch command.
    cmd.Unprepare();
    EXPECT_EQ(core::csInactive, cmd.state);
    EXPECT_EQ(core::csInactive, Batch().state);
}

TEST(Connection, ExecCommandRunsAndFreesItsCommand) {
    StandInConnection conn;
    const int before = liveCommands;
    // ExecCommand creates a command through CreateCommand and destroys it whether it runs or
    // throws, so the live count returns to its earlier value both times.
    EXPECT_NO_THROW(conn.ExecCommand(u"delete from t"));
    EXPECT_EQ(before, liveCommands);
    conn.failNextBatch = true;
    EXPECT_THROW(conn.ExecCommand(u"delete from t"), rtl::Exception);
    EXPECT_EQ(before, liveCommands);

    class Bare : public StandInConnection {
    public:
        // Falls back to the base CreateCommand, which raises EAbstractError, so ExecCommand fails
        // before anything runs.
        std::unique_ptr<TVxCommand> CreateCommand() override { return TVxConnection::CreateCommand(); }
    };
    Bare bare;
    EXPECT_THROW(bare.ExecCommand(u"delete from t"), rtl::EAbstractError);
}

}  // namespace

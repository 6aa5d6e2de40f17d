/*
 * Runs TGDSCommand against a live database through the GDS fixture. The tests cover how statement
 * text is scanned into '?' markers and named parameters, how outputs of a RETURNING clause are
 * named, row counts, round trips of every type, procedure calls, cursor states, cancelling from
 * another thread, and batches. Each test connects first, builds commands with NewCommand on the
 * fixture's connection and transaction, sets parameters by name through Set, and checks stored
 * data with Scalar. Parameters can be read right after NewCommand, before any Prepare, because the
 * scan runs when the SQL is set.
 */
#include "interbase/gds_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "core/property_ids.h"
#include "interbase/client_error.h"
#include "interbase/qel_blob.h"
#include "interbase/qel_param_desc.h"
#include "rtl/text.h"
#include "tests/interbase/gds_fixture.h"
#include "tests/interbase/test_query_runner.h"

namespace {

using namespace ib;
using core::TParamDesc;
using rtl::Variant;

// Fixture helpers share connection_ and transaction_, so a command, its parameters and Scalar's
// query all see the same uncommitted work.
class GDSCommandTest : public kes::test::GDSFixture {
protected:
    // The connection and transaction are bound before SetSQL, so the command's parameter list
    // exists when NewCommand returns.
    std::unique_ptr<TGDSCommand> NewCommand(const std::u16string& sql) {
        auto cmd = std::make_unique<TGDSCommand>();
        cmd->SetConnection(connection_.get());
        cmd->SetTransaction(transaction_.get());
        cmd->SetSQL(sql);
        return cmd;
    }
    // Returns the driver's own descriptor type, which the tests need for GetItemValue and
    // SetValues on a parameter found by its scanned name.
    TQelParamDesc& Param(TGDSCommand& cmd, const std::u16string& name) {
        auto* p = cmd.Params().FindParam(name);
        EXPECT_NE(p, nullptr) << rtl::Utf16ToUtf8(name);
        return *static_cast<TQelParamDesc*>(p);
    }
    // A size of 0 leaves the descriptor's size as it is; string and byte parameters pass their
    // declared length instead.
    void Set(TGDSCommand& cmd, const std::u16string& name, core::TDataType type, const Variant& value, int size = 0) {
        TQelParamDesc& p = Param(cmd, name);
        p.SetParamType(core::pdInput);
        if (size) p.SetSize(size);
        p.SetDataType(type);
        p.SetValue(value);
    }
    // Returns the first column of the first row as UTF-8 text, or "<no row>" when there is none.
    // It runs on the test's own transaction, so it sees rows the test has not committed.
    std::string Scalar(const std::u16string& sql) {
        ib::TGDSCatalogQueryRunner runner;
        const auto rows = runner.Run(*connection_, *transaction_, sql, {});
        if (rows.empty() || rows[0].empty()) return "<no row>";
        return rtl::Utf16ToUtf8(rows[0][0].toString());
    }
};

// A colon inside a literal or a comment is not a marker, and the quoted marker :"B" yields the
// name B without its quotes.
TEST_F(GDSCommandTest, MarkersAndStatementKinds) {
    Connect(true);
    auto cmd = NewCommand(u"SELECT * FROM ALLTYPES WHERE I = :A AND S = :\"B\" AND C = ':X' /* :Y */");
    EXPECT_EQ(cmd->SQL(), u"SELECT * FROM ALLTYPES WHERE I = ? AND S = ? AND C = ':X' /* :Y */");
    ASSERT_EQ(cmd->Params().Count(), 2);
    EXPECT_EQ(cmd->Params().Items(0)->GetName(), u"A");
    EXPECT_EQ(cmd->Params().Items(1)->GetName(), u"B");
    EXPECT_EQ(cmd->ParsedSQLType(), core::qtSelect);
    // 34 follows from the text as written: counted from zero, the colon of :A is at 33 and the
    // name A is at 34.
    EXPECT_EQ(cmd->ParamsInfo().Items(0)->StartPosition, 34);

    // Inside an EXECUTE BLOCK body, :X names a local variable and not a marker, so the block has
    // no parameters.
    cmd = NewCommand(u"EXECUTE BLOCK AS DECLARE X INTEGER; BEGIN X = 1; SELECT :X FROM RDB$DATABASE INTO :X; END");
    EXPECT_EQ(cmd->ParsedSQLType(), core::qtExecuteBlock);
    EXPECT_EQ(cmd->Params().Count(), 0);

    // Three parameters come out: input A first, then one output per RETURNING value, and the dot
    // of ALLTYPES.I becomes an underscore in RET_ALLTYPES_I.
    cmd = NewCommand(u"INSERT INTO ALLTYPES (ID) VALUES (:A) RETURNING ID, ALLTYPES.I");
    EXPECT_EQ(cmd->ParsedSQLType(), core::qtInsertReturning);
    ASSERT_EQ(cmd->Params().Count(), 3);
    EXPECT_EQ(cmd->Params().Items(1)->GetName(), u"RET_ID");
    EXPECT_EQ(cmd->Params().Items(1)->GetParamType(), core::pdOutput);
    EXPECT_EQ(cmd->Params().Items(2)->GetName(), u"RET_ALLTYPES_I");

    // Text of blanks only is refused at Prepare with the driver's own message.
    cmd = NewCommand(u"   ");
    try {
        cmd->Prepare();
        FAIL();
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(e.message(), u"SQL statement cannot be empty");
    }
    // A cursor name that Firebird accepts as an identifier.
    EXPECT_LE(cmd->CursorName().size(), 31u);
}

// The markers of a statement are its inputs wherever they stand, in a RETURNING clause too, and come first; the
// clause's values are outputs named after them, only where the engine reads a RETURNING clause. A quoted marker
// name holds a doubled quote as one quote, and is found by that name.
TEST_F(GDSCommandTest, MarkersAroundReturningAndQuotedMarkerNames) {
    // Each row gives the text as written, the text the server gets, the parsed type and the
    // parameters in order. Inputs stay pdUnknown until they are set. The word returning used as an
    // alias is not a clause: "delete from T returning where" stays qtDelete. An output is named
    // from its expression with markers and punctuation dropped, so cast(:p as varchar(5)) gives
    // RET_cast_as_varchar_5.
    Connect(true);
    struct Case {
        std::u16string sql, server;
        core::TParsedSQLType type;
        std::vector<std::pair<std::u16string, core::TParamDirection>> params;
    };
    const Case cases[] = {
        {u"select 'a' as returning, 'b' from rdb$database", u"select 'a' as returning, 'b' from rdb$database",
         core::qtSelect, {}},
        {u"select 'a' returning, cast(:p as varchar(5)) from rdb$database",
         u"select 'a' returning, cast(? as varchar(5)) from rdb$database", core::qtSelect, {{u"p", core::pdUnknown}}},
        {u"update T set S = :s where ID = -1 returning S, cast(:p as varchar(5)), :\"q\"\"\" || T.\"a\"\"b\"",
         u"update T set S = ? where ID = -1 returning S, cast(? as varchar(5)), ? || T.\"a\"\"b\"",
         core::qtInsertReturning,
         {{u"s", core::pdUnknown},
          {u"p", core::pdUnknown},
          {u"q\"", core::pdUnknown},
          {u"RET_S", core::pdOutput},
          {u"RET_cast_as_varchar_5", core::pdOutput},
          {u"RET_T_a\"b", core::pdOutput}}},
        {u"delete from T returning where ID = :id", u"delete from T returning where ID = ?", core::qtDelete,
         {{u"id", core::pdUnknown}}},
        {u"delete from T returning returning ID", u"delete from T returning returning ID", core::qtInsertReturning,
         {{u"RET_ID", core::pdOutput}}},
        {u"select cast(:\"a\"\"b\" as varchar(5)), :\"\"\"\" from rdb$database",
         u"select cast(? as varchar(5)), ? from rdb$database", core::qtSelect,
         {{u"a\"b", core::pdUnknown}, {u"\"", core::pdUnknown}}},
    };
    // Each case on its own: one that fails does not hide the next.
    auto check = [&](const Case& k) {
        auto cmd = NewCommand(k.sql);
        EXPECT_EQ(k.server, cmd->SQL());
        EXPECT_EQ(k.type, cmd->ParsedSQLType());
        // ASSERT returns from the lambda alone, so a count mismatch skips only this case's name
        // checks.
        ASSERT_EQ(static_cast<int>(k.params.size()), cmd->Params().Count());
        for (std::size_t i = 0; i < k.params.size(); ++i) {
            EXPECT_EQ(k.params[i].first, cmd->Params().Items(static_cast<int>(i))->GetName()) << i;
            EXPECT_EQ(k.params[i].second, cmd->Params().Items(static_cast<int>(i))->GetParamType()) << i;
        }
    };
    for (const Case& k : cases) {
        // Each failure reports the SQL of its case.
        SCOPED_TRACE(rtl::Utf16ToUtf8(k.sql));
        check(k);
    }
    // Each quoted name finds its parameter, and the value set by that name reaches the engine: in the values and
    // in the RETURNING clause.
    auto cmd = NewCommand(u"insert into ALLTYPES (ID, VU) values (:\"I\"\"D\", :\"a\"\"b\") "
                          u"returning VU || cast(:\"A\" as varchar(5)), ID + cast(:\"\"\"\" as integer)");
    // Each parameter is found by its name with the doubled quote read as one: I"D, a"b, and a name
    // that is a lone quote.
    Set(*cmd, u"I\"D", core::dtInt32, Variant(7));
    Set(*cmd, u"a\"b", core::dtString, Variant::FromUString(u"x"), 5);
    Set(*cmd, u"A", core::dtString, Variant::FromUString(u"y"), 5);
    Set(*cmd, u"\"", core::dtInt32, Variant(100));
    cmd->Execute();
    // The output name drops the marker of cast(:"A" …). The value 'x' || 'y' reads "xy", and ID +
    // 100 gives 7 + 100 = 107.
    EXPECT_EQ(u"xy", Param(*cmd, u"RET_VU_cast_as_varchar_5").GetItemValue(0).toString());
    EXPECT_EQ(107, Param(*cmd, u"RET_ID_cast_as_integer").GetItemValue(0).toInt32());
    EXPECT_EQ("x", Scalar(u"select VU from ALLTYPES where ID = 7"));
}

// Whether a statement has a RETURNING clause is what the engine makes of it: the engine runs a statement with one as a
// procedure call (its type after prepare). Every combination of statement heads, aliases and values named RETURNING
// or not, and RETURNING tails, that the engine prepares: the parsed type agrees with the engine's type, and the
// outputs the scan names are never more than the engine describes.
TEST_F(GDSCommandTest, ReturningClausesAreWhereTheEngineReadsThem) {
    // The table has a real column named RETURNING, so a quoted "RETURNING" in heads and tails
    // names something the engine can prepare.
    exec({"CREATE TABLE T (ID INTEGER, S VARCHAR(10), \"RETURNING\" INTEGER)"});
    Connect(true);
    // {a} stands for an alias and {v} for a value. Heads such as "insert into T default values"
    // have neither, so their combinations repeat the same statement.
    const std::vector<std::string> heads = {
        "update T{a} set S = 'x' where ID = {v}",
        "update T{a} set S = {v}",
        "update T{a} set \"RETURNING\" = {v}",
        "delete from T{a} where ID = {v}",
        "delete from T{a}",
        "insert into T (ID) values ({v})",
        "insert into T (ID) select {v} from RDB$DATABASE{a}",
        "insert into T (ID) select {v}{a} from RDB$DATABASE",
        "update or insert into T (ID) values ({v}) matching (ID)",
        "merge into T{a} using RDB$DATABASE{a} on 1 = 0 when not matched then insert (ID) values ({v})",
        "merge into T{a} using (select 1 x from RDB$DATABASE){a} on 1 = 0 when matched then delete",
        "update T{a} set S = 'x' order by ID desc rows 1",
        "insert into T default values",
        "insert into T (ID) select ID from (select 1 ID from RDB$DATABASE){a}",
        "insert into T (ID) select a.ID from T{a} left join T b on 1 = 0",
        "insert into T (ID) select ID from T{a} where ID = {v}",
        "update T{a} set S = 'x' where S like {v}",
        "update T{a} set S = case when 1 = {v} then 'a' else 'b' end",
        "delete from T{a} where ID in ({v})",
        "update T{a} set S = 'x' where ID = {v} or ID is null",
        "delete from T{a} where ID between 1 and {v}",
        "select {v}{a} from RDB$DATABASE{a}",
        "execute block returns (r integer) as begin insert into T (ID) values ({v}) returning ID into r; suspend; end",
    };
    const std::vector<std::string> aliases = {"", " returning", " as returning", " x", " \"RETURNING\""};
    const std::vector<std::string> values = {"1", "returning", "\"RETURNING\"", "-1", "(1)", "'returning'",
                                             "cast(:v as integer)"};
    const std::vector<std::string> tails = {"",
                                            " returning ID",
                                            " returning returning",
                                            " returning returning, ID",
                                            " returning returning ID",
                                            " returning returning returning",
                                            " returning ID returning",
                                            " returning left(S, 1)",
                                            " returning -ID",
                                            " returning (ID)",
                                            " returning ID, 'returning'",
                                            " returning returning.ID",
                                            " returning \"RETURNING\"",
                                            " returning",
                                            " returning returning.ID, S returning",
                                            " returning ID as returning",
                                            " returning S || cast(:p as varchar(5))",
                                            " returning returning returning ID",
                                            " returning null",
                                            " returning ID;",
                                            " -- returning ID",
                                            " /* returning */ returning ID"};
    int withClause = 0, withoutClause = 0;
    // 23 heads × 5 aliases × 7 values × 22 tails build 17710 statements. Each one the engine
    // accepts is prepared and compared with the scan.
    for (const auto& head : heads)
        for (const auto& alias : aliases)
            for (const auto& value : values)
                for (const auto& tail : tails) {
                    std::string sql = head;
                    // Every occurrence is replaced, because the merge heads carry {a} twice.
                    for (std::size_t at; (at = sql.find("{a}")) != std::string::npos;) sql.replace(at, 3, alias);
                    for (std::size_t at; (at = sql.find("{v}")) != std::string::npos;) sql.replace(at, 3, value);
                    sql += tail;
                    auto cmd = NewCommand(rtl::Utf8ToUtf16(sql));
                    // The parsed type and the count of named outputs are taken before Prepare, so
                    // they show what the scan alone decided.
                    const bool parsed = cmd->ParsedSQLType() == core::qtInsertReturning;
                    int named = 0;
                    for (int i = 0; i < cmd->Params().Count(); ++i)
                        named += cmd->Params().Items(i)->GetParamType() == core::pdOutput;
                    try {
                        cmd->Prepare();
                    } catch (const rtl::Exception&) {
                        continue;  // not a statement
                    }
                    // The engine's verdict is a procedure-call type after prepare. Statements that
                    // begin with "execute" are left out of it, so an EXECUTE BLOCK head always
                    // counts as having no clause, whatever type the engine gives it.
                    const bool engine = cmd->GetSQLType() == stExecProcedure && sql.rfind("execute", 0) != 0;
                    EXPECT_EQ(engine, parsed) << sql;
                    if (engine) {
                        // The scan may name fewer outputs than the engine describes, but naming
                        // more would bind outputs the statement lacks.
                        EXPECT_LE(named, cmd->StatementOutputCount()) << sql;
                    }
                    // The counts prove that the combinations reach both verdicts in large numbers,
                    // so the agreement check is not vacuous.
                    ++(engine ? withClause : withoutClause);
                }
    // The table reaches both kinds of statement.
    EXPECT_GT(withClause, 1000);
    EXPECT_GT(withoutClause, 1000);
}

// Counts are taken over this sequence: five inserts of one row each; an update of IDs 1 to 3 (3
// rows); a delete of IDs 4 and 5 (2 rows); a block that updates the 3 remaining rows; and DDL,
// which counts 0.
TEST_F(GDSCommandTest, RowCountsAndPlan) {
    Connect(false);
    auto ins = NewCommand(u"INSERT INTO ALLTYPES (ID, I) VALUES (:ID, :I)");
    for (int id = 1; id <= 5; ++id) {
        Set(*ins, u"ID", core::dtInt32, Variant(id));
        Set(*ins, u"I", core::dtInt32, Variant(id * 10));
        ins->Execute();
        EXPECT_EQ(ins->RowsInserted(), 1);
    }
    auto upd = NewCommand(u"UPDATE ALLTYPES SET S = 1 WHERE ID <= 3");
    upd->Prepare();
    // The plan is available after Prepare and names the table it scans.
    EXPECT_NE(upd->GetPlan().find(u"ALLTYPES"), std::u16string::npos);
    upd->Execute();
    Variant v;
    upd->GetProp(core::prRowsAffected, v);
    EXPECT_EQ(v.toInt32(), 3);
    // The count is read both through the generic prRowsAffected and through the driver's own
    // prRowsUpdated property.
    upd->GetProp(prRowsUpdated, v);
    EXPECT_EQ(v.toInt32(), 3);
    auto del = NewCommand(u"DELETE FROM ALLTYPES WHERE ID > 3");
    del->Execute();
    EXPECT_EQ(del->RowsAffected(), 2);
    EXPECT_EQ(del->RowsDeleted(), 2);
    auto block = NewCommand(u"EXECUTE BLOCK AS BEGIN UPDATE ALLTYPES SET I = 0; END");
    block->Execute();
    // Rows changed inside an EXECUTE BLOCK are counted for the block.
    EXPECT_EQ(block->RowsAffected(), 3);
    auto ddl = NewCommand(u"CREATE TABLE T2 (X INTEGER)");
    ddl->Execute();
    EXPECT_EQ(ddl->RowsAffected(), 0);
}

// Every type goes in through input parameters and comes back through RETURNING outputs.
TEST_F(GDSCommandTest, EveryTypeRoundTripsThroughParameters) {
    // Both connection kinds run in turn. IDs 1 to 4 differ between passes, and each pass ends in a
    // rollback.
    for (bool unicode : {true, false}) {
        SCOPED_TRACE(unicode ? "unicode" : "ansi");
        Connect(unicode);
        // With BCD off and FMTBCD on, numeric values arrive as BCD, which the checks read through
        // toBcd. These properties are set before the command is created.
        connection_->SetProp(core::prEnableBCD, Variant(false));
        connection_->SetProp(core::prEnableFMTBCD, Variant(true));
        connection_->SetProp(prEnableMemos, Variant(true));
        auto cmd = NewCommand(
            u"INSERT INTO ALLTYPES (ID, S, I, BI, N9, N18, D9, F, DP, DT, TM, TS, C, VU, VW, VO, BT, BB, B) "
            u"VALUES (:ID, :S, :I, :BI, :N9, :N18, :D9, :F, :DP, :DT, :TM, :TS, :C, :VU, :VW, :VO, :BT, :BB, :B) "
            u"RETURNING S, I, BI, N9, N18, D9, F, DP, DT, TM, TS, C, VU, VW, VO, BT, BB, B");
        // é is two UTF-8 bytes and the emoji a surrogate pair in UTF-16 and four bytes in UTF-8,
        // so lengths differ between the encodings.
        const std::u16string text = u"h\u00e9llo \U0001F600 w";
        Set(*cmd, u"ID", core::dtInt32, Variant(unicode ? 1 : 2));
        Set(*cmd, u"S", core::dtInt16, Variant(std::int16_t{-123}));
        Set(*cmd, u"I", core::dtInt32, Variant(std::int32_t{2000000000}));
        // Near the top of the 64-bit range, a path through double would lose digits here.
        Set(*cmd, u"BI", core::dtInt64, Variant(std::int64_t{9000000000000000000}));
        Set(*cmd, u"N9", core::dtBCD, Variant::FromBcd(rtl::StrToBcd(u"123456.789")));
        Set(*cmd, u"N18", core::dtBCD, Variant::FromBcd(rtl::StrToBcd(u"-12345678901234.5678")));
        Set(*cmd, u"D9", core::dtBCD, Variant::FromBcd(rtl::StrToBcd(u"0.05")));
        Set(*cmd, u"F", core::dtFloat, Variant(1.5));
        Set(*cmd, u"DP", core::dtFloat, Variant(-2.25e100));
        // 1850 lies before Firebird's day zero of 17 November 1858, so the stored day number is
        // negative.
        Set(*cmd, u"DT", core::dtDate, Variant::FromDate(rtl::EncodeDate(1850, 3, 4)));
        // Milliseconds fit the engine's ten-thousandths of a second. The check allows 1e-9 of a
        // day for the double encoding.
        Set(*cmd, u"TM", core::dtTime, Variant::FromDate(rtl::EncodeTime(23, 59, 58, 123)));
        // A leap day combined with a time of day.
        Set(*cmd, u"TS", core::dtDateTime,
            Variant::FromDate(rtl::EncodeDate(2024, 2, 29) + rtl::EncodeTime(12, 34, 56, 789)));
        Set(*cmd, u"C", core::dtString, Variant::FromUString(u"ab"), 10);
        Set(*cmd, u"VU", core::dtWideString, Variant::FromUString(text), 40);
        Set(*cmd, u"VW", core::dtWideString, Variant::FromUString(u"caf\u00e9"), 20);
        // Zero bytes inside and at the end must survive, so octets are not handled as terminated
        // text.
        Set(*cmd, u"VO", core::dtVarBytes, Variant::FromBytes({0, 1, 2, 255, 0}), 16);
        Set(*cmd, u"BT", core::dtWideMemo, Variant::FromUString(text));
        Set(*cmd, u"BB", core::dtBlob, Variant::FromBytes({9, 8, 7}));
        Set(*cmd, u"B", core::dtBoolean, Variant(true));
        cmd->Execute();

        // Each RETURNING value is an output named RET_ plus its column; item 0 is the value of the
        // single row.
        auto out = [&](const char16_t* name) { return Param(*cmd, std::u16string(u"RET_") + name).GetItemValue(0); };
        EXPECT_EQ(out(u"S").toInt32(), -123);
        EXPECT_EQ(out(u"I").toInt32(), 2000000000);
        EXPECT_EQ(out(u"BI").toInt64(), 9000000000000000000);
        EXPECT_EQ(rtl::BcdToStr(out(u"N9").toBcd()), u"123456.789");
        EXPECT_EQ(rtl::BcdToStr(out(u"N18").toBcd()), u"-12345678901234.5678");
        EXPECT_EQ(rtl::BcdToStr(out(u"D9").toBcd()), u"0.05");
        EXPECT_DOUBLE_EQ(out(u"F").toDouble(), 1.5);
        EXPECT_DOUBLE_EQ(out(u"DP").toDouble(), -2.25e100);
        EXPECT_DOUBLE_EQ(out(u"DT").toDateTime(), rtl::EncodeDate(1850, 3, 4));
        EXPECT_NEAR(out(u"TM").toDateTime(), rtl::EncodeTime(23, 59, 58, 123), 1e-9);
        EXPECT_NEAR(out(u"TS").toDateTime(), rtl::EncodeDate(2024, 2, 29) + rtl::EncodeTime(12, 34, 56, 789), 1e-8);
        // C comes back padded to its declared length, so trailing blanks are trimmed before
        // comparing.
        EXPECT_EQ(rtl::TrimRight(out(u"C").toString()), u"ab");
        EXPECT_EQ(out(u"VU").toString(), text);
        EXPECT_EQ(out(u"VW").toString(), u"caf\u00e9");
        EXPECT_EQ(out(u"VO").bytes(), (Variant::Bytes{0, 1, 2, 255, 0}));
        EXPECT_EQ(out(u"BB").bytes(), (Variant::Bytes{9, 8, 7}));
        EXPECT_EQ(out(u"BT").toString(), text);
        EXPECT_TRUE(out(u"B").toBool());

        // Nulls travel too.
        auto nulls = NewCommand(u"INSERT INTO ALLTYPES (ID, I, VU, BB, TS) VALUES (:ID, :I, :VU, :BB, :TS) "
                                u"RETURNING I, VU, BB, TS");
        // Each null is sent with its type, and each output reads back as null, blobs and
        // timestamps included.
        Set(*nulls, u"ID", core::dtInt32, Variant(unicode ? 3 : 4));
        Set(*nulls, u"I", core::dtInt32, Variant::Null());
        Set(*nulls, u"VU", core::dtWideString, Variant::Null(), 10);
        Set(*nulls, u"BB", core::dtBlob, Variant::Null());
        Set(*nulls, u"TS", core::dtDateTime, Variant::Null());
        nulls->Execute();
        for (const char16_t* n : {u"RET_I", u"RET_VU", u"RET_BB", u"RET_TS"})
            EXPECT_TRUE(Param(*nulls, n).GetNull()) << rtl::Utf16ToUtf8(n);
        // Rolling back keeps the two passes from depending on each other's rows.
        transaction_->Rollback();
    }
}

// pdInputOutput parameters are sent as inputs too. N9 has three decimals, so 42.5 reads back as
// 42.500.
TEST_F(GDSCommandTest, InputOutputParametersReachTheServerIntact) {
    Connect(true);
    auto cmd = NewCommand(u"INSERT INTO ALLTYPES (ID, DT, N9) VALUES (:ID, :DT, :N9)");
    Set(*cmd, u"ID", core::dtInt32, Variant(7));
    Set(*cmd, u"DT", core::dtDate, Variant::FromDate(rtl::EncodeDate(2001, 9, 11)));
    Set(*cmd, u"N9", core::dtBCD, Variant::FromBcd(rtl::StrToBcd(u"42.5")));
    Param(*cmd, u"DT").SetParamType(core::pdInputOutput);
    Param(*cmd, u"N9").SetParamType(core::pdInputOutput);
    cmd->Execute();
    EXPECT_EQ(Scalar(u"SELECT DT FROM ALLTYPES WHERE ID = 7"), "2001-09-11");
    EXPECT_EQ(Scalar(u"SELECT N9 FROM ALLTYPES WHERE ID = 7"), "42.500");
}

// The output is declared before the two inputs. The inputs still fill the two markers in their own
// order, and the output receives the procedure's first value: 4 + 5 = 9.
TEST_F(GDSCommandTest, OutputDeclaredBeforeInputMapsCorrectly) {
    Connect(true);
    auto cmd = NewCommand(u"EXECUTE PROCEDURE ADDUP(?, ?)");
    TParamDesc* out = cmd->AddParam();
    out->SetName(u"SUMMED");
    out->SetParamType(core::pdOutput);
    out->SetDataType(core::dtInt32);
    for (int v : {4, 5}) {
        TParamDesc* in = cmd->AddParam();
        in->SetParamType(core::pdInput);
        in->SetDataType(core::dtInt32);
        in->SetValue(Variant(v));
    }
    cmd->Execute();
    EXPECT_EQ(out->GetValue().toInt32(), 9);
}

TEST_F(GDSCommandTest, SinglePrecisionOutputsReadBackAsNumbers) {
    exec({"CREATE PROCEDURE HALVES (A INTEGER) RETURNS (H FLOAT, R FLOAT) AS BEGIN H = A / 2.0; R = -H; END"});
    Connect(true);
    auto cmd = NewCommand(u"EXECUTE PROCEDURE HALVES(?)");
    TParamDesc* in = cmd->AddParam();
    in->SetParamType(core::pdInput);
    in->SetDataType(core::dtInt32);
    in->SetValue(Variant(3));
    TParamDesc* out = cmd->AddParam();
    out->SetParamType(core::pdOutput);
    out->SetDataType(core::dtSingle);
    TParamDesc* result = cmd->AddParam();
    result->SetParamType(core::pdResult);
    result->SetDataType(core::dtSingle);
    cmd->Execute();
    EXPECT_EQ(out->GetValue().toDouble(), 1.5);
    EXPECT_EQ(result->GetValue().toDouble(), -1.5);
}

// A single-precision input takes the single of its double where the single's range holds it; beyond the largest single
// it is refused, as the engine refuses such a cast, and nothing is stored.
TEST_F(GDSCommandTest, SingleInputsBeyondTheLargestSingleAreRefused) {
    Connect(true);
    // The first value is the largest single exactly, as a double. 1e300 and −3.41e38 exceed it in
    // magnitude. The stored row comes from the first pass, so the later checks find it unchanged.
    for (const double value : {3.4028234663852886e38, 1e300, -3.41e38}) {
        SCOPED_TRACE(value);
        auto cmd = NewCommand(u"UPDATE OR INSERT INTO ALLTYPES (ID, F) VALUES (1, :F) MATCHING (ID)");
        Set(*cmd, u"F", core::dtSingle, Variant(value));
        // The comparison uses the magnitude, so negative values beyond the range are refused as
        // well.
        if (std::fabs(value) <= 3.4028234663852886e38) {
            cmd->Execute();
            EXPECT_EQ("3.4028235e+38", Scalar(u"SELECT F FROM ALLTYPES WHERE ID = 1"));
            continue;
        }
        try {
            cmd->Execute();
            ADD_FAILURE() << "stored " << Scalar(u"SELECT F FROM ALLTYPES WHERE ID = 1");
        } catch (const rtl::Exception& e) {
            EXPECT_NE(std::u16string::npos, e.message().find(u"out of the range of a single")) << e.what();
        }
        EXPECT_EQ("3.4028235e+38", Scalar(u"SELECT F FROM ALLTYPES WHERE ID = 1"));
    }
}

TEST_F(GDSCommandTest, ProcedureCallsByName) {
    Connect(true);
    auto cmd = NewCommand(u"");
    // Given "addup" in lower case, the call resolves to ADDUP. It names the inputs after the
    // procedure's parameters (A, B) and appends the procedure's two outputs, which makes four
    // parameters.
    cmd->CreateProcCall(u"addup", true, false);
    EXPECT_EQ(cmd->UserSQL(), u"EXECUTE PROCEDURE ADDUP(:A, :B)");
    EXPECT_EQ(cmd->SQL(), u"EXECUTE PROCEDURE ADDUP(?, ?)");
    ASSERT_EQ(cmd->Params().Count(), 4);
    EXPECT_EQ(cmd->Params().Items(2)->GetName(), u"SUMMED");
    EXPECT_EQ(cmd->Params().Items(2)->GetParamType(), core::pdOutput);
    cmd->Params().Items(0)->SetValue(Variant(20));
    cmd->Params().Items(1)->SetValue(Variant(22));
    cmd->Execute();
    // 20 + 22 = 42, and the second output is the procedure's text for that sum.
    EXPECT_EQ(cmd->Params().Items(2)->GetValue().toInt32(), 42);
    EXPECT_EQ(cmd->Params().Items(3)->GetValue().toString(), u"sum 42");
}

// A selectable procedure fetched row by row into an output parameter; the end is sticky.
TEST_F(GDSCommandTest, SelectableProcedureRowByRow) {
    Connect(true);
    auto series = NewCommand(u"");
    // The selectable form lists only the inputs, so K is added by hand to receive the fetched
    // column.
    series->CreateProcCall(u"SERIES", true, true);
    EXPECT_EQ(series->SQL(), u"SELECT * FROM SERIES(?)");
    ASSERT_EQ(series->Params().Count(), 1);
    series->Params().Items(0)->SetValue(Variant(3));
    TParamDesc* k = series->AddParam();
    k->SetName(u"K");
    k->SetParamType(core::pdOutput);
    k->SetDataType(core::dtInt32);
    series->Prepare();
    series->Execute();
    // csExecuted means rows may remain. After the last row the state turns to csExecuting, and it
    // stays there until Close.
    EXPECT_EQ(series->GetCursorState(), core::csExecuted);
    for (int expected = 1; expected <= 3; ++expected) {
        ASSERT_TRUE(series->ExecuteNext()) << "row " << expected;
        EXPECT_EQ(k->GetValue().toInt32(), expected);
        EXPECT_EQ(series->GetCursorState(), core::csExecuted);
    }
    EXPECT_FALSE(series->ExecuteNext());
    EXPECT_EQ(series->GetCursorState(), core::csExecuting) << "the end stays reached until the statement is finished";
    EXPECT_EQ(k->GetValue().toInt32(), 3) << "the end reads nothing into the outputs";
    EXPECT_FALSE(series->ExecuteNext());
    EXPECT_FALSE(series->Executing());
    // A new value and Execute after the end fetch nothing: the command still holds its finished
    // cursor.
    series->Params().Items(0)->SetValue(Variant(5));
    series->Execute();
    EXPECT_EQ(series->GetCursorState(), core::csExecuting) << "Execute returns at once after the end";
    EXPECT_FALSE(series->ExecuteNext());

    // Finishing the statement ends the sticky end: the next run starts from the first row.
    series->Close();
    EXPECT_EQ(series->GetCursorState(), core::csInactive);
    series->Prepare();
    series->Execute();
    int rows = 0;
    while (series->ExecuteNext()) EXPECT_EQ(k->GetValue().toInt32(), ++rows);
    EXPECT_EQ(rows, 5);
    EXPECT_FALSE(series->ExecuteNext());

    auto insert = NewCommand(u"INSERT INTO ALLTYPES (ID) VALUES (1)");
    insert->Prepare();
    insert->Execute();
    // EQelError is caught first, so a client error is told apart from the driver's own refusal,
    // which comes as a plain rtl::Exception.
    try {
        insert->ExecuteNext();
        FAIL() << "a statement without rows has no next row";
    } catch (const EQelError&) {
        FAIL() << "refused before any client call";
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(e.message(), u"Can't execute statement that doesn't return dataset");
    }
    // The command was never executed, so ExecuteNext finds no open cursor and is refused.
    auto idle = NewCommand(u"SELECT K FROM SERIES(2)");
    try {
        idle->ExecuteNext();
        FAIL() << "a statement that was not executed has no cursor";
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(e.message(), u"Cursor must be opened");
    }
}

// BreakExec from another thread ends a fetch that the server is still working on with the
// client's cancel error; the connection stays usable.
TEST_F(GDSCommandTest, BreakExecDuringAFetch) {
    // The second row comes only after a loop that ends by itself after 30 seconds.
    exec({"CREATE PROCEDURE SLOW_ROWS RETURNS (K INTEGER) AS DECLARE T0 TIMESTAMP; BEGIN "
          "K = 1; SUSPEND; T0 = CAST('NOW' AS TIMESTAMP); "
          "WHILE (DATEDIFF(SECOND FROM T0 TO CAST('NOW' AS TIMESTAMP)) < 30) DO K = K + 0; "
          "K = 2; SUSPEND; END"});
    Connect(true);
    auto slow = NewCommand(u"SELECT K FROM SLOW_ROWS");
    TParamDesc* k = slow->AddParam();
    k->SetName(u"K");
    k->SetParamType(core::pdOutput);
    k->SetDataType(core::dtInt32);
    slow->Prepare();
    // With nothing running, BreakExec neither throws nor disturbs the later Execute.
    slow->BreakExec();  // nothing runs: nothing happens
    slow->Execute();
    // The first row comes before the loop, so only the second fetch waits on the server.
    ASSERT_TRUE(slow->ExecuteNext());
    EXPECT_EQ(k->GetValue().toInt32(), 1);

    std::atomic<bool> done{false};
    std::atomic<int> breaks{0};
    // The breaker polls every 50 ms and calls BreakExec only while a call runs. A race with the
    // fetch ending is swallowed.
    std::thread breaker([&] {
        while (!done.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (!slow->Executing()) continue;
            try {
                slow->BreakExec();
                ++breaks;
            } catch (...) {
                // The fetch may have ended between the test and the call.
            }
        }
    });
    const auto start = std::chrono::steady_clock::now();
    std::int32_t error = 0;
    try {
        slow->ExecuteNext();
    } catch (const EQelError& e) {
        error = e.errorNumber();
    }
    // The breaker is stopped and joined before breaks is read, so the count is final.
    done = true;
    breaker.join();
    EXPECT_EQ(error, isc_cancelled);
    EXPECT_GE(breaks.load(), 1);
    // The loop lasts 30 seconds, so an end in under 20 seconds proves the fetch was cancelled and
    // not finished.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << "the fetch was not cut short";
    EXPECT_FALSE(slow->Executing());
    // The same connection then runs a query, and the top row of SERIES(2) in descending order is
    // 2.
    EXPECT_EQ(Scalar(u"SELECT K FROM SERIES(2) ORDER BY K DESC"), "2");
}

// A packaged procedure of the same name is not the procedure a call names.
TEST_F(GDSCommandTest, ProcedureCallIgnoresPackagedNamesakes) {
    // The packaged ADDUP takes three inputs and multiplies them. The call must still list A and B
    // and return 2 + 3 = 5 from the standalone procedure.
    exec({"CREATE PACKAGE PK AS BEGIN PROCEDURE ADDUP (X INTEGER, Y INTEGER, Z INTEGER) RETURNS (W INTEGER); END",
          "CREATE PACKAGE BODY PK AS BEGIN PROCEDURE ADDUP (X INTEGER, Y INTEGER, Z INTEGER) RETURNS (W INTEGER) AS "
          "BEGIN W = X * Y * Z; END END"});
    Connect(true);
    auto cmd = NewCommand(u"");
    cmd->CreateProcCall(u"ADDUP", true, false);
    EXPECT_EQ(cmd->UserSQL(), u"EXECUTE PROCEDURE ADDUP(:A, :B)");
    ASSERT_EQ(cmd->Params().Count(), 4);
    cmd->Params().Items(0)->SetValue(Variant(2));
    cmd->Params().Items(1)->SetValue(Variant(3));
    cmd->Execute();
    EXPECT_EQ(cmd->Params().Items(2)->GetValue().toInt32(), 5);
}

TEST_F(GDSCommandTest, RowCountsReadLateAreThoseOfTheLastExecution) {
    Connect(false);
    auto ins = NewCommand(u"INSERT INTO ALLTYPES (ID) VALUES (:ID)");
    for (int id = 1; id <= 3; ++id) {
        Set(*ins, u"ID", core::dtInt32, Variant(id));
        ins->Execute();
    }
    auto upd = NewCommand(u"UPDATE ALLTYPES SET S = 1");
    upd->Prepare();
    upd->Execute();
    // The statement still answers after its transaction ended.
    transaction_->Commit();
    // The counts were kept on the command, so they remain readable after the commit ended their
    // transaction.
    EXPECT_EQ(upd->RowsUpdated(), 3);
    EXPECT_EQ(upd->RowsAffected(), 3);
    transaction_->StartTransaction();

    // Counts nobody read before the statement was released are kept.
    upd->Execute();
    // Unprepare releases the statement but keeps the last execution's counts.
    upd->Unprepare();
    EXPECT_EQ(upd->RowsAffected(), 3);

    // A statement the command prepares for one execution only.
    auto del = NewCommand(u"DELETE FROM ALLTYPES WHERE ID = 3");
    // Executing without Prepare prepares the statement, runs it and releases it, yet the count of
    // 1 stays readable.
    del->Execute();
    EXPECT_FALSE(del->GetPrepared());
    EXPECT_EQ(del->RowsDeleted(), 1);

    // A later execution's counts replace those nobody read.
    upd->Prepare();
    upd->Execute();
    auto none = NewCommand(u"UPDATE ALLTYPES SET S = 2 WHERE ID > 100");
    none->Prepare();
    none->Execute();
    // Only IDs 1 and 2 remain after the delete, so the update now counts 2. The other command's
    // count of 0 does not leak into it.
    upd->Execute();
    Variant v;
    upd->GetProp(core::prRowsAffected, v);
    EXPECT_EQ(v.toInt32(), 2);
    EXPECT_EQ(none->RowsAffected(), 0);
}

TEST_F(GDSCommandTest, TooLongTextIsRefused) {
    Connect(true);
    auto cmd = NewCommand(u"INSERT INTO ALLTYPES (ID, BT) VALUES (1, :T)");
    // 20000 characters of three UTF-8 bytes each: 60000 bytes, more than one CHAR value can hold. The refusal
    // names the client's limit and the value's bytes.
    Set(*cmd, u"T", core::dtWideString, Variant::FromUString(std::u16string(20000, u'\u20ac')), 20000);
    // The length is refused at Execute, before the value is bound.
    try {
        cmd->Execute();
        FAIL();
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(e.message(), u"A parameter value of 60000 bytes is longer than the 32767 bytes the client binds for "
                               u"one value. Use a blob parameter instead.");
    }
}

TEST_F(GDSCommandTest, ErrorsComeFromTheClient) {
    Connect(false);
    auto cmd = NewCommand(u"SELECT NOPE FROM ALLTYPES");
    // A failed prepare leaves the command unprepared, so a later Prepare starts from nothing.
    EXPECT_THROW(cmd->Prepare(), EQelError);
    EXPECT_FALSE(cmd->GetPrepared());
    auto div = NewCommand(u"EXECUTE BLOCK AS DECLARE R INTEGER; BEGIN R = 1 / 0; END");
    // A division by zero at run time fails Execute with the client's error and leaves no open
    // cursor.
    EXPECT_THROW(div->Execute(), EQelError);
    EXPECT_EQ(div->GetCursorState(), core::csInactive);
}

// A fetch that fails at the third row leaves no statement behind: the command prepares again, and
// destroying it keeps no statement on the server.
TEST_F(GDSCommandTest, FailedFetchReleasesTheStatement) {
    Connect(false);
    // The count is taken in a separate transaction, committed after each read.
    const auto statements = [&] {
        TGDSTransaction fresh;  // the monitoring tables hold still within one transaction
        fresh.AddConnection(connection_.get());
        fresh.StartTransaction();
        const std::string n = kes::test::QueryText(
            *connection_, fresh, "SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION");
        fresh.Commit();
        return n;
    };
    const std::string before = statements();
    {
        // SERIES(3) yields K = 1, 2, 3, so the third fetch divides by zero. The fetch fails on the
        // server after two good rows.
        auto cmd = NewCommand(u"SELECT 1 / (K - 3) FROM SERIES(3)");
        TParamDesc* q = cmd->AddParam();  // the fetched column
        q->SetParamType(core::pdOutput);
        q->SetDataType(core::dtInt32);
        // The second round shows that the command prepares and runs again after the failed fetch.
        // A handle of 0 means the failed statement was released.
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            cmd->Prepare();
            cmd->Execute();
            EXPECT_TRUE(cmd->ExecuteNext());
            EXPECT_TRUE(cmd->ExecuteNext());
            EXPECT_THROW(cmd->ExecuteNext(), EQelError);
            EXPECT_EQ(cmd->GetCursorState(), core::csInactive);
            EXPECT_EQ(cmd->GetStmtHandle(), 0u);
        }
        // The command is destroyed while prepared and executed, so the final count checks that
        // destruction frees the statement.
        cmd->Prepare();
        cmd->Execute();
    }
    EXPECT_EQ(statements(), before);
}

// The client keeps no address of a statement's handle: when it drops the attachment behind the driver's back (as it
// does at its shutdown), it writes nothing into the driver's memory, which may have gone by then.
TEST_F(GDSCommandTest, TheClientNeverWritesIntoTheStatementHandleCell) {
    Connect(false);
    auto cmd = NewCommand(u"SELECT 1 FROM RDB$DATABASE");
    cmd->Prepare();
    // A handle of 0 would mean no statement, so a non-zero value is the one to watch.
    const isc_stmt_handle handle = cmd->GetStmtHandle();
    ASSERT_NE(handle, 0u);
    // The rollback leaves no open transaction on the attachment, so the detach can succeed.
    transaction_->Rollback();
    // A copy of the handle is detached, so the connection's own cell is not cleared by this call.
    isc_db_handle db = *connection_->DatabaseHandleCell();
    ISC_STATUS_ARRAY status{};
    ASSERT_EQ(0, connection_->GDS()->isc_detach_database(status, &db));
    EXPECT_EQ(cmd->GetStmtHandle(), handle);
    connection_->Abandon();
}

// BreakExec comes from another thread while the command's own call runs and owns its status vector.
TEST_F(GDSCommandTest, BreakExecLeavesTheRunningCallsStatusVectorAlone) {
    // The first half checks that BreakExec, while the command counts as executing, writes nothing
    // into the command's status vector. The vector is filled with 77, and every element must still
    // hold 77 afterwards.
    Connect(false);
    auto idle = NewCommand(u"SELECT K FROM SERIES(3)");
    idle->Prepare();
    idle->SetExecuting(true);  // as while a call runs
    ISC_STATUS* own = idle->StatusVector();
    std::fill(own, own + ISC_STATUS_LENGTH, ISC_STATUS{77});
    try {
        idle->BreakExec();  // nothing runs on the server, so the client may refuse
    } catch (const EQelError&) {
    }
    EXPECT_EQ(std::count(own, own + ISC_STATUS_LENGTH, ISC_STATUS{77}), ISC_STATUS_LENGTH);
    idle->SetExecuting(false);

    // A long call is interrupted and fails with the server's cancel error.
    auto busy = NewCommand(u"EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 2000000000) DO I = I + 1; END");
    busy->Prepare();
    std::int32_t failure = 0;
    std::atomic<bool> done{false};
    // The worker records the error number and then sets done, which stops the attempts in the main
    // thread.
    std::thread worker([&] {
        try {
            busy->Execute();
        } catch (const EQelError& e) {
            failure = e.errorNumber();
        }
        done = true;
    });
    // Until the call has started there is nothing to cancel.
    for (int attempt = 0; attempt < 100 && !done; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        try {
            busy->BreakExec();
        } catch (const EQelError&) {
        }
    }
    worker.join();
    EXPECT_EQ(failure, 335544794);  // operation was cancelled
}

// On Firebird 2 and later a batch goes as EXECUTE BLOCK statements of many rows each, unless a row is
// too wide for more than one row per block or the statement returns values: then it runs row by row.
TEST_F(GDSCommandTest, BatchInBlocksAndRowByRow) {
    // VARCHAR(8000) in UTF8 takes up to 32000 bytes, as the second case's comment puts it.
    exec({"ALTER TABLE ALLTYPES ADD W VARCHAR(8000) CHARACTER SET UTF8"});
    Connect(true);
    // Each case gives the statement and whether its batch must run as EXECUTE BLOCK statements.
    struct Case {
        const char16_t* sql;
        bool inBlocks;
    } const cases[] = {
        {u"INSERT INTO ALLTYPES (ID, I, N9, VU) VALUES (:ID, :I, :N9, :VU)", true},
        // 32000 bytes of one parameter leave room for one row per block.
        {u"INSERT INTO ALLTYPES (ID, I, N9, VU, W) VALUES (:ID, :I, :N9, :VU, :W)", false},
        {u"INSERT INTO ALLTYPES (ID, I, N9, VU) VALUES (:ID, :I, :N9, :VU) RETURNING ID", false},
        // A terminator in a literal or a comment ends no statement of the block.
        {u"INSERT INTO ALLTYPES (ID, I, N9, VU) VALUES (:ID, :I, :N9, :VU || SUBSTRING(q'{;'}' FROM 1 FOR 0)) "
         u"-- it's; a comment",
         true},
    };
    // 600 rows of five columns each. Each value carries its row number, so sums and single rows
    // can be checked.
    const int rows = 600;
    std::vector<Variant> ids, is, ns, vs, ws;
    for (int r = 0; r < rows; ++r) {
        ids.emplace_back(r + 1);
        is.emplace_back(r * 2);
        ns.push_back(Variant::FromBcd(rtl::StrToBcd(rtl::IntToStr(r) + u".125")));
        vs.push_back(Variant::FromUString(u"row \U0001F600 " + rtl::IntToStr(r)));
        ws.push_back(Variant::FromUString(u"wide " + rtl::IntToStr(r)));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(rtl::Utf16ToUtf8(c.sql));
        // The table is emptied before each case, so counts and sums see only that case's rows.
        NewCommand(u"DELETE FROM ALLTYPES")->Execute();
        auto cmd = NewCommand(c.sql);
        // SetValues gives a parameter one value per row of the batch.
        auto bind = [&](const char16_t* name, core::TDataType type, std::vector<Variant>& values, int size = 0) {
            TQelParamDesc& p = Param(*cmd, name);
            p.SetParamType(core::pdInput);
            p.SetDataType(type);
            if (size) p.SetSize(size);
            p.SetValues(values);
        };
        bind(u"ID", core::dtInt32, ids);
        bind(u"I", core::dtInt32, is);
        bind(u"N9", core::dtBCD, ns);
        bind(u"VU", core::dtWideString, vs, 30);
        // Only the second case has a W marker, so W is bound only there.
        if (cmd->Params().FindParam(u"W")) bind(u"W", core::dtWideString, ws, 8000);
        // The RETURNING case has the output RET_ID, sized to hold one value for each of the 600
        // rows.
        TParamDesc* returned = cmd->Params().FindParam(u"RET_ID");
        if (returned) {
            returned->SetDataType(core::dtInt32);
            returned->SetArraySize(rows);
        }
        // 600 rows are sent, starting at row 0.
        cmd->ExecuteBatch(rows, 0);

        const core::TVxCommand* batch = cmd->GetBatchCommand();
        ASSERT_NE(batch, nullptr);
        if (c.inBlocks) {
            // The batch's inner command holds the block. Its text begins with the block's input
            // list, which differs from the user's statement.
            EXPECT_EQ(batch->UserSQL().rfind(u"EXECUTE BLOCK (", 0), 0u) << rtl::Utf16ToUtf8(batch->UserSQL());
            // Each row has four markers, so a multiple of 4 greater than 4 means every block
            // carries several whole rows.
            const auto markers = std::count(batch->SQL().begin(), batch->SQL().end(), u'?');
            EXPECT_GT(markers, 4) << "more than one row per block";
            EXPECT_EQ(markers % 4, 0);
        } else {
            // Row by row, the inner command has no block text.
            EXPECT_TRUE(batch->SQL().empty()) << "no block statement: " << rtl::Utf16ToUtf8(batch->SQL());
        }
        Variant processed;
        cmd->GetProp(core::prParamsProcessed, processed);
        EXPECT_EQ(processed.toInt32(), rows);
        EXPECT_EQ(cmd->RowsAffected(), rows);
        EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM ALLTYPES"), "600");
        // SUM(I) = 2 × (0 + … + 599) = 599 × 600. SUM(ID) = 1 + … + 600 = 600 × 601 / 2 = 180300.
        EXPECT_EQ(Scalar(u"SELECT SUM(I) FROM ALLTYPES"), std::to_string(599 * 600));
        EXPECT_EQ(Scalar(u"SELECT SUM(ID) FROM ALLTYPES"), std::to_string(600 * 601 / 2));
        EXPECT_EQ(Scalar(u"SELECT N9 FROM ALLTYPES WHERE ID = 600"), "599.125");
        // ID 17 is row 16, and the emoji reads back as its four UTF-8 bytes.
        EXPECT_EQ(Scalar(u"SELECT VU FROM ALLTYPES WHERE ID = 17"), "row \xF0\x9F\x98\x80 16");
        // W is written only in the one case that binds it, so every other case counts 0 non-null W
        // values.
        EXPECT_EQ(Scalar(u"SELECT COUNT(W) FROM ALLTYPES"), returned || c.inBlocks ? "0" : "600");
        if (!c.inBlocks && !returned) {
            EXPECT_EQ(Scalar(u"SELECT W FROM ALLTYPES WHERE ID = 600"), "wide 599");
        }
        if (returned) {
            // The returned IDs are sampled at the first, second, a middle and the last row. Row r
            // must read r + 1.
            for (int r : {0, 1, 299, rows - 1})
                EXPECT_EQ(static_cast<TQelParamDesc*>(returned)->GetItemValue(r).toInt32(), r + 1) << "row " << r;
        }
    }

    auto cmd = NewCommand(cases[0].sql);
    for (const char16_t* name : {u"ID", u"I", u"N9", u"VU"}) {
        TQelParamDesc& p = Param(*cmd, name);
        p.SetDataType(core::dtInt32);
        p.SetValues(ids);
    }
    auto bad = NewCommand(u"SELECT * FROM ALLTYPES");
    // A statement that returns rows cannot run as a batch.
    EXPECT_THROW(bad->ExecuteBatch(1, 0), rtl::Exception);
    // Starting at row 1 with 600 rows asks for a row past the 600 values bound.
    EXPECT_THROW(cmd->ExecuteBatch(rows, 1), rtl::Exception);  // fewer rows than asked for
}

}  // namespace

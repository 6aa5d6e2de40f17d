// Readers that hold a transaction across the host's end of it, embedded and over TCP, "Prepared" on and off: once
// the end answered 0 no new statement runs in the ended transaction, and a transaction kept for its readers ends,
// when the last one lets go, as the host ended it. Each case of the table (see transaction_end_cases.h) is counted
// from a second connection; the cases that end with the process run in the helper program process_end_helper.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "tests/dbexpress/blackbox_fixture.h"
#include "tests/support/firebird_server.h"
#include "tests/support/helper_process.h"
#include "tests/support/transaction_end_cases.h"

namespace {

using namespace kes::test::blackbox;
namespace te = kes::test::transaction_ends;

te::Calls DriverCalls() {
    te::Calls calls;
#define KES_FILL(name) calls.name = Dbx().name;
    KES_TRANSACTION_END_CALLS(KES_FILL)
#undef KES_FILL
    return calls;
}

std::map<std::string, int> Committed(kes::test::ClientSession& session, int key) {
    std::map<std::string, int> rows;
    for (const auto& row : session.query(te::CountSql(key))) rows[row.at(0).value_or("<null>")] = std::stoi(*row.at(1));
    return rows;
}

std::vector<std::string> Schema() { return {std::begin(te::kSchema), std::end(te::kSchema)}; }

// Every case of the table that the process outlives, each on a connection of its own.
void PlayTable(const std::string& database, const std::string& password) {
    kes::test::ClientSession session(database, "UTF8", password);
    const auto release = [&](int key) { session.query(te::ReleaseSql(key)); };
    const te::Calls calls = DriverCalls();
    int played = 0;
    for (const te::Case& c : te::Table()) {
        if (c.Last == te::LastEnd::ProcessEnd) continue;
        SCOPED_TRACE(te::Name(c));
        Host host;
        ASSERT_EQ(0, host.connect({{u"Database", U16(database)},
                                   {u"User_Name", u"SYSDBA"},
                                   {u"Password", U16(password.empty() ? "x" : password)},
                                   {u"Prepared", c.Prepared ? u"True" : u"False"}}))
            << Message(host.connection());
        te::Player player(calls, release);
        EXPECT_EQ("", player.Play(c, host.connection()));
        EXPECT_EQ(te::Format(te::Expected(c)), te::Format(Committed(session, c.Key)));
        ++played;
    }
    EXPECT_GT(played, 20);
}

// The cases that end with the process, in one run of the helper; counted once it has ended.
void PlayToProcessEnd(const std::string& database, const std::string& password, const std::string& sessionPassword) {
    std::vector<te::Case> cases;
    for (const te::Case& c : te::Table())
        if (c.Last == te::LastEnd::ProcessEnd) cases.push_back(c);
    ASSERT_GT(cases.size(), 5u);
    const std::vector<std::string> args = {KES_PROCESS_END_HELPER, database, password.empty() ? "x" : password,
                                           "transaction-ends:" + te::Encode(cases)};
    ASSERT_EQ(0, kes::test::RunHelperProcess(args, {"ASAN_OPTIONS=detect_leaks=0"}, std::chrono::seconds(60)));
    kes::test::ClientSession session(database, "UTF8", sessionPassword);
    for (const te::Case& c : cases)
        EXPECT_EQ(te::Format(te::Expected(c)), te::Format(Committed(session, c.Key))) << te::Name(c);
}

class TransactionEnds : public kes::test::TempDatabaseTest {
protected:
    void SetUp() override {
        TempDatabaseTest::SetUp();
        if (!HasFatalFailure()) exec(Schema());
    }
};

class TransactionEndsOverTcp : public kes::test::ServerDatabaseTest {
protected:
    void SetUp() override {
        ServerDatabaseTest::SetUp();
        if (!HasFatalFailure() && !IsSkipped()) exec(Schema());
    }
};

TEST_F(TransactionEnds, NoStatementRunsInAnEndedTransactionAndItsReadersEndItAsTheHostDid) {
    PlayTable(databasePath(), "");
}

TEST_F(TransactionEnds, AtProcessEnd) { PlayToProcessEnd(databasePath(), "", ""); }

TEST_F(TransactionEndsOverTcp, NoStatementRunsInAnEndedTransactionAndItsReadersEndItAsTheHostDid) {
    PlayTable(remoteName(), password());
}

TEST_F(TransactionEndsOverTcp, AtProcessEnd) { PlayToProcessEnd(remoteName(), password(), password()); }

}  // namespace

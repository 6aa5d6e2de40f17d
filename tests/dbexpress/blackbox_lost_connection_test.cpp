// Lost connections through the loaded library, over the TCP server behind a relay that can cut every
// connection at once: a reader whose fetch failed keeps failing, prepared commands run on the
// re-established connection, and the trace callback sees the new attachment's connect.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/dbexpress/blackbox_fixture.h"
#include "tests/support/firebird_server.h"

namespace {

using namespace kes::test::blackbox;

class LostConnection : public kes::test::ServerDatabaseTest {
protected:
    void SetUp() override {
        ServerDatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        exec({"create table R (ID integer)",
              "execute block as declare i integer = 1; begin while (i <= 100) do begin "
              "insert into R values (:i); i = i + 1; end end"});
    }
    Properties remote(Properties extra = {}) const {
        Properties p = {{u"Database", U16(remoteName(relay_.port()))}, {u"User_Name", u"SYSDBA"},
                        {u"Password", U16(password())}};
        p.insert(p.end(), extra.begin(), extra.end());
        return p;
    }
    std::string countOfR(DBXConnectionHandle connection) {
        Command c(connection);
        if (c.run(u"SELECT CAST(COUNT(*) AS INTEGER) FROM R") != 0 || Dbx().DBXReader_Next(c.reader()) != 0) return c.message();
        return std::to_string(Int32At(c.reader(), 0));
    }

    kes::test::ConnectionRelay relay_;
};

TEST_F(LostConnection, NextKeepsFailingAfterAFailedFetch) {
    Host host;
    ASSERT_EQ(0, host.connect(remote())) << Message(host.connection());
    Command c(host.connection());
    ASSERT_EQ(0, Dbx().DBXCommand_SetRowSetSize(c.handle(), 10));
    // Ten thousand wide rows: far more than the client receives ahead of the fetches.
    ASSERT_EQ(0, c.run(u"SELECT A.ID, CAST('' AS CHAR(200)) FROM R A, R B")) << c.message();
    for (int row = 1; row <= 10; ++row) ASSERT_EQ(0, Dbx().DBXReader_Next(c.reader()));
    ASSERT_EQ(1, relay_.dropConnections());

    int rows = 10;
    DBXResult r = 0;
    while ((r = Dbx().DBXReader_Next(c.reader())) == 0) ++rows;
    ASSERT_EQ(65535, r) << "a fetch fails";
    EXPECT_LT(rows, 10000);
    const std::string message = Message(c.reader());
    EXPECT_NE("", message);
    // A caller that retries must not take the cut-off rows for the whole result.
    for (int retry = 0; retry < 3; ++retry) {
        SCOPED_TRACE(retry);
        EXPECT_EQ(65535, Dbx().DBXReader_Next(c.reader()));
        EXPECT_EQ(message, Message(c.reader()));
        int32_t v = -77;
        DBXBool isNull = 7;
        EXPECT_EQ(0, Dbx().DBXRow_GetInt32(c.reader(), 0, &v, &isNull));
        EXPECT_EQ(-1, isNull) << "no current row";
        EXPECT_EQ(-77, v);
    }
    c.closeReader();
    // Closing ends the failed state: the command runs again once the connection is back.
    EXPECT_EQ("100", countOfR(host.connection()));
    ASSERT_EQ(0, c.run(u"SELECT ID FROM R ORDER BY ID")) << c.message();
    ASSERT_EQ(0, Dbx().DBXReader_Next(c.reader())) << Message(c.reader());
    EXPECT_EQ(1, Int32At(c.reader(), 0));
}

TEST_F(LostConnection, PreparedCommandsRunOnTheReestablishedConnection) {
    for (const char16_t* prepared : {u"True", u"False"}) {
        SCOPED_TRACE(U8(prepared));
        Host host;
        ASSERT_EQ(0, host.connect(remote({{u"Prepared", prepared}}))) << Message(host.connection());
        const std::string before = countOfR(host.connection());
        Command select(host.connection()), insert(host.connection()), other(host.connection());
        ASSERT_EQ(0, insert.prepare(u"INSERT INTO R VALUES (1000)")) << insert.message();
        // The select's implicit commit leaves no transaction open, so that the connection may be re-established.
        ASSERT_EQ(0, select.run(u"SELECT CAST(COUNT(*) AS INTEGER) FROM R")) << select.message();
        select.closeReader();

        // Another command finds the connection lost and re-establishes it.
        const int accepted = relay_.accepted();
        ASSERT_EQ(1, relay_.dropConnections());
        ASSERT_EQ(0, other.runImmediate(u"INSERT INTO R VALUES (2000)")) << other.message();
        EXPECT_EQ(accepted + 1, relay_.accepted());
        EXPECT_EQ(0, insert.execute()) << insert.message();
        ASSERT_EQ(0, select.execute()) << select.message();
        ASSERT_EQ(0, Dbx().DBXReader_Next(select.reader())) << Message(select.reader());
        EXPECT_EQ(std::stoi(before) + 2, Int32At(select.reader(), 0));
        select.closeReader();

        // The prepared command itself finds the connection lost.
        ASSERT_EQ(1, relay_.dropConnections());
        EXPECT_EQ(0, insert.execute()) << insert.message();
        EXPECT_EQ(accepted + 2, relay_.accepted());
        EXPECT_EQ(std::to_string(std::stoi(before) + 3), countOfR(host.connection()));
    }
}

// What the host's trace callback received, as category and text.
struct TraceLines {
    std::vector<std::pair<int32_t, std::string>> lines;
    static int32_t Record(DBXCallbackHandle handle, int32_t category, const DBXWideChar* message) {
        static_cast<TraceLines*>(handle)->lines.emplace_back(category, message ? U8(message) : "<null>");
        return 0;
    }
    std::vector<std::string> kinds() const {
        std::vector<std::string> out;
        for (const auto& [category, text] : lines) out.push_back(text.substr(0, text.find(':')));
        return out;
    }
};

TEST_F(LostConnection, TheTraceShowsTheConnectOfTheNewAttachment) {
    struct Case {
        const char* name;
        bool prepared;  // the call that meets the reset executes a command prepared before it
    };
    for (const Case& k : {Case{"ExecuteImmediate", false}, Case{"PreparedExecute", true}}) {
        SCOPED_TRACE(k.name);
        TraceLines log;  // outlives the connection, whose close is traced too
        Host host;
        ASSERT_EQ(0, Dbx().DBXConnection_SetCallbackEvent(host.connection(), &log, &TraceLines::Record));
        ASSERT_EQ(0, host.connect(remote())) << Message(host.connection());
        Command insert(host.connection());
        if (k.prepared) {
            ASSERT_EQ(0, insert.prepare(u"INSERT INTO R VALUES (3000)")) << insert.message();
        }
        const std::string connect = "Connect: user \"SYSDBA\", server \"127.0.0.1\"";
        ASSERT_FALSE(log.lines.empty());
        EXPECT_EQ(std::make_pair(int32_t{16}, connect), log.lines.front());
        log.lines.clear();

        const int accepted = relay_.accepted();
        ASSERT_EQ(1, relay_.dropConnections());
        ASSERT_EQ(0, k.prepared ? insert.execute() : insert.runImmediate(u"INSERT INTO R VALUES (3000)"))
            << insert.message();
        ASSERT_EQ(accepted + 1, relay_.accepted()) << "one new attachment";

        // The statement's transaction starts on the lost attachment, then on the new one, which the connect opened.
        const std::vector<std::string> expected = {"Execute", "Begin transaction", "Connect", "Begin transaction",
                                                   "Commit"};
        EXPECT_EQ(expected, log.kinds());
        for (const auto& line : log.lines) {
            if (line.second.starts_with("Connect")) {
                EXPECT_EQ(std::make_pair(int32_t{16}, connect), line);
            }
        }
    }
}

}  // namespace

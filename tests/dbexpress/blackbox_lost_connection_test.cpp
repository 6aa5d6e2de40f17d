// Lost connections through the loaded library, over the TCP server behind a relay that can cut every
// connection at once: a reader whose fetch failed keeps failing.

#include <gtest/gtest.h>

#include <string>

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

}  // namespace

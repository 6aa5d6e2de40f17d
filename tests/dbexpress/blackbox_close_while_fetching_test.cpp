// A worker fetches while the host closes the connection on another thread, embedded and over TCP: a fetch that
// waited for the close finds the connection gone and fails with a message kept on the reader; the reader and its
// command still close.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/dbexpress/blackbox_fixture.h"
#include "tests/support/firebird_server.h"

namespace {

using namespace kes::test::blackbox;

void FetchWhileTheConnectionCloses(const std::string& database, const std::string& password) {
    std::mt19937 random{std::random_device{}()};
    int overtaken = 0;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Host host;
        ASSERT_EQ(0, host.connect({{u"Database", U16(database)}, {u"User_Name", u"SYSDBA"},
                                   {u"Password", U16(password)}}))
            << Message(host.connection());
        DBXCommandHandle command = nullptr;
        ASSERT_EQ(0, Dbx().DBXConnection_CreateCommand(host.connection(), u"Dbx.SQL", &command));
        // Small blocks: the fetches keep going to the server.
        ASSERT_EQ(0, Dbx().DBXCommand_SetRowSetSize(command, 2));
        DBXReaderHandle reader = nullptr;
        ASSERT_EQ(0, Dbx().DBXCommand_ExecuteImmediate(command, u"SELECT A.ID FROM R A, R B", &reader))
            << Message(command);
        ASSERT_NE(nullptr, reader);
        std::atomic<bool> fetching{false};
        DBXResult last = 0;
        std::thread worker([&] {
            fetching = true;
            while ((last = Dbx().DBXReader_Next(reader)) == 0) {
            }
        });
        while (!fetching) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        EXPECT_EQ(0, Dbx().DBXBase_Close(host.connection()));
        host.forget();
        worker.join();
        if (last == 65535) {
            ++overtaken;
            // Between the close's disconnect and the free the reader is closed; after the free the connection is gone.
            const std::string message = Message(reader);
            EXPECT_TRUE(message == "The command's connection is closed" || message == "The cursor is not open")
                << message;
        } else {
            EXPECT_EQ(10, last) << Message(reader);
        }
        EXPECT_EQ(65535, Dbx().DBXReader_Next(reader));
        EXPECT_EQ("The command's connection is closed", Message(reader));
        EXPECT_EQ(0, Dbx().DBXBase_Close(reader));
        EXPECT_EQ(0, Dbx().DBXBase_Close(command));
    }
    EXPECT_GT(overtaken, 0) << "no close overtook a fetch";
}

const std::vector<std::string> kRows = {
    "CREATE TABLE R (ID INTEGER)",
    "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 300) DO BEGIN INSERT INTO R VALUES (:I); "
    "I = I + 1; END END"};

class CloseWhileFetching : public kes::test::TempDatabaseTest {
protected:
    void SetUp() override {
        TempDatabaseTest::SetUp();
        if (!HasFatalFailure()) exec(kRows);
    }
};

TEST_F(CloseWhileFetching, TheWaitingFetchFindsTheConnectionGone) { FetchWhileTheConnectionCloses(databasePath(), "x"); }

class CloseWhileFetchingOverTcp : public kes::test::ServerDatabaseTest {
protected:
    void SetUp() override {
        ServerDatabaseTest::SetUp();
        if (!HasFatalFailure() && !IsSkipped()) exec(kRows);
    }
};

TEST_F(CloseWhileFetchingOverTcp, TheWaitingFetchFindsTheConnectionGone) {
    FetchWhileTheConnectionCloses(remoteName(), password());
}

}  // namespace

// A worker fetches while the host closes the connection on another thread, embedded and over TCP: a fetch that
// waited for the close finds the connection gone and fails with a message kept on the reader; the reader and its
// command still close. A worker that sets parameters meanwhile sees the connection open or closed, never freed:
// every value is taken, before the close and after it.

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

// Each setter of a few kinds of value, in turn, while the host closes the connection; then a few rounds more on the
// command of the closed connection. In the thread checker's build no report names the driver.
void SetWhileTheConnectionCloses(const std::string& database, const std::string& password) {
    std::mt19937 random{std::random_device{}()};
    static const DBXTimeStamp stamp{2024, 2, 29, 13, 14, 15, 0};
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Host host;
        ASSERT_EQ(0, host.connect({{u"Database", U16(database)}, {u"User_Name", u"SYSDBA"},
                                   {u"Password", U16(password)}, {u"Prepared", u"True"}}))
            << Message(host.connection());
        Command command(host.connection());
        ASSERT_EQ(0, command.prepare(u"INSERT INTO S (I, V, D, T, C) VALUES (?, ?, ?, ?, ?)")) << command.message();
        command.declare(0, 1, 6);
        command.declare(1, 1, 1, 0, 20);
        command.declare(2, 1, 2);
        command.declare(3, 1, 24, 0, 16);
        command.declare(4, 1, 1, 0, 20);  // a text into an integer: converted at every set
        std::atomic<int> sets{0};
        std::atomic<bool> closed{false}, stop{false};
        std::atomic<int> refused{0};
        std::thread worker([&] {
            const DBXWritableRowHandle row = command.handle();
            int after = 0;
            while (!stop) {
                const DBXResult results[] = {
                    Dbx().DBXWritableRow_SetInt32(row, 0, sets.load()),
                    Dbx().DBXWritableRow_SetString(row, 1, "value", 5),
                    Dbx().DBXWritableRow_SetDate(row, 2, 738945),
                    Dbx().DBXWritableRow_SetTimeStamp(row, 3, &stamp),
                    Dbx().DBXWritableRow_SetString(row, 4, "17", 2),
                };
                for (const DBXResult rc : results) refused += rc != 0;
                ++sets;
                if (closed && ++after == 20) stop = true;
            }
        });
        while (sets < 5) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
        EXPECT_EQ(0, Dbx().DBXBase_Close(host.connection()));
        host.forget();
        closed = true;
        worker.join();
        EXPECT_EQ(0, refused.load()) << command.message();
    }
}

const std::vector<std::string> kRows = {
    "CREATE TABLE R (ID INTEGER)",
    "CREATE TABLE S (I INTEGER, V VARCHAR(20), D DATE, T TIMESTAMP, C INTEGER)",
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

TEST_F(CloseWhileFetching, SettersSeeTheConnectionOpenOrClosed) { SetWhileTheConnectionCloses(databasePath(), "x"); }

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

TEST_F(CloseWhileFetchingOverTcp, SettersSeeTheConnectionOpenOrClosed) {
    SetWhileTheConnectionCloses(remoteName(), password());
}

}  // namespace

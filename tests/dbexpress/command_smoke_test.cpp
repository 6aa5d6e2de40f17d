// A few end-to-end runs of statements through the loaded driver library, as a host drives it: commands
// and metadata handles from DBXConnection_CreateCommand, parameters, readers and kept messages.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbexpress/dbx_exports.h"
#include "rtl/text.h"
#include "tests/support/driver_fixture.h"
#include "tests/support/temp_database.h"

namespace {

using kes::test::Driver;

// Each member has the export's own function-pointer type and is filled by looking the export up by
// name in the loaded driver library.
#define KES_EXPORT(member, name) decltype(&::name) member = Driver().get<decltype(&::name)>(#name)

struct Api {
    KES_EXPORT(driverCreateConnection, DBXDriver_CreateConnection);
    KES_EXPORT(connectionConnect, DBXConnection_Connect);
    KES_EXPORT(connectionCreateCommand, DBXConnection_CreateCommand);
    KES_EXPORT(commandPrepare, DBXCommand_Prepare);
    KES_EXPORT(commandExecute, DBXCommand_Execute);
    KES_EXPORT(commandExecuteImmediate, DBXCommand_ExecuteImmediate);
    KES_EXPORT(commandGetRowsAffected, DBXCommand_GetRowsAffected);
    KES_EXPORT(commandSetRowSetSize, DBXCommand_SetRowSetSize);
    KES_EXPORT(parameterSetType, DBXParameterRow_SetParameterType);
    KES_EXPORT(setInt32, DBXWritableRow_SetInt32);
    KES_EXPORT(setWideString, DBXWritableRow_SetWideString);
    KES_EXPORT(readerNext, DBXReader_Next);
    KES_EXPORT(getInt32, DBXRow_GetInt32);
    KES_EXPORT(getString, DBXRow_GetString);
    KES_EXPORT(errorLength, DBXBase_GetErrorMessageLength);
    KES_EXPORT(errorMessage, DBXBase_GetErrorMessage);
    KES_EXPORT(close, DBXBase_Close);
};

// A function-local static, so the lookups run once, on first use, and every test shares them.
const Api& api() {
    static const Api instance;
    return instance;
}

class CommandSmoke : public kes::test::TempDatabaseTest {
protected:
    // Each test starts from a fresh database with an empty PEOPLE table, and a connection made
    // through the exports with four properties.
    void SetUp() override {
        TempDatabaseTest::SetUp();
        exec({"CREATE TABLE PEOPLE (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(30))"});
        ASSERT_EQ(0, Driver().getDriver({{u"GetDriverFunc", u"getSQLDriverInterBase"}}, driver_));
        ASSERT_EQ(0, api().driverCreateConnection(driver_, &connection_));
        const std::u16string db = rtl::Utf8ToUtf16(databasePath());
        const DBXWideChar* names[] = {u"Database", u"User_Name", u"Password", u"ServerCharSet"};
        const DBXWideChar* values[] = {db.c_str(), u"SYSDBA", u"masterkey", u"UTF8"};
        ASSERT_EQ(0, api().connectionConnect(connection_, 4, names, values));
    }
    void TearDown() override {
        // The connection may go before its commands: they stay safe to close.
        if (connection_) api().close(connection_);
        for (DBXCommandHandle c : commands_) api().close(c);
        if (driver_) api().close(driver_);
    }

    // Every handle goes into commands_ so that TearDown closes it after the connection.
    DBXCommandHandle NewCommand(const DBXWideChar* type = u"Dbx.SQL") {
        DBXCommandHandle c = nullptr;
        EXPECT_EQ(0, api().connectionCreateCommand(connection_, type, &c));
        commands_.push_back(c);
        return c;
    }
    // The length is asked for first. The buffer holds one more unit for the terminator, which is
    // cut off again before the text is converted to UTF-8.
    std::string Message(void* handle) {
        int32_t length = 0;
        api().errorLength(handle, 0, &length);
        std::u16string text(static_cast<std::size_t>(length) + 1, u'\0');
        api().errorMessage(handle, 0, text.data());
        text.resize(static_cast<std::size_t>(length));
        return rtl::Utf16ToUtf8(text);
    }

    DBXDriverHandle driver_ = nullptr;
    DBXConnectionHandle connection_ = nullptr;
    std::vector<DBXCommandHandle> commands_;
};

// One prepared insert rebinds both parameters before each execute. "Zoë" checks that a non-ASCII
// wide string survives the round trip into NAME and comes back as UTF-8.
TEST_F(CommandSmoke, InsertWithParametersThenSelectThroughAReader) {
    DBXCommandHandle insert = NewCommand();
    ASSERT_EQ(0, api().commandPrepare(insert, u"INSERT INTO PEOPLE (ID, NAME) VALUES (?, ?)", 2));
    ASSERT_EQ(0, api().parameterSetType(insert, 0, u"P1", 0, 1, 6, 0, 4, 0, 0));
    ASSERT_EQ(0, api().parameterSetType(insert, 1, u"P2", 0, 1, 26, 0, 60, 0, 0));
    const std::u16string names[] = {u"Zoë", u"Ada"};
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(0, api().setInt32(insert, 0, i + 1));
        ASSERT_EQ(0, api().setWideString(insert, 1, names[i].c_str(), static_cast<int64_t>(names[i].size())));
        DBXReaderHandle reader = nullptr;
        ASSERT_EQ(0, api().commandExecute(insert, &reader)) << Message(insert);
        EXPECT_EQ(nullptr, reader);
        int64_t rows = 0;
        ASSERT_EQ(0, api().commandGetRowsAffected(insert, &rows));
        EXPECT_EQ(1, rows);
    }

    DBXCommandHandle select = NewCommand();
    // A row set size of 0 must still succeed and leave the reader fetching every row.
    EXPECT_EQ(0, api().commandSetRowSetSize(select, 0));
    DBXReaderHandle reader = nullptr;
    ASSERT_EQ(0, api().commandExecuteImmediate(select, u"SELECT ID, NAME FROM PEOPLE ORDER BY ID", &reader))
        << Message(select);
    ASSERT_NE(nullptr, reader);
    std::vector<std::pair<int32_t, std::u16string>> seen;
    while (api().readerNext(reader) == 0) {
        int32_t id = 0;
        DBXBool isNull = 0;
        ASSERT_EQ(0, api().getInt32(reader, 0, &id, &isNull));
        char name[128] = {};
        // getString fills a narrow buffer, which is read back as UTF-8.
        ASSERT_EQ(0, api().getString(reader, 1, name, &isNull)) << Message(reader);
        seen.emplace_back(id, rtl::Utf8ToUtf16(name));
    }
    EXPECT_EQ((std::vector<std::pair<int32_t, std::u16string>>{{1, u"Zoë"}, {2, u"Ada"}}), seen);
    int32_t v = 0;
    DBXBool isNull = 0;
    // Column 7 doesn't exist in a two-column result. The read fails with 65535 and leaves a
    // message on the reader handle itself.
    EXPECT_EQ(65535, api().getInt32(reader, 7, &v, &isNull));
    EXPECT_FALSE(Message(reader).empty());
    api().close(reader);
}

TEST_F(CommandSmoke, FailuresKeepTheirMessages) {
    DBXCommandHandle cmd = NewCommand();
    DBXReaderHandle reader = nullptr;
    // The statement is expected to prepare with 0 and fail only at execute, with 65535 and a kept
    // message naming the table. Rows affected then reads -1.
    ASSERT_EQ(0, api().commandPrepare(cmd, u"UPDATE NOWHERE SET X = 1", 0));
    EXPECT_EQ(65535, api().commandExecute(cmd, &reader));
    EXPECT_NE(std::string::npos, Message(cmd).find("NOWHERE")) << Message(cmd);
    int64_t rows = 0;
    ASSERT_EQ(0, api().commandGetRowsAffected(cmd, &rows));
    EXPECT_EQ(-1, rows);

    // A metadata command takes its request as the immediate text, and "GetTables %" must yield at
    // least one row.
    DBXCommandHandle md = NewCommand(u"dbx.metadata");
    ASSERT_EQ(0, api().commandExecuteImmediate(md, u"GetTables %", &reader)) << Message(md);
    ASSERT_NE(nullptr, reader);
    EXPECT_EQ(0, api().readerNext(reader));
}

// After its connection is closed, the command still answers: execute fails with 65535 and nulls
// the reader. connection_ is cleared so that TearDown doesn't close it twice.
TEST_F(CommandSmoke, ConnectionClosedBeforeItsCommands) {
    DBXCommandHandle cmd = NewCommand();
    DBXReaderHandle reader = nullptr;
    ASSERT_EQ(0, api().commandExecuteImmediate(cmd, u"SELECT ID FROM PEOPLE", &reader)) << Message(cmd);
    api().close(connection_);
    connection_ = nullptr;
    EXPECT_EQ(65535, api().commandExecute(cmd, &reader));
    EXPECT_EQ(nullptr, reader);
}

}  // namespace

#pragma once
// Black-box access to the driver library: every export looked up by name in the library loaded with dlopen,
// and a host that drives a connection, its commands and readers only through those exports.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dbexpress/dbx_exports.h"
#include "rtl/text.h"
#include "tests/support/driver_fixture.h"
#include "tests/support/temp_database.h"

namespace kes::test::blackbox {

// Each export of the library; null when the library does not export it.
struct Exports {
#define KES_BB_EXPORT(name) decltype(&::name) name = reinterpret_cast<decltype(&::name)>(Driver().find(#name))
    KES_BB_EXPORT(DBXLoader_GetDriver);
    KES_BB_EXPORT(getSQLDriverInterBase);
    KES_BB_EXPORT(DBXDriver_CreateConnection);
    KES_BB_EXPORT(DBXDriver_GetVersion);
    KES_BB_EXPORT(DBXBase_GetErrorMessageLength);
    KES_BB_EXPORT(DBXBase_GetErrorMessage);
    KES_BB_EXPORT(DBXBase_Close);
    KES_BB_EXPORT(DBXConnection_Connect);
    KES_BB_EXPORT(DBXConnection_Disconnect);
    KES_BB_EXPORT(DBXConnection_SetCallbackEvent);
    KES_BB_EXPORT(DBXConnection_CreateCommand);
    KES_BB_EXPORT(DBXConnection_GetMetaData);
    KES_BB_EXPORT(DBXConnection_GetVendorProperty);
    KES_BB_EXPORT(DBXConnection_BeginTransaction);
    KES_BB_EXPORT(DBXConnection_Commit);
    KES_BB_EXPORT(DBXConnection_Rollback);
    KES_BB_EXPORT(DBXConnection_GetIsolation);
    KES_BB_EXPORT(DBXCommand_CreateParameterRow);
    KES_BB_EXPORT(DBXCommand_Prepare);
    KES_BB_EXPORT(DBXCommand_Execute);
    KES_BB_EXPORT(DBXCommand_ExecuteImmediate);
    KES_BB_EXPORT(DBXCommand_GetNextReader);
    KES_BB_EXPORT(DBXCommand_GetRowsAffected);
    KES_BB_EXPORT(DBXCommand_SetMaxBlobSize);
    KES_BB_EXPORT(DBXCommand_SetRowSetSize);
    KES_BB_EXPORT(DBXParameterRow_SetParameterType);
    KES_BB_EXPORT(DBXWritableRow_SetNull);
    KES_BB_EXPORT(DBXWritableRow_SetString);
    KES_BB_EXPORT(DBXWritableRow_SetWideString);
    KES_BB_EXPORT(DBXWritableRow_SetBoolean);
    KES_BB_EXPORT(DBXWritableRow_SetUInt8);
    KES_BB_EXPORT(DBXWritableRow_SetInt8);
    KES_BB_EXPORT(DBXWritableRow_SetInt16);
    KES_BB_EXPORT(DBXWritableRow_SetInt32);
    KES_BB_EXPORT(DBXWritableRow_SetInt64);
    KES_BB_EXPORT(DBXWritableRow_SetSingle);
    KES_BB_EXPORT(DBXWritableRow_SetDouble);
    KES_BB_EXPORT(DBXWritableRow_SetBcd);
    KES_BB_EXPORT(DBXWritableRow_SetTimeStamp);
    KES_BB_EXPORT(DBXWritableRow_SetTimeStampOffset);
    KES_BB_EXPORT(DBXWritableRow_SetTime);
    KES_BB_EXPORT(DBXWritableRow_SetDate);
    KES_BB_EXPORT(DBXWritableRow_SetBytes);
    KES_BB_EXPORT(DBXReader_GetColumnCount);
    KES_BB_EXPORT(DBXReader_GetColumnMetadata);
    KES_BB_EXPORT(DBXReader_Next);
    KES_BB_EXPORT(DBXRow_GetString);
    KES_BB_EXPORT(DBXRow_GetWideString);
    KES_BB_EXPORT(DBXRow_GetBoolean);
    KES_BB_EXPORT(DBXRow_GetUInt8);
    KES_BB_EXPORT(DBXRow_GetInt8);
    KES_BB_EXPORT(DBXRow_GetInt16);
    KES_BB_EXPORT(DBXRow_GetInt32);
    KES_BB_EXPORT(DBXRow_GetInt64);
    KES_BB_EXPORT(DBXRow_GetSingle);
    KES_BB_EXPORT(DBXRow_GetDouble);
    KES_BB_EXPORT(DBXRow_GetBcd);
    KES_BB_EXPORT(DBXRow_GetTimeStamp);
    KES_BB_EXPORT(DBXRow_GetTimeStampOffset);
    KES_BB_EXPORT(DBXRow_GetTime);
    KES_BB_EXPORT(DBXRow_GetDate);
    KES_BB_EXPORT(DBXRow_GetFixedBytes);
    KES_BB_EXPORT(DBXRow_GetBytes);
    KES_BB_EXPORT(DBXRow_GetByteLength);
    KES_BB_EXPORT(DBXRow_GetObjectTypeName);
#undef KES_BB_EXPORT
};

inline const Exports& Dbx() {
    static const Exports instance;
    return instance;
}

inline std::u16string U16(const std::string& s) { return rtl::Utf8ToUtf16(s); }
inline std::string U8(const std::u16string& s) { return rtl::Utf16ToUtf8(s); }

// The kept message of a handle, read the way the framework reads it ("" when it keeps none).
inline std::string Message(void* handle) {
    int32_t length = -1;
    if (Dbx().DBXBase_GetErrorMessageLength(handle, 0, &length) != 0 || length < 0) return "<no length>";
    std::u16string text(static_cast<std::size_t>(length) + 1, u'#');
    if (Dbx().DBXBase_GetErrorMessage(handle, 0, text.data()) != 0) return "<no message>";
    if (text[static_cast<std::size_t>(length)] != u'\0') return "<not terminated at its length>";
    text.resize(static_cast<std::size_t>(length));
    return U8(text);
}

// Ends the process when a case is not done within its limit, so that a wait for ever fails the test instead of
// hanging the whole run.
class Watchdog {
public:
    Watchdog(std::string what, std::chrono::seconds limit) : what_(std::move(what)), thread_([this, limit] {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done_ && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (done_) return;
        std::fprintf(stderr, "not done within %lld s: %s\n", static_cast<long long>(limit.count()), what_.c_str());
        std::_Exit(3);
    }) {}
    ~Watchdog() {
        done_ = true;
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::string what_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

using Properties = std::vector<std::pair<std::u16string, std::u16string>>;

// The driver, loaded as a framework of the given package version loads it, and one connection. Without a
// package loader the driver is loaded as the oldest frameworks that load by name/value pairs do.
class Host {
public:
    explicit Host(std::optional<std::u16string> packageLoader =
                      u"TDBXDynalinkDriverLoader,DbxQuorixInterBaseDriver250.bpl") {
        framework::DriverProperties pairs = {{u"GetDriverFunc", u"getSQLDriverInterBase"}};
        if (packageLoader) pairs.emplace_back(u"DriverPackageLoader", *packageLoader);
        if (Driver().getDriver(pairs, driver_) != 0 || !driver_) throw std::runtime_error("no driver");
        if (Dbx().DBXDriver_CreateConnection(driver_, &connection_) != 0 || !connection_)
            throw std::runtime_error("no connection");
    }
    ~Host() {
        if (connection_) Dbx().DBXBase_Close(connection_);
        Dbx().DBXBase_Close(driver_);
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    DBXDriverHandle driver() const { return driver_; }
    DBXConnectionHandle connection() const { return connection_; }
    // The connection was closed by the test itself.
    void forget() { connection_ = nullptr; }

    DBXResult connect(const Properties& properties) {
        std::vector<const DBXWideChar*> names, values;
        for (const auto& [n, v] : properties) {
            names.push_back(n.c_str());
            values.push_back(v.c_str());
        }
        return Dbx().DBXConnection_Connect(connection_, static_cast<int32_t>(properties.size()), names.data(),
                                           values.data());
    }

private:
    DBXDriverHandle driver_ = nullptr;
    DBXConnectionHandle connection_ = nullptr;
};

// A command of a connection and the reader its last execute gave. The reader belongs to the command and is
// closed before it, as the framework does.
class Command {
public:
    explicit Command(DBXConnectionHandle connection, const std::u16string& type = u"Dbx.SQL") {
        if (!Dbx().DBXConnection_CreateCommand) throw std::runtime_error("DBXConnection_CreateCommand not exported");
        if (Dbx().DBXConnection_CreateCommand(connection, type.c_str(), &handle_) != 0 || !handle_)
            throw std::runtime_error("no command");
    }
    ~Command() {
        closeReader();
        Dbx().DBXBase_Close(handle_);
    }
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    DBXCommandHandle handle() const { return handle_; }
    DBXReaderHandle reader() const { return reader_; }

    DBXResult prepare(const std::u16string& sql) { return Dbx().DBXCommand_Prepare(handle_, sql.c_str(), 0); }
    DBXResult execute() {
        reader_ = nullptr;
        return Dbx().DBXCommand_Execute(handle_, &reader_);
    }
    // Prepare and execute.
    DBXResult run(const std::u16string& sql) {
        const DBXResult r = prepare(sql);
        return r != 0 ? r : execute();
    }
    DBXResult runImmediate(const std::u16string& sql) {
        reader_ = nullptr;
        return Dbx().DBXCommand_ExecuteImmediate(handle_, sql.c_str(), &reader_);
    }
    void closeReader() {
        if (reader_) Dbx().DBXBase_Close(reader_);
        reader_ = nullptr;
    }
    int64_t rowsAffected() const {
        int64_t rows = -99;
        EXPECT_EQ(0, Dbx().DBXCommand_GetRowsAffected(handle_, &rows));
        return rows;
    }
    std::string message() const { return Message(handle_); }

    // Declares the parameter at ordinal (direction: 1 input, 2 output, 3 both, 4 result).
    void declare(int32_t ordinal, int32_t direction, int32_t type, int32_t subType = 0, int64_t size = 0,
                 int64_t precision = 0, int32_t scale = 0) {
        ASSERT_EQ(0, Dbx().DBXParameterRow_SetParameterType(handle_, ordinal, u"P", 0, direction, type, subType, size,
                                                            precision, scale));
    }

private:
    DBXCommandHandle handle_ = nullptr;
    DBXReaderHandle reader_ = nullptr;
};

// One column's description as DBXReader_GetColumnMetadata gives it.
struct Column {
    std::string name;
    int32_t type = -1, subType = -1, length = -1, precision = -1, scale = -1, flags = -1;
};

inline Column ColumnOf(DBXReaderHandle reader, int32_t ordinal) {
    Column c;
    std::vector<DBXWideChar> name(300, u'\0');
    EXPECT_EQ(0, Dbx().DBXReader_GetColumnMetadata(reader, ordinal, name.data(), &c.type, &c.subType, &c.length,
                                                   &c.precision, &c.scale, &c.flags));
    c.name = U8(name.data());
    return c;
}

inline int32_t ColumnCount(DBXReaderHandle reader) {
    int32_t n = -1;
    EXPECT_EQ(0, Dbx().DBXReader_GetColumnCount(reader, &n));
    return n;
}

// Text of a string column of the current row ("<null>" for null).
inline std::string StringAt(DBXReaderHandle reader, int32_t ordinal) {
    std::vector<char> buffer(70000, '\0');
    DBXBool isNull = 7;
    if (Dbx().DBXRow_GetString(reader, ordinal, buffer.data(), &isNull) != 0) return "<failed>";
    return isNull ? "<null>" : std::string(buffer.data());
}

// The text of a column of the reader's current row, with the getter of its reported type ("<failed>" when the
// getter fails).
inline std::string TextAt(DBXReaderHandle reader, int32_t ordinal) {
    const Column col = ColumnOf(reader, ordinal);
    DBXBool isNull = 7;
    if (col.type == 26) {
        std::vector<DBXWideChar> b(static_cast<std::size_t>(col.length) + 1, u'#');
        if (Dbx().DBXRow_GetWideString(reader, ordinal, b.data(), &isNull) != 0) return "<failed>";
        return isNull ? "<null>" : U8(b.data());
    }
    if (col.type == 1) {
        std::vector<char> b(static_cast<std::size_t>(col.length) + 1, '#');
        if (Dbx().DBXRow_GetString(reader, ordinal, b.data(), &isNull) != 0) return "<failed>";
        return isNull ? "<null>" : std::string(b.data());
    }
    int64_t length = -1;
    if (Dbx().DBXRow_GetByteLength(reader, ordinal, &length, &isNull) != 0) return "<failed>";
    if (isNull) return "<null>";
    std::string b(static_cast<std::size_t>(length), '\0');
    int64_t got = -1;
    if (length > 0 && Dbx().DBXRow_GetBytes(reader, ordinal, 0, reinterpret_cast<uint8_t*>(b.data()),
                                            static_cast<int32_t>(length) - 1, 0, length, &got, &isNull) != 0)
        return "<failed>";
    if (col.subType == 32) return U8(std::u16string(reinterpret_cast<const char16_t*>(b.data()), b.size() / 2));
    return b;
}

inline int32_t Int32At(DBXReaderHandle reader, int32_t ordinal) {
    int32_t v = -77;
    DBXBool isNull = 7;
    EXPECT_EQ(0, Dbx().DBXRow_GetInt32(reader, ordinal, &v, &isNull));
    EXPECT_EQ(0, isNull);
    return v;
}

inline int16_t Int16At(DBXReaderHandle reader, int32_t ordinal) {
    int16_t v = -77;
    DBXBool isNull = 7;
    EXPECT_EQ(0, Dbx().DBXRow_GetInt16(reader, ordinal, &v, &isNull));
    EXPECT_EQ(0, isNull);
    return v;
}

// An output text parameter read with the 8-bit or the wide getter into a buffer of Room units, and a few more to
// see that nothing is written beyond them, all preset: the result, the text as UTF-8 when read, and whether the
// buffer still holds what it was preset with.
struct OutputText {
    DBXResult rc = -1;
    DBXBool isNull = 7;
    std::string text;
    bool untouched = true;
};

inline OutputText ReadOutputText(DBXCommandHandle command, int32_t ordinal, bool wide, std::size_t room) {
    OutputText out;
    if (wide) {
        std::vector<DBXWideChar> buffer(room + 8, u'#');
        out.rc = Dbx().DBXRow_GetWideString(command, ordinal, buffer.data(), &out.isNull);
        out.untouched = std::all_of(buffer.begin(), buffer.end(), [](DBXWideChar u) { return u == u'#'; });
        if (out.rc == 0) out.text = U8(buffer.data());
    } else {
        std::vector<char> buffer(room + 8, '#');
        out.rc = Dbx().DBXRow_GetString(command, ordinal, buffer.data(), &out.isNull);
        out.untouched = std::all_of(buffer.begin(), buffer.end(), [](char b) { return b == '#'; });
        if (out.rc == 0) out.text = buffer.data();
    }
    return out;
}

// Every remaining row of a reader, each value as text by the column's reported type ("<null>" for null).
inline std::vector<std::vector<std::string>> Rows(DBXReaderHandle reader) {
    std::vector<std::vector<std::string>> rows;
    const int32_t count = ColumnCount(reader);
    std::vector<int32_t> types;
    for (int32_t i = 0; i < count; ++i) types.push_back(ColumnOf(reader, i).type);
    DBXResult r = 0;
    while ((r = Dbx().DBXReader_Next(reader)) == 0) {
        std::vector<std::string> row;
        for (int32_t i = 0; i < count; ++i) {
            DBXBool isNull = 7;
            std::string text;
            switch (types[static_cast<std::size_t>(i)]) {
                case 1: {
                    std::vector<char> b(70000, '\0');
                    EXPECT_EQ(0, Dbx().DBXRow_GetString(reader, i, b.data(), &isNull));
                    text = b.data();
                    break;
                }
                case 26: {
                    std::vector<DBXWideChar> b(70000, u'\0');
                    EXPECT_EQ(0, Dbx().DBXRow_GetWideString(reader, i, b.data(), &isNull));
                    text = U8(b.data());
                    break;
                }
                case 4: {
                    DBXBool v = 0;
                    EXPECT_EQ(0, Dbx().DBXRow_GetBoolean(reader, i, &v, &isNull));
                    text = std::to_string(v);
                    break;
                }
                case 5: {
                    int16_t v = 0;
                    EXPECT_EQ(0, Dbx().DBXRow_GetInt16(reader, i, &v, &isNull));
                    text = std::to_string(v);
                    break;
                }
                case 6: {
                    int32_t v = 0;
                    EXPECT_EQ(0, Dbx().DBXRow_GetInt32(reader, i, &v, &isNull));
                    text = std::to_string(v);
                    break;
                }
                default:
                    isNull = 0;
                    text = "<type " + std::to_string(types[static_cast<std::size_t>(i)]) + ">";
            }
            row.push_back(isNull ? "<null>" : text);
        }
        rows.push_back(std::move(row));
    }
    EXPECT_EQ(10, r) << Message(reader);
    return rows;
}

// Connection properties for an embedded database file.
inline Properties DatabaseProperties(const std::string& path, Properties extra = {}) {
    Properties p = {{u"Database", U16(path)}, {u"User_Name", u"SYSDBA"}, {u"Password", u"x"}};
    p.insert(p.end(), extra.begin(), extra.end());
    return p;
}

// A fresh database and a connected host per test.
class BlackBoxTest : public TempDatabaseTest {
protected:
    void SetUp() override {
        TempDatabaseTest::SetUp();
        host_ = std::make_unique<Host>();
        ASSERT_EQ(0, host_->connect(DatabaseProperties(databasePath(), connectExtra()))) << Message(host_->connection());
    }
    void TearDown() override { host_.reset(); }
    virtual Properties connectExtra() const { return {}; }

    Host& host() { return *host_; }
    DBXConnectionHandle connection() { return host_->connection(); }

    std::unique_ptr<Host> host_;
};

}  // namespace kes::test::blackbox

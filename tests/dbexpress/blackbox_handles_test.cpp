// Every export of the loaded library given a handle it does not serve (null, another kind of driver object,
// a transaction handle) answers with its wrong-kind result code and writes nothing; short caller buffers are
// never written past the length given. The driver's handles from either entry, and kept messages read on one
// thread while others fail or close.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/userfaultfd.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "tests/dbexpress/blackbox_fixture.h"

namespace {

using namespace kes::test::blackbox;

// A caller's out value, pre-filled with a pattern so that any write to it shows.
template <class T>
struct Out {
    T value;
    Out() { std::memset(static_cast<void*>(&value), 0xA5, sizeof value); }
    bool untouched() const {
        const auto* p = reinterpret_cast<const unsigned char*>(&value);
        for (std::size_t i = 0; i < sizeof value; ++i)
            if (p[i] != 0xA5) return false;
        return true;
    }
};

struct Outcome {
    DBXResult result;
    bool untouched;  // every out argument kept its pattern
};

// Handle kinds, as bits of the set a function serves.
enum : unsigned {
    kNull = 1,
    kDriver = 2,
    kConnection = 4,
    kTransaction = 8,
    kCommand = 16,
    kMetaData = 32,
    kReader = 64,
};

struct ExportCase {
    const char* name;
    unsigned serves;   // kinds for which the function does its work (not checked here)
    DBXResult wrong;   // the result for every other kind
    std::function<Outcome(void*)> call;
};

#define KES_GETTER(fn, T)                                                   \
    ExportCase {                                                            \
        #fn, kCommand | kReader, 4, [](void* h) {                           \
            Out<T> v;                                                       \
            Out<DBXBool> n;                                                 \
            const DBXResult r = Dbx().fn(h, 0, &v.value, &n.value);         \
            return Outcome{r, v.untouched() && n.untouched()};              \
        }                                                                   \
    }

#define KES_SETTER(fn, value)                                                        \
    ExportCase {                                                                     \
        #fn, kCommand, 4, [](void* h) { return Outcome{Dbx().fn(h, 0, value), true}; } \
    }

const DBXTimeStamp kStamp{2024, 2, 29, 13, 14, 15, 0};
const DBXTimeStampOffset kStampOffset{2024, 2, 29, 13, 14, 15, 0, 1, 0};

std::vector<ExportCase> Cases() {
    const Exports& d = Dbx();
    std::vector<ExportCase> cases = {
        {"DBXDriver_CreateConnection", kDriver, 4,
         [&](void* h) {
             DBXConnectionHandle c = nullptr;
             const DBXResult r = d.DBXDriver_CreateConnection(h, &c);
             return Outcome{r, c == nullptr};
         }},
        {"DBXConnection_Connect", kConnection, 4,
         [&](void* h) {
             const DBXWideChar* names[] = {u"Database"};
             const DBXWideChar* values[] = {u"/nonexistent/x.fdb"};
             return Outcome{d.DBXConnection_Connect(h, 1, names, values), true};
         }},
        {"DBXConnection_Disconnect", kConnection, 4, [&](void* h) { return Outcome{d.DBXConnection_Disconnect(h), true}; }},
        {"DBXConnection_SetCallbackEvent", kConnection, 4,
         [&](void* h) { return Outcome{d.DBXConnection_SetCallbackEvent(h, nullptr, nullptr), true}; }},
        {"DBXConnection_GetVendorProperty", kConnection, 4,
         [&](void* h) {
             Out<std::array<DBXWideChar, 129>> v;
             const DBXResult r = d.DBXConnection_GetVendorProperty(h, u"ProductVersion", v.value.data(), 128);
             return Outcome{r, v.untouched()};
         }},
        {"DBXConnection_BeginTransaction", kConnection, 4,
         [&](void* h) {
             Out<DBXTransactionHandle> t;
             const DBXResult r = d.DBXConnection_BeginTransaction(h, &t.value, 0);
             return Outcome{r, t.untouched()};
         }},
        {"DBXConnection_Commit", kConnection, 4,
         [&](void* h) { return Outcome{d.DBXConnection_Commit(h, reinterpret_cast<void*>(0x10)), true}; }},
        {"DBXConnection_Rollback", kConnection, 4,
         [&](void* h) { return Outcome{d.DBXConnection_Rollback(h, reinterpret_cast<void*>(0x10)), true}; }},
        {"DBXCommand_Prepare", kCommand | kMetaData, 4,
         [&](void* h) { return Outcome{d.DBXCommand_Prepare(h, u"SELECT 1 FROM RDB$DATABASE", 0), true}; }},
        {"DBXCommand_Execute", kCommand | kMetaData, 4,
         [&](void* h) {
             DBXReaderHandle reader = reinterpret_cast<DBXReaderHandle>(0x20);
             const DBXResult r = d.DBXCommand_Execute(h, &reader);
             return Outcome{r, reader == nullptr};
         }},
        {"DBXCommand_ExecuteImmediate", kCommand | kMetaData, 4,
         [&](void* h) {
             DBXReaderHandle reader = reinterpret_cast<DBXReaderHandle>(0x20);
             const DBXResult r = d.DBXCommand_ExecuteImmediate(h, u"SELECT 1 FROM RDB$DATABASE", &reader);
             return Outcome{r, reader == nullptr};
         }},
        {"DBXCommand_GetNextReader", kCommand | kMetaData, 4,
         [&](void* h) {
             DBXReaderHandle reader = reinterpret_cast<DBXReaderHandle>(0x20);
             const DBXResult r = d.DBXCommand_GetNextReader(h, &reader);
             return Outcome{r, reader == nullptr};
         }},
        {"DBXCommand_GetRowsAffected", kCommand | kMetaData, 4,
         [&](void* h) {
             Out<int64_t> rows;
             const DBXResult r = d.DBXCommand_GetRowsAffected(h, &rows.value);
             return Outcome{r, rows.untouched()};
         }},
        {"DBXCommand_SetRowSetSize", kCommand | kMetaData, 4,
         [&](void* h) { return Outcome{d.DBXCommand_SetRowSetSize(h, 10), true}; }},
        {"DBXParameterRow_SetParameterType", kCommand, 4,
         [&](void* h) {
             return Outcome{d.DBXParameterRow_SetParameterType(h, 0, u"P", 0, 1, 6, 0, 4, 0, 0), true};
         }},
        KES_SETTER(DBXWritableRow_SetBoolean, -1),
        KES_SETTER(DBXWritableRow_SetUInt8, uint8_t{1}),
        KES_SETTER(DBXWritableRow_SetInt8, int8_t{1}),
        KES_SETTER(DBXWritableRow_SetInt16, int16_t{1}),
        KES_SETTER(DBXWritableRow_SetInt32, 1),
        KES_SETTER(DBXWritableRow_SetInt64, int64_t{1}),
        KES_SETTER(DBXWritableRow_SetSingle, 1.0f),
        KES_SETTER(DBXWritableRow_SetDouble, 1.0),
        KES_SETTER(DBXWritableRow_SetBcd, DBXBcd{}),
        KES_SETTER(DBXWritableRow_SetTimeStamp, &kStamp),
        KES_SETTER(DBXWritableRow_SetTimeStampOffset, &kStampOffset),
        KES_SETTER(DBXWritableRow_SetTime, 1000),
        KES_SETTER(DBXWritableRow_SetDate, 738000),
        {"DBXWritableRow_SetNull", kCommand, 4, [&](void* h) { return Outcome{d.DBXWritableRow_SetNull(h, 0), true}; }},
        {"DBXWritableRow_SetString", kCommand, 4,
         [&](void* h) { return Outcome{d.DBXWritableRow_SetString(h, 0, "abc", 3), true}; }},
        {"DBXWritableRow_SetWideString", kCommand, 4,
         [&](void* h) { return Outcome{d.DBXWritableRow_SetWideString(h, 0, u"abc", 3), true}; }},
        {"DBXWritableRow_SetBytes", kCommand, 4,
         [&](void* h) {
             const uint8_t bytes[4] = {1, 2, 3, 4};
             return Outcome{d.DBXWritableRow_SetBytes(h, 0, 0, bytes, 4, 0, 4), true};
         }},
        {"DBXReader_GetColumnCount", kReader, 4,
         [&](void* h) {
             Out<int32_t> n;
             const DBXResult r = d.DBXReader_GetColumnCount(h, &n.value);
             return Outcome{r, n.untouched()};
         }},
        {"DBXReader_Next", kReader, 4, [&](void* h) { return Outcome{d.DBXReader_Next(h), true}; }},
        {"DBXReader_GetColumnMetadata", kReader, 4,
         [&](void* h) {
             Out<std::array<DBXWideChar, 300>> name;
             Out<std::array<int32_t, 6>> v;
             const DBXResult r = d.DBXReader_GetColumnMetadata(h, 0, name.value.data(), &v.value[0], &v.value[1],
                                                               &v.value[2], &v.value[3], &v.value[4], &v.value[5]);
             return Outcome{r, name.untouched() && v.untouched()};
         }},
        KES_GETTER(DBXRow_GetBoolean, DBXBool),
        KES_GETTER(DBXRow_GetUInt8, uint8_t),
        KES_GETTER(DBXRow_GetInt8, int8_t),
        KES_GETTER(DBXRow_GetInt16, int16_t),
        KES_GETTER(DBXRow_GetInt32, int32_t),
        KES_GETTER(DBXRow_GetInt64, int64_t),
        KES_GETTER(DBXRow_GetSingle, float),
        KES_GETTER(DBXRow_GetDouble, double),
        KES_GETTER(DBXRow_GetBcd, DBXBcd),
        KES_GETTER(DBXRow_GetTimeStamp, DBXTimeStamp),
        KES_GETTER(DBXRow_GetTime, int32_t),
        KES_GETTER(DBXRow_GetDate, int32_t),
        {"DBXRow_GetString", kCommand | kReader, 4,
         [&](void* h) {
             Out<std::array<char, 64>> v;
             Out<DBXBool> n;
             const DBXResult r = d.DBXRow_GetString(h, 0, v.value.data(), &n.value);
             return Outcome{r, v.untouched() && n.untouched()};
         }},
        {"DBXRow_GetWideString", kCommand | kReader, 4,
         [&](void* h) {
             Out<std::array<DBXWideChar, 64>> v;
             Out<DBXBool> n;
             const DBXResult r = d.DBXRow_GetWideString(h, 0, v.value.data(), &n.value);
             return Outcome{r, v.untouched() && n.untouched()};
         }},
        // Time stamps with offsets are not supported on any handle.
        {"DBXRow_GetTimeStampOffset", 0, 4,
         [&](void* h) {
             Out<DBXTimeStampOffset> v;
             Out<DBXBool> n;
             const DBXResult r = d.DBXRow_GetTimeStampOffset(h, 0, &v.value, &n.value);
             return Outcome{r, v.untouched() && n.untouched()};
         }},
        {"DBXRow_GetFixedBytes", kCommand | kReader, 4,
         [&](void* h) {
             Out<std::array<uint8_t, 64>> v;
             Out<DBXBool> n;
             const DBXResult r = d.DBXRow_GetFixedBytes(h, 0, v.value.data(), 63, 0, &n.value);
             return Outcome{r, v.untouched() && n.untouched()};
         }},
        {"DBXRow_GetBytes", kCommand | kReader, 4,
         [&](void* h) {
             Out<std::array<uint8_t, 64>> v;
             Out<int64_t> len;
             Out<DBXBool> n;
             const DBXResult r = d.DBXRow_GetBytes(h, 0, 0, v.value.data(), 63, 0, 64, &len.value, &n.value);
             return Outcome{r, v.untouched() && len.untouched() && n.untouched()};
         }},
        // The one getter whose wrong-kind answer is "not supported".
        {"DBXRow_GetByteLength", kCommand | kReader, 5,
         [&](void* h) {
             Out<int64_t> len;
             Out<DBXBool> n;
             const DBXResult r = d.DBXRow_GetByteLength(h, 0, &len.value, &n.value);
             return Outcome{r, len.untouched() && n.untouched()};
         }},
        {"DBXRow_GetObjectTypeName", kReader, 4,
         [&](void* h) {
             Out<std::array<DBXWideChar, 300>> v;
             const DBXResult r = d.DBXRow_GetObjectTypeName(h, 0, v.value.data());
             return Outcome{r, v.untouched()};
         }},
    };
    if (d.DBXConnection_CreateCommand) {
        cases.push_back({"DBXConnection_CreateCommand", kConnection, 4, [&](void* h) {
                             DBXCommandHandle c = nullptr;
                             const DBXResult r = d.DBXConnection_CreateCommand(h, u"", &c);
                             return Outcome{r, c == nullptr};
                         }});
    }
    return cases;
}

#undef KES_GETTER
#undef KES_SETTER

class Handles : public kes::test::TempDatabaseTest {
protected:
    // Runs every case against one foreign handle of the given kind.
    void checkAll(void* handle, unsigned kind, const char* kindName) {
        for (const ExportCase& c : Cases()) {
            if (c.serves & kind) continue;
            SCOPED_TRACE(std::string(c.name) + " given " + kindName);
            const Outcome o = c.call(handle);
            EXPECT_EQ(c.wrong, o.result);
            EXPECT_TRUE(o.untouched) << "an out argument was written";
        }
    }
};

TEST_F(Handles, EveryExportIsPresent) {
    static constexpr const char* names[] = {
        "DBXLoader_GetDriver", "getSQLDriverInterBase", "DBXDriver_CreateConnection", "DBXDriver_GetVersion",
        "DBXBase_GetErrorMessageLength", "DBXBase_GetErrorMessage", "DBXBase_Close", "DBXConnection_Connect",
        "DBXConnection_Disconnect", "DBXConnection_SetCallbackEvent", "DBXConnection_CreateCommand",
        "DBXConnection_GetMetaData",
        "DBXConnection_GetVendorProperty", "DBXConnection_BeginTransaction", "DBXConnection_Commit",
        "DBXConnection_Rollback", "DBXConnection_GetIsolation", "DBXCommand_CreateParameterRow", "DBXCommand_Prepare",
        "DBXCommand_Execute", "DBXCommand_ExecuteImmediate", "DBXCommand_GetNextReader", "DBXCommand_GetRowsAffected",
        "DBXCommand_SetMaxBlobSize", "DBXCommand_SetRowSetSize", "DBXParameterRow_SetParameterType",
        "DBXWritableRow_SetNull", "DBXWritableRow_SetString", "DBXWritableRow_SetWideString",
        "DBXWritableRow_SetBoolean", "DBXWritableRow_SetUInt8", "DBXWritableRow_SetInt8", "DBXWritableRow_SetInt16",
        "DBXWritableRow_SetInt32", "DBXWritableRow_SetInt64", "DBXWritableRow_SetSingle", "DBXWritableRow_SetDouble",
        "DBXWritableRow_SetBcd", "DBXWritableRow_SetTimeStamp", "DBXWritableRow_SetTimeStampOffset",
        "DBXWritableRow_SetTime", "DBXWritableRow_SetDate", "DBXWritableRow_SetBytes", "DBXReader_GetColumnCount",
        "DBXReader_GetColumnMetadata", "DBXReader_Next", "DBXRow_GetString", "DBXRow_GetWideString",
        "DBXRow_GetBoolean", "DBXRow_GetUInt8", "DBXRow_GetInt8", "DBXRow_GetInt16", "DBXRow_GetInt32",
        "DBXRow_GetInt64", "DBXRow_GetSingle", "DBXRow_GetDouble", "DBXRow_GetBcd", "DBXRow_GetTimeStamp",
        "DBXRow_GetTimeStampOffset", "DBXRow_GetTime", "DBXRow_GetDate", "DBXRow_GetFixedBytes", "DBXRow_GetBytes",
        "DBXRow_GetByteLength", "DBXRow_GetObjectTypeName",
    };
    static_assert(std::size(names) == 65, "the interface has 65 exports");
    for (const char* name : names) EXPECT_NE(nullptr, kes::test::Driver().find(name)) << name;
    // Nothing of the library's own beyond its interface.
    for (const char* internal : {"GetErrorCode", "_ZN3dbx13TQelSQLDriverC1Ev", "Dbx4CallbackFunc"})
        EXPECT_EQ(nullptr, kes::test::Driver().find(internal)) << internal;
}

TEST_F(Handles, NullDriverAndConnectionHandles) {
    Host host;
    checkAll(nullptr, kNull, "null");
    checkAll(host.driver(), kDriver, "the driver");
    checkAll(host.connection(), kConnection, "a connection");
}

TEST_F(Handles, CommandMetadataAndReaderHandles) {
    Host host;
    ASSERT_EQ(0, host.connect(DatabaseProperties(databasePath())));
    Command command(host.connection()), meta(host.connection(), u"dbx.metadata");
    ASSERT_EQ(0, command.run(u"SELECT 1 FROM RDB$DATABASE")) << command.message();
    ASSERT_NE(nullptr, command.reader());
    checkAll(command.handle(), kCommand, "a command");
    checkAll(meta.handle(), kMetaData, "a metadata command");
    checkAll(command.reader(), kReader, "a reader");
    // The metadata command keeps no message; reader and command share the cursor's.
    int32_t length = 77;
    EXPECT_EQ(0, Dbx().DBXBase_GetErrorMessageLength(meta.handle(), 0, &length));
    EXPECT_EQ(0, length);
}

TEST_F(Handles, TransactionRecordsAreNoDriverObjects) {
    Host host;
    ASSERT_EQ(0, host.connect(DatabaseProperties(databasePath())));
    // Transaction handles are numbers, no addresses: a few hundred of them, none of which any export reads through.
    for (int i = 0; i < 260; ++i) {
        DBXTransactionHandle tx = nullptr;
        ASSERT_EQ(0, Dbx().DBXConnection_BeginTransaction(host.connection(), &tx, 0));
        SCOPED_TRACE("transaction " + std::to_string(i));
        checkAll(tx, kTransaction, "a transaction");
        int32_t length = 77;
        EXPECT_EQ(4, Dbx().DBXBase_GetErrorMessageLength(tx, 0, &length));
        EXPECT_EQ(77, length);
        EXPECT_EQ(4, Dbx().DBXBase_Close(tx));
        ASSERT_EQ(0, Dbx().DBXConnection_Commit(host.connection(), tx));
        if (HasFailure()) break;
    }
}

TEST_F(Handles, FunctionsThatServeEveryKindOrIgnoreTheirArguments) {
    const Exports& d = Dbx();
    Host host;
    for (void* h : {static_cast<void*>(nullptr), host.driver(), host.connection()}) {
        DBXWritableRowHandle row = reinterpret_cast<void*>(0x30);
        EXPECT_EQ(0, d.DBXCommand_CreateParameterRow(h, &row));
        EXPECT_EQ(h, row) << "the parameter row is the handle itself";
        EXPECT_EQ(0, d.DBXCommand_SetMaxBlobSize(h, 100));
        Out<std::array<DBXWideChar, 16>> version;
        EXPECT_EQ(0, d.DBXDriver_GetVersion(h, version.value.data(), 15));
        EXPECT_TRUE(version.untouched());
    }
    // Not supported, whatever the handle; a null handle is a wrong kind.
    DBXHandle meta = reinterpret_cast<void*>(0x40);
    EXPECT_EQ(4, d.DBXConnection_GetMetaData(nullptr, &meta));
    EXPECT_EQ(5, d.DBXConnection_GetMetaData(host.connection(), &meta));
    EXPECT_EQ(reinterpret_cast<void*>(0x40), meta);
    Out<int32_t> isolation;
    EXPECT_EQ(4, d.DBXConnection_GetIsolation(nullptr, &isolation.value));
    EXPECT_EQ(0, d.DBXConnection_GetIsolation(host.connection(), &isolation.value));
    EXPECT_TRUE(isolation.untouched());

    // The base functions: null is refused; driver handles keep no message.
    int32_t length = 77;
    EXPECT_EQ(4, d.DBXBase_GetErrorMessageLength(nullptr, 0, &length));
    EXPECT_EQ(77, length);
    EXPECT_EQ(4, d.DBXBase_GetErrorMessage(nullptr, 0, nullptr));
    EXPECT_EQ(4, d.DBXBase_Close(nullptr));
    EXPECT_EQ(0, d.DBXBase_GetErrorMessageLength(host.driver(), 0, &length));
    EXPECT_EQ(0, length);
    Out<std::array<DBXWideChar, 8>> text;
    EXPECT_EQ(0, d.DBXBase_GetErrorMessage(host.driver(), 0, text.value.data()));
    EXPECT_TRUE(text.untouched()) << "a driver handle writes nothing";
    EXPECT_EQ(0, d.DBXBase_GetErrorMessageLength(host.connection(), 0, &length));
    EXPECT_EQ(0, length) << "nothing failed yet";

    // Missing out arguments and name lists.
    EXPECT_EQ(5, d.DBXLoader_GetDriver(2, nullptr, nullptr, nullptr, &meta));
    EXPECT_EQ(reinterpret_cast<void*>(0x40), meta);
    const DBXWideChar* names[] = {u"GetDriverFunc"};
    const DBXWideChar* values[] = {u"getSQLDriverInterBase"};
    EXPECT_EQ(5, d.DBXLoader_GetDriver(1, names, values, nullptr, nullptr));
    EXPECT_EQ(4, d.DBXDriver_CreateConnection(host.driver(), nullptr));
    EXPECT_EQ(4, d.DBXConnection_BeginTransaction(host.connection(), nullptr, 0));
    EXPECT_EQ(4, d.DBXConnection_Commit(host.connection(), nullptr));
    EXPECT_EQ(4, d.DBXConnection_Rollback(host.connection(), nullptr));
    EXPECT_EQ(65535, d.DBXConnection_Connect(host.connection(), 3, nullptr, nullptr));
    EXPECT_NE("", Message(host.connection())) << "no database name: the connect fails with a message";
}

TEST_F(Handles, ErrorMessageIsWrittenWhole) {
    Host host;
    const std::string missing = (dir_.path() / "missing.fdb").string();
    ASSERT_EQ(65535, host.connect(DatabaseProperties(missing)));
    int32_t length = 0;
    ASSERT_EQ(0, Dbx().DBXBase_GetErrorMessageLength(host.connection(), 0, &length));
    ASSERT_GT(length, 0);
    std::vector<DBXWideChar> buffer(static_cast<std::size_t>(length) + 4, u'#');
    ASSERT_EQ(0, Dbx().DBXBase_GetErrorMessage(host.connection(), 0, buffer.data()));
    EXPECT_EQ(u'\0', buffer[static_cast<std::size_t>(length)]);
    EXPECT_EQ(u'#', buffer[static_cast<std::size_t>(length) + 1]) << "written past the terminator";
    EXPECT_NE(std::string::npos, U8(std::u16string(buffer.data())).find(missing));
}

TEST_F(Handles, VendorPropertyNeverWritesPastItsLength) {
    Host host;
    ASSERT_EQ(0, host.connect(DatabaseProperties(databasePath())));
    std::array<DBXWideChar, 200> full{};
    ASSERT_EQ(0, Dbx().DBXConnection_GetVendorProperty(host.connection(), u"Database", full.data(), 128));
    const std::u16string whole(full.data());
    ASSERT_EQ(U16(databasePath()), whole);
    for (int32_t maxLength : {1, 2, 5, static_cast<int32_t>(whole.size()) - 1, static_cast<int32_t>(whole.size())}) {
        SCOPED_TRACE(maxLength);
        std::vector<DBXWideChar> buffer(static_cast<std::size_t>(maxLength) + 1 + 8, u'#');
        const DBXResult r = Dbx().DBXConnection_GetVendorProperty(host.connection(), u"Database", buffer.data(), maxLength);
        // A name longer than the room is cut to half the room's characters; an empty text is no answer.
        const std::size_t room = static_cast<std::size_t>(maxLength);
        const std::u16string expected = whole.size() <= room ? whole : whole.substr(0, room / 2);
        EXPECT_EQ(expected.empty() ? 5 : 0, r);
        EXPECT_EQ(U8(expected), U8(buffer.data()));
        for (std::size_t i = static_cast<std::size_t>(maxLength) + 1; i < buffer.size(); ++i)
            EXPECT_EQ(u'#', buffer[i]) << "written past MaxLength + 1 at " << i;
    }
    std::array<DBXWideChar, 4> none;
    none.fill(u'#');
    EXPECT_EQ(5, Dbx().DBXConnection_GetVendorProperty(host.connection(), u"Database", none.data(), 0));
    EXPECT_EQ(u'#', none[1]);
    EXPECT_EQ(5, Dbx().DBXConnection_GetVendorProperty(host.connection(), u"Database", none.data(), -3));
    EXPECT_EQ(u'#', none[1]);
}

// Hosts on several threads each get the driver, make a connection of it and close both, at the same moments: every
// driver handle serves until its own close, and the last close frees the one driver object. The handle every
// thread gets is the same object, counted once per get.
TEST_F(Handles, TheDriverGotAndClosedOnManyThreadsAtOnceServesEachUntilItsClose) {
    constexpr int kThreads = 8, kRounds = 1500;
    std::atomic<int> failures{0};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            ++ready;
            while (ready.load() < kThreads) std::this_thread::yield();
            for (int round = 0; round < kRounds; ++round) {
                Host host;
                int32_t length = -1;
                if (Dbx().DBXBase_GetErrorMessageLength(host.driver(), 0, &length) != 0 || length != 0) ++failures;
                DBXConnectionHandle second = nullptr;
                if (Dbx().DBXDriver_CreateConnection(host.driver(), &second) != 0 || !second) ++failures;
                if (second && Dbx().DBXBase_Close(second) != 0) ++failures;
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(0, failures.load());
    // Nothing is left counted: the next get makes the driver anew, and its close frees it.
    Host first;
    Host second;
    EXPECT_EQ(first.driver(), second.driver());
}

// ---- the driver object from either entry

enum class Entry { Loader, Older };

DBXDriverHandle GetDriverBy(Entry entry) {
    DBXDriverHandle driver = nullptr;
    if (entry == Entry::Loader) {
        EXPECT_EQ(0, kes::test::Driver().getDriver({{u"GetDriverFunc", u"getSQLDriverInterBase"}}, driver));
    } else {
        EXPECT_EQ(0, Dbx().getSQLDriverInterBase(nullptr, nullptr, &driver));
    }
    return driver;
}

// The handle makes and closes a connection and reads its message: it is served.
bool Serves(DBXDriverHandle driver) {
    DBXConnectionHandle connection = nullptr;
    if (Dbx().DBXDriver_CreateConnection(driver, &connection) != 0 || !connection) return false;
    int32_t length = -1;
    return Dbx().DBXBase_GetErrorMessageLength(driver, 0, &length) == 0 && length == 0 &&
           Dbx().DBXBase_Close(connection) == 0;
}

// Every get of the driver, through the loader or the older entry, counts; each close gives one count back: every
// handle serves until its own close, in whatever order the handles are got and closed.
TEST_F(Handles, EveryDriverHandleFromEitherEntryServesUntilItsOwnClose) {
    struct Sequence {
        const char* name;
        std::vector<Entry> gets;
        std::vector<std::size_t> closes;  // the order of the closes, by get
    };
    const Sequence sequences[] = {
        {"the loader's closed first", {Entry::Loader, Entry::Older}, {0, 1}},
        {"the older entry's closed first", {Entry::Loader, Entry::Older}, {1, 0}},
        {"two of the older entry", {Entry::Older, Entry::Older}, {0, 1}},
        {"older, loader, older", {Entry::Older, Entry::Loader, Entry::Older}, {2, 0, 1}},
    };
    for (const Sequence& sequence : sequences) {
        SCOPED_TRACE(sequence.name);
        std::vector<DBXDriverHandle> handles;
        for (const Entry entry : sequence.gets) handles.push_back(GetDriverBy(entry));
        for (const DBXDriverHandle h : handles) EXPECT_EQ(handles[0], h) << "one driver object";
        std::vector<bool> open(handles.size(), true);
        for (const std::size_t closed : sequence.closes) {
            EXPECT_EQ(0, Dbx().DBXBase_Close(handles[closed]));
            open[closed] = false;
            for (std::size_t i = 0; i < handles.size(); ++i) {
                if (open[i]) {
                    EXPECT_TRUE(Serves(handles[i])) << "handle " << i << " after the close of " << closed;
                }
            }
        }
    }
}

// Threads get the driver through either entry, make a connection of it and close both, at the same moments.
TEST_F(Handles, TheDriverGotThroughBothEntriesOnManyThreadsServesEachUntilItsClose) {
    constexpr int kThreads = 8, kRounds = 1000;
    std::atomic<int> failures{0};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < kThreads) std::this_thread::yield();
            for (int round = 0; round < kRounds; ++round) {
                const DBXDriverHandle driver = GetDriverBy((t + round) % 2 == 0 ? Entry::Loader : Entry::Older);
                if (!driver || !Serves(driver)) ++failures;
                if (driver && Dbx().DBXBase_Close(driver) != 0) ++failures;
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(0, failures.load());
}

// ---- kept messages across threads

// One thread's statements fail while another reads the command's message: each read is whole, the failure's text
// (or nothing, before the first failure).
TEST_F(Handles, AMessageReadWhileAnotherThreadFailsIsWhole) {
    Host host;
    ASSERT_EQ(0, host.connect(DatabaseProperties(databasePath())));
    Command command(host.connection());
    ASSERT_EQ(65535, command.runImmediate(u"SELECT NO_SUCH_COLUMN FROM RDB$DATABASE"));
    const std::string failure = command.message();
    ASSERT_NE("", failure);
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reading([&] {
        while (!done) {
            if (Message(command.handle()) != failure) ++torn;
        }
    });
    for (int i = 0; i < 300; ++i) EXPECT_EQ(65535, command.runImmediate(u"SELECT NO_SUCH_COLUMN FROM RDB$DATABASE"));
    done = true;
    reading.join();
    EXPECT_EQ(0, torn.load());
}

// A user exception whose text a statement gives: its message quotes the text whole.
const std::u16string kTextException = u"CREATE EXCEPTION E_TEXT 'text'";
// A statement that fails with a short message.
const std::u16string kShortFailure = u"SELECT NO_SUCH_COLUMN FROM RDB$DATABASE";
std::u16string RaiseText(const std::u16string& text) {
    return u"EXECUTE BLOCK AS BEGIN EXCEPTION E_TEXT '" + text + u"'; END";
}

// One thread's statements fail in turn with a short and a long message while another reads the length, makes a
// buffer of exactly that many characters and its terminator, and reads the message into it: the message that a
// failure made longer between the two reads is cut to the length read, never written past the buffer.
TEST_F(Handles, AMessageThatGrewAfterItsLengthWasReadFitsTheBufferMadeForThatLength) {
    Host host;
    ASSERT_EQ(0, host.connect(DatabaseProperties(databasePath())));
    Command command(host.connection());
    ASSERT_EQ(0, command.runImmediate(kTextException)) << command.message();
    // A user exception's text: a message some 900 characters longer than the other.
    const std::u16string longFailure = RaiseText(std::u16string(1000, u'x'));
    ASSERT_EQ(65535, command.runImmediate(longFailure));
    const std::u16string longMessage = U16(command.message());
    ASSERT_EQ(65535, command.runImmediate(kShortFailure));
    const std::u16string shortMessage = U16(command.message());
    ASSERT_GT(longMessage.size(), shortMessage.size() + 500);
    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, wrong{0}, cut{0};
    std::thread reading([&] {
        while (!done) {
            int32_t length = -1;
            if (Dbx().DBXBase_GetErrorMessageLength(command.handle(), 0, &length) != 0 || length < 0) {
                ++wrong;
                continue;
            }
            // Exactly the room the length asks for: a write past it is a heap overflow.
            const std::size_t room = static_cast<std::size_t>(length);
            const auto buffer = std::make_unique<DBXWideChar[]>(room + 1);
            if (Dbx().DBXBase_GetErrorMessage(command.handle(), 0, buffer.get()) != 0) {
                ++wrong;
                continue;
            }
            ++reads;
            const std::u16string text(buffer.get());
            if (text.size() > room) {
                ++wrong;
            } else if (text != shortMessage && text != longMessage) {
                // Only the long message read with the short one's length is cut, to that length.
                if (room == shortMessage.size() && text == longMessage.substr(0, room))
                    ++cut;
                else
                    ++wrong;
            }
        }
    });
    for (int i = 0; i < 150; ++i) {
        EXPECT_EQ(65535, command.runImmediate(longFailure));
        EXPECT_EQ(65535, command.runImmediate(kShortFailure));
    }
    done = true;
    reading.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(0, wrong.load()) << "of " << reads.load() << " reads (" << cut.load() << " cut)";
}

// A length read of one handle bounds the next read of that handle's message on the same thread only; without one,
// the message is written whole, as a host that sized its buffer some other way expects. A cut never splits a
// character beyond the basic plane.
TEST_F(Handles, AMessageReadWithoutItsLengthIsWrittenWhole) {
    Host host;
    ASSERT_EQ(0, host.connect(DatabaseProperties(databasePath())));
    {
        Command create(host.connection());
        ASSERT_EQ(0, create.runImmediate(kTextException)) << create.message();
    }
    // A run of U+1F600 (a surrogate pair each), after one more character or not: one of the two cuts falls within
    // a pair.
    std::u16string pairs;
    for (int i = 0; i < 60; ++i) pairs += u"\U0001F600";
    for (const std::u16string lead : {u"", u"x"}) {
        SCOPED_TRACE("lead \"" + U8(lead) + "\"");
        Command first(host.connection());
        Command second(host.connection());
        const std::u16string longFailure = RaiseText(lead + pairs);
        ASSERT_EQ(65535, first.runImmediate(kShortFailure));
        ASSERT_EQ(65535, second.runImmediate(longFailure));
        const std::u16string longMessage = U16(second.message());
        int32_t shortLength = -1;
        ASSERT_EQ(0, Dbx().DBXBase_GetErrorMessageLength(first.handle(), 0, &shortLength));
        const std::size_t room = static_cast<std::size_t>(shortLength);
        const std::size_t pairsAt = longMessage.find(pairs);
        ASSERT_NE(std::u16string::npos, pairsAt) << U8(longMessage);
        ASSERT_LT(pairsAt, room) << "the cut falls before the pairs";
        ASSERT_GT(pairsAt + pairs.size(), room) << "the cut falls after the pairs";
        // The first command's message grows after its length was read; the message of another handle, whose
        // length was not read on this thread, is written whole.
        ASSERT_EQ(65535, first.runImmediate(longFailure));
        std::vector<DBXWideChar> buffer(longMessage.size() + 16, u'#');
        ASSERT_EQ(0, Dbx().DBXBase_GetErrorMessage(second.handle(), 0, buffer.data()));
        EXPECT_EQ(U8(longMessage), U8(buffer.data())) << "a handle whose length was not read";
        std::fill(buffer.begin(), buffer.end(), u'#');
        ASSERT_EQ(0, Dbx().DBXBase_GetErrorMessage(first.handle(), 0, buffer.data()));
        const std::u16string cutText(buffer.data());
        // Within a pair the cut leaves the pair out.
        const bool withinAPair = (room - pairsAt) % 2 == 1;
        EXPECT_EQ(withinAPair ? room - 1 : room, cutText.size());
        EXPECT_EQ(longMessage.substr(0, cutText.size()), cutText);
        // Read on another thread, where no length was read, the same message is whole.
        std::fill(buffer.begin(), buffer.end(), u'#');
        std::thread([&] { EXPECT_EQ(0, Dbx().DBXBase_GetErrorMessage(first.handle(), 0, buffer.data())); }).join();
        EXPECT_EQ(U8(longMessage), U8(buffer.data())) << "read on a thread that read no length";
        // A new length read sizes the next read.
        int32_t longLength = -1;
        ASSERT_EQ(0, Dbx().DBXBase_GetErrorMessageLength(first.handle(), 0, &longLength));
        EXPECT_EQ(longMessage.size(), static_cast<std::size_t>(longLength));
        std::fill(buffer.begin(), buffer.end(), u'#');
        ASSERT_EQ(0, Dbx().DBXBase_GetErrorMessage(first.handle(), 0, buffer.data()));
        EXPECT_EQ(U8(longMessage), U8(buffer.data()));
        // A length bounds the one read that follows it: after the short message was read with its length, a later
        // failure's longer message, read into a buffer sized some other way, is whole.
        ASSERT_EQ(65535, first.runImmediate(kShortFailure));
        ASSERT_EQ(0, Dbx().DBXBase_GetErrorMessageLength(first.handle(), 0, &shortLength));
        std::fill(buffer.begin(), buffer.end(), u'#');
        ASSERT_EQ(0, Dbx().DBXBase_GetErrorMessage(first.handle(), 0, buffer.data()));
        EXPECT_EQ(static_cast<std::size_t>(shortLength), std::u16string(buffer.data()).size());
        ASSERT_EQ(65535, first.runImmediate(longFailure));
        std::fill(buffer.begin(), buffer.end(), u'#');
        ASSERT_EQ(0, Dbx().DBXBase_GetErrorMessage(first.handle(), 0, buffer.data()));
        EXPECT_EQ(U8(longMessage), U8(buffer.data())) << "read after the read its length was for";
    }
}

// A page that a thread stops at when it first writes into it, until the test lets it go on: a driver call that
// copies into it is held in the middle of its copy. error() says why the system offers none.
class HeldPage {
public:
    HeldPage() : size_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) {
        fd_ = static_cast<int>(syscall(SYS_userfaultfd, O_CLOEXEC | O_NONBLOCK | UFFD_USER_MODE_ONLY));
        if (fd_ < 0) {
            error_ = std::string("userfaultfd: ") + std::strerror(errno);
            return;
        }
        uffdio_api api{};
        api.api = UFFD_API;
        if (ioctl(fd_, UFFDIO_API, &api) != 0) {
            error_ = std::string("UFFDIO_API: ") + std::strerror(errno);
            return;
        }
        void* memory = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) {
            error_ = std::string("mmap: ") + std::strerror(errno);
            return;
        }
        memory_ = memory;
        uffdio_register range{};
        range.range.start = reinterpret_cast<std::uintptr_t>(memory_);
        range.range.len = size_;
        range.mode = UFFDIO_REGISTER_MODE_MISSING;
        if (ioctl(fd_, UFFDIO_REGISTER, &range) != 0) error_ = std::string("UFFDIO_REGISTER: ") + std::strerror(errno);
    }
    ~HeldPage() {
        Release();
        if (memory_) munmap(memory_, size_);
        if (fd_ >= 0) close(fd_);
    }
    HeldPage(const HeldPage&) = delete;
    HeldPage& operator=(const HeldPage&) = delete;

    const std::string& error() const { return error_; }
    void* data() const { return memory_; }

    // Whether a thread stopped at the page within the limit.
    bool AwaitTouch(std::chrono::milliseconds limit) {
        pollfd ready{fd_, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(limit.count())) != 1) return false;
        uffd_msg message{};
        return read(fd_, &message, sizeof message) == static_cast<ssize_t>(sizeof message) &&
               message.event == UFFD_EVENT_PAGEFAULT;
    }

    // The stopped thread goes on, writing into a page of zeros.
    void Release() {
        if (released_ || !memory_ || !error_.empty()) return;
        released_ = true;
        uffdio_zeropage zeros{};
        zeros.range.start = reinterpret_cast<std::uintptr_t>(memory_);
        zeros.range.len = size_;
        ioctl(fd_, UFFDIO_ZEROPAGE, &zeros);
    }

private:
    std::size_t size_;
    int fd_ = -1;
    void* memory_ = nullptr;
    bool released_ = false;
    std::string error_;
};

// The connection closes on another thread while its message is being copied out: the copy goes on and ends whole,
// and the close returns without waiting for it.
TEST_F(Handles, AMessageBeingCopiedWhileAnotherThreadClosesTheConnectionIsCopiedWhole) {
    HeldPage page;
    if (!page.error().empty()) GTEST_SKIP() << "no held page on this system: " << page.error();
    Host host;
    ASSERT_EQ(65535, host.connect(DatabaseProperties((dir_.path() / "missing.fdb").string())));
    const std::string failure = Message(host.connection());
    ASSERT_NE("", failure);
    const DBXConnectionHandle connection = host.connection();
    host.forget();
    DBXResult copied = -1;
    std::thread copying([&] {
        copied = Dbx().DBXBase_GetErrorMessage(connection, 0, static_cast<DBXWideChar*>(page.data()));
    });
    if (!page.AwaitTouch(std::chrono::seconds(10))) {
        page.Release();
        copying.join();
        FAIL() << "the message was never copied";
    }
    std::atomic<bool> closed{false};
    DBXResult closeResult = -1;
    std::thread closing([&] {
        closeResult = Dbx().DBXBase_Close(connection);
        closed = true;
    });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!closed && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(closed) << "the close waited for the copy";
    page.Release();
    copying.join();
    closing.join();
    EXPECT_EQ(0, closeResult);
    EXPECT_EQ(0, copied);
    EXPECT_EQ(failure, U8(std::u16string(static_cast<const DBXWideChar*>(page.data()))));
}

}  // namespace

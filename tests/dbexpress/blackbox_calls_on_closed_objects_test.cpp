// One table over every export that takes a handle of a connection's objects and every close that leaves that handle
// allocated: the reader's own close (its command keeps it), the close of its connection (the commands, readers and
// metadata objects stay the host's to close), and another thread's close of the connection while it is under way
// (the closing thread held in its "Disconnect" callback). Each cell is the result and, where the handle keeps one,
// the message the call gives. The closes that free the handle meet only calls running or waiting at that moment:
// blackbox_close_while_waiting_test.cpp.

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/dbexpress/blackbox_fixture.h"

namespace {

using namespace kes::test::blackbox;
using namespace std::chrono_literals;

// The handle a call takes.
enum class Target { Connection, Command, Outputs, Reader, MetaData, CatalogueReader };
enum class Close { Reader, Connection, ConnectionClosing };

// What a call gives: its result, and the message its handle keeps then (null: not read).
struct Outcome {
    DBXResult rc;
    const char* message;
};

const Outcome kRuns{0, nullptr};
const Outcome kNoSuchClose{-1, nullptr};
const Outcome kCursorNotOpen{65535, "The cursor is not open"};
const Outcome kConnectionGone{65535, "The command's connection is closed"};
const Outcome kConnectionClosed{65535, "The connection is closed"};
const Outcome kRefused{65535, nullptr};  // a metadata handle's message is not read
const Outcome kEnd{10, nullptr};

// The objects of one case: a connection with a transaction begun, a command whose reader stands on its first row, a
// command whose procedure gave its output parameters, and a metadata object whose catalogue reader stands on its
// first row.
struct Objects {
    DBXConnectionHandle connection = nullptr;
    DBXCommandHandle command = nullptr, outputs = nullptr, metadata = nullptr;
    DBXReaderHandle reader = nullptr, catalogueReader = nullptr;
    DBXTransactionHandle transaction = nullptr;

    void* Of(Target target) const {
        switch (target) {
            case Target::Connection: return connection;
            case Target::Command: return command;
            case Target::Outputs: return outputs;
            case Target::Reader: return reader;
            case Target::MetaData: return metadata;
            case Target::CatalogueReader: return catalogueReader;
        }
        return nullptr;
    }
};

struct Row {
    const char* name;
    Target target;
    std::function<DBXResult(const Objects&, void*)> call;
    Outcome readerClosed, connectionClosed, connectionClosing;
    bool closesItsHandle = false;
};

// The reader's columns: I INTEGER, S SMALLINT, D DOUBLE PRECISION, V VARCHAR(10), BO BOOLEAN, DT DATE, TM TIME,
// TS TIMESTAMP, N NUMERIC(15,2), O CHAR(4) OCTETS, BL BLOB, BI BIGINT (read as a 64-bit integer).
template <class T>
DBXResult Get(DBXResult (*getter)(DBXRowHandle, int32_t, T*, DBXBool*), void* handle, int32_t ordinal) {
    T value{};
    DBXBool isNull = 7;
    return getter(handle, ordinal, &value, &isNull);
}

#define KES_GETTER_ROW(fn, T, ordinal, closedReader, closedConnection)                                          \
    Row {                                                                                                       \
        #fn, Target::Reader, [](const Objects&, void* h) { return Get<T>(Dbx().fn, h, ordinal); }, closedReader, \
            closedConnection, closedConnection                                                                  \
    }

#define KES_OUTPUT_ROW(fn, T)                                                                                 \
    Row {                                                                                                     \
        #fn " of an output", Target::Outputs, [](const Objects&, void* h) { return Get<T>(Dbx().fn, h, 0); }, \
            kNoSuchClose, kConnectionGone, kConnectionGone                                                    \
    }

// A setter on parameter 0, declared first with the type it sets.
#define KES_SETTER_ROW(fn, type, subType, value)                                                                   \
    Row {                                                                                                          \
        #fn, Target::Command,                                                                                      \
            [](const Objects&, void* h) {                                                                          \
                const DBXResult declared =                                                                         \
                    Dbx().DBXParameterRow_SetParameterType(h, 0, u"P", 0, 1, type, subType, 40, 0, 0);             \
                return declared != 0 ? declared : Dbx().fn(h, 0, value);                                           \
            },                                                                                                     \
            kNoSuchClose, kRuns, kRuns                                                                             \
    }

const DBXTimeStamp kStamp{2024, 2, 29, 13, 14, 15, 0};
const DBXTimeStampOffset kStampOffset{2024, 2, 29, 13, 14, 15, 0, 1, 0};
const uint8_t kBytes[4] = {1, 2, 3, 4};

DBXResult MessageLength(void* h) {
    int32_t length = -1;
    return Dbx().DBXBase_GetErrorMessageLength(h, 0, &length);
}

DBXResult MessageText(void* h) {
    std::array<DBXWideChar, 32768> text{};
    return Dbx().DBXBase_GetErrorMessage(h, 0, text.data());
}

const std::vector<Row>& Rows() {
    static const std::vector<Row> rows = {
        // ---- the connection, while another thread closes it
        {"DBXConnection_Connect", Target::Connection,
         [](const Objects&, void* h) {
             const DBXWideChar* names[] = {u"Database"};
             const DBXWideChar* values[] = {u"/nonexistent/x.fdb"};
             return Dbx().DBXConnection_Connect(h, 1, names, values);
         },
         kNoSuchClose, kNoSuchClose, kConnectionClosed},
        {"DBXConnection_Disconnect", Target::Connection, [](const Objects&, void* h) { return Dbx().DBXConnection_Disconnect(h); },
         kNoSuchClose, kNoSuchClose, kConnectionClosed},
        {"DBXConnection_SetCallbackEvent", Target::Connection,
         [](const Objects&, void* h) { return Dbx().DBXConnection_SetCallbackEvent(h, nullptr, nullptr); }, kNoSuchClose,
         kNoSuchClose, kConnectionClosed},
        {"DBXConnection_CreateCommand", Target::Connection,
         [](const Objects&, void* h) {
             DBXCommandHandle c = nullptr;
             const DBXResult rc = Dbx().DBXConnection_CreateCommand(h, u"Dbx.SQL", &c);
             if (c) Dbx().DBXBase_Close(c);
             return rc;
         },
         kNoSuchClose, kNoSuchClose, kConnectionClosed},
        {"DBXConnection_GetVendorProperty", Target::Connection,
         [](const Objects&, void* h) {
             std::array<DBXWideChar, 129> v{};
             return Dbx().DBXConnection_GetVendorProperty(h, u"Database", v.data(), 128);
         },
         kNoSuchClose, kNoSuchClose, kConnectionClosed},
        {"DBXConnection_BeginTransaction", Target::Connection,
         [](const Objects&, void* h) {
             DBXTransactionHandle t = nullptr;
             return Dbx().DBXConnection_BeginTransaction(h, &t, 1);
         },
         kNoSuchClose, kNoSuchClose, kConnectionClosed},
        {"DBXConnection_Commit", Target::Connection,
         [](const Objects& o, void* h) { return Dbx().DBXConnection_Commit(h, o.transaction); }, kNoSuchClose,
         kNoSuchClose, kConnectionClosed},
        {"DBXConnection_Rollback", Target::Connection,
         [](const Objects& o, void* h) { return Dbx().DBXConnection_Rollback(h, o.transaction); }, kNoSuchClose,
         kNoSuchClose, kConnectionClosed},
        {"DBXConnection_GetMetaData", Target::Connection,
         [](const Objects&, void* h) {
             DBXHandle m = nullptr;
             return Dbx().DBXConnection_GetMetaData(h, &m);
         },
         kNoSuchClose, kNoSuchClose, Outcome{5, nullptr}},
        {"DBXConnection_GetIsolation", Target::Connection,
         [](const Objects&, void* h) {
             int32_t i = 0;
             return Dbx().DBXConnection_GetIsolation(h, &i);
         },
         kNoSuchClose, kNoSuchClose, kRuns},
        {"DBXBase_GetErrorMessageLength of the connection", Target::Connection,
         [](const Objects&, void* h) { return MessageLength(h); }, kNoSuchClose, kNoSuchClose, kRuns},
        {"DBXBase_GetErrorMessage of the connection", Target::Connection,
         [](const Objects&, void* h) { return MessageText(h); }, kNoSuchClose, kNoSuchClose, kRuns},
        {"DBXBase_Close of the connection", Target::Connection, [](const Objects&, void* h) { return Dbx().DBXBase_Close(h); },
         kNoSuchClose, kNoSuchClose, kConnectionClosed},

        // ---- a command
        {"DBXCommand_Prepare", Target::Command,
         [](const Objects&, void* h) { return Dbx().DBXCommand_Prepare(h, u"SELECT 1 FROM RDB$DATABASE", 0); },
         kNoSuchClose, kConnectionGone, kConnectionGone},
        {"DBXCommand_Execute", Target::Command,
         [](const Objects&, void* h) {
             DBXReaderHandle r = nullptr;
             return Dbx().DBXCommand_Execute(h, &r);
         },
         kNoSuchClose, kConnectionGone, kConnectionGone},
        {"DBXCommand_ExecuteImmediate", Target::Command,
         [](const Objects&, void* h) {
             DBXReaderHandle r = nullptr;
             return Dbx().DBXCommand_ExecuteImmediate(h, u"SELECT 1 FROM RDB$DATABASE", &r);
         },
         kNoSuchClose, kConnectionGone, kConnectionGone},
        {"DBXCommand_GetNextReader", Target::Command,
         [](const Objects&, void* h) {
             DBXReaderHandle r = nullptr;
             return Dbx().DBXCommand_GetNextReader(h, &r);
         },
         kNoSuchClose, Outcome{100, nullptr}, Outcome{100, nullptr}},
        {"DBXCommand_GetRowsAffected", Target::Command,
         [](const Objects&, void* h) {
             int64_t rows = 0;
             return Dbx().DBXCommand_GetRowsAffected(h, &rows);
         },
         kNoSuchClose, kConnectionGone, kConnectionGone},
        {"DBXCommand_SetMaxBlobSize", Target::Command,
         [](const Objects&, void* h) { return Dbx().DBXCommand_SetMaxBlobSize(h, 100); }, kNoSuchClose, kRuns, kRuns},
        {"DBXCommand_SetRowSetSize", Target::Command,
         [](const Objects&, void* h) { return Dbx().DBXCommand_SetRowSetSize(h, 10); }, kNoSuchClose, kRuns, kRuns},
        {"DBXCommand_CreateParameterRow", Target::Command,
         [](const Objects&, void* h) {
             DBXWritableRowHandle row = nullptr;
             return Dbx().DBXCommand_CreateParameterRow(h, &row);
         },
         kNoSuchClose, kRuns, kRuns},
        {"DBXParameterRow_SetParameterType", Target::Command,
         [](const Objects&, void* h) { return Dbx().DBXParameterRow_SetParameterType(h, 0, u"P", 0, 1, 6, 0, 4, 0, 0); },
         kNoSuchClose, kRuns, kRuns},
        KES_SETTER_ROW(DBXWritableRow_SetBoolean, 4, 0, -1),
        KES_SETTER_ROW(DBXWritableRow_SetUInt8, 29, 0, uint8_t{1}),
        KES_SETTER_ROW(DBXWritableRow_SetInt8, 28, 0, int8_t{1}),
        KES_SETTER_ROW(DBXWritableRow_SetInt16, 5, 0, int16_t{1}),
        KES_SETTER_ROW(DBXWritableRow_SetInt32, 6, 0, 1),
        KES_SETTER_ROW(DBXWritableRow_SetInt64, 18, 0, int64_t{1}),
        KES_SETTER_ROW(DBXWritableRow_SetSingle, 27, 0, 1.0f),
        KES_SETTER_ROW(DBXWritableRow_SetDouble, 7, 0, 1.0),
        KES_SETTER_ROW(DBXWritableRow_SetTimeStamp, 24, 0, &kStamp),
        KES_SETTER_ROW(DBXWritableRow_SetTimeStampOffset, 24, 0, &kStampOffset),
        KES_SETTER_ROW(DBXWritableRow_SetTime, 10, 0, 1000),
        KES_SETTER_ROW(DBXWritableRow_SetDate, 2, 0, 738000),
        {"DBXWritableRow_SetBcd", Target::Command,
         [](const Objects&, void* h) {
             DBXBcd bcd{};
             bcd.Precision = 2;
             bcd.Fraction[0] = 0x12;
             const DBXResult declared = Dbx().DBXParameterRow_SetParameterType(h, 0, u"P", 0, 1, 25, 0, 34, 2, 0);
             return declared != 0 ? declared : Dbx().DBXWritableRow_SetBcd(h, 0, bcd);
         },
         kNoSuchClose, kRuns, kRuns},
        {"DBXWritableRow_SetNull", Target::Command,
         [](const Objects&, void* h) {
             const DBXResult declared = Dbx().DBXParameterRow_SetParameterType(h, 0, u"P", 0, 1, 6, 0, 4, 0, 0);
             return declared != 0 ? declared : Dbx().DBXWritableRow_SetNull(h, 0);
         },
         kNoSuchClose, kRuns, kRuns},
        {"DBXWritableRow_SetString", Target::Command,
         [](const Objects&, void* h) {
             const DBXResult declared = Dbx().DBXParameterRow_SetParameterType(h, 0, u"P", 0, 1, 1, 0, 40, 0, 0);
             return declared != 0 ? declared : Dbx().DBXWritableRow_SetString(h, 0, "abc", 3);
         },
         kNoSuchClose, kRuns, kRuns},
        {"DBXWritableRow_SetWideString", Target::Command,
         [](const Objects&, void* h) {
             const DBXResult declared = Dbx().DBXParameterRow_SetParameterType(h, 0, u"P", 0, 1, 26, 0, 40, 0, 0);
             return declared != 0 ? declared : Dbx().DBXWritableRow_SetWideString(h, 0, u"abc", 3);
         },
         kNoSuchClose, kRuns, kRuns},
        {"DBXWritableRow_SetBytes", Target::Command,
         [](const Objects&, void* h) {
             const DBXResult declared = Dbx().DBXParameterRow_SetParameterType(h, 0, u"P", 0, 1, 3, 23, 0, 0, 0);
             return declared != 0 ? declared : Dbx().DBXWritableRow_SetBytes(h, 0, 0, kBytes, 4, 0, 4);
         },
         kNoSuchClose, kRuns, kRuns},
        {"DBXBase_GetErrorMessageLength of a command", Target::Command,
         [](const Objects&, void* h) { return MessageLength(h); }, kNoSuchClose, kRuns, kRuns},
        {"DBXBase_GetErrorMessage of a command", Target::Command, [](const Objects&, void* h) { return MessageText(h); },
         kNoSuchClose, kRuns, kRuns},
        {"DBXBase_Close of a command", Target::Command, [](const Objects&, void* h) { return Dbx().DBXBase_Close(h); },
         kNoSuchClose, kRuns, kRuns, true},

        // ---- a command's output parameters
        KES_OUTPUT_ROW(DBXRow_GetInt32, int32_t),
        KES_OUTPUT_ROW(DBXRow_GetInt16, int16_t),
        KES_OUTPUT_ROW(DBXRow_GetDouble, double),
        {"DBXRow_GetString of an output", Target::Outputs,
         [](const Objects&, void* h) {
             std::array<char, 64> v{};
             DBXBool n = 7;
             return Dbx().DBXRow_GetString(h, 0, v.data(), &n);
         },
         kNoSuchClose, kConnectionGone, kConnectionGone},
        {"DBXRow_GetBytes of an output", Target::Outputs,
         [](const Objects&, void* h) {
             std::array<uint8_t, 64> v{};
             int64_t length = 0;
             DBXBool n = 7;
             return Dbx().DBXRow_GetBytes(h, 0, 0, v.data(), 63, 0, 4, &length, &n);
         },
         kNoSuchClose, kConnectionGone, kConnectionGone},
        {"DBXRow_GetFixedBytes of an output", Target::Outputs,
         [](const Objects&, void* h) {
             std::array<uint8_t, 64> v{};
             DBXBool n = 7;
             return Dbx().DBXRow_GetFixedBytes(h, 0, v.data(), 63, 0, &n);
         },
         kNoSuchClose, kConnectionGone, kConnectionGone},
        {"DBXRow_GetByteLength of an output", Target::Outputs,
         [](const Objects&, void* h) {
             int64_t length = 0;
             DBXBool n = 7;
             return Dbx().DBXRow_GetByteLength(h, 0, &length, &n);
         },
         kNoSuchClose, kRuns, kRuns},

        // ---- a reader on its first row
        {"DBXReader_GetColumnCount", Target::Reader,
         [](const Objects&, void* h) {
             int32_t n = 0;
             return Dbx().DBXReader_GetColumnCount(h, &n);
         },
         kRuns, kConnectionGone, kConnectionGone},
        {"DBXReader_GetColumnMetadata", Target::Reader,
         [](const Objects&, void* h) {
             std::array<DBXWideChar, 300> name{};
             int32_t v[6] = {};
             return Dbx().DBXReader_GetColumnMetadata(h, 0, name.data(), &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
         },
         kRuns, kConnectionGone, kConnectionGone},
        {"DBXReader_Next", Target::Reader, [](const Objects&, void* h) { return Dbx().DBXReader_Next(h); },
         kCursorNotOpen, kConnectionGone, kConnectionGone},
        KES_GETTER_ROW(DBXRow_GetInt32, int32_t, 0, kCursorNotOpen, kConnectionGone),
        KES_GETTER_ROW(DBXRow_GetInt16, int16_t, 1, kCursorNotOpen, kConnectionGone),
        KES_GETTER_ROW(DBXRow_GetDouble, double, 2, kCursorNotOpen, kConnectionGone),
        KES_GETTER_ROW(DBXRow_GetBoolean, DBXBool, 4, kCursorNotOpen, kConnectionGone),
        KES_GETTER_ROW(DBXRow_GetDate, int32_t, 5, kCursorNotOpen, kConnectionGone),
        KES_GETTER_ROW(DBXRow_GetTime, int32_t, 6, kCursorNotOpen, kConnectionGone),
        KES_GETTER_ROW(DBXRow_GetTimeStamp, DBXTimeStamp, 7, kCursorNotOpen, kConnectionGone),
        KES_GETTER_ROW(DBXRow_GetBcd, DBXBcd, 8, kCursorNotOpen, kConnectionGone),
        KES_GETTER_ROW(DBXRow_GetInt64, int64_t, 11, kCursorNotOpen, kConnectionGone),
        // No column reads with these: a closed reader refuses them all the same.
        KES_GETTER_ROW(DBXRow_GetUInt8, uint8_t, 0, kCursorNotOpen, kConnectionGone),
        KES_GETTER_ROW(DBXRow_GetInt8, int8_t, 0, kCursorNotOpen, kConnectionGone),
        KES_GETTER_ROW(DBXRow_GetSingle, float, 0, kCursorNotOpen, kConnectionGone),
        {"DBXRow_GetTimeStampOffset", Target::Reader,
         [](const Objects&, void* h) {
             DBXTimeStampOffset v{};
             DBXBool n = 7;
             return Dbx().DBXRow_GetTimeStampOffset(h, 7, &v, &n);
         },
         Outcome{4, nullptr}, Outcome{4, nullptr}, Outcome{4, nullptr}},
        {"DBXRow_GetString", Target::Reader,
         [](const Objects&, void* h) {
             std::array<char, 64> v{};
             DBXBool n = 7;
             return Dbx().DBXRow_GetString(h, 3, v.data(), &n);
         },
         kCursorNotOpen, kConnectionGone, kConnectionGone},
        {"DBXRow_GetWideString", Target::Reader,
         [](const Objects&, void* h) {
             std::array<DBXWideChar, 64> v{};
             DBXBool n = 7;
             return Dbx().DBXRow_GetWideString(h, 3, v.data(), &n);
         },
         kCursorNotOpen, kConnectionGone, kConnectionGone},
        {"DBXRow_GetFixedBytes", Target::Reader,
         [](const Objects&, void* h) {
             std::array<uint8_t, 64> v{};
             DBXBool n = 7;
             return Dbx().DBXRow_GetFixedBytes(h, 9, v.data(), 63, 0, &n);
         },
         kCursorNotOpen, kConnectionGone, kConnectionGone},
        {"DBXRow_GetBytes of fixed bytes", Target::Reader,
         [](const Objects&, void* h) {
             std::array<uint8_t, 64> v{};
             int64_t length = 0;
             DBXBool n = 7;
             return Dbx().DBXRow_GetBytes(h, 9, 0, v.data(), 63, 0, 4, &length, &n);
         },
         kCursorNotOpen, kConnectionGone, kConnectionGone},
        {"DBXRow_GetBytes of a blob", Target::Reader,
         [](const Objects&, void* h) {
             std::array<uint8_t, 64> v{};
             int64_t length = 0;
             DBXBool n = 7;
             return Dbx().DBXRow_GetBytes(h, 10, 0, v.data(), 63, 0, 4, &length, &n);
         },
         kCursorNotOpen, kConnectionGone, kConnectionGone},
        {"DBXRow_GetByteLength of a blob", Target::Reader,
         [](const Objects&, void* h) {
             int64_t length = 0;
             DBXBool n = 7;
             return Dbx().DBXRow_GetByteLength(h, 10, &length, &n);
         },
         kCursorNotOpen, kConnectionGone, kConnectionGone},
        {"DBXRow_GetObjectTypeName", Target::Reader,
         [](const Objects&, void* h) {
             std::array<DBXWideChar, 300> v{};
             return Dbx().DBXRow_GetObjectTypeName(h, 0, v.data());
         },
         kRuns, kConnectionGone, kConnectionGone},
        {"DBXBase_GetErrorMessageLength of a reader", Target::Reader,
         [](const Objects&, void* h) { return MessageLength(h); }, kRuns, kRuns, kRuns},
        {"DBXBase_GetErrorMessage of a reader", Target::Reader, [](const Objects&, void* h) { return MessageText(h); },
         kRuns, kRuns, kRuns},
        {"DBXBase_Close of a reader", Target::Reader, [](const Objects&, void* h) { return Dbx().DBXBase_Close(h); }, kRuns,
         kRuns, kRuns},

        // ---- a metadata object and its catalogue reader
        {"DBXCommand_Prepare of a metadata object", Target::MetaData,
         [](const Objects&, void* h) { return Dbx().DBXCommand_Prepare(h, u"GetProcedures", 0); }, kNoSuchClose, kRuns,
         kRuns},
        {"DBXCommand_Execute of a metadata object", Target::MetaData,
         [](const Objects&, void* h) {
             DBXReaderHandle r = nullptr;
             return Dbx().DBXCommand_Execute(h, &r);
         },
         kNoSuchClose, kRefused, kRefused},
        {"DBXCommand_ExecuteImmediate of a metadata object", Target::MetaData,
         [](const Objects&, void* h) {
             DBXReaderHandle r = nullptr;
             return Dbx().DBXCommand_ExecuteImmediate(h, u"GetTables", &r);
         },
         kNoSuchClose, kRefused, kRefused},
        {"DBXCommand_GetRowsAffected of a metadata object", Target::MetaData,
         [](const Objects&, void* h) {
             int64_t rows = 0;
             return Dbx().DBXCommand_GetRowsAffected(h, &rows);
         },
         kNoSuchClose, kRuns, kRuns},
        {"DBXCommand_SetRowSetSize of a metadata object", Target::MetaData,
         [](const Objects&, void* h) { return Dbx().DBXCommand_SetRowSetSize(h, 10); }, kNoSuchClose, kRuns, kRuns},
        {"DBXBase_Close of a metadata object", Target::MetaData, [](const Objects&, void* h) { return Dbx().DBXBase_Close(h); },
         kNoSuchClose, kRuns, kRuns, true},
        // The catalogue's rows (one table) are the reader's own: they read as long as the reader is open.
        {"DBXReader_Next of a catalogue reader", Target::CatalogueReader,
         [](const Objects&, void* h) { return Dbx().DBXReader_Next(h); }, kCursorNotOpen, kEnd, kEnd},
        {"DBXRow_GetString of a catalogue reader", Target::CatalogueReader,
         [](const Objects&, void* h) {
             std::array<char, 300> v{};
             DBXBool n = 7;
             return Dbx().DBXRow_GetString(h, 3, v.data(), &n);
         },
         kCursorNotOpen, kRuns, kRuns},
        {"DBXBase_Close of a catalogue reader", Target::CatalogueReader,
         [](const Objects&, void* h) { return Dbx().DBXBase_Close(h); }, kRuns, kRuns, kRuns},
    };
    return rows;
}

#undef KES_GETTER_ROW
#undef KES_OUTPUT_ROW
#undef KES_SETTER_ROW

struct Case {
    std::size_t row;
    Close close;
};

std::string RowName(std::size_t row) { return Rows()[row].name; }

void PrintTo(const Case& c, std::ostream* os) { *os << RowName(c.row); }

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    std::string name;
    for (const char ch : RowName(info.param.row)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    switch (info.param.close) {
        case Close::Reader: return name + "_ReaderClosed";
        case Close::Connection: return name + "_ConnectionClosed";
        case Close::ConnectionClosing: return name + "_ConnectionClosing";
    }
    return name;
}

std::vector<Case> Cases() {
    std::vector<Case> cases;
    const std::vector<Row>& rows = Rows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].readerClosed.rc != kNoSuchClose.rc) cases.push_back({i, Close::Reader});
        if (rows[i].connectionClosed.rc != kNoSuchClose.rc) cases.push_back({i, Close::Connection});
        if (rows[i].connectionClosing.rc != kNoSuchClose.rc) cases.push_back({i, Close::ConnectionClosing});
    }
    return cases;
}

// Holds a close of the connection, made on a thread of its own, in its "Disconnect" callback until released.
class HeldClose {
public:
    explicit HeldClose(DBXConnectionHandle connection) : connection_(connection) {
        EXPECT_EQ(0, Dbx().DBXConnection_SetCallbackEvent(connection, this, OnEvent));
        thread_ = std::thread([this] { result_ = Dbx().DBXBase_Close(connection_); });
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, 30s, [this] { return held_; })) ADD_FAILURE() << "the close raised no Disconnect";
    }
    ~HeldClose() { Release(); }
    HeldClose(const HeldClose&) = delete;
    HeldClose& operator=(const HeldClose&) = delete;

    // Lets the close go on; its result.
    DBXResult Release() {
        if (thread_.joinable()) {
            {
                std::lock_guard lock(mutex_);
                released_ = true;
            }
            changed_.notify_all();
            thread_.join();
        }
        return result_;
    }

private:
    static int32_t OnEvent(DBXCallbackHandle handle, int32_t, const DBXWideChar* message) {
        auto& self = *static_cast<HeldClose*>(handle);
        if (std::u16string_view(message ? message : u"").substr(0, 10) != u"Disconnect") return 0;
        std::unique_lock lock(self.mutex_);
        self.held_ = true;
        self.changed_.notify_all();
        self.changed_.wait(lock, [&] { return self.released_; });
        return 0;
    }

    DBXConnectionHandle connection_;
    std::thread thread_;
    DBXResult result_ = -1;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false, released_ = false;
};

const std::vector<std::string> kSchema = {
    "CREATE TABLE R (I INTEGER, S SMALLINT, D DOUBLE PRECISION, V VARCHAR(10), BO BOOLEAN, DT DATE, TM TIME, "
    "TS TIMESTAMP, N NUMERIC(15,2), O CHAR(4) CHARACTER SET OCTETS, BL BLOB SUB_TYPE BINARY, BI BIGINT)",
    "INSERT INTO R VALUES (1, 2, 3.5, 'four', TRUE, DATE '2024-02-29', TIME '13:14:15', "
    "TIMESTAMP '2024-02-29 13:14:15', 12.34, x'01020304', x'DEADBEEF', 5)",
    "INSERT INTO R (I) VALUES (2)",
    "CREATE PROCEDURE OUTS RETURNS (R INTEGER) AS BEGIN R = 42; END"};

class CallsOnClosedObjects : public kes::test::TempDatabaseTest, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override {
        TempDatabaseTest::SetUp();
        if (!HasFatalFailure()) exec(kSchema);
    }
};

TEST_P(CallsOnClosedObjects, GiveTheResultOfTheTable) {
    const Case& c = GetParam();
    const Row& row = Rows()[c.row];
    const Watchdog watchdog(CaseName({c, 0}), 60s);
    Host host;
    ASSERT_EQ(0, host.connect(DatabaseProperties(databasePath(), {{u"EnableLargeint", u"True"}})))
        << Message(host.connection());
    Objects o;
    o.connection = host.connection();
    ASSERT_EQ(0, Dbx().DBXConnection_CreateCommand(o.connection, u"Dbx.SQL", &o.command));
    ASSERT_EQ(0, Dbx().DBXConnection_CreateCommand(o.connection, u"Dbx.SQL", &o.outputs));
    ASSERT_EQ(0, Dbx().DBXConnection_CreateCommand(o.connection, u"Dbx.MetaData", &o.metadata));
    ASSERT_EQ(0, Dbx().DBXConnection_BeginTransaction(o.connection, &o.transaction, 1)) << Message(o.connection);
    ASSERT_EQ(0, Dbx().DBXCommand_Prepare(o.command, u"SELECT * FROM R ORDER BY I", 0)) << Message(o.command);
    ASSERT_EQ(0, Dbx().DBXCommand_Execute(o.command, &o.reader)) << Message(o.command);
    ASSERT_EQ(0, Dbx().DBXReader_Next(o.reader)) << Message(o.reader);
    ASSERT_EQ(0, Dbx().DBXCommand_Prepare(o.outputs, u"EXECUTE PROCEDURE OUTS", 0)) << Message(o.outputs);
    ASSERT_EQ(0, Dbx().DBXParameterRow_SetParameterType(o.outputs, 0, u"R", 0, 2, 6, 0, 4, 0, 0));
    DBXReaderHandle none = nullptr;
    ASSERT_EQ(0, Dbx().DBXCommand_Execute(o.outputs, &none)) << Message(o.outputs);
    ASSERT_EQ(0, Dbx().DBXCommand_Prepare(o.metadata, u"GetTables", 0));
    ASSERT_EQ(0, Dbx().DBXCommand_Execute(o.metadata, &o.catalogueReader));
    ASSERT_EQ(0, Dbx().DBXReader_Next(o.catalogueReader));

    void* const handle = o.Of(row.target);
    DBXResult rc = -1;
    std::string message;
    bool connectionClosed = false;
    switch (c.close) {
        case Close::Reader:
            ASSERT_EQ(0, Dbx().DBXBase_Close(handle));
            rc = row.call(o, handle);
            message = Message(handle);
            break;
        case Close::Connection:
            ASSERT_EQ(0, Dbx().DBXBase_Close(o.connection));
            host.forget();
            connectionClosed = true;
            rc = row.call(o, handle);
            if (!row.closesItsHandle) message = Message(handle);
            break;
        case Close::ConnectionClosing: {
            HeldClose close(o.connection);
            rc = row.call(o, handle);
            if (!row.closesItsHandle) message = Message(handle);
            EXPECT_EQ(0, close.Release()) << "the held close";
            host.forget();
            connectionClosed = true;
            break;
        }
    }
    const Outcome& expected = c.close == Close::Reader       ? row.readerClosed
                              : c.close == Close::Connection ? row.connectionClosed
                                                             : row.connectionClosing;
    EXPECT_EQ(expected.rc, rc) << message;
    if (expected.message) {
        EXPECT_EQ(expected.message, message);
    }

    // The rest closed as a framework does: readers first (a reader went with its command). A transaction record
    // that nothing ended goes with its connection.
    const auto closed = [&](Target t) { return row.closesItsHandle && row.target == t; };
    if (!closed(Target::Command)) Dbx().DBXBase_Close(o.reader);
    if (!closed(Target::MetaData)) Dbx().DBXBase_Close(o.catalogueReader);
    if (!closed(Target::Command)) Dbx().DBXBase_Close(o.command);
    Dbx().DBXBase_Close(o.outputs);
    if (!closed(Target::MetaData)) Dbx().DBXBase_Close(o.metadata);
    const bool ended = rc == 0 && (std::string(row.name) == "DBXConnection_Commit" ||
                                   std::string(row.name) == "DBXConnection_Rollback");
    if (!ended && !connectionClosed) Dbx().DBXConnection_Rollback(o.connection, o.transaction);
}

INSTANTIATE_TEST_SUITE_P(Table, CallsOnClosedObjects, ::testing::ValuesIn(Cases()), CaseName);

}  // namespace

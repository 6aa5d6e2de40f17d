// One table over every export that takes a handle of a connection's objects and every close that leaves that handle
// allocated: the reader's own close (its command keeps it), the close of its connection (the commands, readers and
// metadata objects stay the host's to close), and another thread's close of the connection while it is under way
// (the closing thread held in its "Disconnect" callback). Each close that raises an event also meets the call inside
// the callback of that event, which arrives while what it closes is still allocated, the command's close among them:
// the "Commit" of the reader's transaction that the close of a command with its reader open (or of the reader) ends,
// the "Disconnect" of the connection's close; the closes of a command and of a connection also while another
// thread's call holds what they close, so that the last hold given up may be that thread's. Each cell is the result
// and, where the handle keeps one, the message the call gives. Otherwise the closes that free the handle meet only
// calls running or waiting at that moment: blackbox_close_while_waiting_test.cpp.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/dbexpress/blackbox_fixture.h"

namespace {

using namespace kes::test::blackbox;
using namespace std::chrono_literals;

// The handle a call takes.
enum class Target { Connection, Command, Outputs, Reader, MetaData, CatalogueReader };
// The close, and where the call meets it: after it, while another thread's close is held in its "Disconnect", or
// inside the callback of the close's own event (with another thread's call holding the object meanwhile, or not).
enum class Close {
    Reader,
    Connection,
    ConnectionClosing,
    ReaderInItsEvent,
    CommandInItsEvent,
    CommandInItsEventHeldElsewhere,
    ConnectionInItsEvent,
    ConnectionInItsEventHeldElsewhere,
};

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
const Outcome kCommandClosed{65535, "The command is closed"};

// The objects of one case: a connection with a transaction begun (but where the close of the reader or of its command
// is to end the reader's transaction, the default one), a command whose reader stands on its first row, a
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
             return Dbx().DBXRow_GetString(h, 1, v.data(), &n);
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

// What a call gives inside the callback of a close's own event, by its row: at the "Commit" of the close of its
// command (the reader's transaction, which the close ends; the command is closed and still allocated, its reader
// closed with it), and at the "Disconnect" of the close of its connection (disconnected, not yet closed: the callback
// may still use it). At the "Commit" of the reader's own close a call gives what it gives after that close. Each the
// same when another thread's call holds the object meanwhile.
struct InItsEvent {
    Outcome commandClosed, disconnecting;
};

const Outcome kEngineRefused{65535, nullptr};  // the message is the engine's
const Outcome kReaderNotClosed{65535, "The command's reader is not closed yet: its rows ended with the attachment"};
// The reader's statement went with the attachment: it has no columns.
const Outcome kNoColumns{65535, nullptr};

const std::map<std::string_view, InItsEvent>& InItsEventRows() {
    static const std::map<std::string_view, InItsEvent> rows = {
        // ---- the connection
        {"DBXConnection_Connect", {kNoSuchClose, kEngineRefused}},
        {"DBXConnection_Disconnect", {kNoSuchClose, kRuns}},
        {"DBXConnection_SetCallbackEvent", {kNoSuchClose, kRuns}},
        {"DBXConnection_CreateCommand", {kNoSuchClose, kRuns}},
        {"DBXConnection_GetVendorProperty", {kNoSuchClose, kRuns}},
        // A call that needs the server connects again; the attachment goes with the close.
        {"DBXConnection_BeginTransaction", {kNoSuchClose, kRuns}},
        {"DBXConnection_Commit", {kNoSuchClose, Outcome{65535, "Unable to find transaction"}}},
        {"DBXConnection_Rollback", {kNoSuchClose, Outcome{65535, "Unable to find transaction"}}},
        {"DBXConnection_GetMetaData", {kNoSuchClose, Outcome{5, nullptr}}},
        {"DBXConnection_GetIsolation", {kNoSuchClose, kRuns}},
        {"DBXBase_GetErrorMessageLength of the connection", {kNoSuchClose, kRuns}},
        {"DBXBase_GetErrorMessage of the connection", {kNoSuchClose, kRuns}},
        {"DBXBase_Close of the connection", {kNoSuchClose, kConnectionClosed}},

        // ---- a command
        // The host has not closed the command's reader, whose rows went with the attachment.
        {"DBXCommand_Prepare", {kCommandClosed, kReaderNotClosed}},
        {"DBXCommand_Execute", {kCommandClosed, kReaderNotClosed}},
        {"DBXCommand_ExecuteImmediate", {kCommandClosed, kReaderNotClosed}},
        {"DBXCommand_GetNextReader", {Outcome{100, nullptr}, Outcome{100, nullptr}}},
        {"DBXCommand_GetRowsAffected", {kCommandClosed, kRuns}},
        {"DBXCommand_SetMaxBlobSize", {kRuns, kRuns}},
        {"DBXCommand_SetRowSetSize", {kCommandClosed, kRuns}},
        {"DBXCommand_CreateParameterRow", {kRuns, kRuns}},
        {"DBXParameterRow_SetParameterType", {kCommandClosed, kRuns}},
        {"DBXWritableRow_SetBoolean", {kCommandClosed, kRuns}},
        {"DBXWritableRow_SetUInt8", {kCommandClosed, kRuns}},
        {"DBXWritableRow_SetInt8", {kCommandClosed, kRuns}},
        {"DBXWritableRow_SetInt16", {kCommandClosed, kRuns}},
        {"DBXWritableRow_SetInt32", {kCommandClosed, kRuns}},
        {"DBXWritableRow_SetInt64", {kCommandClosed, kRuns}},
        {"DBXWritableRow_SetSingle", {kCommandClosed, kRuns}},
        {"DBXWritableRow_SetDouble", {kCommandClosed, kRuns}},
        {"DBXWritableRow_SetTimeStamp", {kCommandClosed, kRuns}},
        {"DBXWritableRow_SetTimeStampOffset", {kCommandClosed, kRuns}},
        {"DBXWritableRow_SetTime", {kCommandClosed, kRuns}},
        {"DBXWritableRow_SetDate", {kCommandClosed, kRuns}},
        {"DBXWritableRow_SetBcd", {kCommandClosed, kRuns}},
        {"DBXWritableRow_SetNull", {kCommandClosed, kRuns}},
        {"DBXWritableRow_SetString", {kCommandClosed, kRuns}},
        {"DBXWritableRow_SetWideString", {kCommandClosed, kRuns}},
        {"DBXWritableRow_SetBytes", {kCommandClosed, kRuns}},
        {"DBXBase_GetErrorMessageLength of a command", {kRuns, kRuns}},
        {"DBXBase_GetErrorMessage of a command", {kRuns, kRuns}},
        {"DBXBase_Close of a command", {kCommandClosed, kRuns}},

        // ---- a command's output parameters (another command)
        {"DBXRow_GetInt32 of an output", {kNoSuchClose, kRuns}},
        {"DBXRow_GetInt16 of an output", {kNoSuchClose, kRuns}},
        {"DBXRow_GetDouble of an output", {kNoSuchClose, kRuns}},
        {"DBXRow_GetString of an output", {kNoSuchClose, kRuns}},
        {"DBXRow_GetBytes of an output", {kNoSuchClose, kRuns}},
        {"DBXRow_GetFixedBytes of an output", {kNoSuchClose, kRuns}},
        {"DBXRow_GetByteLength of an output", {kNoSuchClose, kRuns}},

        // ---- a reader on its first row
        {"DBXReader_GetColumnCount", {kCommandClosed, kRuns}},
        {"DBXReader_GetColumnMetadata", {kCommandClosed, kNoColumns}},
        {"DBXReader_Next", {kCommandClosed, kCursorNotOpen}},
        {"DBXRow_GetInt32", {kCommandClosed, kCursorNotOpen}},
        {"DBXRow_GetInt16", {kCommandClosed, kCursorNotOpen}},
        {"DBXRow_GetDouble", {kCommandClosed, kCursorNotOpen}},
        {"DBXRow_GetBoolean", {kCommandClosed, kCursorNotOpen}},
        {"DBXRow_GetDate", {kCommandClosed, kCursorNotOpen}},
        {"DBXRow_GetTime", {kCommandClosed, kCursorNotOpen}},
        {"DBXRow_GetTimeStamp", {kCommandClosed, kCursorNotOpen}},
        {"DBXRow_GetBcd", {kCommandClosed, kCursorNotOpen}},
        {"DBXRow_GetInt64", {kCommandClosed, kCursorNotOpen}},
        {"DBXRow_GetUInt8", {kCommandClosed, kCursorNotOpen}},
        {"DBXRow_GetInt8", {kCommandClosed, kCursorNotOpen}},
        {"DBXRow_GetSingle", {kCommandClosed, kCursorNotOpen}},
        {"DBXRow_GetTimeStampOffset", {Outcome{4, nullptr}, Outcome{4, nullptr}}},
        {"DBXRow_GetString", {kCommandClosed, kCursorNotOpen}},
        {"DBXRow_GetWideString", {kCommandClosed, kCursorNotOpen}},
        {"DBXRow_GetFixedBytes", {kCommandClosed, kCursorNotOpen}},
        {"DBXRow_GetBytes of fixed bytes", {kCommandClosed, kCursorNotOpen}},
        {"DBXRow_GetBytes of a blob", {kCommandClosed, kCursorNotOpen}},
        {"DBXRow_GetByteLength of a blob", {kCommandClosed, kCursorNotOpen}},
        {"DBXRow_GetObjectTypeName", {kCommandClosed, kNoColumns}},
        {"DBXBase_GetErrorMessageLength of a reader", {kRuns, kRuns}},
        {"DBXBase_GetErrorMessage of a reader", {kRuns, kRuns}},
        {"DBXBase_Close of a reader", {kCommandClosed, kRuns}},

        // ---- a metadata object and its catalogue reader (their own closes raise no event)
        {"DBXCommand_Prepare of a metadata object", {kNoSuchClose, kRuns}},
        // A catalogue request connects again.
        {"DBXCommand_Execute of a metadata object", {kNoSuchClose, kRuns}},
        {"DBXCommand_ExecuteImmediate of a metadata object", {kNoSuchClose, kRuns}},
        {"DBXCommand_GetRowsAffected of a metadata object", {kNoSuchClose, kRuns}},
        {"DBXCommand_SetRowSetSize of a metadata object", {kNoSuchClose, kRuns}},
        {"DBXBase_Close of a metadata object", {kNoSuchClose, kRuns}},
        {"DBXReader_Next of a catalogue reader", {kNoSuchClose, kEnd}},
        {"DBXRow_GetString of a catalogue reader", {kNoSuchClose, kRuns}},
        {"DBXBase_Close of a catalogue reader", {kNoSuchClose, kRuns}},
    };
    return rows;
}

// The cell of a row in a close's column.
Outcome Expected(const Row& row, Close close) {
    const auto inEvent = [&]() -> const InItsEvent* {
        const auto it = InItsEventRows().find(row.name);
        return it != InItsEventRows().end() ? &it->second : nullptr;
    };
    switch (close) {
        case Close::Reader: return row.readerClosed;
        // The close of a catalogue reader raises no event.
        case Close::ReaderInItsEvent: return row.target == Target::Reader ? row.readerClosed : kNoSuchClose;
        case Close::Connection: return row.connectionClosed;
        case Close::ConnectionClosing: return row.connectionClosing;
        case Close::CommandInItsEvent:
        case Close::CommandInItsEventHeldElsewhere: return inEvent() ? inEvent()->commandClosed : kNoSuchClose;
        case Close::ConnectionInItsEvent:
        case Close::ConnectionInItsEventHeldElsewhere: return inEvent() ? inEvent()->disconnecting : kNoSuchClose;
    }
    return kNoSuchClose;
}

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
        case Close::ReaderInItsEvent: return name + "_ReaderClosedInItsEvent";
        case Close::CommandInItsEvent: return name + "_CommandClosedInItsEvent";
        case Close::CommandInItsEventHeldElsewhere: return name + "_CommandClosedInItsEventHeldElsewhere";
        case Close::ConnectionInItsEvent: return name + "_ConnectionClosedInItsEvent";
        case Close::ConnectionInItsEventHeldElsewhere: return name + "_ConnectionClosedInItsEventHeldElsewhere";
    }
    return name;
}

std::vector<Case> Cases() {
    std::vector<Case> cases;
    const std::vector<Row>& rows = Rows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        for (const Close close : {Close::Reader, Close::Connection, Close::ConnectionClosing, Close::ReaderInItsEvent,
                                  Close::CommandInItsEvent, Close::CommandInItsEventHeldElsewhere,
                                  Close::ConnectionInItsEvent, Close::ConnectionInItsEventHeldElsewhere}) {
            if (Expected(rows[i], close).rc != kNoSuchClose.rc) cases.push_back({i, close});
        }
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

// Makes a row's call inside the callback of the first event of a close that begins with the close's event name,
// on whatever thread the event arrives, and keeps what it gave. It can also have another thread's call hold the
// closed object meanwhile: that call stays inside its own first callback until released.
class CallInItsEvent {
public:
    CallInItsEvent(const Row& row, const Objects& objects, void* handle, std::u16string_view event)
        : row_(row), objects_(objects), handle_(handle), event_(event) {}
    ~CallInItsEvent() {
        Release();
        if (holder_.joinable()) holder_.join();
    }
    CallInItsEvent(const CallInItsEvent&) = delete;
    CallInItsEvent& operator=(const CallInItsEvent&) = delete;

    static int32_t OnEvent(DBXCallbackHandle handle, int32_t, const DBXWideChar* message) {
        static_cast<CallInItsEvent*>(handle)->Event(message ? message : u"");
        return 0;
    }

    // Runs call on a thread of its own and returns once that call is inside its first callback; releaseInEvent: the
    // call made in the close's event releases it, else Release does.
    void Hold(std::function<void()> call, bool releaseInEvent) {
        releaseInEvent_ = releaseInEvent;
        holder_ = std::thread([this, call = std::move(call)] {
            holderId_ = std::this_thread::get_id();
            call();
        });
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, 30s, [this] { return holding_; })) ADD_FAILURE() << "the holding call raised no event";
    }
    void Release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }
    void Join() {
        if (holder_.joinable()) holder_.join();
    }
    // Events from now on may be the close's.
    void Arm() { armed_ = true; }

    bool Called() const { return called_; }
    DBXResult Result() const { return rc_; }
    const std::string& MessageKept() const { return message_; }

private:
    void Event(std::u16string_view text) {
        if (std::this_thread::get_id() == holderId_.load() && !holding_) {
            std::unique_lock lock(mutex_);
            holding_ = true;
            changed_.notify_all();
            if (!changed_.wait_for(lock, 30s, [this] { return released_; })) ADD_FAILURE() << "never released";
            return;
        }
        if (!armed_ || text.substr(0, event_.size()) != event_ || called_.exchange(true)) return;
        rc_ = row_.call(objects_, handle_);
        // A handle that the call closed is gone.
        if (!(row_.closesItsHandle && rc_ == 0)) message_ = Message(handle_);
        if (releaseInEvent_) Release();
    }

    const Row& row_;
    const Objects& objects_;
    void* const handle_;
    const std::u16string_view event_;
    std::atomic<bool> armed_{false}, called_{false};
    DBXResult rc_ = -1;
    std::string message_;
    std::thread holder_;
    std::atomic<std::thread::id> holderId_{};
    bool releaseInEvent_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = false, released_ = false;
};

const std::vector<std::string> kSchema = {
    "CREATE TABLE R (I INTEGER, S SMALLINT, D DOUBLE PRECISION, V VARCHAR(10), BO BOOLEAN, DT DATE, TM TIME, "
    "TS TIMESTAMP, N NUMERIC(15,2), O CHAR(4) CHARACTER SET OCTETS, BL BLOB SUB_TYPE BINARY, BI BIGINT)",
    "INSERT INTO R VALUES (1, 2, 3.5, 'four', TRUE, DATE '2024-02-29', TIME '13:14:15', "
    "TIMESTAMP '2024-02-29 13:14:15', 12.34, x'01020304', x'DEADBEEF', 5)",
    "INSERT INTO R (I) VALUES (2)",
    "CREATE PROCEDURE OUTS RETURNS (R INTEGER, T VARCHAR(10)) AS BEGIN R = 42; T = 'abc'; END"};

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
    // The reader's transaction is the default one where the close of the reader or of its command is to end it.
    const bool readerEndsItsTransaction = c.close == Close::ReaderInItsEvent || c.close == Close::CommandInItsEvent ||
                                          c.close == Close::CommandInItsEventHeldElsewhere;
    if (!readerEndsItsTransaction) {
        ASSERT_EQ(0, Dbx().DBXConnection_BeginTransaction(o.connection, &o.transaction, 1)) << Message(o.connection);
    }
    ASSERT_EQ(0, Dbx().DBXCommand_Prepare(o.command, u"SELECT * FROM R ORDER BY I", 0)) << Message(o.command);
    ASSERT_EQ(0, Dbx().DBXCommand_Execute(o.command, &o.reader)) << Message(o.command);
    ASSERT_EQ(0, Dbx().DBXReader_Next(o.reader)) << Message(o.reader);
    ASSERT_EQ(0, Dbx().DBXCommand_Prepare(o.outputs, u"EXECUTE PROCEDURE OUTS", 0)) << Message(o.outputs);
    ASSERT_EQ(0, Dbx().DBXParameterRow_SetParameterType(o.outputs, 0, u"R", 0, 2, 6, 0, 4, 0, 0));
    ASSERT_EQ(0, Dbx().DBXParameterRow_SetParameterType(o.outputs, 1, u"T", 0, 2, 1, 0, 10, 0, 0));
    DBXReaderHandle none = nullptr;
    ASSERT_EQ(0, Dbx().DBXCommand_Execute(o.outputs, &none)) << Message(o.outputs);
    ASSERT_EQ(0, Dbx().DBXCommand_Prepare(o.metadata, u"GetTables", 0));
    ASSERT_EQ(0, Dbx().DBXCommand_Execute(o.metadata, &o.catalogueReader));
    ASSERT_EQ(0, Dbx().DBXReader_Next(o.catalogueReader));

    void* const handle = o.Of(row.target);
    DBXResult rc = -1;
    std::string message;
    bool connectionClosed = false, commandGone = false;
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
        default: {
            const bool ofTheReader = c.close == Close::ReaderInItsEvent;
            const bool ofTheCommand =
                c.close == Close::CommandInItsEvent || c.close == Close::CommandInItsEventHeldElsewhere;
            const bool heldElsewhere = c.close == Close::CommandInItsEventHeldElsewhere ||
                                       c.close == Close::ConnectionInItsEventHeldElsewhere;
            CallInItsEvent in(row, o, handle, ofTheReader || ofTheCommand ? u"Commit" : u"Disconnect");
            ASSERT_EQ(0, Dbx().DBXConnection_SetCallbackEvent(o.connection, &in, CallInItsEvent::OnEvent));
            if (heldElsewhere && ofTheCommand) {
                // An execute of the command holds it; its reader holds the default transaction again. Released once
                // the close has returned, it gives up the command's last hold.
                ASSERT_EQ(0, Dbx().DBXBase_Close(o.reader));
                in.Hold([&o] {
                    DBXReaderHandle r = nullptr;
                    Dbx().DBXCommand_Execute(o.command, &r);
                }, false);
            } else if (heldElsewhere) {
                // A start of a transaction holds the connection; the close waits for its callback to return.
                in.Hold([&o] {
                    DBXTransactionHandle t = nullptr;
                    Dbx().DBXConnection_BeginTransaction(o.connection, &t, 1);
                }, true);
            }
            in.Arm();
            const DBXHandle closed = ofTheReader ? o.reader : ofTheCommand ? o.command : o.connection;
            EXPECT_EQ(0, Dbx().DBXBase_Close(closed)) << "the close";
            in.Release();
            in.Join();
            if (ofTheCommand) commandGone = true;
            if (!ofTheReader && !ofTheCommand) {
                host.forget();
                connectionClosed = true;
            }
            // The callback's context goes with this scope.
            if (!connectionClosed) {
                EXPECT_EQ(0, Dbx().DBXConnection_SetCallbackEvent(o.connection, nullptr, nullptr));
            }
            ASSERT_TRUE(in.Called()) << "the close raised no event of its own";
            rc = in.Result();
            message = in.MessageKept();
            break;
        }
    }
    const Outcome expected = Expected(row, c.close);
    EXPECT_EQ(expected.rc, rc) << message;
    if (expected.message) {
        EXPECT_EQ(expected.message, message);
    }

    // The rest closed as a framework does: readers first (a reader went with its command). A transaction record
    // that nothing ended goes with its connection.
    const auto closed = [&](Target t) { return row.closesItsHandle && row.target == t && rc == 0; };
    if (!closed(Target::Command) && !commandGone) Dbx().DBXBase_Close(o.reader);
    if (!closed(Target::MetaData)) Dbx().DBXBase_Close(o.catalogueReader);
    if (!closed(Target::Command) && !commandGone) Dbx().DBXBase_Close(o.command);
    Dbx().DBXBase_Close(o.outputs);
    if (!closed(Target::MetaData)) Dbx().DBXBase_Close(o.metadata);
    const bool ended = rc == 0 && (std::string(row.name) == "DBXConnection_Commit" ||
                                   std::string(row.name) == "DBXConnection_Rollback");
    if (!ended && !connectionClosed && o.transaction) Dbx().DBXConnection_Rollback(o.connection, o.transaction);
}

INSTANTIATE_TEST_SUITE_P(Table, CallsOnClosedObjects, ::testing::ValuesIn(Cases()), CaseName);

// A row of the table of calls inside a close's event that names no row would drop its cells unseen.
TEST(CallsOnClosedObjectsTable, EveryRowOfTheCallsInAClosesEventNamesARow) {
    for (const auto& [name, outcomes] : InItsEventRows()) {
        const auto& rows = Rows();
        EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const Row& r) { return name == r.name; })) << name;
    }
}

}  // namespace

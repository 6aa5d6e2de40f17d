/*
 * Declares the C-callable entry points of the driver library and the value types they exchange, so
 * that a host in C or C++ can get a driver, connect, run commands and read or write rows through
 * handles. The calls chain by handle: a driver yields a connection, a connection yields commands,
 * metadata and transactions, and a command yields a parameter row and readers. Row values are set
 * and read per column ordinal, and each getter also reports null through a DBXBool. The text for a
 * failed call's code is read through the DBXBase pair, using the handle that failed and that code.
 */
#ifndef KES_DBX_EXPORTS_H
#define KES_DBX_EXPORTS_H
/* The exported C interface of the driver library (dbExpress 4 native interface).
   Handles are opaque; texts are NUL-terminated UTF-16 unless noted; every function returns a result code. */

#include <stdint.h>

#ifdef __cplusplus
#include "rtl/bcd.h"
#include "rtl/date_time.h"
extern "C" {
/* In C++ the decimal and timestamp values are the runtime library's own types, so driver code uses
   them directly; C callers get the struct declarations in the #else branch. */
typedef rtl::TBcd DBXBcd;
typedef rtl::TSQLTimeStamp DBXTimeStamp;
typedef rtl::TSQLTimeStampOffset DBXTimeStampOffset;
#else
#pragma pack(push, 1)
/* Packing 1 leaves no padding between the two one-byte header fields and the 32-byte Fraction
   array, so the struct is 34 bytes. */
typedef struct { uint8_t Precision; uint8_t SignSpecialPlaces; uint8_t Fraction[32]; } DBXBcd;
#pragma pack(pop)
#pragma pack(push, 2)
/* Under packing 2 the six 16-bit fields fill 12 bytes, Fractions follows at offset 12, and the
   struct is 16 bytes. */
typedef struct { int16_t Year; uint16_t Month, Day, Hour, Minute, Second; uint32_t Fractions; } DBXTimeStamp;
/* Has the same leading fields as DBXTimeStamp, then the zone hour and minute as signed 16-bit
   values; under packing 2 it is 20 bytes with no tail padding. */
typedef struct { int16_t Year; uint16_t Month, Day, Hour, Minute, Second; uint32_t Fractions;
                 int16_t TimeZoneHour, TimeZoneMinute; } DBXTimeStampOffset;
#pragma pack(pop)
#endif

#if defined(KES_BUILDING_DRIVER)
/* Only the driver's own build marks the entry points as default-visible with the GCC/Clang
   attribute; a host including this header gets an empty macro and plain declarations. */
#define DBX_EXPORT __attribute__((visibility("default")))
#else
#define DBX_EXPORT
#endif

/* Holds one of the codes in the enum below, with 0 meaning success. */
typedef int32_t DBXResult;
/* Every handle typedef is the same void pointer, so the compiler accepts a connection handle where
   a command is expected; the names only document which kind a parameter takes. */
typedef void* DBXHandle;            /* any driver object */
typedef void* DBXDriverHandle;
typedef void* DBXConnectionHandle;
typedef void* DBXCommandHandle;
typedef void* DBXReaderHandle;
typedef void* DBXRowHandle;
typedef void* DBXWritableRowHandle;
typedef void* DBXTransactionHandle;
typedef void* DBXCallbackHandle;
/* Is one UTF-16 code unit; every text parameter typed with it is a sequence of these. */
typedef char16_t DBXWideChar;
typedef int32_t DBXBool;            /* -1 true, 0 false */

/* Trace callback: the framework's handle, the trace category and the text. */
typedef int32_t (*DBXTraceCallback)(DBXCallbackHandle Handle, int32_t TraceCategory, const DBXWideChar* Message);

/* Result codes */
enum {
    /* Only this code means the call did what it was asked. */
    DBX_SUCCESS = 0,
    DBX_INVALID_HANDLE = 4,
    DBX_NOT_SUPPORTED = 5,
    DBX_PARAMETER_NOT_SET = 8,
    DBX_EOF = 10,
    DBX_INVALID_USERNAME_OR_PASSWORD = 12,
    DBX_INVALID_PARAMETER_LENGTH = 14,
    DBX_NO_DATA = 100,
    /* Is the generic failure; the guards in export_guard return it (as DBXERR_FAILURE) when a body
       throws, a handle is refused or a handed-out handle is taken back. */
    DBX_ERROR = 65535
};

/* DBXLoader and the older entry */
DBX_EXPORT DBXResult DBXLoader_GetDriver(int32_t Count, const DBXWideChar* const* Names,
                                         const DBXWideChar* const* Values, DBXWideChar* ErrorMessage,
                                         DBXDriverHandle* Driver);
/* Is the older entry: it takes the vendor library and resource file directly instead of name/value
   arrays, and hands back the same kind of driver handle. */
DBX_EXPORT DBXResult getSQLDriverInterBase(const DBXWideChar* VendorLib, const DBXWideChar* ResourceFile,
                                           DBXDriverHandle* Driver);

/* DBXDriver */
DBX_EXPORT DBXResult DBXDriver_CreateConnection(DBXDriverHandle Driver, DBXConnectionHandle* Connection);
/* Writes the version into the caller's Version buffer, which MaxLength bounds. */
DBX_EXPORT DBXResult DBXDriver_GetVersion(DBXDriverHandle Driver, DBXWideChar* Version, int32_t MaxLength);

/* DBXBase */
DBX_EXPORT DBXResult DBXBase_GetErrorMessageLength(DBXHandle Handle, DBXResult LastErrorCode, int32_t* Length);
/* Has no length parameter, so the caller must size Message from DBXBase_GetErrorMessageLength
   called first with the same handle and code. */
DBX_EXPORT DBXResult DBXBase_GetErrorMessage(DBXHandle Handle, DBXResult LastErrorCode, DBXWideChar* Message);
/* Takes the generic handle type, so the same call closes any kind of driver object. */
DBX_EXPORT DBXResult DBXBase_Close(DBXHandle Handle);

/* DBXConnection */
DBX_EXPORT DBXResult DBXConnection_Connect(DBXConnectionHandle Connection, int32_t Count,
                                           const DBXWideChar* const* Names, const DBXWideChar* const* Values);
/* Per export_guard, ending a connection counts as an end, and a handle another call handed out
   meanwhile can then be taken back. */
DBX_EXPORT DBXResult DBXConnection_Disconnect(DBXConnectionHandle Connection);
/* CallbackHandle is the framework's own value and is given back as the first argument of each
   trace call; per export_guard, the callbacks a call raises run only after the connection's call
   lock is released. */
DBX_EXPORT DBXResult DBXConnection_SetCallbackEvent(DBXConnectionHandle Connection, DBXCallbackHandle CallbackHandle,
                                                    DBXTraceCallback CallbackEvent);
/* CommandType is a text naming the kind of command; the command handle comes back through the out
   parameter. */
DBX_EXPORT DBXResult DBXConnection_CreateCommand(DBXConnectionHandle Connection, const DBXWideChar* CommandType,
                                                 DBXCommandHandle* Command);
/* Gives the metadata object as a generic handle, not a command handle. */
DBX_EXPORT DBXResult DBXConnection_GetMetaData(DBXConnectionHandle Connection, DBXHandle* MetaData);
/* Looks the property up by name and writes its text into Value, which MaxLength bounds. */
DBX_EXPORT DBXResult DBXConnection_GetVendorProperty(DBXConnectionHandle Connection, const DBXWideChar* Name,
                                                     DBXWideChar* Value, int32_t MaxLength);
/* The transaction handle that comes back is what Commit and Rollback take, together with the same
   connection. */
DBX_EXPORT DBXResult DBXConnection_BeginTransaction(DBXConnectionHandle Connection, DBXTransactionHandle* Transaction,
                                                    int32_t IsolationLevel);
DBX_EXPORT DBXResult DBXConnection_Commit(DBXConnectionHandle Connection, DBXTransactionHandle Transaction);
DBX_EXPORT DBXResult DBXConnection_Rollback(DBXConnectionHandle Connection, DBXTransactionHandle Transaction);
DBX_EXPORT DBXResult DBXConnection_GetIsolation(DBXConnectionHandle Connection, int32_t* IsolationLevel);

/* DBXCommand */
DBX_EXPORT DBXResult DBXCommand_CreateParameterRow(DBXCommandHandle Command, DBXWritableRowHandle* Row);
/* Prepare stores the statement for a later Execute; ExecuteImmediate takes its SQL in the same
   call. */
DBX_EXPORT DBXResult DBXCommand_Prepare(DBXCommandHandle Command, const DBXWideChar* SQL, int32_t Count);
DBX_EXPORT DBXResult DBXCommand_Execute(DBXCommandHandle Command, DBXReaderHandle* Reader);
DBX_EXPORT DBXResult DBXCommand_ExecuteImmediate(DBXCommandHandle Command, const DBXWideChar* SQL,
                                                 DBXReaderHandle* Reader);
/* Gives the reader for the command's following result, after the one Execute returned. */
DBX_EXPORT DBXResult DBXCommand_GetNextReader(DBXCommandHandle Command, DBXReaderHandle* Reader);
/* Rows is 64-bit, so large counts are not truncated. */
DBX_EXPORT DBXResult DBXCommand_GetRowsAffected(DBXCommandHandle Command, int64_t* Rows);
DBX_EXPORT DBXResult DBXCommand_SetMaxBlobSize(DBXCommandHandle Command, int64_t MaxBlobSize);
DBX_EXPORT DBXResult DBXCommand_SetRowSetSize(DBXCommandHandle Command, int64_t RowSetSize);

/* DBXParameterRow */
DBX_EXPORT DBXResult DBXParameterRow_SetParameterType(DBXWritableRowHandle Row, int32_t Ordinal,
                                                      const DBXWideChar* Name, int32_t ChildPosition,
                                                      int32_t ParamDirection, int32_t DBXType, int32_t DBXSubType,
                                                      int64_t Size, int64_t Precision, int32_t Scale);

/* DBXWritableRow */
DBX_EXPORT DBXResult DBXWritableRow_SetNull(DBXWritableRowHandle Row, int32_t Ordinal);
/* Takes 8-bit text with an explicit 64-bit Length, while SetWideString takes UTF-16 with its own
   length. */
DBX_EXPORT DBXResult DBXWritableRow_SetString(DBXWritableRowHandle Row, int32_t Ordinal, const char* Value,
                                              int64_t Length);
DBX_EXPORT DBXResult DBXWritableRow_SetWideString(DBXWritableRowHandle Row, int32_t Ordinal,
                                                  const DBXWideChar* Value, int64_t Length);
/* Takes DBXBool, where true is -1, not 1. */
DBX_EXPORT DBXResult DBXWritableRow_SetBoolean(DBXWritableRowHandle Row, int32_t Ordinal, DBXBool Value);
DBX_EXPORT DBXResult DBXWritableRow_SetUInt8(DBXWritableRowHandle Row, int32_t Ordinal, uint8_t Value);
DBX_EXPORT DBXResult DBXWritableRow_SetInt8(DBXWritableRowHandle Row, int32_t Ordinal, int8_t Value);
DBX_EXPORT DBXResult DBXWritableRow_SetInt16(DBXWritableRowHandle Row, int32_t Ordinal, int16_t Value);
DBX_EXPORT DBXResult DBXWritableRow_SetInt32(DBXWritableRowHandle Row, int32_t Ordinal, int32_t Value);
DBX_EXPORT DBXResult DBXWritableRow_SetInt64(DBXWritableRowHandle Row, int32_t Ordinal, int64_t Value);
DBX_EXPORT DBXResult DBXWritableRow_SetSingle(DBXWritableRowHandle Row, int32_t Ordinal, float Value);
DBX_EXPORT DBXResult DBXWritableRow_SetDouble(DBXWritableRowHandle Row, int32_t Ordinal, double Value);
/* Takes the decimal by value, so under C its 34 bytes are copied each call, while the timestamp
   setters take pointers. */
DBX_EXPORT DBXResult DBXWritableRow_SetBcd(DBXWritableRowHandle Row, int32_t Ordinal, DBXBcd Value);
DBX_EXPORT DBXResult DBXWritableRow_SetTimeStamp(DBXWritableRowHandle Row, int32_t Ordinal,
                                                 const DBXTimeStamp* Value);
DBX_EXPORT DBXResult DBXWritableRow_SetTimeStampOffset(DBXWritableRowHandle Row, int32_t Ordinal,
                                                       const DBXTimeStampOffset* Value);
/* Time and Date travel as plain 32-bit integers, not as the timestamp structs. */
DBX_EXPORT DBXResult DBXWritableRow_SetTime(DBXWritableRowHandle Row, int32_t Ordinal, int32_t Value);
DBX_EXPORT DBXResult DBXWritableRow_SetDate(DBXWritableRowHandle Row, int32_t Ordinal, int32_t Value);
/* Takes a 64-bit position within the blob plus a buffer with its own length, offset and count. */
DBX_EXPORT DBXResult DBXWritableRow_SetBytes(DBXWritableRowHandle Row, int32_t Ordinal, int64_t BlobOffset,
                                             const uint8_t* Value, int64_t ValueLength, int64_t ValueOffset,
                                             int64_t Length);

/* DBXReader */
DBX_EXPORT DBXResult DBXReader_GetColumnCount(DBXReaderHandle Reader, int32_t* ColumnCount);
/* Fills Name and six integer out parameters for one column ordinal; Name is a caller buffer with
   no length given. */
DBX_EXPORT DBXResult DBXReader_GetColumnMetadata(DBXReaderHandle Reader, int32_t Ordinal, DBXWideChar* Name,
                                                 int32_t* ColumnType, int32_t* ColumnSubType, int32_t* Length,
                                                 int32_t* Precision, int32_t* Scale, int32_t* Flags);
DBX_EXPORT DBXResult DBXReader_Next(DBXReaderHandle Reader);

/* DBXRow */
DBX_EXPORT DBXResult DBXRow_GetString(DBXRowHandle Row, int32_t Ordinal, char* Value, DBXBool* IsNull);
/* Like every DBXRow getter, writes the value and reports null through IsNull, which is a DBXBool. */
DBX_EXPORT DBXResult DBXRow_GetWideString(DBXRowHandle Row, int32_t Ordinal, DBXWideChar* Value, DBXBool* IsNull);
DBX_EXPORT DBXResult DBXRow_GetBoolean(DBXRowHandle Row, int32_t Ordinal, DBXBool* Value, DBXBool* IsNull);
DBX_EXPORT DBXResult DBXRow_GetUInt8(DBXRowHandle Row, int32_t Ordinal, uint8_t* Value, DBXBool* IsNull);
DBX_EXPORT DBXResult DBXRow_GetInt8(DBXRowHandle Row, int32_t Ordinal, int8_t* Value, DBXBool* IsNull);
DBX_EXPORT DBXResult DBXRow_GetInt16(DBXRowHandle Row, int32_t Ordinal, int16_t* Value, DBXBool* IsNull);
DBX_EXPORT DBXResult DBXRow_GetInt32(DBXRowHandle Row, int32_t Ordinal, int32_t* Value, DBXBool* IsNull);
DBX_EXPORT DBXResult DBXRow_GetInt64(DBXRowHandle Row, int32_t Ordinal, int64_t* Value, DBXBool* IsNull);
DBX_EXPORT DBXResult DBXRow_GetSingle(DBXRowHandle Row, int32_t Ordinal, float* Value, DBXBool* IsNull);
DBX_EXPORT DBXResult DBXRow_GetDouble(DBXRowHandle Row, int32_t Ordinal, double* Value, DBXBool* IsNull);
DBX_EXPORT DBXResult DBXRow_GetBcd(DBXRowHandle Row, int32_t Ordinal, DBXBcd* Value, DBXBool* IsNull);
DBX_EXPORT DBXResult DBXRow_GetTimeStamp(DBXRowHandle Row, int32_t Ordinal, DBXTimeStamp* Value, DBXBool* IsNull);
DBX_EXPORT DBXResult DBXRow_GetTimeStampOffset(DBXRowHandle Row, int32_t Ordinal, DBXTimeStampOffset* Value,
                                               DBXBool* IsNull);
DBX_EXPORT DBXResult DBXRow_GetTime(DBXRowHandle Row, int32_t Ordinal, int32_t* Value, DBXBool* IsNull);
DBX_EXPORT DBXResult DBXRow_GetDate(DBXRowHandle Row, int32_t Ordinal, int32_t* Value, DBXBool* IsNull);
/* Uses 32-bit LastIndex and ValueOffset, while GetBytes takes a 64-bit blob offset and length and
   reports the count through ReturnLength. */
DBX_EXPORT DBXResult DBXRow_GetFixedBytes(DBXRowHandle Row, int32_t Ordinal, uint8_t* Value, int32_t LastIndex,
                                          int32_t ValueOffset, DBXBool* IsNull);
DBX_EXPORT DBXResult DBXRow_GetBytes(DBXRowHandle Row, int32_t Ordinal, int64_t Offset, uint8_t* Value,
                                     int32_t LastIndex, int64_t ValueOffset, int64_t Length, int64_t* ReturnLength,
                                     DBXBool* IsNull);
/* Reports the column's byte length, so a caller can size the buffer before GetBytes. */
DBX_EXPORT DBXResult DBXRow_GetByteLength(DBXRowHandle Row, int32_t Ordinal, int64_t* Length, DBXBool* IsNull);
/* Writes the name into a caller buffer with no length given. */
DBX_EXPORT DBXResult DBXRow_GetObjectTypeName(DBXRowHandle Row, int32_t Ordinal, DBXWideChar* Name);

#ifdef __cplusplus
}
#endif

#endif

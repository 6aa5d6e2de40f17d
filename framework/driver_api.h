/*
 * Declares the export list once as an X-macro and expands it into a table of typed function
 * pointers, one per export, so the member names, their types and the lookup in driver_api.cpp stay
 * in step. Each pointer takes the type of the declaration of the same name in dbx_exports.h, so a
 * call through it is checked against that signature. The table is filled at construction, where no
 * entry is required; callers null-check an entry later through RequireExport.
 */
#pragma once
// Every export of a driver library's table, resolved once by name.

#include "dbexpress/dbx_exports.h"
#include "framework/driver_library.h"

namespace framework {

// Each X(name) entry must name a function declared at global scope in dbx_exports.h, since the
// member and resolve macros take decltype(&::name); adding an entry here adds both the member and
// its lookup.
#define KES_DBX_EXPORT_LIST(X)                                                                                     \
    X(DBXLoader_GetDriver) X(getSQLDriverInterBase) X(DBXDriver_CreateConnection) X(DBXDriver_GetVersion)          \
    X(DBXBase_GetErrorMessageLength) X(DBXBase_GetErrorMessage) X(DBXBase_Close) X(DBXConnection_Connect)          \
    X(DBXConnection_Disconnect) X(DBXConnection_SetCallbackEvent) X(DBXConnection_CreateCommand)                   \
    X(DBXConnection_GetMetaData) X(DBXConnection_GetVendorProperty) X(DBXConnection_BeginTransaction)              \
    X(DBXConnection_Commit) X(DBXConnection_Rollback) X(DBXConnection_GetIsolation) X(DBXCommand_CreateParameterRow) \
    X(DBXCommand_Prepare) X(DBXCommand_Execute) X(DBXCommand_ExecuteImmediate) X(DBXCommand_GetNextReader)          \
    X(DBXCommand_GetRowsAffected) X(DBXCommand_SetMaxBlobSize) X(DBXCommand_SetRowSetSize)                         \
    X(DBXParameterRow_SetParameterType) X(DBXWritableRow_SetNull) X(DBXWritableRow_SetString)                      \
    X(DBXWritableRow_SetWideString) X(DBXWritableRow_SetBoolean) X(DBXWritableRow_SetUInt8)                        \
    X(DBXWritableRow_SetInt8) X(DBXWritableRow_SetInt16) X(DBXWritableRow_SetInt32) X(DBXWritableRow_SetInt64)     \
    X(DBXWritableRow_SetSingle) X(DBXWritableRow_SetDouble) X(DBXWritableRow_SetBcd) X(DBXWritableRow_SetTimeStamp) \
    X(DBXWritableRow_SetTimeStampOffset) X(DBXWritableRow_SetTime) X(DBXWritableRow_SetDate)                       \
    X(DBXWritableRow_SetBytes) X(DBXReader_GetColumnCount) X(DBXReader_GetColumnMetadata) X(DBXReader_Next)        \
    X(DBXRow_GetString) X(DBXRow_GetWideString) X(DBXRow_GetBoolean) X(DBXRow_GetUInt8) X(DBXRow_GetInt8)          \
    X(DBXRow_GetInt16) X(DBXRow_GetInt32) X(DBXRow_GetInt64) X(DBXRow_GetSingle) X(DBXRow_GetDouble)               \
    X(DBXRow_GetBcd) X(DBXRow_GetTimeStamp) X(DBXRow_GetTimeStampOffset) X(DBXRow_GetTime) X(DBXRow_GetDate)       \
    X(DBXRow_GetFixedBytes) X(DBXRow_GetBytes) X(DBXRow_GetByteLength) X(DBXRow_GetObjectTypeName)

struct DriverApi {
// A member starts null, so an export the library lacks stays null after construction.
#define KES_DBX_API_MEMBER(name) decltype(&::name) name = nullptr;
    KES_DBX_EXPORT_LIST(KES_DBX_API_MEMBER)
#undef KES_DBX_API_MEMBER

    // Resolves every export; one the library lacks stays null, and using it fails with RequireExport.
    explicit DriverApi(const DriverLibrary& library);
};

// Throws std::runtime_error naming the export when the library lacks it.
void RequireExport(const void* entry, const char* name);

}  // namespace framework

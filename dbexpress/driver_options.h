#pragma once
// The connection option table: turns the framework's property names into option codes and their
// value texts into typed values. Shared with the maker's other drivers, so it lists codes this driver
// ignores.

#include <cstdint>
#include <span>
#include <string_view>

#include "rtl/variant.h"

namespace dbx {

enum TOptionType : std::uint8_t {
    otString = 0,
    otInteger = 1,
    otBoolean = 2,
    otCustom = 3,
};

using TConvertValueFunc = rtl::Variant (*)(std::u16string_view value);

struct TOption {
    std::u16string_view Name;
    TOptionType OptionType;
    std::int32_t OptionID;
    bool PartialCompare;                 // the name also matches any property name containing it
    TConvertValueFunc ConvertValueFunc;  // otCustom only
};

// Option codes this driver acts on.
enum : std::int32_t {
    coAutoCommit = 0,
    coRoleName = 3,
    coWaitOnLocks = 4,
    coTransIsolation = 6,
    coSQLMonitorEvent = 9,
    coHostName = 10,
    coSQLMonitor = 12,
    coServerCharSet = 15,
    coSqlDialect = 16,
    coServerPort = 23,
    coTrimChar = 25,
    coQualifiedName = 26,
    coSchemaName = 28,
    coQuotedObjectName = 29,
    coQuotedObjectName2 = 30,
    coLongStrings = 101,
    coEnableBCD = 102,
    coTrimFixedChar = 103,
    coVendorLib = 104,
    coVendorLibOSx = 105,
    coReconnect = 106,
    coVigilHost = 107,
    coVigilPort = 108,
    coEnableLargeint = 109,
    coTrimVarChar = 111,
    coNullForZeroDelphiDate = 112,
    coUseQuoteChar = 202,
    coCharLength = 203,
    coCharset = 204,
    coUseUnicode = 209,
    coUseUnicodeMemo = 210,
    coFetchAll = 301,
    coPrepared = 302,
    coParamPrefix = 303,
    coUseUTF8 = 305,
    coRequiredFields = 307,
    coIsSQLAzureEdition = 310,
    coOptimizedNumerics = 401,
    coBooleanDomainFields = 402,
    coLockTimeout = 403,
    coForceUsingDefaultPort = 404,
    coForceUnloadClientLibrary = 405,
    coDeferredBlobRead = 607,
    coDeferredArrayRead = 608,
    // Answered by GetOption only.
    coProductVersion = 8,
    coDatabaseName = 11,
};

// The table, in its fixed order.
std::span<const TOption> SupportOptions() noexcept;

// Finds the entry for Name and converts Value. Not found: OptionID 0 and Res 0. With ToPointer a
// text option gives the address of Value's first character, so Value must stay alive while the code is
// used. An integer option whose text is not a number raises rtl::EConvertError.
void ConvertOption(std::u16string_view name, const char16_t* value, std::int32_t& optionID, bool toPointer,
                   rtl::Variant& res);

// "repeatableread" 1, "dirtyread" 2, "snapshot" 4, anything else 0 (after lower-casing only).
rtl::Variant IsolationValueConvertFunc(std::u16string_view value);
// "tripledes" 0 ... "rc4" 6, "default" and anything else 7.
rtl::Variant EncryptionAlgorithmValueConvertFunc(std::u16string_view value);

}  // namespace dbx

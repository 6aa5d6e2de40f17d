#pragma once
// Property ids shared by the access classes' SetProp/GetProp. Ids of 1000 and above belong to the
// InterBase layer.

namespace core {

constexpr int prUsername = 1;
constexpr int prPassword = 2;
constexpr int prServer = 3;
constexpr int prFailoverDisconnect = 4;
constexpr int prAutoCommit = 5;
constexpr int prScanParams = 7;
constexpr int prSQLType = 8;
constexpr int prRowsAffected = 9;
constexpr int prUniDirectional = 10;
constexpr int prFetchRows = 11;
constexpr int prFetchAll = 12;
constexpr int prLongStrings = 14;
constexpr int prFlatBuffers = 15;
constexpr int prConvertEOL = 16;
constexpr int prIndexFieldNames = 17;
constexpr int prDisconnectedMode = 19;
constexpr int prDisableParamScan = 20;
constexpr int prQuoteNames = 21;
constexpr int prIsolationLevel = 22;
constexpr int prReadOnlyTransaction = 23;
constexpr int prDatabase = 24;
constexpr int prPort = 25;
constexpr int prMaxStringSize = 26;
constexpr int prEnableBCD = 27;
constexpr int prEnableFMTBCD = 28;
constexpr int prReadOnly = 30;
constexpr int prLockFetchAll = 33;
constexpr int prDefaultSortType = 34;
constexpr int prFieldsAsString = 36;
constexpr int prExtendedFieldsInfo = 37;
constexpr int prDefaultValues = 38;
constexpr int prFieldsOrigin = 39;
constexpr int prUseDescribeParams = 40;
constexpr int prSSLEnabled = 60;
constexpr int prSSLCA = 61;
constexpr int prSSLCert = 62;
constexpr int prSSLKey = 63;
constexpr int prSSLCipher = 64;
constexpr int prSSLIgnoreServerCertificateValidity = 65;
constexpr int prSSLIgnoreServerCertificateConstraints = 66;
constexpr int prSSLTrustServerCertificate = 67;
constexpr int prFullRefresh = 81;
constexpr int prSetFieldsReadOnly = 82;
constexpr int prKeyFields = 83;
constexpr int prUpdatingTable = 84;
constexpr int prParamsProcessed = 88;
constexpr int prUseUnicode = 90;

// An id that no class of a SetProp/GetProp chain handles: an assertion failure whose text is the id
// in decimal, naming the access unit ("31 (VxAccess)").
[[noreturn]] void UnknownPropAssert(int prop);

}  // namespace core

/*
 * Gives each property of the InterBase layer's access classes a fixed integer id, from 1001
 * upward. The ids are plain constants. Some values in the range have no name here, so a new
 * property needs a number that is neither in this list nor among the core's.
 */
#pragma once
// Property ids of the InterBase layer's access classes (the shared ids below 1000 are the core's).

namespace ib {

// Properties are matched by plain int comparison, so each value must stay unique across this list.
constexpr int prCharset = 1001;
constexpr int prRole = 1003;
constexpr int prDBSQLDialect = 1004;
constexpr int prSQLDialect = 1005;
constexpr int prCharLength = 1006;
constexpr int prOptimizedNumerics = 1007;
constexpr int prEnableMemos = 1008;
constexpr int prAutoClose = 1009;
constexpr int prCursorName = 1010;
constexpr int prPlan = 1011;
constexpr int prQueryRowsAffected = 1012;
constexpr int prParsedSQLType = 1013;
constexpr int prDeferredBlobRead = 1015;
constexpr int prStreamedBlobs = 1016;
constexpr int prCacheBlobs = 1017;
constexpr int prComplexArrayFields = 1018;
constexpr int prCacheArrays = 1019;
constexpr int prDeferredArrayRead = 1020;
constexpr int prBooleanDomainFields = 1021;
constexpr int prClientLibrary = 1022;
constexpr int prSimpleNumericMap = 1023;
constexpr int prProtocol = 1024;
constexpr int prRowsInserted = 1026;
constexpr int prRowsUpdated = 1027;
constexpr int prRowsDeleted = 1028;
constexpr int prEnableLargeint = 1029;
constexpr int prSetDomainNames = 1032;
constexpr int prTransactionParams = 1033;
constexpr int prTrustedAuthentication = 1034;
constexpr int prNoDBTriggers = 1035;
constexpr int prForceUsingDefaultPort = 1036;
constexpr int prForceUnloadClientLibrary = 1037;

}  // namespace ib

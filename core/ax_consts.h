#pragma once
// The data access core's message table: texts addressed by number, several with one "%s".

#include <string>
#include <string_view>

namespace core {

enum CoreMessage : int {
    SInactiveTransaction = 65312,
    SActiveTransaction = 65313,
    STransactionNotAssigned = 65314,
    SUnknownParamDataType = 65315,
    SCannotChangeIsUnicode = 65316,
    SInvalidBlobPosition = 65317,
    SNoConnectionsInTransaction = 65318,
    SUnsupportedIsolationLevel = 65319,
    SOperationNotSupported = 65320,
    SArrayIndexOutOfRange = 65321,
    SNotAllowableForBulk = 65322,
    SInvalidBatchParamsCount = 65323,
    SFetchCanceled = 65324,
    SIOError = 65325,
    SZLibTargetTooSmall = 65326,
    SZLibError = 65327,
    SUnknownDataType = 65330,
    SDataTypeNotSupported = 65331,
    SFieldNotFound = 65332,
    SAttributeNotFound = 65333,
    SCannotConvertType = 65334,
    SIllegalFilter = 65335,
    SFieldNotBlob = 65336,
    SInvalidSharedObject = 65337,
    SInvalidBlob = 65338,
    SBlobMustBeCached = 65339,
    SBadUpdatingTable = 65340,
    SNotRows = 65341,
    SConnectionNotDefined = 65342,
    SConnectionNotConnected = 65343,
};

// The text of a core message; empty for a number outside the table.
std::u16string_view CoreMessageText(int number) noexcept;
// The text with its "%s" replaced by the argument.
std::u16string CoreMessageFormat(int number, std::u16string_view argument);

}  // namespace core

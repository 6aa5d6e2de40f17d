#pragma once
// The InterBase layer's message table: failures that the layer detects itself.

#include <string>
#include <string_view>

namespace ib {

enum ClientMessage : int {
    SCantStartTransactionWithClosedConnection = 65280,
    SVariantNotArray = 65281,
    SInvalidTableName = 65282,
    SInvalidColumnName = 65283,
    SCantDisableArrayCache = 65284,
    SArrayDimensionsDiffer = 65285,
    SArrayLowBoundOutOfBounds = 65286,
    SArrayHighBoundOutOfBounds = 65287,
    SArrayIndexOutOfBounds = 65288,
    SArrayDimensionInvalid = 65289,
    SInvalidArgument = 65290,
    SParamsTooLarge = 65291,
    SCursorMustBeOpened = 65296,
    SNotResultSetStatement = 65297,
    SBlobNotAllocated = 65298,
    SInvalidBlobId = 65299,
    SCantSetBlobReadPosition = 65300,
    SCantChangeStreamedMode = 65301,
    SCantDisableBlobCache = 65302,
    SSQLInfoError = 65303,
    SUnsupportedSQLType = 65304,
    SEmptySQLStatement = 65305,
    SUnsupportedDPBConstant = 65306,
    SUnknownDPBConstant = 65307,
    SUnsupportedTPBConstant = 65308,
    SUnknownTPBConstant = 65309,
    SConnectionClosed = 65310,
    SConnectionOpened = 65311,
};

// The text of a message of the table; empty for a number outside it.
std::u16string_view ClientMessageText(int number) noexcept;
// The text with its first "%s" or "%d" replaced by the argument.
std::u16string ClientMessageFormat(int number, std::u16string_view argument);

}  // namespace ib

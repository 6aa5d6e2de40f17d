/*
 * Maps the layer's own message numbers to their texts and fills a text's placeholder with one
 * argument. ClientMessageFormat takes its text from ClientMessageText, so a number missing from
 * the table gives an empty string from both.
 */
#include "interbase/client_messages.h"

namespace ib {

namespace {

struct Entry {
    int number;
    std::u16string_view text;
};

// Searched linearly in this order, so if a number appeared twice only its first entry would be
// found; every text holds at most one placeholder, "%s" or "%d".
constexpr Entry kMessages[] = {
    {SCantStartTransactionWithClosedConnection, u"Can't start transaction with closed connection"},
    {SVariantNotArray, u"Variant does not contain an array"},
    {SInvalidTableName, u"Invalid table name"},
    {SInvalidColumnName, u"Invalid column name"},
    {SCantDisableArrayCache, u"Can't disable array cache"},
    {SArrayDimensionsDiffer, u"Arrays dimesions are different"},
    {SArrayLowBoundOutOfBounds, u"Array low bound out of bounds (%d)"},
    {SArrayHighBoundOutOfBounds, u"Array high bound out of bounds (%d)"},
    {SArrayIndexOutOfBounds, u"Array index out of bounds (%d)"},
    {SArrayDimensionInvalid, u"Array dimension is not valid"},
    {SInvalidArgument, u"Invalid %s argument"},
    {SParamsTooLarge,
     u"Size of parameters greater than 65535 is not supported by InterBase and Firebird. Use blob parameters "
     u"instead."},
    {SCursorMustBeOpened, u"Cursor must be opened"},
    {SNotResultSetStatement, u"Can't execute statement that doesn't return dataset"},
    {SBlobNotAllocated, u"BLOB is not allocated"},
    {SInvalidBlobId, u"Invalid BLOB ID"},
    {SCantSetBlobReadPosition, u"Can't set BLOB read position"},
    {SCantChangeStreamedMode, u"Can't change Streamed mode with non-cached BLOB"},
    {SCantDisableBlobCache, u"Can't disable BLOB cache"},
    {SSQLInfoError, u"SQL information exception"},
    {SUnsupportedSQLType, u"Unsupported SQL type"},
    {SEmptySQLStatement, u"SQL statement cannot be empty"},
    {SUnsupportedDPBConstant, u"Unsupported DPB constant (isc_dpb_%s)"},
    {SUnknownDPBConstant, u"Unknown DPB constant (%s)"},
    {SUnsupportedTPBConstant, u"Unsupported TPB constant (isc_tpb_%s)"},
    {SUnknownTPBConstant, u"Unknown TPB constant (%s)"},
    {SConnectionClosed, u"Can't perform operation on disconnected connection"},
    {SConnectionOpened, u"Can't perform operation on connected connection"},
};

}  // namespace

// The returned view points into a string literal, which has static storage, so it stays valid
// after the call and for the whole program.
std::u16string_view ClientMessageText(int number) noexcept {
    for (const Entry& e : kMessages)
        if (e.number == number) return e.text;
    return {};
}

std::u16string ClientMessageFormat(int number, std::u16string_view argument) {
    std::u16string text(ClientMessageText(number));
    // "%s" is tried before "%d" and the loop stops after the first replacement, so one marker at
    // most is filled and the inserted argument is never searched again: SArrayIndexOutOfBounds
    // with u"7" gives "Array index out of bounds (7)", and a text with no marker comes back
    // unchanged.
    for (std::u16string_view marker : {std::u16string_view(u"%s"), std::u16string_view(u"%d")}) {
        const auto at = text.find(marker);
        if (at != std::u16string::npos) {
            text.replace(at, marker.size(), argument);
            break;
        }
    }
    return text;
}

}  // namespace ib

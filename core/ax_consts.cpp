/*
 * Maps core message numbers to their English texts and fills the one "%s" slot where a text has
 * one. The table is a fixed constant array that is searched linearly, and the formatting is handed
 * to rtl::FormatS.
 */
#include "core/ax_consts.h"

#include "rtl/text.h"

namespace core {

namespace {

// Pairs a CoreMessage number with its text; the views point at string literals, so they stay valid
// for the whole program.
struct Entry {
    int number;
    std::u16string_view text;
};

// Entries are matched by number and not by position, so gaps in the numbering, such as none at
// 65328 or 65329, need no filler rows.
constexpr Entry kMessages[] = {
    {SInactiveTransaction, u"Can't perform operation on inactive transaction"},
    {SActiveTransaction, u"Can't perform operation on active transaction"},
    {STransactionNotAssigned, u"Transaction not assigned"},
    {SUnknownParamDataType, u"Unknown data type of parameter %s"},
    {SCannotChangeIsUnicode, u"Cannot change IsUnicode if Size > 0"},
    {SInvalidBlobPosition, u"Invalid BLOB position"},
    {SNoConnectionsInTransaction, u"There are no connections in the transaction"},
    {SUnsupportedIsolationLevel, u"Unsupported transaction isolation level"},
    {SOperationNotSupported, u"Operation is not supported by the database"},
    {SArrayIndexOutOfRange, u"Array index out of range"},
    {SNotAllowableForBulk, u"The SQL statement is not allowable for a bulk operation"},
    {SInvalidBatchParamsCount, u"Invalid batch parameters count"},
    {SFetchCanceled, u"Query opening was canceled during data fetching"},
    {SIOError, u"Input/Output error"},
    {SZLibTargetTooSmall, u"ZLib error: target buffer may be too small"},
    {SZLibError, u"Error"},
    {SUnknownDataType, u"Unknown data type"},
    {SDataTypeNotSupported, u"Data type is not supported"},
    {SFieldNotFound, u"Field %s not found"},
    {SAttributeNotFound, u"Attribute %s not found"},
    {SCannotConvertType, u"Cannot convert type"},
    {SIllegalFilter, u"Illegal filter expression"},
    {SFieldNotBlob, u"Field is not BLOB"},
    {SInvalidSharedObject, u"Invalid SharedObject"},
    {SInvalidBlob, u"Invalid BLOB"},
    {SBlobMustBeCached, u"Blob must be in cached mode"},
    {SBadUpdatingTable, u"Wrong UpdatingTable value - table %s is unknown"},
    {SNotRows, u"SQL statement doesn't return rows"},
    {SConnectionNotDefined, u"Connection is not defined"},
    {SConnectionNotConnected, u"Connection is not connected"},
};

}  // namespace

std::u16string_view CoreMessageText(int number) noexcept {
    for (const auto& e : kMessages)
        if (e.number == number) return e.text;
    // An unknown number gives an empty view, not an exception, which the noexcept signature relies
    // on.
    return {};
}

std::u16string CoreMessageFormat(int number, std::u16string_view argument) {
    // An unknown number passes an empty format text to FormatS.
    return rtl::FormatS(CoreMessageText(number), {argument});
}

}  // namespace core

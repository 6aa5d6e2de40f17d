/*
 * Builds the client's failure exception and raises the layer's own errors as the runtime's base
 * exception. A numbered message is looked up first in the client's table and, only when that gives
 * no text, in the core table.
 */
#include "interbase/client_error.h"

#include <algorithm>
#include <array>

#include "core/ax_consts.h"
#include "interbase/client_messages.h"

namespace ib {

EQelError::EQelError(std::int32_t errorCode, std::int32_t errorNumber, std::u16string message,
                     std::u16string sqlErrorMsg)
    : rtl::Exception(std::move(message)),
      sqlErrorMsg_(std::move(sqlErrorMsg)),
      errorNumber_(errorNumber),
      errorCode_(errorCode) {}

bool EQelError::IsFatalError(std::int32_t errorNumber) noexcept {
    static constexpr std::array<std::int32_t, 7> kFatal = {335544528, 335544648, 335544721, 335544726,
                                                            335544727, 335544741, 335544856};
    // A linear search over the fixed list, so the order of the numbers does not matter.
    return std::find(kFatal.begin(), kFatal.end(), errorNumber) != kFatal.end();
}

void RaiseError(std::u16string message) { throw rtl::Exception(std::move(message)); }

void RaiseError(int messageNumber) {
    std::u16string_view text = ClientMessageText(messageNumber);
    if (text.empty()) text = core::CoreMessageText(messageNumber);
    throw rtl::Exception(std::u16string(text));
}

void RaiseError(int messageNumber, std::u16string_view argument) {
    // Decided on the plain text, so the argument is formatted by the same table that holds the
    // number's text.
    if (!ClientMessageText(messageNumber).empty())
        throw rtl::Exception(ClientMessageFormat(messageNumber, argument));
    throw rtl::Exception(core::CoreMessageFormat(messageNumber, argument));
}

}  // namespace ib

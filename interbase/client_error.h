#pragma once
// Failures that the client library reports, and the raiser for the layer's own checks.

#include <cstdint>
#include <string>
#include <string_view>

#include "rtl/exceptions.h"

namespace ib {

// A failure reported by the client: its SQLCODE, the GDS error number and the client's texts.
class EQelError : public rtl::Exception {
public:
    EQelError(std::int32_t errorCode, std::int32_t errorNumber, std::u16string message, std::u16string sqlErrorMsg);

    const char* className() const noexcept override { return "EQelError"; }

    std::int32_t errorCode() const noexcept { return errorCode_; }      // SQLCODE
    std::int32_t errorNumber() const noexcept { return errorNumber_; }  // GDS error number
    const std::u16string& sqlErrorMsg() const noexcept { return sqlErrorMsg_; }
    void* sender() const noexcept { return sender_; }

    // Shutdown, network and lost-connection failures.
    static bool IsFatalError(std::int32_t errorNumber) noexcept;

private:
    std::u16string sqlErrorMsg_;
    std::int32_t errorNumber_;
    std::int32_t errorCode_;
    void* sender_ = nullptr;
};

// The layer's own checks raise the runtime's base exception, not EQelError.
[[noreturn]] void RaiseError(std::u16string message);
[[noreturn]] void RaiseError(int messageNumber);
[[noreturn]] void RaiseError(int messageNumber, std::u16string_view argument);

}  // namespace ib

/*
 * Each exception stores its message twice, as UTF-16 and as a UTF-8 copy that what() returns, and
 * the constructors and setMessage keep the two in step; the free functions raise the abort and
 * assertion exceptions.
 */
#include "rtl/exceptions.h"

#include "rtl/text.h"

namespace rtl {

// utf8_ is converted from message_, not from the moved-from parameter; this works because message_
// is declared first and so is initialized first.
Exception::Exception(std::u16string message) : message_(std::move(message)), utf8_(Utf16ToUtf8(message_)) {}

Exception::Exception(std::string_view utf8Message) : message_(Utf8ToUtf16(utf8Message)), utf8_(utf8Message) {}

Exception::~Exception() = default;

void Exception::setMessage(std::u16string message) {
    message_ = std::move(message);
    utf8_ = Utf16ToUtf8(message_);
}

std::u16string MessageOf(const std::exception& e) {
    if (const auto* own = dynamic_cast<const Exception*>(&e)) return own->message();
    return Utf8ToUtf16(e.what());
}

void Abort() { throw EAbort(std::string_view("Operation aborted")); }

void AssertionFailure(std::string_view unitName) {
    std::string text = "Assertion failure";
    if (!unitName.empty()) {
        text += " (";
        text += unitName;
        text += ")";
    }
    throw EAssertionFailed(std::string_view(text));
}

void Assert(bool condition, std::string_view unitName) {
    if (!condition) AssertionFailure(unitName);
}

}  // namespace rtl

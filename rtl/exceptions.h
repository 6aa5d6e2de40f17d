#pragma once
// Exception classes of the runtime: every failure inside the driver is one of these.

#include <exception>
#include <string>
#include <string_view>

namespace rtl {

// Base of the runtime's exception classes. The message is UTF-16, as the driver's own texts are.
class Exception : public std::exception {
public:
    explicit Exception(std::u16string message);
    explicit Exception(std::string_view utf8Message);
    ~Exception() override;

    const std::u16string& message() const noexcept { return message_; }
    void setMessage(std::u16string message);
    // The class name as the runtime reports it ("Exception", "EConvertError", ...).
    virtual const char* className() const noexcept { return "Exception"; }
    const char* what() const noexcept override { return utf8_.c_str(); }

private:
    std::u16string message_;
    std::string utf8_;
};

#define RTL_DECLARE_EXCEPTION(Name, Base)                                             \
    class Name : public Base {                                                        \
        using BaseType = Base;                                                        \
                                                                                      \
    public:                                                                           \
        using BaseType::BaseType;                                                     \
        const char* className() const noexcept override { return #Name; }             \
    }

// The message of any exception: the runtime's own UTF-16 text, or another's what() read as UTF-8.
std::u16string MessageOf(const std::exception& e);

RTL_DECLARE_EXCEPTION(EConvertError, Exception);
RTL_DECLARE_EXCEPTION(EListError, Exception);
RTL_DECLARE_EXCEPTION(EOutOfMemory, Exception);
RTL_DECLARE_EXCEPTION(EAssertionFailed, Exception);
RTL_DECLARE_EXCEPTION(EAbort, Exception);
RTL_DECLARE_EXCEPTION(EVariantError, Exception);
RTL_DECLARE_EXCEPTION(EBcdException, Exception);
RTL_DECLARE_EXCEPTION(EOverflow, Exception);
RTL_DECLARE_EXCEPTION(EStreamError, Exception);
RTL_DECLARE_EXCEPTION(EOSError, Exception);
RTL_DECLARE_EXCEPTION(ENotSupportedException, Exception);
RTL_DECLARE_EXCEPTION(ERangeError, Exception);
RTL_DECLARE_EXCEPTION(EAbstractError, Exception);  // a base operation that a derived class must supply

// The silent abort of the runtime: ends an operation without reporting an error.
[[noreturn]] void Abort();

// Raises EAssertionFailed with "Assertion failure (<unit>)" when the condition is false.
void Assert(bool condition, std::string_view unitName);
[[noreturn]] void AssertionFailure(std::string_view unitName);

// Runs f and swallows any exception; for clean-up paths that must not throw (destructors, unload).
template <class F>
void IgnoreExceptions(F&& f) noexcept {
    try {
        f();
    } catch (...) {
    }
}

}  // namespace rtl

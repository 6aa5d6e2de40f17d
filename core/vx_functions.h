#pragma once
// Conversion and system helpers of the core: UTF-8 buffers, BCD rescaling, code pages, ticks.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "rtl/bcd.h"
#include "rtl/event.h"

namespace core {

// A new manual-reset event with the given initial state; the caller owns it.
std::unique_ptr<rtl::Event> CreateEvent(bool initialState);

// Rescales a BCD to precision and scale; false when a non-zero digit is lost or the precision exceeds 64
// (then the output is not touched).
bool NormalizeBcd(const rtl::TBcd& in, rtl::TBcd& out, int precision, int scale) noexcept;

// UTF-16 to UTF-8 into at most maxDestBytes bytes with a terminating NUL (see the rules of the
// implementation); with dest null, the number of bytes the text needs. Never writes past maxDestBytes.
std::uint32_t UnicodeToUtf8(char* dest, std::uint32_t maxDestBytes, const char16_t* source, std::uint32_t sourceChars);
// UTF-8 to UTF-16 into at most maxDestChars units with a terminating NUL; with dest null or
// maxDestChars 0, the number of units needed. Never writes past maxDestChars.
std::uint32_t Utf8ToUnicode(char16_t* dest, std::uint32_t maxDestChars, const char* source, std::uint32_t sourceBytes);

std::string Utf8Encode(std::u16string_view w);
std::u16string Utf8Decode(std::string_view s);
// The process code page is UTF-8, so both round through UTF-16 only to normalise the text.
std::string AnsiToUtf8(std::string_view s);
std::string Utf8ToAnsi(std::string_view s);

// Milliseconds of the monotonic clock, cut to 32 bits.
std::uint32_t GetTickCount() noexcept;
std::int32_t InterlockedIncrement(std::atomic<std::int32_t>& addend) noexcept;

constexpr std::uint32_t CP_ACP = 0;
constexpr std::uint32_t CP_UTF8 = 65001;
// Code-page conversion from and to UTF-16 (code page 0 is the process code page, UTF-8). The result is
// the number of bytes or units written, or needed when dest is null; 0 on failure.
int WideCharToMultiByte(std::uint32_t codePage, std::uint32_t flags, const char16_t* source, int sourceChars,
                        char* dest, int destBytes, const char* defaultChar, bool* usedDefaultChar);
int MultiByteToWideChar(std::uint32_t codePage, std::uint32_t flags, const char* source, int sourceBytes,
                        char16_t* dest, int destChars);

int PtrCompare(const void* p1, const void* p2) noexcept;

// Class-membership test; with one module and C++ run-time type information, the language's own test
// serves where another runtime compares class names.
template <class Target, class Source>
bool GetIsClass(const Source* obj) noexcept {
    return obj != nullptr && dynamic_cast<const Target*>(obj) != nullptr;
}

}  // namespace core

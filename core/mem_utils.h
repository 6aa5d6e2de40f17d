#pragma once
// Memory, zero-terminated string, time-stamp and zlib helpers of the core.

#include <cstdint>
#include <string>
#include <string_view>

#include "rtl/date_time.h"
#include "rtl/exceptions.h"

namespace core {

RTL_DECLARE_EXCEPTION(EZLibError, rtl::Exception);
RTL_DECLARE_EXCEPTION(EZCompressionError, EZLibError);
RTL_DECLARE_EXCEPTION(EZDecompressionError, EZLibError);

// Date-time of a day/millisecond record; EConvertError for a negative time or a day number below 1.
rtl::TDateTime TimeStampToDateTime(const rtl::TTimeStamp& ts);

void CopyBuffer(const void* source, void* dest, std::size_t count) noexcept;  // overlap allowed
void CopyBufferAnsi(std::string_view source, void* dest, std::size_t count) noexcept;
void FillChar(void* dest, std::size_t count, std::uint8_t value) noexcept;

// Copies units until a NUL or maxLen units, then writes a NUL.
void StrLCopyW(char16_t* dest, const char16_t* source, std::uint32_t maxLen) noexcept;
std::uint32_t StrLenW(const char16_t* s) noexcept;
// Overwrites trailing blanks and NULs with NUL, walking back from character len-1 (-1: up to the NUL).
void StrTrim(char* s, int len = -1) noexcept;
void StrTrimW(char16_t* s, int len = -1) noexcept;

// Locale-aware comparisons of at most maxLen characters, or of the whole texts.
int AnsiStrLCompWS(std::u16string_view s1, std::u16string_view s2, std::uint32_t maxLen);
int AnsiStrLICompWS(std::u16string_view s1, std::u16string_view s2, std::uint32_t maxLen);
int AnsiStrCompWS(std::u16string_view s1, std::u16string_view s2);
int AnsiStrICompWS(std::u16string_view s1, std::u16string_view s2);

// One-shot zlib deflate and inflate into dest; destLen is the room on entry and the size on success.
// Returns 1; raises EZCompressionError/EZDecompressionError ("Error") for a zlib failure and EZLibError
// ("ZLib error: target buffer may be too small") when the stream does not end; destLen is then unchanged.
int compress(void* dest, std::uint32_t& destLen, const void* source, std::uint32_t sourceLen);
int uncompress(void* dest, std::uint32_t& destLen, const void* source, std::uint32_t sourceLen);
int CCheck(int code);
int DCheck(int code);

// The compression hooks offered to compressed blob storage.
using CompressFunc = int (*)(void*, std::uint32_t&, const void*, std::uint32_t);
extern CompressFunc CompressProc;
extern CompressFunc UncompressProc;

}  // namespace core

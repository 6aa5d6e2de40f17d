#pragma once
// Text between the driver's UTF-16 strings and the client's 8-bit buffers.
// The 8-bit side is UTF-8 in Unicode mode and ANSI otherwise; the process ANSI code page is UTF-8,
// so both take the same bytes here, but callers still say which one they mean.
// Every converter stops before a character that does not fit: it never splits a multi-byte form or a
// surrogate pair, and never writes past the buffer (a terminator included).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace ib {

// A text that is not UTF-8 where UTF-8 is read ("not UTF-8: byte E9 at offset 3 starts no character"): the byte
// that starts no character and its offset. Whoever knows whose text it is names it in front of the message.
class EMalformedUtf8 : public rtl::EConvertError {
public:
    EMalformedUtf8(std::uint8_t byte, std::size_t offset);
    const char* className() const noexcept override { return "EMalformedUtf8"; }
};

// Decodes UTF-8 into UTF-16 units; four-byte forms become surrogate pairs. Stops at a zero byte.
// With AddNull a terminator is stored, replacing the last character when there is no room for it.
// Returns the bytes written (terminator included). Bad UTF-8 raises EMalformedUtf8.
int Utf8ToWs(const void* source, int sourceBytes, void* dest, int destBytes, bool addNull);

// Copies UTF-8 into an ANSI buffer: at most DestSize - 1 bytes of whole characters and a terminator.
// Returns the bytes written, terminator included (0 when DestSize is not positive).
int Utf8ToAnsi(const void* source, int sourceBytes, void* dest, int destSize);

// Encodes NUL-terminated UTF-16 (nil gives 0), or all units of Source, into UTF-8; no terminator. Returns
// the bytes written.
int WsToUtf8(const char16_t* source, void* dest, int destSize);
int WsToUtf8(std::u16string_view source, void* dest, int destSize);

// Converts NUL-terminated ANSI text (nil gives 0), or all bytes of Source, to UTF-8; no terminator. Returns
// the bytes written.
int AnsiToUtf8(const char* source, void* dest, int destSize);
int AnsiToUtf8(std::string_view source, void* dest, int destSize);

// The 8-bit form of a string, NUL-terminated through c_str().
std::string StringToGDS(std::u16string_view s, bool isUnicode);

// Text out of a client buffer: Length bytes, or up to the first zero byte when Length is below 0.
std::u16string PtrToStringGDS(const void* p, int length, bool isUnicode);
std::u16string PtrToStringGDS(const char* p, bool isUnicode);

// UTF-16 units the longest character of a character set needs: sets with four-byte characters reach
// beyond the basic plane, whose characters take a surrogate pair.
constexpr int Utf16UnitsPerChar(int bytesPerChar) noexcept { return bytesPerChar >= 4 ? 2 : 1; }

// The characters of UTF-8 text: the bytes that begin one.
std::int64_t Utf8Chars(const void* text, std::int64_t bytes) noexcept;

// Bytes of the first chars characters of UTF-8 text (all of it when it holds fewer).
int Utf8PrefixBytes(const void* source, int sourceBytes, int chars) noexcept;

// Bytes of the value of a fixed text of chars characters that the server padded with blanks to its bytes: only
// padding goes, down to chars characters. A set that stores more characters than its column's count where they
// are narrow keeps every one (a CHAR(3) of SJIS_0208 holds 'aaaa').
int Utf8FixedTextBytes(const void* source, int sourceBytes, int chars) noexcept;

// Appends the UTF-8 form of one code point (see rtl::PutUtf8).
using rtl::PutUtf8;

// Encodes UTF-16 into at most destSize bytes of UTF-8 whole characters; unpaired surrogates become U+FFFD.
std::size_t EncodeUtf8Bounded(std::u16string_view s, char* dest, std::size_t destSize) noexcept;

}  // namespace ib

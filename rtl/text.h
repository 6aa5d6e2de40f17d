#pragma once
// Text helpers of the runtime: UTF-8/UTF-16 conversion, case mapping, comparison and formatting.
// The ANSI code page of the process is UTF-8, so "ANSI" text is UTF-8 text held in std::string.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace rtl {

using AnsiString = std::string;     // 8-bit text in the process code page (UTF-8)
using WideString = std::u16string;  // UTF-16 text
using TBytes = std::vector<std::uint8_t>;

// Whole-string conversions; invalid input becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view s);
std::string Utf16ToUtf8(std::u16string_view s);
// The UTF-8 of a text that holds characters only: a lone surrogate raises EConvertError naming it ("The text holds
// U+D83D, a lone surrogate, which is no character").
std::string CharactersToUtf8(std::u16string_view s);
// Raises the same for the first lone surrogate of s, if any.
void CheckNoLoneSurrogate(std::u16string_view s);
inline std::u16string u16(std::string_view s) { return Utf8ToUtf16(s); }

// The code point at s[i], moving i past it; an invalid sequence (or a lone surrogate) gives U+FFFD and moves i
// one byte (unit) on.
char32_t NextCodePoint(std::string_view s, std::size_t& i) noexcept;
char32_t NextCodePoint(std::u16string_view s, std::size_t& i) noexcept;
// The character at s[i] (a surrogate pair taken whole), moving i past it; false for a lone surrogate, which cp
// then holds.
inline bool NextCharacter(std::u16string_view s, std::size_t& i, char32_t& cp) noexcept {
    cp = s[i++];
    if (cp < 0xD800 || cp > 0xDFFF) return true;
    if (cp > 0xDBFF || i >= s.size() || s[i] < 0xDC00 || s[i] > 0xDFFF) return false;
    cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i++] - 0xDC00);
    return true;
}
// Offset of the first byte of s that starts no valid UTF-8 character; npos when all of s is valid UTF-8.
std::size_t InvalidUtf8At(std::string_view s) noexcept;
// Raises EConvertError naming the first byte of s that starts no valid UTF-8 character and its offset.
void CheckUtf8(std::string_view s);
// "U+" and at least four hexadecimal digits, as characters are named in messages.
std::string CodePointName(char32_t cp);

// Appends the UTF-8 form of one code point at dest + at, moving at past it; false (writing nothing) when it
// does not fit.
inline bool PutUtf8(char32_t cp, char* dest, std::size_t destSize, std::size_t& at) noexcept {
    char buf[4];
    std::size_t n;
    if (cp < 0x80) {
        buf[0] = static_cast<char>(cp);
        n = 1;
    } else if (cp < 0x800) {
        buf[0] = static_cast<char>(0xC0 | (cp >> 6));
        buf[1] = static_cast<char>(0x80 | (cp & 0x3F));
        n = 2;
    } else if (cp < 0x10000) {
        buf[0] = static_cast<char>(0xE0 | (cp >> 12));
        buf[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        buf[2] = static_cast<char>(0x80 | (cp & 0x3F));
        n = 3;
    } else {
        buf[0] = static_cast<char>(0xF0 | (cp >> 18));
        buf[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        buf[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        buf[3] = static_cast<char>(0x80 | (cp & 0x3F));
        n = 4;
    }
    if (destSize - at < n) return false;
    std::memcpy(dest + at, buf, n);
    at += n;
    return true;
}

// Number of UTF-8 bytes the UTF-16 text needs.
std::size_t Utf8Length(std::u16string_view s);

// The length of the longest prefix of at most max units of a text of len units that cuts no character:
// no UTF-8 sequence, no surrogate pair.
std::size_t CutUtf8(const char* s, std::size_t len, std::size_t max) noexcept;
std::size_t CutUtf16(const char16_t* s, std::size_t len, std::size_t max) noexcept;

// ASCII-only case folding comparison (negative, zero, positive), as the runtime's CompareText.
int CompareTextAscii(std::u16string_view a, std::u16string_view b) noexcept;
int CompareTextAscii(std::string_view a, std::string_view b) noexcept;
bool SameTextAscii(std::u16string_view a, std::u16string_view b) noexcept;
bool SameTextAscii(std::string_view a, std::string_view b) noexcept;
char16_t AsciiUpper(char16_t c) noexcept;
std::u16string UpperCaseAscii(std::u16string_view s);
std::u16string LowerCaseAscii(std::u16string_view s);

// Locale-aware (full Unicode) case mapping and comparison.
std::u16string AnsiUpperCase(std::u16string_view s);
std::u16string AnsiLowerCase(std::u16string_view s);
int AnsiCompareStr(std::u16string_view a, std::u16string_view b);
int AnsiCompareText(std::u16string_view a, std::u16string_view b);

// Trimming of characters up to and including the space, as the runtime's Trim family.
std::u16string Trim(std::u16string_view s);
std::u16string TrimLeft(std::u16string_view s);
std::u16string TrimRight(std::u16string_view s);
std::string TrimRight(std::string_view s);

// Position of sub in s, 1-based, 0 when absent (the runtime's Pos).
std::size_t Pos(std::u16string_view sub, std::u16string_view s) noexcept;

// Number and text conversions with the fixed format settings (decimal point ".").
std::u16string IntToStr(std::int64_t v);
std::u16string UIntToStr(std::uint64_t v);
bool TryStrToInt64(std::u16string_view s, std::int64_t& out) noexcept;
bool TryStrToInt(std::u16string_view s, std::int32_t& out) noexcept;
std::int32_t StrToInt(std::u16string_view s);   // EConvertError on bad input
std::int64_t StrToInt64(std::u16string_view s); // EConvertError on bad input
std::u16string FloatToStr(double v);
// The shortest decimal text that reads back as the number, in ASCII ("1e-05", "9.223372036854776e+18", "nan").
std::string ShortestText(double v);
std::string ShortestText(float v);
bool TryStrToFloat(std::u16string_view s, double& out) noexcept;
double StrToFloat(std::u16string_view s);

// Replaces each "%s" in fmt with the next argument, in order ("%%" gives "%").
std::u16string FormatS(std::u16string_view fmt, std::initializer_list<std::u16string_view> args);

// Length of a NUL-terminated UTF-16 text.
std::size_t StrLenW(const char16_t* s) noexcept;

}  // namespace rtl

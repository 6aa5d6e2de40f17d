#include "interbase/text_marshal.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace ib {

namespace {

[[noreturn]] void MarshalAssert(const char* text, int line) {
    std::string message = text;
    message += " (text_marshal.cpp, line ";
    message += std::to_string(line);
    message += ")";
    throw rtl::EAssertionFailed(std::string_view(message));
}

#define MARSHAL_ASSERT(cond, text) \
    do {                           \
        if (!(cond)) MarshalAssert(text, __LINE__); \
    } while (0)

std::string MalformedUtf8Message(std::uint8_t byte, std::size_t offset) {
    char text[80];
    std::snprintf(text, sizeof text, "not UTF-8: byte %02X at offset %zu starts no character", byte, offset);
    return text;
}

// Out of the decoding loop: the sequence that starts at Lead is no character.
[[noreturn, gnu::cold, gnu::noinline]] void RaiseMalformed(const std::uint8_t* src, int lead);

}  // namespace

EMalformedUtf8::EMalformedUtf8(std::uint8_t byte, std::size_t offset)
    : rtl::EConvertError(std::string_view(MalformedUtf8Message(byte, offset))) {}

namespace {

void RaiseMalformed(const std::uint8_t* src, int lead) {
    throw EMalformedUtf8(src[lead], static_cast<std::size_t>(lead));
}

}  // namespace

std::size_t EncodeUtf8Bounded(std::u16string_view s, char* dest, std::size_t destSize) noexcept {
    std::size_t at = 0;
    for (std::size_t k = 0; k < s.size(); ++k) {
        char32_t cp = s[k];
        if (cp >= 0xD800 && cp <= 0xDBFF && k + 1 < s.size() && s[k + 1] >= 0xDC00 && s[k + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[k + 1] - 0xDC00);
            ++k;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (!PutUtf8(cp, dest, destSize, at)) break;
    }
    return at;
}

namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// Eight bytes from p, none of them zero or above 127.
bool PlainAsciiChunk(const std::uint8_t* p, std::uint64_t& chunk) noexcept {
    std::memcpy(&chunk, p, 8);
    const std::uint64_t zero = (chunk - 0x0101010101010101ull) & ~chunk & kHighBits;
    return ((chunk & kHighBits) | zero) == 0;
}

// Eight plain ASCII bytes (see PlainAsciiChunk) as eight UTF-16 units at out.
void WidenAscii8(std::uint64_t chunk, std::uint8_t* out) noexcept {
#if defined(__SSE2__)
    const __m128i bytes = _mm_cvtsi64_si128(static_cast<long long>(chunk));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(bytes, _mm_setzero_si128()));
#else
    for (int k = 0; k < 8; ++k) {
        const auto unit = static_cast<char16_t>(chunk >> (8 * k) & 0xFF);
        std::memcpy(out + 2 * k, &unit, 2);
    }
#endif
}

// Sixteen bytes from p as sixteen UTF-16 units at out when none of them is zero or above 127; false (writing
// nothing) otherwise.
bool WidenAscii16(const std::uint8_t* p, std::uint8_t* out) noexcept {
#if defined(__SSE2__)
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i zero = _mm_setzero_si128();
    if (_mm_movemask_epi8(bytes) | _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero))) return false;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi8(bytes, zero));
    return true;
#else
    std::uint64_t low, high;
    if (!PlainAsciiChunk(p, low) || !PlainAsciiChunk(p + 8, high)) return false;
    WidenAscii8(low, out);
    WidenAscii8(high, out + 16);
    return true;
#endif
}

}  // namespace

std::int64_t Utf8Chars(const void* text, std::int64_t bytes) noexcept {
    const auto* src = static_cast<const std::uint8_t*>(text);
    std::int64_t chars = 0;
    for (std::int64_t i = 0; i < bytes; ++i) chars += (src[i] & 0xC0) != 0x80;
    return chars;
}

int Utf8PrefixBytes(const void* source, int sourceBytes, int chars) noexcept {
    const auto* src = static_cast<const std::uint8_t*>(source);
    int seen = 0;
    int i = 0;
    // Eight ASCII bytes are eight characters.
    for (std::uint64_t chunk; i + 8 <= sourceBytes && seen + 8 <= chars && PlainAsciiChunk(src + i, chunk); i += 8)
        seen += 8;
    for (; i < sourceBytes; ++i) {
        // Every byte but a trail byte starts a character.
        if ((src[i] & 0xC0) != 0x80 && seen++ == chars) return i;
    }
    return sourceBytes;
}

int Utf8FixedTextBytes(const void* source, int sourceBytes, int chars) noexcept {
    const auto* src = static_cast<const std::uint8_t*>(source);
    const int prefix = Utf8PrefixBytes(src, sourceBytes, chars);
    // A blank is one byte, never part of a longer character: the value ends after its last other byte.
    int end = sourceBytes;
    constexpr std::uint64_t kBlanks = 0x2020202020202020ULL;
    for (std::uint64_t chunk; end - 8 >= prefix && (std::memcpy(&chunk, src + end - 8, 8), chunk == kBlanks);)
        end -= 8;
    while (end > prefix && src[end - 1] == ' ') --end;
    return end;
}

int Utf8ToWs(const void* source, int sourceBytes, void* dest, int destBytes, bool addNull) {
    MARSHAL_ASSERT(source != nullptr, "Utf8ToWs: Source is nil");
    MARSHAL_ASSERT(dest != nullptr, "Utf8ToWs: Destination is nil");
    const auto* src = static_cast<const std::uint8_t*>(source);
    auto* out = static_cast<std::uint8_t*>(dest);
    // Only whole 16-bit units are ever written, so an odd last byte stays untouched.
    const int usable = destBytes > 0 ? (destBytes & ~1) : 0;
    int i = 0;
    int j = 0;
    int lastUnits = 0;
    auto store = [&](char16_t unit) {
        std::memcpy(out + i, &unit, 2);
        i += 2;
    };
    // Runs of plain ASCII widen sixteen or eight bytes at a time.
    for (; j + 16 <= sourceBytes && i + 32 <= usable && WidenAscii16(src + j, out + i); j += 16) {
        i += 32;
        lastUnits = 1;
    }
    for (std::uint64_t chunk; j + 8 <= sourceBytes && i + 16 <= usable && PlainAsciiChunk(src + j, chunk); j += 8) {
        WidenAscii8(chunk, out + i);
        i += 16;
        lastUnits = 1;
    }
    // A plain ASCII rest shorter than eight bytes after the runs: the last eight bytes, which widens some of the
    // runs' bytes again to the same units.
    if (std::uint64_t chunk; j < sourceBytes && j >= 8 && sourceBytes - 8 <= j && 2 * sourceBytes <= usable &&
                             PlainAsciiChunk(src + sourceBytes - 8, chunk)) {
        WidenAscii8(chunk, out + 2 * (sourceBytes - 8));
        j = sourceBytes;
        i = 2 * sourceBytes;
        lastUnits = 1;
    }
    while (j < sourceBytes) {
        std::uint32_t c = src[j];
        if (c == 0) break;
        const int lead = j++;
        if (c & 0x80) {
            int trail;
            if ((c & 0xE0) == 0xC0) {
                trail = 1;
                c &= 0x1F;
            } else if ((c & 0xF0) == 0xE0) {
                trail = 2;
                c &= 0x0F;
            } else if ((c & 0xF8) == 0xF0) {
                trail = 3;
                c &= 0x07;
            } else {
                RaiseMalformed(src, lead);
            }
            for (int k = 0; k < trail; ++k) {
                if (j >= sourceBytes || (src[j] & 0xC0) != 0x80)
                    RaiseMalformed(src, lead);
                c = (c << 6) | (src[j++] & 0x3F);
            }
            if (c > 0x10FFFF) RaiseMalformed(src, lead);
        }
        const int units = c > 0xFFFF ? 2 : 1;
        if (i + 2 * units > usable) break;  // the character does not fit: dropped whole
        if (units == 2) {
            c -= 0x10000;
            store(static_cast<char16_t>(0xD800 + (c >> 10)));
            store(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            store(static_cast<char16_t>(c));
        }
        lastUnits = units;
    }
    if (addNull && usable >= 2) {
        if (i + 2 > usable) i -= 2 * lastUnits;  // the terminator takes the place of the last character
        store(0);
    }
    return i;
}

int Utf8ToAnsi(const void* source, int sourceBytes, void* dest, int destSize) {
    if (destSize <= 0) return 0;
    // Decoding first checks the UTF-8 and bounds the number of characters.
    std::vector<char16_t> wide(static_cast<std::size_t>(destSize));
    const int n = Utf8ToWs(source, sourceBytes, wide.data(), (destSize - 1) * 2, false);
    auto* out = static_cast<char*>(dest);
    const std::size_t len =
        EncodeUtf8Bounded(std::u16string_view(wide.data(), static_cast<std::size_t>(n / 2)), out,
                          static_cast<std::size_t>(destSize - 1));
    out[len] = 0;
    return static_cast<int>(len) + 1;
}

int WsToUtf8(const char16_t* source, void* dest, int destSize) {
    if (source == nullptr) return 0;
    return WsToUtf8(std::u16string_view(source, rtl::StrLenW(source)), dest, destSize);
}

int WsToUtf8(std::u16string_view source, void* dest, int destSize) {
    if (destSize <= 0) return 0;
    return static_cast<int>(EncodeUtf8Bounded(source, static_cast<char*>(dest), static_cast<std::size_t>(destSize)));
}

int AnsiToUtf8(const char* source, void* dest, int destSize) {
    if (source == nullptr) return 0;
    return AnsiToUtf8(std::string_view(source), dest, destSize);
}

int AnsiToUtf8(std::string_view source, void* dest, int destSize) {
    if (destSize <= 0) return 0;
    return WsToUtf8(rtl::Utf8ToUtf16(source), dest, destSize);
}

std::string StringToGDS(std::u16string_view s, bool /*isUnicode*/) {
    // UTF-8 and the ANSI code page are the same encoding in this process.
    return rtl::Utf16ToUtf8(s);
}

std::u16string PtrToStringGDS(const void* p, int length, bool /*isUnicode*/) {
    if (p == nullptr) return {};
    const char* text = static_cast<const char*>(p);
    const std::size_t n = length < 0 ? std::strlen(text) : static_cast<std::size_t>(length);
    return rtl::Utf8ToUtf16(std::string_view(text, n));
}

std::u16string PtrToStringGDS(const char* p, bool isUnicode) { return PtrToStringGDS(p, -1, isUnicode); }

}  // namespace ib

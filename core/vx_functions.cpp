/*
 * Gathers low-level helpers. NormalizeBcd moves a BCD value to a new precision and scale and
 * reports whether nonzero digits were lost; it uses 128-bit nibble moves when both sizes fit and
 * works digit by digit otherwise. The UTF-16 and UTF-8 converters fill caller buffers with whole
 * characters only and add a terminator, which the returned count includes. Utf8Encode and
 * Utf8Decode size their buffer so it never fills, then drop that terminator. The code page
 * converters open an ICU converter on each call, measure the output first and convert only when it
 * fits.
 */
#include "core/vx_functions.h"

#include <unicode/ucnv.h>

#include <cstring>
#include <vector>

#include "rtl/date_time.h"
#include "rtl/text.h"

namespace core {

std::unique_ptr<rtl::Event> CreateEvent(bool initialState) { return std::make_unique<rtl::Event>(true, initialState); }

namespace {

using Nibbles = rtl::BcdNibbles;
constexpr int kNibbles = rtl::kBcdNibbles;

// NormalizeBcd for records of at most 32 digits, as whole 128-bit moves.
bool NormalizeShortBcd(const rtl::TBcd& in, rtl::TBcd& out, int precision, int scale) noexcept {
    const int p = in.Precision;
    const int s = rtl::BcdScale(in);
    const Nibbles raw = rtl::LoadBcdNibbles(in);
    const Nibbles digits = raw & rtl::BcdDigitMask(0, p);  // digits beyond the precision count as zeros
    Nibbles moved = raw;
    bool ok = true;
    if (!(p == precision && s == scale)) {
        if (s > scale && (digits & rtl::BcdDigitMask(std::max(p - (s - scale), 0), p)) != 0) ok = false;
        const int k = (p - s) - (precision - scale);
        if (k > 0) {
            if ((digits & rtl::BcdDigitMask(0, std::min(k, kNibbles))) != 0) ok = false;
            // A move of the whole width or more is written as zero rather than performed as a
            // shift.
            moved = k >= kNibbles ? 0 : digits << (4 * k);
        } else if (k < 0) {
            moved = -k >= kNibbles ? 0 : digits >> (4 * -k);
        }
    }
    rtl::TBcd result{};
    // The mask clears the digits past the new precision, which a smaller scale leaves behind.
    rtl::StoreBcdNibbles(result, moved & rtl::BcdDigitMask(0, precision));
    result.Precision = static_cast<std::uint8_t>(precision);
    // Only the sign bit is kept from the input; the scale fills the low six bits.
    result.SignSpecialPlaces = static_cast<std::uint8_t>((in.SignSpecialPlaces & 0x80) | (scale & 63));
    out = result;
    return ok;
}

}  // namespace

// A precision above kMaxBcdDigits returns False without writing out. In every other case out is
// written, even when False reports lost digits, because the value is truncated rather than
// rejected. Example: 123.45 to precision 6, scale 2 gives k = 3 - 4 = -1, so each digit moves one
// place back and the value reads 0123.45, returned with True.
bool NormalizeBcd(const rtl::TBcd& in, rtl::TBcd& out, int precision, int scale) noexcept {
    if (precision > rtl::kMaxBcdDigits) return false;
    if (in.Precision <= kNibbles && precision >= 0 && precision <= kNibbles)
        return NormalizeShortBcd(in, out, precision, scale);
    const int p = in.Precision;
    const int s = rtl::BcdScale(in);
    // Digits beyond the record's precision count as zeros.
    const auto digit = [&](int i) { return (i >= 0 && i < p) ? rtl::BcdDigit(in, i) : 0; };
    rtl::TBcd result = in;
    bool ok = true;
    if (!(p == precision && s == scale)) {
        // Checks the trailing digits that a smaller scale drops; the range is empty when the scale
        // does not shrink.
        for (int i = p - 1; i >= p - (s - scale) && i >= 0; --i)
            if (digit(i) != 0) ok = false;
        const int k = (p - s) - (precision - scale);
        if (k < 0) {
            // Digits are read from in and written to the copy, so the loop order cannot cause a
            // moved digit to be read again.
            for (int i = precision - 1; i >= 0; --i) rtl::SetBcdDigit(result, i, digit(i + k));
        } else if (k > 0) {
            for (int i = 0; i < k; ++i)
                if (digit(i) != 0) ok = false;
            for (int i = 0; i < precision; ++i) rtl::SetBcdDigit(result, i, digit(i + k));
        }
    }
    // Each byte holds two digits, with the even-indexed digit in the high nibble. With an odd
    // precision such as 3, byte 1 holds digit 2, and its low nibble is cleared.
    if (precision % 2 == 1) result.Fraction[precision / 2] &= 0xF0;
    // Bytes past the (precision + 1) / 2 in use are zeroed, also when the precision and scale are
    // unchanged.
    if (precision < rtl::kMaxBcdDigits)
        std::memset(result.Fraction + (precision + 1) / 2, 0, sizeof result.Fraction - (precision + 1) / 2);
    result.Precision = static_cast<std::uint8_t>(precision);
    result.SignSpecialPlaces = static_cast<std::uint8_t>((in.SignSpecialPlaces & 0x80) | (scale & 63));
    out = result;
    return ok;
}

namespace {

// Length of the UTF-8 sequence of one code point starting at source[i] (a pair counts as one).
std::uint32_t CodePointUnits(const char16_t* source, std::uint32_t count, std::uint32_t i) noexcept {
    // Counts UTF-16 units, not UTF-8 bytes: 2 for a high surrogate followed by a low one,
    // otherwise 1, so a lone surrogate is converted as a single unit.
    const char16_t c = source[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && source[i + 1] >= 0xDC00 && source[i + 1] <= 0xDFFF) return 2;
    return 1;
}

}  // namespace

// A null dest only measures, returning rtl::Utf8Length's count without a terminator. Otherwise the
// result counts the bytes written, including the added terminator. An empty source gives 0 and
// writes nothing.
std::uint32_t UnicodeToUtf8(char* dest, std::uint32_t maxDestBytes, const char16_t* source, std::uint32_t sourceChars) {
    if (!source) return 0;
    if (!dest) return static_cast<std::uint32_t>(rtl::Utf8Length(std::u16string_view(source, sourceChars)));
    std::uint32_t n = 0;
    for (std::uint32_t i = 0; i < sourceChars;) {
        const std::uint32_t units = CodePointUnits(source, sourceChars, i);
        const std::string bytes = rtl::Utf16ToUtf8(std::u16string_view(source + i, units));
        if (n + bytes.size() > maxDestBytes) break;  // whole characters only
        std::memcpy(dest + n, bytes.data(), bytes.size());
        n += static_cast<std::uint32_t>(bytes.size());
        i += units;
    }
    // A copy that already ends in a zero byte gets no second terminator.
    if (n == 0 || n > maxDestBytes || dest[n - 1] == 0) return n;
    if (n < maxDestBytes) {
        dest[n] = 0;
        return n + 1;
    }
    // Exactly full: drop the last character whole to make room for the terminator.
    std::uint32_t pos = n - 1;
    while (pos > 0 && (static_cast<unsigned char>(dest[pos]) & 0xC0) == 0x80) --pos;
    // Example: with room 3, "aé" fills all three bytes. The backward scan skips é's continuation
    // byte to its lead byte at index 1, which becomes the terminator, and 2 is returned.
    dest[pos] = 0;
    return pos + 1;
}

// The whole input is decoded before anything is copied, so measuring (null dest or zero room)
// costs a full decode and returns the count without a terminator. Copying stops before a surrogate
// pair that would be split.
std::uint32_t Utf8ToUnicode(char16_t* dest, std::uint32_t maxDestChars, const char* source, std::uint32_t sourceBytes) {
    if (!source) return 0;
    const std::u16string text = rtl::Utf8ToUtf16(std::string_view(source, sourceBytes));
    if (!dest || maxDestChars == 0) return static_cast<std::uint32_t>(text.size());
    std::uint32_t n = 0;
    for (std::uint32_t i = 0; i < text.size();) {
        const std::uint32_t units = CodePointUnits(text.data(), static_cast<std::uint32_t>(text.size()), i);
        if (n + units > maxDestChars) break;
        std::memcpy(dest + n, text.data() + i, units * sizeof(char16_t));
        n += units;
        i += units;
    }
    if (n == 0 || n > maxDestChars || dest[n - 1] == 0) return n;
    if (n < maxDestChars) {
        dest[n] = 0;
        return n + 1;
    }
    std::uint32_t pos = n - 1;
    // When exactly full and the last unit is a low surrogate, the terminator replaces its high
    // surrogate, dropping the whole pair. Example: with room 3 holding "a" and a pair, 2 is
    // returned and "a" is kept.
    if (n > 1 && dest[pos] >= 0xDC00 && dest[pos] <= 0xDFFF) --pos;
    dest[pos] = 0;
    return pos + 1;
}

std::string Utf8Encode(std::u16string_view w) {
    if (w.empty()) return {};
    // Three bytes per UTF-16 unit cover every character, since a pair takes four bytes for two
    // units. One more byte holds the terminator, so the buffer never fills exactly and the resize
    // removes only the terminator.
    const std::uint32_t room = 3 * static_cast<std::uint32_t>(w.size()) + 1;
    std::string buffer(room, '\0');
    const std::uint32_t n = UnicodeToUtf8(buffer.data(), room, w.data(), static_cast<std::uint32_t>(w.size()));
    buffer.resize(n > 0 ? n - 1 : 0);
    return buffer;
}

std::u16string Utf8Decode(std::string_view s) {
    if (s.empty()) return {};
    // UTF-8 never decodes to more UTF-16 units than it has bytes, so one extra unit always leaves
    // room for the terminator.
    const std::uint32_t room = static_cast<std::uint32_t>(s.size()) + 1;
    std::u16string buffer(room, u'\0');
    const std::uint32_t n = Utf8ToUnicode(buffer.data(), room, s.data(), static_cast<std::uint32_t>(s.size()));
    buffer.resize(n > 0 ? n - 1 : 0);
    return buffer;
}

// Both functions read and write UTF-8 text, passing through UTF-16 on the way.
std::string AnsiToUtf8(std::string_view s) { return Utf8Encode(rtl::Utf8ToUtf16(s)); }
std::string Utf8ToAnsi(std::string_view s) { return rtl::Utf16ToUtf8(Utf8Decode(s)); }

std::uint32_t GetTickCount() noexcept { return rtl::GetTickCount(); }

// fetch_add returns the value before the add, so this returns the incremented value.
std::int32_t InterlockedIncrement(std::atomic<std::int32_t>& addend) noexcept { return addend.fetch_add(1) + 1; }

namespace {

// An ICU converter for a Windows code page number; null when ICU knows none.
struct ConverterCloser {
    void operator()(UConverter* c) const noexcept { ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

ConverterPtr OpenConverter(std::uint32_t codePage) {
    // CP_ACP is handled as UTF-8. Candidate names are tried in order, and the first one ICU opens
    // is used; for example, 28592 tries ISO-8859-2 before windows-28592, cp28592 and ibm-28592.
    if (codePage == CP_ACP || codePage == CP_UTF8) codePage = CP_UTF8;
    std::vector<std::string> names;
    switch (codePage) {
        case CP_UTF8: names = {"UTF-8"}; break;
        case 1200: names = {"UTF-16LE"}; break;
        case 1201: names = {"UTF-16BE"}; break;
        case 20127: names = {"US-ASCII"}; break;
        default:
            if (codePage >= 28591 && codePage <= 28605) names.push_back("ISO-8859-" + std::to_string(codePage - 28590));
            names.push_back("windows-" + std::to_string(codePage));
            names.push_back("cp" + std::to_string(codePage));
            names.push_back("ibm-" + std::to_string(codePage));
    }
    for (const auto& name : names) {
        UErrorCode err = U_ZERO_ERROR;
        UConverter* c = ucnv_open(name.c_str(), &err);
        if (U_SUCCESS(err) && c) return ConverterPtr(c);
    }
    return nullptr;
}

}  // namespace

// The flags and default-character arguments are ignored, and *usedDefaultChar is always set False.
// A negative sourceChars measures the string and counts its terminator. The result is 0 for a null
// source, an unknown code page, a dest that is too small (nothing written) or a failed conversion.
// A null dest or a destBytes of zero returns the size needed.
int WideCharToMultiByte(std::uint32_t codePage, std::uint32_t, const char16_t* source, int sourceChars, char* dest,
                        int destBytes, const char*, bool* usedDefaultChar) {
    if (usedDefaultChar) *usedDefaultChar = false;
    if (!source) return 0;
    if (sourceChars < 0) sourceChars = static_cast<int>(rtl::StrLenW(source)) + 1;
    ConverterPtr conv = OpenConverter(codePage);
    if (!conv) return 0;
    UErrorCode err = U_ZERO_ERROR;
    // This first call only measures; its overflow status is reset before the real conversion.
    const int32_t needed = ucnv_fromUChars(conv.get(), nullptr, 0, reinterpret_cast<const UChar*>(source),
                                           sourceChars, &err);
    if (!dest || destBytes == 0) return needed;
    if (needed > destBytes) return 0;
    err = U_ZERO_ERROR;
    const int32_t written = ucnv_fromUChars(conv.get(), dest, destBytes, reinterpret_cast<const UChar*>(source),
                                            sourceChars, &err);
    return U_FAILURE(err) && err != U_STRING_NOT_TERMINATED_WARNING ? 0 : written;
}

// Follows the same steps as WideCharToMultiByte, converting from bytes to UTF-16 units.
int MultiByteToWideChar(std::uint32_t codePage, std::uint32_t, const char* source, int sourceBytes, char16_t* dest,
                        int destChars) {
    if (!source) return 0;
    if (sourceBytes < 0) sourceBytes = static_cast<int>(std::strlen(source)) + 1;
    ConverterPtr conv = OpenConverter(codePage);
    if (!conv) return 0;
    UErrorCode err = U_ZERO_ERROR;
    const int32_t needed = ucnv_toUChars(conv.get(), nullptr, 0, source, sourceBytes, &err);
    if (!dest || destChars == 0) return needed;
    if (needed > destChars) return 0;
    err = U_ZERO_ERROR;
    const int32_t written =
        ucnv_toUChars(conv.get(), reinterpret_cast<UChar*>(dest), destChars, source, sourceBytes, &err);
    return U_FAILURE(err) && err != U_STRING_NOT_TERMINATED_WARNING ? 0 : written;
}

// Compares the addresses as unsigned integers, returning 1, -1 or 0.
int PtrCompare(const void* p1, const void* p2) noexcept {
    const auto a = reinterpret_cast<std::uintptr_t>(p1), b = reinterpret_cast<std::uintptr_t>(p2);
    return a > b ? 1 : (a < b ? -1 : 0);
}

}  // namespace core

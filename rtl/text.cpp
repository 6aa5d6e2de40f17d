/*
 * Converts text between UTF-8 and UTF-16 with its own decoders, which replace bad input by U+FFFD,
 * and offers strict variants that reject invalid UTF-8 or lone surrogates. It also provides
 * ASCII-only and ICU-based case mapping and comparison, trimming, searching, and number parsing
 * and printing. Errors raise EConvertError, with messages built by the small FormatS substitution
 * routine. The ICU comparisons share two root collators that are made on first use and live for
 * the whole process.
 */
#include "rtl/text.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>

#include "rtl/exceptions.h"
#include "rtl/no_destructor.h"

namespace rtl {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at s[i], advancing i; invalid sequences give U+FFFD and consume one byte.
char32_t DecodeUtf8(std::string_view s, std::size_t& i) noexcept {
    // Bytes below 0x80 are themselves and need no further checks.
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int extra;
    char32_t cp;
    // The high bits of the lead byte give the count of continuation bytes, and its low bits start
    // the code point; for example, 0xE2 matches 1110xxxx, so extra is 2 and cp starts at 0x2.
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3;
        cp = b0 & 0x07;
    } else {
        // A continuation byte or a byte from 0xF8 upward cannot start a sequence.
        ++i;
        return kReplacement;
    }
    // s[i + extra] is the last continuation byte, so a sequence cut off by the end of the text is
    // refused while consuming only its lead byte.
    if (i + extra >= s.size()) {
        ++i;
        return kReplacement;
    }
    // Each continuation byte must match 10xxxxxx and adds six bits: E2 82 AC gives 0x2, then 0x82,
    // then 0x20AC.
    for (int k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return kReplacement;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // kMin holds the smallest value each length may encode, so overlong forms such as C0 80 for
    // NUL are refused, as are values above U+10FFFF and surrogate values.
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return kReplacement;
    }
    // The whole sequence is consumed only when it decodes cleanly.
    i += extra + 1;
    return cp;
}

// Picks one to four bytes by range; U+20AC lies in the three-byte range and gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Decodes one code point of UTF-16 at s[i]; a lone surrogate gives U+FFFD.
char32_t DecodeUtf16(std::u16string_view s, std::size_t& i) noexcept {
    const char16_t c = s[i++];
    if (c >= 0xD800 && c <= 0xDBFF) {
        if (i < s.size() && s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
            const char16_t lo = s[i++];
            // A high surrogate followed by a low one combines: D83D DE00 gives 0x10000 + (0x3D <<
            // 10) + 0x200 = 0x1F600.
            return 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (lo - 0xDC00);
        }
        // An unpaired high surrogate consumes only itself, so the unit after it is decoded on its
        // own.
        return kReplacement;
    }
    if (c >= 0xDC00 && c <= 0xDFFF) return kReplacement;
    return c;
}

// Upper-cases ASCII letters only and reads 8-bit bytes as unsigned, so they sort above ASCII; the
// result is the difference of the first unequal pair, so only its sign counts. When one text is a
// prefix of the other, the shorter sorts first.
template <class Str>
int CompareAsciiImpl(const Str& a, const Str& b) noexcept {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const int ca = AsciiUpper(static_cast<char16_t>(static_cast<std::make_unsigned_t<typename Str::value_type>>(a[i])));
        const int cb = AsciiUpper(static_cast<char16_t>(static_cast<std::make_unsigned_t<typename Str::value_type>>(b[i])));
        if (ca != cb) return ca - cb;
    }
    return static_cast<int>(a.size()) - static_cast<int>(b.size()) < 0 ? -1 : (a.size() == b.size() ? 0 : 1);
}

icu::UnicodeString ToIcu(std::u16string_view s) {
    // The read-only aliasing constructor refers to the units of s without copying them, so s must
    // outlive the returned string.
    return icu::UnicodeString(false, reinterpret_cast<const UChar*>(s.data()), static_cast<int32_t>(s.size()));
}

std::u16string FromIcu(const icu::UnicodeString& u) {
    return std::u16string(reinterpret_cast<const char16_t*>(u.getBuffer()), static_cast<std::size_t>(u.length()));
}

// A root collator of the given strength, or null when ICU cannot make one.
std::unique_ptr<icu::Collator> MakeCollator(icu::Collator::ECollationStrength strength) {
    // Only the pointer is tested, not err. TERTIARY tells both case and accents apart, while
    // SECONDARY still tells accents apart but ignores case.
    UErrorCode err = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale::getRoot(), err));
    if (collator) collator->setStrength(strength);
    return collator;
}

// One collator per strength, made once and never destroyed: calls on other threads may still compare while the
// process exits. ICU collators are safe for concurrent compare calls.
icu::Collator* SharedCollator(bool ignoreCase) {
    // Both declarations run on the first call, so that call makes both collators whichever one was
    // asked for; static initialization is done once even when threads race.
    static NoDestructor<std::unique_ptr<icu::Collator>> exact(MakeCollator(icu::Collator::TERTIARY));
    static NoDestructor<std::unique_ptr<icu::Collator>> folded(MakeCollator(icu::Collator::SECONDARY));
    return ignoreCase ? folded->get() : exact->get();
}

// Maps any collator result to -1, 0 or 1.
int Sign(int v) { return (v > 0) - (v < 0); }

}  // namespace

std::u16string Utf8ToUtf16(std::string_view s) {
    std::u16string out;
    // s.size() units always suffice, since only a four-byte sequence yields two units.
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const char32_t cp = DecodeUtf8(s, i);
        // From U+10000 upward a code point becomes a surrogate pair; 0x1F600 gives D83D DE00.
        if (cp >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
    std::string out;
    // The reservation covers ASCII text only; other code points grow the string, and a lone
    // surrogate becomes the three bytes of U+FFFD.
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) AppendUtf8(out, DecodeUtf16(s, i));
    return out;
}

namespace {

[[noreturn]] void RefuseLoneSurrogate(char32_t cp) {
    throw EConvertError(
        std::string_view("The text holds " + CodePointName(cp) + ", a lone surrogate, which is no character"));
}

}  // namespace

// Unlike Utf16ToUtf8, this raises EConvertError when NextCharacter refuses a unit, naming that
// unit's code point, instead of writing U+FFFD.
std::string CharactersToUtf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    char32_t cp = 0;
    for (std::size_t i = 0; i < s.size();) {
        if (!NextCharacter(s, i, cp)) RefuseLoneSurrogate(cp);
        AppendUtf8(out, cp);
    }
    return out;
}

void CheckNoLoneSurrogate(std::u16string_view s) {
    char32_t cp = 0;
    for (std::size_t i = 0; i < s.size();)
        if (!NextCharacter(s, i, cp)) RefuseLoneSurrogate(cp);
}

std::string ShortestText(double v) {
    char text[32];
    // to_chars without a format gives the shortest text that reads back as the same value, with no
    // locale involved.
    return std::string(text, std::to_chars(text, text + sizeof text, v).ptr);
}

std::string ShortestText(float v) {
    char text[32];
    return std::string(text, std::to_chars(text, text + sizeof text, v).ptr);
}

char32_t NextCodePoint(std::string_view s, std::size_t& i) noexcept { return DecodeUtf8(s, i); }
char32_t NextCodePoint(std::u16string_view s, std::size_t& i) noexcept { return DecodeUtf16(s, i); }

// Returns the offset of the first byte that starts no valid sequence, or npos; ASCII bytes are
// stepped over without decoding.
std::size_t InvalidUtf8At(std::string_view s) noexcept {
    for (std::size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t at = i;
        // U+FFFD itself takes three bytes; a replacement for a bad sequence takes one.
        if (DecodeUtf8(s, i) == kReplacement && i - at != 3) return at;
    }
    return std::string_view::npos;
}

void CheckUtf8(std::string_view s) {
    const std::size_t at = InvalidUtf8At(s);
    if (at == std::string_view::npos) return;
    char text[128];
    // The message names the offending byte in hex and its offset, for example byte C0 at offset 3.
    std::snprintf(text, sizeof text, "The 8-bit text is not valid UTF-8: byte %02X at offset %zu starts no character",
                  static_cast<unsigned char>(s[at]), at);
    throw EConvertError(std::string_view(text));
}

std::string CodePointName(char32_t cp) {
    char b[16];
    // At least four hex digits are printed, so U+41 prints as U+0041 and U+1F600 keeps all five.
    std::snprintf(b, sizeof b, "U+%04X", static_cast<unsigned>(cp));
    return b;
}

std::size_t Utf8Length(std::u16string_view s) {
    std::size_t n = 0, i = 0;
    while (i < s.size()) {
        const char32_t cp = DecodeUtf16(s, i);
        // Counts the bytes Utf16ToUtf8 would write, with a lone surrogate counting 3 as its U+FFFD
        // does.
        n += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    }
    return n;
}

std::size_t CutUtf8(const char* s, std::size_t len, std::size_t max) noexcept {
    if (len <= max) return len;
    // s[max] is the first byte dropped; while it is a continuation byte the cut moves back onto
    // the lead byte. For "aé" (61 C3 A9) with max 2 the result is 1. The caller must pass len >
    // max so that s[max] can be read.
    std::size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return n;
}

std::size_t CutUtf16(const char16_t* s, std::size_t len, std::size_t max) noexcept {
    if (len <= max) return len;
    std::size_t n = max;
    // Backs off one unit only when the cut would split a surrogate pair, so a pair is kept whole
    // or dropped whole.
    if (n > 0 && s[n] >= 0xDC00 && s[n] <= 0xDFFF && s[n - 1] >= 0xD800 && s[n - 1] <= 0xDBFF) --n;
    return n;
}

// Only a to z change; every other unit, accented letters included, is returned as it is.
char16_t AsciiUpper(char16_t c) noexcept { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

int CompareTextAscii(std::u16string_view a, std::u16string_view b) noexcept { return CompareAsciiImpl(a, b); }
int CompareTextAscii(std::string_view a, std::string_view b) noexcept { return CompareAsciiImpl(a, b); }
bool SameTextAscii(std::u16string_view a, std::u16string_view b) noexcept {
    return a.size() == b.size() && CompareAsciiImpl(a, b) == 0;
}
bool SameTextAscii(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() && CompareAsciiImpl(a, b) == 0;
}

std::u16string UpperCaseAscii(std::u16string_view s) {
    std::u16string out(s);
    for (auto& c : out) c = AsciiUpper(c);
    return out;
}

std::u16string LowerCaseAscii(std::u16string_view s) {
    std::u16string out(s);
    for (auto& c : out)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    return out;
}

std::u16string AnsiUpperCase(std::u16string_view s) {
    // Copies the text, because toUpper changes the string in place; root-locale full mapping may
    // change the length, as when ß becomes SS.
    icu::UnicodeString u(reinterpret_cast<const UChar*>(s.data()), static_cast<int32_t>(s.size()));
    u.toUpper(icu::Locale::getRoot());
    return FromIcu(u);
}

std::u16string AnsiLowerCase(std::u16string_view s) {
    icu::UnicodeString u(reinterpret_cast<const UChar*>(s.data()), static_cast<int32_t>(s.size()));
    u.toLower(icu::Locale::getRoot());
    return FromIcu(u);
}

int AnsiCompareStr(std::u16string_view a, std::u16string_view b) {
    UErrorCode err = U_ZERO_ERROR;
    // err is not looked at after the comparison.
    return Sign(SharedCollator(false)->compare(ToIcu(a), ToIcu(b), err));
}

int AnsiCompareText(std::u16string_view a, std::u16string_view b) {
    UErrorCode err = U_ZERO_ERROR;
    return Sign(SharedCollator(true)->compare(ToIcu(a), ToIcu(b), err));
}

std::u16string TrimLeft(std::u16string_view s) {
    // Any unit up to the space character counts as blank, control characters included.
    std::size_t i = 0;
    while (i < s.size() && s[i] <= u' ') ++i;
    return std::u16string(s.substr(i));
}

std::u16string TrimRight(std::u16string_view s) {
    std::size_t n = s.size();
    while (n > 0 && s[n - 1] <= u' ') --n;
    return std::u16string(s.substr(0, n));
}

std::string TrimRight(std::string_view s) {
    std::size_t n = s.size();
    while (n > 0 && static_cast<unsigned char>(s[n - 1]) <= ' ') --n;
    return std::string(s.substr(0, n));
}

// Trims the right end first and then the left.
std::u16string Trim(std::u16string_view s) { return TrimLeft(TrimRight(s)); }

// Returns a one-based position, with 0 meaning not found; an empty sub also gives 0.
std::size_t Pos(std::u16string_view sub, std::u16string_view s) noexcept {
    if (sub.empty()) return 0;
    const auto p = s.find(sub);
    return p == std::u16string_view::npos ? 0 : p + 1;
}

std::u16string IntToStr(std::int64_t v) { return Utf8ToUtf16(std::to_string(v)); }
std::u16string UIntToStr(std::uint64_t v) { return Utf8ToUtf16(std::to_string(v)); }

namespace {

// The ASCII text of a number without surrounding blanks and without a leading "+"; false for other text.
bool NumberText(std::u16string_view s, std::string& out) {
    out.clear();
    for (char16_t c : s) {
        // A single non-ASCII unit refuses the whole text; only spaces are stripped, not tabs.
        if (c > 0x7F) return false;
        out.push_back(static_cast<char>(c));
    }
    const auto first = out.find_first_not_of(' ');
    if (first == std::string::npos) return false;
    out.erase(out.find_last_not_of(' ') + 1);
    out.erase(0, first);
    // from_chars accepts a leading minus but not a plus, so the plus is removed here; a lone "+"
    // leaves nothing and fails.
    if (out.front() == '+') out.erase(0, 1);
    return !out.empty();
}

}  // namespace

bool TryStrToInt64(std::u16string_view s, std::int64_t& out) noexcept {
    std::string v;
    if (!NumberText(s, v)) return false;
    std::int64_t r = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), r);
    // The whole text must be consumed, so "12ab" fails. A value out of range also fails and leaves
    // out unchanged.
    if (ec != std::errc() || p != v.data() + v.size()) return false;
    out = r;
    return true;
}

bool TryStrToInt(std::u16string_view s, std::int32_t& out) noexcept {
    std::int64_t v = 0;
    // "3000000000" parses as a 64-bit value but exceeds INT32_MAX, so it is refused.
    if (!TryStrToInt64(s, v) || v < INT32_MIN || v > INT32_MAX) return false;
    out = static_cast<std::int32_t>(v);
    return true;
}

std::int32_t StrToInt(std::u16string_view s) {
    std::int32_t v = 0;
    if (!TryStrToInt(s, v))
        throw EConvertError(FormatS(u"'%s' is not a valid integer value", {s}));
    return v;
}

std::int64_t StrToInt64(std::u16string_view s) {
    std::int64_t v = 0;
    if (!TryStrToInt64(s, v))
        throw EConvertError(FormatS(u"'%s' is not a valid integer value", {s}));
    return v;
}

std::u16string FloatToStr(double v) {
    // NaN and the infinities get fixed names, because printf would spell them differently.
    if (std::isnan(v)) return u"NAN";
    if (std::isinf(v)) return v > 0 ? u"INF" : u"-INF";
    char buf[64];
    // 15 significant digits, as the runtime's general format.
    std::snprintf(buf, sizeof buf, "%.15G", v);
    std::string s(buf);
    // %G switches to exponent form for very small or large values and writes at least two exponent
    // digits. For 0.00001 it writes "1E-05", which becomes "1E-5".
    if (s.find('E') != std::string::npos) {
        // Mantissa without trailing zeros, exponent without leading zeros: 1.5E+20
        auto e = s.find('E');
        std::string mant = s.substr(0, e), exp = s.substr(e + 1);
        char sign = exp[0];
        exp = exp.substr(1);
        while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
        s = mant + "E" + (sign == '-' ? "-" : "+") + exp;
    }
    return Utf8ToUtf16(s);
}

bool TryStrToFloat(std::u16string_view s, double& out) noexcept {
    std::string v;
    if (!NumberText(s, v)) return false;
    double r = 0;
    // The decimal point must be '.', whatever the locale; from_chars also accepts exponent forms
    // and "inf" and "nan".
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), r);
    if (ec != std::errc() || p != v.data() + v.size()) return false;
    out = r;
    return true;
}

double StrToFloat(std::u16string_view s) {
    double v = 0;
    if (!TryStrToFloat(s, v)) throw EConvertError(FormatS(u"'%s' is not a valid floating point value", {s}));
    return v;
}

// "%%" gives a single percent sign, and "%s" and "%d" both insert the next argument as text. A
// missing argument inserts nothing, extra arguments are ignored, and any other % sequence or a
// trailing % is copied unchanged. For example, "'%s' x" with "ab" gives "'ab' x".
std::u16string FormatS(std::u16string_view fmt, std::initializer_list<std::u16string_view> args) {
    std::u16string out;
    auto it = args.begin();
    for (std::size_t i = 0; i < fmt.size(); ++i) {
        if (fmt[i] == u'%' && i + 1 < fmt.size()) {
            if (fmt[i + 1] == u'%') {
                out.push_back(u'%');
                ++i;
                continue;
            }
            if (fmt[i + 1] == u's' || fmt[i + 1] == u'd') {
                if (it != args.end()) out.append(*it++);
                ++i;
                continue;
            }
        }
        out.push_back(fmt[i]);
    }
    return out;
}

std::size_t StrLenW(const char16_t* s) noexcept {
    // A null pointer counts as an empty string.
    if (!s) return 0;
    std::size_t n = 0;
    while (s[n]) ++n;
    return n;
}

}  // namespace rtl

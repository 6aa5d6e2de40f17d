/*
 * Converts texts between the driver's UTF-8 and UTF-16 and the connection's character set. For
 * picks one of four forms: bytes passed as they are, UTF8, UNICODE_FSS limited to three-byte
 * characters, or a code page built from the engine's table. Encode goes toward the client and
 * ToUtf8 comes back. Shown turns names and messages into UTF-16, escaping any bytes that cannot be
 * read, and EncodeName cuts a name between whole characters. A character the set cannot hold goes
 * to Refuse, and output that overflows its buffer goes to TooLong; both raise rather than alter
 * the text.
 */
#include "interbase/client_charset.h"

#include <cstring>

#include "interbase/charset_tables.h"
#include "interbase/gds_connection.h"
#include "interbase/text_marshal.h"
#include "rtl/exceptions.h"
#include "rtl/no_destructor.h"
#include "rtl/text.h"

namespace ib {

namespace {

bool IsSurrogate(char32_t c) noexcept { return c >= 0xD800 && c <= 0xDFFF; }

// The three-byte form of a high surrogate (ED A0-AF) followed by that of a low one (ED B0-BF).
bool SurrogatePairAt(std::string_view s, std::size_t i) noexcept {
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    return i + 6 <= s.size() && at(0) == 0xED && (at(1) & 0xF0) == 0xA0 && (at(2) & 0xC0) == 0x80 && at(3) == 0xED &&
           (at(4) & 0xF0) == 0xB0 && (at(5) & 0xC0) == 0x80;
}

// The character of the surrogate pair at s[i] (see SurrogatePairAt).
char32_t JoinedPair(std::string_view s, std::size_t i) noexcept {
    // Example: ED A0 BD ED B8 80 gives high 0xD83D and low 0xDE00, so the result is 0x10000 +
    // (0x3D << 10) + 0x200 = U+1F600.
    auto low6 = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
    const char32_t high = 0xD000 | (low6(1) << 6) | low6(2);
    const char32_t low = 0xD000 | (low6(4) << 6) | low6(5);
    return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

[[noreturn]] void TooLong() { throw rtl::Exception(std::string_view("The text does not fit its buffer for the client")); }

// A code point above 0xFFFF becomes a surrogate pair. Example: U+1F600 minus 0x10000 is 0xF600,
// giving 0xD800 + 0x3D = D83D and 0xDC00 + 0x200 = DE00.
void AppendCharacter(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out += static_cast<char16_t>(cp);
        return;
    }
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
}

// Each byte becomes four units, backslash, x and two upper-case hex digits, so byte 0xC3 shows as
// \xC3.
void AppendEscaped(std::u16string& out, std::string_view bytes) {
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += u"\\x";
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
}

}  // namespace

// Only these four ids return true; any other id, including an unknown one, returns false.
bool LimitsCharacters(int charsetId) noexcept {
    switch (charsetId) {
        case kCharsetUtf8:
        case 67:  // GBK
        case 68:  // CP943C
        case 69:  // GB18030
            return true;
        default: return false;
    }
}

TClientCharset::TClientCharset(TForm form, int id, std::string name, std::shared_ptr<const rtl::TCodePage> page)
    : FForm(form), FId(id), FName(std::move(name)), FPage(std::move(page)) {}

TClientCharset::~TClientCharset() = default;

// A blank name stays NONE (id 0). A non-blank name that FirebirdCharsetByName does not recognise
// takes firebirdId instead. If that is negative, the result is a CodePage form with no table,
// which EncodeAscii limits to ASCII, shown under the name as given, upper-cased.
std::shared_ptr<const TClientCharset> TClientCharset::For(std::u16string_view name, int firebirdId) {
    int charsetId = kCharsetNone;
    int bytes = 1;
    if (!rtl::Trim(name).empty() && !FirebirdCharsetByName(name, charsetId, bytes)) charsetId = firebirdId;
    std::string shown = rtl::Utf16ToUtf8(rtl::UpperCaseAscii(rtl::Trim(name)));
    if (shown.empty()) shown = "NONE";
    if (charsetId < 0) return std::make_shared<TClientCharset>(TForm::CodePage, charsetId, shown, nullptr);
    // The set as the engine names it, not by an alias.
    if (const TEngineCharset* set = EngineCharsetById(charsetId)) shown = std::string(set->name);
    switch (charsetId) {
        case kCharsetNone:
        case kCharsetOctets: return std::make_shared<TClientCharset>(TForm::Bytes, charsetId, shown, nullptr);
        case kCharsetFss: return std::make_shared<TClientCharset>(TForm::Utf8BasicPlane, charsetId, shown, nullptr);
        case kCharsetUtf8: return std::make_shared<TClientCharset>(TForm::Utf8, charsetId, shown, nullptr);
        // EngineCodePage returns null for a set without a table, which again gives a page-less
        // CodePage form that passes ASCII only.
        default: {
            // The engine's own table of the set.
            return std::make_shared<TClientCharset>(TForm::CodePage, charsetId, shown, EngineCodePage(charsetId));
        }
    }
}

// Copies bytes unchanged, except that each six-byte surrogate pair becomes its four-byte UTF-8
// character. The output is therefore never longer than the input, but every write is still checked
// against destSize.
std::size_t TClientCharset::JoinSurrogates(std::string_view text, char* dest, std::size_t destSize) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (!SurrogatePairAt(text, i)) {
            if (at >= destSize) TooLong();
            dest[at++] = text[i++];
            continue;
        }
        if (!PutUtf8(JoinedPair(text, i), dest, destSize, at)) TooLong();
        i += 6;
    }
    return at;
}

const TClientCharset& TClientCharset::Bytes() noexcept {
    // Never destroyed: connections of other threads may still read through it while the process exits.
    static const rtl::NoDestructor<TClientCharset> bytes(TForm::Bytes, kCharsetNone, "NONE", nullptr);
    return *bytes;
}

// A surrogate gets its own message because it is not a character at all; any other code point is
// named together with the set's shown name.
void TClientCharset::Refuse(char32_t cp) const {
    if (IsSurrogate(cp))
        throw rtl::EConvertError(std::string_view("The text holds " + rtl::CodePointName(cp) +
                                                  ", a lone surrogate, which is no character"));
    throw rtl::EConvertError(
        std::string_view("Character " + rtl::CodePointName(cp) + " cannot be held in character set " + FName));
}

// The whole text is checked before anything is copied, so a refused text writes nothing; the
// message names the code point that starts at the first non-ASCII byte.
std::size_t TClientCharset::EncodeAscii(std::string_view text, std::uint8_t* dest, std::size_t destSize) const {
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        Refuse(rtl::NextCodePoint(text, i));
    }
    if (text.size() > destSize) TooLong();
    std::memcpy(dest, text.data(), text.size());
    return text.size();
}

// In the Bytes and Utf8 forms the text goes to the final copy unchanged; only CodePage converts,
// and only UNICODE_FSS is checked first.
std::size_t TClientCharset::Encode(std::string_view text, std::uint8_t* dest, std::size_t destSize) const {
    switch (FForm) {
        case TForm::CodePage:
            if (!FPage) return EncodeAscii(text, dest, destSize);
            return FPage->FromUtf8(text, reinterpret_cast<char*>(dest), destSize);
        case TForm::Utf8BasicPlane:
            // A byte that starts no character is named as it is, not as U+FFFD. A lead byte of a four-byte form
            // starts a character beyond the basic plane.
            rtl::CheckUtf8(text);
            for (std::size_t i = 0; i < text.size(); ++i)
                if (static_cast<unsigned char>(text[i]) >= 0xF0) {
                    std::size_t at = i;
                    Refuse(rtl::NextCodePoint(text, at));
                }
            break;
        default: break;
    }
    // An empty text skips memcpy, so dest may be null when there is nothing to write.
    if (text.size() > destSize) TooLong();
    if (!text.empty()) std::memcpy(dest, text.data(), text.size());
    return text.size();
}

// A page-less CodePage form first converts the text to UTF-8 and then applies the ASCII rule.
// Other forms write each character as UTF-8: NextCharacter fails on a lone surrogate, which Refuse
// reports as such, and UNICODE_FSS also refuses anything from U+10000 up.
std::size_t TClientCharset::Encode(std::u16string_view text, std::uint8_t* dest, std::size_t destSize) const {
    if (FForm == TForm::CodePage) {
        if (!FPage) return EncodeAscii(rtl::CharactersToUtf8(text), dest, destSize);
        return FPage->FromUtf16(text, reinterpret_cast<char*>(dest), destSize);
    }
    const bool basicPlaneOnly = FForm == TForm::Utf8BasicPlane;
    char* out = reinterpret_cast<char*>(dest);
    std::size_t at = 0;
    for (std::size_t k = 0; k < text.size();) {
        char32_t cp = 0;
        if (!rtl::NextCharacter(text, k, cp) || (basicPlaneOnly && cp >= 0x10000)) Refuse(cp);
        if (!PutUtf8(cp, out, destSize, at)) TooLong();
    }
    return at;
}

std::string TClientCharset::Encode(std::u16string_view text) const {
    // Four bytes per UTF-16 unit covers every form; the string is then shrunk to the byte count
    // actually written.
    std::string out(text.size() * 4, '\0');
    out.resize(Encode(text, reinterpret_cast<std::uint8_t*>(out.data()), out.size()));
    return out;
}

std::size_t TClientCharset::ToUtf8(const std::uint8_t* text, std::size_t length, char* dest,
                                   std::size_t destSize) const {
    const std::string_view bytes(reinterpret_cast<const char*>(text), length);
    // The checks run in order: a converting page, then the page-less ASCII-only set, then
    // UNICODE_FSS joining. Bytes and Utf8 come last and are copied unchanged.
    if (FForm == TForm::CodePage && FPage) return FPage->ToUtf8(bytes, dest, destSize);
    if (FForm == TForm::CodePage) return EncodeAscii(bytes, reinterpret_cast<std::uint8_t*>(dest), destSize);
    if (FForm == TForm::Utf8BasicPlane) return JoinSurrogates(bytes, dest, destSize);
    if (length > destSize) TooLong();
    if (length) std::memcpy(dest, text, length);
    return length;
}

// UNICODE_FSS needs 3 because the engine counts a character beyond the basic plane as two
// characters, and its six bytes become four. A page-less set passes only ASCII, so 1 is enough.
int TClientCharset::Utf8PerChar() const noexcept {
    switch (FForm) {
        case TForm::CodePage: return FPage ? FPage->MaxUtf8PerChar() : 1;
        case TForm::Utf8: return 4;
        case TForm::Utf8BasicPlane: return 3;
        default: return 1;
    }
}

bool TClientCharset::ShownCharacterAt(std::string_view text, std::size_t& i, char32_t& cp) const noexcept {
    const std::size_t start = i;
    if (FForm == TForm::CodePage) {
        if (!FPage) {
            // With no page, only a byte below 0x80 counts as a character. Exactly one byte is
            // consumed either way.
            cp = static_cast<unsigned char>(text[i++]);
            return cp < 0x80;
        }
        if (!FPage->ReadAt(text, i, cp)) {
            // After a failed read, exactly one byte is consumed, so the next attempt starts at the
            // following byte and each bad byte is escaped on its own.
            i = start + 1;
            return false;
        }
        const std::string_view sequence = text.substr(start, i - start);
        std::uint32_t written = 0;
        // U+0000 counts as a character only when it came from the single byte 00; read from any
        // other sequence, it is the set's mark for none.
        if (cp == 0) return sequence == std::string_view("\0", 1);
        // U+FFFD is accepted only when the set writes U+FFFD back as exactly this sequence;
        // otherwise it is the set's mark for an unreadable sequence.
        return cp != 0xFFFD || (FPage->Write(cp, written) && rtl::TCodePage::SequenceOf(written) == sequence);
    }
    if (FForm == TForm::Utf8BasicPlane && SurrogatePairAt(text, i)) {
        cp = JoinedPair(text, i);
        i += 6;
        return true;
    }
    // An invalid UTF-8 sequence reads as U+FFFD of one byte; the character itself takes three.
    cp = rtl::NextCodePoint(text, i);
    return cp != 0xFFFD || i - start == 3;
}

std::u16string TClientCharset::Shown(std::string_view text) const {
    std::u16string out;
    // The reserve is one unit per byte; escaped bytes take four units each, so the string may
    // still grow.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        char32_t cp = 0;
        if (ShownCharacterAt(text, i, cp))
            AppendCharacter(out, cp);
        else
            AppendEscaped(out, text.substr(start, i - start));
    }
    return out;
}

std::size_t TClientCharset::EncodeName(std::u16string_view name, char* dest, std::size_t capacity) const {
    std::size_t at = 0;
    std::uint8_t one[8];
    // one[8] holds the encoding of a single character. The loop stops at the first character that
    // does not fit, so a shorter character after it is never added. A character the set refuses
    // raises from Encode.
    for (std::size_t k = 0; k < name.size();) {
        const std::size_t start = k;
        char32_t cp = 0;
        rtl::NextCharacter(name, k, cp);
        // One character at a time, so that a name too long for the area is cut between characters.
        const std::size_t n = Encode(name.substr(start, k - start), one, sizeof one);
        if (n > capacity - at) break;
        std::memcpy(dest + at, one, n);
        at += n;
    }
    return at;
}

}  // namespace ib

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

[[noreturn]] void TooLong() { throw rtl::Exception(std::string_view("The text does not fit its buffer for the client")); }

}  // namespace

TClientCharset::TClientCharset(TForm form, int id, std::string name, std::shared_ptr<const rtl::TCodePage> page)
    : FForm(form), FId(id), FName(std::move(name)), FPage(std::move(page)) {}

TClientCharset::~TClientCharset() = default;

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
        default: {
            // The engine's own table of the set.
            return std::make_shared<TClientCharset>(TForm::CodePage, charsetId, shown, EngineCodePage(charsetId));
        }
    }
}

std::size_t TClientCharset::JoinSurrogates(std::string_view text, char* dest, std::size_t destSize) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (!SurrogatePairAt(text, i)) {
            if (at >= destSize) TooLong();
            dest[at++] = text[i++];
            continue;
        }
        const char32_t high = 0xD000 | ((static_cast<unsigned char>(text[i + 1]) & 0x3F) << 6) |
                              (static_cast<unsigned char>(text[i + 2]) & 0x3F);
        const char32_t low = 0xD000 | ((static_cast<unsigned char>(text[i + 4]) & 0x3F) << 6) |
                             (static_cast<unsigned char>(text[i + 5]) & 0x3F);
        if (!PutUtf8(0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00), dest, destSize, at)) TooLong();
        i += 6;
    }
    return at;
}

const TClientCharset& TClientCharset::Bytes() noexcept {
    // Never destroyed: connections of other threads may still read through it while the process exits.
    static const rtl::NoDestructor<TClientCharset> bytes(TForm::Bytes, kCharsetNone, "NONE", nullptr);
    return *bytes;
}

void TClientCharset::Refuse(char32_t cp) const {
    if (IsSurrogate(cp))
        throw rtl::EConvertError(std::string_view("The text holds " + rtl::CodePointName(cp) +
                                                  ", a lone surrogate, which is no character"));
    throw rtl::EConvertError(
        std::string_view("Character " + rtl::CodePointName(cp) + " cannot be held in character set " + FName));
}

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
    if (text.size() > destSize) TooLong();
    if (!text.empty()) std::memcpy(dest, text.data(), text.size());
    return text.size();
}

std::size_t TClientCharset::Encode(std::u16string_view text, std::uint8_t* dest, std::size_t destSize) const {
    if (FForm == TForm::CodePage) {
        if (!FPage) return EncodeAscii(rtl::Utf16ToUtf8(text), dest, destSize);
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
    std::string out(text.size() * 4, '\0');
    out.resize(Encode(text, reinterpret_cast<std::uint8_t*>(out.data()), out.size()));
    return out;
}

std::size_t TClientCharset::ToUtf8(const std::uint8_t* text, std::size_t length, char* dest,
                                   std::size_t destSize) const {
    const std::string_view bytes(reinterpret_cast<const char*>(text), length);
    if (FForm == TForm::CodePage && FPage) return FPage->ToUtf8(bytes, dest, destSize);
    if (FForm == TForm::CodePage) return EncodeAscii(bytes, reinterpret_cast<std::uint8_t*>(dest), destSize);
    if (FForm == TForm::Utf8BasicPlane) return JoinSurrogates(bytes, dest, destSize);
    if (length > destSize) TooLong();
    if (length) std::memcpy(dest, text, length);
    return length;
}

}  // namespace ib

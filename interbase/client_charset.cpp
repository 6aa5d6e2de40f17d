#include "interbase/client_charset.h"

#include <cstring>

#include "interbase/gds_connection.h"
#include "interbase/text_marshal.h"
#include "rtl/exceptions.h"
#include "rtl/no_destructor.h"
#include "rtl/text.h"

namespace ib {

namespace {

// ICU's names of Firebird's character sets.
std::unique_ptr<rtl::TCodePage> OpenCodePage(int id, const std::string& name) {
    switch (id) {
        case 2: return rtl::TCodePage::Open({"US-ASCII"}, name);
        case 5: return rtl::TCodePage::Open({"Shift_JIS"}, name);
        case 6: return rtl::TCodePage::Open({"EUC-JP"}, name);
        case 21: return rtl::TCodePage::Open({"ISO-8859-1"}, name);
        case 22: return rtl::TCodePage::Open({"ISO-8859-2"}, name);
        case 23: return rtl::TCodePage::Open({"ISO-8859-3"}, name);
        case 34: return rtl::TCodePage::Open({"ISO-8859-4"}, name);
        case 35: return rtl::TCodePage::Open({"ISO-8859-5"}, name);
        case 36: return rtl::TCodePage::Open({"ISO-8859-6"}, name);
        case 37: return rtl::TCodePage::Open({"ISO-8859-7"}, name);
        case 38: return rtl::TCodePage::Open({"ISO-8859-8"}, name);
        case 39: return rtl::TCodePage::Open({"ISO-8859-9"}, name);
        case 40: return rtl::TCodePage::Open({"ISO-8859-13"}, name);
        case 44: return rtl::TCodePage::Open({"EUC-KR"}, name);
        case 56: return rtl::TCodePage::Open({"Big5"}, name);
        case 57: return rtl::TCodePage::Open({"GB2312"}, name);
        case 63: return rtl::TCodePage::Open({"KOI8-R"}, name);
        case 64: return rtl::TCodePage::Open({"KOI8-U"}, name);
        case 66: return rtl::TCodePage::Open({"TIS-620"}, name);
        case 67: return rtl::TCodePage::Open({"GBK"}, name);
        case 68: return rtl::TCodePage::Open({"ibm-943_P15A-2003"}, name);
        case 69: return rtl::TCodePage::Open({"GB18030"}, name);
        default: break;
    }
    // WIN1250 .. WIN1258 and the DOS code pages by their numbers.
    if (name.rfind("WIN", 0) == 0) return rtl::TCodePage::Open({("windows-" + name.substr(3)).c_str()}, name);
    if (name.rfind("DOS", 0) == 0) {
        const std::string number = name.substr(3);
        return rtl::TCodePage::Open({("ibm-" + number).c_str(), ("cp" + number).c_str()}, name);
    }
    return nullptr;
}

bool IsSurrogate(char32_t c) noexcept { return c >= 0xD800 && c <= 0xDFFF; }

[[noreturn]] void TooLong() { throw rtl::Exception(std::string_view("The text does not fit its buffer for the client")); }

}  // namespace

TClientCharset::TClientCharset(TForm form, int id, std::string name, std::unique_ptr<rtl::TCodePage> page)
    : FForm(form), FId(id), FName(std::move(name)), FPage(std::move(page)) {}

TClientCharset::~TClientCharset() = default;

std::shared_ptr<const TClientCharset> TClientCharset::For(std::u16string_view name, int firebirdId) {
    int charsetId = kCharsetNone;
    int bytes = 1;
    if (!rtl::Trim(name).empty() && !FirebirdCharsetByName(name, charsetId, bytes)) charsetId = firebirdId;
    std::string shown = rtl::Utf16ToUtf8(rtl::UpperCaseAscii(rtl::Trim(name)));
    if (shown.empty()) shown = "NONE";
    if (charsetId < 0) return std::make_shared<TClientCharset>(TForm::CodePage, charsetId, shown, nullptr);
    switch (charsetId) {
        case kCharsetNone:
        case kCharsetOctets: return std::make_shared<TClientCharset>(TForm::Bytes, charsetId, shown, nullptr);
        case kCharsetFss: return std::make_shared<TClientCharset>(TForm::Utf8BasicPlane, charsetId, shown, nullptr);
        case kCharsetUtf8: return std::make_shared<TClientCharset>(TForm::Utf8, charsetId, shown, nullptr);
        default: {
            // The set's own name (not an alias) tells ICU's.
            std::string canonical = rtl::Utf16ToUtf8(FirebirdCharsetName(charsetId));
            auto page = OpenCodePage(charsetId, canonical.empty() ? shown : canonical);
            return std::make_shared<TClientCharset>(TForm::CodePage, charsetId, shown, std::move(page));
        }
    }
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
            // A lead byte of a four-byte form starts a character beyond the basic plane.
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
    for (std::size_t k = 0; k < text.size(); ++k) {
        char32_t cp = text[k];
        if (IsSurrogate(cp)) {
            if (cp > 0xDBFF || k + 1 >= text.size() || text[k + 1] < 0xDC00 || text[k + 1] > 0xDFFF) Refuse(cp);
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++k] - 0xDC00);
            if (basicPlaneOnly) Refuse(cp);
        }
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
    if (length > destSize) TooLong();
    if (length) std::memcpy(dest, text, length);
    return length;
}

}  // namespace ib

#include "rtl/code_page.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace rtl {

namespace {

[[noreturn]] void Fail(const std::string& text) { throw EConvertError(std::string_view(text)); }

void CheckUtf8(std::string_view text) {
    const std::size_t at = InvalidUtf8At(text);
    if (at != std::string_view::npos)
        Fail("The 8-bit text is not valid UTF-8 (at byte " + std::to_string(at + 1) + ")");
}

}  // namespace

std::unique_ptr<TCodePage> TCodePage::Open(std::initializer_list<const char*> icuNames, std::string displayName) {
    for (const char* name : icuNames) {
        UErrorCode err = U_ZERO_ERROR;
        UConverter* c = ucnv_open(name, &err);
        if (!c) continue;
        if (U_FAILURE(err)) {
            ucnv_close(c);
            continue;
        }
        // Refuse instead of substituting, both ways.
        ucnv_setFromUCallBack(c, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
        ucnv_setToUCallBack(c, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
        if (U_FAILURE(err)) {
            ucnv_close(c);
            continue;
        }
        return std::unique_ptr<TCodePage>(new TCodePage(c, std::move(displayName)));
    }
    return nullptr;
}

TCodePage::TCodePage(UConverter* converter, std::string name)
    : FConverter(converter), FName(std::move(name)), FMaxCharBytes(ucnv_getMaxCharSize(converter)) {}

TCodePage::~TCodePage() { ucnv_close(FConverter); }

void TCodePage::RefuseCharacter(std::u16string_view text) const {
    // Found again character by character: the failing conversion does not tell where it stopped.
    char out[16];
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t at = i;
        const char32_t cp = NextCodePoint(text, i);
        UErrorCode err = U_ZERO_ERROR;
        ucnv_resetFromUnicode(FConverter);
        ucnv_fromUChars(FConverter, out, sizeof out, reinterpret_cast<const UChar*>(text.data() + at),
                        static_cast<int32_t>(i - at), &err);
        if (U_FAILURE(err)) Fail("Character " + CodePointName(cp) + " cannot be held in character set " + FName);
    }
    Fail("The text cannot be held in character set " + FName);
}

std::size_t TCodePage::FromUtf16(std::u16string_view text, char* dest, std::size_t destSize) const {
    if (text.empty()) return 0;
    UErrorCode err = U_ZERO_ERROR;
    ucnv_resetFromUnicode(FConverter);
    const int32_t n = ucnv_fromUChars(FConverter, dest, static_cast<int32_t>(destSize),
                                      reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()),
                                      &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) Fail("The text is too long for its buffer in character set " + FName);
    if (U_FAILURE(err)) RefuseCharacter(text);
    return static_cast<std::size_t>(n);
}

std::size_t TCodePage::FromUtf8(std::string_view text, char* dest, std::size_t destSize) const {
    if (text.empty()) return 0;
    CheckUtf8(text);
    UErrorCode err = U_ZERO_ERROR;
    ucnv_resetFromUnicode(FConverter);
    const int32_t n = ucnv_fromAlgorithmic(FConverter, UCNV_UTF8, dest, static_cast<int32_t>(destSize), text.data(),
                                           static_cast<int32_t>(text.size()), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) Fail("The text is too long for its buffer in character set " + FName);
    if (U_FAILURE(err)) RefuseCharacter(Utf8ToUtf16(text));
    return static_cast<std::size_t>(n);
}

std::size_t TCodePage::ToUtf8(std::string_view bytes, char* dest, std::size_t destSize) const {
    if (bytes.empty()) return 0;
    UErrorCode err = U_ZERO_ERROR;
    ucnv_resetToUnicode(FConverter);
    const int32_t n = ucnv_toAlgorithmic(UCNV_UTF8, FConverter, dest, static_cast<int32_t>(destSize), bytes.data(),
                                         static_cast<int32_t>(bytes.size()), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) Fail("The text is too long for its buffer as UTF-8");
    if (U_FAILURE(err)) Fail("The text holds bytes that are no character of character set " + FName);
    return static_cast<std::size_t>(n);
}

}  // namespace rtl

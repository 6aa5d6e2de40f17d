#pragma once
// The form the driver's texts take for the client: the connection's character set, which is what the client is
// told. The driver's 8-bit texts are UTF-8 (the process's ANSI code page) and its wide texts UTF-16; where the
// connection's set is another one, they are converted, both ways. Decided once per connection; a character that
// the set cannot hold is refused with a message naming it, never dropped or replaced.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "rtl/code_page.h"

namespace ib {

constexpr int kCharsetNone = 0;
constexpr int kCharsetOctets = 1;
constexpr int kCharsetFss = 3;
constexpr int kCharsetUtf8 = 4;

// How the engine limits a text of a type declared with n characters of a set: a multi-byte set of its current
// semantics (UTF8, GBK, CP943C, GB18030) to n characters; a single-byte set and the multi-byte sets of the legacy
// semantics (UNICODE_FSS, SJIS_0208, EUCJ_0208, KSC_5601, BIG_5, GB_2312) to the type's bytes, n times the set's
// widest character.
bool LimitsCharacters(int charsetId) noexcept;

class TClientCharset {
public:
    enum class TForm : std::uint8_t {
        Bytes,           // NONE, OCTETS: the bytes as they are, a wide text's UTF-8
        Utf8,            // UTF8
        Utf8BasicPlane,  // UNICODE_FSS: UTF-8 of characters of at most three bytes
        CodePage,        // any other set: converted
    };

    // The form of the character set of this name (as the connection asks for it, case ignored; empty for
    // none). A name that Firebird knows by another one is taken by the set's id on a Firebird server (-1: none).
    static std::shared_ptr<const TClientCharset> For(std::u16string_view name, int firebirdId);
    // Bytes as they are: NONE and OCTETS, and the form of texts for binary columns.
    static const TClientCharset& Bytes() noexcept;

    TForm Form() const noexcept { return FForm; }
    int Id() const noexcept { return FId; }
    // The set's texts differ from the driver's 8-bit texts: they are converted.
    bool Converts() const noexcept { return FForm == TForm::CodePage; }
    // The client's texts are turned into UTF-8 for the host: a converted set's, and UNICODE_FSS ones, whose
    // characters beyond the basic plane the engine hands on as two surrogates of three bytes each.
    bool ConvertsReads() const noexcept { return FForm == TForm::CodePage || FForm == TForm::Utf8BasicPlane; }
    // The UTF-8 of a text of the client takes at most this many bytes for each of its bytes, and for each of its
    // characters as the engine counts them (a character beyond the basic plane is two of UNICODE_FSS).
    int Utf8PerByte() const noexcept { return FForm == TForm::CodePage ? kMaxUtf8PerByte : 1; }
    int Utf8PerChar() const noexcept;
    // The most bytes the UTF-8 of a text of so many bytes of the client takes, whatever characters it holds.
    std::size_t MaxUtf8Of(std::size_t bytes) const noexcept {
        return FForm == TForm::CodePage && FPage ? FPage->MaxUtf8Of(bytes) : bytes;
    }
    // An 8-bit text goes to the client as the bytes it is.
    bool PassesBytes() const noexcept { return FForm == TForm::Bytes || FForm == TForm::Utf8; }

    // The client's form of an 8-bit text, or of a UTF-16 text, written to Dest: its byte count. Four bytes per
    // byte or unit of the text always suffice; a text that does not fit raises, as does a character that the set
    // cannot hold.
    std::size_t Encode(std::string_view text, std::uint8_t* dest, std::size_t destSize) const;
    std::size_t Encode(std::u16string_view text, std::uint8_t* dest, std::size_t destSize) const;
    std::string Encode(std::u16string_view text) const;
    // The UTF-8 form of the client's text of a converting set, written to Dest (Utf8PerByte per byte); its
    // length. UNICODE_FSS joins surrogates into their character; other forms copy the bytes.
    std::size_t ToUtf8(const std::uint8_t* text, std::size_t length, char* dest, std::size_t destSize) const;
    // A name or a message of the client (the engine writes them in the set) as UTF-16. Bytes that are no character
    // of the set, also those that the set reads only as its mark for none (U+0000 for a byte other than 00, U+FFFD
    // where the set does not write U+FFFD so), are shown escaped, each as \xHH: never dropped or replaced.
    std::u16string Shown(std::string_view text) const;
    // A name for the client in the set: the whole characters that fit Capacity bytes, written to Dest; their byte
    // count. A character that the set cannot hold raises.
    std::size_t EncodeName(std::u16string_view name, char* dest, std::size_t capacity) const;
    static constexpr int kMaxUtf8PerByte = rtl::TCodePage::kMaxUtf8PerByte;

    TClientCharset(TForm form, int id, std::string name, std::shared_ptr<const rtl::TCodePage> page);
    ~TClientCharset();

private:
    [[noreturn]] void Refuse(char32_t cp) const;
    // A set without a table (on a server that is not Firebird) passes ASCII only.
    std::size_t EncodeAscii(std::string_view text, std::uint8_t* dest, std::size_t destSize) const;
    static std::size_t JoinSurrogates(std::string_view text, char* dest, std::size_t destSize);
    // The character at text[i] as Shown reads it, moving i past its bytes; false when they are no character.
    bool ShownCharacterAt(std::string_view text, std::size_t& i, char32_t& cp) const noexcept;

    TForm FForm;
    int FId;
    std::string FName;
    std::shared_ptr<const rtl::TCodePage> FPage;
};

}  // namespace ib

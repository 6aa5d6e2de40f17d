#pragma once
// A character set other than the process's own (UTF-8), converted through ICU: the process's 8-bit text and
// UTF-16 text into the set's bytes, and the set's bytes into UTF-8. A character that the set cannot hold, and
// bytes that are no character of it, are refused with EConvertError rather than replaced.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

struct UConverter;

namespace rtl {

class TCodePage {
public:
    // The set ICU knows by one of IcuNames (tried in order); null when it knows none of them. DisplayName names
    // the set in messages.
    static std::unique_ptr<TCodePage> Open(std::initializer_list<const char*> icuNames, std::string displayName);
    ~TCodePage();
    TCodePage(const TCodePage&) = delete;
    TCodePage& operator=(const TCodePage&) = delete;

    const std::string& Name() const noexcept { return FName; }
    // The most bytes a character of the set takes.
    int MaxCharBytes() const noexcept { return FMaxCharBytes; }
    // The UTF-8 form of a set's byte takes at most this many bytes: a character of the basic plane for one
    // byte at most, whatever the set.
    static constexpr int kMaxUtf8PerByte = 3;

    // The set's bytes of UTF-8 text, or of UTF-16 text, written to Dest; their count. Dest holds at least
    // MaxCharBytes() bytes per character (a UTF-8 byte or a UTF-16 unit counts as one).
    std::size_t FromUtf8(std::string_view text, char* dest, std::size_t destSize) const;
    std::size_t FromUtf16(std::u16string_view text, char* dest, std::size_t destSize) const;
    // The UTF-8 form of the set's bytes, written to Dest (kMaxUtf8PerByte per byte); its length.
    std::size_t ToUtf8(std::string_view bytes, char* dest, std::size_t destSize) const;

private:
    TCodePage(UConverter* converter, std::string name);
    [[noreturn]] void RefuseCharacter(std::u16string_view text) const;

    // Reset before each use; a connection, and so its code page, serves one thread at a time.
    UConverter* FConverter;
    std::string FName;
    int FMaxCharBytes;
};

}  // namespace rtl

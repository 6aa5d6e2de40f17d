#pragma once
// A character set other than the process's own (UTF-8), converted by a table: the process's 8-bit text and UTF-16
// text into the set's bytes, and the set's bytes into UTF-8. The table says what each byte sequence of the set
// reads as; a character is written as the one sequence that reads as it (or, where several do, as the table
// names). A character that no sequence reads as, and bytes that are no sequence of the set, are refused with
// EConvertError rather than replaced.
//
// A sequence is kept as a number: one byte as itself, two bytes as lead * 256 + trail, four bytes (lead, digit,
// byte, digit, as GB18030 has them) as their big-endian value.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rtl {

// Sequences that read as consecutive characters, or all as the same one (a set may read every byte that is no
// character of it as U+0000 or U+FFFD).
struct TCodePageRun {
    std::uint32_t code = 0;   // the first sequence
    std::uint32_t count = 0;  // sequences, each the next one of the first (see NextSequence)
    char32_t first = 0;       // what the first reads as
    bool same = false;        // all read as First; otherwise each as the character after the one before
    bool operator==(const TCodePageRun&) const = default;
};

struct TCodePageTable {
    int maxCharBytes = 1;
    std::vector<TCodePageRun> runs;  // by ascending code, not overlapping
    // The sequence written for a character that several sequences read as; one not named here is refused.
    std::vector<std::pair<char32_t, std::uint32_t>> writes;
    bool operator==(const TCodePageTable&) const = default;
};

// The table as a compact text (deflated, base64) for a source file, and back. Unpack raises EConvertError on a text
// that is no packed table.
std::string PackCodePageTable(const TCodePageTable& table);
TCodePageTable UnpackCodePageTable(std::string_view packed);

class TCodePage {
public:
    TCodePage(const TCodePageTable& table, std::string name);
    ~TCodePage();
    TCodePage(const TCodePage&) = delete;
    TCodePage& operator=(const TCodePage&) = delete;

    // Bytes of a sequence; the sequence after another in the order of runs; the bytes themselves.
    static int SequenceLength(std::uint32_t code) noexcept { return code < 0x100 ? 1 : code < 0x10000 ? 2 : 4; }
    static std::uint32_t NextSequence(std::uint32_t code) noexcept;
    static std::string SequenceOf(std::uint32_t code);

    const std::string& Name() const noexcept { return FName; }
    // The most bytes a character of the set takes.
    int MaxCharBytes() const noexcept { return FMaxCharBytes; }
    // The UTF-8 form of a set's byte takes at most this many bytes: a sequence of one byte reads as a character of
    // the basic plane, and a longer one as a character of at most as many UTF-8 bytes as it has.
    static constexpr int kMaxUtf8PerByte = 3;

    // The set's bytes of UTF-8 text, or of UTF-16 text, written to Dest; their count. Dest holds at least
    // MaxCharBytes() bytes per character (a UTF-8 byte or a UTF-16 unit counts as one).
    std::size_t FromUtf8(std::string_view text, char* dest, std::size_t destSize) const;
    std::size_t FromUtf16(std::u16string_view text, char* dest, std::size_t destSize) const;
    // The UTF-8 form of the set's bytes, written to Dest (kMaxUtf8PerByte per byte); its length.
    std::size_t ToUtf8(std::string_view bytes, char* dest, std::size_t destSize) const;

    // What a sequence of one character reads as; false when it is none of the set's.
    bool Read(std::string_view sequence, char32_t& cp) const noexcept;
    // What the sequence at bytes[i] reads as, moving i past it; false when no sequence of the set starts there.
    bool ReadAt(std::string_view bytes, std::size_t& i, char32_t& cp) const noexcept;
    // The UTF-8 form of one character of the set takes at most this many bytes.
    int MaxUtf8PerChar() const noexcept { return FMaxUtf8PerChar; }
    // The most bytes the UTF-8 form of a text of so many bytes of the set takes: each byte gives as much as one of
    // the sequence whose UTF-8 is the longest for its bytes (a byte of SJIS_0208 reads as a half-width katakana of
    // three).
    std::size_t MaxUtf8Of(std::size_t bytes) const noexcept {
        return (bytes * FWidestUtf8 + FWidestBytes - 1) / FWidestBytes;
    }
    // The sequence a character is written as; false when the set does not hold it.
    bool Write(char32_t cp, std::uint32_t& code) const noexcept;

private:
    static constexpr std::uint32_t kNone = 0xFFFFFFFF;
    static constexpr std::uint32_t kLead = 0xFFFFFFFE;      // in FSingle: a byte that starts a longer sequence
    static constexpr std::uint32_t kSeveral = 0xFFFFFFFE;   // in a page: several sequences read as the character
    using TPage = std::array<std::uint32_t, 256>;

    void AddRead(std::uint32_t code, char32_t cp);
    void AddWrite(char32_t cp, std::uint32_t code);
    const TCodePageRun* FourByteRun(std::uint32_t code) const noexcept;
    std::size_t Put(char32_t cp, char* dest, std::size_t destSize, std::size_t at) const;
    [[noreturn]] void Refuse(char32_t cp) const;

    std::string FName;
    int FMaxCharBytes;
    int FMaxUtf8PerChar = 1;
    // A sequence whose UTF-8 is the longest for its bytes: FWidestUtf8 bytes of UTF-8 for FWidestBytes of the set.
    std::size_t FWidestUtf8 = 1;
    std::size_t FWidestBytes = 1;
    std::array<std::uint32_t, 256> FSingle;
    std::vector<std::uint32_t> FDouble;        // 32768 entries by (lead - 0x80) * 256 + trail, when the set has any
    std::vector<TCodePageRun> FFourByte;       // the runs of four-byte sequences
    std::vector<TCodePageRun> FBeyondPlane;    // runs reading as characters beyond the basic plane, by character
    std::array<std::unique_ptr<TPage>, 256> FWrite;  // basic plane: the sequence per character
};

}  // namespace rtl

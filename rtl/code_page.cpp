/*
 * Builds lookup tables for a table-driven character set, converts text through them, and packs a
 * TCodePageTable into base64 text and back. The constructor walks each run of the table once. One-
 * and two-byte sequences fill FSingle and FDouble for reading, and each basic-plane character gets
 * a slot in the 256 pages of FWrite. Four-byte runs and runs reaching past U+FFFF are kept whole
 * in FFourByte and FBeyondPlane, which are binary-searched. The table's writes are applied last,
 * because each must read back through the finished read tables; after construction ReadAt, Write
 * and the conversions built on them only read.
 */
#include "rtl/code_page.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>

#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace rtl {

namespace {

[[noreturn]] void Fail(const std::string& text) { throw EConvertError(std::string_view(text)); }

// Raised both for packed text that cannot be unpacked and for a table the constructor finds
// inconsistent.
[[noreturn]] void BadTable() { Fail("The table of a character set is damaged"); }

// Two upper-case hex digits, 0x8A giving "8A", for ToUtf8's error message.
std::string ByteName(unsigned char b) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", b);
    return text;
}

bool IsSurrogate(char32_t c) noexcept { return c >= 0xD800 && c <= 0xDFFF; }

// A four-byte sequence counted from the first one, 81 30 81 30.
std::uint32_t FourByteIndex(std::uint32_t code) noexcept {
    // Mixed radix 10, 126, 10 from the low end: 81 30 81 31 is 1, 81 30 82 30 is 10, 81 31 81 30
    // is 1260, 82 30 81 30 is 12600, and the last form FE 39 FE 39 is 1587599.
    const std::uint32_t a = code >> 24, b = (code >> 16) & 0xFF, c = (code >> 8) & 0xFF, d = code & 0xFF;
    return (((a - 0x81) * 10 + (b - 0x30)) * 126 + (c - 0x81)) * 10 + (d - 0x30);
}

std::uint32_t FourByteCode(std::uint32_t index) noexcept {
    // Inverse of FourByteIndex: index 1260 gives d 0x30, c 0x81, b 0x31, a 0x81, that is
    // 0x81318130.
    const std::uint32_t d = 0x30 + index % 10, c = 0x81 + index / 10 % 126, b = 0x30 + index / 1260 % 10,
                        a = 0x81 + index / 12600;
    return (a << 24) | (b << 16) | (c << 8) | d;
}

bool IsFourByteForm(std::uint32_t code) noexcept {
    const std::uint32_t a = code >> 24, b = (code >> 16) & 0xFF, c = (code >> 8) & 0xFF, d = code & 0xFF;
    return a >= 0x81 && a <= 0xFE && b >= 0x30 && b <= 0x39 && c >= 0x81 && c <= 0xFE && d >= 0x30 && d <= 0x39;
}

// The packed form: unsigned numbers of seven bits a byte, deflated, in base64.
constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Seven low bits per byte, least significant first, the high bit set on every byte but the last:
// 300 becomes AC 02.
void PutNumber(std::string& out, std::uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<char>(0x80 | (v & 0x7F)));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
}

// Reads what PutNumber wrote and advances at; running off the end, or a tenth byte still carrying
// the high bit (more than 64 bits), is damage.
std::uint64_t TakeNumber(std::string_view in, std::size_t& at) {
    std::uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (at >= in.size()) BadTable();
        const auto b = static_cast<unsigned char>(in[at++]);
        v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
        if (b < 0x80) return v;
    }
    BadTable();
}

// Small magnitudes of either sign become small numbers so deltas stay short: 0 gives 0, -1 gives
// 1, 1 gives 2, -2 gives 3.
std::uint64_t ZigZag(std::int64_t v) noexcept { return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63); }
std::int64_t UnZigZag(std::uint64_t v) noexcept { return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1); }

// No padding: leftover bits are shifted into one last digit, so one byte gives two digits and
// three bytes give four.
std::string Base64(std::string_view bytes) {
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (unsigned char b : bytes) {
        bits = (bits << 8) | b;
        count += 8;
        while (count >= 6) {
            count -= 6;
            out.push_back(kDigits[(bits >> count) & 0x3F]);
        }
    }
    if (count > 0) out.push_back(kDigits[(bits << (6 - count)) & 0x3F]);
    return out;
}

// Any character outside the 64 digits, '=' included, is damage; bits short of a whole byte at the
// end are dropped, so two digits give back one byte.
std::string FromBase64(std::string_view text) {
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        const char* at = std::char_traits<char>::find(kDigits, 64, c);
        if (!at) BadTable();
        bits = (bits << 6) | static_cast<std::uint32_t>(at - kDigits);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

// The last character a run reads as.
char32_t LastOf(const TCodePageRun& run) noexcept {
    return run.same ? run.first : run.first + run.count - 1;
}

}  // namespace

// Before deflation: maxCharBytes, the run count, three numbers per run, the write count and two
// numbers per write. A run's code is stored as its distance from the previous run's code. Its
// character is stored as a signed distance from the character after the previous run's last, so a
// run starting at U+0100 right after one ending at U+00FF stores 0.
std::string PackCodePageTable(const TCodePageTable& table) {
    std::string raw;
    PutNumber(raw, static_cast<std::uint64_t>(table.maxCharBytes));
    PutNumber(raw, table.runs.size());
    std::uint32_t code = 0;
    char32_t cp = 0;
    for (const TCodePageRun& run : table.runs) {
        // Ascending run order keeps this difference small; the unpacker adds it back in the same
        // 32-bit arithmetic.
        PutNumber(raw, run.code - code);
        // Count and the same flag share one number: count 5 with same set is stored as 11.
        PutNumber(raw, (static_cast<std::uint64_t>(run.count) << 1) | (run.same ? 1 : 0));
        PutNumber(raw, ZigZag(static_cast<std::int64_t>(run.first) - static_cast<std::int64_t>(cp)));
        code = run.code;
        cp = LastOf(run) + 1;
    }
    PutNumber(raw, table.writes.size());
    for (const auto& [c, sequence] : table.writes) {
        PutNumber(raw, c);
        PutNumber(raw, sequence);
    }
    // compressBound gives room for zlib's worst case; the buffer is cut to the real size
    // afterwards.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string deflated(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(deflated.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                  static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION) != Z_OK)
        Fail("A character set's table cannot be packed");
    deflated.resize(size);
    std::string out;
    // The raw length goes in front, undeflated, so the reader can size its buffer before calling
    // uncompress.
    PutNumber(out, raw.size());
    return Base64(out + deflated);
}

// Reverses PackCodePageTable; every inconsistency, from a bad digit to leftover bytes, ends in
// BadTable.
TCodePageTable UnpackCodePageTable(std::string_view packed) {
    const std::string bytes = FromBase64(packed);
    std::size_t at = 0;
    const std::uint64_t rawSize = TakeNumber(bytes, at);
    // A claimed size above 16 MiB is refused before any buffer is allocated.
    if (rawSize > (1u << 24)) BadTable();
    std::string raw(rawSize, '\0');
    uLongf size = static_cast<uLongf>(rawSize);
    // uncompress must both succeed and fill exactly the claimed size.
    if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &size, reinterpret_cast<const Bytef*>(bytes.data() + at),
                   static_cast<uLong>(bytes.size() - at)) != Z_OK ||
        size != rawSize)
        BadTable();
    at = 0;
    TCodePageTable table;
    table.maxCharBytes = static_cast<int>(TakeNumber(raw, at));
    const std::uint64_t runs = TakeNumber(raw, at);
    // Each run takes at least three bytes of raw, so a count above raw's length can only be damage
    // and is refused before any run is read.
    if (runs > raw.size()) BadTable();
    std::uint32_t code = 0;
    char32_t cp = 0;
    for (std::uint64_t i = 0; i < runs; ++i) {
        TCodePageRun run;
        run.code = code + static_cast<std::uint32_t>(TakeNumber(raw, at));
        const std::uint64_t countAndSame = TakeNumber(raw, at);
        run.count = static_cast<std::uint32_t>(countAndSame >> 1);
        run.same = (countAndSame & 1) != 0;
        // Uses the same running character as packing: the signed distance is added to the
        // character after the previous run's last.
        run.first = static_cast<char32_t>(static_cast<std::int64_t>(cp) + UnZigZag(TakeNumber(raw, at)));
        table.runs.push_back(run);
        code = run.code;
        cp = LastOf(run) + 1;
    }
    const std::uint64_t writes = TakeNumber(raw, at);
    if (writes > raw.size()) BadTable();
    for (std::uint64_t i = 0; i < writes; ++i) {
        const auto c = static_cast<char32_t>(TakeNumber(raw, at));
        table.writes.emplace_back(c, static_cast<std::uint32_t>(TakeNumber(raw, at)));
    }
    // Bytes left over after the last write mean the text is no packed table.
    if (at != raw.size()) BadTable();
    return table;
}

// One- and two-byte sequences step as plain numbers, so 0x81FE is followed by 0x81FF whether or
// not that trail exists; four-byte ones step in FourByteIndex's radix, so 0x8130FE39 is followed
// by 0x81318130.
std::uint32_t TCodePage::NextSequence(std::uint32_t code) noexcept {
    return SequenceLength(code) < 4 ? code + 1 : FourByteCode(FourByteIndex(code) + 1);
}

// Big-endian bytes: 0x8140 gives 81 then 40.
std::string TCodePage::SequenceOf(std::uint32_t code) {
    std::string sequence;
    for (int shift = (SequenceLength(code) - 1) * 8; shift >= 0; shift -= 8)
        sequence.push_back(static_cast<char>((code >> shift) & 0xFF));
    return sequence;
}

TCodePage::TCodePage(const TCodePageTable& table, std::string name)
    : FName(std::move(name)), FMaxCharBytes(table.maxCharBytes) {
    // kNone marks a byte that starts no sequence; AddRead and the four-byte loop replace it with a
    // character or kLead.
    FSingle.fill(kNone);
    for (const TCodePageRun& run : table.runs) {
        // An empty run is refused, because LastOf and the lead range below both assume at least
        // one sequence.
        if (run.count == 0) BadTable();
        if (SequenceLength(run.code) == 4) {
            // The run's last index must not pass FE 39 FE 39, the last four-byte form.
            if (!IsFourByteForm(run.code) || FourByteIndex(run.code) + run.count - 1 > FourByteIndex(0xFE39FE39))
                BadTable();
            // Every byte that starts one of the run's sequences is a lead byte.
            const std::uint32_t lastLead = FourByteCode(FourByteIndex(run.code) + run.count - 1) >> 24;
            for (std::uint32_t lead = run.code >> 24; lead <= lastLead; ++lead) {
                // A byte already read as a one-byte character cannot also start a longer sequence.
                if (FSingle[lead] != kNone && FSingle[lead] != kLead) BadTable();
                FSingle[lead] = kLead;
            }
            FFourByte.push_back(run);
        }
        const char32_t last = LastOf(run);
        // UTF-8 length of the run's last character, which is the run's largest when the characters
        // ascend.
        const int utf8 = last < 0x80 ? 1 : last < 0x800 ? 2 : last < 0x10000 ? 3 : 4;
        FMaxUtf8PerChar = std::max(FMaxUtf8PerChar, utf8);
        const auto bytes = static_cast<std::size_t>(SequenceLength(run.code));
        // Compares utf8/bytes with FWidestUtf8/FWidestBytes by cross-multiplying. A one-byte
        // sequence reading as U+FF61 (3 UTF-8 bytes for 1) beats a two-byte one reading as U+4E00
        // (3 for 2).
        if (static_cast<std::size_t>(utf8) * FWidestBytes > FWidestUtf8 * bytes) {
            FWidestUtf8 = static_cast<std::size_t>(utf8);
            FWidestBytes = bytes;
        }
        std::uint32_t code = run.code;
        // code is advanced with NextSequence alongside k, so it is always the k-th sequence of the
        // run.
        for (std::uint32_t k = 0; k < run.count; ++k, code = NextSequence(code)) {
            const char32_t cp = run.same ? run.first : run.first + k;
            // Characters of a non-same run ascend, so once one passes U+FFFF all later ones do,
            // and the rest of the run is handed over whole.
            if (cp >= 0x10000 && !run.same) {
                // Characters beyond the basic plane are kept as runs (GB18030 reads a million of them).
                TCodePageRun rest{code, run.count - k, cp, false};
                FBeyondPlane.push_back(rest);
                break;
            }
            // Four-byte sequences get no read entry; ReadAt finds them through FFourByte.
            if (SequenceLength(code) < 4) AddRead(code, cp);
            AddWrite(cp, code);
        }
    }
    // Write binary-searches FBeyondPlane by character, so it must be sorted by first.
    std::sort(FBeyondPlane.begin(), FBeyondPlane.end(),
              [](const TCodePageRun& a, const TCodePageRun& b) { return a.first < b.first; });
    for (const auto& [cp, code] : table.writes) {
        char32_t read = 0;
        // A character is written only as a sequence that reads as it.
        if (cp >= 0x10000 || !Read(SequenceOf(code), read) || read != cp) BadTable();
        (*FWrite[cp >> 8])[cp & 0xFF] = code;
    }
}

TCodePage::~TCodePage() = default;

// A one-byte code takes its FSingle slot; a byte read twice, or already marked as lead, is a
// damaged table.
void TCodePage::AddRead(std::uint32_t code, char32_t cp) {
    if (code < 0x100) {
        if (FSingle[code] != kNone) BadTable();
        FSingle[code] = cp;
        return;
    }
    const std::uint32_t lead = code >> 8;
    // Leads below 0x80 are refused, which also keeps code - 0x8000 from going negative.
    if (lead < 0x80 || (FSingle[lead] != kNone && FSingle[lead] != kLead)) BadTable();
    FSingle[lead] = kLead;
    // The 32768-entry table is made only when a two-byte sequence appears; code 0x8140 lands at
    // index 0x0140.
    if (FDouble.empty()) FDouble.assign(0x8000, kNone);
    FDouble[code - 0x8000] = cp;
}

// Pages of 256 characters are made on first use; a second sequence for the same character turns
// its slot into kSeveral, which Write refuses unless the table's writes name one.
void TCodePage::AddWrite(char32_t cp, std::uint32_t code) {
    std::unique_ptr<TPage>& page = FWrite[cp >> 8];
    if (!page) {
        page = std::make_unique<TPage>();
        page->fill(kNone);
    }
    std::uint32_t& slot = (*page)[cp & 0xFF];
    slot = slot == kNone ? code : kSeveral;
}

// FFourByte is in ascending code order, so the run just before upper_bound's result is the only
// candidate; code belongs to it when its index offset is below count.
const TCodePageRun* TCodePage::FourByteRun(std::uint32_t code) const noexcept {
    auto it = std::upper_bound(FFourByte.begin(), FFourByte.end(), code,
                               [](std::uint32_t c, const TCodePageRun& run) { return c < run.code; });
    if (it == FFourByte.begin()) return nullptr;
    --it;
    return FourByteIndex(code) - FourByteIndex(it->code) < it->count ? &*it : nullptr;
}

// Requires i < bytes.size(); every false return leaves i unchanged.
bool TCodePage::ReadAt(std::string_view bytes, std::size_t& i, char32_t& cp) const noexcept {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    const std::uint32_t single = FSingle[lead];
    if (single != kLead) {
        if (single == kNone) return false;
        cp = single;
        ++i;
        return true;
    }
    // A lead byte at the end of the text starts no complete sequence.
    if (i + 1 >= bytes.size()) return false;
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    // When the set has four-byte runs, a digit after a lead byte selects the four-byte form;
    // otherwise the pair is looked up as a two-byte sequence.
    if (!FFourByte.empty() && second >= 0x30 && second <= 0x39) {
        if (i + 3 >= bytes.size()) return false;
        const std::uint32_t code = (static_cast<std::uint32_t>(lead) << 24) | (static_cast<std::uint32_t>(second) << 16) |
                                   (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 2])) << 8) |
                                   static_cast<unsigned char>(bytes[i + 3]);
        if (!IsFourByteForm(code)) return false;
        const TCodePageRun* run = FourByteRun(code);
        if (!run) return false;
        // The offset into the run gives the character: 81 30 81 35 in a run starting at 81 30 81
        // 30 with U+0080 reads as U+0085.
        cp = run->same ? run->first : run->first + (FourByteIndex(code) - FourByteIndex(run->code));
        i += 4;
        return true;
    }
    if (FDouble.empty()) return false;
    // Only bytes of at least 0x80 are ever marked kLead, so the index (lead - 0x80) * 256 + trail
    // is in range.
    const std::uint32_t v = FDouble[(static_cast<std::uint32_t>(lead) << 8) + second - 0x8000];
    if (v == kNone) return false;
    cp = v;
    i += 2;
    return true;
}

// The bytes must be exactly one sequence: a single character followed by more bytes is refused.
bool TCodePage::Read(std::string_view sequence, char32_t& cp) const noexcept {
    std::size_t i = 0;
    return !sequence.empty() && ReadAt(sequence, i, cp) && i == sequence.size();
}

// Basic-plane characters take two steps, page cp >> 8 then slot cp & 0xFF; both kNone and kSeveral
// mean no single sequence.
bool TCodePage::Write(char32_t cp, std::uint32_t& code) const noexcept {
    if (cp < 0x10000) {
        const std::unique_ptr<TPage>& page = FWrite[cp >> 8];
        if (!page) return false;
        const std::uint32_t v = (*page)[cp & 0xFF];
        if (v == kNone || v == kSeveral) return false;
        code = v;
        return true;
    }
    // Other characters use the last run in FBeyondPlane whose first is not above cp; the code lies
    // that many four-byte steps past the run's code.
    auto it = std::upper_bound(FBeyondPlane.begin(), FBeyondPlane.end(), cp,
                               [](char32_t c, const TCodePageRun& run) { return c < run.first; });
    if (it == FBeyondPlane.begin()) return false;
    --it;
    if (cp - it->first >= it->count) return false;
    code = FourByteCode(FourByteIndex(it->code) + (cp - it->first));
    return true;
}

void TCodePage::Refuse(char32_t cp) const {
    // A lone surrogate gets its own message, since no character set holds it.
    if (IsSurrogate(cp)) Fail("The text holds " + CodePointName(cp) + ", a lone surrogate, which is no character");
    Fail("Character " + CodePointName(cp) + " cannot be held in character set " + FName);
}

// Requires at <= destSize; returns the new end. A sequence that does not fit is refused before any
// of its bytes is written.
std::size_t TCodePage::Put(char32_t cp, char* dest, std::size_t destSize, std::size_t at) const {
    std::uint32_t code = 0;
    if (!Write(cp, code)) Refuse(cp);
    const int n = SequenceLength(code);
    if (destSize - at < static_cast<std::size_t>(n)) Fail("The text is too long for its buffer in character set " + FName);
    for (int shift = (n - 1) * 8; shift >= 0; shift -= 8) dest[at++] = static_cast<char>((code >> shift) & 0xFF);
    return at;
}

std::size_t TCodePage::FromUtf8(std::string_view text, char* dest, std::size_t destSize) const {
    CheckUtf8(text);
    std::size_t at = 0;
    // CheckUtf8 is applied to the whole text before the first character is converted.
    for (std::size_t i = 0; i < text.size();) at = Put(NextCodePoint(text, i), dest, destSize, at);
    return at;
}

std::size_t TCodePage::FromUtf16(std::u16string_view text, char* dest, std::size_t destSize) const {
    std::size_t at = 0;
    for (std::size_t k = 0; k < text.size();) {
        char32_t cp = 0;
        // A unit that NextCharacter does not accept ends the conversion through Refuse.
        if (!NextCharacter(text, k, cp)) Refuse(cp);
        at = Put(cp, dest, destSize, at);
    }
    return at;
}

std::size_t TCodePage::ToUtf8(std::string_view bytes, char* dest, std::size_t destSize) const {
    std::size_t at = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t cp = 0;
        const std::size_t start = i;
        // The message names the byte where no sequence starts, in hex, and its byte offset.
        if (!ReadAt(bytes, i, cp))
            Fail("The text holds bytes that are no character of character set " + FName + ": byte " +
                 ByteName(static_cast<unsigned char>(bytes[start])) + " at offset " + std::to_string(start));
        if (!PutUtf8(cp, dest, destSize, at)) Fail("The text is too long for its buffer as UTF-8");
    }
    return at;
}

}  // namespace rtl

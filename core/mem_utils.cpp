/*
 * Provides low-level helpers for the core. These are byte copies and fills that skip zero counts,
 * NUL-terminated UTF-16 copies and trims, locale-aware comparisons, and a time-stamp conversion
 * that rejects invalid input. Compression runs one-shot zlib deflate and inflate through
 * RunStream, which sets up a stream, makes one Z_FINISH step and always ends the stream.
 * CompressProc and UncompressProc start out pointing at these wrappers.
 */
#include "core/mem_utils.h"

#include <zlib.h>

#include <cstring>

#include "core/ax_consts.h"
#include "rtl/text.h"

namespace core {

// Lookup inside core finds core::compress and core::uncompress, not zlib's functions of the same
// name with other signatures.
CompressFunc CompressProc = &compress;
CompressFunc UncompressProc = &uncompress;

rtl::TDateTime TimeStampToDateTime(const rtl::TTimeStamp& ts) {
    // Day 0 or a negative time raises. For example, Date 0 and Time 5 gives the message "'0.5' is
    // not a valid timestamp".
    if (ts.Time < 0 || ts.Date <= 0)
        throw rtl::EConvertError(rtl::FormatS(u"'%s.%s' is not a valid timestamp",
                                              {rtl::IntToStr(ts.Date), rtl::IntToStr(ts.Time)}));
    return rtl::TimeStampToDateTimeRaw(ts);
}

void CopyBuffer(const void* source, void* dest, std::size_t count) noexcept {
    // memmove allows overlapping ranges, and with a zero count neither pointer is touched.
    if (count) std::memmove(dest, source, count);
}

void CopyBufferAnsi(std::string_view source, void* dest, std::size_t count) noexcept {
    // Copies at most the source's length and adds no terminator. With count 10 and source "abc", 3
    // bytes are copied and the rest of dest is untouched.
    CopyBuffer(source.data(), dest, std::min(count, source.size()));
}

void FillChar(void* dest, std::size_t count, std::uint8_t value) noexcept {
    if (count) std::memset(dest, value, count);
}

void StrLCopyW(char16_t* dest, const char16_t* source, std::uint32_t maxLen) noexcept {
    std::uint32_t i = 0;
    // dest needs maxLen+1 units, because the NUL can land at dest[maxLen]. For example, maxLen 3
    // and "hello" give "hel" followed by a NUL.
    for (; i < maxLen && source[i]; ++i) dest[i] = source[i];
    dest[i] = 0;
}

std::uint32_t StrLenW(const char16_t* s) noexcept { return static_cast<std::uint32_t>(rtl::StrLenW(s)); }

namespace {

template <class Char>
void TrimTrailing(Char* s, int len) noexcept {
    if (!s) return;
    if (len < 0) {
        len = 0;
        while (s[len]) ++len;
    }
    // Stops at the first character that is neither a blank nor a NUL, so blanks inside the text
    // stay. For example, "ab  " with len 4 becomes "ab" followed by two NULs.
    for (int i = len - 1; i >= 0 && (s[i] == Char(' ') || s[i] == Char(0)); --i) s[i] = 0;
}

int Sign(int v) noexcept { return (v > 0) - (v < 0); }

}  // namespace

void StrTrim(char* s, int len) noexcept { TrimTrailing(s, len); }
void StrTrimW(char16_t* s, int len) noexcept { TrimTrailing(s, len); }

int AnsiStrLCompWS(std::u16string_view s1, std::u16string_view s2, std::uint32_t maxLen) {
    // substr clamps a maxLen beyond the text's length. The bounded forms reduce the result to -1,
    // 0 or 1, while the unbounded forms return the comparison's value as it is.
    return Sign(rtl::AnsiCompareStr(s1.substr(0, maxLen), s2.substr(0, maxLen)));
}

int AnsiStrLICompWS(std::u16string_view s1, std::u16string_view s2, std::uint32_t maxLen) {
    return Sign(rtl::AnsiCompareText(s1.substr(0, maxLen), s2.substr(0, maxLen)));
}

int AnsiStrCompWS(std::u16string_view s1, std::u16string_view s2) { return rtl::AnsiCompareStr(s1, s2); }
int AnsiStrICompWS(std::u16string_view s1, std::u16string_view s2) { return rtl::AnsiCompareText(s1, s2); }

// Only negative zlib codes are failures; positive codes such as Z_STREAM_END pass through
// unchanged.
int CCheck(int code) {
    if (code < 0) throw EZCompressionError(std::u16string(CoreMessageText(SZLibError)));
    return code;
}

int DCheck(int code) {
    if (code < 0) throw EZDecompressionError(std::u16string(CoreMessageText(SZLibError)));
    return code;
}

namespace {

// Runs one zlib stream to its end; the stream is always ended, and ending it never hides the first error.
template <class Init, class Step, class End>
int RunStream(void* dest, std::uint32_t& destLen, const void* source, std::uint32_t sourceLen, Init init, Step step,
              End end, int (*check)(int)) {
    z_stream stream{};
    stream.next_in = static_cast<Bytef*>(const_cast<void*>(source));
    stream.avail_in = sourceLen;
    stream.next_out = static_cast<Bytef*>(dest);
    stream.avail_out = destLen;
    // An init failure raises before the try block, so end is not called for a stream that was
    // never set up.
    check(init(&stream));
    int result = Z_OK;
    try {
        // A single Z_FINISH step must take all input and fit all output into the room given.
        result = check(step(&stream, Z_FINISH));
    } catch (...) {
        end(&stream);
        throw;
    }
    // Ending the stream comes first so that it is freed on every later throw; its result is
    // checked only after the stream-end test.
    const int endResult = end(&stream);
    if (result != Z_STREAM_END) throw EZLibError(std::u16string(CoreMessageText(SZLibTargetTooSmall)));
    check(endResult);
    // destLen changes only on success.
    destLen = static_cast<std::uint32_t>(stream.total_out);
    return 1;
}

}  // namespace

int compress(void* dest, std::uint32_t& destLen, const void* source, std::uint32_t sourceLen) {
    return RunStream(
        dest, destLen, source, sourceLen,
        [](z_stream* s) { return deflateInit_(s, Z_DEFAULT_COMPRESSION, ZLIB_VERSION, sizeof(z_stream)); },
        [](z_stream* s, int flush) { return deflate(s, flush); }, [](z_stream* s) { return deflateEnd(s); },
        &CCheck);
}

int uncompress(void* dest, std::uint32_t& destLen, const void* source, std::uint32_t sourceLen) {
    return RunStream(
        dest, destLen, source, sourceLen,
        [](z_stream* s) { return inflateInit_(s, ZLIB_VERSION, sizeof(z_stream)); },
        [](z_stream* s, int flush) { return inflate(s, flush); }, [](z_stream* s) { return inflateEnd(s); },
        &DCheck);
}

}  // namespace core

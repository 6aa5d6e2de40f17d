/*
 * Implements the raw-memory helpers, the four text encodings and the UTF-16 text builder declared
 * in the header. AnsiString holds UTF-8 and WideString holds UTF-16, so a conversion between two
 * different encodings decodes to UTF-16 and then encodes again. Writes into a caller's byte array
 * go through PutBytes, which throws rather than run past the array's end. Reads of a range are
 * clamped to the array. The whole-text overloads of the UTF-16 encodings call the virtual range
 * overloads, so the big-endian class overrides only those two. The encoding instances are
 * process-wide objects handed out by reference.
 */
#include "core/clr_classes.h"

#include <algorithm>

#include "core/vx_functions.h"
#include "rtl/exceptions.h"
#include "rtl/no_destructor.h"
#include "rtl/text.h"

namespace core {

// A request for zero bytes asks for one instead, so a successful call never returns null and the
// null test can only mean failure.
void* Marshal::AllocHGlobal(std::size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p) throw rtl::EOutOfMemory(std::string_view("Out of memory"));
    return p;
}

// Zero is raised to one byte, as in AllocHGlobal. When realloc fails it leaves p allocated and
// unchanged, so after the exception the caller still owns the old block and must free it.
void* Marshal::ReallocHGlobal(void* p, std::size_t newSize) {
    void* q = std::realloc(p, newSize ? newSize : 1);
    if (!q) throw rtl::EOutOfMemory(std::string_view("Out of memory"));
    return q;
}

// A null pointer gives an empty string. With len >= 0, exactly len bytes are taken, embedded NULs
// included; a negative len reads up to the first NUL.
AnsiString Marshal::PtrToStringAnsi(const void* p, std::ptrdiff_t len) {
    if (!p) return {};
    const char* s = static_cast<const char*>(p);
    return len >= 0 ? AnsiString(s, static_cast<std::size_t>(len)) : AnsiString(s);
}

// Same rules as PtrToStringAnsi, but len counts UTF-16 units rather than bytes.
WideString Marshal::PtrToStringUni(const void* p, std::ptrdiff_t len) {
    if (!p) return {};
    const char16_t* s = static_cast<const char16_t*>(p);
    return len >= 0 ? WideString(s, static_cast<std::size_t>(len)) : WideString(s);
}

// Bounds are not checked: the caller must ensure startIndex + length fits in source. A zero length
// skips memcpy, so the data pointer of an empty vector is never passed to it.
void Marshal::Copy(const TBytes& source, std::size_t startIndex, void* destination, std::size_t length) noexcept {
    if (length) std::memcpy(destination, source.data() + startIndex, length);
}

// Same precondition on the destination side: startIndex + length must not exceed destination's
// size.
void Marshal::Copy(const void* source, TBytes& destination, std::size_t startIndex, std::size_t length) noexcept {
    if (length) std::memcpy(destination.data() + startIndex, source, length);
}

namespace {

[[noreturn]] void InvalidBufferLength() { throw rtl::Exception(std::string_view("Invalid buffer length")); }

// Copies count bytes into bytes[byteIndex]; never past the array.
void PutBytes(TBytes& bytes, int byteIndex, const void* source, std::size_t count) {
    // Example: with 4 bytes, byteIndex 2 and count 3 need 5 bytes, so it throws. A negative index
    // throws before the cast could turn it into a huge size.
    if (byteIndex < 0 || bytes.size() < static_cast<std::size_t>(byteIndex) + count) InvalidBufferLength();
    if (count) std::memcpy(bytes.data() + byteIndex, source, count);
}

// The part of bytes that index and count select, clamped to the array.
std::string_view Slice(const TBytes& bytes, int index, int count) {
    // A negative index, a count of zero or less, or an index at or past the end gives an empty
    // view.
    if (index < 0 || count <= 0 || static_cast<std::size_t>(index) >= bytes.size()) return {};
    // Clamps the count to what is left: 10 bytes with index 8 and count 5 give 2 bytes.
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(count), bytes.size() - index);
    return std::string_view(reinterpret_cast<const char*>(bytes.data()) + index, n);
}

TBytes ToBytes(std::string_view s) { return TBytes(s.begin(), s.end()); }

}  // namespace

// ANSI: the process code page, UTF-8.
TBytes ANSIEncoding::GetBytes(const AnsiString& chars) const { return ToBytes(chars); }

// Index and count are bytes of the UTF-8 text. The whole range must lie inside chars, otherwise it
// throws. The count copied is returned.
int ANSIEncoding::GetBytes(const AnsiString& chars, int charIndex, int charCount, TBytes& bytes, int byteIndex) const {
    if (charCount <= 0) return 0;
    if (charIndex < 0 || static_cast<std::size_t>(charIndex) + charCount > chars.size()) InvalidBufferLength();
    PutBytes(bytes, byteIndex, chars.data() + charIndex, static_cast<std::size_t>(charCount));
    return charCount;
}

TBytes ANSIEncoding::GetBytes(const WideString& chars) const { return GetBytes(rtl::Utf16ToUtf8(chars)); }

// The wide text is first converted to UTF-8, so charIndex and charCount count bytes of that
// conversion, not UTF-16 units.
int ANSIEncoding::GetBytes(const WideString& chars, int charIndex, int charCount, TBytes& bytes, int byteIndex) const {
    return GetBytes(rtl::Utf16ToUtf8(chars), charIndex, charCount, bytes, byteIndex);
}

AnsiString ANSIEncoding::GetAnsiString(const TBytes& bytes) const {
    return GetAnsiString(bytes, 0, static_cast<int>(bytes.size()));
}

// No decoding takes place: the selected bytes become the UTF-8 text as they are.
AnsiString ANSIEncoding::GetAnsiString(const TBytes& bytes, int index, int count) const {
    return AnsiString(Slice(bytes, index, count));
}

WideString ANSIEncoding::GetWideString(const TBytes& bytes) const { return rtl::Utf8ToUtf16(GetAnsiString(bytes)); }

WideString ANSIEncoding::GetWideString(const TBytes& bytes, int index, int count) const {
    return rtl::Utf8ToUtf16(GetAnsiString(bytes, index, count));
}

// UTF-16 little-endian.
TBytes UnicodeEncoding::GetBytes(const AnsiString& chars) const { return GetBytes(rtl::Utf8ToUtf16(chars)); }

int UnicodeEncoding::GetBytes(const AnsiString& chars, int charIndex, int charCount, TBytes& bytes,
                              int byteIndex) const {
    return GetBytes(rtl::Utf8ToUtf16(chars), charIndex, charCount, bytes, byteIndex);
}

// Sizes the array at two bytes per unit and calls the range overload virtually, so a derived
// class's range override also serves this overload.
TBytes UnicodeEncoding::GetBytes(const WideString& chars) const {
    TBytes bytes(2 * chars.size());
    GetBytes(chars, 0, static_cast<int>(chars.size()), bytes, 0);
    return bytes;
}

// The two bytes of each unit are copied from memory as they lie. The return value is twice
// charCount: 3 units write and return 6 bytes.
int UnicodeEncoding::GetBytes(const WideString& chars, int charIndex, int charCount, TBytes& bytes,
                              int byteIndex) const {
    if (charCount <= 0) return 0;
    if (charIndex < 0 || static_cast<std::size_t>(charIndex) + charCount > chars.size()) InvalidBufferLength();
    PutBytes(bytes, byteIndex, chars.data() + charIndex, 2 * static_cast<std::size_t>(charCount));
    return 2 * charCount;
}

AnsiString UnicodeEncoding::GetAnsiString(const TBytes& bytes) const { return rtl::Utf16ToUtf8(GetWideString(bytes)); }

AnsiString UnicodeEncoding::GetAnsiString(const TBytes& bytes, int index, int count) const {
    return rtl::Utf16ToUtf8(GetWideString(bytes, index, count));
}

WideString UnicodeEncoding::GetWideString(const TBytes& bytes) const {
    return GetWideString(bytes, 0, static_cast<int>(bytes.size()));
}

// An odd trailing byte is dropped: 5 bytes give 2 units.
WideString UnicodeEncoding::GetWideString(const TBytes& bytes, int index, int count) const {
    const std::string_view slice = Slice(bytes, index, count);
    WideString w(slice.size() / 2, u'\0');
    if (!w.empty()) std::memcpy(w.data(), slice.data(), w.size() * 2);
    return w;
}

// Writes the units as UnicodeEncoding does, then swaps each byte pair in place. The swap loop also
// stops at the array's end, so it never touches bytes past it.
int BigEndianUnicodeEncoding::GetBytes(const WideString& chars, int charIndex, int charCount, TBytes& bytes,
                                       int byteIndex) const {
    const int written = UnicodeEncoding::GetBytes(chars, charIndex, charCount, bytes, byteIndex);
    for (int i = 0; i < charCount && static_cast<std::size_t>(byteIndex) + 2 * i + 1 < bytes.size(); ++i)
        std::swap(bytes[byteIndex + 2 * i], bytes[byteIndex + 2 * i + 1]);
    return written;
}

// Copies the source into a zeroed buffer of count bytes, swapping each byte pair, then decodes
// that buffer as UTF-16, so the result has count/2 units. Example: count 6 over 00 41 00 00 00 42
// gives A, then a zero unit where the copy stops, and the last unit stays zero.
WideString BigEndianUnicodeEncoding::GetWideString(const TBytes& bytes, int index, int count) const {
    if (count <= 0) return {};
    TBytes temp(static_cast<std::size_t>(count), 0);
    for (int i = 0; 2 * i + 1 < count && index >= 0 && static_cast<std::size_t>(index) + 2 * i + 1 < bytes.size();
         ++i) {
        temp[2 * i] = bytes[index + 2 * i + 1];
        temp[2 * i + 1] = bytes[index + 2 * i];
        if (temp[2 * i] == 0 && temp[2 * i + 1] == 0) break;  // stops after the first zero unit
    }
    return UnicodeEncoding::GetWideString(temp, 0, count);
}

// UTF-8.
TBytes UTF8Encoding::GetBytes(const AnsiString& chars) const { return ToBytes(AnsiToUtf8(chars)); }

// Decodes the UTF-8 text to UTF-16 and writes the range through the wide overload, so that
// overload's 1-based charIndex applies here too. The value returned is charCount as passed.
int UTF8Encoding::GetBytes(const AnsiString& chars, int charIndex, int charCount, TBytes& bytes, int byteIndex) const {
    if (charCount <= 0) return 0;
    GetBytes(rtl::Utf8ToUtf16(chars), charIndex, charCount, bytes, byteIndex);
    return charCount;
}

TBytes UTF8Encoding::GetBytes(const WideString& chars) const { return ToBytes(Utf8Encode(chars)); }

// Example: u"héllo" with charIndex 2 and charCount 2 encodes "él", writes 3 bytes and returns 3. A
// charIndex of 0 or 1 both start at the first unit, a start past the end writes nothing, and
// substr clamps a count that runs past the end.
int UTF8Encoding::GetBytes(const WideString& chars, int charIndex, int charCount, TBytes& bytes, int byteIndex) const {
    // The character position is 1-based here.
    const std::size_t start = static_cast<std::size_t>(std::max(charIndex, 1) - 1);
    const std::u16string_view part =
        start < chars.size() ? std::u16string_view(chars).substr(start, std::max(charCount, 0)) : std::u16string_view();
    const std::string encoded = Utf8Encode(part);
    PutBytes(bytes, byteIndex, encoded.data(), encoded.size());
    return static_cast<int>(encoded.size());
}

AnsiString UTF8Encoding::GetAnsiString(const TBytes& bytes) const {
    return GetAnsiString(bytes, 0, static_cast<int>(bytes.size()));
}

// A zero count returns empty before Slice. Any other invalid range gives an empty slice to
// convert.
AnsiString UTF8Encoding::GetAnsiString(const TBytes& bytes, int index, int count) const {
    if (count == 0) return {};
    return Utf8ToAnsi(Slice(bytes, index, count));
}

WideString UTF8Encoding::GetWideString(const TBytes& bytes) const {
    return GetWideString(bytes, 0, static_cast<int>(bytes.size()));
}

WideString UTF8Encoding::GetWideString(const TBytes& bytes, int index, int count) const {
    if (count == 0) return {};
    return Utf8Decode(Slice(bytes, index, count));
}

namespace {
// Never destroyed: texts of calls on other threads may still be encoded while the process exits.
const rtl::NoDestructor<ANSIEncoding> gAnsi;
const rtl::NoDestructor<UnicodeEncoding> gUnicode;
const rtl::NoDestructor<BigEndianUnicodeEncoding> gBigEndian;
const rtl::NoDestructor<UTF8Encoding> gUtf8;
}  // namespace

// Default, ASCII and ANSI return one and the same instance, so Convert between any two of them
// copies bytes without decoding.
const Encoding& Encoding::Default() { return *gAnsi; }
const Encoding& Encoding::ASCII() { return *gAnsi; }
const Encoding& Encoding::ANSI() { return *gAnsi; }
const Encoding& Encoding::Unicode() { return *gUnicode; }
const Encoding& Encoding::BigEndianUnicode() { return *gBigEndian; }
const Encoding& Encoding::UTF8() { return *gUtf8; }

// Code pages 1200, 1201 and 65001 select the UTF-16, big-endian UTF-16 and UTF-8 instances. Every
// other number falls back to ANSI.
const Encoding& Encoding::GetEncoding(std::uint32_t codePage) {
    switch (codePage) {
        case 1200: return *gUnicode;
        case 1201: return *gBigEndian;
        case 65001: return *gUtf8;
        default: return *gAnsi;
    }
}

TBytes Encoding::Convert(const Encoding& src, const Encoding& dst, const TBytes& bytes) {
    return Convert(src, dst, bytes, 0, static_cast<int>(bytes.size()));
}

TBytes Encoding::Convert(const Encoding& src, const Encoding& dst, const TBytes& bytes, int index, int count) {
    // Sameness is decided by instance: the same object returns the clamped bytes without decoding
    // them. Otherwise src decodes the range to UTF-16 and dst encodes all of it.
    if (&src == &dst) return ToBytes(Slice(bytes, index, count));
    return dst.GetBytes(src.GetWideString(bytes, index, count));
}

// A negative capacity is taken as zero. The buffer is filled with zero units up to the capacity,
// and the length starts at 0.
WideStringBuilder::WideStringBuilder(int capacity) : FString(static_cast<std::size_t>(std::max(capacity, 0)), u'\0') {}

WideStringBuilder::WideStringBuilder(std::u16string_view value, int capacity) : WideStringBuilder(capacity) {
    Append(value);
}

// The bounds are the capacity, not the length: an index outside 0..capacity-1 gives a zero unit.
char16_t WideStringBuilder::GetChar(int index) const noexcept {
    return (index >= 0 && index < Capacity()) ? FString[index] : u'\0';
}

// Grows only when needed exceeds the spare room, and then to length + needed + half the old
// capacity. Example: capacity 16, length 10 and needed 10 give 28 units, the new ones zero.
void WideStringBuilder::Grow(int needed) {
    if (needed <= Capacity() - FActualLength) return;
    FString.resize(static_cast<std::size_t>(FActualLength) + needed + Capacity() / 2, u'\0');
}

// Grow makes room for value units beyond the current length, which also covers the new length.
// Units between the old and the new length keep what the buffer held, zero if never written.
void WideStringBuilder::SetActualLength(int value) {
    Grow(value);
    FActualLength = value;
}

WideStringBuilder& WideStringBuilder::Append(std::u16string_view value) {
    if (value.empty()) return *this;
    Grow(static_cast<int>(value.size()));
    std::copy(value.begin(), value.end(), FString.begin() + FActualLength);
    FActualLength += static_cast<int>(value.size());
    return *this;
}

// substr clamps count, but a startIndex past the value's end makes substr throw std::out_of_range.
WideStringBuilder& WideStringBuilder::Append(std::u16string_view value, int startIndex, int count) {
    if (count == 0) return *this;
    return Append(value.substr(static_cast<std::size_t>(startIndex), static_cast<std::size_t>(count)));
}

WideStringBuilder& WideStringBuilder::Append(char16_t ch) {
    Grow(1);
    FString[FActualLength++] = ch;
    return *this;
}

// A repeat count of zero or less appends nothing.
WideStringBuilder& WideStringBuilder::Append(char16_t ch, int repeatCount) {
    if (repeatCount <= 0) return *this;
    Grow(repeatCount);
    std::fill_n(FString.begin() + FActualLength, repeatCount, ch);
    FActualLength += repeatCount;
    return *this;
}

WideStringBuilder& WideStringBuilder::Append(const WideStringBuilder* value) {
    if (!value || value->FActualLength == 0) return *this;
    return Append(value->ToString());  // a copy: the value may be this builder, whose buffer may move
}

// index must lie within 0..length. copy_backward moves the tail right by the inserted size, which
// handles the overlap, before the value is copied into the gap.
void WideStringBuilder::Insert(int index, std::u16string_view value) {
    if (value.empty()) return;
    const int n = static_cast<int>(value.size());
    Grow(n);
    std::copy_backward(FString.begin() + index, FString.begin() + FActualLength, FString.begin() + FActualLength + n);
    std::copy(value.begin(), value.end(), FString.begin() + index);
    FActualLength += n;
}

// Replaces each occurrence from left to right. Each search restarts after the text just written,
// so a replacement that contains the old value is not matched again. Example: "aXa" with a
// replaced by ab gives "abXab": a match at 0, then a search from 2 finds 3, then a search from 5
// finds nothing.
void WideStringBuilder::Replace(std::u16string_view oldValue, std::u16string_view newValue) {
    if (oldValue.empty()) return;
    const int oldLen = static_cast<int>(oldValue.size()), newLen = static_cast<int>(newValue.size());
    const auto find = [&](int from) -> int {
        const auto text = std::u16string_view(FString).substr(0, FActualLength);
        const auto p = text.find(oldValue, static_cast<std::size_t>(from));
        return p == std::u16string_view::npos ? -1 : static_cast<int>(p);
    };
    for (int p = find(0); p >= 0; p = find(p + newLen)) {
        // Shorter replacement: write the new text over the start of the match, then shift the tail
        // left.
        if (newLen < oldLen) {
            std::copy(newValue.begin(), newValue.end(), FString.begin() + p);
            std::copy(FString.begin() + p + oldLen, FString.begin() + FActualLength, FString.begin() + p + newLen);
            FActualLength -= oldLen - newLen;
        } else if (newLen > oldLen) {
            std::copy(newValue.begin(), newValue.begin() + oldLen, FString.begin() + p);
            Insert(p + oldLen, newValue.substr(oldLen));
        } else {
            std::copy(newValue.begin(), newValue.end(), FString.begin() + p);
        }
    }
}

}  // namespace core

/*
 * Declares a small vocabulary for raw memory and text. Marshal reads and writes typed values at
 * byte offsets and turns pointers into strings. Encoding and its four subclasses turn text into
 * byte arrays and back. WideStringBuilder assembles UTF-16 text in a growable buffer, and Buffer
 * copies byte ranges. AnsiString holds UTF-8 and WideString holds UTF-16 units. Encoding::Convert
 * goes through UTF-16 unless the source and target are the same instance. The encodings are shared
 * objects reached only through the static accessors.
 */
#pragma once
// One vocabulary for unmanaged memory and text encodings: Marshal, Encoding, WideStringBuilder, Buffer.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace core {

using TBytes = std::vector<std::uint8_t>;
using AnsiString = std::string;  // the process code page, UTF-8
using WideString = std::u16string;

// Blocks of unmanaged memory and typed access at an address plus an offset (native little-endian).
class Marshal {
public:
    // Only static members: no instance can be made.
    Marshal() = delete;

    // A size of zero still yields a one-byte block. Release it with FreeHGlobal or let HGlobalPtr
    // own it.
    static void* AllocHGlobal(std::size_t size);  // EOutOfMemory when the block cannot be had
    static void* ReallocHGlobal(void* p, std::size_t newSize);
    // Frees with std::free, which matches the std::malloc and std::realloc behind the two calls
    // above; null is accepted.
    static void FreeHGlobal(void* p) noexcept { std::free(p); }
    // Memory handed out by the string marshalling below is the string's own buffer: nothing to free.
    static void FreeCoTaskMem(void*) noexcept {}

    // Read and Write go through memcpy, so p + offset need not be aligned for T. T must be
    // trivially copyable, and values keep host byte order.
    template <class T>
    static T Read(const void* p, std::ptrdiff_t offset = 0) noexcept {
        T v;
        std::memcpy(&v, static_cast<const std::uint8_t*>(p) + offset, sizeof v);
        return v;
    }
    template <class T>
    static void Write(void* p, std::ptrdiff_t offset, T value) noexcept {
        std::memcpy(static_cast<std::uint8_t*>(p) + offset, &value, sizeof value);
    }
    // Each named helper fixes T to the width in its name; NativeInt and IntPtr are pointer-sized.
    static std::uint8_t ReadByte(const void* p, std::ptrdiff_t offset = 0) noexcept { return Read<std::uint8_t>(p, offset); }
    static std::int16_t ReadInt16(const void* p, std::ptrdiff_t offset = 0) noexcept { return Read<std::int16_t>(p, offset); }
    static std::int32_t ReadInt32(const void* p, std::ptrdiff_t offset = 0) noexcept { return Read<std::int32_t>(p, offset); }
    static std::int64_t ReadInt64(const void* p, std::ptrdiff_t offset = 0) noexcept { return Read<std::int64_t>(p, offset); }
    static std::intptr_t ReadNativeInt(const void* p, std::ptrdiff_t offset = 0) noexcept {
        return Read<std::intptr_t>(p, offset);
    }
    static void* ReadIntPtr(const void* p, std::ptrdiff_t offset = 0) noexcept { return Read<void*>(p, offset); }
    static void WriteByte(void* p, std::ptrdiff_t offset, std::uint8_t v) noexcept { Write(p, offset, v); }
    static void WriteInt16(void* p, std::ptrdiff_t offset, std::int16_t v) noexcept { Write(p, offset, v); }
    static void WriteInt32(void* p, std::ptrdiff_t offset, std::int32_t v) noexcept { Write(p, offset, v); }
    static void WriteInt64(void* p, std::ptrdiff_t offset, std::int64_t v) noexcept { Write(p, offset, v); }
    static void WriteNativeInt(void* p, std::ptrdiff_t offset, std::intptr_t v) noexcept { Write(p, offset, v); }
    static void WriteIntPtr(void* p, std::ptrdiff_t offset, void* v) noexcept { Write(p, offset, v); }

    // len >= 0: exactly len bytes (units); len < 0: up to the first NUL.
    static AnsiString PtrToStringAnsi(const void* p, std::ptrdiff_t len = -1);
    static WideString PtrToStringUni(const void* p, std::ptrdiff_t len = -1);
    // The string's own NUL-terminated buffer; the caller keeps the string alive and frees nothing.
    static const char* StringToHGlobalAnsi(const AnsiString& s) noexcept { return s.c_str(); }
    // The pointer stays valid only while s lives and is not modified.
    static const char16_t* StringToHGlobalUni(const WideString& s) noexcept { return s.c_str(); }

    // Neither overload checks bounds: the TBytes side must hold startIndex + length bytes.
    static void Copy(const TBytes& source, std::size_t startIndex, void* destination, std::size_t length) noexcept;
    static void Copy(const void* source, TBytes& destination, std::size_t startIndex, std::size_t length) noexcept;
};

// Owns a block from Marshal::AllocHGlobal.
struct HGlobalDeleter {
    void operator()(void* p) const noexcept { Marshal::FreeHGlobal(p); }
};
using HGlobalPtr = std::unique_ptr<void, HGlobalDeleter>;
// Allocates and hands the block to a unique_ptr that frees it with FreeHGlobal. Like AllocHGlobal,
// it throws on failure instead of returning null.
inline HGlobalPtr AllocHGlobalOwned(std::size_t size) { return HGlobalPtr(Marshal::AllocHGlobal(size)); }

// Abstract: each encoding supplies both directions for both string kinds, either whole or by
// range. Range writers throw rather than write past the target array. Range readers clamp the
// requested range to the array.
class Encoding {
public:
    virtual ~Encoding() = default;

    virtual TBytes GetBytes(const AnsiString& chars) const = 0;
    virtual int GetBytes(const AnsiString& chars, int charIndex, int charCount, TBytes& bytes, int byteIndex) const = 0;
    virtual TBytes GetBytes(const WideString& chars) const = 0;
    virtual int GetBytes(const WideString& chars, int charIndex, int charCount, TBytes& bytes, int byteIndex) const = 0;
    virtual AnsiString GetAnsiString(const TBytes& bytes) const = 0;
    virtual AnsiString GetAnsiString(const TBytes& bytes, int index, int count) const = 0;
    virtual WideString GetWideString(const TBytes& bytes) const = 0;
    virtual WideString GetWideString(const TBytes& bytes, int index, int count) const = 0;
    // The defaults assume one byte per character in each direction; the encodings with wider units
    // override them.
    virtual int GetMaxByteCount(int charCount) const { return charCount; }
    virtual int GetMaxCharCount(int byteCount) const { return byteCount; }

    // GetString is the wide decode under another name.
    WideString GetString(const TBytes& bytes) const { return GetWideString(bytes); }
    WideString GetString(const TBytes& bytes, int index, int count) const { return GetWideString(bytes, index, count); }

    // The shared instances; callers never free them.
    static const Encoding& Default();
    static const Encoding& ASCII();
    static const Encoding& ANSI();
    static const Encoding& Unicode();
    static const Encoding& BigEndianUnicode();
    static const Encoding& UTF8();
    static const Encoding& GetEncoding(std::uint32_t codePage);

    // Converts the whole array.
    static TBytes Convert(const Encoding& src, const Encoding& dst, const TBytes& bytes);
    static TBytes Convert(const Encoding& src, const Encoding& dst, const TBytes& bytes, int index, int count);
};

// Bytes are the UTF-8 AnsiString text as it is; wide text is converted to UTF-8 first.
class ANSIEncoding : public Encoding {
public:
    TBytes GetBytes(const AnsiString& chars) const override;
    int GetBytes(const AnsiString& chars, int charIndex, int charCount, TBytes& bytes, int byteIndex) const override;
    TBytes GetBytes(const WideString& chars) const override;
    int GetBytes(const WideString& chars, int charIndex, int charCount, TBytes& bytes, int byteIndex) const override;
    AnsiString GetAnsiString(const TBytes& bytes) const override;
    AnsiString GetAnsiString(const TBytes& bytes, int index, int count) const override;
    WideString GetWideString(const TBytes& bytes) const override;
    WideString GetWideString(const TBytes& bytes, int index, int count) const override;
};

// UTF-16 little-endian.
class UnicodeEncoding : public Encoding {
public:
    TBytes GetBytes(const AnsiString& chars) const override;
    int GetBytes(const AnsiString& chars, int charIndex, int charCount, TBytes& bytes, int byteIndex) const override;
    TBytes GetBytes(const WideString& chars) const override;
    int GetBytes(const WideString& chars, int charIndex, int charCount, TBytes& bytes, int byteIndex) const override;
    AnsiString GetAnsiString(const TBytes& bytes) const override;
    AnsiString GetAnsiString(const TBytes& bytes, int index, int count) const override;
    WideString GetWideString(const TBytes& bytes) const override;
    WideString GetWideString(const TBytes& bytes, int index, int count) const override;
    // Two bytes per UTF-16 unit in each direction. GetMaxCharCount drops an odd trailing byte, as
    // decoding does: 5 bytes give 2.
    int GetMaxByteCount(int charCount) const override { return 2 * charCount; }
    int GetMaxCharCount(int byteCount) const override { return byteCount / 2; }
};

// Overrides only the two range methods. The using-declarations keep the inherited whole-text
// overloads visible, and those call the range methods virtually, so they also run big-endian.
class BigEndianUnicodeEncoding : public UnicodeEncoding {
public:
    using UnicodeEncoding::GetBytes;
    using UnicodeEncoding::GetWideString;
    int GetBytes(const WideString& chars, int charIndex, int charCount, TBytes& bytes, int byteIndex) const override;
    WideString GetWideString(const TBytes& bytes, int index, int count) const override;
};

class UTF8Encoding : public Encoding {
public:
    TBytes GetBytes(const AnsiString& chars) const override;
    int GetBytes(const AnsiString& chars, int charIndex, int charCount, TBytes& bytes, int byteIndex) const override;
    TBytes GetBytes(const WideString& chars) const override;
    int GetBytes(const WideString& chars, int charIndex, int charCount, TBytes& bytes, int byteIndex) const override;
    AnsiString GetAnsiString(const TBytes& bytes) const override;
    AnsiString GetAnsiString(const TBytes& bytes, int index, int count) const override;
    WideString GetWideString(const TBytes& bytes) const override;
    WideString GetWideString(const TBytes& bytes, int index, int count) const override;
    // At most three UTF-8 bytes per UTF-16 unit, since a surrogate pair takes four bytes for two
    // units. GetMaxCharCount keeps the one-to-one default.
    int GetMaxByteCount(int charCount) const override { return 3 * charCount; }
};

// A growable UTF-16 text buffer for assembling SQL.
class WideStringBuilder {
public:
    // capacity is the initial buffer size in units, 16 by default; a negative value counts as
    // zero.
    explicit WideStringBuilder(int capacity = 16);
    // The buffer starts at capacity units and grows if value is longer.
    WideStringBuilder(std::u16string_view value, int capacity);

    char16_t GetChar(int index) const noexcept;
    // Length counts the assembled units; Capacity counts the whole buffer, spare room included.
    int Length() const noexcept { return FActualLength; }
    int Capacity() const noexcept { return static_cast<int>(FString.size()); }
    void SetActualLength(int value);

    WideStringBuilder& Append(std::u16string_view value);
    WideStringBuilder& Append(std::u16string_view value, int startIndex, int count);
    WideStringBuilder& Append(char16_t ch);
    WideStringBuilder& Append(char16_t ch, int repeatCount);
    WideStringBuilder& Append(const WideStringBuilder* value);
    void Insert(int index, std::u16string_view value);
    void Replace(std::u16string_view oldValue, std::u16string_view newValue);
    // Copies only the first Length units; the spare capacity is not part of the text.
    std::u16string ToString() const { return FString.substr(0, FActualLength); }

private:
    void Grow(int needed);

    std::u16string FString;  // its length is the capacity
    // The number of units in use at the start of FString; the rest is spare room.
    int FActualLength = 0;
};

// Static byte copies between raw memory or byte arrays, at given offsets.
class Buffer {
public:
    Buffer() = delete;
    // Copies with memmove, so the two ranges may overlap, as when shifting within one array.
    // Offsets are not checked against any size.
    static void BlockCopy(const void* src, std::size_t srcOffset, void* dst, std::size_t dstOffset,
                          std::size_t count) noexcept {
        if (count) std::memmove(static_cast<std::uint8_t*>(dst) + dstOffset,
                                static_cast<const std::uint8_t*>(src) + srcOffset, count);
    }
    // The array form checks nothing either: both arrays must hold offset + count bytes.
    static void BlockCopy(const TBytes& src, std::size_t srcOffset, TBytes& dst, std::size_t dstOffset,
                          std::size_t count) noexcept {
        BlockCopy(src.data(), srcOffset, dst.data(), dstOffset, count);
    }
    // Unchecked indexing, the same as operator[] on the vector.
    static std::uint8_t GetByte(const TBytes& array, std::size_t index) noexcept { return array[index]; }
    static void SetByte(TBytes& array, std::size_t index, std::uint8_t value) noexcept { array[index] = value; }
};

}  // namespace core

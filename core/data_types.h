#pragma once
// Data-type codes of fields, attributes and parameters, and the bytes each takes in a record buffer.

#include <cstdint>

namespace core {

using TDataType = std::uint16_t;

constexpr TDataType dtUnknown = 0;
constexpr TDataType dtString = 1;             // ANSI text inline, NUL-terminated
constexpr TDataType dtExtString = 2;          // pointer to ANSI text in the string heap
constexpr TDataType dtWideString = 3;         // UTF-16 text inline, NUL-terminated, even offset
constexpr TDataType dtExtWideString = 4;      // pointer to UTF-16 text in the string heap
constexpr TDataType dtFixedString = 5;        // parameters only
constexpr TDataType dtFixedWideString = 6;    // parameters only
constexpr TDataType dtInt8 = 7;               // 2-byte slot, low byte
constexpr TDataType dtInt16 = 8;
constexpr TDataType dtInt32 = 9;
constexpr TDataType dtInt64 = 10;
constexpr TDataType dtUInt8 = 11;             // 2-byte slot, low byte
constexpr TDataType dtUInt16 = 12;
constexpr TDataType dtUInt32 = 13;
constexpr TDataType dtUInt64 = 14;
constexpr TDataType dtSingle = 15;
constexpr TDataType dtFloat = 16;
constexpr TDataType dtExtended = 17;          // 10-byte x87 extended
constexpr TDataType dtMoney = 18;
constexpr TDataType dtCurrency = 19;          // value x 10,000 in 64 bits
constexpr TDataType dtBCD = 20;               // rtl::TBcd, 34 bytes
constexpr TDataType dtDate = 21;              // date-time double, time part zero
constexpr TDataType dtTime = 22;              // date-time double, date part zero
constexpr TDataType dtDateTime = 23;          // date-time double
constexpr TDataType dtSQLTimeStamp = 24;      // rtl::TSQLTimeStamp, 16 bytes
constexpr TDataType dtSQLTimeStampOffset = 25;  // rtl::TSQLTimeStampOffset, 20 bytes
constexpr TDataType dtBoolean = 26;           // 16-bit, non-zero is true
constexpr TDataType dtBytes = 27;             // Length significant bytes, inline
constexpr TDataType dtVarBytes = 28;          // 16-bit length word, then the bytes, inline
constexpr TDataType dtExtVarBytes = 29;       // pointer to a heap buffer: length word, bytes
constexpr TDataType dtBlob = 30;              // blob handle (bytes)
constexpr TDataType dtMemo = 31;              // blob handle (ANSI text)
constexpr TDataType dtWideMemo = 32;          // blob handle (UTF-16 text)
constexpr TDataType dtVariant = 33;           // TVariantObject handle
constexpr TDataType dtObject = 34;
constexpr TDataType dtReference = 35;
constexpr TDataType dtArray = 36;
constexpr TDataType dtTable = 37;
constexpr TDataType dtGuid = 38;              // 38 ANSI characters and a NUL
constexpr TDataType dtCursor = 39;

// Heap pointers and object handles live in pointer-sized slots of the record buffer.
constexpr int kPointerSlotSize = static_cast<int>(sizeof(void*));

// Bytes a value of the code takes in a record buffer; size is the field's declared length.
constexpr int DataTypeBufferSize(TDataType dataType, int size) noexcept {
    switch (dataType) {
        case dtString: return size + 1;
        case dtWideString: return (size + 1) * 2;
        case dtExtString:
        case dtExtWideString:
        case dtExtVarBytes:
        case dtBlob:
        case dtMemo:
        case dtWideMemo:
        case dtVariant:
        case dtObject:
        case dtReference:
        case dtArray:
        case dtTable:
            return kPointerSlotSize;
        case dtInt8:
        case dtInt16:
        case dtUInt8:
        case dtUInt16:
        case dtBoolean:
            return 2;
        case dtInt32:
        case dtUInt32:
        case dtSingle:
            return 4;
        case dtInt64:
        case dtUInt64:
        case dtFloat:
        case dtMoney:
        case dtCurrency:
        case dtDate:
        case dtTime:
        case dtDateTime:
            return 8;
        case dtExtended: return 10;
        case dtBCD: return 34;
        case dtSQLTimeStamp: return 16;
        case dtSQLTimeStampOffset: return 20;
        case dtBytes: return size + 1;
        case dtVarBytes: return size + 2;
        case dtGuid: return 39;
        default: return 4;  // dtUnknown, dtFixedString, dtFixedWideString, dtCursor and codes above 39
    }
}

constexpr bool IsTextDataType(TDataType dataType) noexcept {
    return dataType >= dtString && dataType <= dtExtWideString;
}

// Object-like codes: a path inside a structured value may step through them.
constexpr bool IsObjectLikeDataType(TDataType dataType) noexcept {
    return dataType == dtObject || dataType == dtReference || dataType == dtArray || dataType == dtTable;
}

}  // namespace core

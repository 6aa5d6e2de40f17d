#pragma once
// The storage behind a blob value: the bytes kept in a chain of separately allocated pieces.

#include <cstdint>

#include "core/shared_object.h"

namespace core {

// Header of one piece; the piece's data bytes follow directly at piece + sizeof(TPieceHeader).
struct TPieceHeader {
    std::uintptr_t Blob;  // identity of the owning storage; 0 while not linked into a chain
    std::int32_t Size;    // capacity in bytes
    std::int32_t Used;    // bytes of data, 0 to Size
    TPieceHeader* Prev;
    TPieceHeader* Next;
    std::uint16_t Test;   // not used by the storage
};
using PPieceHeader = TPieceHeader*;

inline std::uint8_t* PieceData(PPieceHeader piece) noexcept {
    return reinterpret_cast<std::uint8_t*>(piece) + sizeof(TPieceHeader);
}

// A full default piece: its data plus the header of the original 32-bit layout fill 64 KiB.
constexpr std::int32_t kDefaultPieceSize = 65514;

class TVxBlobData : public TSharedObject {
public:
    TVxBlobData() = default;
    ~TVxBlobData() override;
    const char* ClassName() const noexcept override { return "TVxBlobData"; }

    virtual std::int32_t GetSize() const noexcept;
    std::int32_t GetDataSize() const noexcept { return GetSize(); }
    // Shrinks by truncation; grows by one zero-filled piece of the missing size.
    virtual void SetSize(std::int32_t newSize);
    virtual void Clear() noexcept;
    // Keeps the pieces allocated; later pieces become empty.
    virtual void Truncate(std::int32_t newSize) noexcept;
    // Count 0 reads to the end; returns the bytes copied.
    virtual std::int32_t Read(std::int32_t position, std::int32_t count, void* dest) const;
    // A position beyond the size appends at the end.
    virtual void Write(std::int32_t position, std::int32_t count, const void* source);

    bool IsEmpty() const noexcept { return FFirstPiece == nullptr || FFirstPiece->Used == 0; }
    bool IsNull() const noexcept { return FIsNull && IsEmpty(); }
    bool NullFlag() const noexcept { return FIsNull; }
    void SetNullFlag(bool value) noexcept { FIsNull = value; }

    void Compress();
    void Defrag(std::int32_t pieceSize = 0);
    // Dest takes over this storage's pieces and null state; this one keeps the same bytes in
    // one new piece.
    void CopyTo(TVxBlobData* dest);

    PPieceHeader FirstPiece() const noexcept { return FFirstPiece; }
    std::int32_t PieceSize() const noexcept { return FPieceSize; }
    void SetPieceSize(std::int32_t value) noexcept { FPieceSize = value; }
    int PieceCount() const noexcept;
    std::uintptr_t Identity() const noexcept { return reinterpret_cast<std::uintptr_t>(this); }

    // Piece primitives.
    static void AllocPiece(PPieceHeader& piece, std::int32_t size);
    void ReallocPiece(PPieceHeader& piece, std::int32_t newSize);
    void FreePiece(PPieceHeader piece) noexcept;
    void AppendPiece(PPieceHeader piece) noexcept;
    void DeletePiece(PPieceHeader piece);
    void CompressPiece(PPieceHeader& piece);

    // Line-break conversion of the whole value into a newly built chain. The 8-bit forms keep
    // every UTF-8 character inside one piece; the UTF-16 forms keep surrogate pairs together.
    void AddCRString();
    void RemoveCRString();
    void AddCRUnicode();
    void RemoveCRUnicode();

    // Views between UTF-16 content and its ANSI (UTF-8) form, computed across piece boundaries.
    // A position inside a character or beyond the data raises "Invalid BLOB position".
    std::int32_t GetSizeAnsi() const;                                  // of UTF-16 content
    std::int32_t GetSizeUni() const;                                   // of 8-bit content
    std::int32_t TranslatePositionToAnsi(std::int32_t position) const;  // ANSI view -> UTF-16 storage
    std::int32_t TranslatePositionToUni(std::int32_t position) const;   // UTF-16 view -> 8-bit storage
    // The largest character boundary at or below the view position, as (storage offset); exact
    // reports whether the position itself is a boundary. Positions beyond the view clamp to the end.
    std::int32_t FloorPositionToAnsi(std::int32_t position, bool& exact) const;
    std::int32_t FloorPositionToUni(std::int32_t position, bool& exact) const;

protected:
    void ReplaceChain(PPieceHeader first) noexcept;

    bool FIsNull = true;
    PPieceHeader FFirstPiece = nullptr;
    std::int32_t FPieceSize = kDefaultPieceSize;
};

}  // namespace core

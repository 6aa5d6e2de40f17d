#pragma once
// Blob values: a piece storage with an optional rollback copy, text and byte views, streams.

#include <cstdint>
#include <string>

#include "core/blob_data.h"
#include "rtl/text.h"
#include "rtl/variant.h"

namespace rtl {
class TStream;
}

namespace core {

class TBlob : public TSharedObject {
public:
    explicit TBlob(bool isUnicode = false);
    ~TBlob() override;
    const char* ClassName() const noexcept override { return "TBlob"; }

    // "Invalid BLOB" once the blob is destroyed.
    void CheckValid() const;

    virtual TBlob* CreateClone();
    virtual TVxBlobData* CreateBlobData();
    // A database blob fetches its value here when that is still due.
    virtual void CheckValue() {}
    virtual void SaveToRollback();
    virtual std::int32_t GetSize();
    virtual void SetSize(std::int32_t newSize);
    virtual void SetIsUnicode(bool value);
    virtual std::int32_t GetSizeAnsi();
    virtual std::int32_t GetSizeUni();
    // A database blob releases its server resources here.
    virtual void FreeBlob() {}
    virtual std::int32_t Read(std::int32_t position, std::int32_t count, void* dest);
    virtual void Write(std::int32_t position, std::int32_t count, const void* source);
    virtual void Clear();
    virtual void Truncate(std::int32_t newSize);
    virtual void Defrag(std::int32_t minPieceSize = 0);
    virtual void LoadFromStream(rtl::TStream& stream);
    virtual void SaveToStream(rtl::TStream& stream);
    virtual void Commit();
    virtual void Cancel();

    // A new reference (count 1) owned by the caller. FromRollback shares the rollback copy when
    // there is one; CloneData shares the current value; otherwise the clone is empty.
    TBlob* Clone(bool fromRollback = false, bool cloneData = true);
    TVxBlobData* GetData() const noexcept { return FData; }
    void SetData(TVxBlobData* value);

    bool IsEmpty();
    bool IsNull();
    void Compress();
    void AddCR();
    void RemoveCR();

    std::int32_t TranslatePositionToAnsi(std::int32_t position);
    std::int32_t TranslatePositionToUni(std::int32_t position);

    // Piece primitives on the current storage, for database blobs that fill it directly.
    void AllocPiece(PPieceHeader& piece, std::int32_t size) { TVxBlobData::AllocPiece(piece, size); }
    void ReallocPiece(PPieceHeader& piece, std::int32_t size) { FData->ReallocPiece(piece, size); }
    void FreePiece(PPieceHeader piece) { FData->FreePiece(piece); }
    void AppendPiece(PPieceHeader piece) { FData->AppendPiece(piece); }
    void DeletePiece(PPieceHeader piece) { FData->DeletePiece(piece); }
    void CompressPiece(PPieceHeader& piece) { FData->CompressPiece(piece); }
    PPieceHeader FirstPiece() const noexcept { return FData->FirstPiece(); }

    // Text and byte views.
    std::u16string GetAsString() { return GetAsWideString(); }
    void SetAsString(std::u16string_view value) { SetAsWideString(value); }
    rtl::AnsiString GetAsAnsiString();
    void SetAsAnsiString(std::string_view value);
    std::u16string GetAsWideString();
    void SetAsWideString(std::u16string_view value);
    rtl::TBytes GetAsBytes();
    void SetAsBytes(const rtl::TBytes& value);

    void LoadFromFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName);
    void Assign(TBlob* source);

    bool IsUnicode() const noexcept { return FIsUnicode; }
    std::int32_t PieceSize() const noexcept { return FData->PieceSize(); }
    void SetPieceSize(std::int32_t value) noexcept { FData->SetPieceSize(value); }
    bool RollbackEnabled() const noexcept { return FNeedRollback; }
    void SetRollbackEnabled(bool value) noexcept { FNeedRollback = value; }
    void EnableRollback() noexcept { FNeedRollback = true; }
    bool CanRollback() const noexcept { return FRollback != nullptr; }
    // "Blob must be in cached mode" outside cached mode.
    void CheckCached() const;
    bool GetUseRollback() const noexcept { return FStoredData != nullptr; }
    void SetUseRollback(bool value) noexcept;

protected:
    // For blob classes with their own storage class: adopts data, which holds one reference.
    TBlob(bool isUnicode, TVxBlobData* data);
    // Saves the value once before the first change in cached mode.
    void CheckRollback();

    TVxBlobData* FData = nullptr;  // one reference held
    bool FIsUnicode;
    bool FNeedRollback = false;
    TVxBlobData* FRollback = nullptr;    // one reference held
    TVxBlobData* FStoredData = nullptr;  // set only while the rollback copy is shown
    std::uint8_t Test = kLiveMarker;

    static constexpr std::uint8_t kLiveMarker = 0xDD;
};

// The blob class that the record storage creates for blob fields.
class TCompressedBlob : public TBlob {
public:
    using TBlob::TBlob;
    const char* ClassName() const noexcept override { return "TCompressedBlob"; }
};

// Holds the value of a dtVariant field.
class TVariantObject : public TSharedObject {
public:
    const char* ClassName() const noexcept override { return "TVariantObject"; }
    rtl::Variant Value;
};

}  // namespace core

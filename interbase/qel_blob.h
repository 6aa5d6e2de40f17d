#pragma once
// A blob value backed by a blob of the database: read into the value's pieces through the client,
// or written from them as a new blob.

#include <ibase.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/blob.h"

namespace ib {

class TClientCharset;
class TGDS;
class TGDSConnection;
class TGDSTransaction;

class TQelBlob : public core::TCompressedBlob {
public:
    // A non-Unicode blob over copies of the two handles; the client is the first one loaded.
    TQelBlob(isc_db_handle dbHandle, isc_tr_handle trHandle);
    // Keeps both objects; the handles are copied from them when both are given.
    TQelBlob(TGDSConnection* connection, TGDSTransaction* transaction, bool isUnicode);
    ~TQelBlob() override;
    const char* ClassName() const noexcept override { return "TQelBlob"; }

    void Disconnect() override;
    core::TBlob* CreateClone() override;
    void CheckValue() override;
    std::int32_t GetSize() override;
    std::int32_t GetSizeAnsi() override;
    void FreeBlob() override;
    std::int32_t Read(std::int32_t position, std::int32_t count, void* dest) override;
    void Write(std::int32_t position, std::int32_t count, const void* source) override;
    void Clear() override;
    void Truncate(std::int32_t newSize) override;

    void AllocBlob(bool read);
    void CloseBlob();
    void GetBlobInfo();
    // Reads the whole value into the pieces.
    void ReadBlob();
    // Stores the pieces as a new server blob, which gives the blob its new id.
    void WriteBlob();
    std::uint32_t LengthBlob();

    void CheckAlloc() const;
    void CheckInfo();
    bool IsInit() const noexcept { return FID.gds_quad_high != 0 || FID.gds_quad_low != 0; }

    ISC_QUAD* GetIDPtr() noexcept { return &FID; }
    ISC_QUAD GetID() const noexcept { return FID; }
    void SetID(const ISC_QUAD& value);
    isc_blob_handle GetHandle() const noexcept { return FHandle; }
    // An adopted handle is not closed by this object.
    void SetHandle(isc_blob_handle value);
    isc_db_handle GetDbHandle() const noexcept { return FDbHandle; }
    void SetDbHandle(isc_db_handle value) noexcept { FDbHandle = value; }
    isc_tr_handle GetTrHandle() const noexcept { return FTrHandle; }
    void SetTrHandle(isc_tr_handle value) noexcept { FTrHandle = value; }
    TGDSConnection* GetConnection() const noexcept { return FConnection; }
    void SetConnection(TGDSConnection* value);
    TGDSTransaction* GetTransaction() const noexcept { return FTransaction; }
    void SetTransaction(TGDSTransaction* value);

    std::int32_t GetSubType() const noexcept { return FSubType; }
    void SetSubType(std::int32_t value) noexcept;
    void SetConversionSubType(std::int32_t value) noexcept;
    std::int32_t GetCharsetID() const noexcept { return FCharsetID; }
    void SetCharsetID(std::int32_t value) noexcept;
    void SetConversionCharsetID(std::int32_t value) noexcept;
    bool GetStreamed() const noexcept { return FStreamed; }
    void SetStreamed(bool value);
    bool GetCached() const noexcept { return FCached; }
    void SetCached(bool value);
    bool GetNeedReadBlob() const noexcept { return FNeedReadBlob; }
    // The form of a text blob's value for the client: the connection's character set, into which the value is
    // converted both ways where it is another than the driver's (null: the bytes as they are).
    void SetClientCharset(std::shared_ptr<const TClientCharset> value) noexcept { FClientCharset = std::move(value); }
    void SetNeedReadBlob(bool value) noexcept { FNeedReadBlob = value; }

    std::uint32_t BlobLength() const noexcept { return FBlobLength; }
    std::uint32_t NumSegments() const noexcept { return FNumSegments; }
    std::uint16_t MaxSegmentSize() const noexcept { return FMaxSegmentSize; }
    // The blob parameter buffer for the current settings (empty: the client's defaults).
    const std::vector<std::uint8_t>& GetBPB();

    TGDS& GetGDS() const;

private:
    void CheckDatabase();
    void CheckTransaction();
    void RefreshHandles() {
        CheckDatabase();
        CheckTransaction();
    }
    void BuildBPB();
    void Check(ISC_STATUS status);
    void WriteSegments();
    // The value's text is converted from the client's character set: it is read whole.
    bool ConvertsText() const noexcept;

    ISC_QUAD FID{};
    isc_blob_handle FHandle = 0;
    ISC_STATUS_ARRAY FStatusVector{};
    isc_db_handle FDbHandle = 0;
    isc_tr_handle FTrHandle = 0;
    TGDSConnection* FConnection = nullptr;
    TGDSTransaction* FTransaction = nullptr;
    bool FDbHandleChecked = false;
    bool FTrHandleChecked = false;
    bool FInfoReaded = false;
    std::uint32_t FBlobLength = 0;
    std::uint32_t FNumSegments = 0;
    std::uint16_t FMaxSegmentSize = 0;
    bool FNativeHandle = false;
    // Segments were read from the open handle, which cannot go back to the start of the value.
    bool FSegmentsTaken = false;
    bool FCached = true;
    std::vector<std::uint8_t> FBPB;
    bool FParamsChanged = true;
    bool FStreamed = false;
    bool FSubTypeChanged = false;
    bool FConversionSubTypeChanged = false;
    std::int32_t FSubType = 0;
    std::int32_t FCharsetID = -1;
    std::int32_t FConversionSubType = 0;
    std::int32_t FConversionCharsetID = -1;
    bool FNeedReadBlob = false;
    std::shared_ptr<const TClientCharset> FClientCharset;
};

}  // namespace ib

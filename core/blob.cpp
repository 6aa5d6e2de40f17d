/*
 * Keeps a blob value as shared, reference-counted piece storage, with an optional second storage
 * holding the value as it was before the first change. When rollback is enabled (cached mode), the
 * first Write, Truncate, Clear or CR edit copies the value into FRollback, Commit drops that copy
 * and Cancel makes it current again. SetUseRollback can show the rollback copy for reading by
 * swapping it into FData and parking the current value in FStoredData. The text, byte, stream and
 * file views are all built on Read, Write and Clear.
 */
#include "core/blob.h"

#include <algorithm>
#include <vector>

#include "core/ax_consts.h"
#include "core/field_desc.h"
#include "rtl/exceptions.h"
#include "rtl/streams.h"

namespace core {

TBlob::TBlob(bool isUnicode) : FIsUnicode(isUnicode) { FData = TBlob::CreateBlobData(); }

TBlob::TBlob(bool isUnicode, TVxBlobData* data) : FData(data), FIsUnicode(isUnicode) {
    MemDataAssert(data != nullptr);
}

TBlob::~TBlob() {
    // Clears the live marker that CheckValid tests.
    Test = 0;
    // Swapping back first means each storage is freed exactly once under its proper role.
    if (FStoredData) {
        // A reading view left on: the current value is the put-aside storage.
        FData = FStoredData;
        FStoredData = nullptr;
    }
    TVxBlobData* data = FData;
    TVxBlobData* rollback = FRollback;
    FData = nullptr;
    FRollback = nullptr;
    // Each free is wrapped on its own so a failure in one neither stops the other nor escapes the
    // destructor.
    rtl::IgnoreExceptions([&] { TSharedObject::Free(data); });
    rtl::IgnoreExceptions([&] { TSharedObject::Free(rollback); });
}

void TBlob::CheckValid() const {
    if (Test != kLiveMarker) throw rtl::Exception(std::u16string(CoreMessageText(SInvalidBlob)));
}

TBlob* TBlob::CreateClone() { return new TBlob(FIsUnicode); }

TVxBlobData* TBlob::CreateBlobData() { return new TVxBlobData(); }

TBlob* TBlob::Clone(bool fromRollback, bool cloneData) {
    // SharedRef releases the clone if SetData throws below.
    SharedRef<TBlob> clone(CreateClone());
    if (fromRollback) {
        const bool saved = GetUseRollback();
        // This shows the rollback copy through GetData; with no copy the flag changes nothing and
        // the current value is shared instead.
        SetUseRollback(true);
        try {
            clone->SetData(GetData());
        } catch (...) {
            // The view is restored on both paths so this blob never stays switched after a clone.
            SetUseRollback(saved);
            throw;
        }
        SetUseRollback(saved);
    } else if (cloneData) {
        clone->SetData(GetData());
    }
    return clone.release();
}

void TBlob::SetData(TVxBlobData* value) {
    // Returning early on the same pointer stops the Free below from releasing the storage being
    // kept.
    if (value == FData) return;
    MemDataAssert(!GetUseRollback());
    MemDataAssert(value != nullptr);
    TVxBlobData* old = FData;
    FData = value;
    // The new reference is taken before the old one is freed, so the value survives even when old
    // and value share owners.
    value->AddRef();
    TSharedObject::Free(old);
}

void TBlob::CheckCached() const {
    if (!FNeedRollback) throw rtl::Exception(std::u16string(CoreMessageText(SBlobMustBeCached)));
}

void TBlob::CheckRollback() {
    // Only the first change after a Commit or Cancel saves a copy; later changes go on the current
    // storage.
    if (FNeedRollback && !FRollback) SaveToRollback();
}

void TBlob::SaveToRollback() {
    CheckCached();
    SharedRef<TVxBlobData> rollback(CreateBlobData());
    FData->CopyTo(rollback.get());
    FRollback = rollback.release();
}

void TBlob::Commit() {
    TVxBlobData* rollback = FRollback;
    FRollback = nullptr;
    TSharedObject::Free(rollback);
}

void TBlob::Cancel() {
    if (!FRollback) return;
    TVxBlobData* old = FData;
    // The saved value becomes current, so the changes since the first save are discarded.
    FData = FRollback;
    FRollback = nullptr;
    TSharedObject::Free(old);
}

void TBlob::SetUseRollback(bool value) noexcept {
    if (value) {
        // Switching on is a no-op without a rollback copy or when the copy is already shown.
        if (!FStoredData && FRollback) {
            FStoredData = FData;
            FData = FRollback;
        }
    } else if (FStoredData) {
        FData = FStoredData;
        FStoredData = nullptr;
    }
}

std::int32_t TBlob::GetSize() { return FData->GetSize(); }

void TBlob::SetSize(std::int32_t newSize) { FData->SetSize(newSize); }

std::int32_t TBlob::Read(std::int32_t position, std::int32_t count, void* dest) {
    CheckValid();
    CheckValue();
    return FData->Read(position, count, dest);
}

void TBlob::Write(std::int32_t position, std::int32_t count, const void* source) {
    CheckValid();
    CheckRollback();
    FData->Write(position, count, source);
}

void TBlob::Truncate(std::int32_t newSize) {
    CheckRollback();
    FData->Truncate(newSize);
}

void TBlob::Clear() {
    // A null value is cleared without saving a rollback copy, and only when it still holds pieces.
    if (!IsNull()) {
        CheckRollback();
        FData->Clear();
    } else if (FData->FirstPiece()) {
        FData->Clear();
    }
}

bool TBlob::IsEmpty() {
    CheckValue();
    return FData->IsEmpty();
}

bool TBlob::IsNull() {
    CheckValue();
    return FData->IsNull();
}

void TBlob::Compress() { FData->Compress(); }

void TBlob::Defrag(std::int32_t minPieceSize) { FData->Defrag(minPieceSize); }

void TBlob::AddCR() {
    CheckValid();
    CheckValue();
    CheckRollback();
    if (FIsUnicode)
        FData->AddCRUnicode();
    else
        FData->AddCRString();
}

void TBlob::RemoveCR() {
    CheckValid();
    CheckValue();
    CheckRollback();
    if (FIsUnicode)
        FData->RemoveCRUnicode();
    else
        FData->RemoveCRString();
}

void TBlob::SetIsUnicode(bool value) {
    if (value == FIsUnicode) return;
    // A non-empty value cannot change encoding, because its bytes would be read under the other
    // one.
    if (GetSize() > 0) DataError(CoreMessageText(SCannotChangeIsUnicode));
    FIsUnicode = value;
}

std::int32_t TBlob::GetSizeAnsi() {
    MemDataAssert(FIsUnicode);
    return FData->GetSizeAnsi();
}

std::int32_t TBlob::GetSizeUni() {
    MemDataAssert(!FIsUnicode);
    return FData->GetSizeUni();
}

std::int32_t TBlob::TranslatePositionToAnsi(std::int32_t position) {
    MemDataAssert(FIsUnicode);
    return FData->TranslatePositionToAnsi(position);
}

std::int32_t TBlob::TranslatePositionToUni(std::int32_t position) {
    MemDataAssert(!FIsUnicode);
    return FData->TranslatePositionToUni(position);
}

// ---- views

std::u16string TBlob::GetAsWideString() {
    // Non-Unicode storage is treated as UTF-8 bytes and converted.
    if (!FIsUnicode) {
        const rtl::TBytes bytes = GetAsBytes();
        return rtl::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    const std::int32_t size = GetSize();
    // Storage is in bytes and the string in UTF-16 units, so 5 bytes give 3 units, rounding up.
    std::u16string s(static_cast<std::size_t>((size + 1) / 2), u'\0');
    if (size > 0) Read(0, 0, s.data());
    return s;
}

void TBlob::SetAsWideString(std::u16string_view value) {
    if (!FIsUnicode) {
        const std::string ansi = rtl::Utf16ToUtf8(value);
        SetAsBytes(rtl::TBytes(ansi.begin(), ansi.end()));
        return;
    }
    Clear();
    // value.size() is in UTF-16 units, so it is doubled to a byte count.
    Write(0, static_cast<std::int32_t>(value.size() * 2), value.data());
}

rtl::AnsiString TBlob::GetAsAnsiString() {
    if (FIsUnicode) return rtl::Utf16ToUtf8(GetAsWideString());
    const std::int32_t size = GetSize();
    std::string s(static_cast<std::size_t>(size), '\0');
    if (size > 0) Read(0, 0, s.data());
    return s;
}

void TBlob::SetAsAnsiString(std::string_view value) {
    if (FIsUnicode) {
        SetAsWideString(rtl::Utf8ToUtf16(value));
        return;
    }
    Clear();
    Write(0, static_cast<std::int32_t>(value.size()), value.data());
}

rtl::TBytes TBlob::GetAsBytes() {
    const std::int32_t size = GetSize();
    rtl::TBytes bytes(static_cast<std::size_t>(size));
    if (size > 0) Read(0, 0, bytes.data());
    return bytes;
}

void TBlob::SetAsBytes(const rtl::TBytes& value) {
    Clear();
    Write(0, static_cast<std::int32_t>(value.size()), value.data());
}

// ---- streams

void TBlob::LoadFromStream(rtl::TStream& stream) {
    Clear();
    const std::int64_t size = stream.GetSize();
    if (size <= 0) return;
    stream.SetPosition(0);
    // A piece size of 0 would never advance, so it is raised to 1; with 1000 and a 2500-byte
    // stream the writes are 1000, 1000 and 500.
    const std::int32_t chunk = std::max<std::int32_t>(PieceSize(), 1);
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(chunk));
    std::int64_t position = 0;
    while (position < size) {
        const auto want = static_cast<std::int32_t>(std::min<std::int64_t>(chunk, size - position));
        const std::int32_t got = stream.Read(buffer.data(), want);
        if (got <= 0) break;  // the stream delivered less than it announced
        Write(static_cast<std::int32_t>(position), got, buffer.data());
        position += got;
    }
}

void TBlob::SaveToStream(rtl::TStream& stream) {
    // The stream is emptied first so that a longer earlier content leaves no trailing bytes.
    stream.SetSize(0);
    stream.SetPosition(0);
    const std::int32_t size = GetSize();
    if (size <= 0) return;
    const std::int32_t chunk = std::max<std::int32_t>(PieceSize(), 1);
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(chunk));
    std::int32_t position = 0;
    while (position < size) {
        // A short or zero read ends the loop rather than repeating at the same position.
        const std::int32_t n = Read(position, std::min(chunk, size - position), buffer.data());
        if (n <= 0) break;
        stream.WriteBuffer(buffer.data(), n);
        position += n;
    }
}

void TBlob::LoadFromFile(const std::string& fileName) {
    rtl::TFileStream stream(fileName, rtl::fmOpenRead);
    LoadFromStream(stream);
}

void TBlob::SaveToFile(const std::string& fileName) {
    rtl::TFileStream stream(fileName, rtl::fmCreate);
    SaveToStream(stream);
}

void TBlob::Assign(TBlob* source) {
    // Clear runs first so that SetIsUnicode sees no content and can switch the flag without
    // raising.
    Clear();
    SetIsUnicode(source->FIsUnicode);
    constexpr std::int32_t kChunk = 65536;
    std::vector<std::uint8_t> buffer(kChunk);
    std::int32_t position = 0;
    for (;;) {
        // Copies in 64 KiB steps until the source reports no more bytes, so it never needs the
        // source size up front.
        const std::int32_t n = source->Read(position, kChunk, buffer.data());
        if (n <= 0) break;
        Write(position, n, buffer.data());
        position += n;
    }
}

}  // namespace core

/*
 * Moves a blob value between the pieces of TCompressedBlob and a server blob, through the client
 * library held by a TGDS. For reads, the blob is opened by its id (AllocBlob with read) and its
 * length and segment limits are loaded (GetBlobInfo). Then either every segment is copied into
 * pieces (ReadBlob), or, for an uncached value, segments are fetched straight into the caller's
 * memory (Read); text may become UTF-8 or UTF-16 on the way. For writes, a new blob with a new id
 * is created and the pieces are sent as segments (WriteBlob). The handle, info and id flags are
 * shared state: CloseBlob resets the handle-related ones, and the setters of id, handle, type or
 * charset invalidate them so the next call reopens or rebuilds.
 */
#include "interbase/qel_blob.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "interbase/client_charset.h"
#include "interbase/client_error.h"
#include "interbase/client_library.h"
#include "interbase/client_messages.h"
#include "interbase/gds_connection.h"
#include "interbase/gds_transaction.h"
#include "interbase/text_marshal.h"
#include "rtl/exceptions.h"

namespace ib {

namespace {

constexpr ISC_STATUS kSegment = 335544366;  // a partial segment: more of it follows
// Status the client returns from a segment read once nothing is left; ReadBlob and Read end their
// loops on it instead of treating it as an error.
constexpr ISC_STATUS kSegStrEof = 335544367;
// The segment length parameter is an unsigned short, so each request and each written segment is
// capped at this many bytes.
constexpr int kMaxSegment = 65535;

// Frees a piece that was not appended to a chain.
struct PieceGuard {
    // The blob whose FreePiece releases the piece; the guard must not outlive it.
    core::TBlob& blob;
    // Set to null once the piece is handed to AppendPiece or swapped away, so the destructor frees
    // only what no chain owns.
    core::PPieceHeader piece = nullptr;
    ~PieceGuard() {
        if (piece) blob.FreePiece(piece);
    }
};

// High surrogates begin a UTF-16 pair; WriteSegments holds such a unit back so a pair is never
// split across two segments.
bool IsHighSurrogate(char16_t c) noexcept { return c >= 0xD800 && c <= 0xDBFF; }

}  // namespace

// Connection and transaction stay null, so the handle copies are never refreshed from them and
// GetGDS falls back to the global list.
TQelBlob::TQelBlob(isc_db_handle dbHandle, isc_tr_handle trHandle)
    : TCompressedBlob(false), FDbHandle(dbHandle), FTrHandle(trHandle) {}

// Closing can raise through Check, and a destructor must not let that escape.
TQelBlob::~TQelBlob() {
    rtl::IgnoreExceptions([this] { FreeBlob(); });
}

// With either object missing, the handles stay zero until SetConnection or SetTransaction, or
// until the first CheckDatabase or CheckTransaction copies them from whichever object is set.
TQelBlob::TQelBlob(TGDSConnection* connection, TGDSTransaction* transaction, bool isUnicode)
    : TCompressedBlob(isUnicode), FConnection(connection), FTransaction(transaction) {
    if (connection && transaction) {
        FDbHandle = connection->GetDatabaseHandle();
        FTrHandle = transaction->GetTransactionHandle();
    }
}

// Clearing the checked flag makes the next RefreshHandles copy the handle again; a null connection
// leaves the old copy in place.
void TQelBlob::SetConnection(TGDSConnection* value) {
    FConnection = value;
    FDbHandleChecked = false;
    if (value) FDbHandle = value->GetDatabaseHandle();
}

void TQelBlob::SetTransaction(TGDSTransaction* value) {
    FTransaction = value;
    FTrHandleChecked = false;
    if (value) FTrHandle = value->GetTransactionHandle();
}

// Prefers the connection's client. Without a connection, or when it has none, the global list is
// asked, and the call raises when that finds none either.
TGDS& TQelBlob::GetGDS() const {
    TGDS* gds = FConnection ? FConnection->GDS() : nullptr;
    if (!gds) gds = GDSList().FindGDS(u"");
    if (!gds) RaiseError(u"Client library is not loaded");
    return *gds;
}

// The handle copies follow the connection and transaction until the blob first uses them.
void TQelBlob::CheckDatabase() {
    if (!FDbHandleChecked && FConnection) FDbHandle = FConnection->GetDatabaseHandle();
    // Once checked, later changes on the connection do not reach FDbHandle until SetConnection
    // clears the flag.
    FDbHandleChecked = true;
}

void TQelBlob::CheckTransaction() {
    if (!FTrHandleChecked && FTransaction) FTrHandle = FTransaction->GetTransactionHandle();
    FTrHandleChecked = true;
}

// Non-positive statuses pass. Otherwise the shutdown checks run first, so a shut-down client or
// connection raises its own error. After that the status vector is turned into an SQL code, a
// number and messages in the connection's charset, and thrown as EQelError.
void TQelBlob::Check(ISC_STATUS status) {
    if (status <= 0) return;
    const TGDS& gds = GetGDS();
    if (FConnection) FConnection->CheckFailureAfterShutDown();
    gds.CheckNotShutDown();
    const std::int32_t errorCode = gds.isc_sqlcode(FStatusVector);
    std::int32_t errorNumber = 0;
    std::u16string message, sqlMessage;
    gds.GetIBError(errorCode, ClientCharsetOf(FConnection), errorNumber, FStatusVector, message, sqlMessage);
    throw EQelError(errorCode, errorNumber, std::move(message), std::move(sqlMessage));
}

void TQelBlob::CheckAlloc() const {
    if (FHandle == 0) RaiseError(SBlobNotAllocated);
}

// Opening for read loads the info as a side effect; with a handle already open, AllocBlob only
// runs GetBlobInfo.
void TQelBlob::CheckInfo() {
    if (!FInfoReaded) AllocBlob(true);
}

// Any open handle belongs to the old id, so FreeBlob closes it and zeroes the id before the new
// one is stored.
void TQelBlob::SetID(const ISC_QUAD& value) {
    FreeBlob();
    FID = value;
}

// The previous handle is closed and the id zeroed before the adopted one is stored. FNativeHandle
// false means CloseBlob will only forget this handle, never close it on the server.
void TQelBlob::SetHandle(isc_blob_handle value) {
    FreeBlob();
    FHandle = value;
    FNativeHandle = false;
}

// The changed flag makes BuildBPB emit a source type even for 0, which the default value alone
// would not.
void TQelBlob::SetSubType(std::int32_t value) noexcept {
    FSubType = value;
    FSubTypeChanged = true;
    FParamsChanged = true;
}

void TQelBlob::SetConversionSubType(std::int32_t value) noexcept {
    FConversionSubType = value;
    FConversionSubTypeChanged = true;
    FParamsChanged = true;
}

// A negative id, the default -1, leaves this item out of the parameter buffer.
void TQelBlob::SetCharsetID(std::int32_t value) noexcept {
    FCharsetID = value;
    FParamsChanged = true;
}

void TQelBlob::SetConversionCharsetID(std::int32_t value) noexcept {
    FConversionCharsetID = value;
    FParamsChanged = true;
}

// Turning streaming off is refused while a handle is open. Any change drops the loaded info, so
// the type is read again on next use.
void TQelBlob::SetStreamed(bool value) {
    if (value == FStreamed) return;
    if (!value && FHandle != 0) RaiseError(SCantChangeStreamedMode);
    FStreamed = value;
    FParamsChanged = true;
    FInfoReaded = false;
}

// Enabling first reads the whole value into the pieces, so nothing is lost. Disabling is refused
// once the pieces hold data, since uncached reads go to the server and would ignore them.
void TQelBlob::SetCached(bool value) {
    if (value == FCached) return;
    if (value) {
        ReadBlob();
        FCached = true;
        // Positioned reads kept a stream blob's handle open; the pieces hold the value now.
        CloseBlob();
        return;
    }
    if (FData->FirstPiece()) RaiseError(SCantDisableBlobCache);
    FCached = false;
}

// The clone gets the settings and the same connection, transaction and handle copies, but no id
// and no blob handle, so it refers to no server blob until given one. Its parameter buffer is
// rebuilt on first use because FParamsChanged starts true.
core::TBlob* TQelBlob::CreateClone() {
    auto* clone = new TQelBlob(FDbHandle, FTrHandle);
    clone->FConnection = FConnection;
    clone->FTransaction = FTransaction;
    clone->FIsUnicode = FIsUnicode;
    clone->FCached = FCached;
    clone->FStreamed = FStreamed;
    clone->FSubType = FSubType;
    clone->FSubTypeChanged = FSubTypeChanged;
    clone->FConversionSubType = FConversionSubType;
    clone->FConversionSubTypeChanged = FConversionSubTypeChanged;
    clone->FCharsetID = FCharsetID;
    clone->FConversionCharsetID = FConversionCharsetID;
    clone->FClientCharset = FClientCharset;
    return clone;
}

// Each item is three bytes: code, length 1, and the low byte of the value. For example, a changed
// sub type 1 with charset 3 gives the version, then source_type 1 1, then source_interp 1 3. With
// nothing to say, the buffer stays empty and the client uses its defaults.
void TQelBlob::BuildBPB() {
    FBPB.clear();
    const bool needed = FSubTypeChanged || FConversionSubTypeChanged || FCharsetID >= 0 ||
                        FConversionCharsetID >= 0 || FStreamed;
    if (needed) {
        FBPB.reserve(16);  // the version and at most five items of three bytes: one allocation per value
        FBPB.push_back(isc_bpb_version1);
        auto item = [this](std::uint8_t code, std::int32_t value) {
            FBPB.push_back(code);
            FBPB.push_back(1);
            // Only the low byte is sent: a value of 300 goes out as 44.
            FBPB.push_back(static_cast<std::uint8_t>(value & 0xFF));
        };
        if (FSubTypeChanged) item(isc_bpb_source_type, FSubType);
        if (FConversionSubTypeChanged) item(isc_bpb_target_type, FConversionSubType);
        if (FCharsetID >= 0) item(isc_bpb_source_interp, FCharsetID);
        if (FConversionCharsetID >= 0) item(isc_bpb_target_interp, FConversionCharsetID);
        if (FStreamed) item(isc_bpb_type, isc_bpb_type_stream);
    }
    FParamsChanged = false;
}

const std::vector<std::uint8_t>& TQelBlob::GetBPB() {
    if (FParamsChanged) BuildBPB();
    return FBPB;
}

// Opens the server blob by id when read is true, or creates a new one otherwise, unless a handle
// is already open; a read then makes sure the info is loaded. Each client call is wrapped in
// Busy/Release, and Release comes before any raise so the pair stays balanced.
void TQelBlob::AllocBlob(bool read) {
    if (FHandle == 0) {
        RefreshHandles();
        if (FParamsChanged) BuildBPB();
        TGDS& gds = GetGDS();
        ISC_STATUS status;
        const auto bpbLength = static_cast<short>(FBPB.size());
        // An empty buffer is passed as a null pointer with length 0.
        const auto* bpb = FBPB.empty() ? nullptr : reinterpret_cast<const ISC_UCHAR*>(FBPB.data());
        gds.Busy();
        if (read) {
            if (!IsInit()) {
                gds.Release();
                RaiseError(SInvalidBlobId);
            }
            status = gds.isc_open_blob2(FStatusVector, &FDbHandle, &FTrHandle, &FHandle, &FID, bpbLength, bpb);
        } else {
            // Zeroed so that the client writes the new blob's id here.
            FID = ISC_QUAD{};
            status = gds.isc_create_blob2(FStatusVector, &FDbHandle, &FTrHandle, &FHandle, &FID, bpbLength,
                                          reinterpret_cast<const ISC_SCHAR*>(bpb));
        }
        gds.Release();
        Check(status);
        // Handles opened here are closed on the server by CloseBlob.
        FNativeHandle = true;
    }
    if (read && !FInfoReaded) GetBlobInfo();
}

// The reply is a list of items: a code byte, a two-byte little-endian length, then the value. For
// example, length bytes 0x02 0x00 followed by 0x00 0x10 give 4096. Parsing stops at the end
// marker, or where an item would run past the 32-byte reply.
void TQelBlob::GetBlobInfo() {
    static const ISC_SCHAR request[] = {isc_info_blob_num_segments, isc_info_blob_max_segment,
                                        isc_info_blob_total_length, isc_info_blob_type};
    ISC_SCHAR reply[32] = {};
    TGDS& gds = GetGDS();
    gds.Busy();
    const ISC_STATUS status =
        gds.isc_blob_info(FStatusVector, &FHandle, sizeof request, request, sizeof reply, reply);
    gds.Release();
    Check(status);
    const auto* p = reinterpret_cast<const std::uint8_t*>(reply);
    int i = 0;
    while (i < static_cast<int>(sizeof reply) && p[i] != isc_info_end) {
        const std::uint8_t item = p[i++];
        if (i + 2 > static_cast<int>(sizeof reply)) break;
        const int length = p[i] | (p[i + 1] << 8);
        i += 2;
        if (i + length > static_cast<int>(sizeof reply)) break;
        std::uint32_t value = 0;
        if (length == 1) {
            value = p[i];
        } else if (length == 2) {
            // Two-byte values are read as signed, so 0xFF 0xFF becomes 0xFFFFFFFF; a three-byte
            // value leaves 0.
            value = static_cast<std::uint32_t>(static_cast<std::int16_t>(p[i] | (p[i + 1] << 8)));
        } else if (length >= 4) {
            value = static_cast<std::uint32_t>(p[i]) | static_cast<std::uint32_t>(p[i + 1]) << 8 |
                    static_cast<std::uint32_t>(p[i + 2]) << 16 | static_cast<std::uint32_t>(p[i + 3]) << 24;
        }
        i += length;
        switch (item) {
            case isc_info_blob_num_segments: FNumSegments = value; break;
            // Kept as 16 bits; ReadBlob shrinks its piece size to this when it is smaller.
            case isc_info_blob_max_segment: FMaxSegmentSize = static_cast<std::uint16_t>(value); break;
            case isc_info_blob_total_length: FBlobLength = value; break;
            // The type the server reports here replaces the FStreamed setting the blob was opened
            // with.
            case isc_info_blob_type: FStreamed = value == 1; break;
            default: break;
        }
    }
    FInfoReaded = true;
}

// An adopted handle is only forgotten. If the close fails, Check throws before the fields are
// reset, so the handle stays recorded.
void TQelBlob::CloseBlob() {
    if (FHandle == 0) return;
    if (FNativeHandle) {
        TGDS& gds = GetGDS();
        gds.Busy();
        const ISC_STATUS status = gds.isc_close_blob(FStatusVector, &FHandle);
        gds.Release();
        Check(status);
    }
    FHandle = 0;
    FInfoReaded = false;
    FNativeHandle = false;
    // A new handle starts at the value's beginning, so nothing has been taken from it yet.
    FSegmentsTaken = false;
}

// Without an id IsInit is false, so reads return nothing until a new id is set or a write creates
// one.
void TQelBlob::FreeBlob() {
    CloseBlob();
    FID = ISC_QUAD{};
}

void TQelBlob::Disconnect() { FreeBlob(); }

// Returns zero when there is no id; otherwise the server's total length from the info, opening the
// blob if needed. A zero length also clears FNeedReadBlob, since there is nothing to fetch.
std::uint32_t TQelBlob::LengthBlob() {
    RefreshHandles();
    if (IsInit()) {
        CheckInfo();
        if (FBlobLength == 0) FNeedReadBlob = false;
        return FBlobLength;
    }
    FNeedReadBlob = false;
    return 0;
}

// Replaces the pieces with the server value and reuses the handle where it can. A stream blob is
// seeked back to 0; a segmented one that already gave segments is reopened. Each piece holds at
// most pieceSize bytes, except converted or Unicode text, which is read as one piece of the whole
// length so that no character is split.
void TQelBlob::ReadBlob() {
    RefreshHandles();
    FData->Clear();
    if (IsInit()) {
        TGDS& gds = GetGDS();
        // Segments already taken from the handle are gone from it: only a new handle gives them again.
        if (FSegmentsTaken && !FStreamed) CloseBlob();
        if (FHandle == 0) {
            AllocBlob(true);
        } else if (FStreamed) {
            ISC_LONG result = 0;
            gds.Busy();
            const ISC_STATUS status = gds.isc_seek_blob(FStatusVector, &FHandle, 0, 0, &result);
            gds.Release();
            Check(status);
        }
        // A blob with an id holds a value, even an empty one.
        FData->SetNullFlag(false);
        // May open the blob and read its info; for a blob whose info is loaded, the length already
        // known is used.
        const std::uint32_t length = LengthBlob();
        // Lengths above INT32_MAX cannot be counted by the signed piece sizes below.
        if (length > static_cast<std::uint32_t>(INT32_MAX)) RaiseError(u"BLOB is too large");
        const auto len = static_cast<std::int32_t>(length);
        if (len > 0) {
            std::int32_t read = 0;
            std::int32_t pieceSize = FData->PieceSize() > 0 ? FData->PieceSize() : core::kDefaultPieceSize;
            // For example, a piece size of 8192 and a largest segment of 4000 give pieces of 4000
            // bytes, so a 10000-byte value becomes pieces of 4000, 4000 and 2000.
            if (FMaxSegmentSize != 0 && FMaxSegmentSize < pieceSize) pieceSize = FMaxSegmentSize;
            bool atEnd = false;
            // A read refused part way (a text that does not convert) leaves the handle past what it took: the next
            // read starts again from the first segment.
            FSegmentsTaken = true;
            while (read < len && !atEnd) {
                PieceGuard guard{*this};
                const bool converts = ConvertsText();
                AllocPiece(guard.piece, FIsUnicode || converts ? len : std::min(pieceSize, len - read));
                core::PPieceHeader piece = guard.piece;
                // Segments may be shorter than asked, so the piece is filled by repeated requests
                // until it is full or the blob ends.
                while (piece->Used < piece->Size) {
                    unsigned short got = 0;
                    const auto ask = static_cast<unsigned short>(std::min(piece->Size - piece->Used, kMaxSegment));
                    gds.Busy();
                    const ISC_STATUS status = gds.isc_get_segment(
                        FStatusVector, &FHandle, &got, ask,
                        reinterpret_cast<ISC_SCHAR*>(core::PieceData(piece) + piece->Used));
                    gds.Release();
                    if (status == kSegStrEof) {
                        atEnd = true;
                        break;
                    }
                    // A partial-segment status only means the segment continues in the next
                    // request, so it is not an error; any other non-zero status raises.
                    if (status != 0 && FStatusVector[1] != kSegment && FStatusVector[1] != 0) Check(status);
                    piece->Used += got;
                }
                // Counts what was actually read; at the end of the blob, a short piece is kept as
                // it is.
                read += piece->Used;
                if (converts) {
                    // The text arrives whole in the client's character set; its UTF-8 takes the piece's place.
                    PieceGuard utf8{*this};
                    // Sized by the charset's worst-case UTF-8 bytes per input byte, then shrunk to
                    // what the conversion produced. The minimum of 1 byte lets an empty text still
                    // get a piece.
                    AllocPiece(utf8.piece, std::max(piece->Used * FClientCharset->Utf8PerByte(), 1));
                    utf8.piece->Used = static_cast<std::int32_t>(FClientCharset->ToUtf8(
                        core::PieceData(piece), static_cast<std::size_t>(piece->Used),
                        reinterpret_cast<char*>(core::PieceData(utf8.piece)), static_cast<std::size_t>(utf8.piece->Size)));
                    ReallocPiece(utf8.piece, std::max(utf8.piece->Used, 1));
                    // The converted piece moves into guard, and the raw one into utf8, whose
                    // destructor frees it.
                    std::swap(guard.piece, utf8.piece);
                    piece = guard.piece;
                }
                if (FIsUnicode) {
                    // The UTF-8 text arrives whole; it becomes one UTF-16 piece.
                    PieceGuard wide{*this};
                    // Two bytes per UTF-8 byte are enough, since each UTF-8 byte yields at most
                    // one UTF-16 unit.
                    AllocPiece(wide.piece, std::max(piece->Used * 2, 2));
                    wide.piece->Used = Utf8ToWs(core::PieceData(piece), piece->Used, core::PieceData(wide.piece),
                                                wide.piece->Size, false);
                    core::PPieceHeader converted = wide.piece;
                    ReallocPiece(converted, std::max(converted->Used, 1));
                    // Nulled before AppendPiece so the guard does not free a piece the chain now
                    // owns; the UTF-8 piece stays in guard and is freed.
                    wide.piece = nullptr;
                    AppendPiece(converted);
                } else {
                    AppendPiece(piece);
                    guard.piece = nullptr;
                }
            }
            // A segmented blob's value is now complete in the pieces; a stream blob keeps its
            // cached setting.
            if (!FStreamed) FCached = true;
        }
        // Only an uncached stream blob keeps its handle open, for positioned reads through Read.
        if (!(!FCached && FStreamed)) CloseBlob();
    }
    FNeedReadBlob = false;
}

// Takes one of three paths. Converted text is first read whole into the pieces and served from
// them; a cached value is served from the pieces; otherwise segments go straight from the server
// into dest. A stream blob seeks to position first, while a segmented one ignores position and
// continues from where its handle stands. Returns the bytes copied, fewer than count at the end of
// the blob.
std::int32_t TQelBlob::Read(std::int32_t position, std::int32_t count, void* dest) {
    if (ConvertsText() && (FNeedReadBlob || !FCached)) ReadBlob();
    if (FCached || ConvertsText()) return TCompressedBlob::Read(position, count, dest);
    CheckAlloc();
    RefreshHandles();
    if (!IsInit()) return 0;
    TGDS& gds = GetGDS();
    if (FStreamed) {
        ISC_LONG result = 0;
        gds.Busy();
        const ISC_STATUS status = gds.isc_seek_blob(FStatusVector, &FHandle, 0, position, &result);
        gds.Release();
        Check(status);
        // A seek that lands anywhere other than the asked offset raises instead of returning data
        // from the wrong place.
        if (result != position) RaiseError(SCantSetBlobReadPosition);
    }
    const std::int32_t pieceSize = FData->PieceSize() > 0 ? FData->PieceSize() : core::kDefaultPieceSize;
    std::int32_t copied = 0;
    auto* out = static_cast<ISC_SCHAR*>(dest);
    while (copied < count) {
        unsigned short got = 0;
        // For example, count 100000 with piece size 8192 asks for 8192 bytes per call; without a
        // piece size the default is used, and 65535 is never exceeded.
        const auto ask = static_cast<unsigned short>(std::min({pieceSize, count - copied, kMaxSegment}));
        gds.Busy();
        const ISC_STATUS status = gds.isc_get_segment(FStatusVector, &FHandle, &got, ask, out + copied);
        gds.Release();
        if (status == kSegStrEof) {
            // A stream blob stays open for reads at other positions. A segmented one has nothing more
            // to give: it counts as cached, and its pieces take the whole value on their first use.
            if (!FStreamed) {
                CloseBlob();
                FCached = true;
                FNeedReadBlob = true;
            }
            break;
        }
        if (status != 0 && FStatusVector[1] != kSegment && FStatusVector[1] != 0) Check(status);
        // Marks the handle as moved, so a later ReadBlob reopens a segmented blob instead of
        // reading only its rest.
        FSegmentsTaken = true;
        copied += got;
    }
    return copied;
}

// Sends the pieces to the open handle in segments of at most pieceSize bytes, which is 65535 or
// less. Non-Unicode text that the client charset must encode is joined and encoded whole. Other
// non-Unicode data goes out byte for byte. UTF-16 data is encoded chunk by chunk. Each segment is
// one isc_put_segment call, and any failing status raises through Check.
void TQelBlob::WriteSegments() {
    TGDS& gds = GetGDS();
    const std::int32_t pieceSize =
        std::min(FData->PieceSize() > 0 ? FData->PieceSize() : core::kDefaultPieceSize, kMaxSegment);
    auto put = [&](const void* data, std::int32_t length) {
        gds.Busy();
        const ISC_STATUS status = gds.isc_put_segment(FStatusVector, &FHandle, static_cast<unsigned short>(length),
                                                      static_cast<const ISC_SCHAR*>(data));
        gds.Release();
        Check(status);
    };
    const TClientCharset* charset = FClientCharset.get();
    if (!FIsUnicode && charset && !charset->PassesBytes()) {
        // A text in another character set (or one checked against it) is converted whole: the pieces may split a
        // character.
        std::string text;
        for (core::PPieceHeader p = FData->FirstPiece(); p; p = p->Next)
            text.append(reinterpret_cast<const char*>(core::PieceData(p)), static_cast<std::size_t>(p->Used));
        // Four output bytes per input byte is the room given; the encoder returns how many it
        // wrote.
        std::string out(text.size() * 4, '\0');
        const std::size_t n = charset->Encode(text, reinterpret_cast<std::uint8_t*>(out.data()), out.size());
        // For example, 20000 encoded bytes with pieceSize 8192 go out as 8192, 8192 and 3616.
        for (std::size_t at = 0; at < n; at += static_cast<std::size_t>(pieceSize))
            put(out.data() + at, static_cast<std::int32_t>(std::min(n - at, static_cast<std::size_t>(pieceSize))));
        return;
    }
    if (!FIsUnicode) {
        for (core::PPieceHeader p = FData->FirstPiece(); p; p = p->Next)
            for (std::int32_t at = 0; at < p->Used;) {
                const std::int32_t n = std::min(pieceSize, p->Used - at);
                put(core::PieceData(p) + at, n);
                at += n;
            }
        return;
    }
    // UTF-16 goes out as UTF-8 (or in the client's character set), at most pieceSize bytes per segment; a
    // surrogate pair is kept together in one segment, also when the storage splits it between two pieces.
    const std::int32_t unitsPerSegment = std::max(pieceSize / (charset && charset->Converts() ? 4 : 3), 2);
    std::u16string chunk;
    chunk.reserve(static_cast<std::size_t>(unitsPerSegment) + 1);
    std::string utf8(static_cast<std::size_t>(pieceSize) + 4, '\0');
    auto flush = [&](bool final) {
        std::size_t take = chunk.size();
        // A trailing high surrogate waits for its low half from the next piece; on the final flush
        // it goes out alone.
        if (!final && take > 0 && IsHighSurrogate(chunk[take - 1])) --take;
        if (take == 0) return;
        const std::u16string_view part = std::u16string_view(chunk).substr(0, take);
        const std::size_t n = charset ? charset->Encode(part, reinterpret_cast<std::uint8_t*>(utf8.data()), utf8.size())
                                      : EncodeUtf8Bounded(part, utf8.data(), utf8.size());
        if (n > 0) put(utf8.data(), static_cast<std::int32_t>(n));
        // Units sent are removed, and a held-back surrogate stays at the front of the next chunk.
        chunk.erase(0, take);
    };
    for (core::PPieceHeader p = FData->FirstPiece(); p; p = p->Next) {
        const std::int32_t units = p->Used / 2;  // an odd last byte is no character
        const auto* src = reinterpret_cast<const char16_t*>(core::PieceData(p));
        for (std::int32_t at = 0; at < units;) {
            const std::int32_t room = unitsPerSegment - static_cast<std::int32_t>(chunk.size());
            const std::int32_t n = std::min(room, units - at);
            chunk.append(src + at, static_cast<std::size_t>(n));
            at += n;
            // A full chunk is flushed at once, so a segment never gathers more than
            // unitsPerSegment units.
            if (static_cast<std::int32_t>(chunk.size()) >= unitsPerSegment) flush(false);
        }
    }
    // Sends whatever is left, including a lone trailing high surrogate.
    flush(true);
}

// Always writes a new blob: any open handle is closed, and the create zeroes the id for the client
// to fill. On failure, the new handle is closed with its errors ignored and the first error is
// rethrown. The length is then taken from the local pieces, not from the server's info.
void TQelBlob::WriteBlob() {
    RefreshHandles();
    CloseBlob();
    AllocBlob(false);
    try {
        WriteSegments();
        // Loads the info through the still-open write handle, since AllocBlob(false) leaves it
        // unread.
        CheckInfo();
    } catch (...) {
        rtl::IgnoreExceptions([this] { CloseBlob(); });
        throw;
    }
    FBlobLength = static_cast<std::uint32_t>(TCompressedBlob::GetSize());
    CloseBlob();
}

bool TQelBlob::ConvertsText() const noexcept { return FClientCharset && FClientCharset->ConvertsReads(); }

// Brings in a value whose read was deferred through SetNeedReadBlob, before the pieces are used.
void TQelBlob::CheckValue() {
    if (FNeedReadBlob) ReadBlob();
}

std::int32_t TQelBlob::GetSize() {
    // Unicode and converted text have a local size that differs from the server's byte count, so
    // they must be read before they can be measured.
    const bool whole = FIsUnicode || ConvertsText();
    if (FNeedReadBlob && whole) ReadBlob();
    // An uncached value is not in the pieces: its size is the server's. (A Unicode or converted value was read
    // into the pieces above, and its size counts UTF-16 or UTF-8 bytes.)
    if (FNeedReadBlob || (!FCached && !whole)) return static_cast<std::int32_t>(LengthBlob());
    return TCompressedBlob::GetSize();
}

std::int32_t TQelBlob::GetSizeAnsi() {
    // Asserts that the blob is Unicode, then loads any deferred value before measuring.
    rtl::Assert(FIsUnicode, "QelClasses");
    CheckValue();
    return TCompressedBlob::GetSizeAnsi();
}

// Writing switches to cached mode, which first reads the whole server value into the pieces, so a
// partial write changes only the given range.
void TQelBlob::Write(std::int32_t position, std::int32_t count, const void* source) {
    SetCached(true);
    CheckValue();
    TCompressedBlob::Write(position, count, source);
}

// The pieces are emptied and the deferred read is dropped, so the server value is not brought back
// later.
void TQelBlob::Clear() {
    FNeedReadBlob = false;
    TCompressedBlob::Clear();
}

// Truncating to 0 needs none of the old data; any other size first loads a deferred value so that
// the kept part is real.
void TQelBlob::Truncate(std::int32_t newSize) {
    if (newSize == 0)
        FNeedReadBlob = false;
    else
        CheckValue();
    TCompressedBlob::Truncate(newSize);
    // A stream blob's id is dropped, so IsInit is false afterwards and the value lives only in the
    // pieces.
    if (FStreamed) FID = ISC_QUAD{};
}

}  // namespace ib

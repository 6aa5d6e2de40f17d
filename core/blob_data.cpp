/*
 * Keeps a blob value's bytes in a doubly linked chain of malloc'd pieces, each a TPieceHeader
 * followed by its data, with Used of Size bytes filled. Reads, writes, truncation and repacking
 * walk the chain from FFirstPiece and sum Used to find byte offsets, so empty pieces may sit
 * anywhere in the chain. Pieces come from AllocPiece and go back through FreePiece, which hands
 * blob-sized ones to a per-thread spare list for reuse. Line-break conversion rebuilds the whole
 * chain through ChainCursor and ChainBuilder. The text views walk UTF-8 or UTF-16 characters
 * across piece boundaries to map sizes and positions between the two encodings.
 */
#include "core/blob_data.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/ax_consts.h"
#include "rtl/exceptions.h"

namespace core {

namespace {

// Raised by both TranslatePosition methods for a negative position or one that does not fall on a
// character boundary of the view.
[[noreturn]] void InvalidBlobPosition() {
    throw rtl::Exception(std::u16string(CoreMessageText(SInvalidBlobPosition)));
}

// Reads the bytes of a chain in order across piece boundaries.
class ChainCursor {
public:
    // Starts past any leading empty pieces, so AtEnd is true at once for a chain that holds no
    // bytes.
    explicit ChainCursor(PPieceHeader first) noexcept : piece_(first) { SkipEmpty(); }

    bool AtEnd() const noexcept { return piece_ == nullptr; }
    // The byte k positions ahead, or -1 beyond the data.
    int Peek(int k = 0) const noexcept {
        // Walks forward without moving the cursor. For example, at offset 3 in a piece with Used
        // 4, k 2 gives off 5, which lands at offset 1 of the next non-empty piece.
        PPieceHeader p = piece_;
        std::int32_t off = offset_ + k;
        while (p && off >= p->Used) {
            off -= p->Used;
            p = p->Next;
        }
        // The byte is returned as 0..255, so -1 cannot be mistaken for data.
        return p ? PieceData(p)[off] : -1;
    }
    // Crosses as many pieces as needed and skips empty ones, so the cursor only ever rests inside
    // data or at the null end.
    void Advance(int n = 1) noexcept {
        offset_ += n;
        while (piece_ && offset_ >= piece_->Used) {
            offset_ -= piece_->Used;
            piece_ = piece_->Next;
        }
    }
    PPieceHeader Piece() const noexcept { return piece_; }

private:
    void SkipEmpty() noexcept {
        while (piece_ && piece_->Used == 0) piece_ = piece_->Next;
    }
    PPieceHeader piece_;
    std::int32_t offset_ = 0;
};

// One character of 8-bit (UTF-8) content: its bytes and the UTF-16 bytes it converts to. An
// invalid sequence is one byte converting to U+FFFD.
void NextUtf8Char(const ChainCursor& c, int& bytes, int& uniBytes) noexcept {
    // Callers check AtEnd first, so b0 is never -1 here.
    const int b0 = c.Peek(0);
    int extra;
    std::uint32_t cp;
    if (b0 < 0x80) {
        bytes = 1;
        uniBytes = 2;
        return;
    } else if ((b0 & 0xE0) == 0xC0) {
        extra = 1;
        cp = static_cast<std::uint32_t>(b0 & 0x1F);
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2;
        cp = static_cast<std::uint32_t>(b0 & 0x0F);
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3;
        cp = static_cast<std::uint32_t>(b0 & 0x07);
    } else {
        // A continuation byte or a lead byte of 0xF8..0xFF is taken as one invalid byte.
        bytes = 1;
        uniBytes = 2;
        return;
    }
    for (int k = 1; k <= extra; ++k) {
        const int b = c.Peek(k);
        // A missing or non-continuation byte makes only the lead byte invalid, so the next call
        // restarts at the byte right after it.
        if (b < 0 || (b & 0xC0) != 0x80) {
            bytes = 1;
            uniBytes = 2;
            return;
        }
        cp = (cp << 6) | static_cast<std::uint32_t>(b & 0x3F);
    }
    // The smallest code point each length may encode. For example, C0 80 decodes to 0, which is
    // below 0x80, so it is an overlong form and counts as one invalid byte.
    static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        bytes = 1;
        uniBytes = 2;
        return;
    }
    bytes = extra + 1;
    // Code points at or above 0x10000 need a surrogate pair, which is four UTF-16 bytes. For
    // example, F0 9F 98 80 decodes to 0x1F600: 4 bytes in, 4 bytes out.
    uniBytes = cp >= 0x10000 ? 4 : 2;
}

// Joins two bytes into a little-endian 16-bit unit; the two bytes may lie in different pieces.
// Returns -1 if either byte is missing.
int Unit16(const ChainCursor& c, int k) noexcept {
    const int lo = c.Peek(k);
    const int hi = c.Peek(k + 1);
    if (lo < 0 || hi < 0) return -1;
    return lo | (hi << 8);
}

// One character of UTF-16 content: its bytes (2, 4 for a surrogate pair, 1 for a trailing odd
// byte) and the UTF-8 bytes it converts to.
void NextUtf16Char(const ChainCursor& c, int& bytes, int& ansiBytes) noexcept {
    // A lone trailing byte is consumed as one byte with no UTF-8 output.
    const int u = Unit16(c, 0);
    if (u < 0) {
        bytes = 1;
        ansiBytes = 0;
        return;
    }
    // A high surrogate followed by a low one is a single code point of four UTF-8 bytes. A lone
    // low surrogate falls through to the three-byte case below.
    if (u >= 0xD800 && u <= 0xDBFF) {
        const int lo = Unit16(c, 2);
        if (lo >= 0xDC00 && lo <= 0xDFFF) {
            bytes = 4;
            ansiBytes = 4;
            return;
        }
        bytes = 2;
        ansiBytes = 3;  // U+FFFD
        return;
    }
    bytes = 2;
    // For example, unit 0x00E9 gives 2 and 0x20AC gives 3.
    ansiBytes = u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
}

}  // namespace

// Clear releases every piece through FreePiece, so blob-sized pieces may end up in the thread's
// spare list.
TVxBlobData::~TVxBlobData() { Clear(); }

// Empty pieces are counted too.
int TVxBlobData::PieceCount() const noexcept {
    int n = 0;
    for (PPieceHeader p = FFirstPiece; p; p = p->Next) ++n;
    return n;
}

// ---- piece primitives

namespace {

// Freed pieces of blob-sized values, kept for the next pieces of their thread: up to 4 MiB of them, a
// fetch block's worth of blobs of up to 64 KiB. Values read one block after the other (a blob per row)
// would otherwise hand their memory back to the system and fault it in afresh for every block, which
// costs more than reading the values. The piece freed last is taken first: the reads of the old block's
// last rows have just been through it, so the next block's first values are read into cached memory.
//
// Trivially destructible, so that it stays usable to the thread's very end: the pieces are freed by
// SpareRelease when the thread's destructors run, and what runs after it (atexit handlers, the thread's
// own thread_local objects made before the first kept piece) allocates and frees pieces directly.
struct SparePieces {
    // Only pieces whose Size lies in [kMin, kMax] are kept or handed out.
    static constexpr std::int32_t kMin = 16 * 1024;
    static constexpr std::int32_t kMax = 64 * 1024;
    static constexpr int kCount = 64;
    PPieceHeader pieces[kCount] = {};
    int count = 0;          // pieces[0 .. count - 1], the last one freed last
    bool armed = false;     // SpareRelease will run at the thread's end
    bool released = false;  // it has run: nothing is kept any more

    // The latest kept piece that holds Size bytes, or null.
    PPieceHeader Take(std::int32_t size) noexcept {
        // A request outside that range returns at once, so AllocPiece falls back to malloc.
        if (size < kMin || size > kMax) return nullptr;
        // Scans from the newest piece and takes the first one big enough, so a larger piece may
        // serve a smaller request. AllocPiece then records the requested size as Size.
        for (int i = count - 1; i >= 0; --i)
            if (pieces[i]->Size >= size) {
                PPieceHeader p = pieces[i];
                // Closes the gap so the array stays in the order the pieces were freed.
                std::copy(pieces + i + 1, pieces + count, pieces + i);
                --count;
                return p;
            }
        return nullptr;
    }
    // Keeps the piece when it is blob-sized and there is room; false leaves it to the caller.
    bool Keep(PPieceHeader piece) noexcept;
    // Sets released, so Keep refuses every piece freed after this point and those pieces go
    // straight to free.
    void Release() noexcept {
        for (int i = 0; i < count; ++i) std::free(pieces[i]);
        count = 0;
        released = true;
    }
};
// constinit on a trivially destructible type gives each thread a zero-initialised list with no
// destructor of its own.
constinit thread_local SparePieces tSpare;

// Frees the thread's kept pieces when its thread_local objects go.
struct SpareRelease {
    bool registered = false;
    // Empties tSpare when this thread's thread_local objects are destroyed.
    ~SpareRelease() { tSpare.Release(); }
};
thread_local SpareRelease tSpareRelease;

bool SparePieces::Keep(PPieceHeader piece) noexcept {
    // When the list is released, the piece is out of range or all 64 slots are taken, the caller
    // frees the piece itself.
    if (released || piece->Size < kMin || piece->Size > kMax || count == kCount) return false;
    // armed makes the write to tSpareRelease happen only on the first kept piece of the thread.
    if (!armed) {
        tSpareRelease.registered = true;  // its first use on this thread registers its destructor
        armed = true;
    }
    pieces[count++] = piece;
    return true;
}

}  // namespace

// Uses a spare piece of the thread if one fits, else mallocs header plus size bytes. The header is
// reset in both cases, so a reused piece keeps none of its old links or owner. The piece starts
// unlinked (Blob 0) and empty, for the caller to fill and append.
void TVxBlobData::AllocPiece(PPieceHeader& piece, std::int32_t size) {
    MemDataAssert(size > 0);
    PPieceHeader p = tSpare.Take(size);
    if (!p) p = static_cast<PPieceHeader>(std::malloc(sizeof(TPieceHeader) + static_cast<std::size_t>(size)));
    // Allocation failure throws, so callers never receive a null piece.
    if (!p) throw std::bad_alloc();
    p->Blob = 0;
    p->Size = size;
    p->Used = 0;
    p->Prev = nullptr;
    p->Next = nullptr;
    piece = p;
}

// newSize 0 frees the piece instead of reallocating it and sets the reference to null.
void TVxBlobData::ReallocPiece(PPieceHeader& piece, std::int32_t newSize) {
    if (newSize == 0) {
        FreePiece(piece);
        piece = nullptr;
        return;
    }
    // realloc may move the block, so for a linked piece the neighbours' links and FFirstPiece are
    // repointed below.
    auto* p = static_cast<PPieceHeader>(std::realloc(piece, sizeof(TPieceHeader) + static_cast<std::size_t>(newSize)));
    if (!p) throw std::bad_alloc();
    p->Size = newSize;
    // Shrinking below the data drops the bytes past newSize.
    if (p->Used > newSize) p->Used = newSize;
    if (p->Blob != 0) {
        if (p->Prev)
            p->Prev->Next = p;
        else
            FFirstPiece = p;
        if (p->Next) p->Next->Prev = p;
    }
    piece = p;
}

// Unlinks only a piece stamped with this storage's identity. Any other piece is released without
// touching a chain.
void TVxBlobData::FreePiece(PPieceHeader piece) noexcept {
    if (!piece) return;
    if (piece->Blob == Identity()) {
        if (piece->Prev)
            piece->Prev->Next = piece->Next;
        else
            FFirstPiece = piece->Next;
        if (piece->Next) piece->Next->Prev = piece->Prev;
    }
    // Keep takes blob-sized pieces while it has room; every other piece goes back to free.
    if (!tSpare.Keep(piece)) std::free(piece);
}

// Walks to the tail on every call, so each append costs a walk of the whole chain.
void TVxBlobData::AppendPiece(PPieceHeader piece) noexcept {
    // Stamps the piece as this storage's, so FreePiece and DeletePiece treat it as linked here.
    piece->Blob = Identity();
    piece->Next = nullptr;
    piece->Prev = nullptr;
    if (!FFirstPiece) {
        FFirstPiece = piece;
        return;
    }
    PPieceHeader last = FFirstPiece;
    while (last->Next) last = last->Next;
    last->Next = piece;
    piece->Prev = last;
}

// Unlinks without freeing: the piece stays allocated with Blob 0, for the caller to reuse or free.
void TVxBlobData::DeletePiece(PPieceHeader piece) {
    MemDataAssert(piece->Blob == Identity());
    if (piece->Prev)
        piece->Prev->Next = piece->Next;
    else
        FFirstPiece = piece->Next;
    if (piece->Next) piece->Next->Prev = piece->Prev;
    piece->Prev = nullptr;
    piece->Next = nullptr;
    piece->Blob = 0;
}

// A piece with Used 0 goes through ReallocPiece's zero case, which frees it and nulls the
// reference.
void TVxBlobData::CompressPiece(PPieceHeader& piece) {
    if (piece->Used < piece->Size) ReallocPiece(piece, piece->Used);
}

// Each FreePiece call unlinks the head and so advances FFirstPiece. The adopted pieces are then
// restamped so that FreePiece and ReallocPiece treat them as this storage's.
void TVxBlobData::ReplaceChain(PPieceHeader first) noexcept {
    while (FFirstPiece) FreePiece(FFirstPiece);
    FFirstPiece = first;
    for (PPieceHeader p = first; p; p = p->Next) p->Blob = Identity();
}

// ---- value

std::int32_t TVxBlobData::GetSize() const noexcept {
    // Sums Used over every piece; the cost grows with the piece count.
    std::int32_t n = 0;
    for (PPieceHeader p = FFirstPiece; p; p = p->Next) n += p->Used;
    return n;
}

// Growing ignores spare room in the last piece. For example, size 100 set to 300 appends a new
// zeroed piece of 200. The null flag is not touched.
void TVxBlobData::SetSize(std::int32_t newSize) {
    const std::int32_t size = GetSize();
    if (newSize < size) {
        Truncate(newSize);
    } else if (newSize > size) {
        PPieceHeader piece;
        AllocPiece(piece, newSize - size);
        // Size equals the requested size here, since AllocPiece just set it.
        std::memset(PieceData(piece), 0, static_cast<std::size_t>(piece->Size));
        piece->Used = piece->Size;
        AppendPiece(piece);
    }
}

// Marked null as well as emptied, unlike Truncate.
void TVxBlobData::Clear() noexcept {
    Truncate(0);
    FIsNull = true;
}

// For example, pieces with Used 10, 10, 10 and newSize 15 leave the second with Used 5 and the
// third with Used 0; all three stay allocated. A newSize at or above the size changes nothing.
void TVxBlobData::Truncate(std::int32_t newSize) noexcept {
    // Zero or a negative size frees the whole chain instead of emptying the pieces.
    if (newSize <= 0) {
        while (FFirstPiece) FreePiece(FFirstPiece);
        return;
    }
    std::int32_t before = 0;
    bool found = false;
    for (PPieceHeader p = FFirstPiece; p; p = p->Next) {
        const std::int32_t used = p->Used;
        if (found) {
            p->Used = 0;
        } else if (before + used >= newSize) {
            p->Used = newSize - before;
            found = true;
        }
        before += used;
    }
}

// Returns 0 for an empty chain, a negative position or a position past the size. A count that is
// negative or runs past the end is cut to the bytes from position to the end.
std::int32_t TVxBlobData::Read(std::int32_t position, std::int32_t count, void* dest) const {
    if (!FFirstPiece || position < 0) return 0;
    const std::int32_t size = GetSize();
    if (position > size) return 0;
    if (count <= 0 || count > size - position) count = size - position;
    auto* out = static_cast<std::uint8_t*>(dest);
    const std::int32_t end = position + count;
    std::int32_t start = 0;
    std::int32_t copied = 0;
    // Each piece that overlaps [position, end) contributes its overlap. For example, pieces with
    // Used 4, 4, position 3 and count 3 copy 1 byte from the first piece and 2 from the second.
    for (PPieceHeader p = FFirstPiece; p && start < end; p = p->Next) {
        const std::int32_t pieceEnd = start + p->Used;
        if (pieceEnd > position) {
            const std::int32_t from = std::max(position, start);
            const std::int32_t to = std::min(end, pieceEnd);
            if (to > from) {
                std::memcpy(out + (from - position), PieceData(p) + (from - start), static_cast<std::size_t>(to - from));
                copied += to - from;
            }
        }
        start = pieceEnd;
    }
    return copied;
}

// Clears the null flag even when count is 0 and nothing is written.
void TVxBlobData::Write(std::int32_t position, std::int32_t count, const void* source) {
    FIsNull = false;
    std::int32_t size = GetSize();
    // Clamping to [0, size] means a write never leaves a gap before its data.
    if (position > size) position = size;
    if (position < 0) position = 0;
    if (count <= 0) return;
    const auto* in = static_cast<const std::uint8_t*>(source);
    const std::int32_t end = position + count;
    std::int32_t start = 0;
    PPieceHeader p = FFirstPiece;
    // start is the offset of the current piece's first byte. A new piece is allocated only when
    // the chain runs out, sized FPieceSize (or the default when FPieceSize is not positive) but
    // never more than count.
    while (start < end) {
        if (!p) {
            PPieceHeader piece;
            AllocPiece(piece, std::min(FPieceSize > 0 ? FPieceSize : kDefaultPieceSize, count));
            AppendPiece(piece);
            p = piece;
        }
        // A piece with data after it is overwritten only within its data; the last piece that
        // holds data (or an empty one after it) grows into its spare room.
        const bool dataAfter = start + p->Used < size;
        const std::int32_t limit = dataAfter ? p->Used : p->Size;
        // Pieces ending before position are passed over. off is the write offset inside the piece
        // and never lies past its data.
        if (position < start + limit) {
            const std::int32_t off = std::max(position - start, 0);
            MemDataAssert(off <= p->Used);
            const std::int32_t stop = std::min(limit, end - start);
            const std::int32_t n = stop - off;
            // For example, size 0, FPieceSize 4 and count 6: a piece of 4 takes bytes 0..3, then a
            // second piece of 4 takes bytes 4..5 and ends with Used 2.
            std::memcpy(PieceData(p) + off, in + (start + off - position), static_cast<std::size_t>(n));
            // Writing past Used grows both the piece and the running size, which keeps dataAfter
            // right for later pieces.
            if (stop > p->Used) {
                size += stop - p->Used;
                p->Used = stop;
            }
        }
        // An empty piece adds 0, so the next piece starts at the same offset.
        start += p->Used;
        p = p->Next;
    }
}

// next is read first because FreePiece and ReallocPiece may free or move p.
void TVxBlobData::Compress() {
    PPieceHeader p = FFirstPiece;
    while (p) {
        PPieceHeader next = p->Next;
        if (p->Used == 0)
            FreePiece(p);
        else
            CompressPiece(p);
        p = next;
    }
}

// Keeps the leading pieces that already hold at least pieceSize bytes, or exactly the rest of the
// data, and frees empty ones among them. Everything from the first short piece on is repacked into
// new pieces of pieceSize. A pieceSize that is not positive or exceeds the data size means one
// piece for all the data.
void TVxBlobData::Defrag(std::int32_t pieceSize) {
    if (!FFirstPiece) return;
    const std::int32_t dataSize = GetSize();
    if (pieceSize <= 0 || pieceSize > dataSize) pieceSize = dataSize;
    std::int32_t remaining = dataSize;
    PPieceHeader p = FFirstPiece;
    while (p) {
        PPieceHeader next = p->Next;
        if (p->Used == 0) {
            FreePiece(p);
        } else if (p->Used >= pieceSize || p->Used == remaining) {
            remaining -= p->Used;
        } else {
            break;
        }
        p = next;
    }
    // Every piece was either long enough or empty and freed, so nothing needs repacking.
    if (!p) return;

    // Repack from the first short piece on: the old pieces are read in order and freed once
    // consumed, so at most one new piece is allocated beyond the data.
    PPieceHeader prev = p->Prev;
    // Detaches the tail so the kept head stays a valid chain for AppendPiece.
    if (prev)
        prev->Next = nullptr;
    else
        FFirstPiece = nullptr;
    p->Prev = nullptr;
    PPieceHeader old = p;
    std::int32_t oldOff = 0;
    while (remaining > 0) {
        PPieceHeader piece;
        AllocPiece(piece, pieceSize);
        // Fills the new piece from successive old pieces. Each old piece is released with free,
        // bypassing the spare list, as soon as it is consumed.
        while (piece->Used < pieceSize && old) {
            const std::int32_t n = std::min(pieceSize - piece->Used, old->Used - oldOff);
            std::memcpy(PieceData(piece) + piece->Used, PieceData(old) + oldOff, static_cast<std::size_t>(n));
            piece->Used += n;
            oldOff += n;
            if (oldOff >= old->Used) {
                PPieceHeader nextOld = old->Next;
                std::free(old);
                old = nextOld;
                oldOff = 0;
            }
        }
        // The last new piece is only partly filled when the data does not divide evenly by
        // pieceSize.
        remaining -= piece->Used;
        AppendPiece(piece);
    }
    // Once all data has been copied, any old pieces still left can only be empty ones.
    while (old) {
        PPieceHeader nextOld = old->Next;
        std::free(old);
        old = nextOld;
    }
}

void TVxBlobData::CopyTo(TVxBlobData* dest) {
    dest->Truncate(0);
    dest->FIsNull = FIsNull;
    const std::int32_t size = GetSize();
    if (size <= 0) return;
    PPieceHeader piece;
    AllocPiece(piece, size);
    piece->Used = Read(0, size, PieceData(piece));
    // ReplaceChain frees dest's truncated pieces and restamps the handed-over ones with dest's
    // identity. FFirstPiece is cleared before AppendPiece so the new copy becomes this storage's
    // whole chain. An empty value hands nothing over and keeps its own pieces.
    dest->ReplaceChain(FFirstPiece);
    FFirstPiece = nullptr;
    AppendPiece(piece);
}

// ---- line breaks

namespace {

// Builds a new chain; a token (a character, or a CR/LF pair) never spans two pieces.
class ChainBuilder {
public:
    // A pieceSize that is not positive falls back to the default.
    ChainBuilder(std::int32_t pieceSize, bool adding) : pieceSize_(pieceSize > 0 ? pieceSize : kDefaultPieceSize), adding_(adding) {}
    // Frees whatever was built if conversion throws partway; after Release there is nothing left
    // to free.
    ~ChainBuilder() {
        while (first_) {
            PPieceHeader n = first_->Next;
            std::free(first_);
            first_ = n;
        }
    }
    // remaining: source bytes not yet converted, the token's own included.
    void Put(const std::uint8_t* bytes, int n, std::int32_t remaining) {
        // A new piece is started whenever the token does not fit the room left in the last one.
        if (!last_ || last_->Size - last_->Used < n) {
            std::int32_t room;
            // Adding may double the text, since each LF gains a CR, so a short remainder gets
            // twice its size. For example, 100 bytes left with pieceSize 65514 gives a piece of
            // 200. Removing only shrinks the text, so the remainder itself is enough.
            if (adding_)
                room = remaining < pieceSize_ / 2 ? remaining * 2 : pieceSize_;
            else
                room = remaining < pieceSize_ ? remaining : pieceSize_;
            // At least the token's size, even when fewer source bytes remain than the token
            // produces.
            room = std::max<std::int32_t>(room, n);
            PPieceHeader piece;
            TVxBlobData::AllocPiece(piece, room);
            piece->Prev = last_;
            if (last_)
                last_->Next = piece;
            else
                first_ = piece;
            last_ = piece;
        }
        std::memcpy(PieceData(last_) + last_->Used, bytes, static_cast<std::size_t>(n));
        last_->Used += n;
    }
    // The caller takes ownership of the chain, and the destructor then frees nothing.
    PPieceHeader Release() noexcept {
        PPieceHeader f = first_;
        first_ = last_ = nullptr;
        return f;
    }

private:
    std::int32_t pieceSize_;
    bool adding_;
    PPieceHeader first_ = nullptr;
    PPieceHeader last_ = nullptr;
};

enum class CrMode { AddString, RemoveString, AddUnicode, RemoveUnicode };

// Copies the chain token by token into a new chain and leaves the source untouched. In the UTF-16
// modes a unit is two little-endian bytes. Adding turns each lone LF into CR LF and keeps existing
// pairs; removing turns each CR LF into LF. Other characters are copied whole, with their byte
// length taken from the UTF-8 or UTF-16 decoder.
PPieceHeader ConvertLineBreaks(PPieceHeader first, std::int32_t size, std::int32_t pieceSize, CrMode mode) {
    const bool adding = mode == CrMode::AddString || mode == CrMode::AddUnicode;
    const bool wide = mode == CrMode::AddUnicode || mode == CrMode::RemoveUnicode;
    ChainBuilder out(pieceSize, adding);
    ChainCursor c(first);
    std::int32_t remaining = size;
    // Holds one token, which is at most four bytes.
    std::uint8_t buf[8];
    const int unit = wide ? 2 : 1;
    auto isUnit = [&](int k, int value) {
        if (!wide) return c.Peek(k) == value;
        return Unit16(c, k) == value;
    };
    auto putUnit = [&](int value, std::uint8_t* at) {
        at[0] = static_cast<std::uint8_t>(value);
        if (wide) at[1] = 0;
    };
    while (!c.AtEnd()) {
        if (isUnit(0, 13)) {
            const bool pair = isUnit(unit, 10);
            const bool atEnd = c.Peek(unit) < 0;
            if (pair) {
                if (adding) {
                    putUnit(13, buf);
                    putUnit(10, buf + unit);
                    out.Put(buf, 2 * unit, remaining);
                } else {
                    putUnit(10, buf);
                    out.Put(buf, unit, remaining);
                }
                c.Advance(2 * unit);
                remaining -= 2 * unit;
                continue;
            }
            // In 8-bit adding, a CR that ends the data also gets an LF, so "a" CR becomes "a" CR
            // LF. Any other CR not followed by LF stays a lone CR.
            if (adding && atEnd && !wide) {
                putUnit(13, buf);
                putUnit(10, buf + unit);
                out.Put(buf, 2 * unit, remaining);
            } else {
                putUnit(13, buf);
                out.Put(buf, unit, remaining);
            }
            c.Advance(unit);
            remaining -= unit;
            continue;
        }
        // For example, adding turns "a" LF "b" into "a" CR LF "b". Only the LF was consumed, so
        // remaining drops by one unit.
        if (adding && isUnit(0, 10)) {
            putUnit(13, buf);
            putUnit(10, buf + unit);
            out.Put(buf, 2 * unit, remaining);
            c.Advance(unit);
            remaining -= unit;
            continue;
        }
        int bytes, converted;
        if (wide)
            NextUtf16Char(c, bytes, converted);
        else
            NextUtf8Char(c, bytes, converted);
        // Invalid bytes pass through unchanged; the converted size is not used here.
        for (int k = 0; k < bytes; ++k) buf[k] = static_cast<std::uint8_t>(c.Peek(k));
        out.Put(buf, bytes, remaining);
        c.Advance(bytes);
        remaining -= bytes;
    }
    return out.Release();
}

}  // namespace

// Each of these builds the new chain before ReplaceChain frees the old one, so a throw while
// building leaves the value as it was.
void TVxBlobData::AddCRString() {
    ReplaceChain(ConvertLineBreaks(FFirstPiece, GetSize(), FPieceSize, CrMode::AddString));
}

void TVxBlobData::RemoveCRString() {
    ReplaceChain(ConvertLineBreaks(FFirstPiece, GetSize(), FPieceSize, CrMode::RemoveString));
}

void TVxBlobData::AddCRUnicode() {
    ReplaceChain(ConvertLineBreaks(FFirstPiece, GetSize(), FPieceSize, CrMode::AddUnicode));
}

void TVxBlobData::RemoveCRUnicode() {
    ReplaceChain(ConvertLineBreaks(FFirstPiece, GetSize(), FPieceSize, CrMode::RemoveUnicode));
}

// ---- text views

std::int32_t TVxBlobData::GetSizeAnsi() const {
    // Reads the content as UTF-16 and sums the UTF-8 length of each character. For example, bytes
    // 41 00 E9 00 give 1 + 2 = 3.
    std::int32_t n = 0;
    ChainCursor c(FFirstPiece);
    while (!c.AtEnd()) {
        int bytes, ansi;
        NextUtf16Char(c, bytes, ansi);
        n += ansi;
        c.Advance(bytes);
    }
    return n;
}

std::int32_t TVxBlobData::GetSizeUni() const {
    // Reads the content as UTF-8 and sums the UTF-16 bytes. An invalid byte counts as 2, so 41 FF
    // gives 4.
    std::int32_t n = 0;
    ChainCursor c(FFirstPiece);
    while (!c.AtEnd()) {
        int bytes, uni;
        NextUtf8Char(c, bytes, uni);
        n += uni;
        c.Advance(bytes);
    }
    return n;
}

// Adds each UTF-16 character's UTF-8 length to view and its bytes to storage, stopping before a
// character that would pass position. For example, with 41 00 E9 00 and position 2, "A" brings
// view to 1 and the next character would reach 3, so the result is storage 2 with exact false.
std::int32_t TVxBlobData::FloorPositionToAnsi(std::int32_t position, bool& exact) const {
    exact = position == 0;
    std::int32_t storage = 0, view = 0;
    if (position <= 0) return 0;
    ChainCursor c(FFirstPiece);
    while (!c.AtEnd()) {
        int bytes, ansi;
        NextUtf16Char(c, bytes, ansi);
        if (view + ansi > position) return storage;
        view += ansi;
        storage += bytes;
        c.Advance(bytes);
        if (view == position && ansi > 0) {
            exact = true;
            return storage;
        }
    }
    // A position past the end of the view returns the whole storage size with exact false.
    return storage;
}

// Same walk over UTF-8 content. For example, position 2 over 41 C3 A9 stops after "A" at storage 1
// and reports exact.
std::int32_t TVxBlobData::FloorPositionToUni(std::int32_t position, bool& exact) const {
    exact = position == 0;
    std::int32_t storage = 0, view = 0;
    if (position <= 0) return 0;
    ChainCursor c(FFirstPiece);
    while (!c.AtEnd()) {
        int bytes, uni;
        NextUtf8Char(c, bytes, uni);
        if (view + uni > position) return storage;
        view += uni;
        storage += bytes;
        c.Advance(bytes);
        if (view == position) {
            exact = true;
            return storage;
        }
    }
    return storage;
}

// Passes only a position on a character boundary, the end of the view included. Position 2 in the
// FloorPositionToAnsi example throws.
std::int32_t TVxBlobData::TranslatePositionToAnsi(std::int32_t position) const {
    if (position < 0) InvalidBlobPosition();
    bool exact;
    const std::int32_t r = FloorPositionToAnsi(position, exact);
    if (!exact) InvalidBlobPosition();
    return r;
}

std::int32_t TVxBlobData::TranslatePositionToUni(std::int32_t position) const {
    if (position < 0) InvalidBlobPosition();
    bool exact;
    const std::int32_t r = FloorPositionToUni(position, exact);
    if (!exact) InvalidBlobPosition();
    return r;
}

}  // namespace core

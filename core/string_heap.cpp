/*
 * Two allocators for in-memory records. TBlockManager carves fixed-size record items out of
 * malloc'd blocks kept in a doubly linked chain. It hands items out from a free list that
 * AddFreeBlock refills, and it returns a whole block once that block's last used item is freed.
 * TStringHeap hands out reference-counted values: sizes up to kMaxSmallSize are rounded to 8-byte
 * classes and either carved from 16380-byte blocks or reused from per-class free lists, while
 * larger sizes get their own malloc'd chunk linked into FLarge. Every value sits behind a size
 * word and a reference word that DisposeBuf and AddRef update, and an optional recursive mutex
 * serialises NewBuf, DisposeBuf and Clear.
 */
#include "core/string_heap.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/shared_object.h"

namespace core {

namespace {

// Every allocation here goes through this, so running out of memory surfaces as std::bad_alloc
// rather than as a null pointer.
void* CheckedAlloc(std::size_t size) {
    void* p = std::malloc(size);
    if (!p) throw std::bad_alloc();
    return p;
}

}  // namespace

// ---- TBlockManager

TBlockManager::~TBlockManager() { FreeAllBlocks(); }

// The size is the header plus itemCount aligned items. Linked blocks go to the front of
// FirstBlock; a stand-alone block keeps null links.
void TBlockManager::AllocBlock(PBlockHeader& block, int itemCount, bool standAlone) {
    const std::size_t bytes = sizeof(TBlockHeader) + static_cast<std::size_t>(itemCount) * AlignedItemSize();
    auto* b = static_cast<TBlockHeader*>(CheckedAlloc(bytes));
    b->ItemCount = static_cast<std::uint16_t>(itemCount);
    b->UsedItems = 0;
    b->Prev = nullptr;
    b->Next = nullptr;
    if (!standAlone) {
        b->Next = FirstBlock;
        if (FirstBlock) FirstBlock->Prev = b;
        FirstBlock = b;
    }
    block = b;
}

// The header, links included, is copied to the new memory, and the neighbours and FirstBlock are
// pointed at the new address before the old block is freed. UsedItems starts again at zero because
// no items are carried over.
void TBlockManager::ReAllocBlock(PBlockHeader& block, int itemCount) {
    const std::size_t bytes = sizeof(TBlockHeader) + static_cast<std::size_t>(itemCount) * AlignedItemSize();
    auto* b = static_cast<TBlockHeader*>(CheckedAlloc(bytes));
    *b = *block;
    b->ItemCount = static_cast<std::uint16_t>(itemCount);
    b->UsedItems = 0;
    if (b->Prev) b->Prev->Next = b;
    if (b->Next) b->Next->Prev = b;
    if (FirstBlock == block) FirstBlock = b;
    std::free(block);
    block = b;
}

// Stand-alone blocks were never linked, so only linked ones are cut out of the chain; a null block
// is ignored.
void TBlockManager::FreeBlock(PBlockHeader block, bool standAlone) {
    if (!block) return;
    if (!standAlone) {
        if (block->Prev) block->Prev->Next = block->Next;
        if (block->Next) block->Next->Prev = block->Prev;
        if (FirstBlock == block) FirstBlock = block->Next;
    }
    std::free(block);
}

// The free list pointed into these blocks, so it is emptied with them; stand-alone blocks are not
// touched.
void TBlockManager::FreeAllBlocks() noexcept {
    while (FirstBlock) {
        TBlockHeader* next = FirstBlock->Next;
        std::free(FirstBlock);
        FirstBlock = next;
    }
    FirstFree = nullptr;
}

// Each item of the fresh block is pushed onto the front of the free list in index order, so the
// block's last item becomes FirstFree and is handed out first.
void TBlockManager::AddFreeBlock() {
    PBlockHeader block;
    AllocBlock(block, DefaultItemCount, false);
    for (int i = 0; i < block->ItemCount; ++i) {
        TItemHeader* item = ItemAt(block, i);
        item->Flag = kItemFree;
        item->Block = block;
        item->Prev = nullptr;
        item->Next = FirstFree;
        if (FirstFree) FirstFree->Prev = item;
        FirstFree = item;
    }
    block->UsedItems = 0;
}

// Pops the head of the free list, adding a block when the list is empty, and counts the item
// against its block.
void TBlockManager::AllocItem(PItemHeader& item) {
    if (!FirstFree) AddFreeBlock();
    TItemHeader* it = FirstFree;
    MemDataAssert(it->Flag == kItemFree);
    it->Flag = kItemUsed;
    FirstFree = it->Next;
    if (FirstFree) FirstFree->Prev = nullptr;
    it->Prev = nullptr;
    it->Next = nullptr;
    ++it->Block->UsedItems;
    item = it;
}

void TBlockManager::FreeItem(PItemHeader item) {
    MemDataAssert(item->Flag == kItemUsed);
    item->Flag = kItemFree;
    TBlockHeader* block = item->Block;
    // When this is the block's last used item, all its other items are free and sit somewhere in
    // the free list. Each of them is unlinked first, so the list keeps no pointer into the freed
    // block. The item itself was in use and so is not on the list.
    if (block->UsedItems == 1) {
        for (int i = 0; i < block->ItemCount; ++i) {
            TItemHeader* other = ItemAt(block, i);
            if (other == item) continue;
            MemDataAssert(other->Flag == kItemFree);
            if (other->Prev) other->Prev->Next = other->Next;
            if (other->Next) other->Next->Prev = other->Prev;
            if (FirstFree == other) FirstFree = other->Next;
        }
        FreeBlock(block, false);
    } else {
        // Otherwise the item goes to the front of the free list for the next AllocItem.
        item->Prev = nullptr;
        item->Next = FirstFree;
        if (FirstFree) FirstFree->Prev = item;
        FirstFree = item;
        --block->UsedItems;
    }
}

void TBlockManager::GetRecord(PItemHeader item, void* recBuf) const noexcept {
    std::memcpy(recBuf, GetRecordPtr(item), static_cast<std::size_t>(RecordSize));
}

void TBlockManager::PutRecord(PItemHeader item, const void* recBuf) const noexcept {
    std::memcpy(GetRecordPtr(item), recBuf, static_cast<std::size_t>(RecordSize));
}

void TBlockManager::CopyRecord(PItemHeader source, PItemHeader dest) const noexcept {
    // memmove is used, so source and dest may be the same item.
    std::memmove(GetRecordPtr(dest), GetRecordPtr(source), static_cast<std::size_t>(RecordSize));
}

// ---- TStringHeap

struct TStringHeap::Block {
    // Blocks form a singly linked chain from FRoot. Only the newest block, FRoot, is carved, from
    // the front, and FFree counts its untouched bytes at the end.
    Block* Next;
    std::uint8_t Data[kBlockSize];
};

// Large values carry a link to their neighbours before the common header, so that a heap that
// is destroyed with large values still allocated returns them.
struct TStringHeap::LargeLink {
    LargeLink* Prev;
    LargeLink* Next;
};

namespace {

// On a 64-bit build this is 16 + 2 = 18 bytes, which with the 6-byte header puts the value 24
// bytes after the start of the malloc'd chunk.
constexpr std::size_t kLargePrefix = 2 * sizeof(void*) + 2;  // keeps the value 8-aligned

std::uint8_t* HeaderOf(void* buf) noexcept { return static_cast<std::uint8_t*>(buf) - TStringHeap::kBufHeader; }
const std::uint8_t* HeaderOf(const void* buf) noexcept {
    return static_cast<const std::uint8_t*>(buf) - TStringHeap::kBufHeader;
}
// A header is the 6 bytes before its value: the size at offset 0 and the reference word at offset
// 4. Both are accessed with memcpy, because the header has no fixed alignment.
std::int32_t ReadSize(const std::uint8_t* h) noexcept {
    std::int32_t v;
    std::memcpy(&v, h, 4);
    return v;
}
void WriteSize(std::uint8_t* h, std::int32_t v) noexcept { std::memcpy(h, &v, 4); }
std::uint16_t ReadRef(const std::uint8_t* h) noexcept {
    std::uint16_t v;
    std::memcpy(&v, h + 4, 2);
    return v;
}
void WriteRef(std::uint8_t* h, std::uint16_t v) noexcept { std::memcpy(h + 4, &v, 2); }
// A free small value stores the next free value of its class in its own first pointer-sized bytes.
// Every class is at least 8 bytes, so there is room for it.
void* ReadLink(const void* value) noexcept {
    void* p;
    std::memcpy(&p, value, sizeof p);
    return p;
}
void WriteLink(void* value, void* link) noexcept { std::memcpy(value, &link, sizeof link); }

}  // namespace

class TStringHeap::Guard {
public:
    // The mutex is locked for the scope only when SetThreadSafety has created one; otherwise the
    // guard does nothing.
    explicit Guard(std::recursive_mutex* m) : m_(m) {
        if (m_) m_->lock();
    }
    ~Guard() {
        if (m_) m_->unlock();
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    std::recursive_mutex* m_;
};

TStringHeap::~TStringHeap() {
    // Clear frees the small-value blocks. Large values have their own chunks and stay linked in
    // FLarge, so they are freed here one by one.
    Clear();
    // Large values still held by nobody's record are returned with the heap.
    LargeLink*& head = FLarge;
    while (head) {
        LargeLink* next = head->Next;
        std::free(head);
        head = next;
    }
}

// The new block becomes FRoot and FFree is reset to a full block; earlier blocks stay in the chain
// until Clear.
void TStringHeap::NewBlock() {
    auto* b = static_cast<Block*>(CheckedAlloc(sizeof(Block)));
    b->Next = FRoot;
    FRoot = b;
    FFree = kBlockSize;
}

// Turns a leftover piece of a block into a free value of class capacity / 8, so that a later
// NewBuf of that class can use it. The only caller passes a multiple of 8 of at least 8.
void TStringHeap::PushFree(std::uint8_t* header, int capacity) noexcept {
    WriteSize(header, capacity);
    WriteRef(header, kRefFree);
    void* value = header + kBufHeader;
    const int sizeClass = capacity / 8;
    WriteLink(value, FSmallTab[sizeClass]);
    FSmallTab[sizeClass] = value;
}

void* TStringHeap::NewBuf(int size) {
    if (size <= 0) return nullptr;
    Guard guard(lock_.get());
    FEmpty = false;
    // The size is rounded up to 8 bytes: size 13 gives class 2 and a capacity of 16. A new value
    // starts with reference word 101, which means one holder.
    const int sizeClass = (size + 7) / 8;
    // Values above kMaxSmallSize (2000 bytes) get their own chunk, laid out as link, header and
    // value, and are linked at the head of FLarge so that the destructor can find them.
    if (!UseSmallTabs(sizeClass)) {
        auto* raw = static_cast<std::uint8_t*>(CheckedAlloc(kLargePrefix + kBufHeader + static_cast<std::size_t>(size)));
        auto* link = reinterpret_cast<LargeLink*>(raw);
        LargeLink*& head = FLarge;
        link->Prev = nullptr;
        link->Next = head;
        if (head) head->Prev = link;
        head = link;
        std::uint8_t* h = raw + kLargePrefix;
        WriteSize(h, size);
        WriteRef(h, kRefFree + 1);
        FSysGetMem = true;
        return h + kBufHeader;
    }
    // A freed value of the same class is reused, and its reference word goes from 100 to 101.
    if (void* head = FSmallTab[sizeClass]) {
        FSmallTab[sizeClass] = ReadLink(head);
        std::uint8_t* h = HeaderOf(head);
        WriteRef(h, static_cast<std::uint16_t>(ReadRef(h) + 1));
        return head;
    }
    const int capacity = sizeClass * 8;
    if (!FRoot) NewBlock();
    // When the rest of the block cannot hold this header and capacity, its usable tail becomes a
    // free value before a new block is started. With FFree 20 and capacity 16, 20 < 22, and (20 -
    // 6) / 8 * 8 = 8 bytes go to class 1.
    if (FFree < capacity + kBufHeader) {
        const int rest = (FFree - kBufHeader) / 8 * 8;
        if (rest >= 8) PushFree(FRoot->Data + (kBlockSize - FFree), rest);
        NewBlock();
    }
    std::uint8_t* h = FRoot->Data + (kBlockSize - FFree);
    FFree -= capacity + kBufHeader;
    int bufSize = capacity;
    // A remainder too small for another header plus 8 bytes is given to this value when the value
    // stays small, and a new block is started. With FFree 30 and capacity 16, FFree drops to 8,
    // extra is 8 and the size becomes 24, so this value later returns to class 3.
    if (FFree < kBufHeader + 8) {
        const int extra = FFree / 8 * 8;
        if (bufSize + extra <= kMaxSmallSize) bufSize += extra;
        NewBlock();
    }
    WriteSize(h, bufSize);
    WriteRef(h, kRefFree + 1);
    return h + kBufHeader;
}

void TStringHeap::DisposeBuf(void* buf) {
    if (!buf) return;
    Guard guard(lock_.get());
    std::uint8_t* h = HeaderOf(buf);
    const std::uint16_t ref = ReadRef(h);
    MemDataAssert(ref >= kRefFree + 1, "DisposeBuf failed");
    // A value with more than one holder only loses a reference; only the last holder sets it free.
    if (ref > kRefFree + 1) {
        WriteRef(h, static_cast<std::uint16_t>(ref - 1));
        return;
    }
    WriteRef(h, kRefFree);
    const std::int32_t size = ReadSize(h);
    // The size word tells which kind the value is. A large value is unlinked from FLarge and its
    // chunk, which starts kLargePrefix before the header, is freed. A small value is pushed onto
    // the list of the class given by its stored size.
    if (size > kMaxSmallSize) {
        auto* link = reinterpret_cast<LargeLink*>(h - kLargePrefix);
        LargeLink*& head = FLarge;
        if (link->Prev) link->Prev->Next = link->Next;
        if (link->Next) link->Next->Prev = link->Prev;
        if (head == link) head = link->Next;
        std::free(link);
        return;
    }
    MemDataAssert(size != 0, "SmallTab in DisposeBuf failed");
    const int sizeClass = size / 8;
    WriteLink(buf, FSmallTab[sizeClass]);
    FSmallTab[sizeClass] = buf;
}

// Adds one holder. The value must be in use, with a reference word of at least 101.
void TStringHeap::AddRef(void* buf) {
    if (!buf) return;
    std::uint8_t* h = HeaderOf(buf);
    const std::uint16_t ref = ReadRef(h);
    MemDataAssert(ref >= kRefFree + 1, "AddRefStr failed");
    WriteRef(h, static_cast<std::uint16_t>(ref + 1));
}

// The buffer is sized for all len units plus the terminator even when trimming copies fewer.
// Trailing blanks are dropped and the terminator follows the kept text. A null str gives null.
char* TStringHeap::AllocStr(const char* str, bool trim, int len) {
    if (!str) return nullptr;
    if (len < 0) len = static_cast<int>(std::strlen(str));
    int copy = len;
    if (trim)
        while (copy > 0 && str[copy - 1] == ' ') --copy;
    auto* buf = static_cast<char*>(NewBuf(len + 1));
    std::memcpy(buf, str, static_cast<std::size_t>(copy));
    buf[copy] = '\0';
    return buf;
}

// Works like AllocStr in 16-bit units: len counts units up to the terminator, and the buffer takes
// 2 bytes per unit.
char16_t* TStringHeap::AllocWideStr(const char16_t* str, bool trim, int len) {
    if (!str) return nullptr;
    if (len < 0) {
        len = 0;
        while (str[len]) ++len;
    }
    int copy = len;
    if (trim)
        while (copy > 0 && str[copy - 1] == u' ') --copy;
    auto* buf = static_cast<char16_t*>(NewBuf((len + 1) * 2));
    std::memcpy(buf, str, static_cast<std::size_t>(copy) * 2);
    buf[copy] = u'\0';
    return buf;
}

char* TStringHeap::ReAllocStr(char* str, bool trim) {
    // The copy is made before str is released, so str may hold the value's only reference.
    char* result = AllocStr(str, trim, -1);
    DisposeBuf(str);
    return result;
}

char16_t* TStringHeap::ReAllocWideStr(char16_t* str, bool trim) {
    char16_t* result = AllocWideStr(str, trim, -1);
    DisposeBuf(str);
    return result;
}

void TStringHeap::Clear() {
    Guard guard(lock_.get());
    // This is skipped while nothing has been allocated since the last Clear. Otherwise every block
    // is freed and the free lists, which pointed into the blocks, are emptied; FLarge is left as
    // it is.
    if (FEmpty) return;
    while (FRoot) {
        Block* next = FRoot->Next;
        std::free(FRoot);
        FRoot = next;
    }
    FFree = kBlockSize;
    // Class 0 is never filled, since NewBuf serves only sizes above zero and size 1 already falls
    // in class 1.
    for (int i = 1; i <= kSmallCount; ++i) FSmallTab[i] = nullptr;
    FEmpty = true;
    FSysGetMem = false;
}

// Turning thread safety on requires that no mutex exists yet; turning it off drops the mutex.
void TStringHeap::SetThreadSafety(bool value) {
    if (value) {
        MemDataAssert(lock_ == nullptr);
        lock_ = std::make_unique<std::recursive_mutex>();
    } else {
        lock_.reset();
    }
}

std::int32_t TStringHeap::BufSize(const void* buf) noexcept { return ReadSize(HeaderOf(buf)); }
std::uint16_t TStringHeap::RefWord(const void* buf) noexcept { return ReadRef(HeaderOf(buf)); }

int TStringHeap::BlockCount() const noexcept {
    int n = 0;
    for (Block* b = FRoot; b; b = b->Next) ++n;
    return n;
}

// Classes outside 1..kSmallCount give null.
void* TStringHeap::SmallTabHead(int sizeClass) const noexcept {
    return sizeClass >= 1 && sizeClass <= kSmallCount ? FSmallTab[sizeClass] : nullptr;
}

}  // namespace core

#pragma once
// Allocators of the in-memory record storage: record items carved from blocks, and a heap of
// reference-counted variable-length values.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace core {

enum TItemStatus : std::uint8_t { isUnmodified = 0, isUpdated = 1, isAppended = 2, isDeleted = 3 };
enum TUpdateRecAction : std::uint8_t {
    urFail = 0,
    urAbort = 1,
    urSkip = 2,
    urRetry = 3,
    urApplied = 4,
    urNone = 5,
    urSuspended = 6
};
enum TItemFilterState : std::uint8_t { fsNotChecked = 0, fsNotOmitted = 1, fsOmitted = 2 };

struct TBlockHeader;

// Header of one record item; the record follows directly at item + sizeof(TItemHeader).
struct TItemHeader {
    TBlockHeader* Block;
    TItemHeader* Prev;      // record chain, or free list
    TItemHeader* Next;      // record chain, or free list
    TItemHeader* Rollback;  // item holding the record's earlier version
    TItemStatus Status;
    TUpdateRecAction UpdateResult;
    std::int32_t Order;
    std::int32_t SavedOrder;
    std::uint8_t Flag;  // kItemFree or kItemUsed
    TItemFilterState FilterResult;
};
using PItemHeader = TItemHeader*;

constexpr std::uint8_t kItemFree = 0xDD;
constexpr std::uint8_t kItemUsed = 0xEE;

// Header of a block of items; item i starts at block + sizeof(TBlockHeader) + i * item size.
struct TBlockHeader {
    std::uint16_t ItemCount;
    std::uint16_t UsedItems;
    TBlockHeader* Prev;
    TBlockHeader* Next;
};
using PBlockHeader = TBlockHeader*;

class TBlockManager {
public:
    TBlockManager() = default;
    ~TBlockManager();
    TBlockManager(const TBlockManager&) = delete;
    TBlockManager& operator=(const TBlockManager&) = delete;

    // A stand-alone block is linked nowhere and belongs to the caller.
    void AllocBlock(PBlockHeader& block, int itemCount, bool standAlone = false);
    // A block of the new item count in the old one's place; item contents are not copied.
    void ReAllocBlock(PBlockHeader& block, int itemCount);
    void FreeBlock(PBlockHeader block, bool standAlone = false);
    void FreeAllBlocks() noexcept;

    void AllocItem(PItemHeader& item);
    void FreeItem(PItemHeader item);

    std::size_t ItemSize() const noexcept { return sizeof(TItemHeader) + static_cast<std::size_t>(RecordSize); }
    // Items are laid out at pointer alignment so that their headers can be used in place.
    std::size_t AlignedItemSize() const noexcept {
        constexpr std::size_t a = alignof(TItemHeader);
        return (ItemSize() + a - 1) / a * a;
    }
    // Inline: the fetch finds every row's item here.
    TItemHeader* ItemAt(PBlockHeader block, int index) const noexcept {
        auto* base = reinterpret_cast<std::uint8_t*>(block) + sizeof(TBlockHeader);
        return reinterpret_cast<TItemHeader*>(base + static_cast<std::size_t>(index) * AlignedItemSize());
    }
    static std::uint8_t* GetRecordPtr(PItemHeader item) noexcept {
        return reinterpret_cast<std::uint8_t*>(item) + sizeof(TItemHeader);
    }
    void GetRecord(PItemHeader item, void* recBuf) const noexcept;
    void PutRecord(PItemHeader item, const void* recBuf) const noexcept;
    void CopyRecord(PItemHeader source, PItemHeader dest) const noexcept;

    std::int32_t RecordSize = 0;
    PItemHeader FirstFree = nullptr;
    PBlockHeader FirstBlock = nullptr;
    std::uint16_t DefaultItemCount = 25;

private:
    void AddFreeBlock();
};

// Heap of variable-length record values. Each value is preceded by a 4-byte size and a 2-byte
// reference word (100 free, 100 + n with n references); the address handed out is the value's.
class TStringHeap {
public:
    static constexpr int kBlockSize = 16380;   // bytes of a block that values are carved from
    static constexpr int kSmallCount = 250;    // size classes of 8 bytes each
    static constexpr int kBufHeader = 6;       // size word + reference word
    static constexpr std::uint16_t kRefFree = 100;
    static constexpr int kMaxSmallSize = kSmallCount * 8;

    TStringHeap() = default;
    ~TStringHeap();
    TStringHeap(const TStringHeap&) = delete;
    TStringHeap& operator=(const TStringHeap&) = delete;

    // Nil for size <= 0.
    void* NewBuf(int size);
    void DisposeBuf(void* buf);
    void AddRef(void* buf);
    // Heap copies of a NUL-terminated text (len -1) or of len units; trim drops trailing blanks.
    char* AllocStr(const char* str, bool trim = false, int len = -1);
    char16_t* AllocWideStr(const char16_t* str, bool trim = false, int len = -1);
    char* ReAllocStr(char* str, bool trim = false);
    char16_t* ReAllocWideStr(char16_t* str, bool trim = false);
    void Clear();
    void SetThreadSafety(bool value);
    bool ThreadSafety() const noexcept { return lock_ != nullptr; }
    static bool UseSmallTabs(int sizeClass) noexcept { return sizeClass <= kSmallCount; }

    bool Empty() const noexcept { return FEmpty; }
    bool SysGetMem() const noexcept { return FSysGetMem; }
    int FreeInBlock() const noexcept { return FFree; }

    // Inspection of a value handed out by the heap.
    static std::int32_t BufSize(const void* buf) noexcept;
    static std::uint16_t RefWord(const void* buf) noexcept;
    int BlockCount() const noexcept;
    void* SmallTabHead(int sizeClass) const noexcept;

private:
    struct Block;
    struct LargeLink;
    class Guard;
    void NewBlock();
    void PushFree(std::uint8_t* header, int capacity) noexcept;

    void* FSmallTab[kSmallCount + 1] = {};
    int FFree = kBlockSize;
    Block* FRoot = nullptr;
    LargeLink* FLarge = nullptr;  // large values, outside the blocks
    bool FEmpty = true;
    bool FSysGetMem = false;
    std::unique_ptr<std::recursive_mutex> lock_;
};

}  // namespace core

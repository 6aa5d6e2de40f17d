/*
 * Exercises TStringHeap, which carves string buffers out of 16380-byte blocks and recycles
 * released ones through per-class free lists, and TBlockManager, which hands out fixed-size
 * records from blocks of items. The heap tests trace the byte accounting: each small buffer uses
 * its capacity, a multiple of 8, plus six more bytes, and a released buffer goes on the list whose
 * class is its capacity divided by 8. A fresh buffer's reference word reads 101; AddRef raises it,
 * DisposeBuf lowers it, and at 100 the buffer is free. The block manager tests check the order
 * items are handed out, when blocks are released and how the block list stays linked.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "core/string_heap.h"
#include "rtl/exceptions.h"

namespace {

using namespace core;

TEST(StringHeap, SizeClasses) {
    TStringHeap heap;
    struct Case {
        int request, size;
    } cases[] = {{1, 8}, {8, 8}, {9, 16}, {2000, 2000}, {2001, 2001}, {5000, 5000}};
    for (const auto& c : cases) {
        void* p = heap.NewBuf(c.request);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(TStringHeap::BufSize(p), c.size) << c.request;
        // A newly handed out buffer reads 101, one above the value 100 that the later tests see
        // after a full release.
        EXPECT_EQ(TStringHeap::RefWord(p), 101) << c.request;
        std::memset(p, 0xAB, static_cast<std::size_t>(c.request));  // the whole request is usable
        heap.DisposeBuf(p);
    }
    // SysGetMem reports true once the loop's buffers have been taken.
    EXPECT_TRUE(heap.SysGetMem());
    // Zero and negative requests get no buffer at all, not a minimum-size one.
    EXPECT_EQ(heap.NewBuf(0), nullptr);
    EXPECT_EQ(heap.NewBuf(-3), nullptr);
}

TEST(StringHeap, FirstSmallBufferStartsABlock) {
    TStringHeap heap;
    EXPECT_TRUE(heap.Empty());
    EXPECT_EQ(heap.BlockCount(), 0);
    void* p = heap.NewBuf(8);
    EXPECT_FALSE(heap.Empty());
    EXPECT_EQ(heap.BlockCount(), 1);
    // The 8-byte buffer uses 8 + 6 = 14 bytes of the fresh block.
    EXPECT_EQ(heap.FreeInBlock(), 16380 - 14);
    void* q = heap.NewBuf(3);
    EXPECT_EQ(static_cast<char*>(q) - static_cast<char*>(p), 14) << "carved right after the first";
}

TEST(StringHeap, ReleasedBuffersAreReusedByClass) {
    TStringHeap heap;
    // Request 20 rounds up to 24, and 24 / 8 gives class 3.
    void* a = heap.NewBuf(20);  // class 3
    void* b = heap.NewBuf(24);  // class 3
    heap.DisposeBuf(a);
    // Releasing the only reference drops the word to 100 and pushes the buffer onto the class 3
    // list.
    EXPECT_EQ(TStringHeap::RefWord(a), 100);
    EXPECT_EQ(heap.SmallTabHead(3), a);
    heap.DisposeBuf(b);
    EXPECT_EQ(heap.SmallTabHead(3), b);
    // Request 17 rounds up to 24, so it is served from the class 3 list, newest entry first.
    EXPECT_EQ(heap.NewBuf(17), b) << "last released comes first";
    EXPECT_EQ(heap.NewBuf(24), a);
    EXPECT_EQ(TStringHeap::RefWord(a), 101);
    EXPECT_EQ(heap.SmallTabHead(3), nullptr);
    void* c = heap.NewBuf(32);  // class 4 is not served by class 3 buffers
    EXPECT_NE(c, a);
    EXPECT_NE(c, b);
}

TEST(StringHeap, ReferenceWords) {
    TStringHeap heap;
    // Request 10 rounds up to 16, which is class 2, the list checked below.
    void* p = heap.NewBuf(10);
    heap.AddRef(p);
    EXPECT_EQ(TStringHeap::RefWord(p), 102);
    heap.DisposeBuf(p);
    // With two references the first DisposeBuf only lowers the count, so the buffer stays off the
    // free list.
    EXPECT_EQ(TStringHeap::RefWord(p), 101);
    EXPECT_EQ(heap.SmallTabHead(2), nullptr) << "still in use";
    heap.DisposeBuf(p);
    EXPECT_EQ(TStringHeap::RefWord(p), 100);
    EXPECT_EQ(heap.SmallTabHead(2), p);
    // A release of a buffer already at 100 fails an assertion with this exact text, and AddRef on
    // it fails too; both calls ignore a null pointer.
    try {
        heap.DisposeBuf(p);
        FAIL();
    } catch (const rtl::EAssertionFailed& e) {
        EXPECT_STREQ(e.what(), "DisposeBuf failed (MemData)");
    }
    EXPECT_THROW(heap.AddRef(p), rtl::EAssertionFailed);
    heap.AddRef(nullptr);
    heap.DisposeBuf(nullptr);
}

TEST(StringHeap, BlockRestBecomesAFreeBuffer) {
    TStringHeap heap;
    // 8 buffers of 2000 + 6 bytes leave 16380 - 8 * 2006 = 332 bytes.
    for (int i = 0; i < 8; ++i) heap.NewBuf(2000);
    EXPECT_EQ(heap.FreeInBlock(), 332);
    EXPECT_EQ(heap.BlockCount(), 1);
    // 1000 + 6 = 1006 bytes do not fit in the 332 left, so a second block is started and the rest
    // of the old block is kept as a free buffer.
    void* big = heap.NewBuf(1000);
    EXPECT_EQ(heap.BlockCount(), 2);
    EXPECT_EQ(heap.FreeInBlock(), 16380 - 1006);
    // The rest, 332 - 6 = 326 rounded down to 320, went to class 40.
    void* rest = heap.SmallTabHead(40);
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(TStringHeap::BufSize(rest), 320);
    EXPECT_EQ(TStringHeap::RefWord(rest), 100);
    // Request 315 rounds up to 320, so it takes the rest buffer from class 40.
    EXPECT_EQ(heap.NewBuf(315), rest);
    (void)big;
}

TEST(StringHeap, SmallTailIsAddedToTheLastBuffer) {
    TStringHeap heap;
    // 16380 = 8 * 2006 + 332; then 320 + 6 leaves 6 bytes: too small for a buffer.
    for (int i = 0; i < 8; ++i) heap.NewBuf(2000);
    // 320 + 6 = 326 of the 332 bytes leaves 6; the buffer keeps size 320, and a new, empty block
    // is already in place afterwards.
    void* p = heap.NewBuf(320);
    EXPECT_EQ(TStringHeap::BufSize(p), 320) << "6 bytes hold no multiple of 8";
    EXPECT_EQ(heap.BlockCount(), 2);
    EXPECT_EQ(heap.FreeInBlock(), 16380);

    TStringHeap heap2;
    for (int i = 0; i < 8; ++i) heap2.NewBuf(2000);
    void* q = heap2.NewBuf(312);  // leaves 332 - 318 = 14: still fits a buffer of 8
    EXPECT_EQ(TStringHeap::BufSize(q), 312);
    // The 14 bytes left hold exactly one 8-byte buffer plus its 6 bytes, so the first block is
    // still in use.
    EXPECT_EQ(heap2.BlockCount(), 1);
    void* r = heap2.NewBuf(1);  // leaves 0
    EXPECT_EQ(TStringHeap::BufSize(r), 8);
    // Using up the last 14 bytes leaves 0 and starts the second block.
    EXPECT_EQ(heap2.BlockCount(), 2);
}

TEST(StringHeap, TailExtendsBufferWhenRoomRemains) {
    TStringHeap heap;
    // 15 buffers of capacity 1016 take 15 * 1022 bytes and leave 1050.
    for (int i = 0; i < 15; ++i) heap.NewBuf(1010);
    EXPECT_EQ(heap.FreeInBlock(), 1050);
    // Capacity 1032 + 6 leaves 12 bytes: too few for a buffer, their multiple of 8 joins this one.
    void* p = heap.NewBuf(1030);
    EXPECT_EQ(TStringHeap::BufSize(p), 1040);
    EXPECT_EQ(heap.BlockCount(), 2);
    // The old block is spent, so the new block is counted with all 16380 bytes free.
    EXPECT_EQ(heap.FreeInBlock(), 16380);
    heap.DisposeBuf(p);
    EXPECT_EQ(heap.SmallTabHead(130), p) << "released into the class of its grown size";

    // Exactly 14 bytes left still hold a buffer of 8: no extension, same block.
    TStringHeap heap2;
    for (int i = 0; i < 15; ++i) heap2.NewBuf(1010);
    void* q = heap2.NewBuf(1024);  // 1030 bytes, leaves 20
    EXPECT_EQ(TStringHeap::BufSize(q), 1024);
    // The 20 bytes left are at least 14, so the tail stays in the block and the buffer is not
    // extended.
    EXPECT_EQ(heap2.FreeInBlock(), 20);
    void* r = heap2.NewBuf(1);  // leaves 6: nothing to add
    // 8 + 6 = 14 of the 20 bytes leaves 6, fewer than 8, so the size stays 8 and a new block
    // follows.
    EXPECT_EQ(TStringHeap::BufSize(r), 8);
    EXPECT_EQ(heap2.BlockCount(), 2);
}

TEST(StringHeap, ClearKeepsLargeBuffers) {
    TStringHeap heap;
    heap.Clear();  // nothing to do on an empty heap
    EXPECT_TRUE(heap.Empty());
    void* small = heap.NewBuf(10);
    void* large = heap.NewBuf(3000);
    std::memset(large, 7, 3000);
    heap.DisposeBuf(small);
    // Clear drops the blocks and free lists, including the released 10-byte buffer, but leaves the
    // 3000-byte buffer alive with its count and contents.
    heap.Clear();
    EXPECT_TRUE(heap.Empty());
    EXPECT_FALSE(heap.SysGetMem());
    EXPECT_EQ(heap.BlockCount(), 0);
    EXPECT_EQ(heap.SmallTabHead(2), nullptr);
    EXPECT_EQ(static_cast<unsigned char*>(large)[2999], 7) << "large buffers outlive Clear";
    EXPECT_EQ(TStringHeap::RefWord(large), 101);
    heap.DisposeBuf(large);
}

TEST(StringHeap, AllocStrCopiesAndTrims) {
    TStringHeap heap;
    // Trimming drops the trailing spaces; the buffer size is 8 whether it is counted from the
    // trimmed or the untrimmed length.
    char* s = heap.AllocStr("ab   ", true);
    EXPECT_STREQ(s, "ab");
    EXPECT_EQ(TStringHeap::BufSize(s), 8);
    // The length argument limits the copy to the first 3 characters.
    char* t = heap.AllocStr("abcdef", false, 3);
    EXPECT_STREQ(t, "abc");
    EXPECT_EQ(heap.AllocStr(nullptr), nullptr);
    // The wide buffer is sized from the untrimmed length, as the arithmetic on the size check
    // shows.
    char16_t* w = heap.AllocWideStr(u"xy  ", true);
    EXPECT_EQ(std::u16string(w), u"xy");
    EXPECT_EQ(TStringHeap::BufSize(w), 16);  // (4 + 1) * 2 = 10 -> 16
    // Without trimming, the leading tab and the trailing space are kept.
    char16_t* w2 = heap.AllocWideStr(u"\tq ", false);
    EXPECT_EQ(std::u16string(w2), u"\tq ");
    // ReAllocStr returns a fresh copy and releases the old buffer, so the old buffer's word drops
    // to 100.
    char* r = heap.ReAllocStr(s, false);
    EXPECT_STREQ(r, "ab");
    EXPECT_EQ(TStringHeap::RefWord(s), 100);
    char16_t* rw = heap.ReAllocWideStr(w, false);
    EXPECT_EQ(std::u16string(rw), u"xy");
    EXPECT_EQ(TStringHeap::RefWord(w), 100);
}

TEST(StringHeap, ThreadSafetySwitch) {
    TStringHeap heap;
    heap.SetThreadSafety(true);
    EXPECT_TRUE(heap.ThreadSafety());
    // Enabling thread safety a second time fails an assertion; allocation and release still work
    // while it is on.
    EXPECT_THROW(heap.SetThreadSafety(true), rtl::EAssertionFailed);
    void* p = heap.NewBuf(4);
    heap.DisposeBuf(p);
    heap.SetThreadSafety(false);
    EXPECT_FALSE(heap.ThreadSafety());
}

TEST(StringHeap, DestructionReturnsLargeBuffers) {
    auto heap = std::make_unique<TStringHeap>();
    heap->NewBuf(10000);
    heap->NewBuf(20000);
    heap.reset();  // the leak checker of the sanitizer build fails the test otherwise
    SUCCEED();
}

class BlockManagerTest : public ::testing::Test {
protected:
    // Every record in these tests is 10 bytes long.
    void SetUp() override { bm.RecordSize = 10; }
    TBlockManager bm;
};

TEST_F(BlockManagerTest, ItemsComeFromBlocksOfTwentyFive) {
    std::vector<TItemHeader*> items;
    std::set<TBlockHeader*> blocks;
    for (int i = 0; i < 30; ++i) {
        TItemHeader* it;
        // Items come from blocks of 25, so 30 allocations need two blocks, and the second block
        // holds 5 used items.
        bm.AllocItem(it);
        EXPECT_EQ(it->Flag, kItemUsed);
        items.push_back(it);
        blocks.insert(it->Block);
    }
    EXPECT_EQ(blocks.size(), 2u);
    EXPECT_EQ(items[0]->Block->ItemCount, 25);
    EXPECT_EQ(items[0]->Block->UsedItems, 25);
    EXPECT_EQ(items[29]->Block->UsedItems, 5);
    // The last item of a new block is handed out first.
    EXPECT_EQ(items[0], bm.ItemAt(items[0]->Block, 24));
    EXPECT_EQ(items[1], bm.ItemAt(items[0]->Block, 23));
    // Records are usable and copied whole.
    std::memcpy(TBlockManager::GetRecordPtr(items[0]), "0123456789", 10);
    bm.CopyRecord(items[0], items[1]);
    char out[10];
    bm.GetRecord(items[1], out);
    EXPECT_EQ(std::memcmp(out, "0123456789", 10), 0);
    bm.PutRecord(items[2], "abcdefghij");
    EXPECT_EQ(std::memcmp(TBlockManager::GetRecordPtr(items[2]), "abcdefghij", 10), 0);
    // Item headers stay aligned even with a 10-byte record between them.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(items[3]) % alignof(TItemHeader), 0u);
}

TEST_F(BlockManagerTest, FreeingTheLastUsedItemReleasesItsBlock) {
    TItemHeader* first;
    bm.AllocItem(first);
    TBlockHeader* block = first->Block;
    TItemHeader* second;
    bm.AllocItem(second);
    // The freed item becomes the head of the free list, and its block keeps one used item.
    bm.FreeItem(second);
    EXPECT_EQ(second->Flag, kItemFree);
    EXPECT_EQ(bm.FirstFree, second);
    EXPECT_EQ(block->UsedItems, 1);
    // When the block's last used item goes, the block is released and every one of its items, used
    // or free, leaves the free list.
    bm.FreeItem(first);
    EXPECT_EQ(bm.FirstFree, nullptr) << "the block's other items left the free list";
    EXPECT_EQ(bm.FirstBlock, nullptr);
    TItemHeader* again;
    bm.AllocItem(again);
    // A new block again hands out its item 24 first.
    EXPECT_EQ(again, bm.ItemAt(again->Block, 24));
    EXPECT_THROW(bm.FreeItem(bm.FirstFree), rtl::EAssertionFailed) << "a free item cannot be freed";
}

TEST_F(BlockManagerTest, FreeItemKeepsOtherBlocksOnTheFreeList) {
    std::vector<TItemHeader*> items(26);
    for (auto& it : items) bm.AllocItem(it);
    TBlockHeader* second = items[25]->Block;
    ASSERT_NE(second, items[0]->Block);
    bm.FreeItem(items[25]);  // releases the second block with its 24 free items
    int freeCount = 0;
    for (TItemHeader* p = bm.FirstFree; p; p = p->Next) {
        EXPECT_NE(p->Block, second);
        ++freeCount;
    }
    // The first block is full, so once the second block is gone no free item remains.
    EXPECT_EQ(freeCount, 0);
    EXPECT_EQ(bm.FirstBlock, items[0]->Block);
    // The remaining block becomes the list head with no predecessor.
    EXPECT_EQ(bm.FirstBlock->Prev, nullptr);
}

TEST_F(BlockManagerTest, StandAloneAndReallocatedBlocks) {
    TBlockHeader* loose;
    // A stand-alone block is not linked into the manager's list, and it is freed with the same
    // flag.
    bm.AllocBlock(loose, 4, true);
    EXPECT_EQ(bm.FirstBlock, nullptr);
    EXPECT_EQ(loose->ItemCount, 4);
    bm.FreeBlock(loose, true);

    TBlockHeader *a, *b;
    bm.AllocBlock(a, 3);
    bm.AllocBlock(b, 3);
    // New blocks are pushed at the head of the list.
    EXPECT_EQ(bm.FirstBlock, b);
    EXPECT_EQ(b->Next, a);
    // Reallocating changes the item count but keeps the block's place and its links in the list.
    bm.ReAllocBlock(b, 10);
    EXPECT_EQ(bm.FirstBlock, b);
    EXPECT_EQ(b->ItemCount, 10);
    EXPECT_EQ(b->UsedItems, 0);
    EXPECT_EQ(b->Next, a);
    EXPECT_EQ(a->Prev, b);
    bm.ReAllocBlock(a, 2);
    EXPECT_EQ(b->Next, a);
    EXPECT_EQ(a->Prev, b);
    // Freeing the head makes the next block the head and clears its back link.
    bm.FreeBlock(b);
    EXPECT_EQ(bm.FirstBlock, a);
    EXPECT_EQ(a->Prev, nullptr);
}

}  // namespace

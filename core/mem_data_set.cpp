/*
 * TMemData keeps its records as items in a doubly linked chain whose slots come from a block
 * manager, and navigation, record numbers, bookmarks, cached updates, filtering and sorting all
 * walk that chain. Each item caches its filter verdict (FilterResult) and a visible number
 * (Order), which with FRecordNoOffset gives the record number, and FRecordNoCache lists the
 * visible items once built and is cleared whenever links or visibility change. Under cached
 * updates an item carries a status, an optional rollback copy and an entry in the cache list.
 * Sorting saves each item's chain position in SavedOrder so clearing the index restores it, and
 * InitData starts a refresh iteration that stale bookmarks are checked against.
 */
#include "core/mem_data_set.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/ax_consts.h"
#include "core/mem_data_convert.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace core {

namespace {

// Every initialisation of any record set's data starts a new refresh iteration.
std::atomic<std::int32_t> gRefreshIteration{1};

// Raised by UpdateIndexFields for any token that does not fit the index grammar: an unexpected
// token kind, an unknown keyword, or a repeated order or kind keyword.
[[noreturn]] void InvalidIndexFieldNames() {
    throw rtl::Exception(std::u16string(u"Invalid IndexFieldNames format!"));
}

}  // namespace

// The block manager exists before InitData runs, so InitData's check of BlockMan sees a real
// manager.
TMemData::TMemData() : BlockMan(std::make_unique<TBlockManager>()) { InitData(); }

TMemData::~TMemData() {
    // The base destructor can no longer reach this class's release of the records.
    rtl::IgnoreExceptions([&] { Close(); });
    // Exceptions are swallowed because a destructor must not throw; the index columns are cleared
    // after the records are gone.
    rtl::IgnoreExceptions([&] { FreeData(); });
    ClearIndexFields();
}

// ---------------------------------------------------------------------------------------------
// Data

void TMemData::InitData() {
    // Only pointers and counters are reset here; FreeData releases records and blocks before it
    // calls InitData.
    FirstItem = LastItem = CurrentItem = nullptr;
    Cache = LastCacheItem = nullptr;
    // Both flags true with no current item is the state of an empty or unpositioned set.
    FBOF = FEOF = true;
    FRowsFetched = 0;
    FRecordCount = 0;
    FRecordNoOffset = 0;
    FOrderSaved = false;
    // The free-list head is dropped only when no block remains, so it cannot point into freed
    // memory.
    if (BlockMan && !BlockMan->FirstBlock) BlockMan->FirstFree = nullptr;
    // Each call takes a fresh number; bookmarks store it, and one carrying an older number is not
    // resolved through its item pointer.
    FRefreshIteration = ++gRefreshIteration;
    // The cached items belonged to the chain being reset.
    FRecordNoCache.clear();
}

// Exceptions from releasing values are swallowed so callers that free many items in a loop always
// reach the end.
void TMemData::FreeItemRecord(PItemHeader item) noexcept {
    rtl::IgnoreExceptions([&] { FreeComplexFields(ItemRecord(item), true); });
}

void TMemData::FreeData() {
    bool oneByOne = true;
    // When the string heap does not use system memory, Clear releases every heap-held value at
    // once, so a per-record pass is needed only for other complex values.
    if (!FStringHeap->SysGetMem()) {
        FStringHeap->Clear();
        // Heap values went with the heap; only other complex values need a release one by one.
        oneByOne = false;
        if (FHasComplexFields) {
            for (const auto& f : FFields) {
                if (f->IsComplex() && !f->HasParent() && f->FieldDescKind() != fdkCalculated) {
                    const auto t = f->DataType();
                    // A complex field of its own (no parent, not calculated) whose type is not one
                    // of the three Ext types still needs each record released.
                    if (t != dtExtString && t != dtExtWideString && t != dtExtVarBytes) oneByOne = true;
                }
            }
        }
    }
    if (oneByOne && FHasComplexFields) {
        // Records in the chain, the rollback copies of cached items and the restore copies all
        // hold complex values.
        for (PItemHeader i = FirstItem; i; i = i->Next) FreeItemRecord(i);
        for (TCacheItem* c = Cache; c; c = c->Next) {
            if (c->Item && c->Item->Rollback) FreeItemRecord(c->Item->Rollback);
            if (c->Restore) FreeItemRecord(c->Restore);
        }
    }
    // Cache entries are deleted only after the loop above has read their items.
    while (Cache) {
        TCacheItem* c = Cache;
        Cache = c->Next;
        delete c;
    }
    LastCacheItem = nullptr;
    FStringHeap->Clear();
    // Blocks go last because every item, rollback and restore copy lives in them.
    BlockMan->FreeAllBlocks();
    InitData();
}

// The base computes FRecordSize, which the block manager needs before it allocates; index names
// are resolved against the freshly built fields.
void TMemData::InitFields() {
    TData::InitFields();
    BlockMan->RecordSize = FRecordSize;
    UpdateIndexFields();
}

void TMemData::ClearFields() {
    // Sort columns hold field descriptor pointers, so they are cleared before the base frees the
    // fields.
    ClearIndexFields();
    TData::ClearFields();
}

void TMemData::Reopen() {
    TData::Reopen();
    FRecordNoCache.clear();
    // Reopened records are filtered and sorted again only when a filter text or index columns
    // exist.
    if (!FFilterText.empty()) FilterUpdated();
    if (!FIndexFields.empty()) SortItems();
}

// Order 0 means not yet numbered, and SavedOrder 0 marks an item that SortItems did not see when
// it saved the chain order.
void TMemData::InitItem(PItemHeader item) {
    item->Rollback = nullptr;
    item->Status = isUnmodified;
    item->UpdateResult = urNone;
    item->FilterResult = fsNotChecked;
    item->Order = 0;
    item->SavedOrder = 0;
}

// Unlinks the item, moves the cursor to its next neighbour (or previous at the end), then frees
// the rollback, the record's values and the slot; FRecordCount is left to the caller.
void TMemData::DeleteItem(PItemHeader item) {
    FRecordNoCache.clear();
    if (item == CurrentItem) CurrentItem = item->Next ? item->Next : item->Prev;
    if (item->Prev)
        item->Prev->Next = item->Next;
    else
        FirstItem = item->Next;
    if (item->Next)
        item->Next->Prev = item->Prev;
    else
        LastItem = item->Prev;
    if (!FirstItem) {
        CurrentItem = nullptr;
        FBOF = FEOF = true;
    }
    FreeRollback(item);
    FreeItemRecord(item);
    BlockMan->FreeItem(item);
}

// The in-memory set knows no specific types: it returns false with a zero type, an empty name and
// -1 for length and scale.
bool TMemData::IsSpecificType(TFieldDesc*, TDataType& dataType, std::u16string& dataTypeName, int& len, int& scale) {
    dataType = 0;
    dataTypeName.clear();
    len = -1;
    scale = -1;
    return false;
}

// There is nothing more to fetch; SetRecordNo and DeleteRecord still call it so a set with a
// source can add records.
bool TMemData::Fetch(bool) { return false; }

// An address is live only if it falls inside some block, sits exactly on a slot boundary, and that
// slot is flagged in use. Example: slot 0 at 1000, slot 1 at 1040, 10 items: range 1000 to 1400;
// 1080 is slot 2 and its flag is read, 1090 is rejected.
bool TMemData::IsLiveItem(const TItemHeader* item) const noexcept {
    if (!item) return false;
    const auto addr = reinterpret_cast<std::uintptr_t>(item);
    for (PBlockHeader b = BlockMan->FirstBlock; b; b = b->Next) {
        // Only addresses are computed here; nothing outside a live block is read.
        const auto first = reinterpret_cast<std::uintptr_t>(BlockMan->ItemAt(b, 0));
        // The stride is the distance between two slots, so any padding between items is counted.
        const std::uintptr_t size = reinterpret_cast<std::uintptr_t>(BlockMan->ItemAt(b, 1)) - first;
        const std::uintptr_t end = first + size * b->ItemCount;
        if (addr >= first && addr < end) return (addr - first) % size == 0 && item->Flag == kItemUsed;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Variants

void TMemData::GetDataAsVariant(void* dataBuf, TDataType dataType, std::uint16_t, int dataLen, bool hasParent,
                                bool isFixed, rtl::Variant& value, bool useRollback) {
    DataToVariant(*this, dataBuf, dataType, dataLen, hasParent, isFixed, value, useRollback);
}

void TMemData::PutDataAsVariant(void* dataBuf, TDataType dataType, int dataSize, int len, int scale, bool hasParent,
                                const rtl::Variant& value, bool fromServer) {
    VariantToData(*this, dataBuf, dataType, dataSize, len, scale, hasParent, value, fromServer);
}

// ---------------------------------------------------------------------------------------------
// Navigation

bool TMemData::GetEOF() { return !CurrentItem && FEOF; }
// The flags count only while no item is current; a positioned cursor is neither at BOF nor at EOF.
bool TMemData::GetBOF() { return !CurrentItem && FBOF; }

// EOF is cleared only when records exist, so an empty set stays at both ends.
void TMemData::SetToBegin() {
    CurrentItem = nullptr;
    FBOF = true;
    if (FirstItem) FEOF = false;
}

void TMemData::SetToEnd() {
    CurrentItem = nullptr;
    FEOF = true;
    if (FirstItem) FBOF = false;
}

void TMemData::GetRecord(void* recBuf) {
    if (GetBOF() || GetEOF()) return;
    // A missing or filtered-out current item makes GetRecord step forward to the next visible
    // record instead.
    if (!CurrentItem || OmitRecord(CurrentItem)) {
        GetNextRecord(recBuf);
        return;
    }
    if (recBuf) BlockMan->GetRecord(CurrentItem, recBuf);
}

// From BOF the walk starts at the first item; filtered items are skipped, and running off the end
// sets EOF with no current item.
void TMemData::GetNextRecord(void* recBuf) {
    if (GetEOF()) return;
    if (GetBOF()) {
        FBOF = false;
        CurrentItem = FirstItem;
    } else {
        CurrentItem = CurrentItem ? CurrentItem->Next : FirstItem;
    }
    while (CurrentItem && OmitRecord(CurrentItem)) CurrentItem = CurrentItem->Next;
    if (!CurrentItem) {
        FEOF = true;
        return;
    }
    FBOF = FEOF = false;
    if (recBuf) BlockMan->GetRecord(CurrentItem, recBuf);
}

// Mirror of GetNextRecord: from EOF it starts at the last item, and running off the front sets
// BOF.
void TMemData::GetPriorRecord(void* recBuf) {
    if (GetBOF()) return;
    if (GetEOF()) {
        FEOF = false;
        CurrentItem = LastItem;
    } else {
        CurrentItem = CurrentItem ? CurrentItem->Prev : LastItem;
    }
    while (CurrentItem && OmitRecord(CurrentItem)) CurrentItem = CurrentItem->Prev;
    if (!CurrentItem) {
        FBOF = true;
        return;
    }
    FBOF = FEOF = false;
    if (recBuf) BlockMan->GetRecord(CurrentItem, recBuf);
}

// Order plus the offset gives the number; see ReorderItems for how the offset absorbs shifts. 0
// means no current item.
int TMemData::GetRecordNo() { return CurrentItem ? CurrentItem->Order + FRecordNoOffset : 0; }

void TMemData::SetRecordNo(int value) {
    if (!FirstItem || value <= 0) return;
    // A built cache answers directly: value is 1-based over visible items only.
    if (!FRecordNoCache.empty() && value <= static_cast<int>(FRecordNoCache.size())) {
        CurrentItem = FRecordNoCache[static_cast<std::size_t>(value - 1)];
        FBOF = FEOF = false;
        return;
    }
    auto recNo = [&](PItemHeader p) { return p->Order + FRecordNoOffset; };
    PItemHeader last = LastItem;
    while (last && OmitRecord(last)) last = last->Prev;
    PItemHeader cur = CurrentItem && !OmitRecord(CurrentItem) ? CurrentItem : FirstItem;

    PItemHeader start = FirstItem;
    bool forward = true;
    const long long distLast = last ? std::llabs(static_cast<long long>(recNo(last)) - value) : value + 1LL;
    const long long distCur = std::llabs(static_cast<long long>(recNo(cur)) - value);
    // The walk starts at the first item unless the current or last visible item is nearer to value
    // than value itself is. Example: value 3, current 50, last 100: both distances exceed 3, so it
    // walks forward from the first; value 95: last is 5 away, so it walks back from 100.
    if (!(distLast > value && distCur > value)) {
        start = distCur <= distLast ? cur : last;
        forward = recNo(start) < value;
    }
    PItemHeader p = start;
    PItemHeader visited = nullptr;
    for (;;) {
        if (!p) {
            // Fetching only helps a forward walk that has visited an item; a backward walk that
            // runs off the front simply fails, leaving the cursor unchanged.
            if (!forward || !visited) break;
            // Past the fetched records: ask for more.
            if (!Fetch(false)) break;
            // A forward-only set refilled its one block; any other set linked the new records on.
            p = IsUniDirectional() ? FirstItem : visited->Next;
            visited = nullptr;
            if (!p) break;
        }
        if (!OmitRecord(p) && recNo(p) == value) {
            CurrentItem = p;
            FBOF = FEOF = false;
            return;
        }
        visited = p;
        p = forward ? p->Next : p->Prev;
    }
}

// Order stores the record number, not the raw item Order, and -1 when there is no current item.
void TMemData::GetBookmark(TRecBookmark* bookmark) {
    bookmark->RefreshIteration = FRefreshIteration;
    bookmark->Item = CurrentItem;
    bookmark->Order = CurrentItem ? GetRecordNo() : -1;
}

namespace {

// An item counts as linked when it is the first item or its predecessor points back to it.
bool InChain(PItemHeader first, const TItemHeader* item) noexcept {
    return item == first || (item->Prev && item->Prev->Next == item);
}

}  // namespace

void TMemData::SetToBookmark(TRecBookmark* bookmark) {
    if (!bookmark) return;
    // The item is used only when it still lies in a live block of this set and is in use; a
    // freed item is never read.
    if (bookmark->RefreshIteration == FRefreshIteration && bookmark->Item && IsLiveItem(bookmark->Item) &&
        InChain(FirstItem, bookmark->Item)) {
        CurrentItem = bookmark->Item;
        FBOF = FEOF = false;
        return;
    }
    // A stale or unlinked bookmark is resolved by the base class instead.
    TData::SetToBookmark(bookmark);
}

bool TMemData::BookmarkValid(TRecBookmark* bookmark) {
    if (!bookmark) return false;
    const bool live = bookmark->RefreshIteration == FRefreshIteration && bookmark->Item &&
                      IsLiveItem(bookmark->Item) && InChain(FirstItem, bookmark->Item);
    // A bookmark is valid if its stored number, or the Order of its still-live item, lies within
    // the record count; with a filter active, only a live item that is not filtered out qualifies.
    bool valid = (bookmark->Order != -1 && bookmark->Order <= FRecordCount) ||
                 (live && bookmark->Item->Order != -1 && bookmark->Item->Order <= FRecordCount);
    if (valid && Filtered()) valid = live && !OmitRecord(bookmark->Item);
    return valid;
}

int TMemData::CompareBookmarks(TRecBookmark* b1, TRecBookmark* b2) {
    if (b1 && b2 && b1->RefreshIteration == FRefreshIteration && b2->RefreshIteration == FRefreshIteration &&
        b1->Item && b2->Item && IsLiveItem(b1->Item) && IsLiveItem(b2->Item)) {
        // Two live bookmarks of the current iteration are ordered by their items' Order; anything
        // else goes to the base class.
        if (b1->Item == b2->Item) return 0;
        const auto o1 = b1->Item->Order, o2 = b2->Item->Order;
        return o1 < o2 ? -1 : (o1 > o2 ? 1 : 0);
    }
    return TData::CompareBookmarks(b1, b2);
}

// ---------------------------------------------------------------------------------------------
// Record numbers

void TMemData::ReorderItems(PItemHeader item, int mode) {
    // Mode 2 renumbers from the given (or first) item to the end and recounts; modes 0 and 1, used
    // after an add and a delete, renumber only toward the nearer end of the chain.
    FRecordNoCache.clear();
    if (!item) {
        if (mode != 2 || !FirstItem) return;
        item = FirstItem;
    }
    std::int32_t n = 0;
    if (mode != 2) {
        if (item->Next)
            n = item->Next->Order;
        else if (item->Prev)
            n = item->Prev->Order;
        else {
            // A lone item is numbered 1, or 0 when filtered out.
            item->Order = OmitRecord(item) ? 0 : 1;
            FRecordNoOffset = 0;
            return;
        }
    }
    // A neighbour number above half the count renumbers the tail forward. Example: count 10,
    // offset 0: threshold 5; neighbour 7 renumbers from the item to the end.
    if (mode == 2 || n > (FRecordCount + FRecordNoOffset) / 2) {
        PItemHeader p = item->Prev;
        while (p && OmitRecord(p)) p = p->Prev;
        // With no visible item before, numbering restarts at 1 and the offset is dropped.
        std::int32_t next = 1;
        if (p)
            next = p->Order + 1;
        else
            FRecordNoOffset = 0;
        std::int32_t visible = 0;
        for (PItemHeader i = item; i; i = i->Next) {
            if (OmitRecord(i)) {
                i->Order = 0;
            } else {
                i->Order = next++;
                ++visible;
            }
        }
        if (mode == 2) FRecordCount = visible;
    } else {
        // Otherwise the head is renumbered backward, counting down from one less than the next
        // visible item's number; head numbers can go to 0 or below and the offset adds back the
        // shift.
        PItemHeader p = item->Next;
        while (p && OmitRecord(p)) p = p->Next;
        std::int32_t next = 0;
        if (p) {
            next = p->Order - 1;
        } else {
            next = FRecordCount;
            FRecordNoOffset = 0;
        }
        const bool itemHidden = OmitRecord(item);
        for (PItemHeader i = item; i; i = i->Prev) {
            if (OmitRecord(i))
                i->Order = 0;
            else
                i->Order = next--;
        }
        // Example of mode 0: items 1..5, a new visible item goes before number 3; it gets 2, the
        // old 2 and 1 become 1 and 0, and the offset rises to 1, so record numbers read 1, 2, 3, 4
        // ... again.
        if (p) {
            if (mode == 0 && !itemHidden)
                ++FRecordNoOffset;
            else if (mode == 1)
                --FRecordNoOffset;
        }
    }
}

void TMemData::InitFetchedItems(PItemHeader fetchedItem, bool noCountData, bool fetchBack) {
    if (!fetchedItem) return;
    FRecordNoCache.clear();
    if (!fetchBack) {
        PItemHeader p = fetchedItem->Prev;
        while (p && OmitRecord(p)) p = p->Prev;
        // New items continue after the last visible item before them, or from the fetched item's
        // own Order (at least 1) when there is none.
        std::int32_t next = p ? p->Order + 1 : std::max<std::int32_t>(fetchedItem->Order, 1);
        for (PItemHeader i = fetchedItem; i; i = i->Next) {
            if (OmitRecord(i)) {
                i->Order = 0;
            } else {
                i->Order = next++;
                if (!noCountData) ++FRecordCount;
            }
        }
    } else {
        // A backward fetch numbers downward from the fetched item's Order toward the front.
        std::int32_t next = fetchedItem->Order;
        for (PItemHeader i = fetchedItem; i; i = i->Prev) {
            if (OmitRecord(i))
                i->Order = 0;
            else
                i->Order = next--;
        }
    }
}

void TMemData::UpdateCachedBuffer(PItemHeader fromItem, PItemHeader toItem) {
    // Runs only with a callback and no calculated area; each record from fromItem to toItem
    // inclusive is passed with a null source.
    if (!OnGetCachedBuffer || FCalcRecordSize != 0) return;
    for (PItemHeader i = fromItem ? fromItem : FirstItem; i; i = i->Next) {
        OnGetCachedBuffer(ItemRecord(i), nullptr);
        if (i == (toItem ? toItem : LastItem)) break;
    }
}

void TMemData::PrepareRecNoCache(int& count) {
    // Built once from the visible items in chain order; any change that clears it forces a rebuild
    // here.
    if (FRecordNoCache.empty()) {
        for (PItemHeader i = FirstItem; i; i = i->Next) {
            if (!OmitRecord(i)) FRecordNoCache.push_back(i);
        }
    }
    count = static_cast<int>(FRecordNoCache.size());
}

// ---------------------------------------------------------------------------------------------
// Items and changes

void TMemData::AppendItem() {
    PItemHeader item = nullptr;
    BlockMan->AllocItem(item);
    InitItem(item);
    // The number is provisional; AddRecord renumbers through ReorderItems.
    item->Order = LastItem ? LastItem->Order + 1 : 1;
    item->Prev = LastItem;
    item->Next = nullptr;
    if (LastItem)
        LastItem->Next = item;
    else
        FirstItem = item;
    LastItem = item;
    CurrentItem = item;
    FBOF = FEOF = false;
}

void TMemData::InsertItem() {
    // At EOF or on an empty set the new item goes to the end; from BOF it goes before the first
    // item.
    if (GetEOF() || !FirstItem) {
        AppendItem();
        return;
    }
    if (!CurrentItem) CurrentItem = FirstItem;
    PItemHeader item = nullptr;
    BlockMan->AllocItem(item);
    InitItem(item);
    // The new item is linked in before the current one and becomes current, with Order 0 until
    // renumbered.
    item->Next = CurrentItem;
    item->Prev = CurrentItem->Prev;
    if (CurrentItem->Prev)
        CurrentItem->Prev->Next = item;
    else
        FirstItem = item;
    CurrentItem->Prev = item;
    CurrentItem = item;
    FBOF = FEOF = false;
}

void TMemData::PutRecord(void* recBuf) {
    MemDataAssert(CurrentItem != nullptr);
    FRecordNoCache.clear();
    // New content invalidates the cached filter verdict and the visible list.
    CurrentItem->FilterResult = fsNotChecked;
    BlockMan->PutRecord(CurrentItem, recBuf);
}

void TMemData::AddRecord(void* recBuf) {
    InsertItem();
    PutRecord(recBuf);
    // Blob fields of a newly added record have their content committed.
    if (FHasBlobFields) {
        for (const auto& f : FFields) {
            if (f->IsBlob() && !f->HasParent() && f->FieldDescKind() != fdkCalculated) {
                if (auto* blob = dynamic_cast<TBlob*>(InternalGetObject(FieldPtr(recBuf, f.get())))) blob->Commit();
            }
        }
    }
    if (!FIndexFields.empty()) {
        // The new record moves to its sorted place from wherever it was inserted.
        MoveSortedRecord(-1);
        MoveSortedRecord(1);
    }
    if (FCachedUpdates && !FLocalUpdate) {
        CurrentItem->Status = isAppended;
        CurrentItem->UpdateResult = urNone;
    }
    // Only a visible record counts toward FRecordCount.
    if (!OmitRecord(CurrentItem)) ++FRecordCount;
    ReorderItems(CurrentItem, 0);
}

void TMemData::InsertRecord(void* recBuf) {
    // Without cached updates the change is first applied through InternalAppend; if that throws,
    // no item is added.
    if (!FCachedUpdates) InternalAppend();
    AddRecord(recBuf);
    if (FCachedUpdates && !FLocalUpdate) AddCacheItem(CurrentItem);
}

void TMemData::AppendRecord(void* recBuf) {
    // SetToEnd makes GetEOF true, so InsertItem appends.
    SetToEnd();
    InsertRecord(recBuf);
}

void TMemData::UpdateRecord(void* recBuf) {
    MemDataAssert(CurrentItem != nullptr);
    PItemHeader item = CurrentItem;
    if (!FCachedUpdates) {
        InternalUpdate();
    } else if (!FLocalUpdate) {
        // The first change of an unmodified item gets a cache entry.
        if (item->Status == isUnmodified) AddCacheItem(item);
        // An appended item not yet applied keeps its isAppended status and gets no rollback copy.
        if (item->Status != isAppended || item->UpdateResult == urApplied) {
            item->Status = isUpdated;
            // The copy is made only at the first update, so it keeps the values from before any
            // cached change.
            if (!item->Rollback) {
                PItemHeader rollback = CopyItem(item);
                item->Rollback = rollback;
                // A blob shared by both records keeps its new content; the rollback record gets the
                // blob's saved content in a blob of its own.
                if (FHasBlobFields) {
                    for (const auto& f : FFields) {
                        if (!f->IsBlob() || f->HasParent() || f->FieldDescKind() == fdkCalculated) continue;
                        auto* cur = dynamic_cast<TBlob*>(InternalGetObject(FieldPtr(ItemRecord(item), f.get())));
                        auto* rb = dynamic_cast<TBlob*>(InternalGetObject(FieldPtr(ItemRecord(rollback), f.get())));
                        if (cur && cur == rb && cur->CanRollback()) {
                            TBlob* own = cur->Clone(true, true);
                            SetBlob(f.get(), ItemRecord(rollback), own);
                            cur->Commit();
                            cur->Release();
                        }
                    }
                }
            }
        }
        item->UpdateResult = urNone;
    }
    // Filters read the new values, not the rollback copy.
    FFilterUseRollBack = false;
    // Compared before the write: a positive result means the new values sort after the stored ones
    // and the item moves toward the end.
    const int direction = FIndexFields.empty() ? 0 : CompareRecords(recBuf, ItemRecord(item));
    const bool wasVisible = !OmitRecord(item);
    PutRecord(recBuf);
    const bool visible = !OmitRecord(item);
    if (direction != 0) MoveSortedRecord(direction);
    // A move or a change of visibility shifts record numbers, so all are rebuilt.
    if (direction != 0 || wasVisible != visible) ReorderItems(nullptr, 2);
}

void TMemData::DeleteRecord() {
    // When the last item is current, Fetch is asked first so more records may be present before it
    // goes.
    if (CurrentItem && CurrentItem == LastItem) Fetch(false);
    MemDataAssert(CurrentItem != nullptr);
    if (!FCachedUpdates) {
        CheckFetched(ItemRecord(CurrentItem), nullptr);
        InternalDelete();
        RemoveRecord();
        return;
    }
    if (FLocalUpdate) {
        RemoveRecord();
        return;
    }
    PItemHeader item = CurrentItem;
    switch (item->Status) {
        // An item already deleted leaves the count and numbering as they are.
        case isDeleted: return;
        case isUnmodified:
            AddCacheItem(item);
            // An unmodified item stays in the chain, only marked deleted.
            item->Status = isDeleted;
            item->UpdateResult = urNone;
            break;
        case isAppended:
            if (item->UpdateResult != urApplied) {
                // An appended item never applied is dropped entirely, with its cache entry.
                RemoveCacheItem(item);
                DeleteItem(item);
                break;
            }
            item->Status = isDeleted;
            item->UpdateResult = urNone;
            item->Order = 0;
            break;
        case isUpdated:
            // An updated item gets its original values back before it is marked deleted.
            RollbackItem(item);
            item->Status = isDeleted;
            item->UpdateResult = urNone;
            item->Order = 0;
            break;
    }
    if (CurrentItem) CurrentItem->FilterResult = fsNotChecked;
    // Every branch that reaches here lowers the count by one.
    --FRecordCount;
    ReorderItems(CurrentItem, 1);
}

void TMemData::RemoveRecord() {
    PItemHeader item = CurrentItem;
    MemDataAssert(item != nullptr);
    bool deleted = true;
    if (FCachedUpdates) {
        const TItemStatus status = item->Status;
        RevertRecord();
        // Under cached updates an appended item is not passed to DeleteItem here and the count is
        // not lowered.
        if (status != isAppended)
            DeleteItem(item);
        else
            deleted = false;
    } else {
        DeleteItem(item);
    }
    if (deleted) --FRecordCount;
    ReorderItems(CurrentItem, 1);
}

void TMemData::RefreshRecord(void* recBuf) {
    MemDataAssert(CurrentItem != nullptr);
    // Refreshing discards any pending change: cache entry, rollback copy and status.
    RemoveCacheItem(CurrentItem);
    FreeRollback(CurrentItem);
    CurrentItem->Status = isUnmodified;
    CurrentItem->UpdateResult = urNone;
    PutRecord(recBuf);
}

// Returns an unlinked copy; its complex values are reference-counted again so both records keep
// them.
PItemHeader TMemData::CopyItem(PItemHeader source) {
    PItemHeader item = nullptr;
    BlockMan->AllocItem(item);
    InitItem(item);
    item->Prev = item->Next = nullptr;
    BlockMan->CopyRecord(source, item);
    AddRefComplexFields(ItemRecord(item), false);
    return item;
}

void TMemData::FreeRollback(PItemHeader item) noexcept {
    if (!item || !item->Rollback) return;
    PItemHeader rollback = item->Rollback;
    // The item's link is cleared before the copy is freed.
    item->Rollback = nullptr;
    FreeItemRecord(rollback);
    rtl::IgnoreExceptions([&] { BlockMan->FreeItem(rollback); });
}

// ---------------------------------------------------------------------------------------------
// Filtering

void TMemData::EnsureCalcBuffers() {
    const std::size_t size = static_cast<std::size_t>(FRecordSize + FCalcRecordSize);
    // The buffers cover record plus calculated area and are zero-filled again only when that size
    // changes.
    if (FCalcRecBuf.size() != size) FCalcRecBuf.assign(size, 0);
    if (FCalcRecBuf2.size() != size) FCalcRecBuf2.assign(size, 0);
}

bool TMemData::PassesFilter(void* recBuf) {
    FilterRecBuf = recBuf;
    const bool readsCalculated = FFilterMDFunc || FFilterFunc || (FFilterExpression && FFilterExpression->UseCalculatedFields());
    // The calculated area is filled only when some filter may read calculated fields; otherwise
    // filters see the stored record.
    if (FCalcRecordSize > 0 && readsCalculated) {
        EnsureCalcBuffers();
        if (OnGetCachedBuffer)
            OnGetCachedBuffer(FCalcRecBuf.data(), recBuf);
        else
            std::memcpy(FCalcRecBuf.data(), recBuf, static_cast<std::size_t>(FRecordSize));
        FilterRecBuf = FCalcRecBuf.data();
    }
    void* buf = FilterRecBuf;
    // Every filter present must pass: function, the second function, expression, then range.
    if (FFilterFunc && !FFilterFunc(buf)) return false;
    if (FFilterMDFunc && !FFilterMDFunc(buf)) return false;
    if (FFilterExpression) {
        const TFilterSettings settings{FFilterCaseInsensitive, FFilterNoPartialCompare};
        const bool useRollback = FFilterUseRollBack;
        if (!FFilterExpression->Eval(
                [&](TFieldDesc* field, rtl::Variant& v) { GetMappedFieldAsVariant(field, buf, v, useRollback); },
                settings))
            return false;
    }
    if (FFilterRangeFunc && !FFilterRangeFunc(buf)) return false;
    return true;
}

bool TMemData::OmitRecord(PItemHeader item) {
    if (!item) return true;
    // A stored verdict is reused; fsNotChecked forces evaluation.
    if (item->FilterResult != fsNotChecked) return item->FilterResult == fsOmitted;
    bool omit = false;
    // Under cached updates an item whose status is not among FFilterItemTypes is hidden without
    // running any filter.
    if (FCachedUpdates && (FFilterItemTypes & ItemTypeBit(item->Status)) == 0)
        omit = true;
    else
        omit = !PassesFilter(ItemRecord(item));
    item->FilterResult = omit ? fsOmitted : fsNotOmitted;
    return omit;
}

void TMemData::ClearItemsOmittedStatus() {
    for (PItemHeader i = FirstItem; i; i = i->Next) i->FilterResult = fsNotChecked;
    FRecordNoCache.clear();
}

void TMemData::FilterUpdated() {
    ClearItemsOmittedStatus();
    // Renumbering re-evaluates every item through OmitRecord and recounts the visible ones.
    ReorderItems(nullptr, 2);
    if (!FirstItem) FRecordCount = 0;
    if (FRecordCount == 0) {
        CurrentItem = nullptr;
        FEOF = true;
    }
}

void TMemData::SetFilterItemTypes(TItemTypes value) {
    if (value == FFilterItemTypes) return;
    FFilterItemTypes = value;
    // A change while inactive is only stored.
    if (FActive) FilterUpdated();
}

void TMemData::CreateFilterExpression(const std::u16string& text) {
    // The new expression replaces the old one only once it parsed.
    std::unique_ptr<TFilterExpression> expression = TFilterExpression::Create(text, FFields);
    FFilterExpression = std::move(expression);
    // Verdicts are cleared, but records are not renumbered here.
    ClearItemsOmittedStatus();
}

void TMemData::FreeFilterExpression() {
    FFilterExpression.reset();
    ClearItemsOmittedStatus();
}

// ---------------------------------------------------------------------------------------------
// Sorting

void TMemData::ClearIndexFields() noexcept {
    FIndexFields.clear();
    // The calculated buffers are released with the sort columns.
    FCalcRecBuf.clear();
    FCalcRecBuf.shrink_to_fit();
    FCalcRecBuf2.clear();
    FCalcRecBuf2.shrink_to_fit();
}

void TMemData::SetSortDefaults(TSortColumn& column) {
    // A column without keywords sorts ascending and case-sensitive.
    column.DescendingOrder = false;
    column.SortType = stCaseSensitive;
}

TCompareOptions TMemData::GetSortOptions(const TSortColumn& column) {
    switch (column.SortType) {
        case stCaseInsensitive: return {coCaseInsensitive};
        case stBinary: return {coOrdinalCompare};
        // Case-sensitive sorting uses the default compare options.
        default: return {};
    }
}

void TMemData::SetIndexFieldNames(const std::u16string& value) {
    if (value == FIndexFieldNames) return;
    FIndexFieldNames = value;
    // An active set is resorted at once; a prepared one only resolves the names.
    if (FActive) {
        UpdateIndexFields();
        SortItems();
    } else if (FPrepared) {
        UpdateIndexFields();
    }
}

// Grammar: columns separated by ';' or ',', each a name (identifier, number, string, or bracketed
// text) followed by at most one of ASC/DESC and one of CIS/CS/BIN, in any case. Example: "[Last
// Name] DESC CIS; Id".
void TMemData::UpdateIndexFields() {
    ClearIndexFields();
    if (rtl::Trim(FIndexFieldNames).empty()) return;
    TBoolParser parser(FIndexFieldNames);
    parser.QuotedString = true;
    parser.ToBegin();
    std::u16string lexem;
    int code = parser.GetNext(lexem);
    auto isSeparator = [&] { return code == lcSymbol && (lexem == u";" || lexem == u","); };
    std::vector<TSortColumn> columns;
    for (;;) {
        while (isSeparator()) code = parser.GetNext(lexem);
        if (code == lcEnd) break;
        std::u16string name;
        if (code == lcIdent || code == lcNumber || code == lcString) {
            name = lexem;
            code = parser.GetNext(lexem);
        } else if (code == flLeftBracket) {
            // Inside brackets OmitBlank is off and the lexems up to the closing bracket are joined
            // into the name.
            parser.OmitBlank = false;
            try {
                for (;;) {
                    code = parser.GetNext(lexem);
                    if (code == lcEnd || code == flRightBracket) break;
                    name += lexem;
                }
            } catch (...) {
                // OmitBlank is restored before the exception leaves.
                parser.OmitBlank = true;
                throw;
            }
            parser.OmitBlank = true;
            if (code == flRightBracket) code = parser.GetNext(lexem);
        } else {
            InvalidIndexFieldNames();
        }
        TFieldDesc* field = FindField(name);
        // A quoted name is retried without its quotes; the length check keeps "''" from becoming
        // an empty name.
        if (!field && name.size() > 2 &&
            ((name.front() == u'\'' && name.back() == u'\'') || (name.front() == u'"' && name.back() == u'"')))
            field = FindField(std::u16string_view(name).substr(1, name.size() - 2));
        if (!field) throw rtl::Exception(CoreMessageFormat(SFieldNotFound, name));
        TSortColumn column;
        column.FieldDesc = field;
        SetSortDefaults(column);
        bool haveOrder = false, haveKind = false;
        while (code != lcEnd && !isSeparator()) {
            if (code != lcIdent) InvalidIndexFieldNames();
            const std::u16string word = rtl::UpperCaseAscii(lexem);
            if (word == u"ASC" || word == u"DESC") {
                if (haveOrder) InvalidIndexFieldNames();
                haveOrder = true;
                column.DescendingOrder = word == u"DESC";
            } else if (word == u"CIS" || word == u"CS" || word == u"BIN") {
                if (haveKind) InvalidIndexFieldNames();
                haveKind = true;
                column.SortType = word == u"CIS" ? stCaseInsensitive : (word == u"CS" ? stCaseSensitive : stBinary);
            } else {
                InvalidIndexFieldNames();
            }
            code = parser.GetNext(lexem);
        }
        columns.push_back(column);
    }
    // Columns replace the cleared list only once the whole text parsed, so a failure leaves no
    // index.
    FIndexFields = std::move(columns);
}

int TMemData::CompareRecords(void* recBuf1, void* recBuf2) {
    bool calcFilled = false;
    // The first column that differs decides; a descending column negates its result.
    for (const TSortColumn& column : FIndexFields) {
        TFieldDesc* field = column.FieldDesc;
        void* b1 = recBuf1;
        void* b2 = recBuf2;
        if (field->FieldDescKind() == fdkCalculated) {
            EnsureCalcBuffers();
            // Both calculated buffers are filled once per call, at the first calculated column.
            if (!calcFilled) {
                if (OnGetCachedBuffer) {
                    OnGetCachedBuffer(FCalcRecBuf.data(), recBuf1);
                    OnGetCachedBuffer(FCalcRecBuf2.data(), recBuf2);
                } else {
                    // Without the callback the calculated values are unknown: they read as null.
                    std::memcpy(FCalcRecBuf.data(), recBuf1, static_cast<std::size_t>(FRecordSize));
                    std::memcpy(FCalcRecBuf2.data(), recBuf2, static_cast<std::size_t>(FRecordSize));
                    for (const auto& f : FFields) {
                        if (f->FieldDescKind() == fdkCalculated) {
                            SetNull(f.get(), FCalcRecBuf.data(), true);
                            SetNull(f.get(), FCalcRecBuf2.data(), true);
                        }
                    }
                }
                calcFilled = true;
            }
            b1 = FCalcRecBuf.data();
            b2 = FCalcRecBuf2.data();
        }
        // Uses the column's sort options: case-insensitive, ordinal, or none.
        int r = CompareFields(*this, b1, b2, field, GetSortOptions(column), false);
        if (column.DescendingOrder) r = -r;
        if (r != 0) return r;
    }
    return 0;
}

namespace {

// Relinks the chain in the order of the vector.
void Relink(std::vector<PItemHeader>& items, PItemHeader& first, PItemHeader& last) {
    // Each item's links are set from its vector neighbours; an empty vector leaves both ends null.
    for (std::size_t i = 0; i < items.size(); ++i) {
        items[i]->Prev = i ? items[i - 1] : nullptr;
        items[i]->Next = i + 1 < items.size() ? items[i + 1] : nullptr;
    }
    first = items.empty() ? nullptr : items.front();
    last = items.empty() ? nullptr : items.back();
}

}  // namespace

void TMemData::SortItems() {
    if (!FirstItem) return;
    // Nothing to do when there is neither an index nor a saved order to restore.
    if (FIndexFields.empty() && !FOrderSaved) return;
    std::vector<PItemHeader> items;
    for (PItemHeader i = FirstItem; i; i = i->Next) items.push_back(i);
    if (!FIndexFields.empty()) {
        if (!FOrderSaved) {
            // The chain position of every item, hidden ones included, so that the order before
            // sorting comes back exactly.
            std::int32_t n = 0;
            for (PItemHeader i : items) i->SavedOrder = ++n;
            FOrderSaved = true;
        }
        // Stable, so records that compare equal keep their current chain order.
        std::stable_sort(items.begin(), items.end(), [&](PItemHeader a, PItemHeader b) {
            return CompareRecords(ItemRecord(a), ItemRecord(b)) < 0;
        });
        Relink(items, FirstItem, LastItem);
        ReorderItems(nullptr, 2);
    } else {
        // Restores the saved order: items with a saved position come first in that order, and
        // items added since (SavedOrder 0) follow in chain order. Example: saved 2, 0, 1 becomes
        // 1, 2, 0.
        std::stable_sort(items.begin(), items.end(), [](PItemHeader a, PItemHeader b) {
            const bool pa = a->SavedOrder > 0, pb = b->SavedOrder > 0;
            if (pa != pb) return pa;
            return pa ? a->SavedOrder < b->SavedOrder : a->SavedOrder > b->SavedOrder;
        });
        Relink(items, FirstItem, LastItem);
        ReorderItems(nullptr, 2);
        // The next sort saves the chain order afresh.
        FOrderSaved = false;
    }
}

void TMemData::MoveSortedRecord(int direction) {
    PItemHeader item = CurrentItem;
    // Only the current item moves, one neighbour at a time, until the first neighbour that is not
    // out of order.
    if (!item || direction == 0) return;
    auto unlink = [&](PItemHeader x) {
        if (x->Prev)
            x->Prev->Next = x->Next;
        else
            FirstItem = x->Next;
        if (x->Next)
            x->Next->Prev = x->Prev;
        else
            LastItem = x->Prev;
    };
    if (direction > 0) {
        // Moves toward the end while the item sorts after its next neighbour.
        while (item->Next && CompareRecords(ItemRecord(item), ItemRecord(item->Next)) > 0) {
            PItemHeader after = item->Next;
            unlink(item);
            item->Prev = after;
            item->Next = after->Next;
            if (after->Next)
                after->Next->Prev = item;
            else
                LastItem = item;
            after->Next = item;
        }
    } else {
        // Moves toward the front while the item sorts before its previous neighbour.
        while (item->Prev && CompareRecords(ItemRecord(item), ItemRecord(item->Prev)) < 0) {
            PItemHeader before = item->Prev;
            unlink(item);
            item->Next = before;
            item->Prev = before->Prev;
            if (before->Prev)
                before->Prev->Next = item;
            else
                FirstItem = item;
            before->Prev = item;
        }
    }
    // Orders are left to the caller's ReorderItems; only the visible list is cleared.
    FRecordNoCache.clear();
}

}  // namespace core

/*
 * Keeps the cached-update list of TMemData: a singly linked list of TCacheItem entries from Cache
 * to LastCacheItem, one per changed item, in the order they were added. Reverting undoes each item
 * by its Status, taking old values from its Rollback record. ApplyUpdates passes each pending item
 * to ApplyRecord and records the resulting action, and CommitUpdates then drops applied entries
 * and resets their items. An entry's Restore record holds the values from before its first apply,
 * so RestoreUpdates can bring them back; FreeCacheItem releases it together with the entry.
 */
#include "core/cached_updates.h"

#include <cstring>
#include <exception>
#include <vector>

#include "core/mem_data_set.h"
#include "rtl/exceptions.h"

namespace core {

// ---------------------------------------------------------------------------------------------
// The list

TCacheItem* TMemData::FindCacheItem(PItemHeader item) const noexcept {
    // Linear search; returns null when no entry holds item.
    for (TCacheItem* e = Cache; e; e = e->Next) {
        if (e->Item == item) return e;
    }
    return nullptr;
}

void TMemData::AddCacheItem(PItemHeader item) {
    // Appends at the tail through LastCacheItem so the list keeps the order of the changes. No
    // check is made for an existing entry for item.
    auto entry = std::make_unique<TCacheItem>();
    entry->Item = item;
    TCacheItem* e = entry.release();  // owned by the list until FreeCacheItem
    if (LastCacheItem)
        LastCacheItem->Next = e;
    else
        Cache = e;
    LastCacheItem = e;
}

void TMemData::FreeCacheItem(TCacheItem* entry) noexcept {
    if (!entry) return;
    // A Restore record is released through FreeItemRecord and BlockMan->FreeItem. The entry itself
    // is deleted when the unique_ptr below leaves scope.
    if (entry->Restore) {
        FreeItemRecord(entry->Restore);
        rtl::IgnoreExceptions([&] { BlockMan->FreeItem(entry->Restore); });
    }
    std::unique_ptr<TCacheItem> owned(entry);
}

// Unlinks and frees the first entry for item, moving LastCacheItem back to prev when the tail
// goes. Nothing happens when no entry matches.
void TMemData::RemoveCacheItem(PItemHeader item) noexcept {
    TCacheItem* prev = nullptr;
    for (TCacheItem* e = Cache; e; prev = e, e = e->Next) {
        if (e->Item != item) continue;
        if (prev)
            prev->Next = e->Next;
        else
            Cache = e->Next;
        if (LastCacheItem == e) LastCacheItem = prev;
        FreeCacheItem(e);
        return;
    }
}

// ---------------------------------------------------------------------------------------------
// Queries

TItemStatus TMemData::GetUpdateStatus() { return CurrentItem ? CurrentItem->Status : isUnmodified; }

TUpdateRecAction TMemData::GetUpdateResult() { return CurrentItem ? CurrentItem->UpdateResult : urNone; }

// Any entry not yet applied counts, whatever its other result.
bool TMemData::GetUpdatesPending() {
    for (TCacheItem* e = Cache; e; e = e->Next) {
        if (e->Item->UpdateResult != urApplied) return true;
    }
    return false;
}

// Only updates and deletes not yet applied count; appended records do not.
bool TMemData::HasUpdatedOrDeletedRecords() {
    for (TCacheItem* e = Cache; e; e = e->Next) {
        const auto s = e->Item->Status;
        if ((s == isUpdated || s == isDeleted) && e->Item->UpdateResult != urApplied) return true;
    }
    return false;
}

// The buffers ApplyUpdates fills with each record's new and old values. A null buffer makes it
// allocate its own.
void TMemData::SetCacheRecBuf(void* newBuf, void* oldBuf) {
    FNewCacheRecBuf = newBuf;
    FOldCacheRecBuf = oldBuf;
}

// Copies the values from before the current record's changes, taken from its Rollback record when
// it has one. An omitted current item is passed over by moving to the next record first.
void TMemData::GetOldRecord(void* recBuf) {
    if (GetBOF() || GetEOF() || !CurrentItem) return;
    if (OmitRecord(CurrentItem)) {
        GetNextRecord(recBuf);
        if (!CurrentItem) return;
    }
    BlockMan->GetRecord(CurrentItem->Rollback ? CurrentItem->Rollback : CurrentItem, recBuf);
}

// ---------------------------------------------------------------------------------------------
// Old values

void TMemData::RollbackItem(PItemHeader item) {
    // An item without a rollback record is left as is.
    PItemHeader rollback = item->Rollback;
    if (!rollback) return;
    void* current = ItemRecord(item);
    void* old = ItemRecord(rollback);
    if (FHasBlobFields) {
        // The current blob object keeps its identity and takes the old content.
        for (const auto& f : FFields) {
            // Only top-level stored blob fields take part. The current object's handle is written
            // into the old record so that CopyRecord below carries the current object back into
            // the item, and the old object is then released.
            if (!f->IsBlob() || f->HasParent() || f->FieldDescKind() == fdkCalculated) continue;
            auto* cb = dynamic_cast<TBlob*>(InternalGetObject(FieldPtr(current, f.get())));
            auto* ob = dynamic_cast<TBlob*>(InternalGetObject(FieldPtr(old, f.get())));
            if (cb && ob && cb != ob) {
                cb->AddRef();
                cb->SetData(ob->GetData());
                void* handle = cb->GetGCHandle();
                std::memcpy(FieldPtr(old, f.get()), &handle, sizeof handle);
                ob->Release();
            }
        }
    }
    // Compared before the copy, while the two records still differ. Without index fields the order
    // never changes.
    const int direction = FIndexFields.empty() ? 0 : CompareRecords(old, current);
    // Freed before CopyRecord overwrites the item's record with the rollback's.
    FreeComplexFields(current, true);
    BlockMan->CopyRecord(rollback, item);  // the complex values move with the record
    item->Rollback = nullptr;
    BlockMan->FreeItem(rollback);
    item->FilterResult = fsNotChecked;
    if (direction != 0) {
        // MoveSortedRecord works on CurrentItem, so it points at item for the move and is restored
        // afterwards.
        PItemHeader saved = CurrentItem;
        CurrentItem = item;
        MoveSortedRecord(direction);
        CurrentItem = saved;
    }
}

// An update takes back its rollback values, an append deletes its item, and a delete makes its
// item count again. A removed append lowers FRecordCount only if it was visible.
void TMemData::RevertItem(PItemHeader item) {
    switch (item->Status) {
        case isUnmodified: item->UpdateResult = urNone; break;
        case isUpdated:
            RollbackItem(item);
            item->Status = isUnmodified;
            item->UpdateResult = urNone;
            break;
        case isAppended: {
            const bool visible = !OmitRecord(item);
            DeleteItem(item);
            if (visible) --FRecordCount;
            // The item is gone, so no filter state is reset for it.
            item = nullptr;
            break;
        }
        case isDeleted:
            item->Status = isUnmodified;
            item->UpdateResult = urNone;
            ++FRecordCount;
            break;
    }
    if (item) item->FilterResult = fsNotChecked;
    InternalCacheChanged();
}

// The entry is unlinked before reverting so the list stays consistent if RevertItem throws; the
// entry is freed on both paths.
void TMemData::RevertRecord() {
    if (!CurrentItem) return;
    TCacheItem* prev = nullptr;
    TCacheItem* e = Cache;
    while (e && e->Item != CurrentItem) {
        prev = e;
        e = e->Next;
    }
    if (!e) return;
    if (prev)
        prev->Next = e->Next;
    else
        Cache = e->Next;
    if (LastCacheItem == e) LastCacheItem = prev;
    try {
        RevertItem(e->Item);
    } catch (...) {
        FreeCacheItem(e);
        throw;
    }
    FreeCacheItem(e);
    ReorderItems(nullptr, 2);
}

// Reverts from the head, unlinking each entry first. A throw frees that entry and leaves the rest
// of the list in place.
void TMemData::CancelUpdates() {
    if (Cache) InternalCacheCanceled();
    while (Cache) {
        TCacheItem* e = Cache;
        Cache = e->Next;
        if (!Cache) LastCacheItem = nullptr;
        try {
            RevertItem(e->Item);
        } catch (...) {
            FreeCacheItem(e);
            throw;
        }
        FreeCacheItem(e);
    }
    LastCacheItem = nullptr;
    ReorderItems(nullptr, 2);
}

// Puts the pre-apply values saved in Restore back as the rollback record and marks every entry not
// applied, so a later ApplyUpdates sends them all again.
void TMemData::RestoreUpdates() {
    if (!FCachedUpdates) return;
    for (TCacheItem* e = Cache; e; e = e->Next) {
        if (e->Restore) {
            FreeRollback(e->Item);
            e->Item->Rollback = e->Restore;
            e->Restore = nullptr;
        }
        e->Item->UpdateResult = urNone;
    }
}

// ---------------------------------------------------------------------------------------------
// Apply and commit

void TMemData::SettleApplied(TCacheItem* entry) {
    // Only updated items with a rollback record are settled. For example, a field changed from 1
    // to 2 and applied leaves Restore holding 1 and the rollback holding 2.
    PItemHeader item = entry->Item;
    if (item->Status != isUpdated || !item->Rollback) return;
    // The values before the apply stay available for RestoreUpdates; the rollback record now
    // holds the applied values.
    if (!entry->Restore) entry->Restore = CopyItem(item->Rollback);
    PItemHeader applied = CopyItem(item);
    FreeRollback(item);
    item->Rollback = applied;
}

// A non-suspended action is copied to every entry from firstSuspended up to entry. On urApplied
// each of them, entry included, is also settled. A suspended action records only entry's own
// result.
TUpdateRecAction TMemData::RecordApplyResult(TCacheItem* entry, TCacheItem*& firstSuspended, TUpdateRecAction action) {
    entry->Item->UpdateResult = action;
    if (action != urSuspended) {
        for (TCacheItem* e = firstSuspended; e && e != entry; e = e->Next) e->Item->UpdateResult = action;
        if (action == urApplied) {
            for (TCacheItem* e = firstSuspended ? firstSuspended : entry; e; e = e->Next) {
                SettleApplied(e);
                if (e == entry) break;
            }
        }
    }
    return action;
}

// Walks the list from the head, skips applied entries and passes each item whose Status is in
// kinds to ApplyRecord. urRetry restarts from the first suspended entry, or from the current one;
// urSuspended starts or extends a suspended run; any other action ends the run.
void TMemData::ApplyUpdates(std::uint8_t kinds) {
    if (!FCachedUpdates) return;
    PItemHeader saved = CurrentItem;
    PItemHeader failed = nullptr;
    FInCacheProcessing = true;
    bool reorder = false;
    // Buffers of the owner, or our own when it set none.
    std::vector<std::uint8_t> ownNew, ownOld;
    void* newBuf = FNewCacheRecBuf;
    void* oldBuf = FOldCacheRecBuf;
    if (!newBuf) {
        ownNew.assign(static_cast<std::size_t>(FRecordSize), 0);
        newBuf = ownNew.data();
    }
    if (!oldBuf) {
        ownOld.assign(static_cast<std::size_t>(FRecordSize), 0);
        oldBuf = ownOld.data();
    }
    // Returns to the item only while it is still live, otherwise to no current item, which covers
    // items deleted during the apply.
    auto restorePosition = [&](PItemHeader item) {
        CurrentItem = (!item || IsLiveItem(item)) ? item : nullptr;
        if (CurrentItem) FBOF = FEOF = false;
    };
    try {
        TCacheItem* firstSuspended = nullptr;
        TCacheItem* entry = Cache;
        while (entry) {
            PItemHeader item = entry->Item;
            if (item->UpdateResult == urApplied) {
                entry = entry->Next;
                continue;
            }
            CurrentItem = item;
            TCacheItem* next = entry->Next;
            const bool lastItem = next == nullptr;
            TUpdateRecAction action = urFail;
            std::exception_ptr error;
            try {
                // Writes the buffer back into the item, because the apply may have changed the new
                // values. A changed sort key moves the item and asks for a reorder once the loop
                // ends.
                auto storeBack = [&] {
                    const int direction = FIndexFields.empty() ? 0 : CompareRecords(newBuf, ItemRecord(item));
                    BlockMan->PutRecord(item, newBuf);
                    item->FilterResult = fsNotChecked;
                    if (direction != 0) {
                        CurrentItem = item;
                        MoveSortedRecord(direction);
                        reorder = true;
                    }
                };
                switch (item->Status) {
                    case isUpdated:
                        if (kinds & kUpdateKindUpdate) {
                            BlockMan->GetRecord(item, newBuf);
                            BlockMan->GetRecord(item->Rollback ? item->Rollback : item, oldBuf);
                            ApplyRecord(ukUpdate, action, lastItem);
                            // The old values stay in the rollback record until the apply succeeded.
                            if (action != urSkip) storeBack();
                        }
                        break;
                    case isAppended:
                        if (kinds & kUpdateKindInsert) {
                            BlockMan->GetRecord(item, newBuf);
                            BlockMan->GetRecord(item, oldBuf);
                            ApplyRecord(ukInsert, action, lastItem);
                            storeBack();
                        }
                        break;
                    case isDeleted:
                        if (kinds & kUpdateKindDelete) {
                            BlockMan->GetRecord(item, newBuf);
                            BlockMan->GetRecord(item, oldBuf);
                            ApplyRecord(ukDelete, action, lastItem);
                        }
                        break;
                    default: MemDataAssertionFailure();
                }
            } catch (...) {
                // Held until the action is recorded, so an apply that throws still leaves its
                // result in the list.
                error = std::current_exception();
            }
            // Recorded only while the dataset is active and entry is still the entry for item in
            // the list.
            if (FActive && FindCacheItem(item) == entry) {
                RecordApplyResult(entry, firstSuspended, action);
                if (action == urRetry) {
                    next = firstSuspended ? firstSuspended : entry;
                    firstSuspended = nullptr;
                } else if (action == urSuspended) {
                    if (!firstSuspended) firstSuspended = entry;
                } else {
                    firstSuspended = nullptr;
                }
            }
            if (error) {
                // Makes the final position land on the item that threw.
                failed = item;
                std::rethrow_exception(error);
            }
            entry = next;
        }
        if (AfterApplyUpdates) AfterApplyUpdates();
    } catch (...) {
        FInCacheProcessing = false;
        restorePosition(failed ? failed : saved);
        throw;
    }
    FInCacheProcessing = false;
    restorePosition(saved);
    // Reorders once after the loop rather than once per moved item.
    if (reorder) ReorderItems(nullptr, 2);
    InternalCacheApplied();
}

// Applies anything pending first. Each applied entry then loses its rollback record; a deleted
// item is removed for good and any other goes back to unmodified. Entries not applied stay, and
// LastCacheItem ends on the last of them.
void TMemData::CommitUpdates() {
    if (GetUpdatesPending()) ApplyUpdates(kAllUpdateKinds);
    FInCacheProcessing = true;
    try {
        TCacheItem* prev = nullptr;
        TCacheItem* e = Cache;
        while (e) {
            TCacheItem* next = e->Next;
            PItemHeader item = e->Item;
            if (item->UpdateResult == urApplied) {
                if (prev)
                    prev->Next = next;
                else
                    Cache = next;
                FreeRollback(item);
                if (item->Status == isDeleted) {
                    DeleteItem(item);
                } else {
                    item->Status = isUnmodified;
                    item->UpdateResult = urNone;
                    item->FilterResult = fsNotChecked;
                }
                FreeCacheItem(e);
            } else {
                prev = e;
            }
            e = next;
        }
        LastCacheItem = prev;
    } catch (...) {
        FInCacheProcessing = false;
        throw;
    }
    FInCacheProcessing = false;
}

}  // namespace core

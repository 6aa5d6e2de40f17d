/*
 * Implements a record set over items that a block manager owns, reached through FirstItem,
 * LastItem and CurrentItem, with each item's record buffer taken from the item itself. Navigation,
 * record numbers and bookmarks move CurrentItem along that chain. Editing changes items and
 * records their cached-update state in TCacheItem entries, looked up per item and kept until they
 * are applied, committed, cancelled or restored. Sorting turns FIndexFieldNames into TSortColumn
 * entries and orders the items by comparing their records. Filtering works through
 * FFilterExpression and the item-type filter, with OmitRecord deciding which items are hidden.
 */
#pragma once
// The in-memory record set: records kept in items of the block manager, linked in record order,
// with navigation, record numbers, bookmarks, editing, filtering, sorting by index field names and
// the bookkeeping of cached updates.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/cached_updates.h"
#include "core/data_filter.h"
#include "core/field_compare.h"
#include "core/mem_data.h"
#include "core/sort_type.h"
#include "core/string_heap.h"

namespace core {

// One sort key: the field, its direction and its comparison kind. A new column sorts ascending and
// case-sensitively until SetSortDefaults or the parsed index field names change it.
struct TSortColumn {
    TFieldDesc* FieldDesc = nullptr;
    bool DescendingOrder = false;
    TSortType SortType = stCaseSensitive;
};

class TMemData : public TData {
public:
    TMemData();
    ~TMemData() override;

    // ---- data
    void InitData() override;
    void FreeData() override;
    void InitFields() override;
    void ClearFields() override;
    void Reopen() override;
    virtual void InitItem(PItemHeader item);
    virtual void DeleteItem(PItemHeader item);
    virtual bool IsSupportedDataType(TDataType) { return false; }
    virtual bool IsSpecificType(TFieldDesc* field, TDataType& dataType, std::u16string& dataTypeName, int& len,
                                int& scale);
    // More records from the source; an in-memory set has none.
    virtual bool Fetch(bool fetchBack);

    // ---- variants
    void GetDataAsVariant(void* dataBuf, TDataType dataType, std::uint16_t subDataType, int dataLen, bool hasParent,
                          bool isFixed, rtl::Variant& value, bool useRollback) override;
    void PutDataAsVariant(void* dataBuf, TDataType dataType, int dataSize, int len, int scale, bool hasParent,
                          const rtl::Variant& value, bool fromServer) override;

    // ---- navigation
    bool GetEOF() override;
    bool GetBOF() override;
    void SetToBegin() override;
    void SetToEnd() override;
    void GetRecord(void* recBuf) override;
    void GetNextRecord(void* recBuf) override;
    void GetPriorRecord(void* recBuf) override;
    int GetRecordNo() override;
    void SetRecordNo(int value) override;
    void GetBookmark(TRecBookmark* bookmark) override;
    void SetToBookmark(TRecBookmark* bookmark) override;
    bool BookmarkValid(TRecBookmark* bookmark) override;
    int CompareBookmarks(TRecBookmark* b1, TRecBookmark* b2) override;

    // ---- changes
    void PutRecord(void* recBuf) override;
    void AddRecord(void* recBuf);
    void InsertRecord(void* recBuf) override;
    void AppendRecord(void* recBuf) override;
    void UpdateRecord(void* recBuf) override;
    void DeleteRecord() override;
    void RemoveRecord();
    void RefreshRecord(void* recBuf);
    void InsertItem();
    void AppendItem();

    // ---- sorting
    virtual void SetSortDefaults(TSortColumn& column);
    virtual void SetIndexFieldNames(const std::u16string& value);
    virtual void SortItems();
    virtual TCompareOptions GetSortOptions(const TSortColumn& column);
    // Compares two record buffers by the sort columns in FIndexFields, in their order.
    int CompareRecords(void* recBuf1, void* recBuf2);
    const std::u16string& IndexFieldNames() const noexcept { return FIndexFieldNames; }
    // The number of parsed sort columns, not the number of names in IndexFieldNames.
    int GetIndexFieldCount() const noexcept { return static_cast<int>(FIndexFields.size()); }
    // Uses vector::at, so any index outside 0..count-1 throws std::out_of_range. A negative index
    // becomes a huge size_t first and throws as well; for example, -1 with 2 columns throws.
    const TSortColumn& GetIndexField(int index) const { return FIndexFields.at(static_cast<std::size_t>(index)); }

    // ---- cached updates
    TItemStatus GetUpdateStatus() override;
    TUpdateRecAction GetUpdateResult() override;
    bool GetUpdatesPending() override;
    bool HasUpdatedOrDeletedRecords() override;
    void SetCacheRecBuf(void* newBuf, void* oldBuf) override;
    void ApplyUpdates(std::uint8_t kinds) override;
    void CommitUpdates() override;
    void CancelUpdates() override;
    void RestoreUpdates() override;
    void RevertRecord() override;
    void GetOldRecord(void* recBuf) override;

    // ---- filtering
    void FilterUpdated() override;
    void SetFilterItemTypes(TItemTypes value) override;
    void ClearItemsOmittedStatus();
    // Decides, for one item, whether the filter hides it.
    bool OmitRecord(PItemHeader item);

    // ---- for record sets that fetch
    void InitFetchedItems(PItemHeader fetchedItem, bool noCountData, bool fetchBack);
    void UpdateCachedBuffer(PItemHeader fromItem, PItemHeader toItem);
    // Takes count by reference, so the caller receives a count back through it.
    void PrepareRecNoCache(int& count);

    PItemHeader GetFirstItem() const noexcept { return FirstItem; }
    PItemHeader GetLastItem() const noexcept { return LastItem; }
    PItemHeader GetCurrentItem() const noexcept { return CurrentItem; }
    std::int32_t GetRefreshIteration() const noexcept { return FRefreshIteration; }
    std::int32_t RecordNoOffset() const noexcept { return FRecordNoOffset; }
    std::int32_t RowsFetched() const noexcept { return FRowsFetched; }
    // Dereferences BlockMan without a check, so the manager must exist before this is called.
    TBlockManager& BlockManager() noexcept { return *BlockMan; }
    // Calls a static of TBlockManager, so the result depends only on the item and not on which
    // manager this set holds.
    void* ItemRecord(PItemHeader item) const noexcept { return TBlockManager::GetRecordPtr(item); }
    // True when the item lies in a live block of this set and is in use.
    bool IsLiveItem(const TItemHeader* item) const noexcept;

protected:
    void CreateFilterExpression(const std::u16string& text) override;
    void FreeFilterExpression() override;
    // True exactly while FFilterExpression holds an object.
    bool HasFilterExpression() const override { return FFilterExpression != nullptr; }

    // Forward-only record sets replace their records on every fetch.
    virtual bool IsUniDirectional() const { return false; }

    // Record numbers after an insertion (mode 0), a removal (1), or of the whole chain (2).
    void ReorderItems(PItemHeader item, int mode);
    void MoveSortedRecord(int direction);
    void UpdateIndexFields();
    void ClearIndexFields() noexcept;
    void FreeItemRecord(PItemHeader item) noexcept;

    // Cached updates
    TCacheItem* FindCacheItem(PItemHeader item) const noexcept;
    void AddCacheItem(PItemHeader item);
    void RemoveCacheItem(PItemHeader item) noexcept;
    void FreeCacheItem(TCacheItem* entry) noexcept;
    PItemHeader CopyItem(PItemHeader source);  // a new item with the record, complex values shared
    void FreeRollback(PItemHeader item) noexcept;
    void RollbackItem(PItemHeader item);
    void RevertItem(PItemHeader item);
    void SettleApplied(TCacheItem* entry);

    // First and last items of the record chain; CurrentItem is the navigation position among them.
    PItemHeader FirstItem = nullptr;
    PItemHeader LastItem = nullptr;
    PItemHeader CurrentItem = nullptr;
    // The block manager that provides the items' memory; the set owns it.
    std::unique_ptr<TBlockManager> BlockMan;
    // Cached-update entries, with LastCacheItem at the end of that chain.
    TCacheItem* Cache = nullptr;
    TCacheItem* LastCacheItem = nullptr;
    std::int32_t FRefreshIteration = 0;
    std::u16string FIndexFieldNames;
    // Sort columns parsed from FIndexFieldNames; ClearIndexFields and UpdateIndexFields keep the
    // two in step.
    std::vector<TSortColumn> FIndexFields;
    std::vector<std::uint8_t> FCalcRecBuf;
    std::vector<std::uint8_t> FCalcRecBuf2;
    std::vector<PItemHeader> FRecordNoCache;
    std::int32_t FRowsFetched = 0;
    bool FOrderSaved = false;
    std::unique_ptr<TFilterExpression> FFilterExpression;

private:
    bool PassesFilter(void* recBuf);
    void EnsureCalcBuffers();
    // Takes firstSuspended by reference so that one call can set the first entry whose result
    // holds it back, for the rest of the apply pass to use.
    TUpdateRecAction RecordApplyResult(TCacheItem* entry, TCacheItem*& firstSuspended, TUpdateRecAction action);
};

}  // namespace core

#pragma once
// The abstract record set: an in-memory record set filled from an SQL command, block by block,
// with the tables of its query and the key, identity and data fields of the table to update.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/mem_data_set.h"
#include "core/sql_info.h"
#include "core/vx_command.h"

namespace core {

class TVxConnection;
class TVxTransaction;

class TVxFieldDesc : public TFieldDesc {
public:
    using TFieldDesc::TFieldDesc;

    // The actual name, quoted when the dialect needs it or when asked; cached per flag.
    virtual std::u16string ActualNameQuoted(const TSQLInfo& sqlInfo, bool quoteNames);

    std::uint16_t FDBType = 0;
    std::int32_t FDBLength = 0;
    std::int32_t FDBScale = 0;
    bool FIsNational = false;
    TVxTableInfo* FTableInfo = nullptr;  // not owned
    std::u16string FActualNameQuoted[2];
    std::u16string FDefaultExpr;
};

using TBeforeFetchProc = std::function<void(bool& cancel)>;
using TAfterFetchProc = std::function<void()>;
using TDataChangeProc = std::function<void()>;
using TGetDBKeyListProc = std::function<std::u16string(const std::u16string& tableName, const std::u16string& indexName)>;
using TFieldDescList = std::vector<TFieldDesc*>;

struct TKeyAndDataFields {
    TFieldDescList KeyFieldDescs;
    TFieldDescList DataFieldDescs;
};

// The pieces of a query around its WHERE clause, its parameter markers and the key fields, for
// fetching rows by key.
class TSmartFetchInfo {
public:
    TAxParamsInfo& ParamsInfo() noexcept { return FParamsInfo; }

    TFieldDescList KeyFieldDescs;  // not owned
    std::u16string SqlBeforeWhere;
    std::u16string SqlAfterWhere;

private:
    TAxParamsInfo FParamsInfo;
};

class TVxRecordSet : public TMemData {
public:
    // The rows of one block are between 1 and this many.
    static constexpr int kMaxFetchRows = 65535;

    // A database layer's constructor creates its command with CreateCommand.
    TVxRecordSet();
    ~TVxRecordSet() override;

    // ---- command
    virtual void CreateCommand() = 0;
    virtual void SetCommand(std::unique_ptr<TVxCommand> value);
    TVxCommand* GetCommand() const noexcept { return FCommand.get(); }
    TVxConnection* GetConnection() const;
    void FreeCommand();
    void CloseCommand();
    virtual void SetConnection(TVxConnection* value);
    virtual void SetTransaction(TVxTransaction* value);
    virtual void SetSQL(const std::u16string& value);
    void* GetComponent() const;
    void SetComponent(void* value);

    // ---- settings
    virtual bool SetProp(int prop, const rtl::Variant& value);
    virtual bool GetProp(int prop, rtl::Variant& value);
    int FetchRows() const noexcept { return FFetchRows; }
    bool UniDirectional() const noexcept { return FUniDirectional; }
    bool FetchAllRows() const noexcept { return FFetchAll; }
    bool NoCountData() const noexcept { return FNoCountData; }
    int LastRowsObtained() const noexcept { return FLastRowsObtained; }
    bool LongStrings() const noexcept { return FLongStrings; }
    bool FlatBuffers() const noexcept { return FFlatBuffers; }
    virtual bool IsCaseSensitive() { return true; }

    // ---- lifecycle
    void InitData() override;
    void Prepare() override;
    void UnPrepare() override;
    bool IsFullReopen() override { return false; }
    void Reopen() override;
    virtual void Disconnect();
    virtual void ExecCommand(int iters = 1, int offset = 0);
    virtual void ExecFetch(bool disableInitFields);
    virtual void FetchAll();
    virtual void BreakFetch() { FWaitForFetchBreak = true; }
    virtual void WaitForFetch() {}
    virtual bool CanDisconnect();
    virtual bool RowsReturn();
    void CheckFieldDescs() { InitFields(); }
    void SetTrimFixedChar(bool value) override;
    bool NeedConvertEOL() override;
    std::unique_ptr<TFieldDesc> CreateFieldDesc() override;
    void* GetMappedFieldBuf(void* recBuf, TFieldDesc* field, TDataType& dataType, int& dataLen, bool& hasParent,
                            bool& isFixed, bool& isBlank, bool& nativeBuffer) override;
    void SetSortDefaults(TSortColumn& column) override;
    // Date and time values in the external form a mapping converter reads: a new buffer (freed by
    // the caller with Marshal::FreeHGlobal) for dtDate, dtTime and dtDateTime, source itself for
    // other types.
    void* GetBufForDataMappingConverter(void* source, TDataType dataType, bool convert, bool hasParent);
    // Writes a converter's result back for the three date and time types; other types need nothing.
    void PutBufAfterDataMappingConverter(void* source, void* dest, TDataType dataType, bool hasParent);

    // ---- fetching and navigation
    bool Fetch(bool fetchBack) override;
    void GetNextRecord(void* recBuf) override;
    void GetPriorRecord(void* recBuf) override;
    void SetRecordNo(int value) override;
    void DeleteRecord() override;
    // An item whose removal takes its block along no longer leaves the kept block behind.
    void DeleteItem(PItemHeader item) override;
    void SortItems() override;
    void FilterUpdated() override;

    // ---- tables, keys and data fields
    TVxTablesInfo& TablesInfo();
    TVxTableInfo* GetUpdatingTableInfo();
    int UpdatingTableInfoIdx() const noexcept { return FUpdatingTableInfoIdx; }
    bool UpdTableIsArtificial() const noexcept { return FUpdTableIsArtificial; }
    void InitUpdatingTableIdx();
    virtual void DetectIdentityField();
    virtual void DetectKeyGeneratorField();
    void SetIdentityField(TVxFieldDesc* value) { FIdentityField = value; }
    TVxFieldDesc* IdentityField() const noexcept { return FIdentityField; }
    TVxFieldDesc* KeyGeneratorField() const noexcept { return FKeyGeneratorField; }
    void ClearKeyGeneratorField() { FKeyGeneratorField = nullptr; }
    void GetKeyFieldDescs(TFieldDescList& list, bool forceUseAllKeyFields = false);
    void GetDataFieldDescs(TFieldDescList& list, bool forceUseAllFields = false);
    void GetKeyAndDataFields(TKeyAndDataFields& fields, bool forceUseAllKeyFields = false);
    void ClearCachedKeyFieldDescs();
    void ClearCachedFieldDescs();
    void FillFieldDescs(TFieldDescList& list, const std::u16string& fieldNames, bool checkFields);
    void SetFieldsReadOnly();
    virtual int FindTableInfoBySimpleName(const std::u16string&) { return -1; }

    // ---- hooks (nil is skipped)
    TBoolProc FAfterExecFetch;
    TBeforeFetchProc FOnBeforeFetch;
    TAfterFetchProc FOnAfterFetch;
    TDataChangeProc FOnReopen;
    TGetDBKeyListProc FGetDBKeyList;

protected:
    void InternalPrepare() override;
    void InternalUnPrepare() override;
    void InternalOpen(bool disableInitFields) override;
    void InternalClose() override;
    // A set that keeps one block replaces its records on every fetch.
    bool IsUniDirectional() const override { return KeepsOneBlock(); }

    virtual bool ExtFieldsInfoIsInternal() { return true; }
    virtual bool CanUseAllKeyFields() { return false; }
    virtual bool IdentityFieldIsData() { return false; }
    virtual void FillKeyFieldDescs(TFieldDescList& list, bool forceUseAllKeyFields);
    virtual void FillDataFieldDescs(TFieldDescList& list, bool forceUseAllFields);
    virtual bool NeedInitFieldsOnPrepare();

    // The block fetch protocol; the database layer fills the blocks.
    virtual void AllocFetchBuffer() {}
    virtual void FreeFetchBuffer();
    virtual void FetchBlock(PBlockHeader block, bool fetchBack, int& rowsObtained);
    virtual void ProcessFetchedBlock(PBlockHeader, bool) {}
    virtual void ProcessNoResult(bool) {}
    // True swallows the failure of a block fetch.
    virtual bool ProcessFetchedException(const rtl::Exception&) { return false; }
    virtual bool FetchingAccessible(bool) { return true; }
    virtual bool InternalFetch(bool fetchBack);
    virtual void InitBlock(PBlockHeader block);
    // A set that can fetch back keeps one block, a window over the result, like a forward-only one.
    virtual bool CanFetchBack() const { return false; }
    virtual void InitFetchedBlock(PBlockHeader block, int rowsFetched, bool fetchBack);
    virtual void DoBeforeFetch(bool& cancel);
    virtual void DoAfterFetch();
    virtual bool NeedInitFieldsOnFetch() { return FFields.Count() == 0; }
    virtual bool NeedUnPrepareAfterFetch() { return false; }

    void CreateBlockStruct(PBlockHeader block, int rowsFetched, bool fetchBack);
    void ClearBlock(PBlockHeader block);
    // Items of the block on the free list leave it, so that the block can go.
    void DetachFreeItems(PBlockHeader block) noexcept;
    void ReleaseBlock(PBlockHeader block) noexcept;
    // Rows per block as the fetch uses them: within 1 .. kMaxFetchRows.
    int BlockRows() const noexcept;
    // Forward-only sets and sets that fetch back hold only their latest block.
    bool KeepsOneBlock() const { return FUniDirectional || CanFetchBack(); }

    std::unique_ptr<TVxCommand> FCommand;
    bool FUniDirectional = false;
    std::int32_t FFetchRows = 0;
    bool FFetchAll = false;
    bool FLockFetchAll = false;
    bool FNoCountData = false;
    bool FLongStrings = true;
    bool FFlatBuffers = true;
    bool FExtendedFieldsInfo = false;
    bool FDefaultValues = false;
    bool FFieldsOrigin = false;
    bool FReadOnly = false;
    bool FFullRefresh = false;
    bool FSetFieldsReadOnly = false;
    std::u16string FKeyFields;
    std::u16string FUpdatingTable;
    void* FFetchBuffer = nullptr;
    std::int32_t FFetchBufferSize = 0;
    bool FWaitForFetchBreak = false;
    std::int32_t FLastRowsObtained = 0;
    std::unique_ptr<TVxTablesInfo> FTablesInfo;
    bool FUpdTableIsArtificial = false;
    std::int32_t FUpdatingTableInfoIdx = -1;
    TVxFieldDesc* FIdentityField = nullptr;
    TVxFieldDesc* FKeyGeneratorField = nullptr;
    bool FExtFieldsInfoInited = false;
    TFieldDescList FCachedKeyFieldDescs[2];
    bool FKeyFieldDescsIsCached[2] = {false, false};
    TFieldDescList FCachedDataFieldDescs[2];
    bool FDataFieldDescsIsCached[2] = {false, false};
    // The block of the current rows of a set that keeps one block.
    PBlockHeader FFetchBlock = nullptr;
};

// The table name of a field's table information, or empty.
std::u16string GenerateTableName(const TFieldDesc* fieldDesc);

}  // namespace core

#pragma once
// The driver's result cursor over a record store: columns with their dbExpress types, lengths, precisions
// and scales, forward stepping into one current record buffer, and column values copied out for the row
// functions of the exported interface. Also the mapping between data-type codes and dbExpress types.

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/data_types.h"
#include "core/field_desc.h"
#include "core/mem_data_set.h"
#include "dbexpress/column_plan.h"
#include "dbexpress/sql_object.h"
#include "rtl/variant.h"

namespace dbx {

// dbExpress field types and subtypes.
enum : std::int16_t {
    fldUNKNOWN = 0, fldZSTRING = 1, fldDATE = 2, fldBLOB = 3, fldBOOL = 4, fldINT16 = 5, fldINT32 = 6,
    fldFLOAT = 7, fldBCD = 8, fldBYTES = 9, fldTIME = 10, fldTIMESTAMP = 11, fldUINT16 = 12, fldUINT32 = 13,
    fldVARBYTES = 15, fldCURSOR = 17, fldINT64 = 18, fldADT = 20, fldARRAY = 21, fldREF = 22, fldTABLE = 23,
    fldDATETIME = 24, fldFMTBCD = 25, fldWIDESTRING = 26, fldSINGLE = 27, fldINT8 = 28, fldUINT8 = 29,
    fldVARIANT = 35,
};
enum : std::int16_t { fldstMONEY = 21, fldstMEMO = 22, fldstBINARY = 23, fldstFIXED = 31, fldstUNICODE = 32 };

// An interface identifier.
struct TGUID {
    std::uint32_t D1;
    std::uint16_t D2;
    std::uint16_t D3;
    std::uint8_t D4[8];
};

// What a call that reads rows gets from a cursor that is not open (closed by the host, or its rows ended with its
// connection).
constexpr std::u16string_view kCursorNotOpen = u"The cursor is not open";

class TMemSQLCursor : public TVxSQLObject {
public:
    // A cursor over an in-memory store of its own whose fields the owner defines with AddField.
    explicit TMemSQLCursor(std::int32_t ideVer);
    // A cursor over the given store, owned by the cursor.
    TMemSQLCursor(std::int32_t ideVer, std::unique_ptr<core::TMemData> recordSet);
    ~TMemSQLCursor() override;

    const KeptMessage* keptMessage() const noexcept override { return &FErrorMsg; }
    void keepMessage(std::u16string_view message) override { FErrorMsg.set(message); }
    // Closing a reader closes the cursor; its owner frees it.
    std::int32_t closeHandle() override {
        FHeldByHost = false;
        Close();
        return DBXERR_NONE;
    }
    // Handed to the host as a reader and not closed by it since, also when its rows went with the attachment: its
    // command runs nothing more until then, so that the host's handle never stands for another result.
    bool HeldByHost() const noexcept { return FHeldByHost; }
    void SetHeldByHost(bool value) noexcept { FHeldByHost = value; }

    // ---- storage
    core::TMemData& GetRecordSet() const noexcept { return *FRecordSet; }
    // The current row's record: the store's own after next, else the record buffer.
    void* RowRecord() const noexcept { return FRow; }
    void AddField(std::unique_ptr<core::TFieldDesc> field);
    void AddField(std::u16string_view name, core::TDataType dataType, int length);
    TDBXResult16 Open();
    virtual TDBXResult16 Close();

    // ---- writing rows into the own store
    void InitRecord();
    void SetFieldValue(int columnNumber, const rtl::Variant& value);
    rtl::Variant GetFieldValue(int columnNumber);
    bool IsNull(int columnNumber);
    // The 1-based column of a field name, or 0.
    int ColumnOf(std::u16string_view name) const;
    void AppendRecord();
    void UpdateRecord();
    void FirstRecord();
    bool NextRecord();

    // ---- reading rows
    // Once a fetch has failed, every further call fails with its message until the cursor is closed or
    // opened again: rows cut off by a lost connection never read as the end of the result.
    TDBXResult16 next();
    // Whether a row is current: only after a next that delivered one; not before the first, past the last
    // or after a failed fetch.
    bool OnRow() const noexcept { return FOnRow; }
    // Open from its Open (or its execute) to its Close. A getter of a closed cursor fails with kCursorNotOpen: it has
    // no row to answer null from.
    bool IsOpen() const noexcept { return FRecBuf != nullptr; }
    void CheckOpen() const;
    // The column's value in its delivered form (see DeliveredSize); IsBlank for null or past the end.
    virtual void GetField(int columnNumber, void* buffer, bool& isBlank);
    // GetField through the column's plan while the cursor is open: what the row getters call.
    void ReadColumn(int columnNumber, void* buffer, bool& isBlank) {
        if (const TColumnPlan* plan = PlanOf(columnNumber))
            ReadColumn(*plan, columnNumber, buffer, isBlank);
        else
            GetField(columnNumber, buffer, isBlank);
    }
    void ReadColumn(const TColumnPlan& plan, int columnNumber, void* buffer, bool& isBlank) {
        if (plan.Read == TColumnRead::General || !buffer)
            GetField(columnNumber, buffer, isBlank);
        else if (!FOnRow)
            isBlank = true;
        else
            ReadPlannedColumn(plan, *FRecordSet, FRow, buffer, isBlank);
    }
    // The column's plan while the cursor is open and its columns are those planned; null otherwise, and for
    // a column number outside 1 to the column count.
    const TColumnPlan* PlanOf(int columnNumber) const noexcept {
        const auto index = static_cast<std::size_t>(columnNumber - 1);
        if (index >= FPlans.size() || FPlans.size() != static_cast<std::size_t>(FRecordSet->Fields().Count()))
            return nullptr;
        return &FPlans[index];
    }
    // Bytes GetField writes for the column: what the row getter of its dbExpress type receives.
    int DeliveredSize(int columnNumber);
    TDBXResult16 getTimeStamp(int columnNumber, void* value, bool& isBlank);
    TDBXResult16 getBlobSize(int columnNumber, std::int64_t& length, bool& isBlank);
    TDBXResult16 getBlob(int columnNumber, void* value, bool& isBlank, std::int64_t offset, std::int64_t length);
    virtual bool IsUnicodeBlobType(core::TDataType dataType) const { return dataType == core::dtWideMemo; }

    // ---- column metadata (column numbers are 1-based)
    int getColumnCount() const { return FRecordSet->Fields().Count(); }
    // The field of a column; throws with a message for a column outside 1 to the column count.
    core::TFieldDesc* ColumnField(int columnNumber) const;
    // The 1-based column of a 0-based ordinal of the exported interface; throws with a message for an
    // ordinal outside the columns.
    int ColumnOfOrdinal(std::int32_t ordinal) const;
    std::u16string getColumnName(int columnNumber) const;
    void getColumnType(int columnNumber, std::int16_t& dbxType, std::int16_t& dbxSubType) {
        if (const TColumnPlan* plan = PlanOf(columnNumber); plan && plan->TypeKnown) {
            dbxType = plan->DbxType;
            dbxSubType = plan->DbxSubType;
        } else {
            dbxType = FromDataType(*ColumnField(columnNumber), dbxSubType);
        }
    }
    virtual std::uint32_t getColumnLength(int columnNumber);
    std::int16_t getColumnPrecision(int columnNumber) { return GetColPrecision(*ColumnField(columnNumber)); }
    std::int16_t getColumnScale(int columnNumber) { return GetColScale(*ColumnField(columnNumber)); }
    virtual bool isNullable(int /*columnNumber*/) { return true; }
    bool isAutoIncrement(int /*columnNumber*/) const { return false; }
    bool isReadOnly(int /*columnNumber*/) const { return false; }
    bool isSearchable(int /*columnNumber*/) const { return true; }
    bool isBlobSizeExact(int /*columnNumber*/) const { return true; }

    // ---- type mapping
    virtual core::TDataType ToDataType(std::int32_t dbxType, std::int32_t dbxSubType) const;
    virtual std::int16_t FromDataType(const core::TFieldDesc& field, std::int16_t& subType) const;
    virtual std::int16_t FromDataType(core::TDataType dataType, std::int16_t& subType, int length, int scale) const;
    std::int16_t FromDataType(core::TDataType dataType) const;
    std::uint32_t GetColLength(const core::TFieldDesc& field) const;
    virtual std::int16_t GetColPrecision(const core::TFieldDesc& field) const;
    std::int16_t GetColScale(const core::TFieldDesc& field) const;

    // ---- options
    TDBXResult16 SetOption(std::int32_t /*option*/, std::intptr_t /*value*/) { return 0; }
    // Option 1: the buffer starts with a 16-bit column number; the object type name of an object or array
    // column follows it as UTF-16 text, within maxLength units.
    TDBXResult16 GetOption(std::int32_t option, void* value, std::int32_t maxLength, std::int32_t* length);

    // ---- errors
    TDBXResult16 GetError(const std::exception& e);
    void SetError(std::u16string_view message) { FErrorMsg.set(message); }

    // ---- settings
    bool FEnableLargeint = false;
    // Framework versions 110 and 120 read singles as doubles and small integers as 16-bit values.
    bool OldFramework() const noexcept { return ideVer() == 110 || ideVer() == 120; }

    // Reference counting of the framework's older cursor interface, under that interface's own names;
    // nothing here calls these. The cursor implements no interface: QueryInterface answers
    // E_NOINTERFACE and clears obj.
    static constexpr std::int32_t kNoInterface = static_cast<std::int32_t>(0x80004002u);
    std::int32_t QueryInterface(const TGUID& iid, void** obj) noexcept;
    std::int32_t _AddRef() noexcept { return ++FRefCount; }
    std::int32_t _Release();
    std::int32_t RefCount() const noexcept { return FRefCount; }

protected:
    // Replaces the store (the cursor no longer owns a store it did not create) and allocates a record buffer.
    void SetData(core::TMemData* recordSet, std::unique_ptr<core::TMemData> owned);
    void FreeRecBuf() noexcept;

    // No current row and no failed fetch: the state of a cursor just opened, closed or rewound.
    void ResetRowState() noexcept {
        FOnRow = false;
        FFetchFailed = false;
    }
    // How GetField delivers a plain column of this cursor; General leaves it to GetField.
    virtual TColumnRead PlanRead(const core::TFieldDesc& field) const;
    void MakePlans();
    void DropPlans() noexcept { FPlans.clear(); }

    KeptMessage FErrorMsg;
    void* FRecBuf = nullptr;  // where rows are put together and NextRecord copies to
    void* FRow = nullptr;
    bool FOnRow = false;
    bool FFetchFailed = false;
    std::u16string FFetchFailure;
    core::TMemData* FRecordSet = nullptr;
    std::unique_ptr<core::TMemData> FOwnedRecordSet;
    std::atomic<std::int32_t> FRefCount{0};
    bool FHeldByHost = false;
    // Scratch for values whose stored form differs from the delivered one (reused, never per row).
    alignas(8) unsigned char FConvertBuffer[64] = {};
    std::string FTextScratch;
    std::vector<TColumnPlan> FPlans;  // one per column while open
};

// The day number (1 January of year 1 is day 1) and the milliseconds of a day of a date-time value.
std::int32_t DateTimeToDayNumber(double dateTime) noexcept;
std::int32_t DateTimeToMilliseconds(double dateTime) noexcept;

}  // namespace dbx

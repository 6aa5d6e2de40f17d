#pragma once
// The record set of the InterBase layer: result rows written by the client straight into the record
// items of a fetch block, converted in place once per block where the record keeps another form
// than the server delivers (dates and times, scaled integers as BCD, UTF-8 text, blob ids).

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "core/vx_record_set.h"
#include "interbase/client_charset.h"
#include "interbase/gds_command.h"
#include "interbase/sqlda.h"

namespace ib {

class TQelFieldDesc : public core::TVxFieldDesc {
public:
    using core::TVxFieldDesc::TVxFieldDesc;
    void SetDataType(core::TDataType value) override;

    std::int32_t FCharsetID = 0;
    std::int32_t FCharLength = 1;
    // Characters of a wide string column, or of a fixed text of a multi-byte set, as the server counts them (a wide
    // string's length counts UTF-16 units).
    std::int32_t FCharCount = 0;
    std::int32_t FSQLSubType = 0;
    // A text or text blob in the connection's character set (not NONE or OCTETS); with a set that the driver
    // converts, a text's bytes as the client writes them (0 for a blob).
    bool FClientText = false;
    std::int32_t FClientBytes = 0;
    // A text longer than the client binds in one value, fetched as the blob the engine makes of it: the most bytes
    // its value has (0: fetched as described).
    std::int32_t FBlobTextBytes = 0;
    std::u16string FDomainName;
    bool FIsFetchBlock = false;
    bool FIsProcess = false;
};

// The type classes of the InterBase record set: arrays are objects.
class TQelRecordSetClass : public core::TRecordSetClass {
public:
    bool IsObjectDataType(core::TDataType dataType) const override { return dataType == core::dtArray; }
    static const TQelRecordSetClass* Instance() noexcept;
};

// For servers that do not report relation aliases: the aliases under which the statement's FROM list
// (commas and joins, without sub-queries) names its tables, set on the tables' entries; a table not
// found there gets an entry of its own.
void FillTablesAliases(std::u16string_view sql, const core::TSQLInfo& sqlInfo, core::TVxTablesInfo& tables);

class TGDSRecordSet : public core::TVxRecordSet {
public:
    TGDSRecordSet();
    ~TGDSRecordSet() override;

    static bool IsFetchBlockField(core::TDataType dataType) noexcept;
    static bool IsProcessFieldType(core::TDataType dataType) noexcept;

    const core::TRecordSetClass* GetRecordSetClass() const override { return TQelRecordSetClass::Instance(); }
    void CreateCommand() override;
    void SetCommand(std::unique_ptr<core::TVxCommand> value) override;
    void SetConnection(core::TVxConnection* value) override;
    bool SetProp(int prop, const rtl::Variant& value) override;
    bool GetProp(int prop, rtl::Variant& value) override;
    int GetIndicatorItemSize() override { return 2; }
    int GetBufferSize(core::TDataType dataType, int size) override;
    std::unique_ptr<core::TFieldDesc> CreateFieldDesc() override;
    bool GetNull(core::TFieldDesc* field, void* recBuf) override;
    bool GetFieldPlace(const core::TFieldDesc* field, core::TFieldPlace& place) override;
    void SetNull(core::TFieldDesc* field, void* recBuf, bool value) override;
    void GetDataAsVariant(void* dataBuf, core::TDataType dataType, std::uint16_t subDataType, int dataLen,
                          bool hasParent, bool isFixed, rtl::Variant& value, bool useRollback) override;
    void CreateComplexField(void* recBuf, core::TFieldDesc* field) override;
    void FreeComplexField(void* recBuf, core::TFieldDesc* field) override;
    void CopyComplexField(void* source, void* dest, core::TFieldDesc* field) override;
    // Element names follow the column's declared lower bound.
    std::u16string GetArrayFieldName(core::TObjectType* objectType, int itemIndex) override;
    void ExecCommand(int iters = 1, int offset = 0) override;
    void ExecFetch(bool disableInitFields) override;
    void FetchAll() override;
    bool RowsReturn() override;
    void Disconnect() override;
    void Reopen() override;
    void SetToEnd() override;
    // Older servers sort nulls after the values in ascending order; the local sort follows them.
    core::TCompareOptions GetSortOptions(const core::TSortColumn& column) override;
    // The row's physical key of the table to update.
    void DetectIdentityField() override;

    TGDSCommand* GetGDSCommand() const noexcept { return FGDSCommand; }
    TGDSConnection* GetGDSConnection() const noexcept { return FConnection; }
    TSQLDA* FieldXSQLDA() const noexcept { return FFieldXSQLDA.get(); }

protected:
    void InternalPrepare() override;
    void InternalUnPrepare() override;
    void InternalClose() override;
    void InitRecordSize() override;
    void CreateFieldDescs() override;
    void AllocFetchBuffer() override;
    // Clears, besides the object references, every item's places in the fetch buffer, so that no id
    // or length of an earlier block survives into a row.
    void InitBlock(core::PBlockHeader block) override;
    void FetchBlock(core::PBlockHeader block, bool fetchBack, int& rowsObtained) override;
    bool NeedUnPrepareAfterFetch() override { return FAutoClose; }

private:
    void SetCommandType();
    void Check(ISC_STATUS status);
    int GetComplexFldOffset(const TQelFieldDesc& field) const noexcept;
    // Converts the values of a block's rows in place; a failure leaves FConvertingItem at the row that failed.
    void PrepareBlock(core::PBlockHeader block, int rows);
    // Reads the blobs and arrays of a block's first rows when they are read with their row, as PrepareBlock.
    int ReadBlockObjects(core::PBlockHeader block, int rows, std::exception_ptr& failure);
    // In a handler: the failure at a block's item, a refused value naming its row in the result.
    std::exception_ptr RowFailure(int item) const;
    void DescribeDefineFieldDesc(TQelFieldDesc& field, TSQLVARAccessor& var, int fieldNo);
    void ReadRelationAliases();
    void FillTablesAliases();
    void FillFieldsDomainNames(bool onlyIntFields);
    void DetectBooleanIntFields();
    void RefreshConnectionFacts();
    void GetBlobCharset(TQelFieldDesc& field, const std::u16string& tableName);
    std::uint8_t* RecordOf(core::PBlockHeader block, int item) const noexcept;
    bool CacheArrays();

    bool FAutoClose = false;
    std::unique_ptr<TSQLDA> FFieldXSQLDA;
    bool FFieldsAsString = false;
    bool FComplexArrayFields = false;
    bool FDeferredBlobRead = false;
    bool FDeferredArrayRead = false;
    bool FHasFlatUnicodeFields = false;
    // Texts converted from the connection's character set as they are fetched.
    bool FHasConvertedText = false;
    std::shared_ptr<const TClientCharset> FClientCharset;
    bool FIsFBConnection = false;
    int FMinorServerVersion = 0;
    int FMajorServerVersion = 0;
    bool FUseUnicode = false;
    int FCharLength = 1;
    int FSQLDialect = 3;
    bool FBooleanDomainFields = false;
    bool FSetDomainNames = false;
    TGDSCommand* FGDSCommand = nullptr;
    TGDSConnection* FConnection = nullptr;
    // A fetch that failed after rows of its block, or a value of a row after the first that failed to convert: the
    // rows before are delivered, and the next block raises this.
    std::exception_ptr FPendingFetchError;
    // Rows the open cursor delivered, to name the row of a refused value.
    std::int64_t FRowsRead = 0;
    // The item of the block whose values PrepareBlock converts.
    int FConvertingItem = 0;
    // Where the client writes a column of the row being fetched, and where the next row's value goes.
    struct FetchBinding {
        TQelFieldDesc* field;
        TSQLVARAccessor* var;
        ISC_SCHAR** dataCell;  // the entry's data pointer
        ISC_SHORT** indCell;   // the entry's indicator pointer
        std::uint8_t* data;       // the first row's place
        std::uint8_t* indicator;  // the first row's null flag
        int step;
        int sqlType;
        bool nullable;
        // A fixed text the client writes as UTF-8: its padding goes down to so many characters (0: kept).
        int chars;
        // The value needs a touch after the client wrote it: a text's end, a float widened, a boolean, the
        // indicator of a NOT NULL column the client leaves alone.
        bool touched() const noexcept {
            return sqlType == SQL_TEXT || sqlType == SQL_VARYING || sqlType == SQL_FLOAT || sqlType == SQL_BOOLEAN ||
                   !nullable;
        }
    };
    std::vector<FetchBinding> FBindings;
    std::vector<const FetchBinding*> FTouched;
    // A field PrepareBlock converts: its null flag's offset, its place's size in the fetch buffer, the
    // client's type and scale of its column, and what the rows' conversions ask of the field, read once.
    struct PrepareStep {
        TQelFieldDesc* Field;
        int NullOffset;
        int PlaceSize;
        int SqlType;
        int SqlScale;
        core::TDataType Type = core::dtUnknown;
        bool Skipped = false;  // no column of the client's
        bool Fixed = false;
        int SlotOffset = 0;
        int Size = 0;
        int FixedBytes = 0;    // a fixed text's bytes in the fetch buffer
        int CharCount = 0;
        bool Converted = false;  // a text in the connection's character set, converted to UTF-8
        // A text fetched as a blob (see FBlobTextBytes), read into the VARYING form; trimmed where the column is a
        // fixed text whose trailing blanks go.
        int BlobTextBytes = 0;
        bool TrimBlobText = false;
    };
    // Text length of a step's fetch-buffer place, moving P past a VARYING's length; a fixed text's trimmed when
    // asked.
    static int PlaceTextLength(const PrepareStep& step, std::uint8_t*& p, bool trimFixed) noexcept;
    // Bytes of a fixed text's UTF-8 (Length of them) without the padding to its bytes beyond its characters.
    static int FixedTextBytes(const PrepareStep& step, const void* utf8, int length) noexcept;
    // ConvertText of a step's text: the bytes of its UTF-8 in FTextScratch, a fixed text's without its padding.
    int ConvertedTextBytes(const PrepareStep& step, const std::uint8_t* src, int length);
    void PrepareSlot(const PrepareStep& step, std::uint8_t* rec, std::uint8_t* place, bool isNull,
                     core::TStringHeap& heap);
    // The text of a step fetched as a blob, whose id is at Place, in FBlobText as the client writes a VARYING (its
    // length, its bytes, a NUL); a value longer than the column holds is refused naming the column.
    std::uint8_t* FetchedBlobText(const PrepareStep& step, const std::uint8_t* place);
    std::vector<PrepareStep> FPrepareSteps;
    // Reused across the rows and columns of a block.
    std::unique_ptr<char16_t[]> FScratch;
    std::size_t FScratchSize = 0;
    std::string FTextScratch;
    std::string FBlobText;
    // UTF-8 of the client's text of a converted field at Src (Length bytes), NUL-terminated in FTextScratch.
    std::size_t ConvertText(const std::uint8_t* src, int length);
};

}  // namespace ib

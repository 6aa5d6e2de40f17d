/*
 * Runs a command's cursor and keeps the rows it returns in blocks of the block manager, so they
 * can be navigated, deleted and written back. Opening executes the command. Each fetch then fills
 * a new block and links its items, numbered by Order, into the chain between FirstItem and
 * LastItem. A set that keeps one block (KeepsOneBlock) lets its previous block go only once the
 * next has arrived, and navigation, record numbers and deletion then work within that window.
 * Property setters, lazily built table info and two-slot caches of key and data fields prepare the
 * lists used when rows are updated.
 */
#include "core/vx_record_set.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/ax_consts.h"
#include "core/property_ids.h"
#include "core/vx_connection.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace core {

namespace {

// The command's statement type is kept by the command; the record set puts it back after an
// unprepare and clears it on close.
struct CommandTypeAccess : TVxCommand {
    // Inside a class derived from TVxCommand, the pointer to member
    // &CommandTypeAccess::FCommandType has type TVxCommand member, so it can be applied to any
    // command object to write a field the record set cannot name directly.
    static void Set(TVxCommand& command, TCommandType type) {
        command.*(&CommandTypeAccess::FCommandType) = type;
    }
};

// Refresh iterations of one-block sets count down from -1, apart from those that every
// initialisation of data hands out (which count up), so that neither repeats the other.
std::atomic<std::int32_t> gWindowIteration{0};

// Pre-decrement gives -1 on the first call, then -2 and so on; the atomic keeps the values
// distinct across record sets.
std::int32_t NewWindowIteration() noexcept { return --gWindowIteration; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Field descriptor

std::u16string TVxFieldDesc::ActualNameQuoted(const TSQLInfo& sqlInfo, bool quoteNames) {
    // Slot 1 caches the quoted form and slot 0 the plain one. An empty slot counts as not yet
    // computed, so a result that is itself empty is computed again on every call.
    std::u16string& cached = FActualNameQuoted[quoteNames ? 1 : 0];
    if (!cached.empty()) return cached;
    // An unquoted request gets the bare name only when the SQL info says it needs no quotes;
    // otherwise it is quoted anyway, for example a name containing a space.
    if (!quoteNames && !sqlInfo.QuotesNeeded(FActualName))
        cached = FActualName;
    else
        cached = sqlInfo.Quote(FActualName);
    return cached;
}

// Gives an empty string for a descriptor that is not a TVxFieldDesc or that has no table info.
std::u16string GenerateTableName(const TFieldDesc* fieldDesc) {
    const auto* f = dynamic_cast<const TVxFieldDesc*>(fieldDesc);
    return f && f->FTableInfo ? f->FTableInfo->TableName() : std::u16string();
}

// ---------------------------------------------------------------------------------------------
// Command

TVxRecordSet::TVxRecordSet() = default;

// Close runs first and its errors are swallowed so the destructor cannot throw. The block pointer
// is cleared before FreeData, which takes the blocks with it, and the command is freed only after
// the data.
TVxRecordSet::~TVxRecordSet() {
    rtl::IgnoreExceptions([&] { Close(); });
    FreeFetchBuffer();
    FFetchBlock = nullptr;
    rtl::IgnoreExceptions([&] { FreeData(); });
    FreeCommand();
    FTablesInfo.reset();
}

// FFetchBlock is cleared before the base call so it never points at a block that the base
// releases.
void TVxRecordSet::InitData() {
    // The blocks went with the data (or are about to).
    FFetchBlock = nullptr;
    TMemData::InitData();
}

// Takes ownership; assigning destroys any previous command.
void TVxRecordSet::SetCommand(std::unique_ptr<TVxCommand> value) { FCommand = std::move(value); }

void TVxRecordSet::FreeCommand() { SetCommand(nullptr); }

TVxConnection* TVxRecordSet::GetConnection() const { return FCommand ? FCommand->GetConnection() : nullptr; }

// Does nothing without a command. Afterwards the cursor is inactive and the statement type is
// unknown, so RowsReturn and NeedInitFieldsOnPrepare report false.
void TVxRecordSet::CloseCommand() {
    if (!FCommand) return;
    FCommand->Close();
    FCommand->SetCursorState(csInactive);
    CommandTypeAccess::Set(*FCommand, ctUnknown);
}

// These setters dereference FCommand without a check, so a command must be set first; the getters
// return null when there is none.
void TVxRecordSet::SetConnection(TVxConnection* value) { FCommand->SetConnection(value); }
void TVxRecordSet::SetTransaction(TVxTransaction* value) { FCommand->SetTransaction(value); }
void TVxRecordSet::SetSQL(const std::u16string& value) { FCommand->SetSQL(value); }
void* TVxRecordSet::GetComponent() const { return FCommand ? FCommand->FComponent : nullptr; }
void TVxRecordSet::SetComponent(void* value) { FCommand->FComponent = value; }

// Created on first use with the command's table-info class if a command exists at that moment; a
// command set later does not change an existing instance.
TVxTablesInfo& TVxRecordSet::TablesInfo() {
    if (!FTablesInfo) {
        FTablesInfo = FCommand ? std::make_unique<TVxTablesInfo>(FCommand->GetTableInfoClass())
                               : std::make_unique<TVxTablesInfo>();
    }
    return *FTablesInfo;
}

// ---------------------------------------------------------------------------------------------
// Settings

int TVxRecordSet::BlockRows() const noexcept { return std::clamp<std::int32_t>(FFetchRows, 1, kMaxFetchRows); }

// Always returns true; ids not handled here go to UnknownPropAssert. Order matters: turning
// uni-directional on forces fetch-all off, and turning it off later does not restore fetch-all.
// While FLockFetchAll is set, fetch-all requests are ignored.
bool TVxRecordSet::SetProp(int prop, const rtl::Variant& value) {
    switch (prop) {
        case prUniDirectional:
            FUniDirectional = value.toBool();
            if (FUniDirectional) FFetchAll = false;
            break;
        case prFetchRows: {
            // A block holds 1 to 65,535 rows: other settings are brought into that range.
            const std::int64_t v = value.toInt64();
            // The value is clamped in 64 bits before narrowing, so for example 4294967301 becomes
            // 65,535 instead of wrapping to 5, and 0 or negative values become 1.
            const std::int32_t rows = static_cast<std::int32_t>(std::clamp<std::int64_t>(v, 1, kMaxFetchRows));
            // The fetch buffer is sized for the old row count, so it is freed only when the count
            // really changes; the next fetch allocates it again.
            if (rows != FFetchRows) {
                FreeFetchBuffer();
                FFetchRows = rows;
            }
            break;
        }
        case prFetchAll:
            if (!FLockFetchAll) FFetchAll = value.toBool() && !FUniDirectional;
            break;
        case prIndexFieldNames: SetIndexFieldNames(value.toString()); break;
        case prKeyFields:
            FKeyFields = value.toString();
            ClearCachedKeyFieldDescs();
            break;
        case prUpdatingTable:
            FUpdatingTable = value.toString();
            ClearCachedFieldDescs();
            // While the set is inactive, only the caches are cleared.
            if (FActive) {
                InitUpdatingTableIdx();
                DetectIdentityField();
            }
            break;
        case prLongStrings: FLongStrings = value.toBool(); break;
        case prFlatBuffers: FFlatBuffers = value.toBool(); break;
        case prReadOnly: FReadOnly = value.toBool(); break;
        case prLockFetchAll: FLockFetchAll = value.toBool(); break;
        case prExtendedFieldsInfo: FExtendedFieldsInfo = value.toBool(); break;
        case prDefaultValues: FDefaultValues = value.toBool(); break;
        case prFieldsOrigin: FFieldsOrigin = value.toBool(); break;
        case prFullRefresh: FFullRefresh = value.toBool(); break;
        case prSetFieldsReadOnly: FSetFieldsReadOnly = value.toBool(); break;
        case 41: break;
        default: UnknownPropAssert(prop);
    }
    return true;
}

bool TVxRecordSet::GetProp(int prop, rtl::Variant& value) {
    // The value is always cleared first. Only the listed ids can be read, so for example
    // prFetchRows can be set but not read here.
    value = rtl::Variant();
    switch (prop) {
        case prFetchAll: value = rtl::Variant(FFetchAll); break;
        case prReadOnly: value = rtl::Variant(FReadOnly); break;
        case prExtendedFieldsInfo: value = rtl::Variant(FExtendedFieldsInfo); break;
        case prDefaultValues: value = rtl::Variant(FDefaultValues); break;
        case prFieldsOrigin: value = rtl::Variant(FFieldsOrigin); break;
        case prFullRefresh: value = rtl::Variant(FFullRefresh); break;
        case prSetFieldsReadOnly: value = rtl::Variant(FSetFieldsReadOnly); break;
        case prKeyFields: value = rtl::Variant::FromUString(FKeyFields); break;
        default: UnknownPropAssert(prop);
    }
    return true;
}

// The trim setting is passed to the command too, but only when a command exists.
void TVxRecordSet::SetTrimFixedChar(bool value) {
    TMemData::SetTrimFixedChar(value);
    if (FCommand) FCommand->SetTrimFixedChar(value);
}

// Returns false without a connection.
bool TVxRecordSet::NeedConvertEOL() {
    TVxConnection* connection = GetConnection();
    return connection ? connection->ConvertEOL() : false;
}

std::unique_ptr<TFieldDesc> TVxRecordSet::CreateFieldDesc() {
    return std::make_unique<TVxFieldDesc>(GetRecordSetClass());
}

void* TVxRecordSet::GetMappedFieldBuf(void* recBuf, TFieldDesc* field, TDataType& dataType, int& dataLen,
                                      bool& hasParent, bool& isFixed, bool& isBlank, bool& nativeBuffer) {
    // After the base call, dataType is replaced by the field's mapped type.
    void* buf = TMemData::GetMappedFieldBuf(recBuf, field, dataType, dataLen, hasParent, isFixed, isBlank,
                                            nativeBuffer);
    dataType = field->GetMappedDataType();
    if (!field->HasParent() && isBlank) {
        const TDataType own = field->DataType();
        // A null blob or object still gives its reference; a null heap value gives nothing.
        const bool keep = field->IsComplex() && own != dtExtString && own != dtExtWideString && own != dtExtVarBytes;
        // For a top-level blank field, the result is null unless the field is complex and not one
        // of the three heap types. A buffer that was not native is freed, and nativeBuffer is set
        // to true so the caller does not free it again.
        if (!keep) {
            if (!nativeBuffer) std::free(buf);
            nativeBuffer = true;
            return nullptr;
        }
    }
    return buf;
}

// When a connection exists, its default sort type overrides the one the base set.
void TVxRecordSet::SetSortDefaults(TSortColumn& column) {
    TMemData::SetSortDefaults(column);
    if (TVxConnection* connection = GetConnection()) column.SortType = connection->DefaultSortType();
}

namespace {

// The external form and size of the date and time types that a mapping converter reads.
bool ConverterDateForm(TDataType dataType, TDateFormat& format, std::size_t& size) noexcept {
    // Date and time use a 4-byte form and date-time an 8-byte millisecond form; any other type
    // returns false.
    switch (dataType) {
        case dtDate: format = dfDate; size = 4; return true;
        case dtTime: format = dfTime; size = 4; return true;
        case dtDateTime: format = dfMSecs; size = 8; return true;
        default: return false;
    }
}

}  // namespace

// Other types get the source pointer itself and nothing is allocated. Date types get a new zeroed
// buffer that is filled only when convert is set, and ownership passes to the caller through
// release().
void* TVxRecordSet::GetBufForDataMappingConverter(void* source, TDataType dataType, bool convert, bool hasParent) {
    TDateFormat format;
    std::size_t size;
    if (!ConverterDateForm(dataType, format, size)) return source;
    HGlobalPtr buf = AllocHGlobalOwned(size);
    std::memset(buf.get(), 0, size);
    if (convert) GetDateFromBuf(source, buf.get(), hasParent, format);
    return buf.release();
}

// The reverse direction: writes the converter's date value back into dest. Types that are not
// dates are left untouched.
void TVxRecordSet::PutBufAfterDataMappingConverter(void* source, void* dest, TDataType dataType, bool hasParent) {
    TDateFormat format;
    std::size_t size;
    if (ConverterDateForm(dataType, format, size)) PutDateToBuf(dest, source, hasParent, format);
}

// ---------------------------------------------------------------------------------------------
// Lifecycle

bool TVxRecordSet::NeedInitFieldsOnPrepare() { return FCommand && FCommand->CommandType() == ctCursor; }

void TVxRecordSet::InternalPrepare() { FCommand->Prepare(); }
void TVxRecordSet::InternalUnPrepare() { FCommand->Unprepare(); }

// Does nothing if already prepared. On failure the flag is reset and the command unprepared;
// secondary errors are swallowed so the original one is rethrown.
void TVxRecordSet::Prepare() {
    if (FPrepared) return;
    try {
        TMemData::Prepare();
        if (NeedInitFieldsOnPrepare()) InitFields();
        FPrepared = true;
    } catch (...) {
        FPrepared = false;
        rtl::IgnoreExceptions([&] { InternalUnPrepare(); });
        throw;
    }
}

// The table info is cleared whether the base unprepare succeeds or throws.
void TVxRecordSet::UnPrepare() {
    try {
        TMemData::UnPrepare();
    } catch (...) {
        if (FTablesInfo) FTablesInfo->Clear();
        throw;
    }
    if (FTablesInfo) FTablesInfo->Clear();
}

// Unprepares only the command and skips UnPrepare, so FTablesInfo keeps its tables.
void TVxRecordSet::Disconnect() {
    InternalUnPrepare();
    FPrepared = false;
}

// The flags are reset before the base open and FEOF after it, so a fresh open never starts at the
// end.
void TVxRecordSet::InternalOpen(bool disableInitFields) {
    FWaitForFetchBreak = false;
    FNoCountData = false;
    TMemData::InternalOpen(disableInitFields);
    FEOF = false;
    try {
        ExecFetch(disableInitFields);
    } catch (...) {
        // On failure, a set that is not prepared also unprepares its command, and a cursor that
        // got as far as executed is set back to prepared or inactive so the next open executes
        // again.
        rtl::IgnoreExceptions([&] {
            if (!FPrepared) InternalUnPrepare();
            if (FCommand->GetCursorState() >= csExecuted) FCommand->SetCursorState(FPrepared ? csPrepared : csInactive);
        });
        throw;
    }
}

// Extended field info is marked for re-reading, and the fetch buffer goes with the open cursor.
void TVxRecordSet::InternalClose() {
    FNoCountData = false;
    FExtFieldsInfoInited = false;
    FreeFetchBuffer();
}

// A cursor beyond prepared is set back to prepared so it executes again. The old data is replaced,
// and opening with field initialisation disabled keeps the existing field descriptors. An active
// filter is applied again afterwards.
void TVxRecordSet::Reopen() {
    if (FCommand->GetCursorState() > csPrepared) FCommand->SetCursorState(csPrepared);
    FreeData();
    InitData();
    if (FOnReopen) FOnReopen();
    InternalOpen(true);
    if (Filtered()) FilterUpdated();
}

void TVxRecordSet::ExecCommand(int iters, int offset) {
    // Only a single iteration at offset 0 uses Execute; for example iters 10 with offset 0 goes to
    // ExecuteBatch(10, 0).
    if (iters == 1 && offset == 0)
        FCommand->Execute();
    else
        FCommand->ExecuteBatch(iters, offset);
    FWaitForFetchBreak = false;
}

// Field descriptors are checked unless that is disabled, and only when the set is unprepared or
// needs a check on every fetch. The after-exec-fetch callback gets false before an error is
// rethrown, and true on success.
void TVxRecordSet::ExecFetch(bool disableInitFields) {
    try {
        ExecCommand(1, 0);
        if (!disableInitFields && (!FPrepared || NeedInitFieldsOnFetch())) CheckFieldDescs();
        // The filter decides on the rows of the first block already.
        if (!FFilterText.empty() && !HasFilterExpression()) CreateFilterExpression(FFilterText);
        if (FFetchAll)
            FetchAll();
        else
            Fetch(false);
    } catch (...) {
        if (FAfterExecFetch) FAfterExecFetch(false);
        throw;
    }
    if (FAfterExecFetch) FAfterExecFetch(true);
}

// Repeats until Fetch returns false: no rows obtained, a canceled fetch, or a cursor that is
// inactive or fully fetched.
void TVxRecordSet::FetchAll() {
    while (Fetch(false)) {
    }
}

// A command is required. Disconnecting is allowed only when nothing is pending, that is when the
// cursor is inactive or fully fetched.
bool TVxRecordSet::CanDisconnect() {
    if (!FCommand) rtl::AssertionFailure({});
    const TCursorState state = FCommand->GetCursorState();
    return state == csInactive || state == csFetched;
}

bool TVxRecordSet::RowsReturn() { return FCommand && FCommand->CommandType() == ctCursor; }

// The size is reset together with the pointer so that the next fetch sees no buffer and allocates
// one.
void TVxRecordSet::FreeFetchBuffer() {
    std::free(FFetchBuffer);
    FFetchBuffer = nullptr;
    FFetchBufferSize = 0;
}

// ---------------------------------------------------------------------------------------------
// Block fetch

void TVxRecordSet::FetchBlock(PBlockHeader, bool, int& rowsObtained) { rowsObtained = 0; }

// A pending fetch break throws before the handler is asked. If the handler cancels, the cursor is
// marked fetched, so later Fetch calls read nothing more.
void TVxRecordSet::DoBeforeFetch(bool& cancel) {
    if (FWaitForFetchBreak) throw rtl::Exception(std::u16string(CoreMessageText(SFetchCanceled)));
    cancel = false;
    if (FOnBeforeFetch) FOnBeforeFetch(cancel);
    if (cancel) {
        const TCursorState state = FCommand->GetCursorState();
        if (state == csFetching || state == csFetchingAll) FCommand->SetCursorState(csFetched);
    }
}

void TVxRecordSet::DoAfterFetch() {
    if (FOnAfterFetch) FOnAfterFetch();
}

// Fetches nothing and returns false when there is no command or the cursor is inactive or fully
// fetched.
bool TVxRecordSet::Fetch(bool fetchBack) {
    bool result = false;
    const TCursorState state = FCommand ? FCommand->GetCursorState() : csInactive;
    if (state != csInactive && state != csFetched) {
        bool cancel = false;
        try {
            DoBeforeFetch(cancel);
        } catch (...) {
            // A refused fetch ends the navigation like a failed one, so that the next step does
            // not start over from the first record.
            if (fetchBack)
                FBOF = true;
            else
                FEOF = true;
            throw;
        }
        // A canceled fetch returns at once, skipping InternalFetch, DoAfterFetch and the unprepare
        // check below.
        if (cancel) return false;
        try {
            result = InternalFetch(fetchBack);
        } catch (...) {
            if (fetchBack)
                FBOF = true;
            else
                FEOF = true;
            // The after-fetch callback still runs on failure, but its own errors are swallowed so
            // the fetch error is the one reported.
            rtl::IgnoreExceptions([&] { DoAfterFetch(); });
            throw;
        }
        DoAfterFetch();
    }
    // Runs even when this call fetched nothing. The statement type is saved and put back after
    // unpreparing, so RowsReturn still reports a cursor.
    if (FCommand && FCommand->GetCursorState() == csFetched && NeedUnPrepareAfterFetch()) {
        const TCommandType type = FCommand->CommandType();
        InternalUnPrepare();
        CommandTypeAccess::Set(*FCommand, type);
        FPrepared = false;
    }
    return result;
}

// Only complex fields need this. The pointer-sized slot of each top-level, non-calculated complex
// field starts null in every item before rows are read.
void TVxRecordSet::InitBlock(PBlockHeader block) {
    if (!FHasComplexFields) return;
    for (int i = 0; i < block->ItemCount; ++i) {
        auto* record = static_cast<std::uint8_t*>(ItemRecord(BlockMan->ItemAt(block, i)));
        for (const auto& f : FFields) {
            if (f->IsComplex() && !f->HasParent() && f->FieldDescKind() != fdkCalculated)
                std::memset(record + f->Offset(), 0, sizeof(void*));
        }
    }
}

// Only records of items in use are freed; free items hold no record.
void TVxRecordSet::ClearBlock(PBlockHeader block) {
    if (!FHasComplexFields) return;
    for (int i = 0; i < block->ItemCount; ++i) {
        PItemHeader item = BlockMan->ItemAt(block, i);
        if (item->Flag == kItemUsed) FreeItemRecord(item);
    }
}

// Unlinks each free-list item that lies in the block and keeps all others, so the free list never
// points into a freed block. next is read first because the item's links are rewired.
void TVxRecordSet::DetachFreeItems(PBlockHeader block) noexcept {
    PItemHeader i = BlockMan->FirstFree;
    while (i) {
        PItemHeader next = i->Next;
        if (i->Block == block) {
            if (i->Prev)
                i->Prev->Next = i->Next;
            else
                BlockMan->FirstFree = i->Next;
            if (i->Next) i->Next->Prev = i->Prev;
        }
        i = next;
    }
}

// Ignores null. The order is to free the records, leave the free list, then free the block; errors
// are swallowed to keep noexcept.
void TVxRecordSet::ReleaseBlock(PBlockHeader block) noexcept {
    if (!block) return;
    rtl::IgnoreExceptions([&] { ClearBlock(block); });
    DetachFreeItems(block);
    rtl::IgnoreExceptions([&] { BlockMan->FreeBlock(block, false); });
}

// Orders are captured before the window resets the chain, so numbering continues across blocks.
// Forward example: previous last Order 100 and n 50 give 101 to 150.
void TVxRecordSet::CreateBlockStruct(PBlockHeader block, int n, bool fetchBack) {
    const bool window = KeepsOneBlock();
    const bool hadFirst = FirstItem != nullptr;
    const std::int32_t firstOrder = hadFirst ? FirstItem->Order : 0;
    const std::int32_t lastOrder = LastItem ? LastItem->Order : 0;
    for (int i = 0; i < n; ++i) {
        PItemHeader item = BlockMan->ItemAt(block, i);
        item->Block = block;
        item->Flag = kItemUsed;
        InitItem(item);
    }
    // The rest of a partly filled block serves records appended later.
    for (int i = n; i < block->ItemCount; ++i) {
        PItemHeader item = BlockMan->ItemAt(block, i);
        item->Block = block;
        item->Flag = kItemFree;
        item->Rollback = nullptr;
        item->Status = isUnmodified;
        item->UpdateResult = urNone;
        item->Prev = nullptr;
        item->Next = BlockMan->FirstFree;
        if (BlockMan->FirstFree) BlockMan->FirstFree->Prev = item;
        BlockMan->FirstFree = item;
    }
    // Fits in 16 bits because a block holds at most 65,535 rows.
    block->UsedItems = static_cast<std::uint16_t>(n);

    // n is at least 1 here, since InternalFetch calls this only when rows were obtained.
    PItemHeader firstNew = BlockMan->ItemAt(block, 0);
    PItemHeader lastNew = BlockMan->ItemAt(block, n - 1);
    // A set that keeps one block shows only the new rows; their numbers go on from the previous
    // block's. The previous chain is left untouched until the new block has been taken.
    if (window) {
        FirstItem = nullptr;
        LastItem = nullptr;
    }
    if (!fetchBack) {
        std::int32_t order = lastOrder;
        PItemHeader prev = LastItem;
        for (int i = 0; i < n; ++i) {
            PItemHeader item = BlockMan->ItemAt(block, i);
            item->Prev = prev;
            item->Next = nullptr;
            item->Order = ++order;
            if (prev) prev->Next = item;
            prev = item;
        }
        if (!FirstItem) FirstItem = firstNew;
        LastItem = lastNew;
    } else {
        // Rows before the first one; from the end of the result they count down from the count.
        std::int32_t order = hadFirst ? firstOrder : FRecordCount + 1;
        PItemHeader next = FirstItem;
        for (int i = n - 1; i >= 0; --i) {
            PItemHeader item = BlockMan->ItemAt(block, i);
            item->Prev = nullptr;
            item->Next = next;
            item->Order = --order;
            if (next) next->Prev = item;
            next = item;
        }
        if (!LastItem) LastItem = lastNew;
        FirstItem = firstNew;
    }
    // Seals both ends, which in a window cuts the links the new block would otherwise have to the
    // old one.
    FirstItem->Prev = nullptr;
    LastItem->Next = nullptr;
    // Orders have changed, so cached record numbers are dropped.
    FRecordNoCache.clear();
    UpdateCachedBuffer(firstNew, lastNew);
    InitFetchedBlock(block, n, fetchBack);
    if (!fetchBack && !FNoCountData) {
        // A window that went back brings rows again that were counted the first time.
        FRowsFetched = CanFetchBack() ? std::max(FRowsFetched, lastNew->Order) : FRowsFetched + n;
    }
    // A short block marks the end of the result; for example 37 rows in a block of 100 stops
    // further counting.
    if (!fetchBack && n < block->ItemCount) FNoCountData = true;
}

// With a filter and without fetch-all, the new items go to the filter, starting from the last new
// row when going back and from the first when going forward. Otherwise the record count follows
// the same rule as the rows fetched.
void TVxRecordSet::InitFetchedBlock(PBlockHeader block, int rowsFetched, bool fetchBack) {
    if (Filtered() && !FFetchAll) {
        InitFetchedItems(fetchBack ? BlockMan->ItemAt(block, rowsFetched - 1) : BlockMan->ItemAt(block, 0),
                         FNoCountData, fetchBack);
    } else if (!fetchBack && !FNoCountData) {
        if (CanFetchBack())
            FRecordCount = std::max(FRecordCount, BlockMan->ItemAt(block, rowsFetched - 1)->Order);
        else
            FRecordCount += rowsFetched;
    }
}

bool TVxRecordSet::InternalFetch(bool fetchBack) {
    // The cursor state is only raised to fetching, never lowered.
    if (FCommand->GetCursorState() < csFetching) FCommand->SetCursorState(csFetching);
    if (!FetchingAccessible(fetchBack)) return false;

    // Every fetch fills a block of its own. A set that keeps one block lets its previous block go
    // only after the new one arrived, so a failed fetch leaves the rows read so far in place.
    PBlockHeader block = nullptr;
    BlockMan->AllocBlock(block, BlockRows(), false);
    for (int i = 0; i < block->ItemCount; ++i) {
        PItemHeader item = BlockMan->ItemAt(block, i);
        item->Block = block;
        item->Flag = kItemFree;  // nothing of the block is in use until rows arrive
    }
    // The buffer is allocated lazily; if that fails, the new block is freed before the error goes
    // on.
    if (!FFetchBuffer) {
        try {
            AllocFetchBuffer();
        } catch (...) {
            BlockMan->FreeBlock(block, false);
            throw;
        }
    }
    // Saved so that dropBlock can undo what CreateBlockStruct changed.
    const PItemHeader savedFirst = FirstItem;
    const PItemHeader savedLast = LastItem;
    const std::int32_t savedCount = FRecordCount, savedFetched = FRowsFetched;
    const bool savedNoCount = FNoCountData;
    bool linked = false;
    // The chain goes back to what it was before this fetch and the new block is dropped.
    auto dropBlock = [&]() noexcept {
        if (!block) return;
        if (linked) {
            FirstItem = savedFirst;
            LastItem = savedLast;
            if (FirstItem) FirstItem->Prev = nullptr;
            if (LastItem) LastItem->Next = nullptr;
            FRecordCount = savedCount;
            FRowsFetched = savedFetched;
            FNoCountData = savedNoCount;
            FRecordNoCache.clear();
        }
        if (FFetchBlock == block) FFetchBlock = nullptr;
        ReleaseBlock(block);
        block = nullptr;
    };
    bool result = false;
    try {
        InitBlock(block);
        FetchBlock(block, fetchBack, FLastRowsObtained);
        // Example: -1 becomes 0 (no rows), and 70 for a block of 64 becomes 64.
        FLastRowsObtained = std::clamp(FLastRowsObtained, 0, static_cast<int>(block->ItemCount));
        result = FLastRowsObtained > 0;
        if (result) {
            CreateBlockStruct(block, FLastRowsObtained, fetchBack);
            linked = true;
            ProcessFetchedBlock(block, fetchBack);
            if (KeepsOneBlock()) {
                PBlockHeader old = FFetchBlock;
                FFetchBlock = block;
                // CurrentItem may lie in the old block, so it is cleared before that block is
                // released.
                CurrentItem = nullptr;
                ReleaseBlock(old);
                // Bookmarks into the released block must not find a later block at its address.
                FRefreshIteration = NewWindowIteration();
            }
            const TCursorState state = FCommand->GetCursorState();
            // The buffer is freed once the cursor has nothing more to give.
            if (state == csInactive || state == csFetched) FreeFetchBuffer();
        } else {
            // With no rows, the block, the buffer and, when no block remains, the whole data are
            // reset.
            ReleaseBlock(block);
            block = nullptr;
            FreeFetchBuffer();
            ProcessNoResult(fetchBack);
            if (!BlockMan->FirstBlock) InitData();
        }
    } catch (const rtl::Exception& e) {
        dropBlock();
        // The rows of a swallowed failure are gone with the block.
        if (ProcessFetchedException(e)) return false;
        throw;
    } catch (...) {
        dropBlock();
        throw;
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// Navigation

void TVxRecordSet::GetNextRecord(void* recBuf) {
    // Does nothing at the end. An empty chain triggers the first fetch, and if that yields nothing
    // the set is at the end.
    if (GetEOF()) return;
    if (!FirstItem) {
        if (!Fetch(false) || !FirstItem) {
            FEOF = true;
            return;
        }
        CurrentItem = FirstItem;
    } else if (!CurrentItem) {
        CurrentItem = FirstItem;
    } else {
        CurrentItem = CurrentItem->Next;
    }
    for (;;) {
        while (!CurrentItem) {
            // A set that keeps one block has released the old last item: it is not read.
            const bool window = KeepsOneBlock();
            PItemHeader oldLast = window ? nullptr : LastItem;
            if (!Fetch(false)) {
                FEOF = true;
                return;
            }
            if (window) {
                FirstItem->Prev = nullptr;
                LastItem->Next = nullptr;
            }
            // Without a window, reading goes on at the row after the old last one, which is the
            // first new row; in a window, or when there was no previous row, it starts at
            // FirstItem.
            CurrentItem = (window || !oldLast || !oldLast->Next) ? FirstItem : oldLast->Next;
        }
        // Records the filter omits are skipped; a null recBuf only moves the position.
        if (!OmitRecord(CurrentItem)) break;
        CurrentItem = CurrentItem->Next;
    }
    FBOF = FEOF = false;
    if (recBuf) BlockMan->GetRecord(CurrentItem, recBuf);
}

void TVxRecordSet::GetPriorRecord(void* recBuf) {
    // A uni-directional set always reports the beginning and loses its position.
    if (FUniDirectional) {
        FBOF = true;
        CurrentItem = nullptr;
        return;
    }
    // Without fetching back, the base moves through the rows already held.
    if (!CanFetchBack()) {
        TMemData::GetPriorRecord(recBuf);
        return;
    }
    if (GetBOF()) return;
    if (!LastItem) {
        if (!Fetch(true) || !LastItem) {
            FBOF = true;
            return;
        }
        CurrentItem = LastItem;
    } else if (!CurrentItem) {
        CurrentItem = LastItem;
    } else {
        CurrentItem = CurrentItem->Prev;
    }
    for (;;) {
        while (!CurrentItem) {
            // The window moved back: its last row is the one before the old first.
            if (!Fetch(true)) {
                FBOF = true;
                return;
            }
            FirstItem->Prev = nullptr;
            LastItem->Next = nullptr;
            CurrentItem = LastItem;
        }
        if (!OmitRecord(CurrentItem)) break;
        CurrentItem = CurrentItem->Prev;
    }
    FBOF = FEOF = false;
    if (recBuf) BlockMan->GetRecord(CurrentItem, recBuf);
}

// Example: a block holding 201 to 300 with offset 0 ignores a request for 150.
void TVxRecordSet::SetRecordNo(int value) {
    // The records before the block of a set that keeps one block are out of reach by number: the
    // set stays where it is instead of reading on to the end of the result in search of one.
    if (KeepsOneBlock() && FirstItem && value < FirstItem->Order + FRecordNoOffset) return;
    TMemData::SetRecordNo(value);
}

// Outside a window the base deletes. In a window, deleting the last item lowers its Order by one
// so that the next block numbers on from one less; for example deleting 300 makes the next block
// start at 300.
void TVxRecordSet::DeleteRecord() {
    if (!KeepsOneBlock()) {
        TMemData::DeleteRecord();
        return;
    }
    MemDataAssert(CurrentItem != nullptr);
    InternalDelete();
    if (CurrentItem == LastItem) {
        // The next block's numbers go on from the deleted record's; it goes with its block.
        PItemHeader deleted = CurrentItem;
        deleted->Order -= 1;
        bool fetched = false;
        try {
            fetched = Fetch(false);
        } catch (...) {
            // The record is deleted all the same; a failed fetch kept its block, so it leaves the
            // chain here before the failure is reported.
            if (IsLiveItem(deleted) && CurrentItem == deleted) {
                ++deleted->Order;
                rtl::IgnoreExceptions([&] { RemoveRecord(); });
            }
            throw;
        }
        // Once the next block has arrived, the deleted record has left with the released block, so
        // only the count drops and the position moves to the new first row.
        if (fetched) {
            if (FRecordCount > 0) --FRecordCount;
            CurrentItem = FirstItem;
            return;
        }
        // With no more rows, the number is restored and the record is removed normally.
        ++CurrentItem->Order;
    }
    const std::int32_t order = CurrentItem->Order;
    RemoveRecord();
    // When a single row remains, it takes the removed record's number; for example with 299 and
    // 300, deleting 299 leaves one row numbered 299.
    if (CurrentItem && CurrentItem == FirstItem && CurrentItem == LastItem) CurrentItem->Order = order;
}

void TVxRecordSet::DeleteItem(PItemHeader item) {
    // The last record in use of a block frees the block with it.
    if (item && item->Block == FFetchBlock && FFetchBlock && FFetchBlock->UsedItems <= 1) FFetchBlock = nullptr;
    TMemData::DeleteItem(item);
}

void TVxRecordSet::SortItems() {
    // Sorting by index fields or restoring a saved order needs every row, so all of them are
    // fetched first.
    if (!FIndexFields.empty() || FOrderSaved) FetchAll();
    TMemData::SortItems();
}

void TVxRecordSet::FilterUpdated() {
    TMemData::FilterUpdated();
    const TCursorState state = FCommand ? FCommand->GetCursorState() : csInactive;
    // While rows may still come, the end is not reached.
    if (FEOF && state != csInactive && state != csFetched) FEOF = false;
}

// ---------------------------------------------------------------------------------------------
// Tables, keys and data fields

TVxTableInfo* TVxRecordSet::GetUpdatingTableInfo() {
    // -1 means there is no updating table.
    if (FUpdatingTableInfoIdx < 0) return nullptr;
    return TablesInfo().Items(FUpdatingTableInfoIdx);
}

// With no tables, a non-empty name becomes an artificial entry at index 0, and an empty name gives
// -1. With tables and an empty name, the first table is used. Otherwise the name is looked up as a
// name, then an alias, then a simple name, and if none matches an exception names it.
void TVxRecordSet::InitUpdatingTableIdx() {
    TVxTablesInfo& tables = TablesInfo();
    TSQLInfo* sqlInfo = FCommand ? FCommand->GetSQLInfo() : nullptr;
    const std::u16string name = sqlInfo ? sqlInfo->NormalizeName(FUpdatingTable, false, false) : FUpdatingTable;
    FUpdTableIsArtificial = false;
    if (tables.GetCount() == 0) {
        if (!name.empty()) {
            tables.Add()->SetTableName(name);
            FUpdatingTableInfoIdx = 0;
            FUpdTableIsArtificial = true;
        } else {
            FUpdatingTableInfoIdx = -1;
        }
        return;
    }
    if (name.empty()) {
        FUpdatingTableInfoIdx = 0;
        return;
    }
    int index = tables.IndexByName(name);
    if (index < 0) index = tables.IndexByAlias(name);
    if (index < 0) index = FindTableInfoBySimpleName(name);
    if (index < 0) throw rtl::Exception(CoreMessageFormat(SBadUpdatingTable, name));
    FUpdatingTableInfoIdx = index;
}

// Picks the first auto-increment data field of the updating table; it stays null when there is no
// table or no such field.
void TVxRecordSet::DetectIdentityField() {
    FIdentityField = nullptr;
    TVxTableInfo* table = GetUpdatingTableInfo();
    if (!table) return;
    for (const auto& f : FFields) {
        auto* vf = dynamic_cast<TVxFieldDesc*>(f.get());
        if (vf && vf->FieldDescKind() == fdkData && vf->IsAutoIncrement() && vf->FTableInfo == table) {
            FIdentityField = vf;
            return;
        }
    }
}

// Only the first name in the key-field list is used, normalised when SQL info exists; the result
// is null if it is not found or not a TVxFieldDesc.
void TVxRecordSet::DetectKeyGeneratorField() {
    if (FKeyFields.empty()) {
        ClearKeyGeneratorField();
        return;
    }
    int pos = 1;
    std::u16string first = ExtractFieldName(FKeyFields, pos);
    if (TSQLInfo* sqlInfo = FCommand ? FCommand->GetSQLInfo() : nullptr) first = sqlInfo->NormalizeName(first, false, true);
    FKeyGeneratorField = dynamic_cast<TVxFieldDesc*>(FindField(first));
}

void TVxRecordSet::ClearCachedKeyFieldDescs() {
    // Slot 1 serves requests that use all key fields, and slot 0 serves the others.
    for (int i = 0; i < 2; ++i) {
        FCachedKeyFieldDescs[i].clear();
        FKeyFieldDescsIsCached[i] = false;
    }
}

void TVxRecordSet::ClearCachedFieldDescs() {
    ClearCachedKeyFieldDescs();
    for (int i = 0; i < 2; ++i) {
        FCachedDataFieldDescs[i].clear();
        FDataFieldDescsIsCached[i] = false;
    }
}

void TVxRecordSet::GetKeyFieldDescs(TFieldDescList& list, bool forceUseAllKeyFields) {
    // Slot 1 is used only when forced and CanUseAllKeyFields allows it; the cached list is copied
    // out.
    const int k = forceUseAllKeyFields && CanUseAllKeyFields() ? 1 : 0;
    if (!FKeyFieldDescsIsCached[k]) {
        FillKeyFieldDescs(FCachedKeyFieldDescs[k], k == 1);
        FKeyFieldDescsIsCached[k] = true;
    }
    list = FCachedKeyFieldDescs[k];
}

void TVxRecordSet::GetDataFieldDescs(TFieldDescList& list, bool forceUseAllFields) {
    const int k = forceUseAllFields ? 1 : 0;
    if (!FDataFieldDescsIsCached[k]) {
        FillDataFieldDescs(FCachedDataFieldDescs[k], forceUseAllFields);
        FDataFieldDescsIsCached[k] = true;
    }
    list = FCachedDataFieldDescs[k];
}

void TVxRecordSet::GetKeyAndDataFields(TKeyAndDataFields& fields, bool forceUseAllKeyFields) {
    GetKeyFieldDescs(fields.KeyFieldDescs, forceUseAllKeyFields);
    // The same flag also selects the data-field slot.
    GetDataFieldDescs(fields.DataFieldDescs, forceUseAllKeyFields);
}

// pos is 1-based and ExtractFieldName advances it. Unknown names throw when checkFields is set and
// are skipped otherwise.
void TVxRecordSet::FillFieldDescs(TFieldDescList& list, const std::u16string& fieldNames, bool checkFields) {
    list.clear();
    TSQLInfo* sqlInfo = FCommand ? FCommand->GetSQLInfo() : nullptr;
    int pos = 1;
    while (pos <= static_cast<int>(fieldNames.size())) {
        std::u16string name = ExtractFieldName(fieldNames, pos);
        if (name.empty()) continue;
        if (sqlInfo) name = sqlInfo->NormalizeName(name, false, true);
        TFieldDesc* f = FindField(name);
        if (f)
            list.push_back(f);
        else if (checkFields)
            throw rtl::Exception(CoreMessageFormat(SFieldNotFound, name));
    }
}

// Key sources in order: explicit key fields (all must exist), the identity field, then the
// database key list of the updating table (unknown names skipped).
void TVxRecordSet::FillKeyFieldDescs(TFieldDescList& list, bool) {
    list.clear();
    if (!FKeyFields.empty()) {
        FillFieldDescs(list, FKeyFields, true);
        return;
    }
    if (FIdentityField) {
        list.push_back(FIdentityField);
        return;
    }
    if (TVxTableInfo* table = GetUpdatingTableInfo()) {
        if (!FGetDBKeyList) rtl::AssertionFailure({});
        FillFieldDescs(list, FGetDBKeyList(table->TableName(), u""), false);
    }
}

void TVxRecordSet::FillDataFieldDescs(TFieldDescList& list, bool forceUseAllFields) {
    list.clear();
    TVxTableInfo* table = GetUpdatingTableInfo();
    // A field qualifies when it is a top-level, writable data field, not the identity unless that
    // counts as data, and belongs to the updating table unless forceUseAllFields is set.
    auto qualifies = [&](TFieldDesc* f) {
        auto* vf = dynamic_cast<TVxFieldDesc*>(f);
        return !f->HasParent() && f->FieldDescKind() == fdkData &&
               (f != FIdentityField || IdentityFieldIsData()) && !f->ReadOnly() &&
               (forceUseAllFields || (vf && vf->FTableInfo == table));
    };
    for (const auto& owned : FFields) {
        TFieldDesc* f = owned.get();
        if (!f->HasParent()) {
            // Top-level fields of type dtTable are considered even when they are not updateable.
            if ((f->Updateable() || f->DataType() == dtTable) && qualifies(f)) list.push_back(f);
            continue;
        }
        if (!f->Updateable()) continue;
        TFieldDesc* root = f;
        while (root->ParentField()) root = root->ParentField();
        // An updateable nested field adds its root; the check on back() keeps consecutive children
        // of one root from adding it twice.
        if ((list.empty() || list.back() != root) && qualifies(root)) list.push_back(root);
    }
}

// With the flag set, data fields of other tables, or of none, become read-only. Without it, every
// data field is made writable, and those of other tables stop being required.
void TVxRecordSet::SetFieldsReadOnly() {
    TVxTableInfo* table = GetUpdatingTableInfo();
    for (const auto& owned : FFields) {
        auto* f = dynamic_cast<TVxFieldDesc*>(owned.get());
        if (!f || f->FieldDescKind() != fdkData) continue;
        const bool otherTable = !f->FTableInfo || f->FTableInfo != table;
        if (FSetFieldsReadOnly) {
            if (otherTable) f->SetReadOnly(true);
        } else {
            f->SetReadOnly(false);
            if (otherTable) f->SetRequired(false);
        }
    }
}

}  // namespace core

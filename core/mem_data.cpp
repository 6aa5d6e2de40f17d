/*
 * Implements the in-memory record store TData and a few text and number helpers for it. Field
 * descriptors decide the record layout: stored values packed in field order, then one null
 * indicator per field, then an area for calculated fields, so that a descriptor's offset and field
 * number locate its value and its null flag. Complex values (heap strings in FStringHeap, blobs
 * and variants kept as handles of shared objects) live outside the record and are created, copied,
 * reference-counted and freed per buffer. Fields with a parent hold no bytes of their own; they
 * are read and written through the object stored in their top-level field, using an attribute
 * path. Open, Prepare and their reverse calls manage the active and prepared states, and edits go
 * through temporary record buffers from AllocRecBuf.
 */
#include "core/mem_data.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "core/ax_consts.h"
#include "core/mem_utils.h"
#include "rtl/date_time.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace core {

namespace {

// Reads through memcpy because record offsets are only padded for wide strings, so a double or
// pointer slot can sit at any byte address.
template <class T>
T ReadAt(const void* p) noexcept {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
void WriteAt(void* p, T v) noexcept {
    std::memcpy(p, &v, sizeof v);
}

// Pointer-sized slots in a record hold either a string-heap buffer pointer or the handle of a
// shared object.
void* ReadPtr(const void* slot) noexcept { return ReadAt<void*>(slot); }
void WritePtr(void* slot, const void* p) noexcept { WriteAt<const void*>(slot, p); }

// Releases buffers that came from std::malloc, as record buffers from AllocRecBuf do.
struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};
using MallocPtr = std::unique_ptr<void, FreeDeleter>;

// Frees a buffer that is not native when the scope ends.
struct NonNativeBuffer {
    // May be nil; std::free does nothing with nil.
    void* buf;
    bool native;
    ~NonNativeBuffer() {
        if (!native) std::free(buf);
    }
};

// Bytes of the UTF-8 sequence that the lead byte starts (1 for anything else).
int Utf8SequenceLength(unsigned char b) noexcept {
    // E.g. 0xC3 gives 2, 0xE2 gives 3, 0xF0 gives 4; bytes from 0xF8 up and continuation bytes
    // 0x80 to 0xBF give 1.
    if (b >= 0xF0 && b < 0xF8) return 4;
    if (b >= 0xE0) return b < 0xF0 ? 3 : 1;
    if (b >= 0xC0) return 2;
    return 1;
}

// These types keep a pointer to a buffer in the string heap instead of the value itself in the
// record.
bool IsHeapCode(TDataType dt) noexcept { return dt == dtExtString || dt == dtExtWideString || dt == dtExtVarBytes; }

[[noreturn]] void FieldNotBlob() { throw rtl::Exception(std::u16string(CoreMessageText(SFieldNotBlob))); }

}  // namespace

// ---- routines

double SetScale(double value, int scale) noexcept {
    if (scale <= 0) return value;
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const int e = static_cast<int>((bits >> 52) & 0x7FF);
    if (e == 0 || e - 1023 >= 50) return value;
    static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8, 1e9,
                                         1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};
    double f = 1;
    int rest = scale;
    // Scales above 18 build the factor in steps, e.g. 20 gives 1e18 * 1e2.
    while (rest > 18) {
        f *= kPowers[18];
        rest -= 18;
    }
    f *= kPowers[rest];
    double v = value * f;
    if (v != std::trunc(v)) {
        v = v >= 0 ? v + 0.5 : v - 0.5;
        return std::trunc(v) / f;
    }
    return value;
}

// Copies up to count bytes, stopping at a NUL, turning each lone LF into CRLF and keeping CRLF
// pairs as they are; returns the bytes written. E.g. "a\nb" with count 10 gives "a\r\nb" and 4.
// The terminator can land at dest[count], so dest needs count + 1 bytes.
int AddCRString(const char* source, char* dest, int count) {
    int i = 0, o = 0;
    while (i < count && o < count && source[i] != '\0') {
        const char c = source[i];
        if (c == '\r' && i + 1 < count && source[i + 1] == '\n') {
            dest[o++] = '\r';
            dest[o++] = '\n';
            i += 2;
        } else if (c == '\n') {
            dest[o++] = '\r';
            dest[o++] = '\n';
            ++i;
        } else {
            // A character that does not fit whole ends the copy.
            const int n = Utf8SequenceLength(static_cast<unsigned char>(c));
            if (n > 1 && (o + n > count || i + n > count)) break;
            for (int k = 0; k < n; ++k) dest[o++] = source[i++];
        }
    }
    // The two-byte CRLF write can push o one past count; the clamp keeps the terminator at
    // dest[count].
    if (o > count) o = count;
    dest[o] = '\0';
    return o;
}

// Reads exactly sourceLen bytes, NULs included, turning each CRLF into LF and copying a lone CR as
// it is; e.g. "a\r\nb" with sourceLen 4 gives "a\nb" and 3. The terminator goes at dest[o], so
// dest needs destLen + 1 bytes.
int RemoveCRString(const char* source, char* dest, int destLen, int sourceLen) {
    int i = 0, o = 0;
    while (i < sourceLen && o < destLen) {
        if (source[i] == '\r' && i + 1 < sourceLen && source[i + 1] == '\n') {
            dest[o++] = '\n';
            i += 2;
        } else {
            dest[o++] = source[i++];
        }
    }
    dest[o] = '\0';
    return o;
}

// The UTF-16 form of AddCRString, counting in code units: a surrogate pair is copied only whole
// and one that does not fit ends the copy, while an unpaired surrogate is copied as a single unit.
// dest needs count + 1 units.
int AddCRUnicode(const char16_t* source, char16_t* dest, int count) {
    int i = 0, o = 0;
    while (i < count && o < count && source[i] != u'\0') {
        const char16_t c = source[i];
        if (c == u'\r' && i + 1 < count && source[i + 1] == u'\n') {
            dest[o++] = u'\r';
            dest[o++] = u'\n';
            i += 2;
        } else if (c == u'\n') {
            dest[o++] = u'\r';
            dest[o++] = u'\n';
            ++i;
        } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && source[i + 1] >= 0xDC00 && source[i + 1] <= 0xDFFF) {
            if (o + 2 > count) break;
            dest[o++] = source[i++];
            dest[o++] = source[i++];
        } else {
            dest[o++] = source[i++];
        }
    }
    if (o > count) o = count;
    dest[o] = u'\0';
    return o;
}

// The UTF-16 form of RemoveCRString; dest needs destLen + 1 units.
int RemoveCRUnicode(const char16_t* source, char16_t* dest, int destLen, int sourceLen) {
    int i = 0, o = 0;
    while (i < sourceLen && o < destLen) {
        if (source[i] == u'\r' && i + 1 < sourceLen && source[i + 1] == u'\n') {
            dest[o++] = u'\n';
            i += 2;
        } else {
            dest[o++] = source[i++];
        }
    }
    dest[o] = u'\0';
    return o;
}

// ---- lifecycle

TData::TData() : FStringHeap(std::make_unique<TStringHeap>()) {}

TData::~TData() {
    // Subclasses close in their own destructors, while their overrides still exist.
    FActive = false;
    OnFieldsChanged = nullptr;
    FFields.Clear();
}

// FActive becomes true only once InitData, InternalOpen and the compiling of the stored filter
// text have all succeeded. If InternalOpen or the filter fails, InternalClose runs first; then on
// any failure FreeData and FreeFilterExpression run with their own exceptions swallowed, and the
// first exception is rethrown, so a failed Open leaves the object inactive.
void TData::Open() {
    if (FActive) return;
    try {
        InitData();
        try {
            InternalOpen(false);
            CreateFilterExpression(FFilterText);
        } catch (...) {
            InternalClose();
            throw;
        }
    } catch (...) {
        rtl::IgnoreExceptions([&] { FreeData(); });
        rtl::IgnoreExceptions([&] { FreeFilterExpression(); });
        throw;
    }
    FActive = true;
}

// The clean-up in finish runs whether or not the data was active. When InternalClose throws,
// finish still runs with its own errors ignored and the InternalClose error is rethrown.
// Descriptors are kept while prepared, since they were built for the prepared state.
void TData::Close() {
    auto finish = [this] {
        FActive = false;
        FreeData();
        if (FAutoInitFields && !FPrepared) ClearFields();
        FreeFilterExpression();
    };
    if (FActive) {
        try {
            InternalClose();
        } catch (...) {
            rtl::IgnoreExceptions(finish);
            throw;
        }
    }
    finish();
}

// The flag is set only after InternalPrepare returns, so a failed prepare leaves FPrepared false.
void TData::Prepare() {
    InternalPrepare();
    FPrepared = true;
}

// The flag is cleared and auto-created descriptors dropped before InternalUnPrepare, so an
// exception from it still leaves the object unprepared.
void TData::UnPrepare() {
    if (!FPrepared) return;
    FPrepared = false;
    if (FAutoInitFields) ClearFields();
    InternalUnPrepare();
}

void TData::Reopen() {
    Close();
    Open();
}

// An empty set is at both BOF and EOF.
void TData::InitData() {
    FBOF = true;
    FEOF = true;
    FRecordCount = 0;
    FRecordNoOffset = 0;
}

void TData::SetToBegin() {
    FBOF = true;
    FEOF = false;
}

void TData::SetToEnd() {
    FEOF = true;
    FBOF = false;
}

// ---- field list

std::unique_ptr<TFieldDesc> TData::CreateFieldDesc() { return std::make_unique<TFieldDesc>(GetRecordSetClass()); }

// Sizes must follow the descriptors and InitCalcDataSize needs the FRecordSize that InitRecordSize
// sets, so this order is required; listeners hear once, after the layout is final.
void TData::InitFields() {
    InternalInitFieldDescs();
    InitRecordSize();
    InitCalcDataSize();
    if (OnFieldsChanged) OnFieldsChanged();
}

void TData::ClearFields() {
    FFields.Clear();
    if (OnFieldsChanged) OnFieldsChanged();
}

// The callback is held back while the old descriptors are cleared, so listeners are not told of an
// empty list between the old and new ones; it is restored on both paths. The blob and complex
// flags are recomputed even when descriptors are not auto-created.
void TData::InternalInitFieldDescs() {
    if (FAutoInitFields) {
        TOnFieldsChanged saved = std::move(OnFieldsChanged);
        OnFieldsChanged = nullptr;
        try {
            ClearFields();
        } catch (...) {
            OnFieldsChanged = std::move(saved);
            throw;
        }
        OnFieldsChanged = std::move(saved);
        CreateFieldDescs();
        if (OnGetCachedFields) OnGetCachedFields();
        MakeUniqueFieldNames();
    }
    CheckHasBlobFields();
    CheckHasComplexFields();
}

// Gives top-level fields distinct names. They are sorted case-insensitively by name, then by field
// number, and equal neighbours are both marked reserved. In each run of equal names the first
// keeps its name and the next ones get the separator and 1, 2 and so on, skipping any name
// FindField already finds. E.g. three fields "ID" numbered 1, 4 and 7 become "ID", "ID" +
// separator + "1" and "ID" + separator + "2". A field with an empty name that starts a run becomes
// separator + "0".
void TData::MakeUniqueFieldNames() {
    std::vector<TFieldDesc*> list;
    for (const auto& f : FFields)
        if (!f->HasParent()) list.push_back(f.get());
    std::stable_sort(list.begin(), list.end(), [](TFieldDesc* a, TFieldDesc* b) {
        const int c = rtl::AnsiCompareText(a->Name(), b->Name());
        if (c != 0) return c < 0;
        return a->FieldNo() < b->FieldNo();
    });
    for (std::size_t i = 1; i < list.size(); ++i) {
        if (rtl::AnsiCompareText(list[i - 1]->Name(), list[i]->Name()) == 0) {
            list[i - 1]->SetReserved(true);
            list[i]->SetReserved(true);
        }
    }
    int n = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        TFieldDesc* d = list[i];
        if (!d->Reserved() && !d->Name().empty()) {
            n = 0;
            continue;
        }
        // Decides whether this field continues the run: the previous field's new name, less one
        // character and the digits of n - 1, must equal this name case-insensitively; otherwise a
        // new run starts.
        if (n > 1 && i > 0) {
            const std::u16string& prev = list[i - 1]->Name();
            const std::size_t cut = 1 + rtl::IntToStr(n - 1).size();
            const std::u16string base = prev.size() >= cut ? prev.substr(0, prev.size() - cut) : std::u16string();
            if (rtl::AnsiCompareText(base, d->Name()) != 0) n = 0;
        }
        if (n == 0 && !d->Name().empty()) {
            n = 1;
            continue;
        }
        const std::u16string base = d->Name();
        std::u16string candidate = base + kAliasSeparator + rtl::IntToStr(n);
        while (FFields.FindField(candidate)) {
            ++n;
            candidate = base + kAliasSeparator + rtl::IntToStr(n);
        }
        d->SetName(candidate);
        ++n;
    }
}

// Stored top-level fields are packed in list order from offset 0, and a wide string at an odd
// offset gets one pad byte so its characters start even. E.g. sizes 4, 5 and 22 (wide) give
// offsets 0, 4 and 10 and an FDataSize of 32. The indicator area follows the data, and the record
// size is rounded up to even. Child fields take no space here, and calculated fields go to the
// area laid out by InitCalcDataSize.
void TData::InitRecordSize() {
    FDataSize = 0;
    for (const auto& f : FFields) {
        if (f->FieldDescKind() == fdkCalculated || f->HasParent()) continue;
        std::int32_t offset = FDataSize;
        int pad = 0;
        if (f->DataType() == dtWideString && (offset & 1) != 0) pad = 1;
        f->SetOffset(offset + pad);
        FDataSize += f->Size() + pad;
    }
    FRecordSize = FDataSize + GetIndicatorSize();
    if (FRecordSize & 1) ++FRecordSize;
}

// Calculated fields are laid out after FRecordSize, so this must run after InitRecordSize. Their
// data comes first, with the same even alignment for wide strings, and one indicator item per
// calculated field follows. Each one's ActualFieldNo is set to its 1-based place among calculated
// fields, which IndicatorOffset uses. A non-empty odd total is rounded up to even.
void TData::InitCalcDataSize() {
    FCalcDataSize = 0;
    int n = 0;
    for (const auto& f : FFields) {
        if (f->FieldDescKind() != fdkCalculated) continue;
        int pad = 0;
        if (f->DataType() == dtWideString && ((FRecordSize + FCalcDataSize) & 1) != 0) pad = 1;
        f->SetOffset(FRecordSize + FCalcDataSize + pad);
        FCalcDataSize += f->Size() + pad;
        ++n;
        f->SetActualFieldNo(n);
    }
    FCalcRecordSize = GetIndicatorItemSize() * n + FCalcDataSize;
    if (FCalcRecordSize > 0 && (FCalcRecordSize & 1)) ++FCalcRecordSize;
}

bool TData::HasFields(const TFieldTypeSet& codes) const {
    for (const auto& f : FFields)
        if (codes.Contains(f->DataType())) return true;
    return false;
}

// The cached flag lets PostRecord and CancelRecord skip their blob loops; the scan covers every
// descriptor, child and calculated ones included.
bool TData::CheckHasBlobFields() {
    FHasBlobFields = false;
    for (const auto& f : FFields)
        if (f->IsBlob()) {
            FHasBlobFields = true;
            break;
        }
    return FHasBlobFields;
}

// The cached flag gates InitRecord's zeroing and all the complex-field loops below.
bool TData::CheckHasComplexFields() {
    FHasComplexFields = false;
    for (const auto& f : FFields)
        if (f->IsComplex()) {
            FHasComplexFields = true;
            break;
        }
    return FHasComplexFields;
}

// Byte fields must also agree in length, and a blob on the first descriptor is never equal.
bool TData::IsEqualDataType(const TFieldDesc* field1, const TFieldDesc* field2) const {
    return field1->DataType() == field2->DataType() &&
           (field1->DataType() != dtBytes || field1->Length() == field2->Length()) && !field1->IsBlob();
}

// E.g. item 3 is named "[3]".
std::u16string TData::GetArrayFieldName(TObjectType*, int itemIndex) { return u"[" + rtl::IntToStr(itemIndex) + u"]"; }

// Creates descriptors for the members of objectType, depth-first, each added right after its
// parent. An object or table type gives one descriptor per attribute, named after it. Any other
// type gives, per attribute, Size items named "[0]", "[1]" and so on, capped at kMaxArrayItem, or
// a single "[0]" with sparse arrays. Actual names build the path: "ADDR.CITY" for an object
// member, "ADDR[2]" for an array item. Field numbers carry on the 1-based count of the whole list,
// and children copy the parent's read-only flag.
void TData::InitObjectFields(TObjectType* objectType, TFieldDesc* parent) {
    if (!objectType) return;
    const bool objectLike = objectType->DataType() == dtObject || objectType->DataType() == dtTable;
    int count = 1;
    if (!objectLike && !FSparseArrays) count = std::min<int>(std::max<int>(objectType->Size(), 0), kMaxArrayItem);
    for (int a = 0; a < objectType->GetAttributeCount(); ++a) {
        TAttribute* attr = objectType->GetAttributes(a);
        for (int j = 0; j < count; ++j) {
            auto desc = CreateFieldDesc();
            desc->SetParentField(parent);
            const std::u16string name = objectLike ? attr->Name() : GetArrayFieldName(objectType, j);
            desc->SetName(name);
            if (!parent)
                desc->SetActualName(name);
            else if (objectLike)
                desc->SetActualName(parent->ActualName() + u"." + name);
            else
                desc->SetActualName(parent->ActualName() + name);
            desc->SetDataType(attr->DataType());
            desc->SetSize(attr->Size());
            desc->SetFixed(attr->Fixed());
            desc->SetLength(attr->Length());
            desc->SetObjectType(attr->ObjectType());
            desc->SetFieldNo(static_cast<std::uint16_t>(FFields.Count() + 1));
            if (parent) desc->SetReadOnly(parent->ReadOnly());
            TFieldDesc* added = desc.get();
            FFields.Add(std::move(desc));
            if (added->DataType() == dtObject || added->DataType() == dtArray)
                InitObjectFields(added->ObjectType(), added);
        }
    }
}

// ---- record buffers

void TData::AllocRecBuf(void*& recBuf) {
    // The calculated area follows the record, so every buffer has room for it.
    const std::size_t size = static_cast<std::size_t>(std::max(FRecordSize + FCalcRecordSize, 1));
    // At least one byte is allocated so a layout with no stored fields still yields a non-nil
    // buffer; the contents are left uninitialized until InitRecord.
    recBuf = std::malloc(size);
    if (!recBuf) throw std::bad_alloc();
}

// Only the memory is released; complex values the buffer refers to must be freed first with
// FreeComplexFields.
void TData::FreeRecBuf(void* recBuf) noexcept { std::free(recBuf); }

// Stored fields index the indicator area by FieldNo: with FDataSize 32 and an item size of 1,
// field 3's flag is at byte 34. Calculated fields use ActualFieldNo after the calculated data:
// with FRecordSize 40, FCalcDataSize 10 and item size 1, the second one is at 51.
int TData::IndicatorOffset(const TFieldDesc* field) noexcept {
    const int item = GetIndicatorItemSize();
    if (field->FieldDescKind() == fdkCalculated)
        return FRecordSize + FCalcDataSize + (field->ActualFieldNo() - 1) * item;
    return FDataSize + (field->FieldNo() - 1) * item;
}

void TData::InitRecord(void* recBuf) {
    // Zeroing makes every pointer slot nil, so the blob lookup in SetNull and later creation of
    // complex values see no stale handles; the calculated area is not zeroed.
    if (FHasComplexFields) std::memset(recBuf, 0, static_cast<std::size_t>(FRecordSize));
    for (const auto& f : FFields) SetNull(f.get(), recBuf, true);
}

// Only stored top-level fields own complex values, since children live in their root object and
// calculated values are kept apart; withBlob false leaves blob slots as they are.
void TData::CreateComplexFields(void* recBuf, bool withBlob) {
    if (!FHasComplexFields) return;
    for (const auto& f : FFields)
        if (f->IsComplex() && !f->HasParent() && f->FieldDescKind() != fdkCalculated && (withBlob || !f->IsBlob()))
            CreateComplexField(recBuf, f.get());
}

void TData::FreeComplexFields(void* recBuf, bool withBlob) {
    if (!FHasComplexFields) return;
    for (const auto& f : FFields)
        if (f->IsComplex() && !f->HasParent() && f->FieldDescKind() != fdkCalculated && (withBlob || !f->IsBlob()))
            FreeComplexField(recBuf, f.get());
}

void TData::CopyComplexFields(void* source, void* dest, bool withBlob) {
    if (!FHasComplexFields) return;
    for (const auto& f : FFields)
        if (f->IsComplex() && !f->HasParent() && f->FieldDescKind() != fdkCalculated && (withBlob || !f->IsBlob()))
            CopyComplexField(source, dest, f.get());
}

// Takes one more reference on each heap string and shared object of the buffer, so another buffer
// can share them; with createMissing an empty object slot gets a new value instead. Heap strings
// are handled by type, without the IsComplex test.
void TData::AddRefComplexFields(void* recBuf, bool createMissing) {
    if (!FHasComplexFields) return;
    for (const auto& f : FFields) {
        if (f->HasParent() || f->FieldDescKind() == fdkCalculated) continue;
        std::uint8_t* slot = FieldPtr(recBuf, f.get());
        if (IsHeapCode(f->DataType())) {
            FStringHeap->AddRef(ReadPtr(slot));
        } else if (f->IsComplex()) {
            if (TSharedObject* obj = InternalGetObject(slot))
                obj->AddRef();
            else if (createMissing)
                CreateComplexField(recBuf, f.get());
        }
    }
}

// Heap strings start as a nil pointer. A blob gets a new compressed blob, Unicode only for wide
// memo, held by the SharedRef until SetBlob has stored its handle. A variant gets a new
// TVariantObject whose handle goes into the slot.
void TData::CreateComplexField(void* recBuf, TFieldDesc* field) {
    std::uint8_t* slot = FieldPtr(recBuf, field);
    switch (field->DataType()) {
        case dtExtString:
        case dtExtWideString:
        case dtExtVarBytes:
            WritePtr(slot, nullptr);
            break;
        case dtBlob:
        case dtMemo:
        case dtWideMemo: {
            SharedRef<TBlob> blob(new TCompressedBlob(field->DataType() == dtWideMemo));
            blob->EnableRollback();
            SetBlob(field, recBuf, blob.get());
            blob.release();
            break;
        }
        case dtVariant: {
            auto* obj = new TVariantObject();
            WritePtr(slot, obj->GetGCHandle());
            break;
        }
        default:
            break;
    }
}

// Drops this buffer's reference. The slot is set to nil only when the reference was the last one:
// for a heap buffer when its ref word equals kRefFree + 1 before disposal, for an object when
// RefCount is 1 before Free. Nothing is done when the slot is already nil or the string heap is
// empty.
void TData::FreeComplexField(void* recBuf, TFieldDesc* field) {
    std::uint8_t* slot = FieldPtr(recBuf, field);
    switch (field->DataType()) {
        case dtExtString:
        case dtExtWideString:
        case dtExtVarBytes: {
            if (FStringHeap->Empty()) return;
            void* buf = ReadPtr(slot);
            if (!buf) return;
            const bool last = TStringHeap::RefWord(buf) == TStringHeap::kRefFree + 1;
            FStringHeap->DisposeBuf(buf);
            if (last) WritePtr(slot, nullptr);
            break;
        }
        case dtBlob:
        case dtMemo:
        case dtWideMemo:
        case dtVariant: {
            TSharedObject* obj = InternalGetObject(slot);
            if (!obj) return;
            const bool last = obj->RefCount() == 1;
            TSharedObject::Free(obj);
            if (last) WritePtr(slot, nullptr);
            break;
        }
        default:
            break;
    }
}

// Deep-copies heap values into dest: strings are reallocated in the heap and var-bytes copied with
// their 2-byte length prefix (length 5 copies 7 bytes). A variant copies its value into dest's
// object, which is created when missing; a nil source yields an empty variant. Blob slots are not
// handled here.
void TData::CopyComplexField(void* source, void* dest, TFieldDesc* field) {
    const std::uint8_t* from = FieldPtr(source, field);
    std::uint8_t* to = FieldPtr(dest, field);
    switch (field->DataType()) {
        case dtExtString:
            WritePtr(to, FStringHeap->AllocStr(static_cast<const char*>(ReadPtr(from))));
            break;
        case dtExtWideString:
            WritePtr(to, FStringHeap->AllocWideStr(static_cast<const char16_t*>(ReadPtr(from))));
            break;
        case dtExtVarBytes: {
            const void* buf = ReadPtr(from);
            if (!buf) {
                WritePtr(to, nullptr);
                break;
            }
            const std::uint16_t len = ReadAt<std::uint16_t>(buf);
            void* copy = FStringHeap->NewBuf(len + 2);
            std::memcpy(copy, buf, static_cast<std::size_t>(len) + 2);
            WritePtr(to, copy);
            break;
        }
        case dtVariant: {
            auto* src = static_cast<TVariantObject*>(InternalGetObject(from));
            auto* dst = static_cast<TVariantObject*>(InternalGetObject(to));
            if (!dst) {
                dst = new TVariantObject();
                WritePtr(to, dst->GetGCHandle());
            }
            dst->Value = src ? src->Value : rtl::Variant();
            break;
        }
        default:
            break;
    }
}

// ---- null flags

bool TData::GetNull(TFieldDesc* field, void* recBuf) {
    bool isNull;
    if (field->HasParent())
        isNull = GetChildFieldIsNull(field, recBuf);
    else
        isNull = static_cast<std::uint8_t*>(recBuf)[IndicatorOffset(field)] == 1;
    if (!isNull) return false;
    return GetNullByBlob(field, recBuf);
}

// Returns true for any non-blob. A child blob's buffer is fetched through its object and, when not
// native, freed as the inner block ends, after the handle has been read from it.
bool TData::GetNullByBlob(TFieldDesc* field, void* recBuf) {
    if (!field->IsBlob()) return true;
    TSharedObject* obj = nullptr;
    if (field->HasParent()) {
        void* buf = nullptr;
        bool blank = true, native = true;
        GetChildField(field, recBuf, buf, blank, native);
        NonNativeBuffer guard{buf, native};
        if (buf) obj = InternalGetObject(buf);
    } else {
        obj = InternalGetObject(FieldPtr(recBuf, field));
    }
    auto* blob = dynamic_cast<TBlob*>(obj);
    if (blob && blob->GetSize() != 0) {
        SetNull(field, recBuf, false);
        return false;
    }
    return true;
}

// Child fields pass a nil source to their object, which means no value. For a stored blob, setting
// null also clears the blob, so GetNullByBlob will not find content and flip the flag back.
void TData::SetNull(TFieldDesc* field, void* recBuf, bool value) {
    if (field->HasParent()) {
        PutChildField(field, recBuf, nullptr);
        return;
    }
    static_cast<std::uint8_t*>(recBuf)[IndicatorOffset(field)] = value ? 1 : 0;
    if (value && field->IsBlob() && field->FieldDescKind() != fdkCalculated) {
        if (auto* blob = dynamic_cast<TBlob*>(InternalGetObject(FieldPtr(recBuf, field)))) blob->Clear();
    }
}

// ---- field values

void TData::GetField(TFieldDesc* field, void* recBuf, void* dest, bool needConvert, bool& isBlank) {
    isBlank = GetNull(field, recBuf);
    if (!dest) return;
    const TDataType dt = field->DataType();
    if (isBlank && (!field->IsComplex() || IsHeapCode(dt) || dt == dtVariant)) return;
    void* fieldBuf;
    bool native = true;
    if (field->HasParent()) {
        bool blank;
        GetChildField(field, recBuf, fieldBuf, blank, native);
    } else {
        fieldBuf = FieldPtr(recBuf, field);
    }
    {
        NonNativeBuffer guard{fieldBuf, native};
        if (fieldBuf) GetFieldData(field, fieldBuf, dest, needConvert);
    }
    if (!isBlank && dt >= dtString && dt <= dtExtWideString) TrimStringData(field, dest);
}

void TData::GetConvertedStringField(const TFieldDesc* field, const void* fieldBuf, void* dest) {
    CopyStringData(field, fieldBuf, dest);
    TrimStringData(field, dest);
}

// Length counts characters. Heap types read the pointer stored in the slot and assert it is not
// nil. Every type besides the two 8-bit ones is copied as UTF-16, so only string fields may come
// here. With NeedConvertEOL line ends become CRLF, and dest needs room for Length + 1 characters.
void TData::CopyStringData(const TFieldDesc* field, const void* fieldBuf, void* dest) {
    const std::size_t length = field->Length();
    switch (field->DataType()) {
        case dtString:
        case dtExtString: {
            const char* text = static_cast<const char*>(fieldBuf);
            if (field->DataType() == dtExtString) {
                text = static_cast<const char*>(ReadPtr(fieldBuf));
                MemDataAssert(text != nullptr);
            }
            auto* out = static_cast<char*>(dest);
            if (NeedConvertEOL()) {
                AddCRString(text, out, static_cast<int>(length));
            } else {
                CopyText(text, length, out);
            }
            break;
        }
        default: {
            const char16_t* text = static_cast<const char16_t*>(fieldBuf);
            if (field->DataType() == dtExtWideString) {
                text = static_cast<const char16_t*>(ReadPtr(fieldBuf));
                MemDataAssert(text != nullptr);
            }
            auto* out = static_cast<char16_t*>(dest);
            if (NeedConvertEOL()) {
                AddCRUnicode(text, out, static_cast<int>(length));
            } else {
                CopyText(text, length, out);
            }
            break;
        }
    }
}

// Fixed-length fields are trimmed only with FTrimFixedChar, the 8-bit form within Length bytes;
// other fields only with FTrimVarChar.
void TData::TrimStringData(const TFieldDesc* field, void* dest) {
    const TDataType dt = field->DataType();
    const bool ansi = dt == dtString || dt == dtExtString;
    if (field->Fixed()) {
        if (FTrimFixedChar) {
            if (ansi)
                StrTrim(static_cast<char*>(dest), static_cast<int>(AnsiLen(static_cast<char*>(dest), field->Length())));
            else
                StrTrimW(static_cast<char16_t*>(dest), -1);
        }
    } else if (FTrimVarChar) {
        if (ansi)
            StrTrim(static_cast<char*>(dest), -1);
        else
            StrTrimW(static_cast<char16_t*>(dest), -1);
    }
}

// Gives direct offsets only for stored top-level data fields whose value lies inline; calculated,
// child, blob and complex fields report false.
bool TData::GetFieldPlace(const TFieldDesc* field, TFieldPlace& place) {
    if (field->HasParent() || field->FieldDescKind() != fdkData || field->IsBlob() || field->IsComplex())
        return false;
    place.ValueOffset = field->Offset();
    place.NullOffset = IndicatorOffset(field);
    place.WideNullFlag = false;
    return true;
}

// Copies the stored value into dest by type: 4 bytes for UInt32, 34 for BCD, Length bytes for
// fixed bytes, and Length + 2 for var-bytes with their length prefix. A heap var-bytes value with
// a nil buffer yields a zero length word. Dates are converted from the stored double. Blobs copy
// their pointer-sized handle and anything else copies Size bytes.
void TData::GetFieldData(TFieldDesc* field, void* fieldBuf, void* dest, bool) {
    const std::size_t length = field->Length();
    switch (field->DataType()) {
        case dtString:
        case dtExtString:
        case dtWideString:
        case dtExtWideString:
            CopyStringData(field, fieldBuf, dest);
            break;
        case dtUInt32:
            std::memcpy(dest, fieldBuf, 4);
            break;
        case dtBCD:
            std::memcpy(dest, fieldBuf, 34);
            break;
        case dtDate:
            GetDateFromBuf(fieldBuf, dest, field->HasParent(), dfDate);
            break;
        case dtTime:
            GetDateFromBuf(fieldBuf, dest, field->HasParent(), dfTime);
            break;
        case dtDateTime:
            GetDateFromBuf(fieldBuf, dest, field->HasParent(), dfMSecs);
            break;
        case dtBytes:
            std::memcpy(dest, fieldBuf, length);
            break;
        case dtVarBytes:
            std::memcpy(dest, fieldBuf, length + 2);
            break;
        case dtExtVarBytes: {
            const void* buf = ReadPtr(fieldBuf);
            if (!buf) {
                WriteAt<std::uint16_t>(dest, 0);
                break;
            }
            std::memcpy(dest, buf, static_cast<std::size_t>(ReadAt<std::uint16_t>(buf)) + 2);
            break;
        }
        case dtVariant: {
            auto* obj = static_cast<TVariantObject*>(InternalGetObject(fieldBuf));
            *static_cast<rtl::Variant*>(dest) = obj ? obj->Value : rtl::Variant();
            break;
        }
        default:
            if (field->IsBlob())
                std::memcpy(dest, fieldBuf, sizeof(void*));
            else
                std::memcpy(dest, fieldBuf, static_cast<std::size_t>(std::max(field->Size(), 0)));
            break;
    }
}

// A nil source makes the field null. Child values go to the root object, without the null and
// changed flags set here. Stored values are written, then with either empty-string option an empty
// string, e.g. "" into a dtString, makes the field null; any other value clears the flag. Every
// path but the child one marks the field changed.
void TData::PutField(TFieldDesc* field, void* recBuf, const void* source, bool needConvert, bool fromServer) {
    if (!source) {
        SetNull(field, recBuf, true);
        SetChanged(field, recBuf, true);
        return;
    }
    if (field->HasParent()) {
        PutChildField(field, recBuf, source);
        return;
    }
    std::uint8_t* fieldBuf = FieldPtr(recBuf, field);
    PutFieldData(field, fieldBuf, source, needConvert, fromServer);
    bool isNull = false;
    if (FSetEmptyStrToNull || FRequireEmptyStrToNull) {
        switch (field->DataType()) {
            case dtString: isNull = fieldBuf[0] == 0; break;
            case dtWideString: isNull = ReadAt<char16_t>(fieldBuf) == 0; break;
            case dtExtString: {
                const auto* p = static_cast<const char*>(ReadPtr(fieldBuf));
                isNull = !p || p[0] == '\0';
                break;
            }
            case dtExtWideString: {
                const auto* p = static_cast<const char16_t*>(ReadPtr(fieldBuf));
                isNull = !p || p[0] == u'\0';
                break;
            }
            default: break;
        }
    }
    SetNull(field, recBuf, isNull);
    SetChanged(field, recBuf, true);
}

// Writes source into the slot by type. Inline strings keep one character for the terminator: a
// dtString of Size 11 and Length 10 takes at most 10 bytes, a dtWideString of Size 22 at most 10
// characters, and rtl::CutUtf8 or CutUtf16 gives the count copied. Heap types release the old
// buffer and set the slot to nil before allocating, so a failing allocation does not leave the old
// pointer behind.
void TData::PutFieldData(TFieldDesc* field, void* fieldBuf, const void* source, bool, bool fromServer) {
    const std::size_t length = field->Length();
    switch (field->DataType()) {
        case dtString: {
            const auto* text = static_cast<const char*>(source);
            const std::size_t room = static_cast<std::size_t>(std::max(field->Size() - 1, 0));
            const std::size_t max = std::min(room, length);
            const std::size_t n = rtl::CutUtf8(text, AnsiLen(text, max + 1), max);
            auto* out = static_cast<char*>(fieldBuf);
            std::memmove(out, text, n);
            out[n] = '\0';
            break;
        }
        case dtExtString: {
            FStringHeap->DisposeBuf(ReadPtr(fieldBuf));
            WritePtr(fieldBuf, nullptr);
            const auto* text = static_cast<const char*>(source);
            const std::size_t n = rtl::CutUtf8(text, AnsiLen(text, length + 1), length);
            WritePtr(fieldBuf, FStringHeap->AllocStr(text, false, static_cast<int>(n)));
            break;
        }
        case dtWideString: {
            const auto* text = static_cast<const char16_t*>(source);
            const std::size_t room = static_cast<std::size_t>(std::max(field->Size() / 2 - 1, 0));
            const std::size_t max = std::min(room, length);
            const std::size_t n = rtl::CutUtf16(text, WideLen(text, max + 1), max);
            auto* out = static_cast<char16_t*>(fieldBuf);
            std::memmove(out, text, n * 2);
            out[n] = u'\0';
            break;
        }
        case dtExtWideString: {
            FStringHeap->DisposeBuf(ReadPtr(fieldBuf));
            WritePtr(fieldBuf, nullptr);
            const auto* text = static_cast<const char16_t*>(source);
            const std::size_t n = rtl::CutUtf16(text, WideLen(text, length + 1), length);
            WritePtr(fieldBuf, FStringHeap->AllocWideStr(text, false, static_cast<int>(n)));
            break;
        }
        case dtFloat: {
            double v = ReadAt<double>(source);
            // Values set by the client are rounded to the field's scale; values from the server
            // are stored as given.
            if (!fromServer) v = SetScale(v, field->Scale());
            WriteAt<double>(fieldBuf, v);
            break;
        }
        case dtDate:
            PutDateToBuf(fieldBuf, source, field->HasParent(), dfDate);
            break;
        case dtTime:
            PutDateToBuf(fieldBuf, source, field->HasParent(), dfTime);
            break;
        case dtDateTime:
            PutDateToBuf(fieldBuf, source, field->HasParent(), dfMSecs);
            break;
        case dtBytes:
            std::memmove(fieldBuf, source, length);
            break;
        case dtVarBytes: {
            // A length word above the field's length would overrun the slot.
            const std::uint16_t n = std::min<std::uint16_t>(ReadAt<std::uint16_t>(source), static_cast<std::uint16_t>(length));
            WriteAt<std::uint16_t>(fieldBuf, n);
            std::memmove(static_cast<std::uint8_t*>(fieldBuf) + 2, static_cast<const std::uint8_t*>(source) + 2, n);
            break;
        }
        case dtExtVarBytes: {
            FStringHeap->DisposeBuf(ReadPtr(fieldBuf));
            WritePtr(fieldBuf, nullptr);
            // PutField never passes nil, but a direct call may, and then the value is left as a
            // nil buffer.
            if (!source) break;
            const std::uint16_t n = ReadAt<std::uint16_t>(source);
            void* buf = FStringHeap->NewBuf(n + 2);
            std::memcpy(buf, source, static_cast<std::size_t>(n) + 2);
            WritePtr(fieldBuf, buf);
            break;
        }
        case dtVariant: {
            auto* obj = static_cast<TVariantObject*>(InternalGetObject(fieldBuf));
            if (!obj) {
                obj = new TVariantObject();
                WritePtr(fieldBuf, obj->GetGCHandle());
            }
            obj->Value = *static_cast<const rtl::Variant*>(source);
            break;
        }
        default:
            if (field->IsBlob())
                std::memcpy(fieldBuf, source, sizeof(void*));
            else
                std::memmove(fieldBuf, source, static_cast<std::size_t>(std::max(field->Size(), 0)));
            break;
    }
}

// Returns the field's slot in the record, or for a child field the buffer its object gives, which
// the caller must std::free when nativeBuffer comes back false.
void* TData::GetFieldBuf(void* recBuf, TFieldDesc* field, TDataType& dataType, bool& isBlank, bool& nativeBuffer) {
    dataType = field->DataType();
    isBlank = GetNull(field, recBuf);
    nativeBuffer = true;
    if (field->HasParent()) {
        void* buf = nullptr;
        bool blank;
        GetChildField(field, recBuf, buf, blank, nativeBuffer);
        return buf;
    }
    return FieldPtr(recBuf, field);
}

void* TData::GetMappedFieldBuf(void* recBuf, TFieldDesc* field, TDataType& dataType, int& dataLen, bool& hasParent,
                               bool& isFixed, bool& isBlank, bool& nativeBuffer) {
    dataLen = field->Length();
    hasParent = field->HasParent();
    isFixed = field->Fixed();
    return GetFieldBuf(recBuf, field, dataType, isBlank, nativeBuffer);
}

// A blank field gives the Null variant; the guard frees a non-native buffer on both paths.
void TData::GetFieldAsVariant(TFieldDesc* field, void* recBuf, rtl::Variant& value, bool useRollback) {
    value = rtl::Variant();
    TDataType dt;
    bool isBlank, native;
    void* buf = GetFieldBuf(recBuf, field, dt, isBlank, native);
    NonNativeBuffer guard{buf, native};
    if (isBlank) {
        value = rtl::Variant::Null();
        return;
    }
    GetDataAsVariant(buf, field->DataType(), field->SubDataType(), field->Length(), field->HasParent(),
                     field->Fixed(), value, useRollback);
}

void TData::GetMappedFieldAsVariant(TFieldDesc* field, void* recBuf, rtl::Variant& value, bool useRollback) {
    value = rtl::Variant();
    TDataType dt;
    int len;
    bool hasParent, isFixed, isBlank, native;
    void* buf = GetMappedFieldBuf(recBuf, field, dt, len, hasParent, isFixed, isBlank, native);
    NonNativeBuffer guard{buf, native};
    if (isBlank) {
        value = rtl::Variant::Null();
        return;
    }
    GetDataAsVariant(buf, dt, field->SubDataType(), len, hasParent, isFixed, value, useRollback);
}

// An empty or Null variant makes the field null. A child value is converted into a zeroed scratch
// buffer of Size (at least 1) plus 8 bytes and handed to the root object. A stored value is
// converted in place and marked not null; unlike PutField, an empty string stays non-null here.
void TData::PutFieldAsVariant(TFieldDesc* field, void* recBuf, const rtl::Variant& value, bool fromServer) {
    if (value.isEmptyOrNull()) {
        SetNull(field, recBuf, true);
        SetChanged(field, recBuf, true);
        return;
    }
    if (field->HasParent()) {
        // A member's value is built in a buffer of its own and handed to the owning object.
        std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::max(field->Size(), 1)) + 8, 0);
        PutDataAsVariant(buf.data(), field->DataType(), field->Size(), field->Length(), field->Scale(), true, value,
                         fromServer);
        PutChildField(field, recBuf, buf.data());
        SetChanged(field, recBuf, true);
        return;
    }
    PutDataAsVariant(FieldPtr(recBuf, field), field->DataType(), field->Size(), field->Length(), field->Scale(), false,
                     value, fromServer);
    SetNull(field, recBuf, false);
    SetChanged(field, recBuf, true);
}

// Records keep dates as a double. dfMSecs yields Date * kMSecsPerDay + Time, e.g. Date 2 and Time
// 1000 give 2 * kMSecsPerDay + 1000; dfDate yields the day count and dfTime the time part as
// 32-bit integers.
void TData::GetDateFromBuf(const void* buf, void* date, bool, TDateFormat format) {
    const double dt = ReadAt<double>(buf);
    const rtl::TTimeStamp ts = rtl::DateTimeToTimeStamp(dt);
    switch (format) {
        case dfMSecs:
            WriteAt<double>(date, static_cast<double>(ts.Date) * rtl::kMSecsPerDay + ts.Time);
            break;
        case dfDateTime:
            std::memcpy(date, buf, 8);
            break;
        case dfTime:
            WriteAt<std::int32_t>(date, ts.Time);
            break;
        case dfDate:
            WriteAt<std::int32_t>(date, ts.Date);
            break;
    }
}

// The inverse of GetDateFromBuf. Milliseconds are rounded, then split by floor into days and a
// remainder, e.g. 2 * kMSecsPerDay + 1500.4 gives Date 2 and Time 1500. A time is placed on day
// kDateDelta and a date at time 0; the first TTimeStamp member is the time.
void TData::PutDateToBuf(void* buf, const void* date, bool, TDateFormat format) {
    double dt = 0;
    switch (format) {
        case dfMSecs: {
            const double ms = std::round(ReadAt<double>(date));
            rtl::TTimeStamp ts;
            ts.Date = static_cast<std::int32_t>(std::floor(ms / rtl::kMSecsPerDay));
            ts.Time = static_cast<std::int32_t>(ms - static_cast<double>(ts.Date) * rtl::kMSecsPerDay);
            dt = TimeStampToDateTime(ts);
            break;
        }
        case dfDateTime:
            dt = ReadAt<double>(date);
            break;
        case dfTime:
            dt = rtl::TimeStampToDateTimeRaw(rtl::TTimeStamp{ReadAt<std::int32_t>(date), rtl::kDateDelta});
            break;
        case dfDate:
            dt = rtl::TimeStampToDateTimeRaw(rtl::TTimeStamp{0, ReadAt<std::int32_t>(date)});
            break;
    }
    WriteAt<double>(buf, dt);
}

// ---- child fields

void TData::GetChildFieldInfo(TFieldDesc* field, TFieldDesc*& root, std::u16string& attrName) {
    attrName = field->Name();
    TFieldDesc* p = field->ParentField();
    root = p;
    while (p && p->HasParent()) {
        if (p->DataType() == dtArray)
            attrName = p->Name() + attrName;
        else
            attrName = p->Name() + u"." + attrName;
        p = p->ParentField();
        root = p;
    }
}

// The root's slot holds the object's handle; without an object the member reads as blank with a
// nil buffer.
void TData::GetChildField(TFieldDesc* field, void* recBuf, void*& fieldBuf, bool& isBlank, bool& nativeBuffer) {
    TFieldDesc* root;
    std::u16string attrName;
    GetChildFieldInfo(field, root, attrName);
    auto* obj = root ? dynamic_cast<TDBObject*>(InternalGetObject(FieldPtr(recBuf, root))) : nullptr;
    if (!obj) {
        fieldBuf = nullptr;
        isBlank = true;
        nativeBuffer = true;
        return;
    }
    obj->GetAttributeValue(attrName, fieldBuf, isBlank, nativeBuffer);
}

bool TData::GetChildFieldIsNull(TFieldDesc* field, void* recBuf) {
    TFieldDesc* root;
    std::u16string attrName;
    GetChildFieldInfo(field, root, attrName);
    auto* obj = root ? dynamic_cast<TDBObject*>(InternalGetObject(FieldPtr(recBuf, root))) : nullptr;
    // A member with no object to hold it counts as null.
    return obj ? obj->GetAttrIsNull(attrName) : true;
}

void TData::PutChildField(TFieldDesc* field, void* recBuf, const void* source) {
    TFieldDesc* root;
    std::u16string attrName;
    GetChildFieldInfo(field, root, attrName);
    auto* obj = root ? dynamic_cast<TDBObject*>(InternalGetObject(FieldPtr(recBuf, root))) : nullptr;
    // Without an object the value is dropped.
    if (obj) obj->SetAttributeValue(attrName, source);
}

// ---- objects held by fields

TSharedObject* TData::InternalGetObject(const void* fieldBuf) noexcept {
    // Turns the handle stored in the slot back into the object.
    return TSharedObject::FromGCHandle(ReadPtr(fieldBuf));
}

TSharedObject* TData::InternalGetObject(TFieldDesc* field, void* recBuf) {
    void* handle = nullptr;
    bool blank;
    // Goes through GetField, so child fields and blank blobs still yield their handle, which the
    // default branch copies as pointer size; a blank plain field leaves the handle nil.
    GetField(field, recBuf, &handle, false, blank);
    return TSharedObject::FromGCHandle(handle);
}

// Raises for a non-blob; a blob field without an object fails an assertion naming the field and
// its 0-based index.
TBlob* TData::GetBlob(TFieldDesc* field, void* recBuf) {
    if (!field->IsBlob()) FieldNotBlob();
    auto* blob = dynamic_cast<TBlob*>(InternalGetObject(field, recBuf));
    if (!blob)
        MemDataAssertionFailure("Object for field " + rtl::Utf16ToUtf8(field->Name()) + " (" +
                                std::to_string(field->FieldNo() - 1) + ") = nil");
    return blob;
}

void TData::SetBlob(TFieldDesc* field, void* recBuf, TBlob* blob) {
    if (!field->IsBlob()) FieldNotBlob();
    WritePtr(FieldPtr(recBuf, field), blob ? blob->GetGCHandle() : nullptr);
}

// The rollback view is chosen for this read and reset by the guard on exit, exceptions included.
// With matching encodings the bytes are read directly. Otherwise position and count are in the
// caller's encoding: both ends are translated, count 0 reads to the end, and the raw range is
// converted. 8-bit storage is taken as UTF-8 and Unicode storage as UTF-16. The result is the byte
// count put in dest, which can differ from count, so dest must hold the converted size.
std::int32_t TData::ReadBlob(TBlob* blob, std::int32_t position, std::int32_t count, void* dest, bool fromRollback,
                             bool isUnicode) {
    struct Reset {
        TBlob* b;
        ~Reset() { b->SetUseRollback(false); }
    } reset{blob};
    blob->SetUseRollback(fromRollback);
    if (blob->IsUnicode() == isUnicode) return blob->Read(position, count, dest);
    blob->CheckValue();
    TVxBlobData* data = blob->GetData();
    bool exact;
    std::int32_t start, end;
    if (isUnicode) {
        start = blob->TranslatePositionToUni(position);
        end = count == 0 ? blob->GetSize() : data->FloorPositionToUni(position + count, exact);
    } else {
        start = blob->TranslatePositionToAnsi(position);
        end = count == 0 ? blob->GetSize() : data->FloorPositionToAnsi(position + count, exact);
    }
    if (end <= start) return 0;
    std::vector<std::uint8_t> tmp(static_cast<std::size_t>(end - start));
    const std::int32_t got = blob->Read(start, end - start, tmp.data());
    if (isUnicode) {
        const std::u16string w =
            rtl::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(tmp.data()), static_cast<std::size_t>(got)));
        std::memcpy(dest, w.data(), w.size() * 2);
        return static_cast<std::int32_t>(w.size() * 2);
    }
    std::u16string units(static_cast<std::size_t>(got / 2), u'\0');
    std::memcpy(units.data(), tmp.data(), units.size() * 2);
    const std::string a = rtl::Utf16ToUtf8(units);
    std::memcpy(dest, a.data(), a.size());
    return static_cast<std::int32_t>(a.size());
}

std::int32_t TData::ReadBlob(TFieldDesc* field, void* recBuf, std::int32_t position, std::int32_t count, void* dest,
                             bool fromRollback, bool isUnicode) {
    return ReadBlob(GetBlob(field, recBuf), position, count, dest, fromRollback, isUnicode);
}

// With differing encodings the source is converted before writing: a Unicode caller's count bytes
// give count / 2 UTF-16 units, so an odd last byte is dropped. The converted data is written at
// the translated position with its own length.
void TData::WriteBlob(TBlob* blob, std::int32_t position, std::int32_t count, const void* source, bool isUnicode) {
    blob->EnableRollback();
    if (blob->IsUnicode() == isUnicode) {
        blob->Write(position, count, source);
        return;
    }
    if (isUnicode) {
        const std::string a = rtl::Utf16ToUtf8(
            std::u16string_view(static_cast<const char16_t*>(source), static_cast<std::size_t>(count / 2)));
        blob->Write(blob->TranslatePositionToUni(position), static_cast<std::int32_t>(a.size()), a.data());
    } else {
        const std::u16string w =
            rtl::Utf8ToUtf16(std::string_view(static_cast<const char*>(source), static_cast<std::size_t>(count)));
        blob->Write(blob->TranslatePositionToAnsi(position), static_cast<std::int32_t>(w.size() * 2), w.data());
    }
}

void TData::WriteBlob(TFieldDesc* field, void* recBuf, std::int32_t position, std::int32_t count, const void* source,
                      bool isUnicode) {
    WriteBlob(GetBlob(field, recBuf), position, count, source, isUnicode);
    // Any write, even an empty one, marks the field not null.
    SetNull(field, recBuf, false);
}

// The size is translated into the blob's own units when encodings differ, and that translated size
// is returned.
std::int32_t TData::TruncateBlob(TBlob* blob, std::int32_t size, bool isUnicode) {
    blob->EnableRollback();
    if (blob->IsUnicode() != isUnicode)
        size = isUnicode ? blob->TranslatePositionToUni(size) : blob->TranslatePositionToAnsi(size);
    blob->Truncate(size);
    return size;
}

std::int32_t TData::TruncateBlob(TFieldDesc* field, void* recBuf, std::int32_t size, bool isUnicode) {
    const std::int32_t used = TruncateBlob(GetBlob(field, recBuf), size, isUnicode);
    // A blob truncated to nothing becomes null.
    if (used == 0) SetNull(field, recBuf, true);
    return used;
}

// Reports the size in the caller's encoding under the chosen rollback view, reset on exit.
std::int32_t TData::GetBlobSize(TBlob* blob, bool fromRollback, bool isUnicode) {
    struct Reset {
        TBlob* b;
        ~Reset() { b->SetUseRollback(false); }
    } reset{blob};
    blob->SetUseRollback(fromRollback);
    if (blob->IsUnicode() == isUnicode) return blob->GetSize();
    return isUnicode ? blob->GetSizeUni() : blob->GetSizeAnsi();
}

std::int32_t TData::GetBlobSize(TFieldDesc* field, void* recBuf, bool fromRollback, bool isUnicode) {
    if (!field->IsBlob()) FieldNotBlob();
    // A null blob reports 0 without reading its object.
    if (GetNull(field, recBuf)) return 0;
    return GetBlobSize(GetBlob(field, recBuf), fromRollback, isUnicode);
}

// Growing is converted by unit width: for a Unicode caller on an 8-bit blob each 2 extra bytes add
// 1 (view 10 and newSize 16 add 3 bytes), and for an 8-bit caller on a Unicode blob each extra
// byte adds 2. Shrinking goes through the translated position.
void TData::SetBlobSize(TBlob* blob, std::int32_t newSize, bool fromRollback, bool isUnicode) {
    struct Reset {
        TBlob* b;
        ~Reset() { b->SetUseRollback(false); }
    } reset{blob};
    blob->SetUseRollback(fromRollback);
    if (blob->IsUnicode() == isUnicode) {
        blob->SetSize(newSize);
    } else if (isUnicode) {
        const std::int32_t view = blob->GetSizeUni();
        if (newSize > view)
            blob->SetSize(blob->GetSize() + (newSize - view) / 2);
        else
            blob->SetSize(blob->TranslatePositionToUni(newSize));
    } else {
        const std::int32_t view = blob->GetSizeAnsi();
        if (newSize > view)
            blob->SetSize(blob->GetSize() + (newSize - view) * 2);
        else
            blob->SetSize(blob->TranslatePositionToAnsi(newSize));
    }
}

void TData::SetBlobSize(TFieldDesc* field, void* recBuf, std::int32_t newSize, bool fromRollback, bool isUnicode) {
    SetNull(field, recBuf, false);
    SetBlobSize(GetBlob(field, recBuf), newSize, fromRollback, isUnicode);
}

// ---- record editing

namespace {
// The buffer is released with std::free when the owner goes out of scope, also on exceptions, but
// complex values inside it are not.
MallocPtr NewRecordBuffer(TData& data) {
    void* p = nullptr;
    data.AllocRecBuf(p);
    return MallocPtr(p);
}
}  // namespace

void TData::AppendBlankRecord() {
    MallocPtr buf = NewRecordBuffer(*this);
    InitRecord(buf.get());
    AppendRecord(buf.get());
}

// Reads the stored record into a scratch buffer, gives it fresh non-blob complex slots, fills them
// with copies of recBuf's heap strings and variants, and stores it with PutRecord; blob slots keep
// the handles GetRecord gave.
void TData::EditRecord(void* recBuf) {
    MallocPtr tmp = NewRecordBuffer(*this);
    CheckFetched(recBuf, nullptr);
    GetRecord(tmp.get());
    CreateComplexFields(tmp.get(), false);
    CopyComplexFields(recBuf, tmp.get(), false);
    PutRecord(tmp.get());
}

// FFilterUseRollBack is true for the whole post and reset by the guard. The record read before
// UpdateRecord supplies the blobs whose changes are committed, and its non-blob complex values are
// released afterwards.
void TData::PostRecord(void* recBuf) {
    MallocPtr tmp = NewRecordBuffer(*this);
    struct Reset {
        TData* d;
        ~Reset() { d->FFilterUseRollBack = false; }
    } reset{this};
    FFilterUseRollBack = true;
    GetRecord(tmp.get());
    UpdateRecord(recBuf);
    if (FHasBlobFields) {
        for (const auto& f : FFields) {
            if (!f->IsBlob() || f->HasParent() || f->FieldDescKind() == fdkCalculated) continue;
            if (auto* blob = dynamic_cast<TBlob*>(InternalGetObject(FieldPtr(tmp.get(), f.get())))) blob->Commit();
        }
    }
    FreeComplexFields(tmp.get(), false);
}

// Undoes pending blob changes in the edit buffer, then releases its non-blob complex values; blob
// objects are not freed here.
void TData::CancelRecord(void* recBuf) {
    if (FHasBlobFields) {
        for (const auto& f : FFields) {
            if (!f->IsBlob() || f->HasParent() || f->FieldDescKind() == fdkCalculated) continue;
            if (auto* blob = dynamic_cast<TBlob*>(InternalGetObject(FieldPtr(recBuf, f.get())))) blob->Cancel();
        }
    }
    FreeComplexFields(recBuf, false);
}

// ---- bookmarks

void TData::SetToBookmark(TRecBookmark* bookmark) {
    // A nil bookmark or one with Order -1 leaves the position unchanged.
    if (bookmark && bookmark->Order != -1) SetRecordNo(bookmark->Order);
}

int TData::CompareBookmarks(TRecBookmark* b1, TRecBookmark* b2) {
    // Two bookmarks compare by Order; a nil one sorts after any other, and two nil ones are equal.
    if (b1 && b2) return b1->Order < b2->Order ? -1 : b1->Order == b2->Order ? 0 : 1;
    if (b1) return -1;
    if (b2) return 1;
    return 0;
}

// ---- callbacks and cached updates

void TData::InternalAppend() {
    if (OnAppend) OnAppend();
}
void TData::InternalDelete() {
    if (OnDelete) OnDelete();
}
void TData::InternalUpdate() {
    if (OnUpdate) OnUpdate();
}
void TData::InternalCacheChanged() {
    if (OnCacheChanged) OnCacheChanged();
}
void TData::InternalCacheApplied() {
    if (OnCacheApplied) OnCacheApplied();
}
void TData::InternalCacheCanceled() {
    if (OnCacheCanceled) OnCacheCanceled();
}

void TData::ApplyRecord(TUpdateRecKind updateKind, TUpdateRecAction& action, bool lastItem) {
    if (OnApplyRecord) OnApplyRecord(updateKind, action, lastItem);
}

// Leaving cached mode cancels pending updates first. Either way the filter item types become
// unmodified, updated and appended.
void TData::SetCachedUpdates(bool value) {
    if (value == FCachedUpdates) return;
    if (FCachedUpdates) CancelUpdates();
    FCachedUpdates = value;
    SetFilterItemTypes(static_cast<TItemTypes>(ItemTypeBit(isUnmodified) | ItemTypeBit(isUpdated) |
                                               ItemTypeBit(isAppended)));
}

void TData::SetFilterText(const std::u16string& value) {
    if (value == FFilterText) return;
    // The new text is compiled before it is stored, so a failing compile keeps the old text; while
    // inactive, the text is only stored and compiled at Open.
    if (FActive) CreateFilterExpression(value);
    FFilterText = value;
}

bool TData::Filtered() const {
    // Any of the filter function, compiled expression or filter function on the record set counts,
    // and cached-updates mode alone does too.
    return FCachedUpdates || static_cast<bool>(FFilterFunc) || HasFilterExpression() || static_cast<bool>(FFilterMDFunc);
}

}  // namespace core

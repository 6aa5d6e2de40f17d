/*
 * Implements field descriptors and their owning list, object types with named attributes, and the
 * attribute chains that name a path through nested object types. TRecordSetClass classifies
 * data-type codes, and TFieldDesc::SetDataType stores those classifications in the descriptor's
 * flags. TFieldDescs owns its descriptors in order and finds them by name, preferring top-level
 * fields. Field descriptors, attributes and database objects each hold one reference to an object
 * type, taken and dropped through AssignObjectType and ReleaseObjectType. ParseAttribute walks an
 * upper-cased path and builds a doubly linked TAttributeChain that is owned through one link and
 * freed as a whole.
 */
#include "core/field_desc.h"

#include <string>

#include "core/ax_consts.h"
#include "rtl/exceptions.h"
#include "rtl/no_destructor.h"
#include "rtl/text.h"

namespace core {

namespace {

// Names match case-insensitively, by the runtime's ANSI text comparison returning zero.
bool SameName(std::u16string_view a, std::u16string_view b) { return rtl::AnsiCompareText(a, b) == 0; }

[[noreturn]] void ListIndexError(int index) {
    throw rtl::EListError("List index out of bounds (" + std::to_string(index) + ")");
}

// The slot takes a reference on the new object before the old reference is released. When the same
// object is assigned again, nothing happens.
void AssignObjectType(TObjectType*& slot, TObjectType* value) {
    if (value == slot) return;
    TObjectType* old = slot;
    slot = value;
    if (value) value->AddRef();
    TSharedObject::Free(old);
}

// Callers are destructors, so any exception thrown while freeing is swallowed. The slot is cleared
// before the free.
void ReleaseObjectType(TObjectType*& slot) noexcept {
    TObjectType* old = slot;
    slot = nullptr;
    rtl::IgnoreExceptions([&] { TSharedObject::Free(old); });
}

}  // namespace

// ---- TRecordSetClass

bool TRecordSetClass::IsBlobDataType(TDataType dataType) const {
    return dataType == dtBlob || dataType == dtMemo || dataType == dtWideMemo;
}

// The base class reports no object data types, so here the shared-object types are exactly the
// blob types.
bool TRecordSetClass::IsObjectDataType(TDataType) const { return false; }

bool TRecordSetClass::IsSharedObjectDataType(TDataType dataType) const {
    return IsBlobDataType(dataType) || IsObjectDataType(dataType);
}

// Complex types are the extended string, wide string and byte types, variants, and every
// shared-object type.
bool TRecordSetClass::IsComplexDataType(TDataType dataType) const {
    switch (dataType) {
        case dtExtString:
        case dtExtWideString:
        case dtExtVarBytes:
        case dtVariant:
            return true;
        default:
            return IsSharedObjectDataType(dataType);
    }
}

// A descriptor built with a null record-set class falls back to this single instance.
const TRecordSetClass* TRecordSetClass::Default() noexcept {
    // Never destroyed: field descriptors of calls still running on other threads refer to it while the process
    // exits.
    static const rtl::NoDestructor<TRecordSetClass> instance;
    return &*instance;
}

// ---- TFieldDesc

TFieldDesc::TFieldDesc(const TRecordSetClass* recordSetClass)
    : FRecordSetClass(recordSetClass ? recordSetClass : TRecordSetClass::Default()) {}

TFieldDesc::~TFieldDesc() { ReleaseObjectType(FObjectType); }

// The flags depend on both the type code and FRecordSetClass, so they are recomputed on every type
// change rather than copied.
void TFieldDesc::SetDataType(TDataType value) {
    FDataType = value;
    FIsBlob = FRecordSetClass->IsBlobDataType(value);
    FIsObject = FRecordSetClass->IsObjectDataType(value);
    FIsSharedObject = FRecordSetClass->IsSharedObjectDataType(value);
    FIsComplex = FRecordSetClass->IsComplexDataType(value);
}

void TFieldDesc::SetObjectType(TObjectType* value) { AssignObjectType(FObjectType, value); }

// The flags are recomputed with this descriptor's own record-set class. The object type and the
// record-set class are left unchanged.
void TFieldDesc::Assign(const TFieldDesc& source) {
    FName = source.FName;
    FActualName = source.FActualName;
    SetDataType(source.FDataType);
    SetSubDataType(source.FSubDataType);
    FLength = source.FLength;
    FScale = source.FScale;
    FSize = source.FSize;
    FOffset = source.FOffset;
    FRequired = source.FRequired;
    FFieldNo = source.FFieldNo;
}

// ---- TFieldDescs

TFieldDesc* TFieldDescs::GetItems(int index) const {
    // Out-of-range indexes throw EListError with the index in the message.
    if (index < 0 || index >= Count()) ListIndexError(index);
    return items_[static_cast<std::size_t>(index)].get();
}

// Returns the index of the appended item.
int TFieldDescs::Add(std::unique_ptr<TFieldDesc> item) {
    items_.push_back(std::move(item));
    return Count() - 1;
}

void TFieldDescs::Insert(int index, std::unique_ptr<TFieldDesc> item) {
    // An index equal to Count() is accepted and appends the item.
    if (index < 0 || index > Count()) ListIndexError(index);
    items_.insert(items_.begin() + index, std::move(item));
}

void TFieldDescs::Delete(int index) {
    if (index < 0 || index >= Count()) ListIndexError(index);
    items_.erase(items_.begin() + index);
}

// The item is moved out before erasing, so the caller receives ownership and the item is not
// destroyed.
std::unique_ptr<TFieldDesc> TFieldDescs::Extract(int index) {
    if (index < 0 || index >= Count()) ListIndexError(index);
    auto item = std::move(items_[static_cast<std::size_t>(index)]);
    items_.erase(items_.begin() + index);
    return item;
}

void TFieldDescs::Clear() noexcept {
    // Children refer to their parents: free from the end.
    while (!items_.empty()) items_.pop_back();
}

int TFieldDescs::IndexOf(const TFieldDesc* item) const noexcept {
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (items_[i].get() == item) return static_cast<int>(i);
    return -1;
}

// The search has two passes. A top-level field with the name wins over any child field with the
// same name, even one placed earlier. Only then are child names and actual names of all fields
// tried.
TFieldDesc* TFieldDescs::FindField(std::u16string_view name) const {
    for (const auto& f : items_)
        if (!f->HasParent() && SameName(f->Name(), name)) return f.get();
    for (const auto& f : items_)
        if ((f->HasParent() && SameName(f->Name(), name)) || SameName(f->ActualName(), name)) return f.get();
    return nullptr;
}

TFieldDesc* TFieldDescs::FieldByName(std::u16string_view name) const {
    TFieldDesc* f = FindField(name);
    if (!f) throw rtl::Exception(CoreMessageFormat(SFieldNotFound, name));
    return f;
}

// Returns the first field whose actual number matches, or null.
TFieldDesc* TFieldDescs::FieldByActualFieldNo(std::int32_t no) const noexcept {
    for (const auto& f : items_)
        if (f->ActualFieldNo() == no) return f.get();
    return nullptr;
}

// ---- TAttribute

TAttribute::~TAttribute() { ReleaseObjectType(FObjectType); }

void TAttribute::SetObjectType(TObjectType* value) { AssignObjectType(FObjectType, value); }

// ---- TAttributeChain

TAttributeChain::TAttributeChain(TAttribute* attribute, TAttributeChain* prev, std::int32_t index)
    : FAttribute(attribute), FIndex(index), FPrev(prev) {
    // The new link becomes prev's successor, replacing any successor prev already had.
    if (prev) prev->FNext = this;
}

// Each neighbour's pointer back to this link is cleared before the neighbour is deleted, so its
// destructor does not come back here. Deleting any one link therefore frees the whole chain in
// both directions.
TAttributeChain::~TAttributeChain() {
    TAttributeChain* prev = FPrev;
    TAttributeChain* next = FNext;
    FPrev = FNext = nullptr;
    if (prev) {
        prev->FNext = nullptr;
        delete prev;
    }
    if (next) {
        next->FPrev = nullptr;
        delete next;
    }
}

TAttributeChain* TAttributeChain::First() noexcept {
    TAttributeChain* p = this;
    while (p->FPrev) p = p->FPrev;
    return p;
}

TAttributeChain* TAttributeChain::Last() noexcept {
    TAttributeChain* p = this;
    while (p->FNext) p = p->FNext;
    return p;
}

// Walks from this link to the end. Indexed links become "[n]" and named links are joined by dots,
// so the links A, an element with index 2, and B give "A[2].B".
std::u16string TAttributeChain::GetAsString() const {
    std::u16string s;
    for (const TAttributeChain* p = this; p; p = p->FNext) {
        if (p->FIndex >= 0) {
            s += u'[';
            s += rtl::IntToStr(p->FIndex);
            s += u']';
        } else {
            if (!s.empty()) s += u'.';
            s += p->FAttribute->Name();
        }
    }
    return s;
}

// ---- TObjectType

TObjectType::~TObjectType() { ClearAttributes(); }

void TObjectType::ClearAttributes() noexcept { FAttributes.clear(); }

TAttribute* TObjectType::GetAttributes(int index) const {
    if (index < 0 || index >= GetAttributeCount()) ListIndexError(index);
    return FAttributes[static_cast<std::size_t>(index)].get();
}

TAttribute* TObjectType::AddAttribute(std::unique_ptr<TAttribute> attribute) {
    // The owner is set before the list takes ownership of the attribute.
    attribute->SetOwner(this);
    FAttributes.push_back(std::move(attribute));
    return FAttributes.back().get();
}

// Each step strips leading spaces and takes one segment. "ADDR.LINES[1]" gives ADDR (the dot comes
// before any bracket), then LINES (the bracket stays in the rest), then "[1]". That last segment
// looks up the attribute ELEMENT with index 1. Malformed paths and unknown names return null.
TAttributeChainPtr TObjectType::ParseAttribute(std::u16string_view name) {
    const std::u16string path = rtl::AnsiUpperCase(name);
    std::u16string rest = path;
    TObjectType* current = this;
    TAttributeChainPtr last;  // owns the whole chain through its last link
    for (;;) {
        std::size_t lead = 0;
        while (lead < rest.size() && rest[lead] == u' ') ++lead;
        rest.erase(0, lead);
        std::int32_t index = -1;
        const std::size_t dotAt = rest.find(u'.');
        const std::size_t bracketAt = rest.find(u'[');
        const bool hasDot = dotAt != std::u16string::npos;
        const bool hasBracket = bracketAt != std::u16string::npos;
        std::u16string member;
        // A path that starts with a bracket names the collection's ELEMENT attribute, and the
        // number inside the brackets becomes its index. A dot right after ']' is skipped.
        if (hasBracket && bracketAt == 0) {
            const std::size_t close = rest.find(u']');
            if (close == std::u16string::npos) return nullptr;
            std::int32_t value = 0;
            // Text between the brackets that is not an integer, such as "[x]", fails the whole
            // parse.
            if (!rtl::TryStrToInt(std::u16string_view(rest).substr(1, close - 1), value)) return nullptr;
            index = value;
            std::size_t next = close + 1;
            if (next < rest.size() && rest[next] == u'.') ++next;
            member = u"ELEMENT";
            rest.erase(0, next);
        } else if (hasDot && (!hasBracket || dotAt < bracketAt)) {
            member = rest.substr(0, dotAt);
            rest.erase(0, dotAt + 1);
        } else if (hasBracket) {
            member = rest.substr(0, bracketAt);
            rest.erase(0, bracketAt);
        } else {
            member = rest;
            rest.clear();
        }

        if (!current) return nullptr;
        TAttribute* found = nullptr;
        for (const auto& a : current->FAttributes) {
            if (rtl::AnsiUpperCase(a->Name()) == member) {
                found = a.get();
                break;
            }
        }
        if (!found) return nullptr;
        // The link is allocated before last gives up ownership, so if allocation throws, last
        // still frees the links built so far.
        auto link = std::make_unique<TAttributeChain>(found, last.get(), index);
        last.release();  // the new link owns the links before it
        last = std::move(link);

        // A dot anywhere in the rest of the path requires this attribute to be object-like.
        if (hasDot && !IsObjectLikeDataType(found->DataType())) return nullptr;
        current = found->ObjectType();
        // The walk goes on only while segments remain, and each further segment needs an object
        // type. Otherwise the last link, which owns the chain, is returned.
        if (hasDot || (hasBracket && !rest.empty())) {
            if (!current) return nullptr;
            continue;
        }
        return last;
    }
}

TAttribute* TObjectType::FindAttribute(std::u16string_view name) {
    TAttributeChainPtr chain = ParseAttribute(name);
    // The chain is freed on return, but the attribute itself belongs to its object type.
    return chain ? chain->Attribute() : nullptr;
}

TAttribute* TObjectType::GetAttribute(std::u16string_view name) {
    TAttribute* a = FindAttribute(name);
    if (!a) throw rtl::Exception(CoreMessageFormat(SAttributeNotFound, name));
    return a;
}

TAttributeChainPtr TObjectType::GetAttributeChain(std::u16string_view name) {
    TAttributeChainPtr last = ParseAttribute(name);
    if (!last) throw rtl::Exception(CoreMessageFormat(SAttributeNotFound, name));
    // Ownership moves from the last link to the first. Either link frees the whole chain, so the
    // caller can hold the head and walk it forward.
    TAttributeChain* first = last.release()->First();
    return TAttributeChainPtr(first);
}

// ---- TDBObject

TDBObject::~TDBObject() { ReleaseObjectType(FObjectType); }

void TDBObject::SetObjectType(TObjectType* value) { AssignObjectType(FObjectType, value); }

// The base object reports every attribute as blank, with a null native buffer.
void TDBObject::GetAttributeValue(std::u16string_view, void*& attrBuf, bool& isBlank, bool& nativeBuffer) {
    attrBuf = nullptr;
    isBlank = true;
    nativeBuffer = true;
}

void TDBObject::SetAttributeValue(std::u16string_view, const void*) {}

bool TDBObject::GetAttrIsNull(std::u16string_view) { return true; }

// ---- routines

void DataError(std::u16string_view message) { throw rtl::Exception(std::u16string(message)); }

// Fields with different names order by their names as text. Fields with the same name are both
// marked reserved and ordered by field number, so numbers 3 and 5 give -2.
int CompareAlias(TFieldDesc* field1, TFieldDesc* field2) {
    if (field1 == field2) return 0;
    const int c = rtl::AnsiCompareText(field1->Name(), field2->Name());
    if (c != 0) return c;
    field1->SetReserved(true);
    field2->SetReserved(true);
    return static_cast<int>(field1->FieldNo()) - static_cast<int>(field2->FieldNo());
}

}  // namespace core

/*
 * Implements the base transaction: a list of participating connections, the isolation level and
 * read-only settings read and written through property numbers, and an active flag that the check
 * methods test. Start, commit and rollback fail an assertion, and the retaining and savepoint
 * operations raise the not-supported message, so a database layer overrides the ones it supports.
 * CheckActive and CheckInactive go through the virtual GetInTransaction, so an override changes
 * what they test.
 */
#include "core/vx_transaction.h"

#include "core/ax_consts.h"
#include "core/property_ids.h"
#include "rtl/text.h"

namespace core {

namespace {

constexpr std::string_view kUnit = "VxAccess";

// Raises a plain runtime exception carrying the core message text for number; its callers rely on
// it never returning.
[[noreturn]] void RaiseCoreMessage(int number) {
    throw rtl::Exception(std::u16string(CoreMessageText(number)));
}

}  // namespace

TVxConnection* TVxConnections::Items(int index) const {
    // The range check comes first, so the size_t cast below never sees a negative index.
    if (index < 0 || index >= Count())
        throw rtl::EListError(rtl::FormatS(u"List index out of bounds (%s)", {rtl::IntToStr(index)}));
    return items_[static_cast<std::size_t>(index)];
}

int TVxConnections::IndexOf(const TVxConnection* connection) const noexcept {
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (items_[i] == connection) return static_cast<int>(i);
    return -1;
}

int TVxConnections::Add(TVxConnection* connection) {
    items_.push_back(connection);
    return Count() - 1;
}

void TVxConnections::Delete(int index) {
    // Called only for its range check: an index out of range raises EListError here, before the
    // erase.
    Items(index);  // index check
    items_.erase(items_.begin() + index);
}

TVxTransaction::TVxTransaction() = default;
TVxTransaction::~TVxTransaction() = default;

bool TVxTransaction::AddConnection(TVxConnection* connection) {
    // When connections come in only through here, each appears at most once, so the single delete
    // in RemoveConnection takes a connection out entirely.
    if (FConnections.IndexOf(connection) >= 0) return false;
    FConnections.Add(connection);
    return true;
}

bool TVxTransaction::RemoveConnection(TVxConnection* connection) {
    const int i = FConnections.IndexOf(connection);
    if (i < 0) return false;
    FConnections.Delete(i);
    return true;
}

bool TVxTransaction::SetProp(int prop, const rtl::Variant& value) {
    switch (prop) {
        case prIsolationLevel:
            // The variant's integer is cast to the enum as it is, with no check against the
            // ilReadCommitted .. ilCustom range.
            FIsolationLevel = static_cast<TVxIsolationLevel>(value.toInt32());
            return true;
        case prReadOnlyTransaction:
            FReadOnly = value.toBool();
            return true;
        default:
            // Any other property number goes to UnknownPropAssert.
            UnknownPropAssert(prop);
    }
}

bool TVxTransaction::GetProp(int prop, rtl::Variant& value) {
    switch (prop) {
        case prIsolationLevel:
            // Cast to int32 so that the variant holds a plain integer rather than the enum type.
            value = rtl::Variant(static_cast<std::int32_t>(FIsolationLevel));
            return true;
        case prReadOnlyTransaction:
            value = rtl::Variant(FReadOnly);
            return true;
        default:
            UnknownPropAssert(prop);
    }
}

bool TVxTransaction::GetInTransaction() { return FActive; }

bool TVxTransaction::DetectInTransaction() { return GetInTransaction(); }

void TVxTransaction::AssignConnect(TVxTransaction* source) {
    rtl::Assert(source != nullptr, kUnit);
    FActive = source->FActive;
    // Only an active source clears the native flag; an inactive source leaves the flag as it was,
    // so a transaction that once took over an open one stays non-native.
    if (FActive) FNativeTransaction = false;
}

void TVxTransaction::StartTransaction() { rtl::AssertionFailure(kUnit); }
void TVxTransaction::Commit() { rtl::AssertionFailure(kUnit); }
void TVxTransaction::Rollback() { rtl::AssertionFailure(kUnit); }

std::int64_t TVxTransaction::GetMultiTransactionID() { return 0; }

void TVxTransaction::CommitRetaining() { RaiseCoreMessage(SOperationNotSupported); }
void TVxTransaction::RollbackRetaining() { RaiseCoreMessage(SOperationNotSupported); }
void TVxTransaction::Savepoint(const std::u16string&) { RaiseCoreMessage(SOperationNotSupported); }
void TVxTransaction::ReleaseSavepoint(const std::u16string&) { RaiseCoreMessage(SOperationNotSupported); }
void TVxTransaction::RollbackToSavepoint(const std::u16string&) { RaiseCoreMessage(SOperationNotSupported); }

// Clears only the active flag; the connection list and the settings stay as they were.
void TVxTransaction::Reset() { FActive = false; }

bool TVxTransaction::CanRestoreAfterFailover() { return false; }

void TVxTransaction::CheckActive() {
    if (!GetInTransaction()) RaiseCoreMessage(SInactiveTransaction);
}

void TVxTransaction::CheckInactive() {
    if (GetInTransaction()) RaiseCoreMessage(SActiveTransaction);
}

}  // namespace core

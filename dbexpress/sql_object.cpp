#include "dbexpress/sql_object.h"

#include <cstring>

#include "dbexpress/callback_deferral.h"

namespace dbx {

void KeptMessage::set(std::u16string_view message) {
    std::size_t n = message.size();
    if (n > kMaxKeptMessage) {
        n = kMaxKeptMessage;
        // Never keep half of a surrogate pair.
        if (message[n - 1] >= 0xD800 && message[n - 1] <= 0xDBFF) --n;
    }
    const std::lock_guard<std::mutex> guard(FLock.Get());
    text_.assign(message.substr(0, n));
}

std::u16string KeptMessage::text() const {
    const std::lock_guard<std::mutex> guard(FLock.Get());
    return text_;
}

std::int16_t KeptMessage::length16() const noexcept {
    const std::lock_guard<std::mutex> guard(FLock.Get());
    return static_cast<std::int16_t>(text_.size());
}

void KeptMessage::CopyTo(char16_t* dest, std::size_t maxUnits) const noexcept {
    const std::lock_guard<std::mutex> guard(FLock.Get());
    std::size_t n = text_.size();
    if (n > maxUnits) {
        n = maxUnits;
        if (n > 0 && text_[n - 1] >= 0xD800 && text_[n - 1] <= 0xDBFF) --n;
    }
    std::memcpy(dest, text_.data(), n * sizeof(char16_t));
    dest[n] = 0;
}

TVxSQLObject::~TVxSQLObject() = default;


void TVxSQLObject::Release() noexcept {
    if (FHolds.fetch_sub(1, std::memory_order_acq_rel) == 1) DestroyReleased();
}

void TVxSQLObject::MarkClosed() noexcept {
    if (!FClosed.exchange(true, std::memory_order_acq_rel)) Release();
}

void TVxSQLObject::DestroyReleased() noexcept {
    // A close ends what traces while its object is allocated, so that the host's callbacks of its events may still
    // use the handle; the free raises no event. One raised all the same is delivered once the lock is released.
    const TCallbackDeferral deferral;
    std::shared_ptr<core::TCallLock> lock;
    if (const std::shared_ptr<core::TCallLock>* own = callLock()) lock = *own;
    if (!lock) {
        delete this;
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(lock->Get());
    delete this;
}

}  // namespace dbx

#pragma once
// Base of every handle of the exported interface: its kind and the framework version.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/call_lock.h"
#include "rtl/per_process.h"

namespace dbx {

class TVxSQLConnection;

enum TVxSQLObjectType : std::uint8_t {
    otDriver = 0,
    otConnection = 1,
    otCommand = 2,
    otCursor = 3,
    otMetaData = 4,
};

// Result codes of the exported interface.
enum : std::int32_t {
    DBXERR_NONE = 0,
    DBXERR_INVALIDHANDLE = 4,
    DBXERR_NOTSUPPORTED = 5,
    DBXERR_PARAMNOTSET = 8,
    DBXERR_EOF = 10,
    DBXERR_INVALIDUSRPASS = 12,
    DBXERR_INVALIDLEN = 14,
    DBXERR_NODATA = 100,
    DBXERR_FAILURE = 65535,
};

// Internal 16-bit results of the driver objects.
using TDBXResult16 = std::uint16_t;
constexpr TDBXResult16 kResultFailure = 0xFFFF;

// Widens an internal 16-bit result to the exported code (zero extension: all ones is 65535).
constexpr std::int32_t GetErrorCode(TDBXResult16 result) noexcept { return static_cast<std::int32_t>(result); }

// What a call on a command, reader or metadata object that needs the connection gets once the connection is closed.
constexpr std::u16string_view kConnectionClosed = u"The command's connection is closed";
// What a call on a connection gets once another thread closes it.
constexpr std::u16string_view kConnectionClosedItself = u"The connection is closed";

// Longest kept message, so its 16-bit length and the copied text always agree.
constexpr std::size_t kMaxKeptMessage = 32767;

// A kept error message: the last failure of an object, replaced by the next one. It has a lock of its own: the
// host reads it on any thread while another thread's call on the object fails, and reading it never waits for a
// call that runs (a forked child takes a lock of its own, as a thread of the parent may have held it).
class KeptMessage {
public:
    void set(std::u16string_view message);
    std::u16string text() const;
    std::int16_t length16() const noexcept;
    // The message, at most maxUnits of it (never half of a surrogate pair), and a terminating NUL.
    void CopyTo(char16_t* dest, std::size_t maxUnits) const noexcept;

private:
    mutable rtl::TPerProcess<std::mutex> FLock;
    std::u16string text_;
};

class TVxSQLObject {
public:
    TVxSQLObject(TVxSQLObjectType objectType, std::int32_t ideVer) noexcept : FObjectType(objectType), FIdeVer(ideVer) {}
    virtual ~TVxSQLObject();
    TVxSQLObject(const TVxSQLObject&) = delete;
    TVxSQLObject& operator=(const TVxSQLObject&) = delete;

    TVxSQLObjectType objectType() const noexcept { return FObjectType; }
    // Atomic: the driver's is set by each get of it while other threads make connections of it.
    std::int32_t ideVer() const noexcept { return FIdeVer.load(std::memory_order_relaxed); }
    void setIdeVer(std::int32_t value) noexcept { FIdeVer.store(value, std::memory_order_relaxed); }

    // The message of the last failure that DBXBase_GetErrorMessage reports; null for kinds that keep none.
    virtual const KeptMessage* keptMessage() const noexcept { return nullptr; }
    // Keeps the message of a failure found before the object was reached; nothing for kinds that keep none.
    virtual void keepMessage(std::u16string_view /*message*/) {}
    // What DBXBase_Close does with this kind of handle, and its result; the default closes the object (MarkClosed).
    virtual std::int32_t closeHandle() {
        MarkClosed();
        return DBXERR_NONE;
    }
    // The call lock of the connection this object belongs to, which its calls hold; null for objects of none. The
    // object keeps it when the connection goes, so that a call that waited for it then finds the connection gone.
    virtual const std::shared_ptr<core::TCallLock>* callLock() noexcept { return nullptr; }
    // The connection this object belongs to, read under that lock: null for objects of none, and once it went.
    virtual TVxSQLConnection* callConnection() noexcept { return nullptr; }

    // ---- holds: a call on a handle keeps the object that a close of it (or of its owner) frees allocated
    // The handle whose close frees this object: the object itself, the command or metadata object that owns a
    // reader; null for the driver, which counts its references instead.
    TVxSQLObject* freedBy() const noexcept { return FFreedBy; }
    // Written once per owner: a reader handed out again by its command keeps it.
    void setFreedBy(TVxSQLObject* owner) noexcept {
        if (FFreedBy != owner) FFreedBy = owner;
    }
    // For one that is known to be held already.
    void Hold() noexcept { FHolds.fetch_add(1, std::memory_order_relaxed); }
    // False once the last hold is given up: the object is being freed, and a hold taken then would free it again.
    bool TryHold() noexcept {
        std::uint32_t holds = FHolds.load(std::memory_order_relaxed);
        do {
            if (holds == 0) return false;
        } while (!FHolds.compare_exchange_weak(holds, holds + 1, std::memory_order_relaxed));
        return true;
    }
    // The last release of a closed object frees it, under its connection's call lock.
    void Release() noexcept;
    // Closed by DBXBase_Close: calls that still hold it find it closed.
    bool Closed() const noexcept { return FClosed.load(std::memory_order_acquire); }

protected:
    // Marks the object closed and gives up the hold of its handle, once.
    void MarkClosed() noexcept;

private:
    void DestroyReleased() noexcept;

    const TVxSQLObjectType FObjectType;
    std::atomic<std::int32_t> FIdeVer;
    TVxSQLObject* FFreedBy = this;
    std::atomic<std::uint32_t> FHolds{1};  // the handle's own, and one for each call under way
    std::atomic<bool> FClosed{false};
};

// Holds the object that frees Object for the scope (nothing for the driver). A call whose hold is refused was made
// on a handle that another thread is freeing (the host's race): it touches nothing of it.
class THandleHold {
public:
    explicit THandleHold(TVxSQLObject& object) noexcept : FObject(object.freedBy()) {
        FHeld = !FObject || FObject->TryHold();
    }
    ~THandleHold() {
        if (FObject && FHeld) FObject->Release();
    }
    THandleHold(const THandleHold&) = delete;
    THandleHold& operator=(const THandleHold&) = delete;

    bool Held() const noexcept { return FHeld; }
    // The held object, or null.
    TVxSQLObject* Object() const noexcept { return FObject; }

private:
    TVxSQLObject* const FObject;
    bool FHeld;
};

// The kind of handles handed out that are no driver objects (transaction handles).
constexpr std::uint8_t kNoObjectKind = 0xFF;

// Where a driver object keeps its kind byte: right after its virtual table pointer.
constexpr std::size_t kHandleKindOffset = sizeof(void*);

// A transaction handle is an odd number, which no object's address is (TTransactionHandle).
constexpr std::uintptr_t kTransactionHandleBit = 1;

// The kind of an untyped handle from the exported interface, or -1 for a null handle. A transaction handle is no
// address: it is of no kind, and nothing is read through it.
inline int HandleKind(const void* handle) noexcept {
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    if (value & kTransactionHandleBit) return kNoObjectKind;
    return handle ? static_cast<const unsigned char*>(handle)[kHandleKindOffset] : -1;
}

// True for a handle of one of the driver object kinds.
inline bool IsDriverObject(const void* handle) noexcept {
    const int kind = HandleKind(handle);
    return kind >= otDriver && kind <= otMetaData;
}

}  // namespace dbx

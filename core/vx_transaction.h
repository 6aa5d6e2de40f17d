#pragma once
// The database-independent transaction. A database layer derives from it and supplies start, commit
// and rollback; the base keeps the participating connections and the common settings.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "rtl/exceptions.h"
#include "rtl/variant.h"

namespace core {

class TVxConnection;

enum TVxIsolationLevel : int {
    ilReadCommitted = 0,
    ilReadUnCommitted = 1,
    ilRepeatableRead = 2,
    ilIsolated = 3,
    ilSnapshot = 4,
    ilCustom = 5,
};

// The transaction's error hook: the database layer's error translation calls it when assigned.
using TVxErrorProc = std::function<void(const rtl::Exception& E, bool& Fail)>;

// The connections that take part in a transaction; it neither owns nor frees them.
class TVxConnections {
public:
    int Count() const noexcept { return static_cast<int>(items_.size()); }
    // EListError for an index outside 0 .. Count()-1.
    TVxConnection* Items(int index) const;
    TVxConnection* operator[](int index) const { return Items(index); }
    int IndexOf(const TVxConnection* connection) const noexcept;
    int Add(TVxConnection* connection);
    void Delete(int index);

private:
    std::vector<TVxConnection*> items_;
};

class TVxTransaction {
public:
    TVxTransaction();
    TVxTransaction(const TVxTransaction&) = delete;
    TVxTransaction& operator=(const TVxTransaction&) = delete;
    virtual ~TVxTransaction();

    // False when the connection is already in the list.
    virtual bool AddConnection(TVxConnection* connection);
    // False when the connection is not in the list; otherwise removes its first occurrence.
    virtual bool RemoveConnection(TVxConnection* connection);
    virtual bool SetProp(int prop, const rtl::Variant& value);
    // Unlike the other access classes, does not clear value first.
    virtual bool GetProp(int prop, rtl::Variant& value);
    virtual bool GetInTransaction();
    virtual bool DetectInTransaction();
    // Takes over Source's open state; a transaction that did so is no longer native.
    virtual void AssignConnect(TVxTransaction* source);
    // The database layer supplies these three.
    virtual void StartTransaction();
    virtual void Commit();
    virtual void Rollback();
    virtual std::int64_t GetMultiTransactionID();
    // "Operation is not supported by the database" until a database layer supplies them.
    virtual void CommitRetaining();
    virtual void RollbackRetaining();
    virtual void Savepoint(const std::u16string& name);
    virtual void ReleaseSavepoint(const std::u16string& name);
    virtual void RollbackToSavepoint(const std::u16string& name);
    // Marks the transaction inactive without a server call (after a lost connection).
    virtual void Reset();
    virtual bool CanRestoreAfterFailover();

    // Checks that the database layer runs before its operations.
    void CheckActive();
    void CheckInactive();

    TVxConnections& Connections() noexcept { return FConnections; }
    TVxIsolationLevel IsolationLevel() const noexcept { return FIsolationLevel; }
    bool ReadOnly() const noexcept { return FReadOnly; }
    bool NativeTransaction() const noexcept { return FNativeTransaction; }

    TVxErrorProc FOnError;
    void* FComponent = nullptr;  // owner object; not owned

protected:
    bool FActive = false;
    TVxConnections FConnections;
    TVxIsolationLevel FIsolationLevel = ilReadCommitted;
    bool FReadOnly = false;
    bool FNativeTransaction = true;
};

}  // namespace core

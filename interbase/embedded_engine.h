#pragma once
// The embedded engine in forked children: an engine that the parent process was using at the fork, through an
// attachment or by keeping a database open after its last detach (for its linger time) or releasing it, is copied
// into the child without its threads and with its state in use by the parent, and cannot serve the child. An engine
// that the parent had loaded but that held no database serves the child as it served the parent.

#include <ibase.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace ib {

// Whether a database name reaches the embedded engine: the client library on this platform reads no server in it.
bool NamesEmbeddedDatabase(std::u16string_view name);

class TGDS;

// A regular file open on a descriptor.
struct TOpenFile {
    int Fd;
    std::uint64_t Device;
    std::uint64_t Inode;
};

// An attach of this process, counted from before it begins: a child forked while any is counted is refused the
// engine. Once attached, the attachment itself tells whether it reached the engine (the client lists its remote
// interface among the attachment's layers otherwise): one to a server is counted no longer, one to the engine until
// after its detach, whatever its name.
class TEmbeddedAttachment {
public:
    TEmbeddedAttachment() noexcept = default;
    // In a forked child of a process that, at the fork, counted an attach or whose engine kept or was releasing a
    // database after the last detach (or in a child of such a child), raises a message that says so when the name
    // reaches the embedded engine; any other attach of such a child goes through the client's remote provider alone
    // (RemoteOnly), so that no spelling of a name brings it into the engine. Connections over TCP stay allowed.
    explicit TEmbeddedAttachment(std::u16string_view name);
    ~TEmbeddedAttachment() { Release(); }
    TEmbeddedAttachment(TEmbeddedAttachment&& other) noexcept;
    TEmbeddedAttachment& operator=(TEmbeddedAttachment&& other) noexcept;
    TEmbeddedAttachment(const TEmbeddedAttachment&) = delete;
    TEmbeddedAttachment& operator=(const TEmbeddedAttachment&) = delete;

    // Whether the attach may go only to a server: its parameters name the remote provider alone.
    bool RemoteOnly() const noexcept { return remoteOnly_; }
    // A remote-only attach that the client's remote provider declined (isc_unavailable: the name names no server)
    // raises the refusal, naming the database; other failures are the caller's.
    void CheckRemoteOnlyFailure(long errorNumber, std::u16string_view name) const;
    // Once attached: an attachment to a server is counted no longer; for one to the engine, what the engine opened for
    // its databases in the attach is closed in programs that the process starts, so that none of them holds a
    // database after the engine released it, and counts as the engine's at a fork.
    void Attached(TGDS& gds, isc_db_handle handle) noexcept;
    // No longer counted: the attachment is detached, or given up (an attach given up before it said where it went
    // counts as the engine's when its name reads so). In a forked child, one that the parent counted is the parent's
    // and was never the child's. After the last one, a database that the engine keeps is watched until the engine
    // has released it.
    void Release() noexcept;
    // For an attachment to the engine, around a call that may make the engine open another file of a database (a DDL
    // statement, the end of its transaction): what the engine opened for its databases during the call is closed in
    // programs that the process starts too, and counts as the engine's. Only database files that were not open before
    // the call count: the host's own stay as they are.
    void EngineMayOpenFiles() noexcept;
    void EngineOpenedFiles() noexcept;
    // Whether this process counts it as an attachment to the embedded engine, made here.
    bool Counted() const noexcept { return process_ != 0 && where_ == TWhere::Engine; }

private:
    enum class TWhere : std::uint8_t { Unknown, Engine, Server };

    int process_ = 0;             // the process that counts it; 0 when nothing is counted
    bool readsEmbedded_ = false;  // the client reads no server in its name
    TWhere where_ = TWhere::Unknown;
    bool remoteOnly_ = false;
    std::vector<TOpenFile> openBefore_;  // before the attach, or the last call that may open files
};

}  // namespace ib

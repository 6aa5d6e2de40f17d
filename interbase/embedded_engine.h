#pragma once
// The embedded engine in forked children: an engine that the parent process was using at the fork, through an
// attachment or by keeping a database open after its last detach (for its linger time) or releasing it, is copied
// into the child without its threads and with its state in use by the parent, and cannot serve the child. An engine
// that the parent had loaded but that held no database serves the child as it served the parent.

#include <string_view>

namespace ib {

// Whether a database name reaches the embedded engine: the client library on this platform reads no server in it.
bool NamesEmbeddedDatabase(std::u16string_view name);

// An attachment of this process to the embedded engine, counted from before the attach to after the detach: a
// child forked while any is counted is refused the engine. Counts nothing for a name that names a server.
class TEmbeddedAttachment {
public:
    TEmbeddedAttachment() noexcept = default;
    // Raises a message that says so when name reaches the embedded engine and this process is a forked child of a
    // process that, at the fork, counted an attachment or whose engine kept or was releasing a database after the
    // last detach (or of a child of such a process). Connections over TCP stay allowed.
    explicit TEmbeddedAttachment(std::u16string_view name);
    ~TEmbeddedAttachment() { Release(); }
    TEmbeddedAttachment(TEmbeddedAttachment&& other) noexcept : process_(other.process_) { other.process_ = 0; }
    TEmbeddedAttachment& operator=(TEmbeddedAttachment&& other) noexcept;
    TEmbeddedAttachment(const TEmbeddedAttachment&) = delete;
    TEmbeddedAttachment& operator=(const TEmbeddedAttachment&) = delete;

    // Once the engine has attached: what it keeps open for its databases is closed in programs that the process
    // starts, so that none of them holds a database after the engine released it.
    void Attached() const noexcept;
    // No longer counted: the attachment is detached, or given up. In a forked child, one that the parent counted
    // is the parent's and was never the child's. After the last one, a database that the engine keeps is watched
    // until the engine has released it.
    void Release() noexcept;
    // Whether this process counts it: an attachment to the embedded engine, made here.
    bool Counted() const noexcept { return process_ != 0; }

private:
    int process_ = 0;  // the process that counts it; 0 when nothing is counted
};

}  // namespace ib

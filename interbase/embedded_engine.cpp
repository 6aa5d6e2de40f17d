#include "interbase/embedded_engine.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "interbase/client_error.h"
#include "interbase/client_library.h"
#include "interbase/connect_string.h"
#include "rtl/fork_locks.h"
#include "rtl/process.h"

namespace ib {

namespace {

// The embedded attachments of this process, open or being made.
std::atomic<int> gOpen{0};
// Whether an embedded attachment was counted in this process or in a parent it was forked from: only then may the
// engine hold a database file at a fork.
std::atomic<bool> gEngineUsed{false};
// Whether this process is a forked child of a process whose engine was in use at the fork, or a child of such a child.
std::atomic<bool> gInUseAtFork{false};

// The start of a file, read whole and aligned: the engine may have opened a database file for direct I/O.
struct FileStart {
    alignas(4096) unsigned char bytes[4096];

    std::uint16_t WordAt(std::size_t offset) const noexcept {
        std::uint16_t word = 0;
        std::memcpy(&word, bytes + offset, sizeof word);
        return word;
    }
};

// A database file begins with its header page: page type 1, and after the page's 16-byte header the page size and
// the on-disk structure's version, which carries the flag of Firebird's versions.
bool IsDatabaseHeader(const FileStart& start, ssize_t size) noexcept {
    if (size < 20 || start.bytes[0] != 1) return false;
    const std::uint16_t pageSize = start.WordAt(16), version = start.WordAt(18);
    return (version & 0x8000) != 0 && pageSize >= 1024 && (pageSize & (pageSize - 1)) == 0;
}

// The engine's shared memory files begin with their type and the version of that header (1): 0xFF for a database's
// lock table, 0xFE for its monitoring snapshot.
bool IsDatabaseSharedMemory(const FileStart& start, ssize_t size) noexcept {
    return size >= 4 && (start.WordAt(0) == 0xFF || start.WordAt(0) == 0xFE) && start.WordAt(2) == 1;
}

// Whether a descriptor is a regular file that begins as a database file or as the engine's shared memory of one.
//
// The look is made without taking part in the descriptor's use: statx and the bare pread system call, which a
// thread checker does not count as a use of the descriptor. A descriptor closed and reused meanwhile yields at most a
// wrong answer for that moment: pread moves no file offset.
bool BeginsAsDatabase(int fd) noexcept {
    struct statx file {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE, &file) != 0 || !S_ISREG(file.stx_mode)) return false;
    FileStart start;
    const auto size = static_cast<ssize_t>(::syscall(SYS_pread64, fd, start.bytes, sizeof start.bytes, 0));
    return IsDatabaseHeader(start, size) || IsDatabaseSharedMemory(start, size);
}

// A regular file, by its device and inode.
struct FileId {
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
};

bool RegularFileOf(int fd, FileId& id) noexcept {
    struct statx file {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_INO, &file) != 0 || !S_ISREG(file.stx_mode)) return false;
    id = {(std::uint64_t{file.stx_dev_major} << 32) | file.stx_dev_minor, file.stx_ino};
    return true;
}

// The files that the engine opened for its databases during the driver's calls that may make it open one (an attach,
// a DDL statement and the end of its transaction): the descriptors of database files and shared memory that appeared
// meanwhile. Only they are marked close-on-exec and looked for at a fork, not a file of the host's own that merely
// begins like one (a copy of a database). Written under a lock held across fork, read without it, also by a forked
// child in its first moments; forgotten once the engine holds none of them and no attachment is counted. Beyond the
// room here, every file that begins as the engine's counts as the engine's, as without the record.
constexpr int kEngineFileRoom = 128;
struct EngineFile {
    std::atomic<std::uint64_t> Device{0};
    std::atomic<std::uint64_t> Inode{0};
};
EngineFile gEngineFiles[kEngineFileRoom];
std::atomic<int> gEngineFileCount{0};
std::atomic<bool> gEngineFilesBeyondRoom{false};

std::mutex& EngineFilesLock() noexcept { return rtl::ForkHeldLock<rtl::TForkLockRank::EngineFiles>(); }

bool Recorded(const FileId& id) noexcept {
    const int count = gEngineFileCount.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i)
        if (gEngineFiles[i].Inode.load(std::memory_order_relaxed) == id.Inode &&
            gEngineFiles[i].Device.load(std::memory_order_relaxed) == id.Device)
            return true;
    return false;
}

// Under the lock.
void Record(const FileId& id) noexcept {
    if (Recorded(id)) return;
    const int count = gEngineFileCount.load(std::memory_order_relaxed);
    if (count == kEngineFileRoom) {
        gEngineFilesBeyondRoom = true;
        return;
    }
    gEngineFiles[count].Device.store(id.Device, std::memory_order_relaxed);
    gEngineFiles[count].Inode.store(id.Inode, std::memory_order_relaxed);
    gEngineFileCount.store(count + 1, std::memory_order_release);
}

// What the engine keeps open for a database from its first attach to the end of its release (after the last detach,
// or once the database's linger time ran out): the database file (and its shadows and secondary files), then its lock
// table and monitoring snapshot, which it closes last. A child forked before the end of the release finds the
// engine's state half released. Any descriptor of such a file counts, also one that the engine opened again during
// the release.
bool HoldsDatabase(int fd) noexcept {
    if (gEngineFilesBeyondRoom.load()) return BeginsAsDatabase(fd);
    FileId id;
    return RegularFileOf(fd, id) && Recorded(id);
}

// The descriptor that an entry of /proc/self/fd names; -1 for "." and "..".
int DescriptorNamed(const char* name) noexcept {
    int fd = 0;
    const char* digit = name;
    for (; *digit >= '0' && *digit <= '9'; ++digit) fd = fd * 10 + (*digit - '0');
    return digit != name && *digit == '\0' ? fd : -1;
}

// Calls visit with each descriptor of this process until it answers true: whether it did, or -1 without /proc. No
// allocation and no lock, for a child that has only the thread that forked.
template <class Visit>
int VisitDescriptors(Visit visit) noexcept {
    const int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return -1;
    alignas(dirent64) char entries[2048];
    bool found = false;
    for (ssize_t size; !found && (size = ::getdents64(dir, entries, sizeof entries)) > 0;)
        for (ssize_t at = 0; !found && at < size;) {
            const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
            at += entry->d_reclen;
            const int fd = DescriptorNamed(entry->d_name);
            found = fd >= 0 && fd != dir && visit(fd);
        }
    ::close(dir);
    return found ? 1 : 0;
}

// Whether a descriptor of this process is one that the engine keeps for a database; without /proc, it may be.
bool HoldsAnyDatabase() noexcept { return VisitDescriptors(HoldsDatabase) != 0; }

// The regular files open now, by descriptor (for WasOpen's search), or none without /proc.
std::vector<TOpenFile> OpenFiles() {
    std::vector<TOpenFile> files;
    VisitDescriptors([&](int fd) {
        FileId id;
        if (RegularFileOf(fd, id)) files.push_back({fd, id.Device, id.Inode});
        return false;
    });
    std::sort(files.begin(), files.end(), [](const TOpenFile& a, const TOpenFile& b) { return a.Fd < b.Fd; });
    return files;
}

bool WasOpen(const std::vector<TOpenFile>& before, int fd, const FileId& id) noexcept {
    const auto at = std::lower_bound(before.begin(), before.end(), fd,
                                     [](const TOpenFile& file, int value) { return file.Fd < value; });
    return at != before.end() && at->Fd == fd && at->Device == id.Device && at->Inode == id.Inode;
}

// The engine opens a database's files without close-on-exec: a program that the process starts (system, posix_spawn,
// fork and exec) would hold them, and the engine's lock on them, until it ends, and the database could not be opened
// again meanwhile, by this process or any other, once the engine released it. The descriptors of database files that
// appeared since before were opened by the engine (or by another thread of the host meanwhile, which cannot be told
// apart): they are marked, and recorded as the engine's. The flag is set with the bare system call, for the reason
// given at BeginsAsDatabase; a descriptor that another thread closed and reused between the look and the mark would be
// marked as well.
void MarkOpenedSince(const std::vector<TOpenFile>& before) noexcept {
    const std::lock_guard<std::mutex> guard(EngineFilesLock());
    VisitDescriptors([&](int fd) {
        FileId id;
        if (!RegularFileOf(fd, id) || WasOpen(before, fd, id) || !BeginsAsDatabase(fd)) return false;
        Record(id);
        const long flags = ::syscall(SYS_fcntl, fd, F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0) ::syscall(SYS_fcntl, fd, F_SETFD, flags | FD_CLOEXEC);
        return false;
    });
}

using Clock = std::chrono::steady_clock;

// The engine releases a database in its last detach, or on a thread of the client's once its linger time ran out;
// that thread, and the threads the engine ran for the database, go on for a moment after the database's files are
// closed, taking locks of the client that a child's first attach needs: a child forked then is refused too. A driver
// thread watches a database that the engine keeps from the last detach on.
constexpr auto kReleaseTail = std::chrono::seconds(1);
constexpr auto kWatchInterval = std::chrono::milliseconds(50);
// Whether the thread watches; when it saw the engine release the last database it kept.
std::atomic<bool> gWatching{false};
std::atomic<Clock::rep> gReleasedAt{0};

// Once no attachment is counted and the engine holds none of the files it opened, their record goes: their inodes
// may name other files later.
void ForgetReleasedFiles() noexcept {
    const std::lock_guard<std::mutex> guard(EngineFilesLock());
    if (gOpen.load() != 0 || HoldsAnyDatabase()) return;
    gEngineFileCount.store(0, std::memory_order_release);
    gEngineFilesBeyondRoom = false;
}

// Until the engine holds no database, or an attachment is counted again (the next last detach watches anew).
void WatchRelease() noexcept {
    do {
        while (gOpen.load() == 0 && HoldsAnyDatabase()) std::this_thread::sleep_for(kWatchInterval);
        if (gOpen.load() == 0) {
            gReleasedAt = Clock::now().time_since_epoch().count();
            ForgetReleasedFiles();
        }
        gWatching = false;
        // A last detach between the last look and here found the thread still watching.
    } while (gOpen.load() == 0 && HoldsAnyDatabase() && !gWatching.exchange(true));
}

// After the last detach: an engine that released the databases in the detach did so now; one that keeps a database
// (for its linger time) is watched until it released it.
void WatchLingeringDatabases() noexcept {
    if (!HoldsAnyDatabase()) {
        gReleasedAt = Clock::now().time_since_epoch().count();
        ForgetReleasedFiles();
        return;
    }
    if (gWatching.exchange(true)) return;
    try {
        std::thread(WatchRelease).detach();
    } catch (...) {
        // Unwatched, the release is never seen: children stay refused.
    }
}

// Whether the engine may be in use by this process with no attachment counted: keeping or releasing a database.
bool EngineBusyWithoutAttachment() noexcept {
    if (!gEngineUsed.load()) return false;
    const Clock::duration sinceRelease = Clock::now().time_since_epoch() - Clock::duration(gReleasedAt.load());
    return gWatching.load() || sinceRelease < kReleaseTail || HoldsAnyDatabase();
}

// The child's copy of the count is the parent's at the fork; its own attachments count from zero. An engine that
// keeps a database open with no attachment left (for its linger time), or is releasing one, is in use as much as
// with an attachment.
void TakeCountInChild() noexcept {
    const int error = errno;
    if (gOpen.load() > 0 || (!gInUseAtFork.load() && EngineBusyWithoutAttachment())) gInUseAtFork = true;
    gOpen = 0;
    gWatching = false;
    errno = error;
}

// At load; the handler stays with the library, which is never unloaded.
[[maybe_unused]] const bool gHandler = ::pthread_atfork(nullptr, nullptr, &TakeCountInChild) == 0;

[[noreturn]] void RaiseRefused(std::u16string_view name) {
    RaiseError(u"The embedded engine that this process inherited from its parent cannot be used in a forked child; "
               u"connect over TCP instead: " +
               std::u16string(name));
}

// Whether an attachment reached the engine, as its own layers say: the client adds its remote interface to the
// implementation list of an attachment to a server (also one that its loopback provider made of a local path). A
// client that does not answer leaves it to the name.
bool ReachedEngine(TGDS& gds, isc_db_handle handle, bool readsEmbedded) noexcept {
    const char item = isc_info_implementation;
    char reply[64] = {};
    ISC_STATUS_ARRAY status{};
    try {
        const TGDSCall call(gds);
        if (gds.isc_database_info(status, &handle, 1, &item, sizeof reply, reply) != 0) return readsEmbedded;
    } catch (...) {
        return readsEmbedded;
    }
    if (reply[0] != isc_info_implementation) return readsEmbedded;
    const std::size_t length = static_cast<unsigned char>(reply[1]) | static_cast<unsigned char>(reply[2]) << 8;
    const std::size_t pairs = static_cast<unsigned char>(reply[3]);
    if (length != 1 + 2 * pairs || 3 + length > sizeof reply) return readsEmbedded;
    for (std::size_t k = 0; k < pairs; ++k)
        if (reply[5 + 2 * k] == isc_info_db_class_rem_int) return false;
    return true;
}

}  // namespace

bool NamesEmbeddedDatabase(std::u16string_view name) { return !ClientReadsServer(name); }

TEmbeddedAttachment::TEmbeddedAttachment(std::u16string_view name) : readsEmbedded_(NamesEmbeddedDatabase(name)) {
    if (gInUseAtFork.load()) {
        if (readsEmbedded_) RaiseRefused(name);
        remoteOnly_ = true;
    }
    // What the engine opens in the attach is told from what was open before.
    if (readsEmbedded_) openBefore_ = OpenFiles();
    // Counted before the attach begins, whatever the name: a fork from here on refuses the child.
    ++gOpen;
    process_ = rtl::CurrentProcessId();
}

TEmbeddedAttachment::TEmbeddedAttachment(TEmbeddedAttachment&& other) noexcept
    : process_(std::exchange(other.process_, 0)),
      readsEmbedded_(other.readsEmbedded_),
      where_(other.where_),
      remoteOnly_(other.remoteOnly_),
      openBefore_(std::move(other.openBefore_)) {}

TEmbeddedAttachment& TEmbeddedAttachment::operator=(TEmbeddedAttachment&& other) noexcept {
    if (this != &other) {
        Release();
        process_ = std::exchange(other.process_, 0);
        readsEmbedded_ = other.readsEmbedded_;
        where_ = other.where_;
        remoteOnly_ = other.remoteOnly_;
        openBefore_ = std::move(other.openBefore_);
    }
    return *this;
}

void TEmbeddedAttachment::CheckRemoteOnlyFailure(long errorNumber, std::u16string_view name) const {
    if (remoteOnly_ && errorNumber == isc_unavailable) RaiseRefused(name);
}

void TEmbeddedAttachment::Attached(TGDS& gds, isc_db_handle handle) noexcept {
    if (process_ != rtl::CurrentProcessId()) return;
    where_ = ReachedEngine(gds, handle, readsEmbedded_) ? TWhere::Engine : TWhere::Server;
    if (where_ == TWhere::Server) {
        Release();
        return;
    }
    gEngineUsed = true;
    EngineOpenedFiles();
}

void TEmbeddedAttachment::EngineMayOpenFiles() noexcept {
    if (!Counted() || process_ != rtl::CurrentProcessId()) return;
    try {
        openBefore_ = OpenFiles();
    } catch (...) {
        // Without the look before, every database file open after the call counts as the engine's.
        openBefore_.clear();
    }
}

void TEmbeddedAttachment::EngineOpenedFiles() noexcept {
    if (!Counted() || process_ != rtl::CurrentProcessId()) return;
    MarkOpenedSince(openBefore_);
    openBefore_.clear();
}

void TEmbeddedAttachment::Release() noexcept {
    const bool mine = process_ == rtl::CurrentProcessId();
    process_ = 0;
    if (!mine) return;
    // Given up before it told where it went: the engine may have opened the database on the way.
    if (where_ == TWhere::Unknown && readsEmbedded_) gEngineUsed = true;
    if (--gOpen == 0 && gEngineUsed.load()) WatchLingeringDatabases();
}

}  // namespace ib

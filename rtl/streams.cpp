/*
 * The base stream builds exact-count reads and writes and size lookup from the virtual Read, Write
 * and Seek. The memory stream keeps its bytes in a vector with its own position. The file stream
 * wraps a POSIX descriptor. Memory-stream calls never throw on bad counts or positions.
 * File-stream open, seek and resize errors raise EStreamError, while a short read or write is only
 * reported by the count returned.
 */
#include "rtl/streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "rtl/exceptions.h"

namespace rtl {

// Finds the size by seeking to the end and then back to the saved position, so a subclass only has
// to implement Seek; the position is unchanged afterwards.
std::int64_t TStream::GetSize() {
    const std::int64_t pos = Seek(0, soCurrent);
    const std::int64_t size = Seek(0, soEnd);
    Seek(pos, soBeginning);
    return size;
}

void TStream::ReadBuffer(void* buffer, std::int32_t count) {
    // A count of zero never fails, even at end of stream; any shorter transfer becomes an
    // exception.
    if (count != 0 && Read(buffer, count) != count) throw EStreamError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, std::int32_t count) {
    if (count != 0 && Write(buffer, count) != count) throw EStreamError("Stream write error");
}

std::int32_t TMemoryStream::Read(void* buffer, std::int32_t count) {
    const auto size = static_cast<std::int64_t>(data_.size());
    // The position may lie past the end after a Seek, so reading there returns 0 rather than
    // failing.
    if (count <= 0 || pos_ >= size) return 0;
    const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(count, size - pos_));
    std::memcpy(buffer, data_.data() + pos_, static_cast<std::size_t>(n));
    pos_ += n;
    return n;
}

std::int32_t TMemoryStream::Write(const void* buffer, std::int32_t count) {
    if (count <= 0) return 0;
    // Writing past the end grows the vector, and resize zero-fills any gap: with size 4 and
    // position 10, writing 2 bytes gives size 12 with bytes 4 to 9 zero.
    const std::int64_t end = pos_ + count;
    if (end > static_cast<std::int64_t>(data_.size())) data_.resize(static_cast<std::size_t>(end));
    std::memcpy(data_.data() + pos_, buffer, static_cast<std::size_t>(count));
    pos_ = end;
    return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    switch (origin) {
        case soBeginning: pos_ = offset; break;
        case soCurrent: pos_ += offset; break;
        case soEnd: pos_ = static_cast<std::int64_t>(data_.size()) + offset; break;
    }
    // Seeking before the start clamps to 0, but seeking past the end is kept as it is.
    if (pos_ < 0) pos_ = 0;
    return pos_;
}

void TMemoryStream::SetSize(std::int64_t newSize) {
    data_.resize(static_cast<std::size_t>(std::max<std::int64_t>(newSize, 0)));
    // A negative size empties the vector and moves the position to 0, because pos_ is then above
    // newSize and the next line clamps it.
    if (pos_ > newSize) pos_ = newSize;
}

TFileStream::TFileStream(const std::string& fileName, int mode) {
    // fmCreate is tested as a whole value before the access bits, and it truncates an existing
    // file; the mode 0644 is further reduced by the process umask.
    if (mode == fmCreate) {
        fd_ = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd_ < 0) throw EStreamError("Cannot create file \"" + fileName + "\"");
        return;
    }
    // Only the low two bits select access, and the value 3 falls back to read-only; higher bits
    // are ignored.
    const int flags = (mode & 3) == fmOpenWrite ? O_WRONLY : (mode & 3) == fmOpenReadWrite ? O_RDWR : O_RDONLY;
    fd_ = ::open(fileName.c_str(), flags | O_CLOEXEC);
    if (fd_ < 0) throw EStreamError("Cannot open file \"" + fileName + "\"");
}

TFileStream::~TFileStream() {
    if (fd_ >= 0) ::close(fd_);
}

std::int32_t TFileStream::Read(void* buffer, std::int32_t count) {
    if (count <= 0) return 0;
    std::int32_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(fd_, static_cast<char*>(buffer) + done, static_cast<std::size_t>(count - done));
        // Loops because read may return fewer bytes than asked; it stops at end of file or at the
        // first error and returns what was read so far.
        if (n <= 0) break;
        done += static_cast<std::int32_t>(n);
    }
    return done;
}

std::int32_t TFileStream::Write(const void* buffer, std::int32_t count) {
    if (count <= 0) return 0;
    std::int32_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd_, static_cast<const char*>(buffer) + done, static_cast<std::size_t>(count - done));
        if (n <= 0) break;
        done += static_cast<std::int32_t>(n);
    }
    return done;
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    const int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
    const off_t r = ::lseek(fd_, static_cast<off_t>(offset), whence);
    if (r < 0) throw EStreamError("Stream seek error");
    return r;
}

void TFileStream::SetSize(std::int64_t newSize) {
    if (::ftruncate(fd_, static_cast<off_t>(newSize)) != 0) throw EStreamError("Stream size error");
    // Keeps the position within the new size, as the memory stream does.
    if (Position() > newSize) Seek(newSize, soBeginning);
}

}  // namespace rtl

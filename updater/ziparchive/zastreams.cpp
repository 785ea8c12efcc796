/*
 * Implements the byte streams the archiver reads and writes: a base class whose size, exact-read,
 * exact-write and copy helpers rest only on the virtual Read, Write and Seek; a stream over a
 * POSIX file descriptor; and a growable in-memory stream. For regular files the file stream keeps
 * its own offset in position_ and uses pread and pwrite, so seeks need no system call. Pipes and
 * devices leave position_ negative and use read, write and lseek on the descriptor's own offset.
 * Read-only regular files also serve small reads from a 64 KiB read-ahead buffer. Writes and size
 * changes first report a step to the commit journal.
 */
#include "updater/ziparchive/zastreams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "updater/ziparchive/zajournal.h"

namespace ziparchive {

namespace {

// Appends the system message for errnum, as in "Stream seek error: Invalid argument"; an errnum of
// 0 leaves the text bare.
std::string withErrno(const std::string& text, int errnum) {
  return errnum != 0 ? text + ": " + std::strerror(errnum) : text;
}

}  // namespace

// Finds the end by seeking there, then returns to the saved position, so the caller's position
// survives the call.
int64_t TZAStream::Size() {
  int64_t here = Seek(0, soCurrent);
  int64_t end = Seek(0, soEnd);
  Seek(here, soBeginning);
  return end;
}

// A short read becomes an exception carrying lastError_, which Read set; a count of 0 or less
// reads nothing and never throws.
void TZAStream::ReadBuffer(void* buffer, int64_t count) {
  if (count > 0 && Read(buffer, count) != count) throw EZAStreamError(withErrno("Stream read error", lastError_), lastError_);
}

void TZAStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count > 0 && Write(buffer, count) != count) throw EZAStreamError(withErrno("Stream write error", lastError_), lastError_);
}

// A count of 0 means the whole source: it is rewound and its full size copied. Otherwise count
// bytes are copied from the source's current position in chunks of at most 1 MiB, so 2.5 MiB goes
// as 1, 1 and 0.5 MiB. A short read or write throws, so a positive count returns unchanged.
int64_t TZAStream::CopyFrom(TZAStream& source, int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  constexpr int64_t kChunk = 1 << 20;
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min(count, kChunk)));
  int64_t done = 0;
  while (done < count) {
    int64_t n = std::min(count - done, kChunk);
    source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    done += n;
  }
  return done;
}

TZAFileStream::TZAFileStream(const std::string& fileName, uint16_t mode, unsigned permissions)
    : fileName_(fileName) {
  // O_CLOEXEC keeps the descriptor out of programs started with exec.
  int flags = O_CLOEXEC;
  // fmCreate is compared as a whole value; any other mode uses only its low two bits for the
  // access kind, and the bits above them are ignored here.
  if (mode == fmCreate) {
    flags |= O_RDWR | O_CREAT | O_TRUNC;
  } else {
    switch (mode & 0x3) {
      case fmOpenWrite: flags |= O_WRONLY; break;
      case fmOpenReadWrite: flags |= O_RDWR; break;
      default: flags |= O_RDONLY; break;
    }
  }
  do {
    fd_ = ::open(fileName.c_str(), flags, static_cast<mode_t>(permissions));
  } while (fd_ < 0 && errno == EINTR);
  // errno is saved first, because building the message can change it.
  if (fd_ < 0) {
    int err = errno;
    throw EZAStreamError(withErrno((mode == fmCreate ? "Cannot create file \"" : "Cannot open file \"") + fileName + "\"", err), err);
  }
  struct stat st {};
  const bool known = ::fstat(fd_, &st) == 0;
  // open succeeds on a directory with O_RDONLY, so that case is rejected here with EISDIR after
  // closing the descriptor.
  if (known && S_ISDIR(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    throw EZAStreamError(withErrno("Cannot open file \"" + fileName + "\"", EISDIR), EISDIR);
  }
  // Devices and pipes keep the descriptor's offset, and so their seek errors.
  if (known && S_ISREG(st.st_mode)) {
    // Only here does position_ become non-negative, which switches Read, Write and Seek to pread,
    // pwrite and the stream's own offset.
    position_ = 0;
    // Read-ahead only for files opened purely for reading, so buffered bytes cannot go stale
    // through writes made on this stream.
    readAhead_ = mode != fmCreate && (mode & 0x3) == fmOpenRead;
  }
}

// The descriptor is closed on destruction only when ownsHandle is set.
TZAFileStream::TZAFileStream(int fd, bool ownsHandle, const std::string& fileName)
    : fd_(fd), owns_(ownsHandle), fileName_(fileName) {}

TZAFileStream::~TZAFileStream() {
  if (owns_ && fd_ >= 0) ::close(fd_);
}

namespace {

// Moves count bytes with one transfer call after another, retrying on EINTR; stops at the end or an error.
template <class Buffer, class Transfer>
int64_t transferAll(Buffer* p, int64_t count, int& lastError, Transfer transfer) {
  // lastError is cleared first, so after a call it is nonzero only when this call failed.
  lastError = 0;
  int64_t done = 0;
  while (done < count) {
    // Each call moves at most 1 GiB; the loop asks again for the rest.
    ssize_t n = transfer(p + done, static_cast<size_t>(std::min<int64_t>(count - done, 1 << 30)));
    if (n < 0) {
      if (errno == EINTR) continue;
      lastError = errno;
      break;
    }
    // A zero-byte transfer means end of file for reads; the count done so far is returned.
    if (n == 0) break;
    done += n;
  }
  return done;
}

}  // namespace

int64_t TZAFileStream::Read(void* buffer, int64_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  if (position_ < 0)
    return transferAll(p, count, lastError_, [this](uint8_t* q, size_t n) { return ::read(fd_, q, n); });
  // readAt reads at position_ with pread and advances position_ by each amount read.
  auto readAt = [this](uint8_t* q, int64_t n) {
    return transferAll(q, n, lastError_, [this](uint8_t* r, size_t k) {
      const ssize_t got = ::pread(fd_, r, k, static_cast<off_t>(position_));
      if (got > 0) position_ += got;
      return got;
    });
  };
  if (!readAhead_) return readAt(p, count);
  constexpr int64_t kAhead = 64 * 1024;
  lastError_ = 0;
  int64_t done = 0;
  while (done < count) {
    // from is where position_ falls inside the buffered window that starts at aheadAt_; outside
    // the window it is negative or too large.
    const int64_t from = position_ - aheadAt_;
    if (from >= 0 && from < static_cast<int64_t>(ahead_.size())) {
      const int64_t n = std::min(count - done, static_cast<int64_t>(ahead_.size()) - from);
      std::memcpy(p + done, ahead_.data() + from, static_cast<size_t>(n));
      position_ += n;
      done += n;
      continue;
    }
    // A large read goes straight to the caller.
    if (count - done >= kAhead) return done + readAt(p + done, count - done);
    // The buffer is filled from position_; readAt moves position_ past it, so position_ is put
    // back to aheadAt_ and the next turn copies the bytes out. A 10-byte read at 100 fills from
    // 100, resets to 100, then copies 10 bytes, ending at 110.
    ahead_.resize(static_cast<size_t>(kAhead));
    aheadAt_ = position_;
    const int64_t got = readAt(ahead_.data(), kAhead);
    position_ = aheadAt_;
    // The buffer shrinks to what was read; at end of file it becomes empty and the loop ends with
    // a short count.
    ahead_.resize(static_cast<size_t>(got));
    if (got == 0) break;
  }
  return done;
}

int64_t TZAFileStream::Write(const void* buffer, int64_t count) {
  // Only a write that moves bytes is reported to the journal.
  if (count > 0) TZACommitJournal::Step("write");
  auto* p = static_cast<const uint8_t*>(buffer);
  if (position_ < 0)
    return transferAll(p, count, lastError_, [this](const uint8_t* q, size_t n) { return ::write(fd_, q, n); });
  return transferAll(p, count, lastError_, [this](const uint8_t* q, size_t n) {
    const ssize_t r = ::pwrite(fd_, q, n, static_cast<off_t>(position_));
    if (r > 0) position_ += r;
    return r;
  });
}

// For regular files, soBeginning and soCurrent only move position_, even past the end; soEnd asks
// lseek for the end and stores the result.
int64_t TZAFileStream::Seek(int64_t offset, TZASeekOrigin origin) {
  if (position_ >= 0 && origin != soEnd) {
    const int64_t target = origin == soBeginning ? offset : position_ + offset;
    // A target before the start throws EINVAL and leaves position_ unchanged.
    if (target < 0) throw EZAStreamError(withErrno("Stream seek error", EINVAL), EINVAL);
    position_ = target;
    return position_;
  }
  int whence = origin == soBeginning ? SEEK_SET : (origin == soCurrent ? SEEK_CUR : SEEK_END);
  off_t r = ::lseek(fd_, static_cast<off_t>(offset), whence);
  if (r < 0) {
    int err = errno;
    throw EZAStreamError(withErrno("Stream seek error", err), err);
  }
  if (position_ >= 0) position_ = r;
  return r;
}

// fstat gives the size without moving any offset.
int64_t TZAFileStream::Size() {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    int err = errno;
    throw EZAStreamError(withErrno("Stream size error", err), err);
  }
  return st.st_size;
}

void TZAFileStream::SetSize(int64_t size) {
  TZACommitJournal::Step("size");
  // Buffered bytes may lie beyond the new end, so the read-ahead is dropped.
  ahead_.clear();
  if (size < 0 || ::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    int err = size < 0 ? EINVAL : errno;
    throw EZAStreamError(withErrno("Stream size error", err), err);
  }
  // Shrinking to 10 from position 50 moves the position to 10.
  if (Position() > size) Seek(size, soBeginning);
}

// A failed fsync is reported through the result and lastError_, not by an exception.
bool TZAFileStream::Flush() {
  lastError_ = 0;
  if (::fsync(fd_) != 0) {
    lastError_ = errno;
    return false;
  }
  return true;
}

int64_t TZAMemoryStream::Read(void* buffer, int64_t count) {
  lastError_ = 0;
  int64_t size = Size();
  // A position at or past the end, or a count of 0 or less, reads 0 bytes.
  if (count <= 0 || position_ >= size) return 0;
  int64_t n = std::min(count, size - position_);
  std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int64_t TZAMemoryStream::Write(const void* buffer, int64_t count) {
  lastError_ = 0;
  if (count <= 0) return 0;
  int64_t end = position_ + count;
  // Writing past the end grows the data; a gap left by seeking past the end is zero-filled by
  // resize.
  if (end > Size()) {
    // Capacity at least doubles, so repeated small appends rarely reallocate: capacity 100 and a
    // new end of 150 reserves 200.
    if (data_.capacity() < static_cast<size_t>(end)) data_.reserve(std::max<size_t>(static_cast<size_t>(end), data_.capacity() * 2));
    data_.resize(static_cast<size_t>(end));
  }
  std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
  position_ = end;
  return count;
}

// Seeking past the end is allowed; the data grows only when written.
int64_t TZAMemoryStream::Seek(int64_t offset, TZASeekOrigin origin) {
  int64_t base = origin == soBeginning ? 0 : (origin == soCurrent ? position_ : Size());
  int64_t target = base + offset;
  if (target < 0) throw EZAStreamError("Stream seek error", EINVAL);
  position_ = target;
  return position_;
}

void TZAMemoryStream::SetSize(int64_t size) {
  if (size < 0) throw EZAStreamError("Stream size error", EINVAL);
  data_.resize(static_cast<size_t>(size));
  if (position_ > size) position_ = size;
}

void TZAMemoryStream::Clear() {
  data_.clear();
  // Unlike SetSize(0), this also asks to release the memory.
  data_.shrink_to_fit();
  position_ = 0;
}

}  // namespace ziparchive

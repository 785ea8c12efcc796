/*
 * Implements the commit's lock and the proof that the archive is unchanged. A snapshot records a
 * file's device, inode, size, times and a CRC-32 of its last bytes, and the lock compares a fresh
 * snapshot with the one taken when the archive was opened. The constructor opens the file
 * read-write, gives up the archiver's read lock, waits for a write lock and then checks the
 * snapshot. Any refusal closes the descriptor, takes the read lock back and throws code 36. The
 * destructor records the archive as the commit left it and restores the read locks before closing,
 * and CheckWritten rechecks the name, size and tail after the write.
 */
#include "updater/ziparchive/zaarchivelock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cerrno>
#include <cstring>

#include "platform/files.h"
#include "updater/ziparchive/zacrc32.h"
#include "updater/ziparchive/zaexcept.h"
#include "updater/ziparchive/zajournal.h"
#include "updater/ziparchive/zastreams.h"

namespace ziparchive {

namespace {

constexpr int64_t kEndBytes = 8192;  // the last bytes a snapshot keeps the CRC-32 of

}  // namespace

// Returns an untaken snapshot for a negative descriptor, a failed fstat, a file that is not
// regular, or a tail that cannot be read; Taken is set only on the last step, so the defaulted ==
// never matches a half-filled snapshot.
TZAArchiveSnapshot TZAArchiveSnapshot::Of(int fd) {
  TZAArchiveSnapshot s;
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return s;
  s.Device = uint64_t(st.st_dev);
  s.Inode = uint64_t(st.st_ino);
  s.Size = int64_t(st.st_size);
  s.ModifiedSec = int64_t(st.st_mtim.tv_sec);
  s.ModifiedNsec = int64_t(st.st_mtim.tv_nsec);
  s.ChangedSec = int64_t(st.st_ctim.tv_sec);
  s.ChangedNsec = int64_t(st.st_ctim.tv_nsec);
  uint8_t end[kEndBytes];
  // For a 100-byte file n is 100 and the read starts at offset 0; for a 1 MiB file only the last
  // 8192 bytes are read.
  const int64_t n = std::min(s.Size, kEndBytes);
  if (!platform::ReadAllAt(fd, end, size_t(n), off_t(s.Size - n))) return TZAArchiveSnapshot{};
  s.EndCrc = UpdateCrc32Long(0xFFFFFFFFu, end, uint32_t(n)) ^ 0xFFFFFFFFu;
  s.Taken = true;
  return s;
}

TZAArchiveSnapshot TZAArchiveSnapshot::Of(TZAStream* stream) {
  // Only file streams have a descriptor; any other stream gives an untaken snapshot, and the lock
  // then skips its comparison.
  const auto* file = dynamic_cast<const TZAFileStream*>(stream);
  return file != nullptr ? Of(file->Handle()) : TZAArchiveSnapshot{};
}

int TZAArchiveLock::WaitMilliseconds = 5000;

// l_start and l_len stay zero, which with SEEK_SET covers the whole file however it grows. An OFD
// lock belongs to the open file description, so two descriptors in one process conflict as two
// processes would.
int TZAArchiveLock::LockWhole(int fd, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return 1;
  return errno == EAGAIN || errno == EACCES ? 0 : -1;
}

int TZAArchiveLock::LockWaiting(int fd, short type) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitMilliseconds);
  // Tries first and checks the deadline after each try, so even a zero wait gets one attempt;
  // pauses run 2, 4, 8, 16, 32 ms, then 50 ms each. A -1 returns at once.
  auto pause = std::chrono::milliseconds(2);
  for (;;) {
    const int locked = LockWhole(fd, type);
    if (locked != 0 || std::chrono::steady_clock::now() >= deadline) return locked;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

TZAArchiveLock::TZAArchiveLock(const std::string& archive, TZAArchiveSnapshot& openedAs,
                               const TZABaseArchiver* owner, int readLocked)
    : archive_(archive), openedAs_(openedAs), readLocked_(readLocked) {
  // Builds the exception rather than throwing it, so each caller throws it and the descriptor is
  // closed first.
  auto refuse = [&](const std::string& why, int err) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // The archiver keeps reading what it opened.
    if (readLocked_ >= 0) LockWhole(readLocked_, F_RDLCK);
    EZAException e = EZAException::CreateForCodeFmt(36, owner, {archive});
    if (!why.empty()) e.AppendDetail(why);
    if (err != 0) e.AppendDetail(std::strerror(err));
    return e;
  };
  fd_ = platform::OpenFileOnly(archive, O_RDWR);
  if (fd_ < 0) {
    // kNotAFile has no errno of its own, so EINVAL is reported in its place.
    const int err = fd_ == platform::kNotAFile ? EINVAL : errno;
    fd_ = -1;
    throw refuse("", err);
  }
  // Its own read lock would hold the commit back; another commit that gets in meanwhile
  // changes the archive, which the check below sees.
  if (readLocked_ >= 0) LockWhole(readLocked_, F_UNLCK);
  TZACommitJournal::Step("locking");
  // A result of -1 leaves held_ false and the commit goes on without a lock, as the header
  // describes for file systems without locks.
  const int locked = LockWaiting(fd_, F_WRLCK);
  if (locked == 0) throw refuse("another commit is writing it, or a reader holds it", 0);
  held_ = locked == 1;
  // Written or replaced since its directory was read: a commit from that directory would
  // drop what the other writer put there.
  if (openedAs.Taken && !(TZAArchiveSnapshot::Of(fd_) == openedAs)) {
    throw refuse("it changed since it was opened: open it again and redo the change", 0);
  }
}

TZAArchiveLock::~TZAArchiveLock() {
  if (fd_ < 0) return;
  // openedAs_ refers to the caller's snapshot, so the next commit from the same open compares
  // against the archive as this one left it.
  openedAs_ = TZAArchiveSnapshot::Of(fd_);
  // Down to a read lock first, so that no commit gets in before the archiver's own is back.
  if (held_ && readLocked_ >= 0) {
    // Both are read locks and compatible, so the archiver regains its lock before close() drops
    // the write lock on fd_.
    LockWhole(fd_, F_RDLCK);
    LockWhole(readLocked_, F_RDLCK);
  }
  ::close(fd_);
}

void TZAArchiveLock::CheckWritten(int64_t size, const std::vector<uint8_t>& end, const TZABaseArchiver* owner) const {
  struct stat byName {}, open {};
  std::string why;
  // A different device or inode under the name means the file was replaced; the size and the
  // written tail must then match exactly.
  if (::stat(archive_.c_str(), &byName) != 0 || ::fstat(fd_, &open) != 0 || byName.st_dev != open.st_dev ||
      byName.st_ino != open.st_ino) {
    why = "another file was put in its place while the change was written";
  } else if (int64_t(open.st_size) != size) {
    why = "another program wrote to it while the change was written";
  } else {
    std::vector<uint8_t> there(end.size());
    if (!platform::ReadAllAt(fd_, there.data(), there.size(), off_t(size - int64_t(end.size()))) || there != end) {
      why = "another program wrote to it while the change was written";
    }
  }
  if (why.empty()) return;
  throw EZAException::CreateForCodeFmt(36, owner, {archive_}).AppendDetail(why + "; it may not be whole");
}

}  // namespace ziparchive

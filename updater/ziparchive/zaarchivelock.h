#pragma once
// What a commit holds while it writes an archive file: a write lock on it (an open file
// description lock, so that two commits, in one process or two, never write at once, and no
// reader reads it half-written), and the proof that the archive is still the one whose
// directory was read at the open. Readers hold a read lock on the archive they opened.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ziparchive {

class TZABaseArchiver;
class TZAStream;

// The archive file as it stood: which file, its size and times, and a CRC-32 of its last
// bytes (the end of its directory and the end record).
struct TZAArchiveSnapshot {
  bool Taken = false;
  uint64_t Device = 0, Inode = 0;
  int64_t Size = 0;
  int64_t ModifiedSec = 0, ModifiedNsec = 0, ChangedSec = 0, ChangedNsec = 0;
  uint32_t EndCrc = 0;

  // Not taken for a stream that is no file, or when the file cannot be read.
  static TZAArchiveSnapshot Of(int fd);
  static TZAArchiveSnapshot Of(TZAStream* stream);
  bool operator==(const TZAArchiveSnapshot&) const = default;
};

class TZAArchiveLock {
 public:
  // Opens the archive and locks it, waiting a few seconds for readers and another commit to
  // end. readLocked: the descriptor through which the archiver read it, whose read lock is
  // given up meanwhile (-1 for none). Code 36 when the wait ends, or when it is no longer the
  // file read at the open (openedAs): written to, or replaced, since. A file system without
  // locks goes without (Held() false).
  TZAArchiveLock(const std::string& archive, TZAArchiveSnapshot& openedAs, const TZABaseArchiver* owner,
                 int readLocked = -1);
  // The archive as the commit leaves it becomes openedAs; the read lock comes back; then the
  // write lock goes.
  ~TZAArchiveLock();
  // After the commit wrote the archive: the name still gives the file locked, of the size
  // written, ending with the bytes written. Code 36 otherwise: another program wrote it or
  // put another file in its place meanwhile.
  void CheckWritten(int64_t size, const std::vector<uint8_t>& end, const TZABaseArchiver* owner) const;
  TZAArchiveLock(const TZAArchiveLock&) = delete;
  TZAArchiveLock& operator=(const TZAArchiveLock&) = delete;

  const std::string& Archive() const { return archive_; }
  int Fd() const { return fd_; }
  bool Held() const { return held_; }

  // Takes a lock of the type (F_RDLCK or F_WRLCK) on the whole file for this open file
  // description. 1: taken; 0: another holds one; -1: the file system has no locks (errno).
  static int LockWhole(int fd, short type);
  // The same, waiting up to WaitMilliseconds for the other holder: 1, 0 (still held) or -1.
  static int LockWaiting(int fd, short type);
  static int WaitMilliseconds;

 private:
  std::string archive_;
  TZAArchiveSnapshot& openedAs_;
  int fd_ = -1;
  int readLocked_ = -1;
  bool held_ = false;
};

}  // namespace ziparchive

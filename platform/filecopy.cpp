#include "platform/filecopy.h"

#include "platform/errortext.h"
#include "platform/files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <vector>

namespace platform {
namespace {

constexpr char kTempPrefix[] = ".quillomet-";
// In-kernel copies go in large steps; read/write through a smaller buffer. Progress is
// reported after each step.
constexpr std::size_t kChunk = 8 << 20;
constexpr std::size_t kBuffer = 1 << 20;

CopyResult Failure(int error, CopySide side = CopySide::Target) {
  CopyResult r;
  r.error = error;
  r.message = SystemErrorText(error);
  r.side = side;
  return r;
}

std::string FolderOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool ReadWriteAll(int in, int out, std::uint64_t& done, std::uint64_t total,
                  const CopyProgress& progress, bool& cancelled, CopySide& side) {
  std::vector<char> buf(kBuffer);
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      side = CopySide::Source;
      return false;
    }
    if (n == 0) return true;
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(out, buf.data() + off, static_cast<std::size_t>(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        side = CopySide::Target;
        return false;
      }
      off += w;
    }
    done += static_cast<std::uint64_t>(n);
    if (progress && !progress(done, total)) {
      cancelled = true;
      return false;
    }
  }
}

// copy_file_range until end of file. Where the kernel or the file systems refuse it, or it
// fails, read/write goes on from there: it tells which side a failure comes from.
bool CopyData(int in, int out, std::uint64_t total, const CopyProgress& progress, bool& cancelled,
              CopySide& side) {
  std::uint64_t done = 0;
  // A file is copied as long as it was when opened; only an empty one is read to its end
  // (some file systems show contents behind a size of 0).
  while (total == 0 || done < total) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kChunk, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ReadWriteAll(in, out, done, total, progress, cancelled, side);
    }
    if (n == 0) {
      // Some file systems (procfs-like) report nothing through copy_file_range.
      if (done == 0 && total > 0) return ReadWriteAll(in, out, done, total, progress, cancelled, side);
      return true;
    }
    done += static_cast<std::uint64_t>(n);
    if (progress && !progress(done, total)) {
      cancelled = true;
      return false;
    }
  }
  return true;
}

// Copies [from, to) at the same offsets, through the kernel while it takes it, with progress
// after every chunk. False with errno set on failure (or `cancelled`); `short_` is set when
// the source ended before `to`.
bool CopyRange(int in, int out, off_t from, off_t to, bool& inKernel, std::vector<char>& buf, bool& short_,
               std::uint64_t total, const CopyProgress& progress, bool& cancelled, CopySide& side) {
  off_t inOff = from, outOff = from;
  auto advanced = [&] {
    if (!progress || progress(static_cast<std::uint64_t>(inOff), total)) return true;
    cancelled = true;
    return false;
  };
  while (inOff < to) {
    const std::size_t want = static_cast<std::size_t>(std::min<off_t>(to - inOff, static_cast<off_t>(kChunk)));
    if (inKernel) {
      const ssize_t n = ::copy_file_range(in, &inOff, out, &outOff, want, 0);
      if (n > 0) {
        if (!advanced()) return false;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // Refused, failed (read/write then tells which side) or nothing through it (procfs-like).
      inKernel = false;
      continue;
    }
    if (buf.empty()) buf.resize(kBuffer);
    const ssize_t n = ::pread(in, buf.data(), std::min(want, buf.size()), inOff);
    if (n < 0) {
      if (errno == EINTR) continue;
      side = CopySide::Source;
      return false;
    }
    if (n == 0) {
      short_ = true;
      return true;
    }
    for (ssize_t off = 0; off < n;) {
      const ssize_t w = ::pwrite(out, buf.data() + off, static_cast<std::size_t>(n - off), outOff + off);
      if (w < 0) {
        if (errno == EINTR) continue;
        side = CopySide::Target;
        return false;
      }
      off += w;
    }
    inOff += n;
    outOff += n;
    if (!advanced()) return false;
  }
  return true;
}

// A file with holes: only its data segments are copied, at their offsets, and the size is set
// at the end, so the holes stay holes in the target.
bool CopySparse(int in, int out, std::uint64_t total, const CopyProgress& progress, bool& cancelled,
                CopySide& side) {
  const off_t end = static_cast<off_t>(total);
  bool inKernel = true, short_ = false;
  off_t written = 0;  // the target's size so far
  std::vector<char> buf;
  for (off_t pos = 0; pos < end && !short_;) {
    const off_t data = ::lseek(in, pos, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // only a hole up to the end
      side = CopySide::Source;
      return false;
    }
    if (data >= end) break;
    off_t hole = ::lseek(in, data, SEEK_HOLE);
    if (hole < 0) {
      side = CopySide::Source;
      return false;
    }
    hole = std::min(hole, end);
    if (!CopyRange(in, out, data, hole, inKernel, buf, short_, total, progress, cancelled, side)) return false;
    pos = hole;
    if (!short_) written = hole;
  }
  // Only a trailing hole (or a source that ended early) leaves the target short of its size; a
  // size set to what it already is still waits on the file's writeback.
  if ((short_ || written < end) && ::ftruncate(out, end) != 0) {
    side = CopySide::Target;
    return false;
  }
  if (progress && !progress(total, total)) {  // a trailing hole ends the file
    cancelled = true;
    return false;
  }
  return true;
}

// Fewer blocks than the size takes: holes (or a compressing file system, where looking for
// holes costs two calls).
bool HasHoles(const struct stat& st) {
  return st.st_size > 0 && static_cast<std::uint64_t>(st.st_blocks) * 512 < static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

bool IsCopyTempName(const std::string& name) {
  static_assert(sizeof kTempSuffix == sizeof kLinkTempSuffix);
  const std::size_t pre = sizeof kTempPrefix - 1, suf = sizeof kTempSuffix - 1;
  if (name.size() != pre + 6 + suf) return false;
  // The six ASCII letters and digits MakeTemp draws, whatever the locale.
  for (std::size_t i = pre; i < pre + 6; ++i) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return name.compare(0, pre, kTempPrefix) == 0 &&
         (name.compare(name.size() - suf, suf, kTempSuffix) == 0 ||
          name.compare(name.size() - suf, suf, kLinkTempSuffix) == 0);
}

int MakeTemp(int dirfd, const char* suffix, std::string& name, TempNotes* notes,
             const std::function<int(const char*)>& make) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 random{std::random_device{}() ^ static_cast<std::uint64_t>(::getpid())};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::uint64_t bits = random();
    name = kTempPrefix;
    for (int i = 0; i < 6; ++i, bits >>= 6) name += kChars[bits % 62];
    name += suffix;
    struct stat st;
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;  // another file's name
    if (notes) notes->Noting(dirfd, name);
    const int made = make(name.c_str());
    if (made >= 0 || errno != EEXIST) {
      const int error = errno;
      if (made < 0 && notes) notes->Gone(dirfd, name);
      errno = error;
      return made;
    }
    if (notes) notes->Gone(dirfd, name);  // made by someone else meanwhile: not ours
  }
  errno = EEXIST;
  return -1;
}

namespace {

bool SameState(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec && a.st_ino == b.st_ino;
}

// A temp file of our own pattern, created in dirfd without following links.
int CreateTemp(int dirfd, std::string& name, TempNotes* notes) {
  return MakeTemp(dirfd, kTempSuffix, name, notes, [dirfd](const char* n) {
    return ::openat(dirfd, n, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  });
}

// Sets the times again while the file's modification time is not the one wanted, for a
// short while (the late close comes within milliseconds; a loaded machine may take longer).
// A time cut to the file system's step (two seconds at most) is the one wanted.
void KeepModificationTime(int dirfd, const std::string& name, const struct timespec times[2]) {
  for (int look = 0; look < 50; ++look) {
    struct stat now;
    if (::fstatat(dirfd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return;
    const long long apart = static_cast<long long>(now.st_mtim.tv_sec) - times[1].tv_sec;
    if (apart >= -2 && apart <= 2) return;
    if (::utimensat(dirfd, name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return;
    ::usleep(20000);
  }
}

}  // namespace

CopyResult CopyFileReplacing(const std::string& source, const std::string& target,
                             const CopyProgress& progress) {
  const auto slash = target.find_last_of('/');
  Fd dir{::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd < 0) return Failure(errno);
  return CopyFileInto(source, dir.fd, slash == std::string::npos ? target : target.substr(slash + 1), progress);
}

CopyResult CopyFileInto(const std::string& source, int dirfd, const std::string& name,
                        const CopyProgress& progress) {
  // The source's folder as named; its last name is opened without following a link.
  const auto slash = source.find_last_of('/');
  Fd folder{::open(FolderOf(source).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (folder.fd < 0) return Failure(errno, CopySide::Source);
  return CopyFileInto(folder.fd, slash == std::string::npos ? source : source.substr(slash + 1), dirfd, name,
                      progress);
}

CopyResult CopyFileInto(int sourceDir, const std::string& sourceName, int dirfd, const std::string& name,
                        const CopyProgress& progress) {
  StagedCopy staged;
  CopyResult r = StageCopyInto(sourceDir, sourceName, dirfd, name, progress, staged);
  return r.ok ? CommitCopy(staged) : r;
}

CopyResult StageCopyInto(int sourceDir, const std::string& sourceName, int dirfd, const std::string& name,
                         const CopyProgress& progress, StagedCopy& staged, TempNotes* notes) {
  // O_NONBLOCK so that a FIFO does not block the open; only regular files are copied, and a
  // link is never read through (ELOOP).
  Fd in{::openat(sourceDir, sourceName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW)};
  if (in.fd < 0) return Failure(errno, CopySide::Source);
  struct stat st;
  if (::fstat(in.fd, &st) != 0) return Failure(errno, CopySide::Source);
  if (S_ISDIR(st.st_mode)) return Failure(EISDIR, CopySide::Source);
  if (!S_ISREG(st.st_mode)) return Failure(EINVAL, CopySide::Source);  // O_NONBLOCK does nothing to a regular file

  std::string temp;
  Fd out{CreateTemp(dirfd, temp, notes)};
  if (out.fd < 0) return Failure(errno);

  auto fail = [&](int error, CopySide side = CopySide::Target) {
    ::close(out.release());
    ::unlinkat(dirfd, temp.c_str(), 0);
    if (notes) notes->Gone(dirfd, temp);
    return Failure(error, side);
  };

  // The copy holds the source as it was from one look to the next; a source that changed in
  // between (a file still being written) is copied again.
  for (int attempt = 1;; ++attempt) {
    bool cancelled = false;
    CopySide side = CopySide::Target;
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    if (!(HasHoles(st) ? CopySparse(in.fd, out.fd, size, progress, cancelled, side)
                       : CopyData(in.fd, out.fd, size, progress, cancelled, side)))
      return fail(cancelled ? ECANCELED : errno, cancelled ? CopySide::None : side);
    struct stat after;
    if (::fstat(in.fd, &after) != 0) return fail(errno, CopySide::Source);
    if (SameState(st, after)) break;
    if (attempt == kCopyTries) {
      CopyResult r = fail(EAGAIN, CopySide::Source);
      r.changed = true;
      return r;
    }
    st = after;
    if (::lseek(in.fd, 0, SEEK_SET) != 0) return fail(errno, CopySide::Source);
    if (::ftruncate(out.fd, 0) != 0 || ::lseek(out.fd, 0, SEEK_SET) != 0) return fail(errno);
  }
  // The set-id bits go only with the source's owner and group: a copy owned by someone else
  // must not run as them.
  mode_t mode = st.st_mode & 07777;
  if (mode & (S_ISUID | S_ISGID)) {
    struct stat made;
    if (::fstat(out.fd, &made) != 0) return fail(errno);
    if (made.st_uid != st.st_uid) mode &= ~S_ISUID;
    if (made.st_gid != st.st_gid) mode &= ~S_ISGID;
  }
  // File systems without POSIX modes (SMB shares served by gvfs) refuse them; the copy stands.
  bool posixModes = true;
  if (::fchmod(out.fd, mode) != 0) {
    if (errno != EOPNOTSUPP && errno != ENOSYS) return fail(errno);
    posixModes = false;
  }
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(out.fd, times) != 0) return fail(errno);
  staged.fd = out.release();
  staged.dirfd = dirfd;
  staged.temp = std::move(temp);
  staged.name = name;
  staged.times[0] = times[0];
  staged.times[1] = times[1];
  staged.posixModes = posixModes;
  return CopyResult{true, 0, {}, false};
}

CopyResult CommitCopy(const StagedCopy& staged) {
  auto fail = [&](int error) {
    ::unlinkat(staged.dirfd, staged.temp.c_str(), 0);
    return Failure(error);
  };
  // The data are on the device before the name points to them: a write the device refused
  // shows here, and the old target stays. A file system with nothing to flush says EINVAL.
  int flushed = 0;
  while (staged.flush && (flushed = ::fdatasync(staged.fd)) != 0 && errno == EINTR) {
  }
  if (flushed != 0 && errno != EINVAL && errno != ENOSYS) {
    const int e = errno;
    ::close(staged.fd);
    return fail(e);
  }
  if (::close(staged.fd) != 0 && errno != EINTR) return fail(errno);
  // Those without POSIX modes write the data at close, which dates the file again: its times
  // are set once more.
  if (!staged.posixModes && ::utimensat(staged.dirfd, staged.temp.c_str(), staged.times, 0) != 0) return fail(errno);
  // renameat replaces whatever the name holds (a link included) without following it.
  if (::renameat(staged.dirfd, staged.temp.c_str(), staged.dirfd, staged.name.c_str()) != 0) return fail(errno);
  // Their close reaches the server after close() has returned and may date the file once
  // more after the times above: a date that did not hold is set again.
  if (!staged.posixModes) KeepModificationTime(staged.dirfd, staged.name, staged.times);
  return CopyResult{true, 0, {}, false};
}

bool ReadBackTime(int dirfd, const struct timespec& set, struct timespec& got, TempNotes* notes) {
  std::string temp;
  Fd out{CreateTemp(dirfd, temp, notes)};
  if (out.fd < 0) return false;
  const struct timespec times[2] = {set, set};
  bool ok = ::futimens(out.fd, times) == 0 && ::close(out.release()) == 0;
  struct stat st;
  ok = ok && ::fstatat(dirfd, temp.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (ok) got = st.st_mtim;
  ::unlinkat(dirfd, temp.c_str(), 0);
  if (notes) notes->Gone(dirfd, temp);
  return ok;
}

}  // namespace platform

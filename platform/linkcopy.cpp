#include "platform/linkcopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <random>

#include "platform/errortext.h"

namespace platform {
namespace {

LinkCopyResult Failure(int error, CopySide side, LinkOutcome outcome = LinkOutcome::Failed) {
  LinkCopyResult r;
  r.outcome = outcome;
  r.result.error = error;
  r.result.message = SystemErrorText(error);
  r.result.side = side;
  return r;
}

// The text of a link; false with errno.
bool ReadLink(int dirfd, const std::string& name, std::string& text) {
  char buf[PATH_MAX + 1];
  const ssize_t n = ::readlinkat(dirfd, name.c_str(), buf, sizeof buf);
  if (n < 0) return false;
  if (static_cast<std::size_t>(n) >= sizeof buf) {
    errno = ENAMETOOLONG;
    return false;
  }
  text.assign(buf, static_cast<std::size_t>(n));
  return true;
}

// Errors of symlinkat that say the file system has no links (vfat, exfat, some FUSE ones).
bool NoLinksHere(int error) { return error == EPERM || error == EOPNOTSUPP || error == ENOSYS; }

}  // namespace

LinkCopyResult CopyLinkInto(int sourceDir, const std::string& sourceName, int dirfd, const std::string& name) {
  std::string text;
  struct stat source;
  if (::fstatat(sourceDir, sourceName.c_str(), &source, AT_SYMLINK_NOFOLLOW) != 0)
    return Failure(errno, CopySide::Source);
  if (!S_ISLNK(source.st_mode)) return Failure(EINVAL, CopySide::Source);  // replaced meanwhile
  if (!ReadLink(sourceDir, sourceName, text)) return Failure(errno, CopySide::Source);

  struct stat there;
  const bool present = ::fstatat(dirfd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0;
  if (!present && errno != ENOENT) return Failure(errno, CopySide::Target);
  if (present && !S_ISLNK(there.st_mode)) return LinkCopyResult{LinkOutcome::Kept, {true, 0, {}, false, CopySide::None}};
  if (present) {
    std::string old;
    if (ReadLink(dirfd, name, old) && old == text) return LinkCopyResult{LinkOutcome::Same, {true, 0, {}, false, CopySide::None}};
  }

  // A new link goes straight under its name; one in place of another link is made aside and
  // renamed over it, so that the name never stands empty.
  std::string made = name;
  if (present) {
    thread_local std::mt19937_64 random{std::random_device{}() ^ static_cast<std::uint64_t>(::getpid())};
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::uint64_t bits = random();
    made = ".quillomet-";
    for (int i = 0; i < 6; ++i, bits >>= 6) made += kChars[bits % 62];
    made += ".link";
  }
  if (::symlinkat(text.c_str(), dirfd, made.c_str()) != 0) {
    const int error = errno;
    return Failure(error, CopySide::Target, NoLinksHere(error) ? LinkOutcome::NoLinks : LinkOutcome::Failed);
  }
  // The link's own times, where the file system keeps them; the text is what is compared.
  const struct timespec times[2] = {source.st_atim, source.st_mtim};
  ::utimensat(dirfd, made.c_str(), times, AT_SYMLINK_NOFOLLOW);
  if (made != name && ::renameat(dirfd, made.c_str(), dirfd, name.c_str()) != 0) {
    const int error = errno;
    ::unlinkat(dirfd, made.c_str(), 0);
    return Failure(error, CopySide::Target);
  }
  return LinkCopyResult{LinkOutcome::Copied, {true, 0, {}, false, CopySide::None}};
}

}  // namespace platform

#include "platform/linkcopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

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

LinkCopyResult CopyLinkInto(int sourceDir, const std::string& sourceName, int dirfd, const std::string& name,
                            TempNotes* notes) {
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
  const int linked = present ? MakeTemp(dirfd, kLinkTempSuffix, made, notes,
                                       [&](const char* n) { return ::symlinkat(text.c_str(), dirfd, n); })
                            : ::symlinkat(text.c_str(), dirfd, made.c_str());
  if (linked != 0) {
    const int e = errno;
    return Failure(e, CopySide::Target, NoLinksHere(e) ? LinkOutcome::NoLinks : LinkOutcome::Failed);
  }
  // The link's own times, where the file system keeps them; the text is what is compared.
  const struct timespec times[2] = {source.st_atim, source.st_mtim};
  ::utimensat(dirfd, made.c_str(), times, AT_SYMLINK_NOFOLLOW);
  if (made != name) {
    const int renamed = ::renameat(dirfd, made.c_str(), dirfd, name.c_str());
    const int e = errno;
    if (renamed != 0) ::unlinkat(dirfd, made.c_str(), 0);
    if (notes) notes->Gone(dirfd, made);
    if (renamed != 0) return Failure(e, CopySide::Target);
  }
  return LinkCopyResult{LinkOutcome::Copied, {true, 0, {}, false, CopySide::None}};
}

}  // namespace platform

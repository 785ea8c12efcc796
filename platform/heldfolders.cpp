#include "platform/heldfolders.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/beneath.h"

namespace platform {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool Same(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// `fd` when it is the folder `want`; else it is closed and -1 comes back with ENOENT.
int Checked(int fd, const struct stat& want) {
  struct stat st;
  if (fd < 0) return -1;
  if (::fstat(fd, &st) == 0 && Same(st, want)) return fd;
  ::close(fd);
  errno = ENOENT;
  return -1;
}

// Keeps `fd` (from an open that may have failed) in `into` with its stat: 0, or errno with the
// descriptor closed.
int Take(int fd, struct stat& st, int& into) {
  if (fd < 0) return errno;
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  into = fd;
  return 0;
}

}  // namespace

int OpenFolderBelow(int base, const std::string& rel) {
  const int fd = OpenBeneath(base, rel, O_RDONLY | O_DIRECTORY);
  if (fd < 0 && errno == ELOOP) errno = ENOTDIR;  // a link where a folder should be
  return fd;
}

int HeldFolders::OpenRoot(const std::string& path) {
  Close();
  Level root;
  if (const int error = Take(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), root.st, root.fd)) return error;
  levels_.push_back(std::move(root));
  firstOpen_ = 1;
  return 0;
}

int HeldFolders::Enter(const std::string& name) {
  const int parent = Fd();
  if (parent < 0) return errno;
  Level level;
  level.name = name;
  if (const int error = Take(::openat(parent, name.c_str(), kFolderFlags), level.st, level.fd)) return error;
  levels_.push_back(std::move(level));
  // The deepest folders keep their descriptors; the one furthest above is closed meanwhile.
  if (levels_.size() - firstOpen_ > held_) {
    ::close(levels_[firstOpen_].fd);
    levels_[firstOpen_++].fd = -1;
  }
  return 0;
}

void HeldFolders::Leave() {
  if (levels_.size() <= 1) return;
  Level child = std::move(levels_.back());
  levels_.pop_back();
  Level& parent = levels_.back();
  if (parent.fd < 0 && child.fd >= 0) {
    // ".." is never a link; it is the folder left only if nothing moved it meanwhile.
    parent.fd = Checked(::openat(child.fd, "..", kFolderFlags), parent.st);
    if (parent.fd >= 0) firstOpen_ = levels_.size() - 1;
  }
  if (child.fd >= 0) ::close(child.fd);
  if (firstOpen_ > levels_.size()) firstOpen_ = levels_.size();
}

int HeldFolders::Fd() {
  if (levels_.empty()) {
    errno = EBADF;
    return -1;
  }
  Level& deepest = levels_.back();
  if (deepest.fd >= 0) return deepest.fd;
  // Down from the nearest open folder above, one name at a time, each the folder it was.
  std::size_t base = levels_.size() - 1;
  while (levels_[base].fd < 0) --base;  // the root stays open
  int fd = levels_[base].fd;
  for (std::size_t i = base + 1; i < levels_.size(); ++i) {
    const int next = Checked(::openat(fd, levels_[i].name.c_str(), kFolderFlags), levels_[i].st);
    const int error = errno;
    if (fd != levels_[base].fd) ::close(fd);
    if (next < 0) {
      errno = error == ELOOP || error == ENOTDIR ? ENOENT : error;
      return -1;
    }
    fd = next;
  }
  deepest.fd = fd;
  firstOpen_ = levels_.size() - 1;
  return fd;
}

void HeldFolders::Close() {
  for (Level& level : levels_)
    if (level.fd >= 0) ::close(level.fd);
  levels_.clear();
  firstOpen_ = 1;
}

}  // namespace platform

#include "platform/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/files.h"

namespace platform {

namespace {

std::atomic<bool> forcedFallback{false};
std::atomic<bool> noKernelResolution{false};  // openat2 answered ENOSYS or EPERM once

// The components of name, without empty and "." ones; false (errno EXDEV) for an absolute name
// or a ".." component.
bool Components(std::string_view name, std::vector<std::string>& out) {
  if (!name.empty() && name.front() == '/') {
    errno = EXDEV;
    return false;
  }
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view c = name.substr(start, end - start);
    if (c == "..") {
      errno = EXDEV;
      return false;
    }
    if (!c.empty() && c != ".") out.emplace_back(c);
    start = end + 1;
  }
  return true;
}

bool IsLinkAt(int at, const char* name) {
  struct stat st {};
  return ::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// One component below at, never through a link: ELOOP for a link, whatever the flags make of it.
int OpenComponent(int at, const std::string& name, int flags, mode_t mode) {
  const int fd = ::openat(at, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    if (errno == ENOTDIR && IsLinkAt(at, name.c_str())) errno = ELOOP;
    return -1;
  }
  if ((flags & O_PATH) && !(flags & O_DIRECTORY)) {
    // O_PATH with O_NOFOLLOW opens a link itself (with O_DIRECTORY too, a link is ENOTDIR).
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISLNK(st.st_mode)) {
      ::close(fd);
      errno = ELOOP;
      return -1;
    }
  }
  return fd;
}

int WalkBeneath(int root, const std::vector<std::string>& parts, int flags, mode_t mode) {
  if (parts.empty()) return ::openat(root, ".", flags | O_CLOEXEC, mode);
  Fd held;
  int at = root;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const int fd = OpenComponent(at, parts[i], O_PATH | O_DIRECTORY, 0);
    if (fd < 0) return -1;
    if (held.fd >= 0) ::close(held.fd);
    held.fd = at = fd;
  }
  return OpenComponent(at, parts.back(), flags, mode);
}

}  // namespace

bool ForceBeneathFallback(bool force) { return forcedFallback.exchange(force); }

int OpenBeneath(int root, std::string_view name, int flags, mode_t mode) {
  std::vector<std::string> parts;
  if (!Components(name, parts)) return -1;
  if (!forcedFallback.load(std::memory_order_relaxed) && !noKernelResolution.load(std::memory_order_relaxed)) {
    const std::string path = name.empty() ? std::string(".") : std::string(name);
    struct open_how how {};
    how.flags = static_cast<unsigned>(flags | O_CLOEXEC);
    how.mode = ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long opened = ::syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
    if (opened >= 0) return static_cast<int>(opened);
    if (errno != ENOSYS && errno != EPERM) return -1;
    // EPERM is also what a file's own permissions answer: the walk tells which it was.
    const bool refused = errno == EPERM;
    if (!refused) noKernelResolution.store(true, std::memory_order_relaxed);
    const int fd = WalkBeneath(root, parts, flags, mode);
    if (fd >= 0 && refused) noKernelResolution.store(true, std::memory_order_relaxed);
    return fd;
  }
  return WalkBeneath(root, parts, flags, mode);
}

int MakeDirsBeneath(int root, std::string_view name, mode_t mode, bool* made) {
  if (made != nullptr) *made = false;
  std::vector<std::string> parts;
  if (!Components(name, parts)) return -1;
  // A single name is opened by the walk below in one call all the same.
  const int existing = parts.size() == 1 ? (errno = ENOENT, -1) : OpenBeneath(root, name, O_PATH | O_DIRECTORY);
  if (existing >= 0 || errno != ENOENT) {
    if (existing < 0 && errno == ENOTDIR && !LinkInTheWay(root, name).empty()) errno = ELOOP;
    return existing;
  }
  Fd held;
  int at = root;
  bool created = false;
  for (const std::string& part : parts) {
    created = false;
    int fd = OpenComponent(at, part, O_PATH | O_DIRECTORY, 0);
    if (fd < 0 && errno == ENOENT) {
      if (::mkdirat(at, part.c_str(), mode) == 0) created = true;
      else if (errno != EEXIST) return -1;
      fd = OpenComponent(at, part, O_PATH | O_DIRECTORY, 0);
    }
    if (fd < 0) return -1;
    if (held.fd >= 0) ::close(held.fd);
    held.fd = at = fd;
  }
  if (held.fd < 0) return ::openat(root, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (made != nullptr) *made = created;
  return held.release();
}

std::string_view LinkInTheWay(int root, std::string_view name) {
  size_t end = 0;
  while (end < name.size()) {
    end = name.find('/', end + 1);
    if (end == std::string_view::npos) end = name.size();
    const std::string prefix(name.substr(0, end));
    struct stat st {};
    if (::fstatat(root, prefix.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
    if (S_ISLNK(st.st_mode)) return name.substr(0, end);
  }
  return {};
}

}  // namespace platform

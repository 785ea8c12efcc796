#include "platform/readonly.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/files.h"

namespace platform {

ReadOnlyClear ClearReadOnly(const std::string& path) {
  // O_PATH opens neither a FIFO nor a device for reading: nothing can block here.
  Fd f{::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)};
  if (f.fd < 0) return errno == ELOOP ? ReadOnlyClear::NotAFile : ReadOnlyClear::Failed;
  struct stat st;
  if (::fstat(f.fd, &st) != 0) return ReadOnlyClear::Failed;
  if (!S_ISREG(st.st_mode)) return ReadOnlyClear::NotAFile;
  if (st.st_mode & S_IWUSR) return ReadOnlyClear::NotReadOnly;
  // A descriptor opened with O_PATH takes no fchmod; its /proc name reaches the same file.
  const std::string self = "/proc/self/fd/" + std::to_string(f.fd);
  if (::chmod(self.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0) return ReadOnlyClear::Failed;
  return ReadOnlyClear::Cleared;
}

}  // namespace platform

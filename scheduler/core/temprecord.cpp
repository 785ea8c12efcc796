#include "scheduler/core/temprecord.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"

namespace core {
namespace {

// Lines written before the record is rewritten with the temps still live.
constexpr std::size_t kRewriteAfter = 1024;
// A record longer than a run ever writes is read up to this length.
constexpr std::size_t kLongestRecord = (kRewriteAfter + 128) * (PATH_MAX + 1);

std::string FolderPath(int dirfd) {
  char path[PATH_MAX + 1];
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(dirfd)).c_str(), path, PATH_MAX);
  return n > 0 && path[0] == '/' ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

bool WriteAll(int fd, const std::string& text) {
  for (std::size_t off = 0; off < text.size();) {
    const ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

// Removes the one temp file the line names, when it is still what the run made there: a
// regular file, or a link under a link temp's name.
void RemoveNamed(const std::string& line) {
  const std::size_t slash = line.find_last_of('/');
  if (line.empty() || line[0] != '/' || slash == std::string::npos) return;
  const std::string name = line.substr(slash + 1), folder = line.substr(0, slash);
  if (!platform::IsCopyTempName(name)) return;
  int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (std::size_t from = 1; fd >= 0 && from < folder.size();) {
    std::size_t end = folder.find('/', from);
    if (end == std::string::npos) end = folder.size();
    const int next = ::openat(fd, folder.substr(from, end - from).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    fd = next;
    from = end + 1;
  }
  if (fd < 0) return;
  struct stat st;
  const bool linkTemp = name.compare(name.size() - (sizeof platform::kLinkTempSuffix - 1), std::string::npos,
                                     platform::kLinkTempSuffix) == 0;
  if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && (linkTemp ? S_ISLNK(st.st_mode) : S_ISREG(st.st_mode)))
    ::unlinkat(fd, name.c_str(), 0);
  ::close(fd);
}

}  // namespace

TempRecord::~TempRecord() {
  if (fd_ >= 0) ::close(fd_);
}

void TempRecord::RemoveLeftovers(const std::string& path) {
  if (path.empty()) return;
  platform::Fd in{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (in.fd < 0) return;
  std::string text;
  char buf[8192];
  for (ssize_t n; text.size() < kLongestRecord && (n = ::read(in.fd, buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<std::size_t>(n));
  // Whole lines only: one cut short by the kill names nothing. A temp the run was done with
  // (renamed over its target) has a line of its own, "-" and its path: its name is left alone.
  std::vector<std::string> named, done;
  for (std::size_t line = 0, eol; (eol = text.find('\n', line)) != std::string::npos; line = eol + 1) {
    if (text[line] == '-') done.push_back(text.substr(line + 1, eol - line - 1));
    else named.push_back(text.substr(line, eol - line));
  }
  std::sort(done.begin(), done.end());
  for (const std::string& n : named)
    if (!std::binary_search(done.begin(), done.end(), n)) RemoveNamed(n);
  ::unlink(path.c_str());
}

void TempRecord::Start(std::string path) {
  End();
  path_ = std::move(path);
}

void TempRecord::Folder(int dirfd, const std::string& key) {
  if (dirfd == folderFd_ && key == folderKey_) return;
  folderFd_ = dirfd;
  folderKey_ = key;
  folderPath_ = FolderPath(dirfd);
}

std::string TempRecord::EntryFor(int dirfd, const std::string& name) {
  const std::string folder = dirfd == folderFd_ ? folderPath_ : FolderPath(dirfd);
  if (folder.empty()) return {};
  return (folder == "/" ? "" : folder) + "/" + name;
}

void TempRecord::Noting(int dirfd, const std::string& name) {
  last_ = EntryFor(dirfd, name);
  if (path_.empty() || last_.empty()) return;
  if (fd_ < 0) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd_ < 0) return;
    lines_ = 0;
  }
  live_.push_back(last_);
  ++lines_;
  // The temps done since the last line go with it, in one write.
  WriteAll(fd_, done_ + last_ + "\n");
  done_.clear();
}

void TempRecord::Gone(int dirfd, const std::string& name) {
  Done(EntryFor(dirfd, name));
  // Perhaps another file's name now: off the record at once.
  if (fd_ >= 0 && !done_.empty()) WriteAll(fd_, done_);
  done_.clear();
}

void TempRecord::Done(const std::string& entry) {
  auto it = std::find(live_.begin(), live_.end(), entry);
  if (it == live_.end()) return;
  live_.erase(it);
  done_ += "-" + entry + "\n";
  ++lines_;
  if (lines_ >= kRewriteAfter) Rewrite();
}

void TempRecord::Rewrite() {
  // A new record replaces the old one whole: a kill meanwhile leaves one or the other.
  const std::string next = path_ + ".new";
  std::string text;
  for (const std::string& e : live_) text += e + "\n";
  platform::Fd out{::open(next.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600)};
  if (out.fd < 0 || !WriteAll(out.fd, text) || ::rename(next.c_str(), path_.c_str()) != 0) {
    ::unlink(next.c_str());
    return;
  }
  ::close(fd_);
  fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  lines_ = live_.size();
  done_.clear();
}

void TempRecord::End() {
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  fd_ = -1;
  live_.clear();
  lines_ = 0;
  last_.clear();
  done_.clear();
  folderFd_ = -1;
  folderKey_.clear();
  folderPath_.clear();
}

}  // namespace core

#include "scheduler/core/temprecord.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/heldfolders.h"

namespace core {
namespace {

// Lines written before the record is rewritten with the temps still live.
constexpr std::size_t kRewriteAfter = 1024;
// A record longer than a run ever writes is read up to this length (a line is at most four
// times its path, with line feeds and backslashes written out).
constexpr std::size_t kLongestRecord = (kRewriteAfter + 128) * (4 * PATH_MAX + 1);
// Runs at the same time that keep a record each, at most.
constexpr int kRecordSlots = 16;

std::string SlotPath(const std::string& path, int slot) {
  return slot == 0 ? path : path + "." + std::to_string(slot);
}

// The record at `path`, opened with `flags` and locked for this run; -1 when a live run holds
// it, when it is not a plain file, or when another file took its name meanwhile.
int LockRecord(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return -1;
  struct stat held, named;
  // A file system without locks leaves the record unguarded, as it always was.
  const bool busy = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  if (busy || ::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) || ::lstat(path.c_str(), &named) != 0 ||
      named.st_dev != held.st_dev || named.st_ino != held.st_ino) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One path a line: its tabs, line feeds and backslashes are written as "\011", "\012" and "\134".
std::string Encoded(const std::string& path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (c == '\t') out += "\\011";
    else if (c == '\n') out += "\\012";
    else if (c == '\\') out += "\\134";
    else out += c;
  }
  return out;
}

// Back from Encoded; any other backslash stands for itself.
std::string Decoded(const std::string& line) {
  std::string out;
  out.reserve(line.size());
  for (std::size_t i = 0; i < line.size(); ++i) {
    const bool escape = line[i] == '\\' && i + 3 < line.size();
    if (escape && line.compare(i + 1, 3, "011") == 0) out += '\t', i += 3;
    else if (escape && line.compare(i + 1, 3, "012") == 0) out += '\n', i += 3;
    else if (escape && line.compare(i + 1, 3, "134") == 0) out += '\\', i += 3;
    else out += line[i];
  }
  return out;
}

// A temp's line: its path, a tab, and the device its folder was on.
std::string NamedLine(const std::string& path, dev_t device) {
  return Encoded(path) + "\t" + std::to_string(static_cast<unsigned long long>(device)) + "\n";
}

// A named line read back: its path, and its folder's device when the line tells it.
struct Named {
  std::string path;
  bool knownDevice = false;
  dev_t device = 0;
};

Named ReadNamed(const std::string& line) {
  Named n;
  const std::size_t tab = line.find_last_of('\t');
  // Nineteen digits at most: the number cannot overflow.
  const bool digits = tab != std::string::npos && tab + 1 < line.size() &&
                      line.find_first_not_of("0123456789", tab + 1) == std::string::npos && line.size() - tab <= 20;
  n.path = Decoded(digits ? line.substr(0, tab) : line);
  if (digits) {
    n.knownDevice = true;
    n.device = static_cast<dev_t>(std::stoull(line.substr(tab + 1)));
  }
  return n;
}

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
// regular file, or a link under a link temp's name. False when its volume is not mounted now (a
// folder on its way is missing, or the temp is not there and its folder is on another device
// than the one the run wrote on): the line waits for a later run.
bool RemoveNamed(const Named& named) {
  const std::string& line = named.path;
  const std::size_t slash = line.find_last_of('/');
  // A NUL is in no path a run writes: it would cut a name short and name another file.
  if (line.empty() || line[0] != '/' || slash == std::string::npos || line.find('\0') != std::string::npos) return true;
  const std::string name = line.substr(slash + 1), folder = line.substr(0, slash);
  if (!platform::IsCopyTempName(name)) return true;
  const platform::Fd root{::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  const int fd = root.fd < 0 ? -1 : platform::OpenFolderBelow(root.fd, folder.substr(1));
  if (fd < 0) return errno != ENOENT;
  struct stat st;
  const bool linkTemp = name.compare(name.size() - (sizeof platform::kLinkTempSuffix - 1), std::string::npos,
                                     platform::kLinkTempSuffix) == 0;
  bool settled = true;
  if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (linkTemp ? S_ISLNK(st.st_mode) : S_ISREG(st.st_mode)) ::unlinkat(fd, name.c_str(), 0);
  } else if (named.knownDevice && ::fstat(fd, &st) == 0 && st.st_dev != named.device) {
    settled = false;  // the mount folder of a volume not mounted now
  }
  ::close(fd);
  return settled;
}

}  // namespace

TempRecord::~TempRecord() {
  if (fd_ >= 0) ::close(fd_);
}

void TempRecord::RemoveLeftovers(const std::string& path) {
  if (path.empty()) return;
  // The lines whose folder is missing go on in the first record read; the others go.
  std::vector<std::string> waiting;
  platform::Fd kept;
  std::string keptPath;
  for (int slot = 0; slot < kRecordSlots; ++slot) {
    const std::string record = SlotPath(path, slot);
    // A record a live run holds names the temps it is making: they are not leftovers.
    platform::Fd in{LockRecord(record, O_RDWR)};
    if (in.fd < 0) continue;
    std::string text;
    char buf[8192];
    for (ssize_t n; text.size() < kLongestRecord && (n = ::read(in.fd, buf, sizeof buf)) > 0;)
      text.append(buf, static_cast<std::size_t>(n));
    // Whole lines only: one cut short by the kill names nothing. A temp the run was done with
    // (renamed over its target) has a line of its own, "-" and its path: its name is left alone.
    std::vector<Named> named;
    std::vector<std::string> done;
    for (std::size_t line = 0, eol; (eol = text.find('\n', line)) != std::string::npos; line = eol + 1) {
      if (text[line] == '-') done.push_back(Decoded(text.substr(line + 1, eol - line - 1)));
      else named.push_back(ReadNamed(text.substr(line, eol - line)));
    }
    std::sort(done.begin(), done.end());
    for (const Named& n : named)
      if (!std::binary_search(done.begin(), done.end(), n.path) && !RemoveNamed(n))
        waiting.push_back(n.knownDevice ? NamedLine(n.path, n.device) : Encoded(n.path) + "\n");
    if (kept.fd < 0) {
      kept.fd = in.release();
      keptPath = record;
    } else {
      // Gone while still locked: a run that opened it meanwhile finds it held, then gone.
      ::unlink(record.c_str());
    }
  }
  if (kept.fd < 0) return;
  std::sort(waiting.begin(), waiting.end());
  waiting.erase(std::unique(waiting.begin(), waiting.end()), waiting.end());
  if (waiting.size() > kRewriteAfter) waiting.resize(kRewriteAfter);
  std::string text;
  for (const std::string& w : waiting) text += w;
  if (text.empty() || ::ftruncate(kept.fd, 0) != 0 || ::pwrite(kept.fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
    ::unlink(keptPath.c_str());
}

void TempRecord::Start(std::string path) {
  // A walk of ours cut short by an exception left its record: it is read like a killed run's.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  End();
  RemoveLeftovers(path);
  path_.clear();
  if (path.empty()) return;
  for (int slot = 0; slot < kRecordSlots && fd_ < 0; ++slot) {
    path_ = SlotPath(path, slot);
    fd_ = LockRecord(path_, O_WRONLY | O_CREAT | O_APPEND);
    // One that names temps on a volume not mounted now is left for a later run.
    struct stat st;
    if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || st.st_size > 0)) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  if (fd_ < 0) {
    path_.clear();
    return;
  }
  // A rewrite that a killed run of this record left under way is of no use any more.
  ::unlink((path_ + ".new").c_str());
}

void TempRecord::Folder(int dirfd, const std::string& key) {
  if (dirfd == folderFd_ && key == folderKey_) return;
  folderFd_ = dirfd;
  folderKey_ = key;
  folderPath_ = FolderPath(dirfd);
  struct stat st;
  folderDevice_ = ::fstat(dirfd, &st) == 0 ? st.st_dev : 0;
}

std::string TempRecord::EntryFor(int dirfd, const std::string& name) {
  const std::string folder = dirfd == folderFd_ ? folderPath_ : FolderPath(dirfd);
  if (folder.empty()) return {};
  return (folder == "/" ? "" : folder) + "/" + name;
}

void TempRecord::Noting(int dirfd, const std::string& name) {
  last_ = EntryFor(dirfd, name);
  if (fd_ < 0 || last_.empty()) return;
  struct stat st;
  const dev_t device = dirfd == folderFd_ ? folderDevice_ : ::fstat(dirfd, &st) == 0 ? st.st_dev : 0;
  live_.push_back(Live{last_, NamedLine(last_, device)});
  ++lines_;
  // The temps done since the last line go with it, in one write.
  WriteAll(fd_, done_ + live_.back().line);
  done_.clear();
}

void TempRecord::Gone(int dirfd, const std::string& name) {
  Done(EntryFor(dirfd, name));
  // Perhaps another file's name now: off the record at once.
  if (fd_ >= 0 && !done_.empty()) WriteAll(fd_, done_);
  done_.clear();
}

void TempRecord::Done(const std::string& entry) {
  auto it = std::find_if(live_.begin(), live_.end(), [&entry](const Live& l) { return l.path == entry; });
  if (it == live_.end()) return;
  live_.erase(it);
  done_ += "-" + Encoded(entry) + "\n";
  ++lines_;
  if (lines_ >= kRewriteAfter) Rewrite();
}

void TempRecord::Rewrite() {
  // A new record replaces the old one whole: a kill meanwhile leaves one or the other. It is
  // locked before it takes the name, so that no other run takes it for a killed run's.
  const std::string next = path_ + ".new";
  std::string text;
  for (const Live& l : live_) text += l.line;
  platform::Fd out{::open(next.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
                          0600)};
  if (out.fd >= 0) ::flock(out.fd, LOCK_EX | LOCK_NB);
  if (out.fd < 0 || !WriteAll(out.fd, text) || ::rename(next.c_str(), path_.c_str()) != 0) {
    ::unlink(next.c_str());
    return;
  }
  ::close(fd_);
  fd_ = out.release();
  lines_ = live_.size();
  done_.clear();
}

void TempRecord::End() {
  if (fd_ >= 0) {
    // Gone before it is unlocked: no other run's record can take its name in between.
    ::unlink(path_.c_str());
    ::close(fd_);
  }
  fd_ = -1;
  live_.clear();
  lines_ = 0;
  last_.clear();
  done_.clear();
  folderFd_ = -1;
  folderKey_.clear();
  folderPath_.clear();
  folderDevice_ = 0;
}

}  // namespace core

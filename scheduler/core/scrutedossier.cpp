#include "scheduler/core/scrutedossier.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

#include "platform/filetimes.h"
#include "platform/heldfolders.h"
#include "scheduler/core/filemask.h"

namespace core {
namespace {

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Kept for every file of a folder while it is walked: as small as it can be.
struct Entry {
  std::string name;
  std::int64_t size = 0;
  std::int64_t mtime = 0;  // seconds
  std::int32_t mtimeNs = 0;
  bool statted = false;
  bool gone = false;  // vanished, replaced or unreadable since the folder was read
  bool link = false;

  void Take(const struct stat& st) {
    statted = true;
    link = S_ISLNK(st.st_mode);
    size = st.st_size;
    mtime = st.st_mtim.tv_sec;
    mtimeNs = static_cast<std::int32_t>(st.st_mtim.tv_nsec);
  }
};

// Devices of the kernel's pseudo file systems: a walk of "/" must not wander into them.
std::set<dev_t> pseudoDevices() {
  static const std::set<std::string_view> kinds = {
      "proc",   "sysfs",    "devtmpfs", "cgroup",      "cgroup2",  "devpts",   "securityfs",
      "debugfs", "tracefs", "pstore",   "bpf",         "mqueue",   "configfs", "fusectl",
      "binfmt_misc", "efivarfs", "hugetlbfs", "autofs", "rpc_pipefs", "nsfs"};
  std::set<dev_t> out;
  FILE* f = std::fopen("/proc/self/mountinfo", "re");
  if (!f) return out;
  char* line = nullptr;
  size_t cap = 0;
  while (getline(&line, &cap, f) > 0) {
    unsigned major = 0, minor = 0;
    if (std::sscanf(line, "%*s %*s %u:%u", &major, &minor) != 2) continue;
    const char* sep = std::strstr(line, " - ");
    if (!sep) continue;
    std::string_view rest(sep + 3);
    std::string_view type = rest.substr(0, rest.find(' '));
    if (kinds.count(type)) out.insert(makedev(major, minor));
  }
  std::free(line);
  std::fclose(f);
  return out;
}

}  // namespace

struct TScruteDossier::Walk {
  platform::HeldFolders folders;
  std::vector<FileMask> masks;
  bool sousDossier = true;
  dev_t rootDev = 0;
  bool pseudoLoaded = false;
  std::set<dev_t> pseudo;
  std::chrono::steady_clock::time_point lastPump;

  bool isPseudo(dev_t dev) {
    if (!pseudoLoaded) {
      pseudo = pseudoDevices();
      pseudoLoaded = true;
    }
    return pseudo.count(dev) != 0;
  }
};

void TScruteDossier::Execute() {
  if (Running) return;
  if (OnExecute) OnExecute(this);
  Stop = false;
  CurrentFile.clear();
  CurrentFolder.clear();
  CurrentSize = 0;
  CurrentTime = 0;
  CurrentMTime = 0;
  CurrentMTimeNs = 0;
  Running = true;
  // Any exit, an exception from a handler included, ends the running state.
  struct ResetRunning {
    bool& running;
    ~ResetRunning() { running = false; }
  } reset{Running};

  Walk walk;
  for (const std::string& m : SplitMasks(Filtre)) walk.masks.emplace_back(m);
  walk.sousDossier = SousDossier;
  walk.lastPump = std::chrono::steady_clock::now();
  // An empty root names no folder (a "/" root is written "/").
  if (!Dossier.empty()) {
    std::string root = Dossier;
    if (root.size() > 1 && root.back() == '/') root.pop_back();
    const int error = walk.folders.OpenRoot(root);
    if (error == 0) ScanFolder(walk, 0, root == "/" ? "" : root);
    else if (error != ENOENT && OnErreur) OnErreur(this, root, error);
    walk.folders.Close();
  }

  Running = false;
  if (OnFinExecute) OnFinExecute(this);
}

void TScruteDossier::PumpMaybe(Walk& walk) {
  if (!Pump) return;
  auto now = std::chrono::steady_clock::now();
  if (now - walk.lastPump < PumpInterval) return;
  Pump();
  walk.lastPump = std::chrono::steady_clock::now();
}

// `folder` is the deepest folder held ("" for the "/" root), and the path it is shown under.
void TScruteDossier::ScanFolder(Walk& walk, int level, const std::string& folder) {
  Depth = level;
  const std::string shown = folder.empty() ? "/" : folder;
  auto failed = [&](int error) {
    if (error != ENOENT && OnErreur) OnErreur(this, shown, error);
  };
  const std::string prefix = folder + "/";
  auto entryFailed = [&](const char* name, int error) {
    if (error != ENOENT && OnErreurEntree) OnErreurEntree(this, prefix + name, error);
  };
  const int fd = walk.folders.Fd();
  if (fd < 0) return failed(errno);
  const struct stat& dirStat = walk.folders.Stat();
  if (level == 0) walk.rootDev = dirStat.st_dev;
  // The listing reads through a descriptor of its own; the folder's stays open for the walk below.
  const int listFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (listFd < 0) return failed(errno);
  DirHandle handle(fdopendir(listFd));
  if (!handle) {
    failed(errno);
    close(listFd);
    return;
  }

  // One read of the folder serves every mask; only regular files, links (with Liens) and real
  // folders are kept: no FIFO, socket or device. Nothing is looked at through a link.
  std::vector<Entry> files;
  std::vector<Entry> folders;
  for (;;) {
    if (Stop) return;
    errno = 0;
    dirent* de = readdir(handle.get());
    if (!de) {
      // A listing cut short is reported; what was read is still walked.
      if (errno != 0) failed(errno);
      break;
    }
    const char* name = de->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    unsigned char type = de->d_type;
    struct stat st {};
    bool statted = false;
    if (type == DT_UNKNOWN || type == DT_DIR) {
      if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        if (type != DT_DIR) entryFailed(name, error);
        else if (error != ENOENT && OnErreur) OnErreur(this, prefix + name, error);
        continue;
      }
      statted = true;
      type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
    }
    if (type == DT_REG || (type == DT_LNK && Liens)) {
      Entry e;
      e.name = name;
      e.link = type == DT_LNK;
      if (statted) e.Take(st);
      files.push_back(std::move(e));
    } else if (type == DT_DIR) {
      if (st.st_dev != dirStat.st_dev && st.st_dev != walk.rootDev && walk.isPseudo(st.st_dev)) continue;
      if (Excluded && *Excluded == FolderId{st.st_dev, st.st_ino}) continue;
      folders.emplace_back().name = name;
    }
  }
  handle.reset();

  for (const FileMask& mask : walk.masks) {
    for (Entry& e : files) {
      if (Stop) return;
      if (e.gone || !mask.Matches(e.name)) continue;
      PumpMaybe(walk);
      if (Stop) return;
      if (!OnFichier) continue;
      if (!e.statted) {
        struct stat st {};
        if (fstatat(fd, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
          e.gone = true;
          entryFailed(e.name.c_str(), errno);
          continue;
        }
        // What stands under the name now: a file, or a link when links are reported.
        if (!S_ISREG(st.st_mode) && !(S_ISLNK(st.st_mode) && Liens)) {
          e.gone = true;
          continue;
        }
        e.Take(st);
      }
      CurrentFile = prefix + e.name;
      CurrentName = e.name;
      CurrentFolderFd = fd;
      CurrentIsLink = e.link;
      CurrentSize = e.size;
      CurrentMTime = e.mtime;
      CurrentMTimeNs = e.mtimeNs;
      CurrentTime = static_cast<std::int32_t>(platform::DosDateTime(static_cast<std::time_t>(e.mtime)).value_or(0));
      struct Unhold {
        int& fd;
        ~Unhold() { fd = -1; }
      } unhold{CurrentFolderFd};
      OnFichier(this, CurrentFile);
    }
  }

  for (const Entry& e : folders) {
    if (Stop) return;
    std::string path = prefix + e.name;
    CurrentFolder = path;
    if (OnDossier) OnDossier(this, path);
    if (walk.sousDossier && !Stop && (MaxPenetration < 0 || level + 1 <= MaxPenetration)) {
      // Opened relative to this folder: a folder swapped for a link meanwhile is not entered.
      const int error = walk.folders.Enter(e.name);
      if (error == 0) {
        ScanFolder(walk, level + 1, path);
        walk.folders.Leave();
      } else if (error != ENOENT && OnErreur) {
        OnErreur(this, path, error);
      }
      Depth = level;
    }
    PumpMaybe(walk);
  }
}

}  // namespace core

#include "scheduler/core/backuprun.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/drives.h"
#include "platform/errortext.h"
#include "platform/filecopy.h"
#include "platform/heldfolders.h"
#include "scheduler/core/copydecision.h"
#include "scheduler/core/dailylog.h"
#include "scheduler/core/fields.h"
#include "scheduler/core/scrutedossier.h"

namespace core {
namespace {

constexpr std::size_t kPathBytes = PATH_MAX - 1;  // without the ending NUL
constexpr std::size_t kNameBytes = NAME_MAX;
constexpr char kPathTooLong[] = "longueur total du chemin + le fichier ne doit dépasser 260 caractères";
constexpr const char* kLinkMessage = "Lien symbolique à la place du répertoire, non suivi ";
// Rows and copies held back behind renames under way, at most (each copy keeps a descriptor).
constexpr std::size_t kHeldRows = 64;
constexpr std::size_t kKeepAll = static_cast<std::size_t>(-1);

std::string WithSlash(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

// Clears a flag on every way out, an exception from a handler included.
struct BusyScope {
  bool& flag;
  explicit BusyScope(bool& f) : flag(f) { flag = true; }
  ~BusyScope() { flag = false; }
};

std::string Resolved(const std::string& path) {
  if (IsNetworkPath(path)) {
    std::string p = path;
    while (p.size() > 2 && p.back() == '/') p.pop_back();
    return p;
  }
  std::error_code ec;
  auto p = std::filesystem::weakly_canonical(std::filesystem::path(path), ec);
  if (ec) p = std::filesystem::path(path).lexically_normal();
  std::string s = p.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

TargetDrive ProbeTargetDrive(const std::string& path) {
  TargetDrive d;
  d.removable = platform::RemovableDriveFlag(path) == "1";
  if (d.removable) d.freeBytes = static_cast<std::int64_t>(platform::FreeSpace(path).value_or(0));
  return d;
}

bool IsNetworkPath(const std::string& path) { return path.size() >= 2 && path[0] == '/' && path[1] == '/'; }

std::string NetworkComputer(const std::string& path) {
  if (!IsNetworkPath(path)) return {};
  return ExtractField(path + "/", '/', 4);
}

namespace {

bool Within(const std::string& inner, const std::string& outer) {
  if (outer == "/") return !inner.empty() && inner[0] == '/';
  return inner == outer ||
         (inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 && inner[outer.size()] == '/');
}

// The target's nearest existing folder, and each folder above it through "..", is the source.
bool AncestorIsSource(const std::string& target, const struct stat& source) {
  std::filesystem::path p(target);
  int fd = -1;
  for (;;) {
    fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 || !p.has_relative_path()) break;
    p = p.parent_path();
  }
  for (int level = 0; fd >= 0 && level < 4096; ++level) {
    struct stat st;
    if (::fstat(fd, &st) != 0) break;
    if (st.st_dev == source.st_dev && st.st_ino == source.st_ino) {
      ::close(fd);
      return true;
    }
    const int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat upSt;
    const bool top = up < 0 || ::fstat(up, &upSt) != 0 || (upSt.st_dev == st.st_dev && upSt.st_ino == st.st_ino);
    ::close(fd);
    fd = top ? -1 : up;
    if (top && up >= 0) ::close(up);
  }
  if (fd >= 0) ::close(fd);
  return false;
}

// The folder of its file system that a resolved path shows, with that file system's device
// ("" when no mount holds it): a bind mount shows a folder below its file system's root.
std::pair<std::string, std::string> FileSystemFolder(const std::string& resolved) {
  auto mount = platform::MountOf(resolved);
  if (!mount) return {};
  std::string inside = resolved.substr(mount->mountPoint == "/" ? 0 : mount->mountPoint.size());
  std::string folder = mount->root == "/" ? inside : mount->root + inside;
  if (folder.empty()) folder = "/";
  return {std::to_string(mount->major) + ":" + std::to_string(mount->minor), folder};
}

}  // namespace

bool TargetWithinSource(const std::string& target, const std::string& source) {
  if (IsNetworkPath(target) != IsNetworkPath(source)) return false;
  std::string t = Resolved(target), s = Resolved(source);
  if (IsNetworkPath(t)) return Within(t, s);
  if (Within(t, s)) return true;
  struct stat st;
  if (::stat(s.c_str(), &st) != 0) return false;
  if (AncestorIsSource(t, st)) return true;
  auto [sourceDevice, sourceFolder] = FileSystemFolder(s);
  auto [targetDevice, targetFolder] = FileSystemFolder(t);
  return !sourceDevice.empty() && sourceDevice == targetDevice && Within(targetFolder, sourceFolder);
}

bool IsSystemRoot(const std::string& target) { return !IsNetworkPath(target) && Resolved(target) == "/"; }

bool PathWithinLimits(const std::string& path) {
  if (path.size() > kPathBytes) return false;
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end - start > kNameBytes) return false;
    start = end + 1;
  }
  return true;
}

BackupRun::BackupRun(TScruteDossier& walker, RunView& view, const DailyLog& log, bool bindWalker)
    : walker_(walker), view_(view), log_(log) {
  if (!bindWalker) return;
  walker_.OnExecute = [this](TScruteDossier*) { WalkStarted(); };
  walker_.OnDossier = [this](TScruteDossier*, const std::string& nom) { FolderFound(nom); };
  walker_.OnFichier = [this](TScruteDossier* s, const std::string& nom) { FileFound(s, nom); };
  walker_.OnFinExecute = [this](TScruteDossier*) { WalkEnded(); };
  walker_.OnErreur = [this](TScruteDossier*, const std::string& nom, int error) { FolderUnreadable(nom, error); };
  walker_.OnErreurEntree = [this](TScruteDossier*, const std::string& nom, int error) { EntryUnreadable(nom, error); };
}

BackupRun::~BackupRun() { CloseTargetFolders(); }

int BackupRun::ChainFd(std::size_t index) {
  ChainEntry& entry = chain_[index];
  if (entry.fd >= 0) return entry.fd;
  // Closed to spare descriptors: opened again from the nearest open folder below it.
  std::size_t base = index;
  while (base > 0 && chain_[base - 1].fd < 0) --base;
  const int parent = base == 0 ? rootFd_ : chain_[base - 1].fd;
  const std::size_t from = base == 0 ? 0 : chain_[base - 1].rel.size() + 1;
  entry.fd = parent < 0 ? -1 : platform::OpenFolderBelow(parent, entry.rel.substr(from));
  return entry.fd;
}

BackupRun::FolderOpen BackupRun::TargetFolder(const std::string& rel, bool create) {
  FolderOpen out;
  if (rel.empty()) {
    out.fd = rootFd_;
    out.error = rootFd_ < 0 ? ENOENT : 0;
    return out;
  }
  while (!chain_.empty() && !Within(rel, chain_.back().rel)) {
    if (chain_.back().fd >= 0) ::close(chain_.back().fd);
    chain_.pop_back();
  }
  int parent = rootFd_;
  std::size_t from = 0;
  if (!chain_.empty()) {
    parent = ChainFd(chain_.size() - 1);
    from = chain_.back().rel.size() + 1;
  }
  while (from <= rel.size()) {
    if (parent < 0) {
      out.error = out.error ? out.error : ENOENT;
      return out;
    }
    std::size_t end = rel.find('/', from);
    if (end == std::string::npos) end = rel.size();
    const std::string name = rel.substr(from, end - from);
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(parent, name.c_str(), kFlags);
    out.created = false;
    if (fd < 0 && errno == ENOENT && create) {
      if (::mkdirat(parent, name.c_str(), 0777) == 0) out.created = true;
      // A folder that cannot be made keeps the reason (a read-only target, no space).
      if (out.created || errno == EEXIST) fd = ::openat(parent, name.c_str(), kFlags);
    }
    if (fd < 0) {
      out.error = errno;
      struct stat st;
      out.link = ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
      return out;
    }
    if (!out.created) HeldIfMount(fd, rel.substr(0, end));
    // The deepest folders keep their descriptors; those far above are closed meanwhile.
    constexpr std::size_t kOpenLevels = 64;
    if (chain_.size() >= kOpenLevels && chain_[chain_.size() - kOpenLevels].fd >= 0) {
      ::close(chain_[chain_.size() - kOpenLevels].fd);
      chain_[chain_.size() - kOpenLevels].fd = -1;
    }
    chain_.push_back(ChainEntry{rel.substr(0, end), fd});
    parent = fd;
    from = end + 1;
  }
  out.fd = parent;
  return out;
}

void BackupRun::HeldIfMount(int fd, const std::string& rel) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_dev == targetDevice_) return;
  for (const Mount& m : mounts_)
    if (m.dev == st.st_dev) return;
  // Held from before the run's first write on it: its flush reports every failed one.
  const int held = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (held >= 0) mounts_.push_back(Mount{st.st_dev, held, rel});
}

void BackupRun::CloseTargetFolders() {
  for (const ChainEntry& e : chain_)
    if (e.fd >= 0) ::close(e.fd);
  chain_.clear();
  for (const Mount& m : mounts_) ::close(m.fd);
  mounts_.clear();
  if (rootFd_ >= 0) ::close(rootFd_);
  rootFd_ = -1;
  failedRel_.clear();
  failed_ = FolderOpen{};
}

StartResult BackupRun::Start(const RunJob& job, bool idleMarker) {
  if (quitting_) return StartResult::Busy;
  if (TargetWithinSource(job.target, job.source)) return StartResult::SameFolder;
  if (IsSystemRoot(job.target)) return StartResult::SystemRoot;
  if (!idleMarker) return StartResult::Busy;
  return Preflight(job);
}

StartResult BackupRun::StartFromEditor(const RunJob& job) {
  if (quitting_) return StartResult::Busy;
  if (IsSystemRoot(job.target)) return StartResult::SystemRoot;
  if (TargetWithinSource(job.target, job.source)) return StartResult::SameFolder;
  return Preflight(job);
}

void BackupRun::RequestStop() { walker_.Stop = true; }

void BackupRun::Abandon() {
  quitting_ = true;
  if (!busy_ && !walker_.Running) return;
  walker_.Stop = true;
  cutShort_ = true;
}

void BackupRun::Log(const std::string& line) const {
  if (Logging()) log_.Append(line);
}

std::string BackupRun::LocalOf(const std::string& path) const {
  if (!IsNetworkPath(path)) return path;
  return Network ? Network->LocalPath(path) : std::string();
}

StartResult BackupRun::Preflight(const RunJob& job) {
  if (quitting_ || busy_ || walker_.Running) return StartResult::Busy;
  BusyScope scope(busy_);
  job_ = job;

  for (const std::string* path : {&job.target, &job.source}) {
    std::string computer = NetworkComputer(*path);
    if (!computer.empty() && Network && !Network->Reachable(*path)) Network->Reconnect(computer);
  }
  if (quitting_) return StartResult::Busy;  // quit while the network was reconnected

  // The local folders are taken once: the walk uses the ones tested here.
  localSource_ = LocalOf(job.source);
  localTarget_ = LocalOf(job.target);
  const std::string t = log_.TimeNow();
  if (!IsFolder(localTarget_)) {
    PreflightError("Cible non présente ", job.target, TargetMissingRow(t, job.source, job.target),
                   TargetMissingLogLine(t, job.source, job.target));
    return StartResult::PreflightFailed;
  }
  if (!IsFolder(localSource_)) {
    PreflightError("Source non présente ", job.source, SourceMissingRow(t, job.source, job.target),
                   SourceMissingLogLine(t, job.source, job.target));
    return StartResult::PreflightFailed;
  }
  walker_.Execute();
  return StartResult::Ran;
}

void BackupRun::PreflightError(const std::string& message, const std::string& path, const HistoryRow& row,
                               const std::string& line) {
  view_.RaiseAlerts(message + path);
  view_.History(row);
  Log(line);
  walker_.Stop = true;
  view_.IdleMarker(true);
}

void BackupRun::WalkStarted() {
  Settle(0);  // rows of a walk cut short by an exception
  const std::string source = localSource_, target = localTarget_;
  sourceRoot_ = WithSlash(source);
  targetRoot_ = WithSlash(target);
  removable_ = false;
  freeSpaceLeft_ = 0;
  if (!IsNetworkPath(job_.target) && ProbeDrive) {
    TargetDrive drive = ProbeDrive(target);
    removable_ = drive.removable;
    if (removable_) freeSpaceLeft_ = drive.freeBytes;
  }
  // Temp files of copies that were cut short (a killed run) never count as backups: those the
  // records of killed runs name go; nothing else does.
  CloseTargetFolders();
  const std::string record = log_.Folder().empty() ? std::string() : log_.Folder() + kCopyRecordName;
  temps_.Start(record);
  timeSteps_.clear();
  // Held to the end: its flush reports the write errors of the target's file system since now.
  rootFd_ = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat st;
  targetDevice_ = ::stat(target.c_str(), &st) == 0 ? st.st_dev : 0;
  targetLost_ = false;
  flushError_ = 0;

  view_.RunStarted(job_);
  counters_ = RunCounters{};
  rowNumber_ = 0;
  cancelled_ = 0;
  alerted_ = false;
  cutShort_ = quitting_;
  view_.Panel(1, 0);
  view_.Panel(2, 0);
  view_.IdleMarker(false);

  walker_.Dossier = source;
  walker_.Filtre = job_.filter;
  walker_.SousDossier = job_.subfolders;
  walker_.MaxPenetration = -1;
  walker_.Liens = true;  // copied as links, never read through
  // A target reached again inside the source (through a mount) is not walked into.
  walker_.Excluded.reset();
  if (struct stat st; rootFd_ >= 0 && ::fstat(rootFd_, &st) == 0) walker_.Excluded = FolderId{st.st_dev, st.st_ino};
  if (Pump) walker_.Pump = Pump, walker_.PumpInterval = PumpInterval;
}

void BackupRun::FolderFound(const std::string& nom) {
  Settle(kKeepAll);
  if (quitting_) {  // asked before the walk began, which clears the stop
    walker_.Stop = true;
    return;
  }
  ++counters_.foldersScanned;
  view_.Panel(2, counters_.foldersScanned);
  if (nom.compare(0, sourceRoot_.size(), sourceRoot_) != 0) return;
  const std::string rel = nom.substr(sourceRoot_.size());
  const std::string folder = targetRoot_ + rel + "/";
  // Past the platform's limits a folder can be neither walked nor made: the path rule's row.
  if (!PathWithinLimits(nom) || !PathWithinLimits(folder.substr(0, folder.size() - 1))) {
    ++counters_.folderErrors;
    Report("0", 6, folder, nom, kPathTooLong, "");
    return;
  }
  if (TargetLost(folder, nom)) return;
  FolderOpen f = TargetFolder(rel, true);
  if (f.fd < 0) {
    failedRel_ = rel;
    failed_ = f;
    ++counters_.folderErrors;
    Report("0", 6, folder, nom, f.link ? kLinkMessage : "Impossible de créer répertoire ", "S");
    return;
  }
}

void BackupRun::FolderUnreadable(const std::string& nom, int error) {
  if (!PathWithinLimits(nom)) return;  // the path rule's row has said it
  const std::string rel = nom.compare(0, sourceRoot_.size(), sourceRoot_) == 0 ? nom.substr(sourceRoot_.size()) : "";
  ++counters_.folderErrors;
  Report("0", 6, targetRoot_ + rel + (rel.empty() ? "" : "/"), nom,
         "Impossible de lire le répertoire : " + platform::SystemErrorText(error), std::to_string(error));
}

void BackupRun::FileFound(TScruteDossier* sender, const std::string& nom) {
  Settle(kKeepAll);
  if (quitting_) {
    walker_.Stop = true;
    return;
  }
  ++counters_.filesTreated;
  view_.Panel(0, counters_.filesTreated);
  view_.CurrentFile(nom);
  if (nom.compare(0, sourceRoot_.size(), sourceRoot_) != 0) return;
  const std::string rel = nom.substr(sourceRoot_.size());
  const std::string target = targetRoot_ + rel;

  if (!PathWithinLimits(nom) || !PathWithinLimits(target)) {
    ++rowNumber_;
    ++counters_.filesNotCopied;
    Report(std::to_string(rowNumber_), 6, target, nom, kPathTooLong, "");
    return;
  }

  CopyQuestion q;
  struct stat st;
  const std::size_t slash = rel.find_last_of('/');
  const std::string relFolder = slash == std::string::npos ? std::string() : rel.substr(0, slash);
  const std::string name = rel.substr(slash + 1);
  SourceFile source;
  if (!FindSource(sender, nom, relFolder, name, source)) return;
  const int sourceDir = source.dir;
  const std::string& sourceName = source.name;
  q.source = source.facts;
  FolderOpen folder = !relFolder.empty() && relFolder == failedRel_ ? failed_ : TargetFolder(relFolder, true);
  if (source.link) {
    LinkFound(sourceDir, sourceName, nom, folder, relFolder, name, target);
    PumpMaybe();
    return;
  }
  // Only what stands under the name is looked at: a link there is replaced, not followed.
  if (folder.fd >= 0 && ::fstatat(folder.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(st.st_mode)) {
    q.target = FactsOf(S_ISREG(st.st_mode) ? st.st_size : 0, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    if (TimesNeedStep(q.source, q.target)) q.targetStep = TargetTimeStep(folder.fd, relFolder, st.st_dev, q.target);
  }
  q.overwrite = job_.overwrite;
  q.removable = removable_;
  q.freeSpaceLeft = freeSpaceLeft_;

  CopyAnswer a = DecideCopy(q);
  freeSpaceLeft_ = a.freeSpaceLeft;
  if (a.counted) ++rowNumber_;

  if (q.source.size == 0) {
    if (a.action == CopyAction::Copy)
      CopyInto(sourceDir, sourceName, nom, folder, relFolder, name, target, 0, q.target.exists);
    PumpMaybe();
    return;
  }
  if (a.action == CopyAction::NoSpace) {
    ++counters_.filesNotCopied;
    Report(std::to_string(rowNumber_), 6, target, nom, "Pas assez d'espace disque ", "S");
    // The idle marker stays "false" until the walk has unwound and the end of run sets it.
    walker_.Stop = true;
    cutShort_ = true;
    return;
  }
  if (a.action == CopyAction::Copy) {
    CopyInto(sourceDir, sourceName, nom, folder, relFolder, name, target, q.source.size, q.target.exists);
  }
  view_.Progress(0);
  PumpMaybe();
}

void BackupRun::CopyOne(const std::string& nom, const std::string& target, std::uint64_t size) {
  Settle(0);
  // The source's folder as named; the file in it is opened without following a link.
  const std::size_t sourceSlash = nom.find_last_of('/');
  platform::Fd sourceDir{::open(sourceSlash == std::string::npos ? "."
                                : sourceSlash == 0                ? "/"
                                                                  : nom.substr(0, sourceSlash).c_str(),
                                O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  const std::string sourceName = nom.substr(sourceSlash == std::string::npos ? 0 : sourceSlash + 1);
  if (rootFd_ >= 0 && target.compare(0, targetRoot_.size(), targetRoot_) == 0) {
    const std::string rel = target.substr(targetRoot_.size());
    const std::size_t slash = rel.find_last_of('/');
    const std::string relFolder = slash == std::string::npos ? std::string() : rel.substr(0, slash);
    CopyInto(sourceDir.fd, sourceName, nom, TargetFolder(relFolder, true), relFolder, rel.substr(slash + 1), target,
             size);
    return;
  }
  // Outside the run's target: the folder as it is named.
  const std::size_t slash = target.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  FolderOpen f;
  f.fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  f.error = f.fd < 0 ? errno : 0;
  // Keyed by its path, which no folder of the run's target has (those are relative).
  CopyInto(sourceDir.fd, sourceName, nom, f, "/" + folder, target.substr(slash + 1), target, size);
  if (f.fd >= 0) ::close(f.fd);
}

void BackupRun::CopyInto(int sourceDir, const std::string& sourceName, const std::string& nom,
                         const FolderOpen& folder, const std::string& relFolder, const std::string& name,
                         const std::string& target, std::uint64_t size, bool replacing) {
  // A copy runs to its end (a stop takes effect at the walker's next entry), unless the
  // program is quitting.
  auto progress = [this](std::uint64_t done, std::uint64_t total) {
    view_.Progress(total == 0 ? 0 : static_cast<int>(std::min<std::uint64_t>(done, total) * 100 / total));
    PumpMaybe();
    return !quitting_;
  };
  const std::string number = std::to_string(rowNumber_);
  platform::CopyResult r;
  if (folder.fd < 0) {
    r.error = folder.link ? ELOOP : folder.error;
    r.message = platform::SystemErrorText(r.error);
  } else {
    temps_.Folder(folder.fd, relFolder);
    platform::StagedCopy staged;
    r = platform::StageCopyInto(sourceDir, sourceName, folder.fd, name,
                                size > 0 ? progress : platform::CopyProgress{}, staged, &temps_);
    staged.flush = replacing;
    // The flush and the rename wait for the device: the walk goes on meanwhile.
    if (r.ok && replacing) {
      if (auto commit = commits_.Add(staged)) {
        held_.push_back(Held{std::move(commit), LastRunRow{7, number, nom, target, "", ""}, size, temps_.Last()});
        Settle(kHeldRows);
        return;
      }
    }
    if (r.ok) {
      const std::string temp = temps_.Last();
      r = platform::CommitCopy(staged);
      temps_.Done(temp);
    }
  }
  CopyEnded(number, nom, target, size, r);
}

void BackupRun::CopyEnded(const std::string& number, const std::string& nom, const std::string& target,
                          std::uint64_t size, const platform::CopyResult& r) {
  if (r.ok) {
    // A copy counts when the target is still where the run found it: one renamed into a volume
    // unmounted meanwhile is not in the target.
    const bool lostBefore = targetLost_;
    if (!TargetLost(target, nom, 0, number)) {
      ++counters_.filesCopied;
      view_.Panel(1, counters_.filesCopied);
      Report(number, 7, target, nom, "", "");
      return;
    }
    ++counters_.filesNotCopied;
    if (lostBefore) Report(number, 6, target, nom, "Cible non présente ", "S");
    return;
  }
  ++counters_.filesNotCopied;
  if (quitting_ && r.error == ECANCELED) {
    ++cancelled_;
    Report(number, 6, target, nom, "Copie arrêtée : le programme a été quitté", "S");
    return;
  }
  if (size > CopyThreshold) Log(LockLogLine(log_.TimeNow(), nom, target));
  if (r.changed) {
    Report(number, 6, target, nom, "Le fichier a changé pendant la copie, copie abandonnée", "S");
    return;
  }
  Report(number, 6, target, nom, r.message, std::to_string(r.error));
  // A source that cannot be read fails that file alone; the target is looked at otherwise.
  if (r.side != platform::CopySide::Source) TargetLost(target, nom, r.error, number);
}

void BackupRun::Settle(std::size_t keep) {
  while (!held_.empty()) {
    const std::shared_ptr<CommitQueue::Commit> commit = held_.front().commit;
    if (commit && !commits_.Done(*commit)) {
      if (held_.size() <= keep) return;
      const auto wait = Pump ? std::max(PumpInterval, std::chrono::milliseconds(1)) : std::chrono::milliseconds(500);
      if (!commits_.Wait(*commit, wait)) PumpMaybe();
      continue;  // a pump may have settled it meanwhile
    }
    Held h = std::move(held_.front());
    held_.pop_front();
    ++settling_;
    struct Leave {
      int& depth;
      ~Leave() { --depth; }
    } leave{settling_};
    if (h.commit) {
      temps_.Done(h.temp);
      CopyEnded(h.row.number, h.row.source, h.row.target, h.size, h.commit->result);
    }
    else ReportNow(h.row);
  }
}

bool BackupRun::TargetLost(const std::string& target, const std::string& nom, int error, const std::string& number) {
  if (targetLost_) return true;
  // A device that stopped answering is gone even while its mount is still listed.
  const bool deviceGone = error == EIO || error == ENODEV || error == ENXIO;
  struct stat st;
  // So is one mounted inside the target that is no longer where the run found it.
  auto there = [&st](const std::string& path, dev_t dev) { return ::stat(path.c_str(), &st) == 0 && st.st_dev == dev; };
  if (!deviceGone && there(localTarget_, targetDevice_) &&
      std::all_of(mounts_.begin(), mounts_.end(), [&](const Mount& m) { return there(targetRoot_ + m.rel, m.dev); }))
    return false;
  targetLost_ = true;
  cutShort_ = true;
  Report(number.empty() ? std::to_string(rowNumber_) : number, 6, target, nom, "Cible non présente ", "S");
  alerted_ = true;
  view_.RaiseAlerts("Cible non présente " + job_.target);
  walker_.Stop = true;
  return true;
}

void BackupRun::Report(const std::string& number, int code, const std::string& target, const std::string& source,
                       const std::string& message, const std::string& error) {
  const LastRunRow row{code, number, source, target, message, error};
  if (!held_.empty() && settling_ == 0) held_.push_back(Held{nullptr, row, 0, {}});
  else ReportNow(row);
}

void BackupRun::ReportNow(const LastRunRow& row) {
  if (row.image == 6) {
    const std::string t = log_.TimeNow();
    view_.History(FileErrorRow(t, row.source, row.message, row.target));
    Log(FileErrorLogLine(t, row.source, row.message, row.target));
  }
  view_.Reported(row);
}

void BackupRun::WalkEnded() {
  Settle(0);
  FlushTarget();
  CloseTargetFolders();
  temps_.End();
  view_.RunEnded(job_);
  const std::string t = log_.TimeNow();
  const std::string trouble = Trouble();
  const bool errors = HadErrors();
  if (trouble.empty()) view_.History(RunEndedRow(t, job_.source, job_.target, job_.filter, job_.subfolders));
  else view_.History(RunTroubleRow(t, job_.source, trouble, job_.target, job_.filter, job_.subfolders, errors));
  Log(RunLogLine(t, job_.source, job_.target, job_.filter, job_.subfolders));
  if (!trouble.empty()) Log(FileErrorLogLine(t, job_.source, trouble, job_.target));
  view_.IdleMarker(true);
  // Once for the run, last: a mail that fails reaches the exception handler with the run over.
  if (errors && !alerted_) {
    alerted_ = true;
    view_.RaiseAlerts(trouble + " : " + job_.source + " vers " + job_.target);
  }
}

std::int64_t BackupRun::TargetTimeStep(int folderFd, const std::string& relFolder, dev_t device,
                                       const FileFacts& target) {
  std::int64_t step = -1;
  for (const auto& [dev, known] : timeSteps_)
    if (dev == device) step = known;
  if (step < 0) {
    // An odd second and nanoseconds in every place: what is kept of it tells the step.
    const struct timespec set{1000000001, 123456789};
    struct timespec got {};
    temps_.Folder(folderFd, relFolder);
    step = 0;
    if (platform::ReadBackTime(folderFd, set, got, &temps_))
      step = TimeStepFrom(set.tv_sec, static_cast<std::int32_t>(set.tv_nsec), got.tv_sec, static_cast<std::int32_t>(got.tv_nsec));
    timeSteps_.emplace_back(device, step);
  }
  if (step > 0) return step;
  // Unknown (the file system took no temp file: read-only, full): at most the coarsest step the
  // target's own time is a multiple of. A FAT volume's even seconds give two seconds, so that an
  // unwritable stick is not copied to at every run; a finer time tells a finer file system,
  // where a newer source is copied (and its failure told), not kept stale.
  step = TimeStepFrom(target.mtime, target.mtimeNs, target.mtime, target.mtimeNs);
  return step > 0 ? step : kCoarsestTimeStep;
}

void BackupRun::FlushTarget() {
  if (rootFd_ < 0) return;
  // A target gone during the run (unmounted, pulled out) holds none of its copies where the
  // run found it: none counts.
  int e = targetLost_ ? 0 : ::syncfs(rootFd_) == 0 ? 0 : errno;
  // File systems mounted inside the target hold copies too.
  for (const Mount& m : mounts_)
    if (!targetLost_ && ::syncfs(m.fd) != 0 && e == 0) e = errno;
  if (!targetLost_ && e == 0) return;
  counters_.filesNotCopied += counters_.filesCopied;
  counters_.filesCopied = 0;
  view_.Panel(1, 0);
  if (targetLost_) return;
  flushError_ = e;
  Report("0", 6, targetRoot_, sourceRoot_, "Copies non écrites sur la cible : " + platform::SystemErrorText(e),
         std::to_string(e));
}

bool BackupRun::HadErrors() const {
  return counters_.filesNotCopied > cancelled_ || counters_.folderErrors > 0 || targetLost_ || flushError_ != 0;
}

std::string BackupRun::Trouble() const {
  std::string text = cutShort_ ? "Sauvegarde arrêtée" : "";
  auto add = [&text](std::int32_t n, const char* one, const char* many) {
    if (n == 0) return;
    text += (text.empty() ? "" : ", ") + std::to_string(n) + (n == 1 ? one : many);
  };
  add(counters_.filesNotCopied, " fichier non copié", " fichiers non copiés");
  add(counters_.folderErrors, " répertoire en erreur", " répertoires en erreur");
  if (flushError_ != 0) text += std::string(text.empty() ? "" : ", ") + "écriture sur la cible en erreur";
  return text == "Sauvegarde arrêtée" ? text + " avant la fin" : text;
}

void BackupRun::PumpMaybe() {
  if (!Pump) return;
  auto now = std::chrono::steady_clock::now();
  if (now - lastPump_ < PumpInterval) return;
  lastPump_ = now;
  Pump();
}

}  // namespace core

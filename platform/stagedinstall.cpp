#include "platform/stagedinstall.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>
#include <vector>

#include "platform/atomicfile.h"
#include "platform/beneath.h"
#include "platform/errortext.h"
#include "platform/files.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

constexpr char kJournalHeader[] = "QUILLOMET-INSTALLATION 1";
constexpr char kJournalEnd[] = "FIN";

using Step = InstallStep;
using Journal = InstallJournal;

std::string Failure(const char* what, const fs::path& path, int err) {
  return std::string(what) + " « " + path.string() + " » : " + platform::SystemErrorText(err);
}

// The entry's status without following a link; false when nothing is there.
bool Lstat(const fs::path& p, struct stat& st) { return ::lstat(p.c_str(), &st) == 0; }

bool Exists(const fs::path& p) {
  struct stat st;
  return Lstat(p, st);
}

// ---- the journal on disk: NUL-ended fields, so any file name fits ----

std::string Encode(const Journal& j) {
  std::string out;
  auto field = [&out](const std::string& s) {
    out += s;
    out += '\0';
  };
  field(kJournalHeader);
  field(j.Undo ? "annuler" : "terminer");
  field(j.Staging);
  field(j.Backup);
  for (const auto& s : j.Steps) field(s.Kind + s.Path);
  field(kJournalEnd);
  return out;
}

// A relative path that stays inside the folder.
bool SafeRelative(const std::string& p) {
  if (p.empty() || p.front() == '/') return false;
  for (const auto& part : fs::path(p)) {
    const std::string s = part.string();
    if (s.empty() || s == "." || s == "..") return false;
  }
  return true;
}

bool Decode(const std::string& bytes, Journal& j) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t nul; (nul = bytes.find('\0', start)) != std::string::npos; start = nul + 1)
    fields.push_back(bytes.substr(start, nul - start));
  if (start != bytes.size() || fields.size() < 5 || fields.front() != kJournalHeader ||
      fields.back() != kJournalEnd)
    return false;
  if (fields[1] != "annuler" && fields[1] != "terminer") return false;
  j.Undo = fields[1] == "annuler";
  j.Staging = fields[2];
  j.Backup = fields[3];
  if (j.Staging.rfind(kStagingPrefix, 0) != 0 || j.Backup.rfind(kBackupPrefix, 0) != 0 ||
      j.Staging.find('/') != std::string::npos || j.Backup.find('/') != std::string::npos)
    return false;
  for (size_t i = 4; i + 1 < fields.size(); ++i) {
    const std::string& f = fields[i];
    if (f.size() < 2 || (f[0] != 'D' && f[0] != 'N' && f[0] != 'R') || !SafeRelative(f.substr(1))) return false;
    j.Steps.push_back({f[0], f.substr(1)});
  }
  return true;
}

// ---- names below the program folder, never through a link ----

// The folder rel below the folder root (root itself for ""), reached without following any
// link: an O_PATH descriptor, or -1 with errno (ELOOP where a link stands on the way, ENOTDIR
// where a file does).
int OpenFolderBeneath(int root, const std::string& rel) { return OpenBeneath(root, rel, O_PATH | O_DIRECTORY); }

// The folders of one tree, opened below it; the last one is kept, as steps in order mostly
// stay in one folder.
class FoldersBeneath {
 public:
  explicit FoldersBeneath(int root) : root_(root) {}
  ~FoldersBeneath() { Drop(); }
  FoldersBeneath(const FoldersBeneath&) = delete;
  FoldersBeneath& operator=(const FoldersBeneath&) = delete;
  // -1 with errno when it cannot be reached; with make, missing folders are made first.
  int Get(const std::string& rel, bool make = false) {
    if (fd_ >= 0 && rel == rel_) return fd_;
    Drop();
    fd_ = make ? MakeDirsBeneath(root_, rel, 0700) : OpenFolderBeneath(root_, rel);
    if (fd_ >= 0) rel_ = rel;
    return fd_;
  }

 private:
  void Drop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int root_;
  int fd_ = -1;
  std::string rel_;
};

std::string Parent(const std::string& rel) { return fs::path(rel).parent_path().string(); }
std::string Leaf(const std::string& rel) { return fs::path(rel).filename().string(); }

// The entry's status below a folder without following a link; false when nothing is there.
bool StatAt(int dir, const std::string& name, struct stat& st) {
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool ExistsAt(int dir, const std::string& name) {
  struct stat st;
  return StatAt(dir, name, st);
}

// The link on the way to rel below root, for a message; rel itself when none is found.
fs::path LinkOnTheWay(int root, const fs::path& folder, const std::string& rel) {
  std::string walked;
  for (const auto& part : fs::path(rel)) {
    walked = walked.empty() ? part.string() : walked + "/" + part.string();
    struct stat st;
    if (!StatAt(root, walked, st) || !S_ISDIR(st.st_mode)) return folder / (S_ISLNK(st.st_mode) ? walked : rel);
  }
  return folder / rel;
}

std::string LinkText(const fs::path& link) {
  return "l'archive n'a pas pu être installée à cause d'un lien dans le dossier du programme\u00a0: « " + link.string() +
         " »";
}

// The failure of a step on rel: a link found on its way is named as such.
std::string StepFailure(const char* what, int root, const fs::path& folder, const std::string& rel, int err) {
  if (err == ELOOP) return LinkText(LinkOnTheWay(root, folder, rel));
  return Failure(what, folder / rel, err);
}

// ---- the steps ----

// Puts every staged file in place; a file already gone from the staging folder is in place.
// The installed file is kept in the backup folder first (a second link, so the path never
// lacks a file; moved where links are not supported). Every name is resolved below the program
// folder held open, and a link on the way fails the step. Empty on success, else the failure.
std::string Advance(int root, const fs::path& folder, const Journal& j) {
  FoldersBeneath dests(root);
  for (const auto& s : j.Steps) {
    if (s.Kind != 'D') continue;
    const int parent = dests.Get(Parent(s.Path));
    if (parent < 0) return StepFailure("impossible de créer le dossier", root, folder, s.Path, errno);
    struct stat st;
    if (StatAt(parent, Leaf(s.Path), st)) {
      if (S_ISDIR(st.st_mode)) continue;
      return StepFailure("impossible de créer le dossier", root, folder, s.Path, S_ISLNK(st.st_mode) ? ELOOP : EEXIST);
    }
    if (::mkdirat(parent, Leaf(s.Path).c_str(), 0755) != 0)
      return StepFailure("impossible de créer le dossier", root, folder, s.Path, errno);
  }
  Fd staging{OpenFolderBeneath(root, j.Staging)}, backup{OpenFolderBeneath(root, j.Backup)};
  if (staging.fd < 0) {
    if (errno == ENOENT) return {};  // every file is in place
    return Failure("lecture impossible de", folder / j.Staging, errno);
  }
  FoldersBeneath sources(staging.fd), saves(backup.fd);
  for (const auto& s : j.Steps) {
    if (s.Kind == 'D') continue;
    const std::string name = Leaf(s.Path);
    const int source = sources.Get(Parent(s.Path));
    if (source < 0 || !ExistsAt(source, name)) continue;
    const int dest = dests.Get(Parent(s.Path));
    if (dest < 0) return StepFailure("impossible d'installer", root, folder, s.Path, errno);
    if (s.Kind == 'R') {
      if (backup.fd < 0) return Failure("impossible de remplacer", folder / s.Path, ENOENT);
      const int saved = saves.Get(Parent(s.Path), true);
      if (saved < 0) return Failure("impossible de créer le dossier", folder / j.Backup / Parent(s.Path), errno);
      if (!ExistsAt(saved, name) && ExistsAt(dest, name) &&
          ::linkat(dest, name.c_str(), saved, name.c_str(), 0) != 0 &&
          ::renameat(dest, name.c_str(), saved, name.c_str()) != 0)
        return Failure("impossible de remplacer", folder / s.Path, errno);
    }
    if (::renameat(source, name.c_str(), dest, name.c_str()) != 0)
      return StepFailure("impossible d'installer", root, folder, s.Path, errno);
  }
  return {};
}

// Puts the installed files back, removes the new ones and the folders made for them, below the
// program folder held open. Empty when the old version is whole again.
std::string Retreat(int root, const fs::path& folder, const Journal& j) {
  Fd staging{OpenFolderBeneath(root, j.Staging)}, backup{OpenFolderBeneath(root, j.Backup)};
  FoldersBeneath dests(root), sources(staging.fd), saves(backup.fd);
  std::string failure;
  auto fail = [&](const char* what, const std::string& rel, int err) {
    if (failure.empty()) failure = StepFailure(what, root, folder, rel, err);
  };
  for (auto s = j.Steps.rbegin(); s != j.Steps.rend(); ++s) {
    const std::string name = Leaf(s->Path);
    const int dest = dests.Get(Parent(s->Path));
    if (s->Kind == 'R') {
      const int saved = backup.fd < 0 ? -1 : saves.Get(Parent(s->Path));
      if (saved < 0 || !ExistsAt(saved, name)) continue;
      if (dest < 0) fail("impossible de remettre en place", s->Path, errno);
      else if (::renameat(saved, name.c_str(), dest, name.c_str()) != 0) fail("impossible de remettre en place", s->Path, errno);
    } else if (s->Kind == 'N') {
      const int source = staging.fd < 0 ? -1 : sources.Get(Parent(s->Path));
      struct stat st;
      if ((source >= 0 && ExistsAt(source, name)) || dest < 0 || !StatAt(dest, name, st) || S_ISDIR(st.st_mode)) continue;
      if (::unlinkat(dest, name.c_str(), 0) != 0) fail("impossible de retirer", s->Path, errno);
    } else if (dest >= 0) {
      ::unlinkat(dest, name.c_str(), AT_REMOVEDIR);  // only when empty
    }
  }
  return failure;
}

// Makes the renames durable, then drops the journal and the staging and backup folders.
void Complete(int root, const fs::path& folder, const Journal& j) {
  std::set<std::string> touched{""};
  for (const auto& s : j.Steps) touched.insert(Parent(s.Path));
  for (const auto& dir : touched) {
    // O_PATH descriptors cannot be flushed: each folder is opened for reading below its own.
    Fd parent{OpenFolderBeneath(root, Parent(dir))};
    Fd opened{parent.fd < 0 ? -1 : ::openat(parent.fd, dir.empty() ? "." : Leaf(dir).c_str(),
                                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (opened.fd >= 0) ::fsync(opened.fd);
  }
  ::unlinkat(root, kInstallJournal, 0);
  SyncFolder(folder.string());
  std::error_code ignored;
  fs::remove_all(folder / j.Staging, ignored);
  fs::remove_all(folder / j.Backup, ignored);
}

int CountFiles(const Journal& j) {
  return int(std::count_if(j.Steps.begin(), j.Steps.end(), [](const Step& s) { return s.Kind != 'D'; }));
}

// Carries a journaled install to its end: forward, or back once a step fails. The journal
// stays while the folder is not whole, so the next start tries again.
InstallResult Apply(const fs::path& folder, Journal& j) {
  InstallResult result;
  // The folder is resolved once; every name below it is reached without following a link.
  Fd root{::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
  if (root.fd < 0) {
    result.Message = Failure("lecture impossible de", folder, errno) + " (nouvel essai au prochain démarrage)";
    return result;
  }
  if (!j.Undo) {
    const std::string failure = Advance(root.fd, folder, j);
    if (failure.empty()) {
      Complete(root.fd, folder, j);
      result.Ok = true;
      result.Files = CountFiles(j);
      return result;
    }
    result.Message = failure;
    j.Undo = true;
    WriteInstallJournal(folder, j);
  }
  const std::string undone = Retreat(root.fd, folder, j);
  if (undone.empty()) {
    Complete(root.fd, folder, j);
  } else {
    if (!result.Message.empty()) result.Message += " ; ";
    result.Message += undone + " (nouvel essai au prochain démarrage)";
  }
  if (result.Message.empty()) result.Message = "installation interrompue, l'ancienne version a été remise en place";
  return result;
}

// Mode for a staged file: the replaced file's, else its own without set-user, set-group, sticky
// and group or other write bits; the program stays executable.
mode_t InstalledMode(mode_t staged, const struct stat* replaced, bool program) {
  mode_t mode = replaced && S_ISREG(replaced->st_mode) ? (replaced->st_mode & 0777) : (staged & 0755);
  if (program) mode |= 0100 | ((mode & 0444) >> 2);
  return mode;
}

// Flushes every file of the file system that holds the path: one call for a whole staging
// folder instead of one per file.
bool SyncFileSystem(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::syncfs(fd) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

bool WriteInstallJournal(const fs::path& folder, const InstallJournal& journal) {
  return WriteFileAtomic(folder / kInstallJournal, Encode(journal), 0600);
}

InstallLock::~InstallLock() { Release(); }

bool InstallLock::Acquire(const fs::path& folder) {
  Release();
  fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return false;
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    Release();
    return false;
  }
  return true;
}

void InstallLock::Release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

fs::path MakeStagingFolder(const fs::path& folder) {
  std::string tmpl = (folder / (std::string(kStagingPrefix) + "XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) return {};
  return tmpl;
}

std::string CheckInstallTargets(const fs::path& folder, const std::vector<std::string>& folders,
                                const std::vector<std::string>& files) {
  Fd root{::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
  if (root.fd < 0) return Failure("lecture impossible de", folder, errno);
  // Folders on the way already looked at: each one is a folder, or missing with all below it.
  std::set<std::string> seen;
  auto checkWay = [&](const std::string& rel, bool last) -> std::string {
    const fs::path path(rel);
    const auto parts = std::distance(path.begin(), path.end());
    std::string walked;
    long i = 0;
    for (const auto& part : path) {
      if (++i == parts && !last) break;
      walked = walked.empty() ? part.string() : walked + "/" + part.string();
      if (!seen.insert(walked).second) continue;
      struct stat st;
      if (!StatAt(root.fd, walked, st)) return errno == ENOENT ? std::string() : Failure("lecture impossible de", folder / walked, errno);
      if (S_ISLNK(st.st_mode)) return LinkText(folder / walked);
      if (!S_ISDIR(st.st_mode)) return Failure("un fichier occupe la place du dossier", folder / walked, ENOTDIR);
    }
    return {};
  };
  for (const auto& rel : folders)
    if (std::string failure = checkWay(rel, true); !failure.empty()) return failure;
  for (const auto& rel : files) {
    if (std::string failure = checkWay(rel, false); !failure.empty()) return failure;
    struct stat st;
    if (!StatAt(root.fd, rel, st)) {
      if (errno == ENOENT || errno == ENOTDIR) continue;
      return Failure("lecture impossible de", folder / rel, errno);
    }
    if (S_ISDIR(st.st_mode)) return Failure("un dossier occupe la place du fichier", folder / rel, EISDIR);
    // A link there is replaced, never followed.
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
      return "un fichier spécial (tube, socket ou périphérique) occupe la place du fichier « " + (folder / rel).string() + " »";
  }
  return {};
}

InstallResult InstallStaged(const fs::path& staging, const fs::path& folder, const std::string& programFile) {
  InstallResult result;
  std::vector<std::string> folders, files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec)) {
    const auto type = it->symlink_status(ec).type();
    if (ec) break;
    const std::string rel = it->path().lexically_relative(staging).string();
    if (type == fs::file_type::directory) {
      folders.push_back(rel);
    } else if (type == fs::file_type::regular) {
      files.push_back(rel);
    } else {
      result.Message = "la mise à jour contient un lien ou un fichier spécial, qui ne sera pas installé : « " + rel + " »";
      return result;
    }
  }
  if (ec) {
    result.Message = Failure("lecture impossible de", staging, ec.value());
    return result;
  }
  // Only files count: folders alone install nothing.
  if (files.empty()) {
    result.Message = "l'archive ne contient aucun fichier";
    return result;
  }
  // Sorted, a folder comes before what it holds.
  std::sort(folders.begin(), folders.end());
  std::sort(files.begin(), files.end());

  const std::string refused = CheckInstallTargets(folder, folders, files);
  if (!refused.empty()) {
    result.Message = refused;
    return result;
  }
  Fd root{::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
  if (root.fd < 0) {
    result.Message = Failure("lecture impossible de", folder, errno);
    return result;
  }
  FoldersBeneath dests(root.fd);
  Journal j;
  j.Staging = staging.filename().string();
  for (const auto& rel : folders) {
    const int parent = dests.Get(Parent(rel));
    if (parent < 0 && errno != ENOENT) {
      result.Message = StepFailure("lecture impossible de", root.fd, folder, rel, errno);
      return result;
    }
    if (parent < 0 || !ExistsAt(parent, Leaf(rel))) j.Steps.push_back({'D', rel});
  }
  for (const auto& rel : files) {
    const fs::path source = staging / rel;
    const int parent = dests.Get(Parent(rel));
    if (parent < 0 && errno != ENOENT) {
      result.Message = StepFailure("lecture impossible de", root.fd, folder, rel, errno);
      return result;
    }
    struct stat st, staged;
    const bool replaces = parent >= 0 && StatAt(parent, Leaf(rel), st);
    if (!Lstat(source, staged)) {
      result.Message = Failure("lecture impossible de", source, errno);
      return result;
    }
    const mode_t mode = InstalledMode(staged.st_mode, replaces ? &st : nullptr, rel == programFile);
    if (mode != (staged.st_mode & 07777) && ::chmod(source.c_str(), mode) != 0) {
      result.Message = Failure("impossible de préparer", source, errno);
      return result;
    }
    j.Steps.push_back({replaces ? 'R' : 'N', rel});
  }
  // The staged files are on disk before the journal points at them.
  if (!SyncFileSystem(staging)) {
    result.Message = Failure("écriture impossible dans", staging, errno);
    return result;
  }
  std::string backup = (folder / (std::string(kBackupPrefix) + "XXXXXX")).string();
  if (!::mkdtemp(backup.data())) {
    result.Message = Failure("impossible de créer un dossier dans", folder, errno);
    return result;
  }
  j.Backup = fs::path(backup).filename().string();
  if (!WriteInstallJournal(folder, j)) {
    result.Message = Failure("impossible d'écrire", folder / kInstallJournal, errno);
    fs::remove_all(backup, ec);
    return result;
  }
  return Apply(folder, j);
}

InstallResult FinishInterruptedInstall(const fs::path& folder) {
  InstallResult result;
  InstallLock lock;
  if (!lock.Acquire(folder)) {
    result.Ok = true;  // another process installs, or nothing can be installed here
    return result;
  }
  const fs::path journalPath = folder / kInstallJournal;
  if (Exists(journalPath)) {
    std::ifstream in(journalPath, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Journal j;
    if (!in.good() && !in.eof()) {
      result.Message = Failure("lecture impossible de", journalPath, errno);
      return result;
    }
    if (!Decode(bytes, j)) {
      result.Message = "le journal d'installation « " + journalPath.string() + " » est illisible";
      return result;
    }
    result = Apply(folder, j);
    // Undone is whole too; a journal still there means the folder is not.
    if (Exists(journalPath)) return result;
  }
  // What a run killed before its journal or after its end left beside the program files. The
  // journal's own temp file ("." + its name + ".XXXXXX") goes too.
  const std::string journalTemp = std::string(".") + kInstallJournal + ".";
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(kStagingPrefix, 0) == 0 || name.rfind(kBackupPrefix, 0) == 0 || name.rfind(journalTemp, 0) == 0) {
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);
    }
  }
  result.Ok = true;
  return result;
}

}  // namespace platform

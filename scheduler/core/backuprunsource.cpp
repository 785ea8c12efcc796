// The source side of a run: its files as the walker holds them, the entries that cannot be
// looked at, and its links, copied as links and never read through.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/errortext.h"
#include "platform/heldfolders.h"
#include "platform/linkcopy.h"
#include "scheduler/core/backuprun.h"
#include "scheduler/core/scrutedossier.h"

namespace core {

bool BackupRun::FindSource(TScruteDossier* sender, const std::string& nom, const std::string& relFolder,
                           const std::string& name, SourceFile& out) {
  if (sender && sender->CurrentFile == nom && sender->CurrentFolderFd >= 0) {
    out.dir = sender->CurrentFolderFd;
    out.name = sender->CurrentName;
    out.link = sender->CurrentIsLink;
    out.facts = FactsOf(sender->CurrentSize, sender->CurrentMTime, sender->CurrentMTimeNs);
    return true;
  }
  platform::Fd root{::open(localSource_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  out.own.fd = root.fd < 0 ? -1 : platform::OpenFolderBelow(root.fd, relFolder);
  out.dir = out.own.fd;
  out.name = name;
  struct stat st;
  if (out.dir < 0 || ::fstatat(out.dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) EntryUnreadable(nom, errno);
    return false;
  }
  out.link = S_ISLNK(st.st_mode);
  out.facts = FactsOf(st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  return true;
}

void BackupRun::EntryUnreadable(const std::string& nom, int error) {
  if (!PathWithinLimits(nom)) return;  // the path rule's row has said it
  const std::string rel = nom.compare(0, sourceRoot_.size(), sourceRoot_) == 0 ? nom.substr(sourceRoot_.size()) : "";
  ++rowNumber_;
  ++counters_.filesNotCopied;
  Report(std::to_string(rowNumber_), 6, targetRoot_ + rel, nom, "Impossible de lire : " + platform::SystemErrorText(error),
         std::to_string(error));
}

void BackupRun::LinkFound(int sourceDir, const std::string& sourceName, const std::string& nom,
                          const FolderOpen& folder, const std::string& relFolder, const std::string& name,
                          const std::string& target) {
  platform::LinkCopyResult r;
  if (folder.fd < 0) {
    r.result.error = folder.link ? ELOOP : folder.error;
    r.result.message = platform::SystemErrorText(r.result.error);
    r.result.side = platform::CopySide::Target;
  } else {
    temps_.Folder(folder.fd, relFolder);
    r = platform::CopyLinkInto(sourceDir, sourceName, folder.fd, name, &temps_);
  }
  // The same link, or a file an earlier run copied from what the link pointed to: kept.
  if (r.outcome == platform::LinkOutcome::Same || r.outcome == platform::LinkOutcome::Kept) return;
  const std::string number = std::to_string(++rowNumber_);
  if (r.outcome == platform::LinkOutcome::NoLinks) {
    ++counters_.filesNotCopied;
    Report(number, 6, target, nom, "Lien symbolique non copié : la cible n'accepte pas les liens symboliques ",
           std::to_string(r.result.error));
    return;
  }
  CopyEnded(number, nom, target, 0, r.result);
}

}  // namespace core

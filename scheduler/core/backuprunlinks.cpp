// The links of the source: copied as links, never read through.
#include "platform/errortext.h"
#include "platform/linkcopy.h"
#include "scheduler/core/backuprun.h"

namespace core {

void BackupRun::LinkFound(int sourceDir, const std::string& sourceName, const std::string& nom,
                          const FolderOpen& folder, const std::string& name, const std::string& target) {
  platform::LinkCopyResult r;
  if (folder.fd < 0) {
    r.result.error = folder.link ? ELOOP : folder.error;
    r.result.message = platform::SystemErrorText(r.result.error);
    r.result.side = platform::CopySide::Target;
  } else {
    r = platform::CopyLinkInto(sourceDir, sourceName, folder.fd, name);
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

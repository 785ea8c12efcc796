#pragma once
// Copy of a symbolic link as a link: its text is copied, what it points to is never read.
#include <string>

#include "platform/filecopy.h"

namespace platform {

enum class LinkOutcome {
  Copied,   // made, or put in place of a link with another text
  Same,     // a link with the same text is there already
  Kept,     // something else than a link stands under the name: it stays as it is
  NoLinks,  // the target's file system cannot hold a link (FAT)
  Failed,
};

struct LinkCopyResult {
  LinkOutcome outcome = LinkOutcome::Failed;
  CopyResult result;  // error, its text and the side that failed, for NoLinks and Failed
};

// Copies the link `sourceName` of the open folder `sourceDir` as `name` in the open folder
// `dirfd`, with the link's own times. A file under `name` (one an earlier copy made from what
// the link pointed to, or the user's) is kept, never replaced by the link; a link with another
// text is replaced whole: the new link is made beside it under a temp name (`notes` hears of it)
// and renamed over it.
LinkCopyResult CopyLinkInto(int sourceDir, const std::string& sourceName, int dirfd, const std::string& name,
                            TempNotes* notes = nullptr);

}  // namespace platform

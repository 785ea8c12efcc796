#pragma once
// Copy of one file that never leaves a partial file under the target's name: the data go
// into a temp file in the target folder, which replaces the target only once complete.
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

namespace platform {

// The side of a copy that failed: its source (that file alone is at fault) or its target.
enum class CopySide { None, Source, Target };

struct CopyResult {
  bool ok = false;
  int error = 0;        // errno of the failure, 0 on success
  std::string message;  // the system's text for it
  bool changed = false;  // the source kept changing while it was copied
  CopySide side = CopySide::None;  // where the failure came from
};

// Times a source that changes while it is copied is copied again before the copy fails.
inline constexpr int kCopyTries = 3;

// Called after every chunk with the bytes written so far and the source size taken at the
// start; returning false cancels the copy (the old target stays as it was).
using CopyProgress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

// Copies source over target (copy_file_range, read/write where that is refused), keeps the
// source's permission bits and times, and renames over the target only on success. The copy
// is set-user-id only when it has the source's owner, set-group-id only with its group. A
// link under the source's name is refused (ELOOP), never read through. After the
// data the source is looked at again (size, modification and change times): a source that
// changed meanwhile is copied again, up to kCopyTries times, and then the copy fails with
// `changed` set. On any failure the temp file is removed and the target is untouched.
CopyResult CopyFileReplacing(const std::string& source, const std::string& target,
                             const CopyProgress& progress = {});
// The same into `name` inside the open folder `dirfd`: the temp file is created there without
// following links, and a link under `name` is replaced, never followed.
CopyResult CopyFileInto(const std::string& source, int dirfd, const std::string& name,
                        const CopyProgress& progress = {});
CopyResult CopyFileInto(int sourceDir, const std::string& sourceName, int dirfd, const std::string& name,
                        const CopyProgress& progress = {});

// A copy whose data, mode and times are complete in a temp file of the target folder, waiting
// to replace the target.
struct StagedCopy {
  int fd = -1;     // the temp file, open until the commit (owned: CommitCopy closes it)
  int dirfd = -1;  // the target folder (not owned)
  std::string temp, name;
  struct timespec times[2] = {};
  bool posixModes = true;
  bool flush = true;  // the data reach the device before the rename (for a file it replaces)
};

// Hears of every temp file's name before the file is made, and when it is gone again (removed
// on a failure, or taken by another file first), so that a record of them can outlive a
// killed process. A temp renamed over its target is not told of: its caller knows.
class TempNotes {
 public:
  virtual ~TempNotes() = default;
  virtual void Noting(int dirfd, const std::string& name) = 0;
  virtual void Gone(int dirfd, const std::string& name) = 0;
};

// CopyFileInto in two steps: StageCopyInto does everything but the rename (on failure nothing
// is left), CommitCopy flushes the data to the device (with `flush`), closes the temp file and
// renames it over the target (on failure the temp file is removed and the target is untouched).
// The source is `sourceName` inside the open folder `sourceDir`, opened without following a link.
CopyResult StageCopyInto(int sourceDir, const std::string& sourceName, int dirfd, const std::string& name,
                         const CopyProgress& progress, StagedCopy& staged, TempNotes* notes = nullptr);
CopyResult CommitCopy(const StagedCopy& staged);

// The suffixes of temp names: a copy's data, a link made beside the one it replaces.
inline constexpr char kTempSuffix[] = ".part";
inline constexpr char kLinkTempSuffix[] = ".link";

// True for a name CopyFileReplacing gives its temp files, or a link copy its temp links.
bool IsCopyTempName(const std::string& name);

// Makes a temp of the copies' pattern with `suffix` through `make`, given the name (it returns
// -1 with errno on failure), never under a name already taken; `notes` hears of the name
// before it is made, and again when it could not be. The result of `make`, the name in `name`.
int MakeTemp(int dirfd, const char* suffix, std::string& name, TempNotes* notes,
             const std::function<int(const char*)>& make);

// Sets `set` as the modification time of a new temp file in the folder and reads back what the
// file system kept, in `got`; the file is removed again. False when that could not be done.
bool ReadBackTime(int dirfd, const struct timespec& set, struct timespec& got, TempNotes* notes = nullptr);

}  // namespace platform

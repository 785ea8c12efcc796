// The batch loop: one operation over every selected entry, under the process-wide lock.
#include <sys/resource.h>

#include <algorithm>
#include <ctime>
#include <string>

#include "updater/ziparchive/zaarchiver.h"
#include "updater/ziparchive/zadirmanager.h"
#include "updater/ziparchive/zaentrydata.h"
#include "updater/ziparchive/zaexcept.h"
#include "updater/ziparchive/zaextract.h"
#include "updater/ziparchive/zalock.h"

namespace ziparchive {

namespace {

// Returns a copy with each '/' turned into '\', the form the batch hands to its events and
// per-entry steps; "dir/a.txt" becomes "dir\a.txt".
std::string Backslashed(std::string name) {
  for (char& c : name)
    if (c == '/') c = '\\';
  return name;
}

// Only extract and test batches raise progress events; delete and update batches run without them.
bool ReportsProgress(TZAProcessOperation operation) { return operation == poExtract || operation == poTest; }

}  // namespace

// Clears the current directory's selection, then marks Selected on each entry the search finds, by
// its ItemIndex. With no directory manager it does nothing; when nothing matches, nothing stays
// selected. ProcessFiles then walks exactly these entries.
void TZABaseArchiver::CollectItems(const std::string& fileMask, int32_t searchAttr, const std::string& exclusionMask) {
  if (!FDirManager) return;
  TZADirArray& dir = FDirManager->CurrentDir;
  dir.ClearDirItemSelection();
  TZAArchiveItem item;
  if (!FindFirstItem(fileMask, item, searchAttr, exclusionMask)) return;
  do {
    dir.EditDirItem(item.InternalSearchRec.ItemIndex).Selected = true;
  } while (FindNextItem(item));
}

// Runs one operation over each selected entry while holding the process-wide lock. For each entry:
// the confirm event, the start of its file progress, the step for the operation, then the outcome
// counted in result. An exception goes to the failure event, whose Action picks retry (same entry
// again), ignore (count it Failed and go on) or abort (stop the batch).
TZABatchResult TZABaseArchiver::ProcessFiles(TZAProcessOperation operation) {
  TZALockGuard lock;
  // The folders held open for the batch are let go when it ends, however it ends.
  struct CloseFolders {
    TZABaseArchiver& a;
    void operator()() {
      a.FTargetRoot.reset();
      a.FSystemRoot.reset();
      a.FTargetRootPath.clear();
      a.FMadeDirs.clear();
      a.FHeldCount = 0;
    }
    ~CloseFolders() { (*this)(); }
  } closeFolders{*this};
  // Also run once at the start, so the batch begins with no held folders, roots or made-folder
  // records.
  closeFolders();
  TZABatchResult result;
  FItemsDone = 0;
  FSelectedCount = 0;
  FCancel = false;
  FProgressEnabled = true;
  FUmask = CurrentUmask();
  FHeldMost = kHeldFoldersMost;
  // Held folders are capped at a quarter of the soft descriptor limit, never above 512: a limit of
  // 1024 gives 256, while 4096 still gives 512.
  if (rlimit limit{}; ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur / 4 < FHeldMost)
    FHeldMost = limit.rlim_cur / 4;
  FFlushDevices.clear();  // drives may have come or gone since the last batch
  tzset();  // entry dates are then converted without reading the zone again
  TZADirArray* dir = FDirManager ? &FDirManager->CurrentDir : nullptr;
  if (dir) FSelectedCount = dir->SelectedCount();

  // The target is what its path names now: whatever becomes of the path during the batch,
  // the files go below the folder it named when the batch began.
  if (operation == poExtract) TargetRoot(ExpandAgainstBaseDir(BaseDir), false);
  const bool reports = ReportsProgress(operation);
  TZAAction action = fxaIgnore;
  // The start event writes straight into FCancel, so a handler that cancels here stops the loop
  // before its first entry.
  if (reports) DoOverallProgress(0, operation, ppStart, FCancel);
  // A batch cancelled before it began has no end to report.
  const bool cancelledAtStart = FCancel;
  for (int i = 0; dir && !FCancel && i < dir->DirItemCount();) {
    if (!dir->DirItemAt(i).Selected) {
      i = dir->NextSelected(i);  // the entries not selected are passed over
      continue;
    }
    dir->EditDirItem(i).Operation = operation;
    // Lets a delete tell that the entry at i is gone, so the entry that slid into i is not passed
    // over.
    const int countBefore = dir->DirItemCount();
    do {
      action = fxaIgnore;
      const std::string name = Backslashed(std::string(dir->DirItemAt(i).Name()));
      try {
        bool confirm = true;
        DoConfirmProcessFile(name, operation, confirm);
        if (!confirm) {
          ++result.Skipped;
          break;
        }
        const std::string baseDir = ExpandAgainstBaseDir(BaseDir);
        if (reports) {
          DoFileProgress(name, 0, operation, ppStart, FCancel);
          if (FCancel) break;
        }
        FSkip = false;
        TZAItemOutcome outcome = TZAItemOutcome::Done;
        switch (operation) {
          case poDelete: ProcessDeleteItem(i); break;
          case poUpdate: outcome = ProcessUpdateItem(i, name, baseDir); break;
          case poExtract: outcome = ExtractItemToFile(i, name, baseDir); break;
          case poTest: outcome = ProcessTestItem(i, name); break;
          default: break;
        }
        if (outcome == TZAItemOutcome::Done) ++result.Done;
        else if (outcome == TZAItemOutcome::Skipped) ++result.Skipped;
        // A ppEnd handler may add a cancellation but cannot clear one made during the step.
        const bool cancelled = FCancel;
        if (reports) DoFileProgress(name, 100, operation, ppEnd, FCancel);
        FCancel = cancelled || FCancel;
        if (FCancel) break;
        ++FItemsDone;
      } catch (const EZAException& e) {
        // action was reset to fxaIgnore for this try. Only a failure that is not retried counts as
        // Failed, so an entry retried several times is counted once.
        DoProcessFileFailure(name, operation, e.NativeError, e.ErrorCode, e.Message(), action);
        if (action != fxaRetry) ++result.Failed;
      } catch (const EZAStreamError& s) {
        // A stream failure is the engine's too: the failure event decides, as for any other.
        const EZAException e = EZAException::CreateForCode(46, this).AppendDetail(s.what());
        DoProcessFileFailure(name, operation, e.NativeError, e.ErrorCode, e.Message(), action);
        if (action != fxaRetry) ++result.Failed;
      }
    } while (action == fxaRetry);
    if (action == fxaAbort || FCancel) break;
    // Deleting entry 3 of 10 leaves 9 entries, the old entry 4 now at index 3, so i stays 3. When
    // the count is unchanged (a delete the handler declined), i moves on.
    if (!(operation == poDelete && dir->DirItemCount() < countBefore)) ++i;
  }
  // A batch cancelled at its start event gets no end event.
  if (reports && !cancelledAtStart) {
    const bool cancelled = FCancel;
    DoOverallProgress(100, operation, ppEnd, FCancel);
    FCancel = cancelled || FCancel;
  }
  result.Cancelled = FCancel;
  result.Aborted = action == fxaAbort;
  // A cancelled or aborted batch drops the pending update unwritten, so the directory changes made
  // by earlier entries are lost.
  if (result.Cancelled || result.Aborted) ResetUpdateCount();
  return result;
}

// Folder entries (attribute bit 0x10) count as done without being read.
TZAItemOutcome TZABaseArchiver::ProcessTestItem(int index, const std::string&) {
  if (FDirManager->CurrentDir.DirItemAt(index).ExternalAttributes & 0x10) return TZAItemOutcome::Done;
  // The content is checked in full and then dropped; nothing reaches the disk.
  TZADiscardStream sink;
  ExtractItemToStream(index, sink);
  // A skip set during the extraction outranks a cancellation.
  if (FSkip) return TZAItemOutcome::Skipped;
  return FCancel ? TZAItemOutcome::Cancelled : TZAItemOutcome::Done;
}

// Folder entries count as done. An entry is skipped when its disk file is missing, when it is
// read-only (0x01) and ReplaceReadOnly is off, or when the overwrite mode declines.
TZAItemOutcome TZABaseArchiver::ProcessUpdateItem(int index, const std::string& name, const std::string& baseDir) {
  const TDirItem& item = FDirManager->CurrentDir.DirItemAt(index);
  if (item.ExternalAttributes & 0x10) return TZAItemOutcome::Done;
  const std::string diskFile = ExpandWithBaseDir(baseDir, name);
  const TZAExistingTarget disk = InspectTarget(diskFile);
  if (!disk.Exists) return TZAItemOutcome::Skipped;
  if (!Options.ReplaceReadOnly && (item.ExternalAttributes & 0x01)) return TZAItemOutcome::Skipped;
  const uint32_t entryTime = DosDateTime(item.LastModDate, item.LastModTime);
  bool go = true;
  switch (Options.OverwriteMode) {
    case omPrompt: {
      std::string source = diskFile;
      std::string dest = name;
      // The handler gets copies of both names; only its Confirm answer is used, and a changed
      // destination name is dropped.
      DoConfirmOverwrite(source, dest, go);
      break;
    }
    case omAlways: break;
    case omNever: go = false; break;
    // DOS date-times keep the date in the high bits, so numeric order is time order: omIfNewer
    // refreshes only when the disk file is later.
    case omIfNewer: go = entryTime < disk.DosTime; break;
    case omIfOlder: go = disk.DosTime < entryTime; break;
  }
  if (!go) return TZAItemOutcome::Skipped;
  PrepareItemUpdate(index, diskFile);
  return TZAItemOutcome::Done;
}

void TZABaseArchiver::ProcessDeleteItem(int index) { DeleteDirEntry(index); }

TDirItem& TZABaseArchiver::PrepareItemUpdate(int index, const std::string& diskFile) {
  TZADirArray& dir = FDirManager->CurrentDir;
  // Code 24 for a bad index and 25 outside an update, both raised before anything changes.
  if (index < 0 || index >= dir.DirItemCount()) throw EZAException::CreateForCode(24, this);
  if (!InUpdate()) throw EZAException::CreateForCode(25, this);
  // A refresh never renames: the entry keeps its name whatever the store-path mode makes of
  // the disk file's.
  const std::string name(dir.DirItemAt(index).Name());
  FillDiskFileInfo(index, diskFile, true);
  TDirItem& item = dir.EditDirItem(index);
  item.SetName(name);
  item.Operation = poUpdate;
  return item;
}

void TZABaseArchiver::DeleteDirEntry(int index) {
  TZADirArray& dir = FDirManager->CurrentDir;
  if (index < 0 || index >= dir.DirItemCount()) throw EZAException::CreateForCode(21, this);
  if (!InUpdate()) throw EZAException::CreateForCode(22, this);
  dir.DeleteDirItem(index);
  // Entry indexes have shifted, so the name index must be rebuilt before FindEntry uses it.
  FNameIndexValid = false;
}

void TZABaseArchiver::DeleteDirEntries(std::vector<int> indexes) {
  TZADirArray& dir = FDirManager->CurrentDir;
  // Every index is checked before anything is removed, so one bad index leaves the directory
  // untouched; a range error (21) is raised before the update check (22).
  for (int index : indexes)
    if (index < 0 || index >= dir.DirItemCount()) throw EZAException::CreateForCode(21, this);
  if (!InUpdate()) throw EZAException::CreateForCode(22, this);
  dir.DeleteDirItems(std::move(indexes));
  FNameIndexValid = false;
}

}  // namespace ziparchive

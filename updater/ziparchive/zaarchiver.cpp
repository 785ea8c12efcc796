/*
 * Implements the archiver's life cycle and settings, and the ZIP archiver. OpenArchive probes the
 * file to choose a mode: create, read-write, or read-only when it cannot be opened for writing.
 * OpenArchiveMode validates the file and calls InternalOpen. CloseArchive commits pending updates,
 * gives an empty stream its end record, releases the stream and only then rethrows the first
 * failure. SetInMemory writes an in-memory archive to its file atomically before reopening it. The
 * compression level and mode are kept in step, and the ZIP archiver sets its own method number
 * from the mode.
 */
#include "updater/ziparchive/zaarchiver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <stdexcept>

#include "platform/atomicfile.h"
#include "platform/files.h"
#include "updater/ziparchive/zadirmanager.h"
#include "updater/ziparchive/zaexcept.h"
#include "updater/ziparchive/zalock.h"
#include "updater/ziparchive/zarecords.h"

namespace ziparchive {

namespace {

// One shared prompter used by every archiver that has none; SetPrompter(nullptr) restores it.
HeadlessPrompter headlessPrompter;

std::string fileNamePart(const std::string& path) {
  // Both separators count: "a/b\\c.zip" gives "c.zip", and "dir/" gives an empty name, which the
  // open and SetInMemory refuse.
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Whether the file can be opened for reading and writing. Other writers are kept off by the
// commit's lock, which waits for them a few seconds, and its check that the archive is still
// the one it read.
bool openableForWriting(const std::string& path) {
  const int fd = platform::OpenFileOnly(path, O_RDWR);
  // Only whether the open succeeds matters; the descriptor is closed at once.
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The directory of an archive that holds nothing yet: through the directory manager when
// there is one (volumes, comment), else a bare end record.
void writeEmptyDirectory(TZABaseArchiver& archiver) {
  if (archiver.FDirManager) {
    archiver.FDirManager->WriteCentralDir();
    return;
  }
  // Without a directory manager, the default end record alone is what marks the file as a ZIP
  // archive with no entries.
  uint8_t record[kEndRecordSize];
  EncodeEndRecord(TZAEndRecord{}, record);
  archiver.FArchiveStream->WriteBuffer(record, sizeof record);
}

}  // namespace

void TZAOptions::Assign(const TZAOptions& source) {
  StorePath = source.StorePath;
  Recurse = source.Recurse;
  OverwriteMode = source.OverwriteMode;
  CreateDirs = source.CreateDirs;
  ReplaceReadOnly = source.ReplaceReadOnly;
  SetAttributes = source.SetAttributes;
  SearchAttr = source.SearchAttr;
  FlushBuffers = source.FlushBuffers;
  OEMFileNames = source.OEMFileNames;
}

uint8_t ModeForLevel(TZACompressionLevel level) {
  switch (level) {
    case clNone: return 0;
    case clFastest: return 1;
    case clNormal: return 6;
    case clMax: return 9;
  }
  // Reached only for values outside the enum, which are treated as the fastest level.
  return 1;
}

// Maps by ranges: 0 none, 1–3 fastest, 4–6 normal, 7–9 max. SetCompressionMode keeps the exact
// mode, so mode 5 stays 5 while its level reports normal, whose own mode is 6.
TZACompressionLevel LevelForMode(uint8_t mode) {
  if (mode == 0) return clNone;
  if (mode <= 3) return clFastest;
  if (mode <= 6) return clNormal;
  return clMax;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  // An empty path and a directory both count as absent.
  return !path.empty() && ::stat(ToSlashes(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

TZABaseArchiver::TZABaseArchiver() : prompter_(&headlessPrompter) {
  // In the base constructor this gives mode 1, and the base method setting applies until a derived
  // constructor sets its own.
  SetCompressionLevel(clFastest);
  FOpenDamaged = true;
  Zip64Mode = zmAuto;
  FVolumeInfo.ResetVolumeInfo();
}

TZABaseArchiver::~TZABaseArchiver() {
  // Exceptions from the closing commit do not leave the destructor.
  try {
    CloseArchive();
  } catch (...) {
  }
}

void TZABaseArchiver::SetPrompter(Prompter* prompter) {
  prompter_ = prompter != nullptr ? prompter : &headlessPrompter;
}

void TZABaseArchiver::SetCompressionLevel(TZACompressionLevel level) {
  compressionLevel_ = level;
  compressionMode_ = ModeForLevel(level);
  SetCompressionMethod();
}

void TZABaseArchiver::SetCompressionMode(int mode) {
  // Out-of-range modes throw code 5 and leave the settings unchanged.
  if (mode < 0 || mode > 9) throw EZAException::CreateForCode(5, this);
  compressionMode_ = static_cast<uint8_t>(mode);
  compressionLevel_ = LevelForMode(compressionMode_);
  SetCompressionMethod();
}

void TZABaseArchiver::SetCompressionMethod() { FCompressionMethod = 0xFFFF; }

std::string TZABaseArchiver::CurrentVersion() const { return "2.65 "; }

void TZABaseArchiver::SetSpanningMode(TZASpanningMode mode) {
  if (FActive) throw std::runtime_error("Cannot set spanning mode on open archive");
  spanningMode_ = mode;
}

void TZABaseArchiver::SetInMemory(bool value) {
  if (value == inMemory_) return;
  if (!FActive) {
    inMemory_ = value;
    return;
  }
  // Leaving memory requires a file name (code 29). The bytes are written before the close, and
  // OpenArchive then reopens the file in the new mode; when entering memory, OpenArchive sees
  // inMemory_ and uses create mode.
  if (inMemory_) {
    if (fileNamePart(FileName).empty()) throw EZAException::CreateForCode(29, this);
    auto* memory = dynamic_cast<TZAMemoryStream*>(FArchiveStream);
    // An archive without entries still gets its end record, so that the file opens again.
    if (memory != nullptr && memory->Size() == 0) writeEmptyDirectory(*this);
    std::string bytes;
    if (memory != nullptr) {
      bytes.assign(reinterpret_cast<const char*>(memory->Memory()), static_cast<size_t>(memory->Size()));
    } else if (FArchiveStream != nullptr) {
      TZAMemoryStream copy;
      // A stream that is not a memory stream is copied from offset 0 so that its whole content is
      // written.
      copy.CopyFrom(*FArchiveStream, 0);
      bytes.assign(reinterpret_cast<const char*>(copy.Memory()), static_cast<size_t>(copy.Size()));
    }
    // The old file stays whole until the new one is complete.
    if (!platform::WriteFileAtomic(ToSlashes(FileName), bytes, 0644)) {
      throw EZAException::CreateForCodeFmt(19, this, {FileName});
    }
  }
  CloseArchive();
  inMemory_ = value;
  OpenArchive();
}

void TZABaseArchiver::CheckActive() const {
  if (!FActive) throw EZAException::CreateForCode(13, this);
}

void TZABaseArchiver::CheckNotInUpdate() const {
  if (InUpdate()) throw EZAException::CreateForCode(26, this);
}

void TZABaseArchiver::LockArchiver() { ZALockEnter(); }
void TZABaseArchiver::UnlockArchiver() { ZALockLeave(); }

void TZABaseArchiver::OpenArchive() {
  if (!inMemory_ && fileNamePart(FileName).empty()) throw EZAException::CreateForCode(9, this);
  uint16_t mode = kCreateArchiveMode;
  if (!inMemory_ && FileExists(FileName)) {
    // An existing file opens read-write when it is writable, else read-only; a file that is
    // absent, or any in-memory archive, is created.
    mode = openableForWriting(ToSlashes(FileName)) ? kOpenReadWriteDenyWrite : kOpenReadDenyNone;
    TZACommitJournal::Step("probed");
  }
  OpenArchiveMode(mode);
}

void TZABaseArchiver::OpenArchiveMode(uint16_t mode) {
  if (!inMemory_ && fileNamePart(FileName).empty()) throw EZAException::CreateForCode(10, this);
  // A missing file is accepted only in spanning mode or on a removable drive.
  if (mode != kCreateArchiveMode && !FileExists(FileName) && spanningMode_ != smSpanning &&
      !IsRemovableDrive(FileName)) {
    throw EZAException::CreateForCodeFmt(12, this, {FileName});
  }
  if (mode != kCreateArchiveMode && inMemory_) throw EZAException::CreateForCodeFmt(28, this, {FileName});
  // Closing first commits whatever archive was open before.
  CloseArchive();
  FStreamHandedIn = false;
  FFileOpenMode = mode;
  try {
    InternalOpen();
  } catch (...) {
    // On failure the archiver is left closed with its stream released, never half-open.
    FActive = false;
    ReleaseArchive();
    throw;
  }
}

void TZABaseArchiver::ReleaseArchive() {
  // A stream the caller handed in is left for the caller; OpenArchiveMode clears the flag for
  // archives it opens itself.
  if (!FStreamHandedIn) delete FArchiveStream;
  FArchiveStream = nullptr;
  FReadLockFd = -1;
  FStreamHandedIn = false;
  FDirManager.reset();
}

void TZABaseArchiver::CloseArchive() {
  // A failed commit reaches the caller, after the archive is closed.
  std::exception_ptr failure;
  if (FActive) {
    try {
      CommitUpdate();
    } catch (...) {
      failure = std::current_exception();
    }
    try {
      // The empty archive gets its end record only when the commit succeeded; a stream error here
      // becomes code 46.
      if (!failure && FArchiveStream != nullptr && FArchiveStream->Size() == 0) writeEmptyDirectory(*this);
    } catch (const EZAStreamError& e) {
      failure = std::make_exception_ptr(EZAException::CreateForCode(46, this).AppendDetail(e.what()));
    } catch (...) {
      failure = std::current_exception();
    }
    FActive = false;
  }
  ReleaseArchive();
  if (failure) std::rethrow_exception(failure);
}

bool TZABaseArchiver::FindFirstItem(const std::string& fileMask, TZAArchiveItem& item, int32_t searchAttr,
                                    const std::string& exclusionMask) {
  std::string mask = fileMask;
  std::string drive = DrivePart(mask);
  // The drive part is kept only when paths are stored with their drive; backslashes become slashes
  // so the mask matches stored names.
  if (!drive.empty() && Options.StorePath != spFullPathWithDrive) mask.erase(0, drive.size());
  std::replace(mask.begin(), mask.end(), '\\', '/');
  TInternalSearchRec& rec = item.InternalSearchRec;
  rec.FileMask = mask;
  rec.ExclusionMask = exclusionMask;
  rec.UseMaskProperties = false;
  rec.HasWildcards = mask.find_first_of("*?") != std::string::npos;
  rec.Attributes = static_cast<uint32_t>(searchAttr);
  rec.ItemIndex = 0;
  return ItemMatches(item);
}

bool TZABaseArchiver::FindNextItem(TZAArchiveItem& item) {
  // Advances one index and relies on ItemMatches to find the next match from there.
  item.InternalSearchRec.ItemIndex += 1;
  return ItemMatches(item);
}

TZABatchResult TZABaseArchiver::ExtractFiles(const std::string& fileMask, int32_t searchAttr,
                                             const std::string& exclusionMask) {
  // Extraction needs an open archive that is not in an update.
  CheckActive();
  CheckNotInUpdate();
  CollectItems(fileMask, searchAttr, exclusionMask);
  return ProcessFiles(poExtract);
}

TZipArchiver::TZipArchiver() {
  FZipFormat = true;
  Zip64Mode = zmDisabled;
  // The base constructor ran before this class existed; choose the ZIP method now.
  SetCompressionMethod();
}

// Uses the standard ZIP method numbers: 8 (deflate) for any mode above 0, 0 (stored) otherwise.
void TZipArchiver::SetCompressionMethod() { FCompressionMethod = compressionMode_ > 0 ? 8 : 0; }

}  // namespace ziparchive

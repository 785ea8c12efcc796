// One entry to a disk file or to a stream.
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/beneath.h"

#include "updater/ziparchive/zaarchiver.h"
#include "updater/ziparchive/zadirmanager.h"
#include "updater/ziparchive/zaexcept.h"
#include "updater/ziparchive/zaextract.h"
#include "updater/ziparchive/zapaths.h"
#include "updater/ziparchive/zarecords.h"

namespace ziparchive {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMadeDirsKept = 4096;

bool OutOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

bool IsFolderEntry(const TDirItem& item) {
  return (item.ExternalAttributes & kFolderAttribute) || (!item.Name().empty() && item.Name().back() == '/');
}

std::string Joined(const std::string& root, std::string_view below) {
  if (below.empty()) return root;
  return root + (root.empty() || root.back() == '/' ? "" : "/") + std::string(below);
}

}  // namespace

bool TZABaseArchiver::FlushesFilesIn(const std::string& folder) {
  if (!Options.FlushBuffers) return false;
  if (!DrivePart(folder).empty()) return IsRemovableDrive(folder);
  // The mount table and /sys are read once per device, whatever order the folders come in.
  dev_t device;
  if (const auto made = FMadeDirs.find(folder); made != FMadeDirs.end()) {
    device = made->second.Device;
  } else {
    struct stat st {};
    if (::stat(folder.empty() ? "." : folder.c_str(), &st) != 0) return IsRemovableDrive(folder);
    device = st.st_dev;
  }
  for (const auto& [known, flushes] : FFlushDevices)
    if (known == device) return flushes;
  const bool flushes = IsRemovableDrive(folder);
  FFlushDevices.emplace_back(device, flushes);
  return flushes;
}

void TZABaseArchiver::HoldFolder(TZAMadeDir& dir, TZAFolderRef folder) {
  if (FHeldMost == 0 || dir.Held) return;
  if (FHeldCount >= FHeldMost) LetGoOfFolders();
  dir.Held = std::move(folder);
  ++FHeldCount;
}

bool TZABaseArchiver::LetGoOfFolders() {
  if (FHeldCount == 0) return false;
  for (auto& [name, dir] : FMadeDirs) dir.Held.reset();
  FHeldCount = 0;
  return true;
}

TZAFolderRef TZABaseArchiver::TargetRoot(const std::string& baseDir, bool make) {
  if (FTargetRoot && FTargetRootPath == baseDir) return FTargetRoot;
  FTargetRootPath = baseDir;
  if (make && Options.CreateDirs) MakeDirs(baseDir);
  FTargetRoot = OpenFolder(baseDir);
  return FTargetRoot;
}

TZAItemOutcome TZABaseArchiver::ExtractItemToFile(int index, const std::string& name, const std::string& baseDir) {
  const TDirItem& item = FDirManager->CurrentDir.DirItemAt(index);
  uint32_t attributes = item.ExternalAttributes;
  std::string fileName = name;
  DoExtractFile(fileName, attributes, std::string(item.Comment()));
  const bool isFolder = IsFolderEntry(item);

  TZAExtractTarget target = ResolveExtractTarget(baseDir, fileName, isFolder, Options.CreateDirs, fileName != name);
  if (target.Refused) throw EZAException::CreateForCodeFmt(19, this, {fileName});
  if (isFolder && !Options.CreateDirs) return TZAItemOutcome::Done;

  // Every folder is resolved below a folder held open, never through a link: below the target,
  // or below "/" for a path the caller's handler names.
  TZAFolderRef root;
  std::string rootPath, below;
  auto placeBelowSystemRoot = [&](const fs::path& folder) {
    if (!FSystemRoot) FSystemRoot = OpenFolder("/");
    root = FSystemRoot;
    rootPath = "/";
    below = folder.relative_path().string();
  };
  if (target.Beneath) {
    root = TargetRoot(baseDir, true);
    rootPath = RemoveSlash(baseDir);
    below = target.Below;
  } else {
    placeBelowSystemRoot(target.Folder);
  }
  const int rootError = errno;
  auto failure = [&](int32_t code, const std::string& shown, int error) {
    EZAException e = EZAException::CreateForCodeFmt(code, this, {shown});
    if (error == ELOOP && root) {
      const std::string_view link = platform::LinkInTheWay(root->Fd(), below);
      e.AppendDetail("un lien symbolique est sur le chemin, il n'est jamais suivi : " +
                     Joined(rootPath, link.empty() ? std::string_view(below) : link));
    } else if (error == EMFILE || error == ENFILE) {
      e.AppendDetail("trop de fichiers ouverts");
    }
    return e;
  };
  std::string folder = target.Folder.string();
  if (!root) throw failure(Options.CreateDirs ? 20 : 19, Options.CreateDirs ? folder : target.File.string(), rootError);

  // When descriptors run out, the folders held are let go and the open is tried once more.
  auto opened = [&](auto&& open) { return open() || (OutOfDescriptors(errno) && LetGoOfFolders() && open()); };
  // A folder made for an earlier entry of the batch is not made again, and while it is held, its
  // files are written in it with no lookup: it was resolved below the root without a link.
  TZAFolderRef at;
  auto makeFolder = [&] {
    bool made = false;
    int fd = -1;
    // Below a parent held, only the last name is made (the parent is kept open meanwhile, even
    // if the folders held are let go).
    TZAFolderRef from = root;
    std::string_view name = below;
    if (const size_t slash = below.rfind('/'); slash != std::string::npos) {
      const auto parent = FMadeDirs.find(target.Folder.parent_path().string());
      if (parent != FMadeDirs.end() && parent->second.Held) {
        from = parent->second.Held;
        name = std::string_view(below).substr(slash + 1);
      }
    }
    if (!opened([&] { return (fd = platform::MakeDirsBeneath(from->Fd(), name, 0777, &made)) >= 0; }))
      throw failure(20, folder, errno);
    at = std::make_shared<const TZAOpenFolder>(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return;
    // Bounded, for archives of very many folders: a folder forgotten is only made again.
    if (FMadeDirs.size() >= kMadeDirsKept) {
      FMadeDirs.clear();
      FHeldCount = 0;
    }
    TZAMadeDir& dir = FMadeDirs[folder] = {st.st_dev, made, nullptr};
    HoldFolder(dir, at);
  };
  auto forget = [&] {
    const auto known = FMadeDirs.find(folder);
    if (known == FMadeDirs.end()) return false;
    if (known->second.Held) --FHeldCount;
    FMadeDirs.erase(known);
    return true;
  };
  if (Options.CreateDirs) {
    if (const auto known = FMadeDirs.find(folder); known == FMadeDirs.end()) makeFolder();
    else at = known->second.Held;
  }
  if (isFolder) return TZAItemOutcome::Done;
  // A folder not held is looked up again: it may have been swapped for a link meanwhile.
  if (!at && !opened([&] { return (at = OpenFolderBeneath(root, below)) != nullptr; })) {
    if (errno != ENOENT || !Options.CreateDirs) throw failure(19, target.File.string(), errno);
    forget();  // gone since it was made: made once more
    makeFolder();
  } else if (const auto known = FMadeDirs.find(folder); known != FMadeDirs.end()) {
    HoldFolder(known->second, at);
  }

  // In a folder the batch made, a name is taken as free and the rename may not replace: the
  // few names found taken after all (an archive holding a name twice) are done again in full.
  const auto made = FMadeDirs.find(folder);
  const bool presumedFree = made != FMadeDirs.end() && made->second.Fresh;
  TZAExistingTarget existing;
  if (!presumedFree) existing = InspectTargetIn(*at, target.File.filename().string());
  if (existing.Exists) {
    if (!Options.ReplaceReadOnly && existing.ReadOnly) return TZAItemOutcome::Skipped;
    const uint32_t entryTime = DosDateTime(item.LastModDate, item.LastModTime);
    switch (Options.OverwriteMode) {
      case omPrompt: {
        std::string dest = target.File.string();
        bool confirm = true;
        DoConfirmOverwrite(fileName, dest, confirm);
        if (!confirm) return TZAItemOutcome::Skipped;
        if (dest != target.File.string()) {
          // Written where the handler names it, but reached without a link all the same.
          target.File = fs::absolute(fs::path(dest)).lexically_normal();
          if (!target.File.has_filename()) throw EZAException::CreateForCodeFmt(19, this, {dest});
          folder = target.File.parent_path().string();
          placeBelowSystemRoot(target.File.parent_path());
          if (!root) throw failure(19, target.File.string(), errno);
          if (!opened([&] { return (at = OpenFolderBeneath(root, below)) != nullptr; }))
            throw failure(19, target.File.string(), errno);
          existing = InspectTargetIn(*at, target.File.filename().string());
        }
        break;
      }
      case omAlways: break;
      case omNever: return TZAItemOutcome::Skipped;
      case omIfNewer:
        if (KeepExistingByTime(TZAOverwriteRule::IfNewer, existing.DosTime, entryTime)) return TZAItemOutcome::Skipped;
        break;
      case omIfOlder:
        if (KeepExistingByTime(TZAOverwriteRule::IfOlder, existing.DosTime, entryTime)) return TZAItemOutcome::Skipped;
        break;
    }
  }
  if (existing.IsFolder) throw EZAException::CreateForCodeFmt(19, this, {target.File.string()});

  const TDirItem& entry = FDirManager->CurrentDir.DirItemAt(index);
  const mode_t mode = ExtractedFileMode(entry.VersionMadeBy, attributes, Options.SetAttributes, existing.Mode, FUmask);
  TZASafeFileWriter writer;
  if (!opened([&] { return writer.Open(target.File, mode, FUmask, at); })) {
    // The folder may have gone since it was made: made once more.
    if (errno == ENOENT && Options.CreateDirs && forget()) makeFolder();
    if (!writer.IsOpen() && !writer.Open(target.File, mode, FUmask, at))
      throw failure(19, target.File.string(), errno);
  }
  {
    TZAFileStream out(writer.Fd(), false, writer.TempPath().string());
    ExtractItemToStream(index, out);  // on a raise the writer removes its temp file
  }
  if (FCancel || FSkip) return FCancel ? TZAItemOutcome::Cancelled : TZAItemOutcome::Skipped;
  const TDirItem& done = FDirManager->CurrentDir.DirItemAt(index);
  const time_t mtime = DosDateTimeToUnix(DosDateTime(done.LastModDate, done.LastModTime));
  if (!writer.Commit(mode, mtime, FlushesFilesIn(target.File.parent_path().string()), presumedFree)) {
    const auto again = FMadeDirs.find(folder);
    if (presumedFree && (errno == EEXIST || errno == EINVAL) && again != FMadeDirs.end()) {
      again->second.Fresh = false;  // EINVAL: a file system without no-replace renames
      return ExtractItemToFile(index, name, baseDir);
    }
    throw failure(19, target.File.string(), errno);
  }
  return TZAItemOutcome::Done;
}

void TZABaseArchiver::ExtractItemToStream(int index, TZAStream& stream) {
  if (!FDirManager || index < 0 || index >= FDirManager->CurrentDir.DirItemCount())
    throw EZAException::CreateForCode(16, this);
  const TDirItem& item = FDirManager->CurrentDir.DirItemAt(index);
  // The volume that holds the local header becomes the archive stream, placed at the header.
  TZAVolumeNumberInfo volume;
  if (FDirManager->IsZip64) {
    volume.LastVolumeNumber = static_cast<int32_t>(FDirManager->Zip64LocatorFields().TotalVolumes) - 1;
  } else {
    const TZAEndRecord end = FDirManager->EndRecordFields();
    volume.LastVolumeNumber = end.ThisVolume == kSaturated16 ? 0 : end.ThisVolume;
  }
  volume.SetVolumeNumber(item.DiskNumberStart == kSaturated16 ? static_cast<int32_t>(item.Zip64DiskNumberStart)
                                                              : item.DiskNumberStart);
  OpenVolume(volume);
  FArchiveStream->SetPosition(EffectiveLocalHeaderOffset(item));
  if (!DecompressItem(*FArchiveStream, stream, item) && !FCancel && !ExtractCorruptedFiles && !FSkip)
    throw EZAException::CreateForCode(8, this);
}

}  // namespace ziparchive

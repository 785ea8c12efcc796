/*
 * Names, opens and fills the volumes of split and spanned archives, and runs the archive open
 * sequence. Volume names come from the archive name, such as "b.z03" or "b_003.zip", in the case
 * of its extension. OpenVolume asks the Do* callbacks for a blank volume with room when creating,
 * or a named existing one when reading, and remembers volumes written in this run by device and
 * inode. WriteAcrossVolumes moves on when drive space or the size limit runs out, and
 * FinishLastVolume gives the last volume the archive's own name. InternalOpen recovers interrupted
 * commits, locks, reads the directory and undoes its settings on failure.
 */
#include "updater/ziparchive/zavolumes.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "updater/ziparchive/zaarchiver.h"
#include "updater/ziparchive/zadirmanager.h"
#include "updater/ziparchive/zaexcept.h"

namespace ziparchive {

namespace {

// Parts of a path split at the last slash or backslash and at the last dot of the file name.
struct NameParts {
  std::string folder, base, ext;  // folder keeps its trailing separator; ext its dot
  bool upper = false;             // the extension is written in capitals
};

// For "a/b.tar.gz": folder "a/", base "b.tar", ext ".gz"; a name with no dot has an empty ext.
// upper needs at least one letter and no lower-case one, so ".Z01" counts and ".001" does not.
NameParts splitName(const std::string& name) {
  NameParts p;
  size_t slash = name.find_last_of("/\\");
  p.folder = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
  std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
  size_t dot = file.find_last_of('.');
  p.base = dot == std::string::npos ? file : file.substr(0, dot);
  p.ext = dot == std::string::npos ? std::string() : file.substr(dot);
  bool letters = false, lower = false;
  for (unsigned char c : p.ext) {
    if (std::isalpha(c)) letters = true;
    if (std::islower(c)) lower = true;
  }
  p.upper = letters && !lower;
  return p;
}

std::string inCase(std::string s, bool upper) {
  for (char& c : s) c = char(upper ? std::toupper((unsigned char)c) : std::tolower((unsigned char)c));
  return s;
}

// Zero-padded to width: digits(3, 2) gives "03".
std::string digits(int32_t value, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d", width, value);
  return buf;
}

// n is the zero-based volume index, written as n + 1; a negative n means the last volume. For
// "a/b.zip", index 2 is "a/b.z03" when splitting, "a/b_003.zip" with advanced naming, and
// "a/b.zip" on every disk when spanning without it. A self-extracting split set gives the first
// volume ".exe" and the last "a/b.zip".
std::string volumeName(const std::string& name, int32_t n, TZASpanningMode mode, bool advanced, bool sfx,
                       bool upper) {
  if (mode == smNone) return name;
  NameParts p = splitName(name);
  if (n < 0) return mode == smSplitting && sfx ? p.folder + p.base + inCase(".zip", upper) : name;
  std::string numbered = p.folder + p.base + "_" + digits(n + 1, 3);
  if (mode == smSpanning) {
    std::string x = sfx ? inCase(".exe", upper) : p.ext;
    return advanced ? numbered + x : p.folder + p.base + x;
  }
  if (n == 0 && sfx) return p.folder + p.base + inCase(".exe", upper);
  return advanced ? numbered + p.ext : p.folder + p.base + inCase(".z", upper) + digits(n + 1, 2);
}

bool fileExists(const std::string& path) {
  struct stat st{};
  // Only non-directories count, so a folder with a volume's name does not pass as that volume.
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Restores a flag when the scope ends, also on an exception.
class FlagRestorer {
 public:
  // The value is copied at construction and written back by the destructor.
  explicit FlagRestorer(bool& flag) : flag_(flag), saved_(flag) {}
  ~FlagRestorer() { flag_ = saved_; }

 private:
  bool& flag_;
  bool saved_;
};

}  // namespace

std::string VolumeFileNameFor(const std::string& name, int32_t n, TZASpanningMode mode, bool advancedNaming,
                              bool sfx) {
  // The case follows the archive name's own extension: "B.ZIP" gives "B.Z01" for the first split
  // volume.
  return volumeName(name, n, mode, advancedNaming, sfx, splitName(name).upper);
}

std::string OtherCaseVolumeFileName(const std::string& name, int32_t n, TZASpanningMode mode,
                                    bool advancedNaming, bool sfx) {
  // The opposite case, used to find volumes another tool named differently.
  return volumeName(name, n, mode, advancedNaming, sfx, !splitName(name).upper);
}

bool IsSfxName(const std::string& name) {
  // Any case of the extension counts, so "setup.EXE" is self-extracting.
  return inCase(splitName(name).ext, false).find(".exe") != std::string::npos;
}

// Device and inode identify a file whatever path reached it, so a volume met again under another
// name still matches.
bool FileIdentityOf(const std::string& path, TZAFileIdentity& identity) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return false;
  identity.Device = st.st_dev;
  identity.Inode = st.st_ino;
  return true;
}

bool SetVolumeLabelOf(const platform::MountInfo& medium, const std::string& label) {
  // Opened as a directory so the ioctl reaches the file system mounted there.
  const int fd = ::open(medium.mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  // Only the medium the mount table names: never a disk that happens to hold the folder.
  struct stat st{};
  bool ok = ::fstat(fd, &st) == 0 && major(st.st_dev) == medium.major && minor(st.st_dev) == medium.minor;
  if (ok) {
    char buf[FSLABEL_MAX] = {};
    // The label is cut to FSLABEL_MAX - 1 bytes; the zeroed buffer keeps it terminated.
    std::strncpy(buf, label.c_str(), FSLABEL_MAX - 1);
    ok = ::ioctl(fd, FS_IOC_SETFSLABEL, buf) == 0;
  }
  ::close(fd);
  return ok;
}

namespace {
// One labeller per process, made on first use; LabelVolume calls it when it tests true and
// otherwise uses the ioctl path.
TZAVolumeLabeller& labeller() {
  static TZAVolumeLabeller instance;
  return instance;
}
}  // namespace

void SetVolumeLabeller(TZAVolumeLabeller l) { labeller() = std::move(l); }

bool LabelVolume(const platform::MountInfo& medium, const std::string& label) {
  return labeller() ? labeller()(medium, label) : SetVolumeLabelOf(medium, label);
}

// ---- naming and free space ----

void TZABaseArchiver::GetVolumeFileName(std::string& Name, int32_t N, bool CheckExists) {
  // A set counts as self-extracting when the directory manager has a stub, a stub is configured or
  // the name is a .exe; this changes the first and last names.
  const bool sfx = (FDirManager && FDirManager->StubSize != 0) || !SFXStub.empty() || IsSfxName(Name);
  const bool advanced = SpanningOptions.AdvancedNaming;
  std::string chosen = VolumeFileNameFor(Name, N, spanningMode_, advanced, sfx);
  // The fallbacks run only when the first choice is missing; if none exists the first choice
  // stays, so a volume yet to be written keeps the primary name.
  if (CheckExists && N >= 0 && spanningMode_ != smNone && !fileExists(chosen)) {
    // Another tool may have written the suffix in the other case; spanned disks may also
    // carry the other naming scheme.
    std::vector<std::string> others{OtherCaseVolumeFileName(Name, N, spanningMode_, advanced, sfx)};
    if (spanningMode_ == smSpanning) {
      others.push_back(VolumeFileNameFor(Name, N, spanningMode_, !advanced, sfx));
      others.push_back(OtherCaseVolumeFileName(Name, N, spanningMode_, !advanced, sfx));
    }
    for (const std::string& other : others) {
      if (fileExists(other)) {
        chosen = other;
        break;
      }
    }
  }
  Name = chosen;
}

int64_t FreeSpaceOfFolder(const std::string& folder) {
  struct statvfs st{};
  // Bytes free to unprivileged users (f_bavail, not f_bfree) times the fragment size; -1 when
  // statvfs fails.
  if (::statvfs(folder.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
}

int64_t TZABaseArchiver::FreeSpaceOfDrive(const std::string& path) {
  // A spanned volume's drive is its medium.
  if (spanningMode_ == smSpanning && DrivePart(path).empty()) return FreeSpaceOfMedium(ToSlashes(path));
  std::string folder = ToSlashes(path);
  // Walks up to the nearest folder that exists, since a volume and its folders may not exist yet:
  // "/media/usb/new/a.zip" tries "/media/usb/new", then "/media/usb". A relative name with no
  // folder left falls back to ".".
  while (!folder.empty() && !DirExists(folder)) {
    size_t cut = folder.find_last_of('/');
    folder = cut == std::string::npos ? std::string() : (cut == 0 ? std::string("/") : folder.substr(0, cut));
  }
  if (folder.empty()) folder = ".";
  return FreeSpaceOfFolder(folder);
}

// ---- opening volumes ----

void TZABaseArchiver::OpenVolumeFile(const std::string& name) {
  // A stream handed in by the caller is not deleted; the pointer is cleared before the new stream
  // is made, so a throwing constructor leaves no dangling pointer.
  if (FArchiveStream && !FStreamHandedIn) delete FArchiveStream;
  FArchiveStream = nullptr;
  FArchiveStream = new TZAFileStream(ToSlashes(name), FFileOpenMode, 0644);
  FStreamHandedIn = false;
  // Kept as given, not slash-converted; free-space checks and the final rename start from it.
  FCurrentVolumeFileName = name;
}

// Makes the volume described by info the open one. Without volumes it opens the archive file once
// and records the position. The creating and reading paths ask through callbacks until a usable
// volume is given, and throw when the request is cancelled.
void TZABaseArchiver::OpenVolume(const TZAVolumeNumberInfo& info) {
  const TZAVolumeNumberInfo wanted = info;
  auto takePosition = [&] {
    FVolumeInfo.VolumeNumber = wanted.VolumeNumber;
    FVolumeInfo.VolumeKind = wanted.VolumeKind;
  };
  if (spanningMode_ == smNone) {
    if (!FArchiveStream) OpenVolumeFile(FileName);
    takePosition();
    return;
  }
  bool cancel = false;
  // Creating: each pass asks for a blank volume, then requires a medium, more than 64 KiB free
  // and, when a limit is set, room for a whole volume; otherwise it reports a full disk and asks
  // again.
  if (FFileOpenMode == kCreateArchiveMode) {
    if (FArchiveStream && !FStreamHandedIn) delete FArchiveStream;
    FArchiveStream = nullptr;
    const int64_t limit = SpanningOptions.VolumeSizeFor(wanted);
    for (;;) {
      std::string name = FileName;
      DoRequestBlankVolume(wanted.VolumeNumber, name, cancel);
      if (cancel) break;
      // No medium in the drive: ask again.
      if (!FollowMedium(name)) continue;
      int64_t free = FreeSpaceOfDrive(name);
      // A volume written in this run is never truncated again to serve as a blank one.
      TZAFileIdentity identity;
      bool reused = FileIdentityOf(name, identity) &&
                    std::find(FWrittenVolumes.begin(), FWrittenVolumes.end(), identity) != FWrittenVolumes.end();
      // With a limit of 1,440,000 bytes, a disk with 1,000,000 free passes the 64 KiB floor but is
      // still refused; a limit of 0 or less checks only the floor.
      if (!reused && free > 65536 && (limit <= 0 || free >= limit)) {
        OpenVolumeFile(name);
        // The identity is taken after opening, because the create mode may have just made the
        // file.
        if (FileIdentityOf(name, identity)) FWrittenVolumes.push_back(identity);
        FWrittenVolumeNames.push_back(name);
        if (spanningMode_ == smSpanning) LabelMedium(name, wanted.VolumeNumber);
        takePosition();
        return;
      }
      DoDiskFull(wanted.VolumeNumber, name, cancel);
      if (cancel) break;
    }
    throw EZAException::CreateForCode(45, this);
  }
  // Reading: nothing happens when that volume is already open.
  if (FVolumeInfo.SameVolumeAs(wanted)) return;
  for (;;) {
    std::string name = FileName;
    // cancel starts true, so a request handler that leaves it alone cancels.
    cancel = true;
    if (wanted.IsFirstVolume()) {
      DoRequestFirstVolume(name, cancel);
    } else if (wanted.IsLastVolume()) {
      DoRequestLastVolume(name, cancel);
    } else {
      DoRequestMiddleVolume(wanted.VolumeNumber, name, cancel);
    }
    if (cancel) break;
    // An empty answer keeps the current stream, except on removable media, where the request is
    // repeated.
    if (name.empty() && spanningMode_ != smSpanning) return;
    // Only a name whose medium is present and whose file exists is opened; anything else repeats
    // the request.
    if (!name.empty() && FollowMedium(name) && fileExists(ToSlashes(name))) {
      OpenVolumeFile(name);
      takePosition();
      return;
    }
  }
  throw EZAException::CreateForCode(45, this);
}

// ---- writing across volumes ----

int64_t TZABaseArchiver::WriteAcrossVolumes(const void* buffer, int64_t count, TZAStream*& target,
                                            TZAVolumeNumberInfo& info, int64_t reserve, TZAStream* cache) {
  // Writes count bytes into the current volume, or into cache when given, and cache is appended to
  // target before each volume change. A reserve other than -1 is a byte count that must fit in the
  // same volume as the rest of the write. Returns the bytes taken; fewer than count means space
  // ran out or a device failed.
  const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
  if (spanningMode_ == smNone) return count > 0 ? target->Write(bytes, count) : 0;
  int64_t taken = 0;
  while (taken < count) {
    const int64_t cached = cache ? cache->Size() : 0;
    // room is the smaller of the drive's free space and what the size limit leaves, both less the
    // bytes still in cache.
    int64_t room = FreeSpaceOfDrive(FCurrentVolumeFileName) - cached;
    const int64_t limit = SpanningOptions.VolumeSizeFor(info);
    // Limit 1000, a volume holding 900 and no cache give room 100, so 250 bytes go as 100 here and
    // 150 in the next volume.
    if (limit != -1) room = std::min(room, limit - target->Size() - cached);
    // Negative room: the volume is already over its limit, or the free-space query failed and gave
    // -1; the write stops short.
    if (room < 0) break;
    const int64_t left = count - taken;
    const bool empty = target->Size() + cached == 0;
    // Reserve 30 with 80 bytes left and room 100: 110 does not fit, so nothing is written here and
    // the write moves to a fresh volume.
    if (reserve != -1 && reserve + left > room) {
      // A block that does not fit an empty volume never will: stop instead of making
      // empty volumes without end.
      if (empty) break;
    } else {
      int64_t chunk = std::min(room, left);
      if (chunk > 0) {
        TZAStream* to = cache ? cache : target;
        int64_t moved = to->Write(bytes + taken, chunk);
        // A negative result counts as no bytes moved.
        taken += std::max<int64_t>(moved, 0);
        if (moved < chunk) break;  // the device failed: report the shortfall
      } else if (empty) {
        break;
      }
    }
    if (taken >= count) break;
    // Cached bytes go to the end of the volume before it is left, then the cache is emptied.
    if (cache && cache->Size() > 0) {
      cache->SetPosition(0);
      target->Seek(0, soEnd);
      target->CopyFrom(*cache, cache->Size());
      cache->SetSize(0);
    }
    if (spanningMode_ == smSpanning)
      if (auto* file = dynamic_cast<TZAFileStream*>(target)) file->Flush();
    // When creating, the next volume is requested blank; target then follows the archiver's new
    // stream, and the caller sees it through the reference.
    info.SetVolumeNumber(info.VolumeNumber + 1);
    OpenVolume(info);
    target = FArchiveStream;
  }
  return taken;
}

void TZABaseArchiver::WriteAcrossVolumesChecked(const void* buffer, int64_t count, TZAStream*& target,
                                                TZAVolumeNumberInfo& info, int64_t reserve, TZAStream* cache) {
  // Throws when not every byte could be placed.
  if (WriteAcrossVolumes(buffer, count, target, info, reserve, cache) < count)
    throw EZAException::CreateForCode(46, this);
}

int64_t TZABaseArchiver::CopyStreamAcrossVolumes(TZAStream& source, TZAStream*& target, TZAVolumeNumberInfo& info,
                                                 bool& cancel, int64_t count, int64_t reserve, TZAStream* cache,
                                                 bool showProgress) {
  // The copy always goes through a 1,000,000-byte buffer.
  constexpr int64_t kBuffer = 1000000;
  std::vector<uint8_t> buffer(static_cast<size_t>(kBuffer));
  // -1 copies from the source's current position to its end: size 5000 at position 1200 copies
  // 3800.
  const int64_t total = count == -1 ? source.Size() - source.Position() : count;
  int64_t done = 0;
  if (showProgress) {
    DoCopyTempFileProgress(0, ppStart, cancel);
    if (cancel) return 0;
  }
  while (done < total) {
    int64_t want = std::min(kBuffer, total - done);
    int64_t got = source.Read(buffer.data(), want);
    if (got <= 0) break;  // the source ended early
    int64_t put = WriteAcrossVolumes(buffer.data(), got, target, info, reserve, cache);
    done += put;
    if (showProgress) {
      // 250,000 of 1,000,000 bytes reports 25; an empty copy reports 100.
      DoCopyTempFileProgress(total > 0 ? double(done) / double(total) * 100 : 100, ppProcess, cancel);
      if (cancel) break;
    }
    // A short write means the volumes ran out of room; the count placed is returned.
    if (put < got) break;  // no more room
  }
  // Sent whenever the start notice went out, also after a cancel or a short copy.
  if (showProgress) DoCopyTempFileProgress(100, ppEnd, cancel);
  return done;
}

// The last volume written gets the archive's own name (volume -1).
void TZABaseArchiver::FinishLastVolume() {
  // Nothing to do without volumes, or when the current volume already has the archive's name.
  if (spanningMode_ == smNone || FCurrentVolumeFileName == FileName) return;
  std::string final = FileName;
  // Index -1 gives the last-volume name: in a self-extracting split set, "a/b.exe" becomes
  // "a/b.zip".
  GetVolumeFileName(final, -1, false);
  if (final == FCurrentVolumeFileName) return;
  // The name may already hold a volume of this archive (the requests chose the names): that
  // volume is never deleted, and the last one keeps its own name.
  TZAFileIdentity existing;
  if (FileIdentityOf(ToSlashes(final), existing) &&
      std::find(FWrittenVolumes.begin(), FWrittenVolumes.end(), existing) != FWrittenVolumes.end())
    return;
  std::string current = FCurrentVolumeFileName;
  // The volume is closed and any other file at the final name removed before the rename.
  if (FArchiveStream && !FStreamHandedIn) delete FArchiveStream;
  FArchiveStream = nullptr;
  ::unlink(ToSlashes(final).c_str());
  if (::rename(ToSlashes(current).c_str(), ToSlashes(final).c_str()) != 0) {
    // On failure the volume is reopened under its old name, so the archiver still holds a stream
    // when it throws.
    FArchiveStream = new TZAFileStream(ToSlashes(current), fmOpenReadWrite | fmShareDenyNone);
    throw EZAException::CreateForCode(46, this);
  }
  FArchiveStream = new TZAFileStream(ToSlashes(final), fmOpenReadWrite | fmShareDenyNone);
  FCurrentVolumeFileName = final;
}

// ---- the open dispatch ----

void TZABaseArchiver::CreateNewArchive() {
  // A new archive starts a fresh record of written volumes, so no earlier run protects or blocks
  // files.
  FWrittenVolumes.clear();
  FWrittenVolumeNames.clear();
  FVolumesCommitted = false;
  if (inMemory_) {
    // In memory there are no volumes; the stream is not handed in, so the archiver deletes it
    // later.
    FArchiveStream = new TZAMemoryStream;
    FStreamHandedIn = false;
    FDirManager = std::make_shared<TZADirManager>(FArchiveStream, this, true);
    return;
  }
  TZAVolumeNumberInfo first;
  // In create mode the first volume is requested blank, so this may prompt the user.
  first.SetFirstVolume(true);
  OpenVolume(first);
  FDirManager = std::make_shared<TZADirManager>(FArchiveStream, this, true);
}

void TZABaseArchiver::DetectSpanningMode(bool found) {
  // Without an end record, a removable drive suggests a spanned set whose last disk is not
  // inserted.
  if (!found) {
    spanningMode_ = IsRemovableDrive(FileName) ? smSpanning : smNone;
    return;
  }
  TZAEndRecord end = FDirManager->EndRecordFields();
  // A saturated volume number is treated as 0, a single-file archive.
  int32_t d = end.ThisVolume == kSaturated16 ? 0 : end.ThisVolume;
  if (d == 0) {
    spanningMode_ = smNone;
    return;
  }
  spanningMode_ = smSplitting;
  // A split set has its previous volume beside it: for volume number 3 this looks for index 2,
  // "b.z03" or "b_003.zip".
  auto previousExists = [&] {
    std::string name = FileName;
    GetVolumeFileName(name, d - 1, true);
    return fileExists(ToSlashes(name));
  };
  if (previousExists()) return;
  // The other naming scheme is tried and kept when it finds the volume; otherwise the setting is
  // restored.
  SpanningOptions.AdvancedNaming = !SpanningOptions.AdvancedNaming;
  if (previousExists()) return;
  SpanningOptions.AdvancedNaming = !SpanningOptions.AdvancedNaming;
  // No earlier volume nearby: the set is taken as spanned across disks, unless the name contains
  // ".exe", which keeps it single-file.
  spanningMode_ = inCase(FileName, false).find(".exe") != std::string::npos ? smNone : smSpanning;
}

void TZABaseArchiver::OpenArchiveFile() {
  // The flag is cleared only for the probe and restored afterwards, also when the probe throws.
  FlagRestorer restore(FOpenDamaged);
  FOpenDamaged = false;
  ProbeLastVolume(true);
}

// Opens the last volume and looks for its end record, again while the archive turns out to
// be spanned and the user inserts disks.
void TZABaseArchiver::ProbeLastVolume(bool missingMeansSpanned) {
  bool found = false;
  // Repeats while the archive is spanned but no end record was found, so the last disk is
  // requested again.
  do {
    FDirManager.reset();
    FVolumeInfo.ResetVolumeInfo();
    TZAVolumeNumberInfo last;
    last.SetLastVolume(true);
    // A missing archive on removable media means the disk holding the last volume is not inserted;
    // spanning mode makes OpenVolume ask for it.
    if (missingMeansSpanned && !fileExists(ToSlashes(FileName)) && IsRemovableDrive(FileName))
      spanningMode_ = smSpanning;
    OpenVolume(last);
    FDirManager = std::make_shared<TZADirManager>(FArchiveStream, this, false);
    found = FDirManager->ProbeEndRecord();
    DetectSpanningMode(found);
  } while (!found && spanningMode_ != smNone);
}

void TZABaseArchiver::OpenSplitArchive() {
  FlagRestorer restore(FOpenDamaged);
  TZAVolumeNumberInfo last;
  last.SetLastVolume(true);
  // The .exe is tried first as the last volume: spanningMode_ is smNone here, so OpenVolume opens
  // FileName when no stream is open.
  OpenVolume(last);
  FDirManager = std::make_shared<TZADirManager>(FArchiveStream, this, false);
  FOpenDamaged = false;
  if (FDirManager->ProbeEndRecord()) {
    DetectSpanningMode(true);
    return;
  }
  // A self-extracting first volume: the directory is in the last volume, "<name>.zip".
  FDirManager.reset();
  spanningMode_ = smSplitting;
  std::string lastName = FileName;
  // For "setup.exe" this gives "setup.zip" in the .exe's case; the other case is tried when that
  // one is missing.
  GetVolumeFileName(lastName, -1, false);
  std::string other = OtherCaseVolumeFileName(FileName, -1, smSplitting, SpanningOptions.AdvancedNaming, true);
  if (!fileExists(ToSlashes(lastName)) && fileExists(ToSlashes(other))) lastName = other;
  if (fileExists(ToSlashes(lastName))) {
    FVolumeInfo.ResetVolumeInfo();
    OpenVolumeFile(lastName);
    FVolumeInfo.SetLastVolume(true);
  }
  // Back at smNone, the OpenVolume inside ProbeLastVolume keeps the stream already open instead of
  // reopening FileName; false means a missing file is not taken as spanning.
  spanningMode_ = smNone;
  ProbeLastVolume(false);
}

void TZABaseArchiver::InternalOpen() {
  // A failed open leaves the volume settings as the caller set them.
  const TZASpanningMode mode = spanningMode_;
  const bool advancedNaming = SpanningOptions.AdvancedNaming;
  // State from any earlier open is cleared before the first attempt.
  FMedium.reset();
  FOpenedAs = {};
  FJournalNote.clear();
  try {
    // A round starts over when a commit was cut short while this open ran; the archive is opened
    // four times at most.
    for (int round = 0;; ++round) {
      // A commit cut short is undone before anything is read, or before the file is made anew
      // (its journal would otherwise outlive it).
      const std::string archive = inMemory_ || FileName.empty() ? std::string() : ToSlashes(FileName);
      if (!archive.empty()) TZACommitJournal::Recover(archive, this, FJournalNote);
      // The journal names present now, compared again once the read lock is held to spot a commit
      // cut short in between.
      const std::string journals = archive.empty() ? std::string() : TZACommitJournal::StateOfNames(archive);
      if (FFileOpenMode == kCreateArchiveMode || inMemory_) {
        CreateNewArchive();
        break;
      }
      // Reading starts single-file; the probes decide the real mode.
      spanningMode_ = smNone;
      FVolumeInfo.ResetVolumeInfo();
      if (IsSfxName(FileName)) {
        OpenSplitArchive();
      } else {
        OpenArchiveFile();
      }
      // The medium a spanned archive was found on is the one its other volumes follow.
      if (spanningMode_ == smSpanning) FMedium = RemovableMountOf(FCurrentVolumeFileName);
      // Read under a read lock, held until the close: no commit writes it meanwhile. A commit
      // that holds it is waited for a few seconds; one killed meanwhile left its journal.
      if (spanningMode_ == smNone) {
        const auto* file = dynamic_cast<const TZAFileStream*>(FArchiveStream);
        if (file != nullptr) {
          // LockWaiting gives 0 when the lock stays held elsewhere and 1 when it was taken; only 1
          // keeps the descriptor as FReadLockFd, and any other result neither fails nor keeps a
          // lock.
          const int locked = TZAArchiveLock::LockWaiting(file->Handle(), F_RDLCK);
          if (locked == 0) {
            throw EZAException::CreateForCodeFmt(36, this, {FileName}).AppendDetail("another commit is writing it");
          }
          if (locked == 1) FReadLockFd = file->Handle();
        }
        // The journals changed, so a commit was cut short during this open: the archive is
        // released and the next round recovers it first.
        if (!archive.empty() && TZACommitJournal::StateOfNames(archive) != journals) {
          ReleaseArchive();
          if (round < 3) continue;
          throw EZAException::CreateForCodeFmt(36, this, {FileName})
              .AppendDetail("commits keep cutting it short: its journal \"" + TZACommitJournal::NameFor(archive) +
                            "\" stays");
        }
      }
      if (!FDirManager->ProbeEndRecord()) throw EZAException::CreateForCode(48, this);
      // Reads the central directory found through the end record just probed.
      FDirManager->ReadCentralDir();
      TZACommitJournal::Step("read");
      // Entries that share data would inflate the same bytes again and again.
      if (EntryRangesOverlap(FDirManager->CurrentDir)) throw EZAException::CreateForCode(35, this);
      // What a commit checks the archive against before it writes: taken under the same lock
      // as the directory was read.
      if (spanningMode_ == smNone) FOpenedAs = TZAArchiveSnapshot::Of(FArchiveStream);
      break;
    }
  } catch (...) {
    // Any failure closes what was opened and restores the spanning mode and naming the caller set,
    // then rethrows.
    ReleaseArchive();
    spanningMode_ = mode;
    SpanningOptions.AdvancedNaming = advancedNaming;
    throw;
  }
  // Only a complete open marks the archiver active before the after-open callback runs.
  FActive = true;
  DoAfterOpen();
}

}  // namespace ziparchive

/*
 * Reads, rebuilds and writes the central directory of a zip archive held in a stream, keeping the
 * end record, the Zip64 records and the archive comment beside the entries in CurrentDir.
 * ReadCentralDir searches backwards from the end of the file for an end record, follows a Zip64
 * locator standing in front of it, then reads the entries in blocks, across volumes when the
 * archive spans several. When no consistent end record exists, it rebuilds the entries by scanning
 * the file for local headers instead. DetectStubSize then finds how many bytes precede the first
 * entry and shifts every offset when the archive was moved behind a stub. WriteCentralDir appends
 * the directory and its tail at the end of the stream, batched for a single file or through the
 * archiver's volume writer, and PlannedEnd computes that tail without writing it.
 */
#include "updater/ziparchive/zadirmanager.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#include "updater/ziparchive/zaarchiver.h"
#include "updater/ziparchive/zaexcept.h"
#include "updater/ziparchive/zanames.h"
#include "updater/ziparchive/zarecords.h"

namespace ziparchive {

namespace {

// The end record and everything after it must lie within this many final bytes of the stream; a
// record further from the end is never found.
constexpr int64_t kEndWindow = 65600;
// Size of each block that FindNextLocalHeader reads and keeps in scanBlock_.
constexpr int64_t kLocalScanBlock = 65535;
// Size of each block that FindSignatureInStream reads.
constexpr int64_t kSignatureScanBlock = 10000;
// A local header whose extra area is longer than this is left out of a rebuild.
constexpr uint16_t kMaxRebuildExtra = 260;

// Every structural failure of a directory raises this one exception code.
[[noreturn]] void invalidArchive() { throw EZAException::CreateForCode(35); }

// Reads count bytes at position and puts the stream position back.
void readAt(TZAStream& s, int64_t position, void* buffer, int64_t count) {
  int64_t saved = s.Position();
  s.SetPosition(position);
  // The saved position is restored on failure as well as on success, so a caller reading the
  // stream in sequence around this call finds it unchanged either way.
  try {
    s.ReadBuffer(buffer, count);
  } catch (...) {
    s.SetPosition(saved);
    throw;
  }
  s.SetPosition(saved);
}

bool hasSignatureAt(TZAStream& s, int64_t position, uint32_t signature) {
  // A negative position, or one with fewer than four bytes after it, cannot hold a signature, so
  // nothing is read there.
  if (position < 0 || s.Size() - position < 4) return false;
  uint8_t b[4];
  readAt(s, position, b, 4);
  return GetU32(b) == signature;
}

// The bytes come out in stream order, so callers can test the first byte alone as a cheap filter
// before the full compare.
void signatureBytes(uint32_t signature, uint8_t out[4]) { PutU32(out, signature); }

// Calls hit(position) at every place in [from, limit) where the signature stands, reading
// each block once, until hit returns true; true when it did.
template <class Hit>
bool scanSignatures(TZAStream& s, int64_t from, int64_t limit, uint32_t signature, Hit hit) {
  // Consecutive blocks overlap by three bytes (start advances by n - 3), so a signature that
  // straddles a boundary is still seen. With 65,536-byte blocks, the second read starts at 65,533;
  // positions 65,533 to 65,535 are tested only in that second block, so no hit is reported twice.
  constexpr int64_t kBlock = 65536;
  uint8_t sig[4];
  signatureBytes(signature, sig);
  // A limit past the end of the stream is cut back to its size.
  limit = std::min(limit, s.Size());
  std::vector<uint8_t> buf;
  // A negative from is read as 0; the loop runs while at least four bytes remain.
  for (int64_t start = std::max<int64_t>(from, 0); limit - start >= 4;) {
    int64_t n = std::min(kBlock, limit - start);
    buf.resize(size_t(n));
    readAt(s, start, buf.data(), n);
    for (int64_t i = 0; i + 4 <= n; ++i)
      if (buf[size_t(i)] == sig[0] && GetU32(&buf[size_t(i)]) == signature && hit(start + i)) return true;
    // A final block that reaches the limit ends the scan; otherwise the next block would start
    // three bytes before the limit and find nothing new.
    if (start + n >= limit) break;
    start += n - 3;
  }
  return false;
}

// Bytes of the Zip64 field the writer builds for item (header included), 0 when none.
size_t zip64ExtraSize(const TDirItemFields& item) {
  size_t n = (item.UncompressedSize == kSaturated32 ? 8 : 0) + (item.CompressedSize == kSaturated32 ? 8 : 0) +
             (item.LocalHeaderOffset == kSaturated32 ? 8 : 0) + (item.DiskNumberStart == kSaturated16 ? 4 : 0);
  // Each saturated 32-bit field adds 8 bytes and a saturated disk number adds 4; a nonzero total
  // also gets the 4-byte field header. Both sizes saturated gives 16 + 4 = 20; nothing saturated
  // gives 0, and no field is written.
  return n ? n + 4 : 0;
}

}  // namespace

// The stream counts as custom unless it is the archiver's own stream. Only a non-custom stream
// lets SwitchToVolume and writeBytes go through the archiver's volumes.
TZADirManager::TZADirManager(TZAStream* stream, TZABaseArchiver* archiver, bool creating)
    : ArchiveStream(stream), IsCustomStream(true), Archiver(archiver) {
  if (archiver) IsCustomStream = stream != archiver->FArchiveStream;
  ResetEndRecord();
  // A new archive with an archiver starts on its first volume, and any SFX stub is copied to the
  // front of the stream.
  if (creating && archiver) {
    archiver->FVolumeInfo.SetFirstVolume(true);
    if (!archiver->SFXStub.empty()) CopySfxStub();
  }
}

// Without an archiver, names are read as OEM, damaged archives may be opened, and nothing is
// spanned.
bool TZADirManager::oemFileNames() const { return Archiver ? Archiver->Options.OEMFileNames : true; }
bool TZADirManager::openDamaged() const { return Archiver ? Archiver->FOpenDamaged : true; }
TZASpanningMode TZADirManager::spanningMode() const {
  return Archiver ? Archiver->SpanningMode() : smNone;
}

// The record is decoded from the raw bytes on each call, so the raw arrays stay the only stored
// copy.
TZAEndRecord TZADirManager::EndRecordFields() const {
  TZAEndRecord r;
  DecodeEndRecord(EndRecord.data(), r);
  return r;
}
TZAZip64EndRecord TZADirManager::Zip64EndRecordFields() const {
  TZAZip64EndRecord r;
  DecodeZip64EndRecord(Zip64EndRecord.data(), r);
  return r;
}
TZAZip64Locator TZADirManager::Zip64LocatorFields() const {
  TZAZip64Locator r;
  DecodeZip64Locator(Zip64Locator.data(), r);
  return r;
}

void TZADirManager::ResetEndRecord() {
  // The end record is left holding only its signature, with every count, size and offset zero.
  CurrentDir.SetDirItemCount(0);
  EndRecord.fill(0);
  PutU32(EndRecord.data(), kEndRecordSignature);
}

// True when a consistent end record is found, and always true when damaged archives may be opened.
// Either way EndRecord and ArchiveComment hold whatever the search left.
bool TZADirManager::ProbeEndRecord() {
  int64_t offset = -1;
  bool found = ReadEndOfCentralDir(EndRecord, offset);
  return found || openDamaged();
}

// A record counts only when its directory can stand where it says: inside the file, with a
// central header (or a Zip64 locator) where it starts. A record planted in a comment fails.
bool TZADirManager::consistentEndRecord(int64_t offset, const TZAEndRecord& r) {
  TZAStream& s = *ArchiveStream;
  // A Zip64 locator directly in front accepts the record without looking at its 16- and 32-bit
  // fields, which may be saturated.
  if (offset >= int64_t(kZip64LocatorSize) &&
      hasSignatureAt(s, offset - int64_t(kZip64LocatorSize), kZip64LocatorSignature))
    return true;
  // A directory starting on another volume cannot be checked against this file.
  if (r.ThisVolume != r.DirStartVolume) return true;  // the directory starts on another volume
  // The directory is taken to end where the record starts, so it cannot be longer than the bytes
  // in front of the record.
  if (int64_t(r.DirSize) > offset) return false;
  // An empty directory is consistent only with size zero.
  if (r.TotalEntries == 0) return r.DirSize == 0;
  // With the record at 1,000 and DirSize 200, a central header signature must stand at 800.
  return hasSignatureAt(s, offset - int64_t(r.DirSize), kCentralHeaderSignature);
}

bool TZADirManager::ReadEndOfCentralDir(std::array<uint8_t, kEndRecordSize>& record, int64_t& offset,
                                        uint32_t signature) {
  // The outputs are cleared first, so a failed search leaves no stale record or comment behind.
  offset = -1;
  ArchiveComment.clear();
  record.fill(0);
  TZAStream& s = *ArchiveStream;
  int64_t size = s.Size();
  int64_t window = std::min(size, kEndWindow);
  // A stream shorter than one record cannot hold one.
  if (window < int64_t(kEndRecordSize)) return false;
  std::vector<uint8_t> buf(static_cast<size_t>(window));
  readAt(s, size - window, buf.data(), window);
  uint8_t sig[4];
  signatureBytes(signature, sig);
  // The search runs backwards from the last place a whole record fits, so the candidate nearest
  // the end of the file is tried first.
  for (int64_t i = window - int64_t(kEndRecordSize); i >= 0; --i) {
    if (buf[size_t(i)] != sig[0] || GetU32(&buf[size_t(i)]) != signature) continue;
    int64_t commentLength = GetU16(&buf[size_t(i) + 20]);
    // The bytes after the record must be exactly its comment. A record followed by other bytes, or
    // whose comment length runs past the end of the file, is skipped.
    if (commentLength != window - i - int64_t(kEndRecordSize)) continue;
    TZAEndRecord r;
    DecodeEndRecord(&buf[size_t(i)], r);
    int64_t at = size - window + i;
    // A candidate that fails the consistency check, such as signature bytes inside the data or a
    // comment, is skipped, and the search goes on towards the start.
    if (!consistentEndRecord(at, r)) continue;
    std::memcpy(record.data(), &buf[size_t(i)], kEndRecordSize);
    ArchiveComment.assign(reinterpret_cast<const char*>(&buf[size_t(i) + kEndRecordSize]),
                          size_t(commentLength));
    offset = at;
    return true;
  }
  return false;
}

bool TZADirManager::FindSignatureInStream(TZAStream& stream, int64_t& position, int length,
                                          const uint8_t* signature) {
  int64_t size = stream.Size();
  // A negative start is read as 0. position changes only on success, so on failure the caller
  // keeps its value.
  int64_t start = std::max<int64_t>(position, 0);
  std::vector<uint8_t> buf(static_cast<size_t>(kSignatureScanBlock));
  while (size - start >= length) {
    int64_t n = std::min(kSignatureScanBlock, size - start);
    readAt(stream, start, buf.data(), n);
    for (int64_t i = 0; i + length <= n; ++i) {
      if (buf[size_t(i)] == signature[0] && std::memcmp(&buf[size_t(i)], signature, size_t(length)) == 0) {
        position = start + i;
        return true;
      }
    }
    if (start + n >= size) break;
    // Blocks overlap by length - 1 bytes, so a match that crosses a boundary is found. With length
    // 4 and blocks of 10,000, the second block starts at 9,997.
    start += n - length + 1;
  }
  return false;
}

int64_t TZADirManager::FindNextLocalHeader(int64_t start) {
  TZAStream& s = *ArchiveStream;
  int64_t size = s.Size();
  uint8_t sig[4];
  signatureBytes(kLocalHeaderSignature, sig);
  // Outside a rebuild the held block is dropped, so bytes read before the stream changed are never
  // reused.
  if (!keepScanBlock_) scanBlockStart_ = -1;
  start = std::max<int64_t>(start, 0);
  while (size - start >= 4) {
    // The block read last is used again while start lies in it (the rebuild asks for every
    // header in turn).
    int64_t blockEnd = scanBlockStart_ + int64_t(scanBlock_.size());
    // A new block is read when none is held, when start lies before it, or when fewer than four
    // bytes of it remain from start.
    if (scanBlockStart_ < 0 || start < scanBlockStart_ || blockEnd - start < 4) {
      int64_t n = std::min(kLocalScanBlock, size - start);
      scanBlock_.resize(size_t(n));
      readAt(s, start, scanBlock_.data(), n);
      scanBlockStart_ = start;
      blockEnd = start + n;
    }
    const uint8_t* b = scanBlock_.data();
    // The search begins at start's place inside the held block, which may be a block read for an
    // earlier call.
    for (int64_t i = start - scanBlockStart_; i + 4 <= int64_t(scanBlock_.size()); ++i) {
      if (b[i] != sig[0] || GetU32(b + i) != kLocalHeaderSignature) continue;
      int64_t hit = scanBlockStart_ + i;
      // A signature too close to the end to hold a whole local header ends the search with -1. Any
      // later position would be closer still.
      return size - hit >= int64_t(kLocalHeaderSize) ? hit : -1;
    }
    if (blockEnd >= size) break;
    // The next block starts three bytes before the end of this one, so a signature across the
    // boundary is seen.
    start = blockEnd - 3;
  }
  return -1;
}

// Bytes at position, from the block the header search holds when they lie in it.
void TZADirManager::readScanned(int64_t position, void* buffer, int64_t count) {
  // The held block is used only when the whole range lies inside it; otherwise the bytes are read
  // from the stream.
  if (scanBlockStart_ >= 0 && position >= scanBlockStart_ &&
      position - scanBlockStart_ + count <= int64_t(scanBlock_.size())) {
    std::memcpy(buffer, scanBlock_.data() + (position - scanBlockStart_), size_t(count));
    return;
  }
  readAt(*ArchiveStream, position, buffer, count);
}

void TZADirManager::SwitchToVolume(const TZAVolumeNumberInfo& info) {
  // With a custom stream or no archiver, this does nothing and reading stays on the current
  // stream.
  if (IsCustomStream || !Archiver) return;
  Archiver->OpenVolume(info);
  ArchiveStream = Archiver->FArchiveStream;
}

void TZADirManager::ReadCentralDir() {
  // Every result of an earlier read is reset first, so a failed read leaves an empty directory.
  ResetEndRecord();
  StubSize = 0;
  IsZip64 = false;
  IsRebuilt = false;
  FirstHeaderLeftOut = -1;
  TZAVolumeNumberInfo volume;
  int64_t endOffset = -1;
  // Without an end record the directory is rebuilt from local headers; for a spanned archive that
  // rebuild throws.
  if (!ReadEndOfCentralDir(EndRecord, endOffset)) {
    rebuildFromLocalHeaders();
    return;
  }
  TZAStream& s = *ArchiveStream;
  TZAEndRecord end = EndRecordFields();
  // working marks where the records following the directory begin: the end record at first, then
  // the Zip64 end record when there is one.
  int64_t working = endOffset;
  int64_t dirSize = end.DirSize, storedOffset = end.DirOffset, count = end.TotalEntries;
  int32_t firstVolume, lastVolume;

  // The locator is looked for only when there is room for it in front of the end record.
  if (endOffset >= int64_t(kZip64LocatorSize)) {
    readAt(s, endOffset - int64_t(kZip64LocatorSize), Zip64Locator.data(), kZip64LocatorSize);
    IsZip64 = GetU32(Zip64Locator.data()) == kZip64LocatorSignature;
  }
  if (IsZip64) {
    working = endOffset - int64_t(kZip64LocatorSize);
    // The record at the locator's offset, else the one just in front of the locator (an
    // archive moved behind a stub keeps its old offsets).
    TZAZip64Locator loc = Zip64LocatorFields();
    int64_t at = -1;
    // Each candidate must end no later than the locator. The stored offset is tried first, then
    // the place directly in front of the locator.
    for (uint64_t candidate : {loc.Zip64EndOffset, uint64_t(working - int64_t(kZip64EndRecordSize))}) {
      if (candidate <= uint64_t(working) && uint64_t(working) - candidate >= kZip64EndRecordSize &&
          hasSignatureAt(s, int64_t(candidate), kZip64EndRecordSignature)) {
        at = int64_t(candidate);
        break;
      }
    }
    // Neither place holds a Zip64 end record.
    if (at < 0) throw EZAException::CreateForCode(40, Archiver);
    readAt(s, at, Zip64EndRecord.data(), kZip64EndRecordSize);
    TZAZip64EndRecord z = Zip64EndRecordFields();
    working = at;
    // Values that will not fit the signed types used below are refused before any of them is used.
    if (z.DirSize > uint64_t(INT64_MAX) || z.DirOffset > uint64_t(INT64_MAX) ||
        z.TotalEntries > uint64_t(INT32_MAX) || loc.TotalVolumes == 0 || loc.TotalVolumes > uint32_t(INT32_MAX) ||
        z.DirStartVolume > uint32_t(INT32_MAX))
      invalidArchive();
    dirSize = int64_t(z.DirSize);
    storedOffset = int64_t(z.DirOffset);
    count = int64_t(z.TotalEntries);
    firstVolume = int32_t(z.DirStartVolume);
    // TotalVolumes counts volumes, so the last number is one less; a count of zero was refused
    // above.
    lastVolume = int32_t(loc.TotalVolumes - 1);
  } else {
    // Without Zip64, a saturated volume number is read as volume 0.
    firstVolume = end.DirStartVolume == kSaturated16 ? 0 : end.DirStartVolume;
    lastVolume = end.ThisVolume == kSaturated16 ? 0 : end.ThisVolume;
  }
  // The stored offset is kept, so DetectStubSize can compare it with where the directory really
  // starts.
  storedDirOffset_ = storedOffset;

  // Geometry first: nothing is allocated for a directory that cannot be there.
  const TZASpanningMode mode = spanningMode();
  // Every entry needs at least a fixed header, so a directory of size s holds at most s /
  // kCentralHeaderSize entries. This is checked before SetDirItemCount allocates a slot for each
  // entry.
  if (count > dirSize / int64_t(kCentralHeaderSize) || count > INT32_MAX) invalidArchive();
  if (firstVolume > lastVolume) invalidArchive();
  int64_t start;
  // On volumes the stored offset is used as it stands, on the directory's first volume. In a
  // single file the directory is taken to end where working begins, so bytes put in front of the
  // archive do not matter here.
  if (mode != smNone) {
    start = storedOffset;
  } else {
    if (dirSize > working) invalidArchive();
    start = working - dirSize;
  }

  volume.LastVolumeNumber = lastVolume;
  // Reading starts on the volume where the directory begins; readEntries moves on to later volumes
  // from there.
  volume.SetVolumeNumber(firstVolume);
  if (mode != smNone) {
    SwitchToVolume(volume);
    if (start > ArchiveStream->Size()) invalidArchive();
  }
  CentralDirOffset = start;
  readEntries(start, dirSize, count, volume);

  // Stub detection runs only for an archive of one volume; with no entries, everything in front of
  // the end records counts as stub.
  if (lastVolume == 0) DetectStubSize(working);
}

// The entries are read from the directory in blocks (across volumes when the archive has
// several), so that no more than a block of it is held at a time.
void TZADirManager::readEntries(int64_t start, int64_t size, int64_t count, TZAVolumeNumberInfo& volume) {
  constexpr size_t kBlock = 1 << 20;
  const bool oem = oemFileNames();
  const bool singleFile = spanningMode() == smNone;
  const int64_t fileSize = ArchiveStream->Size();
  // Every slot exists before reading starts; each entry is then filled in place.
  CurrentDir.SetDirItemCount(int(count));
  std::vector<uint8_t> buf;
  size_t at = 0;  // unread bytes: buf[at, end)
  int64_t position = start, left = size;
  // n bytes of the directory at the reading place; the directory ends where its size says.
  auto need = [&](size_t n) -> const uint8_t* {
    if (buf.size() - at >= n) return buf.data() + at;
    buf.erase(buf.begin(), buf.begin() + std::ptrdiff_t(at));
    at = 0;
    while (buf.size() < n) {
      // Reading beyond the directory's stated size, or from a negative position, fails.
      if (left <= 0 || position < 0) invalidArchive();
      int64_t available = ArchiveStream->Size() - position;
      // At the end of a volume, reading moves to the start of the next one. This happens only in a
      // spanned archive that still has volumes left.
      if (available <= 0) {
        if (singleFile || volume.VolumeNumber >= volume.LastVolumeNumber) invalidArchive();
        volume.SetVolumeNumber(volume.VolumeNumber + 1);
        SwitchToVolume(volume);
        position = 0;
        continue;
      }
      // Each read takes 1 MB, or the shortfall when that is larger, but never more than is left of
      // the directory or the volume.
      int64_t k = std::min({left, available, int64_t(std::max(kBlock, n - buf.size()))});
      size_t old = buf.size();
      buf.resize(old + size_t(k));
      readAt(*ArchiveStream, position, buf.data() + old, k);
      position += k;
      left -= k;
    }
    return buf.data() + at;
  };
  std::string name;
  std::vector<uint8_t> area;
  for (int i = 0; i < int(count); ++i) {
    TDirItem& item = CurrentDir.EditDirItem(i);
    // need may move the buffer, so this pointer is used only for the decode. The variable part is
    // fetched afterwards, once at has moved past the header.
    DecodeCentralHeader(need(kCentralHeaderSize), item);
    if (item.Signature != kCentralHeaderSignature) invalidArchive();
    at += kCentralHeaderSize;
    const size_t variable = size_t(item.NameLength) + item.ExtraLength + item.CommentLength;
    const uint8_t* v = need(variable);

    std::string_view stored(reinterpret_cast<const char*>(v), item.NameLength);
    // Decoding may change the name's length, so NameLength is set to the decoded size and
    // saturates for a longer name.
    DecodeEntryNameInto(stored, item.Flags, item.VersionMadeBy, oem, name);
    item.NameLength = uint16_t(std::min<size_t>(name.size(), kSaturated16));

    area.resize(item.ExtraLength);
    // NormalizeExtraArea writes the area, with its data sizes made true, into area and returns its
    // length. ExtraLength keeps the stored length, which is still needed below to find the
    // comment.
    area.resize(NormalizeExtraArea(v + stored.size(), item.ExtraLength, area.data()));
    TZAZip64Values found;
    if (item.ExtraLength > 0) {
      item.HasZip64 = false;
      for (const TZAExtraFieldView field :
           TZAExtraFieldList(std::string_view(reinterpret_cast<const char*>(area.data()), area.size()))) {
        if (field.HeaderId != kZip64ExtraId) continue;
        // The flags tell the parser which saturated fields the Zip64 data holds, in that order.
        TZAZip64Values z = ParseZip64Field(field.Data, item.UncompressedSize == kSaturated32,
                                           item.CompressedSize == kSaturated32,
                                           item.LocalHeaderOffset == kSaturated32, item.DiskNumberStart == kSaturated16);
        // In a single file, a compressed size larger than the file, or an offset at or after its
        // end, is refused. If several Zip64 fields appear, the later values win and the found
        // flags accumulate.
        if ((z.UncompressedSize > uint64_t(INT64_MAX)) ||
            (singleFile && ((z.HasCompressedSize && z.CompressedSize > uint64_t(fileSize)) ||
                            (z.HasLocalHeaderOffset && z.LocalHeaderOffset >= uint64_t(fileSize)))))
          invalidArchive();
        if (z.HasUncompressedSize) item.Zip64UncompressedSize = int64_t(z.UncompressedSize);
        if (z.HasCompressedSize) item.Zip64CompressedSize = int64_t(z.CompressedSize);
        if (z.HasLocalHeaderOffset) item.Zip64LocalHeaderOffset = int64_t(z.LocalHeaderOffset);
        if (z.HasDiskNumberStart) item.Zip64DiskNumberStart = z.DiskNumberStart;
        found.HasUncompressedSize |= z.HasUncompressedSize;
        found.HasCompressedSize |= z.HasCompressedSize;
        found.HasLocalHeaderOffset |= z.HasLocalHeaderOffset;
        found.HasDiskNumberStart |= z.HasDiskNumberStart;
        item.HasZip64 = true;
      }
    }
    // A saturated field without its Zip64 value means what it says.
    if (item.UncompressedSize == kSaturated32 && !found.HasUncompressedSize) item.Zip64UncompressedSize = kSaturated32;
    // The saturated value itself becomes the effective value, so the Effective* helpers return it
    // unchanged.
    if (item.CompressedSize == kSaturated32 && !found.HasCompressedSize) item.Zip64CompressedSize = kSaturated32;
    if (item.LocalHeaderOffset == kSaturated32 && !found.HasLocalHeaderOffset)
      item.Zip64LocalHeaderOffset = kSaturated32;
    if (item.DiskNumberStart == kSaturated16 && !found.HasDiskNumberStart) item.Zip64DiskNumberStart = kSaturated16;

    std::string_view comment(reinterpret_cast<const char*>(v) + stored.size() + item.ExtraLength, item.CommentLength);
    // The texts go into the array's arena; the header's lengths, set above, are left as they are.
    CurrentDir.SetDirItemTexts(i, name, std::string_view(reinterpret_cast<const char*>(area.data()), area.size()),
                               comment);
    at += variable;
  }
}

// The local header at position belongs to item: same version, method, time and date, and the
// same CRC and sizes unless they follow in a data descriptor or in a Zip64 field.
bool TZADirManager::localHeaderMatches(int64_t position, const TDirItem& item) {
  TZAStream& s = *ArchiveStream;
  int64_t size = s.Size();
  // A header that would run past the end of the file cannot match.
  if (position < 0 || size - position < int64_t(kLocalHeaderSize)) return false;
  uint8_t raw[kLocalHeaderSize];
  readAt(s, position, raw, kLocalHeaderSize);
  TZALocalHeader h;
  DecodeLocalHeader(raw, h);
  if (h.Signature != kLocalHeaderSignature) return false;
  // The name must also fit inside the file.
  if (size - position - int64_t(kLocalHeaderSize) < h.NameLength) return false;
  if (h.VersionNeeded != item.VersionNeeded || h.CompressionMethod != item.CompressionMethod ||
      h.LastModTime != item.LastModTime || h.LastModDate != item.LastModDate)
    return false;
  // With a data descriptor, the header's CRC and sizes may not be filled in, so the version,
  // method, time and date checked above decide the match.
  if (h.Flags & kDescriptorFlag) return true;
  // A saturated local size means the real value is in a Zip64 field, so it is accepted against any
  // central value.
  auto same = [](uint32_t local, uint32_t central) { return local == central || local == kSaturated32; };
  return h.Crc32 == item.Crc32 && same(h.CompressedSize, item.CompressedSize) &&
         same(h.UncompressedSize, item.UncompressedSize);
}

void TZADirManager::shiftOffsets(int64_t delta) {
  // Every entry is edited, so an array that shares its segments with a copy copies all of them
  // here.
  for (int i = 0; i < CurrentDir.DirItemCount(); ++i) {
    TDirItem& item = CurrentDir.EditDirItem(i);
    if (item.LocalHeaderOffset == kSaturated32) {
      item.Zip64LocalHeaderOffset += delta;
    } else if (int64_t(item.LocalHeaderOffset) + delta < int64_t(kSaturated32)) {
      item.LocalHeaderOffset = uint32_t(item.LocalHeaderOffset + delta);
    } else {
      item.Zip64LocalHeaderOffset = int64_t(item.LocalHeaderOffset) + delta;
      item.LocalHeaderOffset = kSaturated32;
      item.HasZip64 = true;
    }
  }
}

void TZADirManager::DetectStubSize(int64_t defaultSize) {
  // With no entries, the stub is taken to be everything in front of the end records.
  if (CurrentDir.DirItemCount() == 0) {
    StubSize = defaultSize;
    return;
  }
  const TDirItem& first = CurrentDir.DirItemAt(0);
  const int64_t recorded = EffectiveLocalHeaderOffset(first);
  // The usual case: the header is where the directory says.
  if (localHeaderMatches(recorded, first)) {
    StubSize = recorded;
    return;
  }
  // Bytes put in front of the archive move everything by the same amount: the directory's
  // true start less its stored offset.
  int64_t delta = CentralDirOffset - storedDirOffset_;
  int64_t found = -1;
  // A directory stored at 1,000 but found at 1,500 gives a delta of 500, so the first header is
  // looked for at its recorded offset plus 500.
  if (delta > 0 && localHeaderMatches(recorded + delta, first)) {
    found = recorded + delta;
  } else {
    // Otherwise the file is scanned from the recorded offset, up to the directory or
    // kStubScanLimit bytes on, whichever comes first, for a header that matches the first entry.
    int64_t limit = std::min(CentralDirOffset, recorded + kStubScanLimit);
    scanSignatures(*ArchiveStream, recorded, limit, kLocalHeaderSignature, [&](int64_t position) {
      if (!localHeaderMatches(position, first)) return false;
      found = position;
      return true;
    });
  }
  // When no header matches, StubSize stays 0 and no offset moves.
  if (found < 0) return;
  StubSize = found;
  // A header found after the recorded offset moves every entry forward by the same distance.
  if (found > recorded) shiftOffsets(found - recorded);
}

// A data descriptor closes the data that starts its compressed size in front of it. All of
// them are found in one pass, so each streamed entry finds its own at once.
int64_t TZADirManager::findDataDescriptor(int64_t dataStart, TDirItem& item) {
  TZAStream& s = *ArchiveStream;
  // The index is built on the first call; the rebuild's cleanup clears it again, so each rebuild
  // scans the file once.
  if (!descriptorsIndexed_) {
    descriptorsIndexed_ = true;
    const int64_t size = s.Size();
    scanSignatures(s, 0, size, kDataDescriptorSignature, [&](int64_t position) {
      if (size - position >= int64_t(kDataDescriptorSize)) {
        uint8_t raw[4];
        // The compressed size stands 8 bytes into the descriptor; subtracting it from the
        // descriptor's position gives the start of the data it closes.
        readScanned(position + 8, raw, 4);
        descriptors_.emplace_back(position - int64_t(GetU32(raw)), position);
      }
      return false;
    });
    // The sort is stable, so among descriptors that claim the same data start, lower_bound finds
    // the one earliest in the file.
    std::stable_sort(descriptors_.begin(), descriptors_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  auto it = std::lower_bound(descriptors_.begin(), descriptors_.end(), dataStart,
                             [](const auto& d, int64_t start) { return d.first < start; });
  // Only a descriptor that claims exactly this data start counts.
  if (it == descriptors_.end() || it->first != dataStart) return -1;
  uint8_t raw[kDataDescriptorSize];
  readAt(s, it->second, raw, kDataDescriptorSize);
  // The descriptor's CRC and 32-bit sizes replace the header's values in the entry.
  item.Crc32 = GetU32(raw + 4);
  item.CompressedSize = GetU32(raw + 8);
  item.UncompressedSize = GetU32(raw + 12);
  return it->second;
}

void TZADirManager::rebuildFromLocalHeaders() {
  // A spanned archive cannot be rebuilt.
  if (spanningMode() != smNone) throw EZAException::CreateForCode(44, Archiver);
  IsRebuilt = true;
  TZAStream& s = *ArchiveStream;
  const int64_t size = s.Size();
  keepScanBlock_ = true;
  // The destructor resets the scan cache and the descriptor index when the rebuild ends, also when
  // it throws.
  struct Forget {
    TZADirManager& m;
    ~Forget() {
      m.keepScanBlock_ = false;
      m.scanBlockStart_ = -1;
      m.descriptorsIndexed_ = false;
      m.descriptors_.clear();
    }
  } forget{*this};
  int64_t p = FindNextLocalHeader(0);
  // A file without a single local header signature is not an archive.
  if (p < 0) invalidArchive();
  const bool oem = oemFileNames();
  int count = 0;
  std::string stored, name;
  while (p >= 0) {
    // By default the search resumes just past this signature, so a rejected header is not found
    // again.
    int64_t next = p + 4;
    uint8_t raw[kLocalHeaderSize];
    readScanned(p, raw, kLocalHeaderSize);
    TZALocalHeader h;
    DecodeLocalHeader(raw, h);
    // A header is taken only when its compressed size is smaller than the file and its extra area
    // is no longer than kMaxRebuildExtra. The position of the first one refused is kept in
    // FirstHeaderLeftOut.
    if (int64_t(h.CompressedSize) < size && h.ExtraLength <= kMaxRebuildExtra) {
      // The directory grows by one slot for each header accepted.
      CurrentDir.SetDirItemCount(count + 1);
      TDirItem& item = CurrentDir.EditDirItem(count++);
      item.Signature = kCentralHeaderSignature;
      // The local header carries no version made by, so the version needed is used for both.
      item.VersionMadeBy = item.VersionNeeded = h.VersionNeeded;
      item.Flags = h.Flags;
      item.CompressionMethod = h.CompressionMethod;
      item.LastModTime = h.LastModTime;
      item.LastModDate = h.LastModDate;
      item.Crc32 = h.Crc32;
      item.CompressedSize = h.CompressedSize;
      item.UncompressedSize = h.UncompressedSize;
      item.ExtraLength = h.ExtraLength;
      // An offset beyond 32 bits saturates the field, and the value moves into the Zip64 offset.
      item.LocalHeaderOffset = uint32_t(std::min<int64_t>(p, kSaturated32));
      if (p >= int64_t(kSaturated32)) {
        item.Zip64LocalHeaderOffset = p;
        item.HasZip64 = true;
      }
      int64_t nameStart = p + int64_t(kLocalHeaderSize);
      name.clear();
      // The name is read only when it is non-empty and fits in the file; otherwise the entry gets
      // an empty name.
      if (size - nameStart >= h.NameLength && h.NameLength > 0) {
        stored.resize(h.NameLength);
        readScanned(nameStart, stored.data(), h.NameLength);
        DecodeEntryNameInto(stored, item.Flags, item.VersionMadeBy, oem, name);
      }
      // Only the name is kept; the extra area and comment are stored empty.
      CurrentDir.SetDirItemTexts(count - 1, name, {}, {});
      item.NameLength = uint16_t(std::min<size_t>(name.size(), kSaturated16));
      // An entry of zero size, without a data descriptor, whose name ends in "/" is marked as a
      // folder.
      bool emptyFolder = h.UncompressedSize == 0 && !(h.Flags & kDescriptorFlag) && !name.empty() && name.back() == '/';
      item.ExternalAttributes = emptyFolder ? kFolderAttribute : kArchiveAttribute;

      // Skip what this entry is known to hold, so stored data is not read as entries.
      int64_t dataStart = nameStart + h.NameLength + h.ExtraLength;
      // With a data descriptor, the search resumes after the descriptor when one is found, and
      // otherwise just past this signature.
      if (h.Flags & kDescriptorFlag) {
        int64_t descriptor = findDataDescriptor(dataStart, item);
        if (descriptor >= 0) next = descriptor + int64_t(kDataDescriptorSize);
      } else if (dataStart + int64_t(h.CompressedSize) <= size) {
        // The max keeps next at least past the signature when the compressed size is 0.
        next = std::max(next, dataStart + int64_t(h.CompressedSize));
      }
    } else if (FirstHeaderLeftOut < 0) {
      FirstHeaderLeftOut = p;
    }
    p = FindNextLocalHeader(next);
  }
  // A rebuilt archive has no directory, so its offset is taken as the end of the file.
  CentralDirOffset = size;
}

void TZADirManager::CopySfxStub() {
  TZAFileStream stub(Archiver->SFXStub, fmOpenRead | fmShareDenyNone);
  int64_t stubSize = stub.Size();
  if (spanningMode() != smNone) {
    TZAVolumeNumberInfo first;
    first.SetFirstVolume(true);
    int64_t limit = Archiver->SpanningOptions.VolumeSizeFor(first);
    // On volumes, the stub must fit on the first volume when that volume has a size limit (-1
    // means none).
    if (limit != -1 && limit < stubSize) throw EZAException::CreateForCode(47, Archiver);
  }
  // The archive stream is emptied, and the stub becomes its first bytes.
  ArchiveStream->SetSize(0);
  ArchiveStream->SetPosition(0);
  stub.SetPosition(0);
  if (stubSize > 0) ArchiveStream->CopyFrom(stub, stubSize);
  StubSize = stubSize;
}

// Writes count bytes: across volumes through the component when the archive has them, else
// straight to the stream. Reserve keeps a block whole on one volume (reserve 0), or makes
// sure that many more bytes fit after it.
void TZADirManager::writeBytes(TZAStream*& target, TZAVolumeNumberInfo& volume, const void* data,
                               int64_t count, int64_t reserve, TZAStream* cache) {
  // Nothing is written for zero bytes, not even a volume change.
  if (count == 0) return;
  // The archiver may move target to a new volume, so ArchiveStream follows it.
  if (Archiver && !IsCustomStream && spanningMode() != smNone) {
    Archiver->WriteAcrossVolumesChecked(data, count, target, volume, reserve, cache);
    ArchiveStream = target;
    return;
  }
  // A short write fails with code 46.
  if (target->Write(data, count) != count) throw EZAException::CreateForCode(46, Archiver);
}

void TZADirManager::WriteCentralDir(TZAStream* stream, const TZAMovedOffsets* moved) {
  // A given stream is used. Otherwise the archiver's current stream is used when the archive is
  // not custom; failing both, the stream from the open is kept.
  if (stream) {
    ArchiveStream = stream;
  } else if (Archiver && !IsCustomStream) {
    ArchiveStream = Archiver->FArchiveStream;  // volumes may have changed since the open
  }
  const bool volumes = Archiver && !IsCustomStream && spanningMode() != smNone;
  TZAVolumeNumberInfo ownVolume;
  ownVolume.SetFirstVolume(true);
  // Spanned writing advances the archiver's own volume info; otherwise a local one standing on the
  // first volume is used.
  TZAVolumeNumberInfo& volume = volumes ? Archiver->FVolumeInfo : ownVolume;
  TZAStream* target = ArchiveStream;
  // The directory starts at the current end of the target.
  target->Seek(0, soEnd);
  int64_t start = target->Position();
  int64_t startVolume = std::max<int32_t>(volume.VolumeNumber, 0);
  const int count = CurrentDir.DirItemCount();

  // Names, comments and extra areas are never cut: a length that does not fit its field
  // fails the write before the first byte goes out.
  if (ArchiveComment.size() > kSaturated16) throw EZAException::CreateForCode(46, Archiver);
  // The facts of entry i as written: with its new offset when the commit keeps it apart.
  auto headerOf = [&](int i, const TDirItem& item) -> TDirItemFields {
    return moved != nullptr ? moved->Apply(CurrentDir, i) : static_cast<const TDirItemFields&>(item);
  };
  // Every length is checked before the first byte goes out. The Zip64 field is counted as it will
  // be rebuilt from the fields, and any stored Zip64 field is left out.
  for (int i = 0; i < count; ++i) {
    const TDirItem& item = CurrentDir.DirItemAt(i);
    size_t extra = zip64ExtraSize(headerOf(i, item));
    for (const TZAExtraFieldView f : item.ExtraFields())
      if (f.HeaderId != kZip64ExtraId) extra += 4 + f.Data.size();
    if (item.Name().size() > kSaturated16 || item.Comment().size() > kSaturated16 || extra > kSaturated16)
      throw EZAException::CreateForCode(46, Archiver);
  }
  TZAMemoryStream cacheStream;
  // The cache is handed to the archiver's volume writer; it is never used when writing a single
  // file.
  TZAStream* cache = volumes ? &cacheStream : nullptr;
  int64_t dirSize = 0;
  std::vector<uint8_t> block;
  // The records of a single-file archive go out 1 MB at a time; on volumes, each on its own.
  constexpr size_t kBatch = size_t(1) << 20;
  std::vector<uint8_t> batch;
  if (!volumes) batch.reserve(kBatch);
  auto flushBatch = [&] {
    if (batch.empty()) return;
    writeBytes(target, volume, batch.data(), int64_t(batch.size()), 0, cache);
    batch.clear();
  };
  // On volumes, each piece goes straight to the writer with its reserve. Otherwise a piece that
  // would overflow the batch flushes it first, and a piece larger than a batch is written on its
  // own.
  auto put = [&](const void* data, size_t count, int64_t reserve) {
    if (volumes) {
      writeBytes(target, volume, data, int64_t(count), reserve, cache);
      return;
    }
    if (batch.size() + count > kBatch) flushBatch();
    if (count > kBatch) {
      writeBytes(target, volume, data, int64_t(count), reserve, cache);
      return;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    batch.insert(batch.end(), bytes, bytes + count);
  };
  for (int i = 0; i < count; ++i) {
    const TDirItem& item = CurrentDir.DirItemAt(i);
    const TDirItemFields fields = headerOf(i, item);
    std::vector<uint8_t> zip64 = BuildZip64Field(
        fields.UncompressedSize == kSaturated32, uint64_t(fields.Zip64UncompressedSize),
        fields.CompressedSize == kSaturated32, uint64_t(fields.Zip64CompressedSize),
        fields.LocalHeaderOffset == kSaturated32, uint64_t(fields.Zip64LocalHeaderOffset),
        fields.DiskNumberStart == kSaturated16, fields.Zip64DiskNumberStart);
    size_t extraLength = zip64.empty() ? 0 : zip64.size() + 4;
    for (const TZAExtraFieldView f : item.ExtraFields())
      if (f.HeaderId != kZip64ExtraId) extraLength += 4 + f.Data.size();

    const std::string_view name = item.Name(), comment = item.Comment();
    TDirItemFields header = fields;
    header.Signature = kCentralHeaderSignature;
    // The flags are fitted to the stored name before the header is encoded.
    header.Flags = FlagsForStoredName(item.Flags, item.VersionMadeBy, name);
    header.NameLength = uint16_t(name.size());
    header.ExtraLength = uint16_t(extraLength);
    header.CommentLength = uint16_t(comment.size());
    // The block holds the header, the name and the extra area; the comment is put separately after
    // it.
    block.assign(kCentralHeaderSize + name.size() + extraLength, 0);
    EncodeCentralHeader(header, block.data());
    uint8_t* p = block.data() + kCentralHeaderSize;
    if (!name.empty()) std::memcpy(p, name.data(), name.size());
    p += name.size();
    if (!zip64.empty()) {
      PutU16(p, kZip64ExtraId);
      PutU16(p + 2, uint16_t(zip64.size()));
      std::memcpy(p + 4, zip64.data(), zip64.size());
      p += 4 + zip64.size();
    }
    for (const TZAExtraFieldView f : item.ExtraFields()) {
      if (f.HeaderId == kZip64ExtraId) continue;
      PutU16(p, f.HeaderId);
      PutU16(p + 2, uint16_t(f.Data.size()));
      if (!f.Data.empty()) std::memcpy(p + 4, f.Data.data(), f.Data.size());
      p += 4 + f.Data.size();
    }
    // Reserve 0 keeps the header, name and extra area whole on one volume.
    put(block.data(), block.size(), 0);
    if (i == 0 && volumes) {
      // The first header may have moved on to a new volume: the directory starts there.
      start = target->Size() + cache->Size() - int64_t(block.size());
      startVolume = std::max<int32_t>(volume.VolumeNumber, 0);
    }
    put(comment.data(), comment.size(), -1);
    dirSize += int64_t(block.size() + comment.size());
  }
  // Every record is out before the tail is written.
  flushBatch();

  // The tail goes on one volume: the Zip64 records (when needed), the end record and the
  // archive comment, which has to reach the end of the file.
  const int64_t tailSize = int64_t(kEndRecordSize + ArchiveComment.size());
  auto flushCache = [&] {
    if (!cache || cache->Size() == 0) return;
    cache->SetPosition(0);
    target->Seek(0, soEnd);
    target->CopyFrom(*cache, cache->Size());
    cache->SetSize(0);
  };
  auto currentVolume = [&] { return int64_t(std::max<int32_t>(volume.VolumeNumber, 0)); };
  auto endPosition = [&] { return target->Size() + (cache ? cache->Size() : 0); };
  // The Zip64 records are needed when the directory ends at or beyond the 32-bit range, when there
  // are too many entries for 16 bits, or when a volume number will not fit.
  const bool zip64 = endPosition() >= int64_t(kSaturated32) || count >= int(kSaturated16) ||
                     startVolume >= kSaturated16 || currentVolume() >= kSaturated16;
  if (zip64) {
    TZAZip64EndRecord z;
    z.DirStartVolume = uint32_t(startVolume);
    z.EntriesOnVolume = z.TotalEntries = uint64_t(count);
    z.DirSize = uint64_t(dirSize);
    z.DirOffset = uint64_t(start);
    uint8_t raw[kZip64EndRecordSize];
    // Room for the whole tail is asked for with the record, so it cannot be split.
    EncodeZip64EndRecord(z, raw);
    // Room for the locator and the rest of the tail is reserved with the record, so the whole tail
    // lands on one volume.
    writeBytes(target, volume, raw, int64_t(kZip64EndRecordSize),
               int64_t(kZip64LocatorSize) + tailSize, cache);
    // The record's position is taken before the cache is flushed into the target.
    int64_t recordAt = endPosition() - int64_t(kZip64EndRecordSize);
    z.ThisVolume = uint32_t(currentVolume());
    EncodeZip64EndRecord(z, Zip64EndRecord.data());
    // The number of this volume is only known now; patch it where the record stands.
    flushCache();
    target->SetPosition(recordAt + 16);
    uint8_t thisVolume[4];
    PutU32(thisVolume, z.ThisVolume);
    target->WriteBuffer(thisVolume, 4);
    target->Seek(0, soEnd);

    TZAZip64Locator loc;
    loc.Zip64EndVolume = uint32_t(currentVolume());
    loc.Zip64EndOffset = uint64_t(recordAt);
    // The locator stands on the last volume, so the current volume number plus 1 is the volume
    // count.
    loc.TotalVolumes = uint32_t(currentVolume() + 1);
    EncodeZip64Locator(loc, Zip64Locator.data());
    writeBytes(target, volume, Zip64Locator.data(), int64_t(kZip64LocatorSize), tailSize, cache);
    IsZip64 = true;
  } else {
    IsZip64 = false;
  }

  std::vector<uint8_t> tail(static_cast<size_t>(tailSize));
  TZAEndRecord end;
  // Counts, sizes, offsets and volume numbers saturate in the end record; a reader takes the real
  // values from the Zip64 record.
  const int64_t entries = count >= int(kSaturated16) ? kSaturated16 : count;
  end.EntriesOnVolume = end.TotalEntries = uint16_t(entries);
  end.DirSize = uint32_t(std::min<int64_t>(dirSize, kSaturated32));
  end.DirOffset = uint32_t(std::min<int64_t>(start, kSaturated32));
  end.CommentLength = uint16_t(ArchiveComment.size());
  end.DirStartVolume = uint16_t(std::min<int64_t>(startVolume, kSaturated16));
  end.ThisVolume = uint16_t(std::min<int64_t>(currentVolume(), kSaturated16));
  EncodeEndRecord(end, tail.data());
  std::memcpy(tail.data() + kEndRecordSize, ArchiveComment.data(), ArchiveComment.size());
  writeBytes(target, volume, tail.data(), tailSize, 0, cache);
  flushCache();
  // If writing the tail moved it onto a new volume, only the end record is rewritten in place,
  // without the comment.
  if (volumes && end.ThisVolume != uint16_t(std::min<int64_t>(currentVolume(), kSaturated16))) {
    // The tail moved on to a new volume: its number is only known now.
    end.ThisVolume = uint16_t(std::min<int64_t>(currentVolume(), kSaturated16));
    EncodeEndRecord(end, tail.data());
    target->SetPosition(target->Size() - tailSize);
    target->WriteBuffer(tail.data(), int64_t(kEndRecordSize));
    target->Seek(0, soEnd);
  }
  // EndRecord keeps the bytes as last written, after any patch.
  std::memcpy(EndRecord.data(), tail.data(), kEndRecordSize);
  // On volumes, CentralDirOffset is left as it was.
  if (!volumes) CentralDirOffset = start;

  if (volumes) {
    // Once the last volume is finished, the archiver's current stream becomes ArchiveStream.
    Archiver->FinishLastVolume();
    ArchiveStream = Archiver->FArchiveStream;
  }
}

// Sizes the directory exactly as WriteCentralDir would, for a directory starting at start, and
// returns the tail that would follow it. size receives the resulting length of the file. Volume
// fields keep their defaults, and the Zip64 decision looks only at the end offset and the count.
std::vector<uint8_t> TZADirManager::PlannedEnd(int64_t start, const TZAMovedOffsets* moved, int64_t& size) const {
  const int count = CurrentDir.DirItemCount();
  int64_t dirSize = 0;
  for (int i = 0; i < count; ++i) {
    const TDirItem& item = CurrentDir.DirItemAt(i);
    size_t extra = zip64ExtraSize(moved != nullptr ? moved->Apply(CurrentDir, i) : static_cast<const TDirItemFields&>(item));
    for (const TZAExtraFieldView f : item.ExtraFields())
      if (f.HeaderId != kZip64ExtraId) extra += 4 + f.Data.size();
    dirSize += int64_t(kCentralHeaderSize + item.Name().size() + extra + item.Comment().size());
  }
  std::vector<uint8_t> end;
  const bool zip64 = start + dirSize >= int64_t(kSaturated32) || count >= int(kSaturated16);
  if (zip64) {
    TZAZip64EndRecord z;
    z.EntriesOnVolume = z.TotalEntries = uint64_t(count);
    z.DirSize = uint64_t(dirSize);
    z.DirOffset = uint64_t(start);
    TZAZip64Locator loc;
    // The Zip64 end record is placed right after the directory.
    loc.Zip64EndOffset = uint64_t(start + dirSize);
    end.resize(kZip64EndRecordSize + kZip64LocatorSize);
    EncodeZip64EndRecord(z, end.data());
    EncodeZip64Locator(loc, end.data() + kZip64EndRecordSize);
  }
  TZAEndRecord r;
  r.EntriesOnVolume = r.TotalEntries = uint16_t(count >= int(kSaturated16) ? kSaturated16 : count);
  r.DirSize = uint32_t(std::min<int64_t>(dirSize, kSaturated32));
  r.DirOffset = uint32_t(std::min<int64_t>(start, kSaturated32));
  r.CommentLength = uint16_t(ArchiveComment.size());
  const size_t at = end.size();
  end.resize(at + kEndRecordSize + ArchiveComment.size());
  EncodeEndRecord(r, end.data() + at);
  std::memcpy(end.data() + at + kEndRecordSize, ArchiveComment.data(), ArchiveComment.size());
  size = start + dirSize + int64_t(end.size());
  return end;
}

}  // namespace ziparchive

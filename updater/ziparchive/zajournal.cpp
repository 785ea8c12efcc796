#include "updater/ziparchive/zajournal.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/files.h"
#include "updater/ziparchive/zaarchivelock.h"
#include "updater/ziparchive/zacrc32.h"
#include "updater/ziparchive/zaexcept.h"
#include "updater/ziparchive/zarecords.h"

namespace ziparchive {

void (*TZACommitJournal::StepHook)(const char*) = nullptr;

namespace {

constexpr char kMagic[8] = {'Q', 'Z', 'A', 'J', 'R', 'N', 'L', '2'};
constexpr int64_t kHeaderSize = TZAJournalHeader::kSize;
constexpr size_t kBlock = 1 << 20;
// The head check: samples spread over the bytes in front of the cut, and their last block;
// a head of up to kSamples * kSample + kLastBlock bytes is taken whole.
constexpr int64_t kSample = 4096, kSamples = 48, kLastBlock = 65536;

// Which file an open descriptor is, and what the checks need of it.
struct Identity {
  uint64_t Device = 0, Inode = 0;
  bool HasBirth = false;
  int64_t BirthSec = 0;
  uint32_t BirthNsec = 0;
  uint32_t Owner = 0;
  int64_t Size = 0;
};

bool identityOf(int fd, Identity& id) {
  struct statx sx {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return false;
  id.Device = uint64_t(makedev(sx.stx_dev_major, sx.stx_dev_minor));
  id.Inode = sx.stx_ino;
  id.HasBirth = (sx.stx_mask & STATX_BTIME) != 0;
  id.BirthSec = id.HasBirth ? sx.stx_btime.tv_sec : 0;
  id.BirthNsec = id.HasBirth ? sx.stx_btime.tv_nsec : 0;
  id.Owner = sx.stx_uid;
  id.Size = int64_t(sx.stx_size);
  return true;
}

// The name still names the open file (no one put another file there meanwhile).
bool namesFile(const std::string& name, int fd) {
  struct stat byName {}, open {};
  return ::lstat(name.c_str(), &byName) == 0 && ::fstat(fd, &open) == 0 && byName.st_dev == open.st_dev &&
         byName.st_ino == open.st_ino;
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// SHA-256 of the cut position and of the head's samples.
bool headHash(int fd, int64_t cut, std::array<uint8_t, 32>& out) {
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return false;
  uint8_t at[8];
  PutU64(at, uint64_t(cut));
  EVP_DigestUpdate(ctx.get(), at, sizeof at);
  std::vector<uint8_t> block(static_cast<size_t>(kLastBlock));
  auto take = [&](int64_t from, int64_t count) {
    while (count > 0) {
      const int64_t n = std::min<int64_t>(count, kLastBlock);
      if (!platform::ReadAllAt(fd, block.data(), size_t(n), off_t(from))) return false;
      EVP_DigestUpdate(ctx.get(), block.data(), size_t(n));
      from += n, count -= n;
    }
    return true;
  };
  if (cut <= kSamples * kSample + kLastBlock) {
    if (!take(0, cut)) return false;
  } else {
    const int64_t spread = cut - kLastBlock;  // the samples lie in front of the last block
    const int64_t step = (spread - kSample) / (kSamples - 1);
    for (int64_t i = 0; i < kSamples; ++i)
      if (!take(step * i, kSample)) return false;
    if (!take(spread, kLastBlock)) return false;
  }
  unsigned length = 0;
  return EVP_DigestFinal_ex(ctx.get(), out.data(), &length) == 1 && length == out.size();
}

// The file is a whole archive: an end record at its end whose directory ends where the
// record (or its Zip64 end record) starts. A commit cut short never leaves one, the
// finished commit always does.
bool wholeArchive(int fd, int64_t size, uint64_t& dirStart) {
  const int64_t window = std::min<int64_t>(size, 0xFFFF + int64_t(kEndRecordSize));
  if (window < int64_t(kEndRecordSize)) return false;
  std::vector<uint8_t> tail(static_cast<size_t>(window));
  if (!platform::ReadAllAt(fd, tail.data(), tail.size(), off_t(size - window))) return false;
  for (int64_t i = window - int64_t(kEndRecordSize); i >= 0; --i) {
    const uint8_t* p = tail.data() + i;
    if (GetU32(p) != kEndRecordSignature || GetU16(p + 20) != window - i - int64_t(kEndRecordSize)) continue;
    const uint64_t at = uint64_t(size - window + i);
    uint8_t locator[kZip64LocatorSize];
    if (at >= kZip64LocatorSize && platform::ReadAllAt(fd, locator, sizeof locator, off_t(at - kZip64LocatorSize)) &&
        GetU32(locator) == kZip64LocatorSignature) {
      const uint64_t z = GetU64(locator + 8);
      uint8_t record[kZip64EndRecordSize];
      if (z > at - kZip64LocatorSize - kZip64EndRecordSize ||
          !platform::ReadAllAt(fd, record, sizeof record, off_t(z)) || GetU32(record) != kZip64EndRecordSignature)
        return false;
      const uint64_t dirSize = GetU64(record + 40);
      dirStart = GetU64(record + 48);
      return dirStart <= z && z - dirStart == dirSize;
    }
    dirStart = GetU32(p + 16);
    return dirStart + GetU32(p + 12) == at;
  }
  return false;
}

// What a commit writes from the cut on starts with an entry's local header, or with the
// directory (a central header, a Zip64 end record or the end record) when no entry follows.
bool writtenByCommit(int fd, int64_t cut, int64_t size) {
  uint8_t first[4];
  const size_t n = size_t(std::min<int64_t>(size - cut, sizeof first));
  if (n == 0) return true;
  if (!platform::ReadAllAt(fd, first, n, off_t(cut))) return false;
  for (const uint32_t signature : {kLocalHeaderSignature, kCentralHeaderSignature, kZip64EndRecordSignature,
                                   kEndRecordSignature}) {
    uint8_t expected[4];
    PutU32(expected, signature);
    if (std::memcmp(first, expected, n) == 0) return true;
  }
  return false;
}

// SHA-256 of count bytes of the file from position, cut to size.
template <size_t N>
bool hashRange(int fd, int64_t from, int64_t count, std::array<uint8_t, N>& out) {
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return false;
  std::vector<uint8_t> block(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(count, 0), kLastBlock)));
  while (count > 0) {
    const int64_t n = std::min<int64_t>(count, kLastBlock);
    if (!platform::ReadAllAt(fd, block.data(), size_t(n), off_t(from))) return false;
    EVP_DigestUpdate(ctx.get(), block.data(), size_t(n));
    from += n, count -= n;
  }
  std::array<uint8_t, 32> full{};
  unsigned length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), full.data(), &length) != 1) return false;
  std::memcpy(out.data(), full.data(), N);
  return true;
}

std::array<uint8_t, 12> endHashOf(const std::vector<uint8_t>& end) {
  std::array<uint8_t, 32> full{};
  unsigned length = 0;
  EVP_Digest(end.data(), end.size(), full.data(), &length, EVP_sha256(), nullptr);
  std::array<uint8_t, 12> out{};
  std::memcpy(out.data(), full.data(), out.size());
  return out;
}

// The archive from the cut on holds the journal's tail, byte for byte.
bool tailIsThere(int archive, int journal, const TZAJournalHeader& h) {
  std::vector<uint8_t> a(kBlock), j(kBlock);
  for (int64_t done = 0; done < h.TailLength;) {
    const int64_t n = std::min<int64_t>(h.TailLength - done, int64_t(kBlock));
    if (!platform::ReadAllAt(archive, a.data(), size_t(n), off_t(h.Cut + done)) ||
        !platform::ReadAllAt(journal, j.data(), size_t(n), off_t(kHeaderSize + done)) ||
        std::memcmp(a.data(), j.data(), size_t(n)) != 0) {
      return false;
    }
    done += n;
  }
  return true;
}

enum class Verdict {
  Foreign,       // no journal of this engine: never touched
  Unsealed,      // never sealed: the archive was never cut by its commit
  Done,          // the finished commit, or the old archive untouched
  Unfinished,    // the archive is cut: the journal puts the old one back
  OtherArchive,  // a whole archive of its own stands there now
  Undecided,     // cut, and nothing shows what the journal is to it
};

// A file that a commit of this archive's owner (or root) could have made: a plain file of one
// link that no one else may write.
bool mayBeCommitsJournal(const struct stat& js, const Identity& a) {
  return S_ISREG(js.st_mode) && js.st_nlink == 1 && (js.st_uid == a.Owner || js.st_uid == 0) &&
         (js.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

struct Judgement {
  Verdict Is = Verdict::Foreign;
  bool Trusted = false;
};

// What the archive proves about the journal. Device, inode and birth time only ever count
// for the journal (the same file), never against it.
Judgement judge(int archive, const Identity& a, int journal, TZAJournalHeader& h) {
  Judgement j;
  struct stat js {};
  if (::fstat(journal, &js) != 0 || !S_ISREG(js.st_mode)) return j;
  uint8_t raw[kHeaderSize];
  if (js.st_size < kHeaderSize || !platform::ReadAllAt(journal, raw, sizeof raw, 0) || !h.Decode(raw, sizeof raw)) {
    return j;
  }
  j.Trusted = mayBeCommitsJournal(js, a);
  if (h.State == 0) {
    j.Is = Verdict::Unsealed;
    return j;
  }
  uint64_t dirStart = 0;
  const bool whole = wholeArchive(archive, a.Size, dirStart);
  // Both lengths are checked apart: no sum of untrusted numbers.
  const bool consistent = (h.State == 1 || h.State == 2) && h.Cut >= 0 && h.TailLength >= 0 &&
                          h.TailLength == js.st_size - kHeaderSize;
  j.Is = whole ? Verdict::OtherArchive : Verdict::Undecided;
  if (!consistent) return j;
  if (h.State == 2 && h.NewSize == a.Size && h.EndLength > 0 && int64_t(h.EndLength) <= a.Size - h.Cut) {
    std::array<uint8_t, 12> end{};
    if (hashRange(archive, a.Size - h.EndLength, h.EndLength, end) && end == h.EndHash) {
      j.Is = Verdict::Done;
      return j;
    }
  }
  if (h.Cut > a.Size) return j;
  std::array<uint8_t, 32> head{};
  if (!headHash(archive, h.Cut, head) || head != h.HeadHash) return j;
  if (a.Size - h.Cut == h.TailLength && tailIsThere(archive, journal, h)) {
    j.Is = Verdict::Done;
    return j;
  }
  if (!writtenByCommit(archive, h.Cut, a.Size)) return j;
  const bool sameFile = h.Device == a.Device && h.Inode == a.Inode && h.HasBirth == a.HasBirth &&
                        (!h.HasBirth || (h.BirthSec == a.BirthSec && h.BirthNsec == a.BirthNsec));
  // A whole archive after a head that matches: the head a failed restore closed, or bytes of
  // the commit's own entries that end like an archive (never the finished commit, whose end
  // is recorded). Only a cut inside the same file tells the latter from another archive.
  if (!whole || (h.HeadOnly && dirStart == uint64_t(h.Cut)) || (sameFile && h.Cut > 0)) j.Is = Verdict::Unfinished;
  return j;
}

EZAException failure(int32_t code, const TZABaseArchiver* owner, const std::string& name, int err) {
  EZAException e = code == 46 ? EZAException::CreateForCode(code, owner)
                              : EZAException::CreateForCodeFmt(code, owner, {name});
  if (code == 46) e.AppendDetail(name);
  if (err != 0) e.AppendDetail(std::strerror(err));
  return e;
}

// The tail's bytes in the journal, after its header.
class TailStream : public TZAStream {
 public:
  explicit TailStream(int fd) : fd_(fd) {}
  int64_t Read(void* buffer, int64_t count) override {
    const int64_t n = std::clamp<int64_t>(Size() - position_, 0, std::max<int64_t>(count, 0));
    if (!platform::ReadAllAt(fd_, buffer, size_t(n), off_t(kHeaderSize + position_))) {
      lastError_ = errno;
      return 0;
    }
    position_ += n;
    return n;
  }
  int64_t Write(const void* buffer, int64_t count) override {
    if (count <= 0) return 0;
    TZACommitJournal::Step("write");
    if (!platform::WriteAllAt(fd_, buffer, size_t(count), off_t(kHeaderSize + position_))) {
      lastError_ = errno;
      return 0;
    }
    position_ += count;
    return count;
  }
  int64_t Seek(int64_t offset, TZASeekOrigin origin) override {
    const int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? position_ : Size();
    if (base + offset < 0) throw EZAStreamError("Stream seek error");
    return position_ = base + offset;
  }
  int64_t Size() override {
    struct stat st {};
    return ::fstat(fd_, &st) == 0 ? std::max<int64_t>(st.st_size - kHeaderSize, 0) : 0;
  }
  void SetSize(int64_t size) override {
    if (::ftruncate(fd_, kHeaderSize + size) != 0) throw EZAStreamError("Stream size error", errno);
  }

 private:
  int fd_;
  int64_t position_ = 0;
};

}  // namespace

void TZAJournalHeader::Encode(uint8_t* p) const {
  std::memset(p, 0, kSize);
  std::memcpy(p, kMagic, sizeof kMagic);
  PutU32(p + 8, State);
  PutU32(p + 12, HasBirth ? 1 : 0);
  PutU64(p + 16, Device);
  PutU64(p + 24, Inode);
  PutU64(p + 32, uint64_t(BirthSec));
  PutU32(p + 40, BirthNsec);
  PutU64(p + 48, uint64_t(Cut));
  PutU64(p + 56, uint64_t(TailLength));
  std::memcpy(p + 64, HeadHash.data(), HeadHash.size());
  PutU32(p + 96, HeadOnly ? 1 : 0);
  PutU64(p + 100, uint64_t(NewSize));
  PutU32(p + 108, EndLength);
  std::memcpy(p + 112, EndHash.data(), EndHash.size());
  PutU32(p + kSize - 4, UpdateCrc32Long(0xFFFFFFFFu, p, kSize - 4) ^ 0xFFFFFFFFu);
}

bool TZAJournalHeader::Decode(const uint8_t* p, int64_t length) {
  if (length < kSize || std::memcmp(p, kMagic, sizeof kMagic) != 0 ||
      GetU32(p + kSize - 4) != (UpdateCrc32Long(0xFFFFFFFFu, p, kSize - 4) ^ 0xFFFFFFFFu)) {
    return false;
  }
  State = GetU32(p + 8);
  HasBirth = GetU32(p + 12) != 0;
  Device = GetU64(p + 16);
  Inode = GetU64(p + 24);
  BirthSec = int64_t(GetU64(p + 32));
  BirthNsec = GetU32(p + 40);
  Cut = int64_t(GetU64(p + 48));
  TailLength = int64_t(GetU64(p + 56));
  std::memcpy(HeadHash.data(), p + 64, HeadHash.size());
  HeadOnly = GetU32(p + 96) != 0;
  NewSize = int64_t(GetU64(p + 100));
  EndLength = GetU32(p + 108);
  std::memcpy(EndHash.data(), p + 112, EndHash.size());
  return true;
}

namespace {

// The archive's real file: links resolved; the name as given when it cannot be resolved.
std::string realFileOf(const std::string& archive) {
  std::unique_ptr<char, void (*)(void*)> real(::realpath(archive.c_str(), nullptr), std::free);
  return real ? std::string(real.get()) : archive;
}

// The names under which a journal of the archive may stand: its real file's, and beside a
// link to it (where older builds made it).
std::vector<std::string> journalNames(const std::string& archive) {
  std::vector<std::string> names{TZACommitJournal::NameFor(archive)};
  struct stat st {};
  if (::lstat(archive.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && archive + ".journal" != names[0]) {
    names.push_back(archive + ".journal");
  }
  return names;
}

// Moves the journal to a name of its own that nothing held yet; that name, or none.
std::string setAside(const std::string& name) {
  for (int n = 1; n < 1000; ++n) {
    const std::string aside = name + "." + std::to_string(n);
    if (::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
    if (errno == EEXIST) continue;
    // No exchange-free rename here: a new link made exclusively, then the old name goes.
    if (errno != EINVAL && errno != ENOSYS) return {};
    if (::link(name.c_str(), aside.c_str()) == 0) {
      ::unlink(name.c_str());
      return aside;
    }
    if (errno != EEXIST) return {};
  }
  return {};
}

bool folderWritable(const std::string& name) {
  return ::faccessat(AT_FDCWD, folderOf(name).c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

EZAException refused(const TZABaseArchiver* owner, const std::string& archive, const std::string& why) {
  return EZAException::CreateForCodeFmt(36, owner, {archive}).AppendDetail(why);
}

}  // namespace

namespace {

// Makes the journal under its name with its header and a write lock, so that no one ever
// finds it there without them: written as a file of no name first, then linked. Where the
// file system makes no such files, created exclusively and written. The descriptor, or -1
// with errno (EEXIST: something stands under the name). locked: the write lock was taken.
int createWhole(const std::string& name, const uint8_t* header, bool& locked) {
  const int tmp = ::open(folderOf(name).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (tmp >= 0) {
    locked = TZAArchiveLock::LockWhole(tmp, F_WRLCK) == 1;
    if (!platform::WriteAllAt(tmp, header, size_t(kHeaderSize), 0)) {
      const int err = errno;
      ::close(tmp);
      errno = err;
      return -1;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(tmp);
    int linked = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
    if (linked != 0 && errno == ENOENT) linked = ::linkat(tmp, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
    if (linked == 0) return tmp;
    const int err = errno;
    ::close(tmp);
    errno = err;
    return -1;
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
  const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  locked = TZAArchiveLock::LockWhole(fd, F_WRLCK) == 1;
  if (!platform::WriteAllAt(fd, header, size_t(kHeaderSize), 0)) {
    const int err = errno;
    if (namesFile(name, fd)) ::unlink(name.c_str());
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

}  // namespace

std::string TZACommitJournal::NameFor(const std::string& archive) { return realFileOf(archive) + ".journal"; }

TZACommitJournal::TZACommitJournal(std::string name, int fd, const TZAJournalHeader& header,
                                   const TZABaseArchiver* owner)
    : name_(std::move(name)), owner_(owner), fd_(fd), header_(header) {}

std::unique_ptr<TZACommitJournal> TZACommitJournal::Begin(const TZAArchiveLock& archive, int64_t cut,
                                                          const TZABaseArchiver* owner) {
  // Without locks a journal could never be told from a live commit's: none is made.
  if (!archive.Held()) return nullptr;
  const std::string name = NameFor(archive.Archive());
  Identity a;
  if (!identityOf(archive.Fd(), a)) throw failure(46, owner, archive.Archive(), errno);
  // A journal of another user than the archive's owner would be taken for a planted one.
  if (::geteuid() != 0 && ::geteuid() != a.Owner) return nullptr;
  TZAJournalHeader h;
  h.Device = a.Device;
  h.Inode = a.Inode;
  h.HasBirth = a.HasBirth;
  h.BirthSec = a.BirthSec;
  h.BirthNsec = a.BirthNsec;
  h.Cut = cut;
  if (!headHash(archive.Fd(), cut, h.HeadHash)) throw failure(46, owner, archive.Archive(), errno);
  uint8_t raw[kHeaderSize];
  h.Encode(raw);
  bool locked = true;
  const int fd = createWhole(name, raw, locked);
  if (fd < 0 && errno == EEXIST) {
    // Whatever stands there stays. A journal of this engine that the archive's owner could
    // have made is another commit's, or one the open left for the user: no commit goes on.
    const int old = platform::OpenFileOnly(name, O_RDONLY | O_NOFOLLOW);
    if (old < 0) return nullptr;
    platform::Fd closeOld{old};
    struct stat js {};
    uint8_t was[kHeaderSize];
    TZAJournalHeader oldHeader;
    if (::fstat(old, &js) != 0 || !mayBeCommitsJournal(js, a) || js.st_size < kHeaderSize ||
        !platform::ReadAllAt(old, was, sizeof was, 0) || !oldHeader.Decode(was, sizeof was)) {
      return nullptr;
    }
    if (TZAArchiveLock::LockWhole(old, F_RDLCK) == 0) throw failure(36, owner, name, 0).AppendDetail("another commit is writing it");
    throw refused(owner, archive.Archive(),
                  "the journal \"" + name + "\" stands beside it: open the archive again to have it looked at");
  }
  if (fd < 0) {
    const int err = errno;
    if (err == EACCES || err == EPERM || err == EROFS || err == ELOOP || err == ENAMETOOLONG) return nullptr;
    throw failure(19, owner, name, err);
  }
  // No locks on the journal's file system: no journal.
  if (!locked) {
    if (namesFile(name, fd)) ::unlink(name.c_str());
    ::close(fd);
    return nullptr;
  }
  Step("journal");
  return std::unique_ptr<TZACommitJournal>(new TZACommitJournal(name, fd, h, owner));
}

TZACommitJournal::~TZACommitJournal() {
  if (fd_ < 0) return;
  // A journal that never got sealed is no copy of anything.
  if (!sealed_ && !removed_ && namesFile(name_, fd_)) ::unlink(name_.c_str());
  ::close(fd_);
}

TZAStream* TZACommitJournal::NewTailStream() { return new TailStream(fd_); }

void TZACommitJournal::Seal(int64_t tailLength) {
  TZAJournalHeader h = header_;
  h.State = 1;
  h.TailLength = tailLength;
  uint8_t raw[kHeaderSize];
  h.Encode(raw);
  // The tail is on the disk before the mark, and the mark before the archive is cut.
  if (::fsync(fd_) != 0 || !platform::WriteAllAt(fd_, raw, sizeof raw, 0) || ::fsync(fd_) != 0 ||
      !platform::SyncFolderOf(name_)) {
    throw failure(46, owner_, name_, errno);
  }
  header_ = h;
  sealed_ = true;
  Step("sealed");
}

void TZACommitJournal::RecordNewEnd(int64_t newSize, const std::vector<uint8_t>& end) {
  TZAJournalHeader h = header_;
  h.State = 2;
  h.NewSize = newSize;
  h.EndLength = uint32_t(end.size());
  h.EndHash = endHashOf(end);
  uint8_t raw[kHeaderSize];
  h.Encode(raw);
  if (!platform::WriteAllAt(fd_, raw, sizeof raw, 0) || ::fdatasync(fd_) != 0) throw failure(46, owner_, name_, errno);
  header_ = h;
  Step("end-recorded");
}

bool TZACommitJournal::MarkHeadOnly() {
  TZAJournalHeader h = header_;
  h.HeadOnly = true;
  // The end recorded is that of the commit, which is no longer written.
  h.State = 1;
  uint8_t raw[kHeaderSize];
  h.Encode(raw);
  if (!sealed_ || !platform::WriteAllAt(fd_, raw, sizeof raw, 0) || ::fdatasync(fd_) != 0) return false;
  header_ = h;
  return true;
}

void TZACommitJournal::Remove() {
  if (removed_) return;
  // A name that holds another file now has nothing of this commit left under it. A journal
  // that stays is known for done by the end it recorded.
  if (namesFile(name_, fd_) && ::unlink(name_.c_str()) == 0) platform::SyncFolderOf(name_);
  removed_ = true;
  sealed_ = false;
  Step("removed");
}

void TZACommitJournal::Keep() {
  removed_ = true;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string TZACommitJournal::StateOfNames(const std::string& archive) {
  std::string state;
  for (const std::string& name : journalNames(archive)) {
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0) {
      state += "-;";
      continue;
    }
    state += std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
             std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec) + ";";
  }
  return state;
}

void TZACommitJournal::Recover(const std::string& archive, const TZABaseArchiver* owner, std::string& note) {
  std::vector<std::string> names;
  for (const std::string& name : journalNames(archive)) {
    struct stat seen {};
    if (::lstat(name.c_str(), &seen) == 0) names.push_back(name);
  }
  if (names.empty()) return;  // the usual case: no journal
  bool writable = true;
  int afd = platform::OpenFileOnly(archive, O_RDWR);
  if (afd == -1 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
    writable = false;
    afd = platform::OpenFileOnly(archive, O_RDONLY);
  }
  if (afd < 0) return;
  platform::Fd archiveCloser{afd};
  // A commit running: waited for a few seconds. Readers do not hold the judgement back; only
  // a restore waits for them. No locks here: no commit made a journal here, and the one found
  // is judged all the same.
  const int locked = TZAArchiveLock::LockWaiting(afd, F_RDLCK);
  if (locked == 0) throw refused(owner, archive, "another commit is writing it");
  for (const std::string& name : names) {
    const int jfd = platform::OpenFileOnly(name, O_RDONLY | O_NOFOLLOW);
    if (jfd < 0) continue;  // no plain file: no journal of this engine
    platform::Fd journalCloser{jfd};
    Identity a;
    if (!identityOf(afd, a)) return;
    TZAJournalHeader h;
    const Judgement j = judge(afd, a, jfd, h);
    const bool mayChange = writable && folderWritable(name) && namesFile(name, jfd);
    switch (j.Is) {
      case Verdict::Foreign:
        continue;
      case Verdict::Unsealed:
      case Verdict::Done:
        if (j.Trusted && mayChange && ::unlink(name.c_str()) == 0) platform::SyncFolderOf(name);
        continue;
      case Verdict::OtherArchive: {
        if (!j.Trusted || !mayChange) continue;
        const std::string aside = setAside(name);
        if (!aside.empty()) {
          platform::SyncFolderOf(name);
          note = "the journal \"" + name + "\" belongs to no commit of this archive: set aside as \"" + aside + "\"";
        }
        continue;
      }
      case Verdict::Undecided:
        throw refused(owner, archive,
                      "the archive is cut short and its journal \"" + name +
                          "\" cannot put it back: both are left as they are");
      case Verdict::Unfinished:
        break;
    }
    if (!j.Trusted) {
      throw refused(owner, archive,
                    "the archive holds an unfinished change, and its journal \"" + name +
                        "\" fails the checks of a journal (owner, rights or links): it is not applied");
    }
    if (!writable || !folderWritable(name)) {
      throw EZAException::CreateForCode(48, owner).AppendDetail(
          "\"" + archive + "\" holds an unfinished change; the old archive, kept in \"" + name +
          "\", is put back at its next open where it can be written");
    }
    if (locked == 1 && TZAArchiveLock::LockWaiting(afd, F_WRLCK) == 0) {
      throw refused(owner, archive, "it holds an unfinished change that is put back once no other process reads it");
    }
    if (::ftruncate(afd, h.Cut) != 0) throw failure(46, owner, archive, errno);
    Step("recover-cut");
    std::vector<uint8_t> block(kBlock);
    for (int64_t done = 0; done < h.TailLength;) {
      const int64_t n = std::min<int64_t>(h.TailLength - done, int64_t(kBlock));
      if (!platform::ReadAllAt(jfd, block.data(), size_t(n), off_t(kHeaderSize + done)) ||
          !platform::WriteAllAt(afd, block.data(), size_t(n), off_t(h.Cut + done))) {
        throw failure(46, owner, archive, errno);
      }
      done += n;
      Step("recover-block");
    }
    if (::fsync(afd) != 0) throw failure(46, owner, archive, errno);
    // Whole again: the journal goes (a kill before this is taken for the untouched old archive).
    if (namesFile(name, jfd) && ::unlink(name.c_str()) != 0) throw failure(27, owner, name, errno);
    platform::SyncFolderOf(name);
    Step("recovered");
  }
}

}  // namespace ziparchive

/*
 * Exercises platform::CopyFileReplacing, which copies a source over a target and returns a result
 * with ok, error, side, message and changed. The optional callback gets the bytes done and the
 * total, and returning false cancels the copy with ECANCELED. The cases check that data, mode bits
 * and times arrive, and that every failure keeps the old target and leaves the target folder
 * holding only its old name. They also check that a source changing during the copy is copied
 * again until it has changed during platform::kCopyTries copies, and that holes of sparse files
 * stay holes. Small helpers list names, read times and disk use and compare files, and
 * IsCopyTempName is checked against the temporary names.
 */
#include "platform/filecopy.h"

#include "tests/support/fusemount.h"
#include "tests/support/testenv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

namespace fs = std::filesystem;
using testenv::readFile;
using testenv::writeFile;

namespace {

// Sorted names of a folder; comparing them with the target's name alone proves that no temporary
// file was left.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

struct timespec MtimeOf(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mtim;
}

}  // namespace

TEST(CopyFileReplacing, CopiesDataModeAndTimesOverAnOlderTarget) {
  auto dir = testenv::makeDir("copy");
  // 17 MiB plus 17 bytes spans several reports and ends off any power-of-two boundary; the byte
  // pattern shifts every 4 KiB, so a block copied to the wrong place shows.
  std::string data(17 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4096);
  auto src = writeFile(dir / "src.bin", data);
  auto dst = writeFile(dir / "out" / "dst.bin", "old");
  ::chmod(src.c_str(), 0640);
  // utimensat takes the access time, then the modification time; the modification time carries
  // nanoseconds, so a copy accurate only to the second would fail.
  struct timespec times[2] = {{1000000000, 0}, {1234567890, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, src.c_str(), times, 0), 0);

  std::vector<std::uint64_t> seen;
  auto r = platform::CopyFileReplacing(src, dst, [&](std::uint64_t done, std::uint64_t total) {
    EXPECT_EQ(total, data.size());
    seen.push_back(done);
    return true;
  });
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(readFile(dst), data);
  struct stat st;
  ASSERT_EQ(::stat(dst.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
  ASSERT_GE(seen.size(), 3u);  // one call per chunk
  // Reports never go back, and the last one is the whole size.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), data.size());
  EXPECT_EQ(Names(dir / "out"), std::vector<std::string>{"dst.bin"});
}

TEST(CopyFileReplacing, EmptyAndReadOnlySourcesAreCopied) {
  auto dir = testenv::makeDir("empty");
  auto src = writeFile(dir / "empty", "");
  ::chmod(src.c_str(), 0444);
  auto dst = writeFile(dir / "out" / "empty", "previous");
  ::chmod(dst.c_str(), 0444);
  auto r = platform::CopyFileReplacing(src, dst);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(readFile(dst), "");
  EXPECT_EQ(fs::status(dst).permissions(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // Times are set even when no data was written.
  EXPECT_EQ(MtimeOf(dst).tv_sec, MtimeOf(src).tv_sec);
}

// Every failure keeps the old target and leaves no temp file behind.
TEST(CopyFileReplacing, FailuresKeepTheOldTarget) {
  auto dir = testenv::makeDir("fail");
  auto src = writeFile(dir / "src", std::string(200000, 'n'));
  auto dst = writeFile(dir / "out" / "dst", "old backup");
  auto plain = writeFile(dir / "plain", "x");
  ::mkfifo((dir / "fifo").c_str(), 0600);
  fs::create_directories(dir / "folder");
  // A link to a good source, which must be refused rather than followed.
  fs::create_symlink(src, dir / "link");

  using platform::CopySide;
  struct Case {
    const char* what;
    fs::path source, target;
    int error;
    CopySide side;
  } cases[] = {
      {"missing source", dir / "nothing", dst, ENOENT, CopySide::Source},
      {"source is a folder", dir / "folder", dst, EISDIR, CopySide::Source},
      {"source is a FIFO (must not block)", dir / "fifo", dst, EINVAL, CopySide::Source},
      {"source is a link (never read through)", dir / "link", dst, ELOOP, CopySide::Source},
      {"target folder is a file", src, plain / "dst", ENOTDIR, CopySide::Target},
      {"target folder missing", src, dir / "none" / "dst", ENOENT, CopySide::Target},
      {"target is a folder", src, dir / "folder", EISDIR, CopySide::Target},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = platform::CopyFileReplacing(c.source, c.target);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.side, c.side);
    EXPECT_FALSE(r.message.empty());
  }
  EXPECT_EQ(readFile(dst), "old backup");
  EXPECT_EQ(Names(dir / "out"), std::vector<std::string>{"dst"});
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
  // A folder given as target is neither replaced nor filled.
  EXPECT_TRUE(fs::is_empty(dir / "folder"));
}

TEST(CopyFileReplacing, CancelAndWriteErrorMidwayKeepTheOldTarget) {
  auto dir = testenv::makeDir("midway");
  auto src = writeFile(dir / "src", std::string(20 * 1024 * 1024, 'z'));
  auto dst = writeFile(dir / "out" / "dst", "old backup");

  int calls = 0;
  // The first report returns true and the second false (1 < 2, then 2 < 2), cancelling at the
  // second report.
  auto r = platform::CopyFileReplacing(src, dst, [&](std::uint64_t, std::uint64_t) { return ++calls < 2; });
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, ECANCELED);

  // A file-size limit makes the write fail after the first chunks (EFBIG).
  struct rlimit old;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // With SIGXFSZ ignored, writing past the limit fails with EFBIG instead of ending the process.
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // 2 MiB against a 20 MiB source, so the write hits the limit partway.
  small.rlim_cur = 2 * 1024 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r2 = platform::CopyFileReplacing(src, dst);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);
  EXPECT_FALSE(r2.ok);
  EXPECT_EQ(r2.error, EFBIG);
  EXPECT_EQ(r2.side, platform::CopySide::Target);

  EXPECT_EQ(readFile(dst), "old backup");
  EXPECT_EQ(Names(dir / "out"), std::vector<std::string>{"dst"});
}

// A copy owned by another user or group than its source is not set-id for the source's owner
// or group; every other mode bit is kept.
TEST(CopyFileReplacing, SetIdBitsGoOnlyWithTheSourcesOwnerAndGroup) {
  // Only root can give the source to nobody (65534) and back to root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own files as nobody";
  auto dir = testenv::makeDir("setid");
  struct Case {
    uid_t uid;
    gid_t gid;
    mode_t mode, copied;
  } cases[] = {
      {65534, 65534, 06755, 00755},  // nobody's: neither bit may stay on root's copy
      {0, 65534, 06755, 04755},      // root's file, another group
      {65534, 0, 06755, 02755},      // another owner, root's group
      {0, 0, 07755, 07755},          // root's own: kept, sticky bit included
      {65534, 65534, 01640, 01640},  // no set-id bit: nothing changes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.uid) + ":" + std::to_string(c.gid) + " " + std::to_string(c.mode));
    auto src = writeFile(dir / "prog", "#!/bin/sh\n");
    // chown comes before chmod because a change of owner can clear the set-id bits.
    ASSERT_EQ(::chown(src.c_str(), c.uid, c.gid), 0);
    ASSERT_EQ(::chmod(src.c_str(), c.mode), 0);
    auto r = platform::CopyFileReplacing(src, dir / "copy");
    ASSERT_TRUE(r.ok) << r.message;
    struct stat st;
    ASSERT_EQ(::stat((dir / "copy").c_str(), &st), 0);
    // The copy belongs to root, so e.g. 06755 owned by 65534:65534 comes out 00755, while the
    // sticky bit in 07755 and 01640 stays.
    EXPECT_EQ(st.st_mode & 07777, c.copied);
    EXPECT_EQ(st.st_uid, 0u);
    // Removed so that the next case writes a fresh source; the copy is replaced each time.
    fs::remove(src);
  }
}

// A source whose reads fail (EIO from a failing device, here a FUSE stand-in) is the source's
// failure: the target is not to blame, and the old target stays.
TEST(CopyFileReplacing, AReadErrorIsTheSourcesFailure) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a FUSE mount";
  auto dir = testenv::makeDir("eio");
  writeFile(dir / "real" / "eio-read.bin", std::string(300000, 'e'));
  writeFile(dir / "real" / "fine.bin", "fine");
  fs::create_directories(dir / "mnt");
  auto dst = writeFile(dir / "out" / "dst", "old backup");
  // Through this mount, eio-read.bin fails with EIO when read, while fine.bin reads normally.
  testenv::FuseMount fuse(testenv::FaultyFsCommand((dir / "real").string(), (dir / "mnt").string()));
  if (!fuse.Mounted()) GTEST_SKIP() << "no FUSE here";
  auto r = platform::CopyFileReplacing(dir / "mnt" / "eio-read.bin", dst);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, EIO);
  EXPECT_EQ(r.side, platform::CopySide::Source);
  EXPECT_EQ(readFile(dst), "old backup");
  EXPECT_EQ(Names(dir / "out"), std::vector<std::string>{"dst"});
  // A good file through the same mount still copies, so the failure belonged to the one file.
  r = platform::CopyFileReplacing(dir / "mnt" / "fine.bin", dst);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(readFile(dst), "fine");
}

TEST(IsCopyTempName, OnlyTheNamesTheCopiesGiveTheirTempFiles) {
  // Accepted: a dot, quillomet-, six letters or digits, then .part or .link.
  EXPECT_TRUE(platform::IsCopyTempName(".quillomet-a1B2c3.part"));
  EXPECT_TRUE(platform::IsCopyTempName(".quillomet-a1B2c3.link"));
  // Rejected: an extra suffix, five or seven characters, no leading dot, a cut or other ending, a
  // space, a dash, and an embedded NUL, built with length 22 so that the NUL stays inside and six
  // characters remain before .part.
  for (const std::string& other :
       {std::string(".quillomet-a1B2c3.part.keep"), std::string(".quillomet-short.part"),
        std::string("quillomet-a1B2c3.part"), std::string(".quillomet-a1B2c34.part"), std::string(".quillomet-a1B2c3.par"),
        std::string(".quillomet-a1B2c3.lnk"), std::string(".quillomet-a1 2c3.part"), std::string(".quillomet-a1-2c3.part"),
        std::string(".quillomet-a1\0B2c.part", 22)})
    EXPECT_FALSE(platform::IsCopyTempName(other)) << other;
}

// Replacing swaps names: a link in the target's place is replaced, what it points to is not.
TEST(CopyFileReplacing, ReplacesALinkNotWhatItPointsTo) {
  auto dir = testenv::makeDir("link");
  auto src = writeFile(dir / "src", "new");
  auto pointee = writeFile(dir / "elsewhere", "keep me");
  fs::create_directories(dir / "out");
  // The target's name is a link to a file outside the folder.
  fs::create_symlink(pointee, dir / "out" / "dst");
  auto r = platform::CopyFileReplacing(src, dir / "out" / "dst");
  ASSERT_TRUE(r.ok) << r.message;
  // The name now holds a regular file with the new data, and the file the link pointed to is
  // unchanged.
  EXPECT_FALSE(fs::is_symlink(dir / "out" / "dst"));
  EXPECT_EQ(readFile(dir / "out" / "dst"), "new");
  EXPECT_EQ(readFile(pointee), "keep me");
  EXPECT_EQ(Names(dir / "out"), std::vector<std::string>{"dst"});
}

// A source written to while it is copied: each change is seen after the data and the copy
// starts again; one that keeps changing fails without touching the target.
TEST(CopyFileInto, ASourceChangingDuringTheCopyIsCopiedAgainOrFails) {
  struct Case {
    const char* name;
    int changingTries;  // copies during which the source grows
    bool ok;
  } cases[] = {
      {"still", 0, true},
      {"once", 1, true},
      {"twice", platform::kCopyTries - 1, true},
      {"always", platform::kCopyTries, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto dir = testenv::makeDir(c.name);
    auto src = writeFile(dir / "growing.log", std::string(100000, 'a'));
    auto dst = writeFile(dir / "out" / "growing.log", "old");
    int appended = 0;
    auto r = platform::CopyFileReplacing(src, dst, [&](std::uint64_t, std::uint64_t) {
      // Appends five bytes on each report until changingTries appends have been made, changing the
      // source after data was read.
      if (appended < c.changingTries) {
        int fd = ::open(src.c_str(), O_WRONLY | O_APPEND);
        EXPECT_EQ(::write(fd, "more\n", 5), 5);
        ::close(fd);
        ++appended;
      }
      return true;
    });
    EXPECT_EQ(r.ok, c.ok) << r.message;
    // changed is set only when the copy gave up on a moving source.
    EXPECT_EQ(r.changed, !c.ok);
    if (c.ok) {
      EXPECT_EQ(readFile(dst), readFile(src));  // the whole of the last state, not a cut
      // The times match to the nanosecond, so they come from the source's last state too.
      EXPECT_EQ(MtimeOf(dst).tv_sec, MtimeOf(src).tv_sec);
      EXPECT_EQ(MtimeOf(dst).tv_nsec, MtimeOf(src).tv_nsec);
    } else {
      EXPECT_EQ(readFile(dst), "old");
    }
    EXPECT_EQ(Names(dir / "out"), std::vector<std::string>{"growing.log"});
  }
}

namespace {

// A file of `size` bytes holding `pieces` (offset, text) and holes elsewhere.
fs::path WriteSparse(const fs::path& p, off_t size, const std::vector<std::pair<off_t, std::string>>& pieces) {
  // Pieces are written with pwrite and the size is set with ftruncate, so the ranges never
  // written, a tail beyond the last piece included, stay holes where the file system supports
  // them.
  fs::create_directories(p.parent_path());
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_GE(fd, 0);
  for (const auto& [at, text] : pieces)
    EXPECT_EQ(::pwrite(fd, text.data(), text.size(), at), static_cast<ssize_t>(text.size()));
  EXPECT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
  return p;
}

std::uint64_t DiskUse(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  // st_blocks counts 512-byte units, giving the bytes actually allocated.
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

// Compares two files in blocks (a whole 1 GiB file is not held in memory).
bool SameContent(const fs::path& a, const fs::path& b) {
  const int fa = ::open(a.c_str(), O_RDONLY | O_CLOEXEC), fb = ::open(b.c_str(), O_RDONLY | O_CLOEXEC);
  bool same = fa >= 0 && fb >= 0;
  std::vector<char> x(1 << 20), y(1 << 20);
  while (same) {
    const ssize_t n = ::read(fa, x.data(), x.size()), m = ::read(fb, y.data(), y.size());
    // Both reads must give the same count and the same bytes; n is clamped to 0 for the compare
    // when a read failed.
    same = n == m && n >= 0 && std::equal(x.begin(), x.begin() + std::max<ssize_t>(n, 0), y.begin());
    if (n <= 0) break;
  }
  if (fa >= 0) ::close(fa);
  if (fb >= 0) ::close(fb);
  return same;
}

}  // namespace

TEST(CopyFileReplacing, HolesStayHolesAndTheContentIsTheSame) {
  auto dir = testenv::makeDir("sparse");
  constexpr off_t kGiB = off_t{1} << 30;
  const std::string block(64 * 1024, 'd');
  struct Case {
    const char* what;
    off_t size;
    std::vector<std::pair<off_t, std::string>> pieces;
  } cases[] = {
      {"1 GiB, data at the start, middle and end", kGiB, {{0, "head"}, {kGiB / 2, block}, {kGiB - 5, "tail!"}}},
      {"1 GiB of hole only", kGiB, {}},
      {"hole first, ends in a hole", 64 << 20, {{40 << 20, block}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto src = WriteSparse(dir / "src", c.size, c.pieces);
    // Blocks covering the whole size mean no holes were made; the skip ends the whole test, not
    // only this case.
    if (DiskUse(src) >= static_cast<std::uint64_t>(c.size)) GTEST_SKIP() << "no holes on this file system";
    auto dst = dir / "out" / "dst";
    fs::create_directories(dst.parent_path());
    std::uint64_t last = 0;
    auto r = platform::CopyFileReplacing(src, dst, [&](std::uint64_t done, std::uint64_t total) {
      EXPECT_EQ(total, static_cast<std::uint64_t>(c.size));
      EXPECT_GE(done, last);
      last = done;
      return true;
    });
    ASSERT_TRUE(r.ok) << r.message;
    // The size includes trailing holes: the second case is all hole, and the third ends in a hole
    // of nearly 24 MiB.
    EXPECT_EQ(fs::file_size(dst), static_cast<std::uint64_t>(c.size));
    // Allocation rounds every piece up to blocks (and an extent or two): far below the size.
    EXPECT_LE(DiskUse(dst), DiskUse(src) + (1 << 20));
    EXPECT_TRUE(SameContent(src, dst));
  }
}

// Long data between holes reports its progress as it goes, and can be cut short there: the
// old target stays and no temp file is left.
TEST(CopyFileReplacing, SparseCopyReportsProgressInsideItsDataAndCanBeCancelled) {
  auto dir = testenv::makeDir("sparse-progress");
  constexpr off_t kMiB = 1 << 20;
  // 96 MiB with 40 MiB of data from 8 MiB to 48 MiB and holes around it.
  auto src = WriteSparse(dir / "src", 96 * kMiB, {{8 * kMiB, std::string(40 * kMiB, 'p')}});
  if (DiskUse(src) >= 96u * kMiB) GTEST_SKIP() << "no holes on this file system";
  auto dst = testenv::writeFile(dir / "out" / "dst", "old backup");

  std::vector<std::uint64_t> seen;
  auto r = platform::CopyFileReplacing(src, dst, [&](std::uint64_t done, std::uint64_t) {
    seen.push_back(done);
    return true;
  });
  ASSERT_TRUE(r.ok) << r.message;
  // At least two reports below 48 MiB, the end of the data run.
  EXPECT_GE(std::count_if(seen.begin(), seen.end(), [](std::uint64_t d) { return d < 48 * kMiB; }), 2);
  EXPECT_EQ(seen.back(), 96u * kMiB);
  EXPECT_TRUE(SameContent(src, dst));

  testenv::writeFile(dst, "old backup");
  // Returns false once done reaches 16 MiB, inside the data run, cutting the copy in the middle of
  // data.
  r = platform::CopyFileReplacing(src, dst, [](std::uint64_t done, std::uint64_t) { return done < 16 * kMiB; });
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, ECANCELED);
  EXPECT_EQ(testenv::readFile(dst), "old backup");
  EXPECT_EQ(Names(dir / "out"), std::vector<std::string>{"dst"});
}

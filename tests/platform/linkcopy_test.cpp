#include "platform/linkcopy.h"

#include "tests/support/fusemount.h"
#include "tests/support/testenv.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using platform::LinkOutcome;
using testenv::readFile;
using testenv::writeFile;

namespace {

struct Folder {
  int fd;
  explicit Folder(const fs::path& p) : fd(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~Folder() { ::close(fd); }
};

// The temp names a copy notes, and those it says are gone again.
struct Notes : platform::TempNotes {
  std::vector<std::string> noted, gone;
  void Noting(int, const std::string& name) override { noted.push_back(name); }
  void Gone(int, const std::string& name) override { gone.push_back(name); }
};

}  // namespace

// A link is copied as its text with its times; what it points to is never read. What already
// stands under the name decides: the same link stays, another link is replaced, and a file (a
// copy an earlier run made of what the link pointed to) is kept.
TEST(CopyLinkInto, CopiesTheTextAndKeepsFiles) {
  auto src = testenv::makeDir("src"), dst = testenv::makeDir("dst");
  writeFile(testenv::testRoot() / "secret.txt", "secret");
  fs::create_symlink(testenv::testRoot() / "secret.txt", src / "link");
  fs::create_symlink("missing/nowhere", src / "dangling");
  fs::create_directory_symlink("/proc/self", src / "folder");
  const struct timespec times[2] = {{1600000000, 0}, {1600000000, 500}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (src / "link").c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  fs::create_symlink("old text", dst / "dangling");
  writeFile(dst / "folder", "copied from the link's content by an old run");

  Folder from(src), to(dst);
  struct Case {
    const char* name;
    LinkOutcome outcome;
  } cases[] = {{"link", LinkOutcome::Copied}, {"dangling", LinkOutcome::Copied}, {"folder", LinkOutcome::Kept},
               {"link", LinkOutcome::Same}};
  Notes notes;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = platform::CopyLinkInto(from.fd, c.name, to.fd, c.name, &notes);
    EXPECT_EQ(r.outcome, c.outcome) << r.result.message;
  }
  // Only the link that replaced another was made aside, under a temp name on record until its
  // rename: a kill in between leaves a name the next run knows.
  ASSERT_EQ(notes.noted.size(), 1u);
  EXPECT_TRUE(platform::IsCopyTempName(notes.noted[0])) << notes.noted[0];
  EXPECT_TRUE(notes.noted[0].ends_with(".link")) << notes.noted[0];
  EXPECT_EQ(notes.gone, notes.noted);
  EXPECT_EQ(fs::read_symlink(dst / "link"), testenv::testRoot() / "secret.txt");
  EXPECT_EQ(fs::read_symlink(dst / "dangling"), "missing/nowhere");
  EXPECT_EQ(readFile(dst / "folder"), "copied from the link's content by an old run");
  struct stat st;
  ASSERT_EQ(::lstat((dst / "link").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 500);
  // Nothing else was made (no temp link left).
  EXPECT_EQ(std::distance(fs::directory_iterator(dst), fs::directory_iterator()), 3);

  // A file is no link: refused on the source side.
  writeFile(src / "plain", "p");
  auto r = platform::CopyLinkInto(from.fd, "plain", to.fd, "plain");
  EXPECT_EQ(r.outcome, LinkOutcome::Failed);
  EXPECT_EQ(r.result.side, platform::CopySide::Source);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dst / "plain")));
}

// A FAT target cannot hold a link: told as such, nothing made.
TEST(CopyLinkInto, AFatTargetHoldsNoLink) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a FUSE mount";
  auto src = testenv::makeDir("src"), mnt = testenv::makeDir("fat");
  fs::create_symlink("target.txt", src / "link");
  testenv::FuseMount fat(testenv::FatCommand((testenv::testRoot() / "fat.img").string(), mnt.string()));
  if (!fat.Mounted()) GTEST_SKIP() << "no FUSE FAT here";
  Folder from(src), to(mnt);
  auto r = platform::CopyLinkInto(from.fd, "link", to.fd, "link");
  EXPECT_EQ(r.outcome, LinkOutcome::NoLinks);
  EXPECT_EQ(r.result.side, platform::CopySide::Target);
  EXPECT_FALSE(r.result.message.empty());
  EXPECT_TRUE(fs::is_empty(mnt));
}

#include "platform/heldfolders.h"

#include "tests/support/testenv.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using platform::HeldFolders;

namespace {

bool IsFolder(int fd, const fs::path& path) {
  struct stat a, b;
  return fd >= 0 && ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

int OpenFds() {
  int n = 0;
  for (auto& e : fs::directory_iterator("/proc/self/fd")) n += e.path().empty() ? 0 : 1;
  return n;
}

}  // namespace

// Down a chain deeper than the descriptors held and back up: each folder is the one entered,
// and no more than the bound (plus the root) stays open.
TEST(HeldFolders, DeepChainWithFewDescriptors) {
  auto root = testenv::makeDir("held");
  fs::path path = root;
  for (int i = 0; i < 10; ++i) path /= "d" + std::to_string(i);
  fs::create_directories(path);

  const int before = OpenFds();
  HeldFolders held(3);
  ASSERT_EQ(held.OpenRoot(root.string()), 0);
  fs::path at = root;
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(held.Enter("d" + std::to_string(i)), 0);
    at /= "d" + std::to_string(i);
    EXPECT_TRUE(IsFolder(held.Fd(), at));
    EXPECT_LE(OpenFds() - before, 1 + 3);
  }
  for (int i = 9; i >= 0; --i) {
    held.Leave();
    at = at.parent_path();
    EXPECT_TRUE(IsFolder(held.Fd(), at)) << at;
    EXPECT_LE(OpenFds() - before, 1 + 3);
  }
  EXPECT_EQ(held.Depth(), 0u);
  held.Close();
  EXPECT_EQ(OpenFds(), before);
}

// A link is never entered, and a folder closed to spare descriptors that was swapped for a
// link (or another folder) meanwhile is not opened again: nothing outside the root is reached.
TEST(HeldFolders, LinksAndSwappedFoldersAreNeverFollowed) {
  auto root = testenv::makeDir("swap");
  auto outside = testenv::makeDir("outside");
  fs::create_directories(root / "a" / "b" / "c" / "d");
  fs::create_directories(outside / "b" / "c" / "d");
  fs::create_directory_symlink(outside, root / "link");

  HeldFolders held(1);
  ASSERT_EQ(held.OpenRoot(root.string()), 0);
  EXPECT_EQ(held.Enter("link"), ENOTDIR);
  for (const char* name : {"a", "b", "c", "d"}) ASSERT_EQ(held.Enter(name), 0);
  // "a" and "b" are closed now; "a" goes, a link to the outside takes its name.
  fs::rename(root / "a", root / "moved");
  fs::create_directory_symlink(outside, root / "a");
  held.Leave();  // back to c: still open through ".." of d, the real one
  EXPECT_TRUE(IsFolder(held.Fd(), root / "moved" / "b" / "c"));
  held.Leave();  // b through ".." of c
  EXPECT_TRUE(IsFolder(held.Fd(), root / "moved" / "b"));

  // d moved away: its ".." is no longer c, which must be opened again from the root, one name
  // at a time, each the folder it was: "a" is a link now, and that ends it there.
  ASSERT_EQ(held.Enter("c"), 0);
  ASSERT_EQ(held.Enter("d"), 0);
  fs::rename(root / "moved" / "b" / "c" / "d", root / "d-moved");
  held.Leave();
  EXPECT_EQ(held.Fd(), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(held.Enter("anything"), ENOENT);

  // Opened one name at a time, never through a link.
  const int base = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_EQ(platform::OpenFolderBelow(base, "a/b"), -1);
  EXPECT_EQ(errno, ENOTDIR);
  const int fd = platform::OpenFolderBelow(base, "moved/b");
  EXPECT_TRUE(IsFolder(fd, root / "moved" / "b"));
  ::close(fd);
  ::close(base);
}

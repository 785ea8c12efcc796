// Names resolved below a folder held open, by the kernel and by the component walk alike.
#include "platform/beneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <filesystem>
#include <string>

#include "platform/files.h"
#include "tests/support/beneathways.h"
#include "tests/support/testenv.h"

namespace fs = std::filesystem;

namespace {

// root/a/b/c folders, root/a/file, and links: root/up -> outside, root/a/b/up -> outside,
// root/a/tofile -> outside/victim, root/a/b/c/up -> outside.
struct Tree {
  fs::path root, outside;
  platform::Fd fd;
  explicit Tree(const std::string& name) {
    root = testenv::makeDir(name);
    outside = testenv::makeDir(name + "-outside");
    fs::create_directories(root / "a/b/c");
    testenv::writeFile(root / "a/file", "f");
    testenv::writeFile(outside / "victim", "keep");
    fs::create_symlink(outside, root / "up");
    fs::create_symlink(outside, root / "a/b/up");
    fs::create_symlink(outside / "victim", root / "a/tofile");
    fs::create_symlink(outside, root / "a/b/c/up");
    // A lookup-only handle on root (O_PATH), the folder that every name below is resolved from.
    fd.fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
};

}  // namespace

TEST(OpenBeneath, FolderAndFileNamesNeverThroughALink) {
  Tree t("beneath-open");
  struct Case {
    std::string name;
    int flags;
    int error;  // 0: opens
  };
  // Empty and untidy names reach the tree; a link at any depth gives ELOOP, leaving the tree by ..
  // or an absolute name gives EXDEV, and a file used as a folder gives ENOTDIR.
  const Case cases[] = {
      {"", O_PATH | O_DIRECTORY, 0},
      {"a/b/c", O_PATH | O_DIRECTORY, 0},
      {"./a//b/", O_PATH | O_DIRECTORY, 0},
      {"a/file", O_RDONLY, 0},
      {"up", O_PATH | O_DIRECTORY, ELOOP},            // a link to a folder, first level
      {"up/x", O_RDONLY, ELOOP},
      {"a/b/up/victim", O_RDONLY, ELOOP},             // second level
      {"a/b/c/up", O_PATH | O_DIRECTORY, ELOOP},      // third level
      {"a/b/c/up/new", O_RDWR | O_CREAT | O_EXCL, ELOOP},
      {"a/tofile", O_RDONLY, ELOOP},                   // a link to a file
      {"a/tofile", O_PATH, ELOOP},
      {"a/tofile/x", O_RDONLY, ELOOP},
      {"../x", O_RDONLY, EXDEV},
      {"a/../../x", O_RDONLY, EXDEV},
      {"/etc/passwd", O_RDONLY, EXDEV},
      {"a/file/x", O_RDONLY, ENOTDIR},
      {"a/none", O_RDONLY, ENOENT},
  };
  // The same table must hold under both ways of resolving that BothBeneathWays runs.
  testenv::BothBeneathWays([&] {
    for (const Case& c : cases) {
      // Cleared so that a value left from an earlier case cannot pass the check.
      errno = 0;
      platform::Fd got;
      // Mode 0600 matters only to the O_CREAT case.
      got.fd = platform::OpenBeneath(t.fd.fd, c.name, c.flags, 0600);
      if (c.error == 0) {
        EXPECT_GE(got.fd, 0) << c.name << ": " << std::strerror(errno);
      } else {
        EXPECT_EQ(got.fd, -1) << c.name;
        EXPECT_EQ(errno, c.error) << c.name << ": " << std::strerror(errno);
      }
    }
    // The links were not followed: the victim is unchanged and nothing was created outside.
    EXPECT_EQ(testenv::readFile(t.outside / "victim"), "keep");
    EXPECT_FALSE(fs::exists(t.outside / "new"));
  });
}

TEST(MakeDirsBeneath, MakesWhatIsMissingAndStopsAtALink) {
  testenv::BothBeneathWays([] {
    // A new tree per way, beneath-make0 then beneath-make1, so folders made in the first run do
    // not turn the second run's made flags false.
    static int round = 0;
    Tree t("beneath-make" + std::to_string(round++));
    struct Case {
      std::string name;
      int error;
      bool made;
    };
    const Case cases[] = {
        {"a/b/c", 0, false},         // there already
        {"a/b/new/deeper", 0, true},
        {"fresh", 0, true},
        {"up/x", ELOOP, false},
        {"a/b/up/x/y", ELOOP, false},
        {"a/b/c/up", ELOOP, false},
        {"a/tofile/x", ELOOP, false},
        {"a/file/x", ENOTDIR, false},
        {"a/../../x", EXDEV, false},
    };
    for (const Case& c : cases) {
      // Starts opposite to the expected value, so the call has to set it.
      bool made = !c.made;
      errno = 0;
      platform::Fd got;
      got.fd = platform::MakeDirsBeneath(t.fd.fd, c.name, 0755, &made);
      if (c.error == 0) {
        ASSERT_GE(got.fd, 0) << c.name << ": " << std::strerror(errno);
        EXPECT_EQ(made, c.made) << c.name;
        struct stat st {};
        ASSERT_EQ(::fstat(got.fd, &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.name;
        // symlink_status checks that the name itself is a real folder, not a link to one.
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(t.root / c.name))) << c.name;
      } else {
        EXPECT_EQ(got.fd, -1) << c.name;
        EXPECT_EQ(errno, c.error) << c.name << ": " << std::strerror(errno);
      }
    }
    // Only the victim stays outside: no folder was made through a link.
    EXPECT_EQ(std::distance(fs::directory_iterator(t.outside), fs::directory_iterator()), 1);
  });
}

TEST(LinkInTheWay, NamesTheFirstLinkOfAName) {
  Tree t("beneath-which");
  // The first link on the way is named, however deep the name goes past it; no link, or a missing
  // component before any link, gives an empty name.
  EXPECT_EQ(platform::LinkInTheWay(t.fd.fd, "a/b/up/x/y"), "a/b/up");
  EXPECT_EQ(platform::LinkInTheWay(t.fd.fd, "up"), "up");
  EXPECT_EQ(platform::LinkInTheWay(t.fd.fd, "a/tofile/x"), "a/tofile");
  EXPECT_EQ(platform::LinkInTheWay(t.fd.fd, "a/b/c"), "");
  EXPECT_EQ(platform::LinkInTheWay(t.fd.fd, "a/none/x"), "");
}

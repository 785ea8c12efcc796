/*
 * Tests ClearReadOnly on one entry of each kind: each case makes its entry under a fresh folder,
 * calls ClearReadOnly on the path, then checks the returned ReadOnlyClear and the entry's own
 * permission bits. The link case points at one shared read-only file, so that file's mode, checked
 * last, shows whether the link was followed. A second test reaches a file through a symlinked
 * folder and expects it to be cleared.
 */
#include "platform/readonly.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/testenv.h"

namespace {

namespace fs = std::filesystem;

// Uses lstat so a link is measured itself, not its target; returns 0 when lstat fails, as for the
// missing entry.
mode_t ModeOf(const fs::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(ClearReadOnly, GivesTheWriteBitBackToARegularFileOnly) {
  const fs::path root = testenv::makeDir("entries");
  const fs::path kept = testenv::writeFile(root / "kept", "x");  // what the links point at
  ASSERT_EQ(::chmod(kept.c_str(), 0444), 0);
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    platform::ReadOnlyClear expected;
    // A value of 0 skips the check, as for the link case and the missing entry.
    mode_t modeAfter;  // of the entry itself (0: not looked at)
  } cases[] = {
      {"read-only file", [](const fs::path& p) { testenv::writeFile(p, "x"), ::chmod(p.c_str(), 0440); },
       platform::ReadOnlyClear::Cleared, 0640},
      {"read-only, setgid kept", [](const fs::path& p) { testenv::writeFile(p, "x"), ::chmod(p.c_str(), 02550); },
       platform::ReadOnlyClear::Cleared, 02750},
      {"writable file", [](const fs::path& p) { testenv::writeFile(p, "x"), ::chmod(p.c_str(), 0604); },
       platform::ReadOnlyClear::NotReadOnly, 0604},
      {"link to a read-only file", [&](const fs::path& p) { fs::create_symlink(kept, p); },
       platform::ReadOnlyClear::NotAFile, 0},
      {"read-only folder", [](const fs::path& p) { fs::create_directory(p), ::chmod(p.c_str(), 0555); },
       platform::ReadOnlyClear::NotAFile, 0555},
      {"FIFO", [](const fs::path& p) { ::mkfifo(p.c_str(), 0444); }, platform::ReadOnlyClear::NotAFile, 0444},
      {"missing", [](const fs::path&) {}, platform::ReadOnlyClear::Failed, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = root / c.name;
    c.make(path);
    // Only the owner write bit 0200 is added: 0440 becomes 0640, and 02550 becomes 02750 with
    // setgid kept.
    EXPECT_EQ(platform::ClearReadOnly(path.string()), c.expected);
    if (c.modeAfter != 0) EXPECT_EQ(ModeOf(path), c.modeAfter);
  }
  // If the link case had followed its link, kept would now read 0644 instead of 0444.
  EXPECT_EQ(ModeOf(kept), 0444u) << "a link is never followed";
}

// A folder of the path that is a link is a folder the user named; only the last name is
// never followed.
TEST(ClearReadOnly, ALinkAboveTheFileIsTheUsersOwnFolder) {
  const fs::path real = testenv::makeDir("real");
  const fs::path file = testenv::writeFile(real / "f", "x");
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  const fs::path link = testenv::testRoot() / "named";
  fs::create_directory_symlink(real, link);
  // The symlinked folder "named" is resolved on the way, so the file reached is real/f, which goes
  // from 0444 to 0644.
  EXPECT_EQ(platform::ClearReadOnly((link / "f").string()), platform::ReadOnlyClear::Cleared);
  EXPECT_EQ(ModeOf(file), 0644u);
}

}  // namespace

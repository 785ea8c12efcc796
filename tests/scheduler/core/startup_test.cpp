/*
 * Tests the startup helpers. They cover the copy threshold in bytes from a megabyte count and the
 * language name taken from the first argument after the program name. They also check the data
 * folder placed under a data home or in a private folder in the temporary folder, the first-run
 * check by the settings file, and the narrowing of modes on the data folder and its two settings
 * files. The temporary-folder test points TMPDIR at a test folder and restores it at the end.
 */
#include "scheduler/core/startup.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "tests/support/testenv.h"

namespace {

TEST(CopyThreshold, MegabytesTimesMebibyteIn64Bits) {
  // 6000 × 1048576 gives 6291456000, already past 32 bits, so the product has to be taken in
  // 64-bit arithmetic.
  EXPECT_EQ(core::CopyThresholdOf(6000), 6291456000ull);
  EXPECT_EQ(core::CopyThresholdOf(4096), 4294967296ull);  // one past 32 bits
  EXPECT_EQ(core::CopyThresholdOf(500000), 524288000000ull);
  EXPECT_EQ(core::CopyThresholdOf(100), 104857600ull);
}

TEST(LanguageName, FirstArgumentAsItStandsElseEnglish) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {{"Quillomet", "FRENCH"}, "FRENCH"},
      {{"Quillomet", "french", "X"}, "french"},
      {{"Quillomet"}, "ENGLISH"},
      {{"Quillomet", ""}, "ENGLISH"},
      {{}, "ENGLISH"},
  };
  // An empty or missing second argument falls back to "ENGLISH"; a given name keeps its case, and
  // later arguments are ignored.
  for (const auto& c : cases) EXPECT_EQ(core::LanguageNameFrom(c.args), c.expected);
}

TEST(DataFolder, UnderTheDataHomeEndingWithSlashNeverAtTheRoot) {
  EXPECT_EQ(core::DataFolderIn("/home/u/.local/share"), "/home/u/.local/share/Quillomet/");
  EXPECT_EQ(core::DataFolderIn("/home/u/.local/share/"), "/home/u/.local/share/Quillomet/");
  const std::string fallback = core::DataFolderIn("");
  EXPECT_NE(fallback, "/Quillomet/");
  EXPECT_EQ(fallback.back(), '/');
  // "/Quillomet/" is 11 characters, so its last match sitting at size − 11 shows that the fallback
  // ends with that folder name.
  EXPECT_EQ(fallback.rfind("/Quillomet/"), fallback.size() - 11);
}

// Without a data home, the folder in the shared temporary folder is this user's own: one planted
// there by another user, opened to others, or a link is passed over for a fresh private one.
TEST(DataFolder, FallbackNeverUsesAFolderPlantedInTheTemporaryFolder) {
  const std::string tmp = testenv::makeDir("tmp").string();
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  ::setenv("TMPDIR", tmp.c_str(), 1);
  const std::string own = tmp + "/Quillomet-" + std::to_string(::getuid());
  struct Case {
    const char* name;
    std::function<void()> plant;
  } cases[] = {
      {"opened to others", [&] { ::mkdir(own.c_str(), 0777); ::chmod(own.c_str(), 0777); }},
      {"a link", [&] { ::mkdir((tmp + "/ailleurs").c_str(), 0700); ::symlink((tmp + "/ailleurs").c_str(), own.c_str()); }},
      {"a file", [&] { testenv::writeFile(own, ""); }},
      {"another owner", [&] {
         ::mkdir(own.c_str(), 0700);
         // Root can give the folder to uid 65534 so another user owns it; other users cannot
         // chown, so mode 0770 makes it open to the group instead.
         if (::geteuid() == 0) ::chown(own.c_str(), 65534, 65534);
         else ::chmod(own.c_str(), 0770);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(own);
    c.plant();
    const std::string folder = core::DataFolderIn("");
    EXPECT_NE(folder, own + "/Quillomet/");
    // Dropping the "/Quillomet/" suffix gives the folder chosen in the temporary folder. lstat
    // then checks that it is a real directory and not a link, that this user owns it, and that it
    // has no group or other bits.
    const std::string parent = folder.substr(0, folder.size() - std::string("/Quillomet/").size());
    struct stat st {};
    ASSERT_EQ(::lstat(parent.c_str(), &st), 0) << parent;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::getuid());
    EXPECT_EQ(st.st_mode & 077, 0u);
    // The chosen folder is removed so that the next case plants into a temporary folder holding
    // only its own planted entry.
    std::filesystem::remove_all(parent);
  }
  std::filesystem::remove_all(own);
  // Once nothing is planted, the per-uid name itself is taken.
  EXPECT_EQ(core::DataFolderIn(""), own + "/Quillomet/");  // made private when missing
  if (saved.empty()) ::unsetenv("TMPDIR");
  else ::setenv("TMPDIR", saved.c_str(), 1);
}

TEST(FirstRun, DecidedBySettingsFile) {
  const std::string folder = testenv::makeDir("data").string() + "/";
  EXPECT_TRUE(core::IsFirstRun(folder));
  testenv::writeFile(folder + "serie.ini", "");
  // Any serie.ini, even an empty one, ends the first run.
  EXPECT_FALSE(core::IsFirstRun(folder));
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type, so
  // modes compare as plain octal numbers.
  return st.st_mode & 07777;
}

TEST(DataFolderModes, EarlierOpenModesAreNarrowedOthersKept) {
  struct Case {
    mode_t folder, reseau, serie;
    mode_t folderAfter, reseauAfter, serieAfter;
  } cases[] = {
      {0755, 0644, 0644, 0700, 0600, 0600},
      {0777, 0666, 0600, 0700, 0600, 0600},
      {0700, 0600, 0600, 0700, 0600, 0600},
      {0500, 0400, 0400, 0500, 0400, 0400},  // narrower already: kept
  };
  for (const auto& c : cases) {
    const std::string folder = testenv::makeDir("data").string() + "/";
    testenv::writeFile(folder + "reseau.ini", "pc|x|y|\n");
    testenv::writeFile(folder + "serie.ini", "[Form1]\n");
    testenv::writeFile(folder + "20260101.log", "");
    ::chmod((folder + "reseau.ini").c_str(), c.reseau);
    ::chmod((folder + "serie.ini").c_str(), c.serie);
    ::chmod((folder + "20260101.log").c_str(), 0644);
    ::chmod(folder.c_str(), c.folder);
    // Group and other bits are cleared: 0755 becomes 0700 and 0644 becomes 0600. A mode without
    // them, such as 0500, is kept, and the log file keeps 0644.
    core::NarrowDataFolderModes(folder);
    EXPECT_EQ(ModeOf(folder), c.folderAfter);
    EXPECT_EQ(ModeOf(folder + "reseau.ini"), c.reseauAfter);
    EXPECT_EQ(ModeOf(folder + "serie.ini"), c.serieAfter);
    EXPECT_EQ(ModeOf(folder + "20260101.log"), 0644u);  // no credentials there
    ::chmod(folder.c_str(), 0700);
  }
}

TEST(DataFolderModes, LinksAreNotFollowedMissingFilesAreFine) {
  const std::string outside = testenv::writeFile(testenv::testRoot() / "outside.txt", "x").string();
  ::chmod(outside.c_str(), 0644);
  const std::string folder = testenv::makeDir("data").string() + "/";
  std::filesystem::create_symlink(outside, folder + "reseau.ini");
  core::NarrowDataFolderModes(folder);
  // A reseau.ini that is a link leaves its target's mode as it was.
  EXPECT_EQ(ModeOf(outside), 0644u);

  const std::string linkedFolder = (testenv::testRoot() / "linked").string();
  const std::string real = testenv::makeDir("real").string();
  ::chmod(real.c_str(), 0755);
  std::filesystem::create_symlink(real, linkedFolder);
  // A data folder path that is itself a link is not followed either, so the real folder keeps
  // 0755.
  core::NarrowDataFolderModes(linkedFolder + "/");
  EXPECT_EQ(ModeOf(real), 0755u);

  // A folder that does not exist must be passed over without failing the test.
  core::NarrowDataFolderModes((testenv::testRoot() / "missing/").string());
}

}  // namespace

#include "scheduler/core/temprecord.h"

#include "platform/files.h"
#include "tests/support/testenv.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>

namespace fs = std::filesystem;
using testenv::readFile;
using testenv::writeFile;

namespace {

std::string TempName(int i) {
  char name[32];
  std::snprintf(name, sizeof name, ".quillomet-T%05d.part", i);
  return name;
}

}  // namespace

// A long run writes its record over and over: it keeps only the temps still under way, so the
// run after a kill removes just those, and none of the names the run was done with.
TEST(TempRecord, ALongRunKeepsOnlyTheTempsUnderWay) {
  const fs::path folder = testenv::makeDir("target"), record = testenv::makeDir("data") / "record";
  platform::Fd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  ASSERT_GE(dir.fd, 0);
  {
    core::TempRecord temps;
    temps.Start(record.string());
    temps.Folder(dir.fd, "");
    const std::set<int> underWay = {7, 1500, 2999};
    for (int i = 0; i < 3000; ++i) {
      temps.Noting(dir.fd, TempName(i));
      EXPECT_EQ(temps.Last(), (fs::canonical(folder) / TempName(i)).string());
      if (!underWay.count(i)) temps.Done(temps.Last());
    }
    // Named like the temps the run was done with: files of their own now.
    for (int i : {0, 8, 2998}) writeFile(folder / TempName(i), "user's");
    for (int i : underWay) writeFile(folder / TempName(i), "cut copy");
    const std::string text = readFile(record);
    EXPECT_LE(std::count(text.begin(), text.end(), '\n'), 1024);  // rewritten as it grew
    for (int i : underWay) EXPECT_NE(text.find(TempName(i) + "\t"), std::string::npos) << i;
    // Rewritten, it is still held: another run that starts takes none of it for a leftover.
    core::TempRecord::RemoveLeftovers(record.string());
    for (int i : underWay) EXPECT_TRUE(fs::exists(folder / TempName(i))) << i;
  }  // killed: the record stays
  core::TempRecord::RemoveLeftovers(record.string());
  EXPECT_FALSE(fs::exists(record));
  for (int i : {7, 1500, 2999}) EXPECT_FALSE(fs::exists(folder / TempName(i))) << i;
  for (int i : {0, 8, 2998}) EXPECT_EQ(readFile(folder / TempName(i)), "user's") << i;
}

// A killed run's temps go only as what the run made under such a name: a file for a copy's
// data, a link for a link made beside the one it replaces. Anything else under those names stays.
TEST(TempRecord, LeftoversGoOnlyAsTheKindTheRunMade) {
  const fs::path folder = testenv::makeDir("target"), record = testenv::makeDir("data") / "record";
  struct Case {
    const char* name;
    bool link, removed;
  } cases[] = {{".quillomet-Link01.link", true, true},
               {".quillomet-File01.link", false, false},
               {".quillomet-Link02.part", true, false},
               {".quillomet-File02.part", false, true}};
  std::string text;
  for (const auto& c : cases) {
    if (c.link) fs::create_symlink("somewhere", folder / c.name);
    else writeFile(folder / c.name, "data");
    text += (fs::canonical(folder) / c.name).string() + "\n";
  }
  writeFile(record, text);
  core::TempRecord::RemoveLeftovers(record.string());
  for (const auto& c : cases) EXPECT_EQ(fs::exists(fs::symlink_status(folder / c.name)), !c.removed) << c.name;
}

// Runs at the same time keep a record each; a record a live run holds is no leftover, and once
// its run is killed (its lock goes with it) the next run removes the temps it names.
TEST(TempRecord, ARecordALiveRunHoldsIsNoLeftover) {
  const fs::path folder = testenv::makeDir("target"), record = testenv::makeDir("data") / "record";
  platform::Fd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  ASSERT_GE(dir.fd, 0);
  auto killed = std::make_unique<core::TempRecord>();
  core::TempRecord live;
  killed->Start(record.string());
  live.Start(record.string());
  killed->Noting(dir.fd, TempName(1));
  live.Noting(dir.fd, TempName(2));
  for (int i : {1, 2}) writeFile(folder / TempName(i), "copy under way");
  EXPECT_TRUE(fs::exists(record));
  EXPECT_TRUE(fs::exists(record.string() + ".1"));
  core::TempRecord::RemoveLeftovers(record.string());
  for (int i : {1, 2}) EXPECT_TRUE(fs::exists(folder / TempName(i))) << i;
  killed.reset();  // killed: its record stays, unlocked
  core::TempRecord next;
  next.Start(record.string());
  EXPECT_FALSE(fs::exists(folder / TempName(1)));
  EXPECT_TRUE(fs::exists(folder / TempName(2)));
  EXPECT_TRUE(fs::exists(record.string() + ".1"));
  next.End();
  live.End();
  EXPECT_FALSE(fs::exists(record));
  EXPECT_FALSE(fs::exists(record.string() + ".1"));
}

// A folder of the target may be named with a line feed or a backslash (the source names it):
// the temp in it is still removed after a kill, and no part of such a name is taken for a path
// of its own, where another file of that name would go.
TEST(TempRecord, FolderNamesWithLineFeedsAreOneLine) {
  const fs::path base = fs::canonical(testenv::makeDir("target")), record = testenv::makeDir("data") / "record";
  const fs::path victim = base / "victim";
  // The first one's path, cut at its line feed, ends in "victim".
  const fs::path folders[] = {base / "cut\n" / base.relative_path() / "victim", base / "back\\012slash", base / "plain"};
  writeFile(victim / TempName(0), "user's");
  platform::Fd dirs[std::size(folders)];
  {
    core::TempRecord temps;
    temps.Start(record.string());
    for (std::size_t i = 0; i < std::size(folders); ++i) {
      fs::create_directories(folders[i]);
      dirs[i].fd = ::open(folders[i].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ASSERT_GE(dirs[i].fd, 0);
      temps.Noting(dirs[i].fd, TempName(static_cast<int>(i)));
      writeFile(folders[i] / TempName(static_cast<int>(i)), "cut copy");
    }
  }  // killed
  core::TempRecord::RemoveLeftovers(record.string());
  for (std::size_t i = 0; i < std::size(folders); ++i)
    EXPECT_FALSE(fs::exists(folders[i] / TempName(static_cast<int>(i)))) << folders[i];
  EXPECT_EQ(readFile(victim / TempName(0)), "user's");
}

// Lines the engine never writes (a record damaged or written by something else) remove nothing:
// a NUL would cut a name or a folder short and name another file.
TEST(TempRecord, LinesNoRunWritesRemoveNothing) {
  const fs::path folder = fs::canonical(testenv::makeDir("target")), record = testenv::makeDir("data") / "record";
  writeFile(folder / ".quillomet-ab", "user's");
  writeFile(folder / "sub" / ".quillomet-AbCdEf.part", "user's");
  writeFile(folder / ".quillomet-a b-cd.part", "user's");
  const std::string lines[] = {
      (folder / ".quillomet-ab").string() + std::string("\0cde.part", 9),
      (folder / "sub").string() + std::string("\0x", 2) + "/.quillomet-AbCdEf.part",
      (folder / ".quillomet-a b-cd.part").string(),
      (folder / ".quillomet-User01.part").string() + "\t99999999999999999999",  // no device number
  };
  writeFile(folder / ".quillomet-User01.part", "user's");
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  writeFile(record, text);
  core::TempRecord::RemoveLeftovers(record.string());
  EXPECT_FALSE(fs::exists(record));
  EXPECT_EQ(readFile(folder / ".quillomet-ab"), "user's");
  EXPECT_EQ(readFile(folder / "sub" / ".quillomet-AbCdEf.part"), "user's");
  EXPECT_EQ(readFile(folder / ".quillomet-a b-cd.part"), "user's");
  EXPECT_EQ(readFile(folder / ".quillomet-User01.part"), "user's");
}

// A killed run's temp on a volume that is not mounted when the next runs start (those of other
// jobs) waits on the record, and the first run that finds the volume mounted again removes it.
TEST(TempRecord, TempsOnAVolumeNotMountedWaitForALaterRun) {
  const fs::path media = fs::canonical(testenv::makeDir("media")), record = testenv::makeDir("data") / "record";
  const fs::path stick = media / "stick", away = media / "away";
  fs::create_directories(stick / "d");
  {
    platform::Fd dir{::open((stick / "d").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    ASSERT_GE(dir.fd, 0);
    core::TempRecord killed;
    killed.Start(record.string());
    killed.Noting(dir.fd, TempName(1));
    writeFile(stick / "d" / TempName(1), "cut copy");
  }
  fs::rename(stick, away);  // unmounted
  for (int run = 0; run < 2; ++run) {
    core::TempRecord other;
    other.Start(record.string());
    other.End();
  }
  EXPECT_TRUE(fs::exists(away / "d" / TempName(1)));
  fs::rename(away, stick);  // mounted again
  core::TempRecord next;
  next.Start(record.string());
  EXPECT_FALSE(fs::exists(stick / "d" / TempName(1)));
  next.End();
  for (const auto& e : fs::directory_iterator(record.parent_path())) ADD_FAILURE() << "left: " << e.path();
}

// What stands under a record's name and is no record (a folder, a link, a FIFO) stays as it is,
// and the run keeps its record under the next name: its temps are still removed after a kill.
TEST(TempRecord, NamesTakenByOtherKindsAreLeftAndSkipped) {
  const fs::path folder = testenv::makeDir("target"), data = testenv::makeDir("data"), record = data / "record";
  fs::create_directory(record);
  fs::create_symlink(folder, record.string() + ".1");
  ASSERT_EQ(::mkfifo((record.string() + ".2").c_str(), 0600), 0);
  platform::Fd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  ASSERT_GE(dir.fd, 0);
  {
    core::TempRecord killed;
    killed.Start(record.string());
    killed.Noting(dir.fd, TempName(1));
    writeFile(folder / TempName(1), "cut copy");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(record.string() + ".3")));
  }
  core::TempRecord next;
  next.Start(record.string());
  EXPECT_FALSE(fs::exists(folder / TempName(1)));
  next.End();
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(record)));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(record.string() + ".1")));
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(record.string() + ".2")));
  EXPECT_FALSE(fs::exists(record.string() + ".3"));
}

// The same on a volume whose mount folder stays when it is unmounted: a run that finds that
// folder on another device than the one the killed run wrote on leaves the line waiting, and
// the run after the volume is mounted there again removes the temp.
TEST(TempRecord, TempsOnAVolumeUnmountedFromAFolderThatStaysWait) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
  const fs::path volume = testenv::makeDir("volume"), mounted = fs::canonical(testenv::makeDir("mnt"));
  const fs::path record = testenv::makeDir("data") / "record";
  std::fflush(stdout);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("quillomet-test", volume.c_str(), "tmpfs", 0, "size=1m") != 0 ||
        ::mount(volume.c_str(), mounted.c_str(), nullptr, MS_BIND, nullptr) != 0)
      _exit(77);
    {
      platform::Fd dir{::open(mounted.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
      core::TempRecord killed;
      killed.Start(record.string());
      killed.Noting(dir.fd, TempName(1));
      writeFile(mounted / TempName(1), "cut copy");
    }
    EXPECT_EQ(::umount(mounted.c_str()), 0);  // the folder stays, empty
    core::TempRecord other;
    other.Start(record.string());
    other.End();
    EXPECT_TRUE(fs::exists(volume / TempName(1)));
    EXPECT_EQ(::mount(volume.c_str(), mounted.c_str(), nullptr, MS_BIND, nullptr), 0);
    core::TempRecord next;
    next.Start(record.string());
    next.End();
    EXPECT_FALSE(fs::exists(volume / TempName(1)));
    for (const auto& e : fs::directory_iterator(record.parent_path())) ADD_FAILURE() << "left: " << e.path();
    std::fflush(stdout);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "mounts are not allowed here";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

#include "scheduler/core/temprecord.h"

#include "platform/files.h"
#include "tests/support/testenv.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <filesystem>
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
    for (int i : underWay) EXPECT_NE(text.find(TempName(i) + "\n"), std::string::npos) << i;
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

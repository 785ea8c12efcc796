// Extraction writes only below the target folder as it was when the batch began: links that
// stand in the target, folders and the target itself swapped for links during the batch, paths
// a handler names, and too few descriptors. Every test runs through both ways of resolving names.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/beneathways.h"
#include "tests/support/testenv.h"
#include "tests/updater/ziparchive/ziptestkit.h"
#include "updater/ziparchive/zaarchiver.h"

namespace fs = std::filesystem;
using namespace ziparchive;
using namespace ziptestkit;

namespace {

ZEntry File(const std::string& name, const std::string& data = "x") {
  ZEntry e;
  e.name = name;
  e.data = data;
  return e;
}

// An open archive extracting into base; failures are recorded and passed over.
struct Batch {
  TZipArchiver zip;
  std::set<std::string> failed;
  std::vector<std::string> messages;
  Batch(const fs::path& archive, const fs::path& base) {
    zip.FileName = archive.string();
    zip.OpenArchive();
    zip.BaseDir = base.string();
    zip.OnProcessFileFailure = [this](TZABaseArchiver*, const std::string& name, TZAProcessOperation, int32_t,
                                      int32_t, const std::string& message, TZAAction& action) {
      failed.insert(name);
      messages.push_back(message);
      action = fxaIgnore;
    };
  }
  TZABatchResult Extract() { return zip.ExtractFiles("*.*", 0x28BF, ""); }
  // True when some failure message names the path.
  bool Named(const fs::path& path) const {
    for (const std::string& m : messages)
      if (m.find(path.string()) != std::string::npos) return true;
    return false;
  }
};

// A fresh folder per call: the tests run their bodies twice.
fs::path Fresh(const std::string& name) {
  static int n = 0;
  return testenv::makeDir(name + "-" + std::to_string(n++));
}

}  // namespace

// Links to a folder and to a file, at the first, second and third level of the target: every
// entry below one fails and names it, and nothing reaches what they point to.
TEST(ExtractLinks, ALinkStandingInTheTargetIsNeverFollowed) {
  testenv::BothBeneathWays([] {
    const fs::path root = Fresh("standing");
    const fs::path base = root / "base", outside = root / "outside";
    fs::create_directories(base / "a/b");
    testenv::writeFile(outside / "victim", "keep");
    fs::create_symlink(outside, base / "l1");
    fs::create_symlink(outside, base / "a/l2");
    fs::create_symlink(outside, base / "a/b/l3");
    fs::create_symlink(outside / "victim", base / "a/tofile");
    const fs::path zip = MakeZip(root / "s.zip", {File("ok.txt"), File("l1/evil.txt"), File("a/l2/evil.txt"),
                                                  File("a/b/l3/deeper/evil.txt"), File("a/tofile/evil.txt"),
                                                  File("a/b/fine.txt"), File("l1/")});
    Batch b(zip, base);
    const TZABatchResult r = b.Extract();
    EXPECT_FALSE(r.Succeeded());
    EXPECT_EQ(r.Done, 2);
    EXPECT_EQ(b.failed, (std::set<std::string>{"l1\\evil.txt", "a\\l2\\evil.txt", "a\\b\\l3\\deeper\\evil.txt",
                                               "a\\tofile\\evil.txt", "l1\\"}));
    for (const char* link : {"l1", "a/l2", "a/b/l3", "a/tofile"}) EXPECT_TRUE(b.Named(base / link)) << link;
    EXPECT_EQ(TreeOf(outside), (std::vector<std::string>{"victim"}));
    EXPECT_EQ(testenv::readFile(outside / "victim"), "keep");
    EXPECT_EQ(testenv::readFile(base / "a/b/fine.txt"), "x");
  });
}

// A folder the batch made is swapped for a link between two of its files, among fewer and among
// more folders than a batch holds open. A later file either goes into the folder it had resolved
// and still holds (moved out of the way, but reached without the link) or fails and names the link;
// none goes through the link.
TEST(ExtractLinks, AFolderSwappedDuringTheBatchIsNotFollowed) {
  for (int folders : {3, int(kHeldFoldersMost) + 20}) {
    SCOPED_TRACE(folders);
    testenv::BothBeneathWays([folders] {
      const fs::path root = Fresh("swapped");
      const fs::path base = root / "base", outside = root / "outside";
      fs::create_directories(outside);
      // Every folder gets its first file, then every folder its second: d0 comes first, the last
      // folder most recently. Then a new folder in the swapped one.
      std::vector<ZEntry> entries;
      for (int round : {1, 2})
        for (int d = 0; d < folders; ++d) entries.push_back(File("d" + std::to_string(d) + "/x/f" + std::to_string(round)));
      entries.push_back(File("d0/x/new/f3"));
      const std::string last = "d" + std::to_string(folders - 1);
      Batch b(MakeZip(root / "s.zip", entries), base);
      b.zip.OnConfirmProcessFile = [&](TZABaseArchiver*, const std::string& name, TZAProcessOperation, bool&) {
        if (name != "d0\\x\\f2") return;
        fs::rename(base / "d0", root / "moved-d0");  // out of the target
        fs::create_symlink(outside, base / "d0");
        fs::rename(base / last / "x", root / "moved-x");
        fs::create_symlink(outside, base / last / "x");
      };
      const TZABatchResult r = b.Extract();
      struct Swapped {
        std::string entry;
        fs::path link, original;
      };
      int failed = 0;
      for (const Swapped& s : {Swapped{"d0\\x\\f2", base / "d0", root / "moved-d0/x/f2"},
                               Swapped{last + "\\x\\f2", base / last / "x", root / "moved-x/f2"},
                               Swapped{"d0\\x\\new\\f3", base / "d0", root / "moved-d0/x/new/f3"}}) {
        SCOPED_TRACE(s.entry);
        if (b.failed.count(s.entry)) {
          ++failed;
          EXPECT_TRUE(b.Named(s.link));
          EXPECT_FALSE(fs::exists(s.original));
        } else {
          EXPECT_EQ(testenv::readFile(s.original), "x");
        }
      }
      EXPECT_EQ(r.Succeeded(), failed == 0);
      EXPECT_EQ(r.Done, 2 * folders + 1 - failed);
      EXPECT_EQ(int(b.failed.size()), failed);
      // Few folders are all held; of many, the first is let go before its second file comes.
      if (folders == 3) EXPECT_EQ(failed, 0);
      else EXPECT_TRUE(b.failed.count("d0\\x\\f2"));
      EXPECT_TRUE(fs::is_empty(outside));
      EXPECT_EQ(TreeOf(root / "moved-d0").front(), "x/");
      EXPECT_EQ(TreeOf(root / "moved-x").front(), "f1");
    });
  }
}

// The target is the folder its path named when the batch began: swapped for a link to another
// folder at the start or in the middle of the batch, it still gets every file and the link's
// folder none. The path may itself be a link when the batch begins.
TEST(ExtractLinks, TheTargetSwappedDuringTheBatchKeepsGettingTheFiles) {
  for (const char* when : {"start", "middle"}) {
    SCOPED_TRACE(when);
    testenv::BothBeneathWays([when] {
      const fs::path root = Fresh("target");
      const fs::path real = root / "real", base = root / "base", outside = root / "outside";
      fs::create_directories(real);
      fs::create_directories(outside);
      fs::create_symlink(real, base);
      std::vector<ZEntry> entries;
      for (int i = 0; i < 12; ++i) entries.push_back(File("d" + std::to_string(i % 3) + "/f" + std::to_string(i)));
      Batch b(MakeZip(root / "t.zip", entries), base);
      auto swap = [&] {
        fs::rename(real, root / "moved");
        fs::remove(base);
        fs::create_symlink(outside, base);
      };
      b.zip.OnOverallProgress = [&](TZABaseArchiver*, double, TZAProcessOperation, TZAProgressPhase state, bool&) {
        if (state == ppStart && std::string(when) == "start") swap();
      };
      b.zip.OnConfirmProcessFile = [&](TZABaseArchiver*, const std::string& name, TZAProcessOperation, bool&) {
        if (name == "d0\\f6" && std::string(when) == "middle") swap();
      };
      const TZABatchResult r = b.Extract();
      EXPECT_TRUE(r.Succeeded()) << (b.messages.empty() ? "" : b.messages.front());
      EXPECT_EQ(r.Done, 12);
      EXPECT_TRUE(fs::is_empty(outside));
      EXPECT_EQ(TreeOf(root / "moved").size(), 15u);
    });
  }
}

// A path the caller's handler names is written where it says, but never reached through a link.
TEST(ExtractLinks, PathsAHandlerNamesAreReachedWithoutALink) {
  testenv::BothBeneathWays([] {
    const fs::path root = Fresh("handler");
    const fs::path base = root / "base", outside = root / "outside";
    fs::create_directories(outside);
    fs::create_symlink(outside, root / "via");
    testenv::writeFile(base / "asked", "disk");
    const fs::path zip = MakeZip(root / "h.zip", {File("named"), File("plain"), File("asked", "new")});
    Batch b(zip, base);
    b.zip.Options.OverwriteMode = omPrompt;
    b.zip.OnExtractFile = [&](TZABaseArchiver*, std::string& name, uint32_t&, const std::string&) {
      if (name == "named") name = (root / "via" / "named").string();
      if (name == "plain") name = (root / "elsewhere" / "plain").string();
    };
    b.zip.OnConfirmOverwrite = [&](TZABaseArchiver*, const std::string&, std::string& dest, bool&) {
      dest = (root / "via" / "asked").string();
    };
    const TZABatchResult r = b.Extract();
    EXPECT_FALSE(r.Succeeded());
    EXPECT_EQ(b.failed, (std::set<std::string>{"named", "asked"}));
    EXPECT_EQ(b.messages.size(), 2u);
    EXPECT_TRUE(b.Named(root / "via"));
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_EQ(testenv::readFile(root / "elsewhere" / "plain"), "x");
    EXPECT_EQ(testenv::readFile(base / "asked"), "disk");
  });
}

namespace {

// The sanitizers probe memory through a pipe of their own: with no descriptor left they report
// faults that are not there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderSanitizers = true;
#elif defined(__has_feature)
constexpr bool kUnderSanitizers = __has_feature(address_sanitizer);
#else
constexpr bool kUnderSanitizers = false;
#endif

// Extracts in a child process whose descriptor limit leaves `spare` free above those it has
// open; returns "done failed" as the child counted them.
std::string ExtractWithFewDescriptors(const fs::path& zip, const fs::path& base, int spare) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFds[0]);
    Batch b(zip, base);
    // The limit counts descriptor numbers: free ones below the highest open one count too.
    std::set<int> open;
    DIR* d = ::opendir("/proc/self/fd");
    while (const dirent* e = d ? ::readdir(d) : nullptr)
      if (e->d_name[0] != '.' && std::atoi(e->d_name) != ::dirfd(d)) open.insert(std::atoi(e->d_name));
    if (d) ::closedir(d);
    rlim_t end = 0;
    for (int free = 0; free < spare || open.count(int(end)); ++end)
      if (!open.count(int(end))) ++free;
    const rlimit limit{end, end};
    std::string out = "setrlimit failed";
    if (::setrlimit(RLIMIT_NOFILE, &limit) == 0) {
      const TZABatchResult r = b.Extract();
      out = std::to_string(r.Done) + " " + std::to_string(r.Failed);
      if (!b.messages.empty()) out += " " + b.messages.front();
    }
    [[maybe_unused]] ssize_t n = ::write(pipeFds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string got;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) got.append(buffer, size_t(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return got;
}

}  // namespace

// With a handful of descriptors left, thousands of folders are extracted all the same; with none
// left, every entry fails and says why.
TEST(ExtractLinks, TooFewDescriptors) {
  const fs::path root = Fresh("descriptors");
  std::vector<ZEntry> entries;
  for (int round : {1, 2})
    for (int d = 0; d < 2500; ++d) entries.push_back(File("d" + std::to_string(d) + "/f" + std::to_string(round)));
  const fs::path zip = MakeZip(root / "d.zip", entries);
  testenv::BothBeneathWays([&] {
    const fs::path base = Fresh("descriptors-out");
    EXPECT_EQ(ExtractWithFewDescriptors(zip, base, 6), "5000 0");
    EXPECT_EQ(TreeOf(base).size(), 7500u);
    if (kUnderSanitizers) return;
    const fs::path none = Fresh("descriptors-none");
    const std::string r = ExtractWithFewDescriptors(zip, none, 0);
    EXPECT_EQ(r.rfind("0 5000 ", 0), 0u) << r;
    EXPECT_NE(r.find("trop de fichiers ouverts"), std::string::npos) << r;
    EXPECT_TRUE(TreeOf(none).empty());
  });
}

// zatool under `ulimit -n 68` extracts 5,000 folders whole and says so with exit status 0.
TEST(ExtractLinks, ZatoolUnderALowDescriptorLimit) {
  const std::string zatool = std::string(QUILLOMET_BINARY_DIR) + "/bin/zatool";
  if (!fs::exists(zatool)) GTEST_SKIP() << "zatool not built: " << zatool;
  const fs::path root = Fresh("ulimit");
  std::vector<ZEntry> entries;
  for (int round : {1, 2})
    for (int d = 0; d < 5000; ++d) entries.push_back(File("d" + std::to_string(d) + "/f" + std::to_string(round)));
  const fs::path zip = MakeZip(root / "u.zip", entries);
  const fs::path out = root / "out.txt";
  const int status = Shell("ulimit -n 68 && '" + zatool + "' extract -F '" + zip.string() + "' '" +
                           (root / "base").string() + "' >'" + out.string() + "' 2>&1");
  EXPECT_EQ(status, 0) << testenv::readFile(out);
  EXPECT_EQ(testenv::readFile(out), "10000 extracted, 0 skipped, 0 failed\n");
  EXPECT_EQ(TreeOf(root / "base").size(), 15000u);
}

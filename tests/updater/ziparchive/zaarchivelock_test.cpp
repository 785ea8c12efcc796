// Readers and commits on one archive, in separate processes: a reader waits a few seconds for
// a commit to end, then is refused (code 36) and never sees the archive half-written; a commit
// waits for readers the same way; a commit checks that the file it wrote is still its own.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "tests/updater/ziparchive/driverkit.h"
#include "tests/updater/ziparchive/zipwritekit.h"

using namespace zipwritekit;
using namespace driverkit;

namespace {

const std::string kZatool = std::string(QUILLOMET_BINARY_DIR) + "/bin/zatool";

const Contents& oldEntries() {
  static const Contents c = {{"a.txt", "premier\n"}, {"big.bin", noise(600000, 7)}, {"z.txt", "dernier\n"}};
  return c;
}

fs::path makeOld(const fs::path& path) {
  MakeArchive(path, std::vector<std::pair<std::string, std::string>>(oldEntries().begin(), oldEntries().end()));
  return path;
}

DriverRun zatool(const std::string& args) {
  DriverRun r{-1, {}};
  r.status = peertools::Run("exec </dev/null; " + peertools::Quote(kZatool) + " " + args, r.output);
  return r;
}

std::string q(const fs::path& p) { return peertools::Quote(p.string()); }

}  // namespace

// A commit held between its cut and its new directory: list and extract wait, then are
// refused; a reader that starts during the commit and whose wait outlasts it reads the new
// archive.
TEST(ZipArchiveLock, ReadersNeverSeeACommitHalfDone) {
  if (!fs::exists(kDriver) || !fs::exists(kZatool)) GTEST_SKIP() << "zacommit_driver or zatool is not built";
  const fs::path root = testenv::testRoot();
  const fs::path temp = testenv::makeDir("temp");
  const fs::path archive = makeOld(root / "a.zip");
  const fs::path out = testenv::makeDir("sortie");
  {
    HeldDriver commit("cut", archive, temp, {"delete", "a.txt"});
    ASSERT_TRUE(commit.WaitHeld()) << commit.Output();
    for (const std::string& command : {"list " + q(archive), "extract " + q(archive) + " " + q(out)}) {
      SCOPED_TRACE(command);
      const DriverRun r = zatool(command);
      EXPECT_NE(r.status, 0) << r.output;
      EXPECT_NE(r.output.find("00036"), std::string::npos) << r.output;
      EXPECT_EQ(r.output.find(" entries"), std::string::npos) << r.output;
    }
    EXPECT_TRUE(fs::is_empty(out));
    auto reader = std::async(std::launch::async, [&] { return zatool("list " + q(archive)); });
    const DriverRun done = commit.Release();
    EXPECT_EQ(done.status, 0) << done.output;
    const DriverRun r = reader.get();
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find(" 2 entries"), std::string::npos) << r.output;
  }
}

// A commit that meets a reader waits for it: it goes on once the reader closes the archive,
// and is refused (code 36) when the reader outlasts the wait, the archive unchanged.
TEST(ZipArchiveLock, ACommitWaitsForReaders) {
  if (!fs::exists(kDriver)) GTEST_SKIP() << "zacommit_driver is not built";
  const fs::path root = testenv::testRoot();
  const fs::path temp = testenv::makeDir("temp");
  const fs::path added = testenv::writeFile(root / "n.txt", "nouveau\n");
  {
    SCOPED_TRACE("the reader ends during the wait");
    const fs::path archive = makeOld(root / "a.zip");
    HeldDriver reader("opened", archive, temp, {"open"});
    ASSERT_TRUE(reader.WaitHeld()) << reader.Output();
    HeldDriver commit("locking", archive, temp, {"add", "n.txt", added.string()});
    ASSERT_TRUE(commit.WaitHeld()) << commit.Output();
    auto committed = std::async(std::launch::async, [&] { return commit.Release(); });
    EXPECT_EQ(reader.Release().status, 0);
    const DriverRun done = committed.get();
    EXPECT_EQ(done.status, 0) << done.output;
    EXPECT_EQ(ReadBack(archive).count("n.txt"), 1u);
  }
  {
    SCOPED_TRACE("the reader outlasts the wait");
    const fs::path archive = makeOld(root / "b.zip");
    const std::string before = testenv::readFile(archive);
    HeldDriver reader("opened", archive, temp, {"open"});
    ASSERT_TRUE(reader.WaitHeld()) << reader.Output();
    ::setenv("ZA_LOCK_WAIT_MS", "300", 1);
    const DriverRun refused = drive(0, archive, temp, {"add", "n.txt", added.string()});
    ::unsetenv("ZA_LOCK_WAIT_MS");
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_EQ(refused.Code(), 36) << refused.output;
    EXPECT_TRUE(testenv::readFile(archive) == before);
    EXPECT_EQ(reader.Release().status, 0);
  }
}

// Another program writes over the archive (in place, or by a rename) while a commit writes
// it: the commit ends with code 36 instead of claiming a whole archive, and what the other
// program put there stays.
TEST(ZipArchiveLock, ACommitChecksTheFileItWrote) {
  if (!fs::exists(kDriver)) GTEST_SKIP() << "zacommit_driver is not built";
  const fs::path root = testenv::testRoot();
  const fs::path temp = testenv::makeDir("temp");
  const fs::path copy = makeOld(root / "copie.zip");
  for (const std::string how : {"cp", "cp && mv"}) {
    SCOPED_TRACE(how);
    const fs::path archive = makeOld(root / "a.zip");
    HeldDriver commit("flushed", archive, temp, {"delete", "big.bin"});
    ASSERT_TRUE(commit.WaitHeld()) << commit.Output();
    std::string out;
    const std::string command = how == "cp" ? "cp " + q(copy) + " " + q(archive)
                                            : "cp " + q(copy) + " " + q(root / "y") + " && mv " + q(root / "y") + " " + q(archive);
    ASSERT_EQ(peertools::Run(command, out), 0) << out;
    const DriverRun r = commit.Release();
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(r.Code(), 36) << r.output;
    EXPECT_NE(r.output.find("may not be whole"), std::string::npos) << r.output;
    EXPECT_TRUE(testenv::readFile(archive) == testenv::readFile(copy));
    fs::remove(archive);
    for (const auto& e : fs::directory_iterator(root))
      if (e.path().filename().string().rfind("a.zip.journal", 0) == 0) fs::remove(e.path());
  }
}

// Two adds at once, again and again: each ends with 0 or with code 36, never by a signal, and
// every add that said 0 is in the archive.
TEST(ZipArchiveLock, TwoAddsAtOnceEndCleanly) {
  if (!fs::exists(kZatool)) GTEST_SKIP() << "zatool is not built";
  const fs::path root = testenv::testRoot();
  const fs::path archive = makeOld(root / "a.zip");
  int added = 0;
  for (int round = 0; round < 25; ++round) {
    const std::string one = "r" + std::to_string(round) + "a.txt", two = "r" + std::to_string(round) + "b.txt";
    testenv::writeFile(root / one, one);
    testenv::writeFile(root / two, two);
    const std::string add = peertools::Quote(kZatool) + " add " + q(archive) + " ";
    std::string out;
    peertools::Run("cd " + q(root) + " && (" + add + one + " >o1 2>&1; echo $? >s1) & (cd " + q(root) + " && " + add + two +
                       " >o2 2>&1; echo $? >s2) & wait",
                   out);
    for (const char* n : {"1", "2"}) {
      const int status = std::stoi(testenv::readFile(root / (std::string("s") + n)));
      const std::string output = testenv::readFile(root / (std::string("o") + n));
      EXPECT_TRUE(status == 0 || (status == 1 && output.find("00036") != std::string::npos)) << status << " " << output;
      added += status == 0;
    }
  }
  EXPECT_EQ(ReadBack(archive).size(), oldEntries().size() + size_t(added));
  EXPECT_GT(added, 0);
}

// Readers never hold each other back, a file of the user's under the journal's name included.
TEST(ZipArchiveLock, ReadersDoNotWaitForEachOther) {
  if (!fs::exists(kDriver) || !fs::exists(kZatool)) GTEST_SKIP() << "zacommit_driver or zatool is not built";
  const fs::path root = testenv::testRoot();
  const fs::path temp = testenv::makeDir("temp");
  const fs::path archive = makeOld(root / "a.zip");
  testenv::writeFile(archive.string() + ".journal", "des notes\n");
  HeldDriver reader("opened", archive, temp, {"open"});
  ASSERT_TRUE(reader.WaitHeld()) << reader.Output();
  ::setenv("ZA_LOCK_WAIT_MS", "1", 1);
  const DriverRun other = drive(0, archive, temp, {"open"});
  ::unsetenv("ZA_LOCK_WAIT_MS");
  EXPECT_EQ(other.status, 0) << other.output;
  EXPECT_EQ(reader.Release().status, 0);
  EXPECT_EQ(testenv::readFile(archive.string() + ".journal"), "des notes\n");
}

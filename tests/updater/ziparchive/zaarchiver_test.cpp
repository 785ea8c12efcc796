/*
 * Unit tests for TZipArchiver's settings and archive opening. They cover the constructor defaults
 * against TZABaseArchiver's, the coupling of compression mode, level and method, option copying
 * and mask lists. They also check the native codes EZAException carries for bad opens, closing,
 * in-memory archives, search-record preparation and a removable-drive path. codeOf turns a thrown
 * EZAException into its NativeError, so each refusal is checked by code. Tests that change a
 * process-wide setting restore it before ending: the locale, TZAArchiveLock::WaitMilliseconds or
 * the drive query roots.
 */
#include "updater/ziparchive/zaarchiver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <thread>

#include "tests/support/testenv.h"
#include "updater/ziparchive/zaexcept.h"

extern char** environ;

using namespace ziparchive;

namespace {

// Runs f and returns the NativeError of an EZAException it throws, or -1 when f returns normally.
// Any other exception type propagates out of codeOf.
int codeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EZAException& e) {
    return e.NativeError;
  }
  return -1;
}

// Exposes the mode OpenArchive chose.
struct ProbeArchiver : TZipArchiver {
  // Reads FFileOpenMode as OpenArchive left it; the lock test compares it with
  // kOpenReadWriteDenyWrite after each open.
  uint16_t mode() const { return FFileOpenMode; }
};

}  // namespace

// The derived archiver differs from TZABaseArchiver in compression method, Zip64 mode and format
// flag. The base object at the end pins those three defaults, so a change to either constructor
// shows up here.
TEST(TZipArchiver, ConstructorValues) {
  TZipArchiver z;
  EXPECT_FALSE(z.ExtractCorruptedFiles);
  EXPECT_EQ(z.CompressionLevel(), clFastest);
  EXPECT_EQ(z.CompressionMode(), 1);
  EXPECT_EQ(z.FCompressionMethod, 8);  // the derived method, chosen after the base constructor
  EXPECT_EQ(z.SpanningMode(), smNone);
  EXPECT_FALSE(z.InMemory());
  EXPECT_EQ(z.Zip64Mode, zmDisabled);
  EXPECT_TRUE(z.FZipFormat);
  EXPECT_TRUE(z.FOpenDamaged);
  EXPECT_FALSE(z.FSuppressPasswordEvent);
  EXPECT_FALSE(z.Active());
  EXPECT_TRUE(z.FileMasks().empty());
  const TZAOptions& o = z.Options;
  EXPECT_TRUE(o.Recurse);
  EXPECT_EQ(o.StorePath, spRelativePath);
  EXPECT_EQ(o.ShareMode, smShareDenyNone);
  EXPECT_EQ(o.OverwriteMode, omAlways);
  EXPECT_TRUE(o.CreateDirs && o.ReplaceReadOnly && o.SetAttributes && o.FlushBuffers && o.OEMFileNames);
  // SearchAttr is compared as a raw number, so any change to the default attribute set fails this
  // line.
  EXPECT_EQ(o.SearchAttr, 10431);
  TZABaseArchiver base;
  EXPECT_EQ(base.FCompressionMethod, 0xFFFF);
  EXPECT_EQ(base.Zip64Mode, zmAuto);
  EXPECT_FALSE(base.FZipFormat);
}

// Mode, level and method are three views of one setting: each setter rewrites the other two.
TEST(TZipArchiver, CompressionModeAndLevelFollowEachOther) {
  struct Case {
    int mode;
    TZACompressionLevel level;
    uint16_t method;
  } cases[] = {{0, clNone, 0}, {1, clFastest, 8}, {3, clFastest, 8}, {4, clNormal, 8},
               {5, clNormal, 8}, {6, clNormal, 8}, {7, clMax, 8}, {9, clMax, 8}};
  // One archiver is reused, so each case starts from the state the previous case left, showing the
  // setters overwrite rather than merge.
  TZipArchiver z;
  // In the listed cases only mode 0 gives clNone and method 0; modes 1 and 3 give clFastest, 4 to
  // 6 give clNormal, and 7 and 9 give clMax.
  for (const auto& c : cases) {
    z.SetCompressionMode(c.mode);
    EXPECT_EQ(z.CompressionMode(), c.mode);
    EXPECT_EQ(z.CompressionLevel(), c.level) << c.mode;
    EXPECT_EQ(z.FCompressionMethod, c.method) << c.mode;
  }
  // Mode 5 is set first so the rejected values below can be shown to leave mode 5 and clNormal in
  // place.
  z.SetCompressionMode(5);
  for (int bad : {10, 255, 256, -1}) {
    // Values from 10 upward and negative ones throw native code 5 and change nothing.
    EXPECT_EQ(codeOf([&] { z.SetCompressionMode(bad); }), 5) << bad;
    EXPECT_EQ(z.CompressionMode(), 5);
    EXPECT_EQ(z.CompressionLevel(), clNormal);
  }
  struct LevelCase {
    TZACompressionLevel level;
    uint8_t mode;
    uint16_t method;
  } levels[] = {{clNone, 0, 0}, {clFastest, 1, 8}, {clNormal, 6, 8}, {clMax, 9, 8}};
  // A level maps to one mode each: clNone 0, clFastest 1, clNormal 6, clMax 9. Setting clNormal
  // therefore gives 6, not the 5 set earlier.
  for (const auto& c : levels) {
    z.SetCompressionLevel(c.level);
    EXPECT_EQ(z.CompressionMode(), c.mode);
    EXPECT_EQ(z.FCompressionMethod, c.method);
  }
}

// CurrentVersion returns a fixed string: SetCurrentVersion does not change it. A locale whose
// decimal separator is a comma does not alter the dot either.
TEST(TZipArchiver, CurrentVersionIgnoresLocaleAndWrites) {
  // The current numeric locale is saved for the restore at the end; a null answer falls back to
  // "C".
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  std::string saved = old ? old : "C";
  std::setlocale(LC_NUMERIC, "fr_FR.UTF-8");  // may be missing; the answer is the same either way
  TZipArchiver z;
  z.SetCurrentVersion("9.99");
  EXPECT_EQ(z.CurrentVersion(), "2.65 ");
  std::setlocale(LC_NUMERIC, saved.c_str());
}

// Assign copies every option except ShareMode: the target keeps smShareDenyNone although the
// source holds smShareExclusive.
TEST(TZAOptions, AssignKeepsTheTargetsShareMode) {
  TZAOptions from;
  from.Recurse = false;
  from.StorePath = spNoPath;
  from.ShareMode = smShareExclusive;
  from.OverwriteMode = omIfNewer;
  // Every boolean is flipped from its default, so a field Assign skipped would still read true
  // below.
  from.CreateDirs = from.ReplaceReadOnly = from.SetAttributes = from.FlushBuffers = from.OEMFileNames = false;
  from.SearchAttr = 7;
  TZAOptions to;
  to.Assign(from);
  EXPECT_EQ(to.ShareMode, smShareDenyNone);
  EXPECT_FALSE(to.Recurse || to.CreateDirs || to.ReplaceReadOnly || to.SetAttributes || to.FlushBuffers ||
               to.OEMFileNames);
  EXPECT_EQ(to.StorePath, spNoPath);
  EXPECT_EQ(to.OverwriteMode, omIfNewer);
  EXPECT_EQ(to.SearchAttr, 7);
}

// SetFileMasks keeps its own copy, so growing the caller's vector afterwards leaves the archiver
// with two masks.
TEST(TZipArchiver, MaskListsAreCopiedIn) {
  TZipArchiver z;
  std::vector<std::string> masks = {"*.txt", "*.dat"};
  z.SetFileMasks(masks);
  masks.push_back("*.exe");
  EXPECT_EQ(z.FileMasks().size(), 2u);
  z.SetExclusionMasks({"a"});
  z.SetNoCompressionMasks({"*.zip"});
  EXPECT_EQ(z.ExclusionMasks()[0], "a");
  EXPECT_EQ(z.NoCompressionMasks()[0], "*.zip");
}

TEST(TZipArchiver, OpenErrorsAndTheirCodes) {
  auto root = testenv::testRoot();
  TZipArchiver z;
  // Name prefixes the exception text, as the message checked below shows.
  z.Name = "ZipArchiver1";
  // A blank FileName and a folder path give code 9 through OpenArchive. The folder gives 10
  // through OpenArchiveMode(0x20).
  EXPECT_EQ(codeOf([&] { z.OpenArchive(); }), 9);
  z.FileName = (root / "folder/").string();
  EXPECT_EQ(codeOf([&] { z.OpenArchive(); }), 9);
  EXPECT_EQ(codeOf([&] { z.OpenArchiveMode(0x20); }), 10);

  z.FileName = (root / "missing.zip").string();
  try {
    z.OpenArchiveMode(0x20);
    FAIL();
  } catch (const EZAException& e) {
    EXPECT_EQ(e.NativeError, 12);
    // The message joins the component Name, the quoted path and the native code padded to five
    // digits.
    EXPECT_EQ(std::string(e.what()),
              "ZipArchiver1: File \"" + z.FileName + "\" not found - Native error: 00012");
  }
  EXPECT_FALSE(z.Active());

  z.FileName = testenv::writeFile(root / "there.zip", "").string();
  z.SetInMemory(true);
  // In-memory mode with an existing empty file on disk is refused with code 28.
  EXPECT_EQ(codeOf([&] { z.OpenArchiveMode(0x20); }), 28);
  // The failed open leaves the archiver inactive, so ExtractFiles and CheckActive both report code
  // 13.
  EXPECT_EQ(codeOf([&] { z.ExtractFiles("*.*", 0x28BF, ""); }), 13);
  EXPECT_EQ(codeOf([&] { z.CheckActive(); }), 13);
}

// CloseArchive on an inactive archiver does nothing, even twice. SetSpanningMode is refused only
// while an archive is open.
TEST(TZipArchiver, CloseIsHarmlessAndSpanningModeWaitsForIt) {
  TZipArchiver z;
  z.CloseArchive();
  z.CloseArchive();
  EXPECT_FALSE(z.Active());
  z.FileName = (testenv::testRoot() / "new.zip").string();
  int opened = 0;
  // AfterOpen fires once per successful open, with the archiver itself as sender.
  z.AfterOpen = [&](TZABaseArchiver* sender) {
    EXPECT_EQ(sender, &z);
    ++opened;
  };
  z.OpenArchive();  // a missing file is created
  EXPECT_TRUE(z.Active());
  EXPECT_EQ(opened, 1);
  try {
    // The catch order tells the two types apart: an EZAException lands in the first clause and
    // fails the test, while the expected refusal is a plain std::runtime_error.
    z.SetSpanningMode(smSpanning);
    FAIL();
  } catch (const EZAException&) {
    FAIL() << "the spanning refusal is not an engine code";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Cannot set spanning mode on open archive");
  }
  EXPECT_EQ(z.SpanningMode(), smNone);
  z.CloseArchive();
  z.CloseArchive();
  // A new archive closed without entries holds an empty end record.
  EXPECT_EQ(testenv::readFile(z.FileName), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  // Once the archive is closed, the spanning mode can change.
  z.SetSpanningMode(smSplitting);
  EXPECT_EQ(z.SpanningMode(), smSplitting);
}

// Linux has no share modes: a file merely open for writing elsewhere does not change the
// mode. A commit of another process, which holds the archive's write lock, is waited for a
// bounded time; then the open is refused with code 36 and a detail.
TEST(TZipArchiver, OpenArchiveWaitsForAnotherProcesssCommitThenRefuses) {
  // An empty archive: its end record alone.
  const std::string empty = std::string("PK\x05\x06", 4) + std::string(18, '\0');
  // The file already holds a valid empty archive, so OpenArchive opens it instead of creating one.
  auto path = testenv::writeFile(testenv::testRoot() / "held.zip", empty).string();
  ProbeArchiver z;
  z.FileName = path;

  // Forks a child that opens the archive read-write, optionally takes a whole-file write lock,
  // writes one byte to a pipe and sleeps until killed. The parent blocks on the pipe, so any lock
  // is held before the child's pid is returned.
  auto holder = [&](bool lock) {
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      const int fd = ::open(path.c_str(), O_RDWR);
      // A child that fails to lock exits without writing. The parent's read then sees end of file
      // and the read check fails.
      if (lock && TZAArchiveLock::LockWhole(fd, F_WRLCK) != 1) ::_exit(1);
      [[maybe_unused]] ssize_t n = ::write(ready[1], "r", 1);
      // The child never returns into the test framework; it leaves only by the SIGKILL sent from
      // end.
      for (;;) ::pause();
    }
    // The parent closes its write end so that a dead child yields end of file instead of a read
    // that blocks forever.
    close(ready[1]);
    char c = 0;
    EXPECT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    return pid;
  };
  // Kills and reaps the holder; the kernel drops a process's fcntl locks when it dies, so the
  // archive is free afterwards.
  auto end = [](pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  };

  // Another process holding the file open without a lock leaves the chosen mode at
  // kOpenReadWriteDenyWrite.
  pid_t pid = holder(false);
  z.OpenArchive();
  EXPECT_EQ(z.mode(), kOpenReadWriteDenyWrite);
  z.CloseArchive();
  end(pid);

  // WaitMilliseconds is a shared static. It is shortened to 200 so the refusal comes quickly, and
  // restored after the holder is gone.
  const int wait = TZAArchiveLock::WaitMilliseconds;
  TZAArchiveLock::WaitMilliseconds = 200;
  pid = holder(true);
  try {
    z.OpenArchive();
    ADD_FAILURE() << "opened while a commit held the archive";
  } catch (const EZAException& e) {
    EXPECT_EQ(e.NativeError, 36);
    EXPECT_NE(std::string(e.what()).find("another commit is writing it"), std::string::npos) << e.what();
  }
  end(pid);
  TZAArchiveLock::WaitMilliseconds = wait;

  // With the holder killed, the same archiver opens again in the usual mode.
  z.OpenArchive();
  EXPECT_EQ(z.mode(), kOpenReadWriteDenyWrite);
}

// Turning in-memory mode off on an active archive writes its content to FileName; a failed write
// keeps the archive in memory.
TEST(TZipArchiver, InMemoryArchiveIsWrittenToItsFileWhenLeft) {
  auto root = testenv::testRoot();
  TZipArchiver z;
  z.SetInMemory(true);
  z.OpenArchive();
  EXPECT_TRUE(z.Active());
  EXPECT_EQ(codeOf([&] { z.SetInMemory(false); }), 29);  // blank FileName
  EXPECT_TRUE(z.InMemory());

  // The target folder is a file: the write fails and the old state is kept.
  testenv::writeFile(root / "plain", "keep");
  z.FileName = (root / "plain" / "a.zip").string();
  // A path below a regular file cannot be created: code 19 is thrown and InMemory stays true.
  EXPECT_EQ(codeOf([&] { z.SetInMemory(false); }), 19);
  EXPECT_TRUE(z.InMemory());

  z.FileName = testenv::writeFile(root / "a.zip", "old contents").string();
  // An existing file is overwritten: its old text becomes the end record of the empty archive, and
  // the archive stays active.
  z.SetInMemory(false);
  EXPECT_FALSE(z.InMemory());
  EXPECT_TRUE(z.Active());
  EXPECT_EQ(testenv::readFile(z.FileName), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
}

// FindFirstItem turns a backslash mask into the search record. Backslashes become slashes, and a
// drive letter or server and share are dropped; spFullPathWithDrive keeps the drive letter. In
// these cases only * or ? set HasWildcards, and a colon inside a relative name is kept.
TEST(TZipArchiver, FindFirstItemPreparesTheSearchRecord) {
  struct Case {
    const char* mask;
    TZAStorePathMode storePath;
    const char* fileMask;
    bool wildcards;
  } cases[] = {
      {"C:\\Data\\*.txt", spRelativePath, "/Data/*.txt", true},
      {"C:\\Data\\*.txt", spFullPathWithDrive, "C:/Data/*.txt", true},
      {"\\\\srv\\share\\d\\a?.txt", spFullPath, "/d/a?.txt", true},
      {"dir\\12:30.txt", spRelativePath, "dir/12:30.txt", false},
      {"", spRelativePath, "", false},
  };
  TZipArchiver z;
  for (const auto& c : cases) {
    z.Options.StorePath = c.storePath;
    TZAArchiveItem item;
    // Both fields are preset to non-defaults, so each case must clear UseMaskProperties itself.
    item.InternalSearchRec.ItemIndex = 7;
    item.InternalSearchRec.UseMaskProperties = true;
    z.FindFirstItem(c.mask, item, 0x28BF, "ex*");
    const TInternalSearchRec& rec = item.InternalSearchRec;
    EXPECT_EQ(rec.FileMask, c.fileMask) << c.mask;
    EXPECT_EQ(rec.HasWildcards, c.wildcards) << c.mask;
    EXPECT_EQ(rec.ExclusionMask, "ex*");
    EXPECT_FALSE(rec.UseMaskProperties);
    EXPECT_EQ(rec.Attributes, 0x28BFu);
    EXPECT_GE(rec.ItemIndex, 0);
  }
}

// The fixture roots make /media/u/KEY a removable drive. A missing archive there is not reported
// with code 12, while a missing archive on the test disk still is.
TEST(TZipArchiver, MissingArchiveOnARemovableDriveIsNotReportedMissing) {
  platform::SystemRoots roots;
  roots.proc = (testenv::fixtures() / "drives-desktop/proc").string();
  roots.sys = (testenv::fixtures() / "drives-desktop/sys").string();
  SetDriveQueryRoots(roots);
  TZipArchiver z;
  z.FileName = "/media/u/KEY/missing.zip";
  // EZAStreamError is caught inside the lambda, so that failure gives -1 from codeOf instead of
  // escaping the test.
  int code = codeOf([&] {
    try {
      z.OpenArchiveMode(0x20);
    } catch (const EZAStreamError&) {
      // the open dispatch ran and found nothing to open
    }
  });
  z.FileName = (testenv::testRoot() / "fixed-missing.zip").string();
  int fixedCode = codeOf([&] { z.OpenArchiveMode(0x20); });
  // The drive query roots are global; resetting them before the checks returns later tests to the
  // real system.
  SetDriveQueryRoots({});
  EXPECT_NE(code, 12);
  EXPECT_EQ(fixedCode, 12);
  EXPECT_FALSE(z.Active());
}

/*
 * Tests how TScruteDossier walks a folder tree and reports what it finds through its handlers:
 * OnExecute first, then the files matching each piece of Filtre in turn, then each sub-folder,
 * reported before it is entered, and OnFinExecute last. A Recorder binds every handler to one
 * shared event list, so each test compares a single ordered list of strings. Settings such as
 * Filtre, MaxPenetration, SousDossier, Liens and Excluded are set before Execute. Stop, Pump and
 * the Current fields are written or read from inside handlers while the walk runs.
 */
#include "scheduler/core/scrutedossier.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/asnobody.h"
#include "tests/support/testenv.h"

namespace fs = std::filesystem;
using core::TScruteDossier;

namespace {

// Records every event of a walk as "X" (start), "F:path", "D:path", "E" (end), with the
// paths relative to the root.
struct Recorder {
  // The walk root, without a trailing slash; rel strips it and one "/" from every reported path.
  std::string root;
  std::vector<std::string> events;

  // Overwrites all six handlers and Dossier, so a test that needs its own handler or root sets it
  // after bind. MaxPenetration -1 walks to the bottom, as the depth test shows.
  void bind(TScruteDossier& w) {
    w.Dossier = root;
    w.MaxPenetration = -1;
    w.OnExecute = [this](TScruteDossier*) { events.push_back("X"); };
    w.OnFinExecute = [this](TScruteDossier*) { events.push_back("E"); };
    w.OnFichier = [this](TScruteDossier*, const std::string& nom) { events.push_back("F:" + rel(nom)); };
    w.OnDossier = [this](TScruteDossier*, const std::string& nom) { events.push_back("D:" + rel(nom)); };
    // In these tests "!" marks a folder that cannot be opened or read, and "?" marks an entry
    // inside a listed folder whose look-up fails; both carry the errno value.
    w.OnErreur = [this](TScruteDossier*, const std::string& nom, int error) {
      events.push_back("!:" + rel(nom) + ":" + std::to_string(error));
    };
    w.OnErreurEntree = [this](TScruteDossier*, const std::string& nom, int error) {
      events.push_back("?:" + rel(nom) + ":" + std::to_string(error));
    };
  }
  // A path under root loses the root and one "/": with root "/t/chain", "/t/chain/d1/c.txt" gives
  // "d1/c.txt". Any other path, the root itself included, is kept whole behind "?".
  std::string rel(const std::string& nom) const {
    return nom.rfind(root + "/", 0) == 0 ? nom.substr(root.size() + 1) : "?" + nom;
  }
};

using Events = std::vector<std::string>;

// root/a.txt root/b.doc root/d1/c.txt root/d1/d2/e.doc root/d1/d2/d3/f.txt: one sub-folder per
// level so that the order of reports is fully fixed.
std::string chainTree() {
  fs::path root = testenv::makeDir("chain");
  testenv::writeFile(root / "a.txt", "a");
  testenv::writeFile(root / "b.doc", "bb");
  testenv::writeFile(root / "d1/c.txt", "c");
  testenv::writeFile(root / "d1/d2/e.doc", "e");
  testenv::writeFile(root / "d1/d2/d3/f.txt", "f");
  return root.string();
}

// Files come mask by mask, not in name order: "*.doc;*.txt" puts b.doc before a.txt. Each folder
// is reported before its own contents.
TEST(ScruteDossier, FilesMaskByMaskThenSubFoldersParentsFirst) {
  Recorder r{chainTree(), {}};
  TScruteDossier w;
  r.bind(w);
  w.Filtre = "*.doc;*.txt";
  w.Execute();
  EXPECT_EQ(r.events, (Events{"X", "F:b.doc", "F:a.txt", "D:d1", "F:d1/c.txt", "D:d1/d2", "F:d1/d2/e.doc",
                              "D:d1/d2/d3", "F:d1/d2/d3/f.txt", "E"}));
  // Running is false again once Execute returns.
  EXPECT_FALSE(w.Running);
}

TEST(ScruteDossier, MaskListPieces) {
  struct Case {
    const char* filtre;
    Events expected;
  };
  const Case cases[] = {
      // a mask given twice reports twice; an empty piece reports nothing
      {"*.txt;;*.txt", {"X", "F:a.txt", "F:a.txt", "D:d1", "F:d1/c.txt", "F:d1/c.txt", "D:d1/d2", "D:d1/d2/d3",
                        "F:d1/d2/d3/f.txt", "F:d1/d2/d3/f.txt", "E"}},
      // an empty filter still reports and enters every sub-folder
      {"", {"X", "D:d1", "D:d1/d2", "D:d1/d2/d3", "E"}},
      // the leading space is searched as written
      {"*.doc; *.txt", {"X", "F:b.doc", "D:d1", "D:d1/d2", "F:d1/d2/e.doc", "D:d1/d2/d3", "E"}},
  };
  // The tree is built once and shared by every case, since a walk only reads it.
  std::string root = chainTree();
  for (const auto& c : cases) {
    Recorder r{root, {}};
    TScruteDossier w;
    r.bind(w);
    w.Filtre = c.filtre;
    w.Execute();
    EXPECT_EQ(r.events, c.expected) << '"' << c.filtre << '"';
  }
}

TEST(ScruteDossier, DepthLimitsAndSousDossier) {
  struct Case {
    int max;
    bool sub;
    Events expected;
  };
  // Depth 0 still reports the root's folders but enters none of them. SousDossier false gives the
  // same events as depth 0.
  const Case cases[] = {
      {-1, true, {"X", "F:a.txt", "F:b.doc", "D:d1", "F:d1/c.txt", "D:d1/d2", "F:d1/d2/e.doc", "D:d1/d2/d3",
                  "F:d1/d2/d3/f.txt", "E"}},
      {0, true, {"X", "F:a.txt", "F:b.doc", "D:d1", "E"}},
      {1, true, {"X", "F:a.txt", "F:b.doc", "D:d1", "F:d1/c.txt", "D:d1/d2", "E"}},
      {-1, false, {"X", "F:a.txt", "F:b.doc", "D:d1", "E"}},
  };
  std::string root = chainTree();
  for (const auto& c : cases) {
    Recorder r{root, {}};
    TScruteDossier w;
    r.bind(w);
    w.Filtre = "*.txt;*.doc";
    w.MaxPenetration = c.max;
    w.SousDossier = c.sub;
    w.Execute();
    EXPECT_EQ(r.events, c.expected) << "MaxPenetration " << c.max << " SousDossier " << c.sub;
  }
}

TEST(ScruteDossier, OnExecuteSetsTheWalkAndTrailingSlashIsDropped) {
  std::string root = chainTree();
  Recorder r{root, {}};
  TScruteDossier w;
  r.bind(w);
  w.Dossier = "/nonexistent";
  // OnExecute runs before the walk reads Dossier, Filtre and SousDossier, so its changes take
  // effect. "X" is missing because this handler replaces the recorder's.
  w.OnExecute = [&](TScruteDossier* s) {
    s->Dossier = root + "/";
    s->Filtre = "*.doc";
    s->SousDossier = false;
  };
  w.Execute();
  // A doubled "/" would make rel return "/b.doc", so this list also checks the join.
  EXPECT_EQ(r.events, (Events{"F:b.doc", "D:d1", "E"}));  // one "/" between root and name
}

TEST(ScruteDossier, StopFromFileEventEndsTheWalk) {
  Recorder r{chainTree(), {}};
  TScruteDossier w;
  r.bind(w);
  w.Filtre = "*.txt";
  w.OnFichier = [&](TScruteDossier* s, const std::string& nom) {
    r.events.push_back("F:" + r.rel(nom));
    // No further file or folder is reported, yet OnFinExecute still runs and Stop stays set after
    // Execute.
    s->Stop = true;
  };
  w.Execute();
  EXPECT_EQ(r.events, (Events{"X", "F:a.txt", "E"}));
  EXPECT_TRUE(w.Stop);
  EXPECT_FALSE(w.Running);
}

// Stop is set before Execute and again inside OnExecute, but the walk still reports a.txt and d1.
// Running is false in both OnExecute and OnFinExecute.
TEST(ScruteDossier, StopBeforeOrInsideOnExecuteHasNoEffect) {
  Recorder r{chainTree(), {}};
  TScruteDossier w;
  r.bind(w);
  w.Filtre = "*.txt";
  w.SousDossier = false;
  w.Stop = true;
  w.OnExecute = [&](TScruteDossier* s) {
    EXPECT_FALSE(s->Running);
    s->Stop = true;
  };
  w.OnFinExecute = [&](TScruteDossier* s) {
    EXPECT_FALSE(s->Running);
    r.events.push_back("E");
  };
  w.Execute();
  EXPECT_EQ(r.events, (Events{"F:a.txt", "D:d1", "E"}));
}

TEST(ScruteDossier, MissingOrUnlistableRootGivesOnlyStartAndEnd) {
  fs::path file = testenv::writeFile(testenv::makeDir("m") / "plain", "x");
  // A missing root is quiet; one that is no folder is reported as unreadable.
  const std::string notDir = "!:?" + file.string() + ":" + std::to_string(ENOTDIR);
  const std::string notDirSub = "!:?" + file.string() + "/sub:" + std::to_string(ENOTDIR);
  struct Case {
    std::string root;
    Events events;
  } cases[] = {
      {"/nonexistent-quillomet", {"X", "E"}},
      {file.string(), {"X", notDir, "E"}},
      {file.string() + "/sub", {"X", notDirSub, "E"}},
      {"", {"X", "E"}},
  };
  for (const auto& c : cases) {
    Recorder r{c.root, {}};
    TScruteDossier w;
    r.bind(w);
    w.Execute();
    EXPECT_EQ(r.events, c.events) << '"' << c.root << '"';
  }
}

// A folder nobody may not read is reported; so is each entry of one nobody may list but not
// search (its look-ups fail), and the walk goes on.
TEST(ScruteDossier, UnlistableSubFolderIsReportedAndTheWalkGoesOn) {
  // Becoming nobody needs an effective uid of 0.
  if (geteuid() != 0) GTEST_SKIP() << "needs root (the walk runs as nobody)";
  fs::path root = testenv::makeDir("walk");
  testenv::writeFile(root / "a" / "f1", "1");
  // Mode 0700, owned by the test's user, so nobody sees "locked" as a folder but cannot open it.
  ASSERT_EQ(mkdir((root / "locked").c_str(), 0700), 0);  // root's own, closed to nobody
  testenv::writeFile(root / "locked" / "f2", "2");
  testenv::writeFile(root / "z" / "f3", "3");
  testenv::writeFile(root / "norx" / "f4", "4");
  fs::create_directory(root / "norx" / "sub");
  // Mode 0644 lets nobody list norx but not search it, so f4 fails its look-up and sub is reported
  // only as an error, never as "D:".
  ASSERT_EQ(chmod((root / "norx").c_str(), 0644), 0);

  // The lambda reports through its return value, printing what it got when the check fails.
  const int status = testenv::RunAsNobody([&] {
    Recorder r{root.string(), {}};
    TScruteDossier w;
    r.bind(w);
    w.Execute();
    // The start and end events are dropped and the rest sorted, because the order among the four
    // root folders is not fixed here.
    Events got(r.events.begin() + 1, r.events.end() - 1);
    std::sort(got.begin(), got.end());
    const std::string eacces = std::to_string(EACCES);
    const bool ok = r.events.back() == "E" &&
                    got == Events{"!:locked:" + eacces, "!:norx/sub:" + eacces, "?:norx/f4:" + eacces, "D:a",
                                  "D:locked", "D:norx", "D:z", "F:a/f1", "F:z/f3"};
    if (!ok)
      for (const auto& e : got) std::fprintf(stderr, "%s\n", e.c_str());
    return ok ? 0 : 1;
  });
  if (status == testenv::kCannotBecomeNobody) GTEST_SKIP() << "this process cannot become nobody here";
  EXPECT_EQ(status, 0);
}

// Each folder is opened relative to its parent, so a path longer than the system takes is
// walked to its end; the run's path rule decides what to do with such paths.
TEST(ScruteDossier, FoldersPastThePathLengthLimitAreWalked) {
  fs::path root = testenv::makeDir("deep");
  const std::string level(200, 'n');
  // Each level is made and opened relative to the previous one, because the full path soon grows
  // too long for mkdir. rel ends up as 22 × 200 + 21 = 4,421 bytes.
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY);
  std::string rel;
  for (int i = 0; i < 22; ++i) {
    ASSERT_EQ(mkdirat(fd, level.c_str(), 0755), 0);
    int next = openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
    rel += (rel.empty() ? "" : "/") + level;
  }
  ASSERT_EQ(close(openat(fd, "bottom.txt", O_WRONLY | O_CREAT, 0644)), 0);
  close(fd);
  Recorder r{root.string(), {}};
  TScruteDossier w;
  r.bind(w);
  w.Execute();
  // Checked after the walk, this proves the deepest path was past PATH_MAX.
  ASSERT_GT(root.string().size() + rel.size(), static_cast<std::size_t>(PATH_MAX));
  EXPECT_EQ(std::count_if(r.events.begin(), r.events.end(), [](auto& e) { return e[0] == '!'; }), 0);
  // With one folder per level, the deepest file is the last report before "E".
  EXPECT_EQ(r.events[r.events.size() - 2], "F:" + rel + "/bottom.txt");
}

// The excluded folder is skipped wherever it shows up, under any name.
TEST(ScruteDossier, ExcludedFolderIsNeitherReportedNorEntered) {
  fs::path root = testenv::makeDir("excl");
  testenv::writeFile(root / "keep" / "f", "1");
  testenv::writeFile(root / "target" / "copied", "2");
  struct stat st {};
  ASSERT_EQ(stat((root / "target").c_str(), &st), 0);
  Recorder r{root.string(), {}};
  TScruteDossier w;
  r.bind(w);
  // The folder is matched by device and inode, not by its name, so "target" is neither reported
  // nor entered.
  w.Excluded = core::FolderId{st.st_dev, st.st_ino};
  w.Execute();
  EXPECT_EQ(r.events, (Events{"X", "D:keep", "F:keep/f", "E"}));
}

TEST(ScruteDossier, ExceptionFromHandlerClearsRunning) {
  Recorder r{chainTree(), {}};
  TScruteDossier w;
  r.bind(w);
  bool fail = true;
  w.OnDossier = [&](TScruteDossier*, const std::string&) {
    if (fail) throw std::runtime_error("handler failed");
  };
  // The exception leaves Execute, so OnFinExecute never runs. The three events are "X", a.txt and
  // b.doc; the throw comes at the first folder, d1.
  EXPECT_THROW(w.Execute(), std::runtime_error);
  EXPECT_FALSE(w.Running);
  EXPECT_EQ(r.events.size(), 3u);  // start and the two root files; no end event after an exception

  fail = false;
  r.events.clear();
  // The failed walk left nothing behind that blocks the same object.
  w.Execute();  // the next job runs normally
  EXPECT_EQ(r.events.front(), "X");
  EXPECT_EQ(r.events.back(), "E");
}

TEST(ScruteDossier, ExecuteDuringAWalkDoesNothing) {
  Recorder r{chainTree(), {}};
  TScruteDossier w;
  r.bind(w);
  w.Filtre = "a.txt";
  w.SousDossier = false;
  w.OnFichier = [&](TScruteDossier* s, const std::string& nom) {
    r.events.push_back("F:" + r.rel(nom));
    // The nested call adds no events: a single "X" and a single "E" show it returned at once.
    s->Execute();
  };
  w.Execute();
  EXPECT_EQ(r.events, (Events{"X", "F:a.txt", "D:d1", "E"}));
}

TEST(ScruteDossier, OnlyRegularFilesAndRealFolders) {
  fs::path root = testenv::makeDir("special");
  testenv::writeFile(root / "plain.txt", "p");
  ASSERT_EQ(mkfifo((root / "pipe.txt").c_str(), 0600), 0);
  fs::create_symlink(root / "plain.txt", root / "link.txt");
  fs::create_symlink(root / "missing", root / "dangling.txt");
  fs::create_directory(root / "sub");
  fs::create_directory_symlink(root, root / "sub" / "loop");  // a loop back to the root
  // A name whose bytes are not UTF-8 is still reported as written.
  const std::string bad = "bad\xff\xfe.txt";
  testenv::writeFile(root / "sub" / bad, "b");

  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sockPath = (root / "sock.txt").string();
  // The socket path must fit in sun_path, including its terminating NUL.
  ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
  std::copy(sockPath.begin(), sockPath.end(), addr.sun_path);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  // Links are never followed: skipped, or reported as links with Liens (to a folder too).
  for (bool liens : {false, true}) {
    Recorder r{root.string(), {}};
    TScruteDossier w;
    r.bind(w);
    // Without Liens, only regular files and real folders appear; pipe.txt and sock.txt are never
    // reported. With Liens, links are reported as files with CurrentIsLink set, including the loop
    // back to the root, which is not entered.
    w.Liens = liens;
    std::vector<std::string> links;
    w.OnFichier = [&](TScruteDossier* s, const std::string& nom) {
      r.events.push_back("F:" + r.rel(nom));
      if (s->CurrentIsLink) links.push_back(r.rel(nom));
      // The folder of the entry is held open under its name.
      struct stat st {};
      // CurrentFolderFd and CurrentName let a handler reach the entry relative to its open folder,
      // without following a link.
      EXPECT_EQ(fstatat(s->CurrentFolderFd, s->CurrentName.c_str(), &st, AT_SYMLINK_NOFOLLOW), 0) << nom;
    };
    w.Execute();
    Events got(r.events.begin() + 1, r.events.end() - 1);
    std::sort(got.begin(), got.end());
    std::sort(links.begin(), links.end());
    if (liens) {
      EXPECT_EQ(got, (Events{"D:sub", "F:dangling.txt", "F:link.txt", "F:plain.txt", "F:sub/" + bad, "F:sub/loop"}));
      EXPECT_EQ(links, (Events{"dangling.txt", "link.txt", "sub/loop"}));
    } else {
      EXPECT_EQ(got, (Events{"D:sub", "F:plain.txt", "F:sub/" + bad}));
    }
  }
  close(sock);
}

TEST(ScruteDossier, CurrentFieldsOfTheLastFile) {
  // UTC fixes the local time from which CurrentTime's DOS form is built.
  setenv("TZ", "UTC", 1);
  tzset();
  fs::path root = testenv::makeDir("big");
  fs::path big = root / "big.bin";
  testenv::writeFile(big, "");
  // 5 GiB needs more than 32 bits, so this checks that CurrentSize keeps the full value.
  fs::resize_file(big, 5368709120ull);  // sparse 5 GiB
  // UTIME_OMIT leaves the access time alone; only the modification time is set.
  timespec times[2] = {{0, UTIME_OMIT}, {1236254707, 987654321}};  // 2009-03-05 12:05:07.987654321 UTC
  ASSERT_EQ(utimensat(AT_FDCWD, big.c_str(), times, 0), 0);

  TScruteDossier w;
  w.Dossier = root.string();
  w.OnFichier = [](TScruteDossier*, const std::string&) {};
  w.Execute();
  EXPECT_EQ(w.CurrentFile, big.string());
  EXPECT_EQ(w.CurrentSize, 5368709120ll);
  EXPECT_EQ(w.CurrentMTime, 1236254707);
  EXPECT_EQ(w.CurrentMTimeNs, 987654321);
  // 2009-03-05 12:05:06 (even seconds) in the DOS form
  const std::uint32_t dos = ((2009u - 1980) << 25) | (3u << 21) | (5u << 16) | (12u << 11) | (5u << 5) | 3u;
  EXPECT_EQ(static_cast<std::uint32_t>(w.CurrentTime), dos);
  // Restores the environment for later tests.
  unsetenv("TZ");
  tzset();
}

TEST(ScruteDossier, PumpIsThrottledAndCanStopTheWalk) {
  fs::path root = testenv::makeDir("many");
  for (int i = 0; i < 200; ++i) testenv::writeFile(root / ("f" + std::to_string(i)), "");

  TScruteDossier w;
  w.Dossier = root.string();
  int files = 0, pumps = 0;
  w.OnFichier = [&](TScruteDossier*, const std::string&) { ++files; };
  w.Pump = [&] { ++pumps; };
  // With an hour's interval, 200 files finish with no pump at all, so pumping is timed, not per
  // entry.
  w.PumpInterval = std::chrono::hours(1);
  w.Execute();
  EXPECT_EQ(files, 200);
  EXPECT_EQ(pumps, 0);  // never per entry

  // A stop request handled in the pump (a stop button) ends the walk.
  files = 0;
  // Each file takes 10 ms against a 5 ms interval, so a pump falls due at once.
  w.PumpInterval = std::chrono::milliseconds(5);
  w.OnFichier = [&](TScruteDossier*, const std::string&) {
    ++files;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  w.Pump = [&] {
    ++pumps;
    w.Stop = true;
  };
  w.Execute();
  // The walk ends at the first pump that sets Stop; no second pump runs.
  EXPECT_EQ(pumps, 1);
  // Under load the first pump may come before the first report; either way the walk ends there.
  EXPECT_LE(files, 1);
}

TEST(ScruteDossier, SystemRootSkipsPseudoFileSystems) {
  if (!fs::exists("/proc/self")) GTEST_SKIP() << "no /proc mounted";
  std::vector<std::string> folders, files;
  TScruteDossier w;
  w.Dossier = "/";
  // Depth 0 lists only the top-level folders of "/". /proc and /sys are left out, while ordinary
  // folders such as /etc are kept.
  w.MaxPenetration = 0;
  w.OnDossier = [&](TScruteDossier*, const std::string& nom) { folders.push_back(nom); };
  w.OnFichier = [&](TScruteDossier*, const std::string& nom) { files.push_back(nom); };
  w.Execute();
  EXPECT_NE(std::find(folders.begin(), folders.end(), "/etc"), folders.end());
  EXPECT_EQ(std::find(folders.begin(), folders.end(), "/proc"), folders.end());
  if (fs::exists("/sys/kernel")) {
    EXPECT_EQ(std::find(folders.begin(), folders.end(), "/sys"), folders.end());
  }
  for (const auto& f : files) {
    // Joining with "/" must give "/etc", not "//etc".
    EXPECT_TRUE(f.size() > 1 && f[0] == '/' && f[1] != '/') << f;  // one "/" after the root
  }
}

}  // namespace

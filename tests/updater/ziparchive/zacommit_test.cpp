// The commit: what it writes, and what a cancel or a failing stream leaves behind.
#include <gtest/gtest.h>

#include <functional>
#include <vector>
#include <string>

#include "tests/updater/ziparchive/zipwritekit.h"

using namespace zipwritekit;

namespace {

// Builds a repeatable text of exactly n bytes from seed, so every run and every case compares
// against the same data. The seed is scrambled by a multiply and offset by one, so seed 0 still
// starts from x = 1. A linear congruential step then yields each line.
std::string sample(size_t n, int seed) {
  std::string s;
  s.reserve(n);
  uint32_t x = uint32_t(seed) * 2654435761u + 1;
  while (s.size() < n) {
    x = x * 1103515245u + 12345u;
    // Each step appends "line N alpha" or "line N beta", where N is x % 1000 and bit 8 of x picks
    // the word.
    s += "line " + std::to_string(x % 1000) + (x & 0x100 ? " alpha\n" : " beta\n");
  }
  // The last line usually overshoots n; cutting it mid-line keeps the size exact.
  s.resize(n);
  return s;
}

// a.txt is first and d.txt last. b.txt is large, so rewriting it, or moving what follows it, takes
// many writes that a fault can land in.
const std::vector<std::pair<std::string, std::string>> kBase = {
    {"a.txt", "first entry\n"}, {"b.txt", sample(300000, 1)}, {"c.txt", sample(20000, 2)}, {"d.txt", "last\n"}};

// A fresh copy of kBase in the Contents form that ReadBack results are compared with; the cases
// change it freely.
Contents baseContents() { return Contents(kBase.begin(), kBase.end()); }

// Hands each case's change both the archiver, to add entries or set handlers, and the wrapped
// archive stream, to arm a write failure.
struct CommitRun {
  TestArchiver& zip;
  FailingStream& archive;
};

// One case: the changes made inside the update, the event handlers, and what must hold after.
struct FaultCase {
  const char* name;
  std::function<void(CommitRun&)> change;
  bool identical;            // the archive's bytes are as before
  int thrownCode;            // code of the exception from EndUpdate, 0 for none
  int journals;              // tails copied into the journal beside the archive (-1: any)
  Contents expected;         // contents afterwards when not identical
};

// Fires f at the start of the file progress of the entry called name.
void atEntryStart(TestArchiver& zip, const std::string& name, std::function<void(bool&)> f) {
  // This replaces any OnFileProgress handler set before, so a case gets only one progress handler.
  // The callback receives cancel, so it may cancel or only arm a fault.
  zip.OnFileProgress = [name, f](TZABaseArchiver*, const std::string& file, double, TZAProcessOperation,
                                 TZAProgressPhase phase, bool& cancel) {
    if (phase == ppStart && file == name) f(cancel);
  };
}

}  // namespace

TEST(ZipCommit, FaultTableLeavesAReadableArchive) {
  // Expected contents for the cases whose archive does change: changedB for the retry, appended
  // for the pure append, firstChanged for a change to the first entry.
  Contents changedB = baseContents();
  changedB["b.txt"] = sample(250000, 7);
  Contents appended = baseContents();
  appended["e.txt"] = "appended\n";
  Contents firstChanged = baseContents();
  firstChanged["a.txt"] = "new first\n";

  const std::vector<FaultCase> cases = {
      {"no change writes nothing", [](CommitRun&) {}, true, 0, 0, {}},
      {"append only copies only the directory", [](CommitRun& r) { AddText(r.zip, "e.txt", "appended\n"); }, false, 0, 1,
       appended},
      {"a change of the first entry moves the whole tail",
       [](CommitRun& r) { AddText(r.zip, "a.txt", "new first\n"); }, false, 0, 1, firstChanged},
      {"cancel at the start",
       [](CommitRun& r) {
         // cancel is true only in the start phase, so the commit stops before anything is moved:
         // no journal and no exception.
         r.zip.OnOverallProgress = [](TZABaseArchiver*, double, TZAProcessOperation, TZAProgressPhase phase,
                                      bool& cancel) { cancel = phase == ppStart; };
         AddText(r.zip, "b.txt", sample(250000, 7));
       },
       true, 0, 0, {}},
      {"cancel in the middle",
       [](CommitRun& r) {
         AddText(r.zip, "b.txt", sample(250000, 7));
         AddText(r.zip, "e.txt", "appended\n");
         // e.txt comes after b.txt, so the cancel lands after b.txt's new bytes are written and
         // the old tail must be put back from the journal.
         atEntryStart(r.zip, "e.txt", [](bool& cancel) { cancel = true; });
       },
       true, 0, 1, {}},
      {"the tail copy fails",
       [](CommitRun& r) {
         // The tail copy fails after 5000 bytes. The case expects code 46 and one journal, yet the
         // archive's bytes must come back identical.
         r.zip.TempFailAfter = 5000;
         AddText(r.zip, "b.txt", sample(250000, 7));
       },
       true, 46, 1, {}},
      {"an entry fails and the failure event aborts",
       [](CommitRun& r) {
         AddText(r.zip, "b.txt", sample(250000, 7));
         // Arm(1000) makes the archive stream fail 1000 bytes into b.txt's rewrite.
         atEntryStart(r.zip, "b.txt", [&r](bool&) { r.archive.Arm(1000); });
         r.zip.OnProcessFileFailure = [](TZABaseArchiver*, const std::string&, TZAProcessOperation, int32_t code,
                                         int32_t, const std::string&, TZAAction& action) {
           EXPECT_TRUE(code == 34 || code == 46) << code;  // a short write while compressing, or of the header
           // Aborting from the failure event ends the commit with no exception (thrownCode 0) and
           // restores the old bytes.
           action = fxaAbort;
         };
       },
       true, 0, 1, {}},
      {"a failed new entry is dropped and a failed refresh keeps its old bytes",
       [](CommitRun& r) {
         AddText(r.zip, "b.txt", sample(250000, 7));
         AddText(r.zip, "e.txt", "appended\n");
         r.zip.OnFileProgress = [&r](TZABaseArchiver*, const std::string& file, double, TZAProcessOperation,
                                     TZAProgressPhase phase, bool&) {
           // Both changed entries fail 40 bytes in. With fxaIgnore the new e.txt is dropped and
           // b.txt keeps its old data, so the contents equal the base even though the bytes moved.
           if (phase == ppStart && (file == "b.txt" || file == "e.txt")) r.archive.Arm(40);
         };
         r.zip.OnProcessFileFailure = [](TZABaseArchiver*, const std::string&, TZAProcessOperation, int32_t,
                                         int32_t, const std::string&, TZAAction& action) { action = fxaIgnore; };
       },
       false, 0, 1, baseContents()},
      {"the directory write fails",
       [](CommitRun& r) {
         AddText(r.zip, "b.txt", sample(250000, 7));
         r.zip.OnFileProgress = [&r](TZABaseArchiver*, const std::string& file, double, TZAProcessOperation,
                                     TZAProgressPhase phase, bool&) {
           // Armed at the end of the last changed entry, so the failure falls on the directory
           // write that follows it.
           if (phase == ppEnd && file == "b.txt") r.archive.Arm(10);
         };
       },
       true, 46, 1, {}},
      {"the directory write of an append fails",
       [](CommitRun& r) {
         AddText(r.zip, "e.txt", "appended\n");
         r.zip.OnFileProgress = [&r](TZABaseArchiver*, const std::string&, double, TZAProcessOperation,
                                     TZAProgressPhase phase, bool&) {
           // Only e.txt is processed, so its end phase arms the failure for the directory write of
           // the append.
           if (phase == ppEnd) r.archive.Arm(10);
         };
       },
       true, 46, 1, {}},
      {"a retry after a failed entry writes it whole",
       [](CommitRun& r) {
         AddText(r.zip, "b.txt", sample(250000, 7));
         atEntryStart(r.zip, "b.txt", [&r](bool&) { r.archive.Arm(1000); });
         r.zip.OnProcessFileFailure = [&r](TZABaseArchiver*, const std::string&, TZAProcessOperation, int32_t,
                                           int32_t, const std::string&, TZAAction& action) {
           action = fxaRetry;
           // Clearing the progress handler stops the retried attempt from re-arming the fault;
           // without this, each retry would fail the same way.
           r.zip.OnFileProgress = nullptr;
         };
       },
       false, 0, 1, changedB},
  };

  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The case's index in the table names its own folder, so no case sees another's files.
    const fs::path path = testenv::makeDir(std::to_string(&c - cases.data())) / "arc.zip";
    MakeArchive(path, kBase);
    const std::string before = testenv::readFile(path);
    // A separate temporary folder per case lets the check after the scope see only this case's
    // leftovers.
    const fs::path temp = testenv::makeDir(std::to_string(&c - cases.data()) + "-temp");
    int thrown = 0;
    {
      // The archiver lives only in this block, so it is destroyed and the file is closed before
      // the on-disk checks below.
      TestArchiver zip;
      zip.FileName = path.string();
      zip.TempDir = temp.string();
      zip.OpenArchive();
      // The stream is wrapped after the open and before BeginUpdate, so every write of the commit
      // goes through it.
      CommitRun run{zip, zip.WrapArchiveStream()};
      zip.BeginUpdate();
      c.change(run);
      try {
        zip.EndUpdate();
      } catch (const EZAException& e) {
        // Only the code is kept; it is compared after the archiver is gone.
        thrown = e.NativeError;
      }
      // A journals value of -1 skips this count.
      if (c.journals >= 0) {
        EXPECT_EQ(zip.Journals, c.journals);
      }
      // In every case the tail must go to the journal beside the archive, never to the temporary
      // folder.
      EXPECT_EQ(zip.TempFiles, 0) << "the tail went to the temporary folder";
      // Only the no-change case, picked by its name, must write zero bytes.
      if (c.identical && c.thrownCode == 0 && std::string(c.name) == "no change writes nothing") {
        EXPECT_EQ(run.archive.Written, 0);
      }
      // The directory in memory describes the archive as it now stands.
      if (c.identical) {
        // Even after a failure or a cancel, the restored archiver must still list the base
        // entries.
        EXPECT_EQ(ReadBack(zip), baseContents());
      }
      EXPECT_NO_THROW(zip.CloseArchive());
    }
    EXPECT_EQ(thrown, c.thrownCode);
    EXPECT_TRUE(TempFilesIn(temp).empty()) << "a temporary file outlived the commit";
    EXPECT_FALSE(JournalLeft(path)) << "the journal outlived the commit";
    if (c.identical) {
      // Compared byte for byte, not only by contents.
      EXPECT_TRUE(testenv::readFile(path) == before) << "the archive changed";
    } else {
      EXPECT_EQ(ReadBack(path), c.expected);
      // Outside tools must also read the committed archive.
      PeersAccept(path);
    }
  }
}

TEST(ZipCommit, AFailedRestoreKeepsTheOldTailInTheJournalAndTheNextOpenPutsItBack) {
  const fs::path path = testenv::testRoot() / "arc.zip";
  MakeArchive(path, kBase);
  const std::string before = testenv::readFile(path);
  const fs::path temp = testenv::makeDir("temp");
  std::string message;
  {
    TestArchiver zip;
    zip.FileName = path.string();
    zip.TempDir = temp.string();
    zip.OpenArchive();
    FailingStream& archive = zip.WrapArchiveStream();
    zip.BeginUpdate();
    AddText(zip, "b.txt", sample(250000, 7));
    AddText(zip, "e.txt", "appended\n");
    // Cancel during the second entry; the restore then fails after 50 bytes.
    atEntryStart(zip, "e.txt", [&archive](bool& cancel) {
      cancel = true;
      // Arming inside the cancel makes the restore that the cancel starts fail after 50 bytes.
      archive.Arm(50);
    });
    try {
      zip.EndUpdate();
      ADD_FAILURE() << "a failed restore must be reported";
    } catch (const EZAException& e) {
      message = e.Message();
      EXPECT_EQ(e.NativeError, 46);
    }
    // The archive is cut where b.txt began, so only the entry before it stays readable in memory.
    EXPECT_EQ(ReadBack(zip), (Contents{{"a.txt", "first entry\n"}}));
  }
  EXPECT_TRUE(TempFilesIn(temp).empty());
  ASSERT_TRUE(JournalLeft(path));
  // The error message must name the journal file that still holds the old tail.
  EXPECT_NE(message.find(TZACommitJournal::NameFor(path.string())), std::string::npos) << message;
  // Meanwhile the head of the archive reads; the next open puts the old archive back whole.
  PeersAccept(path);
  EXPECT_EQ(ReadBack(path), baseContents());
  EXPECT_FALSE(JournalLeft(path));
  EXPECT_TRUE(testenv::readFile(path) == before);
}

TEST(ZipCommit, CloseReportsAFailedCommit) {
  const fs::path path = testenv::testRoot() / "arc.zip";
  MakeArchive(path, kBase);
  const std::string before = testenv::readFile(path);
  TestArchiver zip;
  zip.FileName = path.string();
  zip.TempDir = testenv::makeDir("temp").string();
  zip.OpenArchive();
  FailingStream& archive = zip.WrapArchiveStream();
  zip.BeginUpdate();
  AddText(zip, "e.txt", "appended\n");
  zip.OnFileProgress = [&archive](TZABaseArchiver*, const std::string&, double, TZAProcessOperation,
                                  TZAProgressPhase phase, bool&) {
    if (phase == ppEnd) archive.Arm(10);
  };
  try {
    // An update still pending is committed by the close, and its failure must reach the caller as
    // an exception.
    zip.CloseArchive();
    ADD_FAILURE() << "the close swallowed the failed commit";
  } catch (const EZAException& e) {
    EXPECT_EQ(e.NativeError, 46);
  }
  // Even though the close threw, the archiver ends inactive and the file keeps its old bytes.
  EXPECT_FALSE(zip.Active());
  EXPECT_TRUE(testenv::readFile(path) == before);
}

// The cut lies where the old directory was found, not where its record says: a stub put in
// front of an archive, or an archive without end record whose directory was rebuilt.
TEST(ZipCommit, AppendsCutWhereTheDirectoryWasFound) {
  const fs::path dir = testenv::testRoot();
  MakeArchive(dir / "plain.zip", kBase);
  const std::string plain = testenv::readFile(dir / "plain.zip");
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"stub put in front", std::string(5000, 'M') + plain},
      {"no end record", plain.substr(0, plain.size() - 22)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = testenv::writeFile(testenv::makeDir(c.name) / "arc.zip", c.bytes);
    Update(path, [](TZipArchiver& zip) { AddText(zip, "e.txt", "appended\n"); });
    // The first 5000 bytes, which are either the stub or the start of the entries, must stay where
    // they were: the append writes only after the directory that was found.
    EXPECT_EQ(testenv::readFile(path).substr(0, 5000), c.bytes.substr(0, 5000)) << "the head moved";
    Contents expected = baseContents();
    expected["e.txt"] = "appended\n";
    EXPECT_EQ(ReadBack(path), expected);
    EXPECT_EQ(PythonReads(path), expected);
    std::string out;
    // unzip -tq tests every entry and exits with 0 only when all of them pass.
    EXPECT_EQ(peertools::Run("unzip -tq " + peertools::Quote(path.string()), out), 0) << out;
  }
}

// A directory that lists its entries in another order than the file holds them (some writers
// do): every change is made to the entry it names, the others keep their data, and peers
// read the result.
TEST(ZipCommit, ADirectoryInAnotherOrderThanTheFileKeepsEveryEntry) {
  const fs::path dir = testenv::testRoot();
  MakeArchive(dir / "plain.zip", kBase);
  std::string bytes = testenv::readFile(dir / "plain.zip");
  // The end record (no comment) gives where the directory is; its records go in reverse.
  const size_t end = bytes.size() - 22;
  // ZIP fields are little-endian; these read 16- and 32-bit values at a byte offset.
  auto u16 = [&](size_t at) { return size_t(uint8_t(bytes[at])) | size_t(uint8_t(bytes[at + 1])) << 8; };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  ASSERT_EQ(u32(end), 0x06054b50u);
  // In the end record, offset 16 holds where the directory starts and offset 12 holds its size.
  const size_t start = u32(end + 16), size = u32(end + 12);
  std::vector<std::string> records;
  for (size_t at = start; at < start + size;) {
    // A directory record is 46 fixed bytes, followed by the name, the extra field and the comment,
    // whose lengths are stored at 28, 30 and 32.
    const size_t length = 46 + u16(at + 28) + u16(at + 30) + u16(at + 32);
    records.push_back(bytes.substr(at, length));
    at += length;
  }
  ASSERT_EQ(records.size(), kBase.size());
  std::string reversed;
  for (auto it = records.rbegin(); it != records.rend(); ++it) reversed += *it;
  // The reversed records have the same total size, so the end record's offset and size stay valid.
  bytes.replace(start, size, reversed);
  struct Case {
    const char* name;
    std::function<void(TZipArchiver&)> change;
    Contents expected;
  };
  Contents deleted = baseContents(), renamed = baseContents(), added = baseContents();
  deleted.erase("a.txt");
  renamed["z.txt"] = renamed["a.txt"];
  renamed.erase("a.txt");
  added["e.txt"] = "appended\n";
  added["c.txt"] = "new c\n";
  // After the reversal a.txt is first in the file but last in the directory, so each case touches
  // an entry whose file position and directory position disagree.
  const Case cases[] = {
      {"delete the first in the file", [](TZipArchiver& zip) { zip.DeleteFiles("a.txt"); }, deleted},
      {"rename the first in the file", [](TZipArchiver& zip) { zip.RenameFile("a.txt", "z.txt"); }, renamed},
      {"replace one and add one",
       [](TZipArchiver& zip) {
         AddText(zip, "c.txt", "new c\n");
         AddText(zip, "e.txt", "appended\n");
       },
       added},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = testenv::writeFile(testenv::makeDir(c.name) / "arc.zip", bytes);
    Update(path, c.change);
    EXPECT_EQ(ReadBack(path), c.expected);
    EXPECT_EQ(PythonReads(path), c.expected);
    std::string out;
    EXPECT_EQ(peertools::Run("unzip -tq " + peertools::Quote(path.string()), out), 0) << out;
  }
}

// What zatool says when an add meets a full disk, and when a change meets an archive cut
// short: the code whose text fits (46, a write error; 35, a damaged archive), and the entry
// count of what was committed.
TEST(ZipCommit, FailuresSayWhatHappened) {
  const std::string zatool = std::string(QUILLOMET_BINARY_DIR) + "/bin/zatool";
  // The test is skipped, not failed, when the tool has not been built.
  if (!fs::exists(zatool)) GTEST_SKIP() << "zatool is not built";
  const fs::path root = testenv::testRoot();
  auto q = [](const fs::path& p) { return peertools::Quote(p.string()); };
  std::string out;
  // Mounting a tmpfs needs root, so this half runs only as root.
  if (::geteuid() == 0) {
    SCOPED_TRACE("a full disk");
    const fs::path disk = testenv::makeDir("plein");
    // A 256 KiB disk cannot hold the 1 MiB file added below.
    ASSERT_EQ(peertools::Run("mount -t tmpfs -o size=256k tmpfs " + q(disk), out), 0) << out;
    const fs::path archive = disk / "a.zip";
    MakeArchive(archive, {{"a.txt", "first entry\n"}});
    std::string big(1 << 20, '\0');
    uint32_t x = 5;
    // Filled from the high byte of a congruential step rather than left zero, which would compress
    // to almost nothing and might fit.
    for (char& c : big) c = char((x = x * 1103515245u + 12345u) >> 24);
    testenv::writeFile(root / "gros.bin", big);
    // TMPDIR points at the test root, off the small disk, so the failure comes from the archive's
    // own writes.
    const int status = peertools::Run("cd " + q(root) + " && TMPDIR=" + q(root) + " " + peertools::Quote(zatool) +
                                          " add " + q(archive) + " gros.bin",
                                      out);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("00046"), std::string::npos) << out;
    EXPECT_EQ(out.find("00034"), std::string::npos) << out;
    // The tool must report the single entry that the archive still holds after the failure.
    EXPECT_NE(out.find("\n1 entries"), std::string::npos) << out;
    EXPECT_EQ(ReadBack(archive), (Contents{{"a.txt", "first entry\n"}}));
    // The disk is unmounted whatever the checks above found.
    peertools::Run("umount " + q(disk), out);
  }
  {
    SCOPED_TRACE("an archive cut in its third entry");
    const fs::path archive = root / "coupee.zip";
    MakeArchive(archive, kBase);
    const std::string bytes = testenv::readFile(archive);
    // Cut 1000 bytes into c.txt's data: the rebuilt directory holds a, b and a cut c.
    const size_t c = bytes.rfind(std::string("PK\x03\x04", 4), bytes.find("c.txt"));
    ASSERT_NE(c, std::string::npos);
    // Keeps the 30-byte local header, the 5-byte name and 1000 bytes of data.
    testenv::writeFile(archive, bytes.substr(0, c + 30 + 5 + 1000));
    // The change must fail with 35, a damaged archive, and not write over it.
    EXPECT_EQ(peertools::Run(peertools::Quote(zatool) + " rename " + q(archive) + " d.txt e.txt", out), 1) << out;
    EXPECT_NE(out.find("00035"), std::string::npos) << out;
    EXPECT_EQ(peertools::Run(peertools::Quote(zatool) + " list " + q(archive), out), 0) << out;
    // Listing still works, and flags only the entry that was cut.
    EXPECT_NE(out.find("c.txt: cut short"), std::string::npos) << out;
    EXPECT_EQ(out.find("a.txt: cut short"), std::string::npos) << out;
  }
}

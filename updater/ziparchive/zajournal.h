#pragma once
// The commit's journal: the old tail of an archive, kept in a file beside it from before the
// archive is cut until its new directory is on the disk. A commit cut short (a kill, a crash)
// is undone from it the next time the engine opens the archive.
//
// The journal is named after the archive's real file (links resolved); one left beside a link
// by an older build is found too. It is deleted only when the archive shows that it is no
// longer needed: the archive ends with the directory and end record that the journal recorded
// before they were written (the finished commit), or it is the old archive untouched. An
// archive that is cut, whose bytes in front of the cut are those recorded and whose bytes
// after it start as a commit writes them, gets the old tail back, wherever the file lives now
// (its device, inode and birth time only say that it is the same file). A whole archive of
// its own sets the journal aside under a new name. A journal that fails the trust checks (a
// plain file of one link, owned by the archive's owner or root, writable by no one else) is
// never applied nor deleted; a file that is no journal of this engine is never touched. Any
// other case keeps the journal and refuses the archive (code 36, the journal named).
//
// Layout: a 128-byte header (TZAJournalHeader, CRC-32 at its end), then the tail's bytes. The
// archive is only cut once the journal is sealed (state 1) and flushed. The commit holds its
// TZAArchiveLock on the archive, and a write lock on the journal.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "updater/ziparchive/zastreams.h"

namespace ziparchive {

class TZABaseArchiver;
class TZAArchiveLock;

struct TZAJournalHeader {
  static constexpr int64_t kSize = 128;
  // 0: being written; 1: sealed (the tail is whole); 2: sealed, and the new end is recorded.
  uint32_t State = 0;
  uint64_t Device = 0, Inode = 0;
  bool HasBirth = false;  // the file system tells birth times
  int64_t BirthSec = 0;
  uint32_t BirthNsec = 0;
  int64_t Cut = 0, TailLength = 0;
  std::array<uint8_t, 32> HeadHash{};  // SHA-256 of the samples in front of the cut
  // The archive may be its head closed by a directory of its own at the cut (a failed
  // restore): that whole archive is still to be undone.
  bool HeadOnly = false;
  // State 2: the size of the new archive, and its last EndLength bytes (the Zip64 records,
  // the end record and the comment), hashed.
  int64_t NewSize = 0;
  uint32_t EndLength = 0;
  std::array<uint8_t, 12> EndHash{};

  void Encode(uint8_t* raw) const;  // kSize bytes
  // False for what is no whole header of this engine (other magic, short, torn).
  bool Decode(const uint8_t* raw, int64_t length);
};

class TZACommitJournal {
 public:
  // The journal of an archive: the name of its real file followed by ".journal".
  static std::string NameFor(const std::string& archive);

  // The journal of a commit that cuts the locked archive at cut. None when no journal can be
  // kept beside the archive (a folder without create rights, a name too long, any file under
  // its name that is no journal of this archive, a file system without locks, an archive of
  // another user): the commit then keeps the tail elsewhere. Code 36 when a journal of this
  // engine stands there (another commit's, or one the next open has to look at); 19 or 46
  // when it cannot be written.
  static std::unique_ptr<TZACommitJournal> Begin(const TZAArchiveLock& archive, int64_t cut,
                                                 const TZABaseArchiver* owner);
  // Closes the journal; one never sealed is removed.
  ~TZACommitJournal();
  TZACommitJournal(const TZACommitJournal&) = delete;
  TZACommitJournal& operator=(const TZACommitJournal&) = delete;

  // A stream over the tail's bytes (position 0 is the archive's cut position).
  TZAStream* NewTailStream();
  // Flushes the tail and marks it whole: from here on the next open puts the old archive back.
  void Seal(int64_t tailLength);
  bool Sealed() const { return sealed_; }
  // Before the directory is written: the new archive's size and its last bytes, flushed. The
  // next open takes an archive that ends so for the finished commit.
  void RecordNewEnd(int64_t newSize, const std::vector<uint8_t>& end);
  // Before a failed restore closes the head of the archive with a directory of its own at the
  // cut: that archive is still put back whole at the next open. False when it cannot be
  // recorded (the head must then stay without a directory).
  bool MarkHeadOnly();
  // The new archive is on the disk and checked: the journal goes (one that stays is known
  // for done at the next open).
  void Remove();
  // Leaves the journal as it is, sealed, for the next open.
  void Keep();
  const std::string& Name() const { return name_; }

  // At the open of an archive, before it is read: acts on the journal beside it as the
  // archive proves (see above). Waits a few seconds for a commit that holds the archive, then
  // code 36. Code 36 too, naming the journal, when the archive is cut and its journal cannot
  // put it back; code 48 when it can but the archive cannot be written (a read-only folder or
  // medium); code 46 when the old tail cannot be written back (the journal then stays).
  // A journal set aside is named in note.
  static void Recover(const std::string& archive, const TZABaseArchiver* owner, std::string& note);
  // What stands under the journal names of the archive (changes when a journal comes or goes).
  static std::string StateOfNames(const std::string& archive);

  // Called at each step of a commit, of a recovery and of an open that may write, with the
  // step's name (for tests that stop a process at a chosen step); none by default.
  static void (*StepHook)(const char* step);
  static void Step(const char* step) {
    if (StepHook != nullptr) StepHook(step);
  }

 private:
  TZACommitJournal(std::string name, int fd, const TZAJournalHeader& header, const TZABaseArchiver* owner);
  std::string name_;
  const TZABaseArchiver* owner_ = nullptr;
  int fd_ = -1;
  TZAJournalHeader header_;
  bool sealed_ = false;
  bool removed_ = false;
};

}  // namespace ziparchive

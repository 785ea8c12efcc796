#pragma once
// The temp files a run's copies make, on record in a file of the data folder from before each
// one exists until it is renamed or removed, so that the run after a killed one removes those
// it left, and no other file.
#include <cstddef>
#include <string>
#include <vector>
#include <sys/types.h>

#include "platform/filecopy.h"

namespace core {

class TempRecord : public platform::TempNotes {
 public:
  TempRecord() = default;
  ~TempRecord() override;
  TempRecord(const TempRecord&) = delete;
  TempRecord& operator=(const TempRecord&) = delete;

  // Removes the temp files named by the records at `path` and `path.1`, `path.2`... that no
  // live run holds (what killed runs left), then those records; each temp is reached from "/"
  // one folder at a time, never through a link. Those on a volume not mounted now (their folder
  // is missing, or they are not there and their folder is on another device than the one the
  // run wrote on) stay on one record for a later run.
  static void RemoveLeftovers(const std::string& path);

  // Removes what killed runs left (a walk of ours cut short included), then starts a record
  // at `path`, or at the first of `path.1`, `path.2`... that no other live run holds; the run
  // holds it locked until End ("" keeps none).
  void Start(std::string path);
  // The folder of the temps that follow, resolved once for each `key`.
  void Folder(int dirfd, const std::string& key);
  // The record's line for the temp noted last.
  const std::string& Last() const { return last_; }
  // A temp renamed over its target (or removed) is off the record (a line that says so goes
  // with the next temp noted).
  void Done(const std::string& entry);
  // Every temp is renamed or removed: the record goes.
  void End();

  void Noting(int dirfd, const std::string& name) override;
  void Gone(int dirfd, const std::string& name) override;

 private:
  std::string EntryFor(int dirfd, const std::string& name);
  void Rewrite();

  std::string path_;
  int fd_ = -1;
  int folderFd_ = -1;
  std::string folderKey_, folderPath_;
  dev_t folderDevice_ = 0;
  struct Live {
    std::string path;
    std::string line;  // as on the record
  };
  std::vector<Live> live_;  // noted and not yet done
  std::size_t lines_ = 0;          // written to the record since it was last rewritten
  std::string last_;
  std::string done_;  // lines of temps done, written with the next line noted
};

}  // namespace core

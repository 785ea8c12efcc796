#pragma once
// Whether one source file is copied over its target, and the free-space bookkeeping of a
// removable target. Pure: the caller reads the files and does the copy.
#include <cstdint>

namespace core {

struct FileFacts {
  bool exists = false;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;     // last-write time, seconds since 1970
  std::int32_t mtimeNs = 0;   // and its nanoseconds
  bool timeKnown = true;      // false: the time could not be read at all
};

// An existing file of that size and last-write time.
inline FileFacts FactsOf(std::int64_t size, std::int64_t mtime, std::int64_t mtimeNs) {
  return FileFacts{true, static_cast<std::uint64_t>(size), mtime, static_cast<std::int32_t>(mtimeNs), true};
}

// Steps in which file systems keep times, in nanoseconds, finest first; a FAT volume keeps
// two seconds.
inline constexpr std::int64_t kTimeSteps[] = {1, 100, 1000, 1000000, 10000000, 1000000000, 2000000000};
inline constexpr std::int64_t kCoarsestTimeStep = 2000000000;

struct CopyQuestion {
  FileFacts source;
  FileFacts target;
  bool overwrite = false;      // replace existing targets whatever their dates
  bool removable = false;      // target on a removable, CD-ROM or RAM-disk drive
  std::int64_t freeSpaceLeft = 0;  // bytes, meaningful only on a removable target
  std::int64_t targetStep = 1;     // ns: the step in which the target's file system keeps times
};

enum class CopyAction { Skip, Copy, NoSpace };

struct CopyAnswer {
  CopyAction action = CopyAction::Skip;
  bool counted = false;  // takes the next row number ("N°" of the last-run list)
  std::int64_t freeSpaceLeft = 0;
  bool operator==(const CopyAnswer&) const = default;
};

// The source's time against the target's.
enum class TimeOrder { Older, Same, Newer };

// Times less than one step of the target's file system apart are the same time (the copy
// holds the source's time cut or rounded to that step). A time that could not be read makes
// them differ: Newer, so that the copy is made again.
TimeOrder CompareTimes(const FileFacts& source, const FileFacts& target, std::int64_t targetStep);

// Whether CompareTimes depends on the target's step: the times differ, by less than the
// coarsest step.
bool TimesNeedStep(const FileFacts& source, const FileFacts& target);

// The step a file system keeps, from a time set on one of its files and the time read back:
// the coarsest step the read-back time is a multiple of and lies within; 0 when none fits.
std::int64_t TimeStepFrom(std::int64_t setSec, std::int32_t setNs, std::int64_t gotSec, std::int32_t gotNs);

// The decision: a newer source is copied, so is one of the same time and another size (a
// damaged copy); a target newer than its source stays unless overwrite mode is on. An existing
// target is never removed first: in overwrite mode it is booked as absent (the whole source
// size must fit) and only replaced once the new copy is complete.
CopyAnswer DecideCopy(const CopyQuestion& q);

}  // namespace core

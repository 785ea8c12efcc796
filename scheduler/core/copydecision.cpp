/*
 * Decides whether a source file is copied over its target by comparing last-write times at the
 * step the target file system keeps, then books the source size against a removable target's free
 * space. Difference and Apart give source minus target in nanoseconds, and every function here
 * builds on them.
 */
#include "scheduler/core/copydecision.h"

#include <iterator>

namespace core {
namespace {

constexpr std::int64_t kNsPerSecond = 1000000000;

// b - a in nanoseconds, saturated well beyond any step.
std::int64_t Difference(std::int64_t aSec, std::int32_t aNs, std::int64_t bSec, std::int32_t bNs) {
  // Clamping the seconds keeps sec * kNsPerSecond from overflowing; a clamped gap still far
  // exceeds the 2 s coarsest step, so the order it gives is unchanged.
  constexpr std::int64_t kFar = 1000000;  // seconds: far beyond the coarsest step
  const std::int64_t sec = bSec - aSec;
  if (sec > kFar) return kFar * kNsPerSecond;
  if (sec < -kFar) return -kFar * kNsPerSecond;
  return sec * kNsPerSecond + (bNs - aNs);
}

std::int64_t Apart(const FileFacts& source, const FileFacts& target) {
  return Difference(target.mtime, target.mtimeNs, source.mtime, source.mtimeNs);
}

}  // namespace

TimeOrder CompareTimes(const FileFacts& source, const FileFacts& target, std::int64_t targetStep) {
  if (!source.timeKnown || !target.timeKnown) return TimeOrder::Newer;
  const std::int64_t d = Apart(source, target);
  // Example: source 10.5 s and target 10.0 s give d = 500000000 ns, which is Same with a 2 s step
  // and Newer with a 1 ns step.
  const std::int64_t step = targetStep < 1 ? 1 : targetStep;
  if (d >= step) return TimeOrder::Newer;
  if (-d >= step) return TimeOrder::Older;
  return TimeOrder::Same;
}

bool TimesNeedStep(const FileFacts& source, const FileFacts& target) {
  if (!source.timeKnown || !target.timeKnown) return false;
  const std::int64_t d = Apart(source, target);
  return d != 0 && d > -kCoarsestTimeStep && d < kCoarsestTimeStep;
}

std::int64_t TimeStepFrom(std::int64_t setSec, std::int32_t setNs, std::int64_t gotSec, std::int32_t gotNs) {
  const std::int64_t d = Difference(setSec, setNs, gotSec, gotNs);
  // The read-back time modulo a step, without overflow: seconds and nanoseconds apart.
  for (auto it = std::rbegin(kTimeSteps); it != std::rend(kTimeSteps); ++it) {
    const std::int64_t step = *it;
    const bool multiple = step >= kNsPerSecond ? gotNs == 0 && gotSec % (step / kNsPerSecond) == 0 : gotNs % step == 0;
    if (multiple && d < step && -d < step) return step;
  }
  return 0;
}

CopyAnswer DecideCopy(const CopyQuestion& q) {
  CopyAnswer a;
  a.freeSpaceLeft = q.freeSpaceLeft;
  bool wanted = !q.target.exists;
  if (q.target.exists) {
    const TimeOrder order = CompareTimes(q.source, q.target, q.targetStep);
    wanted = order == TimeOrder::Newer || (order == TimeOrder::Same && q.source.size != q.target.size);
  }

  if (q.source.size == 0) {
    // Empty sources: no overwrite mode, no free-space bookkeeping.
    if (wanted) a.action = CopyAction::Copy, a.counted = true;
    return a;
  }

  const auto size = static_cast<std::int64_t>(q.source.size);
  // Example on a removable target with 1000 bytes left: a newer 600-byte source over a 200-byte
  // target leaves 600, while overwrite mode goes to the else branch and leaves 400.
  if (q.target.exists && !q.overwrite) {
    if (!wanted) return a;
    a.counted = true;
    if (q.removable) a.freeSpaceLeft -= size - static_cast<std::int64_t>(q.target.size);
  } else {
    a.counted = true;
    if (q.removable) a.freeSpaceLeft -= size;
  }
  a.action = (q.removable && a.freeSpaceLeft < 0) ? CopyAction::NoSpace : CopyAction::Copy;
  return a;
}

}  // namespace core

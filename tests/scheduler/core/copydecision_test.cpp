#include "scheduler/core/copydecision.h"

#include <gtest/gtest.h>

using core::CopyAction;
using core::CopyAnswer;
using core::CopyQuestion;
using core::FileFacts;

TEST(CopyDecision, Table) {
  const std::int64_t t1 = 1700000000, t2 = t1 + 2;
  const std::int64_t y1970 = 0, y2200 = 7258118400;  // outside the years a DOS date holds
  const FileFacts none{};
  auto file = [](std::uint64_t size, std::int64_t mtime, std::int32_t ns = 0) { return FileFacts{true, size, mtime, ns}; };
  FileFacts unreadable = file(40, t1);
  unreadable.timeKnown = false;
  const auto S = CopyAction::Skip, C = CopyAction::Copy, N = CopyAction::NoSpace;
  constexpr std::int64_t kNs = 1, kFat = 2000000000;

  struct Case {
    const char* what;
    FileFacts source, target;
    bool overwrite, removable;
    std::int64_t free;
    CopyAnswer answer;
    std::int64_t step = kNs;
  } cases[] = {
      // Empty sources: no bookkeeping, no overwrite mode.
      {"empty, no target", file(0, t1), none, false, true, 5, {C, true, 5}},
      {"empty, older target", file(0, t2), file(9, t1), false, true, 5, {C, true, 5}},
      {"empty, same time, other size", file(0, t1), file(9, t1), false, false, 0, {C, true, 0}},
      {"empty, same time and size", file(0, t1), file(0, t1), false, false, 0, {S, false, 0}},
      {"empty, newer target, overwrite", file(0, t1), file(9, t2), true, false, 0, {S, false, 0}},
      {"empty, 1970 source, newer target", file(0, y1970), file(9, t1), false, false, 0, {S, false, 0}},
      {"empty, removable without room", file(0, t1), none, false, true, -3, {C, true, -3}},
      // Non-empty sources.
      {"no target, fixed", file(100, t1), none, false, false, 0, {C, true, 0}},
      {"no target, room", file(100, t1), none, false, true, 100, {C, true, 0}},
      {"no target, no room", file(100, t1), none, false, true, 99, {N, true, -1}},
      {"older target", file(100, t2), file(40, t1), false, true, 60, {C, true, 0}},
      {"older target, no room", file(100, t2), file(40, t1), false, true, 59, {N, true, -1}},
      {"same time and size", file(100, t1), file(100, t1), false, true, 0, {S, false, 0}},
      {"same time, other size: a damaged copy", file(22, t1), file(4, t1), false, false, 0, {C, true, 0}},
      {"newer target", file(100, t1), file(40, t2), false, true, 0, {S, false, 0}},
      {"newer target, other size", file(100, t1), file(40, t1, 1), false, false, 0, {S, false, 0}},
      // Full times: saved again within two seconds, or a millisecond later.
      {"one second later", file(100, t1 + 1), file(100, t1), false, false, 0, {C, true, 0}},
      {"a millisecond later", file(100, t1, 1000000), file(100, t1), false, false, 0, {C, true, 0}},
      {"same nanoseconds", file(100, t1, 999999999), file(100, t1, 999999999), false, false, 0, {S, false, 0}},
      // A two-second target keeps the time cut to its step (or rounded up).
      {"FAT copy, cut", file(100, t1 + 1, 999999999), file(100, t1), false, false, 0, {S, false, 0}, kFat},
      {"FAT copy, rounded up", file(100, t1 + 1, 5), file(100, t2), false, false, 0, {S, false, 0}, kFat},
      {"FAT copy, edited later", file(100, t2 + 1), file(100, t1), false, false, 0, {C, true, 0}, kFat},
      {"FAT copy, other size", file(100, t1 + 1), file(40, t1), false, false, 0, {C, true, 0}, kFat},
      // Times outside the DOS years compare like any other.
      {"1970 copy of a 1970 file", file(100, y1970), file(100, y1970), false, false, 0, {S, false, 0}},
      {"edited after a 1970 backup", file(100, t1), file(100, y1970), false, false, 0, {C, true, 0}},
      {"source after 2107, older copy", file(100, y2200), file(100, t1), false, false, 0, {C, true, 0}},
      {"1970 source, newer target", file(100, y1970), file(40, t1), false, true, 0, {S, false, 0}},
      // Only a time that cannot be read at all counts as different.
      {"unreadable target time", file(100, t1), unreadable, false, false, 0, {C, true, 0}},
      // Overwrite mode books the target as absent: the whole source size must fit.
      {"overwrite, newer target", file(100, t1), file(40, t2), true, true, 150, {C, true, 50}},
      {"overwrite, equal target", file(100, t1), file(40, t1), true, false, 0, {C, true, 0}},
      {"overwrite, room only with the old target", file(100, t1), file(40, t1), true, true, 80, {N, true, -20}},
      {"overwrite, no target", file(100, t1), none, true, true, 100, {C, true, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CopyQuestion q{c.source, c.target, c.overwrite, c.removable, c.free, c.step};
    EXPECT_EQ(core::DecideCopy(q), c.answer);
  }
}

// Only times less than the coarsest step apart need the target's step to be told.
TEST(CopyDecision, TimesNeedTheStepOnlyWhenCloseButNotEqual) {
  auto at = [](std::int64_t s, std::int32_t ns) { return FileFacts{true, 1, s, ns}; };
  EXPECT_FALSE(core::TimesNeedStep(at(100, 5), at(100, 5)));
  EXPECT_TRUE(core::TimesNeedStep(at(101, 999999999), at(100, 0)));
  EXPECT_TRUE(core::TimesNeedStep(at(100, 0), at(101, 999999999)));
  EXPECT_FALSE(core::TimesNeedStep(at(102, 0), at(100, 0)));
  EXPECT_FALSE(core::TimesNeedStep(at(-4000000000000, 0), at(4000000000000, 0)));  // far apart, no overflow
}

// What a file system kept of 1000000001.123456789 tells its step, whether it cuts or rounds.
TEST(CopyDecision, TimeStepFromTheTimeReadBack) {
  const std::int64_t s = 1000000001;
  const std::int32_t ns = 123456789;
  struct Case {
    const char* what;
    std::int64_t gotSec;
    std::int32_t gotNs;
    std::int64_t step;
  } cases[] = {
      {"nanoseconds", s, ns, 1},
      {"100 ns", s, 123456700, 100},
      {"microseconds", s, 123456000, 1000},
      {"10 ms", s, 120000000, 10000000},
      {"one second, cut", s, 0, 1000000000},
      {"FAT, cut", s - 1, 0, 2000000000},
      {"FAT, rounded up", s + 1, 0, 2000000000},
      {"time not kept at all", 1797000000, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(core::TimeStepFrom(s, ns, c.gotSec, c.gotNs), c.step);
  }
}

/*
 * Tests that LastRunList keeps each appended row's image number and its five texts exactly as
 * given, bytes that are not UTF-8 included, and returns them by column, with column 0, a column
 * past the last or a missing row giving "". It also checks that AccessDenied follows the error
 * text and that 50,000 rows cost little beyond their texts until Clear frees them.
 */
#include "scheduler/core/lastrunlist.h"

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

namespace {

// Row i has number i + 1 and the same relative path under both roots: i = 250 gives "/dossier
// 2/fichier-250.dat".
core::LastRunRow Row(int i, int image = 7, std::string message = "", std::string error = "") {
  const std::string rel = "/dossier " + std::to_string(i / 100) + "/fichier-" + std::to_string(i) + ".dat";
  return core::LastRunRow{image, std::to_string(i + 1), "/home/marie/Documents" + rel, "/media/SAUVEGARDE" + rel,
                          std::move(message), std::move(error)};
}

TEST(LastRunList, KeepsEveryTextOfEveryRowAsGiven) {
  core::LastRunList list;
  const core::LastRunRow rows[] = {
      Row(0),
      Row(1, 6, "Permission non accordée", std::to_string(EACCES)),
      {6, "0", "/s/\xff\xfe not UTF-8", "", "Impossible de créer répertoire ", "S"},  // bytes stay bytes
      {7, "", "", "", "", ""},
  };
  for (const auto& r : rows) list.Append(r);
  ASSERT_EQ(list.Rows(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const auto& r = rows[i];
    EXPECT_EQ(list.Image(i), r.image);
    const std::string* texts[] = {&r.number, &r.source, &r.target, &r.message, &r.error};
    // Column c reads texts[c - 1]: 1 number, 2 source, 3 target, 4 message, 5 error.
    for (int c = 1; c < core::LastRunList::kColumns; ++c) EXPECT_EQ(list.Text(i, c), *texts[c - 1]) << c;
    EXPECT_EQ(list.Text(i, 0), "");
    EXPECT_EQ(list.Text(i, core::LastRunList::kColumns), "");
  }
  EXPECT_EQ(list.Text(9, 2), "");
  EXPECT_FALSE(list.AccessDenied(0));
  // Only row 1 carries EACCES written as a decimal string; row 2's "S" and row 0's empty error do
  // not count.
  EXPECT_TRUE(list.AccessDenied(1));
  EXPECT_FALSE(list.AccessDenied(2));
}

// A run of 50,000 files: the rows cost their texts and a small record each, nothing per row
// on top; clearing gives the memory back.
TEST(LastRunList, FiftyThousandRowsHeldFlat) {
  constexpr int kRows = 50000;
  core::LastRunList list;
  std::size_t textBytes = 0;
  for (int i = 0; i < kRows; ++i) {
    const core::LastRunRow r = Row(i, i % 1000 == 0 ? 6 : 7, i % 1000 == 0 ? "Permission non accordée" : "",
                                   i % 1000 == 0 ? "13" : "");
    textBytes += r.number.size() + r.source.size() + r.target.size() + r.message.size() + r.error.size();
    list.Append(r);
  }
  ASSERT_EQ(list.Rows(), std::size_t{kRows});
  EXPECT_EQ(list.Text(kRows - 1, 2), Row(kRows - 1).source);
  // 49000 is a multiple of 1000, so Row gave it image 6.
  EXPECT_EQ(list.Image(49000), 6);
  // Growth by doubling: at most twice what is held, plus one 32-byte record per row.
  EXPECT_LE(list.MemoryBytes(), 2 * (textBytes + std::size_t{kRows} * 32));
  list.Clear();
  EXPECT_EQ(list.Rows(), 0u);
  EXPECT_LE(list.MemoryBytes(), 64u);
}

}  // namespace

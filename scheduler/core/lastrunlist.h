#pragma once
// The rows of the last-run list, held flat: the texts of all rows in one block and a small
// fixed record per row, so that a run of many files costs no allocation per row.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scheduler/core/backuprun.h"

namespace core {

class LastRunList {
 public:
  // Columns as the list shows them: 0 the image, then number, source, target, message, error.
  static constexpr int kColumns = 6;

  void Append(const LastRunRow& row);
  void Clear();  // also gives the memory back

  std::size_t Rows() const { return rows_.size(); }
  int Image(std::size_t row) const { return rows_[row].image; }
  // The text of a column (1 to 5); column 0 has none.
  std::string_view Text(std::size_t row, int column) const;
  // Rows whose error number is an access refusal (EACCES, EPERM).
  bool AccessDenied(std::size_t row) const;
  // Bytes held, texts and row records together.
  std::size_t MemoryBytes() const { return text_.capacity() + rows_.capacity() * sizeof(Row); }

 private:
  // The five texts of a row lie one after the other from `start`, their lengths in `length`.
  struct Row {
    std::uint64_t start;
    std::uint32_t length[5];
    std::uint8_t image;
  };
  std::string text_;
  std::vector<Row> rows_;
};

}  // namespace core

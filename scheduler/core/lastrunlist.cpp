/*
 * Keeps the last-run rows as one shared text, each row recording its start offset, the five column
 * lengths and its image, so no row holds a string of its own.
 */
#include "scheduler/core/lastrunlist.h"

#include <cerrno>

namespace core {

void LastRunList::Append(const LastRunRow& r) {
  Row row{text_.size(), {}, static_cast<std::uint8_t>(r.image)};
  const std::string* texts[] = {&r.number, &r.source, &r.target, &r.message, &r.error};
  for (int i = 0; i < 5; ++i) {
    row.length[i] = static_cast<std::uint32_t>(texts[i]->size());
    text_ += *texts[i];
  }
  rows_.push_back(row);
}

void LastRunList::Clear() {
  // Swapping with empty objects releases the memory, which clear() alone may keep.
  std::string().swap(text_);
  std::vector<Row>().swap(rows_);
}

std::string_view LastRunList::Text(std::size_t row, int column) const {
  if (row >= rows_.size() || column < 1 || column >= kColumns) return {};
  const Row& r = rows_[row];
  std::uint64_t start = r.start;
  // Columns run number, source, target, message and error, so column 3 starts after the lengths of
  // columns 1 and 2.
  for (int i = 0; i < column - 1; ++i) start += r.length[i];
  return std::string_view(text_).substr(start, r.length[column - 1]);
}

bool LastRunList::AccessDenied(std::size_t row) const {
  const std::string_view error = Text(row, 5);
  return error == std::to_string(EACCES) || error == std::to_string(EPERM);
}

}  // namespace core

/*
 * Table model over a core::LastRunList. Add appends rows, but views see them only after Publish,
 * which announces the range added since the last publish. shown_ bounds what rowCount, data and
 * headerData expose. Add also tracks, for each column, the row with the longest text. The header
 * gives that row through WidestRowRole, so a view can size a column from a single row. Column 0
 * holds only the image.
 */
#include "scheduler/ui/lastrunmodel.h"

#include "scheduler/ui/listcolumns.h"
#include "scheduler/ui/listimages.h"

namespace ui {
namespace {

// One title per column; the image column and the last column have none.
const char* const kTitles[core::LastRunList::kColumns] = {"", "N°", "Source", "Cible", "Informations", ""};

}  // namespace

LastRunModel::LastRunModel(QObject* parent) : QAbstractTableModel(parent) {}

void LastRunModel::Add(const core::LastRunRow& row) {
  list_.Append(row);
  const std::size_t added = list_.Rows() - 1;
  // Starts at 1 because column 0 has no text; lengths are compared in UTF-8 bytes, not characters.
  for (int c = 1; c < core::LastRunList::kColumns; ++c)
    if (list_.Text(added, c).size() > list_.Text(static_cast<std::size_t>(widest_[c]), c).size())
      widest_[c] = static_cast<int>(added);
}

bool LastRunModel::Publish() {
  const int rows = static_cast<int>(list_.Rows());
  // For example, with shown_ at 3 and 5 rows, rows 3 and 4 are announced; false when nothing is
  // new.
  if (rows == shown_) return false;
  beginInsertRows({}, shown_, rows - 1);
  shown_ = rows;
  endInsertRows();
  return true;
}

void LastRunModel::Clear() {
  beginResetModel();
  list_.Clear();
  shown_ = 0;
  // Every column points back to row 0, which is compared first when the next row is added.
  widest_.fill(0);
  endResetModel();
}

int LastRunModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : shown_; }

int LastRunModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : core::LastRunList::kColumns;
}

QVariant LastRunModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= shown_ || index.column() >= core::LastRunList::kColumns) return {};
  const auto row = static_cast<std::size_t>(index.row());
  if (index.column() == 0) {
    if (role == Qt::DecorationRole) return ListImage(list_.Image(row));
    if (role == ListImageRole) return list_.Image(row);
    return {};
  }
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
    const std::string_view text = list_.Text(row, index.column());
    // Empty text gives no value rather than an empty string.
    if (text.empty()) return {};
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  }
  return {};
}

QVariant LastRunModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= core::LastRunList::kColumns) return {};
  if (role == Qt::DisplayRole) return QString::fromUtf8(kTitles[section]);
  // Given only once the widest row is published, and never for column 0.
  if (role == WidestRowRole && section > 0 && widest_[section] < shown_) return widest_[section];
  return {};
}

}  // namespace ui

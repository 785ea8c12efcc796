#pragma once
// The last-run list ListView3: a model over the flat rows of core::LastRunList. Rows added
// during a run wait until Publish(), which the run's display calls a few times a second, so
// the view lays out and draws once per batch rather than once per file.
#include <QAbstractTableModel>

#include <array>

#include "scheduler/core/lastrunlist.h"

namespace ui {

class LastRunModel : public QAbstractTableModel {
 public:
  explicit LastRunModel(QObject* parent);

  // Keeps the row; the view sees it at the next Publish().
  void Add(const core::LastRunRow& row);
  // Shows the rows added since the last call; false when there were none.
  bool Publish();
  void Clear();
  const core::LastRunList& List() const { return list_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  core::LastRunList list_;
  int shown_ = 0;
  std::array<int, core::LastRunList::kColumns> widest_{};  // row of the longest text per column
};

}  // namespace ui

/*
 * Turns a QFileDialog into Qt's own widget dialog. A proxy model writes the size and date columns
 * in the default locale, and the detail view's header sections are widened to fit. MakeFrench
 * looks up the dialog's "treeView" child and attaches WholeHeaders, which waits for the Show event
 * and then queues fit so that it runs once the layout is done. PickFile builds a one-file open
 * dialog through it.
 */
#include "scheduler/ui/frenchfiledialog.h"

#include <QEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QScreen>
#include <QTreeView>

#include <algorithm>

namespace ui {
namespace {

// The file system model's columns, sizes and dates written in the default locale.
class FrenchFileColumns : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;
  // Only display text in column 1 (size) and column 3 (date) is rewritten; every other role and
  // column passes through unchanged.
  QVariant data(const QModelIndex& index, int role) const override {
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (!files || role != Qt::DisplayRole || (index.column() != 1 && index.column() != 3))
      return QIdentityProxyModel::data(index, role);
    const QModelIndex source = mapToSource(index);
    if (index.column() == 1) {
      if (files->isDir(source)) return QString();
      return QLocale().formattedDataSize(files->size(source));
    }
    return QLocale().toString(files->lastModified(source), QLocale::ShortFormat);
  }
};

// Once the dialog is laid out, grows it (within its screen) so that the detail view's columns,
// as wide as their French headers, are seen whole; the names give up what is still missing.
class WholeHeaders : public QObject {
 public:
  WholeHeaders(QFileDialog* dialog, QTreeView* view) : QObject(dialog), dialog_(dialog), view_(view) {
    dialog->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == dialog_ && event->type() == QEvent::Show)
      QMetaObject::invokeMethod(this, &WholeHeaders::fit, Qt::QueuedConnection);
    return false;
  }

 private:
  void fit() {
    QHeaderView* header = view_->header();
    // For example, a header 900 pixels long in an 800-pixel viewport gives 100 missing.
    int missing = header->length() - view_->viewport()->width();
    if (missing <= 0) return;
    if (const QScreen* screen = dialog_->screen()) {
      // With 100 missing and 60 pixels of screen left, the dialog grows by 60 and the names column
      // gives up the other 40, never below the minimum section size.
      const int room = std::max(0, screen->availableGeometry().width() - dialog_->frameGeometry().width());
      const int grow = std::min(missing, room);
      dialog_->resize(dialog_->width() + grow, dialog_->height());
      missing -= grow;
    }
    if (missing > 0) header->resizeSection(0, std::max(header->minimumSectionSize(), header->sectionSize(0) - missing));
  }
  QFileDialog* dialog_;
  QTreeView* view_;
};

}  // namespace

void MakeFrench(QFileDialog& dialog) {
  // This comes first because only Qt's own dialog has the treeView child searched for below.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setProxyModel(new FrenchFileColumns(&dialog));
  auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
  if (!view) return;
  QHeaderView* header = view->header();
  // Column 0 (names) is skipped; every other section gets at least its header's size hint.
  for (int i = 1; i < header->count(); ++i)
    header->resizeSection(i, std::max(header->sectionSize(i), header->sectionSizeHint(i)));
  // Room for the widest size in French ("1 023,99 Kio").
  const QFontMetrics metrics(view->font());
  int size = 0;
  // One byte less than 1 Mio, 1 Gio and 1 Tio, so each is the longest text of its unit.
  for (qint64 bytes : {Q_INT64_C(1048575), Q_INT64_C(1073741823), Q_INT64_C(1099511627775)})
    size = std::max(size, metrics.horizontalAdvance(QLocale().formattedDataSize(bytes)));
  // Two average characters are added as a margin.
  header->resizeSection(1, std::max(header->sectionSize(1), size + 2 * metrics.averageCharWidth()));
  // Parented to the dialog, so it is deleted with it.
  new WholeHeaders(&dialog, view);
}

QString PickFile(QWidget* parent, const QString& folder, const QString& filter) {
  QFileDialog dialog(parent, QString(), folder, filter);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  MakeFrench(dialog);
  if (dialog.exec() != QDialog::Accepted) return {};
  const QStringList chosen = dialog.selectedFiles();
  return chosen.isEmpty() ? QString() : chosen.front();
}

}  // namespace ui

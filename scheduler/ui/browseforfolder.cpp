/*
 * Shows Qt's own folder dialog, in French through MakeFrench, opened on the given folder, else on
 * root, else on the home folder. On acceptance it writes the chosen folder back with its path
 * cleaned. The options decide whether files are listed, whether new folders can be made, and
 * whether the name box shows.
 */
#include "scheduler/ui/browseforfolder.h"

#include <QDir>
#include <QFileDialog>

#include <filesystem>

#include "platform/specialfolders.h"
#include "scheduler/ui/frenchfiledialog.h"

namespace ui {

namespace {

// Any file system error counts as not a folder, through the error code rather than an exception.
bool IsFolder(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_directory(path, ec);
}

}  // namespace

bool BrowseForFolder(QWidget* owner, const QString& title, const QString& root, std::string& folder,
                     BrowseOptions options) {
  // Each fallback is used only when the one before is not an existing folder; the home folder
  // itself is not checked.
  std::string start = folder;
  if (!IsFolder(start)) start = root.toStdString();
  if (!IsFolder(start)) start = platform::HomeFolder();

  QFileDialog dialog(owner, title, QString::fromStdString(start));
  dialog.setObjectName(QStringLiteral("BrowseForFolder"));
  MakeFrench(dialog);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, !options.showFiles);
  // Read-only: no new folder can be made from the dialog.
  dialog.setOption(QFileDialog::ReadOnly, !options.allowNewFolder);
  dialog.setLabelText(QFileDialog::FileName, QStringLiteral("Dossier :"));
  dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Choisir"));
  dialog.setLabelText(QFileDialog::Reject, QStringLiteral("Annuler"));
  dialog.setLabelText(QFileDialog::LookIn, QStringLiteral("Regarder dans :"));
  // The name box is found by its object names; when a child is not found, nothing is hidden.
  if (!options.editBox) {
    for (const char* name : {"fileNameEdit", "fileNameLabel"})
      if (auto* w = dialog.findChild<QWidget*>(QLatin1String(name))) w->hide();
  }
  if (dialog.exec() != QDialog::Accepted) return false;
  const QStringList chosen = dialog.selectedFiles();
  // On cancel or an empty choice, folder keeps the value it came with.
  if (chosen.isEmpty() || chosen.front().isEmpty()) return false;
  // Trailing slashes and ".." steps are dropped, e.g. "/home/a/../b/" becomes "/home/b".
  folder = QDir::cleanPath(chosen.front()).toStdString();
  return true;
}

}  // namespace ui

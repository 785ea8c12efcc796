#pragma once
// Qt's own file dialog, French in every column: the file system model writes sizes and dates
// in the environment's locale (English under LANG=C), so the dialog shows them through a
// model that writes them in the default (French) locale, and its headers are wide enough for
// their French texts.
#include <QString>

class QFileDialog;
class QWidget;

namespace ui {

// Qt's own dialog (never the desktop's), sizes and dates in French, headers whole.
void MakeFrench(QFileDialog& dialog);

// The file the user picks in folder among those the filter lets through; "" when cancelled.
QString PickFile(QWidget* parent, const QString& folder, const QString& filter);

}  // namespace ui

// History list, daily logs, log purge and the application-wide exception handler.
#include <QFileDialog>
#include <QFileInfo>
#include <QScrollBar>
#include <QTreeWidget>

#include <cstdio>
#include <ctime>

#include "scheduler/core/dailylog.h"
#include "scheduler/core/fields.h"
#include "scheduler/core/history.h"
#include "scheduler/core/logpurge.h"
#include "scheduler/ui/listimages.h"
#include "scheduler/ui/slotguard.h"
#include "scheduler/ui/tform1.h"
#include "scheduler/ui/tform2.h"

namespace ui {

void TForm1::connectHistory() {
  for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{Button12, SpeedButton7})
    bind(b, &QAbstractButton::clicked, &TForm1::Button12Click);
  bind(Viderlhistoriquedessauvegardes1, &QAction::triggered, &TForm1::Button12Click);
  bind(Button14, &QAbstractButton::clicked, &TForm1::Button14Click);
  bind(Supprimerlesfichiersjournaux1, &QAction::triggered, &TForm1::Button14Click);
  bind(Voirfichiersjournaux1, &QAction::triggered, &TForm1::Voirfichiersjournaux1Click);
  // ScruteDossier2 serves only the log purge: each file it finds goes to ScruteDossier2Fichier.
  ScruteDossier2.OnFichier = [this](core::TScruteDossier*, const std::string& Nom) { ScruteDossier2Fichier(Nom); };
  SetExceptionHandler([this](const std::exception& e) { ApplicationEvents1Exception(e); });
}

void TForm1::AppendDailyLog(const std::string& line) { core::DailyLog(DataFolder).Append(line); }

// Holding and then drawing shows one row at once; a batch is held row by row and drawn with a
// single DrawHistory call.
void TForm1::AddHistoryRow(const core::HistoryRow& row) {
  HoldHistoryRow(row);
  DrawHistory();
}

void TForm1::HoldHistoryRow(const core::HistoryRow& row) { heldHistory_.push_back(row); }

void TForm1::DrawHistory() {
  if (heldHistory_.empty()) return;
  QList<QTreeWidgetItem*> items;
  items.reserve(static_cast<qsizetype>(heldHistory_.size()));
  for (const core::HistoryRow& row : heldHistory_) {
    auto* item = new QTreeWidgetItem;
    SetListImage(item, row.image);
    // Text i goes to column i + 1, leaving column 0 for the image: three texts fill columns 1 to
    // 3.
    for (std::size_t i = 0; i < row.texts.size(); ++i) {
      const QString text = QString::fromStdString(row.texts[i]);
      item->setText(static_cast<int>(i) + 1, text);
      item->setToolTip(static_cast<int>(i) + 1, text);
    }
    items.append(item);
  }
  const int count = static_cast<int>(heldHistory_.size());
  // The held rows are handed over before they are added, so the held list is empty after every
  // draw.
  heldHistory_.clear();
  ListView1->addTopLevelItems(items);
  // Laid out now, once for the batch, so that the scroll bar reaches the new rows.
  ListView1->doItemsLayout();
  QScrollBar* bar = ListView1->verticalScrollBar();
  // Moves 100 per new row, e.g. 300 for three; setValue clamps at the maximum.
  bar->setValue(bar->value() + 100 * count);
}

void TForm1::Button12Click() {
  // Rows held but not yet drawn go too, or the next draw would bring them back.
  heldHistory_.clear();
  ListView1->clear();
}

void TForm1::Button14Click() {
  if (!CheckBox_15->isChecked()) return;
  ScruteDossier2.Dossier = DataFolder;
  ScruteDossier2.Filtre = "*.log";
  ScruteDossier2.Execute();
}

void TForm1::ScruteDossier2Fichier(const std::string& Nom) {
  // Each .log file is judged on its time from the walker, the clock now and the limit set in
  // SpinEdit_1.
  core::PurgeLogFile(Nom, ScruteDossier2.CurrentMTime, std::time(nullptr), SpinEdit_1->value());
}

void TForm1::Voirfichiersjournaux1Click() {
  // Parented to the log viewer while it is open, so the dialog comes up over it.
  QWidget* parent = Form2 && Form2->isVisible() ? static_cast<QWidget*>(Form2) : this;
  const QString path = PickLogFile(parent, QString::fromStdString(DataFolder));
  if (path.isEmpty() || !Form2) return;
  Form2->ShowLog(path.toStdString());
}

void TForm1::ApplicationEvents1Exception(const std::exception& e) {
  // A failure inside this handler (its own log line, the mail) must not come back into it.
  static bool inside = false;
  if (inside) {
    // A nested failure is only printed to stderr; it is neither logged, mailed nor listed.
    std::fprintf(stderr, "Quillomet: %s\n", e.what());
    return;
  }
  inside = true;
  // Resets the flag on every way out, including an exception thrown by the later steps.
  struct Leave {
    ~Leave() { inside = false; }
  } leave;

  const std::string t = core::TimeText(core::LocalTime(std::time(nullptr)));
  DrawRun();  // the file the run was at
  const std::string current = Label5->text().toStdString();
  if (CheckBox_12->isChecked()) {
    // A failed log write is printed instead, so the mail and the history row still happen.
    try {
      AppendDailyLog(core::ExceptionLogLine(t, e.what(), current));
    } catch (const std::exception& logError) {
      std::fprintf(stderr, "Quillomet: %s\n", logError.what());
    }
  }
  const std::string mailText = std::string(e.what()) + " " + Edit3->text().toStdString() + " " + Edit4->text().toStdString();
  Guarded([this, &mailText] { RaiseExceptionAlert(mailText); });
  // With no walk running, Edit12 reads "true" again, which Button11Click requires and Button1Click
  // passes on.
  if (!ScruteDossier1.Running) Edit12->setText("true");
  AddHistoryRow(core::ExceptionRow(t, e.what(), current));
}

}  // namespace ui

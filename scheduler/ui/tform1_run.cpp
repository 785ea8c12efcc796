// Backup run and copy engine of the main window.
#include <QApplication>
#include <QMessageBox>
#include <QProgressBar>

#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>

#include "platform/readonly.h"
#include "scheduler/core/backuprun.h"
#include "scheduler/core/dailylog.h"
#include "scheduler/core/duetime.h"
#include "scheduler/core/jobline.h"
#include "scheduler/core/lastrunlist.h"
#include "scheduler/ui/lastrunmodel.h"
#include "scheduler/ui/runview.h"
#include "scheduler/ui/slotguard.h"
#include "scheduler/ui/tform1.h"
#include "scheduler/ui/xpbar.h"

namespace ui {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// Edit3 (source), Edit4 (target), Edit2 and the two option boxes, in core::RunJob's order.
core::RunJob JobOf(const TForm1& f) {
  return core::RunJob{S(f.Edit3->text()), S(f.Edit4->text()), S(f.Edit2->text()), f.CheckBox1->isChecked(),
                      f.CheckBox13->isChecked()};
}

}  // namespace

// Members are built in declaration order: run takes view and log, so those two must stay declared
// before it.
struct TForm1::RunParts {
  explicit RunParts(TForm1& f) : view(f, *f.LastRun), log(DataFolder), run(f.ScruteDossier1, view, log, false) {
    // Read at each call, so turning logging on or off during a run takes effect at once.
    run.LoggingOn = [&f] { return f.CheckBox_12->isChecked(); };
    run.Pump = f.ScruteDossier1.Pump;
    run.CopyThreshold = CopyThreshold;
    run.Network = &f.Network();
  }
  FormRunView view;
  core::DailyLog log;
  core::BackupRun run;
};

core::BackupRun& TForm1::BackupRun() {
  // Built on first use and kept for the form's life, so every handler and walker callback reaches
  // one run state.
  if (!run_) run_ = {new RunParts(*this), [](RunParts* p) { delete p; }};
  return run_->run;
}

// Without run parts only the walker counts; BackupRun() is not called, so asking does not create
// them.
bool TForm1::RunBusy() const { return (run_ && run_->run.Busy()) || ScruteDossier1.Running; }

void TForm1::connectRun() {
  bind(Button1, &QAbstractButton::clicked, &TForm1::Button1Click);
  for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{Button2, SpeedButton9})
    bind(b, &QAbstractButton::clicked, &TForm1::Button2Click);
  bind(Arrterlacopie1, &QAction::triggered, &TForm1::Button2Click);
  bind(JvXPBar6, &XPBar::clicked, &TForm1::Button2Click);
  bind(SpeedButton12, &QAbstractButton::clicked, &TForm1::Button11Click);
  bind(JvXPBar3, &XPBar::clicked, &TForm1::Button11Click);
  bind(SpeedButton13, &QAbstractButton::clicked, &TForm1::SpeedButton13Click);
  bind(SpeedButton14, &QAbstractButton::clicked, &TForm1::SpeedButton14Click);
  bind(SpeedButton15, &QAbstractButton::clicked, &TForm1::SpeedButton15Click);
  // The walker calls these inside its Execute, which already runs in a guarded slot.
  ScruteDossier1.OnExecute = [this](core::TScruteDossier*) { ScruteDossier1Execute(); };
  ScruteDossier1.OnDossier = [this](core::TScruteDossier*, const std::string& Nom) { ScruteDossier1Dossier(Nom); };
  ScruteDossier1.OnFichier = [this](core::TScruteDossier*, const std::string& Nom) { ScruteDossier1Fichier(Nom); };
  ScruteDossier1.OnFinExecute = [this](core::TScruteDossier*) { ScruteDossier1FinExecute(); };
  // Unreadable folders and entries go to the run with the error code the walker gives.
  ScruteDossier1.OnErreur = [this](core::TScruteDossier*, const std::string& Nom, int error) {
    BackupRun().FolderUnreadable(Nom, error);
  };
  ScruteDossier1.OnErreurEntree = [this](core::TScruteDossier*, const std::string& Nom, int error) {
    BackupRun().EntryUnreadable(Nom, error);
  };
}

void TForm1::Button1Click() {
  // The run gets the job from the fields and whether Edit12 reads "true"; only the two refusals
  // shown need a message.
  switch (BackupRun().Start(JobOf(*this), Edit12->text() == "true")) {
    case core::StartResult::SameFolder:
      QMessageBox::warning(this, "Quillomet", Label44->text());
      break;
    case core::StartResult::SystemRoot:
      QMessageBox::warning(this, "Quillomet", Label45->text());
      break;
    default:
      break;
  }
}

void TForm1::Button13Click() { BackupRun().Preflight(JobOf(*this)); }

void TForm1::ScruteDossier1Execute() { BackupRun().WalkStarted(); }
void TForm1::ScruteDossier1Dossier(const std::string& Nom) { BackupRun().FolderFound(Nom); }
void TForm1::ScruteDossier1Fichier(const std::string& Nom) { BackupRun().FileFound(&ScruteDossier1, Nom); }
void TForm1::ScruteDossier1FinExecute() { BackupRun().WalkEnded(); }

void TForm1::lisstajoutvz(const std::string& number, const std::string& code, const std::string& target,
                          const std::string& source, const std::string& message, const std::string& errorNumber) {
  // Code "6" stays 6 and any other text, empty included, becomes 7: "5" gives 7.
  BackupRun().Report(number, code == "6" ? 6 : 7, target, source, message, errorNumber);
}

// The one copy routine: temp file in the target folder, renamed over the target when complete.
void TForm1::Copierplus(const std::string& source, const std::string& target) {
  struct stat st;
  // stat follows a link, so a link's target size is used; a failed stat gives 0.
  std::uint64_t size = ::stat(source.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  // The bar runs 0 to 100 for each copy.
  ProgressBar->setMaximum(100);
  BackupRun().CopyOne(source, target, size);
}

// Only raises the walker's Stop flag; nothing is interrupted here.
void TForm1::Button2Click() { ScruteDossier1.Stop = true; }

void TForm1::Button11Click() {
  // Refused while not ready or while a run or walk is busy, so the job fields are not changed
  // under a running copy.
  if (Edit12->text() != "true" || RunBusy()) {
    QMessageBox::information(this, "Quillomet", Label46->text());
    return;
  }
  // The editor's fields are copied into the job fields first, since JobOf reads only the job
  // fields.
  Edit4->setText(Edit14->text());
  Edit3->setText(Edit13->text());
  const std::string target = S(Edit4->text());
  // The marker is looked for in the editor's target, which was copied just above.
  if (target.find(core::kUsbMarker) != std::string::npos) {
    // A USB entry: the folder named after the source's last folder on that volume.
    Edit4->setText(Q(MakeUsbJobFolder(S(Edit3->text()), target)));
  }
  Edit2->setText(Edit15->text());
  CheckBox1->setChecked(CheckBox10->isChecked());
  CheckBox13->setChecked(CheckBox12->isChecked());
  // The same two refusals as Button1Click, reported with the same labels.
  switch (BackupRun().StartFromEditor(JobOf(*this))) {
    case core::StartResult::SystemRoot:
      QMessageBox::warning(this, "Quillomet", Label45->text());
      break;
    case core::StartResult::SameFolder:
      QMessageBox::warning(this, "Quillomet", Label44->text());
      break;
    default:
      break;
  }
}

void TForm1::SpeedButton13Click() { LastRun->Clear(); }

void TForm1::DrawRun() {
  // Nothing is drawn before the first run builds its parts.
  if (run_) run_->view.Draw();
}

namespace {

// Gives the owner-write bit back to the sources (column 2) or targets (column 3) of the
// access-denied rows; a link is left alone.
void ClearReadOnly(const LastRunModel& rows, QProgressBar* bar, int column) {
  const core::LastRunList& list = rows.List();
  const int count = rows.rowCount();
  // The maximum is the last index, so the bar is full at the last row; one row gives 0 to 0.
  bar->setMaximum(count - 1);
  bar->setValue(0);
  for (int i = 0; i < count; ++i) {
    bar->setValue(i);
    const auto row = static_cast<std::size_t>(i);
    // Only access-denied rows are touched; the path is taken from the given column.
    if (list.AccessDenied(row)) platform::ClearReadOnly(std::string(list.Text(row, column)));
  }
  // The bar goes back to empty once done.
  bar->setValue(0);
}

}  // namespace

void TForm1::SpeedButton14Click() { ClearReadOnly(*LastRun, ProgressBar1, 2); }
void TForm1::SpeedButton15Click() { ClearReadOnly(*LastRun, ProgressBar1, 3); }

}  // namespace ui

/*
 * Buffers what a backup run reports and draws it onto the main window and the prompt window in
 * batches. Each report method stores its value in a pending field or the row model, then calls
 * changed(). changed() starts the single-shot timer only when it is idle, so many reports close
 * together lead to one Draw(). Draw() writes each pending value and then resets it, so each value
 * is drawn once. RunStarted, RunEnded and RaiseAlerts also call Draw() directly, outside the
 * timer.
 */
#include "scheduler/ui/runview.h"

#include <filesystem>

#include "scheduler/ui/lastrunmodel.h"
#include "scheduler/ui/panelstatusbar.h"
#include "scheduler/ui/slotguard.h"
#include "scheduler/ui/tform1.h"
#include "scheduler/ui/tform4.h"
#include "scheduler/ui/trayicon.h"
#include "scheduler/ui/xpbar.h"

namespace ui {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

FormRunView::FormRunView(TForm1& form, LastRunModel& rows) : f_(form), rows_(rows) {
  timer_.setSingleShot(true);
  timer_.setInterval(kDrawIntervalMs);
  // The timer is single-shot, so it runs only while something waits to be drawn; the next report
  // after a drawing starts it again.
  connect(&timer_, &QTimer::timeout, this, [this] { Guarded([this] { Draw(); }); });
}

void FormRunView::changed() {
  // Starting only when idle keeps the first report's deadline; restarting on every report would
  // push the drawing back for as long as a fast copy keeps reporting.
  if (!timer_.isActive()) timer_.start();
}

void FormRunView::RunStarted(const core::RunJob& job) {
  f_.JvXPBar6->show();
  f_.JvXPBar3->hide();
  f_.SpeedButton9->setEnabled(true);
  rows_.Clear();
  Draw();  // what an earlier walk left
  running_ = true;
  f_.RxTrayIcon1->setHint(f_.GroupBox4->title() + QChar(10) + Q(job.source) + " vers " + Q(job.target));
  f_.RxTrayIcon1->setAnimated(true);
}

void FormRunView::RunEnded(const core::RunJob&) {
  // The timer stops first so a timeout still pending cannot draw after this final drawing.
  // running_ turns false only afterwards, so history rows held during the run are added by this
  // Draw before later rows go straight into the list.
  timer_.stop();
  Draw();
  running_ = false;
  f_.JvXPBar6->hide();
  f_.JvXPBar3->show();
  f_.SpeedButton9->setEnabled(false);
  f_.Edit3->clear();
  f_.Edit4->clear();
  f_.Edit2->clear();
  f_.CheckBox1->setChecked(false);
  f_.Label5->clear();
  // The schedule list's commands follow its selection: a row still selected keeps them on.
  const bool rowSelected = !f_.ListView2->selectedItems().isEmpty();
  for (QWidget* w : std::initializer_list<QWidget*>{f_.Button29, f_.Button30, f_.Button8, f_.SpeedButton4,
                                                    f_.SpeedButton5, f_.SpeedButton6})
    w->setEnabled(rowSelected);
  f_.RxTrayIcon1->setAnimated(false);
  f_.RxTrayIcon1->setHint("Quillomet");
}

void FormRunView::IdleMarker(bool idle) { f_.Edit12->setText(idle ? "true" : "false"); }

void FormRunView::Panel(int index, std::int32_t value) {
  // panels_ has three slots, so index is 0, 1 or 2. A second value for the same index before the
  // next drawing replaces the first.
  panels_[static_cast<std::size_t>(index)] = value;
  changed();
}

void FormRunView::CurrentFile(const std::string& path) {
  currentFile_ = path;
  changed();
}

void FormRunView::Progress(int percent) {
  percent_ = percent;
  changed();
}

void FormRunView::Reported(const core::LastRunRow& r) {
  // Only the last row's message is kept for the prompt window, while every row goes into the
  // model.
  message_ = r.message;
  rows_.Add(r);
  changed();
}

void FormRunView::History(const core::HistoryRow& row) {
  // Outside a run a row goes straight into the list; during one it is held until DrawHistory at
  // the next drawing.
  if (!running_) {
    f_.AddHistoryRow(row);
    return;
  }
  f_.HoldHistoryRow(row);
  changed();
}

void FormRunView::RaiseAlerts(const std::string& text) {
  Draw();  // the window the alert may show is up to date
  f_.RaiseAlerts(text);
}

void FormRunView::Draw() {
  QLabel* captions[] = {f_.Label19, f_.Label20, f_.Label21};
  for (std::size_t i = 0; i < panels_.size(); ++i) {
    if (!panels_[i]) continue;
    // The caption comes from Label19, Label20 or Label21 by index: a value of 42 for panel 1 gives
    // Label20's text followed by " : 42". The prompt window mirrors only panels 0 and 2.
    const QString text = captions[i]->text() + " : " + QString::number(*panels_[i]);
    panels_[i].reset();
    f_.StatusBar1->setPanelText(static_cast<int>(i), text);
    if (!Form4) continue;
    if (i == 0) Form4->Label7->setText(text);
    if (i == 2) Form4->Label8->setText(text);
  }
  if (currentFile_) {
    f_.Label5->setText(Q(*currentFile_));
    // The prompt window gets the file name alone: "/data/a/b.txt" shows "b.txt".
    if (Form4) Form4->Label5->setText(Q(std::filesystem::path(*currentFile_).filename().string()));
    currentFile_.reset();
  }
  if (message_) {
    if (Form4) Form4->Label6->setText(Q(*message_));
    message_.reset();
  }
  if (percent_) {
    f_.ProgressBar->setValue(*percent_);
    percent_.reset();
  }
  // Publish() is true only when rows were added since its last call, so the list scrolls to its
  // end only when it grew.
  if (rows_.Publish()) f_.ListView3->scrollToBottom();
  f_.DrawHistory();
}

}  // namespace ui

#pragma once
// What a backup run shows in the main window and the prompt. The run tells every file; the
// window draws what changed a few times a second (rows of the last-run list, counters, current
// file, progress), so the copy never waits on drawing, however many files it copies.
#include <QObject>
#include <QTimer>

#include <array>
#include <optional>
#include <string>

#include "scheduler/core/backuprun.h"

namespace ui {

class TForm1;
class LastRunModel;

class FormRunView : public QObject, public core::RunView {
 public:
  FormRunView(TForm1& form, LastRunModel& rows);

  // Pause between two drawings of the run's progress.
  static constexpr int kDrawIntervalMs = 250;

  void RunStarted(const core::RunJob& job) override;
  void RunEnded(const core::RunJob& job) override;
  void IdleMarker(bool idle) override;
  void Panel(int index, std::int32_t value) override;
  void CurrentFile(const std::string& path) override;
  void Progress(int percent) override;
  void Reported(const core::LastRunRow& row) override;
  void History(const core::HistoryRow& row) override;
  void RaiseAlerts(const std::string& text) override;

  // Draws now what changed since the last drawing.
  void Draw();

 private:
  void changed();

  TForm1& f_;
  LastRunModel& rows_;
  QTimer timer_;
  std::array<std::optional<std::int32_t>, 3> panels_;
  std::optional<std::string> currentFile_;
  std::optional<std::string> message_;  // of the last reported row
  std::optional<int> percent_;
  bool running_ = false;  // history rows wait for the next drawing
};

}  // namespace ui

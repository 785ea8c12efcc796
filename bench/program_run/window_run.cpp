// window_run SRC DST [--prompt] [--shot FOLDER]
// The program's main window (with the prompt), shown as the program shows it, runs one job:
// from the timetable editor ("Tester la copie"), or with --prompt accepted on the USB prompt
// and started by the job queue. Prints the wall and CPU seconds of the run, from its walk's
// start to its end (the idle marker going "false", then "true"), for program_run.py to put
// beside backup_run. Settings and logs are the environment's (program_run.py gives it a home).
// --shot photographs the screen after the run (under Xvfb: QT_QPA_PLATFORM=xcb DISPLAY=:N) on
// the history page and on the last-run page, into FOLDER/history.png and FOLDER/lastrun.png.
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QTimer>

#include <cstdio>
#include <cstring>

#include "scheduler/ui/frenchqt.h"
#include "scheduler/ui/tform1.h"
#include "scheduler/ui/tform4.h"

namespace {

double CpuSeconds() {
  struct rusage u;
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void Shoot(ui::TForm1& form, const QString& folder) {
  const std::pair<QWidget*, const char*> pages[] = {{form.TabSheet1, "history"}, {form.TabSheet8, "lastrun"}};
  for (const auto& [page, name] : pages) {
    form.PageControl1->setCurrentWidget(page);
    QEventLoop wait;
    QTimer::singleShot(800, &wait, &QEventLoop::quit);
    wait.exec();
    QProcess::execute("import", {"-window", "root", folder + "/" + name + ".png"});
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool prompt = false;
  QString shots;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--prompt") == 0) prompt = true;
    else if (std::strcmp(argv[i], "--shot") == 0 && i + 1 < argc) shots = QString::fromLocal8Bit(argv[++i]);
    else argc = 0;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: window_run SRC DST [--prompt] [--shot FOLDER]\n");
    return 2;
  }
  QApplication app(argc, argv);
  ui::LoadQtFrench(app);
  ui::Form1 = new ui::TForm1;
  ui::Form4 = new ui::TForm4;
  ui::TForm1& form = *ui::Form1;
  form.show();
  // The window hides itself a second after the start; one that runs the editor's job is up.
  if (!prompt || !shots.isEmpty()) form.Timer2->stop();

  QElapsedTimer wall;
  double cpu = 0, seconds = -1;
  QObject::connect(form.Edit12, &QLineEdit::textChanged, [&](const QString& idle) {
    if (idle == "false") {
      wall.start();
      cpu = CpuSeconds();
    } else if (wall.isValid() && seconds < 0) {
      seconds = static_cast<double>(wall.nsecsElapsed()) / 1e9;
      cpu = CpuSeconds() - cpu;
      QTimer::singleShot(0, &app, [&] {
        if (!shots.isEmpty()) Shoot(form, shots);
        app.exit(0);  // quit() would ask the window
      });
    }
  });
  const QString src = QString::fromLocal8Bit(argv[1]), dst = QString::fromLocal8Bit(argv[2]);
  if (prompt) {
    QTimer::singleShot(0, [&] {
      ui::Form4->ListBox1->addItem(src + "|" + dst + "|*.*|1");
      ui::Form4->Timer1Timer();   // the prompt slides up
      ui::Form4->Button1->click();  // "Oui": into the queue, which the dispatcher runs
    });
  } else {
    QTimer::singleShot(0, [&] {
      form.Edit13->setText(src);
      form.Edit14->setText(dst);
      form.Edit15->setText("*.*");
      form.CheckBox10->setChecked(true);
      form.CheckBox12->setChecked(false);
      form.SpeedButton12->click();
    });
  }
  QTimer::singleShot(600000, &app, [&] { app.exit(1); });
  const int status = app.exec();
  if (status != 0 || seconds < 0) {
    std::fprintf(stderr, "window_run: the run did not end\n");
    return 1;
  }
  std::printf("%.4f %.4f\n", seconds, cpu);
  delete ui::Form4;
  delete ui::Form1;
  return 0;
}

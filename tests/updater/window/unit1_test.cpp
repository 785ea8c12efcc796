/*
 * Drives the updater's Qt window, TForm1, through its buttons against a local test HTTP server and
 * checks the texts, enabled states and progress bar it shows. The window's run settings are
 * changed through form.Run().Config before clicking, so each click makes one whole update check.
 * Message boxes the run opens are closed by CloseNextBox, which also records their text, icon and
 * stay-on-top flag in file-level variables.
 */
#include "updater/unit1.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/testenv.h"
#include "tests/updater/window/httpserver.h"
#include "tests/updater/window/testkey.h"

namespace fs = std::filesystem;
using namespace updater;

namespace {

// The text of the first message box, which is then closed.
QMessageBox::Icon lastBoxIcon = QMessageBox::NoIcon;  // of the box CloseNextBox closed last
// Set by CloseNextBox's timer when it closes a box, read by the test after the click returns.
bool lastBoxOnTop = false;

// Polls every 10 ms until a QMessageBox is the active modal widget, then stores its text, icon and
// stay-on-top flag and accepts it. The caller owns the returned QString and deletes it; the timer
// stops and deletes itself once it has closed a box.
QString* CloseNextBox() {
  auto* text = new QString;
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, text] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      timer->stop();
      timer->deleteLater();
      *text = box->text();
      lastBoxIcon = box->icon();
      lastBoxOnTop = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
      box->accept();
    }
  });
  // Must be started before the click: the click only returns once the box is closed, so the timer
  // fires while the box is waiting.
  timer->start(10);
  return text;
}

}  // namespace

TEST(UpdaterWindow, CreationSetsTheTextsOfTheMainProgram) {
  // The folder is passed with a trailing "/", and it holds no main program here.
  TForm1 form(testenv::makeDir("install").string() + "/");
  EXPECT_EQ(form.windowTitle(), "Mise à jour Quillomet");
  EXPECT_EQ(form.Label2->text(), "Mise à jour Quillomet");
  EXPECT_EQ(form.BitBtn1->toolTip(), "Recherchez maintenant une nouvelle version de Quillomet");
  EXPECT_EQ(form.Label1->text(),
            "Pour rechercher une nouvelle version de Quillomet\nVeuillez cliquer sur le bouton \"Mise à jour\".");
  // A fixed window of 390 x 153, or larger where the font needs it.
  EXPECT_EQ(form.minimumSize(), form.maximumSize());
  EXPECT_GE(form.width(), 390);
  EXPECT_GE(form.height(), 153);
  EXPECT_EQ(form.BitBtn2->text(), "Quitter");
  // Widgets are looked up by object name; each must exist and be hidden.
  for (const char* hidden : {"Label3", "Memo1", "Button1", "Button2", "Button3", "Button5", "Nom_de_exe", "Nom_du_zip",
                             "url_verif", "url_de_telechargement"}) {
    auto* w = form.findChild<QWidget*>(hidden);
    ASSERT_NE(w, nullptr) << hidden;
    EXPECT_TRUE(w->isHidden()) << hidden;
  }
  const auto& config = form.Run().Config;
  EXPECT_EQ(config.UpdatePageUrl().rfind("http://", 0), 0u);
  // 22 is the length of "/quillomet/update.html", and 17 below that of "/rv/Quillomet.zip", so
  // these compare the URLs' ends.
  EXPECT_EQ(config.UpdatePageUrl().substr(config.UpdatePageUrl().size() - 22), "/quillomet/update.html");
  EXPECT_EQ(config.DownloadUrl().substr(config.DownloadUrl().size() - 17), "/rv/Quillomet.zip");
}

TEST(UpdaterWindow, MissingMainProgramLeavesTheButtonDisabled) {
  TForm1 form(testenv::makeDir("install").string() + "/");
  // With no main program in the folder, the click reports it and disables the button for good.
  form.BitBtn1->click();
  EXPECT_EQ(form.Label1->text(), "La mise à jour, ne trouve pas le fichier d'origine\nQuillomet sur votre ordinateur.");
  EXPECT_FALSE(form.BitBtn1->isEnabled());
}

TEST(UpdaterWindow, RunShowsThePageTheFileDateAndTheDownloadError) {
  testhttp::Server server;
  const fs::path folder = testenv::makeDir("install");
  // The run stops a process of the main program's name: a name of this test's own.
  const std::string exe = "Quillomet-w" + std::to_string(getpid());
  testenv::writeFile(folder / exe, "#!/bin/sh\n");
  fs::permissions(folder / exe, fs::perms(0755));
  // The page's first date, 09/03/2024, is then the file's own day, so it is not later and nothing
  // is offered.
  const timespec old[2] = {{1710000000, 0}, {1710000000, 0}};  // 9 March 2024
  ASSERT_EQ(utimensat(AT_FDCWD, (folder / exe).c_str(), old, 0), 0);

  TForm1 form(folder.string() + "/");
  form.Run().Config.ExeFileName = exe;
  form.Run().Config.Server = server.Base();
  const testkey::KeyPair publisher;
  form.Run().Config.PublicKey = publisher.PublicHex();
  // No pause between steps, so the click returns quickly.
  form.Run().Config.StepPause = std::chrono::milliseconds(0);
  // The page's dates are read as day/month/year.
  form.Run().DateFormat = ShortDateFormat::FromStrftime("%d/%m/%Y");
  form.show();

  // Sent without a length: the bar is busy during the transfer only.
  server.Set("/quillomet/update.html", testhttp::Reply::WithoutLength("09/03/2024\r\nrien de neuf\r\n"));
  form.BitBtn1->click();
  // A QProgressBar whose maximum is 0 shows the busy pattern; a positive maximum afterwards means
  // it was left once the transfer ended.
  EXPECT_GT(form.ProgressBar->maximum(), 0) << "the bar stays in its busy pattern";
  EXPECT_EQ(form.ProgressBar->value(), 0);
  // The page's "\r\n" line ends arrive as separate lines, and the empty line after the last one is
  // dropped.
  EXPECT_EQ(form.Memo1->toPlainText(), "09/03/2024\nrien de neuf");
  EXPECT_EQ(form.Label3->text(), "09/03/2024");
  EXPECT_EQ(form.Label1->text(), QString::fromStdString("Aucune nouvelle version de " + exe) +
                                     "\nn'est disponible sur internet.");
  EXPECT_TRUE(form.BitBtn1->isEnabled());

  server.Set("/quillomet/update.html", {200, "10/03/2024"});
  // The signature is for other bytes; the archive's 404 ends the run before it matters.
  server.Set("/rv/Quillomet.zip.sig", {200, publisher.SignRelease("x", "2024-03-10")});
  server.Set("/rv/Quillomet.zip", {404, "absent"});
  // Set up before the click, which waits until the error box is closed.
  QString* shown = CloseNextBox();
  form.BitBtn1->click();
  EXPECT_TRUE(shown->startsWith("Erreur durant le téléchargement : HTTP/1.1 404")) << shown->toStdString();
  EXPECT_EQ(lastBoxIcon, QMessageBox::Critical);  // a failure, shown as one
  EXPECT_TRUE(lastBoxOnTop) << "the main program started again would hide it";
  delete shown;
  EXPECT_EQ(form.Label1->text(), QString::fromStdString("La mise à jour de " + exe + " n'a pas été installée."));
  EXPECT_TRUE(form.BitBtn1->isEnabled());
  EXPECT_TRUE(form.isVisible());
  // A failed download leaves no archive in the folder.
  EXPECT_FALSE(fs::exists(folder / "Quillomet.zip"));

  // No server: the window says so, and the button stays usable for another try.
  form.Run().Config.Server = "http://127.0.0.1:1";
  form.BitBtn1->click();
  EXPECT_TRUE(form.Label1->text().startsWith("Le serveur de mise à jour n'a pas pu être joint (http://127.0.0.1:1) :\n"))
      << form.Label1->text().toStdString();
  EXPECT_TRUE(form.BitBtn1->isEnabled());
}

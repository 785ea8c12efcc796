// Every page of the scheduler's windows shows its texts whole, at the scale the suite runs
// with (the suite runs this file once more with QT_SCALE_FACTOR=1.5).
#include <QApplication>
#include <QHeaderView>
#include <QListWidget>
#include <QProcess>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "scheduler/core/history.h"
#include "scheduler/ui/lastrunmodel.h"
#include "scheduler/ui/listimages.h"
#include "scheduler/ui/panelstatusbar.h"
#include "scheduler/ui/tabout.h"
#include "scheduler/ui/tform1.h"
#include "scheduler/ui/tform2.h"
#include "scheduler/ui/tform4.h"
#include "tests/support/testenv.h"
#include "tests/support/textfit.h"

namespace {

// A long path with accented letters and spaces, put into the timetable, the history and last-run
// rows, the labels and the log, so that every view must fit or elide a wide text; two tests
// compare tool tips against it.
const std::string kLong = "/home/marie-christine/Documents/Comptabilité/Exercice 2024/Factures fournisseurs";

// One view of a window, as a user reaches it.
struct Stop {
  // Names the view in failure messages and in the screenshot file names.
  std::string name;
  // The top-level window that is settled and searched for clipped texts at this stop.
  QWidget* window;
  // Brings the window to this view; it runs before the window is shown and settled.
  std::function<void()> show;
};

// Builds the four windows over a settings file and a timetable on disk, then fills them with long
// texts so that each stop can be checked for clipped text.
class WindowFit : public ::testing::Test {
 protected:
  // The files are written before TForm1 is built, and Fill runs after all four windows exist.
  void SetUp() override {
    const auto data = testenv::testRoot() / "data" / "Quillomet";
    testenv::writeFile(data / "serie.ini", "[Form1]\n");
    // Three timetable lines; the second carries the long path, a two-pattern filter and a target
    // with a non-ASCII letter.
    testenv::writeFile(data / "quillo-vz.dat",
                       "\n30|12|1|0|0|0|0|0|0|/home/marie/Documents|*.*|/media/marie/SAUVEGARDE|1|0|\n"
                       "5|0|0|0|0|0|0|0|0|" + kLong + "|*.odt;*.ods|/srv/copies/comptabilité/" + "2024|0|1|\n"
                       "0|22|1|1|1|1|1|0|0|/home/marie/Images|*.jpg|/mnt/nas/photos|1|1|\n");
    form = std::make_unique<ui::TForm1>();
    // No due-time, dispatch or midnight tick meddles with the views (a due entry would run).
    for (QTimer* t : {form->Timer1, form->Timer2, form->Timer3, form->Timer4}) t->stop();
    prompt = std::make_unique<ui::TForm4>();
    viewer = std::make_unique<ui::TForm2>();
    about = std::make_unique<ui::TAboutBox>();
    Fill();
  }

  // Puts the longest plausible text into each field a stop shows: history rows, three last-run
  // rows, the current file, the three status panels, the entry editor with all seven days checked,
  // the prompt's labels and a three-line log in the viewer.
  void Fill() {
    form->AddHistoryRow(core::RunEndedRow("08:15:02", "/home/marie/Documents", "/media/marie/SAUVEGARDE", "*.*", true));
    form->AddHistoryRow(core::TargetMissingRow("09:00:00", kLong, "/media/marie/CLE USB"));
    for (int i = 0; i < 3; ++i) {
      // The third row (i == 2) differs in its first value and is the only one with a non-empty
      // error text and last field.
      form->LastRun->Add(core::LastRunRow{i == 2 ? 6 : 7, std::to_string(i + 1),
                                          kLong + "/facture-" + std::to_string(i) + ".pdf",
                                          "/srv/copies/comptabilité/2024/facture-" + std::to_string(i) + ".pdf",
                                          i == 2 ? "Permission non accordée" : "", i == 2 ? "13" : ""});
    }
    form->LastRun->Publish();
    form->ListBox2->addItem(QStringLiteral("bureau-marie|marie|secret|"));
    form->Label5->setText(QString::fromStdString(kLong + "/facture-2.pdf"));
    form->StatusBar1->setPanelText(0, QStringLiteral("Fichiers copiés : 1250"));
    form->StatusBar1->setPanelText(1, QStringLiteral("Fichiers non copiés : 3"));
    form->StatusBar1->setPanelText(2, QStringLiteral("Fichiers analysés : 48213"));
    form->Edit13->setText(QString::fromStdString(kLong));
    form->Edit14->setText(QStringLiteral("/media/marie/SAUVEGARDE"));
    form->Spinheures->setValue(12);
    form->SpinMinutes->setValue(30);
    for (QCheckBox* day : {form->CheckLundi, form->CheckMardi, form->CheckMercredi, form->CheckJeudi,
                           form->CheckVendredi, form->CheckSamedi, form->CheckDimanche})
      day->setChecked(true);
    form->JvXPBar1->setCollapsed(false);
    form->JvXPBar1Items2Click();

    prompt->Label3->setText(QStringLiteral("/media/marie/SAUVEGARDE/Documents"));
    prompt->Label7->setText(QStringLiteral("Fichiers copiés : 1250"));
    prompt->Label8->setText(QStringLiteral("Fichiers analysés : 48213"));
    prompt->Label5->setText(QStringLiteral("facture-2.pdf"));
    prompt->Label6->setText(QStringLiteral("Permission non accordée"));

    // The log's lines are separated by semicolons; writeFile returns the path that ShowLog then
    // opens.
    const auto log = testenv::writeFile(testenv::testRoot() / "20240315.log",
                                        "08:15:02;/home/marie/Documents;/media/marie/SAUVEGARDE;*.*;oui;\n"
                                        "09:00:00 Erreur;" + kLong + ";Cible non présente  /media/marie/CLE USB;;;\n"
                                        "09:00:05 Erreur F ;" + kLong + ";Permission non accordée : /srv/copies/a.pdf;;;\n");
    viewer->ShowLog(log.string());
    // ShowLog leaves the viewer shown; it is hidden again so that it appears only at its own stop.
    viewer->hide();
  }

  // Ten stops, one per PageControl1 index from 0 to 9, then the USB panel on page 1, page 8
  // scrolled down to SpinEdit_1, and the three other windows. Stops run in order and share the
  // same windows.
  std::vector<Stop> Stops() {
    std::vector<Stop> stops;
    const char* pages[] = {"historique", "programmation", "programmation-repetitive", "liste", "compteurs",
                           "reseaux", "textes", "fichiers", "configuration", "planification"};
    // The bound 10 must match the number of names in pages.
    for (int page = 0; page < 10; ++page)
      stops.push_back({"Form1-" + std::string(pages[page]), form.get(), [this, page] {
                         form->PageControl1->setCurrentIndex(page);
                         form->Button36Click();
                       }});
    stops.push_back({"Form1-programmation-usb", form.get(), [this] {
                       form->PageControl1->setCurrentIndex(1);
                       form->Button36Click();
                       form->Panel2->show();
                       form->Image10->hide();
                     }});
    // Hides Panel2 and shows Image10 again, so the panel opened at the stop before does not stay
    // open on the pages checked after it.
    stops.push_back({"Form1-configuration-bas", form.get(), [this] {
                       form->Panel2->hide();
                       form->Image10->show();
                       form->PageControl1->setCurrentIndex(8);
                       form->Button36Click();
                       form->ScrollBox3->ensureWidgetVisible(form->SpinEdit_1);
                     }});
    stops.push_back({"Form2", viewer.get(), [] {}});
    // Button3 is enabled so that the prompt is checked in the state it has while a run goes.
    stops.push_back({"Form4", prompt.get(), [this] { prompt->Button3->setEnabled(true); }});
    stops.push_back({"AboutBox", about.get(), [] {}});
    return stops;
  }

  // Five passes of the event loop let layouts and resizes that post further events take effect; it
  // waits on no condition.
  static void Settle(QWidget* window) {
    window->show();
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }

  std::unique_ptr<ui::TForm1> form;
  std::unique_ptr<ui::TForm4> prompt;
  std::unique_ptr<ui::TForm2> viewer;
  std::unique_ptr<ui::TAboutBox> about;
};

// Windows from earlier stops stay shown; each check looks only at its own stop's window, and a
// failure lists the stop, the device pixel ratio and each clipped text on its own line.
TEST_F(WindowFit, EveryPageShowsItsTextsWhole) {
  for (const Stop& stop : Stops()) {
    stop.show();
    Settle(stop.window);
    const QStringList clipped = testenv::ClippedTexts(stop.window);
    EXPECT_TRUE(clipped.isEmpty()) << stop.name << " at scale " << qApp->devicePixelRatio() << ":\n"
                                   << clipped.join(QLatin1Char('\n')).toStdString();
  }
}

TEST_F(WindowFit, MaximisedListsGiveTheirRoomToThePathsAndTellTheWholeText) {
  form->showMaximized();
  // A fixed size keeps the column widths comparable from one screen to another.
  form->resize(1280, 860);
  form->PageControl1->setCurrentIndex(3);
  Settle(form.get());
  QHeaderView* header = form->ListView2->header();
  int used = 0;
  for (int c = 0; c < header->count(); ++c) used += header->sectionSize(c);
  // No wide empty column: the columns fill the list and the paths get what is left.
  EXPECT_LE(used, form->ListView2->viewport()->width());
  // Together with the line before, the columns fill the viewport within 2 pixels, leaving no wide
  // empty column.
  EXPECT_GE(used, form->ListView2->viewport()->width() - 2);
  EXPECT_GT(header->sectionSize(2), header->sectionSize(6));

  // A narrow window elides long paths in the middle and gives the whole path as tool tip.
  form->showNormal();
  form->resize(form->minimumSize());
  Settle(form.get());
  EXPECT_EQ(form->ListView2->textElideMode(), Qt::ElideMiddle);
  // Row 1 is the second timetable line, whose column 2 holds kLong.
  const QTreeWidgetItem* row = form->ListView2->topLevelItem(1);
  EXPECT_EQ(row->toolTip(2), QString::fromStdString(kLong));
  EXPECT_TRUE(testenv::ClippedTexts(form.get()).isEmpty());
}

TEST_F(WindowFit, AHugeFieldOutsideThePathsLeavesEveryColumnInTheList) {
  // A hand-edited line whose time fields hold thousands of characters.
  const auto file = testenv::testRoot() / "data" / "Quillomet" / "quillo-vz.dat";
  // Line one is ordinary; the lines after it hold fields of thousands of characters.
  testenv::writeFile(file, "\n30|12|1|0|0|0|0|0|0|/home/marie/Documents|*.*|/media/marie/SAUVEGARDE|1|0|\n" +
                               std::string(5000, 'x') + "|\n" + std::string(3000, '7') + "|" +
                               std::string(3000, '8') + "|0|0|0|0|0|0|0|/a|" + std::string(4000, '*') + "|/b|1|1|\n");
  // After this call the list shows three rows, one per non-empty line, as the assertion below
  // requires.
  form->Button3Click();
  form->PageControl1->setCurrentIndex(3);
  Settle(form.get());
  ASSERT_EQ(form->ListView2->topLevelItemCount(), 3);
  QHeaderView* header = form->ListView2->header();
  int used = 0;
  for (int c = 0; c < header->count(); ++c) {
    EXPECT_GE(header->sectionSize(c), header->sectionSizeHint(c)) << "column " << c;
    used += header->sectionSize(c);
  }
  EXPECT_LE(used, form->ListView2->viewport()->width());
  // Equal lengths show that the tool tip carries the whole text of that cell.
  EXPECT_EQ(form->ListView2->topLevelItem(1)->toolTip(1).size(), form->ListView2->topLevelItem(1)->text(1).size());
}

// Not run by the suite: lays every view on the screen and photographs it (a developer's look
// under Xvfb: QT_QPA_PLATFORM=xcb DISPLAY=:N, QUILLOMET_SHOTS=folder, --gtest_also_run_disabled_tests).
TEST_F(WindowFit, DISABLED_Screenshots) {
  const char* folder = std::getenv("QUILLOMET_SHOTS");
  // Without the variable the test is skipped, so running disabled tests by accident takes no
  // pictures.
  if (!folder) GTEST_SKIP() << "QUILLOMET_SHOTS names no folder";
  int n = 0;
  for (const Stop& stop : Stops()) {
    // Only the window of this stop stays shown, so the screen holds nothing else.
    for (QWidget* w : {static_cast<QWidget*>(form.get()), static_cast<QWidget*>(viewer.get()),
                       static_cast<QWidget*>(prompt.get()), static_cast<QWidget*>(about.get())})
      if (w != stop.window) w->hide();
    stop.show();
    Settle(stop.window);
    stop.window->raise();
    stop.window->activateWindow();
    // A 400 ms local event loop gives the display time to draw the window before the capture.
    QEventLoop wait;
    QTimer::singleShot(400, &wait, &QEventLoop::quit);
    wait.exec();
    // The counter is zero-padded to two digits: the first stop gives
    // <folder>/01-Form1-historique.png and the eleventh gives 11-Form1-programmation-usb.png.
    const QString file = QStringLiteral("%1/%2-%3.png").arg(folder).arg(++n, 2, 10, QLatin1Char('0')).arg(QString::fromStdString(stop.name));
    // The import command captures the root window, i.e. the whole screen; its exit status is
    // ignored.
    QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), file});
  }
}

}  // namespace

namespace {

// An error row whose long text lands in a narrow column (a missing source puts its target under
// "Filtre"): that column is elided, the paths of the other rows stay whole.
TEST_F(WindowFit, ALongTextInANarrowColumnLeavesThePathsWhole) {
  // Clearing leaves only the seven rows added below, so row 5 is the source-missing row.
  form->ListView1->clear();
  // The font of a usual desktop, wider than the one of the test platform.
  QFont font = form->ListView1->font();
  // Scaling by 1.4 makes the columns need more room than the test platform's font would.
  font.setPointSizeF(font.pointSizeF() * 1.4);
  form->ListView1->setFont(font);
  const QString source = QStringLiteral("/tmp/travail/Documents"), target = QStringLiteral("/tmp/copie/Documents");
  for (int i = 0; i < 5; ++i)
    form->AddHistoryRow(core::RunEndedRow("08:15:02", source.toStdString(), target.toStdString(), "*.*", true));
  const std::string far = "/media/marie/Disque de sauvegarde externe/Copies de la comptabilité/Exercice 2024/"
                          "Factures fournisseurs et clients";
  // Its far text lands in column 4, a narrow column, while the paths of the five rows above stay
  // in columns 2 and 3.
  form->AddHistoryRow(core::SourceMissingRow("09:00:00", source.toStdString(), far));
  form->AddHistoryRow(core::ExceptionRow("09:00:05", std::string(40, 'e'), source.toStdString()));
  form->resize(form->minimumSize());
  form->PageControl1->setCurrentIndex(0);
  Settle(form.get());
  QTreeWidget* list = form->ListView1;
  QHeaderView* header = list->header();
  // Measured with the enlarged font, so text widths and section sizes are compared at the same
  // size.
  const QFontMetrics metrics(list->font());
  EXPECT_GE(header->sectionSize(2), metrics.horizontalAdvance(source));
  EXPECT_GE(header->sectionSize(3), metrics.horizontalAdvance(target));
  int used = 0;
  for (int c = 0; c < header->count(); ++c) {
    EXPECT_GE(header->sectionSize(c), header->sectionSizeHint(c)) << "column " << c;
    used += header->sectionSize(c);
  }
  EXPECT_LE(used, list->viewport()->width());
  const QTreeWidgetItem* error = list->topLevelItem(5);
  // Column 4 stays narrower than the far text and is elided; the tool tip checked next still holds
  // the whole text.
  EXPECT_LT(header->sectionSize(4), metrics.horizontalAdvance(QString::fromStdString(far)));
  EXPECT_EQ(error->toolTip(4), QString::fromStdString(far));
}

}  // namespace

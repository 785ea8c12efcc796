// The main window's frame: navigation greying, page buttons, hiding, the close question.
#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include "platform/shell.h"

#include <functional>

#include "scheduler/ui/balloonhint.h"
#include "scheduler/ui/tform1.h"
#include "tests/support/modalbox.h"
#include "tests/support/testenv.h"
#include "tests/support/urlsink.h"

namespace {

class Frame : public ::testing::Test {
 protected:
  // The settings file is written before the form is made, so the new form finds a settings file
  // that already has its [Form1] section.
  void SetUp() override {
    // A later run: the first one opens the help and keeps Timer2 off.
    testenv::writeFile(testenv::testRoot() / "data" / "Quillomet" / "serie.ini", "[Form1]\n");
    form = std::make_unique<ui::TForm1>();
  }
  // The navigation buttons in colour, by caption.
  QStringList Coloured() const {
    QStringList out;
    // The captions are collected in this fixed order, so an expected list is compared in this
    // order too; every case below expects at most one caption.
    for (ui::TransparentButton* b : {form->JvTransparentButton3, form->JvTransparentButton2, form->JvTransparentButton4,
                                     form->JvTransparentButton1, form->JvTransparentButton5, form->JvTransparentButton6,
                                     form->JvTransparentButton7, form->JvTransparentButton8})
      if (!b->autoGray()) out << b->text();
    return out;
  }
  std::unique_ptr<ui::TForm1> form;
};

// Each case maps a page index to the captions left in colour. Page 9, the editor's next step,
// still colours "Programmer"; pages 2, 4 and 6 leave every button grey.
TEST_F(Frame, GreyingFollowsTheActivePage) {
  struct Case {
    int page;
    QStringList coloured;
  } cases[] = {
      {0, {"Historique"}}, {1, {"Programmer"}}, {9, {"Programmer"}}, {3, {"Liste"}}, {5, {"Réseaux"}},
      {8, {"Configurer"}}, {7, {"Fichiers"}},   {2, {}},             {4, {}},        {6, {}},
  };
  for (const auto& c : cases) {
    // The page is set directly, and Button36Click then recomputes the greying from the current
    // index.
    form->PageControl1->setCurrentIndex(c.page);
    form->Button36Click();
    // The page number is streamed so that a failure names the case that broke.
    EXPECT_EQ(Coloured(), c.coloured) << c.page;
  }
}

// Clicking a button both moves to its page and leaves only that button in colour. The last case
// returns to page 0, so each earlier click is checked starting from another page.
TEST_F(Frame, NavigationButtonsSwitchPagesAndMarkThemselves) {
  struct Case {
    QAbstractButton* button;
    int page;
  } cases[] = {{form->JvTransparentButton2, 1}, {form->JvTransparentButton4, 3}, {form->JvTransparentButton1, 5},
               {form->JvTransparentButton5, 8}, {form->JvTransparentButton6, 7}, {form->JvTransparentButton3, 0}};
  for (const auto& c : cases) {
    c.button->click();
    EXPECT_EQ(form->PageControl1->currentIndex(), c.page) << c.button->text().toStdString();
    EXPECT_EQ(Coloured(), QStringList{c.button->text()});
  }
  // "Programmer" unchecks the editor's overwrite box.
  form->CheckBox12->setChecked(true);
  // The box is checked before the click so the test sees the click clear it.
  form->JvTransparentButton2->click();
  EXPECT_FALSE(form->CheckBox12->isChecked());
}

TEST_F(Frame, HelpGreysTheOthersAndKeepsThePage) {
  form->JvTransparentButton4->click();
  // Button 8 is pressed after button 4 to show that help keeps page 3 instead of switching.
  form->JvTransparentButton8->click();
  EXPECT_EQ(form->PageControl1->currentIndex(), 3);
  EXPECT_EQ(Coloured(), QStringList{"Aide"});
}

// The path goes Programmer (page 1), next step (page 9), back (page 1), cancel (page 0), and
// cancelling colours "Historique" again.
TEST_F(Frame, EditorStepsAndCancel) {
  form->JvTransparentButton2->click();
  form->Button31Click();
  EXPECT_EQ(form->PageControl1->currentIndex(), 9);
  form->Button37->click();
  EXPECT_EQ(form->PageControl1->currentIndex(), 1);
  form->Button32->click();
  EXPECT_EQ(form->PageControl1->currentIndex(), 0);
  EXPECT_EQ(Coloured(), QStringList{"Historique"});
}

TEST_F(Frame, WheelOverTheSettingsScrollsTenPerNotch) {
  form->resize(800, 600);
  form->show();
  form->PageControl1->setCurrentIndex(8);
  QApplication::processEvents();
  QScrollBar* bar = form->ScrollBox3->verticalScrollBar();
  // Two notches down need a value of 20, so a bar whose maximum is under 30 cannot show the steps.
  if (bar->maximum() < 30) GTEST_SKIP() << "the settings page fits without scrolling at this size";
  bar->setValue(0);
  auto wheel = [&](int dy) {
    // An angle delta of -120 is one notch downward with no pixel delta: two notches give 10 then
    // 20, and one notch up brings it back to 10.
    QWheelEvent e(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, dy), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    // The event goes to the viewport, where a real wheel over the scroll box lands.
    QApplication::sendEvent(form->ScrollBox3->viewport(), &e);
  };
  wheel(-120);
  EXPECT_EQ(bar->value(), 10);
  wheel(-120);
  EXPECT_EQ(bar->value(), 20);
  wheel(120);
  EXPECT_EQ(bar->value(), 10);
}

TEST_F(Frame, HidingKeepsTheWindowReachable) {
  form->show();
  form->Button5Click();
  // What Button5Click does depends on whether a notification area exists, so both outcomes are
  // accepted.
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    EXPECT_TRUE(form->isHidden());
  } else {
    // No notification area: minimised, not lost.
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->isMinimized());
  }
  form->RxTrayIcon1Click();
  EXPECT_TRUE(form->isVisible());
  EXPECT_FALSE(form->isMinimized());
}

// Hidden behind the icon, the window comes back when the notification area goes away, and
// only then.
TEST_F(Frame, ATrayThatGoesAwayWhileHiddenBringsTheWindowBack) {
  bool tray = true;
  // TrayAvailable reads the local flag, so the test decides when the notification area disappears.
  form->TrayAvailable = [&] { return tray; };
  form->Timer2->stop();  // its own hide a second after start
  form->show();
  form->Button5Click();
  ASSERT_TRUE(form->isHidden());
  // A direct check while the tray is still there must leave the window hidden.
  form->CheckTrayStillThere();
  EXPECT_TRUE(form->isHidden()) << "the icon is still there to bring it back";
  tray = false;
  // The watch runs by itself while hidden.
  QEventLoop loop;
  // The poll checks every 10 ms and stops as soon as the window is visible, so the test waits only
  // on the form's own watch. The 30-second single shot ends the loop even if the window never
  // returns.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (form->isVisible()) loop.quit();
  });
  poll.start(10);
  QTimer::singleShot(30000, &loop, &QEventLoop::quit);
  loop.exec();
  EXPECT_TRUE(form->isVisible());
  EXPECT_FALSE(form->isMinimized());
  // Without a notification area, hiding minimises instead.
  form->Button5Click();
  EXPECT_TRUE(form->isVisible());
  EXPECT_TRUE(form->isMinimized());
}

TEST_F(Frame, QuitAnsweredNoHidesAndKeepsRunning) {
  const auto settings = testenv::testRoot() / "data" / "Quillomet" / "serie.ini";
  form->show();
  form->sup_a->setValue(4321);
  // The queued answer "Non" is given to the question that Button9Click raises.
  testenv::AnswerNextBox("Non");
  form->Button9Click();
  EXPECT_TRUE(form->isHidden() || form->isMinimized());
  // The settings were saved although the program goes on.
  EXPECT_NE(testenv::readFile(settings).find("sup_a=4321"), std::string::npos);
  // Answered yes, the program ends.
  int exits = 0;
  // ExitProgram is replaced by a counter so that answering yes does not end the test process.
  form->ExitProgram = [&] { ++exits; };
  testenv::AnswerNextBox("Oui");
  form->RxTrayIcon1Click();
  // close() returning true, with one exit, shows that the "Oui" answer let the close go through.
  EXPECT_TRUE(form->close());
  EXPECT_EQ(exits, 1);
}

TEST_F(Frame, CloseQuestionText) {
  QString text;
  // The poll waits for FormClose's modal box, records its text, answers "Non", then stops and
  // deletes itself.
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, poll, [poll, &text] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    poll->stop();
    poll->deleteLater();
    text = box->text();
    for (QAbstractButton* b : box->buttons())
      if (b->text() == "Non") b->click();
  });
  poll->start(10);
  // The action starts as caFree, so finding caNone shows that answering no cancelled the close.
  ui::CloseAction action = ui::CloseAction::caFree;
  form->FormClose(action);
  EXPECT_EQ(action, ui::CloseAction::caNone);
  EXPECT_EQ(text, "Voulez-vous quitter Quillomet ?\n\nSi vous quittez maintenant, les sauvegardes ne pourront plus "
                  "s'effectuées");
}

TEST_F(Frame, BalloonHintsFollowTheirBox) {
  form->CheckBox_17->setChecked(true);
  EXPECT_TRUE(form->JvBalloonHint1->useBalloonAsApplicationHint());
  form->CheckBox_17->setChecked(false);
  EXPECT_FALSE(form->JvBalloonHint1->useBalloonAsApplicationHint());
}

}  // namespace

namespace {

// The help goes through the desktop's opener (help_test.cpp).
TEST_F(Frame, WebPageAndProgramFolderOpenThroughTheDesktop) {
  auto& opened = testenv::Urls().opened;
  // The shared sink is cleared so that indices 0 and 1 are the two openings made here.
  opened.clear();
  form->SiteWeb1Click();
  ASSERT_EQ(opened.size(), 1);
  EXPECT_EQ(opened[0].scheme(), QStringLiteral("https"));
  form->Button16Click();
  ASSERT_EQ(opened.size(), 2);
  // The folder of the running program, where Update stands beside it, not the data folder.
  EXPECT_EQ(opened[1].toLocalFile().toStdString(), platform::ProgramFolder());
  // DataFolder is joined directly to file names, so it ends with a separator, and a slash is
  // appended before comparing.
  EXPECT_NE(opened[1].toLocalFile().toStdString() + "/", ui::DataFolder);
}

}  // namespace

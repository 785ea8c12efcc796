// The program on a real X display (Xvfb, the xcb platform): its windows come up and Qt's own
// dialogs speak French, under an English environment locale too. The test starts Xvfb on a free display and runs itself there.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QMap>
#include <QTreeView>
#include <QFileDialog>
#include <QLibraryInfo>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "scheduler/ui/frenchqt.h"
#include "scheduler/ui/tabout.h"
#include "scheduler/ui/tform1.h"
#include "scheduler/ui/tform2.h"
#include "scheduler/ui/tform4.h"
#include "tests/support/testenv.h"
#include "tests/support/xvfb.h"

namespace {

constexpr char kChild[] = "QUILLOMET_XCB_CHILD";

// In the child: what the file dialog that "Voir fichiers journaux" opens shows, once it is laid
// out: its buttons, the texts of a row's columns, and whether every header is seen whole.
struct FileDialogSeen {
  QStringList buttons;
  QMap<QString, QStringList> rows;  // name -> size, type, date
  QStringList cutHeaders;
  bool laidOut = false;
  QString folder;
};

FileDialogSeen SeeFileDialog() {
  FileDialogSeen seen;
  QTimer poll;
  QElapsedTimer waited;
  waited.start();
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    if (!view) return;
    QAbstractItemModel* model = view->model();
    const QModelIndex folder = view->rootIndex();
    QHeaderView* header = view->header();
    // Laid out: the folder is read and the columns fit the view (or the wait is over).
    seen.laidOut = model->rowCount(folder) >= 2 && header->length() <= view->viewport()->width();
    if (!seen.laidOut && waited.elapsed() < 20000) return;
    poll.stop();
    seen.folder = dialog->directory().absolutePath();
    for (auto* box : dialog->findChildren<QDialogButtonBox*>())
      for (QAbstractButton* b : box->buttons()) seen.buttons << b->text();
    for (int r = 0; r < model->rowCount(folder); ++r) {
      QStringList texts;
      for (int c = 1; c < 4; ++c) texts << model->index(r, c, folder).data().toString();
      seen.rows[model->index(r, 0, folder).data().toString()] = texts;
    }
    for (int i = 0; i < header->count(); ++i)
      if (header->sectionSize(i) < header->sectionSizeHint(i))
        seen.cutHeaders << model->headerData(i, Qt::Horizontal).toString();
    dialog->reject();
  });
  poll.start(20);
  ui::Form1->Voirfichiersjournaux1Click();
  return seen;
}

// Runs the tests the filter names in a child of this program, on a fresh Xvfb display.
void RunOnXvfb(const QString& filter, int tests) {
  const QString xcb = QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms/libqxcb.so");
  if (!QFileInfo::exists(xcb)) GTEST_SKIP() << "no xcb platform plugin";
  if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) GTEST_SKIP() << "no Xvfb";
  testenv::Xvfb server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";

  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DISPLAY"), QString::fromStdString(server.display()));
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  env.insert(QString::fromLatin1(kChild), QStringLiteral("1"));
  // The locale of a bare session, English: the program speaks French whatever it says.
  for (const char* name : {"LC_ALL", "LC_TIME", "LC_NUMERIC", "LC_MESSAGES", "LANGUAGE"})
    env.remove(QString::fromLatin1(name));
  env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + filter});
  ASSERT_TRUE(child.waitForFinished(120000));
  const QString out = QString::fromLocal8Bit(child.readAll());
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << out.toStdString();
  EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
  EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] %1 test").arg(tests))) << out.toStdString();
}

TEST(XcbDesktop, WindowsStartAndQtDialogsSpeakFrench) {
  if (std::getenv(kChild)) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    ASSERT_TRUE(ui::LoadQtFrench(*qApp));
    const auto data = testenv::testRoot() / "data" / "Quillomet";
    testenv::writeFile(data / "serie.ini", "[Form1]\n");
    auto form = std::make_unique<ui::TForm1>();
    ui::Form1 = form.get();
    form->Timer2->stop();
    ui::TAboutBox about;
    ui::TForm2 viewer;
    ui::TForm4 prompt;
    form->show();
    QApplication::processEvents();
    testenv::writeFile(data / "20261210.log", std::string(1500, 'x'));
    std::filesystem::create_directory(data / "archives");
    // Written after the start-up purge.
    const QDateTime modified(QDate::currentDate().addDays(-1), QTime(10, 0));
    {
      QFile log(QString::fromStdString((data / "20261210.log").string()));
      ASSERT_TRUE(log.open(QIODevice::ReadWrite));
      ASSERT_TRUE(log.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    const FileDialogSeen seen = SeeFileDialog();
    const QStringList& buttons = seen.buttons;
    EXPECT_TRUE(buttons.contains(QStringLiteral("Annuler"))) << buttons.join(',').toStdString();
    EXPECT_TRUE(buttons.contains(QStringLiteral("&Ouvrir")) || buttons.contains(QStringLiteral("Ouvrir")))
        << buttons.join(',').toStdString();
    // The environment's locale is C (English): sizes, dates and kinds are French all the same,
    // and no header is cut.
    EXPECT_TRUE(seen.laidOut) << seen.folder.toStdString() << ": " << QStringList(seen.rows.keys()).join(',').toStdString();
    EXPECT_EQ(seen.rows.value(QStringLiteral("20261210.log")).value(0), QStringLiteral("1,46 Kio"));
    EXPECT_EQ(seen.rows.value(QStringLiteral("20261210.log")).value(2), modified.toString(QStringLiteral("dd/MM/yyyy hh:mm")));
    EXPECT_EQ(seen.rows.value(QStringLiteral("archives")).value(1), QStringLiteral("Dossier"));
    EXPECT_TRUE(seen.cutHeaders.isEmpty()) << seen.cutHeaders.join(',').toStdString();
    ui::Form1 = nullptr;
    return;
  }
  RunOnXvfb(QStringLiteral("XcbDesktop.WindowsStartAndQtDialogsSpeakFrench"), 1);
}

// The editor's USB panel on a real display, where the window's size and place change later than
// asked: the window grows for the panel and stays on the screen.
TEST(XcbDesktop, UsbPanelOnARealDisplay) {
  if (std::getenv(kChild)) GTEST_SKIP() << "already on the display";
  RunOnXvfb(QStringLiteral("UsbWindow.EditorUsbPanel:UsbWindow.TheUsbPanelGrowsTheWindowByWhatItNeedsWithinTheWorkArea"), 2);
}

}  // namespace

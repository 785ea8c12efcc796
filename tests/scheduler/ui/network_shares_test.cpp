// The network page and the reconnection against a real SMB server on loopback: the tree lists
// its shares, a wrong password gives the failure report, and an unmounted share is mounted by
// the pre-flight so that the job copies.
#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "scheduler/core/dailylog.h"
#include "scheduler/core/fields.h"
#include "scheduler/ui/listimages.h"
#include "scheduler/ui/networktree.h"
#include "scheduler/ui/tform1.h"
#include "tests/support/smbserver.h"
#include "tests/support/testenv.h"

namespace {

namespace fs = std::filesystem;
std::string S(const QString& s) { return s.toStdString(); }
QString Q(const std::string& s) { return QString::fromStdString(s); }

class SharesWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testenv::HaveSmbd()) GTEST_SKIP() << "samba (smbd) is not installed (scripts/install-deps.sh installs it)";
    server = std::make_unique<testenv::SmbServer>();
    if (!server->up()) GTEST_SKIP() << "smbd could not start on a loopback port here";
    testenv::writeFile(testenv::testRoot() / "data" / "Quillomet" / "serie.ini", "[Form1]\n");
    form = std::make_unique<ui::TForm1>();
    for (QTimer* t : {form->Timer1, form->Timer2, form->Timer3, form->Timer4}) t->stop();
    for (QCheckBox* c : {form->CheckBox_13, form->CheckBox_14, form->CheckBox_16}) c->setChecked(false);
    form->CheckBox_12->setChecked(true);
    form->SmbPort = server->port();
  }
  void TearDown() override { form.reset(); }

  void AddComputer(const std::string& password) {
    form->Edit19->setText("127.0.0.1");
    form->MaskEdit1->setText("root");
    form->MaskEdit2->setText(Q(password));
    form->Button20Click();
    form->Edit19->clear();
    form->MaskEdit1->clear();
    form->MaskEdit2->clear();
  }
  // A job from a local folder into the share's folder "backup".
  fs::path Job() {
    const fs::path source = testenv::makeDir("source");
    testenv::writeFile(source / "a.txt", "alpha");
    testenv::writeFile(source / "sous dossier" / "b.txt", "beta");
    fs::create_directories(server->share() / "backup");
    Fields(source);
    return source;
  }
  // The run fields (the end of a run clears them).
  void Fields(const fs::path& source) {
    form->Edit3->setText(Q(source.string()));
    form->Edit4->setText("//127.0.0.1/public/backup");
    form->Edit2->setText("*.*");
    form->CheckBox1->setChecked(true);
    form->CheckBox13->setChecked(false);
    form->Edit12->setText("true");
  }
  std::vector<std::string> HistoryTexts() const {
    std::vector<std::string> rows;
    for (int i = 0; i < form->ListView1->topLevelItemCount(); ++i) {
      const QTreeWidgetItem* row = form->ListView1->topLevelItem(i);
      rows.push_back(std::to_string(ui::ListImageOf(row)) + " " + S(row->text(3)));
    }
    return rows;
  }
  std::string TodayLog() const {
    const fs::path p = ui::DataFolder + core::DateStamp(core::LocalTime(std::time(nullptr))) + ".log";
    return fs::exists(p) ? testenv::readFile(p) : "";
  }

  std::unique_ptr<testenv::SmbServer> server;
  std::unique_ptr<ui::TForm1> form;
};

TEST_F(SharesWindow, TreeListsTheSharesOfTheServer) {
  AddComputer("pw1");
  QTreeView* tree = form->ShellTreeView3;
  const QAbstractItemModel& model = *tree->model();
  ASSERT_EQ(model.rowCount(), 1);
  QEventLoop loop;
  form->NetTree->LevelLoaded = [&] { loop.quit(); };
  QTimer::singleShot(30000, &loop, &QEventLoop::quit);
  tree->expand(model.index(0, 0));
  loop.exec();
  const QModelIndex computer = model.index(0, 0);
  ASSERT_EQ(model.rowCount(computer), 1);  // no IPC$: folders only
  EXPECT_EQ(S(model.index(0, 0, computer).data().toString()), "public");
  tree->setCurrentIndex(model.index(0, 0, computer));
  EXPECT_EQ(S(form->Edit19->text()), "127.0.0.1");
}

// The computer answers but refuses the login: the test from the page fails twice, then the
// failure is reported in full; the pre-flight then finds no target.
TEST_F(SharesWindow, AWrongPasswordGivesTheFailureReport) {
  AddComputer("wrong");
  const fs::path source = Job();
  form->Button13Click();
  EXPECT_EQ(S(form->Edit23->text()), "127.0.0.1");
  EXPECT_EQ(S(form->Edit22->text()), "Non connecté...");
  EXPECT_EQ(HistoryTexts(), (std::vector<std::string>{
                                "2 Ordinateur Réseau non connecté...//127.0.0.1/public/backup",
                                "2 Cible non présente //127.0.0.1/public/backup"}));
  const std::string log = TodayLog();
  EXPECT_NE(log.find(" Erreur;" + source.string() + ";Ordinateur Réseau non connecté...  //127.0.0.1/public/backup;;;"),
            std::string::npos)
      << log;
  EXPECT_EQ(S(form->Edit12->text()), "true");
  EXPECT_FALSE(fs::exists(server->share() / "backup" / "a.txt"));
}

// Fake mount tools first in PATH: they record what they were given and fail.
class FakeMountTools {
 public:
  FakeMountTools() : bin_(testenv::makeDir("fakebin")), record_(bin_ / "record") {
    for (const char* tool : {"gio", "mount.cifs"}) {
      const fs::path p = testenv::writeFile(
          bin_ / tool, "#!/bin/sh\n{ echo \"$0 $*\"; cat; } >> '" + record_.string() + "'\nexit 1\n");
      fs::permissions(p, fs::perms::owner_all);
    }
    oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin_.string() + ":" + oldPath_).c_str(), 1);
  }
  ~FakeMountTools() { ::setenv("PATH", oldPath_.c_str(), 1); }
  std::string Record() const { return fs::exists(record_) ? testenv::readFile(record_) : ""; }

 private:
  fs::path bin_, record_;
  std::string oldPath_;
};

// The share is not mounted and the computer answers: the pre-flight mounts it with the stored
// login and the job copies into it. Without a way to mount here, the mount step is followed up
// to the tool it runs, then the test is skipped.
TEST_F(SharesWindow, PreflightMountsAnUnmountedShareAndTheJobCopies) {
  AddComputer("pw1");
  const fs::path source = Job();
  testenv::GvfsSession session;
  if (!session.ok()) {
    FakeMountTools tools;
    form->Button13Click();
    const std::string record = tools.Record();
    const std::string command = record.substr(0, record.find('\n'));
    const std::string port = std::to_string(server->port());
    EXPECT_TRUE(command.find("gio mount smb://127.0.0.1:" + port + "/public") != std::string::npos ||
                command.find("mount.cifs //127.0.0.1/public ") != std::string::npos)
        << record;
    EXPECT_EQ(command.find("pw1"), std::string::npos) << record;
    EXPECT_EQ(S(form->Edit22->text()), "Non connecté...");
    GTEST_SKIP() << session.why() << "; the mount tool was run as expected";
  }
  form->Button13Click();
  // Connected at the first try, or at the second one when a loaded machine made the first late.
  const std::string connected = S(form->Edit22->text());
  EXPECT_TRUE(connected == "La Connexion est établie..." || connected == "Connexion ok...") << connected;
  EXPECT_EQ(testenv::readFile(server->share() / "backup" / "a.txt"), "alpha");
  EXPECT_EQ(testenv::readFile(server->share() / "backup" / "sous dossier" / "b.txt"), "beta");
  EXPECT_EQ(form->ListView3->model()->rowCount(), 2);
  EXPECT_EQ(HistoryTexts(), std::vector<std::string>{"0 //127.0.0.1/public/backup"});  // the run's row only

  // Mounted now: the next run needs no reconnection, and the times kept leave nothing to copy.
  form->Edit22->clear();
  Fields(source);
  form->Button13Click();
  EXPECT_EQ(S(form->Edit22->text()), "");
  EXPECT_EQ(form->ListView3->model()->rowCount(), 0);
}

}  // namespace

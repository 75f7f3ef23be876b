#pragma once
// The main window under test: its boxes, folder picker and drive list are answered by the test.
#include <memory>
#include <string>
#include <vector>

#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSettings>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "common/test_support.h"
#include "ui/main_window.h"

namespace vantrel {

using test::FixturePath;
using test::TTempDir;

struct TBox {
  QMessageBox::Icon Icon;
  QString Text;
};

inline std::vector<TDriveItem> SampleDrives() {
  return {{"/dev/sda", 500107862016ULL, true, "", ""},
          {"/dev/sda1", 1073741824ULL, false, "vfat", ""},
          {"/dev/sda2", 499000000000ULL, false, "ntfs", "Windows"},
          {"/dev/sdb1", 31000000000ULL, false, "exfat", ""}};
}

// A window whose boxes, folder picker and drive list are answered by the test.
class MainFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test starts from a window that keeps nothing from an earlier one.
    QSettings(QStringLiteral("vantrel"), QStringLiteral("vantrel")).clear();
    TFrmMainHooks hooks;
    hooks.ShowBox = [this](QMessageBox::Icon icon, const QString& text) { Boxes.push_back({icon, text}); };
    hooks.PickOutputFolder = [this](QString& folder) {
      ++Picks;
      folder = QString::fromStdString(PickAnswer);
      return !PickAnswer.empty();
    };
    hooks.AskYesNo = [this](const QString& text) {
      Questions.push_back(text);
      return YesAnswer;
    };
    hooks.ListDrives = [this] { return Drives; };
    hooks.DebugLogPath = Temp.File("debug.log");
    Window = std::make_unique<TFrmMain>(std::move(hooks));
    Window->resize(1024, 590);
    Window->show();
    QCoreApplication::processEvents();
  }

  void TearDown() override { Window.reset(); }

  template <typename T>
  T* Child(const char* name) {
    T* child = Window->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
  }

  QTableView* List() { return Child<QTableView>("lvFiles"); }
  QString Cell(int row, int column) { return Window->Results().index(row, column).data().toString(); }
  std::vector<std::string> MemoMessages() {
    std::vector<std::string> out;
    const QStringList lines = Child<QPlainTextEdit>("memoLog")->toPlainText().split(QLatin1Char('\n'));
    for (const QString& line : lines)
      if (line.size() > 10) out.push_back(line.mid(10).toStdString());
    return out;
  }
  // A large result's keys are built on a thread of its own; this waits until the list shows it.
  void SetFound(std::vector<TFoundFile> found) {
    Window->Driver().FFound = std::move(found);
    Window->FillResultsList();
    WaitForResults();
  }
  bool WaitForResults(int timeoutMs = 60000) {
    QElapsedTimer timer;
    timer.start();
    while (!Window->ResultsReady() && timer.elapsed() < timeoutMs) QTest::qWait(10);
    return Window->ResultsReady();
  }
  void ClickHeader(int column) { Window->lvFilesColumnClick(column); }
  void SelectRows(const std::vector<int>& rows) {
    QItemSelectionModel* selection = List()->selectionModel();
    selection->clearSelection();
    for (int row : rows)
      selection->select(Window->Results().index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  // Chooses the disk image at `path` as where to look.
  void SelectImage(const std::string& path) {
    Child<QComboBox>("cbWhereToScan")->setCurrentIndex(swDiskImage);
    Child<QLineEdit>("EdDiskImagePath")->setText(QString::fromStdString(path));
  }
  // Scans the disk image at `path` as a user does (the Fast Scan button, or Deep Scan), waits until
  // the list shows the results and fails the test on any box. Call it in ASSERT_NO_FATAL_FAILURE.
  void ScanImage(const std::string& path, bool deep = false) {
    SelectImage(path);
    QTest::mouseClick(Child<QToolButton>(deep ? "tbDeepScan" : "tbFastScan"), Qt::LeftButton);
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(Boxes.empty()) << Boxes.front().Text.toStdString();
    ASSERT_TRUE(WaitForResults());
  }
  bool WaitIdle(int timeoutMs = 60000) {
    QElapsedTimer timer;
    timer.start();
    while (Window->Driver().IsRunning() && timer.elapsed() < timeoutMs) QTest::qWait(20);
    QCoreApplication::processEvents();
    return !Window->Driver().IsRunning();
  }

  TTempDir Temp;
  std::vector<TDriveItem> Drives = SampleDrives();
  std::vector<TBox> Boxes;
  std::string PickAnswer;
  int Picks = 0;
  QStringList Questions;
  bool YesAnswer = false;
  std::unique_ptr<TFrmMain> Window;
};

inline TFoundFile Record(const std::string& inode, const std::string& path, int64_t size) {
  TFoundFile f;
  f.Inode = inode;
  f.FullPath = path;
  f.IsDeleted = true;
  f.SizeBytes = size;
  f.DamageText = "Unknown";
  f.DamageScore = -1;
  return f;
}

}  // namespace vantrel

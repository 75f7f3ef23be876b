// Save Scan and Open Scan in the window: a scan kept in a file shows again without scanning and
// recovers, but only from the volume it was made of.
#include <filesystem>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "common/test_support.h"
#include "ui/main_form_fixture.h"
#include "ui/preview_pane.h"

namespace vantrel {
namespace {

TEST_F(MainFormTest, SavedScanOpensRecoversAndRefusesAnotherVolume) {
  const std::string image = Temp.File("card.img");
  std::filesystem::copy_file(FixturePath("fat32_main.img"), image);
  const std::string saved = Temp.File("card-scan.json");
  std::vector<bool> asked;  // true: the save dialog
  const auto activate = [&] {
    Window->Hooks().PickScanFile = [&](bool save, QString& path) {
      asked.push_back(save);
      path = QString::fromStdString(saved);
      return true;
    };
    QApplication::setActiveWindow(Window.get());
    return QTest::qWaitForWindowActive(Window.get());
  };
  ASSERT_TRUE(activate());
  EXPECT_TRUE(Child<QToolButton>("tbSaveScan")->isEnabled());
  EXPECT_TRUE(Child<QToolButton>("tbOpenScan")->isEnabled());

  ASSERT_NO_FATAL_FAILURE(ScanImage(image));
  const int rows = Window->Results().rowCount();
  ASSERT_GT(rows, 2);

  QTest::keyClick(Window.get(), Qt::Key_S, Qt::ControlModifier);
  ASSERT_TRUE(std::filesystem::exists(saved));
  EXPECT_EQ(asked, std::vector<bool>{true});
  EXPECT_EQ(Window->StatusText(), QString("Scan saved to %1 (%2 results).").arg(QString::fromStdString(saved)).arg(rows));

  // The program started again, with another image selected: opening the saved scan brings the
  // card's results back, ready to recover.
  Window.reset();
  MainFormTest::SetUp();
  ASSERT_TRUE(activate());
  SelectImage(FixturePath("ntfs_main.img"));
  QTest::keyClick(Window.get(), Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(asked, (std::vector<bool>{true, false}));
  ASSERT_TRUE(Boxes.empty()) << Boxes.front().Text.toStdString();
  EXPECT_EQ(Window->Results().rowCount(), rows);
  EXPECT_EQ(Window->Driver().Target().SourcePath, image);
  // Nothing was scanned: the status line says where the results came from, also once a filter is
  // cleared again.
  const QString opened = QString("Opened scan card-scan.json. Found entries: %1").arg(rows);
  EXPECT_EQ(Window->StatusText(), opened);
  Window->edFilterApplied("no such name");
  Window->edFilterApplied("");
  EXPECT_EQ(Window->StatusText(), opened);

  Window->btCheckAllClick();
  PickAnswer = Temp.File("recovered");
  QTest::mouseClick(Child<QToolButton>("tbRecoverSel"), Qt::LeftButton);
  ASSERT_TRUE(WaitIdle());
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_TRUE(Boxes[0].Text.startsWith("Recovery finished.")) << Boxes[0].Text.toStdString();
  EXPECT_FALSE(test::RecoveredFileHashes(PickAnswer).empty());

  // Another volume in the card's place, or the card changed since: refused before a folder is asked
  // for, and nothing is written.
  const std::vector<uint8_t> original = test::ReadFileBytes(image);
  std::vector<uint8_t> changed = original;
  changed[4096] ^= 0x5A;
  const struct {
    const char* Name;
    std::vector<uint8_t> Bytes;
    const char* Why;
  } others[] = {
      {"another card of the same size", test::ReadFileBytes(FixturePath("fat32_names.img")), "its first MiB differs"},
      {"a volume of another size", test::ReadFileBytes(FixturePath("ntfs_names.img")),
       "its size is 2097152 bytes, the scanned source's was 1048576"},
      {"the card changed", changed, "its first MiB differs"},
  };
  for (const auto& other : others) {
    test::WriteFileBytes(image, other.Bytes);
    Boxes.clear();
    const int picks = Picks;
    PickAnswer = Temp.File("refused");
    QTest::mouseClick(Child<QToolButton>("tbRecoverSel"), Qt::LeftButton);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Picks, picks) << other.Name;
    ASSERT_EQ(Boxes.size(), 1u) << other.Name;
    EXPECT_EQ(Boxes[0].Icon, QMessageBox::Critical) << other.Name;
    EXPECT_TRUE(Boxes[0].Text.startsWith(QString::fromStdString(image + " is not the volume this scan was made of")))
        << Boxes[0].Text.toStdString();
    EXPECT_TRUE(Boxes[0].Text.contains(QLatin1String(other.Why))) << Boxes[0].Text.toStdString();
    EXPECT_FALSE(std::filesystem::exists(PickAnswer)) << other.Name;
  }

  // Opened again, the changed card is not previewed either: the pane says why.
  QTest::keyClick(Window.get(), Qt::Key_O, Qt::ControlModifier);
  Window->tbPreviewClick(true);
  SelectRows({0});
  EXPECT_TRUE(Window->Preview().BodyText().contains(
      QString::fromStdString(image + " is not the volume this scan was made of")))
      << Window->Preview().BodyText().toStdString();
}

}  // namespace
}  // namespace vantrel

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
  Window->Hooks().PickScanFile = [&](bool save, QString& path) {
    asked.push_back(save);
    path = QString::fromStdString(saved);
    return true;
  };
  QApplication::setActiveWindow(Window.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(Window.get()));
  EXPECT_TRUE(Child<QToolButton>("tbSaveScan")->isEnabled());
  EXPECT_TRUE(Child<QToolButton>("tbOpenScan")->isEnabled());

  Child<QComboBox>("cbWhereToScan")->setCurrentIndex(1);
  Child<QLineEdit>("EdDiskImagePath")->setText(QString::fromStdString(image));
  QTest::mouseClick(Child<QToolButton>("tbFastScan"), Qt::LeftButton);
  ASSERT_TRUE(WaitIdle());
  ASSERT_TRUE(Boxes.empty()) << Boxes.front().Text.toStdString();
  const int rows = Window->Results().rowCount();
  ASSERT_GT(rows, 2);

  QTest::keyClick(Window.get(), Qt::Key_S, Qt::ControlModifier);
  ASSERT_TRUE(std::filesystem::exists(saved));
  EXPECT_EQ(asked, std::vector<bool>{true});

  // Another image selected and its results gone: opening the saved scan brings the card's back.
  Child<QLineEdit>("EdDiskImagePath")->setText(QString::fromStdString(FixturePath("ntfs_main.img")));
  SetFound({});
  ASSERT_EQ(Window->Results().rowCount(), 0);
  QTest::keyClick(Window.get(), Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(asked, (std::vector<bool>{true, false}));
  ASSERT_TRUE(Boxes.empty()) << Boxes.front().Text.toStdString();
  EXPECT_EQ(Window->Results().rowCount(), rows);
  EXPECT_EQ(Window->Driver().Target().SourcePath, image);

  Window->btCheckAllClick();
  PickAnswer = Temp.File("recovered");
  QTest::mouseClick(Child<QToolButton>("tbRecoverSel"), Qt::LeftButton);
  ASSERT_TRUE(WaitIdle());
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_TRUE(Boxes[0].Text.startsWith("Recovery finished.")) << Boxes[0].Text.toStdString();
  EXPECT_FALSE(test::RecoveredFileHashes(PickAnswer).empty());

  // The card changed since: refused before a folder is asked for, and nothing is written.
  std::vector<uint8_t> bytes = test::ReadFileBytes(image);
  bytes[4096] ^= 0x5A;
  test::WriteFileBytes(image, bytes);
  Boxes.clear();
  const int picks = Picks;
  PickAnswer = Temp.File("refused");
  QTest::mouseClick(Child<QToolButton>("tbRecoverSel"), Qt::LeftButton);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Picks, picks);
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Icon, QMessageBox::Critical);
  EXPECT_TRUE(Boxes[0].Text.startsWith(QString::fromStdString(image + " is not the volume this scan was made of")))
      << Boxes[0].Text.toStdString();
  EXPECT_FALSE(std::filesystem::exists(PickAnswer));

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

/*
 * Google Test cases drive the main recovery window through its named child widgets and public
 * click handlers, checking the first-start state, how the cards follow the selectors, drive
 * refresh, layout, the result list and its sorting and ticks, the run state, the about box and
 * error texts. Tests on MainFormTest share the window, the Drives list it reads, and the recorded
 * Boxes, Questions, Picks and PickAnswer that stand in for dialogs. Tests that scan or recover
 * click a tool button or call ScanImage, then wait with WaitIdle before asserting. The
 * MainFormText tests use plain TEST and call static text helpers without a window.
 */
#include "ui/main_window.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "common/test_support.h"
#include "platform/os_error.h"
#include "recovery/output_name.h"
#include "ui/main_form_fixture.h"
#include "ui/source_picker.h"
#include "scan/run_log.h"
#include "ui/result_sort.h"
#include "vantrel_config.h"

namespace vantrel {
namespace {


// findChild with a subtype returns nullptr when the name exists on a widget of another class, so
// each loop checks the kind as well as the name; the streamed name says which lookup failed.
TEST_F(MainFormTest, EveryNamedControlExists) {
  // This group is looked up only as QObject, so only the presence of each name is checked, not its
  // class.
  for (const char* name : {"ToolBar1", "ToolBar2", "GroupBox4", "GroupBox5", "CardPanelWhereToScan", "CardDisk",
                           "CardDiskImage", "CardFolder", "CardRecycleBin", "CardPanelWhatToSearch", "StatusBar1",
                           "FProgress", "dlgOpen", "PopupMenu1"})
    EXPECT_NE(Window->findChild<QObject*>(QString::fromLatin1(name)), nullptr) << name;
  for (const char* name : {"tbFastScan", "tbDeepScan", "tbStop", "btCheckAll", "btUncheckAll", "tbRecoverSel", "tbRecoverAll", "tbWeb",
                           "tbAbout", "ToolButton10"})
    EXPECT_NE(Window->findChild<QToolButton*>(QString::fromLatin1(name)), nullptr) << name;
  for (const char* name : {"btnDiskRefresh", "btnDiskImageBrowse", "btnFolderBrowse", "btnRefreshRecycleBinDisk"})
    EXPECT_NE(Window->findChild<QPushButton*>(QString::fromLatin1(name)), nullptr) << name;
  for (const char* name : {"cbWhereToScan", "cbDisk", "cbDiskPartition", "cbPartition", "cbRecycleBinDisk",
                           "cbWhatToSearch"})
    EXPECT_NE(Window->findChild<QComboBox*>(QString::fromLatin1(name)), nullptr) << name;
  for (const char* name : {"EdDiskImagePath", "edFolder", "EdAllCustomFormats", "EdDocumentsFilter", "EdImages",
                           "EdMusic", "EdVideos"})
    EXPECT_NE(Window->findChild<QLineEdit*>(QString::fromLatin1(name)), nullptr) << name;
}

// The state right after construction, with the drive list held in Drives.
TEST_F(MainFormTest, FirstStartState) {
  EXPECT_EQ(Window->windowTitle(), "Vantrel File Recovery 1.0");
  EXPECT_EQ(Child<QComboBox>("cbWhereToScan")->currentText(), "Disk");
  EXPECT_EQ(Child<QComboBox>("cbWhatToSearch")->currentText(), "All / Custom Formats");
  // Later tests rely on this index order: 0 Disk, 1 disk image, 2 folder, 3 Recycle Bin; the five
  // what-to-search entries map one to one onto the pages of CardPanelWhatToSearch.
  EXPECT_EQ(Child<QComboBox>("cbWhereToScan")->count(), 4);
  EXPECT_EQ(Child<QComboBox>("cbWhatToSearch")->count(), 5);
  EXPECT_EQ(Child<QStackedWidget>("CardPanelWhereToScan")->currentWidget()->objectName(), "CardDisk");
  EXPECT_EQ(Window->StatusText(), "Ready.");
  EXPECT_TRUE(Child<QToolButton>("tbFastScan")->isEnabled());
  EXPECT_FALSE(Child<QToolButton>("tbStop")->isEnabled());
  EXPECT_FALSE(Child<QToolButton>("tbRecoverSel")->isEnabled());
  // Not visible is stronger than disabled: tbRecoverSel is shown but greyed until results exist,
  // while tbRecoverAll and ToolButton10 are not shown at all.
  EXPECT_FALSE(Child<QToolButton>("tbRecoverAll")->isVisible());
  EXPECT_FALSE(Child<QToolButton>("ToolButton10")->isVisible());
  EXPECT_TRUE(Child<QToolButton>("tbAbout")->isVisible());
  EXPECT_FALSE(Child<QPlainTextEdit>("memoLog")->isVisible());
  EXPECT_FALSE(Child<QProgressBar>("FProgress")->isVisible());
  EXPECT_EQ(Child<QToolButton>("tbFastScan")->toolTip(), "Fast MFT Scan (F5)");
  EXPECT_FALSE(Child<QToolButton>("tbFastScan")->icon().isNull());
  EXPECT_EQ(Child<QLineEdit>("EdAllCustomFormats")->text(), "*.*");
  EXPECT_EQ(Child<QLineEdit>("EdMusic")->text(), "*.mp3,*.wav,*.flac,*.aac,*.m4a,*.ogg,*.wma,*.alac");
  // One combo entry per element of Drives, which holds four entries here.
  EXPECT_EQ(Child<QComboBox>("cbDisk")->count(), 4);
  // No disk is scanned by accident: none of these is removable, so none is chosen.
  EXPECT_EQ(Window->GetSelection().DiskText, "");
  EXPECT_EQ(Child<QLabel>("EmptyListText")->text(), "Choose where to look, then Fast Scan (F5)");
  EXPECT_TRUE(Child<QLabel>("EmptyListText")->isVisible());
  EXPECT_EQ(Child<QLabel>("CheckedCount")->text(), "Checked: 0");
  // Compared with SystemRecycleBinDrive over the same list rather than a fixed name, so the check
  // follows whatever Drives holds.
  EXPECT_EQ(Window->GetSelection().RecycleBinDiskText, SystemRecycleBinDrive(Drives));
  // Item 2's tooltip carries the file system type in lower case.
  EXPECT_TRUE(Child<QComboBox>("cbDisk")->itemData(2, Qt::ToolTipRole).toString().contains("ntfs"));
  // -1 means no sort column is set, so rows keep the order in which records were added.
  EXPECT_EQ(Window->SortColumn(), -1);
  // The streamed message is built only when the expectation fails, so front() is read only when at
  // least one box was recorded.
  EXPECT_TRUE(Boxes.empty()) << Boxes.front().Text.toStdString();
  EXPECT_EQ(Window->Results().rowCount(), 0);
}

// Each selector switches its stacked panel, and a choice made on a hidden card survives the
// switch.
TEST_F(MainFormTest, CardsFollowTheSelectors) {
  auto* where = Child<QComboBox>("cbWhereToScan");
  auto* disk = Child<QComboBox>("cbDisk");
  disk->setCurrentIndex(3);
  where->setCurrentIndex(2);
  EXPECT_EQ(Child<QStackedWidget>("CardPanelWhereToScan")->currentWidget()->objectName(), "CardFolder");
  EXPECT_TRUE(Child<QLineEdit>("edFolder")->isVisible());
  EXPECT_TRUE(Child<QPushButton>("btnFolderBrowse")->isVisible());
  // A widget on a page the stack is not showing reports isVisible false, so this proves the Disk
  // page is gone.
  EXPECT_FALSE(disk->isVisible());
  where->setCurrentIndex(1);
  EXPECT_TRUE(Child<QLineEdit>("EdDiskImagePath")->isVisible());
  where->setCurrentIndex(3);
  EXPECT_TRUE(Child<QComboBox>("cbRecycleBinDisk")->isVisible());
  where->setCurrentIndex(0);
  EXPECT_TRUE(disk->isVisible());
  EXPECT_EQ(Window->GetSelection().DiskText, "/dev/sdb1");

  auto* what = Child<QComboBox>("cbWhatToSearch");
  // The what-to-search index equals the page index for all five entries.
  for (int i = 0; i < 5; ++i) {
    what->setCurrentIndex(i);
    EXPECT_EQ(Child<QStackedWidget>("CardPanelWhatToSearch")->currentIndex(), i);
  }
  EXPECT_TRUE(Child<QLineEdit>("EdVideos")->isVisible());
  // GetSelection reports the current page and its mask text; MaskTexts uses the same page order,
  // so entry 4 is the EdVideos text.
  EXPECT_EQ(Window->GetSelection().WhatIndex, 4);
  EXPECT_EQ(Window->GetSelection().MaskTexts[4], Child<QLineEdit>("EdVideos")->text().toStdString());
}

// A refresh keeps the chosen disk by its device text when it is still listed.
TEST_F(MainFormTest, DriveRefreshKeepsOrDropsTheSelection) {
  auto* disk = Child<QComboBox>("cbDisk");
  disk->setCurrentIndex(1);
  Window->btnDiskRefreshClick();
  EXPECT_EQ(Window->GetSelection().DiskText, "/dev/sda1");
  EXPECT_EQ(Window->StatusText(), "Drive list refreshed.");

  // The chosen disk went: nothing is chosen, unless a removable disk is there.
  Drives.erase(Drives.begin() + 1);
  Window->btnDiskRefreshClick();
  EXPECT_EQ(disk->count(), 3);
  EXPECT_EQ(Window->GetSelection().DiskText, "");
  // A whole disk and its partition are added, both with a true last field; after refresh the whole
  // disk /dev/sdc is chosen, not its partition.
  Drives.push_back({"/dev/sdc", 32000000000ULL, true, "", "", true});
  Drives.push_back({"/dev/sdc1", 31000000000ULL, false, "FAT32", "CARD", true});
  Window->btnDiskRefreshClick();
  EXPECT_EQ(Window->GetSelection().DiskText, "/dev/sdc");

  // Each refresh button fills its own combo and sets its own status text; with an empty list the
  // Recycle Bin combo ends empty.
  Drives.clear();
  Window->btnRefreshRecycleBinDiskClick();
  EXPECT_EQ(Child<QComboBox>("cbRecycleBinDisk")->count(), 0);
  EXPECT_EQ(Window->StatusText(), "Recycle Bin drive list refreshed.");
}

// Side by side, each about half the panel, while both fit; one above the other on a narrow window.
TEST_F(MainFormTest, GroupBoxesShareThePanelOrStack) {
  auto* g4 = Child<QWidget>("GroupBox4");
  auto* g5 = Child<QWidget>("GroupBox5");
  // processEvents lets the pending resize and layout pass run before geometry is read.
  Window->resize(1024, 590);
  QCoreApplication::processEvents();
  const int panel = g4->parentWidget()->width();
  EXPECT_LE(std::abs(g4->width() - g5->width()), 1);
  // Wide layout: 4 px left margin, 8 px gap, 8 px right margin. With a 1000 px panel, g5 ends at
  // 4+w+8+w = 992, so each box is w = 490; the width tolerance of 1 covers an odd remainder.
  EXPECT_EQ(g4->x(), 4);
  EXPECT_EQ(g5->x(), g4->x() + g4->width() + 8);
  EXPECT_EQ(g5->x() + g5->width(), panel - 8);
  EXPECT_EQ(g4->y(), g5->y());
  // The panel is 82 px high when the boxes sit side by side.
  EXPECT_EQ(g4->parentWidget()->height(), 82);

  // 100 px cannot be honoured; the window stops at its minimum width, still under 1024, which is
  // narrow enough to stack.
  Window->resize(100, 590);
  QCoreApplication::processEvents();
  EXPECT_LT(Window->width(), 1024);
  EXPECT_EQ(g4->x(), g5->x());
  EXPECT_GE(g5->y(), g4->y() + g4->height());
  EXPECT_EQ(g4->width(), g5->width());
  // Stacked boxes share one width and never shrink below their own minimum size hint.
  EXPECT_GE(g4->width(), g4->minimumSizeHint().width());
}

// ResultColumnWidths is recomputed from the viewport width and compared column by column, so any
// change to the width split must change both sides.
TEST_F(MainFormTest, ColumnsFitTheListWidth) {
  QTableView* list = List();
  const auto widths = ResultColumnWidths(list->viewport()->width());
  for (int c = 0; c < kResultColumnCount; ++c) EXPECT_EQ(list->columnWidth(c), widths[c]) << c;
  EXPECT_EQ(Window->Results().headerData(4, Qt::Horizontal, Qt::DisplayRole).toString(), "Condition");
  EXPECT_EQ(Window->Results().headerData(5, Qt::Horizontal, Qt::DisplayRole).toString(), "Found by");
  EXPECT_TRUE(list->showGrid());
  EXPECT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);
}

// Record(id, path, size) builds a found file; SetFound fills the list as a finished scan would.
TEST_F(MainFormTest, FillShowsTextsAndStatus) {
  TFoundFile dated = Record("64", "/DCIM/100MEDIA/IMG_0001.JPG", 1536);
  dated.HasModDate = true;
  // Midnight of the encoded date plus 12 hours; the expected cell shows the same 12:00:00 as
  // stored.
  dated.ModDateUtc = EncodeDate(2023, 11, 5) + std::chrono::hours{12};
  dated.DamageText = "Excellent";
  dated.DamageScore = 100;
  // A size of -1 and an empty damage text stand for unknown values: the size cell stays empty and
  // the condition cell reads "Unknown".
  TFoundFile bare = Record("65", "notes.txt", -1);
  bare.DamageText = "";
  SetFound({dated, bare});
  ASSERT_EQ(Window->Results().rowCount(), 2);
  EXPECT_EQ(Cell(0, 0), "IMG_0001.JPG");
  EXPECT_EQ(Cell(0, 1), "/DCIM/100MEDIA");
  // 1536 bytes is 1.5 × 1024, so sizes are divided by 1024 and shown with one decimal.
  EXPECT_EQ(Cell(0, 2), "1.5 KB");
  EXPECT_EQ(Cell(0, 3), "2023-11-05 12:00:00");
  EXPECT_EQ(Cell(0, 4), "Excellent");
  // A bare name with no folder part shows "/" as its folder.
  EXPECT_EQ(Cell(1, 1), "/");
  EXPECT_EQ(Cell(1, 2), "");
  EXPECT_EQ(Cell(1, 3), "");
  EXPECT_EQ(Cell(1, 4), "Unknown");
  // Every row starts unticked.
  EXPECT_EQ(Window->Results().index(0, 0).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
  EXPECT_EQ(Window->StatusText(), "Scan finished. Found entries: 2");
}

// Sorting reorders Driver().FFound itself, and CheckedRows reports ticks by position in FFound, so
// ticks must move with their records.
TEST_F(MainFormTest, HeaderClicksSortFFoundAndTicksFollowTheRecords) {
  // Engine order is mid (200), small (10), big (3000); row 2 is big.bin.
  SetFound({Record("1", "/b/mid.bin", 200), Record("2", "/a/small.bin", 10), Record("3", "/c/big.bin", 3000)});
  // Engine order without a sort column.
  EXPECT_EQ(Cell(0, 0), "mid.bin");
  Window->Results().setData(Window->Results().index(2, 0), Qt::Checked, Qt::CheckStateRole);  // big.bin
  // Ticking one row leaves the status text unchanged.
  EXPECT_EQ(Window->StatusText(), "Scan finished. Found entries: 3");

  // Size ascending: small, mid, big, so the ticked big.bin moves to position 2.
  ClickHeader(2);
  EXPECT_EQ(Window->SortColumn(), 2);
  EXPECT_TRUE(Window->SortAscending());
  EXPECT_EQ(Window->Driver().FFound[0].FullPath, "/a/small.bin");
  EXPECT_EQ(Cell(0, 0), "small.bin");
  EXPECT_EQ(Window->CheckedRows(), (std::vector<size_t>{2}));
  EXPECT_EQ(List()->horizontalHeader()->sortIndicatorSection(), 2);

  // A second click on the same header flips to descending: big, mid, small, and the tick follows
  // to 0.
  ClickHeader(2);
  EXPECT_FALSE(Window->SortAscending());
  EXPECT_EQ(Window->Driver().FFound[0].FullPath, "/c/big.bin");
  EXPECT_EQ(Window->CheckedRows(), (std::vector<size_t>{0}));

  // A new column starts ascending; by name big.bin < mid.bin < small.bin, so big stays first.
  ClickHeader(0);
  EXPECT_TRUE(Window->SortAscending());
  EXPECT_EQ(Window->Driver().FFound[0].FullPath, "/c/big.bin");
  EXPECT_EQ(Window->Driver().FFound[1].FullPath, "/b/mid.bin");
  EXPECT_EQ(Window->Driver().FFound[2].FullPath, "/a/small.bin");
  EXPECT_EQ(Window->CheckedRows(), (std::vector<size_t>{0}));

  // A later scan's results keep the sort state; the scan emptied the list first.
  Window->ClearResultsList();
  SetFound({Record("9", "/z/zz.bin", 1), Record("8", "/y/aa.bin", 2)});
  EXPECT_EQ(Cell(0, 0), "aa.bin");
  EXPECT_TRUE(Window->CheckedRows().empty());
}

TEST_F(MainFormTest, CheckCommands) {
  std::vector<TFoundFile> found;
  // Six records with sizes 0 to 5, all unticked.
  for (int i = 0; i < 6; ++i) found.push_back(Record(std::to_string(i), "/f" + std::to_string(i), i));
  SetFound(found);
  Window->btCheckAllClick();
  EXPECT_EQ(Window->StatusText(), "Checked: 6");
  Window->btUncheckAllClick();
  EXPECT_EQ(Window->StatusText(), "Checked: 0");
  EXPECT_EQ(Window->CountChecked(), 0);

  Window->Results().setData(Window->Results().index(1, 0), Qt::Checked, Qt::CheckStateRole);
  EXPECT_EQ(Window->StatusText(), "Checked: 0");  // a single tick changes no status text
  // Check Selected adds to existing ticks: row 1 was already ticked, so {1, 2, 4} gives three.
  SelectRows({1, 2, 4});
  Window->CheckSelected1Click();
  EXPECT_EQ(Window->StatusText(), "Checked: 3");
  EXPECT_EQ(Window->CheckedRows(), (std::vector<size_t>{1, 2, 4}));
  // Unchecking row 3, which was never ticked, changes nothing; only row 2 drops, leaving {1, 4}.
  SelectRows({2, 3});
  Window->UncheckSelected1Click();
  EXPECT_EQ(Window->StatusText(), "Checked: 2");
  EXPECT_EQ(Window->CheckedRows(), (std::vector<size_t>{1, 4}));

  // The context menu action runs the same handler: ticking row 0 brings the count back to three.
  auto* checkSelected = Child<QAction>("CheckSelected1");
  EXPECT_EQ(checkSelected->text(), "Check Selected");
  SelectRows({0});
  checkSelected->trigger();
  EXPECT_EQ(Window->StatusText(), "Checked: 3");
}

// Every record is a row, however many there are; the rows' texts are made when they are shown.
TEST_F(MainFormTest, EveryRecordIsARow) {
  // 12345 records, with size equal to index, so size order equals index order.
  std::vector<TFoundFile> found;
  found.reserve(12345);
  for (int i = 0; i < 12345; ++i) found.push_back(Record(std::to_string(i), "/d/file" + std::to_string(i), i));
  SetFound(found);
  EXPECT_EQ(Window->Results().rowCount(), 12345);
  EXPECT_EQ(Window->StatusText(), "Scan finished. Found entries: 12345");
  EXPECT_EQ(Cell(12344, 0), "file12344");
  // No memo line mentions a display limit, so the list is not capped.
  for (const std::string& line : MemoMessages()) EXPECT_EQ(line.find("display limit"), std::string::npos) << line;

  // Two clicks sort by size descending, putting file12344 first and file0 last.
  ClickHeader(2);
  ClickHeader(2);
  EXPECT_EQ(Cell(0, 0), "file12344");
  EXPECT_EQ(Cell(12344, 0), "file0");
  List()->scrollToBottom();
  QCoreApplication::processEvents();
  // After scrolling to the end, the row just above the viewport's bottom lies past 12000, so the
  // view reaches the last rows.
  EXPECT_EQ(List()->rowAt(List()->viewport()->height() - 2) > 12000, true);
}

// SetRunState(true) swaps which buttons are usable, shows the progress bar and sets a busy cursor;
// SetRunState(false) undoes each of these.
TEST_F(MainFormTest, RunStateAndProgress) {
  Window->SetRunState(true);
  auto* progress = Child<QProgressBar>("FProgress");
  auto* status = Child<QStatusBar>("StatusBar1");
  EXPECT_TRUE(progress->isVisible());
  // The bar sits inside the status bar at a fixed 210 px and overlaps neither label.
  EXPECT_TRUE(status->rect().contains(progress->geometry()));
  EXPECT_EQ(progress->width(), 210);
  EXPECT_FALSE(progress->geometry().intersects(Child<QLabel>("StatusText")->geometry()));
  EXPECT_FALSE(progress->geometry().intersects(Child<QLabel>("CheckedCount")->geometry()));
  // Determinate progress uses a range of 0 to 1000.
  EXPECT_EQ(progress->maximum(), 1000);
  EXPECT_FALSE(Child<QToolButton>("tbFastScan")->isEnabled());
  EXPECT_FALSE(Child<QToolButton>("tbDeepScan")->isEnabled());
  EXPECT_FALSE(Child<QToolButton>("tbRecoverSel")->isEnabled());
  EXPECT_TRUE(Child<QToolButton>("tbStop")->isEnabled());
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::BusyCursor);

  // A maximum of 0 switches QProgressBar to its busy indicator.
  Window->SetProgress(true, 0);
  EXPECT_EQ(progress->maximum(), 0);
  // Back to determinate: 500 of 1000 is halfway.
  Window->SetProgress(false, 500);
  EXPECT_EQ(progress->maximum(), 1000);
  EXPECT_EQ(progress->value(), 500);

  Window->SetRunState(false);
  EXPECT_FALSE(progress->isVisible());
  EXPECT_TRUE(Child<QToolButton>("tbFastScan")->isEnabled());
  EXPECT_TRUE(Child<QToolButton>("tbDeepScan")->isEnabled());
  // After a run ends, Recover Selected is enabled, unlike at first start.
  EXPECT_TRUE(Child<QToolButton>("tbRecoverSel")->isEnabled());
  EXPECT_FALSE(Child<QToolButton>("tbStop")->isEnabled());
  // No override cursor remains, so the busy cursor pushed at start was restored.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(MainFormTest, AboutBox) {
  Window->tbAboutClick();
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Icon, QMessageBox::Information);
  const QStringList lines = Boxes[0].Text.split(QLatin1Char('\n'));
  ASSERT_GE(lines.size(), 6);
  EXPECT_EQ(lines[0], "Vantrel File Recovery");
  EXPECT_EQ(lines[1], "Version: 1.0");
  EXPECT_EQ(lines[2], "");
  // The website line joins the literal with the configured URL macro at compile time.
  EXPECT_EQ(lines[4], QStringLiteral("Website: " VANTREL_WEBSITE_URL));
  EXPECT_TRUE(lines[5].contains(QString::number(QDate::currentDate().year())));
}

// The advice in an error box comes from the error's cause alone, never from its text.
TEST(MainFormText, ErrorBoxAdviceComesFromTheCause) {
  // Advice is appended after a blank line, so the message stays intact above it.
  const std::string root = "\n\nRun Vantrel File Recovery as root: sudo vantrel";
  const std::string partition = "\n\nChoose one in the partition list beside the disk.";
  // Each case gives message, cause, whether the user is root, and the expected advice suffix.
  const struct {
    std::string Message;
    std::error_code Cause;
    bool Root;
    std::string Advice;
  } cases[] = {
      {"This user may not read /dev/sdb (Permission denied).", {EACCES, SourceErrorCategory()}, false, root},
      {"This user may not read /dev/sdb (Operation not permitted).", {EPERM, SourceErrorCategory()}, false, root},
      {"This user may not read /dev/sdb (Permission denied).", {EACCES, SourceErrorCategory()}, true, ""},
      // An output folder this user may not write is no source to read as root.
      {"System Error.  Code: 13.\nPermission denied", {EACCES, std::generic_category()}, false, ""},
      // A name that says it is no cause.
      {"Cannot open file \"/tmp/Permission denied.img\". No such file or directory",
       {ENOENT, SourceErrorCategory()}, false, ""},
      {"Code: 13. Permission denied", {}, false, ""},
      {"\"/dev/sdb\" is a whole disk", ekWholeDisk, false, partition},
      {"No supported file system could be read on this source", ekNoFileSystem, false, ""},
  };
  // The expected text is the message plus advice exactly: a permission code in the source category
  // without root gets the root advice, the same code in the generic category or with root gets
  // none, a message that merely contains "Permission denied" gets none, and ekWholeDisk gets the
  // partition advice.
  for (const auto& c : cases)
    EXPECT_EQ(TFrmMain::ErrorBoxText(c.Message, c.Cause, c.Root), QString::fromStdString(c.Message + c.Advice))
        << c.Message;
}

// The filter string alternates description and pattern separated by "|"; the Qt form keeps only
// descriptions, turns ";" into spaces and "*.*" into "*".
TEST(MainFormText, ImageFilterInQtForm) {
  const QStringList filters = TSourcePicker::ToQtNameFilters(
      "Disk images (*.dd;*.img)|*.dd;*.img|EWF images (*.E01;*.ewf)|*.E01;*.ewf|All files (*.*)|*.*");
  EXPECT_EQ(filters, (QStringList{"Disk images (*.dd *.img)", "EWF images (*.E01 *.ewf)", "All files (*)"}));
}

// The whole way through the window: a scan of the NTFS fixture image, then a recovery of ticked rows.
TEST_F(MainFormTest, ScanAndRecoverTheNtfsFixture) {
  // The image and its manifest must come from the same fixture; the manifest lists each file's
  // path, state, notes, size and SHA-256.
  const std::string image = FixturePath("ntfs_main.img");
  ASSERT_TRUE(std::filesystem::exists(image)) << image;
  const nlohmann::json manifest = test::ReadJsonFile(test::FixtureSourcePath("ntfs/manifest.json"));

  ASSERT_NO_FATAL_FAILURE(ScanImage(image));

  const int rows = Window->Results().rowCount();
  ASSERT_GT(rows, 0);
  EXPECT_EQ(Window->StatusText(), QString("Scan finished. Found entries: %1").arg(rows));
  EXPECT_TRUE(Child<QToolButton>("tbFastScan")->isEnabled());
  EXPECT_TRUE(Child<QToolButton>("tbRecoverSel")->isEnabled());
  EXPECT_FALSE(Child<QToolButton>("tbStop")->isEnabled());
  EXPECT_FALSE(Child<QProgressBar>("FProgress")->isVisible());
  // The first memo line names the scan that ran.
  EXPECT_EQ(MemoMessages().front(), "Fast scan...");

  // Tick the deleted files the fixture keeps intact and the cleanup filter lets through (it drops
  // empty files as noise).
  std::map<std::string, std::string> wanted;
  // Deleted files without notes and with a positive size are the ones expected to come back
  // intact.
  for (const auto& file : manifest["files"])
    if (file["state"] == "deleted" && file["notes"].empty() && file["size"].get<int64_t>() > 0)
      wanted[file["path"].get<std::string>()] = file["sha256"].get<std::string>();
  std::vector<int> ticked;
  std::string shown;
  for (int row = 0; row < rows; ++row) {
    std::string path = Window->Driver().FFound[row].FullPath;
    shown += path + "\n";
    // Listed paths start with "/" and manifest paths do not, so one leading slash is stripped
    // before lookup.
    if (!path.empty() && path.front() == '/') path.erase(0, 1);
    if (wanted.count(path)) ticked.push_back(row);
  }
  // The counts must match; all listed paths are streamed on failure to show what was found.
  ASSERT_EQ(ticked.size(), wanted.size()) << shown;
  SelectRows(ticked);
  Window->CheckSelected1Click();
  // One more ticked file, graded overwritten: the window asks, and "No" leaves it out.
  int overwritten = 0;
  while (overwritten < rows && std::find(ticked.begin(), ticked.end(), overwritten) != ticked.end()) ++overwritten;
  ASSERT_LT(overwritten, rows);
  // Its grade is changed directly in FFound, which the recovery reads when deciding what to ask.
  Window->Driver().FFound[overwritten].DamageText = "Overwritten";
  SelectRows({overwritten});
  Window->CheckSelected1Click();
  // RecoveryRelativePath gives where this file would land under the output folder, for the absence
  // check at the end.
  const std::string overwrittenPath = RecoveryRelativePath(Window->Driver().FFound[overwritten].FullPath);

  TTempDir out;
  // PickAnswer answers the folder dialog with a not yet existing subfolder of a temporary
  // directory.
  PickAnswer = out.File("recovered");
  QTest::mouseClick(Child<QToolButton>("tbRecoverSel"), Qt::LeftButton);
  ASSERT_TRUE(WaitIdle());
  // Exactly one question, with the text for one overwritten file.
  EXPECT_EQ(Questions, QStringList{TFrmMain::WriteOverwrittenText(1)});
  EXPECT_TRUE(Questions.front().endsWith("Write them anyway?"));
  EXPECT_EQ(Picks, 1);
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Icon, QMessageBox::Information);
  // The summary counts every wanted file as recovered, none damaged, and the overwritten one as
  // not written.
  EXPECT_EQ(Boxes[0].Text, QString("Recovery finished.\nRecovered: %1 (0 of them damaged); not written: 1 overwritten; "
                                   "failed: 0\nOutput folder: %2")
                               .arg(wanted.size())
                               .arg(QString::fromStdString(PickAnswer)));
  // Each recovered file must hash to the manifest's SHA-256, so content and folder layout are both
  // checked.
  for (const auto& [path, sha] : wanted) EXPECT_EQ(test::Sha256OfFile(PickAnswer + "/" + path), sha) << path;
  // The declined file was never written.
  EXPECT_FALSE(std::filesystem::exists(PickAnswer + "/" + overwrittenPath)) << overwrittenPath;
}

// A recovery in which no file comes back ends in a warning that says why, not in the box that offers
// to open the output folder.
TEST_F(MainFormTest, ARecoveryWhereEveryFileFailsEndsInAWarningWithTheReasons) {
  // The fixture is copied so that wiping it later leaves the original untouched.
  const std::string image = Temp.File("card.img");
  std::filesystem::copy_file(FixturePath("fat32_main.img"), image);
  ASSERT_NO_FATAL_FAILURE(ScanImage(image));
  Window->btCheckAllClick();
  const int ticked = Window->CountChecked();
  ASSERT_GT(ticked, 1);
  // The card is wiped before the files are read.
  test::WriteFileBytes(image, std::vector<uint8_t>(std::filesystem::file_size(image)));
  bool offered = false;
  // The hook records whether the open-folder offer came; the assignment's value is what it
  // returns.
  Window->Hooks().AskOpenOutputFolder = [&offered](const QString&) { return offered = true; };
  PickAnswer = Temp.File("out");
  QTest::mouseClick(Child<QToolButton>("tbRecoverSel"), Qt::LeftButton);
  ASSERT_TRUE(WaitIdle());
  EXPECT_FALSE(offered);
  ASSERT_FALSE(Boxes.empty());
  const TBox& last = Boxes.back();
  EXPECT_EQ(last.Icon, QMessageBox::Warning);
  // A warning, not an information box, starting with the failure line and a zero recovered count.
  EXPECT_TRUE(last.Text.startsWith("Recovery failed: no file was recovered.\nRecovered: 0 ")) << last.Text.toStdString();
  // Each reason with the number of files it stopped.
  EXPECT_TRUE(last.Text.contains(QRegularExpression(QStringLiteral("\n\\d+ files?: \\S")))) << last.Text.toStdString();
}

// An output folder on the disk that holds the scanned image (attached to a loop device and mounted)
// is refused before anything is written, and the disk's bytes stay as they were.
TEST_F(MainFormTest, OutputFolderOnTheScannedDiskIsRefused) {
  // Attaching a loop device and mounting with ntfs-3g need root, loop-control and FUSE, so the
  // test skips without them.
  if (geteuid() != 0 || !std::filesystem::exists("/dev/loop-control") || !std::filesystem::exists("/dev/fuse"))
    GTEST_SKIP() << "attaching a loop device and mounting it with ntfs-3g need root, loop devices and FUSE";
  TTempDir dir;
  const std::string image = dir.File("disk.img");
  std::filesystem::copy_file(FixturePath("ntfs_names.img"), image);
  const std::string mountPoint = dir.File("mnt");
  std::filesystem::create_directory(mountPoint);
  std::string device;
  // losetup -f --show attaches the first free loop device and prints its name; one line is read.
  if (FILE* pipe = popen(("losetup -f --show '" + image + "' 2>/dev/null").c_str(), "r")) {
    char line[256] = {};
    if (fgets(line, sizeof line, pipe) != nullptr) device = line;
    pclose(pipe);
  }
  while (!device.empty() && device.back() == '\n') device.pop_back();
  if (device.empty()) GTEST_SKIP() << "no loop device could be attached";
  // The destructor runs at scope end, also after a failed assertion, unmounting first and then
  // detaching the device.
  struct TUndo {
    std::string Device, MountPoint;
    bool Mounted = false;
    ~TUndo() {
      if (Mounted) std::system(("umount '" + MountPoint + "'").c_str());
      std::system(("losetup -d '" + Device + "'").c_str());
    }
  } undo{device, mountPoint};
  // Mounted is true only if ntfs-3g exits with status 0, so the destructor skips umount otherwise.
  undo.Mounted = std::system(("ntfs-3g '" + device + "' '" + mountPoint + "' 2>/dev/null").c_str()) == 0;
  if (!undo.Mounted) GTEST_SKIP() << "ntfs-3g could not mount the fixture";
  // The device's hash before the recovery attempt, for the check that nothing was written.
  const std::string before = test::Sha256OfFile(device);

  ASSERT_NO_FATAL_FAILURE(ScanImage(image));
  Window->btCheckAllClick();
  // The output folder is placed inside the mounted scanned volume.
  PickAnswer = mountPoint + "/recovered";
  QTest::mouseClick(Child<QToolButton>("tbRecoverSel"), Qt::LeftButton);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Picks, 1);
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Icon, QMessageBox::Warning);
  // The image scanned is the file behind the output's loop device.
  EXPECT_TRUE(Boxes[0].Text.contains(QString::fromStdString(
      " is on " + device + ", whose bytes come from " + image + ", the file that holds the volume being scanned.")))
      << Boxes[0].Text.toStdString();
  // The refusal comes before the output folder is created.
  EXPECT_FALSE(std::filesystem::exists(PickAnswer));
  // The device's bytes are unchanged.
  EXPECT_EQ(test::Sha256OfFile(device), before);
}

TEST_F(MainFormTest, PartitionChooserFollowsTheSourceAndFeedsTheScan) {
  auto* image = Child<QLineEdit>("EdDiskImagePath");
  auto* partition = Child<QComboBox>("cbPartition");
  // Lists a combo's item texts in order, for comparison with expected lists.
  auto items = [](QComboBox* combo) {
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i) texts << combo->itemText(i);
    return texts;
  };
  Child<QComboBox>("cbWhereToScan")->setCurrentIndex(1);
  // The chooser stays hidden while the image path is empty.
  EXPECT_TRUE(partition->isHidden());

  // A GPT image with one partition shows it, and PartitionNumber counts from 1.
  image->setText(QString::fromStdString(FixturePath("gpt_disk.img")));
  EXPECT_FALSE(partition->isHidden());
  EXPECT_EQ(items(partition), QStringList{"1: 12.0 MB NTFS"});
  EXPECT_EQ(Window->GetSelection().PartitionNumber, 1);

  // A bare volume hides the chooser and reports 0, meaning the whole source.
  image->setText(QString::fromStdString(FixturePath("ntfs_main.img")));  // a bare volume
  EXPECT_TRUE(partition->isHidden());
  EXPECT_EQ(Window->GetSelection().PartitionNumber, 0);
  image->setText(QString::fromStdString(Temp.File("missing.img")));
  EXPECT_TRUE(partition->isHidden());
  // Opening a FIFO for reading waits for a writer, so the window must hide the chooser for it
  // without opening it in a way that hangs.
  ASSERT_EQ(mkfifo(Temp.File("pipe").c_str(), 0600), 0);  // would block an open
  image->setText(QString::fromStdString(Temp.File("pipe")));
  EXPECT_TRUE(partition->isHidden());

  image->setText(QString::fromStdString(FixturePath("mbr_disk.img")));
  // Three MBR partitions; the third shows no file system name.
  EXPECT_EQ(items(partition), (QStringList{"1: 12.0 MB NTFS", "2: 1.0 MB FAT32", "3: 8.0 MB"}));
  EXPECT_EQ(partition->currentIndex(), 0);
  EXPECT_EQ(partition->toolTip(), "Partition to scan");
  partition->setCurrentIndex(1);
  EXPECT_EQ(Window->GetSelection().PartitionNumber, 2);

  // Entries the table reader skipped are named in the tooltip.
  std::vector<uint8_t> damaged = test::ReadFileBytes(FixturePath("mbr_disk.img"));
  // 30000 sectors of 512 bytes is 15,360,000 bytes; partition 3 runs past that end, so it is
  // dropped and named in the tooltip.
  damaged.resize(30000 * 512);  // ends inside partition 3
  test::WriteFileBytes(Temp.File("damaged.img"), damaged);
  image->setText(QString::fromStdString(Temp.File("damaged.img")));
  EXPECT_EQ(items(partition), (QStringList{"1: 12.0 MB NTFS", "2: 1.0 MB FAT32"}));
  EXPECT_TRUE(partition->toolTip().contains("Partition 3 lies outside the disk")) << partition->toolTip().toStdString();
  image->setText(QString::fromStdString(FixturePath("mbr_disk.img")));
  partition->setCurrentIndex(1);

  // The Disk card offers the same choice for a whole disk; each card answers for itself.
  auto* disk = Child<QComboBox>("cbDisk");
  auto* diskPartition = Child<QComboBox>("cbDiskPartition");
  // The disk combo is editable and accepts an image path; its own chooser appears for the GPT
  // image.
  disk->setEditText(QString::fromStdString(FixturePath("gpt_disk.img")));
  EXPECT_FALSE(diskPartition->isHidden());
  // The image card is still current, so its chooser at index 1 gives partition 2.
  EXPECT_EQ(Window->GetSelection().PartitionNumber, 2);
  Child<QComboBox>("cbWhereToScan")->setCurrentIndex(0);
  // On the Disk card, its own chooser gives partition 1.
  EXPECT_EQ(Window->GetSelection().PartitionNumber, 1);
  disk->setEditText(QString::fromStdString(FixturePath("fat32_main.img")));
  EXPECT_TRUE(diskPartition->isHidden());
  // A bare FAT32 volume hides the Disk card's chooser and reports 0.
  EXPECT_EQ(Window->GetSelection().PartitionNumber, 0);

  // Back on the image card with partition 2 chosen, a scan logs it: 2048 sectors × 512 is 1 MiB,
  // matching "1.0 MB FAT32", starting at 26624 × 512 = 13 MiB.
  Child<QComboBox>("cbWhereToScan")->setCurrentIndex(1);
  QTest::mouseClick(Child<QToolButton>("tbFastScan"), Qt::LeftButton);
  ASSERT_TRUE(WaitIdle());
  ASSERT_TRUE(Boxes.empty()) << Boxes.front().Text.toStdString();
  const auto memo = MemoMessages();
  EXPECT_NE(std::find(memo.begin(), memo.end(), "Partition: 2 (start sector 26624, 2048 sectors)"), memo.end());
  EXPECT_GT(Window->Results().rowCount(), 0);
}

// A source that cannot be scanned is told in one box that names it and says why, and the window
// is ready for the next choice.
TEST_F(MainFormTest, UnscannableSourcesAreToldByPathAndCause) {
  // An empty file, for the zero-byte cause.
  test::WriteFileBytes(Temp.File("card.img"), {});
  // 256 KiB from a fixed-seed linear congruential sequence, so the bytes repeat from run to run.
  std::vector<uint8_t> random(1 << 18);
  uint32_t state = 5;
  for (uint8_t& b : random) b = static_cast<uint8_t>((state = state * 1103515245 + 12345) >> 16);
  test::WriteFileBytes(Temp.File("vault.img"), random);
  const struct {
    const char* Name;
    QMessageBox::Icon Icon;
    QString Cause;
  } cases[] = {
      {"card.img", QMessageBox::Critical, " is empty (0 bytes)."},
      {"vault.img", QMessageBox::Critical, ": no file system found (the data looks encrypted or random)."},
      {"gone.img", QMessageBox::Warning, " does not exist."},
  };
  for (const auto& c : cases) {
    // Boxes are cleared per case, so each case expects exactly one box.
    Boxes.clear();
    const QString path = QString::fromStdString(Temp.File(c.Name));
    SelectImage(path.toStdString());
    QTest::mouseClick(Child<QToolButton>("tbFastScan"), Qt::LeftButton);
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(Boxes.size(), 1u) << c.Name;
    EXPECT_EQ(Boxes[0].Icon, c.Icon) << c.Name;
    // The path must be quoted and followed directly by the cause.
    EXPECT_TRUE(Boxes[0].Text.contains(QLatin1Char('"') + path + QLatin1Char('"') + c.Cause))
        << Boxes[0].Text.toStdString();
    // After each failure the scan button is usable again.
    EXPECT_TRUE(Child<QToolButton>("tbFastScan")->isEnabled());
  }
}

TEST_F(MainFormTest, RecoverWithNothingTickedAsksForAMark) {
  SetFound({Record("1", "/a", 1)});
  // SetRunState(false) enables tbRecoverSel, which starts disabled, so the click reaches its
  // handler.
  Window->SetRunState(false);
  QTest::mouseClick(Child<QToolButton>("tbRecoverSel"), Qt::LeftButton);
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Icon, QMessageBox::Warning);
  EXPECT_EQ(Boxes[0].Text, "Please mark at least one file for recovery.");
  // The warning comes before any folder is asked for.
  EXPECT_EQ(Picks, 0);
}

}  // namespace
}  // namespace vantrel

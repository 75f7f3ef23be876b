// The window for keyboard users and small screens: shortcuts, the row menu from the keyboard, the
// smallest window size, the status bar, the controls a running recovery locks, drive texts, dialogs.
#include <algorithm>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include "ui/main_form_fixture.h"
#include "ui/source_picker.h"
#include "ui/preview_pane.h"
#include "vantrel_config.h"

namespace vantrel {
namespace {

// Keyboard events only reach the focused widget of an active window, so every test here starts
// with the window active.
class WindowKeysTest : public MainFormTest {
 protected:
  void SetUp() override {
    MainFormTest::SetUp();
    QApplication::setActiveWindow(Window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(Window.get()));
  }
  // Collects the visible top-level widgets of popup type, such as a completer's list.
  std::vector<QWidget*> VisiblePopups() {
    std::vector<QWidget*> popups;
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (widget->isVisible() && widget->windowType() == Qt::Popup) popups.push_back(widget);
    return popups;
  }
};

TEST_F(WindowKeysTest, F5AndEnterScanEscapeStopsCtrlQQuits) {
  EXPECT_EQ(Child<QToolButton>("tbFastScan")->toolTip(), "Fast MFT Scan (F5)");
  EXPECT_EQ(Child<QToolButton>("tbStop")->toolTip(), "Stop (Esc)");
  SelectImage(FixturePath("ntfs_main.img"));
  QTest::keyClick(Window.get(), Qt::Key_F5);
  ASSERT_TRUE(WaitIdle());
  // The message is only built when the assertion fails, that is when Boxes holds a box, so front()
  // has an element.
  ASSERT_TRUE(Boxes.empty()) << Boxes.front().Text.toStdString();
  EXPECT_GT(Window->Results().rowCount(), 0);

  // Enter in the path field or in a mask field.
  for (const char* field : {"EdDiskImagePath", "EdAllCustomFormats"}) {
    // The list is emptied first, so rows afterwards prove that this Enter ran a new scan.
    Window->ClearResultsList();
    QTest::keyClick(Child<QLineEdit>(field), Qt::Key_Return);
    ASSERT_TRUE(WaitIdle()) << field;
    EXPECT_GT(Window->Results().rowCount(), 0) << field;
  }

  // Escape is Stop, and only while something runs.
  QTest::keyClick(Window.get(), Qt::Key_Escape);
  // While idle, Escape must not request a stop.
  EXPECT_NE(Window->StatusText(), "Stop requested...");
  // Marks the window as running without starting a scan, so Escape can be tried on its own.
  Window->SetRunState(true);
  QTest::keyClick(Window.get(), Qt::Key_Escape);
  EXPECT_EQ(Window->StatusText(), "Stop requested...");
  Window->SetRunState(false);

  QTest::keyClick(Window.get(), Qt::Key_Q, Qt::ControlModifier);
  EXPECT_FALSE(Window->isVisible());
}

TEST_F(WindowKeysTest, SpaceTicksInAnyColumnAndTheMenuKeysOpenTheRowMenu) {
  SetFound({Record("1", "/a/one", 1), Record("2", "/a/two", 2), Record("3", "/a/three", 3)});
  QTableView* list = List();
  list->setFocus();
  // Column 0 holds the tick and column 3 does not; Space must toggle the tick from either.
  for (int column : {0, 3}) {
    list->setCurrentIndex(Window->Results().index(1, column));
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_TRUE(Window->Results().IsChecked(1)) << column;
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_FALSE(Window->Results().IsChecked(1)) << column;
  }
  // With several rows selected, Space marks them all like the current one.
  SelectRows({0, 2});
  list->setCurrentIndex(Window->Results().index(2, 4));
  // Setting the current index can replace the selection with that one row, so the two rows are
  // selected again with row 2 now current.
  SelectRows({0, 2});
  QTest::keyClick(list, Qt::Key_Space);
  EXPECT_EQ(Window->CheckedRows(), (std::vector<size_t>{0, 2}));
  EXPECT_EQ(Window->StatusText(), "Checked: 2");

  auto* menu = Child<QMenu>("PopupMenu1");
  // Shift+F10 and the Menu key must each open the row menu; hiding it after each lets the next
  // check start from closed.
  QTest::keyClick(list, Qt::Key_F10, Qt::ShiftModifier);
  EXPECT_TRUE(menu->isVisible());
  menu->hide();
  QTest::keyClick(list, Qt::Key_Menu);
  EXPECT_TRUE(menu->isVisible());
  menu->hide();
}

TEST_F(WindowKeysTest, HomeAndEndGoToTheFirstAndTheLastFile) {
  SetFound({Record("1", "/a/one", 1), Record("2", "/a/two", 2), Record("3", "/a/three", 3)});
  QTableView* list = List();
  list->setFocus();
  list->setCurrentIndex(Window->Results().index(1, 2));
  QTest::keyClick(list, Qt::Key_End);
  EXPECT_EQ(list->currentIndex(), Window->Results().index(2, 2));
  QTest::keyClick(list, Qt::Key_Home);
  EXPECT_EQ(list->currentIndex(), Window->Results().index(0, 2));
  // Shift+End from row 0 extends the selection down to the last row, keeping column 2, so all
  // three rows are selected.
  QTest::keyClick(list, Qt::Key_End, Qt::ShiftModifier);
  EXPECT_EQ(Window->Results().index(2, 2), list->currentIndex());
  EXPECT_EQ(list->selectionModel()->selectedRows().size(), 3);
}

// Named controls that are shown, and where they are.
void ExpectNoOverlap(QWidget* parent) {
  std::vector<QWidget*> shown;
  for (QWidget* child : parent->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    if (child->isVisible() && !child->isWindow() && !child->objectName().isEmpty() &&
        !child->objectName().startsWith(QLatin1String("qt_")))
      shown.push_back(child);
  for (size_t i = 0; i < shown.size(); ++i) {
    EXPECT_TRUE(parent->rect().contains(shown[i]->geometry()))
        << shown[i]->objectName().toStdString() << " is cut by " << parent->objectName().toStdString();
    for (size_t j = i + 1; j < shown.size(); ++j)
      EXPECT_FALSE(shown[i]->geometry().intersects(shown[j]->geometry()))
          << shown[i]->objectName().toStdString() << " overlaps " << shown[j]->objectName().toStdString();
    ExpectNoOverlap(shown[i]);
  }
}

TEST_F(WindowKeysTest, NothingOverlapsOrIsCutAtTheSmallestSize) {
  // 100 × 100 is below the minimum, so Qt holds the window at its minimum size.
  Window->resize(100, 100);
  QCoreApplication::processEvents();
  EXPECT_EQ(Window->size(), Window->minimumSize());
  EXPECT_GT(Window->minimumWidth(), 400);
  for (int card = 0; card < 4; ++card) {
    // Each of the four where-to-scan choices shows different controls, so the layout is checked
    // for each.
    Child<QComboBox>("cbWhereToScan")->setCurrentIndex(card);
    QCoreApplication::processEvents();
    ExpectNoOverlap(Window.get());
  }
  // Every tool button is on its bar, none behind the bar's overflow arrow.
  for (QToolBar* bar : Window->findChildren<QToolBar*>()) {
    for (QToolButton* button : bar->findChildren<QToolButton*>()) {
      // qt_toolbar_ext_button is QToolBar's overflow arrow; it is shown only when some buttons do
      // not fit on the bar.
      if (button->objectName() == QLatin1String("qt_toolbar_ext_button")) {
        EXPECT_FALSE(button->isVisible()) << bar->objectName().toStdString();
        continue;
      }
      // Buttons hidden on purpose are skipped; isVisibleTo looks only at the path up to the bar.
      if (!button->isVisibleTo(bar)) continue;
      EXPECT_TRUE(bar->rect().contains(button->geometry())) << button->objectName().toStdString();
      EXPECT_GE(button->width(), button->sizeHint().width()) << button->objectName().toStdString();
    }
  }
  for (const char* name : {"btnDiskImageBrowse", "btnFolderBrowse", "btnDiskRefresh", "btnRefreshRecycleBinDisk"}) {
    auto* button = Child<QPushButton>(name);
    // The 8 pixels leave room for the button's margins beside its text.
    EXPECT_GE(button->width(), button->fontMetrics().horizontalAdvance(button->text()) + 8) << name;
  }
  EXPECT_GE(Child<QLineEdit>("EdDiskImagePath")->width(), 60);
}

TEST_F(WindowKeysTest, StatusBarFitsItsLinesAndAnErrorResetsIt) {
  auto* status = Child<QStatusBar>("StatusBar1");
  auto* label = Child<QLabel>("StatusText");
  Window->SetStatusText("Recovery finished.\nOK: 2\nFailed: 0\nOutput folder: /tmp/out");
  QCoreApplication::processEvents();
  // Four lines of text need at least four line spacings, and the label must still end inside the
  // bar.
  EXPECT_GE(label->height(), 4 * label->fontMetrics().lineSpacing());
  EXPECT_LE(label->geometry().bottom(), status->rect().bottom());
  // At the smallest size the taller bar takes no room from the list.
  Window->resize(100, 100);
  QCoreApplication::processEvents();
  EXPECT_GE(List()->height(), List()->minimumHeight());
  EXPECT_EQ(Window->height(), Window->minimumHeight());
  Window->SetStatusText("Ready.");
  QCoreApplication::processEvents();
  // Back to one line, the bar returns to its usual 20 pixel height.
  EXPECT_EQ(status->height(), 20);

  // A failed scan: the window is idle (progress gone, Stop off) when its box opens.
  std::vector<uint8_t> bad(4096);
  // A zeroed 4096-byte image naming NTFS only in its boot sector's OEM field, which makes the fast
  // scan fail.
  std::copy_n("NTFS    ", 8, bad.begin() + 3);
  test::WriteFileBytes(Temp.File("bad.img"), bad);
  SelectImage(Temp.File("bad.img"));
  // Both start at true, so if the box is never shown both checks below fail.
  bool stopEnabled = true, progressShown = true;
  QString statusAtBox;
  // The box hook records the window's state at the moment the error box opens, not after it
  // closes.
  Window->Hooks().ShowBox = [&](QMessageBox::Icon, const QString&) {
    stopEnabled = Child<QToolButton>("tbStop")->isEnabled();
    progressShown = Child<QProgressBar>("FProgress")->isVisible();
    statusAtBox = Window->StatusText();
  };
  Window->tbFastScanClick();
  ASSERT_TRUE(WaitIdle());
  EXPECT_FALSE(stopEnabled);
  EXPECT_FALSE(progressShown);
  EXPECT_EQ(statusAtBox, "Scan failed.");
}

TEST_F(WindowKeysTest, ARunLocksTheSelectionAndTheMarks) {
  SetFound({Record("1", "/a", 1), Record("2", "/b", 2)});
  Window->SetRunState(true);
  for (const char* name : {"btCheckAll", "btUncheckAll"}) EXPECT_FALSE(Child<QToolButton>(name)->isEnabled()) << name;
  EXPECT_FALSE(Child<QGroupBox>("GroupBox4")->isEnabled());
  EXPECT_FALSE(Child<QLineEdit>("EdAllCustomFormats")->isEnabled());
  for (QAction* action : Child<QMenu>("PopupMenu1")->actions()) EXPECT_FALSE(action->isEnabled());
  // While running, the model refuses ticks and drops the checkable flag, so the list gives no way
  // to tick a row.
  EXPECT_FALSE(Window->Results().setData(Window->Results().index(0, 0), Qt::Checked, Qt::CheckStateRole));
  EXPECT_FALSE(Window->Results().flags(Window->Results().index(0, 0)) & Qt::ItemIsUserCheckable);
  EXPECT_EQ(Window->CountChecked(), 0);

  Window->SetRunState(false);
  EXPECT_TRUE(Child<QToolButton>("btCheckAll")->isEnabled());
  EXPECT_TRUE(Child<QGroupBox>("GroupBox4")->isEnabled());
  // Once the run ends, the same setData succeeds and the count goes to 1.
  EXPECT_TRUE(Window->Results().setData(Window->Results().index(0, 0), Qt::Checked, Qt::CheckStateRole));
  EXPECT_EQ(Window->CountChecked(), 1);
}

TEST_F(WindowKeysTest, DriveListsShowSizeFileSystemAndLabel) {
  const struct {
    TDriveItem Drive;
    const char* Text;
  } cases[] = {
      {{"/dev/sdb1", 16000000000ULL, false, "NTFS", "Photos"}, "sdb1 — 14.9 GB NTFS \"Photos\""},
      {{"/dev/sda", 500107862016ULL, true, "", ""}, "sda — 465.8 GB"},
      {{"/dev/nvme0n1p1", 536870912ULL, false, "FAT32", ""}, "nvme0n1p1 — 512.0 MB FAT32"},
      {{"/dev/loop0", 512ULL, false, "", "A\x01"}, "loop0 — 512 B \"A\\x01\""},
  };
  // Each case gives the device name without /dev/, the size in binary units with one decimal, for
  // example 16000000000 / 1073741824 = 14.9 GB, bytes below 1 KB without a decimal, and the file
  // system and quoted label only when they are present. A control character in a label is shown
  // escaped.
  for (const auto& c : cases) EXPECT_EQ(TSourcePicker::DriveItemText(c.Drive), QString::fromUtf8(c.Text));

  auto* disk = Child<QComboBox>("cbDisk");
  // Item 2 comes from the fixture's sample drives; the selection takes the device path, not the
  // text shown.
  EXPECT_EQ(disk->itemText(2), QString::fromUtf8("sda2 — 464.7 GB ntfs \"Windows\""));
  disk->setCurrentIndex(2);
  EXPECT_EQ(Window->GetSelection().DiskText, "/dev/sda2");
  EXPECT_EQ(disk->completer()->completionMode(), QCompleter::InlineCompletion);
  EXPECT_EQ(Child<QComboBox>("cbRecycleBinDisk")->completer()->completionMode(), QCompleter::InlineCompletion);
}

TEST_F(WindowKeysTest, TheImageDialogLeavesNoPopupBehind) {
  // The non-native dialog is built from Qt widgets, so the timer below can find and type into its
  // name field.
  auto* dialog = Child<QFileDialog>("dlgOpen");
  EXPECT_EQ(dialog->windowTitle(), "Select disk image to scan");
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  const QString image = QString::fromStdString(FixturePath("ntfs_main.img"));
  dialog->setDirectory(QFileInfo(image).absolutePath());
  bool popupSeen = false;
  // The timer fires inside the dialog's modal loop, which btnDiskImageBrowseClick starts. It types
  // part of the name, waits for a completer popup and notes whether one was seen, then enters the
  // full name and accepts.
  QTimer::singleShot(200, dialog, [&] {
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    QTest::keyClicks(name, QStringLiteral("ntfs_ma"));
    QTest::qWait(300);
    popupSeen = !VisiblePopups().empty();
    name->setText(QFileInfo(image).fileName());
    QTest::keyClick(name, Qt::Key_Return);
  });
  Window->btnDiskImageBrowseClick();
  EXPECT_EQ(Child<QLineEdit>("EdDiskImagePath")->text(), image);
  // Whether a popup showed while typing is only reported; the check is that none is left after the
  // dialog closes.
  EXPECT_TRUE(VisiblePopups().empty()) << "popup seen while typing: " << popupSeen;
}

TEST_F(WindowKeysTest, AnalyzeWithoutABrowserSaysSo) {
  QUrl asked;
  // Returning false stands for no browser being opened; the window must then show one warning
  // naming the URL, and a successful open must add no box.
  Window->Hooks().OpenUrl = [&](const QUrl& url) {
    asked = url;
    return false;
  };
  Window->tbWebClick();
  EXPECT_EQ(asked.toString(), QStringLiteral(VANTREL_WEBSITE_URL));
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Icon, QMessageBox::Warning);
  EXPECT_TRUE(Boxes[0].Text.contains(QStringLiteral(VANTREL_WEBSITE_URL)));
  Window->Hooks().OpenUrl = [](const QUrl&) { return true; };
  Window->tbWebClick();
  EXPECT_EQ(Boxes.size(), 1u);
}

TEST_F(WindowKeysTest, SizeColumnsOutputFolderAndPreviewAreKeptForTheNextRun) {
  // Nothing of the user's own: the settings live in this test run's folder.
  const QString file = QSettings(QStringLiteral("vantrel"), QStringLiteral("vantrel")).fileName();
  EXPECT_FALSE(file.startsWith(QDir::homePath() + "/.config")) << file.toStdString();

  Window->resize(900, 640);
  List()->horizontalHeader()->resizeSection(1, 333);  // as a drag of the divider does
  Child<QToolButton>("tbPreview")->click();
  PickAnswer = Temp.Path();
  std::string folder;
  // PickAnswer makes the picker return the temporary folder; destroying the window afterwards
  // keeps the size, the column width, the preview and that folder for the next window.
  ASSERT_TRUE(Window->PickOutputFolder(folder));
  Window.reset();

  QString startedAt;
  TFrmMainHooks hooks;
  hooks.ListDrives = [] { return SampleDrives(); };
  hooks.DebugLogPath = Temp.File("debug2.log");
  // The hook records the folder the picker opens in and then cancels, so that folder must be the
  // one kept.
  hooks.PickOutputFolder = [&](QString& chosen) {
    startedAt = chosen;
    return false;
  };
  TFrmMain next(std::move(hooks));
  next.show();
  QCoreApplication::processEvents();
  // As kept, as far as the screen (800 × 600 offscreen, less the frame) and the smallest window
  // size allow, and wholly on the screen.
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const QSize frame = next.frameGeometry().size() - next.size();
  // Expected size: 900 × 640 is bounded to the available screen less the frame, then raised to the
  // minimum size.
  EXPECT_EQ(next.size(), QSize(900, 640).boundedTo(screen.size() - frame).expandedTo(next.minimumSize()));
  EXPECT_TRUE(screen.contains(next.frameGeometry()));
  // 1024 × 590 is the first start's size; the kept size must have replaced it.
  EXPECT_NE(next.size(), QSize(1024, 590));
  auto* list = next.findChild<QTableView*>(QStringLiteral("lvFiles"));
  EXPECT_EQ(list->columnWidth(1), 333);
  next.resize(1000, 640);
  QCoreApplication::processEvents();
  // Column 1 keeps its kept 333 after the resize.
  EXPECT_EQ(list->columnWidth(1), 333);  // kept, not fitted again
  EXPECT_TRUE(next.findChild<QToolButton*>(QStringLiteral("tbPreview"))->isChecked());
  EXPECT_TRUE(next.Preview().isVisible());
  std::string unused;
  EXPECT_FALSE(next.PickOutputFolder(unused));
  EXPECT_EQ(startedAt.toStdString(), Temp.Path());
}

TEST_F(WindowKeysTest, DamagedSettingsAreIgnored) {
  // The fixture's window is destroyed before the damaged values are written, so anything it keeps
  // on closing cannot overwrite them.
  Window.reset();
  {
    QSettings store(QStringLiteral("vantrel"), QStringLiteral("vantrel"));
    store.setValue(QStringLiteral("window/size"), QStringLiteral("huge"));
    store.setValue(QStringLiteral("window/position"), QStringLiteral("elsewhere"));
    // -5 and 100000 are out of range; the whole list is dropped, including the valid 10.
    store.setValue(QStringLiteral("results/columnWidths"), QVariantList{10, -5, 100000});
    store.setValue(QStringLiteral("preview/visible"), QStringLiteral("maybe"));
  }
  const TWindowSettings settings = TWindowSettings::Load();
  EXPECT_FALSE(settings.Size.isValid());
  EXPECT_FALSE(settings.Position.has_value());
  EXPECT_TRUE(settings.ColumnWidths.empty());
  EXPECT_FALSE(settings.PreviewVisible);
  TFrmMainHooks hooks;
  hooks.ListDrives = [] { return SampleDrives(); };
  hooks.DebugLogPath = Temp.File("debug2.log");
  // The first start's size, as far as the screen allows (800 × 600 offscreen).
  TFrmMain next(std::move(hooks));
  // With nothing usable kept, the window opens at the first start's size, bounded to the screen.
  EXPECT_EQ(next.size(), QSize(1024, 590).boundedTo(QGuiApplication::primaryScreen()->availableGeometry().size()));
}

}  // namespace
}  // namespace vantrel

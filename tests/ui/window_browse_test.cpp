// Browsing a result as in a file manager: the folder tree and what it narrows, the row menu, the
// condition's colour, keyboard focus, and what a new scan asks before it drops the ticks.
#include <QApplication>
#include <QImage>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>
#include <QTreeView>

#include "ui/folder_tree.h"
#include "ui/main_form_fixture.h"
#include "ui/result_filter.h"

namespace vantrel {
namespace {

class WindowBrowseTest : public MainFormTest {
 protected:
  void SetUp() override {
    MainFormTest::SetUp();
    // The engines give paths with and without a leading "/"; the tree shows both from the root.
    SetFound({Record("1", "/DCIM/100MEDIA/IMG_0001.JPG", 10), Record("2", "/DCIM/100MEDIA/IMG_0002.JPG", 20),
              Record("3", "DCIM/101MEDIA/IMG_0100.JPG", 30), Record("4", "/DCIM/thumbs.db", 40),
              Record("5", "Lost files/Lost folder 77/a.txt", 50), Record("6", "/Carved/jpeg/jpeg at 4096.jpg", 60),
              Record("7", "/top.txt", 70)});
  }
  TFolderTree& Tree() { return Window->Folders(); }
  std::vector<std::string> ShownPaths() {
    std::vector<std::string> paths;
    for (int row = 0; row < Window->Results().rowCount(); ++row)
      paths.push_back(Window->Driver().FFound[Window->Results().RecordOfRow(row)].FullPath);
    std::sort(paths.begin(), paths.end());
    return paths;
  }
  // The text of the tree's item for `folder`.
  QString TreeText(const QString& folder) {
    EXPECT_TRUE(Tree().ChooseFolder(folder)) << folder.toStdString();
    return Tree().View()->currentIndex().data().toString();
  }
};

TEST_F(WindowBrowseTest, AFolderChosenInTheTreeShowsItsFiles) {
  EXPECT_EQ(TreeText("/"), "/ (7)");
  EXPECT_EQ(TreeText("/DCIM"), "DCIM (4)");
  EXPECT_EQ(TreeText("/DCIM/100MEDIA"), "100MEDIA (2)");
  EXPECT_EQ(TreeText("/Lost files/Lost folder 77"), "Lost folder 77 (1)");
  EXPECT_EQ(TreeText("/Carved/jpeg"), "jpeg (1)");

  ASSERT_TRUE(Tree().ChooseFolder("/DCIM"));
  EXPECT_EQ(ShownPaths(), (std::vector<std::string>{"/DCIM/100MEDIA/IMG_0001.JPG", "/DCIM/100MEDIA/IMG_0002.JPG",
                                                    "/DCIM/thumbs.db", "DCIM/101MEDIA/IMG_0100.JPG"}));
  EXPECT_EQ(Window->StatusText(), "Filter: 4 of 7 entries match.");
  // Without its subfolders' files: only the folder's own.
  Child<QCheckBox>("cbSubfolders")->setChecked(false);
  EXPECT_EQ(ShownPaths(), (std::vector<std::string>{"/DCIM/thumbs.db"}));
  Child<QCheckBox>("cbSubfolders")->setChecked(true);

  // The filter box narrows within the folder; Check All ticks only what the list holds.
  auto* filter = Child<TResultFilter>("edFilter");
  filter->setText("img_000");
  filter->ApplyNow();
  EXPECT_EQ(Window->Results().rowCount(), 2);
  Window->btCheckAllClick();
  EXPECT_EQ(Window->CountChecked(), 2);
  filter->setText("");
  filter->ApplyNow();

  // The whole volume again; a sort keeps the folder's choice and the ticks.
  ASSERT_TRUE(Tree().ChooseFolder("/"));
  EXPECT_EQ(Window->Results().rowCount(), 7);
  ASSERT_TRUE(Tree().ChooseFolder("/DCIM/100MEDIA"));
  ClickHeader(2);
  ClickHeader(2);
  EXPECT_EQ(Cell(0, 0), "IMG_0002.JPG");
  EXPECT_TRUE(Window->Results().IsChecked(0));
  EXPECT_EQ(Window->Results().rowCount(), 2);

  // A new result set shows the whole volume.
  Window->ClearResultsList();
  SetFound({Record("9", "/x/y.bin", 1)});
  EXPECT_EQ(Tree().ChosenFolder(), "/");
  EXPECT_EQ(Window->Results().rowCount(), 1);
}

// The tree's menu recovers a folder's files, with the ticks left as they are. The files are graded
// overwritten and the question to write them is answered No, so the count in the question is what
// the recovery was given; the picker is then cancelled.
TEST_F(WindowBrowseTest, TheTreeMenuRecoversAWholeFolder) {
  for (TFoundFile& f : Window->Driver().FFound) f.DamageText = "Overwritten";
  Window->Driver().SetTarget({.SourcePath = FixturePath("fat32_main.img")});
  Window->SetRunState(false);
  ASSERT_TRUE(Tree().ChooseFolder("/DCIM"));
  auto* recover = Child<QAction>("RecoverFolder");
  EXPECT_EQ(recover->text(), "Recover Folder...");
  recover->trigger();
  EXPECT_EQ(Questions, QStringList{TFrmMain::WriteOverwrittenText(4)});
  EXPECT_EQ(Picks, 1);
  EXPECT_EQ(Window->CountChecked(), 0);
}

TEST_F(WindowBrowseTest, TheRowMenuPreviewsRecoversAndCopies) {
  auto* menu = Child<QMenu>("PopupMenu1");
  QStringList texts;
  for (QAction* action : menu->actions())
    if (!action->isSeparator()) texts << action->text();
  EXPECT_EQ(texts, (QStringList{"Preview", "Recover This...", "Copy Path", "Check Selected", "Uncheck Selected"}));

  ASSERT_TRUE(Tree().ChooseFolder("/DCIM/100MEDIA"));
  SelectRows({0, 1});
  Child<QAction>("CopyPath")->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "/DCIM/100MEDIA/IMG_0001.JPG\n/DCIM/100MEDIA/IMG_0002.JPG");

  for (TFoundFile& f : Window->Driver().FFound) f.DamageText = "Overwritten";
  Window->Driver().SetTarget({.SourcePath = FixturePath("fat32_main.img")});
  Window->SetRunState(false);
  Child<QAction>("RecoverRows")->trigger();
  EXPECT_EQ(Questions, QStringList{TFrmMain::WriteOverwrittenText(2)});
  EXPECT_EQ(Window->CountChecked(), 0);

  // A double click previews the row.
  EXPECT_FALSE(Child<QToolButton>("tbPreview")->isChecked());
  const QRect cell = List()->visualRect(Window->Results().index(0, 1));
  // The view takes a double click for the row that the first press chose.
  QTest::mouseClick(List()->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
  QTest::mouseDClick(List()->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
  EXPECT_TRUE(Child<QToolButton>("tbPreview")->isChecked());
}

TEST_F(WindowBrowseTest, TheConditionHasItsColourAndALegend) {
  TFoundFile intact = Record("1", "/a", 1), damaged = Record("2", "/b", 1), gone = Record("3", "/c", 1);
  intact.DamageText = "Excellent";
  damaged.DamageText = "Damaged, 40% reused";
  gone.DamageText = "Overwritten";
  Window->ClearResultsList();
  SetFound({intact, damaged, gone, Record("4", "/d", 1)});
  auto colour = [this](int row) { return Window->Results().index(row, rcCondition).data(Qt::ForegroundRole); };
  EXPECT_EQ(colour(0).value<QColor>(), ConditionColor(TConditionClass::Intact));
  EXPECT_EQ(colour(1).value<QColor>(), ConditionColor(TConditionClass::Damaged));
  EXPECT_EQ(colour(2).value<QColor>(), ConditionColor(TConditionClass::Overwritten));
  EXPECT_EQ(colour(3).value<QColor>(), ConditionColor(TConditionClass::Unknown));
  EXPECT_NE(ConditionColor(TConditionClass::Intact), ConditionColor(TConditionClass::Overwritten));
  EXPECT_TRUE(Window->Results().headerData(rcCondition, Qt::Horizontal, Qt::ToolTipRole).toString().contains("Red"));
}

TEST_F(WindowBrowseTest, TabLeavesTheListForTheNextControl) {
  QApplication::setActiveWindow(Window.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(Window.get()));
  List()->setFocus(Qt::TabFocusReason);
  List()->setCurrentIndex(Window->Results().index(0, 0));
  ASSERT_TRUE(List()->hasFocus());
  QTest::keyClick(List(), Qt::Key_Tab);
  EXPECT_FALSE(List()->hasFocus());
  EXPECT_EQ(List()->currentIndex().row(), 0);
  QWidget* next = QApplication::focusWidget();
  ASSERT_NE(next, nullptr);
  EXPECT_TRUE(Window->isAncestorOf(next));
  QTest::keyClick(next, Qt::Key_Backtab);
  EXPECT_TRUE(List()->hasFocus());

  // The current row is framed, selected or not.
  List()->clearSelection();
  List()->setCurrentIndex(Window->Results().index(1, 0));
  const QImage shot = List()->viewport()->grab().toImage();
  const QRect row = List()->visualRect(Window->Results().index(1, 2));
  const QColor frame = List()->palette().color(QPalette::Active, QPalette::Highlight).darker(130);
  EXPECT_EQ(shot.pixelColor(row.center().x(), row.top() + 1).rgb(), frame.rgb());
  const QRect other = List()->visualRect(Window->Results().index(3, 2));
  EXPECT_NE(shot.pixelColor(other.center().x(), other.top() + 1).rgb(), frame.rgb());
}

TEST_F(WindowBrowseTest, ANewScanAsksBeforeDroppingTheTicks) {
  Window->SetRunState(false);
  SelectRows({0});
  Window->CheckSelected1Click();
  Child<QComboBox>("cbWhereToScan")->setCurrentIndex(1);
  Child<QLineEdit>("EdDiskImagePath")->setText(QString::fromStdString(FixturePath("fat32_main.img")));
  YesAnswer = false;
  Window->tbFastScanClick();
  ASSERT_EQ(Questions.size(), 1);
  EXPECT_TRUE(Questions[0].startsWith("1 files are ticked for recovery.")) << Questions[0].toStdString();
  EXPECT_FALSE(Window->Driver().IsRunning());
  EXPECT_EQ(Window->Results().rowCount(), 7);
  EXPECT_EQ(Window->CountChecked(), 1);

  YesAnswer = true;
  Window->tbFastScanClick();
  ASSERT_TRUE(WaitIdle());
  ASSERT_TRUE(WaitForResults());
  EXPECT_EQ(Questions.size(), 2);
  EXPECT_EQ(Window->CountChecked(), 0);
  EXPECT_GT(Window->Results().rowCount(), 0);
}

}  // namespace
}  // namespace vantrel

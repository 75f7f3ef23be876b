// The filter box over a large result set: what is shown, the status text, the check commands on the
// filtered rows and the marks kept when the filter goes.
#include <filesystem>

#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

#include <fmt/format.h>

#include "ui/main_form_fixture.h"
#include "ui/result_filter.h"

namespace vantrel {
namespace {

class ResultFilterTest : public MainFormTest {
 protected:
  // 100,000 records in 100 folders: "/Dir<i % 100>/file<i>.bin".
  void SetUp() override {
    MainFormTest::SetUp();
    std::vector<TFoundFile> found;
    found.reserve(kRecords);
    for (int i = 0; i < kRecords; ++i)
      found.push_back(Record(std::to_string(i), fmt::format("/Dir{}/file{}.bin", i % 100, i), i));
    SetFound(std::move(found));
  }
  TResultFilter* Filter() { return Child<TResultFilter>("edFilter"); }
  void Type(const QString& text) {
    Filter()->setText(text);
    Filter()->ApplyNow();
  }
  // Every shown row's record, as its path.
  std::vector<std::string> ShownPaths() {
    std::vector<std::string> paths;
    for (int row = 0; row < Window->Results().rowCount(); ++row)
      paths.push_back(Window->Driver().FFound[Window->Results().RecordOfRow(row)].FullPath);
    return paths;
  }

  static constexpr int kRecords = 100000;
};

TEST_F(ResultFilterTest, NarrowsTheWholeResultSetAndKeepsMarksWhenCleared) {
  EXPECT_EQ(Filter()->placeholderText(), "Filter by name or folder");
  EXPECT_EQ(Window->Results().rowCount(), kRecords);
  EXPECT_EQ(Window->StatusText(), "Scan finished. Found entries: 100000");

  // "dir7/" (any case, either separator) is in 1,000 paths, most of them beyond the first 10,000 records.
  Type("DIR7\\");
  EXPECT_EQ(Window->Results().rowCount(), 1000);
  EXPECT_EQ(Window->StatusText(), "Filter: 1000 of 100000 entries match.");
  for (const std::string& path : ShownPaths()) ASSERT_EQ(path.rfind("/Dir7/", 0), 0u) << path;
  EXPECT_EQ(ShownPaths().back(), "/Dir7/file99907.bin");

  Window->btCheckAllClick();
  EXPECT_EQ(Window->StatusText(), "Checked: 1000");
  const std::vector<size_t> ticked = Window->CheckedRows();
  ASSERT_EQ(ticked.size(), 1000u);
  for (size_t record : ticked) ASSERT_EQ(Window->Driver().FFound[record].FullPath.rfind("/Dir7/", 0), 0u);

  Type("file1");
  EXPECT_EQ(Window->Results().rowCount(), 11111);
  EXPECT_EQ(Window->StatusText(), "Filter: 11111 of 100000 entries match.");

  // Uncheck All acts on the matching records only: "/Dir7/file1..." loses its marks, the rest keep them.
  Type("dir7/file1");
  const int shown = Window->Results().rowCount();
  EXPECT_EQ(shown, 111);  // file107, file1007..file1907, file10007..file19907
  Window->btUncheckAllClick();
  EXPECT_EQ(Window->CountChecked(), 1000 - shown);

  // Clearing the box brings the full list back at once, with the marks.
  Filter()->clear();
  EXPECT_EQ(Window->Results().rowCount(), kRecords);
  EXPECT_EQ(Window->StatusText(), "Scan finished. Found entries: 100000");
  EXPECT_EQ(Window->CountChecked(), 1000 - shown);
  EXPECT_TRUE(Window->Results().IsChecked(7));
  EXPECT_FALSE(Window->Results().IsChecked(6));
}

// Check All and Uncheck All act on every record that matches the filter, wherever the list is
// scrolled, and "Checked: N" counts them all.
class CheckAllTest : public MainFormTest {
 protected:
  void SetUp() override {
    MainFormTest::SetUp();
    std::vector<TFoundFile> found;
    for (int i = 0; i < kRecords; ++i)
      found.push_back(Record(std::to_string(i), fmt::format("/{}/file{}.bin", i % 2 ? "odd" : "even", i), i));
    SetFound(std::move(found));
  }
  void Type(const QString& text) {
    auto* filter = Child<TResultFilter>("edFilter");
    filter->setText(text);
    filter->ApplyNow();
  }
  static constexpr int kRecords = 100001;
};

TEST_F(CheckAllTest, ActsOnEveryMatchingRecordShownOrNot) {
  struct TCase {
    const char* Filter;
    int Matching;
  };
  for (const TCase& c : {TCase{"", kRecords}, TCase{"/even/", 50001}, TCase{"file10000", 2}}) {
    Type(QString::fromLatin1(c.Filter));
    EXPECT_EQ(Window->Results().rowCount(), c.Matching) << c.Filter;
    Window->btCheckAllClick();
    EXPECT_EQ(Window->StatusText(), QString("Checked: %1").arg(c.Matching)) << c.Filter;
    // What Recover Sel works from: every ticked record, shown or not.
    const std::vector<size_t> checked = Window->CheckedRows();
    ASSERT_EQ(checked.size(), static_cast<size_t>(c.Matching)) << c.Filter;
    for (size_t record : checked)
      ASSERT_NE(Window->Driver().FFound[record].FullPath.find(c.Filter), std::string::npos) << c.Filter;
    Window->btUncheckAllClick();
    EXPECT_EQ(Window->StatusText(), "Checked: 0") << c.Filter;
  }

  // Marks made under a filter stay when it goes; Uncheck All then clears every one of them.
  Type("/odd/");
  Window->btCheckAllClick();
  Type("");
  EXPECT_EQ(Window->CountChecked(), 50000);
  EXPECT_EQ(Child<QLabel>("CheckedCount")->text(), "Checked: 50000");
  Window->btUncheckAllClick();
  EXPECT_EQ(Window->CountChecked(), 0);
}

// Recover Sel after Check All takes every one of the 100,001 records. They are graded overwritten
// and the question to write them is answered No, so the run decides on each without reading it.
TEST_F(CheckAllTest, RecoverSelAfterCheckAllTakesEveryRecord) {
  for (TFoundFile& f : Window->Driver().FFound) f.DamageText = "Overwritten";
  Window->Driver().SetTarget({.SourcePath = FixturePath("fat32_main.img")});
  Window->SetRunState(false);
  Window->btCheckAllClick();
  PickAnswer = Temp.File("out");
  std::filesystem::create_directories(PickAnswer);
  Window->tbRecoverSelClick();
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Questions, QStringList{TFrmMain::WriteOverwrittenText(kRecords)});
  const auto memo = MemoMessages();
  EXPECT_NE(std::find_if(memo.begin(), memo.end(),
                         [](const std::string& line) {
                           return line.find("Selected recovery finished.") == 0 &&
                                  line.find("Overwritten left out=100001") != std::string::npos;
                         }),
            memo.end());
}

TEST_F(ResultFilterTest, AppliesOnceTypingPauses) {
  Filter()->setText(QStringLiteral("dir42/"));
  EXPECT_EQ(Window->Results().rowCount(), kRecords);  // not yet
  QElapsedTimer timer;
  timer.start();
  while (Window->Results().rowCount() != 1000 && timer.elapsed() < 5000) QTest::qWait(20);
  EXPECT_EQ(Window->Results().rowCount(), 1000);
  EXPECT_GE(timer.elapsed(), TResultFilter::kDelayMs - 50);
}

TEST_F(ResultFilterTest, SortingKeepsTheFilterAndTheMarks) {
  Type("dir3/");
  Window->Results().setData(Window->Results().index(0, 0), Qt::Checked, Qt::CheckStateRole);  // /Dir3/file3.bin
  ClickHeader(2);
  ClickHeader(2);  // largest first
  EXPECT_EQ(Window->Results().rowCount(), 1000);
  EXPECT_EQ(ShownPaths().front(), "/Dir3/file99903.bin");
  EXPECT_EQ(ShownPaths().back(), "/Dir3/file3.bin");
  EXPECT_TRUE(Window->Results().IsChecked(999));
  EXPECT_EQ(Window->Driver().FFound[Window->CheckedRows().at(0)].FullPath, "/Dir3/file3.bin");
  EXPECT_EQ(Window->StatusText(), "Filter: 1000 of 100000 entries match.");
}

TEST_F(ResultFilterTest, EmptyListsSayWhy) {
  auto* empty = Child<QLabel>("EmptyListText");
  EXPECT_FALSE(empty->isVisible());
  Type("no such name");
  EXPECT_EQ(Window->Results().rowCount(), 0);
  EXPECT_TRUE(empty->isVisible());
  EXPECT_EQ(empty->text(), "No files match the filter.");
  Type("");
  SetFound({});
  EXPECT_TRUE(empty->isVisible());
  EXPECT_EQ(empty->text(), "No deleted files found.");
  Window->ClearResultsList();  // a new scan starts
  EXPECT_FALSE(empty->isVisible());
}

}  // namespace
}  // namespace vantrel

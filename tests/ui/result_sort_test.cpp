#include "ui/result_sort.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

TFoundFile File(const std::string& path, int64_t size = 0, std::string inode = "1") {
  TFoundFile f;
  f.Inode = std::move(inode);
  f.FullPath = path;
  f.SizeBytes = size;
  f.DamageText = "Unknown";
  f.DamageScore = -1;
  return f;
}

std::vector<std::string> Paths(const std::vector<TFoundFile>& found) {
  std::vector<std::string> out;
  for (const auto& f : found) out.push_back(f.FullPath);
  return out;
}

TEST(FormatSizeText, Table) {
  const struct {
    int64_t Size;
    const char* Text;
  } cases[] = {
      {-1, ""},          {0, "0 B"},           {1023, "1023 B"},          {1024, "1.0 KB"},
      {1536, "1.5 KB"},  {1048575, "1024.0 KB"}, {1048576, "1.0 MB"},   {1073741823, "1024.0 MB"},
      {1073741824, "1.00 GB"}, {5368709120LL, "5.00 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatSizeText(c.Size), c.Text) << c.Size;
  EXPECT_EQ(FormatSizeText(1536, ","), "1,5 KB");
}

TEST(DisplayNameAndFolder, Table) {
  const struct {
    const char* Path;
    const char* Name;
    const char* Folder;
  } cases[] = {
      {"/DCIM/100MEDIA/IMG_0001.JPG", "IMG_0001.JPG", "\\DCIM\\100MEDIA"},
      {"/a.txt", "a.txt", "\\"},
      {"a.txt", "a.txt", "\\"},
      {"Users/Ann/report.docx", "report.docx", "Users\\Ann"},
      {"  /x/y.txt \t", "y.txt", "\\x"},
      {"Users/Ann/notes.txt:stream", "stream", "Users\\Ann\\notes.txt:"},
      {"C:\\Users\\Bob\\a.txt", "a.txt", "C:\\Users\\Bob"},
      {"C:a.txt", "a.txt", "C:"},
      {"C:\\a.txt", "a.txt", "C:\\"},
      {"Users/Ann/", "Users\\Ann\\", "Users\\Ann"},
      {"//a", "a", "\\\\"},
      {"", "", "\\"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DisplayFileName(c.Path), c.Name) << c.Path;
    EXPECT_EQ(DisplayFolder(c.Path), c.Folder) << c.Path;
  }
}

TEST(DisplayTexts, ModifiedAndCondition) {
  TFoundFile f;
  EXPECT_EQ(DisplayModified(f), "");
  EXPECT_EQ(DisplayCondition(f), "Unknown");
  f.HasModDate = true;
  f.ModDateUtc = EncodeDate(2024, 2, 29) + (13 * 3600 + 5 * 60 + 9) / 86400.0;
  f.DamageText = "Excellent";
  EXPECT_EQ(DisplayModified(f), "2024-02-29 13:05:09");
  EXPECT_EQ(DisplayCondition(f), "Excellent");
}

TEST(CompareResultText, FoldsAsciiOnlyAndOrdersByUtf16Units) {
  EXPECT_EQ(CompareResultText("abc", "ABC"), 0);
  EXPECT_LT(CompareResultText("ab", "abc"), 0);
  EXPECT_GT(CompareResultText("abc", "AB"), 0);
  // "_" (0x5F) lies between the capitals and the small letters; folding puts it after both.
  EXPECT_GT(CompareResultText("_", "a"), 0);
  EXPECT_GT(CompareResultText("_", "A"), 0);
  // Non-ASCII letters are not folded: é (U+00E9) and É (U+00C9) differ.
  EXPECT_GT(CompareResultText("\xC3\xA9", "\xC3\x89"), 0);
  // U+FF21 (one UTF-16 unit) sorts after U+1F600 (a surrogate pair from 0xD83D), unlike in UTF-8.
  EXPECT_GT(CompareResultText("\xEF\xBC\xA1", "\xF0\x9F\x98\x80"), 0);
  EXPECT_LT(CompareResultText("\xF0\x9F\x98\x80", "\xEF\xBC\xA1"), 0);
  // Below U+E000 the orders agree.
  EXPECT_LT(CompareResultText("\xE4\xB8\x80", "\xF0\x9F\x98\x80"), 0);
}

TEST(ResultColumnWidths, ClientWidths) {
  EXPECT_EQ(ResultColumnWidths(1024), (std::array<int, 5>{220, 380, 90, 140, 170}));
  EXPECT_EQ(ResultColumnWidths(200), (std::array<int, 5>{150, 220, 90, 140, 150}));
  // w = 1226: 0.22 * w = 269.72 and 0.38 * w = 465.88.
  EXPECT_EQ(ResultColumnWidths(1250), (std::array<int, 5>{270, 466, 90, 140, 260}));
}

std::vector<TFoundFile> SortSample() {
  std::vector<TFoundFile> v;
  v.push_back(File("/b/zeta.txt", 300));
  v.push_back(File("/a/Alpha.txt", 100));
  v.push_back(File("/c/alpha.txt", 200));
  v.push_back(File("/a/beta.txt", 50));
  v[0].HasModDate = true;
  v[0].ModDateUtc = 45000;
  v[1].HasModDate = true;
  v[1].ModDateUtc = 44000;
  v[3].HasModDate = false;
  v[3].ModDateUtc = 99999;  // ignored: no date sorts as 0
  v[0].DamageText = "Excellent";
  v[0].DamageScore = 100;
  v[2].DamageText = "Poor (80% reused)";
  v[2].DamageScore = 20;
  v[3].DamageText = "Aardvark";  // negative score, sorted among the unknowns by text
  return v;
}

TEST(ApplyCurrentSort, EachColumnBothWays) {
  const struct {
    int Column;
    std::vector<std::string> Ascending;
  } cases[] = {
      {rcFile, {"/a/Alpha.txt", "/c/alpha.txt", "/a/beta.txt", "/b/zeta.txt"}},
      {rcPath, {"/a/Alpha.txt", "/a/beta.txt", "/b/zeta.txt", "/c/alpha.txt"}},
      {rcSize, {"/a/beta.txt", "/a/Alpha.txt", "/c/alpha.txt", "/b/zeta.txt"}},
      {rcModified, {"/a/beta.txt", "/c/alpha.txt", "/a/Alpha.txt", "/b/zeta.txt"}},
      {rcCondition, {"/a/beta.txt", "/a/Alpha.txt", "/c/alpha.txt", "/b/zeta.txt"}},
      {7, {"/a/Alpha.txt", "/a/beta.txt", "/b/zeta.txt", "/c/alpha.txt"}},
  };
  for (const auto& c : cases) {
    auto v = SortSample();
    ApplyCurrentSort(v, c.Column, true);
    EXPECT_EQ(Paths(v), c.Ascending) << "column " << c.Column;
    ApplyCurrentSort(v, c.Column, false);
    EXPECT_EQ(Paths(v), std::vector<std::string>(c.Ascending.rbegin(), c.Ascending.rend())) << "column " << c.Column;
  }
}

TEST(ApplyCurrentSort, NoColumnKeepsEngineOrder) {
  auto v = SortSample();
  const auto before = Paths(v);
  ApplyCurrentSort(v, -1, true);
  EXPECT_EQ(Paths(v), before);
}

TEST(ApplyCurrentSort, ConditionTiesFallBackToTextThenPath) {
  std::vector<TFoundFile> v = {File("/z", 0), File("/a", 0), File("/m", 0)};
  v[0].DamageScore = 50;
  v[0].DamageText = "Good";
  v[1].DamageScore = 50;
  v[1].DamageText = "Good";
  v[2].DamageScore = 50;
  v[2].DamageText = "Damaged";
  ApplyCurrentSort(v, rcCondition, true);
  EXPECT_EQ(Paths(v), (std::vector<std::string>{"/m", "/a", "/z"}));
}

TEST(ResultKey, InodeAndPath) { EXPECT_EQ(ResultKey(File("/x/y", 0, "42-128-1")), "42-128-1|/x/y"); }

}  // namespace
}  // namespace vantrel

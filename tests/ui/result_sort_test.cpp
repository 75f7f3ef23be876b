/*
 * Checks the texts the result list shows for a record (size, name, folder, date, condition), the
 * order CompareResultText gives, the column widths, ApplyCurrentSort on a small sample, and
 * TResultIndex. The index tests build random records, call Build, then check every adjacent pair
 * of each SortOrder against ReferenceCompare, which restates each column's order from the shown
 * texts. The reorder test applies every permutation to both the records and the index, so the
 * index must keep its keys matched to the records at their new places. The filter tests fold the
 * typed text with FilterText before passing it to Filter.
 */
#include "ui/result_sort.h"

#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "ui/result_index.h"

namespace vantrel {
namespace {

// Condition defaults to "Unknown" with score -1, so a record made here sorts among the unknowns
// unless a test sets a score.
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

// Under 1024 bytes the size is whole bytes; KB and MB get one decimal and GB two, and -1 gives an
// empty text. 1048575 shows "1024.0 KB" because the unit is chosen before rounding: 1048575 / 1024
// = 1023.999, which rounds to 1024.0 but stays in KB.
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
  // The second argument replaces the decimal point.
  EXPECT_EQ(FormatSizeText(1536, ","), "1,5 KB");
}

TEST(DisplayNameAndFolder, Table) {
  const struct {
    const char* Path;
    const char* Name;
    const char* Folder;
  } cases[] = {
      {"/DCIM/100MEDIA/IMG_0001.JPG", "IMG_0001.JPG", "/DCIM/100MEDIA"},
      {"/a.txt", "a.txt", "/"},
      {"a.txt", "a.txt", "/"},
      // Every file system shows the same: from the root, whether the engine gave a leading "/" or not.
      {"Users/Ann/report.docx", "report.docx", "/Users/Ann"},
      {"  /x/y.txt \t", "y.txt", "/x"},
      // Only "/" ends a name; a "\\" or ":" in a name is part of it.
      {"/data/a\\b.txt", "a\\b.txt", "/data"},
      {"Users/Ann/notes.txt:stream", "notes.txt:stream", "/Users/Ann"},
      // A Recycle Bin item's Windows path, from its volume's root.
      {"C:\\Users\\Bob\\a.txt", "a.txt", "/Users/Bob"},
      {"C:\\a.txt", "a.txt", "/"},
      {"C:a.txt", "C:a.txt", "/"},
      {"Users/Ann/", "Users/Ann/", "/Users/Ann"},
      {"//a", "a", "/"},
      {"", "", "/"},
  };
  // Each path is checked both ways, so a case holds only if both the name and the folder match.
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
  // Midnight of a leap day plus 13:05:09, shown as "2024-02-29 13:05:09".
  f.ModDateUtc = EncodeDate(2024, 2, 29) + std::chrono::seconds{13 * 3600 + 5 * 60 + 9};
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
  // Worked case: w = 1000 gives 0.22 * 1000 = 220 and 0.38 * 1000 = 380, leaving 60 for the fifth
  // column, which is raised to 150. In every case shown the third, fourth and sixth widths stay
  // 90, 140 and 110, and at 1600 the fifth column takes what is left: 1576 - 347 - 599 - 90 - 140
  // - 110 = 290.
  EXPECT_EQ(ResultColumnWidths(1024), (std::array<int, 6>{220, 380, 90, 140, 150, 110}));
  EXPECT_EQ(ResultColumnWidths(200), (std::array<int, 6>{150, 220, 90, 140, 150, 110}));
  // w = 1576: 0.22 * w = 346.72 and 0.38 * w = 598.88.
  EXPECT_EQ(ResultColumnWidths(1600), (std::array<int, 6>{347, 599, 90, 140, 290, 110}));
}

// "Alpha" and "alpha" tie in the File column under ASCII folding, so the full path decides which
// comes first. Records 2 and 3 have no date, and records 1 and 3 keep an unknown score.
std::vector<TFoundFile> SortSample() {
  std::vector<TFoundFile> v;
  v.push_back(File("/b/zeta.txt", 300));
  v.push_back(File("/a/Alpha.txt", 100));
  v.push_back(File("/c/alpha.txt", 200));
  v.push_back(File("/a/beta.txt", 50));
  v[0].HasModDate = true;
  v[0].ModDateUtc = EncodeDate(2023, 3, 15);
  v[1].HasModDate = true;
  v[1].ModDateUtc = EncodeDate(2020, 6, 17);
  v[3].HasModDate = false;
  v[3].ModDateUtc = EncodeDate(2173, 10, 14);  // ignored: no date sorts as 0
  v[0].DamageText = "Excellent";
  v[0].DamageScore = 100;
  v[2].DamageText = "Poor (80% reused)";
  v[2].DamageScore = 20;
  v[3].DamageText = "Aardvark";  // negative score, sorted among the unknowns by text
  return v;
}

// All four paths differ, so no two records tie after the full-path fallback, and descending must
// be the exact reverse of ascending. Column 7 has no name and, as the case shows, sorts by full
// path alone.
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

// A column of -1 leaves the vector as it is.
TEST(ApplyCurrentSort, NoColumnKeepsEngineOrder) {
  auto v = SortSample();
  const auto before = Paths(v);
  ApplyCurrentSort(v, -1, true);
  EXPECT_EQ(Paths(v), before);
}

// All three scores are 50, so "Damaged" sorts before "Good", and the two "Good" records are
// ordered by path.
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

// The order of a column spelled out with the shown texts, as one record pair at a time would compare.
int ReferenceCompare(const TFoundFile& a, const TFoundFile& b, int column) {
  // Three-way compare of any two values that support <: -1, 0 or 1.
  auto number = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
  // Every negative score becomes the same very low value, so all unknowns tie with each other and
  // sort below any real score, 0 included.
  auto score = [](const TFoundFile& f) { return f.DamageScore < 0 ? -2147483647 : f.DamageScore; };
  int r = 0;
  switch (column) {
    case rcFile:
      r = CompareResultText(DisplayFileName(a.FullPath), DisplayFileName(b.FullPath));
      break;
    case rcPath:
      r = CompareResultText(DisplayFolder(a.FullPath), DisplayFolder(b.FullPath));
      // Returns before the full-path tie-break below, so two records whose shown folder and name
      // agree (such as "a.txt" and "/a.txt") count as equal in either order.
      return r != 0 ? r : CompareResultText(DisplayFileName(a.FullPath), DisplayFileName(b.FullPath));
    case rcSize:
      r = number(a.SizeBytes, b.SizeBytes);
      break;
    case rcModified:
      // A record without a date compares as the zero timestamp, whatever ModDateUtc holds.
      r = number(a.HasModDate ? a.ModDateUtc : TTimestamp{}, b.HasModDate ? b.ModDateUtc : TTimestamp{});
      break;
    case rcCondition:
      r = number(score(a), score(b));
      if (r == 0) r = CompareResultText(a.DamageText, b.DamageText);
      break;
    case rcFoundBy:
      r = CompareResultText(FoundByText(a.FoundBy), FoundByText(b.FoundBy));
      break;
  }
  // Every other column falls back to the full path when its own texts tie.
  return r != 0 ? r : CompareResultText(a.FullPath, b.FullPath);
}

// Paths from a small alphabet that makes ties, shared beginnings, both separators, colons, blanks
// at the ends and characters whose UTF-8 and UTF-16 orders differ.
std::vector<TFoundFile> RandomRecords(size_t count, uint32_t seed) {
  // The single-character pieces make short shared beginnings; the last piece makes long ones.
  const std::vector<std::string> pieces = {"a", "A", "b", "_", "/", "\\", ":", " ", "0", ".", "\xC3\xA9",
                                           "\xEF\xBC\xA1", "\xF0\x9F\x98\x80", "\xE4\xB8\x80", "long/shared/beginning/"};
  const char* const conditions[] = {"Excellent", "Good", "", "Aardvark"};
  std::mt19937 random(seed);
  std::vector<TFoundFile> found(count);
  for (TFoundFile& f : found) {
    // Lengths run from 0 to 6, so empty paths occur and the same path often appears more than
    // once.
    const size_t length = random() % 7;
    for (size_t i = 0; i < length; ++i) f.FullPath += pieces[random() % pieces.size()];
    // Sizes are -1, 0, 1 or 2, so ties are common.
    f.SizeBytes = static_cast<int64_t>(random() % 4) - 1;
    f.HasModDate = random() % 3 != 0;
    // Only three tick values, so dated records often tie with each other and with undated ones.
    f.ModDateUtc = TTimestamp{TTicks{static_cast<int64_t>(random() % 3)}};
    f.DamageText = conditions[random() % 4];
    // Scores are -50, 0 or 50, so some records are unknowns and 0 competes with them.
    f.DamageScore = static_cast<int32_t>(random() % 3) * 50 - 50;
    f.FoundBy = static_cast<TFoundBy>(random() % 5);
  }
  return found;
}

TEST(ResultIndex, SortOrderMatchesTheShownTextsInEveryColumn) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    const std::vector<TFoundFile> found = RandomRecords(300, seed);
    TResultIndex index;
    index.Build(found);
    // The bound is inclusive, so the number kResultColumnCount itself is tried too.
    for (int column = 0; column <= kResultColumnCount; ++column)
      for (bool ascending : {true, false}) {
        const std::vector<uint32_t> order = index.SortOrder(column, ascending);
        ASSERT_EQ(order.size(), found.size());
        for (size_t i = 1; i < order.size(); ++i) {
          const int r = ReferenceCompare(found[order[i - 1]], found[order[i]], column);
          // Negating r for descending order means any adjacent pair that ReferenceCompare ranks
          // the wrong way fails; pairs that tie are allowed in either order.
          ASSERT_LE(ascending ? r : -r, 0) << "seed " << seed << " column " << column << ": \""
                                           << found[order[i - 1]].FullPath << "\" before \"" << found[order[i]].FullPath
                                           << "\"";
        }
      }
  }
}

TEST(ResultIndex, KeysFollowTheirRecordsThroughReorder) {
  std::vector<TFoundFile> found = RandomRecords(200, 99);
  TResultIndex index;
  index.Build(found);
  for (int column : {rcSize, rcFile, rcCondition, rcPath}) {
    // Sorts File descending and the other columns ascending, so both directions are reordered.
    const std::vector<uint32_t> order = index.SortOrder(column, column != rcFile);
    // The records and the index must take the same permutation; if only one of them moved, the
    // index keys would describe other records.
    ReorderRecords(found, order);
    index.Reorder(order);
  }
  // After several sorts the index still describes the records at their new places.
  const std::vector<uint32_t> order = index.SortOrder(rcModified, true);
  for (size_t i = 1; i < order.size(); ++i) ASSERT_LE(ReferenceCompare(found[order[i - 1]], found[order[i]], rcModified), 0);
  // The check below uses binary_search, so this expects Filter to return record numbers in
  // ascending order.
  const std::vector<uint32_t> matches = index.Filter(TResultIndex::FilterText("A/"));
  for (uint32_t i = 0; i < found.size(); ++i) {
    const std::string folded = TResultIndex::FilterText(found[i].FullPath);
    EXPECT_EQ(std::binary_search(matches.begin(), matches.end(), i), folded.find("a/") != std::string::npos)
        << found[i].FullPath;
  }
}

TEST(ResultIndex, FilterIsCaseInsensitiveAndTakesEitherSeparator) {
  // The Cyrillic folder tests folding beyond ASCII, which the filter does while CompareResultText
  // does not.
  const std::vector<TFoundFile> found = {File("/Users/Anna/Pictures/IMG_0001.JPG"), File("/Users/anna/notes.txt"),
                                         File("/\xD0\xA4\xD0\xBE\xD1\x82\xD0\xBE/Trip.jpg"),  // "Фото"
                                         File("/DCIM/anna.png")};
  TResultIndex index;
  index.Build(found);
  const struct {
    const char* Typed;
    std::vector<uint32_t> Matches;
  } cases[] = {
      {"", {0, 1, 2, 3}},
      {"anna", {0, 1, 3}},
      {"ANNA/", {0, 1}},
      {"anna\\pictures\\img", {0}},
      {".jpg", {0, 2}},
      {"\xD1\x84\xD0\xBE\xD1\x82\xD0\xBE", {2}},  // "фото" finds "Фото"
      {"nothing", {}},
  };
  // "ANNA/" leaves out "/DCIM/anna.png" because no separator follows the name there, and "\\" in
  // the typed text matches the "/" in the paths.
  for (const auto& c : cases)
    EXPECT_EQ(index.Filter(TResultIndex::FilterText(c.Typed)), c.Matches) << c.Typed;
}

}  // namespace
}  // namespace vantrel

// Sorts and filters a synthetic result set the way the window does after a header click or a key in
// the filter box, and prints the times. Usage: bench_results [RECORDS]   (default 1,000,000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "ui/result_index.h"
#include "ui/result_sort.h"

using namespace vantrel;

namespace {

double Ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

// Paths like a photo and document volume: a few thousand folders, names with digits and case.
std::vector<TFoundFile> MakeRecords(size_t count) {
  const char* const tops[] = {"Users/Anna/Pictures", "Users/Anna/Documents", "DCIM", "Projects/src", "Windows/Temp"};
  const char* const kinds[] = {".JPG", ".png", ".docx", ".txt", ".cpp", ".tmp", ".mp4"};
  const char* const conditions[] = {"Excellent", "Good (3% reused)", "Damaged (40% reused)", "Overwritten", ""};
  // A fixed seed gives the same kind of synthetic set on every run.
  std::mt19937_64 random(17);
  std::vector<TFoundFile> found(count);
  for (size_t i = 0; i < count; ++i) {
    TFoundFile& f = found[i];
    // The inode text is 64 plus the index with a fixed suffix, so record 0 gets "64-128-1".
    f.Inode = std::to_string(64 + i) + "-128-1";
    f.FullPath = std::string(tops[random() % 5]) + "/Folder " + std::to_string(random() % 4000) + "/" +
                 (random() % 2 ? "IMG_" : "report ") + std::to_string(random() % 100000) + kinds[random() % 7];
    f.SizeBytes = static_cast<int64_t>(random() % 50000000);
    f.HasModDate = random() % 10 != 0;
    // Each random unit is 86,400 ms, so dates spread up to 5,000 days after the base date.
    f.ModDateUtc = EncodeDate(2009, 7, 6) + std::chrono::milliseconds{static_cast<int64_t>(random() % 5000000)} * 86400;
    const size_t c = random() % 5;
    f.DamageText = conditions[c];
    // Scores follow the conditions: 100, 75, 50, 25, and -1 for the empty text.
    f.DamageScore = c == 4 ? -1 : static_cast<int32_t>(100 - 25 * c);
    f.IsDeleted = true;
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  std::vector<TFoundFile> found = MakeRecords(count);
  // Row check flags are moved with the records so each tick stays on its row.
  std::vector<bool> checked(count, false);

  auto start = std::chrono::steady_clock::now();
  TResultIndex index;
  index.Build(found);
  std::printf("records %zu\nkeys built once per scan: %.0f ms\n", count, Ms(start));

  const char* const columns[kResultColumnCount] = {"File", "Path", "Size", "Modified", "Condition", "Found by"};
  for (int column = 0; column < kResultColumnCount; ++column)
    for (bool ascending : {true, false}) {
      start = std::chrono::steady_clock::now();
      // Only the order is timed here; the second figure adds moving the records.
      const std::vector<uint32_t> order = index.SortOrder(column, ascending);
      const double sortMs = Ms(start);
      // Records, index and flags all take the same order so they stay aligned, and the next sort
      // starts from this order.
      ReorderRecords(found, order);
      index.Reorder(order);
      ReorderRecords(checked, order);
      std::printf("sort %-9s %-4s: %4.0f ms (order), %4.0f ms with moving the records\n", columns[column],
                  ascending ? "asc" : "desc", sortMs, Ms(start));
    }
  for (const char* typed : {"i", "img_1", "folder 12/", "anna\\pictures", "no such text"}) {
    start = std::chrono::steady_clock::now();
    // The typed text passes through FilterText before matching, as the filter box does.
    const std::vector<uint32_t> matches = index.Filter(TResultIndex::FilterText(typed));
    std::printf("filter %-15s: %4.0f ms, %zu matches\n", typed, Ms(start), matches.size());
  }
  return 0;
}

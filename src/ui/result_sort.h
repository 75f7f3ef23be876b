#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scan/found_file.h"

namespace vantrel {

enum TResultColumn : int { rcFile = 0, rcPath = 1, rcSize = 2, rcModified = 3, rcCondition = 4, rcFoundBy = 5 };
inline constexpr int kResultColumnCount = 6;

// "1023 B", "1.5 KB", "1.0 MB", "1.00 GB"; empty for a negative size. `decimalSeparator` replaces
// the "." of the fraction (the locale's separator).
std::string FormatSizeText(int64_t sizeBytes, std::string_view decimalSeparator = ".");

// The name and the folder shown for a full path, the same on every file system: the folder from the
// volume's root with "/" between names ("/" alone for the root). Only "/" ends a name; a "\" is part
// of it, except in a Recycle Bin item's Windows path ("C:\Users\a.txt" shows as /Users, a.txt).
// A path that ends in "/" shows as a whole as its name.
struct TShownPath {
  std::string Name;
  std::string Folder;
};
TShownPath ShownPath(std::string_view fullPath);
std::string DisplayFileName(std::string_view fullPath);
std::string DisplayFolder(std::string_view fullPath);

// The "Modified" text: "yyyy-mm-dd hh:nn:ss" as stored, or empty without a time.
std::string DisplayModified(const TFoundFile& file);
// The "Condition" text: the condition, or "Unknown" when there is none.
std::string DisplayCondition(const TFoundFile& file);

// Compares by UTF-16 code units with a-z taken as A-Z and nothing else folded; a prefix sorts
// first. Negative, zero or positive.
int CompareResultText(std::string_view a, std::string_view b);

// Sorts `found` in place by `sortColumn`; nothing happens for a column below 0 or fewer than two
// records.
void ApplyCurrentSort(std::vector<TFoundFile>& found, int sortColumn, bool ascending);

// Rearranges `items` so that position i holds what was at order[i] (an order from TResultIndex, a
// permutation of all positions). In place, one cycle of the permutation at a time: a second copy of
// a million records would cost more in fresh memory than the moves themselves.
template <typename T>
void ReorderRecords(std::vector<T>& items, const std::vector<uint32_t>& order) {
  std::vector<bool> placed(order.size(), false);
  for (size_t start = 0; start < order.size(); ++start) {
    if (placed[start]) continue;
    T held = std::move(items[start]);
    size_t at = start;
    for (;;) {
      placed[at] = true;
      const size_t from = order[at];
      if (from == start) break;
      items[at] = std::move(items[from]);
      at = from;
    }
    items[at] = std::move(held);
  }
}

// The column widths for the list's client width.
std::array<int, kResultColumnCount> ResultColumnWidths(int clientWidth);

}  // namespace vantrel

#include "ui/result_sort.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include <fmt/format.h>

#include "scan/text.h"
#include "ui/result_index.h"

namespace vantrel {

namespace {

unsigned char FoldAscii(unsigned char c) { return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c; }

// Lead bytes of characters that UTF-16 orders differently from UTF-8: U+E000..U+FFFF (one code unit)
// sort after U+10000 and above (a surrogate pair starting at 0xD800).
int Utf16Rank(unsigned char lead) {
  if (lead >= 0xF0) return 0xD8;
  if (lead >= 0xEE) return 0xE0 + (lead - 0xEE);
  return -1;
}

}  // namespace

std::string FormatSizeText(int64_t n, std::string_view decimalSeparator) {
  if (n < 0) return {};
  if (n < 1024) return fmt::format("{} B", n);
  std::string text;
  const double v = static_cast<double>(n);
  if (n < 1048576)
    text = fmt::format("{:.1f} KB", v / 1024.0);
  else if (n < 1073741824)
    text = fmt::format("{:.1f} MB", v / 1048576.0);
  else
    text = fmt::format("{:.2f} GB", v / 1073741824.0);
  return ReplaceAll(std::move(text), ".", decimalSeparator);
}

TShownPath ShownPath(std::string_view fullPath) {
  std::string t = TrimControl(fullPath);
  // A Recycle Bin item keeps its Windows path: "C:\\Users\\a.txt" is "/Users/a.txt" on its volume.
  const bool windows = t.size() >= 3 && std::isalpha(static_cast<unsigned char>(t[0])) && t[1] == ':' && t[2] == '\\';
  if (windows) t = ReplaceAll(t.substr(2), "\\", "/");
  TShownPath shown;
  const auto slash = t.find_last_of('/');
  shown.Name = slash == std::string::npos ? t : t.substr(slash + 1);
  if (shown.Name.empty()) shown.Name = t;
  shown.Folder = slash == std::string::npos ? std::string() : t.substr(0, slash);
  if (shown.Folder.empty() || shown.Folder.front() != '/') shown.Folder.insert(0, "/");
  return shown;
}

std::string DisplayFileName(std::string_view fullPath) { return ShownPath(fullPath).Name; }

std::string DisplayFolder(std::string_view fullPath) { return ShownPath(fullPath).Folder; }

std::string DisplayModified(const TFoundFile& file) {
  return file.HasModDate ? FormatDateTimeText(file.ModDateUtc) : std::string();
}

std::string DisplayCondition(const TFoundFile& file) {
  return file.DamageText.empty() ? std::string("Unknown") : file.DamageText.str();
}

int CompareResultText(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char ca = FoldAscii(static_cast<unsigned char>(a[i]));
    const unsigned char cb = FoldAscii(static_cast<unsigned char>(b[i]));
    if (ca == cb) continue;
    // Bytes before i are equal, so a pair of lead bytes here starts one character each.
    const int ra = Utf16Rank(ca), rb = Utf16Rank(cb);
    if (ra >= 0 && rb >= 0 && ra != rb) return ra < rb ? -1 : 1;
    return ca < cb ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

void ApplyCurrentSort(std::vector<TFoundFile>& found, int sortColumn, bool ascending) {
  if (sortColumn < 0 || found.size() < 2) return;
  TResultIndex index;
  index.Build(found);
  ReorderRecords(found, index.SortOrder(sortColumn, ascending));
}

std::array<int, kResultColumnCount> ResultColumnWidths(int clientWidth) {
  const int w = std::max(300, clientWidth - 24);
  std::array<int, kResultColumnCount> widths{};
  // lrint rounds halves to the even neighbour in the default rounding mode.
  widths[rcFile] = std::max(150, static_cast<int>(std::lrint(0.22 * w)));
  widths[rcPath] = std::max(220, static_cast<int>(std::lrint(0.38 * w)));
  widths[rcSize] = 90;
  widths[rcModified] = 140;
  widths[rcFoundBy] = 110;
  widths[rcCondition] = std::max(150, w - widths[rcFile] - widths[rcPath] - widths[rcSize] - widths[rcModified] -
                                          widths[rcFoundBy]);
  return widths;
}

}  // namespace vantrel

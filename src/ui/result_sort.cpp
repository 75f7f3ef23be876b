#include "ui/result_sort.h"

#include <algorithm>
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

std::string_view::size_type LastDelimiter(std::string_view t) {
  return t.find_last_of("\\:");
}

std::string DisplayText(std::string_view fullPath) {
  return ReplaceAll(TrimControl(fullPath), "/", "\\");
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

std::string DisplayFileName(std::string_view fullPath) {
  const std::string t = DisplayText(fullPath);
  const auto p = LastDelimiter(t);
  if (p == std::string::npos) return t;
  std::string name = t.substr(p + 1);
  return name.empty() ? t : name;
}

std::string DisplayFolder(std::string_view fullPath) {
  const std::string t = DisplayText(fullPath);
  const auto p = LastDelimiter(t);
  if (p == std::string::npos) return "\\";
  const bool keep = t[p] == ':' || p == 0 || t[p - 1] == '\\' || t[p - 1] == ':';
  return t.substr(0, keep ? p + 1 : p);
}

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

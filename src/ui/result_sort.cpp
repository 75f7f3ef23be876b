#include "ui/result_sort.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "scan/text.h"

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

template <typename T>
int CompareNumbers(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

double SortTime(const TFoundFile& f) { return f.HasModDate ? f.ModDateUtc : 0.0; }

int32_t SortScore(const TFoundFile& f) {
  return f.DamageScore < 0 ? -std::numeric_limits<int32_t>::max() : f.DamageScore;
}

// The record's shown name and folder, worked out once per sort instead of once per comparison.
struct TSortItem {
  const TFoundFile* File;
  std::string Name;
  std::string Folder;
};

int CompareItems(const TSortItem& a, const TSortItem& b, int sortColumn) {
  const TFoundFile& fa = *a.File;
  const TFoundFile& fb = *b.File;
  int r = 0;
  switch (sortColumn) {
    case rcFile:
      r = CompareResultText(a.Name, b.Name);
      return r != 0 ? r : CompareResultText(fa.FullPath, fb.FullPath);
    case rcPath:
      r = CompareResultText(a.Folder, b.Folder);
      return r != 0 ? r : CompareResultText(a.Name, b.Name);
    case rcSize:
      r = CompareNumbers(fa.SizeBytes, fb.SizeBytes);
      return r != 0 ? r : CompareResultText(fa.FullPath, fb.FullPath);
    case rcModified:
      r = CompareNumbers(SortTime(fa), SortTime(fb));
      return r != 0 ? r : CompareResultText(fa.FullPath, fb.FullPath);
    case rcCondition:
      r = CompareNumbers(SortScore(fa), SortScore(fb));
      if (r == 0) r = CompareResultText(fa.DamageText, fb.DamageText);
      return r != 0 ? r : CompareResultText(fa.FullPath, fb.FullPath);
    default:
      return CompareResultText(fa.FullPath, fb.FullPath);
  }
}

TSortItem MakeItem(const TFoundFile& f, int sortColumn) {
  TSortItem item{&f, {}, {}};
  if (sortColumn == rcFile || sortColumn == rcPath) item.Name = DisplayFileName(f.FullPath);
  if (sortColumn == rcPath) item.Folder = DisplayFolder(f.FullPath);
  return item;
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
  return CompareNumbers(a.size(), b.size());
}

int CompareFoundFiles(const TFoundFile& a, const TFoundFile& b, int sortColumn) {
  return CompareItems(MakeItem(a, sortColumn), MakeItem(b, sortColumn), sortColumn);
}

void ApplyCurrentSort(std::vector<TFoundFile>& found, int sortColumn, bool ascending) {
  if (sortColumn < 0 || found.size() < 2) return;
  std::vector<TSortItem> items;
  items.reserve(found.size());
  for (const TFoundFile& f : found) items.push_back(MakeItem(f, sortColumn));
  std::sort(items.begin(), items.end(), [&](const TSortItem& a, const TSortItem& b) {
    const int r = CompareItems(a, b, sortColumn);
    return ascending ? r < 0 : r > 0;
  });
  std::vector<TFoundFile> sorted;
  sorted.reserve(found.size());
  for (const TSortItem& item : items) sorted.push_back(std::move(found[item.File - found.data()]));
  found = std::move(sorted);
}

std::string ResultKey(const TFoundFile& file) { return file.Inode + "|" + file.FullPath; }

std::array<int, kResultColumnCount> ResultColumnWidths(int clientWidth) {
  const int w = std::max(300, clientWidth - 24);
  std::array<int, kResultColumnCount> widths{};
  // lrint rounds halves to the even neighbour in the default rounding mode.
  widths[rcFile] = std::max(150, static_cast<int>(std::lrint(0.22 * w)));
  widths[rcPath] = std::max(220, static_cast<int>(std::lrint(0.38 * w)));
  widths[rcSize] = 90;
  widths[rcModified] = 140;
  widths[rcCondition] = std::max(150, w - widths[rcFile] - widths[rcPath] - widths[rcSize] - widths[rcModified]);
  return widths;
}

}  // namespace vantrel

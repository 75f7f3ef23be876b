/*
 * Narrows a found list to the scan's scope by comparing normalized paths. NormalizeScopePath
 * brings the filter and each entry path to one form, and IsKept decides per entry.
 * ApplyScopeFilter then replaces the list and, for a Recycle Bin scan, calls the enrichment
 * callback. Disk and image scans pass through unfiltered.
 */
#include "recovery/scope_filter.h"

#include <locale.h>
#include <wctype.h>

#include <regex>

#include <fmt/printf.h>

#include "scan/text.h"

namespace vantrel {

namespace {

// Case folding for the folder prefix test covers every letter the C library knows, not only ASCII,
// so "Документы" and "документы" compare equal there.
locale_t FoldLocale() {
  // Created once. When "C.UTF-8" cannot be loaded the locale is null, and FoldCase falls back to
  // ASCII letters only.
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

std::u32string FoldCase(const std::string& text) {
  std::u32string points = Utf8ToCodePoints(text);
  const locale_t locale = FoldLocale();
  for (char32_t& c : points) {
    if (locale != static_cast<locale_t>(nullptr))
      c = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), locale));
    else if (c >= U'A' && c <= U'Z')
      c += 32;
  }
  return points;
}

bool StartsWithIgnoreCase(const std::string& text, const std::string& prefix) {
  const std::u32string t = FoldCase(text), p = FoldCase(prefix);
  // Compares folded code point strings, not bytes, so the size test counts characters.
  return t.size() >= p.size() && t.compare(0, p.size(), p) == 0;
}

bool IsKept(const std::string& entryNorm, TScanWhere whereMode, const std::string& filterNorm) {
  if (whereMode == swFolder) {
    // The prefix ends with "/", so filter "users/bob" keeps "users/bob/x" but not "users/bobby".
    // An empty filter, such as a bare drive, keeps everything.
    return filterNorm.empty() || EqualsIgnoreAsciiCase(entryNorm, filterNorm) ||
           StartsWithIgnoreCase(entryNorm, filterNorm + "/");
  }
  // Any mode other than swFolder that reaches here keeps Recycle Bin entries, at the root or
  // inside any folder. entryNorm is already ASCII lower case, so these literals also match
  // "$Recycle.Bin".
  return entryNorm == "$recycle.bin" || StartsWithIgnoreCase(entryNorm, "$recycle.bin/") ||
         entryNorm.find("/$recycle.bin/") != std::string::npos;
}

}  // namespace

std::string NormalizeScopePath(const std::string& path) {
  static const std::regex driveWithSlash("^[A-Za-z]:/");
  static const std::regex bareDrive("^[A-Za-z]:$");
  std::string text = UnifySlashes(TrimControl(path));
  // This runs after slashes are unified, so "C:\Users" and "C:/Users" both lose their drive, and
  // "D:" alone becomes empty.
  if (std::regex_search(text, driveWithSlash))
    text.erase(0, 3);
  else if (std::regex_search(text, bareDrive))
    text.clear();
  size_t lead = 0;
  while (lead < text.size() && text[lead] == '/') ++lead;
  text.erase(0, lead);
  while (text.size() >= 2 && text.back() == '/') text.pop_back();
  return AsciiLower(text);
}

void ApplyScopeFilter(std::vector<TFoundFile>& found, TScanWhere whereMode, const std::string& pathFilter,
                      const std::function<void(const std::string&)>& log,
                      const std::function<void()>& enrichRecycleBin) {
  const int countBefore = static_cast<int>(found.size());
  // Disk and image scans return before filtering and never call enrichRecycleBin.
  if (whereMode == swDisk) {
    log(fmt::sprintf("Fast scope filter: whole disk, kept %d entries.", countBefore));
    return;
  }
  if (whereMode == swDiskImage) {
    log(fmt::sprintf("Fast scope filter: whole disk image, kept %d entries.", countBefore));
    return;
  }
  // The filter is normalized once; each entry path is normalized in the loop below.
  const std::string filterNorm = NormalizeScopePath(pathFilter);
  std::vector<TFoundFile> kept;
  for (const TFoundFile& entry : found)
    if (IsKept(NormalizeScopePath(entry.FullPath), whereMode, filterNorm)) kept.push_back(entry);
  found = std::move(kept);
  log(fmt::sprintf("Fast scope filter: mode=%d path=\"%s\" kept=%d of %d", static_cast<int>(whereMode),
                   pathFilter, static_cast<int>(found.size()), countBefore));
  if (whereMode == swRecycleBin && enrichRecycleBin) enrichRecycleBin();
}

}  // namespace vantrel

/*
 * Classifies entry texts from the listings: inode shape, folder or regular file by mode letters or
 * by name shape, and a path filter brought to a leading-slash form; each check first passes its
 * text through TrimControl.
 */
#include "tools/entry_text.h"

#include "scan/text.h"

namespace vantrel {

namespace {

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool IsValidInodeText(std::string_view text) {
  std::string trimmed = TrimControl(text);
  if (trimmed.empty()) return false;
  int groups = 1;
  bool digitSeen = false;
  for (char c : trimmed) {
    if (IsAsciiDigit(c)) {
      digitSeen = true;
    } else if (c == '-' && digitSeen && groups < 3) {
      ++groups;
      digitSeen = false;
    } else {
      return false;
    }
  }
  return digitSeen;
}

bool IsDirectoryMode(std::string_view mode) {
  std::string text = TrimControl(mode);
  if (text.empty()) return false;
  if (text[0] == 'd' || text[0] == 'D') return true;
  // Index 2 is the metadata's type after "/", so "-/drwxr-xr-x" counts as a folder.
  return text.size() >= 3 && (text[2] == 'd' || text[2] == 'D');
}

bool IsRegularFileMode(std::string_view mode) {
  const std::string text = TrimControl(mode);
  return (!text.empty() && text[0] == 'r') || (text.size() >= 3 && text[1] == '/' && text[2] == 'r');
}

bool LooksLikeFolderName(std::string_view name) {
  std::string text = TrimControl(name);
  if (!text.empty() && (text.back() == '/' || text.back() == '\\')) return true;
  size_t sep = text.find_last_of("/\\");
  std::string last = TrimControl(sep == std::string::npos ? std::string_view(text) : std::string_view(text).substr(sep + 1));
  if (last.empty() || last == "." || last == "..") return true;
  return last.find('.') == std::string::npos;
}

std::string NormalizePathFilter(std::string_view text) {
  std::string out = TrimControl(text);
  if (out.empty()) return out;
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  if (out.front() != '/') out.insert(out.begin(), '/');
  while (out.size() >= 2 && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace vantrel

/*
 * Reads one pipe-separated body-format line into a TBodyLine, picking inode, mode, size and time
 * by their distance from the end so that a name holding "|" is joined back from the leading
 * fields. Numbers go through TryParseBodyInt64 (decimal or "$"/"0x" hex); IsDirectoryMode tries
 * type letters, then octal, then that parser.
 */
#include "tools/body_format.h"

#include <limits>
#include <vector>

#include "scan/text.h"

namespace vantrel {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Every bar splits and empty fields are kept, so k bars give k+1 fields and an empty line gives
// one empty field.
std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    size_t bar = line.find('|', start);
    if (bar == std::string_view::npos) {
      fields.push_back(line.substr(start));
      return fields;
    }
    fields.push_back(line.substr(start, bar - start));
    start = bar + 1;
  }
}

}  // namespace

// `value` is written only on success; a failed parse leaves it as it was.
bool TryParseBodyInt64(std::string_view text, int64_t& value) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  bool hex = false;
  if (i < text.size() && text[i] == '$') {
    hex = true;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (i >= text.size()) return false;
  uint64_t magnitude = 0;
  const uint64_t base = hex ? 16 : 10;
  // Hex digits may fill all 64 bits (the value is then negative); decimal must fit the signed range.
  const uint64_t limit = hex ? std::numeric_limits<uint64_t>::max()
                             : static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
  for (; i < text.size(); ++i) {
    int digit = hex ? HexDigit(text[i]) : (IsAsciiDigit(text[i]) ? text[i] - '0' : -1);
    if (digit < 0) return false;
    // Rejects a digit that would pass the limit: magnitude*base+digit <= limit exactly when
    // magnitude <= (limit-digit)/base.
    if (magnitude > (limit - static_cast<uint64_t>(digit)) / base) return false;
    magnitude = magnitude * base + static_cast<uint64_t>(digit);
  }
  // Negation wraps in unsigned arithmetic, so "-9223372036854775808" gives the int64 minimum and
  // "$FFFFFFFFFFFFFFFF" gives -1.
  value = static_cast<int64_t>(negative ? 0 - magnitude : magnitude);
  return true;
}

bool ReadBodyLine(std::string_view line, TBodyLine& out) {
  out = TBodyLine{};
  std::vector<std::string_view> fields = SplitFields(line);
  const size_t n = fields.size();
  // With 11 fields the name is field 1 alone; each extra field is joined back into the name with
  // "|".
  if (n < 11) return false;
  out.Inode = TrimControl(fields[n - 9]);
  out.Mode = TrimControl(fields[n - 8]);
  if (!TryParseBodyInt64(fields[n - 5], out.Size)) out.Size = -1;
  if (!TryParseBodyInt64(fields[n - 3], out.ModTime)) out.ModTime = -1;
  std::string name(fields[1]);
  for (size_t i = 2; i <= n - 10; ++i) {
    name += '|';
    name += fields[i];
  }
  out.Name = TrimControl(name);
  return !out.Name.empty() && !out.Inode.empty();
}

bool IsValidInodeText(std::string_view text) {
  std::string trimmed = TrimControl(text);
  if (trimmed.empty()) return false;
  // groups counts dash-separated numbers; a dash must follow a digit, so "12-128-3" passes while
  // "12--3", "12-" and a fourth group fail.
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

bool TryParseOctal(std::string_view text, uint64_t& value) {
  value = 0;
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '7') return false;
    value = value * 8 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

bool IsDirectoryMode(std::string_view mode) {
  std::string text = TrimControl(mode);
  if (text.empty()) return false;
  if (text[0] == 'd' || text[0] == 'D') return true;
  if (text.size() >= 3 && (text[2] == 'd' || text[2] == 'D')) return true;
  uint64_t octal = 0;
  // The 0xF000 mask keeps the POSIX file-type bits and 0x4000 means folder: "40755" is 0x41ED, so
  // true.
  if (TryParseOctal(text, octal)) return (octal & 0xF000) == 0x4000;
  int64_t number = 0;
  // Texts with 8, 9, a sign or a hex prefix land here, e.g. "16877" read as decimal is also
  // 0x41ED.
  if (TryParseBodyInt64(text, number)) return (static_cast<uint64_t>(number) & 0xF000) == 0x4000;
  return false;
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
  // E.g. "docs/README" is a folder by shape, "a/b.txt" is not.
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

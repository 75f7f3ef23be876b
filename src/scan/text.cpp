/*
 * Case folding that touches only ASCII letters, trimming, escaping for terminals, CSV and roff,
 * slash folding for paths, and conversion between UTF-16 and UTF-8. The functions keep no state:
 * each takes views and returns a new string or appends to one the caller passes. The case, trim
 * and escape helpers leave bytes 0x80 and above alone, so a UTF-8 multibyte sequence passes
 * through them unchanged. Both UTF-16 decoders run one shared loop over code units that pairs
 * surrogates and writes each code point through AppendUtf8.
 */
#include "scan/text.h"

#include <algorithm>

namespace vantrel {

namespace {
// Only 'A' to 'Z' change; any other byte, including a UTF-8 lead or continuation byte, is returned
// as it is.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
// The cast makes bytes 0x80 and above count as large, so they are never trimmed; space and every
// control byte are.
bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= 32; }
}  // namespace

std::string TrimControl(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && IsTrimmed(text[begin])) ++begin;
  while (end > begin && IsTrimmed(text[end - 1])) --end;
  // Text made only of such bytes gives begin == end and so an empty string.
  return std::string(text.substr(begin, end - begin));
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

std::string AsciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = UpperAscii(c);
  return out;
}

bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

// The size check comes first so that substr is only asked for a prefix that exists.
bool StartsWithIgnoreAsciiCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoreAsciiCase(text.substr(0, prefix.size()), prefix);
}

bool EndsWithIgnoreAsciiCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         EqualsIgnoreAsciiCase(text.substr(text.size() - suffix.size()), suffix);
}

// std::search with an empty pattern gives text.begin(), which equals end() when text is empty too;
// the part.empty() term makes ("", "") true.
bool ContainsIgnoreAsciiCase(std::string_view text, std::string_view part) {
  auto it = std::search(text.begin(), text.end(), part.begin(), part.end(),
                        [](char a, char b) { return LowerAscii(a) == LowerAscii(b); });
  return it != text.end() || part.empty();
}

// Tab becomes "\x09" and DEL becomes "\x7f"; bytes 0x80 and above are copied unchanged.
std::string EscapeControlChars(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      out += c;
      continue;
    }
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
  }
  return out;
}

// The returned view points either into `text` or into `scratch`, so it stays valid only while that
// storage is alive and unchanged.
std::string_view EscapedControlChars(std::string_view text, std::string& scratch) {
  const bool plain =
      std::none_of(text.begin(), text.end(), [](char c) { return static_cast<uint8_t>(c) < 0x20 || c == 0x7F; });
  if (plain) return text;
  scratch = EscapeControlChars(text);
  return scratch;
}

// Examples: "=1+2" gives '=1+2 unquoted; "a,b" gives "a,b" in quotes; "-x,y" gives "'-x,y" in
// quotes, the guard placed inside the quotes. Tab and carriage return both guard and escape the
// field.
void AppendCsvField(std::string& line, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  static constexpr std::string_view kFormulaStarts = "=+-@\t\r'";
  const bool guarded = !text.empty() && kFormulaStarts.find(text.front()) != std::string_view::npos;
  const bool escaped = std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<uint8_t>(c);
    return c == ',' || c == '"' || c == '\\' || byte < 0x20 || byte == 0x7F;
  });
  if (!escaped) {
    if (guarded) line += '\'';
    line.append(text);
    return;
  }
  line += '"';
  if (guarded) line += '\'';
  for (char c : text) {
    const auto byte = static_cast<uint8_t>(c);
    if (c == '"') {
      line += "\"\"";
    } else if (c == '\\') {
      line += "\\\\";
    } else if (byte < 0x20 || byte == 0x7F) {
      line += "\\x";
      line += kHex[byte >> 4];
      line += kHex[byte & 0xF];
    } else {
      line += c;
    }
  }
  line += '"';
}

// Advancing past the inserted text stops a replacement from being matched again, so replacing "a"
// with "aa" ends; an empty `from` would match at every position and is returned unchanged.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
  return text;
}

namespace {

// One pass over the text: paths of every candidate of a scan go through here.
std::string CollapsedSlashes(std::string_view text, bool backslashesToo) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (backslashesToo && c == '\\') c = '/';
    // Only a "/" that follows another "/" already written is dropped, so a path's leading "//"
    // also becomes "/".
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  return out;
}

}  // namespace

std::string CollapseSlashes(std::string_view text) { return CollapsedSlashes(text, false); }

// With backslashes converted first, "\\server\share" comes out as "/server/share", losing the
// doubled prefix.
std::string UnifySlashes(std::string_view text) { return CollapsedSlashes(text, true); }

// One to four bytes by range: below 0x80, 0x800, 0x10000, else four.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

namespace {

// `unitAt(i)` gives the i-th of `count` UTF-16 code units.
template <class TUnitAt>
void AppendUtf16Units(std::string& out, size_t count, TUnitAt unitAt) {
  for (size_t i = 0; i < count; ++i) {
    char32_t u = unitAt(i);
    // A high surrogate followed by a low one forms one code point: D83D then DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count) {
      const char32_t low = unitAt(i + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    // A lone surrogate becomes U+FFFD and the unit after it is read again as a unit of its own.
    if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
    AppendUtf8(out, u);
  }
}

}  // namespace

void AppendUtf16Le(std::string& out, std::span<const uint8_t> bytes) {
  out.reserve(out.size() + bytes.size() / 2);
  // Units are little-endian: the even byte is the low half.
  AppendUtf16Units(out, bytes.size() / 2,
                   [bytes](size_t i) { return static_cast<char32_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)); });
}

std::string Utf16LeToUtf8(std::span<const uint8_t> bytes) {
  std::string out;
  AppendUtf16Le(out, bytes);
  return out;
}

std::string Utf16ToUtf8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  AppendUtf16Units(out, units.size(), [units](size_t i) { return static_cast<char32_t>(units[i]); });
  return out;
}

std::u32string Utf8ToCodePoints(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    // Bytes 0x80 to 0xC1 and 0xF5 to 0xFF get -1: they are continuation bytes or cannot start any
    // valid sequence.
    int extra = b < 0x80 ? 0 : (b >= 0xC2 && b <= 0xDF) ? 1 : (b >= 0xE0 && b <= 0xEF) ? 2
              : (b >= 0xF0 && b <= 0xF4) ? 3 : -1;
    // This also catches a sequence cut off at the end: "\xC3" alone has i + 1 >= size.
    if (extra < 0 || i + static_cast<size_t>(extra) >= text.size()) {
      out += U'\uFFFD';
      ++i;
      continue;
    }
    // The lead byte keeps 5, 4 or 3 payload bits for 1, 2 or 3 continuation bytes (masks 0x1F,
    // 0x0F, 0x07).
    char32_t cp = extra == 0 ? b : (b & (0x3F >> extra));
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      unsigned char c = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
      if ((c & 0xC0) != 0x80) { ok = false; break; }
      cp = (cp << 6) | (c & 0x3F);
    }
    // Only the lead byte is consumed, so the byte that broke the sequence is read again as a
    // possible lead.
    if (!ok) {
      out += U'\uFFFD';
      ++i;
      continue;
    }
    out += cp;
    i += static_cast<size_t>(extra) + 1;
  }
  return out;
}

std::string RoffText(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  // The check runs after escaping; every escape begins with a backslash, so only a "." or "'" that
  // was first in the input gets the "\&" that stops roff from reading the line as a request.
  if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
  return out;
}

}  // namespace vantrel

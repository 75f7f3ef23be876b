#include "carve/text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>

#include "carve/carve_read.h"

namespace vantrel {

namespace {

constexpr size_t kBlock = 512;
constexpr size_t kHeadCheck = 512;

// A streaming UTF-8 check: Feed returns false at the first byte that cannot be part of text.
class TUtf8Text {
 public:
  bool Feed(uint8_t b) {
    if (FNeed > 0) {
      if ((b & 0xC0) != 0x80) return false;
      FValue = (FValue << 6) | (b & 0x3Fu);
      if (FNeed > 1) {
        --FNeed;
        return true;
      }
      // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
      if (FValue < FMin || FValue > 0x10FFFF || (FValue >= 0xD800 && FValue <= 0xDFFF)) return false;
      FNeed = 0;
      return true;
    }
    if (b < 0x80) return b >= 0x20 ? b != 0x7F : b == '\t' || b == '\n' || b == '\r' || b == '\f';
    if (b >= 0xC2 && b <= 0xDF) return Start(1, b & 0x1Fu, 0x80);
    if (b >= 0xE0 && b <= 0xEF) return Start(2, b & 0x0Fu, 0x800);
    if (b >= 0xF0 && b <= 0xF4) return Start(3, b & 0x07u, 0x10000);
    return false;
  }
  // Bytes of a character begun and not yet finished.
  uint32_t Pending() const { return FNeed == 0 ? 0 : FBegun - FNeed; }

 private:
  bool Start(uint32_t need, uint32_t value, uint32_t min) {
    FNeed = need;
    FBegun = need + 1;
    FValue = value;
    FMin = min;
    return true;
  }
  uint32_t FNeed = 0;
  uint32_t FBegun = 0;
  uint32_t FValue = 0;
  uint32_t FMin = 0;
};

std::string Lowered(TBytes bytes, size_t from, size_t n) {
  std::string text;
  for (size_t i = from; i < bytes.size() && text.size() < n; ++i) {
    text.push_back(static_cast<char>(std::tolower(bytes[i])));
  }
  return text;
}

// Two or more lines with the same number of commas, at least one, make a table.
bool LooksLikeCsv(std::string_view text) {
  size_t lines = 0;
  size_t commas = 0;
  size_t pos = 0;
  while (lines < 4) {
    const size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) break;
    const size_t count = static_cast<size_t>(std::count(text.begin() + pos, text.begin() + end, ','));
    if (count == 0 || (lines > 0 && count != commas)) return false;
    commas = count;
    ++lines;
    pos = end + 1;
  }
  return lines >= 2;
}

std::string ExtensionFor(TBytes head) {
  size_t pos = HasAt(head, 0, "\xEF\xBB\xBF") ? 3 : 0;
  while (pos < head.size() && std::isspace(head[pos])) ++pos;
  const std::string start = Lowered(head, pos, 16);
  if (start.starts_with("<?xml")) return Lowered(head, pos, head.size()).find("<svg") != std::string::npos ? "svg" : "xml";
  if (start.starts_with("<!doctype html") || start.starts_with("<html")) return "html";
  const std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
  if (LooksLikeCsv(text)) return "csv";
  return "txt";
}

}  // namespace

bool MatchesText(TBytes head) {
  const size_t n = std::min(head.size(), kHeadCheck);
  if (n == 0 || (head[0] & 0xC0) == 0x80) return false;
  TUtf8Text utf8;
  bool visible = false;
  for (size_t i = 0; i < n; ++i) {
    if (!utf8.Feed(head[i])) return false;
    if (!std::isspace(head[i])) visible = true;
  }
  // A character cut by the end of the head may still finish after it.
  return visible;
}

TCarveResult WalkText(TCarveInput& input) {
  std::array<uint8_t, kBlock> block{};
  const size_t headSize = input.Read(0, block);
  const TBytes head(block.data(), headSize);
  if (!MatchesText(head)) return NotThisTypeResult();
  const std::string extension = ExtensionFor(head);
  TCarveCursor cursor(input);
  TUtf8Text utf8;
  uint64_t end = 0;
  for (;;) {
    const int byte = cursor.Next();
    if (byte < 0) {
      end = cursor.Position() - utf8.Pending();
      break;
    }
    if (!utf8.Feed(static_cast<uint8_t>(byte))) {
      end = cursor.Position() - 1 - utf8.Pending();
      break;
    }
  }
  // A lone lead byte at the very end of the input is no text.
  return end == 0 ? NotThisTypeResult() : WholeResult(end, extension);
}

}  // namespace vantrel

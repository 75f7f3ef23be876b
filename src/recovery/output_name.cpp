#include "recovery/output_name.h"

#include <cctype>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "scan/text.h"

namespace vantrel {

namespace {

// Extensions longer than this are taken as part of the name: keeping them would leave no room.
constexpr size_t kMaxKeptExtensionBytes = 32;

std::vector<std::string> SplitSegments(const std::string& relative) {
  std::vector<std::string> segments;
  size_t start = 0;
  for (;;) {
    const size_t slash = relative.find('/', start);
    segments.push_back(relative.substr(start, slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return segments;
}

size_t ExtensionStart(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot > kMaxKeptExtensionBytes) return name.size();
  return dot;
}

// The longest start of `text` of at most `maxBytes` bytes that ends on a character boundary.
std::string_view Utf8Prefix(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  size_t cut = maxBytes;
  while (cut > 0 && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

uint32_t NameHash(std::string_view text) {
  uint64_t hash = 1469598103934665603ull;  // FNV-1a
  for (char c : text) {
    hash ^= static_cast<uint8_t>(c);
    hash *= 1099511628211ull;
  }
  return static_cast<uint32_t>(hash ^ (hash >> 32));
}

// `stem` cut so that stem + suffix + extension fit in `maxBytes`.
std::string JoinFitted(std::string_view stem, std::string_view suffix, std::string_view extension, size_t maxBytes) {
  const size_t fixed = suffix.size() + extension.size();
  const size_t room = maxBytes > fixed ? maxBytes - fixed : 0;
  std::string out(Utf8Prefix(stem, room));
  out += suffix;
  out += extension;
  return out;
}

// A path as Windows writes it, on a drive ("C:\Users\…") or a network share ("\\server\share\…"):
// the Recycle Bin keeps an item's original path so.
bool IsWindowsPath(std::string_view text) {
  if (text.size() >= 3 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':' && text[2] == '\\')
    return true;
  return text.size() >= 3 && text[0] == '\\' && text[1] == '\\' && text[2] != '\\';
}

}  // namespace

std::string FitNameComponent(std::string_view name, size_t maxBytes) {
  if (name.size() <= maxBytes) return std::string(name);
  const size_t extStart = ExtensionStart(name);
  return JoinFitted(name.substr(0, extStart), fmt::format("~{:08x}", NameHash(name)), name.substr(extStart),
                    maxBytes);
}

std::string NumberedName(std::string_view name, int number, size_t maxBytes) {
  if (number <= 1) return std::string(name);
  const size_t extStart = ExtensionStart(name);
  return JoinFitted(name.substr(0, extStart), fmt::format(" ({})", number), name.substr(extStart), maxBytes);
}

std::string RecoveryRelativePath(const std::string& fullPath) {
  std::string text = TrimControl(fullPath);
  const bool windowsPath = IsWindowsPath(text);
  size_t lead = 0;
  while (lead < text.size() && (text[lead] == '/' || (windowsPath && text[lead] == '\\'))) ++lead;
  text.erase(0, lead);
  for (char& c : text) {
    const auto byte = static_cast<uint8_t>(c);
    if (c == '\\') c = windowsPath ? '/' : '_';
    else if (c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|') c = '_';
    else if (byte < 0x20 || byte == 0x7F) c = '_';
  }
  const std::vector<std::string> segments = SplitSegments(text);
  std::string result;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) result += '/';
    result += (segments[i] == "." || segments[i] == "..") ? "_" : FitNameComponent(segments[i]);
  }
  return result.empty() ? "recovered.bin" : result;
}

}  // namespace vantrel

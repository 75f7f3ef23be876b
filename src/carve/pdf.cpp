#include "carve/pdf.h"

#include <array>
#include <string_view>

#include "carve/carve_read.h"

namespace vantrel {

namespace {

constexpr std::string_view kHeader = "%PDF-";
constexpr std::string_view kEof = "%%EOF";
constexpr std::string_view kStartXref = "startxref";
constexpr size_t kLookAround = 64;
// Objects and streams follow each other closely; this much without "stream" or "endobj" is past the
// file (a cut PDF otherwise has its walk read on to the end of the source).
constexpr uint64_t kMaxGap = uint64_t{64} << 20;

// The last `n` bytes of a running shift register as the text it holds.
constexpr uint64_t Packed(std::string_view text) {
  uint64_t value = 0;
  for (char c : text) value = (value << 8) | static_cast<uint8_t>(c);
  return value;
}
constexpr uint64_t Mask(size_t n) { return n >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * n)) - 1; }
constexpr uint64_t kEndobj = Packed("endobj");
constexpr uint64_t kStream = Packed("stream");
constexpr uint64_t kHeaderPacked = Packed(kHeader);
constexpr uint64_t kEofPacked = Packed(kEof);
constexpr uint64_t kMask5 = Mask(5);
constexpr uint64_t kMask6 = Mask(6);

bool IsPdfSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }
bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// After an %%EOF at `after`: the end of its line, and whether an update follows.
uint64_t EndOfEofLine(TCarveInput& input, uint64_t after, bool& continues) {
  std::array<uint8_t, kLookAround> look{};
  const size_t got = input.Read(after, look);
  const TBytes bytes(look.data(), got);
  size_t pos = 0;
  if (pos < got && bytes[pos] == '\r') ++pos;
  if (pos < got && bytes[pos] == '\n') ++pos;
  const uint64_t end = after + pos;
  while (pos < got && IsPdfSpace(bytes[pos])) ++pos;
  continues = pos < got && (IsDigit(bytes[pos]) || HasAt(bytes, pos, "xref") || HasAt(bytes, pos, "trailer") ||
                            (bytes[pos] == '%' && !HasAt(bytes, pos, kHeader)));
  return end;
}

// The startxref before the %%EOF at `eofAt` points at "xref" or at an "N G obj" stream.
bool StartXrefValid(TCarveInput& input, uint64_t eofAt) {
  std::array<uint8_t, kLookAround> look{};
  const uint64_t from = eofAt > kLookAround ? eofAt - kLookAround : 0;
  const size_t got = input.Read(from, std::span<uint8_t>(look.data(), static_cast<size_t>(eofAt - from)));
  const std::string_view text(reinterpret_cast<const char*>(look.data()), got);
  const size_t at = text.rfind(kStartXref);
  if (at == std::string_view::npos) return false;
  size_t pos = at + kStartXref.size();
  while (pos < text.size() && IsPdfSpace(static_cast<uint8_t>(text[pos]))) ++pos;
  uint64_t offset = 0;
  size_t digits = 0;
  while (pos < text.size() && IsDigit(static_cast<uint8_t>(text[pos])) && digits < 19) {
    offset = offset * 10 + static_cast<uint64_t>(text[pos++] - '0');
    ++digits;
  }
  if (digits == 0 || offset >= eofAt) return false;
  std::array<uint8_t, 32> target{};
  const size_t have = input.Read(offset, target);
  const TBytes bytes(target.data(), have);
  if (HasAt(bytes, 0, "xref")) return true;
  // "N G obj" of a cross-reference stream.
  size_t p = 0;
  for (int number = 0; number < 2; ++number) {
    const size_t start = p;
    while (p < have && IsDigit(bytes[p])) ++p;
    if (p == start) return false;
    const size_t spaces = p;
    while (p < have && IsPdfSpace(bytes[p])) ++p;
    if (p == spaces) return false;
  }
  return HasAt(bytes, p, "obj");
}

}  // namespace

bool MatchesPdf(TBytes head) {
  return HasAt(head, 0, kHeader) && head.size() > 7 && (head[5] == '1' || head[5] == '2') && head[6] == '.';
}

TCarveResult WalkPdf(TCarveInput& input) {
  std::array<uint8_t, 8> head{};
  if (!ReadExact(input, 0, head) || !MatchesPdf(head)) return NotThisTypeResult();
  TCarveCursor cursor(input, kHeader.size());
  uint64_t recent = 0;
  uint64_t lastObjectEnd = 0;
  uint64_t lastEofAt = 0;
  uint64_t fileEnd = 0;
  uint64_t lastStructure = 0;
  for (;;) {
    const int byte = cursor.Next();
    if (byte < 0) break;
    recent = (recent << 8) | static_cast<uint8_t>(byte);
    // Every keyword looked for ends in one of these letters.
    if (byte != 'j' && byte != 'm' && byte != '-' && byte != 'F') {
      if (cursor.Position() - lastStructure > kMaxGap) break;
      continue;
    }
    if ((recent & kMask6) == kEndobj) lastObjectEnd = cursor.Position();
    if ((recent & kMask6) == kEndobj || (recent & kMask6) == kStream) lastStructure = cursor.Position();
    // Another file's header: this one ended before it.
    if ((recent & kMask5) == kHeaderPacked) break;
    if ((recent & kMask5) != kEofPacked) continue;
    lastEofAt = cursor.Position() - kEof.size();
    bool continues = false;
    fileEnd = EndOfEofLine(input, cursor.Position(), continues);
    if (!continues) break;
    cursor.Seek(fileEnd);
    lastStructure = fileEnd;
    recent = 0;
  }
  if (fileEnd == 0) return lastObjectEnd == 0 ? NotThisTypeResult() : DamagedResult(input, lastObjectEnd, "pdf");
  if (!StartXrefValid(input, lastEofAt)) return DamagedResult(input, fileEnd, "pdf");
  return WholeResult(fileEnd, "pdf");
}

}  // namespace vantrel

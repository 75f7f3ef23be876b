/*
 * Finds the end of a RIFF file (WebP, AVI or WAV, told apart by the form type at offset 8). The
 * form's size field gives its end, and ChunksFill checks that the chunks inside add up to that
 * end, tracking how far whole chunks reach within the input. For AVI, further RIFF AVIX forms that
 * follow directly are taken as part of the same file. Other types stop after the first form.
 */
#include "carve/riff.h"

#include <algorithm>
#include <array>
#include <string>

#include "carve/carve_read.h"

namespace vantrel {

namespace {

constexpr size_t kRiffHeader = 12;
constexpr size_t kChunkHeader = 8;

// An empty result marks a form type that MatchesRiff rejects.
std::string ExtensionFor(TBytes head) {
  if (HasAt(head, 8, "WEBP")) return "webp";
  if (HasAt(head, 8, "AVI ")) return "avi";
  if (HasAt(head, 8, "WAVE")) return "wav";
  return {};
}

bool IsFourCc(TBytes id) {
  for (uint8_t c : id) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// Walks the chunks of one RIFF form between `begin` and `end`; true when they fill it exactly.
// `reached` is the end of the last chunk that lies whole inside the input.
bool ChunksFill(TCarveInput& input, uint64_t begin, uint64_t end, uint64_t& reached) {
  uint64_t pos = begin;
  reached = begin;
  while (pos < end) {
    std::array<uint8_t, kChunkHeader> header{};
    // Too few bytes left for a chunk header, an unreadable header or a non-printable chunk id all
    // stop the walk as not filled.
    if (end - pos < kChunkHeader || !ReadExact(input, pos, header) || !IsFourCc(TBytes(header.data(), 4))) return false;
    const uint64_t size = ReadLE32(header, 4);
    // Chunks are padded to an even length: a 5-byte chunk takes 8 + 5 + 1 = 14 bytes.
    pos += kChunkHeader + size + (size & 1);
    if (pos <= input.Size()) reached = pos;
  }
  // The last chunk's pad byte may be left out.
  return pos == end || pos == end + 1;
}

}  // namespace

bool MatchesRiff(TBytes head) {
  // The RIFF size must cover at least the form type and one chunk header, and the first chunk id
  // at offset 12 must be printable.
  return head.size() >= kRiffHeader + 4 && HasAt(head, 0, "RIFF") && !ExtensionFor(head).empty() &&
         ReadLE32(head, 4) >= 4 + kChunkHeader && IsFourCc(head.subspan(kRiffHeader, 4));
}

TCarveResult WalkRiff(TCarveInput& input) {
  std::array<uint8_t, kRiffHeader + 4> head{};
  if (!ReadExact(input, 0, head) || !MatchesRiff(head)) return NotThisTypeResult();
  const std::string extension = ExtensionFor(head);
  uint64_t pos = 0;
  bool first = true;
  for (;;) {
    std::array<uint8_t, kRiffHeader> form{};
    if (!ReadExact(input, pos, form)) break;
    if (!first && !(HasAt(form, 0, "RIFF") && HasAt(form, 8, "AVIX"))) break;
    // The size counts from after the "RIFF" id and the size field: a size of 1000 at pos 0 ends
    // the form at 1008.
    const uint64_t end = pos + kChunkHeader + ReadLE32(form, 4);
    uint64_t reached = 0;
    const bool filled = ChunksFill(input, pos + kRiffHeader, end, reached);
    // A form that runs past the input is cut, so the result ends at the last whole chunk found.
    if (end > input.Size()) return DamagedResult(input, reached, extension);
    // If the first form is not filled by its chunks, the input is not RIFF; a bad later AVIX form
    // leaves the file damaged at that form's start.
    if (!filled) return first ? NotThisTypeResult() : DamagedResult(input, pos, extension);
    pos = end + (end & 1);
    // An odd end takes a pad byte, unless the pad would lie past the input.
    if (pos > input.Size()) pos = end;
    first = false;
    if (extension != "avi") break;
  }
  return WholeResult(pos, extension);
}

}  // namespace vantrel

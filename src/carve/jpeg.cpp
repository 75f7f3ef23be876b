#include "carve/jpeg.h"

#include <array>

#include "carve/carve_read.h"

namespace vantrel {

namespace {

constexpr uint8_t kSoi = 0xD8;
constexpr uint8_t kEoi = 0xD9;
constexpr uint8_t kSos = 0xDA;
// Entropy-coded data is never this long a run of zero bytes; a cut file followed by empty space is.
constexpr uint64_t kZeroRunEnd = 8192;

bool IsStartOfFrame(uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Markers that carry a length-prefixed segment in a JPEG stream.
bool IsSegmentMarker(uint8_t marker) {
  return IsStartOfFrame(marker) || marker == 0xC4 || marker == 0xCC || marker == 0xDB || marker == 0xDC ||
         marker == 0xDD || marker == 0xDE || marker == 0xDF || marker == kSos || (marker >= 0xE0 && marker <= 0xEF) ||
         marker == 0xFE;
}

}  // namespace

bool MatchesJpeg(TBytes head) {
  if (head.size() < 4 || head[0] != 0xFF || head[1] != kSoi || head[2] != 0xFF) return false;
  const uint8_t first = head[3];
  return (first >= 0xE0 && first <= 0xEF) || first == 0xDB || first == 0xC4 || first == 0xFE || first == 0xC0 ||
         first == 0xDD;
}

TCarveResult WalkJpeg(TCarveInput& input) {
  std::array<uint8_t, 4> head{};
  if (!ReadExact(input, 0, head) || !MatchesJpeg(head)) return NotThisTypeResult();
  TCarveCursor cursor(input, 2);
  bool seenFrame = false;
  bool seenScan = false;
  // Where the stream stops making sense: the useful part of a damaged file ends there.
  auto broken = [&](uint64_t at) {
    return seenFrame && seenScan ? DamagedResult(input, at, "jpg") : NotThisTypeResult();
  };
  for (;;) {
    const uint64_t markerAt = cursor.Position();
    if (cursor.Next() != 0xFF) return broken(markerAt);
    int marker = cursor.Next();
    while (marker == 0xFF) marker = cursor.Next();
    if (marker < 0) return broken(markerAt);
    if (marker == kEoi) {
      if (!seenFrame || !seenScan) return NotThisTypeResult();
      return WholeResult(cursor.Position(), "jpg");
    }
    if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) continue;
    if (!IsSegmentMarker(static_cast<uint8_t>(marker))) return broken(markerAt);
    std::array<uint8_t, 2> lengthBytes{};
    if (!cursor.Take(lengthBytes)) return broken(markerAt);
    const uint16_t length = ReadBE16(lengthBytes, 0);
    if (length < 2) return broken(markerAt);
    if (IsStartOfFrame(static_cast<uint8_t>(marker))) {
      // Precision, height, width, component count, then three bytes per component.
      std::array<uint8_t, 6> frame{};
      if (length < 8 || !cursor.Take(frame)) return broken(markerAt);
      const uint8_t components = frame[5];
      if (components == 0 || length != 8 + 3 * components || ReadBE16(frame, 3) == 0) return broken(markerAt);
      seenFrame = true;
      if (!cursor.Skip(length - 8u)) return broken(input.Size());
      continue;
    }
    if (!cursor.Skip(length - 2u)) return broken(seenScan ? input.Size() : markerAt);
    if (marker != kSos) continue;
    if (!seenFrame) return broken(markerAt);
    seenScan = true;
    // Entropy-coded data: a 0xFF is followed by a stuffed 0x00, a restart marker, fill bytes, or
    // the marker that ends the scan.
    uint64_t zeroRun = 0;
    for (;;) {
      const uint64_t at = cursor.Position();
      const int byte = cursor.Next();
      if (byte < 0) return broken(input.Size());
      if (byte == 0) {
        if (++zeroRun >= kZeroRunEnd) return broken(at + 1 - zeroRun);
        continue;
      }
      zeroRun = 0;
      if (byte != 0xFF) continue;
      int next = cursor.Peek();
      while (next == 0xFF) {
        cursor.Next();
        next = cursor.Peek();
      }
      if (next < 0) return broken(input.Size());
      if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
        cursor.Next();
        continue;
      }
      cursor.Seek(cursor.Position() - 1);
      break;
    }
  }
}

}  // namespace vantrel

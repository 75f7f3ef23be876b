/*
 * Checks a PNG by reading its 8-byte signature and then walking chunks one after another. Each
 * 8-byte chunk header gives a big-endian data length and a four-letter type; the CRC over the type
 * and data is compared with the 4 bytes stored after the data. The walk then moves past the chunk
 * and stops after IEND. A failure in the first chunk means the source is not a PNG, while a later
 * failure gives a damaged result ending where the bad chunk starts.
 */
#include "carve/png.h"

#include <array>

#include "carve/carve_read.h"

namespace vantrel {

namespace {

constexpr std::string_view kSignature{"\x89PNG\r\n\x1A\n", 8};
constexpr uint32_t kMaxChunkLength = 0x7FFFFFFF;

bool IsChunkType(TBytes type) {
  for (uint8_t c : type) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

}  // namespace

// IHDR sits at offset 12 because the 8-byte signature and the first chunk's 4-byte length come
// before it.
bool MatchesPng(TBytes head) { return HasAt(head, 0, kSignature) && HasAt(head, 12, "IHDR"); }

TCarveResult WalkPng(TCarveInput& input) {
  std::array<uint8_t, 16> head{};
  if (!ReadExact(input, 0, head) || !MatchesPng(head)) return NotThisTypeResult();
  uint64_t pos = kSignature.size();
  bool first = true;
  for (;;) {
    std::array<uint8_t, 8> header{};
    if (!ReadExact(input, pos, header)) return first ? NotThisTypeResult() : DamagedResult(input, pos, "png");
    const uint32_t length = ReadBE32(header, 0);
    const TBytes type(header.data() + 4, 4);
    // The first chunk must be IHDR with exactly 13 data bytes.
    if (length > kMaxChunkLength || !IsChunkType(type) || (first && (length != 13 || !HasAt(type, 0, "IHDR")))) {
      return first ? NotThisTypeResult() : DamagedResult(input, pos, "png");
    }
    // The CRC covers the type and the data.
    uint32_t crc = 0;
    std::array<uint8_t, 4> stored{};
    if (!Crc32Of(input, pos + 4, 4ull + length, crc) || !ReadExact(input, pos + 8 + length, stored) ||
        crc != ReadBE32(stored, 0)) {
      return first ? NotThisTypeResult() : DamagedResult(input, pos, "png");
    }
    // The step covers the length, type, data and CRC: a 13-byte IHDR moves pos from 8 to 33.
    pos += 12ull + length;
    first = false;
    if (HasAt(type, 0, "IEND")) return WholeResult(pos, "png");
  }
}

}  // namespace vantrel

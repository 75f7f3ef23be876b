/*
 * Walks a GIF stream block by block to find where it ends: after the 13-byte header and any global
 * colour table, each block is either an extension or an image, both ending in sub-block chains,
 * until the trailer byte. `lastGood` moves only after a block is read in full, so a break yields a
 * damaged file ending at the last whole block. That happens only once an image has been seen; with
 * none, the input is not taken as GIF.
 */
#include "carve/gif.h"

#include <array>

#include "carve/carve_read.h"

namespace vantrel {

namespace {

constexpr size_t kHeaderSize = 13;  // signature, version, logical screen descriptor
constexpr uint8_t kImage = 0x2C;
constexpr uint8_t kExtension = 0x21;
constexpr uint8_t kTrailer = 0x3B;
constexpr uint8_t kColourTableFlag = 0x80;

// Skips a chain of sub-blocks up to its zero-length terminator.
bool SkipSubBlocks(TCarveCursor& cursor) {
  for (;;) {
    const int size = cursor.Next();
    if (size < 0) return false;
    if (size == 0) return true;
    if (!cursor.Skip(static_cast<uint64_t>(size))) return false;
  }
}

uint64_t ColourTableSize(uint8_t packed) {
  // The low three bits give N, and the table holds 2^(N+1) RGB triples: N = 7 gives 3 << 8 = 768
  // bytes.
  return (packed & kColourTableFlag) != 0 ? 3ull << ((packed & 0x07) + 1) : 0;
}

}  // namespace

bool MatchesGif(TBytes head) {
  // Offsets 6 and 8 hold the logical screen width and height; a zero in either rejects the match.
  return (HasAt(head, 0, "GIF87a") || HasAt(head, 0, "GIF89a")) && ReadLE16(head, 6) != 0 && ReadLE16(head, 8) != 0;
}

TCarveResult WalkGif(TCarveInput& input) {
  std::array<uint8_t, kHeaderSize> header{};
  if (!ReadExact(input, 0, header) || !MatchesGif(header)) return NotThisTypeResult();
  TCarveCursor cursor(input, kHeaderSize);
  if (!cursor.Skip(ColourTableSize(header[10]))) return NotThisTypeResult();
  uint64_t images = 0;
  uint64_t lastGood = cursor.Position();
  auto broken = [&] { return images > 0 ? DamagedResult(input, lastGood, "gif") : NotThisTypeResult(); };
  for (;;) {
    const int block = cursor.Next();
    if (block == kTrailer) return images > 0 ? WholeResult(cursor.Position(), "gif") : NotThisTypeResult();
    if (block == kExtension) {
      if (cursor.Next() < 0 || !SkipSubBlocks(cursor)) return broken();
    } else if (block == kImage) {
      // Position, size, packed field; then the colour table, the LZW code size, the data.
      std::array<uint8_t, 9> descriptor{};
      if (!cursor.Take(descriptor) || ReadLE16(descriptor, 4) == 0 || ReadLE16(descriptor, 6) == 0) return broken();
      if (!cursor.Skip(ColourTableSize(descriptor[8]))) return broken();
      const int codeSize = cursor.Next();
      if (codeSize < 1 || codeSize > 12 || !SkipSubBlocks(cursor)) return broken();
      ++images;
    } else {
      return broken();
    }
    lastGood = cursor.Position();
  }
}

}  // namespace vantrel

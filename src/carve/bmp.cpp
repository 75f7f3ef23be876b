/*
 * Recognises a BMP from its file and DIB headers and carves it by the file size the header states.
 * MatchesBmp looks only at the first 54 bytes. WalkBmp reads those bytes from the input and
 * matches again. For DIB headers other than the 12-byte form it also checks dimensions, planes,
 * bit depth and, for uncompressed or bitfield images, that the pixel rows fit.
 */
#include "carve/bmp.h"

#include <array>
#include <cstdlib>

#include "carve/carve_read.h"

namespace vantrel {

namespace {

constexpr int kFileSize = 2, kReserved = 6, kDataOffset = 10, kDibSize = 14;
constexpr int kWidth = 18, kHeight = 22, kPlanes = 26, kBitCount = 28, kCompression = 30;
constexpr uint32_t kCompressionNone = 0;
constexpr uint32_t kCompressionBitfields = 3;
constexpr size_t kHeaderRead = 54;
constexpr int64_t kMaxDimension = int64_t{1} << 24;

bool KnownDibSize(uint32_t size) {
  return size == 12 || size == 40 || size == 52 || size == 56 || size == 64 || size == 108 || size == 124;
}

bool ValidBitCount(uint16_t bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

}  // namespace

bool MatchesBmp(TBytes head) {
  if (!HasAt(head, 0, "BM") || head.size() < kHeaderRead) return false;
  const uint32_t fileSize = ReadLE32(head, kFileSize);
  const uint32_t dataOffset = ReadLE32(head, kDataOffset);
  const uint32_t dibSize = ReadLE32(head, kDibSize);
  // A 40-byte DIB header, for example, needs a data offset of at least 54, and the pixel data must
  // start before the stated end.
  return ReadLE32(head, kReserved) == 0 && KnownDibSize(dibSize) && dataOffset >= 14 + dibSize &&
         dataOffset < fileSize;
}

TCarveResult WalkBmp(TCarveInput& input) {
  std::array<uint8_t, kHeaderRead> head{};
  if (!ReadExact(input, 0, head) || !MatchesBmp(head)) return NotThisTypeResult();
  const uint64_t fileSize = ReadLE32(head, kFileSize);
  const uint64_t dataOffset = ReadLE32(head, kDataOffset);
  if (ReadLE32(head, kDibSize) != 12) {
    // Width and height are read as signed 32-bit values; a negative height is accepted and only
    // its magnitude is limited.
    const int64_t width = static_cast<int32_t>(ReadLE32(head, kWidth));
    const int64_t height = static_cast<int32_t>(ReadLE32(head, kHeight));
    const uint16_t bits = ReadLE16(head, kBitCount);
    const uint32_t compression = ReadLE32(head, kCompression);
    if (width <= 0 || width > kMaxDimension || height == 0 || std::llabs(height) > kMaxDimension || ReadLE16(head, kPlanes) != 1 || !ValidBitCount(bits)) return NotThisTypeResult();
    if (compression == kCompressionNone || compression == kCompressionBitfields) {
      // Rows are padded to whole 4-byte words: width 3 at 24 bits is 72 bits, (72 + 31) / 32 = 3
      // words, a 12-byte stride.
      const uint64_t stride = ((static_cast<uint64_t>(width) * bits + 31) / 32) * 4;
      const uint64_t pixels = stride * static_cast<uint64_t>(std::llabs(height));
      // MatchesBmp already required dataOffset < fileSize, so this subtraction cannot wrap.
      if (pixels > fileSize - dataOffset) return NotThisTypeResult();
    }
  }
  // A stated size past the input's end keeps the bytes that are there as a damaged file.
  if (fileSize > input.Size()) return DamagedResult(input, input.Size(), "bmp");
  return WholeResult(fileSize, "bmp");
}

}  // namespace vantrel

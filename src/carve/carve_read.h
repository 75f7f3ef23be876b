#pragma once
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "carve/carve_format.h"

namespace vantrel {

// Big-endian counterparts of the bounded readers in scan/byte_reader.h: 0 past the end.
inline uint64_t ReadBEUnsigned(TBytes bytes, int64_t pos, int width) {
  if (!FitsAt(bytes, pos, width)) return 0;
  uint64_t value = 0;
  for (int i = 0; i < width; ++i) value = (value << 8) | bytes[static_cast<size_t>(pos) + i];
  return value;
}
inline uint16_t ReadBE16(TBytes bytes, int64_t pos) { return static_cast<uint16_t>(ReadBEUnsigned(bytes, pos, 2)); }
inline uint32_t ReadBE32(TBytes bytes, int64_t pos) { return static_cast<uint32_t>(ReadBEUnsigned(bytes, pos, 4)); }
inline uint64_t ReadBE64(TBytes bytes, int64_t pos) { return ReadBEUnsigned(bytes, pos, 8); }

// True when `bytes` holds `text` at `pos`.
bool HasAt(TBytes bytes, size_t pos, std::string_view text);

// Reads exactly out.size() bytes at `offset`; false when the input ends first.
bool ReadExact(TCarveInput& input, uint64_t offset, std::span<uint8_t> out);

// The result helpers every walker ends with; lengths are capped to the input.
TCarveResult WholeResult(uint64_t length, std::string extension);
TCarveResult DamagedResult(TCarveInput& input, uint64_t length, std::string extension);
TCarveResult NotThisTypeResult();

// Offset + length without wrapping: an end that would wrap or pass `limit` reads as limit + 1.
inline uint64_t EndWithin(uint64_t offset, uint64_t length, uint64_t limit) {
  if (offset > limit || length > limit - offset) return limit + 1;
  return offset + length;
}

// Forward reading through a window of the input, for walks that look at every byte (entropy-coded
// data, text) or at many small records; memory stays at the window's size.
class TCarveCursor {
 public:
  explicit TCarveCursor(TCarveInput& input, uint64_t start = 0);
  uint64_t Position() const { return FPos; }
  void Seek(uint64_t pos) { FPos = pos; }
  // The byte at Position(), then moves on; -1 at the input's end.
  int Next() {
    const int byte = Peek();
    if (byte >= 0) ++FPos;
    return byte;
  }
  int Peek() {
    if (FPos >= FWindowStart && FPos - FWindowStart < FWindowLen) return FWindow[static_cast<size_t>(FPos - FWindowStart)];
    if (!Fill()) return -1;
    return FWindow[static_cast<size_t>(FPos - FWindowStart)];
  }
  // The bytes from Position() to the end of the window, read in first where needed; empty at the
  // input's end. They stay valid until the cursor leaves them.
  TBytes Ahead();
  // Copies out.size() bytes and moves on; false (position unchanged) when the input ends first.
  bool Take(std::span<uint8_t> out);
  // Moves on by n bytes; false when that passes the input's end.
  bool Skip(uint64_t n);

 private:
  bool Fill();
  TCarveInput& FInput;
  std::vector<uint8_t> FWindow;
  uint64_t FWindowStart = 0;
  size_t FWindowLen = 0;
  uint64_t FPos = 0;
};

// CRC-32 as zip, gzip, PNG and 7z use it, continued from `crc` (0 to start).
uint32_t Crc32(uint32_t crc, TBytes bytes);

// CRC-32 of input bytes [offset, offset + length); false when they are not all there.
bool Crc32Of(TCarveInput& input, uint64_t offset, uint64_t length, uint32_t& crc);

// What inflating a raw deflate stream found: where the stream ended and what it decompressed to.
struct TInflated {
  bool Complete = false;     // the stream's final block was reached
  uint64_t Consumed = 0;     // compressed bytes up to the stream's end (or up to where it broke)
  uint64_t Produced = 0;     // decompressed bytes
  uint32_t Crc = 0;          // CRC-32 of the decompressed bytes
};

// Inflates the raw deflate stream at `offset`, reading at most `limit` compressed bytes; the
// output is checked and dropped, so memory stays bounded whatever the stream claims.
TInflated InflateRaw(TCarveInput& input, uint64_t offset, uint64_t limit);

}  // namespace vantrel

#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace vantrel {

// Bounded little-endian readers over a byte span: a value that would reach past the end reads as 0.
// Positions are 64-bit so that sums of on-disk offsets cannot wrap.

using TBytes = std::span<const uint8_t>;

inline bool FitsAt(TBytes bytes, int64_t pos, int64_t width) {
  return pos >= 0 && width >= 0 && pos <= static_cast<int64_t>(bytes.size()) &&
         width <= static_cast<int64_t>(bytes.size()) - pos;
}

inline uint64_t ReadLEUnsigned(TBytes bytes, int64_t pos, int width) {
  if (!FitsAt(bytes, pos, width)) return 0;
  uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | bytes[static_cast<size_t>(pos) + i];
  return value;
}

inline uint8_t ReadU8(TBytes bytes, int64_t pos) { return static_cast<uint8_t>(ReadLEUnsigned(bytes, pos, 1)); }
inline uint16_t ReadLE16(TBytes bytes, int64_t pos) { return static_cast<uint16_t>(ReadLEUnsigned(bytes, pos, 2)); }
inline uint32_t ReadLE32(TBytes bytes, int64_t pos) { return static_cast<uint32_t>(ReadLEUnsigned(bytes, pos, 4)); }
inline uint64_t ReadLE64(TBytes bytes, int64_t pos) { return ReadLEUnsigned(bytes, pos, 8); }

// n bytes (1 to 8) little-endian, sign-extended when the top bit of the last byte is set.
inline int64_t ReadSignedLE(TBytes bytes, int64_t pos, int n) {
  if (n < 1 || n > 8 || !FitsAt(bytes, pos, n)) return 0;
  uint64_t value = ReadLEUnsigned(bytes, pos, n);
  if (n < 8 && (value >> (8 * n - 1)) & 1) value |= ~uint64_t{0} << (8 * n);
  return static_cast<int64_t>(value);
}

// Two's-complement arithmetic on signed 64-bit values read from disk, where a crafted value may
// overflow: the result wraps instead of being undefined.
inline int64_t WrapAdd(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
inline int64_t WrapSub(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
inline int64_t WrapMul(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

}  // namespace vantrel

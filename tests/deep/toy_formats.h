#pragma once
// Two small formats with the traits carving relies on, for tests that must not depend on the real
// walkers: a signature, a length in the header, and a check on every 512-byte block (its number
// and the file's seed), so that a file cut or pieced together wrongly fails at the first wrong
// block. tests/fixtures/carving/make_carving_fixtures.sh writes files in the same layout.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "carve/carve_format.h"

namespace vantrel::test {

inline constexpr size_t kToyBlock = 512;

inline uint32_t ToyLE32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

inline bool ToyMagicIs(TBytes head, const char* magic) {
  return head.size() >= 12 && std::memcmp(head.data(), magic, 4) == 0;
}

inline TCarveResult WalkToy(TCarveInput& input, const char* extension) {
  uint8_t head[12];
  if (input.Read(0, head) < sizeof head) return {};
  const uint32_t length = ToyLE32(head + 4);
  const uint32_t seed = ToyLE32(head + 8);
  if (length < sizeof head) return {};
  for (uint64_t block = 1; block * kToyBlock < length; ++block) {
    uint8_t start[12];
    const bool read = input.Read(block * kToyBlock, start) == sizeof start;
    if (!read || std::memcmp(start, "TOYB", 4) != 0 || ToyLE32(start + 4) != block || ToyLE32(start + 8) != seed)
      return {TCarveVerdict::Damaged, block * kToyBlock, extension};
  }
  if (length > input.Size()) return {TCarveVerdict::Damaged, input.Size(), extension};
  return {TCarveVerdict::Whole, length, extension};
}

inline const TCarveFormat kToyFormats[] = {
    {"JPEG", [](TBytes head) { return ToyMagicIs(head, "TOYJ"); }, [](TCarveInput& in) { return WalkToy(in, "jpg"); }},
    {"Toy", [](TBytes head) { return ToyMagicIs(head, "TOYF"); }, [](TCarveInput& in) { return WalkToy(in, "toy"); }},
};

// A toy file of `blocks` blocks; block 0 carries `magic` ("TOYF" or "TOYJ").
inline std::vector<uint8_t> ToyFile(const char* magic, uint32_t blocks, uint32_t seed) {
  std::vector<uint8_t> out(blocks * kToyBlock);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(v >> (8 * i));
  };
  for (uint32_t k = 0; k < blocks; ++k) {
    const size_t at = k * kToyBlock;
    std::memcpy(&out[at], k == 0 ? magic : "TOYB", 4);
    put32(at + 4, k == 0 ? blocks * kToyBlock : k);
    put32(at + 8, seed);
    for (size_t i = 12; i < kToyBlock; ++i) out[at + i] = uint8_t((seed * 31 + k * 7 + (i - 12)) % 251);
  }
  return out;
}

}  // namespace vantrel::test

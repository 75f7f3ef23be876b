#include "recovery/sha256_hasher.h"

#include <gtest/gtest.h>

#include <vector>

namespace vantrel {
namespace {

TEST(Sha256Hasher, KnownDigestAndTheSameInTheBackground) {
  TSha256Hasher abc;
  abc.Add(reinterpret_cast<const uint8_t*>("abc"), 3);
  EXPECT_EQ(abc.HexDigest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  std::vector<uint8_t> bytes(5 * 1024 * 1024 + 17);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 12));
  TSha256Hasher whole;
  whole.Add(bytes.data(), bytes.size());
  const std::string expected = whole.HexDigest();

  // Blocks of every size handed over as a writer does: two buffers taking turns, each refilled only
  // after the next Add has returned.
  for (const size_t block : {size_t{1}, size_t{4096}, size_t{1} << 20, size_t{3} << 20}) {
    TSha256Hasher hasher;
    hasher.Add(bytes.data(), 1);
    hasher.RunInBackground();
    std::vector<uint8_t> buffers[2];
    int current = 0;
    for (size_t at = 1; at < bytes.size(); at += block) {
      const size_t size = std::min(block, bytes.size() - at);
      buffers[current].assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                              bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
      hasher.Add(buffers[current].data(), size);
      current ^= 1;
      if (block == 1 && at > 64 * 1024) {  // the rest in one piece, to keep the single-byte case short
        buffers[current].assign(bytes.begin() + static_cast<std::ptrdiff_t>(at + 1), bytes.end());
        hasher.Add(buffers[current].data(), buffers[current].size());
        break;
      }
    }
    EXPECT_TRUE(hasher.InBackground());
    EXPECT_EQ(hasher.HexDigest(), expected) << "blocks of " << block;
  }
}

}  // namespace
}  // namespace vantrel

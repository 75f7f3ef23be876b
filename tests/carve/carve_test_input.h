#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "carve/carve_format.h"

namespace vantrel::test {

// A candidate held in memory; counts the bytes read so a test can see a walk stays bounded.
class TBufferInput : public TCarveInput {
 public:
  explicit TBufferInput(std::vector<uint8_t> bytes) : FBytes(std::move(bytes)) {}
  uint64_t Size() const override { return FBytes.size(); }
  size_t Read(uint64_t offset, std::span<uint8_t> out) override {
    if (offset >= FBytes.size()) return 0;
    const size_t n = std::min<uint64_t>(out.size(), FBytes.size() - offset);
    if (n > 0) std::memcpy(out.data(), FBytes.data() + offset, n);
    BytesRead += n;
    return n;
  }
  uint64_t BytesRead = 0;

 private:
  std::vector<uint8_t> FBytes;
};

// A candidate followed by zeros up to a very large size, as a cut file followed by empty space on
// a big disk looks; nothing past the candidate is held.
class TZeroTailInput : public TCarveInput {
 public:
  TZeroTailInput(std::vector<uint8_t> bytes, uint64_t size) : FBytes(std::move(bytes)), FSize(size) {}
  uint64_t Size() const override { return FSize; }
  size_t Read(uint64_t offset, std::span<uint8_t> out) override {
    if (offset >= FSize) return 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(out.size(), FSize - offset));
    const size_t held = offset < FBytes.size() ? std::min<size_t>(n, FBytes.size() - offset) : 0;
    if (held > 0) std::memcpy(out.data(), FBytes.data() + offset, held);
    std::memset(out.data() + held, 0, n - held);
    BytesRead += n;
    return n;
  }
  uint64_t BytesRead = 0;

 private:
  std::vector<uint8_t> FBytes;
  uint64_t FSize;
};

}  // namespace vantrel::test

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
    std::memcpy(out.data(), FBytes.data() + offset, n);
    BytesRead += n;
    return n;
  }
  uint64_t BytesRead = 0;

 private:
  std::vector<uint8_t> FBytes;
};

}  // namespace vantrel::test

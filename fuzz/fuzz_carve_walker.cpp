// One carving walker, chosen at build time by VANTREL_CARVE_TYPE (its folder name in the registry),
// fed the input as the bytes of a candidate file: its signature test and its walk. A walk must end,
// and must never claim a byte past the input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "carve/carve_format.h"

using namespace vantrel;

namespace {

class TSpanInput : public TCarveInput {
 public:
  TSpanInput(const uint8_t* data, size_t size) : FData(data), FSize(size) {}
  uint64_t Size() const override { return FSize; }
  size_t Read(uint64_t offset, std::span<uint8_t> out) override {
    if (offset >= FSize) return 0;
    const size_t n = std::min<uint64_t>(out.size(), FSize - offset);
    if (n > 0) std::memcpy(out.data(), FData + offset, n);
    return n;
  }

 private:
  const uint8_t* FData;
  size_t FSize;
};

const TCarveFormat& Format() {
  static const TCarveFormat* format = [] {
    for (const TCarveFormat& f : CarveFormats()) {
      if (std::string_view(f.Type) == VANTREL_CARVE_TYPE) return &f;
    }
    std::abort();
  }();
  return *format;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TCarveFormat& format = Format();
  format.Matches(TBytes(data, size));
  TSpanInput input(data, size);
  const TCarveResult result = format.Walk(input);
  if (result.Length > size) std::abort();
  if (result.Verdict == TCarveVerdict::NotThisType && result.Length != 0) std::abort();
  if (result.Verdict != TCarveVerdict::NotThisType && (result.Length == 0 || result.Extension.empty())) std::abort();
  return 0;
}

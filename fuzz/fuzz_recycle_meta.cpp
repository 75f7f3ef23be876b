// A Recycle Bin "$I" metadata file.
#include <cstddef>
#include <cstdint>
#include <span>

#include "recovery/recycle_bin.h"

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TRecycleMeta meta;
  ParseRecycleMeta(std::span<const uint8_t>(data, size), meta);
  return 0;
}

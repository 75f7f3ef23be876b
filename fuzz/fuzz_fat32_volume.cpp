// A whole (small) FAT32 volume through the direct walk, written to /dev/shm and opened as an image.
#include <cstddef>
#include <cstdint>

#include "fat32/fat32_scan.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vantrel::fuzz::ScanAsVolumeImage(data, size, [](const vantrel::TScanTarget& target, const vantrel::TScanContext& context) {
    vantrel::FastScanFat32Direct(target, context);
  });
  return 0;
}

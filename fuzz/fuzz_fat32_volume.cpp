// A whole (small) FAT32 volume through the direct walk, written to /dev/shm and opened as an image.
#include <cstddef>
#include <cstdint>

#include "fat32/fat32_scan.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vantrel::fuzz::ScanAsVolumeImage(data, size,
                                   [](vantrel::TScanRequest& request, const vantrel::TScanReporter& reporter,
                                      const std::string& path, const std::vector<std::string>& masks) {
                                     vantrel::FastScanFat32Direct(request, reporter, path, masks);
                                   });
  return 0;
}

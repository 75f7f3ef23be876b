// A whole (small) NTFS volume through the direct scan, written to /dev/shm and opened as an image.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "ntfs/ntfs_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vantrel::fuzz::ScanAsVolumeImage(data, size, [](const vantrel::TScanTarget& target, const vantrel::TScanContext& context) {
    vantrel::FastScanNtfsDirect(target, context);
  });
  return 0;
}

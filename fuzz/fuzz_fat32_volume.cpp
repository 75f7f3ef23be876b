// A whole (small) FAT32 volume through the direct walk, written to /dev/shm and opened as an image.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fat32/fat32_scan.h"
#include "fuzz_support.h"
#include "platform/os_error.h"
#include "scan/scan_request.h"

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = fuzz::WriteShmImage(data, size);
  TScanRequest request;
  request.FLastWhereMode = swDiskImage;
  const std::vector<std::string> masks = {"*.*"};
  try {
    FastScanFat32Direct(request, fuzz::NoopReporter(), path, masks);
  } catch (const TVantrelError&) {
    // An unusable boot sector is refused with a message.
  }
  return 0;
}

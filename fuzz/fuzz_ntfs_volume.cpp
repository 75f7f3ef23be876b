// A whole (small) NTFS volume through the direct scan, written to /dev/shm and opened as an image.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "ntfs/ntfs_scan.h"
#include "platform/os_error.h"
#include "scan/scan_request.h"

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = fuzz::WriteShmImage(data, size);
  TScanRequest request;
  request.FLastWhereMode = swDiskImage;
  const std::vector<std::string> masks = {"*.*"};
  try {
    FastScanNtfsDirect(request, fuzz::NoopReporter(), path, masks);
  } catch (const TVantrelError&) {
    // Refusing a volume that is not usable NTFS is the expected outcome for most inputs.
  }
  return 0;
}

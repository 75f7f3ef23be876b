// A saved-scan file: any bytes are either a scan or a TVantrelError saying what is wrong.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "driver/saved_scan.h"
#include "platform/os_error.h"

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    ParseSavedScan(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const TVantrelError&) {
    // A damaged or foreign file is refused with its reason.
  }
  return 0;
}

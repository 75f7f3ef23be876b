// The mask matcher with mask list and name from the input, split at the first NUL byte (no NUL:
// the whole input is the mask list and a fixed name is tested).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/os_error.h"
#include "scan/masks.h"

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  const std::string maskText = input.substr(0, split);
  const std::string name = split == std::string::npos ? "Folder/Report 2024.docx" : input.substr(split + 1);
  try {
    MatchesMask(name, maskText);
  } catch (const TVantrelError&) {
    // A malformed mask is reported with a message.
  }
  try {
    MatchesAnyMask(name, ParseMaskList(maskText));
  } catch (const TVantrelError&) {
  }
  IsSystemPath(name, swDisk);
  IsSystemPath(name, swRecycleBin);
  return 0;
}

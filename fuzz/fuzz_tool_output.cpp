// Tool output bytes through the code-page guess that turns them into text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/process_runner.h"

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  const std::string text = DecodeToolOutput(bytes);
  ScoreDecodedText(text);
  return 0;
}

#include "scan/source_content.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <fmt/printf.h>

#include "platform/os_error.h"

namespace vantrel {

namespace {

constexpr size_t kSampleBytes = 1 << 20;
// Fewer bytes than this cannot show an even spread over 256 values.
constexpr size_t kMinimumSample = 4096;
// Random data measures about 7.95 bits per byte over 4 KiB and 7.9998 over 1 MiB; compressed or
// encrypted data comes close to that, and file system metadata stays far below.
constexpr double kRandomEntropy = 7.8;

}  // namespace

double ByteEntropy(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return 0;
  std::array<size_t, 256> counts{};
  for (uint8_t b : bytes) ++counts[b];
  double entropy = 0;
  const double total = static_cast<double>(bytes.size());
  for (size_t count : counts) {
    if (count == 0) continue;
    const double p = static_cast<double>(count) / total;
    entropy -= p * std::log2(p);
  }
  return entropy;
}

bool LooksRandom(std::span<const uint8_t> bytes) {
  return bytes.size() >= kMinimumSample && ByteEntropy(bytes) >= kRandomEntropy;
}

void CheckSourceNotEmpty(const std::string& sourcePath, const TSourceWindow& window) {
  if (OpenScanSource(sourcePath, window)->Size() == 0)
    throw TVantrelError(fmt::sprintf("\"%s\" is empty (0 bytes). There is nothing on it to scan.", sourcePath),
                        ekNoFileSystem);
}

bool SourceLooksRandom(const std::string& sourcePath, const TSourceWindow& window) {
  try {
    auto source = OpenScanSource(sourcePath, window);
    std::vector<uint8_t> sample(static_cast<size_t>(std::min<uint64_t>(source->Size(), kSampleBytes)));
    const int64_t got = source->ReadSomeAt(0, sample.data(), sample.size());
    if (got <= 0) return false;
    sample.resize(static_cast<size_t>(got));
    return LooksRandom(sample);
  } catch (const std::exception&) {
    return false;
  }
}

std::string RandomSourceMessage(const std::string& sourcePath) {
  return fmt::sprintf("Cannot scan \"%s\": no file system found (the data looks encrypted or random). "
                      "An encrypted volume is scanned once it is unlocked, through the unlocked device.",
                      sourcePath);
}

}  // namespace vantrel

#pragma once
// Helpers shared by the fuzz targets: whole-volume inputs become a file under /dev/shm that the
// engines open like any image, and the engines report into no-op callbacks.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/os_error.h"
#include "scan/run_log.h"
#include "scan/scan_target.h"

namespace vantrel::fuzz {

// One file per process, rewritten for every input and removed at exit.
inline const std::string& ShmImagePath() {
  static const std::string path = [] {
    std::string p = "/dev/shm/vantrel-fuzz-" + std::to_string(getpid()) + ".img";
    static std::string toRemove = p;
    std::atexit([] { unlink(toRemove.c_str()); });
    return p;
  }();
  return path;
}

inline const std::string& WriteShmImage(const uint8_t* data, size_t size) {
  const std::string& path = ShmImagePath();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  return path;
}

inline TScanReporter NoopReporter() {
  TScanReporter reporter;
  reporter.SafeLog = [](const std::string&) {};
  reporter.SafeProgress = [](uint64_t, uint64_t, const std::string&) {};
  return reporter;
}

// A whole-volume engine: the direct NTFS scan or the FAT32 walk.
using TVolumeEngine = void (*)(const TScanTarget&, const TScanContext&);

// Scans the input as an image of a whole volume with the default mask.
inline void ScanAsVolumeImage(const uint8_t* data, size_t size, TVolumeEngine engine) {
  const std::string& path = WriteShmImage(data, size);
  TScanContext context;
  context.Reporter = NoopReporter();
  try {
    engine({.SourcePath = path, .Where = swDiskImage, .Masks = {"*.*"}}, context);
  } catch (const TVantrelError&) {
    // Refusing a volume that is not usable is the expected outcome for most inputs.
  }
}

}  // namespace vantrel::fuzz

// The boot-sector checks of the deep scan: one sector through each parser and the exFAT checksum,
// then the whole input as a source through the volume search (boot sectors and their backups at
// every 512-byte boundary, the geometry checked against the source). Every volume found must lie
// inside the source.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "deep/boot_sector.h"
#include "deep/volume_search.h"
#include "fuzz_support.h"
#include "scan/scan_source.h"

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TBytes bytes(data, size);
  TBootSectorInfo info;
  ParseNtfsBootSector(bytes, info);
  ParseFat32BootSector(bytes, info);
  ParseExfatBootSector(bytes, info);
  ExfatChecksumMatches(bytes, 512);
  ExfatChecksumMatches(bytes, 4096);

  const std::string& path = fuzz::WriteShmImage(data, size);
  std::unique_ptr<TScanSource> source;
  try {
    source = OpenScanSource(path);
  } catch (const TSourceOpenError&) {
    return 0;
  }
  for (const TFoundVolume& volume : FindVolumes(*source, [](const std::string&) {})) {
    if (volume.Offset > source->Size() || volume.Length > source->Size() - volume.Offset) __builtin_trap();
    FoundVolumeText(volume);
  }
  return 0;
}

// The start of a disk through the MBR/GPT reader, written to /dev/shm and opened as an image (and
// through its container's reader when it is an E01, VMDK, VHD or qcow2 image).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "scan/partition_table.h"
#include "scan/scan_source.h"

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = fuzz::WriteShmImage(data, size);
  std::unique_ptr<TScanSource> source;
  try {
    source = OpenScanSource(path);
  } catch (const TSourceOpenError&) {
    return 0;  // a container whose tables cannot be read is refused, as it should be
  }
  TPartitionTable table = ReadPartitionTable(*source);
  for (const TPartition& p : table.Partitions) {
    if (p.SectorCount == 0 || p.StartByte() + p.LengthBytes() > source->Size()) __builtin_trap();
  }
  return 0;
}

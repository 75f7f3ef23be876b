#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "scan/scan_source.h"

namespace vantrel {

// One entry of a disk's partition table, checked to lie inside the disk.
struct TPartition {
  int Number = 0;  // MBR: 1-4 primary, 5 and up logical; GPT: the entry's index + 1
  uint64_t StartSector = 0;
  uint64_t SectorCount = 0;
  uint32_t SectorSize = 512;
  std::string TypeText;  // MBR: "0x07"; GPT: the type GUID
  std::string Name;      // GPT partition name, if any

  uint64_t StartByte() const { return StartSector * SectorSize; }
  uint64_t LengthBytes() const { return SectorCount * SectorSize; }
};

enum TPartitionScheme { psNone, psMbr, psGpt };

struct TPartitionTable {
  TPartitionScheme Scheme = psNone;
  uint32_t SectorSize = 512;
  std::vector<TPartition> Partitions;  // usable entries, in table order
  std::vector<std::string> Problems;   // entries or structures that were skipped, and why
};

// Reads an MBR (primary and logical partitions) or a GPT (512- or 4096-byte sectors, header and
// entry CRCs checked) from the start of a source. A source that begins with a volume, or with
// nothing recognisable, gives psNone. Never reads outside the source; never throws.
TPartitionTable ReadPartitionTable(TScanSource& source);

}  // namespace vantrel

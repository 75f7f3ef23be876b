#pragma once
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "ntfs/run_list.h"
#include "scan/scan_source.h"

namespace vantrel {

// One opened NTFS source with its geometry and the MFT's run list. Owned by one scan run.
struct TNtfsVolume {
  std::unique_ptr<TScanSource> Stream;
  int32_t BytesPerSector = 0;
  int32_t ClusterSize = 0;
  int32_t RecordSize = 0;
  int64_t MftLcn = 0;
  std::vector<TNtfsMftRun> MftRuns;  // every extent, record 0's and its extension records', by VCN
  uint64_t MftDataSize = 0;
  uint64_t MftRecordCount = 0;
  int64_t ClusterCount = 0;          // from the boot sector's sector count; 0 when it gives none
  uint64_t MftUnlocatedRecords = 0;  // records in MFT extents that no run list maps
};

// Why OpenNtfsVolume failed, in the order of the opening steps.
enum class TNtfsOpenFailure {
  None,
  SourceOpen,          // SourceError holds the TSourceOpenError of OpenScanSource
  BootSectorUnreadable,
  NotNtfs,
  InvalidGeometry,     // the volume's geometry fields hold the values found
  SectorSizeMismatch,  // the sector count fits the source in 512-byte sectors, not in the ones given
  MftBeyondSource,     // the MFT begins at or past the end of the source
  Record0Unreadable,
  Record0FixupFailed,
  MftRunListUnusable,
};

struct TNtfsOpenResult {
  TNtfsOpenFailure Failure = TNtfsOpenFailure::None;
  // Set on success, and with the values found on the geometry failures (InvalidGeometry,
  // SectorSizeMismatch, MftBeyondSource; the source is closed then).
  std::unique_ptr<TNtfsVolume> Volume;
  uint64_t SourceSize = 0;
  std::string SourceKind;  // SourceKindWord of the source opened
  std::exception_ptr SourceError;
  bool SourceIsDevice = false;
  int SourceErrorCode = 0;
};

// Opens the source read-only, checks the boot sector, reads MFT record 0 directly and decodes the
// MFT's run list. On failure the source is closed again. `bootSector`, when given, is used in place
// of the volume's first sector (a volume whose first sector is damaged, opened with its backup's).
TNtfsOpenResult OpenNtfsVolume(const std::string& sourcePath, const TSourceWindow& window = {},
                               TBytes bootSector = {});

// The record size from the boot sector's signed "clusters per record" byte.
int32_t RecordSizeFromBootByte(int8_t value, int32_t clusterSize);

// Sectors per cluster from the boot sector's byte: a plain count, or 2^(256-n) for 0xF4 to 0xFF.
int64_t SectorsPerClusterFromBootByte(uint8_t value);

// Whether the geometry is one a volume can have: bytes per sector a power of two from 256 to 4096,
// clusters from one sector to 2 MiB, a record size and an MFT position above 0.
bool IsValidGeometry(const TNtfsVolume& volume);

// Reads exactly `count` bytes at a byte offset of the source into `out` (resized to count).
bool TryReadAt(TNtfsVolume& volume, uint64_t offset, uint64_t count, std::vector<uint8_t>& out);

// Reads `count` bytes of the MFT's data from byte `offset` within it, through MftRuns, a cluster at a time.
bool ReadMftBytes(TNtfsVolume& volume, uint64_t offset, uint64_t count, std::vector<uint8_t>& out);

// Reads one MFT record through the run list and applies its fixup.
bool ReadMftRecord(TNtfsVolume& volume, uint64_t recordNumber, std::vector<uint8_t>& out);

// The value of a record's $ATTRIBUTE_LIST, resident or read through its runs (at most 1 MiB).
// False when there is none or it cannot be read.
bool ReadAttributeList(TNtfsVolume& volume, TBytes record, std::vector<uint8_t>& out);

// The extension records that the $ATTRIBUTE_LIST of base record `recordNumber` names and that still
// name it as their base, each once, after their fixup.
std::vector<std::vector<uint8_t>> ReadExtensionRecords(TNtfsVolume& volume, uint64_t recordNumber, TBytes base);

}  // namespace vantrel

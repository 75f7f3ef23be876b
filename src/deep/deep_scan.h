#pragma once
#include <functional>
#include <string>
#include <vector>

#include "carve/carve_format.h"
#include "deep/volume_search.h"
#include "scan/scan_target.h"
#include "tools/reader_listing.h"

namespace vantrel {

struct TDeepScanSettings {
  // Lists the deleted files of a volume the direct engines do not read (exFAT) through the tool
  // route at the volume's window, its existing files too when `listExisting`; throws when it
  // cannot. Unset: such volumes are only named.
  std::function<std::vector<TFoundFile>(const TFoundVolume& volume, bool listExisting)> ListWithTool;
  // The formats carved from free space and from where no volume is known.
  std::span<const TCarveFormat> Formats = CarveFormats();
  // Names carved photos from their content: one name per inode ("carved:…"), empty where the
  // content gives none; throws when it cannot. Unset: carved files are named by type and offset.
  std::function<std::vector<std::string>(const std::vector<std::string>& inodes)> NameCarved;
  // The unallocated blocks of the file system at `window` of the source (offsets in the whole
  // source), as the reader child's library sees it; asked for the scanned window and each partition
  // of its table. Where that is a file system no boot-sector check knows (ext4, HFS+, …), carving
  // keeps to its free blocks (for NTFS, FAT32 and exFAT only the name is given: the pass reads their
  // maps). Unset: carving covers every sector no known volume holds.
  std::function<TFreeSpace(const TSourceWindow& window)> FreeSpaceOf;
};

// The counters of one run, as its last log line gives them.
struct TDeepScanStatistics {
  size_t Volumes = 0;
  size_t MftRecordsSeen = 0;
  size_t Results = 0;
  bool Stopped = false;  // Stop ended the pass or the volumes' scans early
};

struct TDeepScanResult {
  // Each with its TFoundFile::Volume, 1-based into Volumes.
  std::vector<TFoundFile> Found;
  // Offsets from the start of the whole source, as recovery opens it.
  std::vector<TFoundVolume> Volumes;
  TDeepScanStatistics Statistics;
};

// The deep scan: reads the target's source (its window) once from start to end, finding volumes by
// their boot sectors and MFT records by their signature as it goes; then scans each volume found
// as a partition (existing files too where the volume no longer opens on its own) and adds the
// files of the leftover MFT records that no volume's current MFT holds. A volume that cannot be
// scanned is logged and passed over. Throws TVantrelError when the source cannot be opened, and
// the invalid-mask error. Stop ends the pass early and keeps what was found.
TDeepScanResult RunDeepScan(const TScanTarget& target, const TScanContext& context, const TDeepScanSettings& settings);

// The folder results of volume `volume` go under when a deep scan found several: "NTFS at 1 MiB/".
std::string DeepVolumeFolder(const TFoundVolume& volume);

}  // namespace vantrel

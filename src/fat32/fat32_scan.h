#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fat32/fat32_volume.h"
#include "scan/scan_target.h"

namespace vantrel {

// Directories deeper than this below the root are not walked.
constexpr int kMaxFatWalkDepth = 64;
// Least time between two progress reports of the walk.
constexpr uint64_t kFatProgressIntervalMs = 250;

struct TFat32ScanOptions {
  bool ListExisting = false;  // existing files too (a deep scan's volume that no longer opens on its own)
  // The boot sector to take the geometry from in place of the volume's first sector: a deep scan's
  // volume found by its backup. Empty: the first sector.
  std::vector<uint8_t> BootSector;
  // Whether the content of a deleted file whose data starts `offset` bytes into the volume, its
  // clusters graded `clusters`, is judged elsewhere: a deep scan that carved from there joins the
  // carved file to it later. Its own check would read and walk the file a second time.
  std::function<bool(uint64_t offset, TConditionKind clusters)> ContentJudgedElsewhere;
};

// The counters of one run, as its last log line gives them.
struct TFat32ScanStatistics {
  int64_t Found = 0;
  int64_t LostFolders = 0;         // deleted folders found by their clusters alone
  int64_t SkippedDeletedDirs = 0;  // deleted folder entries whose cluster no longer begins a folder
  bool Stopped = false;            // Stop ended the walk early
};
using TFat32ScanResult = TScanResult<TFat32ScanStatistics>;

// The direct FAT32 engine: finds the deleted files of the FAT32 volume of the target's source (its
// window) and returns them in the order found. Throws TVantrelError when the source cannot be
// opened or its geometry is unusable, and for an invalid mask.
TFat32ScanResult FastScanFat32Direct(const TScanTarget& target, const TScanContext& run,
                                     const TFat32ScanOptions& options = {});

// Walks one directory and, depth-first, the directories below it.
void WalkFatDirectory(TFat32ScanContext& context, const std::string& path, uint32_t startCluster, bool deleted,
                      int depth, int64_t sizeHint);
// Adds the deleted files of directory data already read and walks the directories below it.
void WalkDirectoryData(TFat32ScanContext& context, const TClusterData& directory, const std::string& path, bool deleted,
                       int depth);

}  // namespace vantrel

#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "fat32/fat32_volume.h"
#include "scan/run_log.h"
#include "scan/scan_request.h"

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
};

// The direct FAT32 engine: finds the deleted files of the FAT32 volume at `sourcePath` and replaces
// request.FFound with them, in the order found. Throws TVantrelError when the source cannot be
// opened or its geometry is unusable, and for an invalid mask.
void FastScanFat32Direct(TScanRequest& request, const TScanReporter& reporter, const std::string& sourcePath,
                         const std::vector<std::string>& masks, const TFat32ScanOptions& options = {});

// Walks one directory and, depth-first, the directories below it.
void WalkFatDirectory(TFat32ScanContext& context, const std::string& path, uint32_t startCluster, bool deleted,
                      int depth, int64_t sizeHint);
// Adds the deleted files of directory data already read and walks the directories below it.
void WalkDirectoryData(TFat32ScanContext& context, const TClusterData& directory, const std::string& path, bool deleted,
                       int depth);

}  // namespace vantrel

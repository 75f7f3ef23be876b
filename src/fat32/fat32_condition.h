#pragma once
#include <cstdint>

#include "carve/content_check.h"
#include "fat32/fat32_volume.h"
#include "ntfs/condition.h"

namespace vantrel {

// Reads the whole first FAT once into the context's allocation bitmap (bit c: cluster c in use).
// Clusters past the volume's end are marked in use as far as a condition ever looks, so that a
// file reaching beyond the volume counts those clusters as lost. False when the FAT cannot be read.
bool LoadFatAllocation(TFat32ScanContext& context);

// The condition of a deleted file as recovery would read it: its first cluster and the clusters
// after it for its size, in the texts and scores of the NTFS engine. "Empty" for size 0;
// "Overwritten" when the first cluster is in use or outside the volume; "Unknown" without the FAT.
TNtfsCondition AssessFatFileCondition(const TFat32ScanContext& context, uint32_t startCluster, int64_t sizeBytes);

// A deleted file's content as recovery would read it (its clusters guessed contiguous from the first),
// checked by the walker of the type its first bytes carry (context.ContentFormats), for files up to
// kContentCheckMaxBytes: what becomes of `condition` (the clusters' verdict). Nothing for files the
// clusters already judge empty or overwritten.
TCheckedCondition CheckFatFileContent(const TFat32ScanContext& context, uint32_t startCluster, int64_t sizeBytes,
                                      const TNtfsCondition& condition);

}  // namespace vantrel

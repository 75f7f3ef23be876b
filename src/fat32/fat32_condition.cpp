/*
 * Turns the first FAT into a cluster allocation bitmap and uses it to grade deleted FAT files.
 * LoadFatAllocation has to run first, because AssessFatFileCondition treats a missing bitmap as
 * giving no verdict. Otherwise it judges the file's first cluster and the contiguous clusters its
 * size needs. CheckFatFileContent then reads those same contiguous bytes from the data area and
 * lets the content walkers refine that verdict.
 */
#include "fat32/fat32_condition.h"

#include <algorithm>
#include <array>

namespace vantrel {

namespace {

// FAT bytes read per request.
constexpr int32_t kFatChunkBytes = 1 << 20;

// Sets bit cluster%8 of byte cluster/8; the caller sizes `bits` so the index stays in range.
void MarkInUse(std::vector<uint8_t>& bits, uint64_t cluster) { bits[cluster / 8] |= static_cast<uint8_t>(1u << (cluster % 8)); }

}  // namespace

bool LoadFatAllocation(TFat32ScanContext& context) {
  TVolumeBitmap& bitmap = context.Allocation;
  // Cleared first, so every early false leaves the bitmap not loaded.
  bitmap = {};
  const uint64_t end = context.EndCluster;
  // Needs more than two clusters, a source, and room in the source for `end` four-byte FAT entries
  // from FatOffset.
  if (end <= 2 || !context.Source ||
      static_cast<uint64_t>(context.FatOffset) + end * 4 > context.Source->Size())
    return false;
  const uint64_t bits = end + static_cast<uint64_t>(kMaxExaminedClusters);
  std::vector<uint8_t> bytes((bits + 7) / 8, 0);
  std::vector<uint8_t> chunk;
  for (uint64_t first = 0; first < end;) {
    // At most kFatChunkBytes/4 entries are read per request: with end 600000 the reads cover
    // 262144, 262144 and 75712 entries.
    const uint64_t count = std::min<uint64_t>(end - first, kFatChunkBytes / 4);
    if (!context.ReadVolumeBytes(context.FatOffset + static_cast<int64_t>(first * 4), static_cast<int32_t>(count * 4),
                                 chunk))
      return false;
    for (uint64_t k = 0; k < count; ++k)
      if ((ReadLE32(chunk, static_cast<int64_t>(k * 4)) & kFatEntryMask) != 0) MarkInUse(bytes, first + k);
    first += count;
  }
  // The tail from end up to end + kMaxExaminedClusters is marked in use.
  for (uint64_t c = end; c < bits; ++c) MarkInUse(bytes, c);
  bitmap.Bytes = std::move(bytes);
  bitmap.Loaded = true;
  return true;
}

TNtfsCondition AssessFatFileCondition(const TFat32ScanContext& context, uint32_t startCluster, int64_t sizeBytes) {
  TNtfsCondition condition;
  if (sizeBytes <= 0) {
    condition.Kind = TConditionKind::Empty;
    return condition;
  }
  // Without a loaded bitmap or a cluster size, the default condition is returned unchanged.
  if (!context.Allocation.Loaded || context.ClusterSize == 0) return condition;
  if (startCluster < 2 || startCluster >= context.EndCluster || IsClusterInUse(context.Allocation, startCluster)) {
    condition.Kind = TConditionKind::Overwritten;
    return condition;
  }
  // Rounded up: 10000 bytes in 4096-byte clusters takes 3 clusters, checked as a single run from
  // startCluster.
  const int64_t clusters = (sizeBytes + context.ClusterSize - 1) / context.ClusterSize;
  const std::array<TNtfsMftRun, 1> run = {TNtfsMftRun{0, startCluster, clusters}};
  return AssessRunCondition(run, context.Allocation);
}

TCheckedCondition CheckFatFileContent(const TFat32ScanContext& context, uint32_t startCluster, int64_t sizeBytes,
                                      const TNtfsCondition& condition) {
  if (condition.Kind == TConditionKind::Empty || condition.Kind == TConditionKind::Overwritten || sizeBytes <= 0 ||
      static_cast<uint64_t>(sizeBytes) > kContentCheckMaxBytes || context.ContentFormats.empty() || !context.Source ||
      context.ClusterSize == 0 || startCluster < 2 || context.DataOffset < 0)
    return {};
  // Cluster 2 is the data area's first cluster, so start 5 with 4096-byte clusters lies at
  // DataOffset + 12288.
  const uint64_t offset = static_cast<uint64_t>(context.DataOffset) + uint64_t{startCluster - 2} * context.ClusterSize;
  // Content that another path has already judged at this offset is not read again.
  if (context.ContentJudgedElsewhere && context.ContentJudgedElsewhere(offset, condition.Kind)) return {};
  TScanSource& source = *context.Source;
  TExtentCarveInput input([&source](uint64_t at, void* buffer, size_t count) { return source.ReadSomeAt(at, buffer, count); },
                          {{offset, static_cast<uint64_t>(sizeBytes)}});
  // The walker's result is graded against whether the clusters looked excellent or gave no
  // verdict.
  return GradeCheckedContent(CheckContent(input, context.ContentFormats), condition.Kind == TConditionKind::Excellent,
                             condition.Kind == TConditionKind::Unknown);
}

}  // namespace vantrel

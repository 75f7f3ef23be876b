/*
 * Loads the volume's cluster allocation bitmap from MFT record 6. It then uses that bitmap to
 * grade how much of a deleted file's content may still be on disk. AssessFileRecords walks a base
 * record and its extension records: it takes the modification time from $STANDARD_INFORMATION and
 * the size and runs from the unnamed $DATA, then hands the runs to AssessRunCondition, which
 * counts the clusters the bitmap now marks in use. AddDeletedFileEntry filters by mask and noise
 * name, assesses, and appends a compact candidate to the scan state. MakeFoundFile later turns a
 * candidate and its built path into a found-file entry. LoadVolumeBitmap must succeed first, or
 * every assessment of non-resident data stays Unknown.
 */
#include "ntfs/condition.h"

#include <algorithm>
#include <cmath>

#include <fmt/printf.h>

#include "ntfs/attribute_walk.h"
#include "ntfs/cleanup_filter.h"
#include "ntfs/file_time.h"
#include "ntfs/mft_record.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/record_header.h"
#include "scan/masks.h"

namespace vantrel {

using namespace ntfs;

namespace {

// Caps the bytes taken from one bitmap run. The test against kMaxRunBytes / clusterSize also keeps
// Clusters * clusterSize from overflowing.
constexpr int64_t kMaxRunBytes = 0x7FFFFFFF;

// Lcn 0 marks a sparse run with no clusters on disk, so it and empty runs are left out of the
// count.
bool IsExaminable(const TNtfsMftRun& run) { return run.Clusters > 0 && run.Lcn > 0; }

// A cluster taken by another file, or one outside the volume, which holds no data of the file.
bool IsClusterLost(const TVolumeBitmap& bitmap, int64_t cluster) {
  // A ClusterCount of 0 means the size is unknown, and only the bitmap decides. With ClusterCount
  // 1000, cluster 1000 is lost even if its bit reads free.
  return (bitmap.ClusterCount > 0 && cluster >= bitmap.ClusterCount) || IsClusterInUse(bitmap, cluster);
}

// The bitmap from the non-resident $DATA attribute of record 6.
bool LoadNonResidentBitmap(TNtfsVolume& volume, const TNtfsAttribute& attr, TVolumeBitmap& bitmap) {
  const uint64_t dataSize = attr.DataSize();
  if (dataSize == 0 || dataSize > TVolumeBitmap::kMaxBytes) return false;
  // Pre-zeroed, so sparse runs and any tail no run covers read as free clusters.
  bitmap.Bytes.assign(static_cast<size_t>(dataSize), 0);
  const int64_t clusterSize = volume.ClusterSize;
  int64_t remaining = static_cast<int64_t>(dataSize);
  int64_t fill = 0;
  for (const TNtfsMftRun& run : attr.Runs()) {
    if (remaining <= 0) break;
    // Example: a run of 4 clusters of 4096 bytes gives n = 16384, which is then clipped to the
    // bytes still owed.
    int64_t n = run.Clusters <= 0 ? 0 : run.Clusters > kMaxRunBytes / clusterSize ? kMaxRunBytes : run.Clusters * clusterSize;
    n = std::min(n, remaining);
    if (n <= 0) continue;
    // A sparse run reads as zeros: its bytes stay zero and the later runs keep their places.
    if (run.Lcn > 0) {
      const uint64_t at = static_cast<uint64_t>(run.Lcn) * static_cast<uint64_t>(clusterSize);
      const uint64_t size = volume.Stream->Size();
      // Written as size - at rather than at + n so the bound test cannot overflow.
      if (at > size || static_cast<uint64_t>(n) > size - at ||
          !volume.Stream->ReadAt(at, bitmap.Bytes.data() + fill, static_cast<size_t>(n)))
        return false;
    }
    // Advances for sparse runs too, so each later run lands at its own byte position in the
    // bitmap.
    fill += n;
    remaining -= n;
  }
  return !bitmap.Bytes.empty();
}

}  // namespace

bool LoadVolumeBitmap(TNtfsVolume& volume, TVolumeBitmap& bitmap) {
  // Resets first, so any failure below leaves Loaded false and no stale bytes from an earlier
  // load.
  bitmap.Loaded = false;
  bitmap.Bytes.clear();
  bitmap.ClusterCount = volume.ClusterCount;
  std::vector<uint8_t> record;
  if (!ReadMftRecord(volume, kRecordBitmap, record)) return false;
  TAttributeWalk walk(record);
  TNtfsAttribute attr;
  while (walk.Next(attr)) {
    if (attr.Type != kAttrData) continue;
    if (attr.Resident) {
      const TBytes value = attr.Value();
      // An empty resident value is passed over and the walk goes on to the next $DATA attribute.
      if (!value.empty() && value.size() <= 0x7FFFFFFF) {
        bitmap.Bytes.assign(value.begin(), value.end());
        bitmap.Loaded = true;
        return true;
      }
    } else if (attr.HasNonResidentHeader()) {
      if (!LoadNonResidentBitmap(volume, attr, bitmap)) {
        bitmap.Bytes.clear();
        return false;
      }
      bitmap.Loaded = true;
      return true;
    }
  }
  return false;
}

bool IsClusterInUse(const TVolumeBitmap& bitmap, int64_t cluster) {
  if (!bitmap.Loaded || cluster < 0) return false;
  // Bits run least significant first. Example: cluster 13 is bit 5 of byte 1.
  const uint64_t byte = static_cast<uint64_t>(cluster) / 8;
  if (byte >= bitmap.Bytes.size()) return false;
  return (bitmap.Bytes[static_cast<size_t>(byte)] >> (cluster % 8) & 1) != 0;
}

std::string TNtfsCondition::Text() const {
  const char* suffix = Sampled ? " sampled" : "";
  const double percent = ReusedPercent;
  switch (Kind) {
    case TConditionKind::Unknown: return "Unknown";
    case TConditionKind::Empty: return "Empty";
    case TConditionKind::ExcellentResident: return "Excellent (resident)";
    case TConditionKind::Excellent: return std::string("Excellent") + suffix;
    // The percent is printed rounded to a whole number. The Kind was chosen from the unrounded
    // share, so 5.4% shows as "Damaged, 5% reused".
    case TConditionKind::Good: return fmt::sprintf("Good, %.0f%% reused%s", percent, suffix);
    case TConditionKind::Damaged: return fmt::sprintf("Damaged, %.0f%% reused%s", percent, suffix);
    case TConditionKind::Poor: return fmt::sprintf("Poor, %.0f%% reused%s", percent, suffix);
    case TConditionKind::Overwritten: return std::string("Overwritten") + suffix;
  }
  return "Unknown";
}

int32_t TNtfsCondition::Score() const {
  switch (Kind) {
    case TConditionKind::Unknown: return -1;
    case TConditionKind::Empty: return 0;
    case TConditionKind::ExcellentResident: return 100;
    case TConditionKind::Excellent: return 100;
    case TConditionKind::Good: return 80;
    case TConditionKind::Damaged: return 45;
    case TConditionKind::Poor: return 15;
    case TConditionKind::Overwritten: return 0;
  }
  return -1;
}

TNtfsCondition AssessRunCondition(std::span<const TNtfsMftRun> runs, const TVolumeBitmap& bitmap) {
  TNtfsCondition result;
  // An empty run list or an unloaded bitmap gives the default Unknown condition.
  if (runs.empty() || !bitmap.Loaded) return result;
  int64_t examined = 0;
  int64_t inUse = 0;
  bool sampled = false;
  for (size_t i = 0; i < runs.size(); ++i) {
    const TNtfsMftRun& run = runs[i];
    if (!IsExaminable(run)) continue;
    int64_t n = run.Clusters;
    // Example: with 16,000 clusters already examined, a 1,000-cluster run is cut to 384, and the
    // result is marked sampled.
    if (n > kMaxExaminedClusters - examined) {
      n = kMaxExaminedClusters - examined;
      sampled = true;
    }
    for (int64_t c = 0; c < n; ++c)
      if (IsClusterLost(bitmap, WrapAdd(run.Lcn, c))) ++inUse;
    examined += n;
    if (examined >= kMaxExaminedClusters) {
      // The cap reached exactly at the end of a run still leaves later clusters unexamined.
      if (!sampled)
        sampled = std::any_of(runs.begin() + static_cast<std::ptrdiff_t>(i) + 1, runs.end(), IsExaminable);
      break;
    }
  }
  // Every run sparse or empty: nothing could be tested, so the result stays Unknown.
  if (examined == 0) return result;
  const double reused = static_cast<double>(inUse) * 100.0 / static_cast<double>(examined);
  result.Sampled = sampled;
  result.ReusedPercent = static_cast<uint8_t>(std::round(reused));
  // Example: 16 of 400 clusters lost is 4% (Good), 100 of 400 is 25% (Damaged), and 300 of 400 is
  // 75% (Poor).
  if (inUse == 0) result.Kind = TConditionKind::Excellent;
  else if (inUse == examined) result.Kind = TConditionKind::Overwritten;
  else if (reused <= 5.0) result.Kind = TConditionKind::Good;
  else if (reused <= 50.0) result.Kind = TConditionKind::Damaged;
  else result.Kind = TConditionKind::Poor;
  return result;
}

TFileRecordAssessment AssessFileRecord(TBytes record, const TVolumeBitmap& bitmap) {
  // A span of one record, so a lone record follows the same path and stops at its first unnamed
  // $DATA.
  return AssessFileRecords({&record, 1}, bitmap);
}

TFileRecordAssessment AssessFileRecords(std::span<const TBytes> records, const TVolumeBitmap& bitmap) {
  TFileRecordAssessment result;
  bool haveModDate = false;
  bool decided = false;      // the first extent (or the resident value) of the unnamed $DATA was met
  bool nonResident = false;
  std::vector<TNtfsMftRun> runs;
  std::vector<int64_t> extents;  // lowest VCNs of the later extents taken
  for (const TBytes record : records) {
    TAttributeWalk walk(record);
    TNtfsAttribute attr;
    while (walk.Next(attr)) {
      // Only the first resident $STANDARD_INFORMATION long enough is used. An out-of-range time
      // leaves HasModDate false and ModDate zeroed.
      if (attr.Type == kAttrStandardInformation && attr.Resident && !haveModDate) {
        const TBytes value = attr.Value();
        if (value.size() >= kStdInfoMinimumLength) {
          haveModDate = true;
          result.HasModDate = FileTimeToDateTime(ReadLE64(value, kStdInfoModificationTime), result.ModDate);
          if (!result.HasModDate) result.ModDate = {};
        }
        continue;
      }
      // Named $DATA streams are skipped: only the file's main stream decides size and condition.
      if (attr.Type != kAttrData || attr.NameLength != 0) continue;
      // Resident data, or data lacking a non-resident header, or an extent at VCN 0, counts as the
      // start of the stream.
      if (attr.Resident || !attr.HasNonResidentHeader() || attr.LowestVcn() == 0) {
        // Only the first such attribute counts; in a single record nothing after it is looked at.
        if (decided) continue;
        decided = true;
        result.Found = true;
        if (attr.Resident) {
          result.DataSize = attr.ValueLength();
          result.Condition.Kind = result.DataSize > 0 ? TConditionKind::ExcellentResident : TConditionKind::Empty;
        } else if (attr.HasNonResidentHeader()) {
          nonResident = true;
          result.DataSize = static_cast<int64_t>(attr.DataSize());
          runs = attr.Runs();
        }
        if (records.size() == 1) break;
        continue;
      }
      // A later extent, kept in an extension record: its runs join the file's, once each.
      const int64_t lowest = attr.LowestVcn();
      // An extent whose lowest VCN was already taken, for example one repeated in two records,
      // adds its runs only once.
      if (std::find(extents.begin(), extents.end(), lowest) != extents.end()) continue;
      extents.push_back(lowest);
      const std::vector<TNtfsMftRun> more = attr.Runs();
      runs.insert(runs.end(), more.begin(), more.end());
    }
  }
  if (nonResident) {
    // A non-resident stream of size 0 is Empty whatever runs it lists. Resident results were
    // already set above.
    if (result.DataSize <= 0) {
      result.Condition.Kind = TConditionKind::Empty;
    } else {
      // Extension records may hold extents in any VCN order, so joined runs are sorted first. The
      // 16,384-cluster cap then samples the file's leading clusters.
      if (!extents.empty()) SortRunsByVcn(runs);
      result.Condition = AssessRunCondition(runs, bitmap);
    }
  }
  return result;
}

void AddDeletedFileEntry(TNtfsScanState& state, uint64_t recordNumber, std::string_view name,
                         std::span<const TBytes> records) {
  // A null mask pointer is matched as an empty mask list.
  static const std::vector<std::string> kNoMasks;
  if (!MatchesAnyMask(name, state.Masks ? *state.Masks : kNoMasks)) {
    ++state.MaskRejected;
    return;
  }
  // With no records the entry is treated as deleted.
  const bool existing = !records.empty() && TRecordHeader(records.front()).InUse();
  // An existing file's clusters are in use by itself: only clusters past the volume's end count.
  TVolumeBitmap ownClusters;
  // ownClusters has no bitmap bytes, so IsClusterInUse finds every cluster free and only the
  // volume-end test can count a cluster lost. Loaded is copied so that a missing bitmap still
  // yields Unknown.
  ownClusters.Loaded = state.Bitmap.Loaded;
  ownClusters.ClusterCount = state.Bitmap.ClusterCount;
  const TFileRecordAssessment assessment = AssessFileRecords(records, existing ? ownClusters : state.Bitmap);
  // The noise test runs after the assessment because it needs the data size.
  if (state.CleanupOn && IsNoiseName(name, assessment.DataSize)) {
    ++state.NoiseByName;
    return;
  }
  TNtfsCandidate candidate;
  candidate.Record = recordNumber;
  candidate.IsDeleted = !existing;
  candidate.SizeBytes = assessment.DataSize;
  candidate.HasModDate = assessment.HasModDate;
  candidate.ModDateUtc = assessment.HasModDate ? assessment.ModDate : TTimestamp{};
  candidate.Condition = assessment.Condition;
  state.Candidates.push_back(candidate);
  // Counts every appended candidate, including existing files listed here.
  ++state.DeletedFiles;
}

TFoundFile MakeFoundFile(const TNtfsCandidate& candidate, std::string fullPath) {
  TFoundFile file;
  // The record number alone is the address "N", which ReadNtfsFileContent reads as the default
  // attribute.
  file.Inode = std::to_string(candidate.Record);
  file.FullPath = std::move(fullPath);
  file.IsDeleted = candidate.IsDeleted;
  file.FileType = "-/rrwxrwxrwx";
  file.IsDir = false;
  file.SizeBytes = candidate.SizeBytes;
  file.ModDateUtc = candidate.HasModDate ? candidate.ModDateUtc : TTimestamp{};
  file.HasModDate = candidate.HasModDate;
  file.DamageText = candidate.Condition.Text();
  file.DamageScore = candidate.Condition.Score();
  return file;
}

}  // namespace vantrel

#pragma once
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ntfs/byte_reader.h"
#include "ntfs/ntfs_volume.h"
#include "ntfs/run_list.h"
#include "scan/date_time.h"
#include "scan/found_file.h"

namespace vantrel {

// The volume's cluster allocation bitmap ($Bitmap, MFT record 6), one per scan run.
struct TVolumeBitmap {
  static constexpr uint64_t kMaxBytes = 0x10000000;  // 256 MiB: 2^31 clusters
  std::vector<uint8_t> Bytes;
  bool Loaded = false;
  int64_t ClusterCount = 0;  // clusters of the volume; runs beyond them count as lost (0: not known)
};

// Loads $Bitmap through the MFT. False (and Loaded false) on any failure: record 6 unreadable, no
// usable $DATA attribute, a data size of 0 or above 256 MiB, a failed or short read.
bool LoadVolumeBitmap(TNtfsVolume& volume, TVolumeBitmap& bitmap);

// Whether the bitmap marks a cluster in use; clusters outside it, or with no bitmap, count as free.
bool IsClusterInUse(const TVolumeBitmap& bitmap, int64_t cluster);

// The condition of a deleted file's content, kept compact and turned into its text on demand.
enum class TConditionKind : uint8_t { Unknown, Empty, ExcellentResident, Excellent, Good, Damaged, Poor, Overwritten };

struct TNtfsCondition {
  TConditionKind Kind = TConditionKind::Unknown;
  uint8_t ReusedPercent = 0;  // rounded half away from zero; used by Good, Damaged and Poor
  bool Sampled = false;       // only the first 16,384 clusters were examined

  // "Unknown", "Empty", "Excellent (resident)", "Excellent[ sampled]", "Good, N% reused[ sampled]",
  // "Damaged, …", "Poor, …", "Overwritten[ sampled]".
  std::string Text() const;
  // -1, 0, 100, 100, 80, 45, 15, 0.
  int32_t Score() const;
};

inline constexpr int64_t kMaxExaminedClusters = 16384;

// Tests at most 16,384 clusters of the runs against the bitmap. A cluster beyond the volume's end
// holds nothing of the file and counts like a reused one.
TNtfsCondition AssessRunCondition(std::span<const TNtfsMftRun> runs, const TVolumeBitmap& bitmap);

struct TFileRecordAssessment {
  bool Found = false;  // an unnamed $DATA attribute decided
  int64_t DataSize = 0;
  TTimestamp ModDate{};
  bool HasModDate = false;
  TNtfsCondition Condition;
};

// Size, modification time and condition of one file record (after its fixup).
TFileRecordAssessment AssessFileRecord(TBytes record, const TVolumeBitmap& bitmap);

// The same over a base record and its extension records (base first): the unnamed $DATA's first
// extent gives the size, and the runs of every extent join the condition.
TFileRecordAssessment AssessFileRecords(std::span<const TBytes> records, const TVolumeBitmap& bitmap);

// A deleted file that passed the mask list and the name test, kept small until its path is built.
struct TNtfsCandidate {
  uint64_t Record = 0;
  int64_t SizeBytes = 0;
  TTimestamp ModDateUtc{};
  bool HasModDate = false;
  bool IsDeleted = true;  // false for an existing file listed by a deep scan
  TNtfsCondition Condition;
};

// The part of a scan run that the deleted-file entries read and update.
struct TNtfsScanState {
  const std::vector<std::string>* Masks = nullptr;
  bool CleanupOn = false;
  TVolumeBitmap Bitmap;
  // Grown in blocks, never copied to a doubled array, and given back block by block as the results
  // are made from it.
  std::deque<TNtfsCandidate> Candidates;
  int64_t DeletedFiles = 0;
  int64_t MaskRejected = 0;
  int64_t NoiseByName = 0;
};

// Tests the name against the masks and (cleanup on) the noise-name test, assesses the record (with
// its extension records, if any, after it) and appends the candidate. Throws the invalid-mask error
// of MatchesAnyMask.
void AddDeletedFileEntry(TNtfsScanState& state, uint64_t recordNumber, std::string_view name,
                         std::span<const TBytes> records);
inline void AddDeletedFileEntry(TNtfsScanState& state, uint64_t recordNumber, std::string_view name, TBytes record) {
  AddDeletedFileEntry(state, recordNumber, name, std::span<const TBytes>(&record, 1));
}

// The found-file entry for a candidate with its path.
TFoundFile MakeFoundFile(const TNtfsCandidate& candidate, std::string fullPath);

// The path a candidate carries until its real path is built.
inline constexpr std::string_view kProvisionalPathPrefix = "$MFT Fast Scan/";

}  // namespace vantrel

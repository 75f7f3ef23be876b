#include "ntfs/ntfs_scan.h"

#include <algorithm>
#include <charconv>
#include <deque>
#include <memory>

#include <fmt/printf.h>

#include "ntfs/byte_reader.h"
#include "ntfs/cleanup_filter.h"
#include "ntfs/condition.h"
#include "ntfs/mft_path.h"
#include "ntfs/mft_record.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/ntfs_volume.h"
#include "platform/clock.h"
#include "platform/os_error.h"
#include "scan/text.h"

namespace vantrel {

using namespace ntfs;

namespace {

constexpr uint64_t kChunkRecords = 8192;
// Chunks of 8,192 records unless the records are huge (a damaged boot sector): then fewer, so that
// one chunk never asks for more than 64 MiB beyond a single record.
constexpr uint64_t kMaxChunkBytes = uint64_t{64} << 20;
constexpr uint64_t kProgressRecordMask = 0x1FFF;   // a progress post at most every 8,192 records
constexpr uint64_t kProgressLogMask = 0x3FFFF;     // a log line every 262,144 records
constexpr uint64_t kProgressIntervalMs = 150;
constexpr size_t kPathProgressEvery = 5000;

[[noreturn]] void RaiseOpenFailure(const TNtfsOpenResult& opened, const std::string& sourcePath) {
  switch (opened.Failure) {
    case TNtfsOpenFailure::SourceOpen:
      if (opened.SourceIsDevice)
        throw TVantrelError(fmt::sprintf("Fast Direct NTFS scan failed: cannot open %s, error %d", sourcePath,
                                         opened.SourceErrorCode) +
                            " (" + ErrnoText(opened.SourceErrorCode) + ")");
      std::rethrow_exception(opened.SourceError);
    case TNtfsOpenFailure::BootSectorUnreadable:
      throw TVantrelError("Fast Direct NTFS scan failed: cannot read NTFS boot sector.");
    case TNtfsOpenFailure::NotNtfs:
      throw TVantrelError("Fast Direct NTFS scan failed: selected source does not look like NTFS.");
    case TNtfsOpenFailure::InvalidGeometry:
      throw TVantrelError(fmt::sprintf("Fast Direct NTFS scan failed: invalid NTFS geometry bps=%d cluster=%d record=%d mft_lcn=%d",
                                       opened.Volume->BytesPerSector, opened.Volume->ClusterSize,
                                       opened.Volume->RecordSize, opened.Volume->MftLcn));
    case TNtfsOpenFailure::Record0Unreadable:
    case TNtfsOpenFailure::Record0FixupFailed:
      throw TVantrelError("Fast Direct NTFS scan failed: cannot read/repair $MFT record 0.");
    case TNtfsOpenFailure::MftRunListUnusable:
    case TNtfsOpenFailure::None:
      break;
  }
  throw TVantrelError("Fast Direct NTFS scan failed: cannot parse $MFT DATA runlist.");
}

// One run of the scan: its volume, buffers, node map, candidates and counters.
class TNtfsScanRun {
 public:
  TNtfsScanRun(TScanRequest& request, const TScanReporter& reporter, const std::vector<std::string>& masks)
      : FRequest(request), FReporter(reporter) {
    FState.Masks = &masks;
  }

  void Run(const std::string& sourcePath);

 private:
  bool Stopped() const { return FRequest.FStopRequested.load(std::memory_order_relaxed); }
  void Log(const std::string& message) { if (FReporter.SafeLog) FReporter.SafeLog(message); }
  void Progress(uint64_t position, uint64_t maximum, const std::string& message) {
    if (FReporter.SafeProgress) FReporter.SafeProgress(position, maximum, message);
  }
  bool ProgressDue() {
    const uint64_t now = GetTickCount64();
    if (now - FRequest.FLastProgressTick <= kProgressIntervalMs) return false;
    FRequest.FLastProgressTick = now;
    return true;
  }
  int64_t NoiseRejected() const { return FState.NoiseByName + FNoiseByPath; }

  void WalkMft();
  void ProcessMftRecord(uint64_t recordNumber, std::span<uint8_t> record);
  void BuildResults();

  TScanRequest& FRequest;
  const TScanReporter& FReporter;
  std::unique_ptr<TNtfsVolume> FVolume;
  TNtfsScanState FState;
  TNtfsNodeMap FNodes;
  std::string FNameBuffer;
  int64_t FRecords = 0;
  int64_t FValid = 0;
  int64_t FDirs = 0;
  int64_t FBad = 0;
  int64_t FNoiseByPath = 0;
};

void TNtfsScanRun::Run(const std::string& sourcePath) {
  FState.CleanupOn = IsDefaultMaskList(*FState.Masks) && FRequest.FLastWhereMode != swRecycleBin;
  if (FState.CleanupOn)
    Log("Default cleanup filter enabled: hiding zero-byte, system, temp, cache, build/package artifacts. Use a custom mask to see those files.");
  Log("Fast Direct NTFS scan: reading $MFT directly; no ils pass.");

  TNtfsOpenResult opened = OpenNtfsVolume(sourcePath, FRequest.FLastSourceWindow);
  if (opened.Failure != TNtfsOpenFailure::None) RaiseOpenFailure(opened, sourcePath);
  FVolume = std::move(opened.Volume);
  const TNtfsVolume& v = *FVolume;

  Log(fmt::sprintf("Fast Direct NTFS geometry: bps=%d cluster=%d record=%d mft_records=%d runs=%d", v.BytesPerSector,
                   v.ClusterSize, v.RecordSize, v.MftRecordCount, v.MftRuns.size()));
  Progress(0, v.MftRecordCount, fmt::sprintf("Scanning MFT: 0 / %d records...", v.MftRecordCount));

  if (LoadVolumeBitmap(*FVolume, FState.Bitmap))
    Log(fmt::sprintf("NTFS damage analysis enabled: loaded $Bitmap (%d bytes).", FState.Bitmap.Bytes.size()));
  else
    Log("NTFS damage analysis unavailable: could not load $Bitmap; file condition will be Unknown.");

  WalkMft();
  BuildResults();

  const char* summary = Stopped() ? "Fast Direct NTFS scan stopped by user: records=%d valid=%d deleted_files=%d dirs=%d mask_rejected=%d noise_rejected=%d bad=%d"
                                  : "Fast Direct NTFS scan complete: records=%d valid=%d deleted_files=%d dirs=%d mask_rejected=%d noise_rejected=%d bad=%d";
  Log(fmt::sprintf(summary, FRecords, FValid, FState.DeletedFiles, FDirs, FState.MaskRejected, NoiseRejected(), FBad));
  FVolume.reset();
}

void TNtfsScanRun::WalkMft() {
  TNtfsVolume& v = *FVolume;
  const uint64_t recordSize = static_cast<uint64_t>(v.RecordSize);
  const uint64_t clusterSize = static_cast<uint64_t>(v.ClusterSize);
  const uint64_t sourceSize = v.Stream->Size();

  // The node map is dense up to the number of records the source can hold at all.
  FNodes = TNtfsNodeMap(sourceSize / recordSize + 1);
  FNodes.Reserve(v.MftRecordCount);

  // The chunk buffer is allocated once: a chunk never exceeds its record limit, the MFT's record count,
  // or the source itself (a larger read could not succeed).
  const uint64_t chunkRecords = std::max<uint64_t>(1, std::min(kChunkRecords, kMaxChunkBytes / recordSize));
  uint64_t chunkCapacity = std::min(chunkRecords, v.MftRecordCount);
  chunkCapacity = std::min(chunkCapacity, sourceSize / recordSize);
  std::unique_ptr<uint8_t[]> chunk(new uint8_t[static_cast<size_t>(chunkCapacity * recordSize)]);

  for (const TNtfsMftRun& run : v.MftRuns) {
    if (Stopped()) break;
    if (run.Lcn <= 0) continue;
    uint64_t position = static_cast<uint64_t>(run.Lcn) * clusterSize;
    int64_t remaining = WrapMul(run.Clusters, v.ClusterSize);
    uint64_t recordNumber = static_cast<uint64_t>(run.Vcn) * clusterSize / recordSize;
    while (remaining >= v.RecordSize && recordNumber < v.MftRecordCount && !Stopped()) {
      // Whole records only, and none beyond the MFT's record count.
      const uint64_t records = std::min({static_cast<uint64_t>(remaining) / recordSize, chunkRecords,
                                         v.MftRecordCount - recordNumber});
      if (records == 0) break;
      const uint64_t chunkBytes = records * recordSize;
      if (records > chunkCapacity || position > sourceSize || chunkBytes > sourceSize - position ||
          !v.Stream->ReadAt(position, chunk.get(), static_cast<size_t>(chunkBytes))) {
        ++FBad;
        break;
      }
      for (uint64_t i = 0; i < records && !Stopped(); ++i) {
        // The chunk is our own copy: each record is repaired and read in place.
        ProcessMftRecord(recordNumber, {chunk.get() + i * recordSize, static_cast<size_t>(recordSize)});
        ++recordNumber;
        const uint64_t count = static_cast<uint64_t>(FRecords);
        if ((count & kProgressRecordMask) == 0 && ProgressDue())
          Progress(count, v.MftRecordCount,
                   fmt::sprintf("Scanning MFT: %d / %d records, found %d useful deleted files...", count,
                                v.MftRecordCount, FState.DeletedFiles));
        if ((count & kProgressLogMask) == 0)
          Log(fmt::sprintf("Fast Direct NTFS progress: records=%d deleted_files=%d noise_rejected=%d", count,
                           FState.DeletedFiles, NoiseRejected()));
      }
      position += chunkBytes;
      remaining -= static_cast<int64_t>(chunkBytes);
    }
  }
}

void TNtfsScanRun::ProcessMftRecord(uint64_t recordNumber, std::span<uint8_t> record) {
  ++FRecords;
  if (!HasFileSignature(record)) return;
  if (!ApplyFixup(record, FVolume->BytesPerSector)) {
    ++FBad;
    return;
  }
  TFileNameRef name;
  if (!FindFileName(record, name)) return;
  // The name is decoded into one reused buffer: a named record costs only its bytes in the map.
  FNameBuffer.clear();
  AppendUtf16LeAsUtf8(FNameBuffer, record.data() + name.NamePos, static_cast<size_t>(name.NameUnits));
  FNodes.Put(recordNumber, name.Parent, FNameBuffer, name.IsDir);
  ++FValid;
  const uint16_t flags = ReadLE16(record, kRecordFlags);
  if (flags & kRecordFlagDirectory) ++FDirs;
  if ((flags & (kRecordFlagInUse | kRecordFlagDirectory)) == 0)
    AddDeletedFileEntry(FState, recordNumber, FNameBuffer, record);
}

void TNtfsScanRun::BuildResults() {
  const uint64_t recordCount = FVolume->MftRecordCount;
  Progress(recordCount, recordCount, "Building paths and applying cleanup filters...");

  // Paths first, into one buffer, while the node map is alive; the kept candidates move to the front.
  // The map is then freed before the result array is made, so the two never coexist.
  std::deque<TNtfsCandidate>& candidates = FState.Candidates;
  const size_t total = candidates.size();
  std::string paths;
  std::vector<size_t> pathLengths;
  std::string fullPath;
  size_t kept = 0;
  for (size_t i = 0; i < total && !Stopped(); ++i) {
    const TNtfsCandidate& candidate = candidates[i];
    TNtfsNodeView node;
    if (FNodes.Find(candidate.Record, node)) {
      fullPath = BuildMftPath(node.Parent, FNodes);
      if (!fullPath.empty()) fullPath += '/';
      fullPath += node.Name;
    } else {
      fullPath = kProvisionalPathPrefix;
    }
    if (FState.CleanupOn && IsNoisePath(fullPath, candidate.SizeBytes)) {
      ++FNoiseByPath;
      continue;
    }
    paths += fullPath;
    pathLengths.push_back(fullPath.size());
    candidates[kept++] = candidate;
    if (i % kPathProgressEvery == 0 && ProgressDue())
      Progress(i, std::max<uint64_t>(total, 1), fmt::sprintf("Building result paths: %d / %d...", i, total));
  }
  candidates.resize(kept);
  FNodes.Clear();

  std::vector<TFoundFile> results;
  results.reserve(kept);
  size_t start = 0;
  for (size_t length : pathLengths) {
    results.push_back(MakeFoundFile(candidates.front(), paths.substr(start, length)));
    candidates.pop_front();
    start += length;
  }
  FRequest.FFound = std::move(results);
  Progress(recordCount, recordCount, "Fast NTFS scan finished. Preparing results...");
}

}  // namespace

void FastScanNtfsDirect(TScanRequest& request, const TScanReporter& reporter, const std::string& sourcePath,
                        const std::vector<std::string>& masks) {
  TNtfsScanRun run(request, reporter, masks);
  run.Run(sourcePath);
}

}  // namespace vantrel

/*
 * Scans an NTFS volume for deleted files by reading $MFT records straight from the source. Run
 * opens the volume and loads $Bitmap, then WalkMft reads every MFT run in chunks. Each named base
 * record goes into the node map, and each deleted file (or listed existing file) becomes a
 * candidate in the shared scan state. Deleted files with attribute lists are set aside and merged
 * with their extension records afterwards. BuildResults then builds each candidate's path from the
 * map, applies the path filters and frees the map before making the result list.
 */
#include "ntfs/ntfs_scan.h"

#include <algorithm>
#include <charconv>
#include <deque>
#include <memory>

#include <fmt/printf.h>

#include "ntfs/attribute_walk.h"
#include "ntfs/byte_reader.h"
#include "ntfs/cleanup_filter.h"
#include "ntfs/condition.h"
#include "ntfs/mft_path.h"
#include "ntfs/mft_record.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/record_header.h"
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
// Minimum milliseconds between two progress posts, checked by ProgressDue.
constexpr uint64_t kProgressIntervalMs = 150;
// Candidates handled between two checks for a path-building progress post.
constexpr size_t kPathProgressEvery = 5000;
// Ranges of unreadable records written into the log line before the rest is replaced by an
// ellipsis.
constexpr size_t kUnreadableRangesShown = 16;

// Turns each open failure into a TVantrelError with its own message and error code. A device that
// fails to open gets the OS error code and its text, and any other source rethrows the exception
// captured while opening it.
[[noreturn]] void RaiseOpenFailure(const TNtfsOpenResult& opened, const std::string& sourcePath) {
  switch (opened.Failure) {
    case TNtfsOpenFailure::SourceOpen:
      if (opened.SourceIsDevice)
        throw TVantrelError(fmt::sprintf("Fast Direct NTFS scan failed: cannot open %s, error %d", sourcePath,
                                         opened.SourceErrorCode) +
                                " (" + ErrnoText(opened.SourceErrorCode) + ")",
                            std::error_code(opened.SourceErrorCode, SourceErrorCategory()));
      std::rethrow_exception(opened.SourceError);
    case TNtfsOpenFailure::BootSectorUnreadable:
      throw TVantrelError("Fast Direct NTFS scan failed: cannot read NTFS boot sector.",
                          std::make_error_code(std::errc::io_error));
    case TNtfsOpenFailure::NotNtfs:
      throw TVantrelError("Fast Direct NTFS scan failed: selected source does not look like NTFS.", ekNoFileSystem);
    case TNtfsOpenFailure::InvalidGeometry:
      throw TVantrelError(
          fmt::sprintf("Fast Direct NTFS scan failed: invalid NTFS geometry bps=%d cluster=%d record=%d mft_lcn=%d",
                       opened.Volume->BytesPerSector, opened.Volume->ClusterSize, opened.Volume->RecordSize,
                       opened.Volume->MftLcn),
          ekDamagedFileSystem);
    case TNtfsOpenFailure::SectorSizeMismatch:
      throw TVantrelError(
          fmt::sprintf(
              "Fast Direct NTFS scan failed: bytes per sector %d does not match the %s's size (%d bytes: the volume's "
              "sector count fits it only with 512-byte sectors).",
              opened.Volume->BytesPerSector, opened.SourceKind, opened.SourceSize),
          ekDamagedFileSystem);
    case TNtfsOpenFailure::MftBeyondSource:
      throw TVantrelError(
          fmt::sprintf(
              "Fast Direct NTFS scan failed: the MFT lies beyond the end of the source (the boot sector places it at "
              "cluster %d of %d bytes; the source has %d bytes).",
              opened.Volume->MftLcn, opened.Volume->ClusterSize, opened.SourceSize),
          ekDamagedFileSystem);
    case TNtfsOpenFailure::Record0Unreadable:
    case TNtfsOpenFailure::Record0FixupFailed:
      throw TVantrelError("Fast Direct NTFS scan failed: cannot read/repair $MFT record 0.", ekDamagedFileSystem);
    case TNtfsOpenFailure::MftRunListUnusable:
    case TNtfsOpenFailure::None:
      break;
  }
  // MftRunListUnusable ends here, and so would None, though Run calls this only after a failure.
  throw TVantrelError("Fast Direct NTFS scan failed: cannot parse $MFT DATA runlist.", ekDamagedFileSystem);
}

// One run of the scan: its volume, buffers, node map, candidates and counters.
class TNtfsScanRun {
 public:
  TNtfsScanRun(const TScanTarget& target, const TScanContext& context, const TNtfsScanOptions& options)
      : FTarget(target), FContext(context), FReporter(context.Reporter), FOptions(options) {
    // The state points at the target's mask list, so the target must outlive the run, as must the
    // context and options held by reference.
    FState.Masks = &target.Masks;
  }

  TNtfsScanResult Run();

 private:
  bool Stopped() const { return FContext.StopRequested(); }
  void Log(const std::string& message) { if (FReporter.SafeLog) FReporter.SafeLog(message); }
  void Progress(uint64_t position, uint64_t maximum, const std::string& message) {
    if (FReporter.SafeProgress) FReporter.SafeProgress(position, maximum, message);
  }
  bool ProgressDue() {
    const uint64_t now = GetTickCount64();
    // FLastProgressTick starts at 0, so the first check passes once the tick count exceeds 150.
    if (now - FLastProgressTick <= kProgressIntervalMs) return false;
    FLastProgressTick = now;
    return true;
  }
  TNtfsScanStatistics Statistics() const;

  void WalkMft();
  void HandleRecord(uint64_t recordNumber, std::span<uint8_t> record);
  void ProcessMftRecord(uint64_t recordNumber, std::span<uint8_t> record);
  bool IsMapped(uint64_t recordNumber) const;
  void NoteUnreadable(uint64_t recordNumber);
  std::string UnreadableText() const;
  void MergeExtensionRecords();
  void BuildResults();

  const TScanTarget& FTarget;
  const TScanContext& FContext;
  const TScanReporter& FReporter;
  const TNtfsScanOptions& FOptions;
  std::unique_ptr<TNtfsVolume> FVolume;
  TNtfsScanState FState;
  TNtfsNodeMap FNodes;
  std::string FNameBuffer;
  uint64_t FLastProgressTick = 0;
  std::vector<TFoundFile> FResults;
  int64_t FRecords = 0;
  int64_t FValid = 0;
  int64_t FDirs = 0;
  int64_t FBad = 0;
  int64_t FNoiseByPath = 0;
  uint64_t FUnreached = 0;
  uint64_t FBeyondSource = 0;  // of FUnreached: records in runs that lie outside the source
  uint64_t FUnreadable = 0;
  std::vector<std::pair<uint64_t, uint64_t>> FUnreadableRanges;
  // Deleted files with an attribute list: merged with their extension records after the walk.
  std::vector<uint64_t> FExtended;
};

// NoiseRejected adds rejections by name during the walk to those by path in BuildResults. Stopped
// is read at the time of the call.
TNtfsScanStatistics TNtfsScanRun::Statistics() const {
  TNtfsScanStatistics statistics;
  statistics.Records = FRecords;
  statistics.Valid = FValid;
  statistics.DeletedFiles = FState.DeletedFiles;
  statistics.Dirs = FDirs;
  statistics.MaskRejected = FState.MaskRejected;
  statistics.NoiseRejected = FState.NoiseByName + FNoiseByPath;
  statistics.Bad = FBad;
  statistics.Unreached = FUnreached;
  statistics.Unreadable = FUnreadable;
  statistics.Stopped = Stopped();
  return statistics;
}

TNtfsScanResult TNtfsScanRun::Run() {
  const std::string& sourcePath = FTarget.SourcePath;
  // The cleanup filter runs only with the default mask list and never for a recycle-bin scan.
  FState.CleanupOn = IsDefaultMaskList(*FState.Masks) && FTarget.Where != swRecycleBin;
  if (FState.CleanupOn)
    Log("Default cleanup filter enabled: hiding zero-byte, system, temp, cache, build/package artifacts. Use a custom mask to see those files.");
  Log("Fast Direct NTFS scan: reading $MFT directly; no ils pass.");

  TNtfsOpenResult opened = OpenNtfsVolume(sourcePath, FTarget.Window, FOptions.BootSector);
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

  // Unmapped records are counted before the walk and WalkMft adds those in runs beyond the source,
  // so FUnreached - FBeyondSource below is the unmapped share.
  FUnreached = v.MftUnlocatedRecords;
  if (FUnreached > 0)
    Log(fmt::sprintf("Fast Direct NTFS: %d MFT records lie in extents that no run list maps; they cannot be read.",
                     FUnreached));
  WalkMft();
  if (FBeyondSource > 0)
    Log(fmt::sprintf("Fast Direct NTFS: %d MFT records lie in runs beyond the end of the source; they cannot be read.",
                     FBeyondSource));
  // A volume whose MFT could not be read at all is not a volume without deleted files.
  if (FRecords == 0 && v.MftRecordCount > 0 && !Stopped())
    throw TVantrelError(
        fmt::sprintf(
            "Fast Direct NTFS scan failed: no MFT record could be read (%d records: %d in runs beyond the end of the "
            "source, %d unreadable, %d in extents no run list maps).",
            v.MftRecordCount, FBeyondSource, FUnreadable, FUnreached - FBeyondSource),
        ekDamagedFileSystem);
  // Merging needs the walk's complete node map and must come before BuildResults, which frees that
  // map.
  MergeExtensionRecords();
  if (FUnreadable > 0)
    Log(fmt::sprintf("Fast Direct NTFS read errors: %d MFT records unreadable: %s", FUnreadable, UnreadableText()));
  BuildResults();

  TNtfsScanResult result{std::move(FResults), Statistics()};
  const TNtfsScanStatistics& n = result.Statistics;
  const char* summary = n.Stopped ? "Fast Direct NTFS scan stopped by user: records=%d valid=%d deleted_files=%d dirs=%d mask_rejected=%d noise_rejected=%d bad=%d"
                                  : "Fast Direct NTFS scan complete: records=%d valid=%d deleted_files=%d dirs=%d mask_rejected=%d noise_rejected=%d bad=%d";
  std::string line = fmt::sprintf(summary, n.Records, n.Valid, n.DeletedFiles, n.Dirs, n.MaskRejected,
                                   n.NoiseRejected, n.Bad);
  // Parts of the MFT that could not be read are named only when there are some.
  if (n.Unreached > 0) line += fmt::sprintf(" unreached=%d", n.Unreached);
  if (n.Unreadable > 0) line += fmt::sprintf(" unreadable=%d", n.Unreadable);
  Log(line);
  // The volume and its stream are released before returning, so nothing of the source stays open
  // after the scan.
  FVolume.reset();
  return result;
}

// Reads the MFT in run-list order, chunk by chunk, handing each record to HandleRecord. Records it
// cannot reach or read are counted instead.
void TNtfsScanRun::WalkMft() {
  TNtfsVolume& v = *FVolume;
  const uint64_t recordSize = static_cast<uint64_t>(v.RecordSize);
  const uint64_t clusterSize = static_cast<uint64_t>(v.ClusterSize);
  const uint64_t sourceSize = v.Stream->Size();
  const uint64_t recordCount = v.MftRecordCount;

  // The node map is dense up to the number of records the source can hold at all.
  FNodes = TNtfsNodeMap(sourceSize / recordSize + 1);
  FNodes.Reserve(recordCount);

  // The chunk buffer is allocated once: a chunk never exceeds its record limit, the MFT's record count,
  // or the source itself (a larger read could not succeed).
  const uint64_t chunkRecords = std::max<uint64_t>(1, std::min(kChunkRecords, kMaxChunkBytes / recordSize));
  uint64_t chunkCapacity = std::min(chunkRecords, recordCount);
  // When the source holds no whole record, the capacity is 0 and every chunk takes the
  // out-of-source branch below.
  chunkCapacity = std::min(chunkCapacity, sourceSize / recordSize);
  std::unique_ptr<uint8_t[]> chunk(new uint8_t[static_cast<size_t>(chunkCapacity * recordSize)]);
  std::vector<uint8_t> single;

  const uint64_t mftEnd = recordCount * recordSize;
  for (const TNtfsMftRun& run : v.MftRuns) {
    if (Stopped()) break;
    // Sparse runs (Lcn 0 or below), empty runs and runs with a negative VCN carry no MFT bytes to
    // read.
    if (run.Lcn <= 0 || run.Clusters <= 0 || run.Vcn < 0) continue;
    // The run's bytes within the MFT's data; a record that begins in an earlier run was read there.
    const uint64_t runStart = static_cast<uint64_t>(run.Vcn) * clusterSize;
    // The division check catches Vcn * clusterSize overflowing 64 bits.
    if (runStart / clusterSize != static_cast<uint64_t>(run.Vcn) || runStart >= mftEnd) continue;
    // Clusters are compared before multiplying, so Clusters * clusterSize is only computed when it
    // is small enough. A run longer than what is left of the MFT is cut to the MFT's end.
    const uint64_t runBytes = static_cast<uint64_t>(run.Clusters) > (mftEnd - runStart) / clusterSize + 1
                                  ? mftEnd - runStart
                                  : static_cast<uint64_t>(run.Clusters) * clusterSize;
    const uint64_t runEnd = std::min(mftEnd, runStart + runBytes);
    // This is the first record that begins in this run. With 4 KiB records and a run starting at
    // byte 6144, it is (6144 + 4095) / 4096 = 2, because record 1 began in the previous run.
    uint64_t recordNumber = (runStart + recordSize - 1) / recordSize;
    // The run is compared in clusters, so Lcn * clusterSize is only computed for a run starting
    // inside the source.
    const bool outside = static_cast<uint64_t>(run.Lcn) > sourceSize / clusterSize;
    uint64_t position = outside ? 0 : static_cast<uint64_t>(run.Lcn) * clusterSize + (recordNumber * recordSize - runStart);
    // Only records lying wholly inside the run are read here; a record crossing runEnd is left to
    // the step after the loop.
    while ((recordNumber + 1) * recordSize <= runEnd && !Stopped()) {
      const uint64_t records = std::min((runEnd - recordNumber * recordSize) / recordSize, chunkRecords);
      const uint64_t chunkBytes = records * recordSize;
      // A chunk that cannot be read from the source gives up the rest of the run. The run counts
      // once in FBad, and all its remaining records count as unreached and beyond the source.
      if (outside || records > chunkCapacity || position > sourceSize || chunkBytes > sourceSize - position) {
        // The run points outside the source: none of its records can be reached.
        ++FBad;
        const uint64_t lost = (runEnd - recordNumber * recordSize) / recordSize;
        FUnreached += lost;
        FBeyondSource += lost;
        // This puts recordNumber on the record that holds runEnd, so the step after the loop can
        // still try a record that crosses into the next run.
        recordNumber = runEnd / recordSize;
        break;
      }
      // One read for the whole chunk is tried first, and the per-record fallback runs only for a
      // chunk that failed.
      const bool whole = v.Stream->ReadAt(position, chunk.get(), static_cast<size_t>(chunkBytes));
      for (uint64_t i = 0; i < records && !Stopped(); ++i) {
        uint8_t* at = chunk.get() + i * recordSize;
        // A failing chunk is read again record by record, past the page cache's readahead, so that
        // only the records in unreadable sectors are lost.
        if (whole || v.Stream->ReadUncachedAt(position + i * recordSize, at, static_cast<size_t>(recordSize)))
          HandleRecord(recordNumber, {at, static_cast<size_t>(recordSize)});
        else
          NoteUnreadable(recordNumber);
        ++recordNumber;
      }
      position += chunkBytes;
    }
    // A record that begins here and ends in the next run is put together from both.
    if (recordNumber < recordCount && recordNumber * recordSize < runEnd && !Stopped()) {
      // ReadMftBytes puts the record together from the runs that map it. A failure counts as
      // unreadable only when both its first and last byte lie in mapped runs.
      if (ReadMftBytes(v, recordNumber * recordSize, recordSize, single))
        HandleRecord(recordNumber, single);
      else if (IsMapped(recordNumber))
        NoteUnreadable(recordNumber);
    }
  }
}

// FRecords is raised inside ProcessMftRecord before the masks are tested, so a progress post is
// considered at counts 8192, 16384 and so on, and is made only once 150 ms have passed. The log
// line at each 262,144 records does not wait on the clock.
void TNtfsScanRun::HandleRecord(uint64_t recordNumber, std::span<uint8_t> record) {
  ProcessMftRecord(recordNumber, record);
  const uint64_t count = static_cast<uint64_t>(FRecords);
  const uint64_t recordCount = FVolume->MftRecordCount;
  if ((count & kProgressRecordMask) == 0 && ProgressDue())
    Progress(count, recordCount,
             fmt::sprintf("Scanning MFT: %d / %d records, found %d useful deleted files...", count, recordCount,
                          FState.DeletedFiles));
  if ((count & kProgressLogMask) == 0)
    Log(fmt::sprintf("Fast Direct NTFS progress: records=%d deleted_files=%d noise_rejected=%d", count,
                     FState.DeletedFiles, FState.NoiseByName + FNoiseByPath));
}

// A record counts as mapped when its first and last byte each fall in a run with a real cluster.
// The bytes between them are not checked.
bool TNtfsScanRun::IsMapped(uint64_t recordNumber) const {
  const TNtfsVolume& v = *FVolume;
  const uint64_t first = recordNumber * static_cast<uint64_t>(v.RecordSize);
  const uint64_t last = first + static_cast<uint64_t>(v.RecordSize) - 1;
  const auto mapped = [&v](uint64_t byte) {
    const int64_t vcn = static_cast<int64_t>(byte / static_cast<uint64_t>(v.ClusterSize));
    return std::any_of(v.MftRuns.begin(), v.MftRuns.end(), [vcn](const TNtfsMftRun& run) {
      return run.Lcn > 0 && run.Vcn <= vcn && vcn < WrapAdd(run.Vcn, run.Clusters);
    });
  };
  return mapped(first) && mapped(last);
}

// Consecutive numbers extend the last range, so 7, 8, 9, 12 become 7-9 and 12. A number that does
// not follow the last one starts a new range.
void TNtfsScanRun::NoteUnreadable(uint64_t recordNumber) {
  ++FUnreadable;
  if (!FUnreadableRanges.empty() && FUnreadableRanges.back().second + 1 == recordNumber)
    FUnreadableRanges.back().second = recordNumber;
  else
    FUnreadableRanges.emplace_back(recordNumber, recordNumber);
}

// At most 16 ranges are written. On reaching the 17th, ", ..." is appended and the rest are
// dropped.
std::string TNtfsScanRun::UnreadableText() const {
  std::string text;
  size_t shown = 0;
  for (const auto& [first, last] : FUnreadableRanges) {
    if (shown++ == kUnreadableRangesShown) {
      text += ", ...";
      break;
    }
    if (!text.empty()) text += ", ";
    text += first == last ? fmt::sprintf("%d", first) : fmt::sprintf("%d-%d", first, last);
  }
  return text;
}

// Every record handed in counts in FRecords. Only those with the FILE signature and a good fixup
// go further, and a failed fixup counts as bad.
void TNtfsScanRun::ProcessMftRecord(uint64_t recordNumber, std::span<uint8_t> record) {
  ++FRecords;
  if (!HasFileSignature(record)) return;
  if (!ApplyFixup(record, kUpdateSequenceStride)) {
    ++FBad;
    return;
  }
  // An extension record is a part of its base record, merged into it when that is a deleted file.
  const TRecordHeader header(record);
  if (header.BaseRecord() != 0) return;
  // The metadata files of the volume are never results, not even when existing files are listed.
  const bool listed = !header.IsDir() && (!header.InUse() || (FOptions.ListExisting && recordNumber >= kRecordFirstUser));
  TNtfsAttribute list;
  // A listed file with an attribute list may keep its name and data in extension records not read
  // yet. It becomes a candidate only in MergeExtensionRecords, but still gets its node here when
  // its base record holds a name.
  const bool extended = listed && FindAttributeList(record, list);
  if (extended) FExtended.push_back(recordNumber);
  TFileNameRef name;
  if (!FindFileName(record, name)) return;
  // The name is decoded into one reused buffer: a named record costs only its bytes in the map.
  FNameBuffer.clear();
  AppendUtf16Le(FNameBuffer, name.NameBytes(record));
  // Every named base record goes into the map, including directories and existing files, because
  // any of them may be a folder on another file's path.
  FNodes.Put(recordNumber, name.Parent, FNameBuffer, name.IsDir, header.Sequence(), name.ParentSequence,
             header.InUse());
  ++FValid;
  if (header.IsDir()) ++FDirs;
  if (listed && !extended) AddDeletedFileEntry(FState, recordNumber, FNameBuffer, TBytes(record));
}

// Makes candidates of the files set aside by ProcessMftRecord. Each base record is read again with
// its extension records. Its name comes from the node map or, if the base had none, from the first
// extension record that holds a $FILE_NAME.
void TNtfsScanRun::MergeExtensionRecords() {
  if (FExtended.empty()) return;
  TNtfsVolume& v = *FVolume;
  std::vector<uint8_t> base;
  for (const uint64_t recordNumber : FExtended) {
    if (Stopped()) break;
    if (!ReadMftRecord(v, recordNumber, base)) continue;
    const std::vector<std::vector<uint8_t>> extensions = ReadExtensionRecords(v, recordNumber, base);
    std::vector<TBytes> records = {TBytes(base)};
    for (const auto& extension : extensions) records.emplace_back(extension);

    TNtfsNodeView known;
    TFileNameRef name;
    if (FNodes.Find(recordNumber, known)) {
      FNameBuffer.assign(known.Name);
    } else {
      // begin() + 1 skips the base record, whose name search already came up empty during the
      // walk.
      const auto named = std::find_if(records.begin() + 1, records.end(), [&name](TBytes r) { return FindFileName(r, name); });
      if (named == records.end()) continue;
      FNameBuffer.clear();
      AppendUtf16Le(FNameBuffer, name.NameBytes(*named));
      // Such a node is stored as a non-directory not in use, carrying the base record's own
      // sequence number.
      FNodes.Put(recordNumber, name.Parent, FNameBuffer, false, RecordSequence(base), name.ParentSequence, false);
      ++FValid;
    }
    AddDeletedFileEntry(FState, recordNumber, FNameBuffer, records);
  }
  // Candidates stay in record order.
  std::stable_sort(FState.Candidates.begin(), FState.Candidates.end(),
                   [](const TNtfsCandidate& a, const TNtfsCandidate& b) { return a.Record < b.Record; });
}

void TNtfsScanRun::BuildResults() {
  const uint64_t recordCount = FVolume->MftRecordCount;
  Progress(recordCount, recordCount, "Building paths and applying cleanup filters...");

  // Paths first, into one buffer, while the node map is alive; the kept candidates move to the front.
  // The map is then freed before the result array is made, so the two never coexist. A stopped scan
  // builds them too: what was read before Stop is listed, with paths from the folders read.
  std::deque<TNtfsCandidate>& candidates = FState.Candidates;
  const size_t total = candidates.size();
  std::string paths;
  std::vector<size_t> pathLengths;
  std::string fullPath;
  size_t kept = 0;
  size_t cutPaths = 0;
  // The builder caches every folder it reaches, so one builder serves all candidates. It is freed
  // before the map it reads.
  auto builder = std::make_unique<TMftPathBuilder>(FNodes);
  for (size_t i = 0; i < total; ++i) {
    const TNtfsCandidate& candidate = candidates[i];
    TNtfsNodeView node;
    // A candidate without a node gets the provisional prefix as its whole path.
    if (FNodes.Find(candidate.Record, node)) {
      bool cut = false;
      // The path is built from the node's parent reference, checked against its sequence number,
      // with the node's own name as the last part.
      fullPath = builder->Path(node.Parent, node.ParentSequence, node.Name, cut);
      if (cut) ++cutPaths;
    } else {
      fullPath = kProvisionalPathPrefix;
    }
    // Existing files under $Extend are dropped, while deleted ones there are kept.
    if (!candidate.IsDeleted && fullPath.starts_with(kExtendFolder)) continue;
    if (FState.CleanupOn && IsNoisePath(fullPath, candidate.SizeBytes)) {
      ++FNoiseByPath;
      continue;
    }
    paths += fullPath;
    pathLengths.push_back(fullPath.size());
    // Kept candidates are moved forward in their order. Since kept never exceeds i, no candidate
    // that is still unread is overwritten.
    candidates[kept++] = candidate;
    if (i % kPathProgressEvery == 0 && ProgressDue())
      Progress(i, std::max<uint64_t>(total, 1), fmt::sprintf("Building result paths: %d / %d...", i, total));
  }
  // Shrinking the deque drops the rejected tail.
  candidates.resize(kept);
  builder.reset();
  // The node map's memory is given back before the result vector is reserved.
  FNodes.Clear();
  if (cutPaths > 0)
    Log(fmt::sprintf("Fast Direct NTFS: %d paths were deeper than %d folders or longer than %d bytes; those files are "
                     "listed under \"%s/\" with the nearest folders of their path.",
                     cutPaths, kMaxPathDepth, kMaxPathBytes, std::string(kLostFilesFolder)));

  std::vector<TFoundFile> results;
  results.reserve(kept);
  size_t start = 0;
  // Candidates and path lengths are in the same order, so the front candidate matches the next
  // slice of the shared path buffer. Popping each one as its result is made frees it along the
  // way.
  for (size_t length : pathLengths) {
    results.push_back(MakeFoundFile(candidates.front(), paths.substr(start, length)));
    candidates.pop_front();
    start += length;
  }
  FResults = std::move(results);
  Progress(recordCount, recordCount, "Fast NTFS scan finished. Preparing results...");
}

}  // namespace

// Runs one scan; the run object, its buffers and its node map live only for this call.
TNtfsScanResult FastScanNtfsDirect(const TScanTarget& target, const TScanContext& context,
                                   const TNtfsScanOptions& options) {
  TNtfsScanRun run(target, context, options);
  return run.Run();
}

}  // namespace vantrel

/*
 * Runs a deep scan in two phases over one TDeepScanRun, which holds every piece of state for the
 * run. Pass reads the scanned window once and hands each read to the volume search, the leftover
 * MFT record search, the carver and the exFAT set search, in that order. Run then scans each
 * volume found with its engine and adds its leftover MFT records or exFAT entry sets. Last,
 * AddCarvedFiles adds the carved files that no listed file took. The searches keep offsets within
 * the scanned window, and FScannedBase turns them into offsets in the whole source. The carver
 * lives from Pass until AddCarvedFiles frees it, so FAT32 scans can still ask it about content.
 */
#include "deep/deep_scan.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "deep/carving.h"
#include "deep/exfat_leftover_sets.h"
#include "deep/leftover_records.h"
#include "deep/source_pass.h"
#include "fat32/fat32_scan.h"
#include "ntfs/cleanup_filter.h"
#include "ntfs/condition.h"
#include "ntfs/ntfs_scan.h"
#include "ntfs/ntfs_volume.h"
#include "platform/clock.h"
#include "platform/os_error.h"
#include "scan/masks.h"
#include "scan/partition_table.h"
#include "tools/listed_files.h"

namespace vantrel {

namespace {

// Progress is reported at most about once per this many milliseconds; the last call of the pass,
// with done equal to size, is reported anyway.
constexpr uint64_t kProgressIntervalMs = 150;
// Progress is given in thousandths: for example, 300 of 1200 bytes read gives 250 of 1000.
constexpr uint64_t kProgressScale = 1000;

// One run of a deep scan.
class TDeepScanRun {
 public:
  // Only references are kept, so target, context and settings must outlive the run; RunDeepScan
  // keeps them alive for the whole call.
  TDeepScanRun(const TScanTarget& target, const TScanContext& context, const TDeepScanSettings& settings)
      : FTarget(target), FContext(context), FReporter(context.Reporter), FSettings(settings) {}

  TDeepScanResult Run();

 private:
  bool Stopped() const { return FContext.StopRequested(); }
  // Log and Progress pass on only to callbacks the reporter has set; an unset one drops the
  // message.
  void Log(const std::string& message) const {
    if (FReporter.SafeLog) FReporter.SafeLog(message);
  }
  void Progress(uint64_t position, uint64_t maximum, const std::string& message) const {
    if (FReporter.SafeProgress) FReporter.SafeProgress(position, maximum, message);
  }
  void Pass(TScanSource& source);
  // Gives the carver the free blocks of each file system at the start of the scanned window or of
  // one of its partitions that only the reader child's library reads.
  void AddLibraryAreas(TScanSource& source);
  void ScanVolume(const TFoundVolume& volume, bool listExisting, uint16_t index, const std::string& folder);
  void AddLeftoverRecords(const TFoundVolume& volume, uint16_t index, const std::string& folder);
  void AddExfatSets(const TFoundVolume& volume, uint16_t index, const std::string& folder);
  // Moves the results of an engine to FResults, marked with their volume.
  void TakeEngineResults(std::vector<TFoundFile> found, uint16_t index, const std::string& folder);
  void AddCarvedFiles(const std::vector<TFoundVolume>& volumes);
  // Whether the file of `volume` whose data starts `offset` bytes into it, its clusters graded
  // `clusters`, will have its content judged by the carved file joined to it.
  bool CarvedJoinJudges(const TFoundVolume& volume, uint64_t offset, TConditionKind clusters);

  const TScanTarget& FTarget;
  const TScanContext& FContext;
  const TScanReporter& FReporter;
  const TDeepScanSettings& FSettings;
  TVolumeSearch FVolumeSearch;
  TLeftoverRecordSearch FRecords;
  std::unique_ptr<TCarver> FCarver;
  TExfatSetSearch FExfatSets;
  std::unordered_map<uint64_t, size_t> FCarvedStarts;  // carved files by where they start in the whole source
  std::vector<TFoundFile> FResults;
  uint64_t FScannedBase = 0;  // where the scanned window begins in the whole source
};

TDeepScanResult TDeepScanRun::Run() {
  const TSourceWindow scanned = FTarget.Window;
  // Must be set before Pass, because the carver's area callback, AddLibraryAreas and
  // CarvedJoinJudges all add it to window-relative offsets.
  FScannedBase = scanned.Offset;
  // Held open to the end of the scan: the kernel drops a block device's cached pages when its last
  // handle closes, and the volumes' scans read again much of what the pass has just read.
  auto source = OpenScanSource(FTarget.SourcePath, scanned);
  Log(fmt::format("Deep scan: reading {} bytes of the source once, in {} MiB reads.", source->Size(),
                  kPassReadSize >> 20));
  Pass(*source);
  TDeepScanResult result;
  std::vector<TFoundVolume>& volumes = result.Volumes;
  // The volumes come back with offsets within the scanned window; the loop below moves them to
  // whole-source offsets.
  volumes = FVolumeSearch.Finish(*source, [this](const std::string& m) { Log(m); });

  // Whether a volume opens on its own is a fact of the source as scanned; offsets are then made
  // those of the whole source, as recovery opens it.
  std::vector<bool> listExisting;
  for (TFoundVolume& volume : volumes) {
    listExisting.push_back(!volume.OpensOnItsOwn());
    volume.Offset += scanned.Offset;
    Log("Deep scan: found " + FoundVolumeText(volume));
  }
  if (volumes.empty()) Log("Deep scan: no volume was found on this source.");

  // After Stop the records found so far still become results: that costs no more reading of the
  // source than opening each volume; only the volumes' own scans are left out.
  for (size_t i = 0; i < volumes.size(); ++i) {
    // The result indexes are 1-based, as TDeepScanResult's Found refers to Volumes.
    const uint16_t index = static_cast<uint16_t>(i + 1);
    // With a single volume the paths stay as its engine gives them; with two or more, each
    // volume's results go under a folder such as "NTFS at 1 MiB/".
    const std::string folder = volumes.size() > 1 ? DeepVolumeFolder(volumes[i]) : std::string();
    if (!Stopped()) ScanVolume(volumes[i], listExisting[i], index, folder);
    if (volumes[i].Boot.Kind == TVolumeKind::Ntfs) AddLeftoverRecords(volumes[i], index, folder);
    // This runs after ScanVolume for the same index, because it removes the tool's orphan results
    // that ScanVolume has just added for this volume.
    if (volumes[i].Boot.Kind == TVolumeKind::Exfat) AddExfatSets(volumes[i], index, folder);
  }
  // This runs after every volume, because JoinCarvedToFound matches the carved files against all
  // the engine results already in FResults.
  AddCarvedFiles(volumes);
  result.Found = std::move(FResults);
  TDeepScanStatistics& statistics = result.Statistics;
  statistics.Volumes = volumes.size();
  statistics.MftRecordsSeen = FRecords.Count();
  statistics.Results = result.Found.size();
  // This is read at the end, so a stop during the volume loop also counts as stopped, not only one
  // during the pass.
  statistics.Stopped = Stopped();
  Log(fmt::format("Deep scan {}: volumes={} mft_records_seen={} results={}",
                  statistics.Stopped ? "stopped by user" : "complete", statistics.Volumes, statistics.MftRecordsSeen,
                  statistics.Results));
  return result;
}

void TDeepScanRun::Pass(TScanSource& source) {
  const auto started = std::chrono::steady_clock::now();
  const uint64_t total = source.Size();
  uint64_t lastTick = 0;
  // The carver is built before the pass. When it meets a boot sector, it asks LoadCarveArea for
  // that volume's free clusters, and it gets none when LoadCarveArea returns nothing.
  FCarver = std::make_unique<TCarver>(
      source,
      [this, &source](uint64_t offset, const TBootSectorInfo& boot, TBytes sector) {
        std::optional<TCarveArea> area = LoadCarveArea(source, FTarget.SourcePath, FScannedBase, offset, boot, sector);
        if (area)
          Log(fmt::format("Deep scan: carving the free clusters of the {} volume at byte {} ({} clusters of {} bytes)",
                          VolumeKindText(boot.Kind), offset, area->ClusterCount(), area->ClusterSize));
        return area;
      },
      FSettings.Formats);
  // This runs after FCarver exists, because AddLibraryAreas calls FCarver->AddArea, and before
  // ReadSourceOnce starts.
  AddLibraryAreas(source);
  // This one TBootSectorInfo is reused for every sector, so the pointer `found` is only meaningful
  // during that callback.
  TBootSectorInfo boot;
  const TPassOutcome outcome = ReadSourceOnce(
      source,
      [this, &boot](uint64_t offset, TBytes bytes, TBytes held) {
        // Each sector is parsed as a boot sector once, for the volume search and the carver alike.
        const TBootSectorInfo* found = ParseBootSector(bytes, boot) ? &boot : nullptr;
        FVolumeSearch.Look(offset, bytes, found);
        FRecords.Look(offset, bytes);
        // Only the carver gets `held`.
        FCarver->Look(offset, bytes, found, held);
        FExfatSets.Look(offset, bytes);
      },
      [&](uint64_t done, uint64_t size) {
        const uint64_t now = GetTickCount64();
        // The report is skipped when no more than 150 ms have passed and the pass is not done. For
        // example, with the last report at tick 1000, a call at tick 1100 with done below size
        // returns early.
        if (now - lastTick <= kProgressIntervalMs && done < size) return;
        lastTick = now;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // The rate is in MiB per second: 300 MiB read in 2 s gives 150.
        const double rate = seconds > 0 ? static_cast<double>(done) / 1048576.0 / seconds : 0.0;
        // An empty source is reported as fully read.
        Progress(size > 0 ? done * kProgressScale / size : kProgressScale, kProgressScale,
                 fmt::format("Deep scan: {}% read ({:.0f} MB/s), {} boot sectors, {} MFT records and {} carved files "
                             "found...",
                             size > 0 ? done * 100 / size : 100, rate, FVolumeSearch.CandidateCount(),
                             FRecords.Count(), FCarver->Found().size()));
      },
      [this] { return Stopped(); });
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  Log(fmt::format("Deep scan pass {}: read={} of {} bytes in {:.1f} s ({:.0f} MB/s) unreadable={} mft_records={}",
                  outcome.Stopped ? "stopped" : "complete", outcome.BytesRead, total, seconds,
                  seconds > 0 ? static_cast<double>(outcome.BytesRead) / 1048576.0 / seconds : 0.0,
                  outcome.UnreadableBytes, FRecords.Count()));
}

void TDeepScanRun::AddLibraryAreas(TScanSource& source) {
  if (!FSettings.FreeSpaceOf || FSettings.Formats.empty()) return;
  // The whole scanned window is tried first, then each partition of its table, with each
  // partition's length clipped to the source. For example, a partition at byte 900 with a length
  // of 200, in a 1000-byte source, gives a window of 100 bytes.
  std::vector<std::pair<uint64_t, uint64_t>> windows{{0, source.Size()}};
  for (const TPartition& partition : ReadPartitionTable(source).Partitions)
    windows.emplace_back(partition.StartByte(), std::min(partition.LengthBytes(), source.Size() - partition.StartByte()));
  // Sorting puts the windows in order of start, and by length where two starts are equal.
  std::sort(windows.begin(), windows.end());
  uint64_t covered = 0;
  for (const auto& [begin, length] : windows) {
    // `covered` is the end of the last area added. A window that starts before it lies in a file
    // system already being carved and is passed over, so no blocks are added twice.
    if (begin < covered || Stopped()) continue;
    TFreeSpace space;
    try {
      // The reader is given whole-source offsets, while `begin` stays relative to the window for
      // FreeSpaceArea and the carver.
      space = FSettings.FreeSpaceOf({FScannedBase + begin, length, FTarget.Window.SectorSize});
    } catch (const TVantrelError& e) {
      Log(std::string("Deep scan: the reader could not be asked for free space: ") + e.what());
      // After one failed request the remaining windows are not asked about at all.
      return;
    }
    // The boot-sector checks find these and read their maps themselves during the pass.
    if (space.FileSystem.empty() || space.FileSystem == "ntfs" || space.FileSystem == "fat32" ||
        space.FileSystem == "exfat")
      continue;
    std::optional<TCarveArea> area = FreeSpaceArea(space, begin, length);
    if (!area) {
      Log(fmt::format("Deep scan: the free blocks of the {} file system at byte {} are not known{}", space.FileSystem,
                      begin, space.Error.empty() ? "" : ": " + space.Error));
      continue;
    }
    Log(fmt::format("Deep scan: carving the free blocks of the {} file system at byte {} ({} blocks of {} bytes)",
                    space.FileSystem, begin, area->ClusterCount(), area->ClusterSize));
    // Only an area that was actually added moves `covered`; a window whose free blocks are not
    // known leaves it unchanged.
    covered = area->End;
    FCarver->AddArea(std::move(*area));
  }
}

void TDeepScanRun::AddCarvedFiles(const std::vector<TFoundVolume>& volumes) {
  // The counts are taken before FCarver is freed below.
  const size_t found = FCarver->Found().size();
  const size_t areas = FCarver->Areas().size();
  // `rest` holds the carved files that were not joined to a file already in FResults.
  const std::vector<TCarvedFile> rest =
      JoinCarvedToFound(FResults, FCarver->Found(), volumes, FTarget.SourcePath, FScannedBase);
  // Once the carver is freed, CarvedJoinJudges returns false.
  FCarver.reset();
  std::vector<std::string> names;
  // Naming is skipped after Stop.
  if (FSettings.NameCarved && !Stopped()) {
    std::vector<std::string> inodes;
    std::vector<size_t> photos;
    for (size_t i = 0; i < rest.size(); ++i) {
      if (!MayBeNamedByContent(rest[i])) continue;
      inodes.push_back(CarvedInodeIn(rest[i], FScannedBase));
      // `photos` keeps, for each inode asked about, its index in `rest`, so that each answer goes
      // back to its file.
      photos.push_back(i);
    }
    try {
      const std::vector<std::string> given = inodes.empty() ? std::vector<std::string>() : FSettings.NameCarved(inodes);
      // `names` is sized only when NameCarved returns. If it throws, `names` stays empty and every
      // carved file is named by type and offset. A shorter answer leaves the rest of the names
      // empty, and extra answers are ignored.
      names.resize(rest.size());
      for (size_t k = 0; k < photos.size() && k < given.size(); ++k) names[photos[k]] = given[k];
    } catch (const std::exception& e) {
      // The files are still listed, by type and offset.
      Log(std::string("Deep scan: carved files could not be named from their content: ") + e.what());
    }
  }
  std::vector<TFoundFile> carved = CarvedResults(rest, FScannedBase, names);
  // The joined count is the difference: 40 carved files with 35 left over gives 5 joined.
  Log(fmt::format("Deep scan carving: carved={} joined_to_listed_files={} areas={}", found, found - rest.size(), areas));
  for (TFoundFile& file : carved)
    if (FTarget.Masks.empty() || MatchesAnyMask(file.FullPath, FTarget.Masks)) FResults.push_back(std::move(file));
}

// This is called from the FAT32 scan's callback during ScanVolume, after the pass, while FCarver
// still lives.
bool TDeepScanRun::CarvedJoinJudges(const TFoundVolume& volume, uint64_t offset, TConditionKind clusters) {
  if (!FCarver || FCarver->Found().empty()) return false;
  const std::vector<TCarvedFile>& carved = FCarver->Found();
  // The map is built on the first call and then kept; emplace keeps the first carved file when two
  // start at the same offset.
  if (FCarvedStarts.empty())
    for (size_t i = 0; i < carved.size(); ++i) FCarvedStarts.emplace(FScannedBase + carved[i].Offset(), i);
  // volume.Offset is already a whole-source offset after Run's loop. For example, a volume at 1
  // MiB with file data 4096 bytes into it looks up 1052672.
  const auto hit = FCarvedStarts.find(volume.Offset + offset);
  // The answer is true only when a carved file starts there and JoinedContentCheck, told whether
  // the clusters are Excellent or Unknown, gives a text.
  return hit != FCarvedStarts.end() &&
         JoinedContentCheck(carved[hit->second], clusters == TConditionKind::Excellent,
                            clusters == TConditionKind::Unknown)
                 .Text != nullptr;
}

void TDeepScanRun::TakeEngineResults(std::vector<TFoundFile> found, uint16_t index, const std::string& folder) {
  for (TFoundFile& file : found) {
    file.Volume = index;
    if (!folder.empty()) {
      // A leading slash is kept in front of the folder: "/a.txt" becomes "/NTFS at 1 MiB/a.txt",
      // while "a.txt" becomes "NTFS at 1 MiB/a.txt".
      const bool rooted = !file.FullPath.empty() && file.FullPath.front() == '/';
      file.FullPath = (rooted ? "/" : "") + folder + (rooted ? file.FullPath.substr(1) : file.FullPath);
    }
    FResults.push_back(std::move(file));
  }
}

void TDeepScanRun::ScanVolume(const TFoundVolume& volume, bool listExisting, uint16_t index,
                              const std::string& folder) {
  // The copy keeps the user's masks and other settings but narrows the window to this volume.
  TScanTarget target = FTarget;
  target.Window = volume.Window();
  std::vector<TFoundFile> found;
  const std::string name = FoundVolumeText(volume);
  try {
    switch (volume.Boot.Kind) {
      case TVolumeKind::Ntfs: {
        TNtfsScanOptions options;
        options.ListExisting = listExisting;
        options.BootSector = volume.BootSector;
        found = FastScanNtfsDirect(target, FContext, options).Found;
        break;
      }
      case TVolumeKind::Fat32: {
        TFat32ScanOptions options;
        options.ListExisting = listExisting;
        options.BootSector = volume.BootSector;
        // The lambda holds `volume` by reference, which is only valid during FastScanFat32Direct
        // below.
        options.ContentJudgedElsewhere = [this, &volume](uint64_t offset, TConditionKind clusters) {
          return CarvedJoinJudges(volume, offset, clusters);
        };
        found = FastScanFat32Direct(target, FContext, options).Found;
        break;
      }
      case TVolumeKind::Exfat:
        // exFAT is listed only through the tool, and only when the tool is set and the volume was
        // found by its main boot sector; otherwise the volume gets no engine results.
        if (!FSettings.ListWithTool || volume.FoundBy != TBootCopy::Main) {
          Log("Deep scan: this volume is named but not listed: " + name);
          return;
        }
        found = FSettings.ListWithTool(volume, listExisting);
        break;
    }
  } catch (const TVantrelError& e) {
    // One volume that cannot be read does not end the scan of the others.
    Log(fmt::format("Deep scan: {} could not be scanned: {}", name, e.what()));
    return;
  }
  Log(fmt::format("Deep scan: {} files from {}", found.size(), name));
  TakeEngineResults(std::move(found), index, folder);
}

void TDeepScanRun::AddLeftoverRecords(const TFoundVolume& volume, uint16_t index, const std::string& folder) {
  TLeftoverVolume target;
  // This goes back to a window-relative offset, because FRecords saw the pass's offsets, which are
  // relative to the window.
  target.Offset = volume.Offset - FScannedBase;
  target.Length = volume.Length;
  target.ClusterSize = volume.Boot.ClusterSize;
  target.VolumeIndex = index;
  target.PathPrefix = folder;
  TVolumeBitmap bitmap;
  TNtfsOpenResult opened = OpenNtfsVolume(FTarget.SourcePath, volume.Window(), volume.BootSector);
  if (opened.Failure == TNtfsOpenFailure::None) {
    // Only the MFT's records up to its data size are the current file system's; its clusters past
    // them still hold what an earlier MFT left there.
    const TNtfsVolume& v = *opened.Volume;
    const uint64_t clusterSize = static_cast<uint64_t>(v.ClusterSize);
    // The MFT's data size in bytes: for example, 1000 records of 1024 bytes give 1,024,000 bytes.
    const uint64_t dataEnd = v.MftRecordCount * static_cast<uint64_t>(v.RecordSize);
    for (const TNtfsMftRun& run : v.MftRuns) {
      // Runs with no cluster on disk (an LCN of zero or below), runs with no clusters and runs
      // with a negative VCN are skipped.
      if (run.Lcn <= 0 || run.Clusters <= 0 || run.Vcn < 0) continue;
      const uint64_t runStart = static_cast<uint64_t>(run.Vcn) * clusterSize;
      if (runStart >= dataEnd) continue;
      // A run is cut at the data end. For example, with 4096-byte clusters, a 16-cluster run at
      // VCN 240 starts at 983,040, so only 40,960 of its 65,536 bytes count.
      const uint64_t bytes = std::min(static_cast<uint64_t>(run.Clusters) * clusterSize, dataEnd - runStart);
      const uint64_t begin = static_cast<uint64_t>(run.Lcn) * clusterSize;
      // The ranges are in bytes from the volume's start.
      target.CurrentMft.emplace_back(begin, begin + bytes);
    }
    // The bitmap is local to this function; target.Bitmap points to it only until the Results call
    // below has returned.
    if (LoadVolumeBitmap(*opened.Volume, bitmap)) target.Bitmap = &bitmap;
  } else {
    Log("Deep scan: the current MFT of " + FoundVolumeText(volume) +
        " cannot be read; every MFT record found in the volume counts as leftover, and its condition is Unknown.");
  }
  // Attribute lists that lie outside their record are read from the volume, a cluster or two each.
  std::unique_ptr<TScanSource> window;
  try {
    // The window must stay open through the Results call, since target.ReadAt reads through it. If
    // opening it fails, ReadAt is left unset and the scan goes on.
    window = OpenScanSource(FTarget.SourcePath, volume.Window());
    target.ReadAt = WindowReadAt(*window);
  } catch (const TVantrelError& e) {
    Log(fmt::format("Deep scan: {} could not be opened again: {}", FoundVolumeText(volume), e.what()));
  }
  // The noise filter is on only with the default masks and when the target is not the recycle bin.
  const bool cleanupOn = IsDefaultMaskList(FTarget.Masks) && FTarget.Where != swRecycleBin;
  TLeftoverCounts counts;
  std::vector<TFoundFile> files = FRecords.Results(target, FTarget.Masks, cleanupOn, counts);
  Log(fmt::format("Deep scan leftover MFT records in {}: found={} duplicates={} extensions={} files={} "
                  "incomplete={} mask_rejected={} noise_rejected={}",
                  FoundVolumeText(volume), counts.Found, counts.Duplicates, counts.Extensions, counts.Files,
                  counts.Incomplete, counts.MaskRejected, counts.NoiseRejected));
  for (TFoundFile& file : files) FResults.push_back(std::move(file));
}

void TDeepScanRun::AddExfatSets(const TFoundVolume& volume, uint16_t index, const std::string& folder) {
  TExfatSetVolume target;
  // This is window-relative, like the offsets FExfatSets recorded during the pass.
  target.Offset = volume.Offset - FScannedBase;
  target.Length = volume.Length;
  target.HeapOffset = volume.Boot.DataOffset;
  target.ClusterSize = volume.Boot.ClusterSize;
  target.ClusterCount = volume.Boot.ClusterCount;
  target.VolumeIndex = index;
  target.PathPrefix = folder;
  TVolumeBitmap bitmap;
  try {
    auto source = OpenScanSource(FTarget.SourcePath, volume.Window());
    // A bitmap that cannot be loaded leaves target.Bitmap null, so every set found counts as
    // leftover.
    if (LoadExfatBitmap(*source, target.HeapOffset, target.ClusterSize, target.ClusterCount, volume.Boot.RootCluster,
                        bitmap))
      target.Bitmap = &bitmap;
  } catch (const TVantrelError& e) {
    Log(fmt::format("Deep scan: {} could not be opened again: {}", FoundVolumeText(volume), e.what()));
  }
  if (!target.Bitmap)
    Log("Deep scan: the allocation bitmap of " + FoundVolumeText(volume) +
        " cannot be read; every entry set found in it counts as leftover, and its condition is Unknown.");
  uint64_t found = 0;
  std::vector<TFoundFile> files = FExfatSets.Results(target, FTarget.Masks, found);
  // The tool lists some of the same sets as orphans, without their folders: each file is listed
  // once, as found here, with its folders and its condition.
  std::set<std::pair<std::string, int64_t>> named;
  for (const TFoundFile& file : files)
    named.emplace(file.FullPath.substr(file.FullPath.rfind('/') + 1), file.SizeBytes);
  const std::string orphans = "/" + folder + std::string(kLostFilesFolder + 1) + "/";
  const auto before = FResults.size();
  // Only this volume's tool results in its orphan folder that match a set found here are removed;
  // the sets' own results are appended below.
  std::erase_if(FResults, [&](const TFoundFile& file) {
    return file.Volume == index && file.FoundBy == TFoundBy::Tool && file.FullPath.starts_with(orphans) &&
           named.count({file.FullPath.substr(file.FullPath.rfind('/') + 1), file.SizeBytes}) != 0;
  });
  // The difference in the size of FResults is how many tool orphans were replaced.
  Log(fmt::format("Deep scan leftover exFAT entry sets in {}: found={} files={} tool_orphans_replaced={}",
                  FoundVolumeText(volume), found, files.size(), before - FResults.size()));
  for (TFoundFile& file : files) FResults.push_back(std::move(file));
}

}  // namespace

std::string DeepVolumeFolder(const TFoundVolume& volume) {
  // For example, an NTFS volume at 1 MiB gives "NTFS at 1 MiB/".
  return fmt::format("{} at {}/", VolumeKindText(volume.Boot.Kind), ByteSizeText(volume.Offset));
}

TDeepScanResult RunDeepScan(const TScanTarget& target, const TScanContext& context, const TDeepScanSettings& settings) {
  TDeepScanRun run(target, context, settings);
  return run.Run();
}

}  // namespace vantrel

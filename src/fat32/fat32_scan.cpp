/*
 * Walks a FAT32 volume's directory tree from the root cluster and collects its deleted files (and
 * existing ones when asked) into the context. FastScanFat32Direct opens the source, reads the
 * geometry and the FAT, seeds FolderPaths, walks from the root, and then runs the lost-folder
 * search. WalkFatDirectory refuses repeats, overly deep or overly frequent walks, and reused or
 * non-folder deleted clusters, then reads the data and hands it to WalkDirectoryData.
 * WalkDirectoryData marks the clusters as walked, notes deleted folders that lack an end marker,
 * lists their files, and follows the subfolders in a second pass. FindLostFolders depends on the
 * shared sets this walk fills: WalkedClusters, FolderPaths and OpenFolders.
 */
#include "fat32/fat32_scan.h"

#include <cstring>

#include <fmt/printf.h>

#include "fat32/fat32_condition.h"
#include "fat32/fat32_dir.h"
#include "fat32/fat32_dir_check.h"
#include "fat32/fat32_lost_folders.h"
#include "platform/clock.h"
#include "platform/os_error.h"
#include "scan/text.h"

namespace vantrel {

namespace {

void ReportWalkProgress(TFat32ScanContext& context) {
  uint64_t now = GetTickCount64();
  // Progress is sent at most once per interval, however many folders finish in it.
  if (now - context.LastProgressTick <= kFatProgressIntervalMs) return;
  context.LastProgressTick = now;
  if (context.Progress)
    context.Progress(fmt::sprintf("Scanning FAT32 directories... found %d files", context.Found.size()));
}

// The second pass over a directory's data: follows its subdirectories.
void WalkSubdirectories(TFat32ScanContext& context, const TClusterData& directory, const std::string& path,
                        bool deleted, int depth) {
  // Only short entries matter here, so no long-name callback is given.
  WalkDirectoryEntries(directory, nullptr, [&](size_t i, std::span<const uint8_t> entry, const TLfnState& state) {
    const uint8_t first = entry[0];
    const uint8_t attr = entry[kEntryAttrOffset];
    // Only folder entries are followed; volume labels are skipped.
    if ((attr & kAttrDirectory) == 0 || (attr & kAttrVolumeLabel) != 0) return;
    const std::string name = ChooseEntryName(entry, deleted, state).Name;
    // Dot entries name the folder itself and its parent, and walking them would loop.
    if (name.empty() || name == "." || name == "..") return;
    uint32_t start = EntryStartCluster(entry);
    uint32_t size = ReadLE32(entry, kEntrySizeOffset);
    // Clusters 0 and 1 hold no data.
    if (start < 2) return;
    bool entryDeleted = first == kEntryDeleted;
    std::string childPath = path + "/" + name;
    // The first path recorded for a cluster is kept. The lost-folder search places a found folder
    // under the path of the cluster its ".." names.
    context.FolderPaths.try_emplace(start, childPath);
    // The path is recorded before this test, so a live child of a deleted parent still has a known
    // path when it is not walked from here.
    if (deleted && !entryDeleted) {
      context.Log(fmt::sprintf(
          "FAT32 DBG skip child dir in deleted parent: parent=\"%s\" idx=%d name=\"%s\" start=%d "
          "reason=live-child-under-deleted-parent",
          path, i, name, LogNumber(start)));
      return;
    }
    context.Log(fmt::sprintf(
        "FAT32 DBG dir candidate: parent=\"%s\" child=\"%s\" idx=%d deleted=%s start=%d size=%d allocated=%s attr=%s",
        path, childPath, i, BoolText(entryDeleted), LogNumber(start), LogNumber(size), BoolText(context.IsClusterAllocated(start)),
        fmt::format("{:02X}", attr)));
    WalkFatDirectory(context, childPath, start, entryDeleted, depth + 1, size);
  });
}

bool HasEndMarker(const std::vector<uint8_t>& data) {
  for (size_t at = 0; at < data.size(); at += kDirEntrySize)
    if (data[at] == kEntryEnd) return true;
  return false;
}

}  // namespace

void WalkFatDirectory(TFat32ScanContext& context, const std::string& path, uint32_t startCluster, bool deleted,
                      int depth, int64_t sizeHint) {
  if (context.IsStopRequested()) return;
  if (depth > kMaxFatWalkDepth || startCluster < 2) return;
  // The key is lowercased, so "/Docs" and "/DOCS" at cluster 5 and depth 1 give one key and only
  // one walk.
  std::string visitKey = "__DIR__" + AsciiLower(fmt::sprintf("%s|%d|%d", path, LogNumber(startCluster), depth));
  if (!context.SeenKeys.insert(visitKey).second) return;
  // One folder entry that points back to an ancestor walks that cluster once per level down to the
  // depth limit; two such entries would double the walks at every level, so a cluster gets no more.
  if (++context.WalksPerCluster[startCluster] > kMaxFatWalkDepth + 1) {
    context.Log(fmt::sprintf("FAT32 DBG skip dir: path=\"%s\" cluster=%d reason=walked-too-often", path,
                             LogNumber(startCluster)));
    return;
  }

  bool allocated = context.IsClusterAllocated(startCluster);
  context.Log(fmt::sprintf("FAT32 DBG walk dir: path=\"%s\" cluster=%d deleted=%s depth=%d size_hint=%d allocated=%s",
                           path, LogNumber(startCluster), BoolText(deleted), depth, sizeHint, BoolText(allocated)));
  // An allocated start cluster of a deleted folder now belongs to a live file or folder.
  if (deleted && allocated) {
    context.Log(fmt::sprintf("FAT32 DBG skip deleted dir: path=\"%s\" cluster=%d reason=reallocated", path,
                             LogNumber(startCluster)));
    return;
  }
  // Deleted folder entries can form rings (a folder's entry naming an ancestor, ".." entries naming
  // each other): a freed folder cluster is listed once, under the first path that reaches it.
  if (deleted && context.WalkedClusters.count(startCluster) != 0) {
    context.Log(fmt::sprintf("FAT32 DBG skip deleted dir: path=\"%s\" cluster=%d reason=walked-before", path,
                             LogNumber(startCluster)));
    return;
  }
  TClusterData directory;
  // On failure nothing is marked as walked, so the lost-folder search may still examine these
  // clusters.
  if (!context.ReadDirectoryData(startCluster, sizeHint, deleted, directory)) {
    context.Log(fmt::sprintf("FAT32 DBG walk dir read failed: path=\"%s\" cluster=%d deleted=%s size_hint=%d", path,
                             LogNumber(startCluster), BoolText(deleted), sizeHint));
    return;
  }
  // A freed folder cluster may have held file data since: only one that still begins as a folder
  // does is taken for one.
  if (deleted && !HasFolderDotEntries(directory.Data, startCluster, context.EndCluster)) {
    ++context.SkippedDeletedDirs;
    context.Log(fmt::sprintf("FAT32 DBG skip deleted dir: path=\"%s\" cluster=%d reason=no-dot-entries", path,
                             LogNumber(startCluster)));
    return;
  }
  context.Log(fmt::sprintf("FAT32 DBG walk dir read ok: path=\"%s\" cluster=%d bytes=%d deleted=%s", path,
                           LogNumber(startCluster), directory.Data.size(), BoolText(deleted)));
  WalkDirectoryData(context, directory, path, deleted, depth);
}

void WalkDirectoryData(TFat32ScanContext& context, const TClusterData& directory, const std::string& path, bool deleted,
                       int depth) {
  // Clusters are marked before decoding, so later walks of deleted folders and the lost-folder
  // search skip them.
  context.WalkedClusters.insert(directory.Clusters.begin(), directory.Clusters.end());
  // The data of a deleted folder with no end marker may go on in clusters that were not read. The
  // lost-folder search appends those clusters only when exactly one such folder is recorded.
  if (deleted && directory.StartsFolder && !directory.Clusters.empty() && !HasEndMarker(directory.Data))
    context.OpenFolders.push_back({path, directory.Clusters, depth});
  // A folder's own files are listed before any of its subfolders are walked.
  DecodeDirectoryEntries(context, directory, path, deleted);
  WalkSubdirectories(context, directory, path, deleted, depth);
  ReportWalkProgress(context);
}

TFat32ScanResult FastScanFat32Direct(const TScanTarget& target, const TScanContext& run,
                                     const TFat32ScanOptions& options) {
  TFat32ScanContext context;
  context.Masks = target.Masks;
  context.ListExisting = options.ListExisting;
  context.BootSector = options.BootSector;
  context.ContentJudgedElsewhere = options.ContentJudgedElsewhere;
  context.WhereMode = target.Where;
  context.Stop = run.Stop;
  const TScanReporter& reporter = run.Reporter;
  // The lambdas hold a reference to the run's reporter, which outlives this call and the local
  // context.
  context.Logger = [&reporter](const std::string& message) {
    if (reporter.SafeLog) reporter.SafeLog(message);
  };
  context.Progress = [&reporter](const std::string& message) {
    if (reporter.SafeProgress) reporter.SafeProgress(0, 0, message);
  };

  context.Log("Fast FAT32 scan: reading FAT and directory entries directly...");
  try {
    context.OpenFat32Source(target.SourcePath, target.Window);
  } catch (const TSourceOpenError& e) {
    // Errors not from a device are rethrown as they are; device errors get the code and its text
    // in the message.
    if (!e.IsDevice) throw;
    throw TVantrelError(fmt::sprintf("Fast FAT32 scan failed: cannot open %s, error %d", target.SourcePath, e.ErrorCode) +
                            " (" + ErrnoText(e.ErrorCode) + ")",
                        e.Cause());
  }
  context.ReadFat32Geometry();
  // When the FAT cannot be read, Allocation stays unloaded and FindLostFolders skips its search.
  if (LoadFatAllocation(context))
    context.Log(fmt::sprintf("FAT32 damage analysis enabled: read the FAT (%d clusters).",
                             LogNumber(context.EndCluster - 2)));
  else
    context.Log("FAT32 damage analysis unavailable: could not read the FAT; file condition will be Unknown.");
  context.Progress("Scanning FAT32 directories...");
  context.FolderPaths.emplace(context.RootCluster, "");
  // Cluster 0 also maps to the top, because ".." of a root child names 0 and a lost folder found
  // there is placed at the root.
  context.FolderPaths.emplace(0, "");
  // The root is walked as a live folder at depth 0, with no size hint.
  WalkFatDirectory(context, "", context.RootCluster, false, 0, 0);
  // This must follow the walk: it uses the walked clusters, folder paths, open folders and data
  // claims that the walk recorded.
  FindLostFolders(context);

  TFat32ScanResult result;
  result.Found = std::move(context.Found);
  result.Statistics.Found = static_cast<int64_t>(result.Found.size());
  result.Statistics.LostFolders = context.LostFolders;
  result.Statistics.SkippedDeletedDirs = context.SkippedDeletedDirs;
  // Stopped reflects any stop request seen by the end of the scan, including one during the
  // lost-folder search.
  result.Statistics.Stopped = context.IsStopRequested();
  context.Log(fmt::sprintf("Fast FAT32 scan complete: found=%d lost_folders=%d skipped_deleted_dirs=%d",
                           result.Statistics.Found, result.Statistics.LostFolders,
                           result.Statistics.SkippedDeletedDirs));
  context.Progress(fmt::sprintf("Preparing FAT32 results... Found %d files.", result.Statistics.Found));
  return result;
}

}  // namespace vantrel

#include "fat32/fat32_lost_folders.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/printf.h>

#include "fat32/fat32_dir.h"
#include "fat32/fat32_dir_check.h"
#include "fat32/fat32_scan.h"

namespace vantrel {

namespace {

// A free cluster that reads as folder entries, and when the newest of them was written.
struct TLostCluster {
  uint32_t Cluster = 0;
  TTimestamp Newest{};
};

// One that begins as a folder does, and the cluster its ".." names.
struct TLostStart : TLostCluster {
  uint32_t Parent = 0;
};

// When the newest entry of a folder cluster was written; 0 when none says.
TTimestamp NewestEntry(std::span<const uint8_t> data) {
  TTimestamp newest{};
  for (size_t at = 0; at + kDirEntrySize <= data.size(); at += kDirEntrySize) {
    std::span<const uint8_t> entry = data.subspan(at, kDirEntrySize);
    if (entry[0] == kEntryEnd) break;
    if (entry[kEntryAttrOffset] == kAttrLongName) continue;
    TTimestamp written{};
    if (DecodeFatDateTime(ReadLE16(entry, kEntryDateOffset), ReadLE16(entry, kEntryTimeOffset), written))
      newest = std::max(newest, written);
  }
  return newest;
}

// Whether a deleted file listed so far claims the cluster as its data with an entry written after
// every entry the cluster holds: the file was written over the folder's old place, so the
// directory-like bytes are the file's.
bool ClaimedAsFileData(const TFat32ScanContext& context, const TLostCluster& lost) {
  if (lost.Newest == TTimestamp{}) return false;
  for (const TFat32ScanContext::TDataClaim& claim : context.DataClaims)
    if (claim.First <= lost.Cluster && lost.Cluster <= claim.Last && claim.Written > lost.Newest) {
      context.Log(fmt::sprintf("FAT32 DBG lost folder skipped: cluster=%d reason=data-of-newer-file first_cluster=%d",
                               LogNumber(lost.Cluster), LogNumber(claim.First)));
      return true;
    }
  return false;
}

int PathDepth(const std::string& path) { return static_cast<int>(std::count(path.begin(), path.end(), '/')); }

std::string LostFolderPath(const std::string& parentPath, uint32_t cluster) {
  return parentPath + fmt::sprintf("/Lost folder %d", LogNumber(cluster));
}

void LogStopped(const TFat32ScanContext& context) {
  context.Log("Lost folder search skipped: the scan was stopped.");
}

bool Walked(const TFat32ScanContext& context, uint32_t cluster) { return context.WalkedClusters.count(cluster) != 0; }

// Reads the free clusters the walk did not reach and sorts out those that read as folder clusters.
bool SearchFreeClusters(TFat32ScanContext& context, std::vector<TLostStart>& starts,
                        std::vector<TLostCluster>& others) {
  const uint64_t clusterSize = context.ClusterSize;
  const uint64_t sourceSize = context.Source->Size();
  if (sourceSize <= static_cast<uint64_t>(context.DataOffset)) return true;
  const uint64_t end = std::min<uint64_t>(context.EndCluster, (sourceSize - context.DataOffset) / clusterSize + 2);
  if (end <= 2) return true;
  const uint64_t perRead = std::max<uint64_t>(1, kLostFolderReadBytes / clusterSize);
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(perRead, end - 2) * clusterSize));
  uint64_t dataBegin = 0;
  uint64_t dataEnd = 0;
  int64_t examined = 0;
  int64_t unreadable = 0;
  for (uint64_t first = 2; first < end;) {
    if (IsClusterInUse(context.Allocation, static_cast<int64_t>(first))) {
      ++first;
      continue;
    }
    uint64_t last = first + 1;
    while (last < end && last - first < perRead && !IsClusterInUse(context.Allocation, static_cast<int64_t>(last))) ++last;
    if (context.IsStopRequested()) return false;
    // The holes of a sparse image hold nothing but zeros: only the stretches with data are read.
    const uint64_t runBegin = static_cast<uint64_t>(context.ClusterOffset(static_cast<uint32_t>(first)));
    // An extent asked for earlier still holds until its end: all before its start is a hole.
    if (runBegin >= dataEnd) context.Source->NextDataExtent(runBegin, dataBegin, dataEnd);
    const uint64_t dataLast = dataEnd <= runBegin ? first : first + (dataEnd - runBegin + clusterSize - 1) / clusterSize;
    const uint64_t dataFirst = first + (std::max(dataBegin, runBegin) - runBegin) / clusterSize;
    if (dataFirst >= last) {
      first = last;
      continue;
    }
    first = dataFirst;
    last = std::min(last, std::max(dataLast, first + 1));
    const int64_t got = context.Source->ReadSomeAt(static_cast<uint64_t>(context.ClusterOffset(static_cast<uint32_t>(first))),
                                                   buffer.data(), static_cast<size_t>((last - first) * clusterSize));
    const uint64_t whole = got > 0 ? static_cast<uint64_t>(got) / clusterSize : 0;
    if (whole < last - first) ++unreadable;
    examined += static_cast<int64_t>(whole);
    for (uint64_t k = 0; k < whole; ++k) {
      const uint32_t cluster = static_cast<uint32_t>(first + k);
      std::span<const uint8_t> data(buffer.data() + k * clusterSize, static_cast<size_t>(clusterSize));
      // Most free clusters are empty or hold file data; the first entry rules nearly all of them out.
      if (data[0] == kEntryEnd || Walked(context, cluster)) continue;
      const TDirClusterCheck check = CheckDirectoryCluster(data, context.EndCluster);
      if (!check.Valid || check.Entries == 0) continue;
      TLostStart start;
      start.Cluster = cluster;
      start.Newest = NewestEntry(data);
      if (HasFolderDotEntries(data, cluster, context.EndCluster, &start.Parent))
        starts.push_back(start);
      else
        others.push_back(start);
    }
    first = last;
  }
  context.Log(fmt::sprintf("FAT32 DBG lost folder search: free_clusters_read=%d unreadable_reads=%d folder_starts=%d "
                           "other_folder_clusters=%d",
                           examined, unreadable, starts.size(), others.size()));
  return true;
}

void WalkLostStart(TFat32ScanContext& context, const TLostStart& start) {
  if (Walked(context, start.Cluster) || ClaimedAsFileData(context, start)) return;
  std::string path;
  auto known = context.FolderPaths.find(start.Cluster);
  if (known != context.FolderPaths.end()) {
    path = known->second;
  } else {
    auto parent = context.FolderPaths.find(start.Parent);
    path = LostFolderPath(parent != context.FolderPaths.end() ? parent->second : "", start.Cluster);
    context.FolderPaths.emplace(start.Cluster, path);
  }
  context.Log(fmt::sprintf("FAT32 DBG lost folder: cluster=%d parent=%d path=\"%s\"", LogNumber(start.Cluster),
                           LogNumber(start.Parent), path));
  WalkFatDirectory(context, path, start.Cluster, true, PathDepth(path), 0);
  if (Walked(context, start.Cluster)) ++context.LostFolders;
}

// Walks a deleted folder that ended full again, with `more` read after its known clusters.
void ContinueOpenFolder(TFat32ScanContext& context, const TClusterData& more) {
  TFat32ScanContext::TOpenFolder open = std::move(context.OpenFolders.front());
  context.OpenFolders.clear();
  TClusterData directory;
  std::vector<uint8_t> cluster;
  for (uint32_t known : open.Clusters) {
    if (!context.ReadVolumeBytes(context.ClusterOffset(known), static_cast<int32_t>(context.ClusterSize), cluster))
      return;
    directory.Data.insert(directory.Data.end(), cluster.begin(), cluster.end());
    directory.Clusters.push_back(known);
  }
  directory.Data.insert(directory.Data.end(), more.Data.begin(), more.Data.end());
  directory.Clusters.insert(directory.Clusters.end(), more.Clusters.begin(), more.Clusters.end());
  context.Log(fmt::sprintf("FAT32 DBG lost folder continues: cluster=%d clusters=%d path=\"%s\"",
                           LogNumber(more.Clusters.front()), more.Clusters.size(), open.Path));
  // The entries read before are met again and give the same results, which are listed once.
  WalkDirectoryData(context, directory, open.Path, true, open.Depth);
}

// Folder clusters with no "." entry: each run of consecutive ones is part of one folder whose start
// is gone, or the rest of the one deleted folder known to end full.
void ListLostClusters(TFat32ScanContext& context, const std::vector<TLostCluster>& others) {
  std::vector<uint8_t> cluster;
  const auto usable = [&](size_t k) {
    return !Walked(context, others[k].Cluster) && !ClaimedAsFileData(context, others[k]);
  };
  for (size_t i = 0; i < others.size() && !context.IsStopRequested();) {
    if (!usable(i)) {
      ++i;
      continue;
    }
    TClusterData directory;
    directory.StartsFolder = false;
    size_t j = i;
    bool ends = false;
    while (j < others.size() && !ends && (j == i || (others[j].Cluster == others[j - 1].Cluster + 1 && usable(j))) &&
           static_cast<int64_t>(directory.Data.size()) < kMaxDirectoryBytes &&
           context.ReadVolumeBytes(context.ClusterOffset(others[j].Cluster), static_cast<int32_t>(context.ClusterSize),
                                   cluster)) {
      ends = CheckDirectoryCluster(cluster, context.EndCluster).Ends;
      directory.Data.insert(directory.Data.end(), cluster.begin(), cluster.end());
      directory.Clusters.push_back(others[j].Cluster);
      ++j;
    }
    if (j == i) {
      ++i;
      continue;
    }
    if (context.OpenFolders.size() == 1) {
      ContinueOpenFolder(context, directory);
      i = j;
      continue;
    }
    const std::string path = LostFolderPath("", others[i].Cluster);
    context.Log(fmt::sprintf("FAT32 DBG lost folder: cluster=%d clusters=%d path=\"%s\"", LogNumber(others[i].Cluster),
                             directory.Clusters.size(), path));
    ++context.LostFolders;
    WalkDirectoryData(context, directory, path, true, PathDepth(path));
    i = j;
  }
}

}  // namespace

void FindLostFolders(TFat32ScanContext& context) {
  if (!context.Allocation.Loaded || context.ClusterSize == 0 || !context.Source) {
    context.Log("FAT32 DBG lost folder search: skipped, the FAT was not read");
    return;
  }
  std::vector<TLostStart> starts;
  std::vector<TLostCluster> others;
  if (context.IsStopRequested()) {
    LogStopped(context);
    return;
  }
  if (context.Progress) context.Progress("Searching free clusters for lost folders...");
  if (!SearchFreeClusters(context, starts, others)) {
    LogStopped(context);
    return;
  }
  std::unordered_set<uint32_t> startClusters;
  for (const TLostStart& start : starts) startClusters.insert(start.Cluster);
  // The tops of lost trees first, so that a lost folder's subfolders are found below it.
  for (const TLostStart& start : starts)
    if (startClusters.count(start.Parent) == 0) WalkLostStart(context, start);
  for (const TLostStart& start : starts) WalkLostStart(context, start);
  ListLostClusters(context, others);
  if (context.IsStopRequested()) LogStopped(context);
}

}  // namespace vantrel

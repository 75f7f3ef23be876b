#include "fat32/fat32_lost_folders.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/printf.h>

#include "fat32/fat32_dir.h"
#include "fat32/fat32_dir_check.h"
#include "fat32/fat32_scan.h"

namespace vantrel {

namespace {

// A free cluster that begins as a folder does, and the cluster its ".." names.
struct TLostStart {
  uint32_t Cluster = 0;
  uint32_t Parent = 0;
};

int PathDepth(const std::string& path) { return static_cast<int>(std::count(path.begin(), path.end(), '/')); }

std::string LostFolderPath(const std::string& parentPath, uint32_t cluster) {
  return parentPath + fmt::sprintf("/Lost folder %d", LogNumber(cluster));
}

void LogStopped(const TFat32ScanContext& context) {
  context.Log("Lost folder search skipped: the scan was stopped.");
}

bool Walked(const TFat32ScanContext& context, uint32_t cluster) { return context.WalkedClusters.count(cluster) != 0; }

// Reads the free clusters the walk did not reach and sorts out those that read as folder clusters.
bool SearchFreeClusters(TFat32ScanContext& context, std::vector<TLostStart>& starts, std::vector<uint32_t>& others) {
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
      TLostStart start{cluster, 0};
      if (HasFolderDotEntries(data, cluster, context.EndCluster, &start.Parent))
        starts.push_back(start);
      else
        others.push_back(cluster);
    }
    first = last;
  }
  context.Log(fmt::sprintf("FAT32 DBG lost folder search: free_clusters_read=%d unreadable_reads=%d folder_starts=%d "
                           "other_folder_clusters=%d",
                           examined, unreadable, starts.size(), others.size()));
  return true;
}

void WalkLostStart(TFat32ScanContext& context, const TLostStart& start) {
  if (Walked(context, start.Cluster)) return;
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

// Folder clusters with no "." entry: each run of consecutive ones is one folder whose start is gone.
void ListLostClusters(TFat32ScanContext& context, const std::vector<uint32_t>& others) {
  std::vector<uint8_t> cluster;
  for (size_t i = 0; i < others.size() && !context.IsStopRequested();) {
    if (Walked(context, others[i])) {
      ++i;
      continue;
    }
    TClusterData directory;
    directory.StartsFolder = false;
    size_t j = i;
    bool ends = false;
    while (j < others.size() && !ends && (j == i || others[j] == others[j - 1] + 1) && !Walked(context, others[j]) &&
           static_cast<int64_t>(directory.Data.size()) < kMaxDirectoryBytes &&
           context.ReadVolumeBytes(context.ClusterOffset(others[j]), static_cast<int32_t>(context.ClusterSize), cluster)) {
      ends = CheckDirectoryCluster(cluster, context.EndCluster).Ends;
      directory.Data.insert(directory.Data.end(), cluster.begin(), cluster.end());
      directory.Clusters.push_back(others[j]);
      ++j;
    }
    if (j == i) {
      ++i;
      continue;
    }
    const std::string path = LostFolderPath("", others[i]);
    context.Log(fmt::sprintf("FAT32 DBG lost folder: cluster=%d clusters=%d path=\"%s\"", LogNumber(others[i]),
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
  std::vector<uint32_t> others;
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

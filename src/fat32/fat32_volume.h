#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "carve/carve_format.h"
#include "ntfs/condition.h"
#include "scan/byte_reader.h"
#include "scan/date_time.h"
#include "scan/found_file.h"
#include "scan/scan_source.h"

namespace vantrel {

// FAT entry values: below 2 and from kFatBadCluster on, a chain ends.
constexpr uint32_t kFatEntryMask = 0x0FFFFFFF;
constexpr uint32_t kFatBadCluster = 0x0FFFFFF7;
// A directory holds at most 65,536 entries of 32 bytes: no directory read goes past 2 MiB, which
// also ends a chain that loops.
constexpr int64_t kMaxDirectoryBytes = 65536 * 32;
// A contiguous read of clusters takes at most this many.
constexpr int64_t kMaxContiguousClusters = 32;

// Cluster data as read: the bytes, and the cluster behind each cluster-size slice of them.
struct TClusterData {
  std::vector<uint8_t> Data;
  std::vector<uint32_t> Clusters;
  // Whether the data begins with the folder's first cluster (false for folder clusters found on
  // their own, whose folder's earlier clusters are unknown).
  bool StartsFolder = true;
};

// The state of one FAT32 scan: the open source, its geometry and what the walk has found so far.
struct TFat32ScanContext {
  std::unique_ptr<TScanSource> Source;
  uint16_t BytesPerSector = 0;
  uint32_t ClusterSize = 0;
  int64_t FatOffset = 0;
  int64_t DataOffset = 0;
  uint32_t RootCluster = 0;
  uint32_t SectorsPerFat = 0;
  // One past the volume's last cluster: the smaller of what the FAT and the volume size allow.
  uint32_t EndCluster = 0;

  std::vector<TFoundFile> Found;
  std::unordered_set<std::string> SeenKeys;
  // Which clusters are in use, from one read of the whole FAT; the conditions and the lost-folder
  // search use it, the walk itself reads FAT entries as it goes.
  TVolumeBitmap Allocation;
  // Every cluster the walk read as directory data, and the path of every folder entry it met, by
  // start cluster (the root under 0 too, as ".." entries name it).
  std::unordered_set<uint32_t> WalkedClusters;
  std::unordered_map<uint32_t, std::string> FolderPaths;
  // What a deleted file's entry says its data took: its first cluster and those after it for its
  // size, and when the entry was written. A free cluster that reads as a folder but was written as
  // such before the file claimed it holds the file's data.
  struct TDataClaim {
    uint32_t First = 0;
    uint32_t Last = 0;
    TTimestamp Written{};
  };
  std::vector<TDataClaim> DataClaims;
  // Deleted folders walked from their first cluster whose known clusters hold no end marker: their
  // entries go on in a cluster the walk has not found.
  struct TOpenFolder {
    std::string Path;
    std::vector<uint32_t> Clusters;
    int Depth = 0;
  };
  std::vector<TOpenFolder> OpenFolders;
  // Deleted folders whose first cluster does not begin with their "." and ".." entries.
  int64_t SkippedDeletedDirs = 0;
  int64_t LostFolders = 0;
  // How often each start cluster was walked; bounds the walks that looping folder entries cause.
  std::unordered_map<uint32_t, int> WalksPerCluster;
  std::vector<std::string> Masks;
  TScanWhere WhereMode = swDisk;
  // The formats whose walkers check a deleted file's content as its guessed clusters hold it.
  std::span<const TCarveFormat> ContentFormats = CarveFormats();
  std::function<bool(uint64_t offset, TConditionKind clusters)> ContentJudgedElsewhere;  // as in TFat32ScanOptions
  bool ListExisting = false;  // existing files too: a deep scan's volume that no longer opens on its own
  // Read in place of the volume's first sector when not empty (its backup, the first being damaged).
  std::vector<uint8_t> BootSector;

  std::function<void(const std::string&)> Logger;
  std::function<void(const std::string&)> Progress;
  std::stop_token Stop;
  uint64_t LastProgressTick = 0;  // of the last progress report; 0 reports the first walk's end

  void Log(const std::string& message) const {
    if (Logger) Logger(message);
  }

  // Throws TSourceOpenError as OpenScanSource does.
  void OpenFat32Source(const std::string& sourcePath, const TSourceWindow& window = {});
  // Throws TVantrelError "Fast FAT32 scan failed: ..." for an unreadable or unusable boot sector
  // (BootSector, else the volume's first sector),
  // and for a geometry that does not fit the source, naming the field.
  void ReadFat32Geometry();

  // Exactly `length` bytes at `offset`, read in whole sectors; false on any failure.
  bool ReadVolumeBytes(int64_t offset, int32_t length, std::vector<uint8_t>& bytes) const;
  int64_t ClusterOffset(uint32_t cluster) const;
  // The masked entry of the first FAT, read anew every time; 0 when it cannot be read.
  uint32_t ReadFatEntry(uint32_t cluster) const;
  bool IsClusterAllocated(uint32_t cluster) const;
  bool ReadClusterChain(uint32_t startCluster, int64_t sizeHint, TClusterData& out) const;
  bool ReadContiguousClusters(uint32_t startCluster, int64_t sizeHint, TClusterData& out) const;
  // A deleted directory: its first cluster, then, when that begins as a folder does, the clusters
  // that follow it on the volume while each is free, not yet walked, reads as directory entries and
  // does not begin another folder.
  bool ReadDeletedDirectory(uint32_t startCluster, int64_t sizeHint, TClusterData& out) const;
  bool ReadDirectoryData(uint32_t startCluster, int64_t sizeHint, bool deleted, TClusterData& out) const;
  bool IsStopRequested() const { return Stop.stop_requested(); }

 private:
  void CheckGeometryFitsSource(uint16_t bytesPerSector, uint8_t sectorsPerCluster, uint16_t reservedSectors,
                               uint8_t numberOfFats, uint32_t sectorsPerFat, uint32_t rootCluster,
                               uint64_t totalSectors) const;
};

// An unsigned on-disk number as log lines write it: plain decimal, never negative.
inline int64_t LogNumber(uint32_t value) { return static_cast<int64_t>(value); }

// "True" / "False" as the log lines write flags.
inline const char* BoolText(bool value) { return value ? "True" : "False"; }

}  // namespace vantrel

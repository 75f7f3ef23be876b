#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "deep/exfat_entry_set.h"
#include "ntfs/condition.h"
#include "scan/byte_reader.h"
#include "scan/date_time.h"
#include "scan/found_file.h"
#include "scan/scan_source.h"

namespace vantrel {

// One entry set found by the pass, kept small.
struct TExfatFoundSet {
  uint64_t SourceOffset = 0;  // of its File entry
  uint64_t ValidDataLength = 0;
  uint64_t DataLength = 0;
  TTimestamp ModDate{};
  uint32_t FirstCluster = 0;
  uint32_t NameOffset = 0;  // into the search's name store
  uint16_t NameLength = 0;
  bool Deleted = false;
  bool IsDir = false;
  bool HasModDate = false;
};

// An exFAT volume the sets are matched to: its window in the scanned source, its cluster heap, the
// clusters its current file system uses, and the results' settings.
struct TExfatSetVolume {
  uint64_t Offset = 0;
  uint64_t Length = 0;
  uint64_t HeapOffset = 0;  // from the volume's start
  uint32_t ClusterSize = 0;
  uint64_t ClusterCount = 0;
  uint16_t VolumeIndex = 0;
  const TVolumeBitmap* Bitmap = nullptr;  // bit 0: cluster 2; null when the current one is unknown
  std::string PathPrefix;
};

// The exFAT directory entry sets found in one pass over the source. Look is given every 512-byte
// boundary; a set that begins in its first 512 bytes is parsed and kept.
class TExfatSetSearch {
 public:
  void Look(uint64_t offset, TBytes bytes);
  size_t Count() const { return FSets.size(); }

  // The files of the sets that lie in `volume`'s cluster heap in clusters its current file system
  // does not use, under "Lost files (earlier file system)/" + their old path, the folders rebuilt
  // from the folder sets whose (contiguous) clusters hold them; where that chain breaks, under
  // "Lost folder <cluster>/" for the cluster holding the topmost set found. Inode: the set's place in
  // the volume in 32-byte units. `found` counts the sets in the volume's free clusters.
  std::vector<TFoundFile> Results(const TExfatSetVolume& volume, const std::vector<std::string>& masks,
                                  uint64_t& found) const;

 private:
  std::string_view NameOf(const TExfatFoundSet& set) const {
    return std::string_view(FNames).substr(set.NameOffset, set.NameLength);
  }

  std::vector<TExfatFoundSet> FSets;
  std::string FNames;
};

// The current allocation bitmap of the exFAT volume in `source` (a window at the volume), found
// through the root folder's bitmap entry. False when it cannot be read.
bool LoadExfatBitmap(TScanSource& source, uint64_t heapOffset, uint32_t clusterSize, uint64_t clusterCount,
                     uint32_t rootCluster, TVolumeBitmap& bitmap);

// Reads back the set at volume byte `offset` (the inode times 32) for recovery, checked as the
// search checked it. False when it no longer reads as one.
bool ReadExfatSet(TScanSource& source, uint64_t offset, TExfatEntrySet& set);

}  // namespace vantrel

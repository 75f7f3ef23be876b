/*
 * Collects exFAT directory entry sets during the deep pass and turns the ones in a volume's free
 * clusters into deleted-file results. Look tries the 32-byte slots in the first 512 bytes of each
 * read and stores a small record for each set, appending its name to one shared string. Results
 * keeps the sets that lie in the volume's cluster heap on clusters the bitmap marks free. It
 * places each file under the folders found, treating each folder's clusters as consecutive, and
 * grades its clusters against the bitmap. LoadExfatBitmap finds the allocation bitmap through the
 * root directory's first cluster, and ReadExfatSet parses a single set at a given offset.
 */
#include "deep/exfat_leftover_sets.h"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "deep/exfat_entry_set.h"
#include "deep/leftover_records.h"
#include "scan/masks.h"

namespace vantrel {

namespace {

constexpr size_t kSectorBytes = 512;
constexpr size_t kMaxSetBytes = 19 * kExfatEntrySize;  // a File, a Stream and 17 File Name entries
constexpr uint8_t kTypeBitmap = 0x81;
constexpr uint32_t kFirstCluster = 2;
// The depth limit caps the walk up through folders.
constexpr size_t kMaxFolderDepth = 64;
// A folder's clusters are mapped up to this length: room for tens of thousands of files, while a
// damaged set claiming gigabytes costs no more.
constexpr uint64_t kMaxFolderBytes = uint64_t{8} << 20;

// Rounds up: 5000 bytes with 4096-byte clusters gives 2 clusters.
uint64_t ClustersOf(uint64_t bytes, uint32_t clusterSize) { return (bytes + clusterSize - 1) / clusterSize; }

}  // namespace

void TExfatSetSearch::Look(uint64_t offset, TBytes bytes) {
  const size_t sector = std::min(bytes.size(), kSectorBytes);
  // A slot is tried only when it starts in the first 512 bytes and two entries still fit in
  // `bytes`; a set found there may run on past those 512 bytes.
  for (size_t at = 0; at + 2 * kExfatEntrySize <= bytes.size() && at < sector; at += kExfatEntrySize) {
    // Nearly every slot is ruled out by its type code and the next one's.
    if ((bytes[at] | kExfatInUse) != kExfatTypeFile || (bytes[at + kExfatEntrySize] | kExfatInUse) != kExfatTypeStream)
      continue;
    TExfatEntrySet set;
    if (!ParseExfatEntrySet(bytes.subspan(at), set)) continue;
    TExfatFoundSet found;
    found.SourceOffset = offset + at;
    found.ValidDataLength = set.ValidDataLength;
    found.DataLength = set.DataLength;
    found.ModDate = set.ModDate;
    found.HasModDate = set.HasModDate;
    found.FirstCluster = set.FirstCluster;
    // The record keeps an offset and length into FNames instead of its own string.
    found.NameOffset = static_cast<uint32_t>(FNames.size());
    found.NameLength = static_cast<uint16_t>(set.Name.size());
    found.Deleted = set.Deleted;
    found.IsDir = set.IsDir;
    FNames += set.Name;
    FSets.push_back(found);
    // Skips the set's other entries; the loop's own step moves past the last one.
    at += (set.Entries - 1) * kExfatEntrySize;
  }
}

std::vector<TFoundFile> TExfatSetSearch::Results(const TExfatSetVolume& volume, const std::vector<std::string>& masks,
                                                 uint64_t& found) const {
  found = 0;
  std::vector<TFoundFile> results;
  // With no cluster size, no results are made, and no division by zero follows.
  if (volume.ClusterSize == 0) return results;
  const uint64_t heapStart = volume.Offset + volume.HeapOffset;
  const uint64_t heapEnd = heapStart + std::min(volume.ClusterCount * volume.ClusterSize, volume.Length);
  const auto clusterOf = [&](const TExfatFoundSet& s) {
    // Gives the cluster that holds the set: with the heap at 1 MiB and 4096-byte clusters, a set
    // at 1 MiB + 8200 lies in cluster 4.
    return (s.SourceOffset - heapStart) / volume.ClusterSize + kFirstCluster;
  };
  const auto inUse = [&](uint64_t cluster) {
    // Without a bitmap, every cluster counts as free.
    return volume.Bitmap != nullptr && IsClusterInUse(*volume.Bitmap, static_cast<int64_t>(cluster - kFirstCluster));
  };
  std::vector<const TExfatFoundSet*> mine;
  for (const TExfatFoundSet& s : FSets)
    if (s.SourceOffset >= heapStart && s.SourceOffset < heapEnd && !inUse(clusterOf(s))) mine.push_back(&s);
  found = mine.size();

  // Each folder's clusters, taken as consecutive from its first: the folder a set lies in.
  std::unordered_map<uint64_t, const TExfatFoundSet*> folderOf;
  for (const TExfatFoundSet* s : mine) {
    if (!s->IsDir || s->FirstCluster < kFirstCluster) continue;
    const uint64_t clusters =
        std::max<uint64_t>(1, ClustersOf(std::min(s->DataLength, kMaxFolderBytes), volume.ClusterSize));
    // try_emplace lets the first folder that claims a cluster keep it, and `k < ClusterCount`
    // bounds the mapping.
    for (uint64_t k = 0; k < clusters && k < volume.ClusterCount; ++k) folderOf.try_emplace(s->FirstCluster + k, s);
  }

  std::vector<std::string_view> names;
  for (const TExfatFoundSet* s : mine) {
    if (s->IsDir) continue;
    const std::string_view name = NameOf(*s);
    if (!MatchesAnyMask(name, masks)) continue;
    names.clear();
    uint64_t cluster = clusterOf(*s);
    // The walk goes up from the set's cluster to the folder that holds it, then to that folder's
    // own cluster. It stops at the set itself, at a folder name already seen, at the depth limit
    // or at a cluster no folder claims.
    for (auto it = folderOf.find(cluster); it != folderOf.end() && names.size() < kMaxFolderDepth;
         it = folderOf.find(cluster)) {
      const TExfatFoundSet* folder = it->second;
      if (folder == s || std::find(names.begin(), names.end(), NameOf(*folder)) != names.end()) break;
      names.push_back(NameOf(*folder));
      cluster = clusterOf(*folder);
    }
    // `cluster` is now the cluster where the walk stopped, and it names the lost folder at the top
    // of the path.
    std::string fullPath = volume.PathPrefix + std::string(kLeftoverFolder) + fmt::format("Lost folder {}/", cluster);
    for (auto folder = names.rbegin(); folder != names.rend(); ++folder) {
      fullPath += *folder;
      fullPath += '/';
    }
    fullPath += name;

    TNtfsCondition condition;
    // A file of zero length is Empty. A file with a bitmap is graded as one run of consecutive
    // clusters from its first cluster. Otherwise the condition is left at its default.
    if (s->DataLength == 0) {
      condition.Kind = TConditionKind::Empty;
    } else if (volume.Bitmap != nullptr && s->FirstCluster >= kFirstCluster) {
      const TNtfsMftRun run{0, static_cast<int64_t>(s->FirstCluster - kFirstCluster),
                            static_cast<int64_t>(ClustersOf(s->DataLength, volume.ClusterSize))};
      condition = AssessRunCondition(std::span<const TNtfsMftRun>(&run, 1), *volume.Bitmap);
    }
    TFoundFile file;
    // The inode is the entry index from the volume's start: a set 6400 bytes in gives "200".
    file.Inode = std::to_string((s->SourceOffset - volume.Offset) / kExfatEntrySize);
    file.FullPath = std::move(fullPath);
    file.IsDeleted = true;
    file.FileType = "r/r";
    file.SizeBytes = static_cast<int64_t>(s->DataLength);
    file.HasModDate = s->HasModDate;
    file.ModDateUtc = s->HasModDate ? s->ModDate : TTimestamp{};
    file.DamageText = condition.Text();
    file.DamageScore = condition.Score();
    file.FoundBy = TFoundBy::Directory;
    file.Volume = volume.VolumeIndex;
    results.push_back(std::move(file));
  }
  return results;
}

bool LoadExfatBitmap(TScanSource& source, uint64_t heapOffset, uint32_t clusterSize, uint64_t clusterCount,
                     uint32_t rootCluster, TVolumeBitmap& bitmap) {
  bitmap = {};
  // Rejects a zero cluster size and a root cluster outside the heap, before any read.
  if (clusterSize == 0 || rootCluster < kFirstCluster || rootCluster - kFirstCluster >= clusterCount) return false;
  std::vector<uint8_t> root(clusterSize);
  if (!source.ReadAt(heapOffset + uint64_t{rootCluster - kFirstCluster} * clusterSize, root.data(), root.size()))
    return false;
  // Only the root directory's first cluster is searched for the bitmap entry.
  for (size_t at = 0; at + kExfatEntrySize <= root.size(); at += kExfatEntrySize) {
    const TBytes entry = TBytes(root).subspan(at, kExfatEntrySize);
    if (entry[0] == 0) break;
    if (entry[0] != kTypeBitmap) continue;
    const uint32_t first = ReadLE32(entry, 20);
    const uint64_t length = ReadLE64(entry, 24);
    // One bit per cluster: 1000 clusters need 125 bytes.
    const uint64_t needed = (clusterCount + 7) / 8;
    if (first < kFirstCluster || first - kFirstCluster >= clusterCount || length < needed ||
        needed > TVolumeBitmap::kMaxBytes)
      return false;
    bitmap.Bytes.resize(needed);
    if (!source.ReadAt(heapOffset + uint64_t{first - kFirstCluster} * clusterSize, bitmap.Bytes.data(), needed)) {
      bitmap.Bytes.clear();
      return false;
    }
    bitmap.ClusterCount = static_cast<int64_t>(clusterCount);
    bitmap.Loaded = true;
    return true;
  }
  return false;
}

bool ReadExfatSet(TScanSource& source, uint64_t offset, TExfatEntrySet& set) {
  if (offset >= source.Size()) return false;
  // The read is clipped at the source's end, and ParseExfatEntrySet rejects a set that does not
  // fit.
  std::vector<uint8_t> bytes(static_cast<size_t>(std::min<uint64_t>(kMaxSetBytes, source.Size() - offset)));
  return source.ReadAt(offset, bytes.data(), bytes.size()) && ParseExfatEntrySet(bytes, set);
}

}  // namespace vantrel

/*
 * Opens the scan source, takes the FAT32 geometry from a boot sector, and reads volume bytes, FAT
 * entries and cluster data on that geometry. OpenFat32Source has to run first, because every read
 * goes through Source. ReadFat32Geometry comes next, because ClusterOffset, ReadFatEntry and the
 * directory readers all depend on FatOffset, DataOffset, ClusterSize and EndCluster.
 * ReadDirectoryData follows the FAT chain first. For a deleted folder it then falls back to
 * ReadDeletedDirectory, which starts from ReadContiguousClusters and stops at any cluster already
 * listed in WalkedClusters.
 */
#include "fat32/fat32_volume.h"

#include <algorithm>
#include <bit>

#include <fmt/printf.h>

#include "fat32/fat32_dir_check.h"
#include "platform/os_error.h"
#include "scan/fat_boot_sector.h"

namespace vantrel {

namespace {

constexpr int32_t kBootSectorSize = 512;

constexpr uint16_t kMinSectorSize = 512;
constexpr uint16_t kMaxSectorSize = 4096;


// Rounds up to whole clusters: a size hint of 5000 bytes with 4096-byte clusters gives 2.
int64_t ClusterCount(int64_t sizeHint, uint32_t clusterSize) {
  return (sizeHint + clusterSize - 1) / clusterSize;
}

// The directory byte limit in clusters, at least one: 4096-byte clusters give 512.
int64_t MaxDirectoryClusters(uint32_t clusterSize) {
  return std::max<int64_t>(1, kMaxDirectoryBytes / clusterSize);
}

}  // namespace

void TFat32ScanContext::OpenFat32Source(const std::string& sourcePath, const TSourceWindow& window) {
  Source = OpenScanSource(sourcePath, window);
}

void TFat32ScanContext::ReadFat32Geometry() {
  // A BootSector shorter than 512 bytes, empty included, is replaced by the volume's first sector.
  // BytesPerSector is still 0 here, so that read uses 512-byte sectors.
  std::vector<uint8_t> boot = BootSector;
  if (boot.size() < static_cast<size_t>(kBootSectorSize) && !ReadVolumeBytes(0, kBootSectorSize, boot))
    throw TVantrelError("Fast FAT32 scan failed: cannot read boot sector.", std::make_error_code(std::errc::io_error));
  const TFatBootSector fields = ReadFatBootSector(boot);
  const uint16_t bytesPerSector = fields.BytesPerSector;
  const uint8_t sectorsPerCluster = fields.SectorsPerCluster;
  const uint16_t reservedSectors = fields.ReservedSectors;
  const uint8_t numberOfFats = fields.NumberOfFats;
  const uint32_t sectorsPerFat = fields.SectorsPerFat32;
  const uint32_t rootCluster = fields.RootCluster;
  // Later steps divide by the cluster size, and data clusters are numbered from 2, so zero fields
  // or a root cluster below 2 are rejected before any use.
  if (bytesPerSector == 0 || sectorsPerCluster == 0 || reservedSectors == 0 || numberOfFats == 0 ||
      sectorsPerFat == 0 || rootCluster < 2)
    throw TVantrelError("Fast FAT32 scan failed: invalid FAT32 geometry.", ekDamagedFileSystem);
  const uint64_t totalSectors = fields.TotalSectors();
  // Throws before any member is assigned, so a rejected geometry leaves the context as it was.
  CheckGeometryFitsSource(bytesPerSector, sectorsPerCluster, reservedSectors, numberOfFats, sectorsPerFat,
                          rootCluster, totalSectors);

  BytesPerSector = bytesPerSector;
  ClusterSize = static_cast<uint32_t>(bytesPerSector) * sectorsPerCluster;
  FatOffset = static_cast<int64_t>(reservedSectors) * bytesPerSector;
  uint32_t metaSectors = reservedSectors + static_cast<uint32_t>(numberOfFats) * sectorsPerFat;
  DataOffset = static_cast<int64_t>(bytesPerSector) * metaSectors;
  RootCluster = rootCluster;
  SectorsPerFat = sectorsPerFat;
  // Each FAT entry takes 4 bytes. A 1000-sector FAT of 512-byte sectors therefore numbers 128000
  // clusters, while 800000 data sectors of 8 sectors per cluster hold 100000 clusters, plus 2
  // because numbering starts at 2. The smaller, 100002, is taken, then capped below the
  // bad-cluster value.
  uint64_t end = static_cast<uint64_t>(sectorsPerFat) * bytesPerSector / 4;
  if (totalSectors > metaSectors) end = std::min<uint64_t>(end, (totalSectors - metaSectors) / sectorsPerCluster + 2);
  EndCluster = static_cast<uint32_t>(std::min<uint64_t>(end, kFatBadCluster));
  Log(fmt::sprintf("Fast FAT32 geometry: bps=%d cluster=%d root_cluster=%d fat_sectors=%d", BytesPerSector,
                   LogNumber(ClusterSize), LogNumber(RootCluster), LogNumber(SectorsPerFat)));
}

void TFat32ScanContext::CheckGeometryFitsSource(uint16_t bytesPerSector, uint8_t sectorsPerCluster,
                                                uint16_t reservedSectors, uint8_t numberOfFats, uint32_t sectorsPerFat,
                                                uint32_t rootCluster, uint64_t totalSectors) const {
  const auto fail = [](const std::string& reason) {
    throw TVantrelError("Fast FAT32 scan failed: " + reason, ekDamagedFileSystem);
  };
  // Allows only the powers of two from 512 to 4096.
  if (!std::has_single_bit(bytesPerSector) || bytesPerSector < kMinSectorSize || bytesPerSector > kMaxSectorSize)
    fail(fmt::sprintf("bytes per sector %d is not a sector size (512, 1024, 2048 or 4096).", bytesPerSector));
  if (!std::has_single_bit(sectorsPerCluster))
    fail(fmt::sprintf("sectors per cluster %d is not a power of two.", sectorsPerCluster));
  // With no source the size counts as 0, and the data-offset check below then fails.
  const uint64_t sourceSize = Source ? Source->Size() : 0;
  const std::string what = Source ? SourceKindWord(*Source) : "image";
  if (SectorSizeContradictsSource(totalSectors, bytesPerSector, sourceSize))
    fail(fmt::sprintf("bytes per sector %d does not match the %s's size (%d bytes: the volume's %d sectors fit it "
                      "only as 512-byte sectors).",
                      bytesPerSector, what, sourceSize, totalSectors));
  const uint64_t metaSectors = reservedSectors + uint64_t{numberOfFats} * sectorsPerFat;
  if (totalSectors > metaSectors) {
    // A FAT sized for many times the clusters the volume holds: clusters or sectors are given too large.
    const uint64_t clusters = (totalSectors - metaSectors) / sectorsPerCluster;
    // The FAT sectors needed for every cluster plus the two reserved entries, rounded up. For
    // 100000 clusters at 512 bytes that is 400008 / 512, or 782 sectors, so a FAT above 1565
    // sectors is rejected.
    const uint64_t neededFatSectors = ((clusters + 2) * 4 + bytesPerSector - 1) / bytesPerSector;
    if (sectorsPerFat > 2 * neededFatSectors + 1)
      fail(fmt::sprintf("sectors per cluster %d and bytes per sector %d do not fit the volume: its %d clusters "
                        "need a FAT of %d sectors, not %d.",
                        sectorsPerCluster, bytesPerSector, clusters, neededFatSectors, sectorsPerFat));
  }
  const uint64_t dataOffset = metaSectors * bytesPerSector;
  // Besides the check itself, this keeps the unsigned subtraction on the next test from wrapping.
  if (dataOffset >= sourceSize)
    fail(fmt::sprintf("the reserved sectors (%d) and FATs (%d of %d sectors) end at byte %d, beyond the end of the "
                      "source (%d bytes).",
                      reservedSectors, numberOfFats, sectorsPerFat, dataOffset, sourceSize));
  const uint64_t clusterSize = uint64_t{bytesPerSector} * sectorsPerCluster;
  // The root must be one of the whole clusters after the data offset. rootCluster is at least 2
  // here, so the subtraction does not wrap. With a 1 MiB source, a 64 KiB data offset and
  // 4096-byte clusters, clusters 2 to 241 pass.
  if (rootCluster - 2 >= (sourceSize - dataOffset) / clusterSize)
    fail(fmt::sprintf("the root folder's cluster %d lies beyond the end of the source (%d bytes).", LogNumber(rootCluster),
                      sourceSize));
}

bool TFat32ScanContext::ReadVolumeBytes(int64_t offset, int32_t length, std::vector<uint8_t>& bytes) const {
  bytes.clear();
  if (length <= 0) return true;
  if (!Source || offset < 0) return false;
  // Before the geometry is read, reads use 512-byte sectors.
  int64_t sector = BytesPerSector != 0 ? BytesPerSector : 512;
  // Widens the request to whole sectors. With offset 1000, length 4 and 512-byte sectors: start
  // 512, lead 488, need 492, total 512. Bytes 488 to 491 of that read are returned.
  int64_t start = offset / sector * sector;
  int64_t lead = offset - start;
  int64_t need = lead + length;
  int64_t total = (need + sector - 1) / sector * sector;
  std::vector<uint8_t> buffer(static_cast<size_t>(total));
  int64_t got = Source->ReadSomeAt(static_cast<uint64_t>(start), buffer.data(), buffer.size());
  // A short read yields false with bytes left empty.
  if (got < need) return false;
  bytes.assign(buffer.begin() + lead, buffer.begin() + need);
  return true;
}

int64_t TFat32ScanContext::ClusterOffset(uint32_t cluster) const {
  // Cluster 2 is the first data cluster and lies at DataOffset itself.
  return DataOffset + (static_cast<int64_t>(cluster) - 2) * static_cast<int64_t>(ClusterSize);
}

uint32_t TFat32ScanContext::ReadFatEntry(uint32_t cluster) const {
  std::vector<uint8_t> word;
  // An unreadable entry reads as 0, which callers treat as free or as the chain's end.
  if (!ReadVolumeBytes(FatOffset + 4 * static_cast<int64_t>(cluster), 4, word)) return 0;
  return ReadLE32(word, 0) & kFatEntryMask;
}

bool TFat32ScanContext::IsClusterAllocated(uint32_t cluster) const {
  // An entry of 0 means free. Numbers below 2 and from the bad-cluster value up are not data
  // clusters.
  return cluster >= 2 && cluster < kFatBadCluster && ReadFatEntry(cluster) != 0;
}

bool TFat32ScanContext::ReadClusterChain(uint32_t startCluster, int64_t sizeHint, TClusterData& out) const {
  out = {};
  // A start cluster that is no longer allocated fails here, which lets ReadDirectoryData try the
  // deleted-folder reading instead.
  if (startCluster < 2 || !IsClusterAllocated(startCluster)) return false;
  // The cap ends chains that loop, and with a size hint also ends the read at the file's size.
  int64_t cap = MaxDirectoryClusters(ClusterSize);
  if (sizeHint > 0) cap = std::min(cap, ClusterCount(sizeHint, ClusterSize));
  uint32_t cur = startCluster;
  std::vector<uint8_t> cluster;
  for (int64_t count = 0; cur >= 2 && cur < kFatBadCluster && count < cap; ++count) {
    // One unreadable cluster discards the whole chain.
    if (!ReadVolumeBytes(ClusterOffset(cur), static_cast<int32_t>(ClusterSize), cluster)) {
      out = {};
      return false;
    }
    out.Data.insert(out.Data.end(), cluster.begin(), cluster.end());
    out.Clusters.push_back(cur);
    cur = ReadFatEntry(cur);
    if (cur == 0) break;
  }
  // Trims the last cluster to the hint: two 4096-byte clusters for a 5000-byte hint keep 5000
  // bytes.
  if (sizeHint > 0 && sizeHint < static_cast<int64_t>(out.Data.size())) out.Data.resize(static_cast<size_t>(sizeHint));
  return !out.Data.empty();
}

bool TFat32ScanContext::ReadContiguousClusters(uint32_t startCluster, int64_t sizeHint, TClusterData& out) const {
  out = {};
  if (startCluster < 2) return false;
  // No hint reads one cluster; a 200000-byte hint at 4096 bytes would need 49 clusters and is
  // clamped to 32.
  int64_t n = sizeHint > 0 ? ClusterCount(sizeHint, ClusterSize) : 1;
  n = std::clamp<int64_t>(n, 1, kMaxContiguousClusters);
  std::vector<uint8_t> cluster;
  for (int64_t k = 0; k < n; ++k) {
    uint64_t number = static_cast<uint64_t>(startCluster) + static_cast<uint64_t>(k);
    // Stops before the cluster number would pass 32 bits.
    if (number > UINT32_MAX) break;
    uint32_t cur = static_cast<uint32_t>(number);
    // Unlike the chain read, a failed cluster keeps what was read before it.
    if (!ReadVolumeBytes(ClusterOffset(cur), static_cast<int32_t>(ClusterSize), cluster)) break;
    out.Data.insert(out.Data.end(), cluster.begin(), cluster.end());
    out.Clusters.push_back(cur);
  }
  if (sizeHint > 0 && sizeHint < static_cast<int64_t>(out.Data.size())) out.Data.resize(static_cast<size_t>(sizeHint));
  return !out.Data.empty();
}

bool TFat32ScanContext::ReadDeletedDirectory(uint32_t startCluster, int64_t sizeHint, TClusterData& out) const {
  // A hint of 0 reads only the first cluster.
  if (!ReadContiguousClusters(startCluster, 0, out)) return false;
  // A first cluster without its folder dot entries is returned alone and not extended.
  if (!HasFolderDotEntries(out.Data, startCluster, EndCluster)) return true;
  int64_t cap = MaxDirectoryClusters(ClusterSize);
  if (sizeHint > 0) cap = std::min(cap, ClusterCount(sizeHint, ClusterSize));
  // Further clusters are taken only while the last one added has not reported Ends.
  bool ends = CheckDirectoryCluster(out.Data, EndCluster).Ends;
  std::vector<uint8_t> cluster;
  for (int64_t k = 1; k < cap && !ends; ++k) {
    uint64_t next = static_cast<uint64_t>(startCluster) + static_cast<uint64_t>(k);
    // Stops at the volume's end, at a cluster some live file holds, and at a cluster already read
    // as directory data.
    if (next >= EndCluster || IsClusterAllocated(static_cast<uint32_t>(next)) ||
        WalkedClusters.count(static_cast<uint32_t>(next)) != 0)
      break;
    if (!ReadVolumeBytes(ClusterOffset(static_cast<uint32_t>(next)), static_cast<int32_t>(ClusterSize), cluster)) break;
    TDirClusterCheck check = CheckDirectoryCluster(cluster, EndCluster);
    // A cluster that begins with its own "." entry is the first cluster of another folder.
    if (!check.Valid || check.Entries == 0 || HasFolderDotEntries(cluster, static_cast<uint32_t>(next), EndCluster))
      break;
    out.Data.insert(out.Data.end(), cluster.begin(), cluster.end());
    out.Clusters.push_back(static_cast<uint32_t>(next));
    ends = check.Ends;
  }
  if (sizeHint > 0 && sizeHint < static_cast<int64_t>(out.Data.size())) out.Data.resize(static_cast<size_t>(sizeHint));
  // Succeeds even when only the first cluster was found.
  return true;
}

bool TFat32ScanContext::ReadDirectoryData(uint32_t startCluster, int64_t sizeHint, bool deleted,
                                          TClusterData& out) const {
  if (ReadClusterChain(startCluster, sizeHint, out)) {
    Log(fmt::sprintf("FAT32 DBG dir read chain: start=%d size=%d bytes_read=%d deleted=%s", LogNumber(startCluster), sizeHint,
                     out.Data.size(), BoolText(deleted)));
    return true;
  }
  Log(fmt::sprintf("FAT32 DBG dir read chain failed: start=%d size=%d deleted=%s allocated=%s", LogNumber(startCluster),
                   sizeHint, BoolText(deleted), BoolText(IsClusterAllocated(startCluster))));
  // A live directory whose chain cannot be read is not guessed at.
  if (!deleted) return false;
  if (ReadDeletedDirectory(startCluster, sizeHint, out)) {
    Log(fmt::sprintf("FAT32 DBG deleted dir fallback: start=%d size=%d bytes_read=%d", LogNumber(startCluster), sizeHint,
                     out.Data.size()));
    return true;
  }
  Log(fmt::sprintf("FAT32 DBG deleted dir fallback failed: start=%d size=%d", LogNumber(startCluster), sizeHint));
  return false;
}

}  // namespace vantrel

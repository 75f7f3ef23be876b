/*
 * Recognises NTFS, FAT32 and exFAT boot sectors and turns each into a TBootSectorInfo measured in
 * bytes. Each parser checks the signature and the format's name or jump byte, rejects sector and
 * cluster sizes the format does not allow, and checks that its metadata lies inside the volume.
 * Only then does it reset `out` and fill it, so a rejected sector leaves `out` untouched.
 * ParseBootSector tries NTFS, then FAT32, then exFAT, and the first parser that accepts wins. The
 * exFAT checksum functions check a boot region that is read separately.
 */
#include "deep/boot_sector.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>

#include "scan/fat_boot_sector.h"

namespace vantrel {

namespace {

constexpr size_t kSectorBytes = 512;
constexpr int kSignature = 0x1FE;  // 16-bit: 0xAA55

// NTFS boot sector.
constexpr int kNtfsOemId = 3;  // "NTFS    "
constexpr int kNtfsBytesPerSector = 0x0B;
constexpr int kNtfsSectorsPerCluster = 0x0D;
constexpr int kNtfsReservedSectors = 0x0E;  // 16-bit, always 0
constexpr int kNtfsTotalSectors = 0x28;
constexpr int kNtfsMftLcn = 0x30;
constexpr int kNtfsMftMirrorLcn = 0x38;
constexpr int kNtfsClustersPerRecord = 0x40;

// exFAT boot sector.
constexpr int kExfatName = 3;  // "EXFAT   "
constexpr int kExfatZeroStart = 0x0B;
constexpr int kExfatZeroEnd = 0x40;
constexpr int kExfatVolumeLength = 0x48;
constexpr int kExfatFatOffset = 0x50;
constexpr int kExfatFatLength = 0x54;
constexpr int kExfatClusterHeapOffset = 0x58;
constexpr int kExfatClusterCount = 0x5C;
constexpr int kExfatRootCluster = 0x60;
constexpr int kExfatVolumeFlags = 0x6A;
constexpr int kExfatPercentInUse = 0x70;
constexpr int kExfatBytesPerSectorShift = 0x6C;
constexpr int kExfatSectorsPerClusterShift = 0x6D;
constexpr int kExfatNumberOfFats = 0x6E;
// The backup boot region follows the main one, which is twelve sectors long.
constexpr uint64_t kExfatBootRegionSectors = 12;
constexpr uint64_t kExfatChecksummedSectors = 11;


// Reads the two bytes at 0x1FE as little-endian.
bool HasBootSignature(TBytes sector) { return ReadLE16(sector, kSignature) == 0xAA55; }

bool HasText(TBytes sector, int pos, const char* text) {
  const size_t length = std::strlen(text);
  // Compares only where FitsAt accepts `length` bytes at `pos`, so a short sector gives false
  // rather than a read past its end.
  return FitsAt(sector, pos, static_cast<int64_t>(length)) && std::memcmp(sector.data() + pos, text, length) == 0;
}

// a * b when it fits in 64 bits.
bool Multiply(uint64_t a, uint64_t b, uint64_t& out) {
  // The check before multiplying keeps the product from wrapping. For example, with a = 2^40 and b
  // = 2^30, b exceeds UINT64_MAX / a = 2^24 - 1, so the result is false.
  if (a != 0 && b > UINT64_MAX / a) return false;
  out = a * b;
  return true;
}

std::string TrimmedLabel(std::string_view stored) {
  std::string label;
  // Bytes outside printable ASCII become '_'.
  for (const unsigned char c : stored) label += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '_';
  // When the label is all blanks, find_last_not_of gives npos, npos + 1 wraps to 0, and the whole
  // label is erased.
  label.erase(label.find_last_not_of(' ') + 1);
  // The text "NO NAME" counts as having no label.
  return label == "NO NAME" ? std::string() : label;
}

}  // namespace

const char* VolumeKindText(TVolumeKind kind) {
  switch (kind) {
    case TVolumeKind::Ntfs: return "NTFS";
    case TVolumeKind::Fat32: return "FAT32";
    case TVolumeKind::Exfat: return "exFAT";
  }
  // Reached only for a value outside the three enumerators.
  return "";
}

bool ParseNtfsBootSector(TBytes sector, TBootSectorInfo& out) {
  if (sector.size() < kSectorBytes || !HasText(sector, kNtfsOemId, "NTFS    ") || !HasBootSignature(sector))
    return false;
  const uint32_t bps = ReadLE16(sector, kNtfsBytesPerSector);
  if (bps < 256 || bps > 4096 || !std::has_single_bit(bps)) return false;
  const uint8_t spcByte = ReadU8(sector, kNtfsSectorsPerCluster);
  // A byte of 0xF4 or more stands for a power of two with shift 256 - byte, so 0xF4 gives 1 << 12
  // = 4096 sectors. Smaller bytes are the count itself, and zero fails the single-bit check below.
  const uint64_t spc = spcByte >= 0xF4 ? uint64_t{1} << (256 - spcByte) : spcByte;
  // A cluster is capped at 2 MiB, so 512-byte sectors allow at most 4096 per cluster.
  if (!std::has_single_bit(spc) || bps * spc > (uint64_t{2} << 20)) return false;
  if (ReadLE16(sector, kNtfsReservedSectors) != 0) return false;
  const uint64_t clusterSize = bps * spc;
  const uint64_t totalSectors = ReadLE64(sector, kNtfsTotalSectors);
  uint64_t volumeBytes = 0;
  if (totalSectors == 0 || !Multiply(totalSectors, bps, volumeBytes)) return false;
  // A negative byte gives the record size as two to the power of its magnitude, so -10 gives 1024.
  // A positive byte counts whole clusters. Bytes below -31 are rejected before shifting.
  const int8_t recordByte = static_cast<int8_t>(ReadU8(sector, kNtfsClustersPerRecord));
  uint64_t recordSize = 0;
  if (recordByte < 0) {
    if (recordByte < -31) return false;
    recordSize = uint64_t{1} << -recordByte;
  } else {
    recordSize = static_cast<uint64_t>(recordByte) * clusterSize;
  }
  if (recordSize < 256 || recordSize > 65536 || !std::has_single_bit(recordSize)) return false;
  // Only whole clusters are counted; sectors left over at the end are not.
  const uint64_t clusterCount = totalSectors / spc;
  const uint64_t mftLcn = ReadLE64(sector, kNtfsMftLcn);
  const uint64_t mirrorLcn = ReadLE64(sector, kNtfsMftMirrorLcn);
  // The MFT and its mirror must both start at cluster 1 or later, inside the counted clusters. The
  // MFT's first record must also end within the volume.
  if (mftLcn == 0 || mftLcn >= clusterCount || mirrorLcn == 0 || mirrorLcn >= clusterCount) return false;
  if (mftLcn * clusterSize + recordSize > volumeBytes) return false;
  out = {};
  out.Kind = TVolumeKind::Ntfs;
  out.BytesPerSector = bps;
  out.ClusterSize = static_cast<uint32_t>(clusterSize);
  out.VolumeBytes = volumeBytes + bps;  // the backup boot sector lies just past the file system
  out.MetadataOffset = mftLcn * clusterSize;
  out.ClusterCount = clusterCount;
  out.RecordSize = static_cast<uint32_t>(recordSize);
  out.BackupOffset = volumeBytes;
  return true;
}

bool ParseFat32BootSector(TBytes sector, TBootSectorInfo& out) {
  if (sector.size() < kSectorBytes || !HasBootSignature(sector)) return false;
  const TFatBootSector boot = ReadFatBootSector(sector);
  // The first byte must be one of the two jump opcodes.
  if (boot.Jump != 0xEB && boot.Jump != 0xE9) return false;
  const uint32_t bps = boot.BytesPerSector;
  const uint32_t spc = boot.SectorsPerCluster;
  if (bps < 512 || bps > 4096 || !std::has_single_bit(bps) || !std::has_single_bit(spc)) return false;
  const uint64_t reserved = boot.ReservedSectors;
  const uint64_t fats = boot.NumberOfFats;
  // Besides one or two FATs and some reserved sectors, the media byte must be 0xF0 or at least
  // 0xF8.
  if (reserved == 0 || fats < 1 || fats > 2 || (boot.Media != 0xF0 && boot.Media < 0xF8)) return false;
  // These fields must be zero on FAT32, which is what sets this sector apart from a FAT12 or FAT16
  // one.
  if (boot.RootEntries != 0 || boot.TotalSectors16 != 0 || boot.SectorsPerFat16 != 0) return false;
  const uint64_t total = boot.TotalSectors32;
  const uint64_t fatSize = boot.SectorsPerFat32;
  const uint64_t rootCluster = boot.RootCluster;
  if (total == 0 || fatSize == 0 || rootCluster < 2) return false;
  const uint64_t dataStart = reserved + fats * fatSize;
  if (dataStart >= total) return false;
  // Example: 32 reserved sectors, two FATs of 1000 sectors and 1,000,000 sectors in all give
  // dataStart 2032. At 8 sectors per cluster that is 124,746 clusters. The FAT holds 1000 × 512 /
  // 4 = 128,000 entries, enough for them and the two reserved ones.
  const uint64_t clusterCount = (total - dataStart) / spc;
  // Every cluster needs its FAT entry, and the root folder must be one of them.
  if (clusterCount == 0 || fatSize * bps / 4 < clusterCount + 2 || rootCluster >= clusterCount + 2) return false;
  out = {};
  out.Kind = TVolumeKind::Fat32;
  out.BytesPerSector = bps;
  out.ClusterSize = bps * spc;
  out.VolumeBytes = total * bps;
  out.MetadataOffset = reserved * bps;
  out.DataOffset = dataStart * bps;
  out.ClusterCount = clusterCount;
  const uint16_t backup = boot.BackupBootSector;
  // A backup is kept only when it names a sector inside the reserved area. A value of 0 or 0xFFFF
  // gives offset 0.
  out.BackupOffset = backup != 0 && backup != 0xFFFF && backup < reserved ? uint64_t{backup} * bps : 0;
  // When the extended signature is present, the type text must read FAT32 and the label is taken.
  // Without the signature the label stays empty.
  if (boot.ExtendedSignature == 0x29) {
    if (boot.Fat32TypeText != "FAT32   ") return false;
    out.Label = TrimmedLabel(boot.Label);
  }
  return true;
}

bool ParseExfatBootSector(TBytes sector, TBootSectorInfo& out) {
  if (sector.size() < kSectorBytes || !HasText(sector, kExfatName, "EXFAT   ") || !HasBootSignature(sector))
    return false;
  // Bytes 0x0B through 0x3F must all be zero.
  for (int i = kExfatZeroStart; i < kExfatZeroEnd; ++i)
    if (sector[static_cast<size_t>(i)] != 0) return false;
  const unsigned bpsShift = ReadU8(sector, kExfatBytesPerSectorShift);
  const unsigned spcShift = ReadU8(sector, kExfatSectorsPerClusterShift);
  // A sector must be 512 to 4096 bytes (shift 9 to 12). The combined shift of at most 25 keeps a
  // cluster at or below 32 MiB.
  if (bpsShift < 9 || bpsShift > 12 || spcShift > 25 - bpsShift) return false;
  const uint64_t fats = ReadU8(sector, kExfatNumberOfFats);
  if (fats < 1 || fats > 2) return false;
  const uint64_t bps = uint64_t{1} << bpsShift;
  const uint64_t sectors = ReadLE64(sector, kExfatVolumeLength);
  const uint64_t fatOffset = ReadLE32(sector, kExfatFatOffset);
  const uint64_t fatLength = ReadLE32(sector, kExfatFatLength);
  const uint64_t heapOffset = ReadLE32(sector, kExfatClusterHeapOffset);
  const uint64_t clusterCount = ReadLE32(sector, kExfatClusterCount);
  const uint64_t rootCluster = ReadLE32(sector, kExfatRootCluster);
  uint64_t volumeBytes = 0;
  if (sectors == 0 || !Multiply(sectors, bps, volumeBytes)) return false;
  // The FAT must start past both boot regions, 24 sectors in all, and every FAT must end before
  // the cluster heap.
  if (fatOffset < 2 * kExfatBootRegionSectors || fatLength == 0 || fatOffset + fats * fatLength > heapOffset)
    return false;
  if (heapOffset >= sectors || clusterCount == 0 || rootCluster < 2 || rootCluster >= clusterCount + 2) return false;
  // The heap must hold every counted cluster, and the FAT needs an entry for each cluster plus the
  // two reserved ones.
  if (((sectors - heapOffset) >> spcShift) < clusterCount || fatLength * bps / 4 < clusterCount + 2) return false;
  out = {};
  out.Kind = TVolumeKind::Exfat;
  out.BytesPerSector = static_cast<uint32_t>(bps);
  out.ClusterSize = static_cast<uint32_t>(bps << spcShift);
  out.VolumeBytes = volumeBytes;
  out.MetadataOffset = fatOffset * bps;
  out.DataOffset = heapOffset * bps;
  out.ClusterCount = clusterCount;
  out.RootCluster = static_cast<uint32_t>(rootCluster);
  // The backup region starts right after the twelve-sector main region, so 512-byte sectors put it
  // at 6144.
  out.BackupOffset = kExfatBootRegionSectors * bps;
  return true;
}

bool ParseBootSector(TBytes sector, TBootSectorInfo& out) {
  // The order matters when more than one parser could accept: the first that does fills `out`.
  return ParseNtfsBootSector(sector, out) || ParseFat32BootSector(sector, out) || ParseExfatBootSector(sector, out);
}

uint32_t ExfatBootChecksum(TBytes region, uint32_t bytesPerSector) {
  // Only the first eleven sectors are summed, or less when the region is shorter.
  const size_t length = std::min<size_t>(region.size(), kExfatChecksummedSectors * bytesPerSector);
  uint32_t checksum = 0;
  for (size_t i = 0; i < length; ++i) {
    // The volume flags and the percentage in use change while the volume is used.
    if (i == kExfatVolumeFlags || i == kExfatVolumeFlags + 1 || i == kExfatPercentInUse) continue;
    // Rotates the sum right by one bit, then adds the byte. A checksum of 1 and a byte of 5 give
    // 0x80000000 + 0 + 5 = 0x80000005.
    checksum = ((checksum & 1) ? 0x80000000u : 0u) + (checksum >> 1) + region[i];
  }
  return checksum;
}

bool ExfatChecksumMatches(TBytes region, uint32_t bytesPerSector) {
  // All twelve sectors must be present, or the twelfth could not be read.
  if (bytesPerSector < 512 || region.size() < kExfatBootRegionSectors * bytesPerSector) return false;
  const uint32_t checksum = ExfatBootChecksum(region, bytesPerSector);
  const size_t start = kExfatChecksummedSectors * bytesPerSector;
  // Every 4-byte word of the twelfth sector must equal the checksum: 128 words for 512-byte
  // sectors.
  for (size_t pos = start; pos < start + bytesPerSector; pos += 4)
    if (ReadLE32(region, static_cast<int64_t>(pos)) != checksum) return false;
  return true;
}

}  // namespace vantrel

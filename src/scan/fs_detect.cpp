/*
 * Identifies a volume's file system from its first 512 bytes. An "NTFS" OEM ID is tested first;
 * otherwise a sector with the 0xAA55 signature counts as FAT32 by its layout and cluster count or
 * by its type text. DetectFileSystem opens the source, reads that sector and hands it to
 * DetectFileSystemFromBootSector.
 */
#include "scan/fs_detect.h"

#include <algorithm>
#include <array>

#include "scan/fat_boot_sector.h"
#include "scan/scan_source.h"
#include "scan/text.h"
#include "source/container.h"

namespace vantrel {

namespace {

constexpr size_t kBootSectorSize = 512;
constexpr size_t kOemIdOffset = 3;
// 0xFFF5 is 65525: a FAT32-shaped volume with at least this many data clusters is FAT32 whatever
// its type text says.
constexpr uint64_t kMinFat32Clusters = 0xFFF5;

}  // namespace

TFileSystemKind DetectFileSystemFromBootSector(const uint8_t* bytes, size_t size) {
  const TBytes sector(bytes, std::min(size, kBootSectorSize));
  const auto typeIs = [](std::string_view text, const char* type) { return EqualsIgnoreAsciiCase(TrimControl(text), type); };
  const std::string_view raw(reinterpret_cast<const char*>(sector.data()), sector.size());
  // The OEM ID is compared through TrimControl, ignoring ASCII case, before the 0xAA55 check, so
  // NTFS needs no signature.
  if (typeIs(raw.substr(std::min(raw.size(), kOemIdOffset), 8), "NTFS")) return fsNtfs;
  const TFatBootSector boot = ReadFatBootSector(sector);
  if (boot.Signature != 0xAA55) return fsNone;
  if (boot.BytesPerSector == 0 || boot.SectorsPerCluster == 0) return fsNone;

  const bool fat32Type = typeIs(boot.Fat32TypeText, "FAT32");
  const uint32_t fatSectors = boot.SectorsPerFat32;
  // The FAT32 layout: no fixed root folder, no 16-bit FAT size, a nonzero 32-bit one and a root
  // cluster of 2 or more.
  if (boot.RootEntries == 0 && boot.SectorsPerFat16 == 0 && fatSectors > 0 && boot.RootCluster >= 2) {
    const uint32_t total = static_cast<uint32_t>(boot.TotalSectors());
    // The sum wraps in 32 bits and the difference in 64, so a FAT larger than the volume counts as huge.
    const uint32_t metaSectors = static_cast<uint32_t>(boot.ReservedSectors + uint32_t{boot.NumberOfFats} * fatSectors);
    // For 1000 total sectors against 1200 reserved and FAT sectors, the difference wraps to nearly
    // 2^64 and the cluster count passes the threshold.
    const uint64_t dataSectors = static_cast<uint64_t>(total) - static_cast<uint64_t>(metaSectors);
    const uint64_t clusters = dataSectors / boot.SectorsPerCluster;
    if (clusters >= kMinFat32Clusters || fat32Type) return fsFat32;
  }
  // Outside that layout, "FAT32" in either type-text slot still decides.
  if (typeIs(boot.Fat16TypeText, "FAT32") || fat32Type) return fsFat32;
  return fsNone;
}

TFileSystemKind DetectFileSystem(const std::string& sourcePath, const TSourceWindow& window) {
  // A source that cannot be opened is an error, never "no file system": a disk this user may not
  // read must say so.
  std::unique_ptr<TScanSource> source = OpenScanSource(sourcePath, window);
  std::array<uint8_t, kBootSectorSize> sector{};
  // Once the source is open, a failed read of the first sector means no file system rather than an
  // error.
  if (!source->ReadAt(0, sector.data(), sector.size())) return fsNone;
  return DetectFileSystemFromBootSector(sector.data(), sector.size());
}

std::string FileSystemKindText(TFileSystemKind kind) {
  switch (kind) {
    case fsNtfs:
      return "NTFS";
    case fsFat32:
      return "FAT32";
    case fsExfat:
      return "exFAT";
    default:
      return "";
  }
}

}  // namespace vantrel

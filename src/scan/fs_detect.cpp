#include "scan/fs_detect.h"

#include <array>

#include "scan/scan_source.h"
#include "scan/text.h"
#include "source/container.h"

namespace vantrel {

namespace {

constexpr size_t kBootSectorSize = 512;

// Boot sector fields the detection looks at.
constexpr size_t kOemIdOffset = 3;
constexpr size_t kBytesPerSectorOffset = 11;
constexpr size_t kSectorsPerClusterOffset = 13;
constexpr size_t kReservedSectorsOffset = 14;
constexpr size_t kNumberOfFatsOffset = 16;
constexpr size_t kRootEntriesOffset = 17;
constexpr size_t kTotalSectors16Offset = 19;
constexpr size_t kSectorsPerFat16Offset = 22;
constexpr size_t kTotalSectors32Offset = 32;
constexpr size_t kSectorsPerFat32Offset = 36;
constexpr size_t kRootClusterOffset = 44;
constexpr size_t kFat16TypeOffset = 54;
constexpr size_t kFat32TypeOffset = 82;
constexpr size_t kSignatureOffset = 510;
constexpr uint64_t kMinFat32Clusters = 0xFFF5;

class TBootSector {
 public:
  TBootSector(const uint8_t* bytes, size_t size) : FBytes(bytes), FSize(size < kBootSectorSize ? size : kBootSectorSize) {}

  uint8_t U8(size_t offset) const { return offset < FSize ? FBytes[offset] : 0; }
  uint16_t U16(size_t offset) const {
    if (offset + 2 > FSize) return 0;
    return static_cast<uint16_t>(FBytes[offset] | (FBytes[offset + 1] << 8));
  }
  uint32_t U32(size_t offset) const {
    if (offset + 4 > FSize) return 0;
    return static_cast<uint32_t>(FBytes[offset]) | (static_cast<uint32_t>(FBytes[offset + 1]) << 8) |
           (static_cast<uint32_t>(FBytes[offset + 2]) << 16) | (static_cast<uint32_t>(FBytes[offset + 3]) << 24);
  }
  // Eight bytes as text, trimmed.
  std::string Text8(size_t offset) const {
    if (offset >= FSize) return "";
    size_t length = FSize - offset < 8 ? FSize - offset : 8;
    return TrimControl(std::string_view(reinterpret_cast<const char*>(FBytes + offset), length));
  }

 private:
  const uint8_t* FBytes;
  size_t FSize;
};

}  // namespace

TFileSystemKind DetectFileSystemFromBootSector(const uint8_t* bytes, size_t size) {
  TBootSector boot(bytes, size);
  if (EqualsIgnoreAsciiCase(boot.Text8(kOemIdOffset), "NTFS")) return fsNtfs;
  if (boot.U16(kSignatureOffset) != 0xAA55) return fsNone;
  if (boot.U16(kBytesPerSectorOffset) == 0 || boot.U8(kSectorsPerClusterOffset) == 0) return fsNone;

  bool fat32Type = EqualsIgnoreAsciiCase(boot.Text8(kFat32TypeOffset), "FAT32");
  uint32_t fatSectors = boot.U32(kSectorsPerFat32Offset);
  if (boot.U16(kRootEntriesOffset) == 0 && boot.U16(kSectorsPerFat16Offset) == 0 && fatSectors > 0 &&
      boot.U32(kRootClusterOffset) >= 2) {
    uint32_t total = boot.U16(kTotalSectors16Offset);
    if (total == 0) total = boot.U32(kTotalSectors32Offset);
    // The sum wraps in 32 bits and the difference in 64, so a FAT larger than the volume counts as huge.
    uint32_t metaSectors = static_cast<uint32_t>(boot.U16(kReservedSectorsOffset) +
                                                 static_cast<uint32_t>(boot.U8(kNumberOfFatsOffset)) * fatSectors);
    uint64_t dataSectors = static_cast<uint64_t>(total) - static_cast<uint64_t>(metaSectors);
    uint64_t clusters = dataSectors / boot.U8(kSectorsPerClusterOffset);
    if (clusters >= kMinFat32Clusters || fat32Type) return fsFat32;
  }
  if (EqualsIgnoreAsciiCase(boot.Text8(kFat16TypeOffset), "FAT32") || fat32Type) return fsFat32;
  return fsNone;
}

TFileSystemKind DetectFileSystem(const std::string& sourcePath, const TSourceWindow& window) {
  // A source that cannot be opened is an error, never "no file system": a disk this user may not
  // read must say so.
  std::unique_ptr<TScanSource> source = OpenScanSource(sourcePath, window);
  std::array<uint8_t, kBootSectorSize> sector{};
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

/*
 * Copies the fields of a FAT boot sector from their fixed offsets into a TFatBootSector, without
 * judging their values.
 */
#include "scan/fat_boot_sector.h"

#include <algorithm>

namespace vantrel {

namespace {

constexpr size_t kBootSectorSize = 512;

std::string TextAt(TBytes sector, size_t pos, size_t length) {
  // A text field starting past the end reads as "", and one running past it keeps the bytes there
  // are: with 0x50 bytes, the label at 0x47 keeps 9 of its 11.
  if (pos >= sector.size()) return {};
  const TBytes text = sector.subspan(pos, std::min(length, sector.size() - pos));
  return std::string(text.begin(), text.end());
}

}  // namespace

TFatBootSector ReadFatBootSector(TBytes sector) {
  // Clipped to 512 bytes, so nothing past the first sector is read even from a larger buffer.
  sector = sector.first(std::min(sector.size(), kBootSectorSize));
  TFatBootSector boot;
  boot.Jump = ReadU8(sector, 0x00);
  boot.BytesPerSector = ReadLE16(sector, 0x0B);
  boot.SectorsPerCluster = ReadU8(sector, 0x0D);
  boot.ReservedSectors = ReadLE16(sector, 0x0E);
  boot.NumberOfFats = ReadU8(sector, 0x10);
  boot.RootEntries = ReadLE16(sector, 0x11);
  boot.TotalSectors16 = ReadLE16(sector, 0x13);
  boot.Media = ReadU8(sector, 0x15);
  boot.SectorsPerFat16 = ReadLE16(sector, 0x16);
  boot.TotalSectors32 = ReadLE32(sector, 0x20);
  boot.SectorsPerFat32 = ReadLE32(sector, 0x24);
  boot.RootCluster = ReadLE32(sector, 0x2C);
  boot.BackupBootSector = ReadLE16(sector, 0x32);
  boot.Fat16TypeText = TextAt(sector, 0x36, 8);
  boot.ExtendedSignature = ReadU8(sector, 0x42);
  boot.Label = TextAt(sector, 0x47, 11);
  boot.Fat32TypeText = TextAt(sector, 0x52, 8);
  boot.Signature = ReadLE16(sector, 0x1FE);
  return boot;
}

}  // namespace vantrel

#pragma once
#include <cstdint>
#include <string>

#include "scan/byte_reader.h"

namespace vantrel {

// The fields of a FAT boot sector as stored, one read for every part of the program that looks at
// one: detection, the FAT32 engine and the deep scan's volume search. Each judges them by its own
// rules; a field reaching past the bytes reads as 0 (a text field as what there is of it).
struct TFatBootSector {
  uint8_t Jump = 0;
  uint16_t BytesPerSector = 0;
  uint8_t SectorsPerCluster = 0;
  uint16_t ReservedSectors = 0;
  uint8_t NumberOfFats = 0;
  uint16_t RootEntries = 0;
  uint16_t TotalSectors16 = 0;
  uint8_t Media = 0;
  uint16_t SectorsPerFat16 = 0;
  uint32_t TotalSectors32 = 0;
  uint32_t SectorsPerFat32 = 0;
  uint32_t RootCluster = 0;
  uint16_t BackupBootSector = 0;
  uint8_t ExtendedSignature = 0;  // 0x29: the label and the type text that follow it are set
  std::string Label;              // 11 bytes, as stored
  std::string Fat16TypeText;      // 8 bytes where FAT12/16 keep their type text
  std::string Fat32TypeText;      // 8 bytes: "FAT32   "
  uint16_t Signature = 0;         // 0xAA55

  // The 16-bit count when set, else the 32-bit one.
  uint64_t TotalSectors() const { return TotalSectors16 != 0 ? TotalSectors16 : TotalSectors32; }
};

// Reads the fields from the first 512 bytes of `sector` (fewer when it is shorter).
TFatBootSector ReadFatBootSector(TBytes sector);

}  // namespace vantrel

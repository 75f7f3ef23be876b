#pragma once
#include <cstdint>
#include <string>

#include "scan/byte_reader.h"

namespace vantrel {

// The file systems a deep scan finds by their boot sectors.
enum class TVolumeKind : uint8_t { Ntfs, Fat32, Exfat };

// "NTFS", "FAT32", "exFAT".
const char* VolumeKindText(TVolumeKind kind);

// Whether a boot sector is the volume's first sector or a backup copy kept further in.
enum class TBootCopy : uint8_t { Main, Backup };

// What one boot sector says about its volume, in bytes. Offsets are from the volume's start.
struct TBootSectorInfo {
  TVolumeKind Kind = TVolumeKind::Ntfs;
  uint32_t BytesPerSector = 0;
  uint32_t ClusterSize = 0;
  uint64_t VolumeBytes = 0;     // as the boot sector gives it (NTFS: its backup sector included)
  uint64_t MetadataOffset = 0;  // NTFS: the MFT; FAT32 and exFAT: the first FAT
  uint64_t DataOffset = 0;      // FAT32 and exFAT: the first cluster; NTFS: 0
  uint64_t ClusterCount = 0;
  uint32_t RecordSize = 0;      // NTFS: bytes per MFT record
  uint32_t RootCluster = 0;     // exFAT: the root folder's first cluster
  uint64_t BackupOffset = 0;    // where this volume keeps its backup boot sector (FAT32, NTFS) or region (exFAT)
  std::string Label;            // FAT32: from the boot sector; NTFS: from $Volume (filled later)
};

// The checks of one sector's bytes (at least 512) for each kind: signature, a sector and cluster size
// the format allows, and metadata that lies inside the volume the sector describes. Never read past
// `sector`; false on anything inconsistent.
bool ParseNtfsBootSector(TBytes sector, TBootSectorInfo& out);
bool ParseFat32BootSector(TBytes sector, TBootSectorInfo& out);
bool ParseExfatBootSector(TBytes sector, TBootSectorInfo& out);

// Any of the three.
bool ParseBootSector(TBytes sector, TBootSectorInfo& out);

// The exFAT boot checksum over the first eleven sectors of a boot region (`region` holds at least
// 11 sectors of `bytesPerSector`), and whether the twelfth sector repeats it throughout.
uint32_t ExfatBootChecksum(TBytes region, uint32_t bytesPerSector);
bool ExfatChecksumMatches(TBytes region, uint32_t bytesPerSector);

}  // namespace vantrel

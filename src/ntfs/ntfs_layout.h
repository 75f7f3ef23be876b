#pragma once
#include <cstdint>
#include <string_view>

// Offsets and values of the NTFS on-disk structures this engine reads. All values are little-endian.
namespace vantrel::ntfs {

// Boot sector (the first 512 bytes of the volume).
inline constexpr int kBootSectorSize = 512;
inline constexpr int kBootOemId = 3;              // 4 bytes: "NTFS"
inline constexpr int kBootBytesPerSector = 11;    // 16-bit
inline constexpr int kBootSectorsPerCluster = 13; // 8-bit; 0xF4-0xFF: 2^(256-n)
inline constexpr int kBootTotalSectors = 40;      // 64-bit
inline constexpr int kBootMftLcn = 48;            // 64-bit
inline constexpr int kBootClustersPerRecord = 64; // signed 8-bit; negative: 2^|v| bytes
inline constexpr int kMinBytesPerSector = 256;
inline constexpr int kMaxBytesPerSector = 4096;
inline constexpr int kMaxClusterSize = 2 << 20;

// Update sequences protect 512-byte strides whatever the sector size.
inline constexpr int kUpdateSequenceStride = 512;

// FILE record header.
inline constexpr int kRecordUsaOffset = 4;        // 16-bit
inline constexpr int kRecordUsaCount = 6;         // 16-bit
inline constexpr int kRecordSequence = 16;        // 16-bit
inline constexpr int kRecordFirstAttribute = 20;  // 16-bit
inline constexpr int kRecordFlags = 22;           // 16-bit
inline constexpr int kRecordBaseReference = 32;   // 64-bit; 0 in a base record
inline constexpr uint16_t kRecordFlagInUse = 0x0001;
inline constexpr uint16_t kRecordFlagDirectory = 0x0002;
inline constexpr int kRecordMinimumForNames = 48;

// Attribute header (offsets from the start of the attribute).
inline constexpr int kAttrType = 0;               // 32-bit
inline constexpr int kAttrLength = 4;             // 32-bit
inline constexpr int kAttrNonResident = 8;        // 8-bit
inline constexpr int kAttrNameLength = 9;         // 8-bit, in UTF-16 units
inline constexpr int kAttrNameOffset = 10;        // 16-bit
inline constexpr int kAttrFlags = 12;             // 16-bit
inline constexpr int kAttrInstance = 14;          // 16-bit: the attribute's id within its file
inline constexpr int kAttrValueLength = 16;       // resident: 32-bit
inline constexpr int kAttrValueOffset = 20;       // resident: 16-bit
inline constexpr int kAttrLowestVcn = 16;         // non-resident: 64-bit
inline constexpr int kAttrRunListOffset = 32;     // non-resident: 16-bit
inline constexpr int kAttrDataSize = 48;          // non-resident: 64-bit
inline constexpr int kAttrInitializedSize = 56;   // non-resident: 64-bit
inline constexpr uint16_t kAttrFlagCompressed = 0x0001;
inline constexpr int kAttrMinimumLength = 24;
inline constexpr int kAttrNonResidentHeader = 64;

inline constexpr uint32_t kAttrStandardInformation = 0x10;
inline constexpr uint32_t kAttrAttributeList = 0x20;
inline constexpr uint32_t kAttrFileName = 0x30;
inline constexpr uint32_t kAttrData = 0x80;
inline constexpr uint32_t kAttrIndexRoot = 0x90;
inline constexpr uint32_t kAttrEnd = 0xFFFFFFFF;

// $ATTRIBUTE_LIST entry.
inline constexpr int kListEntryType = 0;          // 32-bit
inline constexpr int kListEntryLength = 4;        // 16-bit
inline constexpr int kListEntryNameLength = 6;    // 8-bit
inline constexpr int kListEntryLowestVcn = 8;     // 64-bit
inline constexpr int kListEntryReference = 16;    // 64-bit file reference
inline constexpr int kListEntryMinimumLength = 26;

// $STANDARD_INFORMATION value.
inline constexpr int kStdInfoModificationTime = 8;  // 64-bit FILETIME
inline constexpr int kStdInfoMinimumLength = 16;

// $FILE_NAME value.
inline constexpr int kFileNameParent = 0;         // 64-bit file reference
inline constexpr int kFileNameLength = 64;        // 8-bit, UTF-16 units
inline constexpr int kFileNameNamespace = 65;     // 8-bit
inline constexpr int kFileNameChars = 66;         // UTF-16LE name
inline constexpr int kFileNameMinimumLength = 66;
inline constexpr uint8_t kNamespacePosix = 0;
inline constexpr uint8_t kNamespaceWin32 = 1;
inline constexpr uint8_t kNamespaceDos = 2;
inline constexpr uint8_t kNamespaceWin32AndDos = 3;

// Well-known record numbers.
inline constexpr uint64_t kRecordMft = 0;
inline constexpr uint64_t kRecordRoot = 5;
inline constexpr uint64_t kRecordBitmap = 6;
// Records below this number belong to the file system itself.
inline constexpr uint64_t kRecordFirstUser = 16;
// The folder of the file system's later metadata files ($ObjId, $Quota, $Reparse, $UsnJrnl).
inline constexpr std::string_view kExtendFolder = "$Extend/";

}  // namespace vantrel::ntfs

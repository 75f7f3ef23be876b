/*
 * Reads sector 0 of a source and decides whether it holds an MBR, a protective MBR in front of a
 * GPT, or neither. ReadPartitionTable rejects volume boot sectors and bad status bytes, then hands
 * over to TryReadGpt (tried with 512- and then 4096-byte sectors) or to ReadMbr. Both add entries
 * through AddChecked, which drops any that fall outside the disk or overlap one already taken.
 * Each skip and each structural failure is recorded as a text in Problems rather than thrown.
 */
#include "scan/partition_table.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <set>

#include <fmt/format.h>

#include "scan/text.h"

namespace vantrel {

namespace {

constexpr size_t kMbrEntriesOffset = 446;
constexpr size_t kMbrEntrySize = 16;
constexpr uint8_t kMbrTypeGptProtective = 0xEE;
constexpr int kMaxLogicalPartitions = 128;
constexpr uint64_t kGptMaxEntries = 1024;

// Little-endian reads; the top byte is cast first so the shift into bit 31 is done on an unsigned
// value.
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint64_t Le64(const uint8_t* p) { return Le32(p) | (static_cast<uint64_t>(Le32(p + 4)) << 32); }

// Only these three types are followed as extended partitions.
bool IsExtendedType(uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

// A volume boot sector also ends in 0x55AA; these are the ones that must not be taken for an MBR.
bool LooksLikeVolumeBootSector(const uint8_t* s) {
  // Checks the OEM name at byte 3 and the FAT type strings at their two possible offsets.
  return std::memcmp(s + 3, "NTFS    ", 8) == 0 || std::memcmp(s + 3, "EXFAT   ", 8) == 0 ||
         std::memcmp(s + 54, "FAT", 3) == 0 || std::memcmp(s + 82, "FAT32", 5) == 0;
}

struct TRawMbrEntry {
  uint8_t Status;
  uint8_t Type;
  uint32_t Start;
  uint32_t Count;
};

TRawMbrEntry ReadMbrEntry(const uint8_t* sector, int index) {
  const uint8_t* e = sector + kMbrEntriesOffset + kMbrEntrySize * static_cast<size_t>(index);
  // Status comes from byte 0, type from byte 4, and the LBA start and sector count from bytes 8
  // and 12; the CHS fields are not read.
  return {e[0], e[4], Le32(e + 8), Le32(e + 12)};
}

std::string GuidText(const uint8_t* g) {
  // The first three GUID fields are little-endian; the last eight bytes are printed in stored
  // order.
  return fmt::format("{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}", Le32(g),
                     g[4] | (g[5] << 8), g[6] | (g[7] << 8), g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
}

// Adds a partition if it lies inside the disk and overlaps none taken before.
void AddChecked(TPartitionTable& table, TPartition p, uint64_t diskSectors) {
  // Sector 0 is refused because it holds the table itself. The size test uses subtraction so start
  // + count cannot overflow; e.g. on a 1000-sector disk, start 900 allows at most 100 sectors.
  if (p.SectorCount == 0 || p.StartSector == 0 || p.StartSector >= diskSectors ||
      p.SectorCount > diskSectors - p.StartSector) {
    table.Problems.push_back(fmt::format("Partition {} lies outside the disk (start sector {}, {} sectors); skipped.",
                                         p.Number, p.StartSector, p.SectorCount));
    return;
  }
  for (const TPartition& q : table.Partitions) {
    // Spans are half-open, so partitions that merely touch are both kept.
    if (p.StartSector < q.StartSector + q.SectorCount && q.StartSector < p.StartSector + p.SectorCount) {
      table.Problems.push_back(
          fmt::format("Partition {} overlaps partition {}; skipped.", p.Number, q.Number));
      return;
    }
  }
  table.Partitions.push_back(std::move(p));
}

bool TryReadGpt(TScanSource& source, uint32_t sectorSize, TPartitionTable& table) {
  std::vector<uint8_t> header(sectorSize);
  // The GPT header sits at LBA 1, so its byte offset is the sector size being tried.
  if (!source.ReadAt(sectorSize, header.data(), sectorSize)) return false;
  if (std::memcmp(header.data(), "EFI PART", 8) != 0) return false;
  table.Scheme = psGpt;
  table.SectorSize = sectorSize;
  const uint64_t diskSectors = source.Size() / sectorSize;

  uint32_t headerSize = Le32(&header[12]);
  if (headerSize < 92 || headerSize > sectorSize) {
    table.Problems.push_back("GPT header has an impossible size; the table is not used.");
    // Returning true once the signature matched stops the other sector size from being tried;
    // Scheme stays psGpt with no partitions.
    return true;
  }
  uint32_t storedCrc = Le32(&header[16]);
  std::vector<uint8_t> crcCopy(header.begin(), header.begin() + headerSize);
  // The CRC is computed over headerSize bytes of a copy with the stored CRC field zeroed.
  std::memset(&crcCopy[16], 0, 4);
  if (crc32(0, crcCopy.data(), headerSize) != storedCrc) {
    table.Problems.push_back("GPT header checksum does not match; the table is not used.");
    return true;
  }
  uint64_t entriesLba = Le64(&header[72]);
  uint32_t entryCount = Le32(&header[80]);
  uint32_t entrySize = Le32(&header[84]);
  uint32_t entriesCrc = Le32(&header[88]);
  // Caps the entry array at 1024 entries of at most 4096 bytes, so the buffer allocated next is at
  // most 4 MiB.
  if (entrySize < 128 || entrySize > 4096 || entryCount == 0 || entryCount > kGptMaxEntries ||
      entriesLba >= diskSectors) {
    table.Problems.push_back("GPT partition entry array is out of range; the table is not used.");
    return true;
  }
  std::vector<uint8_t> entries(static_cast<size_t>(entryCount) * entrySize);
  if (!source.ReadAt(entriesLba * sectorSize, entries.data(), entries.size())) {
    table.Problems.push_back("GPT partition entry array lies outside the disk; the table is not used.");
    return true;
  }
  if (crc32(0, entries.data(), static_cast<uInt>(entries.size())) != entriesCrc) {
    table.Problems.push_back("GPT partition entry checksum does not match; the table is not used.");
    return true;
  }
  static const uint8_t kZeroGuid[16] = {};
  for (uint32_t i = 0; i < entryCount; ++i) {
    const uint8_t* e = &entries[static_cast<size_t>(i) * entrySize];
    if (std::memcmp(e, kZeroGuid, 16) == 0) continue;
    uint64_t first = Le64(e + 32), last = Le64(e + 40);
    TPartition p;
    p.Number = static_cast<int>(i) + 1;
    p.SectorSize = sectorSize;
    p.StartSector = first;
    // A last LBA below the first gives a count of 0, which AddChecked then rejects as outside the
    // disk.
    p.SectorCount = last >= first ? last - first + 1 : 0;
    p.TypeText = GuidText(e);
    size_t units = 0;
    while (units < 36 && (e[56 + 2 * units] | e[57 + 2 * units]) != 0) ++units;
    p.Name = Utf16LeToUtf8(std::span<const uint8_t>(e + 56, 2 * units));
    AddChecked(table, std::move(p), diskSectors);
  }
  return true;
}

void ReadMbr(TScanSource& source, const uint8_t* sector, TPartitionTable& table) {
  table.Scheme = psMbr;
  // MBR sectors are always taken as 512 bytes.
  const uint64_t diskSectors = source.Size() / 512;
  uint64_t extendedStart = 0;
  for (int i = 0; i < 4; ++i) {
    TRawMbrEntry e = ReadMbrEntry(sector, i);
    if (e.Type == 0) continue;
    if (IsExtendedType(e.Type)) {
      // Only the first extended entry is followed; any later ones are ignored.
      if (extendedStart == 0) extendedStart = e.Start;
      continue;
    }
    TPartition p;
    p.Number = i + 1;
    p.StartSector = e.Start;
    p.SectorCount = e.Count;
    p.TypeText = fmt::format("0x{:02x}", e.Type);
    AddChecked(table, std::move(p), diskSectors);
  }
  if (extendedStart == 0) return;

  // Logical partitions: a chain of extended boot records, each pointing to the next.
  std::set<uint64_t> visited;
  // Logical partitions are numbered from 5. The walk ends after 128 records, at a record already
  // visited, or at one that is unreadable or lacks 0x55AA.
  uint64_t ebr = extendedStart;
  int number = 5;
  uint8_t record[512];
  while (ebr != 0 && number < 5 + kMaxLogicalPartitions) {
    if (!visited.insert(ebr).second) {
      table.Problems.push_back("The chain of logical partitions loops; it ends here.");
      return;
    }
    if (ebr >= diskSectors || !source.ReadAt(ebr * 512, record, sizeof record) || record[510] != 0x55 ||
        record[511] != 0xAA) {
      table.Problems.push_back(fmt::format("Extended boot record at sector {} is unreadable; the chain ends here.", ebr));
      return;
    }
    TRawMbrEntry logical = ReadMbrEntry(record, 0);
    TRawMbrEntry next = ReadMbrEntry(record, 1);
    if (logical.Type != 0 && !IsExtendedType(logical.Type)) {
      TPartition p;
      p.Number = number;
      // A logical partition's start is relative to its own EBR, but the link to the next EBR is
      // relative to the extended partition's start; e.g. extended at 2048 and next.Start 10000
      // puts the next EBR at sector 12048.
      p.StartSector = ebr + logical.Start;
      p.SectorCount = logical.Count;
      p.TypeText = fmt::format("0x{:02x}", logical.Type);
      AddChecked(table, std::move(p), diskSectors);
    }
    // The number advances even when a record holds no usable partition, so each number keeps its
    // place in the chain.
    ++number;
    ebr = IsExtendedType(next.Type) && next.Start != 0 ? extendedStart + next.Start : 0;
  }
}

}  // namespace

TPartitionTable ReadPartitionTable(TScanSource& source) {
  TPartitionTable table;
  uint8_t sector[512];
  if (!source.ReadAt(0, sector, sizeof sector)) return table;
  // A sector 0 without 0x55AA, or one that is a volume boot sector, gives an empty psNone table.
  if (sector[510] != 0x55 || sector[511] != 0xAA || LooksLikeVolumeBootSector(sector)) return table;

  bool protective = false;
  for (int i = 0; i < 4; ++i) {
    TRawMbrEntry e = ReadMbrEntry(sector, i);
    // All four status bytes must be 0x00 or 0x80; any other value means the sector is not taken as
    // a partition table.
    if (e.Status != 0x00 && e.Status != 0x80) return table;  // not a partition table at all
    if (e.Type == kMbrTypeGptProtective) protective = true;
  }
  if (protective) {
    // 512-byte sectors are tried first, then 4096.
    for (uint32_t size : {512u, 4096u})
      if (TryReadGpt(source, size, table)) return table;
    // Scheme is set to psGpt so callers can see that a protective MBR was found even though no
    // table is used.
    table.Scheme = psGpt;
    table.Problems.push_back("Protective MBR without a GPT header; the table is not used.");
    return table;
  }
  ReadMbr(source, sector, table);
  return table;
}

}  // namespace vantrel

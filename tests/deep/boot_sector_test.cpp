/*
 * Tests ParseBootSector and the exFAT boot-region checksum on boot sectors built byte by byte.
 * Three builders each return one sound NTFS, FAT32 or exFAT sector. The geometry test checks the
 * offsets the parser derives from these sectors. The rejection test spoils one field at a time and
 * expects the parser to refuse every result. The checksum test builds a twelve-sector exFAT boot
 * region and shows which bytes the sum covers.
 */
#include "deep/boot_sector.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "record_builder.h"

namespace vantrel {
namespace {

using test::PutLE;

// Fields are little-endian at their NTFS boot-sector offsets: 512-byte sectors, 8 sectors per
// cluster (4 KiB), 32767 sectors in the volume, the MFT at cluster 4 and its mirror at cluster 2.
std::vector<uint8_t> NtfsSector() {
  std::vector<uint8_t> s(512, 0);
  s[0] = 0xEB, s[1] = 0x52, s[2] = 0x90;
  std::memcpy(s.data() + 3, "NTFS    ", 8);
  PutLE(s, 0x0B, 512, 2);
  s[0x0D] = 8;
  s[0x15] = 0xF8;
  PutLE(s, 0x28, 32767, 8);  // 4095 clusters of 4 KiB, the backup sector after them
  PutLE(s, 0x30, 4, 8);
  PutLE(s, 0x38, 2, 8);
  s[0x40] = 0xF6;  // 2^10: 1 KiB records
  PutLE(s, 0x1FE, 0xAA55, 2);
  return s;
}

// The volume has 80000 sectors: 32 reserved, then two FATs of 80 sectors each, with 8 sectors per
// cluster and the root at cluster 2. Data starts at 32 + 2 × 80 = 192 sectors, leaving (80000 −
// 192) / 8 = 9976 clusters, which the geometry test expects.
std::vector<uint8_t> Fat32Sector() {
  std::vector<uint8_t> s(512, 0);
  s[0] = 0xEB, s[1] = 0x58, s[2] = 0x90;
  PutLE(s, 0x0B, 512, 2);
  s[0x0D] = 8;
  PutLE(s, 0x0E, 32, 2);
  s[0x10] = 2;
  s[0x15] = 0xF8;
  PutLE(s, 0x20, 80000, 4);
  PutLE(s, 0x24, 80, 4);  // 10,240 entries for 9,976 clusters
  PutLE(s, 0x2C, 2, 4);
  PutLE(s, 0x32, 6, 2);
  s[0x42] = 0x29;
  std::memcpy(s.data() + 0x47, "CARD       FAT32   ", 19);
  PutLE(s, 0x1FE, 0xAA55, 2);
  return s;
}

// The volume has 65536 sectors, with a FAT of 128 sectors at sector 128 and a heap of 8160
// clusters at sector 256. Shifts of 9 and 3 give 512-byte sectors and 8-sector (4 KiB) clusters,
// and the root is at cluster 4. The heap ends exactly at the volume's end, since 256 + 8160 × 8 =
// 65536.
std::vector<uint8_t> ExfatSector() {
  std::vector<uint8_t> s(512, 0);
  s[0] = 0xEB, s[1] = 0x76, s[2] = 0x90;
  std::memcpy(s.data() + 3, "EXFAT   ", 8);
  PutLE(s, 0x48, 65536, 8);
  PutLE(s, 0x50, 128, 4);
  PutLE(s, 0x54, 128, 4);
  PutLE(s, 0x58, 256, 4);
  PutLE(s, 0x5C, 8160, 4);
  PutLE(s, 0x60, 4, 4);
  s[0x6C] = 9;
  s[0x6D] = 3;
  s[0x6E] = 1;
  PutLE(s, 0x1FE, 0xAA55, 2);
  return s;
}

TEST(BootSector, SoundSectorsGiveTheirGeometry) {
  TBootSectorInfo info;
  ASSERT_TRUE(ParseBootSector(NtfsSector(), info));
  EXPECT_EQ(info.Kind, TVolumeKind::Ntfs);
  EXPECT_EQ(info.ClusterSize, 4096u);
  EXPECT_EQ(info.RecordSize, 1024u);
  // The MFT offset is its cluster times the cluster size, 4 × 4096. The backup is the last counted
  // sector, so the volume is one sector more than the count field, 32768 sectors.
  EXPECT_EQ(info.MetadataOffset, 4u * 4096);
  EXPECT_EQ(info.BackupOffset, 32767u * 512);
  EXPECT_EQ(info.VolumeBytes, 32768u * 512);

  ASSERT_TRUE(ParseBootSector(Fat32Sector(), info));
  EXPECT_EQ(info.Kind, TVolumeKind::Fat32);
  EXPECT_EQ(info.Label, "CARD");
  EXPECT_EQ(info.DataOffset, 192u * 512);
  EXPECT_EQ(info.ClusterCount, 9976u);
  // The FAT32 backup lies at the sector number read from offset 0x32. exFAT's backup region starts
  // 12 sectors in, right after the main region.
  EXPECT_EQ(info.BackupOffset, 6u * 512);

  ASSERT_TRUE(ParseBootSector(ExfatSector(), info));
  EXPECT_EQ(info.Kind, TVolumeKind::Exfat);
  EXPECT_EQ(info.ClusterSize, 4096u);
  EXPECT_EQ(info.DataOffset, 256u * 512);
  EXPECT_EQ(info.BackupOffset, 12u * 512);
}

// Each change makes a sector that a volume cannot have; none of them may pass.
TEST(BootSector, InconsistentGeometryIsRejected) {
  struct TCase {
    const char* What;
    std::vector<uint8_t> (*Make)();
    std::function<void(std::vector<uint8_t>&)> Spoil;
  };
  // Several spoils break a sum, not one field. An MFT at cluster 5000 lies past the 4095 clusters.
  // Clusters run 2 to 9977, so root cluster 9978 is past the end. A 10-sector FAT cannot map 9976
  // clusters, and 40000-sector FATs leave no room for data. A heap at sector 200 overlaps the FAT,
  // which ends at 256, and 8200 clusters overrun the volume.
  const std::vector<TCase> cases = {
      {"NTFS without 55 AA", NtfsSector, [](auto& s) { s[0x1FF] = 0; }},
      {"NTFS 300-byte sectors", NtfsSector, [](auto& s) { PutLE(s, 0x0B, 300, 2); }},
      {"NTFS 3 sectors per cluster", NtfsSector, [](auto& s) { s[0x0D] = 3; }},
      {"NTFS reserved sectors", NtfsSector, [](auto& s) { PutLE(s, 0x0E, 1, 2); }},
      {"NTFS no sectors", NtfsSector, [](auto& s) { PutLE(s, 0x28, 0, 8); }},
      {"NTFS MFT at cluster 0", NtfsSector, [](auto& s) { PutLE(s, 0x30, 0, 8); }},
      {"NTFS MFT past the volume", NtfsSector, [](auto& s) { PutLE(s, 0x30, 5000, 8); }},
      {"NTFS mirror past the volume", NtfsSector, [](auto& s) { PutLE(s, 0x38, 1ull << 40, 8); }},
      {"NTFS 2^40-byte records", NtfsSector, [](auto& s) { s[0x40] = 0xD8; }},
      {"NTFS sector count overflowing", NtfsSector, [](auto& s) { PutLE(s, 0x28, ~0ull, 8); }},
      {"FAT32 three FATs", Fat32Sector, [](auto& s) { s[0x10] = 3; }},
      {"FAT32 root entries", Fat32Sector, [](auto& s) { PutLE(s, 0x11, 512, 2); }},
      {"FAT32 16-bit FAT size", Fat32Sector, [](auto& s) { PutLE(s, 0x16, 9, 2); }},
      {"FAT32 FAT too small", Fat32Sector, [](auto& s) { PutLE(s, 0x24, 10, 4); }},
      {"FAT32 root cluster 0", Fat32Sector, [](auto& s) { PutLE(s, 0x2C, 0, 4); }},
      {"FAT32 root cluster past the end", Fat32Sector, [](auto& s) { PutLE(s, 0x2C, 9978, 4); }},
      {"FAT32 media byte", Fat32Sector, [](auto& s) { s[0x15] = 0x12; }},
      {"FAT32 FATs fill the volume", Fat32Sector, [](auto& s) { PutLE(s, 0x24, 40000, 4); }},
      {"FAT32 says FAT16", Fat32Sector, [](auto& s) { std::memcpy(s.data() + 0x52, "FAT16   ", 8); }},
      {"FAT32 no jump", Fat32Sector, [](auto& s) { s[0] = 0; }},
      {"exFAT byte in the zero area", ExfatSector, [](auto& s) { s[0x20] = 1; }},
      {"exFAT 8 KiB sectors", ExfatSector, [](auto& s) { s[0x6C] = 13; }},
      {"exFAT 64 MiB clusters", ExfatSector, [](auto& s) { s[0x6D] = 17; }},
      {"exFAT heap inside the FAT", ExfatSector, [](auto& s) { PutLE(s, 0x58, 200, 4); }},
      {"exFAT more clusters than the heap holds", ExfatSector, [](auto& s) { PutLE(s, 0x5C, 8200, 4); }},
      {"exFAT FAT in the boot regions", ExfatSector, [](auto& s) { PutLE(s, 0x50, 12, 4); }},
      {"exFAT root cluster 1", ExfatSector, [](auto& s) { PutLE(s, 0x60, 1, 4); }},
  };
  for (const TCase& c : cases) {
    std::vector<uint8_t> sector = c.Make();
    c.Spoil(sector);
    TBootSectorInfo info;
    EXPECT_FALSE(ParseBootSector(sector, info)) << c.What;
  }
  TBootSectorInfo info;
  // A 511-byte span is refused even though its fields are those of the sound NTFS sector.
  EXPECT_FALSE(ParseBootSector(TBytes(NtfsSector()).first(511), info)) << "short span";
}

// The checksum leaves out the volume flags and the percentage in use, which change in use.
TEST(BootSector, ExfatChecksumCoversTheBootRegion) {
  // Twelve sectors: eleven that the checksum covers, then a checksum sector filled with the 32-bit
  // sum repeated.
  std::vector<uint8_t> region(12 * 512, 0);
  const std::vector<uint8_t> boot = ExfatSector();
  std::copy(boot.begin(), boot.end(), region.begin());
  // A nonzero byte in a later sector shows that the sum reaches past the first sector.
  region[3 * 512 + 17] = 0x5A;
  const uint32_t checksum = ExfatBootChecksum(region, 512);
  for (size_t pos = 11 * 512; pos < region.size(); pos += 4) PutLE(region, pos, checksum, 4);
  EXPECT_TRUE(ExfatChecksumMatches(region, 512));

  std::vector<uint8_t> flags = region;
  // Offsets 106 and 112 are the two excluded fields, so toggling a flag bit there and setting 77
  // percent must still match.
  flags[106] ^= 2;
  flags[112] = 77;
  EXPECT_TRUE(ExfatChecksumMatches(flags, 512));

  std::vector<uint8_t> changed = region;
  changed[3 * 512 + 17] ^= 1;
  EXPECT_FALSE(ExfatChecksumMatches(changed, 512));
  std::vector<uint8_t> torn = region;
  // Offset 300 is the 76th copy of the sum, not the first, so a mismatch shows that the copies
  // after the first are checked too.
  torn[11 * 512 + 300] ^= 1;
  EXPECT_FALSE(ExfatChecksumMatches(torn, 512));
  // A region without its checksum sector cannot match.
  EXPECT_FALSE(ExfatChecksumMatches(TBytes(region).first(11 * 512), 512));
}

}  // namespace
}  // namespace vantrel

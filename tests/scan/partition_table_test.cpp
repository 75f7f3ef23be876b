/*
 * Builds MBR and GPT disk images byte by byte in memory, writes each to a temporary file and
 * checks the scheme, partitions and problem texts that ReadPartitionTable returns. Put32 and Put64
 * store little-endian values. PutEntry fills one 16-byte MBR entry of a sector. BuildGpt lays out
 * a protective MBR, a header at LBA 1 and an entry array at LBA 2, with both checksums. TDisk
 * holds the bytes, which must be filled before Read writes and opens them. The last test compares
 * the reader with a layout that sfdisk writes, when sfdisk is installed.
 */
#include "scan/partition_table.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "common/test_support.h"

namespace vantrel {
namespace {

// Lowest byte first: 0x00010000 becomes 00 00 01 00; at+3 must lie within b.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}
// Low half first, so the eight bytes are little-endian as a whole.
void Put64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
  Put32(b, at, static_cast<uint32_t>(v));
  Put32(b, at + 4, static_cast<uint32_t>(v >> 32));
}
// index is 0..3; start is stored as given, so in an extended record the tests pass offsets that
// the reader adds to a base sector. The status byte and CHS fields stay zero.
void PutEntry(std::vector<uint8_t>& b, size_t sectorStart, int index, uint8_t type, uint32_t start, uint32_t count) {
  size_t e = sectorStart + 446 + 16 * static_cast<size_t>(index);
  b[e + 4] = type;
  Put32(b, e + 8, start);
  Put32(b, e + 12, count);
  // Every call stamps the 0x55 0xAA signature, so any sector that receives an entry reads as a
  // valid record.
  b[sectorStart + 510] = 0x55;
  b[sectorStart + 511] = 0xAA;
}

// A disk image of `sectors` 512-byte sectors, written to a temporary file and opened as a source.
struct TDisk {
  test::TTempDir Dir;
  std::vector<uint8_t> Bytes;
  // Bytes start zeroed; zero sectors gives an empty image.
  explicit TDisk(size_t sectors) : Bytes(sectors * 512) {}
  // Each call rewrites the file from Bytes and opens it again.
  TPartitionTable Read() {
    test::WriteFileBytes(Dir.File("disk.img"), Bytes);
    auto source = OpenScanSource(Dir.File("disk.img"));
    return ReadPartitionTable(*source);
  }
};

// Logical 5 starts 32 sectors after its record at 3072: 3104. The next-record link of 256 counts
// from the extended partition's start: 3072+256 = 3328, and logical 6 is 3328+32 = 3360. Logicals
// are numbered from 5 even though the extended entry sits in slot 1, and the extended entry itself
// is not listed.
TEST(PartitionTable, PrimaryAndLogicalPartitions) {
  TDisk disk(4096);
  PutEntry(disk.Bytes, 0, 0, 0x07, 2048, 1024);
  PutEntry(disk.Bytes, 0, 1, 0x0F, 3072, 1024);  // extended
  PutEntry(disk.Bytes, 3072 * 512, 0, 0x0c, 32, 200);   // logical 5 at 3104
  PutEntry(disk.Bytes, 3072 * 512, 1, 0x05, 256, 300);  // next EBR at 3328
  PutEntry(disk.Bytes, 3328 * 512, 0, 0x83, 32, 100);   // logical 6 at 3360
  TPartitionTable table = disk.Read();
  EXPECT_EQ(table.Scheme, psMbr);
  ASSERT_EQ(table.Partitions.size(), 3u);
  EXPECT_EQ(table.Partitions[0].Number, 1);
  EXPECT_EQ(table.Partitions[0].StartByte(), 2048u * 512);
  EXPECT_EQ(table.Partitions[0].TypeText, "0x07");
  EXPECT_EQ(table.Partitions[1].Number, 5);
  EXPECT_EQ(table.Partitions[1].StartSector, 3104u);
  EXPECT_EQ(table.Partitions[2].Number, 6);
  EXPECT_EQ(table.Partitions[2].StartSector, 3360u);
  EXPECT_TRUE(table.Problems.empty());
}

// Entry 2 (2500) lies inside 2048..3071, and 4000+0xFFFFFFF0 runs far past 4096 sectors. The
// record at 3072 has an empty slot 0, which adds no problem, and a link to 3072+0x7FFFFFFF.
// Problems follow entry order, and only partition 1 survives.
TEST(PartitionTable, HostileEntriesAreReportedAndSkipped) {
  TDisk disk(4096);
  PutEntry(disk.Bytes, 0, 0, 0x07, 2048, 1024);
  PutEntry(disk.Bytes, 0, 1, 0x07, 2500, 100);        // overlaps 1
  PutEntry(disk.Bytes, 0, 2, 0x07, 4000, 0xFFFFFFF0);  // runs past the end
  PutEntry(disk.Bytes, 0, 3, 0x05, 3072, 1000);
  PutEntry(disk.Bytes, 3072 * 512, 1, 0x05, 0x7FFFFFFF, 1);  // next EBR far outside
  TPartitionTable table = disk.Read();
  ASSERT_EQ(table.Partitions.size(), 1u);
  EXPECT_EQ(table.Partitions[0].Number, 1);
  ASSERT_EQ(table.Problems.size(), 3u);
  EXPECT_EQ(table.Problems[0], "Partition 2 overlaps partition 1; skipped.");
  EXPECT_NE(table.Problems[1].find("Partition 3 lies outside the disk"), std::string::npos);
  EXPECT_NE(table.Problems[2].find("unreadable"), std::string::npos);
}

// Both links are 100 from the extended start 3072, so the record at 3172 points back to itself.
// Logicals at 3104 and 3204 are kept before the repeat ends the walk.
TEST(PartitionTable, ALoopOfExtendedRecordsEnds) {
  TDisk disk(4096);
  PutEntry(disk.Bytes, 0, 0, 0x05, 3072, 1000);
  PutEntry(disk.Bytes, 3072 * 512, 0, 0x07, 32, 10);
  PutEntry(disk.Bytes, 3072 * 512, 1, 0x05, 100, 1000);
  PutEntry(disk.Bytes, 3172 * 512, 0, 0x07, 32, 10);
  PutEntry(disk.Bytes, 3172 * 512, 1, 0x05, 100, 1000);  // 3172 again: a loop
  TPartitionTable table = disk.Read();
  EXPECT_EQ(table.Partitions.size(), 2u);
  ASSERT_FALSE(table.Problems.empty());
  EXPECT_EQ(table.Problems.back(), "The chain of logical partitions loops; it ends here.");
}

// An NTFS boot sector carries the signature but no entries. A zeroed image has no signature, and a
// zero-byte image has nothing to read. None of them may count as a table.
TEST(PartitionTable, VolumesAndBlankDisksHaveNoTable) {
  TDisk ntfs(64);
  std::memcpy(&ntfs.Bytes[3], "NTFS    ", 8);
  ntfs.Bytes[510] = 0x55;
  ntfs.Bytes[511] = 0xAA;
  EXPECT_EQ(ntfs.Read().Scheme, psNone);
  TDisk blank(64);
  EXPECT_EQ(blank.Read().Scheme, psNone);
  TDisk tiny(0);
  EXPECT_EQ(tiny.Read().Scheme, psNone);
}

// sectorSize places the header at byte sectorSize (LBA 1) and the entries at twice that. Header
// fields follow the UEFI layout: revision at +8, size 92 at +12, entry LBA at +72, count and entry
// size at +80 and +84, entry CRC at +88, header CRC at +16.
void BuildGpt(std::vector<uint8_t>& b, uint32_t sectorSize, uint64_t first, uint64_t last) {
  const size_t header = sectorSize;
  PutEntry(b, 0, 0, 0xEE, 1, 0xFFFFFFFF);
  std::memcpy(&b[header], "EFI PART", 8);
  Put32(b, header + 8, 0x00010000);
  Put32(b, header + 12, 92);
  Put64(b, header + 72, 2);   // entries at LBA 2
  Put32(b, header + 80, 128);
  Put32(b, header + 84, 128);
  size_t entries = 2 * static_cast<size_t>(sectorSize);
  // The first three GUID groups are stored byte-reversed: A2 A0 D0 EB is shown as EBD0A0A2.
  static const uint8_t kBasicData[16] = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                         0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};
  std::memcpy(&b[entries], kBasicData, 16);
  // First and last LBA are inclusive: 40..59 is 20 sectors.
  Put64(b, entries + 32, first);
  Put64(b, entries + 40, last);
  // The name is UTF-16LE, so letters sit on even offsets and the high bytes stay zero.
  b[entries + 56] = 'd';
  b[entries + 58] = 'a';
  b[entries + 60] = 't';
  b[entries + 62] = 'a';
  // Covers 128 entries of 128 bytes. At a 4096-byte sector size the array ends at 8192+16384,
  // still inside the 16 MiB disk.
  Put32(b, header + 88, static_cast<uint32_t>(crc32(0, &b[entries], 128 * 128)));
  // Computed last, because the entry CRC at +88 lies inside the 92 checksummed bytes; the field at
  // +16 is still zero here.
  Put32(b, header + 16, static_cast<uint32_t>(crc32(0, &b[header], 92)));
}

// At a 4096-byte sector size, byte 512 is zero, so the reader must find the header at 4096 and
// report that sector size.
TEST(PartitionTable, GptWith512And4096ByteSectors) {
  for (uint32_t sectorSize : {512u, 4096u}) {
    TDisk disk(8 * 4096);
    BuildGpt(disk.Bytes, sectorSize, 40, 59);
    TPartitionTable table = disk.Read();
    EXPECT_EQ(table.Scheme, psGpt);
    EXPECT_EQ(table.SectorSize, sectorSize);
    ASSERT_EQ(table.Partitions.size(), 1u) << sectorSize;
    EXPECT_EQ(table.Partitions[0].StartByte(), 40u * sectorSize);
    EXPECT_EQ(table.Partitions[0].SectorCount, 20u);
    EXPECT_EQ(table.Partitions[0].TypeText, "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7");
    EXPECT_EQ(table.Partitions[0].Name, "data");
  }
}

// Byte +24 lies within the 92 checksummed bytes. The scheme is still GPT, but no partitions are
// read and exactly one problem is given.
TEST(PartitionTable, GptWithABadChecksumIsNotUsed) {
  TDisk disk(4096);
  BuildGpt(disk.Bytes, 512, 40, 59);
  disk.Bytes[512 + 24] ^= 1;  // a header field changed after the checksum was made
  TPartitionTable table = disk.Read();
  EXPECT_EQ(table.Scheme, psGpt);
  EXPECT_TRUE(table.Partitions.empty());
  ASSERT_EQ(table.Problems.size(), 1u);
  EXPECT_EQ(table.Problems[0], "GPT header checksum does not match; the table is not used.");
}

// truncate makes a zeroed 16 MiB image, and sfdisk reads the DOS layout from stdin. Expected are
// the primary and the logical at 12288 numbered 5, but not the extended container at 10240.
TEST(PartitionTable, AgreesWithSfdisk) {
  if (std::system("command -v sfdisk >/dev/null 2>&1") != 0) GTEST_SKIP() << "sfdisk is not installed";
  test::TTempDir dir;
  std::string image = dir.File("disk.img");
  ASSERT_EQ(std::system(("truncate -s 16M " + image).c_str()), 0);
  std::string script = "label: dos\nstart=2048, size=8192, type=7\nstart=10240, size=20000, type=5\n"
                       "start=12288, size=4096, type=c\n";
  test::WriteFileBytes(dir.File("layout"), std::vector<uint8_t>(script.begin(), script.end()));
  ASSERT_EQ(std::system(("sfdisk -q " + image + " < " + dir.File("layout") + " >/dev/null 2>&1").c_str()), 0);
  auto source = OpenScanSource(image);
  TPartitionTable table = ReadPartitionTable(*source);
  ASSERT_EQ(table.Partitions.size(), 2u);
  EXPECT_EQ(table.Partitions[0].StartSector, 2048u);
  EXPECT_EQ(table.Partitions[1].Number, 5);
  EXPECT_EQ(table.Partitions[1].StartSector, 12288u);
  EXPECT_EQ(table.Partitions[1].SectorCount, 4096u);
}

}  // namespace
}  // namespace vantrel

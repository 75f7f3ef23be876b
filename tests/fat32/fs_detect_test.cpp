/*
 * Checks how the file-system kind is recognized, first from one 512-byte boot sector built in
 * memory and then from an image file read through an optional window. Each table row starts from a
 * base sector (FAT32, FAT16 or all zeros) and applies one change, so each row tests a single rule.
 * A path that cannot be opened must throw TSourceOpenError rather than yield fsNone.
 */
#include "scan/fs_detect.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "common/test_support.h"
#include "scan/scan_source.h"

namespace vantrel {
namespace {

using TSector = std::array<uint8_t, 512>;

// Little-endian writers for boot-sector fields: the low byte goes first, so 0xAA55 at 510 is
// stored as 0x55 then 0xAA.
void Put16(TSector& s, size_t at, uint16_t v) {
  s[at] = uint8_t(v);
  s[at + 1] = uint8_t(v >> 8);
}
void Put32(TSector& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = uint8_t(v >> (8 * i));
}
void PutText(TSector& s, size_t at, const std::string& text) { std::copy(text.begin(), text.end(), s.begin() + at); }

// A FAT32 boot sector of a 1 GiB volume: 512-byte sectors, 8 per cluster, 2 FATs.
TSector Fat32Sector() {
  // Offsets follow the FAT boot-sector layout. Data clusters here come to (2097152 - 32 reserved -
  // 2 * 2044 FAT sectors) / 8 = 261629, which the cluster-count rule accepts even without any
  // text.
  TSector s{};
  PutText(s, 3, "MSWIN4.1");
  Put16(s, 11, 512);
  s[13] = 8;
  Put16(s, 14, 32);
  s[16] = 2;
  Put32(s, 32, 2097152);
  Put32(s, 36, 2044);
  Put32(s, 44, 2);
  PutText(s, 82, "FAT32   ");
  Put16(s, 510, 0xAA55);
  return s;
}

// FAT16 fields: 512 root entries at 17, a 16-bit total at 19, sectors per FAT at 22, and the type
// text at 54 instead of 82. The table expects fsNone for this layout as it stands.
TSector Fat16Sector() {
  TSector s{};
  PutText(s, 3, "MSDOS5.0");
  Put16(s, 11, 512);
  s[13] = 4;
  Put16(s, 14, 4);
  s[16] = 2;
  Put16(s, 17, 512);
  Put16(s, 19, 40000);
  Put16(s, 22, 40);
  PutText(s, 54, "FAT16   ");
  Put16(s, 510, 0xAA55);
  return s;
}

// Base builds a fresh sector for each row and Change then edits it, so no two rows share a sector.
struct TDetectCase {
  const char* Name;
  std::function<void(TSector&)> Change;
  TSector (*Base)();
  TFileSystemKind Expected;
};

TSector Empty() { return TSector{}; }

TEST(DetectFileSystem, BootSectorRules) {
  // "Few clusters" leaves (40000 - 32 - 2 * 600) / 1 = 38768 clusters, and then only the text at
  // 82 decides. In "16-bit total wins" the nonzero value at 19 is used instead of the 32-bit one:
  // (60000 - 32 - 4088) / 8 = 6985 clusters. NTFS rows need neither the signature nor upper case,
  // and blanks around the text are trimmed.
  const TDetectCase cases[] = {
      {"fat32", [](TSector&) {}, Fat32Sector, fsFat32},
      {"ntfs with blanks", [](TSector& s) { PutText(s, 3, "NTFS    "); }, Empty, fsNtfs},
      {"ntfs lower case, no signature", [](TSector& s) { PutText(s, 3, "ntfs    "); }, Empty, fsNtfs},
      {"ntfs with leading blanks trimmed", [](TSector& s) { PutText(s, 3, "  NTFS  "); }, Empty, fsNtfs},
      {"ntfs prefix only", [](TSector& s) { PutText(s, 3, "NTFSX   "); Put16(s, 510, 0xAA55); }, Empty, fsNone},
      {"no signature", [](TSector& s) { Put16(s, 510, 0); }, Fat32Sector, fsNone},
      {"zero bytes per sector", [](TSector& s) { Put16(s, 11, 0); }, Fat32Sector, fsNone},
      {"zero sectors per cluster", [](TSector& s) { s[13] = 0; }, Fat32Sector, fsNone},
      {"few clusters but FAT32 text at 82",
       [](TSector& s) { Put32(s, 32, 40000); s[13] = 1; Put32(s, 36, 600); }, Fat32Sector, fsFat32},
      {"enough clusters without any text",
       [](TSector& s) { PutText(s, 82, "        "); }, Fat32Sector, fsFat32},
      {"few clusters and no text",
       [](TSector& s) { PutText(s, 82, "        "); Put32(s, 32, 40000); s[13] = 1; Put32(s, 36, 600); },
       Fat32Sector, fsNone},
      {"16-bit total wins over 32-bit",
       [](TSector& s) { PutText(s, 82, "        "); Put16(s, 19, 60000); }, Fat32Sector, fsNone},
      {"FAT larger than the volume wraps to huge",
       [](TSector& s) { PutText(s, 82, "        "); Put32(s, 32, 10000); Put32(s, 36, 9000000); },
       Fat32Sector, fsFat32},
      {"root cluster 1 falls through to the texts",
       [](TSector& s) { PutText(s, 82, "        "); Put32(s, 44, 1); }, Fat32Sector, fsNone},
      {"root cluster 1 with FAT32 text", [](TSector& s) { Put32(s, 44, 1); }, Fat32Sector, fsFat32},
      {"fat16", [](TSector&) {}, Fat16Sector, fsNone},
      {"fat16 layout with FAT32 text at 54", [](TSector& s) { PutText(s, 54, "fat32   "); }, Fat16Sector, fsFat32},
      {"root entries set, text at 82 still counts",
       [](TSector& s) { Put16(s, 17, 512); }, Fat32Sector, fsFat32},
      {"exfat", [](TSector& s) { PutText(s, 3, "EXFAT   "); Put16(s, 510, 0xAA55); }, Empty, fsNone},
  };
  for (const TDetectCase& c : cases) {
    TSector sector = c.Base();
    c.Change(sector);
    // The row name goes into the failure message, so a failing row names itself.
    EXPECT_EQ(DetectFileSystemFromBootSector(sector.data(), sector.size()), c.Expected) << c.Name;
  }
}

TEST(DetectFileSystem, ReadsTheSourceAndItsWindow) {
  test::TTempDir dir;
  TSector sector = Fat32Sector();
  std::vector<uint8_t> bytes(sector.begin(), sector.end());
  // Pads the image to 4096 bytes so both windows below lie inside the file.
  bytes.resize(4096);
  test::WriteFileBytes(dir.File("fat.img"), bytes);
  EXPECT_EQ(DetectFileSystem(dir.File("fat.img")), fsFat32);
  // A window that starts past the boot sector reads zeros there.
  EXPECT_EQ(DetectFileSystem(dir.File("fat.img"), {2048, 2048, 512}), fsNone);
  // With 1024 zero bytes in front, the boot sector sits at offset 1024, where a window starting at
  // 1024 finds it again.
  bytes.insert(bytes.begin(), 1024, 0);
  test::WriteFileBytes(dir.File("later.img"), bytes);
  EXPECT_EQ(DetectFileSystem(dir.File("later.img"), {1024, 4096, 512}), fsFat32);

  // A 300-byte file cannot hold a whole sector. Detection must return fsNone here, because a throw
  // would fail the test.
  test::WriteFileBytes(dir.File("short.img"), std::vector<uint8_t>(sector.begin(), sector.begin() + 300));
  EXPECT_EQ(DetectFileSystem(dir.File("short.img")), fsNone);
}

TEST(DetectFileSystem, AnImageThatCannotBeOpenedThrowsTheOpenError) {
  // An image that cannot be opened is an error, unlike the short file above, which only yields
  // fsNone.
  EXPECT_THROW(DetectFileSystem("/nonexistent/disk.img"), TSourceOpenError);
}

TEST(DetectFileSystem, KindTexts) {
  EXPECT_EQ(FileSystemKindText(fsNtfs), "NTFS");
  EXPECT_EQ(FileSystemKindText(fsFat32), "FAT32");
  EXPECT_EQ(FileSystemKindText(fsExfat), "exFAT");
  // fsNone has an empty text.
  EXPECT_EQ(FileSystemKindText(fsNone), "");
}

}  // namespace
}  // namespace vantrel

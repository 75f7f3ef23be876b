/*
 * Tests ListDrivesIn and SystemRecycleBinDrive against a fake /sys/class/block and /dev built in a
 * temporary folder. TSysTree writes each entry's size, partition and loop/backing_file files, and
 * BootSector fills a device node so file-system detection has something to read. Each test then
 * checks the listed order, sizes, labels, removable flags or the chosen recycle-bin drive. The
 * last test only checks what must hold for the real machine's list.
 */
#include "scan/drive_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/test_support.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// Parent folders are created so an attribute file can be written at any depth of the tree.
void WriteText(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << text;
}

// A boot sector that detection reads as `oem` ("NTFS    ") or, with an empty oem, FAT32.
std::vector<uint8_t> BootSector(const std::string& oem) {
  std::vector<uint8_t> s(4096, 0);
  // The FAT32 type label at offset 82 is written either way, so telling "NTFS    " apart must rest
  // on the id at offset 3.
  std::string id = oem.empty() ? "MSWIN4.1" : oem;
  std::copy(id.begin(), id.end(), s.begin() + 3);
  s[11] = 0x00;
  s[12] = 0x02;
  s[13] = 1;
  s[14] = 32;
  s[16] = 2;
  s[36] = 10;
  s[44] = 2;
  std::string type = "FAT32   ";
  std::copy(type.begin(), type.end(), s.begin() + 82);
  s[510] = 0x55;
  s[511] = 0xAA;
  return s;
}

// /sys/class/block as the kernel lays it out, only the files the list reads.
struct TSysTree {
  test::TTempDir Dir;
  std::string Sys() const { return Dir.File("sys"); }
  std::string Dev() const { return Dir.File("dev"); }
  // Sizes are in 512-byte sectors, as 2048 becomes 2048 * 512 bytes below; the "-" default writes
  // no loop folder, while an empty string still writes a backing_file holding only a newline.
  void Add(const std::string& name, uint64_t sectors, bool partition, const std::string& backing = "-") {
    WriteText(Sys() + "/" + name + "/size", std::to_string(sectors) + "\n");
    if (partition) WriteText(Sys() + "/" + name + "/partition", "1\n");
    if (backing != "-") WriteText(Sys() + "/" + name + "/loop/backing_file", backing + "\n");
  }
};

TEST(DriveList, DisksThenPartitionsWithoutRamOrIdleLoops) {
  TSysTree tree;
  tree.Add("sda", 2048, false);
  tree.Add("sda1", 1024, true);
  tree.Add("sda2", 512, true);
  tree.Add("sda10", 8, true);
  tree.Add("nvme0n1", 4096, false);
  tree.Add("nvme0n1p1", 4000, true);
  tree.Add("ram0", 100, false);
  tree.Add("zram0", 100, false);
  // loop0 (size 0), loop2 (no backing file) and loop3 (empty backing file) must all be dropped,
  // leaving loop1 as the only loop listed.
  tree.Add("loop0", 0, false);
  tree.Add("loop1", 100, false, "/var/tmp/disk.img");
  tree.Add("loop2", 100, false);
  tree.Add("loop3", 100, false, "");
  fs::create_directories(tree.Dev());
  test::WriteFileBytes(tree.Dev() + "/sda1", BootSector(""));
  test::WriteFileBytes(tree.Dev() + "/sda2", BootSector("NTFS    "));

  std::vector<TDriveItem> drives = ListDrivesIn(tree.Sys(), tree.Dev());
  std::vector<std::string> listed;
  for (const TDriveItem& d : drives) listed.push_back(d.DevicePath.substr(tree.Dev().size() + 1));
  // sda10 after sda2 shows that numbers in names compare by value, not character by character.
  EXPECT_EQ(listed, (std::vector<std::string>{"loop1", "nvme0n1", "nvme0n1p1", "sda", "sda1", "sda2", "sda10"}));

  // Index 3 is sda in the order just checked.
  const TDriveItem& sda = drives[3];
  EXPECT_TRUE(sda.IsWholeDisk);
  EXPECT_EQ(sda.SizeBytes, 2048u * 512);
  EXPECT_EQ(sda.FileSystem, "");  // no node: nothing to detect
  EXPECT_FALSE(drives[4].IsWholeDisk);
  EXPECT_EQ(drives[4].FileSystem, "FAT32");
  EXPECT_EQ(drives[5].FileSystem, "NTFS");
  // sda2 is the only NTFS entry, so it is chosen.
  EXPECT_EQ(SystemRecycleBinDrive(drives), tree.Dev() + "/sda2");
}

TEST(DriveList, LabelsFromUdevLinks) {
  TSysTree tree;
  tree.Add("sdb", 4096, false);
  tree.Add("sdb1", 2048, true);
  tree.Add("sdb2", 1024, true);
  const std::string byLabel = tree.Dev() + "/disk/by-label";
  fs::create_directories(byLabel);
  // The link name's \x20 and \x2f escapes must be decoded to a space and a slash; "Gone" points at
  // sdc9, which is not in the tree, and sdb2 has no link, so both leave an empty label.
  fs::create_symlink("../../sdb1", byLabel + "/My\\x20Photos\\x2f2024");
  fs::create_symlink("../../sdc9", byLabel + "/Gone");
  const std::vector<TDriveItem> drives = ListDrivesIn(tree.Sys(), tree.Dev());
  ASSERT_EQ(drives.size(), 3u);
  EXPECT_EQ(drives[0].Label, "");
  EXPECT_EQ(drives[1].Label, "My Photos/2024");
  EXPECT_EQ(drives[2].Label, "");
}

// The kernel links each entry to its device folder; a partition's folder lies in its disk's.
TEST(DriveList, RemovableFromTheDisk) {
  TSysTree tree;
  // Here each sys entry is a symlink into a devices folder, with sdc1 nested inside sdc, so the
  // partition takes Removable from its disk; the list order is sda, sdc, sdc1.
  const std::string devices = tree.Dir.File("devices");
  WriteText(devices + "/sdc/size", "4096\n");
  WriteText(devices + "/sdc/removable", "1\n");
  WriteText(devices + "/sdc/sdc1/size", "2048\n");
  WriteText(devices + "/sdc/sdc1/partition", "1\n");
  WriteText(devices + "/sda/size", "4096\n");
  WriteText(devices + "/sda/removable", "0\n");
  fs::create_directories(tree.Sys());
  fs::create_symlink(devices + "/sda", tree.Sys() + "/sda");
  fs::create_symlink(devices + "/sdc", tree.Sys() + "/sdc");
  fs::create_symlink(devices + "/sdc/sdc1", tree.Sys() + "/sdc1");
  const std::vector<TDriveItem> drives = ListDrivesIn(tree.Sys(), tree.Dev());
  ASSERT_EQ(drives.size(), 3u);
  EXPECT_FALSE(drives[0].Removable);
  EXPECT_TRUE(drives[1].Removable);
  EXPECT_TRUE(drives[2].Removable);
}

TEST(DriveList, RecycleBinDriveFallsBackToTheFirstItem) {
  // An empty list gives an empty path; with no NTFS entry the first item is chosen whatever the
  // others hold.
  EXPECT_EQ(SystemRecycleBinDrive({}), "");
  std::vector<TDriveItem> drives(2);
  drives[0].DevicePath = "/dev/sda";
  drives[1].DevicePath = "/dev/sdb";
  drives[1].FileSystem = "FAT32";
  EXPECT_EQ(SystemRecycleBinDrive(drives), "/dev/sda");
  drives[1].FileSystem = "NTFS";
  EXPECT_EQ(SystemRecycleBinDrive(drives), "/dev/sdb");
}

TEST(DriveList, AMissingTreeGivesNoDrives) {
  // A missing tree yields an empty list rather than an error.
  EXPECT_TRUE(ListDrivesIn("/nonexistent/sys/class/block", "/dev").empty());
}

TEST(DriveList, TheMachineListIsConsistent) {
  // The real machine's drives vary, so only rules every listed entry must keep are checked.
  for (const TDriveItem& d : ListDrives()) {
    EXPECT_EQ(d.DevicePath.rfind("/dev/", 0), 0u) << d.DevicePath;
    EXPECT_EQ(d.DevicePath.find("/dev/ram"), std::string::npos);
    EXPECT_EQ(d.DevicePath.find("/dev/zram"), std::string::npos);
  }
}

}  // namespace
}  // namespace vantrel

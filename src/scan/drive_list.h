#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vantrel {

// One local block device the user can scan.
struct TDriveItem {
  std::string DevicePath;
  uint64_t SizeBytes = 0;
  bool IsWholeDisk = false;
  std::string FileSystem;  // "NTFS", "FAT32" or "" from DetectFileSystem
  std::string Label;       // the volume label udev found, or ""
  bool Removable = false;  // the disk (or the partition's disk) says it is removable: a card, a stick
};

// The machine's disks and partitions from /sys/class/block, each disk before its partitions;
// RAM disks and loop devices without a backing file are left out.
std::vector<TDriveItem> ListDrives();

// The same walk over `sysBlockDir` (a folder laid out like /sys/class/block) with device nodes
// in `devDir` and volume labels from the links in `devDir`/disk/by-label.
std::vector<TDriveItem> ListDrivesIn(const std::string& sysBlockDir, const std::string& devDir);

// The drive the Recycle Bin list starts on: the first NTFS device, else the first item, else "".
std::string SystemRecycleBinDrive(const std::vector<TDriveItem>& drives);

}  // namespace vantrel

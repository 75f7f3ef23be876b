#pragma once
#include <sys/types.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace vantrel {

// A stretch of one file (device and inode numbers) that a volume's bytes come from: the range a loop
// device serves, or the whole file that a FUSE driver mounted directly.
struct TFileRange {
  dev_t Device = 0;
  ino_t Inode = 0;
  uint64_t Begin = 0;
  uint64_t End = UINT64_MAX;  // one past the last byte
  std::string Path;           // the file, for messages
  std::string Via;            // what reads it: "/dev/loop3", or Path itself for a FUSE mount
};

// What lies beneath a volume: the whole disks that hold its blocks, and the files it is read from.
struct TBacking {
  std::set<std::string> Disks;  // kernel names ("sda", "nvme0n1", "loop3")
  std::vector<TFileRange> Files;
};

// Beneath block device `device`: its own disk, the disks below a stacked device (LVM, RAID,
// encryption), and for a loop device the byte range of its backing file (or the disks of a device
// it is attached to). `writes`: also the disks that hold those backing files, since writing into a
// file lands on them.
TBacking BackingOfDevice(dev_t device, bool writes);

// Beneath a folder's file system (the nearest existing folder counts for one that does not exist
// yet), as writes into it reach: through a loop device, or a FUSE driver that mounted an image file
// directly, down to the disks that hold that file. Empty for tmpfs or a network file system.
TBacking BackingOfOutputFolder(const std::string& folder);

// What a scan of `sourcePath` reads: a block device's disks and loop backing files, or the image
// file itself.
TBacking BackingOfSource(const std::string& sourcePath);

// Why a recovery from `sourcePath` must not write into `outputFolder`: every file written there could
// land on the very blocks that hold the deleted files. They clash when they share a disk, or when
// they read overlapping bytes of one file (two loop devices over one image, an image and a loop
// device or FUSE mount over it). Empty when nothing lies beneath both.
std::string OutputFolderConflict(const std::string& outputFolder, const std::string& sourcePath);

}  // namespace vantrel

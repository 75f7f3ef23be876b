#pragma once
#include <sys/types.h>

#include <set>
#include <string>

namespace vantrel {

// The kernel names ("sda", "nvme0n1", "loop3") of the whole disks that hold block device `device`:
// its own disk, and for a device stacked on others (LVM, RAID, encryption) the disks below it.
// Empty when the kernel does not know it as a block device.
std::set<std::string> WholeDisksOfDevice(dev_t device);

// The whole disks a folder's file system lives on (the nearest existing folder counts for one that
// does not exist yet); empty for a file system without a block device (tmpfs, network).
std::set<std::string> WholeDisksOfFolder(const std::string& folder);

// The whole disks whose blocks a scan of `sourcePath` reads: a block device's own disk, or for an
// image file the disks of the loop devices that have it attached.
std::set<std::string> WholeDisksOfSource(const std::string& sourcePath);

// Why a recovery from `sourcePath` must not write into `outputFolder`: every file written there could
// land on the very blocks that hold the deleted files. Empty when the two share no disk.
std::string OutputFolderConflict(const std::string& outputFolder, const std::string& sourcePath);

}  // namespace vantrel
